/*
 * Holds the frame blur against a slow reference that sums each window directly, for whole,
 * clipped, one-pixel and empty rectangles and radii up to 255. A test fills the shared frame
 * buffer, copies it where the reference needs the same input, runs both and compares the bytes;
 * the remaining tests use patterns whose averages are known by hand. The masked variant goes
 * through the same reference with a per-pixel list of who takes its average. Each fill starts over
 * with frameCreate, so a test does not depend on what an earlier one drew.
 */
#include "imaging/blur.h"

#include "imaging/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Takes the top byte of a linear congruential step for each byte, the fourth bytes included, so
// one seed gives the same frame again.
uint8_t* fillRandom(uint32_t seed) {
    uint8_t* f = frameCreate();
    for (int32_t i = 0; i < FRAME_BYTES; ++i) {
        seed = seed * 1664525u + 1013904223u;
        f[i] = static_cast<uint8_t>(seed >> 24);
    }
    return f;
}

// The multiplication repeats v in the three low bytes: 77 (0x4D) gives 0xA54D4D4D, with 0xA5 as a
// fourth byte to recognise later.
uint8_t* fillGrey(uint8_t v) {
    uint8_t* f = frameCreate();
    frameClear(0xA5000000u | v * 0x010101u);
    return f;
}

uint8_t grey(int32_t x, int32_t y) {
    return frameGetBuffer()[(y * FRAME_WIDTH + x) * 4];
}

// The blur as written down: every window summed afresh, each pass from a copy of what it reads.
// pass, when given, says per frame pixel whether it takes its average.
void referenceBlur(uint8_t* px, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t r,
                   const std::vector<bool>* pass) {
    // Clamping comes first because the windows are cut at the clamped rectangle, not at the one
    // passed in.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, FRAME_WIDTH);
    y1 = std::min(y1, FRAME_HEIGHT);
    if (r == 0 || x0 >= x1 || y0 >= y1) return;
    for (int32_t dir = 0; dir < 2; ++dir) {
        // Copied anew for each direction: the vertical pass reads the finished horizontal
        // averages, and neither pass reads a value it has just written.
        const std::vector<uint8_t> src(px, px + FRAME_BYTES);
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) {
                // A pixel left out here still counts in its neighbours' windows, because the sums
                // below read src without asking pass.
                if (pass && !(*pass)[y * FRAME_WIDTH + x]) continue;
                for (int32_t ch = 0; ch < 3; ++ch) {
                    int32_t sum = 0, count = 0;
                    for (int32_t j = -r; j <= r; ++j) {
                        const int32_t sx = dir == 0 ? x + j : x;
                        const int32_t sy = dir == 0 ? y : y + j;
                        // Positions outside the rectangle add nothing and shrink the divisor. The
                        // count is at least 1, since j = 0 is the pixel itself.
                        if (sx < x0 || sx >= x1 || sy < y0 || sy >= y1) continue;
                        sum += src[(sy * FRAME_WIDTH + sx) * 4 + ch];
                        ++count;
                    }
                    px[(y * FRAME_WIDTH + x) * 4 + ch] = static_cast<uint8_t>(sum / count);
                }
            }
    }
}

struct Rect {
    int16_t x0, y0, x1, y1;
};
const Rect RECTS[] = {{0, 0, 160, 100}, {0, 0, 80, 100},  {-20, -20, 500, 500}, {13, 7, 14, 93},
                      {5, 5, 6, 6},     {3, 40, 157, 41}, {150, 0, 160, 100},   {37, 11, 121, 88},
                      {50, 10, 50, 90}, {0, 60, 160, 40}};
// From 159 on a window covers a whole row wherever it is centred; 255 is the largest radius a
// uint8_t holds.
const int32_t RADII[] = {0, 1, 2, 3, 7, 8, 16, 33, 50, 99, 159, 160, 200, 255};

TEST(Blur, RunningSumsEqualDirectSums) {
    std::vector<uint8_t> want(FRAME_BYTES);
    uint32_t seed = 1;
    for (const Rect& rc : RECTS)
        for (const int32_t r : RADII) {
            uint8_t* f = fillRandom(seed++);
            std::memcpy(want.data(), f, FRAME_BYTES);
            referenceBlur(want.data(), rc.x0, rc.y0, rc.x1, rc.y1, r, nullptr);
            frameBlur(f, rc.x0, rc.y0, rc.x1, rc.y1, static_cast<uint8_t>(r));
            ASSERT_EQ(std::memcmp(f, want.data(), FRAME_BYTES), 0)
                << rc.x0 << "," << rc.y0 << "," << rc.x1 << "," << rc.y1 << " radius " << r;
        }
}

TEST(Blur, WhitePixelInTheMiddleAndInTheCorner) {
    uint8_t* f = fillGrey(0);
    framePlot(80, 50, 0xA5FFFFFF);
    frameBlur(f, 0, 0, 160, 100, 1);
    // 255 spread over three pixels gives 85 in the first pass, and 85 / 3 gives 28 in the second.
    for (int32_t y = 0; y < FRAME_HEIGHT; ++y)
        for (int32_t x = 0; x < FRAME_WIDTH; ++x)
            ASSERT_EQ(grey(x, y), std::abs(x - 80) <= 1 && std::abs(y - 50) <= 1 ? 28 : 0) << x << "," << y;

    // At the rectangle's corner the windows hold 2 and 3 pixels.
    f = fillGrey(0);
    framePlot(20, 10, 0xA5FFFFFF);
    frameBlur(f, 20, 10, 60, 40, 1);
    // The corner gets 255 / 2 = 127, then 127 / 2 = 63. Its right neighbour gets 255 / 3 = 85,
    // then 85 / 2 = 42; the one below gets 127 / 3 = 42.
    EXPECT_EQ(grey(20, 10), 63);
    EXPECT_EQ(grey(21, 10), 42);
    EXPECT_EQ(grey(20, 11), 42);
    EXPECT_EQ(grey(21, 11), 28);
    EXPECT_EQ(grey(22, 10), 0);
    EXPECT_EQ(grey(19, 10), 0);
    EXPECT_EQ(grey(20, 9), 0);
    for (int32_t i = 0; i < FRAME_PIXELS; ++i) ASSERT_EQ(f[i * 4 + 3], 0xA5); // the fourth byte
}

TEST(Blur, EveryUniformGreyStaysAsItIs) {
    // Every window sum is then grey * count exactly, where a division that rounds a hair low
    // would show at once.
    for (int32_t v = 0; v < 256; ++v)
        for (const int32_t r : {1, 7, 16, 255}) {
            uint8_t* f = fillGrey(static_cast<uint8_t>(v));
            frameBlur(f, 3, 2, 157, 99, static_cast<uint8_t>(r));
            for (int32_t i = 0; i < FRAME_BYTES; i += 4) ASSERT_EQ(f[i], v) << r;
        }
}

TEST(Blur, UniformStaysUniformAndOutsideIsNeverMixedIn) {
    for (const int32_t r : RADII) {
        uint8_t* f = fillGrey(77);
        frameBlur(f, 0, 0, 160, 100, static_cast<uint8_t>(r));
        for (int32_t i = 0; i < FRAME_BYTES; i += 4) ASSERT_EQ(f[i], 77) << r;

        // The left half is uniform, the right half white: blurring the left half must not pull any
        // white in, and must leave the right half alone.
        f = fillGrey(77);
        for (int32_t y = 0; y < FRAME_HEIGHT; ++y)
            for (int32_t x = 80; x < FRAME_WIDTH; ++x) framePlot(x, y, 0x11FFFFFF);
        frameBlur(f, 0, 0, 80, 100, static_cast<uint8_t>(r));
        for (int32_t y = 0; y < FRAME_HEIGHT; ++y)
            for (int32_t x = 0; x < FRAME_WIDTH; ++x) ASSERT_EQ(grey(x, y), x < 80 ? 77 : 255) << r;
    }
}

TEST(BlurMasked, AverageOnlyWhereTheMaskAlphaIsAtLeastTheThreshold) {
    // A 128 by 128 mask of pseudo-random alpha, read with frame coordinates: columns from 128 on
    // read the following mask row.
    std::vector<uint8_t> px(128 * 128 * 4);
    uint32_t seed = 99;
    for (uint8_t& b : px) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    const Image mask{px.data(), 128, 128, 7};
    std::vector<uint8_t> want(FRAME_BYTES);
    for (const int8_t threshold : {int8_t{-128}, int8_t{-1}, int8_t{0}, int8_t{1}, int8_t{64}, int8_t{127}})
        for (const Rect& rc : {RECTS[0], RECTS[2], RECTS[5], RECTS[7], Rect{0, 30, 160, 50}})
            for (const int32_t r : {1, 8, 16}) {
                std::vector<bool> pass(FRAME_PIXELS);
                for (int32_t y = 0; y < FRAME_HEIGHT; ++y)
                    for (int32_t x = 0; x < FRAME_WIDTH; ++x)
                        pass[y * FRAME_WIDTH + x] = px[(x + y * 128) * 4 + 3] >= threshold;
                uint8_t* f = fillRandom(seed++);
                std::memcpy(want.data(), f, FRAME_BYTES);
                referenceBlur(want.data(), rc.x0, rc.y0, rc.x1, rc.y1, r, &pass);
                frameBlurMasked(f, rc.x0, rc.y0, rc.x1, rc.y1, static_cast<uint8_t>(r), &mask, threshold);
                ASSERT_EQ(std::memcmp(f, want.data(), FRAME_BYTES), 0) << int(threshold) << " radius " << r;
            }
}

TEST(BlurMasked, ClearMaskKeepsEverythingAtThreshold1AndBlursAllAt0) {
    std::vector<uint8_t> px(128 * 128 * 4, 0x40);
    for (size_t i = 3; i < px.size(); i += 4) px[i] = 0;
    const Image mask{px.data(), 128, 128, 7};
    std::vector<uint8_t> want(FRAME_BYTES);
    uint8_t* f = fillRandom(5);
    std::memcpy(want.data(), f, FRAME_BYTES);
    frameBlurMasked(f, 0, 0, 160, 100, 8, &mask, 1);
    EXPECT_EQ(std::memcmp(f, want.data(), FRAME_BYTES), 0);
    // The masked call above changed nothing, so want is still the common input of both blurs.
    frameBlur(want.data(), 0, 0, 160, 100, 8);
    frameBlurMasked(f, 0, 0, 160, 100, 8, &mask, 0);
    EXPECT_EQ(std::memcmp(f, want.data(), FRAME_BYTES), 0);

    // An empty mask blurs nothing, whatever the threshold.
    const Image empty{};
    f = fillRandom(6);
    std::memcpy(want.data(), f, FRAME_BYTES);
    // -128 would pass an alpha of 0, so an unchanged frame shows that the empty mask is not
    // treated as a clear one.
    frameBlurMasked(f, 0, 0, 160, 100, 8, &empty, -128);
    EXPECT_EQ(std::memcmp(f, want.data(), FRAME_BYTES), 0);
}

} // namespace
