// The bitmap-font printer.
#include "overlay/font.h"

#include "imaging/frame.h"

#include <array>
#include <cstddef>

namespace {

// The printer's state. Written by fontSetActive, fontPrint and fontReset; read by the drawing and
// the pen queries. Main thread only.
struct {
    const BitmapFont* activeFont; // null: no font
    int16_t penX;
    int16_t penY;
    int16_t penMargin; // the column a new line starts at; never changed
} fontState = {nullptr, 0, 0, 0};

// Glyph index of every byte, -1 for none; upper-case letters share their lower-case glyphs.
constexpr std::array<int8_t, 256> FONT_GLYPH_OF = [] {
    std::array<int8_t, 256> t{};
    for (int8_t& v : t) v = -1;
    for (int32_t g = 0; g < FONT_GLYPH_COUNT; ++g)
        t[static_cast<uint8_t>(fontCharset[g])] = static_cast<int8_t>(g);
    for (int32_t c = 'A'; c <= 'Z'; ++c) t[c] = t[c - 'A' + 'a'];
    return t;
}();

constexpr uint32_t FONT_TRANSPARENT = 0xFF00FF; // red, green, blue of a pixel that is not drawn

} // namespace

int32_t fontGlyphIndex(uint8_t character) {
    return FONT_GLYPH_OF[character];
}

void fontDrawChar(uint8_t character, int16_t x, int16_t y) {
    const BitmapFont* font = fontState.activeFont;
    if (!font || x < -font->glyphWidth || x >= FRAME_WIDTH || y < -font->glyphHeight || y >= FRAME_HEIGHT)
        return;
    const int32_t glyph = fontGlyphIndex(character);
    const Image& image = font->image;
    if (glyph < 0 || !image.pixels) return;
    // Glyph pixels beyond the image (a font image narrower or lower than its metrics) are skipped.
    for (int32_t column = 0; column < font->glyphWidth; ++column) {
        const int32_t ix = glyph * font->glyphWidth + column;
        const int32_t fx = x + column;
        if (ix >= image.width || fx < 0 || fx >= FRAME_WIDTH) continue;
        for (int32_t row = 0; row < font->glyphHeight && row < image.height; ++row) {
            const int32_t fy = y + row;
            if (fy < 0 || fy >= FRAME_HEIGHT) continue;
            const uint8_t* p = image.pixels + (static_cast<size_t>(row) * image.width + ix) * 4;
            const uint32_t pixel = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                   static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
            if ((pixel & 0xFFFFFF) == FONT_TRANSPARENT) continue;
            framePlot(static_cast<uint16_t>(fx), static_cast<uint16_t>(fy), pixel);
        }
    }
}

void fontPrint(const char* text) {
    const BitmapFont* font = fontState.activeFont;
    if (!font) return;
    // The pen is 16-bit and wraps like one.
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
        if (*p == '\n') {
            fontState.penX = fontState.penMargin;
            fontState.penY = static_cast<int16_t>(fontState.penY + font->glyphHeight);
            continue;
        }
        fontDrawChar(*p, fontState.penX, fontState.penY);
        fontState.penX = static_cast<int16_t>(fontState.penX + font->glyphWidth + font->glyphSpacing);
        if (fontState.penX > FRAME_WIDTH) {
            fontState.penX = fontState.penMargin;
            fontState.penY = static_cast<int16_t>(fontState.penY + font->glyphHeight + 1);
        }
    }
}

void fontSetActive(const BitmapFont* font) {
    fontState.activeFont = font;
}
const BitmapFont* fontActive() {
    return fontState.activeFont;
}
int16_t fontPenX() {
    return fontState.penX;
}
int16_t fontPenY() {
    return fontState.penY;
}

void fontReset() {
    fontState.activeFont = nullptr;
    fontState.penX = 0;
    fontState.penY = 0;
}
