/*
 * Checks that clearing writes whole pixels, that plotting ignores positions outside the frame, and
 * that the frame time reads back as set.
 */
#include "imaging/frame.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Frame, ClearSetsEveryByteOfEveryPixel) {
    uint8_t* f = frameCreate();
    ASSERT_EQ(f, frameGetBuffer());
    frameClear(0x101010);
    for (int i = 0; i < FRAME_PIXELS; ++i) {
        ASSERT_EQ(f[i * 4 + 0], 16);
        ASSERT_EQ(f[i * 4 + 1], 16);
        ASSERT_EQ(f[i * 4 + 2], 16);
        ASSERT_EQ(f[i * 4 + 3], 0);
    }
}

TEST(Frame, PlotClipsToTheBuffer) {
    uint8_t* f = frameCreate();
    frameClear(0);
    framePlot(159, 99, 0x00FF00FF);
    const uint8_t last[4] = {255, 0, 255, 0};
    EXPECT_EQ(std::memcmp(f + FRAME_BYTES - 4, last, 4), 0);
    framePlot(160, 0, 0xFFFFFFFF);
    framePlot(0, 100, 0xFFFFFFFF);
    // The cast makes 65535, so a negative column counts as far beyond the right edge and not as
    // column 159 of the row above.
    framePlot(static_cast<uint16_t>(-1), 5, 0xFFFFFFFF);
    for (int i = 0; i < FRAME_BYTES - 4; ++i) ASSERT_EQ(f[i], 0) << i;
}

TEST(Frame, TimeIsKept) {
    frameSetTime(123456);
    EXPECT_EQ(frameGetTime(), 123456);
}

} // namespace
