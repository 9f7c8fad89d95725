// The effect list text of the plugin's "effects" parameter: effect ids in
// order of application, separated by commas, '+' or white space.
#pragma once

#include <string>
#include <vector>

struct EffectList {
    // False when the text holds more ids than the engine's list has entries.
    bool accepted = true;
    // Number of ids written in the text, valid or not.
    int given = 0;
    // The ids 1 to kEffectIdCount, in the order written; repeats are kept.
    std::vector<int> ids;
    // The words that are not an id from 1 to kEffectIdCount, in the order written.
    std::vector<std::string> skipped;
};

// Reads an effect list. Any run of separators counts as one separator, so
// "5, 13" and "5 + 13" both name 5 then 13. A word that is not a whole decimal
// number from 1 to kEffectIdCount is skipped, as the engine skips ids that name no effect.
// A text with more than kMaxEffectListLength words is refused: accepted is false and ids empty.
// A null text reads as empty.
EffectList ParseEffectList(const char *text);
