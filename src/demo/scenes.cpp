// Stand-ins for the scenes until they are written: each draws nothing, so the frame keeps its
// cleared background (with the post effect and the fade).
#include "demo/scenes.h"

const uint8_t* artLayers[SCENE_ART_LAYERS] = {};
const uint8_t* creditTexts[SCENE_CREDIT_TEXTS] = {};
uint8_t* rippleBuffer = nullptr;

void sceneTitles(int32_t, int32_t, int32_t) {}
void sceneGearGrid(int32_t, int32_t, int32_t) {}
void sceneGearFieldTwo(int32_t, int32_t) {}
void sceneGearOrbit(int32_t, int32_t, int32_t) {}
void sceneWarpPicture(int32_t, int32_t, int32_t) {}
void sceneGearSpiral(int32_t, int32_t, int32_t) {}
void sceneMachine(int32_t, int32_t, int32_t) {}
void sceneTunnel(int32_t, int32_t, int32_t) {}
void sceneGearField(int32_t, int32_t) {}
void sceneBlinkGrid(int32_t, int32_t, int32_t) {}
void sceneClockFace(int32_t, int32_t) {}
void sceneMusicBox(int32_t, int32_t, int32_t) {}
void sceneGreets(int32_t, int32_t, int32_t) {}
void sceneCredits(int32_t, int32_t, int32_t) {}
void sceneLines(int32_t) {}
void applyPostEffect(int32_t) {}
