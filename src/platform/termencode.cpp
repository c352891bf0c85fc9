// The frame encoder: grids to the bytes that update a terminal, and the choices it rests on.
#include "platform/termencode.h"

#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

size_t terminalPaletteCodes(char* out, size_t size) {
    if (size == 0) return 0;
    size_t n = 0;
    const auto put = [&](const char* text) {
        const int w = std::snprintf(out + n, size - n, "%s", text);
        if (w > 0) n = std::min(size - 1, n + static_cast<size_t>(w));
    };
    // One entry per OSC 4: some terminals take only the first entry of a list, others ignore a
    // long list altogether.
    for (int32_t a = 0; a < 16; ++a) {
        // ANSI palette entry a shows the VGA colour of console index terminalAnsiIndex(a).
        const uint32_t rgb = TERMINAL_VGA_RGB[static_cast<size_t>(terminalAnsiIndex(a))];
        char entry[40];
        std::snprintf(entry, sizeof entry, "\x1b]4;%d;rgb:%02x/%02x/%02x\x1b\\", a, static_cast<int>(rgb >> 16),
                      static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF));
        put(entry);
    }
    return n;
}

const char* terminalColoursName(TerminalColours mode) {
    switch (mode) {
    case TerminalColours::AUTO:
        return "auto";
    case TerminalColours::TERMINAL:
        return "terminal";
    case TerminalColours::VGA:
        return "vga";
    case TerminalColours::TRUECOLOR:
        return "truecolor";
    }
    return "?";
}

// ---- the frame encoder ---------------------------------------------------------------------------

namespace {

// One SGR parameter string, such as "31" or "38;2;170;0;0".
struct SgrCode {
    uint8_t length;
    char text[19];
};
// Index: console colour 0..15.
struct SgrTable {
    std::array<SgrCode, 16> fg;
    std::array<SgrCode, 16> bg;
};

constexpr SgrCode sgrFromNumbers(const int32_t* numbers, int32_t count) {
    SgrCode c{};
    for (int32_t k = 0; k < count; ++k) {
        if (k > 0) c.text[c.length++] = ';';
        int32_t v = numbers[k];
        char digits[4] = {};
        int32_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0);
        while (n > 0) c.text[c.length++] = digits[--n];
    }
    return c;
}

constexpr SgrTable makeAnsiTable() {
    SgrTable t{};
    for (int32_t c = 0; c < 16; ++c) {
        const int32_t a = terminalAnsiIndex(c);
        const int32_t fg = (a & 8) ? 90 + (a & 7) : 30 + a;
        const int32_t bg = (a & 8) ? 100 + (a & 7) : 40 + a;
        t.fg[static_cast<size_t>(c)] = sgrFromNumbers(&fg, 1);
        t.bg[static_cast<size_t>(c)] = sgrFromNumbers(&bg, 1);
    }
    return t;
}

constexpr SgrTable makeTrueTable() {
    SgrTable t{};
    for (int32_t c = 0; c < 16; ++c) {
        const uint32_t rgb = TERMINAL_VGA_RGB[static_cast<size_t>(c)];
        const int32_t r = static_cast<int32_t>(rgb >> 16), g = static_cast<int32_t>((rgb >> 8) & 0xFF),
                      b = static_cast<int32_t>(rgb & 0xFF);
        const int32_t fg[5] = {38, 2, r, g, b};
        const int32_t bg[5] = {48, 2, r, g, b};
        t.fg[static_cast<size_t>(c)] = sgrFromNumbers(fg, 5);
        t.bg[static_cast<size_t>(c)] = sgrFromNumbers(bg, 5);
    }
    return t;
}

constexpr SgrTable SGR_ANSI = makeAnsiTable();
constexpr SgrTable SGR_TRUE = makeTrueTable();

// What a cell looks like, in one canonical form per look, so that cells drawn with different codes
// but looking the same compare equal:
// - a blank (code 0, space, no-break space) on background c, a full block in colour c and any glyph
//   whose foreground and background are both c are one solid cell of colour c, kept as a space
//   with both colours c;
// - the lower half block in a on b is the upper half block in b on a, and the right half block in
//   a on b the left one in b on a: kept as the upper and the left half.
struct Look {
    uint8_t ch, attr;
    bool operator==(const Look&) const = default;
};

// Index: code page 437 byte; how the byte enters the canonical look.
enum : uint8_t { GLYPH_PLAIN, GLYPH_BLANK, GLYPH_FULL, GLYPH_LOWER, GLYPH_RIGHT };
constexpr std::array<uint8_t, 256> makeGlyphClasses() {
    std::array<uint8_t, 256> t{};
    t[0x00] = t[0x20] = t[0xFF] = GLYPH_BLANK;
    t[0xDB] = GLYPH_FULL;
    t[0xDC] = GLYPH_LOWER;
    t[0xDE] = GLYPH_RIGHT;
    return t;
}
constexpr std::array<uint8_t, 256> GLYPH_CLASS = makeGlyphClasses();

inline uint8_t swapColours(uint8_t attr) {
    return static_cast<uint8_t>(attr << 4 | attr >> 4);
}

inline Look lookOf(uint8_t ch, uint8_t attr) {
    const uint8_t fg = attr & 15, bg = attr >> 4;
    switch (GLYPH_CLASS[ch]) {
    case GLYPH_BLANK:
        return {0x20, static_cast<uint8_t>(bg * 0x11)};
    case GLYPH_FULL:
        return {0x20, static_cast<uint8_t>(fg * 0x11)};
    default:
        break;
    }
    if (fg == bg) return {0x20, attr};
    if (GLYPH_CLASS[ch] == GLYPH_LOWER) return {0xDF, swapColours(attr)};
    if (GLYPH_CLASS[ch] == GLYPH_RIGHT) return {0xDD, swapColours(attr)};
    return {ch, attr};
}

// A look as one number (glyph << 8 | colours), as the encoder keeps it.
inline uint16_t lookKey(Look look) {
    return static_cast<uint16_t>(look.ch << 8 | look.attr);
}
inline Look lookFromKey(uint16_t key) {
    return {static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key & 0xFF)};
}

// Index: glyph << 8 | colours; the look of those codes (lookKey). A table, as the encoder takes the
// look of every cell that changed and the glyphs of a picture come in no order a branch predictor
// could learn. Filled on first use.
const std::array<uint16_t, 65536>& lookTable() {
    static const std::array<uint16_t, 65536> table = [] {
        std::array<uint16_t, 65536> t{};
        for (int32_t i = 0; i < 65536; ++i)
            t[static_cast<size_t>(i)] = lookKey(lookOf(static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i & 0xFF)));
        return t;
    }();
    return table;
}

// The ways to draw a look: a glyph and the colours it needs shown as foreground and background
// (-1: that colour does not show). A solid cell is a space on its colour or a full block in it; a
// half block is itself or its other half with the colours swapped.
struct Form {
    uint8_t glyph;
    int8_t fg, bg;
};
struct Forms {
    int32_t count;
    Form form[2];
};

inline Forms formsOf(Look look) {
    const int8_t fg = static_cast<int8_t>(look.attr & 15), bg = static_cast<int8_t>(look.attr >> 4);
    if (look.ch == 0x20) return {2, {{0x20, -1, bg}, {0xDB, fg, -1}}};
    if (look.ch == 0xDF) return {2, {{0xDF, fg, bg}, {0xDC, bg, fg}}};
    if (look.ch == 0xDD) return {2, {{0xDD, fg, bg}, {0xDE, bg, fg}}};
    return {1, {{look.ch, fg, bg}, {}}};
}

inline int32_t decimalDigits(int32_t v) {
    return v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : 5;
}

// Index: 0..999; the decimal digits of the number in the low bytes (first digit first), their count
// in the high byte.
constexpr std::array<uint32_t, 1000> makeDecimals() {
    std::array<uint32_t, 1000> t{};
    for (uint32_t v = 0; v < 1000; ++v) {
        const uint32_t d0 = '0' + v / 100, d1 = '0' + v / 10 % 10, d2 = '0' + v % 10;
        t[v] = v < 10    ? d2 | 1u << 24
               : v < 100 ? (d1 | d2 << 8 | 2u << 24)
                         : (d0 | d1 << 8 | d2 << 16 | 3u << 24);
    }
    return t;
}
constexpr std::array<uint32_t, 1000> DECIMALS = makeDecimals();

// Index: code page 437 byte; its UTF-8 bytes in the low bytes, their count in the high byte.
const std::array<uint32_t, 256>& glyphWords() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (size_t c = 0; c < 256; ++c) {
            const Cp437Utf8& g = CP437_UTF8[c];
            t[c] = static_cast<uint32_t>(g.length) << 24;
            for (int32_t k = 0; k < g.length; ++k)
                t[c] |= static_cast<uint32_t>(static_cast<uint8_t>(g.bytes[k])) << 8 * k;
        }
        return t;
    }();
    return table;
}

// Output cursor over the caller's buffer; the encoder checks the room per row. Numbers and glyphs
// are stored as four bytes whatever their length, which is quicker than a copy of the length (the
// room checks leave more than that).
struct Out {
    char* p;
    char* end;
    const uint32_t* glyphs; // glyphWords()
    void put(const char* s, size_t n) {
        std::memcpy(p, s, n);
        p += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void putChar(char c) { *p++ = c; }
    void putWord(uint32_t w) {
        std::memcpy(p, &w, 4);
        p += w >> 24;
    }
    void putNumber(int32_t v) {
        if (v >= 0 && v < 1000) {
            putWord(DECIMALS[static_cast<size_t>(v)]);
            return;
        }
        char digits[12];
        int32_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0);
        while (n > 0) *p++ = digits[--n];
    }
    // CSI n letter, n omitted when 1 (the default of the relative moves).
    void csiCount(int32_t n, char letter) {
        putChar('\x1b');
        putChar('[');
        if (n != 1) putNumber(n);
        putChar(letter);
    }
};

// Costs in bytes of the cursor moves (columns and rows 0-based).
inline int32_t costRelative(int32_t n) {
    return n == 1 ? 3 : 3 + decimalDigits(n);
}
inline int32_t costCup(int32_t x, int32_t y) {
    return 3 + (y > 0 || x > 0 ? decimalDigits(y + 1) : 0) + (x > 0 ? 1 + decimalDigits(x + 1) : 0);
}

// What the terminal does between cells while one frame is encoded.
struct Pen {
    int32_t x, y;   // cursor; x -1 when unknown (after the last column), both -1 at frame start
    int32_t fg, bg; // current SGR colours, -1 unknown
    int32_t rev;    // reverse video: 1 on, 0 off
};

// The colours a cell drawn now shows: the SGR ones, swapped under reverse video.
inline int32_t shownFg(const Pen& pen) {
    return pen.rev ? pen.bg : pen.fg;
}
inline int32_t shownBg(const Pen& pen) {
    return pen.rev ? pen.fg : pen.bg;
}

void emitCup(Out& o, int32_t x, int32_t y) {
    o.put("\x1b[", 2);
    if (y > 0 || x > 0) o.putNumber(y + 1);
    if (x > 0) {
        o.putChar(';');
        o.putNumber(x + 1);
    }
    o.putChar('H');
}

// Horizontal move on the current row from column cx (-1 unknown) to tx: returns the cost and, when
// emit is set, writes it. rewriteCost is the cost of writing the skipped cells again (-1: not
// possible), done by the caller.
enum class HorizontalMove : uint8_t {
    NONE,
    FORWARD,
    BACK,
    BACKSPACES,
    CARRIAGE,
    CARRIAGE_FORWARD,
    COLUMN,
    REWRITE
};

struct HorizontalPlan {
    HorizontalMove how;
    int32_t cost;
};

HorizontalPlan planHorizontal(int32_t cx, int32_t tx, int32_t rewriteCost) {
    HorizontalPlan best{HorizontalMove::COLUMN, 3 + (tx > 0 ? decimalDigits(tx + 1) : 0)};
    auto consider = [&](HorizontalMove how, int32_t cost) {
        if (cost < best.cost) best = {how, cost};
    };
    if (cx == tx) return {HorizontalMove::NONE, 0};
    if (tx == 0)
        consider(HorizontalMove::CARRIAGE, 1);
    else
        consider(HorizontalMove::CARRIAGE_FORWARD, 1 + costRelative(tx));
    if (cx >= 0 && tx > cx) {
        consider(HorizontalMove::FORWARD, costRelative(tx - cx));
        if (rewriteCost >= 0) consider(HorizontalMove::REWRITE, rewriteCost);
    }
    if (cx >= 0 && tx < cx) {
        consider(HorizontalMove::BACK, costRelative(cx - tx));
        consider(HorizontalMove::BACKSPACES, cx - tx);
    }
    return best;
}

void emitHorizontal(Out& o, HorizontalMove how, int32_t cx, int32_t tx) {
    switch (how) {
    case HorizontalMove::NONE:
    case HorizontalMove::REWRITE:
        break;
    case HorizontalMove::FORWARD:
        o.csiCount(tx - cx, 'C');
        break;
    case HorizontalMove::BACK:
        o.csiCount(cx - tx, 'D');
        break;
    case HorizontalMove::BACKSPACES:
        for (int32_t k = cx; k > tx; --k) o.putChar('\b');
        break;
    case HorizontalMove::CARRIAGE:
        o.putChar('\r');
        break;
    case HorizontalMove::CARRIAGE_FORWARD:
        o.putChar('\r');
        o.csiCount(tx, 'C');
        break;
    case HorizontalMove::COLUMN:
        o.put("\x1b[", 2);
        if (tx > 0) o.putNumber(tx + 1);
        o.putChar('G');
        break;
    }
}

// A glyph's UTF-8 bytes.
inline void emitGlyph(Out& o, uint8_t c) {
    o.putWord(o.glyphs[c]);
}

// The SGR that draws a form: with reverse video on (rev 1) the terminal shows its foreground
// colour as the background and the other way round, so a cell whose colours are the current ones
// swapped costs one parameter ("7" or "27") instead of two colours.
struct ColourPlan {
    int32_t cost; // bytes of the SGR, 0 when the pen is right as it is
    int32_t rev;
    bool setRev, setFg, setBg;
    int32_t fg, bg; // the SGR colours to set
};

inline ColourPlan planColours(const Pen& pen, const Form& f, int32_t rev, const SgrTable& sgr) {
    ColourPlan p{};
    p.rev = rev;
    p.fg = rev ? f.bg : f.fg;
    p.bg = rev ? f.fg : f.bg;
    p.setRev = rev != pen.rev;
    p.setFg = p.fg >= 0 && p.fg != pen.fg;
    p.setBg = p.bg >= 0 && p.bg != pen.bg;
    int32_t params = 0, length = 0;
    if (p.setRev) {
        ++params;
        length += rev ? 1 : 2;
    }
    if (p.setFg) {
        ++params;
        length += sgr.fg[static_cast<size_t>(p.fg)].length;
    }
    if (p.setBg) {
        ++params;
        length += sgr.bg[static_cast<size_t>(p.bg)].length;
    }
    p.cost = params == 0 ? 0 : 3 + length + params - 1;
    return p;
}

void emitPlan(Out& o, Pen& pen, const ColourPlan& p, const SgrTable& sgr) {
    if (p.cost == 0) return;
    o.put("\x1b[", 2);
    bool first = true;
    const auto separate = [&]() {
        if (!first) o.putChar(';');
        first = false;
    };
    if (p.setRev) {
        separate();
        if (p.rev) {
            o.putChar('7');
        } else {
            o.put("27", 2);
        }
        pen.rev = p.rev;
    }
    if (p.setFg) {
        separate();
        o.put(sgr.fg[static_cast<size_t>(p.fg)].text, sgr.fg[static_cast<size_t>(p.fg)].length);
        pen.fg = p.fg;
    }
    if (p.setBg) {
        separate();
        o.put(sgr.bg[static_cast<size_t>(p.bg)].text, sgr.bg[static_cast<size_t>(p.bg)].length);
        pen.bg = p.bg;
    }
    o.putChar('m');
}

// Whether a look can be drawn with the pen's colours as they are: the glyph that does it, and its
// cost (-1: not possible). No other way to draw it is cheaper, as an SGR takes at least 4 bytes.
struct Rewrite {
    int32_t cost;
    uint8_t glyph;
};
inline Rewrite rewriteCell(Look look, const Pen& pen) {
    const int32_t fg = look.attr & 15, bg = look.attr >> 4, sf = shownFg(pen), sb = shownBg(pen);
    if (look.ch == 0x20) {
        if (bg == sb) return {1, 0x20};
        if (bg == sf) return {CP437_UTF8[0xDB].length, 0xDB};
        return {-1, 0};
    }
    if (fg == sf && bg == sb) return {CP437_UTF8[look.ch].length, look.ch};
    if (fg == sb && bg == sf && (look.ch == 0xDF || look.ch == 0xDD)) {
        const uint8_t other = look.ch == 0xDF ? 0xDC : 0xDE;
        return {CP437_UTF8[other].length, other};
    }
    return {-1, 0};
}

// Draws a cell in the form, and with or without reverse video, that costs the fewest bytes from the
// pen as it is.
inline void emitCell(Out& o, Pen& pen, Look look, const SgrTable& sgr) {
    // Most cells need no code at all: the pen shows their colours already.
    const Rewrite as = rewriteCell(look, pen);
    if (as.cost >= 0) {
        emitGlyph(o, as.glyph);
        return;
    }
    const Forms forms = formsOf(look);
    ColourPlan best{};
    uint8_t glyph = 0;
    int32_t bestCost = 1 << 30;
    const int32_t firstRev = pen.rev; // on a tie, keep reverse video as it is
    for (int32_t k = 0; k < forms.count; ++k) {
        const Form& f = forms.form[k];
        for (int32_t r = 0; r < 2; ++r) {
            const ColourPlan p = planColours(pen, f, r == 0 ? firstRev : 1 - firstRev, sgr);
            const int32_t cost = p.cost + CP437_UTF8[f.glyph].length;
            if (cost < bestCost) {
                bestCost = cost;
                best = p;
                glyph = f.glyph;
            }
        }
    }
    emitPlan(o, pen, best, sgr);
    emitGlyph(o, glyph);
}

inline constexpr int32_t REWRITE_CELLS_MAX = 6; // longer gaps always move the cursor

// Rows whose content moved sideways are shifted in the terminal (delete or insert characters) when
// that saves at least ROW_SHIFT_GAIN_MIN cells over writing them; shifts of up to ROW_SHIFT_MAX cells.
inline constexpr int32_t ROW_SHIFT_MAX = 4;
inline constexpr int32_t ROW_SHIFT_GAIN_MIN = 8;
inline constexpr int32_t ROW_SHIFT_SAMPLES = 8;

// How far the shown part of a row moved: s > 0 when the new cell c is the old cell c + s (moved
// left), s < 0 when it moved right, 0 when no shift pays. now and before: the row's looks (lookKey),
// unchanged: how many cells kept their look.
int32_t rowShift(const uint16_t* now, const uint16_t* before, int32_t count, int32_t unchanged) {
    if (count < 4 * ROW_SHIFT_MAX || unchanged > count / 2) return 0;
    int32_t best = 0, bestGain = ROW_SHIFT_GAIN_MIN;
    for (int32_t k = 0; k < 2 * ROW_SHIFT_MAX; ++k) {
        const int32_t s = (k / 2 + 1) * (k % 2 == 0 ? 1 : -1);
        const int32_t lo = std::max(0, -s), hi = count - std::max(0, s); // new cells c in [lo, hi)
        // A few cells first: at most a quarter of them may differ.
        int32_t missed = 0;
        for (int32_t j = 0; j < ROW_SHIFT_SAMPLES && missed <= ROW_SHIFT_SAMPLES / 4; ++j) {
            const int32_t c = lo + (hi - lo) * j / ROW_SHIFT_SAMPLES;
            missed += now[c] != before[c + s];
        }
        if (missed > ROW_SHIFT_SAMPLES / 4) continue;
        int32_t matches = 0;
        for (int32_t c = lo; c < hi; ++c) matches += now[c] == before[c + s];
        if (matches - unchanged > bestGain) {
            best = s;
            bestGain = matches - unchanged;
        }
    }
    return best;
}

// The margins' black background, reverse video off: what blanks that deletion pulls in or erasure
// leaves in the margin must show.
void emitMarginBackground(Out& o, Pen& pen, const char* black) {
    if (pen.rev != 0) o.put("\x1b[27m", 5);
    o.put(black);
    pen.rev = 0;
    pen.bg = -1;
}

void emitHint(Out& o, const TerminalView& v, int32_t width, int32_t height) {
    char text[96];
    std::snprintf(text, sizeof text, " enlarge the terminal to %dx%d (it is %dx%d) ", width, height, v.cols,
                  v.rows);
    const size_t n = std::min(std::strlen(text), static_cast<size_t>(v.cols));
    emitCup(o, 0, v.rows - 1);
    o.put("\x1b[0;7m", 6);
    o.put(text, n);
    o.put("\x1b[0m", 4);
}

// ---- the changed cells, drawn by colours -----------------------------------------------------------
//
// A frame's changed cells are not drawn in screen order but by their colours: pass after pass over
// the frame, each drawing (top to bottom, left to right) the cells that one pair of colours shows,
// the pair most of the cells still to draw share first, its colours set once for the whole pass.
// Between two cells of a pass the cursor goes on by writing a one-byte blank over each cell still
// to come (a later pass draws it) and writing again the cells that are right already where the
// colours allow, or else by a cursor move. When no pair is shared by PASS_CELLS_MIN cells any more,
// the cells left are drawn in screen order, each with the codes it needs. A colour change costs 4 to
// 9 bytes (up to 40 in 24-bit colour) and the show's pictures change colours every other cell; the
// moves that replace most of the changes cost 1 to 5.

inline constexpr int32_t PASS_CELLS_MIN = 12;

// The keys the cells to draw are listed under: the colours a cell shows, fg | bg << 4, its look's
// own; a half block also under the other colouring. Glyph cells never have fg = bg, so the keys
// c * 0x11 are the solid cells of colour c (whose looks have both colours c), and SPARE_KEY takes
// what is no cell's second key.
inline constexpr int32_t COLOUR_KEYS = 256;
inline constexpr int32_t SPARE_KEY = COLOUR_KEYS;
inline constexpr int32_t solidKey(int32_t colour) {
    return colour * 0x11;
}

// Sets of shown cells are bit sets, bit r * shownW + c for the shown cell (r, c), so that the bits
// go in screen order.
inline constexpr int32_t CELL_WORDS = 64;
static_assert(TERMINAL_CELLS_MAX <= CELL_WORDS * 64);

// One frame's cells to draw; lives on the stack of terminalEncodeFrame.
struct Cells {
    const uint16_t* looks; // the new grid's looks (lookKey), by grid cell
    int32_t width;         // of the grid
    TerminalView view;
    int32_t words;                     // of a set: the shown cells' bits
    int32_t count;                     // cells to draw
    int32_t firstWord, endWord;        // the words that hold them
    uint64_t pending[CELL_WORDS];      // the cells still to draw
    int32_t keyCount[COLOUR_KEYS + 1]; // cells still to draw under each key
    // The cells listed under each key, in the words firstWord to endWord; only the sets of keys
    // whose count has been above 0 this frame hold anything to read, and those have their cells
    // in the words whose bits are set in keyWords.
    uint64_t keyCells[COLOUR_KEYS + 1][CELL_WORDS];
    uint64_t keyWords[COLOUR_KEYS + 1];

    // The new looks of shown row r.
    const uint16_t* rowLooks(int32_t r) const { return looks + (view.firstY + r) * width + view.firstX; }
    bool isPending(int32_t i) const { return (pending[i >> 6] >> (i & 63) & 1) != 0; }
};

// The second key a look is listed under: the other colouring of a half block (0xDD, 0xDF: the
// lower half for the upper, the right for the left), else the spare key.
inline uint32_t secondKeyOf(uint32_t look) {
    const uint32_t ch = look >> 8, attr = look & 0xFF;
    return (ch | 2) == 0xDF ? swapColours(static_cast<uint8_t>(attr)) : SPARE_KEY;
}

// Lists the cells to draw under their keys, whose counts the caller has taken: each key's set
// cleared where the cells are, then the bits. cellIndex and cellKeys (first | second << 16) hold
// cells.count cells in screen order.
void listCells(Cells& cells, const uint16_t* cellIndex, const uint32_t* cellKeys) {
    const int32_t firstWord = cells.firstWord, count = cells.count;
    const size_t clear = static_cast<size_t>(cells.endWord - firstWord) * sizeof(uint64_t);
    for (int32_t k = 0; k <= SPARE_KEY; ++k) {
        if (cells.keyCount[k] == 0) continue;
        std::memset(cells.keyCells[k] + firstWord, 0, clear);
        cells.keyWords[k] = 0;
    }
    uint64_t* const pending = cells.pending;
    uint64_t(*const keyCells)[CELL_WORDS] = cells.keyCells;
    uint64_t* const keyWords = cells.keyWords;
    for (int32_t j = 0; j < count; ++j) {
        const uint32_t i = cellIndex[j], word = i >> 6, keys = cellKeys[j];
        const uint64_t bit = uint64_t{1} << (i & 63);
        pending[word] |= bit;
        keyCells[keys & 0xFFFF][word] |= bit;
        keyCells[keys >> 16][word] |= bit;
        keyWords[keys & 0xFFFF] |= uint64_t{1} << word;
        keyWords[keys >> 16] |= uint64_t{1} << word;
    }
}

// Moves the cursor to terminal cell (tx, ty) anywhere from where it is, the cheapest way: absolute,
// or down by line feeds (output processing is off, so a line feed keeps the column) and then along
// the row.
void moveAcross(Out& o, Pen& pen, int32_t tx, int32_t ty) {
    int32_t bestCost = costCup(tx, ty);
    int32_t bestDown = -1; // -1: absolute
    HorizontalPlan bestPlan{HorizontalMove::NONE, 0};
    if (pen.y == ty) {
        const HorizontalPlan h = planHorizontal(pen.x, tx, -1);
        if (h.cost < bestCost) {
            bestCost = h.cost;
            bestDown = 0;
            bestPlan = h;
        }
    } else if (pen.y >= 0 && ty > pen.y) {
        const int32_t dy = ty - pen.y;
        const int32_t downCost = std::min(dy, costRelative(dy));
        const HorizontalPlan h = planHorizontal(pen.x, tx, -1);
        if (downCost + h.cost < bestCost) {
            bestCost = downCost + h.cost;
            bestDown = dy;
            bestPlan = h;
        }
    }
    if (bestDown < 0) {
        emitCup(o, tx, ty);
    } else {
        // Carriage return first, so it also clears a pending wrap.
        const bool carriage =
            bestPlan.how == HorizontalMove::CARRIAGE || bestPlan.how == HorizontalMove::CARRIAGE_FORWARD;
        if (carriage) o.putChar('\r');
        if (bestDown > 0) {
            if (bestDown <= costRelative(bestDown)) {
                for (int32_t k = 0; k < bestDown; ++k) o.putChar('\n');
            } else {
                o.csiCount(bestDown, 'B');
            }
        }
        if (bestPlan.how == HorizontalMove::CARRIAGE_FORWARD) {
            o.csiCount(tx, 'C');
        } else if (!carriage) {
            emitHorizontal(o, bestPlan.how, pen.x, tx);
        }
    }
    pen.x = tx;
    pen.y = ty;
}

// moveAcross in its most common case, to a later row (penY >= 0, ty > penY): the same move, found
// with less work. A carriage return and a cursor forward never take fewer bytes than the column
// move, so that pair is not weighed.
inline void moveDown(Out& o, int32_t penX, int32_t penY, int32_t tx, int32_t ty) {
    const int32_t dy = ty - penY;
    const int32_t downCost = dy <= 4 ? dy : costRelative(dy);
    HorizontalMove how = HorizontalMove::NONE;
    int32_t along = 0;
    if (penX != tx) {
        how = HorizontalMove::COLUMN;
        along = 3 + (tx > 0 ? decimalDigits(tx + 1) : 0);
        if (tx == 0) {
            how = HorizontalMove::CARRIAGE;
            along = 1;
        }
        if (penX >= 0 && tx > penX) {
            const int32_t forward = costRelative(tx - penX);
            if (forward < along) {
                how = HorizontalMove::FORWARD;
                along = forward;
            }
        }
        if (penX >= 0 && tx < penX) {
            const int32_t back = costRelative(penX - tx);
            if (back < along) {
                how = HorizontalMove::BACK;
                along = back;
            }
            if (penX - tx < along) {
                how = HorizontalMove::BACKSPACES;
                along = penX - tx;
            }
        }
    }
    if (downCost + along >= costCup(tx, ty)) {
        emitCup(o, tx, ty);
        return;
    }
    // Carriage return first, so it also clears a pending wrap.
    if (how == HorizontalMove::CARRIAGE) o.putChar('\r');
    if (dy <= 4) {
        for (int32_t k = 0; k < dy; ++k) o.putChar('\n');
    } else {
        o.csiCount(dy, 'B');
    }
    if (how != HorizontalMove::CARRIAGE) emitHorizontal(o, how, penX, tx);
}

// Moves the cursor to the shown cell (r, c); i = r * shownW + c. Along the row to the right, the most
// common move, it goes forward, or over a few cells by writing them where that is shorter: a blank
// over the ones still to draw, the others again as they are where the pen's colours show them. No
// other move is shorter there (a column or an absolute move takes at least as many bytes).
inline void moveTo(Out& o, Pen& pen, const Cells& cells, int32_t r, int32_t c, int32_t i) {
    const TerminalView& v = cells.view;
    const int32_t tx = v.originX + c, ty = v.originY + r;
    if (!(pen.y == ty && pen.x >= v.originX && tx >= pen.x)) {
        moveAcross(o, pen, tx, ty);
        return;
    }
    if (tx == pen.x) return;
    const int32_t gap = tx - pen.x, forward = costRelative(gap);
    if (gap <= REWRITE_CELLS_MAX) {
        const uint16_t* looks = cells.rowLooks(r);
        const int32_t from = pen.x - v.originX, rowStart = i - c;
        int32_t cost = 0;
        for (int32_t k = from; k < c && cost < forward; ++k) {
            const int32_t one =
                cells.isPending(rowStart + k) ? 1 : rewriteCell(lookFromKey(looks[k]), pen).cost;
            cost = one < 0 ? forward : cost + one;
        }
        if (cost < forward) {
            for (int32_t k = from; k < c; ++k) {
                if (cells.isPending(rowStart + k))
                    o.putChar(' ');
                else
                    emitGlyph(o, rewriteCell(lookFromKey(looks[k]), pen).glyph);
            }
            pen.x = tx;
            return;
        }
    }
    o.csiCount(gap, 'C');
    pen.x = tx;
}

// After a cell at terminal column tx. With autowrap off the cursor stays in the last column; it
// counts as unknown there, so the next move never depends on how the terminal handles the margin.
inline void advance(Pen& pen, int32_t tx, int32_t cols) {
    pen.x = tx + 1 >= cols ? -1 : tx + 1;
}

// Draws shown cell i with whatever codes it needs.
void drawCell(Out& o, Pen& pen, Cells& cells, int32_t i, const SgrTable& sgr) {
    const int32_t r = i / cells.view.shownW, c = i % cells.view.shownW;
    moveTo(o, pen, cells, r, c, i);
    emitCell(o, pen, lookFromKey(cells.rowLooks(r)[c]), sgr);
    cells.pending[i >> 6] &= ~(uint64_t{1} << (i & 63));
    advance(pen, cells.view.originX + c, cells.view.cols);
}

// What a cell skipped in a pass of the key's colours (bg its background, solidBg the look of a
// solid cell in it) takes when it is written again: 1 byte for a solid cell of the background, the
// glyph's bytes for a glyph in the key's colours, and 3 for the rest (a full block or the other half
// of a half block, 3 bytes, or a cell those colours cannot show), which no gap that pays takes.
inline uint32_t rewriteBytes(const uint32_t* glyphs, uint32_t look, uint32_t key, uint32_t solidBg) {
    if (look == solidBg) return 1;
    return (look & 0xFF) == key ? glyphs[look >> 8] >> 24 : 3;
}

// Four bytes at p, of which n count.
inline void putWord(char*& p, uint32_t w, uint32_t n) {
    std::memcpy(p, &w, 4);
    p += n;
}

// The number of bits set (the instruction for it is no part of the baseline instruction set).
inline int32_t bitCount(uint64_t x) {
    x -= x >> 1 & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + (x >> 2 & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int32_t>(x * 0x0101010101010101ull >> 56);
}

// One pass: every cell still to draw that the key's colours show, in screen order: the glyph cells
// of the key and the solid cells of either colour (a full block in the foreground, a space on the
// background), all with the colours set once at the start. The solid cells of a colour are all drawn
// by the first pass with that colour, so only the half blocks listed under the key, which are listed
// under their other colouring too, may have been drawn already.
[[gnu::noinline]] void drawPass(Out& o, Pen& pen, Cells& cells, int32_t key, const SgrTable& sgr) {
    const int32_t fg = key & 15, bg = key >> 4;
    {
        // The colours, with or without reverse video, whichever is shorter from the pen.
        const Form form{0, static_cast<int8_t>(fg), static_cast<int8_t>(bg)};
        const ColourPlan same = planColours(pen, form, pen.rev, sgr);
        const ColourPlan other = planColours(pen, form, 1 - pen.rev, sgr);
        emitPlan(o, pen, other.cost < same.cost ? other : same, sgr);
    }
    static constexpr uint64_t NO_CELLS[CELL_WORDS] = {};
    const auto cellsOf = [&](int32_t k) { return cells.keyCount[k] > 0 ? cells.keyCells[k] : NO_CELLS; };
    const int32_t swapped = swapColours(static_cast<uint8_t>(key));
    const uint64_t* const glyphs = cells.keyCells[key];
    const uint64_t* const inFg = cellsOf(solidKey(fg));
    const uint64_t* const onBg = cellsOf(solidKey(bg));
    // The half blocks among the key's cells, listed under the swapped colours too.
    const uint64_t* const halves = cellsOf(swapped);
    // The words that hold the pass's cells.
    uint64_t words = cells.keyWords[key];
    for (const int32_t k : {solidKey(fg), solidKey(bg)})
        if (cells.keyCount[k] > 0) words |= cells.keyWords[k];
    for (const int32_t k : {key, solidKey(fg), solidKey(bg)}) cells.keyCount[k] = 0;
    const uint32_t ukey = static_cast<uint32_t>(key);
    const uint32_t solidBg = 0x2000u | static_cast<uint32_t>(bg) * 0x11;
    const uint32_t fullOrBlank[2] = {0x20, 0xDB}; // a solid cell on the background, in the foreground
    // In locals for the loop, as every byte written could, for the compiler, change anything else.
    const TerminalView v = cells.view;
    const int32_t width = cells.width;
    const uint32_t* const glyphWord = o.glyphs;
    uint64_t* const pending = cells.pending;
    char* p = o.p;
    int32_t penX = pen.x, penY = pen.y;
    // The shown row of the bits being read, and the column after the pass's last cell on it (-1
    // before its first).
    int32_t r = __builtin_ctzll(words) * 64 / v.shownW;
    int32_t rowStart = r * v.shownW, rowEnd = rowStart + v.shownW;
    const uint16_t* looks = cells.rowLooks(r);
    int32_t next = -1;
    int32_t halvesDrawn = 0;
    for (; words != 0; words &= words - 1) {
        const int32_t word = __builtin_ctzll(words);
        uint64_t bits = (glyphs[word] | inFg[word] | onBg[word]) & pending[word];
        // The cells a move skips are never among these: they lie between two of them.
        pending[word] &= ~bits;
        if (const uint64_t h = bits & halves[word]) halvesDrawn += bitCount(h);
        while (bits != 0) {
            int32_t i = word * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            if (i >= rowEnd) {
                do {
                    rowStart = rowEnd;
                    rowEnd += v.shownW;
                    looks += width;
                    ++r;
                } while (i >= rowEnd);
                if (next >= 0) penX = v.originX + next >= v.cols ? -1 : v.originX + next;
                next = -1;
            }
            int32_t c = i - rowStart;
            if (next < 0) {
                const int32_t tx = v.originX + c;
                const int32_t ty = v.originY + r;
                if (penY >= 0 && ty > penY) {
                    Out down{p, o.end, glyphWord};
                    moveDown(down, penX, penY, tx, ty);
                    p = down.p;
                    penY = ty;
                    next = c;
                } else if (!(penY == ty && penX >= v.originX && tx >= penX)) {
                    Out across{p, o.end, glyphWord};
                    Pen at = pen;
                    at.x = penX;
                    at.y = penY;
                    moveAcross(across, at, tx, ty);
                    p = across.p;
                    penY = at.y;
                    next = c;
                } else {
                    next = penX - v.originX;
                }
            }
            if (c != next) {
                // Along the row to the right: over a gap of up to 3 cells by writing them again
                // where that is shorter than a cursor forward (3 bytes for 1 cell, 4 for 2 to 9),
                // a blank over the cells still to draw and the others as they are; no longer gap
                // can be written in fewer bytes than that.
                const int32_t from = next, gap = c - from;
                const auto toCome = [&](int32_t k) {
                    return (pending[(rowStart + k) >> 6] >> ((rowStart + k) & 63) & 1) != 0;
                };
                bool written = false;
                if (gap == 1) {
                    // The most common gap: the cell written again where that takes 1 or 2 bytes,
                    // else ESC [ C (3 bytes).
                    const uint32_t skipped = looks[from];
                    uint32_t w = rewriteBytes(glyphWord, skipped, ukey, solidBg) <= 2
                                     ? glyphWord[skipped >> 8]
                                     : 0x03435B1B;
                    w = skipped == solidBg || toCome(from) ? glyphWord[0x20] : w;
                    putWord(p, w, w >> 24);
                    written = true;
                } else if (gap <= 3) {
                    uint32_t bytes = 0;
                    for (int32_t k = from; k < c; ++k)
                        bytes += toCome(k) ? 1 : rewriteBytes(glyphWord, looks[k], ukey, solidBg);
                    written = bytes < 4;
                    if (written) {
                        for (int32_t k = from; k < c; ++k) {
                            const uint32_t g = toCome(k) ? 0x20 : looks[k] >> 8;
                            putWord(p, glyphWord[g], glyphWord[g] >> 24);
                        }
                    }
                }
                if (!written && gap < 1000) {
                    putWord(p, 0x00005B1B, 2);
                    putWord(p, DECIMALS[static_cast<size_t>(gap)], DECIMALS[static_cast<size_t>(gap)] >> 24);
                    *p++ = 'C';
                } else if (!written) {
                    Out forward{p, o.end, glyphWord};
                    forward.csiCount(gap, 'C');
                    p = forward.p;
                }
            }
            // The cell, and the run of the pass's cells right after it on the row.
            for (;;) {
                const uint32_t look = looks[c], ch = look >> 8, attr = look & 0xFF;
                // A half block listed under its other colouring is the other half.
                const uint32_t otherHalf = ch == 0xDD ? 0xDE : 0xDC;
                const uint32_t glyph = ch == 0x20     ? fullOrBlank[(attr & 15) == static_cast<uint32_t>(fg)]
                                       : attr == ukey ? ch
                                                      : otherHalf;
                putWord(p, glyphWord[glyph], glyphWord[glyph] >> 24);
                ++c;
                ++i;
                if ((i & 63) == 0 || i >= rowEnd || (bits & uint64_t{1} << (i & 63)) == 0) break;
                bits &= bits - 1;
            }
            next = c;
        }
    }
    if (next >= 0) penX = v.originX + next >= v.cols ? -1 : v.originX + next;
    o.p = p;
    pen.x = penX;
    pen.y = penY;
    cells.keyCount[swapped] -= halvesDrawn;
}

// The key whose colours show the most cells still to draw, with how many. keys: the glyph keys that
// had cells; those left without any are dropped from it.
struct Choice {
    int32_t key, cells;
};
Choice commonColours(const Cells& cells, int32_t* keys, int32_t& keyCount) {
    Choice best{-1, 0};
    int32_t kept = 0;
    for (int32_t i = 0; i < keyCount; ++i) {
        const int32_t k = keys[i];
        if (cells.keyCount[k] == 0) continue;
        keys[kept++] = k;
        const int32_t n =
            cells.keyCount[k] + cells.keyCount[solidKey(k & 15)] + cells.keyCount[solidKey(k >> 4)];
        if (n > best.cells) best = {k, n};
    }
    keyCount = kept;
    return best;
}

} // namespace

TerminalView terminalViewFor(int32_t cols, int32_t rows, int32_t width, int32_t height, bool hint) {
    TerminalView v{};
    v.cols = cols;
    v.rows = rows;
    if (cols <= 0 || rows <= 0) return v;
    v.hint = hint && (cols < width || rows < height);
    const int32_t rowsForGrid = v.hint ? rows - 1 : rows;
    v.shownW = std::min(width, cols);
    v.shownH = std::max(0, std::min(height, rowsForGrid));
    v.originX = (cols - v.shownW) / 2;
    v.originY = (rowsForGrid - v.shownH) / 2;
    v.firstX = (width - v.shownW) / 2;
    v.firstY = (height - v.shownH) / 2;
    return v;
}

void terminalEncoderReset(TerminalEncoder* e, TerminalColours mode, TerminalView view, int32_t width,
                          int32_t height) {
    e->mode = mode == TerminalColours::AUTO ? TerminalColours::TERMINAL : mode;
    e->view = view;
    const bool fits = width > 0 && height > 0 && width * height <= TERMINAL_CELLS_MAX;
    e->width = fits ? width : 0;
    e->height = fits ? height : 0;
    e->valid = false;
}

void terminalEncoderInvalidate(TerminalEncoder* e) {
    e->valid = false;
}

size_t terminalEncodeFrame(TerminalEncoder* e, const uint8_t* chars, const uint8_t* attrs, char* out,
                           size_t capacity) {
    const SgrTable& sgr = e->mode == TerminalColours::TRUECOLOR ? SGR_TRUE : SGR_ANSI;
    const TerminalView& v = e->view;
    const bool full = !e->valid;
    Out o{out, out + capacity, glyphWords().data()};
    Pen pen{-1, -1, -1, -1, 0}; // reverse video is off between frames
    bool started = false;
    bool overflow = false;
    // Room kept for the closing code.
    const size_t reserve = 16;
    if (capacity < TERMINAL_CELL_BYTES_MAX + reserve + 256) return 0;

    auto begin = [&]() {
        if (started) return;
        started = true;
        o.put("\x1b[?2026h", 8);
    };

    const char* black = terminalBlackBackgroundCode(e->mode);
    if (full) {
        begin();
        // Cleared in black: the margins of a larger terminal are the show's too.
        o.put("\x1b[0m");
        o.put(black);
        o.put("\x1b[2J", 4);
        if (v.hint && v.rows > 0 && v.cols > 0) emitHint(o, v, e->width, e->height);
    }

    // Which cells to draw: those whose look changed, after the rows that moved sideways are shifted.
    const std::array<uint16_t, 65536>& looks = lookTable();
    Cells cells;
    cells.looks = e->looks;
    cells.width = e->width;
    cells.view = v;
    // A view that does not fit the grid shows nothing of it.
    const bool inGrid = v.shownW > 0 && v.shownH > 0 && v.firstX >= 0 && v.firstY >= 0 &&
                        v.firstX + v.shownW <= e->width && v.firstY + v.shownH <= e->height;
    const int32_t shownRows = inGrid ? v.shownH : 0;
    cells.words = (shownRows * v.shownW + 63) / 64;
    cells.count = 0;
    cells.firstWord = cells.endWord = 0;
    std::memset(cells.pending, 0, static_cast<size_t>(cells.words) * sizeof(uint64_t));
    std::memset(cells.keyCount, 0, sizeof cells.keyCount);
    const size_t shown = static_cast<size_t>(v.shownW);
    uint16_t before[TERMINAL_CELLS_MAX];   // a row's looks as drawn before
    uint16_t rowCells[TERMINAL_CELLS_MAX]; // the columns of a row's cells to draw
    // The cells to draw, in screen order: shown cell (r * shownW + c) and keys (first | second << 16).
    uint16_t cellIndex[TERMINAL_CELLS_MAX];
    uint32_t cellKeys[TERMINAL_CELLS_MAX];
    for (int32_t r = 0; r < shownRows; ++r) {
        const size_t at = static_cast<size_t>((v.firstY + r) * e->width + v.firstX);
        const uint8_t* rowChars = chars + at;
        const uint8_t* rowAttrs = attrs + at;
        // The grid as the terminal shows it: the codes last drawn and their looks.
        uint8_t* keptChars = e->chars + at;
        uint8_t* keptAttrs = e->attrs + at;
        uint16_t* kept = e->looks + at;
        if (!full && std::memcmp(rowChars, keptChars, shown) == 0 && std::memcmp(rowAttrs, keptAttrs, shown) == 0)
            continue;
        // The cells to draw: every one in a full frame, else those whose look differs from the one
        // drawn, looked up only where the codes differ (the kept looks are those of the kept codes).
        int32_t changed = 0;
        if (full) {
            for (int32_t c = 0; c < v.shownW; ++c) {
                kept[c] = looks[rowChars[c] << 8 | rowAttrs[c]];
                rowCells[changed++] = static_cast<uint16_t>(c);
            }
        } else {
            std::memcpy(before, kept, shown * sizeof before[0]);
            const auto consider = [&](int32_t c) {
                const uint16_t look = looks[rowChars[c] << 8 | rowAttrs[c]];
                rowCells[changed] = static_cast<uint16_t>(c);
                changed += look != kept[c];
                kept[c] = look;
            };
            int32_t c = 0;
#if defined(__SSE2__)
            // Sixteen cells at a time: the ones whose codes differ.
            for (; c + 16 <= v.shownW; c += 16) {
                const __m128i sameChars =
                    _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowChars + c)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(keptChars + c)));
                const __m128i sameAttrs =
                    _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowAttrs + c)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(keptAttrs + c)));
                uint32_t differ =
                    ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(sameChars, sameAttrs))) & 0xFFFF;
                while (differ != 0) {
                    consider(c + __builtin_ctz(differ));
                    differ &= differ - 1;
                }
            }
#endif
            for (; c < v.shownW; ++c)
                if (rowChars[c] != keptChars[c] || rowAttrs[c] != keptAttrs[c]) consider(c);
        }
        // A shift only saves bytes: where the room is short, the row is drawn without it.
        const bool shiftRoom = static_cast<size_t>(o.end - o.p) >= TERMINAL_CELL_BYTES_MAX + reserve;
        const int32_t shift = full || !shiftRoom || changed < v.shownW / 2
                                  ? 0
                                  : rowShift(kept, before, v.shownW, v.shownW - changed);
        if (shift != 0) {
            begin();
            // Delete (moved left) or insert (moved right) characters at the row's first shown cell;
            // the cells that come in are drawn like any changed cell. Blanks that deletion pulls in at
            // the terminal's right edge take the current background, so a margin there gets black.
            const int32_t ty = v.originY + r;
            const bool marginRight = v.originX + v.shownW < v.cols;
            emitCup(o, v.originX, ty);
            pen.x = v.originX;
            pen.y = ty;
            const int32_t by = shift > 0 ? shift : -shift;
            if (shift > 0) {
                if (marginRight) emitMarginBackground(o, pen, black);
                o.csiCount(by, 'P');
            } else {
                o.csiCount(by, '@');
                if (marginRight) {
                    // The grid's last cells were pushed into the margin: blank them again.
                    emitCup(o, v.originX + v.shownW, ty);
                    emitMarginBackground(o, pen, black);
                    o.csiCount(by, 'X');
                    pen.x = v.originX + v.shownW;
                }
            }
            // What the terminal shows now: the old cells moved by the shift; the ones that came in
            // are to draw.
            changed = 0;
            for (int32_t k = 0; k < v.shownW; ++k) {
                const int32_t from = k + shift;
                rowCells[changed] = static_cast<uint16_t>(k);
                changed += from < 0 || from >= v.shownW || kept[k] != before[from];
            }
        }
        const int32_t rowStart = r * v.shownW;
        int32_t* const keyCount = cells.keyCount;
        int32_t n = cells.count;
        for (int32_t k = 0; k < changed; ++k) {
            const uint32_t look = kept[rowCells[k]];
            const uint32_t keys = (look & 0xFF) | secondKeyOf(look) << 16;
            ++keyCount[keys & 0xFFFF];
            ++keyCount[keys >> 16];
            cellIndex[n] = static_cast<uint16_t>(rowStart + rowCells[k]);
            cellKeys[n++] = keys;
        }
        cells.count = n;
        std::memcpy(keptChars, rowChars, shown);
        std::memcpy(keptAttrs, rowAttrs, shown);
    }

    if (cells.count > 0) {
        cells.firstWord = cellIndex[0] >> 6;
        cells.endWord = (cellIndex[cells.count - 1] >> 6) + 1;
        listCells(cells, cellIndex, cellKeys);
        begin();
        // Every cell takes at most TERMINAL_CELL_BYTES_MAX whatever the order, its move included;
        // where the room is less than that, the cells go in screen order until it runs out, and the
        // next frame draws everything again.
        const bool room = static_cast<size_t>(o.end - o.p) >=
                          static_cast<size_t>(cells.count) * TERMINAL_CELL_BYTES_MAX + reserve;
        if (room) {
            int32_t keys[256];
            int32_t keyCount = 0;
            for (int32_t k = 0; k < 256; ++k)
                if (cells.keyCount[k] > 0 && k != solidKey(k & 15)) keys[keyCount++] = k;
            for (;;) {
                const Choice choice = commonColours(cells, keys, keyCount);
                if (choice.cells < PASS_CELLS_MIN) break;
                drawPass(o, pen, cells, choice.key, sgr);
            }
        }
        for (int32_t word = cells.firstWord; word < cells.endWord && !overflow; ++word) {
            for (uint64_t bits = cells.pending[word]; bits != 0; bits &= bits - 1) {
                if (static_cast<size_t>(o.end - o.p) < TERMINAL_CELL_BYTES_MAX + reserve) {
                    overflow = true;
                    break;
                }
                drawCell(o, pen, cells, word * 64 + __builtin_ctzll(bits), sgr);
            }
        }
    }
    // Reverse video is never left on between frames: whatever else writes to the terminal, and the
    // next frame, find it off.
    if (pen.rev == 1) o.put("\x1b[27m", 5);
    if (started) o.put("\x1b[?2026l", 8);
    e->valid = !overflow;
    return static_cast<size_t>(o.p - out);
}

TerminalColours terminalPickColours(const char* term, const char* colorTerm, const char* tmux,
                                    const char* konsoleVersion, const char* termProgram) {
    auto starts = [](const char* s, const char* prefix) {
        return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
    };
    auto set = [](const char* s) { return s && *s; };
    const bool trueColour =
        colorTerm && (std::strcmp(colorTerm, "truecolor") == 0 || std::strcmp(colorTerm, "24bit") == 0);
    if (!set(term) || std::strcmp(term, "dumb") == 0) return TerminalColours::TERMINAL;
    // The Linux console's own palette is the VGA one.
    if (starts(term, "linux")) return TerminalColours::TERMINAL;
    // Terminals that keep their palette fixed but take 24-bit colour.
    const bool fixedPalette =
        set(konsoleVersion) || (termProgram && std::strcmp(termProgram, "Apple_Terminal") == 0);
    const bool takesPalette =
        !fixedPalette &&
        (starts(term, "xterm") || starts(term, "foot") || starts(term, "alacritty") || starts(term, "tmux") ||
         starts(term, "rxvt-unicode") || (starts(term, "screen") && set(tmux)));
    if (takesPalette) return TerminalColours::VGA;
    if (trueColour) return TerminalColours::TRUECOLOR;
    return TerminalColours::TERMINAL;
}

TerminalColours terminalPickColoursAnswered(const char* term, const char* colorTerm, const char* tmux,
                                            const char* konsoleVersion, const char* termProgram, bool answered,
                                            bool paletteReported) {
    const TerminalColours fromEnvironment = terminalPickColours(term, colorTerm, tmux, konsoleVersion, termProgram);
    if (!answered || !paletteReported) return fromEnvironment;
    // The Linux console's palette is the VGA one already; a fixed palette reports and ignores.
    if (term && std::strncmp(term, "linux", 5) == 0) return fromEnvironment;
    const bool fixedPalette =
        (konsoleVersion && *konsoleVersion) || (termProgram && std::strcmp(termProgram, "Apple_Terminal") == 0);
    if (fixedPalette) return fromEnvironment;
    return TerminalColours::VGA;
}

const char* terminalNeutralTitle(const char* term) {
    struct Known {
        const char* prefix;
        const char* title;
    };
    // Terminals without a title stack, by the name they give in TERM, and the title they start with.
    static constexpr Known KNOWN[] = {{"rxvt-unicode", "urxvt"}, {"rxvt", "rxvt"}, {"st-", "st"}, {"st", "st"}};
    if (!term) return nullptr;
    for (const Known& k : KNOWN) {
        const size_t n = std::strlen(k.prefix);
        if (std::strncmp(term, k.prefix, n) == 0 && (k.prefix[n - 1] == '-' || term[n] == 0 || term[n] == '-'))
            return k.title;
    }
    return nullptr;
}

const char* terminalBlackBackgroundCode(TerminalColours mode) {
    return mode == TerminalColours::TRUECOLOR ? "\x1b[48;2;0;0;0m" : "\x1b[40m";
}

bool terminalLocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang) {
    const char* name = lcAll && *lcAll ? lcAll : lcCtype && *lcCtype ? lcCtype : lang;
    if (!name) return false;
    for (const char* p = name; *p; ++p) {
        if ((p[0] == 'U' || p[0] == 'u') && (p[1] == 'T' || p[1] == 't') && (p[2] == 'F' || p[2] == 'f')) {
            const char* q = p + 3;
            if (*q == '-') ++q;
            if (q[0] == '8') return true;
        }
    }
    return false;
}
