// How each effect id uses the effect area, in the words of the manual page's
// EFFECTS table. The registry knows the effects; this says what a user needs
// to know about each beyond its name, so a new effect id needs its line here
// (the static_assert below names the table when one is missing).
#pragma once

#include "effect_registry.h"

struct EffectAreaNote {
    int id;
    const char *area;
};

inline constexpr EffectAreaNote kEffectAreaNotes[] = {
    {1, "every pixel of the area"},
    {2, "the area less a border of 2 pixels; the pixels moved come from inside the area"},
    {3, "the area less its last row and column"},
    {4, "every pixel of the area"},
    {5, "every pixel of the area"},
    {6, "the area less its last row and column"},
    {7, "the area less its first two rows and columns"},
    {8, "every pixel of the area"},
    {9, "random pixels of the area (about one in 20) turn white"},
    {10, "every pixel of the area, scaled by r / (b + 1), r being the pixel's row and b the area's "
         "last row, both counted from the top of the whole frame (row 0 turns black)"},
    {11, "every pixel of the area, each copied from the pixel 0 to 14 rows below and as many "
         "columns to the right, also from outside the area"},
    {12, "ignores the area: always the whole frame"},
    {13, "the left half of the area's columns, each exchanged with its mirror column across the "
         "centre of the whole frame, inside the area or not"},
    {14, "the upper half of the area's rows, each exchanged with its mirror row across the centre "
         "of the whole frame, inside the area or not"},
    {15, "white stripes 2 pixels wide every 12 columns from the area's left edge; the last may "
         "reach one column beyond the area"},
    {16, "white stripes 2 rows high every 12 rows from the area's top edge; the last may reach one "
         "row beyond the area"},
    {17, "the area less its last row and column"},
};

namespace effect_area_notes_detail {

constexpr int NotesOf(int id)
{
    int n = 0;
    for (const EffectAreaNote &note : kEffectAreaNotes)
        if (note.id == id)
            n++;
    return n;
}

// One note for every effect id, and none for an id the registry lacks.
constexpr bool CoverTheRegistry()
{
    for (int id = 1; id <= kEffectIdCount; id++)
        if (NotesOf(id) != 1)
            return false;
    return sizeof kEffectAreaNotes / sizeof kEffectAreaNotes[0] ==
           static_cast<size_t>(kEffectIdCount);
}

} // namespace effect_area_notes_detail

static_assert(effect_area_notes_detail::CoverTheRegistry(),
              "kEffectAreaNotes needs exactly one line for every effect id of kEffectRegistry");

// The note of effect id 1 to kEffectIdCount.
inline const char *AreaNoteOf(int id)
{
    for (const EffectAreaNote &note : kEffectAreaNotes)
        if (note.id == id)
            return note.area;
    return nullptr;
}
