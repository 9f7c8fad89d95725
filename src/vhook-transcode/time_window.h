// The part of the input that is transcoded, as -ss, -t and -frames:v give it,
// and the times the output and the hooks give its frames. The cut starts at
// the input's own start plus -ss; -t counts from there. Without -copyts that
// start is time 0 of the output's timestamps and of the hooks; with it both
// keep the input's timestamps (KeepTimestamps).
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
          input_start_us_(input_start_us), origin_us_(input_start_us + start_us),
          shift_us_(origin_us_), clock_zero_us_(origin_us_)
    {
    }

    // -copyts, as ffmpeg's: the output's timestamps and the hooks' times are
    // the input's timestamps less zero_us (the input's start with
    // -start_at_zero, else 0). With start_after_input (-ss given after -i),
    // -ss is a time of those timestamps, not of the input's start: the cut
    // starts there and the output's timestamps count from it, while the
    // hooks keep the input's.
    void KeepTimestamps(int64_t zero_us, bool start_after_input)
    {
        clock_zero_us_ = zero_us;
        shift_us_ = zero_us;
        if (start_after_input) {
            origin_us_ = zero_us + start_us_;
            shift_us_ = origin_us_;
            start_us_ = std::max<int64_t>(0, origin_us_ - input_start_us_);
        }
    }

    // A stop time of the timestamps that -copyts keeps (-to after -i):
    // the duration from the start of the cut, or 0 or less where it is not
    // after it.
    int64_t DurationTo(int64_t stop_us) const { return stop_us - (origin_us_ - clock_zero_us_); }
    void set_duration_us(int64_t us) { duration_us_ = us; }

    // The input time where the cut starts, in microseconds and in a stream's
    // time base: what lies before it is left out, and -t counts from it.
    int64_t origin_us() const { return origin_us_; }
    int64_t OriginIn(AVRational time_base) const
    {
        return av_rescale_q(origin_us_, AV_TIME_BASE_Q, time_base);
    }

    // What is taken off an input timestamp to give the output's, in a
    // stream's time base: the start of the cut, or with -copyts less.
    int64_t ShiftIn(AVRational time_base) const
    {
        return av_rescale_q(shift_us_, AV_TIME_BASE_Q, time_base);
    }

    // The output time at which the cut starts (0 without -copyts), in
    // microseconds.
    int64_t output_start_us() const { return origin_us_ - shift_us_; }

    // The input time that is time 0 of the hooks' t (-hook_area,
    // -hook_keys, -hook_enable): the start of the cut, or with -copyts that
    // of the kept timestamps.
    int64_t ClockZeroIn(AVRational time_base) const
    {
        return av_rescale_q(clock_zero_us_, AV_TIME_BASE_Q, time_base);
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
    int64_t input_start_us_;
    int64_t origin_us_;
    int64_t shift_us_;
    int64_t clock_zero_us_;
};
