// Where the random effects' draws come from. The effects are written once, as
// templates over a source with one operation, Fill(out, n): the next n
// values, each from 0 to 2^31 - 1, in the order drawn. The order of the draws
// is part of the effects' result; the source only says which numbers they
// are. The effects ask for a row's values (at most kMaxFill) at a time.
//
// - LibcRandom: rand() itself.
// - ProcessRandomCopy: the same numbers as rand(), from a copy of the C
//   library's generator drawn inline, without its lock: the frame-hook
//   module's effects draw from it (WithProcessRandom below).
// - FrameRandom: a generator of one frei0r plugin instance, seeded for each
//   frame from the frame's time and the plugin's seed, so that a frame comes
//   out the same on every render.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "videoeffect_dsp.h"
#include "videoeffect_random_reference.h"

// The most values one Fill gives.
constexpr int kMaxFill = 4096;

class LibcRandom {
public:
    void Fill(int32_t *out, int n)
    {
        for (int i = 0; i < n; i++)
            out[i] = rand();
    }
};

// glibc's rand() is an additive feedback generator: 31 words r, each draw
// adds the word 3 places behind onto the oldest, r[n] = r[n - 31] + r[n - 3]
// modulo 2^32, and gives r[n] >> 1. The copy holds the words in that order,
// oldest first.
class ProcessRandomCopy {
public:
    static constexpr int kDegree = randomness::kFeedbackLag;
    static constexpr int kSeparation = randomness::kFeedbackTap;

    // Takes the state of the process-wide generator, which stays switched to
    // a scratch state until Put; one copy at a time holds it, the others wait.
    // Returns false, and leaves that generator as it was, when its state is
    // not the one this copy reproduces (another C library, another state
    // size).
    bool Take();
    // Writes the state after the draws made back into the process-wide
    // generator and switches it back, so that the next rand() anywhere gives
    // what it would have given had every draw been a rand(). Take and Put come
    // in pairs.
    void Put();

    void Fill(int32_t *out, int n);

private:
    uint32_t words_[kDegree + kMaxFill];
    int32_t *process_state_ = nullptr; // the generator's words, in its order
    char *process_record_ = nullptr;   // what setstate takes to switch back
    int front_ = 0;                    // index in process_state_ of the oldest word
};

// Runs fn(source) with the source the frame-hook module's random effects draw
// from: a ProcessRandomCopy synchronised with the process-wide generator
// before and after, or, where the copy was found not to reproduce rand() on
// this system, LibcRandom. The check runs once, on the first call.
bool ProcessRandomCopyUsable();
template <class Fn> void WithProcessRandom(Fn fn)
{
    if (ProcessRandomCopyUsable()) {
        ProcessRandomCopy copy;
        if (copy.Take()) {
            fn(copy);
            copy.Put();
            return;
        }
    }
    LibcRandom libc;
    fn(libc);
}

// For tests: false makes WithProcessRandom use rand() itself from now on,
// true (the start value) lets it use the copy again where that is usable.
void AllowProcessRandomCopy(bool allowed);

// The frei0r plugin's generator: draw n of a frame is a hash of n and of a
// key made from the frame's time and the instance's seed, so the draws of a
// frame depend on nothing but these. The values come from the kernel of
// RandomDspTable().
class FrameRandom {
public:
    // The key of a frame: the bit patterns of time and seed mixed.
    static uint32_t KeyOf(double time, double seed);

    void Seed(uint32_t key)
    {
        key_ = key;
        counter_ = 0;
    }
    void Fill(int32_t *out, int n);

private:
    uint32_t key_ = 0;
    uint32_t counter_ = 0;
};
