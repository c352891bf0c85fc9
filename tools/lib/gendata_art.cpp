// Text art in the 80 x 50 layout: 50 lines of 79 bytes and a line feed, drawn with code page 437
// double-line box characters (which the ripple turns into single lines and stars), and the
// credits pages with colour escapes.
#include "lib/gendata.h"

#include <cstdio>
#include <cstring>

namespace {

// Connection bits of a line cell.
constexpr uint8_t UP = 1, DOWN = 2, LEFT = 4, RIGHT = 8;

// Double-line box character for each set of connections; index = bits UP | DOWN | LEFT | RIGHT.
constexpr std::array<uint8_t, 16> BOX_OF_CONNECTIONS = {
    0xCE, // none (a lone point)
    0xBA, // up
    0xBA, // down
    0xBA, // up, down
    0xCD, // left
    0xBC, // up, left
    0xBB, // down, left
    0xB9, // up, down, left
    0xCD, // right
    0xC8, // up, right
    0xC9, // down, right
    0xCC, // up, down, right
    0xCD, // left, right
    0xCA, // up, left, right
    0xCB, // down, left, right
    0xCE, // all four
};

struct ArtCanvas {
    std::array<std::array<uint8_t, ART_COLUMNS>, ART_ROWS> chars{};
    std::array<std::array<uint8_t, ART_COLUMNS>, ART_ROWS> lines{};  // connection bits
    std::array<std::array<bool, ART_COLUMNS>, ART_ROWS> isLine{};
    std::array<std::array<uint8_t, ART_COLUMNS>, ART_ROWS> colour{}; // foreground, for the credits
    uint8_t pen = 15;
};

bool inside(int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < ART_COLUMNS && y < ART_ROWS;
}

void connect(ArtCanvas* canvas, int32_t x, int32_t y, uint8_t bits) {
    if (!inside(x, y)) {
        return;
    }
    canvas->lines[static_cast<size_t>(y)][static_cast<size_t>(x)] |= bits;
    canvas->isLine[static_cast<size_t>(y)][static_cast<size_t>(x)] = true;
    canvas->colour[static_cast<size_t>(y)][static_cast<size_t>(x)] = canvas->pen;
}

void lineH(ArtCanvas* canvas, int32_t x0, int32_t x1, int32_t y) {
    for (int32_t x = x0; x <= x1; ++x) {
        connect(canvas, x, y, static_cast<uint8_t>((x > x0 ? LEFT : 0) | (x < x1 ? RIGHT : 0)));
    }
}

void lineV(ArtCanvas* canvas, int32_t x, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y <= y1; ++y) {
        connect(canvas, x, y, static_cast<uint8_t>((y > y0 ? UP : 0) | (y < y1 ? DOWN : 0)));
    }
}

void box(ArtCanvas* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    lineH(canvas, x0, x1, y0);
    lineH(canvas, x0, x1, y1);
    lineV(canvas, x0, y0, y1);
    lineV(canvas, x1, y0, y1);
}

void text(ArtCanvas* canvas, int32_t x, int32_t y, const char* s) {
    for (; *s; ++s, ++x) {
        if (inside(x, y) && *s != ' ') {
            canvas->chars[static_cast<size_t>(y)][static_cast<size_t>(x)] = static_cast<uint8_t>(*s);
            canvas->isLine[static_cast<size_t>(y)][static_cast<size_t>(x)] = false;
            canvas->colour[static_cast<size_t>(y)][static_cast<size_t>(x)] = canvas->pen;
        }
    }
}

void textCentred(ArtCanvas* canvas, int32_t y, const char* s) {
    text(canvas, (ART_COLUMNS - static_cast<int32_t>(std::strlen(s))) / 2, y, s);
}

// Pixel-font lettering drawn as outlines: every edge between a lit and a dark font pixel becomes
// a double line; font pixel corners land every sx columns and sy rows.
int32_t outlineWidth(const char* s, int32_t sx) {
    return (static_cast<int32_t>(std::strlen(s)) * 6 - 1) * sx + 1;
}

void outlineText(ArtCanvas* canvas, int32_t x0, int32_t y0, const char* s, int32_t sx, int32_t sy) {
    const int32_t width = static_cast<int32_t>(std::strlen(s)) * 6;
    auto lit = [&](int32_t i, int32_t j) {
        if (i < 0 || j < 0 || i >= width || j >= 7 || i % 6 == 5) {
            return false;
        }
        std::array<uint8_t, 7> rows{};
        if (!genFontGlyph(s[i / 6], &rows)) {
            return false;
        }
        return (rows[static_cast<size_t>(j)] & (16 >> (i % 6))) != 0;
    };
    for (int32_t j = 0; j <= 7; ++j) {
        for (int32_t i = 0; i <= width; ++i) {
            if (lit(i, j - 1) != lit(i, j)) {
                lineH(canvas, x0 + i * sx, x0 + (i + 1) * sx, y0 + j * sy);
            }
            if (lit(i - 1, j) != lit(i, j)) {
                lineV(canvas, x0 + i * sx, y0 + j * sy, y0 + (j + 1) * sy);
            }
        }
    }
}

void outlineCentred(ArtCanvas* canvas, int32_t y0, const char* s, int32_t sx, int32_t sy) {
    outlineText(canvas, (ART_COLUMNS - outlineWidth(s, sx)) / 2, y0, s, sx, sy);
}

uint8_t cellChar(const ArtCanvas& canvas, int32_t x, int32_t y) {
    const size_t r = static_cast<size_t>(y), c = static_cast<size_t>(x);
    if (canvas.isLine[r][c]) {
        return BOX_OF_CONNECTIONS[canvas.lines[r][c]];
    }
    return canvas.chars[r][c] == 0 ? static_cast<uint8_t>(' ') : canvas.chars[r][c];
}

// 50 lines of exactly 79 bytes and a line feed.
std::vector<uint8_t> plainBytes(const ArtCanvas& canvas) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < ART_ROWS; ++y) {
        for (int32_t x = 0; x < ART_COLUMNS; ++x) {
            out.push_back(cellChar(canvas, x, y));
        }
        out.push_back('\n');
    }
    return out;
}

char hexDigit(uint8_t value) {
    return "0123456789ABCDEF"[value & 15];
}

// Lines with a colour escape wherever the foreground changes (background always black), each
// padded to 79 bytes, so the rows stay 80 bytes apart as the ripple addresses them. The pages
// are laid out so that no line needs more than 79 bytes with its escapes.
std::vector<uint8_t> escapedBytes(const ArtCanvas& canvas) {
    std::vector<uint8_t> out;
    int32_t current = -1;
    for (int32_t y = 0; y < ART_ROWS; ++y) {
        std::vector<uint8_t> line;
        int32_t last = -1;
        for (int32_t x = 0; x < ART_COLUMNS; ++x) {
            if (cellChar(canvas, x, y) != ' ') {
                last = x;
            }
        }
        for (int32_t x = 0; x <= last; ++x) {
            const uint8_t c = cellChar(canvas, x, y);
            const uint8_t colour = canvas.colour[static_cast<size_t>(y)][static_cast<size_t>(x)];
            if (c != ' ' && colour != current) {
                line.push_back(ART_ESCAPE);
                line.push_back(static_cast<uint8_t>(hexDigit(colour)));
                line.push_back('0');
                current = colour;
            }
            line.push_back(c);
        }
        while (line.size() < static_cast<size_t>(ART_COLUMNS)) {
            line.push_back(' ');
        }
        out.insert(out.end(), line.begin(), line.end());
        out.push_back('\n');
    }
    return out;
}

} // namespace

std::vector<uint8_t> genArtLayer(int32_t layer) {
    ArtCanvas canvas;
    if (layer == 0) {
        // The frame (printed in white): border, header and footer bands, footer panels, and a
        // sparse lattice of crossings behind the lettering.
        box(&canvas, 0, 0, ART_COLUMNS - 1, ART_ROWS - 1);
        lineH(&canvas, 0, ART_COLUMNS - 1, 3);
        lineH(&canvas, 0, ART_COLUMNS - 1, 44);
        lineV(&canvas, 26, 44, ART_ROWS - 1);
        lineV(&canvas, 52, 44, ART_ROWS - 1);
        for (int32_t x = 6; x < ART_COLUMNS - 3; x += 6) {
            connect(&canvas, x, 3, DOWN);
            connect(&canvas, x, 4, UP);
        }
        for (int32_t y = 7; y < 42; y += 5) {
            for (int32_t x = 4 + (y / 5 % 2) * 4; x < ART_COLUMNS - 2; x += 8) {
                connect(&canvas, x, y, 0);
            }
        }
        textCentred(&canvas, 1, "q u i l l b r a s s   p r e s e n t s");
        text(&canvas, 5, 46, "a textmode demo");
        text(&canvas, 33, 46, "ZKvsQUORB");
        text(&canvas, 58, 46, "2k7");
        text(&canvas, 5, 47, "for the terminal");
        text(&canvas, 31, 47, "gears and brass");
        text(&canvas, 58, 47, "music: vanteo");
    } else if (layer == 1) {
        // "ZKvs" (printed in cyan) in the upper half.
        outlineCentred(&canvas, 6, "ZKvs", 2, 2);
    } else {
        // "QUORB" (printed in red) below it.
        outlineCentred(&canvas, 25, "QUORB", 2, 2);
    }
    return plainBytes(canvas);
}

std::vector<uint8_t> genCreditsPage(int32_t page) {
    ArtCanvas canvas;
    // The frame and the names share a colour, so a line holds at most three escapes.
    const uint8_t frame = 11, title = 14, name = 11, small = 7;
    canvas.pen = frame;
    box(&canvas, 8, 8, 69, 41);
    lineH(&canvas, 8, 69, 12);
    lineH(&canvas, 8, 69, 37);
    canvas.pen = small;
    text(&canvas, 11, 39, "ZKvsQUORB");
    text(&canvas, 65, 39, "2k7");
    char counter[16];
    std::snprintf(counter, sizeof counter, "%d/5", page + 1);
    text(&canvas, (ART_COLUMNS - 3) / 2, 39, counter);
    switch (page) {
    case 0:
        canvas.pen = title;
        textCentred(&canvas, 10, "the credits");
        canvas.pen = name;
        outlineCentred(&canvas, 16, "CREDITS", 1, 2);
        canvas.pen = small;
        textCentred(&canvas, 34, "made for the text screen");
        break;
    case 1:
        canvas.pen = title;
        textCentred(&canvas, 10, "code and engine");
        canvas.pen = name;
        outlineCentred(&canvas, 16, "quillbrass", 1, 2);
        canvas.pen = small;
        textCentred(&canvas, 34, "software 3d, tunnels and warps");
        break;
    case 2:
        canvas.pen = title;
        textCentred(&canvas, 10, "music");
        canvas.pen = name;
        outlineCentred(&canvas, 16, "vanteo", 1, 2);
        canvas.pen = small;
        textCentred(&canvas, 34, "impulse tracker module");
        break;
    case 3:
        canvas.pen = title;
        textCentred(&canvas, 10, "gears, pictures and text art");
        canvas.pen = name;
        outlineCentred(&canvas, 16, "quillbrass", 1, 2);
        canvas.pen = small;
        textCentred(&canvas, 34, "every cog cut by hand");
        break;
    default:
        canvas.pen = title;
        textCentred(&canvas, 10, "thanks for watching");
        canvas.pen = name;
        outlineCentred(&canvas, 16, "2k7", 2, 2);
        canvas.pen = small;
        textCentred(&canvas, 34, "quillbrass  and  vanteo");
        break;
    }
    return escapedBytes(canvas);
}
