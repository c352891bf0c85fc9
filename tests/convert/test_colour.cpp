#include "convert/colour.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct HsvCase {
    int32_t red, green, blue;
    int32_t hue, saturation, value;
};

TEST(Colour, RgbToHsv) {
    const HsvCase cases[] = {
        {4080, 0, 0, 4096, 4095, 4080},      // red
        {4080, 4080, 0, 8192, 4095, 4080},   // yellow: red and green tie, red taken
        {0, 4080, 0, 12288, 4095, 4080},     // green
        {0, 4080, 4080, 16384, 4095, 4080},  // cyan: green and blue tie, green taken
        {0, 0, 4080, 20480, 4095, 4080},     // blue
        {4080, 0, 4080, 0, 4095, 4080},      // magenta: red and blue tie, red taken
        {2048, 2048, 2048, 0, 0, 2048},      // grey
        {0, 0, 0, 0, 0, 0},                  // black
        {3200, 1600, 800, 5461, 3071, 3200}, // divisions truncate
        {4095, 0, 1, 4095, 4095, 4095},      // just below red: (green - blue) negative truncates toward 0
        {4095, 0, 4094, 2, 4095, 4095},      // just past magenta
        {4095, 1, 0, 4097, 4095, 4095},      // just past red
        {1, 0, 4095, 20481, 4095, 4095},     // just past blue towards magenta
        {1000, 4095, 0, 11288, 4095, 4095},  // -1000.24 truncates to -1000
    };
    for (const HsvCase& c : cases) {
        const Hsv h = rgbToHsv(c.red, c.green, c.blue);
        EXPECT_EQ(h.hue, c.hue) << c.red << "," << c.green << "," << c.blue;
        EXPECT_EQ(h.saturation, c.saturation) << c.red << "," << c.green << "," << c.blue;
        EXPECT_EQ(h.value, c.value) << c.red << "," << c.green << "," << c.blue;
    }
}

TEST(Colour, HueStaysInsideTheWheel) {
    for (int32_t r = 0; r < 4096; r += 45)
        for (int32_t g = 0; g < 4096; g += 45)
            for (int32_t b = 0; b < 4096; b += 45) {
                const Hsv h = rgbToHsv(r, g, b);
                ASSERT_GE(h.hue, 0);
                ASSERT_LT(h.hue, HUE_RANGE) << r << "," << g << "," << b;
                ASSERT_LE(h.saturation, 4095);
            }
}

TEST(Colour, DistanceTerms) {
    // Black ignores saturation and hue: only 6 dv^2, times weight 4.
    EXPECT_EQ(colourDistance(referenceColours[0], 4000, 4095, 10), 4 * 6 * 100);
    // A grey ignores hue but counts saturation.
    EXPECT_EQ(colourDistance(referenceColours[1], 4000, 100, 1535), 5 * 3 * 100 * 100);
    // A hue colour counts all three.
    EXPECT_EQ(colourDistance(referenceColours[4], 4086, 4085, 1525), 3 * (3 * 100 + 3 * 100 + 6 * 100));
    // The largest a 12-bit colour gets still fits 32 bits.
    EXPECT_GT(colourDistance(referenceColours[1], 0, 4095, 0), 0);
    EXPECT_GT(colourDistance(referenceColours[4], 0, 0, 4095), 0);
}

struct ColourTableTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(buildColourTable(), 0); }
};

TEST_F(ColourTableTest, KnownEntries) {
    EXPECT_EQ(colourPairTable[0], 0x10); // black: nearest black, then dark grey
    for (int32_t h = 0; h < 16; ++h) EXPECT_EQ(colourPairTable[31 * 512 + 0 * 16 + h], 0x23) << h; // white
    EXPECT_EQ(colourPairTable[31 * 512 + 31 * 16 + 0], 0x57); // bright colour at the lower edge, then upper
}

TEST_F(ColourTableTest, EveryByteNamesTwoDifferentReferenceColours) {
    for (int32_t i = 0; i < COLOUR_PAIR_TABLE_SIZE; ++i) {
        const int32_t best = colourPairTable[i] & 15, second = colourPairTable[i] >> 4;
        ASSERT_NE(best, second) << i;
        ASSERT_LT(best, REFERENCE_COLOUR_COUNT) << i;
        ASSERT_LT(second, REFERENCE_COLOUR_COUNT) << i;
    }
}

TEST_F(ColourTableTest, FixedPaletteEntries) {
    EXPECT_EQ(cellPalette[0], 0);
    EXPECT_EQ(cellPalette[1], 8);
    EXPECT_EQ(cellPalette[2], 7);
    EXPECT_EQ(cellPalette[3], 15);
}

TEST(Colour, ResetEmptiesTheTable) {
    ASSERT_EQ(buildColourTable(), 0);
    selectGlyphRamp(1);
    colourReset();
    EXPECT_EQ(colourPairTable[16383], 0);
    EXPECT_EQ(cellPalette[3], 0);
    EXPECT_EQ(currentGlyphRampIndex(), 3);
    ASSERT_EQ(buildColourTable(), 0);
}

std::string rampText(int32_t ramp) {
    return std::string(glyphRamps[ramp].begin(), glyphRamps[ramp].end());
}

// The ramps written out group by group.
std::string groups(std::initializer_list<const char*> parts) {
    std::string s;
    for (const char* p : parts) s += p;
    return s;
}

TEST(GlyphRamp, Contents) {
    EXPECT_EQ(rampText(0), "    .   ..  ....::::;=;=tftf%$%$&KSZWXGM@@@@8888####????");
    EXPECT_EQ(rampText(1), "    .   ..  ....::::ooooooooOOOOOOOO0000000088888888****");
    EXPECT_EQ(rampText(2), groups({"    ", "    ", "    ", "-   ", "--  ", "--- ", "----", "/-/-", "////",
                                   "/\\/\\", "\\\\\\\\", "\\\\\\\\", "====", "===="}));
    EXPECT_EQ(rampText(3), "    .   ..  xx  ndnxvdvdxlpndDdDnNnNLLLLVVVVSSSSPPPPXXXX");
    EXPECT_EQ(rampText(4), groups({"    ", "    ", "    ", "    ", "\xB0\xB0\xB0\xB0", "\xB0\xB0\xB0\xB0",
                                   "\xB1\xB1\xB1\xB1", "\xB1\xB1\xB1\xB1", "\xB2\xB1\xB2\xB1",
                                   "\xB2\xB2\xB2\xB2", "\xB2\xB2\xB2\xB2", "\xDB\xDB\xDB\xDB",
                                   "\xDB\xDB\xDB\xDB", "\xDB\xDB\xDB\xDB"}));
}

TEST(GlyphRamp, SelectKeepsTheRampForUnknownNumbers) {
    colourReset();
    EXPECT_EQ(currentGlyphRampIndex(), 3); // the ramp at start-up
    selectGlyphRamp(0);
    EXPECT_EQ(&currentGlyphRamp(), &glyphRamps[0]);
    for (int32_t bad : {5, -1, 1000}) {
        selectGlyphRamp(bad);
        EXPECT_EQ(currentGlyphRampIndex(), 0) << bad;
    }
    selectGlyphRamp(4);
    EXPECT_EQ(currentGlyphRampIndex(), 4);
    selectGlyphRamp(3);
}

} // namespace
