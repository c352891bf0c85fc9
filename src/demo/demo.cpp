// Placeholder top level until the main loop lands.
#include "demo/demo.h"

#include <cstdio>
#include <cstring>

namespace {
// Set by demoRequestQuit (frame loop, sequencer), read by the frame loop. Main thread only.
bool quitRequested = false;
} // namespace

void demoRequestQuit() { quitRequested = true; }
bool demoQuitRequested() { return quitRequested; }

int demoMain(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "-V") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        std::printf("zkvsquorb %s\n", ZK_VERSION);
        return 0;
    }
    std::printf("zkvsquorb %s: the show is not assembled yet\n", ZK_VERSION);
    return 0;
}
