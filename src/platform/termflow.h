// Flow control for the terminal's output: how many of the drawn frames go out.
//
// Through a slow link (ssh over a thin line, say) frames written faster than the link carries them
// pile up in the buffers on the way, and the picture falls seconds behind the music. So after each
// frame the backend asks the terminal for a status report (CSI 5 n; every VT100-style terminal and
// tmux answer CSI 0 n once they have processed everything before it), and while too much output
// is unanswered it skips frames instead of queueing them. The encoder diffs against the grid last
// sent, so a skipped frame costs nothing and the next one sent repairs everything.
//
// A terminal that does not answer within TERMFLOW_WAIT_MS is taken as one that never will: frames
// then go out as drawn, with one request kept outstanding as a probe, and an answer to it turns
// the flow control on again. The show clock never waits for the terminal.
//
// Pure: the caller hands in the time and the events (frames sent, answers read; the terminal's
// input is taken apart into keys and replies by termquery.h). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// The request written after a frame, and the reply that acknowledges it.
inline constexpr char TERMFLOW_REQUEST[] = "\x1b[5n";
inline constexpr size_t TERMFLOW_REQUEST_BYTES = sizeof TERMFLOW_REQUEST - 1;

// Output in flight (sent, not yet acknowledged) past which frames are skipped: a frame goes when
// nothing is in flight, or when fewer than TERMFLOW_FRAMES_MAX frames and fewer than
// TERMFLOW_BYTES_MAX bytes are. At 1 Mbit/s 12 KB is about 0.1 s of the link; a local terminal
// answers within a frame and never gets near either limit.
inline constexpr int32_t TERMFLOW_FRAMES_MAX = 4;
inline constexpr size_t TERMFLOW_BYTES_MAX = 12 * 1024;
// How long an unanswered request is waited for before frames go out without waiting.
inline constexpr int64_t TERMFLOW_WAIT_MS = 2000;
// At exit, how long the replies still outstanding are waited for, so that none lands in the shell.
inline constexpr int64_t TERMFLOW_EXIT_WAIT_MS = 1000;

struct TermFlow {
    // Requests outstanding, oldest first: when each went and the bytes it covers (its frame and
    // any sent without a request of their own before it).
    int64_t sentMs[TERMFLOW_FRAMES_MAX + 1];
    size_t bytes[TERMFLOW_FRAMES_MAX + 1];
    int32_t head, count;
    size_t uncovered;    // bytes sent after the newest request
    bool off;            // the terminal does not answer: frames go out as drawn
    bool answered;       // some request was answered since the start
    uint32_t framesSent, framesSkipped;
    int64_t offSinceMs;  // when it last turned off
    int64_t offTotalMs;  // time spent off before offSinceMs
};

enum class TermFlowSend : uint8_t {
    SKIP,             // drop this frame: too much is in flight
    FRAME,            // send the frame without a request
    FRAME_AND_REQUEST // send the frame followed by TERMFLOW_REQUEST
};

void termflowReset(TermFlow* flow);
// What to do with the frame drawn at nowMs. Also turns the flow control off when the oldest
// request has waited TERMFLOW_WAIT_MS.
TermFlowSend termflowDecide(TermFlow* flow, int64_t nowMs);
// The frame went out at nowMs: frameBytes of it (0 for an unchanged frame, which needs no request)
// and the request when withRequest.
void termflowSent(TermFlow* flow, int64_t nowMs, size_t frameBytes, bool withRequest);
// An answer to a request arrived at nowMs.
void termflowAnswered(TermFlow* flow, int64_t nowMs);
// Whether a CSI reply read from the terminal (its final byte and its parameters) answers the
// request: CSI 0 n, or CSI 3 n from a terminal that reports a fault.
bool termflowIsAnswer(char final, const char* params);

// Requests still outstanding, and bytes in flight that they cover.
int32_t termflowPending(const TermFlow* flow);
size_t termflowBytesInFlight(const TermFlow* flow);
// Milliseconds spent without flow control up to nowMs.
int64_t termflowOffMs(const TermFlow* flow, int64_t nowMs);
