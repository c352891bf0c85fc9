// The command line: options into a plain struct. Started without arguments the program is the show.
#pragma once

#include "platform/recording.h"
#include "platform/terminal.h"

#include <cstdint>
#include <cstdio>

struct CliOptions {
    bool help;
    bool version;
    bool mute;
    bool check;  // the test card
    bool window; // a desktop window instead of the terminal
    int32_t fps; // frame cap, 0 = as fast as possible; -1 = not given (60 live, 30 offline)
    TerminalColours colours;
    const char* dataDir; // null: the current folder, then the installed copy
    const char* frameLog; // live: one line per frame written (when, show time, scene), for measuring sync
    // Offline modes.
    double seekSeconds;  // -1 when not given
    double fromSeconds;  // -1 when not given
    double toSeconds;    // -1 when not given
    const char* renderDir;
    const char* videoFile;
    VideoQuality videoQuality;
    const char* recordFile;
    const char* wavFile;
    const char* dumpFile;
    bool bench;
    const char* font; // 8x16 or 8x8 (checked), for the window and the picture writers
};

inline constexpr int32_t CLI_FPS_MAX = 1000;
inline constexpr int32_t CLI_CONTINUE = -1;

// Parses argv into options. Returns CLI_CONTINUE to go on, or the exit status: 0 after --help or
// --version (printed to out), 2 after a bad command line (a message and a hint to --help on err).
int32_t cliParse(int argc, char** argv, CliOptions* options, FILE* out, FILE* err);
void cliPrintHelp(FILE* out);
