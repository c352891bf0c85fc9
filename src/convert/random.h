// The show's one pseudo-random generator, shared by the random dither, the noise filter and the
// glitch warp. Its state starts at 1 and is never seeded, so every run draws the same sequence and
// a frame is a function of the show's history alone. Main thread only.
#pragma once

#include <cstdint>

// The next 15-bit number, 0..32767: state = state * 214013 + 2531011 (mod 2^32), bits 16..30.
int32_t randomNext();
// lo + floor(r * (hi - lo + 1) / 32768) for the next 15-bit r.
int32_t randomRange(int32_t lo, int32_t hi);

// The generator's state, for tests and for replaying a run from a known point.
uint32_t randomGetState();
void randomSetState(uint32_t state);
