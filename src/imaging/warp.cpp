// Sine warp, glitch shift and tunnel. The warps assemble their result in a scratch frame from the
// unchanged input and copy it back; the tunnel writes each pixel once.
#include "imaging/warp.h"

#include "convert/random.h"
#include "imaging/frame.h"
#include "render3d/fastmath.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// Pixel words are read and written in memory order: red is the low byte of a little-endian word.
static_assert(std::endian::native == std::endian::little);
static_assert(TUNNEL_FEEDBACK_WORDS == FRAME_PIXELS);

// The warps' result frame, dead after each call. Main thread only.
alignas(64) uint32_t warpScratch[FRAME_PIXELS];

uint32_t warpLoad(const uint8_t* pixels, size_t index) {
    uint32_t word;
    std::memcpy(&word, pixels + index * 4, 4);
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

// trunc(v) AND mask, as the two's-complement value would be masked; masks are below 2^16, so values
// too large for an int64 (and NaN) have no low bits left and give 0.
uint32_t tunnelWrap(float v, uint32_t mask) {
    if (std::fabs(v) < 2147483648.0f) return static_cast<uint32_t>(static_cast<int32_t>(v)) & mask;
    if (!(std::fabs(v) < 4.6e18f)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(v)) & mask);
}

// ---- tunnel ----------------------------------------------------------------------------------------
//
// Per pixel the tunnel needs two table arctangents, a table sine of six times the first, a table
// square root and a handful of divisions. Everything here gives the same bits as calling fastAtan,
// fastSin and fastSqrt pixel by pixel; it only avoids the calls and lets the plain arithmetic run
// several lanes at a time:
//  - fastAtan(q) is one of 1024 values, picked by the sign of q, whether |q| < 1, and a table step
//    k (trunc(|q| * 256), or trunc(256 / |q|) held to 255). The values are read from fastAtan
//    itself, once, at arguments that select each step; so are fastSin(6 * value) and value / 6.2832.
//  - fastSqrt(s) = floor(sqrt(n)) / 16 with n = trunc(s * 256): the floor is taken through a
//    hardware square root and made exact (tunnelRadiusSteps); (200 / r) * 80 is then a table by k.

// Index of fastAtan's result: bit 9 the sign, bit 8 the |q| >= 1 branch, bits 0..7 the step.
inline constexpr int32_t TUNNEL_ATAN_VALUES = 1024;
// The wobble angle of column 0, 1.57, gets the slot after them in the per-call tables.
inline constexpr int32_t TUNNEL_WOBBLE_COLUMN0 = TUNNEL_ATAN_VALUES;
// Radius steps: floor(sqrt(n)) for n up to 2^31 - 1.
inline constexpr int32_t TUNNEL_RADIUS_STEPS = 46341;

// Pure functions of the table math, filled on first use. Main thread only.
struct {
    bool ready;
    float value[TUNNEL_ATAN_VALUES];  // fastAtan's results, index as above
    float sin6[TUNNEL_ATAN_VALUES];   // fastSin(6 * value)
    float angle[TUNNEL_ATAN_VALUES];  // fastAtan value / 6.2832
    float depth[TUNNEL_RADIUS_STEPS]; // (200 / r) * 80 for r = k / 16; infinite for k = 0
} tunnelTables;

// fastAtan's choice of value for q, as an index into the tables. Written as bit operations on the
// float patterns, without branches, so that a row of them runs several lanes at a time: for floats
// of one sign the patterns order as the values do, and NaNs lie above infinity. As in fastAtan,
// -0 counts as positive and a NaN takes the |q| >= 1 branch at step 255.
uint32_t tunnelBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

float tunnelFloat(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

int32_t tunnelAtanIndex(float q) {
    constexpr uint32_t ONE = 0x3F80'0000u;      // 1.0f
    constexpr uint32_t HELD = 0x437F'0000u;     // 255.0f, the last step
    constexpr uint32_t INFINITE = 0x7F80'0000u; // the largest pattern that is not a NaN
    const uint32_t qBits = tunnelBits(q);
    const uint32_t mBits = qBits & 0x7FFF'FFFFu;
    const float m = tunnelFloat(mBits);
    const uint32_t inverseBits = tunnelBits(256.0f / m); // 0 or above, or NaN
    const uint32_t lowBits = tunnelBits(m * 256.0f);
    const uint32_t heldBits = inverseBits < HELD ? inverseBits : HELD;
    const uint32_t high = mBits >= ONE ? 1u : 0u;
    const uint32_t pick = 0u - high; // all ones for the |q| >= 1 branch
    const uint32_t stepBits = (heldBits & pick) | (lowBits & ~pick);
    // Below 0: the sign bit, and a magnitude pattern from 1 to that of infinity (neither -0 nor NaN).
    const uint32_t negative = (qBits >> 31) & (mBits - 1u < INFINITE ? 1u : 0u);
    return static_cast<int32_t>(negative << 9 | high << 8) | static_cast<int32_t>(tunnelFloat(stepBits));
}

// A positive argument of fastAtan that selects step k of the given branch: k / 256 below 1 (a tiny
// number for step 0, so that its negative is one); at or above 1 one whose 256 / x truncates to k
// (1 itself gives 256, held to 255).
float tunnelAtanProbe(int32_t branch, int32_t k) {
    if (branch == 0) return k == 0 ? 1.0e-6f : static_cast<float>(k) / 256.0f; // not 0: -0 is positive
    if (k == 255) return 1.0f;
    if (k == 0) return 512.0f;
    return 256.0f / (static_cast<float>(k) + 0.5f);
}

void tunnelPrepareTables() {
    for (int32_t i = 0; i < TUNNEL_ATAN_VALUES; ++i) {
        const float probe = tunnelAtanProbe((i >> 8) & 1, i & 255);
        const float q = (i >> 9) ? -probe : probe;
        assert(tunnelAtanIndex(q) == i);
        const float a = fastAtan(q);
        tunnelTables.value[i] = a;
        tunnelTables.sin6[i] = fastSin(6.0f * a);
        tunnelTables.angle[i] = a / 6.2832f;
    }
    for (int32_t k = 0; k < TUNNEL_RADIUS_STEPS; ++k)
        tunnelTables.depth[k] = (200.0f / (static_cast<float>(k) * 0.0625f)) * 80.0f;
    tunnelTables.ready = true;
}

// n = trunc(s * 256) of fastSqrt (s is a sum of squares; NaN gives 0). fastSqrt holds n at 2^31 - 1;
// here it is held at the largest float below 2^31, whose root has the same floor, 46340.
int32_t tunnelRadiusIndex(float s) {
    float scaled = s * 256.0f;
    scaled = scaled > 0.0f ? scaled : 0.0f;
    scaled = scaled < 2147483520.0f ? scaled : 2147483520.0f;
    return static_cast<int32_t>(scaled);
}

// k = floor(sqrt(n)) for a row of n >= 0.
void tunnelRadiusSteps(const int32_t* n, int32_t* k) {
    static_assert(FRAME_WIDTH % 4 == 0);
#if defined(__SSE2__)
    // Below 2^24 (radii under 256 pixels: every row of a centre inside the frame) n is exact as a
    // float, and so is k * k for the k of its float square root. That root is correctly rounded,
    // so it never falls below the floor (a whole number the float holds) and at most rounds up
    // onto the next one; one step down where k * k > n makes it exact. Four lanes at a time;
    // n >= 0, so no lane needs an error path.
    int32_t largest = 0;
    for (int32_t x = 0; x < FRAME_WIDTH; ++x) largest = n[x] > largest ? n[x] : largest;
    if (largest < (1 << 24)) {
        for (int32_t x = 0; x < FRAME_WIDTH; x += 4) {
            const __m128 f = _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n + x)));
            const __m128i root = _mm_cvttps_epi32(_mm_sqrt_ps(f));
            const __m128 rootF = _mm_cvtepi32_ps(root);
            const __m128i over = _mm_castps_si128(_mm_cmpgt_ps(_mm_mul_ps(rootF, rootF), f)); // -1 or 0
            _mm_storeu_si128(reinterpret_cast<__m128i*>(k + x), _mm_add_epi32(root, over));
        }
        return;
    }
    // Larger n through the double square root, which is exact for every n below 2^31 (sqrt(k^2 - 1)
    // lies more than 1 / (2k) below k, far beyond the double's rounding).
    for (int32_t x = 0; x < FRAME_WIDTH; x += 2) {
        const __m128d root =
            _mm_sqrt_pd(_mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(n + x))));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(k + x), _mm_cvttpd_epi32(root));
    }
#else
    for (int32_t x = 0; x < FRAME_WIDTH; ++x)
        k[x] = static_cast<int32_t>(std::sqrt(static_cast<double>(n[x])));
#endif
}

// One row of the tunnel's per-pixel quantities, per column, and the per-call tables of the ripple
// m (100 * m and m / 3 alongside) by wobble index. Scratch of drawTunnel, dead after each call.
// Main thread only.
struct {
    float dx[FRAME_WIDTH], dx2[FRAME_WIDTH];
    int32_t wobble[FRAME_WIDTH], around[FRAME_WIDTH], n[FRAME_WIDTH], k[FRAME_WIDTH];
    float o[FRAME_WIDTH], third[FRAME_WIDTH], ang[FRAME_WIDTH], v[FRAME_WIDTH];
    float uArg[FRAME_WIDTH], vArg[FRAME_WIDTH];
    uint32_t lit[FRAME_WIDTH], index[FRAME_WIDTH], texel[FRAME_WIDTH], out[FRAME_WIDTH];
    float m100[TUNNEL_ATAN_VALUES + 1], m3[TUNNEL_ATAN_VALUES + 1];
} tunnelScratch;

// Clamped coordinate from a double sum: truncated toward zero, limited to 0..top; NaN gives 0.
int32_t warpClamp(double v, int32_t top) {
    if (!(v >= 0.0)) return 0; // below 0 (a sum in -1..0 truncates to 0 as well) and NaN
    if (v >= top) return top;
    return static_cast<int32_t>(v);
}
} // namespace

float tunnelAtan(float q) {
    if (!tunnelTables.ready) tunnelPrepareTables();
    return tunnelTables.value[tunnelAtanIndex(q)];
}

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
            out[x] = warpLoad(pixels, static_cast<size_t>(v * FRAME_WIDTH + u));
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
            warpScratch[i] = warpLoad(pixels, s < 0 ? 0 : static_cast<size_t>(s));
            if (s < LAST) ++s;
        }
    }
    std::memcpy(pixels, warpScratch, sizeof warpScratch);
}

void drawTunnel(float cx, float cy, const Image* picture, uint8_t* pixels, uint32_t* feedback) {
    if (!tunnelTables.ready) tunnelPrepareTables();
    auto& row = tunnelScratch;
    const float t = static_cast<float>(frameGetTime());
    const float pulse = 0.5f * fastSin(t / 1000.0f) + 0.5f;
    const float turn = 0.0001f * t;
    const float scroll = 0.45f * t;
    const bool textured = picture->pixels && picture->width > 0 && picture->height > 0;
    const float texW = static_cast<float>(picture->width);
    const float texH4 = static_cast<float>(4 * picture->height);
    const uint32_t maskU = textured ? picture->width - 1u : 0u;
    const uint32_t maskV = textured ? picture->height - 1u : 0u;

    // The ripple m = pulse * fastSin(6 * A) for every wobble angle A of this call.
    for (int32_t i = 0; i <= TUNNEL_ATAN_VALUES; ++i) {
        const float m = pulse * (i == TUNNEL_WOBBLE_COLUMN0 ? fastSin(6.0f * 1.57f) : tunnelTables.sin6[i]);
        row.m100[i] = 100.0f * m;
        row.m3[i] = m / 3.0f;
    }
    // dx and dx * dx per column: cx stays put for the whole call.
    for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
        row.dx[x] = static_cast<float>(x) - cx;
        row.dx2[x] = row.dx[x] * row.dx[x];
    }

    for (int32_t y = 0; y < FRAME_HEIGHT; ++y) {
        const float fy = static_cast<float>(y);
        // dy is the same for every pixel of a row until the centre moves, which happens at the
        // row's first pixel when dy is exactly 0 there; the moved centre then holds for the rest
        // of the row and the call. Should the 0.1 vanish in the rounding (a centre far out), dy
        // stays 0 and every further move is the same no-op.
        const float dyStart = fy - cy;
        float dy = dyStart;
        if (dyStart == 0.0f) {
            cy = cy + 0.1f;
            dy = fy - cy;
        }
        // The radius uses the row's dy as it was at its first pixel, even after the centre moves.
        const float dy2 = dyStart * dyStart;

        // Wobble angle A = fastAtan(dy / dx) (1.57 in column 0 whatever dx is), angle around the
        // centre fastAtan(dx / dy), and the radius: first the lane-parallel arithmetic, then the
        // table reads, then the shading.
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) row.wobble[x] = tunnelAtanIndex(dy / row.dx[x]);
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) row.around[x] = tunnelAtanIndex(row.dx[x] / dy);
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) row.n[x] = tunnelRadiusIndex(row.dx2[x] + dy2);
        row.wobble[0] = TUNNEL_WOBBLE_COLUMN0;
        tunnelRadiusSteps(row.n, row.k);
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
            // o = (200 / r) * 80 + 100 * m, the depth; infinite at the centre.
            row.o[x] = tunnelTables.depth[row.k[x]] + row.m100[row.wobble[x]];
            row.third[x] = row.m3[row.wobble[x]];
            row.ang[x] = tunnelTables.angle[row.around[x]] + turn;
        }
        // Brightness, and whether the pixel is lit: v >= 0 (+-0, or a positive pattern up to that of
        // infinity; a NaN is not) in a picture that has pixels. Selecting with bit masks rather
        // than branches lets the compiler run several lanes at once.
        const uint32_t litPicture = textured ? ~0u : 0u;
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
            const float v = 2.0f * (1.0f - (row.o[x] + 1000.0f) / 2000.0f) - row.third[x];
            const uint32_t vBits = tunnelBits(v);
            const uint32_t magnitude = vBits & 0x7FFF'FFFFu;
            row.lit[x] = (magnitude == 0 || vBits <= 0x7F80'0000u) ? litPicture : 0u;
            row.v[x] = tunnelFloat(vBits & row.lit[x]); // 0 where unlit, before it is scaled
        }

        // Texture coordinates of the lit pixels (the others take texel 0 and drop it). Where every
        // coordinate of the row lies within +-2^31, as in all rows of the show, they are truncated
        // lanes at a time; otherwise each goes through the full wrap.
        uint32_t fits = 1;
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
            const uint32_t uBits = tunnelBits((row.o[x] + scroll) * texW * 0.004f) & row.lit[x];
            const uint32_t vBits = tunnelBits(texH4 * row.ang[x]) & row.lit[x];
            fits &= ((uBits & 0x7FFF'FFFFu) < 0x4F00'0000u ? 1u : 0u) &
                    ((vBits & 0x7FFF'FFFFu) < 0x4F00'0000u ? 1u : 0u);
            row.uArg[x] = tunnelFloat(uBits);
            row.vArg[x] = tunnelFloat(vBits);
        }
        if (textured) {
            const uint32_t width = picture->width;
            if (fits) {
                for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
                    const uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(row.uArg[x])) & maskU;
                    const uint32_t vv = static_cast<uint32_t>(static_cast<int32_t>(row.vArg[x])) & maskV;
                    row.index[x] = vv * width + u;
                }
            } else {
                for (int32_t x = 0; x < FRAME_WIDTH; ++x)
                    row.index[x] = tunnelWrap(row.vArg[x], maskV) * width + tunnelWrap(row.uArg[x], maskU);
            }
            for (int32_t x = 0; x < FRAME_WIDTH; ++x) row.texel[x] = warpLoad(picture->pixels, row.index[x]);
        }

        // Shade and blend; an unlit pixel, or any pixel of an empty picture, is w = 0.
        uint32_t* fb = feedback + y * FRAME_WIDTH;
        uint32_t* out = row.out;
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
            const uint32_t w = tunnelShade(row.texel[x] & row.lit[x], row.v[x]);
            const uint32_t blended = tunnelBlend(fb[x], w);
            fb[x] = blended;
            out[x] = blended;
        }
        std::memcpy(pixels + y * FRAME_PITCH, out, FRAME_PITCH);
    }
}
