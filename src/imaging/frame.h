// The frame buffer: the show's one true-colour canvas, 160 by 100 pixels of 4 bytes (red, green,
// blue, and a fourth byte that carries no colour), rows top to bottom, 640 bytes a row. As a 32-bit
// little-endian word a pixel reads 0xXXBBGGRR. Every frame is painted here and converted into the
// 80 by 50 cell grid, one cell per 2 by 2 block. Main thread only.
#pragma once

#include "convert/pixelformat.h"

#include <cstdint>

inline constexpr int32_t FRAME_WIDTH = 160;
inline constexpr int32_t FRAME_HEIGHT = 100;
inline constexpr int32_t FRAME_PITCH = FRAME_WIDTH * 4;
inline constexpr int32_t FRAME_BYTES = FRAME_PITCH * FRAME_HEIGHT;
inline constexpr int32_t FRAME_PIXELS = FRAME_WIDTH * FRAME_HEIGHT;

// The frame buffer's storage; set once, never freed. Pixels are undefined until the first clear.
uint8_t* frameCreate();
uint8_t* frameGetBuffer();

// Sets all 16000 pixels to the word (all four bytes).
void frameClear(uint32_t pixel);
// Writes one pixel when x < 160 and y < 100; negative positions arrive as large values and are
// ignored.
void framePlot(uint16_t x, uint16_t y, uint32_t pixel);

// The frame's description for the converter (32 bits, masks 0xFF, 0xFF00, 0xFF0000, no alpha);
// created and released by the display initialisation and shut-down.
void frameSetPixelFormat(PixelFormat* format);
const PixelFormat* frameGetPixelFormat();

// Converts a whole buffer in the frame's layout into the whole cell grid.
void frameConvert(const uint8_t* pixels);
// Converts the frame buffer itself.
void framePresent();

// The show time of the current frame in milliseconds, read by the warps; 0 at start.
void frameSetTime(int32_t milliseconds);
int32_t frameGetTime();
