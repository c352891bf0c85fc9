// The show's top level: command line, start-up, the frame loop and shut-down.
#pragma once

// Runs the program with its command line; returns the exit status.
int demoMain(int argc, char** argv);
