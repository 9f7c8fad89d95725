// The output times of the video frames, taken one after the other in
// decoding order: where each falls in the time window, the time the hooks
// are given, and an encoder timestamp that always increases.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

#include "time_window.h"

class VideoClock {
public:
    // input_time_base: that of the decoded frames' timestamps. output_time_base
    // and frame_duration (nominal, in output_time_base): the encoder's.
    VideoClock(const TimeWindow &window, AVRational input_time_base, AVRational output_time_base,
               int64_t frame_duration);

    enum class Place { kBeforeStart, kInside, kPastEnd };
    struct Time {
        Place place;
        int64_t ts;      // output time, in the input time base
        int64_t time_us; // output time, in microseconds
    };

    // Where a frame with input timestamp ts falls. A frame without one
    // (AV_NOPTS_VALUE) comes one frame after the last one taken.
    Time Locate(int64_t ts) const;

    // Takes a frame inside the window into the output and returns its
    // encoder timestamp: t's, or one past the last one's where t's is not
    // greater.
    int64_t Take(const Time &t);

private:
    TimeWindow window_;
    AVRational input_time_base_;
    AVRational output_time_base_;
    int64_t frame_duration_;
    int64_t origin_;                    // output time 0, input time base
    int64_t last_pts_ = AV_NOPTS_VALUE; // of the last frame taken, output time base
    int64_t frames_ = 0;                // frames taken
};
