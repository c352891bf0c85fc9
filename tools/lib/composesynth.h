// Sample synthesis for the show's music: drums, bass, pad, lead, pluck, music-box bell and noise,
// rendered as 16-bit mono PCM.
//
// Every sample is a pure function of the code: arithmetic is plain float/double with our own sine and
// exponential (no libm calls whose last bits could change between library versions) and noise comes
// from a local xorshift generator with fixed seeds, so the module's bytes never change between builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One synthesized sample as a tracker stores it. `c5Speed` is the playback rate in Hz at which the
// note C-5 sounds at its real pitch (middle C, 261.63 Hz) for pitched samples, or the recording rate
// for drums, which are meant to be played at C-5. Loop points are in sample frames, end exclusive.
struct ComposeSample {
    std::string name;         // up to 25 characters, shown by trackers
    std::vector<int16_t> pcm; // mono, signed 16-bit
    uint32_t c5Speed = 44100; // Hz
    bool loop = false;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint8_t volume = 64;       // default volume, 0..64
    uint8_t globalVolume = 64; // sample global volume, 0..64
};

// Sample numbers as the patterns use them (1-based, as in the module's instrument column).
enum ComposeSampleId : uint8_t {
    SMP_KICK = 1,
    SMP_SNARE,
    SMP_CLAP,
    SMP_HAT_CLOSED,
    SMP_HAT_OPEN,
    SMP_CRASH,
    SMP_BASS,
    SMP_PAD,
    SMP_LEAD,
    SMP_PLUCK,
    SMP_BELL,
    SMP_NOISE,
    SMP_COUNT_PLUS_ONE
};
inline constexpr int COMPOSE_SAMPLE_COUNT = SMP_COUNT_PLUS_ONE - 1;

// All samples in the order of ComposeSampleId (index 0 is SMP_KICK).
std::vector<ComposeSample> composeSynthesizeSamples();

// The arithmetic the synthesis is built from, exposed for the tests.
double composeSine(double cycles); // sin(2 pi cycles), |error| < 1e-7
double composeExp(double x);       // e^x for x in [-700, 700], relative error < 1e-12
