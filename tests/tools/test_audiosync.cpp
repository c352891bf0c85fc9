// The measurement of a captured run: inserted silence is found and sized, the sound found again
// after it, and the server's mix clock read from the chunks' arrival times.
#include "lib/audiosync.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A reference with sound everywhere but a stretch of true silence at 3000..3500.
std::vector<int16_t> reference(int64_t frames) {
    std::vector<int16_t> s(static_cast<size_t>(frames * 2));
    uint32_t x = 12345;
    for (int64_t f = 0; f < frames; ++f) {
        x = x * 1103515245u + 12345u;
        const bool silent = f >= 3000 && f < 3500;
        s[2 * f] = silent ? 0 : static_cast<int16_t>((x >> 16) | 1);
        s[2 * f + 1] = silent ? 0 : static_cast<int16_t>(x >> 8);
    }
    return s;
}

// The reference from `from`, with `zeros` silent frames inserted before each frame in `at`.
std::vector<int16_t> capture(const std::vector<int16_t>& ref, int64_t lead, std::vector<std::pair<int64_t, int64_t>> at) {
    std::vector<int16_t> c(static_cast<size_t>(lead * 2), 0);
    size_t next = 0;
    for (int64_t f = 0; f < static_cast<int64_t>(ref.size() / 2); ++f) {
        if (next < at.size() && at[next].first == f) c.insert(c.end(), static_cast<size_t>(at[next++].second * 2), 0);
        c.push_back(ref[2 * f]);
        c.push_back(ref[2 * f + 1]);
    }
    c.insert(c.end(), 2000, 0); // the run is over
    return c;
}

TEST(AudioSync, InsertedSilenceIsFoundAndSizedWhereItWas) {
    const std::vector<int16_t> ref = reference(10000);
    struct Case {
        std::vector<std::pair<int64_t, int64_t>> inserted;
    } cases[] = {
        {{}},
        {{{1000, 63}}},
        {{{1000, 63}, {2000, 1}, {8000, 4410}}},
        {{{3200, 100}}}, // inside the reference's own silence
        {{{3500, 20}}},  // where its silence ends
    };
    for (const Case& c : cases) {
        const SyncAlignment a = syncAlign(capture(ref, 700, c.inserted), ref);
        ASSERT_TRUE(a.found);
        EXPECT_EQ(a.mismatches, 0);
        EXPECT_EQ(a.segments.front().captureFrame, 700);
        EXPECT_EQ(a.segments.front().referenceFrame, 0);
        EXPECT_EQ(a.referenceEnd, 10000);
        int64_t expectedTotal = 0, total = 0;
        for (const auto& i : c.inserted) expectedTotal += i.second;
        for (const SyncDropout& d : a.dropouts) total += d.frames;
        EXPECT_EQ(total, expectedTotal);
        // Outside silence each one is found at its place.
        if (c.inserted.size() == 3) {
            ASSERT_EQ(a.dropouts.size(), 3u);
            EXPECT_EQ(a.dropouts[0].referenceFrame, 1000);
            EXPECT_EQ(a.dropouts[2].referenceFrame, 8000);
            EXPECT_EQ(a.dropouts[2].frames, 4410);
            // The frame heard after the last dropout maps back across all of them.
            EXPECT_EQ(syncCaptureFrameOf(a, 9000), 700 + 9000 + 63 + 1 + 4410);
        }
    }
    // A capture that never holds the reference's sound.
    EXPECT_FALSE(syncAlign(std::vector<int16_t>(20000, 7), ref).found);
}

TEST(AudioSync, MixLineIsTheLowerEnvelopeOfTheArrivals) {
    // Chunks of 220 frames mixed by a clock 0.05% fast, arriving 1..6 ms after their last frame,
    // with a late start (the first second's chunks all 30 ms late).
    std::vector<SyncCaptureChunk> chunks;
    const double nsPerFrame = 1e9 / 44100 / 1.0005;
    for (int64_t end = 220; end < 44100 * 8; end += 220) {
        const double delay = 1e6 + static_cast<double>((end * 7919) % 5000) * 1e3 + (end < 44100 ? 30e6 : 0);
        chunks.push_back(SyncCaptureChunk{end, static_cast<int64_t>(5e9 + end * nsPerFrame + delay)});
    }
    const SyncMixLine line = syncMixLine(chunks);
    EXPECT_NEAR(line.nsPerFrame, nsPerFrame, nsPerFrame * 2e-5);
    EXPECT_NEAR(line.originNs + 44100 * 4 * line.nsPerFrame, 5e9 + 44100 * 4 * nsPerFrame + 1e6, 0.3e6);
}

} // namespace
