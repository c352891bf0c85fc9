// The signals that end the show: SIGINT, SIGTERM and SIGHUP end it as ESC does. The handler only
// sets a flag; the frame loop looks at it after each frame, so the frame in progress is finished and
// shut-down runs as after ESC. (The terminal backend handles SIGWINCH, SIGTSTP, SIGCONT and the
// fatal signals while it owns the terminal.)
#pragma once

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (once; later calls do nothing).
void signalsInstallQuit();
// Whether one of them arrived, or signalsRequestQuit was called (the terminal was lost, say).
bool signalsQuitRequested();
// Async-signal-safe: sets the flag.
void signalsRequestQuit();
// Clears the flag (for tests that run the loop more than once).
void signalsResetQuit();
