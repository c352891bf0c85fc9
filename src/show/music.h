// The music: starts and stops the show's module and carries the parameter bytes of its Zxx
// commands, as sync events, from the player's thread to the main thread.
//
// The SyncQueue is the one structure two threads share. Producer (the player's output thread in
// real time; the main thread in offline runs, inside musicAdvance): musicSyncCallback and
// syncQueuePush. Consumer (the main thread, in the sequencer): syncQueuePop. The count is atomic:
// the producer raises it with release ordering after writing the slot, the consumer reads it with
// acquire ordering before reading the slot and lowers it only after copying the event out. No lock
// is taken, so the producer never waits. Everything else here runs on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

struct PlayerModule;

// One Zxx parameter: high nibble the command, low nibble its argument.
struct SyncEvent {
    uint8_t command;
};

inline constexpr int32_t SYNC_QUEUE_SIZE = 10;

struct SyncQueue {
    SyncEvent events[SYNC_QUEUE_SIZE];
    int32_t writeIndex;              // 0..9, the producer's
    int32_t readIndex;               // 0..9, the consumer's
    std::atomic<int32_t> eventCount; // 0..10
};
static_assert(std::atomic<int32_t>::is_always_lock_free);

// Producer: 1 when queued, 0 when the queue was full (the new event is dropped, the queued stay).
int32_t syncQueuePush(SyncEvent event);
// Consumer: the oldest event, or none when the queue is empty.
std::optional<SyncEvent> syncQueuePop();
// Empties the queue. For tests and a fresh start, while neither side is running.
void syncQueueReset();
// Read access for tests.
const SyncQueue& syncQueue();

// How the music is played; set before musicPlay. Zero-initialised: real time with sound, from the
// start of the song.
struct MusicOptions {
    bool mute;       // the null sink instead of the audio device (still real-time pace)
    bool offline;    // no output: musicAdvance renders in lock-step with the frame loop
    int32_t startMs; // start at this point of the music
    // Receives, in order, every event before startMs at its own time in ms (the sequencer's
    // replay, so the show starts in the state it has at that point). May be null.
    void (*replay)(SyncEvent event, int32_t timeMs);
    const char* wavPath; // offline: the music as rendered goes to this WAV file; may be null
    // Live, on an audio device: the show clock and the events run this far ahead of the sound, so
    // that a picture, on the screen for a frame period after it is written, is centred on it.
    int32_t leadMs;
};
void musicConfigure(const MusicOptions& options);

// Initialises sound output (the audio device, or the null sink when it cannot be opened or
// --mute asks for none). musicPlay does it when it has not been done; the main program calls it
// early, before it takes the terminal, so that nothing the sound system prints reaches the show.
void musicInitSound();

// Loads the module, registers the callback and starts playback: 1 on success, 0 otherwise (the
// show then runs without music and without events). A module already loaded is released first.
int32_t musicPlay(const char* fileName);
// Stops and releases the module if one is loaded; after a run that had no sound device, says so
// (the line is held while the terminal is owned and printed afterwards).
void musicStop();
// Starts the music again at startMs (a seek), as a run started there would start it: the module
// is stopped (nothing of it sounds after this returns) and released, the queue emptied, `rewind`
// called (to put the show back to its start; may be null), and the module loaded and played from
// startMs, its earlier events replayed through the configured replay hook. Other options stay as
// configured. 1 when the music plays again; 0 when no module was playing (nothing is loaded then).
int32_t musicRestart(int32_t startMs, void (*rewind)());
// The player's Zxx callback: queues the parameter; a full queue drops it silently.
void musicSyncCallback(PlayerModule* module, uint8_t parameter);

// Offline runs: renders the music up to show time `timeMs` and delivers the events whose rows
// have begun by then into the queue. Does nothing in real time or without a module.
void musicAdvance(int32_t timeMs);
// The audio frame of a show time, and the time in ms (rounded down) of a frame.
int64_t musicFrameOfTime(int32_t timeMs);
int32_t musicTimeOfFrame(int64_t frame);

// Live, with an audio device playing: the time of the music being heard now, in ms from the start
// of the song, from the device's own position (what it has played less its latency). The show
// clock follows it, so the picture keeps to the sound across the server's clock rate, dropouts and
// pauses. False on the null sink, offline or without music: the show clock is the tick counter.
bool musicHeardTime(int32_t* timeMs);

// True while a module is loaded.
bool musicIsLoaded();
// Offline: true when no module is loaded, or when the song has played out and every event of it
// has been delivered.
bool musicEnded();
