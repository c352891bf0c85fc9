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
#include <cmath>
#include <string>

namespace {

// The double-line box characters and their single-line counterparts (code page 437).
constexpr uint8_t BOX_PAIRS[][2] = {{0xB9, 0xB4}, {0xBA, 0xB3}, {0xBB, 0xBF}, {0xBC, 0xD9},
                                    {0xC8, 0xC0}, {0xC9, 0xDA}, {0xCA, 0xC1}, {0xCB, 0xC2},
                                    {0xCC, 0xC3}, {0xCD, 0xC4}, {0xCE, 0xC5}};

// The single-line box character for a double-line one, 0 for every other byte.
uint8_t rippleSingleLine(uint8_t b) {
    for (const auto& pair : BOX_PAIRS)
        if (pair[0] == b) return pair[1];
    return 0;
}

} // namespace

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
    // Text mode as the reader defines it: a CR right before an LF is dropped, 0x1A ends the
    // input. (A NUL in the file ends the text early for its users, not for the reader.)
    std::string expected;
    for (size_t i = 0; i < size && data[i] != 0x1A; ++i) {
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
        expected.push_back(static_cast<char>(data[i]));
    }
    FUZZ_CHECK(std::memcmp(text, expected.data(), expected.size()) == 0 && text[expected.size()] == 0);

    // The show's ripple buffer: the file's size plus one, and never less than a whole grid.
    const size_t rippleBytes = std::max<size_t>(static_cast<size_t>(loaded), RIPPLE_BUFFER_BYTES);
    char* ripple = static_cast<char*>(std::calloc(rippleBytes, 1));
    FUZZ_CHECK(ripple != nullptr);
    // The whole-grid ripple against the plain per-cell form, at the times of the show's examples.
    for (double time : {628.0, 1000.0, 4321.5}) {
        std::memset(ripple, 0x55, rippleBytes);
        textRipple(text, ripple, 0, 0, RIPPLE_COLUMNS, RIPPLE_ROWS, time);
        const size_t end = strnlen(text, static_cast<size_t>(RIPPLE_COLUMNS * RIPPLE_ROWS));
        for (size_t k = 0; k < end; ++k) {
            const int32_t x = static_cast<int32_t>(k % RIPPLE_COLUMNS);
            const int32_t y = static_cast<int32_t>(k / RIPPLE_COLUMNS);
            const float d = static_cast<float>(std::sqrt(static_cast<double>(x * x + (y - 25) * (y - 25))));
            const float m = static_cast<float>(std::sin(static_cast<double>(d) / 10.0 - time / 200.0));
            uint8_t b = static_cast<uint8_t>(text[k]);
            if (rippleSingleLine(b) != 0) {
                if (m > 0.5f)
                    b = rippleSingleLine(b);
                else if (m > -0.2f && m < 0.2f)
                    b = '*';
            }
            FUZZ_CHECK(static_cast<uint8_t>(ripple[k]) == b);
        }
        FUZZ_CHECK(ripple[end] == 0);
        // Nothing after the terminator is written.
        if (end + 1 < static_cast<size_t>(RIPPLE_BUFFER_BYTES))
            FUZZ_CHECK(static_cast<uint8_t>(ripple[end + 1]) == 0x55);
    }
    std::memset(ripple, 0, rippleBytes);

    const int16_t rects[][4] = {{0, 0, 80, 50},   {-10, -10, 200, 200}, {5, 3, 40, 20},
                                {79, 49, 80, 50}, {40, 0, 10, 50},      {-32768, -32768, 32767, 32767}};
    const double times[] = {0.0, 1.0, 628.0, 1000.0, 123456.75, -5.0};
    textSetColour(7, 0);
    for (size_t i = 0; i < sizeof rects / sizeof rects[0]; ++i) {
        const int16_t* r = rects[i];
        textRipple(text, ripple, r[0], r[1], r[2], r[3], times[i % (sizeof times / sizeof times[0])]);
        FUZZ_CHECK(strnlen(ripple, rippleBytes) < rippleBytes);
        textPrint(ripple, 0, 0);
    }
    const int32_t places[][2] = {{0, 0},       {-3, -2},        {75, 45},
                                 {-100000, 3}, {3, 2000000000}, {INT32_MIN, INT32_MIN}};
    for (const auto& p : places) textPrint(text, p[0], p[1]);
    textPresent();
    std::free(ripple);
    std::free(text);
    return 0;
}
