/*
 * Checks the in-place colour filters of the frame: adding, scaling, desaturating, noise, inverting
 * and inverting through a mask. A test fills the shared buffer with one colour or pseudo-random
 * bytes, runs a filter over a rectangle and compares the result with hand-worked values or with
 * the formula written out per pixel. Pixels outside the rectangle and the fourth byte of each
 * pixel must come through unchanged. Noise also moves the shared random generator, so its test
 * sets that state, runs the filter, then rewinds and replays the draws.
 */
#include "imaging/filter.h"

#include "convert/random.h"
#include "imaging/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using Pixel = std::array<uint8_t, 4>;

Pixel at(int32_t x, int32_t y) {
    const uint8_t* p = frameGetBuffer() + (y * FRAME_WIDTH + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Every pixel (r, g, b) with a fourth byte that differs from pixel to pixel.
void fill(uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* f = frameCreate();
    for (int32_t i = 0; i < FRAME_PIXELS; ++i) {
        f[i * 4] = r;
        f[i * 4 + 1] = g;
        f[i * 4 + 2] = b;
        // Wraps at 256, and as 13 is odd the values repeat only after 256 pixels; a fourth byte
        // moved to a neighbour would show.
        f[i * 4 + 3] = static_cast<uint8_t>(i * 13 + 5);
    }
}

// A frame of pseudo-random bytes, fourth bytes included.
void fillRandom(uint32_t seed) {
    uint8_t* f = frameCreate();
    for (int32_t i = 0; i < FRAME_BYTES; ++i) {
        seed = seed * 1664525u + 1013904223u;
        f[i] = static_cast<uint8_t>(seed >> 24);
    }
}

// run gets the frame buffer and covers the whole frame itself. The fourth elements of before and
// after are left 0 and not compared.
struct ColourCase {
    const char* what;
    std::function<void(uint8_t*)> run;
    Pixel before, after;
};

TEST(Filter, ValuesOfEachFilter) {
    // Worked numbers: scale 64 makes 128 * 64 / 255 = 32. Desaturate 128 turns (255, 0, 0) with
    // mean 85 into 255 - 170 * 128 / 255 = 170 and 85 * 128 / 255 = 42. Scale 0 leaves the colour
    // as it is instead of turning it black. Noise 1 draws n % 1 - 0 = 0 and so changes nothing.
    const ColourCase cases[] = {
        {"add -300,0,300",
         [](uint8_t* f) { frameAddColour(f, 0, 0, 160, 100, -300, 0, 300); },
         {10, 77, 200},
         {0, 77, 255}},
        {"add 5,-5,0",
         [](uint8_t* f) { frameAddColour(f, 0, 0, 160, 100, 5, -5, 0); },
         {252, 3, 9},
         {255, 0, 9}},
        {"add extremes",
         [](uint8_t* f) { frameAddColour(f, 0, 0, 160, 100, INT32_MAX, INT32_MIN, 0); },
         {1, 254, 9},
         {255, 0, 9}},
        {"scale 64", [](uint8_t* f) { frameScale(f, 0, 0, 160, 100, 64); }, {255, 128, 3}, {64, 32, 0}},
        {"scale 128", [](uint8_t* f) { frameScale(f, 0, 0, 160, 100, 128); }, {255, 128, 2}, {128, 64, 1}},
        {"scale 255", [](uint8_t* f) { frameScale(f, 0, 0, 160, 100, 255); }, {255, 128, 3}, {255, 128, 3}},
        {"scale 0", [](uint8_t* f) { frameScale(f, 0, 0, 160, 100, 0); }, {255, 128, 3}, {255, 128, 3}},
        {"desaturate 255",
         [](uint8_t* f) { frameDesaturate(f, 0, 0, 160, 100, 255); },
         {255, 0, 0},
         {85, 85, 85}},
        {"desaturate 128",
         [](uint8_t* f) { frameDesaturate(f, 0, 0, 160, 100, 128); },
         {255, 0, 0},
         {170, 42, 42}},
        {"desaturate 0", [](uint8_t* f) { frameDesaturate(f, 0, 0, 160, 100, 0); }, {255, 0, 0}, {255, 0, 0}},
        {"desaturate mean rounds down",
         [](uint8_t* f) { frameDesaturate(f, 0, 0, 160, 100, 255); },
         {1, 1, 0},
         {0, 0, 0}},
        {"noise 1", [](uint8_t* f) { frameNoise(f, 0, 0, 160, 100, 1); }, {0, 128, 255}, {0, 128, 255}},
        {"invert", [](uint8_t* f) { frameInvert(f, 0, 0, 160, 100); }, {0, 100, 255}, {255, 155, 0}},
    };
    for (const ColourCase& c : cases) {
        fill(c.before[0], c.before[1], c.before[2]);
        c.run(frameGetBuffer());
        for (int32_t i = 0; i < FRAME_PIXELS; ++i) {
            const uint8_t* p = frameGetBuffer() + i * 4;
            ASSERT_EQ(p[0], c.after[0]) << c.what;
            ASSERT_EQ(p[1], c.after[1]) << c.what;
            ASSERT_EQ(p[2], c.after[2]) << c.what;
            ASSERT_EQ(p[3], static_cast<uint8_t>(i * 13 + 5)) << c.what; // the fourth byte is kept
        }
    }
}

// The lane-parallel filters against their formulas written per pixel, for every amount.
TEST(Filter, ScaleAndDesaturateMatchTheirFormulasForEveryAmount) {
    // Starts at 1 because scaling by 0 leaves the frame alone, which the formula below would not
    // give.
    for (int32_t amount = 1; amount < 256; ++amount) {
        for (const bool desaturate : {false, true}) {
            fillRandom(static_cast<uint32_t>(amount) * 2 + desaturate);
            const std::vector<uint8_t> before(frameGetBuffer(), frameGetBuffer() + FRAME_BYTES);
            if (desaturate) {
                // Columns 3 to 157 are 155 pixels, neither starting on a group of four nor filling
                // whole groups, so leftovers are exercised, and a border on all sides must stay
                // untouched.
                frameDesaturate(frameGetBuffer(), 3, 1, 158, 99, static_cast<uint8_t>(amount));
            } else {
                frameScale(frameGetBuffer(), 3, 1, 158, 99, static_cast<uint8_t>(amount));
            }
            for (int32_t y = 0; y < FRAME_HEIGHT; ++y)
                for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
                    const uint8_t* p = before.data() + (y * FRAME_WIDTH + x) * 4;
                    const bool inside = x >= 3 && x < 158 && y >= 1 && y < 99;
                    const int32_t m = (p[0] + p[1] + p[2]) / 3;
                    for (int32_t ch = 0; ch < 4; ++ch) {
                        int32_t want = p[ch];
                        // The division truncates toward zero, so a channel above the mean keeps
                        // the fraction: 255 with mean 85 and amount 128 goes down by 85, not 86,
                        // to 170.
                        if (inside && ch < 3)
                            want = desaturate ? p[ch] + (m - p[ch]) * amount / 255 : p[ch] * amount / 255;
                        ASSERT_EQ(at(x, y)[ch], want) << amount << (desaturate ? " desaturate" : " scale");
                    }
                }
        }
    }
}

// Adding a colour is each byte plus its offset held to 0..255, the fourth byte untouched, over
// rectangles whose rows are and are not whole multiples of four pixels, offsets of both signs.
TEST(Filter, AddColourMatchesItsFormula) {
    const struct {
        int16_t x0, y0, x1, y1;
        int32_t red, green, blue;
    } cases[] = {
        {0, 0, 160, 100, 37, -200, 255},  {3, 1, 158, 99, -1, 1, -255},  {5, 7, 6, 8, 300, -300, 0},
        {10, 2, 17, 50, -128, 127, 64},   {0, 0, 3, 100, 200, 0, -90},   {151, 90, 160, 100, 1, 2, 3},
    };
    uint32_t seed = 11;
    for (const auto& c : cases) {
        fillRandom(seed++);
        const std::vector<uint8_t> before(frameGetBuffer(), frameGetBuffer() + FRAME_BYTES);
        frameAddColour(frameGetBuffer(), c.x0, c.y0, c.x1, c.y1, c.red, c.green, c.blue);
        const int32_t offsets[3] = {c.red, c.green, c.blue};
        for (int32_t y = 0; y < FRAME_HEIGHT; ++y)
            for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
                const uint8_t* p = before.data() + (y * FRAME_WIDTH + x) * 4;
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                for (int32_t ch = 0; ch < 4; ++ch) {
                    int32_t want = p[ch];
                    // Summed as int before the clamp, so 250 + 37 becomes 255 and does not wrap to
                    // 31.
                    if (inside && ch < 3) want = std::clamp(p[ch] + offsets[ch], 0, 255);
                    ASSERT_EQ(at(x, y)[ch], want) << c.x0 << "," << c.y0 << " at " << x << "," << y << " byte " << ch;
                }
            }
    }
}

// Runs a filter over a rectangle of a random frame and returns which pixels changed in any byte.
std::vector<bool> changedBy(const std::function<void(uint8_t*)>& run) {
    fillRandom(7);
    std::vector<uint8_t> before(frameGetBuffer(), frameGetBuffer() + FRAME_BYTES);
    run(frameGetBuffer());
    std::vector<bool> changed(FRAME_PIXELS);
    for (int32_t i = 0; i < FRAME_PIXELS; ++i) {
        changed[i] = std::memcmp(before.data() + i * 4, frameGetBuffer() + i * 4, 4) != 0;
        EXPECT_EQ(before[i * 4 + 3], frameGetBuffer()[i * 4 + 3]);
    }
    return changed;
}

TEST(Filter, RectanglesAreClampedAndEmptyOnesDoNothing) {
    // The bounds are int16_t, so -32768 and 32767 are the widest rectangle a caller can pass. A
    // start at column 160 or an end at row 0 is empty after clamping, and so is a rectangle whose
    // ends coincide or are swapped.
    const struct {
        int16_t x0, y0, x1, y1;
        int32_t bx0, by0, bx1, by1; // the changed block after clamping
    } cases[] = {
        {-20, -20, 500, 500, 0, 0, 160, 100},   {50, 10, 50, 90, 0, 0, 0, 0},
        {0, 60, 160, 40, 0, 0, 0, 0},           {10, 20, 30, 25, 10, 20, 30, 25},
        {150, 95, 170, 120, 150, 95, 160, 100}, {-32768, -32768, 32767, 32767, 0, 0, 160, 100},
        {160, 0, 200, 100, 0, 0, 0, 0},         {0, -5, 160, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Invert changes every pixel it visits; noise with amount 255 and scale 1 nearly all of them,
        // so they are checked for staying inside the rectangle only.
        const std::vector<bool> inv = changedBy([&](uint8_t* f) { frameInvert(f, c.x0, c.y0, c.x1, c.y1); });
        const std::vector<bool> scl =
            changedBy([&](uint8_t* f) { frameScale(f, c.x0, c.y0, c.x1, c.y1, 1); });
        const std::vector<bool> add =
            changedBy([&](uint8_t* f) { frameAddColour(f, c.x0, c.y0, c.x1, c.y1, 1, 1, 1); });
        const std::vector<bool> des =
            changedBy([&](uint8_t* f) { frameDesaturate(f, c.x0, c.y0, c.x1, c.y1, 255); });
        const std::vector<bool> noi =
            changedBy([&](uint8_t* f) { frameNoise(f, c.x0, c.y0, c.x1, c.y1, 255); });
        for (int32_t y = 0; y < FRAME_HEIGHT; ++y)
            for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
                const bool inside = x >= c.bx0 && x < c.bx1 && y >= c.by0 && y < c.by1;
                const int32_t i = y * FRAME_WIDTH + x;
                // Inversion can be held to an exact match: 255 - v equals v for no whole number,
                // so a visited pixel surely differs.
                ASSERT_EQ(inv[i], inside)
                    << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1 << " at " << x << "," << y;
                if (!inside) {
                    ASSERT_FALSE(scl[i]);
                    ASSERT_FALSE(add[i]);
                    ASSERT_FALSE(des[i]);
                    ASSERT_FALSE(noi[i]);
                }
            }
    }
}

TEST(Filter, NoiseDrawsOnceAPixelInVisitingOrder) {
    struct Rect {
        int16_t x0, y0, x1, y1;
    };
    // Walks the rectangle as given, without clamping, so it must lie inside the frame. amount must
    // not be 0, as it is the divisor below.
    const auto check = [](const Rect& rect, uint8_t amount) {
        fillRandom(amount + rect.x0 * 7u);
        std::vector<uint8_t> before(frameGetBuffer(), frameGetBuffer() + FRAME_BYTES);
        // The state is set, the filter run and its end state kept; the same state is then set
        // again so that the loop draws the very numbers the filter drew, row by row from the left.
        randomSetState(12345u + amount);
        frameNoise(frameGetBuffer(), rect.x0, rect.y0, rect.x1, rect.y1, amount);
        const uint32_t after = randomGetState();
        randomSetState(12345u + amount);
        for (int32_t y = rect.y0; y < rect.y1; ++y)
            for (int32_t x = rect.x0; x < rect.x1; ++x) {
                // The remainder is shifted to lie around 0: amount 255 gives 0..254 - 127 =
                // -127..127, amount 3 gives -1..1, and an even amount reaches one further down, 2
                // giving -1 or 0.
                const int32_t n = randomNext() % amount - amount / 2;
                ASSERT_GE(n, -127);
                ASSERT_LE(n, 127);
                if (amount == 2) {
                    ASSERT_TRUE(n == -1 || n == 0);
                }
                for (int32_t ch = 0; ch < 3; ++ch) {
                    // One draw serves all three colour bytes, so the noise shifts brightness and
                    // not each channel by itself.
                    const int32_t want = std::clamp(before[(y * FRAME_WIDTH + x) * 4 + ch] + n, 0, 255);
                    ASSERT_EQ(at(x, y)[ch], want) << int{amount} << " at " << x << "," << y;
                }
                ASSERT_EQ(at(x, y)[3], before[(y * FRAME_WIDTH + x) * 4 + 3]);
            }
        EXPECT_EQ(randomGetState(), after) << int{amount}; // exactly one draw a pixel
    };
    // Whole frame rows, rows of whole groups of four or eight pixels, and rows with some left over
    // (fewer than four pixels in all, too).
    const Rect rects[] = {{0, 0, 160, 100}, {10, 20, 30, 25}, {3, 1, 10, 4}, {157, 97, 160, 100}, {5, 40, 150, 43}};
    for (const Rect& rect : rects) {
        SCOPED_TRACE(rect.x0);
        for (const uint8_t amount : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{96}, uint8_t{100}, uint8_t{188},
                                     uint8_t{255}})
            check(rect, amount);
    }
    // Every amount, the remainders of all of them exact.
    for (int32_t amount = 1; amount < 256; ++amount) check(rects[4], static_cast<uint8_t>(amount));
}

TEST(Filter, InvertMaskedAboveTheThresholdReadingTheMaskWithFrameCoordinates) {
    // A 128 by 128 mask whose alpha is the low byte of the pixel index: frame column 130 of row 0
    // reads mask pixel 130, which is (2, 1).
    std::vector<uint8_t> px(128 * 128 * 4);
    for (int32_t i = 0; i < 128 * 128; ++i) px[i * 4 + 3] = static_cast<uint8_t>(i);
    const Image mask{px.data(), 128, 128, 7};
    for (const int8_t threshold : {int8_t{-1}, int8_t{0}, int8_t{64}, int8_t{127}, int8_t{-128}}) {
        fill(10, 20, 30);
        frameInvertMasked(frameGetBuffer(), 0, 0, 160, 100, &mask, threshold);
        for (int32_t y = 0; y < FRAME_HEIGHT; ++y)
            for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
                const int32_t alpha = (x + y * 128) & 255;
                // alpha is 0..255 and the threshold signed: -1 and -128 invert the whole frame, 0
                // spares only alpha 0, and 127 inverts 128 to 255. The comparison is strict, so
                // alpha equal to the threshold is kept.
                const bool inverted = alpha > threshold;
                const Pixel p = at(x, y);
                ASSERT_EQ(p[0], inverted ? 245 : 10) << int(threshold) << " " << x << "," << y;
                ASSERT_EQ(p[2], inverted ? 225 : 30);
                ASSERT_EQ(p[3], static_cast<uint8_t>((y * FRAME_WIDTH + x) * 13 + 5));
            }
    }
}

TEST(Filter, InvertMaskedWithAnEmptyOrSmallMask) {
    fill(10, 20, 30);
    const Image empty{};
    // A threshold of -1 would invert at alpha 0, so the kept 10 shows that an empty mask is not
    // read as zeros.
    frameInvertMasked(frameGetBuffer(), 0, 0, 160, 100, &empty, -1);
    EXPECT_EQ(at(0, 0)[0], 10);
    // A 2 by 2 opaque mask: positions past its four pixels read alpha 0.
    std::vector<uint8_t> px(16, 255);
    const Image small{px.data(), 2, 2, 1};
    frameInvertMasked(frameGetBuffer(), 0, 0, 160, 100, &small, 0);
    EXPECT_EQ(at(0, 0)[0], 245);
    EXPECT_EQ(at(3, 0)[0], 245); // index 3 is the mask's (1, 1)
    EXPECT_EQ(at(4, 0)[0], 10);
    EXPECT_EQ(at(0, 1)[0], 245); // index 2
    EXPECT_EQ(at(2, 1)[0], 10);  // index 4
    EXPECT_EQ(at(159, 99)[0], 10);
}

} // namespace
