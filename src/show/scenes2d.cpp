// The 2D scenes (title pictures, the warped picture, the tunnel, the blink grid, the greets
// scroll, the credits background, the line figure) and the post-effect selector.
#include "show/assets.h"
#include "show/scenes.h"
#include "show/sequencer.h"

#include "convert/colour.h"
#include "convert/convert.h"
#include "imaging/blur.h"
#include "imaging/filter.h"
#include "imaging/frame.h"
#include "imaging/image.h"
#include "imaging/warp.h"
#include "platform/clock.h"
#include "render3d/fastmath.h"
#include "textscreen/line.h"
#include "textscreen/textscreen.h"

#include <cmath>

void sceneTitles(int32_t sceneTime, int32_t, int32_t subMode) {
    uint8_t* frame = frameGetBuffer();
    if (subMode == 2) {
        // The finale's art layers read best without dither and with crisp centre samples; the
        // switch holds for the rest of the run.
        convertSetMode(49);
        convertSetMode(33);
        return;
    }
    // Only two title pictures exist; other sub-modes show the background with the noise.
    if (subMode == 0 || subMode == 1) imageDrawAlpha(&assets.titlePictures[subMode], 0, 0);
    if (subMode == 0) {
        selectGlyphRamp(3);
        const double t = sceneTime;
        const float a = static_cast<float>(0.082 * (std::sin(0.0032 * 0.25 * t) + 1.1));
        const float b = static_cast<float>(0.031 * (std::sin(0.0081 * 0.25 * static_cast<float>(t / 1000)) + 1.1));
        frameSineWarp(frame, a, b, 4, 7, 0.001f);
        // The picture comes into focus: radius 16 at first, none from 7501 ms on.
        frameBlur(frame, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, static_cast<uint8_t>(std::trunc(16 / (t / 500 + 1))));
    }
    if (subMode == 1) selectGlyphRamp(1);
    frameNoise(frame, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, 96);
}

void sceneWarpPicture(int32_t sceneTime, int32_t, int32_t) {
    imageDrawAlpha(&assets.warpPicture, 0, 0);
    const double t = sceneTime;
    const float a = static_cast<float>(0.082 * (std::sin(0.0032 * t) + 1.1));
    const float b = static_cast<float>(0.031 * (std::sin(0.0081 * static_cast<float>(t / 1000)) + 1.1));
    frameSineWarp(frameGetBuffer(), a, b, 8, 15, 0.001f);
}

void sceneTunnel(int32_t sceneTime, int32_t, int32_t) { sceneTunnelBackground(sceneTime, &assets.coolPicture); }

void sceneBlinkGrid(int32_t, int32_t, int32_t) {
    uint8_t* frame = frameGetBuffer();
    // Reads the tick counter itself: a binary counter that steps every 171.28 ms.
    const float T = static_cast<float>(static_cast<int32_t>(clockTicks()));
    const uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(std::trunc(T / 171.28f)));
    for (int32_t r = 0; r < 5; ++r) {
        for (int32_t c = 0; c < 4; ++c) {
            const int32_t i = 4 * r + c;
            const int16_t x = static_cast<int16_t>(40 * c), y = static_cast<int16_t>(20 * r);
            if (bits & (1u << i)) frameScale(frame, x, y, static_cast<int16_t>(x + 40), static_cast<int16_t>(y + 20), 64);
        }
    }
    frameBlur(frame, 0, 0, FRAME_WIDTH, FRAME_HEIGHT,
              static_cast<uint8_t>(std::trunc((0.5 * std::sin(T / 1000) + 0.5) * 8)));
}

void sceneGreets(int32_t sceneTime, int32_t, int32_t) {
    uint8_t* frame = frameGetBuffer();
    frameClear(0x101010);
    selectGlyphRamp(0);
    // One pixel upwards every 60 ms; the 300-row strip has left the frame at 18 s.
    imageDrawAlpha(&assets.greetsPicture, 0, sceneTime / -60);
    frameNoise(frame, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, 96);
    frameGlitchShift(frame, 0.4f, 0.4f, 30, 40);
}

void sceneCredits(int32_t sceneTime, int32_t, int32_t) {
    sceneTunnel(sceneTime, 0, 0);
    frameBlur(frameGetBuffer(), 0, 0, FRAME_WIDTH, FRAME_HEIGHT, 16);
}

void sceneLines(int32_t sceneTime) {
    const double t = sceneTime;
    textSetColour(15, 0);
    drawLine(0, 0, static_cast<int32_t>(std::trunc((0.5 * std::sin(t / 1000) + 0.5) * 80)),
             static_cast<int32_t>(std::trunc((0.5 * std::cos(t / 300) + 0.5) * 50)));
}

void applyPostEffect(int32_t sceneTime) {
    const Sequencer& seq = sequencerState();
    uint8_t* frame = frameGetBuffer();
    const double t = sceneTime;
    const double s = 0.5 * std::sin(t / 1000) + 0.5;
    // The mask threshold sweeps the mask's low alpha levels, 0..64, about every 6.3 s.
    const int32_t k = static_cast<int32_t>(static_cast<float>(s * 64));
    int32_t x0 = 0, x1 = FRAME_WIDTH, y0 = 0, y1 = FRAME_HEIGHT;
    if (seq.postEffectMoving != 0) {
        x0 = static_cast<int32_t>(static_cast<float>(s * 60));
        x1 = static_cast<int32_t>(static_cast<float>((0.5 * std::sin(t / 1762) + 0.5) * 30 + 60));
        y0 = static_cast<int32_t>(static_cast<float>((0.5 * std::sin(t / 1800) + 0.5) * 100));
        y1 = static_cast<int32_t>(static_cast<float>((0.5 * std::sin(t / 762) + 0.5) * 50 + 50));
    }
    const auto i16 = [](int32_t v) { return static_cast<int16_t>(v); };
    switch (seq.postEffect) {
    case 1: frameInvert(frame, i16(x0), 0, i16(x1), FRAME_HEIGHT); break;
    case 2: frameInvertMasked(frame, i16(x0), 0, i16(x1), FRAME_HEIGHT, &assets.maskPicture, static_cast<int8_t>(k)); break;
    case 3: frameBlur(frame, 0, i16(y0), FRAME_WIDTH, i16(y1), 8); break;
    case 4: frameBlurMasked(frame, 0, i16(y0), FRAME_WIDTH, i16(y1), 8, &assets.maskPicture, static_cast<int8_t>(k)); break;
    case 5: frameNoise(frame, 0, i16(y0), FRAME_WIDTH, i16(y1), 188); break;
    case 6: sceneBlinkGrid(sceneTime, 0, 0); break;
    default: break;
    }
}
