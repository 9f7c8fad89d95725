// The libraries that the built shared objects ask the dynamic loader for
// (DT_NEEDED), read from their files. What is loaded into other programs links
// only the FFmpeg libraries it uses: a module that a host loads with dlmopen
// brings every library it needs into each namespace, and libavcodec brings
// glib and gobject, which do not survive a second copy. Not every toolchain
// drops unused libraries by itself, so the build must not name them.
#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_file.h"

namespace {

// The DT_NEEDED names of a 64-bit ELF file, from its SHT_DYNAMIC section and
// the string table that section links to.
std::vector<std::string> NeededLibraries(const std::string &path)
{
    const ElfFile file(path);
    std::vector<std::string> needed;
    file.ForEachEntry<Elf64_Dyn>(
        SHT_DYNAMIC, 0, [&](const Elf64_Dyn &dyn, const Elf64_Shdr &strtab) {
            if (dyn.d_tag == DT_NULL)
                return false;
            if (dyn.d_tag == DT_NEEDED) {
                if (const char *name = file.String(strtab.sh_offset + dyn.d_un.d_val))
                    needed.push_back(name);
                else
                    ADD_FAILURE() << path << ": a DT_NEEDED name outside its string table";
            }
            return true;
        });
    return needed;
}

bool HasPrefix(const std::string &name, const std::string &prefix)
{
    return name.compare(0, prefix.size(), prefix) == 0;
}

// The C and C++ runtimes and the sanitizers' (in sanitizer builds), which
// every object may need.
bool IsRuntime(const std::string &name)
{
    for (const char *prefix :
         {"libc.so.", "libm.so.", "libstdc++.so.", "libgcc_s.so.", "libpthread.so.", "libdl.so.",
          "ld-linux", "libasan.so.", "libubsan.so.", "libtsan.so.", "libclang_rt."})
        if (HasPrefix(name, prefix))
            return true;
    return false;
}

struct LinkCase {
    const char *what;
    const char *path;
    std::vector<std::string> ffmpeg; // the FFmpeg libraries it uses, by soname prefix
};

TEST(Linkage, LoadableObjectsNeedOnlyTheFfmpegLibrariesTheyUse)
{
    std::vector<LinkCase> cases = {
        {"videoeffect.so", VIDEOEFFECT_MODULE_PATH, {"libavutil.so.", "libswscale.so."}},
        {"label.so", LABEL_MODULE_PATH, {"libavutil.so."}},
        {"libspecialeffect.so", SPECIALEFFECT_LIBRARY_PATH, {"libavutil.so.", "libswscale.so."}},
    };
#ifdef SPECIALEFFECT_FREI0R_PLUGIN
    cases.push_back(
        {"the frei0r plugin", SPECIALEFFECT_FREI0R_PLUGIN, {"libavutil.so.", "libswscale.so."}});
#endif
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> needed = NeededLibraries(c.path);
        std::vector<bool> found(c.ffmpeg.size(), false);
        for (const std::string &name : needed) {
            bool allowed = IsRuntime(name);
            for (size_t i = 0; i < c.ffmpeg.size(); i++) {
                if (HasPrefix(name, c.ffmpeg[i])) {
                    found[i] = true;
                    allowed = true;
                }
            }
            EXPECT_TRUE(allowed) << c.path << " needs " << name;
        }
        // What it does use is listed: the reader found the right section.
        for (size_t i = 0; i < c.ffmpeg.size(); i++)
            EXPECT_TRUE(found[i]) << c.path << " does not need " << c.ffmpeg[i] << "*";
    }
}

// The host loads libavdevice and the OpenCV part of the trackers only for a
// run that uses them (a device format, -hook_track): their libraries would
// cost every run tens of milliseconds and megabytes just to be loaded. Its
// file needs neither; the trackers' module needs OpenCV (so the reader sees
// the libraries there).
TEST(Linkage, HostNeedsNeitherOpenCvNorLibavdevice)
{
    const std::vector<std::string> host = NeededLibraries(VHOOK_TRANSCODE_PATH);
    EXPECT_NE(std::find_if(host.begin(), host.end(),
                           [](const std::string &n) { return HasPrefix(n, "libavformat.so."); }),
              host.end());
    for (const std::string &name : host) {
        EXPECT_FALSE(HasPrefix(name, "libopencv_")) << "vhook-transcode needs " << name;
        EXPECT_FALSE(HasPrefix(name, "libavdevice.")) << "vhook-transcode needs " << name;
    }
#ifdef TRACKING_MODULE_PATH
    const std::vector<std::string> module = NeededLibraries(TRACKING_MODULE_PATH);
    EXPECT_NE(
        std::find_if(module.begin(), module.end(),
                     [](const std::string &n) { return HasPrefix(n, "libopencv_tracking."); }),
        module.end());
#endif
}

} // namespace
