/*
 * Pins the generator's output for known states, the scaling of its 15-bit numbers into a range
 * that includes both ends, and the agreement of a caller-held state with the shared one. The
 * fixture puts the shared state back after each test.
 */
#include "convert/random.h"

#include <gtest/gtest.h>

namespace {

struct RandomTest : ::testing::Test {
    uint32_t saved = 0;
    void SetUp() override { saved = randomGetState(); }
    void TearDown() override { randomSetState(saved); }
};

TEST_F(RandomTest, SequenceFromStateOne) {
    randomSetState(1);
    // state 1 -> 2745024 -> bits 16..30 = 41, and so on.
    const int32_t want[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (int32_t w : want) EXPECT_EQ(randomNext(), w);
}

TEST_F(RandomTest, RangeScalesTheFifteenBitNumber) {
    // Over the full int32 range a step is 2^32 / 32768 = 131072 wide, so 32767 lands 131071 short
    // of INT32_MAX.
    struct Case {
        int32_t r, lo, hi, want;
    } cases[] = {
        {0, 0, 255, 0},         {127, 0, 255, 0},       {128, 0, 255, 1},
        {32767, 0, 255, 255},   {32767, -5, 5, 5},      {0, -5, 5, -5},
        {16384, 10, 10, 10},    {32767, INT32_MIN, INT32_MAX, INT32_MAX - 131071},
    };
    for (const Case& c : cases) EXPECT_EQ(randomScale(c.r, c.lo, c.hi), c.want) << c.r << " " << c.lo << " " << c.hi;

    randomSetState(1);
    EXPECT_EQ(randomRange(0, 255), 41 / 128);
    EXPECT_EQ(randomRange(0, 255), 18467 / 128);
}

TEST_F(RandomTest, LocalStepMatchesTheSharedGenerator) {
    randomSetState(987654321u);
    uint32_t local = randomGetState();
    for (int32_t i = 0; i < 100; ++i) ASSERT_EQ(randomStep(&local), randomNext()) << i;
    EXPECT_EQ(local, randomGetState());
}

} // namespace
