// The texts of the overlay stage; the asset loader fills them.
#include "show/scenes.h"

const uint8_t* artLayers[SCENE_ART_LAYERS] = {};
const uint8_t* creditTexts[SCENE_CREDIT_TEXTS] = {};
uint8_t* rippleBuffer = nullptr;

