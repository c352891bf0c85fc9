// Colour filters: one pass over the clamped rectangle, integer arithmetic, nothing kept between calls.
#include "imaging/filter.h"

#include "convert/random.h"
#include "imaging/frame.h"

namespace {
uint8_t filterClamp(int32_t c) { return static_cast<uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c); }

// Calls op(p, x, y) for every pixel of the clamped rectangle, p pointing at its red byte.
template <typename Op> void filterEach(uint8_t* pixels, const FrameRect& r, Op op) {
    for (int32_t y = r.y0; y < r.y1; ++y) {
        uint8_t* p = pixels + (y * FRAME_WIDTH + r.x0) * 4;
        for (int32_t x = r.x0; x < r.x1; ++x, p += 4) op(p, x, y);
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

void frameAddColour(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, int32_t red, int32_t green,
                    int32_t blue) {
    FrameRect r;
    if (!frameClampRect(x0, y0, x1, y1, &r)) return;
    if (red == 0 && green == 0 && blue == 0) return; // the fade's usual case: nothing to add
    // Offsets beyond +-255 clamp every value alike; limiting them keeps the sums in range.
    const int32_t dr = red < -255 ? -255 : red > 255 ? 255 : red;
    const int32_t dg = green < -255 ? -255 : green > 255 ? 255 : green;
    const int32_t db = blue < -255 ? -255 : blue > 255 ? 255 : blue;
    filterEach(pixels, r, [&](uint8_t* p, int32_t, int32_t) {
        p[0] = filterClamp(p[0] + dr);
        p[1] = filterClamp(p[1] + dg);
        p[2] = filterClamp(p[2] + db);
    });
}

void frameScale(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t amount) {
    FrameRect r;
    if (amount == 0 || !frameClampRect(x0, y0, x1, y1, &r)) return;
    const uint32_t a = amount;
    filterEach(pixels, r, [&](uint8_t* p, int32_t, int32_t) {
        p[0] = static_cast<uint8_t>(p[0] * a / 255);
        p[1] = static_cast<uint8_t>(p[1] * a / 255);
        p[2] = static_cast<uint8_t>(p[2] * a / 255);
    });
}

void frameDesaturate(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t amount) {
    FrameRect r;
    if (amount == 0 || !frameClampRect(x0, y0, x1, y1, &r)) return;
    const int32_t a = amount;
    filterEach(pixels, r, [&](uint8_t* p, int32_t, int32_t) {
        const int32_t m = (p[0] + p[1] + p[2]) / 3;
        // The quotient truncates toward zero, so pulls up and down round alike towards c.
        p[0] = filterClamp(p[0] + (m - p[0]) * a / 255);
        p[1] = filterClamp(p[1] + (m - p[1]) * a / 255);
        p[2] = filterClamp(p[2] + (m - p[2]) * a / 255);
    });
}

void frameNoise(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t amount) {
    FrameRect r;
    if (amount == 0 || !frameClampRect(x0, y0, x1, y1, &r)) return;
    const int32_t a = amount;
    filterEach(pixels, r, [&](uint8_t* p, int32_t, int32_t) {
        const int32_t n = randomNext() % a - a / 2;
        p[0] = filterClamp(p[0] + n);
        p[1] = filterClamp(p[1] + n);
        p[2] = filterClamp(p[2] + n);
    });
}

void frameInvert(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
    FrameRect r;
    if (!frameClampRect(x0, y0, x1, y1, &r)) return;
    filterEach(pixels, r, [&](uint8_t* p, int32_t, int32_t) {
        p[0] = static_cast<uint8_t>(255 - p[0]);
        p[1] = static_cast<uint8_t>(255 - p[1]);
        p[2] = static_cast<uint8_t>(255 - p[2]);
    });
}

void frameInvertMasked(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, const Image* mask,
                       int8_t threshold) {
    FrameRect r;
    if (!mask->pixels || !frameClampRect(x0, y0, x1, y1, &r)) return;
    const int32_t t = threshold;
    filterEach(pixels, r, [&](uint8_t* p, int32_t x, int32_t y) {
        const int32_t alpha = static_cast<int32_t>(imagePixel(mask, x, y) >> 24);
        if (alpha <= t) return;
        p[0] = static_cast<uint8_t>(255 - p[0]);
        p[1] = static_cast<uint8_t>(255 - p[1]);
        p[2] = static_cast<uint8_t>(255 - p[2]);
    });
}
