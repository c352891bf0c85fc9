// Text art: loading, printing with colour escapes, and the ripple.
#include "overlay/textart.h"

#include "platform/fatal.h"
#include "textscreen/textscreen.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// The single-line counterpart of each double-line box character, indexed by code page 437 byte;
// 0 for every byte that is not one of the eleven double-line codes (the mixed single/double corners
// 0xBD..0xC7 among them).
constexpr std::array<uint8_t, 256> RIPPLE_SINGLE_LINE = [] {
    std::array<uint8_t, 256> t{};
    t[0xB9] = 0xB4; // ╣ -> ┤
    t[0xBA] = 0xB3; // ║ -> │
    t[0xBB] = 0xBF; // ╗ -> ┐
    t[0xBC] = 0xD9; // ╝ -> ┘
    t[0xC8] = 0xC0; // ╚ -> └
    t[0xC9] = 0xDA; // ╔ -> ┌
    t[0xCA] = 0xC1; // ╩ -> ┴
    t[0xCB] = 0xC2; // ╦ -> ┬
    t[0xCC] = 0xC3; // ╠ -> ├
    t[0xCD] = 0xC4; // ═ -> ─
    t[0xCE] = 0xC5; // ╬ -> ┼
    return t;
}();

constexpr uint8_t CHAR_LF = 10;
constexpr uint8_t CHAR_CR = 13;
constexpr uint8_t CHAR_EOF = 0x1A; // ends a text file's input
constexpr uint8_t CHAR_STAR = '*';

// The wave's centre: the left edge, halfway down.
constexpr int32_t RIPPLE_CENTRE_ROW = 25;

// Distance of every cell of the layout from the wave's centre, rounded to float, indexed by
// y * RIPPLE_COLUMNS + x, in cells. Written once by the first textRipple, read by every later one;
// it depends on nothing but the cell. Main thread only.
struct {
    bool filled;
    float distance[RIPPLE_COLUMNS * RIPPLE_ROWS];
} rippleTable;

void rippleFillTable() {
    for (int32_t y = 0; y < RIPPLE_ROWS; ++y)
        for (int32_t x = 0; x < RIPPLE_COLUMNS; ++x) {
            const int32_t dy = y - RIPPLE_CENTRE_ROW;
            rippleTable.distance[y * RIPPLE_COLUMNS + x] =
                static_cast<float>(std::sqrt(static_cast<double>(x * x + dy * dy)));
        }
    rippleTable.filled = true;
}

} // namespace

int32_t loadASCII(const char* name, char** text) {
    std::FILE* f = std::fopen(name, "rb");
    if (!f) fatalExit(1, "loadASCII - file not found: %s", name);

    struct stat info;
    if (fstat(fileno(f), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(f);
        fatalExit(1, "%s: not a regular file", name);
    }
    long length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        fatalExit(1, "%s: cannot be read as a text file", name);
    }
    if (length >= INT32_MAX) {
        std::fclose(f);
        fatalExit(1, "%s: too large for a text (%ld bytes)", name, length);
    }
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!buffer) {
        std::fclose(f);
        fatalExit(1, "%s: not enough memory for the text (%ld bytes)", name, length + 1);
    }

    // Read the bytes as they are, then turn them into text in place: CR LF becomes LF, and 0x1A
    // ends the input. Text never grows, so the output never overtakes the input.
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(length), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        std::free(buffer);
        fatalExit(1, "%s: cannot be read as a text file", name);
    }
    size_t out = 0;
    for (size_t in = 0; in < got; ++in) {
        const uint8_t b = static_cast<uint8_t>(buffer[in]);
        if (b == CHAR_EOF) break;
        if (b == CHAR_CR && in + 1 < got && static_cast<uint8_t>(buffer[in + 1]) == CHAR_LF) continue;
        buffer[out++] = buffer[in];
    }
    buffer[out] = 0;
    *text = buffer;
    return static_cast<int32_t>(length + 1);
}

int32_t hexDigitValue(char c) {
    const int32_t v = static_cast<int8_t>(c);
    return v < 'A' ? v - '0' : v - 55;
}

void textPrint(const char* text, int32_t x0, int32_t y0) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    // The pen in 64 bits: a long line far to the right must not wrap around into the grid.
    int64_t c = x0;
    int64_t r = y0;
    const int64_t w = textWidth();
    const int64_t h = textHeight();
    for (;;) {
        if (*p == ESCAPE_BYTE) {
            if (p[1] == 0 || p[2] == 0) return;
            const int32_t fg = hexDigitValue(static_cast<char>(p[1]));
            const int32_t bg = hexDigitValue(static_cast<char>(p[2]));
            if (fg >= 0 && fg <= 15 && bg >= 0 && bg <= 15)
                textSetColour(static_cast<uint32_t>(fg), static_cast<uint32_t>(bg));
            p += 3;
        }
        const uint8_t b = *p++;
        if (b == 0) return;
        if (b == CHAR_LF) {
            ++r;
            c = x0;
        } else {
            if (b != ' ' && c >= 0 && c < w && r >= 0 && r < h)
                textPutChar(static_cast<int32_t>(c), static_cast<int32_t>(r), b);
            ++c;
        }
    }
}

void textRipple(const char* source, char* destination, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                double time) {
    if (time <= 0.0) return;
    const int32_t left = x0 < 0 ? 0 : x0;
    const int32_t right = x1 > RIPPLE_COLUMNS ? RIPPLE_COLUMNS : x1;
    const int32_t top = y0 < 0 ? 0 : y0;
    const int32_t bottom = y1 > RIPPLE_ROWS ? RIPPLE_ROWS : y1;
    if (top >= bottom || left >= right) return;
    if (!rippleTable.filled) rippleFillTable();

    // The copy must end at the source's NUL even where the rectangle skips the column it sits in,
    // so its position is found first (never looking past the layout).
    const size_t end = strnlen(source, static_cast<size_t>(RIPPLE_COLUMNS * RIPPLE_ROWS));
    const uint8_t* src = reinterpret_cast<const uint8_t*>(source);
    uint8_t* dst = reinterpret_cast<uint8_t*>(destination);
    const double phase = time / 200.0;
    for (int32_t y = top; y < bottom; ++y) {
        for (int32_t x = left; x < right; ++x) {
            const int32_t k = y * RIPPLE_COLUMNS + x;
            if (static_cast<size_t>(k) >= end) {
                dst[k] = 0;
                return;
            }
            uint8_t b = src[k];
            const uint8_t single = RIPPLE_SINGLE_LINE[b];
            // Only the double-line characters can change, so only they need the wave.
            if (single != 0) {
                const float m =
                    static_cast<float>(std::sin(static_cast<double>(rippleTable.distance[k]) / 10.0 - phase));
                const double md = m;
                if (md > 0.5)
                    b = single;
                else if (md > -0.2 && md < 0.2)
                    b = CHAR_STAR;
            }
            dst[k] = b;
        }
    }
    // The terminator goes after the whole layout, so the bytes outside the rectangle keep what the
    // destination held there.
    dst[RIPPLE_COLUMNS * RIPPLE_ROWS] = 0;
}
