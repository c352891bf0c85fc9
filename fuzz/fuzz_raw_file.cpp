// Fuzzes the raw picture loader: the first byte of the input picks the picture's size (written into
// the file name, as the loader reads it), the next eight a drawing position, and the rest is the
// file. The loaded picture is blended into the frame buffer at that position and at a few fixed
// ones, its pixels are read back, and it is freed; the same file also goes through the image table.
#include "fuzz_common.h"

#include "imaging/frame.h"
#include "imaging/image.h"

#include <algorithm>
#include <cstdio>

namespace {

// Sizes a name may carry: the show's own, degenerate strips, odd sides and a few larger ones.
constexpr struct {
    int32_t width, height;
} SIZES[] = {{1, 1},    {2, 3},    {3, 2},     {4, 4},     {7, 5},     {1, 64},    {64, 1},  {16, 16},
             {32, 32},  {64, 64},  {128, 128}, {160, 100}, {160, 300}, {256, 256}, {5, 999}, {999, 5},
             {9999, 1}, {1, 9999}, {13, 17},   {161, 101}, {300, 2},   {2, 300},   {8, 8},   {33, 31}};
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
    // The file layout is the memory layout; what a short file does not cover is zero.
    const size_t bytes = static_cast<size_t>(s.width) * s.height * 4;
    const size_t held = std::min(bytes, size - 9);
    FUZZ_CHECK(std::memcmp(image.pixels, data + 9, held) == 0);
    for (size_t i = held; i < bytes; ++i) FUZZ_CHECK(image.pixels[i] == 0);

    // The blend at the fuzzed position against the plain per-pixel form over a patterned frame.
    uint8_t* frame = frameGetBuffer();
    for (int32_t i = 0; i < FRAME_BYTES; ++i) frame[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    static uint8_t expected[FRAME_BYTES];
    std::memcpy(expected, frame, FRAME_BYTES);
    for (int64_t r = 0; r < s.height; ++r)
        for (int64_t c = 0; c < s.width; ++c) {
            const int64_t tx = x + c;
            const int64_t ty = y + r;
            if (tx < 0 || tx >= FRAME_WIDTH || ty < 0 || ty >= FRAME_HEIGHT) continue;
            const uint8_t* src = image.pixels + (r * s.width + c) * 4;
            uint8_t* d = expected + (ty * FRAME_WIDTH + tx) * 4;
            for (int32_t k = 0; k < 3; ++k)
                d[k] = static_cast<uint8_t>((src[k] * src[3] + d[k] * (255 - src[3])) / 256);
        }
    imageDrawAlpha(&image, x, y);
    FUZZ_CHECK(std::memcmp(frame, expected, FRAME_BYTES) == 0);

    frameClear(0x00202020u);
    const int32_t places[][2] = {{x, y},   {0, 0}, {-3, -2}, {150, 95}, {-s.width + 1, -s.height + 1},
                                 {159, 99}};
    for (const auto& p : places) imageDrawAlpha(&image, p[0], p[1]);
    // Reads inside the picture, past its row ends, and outside it (those read 0).
    uint32_t sum = 0;
    sum += imagePixel(&image, 0, 0);
    sum += imagePixel(&image, s.width - 1, s.height - 1);
    sum += imagePixel(&image, s.width + 3, 0);
    FUZZ_CHECK(imagePixel(&image, s.width, s.height - 1) == 0);
    FUZZ_CHECK(imagePixel(&image, -1, 0) == 0);
    sum += imagePixel(&image, x, y);
    // A row of alpha bytes reads as the pixels' top bytes, 0 outside the pixel array.
    const int32_t rows[][3] = {
        {x, y, 160}, {0, 0, 160}, {-5, 0, 17}, {s.width - 3, s.height - 1, 9}, {0, -1, 160}};
    for (const auto& row : rows) {
        uint8_t alpha[160];
        imageAlphaRow(&image, row[0], row[1], row[2], alpha);
        // (Columns past INT32_MAX have no imagePixel to compare with.)
        for (int32_t i = 0; i < row[2] && static_cast<int64_t>(row[0]) + i <= INT32_MAX; ++i)
            FUZZ_CHECK(alpha[i] == imagePixel(&image, row[0] + i, row[1]) >> 24);
    }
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
