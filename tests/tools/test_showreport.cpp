// The show report: its picture figures on grids and frame sequences with known answers, its sound
// figures on synthetic WAVs, and the program on small fixture files.
#if ZK_HAVE_SHOWREPORT
#include "fixtures/shell.h"
#include "lib/itwriter.h"
#include "showreport/showreport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks the report at two levels: its picture and sound functions are called directly on frames
// and samples built in memory, and its command-line program is run through the shell on files
// written to a fresh temporary folder. Small builders at the top turn grids into a cell dump and
// functions of time into samples or WAV bytes. The tests feed these in and compare against figures
// worked out by hand, within tolerances. Error tests look for both the offending path and the
// reason in the message. Dump frames are spaced at 30 a second and sound at 44100 Hz, so frame
// numbers in a test convert to seconds by dividing by 30.
const std::string REPORT_PROGRAM = std::string(ZK_BINARY_DIR) + "/showreport";
constexpr int32_t RATE = 44100;

// ---- fixtures --------------------------------------------------------------------------------------

struct Grid {
    // The default is a blank screen: spaces with attribute 0x07, light grey on black, so Grid{}
    // serves as an empty picture. The low four bits of an attribute are the foreground colour and
    // the high four the background.
    std::vector<uint8_t> chars = std::vector<uint8_t>(REPORT_GRID_CELLS, ' ');
    std::vector<uint8_t> attrs = std::vector<uint8_t>(REPORT_GRID_CELLS, 0x07);
    uint8_t fade = 0;
};

Grid gridFilled(uint8_t c, uint8_t attr) {
    Grid g;
    std::fill(g.chars.begin(), g.chars.end(), c);
    std::fill(g.attrs.begin(), g.attrs.end(), attr);
    return g;
}

// Appends the low byte first, whatever the byte order of the machine. The shift binds tighter than
// the mask, so 0x1234 gives 34 12 00 00.
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
}
void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

// A cell dump of the given grids, frame k at k * 1000 / 30 ms.
std::string dumpBytes(const std::vector<Grid>& grids, int32_t firstFrame = 0) {
    std::string s = "ZKCELLS1";
    for (size_t k = 0; k < grids.size(); ++k) {
        // Times are whole milliseconds rounded down: frames 0 to 3 are at 0, 33, 66 and 100. The
        // sum is done in 64 bits before the multiplication by 1000.
        put32(s, static_cast<uint32_t>((firstFrame + static_cast<int64_t>(k)) * 1000 / 30));
        // The scene number, fixed at 1 for these dumps. With the four time bytes, two zero bytes
        // and the fade it makes an 8-byte frame header, followed by the characters and then the
        // attributes. Tests that cut or patch a dump count on this layout.
        s += static_cast<char>(1);
        s += std::string(2, '\0');
        s += static_cast<char>(grids[k].fade);
        s.append(grids[k].chars.begin(), grids[k].chars.end());
        s.append(grids[k].attrs.begin(), grids[k].attrs.end());
    }
    return s;
}

// A 16-bit PCM WAV of interleaved samples in -1 .. 1; `extraChunk` puts a LIST chunk before the data.
std::string wavBytes(const std::vector<double>& samples, int channels, bool extraChunk = false) {
    std::string data;
    // Clamping comes before the conversion because a value beyond 16 bits would not survive it.
    // Full scale is 32767 on both sides, so -1.0 becomes -32767. The cast to unsigned keeps the
    // bit pattern of negative samples for put16.
    for (double v : samples) put16(data, static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767))));
    std::string s = "RIFF";
    // The RIFF size counts what follows its own field: 36 bytes of headers plus the data, and 12
    // more for the LIST chunk (8 of header, 4 of content). Without that chunk the channel count
    // sits at byte 22, the sample width at 34, the data chunk at 36 and its size at 40; the WAV
    // test patches these places.
    put32(s, static_cast<uint32_t>(36 + data.size() + (extraChunk ? 12 : 0)));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1);
    put16(s, static_cast<uint16_t>(channels));
    put32(s, RATE);
    put32(s, static_cast<uint32_t>(RATE * channels * 2));
    put16(s, static_cast<uint16_t>(channels * 2));
    put16(s, 16);
    if (extraChunk) {
        s += "LIST";
        put32(s, 4);
        s += "INFO";
    }
    s += "data";
    put32(s, static_cast<uint32_t>(data.size()));
    return s + data;
}

// Stereo samples from a function of (time, channel).
std::vector<double> stereo(double seconds, const std::function<double(double, int)>& f) {
    // The length is rounded down to whole sample pairs, so 0.5 s gives 22050 pairs and 44100
    // values, left before right.
    const size_t n = static_cast<size_t>(seconds * RATE);
    std::vector<double> out(2 * n);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c) out[2 * i + c] = f(double(i) / RATE, c);
    return out;
}

double sine(double hz, double t) { return std::sin(2.0 * M_PI * hz * t); }

// Builds the sound in memory with the same rounding as wavBytes, so the figures can be tested
// without the file reader. The start time is left at its default; a test that needs the sound to
// begin later in the show sets it afterwards.
Sound soundOf(const std::vector<double>& samples, int channels) {
    Sound s;
    s.rate = RATE;
    s.channels = channels;
    for (double v : samples) s.samples.push_back(static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767)));
    return s;
}

// Gives each test its own folder, made before the test and deleted with its contents afterwards.
// Tests that check for leftovers depend on it holding nothing but what they wrote.
class ShowReportFiles : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the name has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/zk_showreport_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf " + fixture::shellQuote(dir)).c_str()), 0); }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // EXPECT is used since the ASSERT macros return without a value and cannot stand in a
        // function that returns a string. The test for null below then keeps the write from
        // running on a file that did not open.
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }
};

using fixture::run;
using fixture::RunResult;

// ---- picture ------------------------------------------------------------------------------------------

TEST(ShowReportPicture, BlankCellsAndVisibleColours) {
    // A uniform grid makes each expected figure either the whole grid or nothing. A cell counts
    // once for each colour that can be seen in it, so the letter with attribute 0x0C puts the full
    // cell count under both 0 and 12, and the counts together come to twice the grid. Blank means
    // that just black shows; a space on red is not blank.
    struct Case {
        const char* what;
        uint8_t c, attr;
        bool blank;
        std::vector<int> colours;
    };
    const Case cases[] = {
        {"space on black", ' ', 0x07, true, {0}},
        {"code 0 on black", 0, 0x0F, true, {0}},
        {"code 255 on black", 255, 0x0C, true, {0}},
        {"a letter black on black", 'A', 0x00, true, {0}},
        {"space on red", ' ', 0x40, false, {4}},
        {"a letter on black", 'A', 0x0C, false, {0, 12}},
        {"a letter on its own colour", 'A', 0x33, false, {3}},
        {"full block: only the foreground shows", 219, 0x1E, false, {14}},
        {"code 0 on blue: only the background shows", 0, 0x1F, false, {1}},
    };
    for (const Case& k : cases) {
        const Grid g = gridFilled(k.c, k.attr);
        const PictureFrame f = pictureSummary(g.chars.data(), g.attrs.data());
        EXPECT_FLOAT_EQ(f.nonBlank, k.blank ? 0.0f : 1.0f) << k.what;
        // No earlier grid is passed here, and -1 marks a change share that could not be measured,
        // as opposed to 0 for no change.
        EXPECT_FLOAT_EQ(f.change, -1.0f) << k.what;
        for (int c = 0; c < REPORT_COLOURS; ++c) {
            const bool shown = std::find(k.colours.begin(), k.colours.end(), c) != k.colours.end();
            EXPECT_EQ(f.colourCells[c], shown ? REPORT_GRID_CELLS : 0) << k.what << ", colour " << c;
        }
    }
}

// Frames at 30 fps for `seconds`, each set by `f(frame)`.
std::vector<PictureFrame> frameSequence(double seconds, const std::function<void(int32_t, PictureFrame&)>& f) {
    std::vector<PictureFrame> frames;
    for (int32_t k = 0; k < static_cast<int32_t>(std::lround(seconds * 30)); ++k) {
        PictureFrame p{};
        // Uses the same rounding as dumpBytes, which is why the stretch tests allow 1 ms either
        // way.
        p.timeMs = k * 1000 / 30;
        p.nonBlank = 0.5f;
        p.change = k == 0 ? -1.0f : 0.5f;
        p.colourCells[0] = REPORT_GRID_CELLS / 2;
        p.colourCells[4] = REPORT_GRID_CELLS / 2; // red: not grey
        f(k, p);
        frames.push_back(p);
    }
    return frames;
}

TEST(ShowReportPicture, StretchesFromOneSecondWindows) {
    // The range is half open: blankFrom(30, 90) blanks frames 30 to 89, which is 1000 to 3000 ms.
    // The inner lambda captures by value because it is called after blankFrom has returned.
    const auto blankFrom = [](int32_t first, int32_t last) {
        return [=](int32_t k, PictureFrame& p) {
            if (k >= first && k < last) p.nonBlank = 0.0f;
        };
    };
    struct Case {
        const char* what;
        double seconds;
        std::function<void(int32_t, PictureFrame&)> set;
        std::vector<std::pair<double, double>> empty; // expected stretches, ms
    };
    // The limit applies to the mean of a window, yet the expected edges are exact. A 30-frame
    // window with 27 blank frames and 3 busy ones averages 3 * 0.5 / 30 = 0.05, under the limit of
    // 0.10, but the 0.9 s case must give no stretch. Busy frames at the edges therefore may not be
    // counted into the length. In the flicker case a window with one full frame averages (1 + 29 *
    // 0.02) / 30 = 0.053, so the full frame must not split the stretch.
    const Case cases[] = {
        {"two seconds blank in the middle", 5, blankFrom(30, 90), {{1000, 3000}}},
        {"0.9 s blank is no stretch", 5, blankFrom(30, 57), {}},
        {"exactly 1 s blank", 5, blankFrom(60, 90), {{2000, 3000}}},
        {"blank to the end of the run", 3, blankFrom(45, 90), {{1500, 3000}}},
        // A figure flicking by for one frame every 1.26 s leaves the stretch nearly empty.
        {"a one-frame flicker inside", 6,
         [](int32_t k, PictureFrame& p) { p.nonBlank = k == 60 || k == 98 ? 1.0f : 0.02f; },
         {{0, 6000}}},
        {"all busy", 4, [](int32_t, PictureFrame&) {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<PictureFrame> frames = frameSequence(c.seconds, c.set);
        const std::vector<Stretch> got = pictureEmptyStretches(frames, 0.10);
        ASSERT_EQ(got.size(), c.empty.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].startMs, c.empty[i].first, 1.0) << c.what;
            EXPECT_NEAR(got[i].endMs, c.empty[i].second, 1.0) << c.what;
            EXPECT_LT(got[i].mean, 0.10) << c.what;
        }
    }
}

TEST(ShowReportPicture, StillAndGreyStretches) {
    // Still: under 2% of the cells changing from 1.0 s to 2.5 s; the first frame's missing figure
    // does not count.
    const std::vector<PictureFrame> still = frameSequence(4, [](int32_t k, PictureFrame& p) {
        // Frames 30 to 74 are 1000 to 2500 ms, and 0.01 is half the limit passed below.
        if (k >= 30 && k < 75) p.change = 0.01f;
    });
    const std::vector<Stretch> s = pictureStillStretches(still, 0.02);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NEAR(s[0].startMs, 1000, 1.0);
    EXPECT_NEAR(s[0].endMs, 2500, 1.0);
    EXPECT_NEAR(s[0].mean, 0.01, 1e-6);

    // Grey: 25 s with a colour in under 1% of the cells (it does not count), then red in half.
    const std::vector<PictureFrame> grey = frameSequence(30, [](int32_t k, PictureFrame& p) {
        // The comma keeps both assignments under the condition. A grid of 4000 cells gives 20 red
        // cells, a share of 0.005, below the 0.01 at which a colour counts. From frame 750, at 25
        // s, the default half grid of red ends the stretch.
        if (k < 750) p.colourCells[4] = REPORT_GRID_CELLS / 200, p.colourCells[8] = REPORT_GRID_CELLS / 2;
    });
    const std::vector<Stretch> g = pictureGreyStretches(grey, 0.01);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_NEAR(g[0].startMs, 0, 1.0);
    EXPECT_NEAR(g[0].endMs, 25000, 1.0);
    EXPECT_TRUE(pictureGreyStretches(frameSequence(30, [](int32_t, PictureFrame&) {}), 0.01).empty());
}

TEST_F(ShowReportFiles, DumpLoadsWithChangeShares) {
    std::vector<Grid> grids(3, gridFilled('#', 0x0C));
    // The changed positions reach 39 * 7 = 273, inside the 400 cells recoloured in the next grid.
    // Between grids 1 and 2 the 40 letters change back and 400 attributes change, but a cell with
    // both counts once: 400 of 4000, not 440.
    for (int i = 0; i < 40; ++i) grids[1].chars[i * 7] = '+';   // 1% of the cells
    for (int i = 0; i < 400; ++i) grids[2].attrs[i] = 0x0E;     // 10% (colour only)
    std::vector<PictureFrame> frames;
    std::string error;
    // Starting at frame 30 gives times of 1000, 1033 and 1066 ms, which shows that times come from
    // the file and not from the frame's position. The end lies one frame after the last time, near
    // 1100.
    ASSERT_TRUE(pictureLoad(write("a.dump", dumpBytes(grids, 30)).c_str(), frames, error)) << error;
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].timeMs, 1000);
    EXPECT_EQ(frames[0].scene, 1);
    EXPECT_FLOAT_EQ(frames[0].change, -1.0f);
    EXPECT_FLOAT_EQ(frames[1].change, 0.01f);
    EXPECT_FLOAT_EQ(frames[2].change, 0.10f); // the letters changed back inside the recoloured cells
    EXPECT_NEAR(pictureEndMs(frames), 1100, 1.5);

    struct Bad {
        const char* what;
        std::string bytes;
        const char* message;
    };
    std::string backwards = dumpBytes({Grid{}, Grid{}});
    // The offset skips the 8-byte magic, the first frame's 8-byte header and its 8000 bytes of
    // cells. The second time is 33, which fits in its low byte, so clearing that byte makes it 0,
    // equal to the first. Equal times must be refused as well as earlier ones.
    backwards[8 + 8 + 8000] = 0; // the second frame's time set to 0
    // The cut file holds the magic, one complete frame of 8008 bytes and 100 bytes of the next, so
    // the message has to name frame 1, counting from 0.
    const Bad bad[] = {
        {"not a dump", "ZKCELLS0" + std::string(100, 'x'), "not a cell dump"},
        {"cut short", dumpBytes(grids).substr(0, 8 + 8008 + 100), "cut short inside frame 1"},
        {"empty", "ZKCELLS1", "holds no frame"},
        {"time going back", backwards, "not later than the one before"},
    };
    for (const Bad& b : bad) {
        const std::string path = write("bad.dump", b.bytes);
        EXPECT_FALSE(pictureLoad(path.c_str(), frames, error)) << b.what;
        EXPECT_NE(error.find(path), std::string::npos) << b.what << ": " << error;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.what << ": " << error;
    }
}

// ---- sound ------------------------------------------------------------------------------------------------

TEST(ShowReportSound, LoudnessPeakAndCorrelationOfSines) {
    // A 997 Hz sine at amplitude 0.1 in both channels is -20 LUFS (stereo sums the channels'
    // power; K-weighting is near 0 dB there) with a true peak of -20 dBTP.
    struct Case {
        const char* what;
        std::function<double(double, int)> f;
        // NAN means two things in this table. Under lufs it leaves the loudness unchecked; under
        // correlation it is the expected result, and the function must return NaN.
        double lufs, peak, correlation;
    };
    // Loudness adds the power of the two channels, so opposite phase costs nothing and one silent
    // channel halves the power: 10 log10(0.5) is about -3, from -20 to -23. In the last case the
    // samples are 0.5 * sin(45 degrees) = 0.354 in size, about -9 dB, while the wave itself
    // reaches 0.5, about -6 dB. Reading off the largest sample would miss by 3 dB, far outside the
    // tolerance of 0.5.
    const Case cases[] = {
        {"in phase", [](double t, int) { return 0.1 * sine(997, t); }, -20.0, -20.0, 1.0},
        {"opposite phase", [](double t, int c) { return (c ? -0.1 : 0.1) * sine(997, t); }, -20.0, -20.0, -1.0},
        {"left only, 6 dB less power", [](double t, int c) { return c ? 0.0 : 0.1 * sine(997, t); }, -23.0, -20.0, NAN},
        {"different tones", [](double t, int c) { return 0.1 * sine(c ? 1499 : 997, t); }, NAN, -20.0, 0.0},
        // A true peak lies between samples: a quarter-rate sine sampled at 45 degrees peaks 3 dB
        // above its largest sample.
        {"peak between samples", [](double t, int) { return 0.5 * std::sin(2.0 * M_PI * RATE / 4 * t + M_PI / 4); }, NAN,
         20.0 * std::log10(0.5), 1.0},
    };
    for (const Case& k : cases) {
        const Sound s = soundOf(stereo(4, k.f), 2);
        const Loudness l = soundLoudness(s, 0, 4);
        if (!std::isnan(k.lufs)) {
            EXPECT_NEAR(l.integrated, k.lufs, 0.3) << k.what;
        }
        EXPECT_NEAR(l.truePeak, k.peak, 0.5) << k.what;
        const double c = soundCorrelation(s, 0, 4);
        if (std::isnan(k.correlation)) {
            EXPECT_TRUE(std::isnan(c)) << k.what; // silence in one channel: no correlation
        } else {
            EXPECT_NEAR(c, k.correlation, 0.02) << k.what;
        }
    }
}

TEST(ShowReportSound, RangeBlocksAndPartsOfTheSound) {
    // 10 s at -40 LUFS then 10 s at -20: the loudness range spans the two (about 20 LU); the
    // blocks and the quietest momentary loudness find each part; the sound starts at show time 100 s.
    Sound s = soundOf(stereo(20, [](double t, int) { return (t < 10 ? 0.01 : 0.1) * sine(997, t); }), 2);
    // From here the from and to arguments are show times, so 100 to 120 covers the whole sound and
    // the step in level is at 110.
    s.startSeconds = 100;
    EXPECT_NEAR(soundLoudness(s, 100, 120).range, 20.0, 1.5);
    EXPECT_NEAR(soundLoudness(s, 112, 120).integrated, -20.0, 0.3);
    EXPECT_NEAR(soundLoudness(s, 112, 120).shortTermMax, -20.0, 0.3);
    EXPECT_NEAR(soundBlockLoudness(s, 108.4, 110), -40.0, 0.3);
    EXPECT_NEAR(soundBlockLoudness(s, 110, 111.6), -20.0, 0.3);
    EXPECT_NEAR(soundBlockLoudness(s, 109.2, 110.8), -23.0, 0.3); // half of each: 10 log10(0.505)
    // A block over the length limit yields minus infinity, the same value that a span without
    // sound gives below. Callers have to expect it before doing arithmetic on the result.
    EXPECT_EQ(soundBlockLoudness(s, 100, 110), -HUGE_VAL);         // longer than 3 s
    EXPECT_NEAR(soundMomentaryMin(s, 108, 112), -40.0, 0.3);
    EXPECT_EQ(soundLoudness(s, 0, 50).integrated, -HUGE_VAL); // before the sound
    // This list is counted from the start of the sound, not in show time: entry 5 lies in the
    // quiet half and entry 15 in the loud one.
    const std::vector<double> perSecond = soundShortTermPerSecond(s);
    ASSERT_EQ(perSecond.size(), 20u);
    EXPECT_NEAR(perSecond[5], -40.0, 0.3);
    EXPECT_NEAR(perSecond[15], -20.0, 0.3);
}

TEST(ShowReportSound, SpectrumSharesAndBassPeak) {
    struct Case {
        const char* what;
        std::function<double(double, int)> f;
        double low, high, bass;
    };
    // NAN leaves a figure unchecked. The shares are parts of the total power, and 1 kHz falls in
    // neither the low nor the high part, so both are 0 there. In the last case the kick has nine
    // times the power of the bass (0.09 against 0.01). It still counts in the low share, which is
    // 1.0, but must not be taken for the bass peak.
    const Case cases[] = {
        {"50 Hz and 5 kHz, equal power", [](double t, int) { return 0.1 * (sine(50, t) + sine(5000, t)); }, 0.5, 0.5, NAN},
        {"1 kHz alone", [](double t, int) { return 0.1 * sine(1000, t); }, 0.0, 0.0, NAN},
        {"a bass at 82 Hz", [](double t, int) { return 0.2 * sine(82.4, t) + 0.05 * sine(1000, t); }, NAN, 0.0, 82.4},
        // The kick's band (40-50 Hz) is left out even when it is the stronger.
        {"a kick at 45 Hz over a bass at 73 Hz", [](double t, int) { return 0.3 * sine(45, t) + 0.1 * sine(73.4, t); },
         1.0, 0.0, 73.4},
    };
    for (const Case& k : cases) {
        // The last two arguments bound the band, in Hz, that the bass search passes over. The
        // module test passes 0, 0 to leave nothing out.
        const Spectrum sp = soundSpectrum(soundOf(stereo(3, k.f), 2), 0, 3, 40, 50);
        if (!std::isnan(k.low)) {
            EXPECT_NEAR(sp.lowShare, k.low, 0.02) << k.what;
        }
        EXPECT_NEAR(sp.highShare, k.high, 0.02) << k.what;
        if (!std::isnan(k.bass)) {
            EXPECT_NEAR(sp.bassMedian, k.bass, 1.0) << k.what;
            EXPECT_FALSE(sp.bassPeaks.empty()) << k.what;
        }
    }
}

TEST_F(ShowReportFiles, WavFilesReadOrRefusedByName) {
    // The right channel is a constant 0.25, so the second stored value is known exactly. It comes
    // out right just when the reader has skipped the LIST chunk and kept the left, right order.
    const std::vector<double> samples = stereo(0.5, [](double t, int c) { return c ? 0.25 : 0.5 * sine(440, t); });
    Sound s;
    std::string error;
    ASSERT_TRUE(soundLoad(write("a.wav", wavBytes(samples, 2, true)).c_str(), s, error)) << error;
    EXPECT_EQ(s.rate, RATE);
    EXPECT_EQ(s.channels, 2);
    EXPECT_NEAR(s.seconds(), 0.5, 1e-6);
    EXPECT_EQ(s.samples[1], static_cast<int16_t>(std::lround(0.25 * 32767)));
    // A data chunk that claims more than the file holds (a header written before the end was known).
    std::string streamed = wavBytes(samples, 2);
    // Bytes 40 to 43 hold the data size, which becomes 0xFFFFFFFF. The reader must stop at the end
    // of the file and still report 0.5 s.
    for (int i = 0; i < 4; ++i) streamed[40 + i] = static_cast<char>(0xFF);
    ASSERT_TRUE(soundLoad(write("s.wav", streamed).c_str(), s, error)) << error;
    EXPECT_NEAR(s.seconds(), 0.5, 1e-6);

    std::string eightBit = wavBytes(samples, 2);
    eightBit[34] = 8;
    std::string fiveChannels = wavBytes(samples, 2);
    fiveChannels[22] = 5;
    // Each file fails at a later stage of reading than a plain wrong name: the cut at 12 bytes
    // leaves RIFF, size and WAVE with no chunk, and the cut at 36 ends right after the format
    // chunk.
    const std::pair<std::string, const char*> bad[] = {
        {"RIFX" + std::string(40, '\0'), "not a WAV file"},
        {eightBit, "only 16-bit PCM"},
        {fiveChannels, "5 channels"},
        {wavBytes(samples, 2).substr(0, 12), "has no format chunk"},
        {wavBytes(samples, 2).substr(0, 36), "holds no sound data"},
    };
    for (const auto& [bytes, message] : bad) {
        const std::string path = write("bad.wav", bytes);
        EXPECT_FALSE(soundLoad(path.c_str(), s, error)) << message;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

TEST_F(ShowReportFiles, PartsOfTheModuleAloneGiveTheirPitch) {
    // Two looped sines of 441 Hz at C-5: "Deep Bass" played at C-3 (110.25 Hz) and "kick" at C-2
    // (55.125 Hz), one on each channel, for one 32-row pattern (3.84 s).
    ItModule m;
    m.name = "stems";
    m.channels = 2;
    for (const char* name : {"Deep Bass", "kick"}) {
        ItSample s;
        s.name = name;
        s.c5Speed = 44100;
        // One period takes 100 samples, so playing at 44100 Hz gives 441 Hz at note 60 (C-5). Note
        // 36 is two octaves lower, 441 / 4 = 110.25 Hz, and note 24 three, 441 / 8 = 55.125 Hz.
        for (int i = 0; i < 4410; i++) s.pcm16.push_back(static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI / 100)));
        s.loop = true;
        s.loopEnd = 4410;
        m.samples.push_back(s);
    }
    ItPattern p = itPatternMake(32);
    // Sample numbers in cells start at 1, with 0 for none, so instrument 1 plays m.samples[0].
    itCell(p, 0, 0).note = 36, itCell(p, 0, 0).instrument = 1;
    itCell(p, 0, 1).note = 24, itCell(p, 0, 1).instrument = 2;
    m.patterns.push_back(p);
    m.orders = {0};
    const std::string path = dir + "/stems.it";
    std::string error;
    ASSERT_TRUE(itWriteFile(m, path, error)) << error;

    // The part is matched without regard to case and anywhere in the sample name: "bass" finds
    // "Deep Bass" and "KICK" finds "kick". Both notes sound together in the module, so the right
    // pitch shows that the other part was silenced.
    const std::pair<const char*, double> parts[] = {{"bass", 110.25}, {"KICK", 55.125}};
    for (const auto& [part, hz] : parts) {
        Sound stem;
        ASSERT_TRUE(soundStem(path.c_str(), part, 100, stem, error)) << part << ": " << error;
        EXPECT_NEAR(stem.seconds(), 3.84, 0.15) << part;
        // The span stays clear of the start and end of the note. No band is left out, since the
        // kick's own 55 Hz has to be found.
        const Spectrum sp = soundSpectrum(stem, 0.5, 3.5, 0, 0);
        EXPECT_NEAR(sp.bassMedian, hz, 1.0) << part;
    }
    Sound stem;
    ASSERT_TRUE(soundStem(path.c_str(), "bass", 1.0, stem, error)) << error;
    EXPECT_LT(stem.seconds(), 1.2); // rendered only as far as asked
    EXPECT_FALSE(soundStem(path.c_str(), "snare", 100, stem, error));
    EXPECT_NE(error.find(path + ": no sample is named after 'snare'"), std::string::npos) << error;
    const std::string notModule = write("not.it", "IMPM but not really");
    EXPECT_FALSE(soundStem(notModule.c_str(), "bass", 100, stem, error));
    EXPECT_NE(error.find(notModule + ": not a module"), std::string::npos) << error;
}

TEST_F(ShowReportFiles, ReplayedBarsOfTheModule) {
    // Bars of 16 rows (1.6 s at speed 6, tempo 150), four to a pattern. Pattern 0 is a bass line,
    // 1 another, 2 pattern 0 again with one level nudged and other commands on the note-less
    // channel, 3 pattern 0 with a melody on a third channel. Played 0 1 2 3: bars 8-11 replay 0-3;
    // bars 12-15 do not (their melody is new).
    ItModule m;
    m.name = "replays";
    m.channels = 3;
    // A row lasts 6 * 2.5 / 150 = 0.1 s, so a bar of 1.6 s is 16 rows and a 64-row pattern is 6.4
    // s.
    m.initialTempo = 150;
    ItSample s;
    s.name = "sine";
    s.c5Speed = 44100;
    for (int i = 0; i < 441; i++) s.pcm16.push_back(static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI / 100)));
    s.loop = true;
    s.loopEnd = 441;
    m.samples.push_back(s);
    for (int p = 0; p < 4; ++p) {
        ItPattern pat = itPatternMake(64);
        for (int r = 0; r < 64; r += 4) {
            ItCell& bass = itCell(pat, r, 0);
            // The bass line repeats after seven notes while a bar holds four, so the bars start on
            // steps 0, 4, 1 and 5. No two bars within a pattern are alike, which leaves the
            // repeated pattern as the sole replay to find. Pattern 1 lies two octaves higher.
            bass.note = static_cast<uint8_t>((p == 1 ? 60 : 36) + (r / 4) % 7);
            bass.instrument = 1;
            // Row 20 falls in the second bar of pattern 2. The level differs by 2, and the
            // expected likeness is still 1.0, so a small change of volume may not break a replay.
            bass.volume = static_cast<uint8_t>(p == 2 && r == 20 ? 42 : 40);
            if (p == 3) itCell(pat, r, 2).note = static_cast<uint8_t>(72 + r % 5), itCell(pat, r, 2).instrument = 1;
        }
        itCell(pat, 0, 1).effect = itEffect('Z');
        itCell(pat, 0, 1).parameter = static_cast<uint8_t>(p);
        m.patterns.push_back(pat);
    }
    m.orders = {0, 1, 2, 3};
    const std::string path = dir + "/replays.it";
    std::string error;
    ASSERT_TRUE(itWriteFile(m, path, error)) << error;
    ModuleBars bars;
    ASSERT_TRUE(moduleBarsLoad(path.c_str(), 1.6, bars, error)) << error;
    EXPECT_EQ(bars.rowsPerBar, 16);
    EXPECT_EQ(bars.bars, 16);
    EXPECT_NEAR(bars.rowSeconds, 0.1, 1e-3);
    // The four matching bars are reported as one run starting at bar 8, not as four separate
    // replays.
    ASSERT_EQ(bars.replays.size(), 1u);
    EXPECT_EQ(bars.replays[0].bar, 8);
    EXPECT_EQ(bars.replays[0].of, 0);
    EXPECT_EQ(bars.replays[0].bars, 4);
    EXPECT_NEAR(bars.replays[0].alike, 1.0, 1e-9);
    const std::string notModule = write("not.it", "nothing to play");
    EXPECT_FALSE(moduleBarsLoad(notModule.c_str(), 1.6, bars, error));
    EXPECT_NE(error.find(notModule + ": not a module"), std::string::npos) << error;
}

// ---- the program -------------------------------------------------------------------------------------------

TEST_F(ShowReportFiles, ProgramReportsFixtureRun) {
    // 4 s: a red second, two blank seconds, a red second that comes with a fade; the music a quiet
    // bar then a loud one (the drop, 10 LU up), in bars of 1 s.
    std::vector<Grid> grids;
    for (int k = 0; k < 120; ++k) {
        // The letter changes with each frame, so every cell changes while the picture is red. The
        // blank frames are identical, which makes the middle a still stretch as well as an empty
        // one.
        Grid g = k >= 30 && k < 90 ? Grid{} : gridFilled(static_cast<uint8_t>('A' + k % 20), 0x4E);
        g.fade = k >= 90 ? 2 : 0;
        grids.push_back(g);
    }
    const std::string dump = write("run.dump", dumpBytes(grids));
    const std::string wav = write("run.wav", wavBytes(stereo(4, [](double t, int c) {
                                                    // The step from 0.01 to 0.0316 is 20 log10(3.16) =
                                                    // 10 dB. The loud half is near -30 LUFS, so the
                                                    // check for -16 to -14 has to fail while the check
                                                    // on the rise passes.
                                                    return (t < 2 ? 0.01 : 0.0316) * sine(c ? 1499 : 997, t);
                                                }), 2));
    // The comment and the empty line must be skipped. Bars count from 0, so with bars of 1 s the
    // drop starts at 2 s.
    const std::string sections = write("sections", "# bar kind name\n0 build the build\n\n2 drop the drop\n");
    const std::string csv = dir + "/seconds.csv";
    const RunResult r = run(REPORT_PROGRAM + " --dump " + fixture::shellQuote(dump) + " --wav " + fixture::shellQuote(wav) +
                      " --sections " + fixture::shellQuote(sections) + " --bar-seconds 1 --csv " +
                      fixture::shellQuote(csv) + " 2>&1");
    // Failed checks do not change the exit status: the report printed below contains several FAIL
    // lines and the program still returns 0.
    ASSERT_EQ(r.status, 0) << r.output;
    const char* expected[] = {
        "nearly empty (under 10% non-blank) for 1 s or more: 1 (2.0 s)",
        "      1.0 -     3.0 s    2.0 s  mean 0.0%",
        "  scene:  1 4.0 s (4.0)",
        "FAIL  no nearly empty stretch",
        "FAIL  no nearly still stretch",
        "PASS  no 20 s in greys alone",
        "the drop",
        "+10.0",
        "FAIL  music: integrated loudness -16 to -14 LUFS",
        "PASS  music: every drop's first bar at least 3 LU above the bar before",
        // The drop's downbeats: nothing at 2 s (its start), the fade at 3 s.
        "NOTHING               1 of 2; not at 2.0 s",
        "FAIL  picture: an answer on the downbeat of every bar in the drops",
        "  fade:  0 3.0 s (3.0)  2 1.0 s (1.0)",
    };
    for (const char* e : expected) EXPECT_NE(r.output.find(e), std::string::npos) << e << "\n" << r.output;
    const std::vector<std::string> rows = fixture::lines(fixture::readFile(csv));
    // One header and one row for each of the four seconds, so rows[1] is second 0 and rows[2] is
    // the first blank second. The colour column has one place for each of the 16 colours, a dot or
    // its hex digit: attribute 0x4E shows 4 and E.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "second,non_blank,change,colours,short_term_lufs,scenes");
    EXPECT_EQ(rows[2].rfind("1,0.0000,", 0), 0u) << rows[2];
    EXPECT_NE(rows[1].find(",....4.........E.,"), std::string::npos) << rows[1];
}

TEST_F(ShowReportFiles, ProgramRefusesBadInputWithClearErrors) {
    const std::string wav = write("a.wav", wavBytes(stereo(1, [](double, int) { return 0.0; }), 2));
    const std::string dump = write("a.dump", dumpBytes({Grid{}}));
    const std::string sections = write("sections", "0 beat one\n4 dance two\n");
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"--dump " + dir + "/missing.dump --wav " + wav, 1, dir + "/missing.dump: cannot read"},
        {"--dump " + dump + " --wav " + dump, 1, dump + ": not a WAV file"},
        {"--dump " + dump, 2, "--dump and --wav go together"},
        {"--dump " + dump + " --wav " + wav + " --sections " + sections, 1, sections + ":2: unknown kind 'dance'"},
        {"--from 5 --to 2", 2, "--to must come after --from"},
        {"--bar-seconds x", 2, "--bar-seconds needs a number"},
        {"--program " + dir + "/no-such-program --to 1", 1, dir + "/no-such-program: "},
    };
    for (const Case& c : cases) {
        const RunResult r = run(REPORT_PROGRAM + " " + c.args + " 2>&1");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
    }
}

TEST_F(ShowReportFiles, ProgramRunsAPartOfTheShow) {
    // TMPDIR points into the test's own folder, so that anything the program leaves behind shows
    // up in the listing at the end.
    const RunResult r = run("cd " + fixture::shellQuote(dir) + " && TMPDIR=" + fixture::shellQuote(dir) + " " +
                      REPORT_PROGRAM + " --program " + fixture::shellQuote(ZK_PROGRAM) + " --data " +
                      fixture::shellQuote(ZK_SOURCE_DIR) + " --from 1 --to 2.5 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    // Both ends are included: frames 30 to 75 are 46 frames. The last one starts at 2.5 s and
    // lasts 1/30 s, hence the end at 2.533.
    EXPECT_NE(r.output.find("SHOW REPORT  1.000 - 2.533 s, 46 frames; sound 1.000 - 2.533 s"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("CHECKS"), std::string::npos) << r.output;
    // The run's temporary folder is gone.
    EXPECT_EQ(run("ls " + fixture::shellQuote(dir)).output, "");
}

TEST_F(ShowReportFiles, ProgramInterruptedRemovesItsTemporaryFiles) {
    // SIGTERM while the show runs for the report: both stop and the temporary folder goes.
    const std::string script =
        "TMPDIR=" + fixture::shellQuote(dir) + " " + REPORT_PROGRAM + " --program " + fixture::shellQuote(ZK_PROGRAM) +
        " --data " + fixture::shellQuote(ZK_SOURCE_DIR) + " >/dev/null 2>" + fixture::shellQuote(dir + "/err") +
        " & pid=$!; for i in $(seq 600); do ls -A " + fixture::shellQuote(dir) +
        "/showreport.*/ 2>/dev/null | grep -q . && break; sleep 0.1; done; kill -TERM $pid; wait $pid; echo $?";
    const RunResult r = run(script);
    EXPECT_EQ(r.output, "1\n");
    EXPECT_NE(fixture::readFile(dir + "/err").find("showreport: interrupted: the temporary files were removed"),
              std::string::npos)
        << fixture::readFile(dir + "/err");
    EXPECT_EQ(run("ls " + fixture::shellQuote(dir)).output, "err\n");
}

} // namespace
#endif
