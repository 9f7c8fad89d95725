// Runs test code once for every level of the engine's kernels that this
// processor has, so that the plain kernels and every vector level are tested
// on any machine.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cpu.h"

// Runs fn once for every level this processor has, lowest first, with the CPU
// flags lowered to that level, and restores them afterwards.
template <class Fn> void ForEachCpuLevel(Fn fn)
{
    for (const CpuLevel &level : kCpuLevels) {
        if ((level.flags & ~DetectedCpuFlags()) != 0)
            continue;
        SetCpuFlagsMask(level.flags);
        SCOPED_TRACE(std::string("kernels: ") + level.name);
        fn();
    }
    SetCpuFlagsMask(kCpuFlagsAll);
}
