/*
 * Turns a module's path and words into a hook that can be called. Load opens the module, finds its
 * three functions, builds and checks the argument vector and registers the exit guard, all before
 * the module's Configure runs. Configure or ConfigureApart then hands over that vector, and both
 * end in Configured, which records success or words the error. The destructor passes whatever
 * instance Configure left to Release.
 */
#include "frame_hook.h"

#include <cstdio>
#include <dlfcn.h>

extern "C" {
#include <libavutil/log.h>
}

#include "hook_guard.h"
#include "module_loader.h"
#include "module_options.h"
#include "stderr_capture.h"

namespace {

// A copy in a namespace of its own has its own libavutil, whose log level
// starts at info: give it the host's.
void ShareLogLevel(void *handle)
{
    using SetFn = void (*)(int);
    if (auto set_level = reinterpret_cast<SetFn>(dlsym(handle, "av_log_set_level")))
        set_level(av_log_get_level());
    if (auto set_flags = reinterpret_cast<SetFn>(dlsym(handle, "av_log_set_flags")))
        set_flags(av_log_get_flags());
}

} // namespace

FrameHook::~FrameHook()
{
    // When Load gives up, both are still unset, so release_, which may be null by then, is not
    // called.
    if (configured_ || instance_)
        release_(instance_);
    // The module stays loaded until the process ends (module_loader.h).
}

std::unique_ptr<FrameHook> FrameHook::Load(const std::vector<std::string> &words, int width,
                                           int height, bool own_namespace, std::string *error,
                                           bool *no_namespace)
{
    *no_namespace = false;
    if (words.empty()) {
        *error = "a -vhook string must begin with the module's path";
        return nullptr;
    }
    std::unique_ptr<FrameHook> hook(new FrameHook);
    hook->path_ = words[0];
    const std::string name = "frame hook '" + hook->path_ + "'";

    std::string why;
    hook->handle_ =
        own_namespace ? LoadModuleInNewNamespace(hook->path_, &why) : LoadModule(hook->path_, &why);
    if (!hook->handle_) {
        *no_namespace = own_namespace;
        *error =
            "cannot load " + name + (own_namespace ? " in a namespace of its own: " : ": ") + why;
        return nullptr;
    }

    const char *symbols[] = {"Configure", "Process", "Release"};
    void *found[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; i++) {
        // Clears any older error, so that the dlerror below speaks of this lookup alone. A symbol
        // may also be found with a null value, and then there is no error text.
        dlerror();
        found[i] = dlsym(hook->handle_, symbols[i]);
        if (!found[i]) {
            const char *text = dlerror();
            *error = name + " has no " + symbols[i] +
                     " function: " + (text ? ModuleLoaderText(text) : "the symbol is null") +
                     " (a frame hook module exports Configure, Process and Release)";
            return nullptr;
        }
    }
    hook->configure_ = reinterpret_cast<VhookConfigureFn>(found[0]);
    hook->process_ = reinterpret_cast<VhookProcessFn>(found[1]);
    hook->release_ = reinterpret_cast<VhookReleaseFn>(found[2]);

    const OptionDef *table = FindOptionTable(hook->handle_);
    // With words {"m.so", "-a"}, a 640x480 video and a table that has the size rows, words_
    // becomes m.so -width 640 -height 480 -a.
    hook->words_.push_back(words[0]);
    if (TakesFrameSize(table)) {
        // Before the user's words, so that their own -width/-height win.
        hook->words_.insert(hook->words_.end(),
                            {"-width", std::to_string(width), "-height", std::to_string(height)});
    }
    hook->words_.insert(hook->words_.end(), words.begin() + 1, words.end());
    if (table) {
        *error = CheckHookWords(table, hook->words_);
        // An empty message means that the words passed. The answers below are asked of the full
        // words_, with the size words in it; without a table they keep their defaults, no warnings
        // and false.
        if (!error->empty())
            return nullptr;
        hook->warnings_ = HookWordWarnings(table, hook->words_);
        hook->frame_only_ = DependsOnFrameOnly(table, hook->words_);
        hook->keeps_nothing_ = KeepsNothingBetweenFrames(table, hook->words_);
        hook->runs_effects_ = RunsEffects(table, hook->words_);
    }
    // These point into the strings of words_, so they are taken only once it is complete: a later
    // insertion could move the strings and leave argv_ dangling.
    for (std::string &w : hook->words_)
        hook->argv_.push_back(&w[0]);
    // The vector ends in a null pointer, as main's does; argc is the size of words_ and does not
    // count it.
    hook->argv_.push_back(nullptr);
    hook->own_namespace_ = own_namespace;
    if (own_namespace) {
        ShareLogLevel(hook->handle_);
        StderrCapture::WatchExitOf(hook->handle_);
    }
    GuardExitOf(hook->handle_, own_namespace);
    return hook;
}

bool FrameHook::Configure(std::string *error)
{
    const int argc = static_cast<int>(words_.size());
    StderrCapture capture;
    const int result = configure_(&instance_, argc, argv_.data());
    capture.Finish();
    return Configured(result, error);
}

bool FrameHook::ConfigureApart(std::string *error, std::string *said)
{
    using OpenFn = FILE *(*)(char **, size_t *);
    using CloseFn = int (*)(FILE *);
    using FreeFn = void (*)(void *);
    said->clear();
    // dlsym gives the address of the stderr variable in the module's own C library, hence the
    // extra pointer level. The stream functions must come from that same library, since a FILE of
    // one copy means nothing to another. If one is missing, or the module shares the host's
    // namespace, memory stays null and plain Configure runs.
    auto **err = own_namespace_ ? static_cast<FILE **>(dlsym(handle_, "stderr")) : nullptr;
    auto open = reinterpret_cast<OpenFn>(err ? dlsym(handle_, "open_memstream") : nullptr);
    auto close = reinterpret_cast<CloseFn>(err ? dlsym(handle_, "fclose") : nullptr);
    auto free_text = reinterpret_cast<FreeFn>(err ? dlsym(handle_, "free") : nullptr);
    char *text = nullptr;
    size_t size = 0;
    FILE *memory = open && close && free_text ? open(&text, &size) : nullptr;
    if (!memory)
        return Configure(error);
    // Put back before the memory stream is closed, so that the library's stderr does not point at
    // a closed stream.
    FILE *const saved = *err;
    *err = memory;
    const int result = configure_(&instance_, static_cast<int>(words_.size()), argv_.data());
    *err = saved;
    // Closing flushes the stream and brings text and size up to date; they are not read before
    // this.
    close(memory);
    if (text)
        said->assign(text, size);
    // The buffer came from the allocator of the module's C library, so that library's free must
    // take it back.
    free_text(text);
    return Configured(result, error);
}

bool FrameHook::Configured(int result, std::string *error)
{
    if (result != 0) {
        // A module that fails may still have made an instance; the destructor
        // lets it free it.
        *error = "frame hook '" + path_ + "' failed to configure (Configure returned " +
                 std::to_string(result) + ")";
        return false;
    }
    configured_ = true;
    return true;
}
