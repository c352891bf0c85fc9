// Box blurs through running window sums: adding the pixel that enters the window and subtracting the
// one that leaves gives the same integer sums as adding up every window afresh, at two additions per
// channel and pixel whatever the radius.
#include "imaging/blur.h"

#include "imaging/filter.h"
#include "imaging/frame.h"

#include <array>
#include <cstring>

namespace {
// Exact division of a window sum by its pixel count: for counts 1..160 and sums up to 160 * 255,
// (sum * BLUR_RECIPROCAL[count]) >> 24 equals sum / count rounded down, because with
// reciprocal = ceil(2^24 / count) the error term sum * (reciprocal * count - 2^24) stays below 2^24.
// Index: pixels in the window (a window never holds more than the frame's width); entry 0 unused.
inline constexpr int32_t BLUR_COUNT_MAX = FRAME_WIDTH;
inline constexpr int32_t BLUR_SHIFT = 24;
constexpr std::array<uint64_t, BLUR_COUNT_MAX + 1> blurMakeReciprocals() {
    std::array<uint64_t, BLUR_COUNT_MAX + 1> table{};
    for (uint64_t c = 1; c <= BLUR_COUNT_MAX; ++c) table[c] = ((uint64_t{1} << BLUR_SHIFT) + c - 1) / c;
    return table;
}
constexpr std::array<uint64_t, BLUR_COUNT_MAX + 1> BLUR_RECIPROCAL = blurMakeReciprocals();

// Per-call scratch, dead after each call: the rectangle as the horizontal pass left it (frame
// layout), and which pixels pass the mask (1) or not (0). Main thread only.
struct {
    alignas(64) uint8_t copy[FRAME_BYTES];
    uint8_t pass[FRAME_PIXELS];
} blurScratch;

uint8_t blurDivide(uint32_t sum, uint64_t reciprocal) {
    return static_cast<uint8_t>((sum * reciprocal) >> BLUR_SHIFT);
}

void blurRun(uint8_t* pixels, const FrameRect& r, int32_t radius, const uint8_t* pass) {
    const int32_t width = r.x1 - r.x0;

    // Horizontal pass: each row's averages come from the row as it was, kept in a copy of the row.
    for (int32_t y = r.y0; y < r.y1; ++y) {
        uint8_t* row = pixels + (y * FRAME_WIDTH + r.x0) * 4;
        const uint8_t* passRow = pass ? pass + y * FRAME_WIDTH + r.x0 : nullptr;
        uint8_t src[FRAME_PITCH];
        std::memcpy(src, row, static_cast<size_t>(width) * 4);
        uint32_t s0 = 0, s1 = 0, s2 = 0;
        const int32_t first = radius < width - 1 ? radius : width - 1;
        for (int32_t j = 0; j <= first; ++j) {
            s0 += src[j * 4];
            s1 += src[j * 4 + 1];
            s2 += src[j * 4 + 2];
        }
        for (int32_t i = 0; i < width; ++i) {
            const int32_t lo = i - radius < 0 ? 0 : i - radius;
            const int32_t hi = i + radius > width - 1 ? width - 1 : i + radius;
            if (!passRow || passRow[i]) {
                const uint64_t k = BLUR_RECIPROCAL[static_cast<size_t>(hi - lo + 1)];
                row[i * 4] = blurDivide(s0, k);
                row[i * 4 + 1] = blurDivide(s1, k);
                row[i * 4 + 2] = blurDivide(s2, k);
            }
            const int32_t in = i + radius + 1;
            if (in < width) {
                s0 += src[in * 4];
                s1 += src[in * 4 + 1];
                s2 += src[in * 4 + 2];
            }
            if (lo == i - radius) {
                s0 -= src[lo * 4];
                s1 -= src[lo * 4 + 1];
                s2 -= src[lo * 4 + 2];
            }
        }
    }

    // Vertical pass, row by row over all columns at once: the column sums of the window move down
    // one row per output row, reading the copy the horizontal pass left.
    uint8_t* copy = blurScratch.copy;
    for (int32_t y = r.y0; y < r.y1; ++y) {
        const int32_t at = (y * FRAME_WIDTH + r.x0) * 4;
        std::memcpy(copy + at, pixels + at, static_cast<size_t>(width) * 4);
    }
    uint32_t sum[FRAME_PITCH]; // 4 lanes per column; the fourth is summed but never stored
    const int32_t lanes = width * 4;
    std::memset(sum, 0, sizeof sum);
    const int32_t lastRow = r.y1 - 1;
    const int32_t firstHi = r.y0 + radius < lastRow ? r.y0 + radius : lastRow;
    for (int32_t j = r.y0; j <= firstHi; ++j) {
        const uint8_t* src = copy + (j * FRAME_WIDTH + r.x0) * 4;
        for (int32_t l = 0; l < lanes; ++l) sum[l] += src[l];
    }
    for (int32_t y = r.y0; y < r.y1; ++y) {
        const int32_t lo = y - radius < r.y0 ? r.y0 : y - radius;
        const int32_t hi = y + radius > lastRow ? lastRow : y + radius;
        const uint64_t k = BLUR_RECIPROCAL[static_cast<size_t>(hi - lo + 1)];
        uint8_t* row = pixels + (y * FRAME_WIDTH + r.x0) * 4;
        uint8_t avg[FRAME_PITCH];
        for (int32_t l = 0; l < lanes; ++l) avg[l] = blurDivide(sum[l], k);
        const uint8_t* passRow = pass ? pass + y * FRAME_WIDTH + r.x0 : nullptr;
        for (int32_t i = 0; i < width; ++i) {
            if (passRow && !passRow[i]) continue;
            row[i * 4] = avg[i * 4];
            row[i * 4 + 1] = avg[i * 4 + 1];
            row[i * 4 + 2] = avg[i * 4 + 2];
        }
        const int32_t in = y + radius + 1;
        if (in <= lastRow) {
            const uint8_t* src = copy + (in * FRAME_WIDTH + r.x0) * 4;
            for (int32_t l = 0; l < lanes; ++l) sum[l] += src[l];
        }
        if (lo == y - radius) {
            const uint8_t* src = copy + (lo * FRAME_WIDTH + r.x0) * 4;
            for (int32_t l = 0; l < lanes; ++l) sum[l] -= src[l];
        }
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
    for (int32_t y = r.y0; y < r.y1; ++y)
        for (int32_t x = r.x0; x < r.x1; ++x)
            blurScratch.pass[y * FRAME_WIDTH + x] =
                static_cast<int32_t>(imagePixel(mask, x, y) >> 24) >= threshold ? 1 : 0;
    blurRun(pixels, r, radius, blurScratch.pass);
}
