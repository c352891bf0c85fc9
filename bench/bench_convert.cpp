// The converter on the show's frame: 160 by 100 pixels of the frame buffer's layout into the
// 80 by 50 grid, per colouring, sampling and dither. The picture is a colour wheel over a grey ramp,
// so every sextant, saturation and value occurs.
#include "convert/convert.h"
#include "convert/random.h"
#include "imaging/frame.h"
#include "platform/console.h"
#include "textscreen/textscreen.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Times convertImage on one fixed picture and reports cells per second with a checksum of the
// result. main calls setUp once, which opens a text screen in memory, builds the colour table and
// paints the picture; the benchmarks then share the pixels and their format through two globals.
// Both start null and convertFrame uses them unchecked, so setUp has to come before any benchmark
// runs.
PixelFormat* benchFormat = nullptr;
uint8_t* benchPixels = nullptr;

void paintWheel(uint8_t* pixels) {
    for (int y = 0; y < FRAME_HEIGHT; ++y)
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            // The wheel is centred on (80, 50) with a radius of 50 pixels, so r reaches 1 at the
            // top edge and the grey ramp fills the sides.
            const double dx = (x - 80) / 50.0, dy = (y - 50) / 50.0;
            const double r = std::sqrt(dx * dx + dy * dy);
            double red, green, blue;
            if (r < 1.0) {
                const double a = std::atan2(dy, dx) * 3.0 / 3.14159265358979; // -3..3 sextants
                // Negative angles move up by six so that h can pick a sextant: straight up gives a
                // = -1.5, h = 4.5, sextant 4 and f = 0.5.
                const double h = a < 0 ? a + 6.0 : a;
                const double f = h - std::floor(h);
                const int s = static_cast<int>(h) % 6;
                const double q = 1.0 - f;
                const double sextant[6][3] = {{1, f, 0}, {q, 1, 0}, {0, 1, f}, {0, q, 1}, {f, 0, 1}, {1, 0, q}};
                // Brightness rises from 0.25 at the centre to 1 at the rim while the added white
                // falls from 0.3 to 0. The centre pixel gets 0.55, 0.3, 0.3, stored as 140, 76,
                // 76.
                const double v = 0.25 + 0.75 * r;
                red = sextant[s][0] * v + (1 - r) * 0.3;
                green = sextant[s][1] * v + (1 - r) * 0.3;
                blue = sextant[s][2] * v + (1 - r) * 0.3;
            } else {
                red = green = blue = x / 159.0; // the grey ramp around the wheel
            }
            uint8_t* p = pixels + (y * FRAME_WIDTH + x) * 4;
            p[0] = static_cast<uint8_t>(std::fmin(255.0, red * 255.0));
            p[1] = static_cast<uint8_t>(std::fmin(255.0, green * 255.0));
            p[2] = static_cast<uint8_t>(std::fmin(255.0, blue * 255.0));
            p[3] = 0;
        }
}

void setUp() {
    // The backend is chosen before textInit opens the console.
    consoleSelect(consoleMemoryBackend());
    convertSetMode(16);
    convertSetMode(32);
    convertSetMode(48);
    if (textInit() != 0 || buildColourTable() != 0) {
        std::fprintf(stderr, "bench_convert: the memory console did not open\n");
        std::exit(1);
    }
    benchPixels = frameCreate();
    // The masks and the stride of FRAME_WIDTH * 4 must match what paintWheel writes: on a
    // little-endian machine the lowest byte is p[0], red.
    benchFormat = pixelFormatCreate(32, FRAME_WIDTH, FRAME_HEIGHT, FRAME_WIDTH * 4, 0xFF, 0xFF00, 0xFF0000, 0);
    paintWheel(benchPixels);
}

void convertFrame(benchmark::State& state, int32_t colourMode, int32_t samplingMode, int32_t ditherMode) {
    convertSetMode(colourMode);
    convertSetMode(samplingMode);
    convertSetMode(ditherMode);
    for (auto _ : state) {
        randomSetState(1); // the same frame every time, so the checksum compares builds
        convertImage(0, 0, TEXT_WIDTH - 1, TEXT_HEIGHT - 1, benchFormat, benchPixels);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * TEXT_CELLS);
    // Hashes the screen left by the last iteration, wrapping at 32 bits. A first cell of character
    // 1 and attribute 7 gives 264; an all-zero second cell makes it 264 * 31 = 8184.
    uint32_t checksum = 0;
    for (int32_t i = 0; i < TEXT_CELLS; ++i)
        checksum = checksum * 31 + textScreen().charPlane[i] * 257u + textScreen().attrPlane[i];
    state.counters["checksum"] = static_cast<double>(checksum % 1000000);
}

void BM_MatchedAreaRandom(benchmark::State& s) { convertFrame(s, 18, 34, 53); }
void BM_ThresholdAreaRandom(benchmark::State& s) { convertFrame(s, 17, 34, 53); }
void BM_MatchedAreaOrdered4(benchmark::State& s) { convertFrame(s, 18, 34, 51); }
void BM_ThresholdCentreNone(benchmark::State& s) { convertFrame(s, 17, 33, 49); }
BENCHMARK(BM_MatchedAreaRandom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThresholdAreaRandom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchedAreaOrdered4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThresholdCentreNone)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    setUp();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The screen stays open until here because convertFrame reads its planes after each timed
    // loop.
    textShutdown();
    pixelFormatFree(benchFormat);
    return 0;
}
