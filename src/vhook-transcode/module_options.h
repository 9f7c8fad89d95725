// A module's exported option table ("options", vhook.h), read only when it
// looks like one, and what the host does with it: pass the frame size where
// the module takes it, check a hook's words before Configure (the module's
// own parser would end the process on a bad word), and list the words for
// -h module=PATH.
#pragma once

#include <string>
#include <vector>

#include "vhook.h"

// The module's option table, or null when it exports none or its "options"
// symbol is not one: it must be a data object whose size is a whole number of
// rows (at most a few thousand), ending with the first row whose name is null
// (all of that row zero); every name printable text without spaces, help
// and value names null or printable text. Nothing outside the symbol and
// these texts is read, and each text is read through the kernel, which
// refuses unmapped memory instead of faulting.
const OptionDef *FindOptionTable(void *handle);

// Whether table (may be null) has rows named width and height.
bool TakesFrameSize(const OptionDef *table);

// Checks words (words[0] the module's path) as the module's parser reads
// them: words without a leading '-', and a lone '-', are skipped; "--" ends
// the options; an option's value is the next word, whatever it looks like.
// Returns an empty text, or the message for the first unknown word or missing
// value, which names the hook.
std::string CheckHookWords(const OptionDef *table, const std::vector<std::string> &words);

// Warnings for words that a module's parser takes but that make the hook do
// less than they say, each naming the hook: an integer option's value that
// is not a whole number (the parser's atoi reads another number); and where
// the table is videoeffect.so's, an effect count outside 0 to 17, an effect
// list without a count, ids that name no effect, a count that the list does
// not fill or ids beyond the count, an effect area that does not fit the
// frame, and a mosaic block that is negative or that no mosaic uses. words
// as for CheckHookWords, already checked by it.
std::vector<std::string> HookWordWarnings(const OptionDef *table,
                                          const std::vector<std::string> &words);

// Whether the hook's output for a frame depends on that frame alone, as the
// words tell: only for videoeffect.so's table, and there when no effect
// that draws random numbers (oil painting, snow, fog) is in the effect list
// the module reads. words as for HookWordWarnings.
bool DependsOnFrameOnly(const OptionDef *table, const std::vector<std::string> &words);

// Whether the words run any effect, for videoeffect.so's table: the module
// then turns every frame into BGR and back; the colour words alone change the
// YUV planes in place, which one copy does at the decoder's pace. words as
// for HookWordWarnings.
bool RunsEffects(const OptionDef *table, const std::vector<std::string> &words);

// Whether the hook's output for a frame depends on that frame and the clock
// alone, so that it does not matter which copy is handed which frame: for
// videoeffect.so's table, when no snow or fog continues rand()'s sequence
// from the frames before, ahead of an oil painting, which seeds it from the
// clock. words as for HookWordWarnings.
bool KeepsNothingBetweenFrames(const OptionDef *table, const std::vector<std::string> &words);

// Prints what -h module=PATH shows on standard output: the module's option
// table through its show_help_options where it exports one, else the same
// lines from the table; or that it has none. Returns the exit status.
int ShowModuleHelp(const std::string &path);
