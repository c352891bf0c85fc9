// The frame encoder: grids to the bytes that update a terminal, and the choices it rests on.
#include "platform/termencode.h"

#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
};

inline uint8_t swapColours(uint8_t attr) {
    return static_cast<uint8_t>(attr << 4 | attr >> 4);
}

inline Look lookOf(uint8_t ch, uint8_t attr) {
    const uint8_t fg = attr & 15, bg = attr >> 4;
    if (ch == 0x00 || ch == 0x20 || ch == 0xFF) return {0x20, static_cast<uint8_t>(bg * 0x11)};
    if (ch == 0xDB) return {0x20, static_cast<uint8_t>(fg * 0x11)};
    if (fg == bg) return {0x20, attr};
    if (ch == 0xDC) return {0xDF, swapColours(attr)};
    if (ch == 0xDE) return {0xDD, swapColours(attr)};
    return {ch, attr};
}

inline bool sameLook(Look a, uint8_t keptChar, uint8_t keptAttr) {
    return a.ch == keptChar && a.attr == keptAttr;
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

// Output cursor over the caller's buffer; the encoder checks the room per cell.
struct Out {
    char* p;
    char* end;
    void put(const char* s, size_t n) {
        std::memcpy(p, s, n);
        p += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void putChar(char c) { *p++ = c; }
    void putNumber(int32_t v) {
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

inline void emitGlyph(Out& o, uint8_t c) {
    const Cp437Utf8& g = CP437_UTF8[c];
    o.put(g.bytes, g.length);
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

// Draws a cell in the form, and with or without reverse video, that costs the fewest bytes from the
// pen as it is.
inline void emitCell(Out& o, Pen& pen, Look look, const SgrTable& sgr) {
    // Most cells need no code at all: a glyph of two colours that the pen shows already.
    if (look.ch != 0x20 && look.ch != 0xDF && look.ch != 0xDD) {
        const int32_t shownFg = pen.rev ? pen.bg : pen.fg, shownBg = pen.rev ? pen.fg : pen.bg;
        if ((look.attr & 15) == shownFg && (look.attr >> 4) == shownBg) {
            emitGlyph(o, look.ch);
            return;
        }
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

// Whether a cell can be written again with the pen's colours as they are: the glyph that does it,
// and its cost (-1: not possible).
struct Rewrite {
    int32_t cost;
    uint8_t glyph;
};
inline Rewrite rewriteCell(Look look, const Pen& pen) {
    Rewrite best{-1, 0};
    const Forms forms = formsOf(look);
    for (int32_t k = 0; k < forms.count; ++k) {
        const Form& f = forms.form[k];
        const int32_t shownFg = pen.rev ? pen.bg : pen.fg, shownBg = pen.rev ? pen.fg : pen.bg;
        if ((f.fg >= 0 && f.fg != shownFg) || (f.bg >= 0 && f.bg != shownBg)) continue;
        const int32_t cost = CP437_UTF8[f.glyph].length;
        if (best.cost < 0 || cost < best.cost) best = {cost, f.glyph};
    }
    return best;
}

inline constexpr int32_t REWRITE_CELLS_MAX = 6; // longer gaps always move the cursor

// Rows whose content moved sideways are shifted in the terminal (delete or insert characters) when
// that saves at least ROW_SHIFT_GAIN_MIN cells over writing them; shifts of up to ROW_SHIFT_MAX cells.
inline constexpr int32_t ROW_SHIFT_MAX = 4;
inline constexpr int32_t ROW_SHIFT_GAIN_MIN = 8;
inline constexpr int32_t ROW_SHIFT_SAMPLES = 8;

// How far the shown part of a row moved: s > 0 when the new cell x is the old cell x + s (moved
// left), s < 0 when it moved right, 0 when no shift pays.
int32_t rowShift(const uint8_t* newChars, const uint8_t* newAttrs, const uint8_t* oldChars,
                 const uint8_t* oldAttrs, int32_t first, int32_t count) {
    if (count < 4 * ROW_SHIFT_MAX) return 0;
    int32_t unchanged = 0;
    for (int32_t x = first; x < first + count; ++x)
        unchanged += sameLook(lookOf(newChars[x], newAttrs[x]), oldChars[x], oldAttrs[x]);
    if (unchanged > count / 2) return 0;
    int32_t best = 0, bestGain = ROW_SHIFT_GAIN_MIN;
    for (int32_t k = 0; k < 2 * ROW_SHIFT_MAX; ++k) {
        const int32_t s = (k / 2 + 1) * (k % 2 == 0 ? 1 : -1);
        const int32_t lo = first + std::max(0, -s),
                      hi = first + count - std::max(0, s); // new cells x in [lo, hi)
        int32_t sampled = 0;
        for (int32_t j = 0; j < ROW_SHIFT_SAMPLES; ++j) {
            const int32_t x = lo + (hi - lo) * j / ROW_SHIFT_SAMPLES;
            sampled += sameLook(lookOf(newChars[x], newAttrs[x]), oldChars[x + s], oldAttrs[x + s]);
        }
        if (sampled < ROW_SHIFT_SAMPLES * 3 / 4) continue;
        int32_t matches = 0;
        for (int32_t x = lo; x < hi; ++x)
            matches += sameLook(lookOf(newChars[x], newAttrs[x]), oldChars[x + s], oldAttrs[x + s]);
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
    Out o{out, out + capacity};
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

    for (int32_t r = 0; r < v.shownH && !overflow; ++r) {
        const int32_t gy = v.firstY + r;
        const int32_t ty = v.originY + r;
        const uint8_t* rowChars = chars + gy * e->width;
        const uint8_t* rowAttrs = attrs + gy * e->width;
        uint8_t* keptChars = e->chars + gy * e->width;
        uint8_t* keptAttrs = e->attrs + gy * e->width;
        const int32_t shift =
            full ? 0 : rowShift(rowChars, rowAttrs, keptChars, keptAttrs, v.firstX, v.shownW);
        if (shift != 0) {
            if (static_cast<size_t>(o.end - o.p) < TERMINAL_CELL_BYTES_MAX + reserve) {
                overflow = true;
                break;
            }
            begin();
            // Delete (moved left) or insert (moved right) characters at the row's first shown cell;
            // the cells that come in are written below like any changed cell. Blanks that deletion
            // pulls in at the terminal's right edge take the current background, so a margin there
            // gets black.
            const bool marginRight = v.originX + v.shownW < v.cols;
            emitCup(o, v.originX, ty);
            pen.x = v.originX;
            pen.y = ty;
            const int32_t n = shift > 0 ? shift : -shift;
            if (shift > 0) {
                if (marginRight) emitMarginBackground(o, pen, black);
                o.csiCount(n, 'P');
                std::memmove(keptChars + v.firstX, keptChars + v.firstX + n,
                             static_cast<size_t>(v.shownW - n));
                std::memmove(keptAttrs + v.firstX, keptAttrs + v.firstX + n,
                             static_cast<size_t>(v.shownW - n));
                for (int32_t c = v.shownW - n; c < v.shownW; ++c)
                    keptChars[v.firstX + c] =
                        static_cast<uint8_t>(lookOf(rowChars[v.firstX + c], 0).ch ^ 1); // never the same
            } else {
                o.csiCount(n, '@');
                std::memmove(keptChars + v.firstX + n, keptChars + v.firstX,
                             static_cast<size_t>(v.shownW - n));
                std::memmove(keptAttrs + v.firstX + n, keptAttrs + v.firstX,
                             static_cast<size_t>(v.shownW - n));
                for (int32_t c = 0; c < n; ++c)
                    keptChars[v.firstX + c] = static_cast<uint8_t>(lookOf(rowChars[v.firstX + c], 0).ch ^ 1);
                if (marginRight) {
                    // The grid's last cells were pushed into the margin: blank them again.
                    emitCup(o, v.originX + v.shownW, ty);
                    emitMarginBackground(o, pen, black);
                    o.csiCount(n, 'X');
                    pen.x = v.originX + v.shownW;
                }
            }
        }
        for (int32_t c = 0; c < v.shownW; ++c) {
            const int32_t gx = v.firstX + c;
            const Look look = lookOf(rowChars[gx], rowAttrs[gx]);
            if (!full && sameLook(look, keptChars[gx], keptAttrs[gx])) continue;
            if (static_cast<size_t>(o.end - o.p) < TERMINAL_CELL_BYTES_MAX + reserve) {
                overflow = true;
                break;
            }
            begin();
            const int32_t tx = v.originX + c;
            // Move the cursor the cheapest way: absolute, or down by line feeds (output processing
            // is off, so a line feed keeps the column) and then along the row.
            if (!(pen.y == ty && pen.x == tx)) {
                int32_t rewriteCost = -1;
                if (pen.y == ty && pen.x >= 0 && tx > pen.x && tx - pen.x <= REWRITE_CELLS_MAX) {
                    rewriteCost = 0;
                    for (int32_t k = gx - (tx - pen.x); k < gx; ++k) {
                        const int32_t cost = rewriteCell(lookOf(rowChars[k], rowAttrs[k]), pen).cost;
                        if (cost < 0) {
                            rewriteCost = -1;
                            break;
                        }
                        rewriteCost += cost;
                    }
                }
                int32_t bestCost = costCup(tx, ty);
                int32_t bestDown = -1; // -1: absolute
                HorizontalPlan bestPlan{HorizontalMove::NONE, 0};
                if (pen.y == ty) {
                    const HorizontalPlan h = planHorizontal(pen.x, tx, rewriteCost);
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
                    const bool carriage = bestPlan.how == HorizontalMove::CARRIAGE ||
                                          bestPlan.how == HorizontalMove::CARRIAGE_FORWARD;
                    if (carriage) o.putChar('\r');
                    if (bestDown > 0) {
                        if (bestDown <= costRelative(bestDown)) {
                            for (int32_t k = 0; k < bestDown; ++k) o.putChar('\n');
                        } else {
                            o.csiCount(bestDown, 'B');
                        }
                    }
                    if (bestPlan.how == HorizontalMove::REWRITE) {
                        for (int32_t k = gx - (tx - pen.x); k < gx; ++k)
                            emitGlyph(o, rewriteCell(lookOf(rowChars[k], rowAttrs[k]), pen).glyph);
                    } else if (bestPlan.how == HorizontalMove::CARRIAGE_FORWARD) {
                        o.csiCount(tx, 'C');
                    } else if (!carriage) {
                        emitHorizontal(o, bestPlan.how, pen.x, tx);
                    }
                }
                pen.x = tx;
                pen.y = ty;
            }
            emitCell(o, pen, look, sgr);
            keptChars[gx] = look.ch;
            keptAttrs[gx] = look.attr;
            // With autowrap off the cursor stays in the last column; treat it as unknown there, so the
            // next move never depends on how the terminal handles the margin.
            pen.x = tx + 1 >= v.cols ? -1 : tx + 1;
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
