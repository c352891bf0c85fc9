// The terminal frame writer against ncurses on the same frame sequences: bytes per frame and frames
// per second. Both write to a memory file; ncurses drives an xterm-256color description with the
// 16 colours as 256 colour pairs, fed whole rows of wide characters per frame (its fastest path).
//
// Sequences (80x50, 64 frames, cycled):
//   full     every cell changes every frame: random glyphs, random colour pairs (the worst case)
//   sparse   5% of the cells change each frame, at random places
//   gradient a shade-and-colour gradient moving one cell per frame (smooth, picture-like content)
//   plasma   picture-like content changing in place: nearly every cell changes, neighbours share
//            colours
//   show     the show's own grids, every frame in order, from a cell dump (zkvsquorb --dump FILE)
//            named by the environment variable ZK_BENCH_CELLS; one pass over the whole dump
//
// Colour mode of the writer: ZK_BENCH_COLOURS=terminal (default), vga or truecolor.
//
// With ZK_BENCH_HASH set, nothing is timed: the writer encodes every sequence (the show's too when
// ZK_BENCH_CELLS names a dump) in all three colour modes and on several terminal sizes (the grid's
// own, larger with margins, smaller with the hint, and a short output buffer), and prints one line
// per frame (sequence, mode, terminal, frame, bytes, FNV-1a hash of the bytes) and one total per
// run. Two builds of the writer that print the same lines write the same bytes for every frame.
#include "platform/cp437.h"
#include "platform/terminal.h"

#include <benchmark/benchmark.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#ifdef ZK_HAVE_NCURSES
#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <ncursesw/curses.h>
#endif

namespace {

constexpr int32_t W = 80, H = 50, CELLS = W * H, FRAMES = 64;

struct Frame {
    std::vector<uint8_t> chars = std::vector<uint8_t>(CELLS);
    std::vector<uint8_t> attrs = std::vector<uint8_t>(CELLS);
};

// The frames of a cell dump: "ZKCELLS1", then per frame 8 bytes of time and scene, the character
// plane and the attribute plane. Empty when the file cannot be read or is not an 80x50 dump.
std::vector<Frame> readCellDump(const char* path) {
    std::vector<Frame> frames;
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return frames;
    char magic[8];
    if (std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, "ZKCELLS1", 8) == 0) {
        for (;;) {
            uint8_t head[8];
            Frame frame;
            if (std::fread(head, 1, 8, f) != 8 || std::fread(frame.chars.data(), 1, CELLS, f) != CELLS ||
                std::fread(frame.attrs.data(), 1, CELLS, f) != CELLS)
                break;
            frames.push_back(std::move(frame));
        }
    }
    std::fclose(f);
    return frames;
}

const std::vector<Frame>& showFrames() {
    static const std::vector<Frame> frames = readCellDump(std::getenv("ZK_BENCH_CELLS"));
    return frames;
}

TerminalColours benchColours() {
    const char* name = std::getenv("ZK_BENCH_COLOURS");
    if (name && std::strcmp(name, "vga") == 0) return TerminalColours::VGA;
    if (name && std::strcmp(name, "truecolor") == 0) return TerminalColours::TRUECOLOR;
    return TerminalColours::TERMINAL;
}

std::vector<Frame> makeSequence(const std::string& name) {
    if (name == "show") return showFrames();
    std::mt19937 rng(42);
    std::vector<Frame> frames(FRAMES);
    Frame f;
    for (int32_t i = 0; i < CELLS; ++i) {
        f.chars[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
        f.attrs[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
    }
    for (int32_t k = 0; k < FRAMES; ++k) {
        if (name == "full") {
            for (int32_t i = 0; i < CELLS; ++i) {
                // Each cell differs from the frame before.
                f.chars[static_cast<size_t>(i)] =
                    static_cast<uint8_t>(f.chars[static_cast<size_t>(i)] + 1 + rng() % 255);
                f.attrs[static_cast<size_t>(i)] =
                    static_cast<uint8_t>(f.attrs[static_cast<size_t>(i)] + 1 + rng() % 255);
            }
        } else if (name == "sparse") {
            for (int32_t c = 0; c < CELLS / 20; ++c) {
                const size_t i = rng() % CELLS;
                f.chars[i] = static_cast<uint8_t>(rng());
                f.attrs[i] = static_cast<uint8_t>(rng());
            }
        } else if (name == "plasma") {
            // Every cell changes, but neighbours share colours, as in a converted picture: a plasma
            // of five shades between neighbouring colours of a ramp, changing in place.
            static constexpr uint8_t SHADE[5] = {' ', 0xB0, 0xB1, 0xB2, 0xDB};
            static constexpr uint8_t RAMP[8] = {0, 1, 9, 11, 15, 14, 12, 4};
            const float t = static_cast<float>(k) * 0.9f;
            for (int32_t y = 0; y < H; ++y) {
                for (int32_t x = 0; x < W; ++x) {
                    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                    const float p = std::sin(fx * 0.11f + t) + std::sin(fy * 0.17f - t * 1.3f) +
                                    std::sin((fx + fy) * 0.07f + t * 0.7f);
                    const int32_t v = static_cast<int32_t>((p + 3.0f) * (39.99f / 6.0f));
                    const int32_t step = v / 5, shade = v % 5;
                    const size_t i = static_cast<size_t>(y * W + x);
                    f.chars[i] = SHADE[shade];
                    f.attrs[i] = static_cast<uint8_t>(RAMP[step] << 4 | RAMP[(step + 1) % 8]);
                }
            }
        } else {
            // Five shades between neighbouring colours of a ramp, moving one cell per frame.
            static constexpr uint8_t SHADE[5] = {' ', 0xB0, 0xB1, 0xB2, 0xDB};
            static constexpr uint8_t RAMP[8] = {0, 1, 9, 11, 15, 14, 12, 4};
            for (int32_t y = 0; y < H; ++y) {
                for (int32_t x = 0; x < W; ++x) {
                    const int32_t v = (x + y / 2 + k) % 40;
                    const int32_t step = v / 5, shade = v % 5;
                    const size_t i = static_cast<size_t>(y * W + x);
                    f.chars[i] = SHADE[shade];
                    f.attrs[i] = static_cast<uint8_t>(RAMP[step] << 4 | RAMP[(step + 1) % 8]);
                }
            }
        }
        frames[static_cast<size_t>(k)] = f;
    }
    return frames;
}

void writerBench(benchmark::State& state, const std::string& name) {
    const std::vector<Frame> frames = makeSequence(name);
    static TerminalEncoder encoder;
    static std::vector<char> out(TERMINAL_FRAME_BYTES_MAX);
    const int fd = memfd_create("zk-writer", 0);
    const int64_t cycle = static_cast<int64_t>(frames.size());
    terminalEncoderReset(&encoder, benchColours(), terminalViewFor(W, H, W, H), W, H);
    terminalEncodeFrame(&encoder, frames.back().chars.data(), frames.back().attrs.data(), out.data(),
                        out.size());
    size_t bytes = 0;
    int64_t count = 0;
    for (auto _ : state) {
        const Frame& f = frames[static_cast<size_t>(count % cycle)];
        const size_t n =
            terminalEncodeFrame(&encoder, f.chars.data(), f.attrs.data(), out.data(), out.size());
        if (pwrite(fd, out.data(), n, 0) != static_cast<ssize_t>(n)) state.SkipWithError("write failed");
        bytes += n;
        ++count;
    }
    close(fd);
    state.SetItemsProcessed(count);
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(count);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}

#ifdef ZK_HAVE_NCURSES
void ncursesBench(benchmark::State& state, const std::string& name) {
    const std::vector<Frame> frames = makeSequence(name);
    std::setlocale(LC_ALL, "C.UTF-8");
    const int fd = memfd_create("zk-ncurses", 0);
    FILE* out = fdopen(fd, "w");
    FILE* in = std::fopen("/dev/null", "r");
    SCREEN* screen = newterm("xterm-256color", out, in);
    if (!screen) {
        state.SkipWithError("newterm failed");
        return;
    }
    set_term(screen);
    resizeterm(H, W);
    start_color();
    for (int32_t a = 0; a < 256; ++a)
        init_pair(static_cast<short>(a + 1), static_cast<short>(terminalAnsiIndex(a & 15)),
                  static_cast<short>(terminalAnsiIndex(a >> 4)));
    // Whole frames in ncurses' own cell format, prepared outside the timing (the long show sequence
    // one frame at a time, with the clock paused).
    const int64_t cycle = static_cast<int64_t>(frames.size());
    const bool prepared = cycle <= FRAMES;
    auto convert = [&](const Frame& frame, std::vector<cchar_t>& cells) {
        cells.resize(CELLS);
        for (int32_t i = 0; i < CELLS; ++i) {
            const wchar_t text[2] = {static_cast<wchar_t>(CP437_UNICODE[frame.chars[static_cast<size_t>(i)]]), 0};
            setcchar(&cells[static_cast<size_t>(i)], text, 0,
                     static_cast<short>(frame.attrs[static_cast<size_t>(i)] + 1), nullptr);
        }
    };
    std::vector<std::vector<cchar_t>> cells(prepared ? static_cast<size_t>(cycle) : 1);
    if (prepared)
        for (int64_t k = 0; k < cycle; ++k) convert(frames[static_cast<size_t>(k)], cells[static_cast<size_t>(k)]);
    auto draw = [&](int64_t k, bool timed) {
        const std::vector<cchar_t>* frame = &cells[0];
        if (prepared) {
            frame = &cells[static_cast<size_t>(k % cycle)];
        } else {
            if (timed) state.PauseTiming();
            convert(frames[static_cast<size_t>(k % cycle)], cells[0]);
            if (timed) state.ResumeTiming();
        }
        for (int32_t y = 0; y < H; ++y) mvadd_wchnstr(y, 0, frame->data() + y * W, W);
        refresh();
        std::fflush(out);
    };
    draw(cycle - 1, false);
    const off_t start = lseek(fd, 0, SEEK_CUR);
    int64_t count = 0;
    size_t bytes = 0;
    off_t mark = start;
    for (auto _ : state) {
        draw(count, true);
        ++count;
        if (count % 256 == 0) {
            // Keep the memory file small.
            const off_t now = lseek(fd, 0, SEEK_CUR);
            bytes += static_cast<size_t>(now - mark);
            if (ftruncate(fd, 0) != 0) state.SkipWithError("truncate failed");
            lseek(fd, 0, SEEK_SET);
            mark = 0;
        }
    }
    bytes += static_cast<size_t>(lseek(fd, 0, SEEK_CUR) - mark);
    endwin();
    delscreen(screen);
    std::fclose(out);
    std::fclose(in);
    state.SetItemsProcessed(count);
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(count);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}
#endif

// FNV-1a, 64 bits.
uint64_t hashBytes(const char* p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(p[i])) * 0x100000001b3ull;
    return h;
}

// The lines of the ZK_BENCH_HASH mode, to stdout.
int printHashes() {
    struct Terminal {
        const char* name;
        int32_t cols, rows;
        size_t capacity;
    };
    static constexpr Terminal TERMINALS[] = {{"80x50", 80, 50, TERMINAL_FRAME_BYTES_MAX},
                                             {"101x61", 101, 61, TERMINAL_FRAME_BYTES_MAX},
                                             {"71x40", 71, 40, TERMINAL_FRAME_BYTES_MAX},
                                             {"80x50-short", 80, 50, 24000}};
    static constexpr TerminalColours MODES[] = {TerminalColours::TERMINAL, TerminalColours::VGA,
                                                TerminalColours::TRUECOLOR};
    std::vector<char> out(TERMINAL_FRAME_BYTES_MAX);
    static TerminalEncoder encoder;
    for (const char* name : {"full", "sparse", "gradient", "plasma", "show"}) {
        const std::vector<Frame> frames = makeSequence(name);
        if (frames.empty()) continue;
        for (const TerminalColours mode : MODES) {
            for (const Terminal& t : TERMINALS) {
                terminalEncoderReset(&encoder, mode, terminalViewFor(t.cols, t.rows, W, H), W, H);
                uint64_t all = 0xcbf29ce484222325ull;
                size_t total = 0;
                for (size_t k = 0; k < frames.size(); ++k) {
                    const size_t n = terminalEncodeFrame(&encoder, frames[k].chars.data(),
                                                         frames[k].attrs.data(), out.data(), t.capacity);
                    const uint64_t h = hashBytes(out.data(), n);
                    all =
                        hashBytes(out.data(), n, hashBytes(reinterpret_cast<const char*>(&n), sizeof n, all));
                    total += n;
                    std::printf("%s %s %s %zu %zu %016llx\n", name, terminalColoursName(mode), t.name, k, n,
                                static_cast<unsigned long long>(h));
                }
                std::printf("total %s %s %s %zu frames %zu bytes %016llx\n", name, terminalColoursName(mode),
                            t.name, frames.size(), total, static_cast<unsigned long long>(all));
            }
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("ZK_BENCH_HASH")) return printHashes();
    for (const char* name : {"full", "sparse", "gradient", "plasma"}) {
        benchmark::RegisterBenchmark((std::string("writer/") + name).c_str(), writerBench, std::string(name));
#ifdef ZK_HAVE_NCURSES
        benchmark::RegisterBenchmark((std::string("ncurses/") + name).c_str(), ncursesBench,
                                     std::string(name));
#endif
    }
    // The show's grids: exactly one pass, so the figures are those of the whole dump.
    const int64_t showCount = static_cast<int64_t>(showFrames().size());
    if (showCount > 0) {
        benchmark::RegisterBenchmark("writer/show", writerBench, std::string("show"))->Iterations(showCount);
#ifdef ZK_HAVE_NCURSES
        benchmark::RegisterBenchmark("ncurses/show", ncursesBench, std::string("show"))->Iterations(showCount);
#endif
    } else if (std::getenv("ZK_BENCH_CELLS")) {
        std::fprintf(stderr, "%s: not a readable 80x50 cell dump\n", std::getenv("ZK_BENCH_CELLS"));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
