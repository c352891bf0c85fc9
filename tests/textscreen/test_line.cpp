#include "platform/console.h"
#include "textscreen/line.h"
#include "textscreen/textscreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Cell {
    int x, y;
    char c;
};

// "(x,y)c " for every cell in row-major order, so that a mismatch prints readably.
std::string show(std::vector<Cell> cells) {
    std::sort(cells.begin(), cells.end(),
              [](const Cell& a, const Cell& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    std::string s;
    for (const Cell& c : cells) {
        char one[32];
        std::snprintf(one, sizeof one, "(%d,%d)%c ", c.x, c.y, c.c);
        s += one;
    }
    return s;
}

// The cells of a straight run from (x0, y0) to (x1, y1), all with the same glyph.
std::vector<Cell> run(int x0, int y0, int x1, int y1, char c) {
    std::vector<Cell> cells;
    const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int i = 0; i <= n; ++i)
        cells.push_back({x0 + (n ? (x1 - x0) * i / n : 0), y0 + (n ? (y1 - y0) * i / n : 0), c});
    return cells;
}

struct LineTest : ::testing::Test {
    void SetUp() override {
        consoleSelect(consoleMemoryBackend());
        ASSERT_EQ(textInit(), 0);
        textSetColour(15, 0);
    }
    void TearDown() override { textShutdown(); }

    // The grid after drawing one line on an empty screen (textInit zeroes the planes).
    static std::string drawn(int x0, int y0, int x1, int y1) {
        textShutdown();
        EXPECT_EQ(textInit(), 0);
        drawLine(x0, y0, x1, y1);
        std::vector<Cell> cells;
        for (int y = 0; y < TEXT_HEIGHT; ++y)
            for (int x = 0; x < TEXT_WIDTH; ++x) {
                const uint8_t c = textScreen().charPlane[y * TEXT_WIDTH + x];
                if (c != 0) cells.push_back({x, y, static_cast<char>(c)});
            }
        return show(cells);
    }
};

struct GlyphCase {
    const char* name;
    int x0, y0, x1, y1;
    std::vector<Cell> cells;
};

TEST_F(LineTest, GlyphsInBothDirections) {
    const GlyphCase cases[] = {
        {"point", 3, 3, 3, 3, {{3, 3, '-'}}},
        {"flat", 0, 0, 5, 0, run(0, 0, 5, 0, '-')},
        {"vertical", 3, 0, 3, 4, run(3, 0, 3, 4, '|')},
        {"diagonal down", 0, 0, 3, 3, run(0, 0, 3, 3, '.')},
        {"diagonal up", 0, 3, 3, 0, run(0, 3, 3, 0, '\'')},
        {"shallow down",
         0,
         0,
         6,
         2,
         {{0, 0, '-'}, {1, 0, '.'}, {2, 1, '`'}, {3, 1, '-'}, {4, 1, '.'}, {5, 2, '`'}, {6, 2, '-'}}},
        {"shallow up",
         0,
         2,
         6,
         0,
         {{0, 2, '-'}, {1, 2, '\''}, {2, 1, ','}, {3, 1, '-'}, {4, 1, '\''}, {5, 0, ','}, {6, 0, '-'}}},
        {"steep down",
         0,
         0,
         2,
         6,
         {{0, 0, '|'},
          {0, 1, '`'},
          {1, 1, '.'},
          {1, 2, '|'},
          {1, 3, '|'},
          {1, 4, '`'},
          {2, 4, '.'},
          {2, 5, '|'},
          {2, 6, '|'}}},
        {"steep up",
         0,
         6,
         2,
         0,
         {{0, 6, '|'},
          {0, 5, ','},
          {1, 5, '\''},
          {1, 4, '|'},
          {1, 3, '|'},
          {1, 2, ','},
          {2, 2, '\''},
          {2, 1, '|'},
          {2, 0, '|'}}},
        // A steep line whose last row steps writes that row's second cell one column past the end.
        {"steep, last row steps",
         0,
         0,
         2,
         3,
         {{0, 0, '`'}, {1, 0, '.'}, {1, 1, '|'}, {1, 2, '`'}, {2, 2, '.'}, {2, 3, '`'}, {3, 3, '.'}}},
        // At the right edge that second cell falls outside the grid and is dropped.
        {"steep, last row steps at the right edge",
         77,
         0,
         79,
         3,
         {{77, 0, '`'}, {78, 0, '.'}, {78, 1, '|'}, {78, 2, '`'}, {79, 2, '.'}, {79, 3, '`'}}},
        // Clipped at each side; one end lies inside, so both directions agree.
        {"clipped left", -5, 10, 5, 10, run(0, 10, 5, 10, '-')},
        {"clipped right", 75, 20, 200, 20, run(75, 20, 79, 20, '-')},
        {"clipped top", 7, -30, 7, 3, run(7, 0, 7, 3, '|')},
        {"clipped bottom", 7, 45, 7, 900, run(7, 45, 7, 49, '|')},
        // Left, then the bottom after the ends swap: (0, 47) to (3, 49).
        {"clipped left and bottom",
         -10,
         40,
         20,
         60,
         {{0, 47, '.'}, {1, 48, '`'}, {2, 48, '.'}, {3, 49, '.'}}},
        {"wholly outside, left and above", -3, -1, -1, -9, {}},
        {"wholly below", 10, 50, 70, 60, {}},
        {"wholly right", 80, 0, 100, 49, {}},
        {"wholly above", 0, -1, 79, -1, {}},
    };
    for (const GlyphCase& c : cases) {
        EXPECT_EQ(drawn(c.x0, c.y0, c.x1, c.y1), show(c.cells)) << c.name;
        EXPECT_EQ(drawn(c.x1, c.y1, c.x0, c.y0), show(c.cells)) << c.name << ", reversed";
    }
}

struct ClipCase {
    const char* name;
    int x0, y0, x1, y1;     // drawn
    int cx0, cy0, cx1, cy1; // the line inside the grid that it must equal; cx0 = -1: nothing drawn
    bool reversible;        // at least one end inside
};

TEST_F(LineTest, ClippedLinesEqualTheLineBetweenTheClippedEnds) {
    const ClipCase cases[] = {
        {"sloped off the right edge", 0, 0, 80, 25, 0, 0, 79, 24, true},
        {"steep off the bottom", 10, 0, 30, 120, 10, 0, 18, 49, true},
        {"up off the top", 0, 30, 100, -20, 0, 30, 60, 0, true},
        {"down from the left", -40, 0, 40, 20, 0, 10, 40, 20, true},
        // Products of these differences pass 2^31: the line is the true diagonal.
        {"far end, 32-bit products overflow", -60000000, -60000000, 40, 40, 0, 0, 40, 40, true},
        {"both ends far out", -1000000000, -1000000000 + 20, 1000000000, 1000000000 + 20, 0, 20, 29, 49,
         false},
        // x + y = -1 passes no cell of the grid; products reach the ends of the 32-bit range.
        {"extreme corners", INT_MAX, INT_MIN, INT_MIN, INT_MAX, -1, 0, 0, 0, false},
    };
    for (const ClipCase& c : cases) {
        const std::string expected = c.cx0 < 0 ? std::string() : drawn(c.cx0, c.cy0, c.cx1, c.cy1);
        EXPECT_EQ(drawn(c.x0, c.y0, c.x1, c.y1), expected) << c.name;
        if (c.reversible) {
            EXPECT_EQ(drawn(c.x1, c.y1, c.x0, c.y0), expected) << c.name << ", reversed";
        }
    }
}

TEST_F(LineTest, UsesTheCurrentColours) {
    textSetColour(14, 1);
    drawLine(0, 0, 2, 0);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(textScreen().attrPlane[x], 0x1E);
    EXPECT_EQ(textScreen().attrPlane[3], 0);
}

TEST_F(LineTest, OutcodeBits) {
    struct {
        int x, y, code;
    } cases[] = {
        {0, 0, 0},
        {79, 49, 0},
        {-1, 0, 1},
        {80, 0, 2},
        {0, -1, 4},
        {0, 50, 8},
        {-1, -1, 5},
        {80, 50, 10},
        {INT_MIN, INT_MAX, 9},
        {INT_MAX, INT_MIN, 6},
    };
    for (auto& c : cases) EXPECT_EQ(lineOutcode(c.x, c.y), c.code) << c.x << "," << c.y;
}

} // namespace
