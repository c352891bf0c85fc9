/*
 * Checks how one-byte show events change the sequencer's state, the frame's pixels and the console
 * text. The high four bits of an event are its command and the low four its argument: command 0
 * selects the scene, 1 the sub-mode, 5 the post effect, 6 its motion and 8 the fade, while the
 * byte 0xFF ends the show. Most tests push events on the sync queue and then draw one frame at a
 * chosen time, which becomes the time of those events. Queue, sequencer, console and random state
 * outlive a test, so the fixture sets them up afresh.
 */
#include "show/sequencer.h"

#include "convert/random.h"
#include "show/show.h"
#include "app/display.h"
#include "show/scenes.h"
#include "imaging/frame.h"
#include "overlay/textart.h"
#include "platform/console.h"
#include "textscreen/textscreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct SequencerTest : ::testing::Test {
    void SetUp() override {
        // The memory console has to be selected, and allowed to open, before displayInit opens it.
        // It keeps the characters, attributes and present count that the tests read back.
        consoleSelect(consoleMemoryBackend());
        consoleMemoryState()->failOpen = false;
        displayInit(); // the console, the converter and the frame's pixel format, as the show has them
        frameCreate();
        // A fixed state makes the random dither, and so the text output, repeatable.
        randomSetState(1);
        sequencerReset();
        syncQueueReset();
    }
    void TearDown() override {
        displayShutdown();
        sequencerReset();
        syncQueueReset();
    }
    // Queues the events in order, then draws the frame at show time t, which applies them. A
    // failed ASSERT returns from this helper only, so the calling test would carry on without that
    // frame.
    static void frameWith(std::initializer_list<uint8_t> events, int32_t t) {
        for (uint8_t e : events) ASSERT_EQ(syncQueuePush(SyncEvent{e}), 1);
        sequencerFrame(t);
    }
    // Compares field by field; a field added to Sequencer has to be added here too, or a command
    // that changes it by mistake goes unnoticed.
    static bool sameState(const Sequencer& a, const Sequencer& b) {
        return a.currentScene == b.currentScene && a.sceneStart == b.sceneStart && a.subMode == b.subMode &&
               a.subModeStart == b.subModeStart && a.postEffect == b.postEffect &&
               a.postEffectMoving == b.postEffectMoving && a.fadeIndex == b.fadeIndex &&
               a.showEnded == b.showEnded;
    }
    // Four bytes per pixel: red at 0, green at 1, blue at 2. The pointer leads into the live frame
    // buffer, so it shows the latest drawing.
    static const uint8_t* pixel(int32_t x, int32_t y) { return frameGetBuffer() + y * FRAME_PITCH + x * 4; }
};

TEST_F(SequencerTest, WithoutEventsNoSceneIsSelectedAndEveryFrameIsPresented) {
    for (int32_t t : {0, 16, 33}) sequencerFrame(t);
    EXPECT_EQ(sequencerState().currentScene, -1);
    EXPECT_EQ(sequencerState().sceneStart, 0); // scene time is the show time
    EXPECT_EQ(consoleMemoryState()->presentCount, 3u);
    EXPECT_EQ(pixel(0, 0)[0], 16);
    EXPECT_EQ(pixel(159, 99)[2], 16);
}

// Scene 3 starts at 100 and keeps that start when selected again at 500; only the change to scene
// 4 sets a new one, 700.
TEST_F(SequencerTest, SelectingTheRunningSceneAgainKeepsItsTime) {
    frameWith({0x03}, 100);
    frameWith({0x03}, 500);
    EXPECT_EQ(sequencerState().currentScene, 3);
    EXPECT_EQ(sequencerState().sceneStart, 100);
    frameWith({0x04}, 700);
    EXPECT_EQ(sequencerState().sceneStart, 700);
}

// Unlike a scene, a repeated sub-mode moves its start, here from 100 to 500.
TEST_F(SequencerTest, TheSameSubModeAgainRestartsItsTime) {
    frameWith({0x12}, 100);
    frameWith({0x12}, 500);
    EXPECT_EQ(sequencerState().subMode, 2);
    EXPECT_EQ(sequencerState().subModeStart, 500);
}

TEST_F(SequencerTest, TwoSceneEventsInOneFrameBothApplyAndTheLastWins) {
    frameWith({0x05}, 50);
    // Both events are taken from the queue in this one frame, in push order: scene 7, then scene
    // 11.
    frameWith({0x07, 0x0B}, 1000);
    EXPECT_EQ(sequencerState().currentScene, 11);
    EXPECT_EQ(sequencerState().sceneStart, 1000); // scene time 0 in this frame
}

TEST_F(SequencerTest, EndOfShowComesAfterTheFrameIsPresented) {
    frameWith({0x81}, 10);
    const uint32_t presents = consoleMemoryState()->presentCount;
    // The fade chosen at time 10 is still in force here, so green is 16 + 175 = 191 in the last
    // frame as well.
    frameWith({0xFF}, 20);
    EXPECT_TRUE(sequencerState().showEnded);
    EXPECT_TRUE(showQuitRequested());
    // The frame of the end command was drawn completely, fade included, and presented once.
    EXPECT_EQ(consoleMemoryState()->presentCount, presents + 1);
    EXPECT_EQ(pixel(80, 50)[1], 16 + 175);
}

TEST_F(SequencerTest, CommandsWithoutMeaningChangeNothing) {
    std::vector<uint8_t> bytes;
    for (int32_t b = 0xF0; b <= 0xFE; b++) bytes.push_back(static_cast<uint8_t>(b));
    for (int32_t command : {0x2, 0x3, 0x4, 0x7, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE}) {
        for (int32_t a = 0; a < 16; a++) bytes.push_back(static_cast<uint8_t>(command << 4 | a));
    }
    // Gives scene, sub-mode, effect, motion and fade non-zero values, so that a stray reset to 0
    // would show as well.
    frameWith({0x02, 0x13, 0x53, 0x61, 0x85}, 100);
    // Has to be a copy, since the frames below work on the sequencer's own state.
    const Sequencer before = sequencerState();
    const ConsoleMemory* m = consoleMemoryState();
    for (uint8_t b : bytes) {
        // The same frame without the event, from the same state of the random dither, is the
        // reference.
        const uint32_t random = randomGetState();
        // Both frames use time 100, the time of the setup, so no animation can make them differ.
        frameWith({}, 100);
        // The second frame is drawn into the same buffers, so pixels and text are copied out
        // first.
        std::vector<uint8_t> pixels(frameGetBuffer(), frameGetBuffer() + FRAME_BYTES);
        std::vector<uint8_t> chars(m->chars, m->chars + TEXT_CELLS), attrs(m->attrs, m->attrs + TEXT_CELLS);
        randomSetState(random);
        frameWith({b}, 100);
        ASSERT_TRUE(sameState(sequencerState(), before)) << std::hex << int{b};
        ASSERT_EQ(std::memcmp(frameGetBuffer(), pixels.data(), FRAME_BYTES), 0) << std::hex << int{b};
        ASSERT_EQ(std::memcmp(m->chars, chars.data(), TEXT_CELLS), 0) << std::hex << int{b};
        ASSERT_EQ(std::memcmp(m->attrs, attrs.data(), TEXT_CELLS), 0) << std::hex << int{b};
    }
}

// The fade is added to the cleared grey (16, 16, 16) every frame; sums clamp at 255.
TEST_F(SequencerTest, FadesAddTheirColourEveryFrame) {
    struct Case {
        uint8_t event;
        uint8_t red, green, blue;
    };
    // Fade 1 adds 175 to each channel (16 + 175 = 191) and fade 5 adds 31 to red alone (16 + 31 =
    // 47). Fades 0, 12 and 15 add nothing. Each event replaces the fade of the case before it.
    const Case cases[] = {
        {0x80, 16, 16, 16}, {0x81, 191, 191, 191}, {0x82, 79, 79, 79}, {0x83, 47, 47, 47},
        {0x84, 47, 47, 47}, {0x85, 47, 16, 16},    {0x86, 16, 16, 47}, {0x87, 16, 47, 16},
        {0x88, 17, 17, 17}, {0x8C, 16, 16, 16},    {0x8F, 16, 16, 16},
    };
    for (const Case& c : cases) {
        frameWith({c.event}, 40);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{159, 99}, std::pair{77, 31}}) {
            EXPECT_EQ(pixel(x, y)[0], c.red) << std::hex << int{c.event};
            EXPECT_EQ(pixel(x, y)[1], c.green) << std::hex << int{c.event};
            EXPECT_EQ(pixel(x, y)[2], c.blue) << std::hex << int{c.event};
        }
    }
}

TEST_F(SequencerTest, FadeSumsSaturateAt255) {
    uint8_t* f = frameGetBuffer();
    for (int32_t i = 0; i < FRAME_PIXELS; i++) {
        f[4 * i + 0] = static_cast<uint8_t>(i % 256);
        // 81 is the smallest value that passes the limit: 81 + 175 = 256 would wrap to 0 in a
        // byte. Red runs through the values around it, including 80 + 175 = 255, which fits
        // exactly.
        f[4 * i + 1] = 81;
        f[4 * i + 2] = 255;
    }
    sequencerFade(f, 1);
    for (int32_t i = 0; i < FRAME_PIXELS; i++) {
        ASSERT_EQ(f[4 * i + 0], std::min(255, i % 256 + 175)) << i;
        ASSERT_EQ(f[4 * i + 1], 255) << i;
        ASSERT_EQ(f[4 * i + 2], 255) << i;
    }
    frameClear(0x00FFFFFF);
    sequencerFade(f, 8);
    EXPECT_EQ(pixel(10, 10)[0], 255);
    frameClear(0x00F0F0F0);
    // Fade 6 touches blue alone: 0xF0 + 31 = 271 clamps to 255, while red stays 0xF0.
    sequencerFade(f, 6);
    EXPECT_EQ(pixel(10, 10)[0], 0xF0);
    EXPECT_EQ(pixel(10, 10)[2], 255);
}

// Scene 13 writes the wrapped value back into the state: 6 and 15 both become 0, while 4 stays.
// The 15 set during scene 0 is wrapped once scene 13 is drawn at 500, so scene 0 finds 0 at 600.
TEST_F(SequencerTest, CreditsWrapTheStoredSubModeAndLaterScenesSeeIt) {
    frameWith({0x0D, 0x16}, 100);
    EXPECT_EQ(sequencerState().subMode, 0);
    EXPECT_EQ(sequencerState().subModeStart, 100);
    frameWith({0x14}, 200);
    EXPECT_EQ(sequencerState().subMode, 4); // 4 is a page of its own
    frameWith({0x00}, 300);
    EXPECT_EQ(sequencerState().subMode, 4);
    frameWith({0x1F}, 400);
    EXPECT_EQ(sequencerState().subMode, 15); // other scenes keep any sub-mode
    frameWith({0x0D}, 500);
    frameWith({0x00}, 600);
    EXPECT_EQ(sequencerState().subMode, 0);
}

// Scene 13 with sub-mode 6 shows page 0; in the frame that selects the scene its time is 0, so the
// ripple leaves the buffer as it was (empty) and the page appears from the next frame on.
TEST_F(SequencerTest, CreditsOverlayPrintsThePageOfTheWrappedSubMode) {
    static const char page0[] = "P0";
    static const char page1[] = "P1";
    static uint8_t ripple[RIPPLE_BUFFER_BYTES];
    std::memset(ripple, 0, sizeof ripple);
    // These pointers are globals that refer to the arrays above, which are static and so outlive
    // the frames that read them.
    creditTexts[0] = reinterpret_cast<const uint8_t*>(page0);
    creditTexts[1] = reinterpret_cast<const uint8_t*>(page1);
    rippleBuffer = ripple;
    frameWith({0x0D, 0x16}, 1000);
    const ConsoleMemory* m = consoleMemoryState();
    EXPECT_NE(m->chars[0], 'P');
    frameWith({}, 1100);
    EXPECT_EQ(m->chars[0], 'P');
    EXPECT_EQ(m->chars[1], '0');
    frameWith({0x11}, 1200);
    EXPECT_EQ(m->chars[1], '1');
    // Clearing the pointers serves two ends: the last frame tests missing texts, and later tests
    // do not inherit these pages.
    creditTexts[0] = nullptr;
    creditTexts[1] = nullptr;
    rippleBuffer = nullptr;
    frameWith({0x10}, 1300); // absent texts are skipped
    EXPECT_NE(m->chars[0], 'P');
}

// Effect and motion are stored apart: stopping the motion with 0x60 leaves effect 3 selected.
TEST_F(SequencerTest, PostEffectAndMotionAreKept) {
    frameWith({0x53, 0x61}, 10);
    EXPECT_EQ(sequencerState().postEffect, 3);
    EXPECT_EQ(sequencerState().postEffectMoving, 1);
    frameWith({0x60}, 20);
    EXPECT_EQ(sequencerState().postEffectMoving, 0);
    EXPECT_EQ(sequencerState().postEffect, 3);
}

// A seek replays the earlier events at their own times; the state is then what the frames would
// have built, apart from the quantisation of command times to frames.
TEST_F(SequencerTest, ReplayedEventsCarryTheirOwnTimes) {
    // Events are applied directly here, without queue or frame, each with its own time. The
    // sub-mode set at 1200 survives the scene change at 6900 together with its start.
    sequencerApplyEvent(SyncEvent{0x00}, 0);
    sequencerApplyEvent(SyncEvent{0x11}, 1200);
    sequencerApplyEvent(SyncEvent{0x0A}, 6900);
    sequencerApplyEvent(SyncEvent{0x52}, 7000);
    sequencerApplyEvent(SyncEvent{0x88}, 7300);
    const Sequencer& s = sequencerState();
    EXPECT_EQ(s.currentScene, 10);
    EXPECT_EQ(s.sceneStart, 6900);
    EXPECT_EQ(s.subMode, 1);
    EXPECT_EQ(s.subModeStart, 1200);
    EXPECT_EQ(s.postEffect, 2);
    EXPECT_EQ(s.fadeIndex, 8);
    EXPECT_EQ(consoleMemoryState()->presentCount, 0u); // nothing drawn by a replay
}

} // namespace
