// Fuzzes the text-art reader and its two users: the input is the text file. The loaded text is
// rippled into a buffer sized as the show sizes it, over the whole grid and over rectangles that
// stick out of it, and both the text and the rippled copy are printed into the cell grid at the
// show's position and at positions partly off the grid, then presented on the memory backend.
// (A missing file ends the program by design, so only files that exist are handed to the reader.)
#include "fuzz_common.h"

#include "overlay/textart.h"
#include "platform/console.h"
#include "textscreen/textscreen.h"

#include <algorithm>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzzSetUp();
    consoleSelect(consoleMemoryBackend());
    FUZZ_CHECK(textInit() == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fuzzWrite("input.txt", data, size);
    char* text = nullptr;
    const int32_t loaded = loadASCII(fuzz::fuzzPath("input.txt").c_str(), &text);
    FUZZ_CHECK(text != nullptr);
    FUZZ_CHECK(loaded == static_cast<int32_t>(size) + 1);
    FUZZ_CHECK(std::strlen(text) <= size);

    // The show's ripple buffer: the file's size plus one, and never less than a whole grid.
    const size_t rippleBytes = std::max<size_t>(static_cast<size_t>(loaded), RIPPLE_BUFFER_BYTES);
    char* ripple = static_cast<char*>(std::calloc(rippleBytes, 1));
    FUZZ_CHECK(ripple != nullptr);
    const int16_t rects[][4] = {{0, 0, 80, 50}, {-10, -10, 200, 200}, {5, 3, 40, 20}, {79, 49, 80, 50},
                                {40, 0, 10, 50}, {-32768, -32768, 32767, 32767}};
    const double times[] = {0.0, 1.0, 628.0, 1000.0, 123456.75, -5.0};
    textSetColour(7, 0);
    for (size_t i = 0; i < sizeof rects / sizeof rects[0]; ++i) {
        const int16_t* r = rects[i];
        textRipple(text, ripple, r[0], r[1], r[2], r[3], times[i % (sizeof times / sizeof times[0])]);
        FUZZ_CHECK(strnlen(ripple, rippleBytes) < rippleBytes);
        textPrint(ripple, 0, 0);
    }
    const int32_t places[][2] = {{0, 0}, {-3, -2}, {75, 45}, {-100000, 3}, {3, 2000000000}, {INT32_MIN, INT32_MIN}};
    for (const auto& p : places) textPrint(text, p[0], p[1]);
    textPresent();
    std::free(ripple);
    std::free(text);
    return 0;
}
