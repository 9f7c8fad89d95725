// The README is read as it is in the repository, so it cannot be generated:
// its effect list, its table of how the effects use the area and the effect
// counts it gives are compared with the effect registry instead, naming each
// effect that is missing, extra or misnamed.
#include <fstream>
#include <map>
#include <regex>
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
    static const std::regex id_name("([0-9]+) ([a-z][a-z ]*[a-z])");
    for (std::sregex_iterator it(text.begin(), text.end(), id_name), end; it != end; ++it)
        found->emplace(std::stoi((*it)[1]), (*it)[2]);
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

// "17 picture effects", "each of the 17 effects", "its 17 results", "all 17)".
TEST(Readme, EffectCountsAreTheRegistrys)
{
    static const std::regex count(
        "([0-9]+) (picture )?effects\\b|its ([0-9]+) results|all ([0-9]+)\\)");
    const std::vector<std::string> lines = ReadmeLines();
    int seen = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        for (std::sregex_iterator it(line.begin(), line.end(), count), end; it != end; ++it) {
            const std::smatch &m = *it;
            const std::string n = m[1].matched ? m[1] : m[3].matched ? m[3] : m[4];
            EXPECT_EQ(std::stoi(n), kEffectIdCount) << "README.md:" << i + 1 << ": " << m[0];
            seen++;
        }
    }
    EXPECT_GT(seen, 0) << "the README gives no effect count";
}

} // namespace
