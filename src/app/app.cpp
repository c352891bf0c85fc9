// The top level: the command line, start-up in its fixed order, the frame loop with the show clock,
// and shut-down.
#include "app/app.h"
#include "show/show.h"

#include "show/assets.h"
#include "app/display.h"
#include "show/music.h"
#include "app/offline.h"
#include "show/sequencer.h"
#include "app/testcard.h"
#include "app/viewer.h"
#include "imaging/frame.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/window.h"
#include "textscreen/textscreen.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int32_t DEFAULT_FPS = 60;
constexpr const char* MUSIC_FILE = "data/vanteo-quillbrass.it";

// Sleeps until the absolute monotonic time; a signal cuts the sleep short only when it ends the show.
void sleepUntil(int64_t deadlineNs) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
    ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        if (signalsQuitRequested()) return;
    }
}

// The check card with what was detected about the console.
void drawCheckCard(int32_t showTime, const CliOptions& options, int32_t fps, uint32_t frames,
                   bool onTerminal) {
    TestCardInfo info{};
    const TerminalInfo t = terminalInfo();
    info.utf8Locale = t.utf8Locale;
    info.colours = onTerminal ? terminalColoursName(t.mode) : consoleActive()->name;
    info.requested = terminalColoursName(options.colours);
    info.cols = onTerminal ? t.cols : textWidth();
    info.rows = onTerminal ? t.rows : textHeight();
    info.fps = fps;
    info.frame = frames;
    info.lastFrameBytes = static_cast<uint32_t>(onTerminal ? terminalLastFrameBytes() : 0);
    testcardDraw(showTime, info);
}

} // namespace

bool appEnterDataFolder(const char* dataDir) {
    // --data names the folder that holds data/; without it the current folder, then the copy
    // installed with the program, then the current folder again (the loaders then name every file
    // they miss).
    const auto hasData = [](const char* folder) {
        struct stat st {};
        const std::string path = std::string(folder) + "/data";
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    const char* folder = dataDir;
    if (!folder) folder = hasData(".") || !hasData(ZK_INSTALL_DATADIR) ? "." : ZK_INSTALL_DATADIR;
    if (chdir(folder) != 0) {
        std::fprintf(stderr, "zkvsquorb: %s: cannot be used as the data folder: %s\n", folder,
                     std::strerror(errno));
        return false;
    }
    return true;
}

int appRun(const CliOptions& options) {
    showClearQuit();
    const int32_t fps = options.fps >= 0 ? options.fps : DEFAULT_FPS;
    // --seek: the show clock starts at that point of the music.
    const int32_t startMs =
        options.seekSeconds > 0 ? static_cast<int32_t>(std::lround(std::min(options.seekSeconds, 2.0e6) * 1000)) : 0;

    const bool show = !options.check;
    // --frame-log: when each frame was written, for measuring the picture against the sound.
    FILE* frameLog = nullptr;
    if (options.frameLog != nullptr && show) {
        frameLog = std::fopen(options.frameLog, "w");
        if (frameLog == nullptr) {
            std::fprintf(stderr, "zkvsquorb: --frame-log %s: cannot be created: %s\n", options.frameLog,
                         std::strerror(errno));
            return 1;
        }
    }
    sequencerReset();
    syncQueueReset();

    // Start-up, in this order. Sound is opened before the terminal is taken, so that nothing the
    // sound system prints while it probes lands in the show's screen.
    frameCreate();
    std::fill(showTunnelFeedback(), showTunnelFeedback() + FRAME_BYTES, 0);
    consoleSetTitle(SHOW_TITLE);
    consoleSetWindow(TEXT_WIDTH, TEXT_HEIGHT, true);
    if (show) {
        MusicOptions music{};
        music.mute = options.mute;
        music.startMs = startMs;
        music.replay = sequencerApplyEvent; // the earlier events, at their own times
        // A frame is seen from its write until the next one: aim it at the middle of that.
        music.leadMs = fps > 0 ? 500 / fps : 0;
        musicConfigure(music);
        musicInitSound();
    }
    displayInit();
    if (show) {
        sceneAssetsLoad();
        // Without music the show still runs, on its first scene, until ESC.
        musicPlay(MUSIC_FILE);
    }
    const bool onTerminal = consoleActive() == terminalBackend();
    // In the window without --fps, presentation waits for the display's refresh where it can.
    const bool displayPaced = consoleActive() == windowBackend() && options.fps < 0;

    // The frame loop, on the viewer's clock (see app/viewer.h).
    viewerBegin(startMs, show);
    const int64_t periodNs = fps > 0 ? 1000000000 / fps : 0;
    int64_t deadlineNs = clockNanoseconds();
    uint32_t frames = 0;
    while (!showQuitRequested()) {
        const int64_t frameStartNs = clockNanoseconds();
        const int32_t showTime = viewerShowTime();
        frameSetTime(showTime);

        if (!viewerDrawsFrame()) {
            textPresent(); // paused: the held picture (a window may need it drawn again)
        } else if (show) {
            // The whole frame, from the music's events to the presented grid.
            musicAdvance(showTime);
            sequencerFrame(showTime);
            if (frameLog != nullptr) {
                std::fprintf(frameLog, "%lld %lld %d %d\n", static_cast<long long>(frameStartNs),
                             static_cast<long long>(clockNanoseconds()), showTime,
                             sequencerState().currentScene);
            }
        } else {
            drawCheckCard(showTime, options, fps, frames, onTerminal);
            textPresent();
        }
        frames++;

        // One key per frame; ESC ends the show after this frame, as do SIGINT, SIGTERM and SIGHUP.
        // The viewer's keys pause and seek.
        const int32_t key = consoleReadKey();
        if (key == KEY_ESCAPE) showRequestQuit();
        else viewerKey(key);
        if (signalsQuitRequested()) showRequestQuit();
        if (showQuitRequested()) break;

        if (periodNs > 0 && !(displayPaced && windowPacedByDisplay())) {
            deadlineNs += periodNs;
            const int64_t now = clockNanoseconds();
            // After a stall (a suspend, a slow terminal) start counting again rather than racing.
            if (deadlineNs < now - periodNs) deadlineNs = now;
            sleepUntil(deadlineNs);
        }
    }

    // Shut-down, in this order: the console shows what it showed before.
    if (show) {
        sceneAssetsRelease();
        musicStop();
    }
    viewerEnd();
    displayShutdown();
    if (frameLog != nullptr && std::fclose(frameLog) != 0) {
        std::fprintf(stderr, "zkvsquorb: --frame-log %s: could not be written completely\n", options.frameLog);
    }
    return 0;
}
int appMain(int argc, char** argv) {
    CliOptions options{};
    const int32_t status = cliParse(argc, argv, &options, stdout, stderr);
    if (status != CLI_CONTINUE) return status;
    if (options.dataDir) {
        struct stat st {};
        if (stat(options.dataDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr,
                         "zkvsquorb: --data %s: not a folder\nTry 'zkvsquorb --help' for more information.\n",
                         options.dataDir);
            return 2;
        }
    }
    // The show reads its files as data/NAME: work from the folder that holds data/. Output paths
    // given on the command line are made absolute first, so they still mean what the viewer typed.
    CliOptions resolved = options;
    std::string outputs[6];
    const char** paths[6] = {&resolved.renderDir, &resolved.videoFile, &resolved.recordFile,
                             &resolved.wavFile, &resolved.dumpFile, &resolved.frameLog};
    for (int i = 0; i < 6; ++i) {
        if (*paths[i] && (*paths[i])[0] != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd)) {
                outputs[i] = std::string(cwd) + "/" + *paths[i];
                *paths[i] = outputs[i].c_str();
            }
        }
    }
    // The check card reads no files, so it runs wherever it is started.
    if (!appEnterDataFolder(options.dataDir) && !options.check) return 1;
    if (offlineRequested(resolved)) return offlineRun(resolved);
    if (options.window) {
        WindowSettings window{};
        window.fontHeight = options.font && std::strcmp(options.font, "8x8") == 0 ? 8 : 16;
        window.vsync = options.fps < 0;
        char why[512];
        if (!windowPrepare(window, why, sizeof why)) {
            std::fprintf(stderr, "zkvsquorb: cannot show the window: %s\n", why);
            return 1;
        }
        signalsInstallQuit();
        consoleSelect(windowBackend());
        return appRun(resolved);
    }
    const char* reason = nullptr;
    if (!terminalProbe(&reason)) {
        std::fprintf(stderr,
                     "zkvsquorb: no terminal to show on: %s.\n"
                     "Run it in a terminal, or use an offline mode (--render, --video, --record, --dump, "
                     "--bench); see --help.\n",
                     reason);
        return 1;
    }
    signalsInstallQuit();
    terminalConfigure(options.colours);
    // Suspended with Ctrl-Z, the show holds its music and its clock, and goes on from the same
    // point when continued.
    terminalSetSuspendHooks(
        [] {
            audioPause(true);
            clockHold();
        },
        [] {
            clockRelease();
            audioPause(viewerPaused()); // paused by the viewer, the music stays held
        });
    consoleSelect(terminalBackend());
    return appRun(resolved);
}
