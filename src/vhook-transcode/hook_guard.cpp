/*
 * Keeps the process going when a watched thread crashes or calls exit inside a hook's Process or
 * Release. Attach ties a watch to its thread through a thread-local pointer. The signal and exit
 * handlers look it up and, if the phase is one of those two, push the watch on a lock-free list,
 * post a semaphore and park the thread. The detached Guard thread empties the list and calls each
 * watch's died_ with a message. Fatal signals outside those phases get their previous handling
 * back.
 */
#include "hook_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <semaphore.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

// The watches' fields, for the handlers below.
struct HookGuardAccess {
    static HookWatch *&Next(HookWatch *w) { return w->next_dead_; }
    static std::atomic<int> &Cause(HookWatch *w) { return w->cause_; }
    static std::atomic<int> &Phase(HookWatch *w) { return w->phase_; }
    static const std::string &Path(HookWatch *w) { return w->path_; }
    static void Died(HookWatch *w, const std::string &message) { w->died_(message); }
};

namespace {

using Access = HookGuardAccess;

// Negative, so that it can be neither a signal number nor 0, which means alive.
constexpr int kExitCause = -1;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
constexpr unsigned kFinishSeconds = 120;
constexpr size_t kSignalStackSize = 64 * 1024;

// Reached from signal handlers and exit handlers on any thread: plain
// globals, lock-free atomics and a semaphore.
static_assert(std::atomic<HookWatch *>::is_always_lock_free, "the dead list must be lock-free");

thread_local HookWatch *t_watch = nullptr;
std::atomic<HookWatch *> g_dead{nullptr};
std::atomic<bool> g_died{false};
sem_t g_wake;
struct sigaction g_previous[NSIG];
std::once_flag g_started;

// Whether w's thread is inside the hook's Process or Release.
bool InHook(HookWatch *w)
{
    // A thread without a watch counts as phase 0, kOutside.
    const int phase = w ? Access::Phase(w).load() : 0;
    return phase == static_cast<int>(HookPhase::kProcess) ||
           phase == static_cast<int>(HookPhase::kRelease);
}

// The calling thread stops here for good; the process ends from another.
[[noreturn]] void Park()
{
    sigset_t all;
    sigfillset(&all);
    // With its signals blocked, this thread is passed over when the process gets SIGALRM, and
    // another thread runs OnTimeout.
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;)
        pause();
}

// Async-signal-safe: marks w dead with cause, wakes the guard and parks.
[[noreturn]] void Die(HookWatch *w, int cause)
{
    int alive = 0;
    // Only the first cause is kept, and a watch joins the list once: pushing it again would
    // overwrite its link and could close the list into a loop.
    if (Access::Cause(w).compare_exchange_strong(alive, cause)) {
        HookWatch *head = g_dead.load();
        // A failed exchange loads the current top into head, so the link has to be set again on
        // each round.
        do
            Access::Next(w) = head;
        while (!g_dead.compare_exchange_weak(head, w));
        // Set before the post, so that HookDied is already true when the guard calls died_.
        g_died.store(true);
        sem_post(&g_wake);
    }
    Park();
}

void OnExit(void * = nullptr)
{
    // On other threads, or in other phases, this returns and the exit runs on.
    HookWatch *w = t_watch;
    if (InHook(w))
        Die(w, kExitCause);
}

void OnExitNoArg() { OnExit(); }

void OnFatalSignal(int sig, siginfo_t *info, void *)
{
    HookWatch *w = t_watch;
    if (InHook(w))
        Die(w, sig);
    // Not a hook's: as without this handler. A fault comes again on return;
    // a signal that was sent is sent again.
    sigaction(sig, &g_previous[sig], nullptr);
    // A si_code of 0 or less marks a signal sent by a call such as kill or raise, which returning
    // would not bring back. The raised one stays pending until this handler returns, then meets
    // the restored action.
    if (info->si_code <= 0)
        raise(sig);
}

void OnTimeout(int)
{
    // Only write and _exit are used, since both may be called in a signal handler.
    static const char kText[] =
        "vhook-transcode: the job did not end after a frame hook died; it ends here\n";
    (void)!write(STDERR_FILENO, kText, sizeof kText - 1);
    _exit(1);
}

const char *Where(int phase)
{
    return phase == static_cast<int>(HookPhase::kRelease)
               ? "in Release; the job fails"
               : "in Process; the job stops at this frame";
}

std::string What(int cause)
{
    switch (cause) {
    case kExitCause:
        return "called exit";
    case SIGSEGV:
        return "crashed (segmentation fault)";
    case SIGBUS:
        return "crashed (bus error)";
    case SIGFPE:
        return "crashed (arithmetic error)";
    case SIGILL:
        return "crashed (illegal instruction)";
    case SIGABRT:
        return "aborted";
    default:
        return std::string("crashed (") + strsignal(cause) + ")";
    }
}

// The guard's thread: says what each dead hook did and lets the job go on.
void Guard()
{
    for (;;) {
        while (sem_wait(&g_wake) != 0 && errno == EINTR) {
        }
        HookWatch *next = nullptr;
        for (HookWatch *w = g_dead.exchange(nullptr); w; w = next) {
            // Read before died_ is called, so that the loop does not touch w afterwards.
            next = Access::Next(w);
            const std::string message = "frame hook '" + Access::Path(w) + "' " +
                                        What(Access::Cause(w).load()) + " " +
                                        Where(Access::Phase(w).load());
            // Set before died_ runs, so that the limit also covers a died_ that hangs. A further
            // death replaces the pending alarm and starts the 120 seconds again.
            alarm(kFinishSeconds);
            Access::Died(w, message);
        }
    }
}

void Start()
{
    // The semaphore comes first, because the handlers installed below post it.
    sem_init(&g_wake, 0, 0);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnFatalSignal;
    // SA_ONSTACK runs the handler on the stack set up in Attach; after a stack overflow the
    // thread's own has no room for it.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int sig : kFatalSignals)
        sigaction(sig, &action, &g_previous[sig]);
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnTimeout;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    std::thread(Guard).detach();
}

} // namespace

HookWatch::HookWatch(const std::string &path, std::function<void(const std::string &)> died)
    : path_(path), died_(std::move(died))
{
    // The first watch installs the handlers and starts the guard for the whole process; later ones
    // find them in place.
    std::call_once(g_started, Start);
}

void HookWatch::Attach()
{
    t_watch = this;
    // A stack for the handler where the thread has none (a sanitizer
    // runtime gives its threads one).
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return;
    void *stack =
        mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return;
    stack_t ours = {};
    ours.ss_sp = stack;
    ours.ss_size = kSignalStackSize;
    if (sigaltstack(&ours, nullptr) != 0)
        munmap(stack, kSignalStackSize);
    else
        signal_stack_ = stack;
}

void HookWatch::Detach()
{
    if (signal_stack_) {
        // Switched off before it is unmapped, or a later signal on this thread would be delivered
        // onto memory that is gone.
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(signal_stack_, kSignalStackSize);
        signal_stack_ = nullptr;
    }
    t_watch = nullptr;
}

void GuardExitOf(void *handle, bool own_namespace)
{
    if (!own_namespace) {
        std::atexit(OnExitNoArg);
        return;
    }
    using CxaAtexitFn = int (*)(void (*)(void *), void *, void *);
    // glibc links atexit into each program statically, so dlsym is asked for the function beneath
    // it. The null last argument ties the handler to no module, so unloading one does not run it.
    if (auto cxa_atexit = reinterpret_cast<CxaAtexitFn>(dlsym(handle, "__cxa_atexit")))
        cxa_atexit(OnExit, nullptr, nullptr);
}

bool HookDied() { return g_died.load(); }

void EndProcess(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}
