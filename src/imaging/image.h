// The image store: pictures of 4-byte pixels (red, green, blue, alpha) loaded from raw files whose
// size is written in the name ("name_WxH.raw"), the table of 128 mesh textures addressed by id, the
// alpha blend into the frame buffer, and single-pixel reads for the masked filters. Main thread only.
// (Interface first; the loader and the blend are filled in by the imaging work.)
#pragma once

#include <cstdint>

inline constexpr int32_t IMAGE_TABLE_SIZE = 128;

struct Image {
    uint8_t* pixels; // width * height * 4 bytes, or null for an empty image
    uint16_t height;
    uint16_t width;
    uint8_t widthLog2; // floor(log2(width)), 0 for width 0 or 1
};

// Width and height from the name's "_WxH." part; false when the name has no such part.
bool imageSizeFromName(const char* name, int32_t* width, int32_t* height);
void imageLoadInto(const char* name, Image* image);
// Loads into the lowest free table slot and returns its id (also when the load failed), or -1 when
// all slots are used.
int32_t imageLoad(const char* name);
void imageFree(Image* image);
void imageFreeAll();
// The table slot of an id, or null for an id outside 0..127.
Image* imageGet(int32_t id);

// Blends the image into the frame buffer with its top-left corner at (x, y).
void imageDrawAlpha(const Image* image, int32_t x, int32_t y);
// The pixel word at index x + y * width (no bounds check beyond that arithmetic).
uint32_t imagePixel(const Image* image, int32_t x, int32_t y);
