#include "frame_hook.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool CopyFile(const std::string &from, const std::string &to, std::string *error)
{
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = std::strerror(errno);
        return false;
    }
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (out < 0) {
        *error = std::strerror(errno);
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    if (!ok)
        *error = std::strerror(errno);
    close(in);
    if (close(out) != 0 && ok) {
        *error = std::strerror(errno);
        ok = false;
    }
    return ok;
}

// Loads a private copy of a module that is loaded already, so that the new
// instance gets globals of its own. The copy is removed as soon as it is
// mapped.
void *LoadPrivateCopy(const std::string &file, std::string *error)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vhook-transcode-XXXXXX";
    if (!mkdtemp(&dir[0])) {
        *error = std::string("cannot make a directory for a second copy: ") + std::strerror(errno);
        return nullptr;
    }
    const size_t slash = file.find_last_of('/');
    const std::string copy =
        dir + "/" + (slash == std::string::npos ? file : file.substr(slash + 1));
    void *handle = nullptr;
    std::string why;
    if (!CopyFile(file, copy, &why)) {
        *error = "cannot make a second copy in " + dir + ": " + why;
    } else {
        handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            *error = dlerror();
    }
    unlink(copy.c_str());
    rmdir(dir.c_str());
    return handle;
}

// Where make install puts modules: lib/vhook beside the bin directory of
// this program.
std::string InstalledModule(const std::string &name)
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "";
    std::string dir(exe, static_cast<size_t>(n));
    dir = dir.substr(0, dir.find_last_of('/'));
    return dir + "/../lib/vhook/" + name;
}

// Opens the module at path. A name without a slash names a file in the
// current directory when there is one, since the user gave a path; then an
// installed module of that name; otherwise the dynamic loader's search finds
// it.
//
// Each hook needs globals of its own: the module's settings live in process
// globals that persist from one Configure to the next. A module already
// loaded in this process (found by RTLD_NOLOAD, which also sees it through
// another name or a symbolic link) is therefore loaded again from a private
// copy of its file, RTLD_LOCAL, so the dynamic loader maps it as a new object
// with its own data. This is used in place of dlmopen namespaces, which
// AddressSanitizer does not support and which would also load a second copy
// of every FFmpeg library the module uses.
void *OpenModule(const std::string &path, std::string *error)
{
    std::string file = path;
    struct stat st;
    if (file.find('/') == std::string::npos) {
        const std::string installed = InstalledModule(file);
        if (stat(file.c_str(), &st) == 0)
            file = "./" + file;
        else if (!installed.empty() && stat(installed.c_str(), &st) == 0)
            file = installed;
    }

    dlerror();
    if (void *loaded = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        dlclose(loaded);
        return LoadPrivateCopy(file, error);
    }
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        *error = dlerror();
    return handle;
}

} // namespace

FrameHook::~FrameHook()
{
    if (configured_)
        release_(instance_);
    // The module stays mapped until the process ends: it may keep state of
    // its own (heap text its globals point at, a log callback) that must
    // outlive the instance.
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
    hook->handle_ = OpenModule(hook->path_, &why);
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
