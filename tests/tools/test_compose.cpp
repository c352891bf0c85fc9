/*
 * Checks a generated song at several stages: the cue table, the note grid, the synthesised
 * samples, the module file and the sound that players make of it. Tests of tables, grid and
 * samples call the compose functions directly; others run the compose program or render the module
 * through the project's player, openmpt123 or xmp, then compare bytes, lengths and levels. Tests
 * built on ComposeFiles get a temporary folder of their own. Lengths are compared with
 * SONG_SECONDS, which follows the generator's constants, but a few expectations, such as the end
 * command at 223.900 s, are spelled out and must be changed by hand when the song changes.
 */
#include "lib/composeplay.h"
#include "fixtures/shell.h"
#include "lib/composesong.h"
#include "lib/composesynth.h"
#include "lib/itwriter.h"
#include "platform/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Both folders come from the build as macros, so the tests find the committed module and the built
// program whatever the working directory is.
const std::string MODULE_PATH = std::string(ZK_SOURCE_DIR) + "/data/vanteo-quillbrass.it";
const std::string COMPOSE_PROGRAM = std::string(ZK_BINARY_DIR) + "/compose";

// Returns the whole file, or an empty vector when it cannot be opened. A caller that compares two
// results must first check that one is not empty, or two unreadable files would count as equal.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

using fixture::run;
using fixture::RunResult;

// The shell's own "command -v" exits with 0 only when it finds the name, so the program itself is
// not started.
bool haveProgram(const char* name) {
    return run(std::string("command -v ") + name + " >/dev/null 2>&1").status == 0;
}

// A WAV file's PCM: channels, rate, bits and the interleaved 16-bit or 32-bit float samples as
// floats in -1 .. 1.
struct Wav {
    // All three stay 0 when the file has no readable header, and seconds() then returns 0 instead
    // of dividing by zero.
    int channels = 0, rate = 0, bits = 0;
    std::vector<float> samples;
    // The samples of all channels lie in one vector, so the count is divided by channels first:
    // 88200 samples in stereo at 44100 Hz are 44100 frames, or 1 second.
    double seconds() const {
        return channels && rate ? static_cast<double>(samples.size()) / channels / rate : 0;
    }
    // Largest distance from zero over all channels, 0 for an empty file. The sign is dropped, so a
    // negative swing counts as much as a positive one.
    float peak() const {
        float m = 0;
        for (float v : samples) m = std::fabs(v) > m ? std::fabs(v) : m;
        return m;
    }
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened to unsigned before the shift: as an int, a value of 128 or more
    // moved up by 24 would run into the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Walks the file's chunks, takes the format from "fmt " and the samples from "data", and stops
// there. A file that is absent or not RIFF gives an empty Wav, which the callers notice through
// seconds() being 0.
Wav readWav(const std::string& path) {
    Wav w;
    const std::vector<uint8_t> b = readBytes(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) return w;
    // The first chunk follows the 12-byte RIFF header: the tag, the file's size and the form type.
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const uint32_t size = le32(b, at + 4);
        if (std::memcmp(&b[at], "fmt ", 4) == 0) {
            // Offsets count from the chunk's tag, so its 8-byte header is included: channels are
            // at byte 2 of the contents, rate at byte 4 and bits per sample at byte 14.
            w.channels = b[at + 10] | b[at + 11] << 8;
            w.rate = static_cast<int>(le32(b, at + 12));
            w.bits = b[at + 22] | b[at + 23] << 8;
        } else if (std::memcmp(&b[at], "data", 4) == 0) {
            // The declared size is cut to the bytes really present, so a size larger than the file
            // does not lead the loop past the end of the buffer.
            const size_t end = std::min<size_t>(b.size(), at + 8 + size);
            // The step is one sample in bytes, 2 for 16 bits and 4 for 32, so the format chunk has
            // to be read before this one. A cut-off sample at the end is dropped.
            for (size_t i = at + 8; i + w.bits / 8 <= end; i += w.bits / 8) {
                if (w.bits == 16)
                    w.samples.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8) / 32768.0f);
                else if (w.bits == 32) {
                    const uint32_t u = le32(b, i);
                    float f;
                    // Copies the bit pattern into the float. A cast would convert the integer's
                    // value instead.
                    std::memcpy(&f, &u, 4);
                    w.samples.push_back(f);
                }
            }
            break;
        }
        // RIFF chunks start at even offsets: one with 5 bytes of contents is followed by a padding
        // byte that its size does not count, so the next tag is 8 + 5 + 1 bytes further on.
        at += 8 + size + (size & 1);
    }
    return w;
}

// A temporary folder for the files one test writes, removed afterwards.
struct ComposeFiles : testing::Test {
    std::string dir;
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zk_compose_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }
    // Builds the song, with or without its sync commands, and writes it into the test's folder. It
    // returns a value, so it can only use EXPECT: after a failed write the path still comes back
    // and the caller's load is what fails next.
    std::string writeModule(bool withSync, const std::string& name) {
        const std::string path = dir + "/" + name;
        std::string error;
        EXPECT_TRUE(itWriteFile(composeModule(composeBuildSong(withSync)), path, error)) << error;
        return path;
    }
};

// Rows times the length of a row. With rows of 100 ms and the last one starting at 223.900 s, the
// song ends one row later, at 224 s.
constexpr double SONG_SECONDS = COMPOSE_ROWS * COMPOSE_ROW_MS / 1000.0;

} // namespace

// Compares the committed file with two fresh builds, one made inside the test and one by the
// program. Equality is byte for byte, so the song, the synthesis and the writer must give the same
// output on every run; any intended change to them means writing the module again.
TEST_F(ComposeFiles, CommittedModuleIsWhatTheProgramWrites) {
    const std::vector<uint8_t> committed = readBytes(MODULE_PATH);
    ASSERT_FALSE(committed.empty()) << MODULE_PATH << " is missing";
    EXPECT_LT(committed.size(), 1000000u) << "the module should stay small";

    std::vector<uint8_t> built;
    std::string error;
    ASSERT_TRUE(itWrite(composeModule(composeBuildSong(true)), built, error)) << error;
    EXPECT_TRUE(built == committed)
        << "data/vanteo-quillbrass.it is stale: run compose data/vanteo-quillbrass.it";

    const std::string out = dir + "/fresh.it";
    // The error stream is joined to the output so that a failure message shows the program's own
    // words.
    const RunResult r = run("'" + COMPOSE_PROGRAM + "' '" + out + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(readBytes(out) == committed);
}

// The parent folder does not exist, so opening the output must fail. The program has to exit with
// 1 and print the full path it was given.
TEST_F(ComposeFiles, ProgramNamesTheFileItCannotWrite) {
    const RunResult r = run("'" + COMPOSE_PROGRAM + "' '" + dir + "/no/such/folder/x.it' 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(dir + "/no/such/folder/x.it"), std::string::npos) << r.output;
}

TEST_F(ComposeFiles, TwoPlayersFromDebianLoadAndRenderItToTheSameLength) {
    // Without both players the test is skipped and not failed, since they are not part of the
    // build.
    if (!haveProgram("openmpt123") || !haveProgram("xmp")) GTEST_SKIP() << "openmpt123 and xmp are needed";

    const RunResult info = run("openmpt123 --info '" + MODULE_PATH + "' 2>&1");
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_NE(info.output.find("Impulse Tracker"), std::string::npos) << info.output;
    int minutes = 0;
    double seconds = 0;
    const size_t at = info.output.find("Duration...: ");
    ASSERT_NE(at, std::string::npos) << info.output;
    // The label is part of the format, so scanning starts at the label itself. A line ending in
    // 3:44.000 gives 3 * 60 + 44 = 224 seconds.
    ASSERT_EQ(std::sscanf(info.output.c_str() + at, "Duration...: %d:%lf", &minutes, &seconds), 2);
    EXPECT_NEAR(minutes * 60 + seconds, SONG_SECONDS, 0.01);

    // --render writes next to the module: render a copy in the test's folder.
    const std::string copy = dir + "/song.it";
    ASSERT_EQ(run("cp '" + MODULE_PATH + "' '" + copy + "'").status, 0);
    // openmpt123 appends .wav to the whole name, extension included, which gives song.it.wav.
    const std::string openmptWav = copy + ".wav";
    const RunResult o = run("openmpt123 --quiet --force --render --samplerate 44100 --float --dither 0 "
                            "--output-type wav '" +
                            copy + "' 2>&1");
    ASSERT_EQ(o.status, 0) << o.output;
    const RunResult x = run("xmp --quiet -o '" + dir + "/xmp.wav' '" + copy + "' 2>&1");
    ASSERT_EQ(x.status, 0) << x.output;
    // Leaving out the first letter matches both "Error" and "error", for a message printed in
    // spite of exit status 0.
    EXPECT_EQ(x.output.find("rror"), std::string::npos) << x.output;

    const Wav a = readWav(openmptWav), b = readWav(dir + "/xmp.wav");
    ASSERT_GT(a.seconds(), 0.0);
    ASSERT_GT(b.seconds(), 0.0);
    // The rendered lengths get a whole second of tolerance, against 0.01 s for the duration that
    // openmpt123 reports.
    EXPECT_NEAR(a.seconds(), b.seconds(), 1.0);
    EXPECT_NEAR(a.seconds(), SONG_SECONDS, 1.0);
    // Mixed with headroom: the float render never reaches full scale, nor does xmp's 16-bit one.
    EXPECT_LT(a.peak(), 0.8f);
    EXPECT_LT(b.peak(), 0.95f);
    // The lower bound catches a render that has the right length but is silent or nearly so.
    EXPECT_GT(a.peak(), 0.3f);
}

// Plays the committed module and checks that the commands the player reports are those of the
// table, in the same order and within 1 ms of their rows. The table comes from the code, the
// events from the file, so this covers the whole way from cue to playback.
TEST(Compose, PlayerReportsTheRunningOrderOfTheTableInOrderWithTimes) {
    std::string error;
    const std::vector<ComposeShowEvent> table = composeShowEvents(&error);
    ASSERT_FALSE(table.empty()) << error;

    std::vector<ComposePlayedEvent> played;
    double duration = 0;
    ASSERT_TRUE(composePlayerEvents(MODULE_PATH, played, &duration, &error)) << error;
    // The sizes must match before the loop below, which uses one index for both lists.
    ASSERT_EQ(played.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        std::printf("%8.3f s  Z%02X\n", played[i].seconds, played[i].command);
        EXPECT_EQ(played[i].command, table[i].command) << "event " << i;
        EXPECT_NEAR(played[i].seconds * 1000.0, table[i].row * COMPOSE_ROW_MS, 1.0) << "event " << i;
    }
    // A cue's commands share its row, on consecutive sync channels, and come out in that order.
    size_t shared = 0;
    for (size_t i = 1; i < table.size(); ++i) {
        if (table[i].row != table[i - 1].row) {
            // A new row starts again at the first sync channel. Without this check a cue could
            // leave a gap in front and still pass the test for consecutive slots.
            EXPECT_EQ(table[i].slot, 0) << "event " << i;
            continue;
        }
        EXPECT_EQ(table[i].slot, table[i - 1].slot + 1) << "event " << i;
        EXPECT_LT(table[i].slot, COMPOSE_SYNC_CHANNELS);
        // Commands on one row must carry exactly the same time, not just a close one, because they
        // belong to the same moment of playback.
        EXPECT_EQ(played[i].seconds, played[i - 1].seconds) << "event " << i;
        ++shared;
    }
    EXPECT_GT(shared, 0u) << "cuts and their fades sound together";
    EXPECT_EQ(played.back().command, 0xFF);
    EXPECT_EQ(table.back().row, COMPOSE_ROWS - 1) << "the end sits on the very last row";
    EXPECT_NEAR(duration, SONG_SECONDS, 0.01);

    // The program prints the same listing.
    const RunResult r = run("'" + COMPOSE_PROGRAM + "' --events '" + MODULE_PATH + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    size_t lines = 0;
    for (char c : r.output) lines += c == '\n';
    // One line for each event and one more besides.
    EXPECT_EQ(lines, table.size() + 1);
    // The last row starts one row before the end of the song: 224.000 - 0.100 = 223.900 s.
    EXPECT_NE(r.output.find("223.900 s  ZFF  end of the show"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("   0.000 s  Z00  scene 0\n   0.000 s  Z10  sub-mode 0\n   0.000 s  Z81  fade 1\n"),
              std::string::npos)
        << r.output;
}

// Follows the sequencer's state through the running order, row by row: what is shown, from when,
// for how long, and what answers the music's landmarks.
TEST(Compose, RunningOrderShowsEverySceneSubModePostEffectAndFadeForLongEnough) {
    std::string error;
    const std::vector<ComposeShowEvent> events = composeShowEvents(&error);
    ASSERT_FALSE(events.empty()) << error;

    // What the commands seen so far add up to. Scene -1 means that none has been shown yet, and
    // such rows are not counted.
    struct State {
        int scene = -1, subMode = 0, post = 0, motion = 0, fade = 0;
    };
    State st;
    // Rows each state is on screen, by kind; the rows on which something visible changes.
    std::map<int, int> sceneRows, fadeRows, postRows, scene0Rows, scene11Rows, scene13Rows;
    std::set<int> answered;
    std::vector<int> sceneOrder, sceneStartRow, pageRows;
    size_t next = 0;
    // Each row first takes in its own events and is then counted with the state they leave, so a
    // command is on screen from its own row onwards. Events must be sorted by row: one that is out
    // of order would stop the inner loop for good, which the check of next after the loop reveals.
    for (int row = 0; row < COMPOSE_ROWS; ++row) {
        const State before = st;
        bool restart = false;
        for (; next < events.size() && events[next].row == row; ++next) {
            // The high half of the byte names the setting and the low half its value: 0x85 is
            // setting 8, the fade, with value 5.
            const int cmd = events[next].command >> 4, arg = events[next].command & 15;
            if (cmd == 0 && arg != st.scene) {
                // Scene changes must fall on every second bar line, which is every 32 rows at 16
                // rows a bar.
                EXPECT_EQ(row % (2 * COMPOSE_ROWS_PER_BAR), 0) << "scene " << arg << " off the phrase lines, row " << row;
                st.scene = arg;
                sceneOrder.push_back(arg);
                sceneStartRow.push_back(row);
            }
            // A sub-mode command counts as a visible change even when it repeats the current
            // value, unlike the other settings, which are compared with the state before the row.
            if (cmd == 1) st.subMode = arg, restart = true;
            if (cmd == 5) st.post = arg;
            if (cmd == 6) st.motion = arg != 0;
            if (cmd == 8) st.fade = arg;
            if (cmd == 15) {
                EXPECT_EQ(arg, 15);
                EXPECT_EQ(next, events.size() - 1) << "0xFF comes last";
            }
        }
        if (restart && st.scene == 13) pageRows.push_back(row);
        // Motion counts only while a post effect is on, since without one there is nothing for it
        // to move.
        if (restart || st.scene != before.scene || st.post != before.post ||
            (st.post != 0 && st.motion != before.motion) || st.fade != before.fade)
            answered.insert(row);
        if (st.scene < 0) continue;
        sceneRows[st.scene]++;
        fadeRows[st.fade]++;
        // Effect and motion share one key: effect 3 is counted under 6 when still and under 7 when
        // moving.
        if (st.post != 0) postRows[st.post * 2 + st.motion]++;
        if (st.scene == 0) scene0Rows[st.subMode]++;
        if (st.scene == 11) scene11Rows[st.subMode]++;
        if (st.scene == 13) scene13Rows[st.subMode]++;
    }
    EXPECT_EQ(next, events.size());
    // Everything the show can draw is on screen for at least half a second (five rows); the two
    // flashes, fades 1 and 2, for at least a tenth.
    constexpr int HALF_SECOND = 5;
    // Looking up a scene that was never shown adds it with 0 rows, so it fails the bound as it
    // should.
    for (int s = 0; s <= 14; ++s) EXPECT_GE(sceneRows[s], HALF_SECOND) << "scene " << s;
    for (int m : {0, 1, 2}) EXPECT_GE(scene0Rows[m], HALF_SECOND) << "titles, sub-mode " << m;
    for (int m : {0, 1, 2}) EXPECT_GE(scene11Rows[m], HALF_SECOND) << "music box, sub-mode " << m;
    for (int m = 0; m <= 4; ++m) EXPECT_GE(scene13Rows[m], HALF_SECOND) << "credits page " << m;
    // The lookups above have put 0, 1 and 2 into the map, so a size of 3 means that no other
    // sub-mode turned up in scene 0.
    EXPECT_EQ(scene0Rows.size(), 3u) << "no title sub-mode without a picture";
    for (int p = 1; p <= 6; ++p) {
        EXPECT_GE(postRows[p * 2], HALF_SECOND) << "post effect " << p << " still";
        EXPECT_GE(postRows[p * 2 + 1], HALF_SECOND) << "post effect " << p << " moving";
    }
    for (int f = 1; f <= 8; ++f) EXPECT_GE(fadeRows[f], f <= 2 ? 1 : HALF_SECOND) << "fade " << f;

    // The picture answers the music: every downbeat of the drops, every section start, theme
    // entry and the last hit; the credits turn their pages on phrase lines.
    for (const ComposeLandmark& l : composeLandmarks()) {
        if (l.kind == ComposeLandmark::DROP) {
            // A drop needs a change on each of its bars, endBar excluded; any other landmark needs
            // one only on the first row of its bar.
            for (int bar = l.bar; bar < l.endBar; ++bar)
                EXPECT_TRUE(answered.count(bar * COMPOSE_ROWS_PER_BAR)) << "drop downbeat, bar " << bar;
        } else {
            EXPECT_TRUE(answered.count(l.bar * COMPOSE_ROWS_PER_BAR)) << l.what << ", bar " << l.bar;
        }
    }
    // Exactly five sub-mode commands take effect in scene 13, as many as there are credits pages
    // above.
    ASSERT_EQ(pageRows.size(), 5u);
    for (int row : pageRows) EXPECT_EQ(row % (2 * COMPOSE_ROWS_PER_BAR), 0) << "credits page at row " << row;

    // Scene 0 opens and closes the show; each scene has the time its effect needs.
    ASSERT_GE(sceneOrder.size(), 2u);
    EXPECT_EQ(sceneOrder.front(), 0);
    EXPECT_EQ(sceneOrder.back(), 0);
    // Length of a scene's first appearance, up to the next change of scene or the end of the song.
    // Later appearances are ignored, so scene 0 is measured at the opening and not at the close; a
    // scene never shown gives 0 and fails its bound.
    auto secondsOf = [&](int s) {
        for (size_t i = 0; i < sceneOrder.size(); ++i) {
            if (sceneOrder[i] != s) continue;
            const int end = i + 1 < sceneOrder.size() ? sceneStartRow[i + 1] : COMPOSE_ROWS;
            return (end - sceneStartRow[i]) * COMPOSE_ROW_MS / 1000.0;
        }
        return 0.0;
    };
    EXPECT_GE(secondsOf(0), 7.5 + 6.0) << "the title's focus, then the second title";
    // 2108 / 40 is 52.7 s, or 527 rows of 100 ms.
    EXPECT_GE(secondsOf(10), 2108 / 40.0) << "the whole scroller message";
    EXPECT_GE(secondsOf(11), 10.0) << "the music box reaching full colour";
    EXPECT_GE(secondsOf(12), 18.0) << "the greets strip passing";
    EXPECT_GE(SONG_SECONDS, 180.0);
    EXPECT_LE(SONG_SECONDS, 240.0);
}

// Feeds small tables to the cue compiler. A refused table must return no events and set the error,
// and an accepted one must leave the error empty; both are checked because a caller may look at
// either.
TEST(Compose, CueTableMistakesAreCaughtBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::vector<ComposeCue> cues;
        size_t events; // 0: refused
    };
    // Marks a setting that the cue leaves alone and that therefore produces no command.
    const int K = CUE_KEEP;
    const std::vector<Case> cases = {
        {"scene, sub-mode and fade on one row, then post effect and motion on another",
         {{4, 0, 3, 2, K, K, 5, false, ""},
          {4, 8, K, K, 1, 1, K, false, ""},
          {5, 0, K, K, K, K, K, true, ""}},
         6},
        {"two cues on one row", {{4, 0, 3, 2, K, K, 5, false, ""}, {4, 0, K, K, K, K, 0, false, ""}}, 0},
        {"cues out of order", {{5, 0, 1, K, K, K, K, false, ""}, {4, 0, 2, K, K, K, K, false, ""}}, 0},
        {"a value above 15", {{4, 0, 16, K, K, K, K, false, ""}}, 0},
        {"a value below keep", {{4, 0, K, K, K, -2, K, false, ""}}, 0},
        {"a bar past the end", {{COMPOSE_BARS, 0, 1, 0, K, K, K, false, ""}}, 0},
        {"a row outside the bar", {{4, 16, 1, K, K, K, K, false, ""}}, 0},
    };
    for (const Case& c : cases) {
        // A new string for each case, so that a message from an earlier one cannot pass for this
        // one's.
        std::string error;
        const std::vector<ComposeShowEvent> events = composeCueEvents(c.cues, &error);
        EXPECT_EQ(events.size(), c.events) << c.what;
        EXPECT_EQ(error.empty(), c.events != 0) << c.what << ": " << error;
    }
    std::string error;
    const std::vector<ComposeShowEvent> e = composeCueEvents(cases[0].cues, &error);
    ASSERT_EQ(e.size(), 6u);
    // The first cue sets scene 3, sub-mode 2 and fade 5, giving 0x03, 0x12 and 0x85; the second
    // gives 0x51 and 0x61, and the end is 0xFF.
    const uint8_t bytes[] = {0x03, 0x12, 0x85, 0x51, 0x61, 0xFF};
    // Bar times 16 plus the row within the bar: 4 * 16 = 64, 4 * 16 + 8 = 72 and 5 * 16 = 80.
    // Slots count from 0 again on each new row.
    const int rows[] = {64, 64, 64, 72, 72, 80};
    const int slots[] = {0, 1, 2, 0, 1, 0};
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].command, bytes[i]) << i;
        EXPECT_EQ(e[i].row, rows[i]) << i;
        EXPECT_EQ(e[i].slot, slots[i]) << i;
    }
    // A whole cue fits the sync channels: all five settings and the end on one row.
    const std::vector<ComposeShowEvent> full =
        composeCueEvents({{COMPOSE_BARS - 1, 15, 1, 2, 3, 1, 4, true, ""}}, &error);
    ASSERT_EQ(full.size(), static_cast<size_t>(COMPOSE_SYNC_CHANNELS));
    EXPECT_EQ(full.back().slot, COMPOSE_SYNC_CHANNELS - 1);
    EXPECT_EQ(full.back().row, COMPOSE_ROWS - 1);
}

// Renders the song with and without its sync commands and compares every sample. A single
// difference means that a command meant for the show has reached the sound.
TEST_F(ComposeFiles, SyncChannelMakesNoSound) {
    const std::string withSync = writeModule(true, "with.it"), without = writeModule(false, "without.it");
    PlayerModule* a = playerLoad(withSync.c_str());
    PlayerModule* b = playerLoad(without.c_str());
    ASSERT_NE(a, nullptr) << playerError();
    ASSERT_NE(b, nullptr) << playerError();
    constexpr int32_t CHUNK = 4096;
    // Stereo, so a chunk needs two samples for each frame.
    std::vector<int16_t> bufA(CHUNK * 2), bufB(CHUNK * 2);
    int64_t frames = 0, differing = 0;
    int peak = 0;
    for (;;) {
        const int32_t na = playerRender(a, bufA.data(), CHUNK);
        const int32_t nb = playerRender(b, bufB.data(), CHUNK);
        // Equal counts are also what lets the loop below index both buffers with one bound.
        ASSERT_EQ(na, nb) << "at frame " << frames;
        if (na == 0) break;
        for (int32_t i = 0; i < na * 2; ++i) {
            // Differences are counted and judged once after the loop, so a mismatch gives one
            // failure and not thousands.
            differing += bufA[static_cast<size_t>(i)] != bufB[static_cast<size_t>(i)];
            peak = std::max(peak, std::abs(static_cast<int>(bufA[static_cast<size_t>(i)])));
        }
        frames += na;
    }
    playerFree(a);
    playerFree(b);
    EXPECT_EQ(differing, 0);
    EXPECT_NEAR(static_cast<double>(frames) / PLAYER_SAMPLE_RATE, SONG_SECONDS, 0.5);
    // 8000 and 29000 are about 0.24 and 0.89 of full scale.
    EXPECT_GT(peak, 8000) << "the music is there";
    EXPECT_LT(peak, 29000) << "and mixed with headroom";
}

// The arrangement as written into the grid: what a listener would hear as a fault.
TEST(ComposeSong, NoFourBarBlockReplaysAnEarlierOne) {
    const ComposeSong song = composeBuildSong(false);
    constexpr int BLOCK = 4 * COMPOSE_ROWS_PER_BAR;
    int worst = 0, worstBar = -1, worstEarlier = -1;
    // Compares each block of four bars, starting at any bar, with every block that ends before it
    // begins. Overlapping blocks are left out, because a held figure would match itself.
    for (int b = 4; b + 4 <= COMPOSE_BARS; ++b) {
        for (int e = 0; e + 4 <= b; ++e) {
            int same = 0, notes = 0;
            for (int r = 0; r < BLOCK; ++r) {
                for (int ch = CH_KICK; ch < CH_MIX; ++ch) {
                    const ComposeCell& x = composeCell(song, b * COMPOSE_ROWS_PER_BAR + r, ch);
                    const ComposeCell& y = composeCell(song, e * COMPOSE_ROWS_PER_BAR + r, ch);
                    // Only cells empty on both sides are skipped. A note against silence stays in
                    // the count as a difference, so a thinned-out repeat scores lower than an
                    // exact one.
                    if (x.note == NOTE_NONE && y.note == NOTE_NONE) continue;
                    ++notes;
                    // Volume and effects are not compared: the same notes played louder or softer
                    // still count as a replay.
                    same += x.note == y.note && x.sample == y.sample;
                }
            }
            // The division rounds down: 169 of 200 equal cells give 84 and pass, 170 give 85 and
            // fail.
            const int percent = notes ? same * 100 / notes : 0;
            if (percent > worst) worst = percent, worstBar = b, worstEarlier = e;
        }
    }
    EXPECT_LT(worst, 85) << "bars " << worstBar << "-" << worstBar + 3 << " replay bars " << worstEarlier << "-"
                         << worstEarlier + 3;
}

TEST(ComposeSong, BassClearOfTheKickAndDropsOutOfACutOut) {
    const ComposeSong song = composeBuildSong(false);
    // Every bass note at or above 55 Hz (A-1 at C-5 = 261.63 Hz is note 33).
    int lowest = 120;
    for (int r = 0; r < COMPOSE_ROWS; ++r) {
        const ComposeCell& c = composeCell(song, r, CH_BASS);
        if (c.note >= 0 && c.note < 120) lowest = std::min<int>(lowest, c.note);
    }
    EXPECT_GE(lowest, 33);
    // Note 48 is an octave under C-5, about 130.8 Hz.
    EXPECT_LT(lowest, 48) << "still a bass";

    // Before each drop half a bar in which no note starts; on its downbeat the kick and a level
    // above every section's outside the drops.
    std::vector<int> dropBars;
    for (const ComposeLandmark& l : composeLandmarks())
        if (l.kind == ComposeLandmark::DROP) dropBars.push_back(l.bar);
    ASSERT_EQ(dropBars.size(), 3u);
    // The level lasts until the next command changes it, so it is carried from row to row; -1
    // stands for rows before the first command.
    int level = -1, quietest = 128, loudestOutside = 0;
    std::vector<int> levelAt(COMPOSE_ROWS);
    for (int r = 0; r < COMPOSE_ROWS; ++r) {
        const ComposeCell& c = composeCell(song, r, CH_MIX);
        if (c.effect == FX_GLOBAL) level = c.param;
        levelAt[static_cast<size_t>(r)] = level;
    }
    ASSERT_GE(levelAt[0], 0) << "the level is set from the first row";
    for (int bar : dropBars) {
        const int drop = bar * COMPOSE_ROWS_PER_BAR;
        // Checks the last seven rows before the drop: for a drop at row 160 these are 153 to 159.
        // Row 152, the first of the half bar, is left free. Cuts are allowed since they only end a
        // sound.
        for (int r = drop - COMPOSE_ROWS_PER_BAR / 2 + 1; r < drop; ++r)
            for (int ch = CH_KICK; ch < CH_MIX; ++ch) {
                const int note = composeCell(song, r, ch).note;
                EXPECT_TRUE(note == NOTE_NONE || note == NOTE_CUT) << "bar " << bar << ", row " << r << ", channel " << ch;
            }
        EXPECT_EQ(composeCell(song, drop, CH_KICK).note, 60) << "bar " << bar;
        EXPECT_EQ(levelAt[static_cast<size_t>(drop)], 128) << "bar " << bar;
    }
    for (int r = 0; r < COMPOSE_ROWS; ++r) {
        bool inDrop = false;
        for (const ComposeLandmark& l : composeLandmarks())
            if (l.kind == ComposeLandmark::DROP && r >= l.bar * COMPOSE_ROWS_PER_BAR && r < l.endBar * COMPOSE_ROWS_PER_BAR)
                inDrop = true;
        if (inDrop) continue;
        loudestOutside = std::max(loudestOutside, levelAt[static_cast<size_t>(r)]);
        quietest = std::min(quietest, levelAt[static_cast<size_t>(r)]);
    }
    EXPECT_LT(loudestOutside, 128) << "the drops stand out";
    // Twice the quietest level may be at most 160, so the level is at most 80; against 128 that is
    // 20 * log10(80 / 128), about -4.1 dB.
    EXPECT_LE(quietest * 2, 128 + 32) << "the quiet parts at least 4 dB under the drops";
}

TEST(ComposeSong, PitchedInstrumentsHaveEnvelopes) {
    const ItModule m = composeModule(composeBuildSong(true));
    ASSERT_EQ(m.instruments.size(), m.samples.size()) << "one instrument per sample, same numbers";
    for (size_t i = 0; i < m.instruments.size(); ++i) EXPECT_EQ(m.instruments[i].sample, i + 1);
    // Sample numbers start at 1 and the vector at 0. The explicit return type hands out a
    // reference, where plain deduction would copy the whole instrument.
    auto ins = [&](int sample) -> const ItInstrument& { return m.instruments[static_cast<size_t>(sample - 1)]; };
    for (int s : {SMP_BASS, SMP_PAD, SMP_LEAD, SMP_PLUCK, SMP_BELL, SMP_CRASH}) {
        SCOPED_TRACE(ins(s).name);
        const ItEnvelope& v = ins(s).volumeEnvelope;
        ASSERT_TRUE(v.enabled);
        ASSERT_GE(v.nodes.size(), 2u);
        EXPECT_EQ(v.nodes.front().tick, 0);
        bool moves = false;
        for (size_t k = 1; k < v.nodes.size(); ++k) {
            // Ticks must rise strictly: two nodes on one tick would leave no time for the step
            // between them.
            EXPECT_GT(v.nodes[k].tick, v.nodes[k - 1].tick);
            moves = moves || v.nodes[k].value != v.nodes[0].value;
        }
        EXPECT_TRUE(moves) << "the level moves";
    }
    EXPECT_TRUE(ins(SMP_PAD).volumeEnvelope.loop) << "the pad keeps breathing";
    for (int s : {SMP_BASS, SMP_LEAD}) EXPECT_TRUE(ins(s).pitchEnvelope.enabled) << ins(s).name;
    // These drums rely on the decay within the sample itself.
    for (int s : {SMP_KICK, SMP_SNARE, SMP_CLAP, SMP_HAT_CLOSED}) EXPECT_FALSE(ins(s).volumeEnvelope.enabled);
}

TEST(ComposeSynth, SamplesAreFullScaleWithLoopsThatJoin) {
    const std::vector<ComposeSample> samples = composeSynthesizeSamples();
    ASSERT_EQ(samples.size(), static_cast<size_t>(COMPOSE_SAMPLE_COUNT));
    for (const ComposeSample& s : samples) {
        SCOPED_TRACE(s.name);
        ASSERT_FALSE(s.pcm.empty());
        int peak = 0;
        for (int16_t v : s.pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
        // The scale ends at 32767, so the loudest sample must come within about 1 dB of it.
        EXPECT_GT(peak, 30000) << "normalised: a silent or broken sample shows here";
        EXPECT_GE(s.c5Speed, 1000u);
        EXPECT_LE(s.c5Speed, 200000u);
        if (!s.loop) continue;
        ASSERT_LT(s.loopStart, s.loopEnd);
        // loopEnd is the first frame after the loop, so it may equal the length of the data.
        ASSERT_LE(s.loopEnd, s.pcm.size());
        // Neighbouring values of noise are unrelated, so there is no slope to continue.
        if (s.name == "noise") continue;
        // The frame after the loop's end is its start again: it continues the last two frames' slope.
        const int last = s.pcm[s.loopEnd - 1], before = s.pcm[s.loopEnd - 2], next = s.pcm[s.loopStart];
        // The expected value is last plus the step that led to it: 1000 then 1200 predicts 1400,
        // and the loop's first frame must lie less than 400 away from that.
        EXPECT_LT(std::abs(next - (2 * last - before)), 400) << "a click at the loop point";
    }
}

TEST(ComposeSynth, SineAndExponentialMatchTheLibraryToDoublePrecisionBounds) {
    constexpr double INPUTS[] = {-3.7, -1.25, -0.5, -0.26, 0.0, 0.1, 0.25, 0.3333, 0.74, 1.0, 12345.678};
    // composeSine takes whole turns and not radians, so 0.25 gives 1. The negative inputs and
    // 12345.678 test the reduction to a single turn.
    for (double c : INPUTS)
        EXPECT_NEAR(composeSine(c), std::sin(2.0 * 3.14159265358979323846 * c), 1e-9) << c;
    constexpr double POWERS[] = {-700.0, -50.0, -3.3, -0.01, 0.0, 0.5, 1.0, 20.0};
    // The ratio bounds the relative error. An absolute bound would mean nothing across this range,
    // where exp(-700) is about 1e-304 and exp(20) about 4.9e8.
    for (double x : POWERS) EXPECT_NEAR(composeExp(x) / std::exp(x), 1.0, 1e-12) << x;
}
