// Placeholder image store: an empty table; loads fail quietly until the loader lands.
#include "imaging/image.h"

namespace {
Image imageTable[IMAGE_TABLE_SIZE];
} // namespace

bool imageSizeFromName(const char*, int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
    return false;
}
void imageLoadInto(const char*, Image*) {}
int32_t imageLoad(const char*) { return 0; }
void imageFree(Image* image) { *image = Image{}; }
void imageFreeAll() {
    for (Image& i : imageTable) imageFree(&i);
}
Image* imageGet(int32_t id) { return id >= 0 && id < IMAGE_TABLE_SIZE ? &imageTable[id] : nullptr; }
void imageDrawAlpha(const Image*, int32_t, int32_t) {}
uint32_t imagePixel(const Image* image, int32_t x, int32_t y) {
    const uint8_t* p = image->pixels + (static_cast<intptr_t>(x) + static_cast<intptr_t>(y) * image->width) * 4;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
