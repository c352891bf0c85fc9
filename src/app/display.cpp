#include "app/display.h"

#include "convert/convert.h"
#include "convert/pixelformat.h"
#include "imaging/frame.h"
#include "platform/fatal.h"
#include "textscreen/textscreen.h"

namespace {
// Created by displayInit, freed by displayShutdown; main thread only.
PixelFormat* framePixelFormat = nullptr;

// Hands the terminal back (when it was taken) and ends with the reason.
[[noreturn]] void displayFail(const char* what) {
    fatalExit(1, "zkvsquorb: %s", what);
}
} // namespace

void displayInit() {
    // The converter's defaults: matched colouring, area-average sampling, ordered 4x4 dither.
    convertSetMode(16);
    convertSetMode(32);
    convertSetMode(48);
    if (textInit() != 0) displayFail("cannot open the console to show on");
    if (buildColourTable() != 0) displayFail("cannot build the colour table");
    // The show runs with random dither and area sampling.
    convertSetMode(53);
    convertSetMode(32);
    framePixelFormat = pixelFormatCreate(32, 160, 100, 640, 0xFF, 0xFF00, 0xFF0000, 0);
    if (!framePixelFormat) displayFail("not enough memory for the frame's pixel format");
    frameSetPixelFormat(framePixelFormat);
}

void displayShutdown() {
    frameSetPixelFormat(nullptr);
    pixelFormatFree(framePixelFormat);
    framePixelFormat = nullptr;
    textShutdown();
}
