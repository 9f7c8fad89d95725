/*
 * Splits the effect list text into words, then turns each word into an id, so the length limit is
 * judged on the word count before any id is read.
 */
#include "effect_list.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "effect_registry.h"

namespace {

bool IsSeparator(char c)
{
    return c == ',' || c == '+' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The id a word names, or 0 when it is not a whole decimal number 1 to kEffectIdCount.
int WordToId(const std::string &word)
{
    errno = 0;
    char *end = nullptr;
    // strtol stops at the first character it cannot use, so "5x" leaves end at the x and the word
    // gives 0.
    const long value = std::strtol(word.c_str(), &end, 10);
    if (errno != 0 || end == word.c_str() || *end != '\0')
        return 0;
    // Compared as a long, before the cast to int could cut a large value down.
    if (value < 1 || value > kEffectIdCount)
        return 0;
    return static_cast<int>(value);
}

} // namespace

EffectList ParseEffectList(const char *text)
{
    EffectList list;
    if (!text)
        return list;
    std::vector<std::string> words;
    const char *p = text;
    while (*p) {
        while (*p && IsSeparator(*p))
            p++;
        const char *start = p;
        while (*p && !IsSeparator(*p))
            p++;
        // Trailing separators, as in "5, ", leave an empty word here.
        if (p > start)
            words.emplace_back(start, p);
    }
    list.given = static_cast<int>(words.size());
    if (list.given > kMaxEffectListLength) {
        list.accepted = false;
        return list;
    }
    for (const std::string &word : words) {
        const int id = WordToId(word);
        if (id)
            list.ids.push_back(id);
        else
            list.skipped.push_back(word);
    }
    return list;
}
