// The millisecond tick counter.
//
// Real runs read CLOCK_MONOTONIC in milliseconds as a wrapping 32-bit count. Offline runs switch
// to a virtual clock that the frame loop sets for every frame, so everything that reads the tick
// counter (the show clock and the two scenes that read it directly) sees the same time, and an
// offline run is a pure function of its settings. Main thread only.
#pragma once

#include <cstdint>

// The current tick count in milliseconds; wraps modulo 2^32.
uint32_t clockTicks();

// Switches the tick counter to a virtual one that reads `ticks` until set again.
void clockSetVirtual(uint32_t ticks);
// Back to the real monotonic clock.
void clockSetReal();
bool clockIsVirtual();

// Holds the real tick counter while the program is stopped (the show suspended with Ctrl-Z):
// after clockRelease the counter goes on from where it was held, as if no time had passed.
void clockHold();
void clockRelease();

// Monotonic nanoseconds, for pacing and measurement (never virtual, never held).
int64_t clockNanoseconds();
