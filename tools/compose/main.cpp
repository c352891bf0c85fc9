// compose: writes the show's music, an Impulse Tracker module whose sync channels carry the running
// order of the show as Zxx commands.
//
//   compose OUTFILE             the module (data/vanteo-quillbrass.it in the repository)
//   compose --no-sync OUTFILE   the same music without the sync channels' commands
//   compose --cues              the running order as written: row, bar, time, command byte, what it shows
//   compose --events MODULE     the Zxx commands of a module as our player reports them, with times
#include "lib/composeplay.h"
#include "lib/composesong.h"
#include "lib/itwriter.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* USAGE = "usage: compose [--no-sync] OUTFILE | --cues | --events MODULE\n";

int composePrintCues() {
    std::string error;
    const std::vector<ComposeShowEvent> events = composeShowEvents(&error);
    if (events.empty()) {
        std::fprintf(stderr, "compose: %s\n", error.c_str());
        return 1;
    }
    for (const ComposeShowEvent& e : events) {
        std::printf("%8.3f s  row %4d  bar %3d.%02d  Z%02X  %s\n", e.row * COMPOSE_ROW_MS / 1000.0, e.row,
                    e.row / COMPOSE_ROWS_PER_BAR, e.row % COMPOSE_ROWS_PER_BAR, e.command,
                    composeDescribe(e.command).c_str());
    }
    return 0;
}

int composePrintEvents(const char* path) {
    std::vector<ComposePlayedEvent> events;
    double duration = 0.0;
    std::string error;
    if (!composePlayerEvents(path, events, &duration, &error)) {
        std::fprintf(stderr, "compose: %s\n", error.c_str());
        return 1;
    }
    for (const ComposePlayedEvent& e : events)
        std::printf("%8.3f s  Z%02X  %s\n", e.seconds, e.command, composeDescribe(e.command).c_str());
    std::printf("%8.3f s  end of the song (%zu events)\n", duration, events.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool withSync = true;
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cues") == 0) return composePrintCues();
        if (std::strcmp(argv[i], "--events") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "compose: --events needs a module file\n%s", USAGE);
                return 2;
            }
            return composePrintEvents(argv[i + 1]);
        }
        if (std::strcmp(argv[i], "--no-sync") == 0)
            withSync = false;
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "compose: unknown option %s\n%s", argv[i], USAGE);
            return 2;
        } else
            out = argv[i];
    }
    if (!out) {
        std::fprintf(stderr, "%s", USAGE);
        return 2;
    }
    std::string error;
    if (composeShowEvents(&error).empty()) {
        std::fprintf(stderr, "compose: the running order is broken: %s\n", error.c_str());
        return 1;
    }
    const ItModule module = composeModule(composeBuildSong(withSync));
    if (!itWriteFile(module, out, error)) {
        std::fprintf(stderr, "compose: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
