/*
 * Keeps a ring of outstanding status requests, each with its send time and the bytes it covers,
 * and decides from it whether a drawn frame goes out. The caller asks termflowDecide, then reports
 * what it wrote through termflowSent; termflowAnswered retires requests. Times passed in must come
 * from one clock.
 */
#include "platform/termflow.h"

#include <cstring>

namespace {

inline constexpr int32_t RING = TERMFLOW_FRAMES_MAX + 1;

void turnOff(TermFlow* f, int64_t nowMs) {
    f->off = true;
    f->offSinceMs = nowMs;
}

} // namespace

void termflowReset(TermFlow* flow) {
    *flow = TermFlow{};
}

int32_t termflowPending(const TermFlow* flow) {
    return flow->count;
}

size_t termflowBytesInFlight(const TermFlow* flow) {
    size_t total = 0;
    for (int32_t i = 0; i < flow->count; ++i) total += flow->bytes[(flow->head + i) % RING];
    return total;
}

int64_t termflowOffMs(const TermFlow* flow, int64_t nowMs) {
    return flow->offTotalMs + (flow->off ? nowMs - flow->offSinceMs : 0);
}

TermFlowSend termflowDecide(TermFlow* f, int64_t nowMs) {
    // Tested before the limits, so a silent terminal cannot cause skipping forever.
    if (!f->off && f->count > 0 && nowMs - f->sentMs[f->head] >= TERMFLOW_WAIT_MS) turnOff(f, nowMs);
    if (f->off) return f->count == 0 ? TermFlowSend::FRAME_AND_REQUEST : TermFlowSend::FRAME;
    // The limits look at what is already in flight, not at the new frame: with 12000 bytes out, a
    // 5000-byte frame still goes.
    if (f->count == 0 ||
        (f->count < TERMFLOW_FRAMES_MAX && termflowBytesInFlight(f) < TERMFLOW_BYTES_MAX))
        return TermFlowSend::FRAME_AND_REQUEST;
    f->framesSkipped++;
    return TermFlowSend::SKIP;
}

void termflowSent(TermFlow* f, int64_t nowMs, size_t frameBytes, bool withRequest) {
    if (frameBytes > 0) f->framesSent++;
    if (!withRequest || f->count == RING) {
        f->uncovered += frameBytes;
        return;
    }
    const int32_t slot = (f->head + f->count) % RING;
    f->sentMs[slot] = nowMs;
    // With 300 bytes uncovered, a 500-byte frame is stored as 804, request included.
    f->bytes[slot] = f->uncovered + frameBytes + TERMFLOW_REQUEST_BYTES;
    f->uncovered = 0;
    f->count++;
}

void termflowAnswered(TermFlow* f, int64_t nowMs) {
    // A reply with nothing outstanding (to a request of an earlier open, say) says nothing.
    if (f->count == 0) return;
    // Replies carry no identity, so each retires the oldest request.
    f->head = (f->head + 1) % RING;
    f->count--;
    f->answered = true;
    if (f->off) {
        // It answers after all: flow control again. What went out meanwhile is covered by the
        // next request.
        f->off = false;
        f->offTotalMs += nowMs - f->offSinceMs;
    }
}

bool termflowIsAnswer(char final, const char* params) {
    return final == 'n' && (std::strcmp(params, "0") == 0 || std::strcmp(params, "3") == 0);
}
