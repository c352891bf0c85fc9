#include "imaging/frame.h"
#include "overlay/font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t CLEAR = 0x101010;
constexpr uint32_t INK = 0x0040C0E0; // red E0, green C0, blue 40

uint32_t pixelAt(int x, int y) {
    const uint8_t* p = frameGetBuffer() + (y * FRAME_WIDTH + x) * 4;
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A font of 3 by 4 glyphs: every glyph is a solid block of INK with a transparent top-right pixel
// (colour 0xFF00FF, with a fourth byte that does not count).
struct TinyFont {
    std::vector<uint8_t> pixels;
    BitmapFont font;
    explicit TinyFont(int16_t spacing, int glyphs = FONT_GLYPH_COUNT) {
        const int w = 3 * glyphs, h = 4;
        pixels.resize(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t v = (x % 3 == 2 && y == 0) ? (0xFF00FF | 0x7F000000u) : INK;
                std::memcpy(&pixels[(static_cast<size_t>(y) * w + x) * 4], &v, 4);
            }
        font.image = Image{pixels.data(), static_cast<uint16_t>(h), static_cast<uint16_t>(w), 0};
        font.glyphWidth = 3;
        font.glyphHeight = 4;
        font.glyphSpacing = spacing;
    }
};

struct FontTest : ::testing::Test {
    void SetUp() override {
        frameCreate();
        frameClear(CLEAR);
        fontReset();
    }
    void TearDown() override { fontReset(); }
    static int inkedPixels() {
        int n = 0;
        for (int y = 0; y < FRAME_HEIGHT; ++y)
            for (int x = 0; x < FRAME_WIDTH; ++x) n += pixelAt(x, y) != CLEAR;
        return n;
    }
};

TEST_F(FontTest, NoFontDrawsNothingAndKeepsThePen) {
    fontPrint("EEEEEEEEEEEK!!!     file not found!!");
    fontPrint("second line\nthird");
    fontDrawChar('a', 0, 0);
    EXPECT_EQ(inkedPixels(), 0);
    EXPECT_EQ(fontPenX(), 0);
    EXPECT_EQ(fontPenY(), 0);
}

TEST(FontGlyphIndex, Charset) {
    struct {
        uint8_t c;
        int32_t g;
    } cases[] = {{'A', 0},   {'a', 0},  {'Z', 25}, {'z', 25}, {'0', 26},  {'9', 35}, {'"', 36}, {'\'', 37},
                 {'\\', 48}, {'&', 59}, {' ', -1}, {'[', -1}, {'\n', -1}, {0, -1},   {0xC9, -1}};
    for (auto& c : cases) EXPECT_EQ(fontGlyphIndex(c.c), c.g) << static_cast<int>(c.c);
    for (int32_t g = 0; g < FONT_GLYPH_COUNT; ++g)
        EXPECT_EQ(fontGlyphIndex(static_cast<uint8_t>(fontCharset[g])), g);
}

TEST_F(FontTest, GlyphsSkipTransparentPixels) {
    TinyFont tiny(1);
    fontSetActive(&tiny.font);
    fontDrawChar('b', 10, 20);
    for (int y = 20; y < 24; ++y)
        for (int x = 10; x < 13; ++x)
            EXPECT_EQ(pixelAt(x, y), x == 12 && y == 20 ? CLEAR : INK) << x << "," << y;
    EXPECT_EQ(inkedPixels(), 11);
}

TEST_F(FontTest, GlyphsClipAtTheFrameEdges) {
    TinyFont tiny(1);
    fontSetActive(&tiny.font);
    struct {
        int16_t x, y;
        int inked;
    } cases[] = {
        {-2, 0, 3},   // the last column only, whose top pixel is transparent
        {-3, 0, 0},   // not rejected, but every column lies left of the frame
        {-4, 0, 0},   // rejected
        {158, 97, 6}, // two columns by three rows
        {159, 99, 1}, {160, 0, 0}, {0, -4, 0}, {0, -3, 3}, // the bottom row only
        {0, 100, 0},
    };
    for (auto& c : cases) {
        frameClear(CLEAR);
        fontDrawChar('a', c.x, c.y);
        EXPECT_EQ(inkedPixels(), c.inked) << c.x << "," << c.y;
    }
}

TEST_F(FontTest, PenLayout) {
    TinyFont tiny(1);
    fontSetActive(&tiny.font);
    // Each character moves the pen by width + spacing, glyph or not; LF starts a line at the
    // margin, glyphHeight lower.
    fontPrint("ab c");
    EXPECT_EQ(fontPenX(), 16);
    EXPECT_EQ(fontPenY(), 0);
    EXPECT_EQ(pixelAt(4, 1), INK);   // b
    EXPECT_EQ(pixelAt(8, 1), CLEAR); // the space has no glyph
    EXPECT_EQ(pixelAt(12, 1), INK);  // c
    fontPrint("\nd");
    EXPECT_EQ(fontPenX(), 4);
    EXPECT_EQ(fontPenY(), 4);
    EXPECT_EQ(pixelAt(0, 5), INK);
    // The pen carries over between calls; past x = 160 it starts a new line glyphHeight + 1 lower.
    fontReset();
    fontSetActive(&tiny.font);
    fontPrint(std::string(40, 'x').c_str()); // 40 * 4 = 160: not above 160 yet
    EXPECT_EQ(fontPenX(), 160);
    EXPECT_EQ(fontPenY(), 0);
    fontPrint("x"); // drawn off the right edge, then the pen wraps
    EXPECT_EQ(fontPenX(), 0);
    EXPECT_EQ(fontPenY(), 5);
}

TEST_F(FontTest, ANarrowFontImageIsReadOnlyWhereItHasPixels) {
    TinyFont tiny(0, 2); // glyphs for "a" and "b" only
    fontSetActive(&tiny.font);
    fontPrint("abz&");
    EXPECT_EQ(inkedPixels(), 2 * 11);
    EXPECT_EQ(fontPenX(), 12);
}

} // namespace
