// Pixel formats: how the converter reads one pixel of any source layout.
//
// A format gives bits per pixel (8 to 32), size, row pitch and one contiguous bit mask per channel
// (red, green, blue, alpha; 0 = absent), or for 8-bit sources a palette. Sampling a pixel adds its
// four channels on a 12-bit scale (the channel's top bit on bit 11: a byte 0..255 becomes
// 0..4080) to four running sums.
#pragma once

#include <cstdint>

inline constexpr int32_t PIXEL_CHANNELS = 4; // red, green, blue, alpha

struct PixelFormat {
    int32_t bitsPerPixel; // 8..32; bytes per pixel = bitsPerPixel / 8
    int32_t isPalette;    // 1 for 8-bit formats
    int32_t hasAlpha;     // 1 when the alpha mask is not 0 (never for 8-bit formats)
    int32_t width;
    int32_t height;
    int32_t pitch; // bytes from one row to the next
    uint32_t mask[PIXEL_CHANNELS];
    int32_t rightShift[PIXEL_CHANNELS]; // zero bits below the mask
    int32_t leftShift[PIXEL_CHANNELS];  // 12 minus the mask's width
    int32_t palette[PIXEL_CHANNELS][256]; // 12-bit value per channel and index, 8-bit formats
};

// A new format, or null when width, height or pitch is 0, width or height is negative, bitsPerPixel
// is outside 8..32, a mask of a non-palette format is neither 0 nor one run of 1 to 12 set bits, or
// memory cannot be had.
// A negative pitch is accepted (rows stored bottom up, pixels pointing at the top row).
[[nodiscard]] PixelFormat* pixelFormatCreate(int32_t bitsPerPixel, int32_t width, int32_t height, int32_t pitch,
                                             uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                                             uint32_t alphaMask);
void pixelFormatFree(PixelFormat* format);

// Adds pixel (x, y)'s 12-bit channels to sums[0..3] (red, green, blue, alpha). No bounds check:
// the caller keeps 0 <= x < width and 0 <= y < height.
inline void pixelFormatSample(const PixelFormat* format, const uint8_t* pixels, int32_t x, int32_t y,
                              uint32_t* sums) {
    const int32_t bytes = format->bitsPerPixel / 8;
    const uint8_t* p = pixels + static_cast<intptr_t>(y) * format->pitch + static_cast<intptr_t>(x) * bytes;
    uint32_t value;
    switch (bytes) {
    case 2: value = static_cast<uint32_t>(p[0] | p[1] << 8); break;
    case 3: value = static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16); break;
    case 4: value = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24; break;
    default: value = p[0]; break;
    }
    if (format->isPalette) {
        for (int32_t k = 0; k < PIXEL_CHANNELS; ++k) sums[k] += static_cast<uint32_t>(format->palette[k][value]);
        return;
    }
    for (int32_t k = 0; k < PIXEL_CHANNELS; ++k)
        sums[k] += ((value & format->mask[k]) >> format->rightShift[k]) << format->leftShift[k];
}
