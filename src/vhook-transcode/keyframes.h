// The keyframes of a moving window (-hook_keys): a text file of lines
//
//   TIME X Y
//
// TIME in seconds or [HH:]MM:SS[.m...], X and Y the window's position in
// pixels (fractions allowed), separated by spaces or tabs; a '#' starts a
// comment, blank lines are skipped, and times must increase from line to line.
#pragma once

#include <string>
#include <vector>

class Keyframes {
public:
    struct Position {
        double x, y;
    };

    // Reads the file at path. Returns false with *error set to a message
    // naming the file and, for a bad line, its number.
    static bool Read(const std::string &path, Keyframes *keys, std::string *error);

    // The position at time t (seconds): linear between the two keyframes
    // around t, the first one's before it and the last one's after it.
    Position At(double t) const;

    // The last keyframe with a time after `after` and at most upto; false
    // where there is none.
    bool Between(double after, double upto, Position *p) const;

private:
    struct Key {
        double t, x, y;
    };
    std::vector<Key> keys_; // increasing in t, at least one
};
