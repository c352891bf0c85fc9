// "quillbrass", the show's music: D minor, then E minor from the second build-up, 150 beats per
// minute, 140 bars (3:44), and the running order of the show on the sync channels. See
// composesong.h.
//
// Structure (a bar is 16 rows, 1.6 s; times from the start). Each section has its level (the global
// volume on the mix channel): quiet openings and breakdown, every drop at full level out of half a
// bar of silence.
//   bars   0-7    0:00.0  intro: pads swell, the theme's opening on the music box, pluck arpeggio,
//                         a riser into the beat
//   bars   8-11   0:12.8  the beat arrives: kick, offbeat bass, hats
//   bars  12-43   0:19.2  groove: clap, pumping pads, arpeggio; the main theme at bar 20 over
//                         rolling bass and opening hats, again with its echo at 28; chip arpeggio
//                         from 36
//   bars  44-47   1:10.4  build: snare roll to 32nds, riser, the cut-out
//   bars  48-67   1:16.8  first drop: rolling bass, open hats, the theme an octave up, the riff
//   bars  68-79   1:48.8  interlude: broken beat, sliding then leaping bass, chip arpeggio over
//                         Dm C Bb A, the cut-out
//   bars  80-91   2:08.0  second drop: the riff an octave up over ghost claps, skipping hats and an
//                         octave bass; the theme's close, a fill into the breakdown
//   bars  92-103  2:27.2  breakdown: the music box melody over pads, bass joining at bar 96
//   bars 104-107  2:46.4  build-up, a tone higher: snare roll, riser, dominant pedal, the cut-out
//   bars 108-131  2:52.8  final drop in E minor on its own groove: theme, riff, theme with bells
//   bars 132-139  3:31.2  finale: the theme on bells over long lead notes, closing on E major
#include "lib/composesong.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// ---- the running order ------------------------------------------------------------------------
//
// All the commands of a cue sound on the cue's row, one on each sync channel, so a cut and its
// fade land together on the beat. Scenes change on phrase lines (every second bar, most on the
// fourth); inside a scene the post effects and fades move with the music. In the drops every
// downbeat that has no fade of its own gets a short flash (DROP_FLASH for two rows), added by
// composeShowCues. Each drop is preceded by half a bar in which the music breaks off; the picture
// drops its post effect there, so the cut lands on a clean frame. K = keep as it is.
constexpr int K = CUE_KEEP;
// clang-format off
constexpr std::array SHOW_CUES = {
//  bar row scene sub post motion fade end   what the viewer sees
    ComposeCue{  0, 0,  0,  0,  K,  K,  1, false, "the title picture out of a white flash, coming into focus (7.5 s)"},
    ComposeCue{  0, 4,  K,  K,  K,  K,  0, false, "  the white lifts after the first beat"},
    ComposeCue{  8, 0,  K,  1,  K,  K,  2, false, "the beat: the second title, the crowd along the edges, a flash"},
    ComposeCue{  8, 2,  K,  K,  K,  K,  0, false, ""},
    ComposeCue{ 12, 0, 10,  K,  K,  K,  8, false, "groove: the clock face with the wave scroller (57.6 s)"},
    ComposeCue{ 16, 0,  K,  K,  1,  K,  K, false, "  inverted"},
    ComposeCue{ 18, 0,  K,  K,  K,  1,  K, false, "  an inverted band, moving"},
    ComposeCue{ 20, 0,  K,  K,  2,  K,  1, false, "  the theme: a flash, the masked inversion moving"},
    ComposeCue{ 20, 2,  K,  K,  K,  K,  6, false, "  in blue"},
    ComposeCue{ 22, 0,  K,  K,  K,  0,  K, false, "  the masked inversion still"},
    ComposeCue{ 24, 0,  K,  K,  3,  K,  K, false, "  blurred for half a bar"},
    ComposeCue{ 24, 8,  K,  K,  K,  1,  K, false, "  a blurred band, moving, for half a bar"},
    ComposeCue{ 25, 0,  K,  K,  1,  K,  K, false, "  an inverted band, moving"},
    ComposeCue{ 26, 0,  K,  K,  4,  K,  K, false, "  the masked blur moving"},
    ComposeCue{ 28, 0,  K,  K,  5,  K,  1, false, "  the theme again: a flash, a noise band moving"},
    ComposeCue{ 28, 2,  K,  K,  K,  K,  5, false, "  in red"},
    ComposeCue{ 30, 0,  K,  K,  K,  0,  K, false, "  noise over everything for half a bar"},
    ComposeCue{ 30, 8,  K,  K,  1,  K,  K, false, "  inverted for half a bar"},
    ComposeCue{ 31, 0,  K,  K,  4,  K,  K, false, "  the masked blur still, for half a bar"},
    ComposeCue{ 31, 8,  K,  K,  0,  K,  K, false, "  the clock as it is"},
    ComposeCue{ 36, 0,  K,  K,  6,  1,  7, false, "  the chip arpeggio: the blink grid over the clock, green"},
    ComposeCue{ 36, 8,  K,  K,  K,  0,  K, false, ""},
    ComposeCue{ 37, 0,  K,  K,  0,  K,  K, false, "  the clock as it is"},
    ComposeCue{ 40, 0,  K,  K,  1,  1,  6, false, "  an inverted band, moving, blue"},
    ComposeCue{ 44, 0,  K,  K,  5,  K,  3, false, "build: a noise band moving, lifted"},
    ComposeCue{ 46, 0,  K,  K,  K,  0,  4, false, "  noise over everything"},
    ComposeCue{ 47, 8,  K,  K,  0,  K,  0, false, "  the music breaks: the clock alone"},
    ComposeCue{ 48, 0,  1,  K,  K,  K,  1, false, "first drop: the 7 by 7 gear grid out of a white flash"},
    ComposeCue{ 48, 2,  K,  K,  K,  K,  6, false, "  in blue"},
    ComposeCue{ 52, 0,  K,  K,  2,  1,  5, false, "  the masked inversion moving, red"},
    ComposeCue{ 54, 0,  K,  K,  K,  K,  7, false, "  green"},
    ComposeCue{ 56, 0,  3,  K,  5,  0,  1, false, "the riff: the gear orbit in noise, a flash"},
    ComposeCue{ 56, 2,  K,  K,  K,  K,  6, false, "  in blue"},
    ComposeCue{ 58, 0,  8,  K,  0,  K,  0, false, "flight over the first gear field"},
    ComposeCue{ 62, 0,  2,  K,  K,  K,  3, false, "flight over the second field, lifted"},
    ComposeCue{ 68, 0,  7,  K,  K,  K,  5, false, "interlude: the tunnel, red"},
    ComposeCue{ 69, 0,  K,  K,  K,  K,  6, false, "  blue"},
    ComposeCue{ 70, 0,  K,  K,  6,  K,  7, false, "  green, the blink grid over it"},
    ComposeCue{ 71, 0,  K,  K,  0,  K,  5, false, "  red"},
    ComposeCue{ 72, 0,  9,  K,  0,  K,  7, false, "the blink grid counting in green"},
    ComposeCue{ 74, 0,  4,  K,  0,  K,  0, false, "the warped picture"},
    ComposeCue{ 76, 0,  K,  K,  3,  1,  K, false, "  a blurred band, moving"},
    ComposeCue{ 78, 0,  K,  K,  6,  K,  K, false, "  the blink grid over it"},
    ComposeCue{ 79, 8,  K,  K,  0,  K,  K, false, "  the music breaks"},
    ComposeCue{ 80, 0,  5,  K,  K,  K,  1, false, "second drop: the gear spiral out of a white flash"},
    ComposeCue{ 80, 2,  K,  K,  K,  K,  0, false, ""},
    ComposeCue{ 84, 0,  K,  K,  1,  K,  K, false, "  an inverted band, moving"},
    ComposeCue{ 86, 0,  K,  K,  0,  K,  K, false, ""},
    ComposeCue{ 88, 0,  6,  K,  K,  K,  1, false, "the theme's close: the machine, a flash"},
    ComposeCue{ 88, 2,  K,  K,  K,  K,  4, false, "  lifted"},
    ComposeCue{ 92, 0, 11,  0,  K,  0,  0, false, "breakdown: the music box greying into colour (10 s)"},
    ComposeCue{ 96, 0,  K,  1,  K,  K,  K, false, "  second camera"},
    ComposeCue{100, 0,  K,  2,  K,  K,  K, false, "  third camera, the second tunnel"},
    ComposeCue{104, 0, 14,  K,  5,  K,  6, false, "build-up: the line figure over noise, blue"},
    ComposeCue{105, 0,  K,  K,  K,  K,  5, false, "  red"},
    ComposeCue{106, 0,  K,  K,  K,  K,  7, false, "  green"},
    ComposeCue{107, 0,  K,  K,  K,  K,  3, false, "  lifted"},
    ComposeCue{107, 8,  K,  K,  0,  K,  0, false, "  the music breaks: the line alone"},
    ComposeCue{108, 0, 12,  K,  K,  K,  1, false, "final drop: the greets strip (19.2 s) out of a white flash"},
    ComposeCue{108, 2,  K,  K,  K,  K,  0, false, ""},
    ComposeCue{112, 0,  K,  K,  2,  1,  K, false, "  the masked inversion moving"},
    ComposeCue{116, 0,  K,  K,  0,  K,  1, false, "  the riff: a flash"},
    ComposeCue{116, 2,  K,  K,  K,  K,  0, false, ""},
    ComposeCue{120, 0, 13,  0,  K,  K,  K, false, "the credits over the blurred tunnel: page 0"},
    ComposeCue{124, 0,  K,  1,  K,  K,  K, false, "  the theme: page 1"},
    ComposeCue{126, 0,  K,  2,  K,  K,  K, false, "  page 2"},
    ComposeCue{128, 0,  K,  3,  K,  K,  K, false, "  page 3"},
    ComposeCue{130, 0,  K,  4,  K,  K,  K, false, "  page 4"},
    ComposeCue{132, 0,  0,  2,  K,  K,  1, false, "finale: the three art layers rippling, the banner, a flash"},
    ComposeCue{132, 2,  K,  K,  K,  K,  0, false, ""},
    ComposeCue{138, 0,  K,  K,  K,  K,  1, false, "the last hit: a white flash"},
    ComposeCue{138, 4,  K,  K,  K,  K,  0, false, ""},
    ComposeCue{139,15,  K,  K,  K,  K,  K, true,  "the end of the show, on the last row"},
};
// clang-format on

// ---- sections (first bar of each) ------------------------------------------------------------
constexpr int BAR_INTRO = 0;
constexpr int BAR_BEAT = 8;
constexpr int BAR_GROOVE = 12;
constexpr int BAR_BUILD = 44;
constexpr int BAR_DROP = 48;
constexpr int BAR_INTERLUDE = 68;
constexpr int BAR_DROP2 = 80;
constexpr int BAR_BREAK = 92;
constexpr int BAR_BUILD2 = 104;
constexpr int BAR_FINAL = 108;
constexpr int BAR_FINALE = 132;
static_assert(BAR_FINALE + 8 == COMPOSE_BARS);

// The drops, first bar and one past the last: every downbeat in them is answered.
constexpr std::array<std::array<int, 2>, 3> DROP_BARS = {
    {{BAR_DROP, BAR_INTERLUDE}, {BAR_DROP2, BAR_BREAK}, {BAR_FINAL, BAR_FINALE}}};
constexpr int DROP_FLASH = 2;      // the fade of a downbeat's flash
constexpr int DROP_FLASH_ROWS = 2; // how long it lasts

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
    set(BAR_INTRO, MAIN), set(BAR_INTRO + 4, MAIN), set(BAR_BEAT, TURN);
    for (int b = BAR_GROOVE; b < BAR_BUILD; b += 8) set(b, MAIN), set(b + 4, TURN);
    set(BAR_BUILD, {GM, BB, CM, AM});
    for (int b = BAR_DROP; b < BAR_INTERLUDE; b += 4)
        set(b, b == BAR_DROP + 4 || b == BAR_DROP + 16 ? TURN : MAIN);
    for (int b = BAR_INTERLUDE; b < BAR_DROP2; b += 4) set(b, INTER);
    set(BAR_DROP2, MAIN), set(BAR_DROP2 + 4, MAIN), set(BAR_DROP2 + 8, TURN);
    set(BAR_BREAK, {BB, FM, GM, DM}), set(BAR_BREAK + 4, {BB, FM, GM, AM}),
        set(BAR_BREAK + 8, {BB, CM, DM, AM});
    set(BAR_BUILD2, {GM, BB, AM, AM});
    for (int b = BAR_FINAL; b < BAR_FINALE; b += 8) set(b, MAIN), set(b + 4, TURN);
    set(BAR_FINALE, MAIN), set(BAR_FINALE + 4, {BB, CM, DMAJ, DMAJ});
    return h;
}

// ---- writing into the grid --------------------------------------------------------------------

struct Arranger {
    ComposeSong& song;
    std::array<Chord, COMPOSE_BARS> chords;
};

int rowOf(int bar, int row = 0) {
    return bar * COMPOSE_ROWS_PER_BAR + row;
}

void put(Arranger& a, int row, int ch, int note, int sample, int vol, uint8_t fx = FX_NONE,
         uint8_t param = 0) {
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
int stepVolume(char c) {
    return c >= 'a' ? (c - 'a' + 1) * 7 + 1 : (c - '0') * 7 + 1;
}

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
    if (t[i] == '#')
        n++, i++;
    else if (t[i] == 'b')
        n--, i++;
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
            if (slide)
                put(a, row, m.ch, note, 0, m.vol, FX_PORTA, 0x40);
            else
                put(a, row, m.ch, note, m.sample, m.vol);
            lastNoteRow = row;
        }
    }
}

// Copies the notes of `from` into `to`, `delayRows` later (plus `delayTicks` by a note delay), at
// `percent` of their volume: an echo.
void echo(Arranger& a, int from, int to, int rowStart, int rowEnd, int delayRows, int delayTicks,
          int percent) {
    for (int r = rowStart; r < rowEnd; ++r) {
        const ComposeCell src = composeCell(a.song, r, from);
        if (src.note == NOTE_NONE) continue;
        const int vol = src.volume < 0 ? 64 * percent / 100 : src.volume * percent / 100;
        if (src.note == NOTE_CUT) {
            put(a, r + delayRows, to, NOTE_CUT, 0, -1);
            continue;
        }
        const bool slide = src.effect == FX_PORTA;
        if (slide)
            put(a, r + delayRows, to, src.note, 0, vol, FX_PORTA, src.param);
        else if (delayTicks > 0)
            put(a, r + delayRows, to, src.note, src.sample, vol, FX_SPECIAL,
                static_cast<uint8_t>(0xD0 | delayTicks));
        else
            put(a, r + delayRows, to, src.note, src.sample, vol);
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

enum class BassStyle { Offbeat, Rolling, Long, Sliding, Octave };

// The bass plays the chord's root an octave above the chord table (65 to 123 Hz), clear of the
// kick's 44 Hz body, so it carries on small speakers too.
void bass(Arranger& a, int bar, int bars, BassStyle style, int vol) {
    for (int b = bar; b < bar + bars; ++b) {
        const int root = a.chords[static_cast<size_t>(b)].root + 12;
        switch (style) {
        case BassStyle::Offbeat:
            for (int i = 2; i < 16; i += 4)
                put(a, rowOf(b, i), CH_BASS, root + (i == 10 ? 12 : 0), SMP_BASS, vol);
            for (int i = 3; i < 16; i += 4) put(a, rowOf(b, i), CH_BASS, NOTE_CUT, 0, -1);
            break;
        case BassStyle::Rolling:
            for (int i = 0; i < 16; ++i) {
                if (i % 4 == 0) continue; // the kick's place
                const int accent = i % 4 == 2 ? vol : vol * 3 / 4;
                put(a, rowOf(b, i), CH_BASS, root + (i == 14 ? 12 : 0), SMP_BASS, accent);
            }
            break;
        case BassStyle::Octave: // eighths leaping between the root and its octave
            for (int i = 0; i < 16; i += 2) {
                put(a, rowOf(b, i), CH_BASS, root + (i % 4 == 2 ? 12 : 0), SMP_BASS, i % 4 == 2 ? vol : vol * 3 / 4);
                put(a, rowOf(b, i + 1), CH_BASS, NOTE_CUT, 0, -1);
            }
            break;
        case BassStyle::Long:
            put(a, rowOf(b), CH_BASS, root, SMP_BASS, vol);
            put(a, rowOf(b, 8), CH_BASS, root + 12, SMP_BASS, vol * 3 / 4);
            put(a, rowOf(b, 10), CH_BASS, root, 0, vol, FX_PORTA, 0x10);
            break;
        case BassStyle::Sliding: {
            // 16ths over root, fifth and octave (safe over every chord), sliding where the line leaps.
            static constexpr int LINE[16] = {0, 0, 12, 0, 0, 7, 12, 0, 0, 0, 12, 19, 12, 0, 7, 12};
            static constexpr bool SLIDE[16] = {false, false, true, false, false, false, true,  false,
                                               false, false, true, true,  true,  false, false, true};
            for (int i = 0; i < 16; ++i) {
                if (i % 4 == 1 && i != 5) continue;
                const int v = i % 4 == 0 ? vol : vol * 3 / 4;
                if (SLIDE[i])
                    put(a, rowOf(b, i), CH_BASS, root + LINE[i], 0, v, FX_PORTA, 0x60);
                else
                    put(a, rowOf(b, i), CH_BASS, root + LINE[i], SMP_BASS, v);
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

void crash(Arranger& a, int bar, int vol) {
    put(a, rowOf(bar), CH_FX, 60, SMP_CRASH, vol * 3 / 4);
}

// A noise riser over `bars` bars: a note every row, a semitone up every two rows, growing louder.
void riser(Arranger& a, int bar, int bars, int fromVol, int toVol) {
    const int rows = bars * COMPOSE_ROWS_PER_BAR;
    for (int i = 0; i < rows; ++i) {
        const int vol = fromVol + (toVol - fromVol) * i / (rows - 1);
        if (i % 2 == 0)
            put(a, rowOf(bar) + i, CH_FX, 36 + i / 2 * 32 / (rows / 2), SMP_NOISE, vol);
        else
            putVolume(a, rowOf(bar) + i, CH_FX, vol);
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
        if (quarter == 3)
            put(a, rowOf(bar) + i, CH_PERC, 60, SMP_SNARE, vol, FX_RETRIG, 0x03);
        else
            put(a, rowOf(bar) + i, CH_PERC, 60, SMP_SNARE, vol);
    }
}

// A tom fill on the last beats of a bar: the kick tuned up.
void tomFill(Arranger& a, int bar, int vol) {
    static constexpr int NOTES[8] = {79, 79, 76, 76, 72, 72, 67, 64};
    for (int i = 0; i < 8; ++i) put(a, rowOf(bar, 8 + i), CH_PERC, NOTES[i], SMP_KICK, vol - i);
}

// A snare fill on the last beat of a phrase, the final hit a flam (a second stroke by note delay).
void snareFill(Arranger& a, int bar, int vol) {
    put(a, rowOf(bar, 10), CH_PERC, 60, SMP_SNARE, vol * 5 / 8);
    for (int i = 12; i < 16; ++i) put(a, rowOf(bar, i), CH_PERC, 60, SMP_SNARE, vol * i / 15);
    put(a, rowOf(bar, 15), CH_SNARE, 60, SMP_SNARE, vol * 3 / 4, FX_SPECIAL, 0xD3);
}

// ---- drum grooves (one bar each) ----------------------------------------------------------------
constexpr const char* KICK_FLOOR = "9...9...9...9...";
constexpr const char* KICK_PUSH = "9...9...9...9.5.";
constexpr const char* KICK_BROKEN = "9.....7...9..5..";
constexpr const char* CLAP_BACK = "....9.......9...";
constexpr const char* SNARE_BROKEN = "....i.......i..d";
constexpr const char* HAT_OFF = "..8...8...8...8.";
constexpr const char* HAT_16 = "5393539353935393";
constexpr const char* HAT_OPEN = "5.g.5.g.5.g.5.g4";
constexpr const char* HAT_BROKEN = "7.4.7.4.g.4.7.47";
// The second drop's and the final drop's own grooves.
constexpr const char* CLAP_GHOST = "....9..3....9.3.";
constexpr const char* HAT_SKIP = "5.g35.g35.g35.g5";
constexpr const char* KICK_FINAL = "9...9...9..59...";
constexpr const char* CLAP_FINAL = "....9.......9..5";
constexpr const char* HAT_FINAL = "5393g39353935g93";
// The last bar of a four-bar phrase plays its hats with an open hat at the end.
constexpr const char* HAT_TURN = "5353535353g3g3gg";
constexpr const char* HAT_THEME = "5393g3935393g393";

void drums(Arranger& a, int bar, int bars, const char* kick, const char* snare, const char* hat,
           int gain = 64) {
    for (int b = bar; b < bar + bars; ++b) {
        if (kick) steps(a, b, CH_KICK, kick, SMP_KICK, SMP_KICK, 60, gain);
        if (snare) steps(a, b, CH_SNARE, snare, SMP_CLAP, SMP_SNARE, 60, gain);
        if (hat) steps(a, b, CH_HAT, b % 4 == 3 && bars >= 4 ? HAT_TURN : hat, SMP_HAT_CLOSED, SMP_HAT_OPEN, 60, gain);
    }
}

// ---- themes -------------------------------------------------------------------------------------

// The main theme, eight bars over Dm Bb F C | Dm Bb Gm A.
void themeMain(Arranger& a, const Melody& m, int bar, size_t first = 0, size_t count = 8) {
    melody(a, m, bar,
           {"A4 . D5 . F5 . . . E5 . D5 . E5 . F5 .", "F5 . . . D5 . . . Bb4 . . . C5 . D5 .",
            "C5 . . . A4 . . . F5 . . . E5 . C5 .", "E5 . . . . . G4 . C5 . . . . . . .",
            "A4 . D5 . F5 . . . A5 . . . G5 . F5 .", "F5 . . . D5 . . . F5 . G5 . F5 . D5 .",
            "G5 . . . Bb5 . . . A5 . G5 . F5 . G5 .", "E5 . . . . . . . C#5 . . . ~E5 . . ^"},
           first, count);
}

// The riff, eight bars over Dm Bb F C | Dm Bb F C (or Gm A).
void themeRiff(Arranger& a, const Melody& m, int bar, bool turn) {
    melody(a, m, bar,
           {"D5 . . D5 . . F5 . . A5 . . G5 . F5 .", "F5 . . D5 . . Bb4 . . D5 . . C5 . D5 .",
            "C5 . . F5 . . A5 . . C6 . . A5 . F5 .", "G5 . . E5 . . C5 . . E5 . . G5 . E5 .",
            "D5 . . D5 . . F5 . . A5 . . D6 . C6 .", "Bb5 . . A5 . . F5 . . D5 . . F5 . G5 ."});
    if (turn)
        melody(a, m, bar + 6,
               {"G5 . . . . . Bb5 . A5 . . . G5 . . .", "E5 . . . . . . . C#5 . . . ~E5 . . ^"});
    else
        melody(a, m, bar + 6, {"A5 . . . . . C6 . A5 . . . F5 . . .", "G5 . . . . . . . E5 . . . ~G5 . . ^"});
}

// The music box: broken chords, then the theme's opening in the bells, then both.
void musicBox(Arranger& a, const Melody& m, int bar) {
    melody(a, m, bar,
           {"D6 . F6 . Bb6 . F6 . D6 . F6 . A6 . F6 .", "C6 . F6 . A6 . F6 . C6 . F6 . G6 . A6 .",
            "D6 . G6 . Bb6 . G6 . D6 . G6 . A6 . Bb6 .", "A6 . . . F6 . . . D6 . . . . . . .",
            "F6 . . . D6 . . . Bb5 . . . C6 . D6 .", "C6 . . . A5 . . . F6 . . . E6 . C6 .",
            "G6 . . . Bb6 . . . A6 . G6 . F6 . G6 .", "E6 . . . . . . . C#6 . . . E6 . A6 .",
            "D6 . F6 . Bb6 . D7 . C7 . Bb6 . A6 . F6 .", "E6 . G6 . C7 . G6 . E6 . G6 . C7 . E7 .",
            "D7 . . . A6 . . . F6 . . . D6 . . .", "C#6 . E6 . A6 . C#7 . E7 . . . . . . ."});
}

void arrange(Arranger& a) {
    const Melody lead{CH_LEAD, SMP_LEAD, 0, 48, true};
    const Melody leadHigh{CH_LEAD, SMP_LEAD, 12, 46, true};
    const Melody bell{CH_BELL, SMP_BELL, 0, 52, false};

    // Intro and the beat arriving.
    crash(a, BAR_INTRO, 40);
    pads(a, BAR_INTRO, 8, 26, 44, false);
    arpeggio(a, BAR_INTRO + 4, 4, 20, 0);
    // The music box is heard once before it is seen: the theme's first notes, slow, with echo.
    melody(a, Melody{CH_BELL, SMP_BELL, 12, 30, false}, BAR_INTRO,
           {"A4 . . . . . . . D5 . . . . . . .", "F5 . . . . . . . D5 . . . . . . .",
            "C5 . . . . . . . A4 . . . . . . .", "E5 . . . . . . . G4 . . . . . . .",
            "A4 . . . D5 . . . F5 . . . A5 . . .", "F5 . . . D5 . . . Bb4 . . . D5 . . .",
            "C5 . . . F5 . . . A5 . . . C6 . . .", "G5 . . . E5 . . . C5 . . . . . . ."});
    echo(a, CH_BELL, CH_BELL_ECHO, rowOf(BAR_INTRO), rowOf(BAR_BEAT), 1, 3, 40);
    drums(a, BAR_INTRO + 4, 4, nullptr, nullptr, HAT_OFF, 32);
    riser(a, BAR_INTRO + 6, 2, 4, 30);
    crash(a, BAR_BEAT, 48);
    pads(a, BAR_BEAT, 4, 40, 40, true);
    arpeggio(a, BAR_BEAT, 4, 26, 0);
    drums(a, BAR_BEAT, 4, KICK_FLOOR, nullptr, HAT_OFF, 56);
    bass(a, BAR_BEAT, 4, BassStyle::Offbeat, 44);
    tomFill(a, BAR_GROOVE - 1, 40);

    // Groove: 8 bars of beat, the theme twice (the second time with its echo), 8 bars of chip
    // arpeggio, then the build.
    const int g = BAR_GROOVE;
    crash(a, g, 52);
    // While the theme plays the hats open up and the bass rolls, so its eight bars are no replay of
    // the eight before.
    drums(a, g, 8, KICK_FLOOR, CLAP_BACK, HAT_16);
    drums(a, g + 8, 8, KICK_FLOOR, CLAP_BACK, HAT_THEME);
    drums(a, g + 16, 16, KICK_FLOOR, CLAP_BACK, HAT_16);
    for (int b = g + 3; b < BAR_BUILD; b += 4) steps(a, b, CH_KICK, KICK_PUSH, SMP_KICK, SMP_KICK);
    bass(a, g, 8, BassStyle::Offbeat, 48);
    bass(a, g + 8, 8, BassStyle::Rolling, 44);
    bass(a, g + 16, 16, BassStyle::Offbeat, 48);
    pads(a, g, 32, 36, 40, true);
    arpeggio(a, g, 16, 22, 0);
    themeMain(a, lead, g + 8);
    themeMain(a, lead, g + 16);
    echo(a, CH_LEAD, CH_ECHO, rowOf(g + 16), rowOf(g + 24), 3, 0, 45);
    chipArpeggio(a, g + 24, 8, 22);
    for (int b = g + 7; b < BAR_BUILD; b += 8) snareFill(a, b, 40);
    crash(a, g + 16, 44);
    crash(a, g + 24, 44);
    drums(a, BAR_BUILD, 4, KICK_FLOOR, nullptr, HAT_16);
    bass(a, BAR_BUILD, 4, BassStyle::Rolling, 44);
    pads(a, BAR_BUILD, 4, 30, 48, false);
    chipArpeggio(a, BAR_BUILD, 4, 26);
    snareRoll(a, BAR_BUILD, 4, 12, 52);
    riser(a, BAR_BUILD, 4, 6, 40);

    // First drop: the theme an octave up, then the riff, all with echo; a breath in the last 4 bars.
    const int d = BAR_DROP;
    for (int b = d; b < BAR_INTERLUDE; b += 4) crash(a, b, 52);
    drums(a, d, 20, KICK_FLOOR, CLAP_BACK, HAT_OPEN);
    bass(a, d, 20, BassStyle::Rolling, 50);
    pads(a, d, 20, 44, 44, true);
    arpeggio(a, d, 20, 18, 1);
    themeMain(a, leadHigh, d);
    themeRiff(a, lead, d + 8, false);
    echo(a, CH_LEAD, CH_ECHO, rowOf(d), rowOf(BAR_INTERLUDE), 3, 0, 40);
    for (int b = d + 7; b < BAR_INTERLUDE - 1; b += 8) snareFill(a, b, 44);
    tomFill(a, BAR_INTERLUDE - 1, 44);

    // Interlude: broken beat, sliding bass, chip arpeggio; a short lead line in the last 4 bars.
    const int n = BAR_INTERLUDE;
    crash(a, n, 40);
    drums(a, n, 12, KICK_BROKEN, SNARE_BROKEN, HAT_BROKEN);
    drums(a, n + 4, 8, nullptr, nullptr, HAT_16);
    bass(a, n, 4, BassStyle::Sliding, 46);
    bass(a, n + 4, 4, BassStyle::Octave, 44);
    bass(a, n + 8, 4, BassStyle::Sliding, 46);
    chipArpeggio(a, n, 12, 24);
    pads(a, n, 12, 28, 36, false);
    melody(a, lead, n + 8,
           {"D5 . . . . . . . . . . . A4 . C5 .", "C5 . . . . . . . . . . . G4 . Bb4 .",
            "Bb4 . . . . . . . D5 . . . F5 . . .", "E5 . . . . . . . . . . . ^ . . ."});
    echo(a, CH_LEAD, CH_ECHO, rowOf(n + 8), rowOf(BAR_DROP2), 3, 0, 45);
    riser(a, n + 10, 2, 4, 36);

    // Second drop: the riff an octave up over its own groove (ghost claps, skipping hats, the bass
    // leaping octaves), the theme's second half, a fill into the breakdown.
    const int e = BAR_DROP2;
    crash(a, e, 56);
    crash(a, e + 8, 52);
    drums(a, e, 11, KICK_FLOOR, CLAP_GHOST, HAT_SKIP);
    bass(a, e, 12, BassStyle::Octave, 50);
    pads(a, e, 12, 46, 46, true);
    chipArpeggio(a, e, 8, 20);
    arpeggio(a, e + 8, 4, 20, 1);
    themeRiff(a, leadHigh, e, false);
    themeMain(a, lead, e + 8, 4, 4);
    echo(a, CH_LEAD, CH_ECHO, rowOf(e), rowOf(BAR_BREAK), 3, 0, 42);
    snareFill(a, e + 7, 46);
    steps(a, BAR_BREAK - 1, CH_KICK, "9...9...9.......", SMP_KICK, SMP_KICK);
    tomFill(a, BAR_BREAK - 1, 48);
    put(a, rowOf(BAR_BREAK), CH_BASS, NOTE_CUT, 0, -1);

    // Breakdown: the music box over pads, the bass joining, light hats at the end.
    const int k = BAR_BREAK;
    pads(a, k, 12, 24, 40, false);
    musicBox(a, bell, k);
    echo(a, CH_BELL, CH_BELL_ECHO, rowOf(k), rowOf(BAR_BUILD2), 1, 3, 40);
    bass(a, k + 4, 8, BassStyle::Long, 36);
    drums(a, k + 8, 4, nullptr, nullptr, HAT_OFF, 28);
    riser(a, k + 10, 2, 4, 24);

    // Build-up over a dominant pedal.
    const int u = BAR_BUILD2;
    drums(a, u, 4, KICK_FLOOR, nullptr, HAT_16, 56);
    bass(a, u, 4, BassStyle::Rolling, 40);
    pads(a, u, 4, 32, 52, false);
    chipArpeggio(a, u, 4, 28);
    snareRoll(a, u, 4, 10, 56);
    riser(a, u, 4, 8, 44);
    put(a, rowOf(BAR_FINAL), CH_BELL, NOTE_CUT, 0, -1);
    put(a, rowOf(BAR_FINAL), CH_BELL_ECHO, NOTE_CUT, 0, -1);

    // Final drop: theme, riff, theme, all an octave up with echo; bells double the last theme.
    const int f = BAR_FINAL;
    for (int b = f; b < BAR_FINALE; b += 8) crash(a, b, 56);
    drums(a, f, 24, KICK_FINAL, CLAP_FINAL, HAT_FINAL);
    bass(a, f, 24, BassStyle::Rolling, 50);
    pads(a, f, 24, 46, 46, true);
    arpeggio(a, f, 8, 20, 1);
    chipArpeggio(a, f + 8, 16, 22);
    themeMain(a, leadHigh, f);
    themeRiff(a, lead, f + 8, true);
    themeMain(a, leadHigh, f + 16);
    echo(a, CH_LEAD, CH_ECHO, rowOf(f), rowOf(BAR_FINALE), 3, 0, 40);
    themeMain(a, Melody{CH_BELL, SMP_BELL, 12, 20, false}, f + 16);
    for (int b = f + 7; b < BAR_FINALE - 1; b += 8) snareFill(a, b, 46);
    tomFill(a, BAR_FINALE - 1, 50);

    // Finale: the theme's opening on bells, long lead notes, the close on D major (E major once the key has risen).
    const int z = BAR_FINALE;
    crash(a, z, 60);
    drums(a, z, 6, KICK_FLOOR, CLAP_BACK, HAT_16, 56);
    bass(a, z, 6, BassStyle::Offbeat, 46);
    pads(a, z, 7, 48, 48, false);
    const Melody bellHigh{CH_BELL, SMP_BELL, 12, 44, false};
    themeMain(a, bellHigh, z, 0, 4);
    melody(a, bellHigh, z + 4,
           {"F5 . . . D5 . . . Bb4 . . . D5 . F5 .", "E5 . . . G5 . . . C6 . . . G5 . E5 .",
            "F#5 . A5 . D6 . . . . . . . . . . ."});
    echo(a, CH_BELL, CH_BELL_ECHO, rowOf(z), rowOf(COMPOSE_BARS), 1, 3, 40);
    melody(a, lead, z,
           {"A5 . . . . . . . . . . . . . . .", "F5 . . . . . . . . . . . . . . .",
            "A5 . . . . . . . . . . . C6 . . .", "G5 . . . . . . . . . . . . . . .",
            "F5 . . . . . . . . . . . . . . .", "G5 . . . . . . . E5 . . . . . . .",
            "F#5 . . . . . . . . . . . . . . ."});
    crash(a, z + 6, 60);
    put(a, rowOf(z + 6), CH_KICK, 60, SMP_KICK, 64);
    put(a, rowOf(z + 6), CH_BASS, 38, SMP_BASS, 50);
    // The last chord rings and fades over the closing bar and a half.
    for (int ch : {CH_PAD0, CH_PAD1, CH_PAD2, CH_LEAD, CH_BASS, CH_BELL_ECHO}) {
        const int from = rowOf(z + 6, 4), to = rowOf(COMPOSE_BARS) - 1;
        for (int r = from; r <= to; ++r) putVolume(a, r, ch, 44 * (to - r) / (to - from));
    }

    // The second build-up lifts the key a whole tone: from there to the end the song is in E minor
    // (the breakdown's closing A major turns into the new key's subdominant), so the final drop is
    // no replay of the first.
    for (int r = rowOf(BAR_BUILD2); r < COMPOSE_ROWS; ++r)
        for (int ch : {CH_BASS, CH_PAD0, CH_PAD1, CH_PAD2, CH_LEAD, CH_ECHO, CH_ARP, CH_BELL, CH_BELL_ECHO}) {
            ComposeCell& c = composeCell(a.song, r, ch);
            if (c.note >= 0 && c.note < 120) c.note = static_cast<int16_t>(c.note + 2);
        }

    // Each drop comes out of a cut-out: the last half bar before it is silent but for the echoes'
    // and the crash's tails stopping.
    for (int bar : {BAR_DROP, BAR_DROP2, BAR_FINAL}) {
        const int from = rowOf(bar) - COMPOSE_ROWS_PER_BAR / 2;
        for (int ch = CH_KICK; ch < CH_MIX; ++ch) {
            for (int r = from; r < rowOf(bar); ++r) composeCell(a.song, r, ch) = ComposeCell{};
            composeCell(a.song, from, ch).note = NOTE_CUT;
        }
    }

    // Section levels: quiet openings and breakdown, the drops at full level, so the song breathes.
    struct Level {
        int bar, volume;
    };
    constexpr Level LEVELS[] = {{BAR_INTRO, 84},  {BAR_BEAT, 104},      {BAR_GROOVE, 112}, {BAR_BUILD, 94},
                                {BAR_DROP, 128},  {BAR_INTERLUDE, 88}, {BAR_DROP2, 128},  {BAR_BREAK, 76},
                                {BAR_BREAK + 4, 88}, {BAR_BUILD2, 92}, {BAR_FINAL, 128},  {BAR_FINALE, 120}};
    for (const Level& l : LEVELS) put(a, rowOf(l.bar), CH_MIX, NOTE_NONE, 0, -1, FX_GLOBAL, static_cast<uint8_t>(l.volume));
}

// ---- channels and levels ----------------------------------------------------------------------

void setChannels(ComposeSong& s) {
    // pan 0..64, volume 0..64, by channel: the sync channels first (silent), then the music, spread
    // wide: the pad's voices left, centre and right, each echo opposite its source
    constexpr std::array<uint8_t, COMPOSE_CHANNELS> PAN = {32, 32, 32, 32, 32, 32, 32, 28, 46, 32, 4,
                                                           32, 60, 20, 52, 10, 48, 14, 32, 40, 32};
    constexpr std::array<uint8_t, COMPOSE_CHANNELS> VOL = {64, 64, 64, 64, 64, 64, 40, 54, 28, 50, 48,
                                                           46, 48, 56, 48, 52, 46, 42, 44, 50, 64};
    s.pan = PAN;
    s.volume = VOL;
}

// ---- instruments ------------------------------------------------------------------------------
//
// One instrument per sample, with the same number, for the envelopes (a tick is 1/60 s): the drums
// play as recorded; the bass plucks (a fall of a semitone into the note, a decay to a held level);
// the pad breathes on a slow looped swell; the lead scoops up into its notes and settles; the
// pluck, the bells and the crash ring out.

ItEnvelope envelope(std::initializer_list<ItEnvelopeNode> nodes, int loopBegin = -1, int loopEnd = -1) {
    ItEnvelope e;
    e.enabled = true;
    e.nodes = nodes;
    if (loopBegin >= 0) {
        e.loop = true;
        e.loopBegin = static_cast<uint8_t>(loopBegin);
        e.loopEnd = static_cast<uint8_t>(loopEnd);
    }
    return e;
}

std::vector<ItInstrument> instruments(const std::vector<ComposeSample>& samples) {
    std::vector<ItInstrument> out;
    for (size_t i = 0; i < samples.size(); ++i) {
        ItInstrument in;
        in.name = samples[i].name;
        in.sample = static_cast<uint8_t>(i + 1);
        switch (static_cast<int>(i + 1)) {
        case SMP_BASS:
            in.volumeEnvelope = envelope({{64, 0}, {50, 6}, {40, 18}, {36, 40}});
            in.pitchEnvelope = envelope({{2, 0}, {0, 3}, {0, 10}});
            break;
        case SMP_PAD:
            in.volumeEnvelope = envelope({{20, 0}, {56, 24}, {64, 60}, {46, 120}, {64, 180}}, 2, 4);
            break;
        case SMP_LEAD:
            in.volumeEnvelope = envelope({{64, 0}, {52, 8}, {46, 30}, {40, 120}});
            in.pitchEnvelope = envelope({{-2, 0}, {0, 4}, {0, 40}});
            break;
        case SMP_PLUCK:
            in.volumeEnvelope = envelope({{64, 0}, {34, 10}, {14, 36}, {0, 90}});
            break;
        case SMP_BELL:
            in.volumeEnvelope = envelope({{64, 0}, {44, 16}, {22, 70}, {8, 180}, {0, 300}});
            break;
        case SMP_CRASH:
            in.volumeEnvelope = envelope({{64, 0}, {40, 30}, {12, 110}, {0, 200}});
            break;
        default:
            break;
        }
        out.push_back(std::move(in));
    }
    return out;
}

} // namespace

std::vector<ComposeCue> composeShowCues() {
    std::vector<ComposeCue> cues(SHOW_CUES.begin(), SHOW_CUES.end());
    // The fade in force just before a row, by the cues as written.
    auto fadeBefore = [&](int row) {
        int fade = 0;
        for (const ComposeCue& c : SHOW_CUES)
            if (rowOf(c.bar, c.row) < row && c.fade != CUE_KEEP) fade = c.fade;
        return fade;
    };
    std::vector<ComposeCue> added;
    for (const auto& [first, last] : DROP_BARS) {
        for (int bar = first; bar < last; ++bar) {
            ComposeCue* onBeat = nullptr;
            for (ComposeCue& c : cues)
                if (c.bar == bar && c.row == 0) onBeat = &c;
            if (onBeat && onBeat->fade != CUE_KEEP) continue; // the cue answers the beat itself
            const int back = fadeBefore(rowOf(bar));
            if (onBeat)
                onBeat->fade = DROP_FLASH;
            else
                added.push_back({bar, 0, K, K, K, K, DROP_FLASH, false, "  a flash on the downbeat"});
            added.push_back({bar, DROP_FLASH_ROWS, K, K, K, K, back, false, ""});
        }
    }
    cues.insert(cues.end(), added.begin(), added.end());
    std::stable_sort(cues.begin(), cues.end(), [](const ComposeCue& x, const ComposeCue& y) {
        return rowOf(x.bar, x.row) < rowOf(y.bar, y.row);
    });
    return cues;
}

std::vector<ComposeShowEvent> composeCueEvents(const std::vector<ComposeCue>& cues, std::string* error) {
    auto fail = [&](const char* what, int bar, int row) {
        if (error) {
            char msg[128];
            std::snprintf(msg, sizeof msg, "cue at bar %d row %d: %s", bar, row, what);
            *error = msg;
        }
        return std::vector<ComposeShowEvent>{};
    };
    std::vector<ComposeShowEvent> out;
    int lastRow = -1;
    for (const ComposeCue& c : cues) {
        if (c.bar < 0 || c.bar >= COMPOSE_BARS || c.row < 0 || c.row >= COMPOSE_ROWS_PER_BAR)
            return fail("outside the song", c.bar, c.row);
        for (int v : {c.scene, c.subMode, c.postEffect, c.motion, c.fade})
            if (v < CUE_KEEP || v > 15) return fail("a value outside 0..15", c.bar, c.row);
        const int row = rowOf(c.bar, c.row);
        if (row <= lastRow) return fail("on the row of another cue, or before it", c.bar, c.row);
        lastRow = row;
        int slot = 0;
        auto emit = [&](int value, int command) {
            if (value != CUE_KEEP) out.push_back({row, slot++, static_cast<uint8_t>(command | value)});
        };
        emit(c.scene, 0x00);
        emit(c.subMode, 0x10);
        emit(c.postEffect, 0x50);
        emit(c.motion, 0x60);
        emit(c.fade, 0x80);
        if (c.end) out.push_back({row, slot++, 0xFF});
    }
    return out;
}

std::vector<ComposeShowEvent> composeShowEvents(std::string* error) {
    return composeCueEvents(composeShowCues(), error);
}

std::vector<ComposeLandmark> composeLandmarks() {
    using L = ComposeLandmark;
    std::vector<L> out = {
        {L::SECTION, BAR_BEAT, 0, "the beat"},
        {L::SECTION, BAR_GROOVE, 0, "the groove"},
        {L::THEME, BAR_GROOVE + 8, 0, "the theme"},
        {L::THEME, BAR_GROOVE + 16, 0, "the theme with its echo"},
        {L::SECTION, BAR_BUILD, 0, "the build"},
        {L::SECTION, BAR_INTERLUDE, 0, "the interlude"},
        {L::SECTION, BAR_BREAK, 0, "the breakdown"},
        {L::THEME, BAR_BREAK, 0, "the music box"},
        {L::SECTION, BAR_BUILD2, 0, "the build-up"},
        {L::SECTION, BAR_FINALE, 0, "the finale"},
        {L::THEME, BAR_FINALE, 0, "the theme on bells"},
        {L::LAST_HIT, BAR_FINALE + 6, 0, "the last hit"},
    };
    for (const auto& [first, last] : DROP_BARS) out.push_back({L::DROP, first, last, "a drop"});
    return out;
}

std::string composeDescribe(uint8_t command) {
    const int arg = command & 15;
    switch (command >> 4) {
    case 0x0:
        return "scene " + std::to_string(arg);
    case 0x1:
        return "sub-mode " + std::to_string(arg);
    case 0x5:
        return "post effect " + std::to_string(arg);
    case 0x6:
        return arg != 0 ? "post effect moving" : "post effect still";
    case 0x8:
        return "fade " + std::to_string(arg);
    case 0xF:
        return arg == 15 ? "end of the show" : "no effect";
    default:
        return "no effect";
    }
}

ComposeSong composeBuildSong(bool withSync) {
    ComposeSong song;
    song.title = "vanteo - quillbrass";
    // Both players then mix it to about the same level (one applies the mix volume, the other not).
    song.mixVolume = 68;
    song.samples = composeSynthesizeSamples();
    song.instruments = instruments(song.samples);
    song.cells.assign(static_cast<size_t>(COMPOSE_ROWS) * COMPOSE_CHANNELS, ComposeCell{});
    setChannels(song);
    Arranger a{song, harmony()};
    arrange(a);
    if (withSync) {
        for (const ComposeShowEvent& e : composeShowEvents(nullptr)) {
            ComposeCell& c = composeCell(song, e.row, CH_SYNC + e.slot);
            c.effect = FX_MIDI;
            c.param = e.command;
        }
    }
    return song;
}

ItModule composeModule(const ComposeSong& song) {
    ItModule m;
    m.name = song.title;
    m.initialSpeed = COMPOSE_SPEED;
    m.initialTempo = COMPOSE_TEMPO;
    m.globalVolume = song.globalVolume;
    m.mixVolume = song.mixVolume;
    m.linearSlides = true;
    m.channels = COMPOSE_CHANNELS;
    for (int ch = 0; ch < COMPOSE_CHANNELS; ++ch) {
        m.channelPan[static_cast<size_t>(ch)] = song.pan[static_cast<size_t>(ch)];
        m.channelVolume[static_cast<size_t>(ch)] = song.volume[static_cast<size_t>(ch)];
    }
    for (const ComposeSample& s : song.samples) {
        ItSample out;
        out.name = s.name;
        out.sixteenBit = true;
        out.pcm16 = s.pcm;
        out.c5Speed = s.c5Speed;
        out.globalVolume = s.globalVolume;
        out.defaultVolume = s.volume;
        out.loop = s.loop;
        out.loopBegin = s.loopStart;
        out.loopEnd = s.loopEnd;
        m.samples.push_back(std::move(out));
    }
    m.instruments = song.instruments;
    for (int p = 0; p < COMPOSE_PATTERNS; ++p) {
        ItPattern pattern = itPatternMake(COMPOSE_PATTERN_ROWS);
        for (int r = 0; r < COMPOSE_PATTERN_ROWS; ++r) {
            for (int ch = 0; ch < COMPOSE_CHANNELS; ++ch) {
                const ComposeCell& c = composeCell(song, p * COMPOSE_PATTERN_ROWS + r, ch);
                ItCell& out = itCell(pattern, r, ch);
                if (c.note != NOTE_NONE) out.note = static_cast<uint8_t>(c.note);
                out.instrument = c.sample;
                if (c.volume >= 0) out.volume = static_cast<uint8_t>(c.volume);
                out.effect = c.effect;
                out.parameter = c.param;
            }
        }
        m.patterns.push_back(std::move(pattern));
        m.orders.push_back(static_cast<uint8_t>(p));
    }
    return m;
}
