/*
 * Opens the device library with dlopen on first use and keeps the outcome, good or bad, for the
 * life of the process. Both public functions go through Loaded(), so they can be called in either
 * order, and a load that failed is not tried again.
 */
#include "devices.h"

#include <dlfcn.h>
#include <mutex>

extern "C" {
#include <libavdevice/version.h>
#include <libavutil/macros.h>
}

namespace {

// The library of the major version the host was built with, found as the
// dynamic linker would find it.
constexpr const char *kLibrary = "libavdevice.so." AV_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR);

struct Devices {
    void *library = nullptr;
    std::string why; // when it could not be loaded
};

const Devices &Loaded()
{
    static Devices devices;
    static std::once_flag once;
    std::call_once(once, [] {
        // RTLD_NOW makes an unresolved function fail here, where there is a reason to report, and
        // not later inside a call.
        devices.library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!devices.library) {
            const char *e = dlerror();
            devices.why = e ? e : std::string("cannot load ") + kLibrary;
            return;
        }
        auto register_all = reinterpret_cast<void (*)()>(dlsym(devices.library,
                                                               "avdevice_register_all"));
        if (!register_all) {
            // The handle stays set on this path, so LoadDevices fails because of why while
            // LoadedDevicesVersion can still ask the library.
            devices.why = std::string(kLibrary) + " has no avdevice_register_all";
            return;
        }
        register_all();
    });
    return devices;
}

} // namespace

bool LoadDevices(std::string *why)
{
    const Devices &d = Loaded();
    *why = d.why;
    return d.why.empty();
}

unsigned LoadedDevicesVersion()
{
    const Devices &d = Loaded();
    if (!d.library)
        return 0;
    auto version = reinterpret_cast<unsigned (*)()>(dlsym(d.library, "avdevice_version"));
    return version ? version() : 0;
}
