// The console in a desktop window, through SDL2's video: every presented grid is drawn with the
// VGA font in the VGA palette by the same code that draws the grid pictures (gridpicture.h), and
// shown scaled by a whole multiple with the aspect kept and black borders around it. The window
// is resizable; F11 and Alt+Enter switch full screen on and off. Keys come as the terminal's do
// (platform/keyboard.h codes); closing the window ends the show as the ending signals do
// (signalsRequestQuit). SDL installs no signal handlers of its own. Main thread only.
#pragma once

#include "platform/console.h"

#include <cstddef>
#include <cstdint>

struct WindowSettings {
    int32_t fontHeight; // 16 (the 8x16 font, 640x800 at 80x50) or 8 (8x8, 640x400)
    bool vsync;         // presents wait for the display's refresh where the renderer can
};

// Makes the window ready to open: a display must be named (DISPLAY or WAYLAND_DISPLAY) and SDL's
// video must open it, and the font must load. False with a one-line reason otherwise.
[[nodiscard]] bool windowPrepare(const WindowSettings& settings, char* reason, size_t reasonSize);
const ConsoleBackend* windowBackend();

// Whether presents are paced by the display now (vsync on, and the window shown).
bool windowPacedByDisplay();
bool windowIsFullScreen();
void windowToggleFullScreen();

// Where a picture of picW x picH goes in an output of outW x outH pixels: scaled by the largest
// whole multiple that fits (at least 1; an output smaller than the picture shrinks it to fit with
// the aspect kept), centred, the rest black.
struct WindowRect {
    int32_t x, y, w, h;
};
WindowRect windowPictureRect(int32_t outW, int32_t outH, int32_t picW, int32_t picH);
