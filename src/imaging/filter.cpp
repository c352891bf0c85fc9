// Colour filters: one pass over the clamped rectangle, integer arithmetic, nothing kept between calls.
#include "imaging/filter.h"

#include "convert/random.h"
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
// Red, green and blue of a pixel word; the fourth byte is never written.
inline constexpr uint32_t FILTER_COLOUR_BYTES = 0x00FF'FFFFu;

// Runs op(in, out, lanes) over the bytes of each row of the rectangle, all four bytes of each pixel
// alike (so the loop in op runs several lanes at a time), then stores red, green and blue of the
// result and keeps each pixel's fourth byte.
template <typename Op> void filterLanes(uint8_t* pixels, const FrameRect& r, Op op) {
    const int32_t w = r.x1 - r.x0;
    for (int32_t y = r.y0; y < r.y1; ++y) {
        uint8_t* row = pixels + (y * FRAME_WIDTH + r.x0) * 4;
        uint32_t in[FRAME_WIDTH];
        uint32_t out[FRAME_WIDTH];
        std::memcpy(in, row, static_cast<size_t>(w) * 4);
        op(reinterpret_cast<const uint8_t*>(in), reinterpret_cast<uint8_t*>(out), w * 4);
        for (int32_t x = 0; x < w; ++x)
            out[x] = (out[x] & FILTER_COLOUR_BYTES) | (in[x] & ~FILTER_COLOUR_BYTES);
        std::memcpy(row, out, static_cast<size_t>(w) * 4);
    }
}
} // namespace

bool frameClampRect(int16_t x0, int16_t y0, int16_t x1, int16_t y1, FrameRect* rect) {
    rect->x0 = x0 < 0 ? 0 : x0;
    rect->y0 = y0 < 0 ? 0 : y0;
    rect->x1 = x1 > FRAME_WIDTH ? FRAME_WIDTH : x1;
    rect->y1 = y1 > FRAME_HEIGHT ? FRAME_HEIGHT : y1;
    return rect->x0 < rect->x1 && rect->y0 < rect->y1;
}

void frameAddColour(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, int32_t red,
                    int32_t green, int32_t blue) {
    FrameRect r;
    if (!frameClampRect(x0, y0, x1, y1, &r)) return;
    if (red == 0 && green == 0 && blue == 0) return; // the fade's usual case: nothing to add
    // Offsets beyond +-255 clamp every value alike; limiting them keeps the sums in range.
    const int32_t dr = red < -255 ? -255 : red > 255 ? 255 : red;
    const int32_t dg = green < -255 ? -255 : green > 255 ? 255 : green;
    const int32_t db = blue < -255 ? -255 : blue > 255 ? 255 : blue;
#if defined(__SSE2__)
    // Each byte plus its offset, held to 0..255: a saturating add of the offset's positive part and
    // a saturating subtraction of its negative part (one of the two is 0) give exactly that, sixteen
    // bytes at a time. The fourth byte's offset is 0 in both, so it stays as it is.
    const auto lanePattern = [](int32_t laneR, int32_t laneG, int32_t laneB) {
        return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(laneR) | static_cast<uint32_t>(laneG) << 8 |
                                                   static_cast<uint32_t>(laneB) << 16));
    };
    const __m128i up = lanePattern(dr > 0 ? dr : 0, dg > 0 ? dg : 0, db > 0 ? db : 0);
    const __m128i down = lanePattern(dr < 0 ? -dr : 0, dg < 0 ? -dg : 0, db < 0 ? -db : 0);
    const int32_t rowBytes = (r.x1 - r.x0) * 4;
    for (int32_t y = r.y0; y < r.y1; ++y) {
        uint8_t* row = pixels + (y * FRAME_WIDTH + r.x0) * 4;
        int32_t i = 0;
        for (; i + 16 <= rowBytes; i += 16) {
            __m128i* at = reinterpret_cast<__m128i*>(row + i);
            _mm_storeu_si128(at, _mm_subs_epu8(_mm_adds_epu8(_mm_loadu_si128(at), up), down));
        }
        for (; i < rowBytes; i += 4) { // a last pixel or two
            const int32_t offsets[3] = {dr, dg, db};
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t c = row[i + k] + offsets[k];
                row[i + k] = static_cast<uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c);
            }
        }
    }
#else
    // The offset of each byte lane of a row: red, green, blue, and 0 for the fourth byte.
    int16_t offset[FRAME_PITCH];
    for (int32_t l = 0; l < FRAME_PITCH; l += 4) {
        offset[l] = static_cast<int16_t>(dr);
        offset[l + 1] = static_cast<int16_t>(dg);
        offset[l + 2] = static_cast<int16_t>(db);
        offset[l + 3] = 0;
    }
    filterLanes(pixels, r, [&](const uint8_t* in, uint8_t* out, int32_t lanes) {
        // In 16-bit lanes: -255..510 fits.
        for (int32_t l = 0; l < lanes; ++l) {
            const auto c = static_cast<int16_t>(in[l] + offset[l]);
            const int16_t low = c < 0 ? int16_t{0} : c;
            out[l] = static_cast<uint8_t>(low > 255 ? int16_t{255} : low);
        }
    });
#endif
}

void frameScale(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t amount) {
    FrameRect r;
    if (amount == 0 || !frameClampRect(x0, y0, x1, y1, &r)) return;
    const uint16_t a = amount;
    filterLanes(pixels, r, [&](const uint8_t* in, uint8_t* out, int32_t lanes) {
        // c * amount is at most 65025, so the product and its quotient fit 16-bit lanes.
        for (int32_t l = 0; l < lanes; ++l)
            out[l] = static_cast<uint8_t>(static_cast<uint16_t>(in[l] * a) / uint16_t{255});
    });
}

void frameDesaturate(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t amount) {
    FrameRect r;
    if (amount == 0 || !frameClampRect(x0, y0, x1, y1, &r)) return;
    const auto a = static_cast<uint16_t>(amount);
#if defined(__SSE2__)
    // Four pixels at a time in 16-bit lanes, each step exact: the mean as (sum * 0xAAAB) >> 17
    // (exact for sums below 3 * 2^15), the pull as (distance * amount * 0x8081) >> 23 (exact for
    // products below 2^16), added or, where m < c, subtracted. The fourth bytes are put back as they were.
    const __m128i zero = _mm_setzero_si128();
    const __m128i amountLanes = _mm_set1_epi16(static_cast<int16_t>(a));
    const __m128i third = _mm_set1_epi16(static_cast<int16_t>(0xAAAB));
    const __m128i byThe255 = _mm_set1_epi16(static_cast<int16_t>(0x8081));
    const __m128i colourBytes = _mm_set1_epi32(static_cast<int32_t>(FILTER_COLOUR_BYTES));
    const auto fourLanes = [&](__m128i c) { // two pixels' channels, 16 bits each
        __m128i sum = _mm_add_epi16(_mm_add_epi16(c, _mm_srli_epi64(c, 16)), _mm_srli_epi64(c, 32));
        sum = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sum, 0), 0); // each pixel's r + g + b in its lanes
        const __m128i m = _mm_srli_epi16(_mm_mulhi_epu16(sum, third), 1);
        const __m128i down = _mm_cmpgt_epi16(c, m);
        const __m128i distance = _mm_sub_epi16(_mm_max_epi16(c, m), _mm_min_epi16(c, m));
        const __m128i pull = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(distance, amountLanes), byThe255), 7);
        return _mm_add_epi16(c, _mm_sub_epi16(_mm_xor_si128(pull, down), down)); // c - pull where down
    };
    const int32_t w = r.x1 - r.x0;
    for (int32_t y = r.y0; y < r.y1; ++y) {
        uint8_t* row = pixels + (y * FRAME_WIDTH + r.x0) * 4;
        int32_t x = 0;
        for (; x + 4 <= w; x += 4) {
            __m128i* at = reinterpret_cast<__m128i*>(row + x * 4);
            const __m128i in = _mm_loadu_si128(at);
            const __m128i out = _mm_packus_epi16(fourLanes(_mm_unpacklo_epi8(in, zero)),
                                                 fourLanes(_mm_unpackhi_epi8(in, zero)));
            _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(out, colourBytes), _mm_andnot_si128(colourBytes, in)));
        }
        for (; x < w; ++x) { // the last pixels of a row
            uint8_t* p = row + x * 4;
            const int32_t m = (p[0] + p[1] + p[2]) / 3;
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t c = p[k];
                const int32_t pull = (c > m ? c - m : m - c) * a / 255;
                p[k] = static_cast<uint8_t>(c > m ? c - pull : c + pull);
            }
        }
    }
#else
    filterLanes(pixels, r, [&](const uint8_t* in, uint8_t* out, int32_t lanes) {
        // Each lane's pixel mean m = (red + green + blue) / 3, then c + (m - c) * amount / 255 with
        // the quotient truncated toward zero (so pulls up and down round alike towards c): taken
        // on |m - c| in 16-bit lanes (|m - c| * amount is at most 65025) and given the sign back.
        uint8_t mean[FRAME_PITCH];
        for (int32_t l = 0; l < lanes; l += 4) {
            const auto m = static_cast<uint8_t>((in[l] + in[l + 1] + in[l + 2]) / 3);
            mean[l] = m;
            mean[l + 1] = m;
            mean[l + 2] = m;
            mean[l + 3] = m;
        }
        for (int32_t l = 0; l < lanes; ++l) {
            const uint8_t c = in[l];
            const uint8_t m = mean[l];
            const bool down = m < c;
            const auto distance = static_cast<uint16_t>(down ? c - m : m - c);
            const auto pull = static_cast<uint16_t>(static_cast<uint16_t>(distance * a) / uint16_t{255});
            out[l] = static_cast<uint8_t>(down ? c - pull : c + pull);
        }
    });
#endif
}

#if defined(__SSE2__)
namespace {
// The generator stepped k = 1..8 times at once: state_k = NOISE_JUMP.a[k - 1] * state +
// NOISE_JUMP.c[k - 1] (mod 2^32), the composition of randomStep's affine step with itself.
struct NoiseJump {
    std::array<uint32_t, 8> a, c;
};
constexpr NoiseJump noiseMakeJumps() {
    NoiseJump j{};
    uint32_t a = 1;
    uint32_t c = 0;
    for (int32_t k = 0; k < 8; ++k) {
        a = a * 214013u;
        c = c * 214013u + 2531011u;
        j.a[k] = a;
        j.c[k] = c;
    }
    return j;
}
constexpr NoiseJump NOISE_JUMP = noiseMakeJumps();

// The low 32 bits of the lane products x * y, four lanes.
__m128i noiseMultiply(__m128i x, __m128i y) {
    const __m128i even = _mm_mul_epu32(x, y);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), _mm_srli_epi64(y, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
} // namespace
#endif

void frameNoise(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t amount) {
    FrameRect r;
    if (amount == 0 || !frameClampRect(x0, y0, x1, y1, &r)) return;
    const int32_t a = amount;
#if defined(__SSE2__)
    // Per row, first the noise n = (draw mod amount) - amount / 2 of each pixel, eight draws at a
    // time: eight lanes of the generator state, one to eight steps on from the draws so far, each
    // then stepped eight at once. Draws are below 2^15, so they and the remainders fit 16-bit
    // lanes: q = (draw * floor(2^16 / amount)) >> 16 (65535 for amount 1) errs below draw / amount
    // by less than draw / 2^16 < 1/2, so it is the quotient or one less, and one subtraction of
    // amount where the remainder is still amount or more makes it exact.
    // Then the row's red, green and blue plus n in 16-bit lanes, clamped by the pack to bytes.
    uint32_t state = randomGetState();
    const int32_t w = r.x1 - r.x0;
    const __m128i amountLanes = _mm_set1_epi16(static_cast<int16_t>(a));
    const __m128i reciprocal = _mm_set1_epi16(static_cast<int16_t>(a == 1 ? 65535 : 65536 / a));
    const __m128i half = _mm_set1_epi16(static_cast<int16_t>(a / 2));
    const __m128i jumpA0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(NOISE_JUMP.a.data()));
    const __m128i jumpA1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(NOISE_JUMP.a.data() + 4));
    const __m128i jumpC0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(NOISE_JUMP.c.data()));
    const __m128i jumpC1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(NOISE_JUMP.c.data() + 4));
    const __m128i jump8A = _mm_set1_epi32(static_cast<int32_t>(NOISE_JUMP.a[7]));
    const __m128i jump8C = _mm_set1_epi32(static_cast<int32_t>(NOISE_JUMP.c[7]));
    const __m128i drawBits = _mm_set1_epi32(0x7FFF);
    const __m128i colourBytes = _mm_set1_epi32(static_cast<int32_t>(FILTER_COLOUR_BYTES));
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = r.y0; y < r.y1; ++y) {
        alignas(16) int16_t noise[FRAME_WIDTH];
        int32_t x = 0;
        if (w >= 8) {
            const __m128i start = _mm_set1_epi32(static_cast<int32_t>(state));
            __m128i low = _mm_add_epi32(noiseMultiply(start, jumpA0), jumpC0);  // states 1..4 on
            __m128i high = _mm_add_epi32(noiseMultiply(start, jumpA1), jumpC1); // states 5..8 on
            __m128i last = high;
            for (; x + 8 <= w; x += 8) {
                const __m128i draws = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(low, 16), drawBits),
                                                      _mm_and_si128(_mm_srli_epi32(high, 16), drawBits));
                const __m128i q = _mm_mulhi_epu16(draws, reciprocal);
                __m128i rest = _mm_sub_epi16(draws, _mm_mullo_epi16(q, amountLanes));
                rest = _mm_sub_epi16(rest, _mm_andnot_si128(_mm_cmplt_epi16(rest, amountLanes), amountLanes));
                _mm_store_si128(reinterpret_cast<__m128i*>(noise + x), _mm_sub_epi16(rest, half));
                last = high;
                low = _mm_add_epi32(noiseMultiply(low, jump8A), jump8C);
                high = _mm_add_epi32(noiseMultiply(high, jump8A), jump8C);
            }
            state = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(last, _MM_SHUFFLE(3, 3, 3, 3))));
        }
        for (; x < w; ++x) noise[x] = static_cast<int16_t>(randomStep(&state) % a - a / 2);

        uint8_t* row = pixels + (y * FRAME_WIDTH + r.x0) * 4;
        x = 0;
        for (; x + 4 <= w; x += 4) {
            __m128i* at = reinterpret_cast<__m128i*>(row + x * 4);
            const __m128i in = _mm_loadu_si128(at);
            const __m128i n = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(noise + x)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(noise + x))); // n0 n0 n1 n1 ..
            const __m128i sumLow = _mm_add_epi16(_mm_unpacklo_epi8(in, zero), _mm_unpacklo_epi32(n, n));
            const __m128i sumHigh = _mm_add_epi16(_mm_unpackhi_epi8(in, zero), _mm_unpackhi_epi32(n, n));
            const __m128i out = _mm_packus_epi16(sumLow, sumHigh);
            _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(out, colourBytes), _mm_andnot_si128(colourBytes, in)));
        }
        for (; x < w; ++x) { // the last pixels of a row
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t c = row[x * 4 + k] + noise[x];
                row[x * 4 + k] = static_cast<uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c);
            }
        }
    }
    randomSetState(state);
#else
    // r mod amount through a reciprocal: for r below 2^15, (r * ceil(2^32 / amount)) >> 32 is
    // r / amount exactly (the error r * (reciprocal * amount - 2^32) stays below 2^32 / amount).
    const uint64_t reciprocal =
        ((uint64_t{1} << 32) + static_cast<uint64_t>(a) - 1) / static_cast<uint64_t>(a);
    filterLanes(pixels, r, [&](const uint8_t* in, uint8_t* out, int32_t lanes) {
        // One draw per pixel in visiting order, the same n for its lanes; then the sums in 16-bit
        // lanes (-127..382 fits), clamped.
        int16_t noise[FRAME_PITCH];
        for (int32_t l = 0; l < lanes; l += 4) {
            const auto draw = static_cast<uint64_t>(randomNext());
            const auto n = static_cast<int16_t>(
                static_cast<int32_t>(draw - ((draw * reciprocal) >> 32) * static_cast<uint64_t>(a)) - a / 2);
            noise[l] = n;
            noise[l + 1] = n;
            noise[l + 2] = n;
            noise[l + 3] = n;
        }
        for (int32_t l = 0; l < lanes; ++l) {
            const auto c = static_cast<int16_t>(in[l] + noise[l]);
            const int16_t low = c < 0 ? int16_t{0} : c;
            out[l] = static_cast<uint8_t>(low > 255 ? int16_t{255} : low);
        }
    });
#endif
}

void frameInvert(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    FrameRect r;
    if (!frameClampRect(x0, y0, x1, y1, &r)) return;
    filterLanes(pixels, r, [](const uint8_t* in, uint8_t* out, int32_t lanes) {
        for (int32_t l = 0; l < lanes; ++l) out[l] = static_cast<uint8_t>(255 - in[l]);
    });
}

void frameInvertMasked(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, const Image* mask,
                       int8_t threshold) {
    FrameRect r;
    if (!mask->pixels || !frameClampRect(x0, y0, x1, y1, &r)) return;
    const int32_t t = threshold;
    const int32_t w = r.x1 - r.x0;
    for (int32_t y = r.y0; y < r.y1; ++y) {
        uint8_t alpha[FRAME_WIDTH];
        imageAlphaRow(mask, r.x0, y, w, alpha);
        // Inverting red, green and blue is an exclusive or with 0x00FFFFFF; pixels at or below the
        // threshold use 0.
        uint8_t* row = pixels + (y * FRAME_WIDTH + r.x0) * 4;
        uint32_t words[FRAME_WIDTH];
        std::memcpy(words, row, static_cast<size_t>(w) * 4);
        for (int32_t i = 0; i < w; ++i) words[i] ^= alpha[i] > t ? FILTER_COLOUR_BYTES : 0u;
        std::memcpy(row, words, static_cast<size_t>(w) * 4);
    }
}
