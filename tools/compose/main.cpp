// compose: writes the show's music, an Impulse Tracker module whose sync channel carries the running
// order of the show as Zxx commands.
//
//   compose OUTFILE            the module (data/vanteo-quillbrass.it in the repository)
//   compose --no-sync OUTFILE  the same music without the sync channel's commands
//   compose --list             the running order: row, time, command byte and what it shows
#include "itfile.h"
#include "lib/composesong.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int composeList() {
    std::string error;
    const std::vector<ComposeShowEvent> events = composeShowEvents(&error);
    if (events.empty()) {
        std::fprintf(stderr, "compose: %s\n", error.c_str());
        return 1;
    }
    for (const ComposeShowEvent& e : events) {
        const double ms = e.row * COMPOSE_ROW_MS;
        std::printf("row %4d  bar %3d.%02d  %7.3f s  Z%02X\n", e.row, e.row / COMPOSE_ROWS_PER_BAR,
                    e.row % COMPOSE_ROWS_PER_BAR, ms / 1000.0, e.command);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool withSync = true;
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0) return composeList();
        if (std::strcmp(argv[i], "--no-sync") == 0) withSync = false;
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "compose: unknown option %s\nusage: compose [--no-sync] OUTFILE | --list\n",
                         argv[i]);
            return 2;
        } else out = argv[i];
    }
    if (!out) {
        std::fprintf(stderr, "usage: compose [--no-sync] OUTFILE | --list\n");
        return 2;
    }
    std::string error;
    if (composeShowEvents(&error).empty()) {
        std::fprintf(stderr, "compose: the running order is broken: %s\n", error.c_str());
        return 1;
    }
    const ComposeSong song = composeBuildSong(withSync);
    if (!itfileWrite(song, out, &error)) {
        std::fprintf(stderr, "compose: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
