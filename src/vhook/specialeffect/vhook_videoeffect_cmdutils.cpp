// The settings globals, the option table and the option parser.
#include "vhook_videoeffect_cmdutils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

extern "C" {

// Keeps the settings as plain globals and fills them through a table whose rows each tie an option
// name to flag bits and a target. parse_options walks the argument words, looks each option up
// with FindOption, and lets the row's flags decide whether a value is consumed and how it is
// stored. Configure reads the globals after that call, so parsing has to come first.
// show_help_options walks a table of the same shape, and print_error stands apart from both.
int effect_width = 0;
int effect_height = 0;
int effect_type = 0;
// Points at a literal until StoreText replaces it, so it must not be passed to a free function
// unconditionally.
const char *effect_array = "";
int effect_array_count = 0;
int effect_brightness = 0;
int effect_contrast = 0;
int effect_saturation = 0;
int effect_eleft = 0;
int effect_etop = 0;
// Zero here or in effect_eheight makes Configure use the full configured width or height.
int effect_ewidth = 0;
int effect_eheight = 0;
int effect_blocksize = 0;

// The closing zero row must stay last: both FindOption and show_help_options stop only at a null
// name.
const OptionDef options[] = {
    {"width", OPT_HAS_ARG | OPT_INT, {&effect_width}, "set width", "width"},
    {"height", OPT_HAS_ARG | OPT_INT, {&effect_height}, "set height", "height"},
    {"type", OPT_HAS_ARG | OPT_INT, {&effect_type}, "set effect type", "effect type"},
    {"effectarray", OPT_HAS_ARG | OPT_STRING, {&effect_array}, "set output file", "string"},
    {"effectcount",
     OPT_HAS_ARG | OPT_INT,
     {&effect_array_count},
     "set effect array count",
     "effect array count"},
    {"brightness", OPT_HAS_ARG | OPT_INT, {&effect_brightness}, "set effect array", "effect array"},
    {"contrast", OPT_HAS_ARG | OPT_INT, {&effect_contrast}, "set effect array", "effect array"},
    {"saturation",
     OPT_HAS_ARG | OPT_INT,
     {&effect_saturation},
     "set output frame rate num",
     "frame rate num"},
    {"eleft", OPT_HAS_ARG | OPT_INT, {&effect_eleft}, "set effect array", "effect array"},
    {"etop", OPT_HAS_ARG | OPT_INT, {&effect_etop}, "set effect array", "effect array"},
    {"ewidth",
     OPT_HAS_ARG | OPT_INT,
     {&effect_ewidth},
     "set output frame rate num",
     "frame rate num"},
    {"eheight",
     OPT_HAS_ARG | OPT_INT,
     {&effect_eheight},
     "set output frame rate num",
     "frame rate num"},
    {"blocksize",
     OPT_HAS_ARG | OPT_INT,
     {&effect_blocksize},
     "set mosaic block size (0: longer side / 70, at least 5)",
     "pixels"},
    {nullptr, 0, {nullptr}, nullptr, nullptr},
};

} // extern "C"

namespace {

// The first row of table named name, or the closing zero row.
const OptionDef *FindOption(const OptionDef *table, const char *name)
{
    const OptionDef *po = table;
    // The whole name must match, case included, so "w" does not find "width". The result is never
    // null; callers test its name instead.
    while (po->name && std::strcmp(po->name, name) != 0)
        po++;
    return po;
}

// parse_options relies on this not returning: it has no other way out after a failed lookup.
[[noreturn]] void Unrecognized(const char *program, const char *word)
{
    std::fprintf(stderr, "%s: unrecognized option '%s'\n", program, word);
    std::exit(1);
}

// Stores a copy of value into *target. When the copy cannot be made, *target
// keeps the text it points at, so readers never see a null pointer.
void StoreText(const char **target, const char *value, const char *program, const char *word)
{
    // The global, and any hook instance that borrows it, outlive the parse, so they must not
    // depend on the argument word's storage.
    char *copy = av_strdup(value);
    if (!copy) {
        std::fprintf(stderr, "%s: memory allocation error occured; option '%s' ignored\n", program,
                     word);
        return;
    }
    // The previous copy is not freed: an earlier hook instance may still
    // point at it.
    *target = copy;
}

} // namespace

extern "C" {

void parse_options(int argc, char **argv)
{
    bool handle_options = true;
    int i = 1;
    while (i < argc) {
        const char *word = argv[i++];
        // A lone "-" counts as an ordinary word and is skipped.
        if (!handle_options || word[0] != '-' || word[1] == '\0')
            continue;
        if (std::strcmp(word, "--") == 0) {
            handle_options = false;
            continue;
        }
        // Only one dash is removed, so "--width" is looked up as "-width" and matches no row.
        const char *name = word + 1;
        const OptionDef *po = FindOption(options, name);
        if (!po->name)
            po = FindOption(options, "default");
        if (!po->name)
            Unrecognized(argv[0], word);

        const char *value = nullptr;
        if (po->flags & OPT_HAS_ARG) {
            // The next word is taken whatever it looks like: "-eleft -5" stores -5, and "-width
            // -height" stores 0 in effect_width and uses up "-height". After the last word this
            // reads the closing null of argv.
            value = argv[i++];
            if (!value) {
                std::fprintf(stderr, "%s: missing argument for option '%s'\n", argv[0], word);
                std::exit(1);
            }
        }

        // The first matching bit wins. Value is still null for a row without OPT_HAS_ARG, so a row
        // with a string or number type must carry that bit too.
        if (po->flags & OPT_STRING) {
            StoreText(static_cast<const char **>(po->target.dst_ptr), value, argv[0], word);
        } else if (po->flags & OPT_BOOL) {
            *static_cast<int *>(po->target.dst_ptr) = 1;
        } else if (po->flags & OPT_INT) {
            *static_cast<int *>(po->target.dst_ptr) = std::atoi(value);
        } else if (po->flags & OPT_INT64) {
            *static_cast<int64_t *>(po->target.dst_ptr) = std::strtoll(value, nullptr, 10);
        } else if (po->flags & OPT_FLOAT) {
            *static_cast<float *>(po->target.dst_ptr) = static_cast<float>(std::atof(value));
        } else if (po->flags & OPT_FUNC2) {
            if (po->target.func2_arg(name, value) < 0)
                Unrecognized(argv[0], word);
        } else {
            po->target.func_arg(value);
        }
    }
}

void show_help_options(const OptionDef *table, const char *header, int mask, int expected)
{
    bool first = true;
    for (const OptionDef *po = table; po->name; po++) {
        // With OPT_STRING as both mask and expected only effectarray is listed; a mask and
        // expected of 0 list every row.
        if ((po->flags & mask) != expected)
            continue;
        if (first) {
            std::printf("%s", header);
            first = false;
        }
        // Longer text is cut to 63 characters and stays terminated.
        char column[64];
        av_strlcpy(column, po->name, sizeof(column));
        if (po->flags & OPT_HAS_ARG) {
            av_strlcat(column, " ", sizeof(column));
            av_strlcat(column, po->value_name, sizeof(column));
        }
        // "width width" is padded from 11 characters to 17; a longer column is not cut and pushes
        // its help text right.
        std::printf("-%-17s  %s\n", column, po->help);
    }
}

void print_error(const char *prefix, int code)
{
    // Each format must take exactly one string, the prefix, and double any literal percent sign:
    // "%%03d" prints as "%03d".
    const char *format;
    switch (code) {
    // Codes are matched negated, so a positive ENOENT gets the default message.
    case -ENOENT:
        format = "%s: no such file or directory\n";
        break;
    case -EIO:
        format = "%s: I/O error occured\n"
                 "Usually that means that input file is truncated and/or corrupted.\n";
        break;
    case -ENOMEM:
        format = "%s: memory allocation error occured\n";
        break;
    case -EINVAL:
        format = "%s: Error while parsing header\n";
        break;
    case -EDOM:
        format = "%s: Incorrect image filename syntax.\n"
                 "Use '%%d' to specify the image number:\n"
                 "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\n"
                 "  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.\n";
        break;
    case -EILSEQ:
        format = "%s: Unknown format\n";
        break;
    default:
        format = "%s: Error while opening file\n";
        break;
    }
    std::fprintf(stderr, format, prefix);
}

void parse_arg_file(const char * /*filename*/) {}

} // extern "C"
