#include "module_loader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

} // namespace

void *LoadModule(const std::string &path, std::string *error)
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
