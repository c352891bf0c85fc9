// The crowd and the banner.
#include "overlay/crowd.h"

#include "textscreen/textscreen.h"

#include <array>

namespace {

constexpr uint32_t FIGURE_COLOUR = 8; // dark grey, on black

// Rows of the crowd's figure centres, and the first column; figures stand 3 columns apart.
constexpr int32_t CROWD_TOP_ROW = 1;
constexpr int32_t CROWD_BOTTOM_ROW = 48;
constexpr int32_t CROWD_FIRST_COLUMN = 2;
constexpr int32_t CROWD_PER_ROW = 26;

// The banner's strip and its slots: 13 slots 6 columns apart, figures in the odd ones.
constexpr int32_t BANNER_TOP_ROW = 47;
constexpr int32_t BANNER_CENTRE_ROW = 48;
constexpr int32_t BANNER_SLOTS = 13;

constexpr uint32_t FRAME_STEP_MS = 120; // figures step every 120 ms
constexpr uint32_t BLINK_STEP_MS = 240; // the crowd's centres every 240 ms

// Rows whose columns 0 and 79 are blanked after the figures: the crowd's and the banner's bands.
constexpr std::array<int32_t, 6> CORNER_ROWS = {0, 1, 2, 47, 48, 49};

void figureBlankCorners() {
    for (int32_t y : CORNER_ROWS) {
        textPutChar(0, y, ' ');
        textPutChar(TEXT_WIDTH - 1, y, ' ');
    }
}

} // namespace

void drawCrowdFigure(int32_t figure, int32_t x, int32_t y, uint32_t phase) {
    if (figure < 0 || figure >= CROWD_FIGURE_COUNT) return;
    const char blink = blinkGlyphs[(phase + static_cast<uint32_t>(x / 3)) % 6];
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j) {
            const char c = crowdFrames[FIGURE_CELLS * figure + 3 * i + j];
            textPutChar(x + j - 1, y + i - 1, static_cast<uint8_t>(c == '0' ? blink : c));
        }
}

void drawBannerFigure(int32_t figure, int32_t x, int32_t y) {
    if (figure < 0 || figure >= BANNER_FIGURE_COUNT) return;
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            textPutChar(x + j - 1, y + i - 1,
                        static_cast<uint8_t>(bannerFrames[FIGURE_CELLS * figure + 3 * i + j]));
}

void drawCrowd(uint32_t t) {
    textSetColour(FIGURE_COLOUR, 0);
    const uint32_t q = t / FRAME_STEP_MS;
    const uint32_t h = t / BLINK_STEP_MS;
    // q mod 5 runs 0, 1, 2, 3, 4; 4 - ((q + 2) mod 5) runs 2, 1, 0, 4, 3: the other sense.
    const int32_t forward = static_cast<int32_t>(q % 5);
    const int32_t backward = 4 - static_cast<int32_t>((q + 2) % 5);
    for (int32_t k = 0; k < CROWD_PER_ROW; ++k) {
        const int32_t x = CROWD_FIRST_COLUMN + 3 * k;
        const bool even = k % 2 == 0;
        drawCrowdFigure(even ? forward : backward, x, CROWD_TOP_ROW, h);
        // 5 - h wraps past 0 once h exceeds 5, as unsigned arithmetic does.
        drawCrowdFigure(even ? backward : forward, x, CROWD_BOTTOM_ROW, 5u - h);
    }
    figureBlankCorners();
}

void drawBanner(uint32_t t) {
    textSetColour(FIGURE_COLOUR, 0);
    for (int32_t y = BANNER_TOP_ROW; y < TEXT_HEIGHT; ++y)
        for (int32_t x = 0; x < TEXT_WIDTH; ++x) textPutChar(x, y, ' ');
    for (uint32_t k = 1; k < BANNER_SLOTS; k += 2) {
        const uint32_t figure = (t / FRAME_STEP_MS + k) % BANNER_FIGURE_COUNT;
        drawBannerFigure(static_cast<int32_t>(figure), static_cast<int32_t>(2 + 6 * k), BANNER_CENTRE_ROW);
    }
    figureBlankCorners();
}
