#include "convert/convert.h"
#include "convert/random.h"
#include "platform/console.h"
#include "textscreen/textscreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using FormatPtr = std::unique_ptr<PixelFormat, void (*)(PixelFormat*)>;

FormatPtr makeFormat(int32_t bpp, int32_t w, int32_t h, int32_t pitch, uint32_t r, uint32_t g, uint32_t b,
                     uint32_t a) {
    return FormatPtr(pixelFormatCreate(bpp, w, h, pitch, r, g, b, a), pixelFormatFree);
}

// A 32-bit picture with one word per pixel, read through any masks.
struct Picture {
    int32_t width, height;
    std::vector<uint32_t> words;
    FormatPtr format;
    const uint8_t* pixels() const { return reinterpret_cast<const uint8_t*>(words.data()); }
    void set(int32_t x, int32_t y, uint32_t word) { words[static_cast<size_t>(y) * width + x] = word; }
    void fill(uint32_t word) { std::fill(words.begin(), words.end(), word); }
};

Picture picture32(int32_t w, int32_t h, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return Picture{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h), makeFormat(32, w, h, w * 4, r, g, b, a)};
}
// The frame buffer's layout: bytes red, green, blue, unused.
Picture frameLike(int32_t w, int32_t h) { return picture32(w, h, 0xFF, 0xFF00, 0xFF0000, 0); }
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

// A probe layout with a 12-bit red, 8-bit green and blue and a 4-bit alpha, so that the saturation
// can be set to within a unit.
Picture probe(int32_t w, int32_t h) { return picture32(w, h, 0xFFF, 0xFF000, 0xFF00000, 0xF0000000); }
uint32_t probeWord(uint32_t red12, uint32_t alpha4) { return red12 | 0xFFu << 12 | 0xFFu << 20 | alpha4 << 28; }

struct ConvertTest : ::testing::Test {
    uint32_t savedRandom = 0;
    void SetUp() override {
        savedRandom = randomGetState();
        consoleSelect(consoleMemoryBackend());
        consoleMemoryState()->failOpen = false;
        convertReset();
        convertSetMode(16);
        convertSetMode(32);
        convertSetMode(48);
        ASSERT_EQ(textInit(), 0);
        ASSERT_EQ(buildColourTable(), 0);
        selectGlyphRamp(0);
    }
    void TearDown() override {
        textShutdown();
        convertReset();
        selectGlyphRamp(3);
        randomSetState(savedRandom);
    }
    static int32_t index(int32_t x, int32_t y) { return y * TEXT_WIDTH + x; }
    static int32_t fg(int32_t x, int32_t y) { return textScreen().attrPlane[index(x, y)] & 15; }
    static int32_t bg(int32_t x, int32_t y) { return textScreen().attrPlane[index(x, y)] >> 4; }
    static uint8_t ch(int32_t x, int32_t y) { return textScreen().charPlane[index(x, y)]; }
    // Every cell written with a marker that no conversion produces (background 5 with threshold
    // colouring, character 1).
    static void markAll() {
        textSetColour(0, 5);
        for (int32_t y = 0; y < TEXT_HEIGHT; ++y)
            for (int32_t x = 0; x < TEXT_WIDTH; ++x) textPutChar(x, y, 1);
    }
    static bool marked(int32_t x, int32_t y) { return ch(x, y) == 1 && textScreen().attrPlane[index(x, y)] == 0x50; }
    struct Planes {
        std::array<uint8_t, TEXT_CELLS> chars, attrs;
        bool operator==(const Planes&) const = default;
    };
    static Planes planes() {
        Planes p;
        std::memcpy(p.chars.data(), textScreen().charPlane, TEXT_CELLS);
        std::memcpy(p.attrs.data(), textScreen().attrPlane, TEXT_CELLS);
        return p;
    }
};

// ---- settings -------------------------------------------------------------------------------------

TEST_F(ConvertTest, SetModeCodes) {
    struct Case {
        int32_t code;
        ConvertSettings after; // starting from 17, 33, 49
    } cases[] = {
        {16, {18, 33, 49}}, {17, {17, 33, 49}}, {18, {18, 33, 49}}, {19, {17, 33, 49}},
        {32, {17, 34, 49}}, {33, {17, 33, 49}}, {34, {17, 34, 49}}, {35, {17, 33, 49}},
        {48, {17, 33, 51}}, {50, {17, 33, 50}}, {52, {17, 33, 52}}, {53, {17, 33, 53}},
        {54, {17, 33, 49}}, {0, {17, 33, 49}},  {-16, {17, 33, 49}}, {15, {17, 33, 49}},
    };
    for (const Case& c : cases) {
        convertSetMode(17);
        convertSetMode(33);
        convertSetMode(49);
        convertSetMode(c.code);
        EXPECT_EQ(convertSettings().colourMode, c.after.colourMode) << c.code;
        EXPECT_EQ(convertSettings().samplingMode, c.after.samplingMode) << c.code;
        EXPECT_EQ(convertSettings().ditherMode, c.after.ditherMode) << c.code;
    }
    convertReset();
    EXPECT_EQ(convertSettings().colourMode, 0);
    EXPECT_EQ(convertSettings().samplingMode, 0);
    EXPECT_EQ(convertSettings().ditherMode, 0);
}

TEST_F(ConvertTest, NothingIsDrawnWithoutADitherModeOrInput) {
    Picture p = frameLike(160, 100);
    p.fill(rgb(255, 255, 255));
    const Planes empty = planes();
    convertReset(); // as before the display initialisation
    convertImage(0, 0, 79, 49, p.format.get(), p.pixels());
    convertSetMode(16);
    convertSetMode(32); // colour and sampling set, dither still unset
    convertImage(0, 0, 79, 49, p.format.get(), p.pixels());
    EXPECT_TRUE(planes() == empty);

    convertSetMode(49);
    convertImage(0, 0, 79, 49, nullptr, p.pixels());
    convertImage(0, 0, 79, 49, p.format.get(), nullptr);
    EXPECT_TRUE(planes() == empty);
    PixelFormat bad = *p.format; // a hand-made format without pixels
    bad.width = -160;
    convertImage(0, 0, 79, 49, &bad, p.pixels());
    EXPECT_TRUE(planes() == empty);

    convertImage(0, 0, 79, 49, p.format.get(), p.pixels());
    EXPECT_FALSE(planes() == empty);
}

// ---- the nine uniform colours ---------------------------------------------------------------------

TEST_F(ConvertTest, UniformColoursInBothColourModes) {
    struct Look {
        int32_t fg, bg;
        char ch;
    };
    struct Case {
        uint32_t r, g, b;
        Look matched, threshold;
    } cases[] = {
        {0, 0, 0, {8, 0, ' '}, {8, 0, ' '}},
        {16, 16, 16, {8, 0, ' '}, {8, 0, ' '}},
        {128, 128, 128, {7, 8, '#'}, {7, 0, ';'}},
        {255, 255, 255, {7, 15, ' '}, {15, 0, '@'}},
        {255, 0, 0, {14, 12, ' '}, {12, 0, '@'}},
        {128, 0, 0, {12, 4, ' '}, {4, 0, ';'}},
        {255, 128, 0, {14, 12, '#'}, {14, 0, '@'}},
        {0, 0, 255, {13, 9, ' '}, {9, 0, '@'}},
        {100, 150, 200, {9, 11, '#'}, {9, 0, 'S'}},
    };
    convertSetMode(49); // every draw is 128: the third variant of each group
    Picture p = frameLike(160, 100);
    for (const Case& c : cases) {
        p.fill(rgb(c.r, c.g, c.b));
        for (int32_t mode : {18, 17})
            for (int32_t sampling : {34, 33}) { // a uniform source converts the same either way
                convertSetMode(mode);
                convertSetMode(sampling);
                markAll();
                convertImage(0, 0, 79, 49, p.format.get(), p.pixels());
                const Look& want = mode == 18 ? c.matched : c.threshold;
                for (int32_t i = 0; i < TEXT_CELLS; ++i) {
                    const int32_t x = i % TEXT_WIDTH, y = i / TEXT_WIDTH;
                    ASSERT_EQ(fg(x, y), want.fg) << c.r << "," << c.g << "," << c.b << " mode " << mode << " cell " << i;
                    ASSERT_EQ(bg(x, y), want.bg) << c.r << "," << c.g << "," << c.b << " mode " << mode << " cell " << i;
                    ASSERT_EQ(ch(x, y), static_cast<uint8_t>(want.ch))
                        << c.r << "," << c.g << "," << c.b << " mode " << mode << " cell " << i;
                }
            }
    }
}

// ---- ordered dither positions ---------------------------------------------------------------------

constexpr uint8_t BAYER2[2][2] = {{0, 128}, {192, 64}};
constexpr uint8_t BAYER4[4][4] = {{0, 128, 32, 160}, {192, 64, 224, 96}, {48, 176, 16, 144}, {240, 112, 208, 80}};
constexpr uint8_t BAYER8[8][8] = {
    {0, 128, 32, 160, 8, 136, 40, 168},     {192, 64, 224, 96, 200, 72, 232, 104},
    {48, 176, 16, 144, 56, 184, 24, 152},   {240, 112, 208, 80, 248, 120, 216, 88},
    {12, 140, 44, 172, 4, 132, 36, 164},    {204, 76, 236, 108, 196, 68, 228, 100},
    {60, 188, 28, 156, 52, 180, 20, 148},   {252, 124, 220, 92, 244, 116, 212, 84},
};

int32_t bayer(int32_t mode, int32_t row, int32_t column) {
    switch (mode) {
    case 50: return BAYER2[row % 2][column % 2];
    case 51: return BAYER4[row % 4][column % 4];
    default: return BAYER8[row % 8][column % 8];
    }
}

// The dither value every cell was converted with, or -1 for a cell not drawn. A threshold cell is
// grey exactly when its first draw d satisfies saturation < 8 d + 512, so converting a uniform
// source with a saturation in [8k + 512, 8k + 519] shows a grey cell where d > k; counting the
// grey results over k = 0..254 gives d itself. The source is an 80 by 50 probe picture, one pixel
// per cell; transparent(x, y) makes a pixel's alpha 0.
using Transparent = std::function<bool(int32_t, int32_t)>;
std::array<int32_t, TEXT_CELLS> recoverDither(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Transparent& transparent) {
    Picture p = probe(TEXT_WIDTH, TEXT_HEIGHT);
    std::array<int32_t, TEXT_CELLS> value{};
    std::array<bool, TEXT_CELLS> drawn{};
    convertSetMode(17);
    for (int32_t k = 0; k < 255; ++k) {
        int32_t red = -1;
        for (int32_t r = 0; r < 4096 && red < 0; ++r) { // green and blue are 4080: saturation falls with red
            const int32_t s = rgbToHsv(r, 4080, 4080).saturation;
            if (s >= 8 * k + 512 && s <= 8 * k + 519) red = r;
        }
        EXPECT_GE(red, 0) << k;
        for (int32_t y = 0; y < TEXT_HEIGHT; ++y)
            for (int32_t x = 0; x < TEXT_WIDTH; ++x)
                p.set(x, y, probeWord(static_cast<uint32_t>(red), transparent(x, y) ? 0 : 15));
        ConvertTest::markAll();
        convertImage(x0, y0, x1, y1, p.format.get(), p.pixels());
        for (int32_t i = 0; i < TEXT_CELLS; ++i) {
            const int32_t x = i % TEXT_WIDTH, y = i / TEXT_WIDTH;
            if (ConvertTest::marked(x, y)) continue;
            drawn[i] = true;
            const int32_t f = ConvertTest::fg(x, y);
            if (f == 7 || f == 8 || f == 15) ++value[i];
        }
    }
    for (int32_t i = 0; i < TEXT_CELLS; ++i)
        if (!drawn[i]) value[i] = -1;
    return value;
}

TEST_F(ConvertTest, OrderedDitherFollowsTheCellPosition) {
    const Transparent opaque = [](int32_t, int32_t) { return false; };
    for (int32_t mode : {50, 51, 52}) {
        convertSetMode(mode);
        const auto d = recoverDither(0, 0, 79, 49, opaque);
        for (int32_t y = 0; y < TEXT_HEIGHT; ++y)
            for (int32_t x = 0; x < TEXT_WIDTH; ++x)
                ASSERT_EQ(d[index(x, y)], bayer(mode, y, x)) << "mode " << mode << " cell " << x << "," << y;
    }
}

TEST_F(ConvertTest, OrderedDitherColumnStartsAtTheFirstVisitedColumn) {
    const Transparent opaque = [](int32_t, int32_t) { return false; };
    struct Case {
        int32_t x0, y0, x1, y1;
        int32_t firstColumn; // the first visited column, where the matrix column is 0
    } cases[] = {
        {5, 3, 70, 40, 5},    // inside the grid: rows stay absolute
        {-3, -2, 60, 45, 0},  // starting left of the grid: column 0 of the grid
        {70, 40, 5, 3, 5},    // corners in the other order
    };
    convertSetMode(51);
    for (const Case& c : cases) {
        const auto d = recoverDither(c.x0, c.y0, c.x1, c.y1, opaque);
        const int32_t xa = std::max(std::min(c.x0, c.x1), 0), xb = std::max(c.x0, c.x1);
        const int32_t ya = std::max(std::min(c.y0, c.y1), 0), yb = std::max(c.y0, c.y1);
        for (int32_t y = 0; y < TEXT_HEIGHT; ++y)
            for (int32_t x = 0; x < TEXT_WIDTH; ++x) {
                const bool inside = x >= xa && x <= xb && y >= ya && y <= yb;
                ASSERT_EQ(d[index(x, y)], inside ? bayer(51, y, x - c.firstColumn) : -1)
                    << "rect " << c.x0 << "," << c.y0 << " cell " << x << "," << y;
            }
    }
}

TEST_F(ConvertTest, SkippedCellsDoNotAdvanceTheColumn) {
    // Transparent cells: a few per row, at positions that differ from row to row.
    const Transparent holes = [](int32_t x, int32_t y) { return (x * 7 + y * 3) % 5 == 0 || x == 79; };
    convertSetMode(52);
    const auto d = recoverDither(0, 0, 79, 49, holes);
    for (int32_t y = 0; y < TEXT_HEIGHT; ++y) {
        int32_t column = 0;
        for (int32_t x = 0; x < TEXT_WIDTH; ++x) {
            if (holes(x, y)) {
                ASSERT_EQ(d[index(x, y)], -1) << x << "," << y;
                continue;
            }
            ASSERT_EQ(d[index(x, y)], bayer(52, y, column)) << x << "," << y;
            ++column;
        }
    }
}

// ---- rectangles ---------------------------------------------------------------------------------

// A picture in which every pixel differs from its neighbours.
void paintPattern(Picture& p) {
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            p.set(x, y, rgb(static_cast<uint32_t>(x * 37 + y * 11) & 255, static_cast<uint32_t>(x * 5 + y * 29) & 255,
                            static_cast<uint32_t>(x * y * 3 + 17) & 255));
}

TEST_F(ConvertTest, CornersInEitherOrderConvertTheSame) {
    Picture p = frameLike(160, 100);
    paintPattern(p);
    const int32_t corners[][4] = {{79, 49, 0, 0}, {0, 49, 79, 0}, {79, 0, 0, 49}};
    for (int32_t mode : {17, 18}) {
        convertSetMode(mode);
        convertImage(0, 0, 79, 49, p.format.get(), p.pixels());
        const Planes want = planes();
        for (auto& c : corners) {
            markAll();
            convertImage(c[0], c[1], c[2], c[3], p.format.get(), p.pixels());
            EXPECT_TRUE(planes() == want) << c[0] << "," << c[1] << "," << c[2] << "," << c[3];
        }
    }
}

TEST_F(ConvertTest, RectangleLargerThanTheGridVisitsOnlyTheGrid) {
    // 100 by 70 pixels onto cells (-10, -10)..(89, 59): one pixel per cell, and grid cell (x, y)
    // shows pixel (x + 10, y + 10), the same as converting the cut-out 80 by 50 pixels alone.
    Picture big = frameLike(100, 70);
    paintPattern(big);
    Picture cut = frameLike(80, 50);
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 80; ++x) cut.set(x, y, big.words[static_cast<size_t>(y + 10) * 100 + x + 10]);
    convertSetMode(49);
    for (int32_t mode : {17, 18}) {
        convertSetMode(mode);
        convertImage(0, 0, 79, 49, cut.format.get(), cut.pixels());
        const Planes want = planes();
        markAll();
        convertImage(-10, -10, 89, 59, big.format.get(), big.pixels());
        EXPECT_TRUE(planes() == want) << mode;
    }
}

TEST_F(ConvertTest, ExtremeCornersAreSafe) {
    Picture p = frameLike(160, 100);
    paintPattern(p);
    convertSetMode(53);
    markAll();
    convertImage(INT_MIN, INT_MIN, INT_MAX, INT_MAX, p.format.get(), p.pixels());
    for (int32_t i = 0; i < TEXT_CELLS; ++i) ASSERT_FALSE(marked(i % TEXT_WIDTH, i / TEXT_WIDTH)) << i;
    markAll();
    convertImage(INT_MAX, INT_MAX, INT_MAX - 5, INT_MAX - 5, p.format.get(), p.pixels()); // all outside
    convertImage(INT_MIN, 0, INT_MIN + 100, 49, p.format.get(), p.pixels());
    for (int32_t i = 0; i < TEXT_CELLS; ++i) ASSERT_TRUE(marked(i % TEXT_WIDTH, i / TEXT_WIDTH)) << i;
}

// ---- sampling and formats -------------------------------------------------------------------------

TEST_F(ConvertTest, AreaAveragesAndCentrePicksThePixelBelowRight) {
    // Every 2 by 2 block: grey 64 with 192 at its lower right. The area average is grey 96; the centre
    // sample is the lower right pixel.
    Picture blocks = frameLike(160, 100);
    blocks.fill(rgb(64, 64, 64));
    for (int32_t y = 1; y < 100; y += 2)
        for (int32_t x = 1; x < 160; x += 2) blocks.set(x, y, rgb(192, 192, 192));
    Picture uniform = frameLike(160, 100);
    struct Case {
        int32_t sampling;
        uint32_t grey;
    } cases[] = {{34, 96}, {33, 192}};
    convertSetMode(53);
    for (const Case& c : cases) {
        convertSetMode(c.sampling);
        uniform.fill(rgb(c.grey, c.grey, c.grey));
        randomSetState(77);
        convertImage(0, 0, 79, 49, uniform.format.get(), uniform.pixels());
        const Planes want = planes();
        randomSetState(77);
        convertImage(0, 0, 79, 49, blocks.format.get(), blocks.pixels());
        EXPECT_TRUE(planes() == want) << c.sampling;
    }
}

TEST_F(ConvertTest, SmallSourcesRepeatPixels) {
    // 40 by 25 pixels onto 80 by 50 cells: each pixel covers 2 by 2 cells in both sampling modes.
    Picture small = frameLike(40, 25);
    paintPattern(small);
    Picture doubled = frameLike(80, 50);
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 80; ++x) doubled.set(x, y, small.words[static_cast<size_t>(y / 2) * 40 + x / 2]);
    convertSetMode(51);
    for (int32_t sampling : {34, 33}) {
        convertSetMode(sampling);
        convertImage(0, 0, 79, 49, doubled.format.get(), doubled.pixels());
        const Planes want = planes();
        markAll();
        convertImage(0, 0, 79, 49, small.format.get(), small.pixels());
        EXPECT_TRUE(planes() == want) << sampling;
    }
}

TEST_F(ConvertTest, AnyPixelLayoutConvertsTheSame) {
    // One 160 by 100 picture of 565-representable colours, stored three ways.
    const int32_t w = 160, h = 100;
    std::vector<uint8_t> rgba(w * h * 4), bgr(w * h * 3), rgb565(w * h * 2);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t r5 = (x + y) & 31, g6 = (x * 3 + y) & 63, b5 = (x * y) & 31;
            const int32_t i = y * w + x;
            rgba[i * 4 + 0] = static_cast<uint8_t>(r5 * 8);
            rgba[i * 4 + 1] = static_cast<uint8_t>(g6 * 4);
            rgba[i * 4 + 2] = static_cast<uint8_t>(b5 * 8);
            bgr[i * 3 + 0] = static_cast<uint8_t>(b5 * 8);
            bgr[i * 3 + 1] = static_cast<uint8_t>(g6 * 4);
            bgr[i * 3 + 2] = static_cast<uint8_t>(r5 * 8);
            const uint32_t v = r5 << 11 | g6 << 5 | b5;
            rgb565[i * 2 + 0] = static_cast<uint8_t>(v);
            rgb565[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
        }
    FormatPtr f32 = makeFormat(32, w, h, w * 4, 0xFF, 0xFF00, 0xFF0000, 0);
    FormatPtr f24 = makeFormat(24, w, h, w * 3, 0xFF0000, 0xFF00, 0xFF, 0);
    FormatPtr f16 = makeFormat(16, w, h, w * 2, 0xF800, 0x7E0, 0x1F, 0);
    // Whole grid, and 80 by 50 cells shifted off the grid either way: each cell a 2 by 2 block.
    const int32_t rects[][4] = {{0, 0, 79, 49}, {-3, -2, 76, 47}, {10, 5, 89, 54}};
    for (auto& r : rects)
        for (int32_t mode : {17, 18}) {
            convertSetMode(mode);
            markAll();
            convertImage(r[0], r[1], r[2], r[3], f32.get(), rgba.data());
            const Planes want = planes();
            markAll();
            convertImage(r[0], r[1], r[2], r[3], f24.get(), bgr.data());
            EXPECT_TRUE(planes() == want) << "24-bit, mode " << mode << ", x0 " << r[0];
            markAll();
            convertImage(r[0], r[1], r[2], r[3], f16.get(), rgb565.data());
            EXPECT_TRUE(planes() == want) << "16-bit, mode " << mode << ", x0 " << r[0];
        }
}

TEST_F(ConvertTest, AreasOfMillionsOfPixelsAverageCorrectly) {
    // 1100 by 1000 white pixels onto one cell: 4080 x 1.1e6 does not fit 32 bits.
    Picture huge = frameLike(1100, 1000);
    huge.fill(rgb(255, 255, 255));
    Picture white = frameLike(1, 1);
    white.fill(rgb(255, 255, 255));
    convertSetMode(49);
    convertImage(0, 0, 0, 0, white.format.get(), white.pixels());
    const Planes want = planes();
    markAll();
    convertImage(0, 0, 0, 0, huge.format.get(), huge.pixels());
    EXPECT_EQ(ch(0, 0), want.chars[0]);
    EXPECT_EQ(textScreen().attrPlane[0], want.attrs[0]);
}

// ---- alpha ----------------------------------------------------------------------------------------

TEST_F(ConvertTest, TransparentCellsKeepWhatTheyHad) {
    // Alpha byte 127 is 2032 on the 12-bit scale (skipped), 128 is 2048 (drawn).
    Picture p = picture32(80, 50, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 80; ++x) p.set(x, y, rgb(255, 0, 0) | (x < 40 ? 127u : 128u) << 24);
    convertSetMode(53);
    markAll();
    convertImage(0, 0, 79, 49, p.format.get(), p.pixels());
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 80; ++x) ASSERT_EQ(marked(x, y), x < 40) << x << "," << y;

    // A wholly transparent picture sets no colour and draws nothing from the generator.
    p.fill(rgb(255, 255, 255) | 127u << 24);
    textSetColour(3, 6);
    const Planes before = planes();
    const uint32_t state = randomGetState();
    convertImage(0, 0, 79, 49, p.format.get(), p.pixels());
    EXPECT_TRUE(planes() == before);
    EXPECT_EQ(textScreen().foreground, 3u);
    EXPECT_EQ(textScreen().background, 6u);
    EXPECT_EQ(randomGetState(), state);
}

TEST_F(ConvertTest, AreaAlphaIsTheAverage) {
    // Blocks of two opaque and two transparent pixels average to alpha 2040 (< 2048): skipped;
    // three opaque ones to 3060: drawn.
    Picture p = picture32(160, 100, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 160; ++x) {
            const bool opaque = x < 80 ? (x % 2 == 0) : !(x % 2 == 1 && y % 2 == 1);
            p.set(x, y, rgb(0, 255, 0) | (opaque ? 255u : 0u) << 24);
        }
    convertSetMode(49);
    markAll();
    convertImage(0, 0, 79, 49, p.format.get(), p.pixels());
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 80; ++x) ASSERT_EQ(marked(x, y), x < 40) << x << "," << y;
}

// ---- random dither ----------------------------------------------------------------------------

TEST_F(ConvertTest, RandomDitherDrawsAFixedNumberPerCell) {
    struct Case {
        const char* name;
        int32_t colourMode;
        uint32_t pixel;
        int32_t drawsPerCell;
    } cases[] = {
        {"threshold, grey", 17, rgb(128, 128, 128), 4},
        {"threshold, coloured", 17, rgb(255, 0, 0), 5},
        {"matched, grey", 18, rgb(128, 128, 128), 4},
        {"matched, coloured", 18, rgb(255, 128, 0), 4},
    };
    Picture p = frameLike(160, 100);
    convertSetMode(53);
    for (const Case& c : cases) {
        p.fill(c.pixel);
        convertSetMode(c.colourMode);
        const uint32_t start = 12345;
        uint32_t want = start;
        for (int32_t i = 0; i < 3 * 4 * c.drawsPerCell; ++i) randomStep(&want);
        randomSetState(start);
        convertImage(10, 20, 12, 23, p.format.get(), p.pixels()); // 3 by 4 cells
        EXPECT_EQ(randomGetState(), want) << c.name;
    }
}

TEST_F(ConvertTest, RandomDitherContinuesTheSharedSequence) {
    Picture p = frameLike(160, 100);
    paintPattern(p);
    convertSetMode(53);
    randomSetState(1);
    convertImage(0, 0, 79, 49, p.format.get(), p.pixels());
    const Planes first = planes();
    const uint32_t after = randomGetState();
    randomNext(); // another user of the generator in between changes the next frame
    convertImage(0, 0, 79, 49, p.format.get(), p.pixels());
    EXPECT_FALSE(planes() == first);
    randomSetState(1);
    convertImage(0, 0, 79, 49, p.format.get(), p.pixels());
    EXPECT_TRUE(planes() == first);
    EXPECT_EQ(randomGetState(), after);
}

// ---- matched colouring details ------------------------------------------------------------------

TEST_F(ConvertTest, MatchedGroupBeyondThirtyTwoBits) {
    // (760, 1809, 1808): hue 16380, four units below cyan, whose hue position modulo 4095 wraps to
    // 0. The nearest colour is the dark one at the upper edge, 24 x its distance is about 4.3e9, and
    // the group is 11 ("8" in ramp 0), where 32-bit arithmetic would give 0 (a space).
    Picture p = picture32(4, 4, 0xFFF, 0xFFF000, 0xFF000000, 0);
    p.fill(760u | 1809u << 12 | (1808u / 16) << 24);
    convertSetMode(49);
    convertSetMode(18);
    convertImage(0, 0, 0, 0, p.format.get(), p.pixels());
    EXPECT_EQ(fg(0, 0), 11); // bright colour at the upper edge (cyan)
    EXPECT_EQ(bg(0, 0), 3);  // dark colour at the upper edge
    EXPECT_EQ(ch(0, 0), '8');
    EXPECT_EQ(cellPalette[4], 3);
    EXPECT_EQ(cellPalette[5], 11);
    EXPECT_EQ(cellPalette[6], 2);
    EXPECT_EQ(cellPalette[7], 10);
}

TEST_F(ConvertTest, MatchedEqualZeroDistancesGiveTheLastGroup) {
    // The 12-bit colour (4095, 0, 1) lies at distance 0 from both of its reference colours: equal
    // distances, group 12 ("#" in ramp 0), and no division by zero.
    Picture p = picture32(4, 4, 0xFFF, 0xFF000, 0xFFF00000, 0);
    p.fill(4095u | 1u << 20);
    convertSetMode(49);
    convertSetMode(18);
    convertImage(0, 0, 0, 0, p.format.get(), p.pixels());
    EXPECT_EQ(ch(0, 0), '#');
}

TEST_F(ConvertTest, MatchedColouringBeforeTheTableIsBuilt) {
    // An unbuilt table names reference colour 0 twice; both distances are 0, so equal: the cell
    // shows the (zero) palette with group 12 rather than dividing by zero.
    colourReset();
    selectGlyphRamp(0);
    Picture p = frameLike(160, 100);
    convertSetMode(49);
    convertImage(0, 0, 79, 49, p.format.get(), p.pixels()); // black: both distances 0
    EXPECT_EQ(ch(0, 0), '#');
    EXPECT_EQ(textScreen().attrPlane[0], 0);
    ASSERT_EQ(buildColourTable(), 0);
}

// ---- matched colouring against a model ----------------------------------------------------------

// The matched colouring of an area-averaged picture written out cell by cell, one draw at a time,
// straight from its rules, for comparison with the converter whatever route the cells take there.
struct ModelResult {
    std::array<uint8_t, TEXT_CELLS> chars{}, attrs{};
    std::array<bool, TEXT_CELLS> drawn{};
    uint8_t lastAttr = 0;
    int32_t lastSextant = -1;
    uint32_t randomState = 0;
};

// word(px, py) is the pixel's red | green << 8 | blue << 16.
ModelResult modelMatched(const std::function<uint32_t(int32_t, int32_t)>& word, int32_t w, int32_t h,
                         int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t ditherMode,
                         uint32_t randomState) {
    ModelResult m;
    const int32_t cols = x1 - x0 + 1, rows = y1 - y0 + 1;
    for (int32_t y = std::max(y0, 0); y <= std::min(y1, TEXT_HEIGHT - 1); ++y) {
        int32_t column = 0;
        for (int32_t x = std::max(x0, 0); x <= std::min(x1, TEXT_WIDTH - 1); ++x, ++column) {
            const auto draw = [&]() -> int32_t {
                if (ditherMode == 49) return 128;
                if (ditherMode == 53) return randomScale(randomStep(&randomState), 0, 255);
                return bayer(ditherMode, y, column);
            };
            const int32_t sx0 = (x - x0) * w / cols, sx1 = (x - x0 + 1) * w / cols;
            const int32_t sy0 = (y - y0) * h / rows, sy1 = (y - y0 + 1) * h / rows;
            int32_t sum[3] = {0, 0, 0}, n = 0;
            for (int32_t sx = sx0; sx < sx1; ++sx)
                for (int32_t sy = sy0; sy < sy1; ++sy, ++n)
                    for (int32_t k = 0; k < 3; ++k)
                        sum[k] += static_cast<int32_t>(word(sx, sy) >> (8 * k) & 0xFF) * 16;
            const Hsv c = rgbToHsv(sum[0] / n, sum[1] / n, sum[2] / n);
            const int32_t sextant = c.hue / 4096;
            int32_t palette[8] = {cellPalette[0],    cellPalette[1],        cellPalette[2],
                                  cellPalette[3],    darkHues[sextant + 1], brightHues[sextant + 1],
                                  darkHues[sextant], brightHues[sextant]};
            int32_t d = draw();
            const int32_t v = ((c.value + d / 2) * 31) / 4096;
            d = draw();
            const int32_t sq = ((c.saturation + d / 2) * 31) / 4096;
            d = draw();
            const int32_t hq = ((c.hue % 4096) + d) * 15 / 4096;
            const uint8_t pair = colourPairTable[v * 512 + sq * 16 + hq];
            const int32_t best = pair & 15, second = pair >> 4;
            const int32_t hp = c.hue % 4095;
            const int64_t dSecond = colourDistance(referenceColours[second], hp, c.saturation, c.value);
            int64_t dBest = colourDistance(referenceColours[best], hp, c.saturation, c.value);
            if (dBest > dSecond) dBest = dSecond;
            const int64_t group = dBest + dSecond == 0 ? 12 : 24 * dBest / (dBest + dSecond);
            d = draw();
            const int32_t i = y * TEXT_WIDTH + x;
            m.chars[i] = currentGlyphRamp()[group * 4 + d / 64];
            m.attrs[i] = static_cast<uint8_t>(palette[best] * 16 + palette[second]);
            m.drawn[i] = true;
            m.lastAttr = m.attrs[i];
            m.lastSextant = sextant;
        }
    }
    m.randomState = randomState;
    return m;
}

TEST_F(ConvertTest, MatchedColouringEqualsTheModelOnEveryRoute) {
    // Pixels of every kind: a fixed pseudo-random spread, then rows of greys, pure and near-pure hues
    // on both sides of every sextant edge, black and white.
    const auto word = [](int32_t px, int32_t py) -> uint32_t {
        const uint32_t special[] = {
            rgb(0, 0, 0),     rgb(255, 255, 255), rgb(128, 128, 128), rgb(255, 0, 0),     rgb(255, 0, 1),
            rgb(255, 1, 0),   rgb(255, 255, 0),   rgb(254, 255, 0),   rgb(0, 255, 0),     rgb(0, 255, 1),
            rgb(0, 255, 255), rgb(0, 254, 255),   rgb(0, 0, 255),     rgb(1, 0, 255),     rgb(255, 0, 255),
            rgb(255, 0, 254), rgb(47, 190, 189),  rgb(1, 1, 0),       rgb(255, 254, 254), rgb(3, 2, 1)};
        // Blocks whose four pixels differ, of 12-bit averages at hue positions 4094, 4095 and
        // 4096 (where the modulo-4095 position wraps) and next to a pure red.
        const uint32_t edgeBlocks[][4] = {{rgb(0, 1, 147), rgb(0, 0, 147), rgb(0, 0, 146), rgb(0, 0, 146)},
                                          {rgb(0, 1, 171), rgb(0, 0, 171), rgb(0, 0, 171), rgb(0, 0, 170)},
                                          {rgb(0, 1, 205), rgb(0, 0, 205), rgb(0, 0, 205), rgb(0, 0, 205)},
                                          {rgb(255, 0, 1), rgb(255, 0, 0), rgb(255, 0, 0), rgb(255, 0, 0)}};
        if (py / 2 == 0 && px / 2 >= 4 && px / 2 < 8) return edgeBlocks[px / 2 - 4][py % 2 * 2 + px % 2];
        if (py % 10 == 9) return special[(px / 2 + py) % 20];
        uint32_t state = static_cast<uint32_t>(py * 1000 + px) * 2654435761u + 12345u;
        state ^= state >> 15;
        state *= 2246822519u;
        state ^= state >> 13;
        return state & 0xFFFFFF;
    };
    struct Route {
        const char* name;
        int32_t x0, y0, x1, y1;
        bool swapped; // blue in the low byte: the converter takes the general route
    } routes[] = {
        {"whole grid", 0, 0, 79, 49, false},
        {"part of the grid, not a multiple of four cells wide", 3, 2, 41, 30, false},
        {"clipped on the left and at the bottom", -3, 10, 76, 59, false},
        {"another pixel layout", 0, 0, 79, 49, true},
    };
    selectGlyphRamp(3);
    for (const Route& r : routes) {
        const int32_t w = 2 * (r.x1 - r.x0 + 1), h = 2 * (r.y1 - r.y0 + 1);
        Picture p = r.swapped ? picture32(w, h, 0xFF0000, 0xFF00, 0xFF, 0) : frameLike(w, h);
        for (int32_t py = 0; py < h; ++py)
            for (int32_t px = 0; px < w; ++px) {
                const uint32_t c = word(px, py);
                p.set(px, py, r.swapped ? (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF) : c);
            }
        for (int32_t dither = 49; dither <= 53; ++dither) {
            SCOPED_TRACE(std::string(r.name) + ", dither " + std::to_string(dither));
            convertSetMode(dither);
            const ModelResult want = modelMatched(word, w, h, r.x0, r.y0, r.x1, r.y1, dither, 777);
            markAll();
            randomSetState(777);
            convertImage(r.x0, r.y0, r.x1, r.y1, p.format.get(), p.pixels());
            for (int32_t i = 0; i < TEXT_CELLS; ++i) {
                const int32_t x = i % TEXT_WIDTH, y = i / TEXT_WIDTH;
                if (!want.drawn[i]) {
                    ASSERT_TRUE(marked(x, y)) << x << "," << y;
                    continue;
                }
                ASSERT_EQ(ch(x, y), want.chars[i]) << x << "," << y;
                ASSERT_EQ(textScreen().attrPlane[i], want.attrs[i]) << x << "," << y;
            }
            EXPECT_EQ(randomGetState(), dither == 53 ? want.randomState : 777u);
            // The current colours and the cell palette are those of the last cell.
            textPutChar(0, 0, 'x');
            EXPECT_EQ(textScreen().attrPlane[0], want.lastAttr);
            ASSERT_GE(want.lastSextant, 0);
            EXPECT_EQ(cellPalette[4], darkHues[want.lastSextant + 1]);
            EXPECT_EQ(cellPalette[7], brightHues[want.lastSextant]);
        }
    }
}

TEST_F(ConvertTest, RandomDitherEqualsTheModelFromManyGeneratorStates) {
    // The random draws of a whole frame from 100 starting states: every draw, at every cell position,
    // must be the one stepping the generator gives (a draw one off shows only where it moves a
    // quantisation step or the glyph variant, so it takes many frames to be sure to see one).
    const auto word = [](int32_t px, int32_t py) -> uint32_t {
        uint32_t state = static_cast<uint32_t>(py * 1000 + px) * 2246822519u + 7u;
        state ^= state >> 13;
        state *= 2654435761u;
        state ^= state >> 16;
        return state & 0xFFFFFF;
    };
    Picture p = frameLike(160, 100);
    for (int32_t py = 0; py < 100; ++py)
        for (int32_t px = 0; px < 160; ++px) p.set(px, py, word(px, py));
    convertSetMode(53);
    for (uint32_t n = 0; n < 100; ++n) {
        const uint32_t start = n * 0x9E3779B9u + 1u;
        SCOPED_TRACE("state " + std::to_string(start));
        const ModelResult want = modelMatched(word, 160, 100, 0, 0, 79, 49, 53, start);
        randomSetState(start);
        convertImage(0, 0, 79, 49, p.format.get(), p.pixels());
        for (int32_t i = 0; i < TEXT_CELLS; ++i) {
            ASSERT_EQ(textScreen().charPlane[i], want.chars[i]) << "cell " << i;
            ASSERT_EQ(textScreen().attrPlane[i], want.attrs[i]) << "cell " << i;
        }
        ASSERT_EQ(randomGetState(), want.randomState);
    }
}

TEST(ConvertArithmetic, SinglePrecisionQuotientsTruncateLikeIntegerDivision) {
    // The colour conversion of whole rows divides in single precision: |difference| x 4096 / d
    // (0 <= |difference| <= d) and d x 4095 / max (0 <= d <= max), all below 4096. Every such
    // quotient must truncate to the integer one.
    int32_t wrong = 0;
    for (uint32_t divisor = 1; divisor <= 4095; ++divisor) {
        const float f = static_cast<float>(divisor);
        for (uint32_t n = 0; n <= divisor; ++n) {
            if (static_cast<uint32_t>(static_cast<float>(n * 4096) / f) != n * 4096 / divisor) ++wrong;
            if (static_cast<uint32_t>(static_cast<float>(n * 4095) / f) != n * 4095 / divisor) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ConvertArithmetic, DoublePrecisionRampLevelsTruncateLikeIntegerDivision) {
    // The ramp level of whole rows, 24 x nearer / (nearer + second) with nearer <= second, is divided
    // in double precision. The hardest cases are the largest totals (distances reach 2^30) with the
    // quotient at, just below and just above every whole number 1..12.
    int32_t wrong = 0, checked = 0;
    const auto check = [&](uint64_t nearer, uint64_t total) {
        if (nearer > total - nearer) return;
        ++checked;
        const double q = static_cast<double>(static_cast<int32_t>(nearer)) * 24.0 /
                         static_cast<double>(static_cast<int32_t>(total));
        if (static_cast<uint64_t>(static_cast<int32_t>(q)) != 24 * nearer / total) ++wrong;
    };
    for (uint64_t total = (1ull << 31) - 20001; total <= (1ull << 31) - 2; ++total)
        for (uint64_t k = 1; k <= 12; ++k)
            for (uint64_t nearer = k * total / 24 - 1; nearer <= k * total / 24 + 1; ++nearer) check(nearer, total);
    for (uint64_t total = 1; total <= 2000; ++total)
        for (uint64_t nearer = 0; nearer <= total / 2; ++nearer) check(nearer, total);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(checked, 1000000);
}

} // namespace
