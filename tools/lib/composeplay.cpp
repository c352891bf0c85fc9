// Offline event listing through the player layer. See composeplay.h.
#include "lib/composeplay.h"

#include "platform/player.h"

namespace {

// The callback has no user pointer: the one listing in progress. Main thread only (offline).
std::vector<ComposePlayedEvent>* composeListing = nullptr;

void composeCollect(PlayerModule* module, uint8_t parameter) {
    if (composeListing == nullptr) return;
    const double seconds = static_cast<double>(playerEventFrame(module)) / PLAYER_SAMPLE_RATE;
    composeListing->push_back({seconds, parameter});
}

} // namespace

bool composePlayerEvents(const std::string& path, std::vector<ComposePlayedEvent>& events,
                         double* durationSeconds, std::string* error) {
    events.clear();
    PlayerModule* module = playerLoad(path.c_str());
    if (module == nullptr) {
        if (error) *error = playerError();
        return false;
    }
    composeListing = &events;
    playerSetZxxCallback(module, composeCollect);
    // A second of audio at a time until the song has ended and every event has been delivered.
    int64_t frame = 0;
    while (playerAdvance(module, frame)) frame += PLAYER_SAMPLE_RATE;
    if (durationSeconds) *durationSeconds = playerDurationSeconds(module);
    composeListing = nullptr;
    playerFree(module);
    return true;
}
