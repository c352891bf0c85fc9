// Box blurs through running window sums: adding the pixel that enters the window and subtracting the
// one that leaves gives the same integer sums as adding up every window afresh, whatever the radius.
//
// Both passes run as "down the rows" sweeps over all lanes of a row at once (the four bytes of every
// pixel of a line), which the compiler turns into several lanes per instruction: the vertical pass
// over the rectangle as it stands, the horizontal pass over a transposed copy of it, in which the
// rectangle's columns are rows.
#include "imaging/blur.h"

#include "imaging/filter.h"
#include "imaging/frame.h"

#include <array>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// Pixel words are read and written in memory order: red is the low byte of a little-endian word.
static_assert(std::endian::native == std::endian::little);
// Exact division of a window sum s by its pixel count c in 16-bit lanes, for c up to 160 and s up
// to 255 * c (below 2^16): q = (s * BLUR_RECIPROCAL[c]) >> 16 with the reciprocal floor(2^16 / c)
// (65535 for c = 1) errs below s / c by less than s / 2^16 < 1, so q is s / c rounded down or one
// less; one step up where (q + 1) * c <= s (at most s + c, still below 2^16) makes it exact.
// Index: pixels in the window (a window never holds more than the frame's width); entry 0 unused.
inline constexpr int32_t BLUR_COUNT_MAX = FRAME_WIDTH;
constexpr std::array<uint16_t, BLUR_COUNT_MAX + 1> blurMakeReciprocals() {
    std::array<uint16_t, BLUR_COUNT_MAX + 1> table{};
    table[1] = 65535;
    for (uint32_t c = 2; c <= BLUR_COUNT_MAX; ++c) table[c] = static_cast<uint16_t>(65536u / c);
    return table;
}
constexpr std::array<uint16_t, BLUR_COUNT_MAX + 1> BLUR_RECIPROCAL = blurMakeReciprocals();

uint8_t blurDivide(uint16_t sum, uint16_t reciprocal, uint16_t count) {
    auto q = static_cast<uint16_t>((static_cast<uint32_t>(sum) * reciprocal) >> 16);
    const auto next = static_cast<uint16_t>((q + 1) * count);
    q = static_cast<uint16_t>(q + (next <= sum ? 1 : 0));
    return static_cast<uint8_t>(q);
}

// Lanes of one line: 4 bytes for each of up to 160 pixels.
inline constexpr int32_t BLUR_LANES_MAX = FRAME_WIDTH * 4;

// Per-call scratch, dead after each call. Main thread only.
//  across: the rectangle transposed, line x holding column x's pixels top to bottom (4 bytes each);
//  acrossOut: the horizontal pass's result, same layout;
//  down: the horizontal pass's result in frame layout, for the vertical pass to read;
//  keep: per pixel all ones where it takes its averages (the mask passed), else 0, in frame
//        layout; keepAcross the same transposed.
struct {
    alignas(64) uint8_t across[FRAME_BYTES];
    alignas(64) uint8_t acrossOut[FRAME_BYTES];
    alignas(64) uint8_t down[FRAME_BYTES];
    alignas(64) uint32_t keep[FRAME_PIXELS];
    alignas(64) uint8_t keepAcross[FRAME_BYTES];
    alignas(64) uint16_t sum[BLUR_LANES_MAX];
    alignas(64) uint32_t row[FRAME_WIDTH], taken[FRAME_WIDTH], keepRow[FRAME_WIDTH];
} blurScratch;

// Red, green and blue of a pixel word; the fourth byte is never written.
inline constexpr uint32_t BLUR_COLOUR_BYTES = 0x00FF'FFFFu;

// One output line of blurSweep in one pass over its lanes: each lane's average of the window sum
// into d (where keep is given, only where its mask byte is 0xFF, else the source byte s), then the
// sum moved on to the next line's window: plus the line that enters it (add), minus the one that
// leaves it (drop).
template <bool keep, bool add, bool drop>
void blurLine(uint16_t* sum, const uint8_t* s, const uint8_t* m, uint8_t* d, const uint8_t* in,
              const uint8_t* out, int32_t lanes, uint16_t k, uint16_t c) {
    for (int32_t l = 0; l < lanes; ++l) {
        uint16_t t = sum[l];
        const uint8_t avg = blurDivide(t, k, c);
        if (keep) {
            d[l] = static_cast<uint8_t>((avg & m[l]) | (s[l] & ~m[l]));
        } else {
            d[l] = avg;
        }
        if (add) t = static_cast<uint16_t>(t + in[l]);
        if (drop) t = static_cast<uint16_t>(t - out[l]);
        sum[l] = t;
    }
}

template <bool keep>
void blurLineAny(bool add, bool drop, uint16_t* sum, const uint8_t* s, const uint8_t* m, uint8_t* d,
                 const uint8_t* in, const uint8_t* out, int32_t lanes, uint16_t k, uint16_t c) {
    if (add && drop) {
        blurLine<keep, true, true>(sum, s, m, d, in, out, lanes, k, c);
    } else if (add) {
        blurLine<keep, true, false>(sum, s, m, d, in, out, lanes, k, c);
    } else if (drop) {
        blurLine<keep, false, true>(sum, s, m, d, in, out, lanes, k, c);
    } else {
        blurLine<keep, false, false>(sum, s, m, d, in, out, lanes, k, c);
    }
}

// Averages `count` lines of `lanes` bytes, line i at src + i * stride, over windows of 2r + 1 lines
// cut at both ends, into dst (same stride; a separate buffer, since later windows read src). Where keep is
// given, a lane takes its average only where keep is 0xFF and keeps the source byte elsewhere; where it is
// not, every lane takes it.
void blurSweep(const uint8_t* src, uint8_t* dst, const uint8_t* keep, int32_t count, int32_t lanes,
               int32_t stride, int32_t r) {
    uint16_t* sum = blurScratch.sum;
    for (int32_t l = 0; l < lanes; ++l) sum[l] = 0;
    const int32_t last = count - 1;
    const int32_t firstHi = r < last ? r : last;
    for (int32_t j = 0; j <= firstHi; ++j) {
        const uint8_t* s = src + j * stride;
        for (int32_t l = 0; l < lanes; ++l) sum[l] = static_cast<uint16_t>(sum[l] + s[l]);
    }
    for (int32_t i = 0; i < count; ++i) {
        const int32_t lo = i - r < 0 ? 0 : i - r;
        const int32_t hi = i + r > last ? last : i + r;
        const auto c = static_cast<uint16_t>(hi - lo + 1);
        const uint16_t k = BLUR_RECIPROCAL[c];
        const bool add = i + r + 1 <= last;
        const bool drop = lo == i - r;
        const uint8_t* in = add ? src + (i + r + 1) * stride : nullptr;
        const uint8_t* out = src + lo * stride;
        const uint8_t* s = src + i * stride;
        uint8_t* d = dst + i * stride;
        if (keep) {
            blurLineAny<true>(add, drop, sum, s, keep + i * stride, d, in, out, lanes, k, c);
        } else {
            blurLineAny<false>(add, drop, sum, s, nullptr, d, in, out, lanes, k, c);
        }
    }
}

// Copies the w by h pixel block at src (pitch srcPitch bytes) transposed into dst (pitch dstPitch).
void blurTranspose(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w,
                   int32_t h) {
    int32_t y = 0;
#if defined(__SSE2__)
    // Blocks of 4 by 4 pixels through registers; the last rows and columns one pixel at a time.
    for (; y + 4 <= h; y += 4) {
        int32_t x = 0;
        for (; x + 4 <= w; x += 4) {
            const auto row = [&](int32_t i) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (y + i) * srcPitch + x * 4));
            };
            const __m128i r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
            const __m128i t0 = _mm_unpacklo_epi32(r0, r1); // a0 b0 a1 b1
            const __m128i t1 = _mm_unpacklo_epi32(r2, r3); // c0 d0 c1 d1
            const __m128i t2 = _mm_unpackhi_epi32(r0, r1); // a2 b2 a3 b3
            const __m128i t3 = _mm_unpackhi_epi32(r2, r3); // c2 d2 c3 d3
            const auto put = [&](int32_t i, __m128i v) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (x + i) * dstPitch + y * 4), v);
            };
            put(0, _mm_unpacklo_epi64(t0, t1));
            put(1, _mm_unpackhi_epi64(t0, t1));
            put(2, _mm_unpacklo_epi64(t2, t3));
            put(3, _mm_unpackhi_epi64(t2, t3));
        }
        for (; x < w; ++x)
            for (int32_t i = 0; i < 4; ++i) std::memcpy(dst + x * dstPitch + (y + i) * 4, src + (y + i) * srcPitch + x * 4, 4);
    }
#endif
    for (; y < h; ++y) {
        uint32_t words[FRAME_WIDTH];
        std::memcpy(words, src + y * srcPitch, static_cast<size_t>(w) * 4);
        uint8_t* d = dst + y * 4;
        for (int32_t x = 0; x < w; ++x) std::memcpy(d + x * dstPitch, &words[x], 4);
    }
}

// keep (frame layout, rectangle only) says per lane whether the pixel takes its averages; null for
// every pixel.
void blurRun(uint8_t* pixels, const FrameRect& r, int32_t radius, const uint8_t* keep) {
    const int32_t w = r.x1 - r.x0;
    const int32_t h = r.y1 - r.y0;
    const int32_t origin = (r.y0 * FRAME_WIDTH + r.x0) * 4;
    const int32_t acrossPitch = h * 4;

    // Horizontal pass, on the transposed rectangle: its lines are the rectangle's columns.
    blurTranspose(pixels + origin, FRAME_PITCH, blurScratch.across, acrossPitch, w, h);
    const uint8_t* keepAcross = nullptr;
    if (keep) {
        blurTranspose(keep + origin, FRAME_PITCH, blurScratch.keepAcross, acrossPitch, w, h);
        keepAcross = blurScratch.keepAcross;
    }
    blurSweep(blurScratch.across, blurScratch.acrossOut, keepAcross, w, acrossPitch, acrossPitch, radius);
    uint8_t* down = blurScratch.down + origin;
    blurTranspose(blurScratch.acrossOut, acrossPitch, down, FRAME_PITCH, h, w);

    // Vertical pass from what the horizontal pass left, into the frame's red, green and blue only.
    // Pixels that take no average keep the value the horizontal pass left them, which for them is
    // the value they had.
    uint8_t* result = blurScratch.across + origin; // free again: its lines were read above
    blurSweep(down, result, nullptr, h, w * 4, FRAME_PITCH, radius);
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* p = blurScratch.row;
        const int32_t at = origin + y * FRAME_PITCH;
        std::memcpy(p, pixels + at, static_cast<size_t>(w) * 4);
        std::memcpy(blurScratch.taken, result + y * FRAME_PITCH, static_cast<size_t>(w) * 4);
        const uint32_t* s = blurScratch.taken;
        if (keep) {
            std::memcpy(blurScratch.keepRow, keep + at, static_cast<size_t>(w) * 4);
            const uint32_t* m = blurScratch.keepRow;
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t take = m[x] & BLUR_COLOUR_BYTES;
                p[x] = (s[x] & take) | (p[x] & ~take);
            }
        } else {
            for (int32_t x = 0; x < w; ++x) p[x] = (s[x] & BLUR_COLOUR_BYTES) | (p[x] & ~BLUR_COLOUR_BYTES);
        }
        std::memcpy(pixels + at, p, static_cast<size_t>(w) * 4);
    }
}
} // namespace

void frameBlur(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t radius) {
    FrameRect r;
    if (radius == 0 || !frameClampRect(x0, y0, x1, y1, &r)) return;
    blurRun(pixels, r, radius, nullptr);
}

void frameBlurMasked(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t radius,
                     const Image* mask, int8_t threshold) {
    FrameRect r;
    if (radius == 0 || !mask->pixels || !frameClampRect(x0, y0, x1, y1, &r)) return;
    const int32_t w = r.x1 - r.x0;
    for (int32_t y = r.y0; y < r.y1; ++y) {
        uint8_t alpha[FRAME_WIDTH];
        imageAlphaRow(mask, r.x0, y, w, alpha);
        uint32_t* keep = blurScratch.keep + y * FRAME_WIDTH + r.x0;
        for (int32_t i = 0; i < w; ++i) keep[i] = alpha[i] >= threshold ? 0xFFFF'FFFFu : 0u;
    }
    blurRun(pixels, r, radius, reinterpret_cast<const uint8_t*>(blurScratch.keep));
}
