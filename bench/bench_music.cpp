// The music path measured: how well the null sink keeps real-time pace over 10 s of music, how
// late each Zxx event reaches the callback against the music position, and how fast the player
// renders offline. Prints figures; asserts nothing.
#include "lib/itwriter.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/player.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int32_t EVENTS_MAX = 4096;

// Written by the callback on the null sink's thread; read after playerFree has joined it.
struct {
    int64_t at[EVENTS_MAX];
    int64_t frame[EVENTS_MAX];
    int32_t count;
} seen;

void onEvent(PlayerModule* module, uint8_t) {
    if (seen.count >= EVENTS_MAX) return;
    seen.at[seen.count] = clockNanoseconds();
    seen.frame[seen.count] = playerEventFrame(module);
    seen.count++;
}

// Speed 3 at tempo 150: a row every 50 ms, each with a Z command and a note; 4 patterns of 64
// rows, 12.8 s.
std::string writeBenchModule() {
    ItModule m;
    m.name = "bench";
    m.channels = 2;
    m.initialSpeed = 3;
    m.initialTempo = 150;
    ItSample s;
    s.c5Speed = 44100;
    for (int i = 0; i < 8820; i++) s.pcm16.push_back(static_cast<int16_t>(8000 * std::sin(i * 0.05)));
    s.loop = true;
    s.loopEnd = 8820;
    m.samples = {s};
    for (int p = 0; p < 4; p++) {
        ItPattern pat = itPatternMake(64);
        for (int r = 0; r < 64; r++) {
            itCell(pat, r, 0).effect = itEffect('Z');
            itCell(pat, r, 0).parameter = static_cast<uint8_t>(r);
            if (r % 4 == 0) {
                itCell(pat, r, 1).note = static_cast<uint8_t>(48 + (r / 4) % 12);
                itCell(pat, r, 1).instrument = 1;
            }
        }
        m.patterns.push_back(pat);
        m.orders.push_back(static_cast<uint8_t>(p));
    }
    std::string path = "/tmp/zk-bench-music.it";
    std::string error;
    if (!itWriteFile(m, path, error)) std::fprintf(stderr, "%s\n", error.c_str());
    return path;
}

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

void measureNullSink(const std::string& path) {
    if (!playerInit(PlayerOutput::Null)) return;
    PlayerModule* m = playerLoad(path.c_str());
    if (m == nullptr) {
        std::fprintf(stderr, "%s\n", playerError());
        return;
    }
    playerSetZxxCallback(m, onEvent);
    seen.count = 0;
    if (!playerPlay(m)) {
        std::fprintf(stderr, "the null sink did not start\n");
        playerFree(m);
        return;
    }
    const int64_t wallStart = clockNanoseconds();
    while (clockNanoseconds() - wallStart < 10200000000ll) {
        timespec ts{0, 50000000};
        nanosleep(&ts, nullptr);
    }
    playerFree(m);

    const int64_t origin = audioNullStartNanoseconds();
    std::vector<double> late;
    int32_t at10 = -1;
    for (int32_t i = 0; i < seen.count; i++) {
        const double due =
            static_cast<double>(origin) + static_cast<double>(seen.frame[i]) * 1e9 / PLAYER_SAMPLE_RATE;
        late.push_back((static_cast<double>(seen.at[i]) - due) / 1e6);
        if (at10 < 0 && seen.frame[i] >= 10 * PLAYER_SAMPLE_RATE) at10 = i;
    }
    if (late.empty() || at10 < 0) {
        std::printf("null sink: too few events (%d)\n", seen.count);
        return;
    }
    // Drift: wall time between the first event and the one 10 s of music later, minus the music
    // time between them.
    const double music = static_cast<double>(seen.frame[at10] - seen.frame[0]) * 1e3 / PLAYER_SAMPLE_RATE;
    const double wall = static_cast<double>(seen.at[at10] - seen.at[0]) / 1e6;
    std::printf("null sink over %.1f s of music: drift %+.3f ms (wall %.3f ms)\n", music / 1e3, wall - music,
                wall);
    std::printf("event lateness against the music position, %zu events: median %.3f ms, p99 %.3f ms, "
                "worst %.3f ms, earliest %.3f ms\n",
                late.size(), percentile(late, 0.5), percentile(late, 0.99), percentile(late, 1.0),
                percentile(late, 0.0));
    std::fflush(stdout);
}

std::string benchPath;

// Offline lock-step at 60 frames a second: one call per frame.
void BM_OfflineAdvancePerFrame(benchmark::State& state) {
    PlayerModule* m = playerLoad(benchPath.c_str());
    int32_t k = 0;
    for (auto _ : state) {
        if (!playerAdvance(m, int64_t{k} * PLAYER_SAMPLE_RATE / 60)) {
            state.PauseTiming();
            playerFree(m);
            m = playerLoad(benchPath.c_str());
            k = 0;
            state.ResumeTiming();
        }
        k++;
    }
    state.counters["music_x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
    playerFree(m);
}
BENCHMARK(BM_OfflineAdvancePerFrame);

} // namespace

int main(int argc, char** argv) {
    benchPath = writeBenchModule();
    measureNullSink(benchPath);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
