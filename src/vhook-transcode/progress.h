// The progress line on standard error: frames, fps, position against
// duration, speed. On a terminal one line is rewritten in place; otherwise a
// line is written every few seconds.
#pragma once

#include <cstdint>
#include <string>

class Progress {
public:
    // stats: show the progress line; summary: write the summary line.
    // duration_us: the length of what is being transcoded, or -1 if unknown.
    Progress(bool stats, bool summary, int64_t duration_us);

    // Called after every frame with the count so far and the position of the
    // last frame, in microseconds from the start of the output.
    void Update(int64_t frames, int64_t position_us);

    // Ends the progress line, if one is shown, and writes the summary line:
    // what, the frames and the time written, and notes (what was damaged or
    // dropped on the way) where there are any. Without a summary a shown
    // progress line is written once more, final, with what at its end.
    void Finish(int64_t frames, int64_t position_us, const std::string &what,
                const std::string &notes = "");

private:
    std::string Line(int64_t frames, int64_t position_us, double elapsed) const;

    bool enabled_;
    bool summary_;
    bool terminal_;
    int64_t duration_us_;
    int64_t start_us_;
    int64_t last_us_;
    size_t last_length_ = 0;
};
