#include "frame_hook.h"

#include <cstring>
#include <dlfcn.h>

#include "module_loader.h"

namespace {

// Tables longer than this are not believed to be option tables.
constexpr int kMaxOptionRows = 4096;

bool TakesFrameSize(void *handle)
{
    const auto *row = static_cast<const OptionDef *>(dlsym(handle, "options"));
    if (!row)
        return false;
    bool width = false, height = false;
    for (int i = 0; i < kMaxOptionRows && row[i].name; i++) {
        width = width || std::strcmp(row[i].name, "width") == 0;
        height = height || std::strcmp(row[i].name, "height") == 0;
    }
    return width && height;
}

} // namespace

FrameHook::~FrameHook()
{
    if (configured_)
        release_(instance_);
    // The module stays loaded until the process ends (module_loader.h).
}

std::unique_ptr<FrameHook> FrameHook::Load(const std::vector<std::string> &words, int width,
                                           int height, std::string *error)
{
    if (words.empty()) {
        *error = "a -vhook string must begin with the module's path";
        return nullptr;
    }
    std::unique_ptr<FrameHook> hook(new FrameHook);
    hook->path_ = words[0];
    const std::string name = "frame hook '" + hook->path_ + "'";

    std::string why;
    hook->handle_ = LoadModule(hook->path_, &why);
    if (!hook->handle_) {
        *error = "cannot load " + name + ": " + why;
        return nullptr;
    }

    const char *symbols[] = {"Configure", "Process", "Release"};
    void *found[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; i++) {
        dlerror();
        found[i] = dlsym(hook->handle_, symbols[i]);
        if (!found[i]) {
            const char *text = dlerror();
            *error = name + " has no " + symbols[i] +
                     " function: " + (text ? text : "the symbol is null");
            return nullptr;
        }
    }
    auto configure = reinterpret_cast<VhookConfigureFn>(found[0]);
    hook->process_ = reinterpret_cast<VhookProcessFn>(found[1]);
    hook->release_ = reinterpret_cast<VhookReleaseFn>(found[2]);

    hook->words_.push_back(words[0]);
    if (TakesFrameSize(hook->handle_)) {
        // Before the user's words, so that their own -width/-height win.
        hook->words_.insert(hook->words_.end(),
                            {"-width", std::to_string(width), "-height", std::to_string(height)});
    }
    hook->words_.insert(hook->words_.end(), words.begin() + 1, words.end());
    for (std::string &w : hook->words_)
        hook->argv_.push_back(&w[0]);
    hook->argv_.push_back(nullptr);

    const int argc = static_cast<int>(hook->words_.size());
    const int result = configure(&hook->instance_, argc, hook->argv_.data());
    if (result != 0) {
        // A module that fails may still have made an instance; let it free it.
        if (hook->instance_)
            hook->release_(hook->instance_);
        *error = name + " failed to configure (Configure returned " + std::to_string(result) + ")";
        return nullptr;
    }
    hook->configured_ = true;
    return hook;
}
