// The option parser, its table and its companions, reached through the
// loaded module as a host would reach them.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
}

#include "hook_module.h"

namespace {

// Parse passes this as argv[0], and BadWordsEndTheProcess expects each message to start with it
// and ": ".
const char kProgram[] = "/opt/vhook/videoeffect.so";

// The thirteen settings, with the effect list text by value.
struct Settings {
    // The defaults equal the load-time values that LoadTimeValues checks, so an expected result
    // names just the fields that the words change.
    int width = 0, height = 0, type = 0;
    // A std::string and not the module's pointer, so a snapshot stays readable after Reset has
    // freed the text.
    std::string array;
    int count = 0, brightness = 0, contrast = 0, saturation = 0;
    int eleft = 0, etop = 0, ewidth = 0, eheight = 0;
    int blocksize = 0;
    bool operator==(const Settings &o) const
    {
        // A new setting has to be added here and also to operator<<, Current and Reset. Left out
        // here, a wrong value would go unnoticed; left out of Reset, it would leak into the next
        // case.
        return width == o.width && height == o.height && type == o.type && array == o.array &&
               count == o.count && brightness == o.brightness && contrast == o.contrast &&
               saturation == o.saturation && eleft == o.eleft && etop == o.etop &&
               ewidth == o.ewidth && eheight == o.eheight && blocksize == o.blocksize;
    }
};

// GoogleTest finds this operator by argument-dependent lookup and prints both sides of a failed
// EXPECT_EQ with it, instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const Settings &s)
{
    return os << "{width " << s.width << ", height " << s.height << ", type " << s.type
              << ", array \"" << s.array << "\", count " << s.count << ", brightness "
              << s.brightness << ", contrast " << s.contrast << ", saturation " << s.saturation
              << ", eleft " << s.eleft << ", etop " << s.etop << ", ewidth " << s.ewidth
              << ", eheight " << s.eheight << ", blocksize " << s.blocksize << "}";
}

// The parser returns nothing to the tests: its results stay in the module's variables. A test
// therefore calls Parse, takes a snapshot with Current and compares it as a whole, which also
// shows settings that changed but should not have. Since values outlive a parse, a test that runs
// several independent cases in one process calls Reset between them.
class ParserTest : public HookTest {
protected:
    // Puts the program name in front of the words and runs the parser on them. Words that the
    // parser refuses end the process, so such calls belong inside RunInChild.
    void Parse(const std::vector<std::string> &words)
    {
        std::vector<std::string> all{kProgram};
        all.insert(all.end(), words.begin(), words.end());
        ArgVector args(all);
        m.Parsing([&] { m.parse_options(args.argc(), args.argv()); });
    }
    // Reads each setting through its pointer into the module. The effect list must not be null
    // here, because a std::string cannot be built from a null pointer.
    Settings Current()
    {
        Settings s;
        s.width = *m.effect_width;
        s.height = *m.effect_height;
        s.type = *m.effect_type;
        s.array = *m.effect_array;
        s.count = *m.effect_array_count;
        s.brightness = *m.effect_brightness;
        s.contrast = *m.effect_contrast;
        s.saturation = *m.effect_saturation;
        s.eleft = *m.effect_eleft;
        s.etop = *m.effect_etop;
        s.ewidth = *m.effect_ewidth;
        s.eheight = *m.effect_eheight;
        s.blocksize = *m.effect_blocksize;
        return s;
    }
    // Back to the load-time values, freeing the last -effectarray copy.
    void Reset()
    {
        // The pointers are compared, not the texts: an empty -effectarray value reads the same as
        // the load-time text, but only a text that the parser allocated may go to av_free.
        if (*m.effect_array != m.initial_effect_array)
            av_free(const_cast<char *>(*m.effect_array));
        *m.effect_array = m.initial_effect_array;
        // Zero is the load-time value of the twelve integer settings. The text is the thirteenth
        // and was put back above, so that its pointer does not dangle after the free.
        for (int *setting :
             {m.effect_width, m.effect_height, m.effect_type, m.effect_array_count,
              m.effect_brightness, m.effect_contrast, m.effect_saturation, m.effect_eleft,
              m.effect_etop, m.effect_ewidth, m.effect_eheight, m.effect_blocksize})
            *setting = 0;
    }
};

TEST_F(ParserTest, OptionTableRowsInOrder)
{
    struct Row {
        const char *name;
        void *target;
        const char *help;
        const char *value_name;
        int flags;
    };
    // Both flag values, 0x81 and 0x09, have the lowest bit set, which is why HelpListing gets all
    // of these rows with mask 1 and value 1. The texts are compared exactly and appear again in
    // that test, so a changed row means changing both.
    const Row rows[] = {
        {"width", m.effect_width, "set width", "width", 0x81},
        {"height", m.effect_height, "set height", "height", 0x81},
        {"type", m.effect_type, "set effect type", "effect type", 0x81},
        {"effectarray", m.effect_array, "set output file", "string", 0x09},
        {"effectcount", m.effect_array_count, "set effect array count", "effect array count", 0x81},
        {"brightness", m.effect_brightness, "set effect array", "effect array", 0x81},
        {"contrast", m.effect_contrast, "set effect array", "effect array", 0x81},
        {"saturation", m.effect_saturation, "set output frame rate num", "frame rate num", 0x81},
        {"eleft", m.effect_eleft, "set effect array", "effect array", 0x81},
        {"etop", m.effect_etop, "set effect array", "effect array", 0x81},
        {"ewidth", m.effect_ewidth, "set output frame rate num", "frame rate num", 0x81},
        {"eheight", m.effect_eheight, "set output frame rate num", "frame rate num", 0x81},
        {"blocksize", m.effect_blocksize, "set mosaic block size (0: longer side / 70, at least 5)",
         "pixels", 0x81},
    };
    int i = 0;
    for (const Row &row : rows) {
        // The index moves on before the checks, so the failure message below counts rows from 1.
        const OptionDef &def = m.options[i++];
        // Fatal, unlike the checks after it: a null name marks the end of the table, and going on
        // would read past it.
        ASSERT_NE(def.name, nullptr) << "row " << i;
        EXPECT_STREQ(def.name, row.name);
        EXPECT_EQ(def.flags, row.flags) << row.name;
        // Compares addresses: the option must write to the very variable that Current reads.
        EXPECT_EQ(def.target.dst_ptr, row.target) << row.name;
        EXPECT_STREQ(def.help, row.help) << row.name;
        EXPECT_STREQ(def.value_name, row.value_name) << row.name;
    }
    // The index is now 13, the row after the last expected one. An added fourteenth option would
    // fail here, since this row must be the all-null terminator.
    const OptionDef &end = m.options[i];
    EXPECT_EQ(end.name, nullptr);
    EXPECT_EQ(end.flags, 0);
    EXPECT_EQ(end.target.dst_ptr, nullptr);
    EXPECT_EQ(end.help, nullptr);
    EXPECT_EQ(end.value_name, nullptr);
}

TEST_F(ParserTest, LoadTimeValues)
{
    // Must stop the test on failure, because Current builds a string from this pointer.
    ASSERT_NE(*m.effect_array, nullptr);
    EXPECT_EQ(Current(), Settings{});
}

TEST_F(ParserTest, WordsToSettings)
{
    // Builds an expected result from the defaults plus the given changes.
    auto with = [](auto change) {
        Settings s;
        change(s);
        return s;
    };
    struct Case {
        std::vector<std::string> words;
        Settings expected;
    };
    // What a word means depends on its position. In "-width -- -height 5" the "--" is the value of
    // -width, atoi makes 0 of it, and parsing goes on to set height to 5. Only a "--" standing
    // where an option could stand ends the options.
    const Case cases[] = {
        {{}, Settings{}},
        {{"-width", "320", "-height", "240"},
         with([](Settings &s) { s.width = 320, s.height = 240; })},
        // A value is taken whatever it looks like.
        {{"-brightness", "-20"}, with([](Settings &s) { s.brightness = -20; })},
        {{"-width", "--", "-height", "5"}, with([](Settings &s) { s.height = 5; })},
        {{"-effectarray", "--", "-width", "5"},
         with([](Settings &s) { s.array = "--", s.width = 5; })},
        {{"-effectarray", "-width"}, with([](Settings &s) { s.array = "-width"; })},
        // atoi: leading digits after optional blanks and sign, else 0.
        {{"-width", "12abc"}, with([](Settings &s) { s.width = 12; })},
        {{"-width", "abc"}, Settings{}},
        {{"-width", " +42", "-height", "-7x"},
         with([](Settings &s) { s.width = 42, s.height = -7; })},
        // The last value wins.
        {{"-width", "320", "-width", "640"}, with([](Settings &s) { s.width = 640; })},
        // After "--" nothing is an option.
        {{"--", "-width", "320"}, Settings{}},
        {{"--", "--", "-bogus"}, Settings{}},
        // A lone dash and words without a dash are skipped.
        {{"-", "foo", "-width", "320", "bar"}, with([](Settings &s) { s.width = 320; })},
        {{"-effectarray", ""}, Settings{}},
        {{"-width",       "1",  "-height",     "2",  "-type",     "3",  "-effectarray", "4,5",
          "-effectcount", "6",  "-brightness", "7",  "-contrast", "8",  "-saturation",  "9",
          "-eleft",       "10", "-etop",       "11", "-ewidth",   "12", "-eheight",     "13",
          "-blocksize",   "14"},
         with([](Settings &s) {
             // Each setting gets a different value, so an option that stored into another one's
             // variable would show.
             s.width = 1, s.height = 2, s.type = 3, s.array = "4,5", s.count = 6;
             s.brightness = 7, s.contrast = 8, s.saturation = 9;
             s.eleft = 10, s.etop = 11, s.ewidth = 12, s.eheight = 13, s.blocksize = 14;
         })},
        // The block is an integer word like the others: what Configure makes
        // of a negative one is the engine's refusal.
        {{"-blocksize", "-8"}, with([](Settings &s) { s.blocksize = -8; })},
        {{"-blocksize", "24px"}, with([](Settings &s) { s.blocksize = 24; })},
    };
    for (const Case &c : cases) {
        std::string joined;
        // The brackets keep empty words and blanks visible in a failure message, as in
        // "[-effectarray][]".
        for (auto &w : c.words)
            joined += "[" + w + "]";
        Parse(c.words);
        EXPECT_EQ(Current(), c.expected) << "words " << joined;
        // Without this the values of one case would still be set in the next. The check above is
        // not fatal, so this runs even after a mismatch.
        Reset();
    }
}

TEST_F(ParserTest, SettingsPersistBetweenParses)
{
    Parse({"-width", "320", "-brightness", "5"});
    Parse({"-height", "240"});
    // Width and brightness come from the first parse and height from the second: a parse changes
    // only the settings it names.
    Settings expected;
    expected.width = 320;
    expected.height = 240;
    expected.brightness = 5;
    EXPECT_EQ(Current(), expected);
}

TEST_F(ParserTest, EffectArrayIsACopyAndEarlierCopiesStay)
{
    // Builds the argument vector itself instead of calling Parse, because the test needs the
    // address of the original word while it still exists.
    std::vector<std::string> words{kProgram, "-effectarray", "1,2,3"};
    ArgVector args(words);
    m.Parsing([&] { m.parse_options(args.argc(), args.argv()); });
    const char *first = *m.effect_array;
    EXPECT_STREQ(first, "1,2,3");
    // A different address means that the text was copied, so the setting does not depend on the
    // caller's argv.
    EXPECT_NE(first, args.argv()[2]);

    // An earlier hook instance may still point at the first copy.
    Parse({"-effectarray", "4"});
    EXPECT_STREQ(*m.effect_array, "4");
    // Holds only if the second parse left the first copy allocated and unchanged.
    EXPECT_STREQ(first, "1,2,3");
}

TEST_F(ParserTest, BadWordsEndTheProcess)
{
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    const std::string prefix = std::string(kProgram) + ": ";
    // Names must match whole and in the same case: there is no "--" form, no "=value" form and no
    // shortening, so "-e" does not stand for -eleft. Valid words earlier on the line do not
    // prevent the error.
    const Case cases[] = {
        {{"-Width", "320"}, prefix + "unrecognized option '-Width'\n"},
        {{"--width", "320"}, prefix + "unrecognized option '--width'\n"},
        {{"-width=320"}, prefix + "unrecognized option '-width=320'\n"},
        {{"-default", "1"}, prefix + "unrecognized option '-default'\n"},
        {{"-width", "320", "x", "-e"}, prefix + "unrecognized option '-e'\n"},
        {{"-width"}, prefix + "missing argument for option '-width'\n"},
        {{"-height", "240", "-effectarray"},
         prefix + "missing argument for option '-effectarray'\n"},
    };
    for (const Case &c : cases) {
        // The parser ends the process on these words, so each case gets a child. Settings made
        // before the bad word, such as the height of 240, stay in that child and need no Reset.
        ChildResult r = RunInChild([&] { Parse(c.words); });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ParserTest, EffectArrayCopyFailureKeepsValidText)
{
    ChildResult r = RunInChild([&] {
        Parse({"-effectarray", "1,2"});
        av_max_alloc(1); // every later allocation fails
        // The -width after the failed option shows that parsing goes on: the text stays "1,2"
        // while width becomes 7.
        Parse({"-effectarray", "3,4", "-width", "7"});
        // Puts back libavutil's default limit before the results are printed.
        av_max_alloc(INT_MAX);
        // The parent cannot see the child's variables, so they travel back through its standard
        // output.
        std::printf("%s|%d", *m.effect_array, *m.effect_width);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1,2|7");
    EXPECT_EQ(r.err, std::string(kProgram) +
                         ": memory allocation error occured; option '-effectarray' ignored\n");

    // Without an earlier copy the load-time empty text stays.
    r = RunInChild([&] {
        av_max_alloc(1);
        Parse({"-effectarray", "3,4"});
        av_max_alloc(INT_MAX);
        // The 1 after the brackets is the pointer comparison: the setting must still be the
        // load-time text itself, not another empty string, since Reset decides by that pointer
        // whether to free.
        std::printf("[%s]%d", *m.effect_array, *m.effect_array == m.initial_effect_array);
    });
    EXPECT_EQ(r.out, "[]1");
}

TEST_F(ParserTest, HelpListing)
{
    // The last two arguments are a mask and a value: a row is listed when its flags under the mask
    // equal the value. The dash and left column are padded to 18 characters and followed by two
    // spaces; a longer one, like the 19 of "-effectarray string", pushes its help text to the
    // right.
    ChildResult r = RunInChild([&] { m.show_help_options(m.options, "Options:\n", 1, 1); });
    EXPECT_EQ(r.out,
              "Options:\n"
              "-width width        set width\n"
              "-height height      set height\n"
              "-type effect type   set effect type\n"
              "-effectarray string  set output file\n"
              "-effectcount effect array count  set effect array count\n"
              "-brightness effect array  set effect array\n"
              "-contrast effect array  set effect array\n"
              "-saturation frame rate num  set output frame rate num\n"
              "-eleft effect array  set effect array\n"
              "-etop effect array  set effect array\n"
              "-ewidth frame rate num  set output frame rate num\n"
              "-eheight frame rate num  set output frame rate num\n"
              "-blocksize pixels   set mosaic block size (0: longer side / 70, at least 5)\n");

    // No row selected: not even the header.
    r = RunInChild([&] { m.show_help_options(m.options, "Options:\n", 1, 0); });
    EXPECT_EQ(r.out, "");

    // Rows without a value, and a left column cut at 63 characters.
    const std::string long_name(40, 'n');
    const std::string long_value(40, 'v');
    // The first row has a value name but no OPT_HAS_ARG, so the name must not be printed.
    const OptionDef table[] = {
        {"switch", OPT_BOOL, {nullptr}, "a switch", "ignored"},
        {long_name.c_str(), OPT_HAS_ARG | OPT_INT, {nullptr}, "long", long_value.c_str()},
        {"x", OPT_HAS_ARG, {nullptr}, "handler", "v"},
        {nullptr, 0, {nullptr}, nullptr, nullptr},
    };
    // Mask 0 with value 0 selects all rows. The header holds a "%d" to show that it is printed as
    // plain text and not used as a format, and no line break is added after it.
    r = RunInChild([&] { m.show_help_options(table, "%d header ", 0, 0); });
    // The limit of 63 does not count the dash: 40 characters of name, one space and the first 22
    // of the value name.
    EXPECT_EQ(r.out, "%d header -switch             a switch\n"
                     "-" +
                         long_name + " " + long_value.substr(0, 22) +
                         "  long\n"
                         "-x v                handler\n");

    // With both bits in the mask and only OPT_HAS_ARG as the value, the integer row drops out for
    // having both bits and the switch for lacking OPT_HAS_ARG, which leaves "x".
    r = RunInChild([&] { m.show_help_options(table, "H\n", OPT_INT | OPT_HAS_ARG, OPT_HAS_ARG); });
    EXPECT_EQ(r.out, "H\n-x v                handler\n");
}

TEST_F(ParserTest, ErrorMessagesByCode)
{
    struct Case {
        int code;
        const char *err;
    };
    // The file name contains "%s", which must come out unchanged, so it may not become part of a
    // format string. INT_MIN is here because its negation does not fit an int: code that negated
    // the value to look it up would overflow.
    const Case cases[] = {
        {-ENOENT, "in%s.avi: no such file or directory\n"},
        {-EIO, "in%s.avi: I/O error occured\n"
               "Usually that means that input file is truncated and/or corrupted.\n"},
        {-ENOMEM, "in%s.avi: memory allocation error occured\n"},
        {-EINVAL, "in%s.avi: Error while parsing header\n"},
        {-EDOM, "in%s.avi: Incorrect image filename syntax.\n"
                "Use '%d' to specify the image number:\n"
                "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\n"
                "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'.\n"},
        {-EILSEQ, "in%s.avi: Unknown format\n"},
        // Other codes, among them 92, the number EILSEQ has on other systems,
        // and errno values that are not negated.
        {-92, "in%s.avi: Error while opening file\n"},
        {ENOENT, "in%s.avi: Error while opening file\n"},
        {0, "in%s.avi: Error while opening file\n"},
        {INT_MIN, "in%s.avi: Error while opening file\n"},
    };
    for (const Case &c : cases) {
        ChildResult r = RunInChild([&] { m.print_error("in%s.avi", c.code); });
        EXPECT_EQ(r.err, c.err) << "code " << c.code;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ParserTest, ParseArgFileDoesNothing)
{
    // The child is there to capture output. Settings changed in it would not be seen here, so the
    // call is repeated below in this process before Current is checked.
    ChildResult r = RunInChild([&] {
        m.parse_arg_file("-width");
        m.parse_arg_file(nullptr);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    m.parse_arg_file("-width");
    EXPECT_EQ(Current(), Settings{});
}

} // namespace
