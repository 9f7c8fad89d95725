#include "module_options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <map>
#include <unistd.h>

#include "messages.h"
#include "module_loader.h"
#include "videoeffect_ids.h"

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

using videoeffect_ids::kEffectIdCount;
using videoeffect_ids::kMaxEffectListLength;

// The effects that draw rand()'s numbers: oil painting, snow and fog.
bool IsRandomEffect(int id)
{
    for (int random : videoeffect_ids::kRandomEffectIds)
        if (id == random)
            return true;
    return false;
}

// The kind of a row, as the module's parser tests the bits: the first of
// OPT_STRING, OPT_BOOL, OPT_INT present decides.
bool IsIntRow(const OptionDef &row)
{
    return !(row.flags & (OPT_STRING | OPT_BOOL)) && (row.flags & OPT_INT);
}

// What atoi gives for text (glibc's atoi is strtol cut to an int).
int Atoi(const std::string &text)
{
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Whether text is a whole number that an int holds, nothing before or after.
bool IsWholeNumber(const std::string &text)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && errno == 0 && v >= INT_MIN && v <= INT_MAX;
}

// The last value of each option the words give, as the module's parser
// stores them (words as CheckHookWords reads them).
std::map<std::string, std::string> LastValues(const OptionDef *table,
                                              const std::vector<std::string> &words)
{
    std::map<std::string, std::string> values;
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
        if (row && (row->flags & OPT_HAS_ARG) && i < words.size())
            values[row->name] = words[i++];
    }
    return values;
}

bool IsVideoEffectTable(const OptionDef *table)
{
    for (const char *name :
         {"width", "height", "effectcount", "effectarray", "eleft", "etop", "ewidth", "eheight"})
        if (!FindRow(table, name))
            return false;
    return true;
}

// The pieces of an effect list text, cut at its commas; the module reads
// the first count of them (count is at most kMaxEffectListLength).
std::vector<std::string> ListPieces(const std::string &text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        pieces.push_back(text.substr(start, comma - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

// "'0'", "'0' and '18'", "'0', 'x' and '18'".
std::string QuotedList(const std::vector<std::string> &items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); i++) {
        if (i > 0)
            text += i + 1 == items.size() ? " and " : ", ";
        text += "'" + items[i] + "'";
    }
    return text;
}

// What -effectcount and -effectarray leave undone.
void EffectListWarnings(const std::map<std::string, std::string> &values,
                        std::vector<std::string> *warnings)
{
    const auto count_word = values.find("effectcount");
    const auto list_word = values.find("effectarray");
    const int count = count_word == values.end() ? 0 : Atoi(count_word->second);
    const std::string list = list_word == values.end() ? "" : list_word->second;
    if (count < 0 || count > kMaxEffectListLength) {
        warnings->push_back("-effectcount " + count_word->second + " is outside 0 to " +
                            std::to_string(kMaxEffectListLength) + ": no effect runs");
        return;
    }
    if (count == 0) {
        if (list_word != values.end())
            warnings->push_back("-effectarray '" + list + "' runs no effect " +
                                (count_word == values.end()
                                     ? std::string("without -effectcount")
                                     : "with -effectcount " + count_word->second) +
                                " (-effectcount N runs its first N ids)");
        return;
    }
    if (list.empty())
        return; // the ids 1 to count
    const std::vector<std::string> pieces = ListPieces(list);
    std::vector<std::string> skipped;
    for (size_t i = 0; i < pieces.size() && i < static_cast<size_t>(count); i++) {
        const int id = Atoi(pieces[i]);
        if (id < 1 || id > kEffectIdCount)
            skipped.push_back(pieces[i]);
    }
    if (!skipped.empty())
        warnings->push_back("-effectarray '" + list + "': " + QuotedList(skipped) +
                            (skipped.size() == 1 ? " is not an effect id" : " are not effect ids") +
                            " (1 to " + std::to_string(kEffectIdCount) + ") and " +
                            (skipped.size() == 1 ? "is" : "are") + " skipped");
    const size_t ids = pieces.size();
    if (ids < static_cast<size_t>(count))
        warnings->push_back("-effectcount " + count_word->second + ", but -effectarray '" + list +
                            "' has " + std::to_string(ids) + " id" + (ids == 1 ? "" : "s") +
                            ": the module runs " + (ids == 1 ? "it" : "those"));
    else if (ids > static_cast<size_t>(count))
        warnings->push_back("-effectarray '" + list + "' has " + std::to_string(ids) +
                            " ids; -effectcount " + count_word->second + " runs the first " +
                            std::to_string(count));
}

// An effect area that the module refuses, using the whole frame instead.
void AreaWarning(const std::map<std::string, std::string> &values,
                 std::vector<std::string> *warnings)
{
    const auto get = [&](const char *name) {
        const auto it = values.find(name);
        return it == values.end() ? 0 : Atoi(it->second);
    };
    if (!values.count("eleft") && !values.count("etop") && !values.count("ewidth") &&
        !values.count("eheight"))
        return;
    const int64_t width = get("width"), height = get("height");
    if (width <= 0 || height <= 0)
        return; // the module makes no effect context at all, and says so
    const int64_t left = get("eleft"), top = get("etop");
    const int64_t w = get("ewidth") != 0 ? get("ewidth") : width;
    const int64_t h = get("eheight") != 0 ? get("eheight") : height;
    if (left >= 0 && left <= width && top >= 0 && top <= height && w > 0 && w <= width - left &&
        h > 0 && h <= height - top)
        return;
    warnings->push_back("the effect area of " + std::to_string(w) + "x" + std::to_string(h) +
                        " at " + std::to_string(left) + "," + std::to_string(top) +
                        " does not fit in the " + std::to_string(width) + "x" +
                        std::to_string(height) +
                        " frame: the whole frame is used (-ewidth and -eheight 0 stand for "
                        "the frame's width and height)");
}

// The ids that the effect list of -effectcount and -effectarray runs, in
// order: the first count pieces of the list, or ids 1 to count for an empty
// list (the module's list of every effect); none for a count outside 1 to
// the list's length.
std::vector<int> IdsThatRun(const std::map<std::string, std::string> &values)
{
    const auto count_word = values.find("effectcount");
    const auto list_word = values.find("effectarray");
    const int count = count_word == values.end() ? 0 : Atoi(count_word->second);
    std::vector<int> ids;
    if (count < 1 || count > kMaxEffectListLength)
        return ids;
    if (list_word == values.end() || list_word->second.empty()) {
        for (int id = 1; id <= count; id++)
            ids.push_back(id);
        return ids;
    }
    const std::vector<std::string> pieces = ListPieces(list_word->second);
    for (size_t i = 0; i < pieces.size() && i < static_cast<size_t>(count); i++)
        ids.push_back(Atoi(pieces[i]));
    return ids;
}

// Whether the effect list runs the mosaic.
bool RunsMosaic(const std::map<std::string, std::string> &values)
{
    for (int id : IdsThatRun(values))
        if (id == videoeffect_ids::kMosaicId)
            return true;
    return false;
}

// A mosaic block that the module refuses, or that no mosaic uses.
void BlockSizeWarning(const std::map<std::string, std::string> &values,
                      std::vector<std::string> *warnings)
{
    const auto word = values.find("blocksize");
    if (word == values.end())
        return;
    const int block = Atoi(word->second);
    // The number the module reads, which the warning about a word that is no
    // whole number has given already.
    if (block < 0)
        warnings->push_back("-blocksize " + std::to_string(block) +
                            " is below 0: the mosaic keeps its own blocks (the longer side / 70, "
                            "at least 5 pixels)");
    else if (block > 0 && !RunsMosaic(values))
        warnings->push_back("-blocksize " + std::to_string(block) +
                            " changes nothing: the effects run include no mosaic (id 12)");
}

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

std::vector<std::string> HookWordWarnings(const OptionDef *table,
                                          const std::vector<std::string> &words)
{
    const std::map<std::string, std::string> values = LastValues(table, words);
    std::vector<std::string> warnings;
    for (const auto &v : values)
        if (IsIntRow(*FindRow(table, v.first)) && !IsWholeNumber(v.second))
            warnings.push_back("-" + v.first + " '" + v.second +
                               "' is not a whole number: the module reads it as " +
                               std::to_string(Atoi(v.second)));
    if (IsVideoEffectTable(table)) {
        EffectListWarnings(values, &warnings);
        AreaWarning(values, &warnings);
        if (FindRow(table, "blocksize"))
            BlockSizeWarning(values, &warnings);
    }
    const std::string hook = "frame hook '" + words[0] + "': ";
    for (std::string &w : warnings)
        w = hook + w;
    return warnings;
}

bool DependsOnFrameOnly(const OptionDef *table, const std::vector<std::string> &words)
{
    if (!table || !IsVideoEffectTable(table))
        return false;
    for (int id : IdsThatRun(LastValues(table, words)))
        if (IsRandomEffect(id))
            return false;
    return true; // no random effect, or none at all: the colour words only
}

bool RunsEffects(const OptionDef *table, const std::vector<std::string> &words)
{
    return table && IsVideoEffectTable(table) && !IdsThatRun(LastValues(table, words)).empty();
}

bool KeepsNothingBetweenFrames(const OptionDef *table, const std::vector<std::string> &words)
{
    if (!table || !IsVideoEffectTable(table))
        return false;
    for (int id : IdsThatRun(LastValues(table, words))) {
        if (id == videoeffect_ids::kReseedingId)
            return true; // what follows draws from the clock's seed
        if (IsRandomEffect(id))
            return false;
    }
    return true;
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
