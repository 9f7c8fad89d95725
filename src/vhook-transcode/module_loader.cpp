#include "module_loader.h"

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Sanitizer runtimes live in the first namespace only: a module copy in
// another one would start a second runtime, or run uninstrumented.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZER_BUILD 1
#endif
#endif

namespace {

// memfd_create's flag for a file that may be mapped executable. Kernels from
// 6.3 on take it (and may be set to refuse executable memory files without
// it); older ones refuse it as unknown.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

// Where make install puts modules: lib/vhook beside the bin directory of
// this program (its path has no symbolic link, so the parent is the text
// before the last slash).
std::string InstalledModuleDir()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "";
    std::string dir(exe, static_cast<size_t>(n));
    dir = dir.substr(0, dir.find_last_of('/'));
    return dir.substr(0, dir.find_last_of('/')) + "/lib/vhook/";
}

std::string InstalledModule(const std::string &name)
{
    const std::string dir = InstalledModuleDir();
    return dir.empty() ? "" : dir + name;
}

// The files behind the in-memory copies, by the name the loader knows each
// copy by (/proc/self/fd/N), to name the user's file in its messages.
std::mutex g_copies_mutex;
std::vector<std::pair<std::string, std::string>> g_copies;

// What the loader says about a bare name that it did not find: where the
// module was looked for, and how to get it there.
std::string NotFoundText(const std::string &name)
{
    char cwd[4096];
    const std::string here = getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" : "./";
    return "no file " + name + " in the current folder (" + here +
           "), among the installed modules (" + InstalledModuleDir() +
           ", beside this program) or on the dynamic loader's path; give the module's path, "
           "or install it with 'sudo make install' from the sources (or the Debian package)";
}

// The file that the dynamic loader mapped for handle, by the name it found
// it under: this is also right for a bare name found through LD_LIBRARY_PATH.
bool LoadedFile(void *handle, std::string *file, std::string *error)
{
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) {
        const char *why = dlerror();
        *error = std::string("cannot find the file of the loaded module") + (why ? ": " : "") +
                 (why ? why : "");
        return false;
    }
    *file = map->l_name;
    return true;
}

bool CopyAll(int in, int out)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

// An anonymous in-memory file holding a copy of file, or -1 with *error set.
int CopyToMemory(const std::string &file, std::string *error)
{
    const size_t slash = file.find_last_of('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const std::string what = "cannot make a second copy of " + file + " in memory: ";
    int copy = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_EXEC);
    if (copy < 0 && errno == EINVAL)
        copy = memfd_create(name.c_str(), MFD_CLOEXEC);
    if (copy < 0) {
        *error = what + std::strerror(errno);
        return -1;
    }
    const int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || !CopyAll(in, copy)) {
        *error = what + std::strerror(errno);
        if (in >= 0)
            close(in);
        close(copy);
        return -1;
    }
    close(in);
    return copy;
}

// Loads a private copy of the loaded module handle from an in-memory file;
// the loader's messages about it name shown, the file as the user named it.
//
// The loader knows the copy by the name /proc/self/fd/N, so the descriptor
// stays open for as long as the copy is loaded, which is until the process
// ends: were it closed, a later copy could get the same number and the loader
// would take it for this one.
void *LoadPrivateCopy(void *loaded, const std::string &shown, std::string *error)
{
    std::string file;
    if (!LoadedFile(loaded, &file, error))
        return nullptr;
    const int copy = CopyToMemory(file, error);
    if (copy < 0)
        return nullptr;
    const std::string name = "/proc/self/fd/" + std::to_string(copy);
    {
        std::lock_guard<std::mutex> lock(g_copies_mutex);
        g_copies.emplace_back(name, shown);
    }
    void *handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = "cannot load a second copy of " + file + ": " + ModuleLoaderText(dlerror());
        std::lock_guard<std::mutex> lock(g_copies_mutex);
        g_copies.pop_back();
        close(copy);
    }
    return handle;
}

// The file that path names: a bare name is a file of the current directory,
// else an installed module, else left to the dynamic loader's search.
std::string ModuleFile(const std::string &path)
{
    if (path.find('/') != std::string::npos)
        return path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return "./" + path;
    const std::string installed = InstalledModule(path);
    if (!installed.empty() && stat(installed.c_str(), &st) == 0)
        return installed;
    return path;
}

} // namespace

void *LoadModule(const std::string &path, std::string *error)
{
    const std::string file = ModuleFile(path);
    dlerror();
    if (void *loaded = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        void *copy = LoadPrivateCopy(loaded, file, error);
        dlclose(loaded); // drops the reference RTLD_NOLOAD took
        return copy;
    }
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = ModuleLoaderText(dlerror());
        // The loader's own words for a name it did not find (not for a
        // library that the module needs and that is missing).
        if (file == path && path.find('/') == std::string::npos &&
            error->rfind(path + ": cannot open shared object file", 0) == 0)
            *error = NotFoundText(path);
    }
    return handle;
}

std::string ModuleLoaderText(const char *why)
{
    std::string text = why ? why : "unknown error";
    std::lock_guard<std::mutex> lock(g_copies_mutex);
    for (const auto &copy : g_copies) {
        const std::string &name = copy.first;
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
            // A whole name: /proc/self/fd/1 is not the start of /proc/self/fd/12.
            const size_t end = at + name.size();
            if (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
                at = end;
                continue;
            }
            text.replace(at, name.size(), copy.second);
            at += copy.second.size();
        }
    }
    return text;
}

namespace {

// Namespaces loaded ahead (PrefetchNamespaces): per module file, those ready
// and how many more are coming, on one thread, since the loader loads one
// library at a time anyway.
struct Prefetched {
    std::string file;
    std::deque<void *> ready;
    int coming = 0;
};
std::mutex g_prefetch_mutex;
std::condition_variable g_prefetch_changed;
std::vector<Prefetched> g_prefetched;
bool g_prefetch_stop = false;

// Nothing comes any more: the host stops, or a load failed.
void EndPrefetching()
{
    g_prefetch_stop = true;
    for (Prefetched &p : g_prefetched)
        p.coming = 0;
    g_prefetch_changed.notify_all();
}

// The thread, stopped and joined at the latest as the process ends, before
// the loader unloads anything.
struct Prefetcher {
    std::thread thread;
    ~Prefetcher() { StopPrefetching(); }
} g_prefetcher;

#ifndef SANITIZER_BUILD
void *LoadInNewNamespace(const std::string &file, std::string *error)
{
    dlerror();
    void *handle = dlmopen(LM_ID_NEWLM, file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        *error = ModuleLoaderText(dlerror());
    return handle;
}

// On the prefetcher's thread: each request in turn, until a load fails (the
// copy that would have taken it then loads and says why) or the host stops.
void Prefetch()
{
    for (size_t i = 0;; i++) {
        std::string file;
        {
            std::lock_guard<std::mutex> lock(g_prefetch_mutex);
            if (i >= g_prefetched.size())
                return;
            file = g_prefetched[i].file;
        }
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(g_prefetch_mutex);
                if (g_prefetch_stop || g_prefetched[i].coming == 0)
                    break;
            }
            std::string error;
            void *handle = LoadInNewNamespace(file, &error);
            std::lock_guard<std::mutex> lock(g_prefetch_mutex);
            if (!handle) {
                EndPrefetching();
                return;
            }
            g_prefetched[i].ready.push_back(handle);
            g_prefetched[i].coming--;
            g_prefetch_changed.notify_all();
        }
    }
}

// A namespace loaded ahead for file, waiting for one that is coming; null
// when none is.
void *TakePrefetched(const std::string &file)
{
    std::unique_lock<std::mutex> lock(g_prefetch_mutex);
    for (Prefetched &p : g_prefetched) {
        if (p.file != file)
            continue;
        g_prefetch_changed.wait(lock, [&] { return !p.ready.empty() || p.coming == 0; });
        if (!p.ready.empty()) {
            void *handle = p.ready.front();
            p.ready.pop_front();
            return handle;
        }
    }
    return nullptr;
}

#endif

} // namespace

void PrefetchNamespaces(const std::vector<std::pair<std::string, int>> &modules)
{
#ifndef SANITIZER_BUILD
    std::lock_guard<std::mutex> lock(g_prefetch_mutex);
    if (g_prefetcher.thread.joinable() || g_prefetch_stop || modules.empty())
        return;
    for (const auto &m : modules)
        g_prefetched.push_back({ModuleFile(m.first), {}, m.second});
    g_prefetcher.thread = std::thread(Prefetch);
#else
    (void)modules;
#endif
}

void StopPrefetching()
{
    {
        std::lock_guard<std::mutex> lock(g_prefetch_mutex);
        EndPrefetching();
    }
    if (g_prefetcher.thread.joinable())
        g_prefetcher.thread.join();
}

void *LoadModuleInNewNamespace(const std::string &path, std::string *error)
{
#ifdef SANITIZER_BUILD
    (void)path;
    *error = "the sanitizer runtime of this build does not support dlmopen";
    return nullptr;
#else
    const std::string file = ModuleFile(path);
    if (void *handle = TakePrefetched(file))
        return handle;
    return LoadInNewNamespace(file, error);
#endif
}
