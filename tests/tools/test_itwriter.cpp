/*
 * Checks the module writer against the Impulse Tracker format in three ways. Some tests read the
 * written bytes back at fixed offsets, with unpack() decoding the patterns for comparison with the
 * cells that went in; one loads the result through libopenmpt; the last has openmpt123 and xmp
 * play it and compares their durations. A separate test spoils a valid module in one respect at a
 * time and expects an error. Most of them start from the module that fixture::syncModule() builds,
 * so the counts, offsets and lengths spelled out here depend on it.
 */
#include "lib/itwriter.h"

#include "fixtures/syncmodule.h"

#include <libopenmpt/libopenmpt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Little-endian read. at() throws when the offset lies outside the file, so a wrong offset or a
// short file fails the test and nothing is read beyond the data.
uint32_t u16(const std::vector<uint8_t>& b, size_t at) {
    return b.at(at) | b.at(at + 1) << 8;
}
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    // u16 returns an unsigned value, so moving the upper half up by 16 cannot touch a sign bit.
    return u16(b, at) | u16(b, at + 2) << 16;
}

std::vector<uint8_t> written(const ItModule& m) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(itWrite(m, out, error)) << error;
    return out;
}

// Reads a packed pattern back into cells, by the same rules a player applies (mask bits 1, 2, 4,
// 8 for new values; 16, 32, 64, 128 for the channel's last ones).
ItPattern unpack(const std::vector<uint8_t>& b, size_t at) {
    // The 8-byte header holds the packed length and the row count; the length does not include the
    // header itself.
    const uint32_t length = u16(b, at), rows = u16(b, at + 2);
    ItPattern p = itPatternMake(static_cast<int32_t>(rows));
    uint8_t lastMask[64] = {};
    ItCell last[64];
    size_t i = at + 8, end = i + length;
    for (uint32_t row = 0; row < rows && i < end;) {
        uint8_t channelByte = b.at(i++);
        // A zero byte ends the row. Rows without notes consist of this byte alone, and their cells
        // stay as itPatternMake left them.
        if (channelByte == 0) {
            row++;
            continue;
        }
        // Channel numbers are stored from 1, with bit 128 saying that a new mask follows: 0x83 is
        // channel index 2 with a mask, and a later 0x03 is the same channel using that mask again.
        int ch = (channelByte - 1) & 63;
        if (channelByte & 0x80) lastMask[ch] = b.at(i++);
        uint8_t mask = lastMask[ch];
        ItCell& c = itCell(p, static_cast<int32_t>(row), ch);
        // New values come in the fixed order note, instrument, volume, effect, and are remembered
        // per channel. Reading them in another order would shift everything after them.
        if (mask & 1) last[ch].note = b.at(i++);
        if (mask & 2) last[ch].instrument = b.at(i++);
        if (mask & 4) last[ch].volume = b.at(i++);
        if (mask & 8) {
            last[ch].effect = b.at(i++);
            last[ch].parameter = b.at(i++);
        }
        // Either bit fills the cell, from the value just read or from the remembered one: mask 33
        // reads a new note and repeats the last instrument.
        if (mask & (1 | 16)) c.note = last[ch].note;
        if (mask & (2 | 32)) c.instrument = last[ch].instrument;
        if (mask & (4 | 64)) c.volume = last[ch].volume;
        if (mask & (8 | 128)) {
            c.effect = last[ch].effect;
            c.parameter = last[ch].parameter;
        }
    }
    // The rows must use up the packed length exactly, so both spare bytes and a length that is too
    // short show here.
    EXPECT_EQ(i, end);
    return p;
}

TEST(ItWriter, HeaderOrdersOffsetsAndEmptyMidiConfiguration) {
    ItModule m = fixture::syncModule();
    std::vector<uint8_t> b = written(m);
    // The plain indexing below is unchecked, so the whole fixed header has to be there first.
    ASSERT_GE(b.size(), 0xC0u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "IMPM");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 4)), "sync fixture");
    EXPECT_EQ(u16(b, 0x20), 3u); // two orders and the end marker
    // No instruments, so the offset table starts directly with the one sample, followed by the
    // three patterns.
    EXPECT_EQ(u16(b, 0x22), 0u);
    EXPECT_EQ(u16(b, 0x24), 1u);
    EXPECT_EQ(u16(b, 0x26), 3u);
    EXPECT_EQ(u16(b, 0x28), 0x0214u);        // created with
    EXPECT_EQ(u16(b, 0x2A), 0x0214u);        // compatible with
    EXPECT_EQ(u16(b, 0x2C), 1u | 8u | 128u); // stereo, linear slides, embedded MIDI configuration
    EXPECT_EQ(u16(b, 0x2E), 8u);             // MIDI configuration present
    EXPECT_EQ(b[0x32], 6);
    EXPECT_EQ(b[0x33], 125);
    EXPECT_EQ(b[0x40], 32);       // channel 0 centred
    EXPECT_EQ(b[0x43], 32 + 128); // channel 3 switched off
    EXPECT_EQ(b[0xC0], 0);
    EXPECT_EQ(b[0xC1], 1);
    EXPECT_EQ(b[0xC2], 255);
    // Offsets follow the orders; the MIDI configuration (153 macros of 32 bytes, all empty) comes
    // straight after them and before the first sample header.
    const size_t offsets = 0xC0 + 3, midi = offsets + 4 * (1 + 3);
    const size_t sampleHeader = u32(b, offsets);
    EXPECT_EQ(sampleHeader, midi + 4896);
    for (size_t i = midi; i < midi + 4896; i++) ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(std::string(b.begin() + static_cast<long>(sampleHeader),
                          b.begin() + static_cast<long>(sampleHeader) + 4),
              "IMPS");
    EXPECT_EQ(b[sampleHeader + 0x12], 1 | 2 | 16); // data, 16-bit, loop
    EXPECT_EQ(b[sampleHeader + 0x2E], 1);          // signed
    // The length is counted in samples and not in bytes: 4410 of them take up 8820 bytes at the
    // end of the file.
    EXPECT_EQ(u32(b, sampleHeader + 0x30), 4410u);
    EXPECT_EQ(u32(b, sampleHeader + 0x3C), 44100u);
    const size_t data = u32(b, sampleHeader + 0x48);
    EXPECT_EQ(data + 2 * 4410, b.size()); // sample data last
    EXPECT_EQ(static_cast<int16_t>(u16(b, data + 2 * 25)), m.samples[0].pcm16[25]);

    for (size_t p = 0; p < 3; p++) {
        // Skips the single sample offset to reach the offset of pattern p.
        ItPattern back = unpack(b, u32(b, offsets + 4 + 4 * p));
        ASSERT_EQ(back.rows, m.patterns[p].rows);
        for (int32_t row = 0; row < back.rows; row++) {
            for (int32_t ch = 0; ch < 3; ch++) {
                const ItCell& x = itCell(back, row, ch);
                const ItCell& y = itCell(m.patterns[p], row, ch);
                ASSERT_TRUE(x.note == y.note && x.instrument == y.instrument && x.volume == y.volume &&
                            x.effect == y.effect && x.parameter == y.parameter)
                    << "pattern " << p << " row " << row << " channel " << ch;
            }
        }
    }
}

// Covers what the sync fixture leaves out: instruments, a keyboard table, an envelope and 8-bit
// data. The bytes are checked first, then libopenmpt must accept the same buffer and render from
// it.
TEST(ItWriter, InstrumentsAndEightBitSamplesLoad) {
    ItModule m;
    m.channels = 2;
    ItSample s;
    s.sixteenBit = false;
    for (int i = 0; i < 1000; i++) s.pcm8.push_back(static_cast<int8_t>(i % 64 - 32));
    s.c5Speed = 22050;
    m.samples = {s, s};
    ItInstrument ins;
    ins.name = "bell";
    ins.sample = 1;
    // Overrides the instrument's own sample for this one note, while note 60 keeps sample 1.
    ins.keyboardSample[72] = 2;
    ins.volumeEnvelope.enabled = true;
    ins.volumeEnvelope.nodes = {{64, 0}, {32, 10}, {0, 40}};
    m.instruments = {ins};
    ItPattern p = itPatternMake(32);
    itCell(p, 0, 0).note = IT_NOTE_C5;
    itCell(p, 0, 0).instrument = 1;
    itCell(p, 4, 1).note = 72;
    itCell(p, 4, 1).instrument = 1;
    m.patterns = {p};
    m.orders = {0};
    std::vector<uint8_t> b = written(m);
    EXPECT_EQ(u16(b, 0x2C) & 4, 4u); // instruments in use
    // One order and the end marker take 2 bytes, so the offsets start at 0xC2, with the
    // instruments first.
    const size_t instrument = u32(b, 0xC0 + 2);
    EXPECT_EQ(
        std::string(b.begin() + static_cast<long>(instrument), b.begin() + static_cast<long>(instrument) + 4),
        "IMPI");
    // The table holds a pair of bytes, note and sample, for each key, hence 2 * 72 and then 1 for
    // the sample.
    EXPECT_EQ(b[instrument + 0x40 + 2 * 72 + 1], 2); // keyboard: note 72 plays sample 2
    EXPECT_EQ(b[instrument + 0x40 + 2 * 60 + 1], 1);
    EXPECT_EQ(b[instrument + 0x130], 1); // volume envelope on
    EXPECT_EQ(b[instrument + 0x131], 3); // three nodes
    // After the flags, the node count and four loop bytes come nodes of 3 bytes: the value, then a
    // 16-bit tick. This skips the first node and the second one's value, and reads its tick, 10.
    EXPECT_EQ(u16(b, instrument + 0x130 + 6 + 3 + 1), 10u);

    openmpt_module* mod = openmpt_module_create_from_memory2(b.data(), b.size(), nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(openmpt_module_get_num_instruments(mod), 1);
    EXPECT_EQ(openmpt_module_get_num_samples(mod), 2);
    // 1000 stereo frames are 2000 values.
    int16_t pcm[2000];
    EXPECT_EQ(openmpt_module_read_interleaved_stereo(mod, 44100, 1000, pcm), 1000u);
    openmpt_module_destroy(mod);
}

// Each case changes a fresh copy of a valid module in one way, so an error can only come from that
// change. Several values sit right at the border: 31 rows are refused while the 32 of the test
// above are written.
TEST(ItWriter, LimitsAreErrorsNotFiles) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(ItModule&);
    };
    const Case cases[] = {
        {"no channels", [](ItModule& m) { m.channels = 0; }},
        {"65 channels", [](ItModule& m) { m.channels = 65; }},
        {"31 rows", [](ItModule& m) { m.patterns[0] = itPatternMake(31); }},
        {"201 rows", [](ItModule& m) { m.patterns[0] = itPatternMake(201); }},
        {"order of a missing pattern", [](ItModule& m) { m.orders.push_back(7); }},
        {"no orders", [](ItModule& m) { m.orders.clear(); }},
        {"loop past the data", [](ItModule& m) { m.samples[0].loopEnd = 5000; }},
        {"tempo 31", [](ItModule& m) { m.initialTempo = 31; }},
        {"one-node envelope",
         [](ItModule& m) {
             ItInstrument ins;
             ins.volumeEnvelope.enabled = true;
             ins.volumeEnvelope.nodes = {{64, 0}};
             m.instruments = {ins};
         }},
    };
    for (const Case& c : cases) {
        ItModule m = fixture::syncModule();
        c.spoil(m);
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(itWrite(m, out, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // Here the module is valid and only the folder is absent, so the message has to name the path.
    std::string error;
    EXPECT_FALSE(itWriteFile(fixture::syncModule(), "/nonexistent-dir/x.it", error));
    EXPECT_NE(error.find("/nonexistent-dir/x.it"), std::string::npos) << error;
}

bool haveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns what the command prints on its standard output; callers add 2>&1 to include errors. A
// failure is appended as text, so they detect it by searching for "exit status". The number is the
// raw value from pclose, where an exit code of 1 appears as 256.
std::string runOutput(const std::string& command) {
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) text += buffer;
    int status = pclose(p);
    if (status != 0) text += "\n[exit status " + std::to_string(status) + "]";
    return text;
}

// Frames in a 16-bit stereo WAV file's data chunk.
int64_t wavFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Braces are needed here: with parentheses this line would declare a function.
    std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (size_t at = 12; at + 8 <= b.size(); at += 8 + u32(b, at + 4)) {
        // Two channels of 2 bytes make 4 bytes a frame, so 176400 bytes are 44100 frames. A file
        // that cannot be opened reads as empty and gives -1, as does one without a data chunk.
        if (std::memcmp(b.data() + at, "data", 4) == 0) return u32(b, at + 4) / 4;
    }
    return -1;
}

// The writer's files must be Impulse Tracker modules to other players too, not just to ours.
TEST(ItWriter, TwoIndependentPlayersLoadRenderAndAgreeOnTheDuration) {
    const bool openmpt = haveProgram("openmpt123"), xmp = haveProgram("xmp");
    if (!openmpt || !xmp) GTEST_SKIP() << "openmpt123 and xmp are needed";
    const std::string path = fixture::writeModule(fixture::syncModule(), "itwriter-players");
    // Converted to double before multiplying, so the product is not computed in integers.
    const double expected = double{fixture::SONG_TICKS} * fixture::TICK_FRAMES / 44100.0;

    std::string info = runOutput("openmpt123 --info '" + path + "' 2>&1");
    ASSERT_EQ(info.find("exit status"), std::string::npos) << info;
    EXPECT_NE(info.find("Impulse Tracker 2.14"), std::string::npos) << info;
    size_t at = info.find("Duration...: ");
    ASSERT_NE(at, std::string::npos) << info;
    int minutes = 0;
    double seconds = 0;
    // The label "Duration...: " is 13 characters long, so scanning starts at the minutes.
    ASSERT_EQ(std::sscanf(info.c_str() + at + 13, "%d:%lf", &minutes, &seconds), 2) << info;
    const double openmptSeconds = minutes * 60 + seconds;
    std::string rendered =
        runOutput("openmpt123 --batch --quiet --force --render --samplerate 44100 --no-float "
                  "--output-type wav '" +
                  path + "' 2>&1");
    EXPECT_EQ(rendered.find("exit status"), std::string::npos) << rendered;
    EXPECT_GT(wavFrames(path + ".wav"), 0);

    // A name of its own, so that xmp does not overwrite the render that openmpt123 put at path +
    // ".wav".
    const std::string xmpWav = path + ".xmp.wav";
    std::string xmpText = runOutput("xmp --quiet -o '" + xmpWav + "' '" + path + "' 2>&1");
    EXPECT_EQ(xmpText.find("exit status"), std::string::npos) << xmpText;
    const double xmpSeconds = static_cast<double>(wavFrames(xmpWav)) / 44100.0;

    // 0.002 s is about 88 frames at 44100 Hz. The first duration is the one openmpt123 reports,
    // the second is counted from the frames xmp wrote.
    EXPECT_NEAR(openmptSeconds, expected, 0.002);
    EXPECT_NEAR(xmpSeconds, expected, 0.002);
    EXPECT_NEAR(openmptSeconds, xmpSeconds, 0.002);
}

} // namespace
