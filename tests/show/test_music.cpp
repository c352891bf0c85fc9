#include "show/music.h"

#include "convert/random.h"
#include "app/display.h"
#include "show/sequencer.h"
#include "fixtures/syncmodule.h"
#include "imaging/frame.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/player.h"
#include "textscreen/textscreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> drain() {
    std::vector<uint8_t> out;
    while (std::optional<SyncEvent> e = syncQueuePop()) out.push_back(e->command);
    return out;
}

// ---- the queue ---------------------------------------------------------------------------------

TEST(SyncQueue, TwelvePushesKeepTheFirstTenInOrder) {
    syncQueueReset();
    for (uint8_t i = 0; i < 12; i++) EXPECT_EQ(syncQueuePush(SyncEvent{i}), i < 10 ? 1 : 0) << int{i};
    EXPECT_EQ(syncQueue().eventCount.load(), 10);
    EXPECT_EQ(drain(), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(SyncQueue, AlternatingPushAndPopWrapsBothIndices) {
    syncQueueReset();
    for (int32_t i = 0; i < 25; i++) {
        ASSERT_EQ(syncQueuePush(SyncEvent{static_cast<uint8_t>(i)}), 1);
        std::optional<SyncEvent> e = syncQueuePop();
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->command, i);
        EXPECT_EQ(syncQueue().readIndex, (i + 1) % SYNC_QUEUE_SIZE);
        EXPECT_EQ(syncQueue().writeIndex, (i + 1) % SYNC_QUEUE_SIZE);
    }
    // A full ring across the wrap still comes out in order.
    for (uint8_t i = 0; i < 10; i++) ASSERT_EQ(syncQueuePush(SyncEvent{i}), 1);
    EXPECT_EQ(drain(), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(SyncQueue, PoppingAnEmptyQueueReturnsNoneAndChangesNothing) {
    syncQueueReset();
    syncQueuePush(SyncEvent{1});
    syncQueuePop();
    const int32_t read = syncQueue().readIndex, write = syncQueue().writeIndex;
    EXPECT_FALSE(syncQueuePop().has_value());
    EXPECT_FALSE(syncQueuePop().has_value());
    EXPECT_EQ(syncQueue().readIndex, read);
    EXPECT_EQ(syncQueue().writeIndex, write);
    EXPECT_EQ(syncQueue().eventCount.load(), 0);
}

// One producer, one consumer, a million events: nothing lost, nothing out of order. The producer
// retries while the ring is full (the show's callback drops instead).
TEST(SyncQueue, TwoThreadStressLosesNothingAndKeepsOrder) {
    syncQueueReset();
    constexpr int32_t EVENTS = 1000000;
    std::thread producer([] {
        for (int32_t i = 0; i < EVENTS; i++) {
            while (syncQueuePush(SyncEvent{static_cast<uint8_t>(i & 0xFF)}) == 0) std::this_thread::yield();
        }
    });
    int32_t received = 0, outOfOrder = 0;
    while (received < EVENTS) {
        std::optional<SyncEvent> e = syncQueuePop();
        if (!e) {
            std::this_thread::yield();
            continue;
        }
        if (e->command != (received & 0xFF)) outOfOrder++;
        received++;
    }
    producer.join();
    EXPECT_EQ(received, EVENTS);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_FALSE(syncQueuePop().has_value());
}

// ---- the music ---------------------------------------------------------------------------------

struct Replayed {
    uint8_t command;
    int32_t timeMs;
};
std::vector<Replayed> replayed;
void replay(SyncEvent e, int32_t timeMs) {
    replayed.push_back({e.command, timeMs});
}

struct MusicTest : ::testing::Test {
    void SetUp() override {
        musicStop();
        musicConfigure(MusicOptions{});
        syncQueueReset();
        replayed.clear();
    }
    void TearDown() override {
        musicStop();
        musicConfigure(MusicOptions{});
        syncQueueReset();
    }
};

ItModule oneEventModule(uint8_t parameter) {
    ItModule m = fixture::syncModule(false);
    fixture::put(m.patterns[0], 0, 0, 'Z', parameter);
    return m;
}

TEST_F(MusicTest, MissingModuleReturnsZeroAndNoEventsArrive) {
    for (bool offline : {true, false}) {
        MusicOptions o{};
        o.offline = offline;
        o.mute = true;
        musicConfigure(o);
        EXPECT_EQ(musicPlay("/nonexistent/vanteo-quillbrass.it"), 0);
        EXPECT_FALSE(musicIsLoaded());
        musicAdvance(10000);
        EXPECT_TRUE(drain().empty());
        musicStop();
        EXPECT_FALSE(musicIsLoaded());
    }
}

TEST_F(MusicTest, SecondPlayReleasesTheFirstModule) {
    MusicOptions o{};
    o.offline = true;
    musicConfigure(o);
    ASSERT_EQ(musicPlay(fixture::writeModule(oneEventModule(0x41), "music-first").c_str()), 1);
    ASSERT_EQ(musicPlay(fixture::writeModule(oneEventModule(0x42), "music-second").c_str()), 1);
    musicAdvance(0);
    EXPECT_EQ(drain(), std::vector<uint8_t>{0x42});
}

// Lock-step at 30 frames a second: each event comes on the first frame whose time has reached
// its row, and every event of the song comes once, in order.
TEST_F(MusicTest, OfflineFramesGetTheEventsWhoseRowsHaveBegun) {
    MusicOptions o{};
    o.offline = true;
    musicConfigure(o);
    ASSERT_EQ(musicPlay(fixture::writeModule(fixture::syncModule(), "music-lockstep").c_str()), 1);
    std::vector<std::pair<uint8_t, int32_t>> got;
    for (int32_t k = 0; k < 7 * 30; k++) {
        const int32_t t = k * 1000 / 30;
        musicAdvance(t);
        for (uint8_t e : drain()) got.push_back({e, t});
    }
    const auto& want = fixture::expectedEvents();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        const int32_t rowMs = want[i].tick * fixture::TICK_MS;
        int32_t frame = 0;
        while (frame * 1000 / 30 < rowMs) frame++;
        EXPECT_EQ(got[i].first, want[i].parameter) << i;
        EXPECT_EQ(got[i].second, frame * 1000 / 30) << i;
    }
}

TEST_F(MusicTest, SeekReplaysTheEarlierEventsAtTheirTimesAndGoesOnFromThere) {
    MusicOptions o{};
    o.offline = true;
    o.startMs = 1500;
    o.replay = replay;
    musicConfigure(o);
    ASSERT_EQ(musicPlay(fixture::writeModule(fixture::syncModule(), "music-seek").c_str()), 1);
    const auto& want = fixture::expectedEvents();
    size_t before = 0;
    while (before < want.size() && want[before].tick * fixture::TICK_MS < 1500) before++;
    ASSERT_EQ(replayed.size(), before);
    for (size_t i = 0; i < before; i++) {
        EXPECT_EQ(replayed[i].command, want[i].parameter) << i;
        EXPECT_EQ(replayed[i].timeMs, want[i].tick * fixture::TICK_MS) << i;
    }
    EXPECT_TRUE(drain().empty()); // nothing of the replay went through the queue
    std::vector<uint8_t> after;
    for (int32_t t = 1500; t < 7000; t += 10) {
        musicAdvance(t);
        for (uint8_t e : drain()) after.push_back(e);
    }
    ASSERT_EQ(after.size(), want.size() - before);
    for (size_t i = 0; i < after.size(); i++) EXPECT_EQ(after[i], want[before + i].parameter) << i;
}

// A seek hands the earlier events to the sequencer at their own times: it starts in the state the
// show has at that point.
TEST_F(MusicTest, SeekPutsTheSequencerInTheStateItHasThere) {
    ItModule mod = fixture::syncModule();
    fixture::put(mod.patterns[1], 1, 1, 'Z', 0x81); // fade 1 at 2280 ms
    fixture::put(mod.patterns[1], 2, 1, 'Z', 0x53); // post effect 3 at 2400 ms
    fixture::put(mod.patterns[1], 4, 1, 'Z', 0x61); // motion on at 2640 ms
    sequencerReset();
    MusicOptions o{};
    o.offline = true;
    o.startMs = 2700;
    o.replay = sequencerApplyEvent;
    musicConfigure(o);
    ASSERT_EQ(musicPlay(fixture::writeModule(mod, "music-seek-state").c_str()), 1);
    const Sequencer& s = sequencerState();
    EXPECT_EQ(s.currentScene, 0); // 0x00 at 2520 ms (0x05 at 0 ms before it)
    EXPECT_EQ(s.sceneStart, 2520);
    EXPECT_EQ(s.subMode, 0); // 0x10 at 240 ms
    EXPECT_EQ(s.subModeStart, 240);
    EXPECT_EQ(s.fadeIndex, 1);
    EXPECT_EQ(s.postEffect, 3);
    EXPECT_EQ(s.postEffectMoving, 1);
    EXPECT_FALSE(s.showEnded); // 0xFF at 2760 ms is still to come
    musicAdvance(2800);
    EXPECT_EQ(drain(), std::vector<uint8_t>{0xFF});
    sequencerReset();
}

// Real time on the null sink, from a start point: the rest of the events arrive through the
// queue on the main thread, in order, none before its time.
TEST_F(MusicTest, NullSinkPlaysInRealTimeFromTheStartPoint) {
    MusicOptions o{};
    o.mute = true;
    o.startMs = 2000;
    o.replay = replay;
    musicConfigure(o);
    const int64_t start = clockNanoseconds();
    ASSERT_EQ(musicPlay(fixture::writeModule(fixture::syncModule(), "music-realtime").c_str()), 1);
    // The null sink keeps the system clock's pace: the show clock is not taken from it.
    int32_t heard = 0;
    EXPECT_FALSE(musicHeardTime(&heard));
    std::vector<uint8_t> got;
    int64_t lastAt = 0;
    while (clockNanoseconds() - start < 5000000000 && (got.empty() || got.back() != 0xFF)) {
        for (uint8_t e : drain()) {
            got.push_back(e);
            lastAt = clockNanoseconds() - start;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    musicStop();
    EXPECT_EQ(got, (std::vector<uint8_t>{0x40, 0xC0, 0xFE, 0x00, 0xFF}));
    // 0xFF's row is 2760 ms into the song, 760 ms after the start point; it cannot come earlier.
    EXPECT_GE(lastAt, int64_t{760} * 1000000);
    EXPECT_EQ(replayed.size(), 14u);
}

uint64_t gridHash() {
    const ConsoleMemory* m = consoleMemoryState();
    uint64_t h = 1469598103934665603ull;
    for (int32_t i = 0; i < m->width * m->height; i++) {
        h = (h ^ m->chars[i]) * 1099511628211ull;
        h = (h ^ m->attrs[i]) * 1099511628211ull;
    }
    return h;
}

// The whole offline path, twice: the same WAV bytes and the same presented grids.
TEST_F(MusicTest, TwoOfflineRunsGiveIdenticalAudioAndFrames) {
    ItModule mod = fixture::syncModule();
    const uint8_t fades[] = {0x81, 0x85, 0x86, 0x87, 0x82, 0x88, 0x80, 0x01};
    for (int32_t i = 0; i < 8; i++) fixture::put(mod.patterns[1], 6 + 2 * i, 1, 'Z', fades[i]);
    const std::string path = fixture::writeModule(mod, "music-twice");
    std::vector<uint64_t> hashes[2];
    std::vector<uint8_t> audio[2];
    for (int run = 0; run < 2; run++) {
        const std::string wav = ::testing::TempDir() + "/music-twice-" + std::to_string(run) + ".wav";
        consoleSelect(consoleMemoryBackend());
        displayInit(); // the console, the converter and the frame's pixel format, as the show has them
        frameCreate();
        randomSetState(1);
        sequencerReset();
        syncQueueReset();
        MusicOptions o{};
        o.offline = true;
        o.wavPath = wav.c_str();
        musicConfigure(o);
        ASSERT_EQ(musicPlay(path.c_str()), 1);
        for (int32_t k = 0; k < 30 * 10 && !sequencerState().showEnded; k++) {
            const int32_t t = k * 1000 / 30;
            clockSetVirtual(static_cast<uint32_t>(t));
            musicAdvance(t);
            sequencerFrame(t);
            hashes[run].push_back(gridHash());
        }
        musicStop();
        displayShutdown();
        clockSetReal();
        std::ifstream in(wav, std::ios::binary);
        audio[run].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    sequencerReset();
    EXPECT_GT(hashes[0].size(), 60u);
    EXPECT_LT(hashes[0].size(), 300u); // ended by 0xFF
    EXPECT_EQ(hashes[0], hashes[1]);
    EXPECT_GT(audio[0].size(), 44u + 4u * 44100u);
    EXPECT_TRUE(audio[0] == audio[1]);
}

} // namespace

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program itself, offline: a folder with the texts the loader insists on and the fixture as
// the show's module. Two --wav runs write the same bytes, and a run from --seek 1.5 writes exactly
// their tail from 1.5 s on.
TEST(MusicProgram, OfflineWavRunsRepeatAndASeekWritesTheirTail) {
    const std::string dir = ::testing::TempDir() + "/zk-music-program-" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/data'").c_str()), 0);
    for (const char* name : {"panamericaANSI", "fuck", "yeah", "credits-0", "credits-1", "credits-2",
                             "credits-3", "credits-4"}) {
        std::ofstream(dir + "/data/" + name + ".txt") << "text\n";
    }
    std::string error;
    ASSERT_TRUE(itWriteFile(fixture::syncModule(), dir + "/data/vanteo-quillbrass.it", error)) << error;
    auto run = [&](const std::string& args) {
        return std::system(("cd '" + dir + "' && '" ZK_PROGRAM "' " + args + " >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(run("--wav a.wav"), 0);
    ASSERT_EQ(run("--wav b.wav"), 0);
    ASSERT_EQ(run("--wav c.wav --seek 1.5"), 0);
    const std::vector<uint8_t> a = readFile(dir + "/a.wav"), b = readFile(dir + "/b.wav"),
                               c = readFile(dir + "/c.wav");
    // The show ends on 0xFF, 2760 ms in: the recording reaches that frame.
    ASSERT_GT(a.size(), 44u + 4u * 121716u);
    EXPECT_TRUE(a == b);
    const size_t from = 44 + 4 * 66150;
    ASSERT_GT(c.size(), 44u);
    ASSERT_LE(from + c.size() - 44, a.size());
    EXPECT_EQ(std::memcmp(a.data() + from, c.data() + 44, c.size() - 44), 0);
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

} // namespace
