/*
 * Runs the show frame by frame without a live screen, on the memory console and a virtual clock,
 * and turns each finished grid into the outputs asked for: pictures, video, terminal recording,
 * cell dump, sound or benchmark figures. Frame times are computed from frame numbers, so the speed
 * of the machine does not affect them. Outputs are opened before the show starts up and closed
 * after it has shut down, and one success flag decides whether they are completed or aborted. A
 * video needs its sound beforehand, so the music is then played through once for the WAV and again
 * to drive the picture.
 */
#include "demo/offline.h"

#include "demo/assets.h"
#include "demo/demo.h"
#include "demo/display.h"
#include "demo/music.h"
#include "demo/sequencer.h"
#include "imaging/frame.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/gridpicture.h"
#include "platform/recording.h"
#include "platform/report.h"
#include "platform/terminal.h"
#include "platform/vgafont.h"
#include "textscreen/textscreen.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t OFFLINE_DEFAULT_FPS = 30;
// Without a module no end-of-show command ever comes: such a run stops here unless --to says.
constexpr double OFFLINE_SILENT_SECONDS = 60.0;
constexpr int32_t SCENE_SLOTS = 17; // -1 (before the first scene) and 0..15

// An empty text means no message yet; the frame loop relies on this to add a general message only
// where no specific one was written.
struct ErrorText {
    char text[512];
};

// CPU time of the whole process, so time spent waiting is not counted. Only the difference of two
// calls is used.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Per-scene figures of the benchmark.
struct SceneFigures {
    // Sums over the frames of one scene; the averages are worked out when they are printed.
    int64_t frames;
    double cpu;
    double bytes;
};

// The outputs of one run; each is null or closed when not asked for.
struct Outputs {
    const CliOptions* options;
    std::unique_ptr<VgaFont> font;
    std::vector<uint8_t> picture; // the grid drawn with the font
    std::vector<uint8_t> doubled; // the picture scaled 2x for the video
    int32_t pictureW, pictureH;
    RecordingFile cast;
    RecordingFile dump;
    VideoWriter video;
    bool castOpen, dumpOpen, videoOpen;
    TerminalEncoder encoder; // the bytes a 16-colour terminal would receive (cast and benchmark)
    std::vector<char> encoded;
};

// The other outputs work from the character and attribute planes, so runs without pictures or
// video load no font and draw no pixels.
bool outputsNeedPicture(const CliOptions& o) { return o.renderDir || o.videoFile; }

// Loads the font and sizes the RGB picture from it, 3 bytes per pixel. A height still 0 after the
// comparisons marks an unknown name; no name means 8x16.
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

// Writes each source pixel as a 2x2 block, hence 12 bytes per source pixel. Pixel (1, 1) fills
// bytes 6..11 of row 2, which are pixels 2 and 3, and the memcpy repeats that row as row 3.
void pictureDoubled(Outputs& out) {
    const int32_t w = out.pictureW, h = out.pictureH;
    out.doubled.resize(static_cast<size_t>(w) * h * 12);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = out.picture.data() + static_cast<size_t>(y) * w * 3;
        uint8_t* row = out.doubled.data() + static_cast<size_t>(2 * y) * w * 6;
        for (int32_t x = 0; x < w; ++x) {
            for (int k = 0; k < 3; ++k) row[x * 6 + k] = row[x * 6 + 3 + k] = src[x * 3 + k];
        }
        std::memcpy(row + static_cast<size_t>(w) * 6, row, static_cast<size_t>(w) * 6);
    }
}

// Renders the whole music (or the part from --from to --to) to a WAV, for the video's sound.
bool wavRender(const CliOptions& o, const char* path, int32_t startMs, int32_t endMs) {
    MusicOptions music{};
    music.mute = true;
    music.offline = true;
    music.startMs = startMs;
    music.wavPath = path;
    musicConfigure(music);
    if (!musicPlay("data/vanteo-quillbrass.it")) return false;
    (void)o;
    // Nothing is shown in this pass, so the queued sync events are thrown away after each step
    // instead of piling up or reaching the later run.
    for (int32_t t = startMs; t <= endMs; t += 1000) {
        musicAdvance(t);
        while (syncQueuePop()) {}
    }
    // Covers the remainder below a full second: from 0 to 2500 the loop stops at 2000 and this
    // call goes on to 2500.
    musicAdvance(endMs);
    musicStop();
    return true;
}

} // namespace

// Options that only shape an output, such as the font or the frame rate, do not request an offline
// run by themselves.
bool offlineRequested(const CliOptions& o) {
    return o.renderDir || o.videoFile || o.recordFile || o.wavFile || o.dumpFile || o.bench;
}

// Multiplies in 64 bits before dividing, so rounding never accumulates: at 30 fps frames 1, 2 and
// 3 fall at 33, 66 and 100 ms.
int32_t offlineFrameTime(int64_t frame, int32_t fps) { return static_cast<int32_t>(frame * 1000 / fps); }

// Returns 0 on success, 1 when an output or its preparation fails, 2 for a frame rate of 0. A
// negative rate selects the default.
int offlineRun(const CliOptions& o) {
    const int32_t fps = o.fps > 0 ? o.fps : OFFLINE_DEFAULT_FPS;
    if (o.fps == 0) {
        std::fprintf(stderr, "zkvsquorb: offline runs need a frame rate above 0 (--fps)\n");
        return 2;
    }
    // --from and --seek both start the run at that point of the music, with the show in the
    // state it has there.
    const double from = std::fmin(std::fmax(std::fmax(o.fromSeconds, o.seekSeconds), 0.0), 2.0e6);
    // Rounds up to a whole frame, so the run never starts a frame early: 1.01 s at 30 fps gives
    // frame 31, at 1033 ms. The cap of 2.0e6 s keeps the milliseconds within 32 bits.
    const int64_t firstFrame = static_cast<int64_t>(std::ceil(from * fps));
    const int32_t startMs = offlineFrameTime(firstFrame, fps);

    Outputs out{};
    out.options = &o;
    ErrorText error{};
    if (outputsNeedPicture(o) && !fontLoad(out, error)) {
        std::fprintf(stderr, "zkvsquorb: %s\n", error.text);
        return 1;
    }
    if (o.renderDir) {
        struct stat st {};
        // An existing path is accepted as it is. Only the last folder of the path is made, so its
        // parent must exist.
        if (stat(o.renderDir, &st) != 0 && mkdir(o.renderDir, 0777) != 0) {
            std::fprintf(stderr, "zkvsquorb: %s: cannot make the folder: %s\n", o.renderDir, std::strerror(errno));
            return 1;
        }
    }

    // The video's sound is the rendered music, made first so that ffmpeg can read it whole.
    std::string videoWav;
    if (o.videoFile) {
        videoWav = o.wavFile ? std::string(o.wavFile) : std::string(o.videoFile) + ".wav";
        char temp[RECORDING_PATH_MAX];
        // Without a WAV asked for, the sound goes to a temporary name derived from the video's, or
        // to the video's name plus .wav if none can be formed.
        if (!o.wavFile && recordingTempName(videoWav.c_str(), temp, sizeof temp)) videoWav = temp;
        const double to = o.toSeconds >= 0 ? o.toSeconds : 1e6;
        // The cap at 2.0e9 leaves room for the one-second step that wavRender takes past the end
        // without overflowing 32 bits.
        const int32_t endMs = static_cast<int32_t>(std::fmin(to * 1000.0, 2.0e9));
        if (!wavRender(o, videoWav.c_str(), startMs, endMs)) {
            std::fprintf(stderr, "zkvsquorb: data/vanteo-quillbrass.it: cannot be played, so the video has no sound\n");
            return 1;
        }
    }

    if (o.recordFile) {
        if (!castOpen(&out.cast, o.recordFile, TEXT_WIDTH, TEXT_HEIGHT, error.text, sizeof error.text)) {
            std::fprintf(stderr, "zkvsquorb: %s\n", error.text);
            return 1;
        }
        out.castOpen = true;
    }
    if (o.dumpFile) {
        if (!cellDumpOpen(&out.dump, o.dumpFile, error.text, sizeof error.text)) {
            std::fprintf(stderr, "zkvsquorb: %s\n", error.text);
            if (out.castOpen) recordingAbort(&out.cast);
            return 1;
        }
        out.dumpOpen = true;
    }
    if (o.videoFile) {
        // The size must be that of the picture made by pictureDoubled, twice the grid picture each
        // way.
        if (!videoOpen(&out.video, o.videoFile, videoWav.c_str(), out.pictureW * 2, out.pictureH * 2, fps, error.text,
                       sizeof error.text)) {
            std::fprintf(stderr, "zkvsquorb: %s\n", error.text);
            if (out.castOpen) recordingAbort(&out.cast);
            if (out.dumpOpen) recordingAbort(&out.dump);
            if (!o.wavFile) unlink(videoWav.c_str());
            return 1;
        }
        out.videoOpen = true;
    }
    const TerminalColours castMode =
        o.colours == TerminalColours::AUTO ? TerminalColours::TERMINAL : o.colours;
    // One encoder serves both the recording and the benchmark, so with the benchmark on, the
    // recording also takes the TERMINAL colours.
    terminalEncoderReset(&out.encoder, o.bench ? TerminalColours::TERMINAL : castMode,
                         terminalViewFor(TEXT_WIDTH, TEXT_HEIGHT, TEXT_WIDTH, TEXT_HEIGHT), TEXT_WIDTH, TEXT_HEIGHT);
    out.encoded.resize(TERMINAL_FRAME_BYTES_MAX);

    // Start-up as in a live run, on the memory console and the virtual clock.
    clockSetVirtual(0);
    consoleSelect(consoleMemoryBackend());
    frameCreate();
    uint8_t* feedback = demoTunnelFeedback();
    // The buffer outlives a run, so a second run in the same process would otherwise begin with
    // the last tunnel picture of the first.
    std::memset(feedback, 0, FRAME_BYTES);
    consoleSetTitle(DEMO_TITLE);
    displayInit();
    sceneAssetsLoad();
    MusicOptions music{};
    music.mute = true;
    music.offline = true;
    music.startMs = startMs;
    music.replay = sequencerApplyEvent;
    // With a video, wavRender has already written the WAV. Writing it again here would change the
    // file while ffmpeg may be reading it.
    music.wavPath = o.videoFile ? nullptr : o.wavFile;
    musicConfigure(music);
    const bool playing = musicPlay("data/vanteo-quillbrass.it") != 0;
    if (!playing && o.wavFile && !o.videoFile) {
        // Nothing to render: the message about the module names it.
        sceneAssetsRelease();
        displayShutdown();
        clockSetReal();
        return 1;
    }
    // With music and no --to, the limit is too far off to matter, and the quit flag or the end of
    // the song stops the loop.
    const double to = o.toSeconds >= 0 ? o.toSeconds : (playing ? 1e9 : OFFLINE_SILENT_SECONDS);
    if (!playing && o.toSeconds < 0)
        reportPrintf("data/vanteo-quillbrass.it: no music, so no end of show: stopping after %.0f s\n", to);

    SceneFigures figures[SCENE_SLOTS] = {};
    bool ok = true;
    int64_t frames = 0;
    for (int64_t k = firstFrame; ok; ++k) {
        const int32_t t = offlineFrameTime(k, fps);
        // A frame exactly at the limit is still made: --to 1 at 30 fps from the start gives frames
        // 0 to 30, 31 in all.
        if (t > to * 1000.0) break;
        clockSetVirtual(static_cast<uint32_t>(t));
        frameSetTime(t);
        const double cpu0 = o.bench ? cpuSeconds() : 0.0;
        // The clock and the music reach t before the sequencer draws, so the frame shows the state
        // belonging to its own time.
        musicAdvance(t);
        sequencerFrame(t);
        const TextScreen& screen = textScreen();
        const Sequencer& seq = sequencerState();
        size_t bytes = 0;
        if (o.bench || out.castOpen) {
            bytes = terminalEncodeFrame(&out.encoder, screen.charPlane, screen.attrPlane, out.encoded.data(),
                                        out.encoded.size());
        }
        if (o.bench) {
            // Slot 0 holds scene -1 and also takes a number out of range; scene 3 goes to slot 4.
            SceneFigures& f = figures[seq.currentScene >= -1 && seq.currentScene < 16 ? seq.currentScene + 1 : 0];
            f.frames++;
            // Read before the outputs are written, so the figure covers music, drawing and
            // terminal encoding but not files, PNG or video.
            f.cpu += cpuSeconds() - cpu0;
            f.bytes += static_cast<double>(bytes);
        }
        // Times in the recording count from the start of the run, so one begun at 1033 ms opens at
        // 0 rather than with a pause.
        if (out.castOpen) ok = castWrite(&out.cast, (t - startMs) / 1000.0, out.encoded.data(), bytes);
        if (ok && out.dumpOpen) {
            const CellDumpFrame info{static_cast<uint32_t>(t), static_cast<int8_t>(seq.currentScene),
                                     static_cast<uint8_t>(seq.subMode), static_cast<uint8_t>(seq.postEffect),
                                     static_cast<uint8_t>(seq.fadeIndex)};
            ok = cellDumpWrite(&out.dump, info, screen.charPlane, screen.attrPlane, TEXT_CELLS);
        }
        if (ok && out.font) gridDrawRgb(*out.font, screen.charPlane, screen.attrPlane, TEXT_WIDTH, TEXT_HEIGHT,
                                        out.picture.data());
        if (ok && o.renderDir) {
            char path[RECORDING_PATH_MAX];
            // Files carry the show's frame number, not a count from 0: a run from 2 s at 30 fps
            // begins with frame_000060.png.
            std::snprintf(path, sizeof path, "%s/frame_%06lld.png", o.renderDir, static_cast<long long>(k));
            ok = pngWriteRgb(path, out.pictureW, out.pictureH, out.picture.data(), error.text, sizeof error.text);
        }
        if (ok && out.videoOpen) {
            pictureDoubled(out);
            ok = videoWriteFrame(&out.video, out.doubled.data());
            if (!ok) std::snprintf(error.text, sizeof error.text, "%s: ffmpeg stopped taking frames", o.videoFile);
        }
        // castWrite and cellDumpWrite return no message of their own; a text already set is kept
        // because it names the cause.
        if (!ok && !error.text[0]) std::snprintf(error.text, sizeof error.text, "an output could not be written");
        frames++;
        // A song without its end command ends the run when it has played out.
        if (demoQuitRequested() || (playing && musicEnded())) break;
    }

    sceneAssetsRelease();
    musicStop();
    displayShutdown();
    clockSetReal();

    // The result is carried from one output to the next: once one fails, those after it are
    // aborted, while those already closed stay.
    if (out.castOpen) ok = ok ? recordingClose(&out.cast, error.text, sizeof error.text) : (recordingAbort(&out.cast), false);
    if (out.dumpOpen) ok = ok ? recordingClose(&out.dump, error.text, sizeof error.text) : (recordingAbort(&out.dump), false);
    if (out.videoOpen) {
        if (ok) {
            ok = videoClose(&out.video, error.text, sizeof error.text);
        } else {
            videoAbort(&out.video);
        }
        // Removed only after the video is closed or aborted, since ffmpeg may read the sound until
        // then. A WAV the user named is kept.
        if (!o.wavFile) unlink(videoWav.c_str());
    }
    if (!ok) {
        std::fprintf(stderr, "zkvsquorb: %s\n", error.text);
        return 1;
    }
    if (o.bench) {
        SceneFigures total{};
        for (int32_t s = 0; s < SCENE_SLOTS; ++s) {
            const SceneFigures& f = figures[s];
            // Skipping unused slots also avoids dividing by 0 frames below.
            if (f.frames == 0) continue;
            // Frames per second of CPU time, not of elapsed time: 300 frames costing 1.5 s print
            // as 200 fps. The lower bound guards against a measured time of 0.
            std::printf("scene %d: %.0f fps, %.0f bytes/frame, %lld frames\n", s - 1, f.frames / std::fmax(f.cpu, 1e-9),
                        f.bytes / f.frames, static_cast<long long>(f.frames));
            total.frames += f.frames;
            total.cpu += f.cpu;
            total.bytes += f.bytes;
        }
        // Computed from the sums, so costly scenes weigh more: 100 frames in 1 s and 100 in 4 s
        // give 40 fps, not the mean of 100 and 25.
        if (total.frames > 0)
            std::printf("total: %.0f fps, %.0f bytes/frame, %lld frames\n", total.frames / std::fmax(total.cpu, 1e-9),
                        total.bytes / total.frames, static_cast<long long>(total.frames));
    }
    (void)frames;
    return 0;
}
