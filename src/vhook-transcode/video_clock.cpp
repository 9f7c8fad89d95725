#include "video_clock.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "messages.h"

VideoClock::VideoClock(const TimeWindow &window, AVRational input_time_base,
                       AVRational output_time_base, int64_t frame_duration)
    : window_(window), input_time_base_(input_time_base), output_time_base_(output_time_base),
      frame_duration_(frame_duration), origin_(window.OriginIn(input_time_base))
{
}

VideoClock::Time VideoClock::Locate(int64_t ts) const
{
    if (ts == AV_NOPTS_VALUE) {
        ts = last_pts_ == AV_NOPTS_VALUE
                 ? origin_
                 : origin_ + av_rescale_q(last_pts_ + frame_duration_, output_time_base_,
                                          input_time_base_);
    }
    Time t;
    t.ts = ts - origin_;
    t.time_us = av_rescale_q(t.ts, input_time_base_, AV_TIME_BASE_Q);
    if (window_.FrameBeforeStart(t.time_us))
        t.place = Place::kBeforeStart;
    else if (window_.AtOrPastEnd(t.time_us) || window_.FrameLimitReached(frames_))
        t.place = Place::kPastEnd;
    else
        t.place = Place::kInside;
    return t;
}

int64_t VideoClock::Take(const Time &t)
{
    int64_t pts = av_rescale_q(t.ts, input_time_base_, output_time_base_);
    if (last_pts_ != AV_NOPTS_VALUE && pts <= last_pts_) {
        Log(AV_LOG_VERBOSE, "frame %lld: timestamp not increasing; moved after the last one",
            static_cast<long long>(frames_));
        pts = last_pts_ + 1;
    }
    last_pts_ = pts;
    frames_++;
    return pts;
}
