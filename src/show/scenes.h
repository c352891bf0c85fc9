// The scenes of the show and what the sequencer's overlay stage needs of them.
//
// Every scene paints the frame buffer for one frame from its time arguments (milliseconds): the
// time since its scene was selected, the show time or the time since the last sub-mode command,
// and the sub-mode. The sequencer calls exactly one per frame, by its dispatch table; the post
// effect runs after it over the whole frame. Main thread only.
#pragma once

#include "imaging/image.h"

#include <cstdint>

void sceneTitles(int32_t sceneTime, int32_t showTime, int32_t subMode);       // scene 0
void sceneGearGrid(int32_t sceneTime, int32_t showTime, int32_t subMode);     // scene 1
void sceneGearFieldTwo(int32_t sceneTime, int32_t showTime);                  // scene 2
void sceneGearOrbit(int32_t sceneTime, int32_t showTime, int32_t subMode);    // scene 3
void sceneWarpPicture(int32_t sceneTime, int32_t showTime, int32_t subMode);  // scene 4
void sceneGearSpiral(int32_t sceneTime, int32_t showTime, int32_t subMode);   // scene 5
void sceneMachine(int32_t sceneTime, int32_t showTime, int32_t subMode);      // scene 6
void sceneTunnel(int32_t sceneTime, int32_t showTime, int32_t subMode);       // scene 7
void sceneGearField(int32_t sceneTime, int32_t showTime);                     // scene 8
void sceneBlinkGrid(int32_t sceneTime, int32_t showTime, int32_t subMode);    // scene 9
void sceneClockFace(int32_t sceneTime, int32_t showTime);                     // 10, 15, none yet
void sceneMusicBox(int32_t sceneTime, int32_t subModeTime, int32_t subMode);  // scene 11
void sceneGreets(int32_t sceneTime, int32_t subModeTime, int32_t subMode);    // scene 12
void sceneCredits(int32_t sceneTime, int32_t subModeTime, int32_t subMode);   // scene 13

// The tunnel behind several 3D scenes: its centre swings across the frame with the scene time.
void sceneTunnelBackground(int32_t sceneTime, const Image* picture);
// The per-frame counters of the gear grid, the gear orbit, the spiral and the machine back to their
// start values, for tests.
void scene3dReset();
void sceneMachinesReset();

// Scene 14's line figure, drawn into the cells in the overlay stage.
void sceneLines(int32_t sceneTime);
// The selected post effect over the whole frame; reads the sequencer's post effect and motion.
void applyPostEffect(int32_t sceneTime);

// ---- texts of the overlay stage ----------------------------------------------------------------
// Loaded by the asset loader; null until then, and the overlay stage skips a text that is null.
inline constexpr int32_t SCENE_ART_LAYERS = 3;
inline constexpr int32_t SCENE_CREDIT_TEXTS = 5;
// The three layers of scene 0, sub-mode 2, printed over each other in this order.
extern const uint8_t* artLayers[SCENE_ART_LAYERS];
// The credits pages of scene 13, one per sub-mode 0..4.
extern const uint8_t* creditTexts[SCENE_CREDIT_TEXTS];
// The rippled copy of a text that the overlay prints; at least TEXT_CELLS + 1 bytes when set,
// zero-filled so that it reads as an empty text until the first ripple writes it.
extern uint8_t* rippleBuffer;
