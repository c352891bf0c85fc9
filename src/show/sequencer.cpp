#include "show/sequencer.h"

#include "show/show.h"
#include "show/scenes.h"
#include "imaging/filter.h"
#include "imaging/frame.h"
#include "overlay/crowd.h"
#include "overlay/scroller.h"
#include "overlay/textart.h"
#include "render3d/raster.h"
#include "textscreen/textscreen.h"

namespace {

constexpr Sequencer SEQUENCER_START = {-1, 0, 0, 0, 0, 0, 0, false};
constexpr uint32_t CLEAR_PIXEL = 0x101010; // dark grey 16, 16, 16
constexpr int32_t CREDITS_SUBMODE_MAX = SCENE_CREDIT_TEXTS - 1;

// Written by the event commands and the credits overlay, read by every stage. Main thread only.
Sequencer seq = SEQUENCER_START;

void dispatchScene(int32_t t, int32_t sceneTime, int32_t subModeTime) {
    switch (seq.currentScene) {
    case 0:
        sceneTitles(sceneTime, t, seq.subMode);
        break;
    case 1:
        sceneGearGrid(sceneTime, t, seq.subMode);
        break;
    case 2:
        sceneGearFieldTwo(sceneTime, t);
        break;
    case 3:
        sceneGearOrbit(sceneTime, t, seq.subMode);
        break;
    case 4:
        sceneWarpPicture(sceneTime, t, seq.subMode);
        break;
    case 5:
        sceneGearSpiral(sceneTime, t, seq.subMode);
        break;
    case 6:
        sceneMachine(sceneTime, t, seq.subMode);
        break;
    case 7:
        sceneTunnel(sceneTime, t, seq.subMode);
        break;
    case 8:
        sceneGearField(sceneTime, t);
        break;
    case 9:
        sceneBlinkGrid(sceneTime, t, seq.subMode);
        break;
    case 11:
        sceneMusicBox(sceneTime, subModeTime, seq.subMode);
        break;
    case 12:
        sceneGreets(sceneTime, subModeTime, seq.subMode);
        break;
    case 13:
        sceneCredits(sceneTime, subModeTime, seq.subMode);
        break;
    case 14:
        break; // its line figure is drawn over the cells in the overlay stage
    default:
        sceneClockFace(sceneTime, t);
        break; // 10, 15 and no scene yet
    }
}

// Ripples a text over the whole grid into the ripple buffer and prints the buffer; a text or
// buffer the loader has not provided is skipped.
void printRippled(const uint8_t* text, int32_t sceneTime) {
    if (text == nullptr || rippleBuffer == nullptr) return;
    char* ripple = reinterpret_cast<char*>(rippleBuffer);
    textRipple(reinterpret_cast<const char*>(text), ripple, 0, 0, TEXT_WIDTH, TEXT_HEIGHT, sceneTime);
    textPrint(ripple, 0, 0);
}

// Foreground colours of the three art layers, each on black.
constexpr std::array<uint32_t, SCENE_ART_LAYERS> ART_LAYER_COLOURS = {15, 3, 4};

void drawOverlays(int32_t sceneTime, int32_t subModeTime) {
    switch (seq.currentScene) {
    case 0:
        if (seq.subMode == 2) {
            for (int32_t i = 0; i < SCENE_ART_LAYERS; i++) {
                textSetColour(ART_LAYER_COLOURS[static_cast<size_t>(i)], 0);
                printRippled(artLayers[i], sceneTime);
            }
            drawBanner(static_cast<uint32_t>(subModeTime));
        } else if (seq.subMode == 1) {
            drawCrowd(static_cast<uint32_t>(subModeTime));
        }
        break;
    case 10:
        textSetColour(7, 0);
        drawWaveScroller(sceneTime);
        break;
    case 13:
        // The stored sub-mode itself wraps, and stays 0 until the next sub-mode command. No colour
        // is set: the text starts in the colours the conversion left.
        if (seq.subMode > CREDITS_SUBMODE_MAX) seq.subMode = 0;
        printRippled(creditTexts[seq.subMode], sceneTime);
        break;
    case 14:
        sceneLines(sceneTime);
        break;
    default:
        break;
    }
}

} // namespace

void sequencerApplyEvent(SyncEvent event, int32_t t) {
    const int32_t command = event.command >> 4;
    const int32_t argument = event.command & 0x0F;
    switch (command) {
    case SEQ_COMMAND_SCENE:
        // Selecting the running scene again leaves its time running.
        if (argument != seq.currentScene) {
            seq.currentScene = argument;
            seq.sceneStart = t;
        }
        break;
    case SEQ_COMMAND_SUBMODE:
        seq.subMode = argument;
        seq.subModeStart = t;
        break;
    case SEQ_COMMAND_POST_EFFECT:
        seq.postEffect = argument;
        break;
    case SEQ_COMMAND_MOTION:
        seq.postEffectMoving = argument;
        break;
    case SEQ_COMMAND_FADE:
        seq.fadeIndex = argument;
        break;
    case SEQ_COMMAND_END:
        if (argument == 0x0F) {
            seq.showEnded = true;
            showRequestQuit();
        }
        break;
    default:
        break; // commands without a meaning are consumed and change nothing
    }
}

void sequencerFrame(int32_t t) {
    while (std::optional<SyncEvent> event = syncQueuePop()) sequencerApplyEvent(*event, t);

    uint8_t* frame = frameGetBuffer();
    if (frame == nullptr) frame = frameCreate();
    frameClear(CLEAR_PIXEL);
    depthClear();

    const int32_t sceneTime = t - seq.sceneStart;
    const int32_t subModeTime = t - seq.subModeStart;
    dispatchScene(t, sceneTime, subModeTime);
    applyPostEffect(sceneTime);
    sequencerFade(frame, seq.fadeIndex);
    frameConvert(frame);
    drawOverlays(sceneTime, subModeTime);
    textPresent();
}

void sequencerFade(uint8_t* pixels, int32_t fadeIndex) {
    const size_t i = static_cast<size_t>(fadeIndex & 0x0F);
    frameAddColour(pixels, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, FADE_RED[i], FADE_GREEN[i], FADE_BLUE[i]);
}

const Sequencer& sequencerState() {
    return seq;
}

void sequencerReset() {
    seq = SEQUENCER_START;
}
