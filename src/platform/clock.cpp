#include "platform/clock.h"

#include <ctime>

namespace {
// Written by clockSetVirtual / clockSetReal, read by clockTicks; main thread only.
struct {
    bool isVirtual;
    uint32_t virtualTicks;
    int64_t heldSinceNs; // 0 while not held
    int64_t heldTotalNs; // time spent held, left out of the real counter
} clockState;
} // namespace

int64_t clockNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint32_t clockTicks() {
    if (clockState.isVirtual) return clockState.virtualTicks;
    const int64_t now = clockState.heldSinceNs ? clockState.heldSinceNs : clockNanoseconds();
    return static_cast<uint32_t>(static_cast<uint64_t>((now - clockState.heldTotalNs) / 1000000));
}

void clockSetVirtual(uint32_t ticks) {
    clockState.isVirtual = true;
    clockState.virtualTicks = ticks;
}

void clockSetReal() { clockState.isVirtual = false; }

void clockHold() {
    if (!clockState.heldSinceNs) clockState.heldSinceNs = clockNanoseconds();
}

void clockRelease() {
    if (!clockState.heldSinceNs) return;
    clockState.heldTotalNs += clockNanoseconds() - clockState.heldSinceNs;
    clockState.heldSinceNs = 0;
}

bool clockIsVirtual() { return clockState.isVirtual; }
