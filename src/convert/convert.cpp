// Placeholder converter: keeps the settings, draws nothing yet.
#include "convert/convert.h"

void convertSetMode(int32_t) {}
int32_t buildColourTable() { return 0; }
void selectGlyphRamp(int32_t) {}
void convertImage(int32_t, int32_t, int32_t, int32_t, const PixelFormat*, const uint8_t*) {}
