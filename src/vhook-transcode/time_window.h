// The part of the input that is transcoded, as -ss, -t and -frames:v give it.
// Output time 0 is the input's own start plus -ss; -t counts from there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <climits>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

class TimeWindow {
public:
    // start_us: -ss, 0 for none; duration_us: -t, -1 for none; max_frames:
    // -frames:v, -1 for none; input_start_us: the input's start time.
    TimeWindow(int64_t start_us, int64_t duration_us, int64_t max_frames, int64_t input_start_us)
        : start_us_(start_us), duration_us_(duration_us), max_frames_(max_frames),
          origin_us_(input_start_us + start_us)
    {
    }

    // The input time that becomes output time 0, in microseconds and in a
    // stream's time base.
    int64_t origin_us() const { return origin_us_; }
    int64_t OriginIn(AVRational time_base) const
    {
        return av_rescale_q(origin_us_, AV_TIME_BASE_Q, time_base);
    }

    // Whether -ss or -t cut the input.
    bool HasStart() const { return start_us_ > 0; }
    bool Cuts() const { return start_us_ > 0 || duration_us_ >= 0; }

    // A video frame at output time t_us is left out before output time 0.
    bool FrameBeforeStart(int64_t t_us) const { return t_us < 0; }

    // A copied packet that ends at output time end_us is left out before the
    // start only with -ss: without it, an audio stream's first packet may lie
    // before 0 on purpose (encoder priming).
    bool PacketBeforeStart(int64_t end_us) const { return HasStart() && end_us <= 0; }

    // Whether output time t_us is at or past the end that -t sets.
    bool AtOrPastEnd(int64_t t_us) const { return duration_us_ >= 0 && t_us >= duration_us_; }

    // Whether frames video frames are as many as -frames:v allows.
    bool FrameLimitReached(int64_t frames) const
    {
        return max_frames_ >= 0 && frames >= max_frames_;
    }

    // How many more video frames -frames:v allows after frames.
    int64_t FramesLeft(int64_t frames) const
    {
        return max_frames_ >= 0 ? std::max<int64_t>(0, max_frames_ - frames) : INT64_MAX;
    }
    int64_t max_frames() const { return max_frames_; }

    // The length of the output for an input of input_duration_us (-1:
    // unknown), or -1 when neither tells it.
    int64_t OutputDuration(int64_t input_duration_us) const
    {
        int64_t us =
            input_duration_us >= 0 ? std::max<int64_t>(0, input_duration_us - start_us_) : -1;
        if (duration_us_ >= 0 && (us < 0 || duration_us_ < us))
            us = duration_us_;
        return us;
    }

private:
    int64_t start_us_;
    int64_t duration_us_;
    int64_t max_frames_;
    int64_t origin_us_;
};
