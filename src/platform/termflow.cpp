#include "platform/termflow.h"

namespace {

inline constexpr int32_t RING = TERMFLOW_FRAMES_MAX + 1;
inline constexpr uint8_t ESC = 0x1B;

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
    if (!f->off && f->count > 0 && nowMs - f->sentMs[f->head] >= TERMFLOW_WAIT_MS) turnOff(f, nowMs);
    if (f->off) return f->count == 0 ? TermFlowSend::FRAME_AND_REQUEST : TermFlowSend::FRAME;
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
    f->bytes[slot] = f->uncovered + frameBytes + TERMFLOW_REQUEST_BYTES;
    f->uncovered = 0;
    f->count++;
}

void termflowAnswered(TermFlow* f, int64_t nowMs) {
    // A reply with nothing outstanding (to a request of an earlier open, say) says nothing.
    if (f->count == 0) return;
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

int32_t termflowScan(TermFlowScanner* s, const uint8_t* input, size_t count) {
    int32_t replies = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = input[i];
        switch (s->state) {
        case TermFlowScanner::State::GROUND:
            if (b == ESC) s->state = TermFlowScanner::State::ESCAPE;
            break;
        case TermFlowScanner::State::ESCAPE:
            if (b == '[') {
                s->state = TermFlowScanner::State::CSI;
                s->length = 0;
                s->status = 0;
            } else if (b != ESC) {
                s->state = TermFlowScanner::State::GROUND;
            }
            break;
        case TermFlowScanner::State::CSI:
            if (b >= 0x20 && b <= 0x3F) {
                if (s->length < 255) s->length++;
                s->status = s->length == 1 ? b : 0;
            } else {
                if (b == 'n' && s->length == 1 && (s->status == '0' || s->status == '3')) replies++;
                s->state = b == ESC ? TermFlowScanner::State::ESCAPE : TermFlowScanner::State::GROUND;
            }
            break;
        }
    }
    return replies;
}

int32_t termflowRead(TermFlow* flow, const uint8_t* input, size_t count, int64_t nowMs) {
    const int32_t replies = termflowScan(&flow->scanner, input, count);
    for (int32_t i = 0; i < replies; ++i) termflowAnswered(flow, nowMs);
    return replies;
}
