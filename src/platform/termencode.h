// The pure half of the terminal console: the frame encoder. Given the grid the terminal shows now, the
// colour mode and where the grid sits on the terminal, it turns the next grid into the bytes that
// update the terminal (cells that changed, colour codes only where they change, foreground and
// background in one SGR, the cheapest cursor moves, wrapped in synchronized output); an unchanged
// frame gives 0 bytes. The terminal backend and the recording backend use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum class TerminalColours : int32_t {
    AUTO,      // pick from the environment (terminalPickColours)
    TERMINAL,  // the terminal's own 16 colours, SGR 30-37/90-97 and 40-47/100-107
    VGA,       // the same codes, with the 16 palette entries set to the VGA colours (OSC 4)
    TRUECOLOR, // 24-bit SGR with the VGA values
};

const char* terminalColoursName(TerminalColours mode);

// The VGA colours the converter chooses for, by console index (bit 0 blue, 1 green, 2 red,
// 3 intensity); 0xRRGGBB.
inline constexpr std::array<uint32_t, 16> TERMINAL_VGA_RGB = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The OSC 4 codes that set the terminal's sixteen palette entries to the VGA colours, one OSC 4 per
// entry (ANSI entry a gets the colour of console index terminalAnsiIndex(a)); returns the bytes written (at most
// TERMINAL_PALETTE_CODES_MAX, NUL-terminated when it fits).
inline constexpr size_t TERMINAL_PALETTE_CODES_MAX = 16 * 32 + 8;
size_t terminalPaletteCodes(char* out, size_t size);

// Console index <-> ANSI colour index (bit 0 red, 1 green, 2 blue, 3 bright): swaps bits 0 and 2.
constexpr int32_t terminalAnsiIndex(int32_t consoleIndex) {
    return (consoleIndex & 0xA) | (consoleIndex & 1) << 2 | (consoleIndex & 4) >> 2;
}

// Where the grid lands on a terminal of cols x rows. A larger terminal shows it centred; a smaller
// one shows its middle part, cut to fit, with a one-line hint to enlarge on the last row (or, with
// hint false, the grid on every row and no hint).
struct TerminalView {
    int32_t cols, rows;       // the terminal's size
    int32_t originX, originY; // terminal cell (0-based) of the first shown grid cell
    int32_t firstX, firstY;   // first grid cell shown
    int32_t shownW, shownH;   // grid columns and rows shown
    bool hint;                // the enlarge hint on the last row
};
TerminalView terminalViewFor(int32_t cols, int32_t rows, int32_t width, int32_t height, bool hint = true);

// The SGR that paints the background black in a colour mode (the margins and the cleared screen),
// "\x1b[40m" or its 24-bit form.
const char* terminalBlackBackgroundCode(TerminalColours mode);

inline constexpr int32_t TERMINAL_CELLS_MAX = 80 * 50;
// Bytes one frame can need in the worst case: a 24-bit SGR pair, three UTF-8 bytes and a cursor
// move per cell, plus the frame's frame (clear, hint, synchronized output).
inline constexpr size_t TERMINAL_CELL_BYTES_MAX = 64;
inline constexpr size_t TERMINAL_FRAME_BYTES_MAX = TERMINAL_CELLS_MAX * TERMINAL_CELL_BYTES_MAX + 4096;

// The encoder's memory of what the terminal shows.
struct TerminalEncoder {
    TerminalColours mode; // TERMINAL, VGA or TRUECOLOR
    TerminalView view;
    int32_t width, height; // grid size
    bool valid;            // false: the next frame redraws everything
    // By grid cell: the codes last drawn, and the look the terminal shows for them (the encoder's
    // own form, in which codes that look the same are one value).
    uint8_t chars[TERMINAL_CELLS_MAX];
    uint8_t attrs[TERMINAL_CELLS_MAX];
    uint16_t looks[TERMINAL_CELLS_MAX];
};

// Starts over: the next frame clears the terminal and draws every shown cell. AUTO is taken as
// TERMINAL here; resolve it first.
void terminalEncoderReset(TerminalEncoder* encoder, TerminalColours mode, TerminalView view, int32_t width,
                          int32_t height);
// Forces the next frame to redraw everything (after SIGCONT, say).
void terminalEncoderInvalidate(TerminalEncoder* encoder);
// Encodes the next grid into out (capacity at least TERMINAL_FRAME_BYTES_MAX) and remembers it;
// returns the number of bytes. The grid must be width x height as given to the reset.
size_t terminalEncodeFrame(TerminalEncoder* encoder, const uint8_t* chars, const uint8_t* attrs, char* out,
                           size_t capacity);

// The colour mode auto picks from the environment: the VGA palette where the terminal takes OSC 4
// (same bytes per cell as its own colours), 24-bit SGR where only that shows the VGA colours,
// the terminal's own colours otherwise (and on the Linux console, whose palette is the VGA one).
// Null arguments count as unset.
TerminalColours terminalPickColours(const char* term, const char* colorTerm, const char* tmux,
                                    const char* konsoleVersion, const char* termProgram);
// The same with the terminal's answers to the start-up questions: answered says whether it replied
// at all (else the environment decides); paletteReported whether it reported a palette entry, which
// a terminal that takes OSC 4 does (the VGA palette, unless its palette is known to stay fixed).
TerminalColours terminalPickColoursAnswered(const char* term, const char* colorTerm, const char* tmux,
                                            const char* konsoleVersion, const char* termProgram, bool answered,
                                            bool paletteReported);
// The title to leave behind on a terminal known to keep no title stack (its own default name), or
// null where the title stack puts the old title back.
const char* terminalNeutralTitle(const char* term);
// Whether the locale (LC_ALL, else LC_CTYPE, else LANG) names UTF-8.
bool terminalLocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);
