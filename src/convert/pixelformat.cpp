#include "convert/pixelformat.h"

#include <new>

namespace {
// 0, or one run of 1 to 12 contiguous set bits. A wider run would need a negative shift, and a
// broken one would sample above 4095.
bool pixelMaskSupported(uint32_t m) {
    if (m == 0) return true;
    while ((m & 1u) == 0) m >>= 1;
    int32_t bits = 0;
    while (m & 1u) {
        m >>= 1;
        ++bits;
    }
    return m == 0 && bits <= 12;
}
} // namespace

PixelFormat* pixelFormatCreate(int32_t bitsPerPixel, int32_t width, int32_t height, int32_t pitch,
                               uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask) {
    if (width == 0 || height == 0 || pitch == 0 || bitsPerPixel < 8 || bitsPerPixel > 32) return nullptr;
    // A negative size would send the converter's reads before the pixels.
    if (width < 0 || height < 0) return nullptr;
    // Every masked channel must land inside the 12-bit scale: the converter indexes its tables with
    // it. 8-bit formats read the palette and never use their masks.
    const uint32_t masks[PIXEL_CHANNELS] = {redMask, greenMask, blueMask, alphaMask};
    for (uint32_t m : masks)
        if (bitsPerPixel != 8 && !pixelMaskSupported(m)) return nullptr;
    auto* f = new (std::nothrow) PixelFormat{};
    if (!f) return nullptr;
    f->bitsPerPixel = bitsPerPixel;
    f->width = width;
    f->height = height;
    f->pitch = pitch;
    f->mask[0] = redMask;
    f->mask[1] = greenMask;
    f->mask[2] = blueMask;
    f->mask[3] = alphaMask;
    f->isPalette = 0;
    f->hasAlpha = alphaMask != 0 ? 1 : 0;
    for (int32_t k = 0; k < PIXEL_CHANNELS; ++k) {
        uint32_t m = f->mask[k];
        if (m == 0) continue; // absent channel: both shifts 0, every masked value 0
        int32_t shift = 0;
        while ((m & 1u) == 0) {
            m >>= 1;
            ++shift;
        }
        int32_t bits = 0;
        while (m & 1u) {
            m >>= 1;
            ++bits;
        }
        f->rightShift[k] = shift;
        f->leftShift[k] = 12 - bits;
    }
    if (bitsPerPixel == 8) {
        f->isPalette = 1;
        f->hasAlpha = 0;
        for (int32_t i = 0; i < 256; ++i)
            for (int32_t k = 0; k < 3; ++k) f->palette[k][i] = i * 4095 / 256;
    }
    return f;
}

void pixelFormatFree(PixelFormat* format) { delete format; }
