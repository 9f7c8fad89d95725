// Clips for measuring trackers: a patch cut from one photograph moves over
// another photograph along a known path, so that the true box of every frame
// is known. The disturbances a tracker meets in real footage can be switched
// on one by one: scale changes, a brightness change, motion blur, noise and a
// short partial occlusion, and the patch can leave the frame and come back.
#pragma once

#include <string>
#include <vector>

struct TrackClipOptions {
    int width = 1280;
    int height = 720;
    int fps = 25;
    double seconds = 3.0;
    bool scale = true;      // the patch grows and shrinks by up to 25 %
    bool brightness = true; // the patch's brightness changes by up to 30 %
    bool blur = true;       // motion blur over a whole frame interval
    bool noise = true;      // noise on the whole frame
    bool occlusion = true;  // a third photograph covers 40 % of the patch for 0.4 s
    bool leave = false;     // the patch leaves the frame on the right and comes back
    // The photographs: the patch is the face of astronaut.png, the background
    // coffee.png and the occluder a part of chelsea.png, all read from here.
    std::string photo_dir;
    std::string codec; // empty: libx264 if present, else mpeg4
    unsigned seed = 1; // of the noise
};

// The true box of one frame, in pixels of the frame; it may lie partly or
// wholly outside the frame where the patch leaves it.
struct TruthBox {
    double time;
    int x, y, w, h;
};

// The true box at time t (seconds from the first frame).
TruthBox TrackClipTruth(const TrackClipOptions &options, double t);

// Writes the clip to path (a container chosen by its name, e.g. .mkv) and,
// when truth is given, the true box of every frame in order. Returns an empty
// string on success, otherwise a message saying what failed.
std::string MakeTrackClip(const TrackClipOptions &options, const std::string &path,
                          std::vector<TruthBox> *truth);

// Writes the truth as text: a '#' header saying what made the clip, then one
// `TIME X Y W H` line per frame.
std::string WriteTruthFile(const std::string &path, const TrackClipOptions &options,
                           const std::vector<TruthBox> &truth);

// Reads the truth file that WriteTruthFile wrote.
std::string ReadTruthFile(const std::string &path, std::vector<TruthBox> *truth);

// Reads a PNG file through libavcodec's PNG decoder as packed RGB24 (rows of
// 3 * width bytes).
std::string ReadPngRgb24(const std::string &path, std::vector<unsigned char> *rgb, int *width,
                         int *height);
