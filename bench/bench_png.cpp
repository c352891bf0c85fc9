// The PNG frames of --render: encoding time and file size of one 640x800 frame, as the 24-bit
// picture at zlib's default level against the 4-bit indexed one at several levels.
//
// Frames: the show's own grids, every 64th frame of a cell dump (zkvsquorb --dump FILE) named by
// the environment variable ZK_BENCH_CELLS; without it, random cells (a harder case than the show).
#include "platform/cp437.h"
#include "platform/gridpicture.h"
#include "platform/vgafont.h"

#include <benchmark/benchmark.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Compares two ways of turning a text grid into a PNG held in memory, with the drawing of the
// glyphs counted in the time. Both benchmarks load the same grids, encode one per iteration in
// rotation, and report the mean PNG size and the frames per second. They share one font, loaded on
// first use, and skip themselves with an error if it is missing.
constexpr int32_t W = 80, H = 50, CELLS = W * H;

struct Grid {
    std::vector<uint8_t> chars = std::vector<uint8_t>(CELLS);
    std::vector<uint8_t> attrs = std::vector<uint8_t>(CELLS);
};

// Falls back to random grids whenever the dump yields none: variable unset, file not opened, wrong
// magic or no complete first frame.
std::vector<Grid> loadGrids() {
    std::vector<Grid> grids;
    const char* path = std::getenv("ZK_BENCH_CELLS");
    if (std::FILE* f = path ? std::fopen(path, "rb") : nullptr) {
        char magic[8];
        if (std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, "ZKCELLS1", 8) == 0) {
            for (int64_t k = 0;; ++k) {
                uint8_t head[8];
                Grid g;
                // Each record is 8 + 4000 + 4000 bytes and is read whole even when its grid is not
                // kept, so that the next read starts on a record. A short read ends the loop and
                // drops a cut-off last frame.
                if (std::fread(head, 1, 8, f) != 8 || std::fread(g.chars.data(), 1, CELLS, f) != CELLS ||
                    std::fread(g.attrs.data(), 1, CELLS, f) != CELLS)
                    break;
                // Keeps frames 0, 64, 128 and so on; a dump of 130 frames gives three grids.
                if (k % 64 == 0) grids.push_back(std::move(g));
            }
        }
        std::fclose(f);
    }
    if (grids.empty()) {
        // The fixed seed gives the same 16 grids on every run, so sizes can be compared between
        // runs.
        std::mt19937 rng(7);
        grids.resize(16);
        for (Grid& g : grids) {
            for (int32_t i = 0; i < CELLS; ++i) {
                g.chars[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
                g.attrs[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
            }
        }
    }
    return grids;
}

const VgaFont* font() {
    // The initialiser runs once. A failed load is remembered as null, so the message prints once
    // and later calls do not try again.
    static std::unique_ptr<VgaFont> f = [] {
        auto font = std::make_unique<VgaFont>();
        char error[256];
        if (!vgaFontLoad(16, CP437_UNICODE.data(), font.get(), error, sizeof error)) {
            std::fprintf(stderr, "%s\n", error);
            return std::unique_ptr<VgaFont>();
        }
        return font;
    }();
    return f.get();
}

void rgbDefault(benchmark::State& state) {
    const std::vector<Grid> grids = loadGrids();
    if (!font()) {
        state.SkipWithError("no font");
        return;
    }
    // 80 columns of 8 pixels by 50 rows of 16, three bytes per pixel. The buffer is allocated
    // outside the timing and drawn over in each iteration.
    std::vector<uint8_t> rgb(640 * 800 * 3);
    size_t bytes = 0;
    int64_t count = 0;
    for (auto _ : state) {
        const Grid& g = grids[static_cast<size_t>(count % static_cast<int64_t>(grids.size()))];
        gridDrawRgb(*font(), g.chars.data(), g.attrs.data(), W, H, rgb.data());
        // The context is created and freed for each frame, so its setup is part of the measured
        // cost.
        spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
        spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
        spng_ihdr ihdr = {};
        ihdr.width = 640;
        ihdr.height = 800;
        ihdr.bit_depth = 8;
        ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
        spng_set_ihdr(ctx, &ihdr);
        // Finalising writes the end of the PNG, which spng_get_png_buffer needs before it hands
        // the buffer over.
        spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        size_t length = 0;
        int error = 0;
        void* png = spng_get_png_buffer(ctx, &length, &error);
        // The caller owns the returned buffer, and freeing the context does not release it.
        std::free(png);
        spng_ctx_free(ctx);
        bytes += length;
        ++count;
    }
    // The mean covers the iterations run: 20 iterations over 16 grids count the first four twice.
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(count);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}

void indexed(benchmark::State& state) {
    const std::vector<Grid> grids = loadGrids();
    if (!font()) {
        state.SkipWithError("no font");
        return;
    }
    std::vector<uint8_t> png;
    size_t bytes = 0;
    int64_t count = 0;
    char error[256];
    for (auto _ : state) {
        const Grid& g = grids[static_cast<size_t>(count % static_cast<int64_t>(grids.size()))];
        // The benchmark argument is passed on as the compression level.
        if (!pngEncodeGrid(*font(), g.chars.data(), g.attrs.data(), W, H, static_cast<int32_t>(state.range(0)), &png,
                           error, sizeof error))
            state.SkipWithError(error);
        bytes += png.size();
        ++count;
    }
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(count);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(rgbDefault);
// Each level is a separate run that loads the grids again before its timed loop.
BENCHMARK(indexed)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(6)->Arg(9);
BENCHMARK_MAIN();
