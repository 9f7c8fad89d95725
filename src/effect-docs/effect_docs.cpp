// effect-docs: fills a template with what the effect registry knows, so that
// the files users read (manual pages, the Kdenlive panel, the package's
// description) and the host's knowledge of the effect ids cannot drift from
// the effects that are built.
//
//   effect-docs TEMPLATE OUTPUT
//
// In TEMPLATE, these words are replaced:
//   @EFFECT_COUNT@      the number of effect ids (they run from 1 up)
//   @EFFECT_LIST_MAX@   how many ids an effect list holds at most
//   @EFFECT_NAMES@      the effects' names in id order: "gray, oil painting, ..."
//   @EFFECT_IDS@        the ids separated by semicolons: "1;2;3;..."
//   @EFFECT_ID_NAMES@   id and name, separated by commas: "1 gray,2 oil painting,..."
//   @EFFECT_RANDOM_IDS@ the ids of the effects that draw random numbers: "2, 9, 11"
//   @EFFECT_MOSAIC_ID@  the mosaic's id, the one effect that -blocksize changes
//   @EFFECT_RESEEDING_ID@ the oil painting's id, the random effect that seeds
//                       rand() from the clock before it draws
// and a line that is only @EFFECT_AREA_TABLE@ becomes the rows of a tbl table
// (id, name, how the effect uses the area). Any other @EFFECT_...@ word is an
// error, and so is a template that cannot be read or an output that cannot
// be written; OUTPUT is then left as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "effect_registry.h"

namespace {

std::string JoinIds(const char *separator, bool with_names)
{
    std::string text;
    for (int id = 1; id <= kEffectIdCount; id++) {
        text += id > 1 ? separator : "";
        text += std::to_string(id);
        if (with_names)
            text += std::string(" ") + EffectName(id);
    }
    return text;
}

std::string RandomIds()
{
    std::string text;
    for (const EffectInfo &e : kEffectRegistry)
        if (e.id != 0 && e.family == EffectFamily::kRandom)
            text += (text.empty() ? "" : ", ") + std::to_string(e.id);
    return text;
}

int IdNamed(const char *name)
{
    for (const EffectInfo &e : kEffectRegistry)
        if (e.id != 0 && std::strcmp(e.name, name) == 0)
            return e.id;
    return 0;
}

std::string Names()
{
    std::string text;
    for (int id = 1; id <= kEffectIdCount; id++)
        text += (id > 1 ? ", " : "") + std::string(EffectName(id));
    return text;
}

// Roff text: minus signs escaped, and no control character at a line's start.
std::string Roff(const std::string &text)
{
    std::string out = text[0] == '.' || text[0] == '\'' ? "\\&" : "";
    for (char c : text)
        out += c == '-' ? std::string("\\-") : c == '\\' ? std::string("\\e") : std::string(1, c);
    return out;
}

std::string AreaTable()
{
    std::string rows;
    for (int id = 1; id <= kEffectIdCount; id++)
        rows += std::to_string(id) + "\t" + Roff(EffectName(id)) + "\tT{\n" +
                Roff(EffectById(id)->area) + "\nT}\n";
    return rows;
}

void ReplaceAll(std::string &text, const std::string &word, const std::string &by)
{
    for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += by.size())
        text.replace(at, word.size(), by);
}

// The template filled in, or false with the unknown word in *error.
bool Fill(std::string &text, std::string *error)
{
    ReplaceAll(text, "@EFFECT_AREA_TABLE@\n", AreaTable());
    ReplaceAll(text, "@EFFECT_COUNT@", std::to_string(kEffectIdCount));
    ReplaceAll(text, "@EFFECT_LIST_MAX@", std::to_string(kMaxEffectListLength));
    ReplaceAll(text, "@EFFECT_NAMES@", Names());
    ReplaceAll(text, "@EFFECT_IDS@", JoinIds(";", false));
    ReplaceAll(text, "@EFFECT_ID_NAMES@", JoinIds(",", true));
    ReplaceAll(text, "@EFFECT_RANDOM_IDS@", RandomIds());
    ReplaceAll(text, "@EFFECT_MOSAIC_ID@", std::to_string(IdNamed("mosaic")));
    ReplaceAll(text, "@EFFECT_RESEEDING_ID@", std::to_string(IdNamed("oil painting")));
    const size_t left = text.find("@EFFECT_");
    if (left == std::string::npos)
        return true;
    *error = "unknown word " + text.substr(left, text.find('@', left + 1) - left + 1);
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: effect-docs TEMPLATE OUTPUT\n");
        return 1;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "effect-docs: cannot read %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::stringstream read;
    read << in.rdbuf();
    std::string text = read.str();
    std::string error;
    if (!Fill(text, &error)) {
        std::fprintf(stderr, "effect-docs: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::string tmp = std::string(argv[2]) + ".tmp";
    std::ofstream out(tmp, std::ios::binary);
    out << text;
    out.close();
    if (!out || std::rename(tmp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "effect-docs: cannot write %s: %s\n", argv[2], std::strerror(errno));
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
