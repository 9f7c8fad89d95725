// The hooks of a run, in the order given, and what brings each decoded frame
// into a shape they take: the size they were configured for, a pixel format
// libswscale converts both ways, writable, with padded rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "av_ptr.h"
#include "frame_converter.h"
#include "frame_hook.h"
#include "frame_pool.h"

class HookChain {
public:
    // Loads and configures a hook for each -vhook string, in order, for
    // frames of width x height. Returns null after writing the message.
    static std::unique_ptr<HookChain> Load(const std::vector<std::string> &hooks, int width,
                                           int height);
    HookChain(const HookChain &) = delete;
    HookChain &operator=(const HookChain &) = delete;

    size_t size() const { return hooks_.size(); }

    // Runs a decoded frame through every hook at output time time_us.
    // Returns the frame the hooks changed, or null after writing the message.
    FramePtr Process(FramePtr frame, int64_t time_us);

private:
    HookChain(int width, int height) : width_(width), height_(height) {}
    FramePtr Prepare(FramePtr frame);

    std::vector<std::unique_ptr<FrameHook>> hooks_;
    const int width_, height_;
    FrameConverter to_hooks_; // a frame of another size or format -> the hooks'
    FramePool copies_;        // writable copies of frames the decoder still holds
    bool size_change_reported_ = false;
};
