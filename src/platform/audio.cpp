#include "platform/audio.h"

#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#if ZK_HAVE_SDL2
#include <SDL.h>
#endif

namespace {

// Output state. The main thread writes everything here while nothing plays (audioOpenDevice,
// audioStart before the device is unpaused or the thread is created, audioStop after it has
// stopped); while playing, the output's thread reads `source` and owns `submitted`. `running` is
// the one flag both touch while playing: the main thread clears it to stop the null sink.
struct {
    bool deviceOpen;
    char deviceError[256];
#if ZK_HAVE_SDL2
    SDL_AudioDeviceID device;
#endif
    int32_t deviceFrames; // frames per callback the device was opened with
    bool playing;
    AudioOutput output;
    AudioSource source;
    pthread_t nullThread; // the null sink's thread, or the device's feeder
    double latencyFrames; // device: frames between a callback's first frame and its sound
    int64_t aheadFrames;  // device: frames the feeder keeps in the ring
    int32_t leadFrames;   // device: how far ahead of the sound its position is read
    std::atomic<bool> running;
    // The null sink's time origin; a pause moves it on by the paused time. Written by the main
    // thread (audioStart before the thread exists, audioPause), read by the null sink's thread.
    std::atomic<int64_t> nullStartNs;
    std::atomic<bool> paused;
    int64_t pausedSinceNs; // main thread only
} audio;

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);

// The device is fed from a ring that the feeder thread keeps AUDIO_RENDER_AHEAD_BUFFERS callback
// buffers full: the callback only copies, so that the server's deadline never waits for the module to be mixed.
// `written` belongs to the feeder, `read` to the callback; each publishes with release ordering
// after touching the samples and reads the other's with acquire ordering.
constexpr int32_t RING_FRAMES = 32768;
static_assert((RING_FRAMES & (RING_FRAMES - 1)) == 0);
struct {
    int16_t stereo[RING_FRAMES * 2];
    std::atomic<int64_t> written;
    std::atomic<int64_t> read;
} ring;

// What the last callbacks saw, for the device's own position: at `ns` one took frames `first` to
// `first + frames` of the stream (fewer than it was asked for when the ring ran dry). Written by
// the callback under a sequence count (odd while writing), read by the feeder and the main thread.
constexpr int32_t MARKS = 4;
struct Mark {
    std::atomic<int64_t> ns;
    std::atomic<int64_t> first;
    std::atomic<int64_t> frames;
};
struct {
    std::atomic<uint32_t> sequence;
    Mark marks[MARKS];
    int32_t next; // the callback's
} lastCallback;

// The smoothed readings of the device position: the main thread's (audioDevicePosition) and the
// feeder's, for the events, smoothed alike so that the two agree.
AudioSlewState smoothed;
AudioSlewState feederSmoothed;

void sleepUntil(int64_t nanoseconds) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    ts.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
}

// The wall-clock moment at which the null sink plays `frame`: absolute, so that rounding never
// accumulates over a long run.
int64_t nullTimeOf(int64_t frame) {
    return audio.nullStartNs.load(std::memory_order_acquire) + frame * 1000000000 / AUDIO_SAMPLE_RATE;
}

// Sleeps until `frame` is due; while paused, waits for the resume (which moves the origin on).
void nullWaitFor(int64_t frame) {
    for (;;) {
        if (!audio.running.load(std::memory_order_acquire)) return;
        if (audio.paused.load(std::memory_order_acquire)) {
            sleepUntil(clockNanoseconds() + 2000000);
            continue;
        }
        const int64_t due = nullTimeOf(frame);
        const int64_t now = clockNanoseconds();
        if (now >= due) return;
        // Short steps, so that a pause that begins now is seen within 2 ms.
        sleepUntil(due - now > 2000000 ? now + 2000000 : due);
    }
}

// The null sink: renders a chunk, calls `heard` at each deadline the source asks for inside it
// and at its end, then goes on with the next chunk.
void* nullSinkThread(void*) {
    const AudioSource source = audio.source;
    int16_t scratch[AUDIO_NULL_CHUNK_FRAMES * 2];
    int64_t position = 0;
    while (audio.running.load(std::memory_order_acquire)) {
        source.render(source.user, scratch, AUDIO_NULL_CHUNK_FRAMES);
        const int64_t end = position + AUDIO_NULL_CHUNK_FRAMES;
        for (;;) {
            int64_t next = source.nextDeadline != nullptr ? source.nextDeadline(source.user) : INT64_MAX;
            if (next >= end) break;
            if (next < position) next = position;
            nullWaitFor(next);
            source.heard(source.user, next + 1);
        }
        nullWaitFor(end);
        source.heard(source.user, end);
        position = end;
    }
    return nullptr;
}

// The device's position at `now` from the last callback: the stream frame being heard, which is
// the callback's first frame once the device's latency has passed, advancing at the sample rate,
// and never beyond what the device has been given (when no callback comes, paused or starved,
// the position stops where the sound stops). False before the first callback.
// A callback that runs late makes its mark place the position too early, never too late; so of
// the last few callbacks the one that places it latest is the best reading.
bool deviceRawPosition(int64_t now, double* frame) {
    AudioCallbackMark marks[MARKS];
    for (;;) {
        const uint32_t before = lastCallback.sequence.load(std::memory_order_acquire);
        for (int32_t i = 0; i < MARKS; ++i) {
            marks[i] = AudioCallbackMark{lastCallback.marks[i].ns.load(std::memory_order_relaxed),
                                         lastCallback.marks[i].first.load(std::memory_order_relaxed),
                                         lastCallback.marks[i].frames.load(std::memory_order_relaxed)};
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1) == 0 && lastCallback.sequence.load(std::memory_order_relaxed) == before) break;
    }
    bool any = false;
    for (const AudioCallbackMark& m : marks) {
        if (m.ns == 0) continue;
        const double p = audioPositionAt(m, now, audio.latencyFrames - audio.leadFrames);
        *frame = any ? std::max(*frame, p) : p;
        any = true;
    }
    return any;
}

#if ZK_HAVE_SDL2
void deviceCallback(void*, Uint8* stream, int bytes) {
    const int64_t now = clockNanoseconds();
    const int32_t frames = bytes / 4;
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    const int64_t read = ring.read.load(std::memory_order_relaxed);
    const int64_t available = ring.written.load(std::memory_order_acquire) - read;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(available, frames));
    for (int32_t done = 0; done < n;) {
        const int32_t at = static_cast<int32_t>((read + done) & (RING_FRAMES - 1));
        const int32_t run = std::min(n - done, RING_FRAMES - at);
        std::memcpy(out + 2 * done, ring.stereo + 2 * at, static_cast<size_t>(run) * 4);
        done += run;
    }
    if (n < frames) std::memset(out + 2 * n, 0, static_cast<size_t>(frames - n) * 4);
    ring.read.store(read + n, std::memory_order_release);
    Mark& mark = lastCallback.marks[lastCallback.next];
    lastCallback.next = (lastCallback.next + 1) % MARKS;
    lastCallback.sequence.fetch_add(1, std::memory_order_acq_rel);
    mark.ns.store(now, std::memory_order_relaxed);
    mark.first.store(read, std::memory_order_relaxed);
    mark.frames.store(n, std::memory_order_relaxed);
    lastCallback.sequence.fetch_add(1, std::memory_order_release);
}

// The feeder: keeps the ring filled ahead of the callback and tells the source what the device
// has played, waking at the source's next deadline as the device's position places it, or every
// 2 ms to top the ring up.
void* deviceFeedThread(void*) {
    // The same standing as SDL's own audio thread (which waits on the server for this ring), so
    // that a busy machine starves neither; where the system refuses, it runs as it is.
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    const AudioSource source = audio.source;
    int16_t scratch[AUDIO_NULL_CHUNK_FRAMES * 2];
    int64_t heardUpTo = 0;
    while (audio.running.load(std::memory_order_acquire)) {
        int64_t written = ring.written.load(std::memory_order_relaxed);
        while (written - ring.read.load(std::memory_order_acquire) < audio.aheadFrames) {
            source.render(source.user, scratch, AUDIO_NULL_CHUNK_FRAMES);
            for (int32_t done = 0; done < AUDIO_NULL_CHUNK_FRAMES;) {
                const int32_t at = static_cast<int32_t>((written + done) & (RING_FRAMES - 1));
                const int32_t run = std::min(AUDIO_NULL_CHUNK_FRAMES - done, RING_FRAMES - at);
                std::memcpy(ring.stereo + 2 * at, scratch + 2 * done, static_cast<size_t>(run) * 4);
                done += run;
            }
            written += AUDIO_NULL_CHUNK_FRAMES;
            ring.written.store(written, std::memory_order_release);
        }
        const int64_t now = clockNanoseconds();
        double position = 0;
        const bool known = deviceRawPosition(now, &position);
        if (known) position = audioSlew(&feederSmoothed, now, position);
        if (known && static_cast<int64_t>(position) > heardUpTo) {
            heardUpTo = static_cast<int64_t>(position);
            source.heard(source.user, heardUpTo);
        }
        // Sleep to the next deadline's moment, at most 2 ms.
        int64_t wake = now + 2000000;
        const int64_t next = source.nextDeadline != nullptr ? source.nextDeadline(source.user) : INT64_MAX;
        if (next != INT64_MAX && position > 0) {
            const int64_t due = now + static_cast<int64_t>((static_cast<double>(next + 1) - position) * 1e9 / AUDIO_SAMPLE_RATE);
            wake = std::clamp(due, now, wake);
        }
        sleepUntil(wake);
    }
    return nullptr;
}

void sdlLogNowhere(void*, int, SDL_LogPriority, const char*) {}
#endif

} // namespace

bool audioOpenDevice() {
    if (audio.deviceOpen) return true;
#if ZK_HAVE_SDL2
    // SDL and ALSA report on standard error while they probe drivers and cards; none of that may
    // reach the show's screen, so standard error points at /dev/null for the duration.
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && devNull >= 0) dup2(devNull, STDERR_FILENO);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "zkvsquorb"); // how the sound server lists the stream
    SDL_LogSetOutputFunction(sdlLogNowhere, nullptr);
    bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (ok) {
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = AUDIO_SAMPLE_RATE;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = AUDIO_DEVICE_FRAMES;
        want.callback = deviceCallback;
        // No changes allowed: SDL converts to whatever the hardware wants.
        audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        ok = audio.device != 0;
        if (ok) {
            audio.deviceFrames = have.samples;
            audio.latencyFrames = have.samples * AUDIO_DEVICE_LATENCY_BUFFERS;
            // Whole chunks, and room in the ring for a chunk more.
            audio.aheadFrames = std::min<int64_t>(static_cast<int64_t>(have.samples) * AUDIO_RENDER_AHEAD_BUFFERS,
                                                  RING_FRAMES - AUDIO_NULL_CHUNK_FRAMES);
        }
    }
    if (!ok) {
        std::snprintf(audio.deviceError, sizeof audio.deviceError, "%s", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    std::fflush(stderr);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    if (devNull >= 0) close(devNull);
    audio.deviceOpen = ok;
    return ok;
#else
    std::snprintf(audio.deviceError, sizeof audio.deviceError, "built without SDL2");
    return false;
#endif
}

bool audioDeviceIsOpen() {
    return audio.deviceOpen;
}

const char* audioDeviceError() {
    return audio.deviceError;
}

bool audioStart(AudioOutput output, const AudioSource& source) {
    if (audio.playing || source.render == nullptr || source.heard == nullptr) return false;
    if (output == AudioOutput::Device) {
#if ZK_HAVE_SDL2
        if (!audio.deviceOpen) return false;
        // The callback, paused, does not run: the ring and its position start again from 0.
        ring.written.store(0, std::memory_order_relaxed);
        ring.read.store(0, std::memory_order_relaxed);
        lastCallback.sequence.store(0, std::memory_order_relaxed);
        lastCallback.next = 0;
        for (Mark& m : lastCallback.marks) {
            m.ns.store(0, std::memory_order_relaxed);
            m.first.store(0, std::memory_order_relaxed);
            m.frames.store(0, std::memory_order_relaxed);
        }
        feederSmoothed = AudioSlewState{};
        smoothed.valid = false;
        audio.source = source;
        audio.running.store(true, std::memory_order_release);
        if (pthread_create(&audio.nullThread, nullptr, deviceFeedThread, nullptr) != 0) {
            audio.running.store(false, std::memory_order_release);
            audio.source = AudioSource{};
            return false;
        }
        // A pause outlasts a restart (a seek while paused): the device stays paused until resumed.
        if (!audio.paused.load(std::memory_order_acquire)) SDL_PauseAudioDevice(audio.device, 0);
#else
        return false;
#endif
    } else {
        audio.source = source;
        // Started while paused, the sink's clock stands from now until the resume.
        const int64_t now = clockNanoseconds();
        audio.pausedSinceNs = now;
        audio.nullStartNs.store(now, std::memory_order_release);
        audio.running.store(true, std::memory_order_release);
        if (pthread_create(&audio.nullThread, nullptr, nullSinkThread, nullptr) != 0) {
            audio.running.store(false, std::memory_order_release);
            audio.source = AudioSource{};
            return false;
        }
    }
    audio.output = output;
    audio.playing = true;
    return true;
}

void audioStop() {
    if (!audio.playing) return;
    if (audio.output == AudioOutput::Device) {
#if ZK_HAVE_SDL2
        // Only the feeder calls the source; the callback goes on copying what is left, then silence.
        audio.running.store(false, std::memory_order_release);
        pthread_join(audio.nullThread, nullptr);
        audio.source = AudioSource{};
        SDL_PauseAudioDevice(audio.device, 1);
#endif
    } else {
        audio.running.store(false, std::memory_order_release);
        pthread_join(audio.nullThread, nullptr);
        audio.source = AudioSource{};
    }
    audio.playing = false;
}

bool audioIsPlaying() {
    return audio.playing;
}

void audioPause(bool paused) {
    if (audio.paused.load(std::memory_order_acquire) == paused) return;
    if (!audio.playing) {
        // Kept for the next audioStart, which then starts paused.
        audio.paused.store(paused, std::memory_order_release);
        return;
    }
    if (audio.output == AudioOutput::Device) {
#if ZK_HAVE_SDL2
        SDL_PauseAudioDevice(audio.device, paused ? 1 : 0);
#endif
        audio.paused.store(paused, std::memory_order_release);
        return;
    }
    if (paused) {
        audio.pausedSinceNs = clockNanoseconds();
        audio.paused.store(true, std::memory_order_release);
    } else {
        audio.nullStartNs.fetch_add(clockNanoseconds() - audio.pausedSinceNs, std::memory_order_acq_rel);
        audio.paused.store(false, std::memory_order_release);
    }
}

bool audioDevicePosition(double* frame) {
    if (!audio.playing || audio.output != AudioOutput::Device) return false;
    const int64_t now = clockNanoseconds();
    double raw = 0;
    if (!deviceRawPosition(now, &raw)) return false;
    *frame = audioSlew(&smoothed, now, raw);
    return true;
}

double audioPositionAt(const AudioCallbackMark& mark, int64_t now, double latencyFrames) {
    const double played = static_cast<double>(now - mark.ns) * AUDIO_SAMPLE_RATE / 1e9 - latencyFrames;
    return static_cast<double>(mark.first) + std::min(played, static_cast<double>(mark.frames));
}

double audioSlew(AudioSlewState* state, int64_t now, double reading) {
    // Steady motion: the position runs on at the sample rate and is slewed a part of the way
    // towards the device's reading each time; a large difference (the start, a long dropout, a
    // pause) is taken at once. It never runs backwards.
    if (state->valid) {
        const double predicted = state->frame + static_cast<double>(now - state->ns) * AUDIO_SAMPLE_RATE / 1e9;
        const double error = reading - predicted;
        // The part of the difference taken grows with the time since the last reading, so that
        // readings every 2 ms and every frame smooth alike.
        const double gain = 1.0 - std::exp(-static_cast<double>(now - state->ns) / (AUDIO_SLEW_SECONDS * 1e9));
        const double next = std::fabs(error) > AUDIO_SLEW_LIMIT_FRAMES ? reading : predicted + error * gain;
        state->frame = std::max(next, state->frame);
    } else {
        state->frame = reading;
        state->valid = true;
    }
    state->ns = now;
    return state->frame;
}

void audioSetLead(int32_t frames) {
    audio.leadFrames = frames;
}

int64_t audioNullStartNanoseconds() {
    return audio.nullStartNs;
}
