// VGA text-mode fonts from the console font files (PSF version 1, gzip-compressed), arranged in
// code page 437 order, for drawing cell grids into pictures.
//
// The 8x16 font carries a Unicode table: each code page 437 byte takes the glyph mapped to its
// Unicode character. The 8x8 fonts have none and are in their code page's own order; code page 865
// differs from 437 only at 0x9B, 0x9D and 0xAF, whose glyphs come from the code page 850 font.
#pragma once

#include <cstdint>

inline constexpr int32_t VGA_FONT_GLYPHS = 256;
inline constexpr int32_t VGA_FONT_HEIGHT_MAX = 16;

inline constexpr const char* VGA_FONT_8X16_PATH = "/usr/share/consolefonts/default8x16.psf.gz";
inline constexpr const char* VGA_FONT_8X8_PATH = "/usr/share/consolefonts/cp865-8x8.psf.gz";
inline constexpr const char* VGA_FONT_8X8_EXTRA_PATH = "/usr/share/consolefonts/cp850-8x8.psf.gz";

struct VgaFont {
    int32_t width;  // always 8
    int32_t height; // 8 or 16
    // Row bitmaps of each code page 437 glyph, top row first, most significant bit leftmost.
    uint8_t rows[VGA_FONT_GLYPHS][VGA_FONT_HEIGHT_MAX];
};

// Loads the 8x16 (height 16) or 8x8 (height 8) font into `font`, mapping glyphs through
// `unicodeOfCode` (the Unicode character of each code page 437 byte). On failure returns false and
// writes a message naming the file and, for a missing file, the package that provides it.
[[nodiscard]] bool vgaFontLoad(int32_t height, const char32_t* unicodeOfCode, VgaFont* font, char* error,
                               int32_t errorSize);

// A single PSF1 file's glyphs in file order, for the loader and its tests.
struct PsfFile {
    int32_t glyphCount;   // 256 or 512
    int32_t height;       // bytes per glyph
    uint8_t glyphs[512][32];
    bool hasUnicode;
    // First Unicode character listed for each glyph (0 when none), and for lookups the glyph of a
    // character: filled for the Basic Multilingual Plane.
    int16_t glyphOfUnicode[65536];
};
[[nodiscard]] bool psfRead(const char* path, PsfFile* file, char* error, int32_t errorSize);
