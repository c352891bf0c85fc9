// The image store: pictures of 4-byte pixels (red, green, blue, alpha) loaded from raw files whose
// size is written in the name ("name_WxH.raw"), the table of 128 mesh textures addressed by id, the
// alpha blend into the frame buffer, and single-pixel reads for the masked filters. Main thread only.
//
// A raw file has no header: exactly width * height * 4 bytes, the memory layout of the pixels. Loader
// messages go to the viewer through reportPrintf, each naming the file:
//   missing file       "EEEEEEEEEEEK!!!     file not found!! <name>"   record unchanged
//   no memory          "EEEEEEEEEEEK!!!     not nuff mem!! <name>"     record empty
//   bad size in name   "<name>: <what is wrong>"                       record unchanged
//   file too short     "<name>: <what is wrong>"                       loaded, missing pixels zero
#pragma once

#include <cstdint>

inline constexpr int32_t IMAGE_TABLE_SIZE = 128;
// Size limits of a raw file name: at most 4 digits per side, and no more pixels than this (64 MiB of
// pixel data; the show's largest picture has 65536 pixels).
inline constexpr int32_t IMAGE_NAME_DIGITS_MAX = 4;
inline constexpr int64_t IMAGE_PIXELS_MAX = 4096 * 4096;

struct Image {
    uint8_t* pixels; // width * height * 4 bytes, or null for an empty image
    uint16_t height;
    uint16_t width;
    uint8_t widthLog2; // floor(log2(width)), 0 for width 0 or 1
};

// Width and height from the name's "_WxH." part (within the part after the last "/": its last ".",
// the nearest "x" before it, the nearest "_" before that; 1 to 4 decimal digits each, neither zero,
// at most IMAGE_PIXELS_MAX pixels); false, with both set to 0, when the name has no such part.
bool imageSizeFromName(const char* name, int32_t* width, int32_t* height);
// Loads the file into an empty record; on failure the record is left empty.
void imageLoadInto(const char* name, Image* image);
// Loads into the lowest free table slot and returns its id (also when the load failed, so the slot
// stays free for the next load), or -1 when all slots are used. The first call empties the table.
int32_t imageLoad(const char* name);
// Releases the pixels; the record becomes empty (pixels null, width and height 0).
void imageFree(Image* image);
// Releases every slot of the table; afterwards the table is as at start (tests use it as a reset).
void imageFreeAll();
// The table slot of an id, or null for an id outside 0..127.
Image* imageGet(int32_t id);

// Blends the image into the frame buffer with its top-left corner at (x, y), clipped to the frame:
// d = (s * a + d * (255 - a)) / 256 per colour channel, the frame's fourth byte kept. An empty image
// draws nothing.
void imageDrawAlpha(const Image* image, int32_t x, int32_t y);
// The pixel word 0xAABBGGRR at index x + y * width: a column beyond the width reads into the next
// row. An empty image, or an index outside the pixel array, reads 0.
uint32_t imagePixel(const Image* image, int32_t x, int32_t y);
// The alpha bytes of imagePixel(image, x + i, y) for i = 0..count - 1, into alpha (the masked filters
// read a row of frame pixels at a time).
void imageAlphaRow(const Image* image, int32_t x, int32_t y, int32_t count, uint8_t* alpha);
