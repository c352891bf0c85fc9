#include "overlay/crowd.h"
#include "platform/console.h"
#include "textscreen/textscreen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CrowdTest : ::testing::Test {
    void SetUp() override {
        consoleSelect(consoleMemoryBackend());
        ASSERT_EQ(textInit(), 0);
        // Mark every cell, so that what the figures leave alone shows.
        textSetColour(1, 2);
        for (int y = 0; y < TEXT_HEIGHT; ++y)
            for (int x = 0; x < TEXT_WIDTH; ++x) textPutChar(x, y, '#');
    }
    void TearDown() override { textShutdown(); }

    static std::string row(int y) {
        return std::string(reinterpret_cast<const char*>(textScreen().charPlane) + y * TEXT_WIDTH,
                           TEXT_WIDTH);
    }
    // The three rows of the 3 by 3 block centred on (x, y), separated by "/".
    static std::string block(int x, int y) {
        std::string s;
        for (int i = -1; i <= 1; ++i) {
            if (i > -1) s += '/';
            s += row(y + i).substr(x - 1, 3);
        }
        return s;
    }
    static void expectUntouched(int y0, int y1) {
        for (int y = y0; y <= y1; ++y) EXPECT_EQ(row(y), std::string(80, '#')) << "row " << y;
    }
    static void expectAttr(int y, uint8_t attr) {
        for (int x = 0; x < TEXT_WIDTH; ++x)
            ASSERT_EQ(textScreen().attrPlane[y * TEXT_WIDTH + x], attr) << x << "," << y;
    }
};

TEST_F(CrowdTest, CrowdAtTimeZero) {
    drawCrowd(0);
    // Even k: figure 0 on top, figure 2 below; odd k the reverse. Top centres blink with phase 0,
    // bottom ones with phase 5.
    EXPECT_EQ(block(2, 1), "\\  / . /  \\");
    EXPECT_EQ(block(5, 1), "  // o //  ");
    EXPECT_EQ(block(2, 48), "  // o //  ");   // (5 + 0) mod 6 = 5: "o"
    EXPECT_EQ(block(5, 48), "\\  / . /  \\"); // (5 + 1) mod 6 = 0: "."
    EXPECT_EQ(block(8, 1), "\\  / O /  \\");  // (0 + 2) mod 6 = 2
    EXPECT_EQ(block(77, 1), "  // o //  ");   // k = 25, (0 + 25) mod 6 = 1
    // The corner columns are blank; nothing between the two crowd rows is touched.
    for (int y : {0, 1, 2, 47, 48, 49}) {
        EXPECT_EQ(row(y)[0], ' ');
        EXPECT_EQ(row(y)[79], ' ');
        expectAttr(y, 0x08);
    }
    expectUntouched(3, 46);
}

TEST_F(CrowdTest, CrowdPhaseWrapsBelowZero) {
    // q = 12: the figures are 2 (even k, top) and 0; h = 6, so the bottom phase 5 - 6 wraps to
    // 4294967295.
    drawCrowd(1440);
    EXPECT_EQ(block(2, 1), "  // . //  ");    // (6 + 0) mod 6 = 0
    EXPECT_EQ(block(2, 48), "\\  / @ /  \\"); // (4294967295 + 0) mod 6 = 3
    EXPECT_EQ(block(5, 48), "  // . //  ");   // (4294967295 + 1) mod 2^32 = 0
}

TEST_F(CrowdTest, CrowdFiguresTurnInOppositeSenses) {
    // Over five steps of 120 ms, even columns show 0, 1, 2, 3, 4 on top and odd ones 2, 1, 0, 4, 3.
    const int evenTop[] = {0, 1, 2, 3, 4}, oddTop[] = {2, 1, 0, 4, 3};
    for (int step = 0; step < 5; ++step) {
        drawCrowd(static_cast<uint32_t>(step * 120));
        const auto shape = [](int figure) {
            std::string s(crowdFrames + 9 * figure, 9);
            return s.substr(0, 3) + "/" + s.substr(3, 3) + "/" + s.substr(6, 3);
        };
        std::string even = block(2, 1), odd = block(5, 1);
        even[5] = '0';
        odd[5] = '0';
        EXPECT_EQ(even, shape(evenTop[step])) << step;
        EXPECT_EQ(odd, shape(oddTop[step])) << step;
        std::string evenBottom = block(2, 48);
        evenBottom[5] = '0';
        EXPECT_EQ(evenBottom, shape(oddTop[step])) << step;
    }
}

TEST_F(CrowdTest, FiguresOutsideTheirRangeDrawNothing) {
    drawCrowdFigure(5, 10, 10, 0);
    drawCrowdFigure(-1, 10, 10, 0);
    drawBannerFigure(14, 10, 10);
    drawBannerFigure(-1, 10, 10);
    expectUntouched(0, 49);
    // A figure at the corner loses the cells outside the grid: figure 10 is "   ", "\\O/", " | ".
    drawBannerFigure(10, 0, 0);
    EXPECT_EQ(row(0).substr(0, 3), "O/#");
    EXPECT_EQ(row(1).substr(0, 3), "| #");
}

// The banner strip as it must look with the given figures at columns 8, 20, .., 68.
std::string bannerRow(const int (&figures)[6], int i) {
    std::string r(80, ' ');
    for (int n = 0; n < 6; ++n)
        r.replace(8 + 12 * n - 1, 3, std::string(bannerFrames + 9 * figures[n] + 3 * i, 3));
    return r;
}

TEST_F(CrowdTest, Banner) {
    struct Case {
        uint32_t t;
        int figures[6];
    } cases[] = {
        {0, {1, 3, 5, 7, 9, 11}},
        {119, {1, 3, 5, 7, 9, 11}},
        {120, {2, 4, 6, 8, 10, 12}},
        {1560, {0, 2, 4, 6, 8, 10}}, // t / 120 = 13: the figures wrap past 13
    };
    for (const Case& c : cases) {
        SetUp();
        drawBanner(c.t);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(row(47 + i), bannerRow(c.figures, i)) << c.t << " row " << 47 + i;
            expectAttr(47 + i, 0x08);
        }
        // The corner cells of the top rows are blanked too.
        for (int y : {0, 1, 2}) {
            EXPECT_EQ(row(y)[0], ' ');
            EXPECT_EQ(row(y)[79], ' ');
            EXPECT_EQ(row(y).substr(1, 78), std::string(78, '#'));
        }
        expectUntouched(3, 46);
        TearDown();
    }
    EXPECT_EQ(std::string(bannerFrames + 9, 9), "UORQ B|o/");
}

} // namespace
