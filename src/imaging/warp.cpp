// Sine warp, glitch shift and tunnel. The warps assemble their result in a scratch frame from the
// unchanged input and copy it back; the tunnel writes each pixel once.
#include "imaging/warp.h"

#include "convert/random.h"
#include "imaging/frame.h"
#include "render3d/fastmath.h"

#include <cmath>
#include <cstring>

namespace {
static_assert(TUNNEL_FEEDBACK_WORDS == FRAME_PIXELS);

// The warps' result frame, dead after each call. Main thread only.
alignas(64) uint32_t warpScratch[FRAME_PIXELS];

uint32_t warpLoad(const uint8_t* pixels, int32_t index) {
    uint32_t word;
    std::memcpy(&word, pixels + static_cast<size_t>(index) * 4, 4);
    return word;
}

// trunc(v) for a float whose exact integer size does not matter beyond the shift it makes: values
// past +-2^31 saturate (no picture is that wide, so the result is the same run of repeated edge
// pixels), NaN gives 0.
int64_t warpTrunc(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int64_t>(v);
}

// trunc(v) AND mask, as the two's-complement value would be masked; masks are below 2^14, so values
// too large for an int64 (and NaN) have no low bits left and give 0.
uint32_t tunnelWrap(float v, uint32_t mask) {
    if (!(std::fabs(v) < 4.6e18f)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v)) & mask);
}

// Clamped coordinate from a double sum: truncated toward zero, limited to 0..top; NaN gives 0.
int32_t warpClamp(double v, int32_t top) {
    if (!(v >= 0.0)) return 0; // below 0 (a sum in -1..0 truncates to 0 as well) and NaN
    if (v >= top) return top;
    return static_cast<int32_t>(v);
}
} // namespace

void frameSineWarp(uint8_t* pixels, float a, float b, float c, float d, float e) {
    const float f = static_cast<float>(frameGetTime()) * e;
    // The column phase m does not depend on the row: its sine and cosine are taken once per column.
    float sinM[FRAME_WIDTH];
    float cosM[FRAME_WIDTH];
    for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
        const float m = f + static_cast<float>(x) * a;
        sinM[x] = fastSin(m);
        cosM[x] = fastCos(m);
    }
    const double cd = c;
    const double dd = d;
    for (int32_t y = 0; y < FRAME_HEIGHT; ++y) {
        const float h = static_cast<float>(y) * b + f;
        const double sinH = fastSin(h);
        const double cosH = fastCos(h);
        uint32_t* out = warpScratch + y * FRAME_WIDTH;
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
            const int32_t u = warpClamp(static_cast<double>(x) + sinH + cd * sinM[x], FRAME_WIDTH - 1);
            const int32_t v = warpClamp(static_cast<double>(y) + cosM[x] + dd * cosH, FRAME_HEIGHT - 1);
            out[x] = warpLoad(pixels, v * FRAME_WIDTH + u);
        }
    }
    std::memcpy(pixels, warpScratch, sizeof warpScratch);
}

void frameGlitchShift(uint8_t* pixels, float a, float b, int32_t c, int32_t d) {
    // 64-bit positions: shifts from extreme a or b cannot overflow them.
    int64_t s = 0;
    int64_t shift = 0;
    int32_t i = 0;
    constexpr int64_t LAST = FRAME_PIXELS - 1;
    for (int32_t row = 0; row < FRAME_HEIGHT; ++row) {
        const int32_t decayTest = randomNext();
        if (d >= 1 && decayTest % d == 0) {
            int64_t g = warpTrunc(static_cast<float>(randomNext() % 16 - 7) * b);
            if (shift != 0) {
                if (shift < 0 && g < shift) g = shift;
                if (shift > 0 && g > shift) g = shift;
                s -= g;
                shift -= g;
            }
        }
        const int32_t kickTest = randomNext();
        if (c >= 1 && kickTest % c == 0) {
            shift = warpTrunc(static_cast<float>(randomNext() % 16 - 7) * a);
            s += shift;
        }
        if (s > LAST) s = LAST;
        for (int32_t k = 0; k < FRAME_WIDTH; ++k, ++i) {
            warpScratch[i] = warpLoad(pixels, s < 0 ? 0 : static_cast<int32_t>(s));
            if (s < LAST) ++s;
        }
    }
    std::memcpy(pixels, warpScratch, sizeof warpScratch);
}

void drawTunnel(float cx, float cy, const Image* picture, uint8_t* pixels, uint32_t* feedback) {
    const float t = static_cast<float>(frameGetTime());
    const float pulse = 0.5f * fastSin(t / 1000.0f) + 0.5f;
    const float turn = 0.0001f * t;
    const float scroll = 0.45f * t;
    const bool textured = picture->pixels && picture->width > 0 && picture->height > 0;
    const float texW = static_cast<float>(picture->width);
    const float texH4 = static_cast<float>(4 * picture->height);
    const uint32_t maskU = textured ? picture->width - 1u : 0u;
    const uint32_t maskV = textured ? picture->height - 1u : 0u;

    // dx and dx * dx per column: cx stays put for the whole call.
    float dxs[FRAME_WIDTH];
    float dx2s[FRAME_WIDTH];
    for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
        dxs[x] = static_cast<float>(x) - cx;
        dx2s[x] = dxs[x] * dxs[x];
    }

    for (int32_t y = 0; y < FRAME_HEIGHT; ++y) {
        const float fy = static_cast<float>(y);
        const float dyStart = fy - cy;
        // The radius uses the row's dy as it was at its first pixel, even after the centre moves.
        const float dy2 = dyStart * dyStart;
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
            const float dx = dxs[x];
            float dy = fy - cy;
            const float wobble = x == 0 ? 1.57f : fastAtan(dy / dx);
            const float r = fastSqrt(dx2s[x] + dy2);
            const float m = pulse * fastSin(6.0f * wobble);
            const float o = (200.0f / r) * 80.0f + 100.0f * m; // infinite at the centre
            if (dy == 0.0f) {
                // Moves the centre off this row for the rest of the call, keeping dx / dy finite.
                cy = cy + 0.1f;
                dy = fy - cy;
            }
            const float ang = fastAtan(dx / dy) / 6.2832f + turn;
            const float v = 2.0f * (1.0f - (o + 1000.0f) / 2000.0f) - m / 3.0f;

            uint32_t w = 0;
            if (v >= 0.0f && textured) {
                const uint32_t u = tunnelWrap((o + scroll) * texW * 0.004f, maskU);
                const uint32_t vv = tunnelWrap(texH4 * ang, maskV);
                const uint32_t texel = warpLoad(picture->pixels, static_cast<int32_t>(vv * picture->width + u));
                w = tunnelShade(texel, v);
            }
            const int32_t i = y * FRAME_WIDTH + x;
            const uint32_t blended = tunnelBlend(feedback[i], w);
            feedback[i] = blended;
            std::memcpy(pixels + static_cast<size_t>(i) * 4, &blended, 4);
        }
    }
}
