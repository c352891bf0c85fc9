// The converter: settings, dither sources, cell sampling and the two colourings.
#include "convert/convert.h"

#include "convert/random.h"
#include "textscreen/textscreen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The three settings. Written by convertSetMode and convertReset, read by convertImage. Main thread
// only.
ConvertSettings settings = {0, 0, 0};

// Ordered dither matrices, [row][column], values 0..255: the Bayer index matrices of order 2, 4
// and 8 scaled by 64, 16 and 4.
constexpr std::array<std::array<uint8_t, 2>, 2> DITHER_ORDER2 = {{{0, 128}, {192, 64}}};
constexpr std::array<std::array<uint8_t, 4>, 4> DITHER_ORDER4 = {{
    {0, 128, 32, 160},
    {192, 64, 224, 96},
    {48, 176, 16, 144},
    {240, 112, 208, 80},
}};
constexpr std::array<std::array<uint8_t, 8>, 8> DITHER_ORDER8 = {{
    {0, 128, 32, 160, 8, 136, 40, 168},
    {192, 64, 224, 96, 200, 72, 232, 104},
    {48, 176, 16, 144, 56, 184, 24, 152},
    {240, 112, 208, 80, 248, 120, 216, 88},
    {12, 140, 44, 172, 4, 132, 36, 164},
    {204, 76, 236, 108, 196, 68, 228, 100},
    {60, 188, 28, 156, 52, 180, 20, 148},
    {252, 124, 220, 92, 244, 116, 212, 84},
}};

constexpr int32_t ALPHA_VISIBLE = 2048; // 12-bit alpha below this leaves the cell untouched
constexpr uint32_t DITHER_FLAT = 128;   // the value of the "none" source

// A dither source for one conversion: start a row, give the current value (0..255), advance. The
// ordered sources hold the matrix row and a column that restarts at every row; the random source
// steps a copy of the shared generator's state, handed back when the conversion ends. The kind is a
// template parameter of the cell loop, so a draw is a load, a constant or one generator step.
enum class DitherKind { Flat, Ordered, Random };

struct DitherSource {
    const uint8_t* matrix; // ordered: size x size values, row-major; otherwise null
    int32_t size;          // ordered: 2, 4 or 8 (a power of two)
    const uint8_t* row;    // ordered: the current matrix row
    int32_t column;        // ordered: 0..size - 1
    uint32_t randomState;  // random: the generator's state
};

DitherSource ditherCreate(int32_t mode) {
    DitherSource s{nullptr, 0, nullptr, 0, 0};
    switch (mode) {
    case CONVERT_DITHER_ORDERED2:
        s.matrix = DITHER_ORDER2[0].data();
        s.size = 2;
        break;
    case CONVERT_DITHER_ORDERED4:
        s.matrix = DITHER_ORDER4[0].data();
        s.size = 4;
        break;
    case CONVERT_DITHER_ORDERED8:
        s.matrix = DITHER_ORDER8[0].data();
        s.size = 8;
        break;
    case CONVERT_DITHER_RANDOM:
        s.randomState = randomGetState();
        break;
    default:
        break;
    }
    return s;
}

// y is a visited cell row, never negative.
template <DitherKind K> void ditherStartRow(DitherSource& s, int32_t y) {
    if constexpr (K == DitherKind::Ordered) {
        s.row = s.matrix + (y & (s.size - 1)) * s.size;
        s.column = 0;
    }
}

template <DitherKind K> uint32_t ditherDraw(DitherSource& s) {
    if constexpr (K == DitherKind::Ordered) return s.row[s.column];
    if constexpr (K == DitherKind::Random)
        return static_cast<uint32_t>(randomScale(randomStep(&s.randomState), 0, 255));
    return DITHER_FLAT;
}

template <DitherKind K> void ditherAdvance(DitherSource& s) {
    if constexpr (K == DitherKind::Ordered) s.column = (s.column + 1) & (s.size - 1);
}

// A cell's sampled colour, 12-bit channels.
struct Rgba {
    int32_t red, green, blue, alpha;
};

// Sums of 4095 per pixel fit 32 bits for up to this many pixels; larger areas (a picture of more
// than a million pixels per cell) are summed in 64 bits.
constexpr uint64_t AREA_PIXELS_32BIT = 0xFFFFFFFFu / 4095u;

// How one conversion reads its source. pixelFormatSample handles every format; for formats read
// through masks the per-channel work is copied out once and, since a masked value has no bits
// below its shift, the masked raw values of a whole area are summed first and shifted once:
// sum((v & m) >> r << l) = (sum(v & m)) >> r << l exactly. The cell loop then neither reloads the
// format nor shifts every pixel.
struct Sampler {
    const PixelFormat* format;
    const uint8_t* pixels;
    intptr_t pitch;
    int32_t bytes; // bytes per pixel; 0 when the generic routine must be used (palette formats)
    uint64_t mask[PIXEL_CHANNELS];
    int32_t rightShift[PIXEL_CHANNELS];
    int32_t leftShift[PIXEL_CHANNELS];
    bool byteLanes; // 4 bytes, red, green, blue masks 0xFF, 0xFF00, 0xFF0000 (the frame's layout)
    bool alphaLane; // byteLanes with the alpha mask 0xFF000000 (else the alpha mask is 0)
};

Sampler samplerCreate(const PixelFormat* format, const uint8_t* pixels) {
    Sampler s{format, pixels, format->pitch, format->bitsPerPixel / 8, {}, {}, {}, false, false};
    if (format->isPalette || s.bytes < 1 || s.bytes > 4) s.bytes = 0;
    for (int32_t k = 0; k < PIXEL_CHANNELS; ++k) {
        const uint32_t m = format->mask[k];
        const int32_t r = format->rightShift[k], l = format->leftShift[k];
        // Formats made by pixelFormatCreate always qualify; a hand-made one with other shifts is
        // read pixel by pixel, exactly as the generic routine defines.
        if (r < 0 || r > 31 || l < 0 || l > 31 || (m >> r) << r != m ||
            (static_cast<uint64_t>(m >> r) << l) > 4095)
            s.bytes = 0;
        s.mask[k] = m;
        s.rightShift[k] = r;
        s.leftShift[k] = l;
    }
    // The byte-lane layout, with the shifts pixelFormatCreate gives it (a byte lands on bits 4..11).
    const uint32_t* m = format->mask;
    const int32_t* r = format->rightShift;
    const int32_t* l = format->leftShift;
    s.byteLanes = s.bytes == 4 && m[0] == 0xFFu && m[1] == 0xFF00u && m[2] == 0xFF0000u && r[0] == 0 &&
                  r[1] == 8 && r[2] == 16 && l[0] == 4 && l[1] == 4 && l[2] == 4 &&
                  (m[3] == 0 || (m[3] == 0xFF000000u && r[3] == 24 && l[3] == 4));
    s.alphaLane = s.byteLanes && m[3] != 0;
    return s;
}

// The four bytes of a pixel in the byte-lane layout spread into 16-bit lanes of a 64-bit word: red
// at bit 0, blue at 16, green at 32, alpha at 48. Four pixels then add up with three additions, and
// no lane overflows (4 x 255 < 65536).
inline uint64_t spreadBytes(uint32_t v) {
    return (v & 0x00FF00FFu) | static_cast<uint64_t>(v & 0xFF00FF00u) << 24;
}

// A raw pixel value, little-endian. std::memcpy compiles to one load.
template <int32_t BYTES> uint32_t readRaw(const uint8_t* p) {
    if constexpr (BYTES == 1) return p[0];
    if constexpr (BYTES == 2) return static_cast<uint32_t>(p[0] | p[1] << 8);
    if constexpr (BYTES == 3) return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    if constexpr (BYTES == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
        return v;
    }
}

// sum / n for the pixel count n of an area; a shift when n is a power of two (2 by 2 blocks).
inline uint64_t divideCount(uint64_t sum, uint64_t n) {
    if ((n & (n - 1)) == 0) return sum >> __builtin_ctzll(n);
    return sum / n;
}

// The masked sums of the area sx0 <= sx < sx1, sy0 <= sy < sy1, turned into average channels.
template <int32_t BYTES>
Rgba sampleAreaMasked(const Sampler& s, int32_t sx0, int32_t sx1, int32_t sy0, int32_t sy1, uint64_t count) {
    uint64_t sum[PIXEL_CHANNELS] = {0, 0, 0, 0};
    const uint8_t* column =
        s.pixels + static_cast<intptr_t>(sx0) * BYTES + static_cast<intptr_t>(sy0) * s.pitch;
    for (int32_t sx = sx0; sx < sx1; ++sx, column += BYTES) {
        const uint8_t* p = column;
        for (int32_t sy = sy0; sy < sy1; ++sy, p += s.pitch) {
            const uint64_t v = readRaw<BYTES>(p);
            for (int32_t k = 0; k < PIXEL_CHANNELS; ++k) sum[k] += v & s.mask[k];
        }
    }
    Rgba c;
    c.red = static_cast<int32_t>(divideCount(sum[0] >> s.rightShift[0] << s.leftShift[0], count));
    c.green = static_cast<int32_t>(divideCount(sum[1] >> s.rightShift[1] << s.leftShift[1], count));
    c.blue = static_cast<int32_t>(divideCount(sum[2] >> s.rightShift[2] << s.leftShift[2], count));
    c.alpha = static_cast<int32_t>(divideCount(sum[3] >> s.rightShift[3] << s.leftShift[3], count));
    return c;
}

// The 2 by 2 block whose top left pixel is at p in the byte-lane layout. A byte is 16 x itself on
// the 12-bit scale and the average a quarter of the sum: each channel is its lane x 4.
inline Rgba sampleBlockLanes(const uint8_t* p, intptr_t pitch, bool alphaLane) {
#if defined(__SSE2__)
    // The same sums in 16-bit vector lanes: the two rows' pixel pairs widened and added, then the
    // right pixel onto the left; lanes 0..3 hold red, green, blue and alpha.
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    const __m128i bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + pitch)), zero);
    const __m128i rows = _mm_add_epi16(top, bottom);
    const __m128i sums = _mm_slli_epi16(_mm_add_epi16(rows, _mm_srli_si128(rows, 8)), 2);
    const auto redGreen = static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
    const auto blueAlpha = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 4)));
    return {static_cast<int32_t>(redGreen & 0xFFFF), static_cast<int32_t>(redGreen >> 16),
            static_cast<int32_t>(blueAlpha & 0xFFFF), alphaLane ? static_cast<int32_t>(blueAlpha >> 16) : 0};
#else
    const uint64_t lanes = spreadBytes(readRaw<4>(p)) + spreadBytes(readRaw<4>(p + 4)) +
                           spreadBytes(readRaw<4>(p + pitch)) + spreadBytes(readRaw<4>(p + pitch + 4));
    return {static_cast<int32_t>((lanes & 0xFFFF) << 2), static_cast<int32_t>((lanes >> 32 & 0xFFFF) << 2),
            static_cast<int32_t>((lanes >> 16 & 0xFFFF) << 2),
            alphaLane ? static_cast<int32_t>((lanes >> 48) << 2) : 0};
#endif
}

// The 2 by 2 block at (sx, sy) of a 4-byte masked format: each cell of the frame on the grid.
inline Rgba sampleBlock4(const Sampler& s, int32_t sx, int32_t sy) {
    const uint8_t* p = s.pixels + static_cast<intptr_t>(sx) * 4 + static_cast<intptr_t>(sy) * s.pitch;
    if (s.byteLanes) return sampleBlockLanes(p, s.pitch, s.alphaLane);
    const uint32_t a = readRaw<4>(p), b = readRaw<4>(p + 4), c = readRaw<4>(p + s.pitch),
                   d = readRaw<4>(p + s.pitch + 4);
    int32_t channel[PIXEL_CHANNELS];
    for (int32_t k = 0; k < PIXEL_CHANNELS; ++k) {
        const uint64_t m = s.mask[k];
        const uint64_t sum = (a & m) + (b & m) + (c & m) + (d & m);
        channel[k] = static_cast<int32_t>((sum >> s.rightShift[k] << s.leftShift[k]) >> 2);
    }
    return {channel[0], channel[1], channel[2], channel[3]};
}

// The average of the source pixels sx0 <= sx < sx1, sy0 <= sy < sy1 (a non-empty area inside the
// source), columns in the outer loop.
Rgba sampleArea(const Sampler& s, int32_t sx0, int32_t sx1, int32_t sy0, int32_t sy1) {
    const uint64_t count = static_cast<uint64_t>(sx1 - sx0) * static_cast<uint64_t>(sy1 - sy0);
    if (count <= AREA_PIXELS_32BIT) {
        switch (s.bytes) {
        case 4:
            return sampleAreaMasked<4>(s, sx0, sx1, sy0, sy1, count);
        case 3:
            return sampleAreaMasked<3>(s, sx0, sx1, sy0, sy1, count);
        case 2:
            return sampleAreaMasked<2>(s, sx0, sx1, sy0, sy1, count);
        case 1:
            return sampleAreaMasked<1>(s, sx0, sx1, sy0, sy1, count);
        default:
            break;
        }
        uint32_t sums[PIXEL_CHANNELS] = {0, 0, 0, 0};
        for (int32_t sx = sx0; sx < sx1; ++sx)
            for (int32_t sy = sy0; sy < sy1; ++sy) pixelFormatSample(s.format, s.pixels, sx, sy, sums);
        const uint32_t n = static_cast<uint32_t>(count);
        return {static_cast<int32_t>(sums[0] / n), static_cast<int32_t>(sums[1] / n),
                static_cast<int32_t>(sums[2] / n), static_cast<int32_t>(sums[3] / n)};
    }
    uint64_t wide[PIXEL_CHANNELS] = {0, 0, 0, 0};
    for (int32_t sx = sx0; sx < sx1; ++sx)
        for (int32_t sy = sy0; sy < sy1; ++sy) {
            uint32_t sums[PIXEL_CHANNELS] = {0, 0, 0, 0};
            pixelFormatSample(s.format, s.pixels, sx, sy, sums);
            for (int32_t k = 0; k < PIXEL_CHANNELS; ++k) wide[k] += sums[k];
        }
    return {static_cast<int32_t>(wide[0] / count), static_cast<int32_t>(wide[1] / count),
            static_cast<int32_t>(wide[2] / count), static_cast<int32_t>(wide[3] / count)};
}

Rgba samplePoint(const Sampler& s, int32_t sx, int32_t sy) {
    if (s.byteLanes) {
        const uint32_t v =
            readRaw<4>(s.pixels + static_cast<intptr_t>(sx) * 4 + static_cast<intptr_t>(sy) * s.pitch);
        return {static_cast<int32_t>((v & 0xFF) << 4), static_cast<int32_t>((v >> 8 & 0xFF) << 4),
                static_cast<int32_t>((v >> 16 & 0xFF) << 4),
                s.alphaLane ? static_cast<int32_t>((v >> 24) << 4) : 0};
    }
    if (s.bytes == 4) return sampleAreaMasked<4>(s, sx, sx + 1, sy, sy + 1, 1);
    uint32_t sums[PIXEL_CHANNELS] = {0, 0, 0, 0};
    pixelFormatSample(s.format, s.pixels, sx, sy, sums);
    return {static_cast<int32_t>(sums[0]), static_cast<int32_t>(sums[1]), static_cast<int32_t>(sums[2]),
            static_cast<int32_t>(sums[3])};
}

struct CellLook {
    int32_t foreground;
    int32_t background;
    uint8_t character;
};

// Fixed thresholds on a black background: grey or hue, bright or dark, then a ramp level from the
// value. Four draws for a grey cell, five for a coloured one. Hue, saturation, value and the draws
// are never negative: in unsigned arithmetic the divisions by 4096 are plain shifts.
template <DitherKind K>
[[gnu::always_inline]] inline CellLook colourThreshold(const Hsv& c, DitherSource& dither,
                                                       const GlyphRamp& ramp) {
    const uint32_t hue = static_cast<uint32_t>(c.hue), saturation = static_cast<uint32_t>(c.saturation),
                   value = static_cast<uint32_t>(c.value);
    CellLook look{0, 0, 0};
    uint32_t d = ditherDraw<K>(dither);
    if (saturation < 8 * d + 512) {
        d = ditherDraw<K>(dither);
        look.foreground = greyLevels[(2 * value + 16 * d) / 4096];
    } else {
        d = ditherDraw<K>(dither);
        const bool bright = value > 4 * d + 2048;
        d = ditherDraw<K>(dither);
        const uint32_t edge = (hue + 16 * d) / 4096; // 0..6
        look.foreground = bright ? brightHues[edge] : darkHues[edge];
    }
    d = ditherDraw<K>(dither);
    const uint32_t group = ((value + 2 * d) * 10) / 4096; // 0..11
    d = ditherDraw<K>(dither);
    look.character = ramp[group * GLYPH_VARIANTS + d / 64];
    return look;
}

// The console colour of every reference colour in every sextant, [sextant][reference colour]:
// cellPalette as the matched colouring fills it for a cell of that sextant. Built once per
// conversion, so that a cell's colours are read from a table no cell writes.
using SextantPalettes = std::array<std::array<uint8_t, REFERENCE_COLOUR_COUNT>, 6>;

SextantPalettes sextantPalettesBuild() {
    SextantPalettes p{};
    for (int32_t s = 0; s < 6; ++s) {
        for (int32_t i = 0; i < 4; ++i) p[s][i] = static_cast<uint8_t>(cellPalette[i]);
        p[s][4] = static_cast<uint8_t>(darkHues[s + 1]);
        p[s][5] = static_cast<uint8_t>(brightHues[s + 1]);
        p[s][6] = static_cast<uint8_t>(darkHues[s]);
        p[s][7] = static_cast<uint8_t>(brightHues[s]);
    }
    return p;
}

// The attribute of a matched cell (background x 16 + foreground) by sextant and colour-pair byte:
// background the palette colour of the byte's low four bits, foreground that of its high four.
// Kept between conversions and made again when cellPalette 0..3 differ from the colours it was
// made with. Main thread only.
struct PairAttributes {
    bool made;
    std::array<uint8_t, 4> greys;
    std::array<std::array<uint8_t, 256>, 6> attribute;
};
PairAttributes pairAttributes = {};

const PairAttributes& pairAttributesFor(const SextantPalettes& palettes) {
    const std::array<uint8_t, 4> greys = {palettes[0][0], palettes[0][1], palettes[0][2], palettes[0][3]};
    if (pairAttributes.made && pairAttributes.greys == greys) return pairAttributes;
    for (int32_t s = 0; s < 6; ++s)
        for (int32_t byte = 0; byte < 256; ++byte) // the table names colours 0..7 in both halves
            pairAttributes.attribute[s][byte] =
                static_cast<uint8_t>(palettes[s][byte & 7] * 16 + palettes[s][byte >> 4 & 7]);
    pairAttributes.greys = greys;
    pairAttributes.made = true;
    return pairAttributes;
}

// colourDistance to all eight reference colours at once, written out so that the squares they
// share are worked out once. Checked against colourDistance over a grid at compile time below.
struct ReferenceDistances {
    int32_t d[REFERENCE_COLOUR_COUNT];
};

constexpr ReferenceDistances distancesToAll(int32_t h, int32_t saturation, int32_t value) {
    const int32_t greySaturation = 3 * saturation * saturation;                  // greys but black
    const int32_t hueSaturation = 3 * (saturation - 4095) * (saturation - 4095); // hue colours
    const int32_t black = 6 * value * value;
    const int32_t dark = 6 * (value - 1535) * (value - 1535);
    const int32_t light = 6 * (value - 2559) * (value - 2559);
    const int32_t full = 6 * (value - 4095) * (value - 4095);
    const int32_t upper = 3 * (h - 4096) * (h - 4096);
    const int32_t lower = 3 * h * h;
    return {{4 * black, 5 * (dark + greySaturation), 5 * (light + greySaturation),
             4 * (full + greySaturation), 3 * (upper + dark + hueSaturation),
             2 * (upper + full + hueSaturation), 3 * (lower + dark + hueSaturation),
             2 * (lower + full + hueSaturation)}};
}

constexpr bool distancesToAllMatch() {
    for (int32_t h = 0; h <= 4095; h += 315)
        for (int32_t s = 0; s <= 4095; s += 315)
            for (int32_t v = 0; v <= 4095; v += 315) {
                const ReferenceDistances all = distancesToAll(h, s, v);
                for (int32_t i = 0; i < REFERENCE_COLOUR_COUNT; ++i)
                    if (all.d[i] != colourDistance(referenceColours[i], h, s, v)) return false;
            }
    const int32_t edges[] = {0, 1, 4094, 4095};
    for (int32_t h : edges)
        for (int32_t s : edges)
            for (int32_t v : edges) {
                const ReferenceDistances all = distancesToAll(h, s, v);
                for (int32_t i = 0; i < REFERENCE_COLOUR_COUNT; ++i)
                    if (all.d[i] != colourDistance(referenceColours[i], h, s, v)) return false;
            }
    return true;
}
static_assert(distancesToAllMatch(), "distancesToAll must agree with colourDistance and referenceColours");

// ---- matched colouring -------------------------------------------------------------------------

// The ramp level from the distances to the two reference colours: (24 x nearer) / (nearer +
// second), 0..12, 12 when they are equal. Each distance is below 2^30, so the sum fits 32 bits;
// 24 x nearer can pass 2^32 near a sextant's upper edge, where the modulo-4095 hue position wraps
// to the lower edge, and is divided in 64 bits then (rarely: the 32-bit division is the faster
// one). The sum is 0 when both distances are 0 (a 12-bit colour such as (4095, 0, 1) can sit on
// two reference colours at once, and an unbuilt table gives 0 and 0): the distances are equal
// then, which is level 12.
inline uint32_t matchedGroup(int32_t bestDistance, int32_t secondDistance) {
    if (bestDistance > secondDistance) bestDistance = secondDistance;
    const uint64_t numerator = 24 * static_cast<uint64_t>(bestDistance);
    const uint32_t total = static_cast<uint32_t>(bestDistance) + static_cast<uint32_t>(secondDistance);
    if (total == 0) return 12;
    return numerator <= UINT32_MAX ? static_cast<uint32_t>(numerator) / total
                                   : static_cast<uint32_t>(numerator / total);
}

// The four draws of a matched cell. The random source steps the generator four times; the four
// states follow from the first one independently (state_k = A_k state + C_k mod 2^32), which keeps
// the chain from cell to cell at one multiply and add.
struct LcgJump {
    uint32_t multiplier, increment;
};
constexpr LcgJump lcgJump(int32_t steps) {
    LcgJump j{1, 0};
    for (int32_t i = 0; i < steps; ++i) j = {j.multiplier * 214013u, j.increment * 214013u + 2531011u};
    return j;
}
constexpr bool lcgJumpMatchesSteps() {
    for (uint32_t state : {0u, 1u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
        uint32_t stepped = state;
        for (int32_t k = 1; k <= 4; ++k) {
            stepped = stepped * 214013u + 2531011u;
            if (state * lcgJump(k).multiplier + lcgJump(k).increment != stepped) return false;
        }
    }
    return true;
}
static_assert(lcgJumpMatchesSteps());

struct FourDraws {
    uint32_t d[4];
};

template <DitherKind K> [[gnu::always_inline]] inline FourDraws ditherDraw4(DitherSource& s) {
    if constexpr (K == DitherKind::Random) {
        // randomScale(r, 0, 255) of the 15-bit r (bits 16..30 of the state) is r / 128: bits 23..30.
        constexpr LcgJump j1 = lcgJump(1), j2 = lcgJump(2), j3 = lcgJump(3), j4 = lcgJump(4);
        const uint32_t state = s.randomState;
        const uint32_t s1 = state * j1.multiplier + j1.increment, s2 = state * j2.multiplier + j2.increment,
                       s3 = state * j3.multiplier + j3.increment, s4 = state * j4.multiplier + j4.increment;
        s.randomState = s4;
        return {{s1 >> 23 & 0xFF, s2 >> 23 & 0xFF, s3 >> 23 & 0xFF, s4 >> 23 & 0xFF}};
    } else {
        const uint32_t d = ditherDraw<K>(s);
        return {{d, d, d, d}};
    }
}

// The two nearest reference colours from the dithered table lookup: the nearest as background, the
// second as foreground, and a ramp level from how far the cell lies towards the second. Four draws.
// Gives the cell's attribute (background x 16 + foreground) and character, and its sextant.
// distanceTo(i) is colourDistance of reference colour i from the cell's colour at the hue position
// hue % 4095 (matchedPosition).
template <DitherKind K, typename DistanceTo>
[[gnu::always_inline]] inline void
colourMatched(const Hsv& c, DitherSource& dither, const GlyphRamp& ramp, const PairAttributes& attributes,
              const DistanceTo& distanceTo, uint8_t& attribute, uint8_t& character, uint32_t& sextant) {
    const uint32_t hue = static_cast<uint32_t>(c.hue), saturation = static_cast<uint32_t>(c.saturation),
                   value = static_cast<uint32_t>(c.value); // never negative: unsigned divisions are shifts
    sextant = hue / HUE_SEXTANT;
    const FourDraws d = ditherDraw4<K>(dither);
    const uint32_t v = ((value + d.d[0] / 2) * 31) / 4096;
    const uint32_t s = ((saturation + d.d[1] / 2) * 31) / 4096;
    const uint32_t h = ((hue % HUE_SEXTANT) + d.d[2]) * 15 / 4096;
    const uint8_t pair = colourPairTable[v * 512 + s * 16 + h];
    // The table names colours 0..7 in both halves; masked, a hand-written byte cannot index past
    // the eight distances.
    const int32_t best = pair & 7, second = pair >> 4 & 7;
    attribute = attributes.attribute[sextant][pair];
    character = ramp[matchedGroup(distanceTo(best), distanceTo(second)) * GLYPH_VARIANTS + d.d[3] / 64];
}

// The hue position of the distances: hue % 4095, one less than the sextant width. As hue = 4096
// sextant + hue % 4096, it is (sextant + hue % 4096) % 4095, and that sum is at most 4100: one
// conditional subtraction.
inline int32_t matchedPosition(int32_t hue) {
    uint32_t position = static_cast<uint32_t>(hue) / HUE_SEXTANT + static_cast<uint32_t>(hue) % HUE_SEXTANT;
    if (position >= 4095) position -= 4095;
    return static_cast<int32_t>(position);
}

// A matched cell worked out on its own: the distances to all eight reference colours, two of which
// the lookup picks.
template <DitherKind K>
[[gnu::always_inline]] inline void
colourMatchedCell(const Rgba& p, DitherSource& dither, const GlyphRamp& ramp, const PairAttributes& attributes,
                  uint8_t& attribute, uint8_t& character, uint32_t& sextant) {
    const Hsv c = rgbToHsv(p.red, p.green, p.blue);
    const ReferenceDistances all = distancesToAll(matchedPosition(c.hue), c.saturation, c.value);
    colourMatched<K>(
        c, dither, ramp, attributes, [&](int32_t i) { return all.d[i]; }, attribute, character, sextant);
}

// What the matched colouring needs of a row of frame blocks before its draws: every cell's hue,
// saturation and value and its distances to the eight reference colours, [reference][cell].
struct MatchedRow {
    int16_t hue[TEXT_WIDTH], saturation[TEXT_WIDTH], value[TEXT_WIDTH];
    int32_t distance[REFERENCE_COLOUR_COUNT][TEXT_WIDTH];
};

#if defined(__SSE2__)
inline __m128i select128(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// x^2 wx + y^2 wy for 32-bit lanes holding pairs of 16-bit lanes (x, y), with weights (wx, wy) such
// that wx x and wy y fit 16 bits: the weighted lanes worked out in 16 bits, then multiplied and added
// in pairs to 32 bits.
inline __m128i weightedSquares(__m128i pairs, __m128i weights) {
    return _mm_madd_epi16(pairs, _mm_mullo_epi16(pairs, weights));
}

// Eight cells of the row from the blocks at block (8 bytes apart), cells i..i + 7.
//
// The same integers as rgbToHsv and distancesToAll, eight 16-bit lanes at a time (the channels,
// hue, saturation and value all fit signed 16 bits) and 32-bit lanes for the products. The two
// divisions are done in single precision, which gives the truncated integer quotient exactly here:
// both dividends are below 2^24 and so exact as floats, the quotients are at most 4096, so the
// division's rounding error is at most 2^-13, while a quotient that is not a whole number lies at
// least 1 / divisor >= 1 / 4095 from the next one; truncation therefore lands where integer
// division does.
inline void matchedRowEight(const uint8_t* block, intptr_t pitch, int32_t i, MatchedRow& row) {
    const __m128i lowHalves = _mm_set1_epi32(0x00FF00FF);
    // Per pixel column of four pixels: red + 65536 blue and green + 65536 alpha of the two rows
    // (each half at most 510).
    const auto columns = [&](const uint8_t* p, __m128i& redBlue, __m128i& greenAlpha) {
        const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pitch));
        redBlue = _mm_add_epi32(_mm_and_si128(top, lowHalves), _mm_and_si128(bottom, lowHalves));
        greenAlpha = _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(top, 8), lowHalves),
                                   _mm_and_si128(_mm_srli_epi32(bottom, 8), lowHalves));
    };
    // Left column plus right column of each cell: lanes 0, 2 of the first four pixels and of the
    // second four, plus lanes 1, 3.
    const auto pairs = [](__m128i a, __m128i b) {
        const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
        return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                             _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
    };
    __m128i rb0, ga0, rb1, ga1, rb2, ga2, rb3, ga3;
    columns(block, rb0, ga0);
    columns(block + 16, rb1, ga1);
    columns(block + 32, rb2, ga2);
    columns(block + 48, rb3, ga3);
    const __m128i redBlueA = pairs(rb0, rb1), greenA = pairs(ga0, ga1); // cells 0..3
    const __m128i redBlueB = pairs(rb2, rb3), greenB = pairs(ga2, ga3); // cells 4..7
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    // Sums of at most 1020 pack into 16-bit lanes; the average on the 12-bit scale is sum x 16 / 4.
    const __m128i red = _mm_slli_epi16(
        _mm_packs_epi32(_mm_and_si128(redBlueA, low16), _mm_and_si128(redBlueB, low16)), 2);
    const __m128i blue = _mm_slli_epi16(_mm_packs_epi32(_mm_srli_epi32(redBlueA, 16), _mm_srli_epi32(redBlueB, 16)), 2);
    const __m128i green = _mm_slli_epi16(_mm_packs_epi32(_mm_and_si128(greenA, low16), _mm_and_si128(greenB, low16)), 2);

    const __m128i max = _mm_max_epi16(_mm_max_epi16(red, green), blue);
    const __m128i min = _mm_min_epi16(_mm_min_epi16(red, green), blue);
    const __m128i grey = _mm_cmpeq_epi16(max, min);
    const __m128i d = _mm_sub_epi16(max, min);
    const __m128i redMax = _mm_cmpeq_epi16(red, max);
    const __m128i greenMax = _mm_andnot_si128(redMax, _mm_cmpeq_epi16(green, max));
    const __m128i difference =
        select128(redMax, _mm_sub_epi16(green, blue),
                  select128(greenMax, _mm_sub_epi16(blue, red), _mm_sub_epi16(red, green)));
    const __m128i offset = select128(redMax, _mm_set1_epi16(4096),
                                     select128(greenMax, _mm_set1_epi16(12288), _mm_set1_epi16(20480)));
    const __m128i sign = _mm_srai_epi16(difference, 15);
    const __m128i magnitudeIn = _mm_sub_epi16(_mm_xor_si128(difference, sign), sign);

    // The quotients in two halves of four 32-bit lanes. A grey lane divides 0 by 1 (d and
    // |difference| are 0 there) and is set to hue 0 below; a black one 0 by 1 for its saturation.
    const __m128i zero = _mm_setzero_si128();
    const auto quotients = [&](__m128i dividend16, int32_t scale, __m128i divisor16) {
        const auto half = [&](__m128i dividend, __m128i divisor) {
            // dividend x scale as (dividend << 12) - dividend x (4096 - scale), scale 4095 or 4096
            __m128i n = _mm_slli_epi32(dividend, 12);
            if (scale == 4095) n = _mm_sub_epi32(n, dividend);
            return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n), _mm_cvtepi32_ps(divisor)));
        };
        divisor16 = _mm_max_epi16(divisor16, _mm_set1_epi16(1));
        return _mm_packs_epi32(half(_mm_unpacklo_epi16(dividend16, zero), _mm_unpacklo_epi16(divisor16, zero)),
                               half(_mm_unpackhi_epi16(dividend16, zero), _mm_unpackhi_epi16(divisor16, zero)));
    };
    const __m128i magnitude = quotients(magnitudeIn, 4096, d);
    const __m128i fraction = _mm_sub_epi16(_mm_xor_si128(magnitude, sign), sign);
    const __m128i hue = _mm_andnot_si128(grey, _mm_add_epi16(offset, fraction));
    const __m128i saturation = quotients(d, 4095, max);
    const __m128i value = max;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.hue + i), hue);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.saturation + i), saturation);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.value + i), value);

    // distancesToAll of the hue position, hue % 4095 = (hue / 4096 + hue % 4096) % 4095.
    __m128i position = _mm_add_epi16(_mm_srli_epi16(hue, 12), _mm_and_si128(hue, _mm_set1_epi16(4095)));
    position = _mm_sub_epi16(position,
                             _mm_and_si128(_mm_cmpgt_epi16(position, _mm_set1_epi16(4094)), _mm_set1_epi16(4095)));
    const __m128i dark = _mm_sub_epi16(value, _mm_set1_epi16(1535));
    const __m128i light = _mm_sub_epi16(value, _mm_set1_epi16(2559));
    const __m128i full = _mm_sub_epi16(value, _mm_set1_epi16(4095));
    const __m128i upper = _mm_sub_epi16(position, _mm_set1_epi16(4096));
    const __m128i hueSaturation = _mm_sub_epi16(saturation, _mm_set1_epi16(4095));
    const __m128i valueGrey = _mm_set1_epi32(6 | 3 << 16); // 6 dv^2 + 3 ds^2
    const __m128i valueOnly = _mm_set1_epi32(6);           // 6 dv^2
    const __m128i hueOnly = _mm_set1_epi32(3);             // 3 dh^2
    const auto times3 = [](__m128i x) { return _mm_add_epi32(_mm_slli_epi32(x, 1), x); };
    const auto times5 = [](__m128i x) { return _mm_add_epi32(_mm_slli_epi32(x, 2), x); };
    for (int32_t part = 0; part < 2; ++part) {
        const auto interleave = [part](__m128i x, __m128i y) {
            return part == 0 ? _mm_unpacklo_epi16(x, y) : _mm_unpackhi_epi16(x, y);
        };
        const __m128i black = weightedSquares(interleave(value, zero), valueOnly);
        const __m128i darkGrey = weightedSquares(interleave(dark, saturation), valueGrey);
        const __m128i lightGrey = weightedSquares(interleave(light, saturation), valueGrey);
        const __m128i white = weightedSquares(interleave(full, saturation), valueGrey);
        // The hue colours: 6 dv^2 + 3 ds^2 of the dark and of the full value, shared by both edges.
        const __m128i darkHue = weightedSquares(interleave(dark, hueSaturation), valueGrey);
        const __m128i fullHue = weightedSquares(interleave(full, hueSaturation), valueGrey);
        const __m128i upperEdge = weightedSquares(interleave(upper, zero), hueOnly);
        const __m128i lowerEdge = weightedSquares(interleave(position, zero), hueOnly);
        const __m128i distance[REFERENCE_COLOUR_COUNT] = {
            _mm_slli_epi32(black, 2),
            times5(darkGrey),
            times5(lightGrey),
            _mm_slli_epi32(white, 2),
            times3(_mm_add_epi32(upperEdge, darkHue)),
            _mm_slli_epi32(_mm_add_epi32(upperEdge, fullHue), 1),
            times3(_mm_add_epi32(lowerEdge, darkHue)),
            _mm_slli_epi32(_mm_add_epi32(lowerEdge, fullHue), 1),
        };
        for (int32_t k = 0; k < REFERENCE_COLOUR_COUNT; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row.distance[k] + i + 4 * part), distance[k]);
    }
}
#endif

// Fills the row for count cells whose blocks start at block, 8 bytes apart, in the byte-lane layout
// without alpha.
void matchedRowPrepare(const uint8_t* block, intptr_t pitch, int32_t count, MatchedRow& row) {
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) matchedRowEight(block + static_cast<intptr_t>(i) * 8, pitch, i, row);
#endif
    for (; i < count; ++i) {
        const Rgba p = sampleBlockLanes(block + static_cast<intptr_t>(i) * 8, pitch, false);
        const Hsv c = rgbToHsv(p.red, p.green, p.blue);
        row.hue[i] = static_cast<int16_t>(c.hue);
        row.saturation[i] = static_cast<int16_t>(c.saturation);
        row.value[i] = static_cast<int16_t>(c.value);
        const ReferenceDistances all = distancesToAll(matchedPosition(c.hue), c.saturation, c.value);
        for (int32_t k = 0; k < REFERENCE_COLOUR_COUNT; ++k) row.distance[k][i] = all.d[k];
    }
}

#if defined(__SSE2__)
// The 32 generator states that follow a state s, as s_m = A_m s + C_m (mod 2^32) for m = 1..32, laid
// out for eight cells of four draws each: lane c of vector k is the state of cell c's draw k
// (m = 4 c + k + 1). A and C are split into 16-bit halves, as the 16-bit multiplies read them; the
// low half of C is kept with its top bit flipped, the form in which it enters a signed comparison.
struct DrawJumps {
    alignas(16) uint16_t multiplierLow[4][8];
    alignas(16) uint16_t multiplierHigh[4][8];
    alignas(16) uint16_t incrementLowFlipped[4][8];
    alignas(16) uint16_t incrementHigh[4][8];
};
constexpr DrawJumps drawJumpsMake() {
    DrawJumps t{};
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t c = 0; c < 8; ++c) {
            const LcgJump j = lcgJump(4 * c + k + 1);
            t.multiplierLow[k][c] = static_cast<uint16_t>(j.multiplier);
            t.multiplierHigh[k][c] = static_cast<uint16_t>(j.multiplier >> 16);
            t.incrementLowFlipped[k][c] = static_cast<uint16_t>((j.increment & 0xFFFF) ^ 0x8000);
            t.incrementHigh[k][c] = static_cast<uint16_t>(j.increment >> 16);
        }
    return t;
}
constexpr DrawJumps DRAW_JUMPS = drawJumpsMake();

// randomStatesHigh's formula, one lane in scalar arithmetic, against the 32-bit state.
constexpr bool drawJumpsMatchSteps() {
    for (uint32_t state : {0u, 1u, 12345u, 0x0000FFFFu, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu}) {
        const uint32_t high = state >> 16, low = state & 0xFFFF;
        for (int32_t k = 0; k < 4; ++k)
            for (int32_t c = 0; c < 8; ++c) {
                const uint32_t al = DRAW_JUMPS.multiplierLow[k][c], ah = DRAW_JUMPS.multiplierHigh[k][c];
                const uint32_t cl = DRAW_JUMPS.incrementLowFlipped[k][c] ^ 0x8000u;
                const uint32_t lowProduct = (al * low) & 0xFFFF;
                const uint32_t carry = cl > (~lowProduct & 0xFFFF) ? 1 : 0;
                const uint32_t sum =
                    ((al * low) >> 16) + ah * low + al * high + DRAW_JUMPS.incrementHigh[k][c] + carry;
                const LcgJump j = lcgJump(4 * c + k + 1);
                if ((sum & 0xFFFF) != (state * j.multiplier + j.increment) >> 16) return false;
            }
    }
    return true;
}
static_assert(drawJumpsMatchSteps());

// The high 16 bits of the states of draw k (0..3) of eight cells, from the state s = (high, low)
// before the first cell's first draw (each half in every lane). With A = (Ah, Al) and C = (Ch, Cl),
// the high half of A s + C (mod 2^32) is, mod 2^16, high(Al low) + Ah low + Al high + Ch + the carry
// out of low(Al low) + Cl; the carry is there exactly when Cl > ~low(Al low), compared unsigned by
// flipping the top bits of both.
inline __m128i randomStatesHigh(__m128i high, __m128i low, int32_t k) {
    const auto load = [](const uint16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i al = load(DRAW_JUMPS.multiplierLow[k]), ah = load(DRAW_JUMPS.multiplierHigh[k]);
    const __m128i lowProduct = _mm_mullo_epi16(al, low);
    const __m128i carry = _mm_cmpgt_epi16(load(DRAW_JUMPS.incrementLowFlipped[k]),
                                          _mm_xor_si128(lowProduct, _mm_set1_epi16(0x7FFF))); // -1 or 0
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epu16(al, low), _mm_mullo_epi16(ah, low)),
                                      _mm_add_epi16(_mm_mullo_epi16(al, high), load(DRAW_JUMPS.incrementHigh[k])));
    return _mm_sub_epi16(sum, carry);
}

// The draws of eight cells of a row whose first cell is a multiple of eight from the row's start, as
// the matched colouring uses them (16-bit lanes): draw 0 and draw 1 halved, draw 2, and draw 3 / 64.
// The dither moves on past them.
struct EightDraws {
    __m128i valueStep, saturationStep, hueStep, variant;
};

inline EightDraws eightDrawsFrom(__m128i draws) {
    return {_mm_srli_epi16(draws, 1), _mm_srli_epi16(draws, 1), draws, _mm_srli_epi16(draws, 6)};
}

template <DitherKind K> inline EightDraws ditherDrawEight(DitherSource& s, const EightDraws& ordered) {
    if constexpr (K == DitherKind::Random) {
        // A draw is bits 23..30 of its state, bits 7..14 of the high half.
        const __m128i high = _mm_set1_epi16(static_cast<int16_t>(s.randomState >> 16));
        const __m128i low = _mm_set1_epi16(static_cast<int16_t>(s.randomState & 0xFFFF));
        const auto bits = [](__m128i x, int32_t shift, int32_t mask) {
            return _mm_and_si128(_mm_srli_epi16(x, shift), _mm_set1_epi16(static_cast<int16_t>(mask)));
        };
        const EightDraws e = {bits(randomStatesHigh(high, low, 0), 8, 0x7F),
                              bits(randomStatesHigh(high, low, 1), 8, 0x7F),
                              bits(randomStatesHigh(high, low, 2), 7, 0xFF),
                              bits(randomStatesHigh(high, low, 3), 13, 3)};
        constexpr LcgJump j32 = lcgJump(32);
        s.randomState = s.randomState * j32.multiplier + j32.increment;
        return e;
    } else {
        // Ordered: cell i's draws are the matrix row's entry i mod size, the same for every eight
        // cells; none: 128.
        return ordered;
    }
}
#endif

// Where the distances of a colour-pair byte's two reference colours lie from a cell's first one in a
// MatchedRow: the low half for the byte's low four bits, the high half for its high four (both
// naming colours 0..7).
constexpr std::array<uint32_t, 256> PAIR_DISTANCE_OFFSETS = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t byte = 0; byte < 256; ++byte)
        t[byte] = (byte & 7) * TEXT_WIDTH | ((byte >> 4 & 7) * TEXT_WIDTH) << 16;
    return t;
}();

// The matched colouring of a prepared row of count cells: attribute and character of every cell,
// the dither moved on past them, and the sextant of the last cell. The same as colourMatched cell by
// cell; eight cells at a time the quantisation, the ramp level and the character index are worked
// out in vector lanes (only the table lookups are per cell). The ramp level's quotient (matchedGroup)
// is divided in double precision, which truncates to the integer quotient exactly:
// the dividend (below 2^35) and the divisor (below 2^31) are exact as doubles, the quotient is at
// most 12, so the rounding error is below 2^-49, while a quotient that is not a whole number lies at
// least 1 / divisor > 2^-31 from the next one.
template <DitherKind K>
void matchedRowCells(const MatchedRow& row, int32_t count, DitherSource& dither, const GlyphRamp& ramp,
                     const PairAttributes& table, uint8_t* attributes, uint8_t* characters,
                     uint32_t& lastSextant) {
    int32_t i = 0;
#if defined(__SSE2__)
    EightDraws ordered = eightDrawsFrom(_mm_set1_epi16(static_cast<int16_t>(DITHER_FLAT)));
    if constexpr (K == DitherKind::Ordered) {
        alignas(16) int16_t lanes[8];
        for (int32_t j = 0; j < 8; ++j) lanes[j] = dither.row[j & (dither.size - 1)];
        ordered = eightDrawsFrom(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes)));
    }
    const uint8_t* const attributeTable = table.attribute[0].data();
    for (; i + 8 <= count; i += 8) {
        const EightDraws d = ditherDrawEight<K>(dither, ordered);
        const __m128i hue = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.hue + i));
        const __m128i saturation = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.saturation + i));
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.value + i));
        // (x * 31) / 4096 = (x * 496) / 65536 and (x * 15) / 4096 = (x * 240) / 65536, for x below
        // 65536: the high half of a 16-bit product.
        const __m128i v = _mm_mulhi_epu16(_mm_add_epi16(value, d.valueStep), _mm_set1_epi16(496));
        const __m128i s =
            _mm_mulhi_epu16(_mm_add_epi16(saturation, d.saturationStep), _mm_set1_epi16(496));
        const __m128i h = _mm_mulhi_epu16(_mm_add_epi16(_mm_and_si128(hue, _mm_set1_epi16(4095)), d.hueStep),
                                          _mm_set1_epi16(240));
        alignas(16) uint16_t index[8], sextantRow[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(index),
                        _mm_or_si128(_mm_or_si128(_mm_slli_epi16(v, 9), _mm_slli_epi16(s, 4)), h));
        // sextant x 256, the row of the attribute table
        _mm_store_si128(reinterpret_cast<__m128i*>(sextantRow),
                        _mm_and_si128(_mm_srli_epi16(hue, 4), _mm_set1_epi16(static_cast<int16_t>(0xFF00))));
        alignas(16) int32_t nearer[8], second[8];
        for (int32_t j = 0; j < 8; ++j) {
            const uint32_t pair = colourPairTable[index[j]];
            attributes[i + j] = attributeTable[sextantRow[j] + pair];
            const uint32_t offsets = PAIR_DISTANCE_OFFSETS[pair];
            const int32_t* column = &row.distance[0][i + j];
            nearer[j] = column[offsets & 0xFFFF];
            second[j] = column[offsets >> 16];
        }
        __m128i level[2];
        for (int32_t half = 0; half < 2; ++half) {
            const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(nearer + 4 * half));
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(second + 4 * half));
            const __m128i least = select128(_mm_cmpgt_epi32(a, b), b, a); // distances are not negative
            const __m128i total = _mm_add_epi32(least, b);
            const __m128i none = _mm_cmpeq_epi32(total, _mm_setzero_si128()); // both 0: level 12
            const __m128i divisor = _mm_sub_epi32(total, none);                // 1 there
            const __m128d t0 = _mm_cvtepi32_pd(divisor), t1 = _mm_cvtepi32_pd(_mm_srli_si128(divisor, 8));
            const __m128d n0 = _mm_mul_pd(_mm_cvtepi32_pd(least), _mm_set1_pd(24.0));
            const __m128d n1 = _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(least, 8)), _mm_set1_pd(24.0));
            const __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_div_pd(n0, t0)),
                                                 _mm_cvttpd_epi32(_mm_div_pd(n1, t1)));
            level[half] = select128(none, _mm_set1_epi32(12), q);
        }
        alignas(16) uint16_t glyph[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(glyph),
                        _mm_add_epi16(_mm_slli_epi16(_mm_packs_epi32(level[0], level[1]), 2),
                                      d.variant));
        for (int32_t j = 0; j < 8; ++j) characters[i + j] = ramp[glyph[j]];
        if (i + 8 == count) lastSextant = sextantRow[7] >> 8;
    }
    if constexpr (K == DitherKind::Ordered) dither.column = i & (dither.size - 1);
#endif
    for (; i < count; ++i) {
        const Hsv c = {row.hue[i], row.saturation[i], row.value[i]};
        colourMatched<K>(
            c, dither, ramp, table, [&](int32_t k) { return row.distance[k][i]; }, attributes[i],
            characters[i], lastSextant);
        ditherAdvance<K>(dither);
    }
}

// What one conversion visits and how: the clipped cells, the source areas, the settings.
struct CellPass {
    int32_t xFirst, xLast, yFirst, yLast; // visited cells, inside the grid
    int32_t x0, y0;                       // the rectangle's top left cell
    int64_t rows;                         // the rectangle's height in cells, clipped rows included
    int32_t height;                       // the source's height in pixels
    const int32_t* columnEdge; // source columns of cell xFirst + i: columnEdge[i]..columnEdge[i + 1]
    bool area;                 // area average, else centre sample
    bool frameBlocks; // area average of exact 2 by 2 blocks in the byte-lane layout (the frame on the grid)
    bool hasAlpha;
    const GlyphRamp* ramp;
    const PairAttributes* attributes; // matched colouring only
};

// The cell loop, one instance per colouring and dither kind so that neither is decided per draw
// (the colourings are forced inline into it: with twelve instances the compiler would not),
// and one more for the frame on the grid: every cell an exact 2 by 2 block in the byte-lane layout,
// read along the row without working out source areas. A row's cells are gathered and written to
// the text screen run by run (a transparent cell ends a run); the current colours are then set to
// the last written cell's, as writing cell by cell with textSetColour and textPutChar leaves them.
template <bool MATCHED, DitherKind K, bool FRAME_BLOCKS>
void convertCells(const CellPass& pass, const Sampler& sampler, DitherSource& ditherState) {
    const int32_t xFirst = pass.xFirst, xLast = pass.xLast;
    const uint8_t* const pixels = sampler.pixels;
    const intptr_t pitch = sampler.pitch;
    const bool alphaLane = sampler.alphaLane, hasAlpha = pass.hasAlpha;
    const GlyphRamp& ramp = *pass.ramp;
    DitherSource dither = ditherState;
    uint8_t characters[TEXT_WIDTH], attributes[TEXT_WIDTH];
    MatchedRow matchedRow; // MATCHED and FRAME_BLOCKS only
    bool written = false;
    uint8_t lastAttribute = 0; // of the last written cell
    uint32_t lastSextant = 0;  // matched: of the last written cell
    for (int32_t y = pass.yFirst; y <= pass.yLast; ++y) {
        const int32_t sy0 =
            static_cast<int32_t>((static_cast<int64_t>(y) - pass.y0) * pass.height / pass.rows);
        const int32_t sy1 =
            static_cast<int32_t>((static_cast<int64_t>(y) - pass.y0 + 1) * pass.height / pass.rows);
        // FRAME_BLOCKS: cell x covers pixels 2 (x - x0) and one more, of rows sy0 and sy0 + 1.
        const uint8_t* block = nullptr;
        if constexpr (FRAME_BLOCKS)
            block =
                pixels + static_cast<intptr_t>(sy0) * pitch + (static_cast<intptr_t>(xFirst) - pass.x0) * 8;
        ditherStartRow<K>(dither, y);
        if constexpr (MATCHED && FRAME_BLOCKS) {
            if (!hasAlpha) {
                // The frame: every cell's colour work is done for the whole row first, eight cells
                // at a time, then its draws, lookups and characters, again eight cells at a time.
                matchedRowPrepare(block, pitch, xLast - xFirst + 1, matchedRow);
                matchedRowCells<K>(matchedRow, xLast - xFirst + 1, dither, ramp, *pass.attributes, attributes,
                                   characters, lastSextant);
                lastAttribute = attributes[xLast - xFirst];
                written = true;
                textPutRow(xFirst, y, characters, attributes, xLast - xFirst + 1);
                continue;
            }
        }
        int32_t runStart = xFirst; // the first cell of the row not yet written
        for (int32_t x = xFirst; x <= xLast; ++x) {
            Rgba p;
            if constexpr (FRAME_BLOCKS) {
                p = sampleBlockLanes(block, pitch, alphaLane);
                block += 8;
            } else {
                const int32_t sx0 = pass.columnEdge[x - xFirst];
                const int32_t sx1 = pass.columnEdge[x - xFirst + 1];
                // A source smaller than the rectangle repeats pixels: every area is at least one
                // pixel. The centre is (sx0 + sx1) / 2 written so that it cannot overflow.
                if (pass.area) {
                    const int32_t ax1 = std::max(sx1, sx0 + 1), ay1 = std::max(sy1, sy0 + 1);
                    p = sampler.bytes == 4 && ax1 - sx0 == 2 && ay1 - sy0 == 2
                            ? sampleBlock4(sampler, sx0, sy0)
                            : sampleArea(sampler, sx0, ax1, sy0, ay1);
                } else {
                    p = samplePoint(sampler, sx0 + (sx1 - sx0) / 2, sy0 + (sy1 - sy0) / 2);
                }
            }
            if (hasAlpha && p.alpha < ALPHA_VISIBLE) { // untouched, and the dither stays put
                textPutRow(runStart, y, characters + (runStart - xFirst), attributes + (runStart - xFirst),
                           x - runStart);
                runStart = x + 1;
                continue;
            }
            const int32_t i = x - xFirst;
            if constexpr (MATCHED) {
                colourMatchedCell<K>(p, dither, ramp, *pass.attributes, attributes[i], characters[i],
                                     lastSextant);
            } else {
                const CellLook look = colourThreshold<K>(rgbToHsv(p.red, p.green, p.blue), dither, ramp);
                attributes[i] = static_cast<uint8_t>(look.background * 16 + look.foreground);
                characters[i] = look.character;
            }
            lastAttribute = attributes[i];
            written = true;
            ditherAdvance<K>(dither);
        }
        textPutRow(runStart, y, characters + (runStart - xFirst), attributes + (runStart - xFirst),
                   xLast + 1 - runStart);
    }
    ditherState = dither;
    if (written) {
        textSetColour(lastAttribute & 15u, lastAttribute >> 4);
        if constexpr (MATCHED) {
            cellPalette[4] = darkHues[lastSextant + 1];
            cellPalette[5] = brightHues[lastSextant + 1];
            cellPalette[6] = darkHues[lastSextant];
            cellPalette[7] = brightHues[lastSextant];
        }
    }
}

template <bool MATCHED, bool FRAME_BLOCKS>
void convertCellsWith(int32_t ditherMode, const CellPass& pass, const Sampler& sampler,
                      DitherSource& dither) {
    switch (ditherMode) {
    case CONVERT_DITHER_NONE:
        convertCells<MATCHED, DitherKind::Flat, FRAME_BLOCKS>(pass, sampler, dither);
        break;
    case CONVERT_DITHER_RANDOM:
        convertCells<MATCHED, DitherKind::Random, FRAME_BLOCKS>(pass, sampler, dither);
        break;
    default:
        convertCells<MATCHED, DitherKind::Ordered, FRAME_BLOCKS>(pass, sampler, dither);
        break;
    }
}

} // namespace

void convertSetMode(int32_t code) {
    switch (code) {
    case CONVERT_COLOUR_DEFAULT:
        settings.colourMode = CONVERT_COLOUR_MATCHED;
        break;
    case CONVERT_COLOUR_THRESHOLD:
    case CONVERT_COLOUR_MATCHED:
        settings.colourMode = code;
        break;
    case CONVERT_SAMPLE_DEFAULT:
        settings.samplingMode = CONVERT_SAMPLE_AREA;
        break;
    case CONVERT_SAMPLE_CENTRE:
    case CONVERT_SAMPLE_AREA:
        settings.samplingMode = code;
        break;
    case CONVERT_DITHER_DEFAULT:
        settings.ditherMode = CONVERT_DITHER_ORDERED4;
        break;
    case CONVERT_DITHER_NONE:
    case CONVERT_DITHER_ORDERED2:
    case CONVERT_DITHER_ORDERED4:
    case CONVERT_DITHER_ORDERED8:
    case CONVERT_DITHER_RANDOM:
        settings.ditherMode = code;
        break;
    default:
        break;
    }
}

const ConvertSettings& convertSettings() {
    return settings;
}

void convertReset() {
    settings = {0, 0, 0};
}

void convertImage(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const PixelFormat* format,
                  const uint8_t* pixels) {
    if (!format || !pixels) return;
    if (settings.ditherMode < CONVERT_DITHER_NONE || settings.ditherMode > CONVERT_DITHER_RANDOM) return;
    const int32_t W = format->width, H = format->height;
    if (W <= 0 || H <= 0) return;
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    // In 64 bits: corners far apart give more than 2^31 cells, and (x - x0) x W more than 2^31.
    const int64_t cols = static_cast<int64_t>(x1) - x0 + 1;
    const int64_t rows = static_cast<int64_t>(y1) - y0 + 1;

    const int32_t xFirst = std::max(x0, 0);
    const int32_t xLast = std::min({x1, textWidth() - 1, TEXT_WIDTH - 1});
    const int32_t yFirst = std::max(y0, 0);
    const int32_t yLast = std::min(y1, textHeight() - 1);
    if (xFirst > xLast || yFirst > yLast) return;

    // Source column edges of the visited cells: cell xFirst + i covers columns edge[i]..edge[i + 1].
    std::array<int32_t, TEXT_WIDTH + 1> columnEdge;
    for (int32_t i = 0; i <= xLast - xFirst + 1; ++i)
        columnEdge[i] = static_cast<int32_t>((static_cast<int64_t>(xFirst) - x0 + i) * W / cols);

    const Sampler sampler = samplerCreate(format, pixels);
    const bool area = settings.samplingMode == CONVERT_SAMPLE_AREA;
    CellPass pass{xFirst,
                  xLast,
                  yFirst,
                  yLast,
                  x0,
                  y0,
                  rows,
                  H,
                  columnEdge.data(),
                  area,
                  area && sampler.byteLanes && W == 2 * cols && H == 2 * rows,
                  format->hasAlpha != 0,
                  &currentGlyphRamp(),
                  nullptr};
    SextantPalettes palettes;
    const bool matched = settings.colourMode == CONVERT_COLOUR_MATCHED;
    if (matched) {
        palettes = sextantPalettesBuild();
        pass.attributes = &pairAttributesFor(palettes);
    }
    DitherSource dither = ditherCreate(settings.ditherMode);
    if (matched && pass.frameBlocks)
        convertCellsWith<true, true>(settings.ditherMode, pass, sampler, dither);
    else if (matched)
        convertCellsWith<true, false>(settings.ditherMode, pass, sampler, dither);
    else if (pass.frameBlocks)
        convertCellsWith<false, true>(settings.ditherMode, pass, sampler, dither);
    else
        convertCellsWith<false, false>(settings.ditherMode, pass, sampler, dither);
    if (settings.ditherMode == CONVERT_DITHER_RANDOM) randomSetState(dither.randomState);
}
