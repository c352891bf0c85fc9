#include "app/offline.h"

#include "show/assets.h"
#include "app/app.h"
#include "show/show.h"
#include "app/display.h"
#include "show/music.h"
#include "show/sequencer.h"
#include "imaging/frame.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/gridpicture.h"
#include "platform/pngqueue.h"
#include "platform/recording.h"
#include "platform/report.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/vgafont.h"
#include "textscreen/textscreen.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t OFFLINE_DEFAULT_FPS = 30;
// Without a module no end-of-show command ever comes: such a run stops here unless --to says.
constexpr double OFFLINE_SILENT_SECONDS = 60.0;
constexpr const char* OFFLINE_MUSIC_FILE = "data/vanteo-quillbrass.it";
// No run goes past this show time (ms): the show's clock is a signed 32-bit count of milliseconds.
constexpr double OFFLINE_END_MS = 2.0e9;
constexpr int32_t SCENE_SLOTS = 17; // -1 (before the first scene) and 0..15

struct ErrorText {
    char text[512];
};

// The processor time of the calling thread: what the picture and the music each cost, without
// what other threads (the terminal's, ffmpeg's pipe) do meanwhile.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Per-scene figures of the benchmark: the picture's processor time (scene, post effect, fade,
// conversion, overlays and the terminal encoding) and the bytes it encodes to.
struct SceneFigures {
    int64_t frames;
    double cpu;
    double bytes;
};

// The benchmark's music figure: processor time spent mixing, over the show time it covered.
struct MusicFigures {
    double cpu;
    int32_t fromMs, toMs;
};

// The outputs of one run; each is null or closed when not asked for.
struct Outputs {
    const CliOptions* options;
    std::unique_ptr<VgaFont> font;
    std::vector<uint8_t> picture; // the grid drawn with the font
    std::vector<uint8_t> frame; // the picture scaled 2x as a 4:2:0 frame for the video
    int32_t pictureW, pictureH;
    RecordingFile cast;
    RecordingFile dump;
    VideoWriter video;
    bool castOpen, dumpOpen, videoOpen;
    PngQueue* pngs;          // the --render frames, encoded on several threads
    TerminalEncoder encoder; // the bytes a 16-colour terminal would receive (cast and benchmark)
    std::vector<char> encoded;
    VideoParts parts;            // a video made in parts: their names (count 0 otherwise)
    std::vector<pid_t> children; // the processes that make the other parts
};

// A child that makes a part of the video ends with 0 when its part is written, PART_EMPTY when the
// show ended before its first frame, anything else when it failed.
constexpr int PART_EMPTY = 3;

// The exit status of a part's process, or -1 when it did not exit by itself. An interruption that
// reaches this process alone is passed on to it.
int partWait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
        if (signalsQuitRequested()) kill(pid, SIGTERM);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void partsStop(Outputs& out) {
    for (pid_t child : out.children) {
        kill(child, SIGTERM);
        partWait(child);
    }
    out.children.clear();
    videoPartsRemove(&out.parts);
    out.parts.count = 0;
}

bool outputsNeedPicture(const CliOptions& o) { return o.renderDir || o.videoFile; }

bool fontLoad(Outputs& out, ErrorText& error) {
    const char* name = out.options->font ? out.options->font : "8x16";
    int32_t height = 0;
    if (std::strcmp(name, "8x16") == 0) height = 16;
    if (std::strcmp(name, "8x8") == 0) height = 8;
    if (height == 0) {
        std::snprintf(error.text, sizeof error.text, "--font %s: the fonts are 8x16 and 8x8", name);
        return false;
    }
    out.font = std::make_unique<VgaFont>();
    if (!vgaFontLoad(height, CP437_UNICODE.data(), out.font.get(), error.text, sizeof error.text)) return false;
    out.pictureW = TEXT_WIDTH * out.font->width;
    out.pictureH = TEXT_HEIGHT * out.font->height;
    out.picture.assign(static_cast<size_t>(out.pictureW) * out.pictureH * 3, 0);
    return true;
}

// Renders the music from startMs to endMs (or to the end of the song) to a WAV, for the video's
// sound; `reachedMs` is where it stopped, to the second. False when the module cannot be played.
bool wavRender(const char* path, int32_t startMs, int32_t endMs, int32_t& reachedMs) {
    MusicOptions music{};
    music.mute = true;
    music.offline = true;
    music.startMs = startMs;
    music.wavPath = path;
    musicConfigure(music);
    if (!musicPlay(OFFLINE_MUSIC_FILE)) return false;
    reachedMs = startMs;
    for (int32_t t = startMs; t < endMs && !musicEnded() && !signalsQuitRequested(); t += 1000) {
        musicAdvance(t);
        reachedMs = t;
        while (syncQueuePop()) {}
    }
    if (!musicEnded()) {
        musicAdvance(endMs);
        reachedMs = endMs;
    }
    musicStop();
    return true;
}

// The music's WAV is written under a temporary name too. The player creates the file itself and
// names only that name when it cannot, so the temporary is created here first, and a failure names
// the file asked for (`shown`: the WAV, or the video it is the sound of).
bool wavTempCreate(const char* path, const char* shown, std::string& temp, ErrorText& error) {
    char name[RECORDING_PATH_MAX];
    if (!recordingTempName(path, name, sizeof name)) {
        std::snprintf(error.text, sizeof error.text, "%s: the name is too long", shown);
        return false;
    }
    std::FILE* f = std::fopen(name, "wb");
    if (!f) {
        std::snprintf(error.text, sizeof error.text, "%s: cannot write: %s", shown, std::strerror(errno));
        return false;
    }
    std::fclose(f);
    temp = name;
    return true;
}

// The codes the terminal backend sends when it takes the screen that a recording needs to play
// back as the show looked: the cursor hidden, autowrap off (the frames rely on it), and in VGA mode
// the sixteen palette entries.
size_t castEnterCodes(TerminalColours mode, char* out, size_t size) {
    int n = std::snprintf(out, size, "\x1b[?25l\x1b[?7l");
    if (mode == TerminalColours::VGA && n > 0 && static_cast<size_t>(n) < size)
        n += static_cast<int>(terminalPaletteCodes(out + n, size - static_cast<size_t>(n)));
    return static_cast<size_t>(n);
}

} // namespace

bool offlineRequested(const CliOptions& o) {
    return o.renderDir || o.videoFile || o.recordFile || o.wavFile || o.dumpFile || o.bench;
}

int32_t offlineFrameTime(int64_t frame, int32_t fps) { return static_cast<int32_t>(frame * 1000 / fps); }

int64_t offlineLastFrame(double toMs, int32_t fps) {
    // floor(k * 1000 / fps) <= toMs  <=>  k * 1000 < (floor(toMs) + 1) * fps
    const int64_t ms = static_cast<int64_t>(std::floor(std::fmin(std::fmax(toMs, -1.0), OFFLINE_END_MS)));
    return ((ms + 1) * fps - 1) / 1000 - (ms < 0 ? 1 : 0);
}

int offlineRun(const CliOptions& o) {
    const int32_t fps = o.fps > 0 ? o.fps : OFFLINE_DEFAULT_FPS;
    if (o.fps == 0) {
        std::fprintf(stderr, "zkvsquorb: offline runs need a frame rate above 0 (--fps)\n");
        return 2;
    }
    // --from and --seek both start the run at that point of the music, with the show in the
    // state it has there.
    const double from = std::fmin(std::fmax(std::fmax(o.fromSeconds, o.seekSeconds), 0.0), 2.0e6);
    const int64_t firstFrame = static_cast<int64_t>(std::ceil(from * fps));
    const int32_t startMs = offlineFrameTime(firstFrame, fps);
    const bool toGiven = o.toSeconds >= 0;

    // SIGINT, SIGTERM and SIGHUP stop an export: the unfinished outputs are removed, so nothing
    // appears under a final name (the PNG frames already written stay, each one complete).
    signalsInstallQuit();

    Outputs out{};
    out.options = &o;
    ErrorText error{};
    // The music's WAV (asked for, or the video's sound) under its temporary name, or empty.
    std::string wavTemp;
    const auto fail = [&](const char* message) {
        if (out.castOpen) recordingAbort(&out.cast);
        if (out.dumpOpen) recordingAbort(&out.dump);
        if (out.videoOpen) videoAbort(&out.video);
        partsStop(out);
        pngQueueAbort(out.pngs);
        out.pngs = nullptr;
        out.castOpen = out.dumpOpen = out.videoOpen = false;
        if (!wavTemp.empty()) unlink(wavTemp.c_str());
        std::fprintf(stderr, "zkvsquorb: %s\n", message);
        return 1;
    };
    const char* const INTERRUPTED = "interrupted: the unfinished outputs were removed";

    if (outputsNeedPicture(o) && !fontLoad(out, error)) return fail(error.text);
    if (o.renderDir) {
        struct stat st {};
        if (stat(o.renderDir, &st) != 0 && mkdir(o.renderDir, 0777) != 0) {
            std::snprintf(error.text, sizeof error.text, "%s: cannot make the folder: %s", o.renderDir,
                          std::strerror(errno));
            return fail(error.text);
        }
        out.pngs = pngQueueStart(out.font.get(), TEXT_WIDTH, TEXT_HEIGHT, pngQueueThreads());
        if (!out.pngs) {
            std::snprintf(error.text, sizeof error.text, "%s: cannot start the threads that write the frames",
                          o.renderDir);
            return fail(error.text);
        }
    }
    if (o.wavFile || o.videoFile) {
        const std::string wavPath = o.wavFile ? std::string(o.wavFile) : std::string(o.videoFile) + ".wav";
        if (!wavTempCreate(wavPath.c_str(), o.wavFile ? o.wavFile : o.videoFile, wavTemp, error))
            return fail(error.text);
    }

    // The video's sound is the rendered music, made first so that ffmpeg can read it whole. It
    // lasts as long as the frames: to the end of the last one.
    // How many parts the video is made in, and the frame it ends at as far as the music says.
    int32_t partCount = 1;
    int64_t videoLast = 0;
    if (o.videoFile) {
        const int64_t lastFrame = offlineLastFrame(toGiven ? o.toSeconds * 1000.0 : OFFLINE_END_MS, fps);
        const int32_t endMs = offlineFrameTime(std::min<int64_t>(lastFrame + 1, OFFLINE_END_MS * fps / 1000), fps);
        int32_t reachedMs = startMs;
        if (!wavRender(wavTemp.c_str(), startMs, endMs, reachedMs)) {
            std::snprintf(error.text, sizeof error.text, "%s: cannot be played, so the video has no sound",
                          OFFLINE_MUSIC_FILE);
            return fail(error.text);
        }
        if (signalsQuitRequested()) return fail(INTERRUPTED);
        videoLast = std::min(lastFrame, offlineLastFrame(reachedMs, fps));
        // The parts are made by copies of this process, which must not hold the PNG writers'
        // threads.
        if (!o.renderDir) partCount = videoPartCount(o.videoQuality, videoLast - firstFrame + 1);
    }

    if (o.recordFile) {
        if (!castOpen(&out.cast, o.recordFile, TEXT_WIDTH, TEXT_HEIGHT, error.text, sizeof error.text))
            return fail(error.text);
        out.castOpen = true;
    }
    if (o.dumpFile) {
        if (!cellDumpOpen(&out.dump, o.dumpFile, error.text, sizeof error.text)) return fail(error.text);
        out.dumpOpen = true;
    }
    if (o.videoFile && partCount == 1) {
        if (!videoOpen(&out.video, o.videoFile, wavTemp.c_str(), out.pictureW * 2, out.pictureH * 2, fps, error.text,
                       sizeof error.text, o.videoQuality))
            return fail(error.text);
        out.videoOpen = true;
    }
    if (o.videoFile && partCount > 1 &&
        !videoPartsPrepare(&out.parts, o.videoFile, partCount, error.text, sizeof error.text))
        return fail(error.text);
    const TerminalColours castMode =
        o.colours == TerminalColours::AUTO ? TerminalColours::TERMINAL : o.colours;
    terminalEncoderReset(&out.encoder, o.bench ? TerminalColours::TERMINAL : castMode,
                         terminalViewFor(TEXT_WIDTH, TEXT_HEIGHT, TEXT_WIDTH, TEXT_HEIGHT), TEXT_WIDTH, TEXT_HEIGHT);
    out.encoded.resize(TERMINAL_FRAME_BYTES_MAX);
    if (out.castOpen) {
        char codes[512];
        const size_t n = castEnterCodes(castMode, codes, sizeof codes);
        if (!castWrite(&out.cast, 0.0, codes, n)) {
            std::snprintf(error.text, sizeof error.text, "%s: cannot write", o.recordFile);
            return fail(error.text);
        }
    }

    // Start-up as in a live run, on the memory console and the virtual clock.
    clockSetVirtual(0);
    consoleSelect(consoleMemoryBackend());
    frameCreate();
    uint8_t* feedback = showTunnelFeedback();
    std::memset(feedback, 0, FRAME_BYTES);
    consoleSetTitle(SHOW_TITLE);
    displayInit();
    sceneAssetsLoad();
    MusicOptions music{};
    music.mute = true;
    music.offline = true;
    music.startMs = startMs;
    music.replay = sequencerApplyEvent;
    music.wavPath = o.videoFile || wavTemp.empty() ? nullptr : wavTemp.c_str();
    musicConfigure(music);
    const bool playing = musicPlay(OFFLINE_MUSIC_FILE) != 0;
    if (!playing && o.wavFile && !o.videoFile) {
        // Nothing to render: the message about the module names it.
        sceneAssetsRelease();
        displayShutdown();
        clockSetReal();
        std::snprintf(error.text, sizeof error.text, "%s: not written, there is no music", o.wavFile);
        return fail(error.text);
    }
    const double to = toGiven ? o.toSeconds : (playing ? OFFLINE_END_MS / 1000.0 : OFFLINE_SILENT_SECONDS);
    if (!playing && !toGiven)
        reportPrintf("%s: no music, so no end of show: stopping after %.0f s\n", OFFLINE_MUSIC_FILE, to);
    const int64_t lastFrame = offlineLastFrame(to * 1000.0, fps);

    // The frames that go into the video, [videoFrom, videoUntil), and the frame the run stops
    // before. With parts, each process from here on runs the show from the same start, so that
    // its frames are those of a whole run, and encodes its own part; this one makes the first
    // and the other outputs. The last part runs to the end of the show.
    int64_t videoFrom = firstFrame, videoUntil = INT64_MAX, runUntil = INT64_MAX;
    bool partChild = false;
    if (partCount > 1) {
        const int64_t span = videoLast - firstFrame + 1;
        int32_t index = 0;
        std::fflush(nullptr);
        for (int32_t i = 1; i < partCount; ++i) {
            const pid_t pid = fork();
            if (pid < 0) {
                std::snprintf(error.text, sizeof error.text, "%s: cannot start the encoding of its parts: %s",
                              o.videoFile, std::strerror(errno));
                return fail(error.text);
            }
            if (pid == 0) {
                partChild = true;
                index = i;
                out.children.clear();
                break;
            }
            out.children.push_back(pid);
        }
        videoFrom = firstFrame + span * index / partCount;
        videoUntil = index + 1 < partCount ? firstFrame + span * (index + 1) / partCount : INT64_MAX;
        // A part's process makes nothing else; the first part's stops at its end when the video is
        // all there is to make.
        if (partChild) out.castOpen = out.dumpOpen = false;
        if (partChild || !(o.bench || o.recordFile || o.dumpFile)) runUntil = videoUntil;
        if (!videoOpenPart(&out.video, &out.parts, index, out.pictureW * 2, out.pictureH * 2, fps, error.text,
                           sizeof error.text, o.videoQuality)) {
            if (partChild) {
                std::fprintf(stderr, "zkvsquorb: %s\n", error.text);
                _exit(1);
            }
            return fail(error.text);
        }
        out.videoOpen = true;
    }
    const bool bench = o.bench && !partChild;

    SceneFigures figures[SCENE_SLOTS] = {};
    MusicFigures musicCost{0.0, startMs, startMs};
    bool ok = true;
    int64_t k = firstFrame;
    int64_t videoFrames = 0;
    for (; ok && k <= lastFrame && k < runUntil; ++k) {
        if (signalsQuitRequested()) {
            ok = false;
            std::snprintf(error.text, sizeof error.text, "%s", INTERRUPTED);
            break;
        }
        const int32_t t = offlineFrameTime(k, fps);
        clockSetVirtual(static_cast<uint32_t>(t));
        frameSetTime(t);
        const double music0 = bench ? cpuSeconds() : 0.0;
        musicAdvance(t);
        const double cpu0 = bench ? cpuSeconds() : 0.0;
        if (bench) {
            musicCost.cpu += cpu0 - music0;
            musicCost.toMs = t;
        }
        sequencerFrame(t);
        const TextScreen& screen = textScreen();
        const Sequencer& seq = sequencerState();
        size_t bytes = 0;
        if (bench || out.castOpen) {
            bytes = terminalEncodeFrame(&out.encoder, screen.charPlane, screen.attrPlane, out.encoded.data(),
                                        out.encoded.size());
        }
        if (bench) {
            SceneFigures& f = figures[seq.currentScene >= -1 && seq.currentScene < 16 ? seq.currentScene + 1 : 0];
            f.frames++;
            f.cpu += cpuSeconds() - cpu0;
            f.bytes += static_cast<double>(bytes);
        }
        if (out.castOpen) ok = castWrite(&out.cast, (t - startMs) / 1000.0, out.encoded.data(), bytes);
        if (ok && out.dumpOpen) {
            const CellDumpFrame info{static_cast<uint32_t>(t), static_cast<int8_t>(seq.currentScene),
                                     static_cast<uint8_t>(seq.subMode), static_cast<uint8_t>(seq.postEffect),
                                     static_cast<uint8_t>(seq.fadeIndex)};
            ok = cellDumpWrite(&out.dump, info, screen.charPlane, screen.attrPlane, TEXT_CELLS);
        }
        if (ok && o.renderDir) {
            char path[RECORDING_PATH_MAX];
            std::snprintf(path, sizeof path, "%s/frame_%06lld.png", o.renderDir, static_cast<long long>(k));
            ok = pngQueuePush(out.pngs, screen.charPlane, screen.attrPlane, path, error.text, sizeof error.text);
        }
        const bool inVideo = out.videoOpen && k >= videoFrom && k < videoUntil;
        if (ok && inVideo)
            gridDrawRgb(*out.font, screen.charPlane, screen.attrPlane, TEXT_WIDTH, TEXT_HEIGHT, out.picture.data());
        if (ok && inVideo) {
            ++videoFrames;
            out.frame.resize(static_cast<size_t>(out.pictureW) * out.pictureH * 6);
            videoFrameFromPicture(out.picture.data(), out.pictureW, out.pictureH, out.frame.data());
            ok = videoWriteFrame(&out.video, out.frame.data());
            if (!ok) std::snprintf(error.text, sizeof error.text, "%s: ffmpeg stopped taking frames", o.videoFile);
        }
        if (!ok && !error.text[0]) std::snprintf(error.text, sizeof error.text, "an output could not be written");
        // A song without its end command ends the run when it has played out.
        if (showQuitRequested() || (playing && musicEnded())) {
            ++k;
            break;
        }
    }
    if (partChild) {
        // A part's process hands its part over and ends here, without the clean-up of the outputs
        // it shares with the first process.
        if (ok && videoFrames == 0) {
            videoAbort(&out.video);
            _exit(PART_EMPTY);
        }
        if (ok) {
            ok = videoClose(&out.video, error.text, sizeof error.text);
        } else {
            videoAbort(&out.video);
        }
        if (!ok && error.text[0] && !signalsQuitRequested())
            std::fprintf(stderr, "zkvsquorb: %s\n", error.text);
        _exit(ok ? 0 : 1);
    }
    // The recorded music lasts as long as the frames: to the end of the last one (k is the frame
    // after it), unless the song ended first.
    if (ok && playing && !musicEnded()) musicAdvance(offlineFrameTime(k, fps));

    sceneAssetsRelease();
    musicStop(); // finishes the WAV
    displayShutdown();
    clockSetReal();

    if (ok && out.pngs) {
        ok = pngQueueFinish(out.pngs, error.text, sizeof error.text);
        out.pngs = nullptr;
    }
    if (ok && out.castOpen) {
        out.castOpen = false;
        ok = recordingClose(&out.cast, error.text, sizeof error.text);
    }
    if (ok && out.dumpOpen) {
        out.dumpOpen = false;
        ok = recordingClose(&out.dump, error.text, sizeof error.text);
    }
    if (ok && out.videoOpen) {
        out.videoOpen = false;
        ok = videoClose(&out.video, error.text, sizeof error.text);
    }
    if (ok && partCount > 1) {
        // The parts that were written come first and in order; those after the end of the show
        // (made from an end that the music only estimated) are empty.
        int32_t written = 1;
        bool ended = false;
        for (pid_t child : out.children) {
            const int status = partWait(child);
            if (status == 0 && !ended) {
                ++written;
            } else if (status == PART_EMPTY) {
                ended = true;
            } else {
                ok = false;
            }
        }
        out.children.clear();
        if (!ok) {
            std::snprintf(error.text, sizeof error.text, "%s: %s", o.videoFile,
                          signalsQuitRequested() ? INTERRUPTED
                                                 : "ffmpeg could not write a part of the video");
        } else {
            ok = videoPartsJoin(&out.parts, written, wavTemp.c_str(), error.text, sizeof error.text);
        }
        if (ok) partsStop(out);
    }
    if (ok && o.wavFile) {
        if (!recordingCommit(wavTemp.c_str(), o.wavFile)) {
            std::snprintf(error.text, sizeof error.text, "%s: cannot write: %s", o.wavFile, std::strerror(errno));
            ok = false;
        } else {
            wavTemp.clear();
        }
    }
    if (!ok) return fail(error.text);
    if (!wavTemp.empty()) unlink(wavTemp.c_str()); // the video's sound
    if (o.bench) {
        SceneFigures total{};
        for (int32_t s = 0; s < SCENE_SLOTS; ++s) {
            const SceneFigures& f = figures[s];
            if (f.frames == 0) continue;
            std::printf("scene %d: %.0f fps, %.0f bytes/frame, %lld frames\n", s - 1, f.frames / std::fmax(f.cpu, 1e-9),
                        f.bytes / f.frames, static_cast<long long>(f.frames));
            total.frames += f.frames;
            total.cpu += f.cpu;
            total.bytes += f.bytes;
        }
        if (total.frames > 0)
            std::printf("total: %.0f fps, %.0f bytes/frame, %lld frames\n", total.frames / std::fmax(total.cpu, 1e-9),
                        total.bytes / total.frames, static_cast<long long>(total.frames));
        const double musicSeconds = (musicCost.toMs - musicCost.fromMs) / 1000.0;
        if (playing && musicSeconds > 0)
            std::printf("music: %.2f ms per second of music, %.1f s of music\n", musicCost.cpu * 1000.0 / musicSeconds,
                        musicSeconds);
    }
    return 0;
}
