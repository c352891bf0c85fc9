// Colour matching and glyph ramps: what the converter needs to pick a cell's two colours and its
// character.
//
// A cell shows two of the sixteen console colours (0 black, 1 blue, 2 green, 3 cyan, 4 red,
// 5 magenta, 6 brown, 7 light grey, 8 dark grey, 9..15 their bright forms), mixed in the proportion
// its character covers. Matching works in hue sextants: eight reference colours, four fixed greys
// and four hue colours described relative to the sextant a pixel's hue falls in (the dark and the
// bright console colour at the sextant's lower and upper edge). So one lookup table of nearest and
// second-nearest reference colours serves all six sextants; the converter fills in per cell which
// console colours the four hue references stand for (cellPalette 4..7).
//
// Scales: red, green, blue, saturation and value are 12-bit (0..4095, 4095 full intensity). Hue is
// 0..24575, 4096 units per sextant, starting at magenta: magenta 0, red 4096, yellow 8192,
// green 12288, cyan 16384, blue 20480. Main thread only.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int32_t HUE_SEXTANT = 4096;    // hue units per sextant
inline constexpr int32_t HUE_RANGE = 6 * 4096; // hues are 0..HUE_RANGE - 1
inline constexpr int32_t REFERENCE_COLOUR_COUNT = 8;
inline constexpr int32_t COLOUR_PAIR_TABLE_SIZE = 32 * 32 * 16; // value steps x saturation steps x hue steps

struct Hsv {
    int32_t hue;        // 0..24575
    int32_t saturation; // 0..4095
    int32_t value;      // 0..4095, the largest channel
};

// 12-bit red, green, blue to hue, saturation and value, in integers; divisions truncate. For equal
// maxima red is taken before green and green before blue; the hue comes out the same either way.
constexpr Hsv rgbToHsv(int32_t red, int32_t green, int32_t blue) {
    int32_t max = red > green ? red : green;
    if (blue > max) max = blue;
    int32_t min = red < green ? red : green;
    if (blue < min) min = blue;
    if (min == max) return {0, 0, max};
    const int32_t d = max - min;
    // The channel that is the maximum picks the difference and the sextant offset; selecting them
    // first leaves one division, which is done on the magnitude (truncating toward zero either way).
    int32_t difference, offset;
    if (red == max) {
        difference = green - blue;
        offset = 4096;
    } else if (green == max) {
        difference = blue - red;
        offset = 12288;
    } else {
        difference = red - green;
        offset = 20480;
    }
    const uint32_t magnitude = static_cast<uint32_t>(difference < 0 ? -difference : difference) * 4096u /
                               static_cast<uint32_t>(d);
    const int32_t fraction = difference < 0 ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
    return {fraction + offset,
            static_cast<int32_t>(static_cast<uint32_t>(d) * 4095u / static_cast<uint32_t>(max)), max};
}

struct ReferenceColour {
    int32_t weight;     // scales the whole distance
    int32_t hue;        // position inside the sextant: 0 its lower edge, 4096 its upper edge
    int32_t saturation; // 0..4095
    int32_t value;      // 0..4095
};

// The eight reference colours. Index: 0 black, 1 dark grey, 2 light grey, 3 white, 4 dark and
// 5 bright colour at the sextant's upper edge, 6 dark and 7 bright colour at its lower edge.
inline constexpr std::array<ReferenceColour, REFERENCE_COLOUR_COUNT> referenceColours = {{
    {4, 0, 0, 0},
    {5, 0, 0, 1535},
    {5, 0, 0, 2559},
    {4, 0, 0, 4095},
    {3, 4096, 4095, 1535},
    {2, 4096, 4095, 4095},
    {3, 0, 4095, 1535},
    {2, 0, 4095, 4095},
}};

// Distance of the colour (h, saturation, value), h being the hue position inside the sextant
// (0..4096), from a reference colour: weight x (3 dh^2 + 6 dv^2 + 3 ds^2), where greys ignore the
// hue and black ignores the saturation. At most about 7.6e8 for 12-bit inputs: fits 32 bits.
constexpr int32_t colourDistance(const ReferenceColour& r, int32_t h, int32_t saturation, int32_t value) {
    // The two conditions are weights of 0 or 3 rather than branches: the converter calls this with
    // reference colours that change from cell to cell.
    const int32_t saturationWeight = r.value != 0 ? 3 : 0;
    const int32_t hueWeight = r.saturation != 0 ? 3 : 0;
    const int32_t dv = value - r.value, ds = saturation - r.saturation, dh = h - r.hue;
    return r.weight * (hueWeight * dh * dh + 6 * dv * dv + saturationWeight * ds * ds);
}

// Console colours of the sextant edges, index 0..6 (edge e is the hue 4096 e; 0 and 6 are both
// magenta): the dark and the bright colour of each edge.
inline constexpr std::array<int32_t, 7> darkHues = {5, 4, 6, 2, 3, 1, 5};
inline constexpr std::array<int32_t, 7> brightHues = {13, 12, 14, 10, 11, 9, 13};
// Console colours of the threshold colouring's grey cells, darkest first: dark grey, light grey,
// white.
inline constexpr std::array<int32_t, 3> greyLevels = {8, 7, 15};

// For every quantised colour the nearest (low four bits) and the second-nearest (high four bits)
// reference colour; the two always differ. Index v * 512 + s * 16 + h: value step v 0..31,
// saturation step s 0..31, hue step h 0..15 inside the sextant. All zero until buildColourTable.
// Written by buildColourTable, read by the converter.
extern std::array<uint8_t, COLOUR_PAIR_TABLE_SIZE> colourPairTable;
// The console colour each reference colour stands for in the current cell. Entries 0..3 are 0, 8,
// 7, 15 once buildColourTable ran; entries 4..7 are set by every matched conversion to the colours
// of its last cell and keep them between calls.
extern std::array<int32_t, REFERENCE_COLOUR_COUNT> cellPalette;

// Fills colourPairTable and cellPalette 0..3; returns 0 (it cannot fail).
[[nodiscard]] int32_t buildColourTable();

// ---- glyph ramps ---------------------------------------------------------------------------------

inline constexpr int32_t GLYPH_RAMP_COUNT = 5;
inline constexpr int32_t GLYPH_GROUPS = 14;  // coverage levels, sparsest first
inline constexpr int32_t GLYPH_VARIANTS = 4; // characters per level, picked by the dither
inline constexpr int32_t GLYPH_RAMP_LENGTH = GLYPH_GROUPS * GLYPH_VARIANTS;

// One ramp, indexed group * 4 + variant, code page 437 bytes.
using GlyphRamp = std::array<uint8_t, GLYPH_RAMP_LENGTH>;

namespace colourDetail {
// A ramp from a string literal of exactly 56 characters (the terminating zero is dropped).
consteval GlyphRamp glyphRampFrom(const char (&text)[GLYPH_RAMP_LENGTH + 1]) {
    GlyphRamp ramp{};
    for (int32_t i = 0; i < GLYPH_RAMP_LENGTH; ++i) ramp[i] = static_cast<uint8_t>(text[i]);
    return ramp;
}
} // namespace colourDetail

// The five ramps, index 0..4: letters, round shapes, lines and slashes, lower-case strokes, and the
// shade and block characters 0xB0, 0xB1, 0xB2, 0xDB.
inline constexpr std::array<GlyphRamp, GLYPH_RAMP_COUNT> glyphRamps = {
    colourDetail::glyphRampFrom("    .   ..  ....::::;=;=tftf%$%$&KSZWXGM@@@@8888####????"),
    colourDetail::glyphRampFrom("    .   ..  ....::::ooooooooOOOOOOOO0000000088888888****"),
    colourDetail::glyphRampFrom("            -   --  --- ----/-/-/////\\/\\\\\\\\\\\\\\\\\\========"),
    colourDetail::glyphRampFrom("    .   ..  xx  ndnxvdvdxlpndDdDnNnNLLLLVVVVSSSSPPPPXXXX"),
    colourDetail::glyphRampFrom("                \xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB1\xB1\xB1\xB1\xB1\xB1\xB1\xB1"
                                "\xB2\xB1\xB2\xB1\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2"
                                "\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB\xDB"),
};

// Makes ramp 0..4 current; any other number keeps the current ramp. Ramp 3 is current at start.
void selectGlyphRamp(int32_t ramp);
// The number and the characters of the current ramp.
int32_t currentGlyphRampIndex();
const GlyphRamp& currentGlyphRamp();

// Back to the state at program start: colourPairTable and cellPalette all zero, ramp 3 current.
// For tests that need the unbuilt table; the show never calls it.
void colourReset();
