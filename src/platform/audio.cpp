#include "platform/audio.h"

#include "platform/clock.h"

#include <atomic>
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
    int64_t submitted; // device: frames handed to SDL since audioStart
    pthread_t nullThread;
    std::atomic<bool> running;
    // The null sink's time origin; a pause moves it on by the paused time. Written by the main
    // thread (audioStart before the thread exists, audioPause), read by the null sink's thread.
    std::atomic<int64_t> nullStartNs;
    std::atomic<bool> paused;
    int64_t pausedSinceNs; // main thread only
} audio;

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);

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

#if ZK_HAVE_SDL2
void deviceCallback(void*, Uint8* stream, int bytes) {
    const int32_t frames = bytes / 4;
    if (audio.source.render == nullptr) {
        std::memset(stream, 0, static_cast<size_t>(bytes));
        return;
    }
    // SDL asks for this buffer as the one before it starts to play: what was handed over before
    // that one has been heard.
    int64_t heardUpTo = audio.submitted - audio.deviceFrames;
    if (heardUpTo > 0) audio.source.heard(audio.source.user, heardUpTo);
    audio.source.render(audio.source.user, reinterpret_cast<int16_t*>(stream), frames);
    audio.submitted += frames;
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
        if (ok) audio.deviceFrames = have.samples;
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
        SDL_LockAudioDevice(audio.device);
        audio.source = source;
        audio.submitted = 0;
        SDL_UnlockAudioDevice(audio.device);
        if (!audio.paused.load(std::memory_order_acquire)) SDL_PauseAudioDevice(audio.device, 0);
#else
        return false;
#endif
    } else {
        audio.source = source;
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
        // The callback runs under the device lock, so once the lock is ours it has returned, and
        // the next one finds no source.
        SDL_LockAudioDevice(audio.device);
        audio.source = AudioSource{};
        SDL_UnlockAudioDevice(audio.device);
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

int64_t audioNullStartNanoseconds() {
    return audio.nullStartNs;
}
