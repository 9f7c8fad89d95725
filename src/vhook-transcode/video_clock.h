// The output times of the video frames, taken one after the other in
// decoding order: where each falls in the time window, the time the hooks
// are given (made here and nowhere else: every source of a hook's window
// and of its timeline takes Time::hook_us), and encoder timestamps that
// always increase. With an output rate (-r after -i), each frame is put on
// that rate's grid as ffmpeg puts it: frames that would share a place are
// dropped, and where the format needs a constant rate, gaps are filled by
// duplicates. Every frame dropped is counted.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

#include "time_window.h"

class VideoClock {
public:
    // How the output times follow the input's.
    enum class Sync {
        kTimestamps,        // the input's own times, made to increase
        kVariable,          // on the grid of frame_duration, gaps kept
        kConstant,          // one frame every frame_duration
        kConstantFromFirst, // as kConstant, the grid starting at the first frame
                            // (ffmpeg's with -copyts), where kConstant fills the
                            // time before it with copies
    };

    // input_time_base and input_frame_rate ({0, 1}: unknown): those of the
    // decoded frames. output_time_base and frame_duration (nominal, in
    // output_time_base): the encoder's.
    VideoClock(const TimeWindow &window, AVRational input_time_base, AVRational input_frame_rate,
               AVRational output_time_base, int64_t frame_duration, Sync sync);

    enum class Place { kBeforeStart, kInside, kPastEnd };
    struct Time {
        Place place;
        int64_t ts;      // output timestamp, in the input time base
        int64_t time_us; // from the start of the cut, in microseconds
        int64_t hook_us; // the hooks' t, in microseconds: time_us, or with
                         // -copyts the input's timestamp (TimeWindow)
    };

    // Where a frame with input timestamp ts falls. A frame without one
    // (AV_NOPTS_VALUE) comes one frame after the last one taken.
    Time Locate(int64_t ts) const;

    // A frame before the start is left out: counted as dropped, unless it
    // comes before the first frame taken of an input cut by -ss.
    void Skip(const Time &t);

    // Takes a frame inside the window into the output: the encoder
    // timestamp of its first copy, and how many copies are written, one
    // frame_duration apart (0: dropped for the rate; more than 1 only with
    // kConstant). With kTimestamps there is one copy, at t's timestamp or
    // one past the last one's where t's is not greater.
    struct Slots {
        int64_t pts;
        int64_t count;
    };
    Slots Take(const Time &t);

    struct Drops {
        int64_t before_start = 0; // timestamps before the output's start
        int64_t for_rate = 0;     // dropped to keep the constant rate
        int64_t duplicated = 0;   // copies added to keep the constant rate
    };
    const Drops &drops() const { return drops_; }

    // The nominal frame duration, in the output time base.
    int64_t frame_duration() const { return frame_duration_; }

private:
    TimeWindow window_;
    AVRational input_time_base_;
    AVRational output_time_base_;
    int64_t frame_duration_;
    Sync sync_;
    double input_frame_length_;         // in output frames, at most 1
    int64_t origin_;                    // the start of the cut, input time base
    int64_t shift_;                     // output timestamp 0, input time base
    int64_t clock_zero_;                // the hooks' time 0, input time base
    int64_t last_pts_ = AV_NOPTS_VALUE; // of the last copy taken, output time base
    int64_t frames_ = 0;                // copies taken
    Drops drops_;
};
