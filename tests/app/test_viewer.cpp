// The viewer's controls on the live frame loop's clock: a seek (by its keys) leaves the show in
// exactly the state a start at that point gives, frame after frame, checked against the dump of a
// program run started there; Home equals a fresh start; a pause holds the picture, the show time
// and the music, also across a seek. The loop runs here on the memory console with a virtual
// clock and the music rendered in lock-step, on the show's own data.
#include "app/display.h"
#include "app/viewer.h"
#include "imaging/frame.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "show/assets.h"
#include "show/music.h"
#include "show/sequencer.h"
#include "show/show.h"
#include "textscreen/textscreen.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t FPS = 30;
constexpr const char* MUSIC = "data/vanteo-quillbrass.it";

struct Grid {
    uint32_t timeMs;
    std::array<uint8_t, TEXT_CELLS> chars, attrs;
};

// The frames of `zkvsquorb --dump` from..to (seconds) at FPS, on the show's data.
std::vector<Grid> programDump(double from, double to) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("zk_viewer_" + std::to_string(getpid()) + ".dump")).string();
    char range[96];
    std::snprintf(range, sizeof range, "--seek %.3f --to %.3f --fps %d", from, to, FPS);
    const std::string command = std::string("'") + ZK_PROGRAM + "' --data '" + ZK_SOURCE_DIR + "' --dump '" +
                                path + "' " + range + " > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    std::vector<Grid> grids;
    constexpr size_t RECORD = 8 + 2 * TEXT_CELLS;
    for (size_t at = 8; at + RECORD <= b.size(); at += RECORD) {
        Grid g{};
        const auto* r = reinterpret_cast<const uint8_t*>(b.data() + at);
        g.timeMs = static_cast<uint32_t>(r[0] | r[1] << 8 | r[2] << 16 | static_cast<uint32_t>(r[3]) << 24);
        std::memcpy(g.chars.data(), r + 8, TEXT_CELLS);
        std::memcpy(g.attrs.data(), r + 8 + TEXT_CELLS, TEXT_CELLS);
        grids.push_back(g);
    }
    return grids;
}

// The live frame loop's steps on the memory console, its clock virtual: start-up as the program
// does it, then one frame at a time.
struct Loop {
    std::filesystem::path cwd = std::filesystem::current_path();
    uint32_t ticks = 1000; // the virtual tick counter

    explicit Loop(int32_t startMs) {
        std::filesystem::current_path(ZK_SOURCE_DIR);
        signalsResetQuit();
        showClearQuit();
        sequencerReset();
        syncQueueReset();
        clockSetVirtual(ticks);
        consoleSelect(consoleMemoryBackend());
        consoleMemoryState()->keyCount = 0;
        frameCreate();
        std::memset(showTunnelFeedback(), 0, FRAME_BYTES);
        displayInit();
        sceneAssetsLoad();
        MusicOptions music{};
        music.mute = true;
        music.offline = true;
        music.startMs = startMs;
        music.replay = sequencerApplyEvent;
        musicConfigure(music);
        EXPECT_EQ(musicPlay(MUSIC), 1);
        viewerBegin(startMs, true);
    }
    ~Loop() {
        sceneAssetsRelease();
        musicStop();
        viewerEnd();
        displayShutdown();
        clockSetReal();
        showClearQuit();
        std::filesystem::current_path(cwd);
    }
    // Moves the clock on so that the show time reads `showMs` (while running).
    void clockTo(int32_t showMs) {
        ticks += static_cast<uint32_t>(showMs - viewerShowTime());
        clockSetVirtual(ticks);
    }
    void waitMs(uint32_t ms) {
        ticks += ms;
        clockSetVirtual(ticks);
    }
    // One pass of the loop at the clock's time; returns the presented grid.
    Grid frame() {
        const int32_t t = viewerShowTime();
        frameSetTime(t);
        if (viewerDrawsFrame()) {
            musicAdvance(t);
            sequencerFrame(t);
        } else {
            textPresent();
        }
        Grid g{static_cast<uint32_t>(t), {}, {}};
        std::memcpy(g.chars.data(), consoleMemoryState()->chars, TEXT_CELLS);
        std::memcpy(g.attrs.data(), consoleMemoryState()->attrs, TEXT_CELLS);
        return g;
    }
    // Frames at FPS from the show time now on, for `seconds`.
    void run(double seconds) {
        const int32_t from = viewerShowTime();
        for (int32_t k = 0; k <= static_cast<int32_t>(seconds * FPS); ++k) {
            clockTo(from + k * 1000 / FPS);
            frame();
        }
    }
};

void expectSameGrids(const std::vector<Grid>& got, const std::vector<Grid>& want, const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].timeMs, want[i].timeMs) << name << " frame " << i;
        EXPECT_TRUE(got[i].chars == want[i].chars && got[i].attrs == want[i].attrs)
            << name << ": frame " << i << " at " << want[i].timeMs << " ms differs from a start there";
    }
}

// One run, from late in the show, through a chain of keys: each is pressed after the show has run
// on for a while from where the last one landed (which moves every per-frame counter, the random
// generator and the scene state on), and the frames drawn after it equal those of the program
// started at its target. The clock may jump forward between keys, as after a slow frame. The
// targets avoid scenes 3 and 9 and the post effect that draws scene 9's grid, which read the tick
// counter itself: in a live run that is the wall clock, which no seek moves.
TEST(Viewer, SeekLandsInTheStateOfAStartThere) {
    struct Step {
        const char* name;
        int32_t keyAtMs, key;
        int32_t targetMs; // on the 30 fps grid, where the program's start lands too
    };
    constexpr int32_t START_MS = 211500; // after the finale's switch of the converter (dither off)
    const Step steps[] = {
        {"Home from after the finale", 212000, KEY_HOME, 0},
        {"Left near the start stops at 0", 800, KEY_LEFT, 0},
        {"Page Down", 800, KEY_PAGE_DOWN, 60800},
        {"Right into scene 1", 67200, KEY_RIGHT, 77200},
        // Scene 1 turns its gears by a count of frames drawn: on in it after it ran.
        {"Right within scene 1", 78000, KEY_RIGHT, 88000},
        {"Page Down across five scenes", 88800, KEY_PAGE_DOWN, 148800},
        {"Page Up", 158000, KEY_PAGE_UP, 98000},
        {"Left", 98800, KEY_LEFT, 88800},
    };
    constexpr double COMPARED_SECONDS = 0.25; // frames compared after each key
    constexpr double RUN_ON_SECONDS = 0.5;    // and drawn after those before the next key
    Loop loop(START_MS);
    loop.run(RUN_ON_SECONDS);
    for (const Step& c : steps) {
        const double target = c.targetMs / 1000.0;
        const std::vector<Grid> want = programDump(target, target + COMPARED_SECONDS);
        ASSERT_GT(want.size(), 5u) << c.name;
        ASSERT_GE(c.keyAtMs, viewerShowTime()) << c.name;
        loop.clockTo(c.keyAtMs);
        ASSERT_TRUE(viewerKey(c.key)) << c.name;
        ASSERT_EQ(viewerShowTime(), c.targetMs) << c.name;
        std::vector<Grid> got;
        const uint32_t seekTicks = loop.ticks;
        for (const Grid& w : want) {
            loop.ticks = seekTicks + static_cast<uint32_t>(static_cast<int32_t>(w.timeMs) - c.targetMs);
            clockSetVirtual(loop.ticks);
            got.push_back(loop.frame());
        }
        expectSameGrids(got, want, c.name);
        loop.run(RUN_ON_SECONDS);
    }
}

// Paused, no new frame is drawn and the show time stands; a seek while paused shows the frame of
// the new point once and stays paused; resumed, the show goes on from there as a start there does.
TEST(Viewer, PauseHoldsThePictureAndTheClockAlsoAcrossASeek) {
    Loop loop(60000);
    loop.run(1.0);
    const Grid before = loop.frame();
    ASSERT_TRUE(viewerKey(KEY_SPACE));
    EXPECT_TRUE(viewerPaused());
    const int32_t held = viewerShowTime();
    for (int i = 0; i < 5; ++i) {
        loop.waitMs(700);
        const Grid g = loop.frame();
        EXPECT_EQ(viewerShowTime(), held);
        EXPECT_TRUE(g.chars == before.chars && g.attrs == before.attrs) << "paused frame " << i;
    }
    // 60000 + 1000 + 10 s: still paused, showing the frame at the target, then holding it.
    loop.ticks += 1234;
    clockSetVirtual(loop.ticks);
    ASSERT_TRUE(viewerKey(KEY_RIGHT));
    EXPECT_TRUE(viewerPaused());
    EXPECT_EQ(viewerShowTime(), 71000);
    const Grid atTarget = loop.frame();
    loop.waitMs(900);
    const Grid stillThere = loop.frame();
    EXPECT_TRUE(stillThere.chars == atTarget.chars && stillThere.attrs == atTarget.attrs);
    const std::vector<Grid> atStart = programDump(71.0, 71.0);
    ASSERT_EQ(atStart.size(), 1u);
    EXPECT_TRUE(atTarget.chars == atStart[0].chars && atTarget.attrs == atStart[0].attrs);

    // Resumed, the clock runs on from the held point.
    ASSERT_TRUE(viewerKey(KEY_SPACE));
    EXPECT_FALSE(viewerPaused());
    EXPECT_EQ(viewerShowTime(), 71000);
    loop.waitMs(500);
    EXPECT_EQ(viewerShowTime(), 71500);
}

// Real time, on the null sink: paused, the show clock stands and so does the music (the sink's
// clock origin moves on by the time paused, so the position it plays at is where it was held).
TEST(Viewer, PauseHoldsTheMusicInRealTime) {
    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(ZK_SOURCE_DIR);
    clockSetReal();
    MusicOptions music{};
    music.mute = true;
    musicConfigure(music);
    musicInitSound();
    ASSERT_EQ(musicPlay(MUSIC), 1);
    viewerBegin(0, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t originBefore = audioNullStartNanoseconds();
    ASSERT_TRUE(viewerKey(KEY_SPACE));
    const int32_t held = viewerShowTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(viewerShowTime(), held);
    ASSERT_TRUE(viewerKey(KEY_SPACE));
    const int64_t moved = audioNullStartNanoseconds() - originBefore;
    EXPECT_GE(moved, 390 * 1000000ll);
    EXPECT_LT(moved, 5000 * 1000000ll); // generous: a loaded machine may be slow to come back
    const int32_t resumed = viewerShowTime();
    EXPECT_GE(resumed, held);
    EXPECT_LT(resumed - held, 1000);
    musicStop();
    viewerEnd();
    std::filesystem::current_path(cwd);
}

} // namespace
