#include "module_options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include "messages.h"
#include "module_loader.h"

namespace {

// More rows than this are not believed to be an option table.
constexpr size_t kMaxOptionRows = 4096;
// Longer texts are not believed to be an option's name or help.
constexpr size_t kMaxNameLength = 64;
constexpr size_t kMaxHelpLength = 512;

// Reads memory that may not be mapped: the kernel copies it into a pipe and
// refuses an unmapped address (EFAULT) where a plain read would fault.
class MemoryReader {
public:
    MemoryReader()
    {
        if (pipe2(fds_, O_CLOEXEC) != 0)
            fds_[0] = fds_[1] = -1;
    }
    ~MemoryReader()
    {
        if (fds_[0] >= 0) {
            close(fds_[0]);
            close(fds_[1]);
        }
    }
    MemoryReader(const MemoryReader &) = delete;
    MemoryReader &operator=(const MemoryReader &) = delete;

    // Copies n bytes (at most a pipe's worth) from src to dst.
    bool Read(const void *src, void *dst, size_t n)
    {
        if (fds_[0] < 0)
            return false;
        ssize_t w;
        do
            w = write(fds_[1], src, n);
        while (w < 0 && errno == EINTR);
        if (w < 0)
            return false;
        size_t got = 0;
        while (got < static_cast<size_t>(w)) {
            const ssize_t r = read(fds_[0], static_cast<char *>(dst) + got, w - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return static_cast<size_t>(w) == n;
    }

    // Whether text is null (when null_ok) or NUL-ended text of printable
    // characters (spaces only where spaces_ok), 1 to max_length long. Reads
    // one byte at a time, so that nothing past the NUL is touched.
    bool IsText(const char *text, bool null_ok, bool spaces_ok, size_t max_length)
    {
        if (!text)
            return null_ok;
        for (size_t i = 0; i <= max_length; i++) {
            char c;
            if (!Read(text + i, &c, 1))
                return false;
            if (c == '\0')
                return i > 0;
            const bool printable = (c > ' ' && c < 127) || (spaces_ok && c == ' ');
            if (!printable)
                return false;
        }
        return false;
    }

private:
    int fds_[2];
};

// The symbol name of the module itself (not of a library it uses), of the
// given ELF type: its address, and its ELF entry in *symbol; or null.
void *ModuleSymbol(void *handle, const char *name, unsigned type, const ElfW(Sym) * *symbol)
{
    void *address = dlsym(handle, name);
    struct link_map *map = nullptr;
    Dl_info info;
    void *entry = nullptr;
    if (!address || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map ||
        !dladdr1(address, &info, &entry, RTLD_DL_SYMENT) || !entry || info.dli_saddr != address ||
        !info.dli_fname || std::strcmp(info.dli_fname, map->l_name) != 0)
        return nullptr;
    *symbol = static_cast<const ElfW(Sym) *>(entry);
    // The type is the low four bits of st_info, in both ELF classes.
    return ((*symbol)->st_info & 0xf) == type ? address : nullptr;
}

bool IsZeroRow(const OptionDef &row)
{
    return !row.name && row.flags == 0 && !row.target.dst_ptr && !row.help && !row.value_name;
}

const OptionDef *FindRow(const OptionDef *table, const std::string &name)
{
    for (const OptionDef *row = table; row->name; row++)
        if (name == row->name)
            return row;
    return nullptr;
}

using ShowHelpFn = void (*)(const OptionDef *table, const char *header, int mask, int expected);

} // namespace

const OptionDef *FindOptionTable(void *handle)
{
    const ElfW(Sym) *symbol = nullptr;
    void *address = ModuleSymbol(handle, "options", STT_OBJECT, &symbol);
    if (!address || symbol->st_size == 0 || symbol->st_size % sizeof(OptionDef) != 0 ||
        symbol->st_size / sizeof(OptionDef) > kMaxOptionRows)
        return nullptr;
    const size_t rows = symbol->st_size / sizeof(OptionDef);
    const auto *table = static_cast<const OptionDef *>(address);
    MemoryReader reader;
    for (size_t i = 0; i < rows; i++) {
        OptionDef row;
        if (!reader.Read(table + i, &row, sizeof row))
            return nullptr;
        if (!row.name)
            return IsZeroRow(row) ? table : nullptr;
        if (!reader.IsText(row.name, false, false, kMaxNameLength) ||
            !reader.IsText(row.help, true, true, kMaxHelpLength) ||
            !reader.IsText(row.value_name, true, true, kMaxHelpLength))
            return nullptr;
    }
    return nullptr; // no closing row inside the symbol
}

bool TakesFrameSize(const OptionDef *table)
{
    return table && FindRow(table, "width") && FindRow(table, "height");
}

std::string CheckHookWords(const OptionDef *table, const std::vector<std::string> &words)
{
    const std::string hook = "frame hook '" + words[0] + "': ";
    bool options = true;
    for (size_t i = 1; i < words.size();) {
        const std::string &word = words[i++];
        if (!options || word.size() < 2 || word[0] != '-')
            continue;
        if (word == "--") {
            options = false;
            continue;
        }
        const OptionDef *row = FindRow(table, word.substr(1));
        if (!row)
            row = FindRow(table, "default");
        if (!row)
            return hook + "unrecognized option '" + word +
                   "' (vhook-transcode -h module=" + words[0] + " lists its words)";
        if (row->flags & OPT_HAS_ARG) {
            if (i >= words.size())
                return hook + "missing argument for option '" + word + "'";
            i++;
        }
    }
    return "";
}

int ShowModuleHelp(const std::string &path)
{
    std::string error;
    void *handle = LoadModule(path, &error);
    if (!handle) {
        Error("cannot load frame hook '%s': %s", path.c_str(), error.c_str());
        return 1;
    }
    const OptionDef *table = FindOptionTable(handle);
    if (!table || !table->name) {
        std::printf("The frame hook module %s has no options table: vhook-transcode cannot list "
                    "its words.\n",
                    path.c_str());
        return 0;
    }
    const std::string header = "Words of the frame hook module " + path + ":\n";
    const ElfW(Sym) *symbol = nullptr;
    void *show = ModuleSymbol(handle, "show_help_options", STT_FUNC, &symbol);
    std::fflush(stdout);
    if (show) {
        reinterpret_cast<ShowHelpFn>(show)(table, header.c_str(), 0, 0);
    } else {
        std::fputs(header.c_str(), stdout);
        for (const OptionDef *row = table; row->name; row++) {
            std::string column = row->name;
            if ((row->flags & OPT_HAS_ARG) && row->value_name)
                column = column + " " + row->value_name;
            std::printf("-%-17s  %s\n", column.c_str(), row->help ? row->help : "");
        }
    }
    std::fflush(stdout);
    if (TakesFrameSize(table))
        std::printf("\nvhook-transcode passes -width and -height: the video's size, or the "
                    "window's with -hook_area.\n");
    return 0;
}
