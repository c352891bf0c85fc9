// The program's top level: command line, start-up, the frame loop and shut-down.
#pragma once

#include "app/cli.h"

#include <cstdint>

// Makes the folder that holds data/ the working folder: dataDir, else the current folder when it
// has data/, else the installed copy. False with a message when it cannot.
bool appEnterDataFolder(const char* dataDir);

// Runs the program with its command line; returns the exit status.
int appMain(int argc, char** argv);

// Start-up, the frame loop and shut-down on the console backend already selected; returns the exit
// status. Clears the quit flag first, so tests can run it more than once on the memory backend.
int appRun(const CliOptions& options);
