// Sample synthesis for the show's music. See composesynth.h.
//
// Pitched samples are additive: each partial's phase is computed from an exact integer sample count,
// so a loop whose length holds a whole number of cycles of every partial joins without a click. Drums
// are shaped noise and swept sines. Each sample is normalised to just under full scale; the mix levels
// live in the patterns' volume column and the samples' global volumes.
#include "lib/composesynth.h"

#include <cmath>
#include <cstddef>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double MIDDLE_C_HZ = 261.6255653005986; // C-5 in the module's note names

// Local generator: xorshift32, one state per sample so each sample's noise is fixed on its own.
struct SynthNoise {
    uint32_t state;
};

double synthNoiseNext(SynthNoise& n) {
    n.state ^= n.state << 13;
    n.state ^= n.state >> 17;
    n.state ^= n.state << 5;
    return static_cast<double>(n.state) / 2147483648.0 - 1.0; // -1 .. 1
}

// Soft saturation: a rational curve close to tanh for |x| <= 3, clamped to +-1 beyond.
double synthSaturate(double x) {
    if (x > 3.0) return 1.0;
    if (x < -3.0) return -1.0;
    return x * (27.0 + x * x) / (27.0 + 9.0 * x * x);
}

// Chamberlin state-variable filter, twice oversampled; `cut` is the cutoff over the sample rate
// (0 .. 0.25).
struct SynthFilter {
    double low = 0.0, band = 0.0, f = 0.0, q = 1.0;
};

SynthFilter synthFilterMake(double cut, double damping) {
    SynthFilter s;
    s.f = 2.0 * composeSine(0.25 * cut); // run twice per sample: stable up to a quarter of the rate
    s.q = damping;
    return s;
}

// Runs one input through the filter; returns {low, band, high}.
struct SynthFilterOut {
    double low, band, high;
};

SynthFilterOut synthFilterRun(SynthFilter& s, double in) {
    double high = 0.0;
    for (int pass = 0; pass < 2; ++pass) {
        s.low += s.f * s.band;
        high = in - s.low - s.q * s.band;
        s.band += s.f * high;
    }
    return {s.low, s.band, high};
}

// Floats to 16-bit: scaled so the peak sits at `peak` of full scale, rounded to nearest.
std::vector<int16_t> synthToPcm(const std::vector<double>& x, double peak) {
    double m = 0.0;
    for (double v : x) m = std::fabs(v) > m ? std::fabs(v) : m;
    const double scale = m > 0.0 ? peak * 32767.0 / m : 0.0;
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        double v = std::floor(x[i] * scale + 0.5);
        v = v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v);
        out[i] = static_cast<int16_t>(v);
    }
    return out;
}

uint32_t synthC5Speed(double rate, double recordedHz) {
    return static_cast<uint32_t>(std::floor(rate * MIDDLE_C_HZ / recordedHz + 0.5));
}

// Smooth 0 -> 1 ramp over [0, 1].
double synthSmooth(double u) {
    if (u <= 0.0) return 0.0;
    if (u >= 1.0) return 1.0;
    return u * u * (3.0 - 2.0 * u);
}

// ---- drums ------------------------------------------------------------------------------------

ComposeSample synthKick() {
    constexpr double R = 44100.0;
    const size_t n = static_cast<size_t>(0.42 * R);
    std::vector<double> x(n);
    SynthNoise rng{0x1234567u};
    SynthFilter click = synthFilterMake(3000.0 / R, 1.0);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / R;
        const double hz = 44.0 + 120.0 * composeExp(-t / 0.028) + 40.0 * composeExp(-t / 0.006);
        phase += hz / R;
        const double body = composeSine(phase) * composeExp(-t / 0.14) * synthSmooth(t / 0.0015);
        const double c = synthFilterRun(click, synthNoiseNext(rng)).low * composeExp(-t / 0.003);
        const double tail = i > n - 400 ? static_cast<double>(n - i) / 400.0 : 1.0;
        x[i] = synthSaturate(1.6 * body + 0.6 * c) * tail;
    }
    return {"kick", synthToPcm(x, 0.97), 44100, false, 0, 0, 64, 64};
}

ComposeSample synthSnare() {
    constexpr double R = 44100.0;
    const size_t n = static_cast<size_t>(0.30 * R);
    std::vector<double> x(n);
    SynthNoise rng{0xBEEF01u};
    SynthFilter band = synthFilterMake(4200.0 / R, 0.9);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / R;
        const double tone = 0.7 * composeSine(t * 185.0) + 0.35 * composeSine(t * 334.0);
        const SynthFilterOut f = synthFilterRun(band, synthNoiseNext(rng));
        const double noise = f.band + 0.35 * f.high;
        x[i] =
            (tone * composeExp(-t / 0.045) + 0.9 * noise * composeExp(-t / 0.085)) * synthSmooth(t / 0.001);
    }
    return {"snare", synthToPcm(x, 0.97), 44100, false, 0, 0, 64, 64};
}

// Three quick bursts of band-passed noise and a tail: hands clapping together.
ComposeSample synthClap() {
    constexpr double R = 44100.0;
    const size_t n = static_cast<size_t>(0.32 * R);
    std::vector<double> x(n);
    SynthNoise rng{0xC1A9u};
    SynthFilter band = synthFilterMake(1250.0 / R, 0.55);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / R;
        double env = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double tk = t - 0.0105 * k;
            if (tk >= 0.0) env += composeExp(-tk / 0.0045);
        }
        if (t >= 0.031) env += 0.8 * composeExp(-(t - 0.031) / 0.095);
        const double v = synthFilterRun(band, synthNoiseNext(rng)).band;
        x[i] = v * env;
    }
    return {"clap", synthToPcm(x, 0.97), 44100, false, 0, 0, 64, 64};
}

// Metallic hats: six detuned square waves and noise through a high-pass filter.
std::vector<double> synthHat(size_t n, double decay, uint32_t seed) {
    constexpr double R = 44100.0;
    constexpr double FREQ[6] = {317.0, 465.7, 566.2, 801.0, 827.1, 1225.3};
    std::vector<double> x(n);
    SynthNoise rng{seed};
    SynthFilter hp = synthFilterMake(7200.0 / R, 0.8);
    SynthFilter hp2 = synthFilterMake(9000.0 / R, 1.2);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / R;
        double metal = 0.0;
        for (double f : FREQ) {
            const double p = t * f - std::floor(t * f);
            metal += p < 0.5 ? 1.0 : -1.0;
        }
        const double in = metal * 0.12 + synthNoiseNext(rng) * 0.8;
        const double h = synthFilterRun(hp2, synthFilterRun(hp, in).high).high;
        x[i] = h * composeExp(-t / decay) * synthSmooth(t / 0.0008);
    }
    // Noise has sharp peaks far above its body: saturating them keeps the hats' air in the mix
    // without their spikes setting the song's peak level.
    double peak = 0.0;
    for (double v : x) peak = std::fabs(v) > peak ? std::fabs(v) : peak;
    if (peak > 0.0)
        for (double& v : x) v = synthSaturate(2.5 * v / peak);
    return x;
}

ComposeSample synthHatClosed() {
    return {"hat closed",
            synthToPcm(synthHat(static_cast<size_t>(0.12 * 44100), 0.032, 0x4A7u), 0.97),
            44100,
            false,
            0,
            0,
            64,
            64};
}

ComposeSample synthHatOpen() {
    std::vector<double> x = synthHat(static_cast<size_t>(0.5 * 44100), 0.2, 0x4A8u);
    return {"hat open", synthToPcm(x, 0.97), 44100, false, 0, 0, 64, 64};
}

ComposeSample synthCrash() {
    constexpr double R = 32000.0;
    const size_t n = static_cast<size_t>(1.7 * R);
    std::vector<double> x(n);
    SynthNoise rng{0xC4A5u};
    SynthFilter hp = synthFilterMake(3800.0 / R, 0.7);
    constexpr double FREQ[5] = {389.0, 587.3, 733.1, 1062.0, 1377.4};
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / R;
        double metal = 0.0;
        for (double f : FREQ) metal += composeSine(t * f * 3.01) * 0.2;
        const double in = synthNoiseNext(rng) + 0.3 * metal;
        const double h = synthFilterRun(hp, in).high;
        const double env = 0.55 * composeExp(-t / 0.09) + 0.45 * composeExp(-t / 0.55);
        x[i] = h * env * synthSmooth(t / 0.002);
    }
    return {"crash", synthToPcm(x, 0.97), 32000, false, 0, 0, 64, 64};
}

// ---- pitched ----------------------------------------------------------------------------------

// Additive voice: partial h of `base` cycles per `loopFrames` runs at h * base cycles per loop, so
// after the attack every partial repeats exactly once per loop. `gain(h, t)` is the partial's level.
template <typename Gain>
void synthAddPartials(std::vector<double>& x, uint32_t rate, uint64_t loopFrames, uint64_t base, int partials,
                      double phaseOffset, Gain gain) {
    for (int h = 1; h <= partials; ++h) {
        const uint64_t step = base * static_cast<uint64_t>(h);
        const double offset = phaseOffset * h;
        for (size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            const double a = gain(h, t);
            if (a == 0.0) continue;
            const uint64_t cyc = (step * i) % loopFrames;
            x[i] += a * composeSine(static_cast<double>(cyc) / static_cast<double>(loopFrames) + offset);
        }
    }
}

// Bass: a saw with a falling low-pass over the first quarter second, then a steady dark loop.
ComposeSample synthBass() {
    constexpr uint32_t R = 44100;
    constexpr uint64_t PERIOD = 400; // frames: 110.25 Hz
    constexpr uint32_t ATTACK = 28 * PERIOD;
    constexpr uint32_t LOOP = 4 * PERIOD;
    std::vector<double> x(ATTACK + LOOP, 0.0);
    constexpr double ATTACK_S = static_cast<double>(ATTACK) / R;
    synthAddPartials(x, R, PERIOD, 1, 40, 0.0, [&](int h, double t) {
        const double tt = t < ATTACK_S ? t : ATTACK_S;
        const double cutoff = 2.6 + 13.0 * composeExp(-tt / 0.07);
        const double r = h / cutoff;
        const double lp = 1.0 / (1.0 + r * r * r * r);
        return (h == 1 ? 1.6 : 1.0 / h) * lp;
    });
    for (size_t i = 0; i < x.size(); ++i) x[i] = synthSaturate(1.2 * x[i]) * synthSmooth(i / 40.0);
    return {"bass",
            synthToPcm(x, 0.97),
            synthC5Speed(R, static_cast<double>(R) / PERIOD),
            true,
            ATTACK,
            ATTACK + LOOP,
            64,
            64};
}

// Pad: four saw voices detuned by one hertz (a slow chorus), soft high partials, a slow attack and a
// one-second loop in which every voice completes whole cycles.
ComposeSample synthPad() {
    constexpr uint32_t R = 22050;
    constexpr uint32_t ATTACK = 7000;
    constexpr uint64_t VOICE_HZ[4] = {261, 262, 263, 131};
    constexpr double VOICE_LEVEL[4] = {1.0, 0.9, 1.0, 0.7};
    std::vector<double> x(ATTACK + R, 0.0);
    SynthNoise rng{0x9ADu};
    for (int v = 0; v < 4; ++v) {
        const double offset = 0.5 * (synthNoiseNext(rng) + 1.0);
        const int partials = v == 3 ? 16 : 9;
        synthAddPartials(x, R, R, VOICE_HZ[v], partials, offset, [&](int h, double) {
            const double r = h / 4.5;
            return VOICE_LEVEL[v] / h / (1.0 + r * r);
        });
    }
    for (size_t i = 0; i < x.size(); ++i) x[i] *= synthSmooth(static_cast<double>(i) / ATTACK);
    return {"pad", synthToPcm(x, 0.97), synthC5Speed(R, 262.0), true, ATTACK, ATTACK + R, 64, 64};
}

// Lead: saw and square blended, two voices 2 Hz apart, a short attack, a half-second loop.
ComposeSample synthLead() {
    constexpr uint32_t R = 44100;
    constexpr uint32_t ATTACK = 441;
    constexpr uint32_t LOOP = R / 2; // voices on multiples of 2 Hz complete whole cycles
    std::vector<double> x(ATTACK + LOOP, 0.0);
    constexpr uint64_t VOICE[2] = {220, 221}; // cycles per loop: 440 Hz and 442 Hz
    for (int v = 0; v < 2; ++v) {
        synthAddPartials(x, R, LOOP, VOICE[v], 24, 0.31 * v, [&](int h, double) {
            const double r = h / 11.0;
            return ((h & 1) ? 1.0 : 0.55) / h / (1.0 + r * r);
        });
    }
    for (size_t i = 0; i < x.size(); ++i) x[i] = synthSaturate(0.9 * x[i]) * synthSmooth(i / 200.0);
    return {"lead", synthToPcm(x, 0.97), synthC5Speed(R, 440.0), true, ATTACK, ATTACK + LOOP, 64, 64};
}

// Pluck: a saw whose high partials die first, recorded at C-6.
ComposeSample synthPluck() {
    constexpr uint32_t R = 44100;
    const double hz = 2.0 * MIDDLE_C_HZ;
    std::vector<double> x(static_cast<size_t>(0.5 * R), 0.0);
    for (int h = 1; h <= 10; ++h) { // up to 5.2 kHz: room to play two octaves higher
        for (size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / R;
            x[i] += composeSine(hz * h * t) / h * composeExp(-t * (3.0 + 2.2 * h));
        }
    }
    for (size_t i = 0; i < x.size(); ++i) {
        const double tail = i + 300 > x.size() ? static_cast<double>(x.size() - i) / 300.0 : 1.0;
        x[i] *= synthSmooth(i / 30.0) * tail;
    }
    return {"pluck", synthToPcm(x, 0.97), 22050, false, 0, 0, 64, 64};
}

// Music-box bell: a struck steel tine at C-6 with its inharmonic upper mode and a tick of noise.
ComposeSample synthBell() {
    constexpr uint32_t R = 44100;
    const double hz = 4.0 * MIDDLE_C_HZ;
    struct Mode {
        double ratio, level, decay;
    };
    constexpr Mode MODES[5] = {
        {1.0, 1.0, 0.85}, {2.0, 0.12, 0.35}, {3.0, 0.05, 0.2}, {5.404, 0.22, 0.12}, {6.27, 0.16, 0.07}};
    std::vector<double> x(static_cast<size_t>(1.3 * R), 0.0);
    SynthNoise rng{0xBE11u};
    for (const Mode& m : MODES) {
        for (size_t i = 0; i < x.size(); ++i) {
            const double t = static_cast<double>(i) / R;
            x[i] += m.level * composeSine(hz * m.ratio * t) * composeExp(-t / m.decay);
        }
    }
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / R;
        const double tail = i + 2000 > x.size() ? static_cast<double>(x.size() - i) / 2000.0 : 1.0;
        x[i] = (x[i] + 0.15 * synthNoiseNext(rng) * composeExp(-t / 0.0015)) * synthSmooth(t / 0.0004) * tail;
    }
    return {"music box", synthToPcm(x, 0.97), synthC5Speed(R, hz), false, 0, 0, 64, 64};
}

// Noise: half a second of softened white noise, looped; with a pitch slide it becomes a riser.
ComposeSample synthNoiseLoop() {
    constexpr uint32_t R = 22050;
    std::vector<double> x(R / 2);
    SynthNoise rng{0x715Eu};
    SynthFilter lp = synthFilterMake(6000.0 / R, 0.7);
    for (double& v : x) v = synthFilterRun(lp, synthNoiseNext(rng)).low;
    return {"noise", synthToPcm(x, 0.97), R, true, 0, static_cast<uint32_t>(x.size()), 64, 64};
}

} // namespace

double composeSine(double cycles) {
    // Reduce to [-0.5, 0.5) cycles, fold to [-0.25, 0.25], then an odd Taylor polynomial to x^13.
    double c = cycles - std::floor(cycles + 0.5);
    if (c > 0.25) c = 0.5 - c;
    if (c < -0.25) c = -0.5 - c;
    const double x = 2.0 * PI * c;
    const double x2 = x * x;
    double p = 1.0 / 6227020800.0;
    p = -1.0 / 39916800.0 + x2 * p;
    p = 1.0 / 362880.0 + x2 * p;
    p = -1.0 / 5040.0 + x2 * p;
    p = 1.0 / 120.0 + x2 * p;
    p = -1.0 / 6.0 + x2 * p;
    return x + x * x2 * p;
}

double composeExp(double x) {
    // e^x = 2^k e^r with |r| <= ln2 / 2; the series for e^r converges to double precision by r^16.
    constexpr double LN2 = 0.6931471805599453;
    if (x < -700.0) return 0.0;
    if (x > 700.0) x = 700.0;
    const double k = std::floor(x / LN2 + 0.5);
    const double r = x - k * LN2;
    double term = 1.0, sum = 1.0;
    for (int i = 1; i <= 16; ++i) {
        term *= r / i;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

std::vector<ComposeSample> composeSynthesizeSamples() {
    std::vector<ComposeSample> s;
    s.push_back(synthKick());
    s.push_back(synthSnare());
    s.push_back(synthClap());
    s.push_back(synthHatClosed());
    s.push_back(synthHatOpen());
    s.push_back(synthCrash());
    s.push_back(synthBass());
    s.push_back(synthPad());
    s.push_back(synthLead());
    s.push_back(synthPluck());
    s.push_back(synthBell());
    s.push_back(synthNoiseLoop());
    return s;
}
