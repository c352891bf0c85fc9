// Placeholder font printer: no font, nothing drawn.
#include "overlay/font.h"

void fontPrint(const char*) {}
void fontDrawChar(uint8_t, int16_t, int16_t) {}
int32_t fontGlyphIndex(uint8_t) { return -1; }
