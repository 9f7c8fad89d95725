// The libraries that the built shared objects ask the dynamic loader for
// (DT_NEEDED), read from their files. What is loaded into other programs links
// only the FFmpeg libraries it uses: a module that a host loads with dlmopen
// brings every library it needs into each namespace, and libavcodec brings
// glib and gobject, which do not survive a second copy. Not every toolchain
// drops unused libraries by itself, so the build must not name them.
#include <elf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The DT_NEEDED names of a 64-bit ELF file, from its SHT_DYNAMIC section and
// the string table that section links to.
std::vector<std::string> NeededLibraries(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    std::vector<std::string> needed;
    auto at = [&](size_t offset, size_t size) -> const char * {
        if (offset > file.size() || size > file.size() - offset)
            return nullptr;
        return file.data() + offset;
    };
    Elf64_Ehdr eh{};
    if (!at(0, sizeof(eh))) {
        ADD_FAILURE() << path << " is missing or too short";
        return needed;
    }
    std::memcpy(&eh, file.data(), sizeof(eh));
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << path << " is not a 64-bit ELF file";
        return needed;
    }
    auto section = [&](size_t i) {
        Elf64_Shdr sh{};
        if (const char *p = at(eh.e_shoff + i * eh.e_shentsize, sizeof(sh)))
            std::memcpy(&sh, p, sizeof(sh));
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; i++) {
        const Elf64_Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNAMIC)
            continue;
        const Elf64_Shdr strtab = section(sh.sh_link);
        for (size_t k = 0; k < sh.sh_size / sizeof(Elf64_Dyn); k++) {
            Elf64_Dyn dyn;
            const char *p = at(sh.sh_offset + k * sizeof(dyn), sizeof(dyn));
            if (!p)
                break;
            std::memcpy(&dyn, p, sizeof(dyn));
            if (dyn.d_tag == DT_NULL)
                break;
            if (dyn.d_tag != DT_NEEDED)
                continue;
            const size_t offset = strtab.sh_offset + dyn.d_un.d_val;
            const char *name = at(offset, 1);
            if (name && std::memchr(name, '\0', file.size() - offset))
                needed.push_back(name);
            else
                ADD_FAILURE() << path << ": a DT_NEEDED name outside its string table";
        }
    }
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

} // namespace
