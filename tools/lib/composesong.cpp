// "quillbrass", the show's music: D minor, 140 beats per minute, 136 bars (3:53), and the running
// order of the show on the sync channel. See composesong.h.
//
// Structure (bar: 16 rows, 1.714 s; times from the start):
//   bars   0-7    0:00.0  intro: pads swell, pluck arpeggio, a riser into the beat
//   bars   8-11   0:13.7  the beat arrives: kick, offbeat bass, hats
//   bars  12-43   0:20.6  groove: clap, pads, arpeggio; the main theme at bar 20, its echo at 28,
//                         a build of snare rolls and a riser from bar 40
//   bars  44-63   1:15.4  first drop: rolling bass, pumping pads, theme an octave up, then the riff
//   bars  64-75   1:49.7  interlude: broken beat, sliding bass, chip arpeggio over Dm C Bb A
//   bars  76-87   2:10.3  second drop: the riff with its echo, a fill into the breakdown
//   bars  88-99   2:30.9  breakdown: the music box melody over pads, bass joining at bar 92
//   bars 100-103  2:51.4  build-up: snare roll to 32nds, riser, dominant pedal
//   bars 104-127  2:58.3  final drop: theme and riff together
//   bars 128-135  3:39.4  finale: the theme on bells and lead, ending on D major; the show ends
#include "lib/composesong.h"

#include <cstdio>
#include <cstring>

namespace {

// ---- the running order ------------------------------------------------------------------------
//
// Each change sits on a bar line (or the row before one, for settings the outgoing scene ignores).
// A cue's commands go out on consecutive rows from its row, in the order scene, sub-mode, post
// effect, motion, fade, end. K = keep as it is.
constexpr int K = CUE_KEEP;
// clang-format off
constexpr std::array SHOW_CUES = {
//  bar row scene sub post motion fade end   what the viewer sees
    ComposeCue{  0, 0,  K,  K,  K,  K,  1, false, "the show opens in white"},
    ComposeCue{  0, 1,  0,  0,  K,  K,  K, false, "the title picture coming into focus (7.5 s), waving"},
    ComposeCue{  0, 4,  K,  K,  K,  K,  0, false, "the white lifts after the first beat"},
    ComposeCue{  8, 0,  K,  1,  K,  K,  K, false, "the second title, the crowd along the edges"},
    ComposeCue{ 12, 0, 10,  K,  K,  K,  8, false, "the clock face with the wave scroller (52.7 s)"},
    ComposeCue{ 20, 0,  K,  K,  1,  K,  K, false, "  inverted band"},
    ComposeCue{ 22, 0,  K,  K,  K,  1,  K, false, "  inverted band, moving"},
    ComposeCue{ 24, 0,  K,  K,  2,  K,  K, false, "  masked inversion, moving"},
    ComposeCue{ 26, 0,  K,  K,  K,  0,  K, false, "  masked inversion"},
    ComposeCue{ 28, 0,  K,  K,  3,  K,  K, false, "  blurred band"},
    ComposeCue{ 30, 0,  K,  K,  K,  1,  K, false, "  blurred band, moving"},
    ComposeCue{ 32, 0,  K,  K,  4,  K,  K, false, "  masked blur, moving"},
    ComposeCue{ 34, 0,  K,  K,  K,  0,  K, false, "  masked blur"},
    ComposeCue{ 36, 0,  K,  K,  5,  K,  K, false, "  noise band"},
    ComposeCue{ 38, 0,  K,  K,  K,  1,  K, false, "  noise band, moving"},
    ComposeCue{ 40, 0,  K,  K,  6,  K,  K, false, "  blink grid over the clock, moving"},
    ComposeCue{ 42, 0,  K,  K,  K,  0,  K, false, "  blink grid over the clock"},
    ComposeCue{ 43,15,  K,  K,  0,  K,  K, false, "post effects off on the last row of the build"},
    ComposeCue{ 44, 0,  1,  K,  K,  K,  2, false, "first drop: the 7 by 7 gear grid, a flash"},
    ComposeCue{ 44, 4,  K,  K,  K,  K,  0, false, "  the flash lifts"},
    ComposeCue{ 52, 0,  3,  K,  K,  K,  K, false, "the gear orbit"},
    ComposeCue{ 56, 0,  8,  K,  K,  K,  K, false, "flight over the first gear field"},
    ComposeCue{ 60, 0,  2,  K,  K,  K,  3, false, "flight over the second field, lifted"},
    ComposeCue{ 64, 0,  7,  K,  K,  K,  5, false, "interlude: the tunnel, red"},
    ComposeCue{ 65, 0,  K,  K,  K,  K,  6, false, "  blue"},
    ComposeCue{ 66, 0,  K,  K,  K,  K,  7, false, "  green"},
    ComposeCue{ 67, 0,  K,  K,  K,  K,  5, false, "  red"},
    ComposeCue{ 68, 0,  9,  K,  K,  K,  0, false, "the blink grid"},
    ComposeCue{ 72, 0,  4,  K,  K,  K,  K, false, "the warped picture"},
    ComposeCue{ 76, 0,  5,  K,  K,  K,  K, false, "second drop: the gear spiral"},
    ComposeCue{ 84, 0,  6,  K,  K,  K,  4, false, "the machine, lifted"},
    ComposeCue{ 87,15,  K,  0,  K,  K,  K, false, "sub-mode 0 ahead of the music box (the machine ignores it)"},
    ComposeCue{ 88, 0, 11,  K,  K,  K,  0, false, "breakdown: the music box greying into colour (10 s)"},
    ComposeCue{ 92, 0,  K,  1,  K,  K,  K, false, "  second camera"},
    ComposeCue{ 96, 0,  K,  2,  K,  K,  K, false, "  third camera, the second tunnel"},
    ComposeCue{100, 0, 14,  K,  K,  K,  K, false, "build-up: the line figure"},
    ComposeCue{104, 0, 12,  K,  K,  K,  K, false, "final drop: the greets strip (18 s)"},
    ComposeCue{114,15,  K,  0,  K,  K,  K, false, "sub-mode 0 ahead of the credits (the greets ignore it)"},
    ComposeCue{115, 0, 13,  K,  K,  K,  K, false, "the credits over the blurred tunnel: page 0"},
    ComposeCue{118, 0,  K,  1,  K,  K,  K, false, "  page 1"},
    ComposeCue{121, 0,  K,  2,  K,  K,  K, false, "  page 2"},
    ComposeCue{124, 0,  K,  3,  K,  K,  K, false, "  page 3"},
    ComposeCue{126, 0,  K,  4,  K,  K,  K, false, "  page 4"},
    ComposeCue{128, 0,  0,  2,  K,  K,  K, false, "finale: the three art layers rippling, the banner"},
    ComposeCue{135,15,  K,  K,  K,  K,  K, true,  "the end of the show, on the last row"},
};
// clang-format on

// ---- harmony ----------------------------------------------------------------------------------

struct Chord {
    int root;                  // bass note, octave 2 (24 = C-2)
    std::array<int, 3> voices; // pad voicing around octave 4
    uint8_t arpeggio;          // Jxy: the chord's third and fifth above the root
};

constexpr Chord DM = {26, {50, 53, 57}, 0x37};
constexpr Chord BB = {34, {50, 53, 58}, 0x47};
constexpr Chord FM = {29, {48, 53, 57}, 0x47};
constexpr Chord CM = {24, {48, 52, 55}, 0x47};
constexpr Chord GM = {31, {50, 55, 58}, 0x37};
constexpr Chord AM = {33, {49, 52, 57}, 0x47};
constexpr Chord DMAJ = {26, {50, 54, 57}, 0x47};

// The chord of every bar.
std::array<Chord, COMPOSE_BARS> harmony() {
    std::array<Chord, COMPOSE_BARS> h{};
    auto set = [&](int bar, std::initializer_list<Chord> chords) {
        for (const Chord& c : chords) h[static_cast<size_t>(bar++)] = c;
    };
    const std::initializer_list<Chord> MAIN = {DM, BB, FM, CM};
    const std::initializer_list<Chord> TURN = {DM, BB, GM, AM};
    const std::initializer_list<Chord> INTER = {DM, CM, BB, AM};
    set(0, MAIN), set(4, MAIN), set(8, TURN);
    for (int b = 12; b < 44; b += 8) set(b, MAIN), set(b + 4, TURN);
    for (int b = 44; b < 64; b += 4) set(b, b == 60 || b == 48 ? TURN : MAIN);
    for (int b = 64; b < 76; b += 4) set(b, INTER);
    set(76, MAIN), set(80, MAIN), set(84, TURN);
    set(88, {BB, FM, GM, DM}), set(92, {BB, FM, GM, AM}), set(96, {BB, CM, DM, AM});
    set(100, {GM, BB, AM, AM});
    for (int b = 104; b < 128; b += 8) set(b, MAIN), set(b + 4, TURN);
    set(128, MAIN), set(132, {BB, CM, DMAJ, DMAJ});
    return h;
}

// ---- writing into the grid --------------------------------------------------------------------

struct Arranger {
    ComposeSong& song;
    std::array<Chord, COMPOSE_BARS> chords;
};

int rowOf(int bar, int row = 0) { return bar * COMPOSE_ROWS_PER_BAR + row; }

void put(Arranger& a, int row, int ch, int note, int sample, int vol, uint8_t fx = FX_NONE, uint8_t param = 0) {
    if (row < 0 || row >= COMPOSE_ROWS) return;
    ComposeCell& c = composeCell(a.song, row, ch);
    c.note = static_cast<int16_t>(note);
    c.sample = static_cast<uint8_t>(sample);
    c.volume = static_cast<int16_t>(vol < 0 ? -1 : (vol > 64 ? 64 : vol));
    if (fx != FX_NONE) c.effect = fx, c.param = param;
}

void putVolume(Arranger& a, int row, int ch, int vol) {
    if (row < 0 || row >= COMPOSE_ROWS) return;
    composeCell(a.song, row, ch).volume = static_cast<int16_t>(vol > 64 ? 64 : (vol < 0 ? 0 : vol));
}

void putEffect(Arranger& a, int row, int ch, uint8_t fx, uint8_t param) {
    if (row < 0 || row >= COMPOSE_ROWS) return;
    ComposeCell& c = composeCell(a.song, row, ch);
    if (c.effect == FX_NONE) c.effect = fx, c.param = param;
}

// A step string holds 16 steps of one bar: '.' is silence, '1'..'9' a hit at that strength
// (9 is full volume), 'a'..'i' the same with the channel's second sample.
int stepVolume(char c) { return c >= 'a' ? (c - 'a' + 1) * 7 + 1 : (c - '0') * 7 + 1; }

void steps(Arranger& a, int bar, int ch, const char* pattern, int sample, int second, int note = 60,
           int gain = 64) {
    for (int i = 0; i < COMPOSE_ROWS_PER_BAR && pattern[i] != 0; ++i) {
        const char c = pattern[i];
        if (c == '.') continue;
        const bool alt = c >= 'a' && c <= 'i';
        put(a, rowOf(bar, i), ch, note, alt ? second : sample, stepVolume(c) * gain / 64);
    }
}

// Melodies: 16 whitespace-separated tokens a bar; "." holds, "^" cuts, a note name ("A4", "C#5",
// "Bb4") starts a note, "~" before it slides there from the note that sounds.
int parseNote(const char* t) {
    static constexpr int SEMITONE[7] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    const int letter = t[0] - 'A';
    int n = SEMITONE[letter];
    int i = 1;
    if (t[i] == '#') n++, i++;
    else if (t[i] == 'b') n--, i++;
    return n + 12 * (t[i] - '0');
}

struct Melody {
    int ch;
    int sample;
    int transpose;
    int vol;
    bool vibrato;
};

void melody(Arranger& a, const Melody& m, int bar, std::initializer_list<const char*> bars, size_t first = 0,
            size_t count = 99) {
    int row = rowOf(bar);
    int lastNoteRow = -1;
    size_t index = 0;
    for (const char* text : bars) {
        const size_t i = index++;
        if (i < first || i >= first + count) continue;
        char tok[8];
        const char* p = text;
        for (int step = 0; step < COMPOSE_ROWS_PER_BAR; ++step, ++row) {
            while (*p == ' ') ++p;
            int len = 0;
            while (p[len] != 0 && p[len] != ' ' && len < 7) tok[len] = p[len], ++len;
            tok[len] = 0;
            p += len;
            if (len == 0 || tok[0] == '.') {
                if (m.vibrato && lastNoteRow >= 0 && row - lastNoteRow >= 3)
                    putEffect(a, row, m.ch, FX_VIBRATO, row - lastNoteRow == 3 ? 0x46 : 0x00);
                continue;
            }
            if (tok[0] == '^') {
                put(a, row, m.ch, NOTE_CUT, 0, -1);
                lastNoteRow = -1;
                continue;
            }
            const bool slide = tok[0] == '~';
            const int note = parseNote(tok + (slide ? 1 : 0)) + m.transpose;
            if (slide) put(a, row, m.ch, note, 0, m.vol, FX_PORTA, 0x40);
            else put(a, row, m.ch, note, m.sample, m.vol);
            lastNoteRow = row;
        }
    }
}

// Copies the notes of `from` into `to`, `delayRows` later (plus `delayTicks` by a note delay), at
// `percent` of their volume: an echo.
void echo(Arranger& a, int from, int to, int rowStart, int rowEnd, int delayRows, int delayTicks, int percent) {
    for (int r = rowStart; r < rowEnd; ++r) {
        const ComposeCell src = composeCell(a.song, r, from);
        if (src.note == NOTE_NONE) continue;
        const int vol = src.volume < 0 ? 64 * percent / 100 : src.volume * percent / 100;
        if (src.note == NOTE_CUT) {
            put(a, r + delayRows, to, NOTE_CUT, 0, -1);
            continue;
        }
        const bool slide = src.effect == FX_PORTA;
        if (slide) put(a, r + delayRows, to, src.note, 0, vol, FX_PORTA, src.param);
        else if (delayTicks > 0)
            put(a, r + delayRows, to, src.note, src.sample, vol, FX_SPECIAL, static_cast<uint8_t>(0xD0 | delayTicks));
        else put(a, r + delayRows, to, src.note, src.sample, vol);
    }
}

// ---- parts --------------------------------------------------------------------------------------

// Pads: the chord's three voices, a note only where a voice moves. `pump` ducks each beat under the
// kick. `from` and `to` ramp the volume across the bars.
void pads(Arranger& a, int bar, int bars, int from, int to, bool pump) {
    std::array<int, 3> held = {-1, -1, -1};
    for (int b = bar; b < bar + bars; ++b) {
        const Chord& c = a.chords[static_cast<size_t>(b)];
        const int vol = from + (to - from) * (b - bar) / (bars > 1 ? bars - 1 : 1);
        for (int v = 0; v < 3; ++v) {
            const int ch = CH_PAD0 + v;
            if (c.voices[static_cast<size_t>(v)] != held[static_cast<size_t>(v)]) {
                put(a, rowOf(b), ch, c.voices[static_cast<size_t>(v)], SMP_PAD, pump ? vol / 3 : vol);
                held[static_cast<size_t>(v)] = c.voices[static_cast<size_t>(v)];
            } else {
                putVolume(a, rowOf(b), ch, pump ? vol / 3 : vol);
            }
            if (!pump) continue;
            for (int beat = 0; beat < 4; ++beat) {
                const int r = rowOf(b, beat * 4);
                if (beat > 0) putVolume(a, r, ch, vol / 3);
                putVolume(a, r + 1, ch, vol * 2 / 3);
                putVolume(a, r + 2, ch, vol * 7 / 8);
                putVolume(a, r + 3, ch, vol);
            }
        }
    }
}

enum class BassStyle { Offbeat, Rolling, Long, Sliding };

void bass(Arranger& a, int bar, int bars, BassStyle style, int vol) {
    for (int b = bar; b < bar + bars; ++b) {
        const int root = a.chords[static_cast<size_t>(b)].root;
        switch (style) {
        case BassStyle::Offbeat:
            for (int i = 2; i < 16; i += 4) put(a, rowOf(b, i), CH_BASS, root + (i == 10 ? 12 : 0), SMP_BASS, vol);
            for (int i = 3; i < 16; i += 4) put(a, rowOf(b, i), CH_BASS, NOTE_CUT, 0, -1);
            break;
        case BassStyle::Rolling:
            for (int i = 0; i < 16; ++i) {
                if (i % 4 == 0) continue; // the kick's place
                const int accent = i % 4 == 2 ? vol : vol * 3 / 4;
                put(a, rowOf(b, i), CH_BASS, root + (i == 14 ? 12 : 0), SMP_BASS, accent);
            }
            break;
        case BassStyle::Long:
            put(a, rowOf(b), CH_BASS, root, SMP_BASS, vol);
            put(a, rowOf(b, 8), CH_BASS, root + 12, SMP_BASS, vol * 3 / 4);
            put(a, rowOf(b, 10), CH_BASS, root, 0, vol, FX_PORTA, 0x10);
            break;
        case BassStyle::Sliding: {
            // 16ths around root, octave and seventh, with slides where the line leaps.
            static constexpr int LINE[16] = {0, 0, 12, 0, 0, 10, 12, 0, 0, 0, 12, 15, 12, 0, 7, 12};
            static constexpr bool SLIDE[16] = {false, false, true, false, false, false, true, false,
                                               false, false, true, true, true, false, false, true};
            for (int i = 0; i < 16; ++i) {
                if (i % 4 == 1 && i != 5) continue;
                const int v = i % 4 == 0 ? vol : vol * 3 / 4;
                if (SLIDE[i]) put(a, rowOf(b, i), CH_BASS, root + LINE[i], 0, v, FX_PORTA, 0x60);
                else put(a, rowOf(b, i), CH_BASS, root + LINE[i], SMP_BASS, v);
            }
            break;
        }
        }
    }
}

// Pluck arpeggio in 16ths over the chord tones, rising through two octaves and back.
void arpeggio(Arranger& a, int bar, int bars, int vol, int octave) {
    static constexpr int ORDER[16] = {0, 1, 2, 3, 4, 5, 4, 3, 1, 2, 3, 4, 5, 6, 5, 3};
    for (int b = bar; b < bar + bars; ++b) {
        const Chord& c = a.chords[static_cast<size_t>(b)];
        for (int i = 0; i < 16; ++i) {
            const int k = ORDER[i];
            const int note = c.voices[static_cast<size_t>(k % 3)] + 12 * (k / 3) + 12 * octave;
            put(a, rowOf(b, i), CH_ARP, note, SMP_PLUCK, i % 4 == 0 ? vol : vol * 3 / 4);
        }
    }
}

// Chip arpeggio: the root on the 8ths, J cycling root, third and fifth every tick.
void chipArpeggio(Arranger& a, int bar, int bars, int vol) {
    for (int b = bar; b < bar + bars; ++b) {
        const Chord& c = a.chords[static_cast<size_t>(b)];
        for (int i = 0; i < 16; i += 2)
            put(a, rowOf(b, i), CH_ARP, c.root + 36, SMP_PLUCK, i % 4 == 0 ? vol : vol * 5 / 8, FX_ARPEGGIO,
                c.arpeggio);
    }
}

void crash(Arranger& a, int bar, int vol) { put(a, rowOf(bar), CH_FX, 60, SMP_CRASH, vol); }

// A noise riser over `bars` bars: a note every row, a semitone up every two rows, growing louder.
void riser(Arranger& a, int bar, int bars, int fromVol, int toVol) {
    const int rows = bars * COMPOSE_ROWS_PER_BAR;
    for (int i = 0; i < rows; ++i) {
        const int vol = fromVol + (toVol - fromVol) * i / (rows - 1);
        if (i % 2 == 0) put(a, rowOf(bar) + i, CH_FX, 36 + i / 2 * 32 / (rows / 2), SMP_NOISE, vol);
        else putVolume(a, rowOf(bar) + i, CH_FX, vol);
    }
    put(a, rowOf(bar) + rows, CH_FX, NOTE_CUT, 0, -1);
}

// Snare roll over `bars` bars: quarters, eighths, sixteenths, then sixteenths retriggered to 32nds.
void snareRoll(Arranger& a, int bar, int bars, int fromVol, int toVol) {
    const int rows = bars * COMPOSE_ROWS_PER_BAR;
    for (int i = 0; i < rows; ++i) {
        const int quarter = i * 4 / rows; // 0..3
        const int stepRows = quarter == 0 ? 4 : (quarter == 1 ? 2 : 1);
        if (i % stepRows != 0) continue;
        const int vol = fromVol + (toVol - fromVol) * i / (rows - 1);
        if (quarter == 3) put(a, rowOf(bar) + i, CH_PERC, 60, SMP_SNARE, vol, FX_RETRIG, 0x03);
        else put(a, rowOf(bar) + i, CH_PERC, 60, SMP_SNARE, vol);
    }
}

// A tom fill on the last beats of a bar: the kick tuned up.
void tomFill(Arranger& a, int bar, int vol) {
    static constexpr int NOTES[8] = {79, 79, 76, 76, 72, 72, 67, 64};
    for (int i = 0; i < 8; ++i) put(a, rowOf(bar, 8 + i), CH_PERC, NOTES[i], SMP_KICK, vol - i);
}

// ---- drum grooves (one bar each) ----------------------------------------------------------------
constexpr const char* KICK_FLOOR = "9...9...9...9...";
constexpr const char* KICK_PUSH = "9...9...9...9.5.";
constexpr const char* KICK_BROKEN = "9.....7...9..5..";
constexpr const char* CLAP_BACK = "....9.......9...";
constexpr const char* SNARE_BROKEN = "....i.......i..d";
constexpr const char* HAT_OFF = "..7...7...7...7.";
constexpr const char* HAT_16 = "3272327232723272";
constexpr const char* HAT_OPEN = "3.f.3.f.3.f.3.f2";
constexpr const char* HAT_BROKEN = "5.3.5.3.f.3.5.35";

void drums(Arranger& a, int bar, int bars, const char* kick, const char* snare, const char* hat, int gain = 64) {
    for (int b = bar; b < bar + bars; ++b) {
        if (kick) steps(a, b, CH_KICK, kick, SMP_KICK, SMP_KICK, 60, gain);
        if (snare) steps(a, b, CH_SNARE, snare, SMP_CLAP, SMP_SNARE, 60, gain);
        if (hat) steps(a, b, CH_HAT, hat, SMP_HAT_CLOSED, SMP_HAT_OPEN, 60, gain);
    }
}

// ---- themes -------------------------------------------------------------------------------------

// The main theme, eight bars over Dm Bb F C | Dm Bb Gm A.
void themeMain(Arranger& a, const Melody& m, int bar, size_t first = 0, size_t count = 8) {
    melody(a, m, bar,
           {"A4 . D5 . F5 . . . E5 . D5 . E5 . F5 .",
            "F5 . . . D5 . . . Bb4 . . . C5 . D5 .",
            "C5 . . . A4 . . . F5 . . . E5 . C5 .",
            "E5 . . . . . G4 . C5 . . . . . . .",
            "A4 . D5 . F5 . . . A5 . . . G5 . F5 .",
            "F5 . . . D5 . . . F5 . G5 . F5 . D5 .",
            "G5 . . . Bb5 . . . A5 . G5 . F5 . G5 .",
            "E5 . . . . . . . C#5 . . . ~E5 . . ^"},
           first, count);
}

// The riff, eight bars over Dm Bb F C | Dm Bb F C (or Gm A).
void themeRiff(Arranger& a, const Melody& m, int bar, bool turn) {
    melody(a, m, bar,
           {"D5 . . D5 . . F5 . . A5 . . G5 . F5 .",
            "F5 . . D5 . . Bb4 . . D5 . . C5 . D5 .",
            "C5 . . F5 . . A5 . . C6 . . A5 . F5 .",
            "G5 . . E5 . . C5 . . E5 . . G5 . E5 .",
            "D5 . . D5 . . F5 . . A5 . . D6 . C6 .",
            "Bb5 . . A5 . . F5 . . D5 . . F5 . G5 ."});
    if (turn)
        melody(a, m, bar + 6, {"G5 . . . . . Bb5 . A5 . . . G5 . . .", "E5 . . . . . . . C#5 . . . ~E5 . . ^"});
    else
        melody(a, m, bar + 6, {"A5 . . . . . C6 . A5 . . . F5 . . .", "G5 . . . . . . . E5 . . . ~G5 . . ^"});
}

// The music box: broken chords, then the theme's opening in the bells, then both.
void musicBox(Arranger& a, const Melody& m, int bar) {
    melody(a, m, bar,
           {"D6 . F6 . Bb6 . F6 . D6 . F6 . A6 . F6 .",
            "C6 . F6 . A6 . F6 . C6 . F6 . G6 . A6 .",
            "D6 . G6 . Bb6 . G6 . D6 . G6 . A6 . Bb6 .",
            "A6 . . . F6 . . . D6 . . . . . . .",
            "F6 . . . D6 . . . Bb5 . . . C6 . D6 .",
            "C6 . . . A5 . . . F6 . . . E6 . C6 .",
            "G6 . . . Bb6 . . . A6 . G6 . F6 . G6 .",
            "E6 . . . . . . . C#6 . . . E6 . A6 .",
            "D6 . F6 . Bb6 . D7 . C7 . Bb6 . A6 . F6 .",
            "E6 . G6 . C7 . G6 . E6 . G6 . C7 . E7 .",
            "D7 . . . A6 . . . F6 . . . D6 . . .",
            "C#6 . E6 . A6 . C#7 . E7 . . . . . . ."});
}

void arrange(Arranger& a) {
    const Melody lead{CH_LEAD, SMP_LEAD, 0, 44, true};
    const Melody leadHigh{CH_LEAD, SMP_LEAD, 12, 40, true};
    const Melody bell{CH_BELL, SMP_BELL, 0, 52, false};

    // Intro, bars 0-11.
    crash(a, 0, 40);
    pads(a, 0, 8, 26, 44, false);
    arpeggio(a, 4, 4, 20, 0);
    drums(a, 4, 4, nullptr, nullptr, HAT_OFF, 32);
    riser(a, 6, 2, 4, 30);
    crash(a, 8, 48);
    pads(a, 8, 4, 40, 40, true);
    arpeggio(a, 8, 4, 26, 0);
    drums(a, 8, 4, KICK_FLOOR, nullptr, HAT_OFF, 56);
    bass(a, 8, 4, BassStyle::Offbeat, 44);
    tomFill(a, 11, 40);

    // Groove, bars 12-43.
    crash(a, 12, 52);
    drums(a, 12, 28, KICK_FLOOR, CLAP_BACK, HAT_16);
    for (int b = 15; b < 40; b += 4) steps(a, b, CH_KICK, KICK_PUSH, SMP_KICK, SMP_KICK);
    bass(a, 12, 28, BassStyle::Offbeat, 48);
    pads(a, 12, 28, 36, 40, true);
    arpeggio(a, 12, 16, 22, 0);
    themeMain(a, lead, 20);
    themeMain(a, lead, 28);
    echo(a, CH_LEAD, CH_ECHO, rowOf(28), rowOf(36), 3, 0, 45);
    chipArpeggio(a, 36, 4, 22);
    crash(a, 28, 44);
    crash(a, 36, 44);
    // Build, bars 40-43.
    drums(a, 40, 4, KICK_FLOOR, nullptr, HAT_16);
    bass(a, 40, 4, BassStyle::Rolling, 44);
    pads(a, 40, 4, 30, 48, false);
    chipArpeggio(a, 40, 4, 26);
    snareRoll(a, 40, 4, 12, 52);
    riser(a, 40, 4, 6, 40);

    // First drop, bars 44-63.
    for (int b = 44; b < 64; b += 4) crash(a, b, 52);
    drums(a, 44, 20, KICK_FLOOR, CLAP_BACK, HAT_OPEN);
    bass(a, 44, 20, BassStyle::Rolling, 50);
    pads(a, 44, 20, 44, 44, true);
    arpeggio(a, 44, 20, 18, 1);
    themeMain(a, leadHigh, 44);
    themeRiff(a, lead, 52, false);
    echo(a, CH_LEAD, CH_ECHO, rowOf(44), rowOf(64), 3, 0, 40);
    tomFill(a, 63, 44);

    // Interlude, bars 64-75.
    crash(a, 64, 40);
    drums(a, 64, 12, KICK_BROKEN, SNARE_BROKEN, HAT_BROKEN);
    drums(a, 68, 8, nullptr, nullptr, HAT_16);
    bass(a, 64, 12, BassStyle::Sliding, 46);
    chipArpeggio(a, 64, 12, 24);
    pads(a, 64, 12, 28, 36, false);
    melody(a, lead, 72,
           {"D5 . . . . . . . . . . . A4 . C5 .", "C5 . . . . . . . . . . . G4 . Bb4 .",
            "Bb4 . . . . . . . D5 . . . F5 . . .", "E5 . . . . . . . . . . . ^ . . ."});
    echo(a, CH_LEAD, CH_ECHO, rowOf(72), rowOf(76), 3, 0, 45);
    riser(a, 74, 2, 4, 36);

    // Second drop, bars 76-87.
    crash(a, 76, 56);
    crash(a, 84, 52);
    drums(a, 76, 11, KICK_FLOOR, CLAP_BACK, HAT_OPEN);
    bass(a, 76, 12, BassStyle::Rolling, 50);
    pads(a, 76, 12, 46, 46, true);
    arpeggio(a, 76, 12, 20, 1);
    themeRiff(a, leadHigh, 76, false);
    themeMain(a, lead, 84, 4, 4);
    echo(a, CH_LEAD, CH_ECHO, rowOf(76), rowOf(88), 3, 0, 42);
    steps(a, 87, CH_KICK, "9...9...9.......", SMP_KICK, SMP_KICK);
    tomFill(a, 87, 48);
    put(a, rowOf(88), CH_LEAD, NOTE_CUT, 0, -1);
    put(a, rowOf(88), CH_ECHO, NOTE_CUT, 0, -1);
    put(a, rowOf(88), CH_BASS, NOTE_CUT, 0, -1);

    // Breakdown, bars 88-99: the music box.
    pads(a, 88, 12, 24, 40, false);
    musicBox(a, bell, 88);
    echo(a, CH_BELL, CH_BELL_ECHO, rowOf(88), rowOf(100), 1, 3, 40);
    bass(a, 92, 8, BassStyle::Long, 36);
    drums(a, 96, 4, nullptr, nullptr, HAT_OFF, 28);
    riser(a, 98, 2, 4, 24);

    // Build-up, bars 100-103.
    drums(a, 100, 4, KICK_FLOOR, nullptr, HAT_16, 56);
    bass(a, 100, 4, BassStyle::Rolling, 40);
    pads(a, 100, 4, 32, 52, false);
    chipArpeggio(a, 100, 4, 28);
    snareRoll(a, 100, 4, 10, 56);
    riser(a, 100, 4, 8, 44);
    put(a, rowOf(104), CH_BELL, NOTE_CUT, 0, -1);
    put(a, rowOf(104), CH_BELL_ECHO, NOTE_CUT, 0, -1);

    // Final drop, bars 104-127.
    for (int b = 104; b < 128; b += 8) crash(a, b, 56);
    drums(a, 104, 24, KICK_FLOOR, CLAP_BACK, HAT_OPEN);
    bass(a, 104, 24, BassStyle::Rolling, 50);
    pads(a, 104, 24, 46, 46, true);
    arpeggio(a, 104, 8, 20, 1);
    chipArpeggio(a, 112, 16, 22);
    themeMain(a, leadHigh, 104);
    themeRiff(a, leadHigh, 112, true);
    themeMain(a, leadHigh, 120);
    echo(a, CH_LEAD, CH_ECHO, rowOf(104), rowOf(128), 3, 0, 40);
    themeMain(a, Melody{CH_BELL, SMP_BELL, 12, 26, false}, 120);
    for (int b = 124; b < 128; ++b) steps(a, b, CH_KICK, KICK_PUSH, SMP_KICK, SMP_KICK);
    tomFill(a, 127, 50);

    // Finale, bars 128-135.
    crash(a, 128, 60);
    drums(a, 128, 6, KICK_FLOOR, CLAP_BACK, HAT_16, 56);
    bass(a, 128, 6, BassStyle::Offbeat, 46);
    pads(a, 128, 7, 48, 48, false);
    const Melody bellHigh{CH_BELL, SMP_BELL, 12, 44, false};
    themeMain(a, bellHigh, 128, 0, 4);
    melody(a, bellHigh, 132,
           {"F5 . . . D5 . . . Bb4 . . . D5 . F5 .", "E5 . . . G5 . . . C6 . . . G5 . E5 .",
            "F#5 . A5 . D6 . . . . . . . . . . ."});
    echo(a, CH_BELL, CH_BELL_ECHO, rowOf(128), rowOf(136), 1, 3, 40);
    melody(a, lead, 128,
           {"A5 . . . . . . . . . . . . . . .", "F5 . . . . . . . . . . . . . . .",
            "A5 . . . . . . . . . . . C6 . . .", "G5 . . . . . . . . . . . . . . .",
            "F5 . . . . . . . . . . . . . . .", "G5 . . . . . . . E5 . . . . . . .",
            "F#5 . . . . . . . . . . . . . . ."});
    crash(a, 134, 60);
    put(a, rowOf(134), CH_KICK, 60, SMP_KICK, 64);
    put(a, rowOf(134), CH_BASS, 26, SMP_BASS, 50);
    // The last chord rings and fades over the closing bar and a half.
    for (int ch : {CH_PAD0, CH_PAD1, CH_PAD2, CH_LEAD, CH_BASS, CH_BELL_ECHO}) {
        const int from = rowOf(134, 4), to = rowOf(136) - 1;
        for (int r = from; r <= to; ++r) putVolume(a, r, ch, 44 * (to - r) / (to - from));
    }
}

// ---- channels and levels ----------------------------------------------------------------------

void setChannels(ComposeSong& s) {
    // pan 0..64, volume 0..64, by channel
    constexpr std::array<uint8_t, COMPOSE_CHANNELS> PAN = {32, 32, 32, 40, 32, 14, 32, 50, 28, 44, 20, 38, 18, 32, 30};
    constexpr std::array<uint8_t, COMPOSE_CHANNELS> VOL = {64, 64, 52, 40, 56, 40, 40, 40, 44, 40, 40, 46, 40, 40, 50};
    s.pan = PAN;
    s.volume = VOL;
}

} // namespace

std::vector<ComposeCue> composeShowCues() { return {SHOW_CUES.begin(), SHOW_CUES.end()}; }

std::vector<ComposeShowEvent> composeShowEvents(std::string* error) {
    std::vector<ComposeShowEvent> out;
    for (const ComposeCue& c : SHOW_CUES) {
        int row = rowOf(c.bar, c.row);
        auto emit = [&](int value, uint8_t command) {
            if (value == CUE_KEEP) return;
            out.push_back({row++, static_cast<uint8_t>(command | (value & 15))});
        };
        emit(c.scene, 0x00);
        emit(c.subMode, 0x10);
        emit(c.postEffect, 0x50);
        emit(c.motion, 0x60);
        emit(c.fade, 0x80);
        if (c.end) out.push_back({row++, 0xFF});
    }
    for (size_t i = 1; i < out.size(); ++i) {
        if (out[i].row <= out[i - 1].row) {
            if (error) {
                char msg[96];
                std::snprintf(msg, sizeof msg, "two show commands on row %d (or out of order)", out[i].row);
                *error = msg;
            }
            return {};
        }
    }
    if (!out.empty() && out.back().row >= COMPOSE_ROWS) {
        if (error) *error = "a show command falls after the last row";
        return {};
    }
    return out;
}

ComposeSong composeBuildSong(bool withSync) {
    ComposeSong song;
    song.title = "vanteo - quillbrass";
    song.samples = composeSynthesizeSamples();
    song.cells.assign(static_cast<size_t>(COMPOSE_ROWS) * COMPOSE_CHANNELS, ComposeCell{});
    setChannels(song);
    Arranger a{song, harmony()};
    arrange(a);
    if (withSync) {
        for (const ComposeShowEvent& e : composeShowEvents(nullptr)) {
            ComposeCell& c = composeCell(song, e.row, CH_SYNC);
            c.effect = FX_MIDI;
            c.param = e.command;
        }
    }
    return song;
}
