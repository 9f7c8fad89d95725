// One -vhook of the chain on threads of its own: the stage's thread takes the
// items in order, decides for each frame whether the hook sees it
// (-hook_enable) and where (-hook_area, -hook_keys), hands the frames to the
// hook's copies (one copy, N with -hook_threads N, or by default as many as
// help for a hook whose output for a frame depends on that frame alone; each
// on a thread of its own that loaded and configured it and releases it): in
// turn, or where it does not matter which copy is given which frame, each to
// the least busy; another thread passes everything on in the order it came,
// each item as soon as it is done.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
    bool last = false;   // set by a stage for its copy: no item follows, release the hook
    WindowRect window;   // where, for a hook with a window
};
using HookQueue = BoundedQueue<HookItem>;

// One copy of a hook on its thread. Should the hook die in Process or
// Release (hook_guard.h), its thread stays where it is and the copy hands on
// an error in place of the frame it had; the hook is never called again.
class HookCopy {
public:
    // Loads a hook, on the copy's thread: null with *error set (and
    // *no_namespace where no link-map namespace could be made for it).
    using Loader =
        std::function<std::unique_ptr<FrameHook>(std::string *error, bool *no_namespace)>;

    // How a copy starts: whether it says the hook's word warnings; whether
    // it configures apart (FrameHook::ConfigureApart), while other threads
    // run, and then whether it passes what the module said on; and where it
    // takes writable copies of frames that others still hold (shared by a
    // stage's copies).
    struct Setup {
        bool say_warnings = false;
        bool apart = false, pass_on = false;
        FramePool *writable = nullptr;
        int width = 0, height = 0; // of the pictures the hook is given
    };

    // Starts the thread, which loads the hook with load, then configures it:
    // copies that are not apart one at a time, while others load. path
    // names the hook.
    static std::unique_ptr<HookCopy> Launch(Loader load, const std::string &path, bool windowed,
                                            const Setup &setup);
    // Waits for the load and Configure: false with *error set (and
    // *no_namespace where that was what failed), and the thread ends.
    bool Started(std::string *error, bool *no_namespace);
    // Whether Started would return at once.
    bool Answered();
    // Stops the thread, which releases the hook, and waits for it (or for
    // the hook's death).
    ~HookCopy();
    HookCopy(const HookCopy &) = delete;
    HookCopy &operator=(const HookCopy &) = delete;

    HookQueue &input() { return input_; }
    HookQueue &output() { return output_; }

    // After Started: whether the hook's words say that copies of it give
    // the bytes one gives (FrameHook::frame_only).
    bool frame_only() const { return frame_only_; }
    // After Started: whether it does not matter which copy is given which
    // frame (FrameHook::keeps_nothing).
    bool keeps_nothing() const { return keeps_nothing_; }
    // After Started: whether its words run an effect (FrameHook::runs_effects).
    bool runs_effects() const { return runs_effects_; }
    // After Started: when the copy was configured.
    std::chrono::steady_clock::time_point ready_at() const { return ready_at_; }
    // How many of the frames it was given it has done.
    int64_t finished() const { return finished_.load(std::memory_order_relaxed); }

private:
    enum class State { kRunning, kEnded, kDead };
    struct Outcome {
        std::string error; // empty: configured
        bool no_namespace = false;
    };

    HookCopy(const std::string &path, bool windowed, const Setup &setup);
    void Run(const Loader &load);
    bool Configure(std::string *error);
    void RunHook(HookItem *item);
    void WarmUp();
    bool MakeWritable(HookItem *item);
    void Release();
    void SetState(State state);
    bool Answer(const Outcome &outcome);   // the start's outcome, once; false if answered
    void Died(const std::string &message); // on the guard's thread

    std::unique_ptr<FrameHook> hook_;
    bool frame_only_ = false;
    bool keeps_nothing_ = false;
    bool runs_effects_ = false;
    std::chrono::steady_clock::time_point ready_at_;
    std::atomic<int64_t> finished_{0};
    HookWatch watch_;
    std::mutex state_mutex_;
    std::condition_variable state_changed_;
    State state_ = State::kRunning;
    bool answered_ = false; // started_ holds its value
    const bool windowed_;
    HookQueue input_, output_;
    FramePool windows_; // the pictures of the window the hook is given
    const Setup setup_;
    std::promise<Outcome> started_;
    std::future<Outcome> outcome_ = started_.get_future();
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

    // Whether the host chooses how many copies the hook runs as (its words
    // say that copies give the bytes of one, and -hook_threads was not
    // given), and then chooses: sharing counts this hook and the later ones
    // that it chooses for. Once every hook's first copy is there.
    bool by_default() const { return by_default_; }
    void ChooseCopies(int sharing);

    // Launches the other copies, which start while the job starts. The
    // loader loads one library at a time, so the chain launches them once
    // every hook's first copy is there.
    void LaunchOthers();

    // Starts the stage's thread, from in to out.
    void Start(HookQueue *in, HookQueue *out);

private:
    // What the copies of the stage are loaded with.
    struct CopyRequest {
        std::vector<std::string> words; // of the -vhook string
        int width = 0, height = 0;
        bool own_namespace = false;
        HookCopy::Setup setup;
    };

    HookStage() = default;
    bool StartCopies(int threads, std::string *error);
    void Launch(int n, std::vector<std::unique_ptr<HookCopy>> *launched);
    bool Collect(std::vector<std::unique_ptr<HookCopy>> *launched, int *missing, std::string *why,
                 std::string *error);
    bool FinishStarting();
    bool JoinStarted(bool wait, bool *joined);
    void ReportStart();
    bool Wants(HookItem *item);
    size_t NextCopy();
    void Run();
    void PassOn();

    // An item of the stage in its place in the order: one that a copy works
    // on, to be taken from that copy's output, or one that is ready.
    struct Pending {
        HookCopy *copy = nullptr;
        HookItem item;
    };

    std::unique_ptr<HookWindow> window_;
    std::unique_ptr<Expression> enable_;
    FramePool writable_; // the copies' writable copies of frames that others still hold
    std::vector<std::unique_ptr<HookCopy>> copies_;
    std::vector<int64_t> given_; // frames handed to each copy
    size_t next_ = 0;            // the copy whose turn is next
    // Copies that start while the job starts, and join before the first
    // frame; declared after what their loads read, so that they go first.
    CopyRequest request_;
    std::vector<std::unique_ptr<HookCopy>> starting_;
    int wanted_ = 1;     // copies
    bool asked_ = false; // with -hook_threads
    bool by_default_ = false;
    int missing_ = 0;    // copies that found no namespace
    std::string missing_why_;
    std::chrono::steady_clock::time_point load_start_;
    HookQueue *in_ = nullptr, *out_ = nullptr;
    // From the stage's thread, which hands the items to the copies, to the
    // thread that passes them on in order (PassOn) as soon as each is done.
    // It holds the items in flight: one for each copy and the room (InFlight).
    BoundedQueue<Pending> order_{1};
    std::thread thread_, passer_;
};
