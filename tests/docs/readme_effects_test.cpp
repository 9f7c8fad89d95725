// The README is read as it is in the repository, so it cannot be generated:
// its effect list, its table of how the effects use the area and the effect
// counts it gives are compared with the effect registry instead, naming each
// effect that is missing, extra or misnamed.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effect_registry.h"

namespace {

std::vector<std::string> ReadmeLines()
{
    std::ifstream in(SPECIALEFFECT_README);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The rows of the Markdown table whose header line begins with header, up to
// the first line that is not a table row, without the separator line.
std::vector<std::string> TableRows(const std::vector<std::string> &lines, const std::string &header)
{
    std::vector<std::string> rows;
    size_t i = 0;
    while (i < lines.size() && lines[i].rfind(header, 0) != 0)
        i++;
    for (i += 2; i < lines.size() && lines[i].rfind("|", 0) == 0; i++)
        rows.push_back(lines[i]);
    return rows;
}

std::string Trim(const std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? ""
                                      : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Each "N name" that text holds, as in "1 gray, 4 wood carving".
void CollectIdNames(const std::string &text, std::multimap<int, std::string> *found)
{
    std::istringstream split(text);
    for (std::string piece; std::getline(split, piece, ',');) {
        piece = Trim(piece);
        const size_t space = piece.find(' ');
        if (space == 0 || space == std::string::npos ||
            piece.find_first_not_of("0123456789") != space)
            continue;
        found->emplace(std::stoi(piece.substr(0, space)), Trim(piece.substr(space + 1)));
    }
}

bool LetterAt(const std::string &text, size_t at)
{
    return at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]));
}

bool StartsWithAt(const std::string &text, size_t at, const std::string &word)
{
    return text.compare(at, word.size(), word) == 0;
}

// Whether the number at [start, end) of line is an effect count: "17 picture
// effects", "the 17 effects", "its 17 results".
bool IsEffectCount(const std::string &line, size_t start, size_t end)
{
    for (const char *after : {" effects", " picture effects"}) {
        const size_t next = end + std::string(after).size();
        if (StartsWithAt(line, end, after) && !LetterAt(line, next))
            return true;
    }
    return start >= 4 && StartsWithAt(line, start - 4, "its ") &&
           StartsWithAt(line, end, " results");
}

// What differs between found and the registry's ids and names, one line each.
std::string Differences(const std::multimap<int, std::string> &found)
{
    std::ostringstream out;
    for (int id = 1; id <= kEffectIdCount; id++) {
        const auto range = found.equal_range(id);
        const auto n = std::distance(range.first, range.second);
        if (n == 0)
            out << "missing: " << id << " " << EffectName(id) << "\n";
        else if (n > 1)
            out << "more than once: " << id << " " << EffectName(id) << "\n";
        else if (range.first->second != EffectName(id))
            out << "misnamed: " << id << " " << range.first->second << ", not " << EffectName(id)
                << "\n";
    }
    for (const auto &[id, name] : found)
        if (!EffectName(id))
            out << "extra: " << id << " " << name << " is no effect\n";
    return out.str();
}

TEST(Readme, EffectTableListsEveryEffect)
{
    const std::vector<std::string> rows = TableRows(ReadmeLines(), "| id | effect");
    ASSERT_FALSE(rows.empty()) << "no table '| id | effect' in " SPECIALEFFECT_README;
    std::multimap<int, std::string> found;
    for (const std::string &row : rows) {
        std::vector<std::string> cells;
        std::istringstream split(row.substr(1));
        for (std::string cell; std::getline(split, cell, '|');)
            cells.push_back(Trim(cell));
        for (size_t c = 0; c + 1 < cells.size(); c += 2)
            if (!cells[c].empty())
                found.emplace(std::stoi(cells[c]), cells[c + 1]);
    }
    EXPECT_EQ(Differences(found), "") << "the README's effect table";
}

TEST(Readme, AreaTableNamesEveryEffectOnce)
{
    const std::vector<std::string> rows = TableRows(ReadmeLines(), "| effects | what they change");
    ASSERT_FALSE(rows.empty())
        << "no table '| effects | what they change' in " SPECIALEFFECT_README;
    std::multimap<int, std::string> found;
    for (const std::string &row : rows)
        CollectIdNames(row.substr(1, row.find('|', 1) - 1), &found);
    EXPECT_EQ(Differences(found), "") << "the README's table of the effect area";
}

TEST(Readme, EffectCountsAreTheRegistrys)
{
    const std::vector<std::string> lines = ReadmeLines();
    int seen = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        for (size_t start = 0;
             (start = line.find_first_of("0123456789", start)) != std::string::npos;) {
            const size_t end = std::min(line.find_first_not_of("0123456789", start), line.size());
            const bool whole =
                start == 0 || !std::isalnum(static_cast<unsigned char>(line[start - 1]));
            if (whole && IsEffectCount(line, start, end)) {
                EXPECT_EQ(std::stoi(line.substr(start, end - start)), kEffectIdCount)
                    << "README.md:" << i + 1 << ": " << line;
                seen++;
            }
            start = end;
        }
    }
    EXPECT_GT(seen, 0) << "the README gives no effect count";
}

} // namespace
