// A hook that ends the process from Process or Release (exit) or dies on its
// thread there (a crash, abort) does not take the job with it: its thread
// stops where it is, for good, and the job goes on as after a hook's error
// (the frames before are encoded, the output finished where it can be), ends
// with status 1 and says what the hook did. An exit from Configure ends the
// process as the module asked (its option parser's way of refusing a word),
// and a crash there as it would without the guard: nothing is written yet.
//
// How: every hook copy's thread has a HookWatch saying where it is. A fatal
// signal on such a thread, or exit() called on it (an exit handler in the C
// library the module uses, its own in a namespace of its own), marks the
// watch dead and parks the thread, inside the handler, where nothing else
// waits for it. Only async-signal-safe calls happen there: a lock-free list
// and a semaphore wake the guard's own thread, which calls the watch's died
// function with the message. A thread parked inside exit() or a signal
// handler cannot be joined, and exit() may hold the C library's exit lock,
// so the process then ends with _exit (EndProcess), not by returning from
// main. Should the job not end within two minutes of a death (the dead thread
// may hold a lock of the C library), it ends with status 1 all the same.
#pragma once

#include <atomic>
#include <functional>
#include <string>

enum class HookPhase { kOutside, kConfigure, kProcess, kRelease };

class HookWatch {
public:
    // path names the hook in the message. died runs once on the guard's
    // thread after a death, never in a signal handler, with the message
    // that says what the hook did.
    HookWatch(const std::string &path, std::function<void(const std::string &)> died);
    HookWatch(const HookWatch &) = delete;
    HookWatch &operator=(const HookWatch &) = delete;

    // On the copy's thread, before anything else: this thread is watched,
    // with a signal stack for a hook that overflows its own.
    void Attach();
    // At the end of the thread, once out of the hook for good.
    void Detach();
    // Before and after each call into the hook, on that thread.
    void Enter(HookPhase phase) { phase_.store(static_cast<int>(phase)); }

private:
    friend struct HookGuardAccess;
    std::string path_;
    std::function<void(const std::string &)> died_;
    void *signal_stack_ = nullptr;
    std::atomic<int> phase_{0};
    std::atomic<int> cause_{0}; // 0: alive; kExitCause, or the signal that killed it
    HookWatch *next_dead_ = nullptr;
};

// Registers the exit handler with the C library that the loaded module
// handle calls exit() in: its own where it is in a namespace of its own.
// Registered after the module's own exit handlers, so that it runs first.
void GuardExitOf(void *handle, bool own_namespace);

// Whether a hook has died; then the process must end through EndProcess.
bool HookDied();

// Flushes the standard streams and ends the process with status, without
// running exit handlers.
[[noreturn]] void EndProcess(int status);
