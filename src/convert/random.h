// The show's one pseudo-random generator, shared by the random dither, the noise filter and the
// glitch warp. Its state starts at 1 and is never seeded, so every run draws the same sequence and
// a frame is a function of the show's history alone. Main thread only.
#pragma once

#include <cstdint>

// One step on a state the caller holds: state = state * 214013 + 2531011 (mod 2^32), then bits
// 16..30 of the new state, 0..32767. Loops that draw thousands of numbers (the random dither) take
// the state with randomGetState, step a local copy and hand it back with randomSetState, which
// gives exactly the numbers randomNext would have.
inline int32_t randomStep(uint32_t* state) {
    *state = *state * 214013u + 2531011u;
    return static_cast<int32_t>((*state >> 16) & 0x7FFFu);
}

// lo + floor(r * (hi - lo + 1) / 32768) for a 15-bit r, worked out in 64 bits, so any lo <= hi of
// the 32-bit range is safe.
inline int32_t randomScale(int32_t r, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(lo + static_cast<int64_t>(r) * (static_cast<int64_t>(hi) - lo + 1) / 32768);
}

// The next 15-bit number, 0..32767, of the shared generator.
int32_t randomNext();
// randomScale of the next number: lo..hi when lo <= hi.
int32_t randomRange(int32_t lo, int32_t hi);

// The generator's state, for tests, for loops that step a local copy, and for replaying a run from
// a known point.
uint32_t randomGetState();
void randomSetState(uint32_t state);
