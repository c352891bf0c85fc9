// The text screen: the 80 by 50 grid of console cells that everything the show draws ends in.
//
// Each cell holds a code page 437 character byte and an attribute byte, background * 16 +
// foreground, in the console colour numbering (bit 0 blue, bit 1 green, bit 2 red, bit 3
// intensity). Writers set the current colours and put characters; once per frame textPresent hands
// the whole grid to the active console backend (platform/console.h). Main thread only.
#pragma once

#include <cstdint>

inline constexpr int32_t TEXT_WIDTH = 80;
inline constexpr int32_t TEXT_HEIGHT = 50;
inline constexpr int32_t TEXT_CELLS = TEXT_WIDTH * TEXT_HEIGHT;

struct TextScreen {
    int32_t width;  // columns, 80 once open
    int32_t height; // rows, 50 once open
    uint8_t charPlane[TEXT_CELLS]; // row-major, cell (x, y) at y * width + x
    uint8_t attrPlane[TEXT_CELLS];
    uint32_t foreground; // 0..15, 7 at program start
    uint32_t background; // 0..15, 0 at program start
    bool isOpen;
};

// Opens the active console backend at 80 by 50 and clears both planes: 0 on success, -1 when the
// console cannot be had. The converter's defaults and colour table are set up by the display
// initialisation around this call.
[[nodiscard]] int32_t textInit();
// Hands the console back and closes the grid; returns 0.
int32_t textShutdown();

int32_t textWidth();
int32_t textHeight();

// Both colours change when both are at most 15; otherwise neither does.
void textSetColour(uint32_t foreground, uint32_t background);
// Writes the character with the current colours; ignored outside the grid or while closed.
void textPutChar(int32_t x, int32_t y, uint8_t character);
// Writes count cells along row y from column x: characters[i] and attributes[i] (background * 16 +
// foreground) into cell (x + i, y), as textPutChar would with those colours current. Cells outside
// the grid are skipped, nothing is written while closed, and the current colours do not change.
void textPutRow(int32_t x, int32_t y, const uint8_t* characters, const uint8_t* attributes, int32_t count);
// Copies the whole grid to the console; nothing while closed.
void textPresent();

// The window size the show asks for (80 by 50, full screen where offered). Backends without
// windows ignore it.
void consoleSetWindow(int32_t width, int32_t height, bool fullScreen);

// Read access to the grid, for the converter's tests, the exporters and the memory checks.
const TextScreen& textScreen();
