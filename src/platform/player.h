// The module player: plays a tracker module (the show's is Impulse Tracker) and reports the
// parameter byte of every Zxx command to a callback, in playback order.
//
// The module is rendered one tick at a time. On every tick on which a row's effects fire (tick 0
// of the row, and again at the start of each repetition of a row delayed by SEx, whose ticks S6x
// lengthens), every Z command of that row is reported, channel by channel, with any parameter
// 0x00..0xFF. Rows that jumps and breaks skip are never reported. The song stops at its end; no
// dither is applied, so rendering is a pure function of the module.
//
// Real time: playerPlay hands the module to the audio output (an SDL device or the null sink), and
// each event reaches the callback, on the output's thread, once the output has played up to the
// event's row, not when it was rendered. Offline: playerAdvance renders in lock-step on the
// calling thread and delivers the events whose rows have begun by a given frame; playerRecord
// keeps what is rendered as a WAV file.
//
// Threads: everything here is called on the main thread, except that while a module plays in real
// time its callback runs on the output's thread. A playing module is touched by nothing else until
// playerFree has stopped it.
#pragma once

#include <cstdint>

inline constexpr int32_t PLAYER_SAMPLE_RATE = 44100;
// Events waiting for their audio to be heard; one more is dropped and counted.
inline constexpr int32_t PLAYER_PENDING_MAX = 1024;

struct PlayerModule;
using PlayerZxxCallback = void (*)(PlayerModule* module, uint8_t parameter);

enum class PlayerOutput : uint8_t {
    Device, // the SDL audio device; the null sink stands in when it cannot be opened
    Null,   // the null sink: real-time pace, no sound
};

// Initialises sound output once: true when real-time playback can start. Asking for the device
// opens it; when it cannot be opened the null sink is used instead (playerIsSilent then says so)
// and the result is still true.
[[nodiscard]] bool playerInit(PlayerOutput output);
// True when sound was asked for but no device opened; playerDeviceError says why.
bool playerIsSilent();
const char* playerDeviceError();

// Loads a module file; null when it cannot be read or is not a module (playerError says why).
[[nodiscard]] PlayerModule* playerLoad(const char* path);
const char* playerError();

// From now on every Zxx the module plays calls `callback`. False for a null module.
bool playerSetZxxCallback(PlayerModule* module, PlayerZxxCallback callback);
// Starts real-time playback from the module's current position; false when sound is not
// initialised, another module plays, or the output cannot start.
[[nodiscard]] bool playerPlay(PlayerModule* module);
// Stops playback (no callback arrives after it returns), finishes a recording and releases the
// module. Null is allowed.
void playerFree(PlayerModule* module);

// ---- offline, lock-step ------------------------------------------------------------------------

// Renders until every tick that starts at or before `frame` has been rendered (the stream position
// is then frame + 1), recording the audio when a recording is set, and delivers, in order, every
// event whose row started at or before `frame`. Frames count from the start of the song. Returns
// false once the song has ended.
bool playerAdvance(PlayerModule* module, int64_t frame);
// Renders the next `frames` frames into `stereo` (silence after the end) and records them; the
// events found are delivered by the next playerAdvance or, playing, when heard. Returns the frames
// of music written.
int32_t playerRender(PlayerModule* module, int16_t* stereo, int32_t frames);
// Keeps everything rendered from now on as a 16-bit stereo 44100 Hz WAV file, finished by
// playerFree. False with playerError set when the file cannot be created.
[[nodiscard]] bool playerRecord(PlayerModule* module, const char* wavPath);

// ---- inspection --------------------------------------------------------------------------------

// Inside the callback: the frame, from the start of the song, at which the reported row fired.
int64_t playerEventFrame(const PlayerModule* module);
// Frames rendered since the start of the song (the stream position).
int64_t playerPosition(const PlayerModule* module);
// While `module` plays on the audio device: the frame of the song being heard now (fractional),
// from the device's own position. False on the null sink, offline, or before the device plays.
bool playerHeardFrame(const PlayerModule* module, double* songFrame);
// On the audio device, reads that position and delivers the events this many frames ahead of the
// sound (the picture's lead, see audioSetLead). Before playerPlay.
void playerSetLead(int32_t frames);
bool playerEnded(const PlayerModule* module);
// Events dropped because too many waited to be heard.
int64_t playerDroppedEvents(const PlayerModule* module);
// The song's length in seconds as the library computes it.
double playerDurationSeconds(const PlayerModule* module);
