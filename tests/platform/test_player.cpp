#include "platform/player.h"

#include "fixtures/syncmodule.h"

#include <libopenmpt/libopenmpt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

struct Heard {
    int64_t frame;
    uint8_t parameter;
    int64_t deliveredAt; // the target frame of the playerAdvance that delivered it
};
std::vector<Heard> heard;
int64_t advanceTarget = 0;

void record(PlayerModule* module, uint8_t parameter) {
    heard.push_back({playerEventFrame(module), parameter, advanceTarget});
}

std::vector<int16_t> renderAll(const std::string& path) {
    PlayerModule* m = playerLoad(path.c_str());
    EXPECT_NE(m, nullptr) << playerError();
    std::vector<int16_t> pcm;
    if (m == nullptr) return pcm;
    int16_t buffer[4096 * 2];
    for (;;) {
        int32_t n = playerRender(m, buffer, 4096);
        pcm.insert(pcm.end(), buffer, buffer + 2 * n);
        if (n < 4096) break;
    }
    playerFree(m);
    return pcm;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Player, FixtureEventsArriveOnceInOrderAtTheirRows) {
    std::string path = fixture::writeModule(fixture::syncModule(), "player-events");
    PlayerModule* m = playerLoad(path.c_str());
    ASSERT_NE(m, nullptr) << playerError();
    ASSERT_TRUE(playerSetZxxCallback(m, record));
    heard.clear();
    // Lock-step at one frame per millisecond: each event must come on the frame of its row's time.
    for (int32_t ms = 0; ms < 7000; ms++) {
        advanceTarget = int64_t{ms} * PLAYER_SAMPLE_RATE / 1000;
        if (!playerAdvance(m, advanceTarget)) break;
    }
    EXPECT_TRUE(playerEnded(m));
    EXPECT_EQ(playerPosition(m), int64_t{fixture::SONG_TICKS} * fixture::TICK_FRAMES);
    EXPECT_EQ(playerDroppedEvents(m), 0);
    playerFree(m);

    const auto& want = fixture::expectedEvents();
    ASSERT_EQ(heard.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        const int64_t rowFrame = int64_t{want[i].tick} * fixture::TICK_FRAMES;
        EXPECT_EQ(heard[i].parameter, want[i].parameter) << "event " << i;
        EXPECT_EQ(heard[i].frame, rowFrame) << "event " << i;
        // Delivered on the first millisecond frame at or after the row: within 1 ms of it.
        EXPECT_GE(heard[i].deliveredAt, rowFrame) << "event " << i;
        EXPECT_LT(heard[i].deliveredAt - rowFrame, PLAYER_SAMPLE_RATE / 1000 + 1) << "event " << i;
    }
}

// Speed, tempo and tempo slides change the length of ticks; the player's tick counting must stay
// on the library's rows. Every row carries Z with its own row number, and the library itself,
// read one frame at a time, says at which frame each row begins.
TEST(Player, RowStartsMatchTheLibraryThroughSpeedAndTempoChanges) {
    ItModule mod;
    mod.channels = 4;
    mod.initialSpeed = 3;
    mod.initialTempo = 150;
    ItPattern p = itPatternMake(64);
    for (int32_t row = 0; row < 64; row++) fixture::put(p, row, 3, 'Z', static_cast<uint8_t>(row));
    fixture::put(p, 2, 0, 'T', 0x05); // slide down 5 a tick
    fixture::put(p, 3, 0, 'T', 0x05);
    fixture::put(p, 5, 0, 'T', 0x1A);  // slide up 10 a tick
    fixture::put(p, 8, 0, 'T', 0x21);  // tempo 33: the longest ticks
    fixture::put(p, 9, 0, 'T', 0xFF);  // tempo 255: the shortest
    fixture::put(p, 11, 1, 'A', 0x07); // speed 7
    fixture::put(p, 13, 1, 'S', 0x62); // two extra ticks from each of two channels
    fixture::put(p, 13, 2, 'S', 0x63);
    fixture::put(p, 15, 1, 'S', 0xE1); // the first SEx of the row counts
    fixture::put(p, 15, 2, 'S', 0xE3);
    fixture::put(p, 17, 1, 'S', 0x00); // repeats the channel's last S: SE1
    fixture::put(p, 19, 0, 'T', 0x8D);
    fixture::put(p, 20, 1, 'A', 0x01);
    mod.patterns = {p};
    mod.orders = {0};
    std::string path = fixture::writeModule(mod, "player-ticks");

    // The library's own row starts.
    std::vector<uint8_t> bytes = fileBytes(path);
    openmpt_module* lib = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(lib, nullptr);
    std::vector<int64_t> rowStart;
    int16_t one[2];
    for (int64_t frame = 0; openmpt_module_read_interleaved_stereo(lib, PLAYER_SAMPLE_RATE, 1, one) == 1;
         frame++) {
        int32_t row = openmpt_module_get_current_row(lib);
        if (row == static_cast<int32_t>(rowStart.size())) rowStart.push_back(frame);
    }
    openmpt_module_destroy(lib);
    ASSERT_EQ(rowStart.size(), 64u);

    PlayerModule* m = playerLoad(path.c_str());
    ASSERT_NE(m, nullptr) << playerError();
    playerSetZxxCallback(m, record);
    heard.clear();
    while (playerAdvance(m, playerPosition(m) + 1000)) {}
    playerFree(m);

    // Rows 15 (SE1) and 17 (S00 = SE1) fire twice.
    std::vector<int32_t> wantRows;
    for (int32_t row = 0; row < 64; row++) {
        wantRows.push_back(row);
        if (row == 15 || row == 17) wantRows.push_back(row);
    }
    ASSERT_EQ(heard.size(), wantRows.size());
    for (size_t i = 0; i < heard.size(); i++) {
        EXPECT_EQ(heard[i].parameter, wantRows[i]) << "event " << i;
        bool repeat = i > 0 && wantRows[i] == wantRows[i - 1];
        if (!repeat) {
            EXPECT_EQ(heard[i].frame, rowStart[static_cast<size_t>(wantRows[i])]) << "row " << wantRows[i];
        }
    }
}

// Z commands on the channel that sounds, with the values the default MIDI macros would turn
// into filter settings (Z00..Z7F cutoff, Z80..Z8F resonance): the embedded empty macros make
// them silent.
ItModule zOnSoundingChannel(bool withZ) {
    ItModule m = fixture::syncModule(withZ);
    ItSample square;
    square.name = "square";
    square.c5Speed = 44100;
    for (int i = 0; i < 4400; i++)
        square.pcm16.push_back(static_cast<int16_t>((i / 50) % 2 ? 12000 : -12000));
    square.loop = true;
    square.loopEnd = 4400;
    m.samples = {square};
    const uint8_t values[] = {0x00, 0x10, 0x40, 0x7F, 0x80, 0x85, 0x8F, 0x90, 0xFF};
    for (int32_t i = 0; i < 9 && withZ; i++) fixture::put(m.patterns[1], 4 + 3 * i, 2, 'Z', values[i]);
    return m;
}

TEST(Player, ZxxMakesNoSound) {
    std::vector<int16_t> with = renderAll(fixture::writeModule(zOnSoundingChannel(true), "player-with-z"));
    std::vector<int16_t> without =
        renderAll(fixture::writeModule(zOnSoundingChannel(false), "player-without-z"));
    ASSERT_EQ(with.size(), size_t{fixture::SONG_TICKS} * fixture::TICK_FRAMES * 2);
    bool sound = false;
    for (int16_t s : with) sound = sound || s != 0;
    EXPECT_TRUE(sound);
    EXPECT_TRUE(with == without);
}

TEST(Player, RecordingsOfTwoRunsAreByteIdenticalAndHoldTheRenderedAudio) {
    std::string path = fixture::writeModule(fixture::syncModule(), "player-record");
    std::string wav[2] = {::testing::TempDir() + "/player-a.wav", ::testing::TempDir() + "/player-b.wav"};
    for (const std::string& w : wav) {
        PlayerModule* m = playerLoad(path.c_str());
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(playerRecord(m, w.c_str())) << playerError();
        for (int32_t ms = 0; playerAdvance(m, int64_t{ms} * 441 / 10); ms += 33) {}
        playerFree(m);
    }
    std::vector<uint8_t> a = fileBytes(wav[0]), b = fileBytes(wav[1]);
    std::vector<int16_t> pcm = renderAll(path);
    ASSERT_EQ(a.size(), 44 + pcm.size() * 2);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(a.begin() + 8, a.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(a[22] | a[23] << 8, 2);                                // stereo
    EXPECT_EQ(a[24] | a[25] << 8 | a[26] << 16, PLAYER_SAMPLE_RATE); // 44100 Hz
    EXPECT_EQ(a[34], 16);                                            // 16-bit
    EXPECT_EQ(a[40] | a[41] << 8 | a[42] << 16 | a[43] << 24, static_cast<int>(pcm.size() * 2));
    EXPECT_EQ(std::memcmp(a.data() + 44, pcm.data(), pcm.size() * 2), 0);
}

TEST(Player, UnreadableFilesAreErrorsThatNameTheFile) {
    std::string missing = ::testing::TempDir() + "/no-such-module.it";
    EXPECT_EQ(playerLoad(missing.c_str()), nullptr);
    EXPECT_NE(std::string(playerError()).find(missing), std::string::npos) << playerError();

    std::string garbage = ::testing::TempDir() + "/garbage.it";
    FILE* f = std::fopen(garbage.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("IMPM but not really a module at all", f);
    std::fclose(f);
    EXPECT_EQ(playerLoad(garbage.c_str()), nullptr);
    EXPECT_NE(std::string(playerError()).find(garbage), std::string::npos) << playerError();

    std::string empty = ::testing::TempDir() + "/empty.it";
    std::fclose(std::fopen(empty.c_str(), "wb"));
    EXPECT_EQ(playerLoad(empty.c_str()), nullptr);
    EXPECT_NE(std::string(playerError()).find("empty"), std::string::npos) << playerError();

    PlayerModule* m = playerLoad(fixture::writeModule(fixture::syncModule(), "player-badwav").c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(playerRecord(m, "/nonexistent-dir/x.wav"));
    EXPECT_NE(std::string(playerError()).find("/nonexistent-dir/x.wav"), std::string::npos);
    playerFree(m);
    playerFree(nullptr);
}

} // namespace
