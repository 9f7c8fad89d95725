// One -vhook of the chain on threads of its own: the stage's thread takes the
// items in order, decides for each frame whether the hook sees it
// (-hook_enable) and where (-hook_area, -hook_keys), hands the frames to the
// hook's copies in turn (one copy, or N with -hook_threads N, each on a
// thread of its own that configured it and releases it) and passes
// everything on in the order it came.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "expression.h"
#include "frame_hook.h"
#include "frame_pool.h"
#include "hook_guard.h"
#include "hook_window.h"
#include "queue.h"
#include "stream_item.h"

// What passes between the stages of the chain: the stream's items, a frame
// with its output time and number.
struct HookItem {
    StreamItem item;
    int64_t time_us = 0; // of a frame: the hooks' t (VideoClock::Time::hook_us), which
                         // -hook_enable and every window source evaluate
    int64_t number = 0;  // of a frame: from 0 on, as the chain takes them
    bool run = false;    // set by a stage for its copy: run the hook on it
    WindowRect window;   // where, for a hook with a window
};
using HookQueue = BoundedQueue<HookItem>;

// One copy of a hook on its thread. Should the hook die in Process or
// Release (hook_guard.h), its thread stays where it is and the copy hands on
// an error in place of the frame it had; the hook is never called again.
class HookCopy {
public:
    // Starts the thread, which configures the hook, and waits for that.
    // Returns null with *error set when Configure fails.
    static std::unique_ptr<HookCopy> Start(std::unique_ptr<FrameHook> hook, bool windowed,
                                           std::string *error);
    // Stops the thread, which releases the hook, and waits for it (or for
    // the hook's death).
    ~HookCopy();
    HookCopy(const HookCopy &) = delete;
    HookCopy &operator=(const HookCopy &) = delete;

    HookQueue &input() { return input_; }
    HookQueue &output() { return output_; }

private:
    enum class State { kRunning, kEnded, kDead };

    HookCopy(std::unique_ptr<FrameHook> hook, bool windowed);
    void Run();
    void RunHook(HookItem *item);
    void Release();
    void SetState(State state);
    bool Answer(const std::string &error); // Configure's outcome, once; false if answered
    void Died(const std::string &message); // on the guard's thread

    std::unique_ptr<FrameHook> hook_;
    HookWatch watch_;
    std::mutex state_mutex_;
    std::condition_variable state_changed_;
    State state_ = State::kRunning;
    bool answered_ = false; // configured_ holds its value
    const bool windowed_;
    HookQueue input_, output_;
    FramePool windows_;                    // the pictures of the window the hook is given
    std::promise<std::string> configured_; // Configure's error, or empty
    std::thread thread_;
};

class HookStage {
public:
    // Loads and configures the copies of the hook that text describes, with
    // its options, for frames of width x height. Returns null with *error
    // set.
    static std::unique_ptr<HookStage> Load(const std::string &text, const HookOptions &options,
                                           int width, int height, std::string *error);
    ~HookStage();
    HookStage(const HookStage &) = delete;
    HookStage &operator=(const HookStage &) = delete;

    bool windowed() const { return window_ != nullptr; }

    // Starts the stage's thread, from in to out.
    void Start(HookQueue *in, HookQueue *out);

private:
    HookStage() = default;
    bool Wants(HookItem *item);
    void Run();

    std::unique_ptr<HookWindow> window_;
    std::unique_ptr<Expression> enable_;
    std::vector<std::unique_ptr<HookCopy>> copies_;
    HookQueue *in_ = nullptr, *out_ = nullptr;
    std::thread thread_;
};
