/*
 * Checks the text screen's writes to its character and attribute planes, and what presenting hands
 * to the console. A cell's attribute holds the background in the high four bits and the foreground
 * in the low four, so colours 14 on 1 give 0x1E. Writes go to the planes first, and textPresent
 * passes them on to the memory console, where the tests can read them. The screen has to be open
 * for this; the last test covers a failed opening.
 */
#include "platform/console.h"
#include "textscreen/textscreen.h"

#include <gtest/gtest.h>

namespace {

struct TextScreenTest : ::testing::Test {
    void SetUp() override {
        consoleSelect(consoleMemoryBackend());
        consoleMemoryState()->failOpen = false;
        ASSERT_EQ(textInit(), 0);
        textSetColour(7, 0);
    }
    void TearDown() override { textShutdown(); }
    static uint8_t charAt(int x, int y) { return textScreen().charPlane[y * TEXT_WIDTH + x]; }
    static uint8_t attrAt(int x, int y) { return textScreen().attrPlane[y * TEXT_WIDTH + x]; }
};

TEST_F(TextScreenTest, OpensAt80By50WithEmptyPlanes) {
    EXPECT_EQ(textWidth(), 80);
    EXPECT_EQ(textHeight(), 50);
    // The loop below reads the console's copy, which shows that the empty planes were really
    // passed on.
    textPresent();
    const ConsoleMemory* m = consoleMemoryState();
    EXPECT_EQ(m->presentCount, 1u);
    for (int i = 0; i < TEXT_CELLS; ++i) {
        ASSERT_EQ(m->chars[i], 0) << i;
        ASSERT_EQ(m->attrs[i], 0) << i;
    }
}

TEST_F(TextScreenTest, ColoursAboveFifteenChangeNeither) {
    // One bad colour rejects the pair: 3 on 16 leaves 0x07, although 3 alone would be valid. 15 is
    // the highest value accepted for either.
    struct Case { uint32_t fg, bg; uint8_t attr; } cases[] = {
        {16, 0, 0x07}, {3, 16, 0x07}, {15, 15, 0xFF}, {0xFFFFFFFF, 1, 0x07},
    };
    for (const Case& c : cases) {
        textSetColour(7, 0);
        textSetColour(c.fg, c.bg);
        textPutChar(0, 0, 'a');
        EXPECT_EQ(attrAt(0, 0), c.attr) << c.fg << "," << c.bg;
    }
}

TEST_F(TextScreenTest, PutCharWritesInsideAndIgnoresOutside) {
    textSetColour(14, 1);
    textPutChar(79, 49, 'z');
    EXPECT_EQ(charAt(79, 49), 'z');
    EXPECT_EQ(attrAt(79, 49), 0x1E);
    // An unchecked (80, 0) would land on index 80, the first cell of row 1. The extreme values try
    // the range check at both ends of int.
    const int outside[][2] = {{80, 0}, {-1, 0}, {0, 50}, {0, -1}, {-2147483647 - 1, 0}, {0, 2147483647}};
    for (auto& p : outside) textPutChar(p[0], p[1], 'X');
    // The last cell is left out because it holds the 'z' written above.
    for (int i = 0; i < TEXT_CELLS - 1; ++i) ASSERT_EQ(textScreen().charPlane[i], 0) << i;
}

// The attribute is fixed when the character is written, so 4 on 2 stays 0x24 through the later
// colour change and the present.
TEST_F(TextScreenTest, LaterColourChangesLeaveWrittenCells) {
    textSetColour(4, 2);
    textPutChar(10, 10, 'q');
    textSetColour(9, 9);
    EXPECT_EQ(attrAt(10, 10), 0x24);
    textPresent();
    EXPECT_EQ(consoleMemoryState()->chars[10 * 80 + 10], 'q');
    EXPECT_EQ(consoleMemoryState()->attrs[10 * 80 + 10], 0x24);
}

TEST_F(TextScreenTest, PutRowWritesItsCellsClippedAndKeepsTheColours) {
    const uint8_t chars[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    const uint8_t attrs[6] = {0x10, 0x21, 0x32, 0x43, 0x54, 0xFF};
    // At x = -2 the first two cells fall off the left, so column 0 gets index 2, 'c', and four
    // cells are written. At x = 77 only columns 77 to 79 remain, which take indices 0 to 2.
    struct Case {
        int x, y, count;
        int firstColumn, firstIndex, written; // cells expected: columns firstColumn.., from index firstIndex
    } cases[] = {
        {10, 3, 6, 10, 0, 6},             // inside
        {-2, 3, 6, 0, 2, 4},              // clipped on the left
        {77, 3, 6, 77, 0, 3},             // clipped on the right
        {0, 49, 1, 0, 0, 1},              // the last row
        {-2147483647 - 1, 3, 6, 0, 0, 0}, // far left: nothing
        {2147483647, 3, 6, 0, 0, 0},      // far right, x + count past 2^31: nothing
        {5, -1, 6, 0, 0, 0},              // rows outside
        {5, 50, 6, 0, 0, 0},
        {5, 3, 0, 0, 0, 0}, // no cells
        {5, 3, -4, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(textInit(), 0); // empty planes
        textSetColour(9, 2);
        textPutRow(c.x, c.y, chars, attrs, c.count);
        int found = 0;
        for (int i = 0; i < TEXT_CELLS; ++i) {
            // No source character or attribute is 0, so a cell with both planes 0 was not written.
            if (textScreen().charPlane[i] == 0 && textScreen().attrPlane[i] == 0) continue;
            const int k = c.firstIndex + found;
            EXPECT_EQ(i, c.y * TEXT_WIDTH + c.firstColumn + found) << c.x << "," << c.y;
            EXPECT_EQ(textScreen().charPlane[i], chars[k]) << c.x << "," << c.y;
            EXPECT_EQ(textScreen().attrPlane[i], attrs[k]) << c.x << "," << c.y;
            ++found;
        }
        EXPECT_EQ(found, c.written) << c.x << "," << c.y;
        // Comes after the scan because it writes cell 0 itself. 0x29 is not among the row's
        // attributes, so it can only come from the colours set, 9 on 2.
        textPutChar(0, 0, 'z'); // the current colours are still the ones set
        EXPECT_EQ(attrAt(0, 0), 0x29);
        textShutdown();
    }
    // The loop leaves the screen closed; it is opened again for TearDown to shut down.
    ASSERT_EQ(textInit(), 0);
}

// Uses no fixture, because the fixture's SetUp requires the opening to succeed.
TEST(TextScreenClosed, WritesAndPresentsNothing) {
    consoleSelect(consoleMemoryBackend());
    consoleMemoryState()->failOpen = true;
    EXPECT_EQ(textInit(), -1);
    // Reset at once, so that later tests can open the console again.
    consoleMemoryState()->failOpen = false;
    const uint32_t before = consoleMemoryState()->presentCount;
    // The planes may still hold cells from an earlier test, so the check is against their present
    // values and not against 0.
    const uint8_t charBefore = textScreen().charPlane[0], attrBefore = textScreen().attrPlane[0];
    textPutChar(0, 0, 'a');
    const uint8_t cell[1] = {0xEE};
    textPutRow(0, 0, cell, cell, 1);
    EXPECT_EQ(textScreen().charPlane[0], charBefore);
    EXPECT_EQ(textScreen().attrPlane[0], attrBefore);
    textPresent();
    EXPECT_EQ(consoleMemoryState()->presentCount, before);
    // Shutting down a screen that did not open still returns 0.
    EXPECT_EQ(textShutdown(), 0);
}

} // namespace
