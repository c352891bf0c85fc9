// The cell grid and its presentation.
#include "textscreen/textscreen.h"

#include "platform/console.h"

#include <algorithm>
#include <cstring>

namespace {
// The one text screen. Written by textInit/textShutdown, the colour setter and textPutChar;
// read by textPresent and the exporters. Main thread only.
TextScreen screen = {.width = 0, .height = 0, .charPlane = {}, .attrPlane = {}, .foreground = 7,
                     .background = 0, .isOpen = false};
} // namespace

// The console is opened before anything changes, so a refusal leaves size, planes and isOpen as
// they were. The current colours are not reset here: a second textInit goes on with the last ones
// set.
int32_t textInit() {
    if (!consoleOpen(TEXT_WIDTH, TEXT_HEIGHT)) return -1;
    screen.width = TEXT_WIDTH;
    screen.height = TEXT_HEIGHT;
    std::memset(screen.charPlane, 0, sizeof screen.charPlane);
    std::memset(screen.attrPlane, 0, sizeof screen.attrPlane);
    screen.isOpen = true;
    return 0;
}

// isOpen lets consoleClose run once per successful textInit, so a repeated call does nothing. Size
// and planes stay, and textScreen() still shows the last grid.
int32_t textShutdown() {
    if (screen.isOpen) {
        consoleClose();
        screen.isOpen = false;
    }
    return 0;
}

// 0 until the first successful textInit, then 80 by 50, even after textShutdown.
int32_t textWidth() { return screen.width; }
int32_t textHeight() { return screen.height; }

void textSetColour(uint32_t foreground, uint32_t background) {
    // The limit of 15 keeps the attribute in one byte, 15 * 16 + 15 = 255 at most.
    if (foreground > 15 || background > 15) return;
    screen.foreground = foreground;
    screen.background = background;
}

void textPutChar(int32_t x, int32_t y, uint8_t character) {
    if (!screen.isOpen || x < 0 || y < 0 || x >= screen.width || y >= screen.height) return;
    const int32_t i = y * screen.width + x;
    screen.charPlane[i] = character;
    screen.attrPlane[i] = static_cast<uint8_t>(screen.background * 16 + screen.foreground);
}

void textPutRow(int32_t x, int32_t y, const uint8_t* characters, const uint8_t* attributes, int32_t count) {
    if (!screen.isOpen || y < 0 || y >= screen.height || count <= 0) return;
    // Clip to columns 0..width - 1 in 64 bits: x + count may pass 2^31.
    const int64_t first = x < 0 ? 0 : x;
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(x) + count, screen.width);
    if (first >= end) return;
    // The part cut off on the left is skipped in both sources too. With x = -3 and count = 10,
    // first is 0, end is 7 and skip is 3, so characters[3..9] land in columns 0..6.
    const int64_t skip = first - x;
    const int32_t i = y * screen.width + static_cast<int32_t>(first);
    std::memcpy(screen.charPlane + i, characters + skip, static_cast<size_t>(end - first));
    std::memcpy(screen.attrPlane + i, attributes + skip, static_cast<size_t>(end - first));
}

void textPresent() {
    if (!screen.isOpen) return;
    consolePresent(screen.charPlane, screen.attrPlane, screen.width, screen.height);
}

void consoleSetWindow(int32_t width, int32_t height, bool fullScreen) {
    const ConsoleBackend* b = consoleActive();
    // setWindow is an optional entry of the backend and may be null.
    if (b->setWindow) b->setWindow(b->state, width, height, fullScreen);
}

const TextScreen& textScreen() { return screen; }
