#include "convert/random.h"

namespace {
// The generator's state; every draw of the show advances it. Main thread only.
uint32_t randomState = 1;
} // namespace

int32_t randomNext() { return randomStep(&randomState); }

int32_t randomRange(int32_t lo, int32_t hi) { return randomScale(randomStep(&randomState), lo, hi); }

uint32_t randomGetState() { return randomState; }
void randomSetState(uint32_t state) { randomState = state; }
