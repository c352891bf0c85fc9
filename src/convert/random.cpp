#include "convert/random.h"

namespace {
// The generator's state; every draw of the show advances it. Main thread only.
uint32_t randomState = 1;
} // namespace

int32_t randomNext() {
    randomState = randomState * 214013u + 2531011u;
    return static_cast<int32_t>((randomState >> 16) & 0x7FFFu);
}

int32_t randomRange(int32_t lo, int32_t hi) {
    const int64_t r = randomNext();
    return lo + static_cast<int32_t>(r * (static_cast<int64_t>(hi) - lo + 1) / 32768);
}

uint32_t randomGetState() { return randomState; }
void randomSetState(uint32_t state) { randomState = state; }
