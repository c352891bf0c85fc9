// The device position's parts: where a callback's mark places the sound, and the smoothing that
// turns the readings into steady motion.
#include "platform/audio.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int64_t MS = 1000000;
constexpr double FRAMES_PER_MS = AUDIO_SAMPLE_RATE / 1000.0;

TEST(AudioPosition, MarkPlacesTheSoundAfterTheLatencyAndStopsAtItsEnd) {
    // At 1000 ms a callback took frames 44100..48196.
    const AudioCallbackMark mark{1000 * MS, 44100, 4096};
    const double latency = 2205; // 50 ms
    struct Case {
        int64_t nowMs;
        double frame;
    } cases[] = {
        {1000, 44100 - 2205},                 // its first frame is still 50 ms away
        {1050, 44100},                        // now heard
        {1070, 44100 + 20 * FRAMES_PER_MS},   // on at the sample rate
        {1142, 44100 + 92 * FRAMES_PER_MS},   // up to the last frame it took
        {1200, 44100 + 4096},                 // and no further: no callback came (paused, starved)
        {9000, 44100 + 4096},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(audioPositionAt(mark, c.nowMs * MS, latency), c.frame, 1e-6) << c.nowMs;
    }
    // A callback that found the ring short took fewer frames: the position stops at those.
    EXPECT_NEAR(audioPositionAt(AudioCallbackMark{1000 * MS, 44100, 100}, 1200 * MS, latency), 44200, 1e-6);
}

TEST(AudioPosition, SlewIsSteadyFollowsReadingsAndNeverRunsBackwards) {
    AudioSlewState s{};
    // The first reading is taken as it is.
    EXPECT_DOUBLE_EQ(audioSlew(&s, 0, 1000), 1000);
    // Readings that agree with the sample rate give exactly that motion.
    for (int i = 1; i <= 10; ++i) {
        EXPECT_NEAR(audioSlew(&s, i * 16 * MS, 1000 + i * 16 * FRAMES_PER_MS), 1000 + i * 16 * FRAMES_PER_MS, 1e-6);
    }
    // A reading 5 ms ahead is not jumped to: each frame moves less than the difference, and
    // after a second of such readings the difference is gone.
    const double base = 1000 + 160 * FRAMES_PER_MS;
    const double ahead = 5 * FRAMES_PER_MS;
    double previous = base;
    for (int i = 1; i <= 60; ++i) {
        const int64_t now = (160 + i * 16) * MS;
        const double nominal = base + i * 16 * FRAMES_PER_MS;
        const double got = audioSlew(&s, now, nominal + ahead);
        const double step = got - previous;
        EXPECT_GT(step, 16 * FRAMES_PER_MS) << i;
        EXPECT_LT(step, 16 * FRAMES_PER_MS + ahead * 0.2) << i;
        previous = got;
        if (i == 60) {
            EXPECT_NEAR(got, nominal + ahead, 0.01 * ahead);
        }
    }
    // A reading behind (the sound held back, a dropout) slows it, but it never runs backwards.
    const int64_t t = (160 + 60 * 16) * MS;
    const double held = previous;
    for (int i = 1; i <= 20; ++i) {
        const double got = audioSlew(&s, t + i * 16 * MS, held - 10 * FRAMES_PER_MS + i * 2 * FRAMES_PER_MS);
        EXPECT_GE(got, previous);
        previous = got;
    }
    // A difference beyond the limit (a long dropout, a pause, a restart) is taken at once.
    const double far = previous + AUDIO_SLEW_LIMIT_FRAMES * 4;
    EXPECT_DOUBLE_EQ(audioSlew(&s, t + 400 * MS, far), far);
}

} // namespace
