#include "show/show.h"

#include "imaging/frame.h"

namespace {
// Written by showRequestQuit (frame loop, sequencer) and showClearQuit (start of a run), read by the
// frame loop and the offline runner. Main thread only.
bool quitRequested = false;
// The tunnel's feedback buffer; static storage is zero-filled. Written by the tunnel only.
alignas(64) uint8_t tunnelFeedback[FRAME_BYTES];
} // namespace

void showRequestQuit() {
    quitRequested = true;
}
bool showQuitRequested() {
    return quitRequested;
}
void showClearQuit() {
    quitRequested = false;
}
uint8_t* showTunnelFeedback() {
    return tunnelFeedback;
}
