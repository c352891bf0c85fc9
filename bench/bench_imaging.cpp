// Full-frame costs of the 2D imaging operations: each filter, the blurs at radius 16 and 8, the
// warps and the tunnel, on one core. Goals: tunnel <= 150 us, radius-16 blur <= 100 us per frame.
#include "imaging/blur.h"
#include "imaging/filter.h"
#include "imaging/frame.h"
#include "imaging/image.h"
#include "imaging/warp.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

uint8_t* benchFrame() {
    uint8_t* f = frameCreate();
    uint32_t seed = 12345;
    for (int32_t i = 0; i < FRAME_BYTES; ++i) {
        seed = seed * 1664525u + 1013904223u;
        f[i] = static_cast<uint8_t>(seed >> 24);
    }
    return f;
}

struct BenchPicture {
    std::vector<uint8_t> px;
    Image image;
    BenchPicture(int32_t w, int32_t h, uint8_t log2) : px(static_cast<size_t>(w * h * 4)) {
        uint32_t seed = 777;
        for (uint8_t& b : px) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        image = Image{px.data(), static_cast<uint16_t>(h), static_cast<uint16_t>(w), log2};
    }
};

// Applying a filter again and again drifts the frame (towards black, grey, ...); the values the
// filters see do not change their cost, which has no data-dependent branches worth the name.
void BM_AddColour(benchmark::State& state) {
    uint8_t* f = benchFrame();
    int32_t k = 0;
    for (auto _ : state) {
        const int32_t d = (k++ & 1) ? 20 : -20;
        frameAddColour(f, 0, 0, 160, 100, d, -d, d);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AddColour);

void BM_Scale(benchmark::State& state) {
    uint8_t* f = benchFrame();
    for (auto _ : state) {
        frameScale(f, 0, 0, 160, 100, 200);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Scale);

void BM_Desaturate(benchmark::State& state) {
    uint8_t* f = benchFrame();
    for (auto _ : state) {
        frameDesaturate(f, 0, 0, 160, 100, 128);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Desaturate);

void BM_Noise(benchmark::State& state) {
    uint8_t* f = benchFrame();
    for (auto _ : state) {
        frameNoise(f, 0, 0, 160, 100, 40);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Noise);

void BM_Invert(benchmark::State& state) {
    uint8_t* f = benchFrame();
    for (auto _ : state) {
        frameInvert(f, 0, 0, 160, 100);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Invert);

void BM_InvertMasked(benchmark::State& state) {
    uint8_t* f = benchFrame();
    const BenchPicture mask(128, 128, 7);
    for (auto _ : state) {
        frameInvertMasked(f, 0, 0, 160, 100, &mask.image, 32);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InvertMasked);

void BM_Blur(benchmark::State& state) {
    uint8_t* f = benchFrame();
    const auto radius = static_cast<uint8_t>(state.range(0));
    for (auto _ : state) {
        frameBlur(f, 0, 0, 160, 100, radius);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Blur)->Arg(16)->Arg(8)->Arg(1);

void BM_BlurMasked(benchmark::State& state) {
    uint8_t* f = benchFrame();
    const BenchPicture mask(128, 128, 7);
    for (auto _ : state) {
        frameBlurMasked(f, 0, 0, 160, 100, 8, &mask.image, 32);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BlurMasked);

void BM_AlphaBlit(benchmark::State& state) {
    benchFrame();
    const BenchPicture pic(160, 100, 7);
    for (auto _ : state) {
        imageDrawAlpha(&pic.image, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AlphaBlit);

void BM_SineWarp(benchmark::State& state) {
    uint8_t* f = benchFrame();
    int32_t t = 0;
    for (auto _ : state) {
        frameSetTime(t += 16);
        frameSineWarp(f, 0.05f, 0.07f, 8, 15, 0.001f);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SineWarp);

void BM_GlitchShift(benchmark::State& state) {
    uint8_t* f = benchFrame();
    for (auto _ : state) {
        frameGlitchShift(f, 0.4f, 0.4f, 8, 4);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GlitchShift);

void BM_Tunnel(benchmark::State& state) {
    uint8_t* f = benchFrame();
    const BenchPicture pic(256, 256, 8);
    std::vector<uint32_t> feedback(TUNNEL_FEEDBACK_WORDS, 0);
    int32_t t = 0;
    for (auto _ : state) {
        frameSetTime(t += 16);
        // The centre wanders as in the show's tunnel scenes.
        const float cx = 80.0f + static_cast<float>(t % 40) * 0.5f;
        const float cy = 50.0f + static_cast<float>(t % 30) * 0.3f;
        drawTunnel(cx, cy, &pic.image, f, feedback.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Tunnel);

// The tunnel as the show meets it: between two frames the 3D scene and the encoder have pushed the
// picture and the feedback out of the core's own caches, and on a busy machine out of the shared
// cache too. Before each call (untimed) a buffer of the argument's MiB is written over: 4 is more
// than a core's own caches hold, 64 more than the shared one.
void BM_TunnelColdCache(benchmark::State& state) {
    uint8_t* f = benchFrame();
    const BenchPicture pic(256, 256, 8);
    std::vector<uint32_t> feedback(TUNNEL_FEEDBACK_WORDS, 0);
    std::vector<uint8_t> evict(static_cast<size_t>(state.range(0)) << 20);
    int32_t t = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < evict.size(); i += 64) evict[i] = static_cast<uint8_t>(evict[i] + 1);
        benchmark::ClobberMemory();
        state.ResumeTiming();
        frameSetTime(t += 16);
        const float cx = 80.0f + static_cast<float>(t % 40) * 0.5f;
        const float cy = 50.0f + static_cast<float>(t % 30) * 0.3f;
        drawTunnel(cx, cy, &pic.image, f, feedback.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TunnelColdCache)->Arg(4)->Arg(64)->Iterations(300);

} // namespace

BENCHMARK_MAIN();
