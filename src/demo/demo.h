// The show's top level: command line, start-up, the frame loop and shut-down.
#pragma once

// Runs the program with its command line; returns the exit status.
int demoMain(int argc, char** argv);

// The quit flag of the frame loop: ESC, the end-of-show command and the ending signals set it; the
// loop ends after the frame in which it became set.
void demoRequestQuit();
bool demoQuitRequested();
