// Sine warp, glitch shift and tunnel. The warps assemble their result in a scratch frame from the
// unchanged input and copy it back; the tunnel writes each pixel once.
#include "imaging/warp.h"

#include "convert/random.h"
#include "imaging/frame.h"
#include "render3d/fastmath.h"

#include <algorithm>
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
//    hardware square root and made exact (tunnelDepthLanes).

// Index of fastAtan's result: bit 9 the sign, bit 8 the |q| >= 1 branch, bits 0..7 the step.
inline constexpr int32_t TUNNEL_ATAN_VALUES = 1024;
// The wobble angle of column 0, 1.57, gets the slot after them in the per-call tables.
inline constexpr int32_t TUNNEL_WOBBLE_COLUMN0 = TUNNEL_ATAN_VALUES;

// Pure functions of the table math, filled on first use. Main thread only.
struct {
    bool ready;
    float value[TUNNEL_ATAN_VALUES];  // fastAtan's results, index as above
    float sin6[TUNNEL_ATAN_VALUES];   // fastSin(6 * value)
    float angle[TUNNEL_ATAN_VALUES];  // fastAtan value / 6.2832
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
    tunnelTables.ready = true;
}

// Scratch and per-call tables of drawTunnel, dead after each call. Main thread only.
//  dx, dx2: x - cx and its square per column (cx stays put for the whole call);
//  ripple: per wobble index the ripple m as 100 * m and m / 3, side by side so that one read
//          fetches both;
//  row: per index of the angle around the centre, the texture row it picks as an offset,
//       trunc(4 H ang) AND (H - 1) times the width (ang = value / 6.2832 + 0.0001 T).
struct TunnelRipple {
    float m100, m3;
};
struct {
    alignas(16) float dx[FRAME_WIDTH];
    alignas(16) float dx2[FRAME_WIDTH];
    TunnelRipple ripple[TUNNEL_ATAN_VALUES + 1];
    uint32_t row[TUNNEL_ATAN_VALUES];
} tunnelScratch;

// What a row of the tunnel needs beyond its dy: the call's time terms and the picture.
struct TunnelCall {
    float scroll, texW;
    uint32_t maskU;
    const uint8_t* texels;
};

// n = trunc(s * 256) of fastSqrt (s is a sum of squares; NaN gives 0). fastSqrt holds n at 2^31 - 1;
// here it is held at the largest float below 2^31, whose root has the same floor, 46340.
int32_t tunnelRadiusIndex(float s) {
    float scaled = s * 256.0f;
    scaled = scaled > 0.0f ? scaled : 0.0f;
    scaled = scaled < 2147483520.0f ? scaled : 2147483520.0f;
    return static_cast<int32_t>(scaled);
}

#if defined(__SSE2__)
// tunnelAtanIndex of four quotients, with the same bits. The step is the smaller of m * 256 and
// min(256 / m, 255): below 1 the second is 255 or more and can only win where the first truncates
// to 255 as well; from 1 on the first is 256 or more. A NaN m takes the 255 (a float minimum picks
// its second operand when either is a NaN). q < 0 holds exactly for the patterns with the sign bit
// and a magnitude from 1 to that of infinity; the magnitude patterns have the top bit clear, so a
// signed comparison orders them.
__m128i tunnelAtanIndexLanes(__m128 q) {
    const __m128i mBits = _mm_and_si128(_mm_castps_si128(q), _mm_set1_epi32(0x7FFF'FFFF));
    const __m128 m = _mm_castsi128_ps(mBits);
    const __m128 held = _mm_min_ps(_mm_div_ps(_mm_set1_ps(256.0f), m), _mm_set1_ps(255.0f));
    const __m128 step = _mm_min_ps(_mm_mul_ps(m, _mm_set1_ps(256.0f)), held);
    const __m128i high = _mm_cmpgt_epi32(mBits, _mm_set1_epi32(0x3F80'0000 - 1)); // |q| >= 1, or NaN
    const __m128i negative = _mm_castps_si128(_mm_cmplt_ps(q, _mm_setzero_ps()));
    const __m128i branch = _mm_or_si128(_mm_and_si128(negative, _mm_set1_epi32(512)),
                                        _mm_and_si128(high, _mm_set1_epi32(256)));
    return _mm_or_si128(branch, _mm_cvttps_epi32(step));
}

// The depth (200 / r) * 80 for four n = trunc(s * 256) >= 0, r = k / 16 with k = floor(sqrt(n)),
// as a float computation in this order (infinite for k = 0). Below 2^24 (wide false: radii under
// 256 pixels, every pixel of a centre inside the frame) n is exact as a float, and so is k * k for
// the k of its float square root. That root is correctly rounded, so it never falls below the floor
// (a whole number the float holds) and at most rounds up onto the next one; one step down where
// k * k > n makes it exact. Larger n go through the double square root, which is exact for every n
// below 2^31 (sqrt(k^2 - 1) lies more than 1 / (2k) below k, far beyond the double's rounding).
template <bool wide> __m128 tunnelDepthLanes(__m128i n) {
    __m128 k;
    if (!wide) {
        const __m128 f = _mm_cvtepi32_ps(n);
        const __m128 root = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_sqrt_ps(f)));
        const __m128 over = _mm_cmpgt_ps(_mm_mul_ps(root, root), f);
        k = _mm_sub_ps(root, _mm_and_ps(over, _mm_set1_ps(1.0f)));
    } else {
        const __m128i low = _mm_cvttpd_epi32(_mm_sqrt_pd(_mm_cvtepi32_pd(n)));
        const __m128i high = _mm_cvttpd_epi32(_mm_sqrt_pd(_mm_cvtepi32_pd(_mm_srli_si128(n, 8))));
        k = _mm_cvtepi32_ps(_mm_unpacklo_epi64(low, high));
    }
    return _mm_mul_ps(_mm_div_ps(_mm_set1_ps(200.0f), _mm_mul_ps(k, _mm_set1_ps(0.0625f))), _mm_set1_ps(80.0f));
}

// One row's per-pixel results between the passes of tunnelRowLanes. Scratch, dead after each row.
// Main thread only.
struct {
    alignas(16) uint32_t wobble[FRAME_WIDTH]; // ripple index
    alignas(16) uint32_t around[FRAME_WIDTH]; // index of the angle around the centre
    alignas(16) float depth[FRAME_WIDTH];     // (200 / r) * 80
    alignas(16) uint32_t texel[FRAME_WIDTH];  // texel index
    alignas(16) float shade[FRAME_WIDTH];     // v where lit, else 0
    alignas(16) float uArg[FRAME_WIDTH];      // depth coordinate before truncation; 0 where unlit
} tunnelPass;

// One row of the tunnel, four pixels at a time: the same operations in the same order as the
// scalar form below, lane by lane. Three passes over the row, each with short dependency chains,
// so that the processor overlaps many groups of four (a single pass chains four divisions, two
// table reads and a texel read per group, and stalls on them): the indices and the depth; the
// ripple, brightness and texel index; the texel, its shading and the blend. Table reads are the
// only steps taken one lane at a time; their indices come from the previous pass's arrays.
template <bool wide> void tunnelRowLanes(const TunnelCall& call, float dyOne, float dy2One, uint32_t* fb, uint8_t* pixels) {
    static_assert(FRAME_WIDTH % 4 == 0);
    auto& pass = tunnelPass;
    const __m128 dy = _mm_set1_ps(dyOne);
    const __m128 dy2 = _mm_set1_ps(dy2One);
    for (int32_t x = 0; x < FRAME_WIDTH; x += 4) {
        const __m128 dx = _mm_load_ps(tunnelScratch.dx + x);
        _mm_store_si128(reinterpret_cast<__m128i*>(pass.wobble + x), tunnelAtanIndexLanes(_mm_div_ps(dy, dx)));
        _mm_store_si128(reinterpret_cast<__m128i*>(pass.around + x), tunnelAtanIndexLanes(_mm_div_ps(dx, dy)));
    }
    for (int32_t x = 0; x < FRAME_WIDTH; x += 4) {
        // n as tunnelRadiusIndex takes it: NaN and values at or below 0 give 0.
        __m128 scaled = _mm_mul_ps(_mm_add_ps(_mm_load_ps(tunnelScratch.dx2 + x), dy2), _mm_set1_ps(256.0f));
        scaled = _mm_min_ps(_mm_max_ps(scaled, _mm_setzero_ps()), _mm_set1_ps(2147483520.0f));
        _mm_store_ps(pass.depth + x, tunnelDepthLanes<wide>(_mm_cvttps_epi32(scaled)));
    }
    pass.wobble[0] = TUNNEL_WOBBLE_COLUMN0;

    const TunnelRipple* ripple = tunnelScratch.ripple;
    const uint32_t* rowStart = tunnelScratch.row;
    for (int32_t x = 0; x < FRAME_WIDTH; x += 4) {
        // The ripple pairs of the four wobble indices, split into 100 * m and m / 3.
        const auto pair = [&](int32_t i) {
            return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ripple + pass.wobble[x + i])));
        };
        const __m128 pairs01 = _mm_movelh_ps(pair(0), pair(1));
        const __m128 pairs23 = _mm_movelh_ps(pair(2), pair(3));
        const __m128 m100 = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 m3 = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 o = _mm_add_ps(_mm_load_ps(pass.depth + x), m100);
        const __m128 v = _mm_sub_ps(
            _mm_mul_ps(_mm_set1_ps(2.0f),
                       _mm_sub_ps(_mm_set1_ps(1.0f), _mm_div_ps(_mm_add_ps(o, _mm_set1_ps(1000.0f)), _mm_set1_ps(2000.0f)))),
            m3);
        // Lit where v >= 0: +-0 or a positive value up to infinity, never a NaN. Unlit pixels shade
        // with 0, so whatever texel they read they draw 0.
        const __m128 lit = _mm_cmpge_ps(v, _mm_setzero_ps());
        _mm_store_ps(pass.shade + x, _mm_and_ps(v, lit));
        const __m128 uArg = _mm_and_ps(
            _mm_mul_ps(_mm_mul_ps(_mm_add_ps(o, _mm_set1_ps(call.scroll)), _mm_set1_ps(call.texW)), _mm_set1_ps(0.004f)),
            lit);
        _mm_store_ps(pass.uArg + x, uArg);
    }
    for (int32_t x = 0; x < FRAME_WIDTH; x += 4) {
        // The depth coordinate, truncated four at a time where all lie within +-2^31 (every pixel
        // of the show), otherwise each through the full wrap.
        const __m128 uArg = _mm_load_ps(pass.uArg + x);
        __m128i u;
        const __m128 uMagnitude = _mm_and_ps(uArg, _mm_castsi128_ps(_mm_set1_epi32(0x7FFF'FFFF)));
        if (_mm_movemask_ps(_mm_cmplt_ps(uMagnitude, _mm_set1_ps(2147483648.0f))) == 15) {
            u = _mm_and_si128(_mm_cvttps_epi32(uArg), _mm_set1_epi32(static_cast<int32_t>(call.maskU)));
        } else {
            alignas(16) float us[4];
            _mm_store_ps(us, uArg);
            u = _mm_setr_epi32(static_cast<int32_t>(tunnelWrap(us[0], call.maskU)),
                               static_cast<int32_t>(tunnelWrap(us[1], call.maskU)),
                               static_cast<int32_t>(tunnelWrap(us[2], call.maskU)),
                               static_cast<int32_t>(tunnelWrap(us[3], call.maskU)));
        }
        // A row start plus a u within the mask is always a texel of the picture.
        const uint32_t* around = pass.around + x;
        const __m128i start = _mm_setr_epi32(static_cast<int32_t>(rowStart[around[0]]), static_cast<int32_t>(rowStart[around[1]]),
                                             static_cast<int32_t>(rowStart[around[2]]), static_cast<int32_t>(rowStart[around[3]]));
        _mm_store_si128(reinterpret_cast<__m128i*>(pass.texel + x), _mm_add_epi32(start, u));
    }

    // tunnelShade and tunnelBlend, lane by lane. A lit v stays below 1.5 (o >= -100 and m / 3 >= -1/3
    // hold it to 2 * 0.55 + 1/3), so trunc(v * field) is at most 22: its bits 1..3 are the field's
    // part of the blend, its bit 4 lands on the next field's bit 0, which the blend drops as well,
    // so the fields need no AND 15 before they are combined.
    const __m128i nibble = _mm_set1_epi32(15);
    const __m128i fields = _mm_set1_epi32(0x7770);
    for (int32_t x = 0; x < FRAME_WIDTH; x += 4) {
        const uint32_t* at = pass.texel + x;
        const __m128i texel = _mm_setr_epi32(static_cast<int32_t>(warpLoad(call.texels, at[0])),
                                             static_cast<int32_t>(warpLoad(call.texels, at[1])),
                                             static_cast<int32_t>(warpLoad(call.texels, at[2])),
                                             static_cast<int32_t>(warpLoad(call.texels, at[3])));
        const __m128 shade = _mm_load_ps(pass.shade + x);
        const auto field = [&](int k) {
            const __m128 f = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(texel, k), nibble));
            return _mm_slli_epi32(_mm_cvttps_epi32(_mm_mul_ps(shade, f)), k);
        };
        const __m128i w = _mm_or_si128(_mm_or_si128(field(4), field(8)), field(12));
        __m128i* fbAt = reinterpret_cast<__m128i*>(fb + x);
        const __m128i blended = _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(fbAt), 1), fields),
                                              _mm_and_si128(_mm_srli_epi32(w, 1), fields));
        _mm_storeu_si128(fbAt, blended);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + x * 4), blended);
    }
}

// One row of the tunnel. The row's largest n lies at one of its ends (dx * dx, the sum and the
// scaling are monotone), which tells whether any of its roots needs the double square root.
void tunnelRow(const TunnelCall& call, float dy, float dy2, uint32_t* fb, uint8_t* pixels) {
    const float far = std::max(tunnelScratch.dx2[0], tunnelScratch.dx2[FRAME_WIDTH - 1]);
    if (tunnelRadiusIndex(far + dy2) < (1 << 24)) {
        tunnelRowLanes<false>(call, dy, dy2, fb, pixels);
    } else {
        tunnelRowLanes<true>(call, dy, dy2, fb, pixels);
    }
}
#else
// One row of the tunnel, pixel by pixel. The double square root is exact for every n below 2^31
// (sqrt(k^2 - 1) lies more than 1 / (2k) below k, far beyond the double's rounding).
void tunnelRow(const TunnelCall& call, float dy, float dy2, uint32_t* fb, uint8_t* pixels) {
    for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
        const float dx = tunnelScratch.dx[x];
        const int32_t wobble = x == 0 ? TUNNEL_WOBBLE_COLUMN0 : tunnelAtanIndex(dy / dx);
        const int32_t around = tunnelAtanIndex(dx / dy);
        const int32_t n = tunnelRadiusIndex(tunnelScratch.dx2[x] + dy2);
        const auto k = static_cast<float>(static_cast<int32_t>(std::sqrt(static_cast<double>(n))));
        // o = (200 / r) * 80 + 100 * m, the depth; infinite at the centre.
        const TunnelRipple& ripple = tunnelScratch.ripple[wobble];
        const float o = (200.0f / (k * 0.0625f)) * 80.0f + ripple.m100;
        const float v = 2.0f * (1.0f - (o + 1000.0f) / 2000.0f) - ripple.m3;
        uint32_t w = 0;
        if (v >= 0.0f) { // +-0 or a positive value up to infinity, never a NaN
            const uint32_t u = tunnelWrap((o + call.scroll) * call.texW * 0.004f, call.maskU);
            w = tunnelShade(warpLoad(call.texels, tunnelScratch.row[around] + u), v);
        }
        const uint32_t blended = tunnelBlend(fb[x], w);
        fb[x] = blended;
        std::memcpy(pixels + x * 4, &blended, 4);
    }
}
#endif

#if !defined(__SSE2__)
// Clamped coordinate from a double sum: truncated toward zero, limited to 0..top; NaN gives 0.
int32_t warpClamp(double v, int32_t top) {
    if (!(v >= 0.0)) return 0; // below 0 (a sum in -1..0 truncates to 0 as well) and NaN
    if (v >= top) return top;
    return static_cast<int32_t>(v);
}
#endif
} // namespace

float tunnelAtan(float q) {
    if (!tunnelTables.ready) tunnelPrepareTables();
    return tunnelTables.value[tunnelAtanIndex(q)];
}

void frameSineWarp(uint8_t* pixels, float a, float b, float c, float d, float e) {
    const float f = static_cast<float>(frameGetTime()) * e;
    // The column phase m does not depend on the row: its sine and cosine are taken once per column,
    // and so is c * sin(m).
    alignas(16) double shiftU[FRAME_WIDTH]; // c * sin(m)
    alignas(16) double cosM[FRAME_WIDTH];
    for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
        const float m = f + static_cast<float>(x) * a;
        shiftU[x] = static_cast<double>(c) * fastSin(m);
        cosM[x] = fastCos(m);
    }
    const double dd = d;
    for (int32_t y = 0; y < FRAME_HEIGHT; ++y) {
        const float h = static_cast<float>(y) * b + f;
        const double sinH = fastSin(h);
        const double shiftV = dd * fastCos(h);
        uint32_t* out = warpScratch + y * FRAME_WIDTH;
#if defined(__SSE2__)
        // Two columns per lane pair, the same double sums in the same order; warpClamp as a
        // maximum with 0 (which also takes a NaN to 0), a minimum with the last column or row,
        // and a truncation.
        static_assert(FRAME_WIDTH % 4 == 0);
        const __m128d sinHLanes = _mm_set1_pd(sinH);
        const __m128d shiftVLanes = _mm_set1_pd(shiftV);
        const __m128d rowLanes = _mm_set1_pd(static_cast<double>(y));
        const __m128d zero = _mm_setzero_pd();
        const __m128d lastColumn = _mm_set1_pd(FRAME_WIDTH - 1);
        const __m128d lastRow = _mm_set1_pd(FRAME_HEIGHT - 1);
        __m128d column = _mm_setr_pd(0.0, 1.0);
        const __m128d two = _mm_set1_pd(2.0);
        for (int32_t x = 0; x < FRAME_WIDTH; x += 4) {
            const auto coordinates = [&](int32_t at, __m128d columns) {
                const __m128d u = _mm_add_pd(_mm_add_pd(columns, sinHLanes), _mm_load_pd(shiftU + at));
                const __m128d v = _mm_add_pd(_mm_add_pd(rowLanes, _mm_load_pd(cosM + at)), shiftVLanes);
                const __m128i uu = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(u, zero), lastColumn));
                const __m128i vv = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(v, zero), lastRow));
                // v * 160 + u
                return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(vv, 7), _mm_slli_epi32(vv, 5)), uu);
            };
            static_assert(FRAME_WIDTH == 160);
            const __m128i low = coordinates(x, column);
            column = _mm_add_pd(column, two);
            const __m128i high = coordinates(x + 2, column);
            column = _mm_add_pd(column, two);
            alignas(16) uint32_t index[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_unpacklo_epi64(low, high));
            for (int32_t i = 0; i < 4; ++i) out[x + i] = warpLoad(pixels, index[i]);
        }
#else
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
            const int32_t u = warpClamp(static_cast<double>(x) + sinH + shiftU[x], FRAME_WIDTH - 1);
            const int32_t v = warpClamp(static_cast<double>(y) + cosM[x] + shiftV, FRAME_HEIGHT - 1);
            out[x] = warpLoad(pixels, static_cast<size_t>(v * FRAME_WIDTH + u));
        }
#endif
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
    if (!picture->pixels || picture->width == 0 || picture->height == 0) {
        // No texels: every pixel shades to 0, whatever its depth and angle.
        for (int32_t i = 0; i < FRAME_PIXELS; ++i) {
            const uint32_t blended = tunnelBlend(feedback[i], 0u);
            feedback[i] = blended;
            std::memcpy(pixels + i * 4, &blended, 4);
        }
        return;
    }
    const float t = static_cast<float>(frameGetTime());
    const float pulse = 0.5f * fastSin(t / 1000.0f) + 0.5f;
    TunnelCall call{};
    call.scroll = 0.45f * t;
    call.texW = static_cast<float>(picture->width);
    call.maskU = picture->width - 1u;
    call.texels = picture->pixels;
    // The ripple m = pulse * fastSin(6 * A) for every wobble angle A of this call.
    for (int32_t i = 0; i <= TUNNEL_ATAN_VALUES; ++i) {
        const float m = pulse * (i == TUNNEL_WOBBLE_COLUMN0 ? fastSin(6.0f * 1.57f) : tunnelTables.sin6[i]);
        tunnelScratch.ripple[i] = TunnelRipple{100.0f * m, m / 3.0f};
    }
    // The texture row of every angle around the centre: ang = value / 6.2832 + 0.0001 T, then
    // trunc(4 H ang) AND (H - 1), times the width (a product below 2^32).
    const float turn = 0.0001f * t;
    const float texH4 = static_cast<float>(4 * picture->height);
    const uint32_t maskV = picture->height - 1u;
    for (int32_t i = 0; i < TUNNEL_ATAN_VALUES; ++i)
        tunnelScratch.row[i] = tunnelWrap(texH4 * (tunnelTables.angle[i] + turn), maskV) * picture->width;
    for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
        tunnelScratch.dx[x] = static_cast<float>(x) - cx;
        tunnelScratch.dx2[x] = tunnelScratch.dx[x] * tunnelScratch.dx[x];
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
        // Wobble angle A = fastAtan(dy / dx) (1.57 in column 0 whatever dx is), angle around the
        // centre fastAtan(dx / dy), and the radius from the row's dy as it was at its first pixel,
        // even after the centre moves.
        tunnelRow(call, dy, dyStart * dyStart, feedback + y * FRAME_WIDTH, pixels + y * FRAME_PITCH);
    }
}
