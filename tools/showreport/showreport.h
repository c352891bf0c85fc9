// showreport: figures of one offline run of the show, from its cell dump (the picture) and its WAV
// (the music). The picture side reads the dump frame by frame into small per-frame summaries; the
// sound side reads the whole WAV and measures ranges of it. Both halves are plain functions over
// the loaded data, so the program's output is a function of the two files alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int REPORT_GRID_CELLS = 80 * 50;
inline constexpr int REPORT_COLOURS = 16;
// The greys of the console palette: black, light grey, dark grey, white.
inline constexpr std::array<bool, REPORT_COLOURS> REPORT_GREY = {true,  false, false, false, false, false,
                                                                 false, true,  true,  false, false, false,
                                                                 false, false, false, true};

// ---- picture ------------------------------------------------------------------------------------

struct PictureFrame {
    int32_t timeMs;
    int8_t scene; // -1 before the first scene
    uint8_t subMode, postEffect, fade;
    float nonBlank; // share of non-blank cells, 0..1
    float change;   // share of cells that differ (character or attribute) from the frame before; -1 for the first
    std::array<uint16_t, REPORT_COLOURS> colourCells; // cells in which each colour is visible
};

// Reads a cell dump. False with a message naming the file when it is not one or is cut short.
[[nodiscard]] bool pictureLoad(const char* path, std::vector<PictureFrame>& frames, std::string& error);
// The summary of one grid (the change share left at -1). Exposed for the loader and its checks.
PictureFrame pictureSummary(const uint8_t* chars, const uint8_t* attrs);

// A stretch of show time, in ms: [startMs, endMs).
struct Stretch {
    double startMs, endMs;
    double mean; // the measured figure over the stretch (share), or -1
};

// Stretches made of every whole 1 s window whose mean non-blank share is below `limit`, trimmed at
// both ends to frames that are below it themselves.
std::vector<Stretch> pictureEmptyStretches(const std::vector<PictureFrame>& frames, double limit);
// The same for the mean change share (frames without a predecessor do not count).
std::vector<Stretch> pictureStillStretches(const std::vector<PictureFrame>& frames, double limit);
// Stretches made of every whole 1 s window in which no colour outside the greys is visible in at
// least `colourMin` of the cells on average, trimmed the same way.
std::vector<Stretch> pictureGreyStretches(const std::vector<PictureFrame>& frames, double colourMin);
// The frames of one second at the run's frame rate.
size_t pictureWindowFrames(const std::vector<PictureFrame>& frames);
// The end of the run: the last frame's time plus one frame period.
double pictureEndMs(const std::vector<PictureFrame>& frames);

// ---- sound --------------------------------------------------------------------------------------

struct Sound {
    int32_t rate = 0;
    int32_t channels = 0;
    std::vector<int16_t> samples; // interleaved
    double startSeconds = 0;      // the show time of the first sample
    double seconds() const { return rate > 0 && channels > 0 ? double(samples.size() / channels) / rate : 0.0; }
};

// Reads a 16-bit PCM WAV (mono or stereo). False with a message naming the file otherwise.
[[nodiscard]] bool soundLoad(const char* path, Sound& sound, std::string& error);

// Loudness figures of a range of the sound (show seconds, clipped to the sound).
struct Loudness {
    double integrated;   // LUFS, gated; -HUGE_VAL when silent
    double shortTermMax; // LUFS, the loudest 3 s window (or the whole range when shorter)
    double range;        // LU
    double truePeak;     // dBTP
};
Loudness soundLoudness(const Sound& sound, double from, double to);
// The ungated K-weighted loudness of the range as one block of at most 3 s (LUFS), e.g. one bar;
// -HUGE_VAL for a longer or empty range.
double soundBlockLoudness(const Sound& sound, double from, double to);
// The quietest 400 ms (momentary loudness, 100 ms steps) inside the range (LUFS).
double soundMomentaryMin(const Sound& sound, double from, double to);
// The short-term loudness (3 s) ending at each whole second from the start of the sound.
std::vector<double> soundShortTermPerSecond(const Sound& sound);

// Spectral figures of a range, from Hann-windowed spectra of both channels.
struct Spectrum {
    double lowShare;    // power below 100 Hz over all power
    double highShare;   // power above 2 kHz
    double bassMedian;  // median of the strongest peak in 30-250 Hz outside the kick band, Hz (0: none)
    double bassBelow60; // share of those peaks below 60 Hz
    double lowPower, highPower, totalPower; // the sums behind the shares, to pool ranges
    std::vector<double> bassPeaks;          // the peaks behind the median, Hz
};
Spectrum soundSpectrum(const Sound& sound, double from, double to, double kickLowHz, double kickHighHz);
// The mean power of the range over both channels, in dB of full scale (-120 for silence).
double soundPowerDb(const Sound& sound, double from, double to);
// Pearson correlation of left and right over the range (1 for mono).
double soundCorrelation(const Sound& sound, double from, double to);

// The module played once by libopenmpt at 44100 Hz from its start to `untilSeconds` (or its end)
// with every instrument (or, in a module without instruments, every sample) muted whose name does
// not contain `part` (case apart): the bass or the kick on its own, to find its pitch. False with a
// message naming the file.
[[nodiscard]] bool soundStem(const char* modulePath, const char* part, double untilSeconds, Sound& stem,
                             std::string& error);

// The whole of a file; false with "PATH: cannot read: reason" in error.
[[nodiscard]] bool reportReadFile(const char* path, std::vector<uint8_t>& bytes, std::string& error);

// ---- the module's patterns --------------------------------------------------------------------------

// Two bars are alike when, over the channels filled in either, on average at least this share of
// a channel's filled cells is the same (the volume value may differ a little).
inline constexpr double MODULE_REPLAY_ALIKE = 0.90;
inline constexpr int32_t MODULE_REPLAY_MIN_BARS = 3; // shorter runs of alike bars are not listed

// Bars [bar, bar + bars) played again from [of, of + bars), `alike` the mean share of alike cells.
struct ModuleReplay {
    int32_t bar, of, bars;
    double alike;
};
struct ModuleBars {
    double rowSeconds = 0; // the song's length over its rows (one tempo throughout)
    int32_t rowsPerBar = 0;
    int32_t bars = 0;
    std::vector<ModuleReplay> replays; // in bar order, not overlapping
};
// Reads the module's patterns in play order, cuts them into bars of `barSeconds` and finds the runs
// of MODULE_REPLAY_MIN_BARS or more bars that replay an earlier run (which ends before the replay
// starts), over the channels that play notes. False with a message naming the file.
[[nodiscard]] bool moduleBarsLoad(const char* path, double barSeconds, ModuleBars& bars, std::string& error);
