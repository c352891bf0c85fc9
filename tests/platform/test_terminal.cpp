// The terminal frame encoder, checked by decoding its output with an independent terminal emulator
// (libvterm) and comparing the cells it ends up with against the grid; and the encoder's helpers.
#include "fixtures/celllook.h"
#include "platform/cp437.h"
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int32_t W = 80, H = 50;

struct Grid {
    std::vector<uint8_t> chars = std::vector<uint8_t>(W * H, 0);
    std::vector<uint8_t> attrs = std::vector<uint8_t>(W * H, 0);
};

TEST(TerminalColours, AnsiIndexSwapsRedAndBlue) {
    constexpr int32_t expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    for (int32_t c = 0; c < 16; ++c) {
        EXPECT_EQ(terminalAnsiIndex(c), expected[c]) << c;
        EXPECT_EQ(terminalAnsiIndex(terminalAnsiIndex(c)), c);
    }
}

TEST(TerminalView, PlacesTheGrid) {
    struct Case {
        int32_t cols, rows;
        TerminalView want;
    };
    const Case cases[] = {
        {80, 50, {80, 50, 0, 0, 0, 0, 80, 50, false}},
        {100, 61, {100, 61, 10, 5, 0, 0, 80, 50, false}}, // centred
        {80, 24, {80, 24, 0, 0, 0, 13, 80, 23, true}},    // middle rows, hint on the last row
        {60, 60, {60, 60, 0, 4, 10, 0, 60, 50, true}},
        {120, 30, {120, 30, 20, 0, 0, 10, 80, 29, true}},
        {10, 1, {10, 1, 0, 0, 35, 25, 10, 0, true}}, // only the hint
        {0, 0, {0, 0, 0, 0, 0, 0, 0, 0, false}},
    };
    for (const Case& c : cases) {
        const TerminalView v = terminalViewFor(c.cols, c.rows, W, H);
        EXPECT_EQ(v.originX, c.want.originX) << c.cols << "x" << c.rows;
        EXPECT_EQ(v.originY, c.want.originY) << c.cols << "x" << c.rows;
        EXPECT_EQ(v.firstX, c.want.firstX) << c.cols << "x" << c.rows;
        EXPECT_EQ(v.firstY, c.want.firstY) << c.cols << "x" << c.rows;
        EXPECT_EQ(v.shownW, c.want.shownW) << c.cols << "x" << c.rows;
        EXPECT_EQ(v.shownH, c.want.shownH) << c.cols << "x" << c.rows;
        EXPECT_EQ(v.hint, c.want.hint) << c.cols << "x" << c.rows;
        EXPECT_LE(v.originX + v.shownW, std::max(c.cols, 0));
        EXPECT_LE(v.originY + v.shownH + (v.hint ? 1 : 0), std::max(c.rows, 0));
    }
}

TEST(TerminalColours, AutoPicksFromTheEnvironment) {
    struct Case {
        const char *term, *colorTerm, *tmux, *konsole, *program;
        TerminalColours want;
    };
    const Case cases[] = {
        {"xterm-256color", "truecolor", nullptr, nullptr, nullptr, TerminalColours::VGA},
        {"xterm-256color", nullptr, nullptr, nullptr, nullptr, TerminalColours::VGA},
        {"tmux-256color", nullptr, "/tmp/tmux-0/default,1,0", nullptr, nullptr, TerminalColours::VGA},
        {"screen", nullptr, "/tmp/tmux-0/default,1,0", nullptr, nullptr, TerminalColours::VGA},
        {"screen", nullptr, nullptr, nullptr, nullptr, TerminalColours::TERMINAL},
        {"xterm-256color", "truecolor", nullptr, "220401", nullptr, TerminalColours::TRUECOLOR},
        {"xterm-256color", nullptr, nullptr, nullptr, "Apple_Terminal", TerminalColours::TERMINAL},
        {"linux", nullptr, nullptr, nullptr, nullptr, TerminalColours::TERMINAL},
        {"vt100", "24bit", nullptr, nullptr, nullptr, TerminalColours::TRUECOLOR},
        {"dumb", "truecolor", nullptr, nullptr, nullptr, TerminalColours::TERMINAL},
        {nullptr, nullptr, nullptr, nullptr, nullptr, TerminalColours::TERMINAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminalPickColours(c.term, c.colorTerm, c.tmux, c.konsole, c.program), c.want)
            << (c.term ? c.term : "(unset)") << " " << (c.colorTerm ? c.colorTerm : "");
    }
}

TEST(TerminalLocale, Utf8FromTheFirstSetVariable) {
    EXPECT_TRUE(terminalLocaleIsUtf8(nullptr, nullptr, "en_US.UTF-8"));
    EXPECT_TRUE(terminalLocaleIsUtf8(nullptr, "C.utf8", "C"));
    EXPECT_TRUE(terminalLocaleIsUtf8("de_DE.UTF-8", "C", "C"));
    EXPECT_FALSE(terminalLocaleIsUtf8("C", "en_US.UTF-8", "en_US.UTF-8"));
    EXPECT_FALSE(terminalLocaleIsUtf8("", "", "POSIX"));
    EXPECT_FALSE(terminalLocaleIsUtf8(nullptr, nullptr, nullptr));
    EXPECT_FALSE(terminalLocaleIsUtf8(nullptr, nullptr, "en_US.ISO-8859-1"));
}

std::string encode(TerminalEncoder* e, const Grid& g) {
    static std::vector<char> out(TERMINAL_FRAME_BYTES_MAX);
    const size_t n = terminalEncodeFrame(e, g.chars.data(), g.attrs.data(), out.data(), out.size());
    return std::string(out.data(), n);
}

TEST(TerminalEncoder, UnchangedFrameWritesNothing) {
    for (TerminalColours mode :
         {TerminalColours::TERMINAL, TerminalColours::VGA, TerminalColours::TRUECOLOR}) {
        TerminalEncoder e{};
        terminalEncoderReset(&e, mode, terminalViewFor(80, 50, W, H), W, H);
        Grid g;
        for (int32_t i = 0; i < W * H; ++i) {
            g.chars[i] = static_cast<uint8_t>(i * 7);
            g.attrs[i] = static_cast<uint8_t>(i * 13);
        }
        EXPECT_GT(encode(&e, g).size(), 4000u);
        EXPECT_EQ(encode(&e, g).size(), 0u);
        // Changes that do not show are no changes: code 0 and the space, the foreground of a blank,
        // the background of a full block.
        g.chars[0] = 0;
        g.attrs[0] = 0x12;
        g.chars[1] = 0xDB;
        g.attrs[1] = 0x34;
        encode(&e, g);
        g.chars[0] = ' ';
        g.attrs[0] = 0x1F;
        g.attrs[1] = 0x54;
        EXPECT_EQ(encode(&e, g).size(), 0u);
        g.attrs[1] = 0x55;
        EXPECT_GT(encode(&e, g).size(), 0u);
        // Nor are other ways to draw the same look: a glyph in its background colour, a full block
        // for a blank, the other half block with the colours swapped.
        struct Change {
            uint8_t fromChar, fromAttr, toChar, toAttr;
        };
        const Change same[] = {
            {'x', 0x33, ' ', 0x30},   {0xB1, 0x99, 0xDB, 0x09}, {0xDB, 0x4C, 0x00, 0xC2},
            {0xDC, 0x12, 0xDF, 0x21}, {0xDE, 0xA5, 0xDD, 0x5A}, {0xFF, 0x70, 'Q', 0x77},
        };
        for (const Change& c : same) {
            g.chars[2] = c.fromChar;
            g.attrs[2] = c.fromAttr;
            EXPECT_GT(encode(&e, g).size(), 0u);
            g.chars[2] = c.toChar;
            g.attrs[2] = c.toAttr;
            EXPECT_EQ(encode(&e, g).size(), 0u) << int(c.fromChar) << " " << int(c.fromAttr) << " to "
                                                << int(c.toChar) << " " << int(c.toAttr);
        }
    }
}

// Each cell is drawn the cheapest way from the colours the one before it left: the glyph that
// shows the same with the colours as they are, or reverse video for colours that are the current
// ones swapped (never left on after the frame).
TEST(TerminalEncoder, CheapestCodesForEachCell) {
    struct Cell {
        uint8_t ch, attr;
    };
    struct Case {
        const char* what;
        Cell second;
        const char* want; // after "A" in yellow on blue at row 11, column 1
    };
    const Case cases[] = {
        {"same colours", {'B', 0x1E}, "B"},
        {"only the foreground", {'B', 0x1C}, "\x1b[91mB"},
        {"only the background", {'B', 0x2E}, "\x1b[42mB"},
        {"both", {'B', 0x2C}, "\x1b[91;42mB"},
        {"swapped: reverse video", {'B', 0xE1}, "\x1b[7mB\x1b[27m"},
        {"reverse video and a new background", {'B', 0x41}, "\x1b[7;31mB\x1b[27m"},
        {"solid in the foreground: a full block", {' ', 0xE0}, "\xe2\x96\x88"},
        {"solid in the background: a space", {0xDB, 0x01}, " "},
        {"a glyph in one colour: a space", {'#', 0x11}, " "},
        {"solid in a new colour: a space on it", {0xDB, 0x05}, "\x1b[45m "},
        {"lower half block with the colours swapped: the upper one", {0xDC, 0xE1}, "\xe2\x96\x80"},
        {"right half block", {0xDE, 0x1E}, "\xe2\x96\x90"},
        {"right half block with the colours swapped: the left one", {0xDE, 0xE1}, "\xe2\x96\x8c"},
    };
    for (const Case& c : cases) {
        TerminalEncoder e{};
        terminalEncoderReset(&e, TerminalColours::TERMINAL, terminalViewFor(80, 50, W, H), W, H);
        Grid g;
        encode(&e, g);
        g.chars[10 * W] = 'A';
        g.attrs[10 * W] = 0x1E;
        g.chars[10 * W + 1] = c.second.ch;
        g.attrs[10 * W + 1] = c.second.attr;
        EXPECT_EQ(encode(&e, g), std::string("\x1b[?2026h\x1b[11H\x1b[93;44mA") + c.want + "\x1b[?2026l")
            << c.what;
    }
}

// Cells that share colours are drawn together, pass by pass: the colours most cells share first,
// set once; a cell still to come is passed by writing a blank over it, one already drawn by a move.
TEST(TerminalEncoder, DrawsCellsByColoursPassByPass) {
    TerminalEncoder e{};
    terminalEncoderReset(&e, TerminalColours::TERMINAL, terminalViewFor(80, 50, W, H), W, H);
    Grid g;
    encode(&e, g);
    // Row 1, columns 0..23: 'a' yellow and 'b' light red on black, every other cell.
    for (int32_t x = 0; x < 24; ++x) {
        g.chars[W + x] = x % 2 == 0 ? 'a' : 'b';
        g.attrs[W + x] = x % 2 == 0 ? 0x0E : 0x0C;
    }
    std::string first = "\x1b[91;40m\x1b[2;2Hb";
    for (int32_t k = 1; k < 12; ++k) first += " b";
    std::string second = "\x1b[93m\ra";
    for (int32_t k = 1; k < 12; ++k) second += "\x1b[Ca";
    EXPECT_EQ(encode(&e, g), "\x1b[?2026h" + first + second + "\x1b[?2026l");
    // The solid cells of either colour go with a pass (blanks on its background); what no pass
    // takes is drawn in screen order, each cell with its codes.
    for (int32_t x = 0; x < 24; ++x) g.chars[W + x] = 0;
    g.chars[W] = 'c';
    g.chars[W + 1] = 'd';
    EXPECT_EQ(encode(&e, g),
              "\x1b[?2026h\x1b[91;40m\x1b[2;2Hd" + std::string(22, ' ') + "\r\x1b[93mc\x1b[?2026l");
}

TEST(TerminalEncoder, SmallChangesAreSmall) {
    TerminalEncoder e{};
    terminalEncoderReset(&e, TerminalColours::TERMINAL, terminalViewFor(80, 50, W, H), W, H);
    Grid g;
    encode(&e, g);
    g.chars[10 * W + 20] = 'A';
    g.attrs[10 * W + 20] = 0x1E; // yellow on blue
    // Synchronized output, one absolute move, one SGR with both colours (ANSI 93 and 44), the glyph.
    EXPECT_EQ(encode(&e, g), "\x1b[?2026h\x1b[11;21H\x1b[93;44mA\x1b[?2026l");
    g.chars[10 * W + 22] = 'B';
    g.attrs[10 * W + 22] = 0x1C; // light red on blue: only the foreground changes
    g.chars[10 * W + 20] = 'C';
    EXPECT_EQ(encode(&e, g), "\x1b[?2026h\x1b[11;21H\x1b[93;44mC\x1b[C\x1b[91mB\x1b[?2026l");
}

TEST(TerminalEncoder, TooSmallABufferWritesNothing) {
    TerminalEncoder e{};
    terminalEncoderReset(&e, TerminalColours::TERMINAL, terminalViewFor(80, 50, W, H), W, H);
    Grid g;
    char small[64];
    EXPECT_EQ(terminalEncodeFrame(&e, g.chars.data(), g.attrs.data(), small, sizeof small), 0u);
}

// A grid larger than the encoder keeps, or a view that does not fit the grid it is given, shows
// no cell: the frame clears the terminal and the next one writes nothing (and nothing is read or
// written outside the grid and the encoder).
TEST(TerminalEncoder, GridItCannotHoldShowsNothing) {
    struct Case {
        const char* what;
        int32_t width, height;
        TerminalView view;
    };
    const Case cases[] = {
        {"100x50 grid", 100, 50, terminalViewFor(100, 50, 100, 50)},
        {"4001x1 grid", 4001, 1, terminalViewFor(200, 1, 4001, 1, false)},
        {"view of a larger grid", 40, 25, terminalViewFor(80, 50, W, H)},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> chars(static_cast<size_t>(c.width * c.height), 'A');
        std::vector<uint8_t> attrs(chars.size(), 0x1E);
        TerminalEncoder e{};
        terminalEncoderReset(&e, TerminalColours::TERMINAL, c.view, c.width, c.height);
        std::vector<char> out(TERMINAL_FRAME_BYTES_MAX);
        size_t n = terminalEncodeFrame(&e, chars.data(), attrs.data(), out.data(), out.size());
        EXPECT_EQ(std::string(out.data(), n).substr(0, 21), std::string("\x1b[?2026h\x1b[0m\x1b[40m\x1b[2J"))
            << c.what;
        EXPECT_EQ(std::string(out.data() + n - 8, 8), "\x1b[?2026l") << c.what;
        EXPECT_EQ(std::string(out.data(), n).find('A'), std::string::npos) << c.what;
        chars[0] = 'B';
        n = terminalEncodeFrame(&e, chars.data(), attrs.data(), out.data(), out.size());
        EXPECT_EQ(n, 0u) << c.what;
    }
}

// With less room than a frame needs, the encoder writes what fits, never more than the room, and
// the next frame draws everything again.
TEST(TerminalEncoder, ShortOfRoomWritesWhatFitsAndRedrawsNext) {
    TerminalEncoder e{};
    terminalEncoderReset(&e, TerminalColours::TERMINAL, terminalViewFor(100, 50, W, H), W, H);
    Grid g;
    for (int32_t i = 0; i < W * H; ++i) {
        g.chars[i] = static_cast<uint8_t>('A' + i % 26);
        g.attrs[i] = static_cast<uint8_t>(0x10 + i % 7);
    }
    encode(&e, g);
    // Every row moved sideways (row shifts), and a new colour on every other cell.
    for (int32_t y = 0; y < H; ++y) {
        std::memmove(&g.chars[y * W], &g.chars[y * W + 1], W - 1);
        std::memmove(&g.attrs[y * W], &g.attrs[y * W + 1], W - 1);
    }
    for (int32_t i = 0; i < W * H; i += 2) g.attrs[i] = 0x2E;
    std::vector<char> small(600, '\x7f');
    const size_t n = terminalEncodeFrame(&e, g.chars.data(), g.attrs.data(), small.data(), 500);
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, 500u);
    EXPECT_EQ(std::string(small.data() + 500, 100), std::string(100, '\x7f'));
    EXPECT_EQ(std::string(small.data() + n - 8, 8), "\x1b[?2026l");
    EXPECT_EQ(encode(&e, g).substr(0, 21), std::string("\x1b[?2026h\x1b[0m\x1b[40m\x1b[2J"));
}

#ifdef ZK_HAVE_VTERM
} // namespace
#include <vterm.h>
namespace {

// An emulated terminal fed with the encoder's bytes.
struct Emulator {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    int32_t cols = 0, rows = 0;

    Emulator(int32_t c, int32_t r) : cols(c), rows(r) {
        vt = vterm_new(r, c);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        // The encoder relies on autowrap being off, as the backend sets it when it takes the screen.
        vterm_input_write(vt, "\x1b[?7l", 5);
    }
    ~Emulator() { vterm_free(vt); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void resize(int32_t c, int32_t r) {
        cols = c;
        rows = r;
        vterm_set_size(vt, r, c);
    }
    void feed(const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
    VTermScreenCell cell(int32_t x, int32_t y) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen, VTermPos{y, x}, &c);
        return c;
    }
};

std::string hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "%04X", v);
    return s;
}

// The console index a decoded colour stands for, or -1.
int32_t consoleIndexOf(const VTermColor& c, TerminalColours mode) {
    if (mode == TerminalColours::TRUECOLOR) {
        if (!VTERM_COLOR_IS_RGB(&c)) return -1;
        const uint32_t rgb =
            static_cast<uint32_t>(c.rgb.red) << 16 | static_cast<uint32_t>(c.rgb.green) << 8 | c.rgb.blue;
        for (int32_t i = 0; i < 16; ++i)
            if (TERMINAL_VGA_RGB[static_cast<size_t>(i)] == rgb) return i;
        return -1;
    }
    if (!VTERM_COLOR_IS_INDEXED(&c) || c.indexed.idx > 15) return -1;
    return terminalAnsiIndex(c.indexed.idx);
}

// Compares every shown cell with the grid: it looks as the grid's cell does (the glyph, and each
// colour where it shows; a cell drawn another way that looks the same is allowed). Checks too that
// the margins are empty and black and nothing is bold.
::testing::AssertionResult showsGrid(const Emulator& em, const TerminalView& v, const Grid& g,
                                     TerminalColours mode) {
    for (int32_t ty = 0; ty < em.rows; ++ty) {
        for (int32_t tx = 0; tx < em.cols; ++tx) {
            const VTermScreenCell c = em.cell(tx, ty);
            if (c.attrs.bold) return ::testing::AssertionFailure() << "bold at " << tx << "," << ty;
            const bool inGrid =
                tx >= v.originX && tx < v.originX + v.shownW && ty >= v.originY && ty < v.originY + v.shownH;
            if (v.hint && ty == v.rows - 1) continue;
            if (!inGrid) {
                if (c.chars[0] != 0 && c.chars[0] != ' ')
                    return ::testing::AssertionFailure()
                           << "margin cell " << tx << "," << ty << " holds U+" << hex(c.chars[0]);
                // The show owns the whole screen: the margins are black, not the default background.
                if (consoleIndexOf(c.bg, mode) != 0)
                    return ::testing::AssertionFailure() << "margin cell " << tx << "," << ty << ": background "
                                                         << consoleIndexOf(c.bg, mode) << ", want black";
                continue;
            }
            const int32_t i = (v.firstY + ty - v.originY) * W + v.firstX + tx - v.originX;
            const uint8_t ch = g.chars[static_cast<size_t>(i)];
            const uint8_t at = g.attrs[static_cast<size_t>(i)];
            if (c.chars[1] != 0 || c.width != 1)
                return ::testing::AssertionFailure() << "cell " << tx << "," << ty << ": not one character";
            const int32_t fg = consoleIndexOf(c.fg, mode), bg = consoleIndexOf(c.bg, mode);
            const CellLook got = c.attrs.reverse ? cellLookOf(c.chars[0], bg, fg) : cellLookOf(c.chars[0], fg, bg);
            const CellLook want = cellLookOf(cp437ToUnicode(ch), at & 15, at >> 4);
            if (got != want)
                return ::testing::AssertionFailure() << "cell " << tx << "," << ty << ": " << got << " for code "
                                                     << int(ch) << " attribute " << int(at) << " (want " << want
                                                     << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Random cells, with blanks and full blocks often enough to exercise the colours that do not show.
void randomCell(std::mt19937& rng, Grid& g, int32_t i) {
    const uint32_t r = rng();
    static constexpr uint8_t SPECIAL[] = {0, ' ', 0xFF, 0xDB, 0xB0, 0xC4, 0xDC, 0xDD, 0xDE, 0xDF};
    g.chars[static_cast<size_t>(i)] = (r & 3) == 0 ? SPECIAL[(r >> 2) % 10] : static_cast<uint8_t>(r >> 8);
    // Runs of one colour as converted pictures have them, the colours of the cell before swapped,
    // and plain random ones.
    if (((r >> 16) & 3) == 0 && i > 0)
        g.attrs[static_cast<size_t>(i)] = g.attrs[static_cast<size_t>(i - 1)];
    else if (((r >> 16) & 3) == 1 && i > 0)
        g.attrs[static_cast<size_t>(i)] = static_cast<uint8_t>(g.attrs[static_cast<size_t>(i - 1)] << 4 |
                                                               g.attrs[static_cast<size_t>(i - 1)] >> 4);
    else
        g.attrs[static_cast<size_t>(i)] = static_cast<uint8_t>(r >> 24);
}

class TerminalDecode : public ::testing::TestWithParam<TerminalColours> {};

TEST_P(TerminalDecode, RandomFramesDecodeToTheGrid) {
    const TerminalColours mode = GetParam();
    std::mt19937 rng(1234u + static_cast<uint32_t>(mode));
    struct Size {
        int32_t cols, rows;
    };
    // Frames 0..: 80x50; then larger, smaller, tiny and back, each switch a resize.
    const Size sizes[] = {{80, 50}, {100, 60}, {80, 24}, {57, 31}, {80, 50}};
    Emulator em(80, 50);
    TerminalEncoder e{};
    TerminalView v = terminalViewFor(80, 50, W, H);
    terminalEncoderReset(&e, mode, v, W, H);
    Grid g;
    int32_t frame = 0;
    for (const Size& s : sizes) {
        if (s.cols != em.cols || s.rows != em.rows) {
            em.resize(s.cols, s.rows);
            v = terminalViewFor(s.cols, s.rows, W, H);
            terminalEncoderReset(&e, mode, v, W, H);
        }
        for (int32_t k = 0; k < 80; ++k, ++frame) {
            const uint32_t kind = rng() % 10;
            if (kind == 0) {
                for (int32_t i = 0; i < W * H; ++i) randomCell(rng, g, i); // everything changes
            } else if (kind == 7) {
                // Rows that moved sideways, as a scrolling picture does, with new cells coming in.
                for (int32_t n = 0; n < 12; ++n) {
                    const int32_t row = static_cast<int32_t>(rng() % H);
                    const int32_t by = static_cast<int32_t>(rng() % 4) + 1;
                    uint8_t* rc = g.chars.data() + row * W;
                    uint8_t* ra = g.attrs.data() + row * W;
                    if (rng() & 1) {
                        std::memmove(rc, rc + by, static_cast<size_t>(W - by));
                        std::memmove(ra, ra + by, static_cast<size_t>(W - by));
                        for (int32_t x = W - by; x < W; ++x) randomCell(rng, g, row * W + x);
                    } else {
                        std::memmove(rc + by, rc, static_cast<size_t>(W - by));
                        std::memmove(ra + by, ra, static_cast<size_t>(W - by));
                        for (int32_t x = 0; x < by; ++x) randomCell(rng, g, row * W + x);
                    }
                }
            } else if (kind <= 6) {
                const int32_t changes = static_cast<int32_t>(rng() % 400); // up to 10%
                for (int32_t c = 0; c < changes; ++c)
                    randomCell(rng, g, static_cast<int32_t>(rng() % (W * H)));
            } else if (kind == 8) {
                const int32_t row = static_cast<int32_t>(rng() % H); // one changed row segment
                for (int32_t x = static_cast<int32_t>(rng() % W); x < W; ++x) randomCell(rng, g, row * W + x);
            }
            if (k == 40) terminalEncoderInvalidate(&e); // a forced full redraw
            const std::string bytes = encode(&e, g);
            if (kind == 9 && k != 40 && k != 0) {
                EXPECT_EQ(bytes.size(), 0u) << "frame " << frame;
            }
            // No raw control bytes but the cursor moves'.
            for (unsigned char b : bytes)
                ASSERT_TRUE(b >= 0x20 || b == 0x1b || b == '\r' || b == '\n' || b == '\b') << int(b);
            em.feed(bytes);
            ASSERT_TRUE(showsGrid(em, v, g, mode)) << "frame " << frame << " at " << s.cols << "x" << s.rows;
        }
    }
    EXPECT_GE(frame, 300);
}

// Pictures of a few colour pairs, as the show's are, changing in part or as a whole: the cells are
// drawn pass by pass, over blanks written ahead and around cells already right.
TEST_P(TerminalDecode, FewColourFramesDecodeToTheGrid) {
    const TerminalColours mode = GetParam();
    std::mt19937 rng(99u + static_cast<uint32_t>(mode));
    static constexpr uint8_t GLYPHS[] = {'a', '#', ':', ' ', 0, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xB1, 0xFF};
    static constexpr uint8_t PAIRS[] = {0x06, 0x60, 0x08, 0x80, 0x0E, 0x7F, 0xF7, 0x66};
    Grid g;
    int32_t frame = 0;
    for (const int32_t cols : {80, 100}) {
        Emulator em(cols, cols == 80 ? 50 : 60);
        TerminalEncoder e{};
        const TerminalView v = terminalViewFor(em.cols, em.rows, W, H);
        terminalEncoderReset(&e, mode, v, W, H);
        for (int32_t k = 0; k < 40; ++k, ++frame) {
            const uint32_t share = 30 + rng() % 71; // per cent of the cells that get new codes
            for (int32_t i = 0; i < W * H; ++i) {
                if (rng() % 100 >= share) continue;
                g.chars[static_cast<size_t>(i)] = GLYPHS[rng() % sizeof GLYPHS];
                g.attrs[static_cast<size_t>(i)] = PAIRS[rng() % (k % 2 == 0 ? 2 : sizeof PAIRS)];
            }
            em.feed(encode(&e, g));
            ASSERT_TRUE(showsGrid(em, v, g, mode)) << "frame " << frame << " at " << em.cols << "x" << em.rows;
        }
    }
}

TEST_P(TerminalDecode, AllGlyphsDecodeToTheirCharacters) {
    const TerminalColours mode = GetParam();
    Emulator em(80, 50);
    TerminalEncoder e{};
    const TerminalView v = terminalViewFor(80, 50, W, H);
    terminalEncoderReset(&e, mode, v, W, H);
    Grid g;
    for (int32_t c = 0; c < 256; ++c) {
        const int32_t i = (c / 16) * 2 * W + (c % 16) * 3; // spread out: relative moves between them
        g.chars[static_cast<size_t>(i)] = static_cast<uint8_t>(c);
        // Colours that differ, so that every glyph shows.
        g.attrs[static_cast<size_t>(i)] = static_cast<uint8_t>((c & 15) == (c >> 4) ? c ^ 0x80 : c);
    }
    em.feed(encode(&e, g));
    ASSERT_TRUE(showsGrid(em, v, g, mode));
    for (int32_t c = 0; c < 256; ++c) {
        // The blanks, the full block and the half blocks may come as another glyph that looks the
        // same; showsGrid checks those.
        if (c == 0 || c == ' ' || c == 0xFF || (c >= 0xDB && c <= 0xDF)) continue;
        const int32_t i = (c / 16) * 2 * W + (c % 16) * 3;
        const VTermScreenCell cell = em.cell(i % W, i / W);
        const char32_t got = cell.chars[0] == 0 ? U' ' : cell.chars[0];
        EXPECT_EQ(uint32_t(got), uint32_t(CP437_UNICODE[static_cast<size_t>(c)])) << "code " << c;
    }
}

TEST_P(TerminalDecode, SmallerTerminalShowsTheHint) {
    Emulator em(80, 24);
    TerminalEncoder e{};
    const TerminalView v = terminalViewFor(80, 24, W, H);
    terminalEncoderReset(&e, GetParam(), v, W, H);
    Grid g;
    em.feed(encode(&e, g));
    std::string last;
    for (int32_t x = 0; x < 80; ++x) {
        const VTermScreenCell c = em.cell(x, 23);
        last += c.chars[0] ? static_cast<char>(c.chars[0]) : ' ';
    }
    EXPECT_NE(last.find("enlarge the terminal to 80x50 (it is 80x24)"), std::string::npos) << last;
}

INSTANTIATE_TEST_SUITE_P(Modes, TerminalDecode,
                         ::testing::Values(TerminalColours::TERMINAL, TerminalColours::VGA,
                                           TerminalColours::TRUECOLOR),
                         [](const ::testing::TestParamInfo<TerminalColours>& p) {
                             return std::string(terminalColoursName(p.param));
                         });
#endif

} // namespace
