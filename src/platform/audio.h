// The audio output: an SDL2 audio device driven by its callback, or, where no device opens (no
// sound hardware, CI) or none is wanted, a null sink of our own that keeps real-time pace on its
// own thread by sleeping to absolute CLOCK_MONOTONIC deadlines.
//
// Either output pulls 16-bit stereo frames at AUDIO_SAMPLE_RATE from one AudioSource and tells it
// how far the stream has been heard, so that the source can hold back anything that must happen
// when its audio is audible rather than when it is rendered. Frames are counted from 0 at
// audioStart.
//
// The device is fed from a ring that a feeder thread keeps rendered ahead, so that SDL's callback
// only copies; the feeder also tells the source what has been heard, by the device's own position
// (the frames it has played, less its latency), which is also the show's clock (audioDevicePosition).
//
// Threads: audioOpenDevice, audioStart, audioStop and the queries run on the main thread; the
// source's hooks run on the output's thread (the device's feeder or the null sink's thread) between
// audioStart and the return of audioStop, never after.
#pragma once

#include <cstdint>

inline constexpr int32_t AUDIO_SAMPLE_RATE = 44100;
// Frames per device callback asked of SDL: the buffer the server is given at a time, about 93 ms.
// Through PulseAudio the server asks for the next one when about half of it is left, so this is
// the margin a busy machine gets before the server plays silence; 256 to 2048 frames gave dropouts
// with the other cores busy. The latency it brings is compensated in the device position.
inline constexpr int32_t AUDIO_DEVICE_FRAMES = 4096;
// The device's latency, in callback buffers, from a callback's first frame to its sound. SDL
// reports only the buffer it obtained; through PulseAudio (which asks for the next buffer when
// about half of the last one is left) the sound of a callback's first frame was measured 0.53 to
// 0.59 buffers later (buffers of 1024, 2048 and 4096 frames).
inline constexpr double AUDIO_DEVICE_LATENCY_BUFFERS = 0.57;
// Frames the device's feeder keeps rendered ahead of the callback, in callback buffers.
inline constexpr int32_t AUDIO_RENDER_AHEAD_BUFFERS = 2;
// The smoothing of the device position: the time over which a difference to the device's
// readings is slewed away (about two thirds of it in this time), and the difference (in frames)
// taken at once.
inline constexpr double AUDIO_SLEW_SECONDS = 0.15;
inline constexpr double AUDIO_SLEW_LIMIT_FRAMES = AUDIO_SAMPLE_RATE * 0.05;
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

// While the device plays: the frame being heard now (counted from 0 at audioStart, fractional),
// from the device's own position (frames played less its latency), smoothed so that it advances
// steadily. False on the null sink (whose pace is the system clock) or before the device has
// played. Main thread only.
bool audioDevicePosition(double* frame);
// Reads the device position (and so tells the source what has been heard) this many frames ahead
// of the sound: a picture drawn for a moment stays on the screen for a frame period, so aiming it
// at the middle of that period centres it on the sound. 0 until set; main thread, before audioStart.
void audioSetLead(int32_t frames);

// The parts of the device position, pure functions for the tests.
// A callback's mark: at `ns` it took stream frames `first` to `first + frames`.
struct AudioCallbackMark {
    int64_t ns;
    int64_t first;
    int64_t frames;
};
// The frame heard at `now`: the mark's first frame once `latencyFrames` have passed, advancing at
// the sample rate, and never beyond the frames handed over (when no callback follows, paused or
// starved, the position stops where the sound stops).
double audioPositionAt(const AudioCallbackMark& mark, int64_t now, double latencyFrames);
// Smooths readings of a position into steady motion: it runs on at the sample rate, slews the
// difference to the readings away over AUDIO_SLEW_SECONDS, takes a difference beyond
// AUDIO_SLEW_LIMIT_FRAMES at once, and never runs backwards. Zero-initialise before the first.
struct AudioSlewState {
    bool valid;
    int64_t ns;
    double frame;
};
double audioSlew(AudioSlewState* state, int64_t now, double reading);

// The null sink's time origin: CLOCK_MONOTONIC nanoseconds of frame 0 (for measurements).
int64_t audioNullStartNanoseconds();
