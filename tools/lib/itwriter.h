// Impulse Tracker module writer: builds a complete .it file (format version 2.14) from a plain
// description of the song. It writes the header with the order list, optional instruments, samples
// as uncompressed 8-bit or 16-bit signed PCM, packed patterns, and an embedded MIDI configuration
// whose macros are all empty, so that Zxx commands carry their byte to the program and make no
// sound. The test fixtures and the show's own music are written with it.
//
// Limits follow the format: at most 64 channels, 99 samples, 99 instruments, 200 patterns of 32 to
// 200 rows, 255 orders. itWrite checks them and says what is wrong instead of writing a bad file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int32_t IT_MAX_CHANNELS = 64;
inline constexpr int32_t IT_MAX_SAMPLES = 99;
inline constexpr int32_t IT_MAX_INSTRUMENTS = 99;
inline constexpr int32_t IT_MAX_PATTERNS = 200;
inline constexpr int32_t IT_MIN_ROWS = 32;
inline constexpr int32_t IT_MAX_ROWS = 200;
inline constexpr int32_t IT_MAX_ORDERS = 255; // one more slot holds the closing end marker

// Note column: 0..119 are C-0..B-9 (60 is C-5, the sample's own pitch).
inline constexpr uint8_t IT_NOTE_NONE = 253; // never written: an empty note column
inline constexpr uint8_t IT_NOTE_OFF = 255;
inline constexpr uint8_t IT_NOTE_CUT = 254;
inline constexpr uint8_t IT_NOTE_FADE = 246;
inline constexpr uint8_t IT_NOTE_C5 = 60;
// Volume column: 0..64 volume, 128..192 panning, other ranges as the format defines them.
inline constexpr uint8_t IT_VOLUME_NONE = 255;
// Order list entries besides pattern numbers.
inline constexpr uint8_t IT_ORDER_SKIP = 254;
inline constexpr uint8_t IT_ORDER_END = 255;

// Effect letters as the format numbers them: A = 1 ... Z = 26.
constexpr uint8_t itEffect(char letter) {
    return static_cast<uint8_t>(letter - 'A' + 1);
}

struct ItCell {
    uint8_t note = IT_NOTE_NONE;
    uint8_t instrument = 0; // 1..99, 0 = none (a sample number when the song has no instruments)
    uint8_t volume = IT_VOLUME_NONE;
    uint8_t effect = 0; // 1..26, 0 = none
    uint8_t parameter = 0;
};

struct ItPattern {
    int32_t rows = 64;
    // rows * IT_MAX_CHANNELS cells, row-major; use itPatternMake and itCell.
    std::vector<ItCell> cells;
};

struct ItSample {
    std::string name;
    bool sixteenBit = true;
    std::vector<int16_t> pcm16; // when sixteenBit
    std::vector<int8_t> pcm8;   // otherwise
    uint32_t c5Speed = 8363;    // playback rate in Hz of the note C-5
    uint8_t globalVolume = 64;  // 0..64
    uint8_t defaultVolume = 64; // 0..64
    int32_t defaultPan = -1;    // 0..64, -1 = none
    bool loop = false;
    bool pingPong = false;
    uint32_t loopBegin = 0; // in sample frames; loopEnd is one past the last looped frame
    uint32_t loopEnd = 0;
    bool sustainLoop = false;
    uint32_t sustainBegin = 0;
    uint32_t sustainEnd = 0;
    uint8_t vibratoSpeed = 0, vibratoDepth = 0, vibratoRate = 0, vibratoWaveform = 0;
};

struct ItEnvelopeNode {
    int8_t value; // volume 0..64, panning and pitch -32..32
    uint16_t tick;
};

struct ItEnvelope {
    bool enabled = false;
    bool loop = false;
    bool sustain = false;
    uint8_t loopBegin = 0, loopEnd = 0, sustainBegin = 0, sustainEnd = 0; // node indices
    std::vector<ItEnvelopeNode> nodes;                                    // 2..25 when enabled
};

struct ItInstrument {
    std::string name;
    uint8_t newNoteAction = 0;   // 0 cut, 1 continue, 2 note off, 3 note fade
    uint8_t duplicateCheck = 0;  // 0 off, 1 note, 2 sample, 3 instrument
    uint8_t duplicateAction = 0; // 0 cut, 1 note off, 2 note fade
    uint16_t fadeOut = 256;      // 0..1024
    uint8_t globalVolume = 128;  // 0..128
    int32_t defaultPan = -1;     // 0..64, -1 = none
    uint8_t sample = 1;          // the sample every note plays (1..99); keyboard overrides per note
    std::array<uint8_t, 120> keyboardSample{}; // per note; 0 = use `sample`
    ItEnvelope volumeEnvelope, panEnvelope, pitchEnvelope;
};

struct ItModule {
    std::string name;
    uint8_t initialSpeed = 6;   // ticks per row
    uint8_t initialTempo = 125; // 32..255
    uint8_t globalVolume = 128; // 0..128
    uint8_t mixVolume = 48;     // 0..128
    uint8_t separation = 128;   // 0..128
    bool linearSlides = true;
    int32_t channels = 4;                                 // channels in use, 1..64; the rest are switched off
    std::array<uint8_t, IT_MAX_CHANNELS> channelPan{};    // 0..64; 0 entries mean centre (32)
    std::array<uint8_t, IT_MAX_CHANNELS> channelVolume{}; // 0..64; 0 entries mean full (64)
    std::vector<uint8_t> orders;           // pattern numbers and IT_ORDER_SKIP; the end marker is added
    std::vector<ItInstrument> instruments; // empty: the song plays samples directly
    std::vector<ItSample> samples;
    std::vector<ItPattern> patterns;
};

ItPattern itPatternMake(int32_t rows);
// The cell at (row, channel); both must be in range.
ItCell& itCell(ItPattern& pattern, int32_t row, int32_t channel);

// Serialises the module. Returns false with `error` set when a limit is exceeded.
[[nodiscard]] bool itWrite(const ItModule& module, std::vector<uint8_t>& out, std::string& error);
// Writes the module to a file; false with `error` naming the file and what went wrong.
[[nodiscard]] bool itWriteFile(const ItModule& module, const std::string& path, std::string& error);
