// Cell grids drawn as pictures: each cell as its VGA font glyph in the VGA palette, and the
// picture written as a PNG file.
#pragma once

#include "platform/terminal.h"
#include "platform/vgafont.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The sixteen console colours as the VGA shows them, red, green, blue; index = console colour
// number (bit 0 blue, bit 1 green, bit 2 red, bit 3 intensity). The same colours the terminal
// shows in its VGA and 24-bit modes.
constexpr std::array<std::array<uint8_t, 3>, 16> vgaPaletteBytes() {
    std::array<std::array<uint8_t, 3>, 16> out{};
    for (size_t i = 0; i < 16; ++i) {
        const uint32_t rgb = TERMINAL_VGA_RGB[i];
        out[i] = {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)};
    }
    return out;
}
inline constexpr std::array<std::array<uint8_t, 3>, 16> VGA_PALETTE = vgaPaletteBytes();

// Draws a width x height grid (row-major character and attribute bytes) into `rgb`, which holds
// (width * font.width) x (height * font.height) pixels of 3 bytes, rows top to bottom.
void gridDrawRgb(const VgaFont& font, const uint8_t* chars, const uint8_t* attrs, int32_t width, int32_t height,
                 uint8_t* rgb);

// Writes 8-bit RGB pixels as a PNG. The file appears under its name only when complete (it is
// written to a temporary name beside it and renamed). False with a message naming the file on failure.
[[nodiscard]] bool pngWriteRgb(const char* path, int32_t width, int32_t height, const uint8_t* rgb, char* error,
                               int32_t errorSize);

// Draws the grid as palette indices (the console colour numbers), two pixels a byte with the left
// one in the high half, rows top to bottom: the rows of a 4-bit indexed PNG.
void gridDrawIndexed4(const VgaFont& font, const uint8_t* chars, const uint8_t* attrs, int32_t width, int32_t height,
                      uint8_t* packed);

// zlib level of the frames --render writes, measured on the show's frames (bench_png): level 3
// encodes a frame in about a tenth of the time of the 24-bit picture at the default level, with
// smaller files; levels 1 and 2 are hardly faster and larger, 6 four times slower.
inline constexpr int32_t PNG_GRID_LEVEL = 3;

// Encodes the grid drawn with the font as a PNG in memory: 4-bit indexed with the sixteen VGA
// colours as its palette, so it decodes to the pixels gridDrawRgb draws. `level` is zlib's 0..9.
// False with a message when the encoder fails.
[[nodiscard]] bool pngEncodeGrid(const VgaFont& font, const uint8_t* chars, const uint8_t* attrs, int32_t width,
                                 int32_t height, int32_t level, std::vector<uint8_t>* png, char* error,
                                 int32_t errorSize);

// Writes bytes to a file that appears under its name only when complete (a temporary beside it,
// renamed). False with a message naming the file on failure.
[[nodiscard]] bool pngWriteFile(const char* path, const uint8_t* data, size_t size, char* error, int32_t errorSize);
