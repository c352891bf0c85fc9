#include "platform/player.h"

#include "platform/audio.h"
#include "platform/report.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#if ZK_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

static_assert(PLAYER_SAMPLE_RATE == AUDIO_SAMPLE_RATE);
static_assert(std::endian::native == std::endian::little, "the WAV writer stores samples as they lie");

namespace {

// The longest tick: the slowest tempo, 32, lasts 44100 * 5 / 64 frames.
constexpr int32_t TICK_FRAMES_MAX = PLAYER_SAMPLE_RATE * 5 / (2 * 32);
constexpr int32_t CHANNELS_MAX = 256;
constexpr int64_t MODULE_BYTES_MAX = 256 * 1024 * 1024;
constexpr int32_t WAV_HEADER_BYTES = 44;

struct PendingEvent {
    int64_t frame;
    uint8_t parameter;
};

} // namespace

// One loaded module with its render state. While it plays in real time the output's thread owns
// everything below `callback`; otherwise the main thread does.
struct PlayerModule {
#if ZK_HAVE_OPENMPT
    openmpt_module* mod;
#endif
    PlayerZxxCallback callback;
    int32_t channels;
    int32_t zEffect; // the library's numbers for the Z and S commands of this format; -1 = none
    int32_t sEffect;
    double duration;

    // The tick being played out: rendered whole, handed out frame by frame.
    int16_t tick[TICK_FRAMES_MAX * 2];
    int32_t tickFrames;
    int32_t tickRead;
    int64_t streamFrame; // frames handed out since the start of the song
    bool ended;

    // The row being played, as ticks are counted: rows last (speed + S6x ticks) * (1 + SEx).
    int32_t rowPattern;
    int32_t rowIndex;
    int32_t rowPeriod; // ticks of one repetition
    int32_t tickInRow; // ticks of the row played so far
    int32_t ticksLeftInRow;
    uint8_t sMemory[CHANNELS_MAX]; // S00 repeats the channel's last S parameter

    // Events rendered but not yet heard, oldest first.
    PendingEvent pending[PLAYER_PENDING_MAX];
    int32_t pendingHead;
    int32_t pendingCount;
    int64_t dropped;
    int64_t eventFrame;  // of the event being reported
    int64_t outputStart; // stream frame at which real-time playback started

    FILE* wav;
    char wavPath[512];
    int64_t wavFrames;
    bool wavFailed;
};

namespace {

// Output set-up and the one module that plays in real time. Main thread only.
struct {
    bool ready;
    bool silent; // the device was asked for but did not open
    AudioOutput output;
    PlayerModule* playing;
    char error[600];
} player;

void setError(const char* format, const char* a, const char* b) {
    std::snprintf(player.error, sizeof player.error, format, a, b);
}

void pendingPush(PlayerModule* m, int64_t frame, uint8_t parameter) {
    if (m->pendingCount >= PLAYER_PENDING_MAX) {
        m->dropped++;
        return;
    }
    int32_t slot = (m->pendingHead + m->pendingCount) % PLAYER_PENDING_MAX;
    m->pending[slot] = PendingEvent{frame, parameter};
    m->pendingCount++;
}

// Calls the callback for every pending event of a frame before `frame`, in order.
void deliverBefore(PlayerModule* m, int64_t frame) {
    while (m->pendingCount > 0 && m->pending[m->pendingHead].frame < frame) {
        const PendingEvent e = m->pending[m->pendingHead];
        m->pendingHead = (m->pendingHead + 1) % PLAYER_PENDING_MAX;
        m->pendingCount--;
        m->eventFrame = e.frame;
        if (m->callback != nullptr) m->callback(m, e.parameter);
    }
}

void recordFrames(PlayerModule* m, const int16_t* stereo, int32_t frames) {
    if (m->wav == nullptr || frames <= 0) return;
    if (std::fwrite(stereo, 4, static_cast<size_t>(frames), m->wav) != static_cast<size_t>(frames)) {
        m->wavFailed = true;
    }
    m->wavFrames += frames;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void wavHeader(uint8_t* h, int64_t frames) {
    const uint32_t dataBytes = static_cast<uint32_t>(std::min<int64_t>(frames * 4, 0xFFFFFFFFll - 36));
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1); // PCM
    put16(h + 22, 2);
    put32(h + 24, PLAYER_SAMPLE_RATE);
    put32(h + 28, PLAYER_SAMPLE_RATE * 4);
    put16(h + 32, 4);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
}

void finishRecording(PlayerModule* m) {
    if (m->wav == nullptr) return;
    uint8_t header[WAV_HEADER_BYTES];
    wavHeader(header, m->wavFrames);
    bool ok = !m->wavFailed && std::fseek(m->wav, 0, SEEK_SET) == 0 &&
              std::fwrite(header, 1, sizeof header, m->wav) == sizeof header;
    ok = std::fclose(m->wav) == 0 && ok;
    m->wav = nullptr;
    if (!ok) reportPrintf("%s: could not be written completely\n", m->wavPath);
}

#if ZK_HAVE_OPENMPT

// On the first tick of a row: reads the row's speed, S6x and SEx and starts counting its ticks.
void beginRow(PlayerModule* m) {
    m->rowPattern = openmpt_module_get_current_pattern(m->mod);
    m->rowIndex = openmpt_module_get_current_row(m->mod);
    int32_t speed = std::max(1, openmpt_module_get_current_speed(m->mod));
    int32_t extraTicks = 0;
    int32_t repeats = 1;
    bool delaySeen = false;
    for (int32_t ch = 0; ch < m->channels && m->sEffect >= 0; ch++) {
        if (openmpt_module_get_pattern_row_channel_command(m->mod, m->rowPattern, m->rowIndex, ch,
                                                           OPENMPT_MODULE_COMMAND_EFFECT) != m->sEffect) {
            continue;
        }
        uint8_t p = openmpt_module_get_pattern_row_channel_command(m->mod, m->rowPattern, m->rowIndex, ch,
                                                                   OPENMPT_MODULE_COMMAND_PARAMETER);
        if (p == 0)
            p = m->sMemory[ch];
        else
            m->sMemory[ch] = p;
        if ((p >> 4) == 0x6) extraTicks += p & 0x0F; // S6x: ticks add up over the channels
        if ((p >> 4) == 0xE && !delaySeen) {         // SEx: the first one of the row counts
            repeats = 1 + (p & 0x0F);
            delaySeen = true;
        }
    }
    m->rowPeriod = speed + extraTicks;
    m->tickInRow = 0;
    m->ticksLeftInRow = m->rowPeriod * repeats;
}

void reportRow(PlayerModule* m, int64_t frame) {
    if (m->zEffect < 0) return;
    for (int32_t ch = 0; ch < m->channels; ch++) {
        if (openmpt_module_get_pattern_row_channel_command(m->mod, m->rowPattern, m->rowIndex, ch,
                                                           OPENMPT_MODULE_COMMAND_EFFECT) == m->zEffect) {
            pendingPush(m, frame,
                        openmpt_module_get_pattern_row_channel_command(m->mod, m->rowPattern, m->rowIndex, ch,
                                                                       OPENMPT_MODULE_COMMAND_PARAMETER));
        }
    }
}

// Renders the next tick into m->tick. Reading one frame makes the library process the tick; its
// tempo then gives the tick's length, 2.5 * rate / tempo frames rounded down, and the rest of the
// tick is read so that the next read starts the next tick.
bool renderTick(PlayerModule* m) {
    m->tickFrames = 0;
    m->tickRead = 0;
    if (m->ended) return false;
    const int64_t start = m->streamFrame;
    if (openmpt_module_read_interleaved_stereo(m->mod, PLAYER_SAMPLE_RATE, 1, m->tick) != 1) {
        m->ended = true;
        return false;
    }
    int32_t tempo = std::max(1, openmpt_module_get_current_tempo(m->mod));
    int32_t length = std::clamp(PLAYER_SAMPLE_RATE * 5 / (2 * tempo), 1, TICK_FRAMES_MAX);
    size_t rest = length > 1 ? openmpt_module_read_interleaved_stereo(
                                   m->mod, PLAYER_SAMPLE_RATE, static_cast<size_t>(length - 1), m->tick + 2)
                             : 0;
    m->tickFrames = 1 + static_cast<int32_t>(rest);
    if (m->ticksLeftInRow <= 0) beginRow(m);
    if (m->tickInRow % m->rowPeriod == 0) reportRow(m, start);
    m->tickInRow++;
    m->ticksLeftInRow--;
    return true;
}

// The library numbers effects its own way; the letters it prints for them tell which is which.
void findEffectNumbers(PlayerModule* m) {
    m->zEffect = -1;
    m->sEffect = -1;
    bool seen[256] = {};
    const int32_t patterns = openmpt_module_get_num_patterns(m->mod);
    for (int32_t p = 0; p < patterns; p++) {
        const int32_t rows = openmpt_module_get_pattern_num_rows(m->mod, p);
        for (int32_t r = 0; r < rows; r++) {
            for (int32_t ch = 0; ch < m->channels; ch++) {
                uint8_t e = openmpt_module_get_pattern_row_channel_command(m->mod, p, r, ch,
                                                                           OPENMPT_MODULE_COMMAND_EFFECT);
                if (e == 0 || seen[e]) continue;
                seen[e] = true;
                const char* text = openmpt_module_format_pattern_row_channel_command(
                    m->mod, p, r, ch, OPENMPT_MODULE_COMMAND_EFFECT);
                if (text != nullptr) {
                    if (text[0] == 'Z') m->zEffect = e;
                    if (text[0] == 'S') m->sEffect = e;
                    openmpt_free_string(text);
                }
            }
        }
    }
}

#endif // ZK_HAVE_OPENMPT

// Hands out the next frames of the stream, rendering ticks as they are needed.
int32_t pull(PlayerModule* m, int16_t* out, int32_t frames) {
    int32_t written = 0;
    while (written < frames) {
        if (m->tickRead >= m->tickFrames) {
#if ZK_HAVE_OPENMPT
            if (!renderTick(m)) break;
#else
            break;
#endif
            if (m->tickFrames == 0) break;
        }
        int32_t n = std::min(frames - written, m->tickFrames - m->tickRead);
        std::memcpy(out + 2 * written, m->tick + 2 * m->tickRead, static_cast<size_t>(n) * 4);
        recordFrames(m, m->tick + 2 * m->tickRead, n);
        m->tickRead += n;
        m->streamFrame += n;
        written += n;
    }
    if (written < frames) std::memset(out + 2 * written, 0, static_cast<size_t>(frames - written) * 4);
    return written;
}

// The output's hooks while a module plays in real time (on the output's thread).
void sourceRender(void* user, int16_t* stereo, int32_t frames) {
    pull(static_cast<PlayerModule*>(user), stereo, frames);
}
void sourceHeard(void* user, int64_t frame) {
    PlayerModule* m = static_cast<PlayerModule*>(user);
    deliverBefore(m, m->outputStart + frame);
}
int64_t sourceNextDeadline(void* user) {
    const PlayerModule* m = static_cast<const PlayerModule*>(user);
    if (m->pendingCount == 0) return INT64_MAX;
    return m->pending[m->pendingHead].frame - m->outputStart;
}

} // namespace

bool playerInit(PlayerOutput output) {
    if (player.ready) return true;
    if (output == PlayerOutput::Device && audioOpenDevice()) {
        player.output = AudioOutput::Device;
    } else {
        player.silent = output == PlayerOutput::Device;
        player.output = AudioOutput::Null;
    }
    player.ready = true;
    return true;
}

bool playerIsSilent() {
    return player.silent;
}

const char* playerDeviceError() {
    return audioDeviceError();
}

const char* playerError() {
    return player.error;
}

PlayerModule* playerLoad(const char* path) {
    player.error[0] = 0;
#if ZK_HAVE_OPENMPT
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        setError("%s: cannot be opened: %s", path, std::strerror(errno));
        return nullptr;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size <= 0 || size > MODULE_BYTES_MAX || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        setError("%s: %s", path, size == 0 ? "is empty" : "cannot be read as a module (size)");
        return nullptr;
    }
    uint8_t* bytes = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    bool readOk =
        bytes != nullptr && std::fread(bytes, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    std::fclose(f);
    if (!readOk) {
        delete[] bytes;
        setError("%s: %s", path, "could not be read");
        return nullptr;
    }
    const openmpt_module_initial_ctl ctls[] = {{"play.at_end", "stop"}, {nullptr, nullptr}};
    int errorCode = 0;
    const char* message = nullptr;
    openmpt_module* mod =
        openmpt_module_create_from_memory2(bytes, static_cast<size_t>(size), openmpt_log_func_silent, nullptr,
                                           openmpt_error_func_store, &errorCode, &errorCode, &message, ctls);
    delete[] bytes;
    if (mod == nullptr) {
        setError("%s: not a module the player can read (%s)", path,
                 message != nullptr ? message : "unknown format");
        openmpt_free_string(message);
        return nullptr;
    }
    openmpt_free_string(message);
    // Without dither the 16-bit output is a pure function of the module: offline runs repeat.
    if (openmpt_module_ctl_set_integer(mod, "dither", 0) == 0) {
        openmpt_module_destroy(mod);
        setError("%s: %s", path, "the player refused to switch dither off");
        return nullptr;
    }
    PlayerModule* m = new (std::nothrow) PlayerModule{};
    if (m == nullptr) {
        openmpt_module_destroy(mod);
        setError("%s: %s", path, "not enough memory");
        return nullptr;
    }
    m->mod = mod;
    m->channels = std::clamp(openmpt_module_get_num_channels(mod), 0, CHANNELS_MAX);
    m->duration = openmpt_module_get_duration_seconds(mod);
    findEffectNumbers(m);
    return m;
#else
    setError("%s: %s", path, "this build has no module player");
    return nullptr;
#endif
}

bool playerSetZxxCallback(PlayerModule* module, PlayerZxxCallback callback) {
    if (module == nullptr) return false;
    module->callback = callback;
    return true;
}

bool playerPlay(PlayerModule* module) {
    if (module == nullptr || !player.ready || player.playing != nullptr) return false;
    module->outputStart = module->streamFrame;
    AudioSource source{module, sourceRender, sourceHeard, sourceNextDeadline};
    if (!audioStart(player.output, source)) return false;
    player.playing = module;
    return true;
}

void playerFree(PlayerModule* module) {
    if (module == nullptr) return;
    if (player.playing == module) {
        audioStop();
        player.playing = nullptr;
    }
    finishRecording(module);
#if ZK_HAVE_OPENMPT
    openmpt_module_destroy(module->mod);
#endif
    delete module;
}

void playerSetLead(int32_t frames) {
    audioSetLead(frames);
}

bool playerHeardFrame(const PlayerModule* module, double* songFrame) {
    if (module == nullptr || player.playing != module) return false;
    double frame = 0;
    if (!audioDevicePosition(&frame)) return false;
    *songFrame = static_cast<double>(module->outputStart) + frame;
    return true;
}

bool playerAdvance(PlayerModule* module, int64_t frame) {
    if (module == nullptr) return false;
    int16_t scratch[1024 * 2];
    while (module->streamFrame <= frame && !module->ended) {
        int64_t want = std::min<int64_t>(frame + 1 - module->streamFrame, 1024);
        if (pull(module, scratch, static_cast<int32_t>(want)) == 0) break;
    }
    deliverBefore(module, frame + 1);
    return !(module->ended && module->pendingCount == 0 && module->tickRead >= module->tickFrames);
}

int32_t playerRender(PlayerModule* module, int16_t* stereo, int32_t frames) {
    if (module == nullptr || frames <= 0) return 0;
    return pull(module, stereo, frames);
}

bool playerRecord(PlayerModule* module, const char* wavPath) {
    if (module == nullptr) return false;
    finishRecording(module);
    FILE* f = std::fopen(wavPath, "wb");
    if (f == nullptr) {
        setError("%s: cannot be created: %s", wavPath, std::strerror(errno));
        return false;
    }
    uint8_t header[WAV_HEADER_BYTES];
    wavHeader(header, 0);
    if (std::fwrite(header, 1, sizeof header, f) != sizeof header) {
        std::fclose(f);
        setError("%s: %s", wavPath, "could not be written");
        return false;
    }
    module->wav = f;
    std::snprintf(module->wavPath, sizeof module->wavPath, "%s", wavPath);
    module->wavFrames = 0;
    module->wavFailed = false;
    return true;
}

int64_t playerEventFrame(const PlayerModule* module) {
    return module != nullptr ? module->eventFrame : 0;
}

int64_t playerPosition(const PlayerModule* module) {
    return module != nullptr ? module->streamFrame : 0;
}

bool playerEnded(const PlayerModule* module) {
    return module == nullptr || module->ended;
}

int64_t playerDroppedEvents(const PlayerModule* module) {
    return module != nullptr ? module->dropped : 0;
}

double playerDurationSeconds(const PlayerModule* module) {
    return module != nullptr ? module->duration : 0.0;
}
