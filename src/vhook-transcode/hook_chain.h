// The hooks of a run, in the order given, each a stage on threads of its own
// (hook_stage.h), and what brings each decoded frame into a shape they take:
// the size they were configured for, a pixel format libswscale converts both
// ways (one a window can be cut from, where a hook has one). Each hook's
// copies make a frame writable, with padded rows, where they change it.
//
// The main thread prepares the frames and hands them in; they come out of
// output() in the same order, with the copied packets and the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "av_ptr.h"
#include "command_line.h"
#include "frame_converter.h"
#include "frame_pool.h"
#include "hook_stage.h"

class HookChain {
public:
    // Loads and configures a hook for each -vhook string, in order, with its
    // options, for frames of width x height. Returns null after writing the
    // message.
    static std::unique_ptr<HookChain> Load(const std::vector<std::string> &hooks,
                                           const std::vector<HookOptions> &options, int width,
                                           int height);
    ~HookChain();
    HookChain(const HookChain &) = delete;
    HookChain &operator=(const HookChain &) = delete;

    size_t size() const { return stages_.size(); }

    // Starts the hooks' threads.
    void Start();

    // Stops the hooks' threads, which release the hooks, and waits for them
    // (or for a dead hook's death, hook_guard.h). The queues stay, closed.
    void Stop();

    // Main thread: a decoded frame in a shape the hooks take, or null after
    // writing the message.
    FramePtr Prepare(FramePtr frame);

    // Main thread: hands an item to the first hook; a frame comes with the
    // time the hooks see (VideoClock::Time::hook_us). Returns false once the
    // chain has stopped.
    bool Push(StreamItem item, int64_t time_us = 0);

    // What the last hook hands on.
    HookQueue &output() { return *queues_.back(); }

private:
    HookChain(int width, int height) : width_(width), height_(height) {}

    const int width_, height_;
    bool windowed_ = false;   // a hook has a window
    FrameConverter to_hooks_; // a frame of another size or format -> the hooks'
    bool size_change_reported_ = false;
    int64_t frames_ = 0; // handed in
    // queues_[i] feeds stages_[i]; the last one is the output. The stages
    // are declared after the queues, so that they stop before the queues go.
    std::vector<std::unique_ptr<HookQueue>> queues_;
    std::vector<std::unique_ptr<HookStage>> stages_;
};
