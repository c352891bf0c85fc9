// The audio output: an SDL2 audio device driven by its callback, or, where no device opens (no
// sound hardware, CI) or none is wanted, a null sink of our own that keeps real-time pace on its
// own thread by sleeping to absolute CLOCK_MONOTONIC deadlines.
//
// Either output pulls 16-bit stereo frames at AUDIO_SAMPLE_RATE from one AudioSource and tells it
// how far the stream has been heard, so that the source can hold back anything that must happen
// when its audio is audible rather than when it is rendered. Frames are counted from 0 at
// audioStart.
//
// Threads: audioOpenDevice, audioStart, audioStop and the queries run on the main thread; the
// source's hooks run on the output's thread (SDL's audio thread or the null sink's thread) between
// audioStart and the return of audioStop, never after.
#pragma once

#include <cstdint>

inline constexpr int32_t AUDIO_SAMPLE_RATE = 44100;
// Frames per device callback asked of SDL; about 5.8 ms, the granularity of "heard".
inline constexpr int32_t AUDIO_DEVICE_FRAMES = 256;
// Frames the null sink renders per step; events inside a step still get their own deadlines.
inline constexpr int32_t AUDIO_NULL_CHUNK_FRAMES = 256;

struct AudioSource {
    void* user;
    // Fills the next `frames` frames of the stream (interleaved left, right).
    void (*render)(void* user, int16_t* stereo, int32_t frames);
    // Everything before `frame` has now been heard.
    void (*heard)(void* user, int64_t frame);
    // The earliest frame at which the source wants `heard` called (INT64_MAX for none); the null
    // sink sleeps until exactly then. May be null.
    int64_t (*nextDeadline)(void* user);
};

enum class AudioOutput : uint8_t { Device, Null };

// Opens the default SDL audio device, paused, at 44100 Hz, 16-bit stereo. Whatever SDL and ALSA
// print while they probe is kept off standard error, and SDL installs no signal handlers. Returns
// false when no device opens; audioDeviceError says why. Call it before the terminal is taken.
[[nodiscard]] bool audioOpenDevice();
bool audioDeviceIsOpen();
const char* audioDeviceError();

// Starts pulling from `source` on the device (which must be open) or on the null sink. One source
// plays at a time; false when already playing or when the null sink's thread cannot start.
[[nodiscard]] bool audioStart(AudioOutput output, const AudioSource& source);
// Stops pulling; no hook of the source runs after it returns. Does nothing when not playing.
void audioStop();
bool audioIsPlaying();
// Pauses or resumes what plays (the show suspended with Ctrl-Z, or paused by the viewer): the
// device stops pulling, the null sink stops its clock; nothing is heard and no event comes due
// meanwhile. The state outlasts audioStop: an audioStart while paused starts paused.
void audioPause(bool paused);

// The null sink's time origin: CLOCK_MONOTONIC nanoseconds of frame 0 (for measurements).
int64_t audioNullStartNanoseconds();
