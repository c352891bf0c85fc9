// The colour-pair table, the cell palette and the current glyph ramp.
#include "convert/colour.h"

// Colour matching state. colourPairTable and cellPalette 0..3 are written once by buildColourTable
// at start-up; cellPalette 4..7 by the converter for every matched cell; the ramp number by
// selectGlyphRamp. All read by the converter. Main thread only.
std::array<uint8_t, COLOUR_PAIR_TABLE_SIZE> colourPairTable = {};
std::array<int32_t, REFERENCE_COLOUR_COUNT> cellPalette = {};

namespace {
int32_t glyphRampIndex = 3;

// Distance of black from a full white, larger than any distance of a 12-bit colour: the start of
// the search for the two nearest reference colours.
constexpr int32_t DISTANCE_START = 24 * 4095 * 4095;
static_assert(COLOUR_PAIR_TABLE_SIZE == 16384);
} // namespace

int32_t buildColourTable() {
    cellPalette[0] = 0;
    cellPalette[1] = 8;
    cellPalette[2] = 7;
    cellPalette[3] = 15;
    int32_t index = 0;
    for (int32_t v = 0; v < 32; ++v) {
        const int32_t value = v * 4095 / 31;
        for (int32_t s = 0; s < 32; ++s) {
            const int32_t saturation = s * 4095 / 31;
            for (int32_t h = 0; h < 16; ++h) {
                const int32_t hue = h * 273; // = h * 4095 / 15
                int32_t bestDistance = DISTANCE_START, secondDistance = DISTANCE_START;
                int32_t best = 3, second = 3;
                // Ties go to the later reference colour: <= in both tests.
                for (int32_t i = 0; i < REFERENCE_COLOUR_COUNT; ++i) {
                    const int32_t d = colourDistance(referenceColours[i], hue, saturation, value);
                    if (d <= bestDistance) {
                        secondDistance = bestDistance;
                        second = best;
                        bestDistance = d;
                        best = i;
                    } else if (d <= secondDistance) {
                        secondDistance = d;
                        second = i;
                    }
                }
                colourPairTable[index++] = static_cast<uint8_t>(second * 16 + best);
            }
        }
    }
    return 0;
}

void selectGlyphRamp(int32_t ramp) {
    if (ramp >= 0 && ramp < GLYPH_RAMP_COUNT) glyphRampIndex = ramp;
}

int32_t currentGlyphRampIndex() { return glyphRampIndex; }
const GlyphRamp& currentGlyphRamp() { return glyphRamps[glyphRampIndex]; }

void colourReset() {
    colourPairTable.fill(0);
    cellPalette.fill(0);
    glyphRampIndex = 3;
}
