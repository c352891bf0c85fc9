// The console on a VT/xterm-compatible terminal.
//
// The backend owns the controlling terminal while the show runs: saved termios, raw input (no echo,
// no canonical input, signals kept), the alternate screen, hidden cursor, autowrap off, the title
// pushed, set and popped, and one write per frame of what the frame encoder (termencode.h) makes,
// followed by a status request; while too much output is unanswered, frames are left out
// (termflow.h), and the terminal's input is read whole each frame so that the replies are counted
// and the keys kept.
// It hands everything back on every way out: normal close, the fatal path, exit(), SIGTSTP, and the
// fatal signals (a fixed restore string written with write(2) from the handler). Main thread only,
// apart from the signal handlers, which only set flags or write that string.
#pragma once

#include "platform/console.h"
#include "platform/termencode.h"

#include <cstddef>
#include <cstdint>

// What the backend found, for the check card.
struct TerminalInfo {
    bool utf8Locale;
    TerminalColours requested;
    TerminalColours mode; // what is in use
    int32_t cols, rows;   // the terminal's size now
};

// Settings for the next open; call before textInit.
void terminalConfigure(TerminalColours colours);
// Whether a terminal can be had (the controlling terminal, or a terminal on standard output),
// without taking it. On false, reason says why.
bool terminalProbe(const char** reason);
const ConsoleBackend* terminalBackend();
// Called on the main thread just before the show stops for Ctrl-Z (after the frame in which it was
// typed) and just after it has taken the terminal back on continue: the show pauses its music and
// its clock there. Either may be null.
void terminalSetSuspendHooks(void (*beforeStop)(), void (*afterContinue)());
TerminalInfo terminalInfo();
// Bytes written by the last present, and since open (for measurements and the card).
size_t terminalLastFrameBytes();
