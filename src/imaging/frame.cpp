#include "imaging/frame.h"

#include "convert/convert.h"
#include "textscreen/textscreen.h"

#include <cstring>

namespace {
// The frame buffer and its companions. The storage is static, so creating it cannot fail.
// Written by the frame loop (clear, plot, time) and the display set-up (format). Main thread only.
alignas(64) uint8_t frameStorage[FRAME_BYTES];
struct {
    uint8_t* pixels;
    PixelFormat* format;
    int32_t time;
} frameState;
} // namespace

uint8_t* frameCreate() {
    frameState.pixels = frameStorage;
    return frameState.pixels;
}

uint8_t* frameGetBuffer() { return frameState.pixels; }

void frameClear(uint32_t pixel) {
    if (!frameState.pixels) return;
    uint8_t bytes[4] = {static_cast<uint8_t>(pixel), static_cast<uint8_t>(pixel >> 8),
                        static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 24)};
    for (int32_t i = 0; i < FRAME_PIXELS; ++i) std::memcpy(frameState.pixels + i * 4, bytes, 4);
}

void framePlot(uint16_t x, uint16_t y, uint32_t pixel) {
    if (!frameState.pixels || x >= FRAME_WIDTH || y >= FRAME_HEIGHT) return;
    uint8_t* p = frameState.pixels + (y * FRAME_WIDTH + x) * 4;
    p[0] = static_cast<uint8_t>(pixel);
    p[1] = static_cast<uint8_t>(pixel >> 8);
    p[2] = static_cast<uint8_t>(pixel >> 16);
    p[3] = static_cast<uint8_t>(pixel >> 24);
}

void frameSetPixelFormat(PixelFormat* format) { frameState.format = format; }
const PixelFormat* frameGetPixelFormat() { return frameState.format; }

void frameConvert(const uint8_t* pixels) {
    convertImage(0, 0, textWidth() - 1, textHeight() - 1, frameState.format, pixels);
}

void framePresent() { frameConvert(frameState.pixels); }

void frameSetTime(int32_t milliseconds) { frameState.time = milliseconds; }
int32_t frameGetTime() { return frameState.time; }
