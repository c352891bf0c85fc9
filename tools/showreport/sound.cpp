// The sound half of the report: the WAV read whole, loudness after EBU R 128 (K-weighting, gating,
// loudness range and 4x oversampled true peak, all done by libebur128), spectra by FFTW, and the
// correlation of the two channels; and one part of the module rendered on its own by libopenmpt.
#include "showreport/showreport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ebur128.h>
#include <fftw3.h>
#include <libopenmpt/libopenmpt.h>
#include <libopenmpt/libopenmpt_ext.h>
#include <memory>

namespace {

constexpr int32_t SPECTRUM_SIZE = 16384; // 2.7 Hz per bin at 44100 Hz: fine enough to part 45 from 55 Hz
// Both limits are strict, so a bin exactly at 100 or 2000 Hz counts for neither share, only for
// the total.
constexpr double LOW_HZ = 100.0, HIGH_HZ = 2000.0;
constexpr double BASS_LOW_HZ = 30.0, BASS_HIGH_HZ = 250.0;
constexpr double STEP_SECONDS = 0.1; // the 100 ms steps in which loudness is followed
constexpr unsigned long SHORT_TERM_MS = 3000;

// The bytes promote to int, so the top one is widened to uint32_t first: shifted by 24 as an int,
// a value of 128 or more would reach the sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// ebur128_destroy takes the address of the pointer and clears it, so it is given the deleter's own
// copy.
struct StateFree {
    void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};
using StatePtr = std::unique_ptr<ebur128_state, StateFree>;

// The sample frames [first, last) of the show seconds [from, to), clipped to the sound.
void frameRange(const Sound& s, double from, double to, size_t* first, size_t* last) {
    // A default Sound has 0 channels; the max keeps the division defined and gives 0 frames.
    const double n = double(s.samples.size() / std::max(s.channels, 1));
    // Clamping comes before the cast because a negative double has no size_t value. With the sound
    // starting at 2 s and 44100 Hz, t = 2.5 gives frame 22050 and t = 1 gives 0. Rounding a shared
    // boundary the same way lets adjoining ranges meet without gap or overlap.
    const auto at = [&](double t) { return static_cast<size_t>(std::clamp(std::round((t - s.startSeconds) * s.rate), 0.0, n)); };
    *first = at(from);
    *last = std::max(*first, at(to));
}

// The result is null when libebur128 cannot set the state up, so callers test it before feeding
// it.
StatePtr stateFor(const Sound& s, int mode) {
    return StatePtr(ebur128_init(static_cast<unsigned>(s.channels), static_cast<unsigned long>(s.rate), mode));
}

// Both first and count are in sample frames; only the offset into the interleaved samples is
// multiplied by the channels.
void stateAdd(ebur128_state* st, const Sound& s, size_t first, size_t count) {
    if (count > 0) ebur128_add_frames_short(st, s.samples.data() + first * s.channels, count);
}

// For amplitudes, not powers: 1.0 gives 0 dB and 0.5 about -6 dB.
double decibels(double amplitude) { return amplitude > 0 ? 20.0 * std::log10(amplitude) : -HUGE_VAL; }

} // namespace

// Walks the RIFF chunks, skipping unknown ones, and returns at the first data chunk. The format
// has to be known by then, since it sets the frame size. The start time stays 0 for the caller to
// set.
bool soundLoad(const char* path, Sound& sound, std::string& error) {
    sound = Sound{};
    std::vector<uint8_t> bytes;
    if (!reportReadFile(path, bytes, error)) return false;
    const std::string name(path);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = name + ": not a WAV file (no RIFF/WAVE header)";
        return false;
    }
    bool haveFormat = false;
    size_t pos = 12;
    // A whole 8-byte chunk header must remain, which also keeps the subtraction for the available
    // bytes from wrapping below zero.
    while (pos + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + pos;
        const size_t size = le32(chunk + 4);
        const size_t body = pos + 8;
        // A chunk that claims more than the file holds (a streamed header) runs to the end of the file.
        const size_t avail = std::min(size, bytes.size() - body);
        // Offsets count from the chunk header, so the body's 16 required bytes are chunk + 8 to
        // chunk + 23, the last two being the bit depth.
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (avail < 16) {
                error = name + ": the format chunk is too short";
                return false;
            }
            const uint16_t format = le16(chunk + 8), channels = le16(chunk + 10), bits = le16(chunk + 22);
            const uint32_t rate = le32(chunk + 12);
            if ((format != 1 && format != 0xFFFE) || bits != 16) {
                error = name + ": only 16-bit PCM is read (format " + std::to_string(format) + ", " +
                        std::to_string(bits) + " bits)";
                return false;
            }
            // Later code leans on these limits: it divides by the rate and the channel count, and
            // the correlation takes any sound that is not mono as left and right pairs.
            if (channels < 1 || channels > 2 || rate < 8000 || rate > 384000) {
                error = name + ": " + std::to_string(channels) + " channels at " + std::to_string(rate) +
                        " Hz: mono or stereo at 8000 to 384000 Hz is read";
                return false;
            }
            sound.channels = channels;
            sound.rate = static_cast<int32_t>(rate);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                error = name + ": the sound data comes before its format";
                return false;
            }
            // A frame cut off at the end is dropped: 10 bytes of stereo make 10 / 4 = 2 frames,
            // and 8 bytes are copied.
            const size_t frames = avail / (2 * sound.channels);
            sound.samples.resize(frames * sound.channels);
            std::memcpy(sound.samples.data(), bytes.data() + body, sound.samples.size() * 2);
            return true;
        }
        // RIFF pads chunks to an even length, so a 5-byte body is followed by one byte to skip;
        // without that the next header would be read one byte off.
        pos = body + avail + (avail & 1);
    }
    error = name + (haveFormat ? ": holds no sound data" : ": has no format chunk");
    return false;
}

// Feeds a fresh state with just this range, so gating and loudness range are not swayed by sound
// outside it. The short-term maximum has to be sampled on the way, while the other figures are
// read once everything is in.
Loudness soundLoudness(const Sound& s, double from, double to) {
    Loudness out{-HUGE_VAL, -HUGE_VAL, 0, -HUGE_VAL};
    size_t first, last;
    frameRange(s, from, to, &first, &last);
    if (last <= first) return out;
    // The loudness range mode includes the short-term one, which the 3 s readings below depend on.
    StatePtr st = stateFor(s, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    if (!st) return out;
    const size_t step = static_cast<size_t>(s.rate * STEP_SECONDS), shortTerm = static_cast<size_t>(s.rate) * 3;
    for (size_t at = first; at < last; at += step) {
        const size_t n = std::min(step, last - at);
        stateAdd(st.get(), s, at, n);
        double v;
        // Until 3 s have been fed, the window is partly the state's initial silence and would read
        // too low.
        if (at + n - first >= shortTerm && ebur128_loudness_shortterm(st.get(), &v) == EBUR128_SUCCESS)
            out.shortTermMax = std::max(out.shortTermMax, v);
    }
    // No 3 s window ever filled, so the whole range is measured as one: 66150 frames at 44100 Hz
    // give a window of 1500 ms.
    if (last - first < shortTerm) {
        double v;
        const size_t ms = (last - first) * 1000 / s.rate;
        if (ms > 0 && ebur128_loudness_window(st.get(), ms, &v) == EBUR128_SUCCESS) out.shortTermMax = v;
    }
    ebur128_loudness_global(st.get(), &out.integrated);
    if (ebur128_loudness_range(st.get(), &out.range) != EBUR128_SUCCESS) out.range = 0;
    double peak = 0;
    // The peaks are linear here; the louder channel counts, and it is turned into decibels once at
    // the end.
    for (int32_t c = 0; c < s.channels; ++c) {
        double p = 0;
        if (ebur128_true_peak(st.get(), static_cast<unsigned>(c), &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
    }
    out.truePeak = decibels(peak);
    return out;
}

double soundBlockLoudness(const Sound& s, double from, double to) {
    size_t first, last;
    frameRange(s, from, to, &first, &last);
    // Whole milliseconds, rounded down: at 44100 Hz 132300 frames give 3000 and pass, while 132345
    // give 3001 and are refused below.
    const unsigned long ms = static_cast<unsigned long>((last - first) * 1000 / std::max(s.rate, 1));
    if (ms == 0 || ms > SHORT_TERM_MS) return -HUGE_VAL;
    // The short-term state's 3 s window holds the block (widening the window is slow in libebur128).
    StatePtr st = stateFor(s, EBUR128_MODE_S);
    if (!st) return -HUGE_VAL;
    stateAdd(st.get(), s, first, last - first);
    double v = -HUGE_VAL;
    if (ebur128_loudness_window(st.get(), ms, &v) != EBUR128_SUCCESS) return -HUGE_VAL;
    return v;
}

// Follows the range in 100 ms steps and keeps the lowest reading. At 44100 Hz the first comes
// after the fourth step, when 17640 frames fill the 400 ms window; earlier ones would take in the
// state's initial silence and win the minimum.
double soundMomentaryMin(const Sound& s, double from, double to) {
    size_t first, last;
    frameRange(s, from, to, &first, &last);
    StatePtr st = stateFor(s, EBUR128_MODE_M);
    if (!st) return -HUGE_VAL;
    const size_t step = static_cast<size_t>(s.rate * STEP_SECONDS), block = static_cast<size_t>(s.rate * 0.4);
    double least = HUGE_VAL;
    for (size_t at = first; at < last; at += step) {
        const size_t n = std::min(step, last - at);
        stateAdd(st.get(), s, at, n);
        double v;
        if (at + n - first >= block && ebur128_loudness_momentary(st.get(), &v) == EBUR128_SUCCESS)
            least = std::min(least, v);
    }
    // The start value is still there when the range was too short for a single reading; it must
    // not pass for a very loud minimum.
    return least == HUGE_VAL ? -HUGE_VAL : least;
}

// One state runs through the whole sound, so entry i is the loudness at i + 1 seconds. A last,
// incomplete second gets no entry.
std::vector<double> soundShortTermPerSecond(const Sound& s) {
    std::vector<double> out;
    StatePtr st = stateFor(s, EBUR128_MODE_S);
    if (!st) return out;
    const size_t frames = s.samples.size() / std::max(s.channels, 1), second = static_cast<size_t>(s.rate);
    for (size_t at = 0; at + second <= frames; at += second) {
        stateAdd(st.get(), s, at, second);
        double v = -HUGE_VAL;
        // Before 3 s have passed, the window is what there is.
        const size_t ms = std::min<size_t>((at + second) * 1000 / second, SHORT_TERM_MS);
        // The window grows 1000, 2000, 3000 ms and then stays. Should the call fail, the preset
        // value is pushed all the same, so that index and second keep in step.
        ebur128_loudness_window(st.get(), ms, &v);
        out.push_back(v);
    }
    return out;
}

// Sums the power of each window into the low, high and total figures, and takes at most one bass
// peak per window for the median. An empty range returns all zeros.
Spectrum soundSpectrum(const Sound& s, double from, double to, double kickLowHz, double kickHighHz) {
    Spectrum out{};
    size_t first, last;
    frameRange(s, from, to, &first, &last);
    if (last <= first) return out;
    const int32_t n = SPECTRUM_SIZE;
    std::vector<double> in(n), window(n), power(n / 2 + 1), mid(n / 2 + 1), sumRe(n / 2 + 1), sumIm(n / 2 + 1);
    fftw_complex* spectrum = fftw_alloc_complex(n / 2 + 1);
    // The plan is tied to these two buffers, so neither may be reallocated or freed before the
    // plan is destroyed.
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), spectrum, FFTW_ESTIMATE);
    // Dividing by n rather than n - 1 makes windows half a length apart add up to exactly 1, so
    // frames inside the range weigh alike.
    for (int32_t i = 0; i < n; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
    const double binHz = double(s.rate) / n;
    // Hann windows overlapping by half; a range shorter than one window is one zero-padded window.
    for (size_t at = first; at < last; at += n / 2) {
        std::fill(power.begin(), power.end(), 0.0);
        std::fill(sumRe.begin(), sumRe.end(), 0.0);
        std::fill(sumIm.begin(), sumIm.end(), 0.0);
        for (int32_t c = 0; c < s.channels; ++c) {
            for (int32_t i = 0; i < n; ++i) {
                const size_t f = at + static_cast<size_t>(i);
                in[i] = f < last ? window[i] * s.samples[f * s.channels + c] / 32768.0 : 0.0;
            }
            fftw_execute(plan);
            for (int32_t k = 0; k <= n / 2; ++k) {
                // Power is added per channel, so sound in opposite phase still counts; the complex
                // sums beside it let such sound cancel, as it would in a mono mix.
                power[k] += spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
                sumRe[k] += spectrum[k][0];
                sumIm[k] += spectrum[k][1];
            }
        }
        double total = 0;
        // Bin 0 is left out, so a constant offset in the samples does not weigh in the shares.
        for (int32_t k = 1; k <= n / 2; ++k) {
            const double hz = k * binHz;
            total += power[k];
            if (hz < LOW_HZ) out.lowPower += power[k];
            if (hz > HIGH_HZ) out.highPower += power[k];
            mid[k] = sumRe[k] * sumRe[k] + sumIm[k] * sumIm[k];
        }
        out.totalPower += total;
        // The bass: the strongest local peak of the summed channels in the bass band, off the kick's.
        int32_t best = -1;
        // Starting at 2 and stopping before n / 2 keeps both neighbours among the bins filled
        // above; mid[0] is never set.
        for (int32_t k = 2; k < n / 2; ++k) {
            const double hz = k * binHz;
            if (hz < BASS_LOW_HZ || hz > BASS_HIGH_HZ || (hz >= kickLowHz && hz <= kickHighHz)) continue;
            // The neighbours are compared even when they lie in the kick band, so the flank of a
            // kick peak just outside it is not taken for a bass note.
            if (mid[k] < mid[k - 1] || mid[k] < mid[k + 1]) continue;
            if (best < 0 || mid[k] > mid[best]) best = k;
        }
        // Near-silent windows add no peak, which keeps noise out of the median.
        if (best > 0 && total > 1e-9 && mid[best] > 0) {
            // Parabolic interpolation on the log power places the peak between bins.
            const double a = std::log(mid[best - 1] + 1e-30), b = std::log(mid[best]), c = std::log(mid[best + 1] + 1e-30);
            // With logs 1, 3, 2 around the peak, d is -3 and the offset 0.5 * (1 - 2) / -3 = 0.17,
            // towards the stronger neighbour. Bin 20 at 44100 Hz then reads 54.3 instead of 53.8
            // Hz.
            const double d = a - 2 * b + c;
            const double offset = d < 0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
            out.bassPeaks.push_back((best + offset) * binHz);
        }
        // This window already reached the end, and another would only repeat its tail: 20000
        // frames take windows at 0 and 8192, not a third at 16384.
        if (at + n >= last) break;
    }
    fftw_destroy_plan(plan);
    fftw_free(spectrum);
    if (out.totalPower > 0) {
        out.lowShare = out.lowPower / out.totalPower;
        out.highShare = out.highPower / out.totalPower;
    }
    if (!out.bassPeaks.empty()) {
        // Sorting a copy leaves bassPeaks in time order for the caller. With an even count the
        // median is the upper of the middle two.
        std::vector<double> sorted = out.bassPeaks;
        std::sort(sorted.begin(), sorted.end());
        out.bassMedian = sorted[sorted.size() / 2];
        out.bassBelow60 = double(std::count_if(sorted.begin(), sorted.end(), [](double hz) { return hz < 60.0; })) /
                          double(sorted.size());
    }
    return out;
}

double soundPowerDb(const Sound& s, double from, double to) {
    size_t first, last;
    frameRange(s, from, to, &first, &last);
    double sum = 0;
    for (size_t i = first * s.channels; i < last * s.channels; ++i) sum += double(s.samples[i]) * s.samples[i];
    const double n = double((last - first) * s.channels);
    // The floor of 1e-12 is the -120 dB given for an empty range, and it keeps the logarithm off
    // zero.
    return n > 0 ? 10.0 * std::log10(std::max(sum / n / (32768.0 * 32768.0), 1e-12)) : -120.0;
}

// Gathers the sums in one pass. The result is NAN, which callers must expect, for fewer than two
// frames or when a channel never changes, as in silence.
double soundCorrelation(const Sound& s, double from, double to) {
    if (s.channels == 1) return 1.0;
    size_t first, last;
    frameRange(s, from, to, &first, &last);
    double sl = 0, sr = 0, sll = 0, srr = 0, slr = 0;
    for (size_t f = first; f < last; ++f) {
        const double l = s.samples[2 * f], r = s.samples[2 * f + 1];
        sl += l, sr += r, sll += l * l, srr += r * r, slr += l * r;
    }
    const double n = double(last - first);
    if (n < 2) return NAN;
    // These are n times the covariance and variances; the factor cancels in the quotient. Left 1,
    // 2, 3 and right 2, 4, 6 give 4, 2 and 8, and 4 / sqrt(16) = 1.
    const double cov = slr - sl * sr / n, vl = sll - sl * sl / n, vr = srr - sr * sr / n;
    if (vl <= 0 || vr <= 0) return NAN;
    return cov / std::sqrt(vl * vr);
}

// Mutes the unwanted parts before the first read, then renders until the time or the module is
// used up.
bool soundStem(const char* modulePath, const char* part, double untilSeconds, Sound& out, std::string& error) {
    out = Sound{};
    std::vector<uint8_t> bytes;
    if (!reportReadFile(modulePath, bytes, error)) return false;
    const std::string name(modulePath);
    int code = 0;
    const char* message = nullptr;
    openmpt_module_ext* ext = openmpt_module_ext_create_from_memory(bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr, nullptr,
                                                                    nullptr, &code, &message, nullptr);
    if (!ext) {
        error = name + ": not a module libopenmpt can play" + (message ? std::string(" (") + message + ")" : "");
        openmpt_free_string(message);
        return false;
    }
    openmpt_free_string(message);
    // This handle belongs to the extended module and goes with it, so only ext is ever destroyed.
    openmpt_module* mod = openmpt_module_ext_get_module(ext);
    openmpt_module_ext_interface_interactive interactive{};
    if (!openmpt_module_ext_get_interface(ext, LIBOPENMPT_EXT_C_INTERFACE_INTERACTIVE, &interactive, sizeof interactive)) {
        openmpt_module_ext_destroy(ext);
        error = name + ": libopenmpt offers no way to mute parts of it";
        return false;
    }
    // Instruments when the module has them, samples otherwise: every one whose name does not hold
    // `part` (case apart) is muted.
    const bool instruments = openmpt_module_get_num_instruments(mod) > 0;
    const int32_t count = instruments ? openmpt_module_get_num_instruments(mod) : openmpt_module_get_num_samples(mod);
    std::string wanted(part);
    for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        const char* n = instruments ? openmpt_module_get_instrument_name(mod, i) : openmpt_module_get_sample_name(mod, i);
        std::string lower(n ? n : "");
        openmpt_free_string(n);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool keep = lower.find(wanted) != std::string::npos;
        kept += keep;
        interactive.set_instrument_mute_status(ext, i, keep ? 0 : 1);
    }
    // Without a match everything would be muted and the stem plain silence, so this is reported as
    // an error.
    if (kept == 0) {
        openmpt_module_ext_destroy(ext);
        error = name + ": no " + (instruments ? "instrument" : "sample") + " is named after '" + part + "'";
        return false;
    }
    out.rate = 44100;
    out.channels = 2;
    std::vector<int16_t> block(2 * 4096);
    // Counts samples, not frames: 1 s is 88200.
    const size_t until = static_cast<size_t>(std::max(untilSeconds, 0.0) * out.rate) * 2;
    // Reads come in blocks of up to 4096 frames and the last is kept whole, so 1 s ends up as 11
    // blocks or 90112 samples. A read of 0 frames is the end of the module.
    for (size_t got; out.samples.size() < until && (got = openmpt_module_read_interleaved_stereo(mod, out.rate, 4096, block.data())) > 0;)
        out.samples.insert(out.samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
    openmpt_module_ext_destroy(ext);
    return true;
}
