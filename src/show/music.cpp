#include "show/music.h"

#include "platform/player.h"
#include "platform/report.h"

#include <cmath>
#include <cstdio>

namespace {

// The ring: see the header for who touches what.
SyncQueue syncQueueState;

// Music state. Main thread only.
struct {
    MusicOptions options;
    bool soundReady;
    PlayerModule* currentSong;
    bool ranSilent; // sound was wanted but no device opened
    bool songOver;  // offline: the song has played out
    char fileName[512]; // of the last musicPlay, for musicRestart
} music;

// During the replay of a seek: hands each event to the replay hook with its own time.
void replayCallback(PlayerModule* module, uint8_t parameter) {
    if (music.options.replay != nullptr) {
        music.options.replay(SyncEvent{parameter}, musicTimeOfFrame(playerEventFrame(module)));
    }
}

} // namespace

int32_t syncQueuePush(SyncEvent event) {
    SyncQueue& q = syncQueueState;
    if (q.eventCount.load(std::memory_order_acquire) >= SYNC_QUEUE_SIZE) return 0;
    q.events[q.writeIndex] = event;
    q.writeIndex = (q.writeIndex + 1) % SYNC_QUEUE_SIZE;
    q.eventCount.fetch_add(1, std::memory_order_release);
    return 1;
}

std::optional<SyncEvent> syncQueuePop() {
    SyncQueue& q = syncQueueState;
    if (q.eventCount.load(std::memory_order_acquire) == 0) return std::nullopt;
    SyncEvent event = q.events[q.readIndex];
    q.readIndex = (q.readIndex + 1) % SYNC_QUEUE_SIZE;
    // Release: the producer's acquire load sees the slot free only after the copy above.
    q.eventCount.fetch_sub(1, std::memory_order_release);
    return event;
}

void syncQueueReset() {
    SyncQueue& q = syncQueueState;
    q.writeIndex = 0;
    q.readIndex = 0;
    q.eventCount.store(0, std::memory_order_release);
}

const SyncQueue& syncQueue() {
    return syncQueueState;
}

void musicConfigure(const MusicOptions& options) {
    music.options = options;
}

void musicInitSound() {
    if (music.soundReady || music.options.offline) return;
    music.soundReady = playerInit(music.options.mute ? PlayerOutput::Null : PlayerOutput::Device);
    playerSetLead(static_cast<int32_t>(musicFrameOfTime(music.options.leadMs)));
    music.ranSilent = playerIsSilent();
}

int32_t musicPlay(const char* fileName) {
    if (!music.options.offline) {
        musicInitSound();
        if (!music.soundReady) return 0;
    }
    if (music.currentSong != nullptr) {
        playerFree(music.currentSong);
        music.currentSong = nullptr;
    }
    music.songOver = false;
    if (fileName != music.fileName) std::snprintf(music.fileName, sizeof music.fileName, "%s", fileName);
    music.currentSong = playerLoad(fileName);
    if (music.currentSong == nullptr) {
        reportPrintf("%s; the show runs without music\n", playerError());
        return 0;
    }
    if (music.options.startMs > 0) {
        // Play the song up to the start point without output, handing its events to the replay.
        playerSetZxxCallback(music.currentSong, replayCallback);
        playerAdvance(music.currentSong, musicFrameOfTime(music.options.startMs) - 1);
    }
    // The recording holds what the show plays: from the start point on.
    if (music.options.offline && music.options.wavPath != nullptr &&
        !playerRecord(music.currentSong, music.options.wavPath)) {
        reportPrintf("%s\n", playerError());
    }
    bool registered = playerSetZxxCallback(music.currentSong, musicSyncCallback);
    bool started = music.options.offline || playerPlay(music.currentSong);
    if (registered && started) return 1;
    musicStop();
    return 0;
}

void musicStop() {
    if (music.currentSong != nullptr) {
        playerFree(music.currentSong);
        music.currentSong = nullptr;
    }
    if (music.ranSilent) {
        reportPrintf("zkvsquorb: no sound device could be opened (%s); the show ran silent\n",
                     playerDeviceError());
        music.ranSilent = false;
    }
}

int32_t musicRestart(int32_t startMs, void (*rewind)()) {
    if (music.currentSong == nullptr) return 0;
    playerFree(music.currentSong);
    music.currentSong = nullptr;
    syncQueueReset();
    if (rewind != nullptr) rewind();
    music.options.startMs = startMs;
    return musicPlay(music.fileName);
}

void musicSyncCallback(PlayerModule*, uint8_t parameter) {
    syncQueuePush(SyncEvent{parameter});
}

void musicAdvance(int32_t timeMs) {
    if (!music.options.offline || music.currentSong == nullptr) return;
    music.songOver = !playerAdvance(music.currentSong, musicFrameOfTime(timeMs));
}

bool musicEnded() {
    return music.currentSong == nullptr || music.songOver;
}

int64_t musicFrameOfTime(int32_t timeMs) {
    return static_cast<int64_t>(timeMs) * PLAYER_SAMPLE_RATE / 1000;
}

int32_t musicTimeOfFrame(int64_t frame) {
    return static_cast<int32_t>(frame * 1000 / PLAYER_SAMPLE_RATE);
}

bool musicHeardTime(int32_t* timeMs) {
    double frame = 0;
    if (music.options.offline || !playerHeardFrame(music.currentSong, &frame)) return false;
    *timeMs = static_cast<int32_t>(std::floor(frame * 1000.0 / PLAYER_SAMPLE_RATE));
    return true;
}

bool musicIsLoaded() {
    return music.currentSong != nullptr;
}
