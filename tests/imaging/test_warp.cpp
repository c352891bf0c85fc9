/*
 * Runs three frame effects, frameSineWarp, frameGlitchShift and drawTunnel, beside plain reference
 * versions that work pixel by pixel, and requires byte-equal results. Other tests use results
 * worked by hand, or feed in infinities and NaN and check only that the output stays in bounds.
 * Effect and reference share the frame time and the random generator, so a test sets these before
 * the calls and rewinds the generator between the two. The tunnel also reads and overwrites a
 * feedback buffer, so the reference works on its own copy. Further tests compare the tunnel's
 * arctangent and square root shortcuts with the functions they stand in for.
 */
#include "imaging/warp.h"

#include "convert/random.h"
#include "imaging/frame.h"
#include "render3d/fastmath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

uint32_t word(const uint8_t* px, int32_t i) {
    uint32_t w;
    std::memcpy(&w, px + i * 4, 4);
    return w;
}

// A frame whose every pixel word is its own index, so each output names the input it came from.
uint8_t* fillIndex() {
    // Index words only reveal the source of a pixel if the effect writes back into this same
    // frame, so tests refill it before each effect run that starts from a fresh picture.
    uint8_t* f = frameCreate();
    for (uint32_t i = 0; i < FRAME_PIXELS; ++i) std::memcpy(f + i * 4, &i, 4);
    return f;
}

// ---- sine warp ------------------------------------------------------------------------------------

// The warp as written down, one pixel at a time.
void referenceSineWarp(uint8_t* px, float a, float b, float c, float d, float e) {
    // The warp reads pixels anywhere in the picture while it overwrites px, so it must sample from
    // a copy of the input.
    const std::vector<uint8_t> in(px, px + FRAME_BYTES);
    const float f = static_cast<float>(frameGetTime()) * e;
    for (int32_t y = 0; y < FRAME_HEIGHT; ++y) {
        const float h = static_cast<float>(y) * b + f;
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
            const float m = f + static_cast<float>(x) * a;
            const double su = static_cast<double>(x) + fastSin(h) + static_cast<double>(c) * fastSin(m);
            const double sv = static_cast<double>(y) + fastCos(m) + static_cast<double>(d) * fastCos(h);
            // Truncation goes toward zero, so -0.9 becomes 0 before the clamp is applied.
            // Converting a double outside the int32_t range is undefined, so this reference suits
            // only moderate parameters; the extreme ones are tested by bounds alone.
            int32_t u = static_cast<int32_t>(std::trunc(su));
            int32_t v = static_cast<int32_t>(std::trunc(sv));
            u = std::clamp(u, 0, FRAME_WIDTH - 1);
            v = std::clamp(v, 0, FRAME_HEIGHT - 1);
            std::memcpy(px + (y * FRAME_WIDTH + x) * 4, in.data() + (v * FRAME_WIDTH + u) * 4, 4);
        }
    }
}

TEST(SineWarp, ZeroParametersMoveThePictureUpOneRow) {
    frameSetTime(0);
    // At time 0 the phase is 0 whatever e is. With the other parameters 0 as well, the sine adds 0
    // to x and the cosine adds 1 to y, so row 0 shows row 1, and rows 98 and 99 both show row 99.
    for (const float e : {0.0f, 0.001f, 5.0f}) {
        uint8_t* f = fillIndex();
        frameSineWarp(f, 0, 0, 0, 0, e);
        for (int32_t y = 0; y < FRAME_HEIGHT; ++y)
            for (int32_t x = 0; x < FRAME_WIDTH; ++x)
                ASSERT_EQ(word(f, y * FRAME_WIDTH + x),
                          static_cast<uint32_t>(std::min(y + 1, 99) * FRAME_WIDTH + x));
    }
}

TEST(SineWarp, MatchesThePixelByPixelForm) {
    const struct {
        int32_t time;
        float a, b, c, d, e;
    } cases[] = {
        {0, 0.05f, 0.07f, 8, 15, 0.001f},     {123456, 0.05f, 0.07f, 8, 15, 0.001f},
        {98765, 0.11f, -0.03f, 4, 7, 0.001f}, {-5000, 1.7f, 2.3f, -30, 40, 0.01f},
        {777, 0, 0.2f, 0.5f, 0.5f, 0.001f},
        // Shifts far past every edge, both ways, so both clamps of both coordinates act.
        {4242, 0.3f, 0.9f, 500, -300, 0.001f}, {31337, -0.7f, 0.05f, -1000, 250, 0.002f},
    };
    for (const auto& c : cases) {
        frameSetTime(c.time);
        // The expected picture starts from a copy of the filled frame. The effect then runs on
        // frameGetBuffer(), which has to be the buffer fillIndex just filled for the comparison to
        // mean anything.
        const uint8_t* start = fillIndex();
        std::vector<uint8_t> want(start, start + FRAME_BYTES);
        referenceSineWarp(want.data(), c.a, c.b, c.c, c.d, c.e);
        frameSineWarp(frameGetBuffer(), c.a, c.b, c.c, c.d, c.e);
        EXPECT_EQ(std::memcmp(frameGetBuffer(), want.data(), FRAME_BYTES), 0) << c.time;
    }
    frameSetTime(0);
}

TEST(SineWarp, ExtremeParametersStayInsideTheFrame) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    frameSetTime(1000);
    for (const float big : {1e30f, -1e30f, inf, -inf, nan}) {
        uint8_t* f = fillIndex();
        frameSineWarp(f, 0.3f, 0.2f, big, big, 0.001f);
        // The input holds only words below FRAME_PIXELS, so a larger word cannot have come from a
        // pixel of the picture.
        for (int32_t i = 0; i < FRAME_PIXELS; ++i) ASSERT_LT(word(f, i), static_cast<uint32_t>(FRAME_PIXELS));
    }
    frameSetTime(0);
}

// ---- glitch shift ---------------------------------------------------------------------------------

// A generator state from which the next draws are: row 0's decay test not 0, its kick test 0, a kick
// amount whose value mod 16 is one of `amounts`, then 198 draws none of which is 0 (no further test
// fires with c = d = 32768).
uint32_t stateForFirstRowKick(std::initializer_list<int32_t> amounts) {
    // The search has no upper limit and ends only when a state fits. It uses up draws while
    // testing, so the caller must set the returned state again before running the effect.
    for (uint32_t s = 1;; ++s) {
        randomSetState(s);
        // The first draw must not be 0, because a decay that fires draws an amount of its own and
        // would move every later draw along by one. If it is 0 the second draw is skipped, which
        // is harmless since each pass sets the state afresh.
        if (randomNext() == 0 || randomNext() != 0) continue;
        const int32_t k = randomNext() % 16;
        if (std::find(amounts.begin(), amounts.end(), k) == amounts.end()) continue;
        bool quiet = true;
        // 198 draws are the two tests for each of the 99 rows after the first.
        for (int32_t i = 0; i < 198 && quiet; ++i) quiet = randomNext() != 0;
        if (quiet) return s;
    }
}

TEST(GlitchShift, NoTestFiringLeavesThePictureAndDrawsTwoPerRow) {
    uint32_t s = 1;
    for (;; ++s) {
        randomSetState(s);
        bool quiet = true;
        for (int32_t i = 0; i < 200 && quiet; ++i) quiet = randomNext() != 0;
        if (quiet) break;
    }
    randomSetState(s);
    // Replays the 200 draws of 100 rows to learn the state the effect must end in. One draw more
    // or fewer inside the effect would show as a different state.
    for (int32_t i = 0; i < 200; ++i) randomNext();
    const uint32_t after = randomGetState();
    uint8_t* f = fillIndex();
    randomSetState(s);
    frameGlitchShift(f, 0.4f, 0.4f, 32768, 32768);
    EXPECT_EQ(randomGetState(), after);
    for (int32_t i = 0; i < FRAME_PIXELS; ++i) ASSERT_EQ(word(f, i), static_cast<uint32_t>(i));
}

TEST(GlitchShift, KickOfMinusTwoInTheFirstRowMovesEverythingRight) {
    // (k - 7) * 0.4 truncates to -2 for k = 1 and 2.
    const uint32_t s = stateForFirstRowKick({1, 2});
    uint8_t* f = fillIndex();
    randomSetState(s);
    frameGlitchShift(f, 0.4f, 0.4f, 32768, 32768);
    // The source index starts at -2 and is held at 0 when read, so outputs 0, 1 and 2 read indices
    // -2, -1 and 0 and all show pixel 0. From there on output i shows pixel i - 2.
    EXPECT_EQ(word(f, 0), 0u);
    EXPECT_EQ(word(f, 1), 0u);
    EXPECT_EQ(word(f, 2), 0u);
    for (int32_t i = 3; i < FRAME_PIXELS; ++i) ASSERT_EQ(word(f, i), static_cast<uint32_t>(i - 2)) << i;
}

TEST(GlitchShift, KickOfPlusThreeRepeatsTheLastPixelAtTheEnd) {
    // (k - 7) * 0.4 truncates to 3 for k = 15.
    const uint32_t s = stateForFirstRowKick({15});
    uint8_t* f = fillIndex();
    randomSetState(s);
    frameGlitchShift(f, 0.4f, 0.4f, 32768, 32768);
    for (int32_t i = 0; i < FRAME_PIXELS; ++i)
        ASSERT_EQ(word(f, i), static_cast<uint32_t>(std::min(i + 3, FRAME_PIXELS - 1))) << i;
}

// The glitch as written down, for frequent kicks and decays.
void referenceGlitch(uint8_t* px, float a, float b, int32_t c, int32_t d) {
    const std::vector<uint8_t> in(px, px + FRAME_BYTES);
    // s is the source index and runs on from row to row, shift is the part of the offset that
    // decay can still take back, and i is the output index.
    int32_t s = 0, shift = 0, i = 0;
    for (int32_t row = 0; row < FRAME_HEIGHT; ++row) {
        if (randomNext() % d == 0) {
            // The amount is drawn even when shift is 0 and nothing can decay. Skipping that draw
            // would put all later draws out of step with the effect.
            int32_t g = static_cast<int32_t>((randomNext() % 16 - 7) * b);
            if (shift != 0) {
                // A decay in the direction of the shift stops at zero: with shift 3 and g 5, g
                // becomes 3 and shift ends at 0. A g of the opposite sign is not limited and makes
                // the shift larger: shift 3 and g -2 give shift 5.
                if (shift < 0 && g < shift) g = shift;
                if (shift > 0 && g > shift) g = shift;
                s -= g;
                shift -= g;
            }
        }
        if (randomNext() % c == 0) {
            // A new kick replaces shift but is added to s, so what was left of the previous kick
            // stays in the source position and can no longer decay.
            shift = static_cast<int32_t>((randomNext() % 16 - 7) * a);
            s += shift;
        }
        // A kick can carry s past the last pixel, so it is pulled back here. A negative s is kept
        // as it is: the read below uses pixel 0 while s counts up to 0.
        if (s >= 16000) s = 15999;
        for (int32_t k = 0; k < 160; ++k, ++i) {
            std::memcpy(px + i * 4, in.data() + std::max(s, 0) * 4, 4);
            if (s < 15999) ++s;
        }
    }
}

TEST(GlitchShift, MatchesTheWrittenFormWithFrequentEvents) {
    const struct {
        float a, b;
        int32_t c, d;
    } cases[] = {
        {0.4f, 0.4f, 3, 2}, {0.4f, 0.4f, 1, 1}, {5.5f, 2.0f, 2, 3}, {-3.0f, 7.0f, 4, 1}, {40.f, 40.f, 1, 5}};
    uint32_t seed = 42;
    for (const auto& c : cases)
        for (int32_t run = 0; run < 20; ++run, ++seed) {
            const uint8_t* start = fillIndex();
            std::vector<uint8_t> want(start, start + FRAME_BYTES);
            randomSetState(seed);
            referenceGlitch(want.data(), c.a, c.b, c.c, c.d);
            const uint32_t after = randomGetState();
            randomSetState(seed);
            frameGlitchShift(frameGetBuffer(), c.a, c.b, c.c, c.d);
            // Equal states show that both versions made the same draws. The picture alone could
            // miss an extra draw in the last row.
            ASSERT_EQ(randomGetState(), after);
            ASSERT_EQ(std::memcmp(frameGetBuffer(), want.data(), FRAME_BYTES), 0) << c.a << " seed " << seed;
        }
}

TEST(GlitchShift, ExtremeArgumentsStayInsideTheFrame) {
    const float inf = std::numeric_limits<float>::infinity();
    for (const float a : {1e30f, -1e30f, inf, -inf, std::numeric_limits<float>::quiet_NaN()})
        for (const int32_t c : {1, 0, -5}) {
            uint8_t* f = fillIndex();
            randomSetState(9);
            // With d = 1 the decay test fires in every row, as any number modulo 1 is 0. Only c =
            // 1 also lets the extreme kick amounts in; with c at 0 or -5 the shift stays 0.
            frameGlitchShift(f, a, a, c, 1);
            for (int32_t i = 0; i < FRAME_PIXELS; ++i)
                ASSERT_LT(word(f, i), static_cast<uint32_t>(FRAME_PIXELS));
        }
    // A c and d below 1 never fire, but their tests are drawn: two draws per row.
    uint8_t* f = fillIndex();
    randomSetState(9);
    frameGlitchShift(f, 0.4f, 0.4f, 0, -1);
    randomSetState(9);
    for (int32_t i = 0; i < 200; ++i) randomNext();
    const uint32_t after = randomGetState();
    randomSetState(9);
    frameGlitchShift(f, 0.4f, 0.4f, 0, -1);
    EXPECT_EQ(randomGetState(), after);
    for (int32_t i = 0; i < FRAME_PIXELS; ++i) ASSERT_EQ(word(f, i), static_cast<uint32_t>(i));
}

// ---- tunnel ---------------------------------------------------------------------------------------

// The tunnel as written down, one pixel at a time.
void referenceTunnel(float cx, float cy, const Image* pic, uint8_t* px, uint32_t* fb) {
    const float t = static_cast<float>(frameGetTime());
    const int32_t w = pic->width, h = pic->height;
    for (int32_t y = 0; y < 100; ++y) {
        float dyStart = 0;
        for (int32_t x = 0; x < 160; ++x) {
            const float dx = static_cast<float>(x) - cx;
            float dy = static_cast<float>(y) - cy;
            // The radius uses the squared dy from the start of the row. On the row level with the
            // centre this is taken before cy is moved below, so the radius there is computed with
            // dy = 0.
            if (x == 0) dyStart = dy * dy;
            const float a = x == 0 ? 1.57f : fastAtan(dy / dx);
            const float r = fastSqrt(dx * dx + dyStart);
            const float m = (0.5f * fastSin(t / 1000.0f) + 0.5f) * fastSin(6.0f * a);
            const float o = (200.0f / r) * 80.0f + 100.0f * m;
            // dy is the divisor of the angle below, so a zero is moved away from first. The change
            // to cy lasts for the rest of the call, so later rows see the moved centre too; the
            // caller's value is not touched, as cy is passed by value.
            if (dy == 0.0f) {
                cy = cy + 0.1f;
                dy = static_cast<float>(y) - cy;
            }
            // The arctangent covers half a turn, so this part of ang spans about 0.5, and the
            // factor 4 * h below lays two picture heights over each half turn.
            const float ang = fastAtan(dx / dy) / 6.2832f + 0.0001f * t;
            const float v = 2.0f * (1.0f - (o + 1000.0f) / 2000.0f) - m / 3.0f;
            uint32_t wv = 0;
            // This equals 1 - o / 1000 - m / 3 >= 0. At the centre pixel r is 0, o is infinite and
            // v is minus infinity, and a NaN fails the test as well. In both cases the texel
            // lookup is skipped, and with it the conversion of o to an integer.
            if (v >= 0.0f && pic->pixels) {
                // The product can pass 2^31, so it goes through 64 bits before it is masked. The
                // masks wrap the coordinates only when width and height are powers of two;
                // negative values wrap as well, -1 & 255 being 255.
                const int32_t u = static_cast<int32_t>(
                    static_cast<int64_t>((o + 0.45f * t) * static_cast<float>(w) * 0.004f) & (w - 1));
                const int32_t vv =
                    static_cast<int32_t>(static_cast<int64_t>(4.0f * static_cast<float>(h) * ang) & (h - 1));
                uint32_t tex;
                std::memcpy(&tex, pic->pixels + (vv * w + u) * 4, 4);
                // v exceeds 1 where m is negative enough, so a scaled field can pass 15, and the
                // mask then wraps it instead of saturating.
                for (const int32_t k : {12, 8, 4}) {
                    const int32_t field = (tex >> k) & 15;
                    wv |= static_cast<uint32_t>(static_cast<int32_t>(v * static_cast<float>(field)) & 15)
                          << k;
                }
            }
            const uint32_t p = fb[y * 160 + x];
            uint32_t n = 0;
            // Both fields are halved before they are added, so the sum is at most 7 + 7 = 14 and
            // cannot carry into the next field.
            for (const int32_t k : {12, 8, 4}) n |= (((p >> (k + 1)) & 7) + ((wv >> (k + 1)) & 7)) << k;
            fb[y * 160 + x] = n;
            std::memcpy(px + (y * 160 + x) * 4, &n, 4);
        }
    }
}

// image points into px, so a copy of this struct would still refer to the pixels of the original.
// Both sizes must be powers of two for the tunnel's masks.
struct TunnelPicture {
    std::vector<uint8_t> px;
    Image image;
    TunnelPicture(int32_t w, int32_t h, uint32_t seed) : px(static_cast<size_t>(w * h * 4)) {
        for (uint8_t& b : px) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after very few
            // steps.
            b = static_cast<uint8_t>(seed >> 24);
        }
        image = Image{px.data(), static_cast<uint16_t>(h), static_cast<uint16_t>(w), 0};
    }
};

// The words are filled in all 32 bits, so bits outside the three fields are set too and must not
// leak into the result.
std::vector<uint32_t> randomFeedback(uint32_t seed) {
    std::vector<uint32_t> fb(TUNNEL_FEEDBACK_WORDS);
    for (uint32_t& v : fb) {
        seed = seed * 1664525u + 1013904223u;
        v = seed;
    }
    return fb;
}

TEST(Tunnel, ShadeAndBlendFields) {
    EXPECT_EQ(tunnelShade(0xF810u, 0.5f), 0x7400u);                              // 15, 8, 1 -> 7, 4, 0
    EXPECT_EQ(tunnelShade(0xFFFF'F810u, 0.5f), 0x7400u);                         // other bits play no part
    EXPECT_EQ(tunnelShade(0xF810u, 1.25f), (2u << 12) | (10u << 8) | (1u << 4)); // 18.75 wraps to 2
    EXPECT_EQ(tunnelShade(0xF810u, 0.0f), 0u);
    // Halves are added field by field: 7 + 7 = 14, 7 + 0 = 7 and 7 + 3 = 10, which is E, 7, A.
    EXPECT_EQ(tunnelBlend(0xEEE0u, 0xF070u), 0xE7A0u);           // 14, 14, 14 with 15, 0, 7
    EXPECT_EQ(tunnelBlend(0xFFFF'FFFFu, 0xFFFF'FFFFu), 0xEEE0u); // at most 14, nothing else set
}

TEST(Tunnel, MatchesThePixelByPixelForm) {
    // A wide picture takes the depth coordinate beyond 2^31 late in a long show.
    const TunnelPicture p256(256, 256, 3), p128(128, 128, 4), p64x32(64, 32, 5), wide(8192, 2, 6);
    const struct {
        float cx, cy;
        int32_t time;
        const Image* pic;
    } cases[] = {
        {80, 50, 0, &p256.image},
        {80, 50, 123456, &p256.image},
        {80.5f, 49.25f, 4242, &p128.image},
        {0, 0, 99999, &p256.image},
        {159, 99, 31337, &p64x32.image},
        {-40, 130, 7777, &p128.image},
        {63.7f, 31.9f, 2000000, &p256.image},
        {80, 49.9f, 500, &p256.image},
        {12, 50, -3000, &p256.image},
        {5000, -3000, 1000, &p256.image},
        {-2e5f, 1e5f, 60000, &p128.image}, // radii beyond 256 pixels
        {80, 50, 2147483647, &p256.image},
        {80, 50, -2147483647 - 1, &p256.image},
        {80, 50, 2147483000, &wide.image},
        {70.5f, 33.3f, 1500000000, &wide.image},
        {80, 0, 40, &p256.image},
        {0.5f, 99.5f, 41, &p128.image},
        {159.5f, -0.5f, 42, &p64x32.image},
    };
    std::vector<uint8_t> wantPx(FRAME_BYTES);
    uint32_t seed = 11;
    for (const auto& c : cases) {
        frameSetTime(c.time);
        std::vector<uint32_t> fb = randomFeedback(seed++);
        std::vector<uint32_t> wantFb = fb;
        uint8_t* f = frameCreate();
        referenceTunnel(c.cx, c.cy, c.pic, wantPx.data(), wantFb.data());
        drawTunnel(c.cx, c.cy, c.pic, f, fb.data());
        EXPECT_EQ(std::memcmp(f, wantPx.data(), FRAME_BYTES), 0) << c.cx << "," << c.cy << " at " << c.time;
        // The feedback is input to the next call, so it has to match as well as the picture.
        EXPECT_EQ(fb, wantFb) << c.cx << "," << c.cy << " at " << c.time;
    }
    // Wandering centres and times.
    uint32_t r = 5;
    auto next = [&r] {
        r = r * 1664525u + 1013904223u;
        return r >> 8;
    };
    for (int32_t i = 0; i < 24; ++i) {
        // Centres run from -20 to 179.9 across and, below, from -20 to 119.9 down, so some lie
        // outside the 160 by 100 frame.
        const float cx = static_cast<float>(next() % 2000) / 10.0f - 20.0f;
        const float cy = static_cast<float>(next() % 1400) / 10.0f - 20.0f;
        frameSetTime(static_cast<int32_t>(next() % 600000));
        std::vector<uint32_t> fb = randomFeedback(seed++);
        std::vector<uint32_t> wantFb = fb;
        uint8_t* f = frameCreate();
        referenceTunnel(cx, cy, &p256.image, wantPx.data(), wantFb.data());
        drawTunnel(cx, cy, &p256.image, f, fb.data());
        ASSERT_EQ(std::memcmp(f, wantPx.data(), FRAME_BYTES), 0) << cx << "," << cy;
        ASSERT_EQ(fb, wantFb);
    }
    frameSetTime(0);
}

TEST(Tunnel, TableArctangentHasTheBitsOfFastAtan) {
    // Compares bits, since == would take 0.0 and -0.0 as equal and call two identical NaNs
    // different.
    auto same = [](float q) {
        const float a = tunnelAtan(q), b = fastAtan(q);
        uint32_t ba, bb;
        std::memcpy(&ba, &a, 4);
        std::memcpy(&bb, &b, 4);
        return ba == bb;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const float q : {0.0f, -0.0f, 1.0f, -1.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()})
        EXPECT_TRUE(same(q)) << q;
    // Around every step boundary of both branches, a few patterns either side, both signs.
    for (int32_t k = 0; k <= 256; ++k)
        for (const float edge :
             {static_cast<float>(k) / 256.0f, k == 0 ? inf : 256.0f / static_cast<float>(k)}) {
            uint32_t bits;
            std::memcpy(&bits, &edge, 4);
            for (int32_t d = -3; d <= 3; ++d) {
                // Stepping the bit pattern moves to neighbouring floats. The unsigned sum may
                // wrap: below 0.0 it gives patterns such as 0xFFFFFFFD, a NaN, and just above
                // infinity lie NaNs too, so these are covered as well.
                const uint32_t b = bits + static_cast<uint32_t>(d);
                float q;
                std::memcpy(&q, &b, 4);
                ASSERT_TRUE(same(q)) << q;
                ASSERT_TRUE(same(-q)) << -q;
            }
        }
    // Pseudo-random bit patterns, and quotients like the tunnel's.
    uint32_t seed = 2024;
    for (int32_t i = 0; i < 1000000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        float q;
        std::memcpy(&q, &seed, 4);
        ASSERT_TRUE(same(q)) << q;
        const float dy = static_cast<float>(static_cast<int32_t>(seed % 200) - 100) +
                         0.1f * static_cast<float>(seed >> 28);
        // The 0.37 keeps dx from ever being 0. dy can be 0, so dx / dy also tests infinite
        // quotients.
        const float dx = static_cast<float>(static_cast<int32_t>((seed >> 8) % 320) - 160) - 0.37f;
        ASSERT_TRUE(same(dy / dx)) << dy << "/" << dx;
        ASSERT_TRUE(same(dx / dy)) << dx << "/" << dy;
    }
}

// The tunnel takes the floor of a square root through a float root stepped down where it rounded
// up (below 2^24) and through the double root (above); both agree with the integer root for every n.
TEST(Tunnel, HardwareRootFloorsEqualTheIntegerRoot) {
    for (int32_t n = 0; n < (1 << 24); ++n) {
        int32_t k = static_cast<int32_t>(std::sqrt(static_cast<float>(n)));
        // Below 2^24 every integer is exact as a float, and k * k is at most 4096 * 4096 = 2^24,
        // so this comparison has no rounding of its own.
        if (static_cast<float>(k) * static_cast<float>(k) > static_cast<float>(n)) --k;
        ASSERT_EQ(k, intSqrt(n)) << n;
    }
    // Both sides are step functions that change only at perfect squares.
    for (int64_t k = 1; k <= 46340; ++k)
        for (const int64_t n : {k * k - 1, k * k}) {
            // Smaller values were all tested above. The loop ends at 46340 because 46341 squared
            // no longer fits in int32_t.
            if (n < (1 << 24)) continue;
            ASSERT_EQ(static_cast<int32_t>(std::sqrt(static_cast<double>(n))),
                      intSqrt(static_cast<int32_t>(n)))
                << n;
        }
    EXPECT_EQ(static_cast<int32_t>(std::sqrt(2147483647.0)), intSqrt(2147483647));
    // 2147483520 is 2^31 - 128, the largest float below 2^31. Its root has the same floor, 46340,
    // as that of the largest int32_t.
    EXPECT_EQ(static_cast<int32_t>(std::sqrt(2147483520.0)), intSqrt(2147483647));
}

TEST(Tunnel, ExtremeCentresAndTimesStayInTheFields) {
    const TunnelPicture pic(256, 256, 12);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float c : {inf, -inf, nan, 1e30f, -1e30f, 3e9f})
        for (const int32_t time : {0, 2147483647}) {
            frameSetTime(time);
            std::vector<uint32_t> fb = randomFeedback(static_cast<uint32_t>(time) + 3);
            std::vector<uint8_t> px(FRAME_BYTES);
            // The three calls put the extreme value in both coordinates, then only in cy, then
            // only in cx. They share fb, so each later call blends with the result of the one
            // before.
            drawTunnel(c, c, &pic.image, px.data(), fb.data());
            drawTunnel(80.0f, c, &pic.image, px.data(), fb.data());
            drawTunnel(c, 50.0f, &pic.image, px.data(), fb.data());
            for (int32_t i = 0; i < FRAME_PIXELS; ++i) {
                ASSERT_EQ(fb[i] & ~0xFFF0u, 0u);
                for (const int32_t k : {4, 8, 12}) ASSERT_LE((fb[i] >> k) & 15, 14u);
            }
        }
    frameSetTime(0);
}

TEST(Tunnel, CentreRowMovesTheCentreForTheRestOfTheCall) {
    const TunnelPicture pic(256, 256, 8);
    frameSetTime(2500);
    std::vector<uint32_t> fb50(TUNNEL_FEEDBACK_WORDS, 0), fbMoved(TUNNEL_FEEDBACK_WORDS, 0);
    std::vector<uint8_t> at50(FRAME_BYTES), moved(FRAME_BYTES);
    drawTunnel(70.0f, 50.0f, &pic.image, at50.data(), fb50.data());
    // The sum 50.0f + 0.1f is the one the first call makes on row 50, so the rows below agree to
    // the byte. Row 50 is left out of the comparison, since its radius is taken before the move in
    // one call and after it in the other.
    drawTunnel(70.0f, 50.0f + 0.1f, &pic.image, moved.data(), fbMoved.data());
    // Rows 51..99 see the moved centre; rows 0..49 do not.
    EXPECT_EQ(std::memcmp(at50.data() + 51 * FRAME_PITCH, moved.data() + 51 * FRAME_PITCH, 49 * FRAME_PITCH),
              0);
    EXPECT_NE(std::memcmp(at50.data(), moved.data(), 50 * FRAME_PITCH), 0);

    // On row 50 the radius keeps the row's starting dy of 0 and the wobble uses dy = -0.1, so
    // 32 pixels from the centre m is 0, r is 32, o is 500 and v is exactly 0.5: texel fields
    // 15, 8, 1 give 7, 4, 0, stored as their halves 3, 2, 0 over a zero feedback, and blended
    // field by field with a feedback of 14, 14, 14.
    std::vector<uint8_t> flat(256 * 256 * 4);
    // All texels are alike, so the expected values do not depend on which one the lookup picks.
    for (size_t i = 0; i < flat.size(); i += 4) {
        flat[i] = 0x1F; // red 0x1F: field 1 at bit 4, low half 0xF not used
        // In a little-endian word this byte carries two fields, 15 at bit 12 and 8 at bit 8.
        flat[i + 1] = 0xF8;
        flat[i + 2] = 0xFF;
        flat[i + 3] = 0xFF;
    }
    const Image flatPic{flat.data(), 256, 256, 8};
    std::vector<uint32_t> fb(TUNNEL_FEEDBACK_WORDS, 0);
    std::vector<uint8_t> px(FRAME_BYTES);
    drawTunnel(40.0f, 50.0f, &flatPic, px.data(), fb.data());
    EXPECT_EQ(word(px.data(), 50 * FRAME_WIDTH + 72), 0x3200u);
    EXPECT_EQ(word(px.data(), 50 * FRAME_WIDTH + 8), 0x3200u); // dx = -32
    std::fill(fb.begin(), fb.end(), 0xEEE0u);
    drawTunnel(40.0f, 50.0f, &flatPic, px.data(), fb.data());
    // The feedback halves are 7, 7, 7 and the shaded halves 3, 2, 0, which add up to 10, 9, 7.
    EXPECT_EQ(word(px.data(), 50 * FRAME_WIDTH + 72), 0xA970u);
    EXPECT_EQ(fb[50 * FRAME_WIDTH + 72], 0xA970u);
    frameSetTime(0);
}

TEST(Tunnel, NearTheCentreIsBlack) {
    const TunnelPicture pic(256, 256, 9);
    // At 4712 ms the pulse 0.5 * sin(t / 1000) + 0.5 is about 0, so m is about 0 and v = 1 - 16 / r:
    // the disc within 16 pixels is black. At any time the pixel at the centre itself is black.
    for (const int32_t time : {4712, 0, 1571, 98765})
        for (const float cy : {50.0f, 20.0f, 77.0f}) {
            frameSetTime(time);
            std::vector<uint32_t> fb(TUNNEL_FEEDBACK_WORDS, 0);
            std::vector<uint8_t> px(FRAME_BYTES);
            drawTunnel(80.0f, cy, &pic.image, px.data(), fb.data());
            const int32_t cyi = static_cast<int32_t>(cy);
            EXPECT_EQ(word(px.data(), cyi * FRAME_WIDTH + 80), 0u) << time << " " << cy;
            // With m = -1, v is 1.433 - 16 / r, which is negative up to r of about 11.16.
            const float limit = time == 4712 ? 15.9f : 11.0f; // |m| <= 1 keeps r < 11 black at any time
            for (int32_t y = 0; y < FRAME_HEIGHT; ++y)
                for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
                    // Distances are measured from the original cy. Rows below it use a centre 0.1
                    // further down, which only makes their radius smaller, so the limit still
                    // holds.
                    const float d = std::hypot(static_cast<float>(x - 80), static_cast<float>(y) - cy);
                    if (d < limit) {
                        ASSERT_EQ(word(px.data(), y * FRAME_WIDTH + x), 0u) << x << "," << y;
                    }
                }
            // Without this check a tunnel that drew nothing at all would pass.
            bool lit = false;
            for (int32_t i = 0; i < FRAME_PIXELS; ++i) lit = lit || word(px.data(), i) != 0;
            EXPECT_TRUE(lit);
        }
    frameSetTime(0);
}

TEST(Tunnel, EmptyPictureShowsBlackBlendedWithTheFeedback) {
    frameSetTime(1234);
    const Image empty{};
    std::vector<uint32_t> fb = randomFeedback(77);
    const std::vector<uint32_t> old = fb;
    // The fill value makes a pixel that was never written differ from the expected word, whose
    // bits all lie within 0x7770.
    std::vector<uint8_t> px(FRAME_BYTES, 0xCD);
    drawTunnel(80, 50, &empty, px.data(), fb.data());
    for (int32_t i = 0; i < FRAME_PIXELS; ++i) {
        // Black adds nothing, so each field is just halved: 0xFFF0 becomes 0x7770. The mask drops
        // the bit that the shift brings in from the field above.
        ASSERT_EQ(fb[i], (old[i] >> 1) & 0x7770u);
        ASSERT_EQ(word(px.data(), i), fb[i]);
    }
    frameSetTime(0);
}

} // namespace
