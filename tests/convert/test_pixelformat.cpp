/*
 * Tests pixel formats built from a bit depth, size, pitch and four channel masks, and the sampling
 * that reads one pixel through them. Sampled channels land on a twelve-bit scale: masked formats
 * shift the raw value up, while 8-bit formats look it up in a palette. Formats come from make,
 * which ties creation to freeing, or straight from pixelFormatCreate where a refusal is expected.
 * The tests share no state.
 */
#include "convert/pixelformat.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using FormatPtr = std::unique_ptr<PixelFormat, void (*)(PixelFormat*)>;

FormatPtr make(int bpp, int w, int h, int pitch, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    // A refused format gives an empty pointer, and unique_ptr does not call its deleter on null.
    return FormatPtr(pixelFormatCreate(bpp, w, h, pitch, r, g, b, a), pixelFormatFree);
}

struct SampleCase {
    const char* name;
    int bpp;
    uint32_t masks[4];
    uint8_t bytes[4];
    uint32_t expected[4];
};

TEST(PixelFormat, SamplesEveryDepthOnTheTwelveBitScale) {
    const SampleCase cases[] = {
        {"32-bit RGB", 32, {0xFF, 0xFF00, 0xFF0000, 0}, {10, 20, 30, 40}, {160, 320, 480, 0}},
        {"32-bit RGBA", 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {10, 20, 30, 255}, {160, 320, 480, 4080}},
        {"16-bit 565 white", 16, {0xF800, 0x7E0, 0x1F, 0}, {0xFF, 0xFF, 0, 0}, {3968, 4032, 3968, 0}},
        {"24-bit byte 0 lowest", 24, {0xFF0000, 0xFF00, 0xFF, 0}, {1, 2, 3, 0}, {3 << 4, 2 << 4, 1 << 4, 0}},
        {"8-bit grey 255", 8, {0, 0, 0, 0}, {255, 0, 0, 0}, {4079, 4079, 4079, 0}},
        {"8-bit grey 128", 8, {0, 0, 0, 0}, {128, 0, 0, 0}, {2047, 2047, 2047, 0}},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = make(c.bpp, 1, 1, 4, c.masks[0], c.masks[1], c.masks[2], c.masks[3]);
        ASSERT_TRUE(f);
        // Starting at 1 instead of 0 shows that sampling adds to the sums and does not overwrite
        // them; a channel with no mask must leave its 1 in place.
        uint32_t sums[4] = {1, 1, 1, 1};
        pixelFormatSample(f.get(), c.bytes, 0, 0, sums);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(sums[k], c.expected[k] + 1) << "channel " << k;
    }
}

TEST(PixelFormat, ShiftsAndFlags) {
    auto f = make(16, 4, 4, 8, 0xF800, 0x7E0, 0x1F, 0);
    ASSERT_TRUE(f);
    // The right shift is the position of the mask's lowest set bit. The left shift is 12 minus the
    // mask's width, so five red bits give 7 and six green bits give 6.
    EXPECT_EQ(f->rightShift[0], 11);
    EXPECT_EQ(f->rightShift[1], 5);
    EXPECT_EQ(f->rightShift[2], 0);
    EXPECT_EQ(f->leftShift[0], 7);
    EXPECT_EQ(f->leftShift[1], 6);
    EXPECT_EQ(f->leftShift[2], 7);
    EXPECT_EQ(f->hasAlpha, 0);
    EXPECT_EQ(f->isPalette, 0);

    // The alpha mask is set on purpose: at 8 bits it must not turn hasAlpha on.
    auto p = make(8, 4, 4, 4, 0, 0, 0, 0xFF);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->isPalette, 1);
    EXPECT_EQ(p->hasAlpha, 0);
    // Indexed by channel, then grey value v, with entries of 16 * v - 1: 1 gives 15, 3 gives 47.
    EXPECT_EQ(p->palette[0][1], 15);
    EXPECT_EQ(p->palette[2][3], 47);
}

TEST(PixelFormat, UsesPitchAndPixelSize) {
    // 3 by 2 pixels of 24 bits with a padded pitch of 12 bytes.
    uint8_t pixels[24] = {};
    // This is byte 18. Rows packed without padding would put the pixel at 9 + 6 = 15, where the
    // buffer holds zero.
    pixels[12 + 2 * 3 + 0] = 0xAB; // pixel (2, 1), least significant byte
    auto f = make(24, 3, 2, 12, 0xFF, 0xFF00, 0xFF0000, 0);
    uint32_t sums[4] = {};
    pixelFormatSample(f.get(), pixels, 2, 1, sums);
    EXPECT_EQ(sums[0], 0xABu << 4);
}

TEST(PixelFormat, RefusesUnsupportedShapes) {
    // Each row breaks one rule: depth too low, depth too high, then zero width, height and pitch.
    struct { int bpp, w, h, pitch; } bad[] = {{7, 1, 1, 1}, {33, 1, 1, 5}, {32, 0, 1, 4}, {32, 1, 0, 4}, {32, 1, 1, 0}};
    for (auto& b : bad) EXPECT_EQ(pixelFormatCreate(b.bpp, b.w, b.h, b.pitch, 0xFF, 0, 0, 0), nullptr) << b.bpp;
    pixelFormatFree(nullptr); // harmless
}

TEST(PixelFormat, RefusesNegativeSizesAndMasksOffTheTwelveBitScale) {
    EXPECT_EQ(pixelFormatCreate(32, -1, 1, 4, 0xFF, 0, 0, 0), nullptr);
    EXPECT_EQ(pixelFormatCreate(32, 1, -1, 4, 0xFF, 0, 0, 0), nullptr);
    // The bad mask moves from red to alpha, so a check that skips one channel fails here.
    struct { uint32_t r, g, b, a; } bad[] = {
        {0x1FFF, 0, 0, 0},         // 13 bits: would need a negative shift
        {0xFF, 0xF0F0, 0, 0},      // two runs: would sample above 4095
        {0, 0, 0xFFFFFFFF, 0},
        {0, 0, 0, 0xFF00FF00},
    };
    for (auto& m : bad) EXPECT_EQ(pixelFormatCreate(32, 1, 1, 4, m.r, m.g, m.b, m.a), nullptr) << m.r << " " << m.g;
    // Twelve bits anywhere, a negative pitch, and any masks for a palette format are accepted.
    auto f = make(32, 2, 2, -8, 0xFFF00000, 0xFFF00, 0xFF, 0);
    ASSERT_TRUE(f);
    // A full twelve-bit mask is the widest accepted: its lowest bit is 20, and 12 - 12 leaves no
    // left shift.
    EXPECT_EQ(f->rightShift[0], 20);
    EXPECT_EQ(f->leftShift[0], 0);
    EXPECT_TRUE(make(8, 2, 2, 2, 0xF0F0, 0, 0, 0xFFFFFFFF));
}

} // namespace
