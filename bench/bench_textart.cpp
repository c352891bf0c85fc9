// The overlay stage's per-frame text work: the ripple over a whole layer of art and its printing,
// and the wave scroller.
#include "overlay/scroller.h"
#include "overlay/textart.h"
#include "platform/console.h"
#include "textscreen/textscreen.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A layer of art in the ripple's layout: 50 lines of 79 characters and an LF, double-line boxes
// (about a third of the bytes), letters and transparent spaces.
std::vector<char> benchArt() {
    const unsigned char boxes[] = {0xC9, 0xCD, 0xCB, 0xBB, 0xBA, 0xCC, 0xCE, 0xB9, 0xC8, 0xCA, 0xBC};
    std::vector<char> art;
    for (int y = 0; y < RIPPLE_ROWS; ++y) {
        for (int x = 0; x < RIPPLE_COLUMNS - 1; ++x) {
            const int k = (x * 7 + y * 13) % 12;
            art.push_back(k < 4   ? static_cast<char>(boxes[(x + y) % 11])
                          : k < 8 ? ' '
                                  : static_cast<char>('a' + k));
        }
        art.push_back('\n');
    }
    art.push_back(0);
    return art;
}

void BM_TextRipple(benchmark::State& state) {
    const std::vector<char> art = benchArt();
    std::vector<char> destination(RIPPLE_BUFFER_BYTES, 0);
    double time = 1.0;
    for (auto _ : state) {
        textRipple(art.data(), destination.data(), 0, 0, RIPPLE_COLUMNS, RIPPLE_ROWS, time);
        time += 16.0;
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetItemsProcessed(state.iterations() * RIPPLE_COLUMNS * RIPPLE_ROWS);
}
BENCHMARK(BM_TextRipple);

void BM_TextPrint(benchmark::State& state) {
    consoleSelect(consoleMemoryBackend());
    if (textInit() != 0) state.SkipWithError("no console");
    const std::vector<char> art = benchArt();
    for (auto _ : state) {
        textPrint(art.data(), 0, 0);
        benchmark::ClobberMemory();
    }
    textShutdown();
}
BENCHMARK(BM_TextPrint);

void BM_WaveScroller(benchmark::State& state) {
    consoleSelect(consoleMemoryBackend());
    if (textInit() != 0) state.SkipWithError("no console");
    int32_t t = 0;
    for (auto _ : state) {
        drawWaveScroller(t);
        t = (t + 16) % 52700;
        benchmark::ClobberMemory();
    }
    textShutdown();
}
BENCHMARK(BM_WaveScroller);

} // namespace

BENCHMARK_MAIN();
