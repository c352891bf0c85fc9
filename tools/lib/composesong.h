// The show's music as data: the arrangement (notes, samples, volume column, effects on a grid of rows
// by channels) and the running order of the show, written as Zxx commands on a channel of their own.
//
// The whole song is one grid of COMPOSE_ROWS rows; it is cut into patterns of COMPOSE_PATTERN_ROWS
// rows played in order. Tempo and speed never change, so row r sounds at r * COMPOSE_ROW_MS.
#pragma once

#include "lib/composesynth.h"
#include "lib/itwriter.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int COMPOSE_TEMPO = 150; // beats per minute (a beat is 4 rows)
inline constexpr int COMPOSE_SPEED = 6;   // ticks per row
inline constexpr int COMPOSE_ROWS_PER_BAR = 16;
inline constexpr int COMPOSE_PATTERN_ROWS = 64;
inline constexpr int COMPOSE_BARS = 140;
inline constexpr int COMPOSE_ROWS = COMPOSE_BARS * COMPOSE_ROWS_PER_BAR;
inline constexpr int COMPOSE_PATTERNS = COMPOSE_ROWS / COMPOSE_PATTERN_ROWS;
static_assert(COMPOSE_ROWS % COMPOSE_PATTERN_ROWS == 0);
// One row lasts speed ticks of 2.5 / tempo seconds: exactly 100 ms. At 150 beats per minute a tick
// is a whole number of frames at both 44100 Hz (735) and 48000 Hz (800), so every player puts every
// row at the same time.
inline constexpr double COMPOSE_ROW_MS = 2500.0 * COMPOSE_SPEED / COMPOSE_TEMPO;

// Channels of the grid. The sync channels carry the show's Zxx commands and nothing else: the
// commands of one cue sound on one row, one a channel, and a player reports a row's commands in
// channel order, so they take effect in the order the cue lists them.
inline constexpr int COMPOSE_SYNC_CHANNELS = 6; // scene, sub-mode, post effect, motion, fade, end
enum ComposeChannel : int {
    CH_SYNC = 0,
    CH_KICK = COMPOSE_SYNC_CHANNELS,
    CH_SNARE,
    CH_HAT,
    CH_BASS,
    CH_PAD0,
    CH_PAD1,
    CH_PAD2,
    CH_LEAD,
    CH_ECHO,
    CH_ARP,
    CH_BELL,
    CH_BELL_ECHO,
    CH_FX,
    CH_PERC,
    CH_MIX, // the section levels (global volume), no notes
    COMPOSE_CHANNELS
};

// Note values as the module stores them: 0..119 are C-0..B-9 (60 is C-5), and two commands.
inline constexpr int16_t NOTE_NONE = -1;
inline constexpr int16_t NOTE_CUT = 254;
inline constexpr int16_t NOTE_OFF = 255;

// Effect letters as numbers (A = 1 .. Z = 26).
inline constexpr uint8_t FX_NONE = 0;
inline constexpr uint8_t FX_PORTA = 7;     // G: slide to the note
inline constexpr uint8_t FX_VIBRATO = 8;   // H
inline constexpr uint8_t FX_ARPEGGIO = 10; // J
inline constexpr uint8_t FX_RETRIG = 17;   // Q
inline constexpr uint8_t FX_SPECIAL = 19;  // S (SDx: note delay)
inline constexpr uint8_t FX_GLOBAL = 22;   // V: the level of the whole mix, 0..128
inline constexpr uint8_t FX_MIDI = 26;     // Z: the show's sync commands

// One cell of the grid. `volume` is the raw volume-column byte (0..64 a volume), or -1 for none.
struct ComposeCell {
    int16_t note = NOTE_NONE;
    uint8_t sample = 0; // 1-based, 0 = none
    int16_t volume = -1;
    uint8_t effect = FX_NONE;
    uint8_t param = 0;
};

struct ComposeSong {
    std::string title;
    std::vector<ComposeSample> samples;             // ComposeSampleId order
    std::vector<ItInstrument> instruments;          // one per sample, same numbers: the envelopes
    std::vector<ComposeCell> cells;                 // COMPOSE_ROWS x COMPOSE_CHANNELS, row-major
    std::array<uint8_t, COMPOSE_CHANNELS> pan{};    // 0 (left) .. 64 (right)
    std::array<uint8_t, COMPOSE_CHANNELS> volume{}; // channel volume 0..64
    uint8_t globalVolume = 128;                     // 0..128
    uint8_t mixVolume = 48;                         // 0..128
};

// One cue of the running order (see the table in composesong.cpp).
inline constexpr int CUE_KEEP = -1;
struct ComposeCue {
    int bar;        // 0 .. COMPOSE_BARS - 1
    int row;        // row within the bar, 0..15
    int scene;      // 0..15, or CUE_KEEP
    int subMode;    // 0..15, or CUE_KEEP
    int postEffect; // 0..15, or CUE_KEEP
    int motion;     // 0 off, 1 on, or CUE_KEEP
    int fade;       // 0..15, or CUE_KEEP
    bool end;       // the end of the show (0xFF)
    const char* shows;
};

// One Zxx command of the sync channels: its row, its place among the row's commands (the sync
// channel it is written on, from CH_SYNC) and its parameter byte.
struct ComposeShowEvent {
    int row;
    int slot;
    uint8_t command;
};

// The running order: the cues as written in the source, with the answers to the drops' bars (a
// flash on each downbeat that has no fade of its own) merged in, sorted by row.
std::vector<ComposeCue> composeShowCues();

// Cues as Zxx commands, all of a cue's on the cue's row, in the order scene, sub-mode, post effect,
// motion, fade, end. Returns an empty list and sets `error` when a value is out of range, two cues
// share a row, a cue comes before an earlier one, or one falls past the last row.
std::vector<ComposeShowEvent> composeCueEvents(const std::vector<ComposeCue>& cues, std::string* error);
// The show's own cues as commands.
std::vector<ComposeShowEvent> composeShowEvents(std::string* error);

// The music's landmarks that the picture answers: section starts, the theme's entries, the last
// hit (a bar each), and the drops (bar to endBar, exclusive), each of whose downbeats is answered.
struct ComposeLandmark {
    enum Kind { SECTION, THEME, LAST_HIT, DROP } kind;
    int bar;
    int endBar; // DROP only
    const char* what;
};
std::vector<ComposeLandmark> composeLandmarks();

// What a command byte does to the show, in words: "scene 10", "sub-mode 2", "post effect 3",
// "post effect moving", "post effect still", "fade 8", "end of the show", or "no effect".
std::string composeDescribe(uint8_t command);

// The whole song: samples, arrangement and, unless `withSync` is false, the sync channels.
ComposeSong composeBuildSong(bool withSync);

// The song as the module writer takes it: sample mode, COMPOSE_PATTERNS patterns played in order.
ItModule composeModule(const ComposeSong& song);

inline ComposeCell& composeCell(ComposeSong& s, int row, int channel) {
    return s.cells[static_cast<size_t>(row) * COMPOSE_CHANNELS + channel];
}
inline const ComposeCell& composeCell(const ComposeSong& s, int row, int channel) {
    return s.cells[static_cast<size_t>(row) * COMPOSE_CHANNELS + channel];
}
