// The show's top level: command line, start-up, the frame loop and shut-down.
#pragma once

#include "demo/cli.h"

#include <cstdint>

// Makes the folder that holds data/ the working folder: dataDir, else the current folder when it
// has data/, else the installed copy. False with a message when it cannot.
bool demoEnterDataFolder(const char* dataDir);

// Runs the program with its command line; returns the exit status.
int demoMain(int argc, char** argv);

// Start-up, the frame loop and shut-down on the console backend already selected; returns the exit
// status. Clears the quit flag first, so tests can run it more than once on the memory backend.
int demoRun(const CliOptions& options);

// The quit flag of the frame loop: ESC, the end-of-show command and the ending signals set it; the
// loop ends after the frame in which it became set.
void demoRequestQuit();
bool demoQuitRequested();

// The tunnel's second buffer in the frame buffer's layout (64000 bytes, zero at start); lives until
// the process ends.
uint8_t* demoTunnelFeedback();

inline constexpr const char* DEMO_TITLE = "quillbrass ZKvsQUORB 2k7 alt+enter=fullscreen";
