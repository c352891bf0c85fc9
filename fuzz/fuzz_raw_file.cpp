// Fuzzes the raw picture loader: the first byte of the input picks the picture's size (written into
// the file name, as the loader reads it), the next eight a drawing position, and the rest is the
// file. The loaded picture is blended into the frame buffer at that position and at a few fixed
// ones, its pixels are read back, and it is freed; the same file also goes through the image table.
#include "fuzz_common.h"

#include "imaging/frame.h"
#include "imaging/image.h"

#include <cstdio>

namespace {

// Sizes a name may carry: the show's own, degenerate strips, odd sides and a few larger ones.
constexpr struct {
    int32_t width, height;
} SIZES[] = {{1, 1},     {2, 3},    {3, 2},     {4, 4},     {7, 5},     {1, 64},   {64, 1},  {16, 16},
             {32, 32},   {64, 64},  {128, 128}, {160, 100}, {160, 300}, {256, 256}, {5, 999}, {999, 5},
             {9999, 1},  {1, 9999}, {13, 17},   {161, 101}, {300, 2},  {2, 300},  {8, 8},    {33, 31}};
constexpr int32_t SIZE_COUNT = static_cast<int32_t>(sizeof SIZES / sizeof SIZES[0]);

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzzSetUp();
    frameCreate();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    const auto& s = SIZES[data[0] % SIZE_COUNT];
    const int32_t x = static_cast<int32_t>(fuzz::fuzzU32(data + 1));
    const int32_t y = static_cast<int32_t>(fuzz::fuzzU32(data + 5));
    char name[64];
    std::snprintf(name, sizeof name, "picture_%dx%d.raw", s.width, s.height);
    fuzz::fuzzWrite(name, data + 9, size - 9);
    const std::string path = fuzz::fuzzPath(name);

    Image image{};
    imageLoadInto(path.c_str(), &image);
    FUZZ_CHECK(image.pixels != nullptr);
    FUZZ_CHECK(image.width == s.width && image.height == s.height);
    frameClear(0x00202020u);
    const int32_t places[][2] = {{x, y}, {0, 0}, {-3, -2}, {150, 95}, {-s.width + 1, -s.height + 1}, {159, 99}};
    for (const auto& p : places) imageDrawAlpha(&image, p[0], p[1]);
    // Reads inside the picture, past its row ends, and outside it (those read 0).
    uint32_t sum = 0;
    sum += imagePixel(&image, 0, 0);
    sum += imagePixel(&image, s.width - 1, s.height - 1);
    sum += imagePixel(&image, s.width + 3, 0);
    FUZZ_CHECK(imagePixel(&image, s.width, s.height - 1) == 0);
    FUZZ_CHECK(imagePixel(&image, -1, 0) == 0);
    sum += imagePixel(&image, x, y);
    if (sum == 0x12345678u) std::printf("%u\n", sum); // keeps the reads
    imageFree(&image);
    FUZZ_CHECK(!image.pixels && image.width == 0 && image.height == 0);

    const int32_t id = imageLoad(path.c_str());
    FUZZ_CHECK(id >= 0);
    imageDrawAlpha(imageGet(id), x, y);
    imageFreeAll();
    fuzz::fuzzRemove(name);
    return 0;
}
