#include "overlay/scroller.h"
#include "platform/console.h"
#include "textscreen/textscreen.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ScrollMessage, LengthAndCharacters) {
    EXPECT_EQ(std::strlen(scrollMessage), 2108u);
    for (int i = 0; i < SCROLL_MESSAGE_LENGTH; ++i) {
        ASSERT_GE(scrollMessage[i], 32) << i;
        ASSERT_LE(scrollMessage[i], 122) << i;
    }
}

struct ScrollerTest : ::testing::Test {
    void SetUp() override {
        consoleSelect(consoleMemoryBackend());
        ASSERT_EQ(textInit(), 0);
        // The message has no "#": marked cells are the ones the scroller left alone.
        textSetColour(1, 2);
        for (int y = 0; y < TEXT_HEIGHT; ++y)
            for (int x = 0; x < TEXT_WIDTH; ++x) textPutChar(x, y, '#');
        textSetColour(7, 0);
    }
    void TearDown() override { textShutdown(); }

    struct Column {
        int top = -1; // first written row, -1 for none
        int rows = 0; // written rows
        int c = -1;   // the character they hold, -2 when they differ
        bool contiguous = true;
    };
    static Column column(int x) {
        Column col;
        int last = -2;
        for (int y = 0; y < TEXT_HEIGHT; ++y) {
            const int i = y * TEXT_WIDTH + x;
            if (textScreen().charPlane[i] == '#' && textScreen().attrPlane[i] == 0x21) continue;
            if (col.top < 0)
                col.top = y;
            else if (last != y - 1)
                col.contiguous = false;
            last = y;
            ++col.rows;
            const int c = textScreen().charPlane[i];
            col.c = col.c == -1 || col.c == c ? c : -2;
            EXPECT_EQ(textScreen().attrPlane[i], 0x07) << x << "," << y;
        }
        return col;
    }
    // Every column is a band of ten equal cells within rows 0..19; returns column x's character.
    static void expectBands(int t, int (*expected)(int x)) {
        for (int x = 0; x < TEXT_WIDTH; ++x) {
            const Column col = column(x);
            EXPECT_EQ(col.rows, 10) << "t " << t << " x " << x;
            EXPECT_TRUE(col.contiguous) << "t " << t << " x " << x;
            EXPECT_GE(col.top, 0);
            EXPECT_LE(col.top, 10);
            EXPECT_EQ(col.c, expected(x)) << "t " << t << " x " << x;
        }
    }
};

TEST_F(ScrollerTest, AtTimeZeroTheMessageStartsAtTheLeftEdge) {
    drawWaveScroller(0);
    expectBands(0, [](int x) { return static_cast<int>(scrollMessage[x]); });
    EXPECT_EQ(column(0).top, 5);
    // sin(40 * 3.14 / 80) is just below 1, so the middle column's band starts at row 9, not 10.
    EXPECT_EQ(column(40).top, 9);
    EXPECT_EQ(column(79).top, 5);
}

TEST_F(ScrollerTest, OneCharacterEvery25Milliseconds) {
    drawWaveScroller(25);
    expectBands(25, [](int x) { return static_cast<int>(scrollMessage[x + 1]); });
    EXPECT_EQ(column(0).top, 5);
    SetUp();
    drawWaveScroller(24);
    EXPECT_EQ(column(0).c, scrollMessage[0]);
    SetUp();
    drawWaveScroller(1000); // 40 characters on; the wave has moved 2 radians
    expectBands(1000, [](int x) { return static_cast<int>(scrollMessage[x + 40]); });
    EXPECT_EQ(column(0).top, 9); // trunc(sin(2) * 5 + 5)
}

TEST_F(ScrollerTest, PastTheEndColumnsAreEmpty) {
    drawWaveScroller((2108 - 40) * 25);
    expectBands(51700, [](int x) { return x < 40 ? static_cast<int>(scrollMessage[2068 + x]) : 0; });
    SetUp();
    drawWaveScroller(2108 * 25);
    expectBands(52700, [](int) { return 0; });
    SetUp();
    drawWaveScroller(2147483647);
    expectBands(2147483647, [](int) { return 0; });
}

TEST_F(ScrollerTest, BeforeTheStartColumnsAreEmpty) {
    // A negative time puts the message's start to the right of the left edge.
    drawWaveScroller(-100);
    expectBands(-100, [](int x) { return x < 4 ? 0 : static_cast<int>(scrollMessage[x - 4]); });
}

} // namespace
