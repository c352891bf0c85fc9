// The state the show's parts share: the quit request that the end-of-show command and the frame
// loop raise, the tunnel's feedback buffer, and the show's title.
#pragma once

#include <cstdint>

// The quit flag of the frame loop: ESC, the end-of-show command and the ending signals set it; the
// loop ends after the frame in which it became set. showClearQuit lowers it for a new run.
void showRequestQuit();
bool showQuitRequested();
void showClearQuit();

// The tunnel's second buffer in the frame buffer's layout (64000 bytes, zero at start); lives until
// the process ends.
uint8_t* showTunnelFeedback();

inline constexpr const char* SHOW_TITLE = "quillbrass ZKvsQUORB 2k7 alt+enter=fullscreen";
