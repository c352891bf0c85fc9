// The sequencer: the show's director and its frame pipeline. Once per frame it applies the music's
// sync events (scene, sub-mode, post effect and its motion, fade, end of show), then builds the
// frame from nothing: clear, scene, post effect, fade, conversion to cells, text overlays,
// presentation. The running order lives in the music; the sequencer keeps no timeline.
// Main thread only.
#pragma once

#include "show/music.h"

#include <array>
#include <cstdint>

// Kept between frames. Written by the event commands (and by the credits overlay, which wraps
// the sub-mode), read by the dispatch, the overlays and the post effect.
struct Sequencer {
    int32_t currentScene;     // -1 before the first scene command
    int32_t sceneStart;       // show time in ms of the frame that selected the scene
    int32_t subMode;          // 0..15
    int32_t subModeStart;     // show time in ms of the last sub-mode command
    int32_t postEffect;       // 0..15
    int32_t postEffectMoving; // 0..15, 0 = still
    int32_t fadeIndex;        // 0..15
    bool showEnded;           // the end command arrived (the quit flag is set as well)
};

// The colour added to every pixel each frame, per fade index 0..15, in channel units 0..255.
inline constexpr std::array<int32_t, 16> FADE_RED = {0, 175, 63, 31, 31, 31, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
inline constexpr std::array<int32_t, 16> FADE_GREEN = {0, 175, 63, 31, 31, 0, 0, 31, 1, 0, 0, 0, 0, 0, 0, 0};
inline constexpr std::array<int32_t, 16> FADE_BLUE = {0, 175, 63, 31, 31, 0, 31, 0, 1, 0, 0, 0, 0, 0, 0, 0};

// Event commands: the high nibble of a SyncEvent.
inline constexpr int32_t SEQ_COMMAND_SCENE = 0x0;
inline constexpr int32_t SEQ_COMMAND_SUBMODE = 0x1;
inline constexpr int32_t SEQ_COMMAND_POST_EFFECT = 0x5;
inline constexpr int32_t SEQ_COMMAND_MOTION = 0x6;
inline constexpr int32_t SEQ_COMMAND_FADE = 0x8;
inline constexpr int32_t SEQ_COMMAND_END = 0xF; // only as the byte 0xFF

// Runs one whole frame at show time t (ms), presentation included.
void sequencerFrame(int32_t t);
// Applies one event as if it arrived in the frame of show time t. The frame loop's events go
// through it, and a seek replays the earlier events through it at their own times.
void sequencerApplyEvent(SyncEvent event, int32_t t);

// The fade stage: adds the colour of fade index 0..15 to every pixel of a frame-layout buffer,
// each channel clamped at 255.
void sequencerFade(uint8_t* pixels, int32_t fadeIndex);

const Sequencer& sequencerState();
// Back to the start values (no scene, everything 0). For tests and a fresh run.
void sequencerReset();
