/*
 * Maps the timestamps of decoded frames to encoder timestamps and decides how many copies of each
 * are written. Locate only measures a frame against the window; its result then goes to Skip or
 * Take. Take moves last_pts_ and frames_ on, and the next Locate and Take start from them, so
 * frames must pass one at a time, in decoding order.
 */
#include "video_clock.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "messages.h"

VideoClock::VideoClock(const TimeWindow &window, AVRational input_time_base,
                       AVRational input_frame_rate, AVRational output_time_base,
                       int64_t frame_duration, Sync sync)
    : window_(window), input_time_base_(input_time_base), output_time_base_(output_time_base),
      frame_duration_(frame_duration), sync_(sync), input_frame_length_(1.0),
      origin_(window.OriginIn(input_time_base)), shift_(window.ShiftIn(input_time_base)),
      clock_zero_(window.ClockZeroIn(input_time_base))
{
    // How long an input frame lasts in output frames, capped at one (as
    // ffmpeg caps it): a frame that comes late by less than that is not
    // duplicated.
    if (input_frame_rate.num > 0 && input_frame_rate.den > 0) {
        // With 50 fps input and 25 fps output this gives 0.02 / 0.04 = 0.5; the reverse gives 2,
        // capped at 1.
        const double output_frame = av_q2d(output_time_base) * static_cast<double>(frame_duration);
        input_frame_length_ = std::min(1.0, 1.0 / av_q2d(input_frame_rate) / output_frame);
    }
}

VideoClock::Time VideoClock::Locate(int64_t ts) const
{
    // last_pts_ counts from output time 0, so shift_ is added back to return to the input's clock;
    // the lines below subtract it again.
    if (ts == AV_NOPTS_VALUE) {
        ts = last_pts_ == AV_NOPTS_VALUE
                 ? origin_
                 : shift_ + av_rescale_q(last_pts_ + frame_duration_, output_time_base_,
                                         input_time_base_);
    }
    Time t;
    t.ts = ts - shift_;
    t.time_us = av_rescale_q(ts - origin_, input_time_base_, AV_TIME_BASE_Q);
    t.hook_us = av_rescale_q(ts - clock_zero_, input_time_base_, AV_TIME_BASE_Q);
    // frames_ counts copies, so duplicates use up the frame limit too.
    if (window_.FrameBeforeStart(t.time_us))
        t.place = Place::kBeforeStart;
    else if (window_.AtOrPastEnd(t.time_us) || window_.FrameLimitReached(frames_))
        t.place = Place::kPastEnd;
    else
        t.place = Place::kInside;
    return t;
}

void VideoClock::Skip(const Time &t)
{
    if (window_.HasStart() && frames_ == 0)
        return; // decoded from the key frame before the -ss point: the cut
    drops_.before_start++;
    Log(AV_LOG_VERBOSE, "a frame %.3f s before the start of the output is dropped",
        -t.time_us / 1e6);
}

VideoClock::Slots VideoClock::Take(const Time &t)
{
    Slots slots;
    slots.count = 1;
    if (sync_ == Sync::kTimestamps) {
        slots.pts = av_rescale_q(t.ts, input_time_base_, output_time_base_);
        // After a last timestamp of 7, a frame that rescales to 5 is written at 8.
        if (last_pts_ != AV_NOPTS_VALUE && slots.pts <= last_pts_) {
            Log(AV_LOG_VERBOSE, "frame %lld: timestamp not increasing; moved after the last one",
                static_cast<long long>(frames_));
            slots.pts = last_pts_ + 1;
        }
        last_pts_ = slots.pts;
        frames_++;
        return slots;
    }
    // ffmpeg's video sync: how far the frame lies from the next place on
    // the grid, in output frames.
    int64_t next = last_pts_ == AV_NOPTS_VALUE ? 0 : last_pts_ / frame_duration_ + 1;
    const double at = static_cast<double>(t.ts) * av_q2d(input_time_base_) /
                      (av_q2d(output_time_base_) * static_cast<double>(frame_duration_));
    const double delta = at - static_cast<double>(next);
    if (sync_ == Sync::kVariable) {
        // With next at 3, a frame at 4.7 moves to 5 and leaves a gap, while one at 3.4 stays at 3.
        if (delta <= -0.6)
            slots.count = 0;
        else if (delta > 0.6)
            next = std::llrint(at);
    } else if (sync_ == Sync::kConstantFromFirst && last_pts_ == AV_NOPTS_VALUE && delta >= 0.5) {
        next = std::llrint(at);
    } else {
        // At equal rates an on-time frame gives 0 + 1 = 1, one copy; one two places late gives 3,
        // filling both missing places and its own.
        const double late = delta + input_frame_length_;
        if (late < -1.1)
            slots.count = 0;
        else if (late > 1.1)
            slots.count = std::llrint(late);
    }
    slots.count = std::min(slots.count, window_.FramesLeft(frames_));
    slots.pts = next * frame_duration_;
    // last_pts_ stays as it was, so the next frame is measured against the same place.
    if (slots.count == 0) {
        drops_.for_rate++;
        return slots;
    }
    drops_.duplicated += slots.count - 1;
    // Three copies from 10 with a duration of 2 end at 14, so the next place is 14 / 2 + 1 = 8,
    // timestamp 16.
    last_pts_ = slots.pts + (slots.count - 1) * frame_duration_;
    frames_ += slots.count;
    return slots;
}
