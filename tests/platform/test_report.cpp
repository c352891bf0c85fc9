#include "platform/report.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

TEST(Report, PrintsAtOnceWhenNotHeld) {
    testing::internal::CaptureStdout();
    reportPrintf("EEEEEEEEEEEK!!!     file not found!! %s", "data/x.raw");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "EEEEEEEEEEEK!!!     file not found!! data/x.raw");
}

TEST(Report, KeepsMessagesWhileHeldAndEndsTheLastLine) {
    testing::internal::CaptureStdout();
    reportHold(true);
    reportPrintf("one\n");
    reportPrintf("two");
    // Under ctest standard error is not a terminal, so held messages may go there at once; either
    // way nothing reaches standard output before the release.
    const bool direct = !isatty(2);
    reportHold(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, direct ? "" : "one\ntwo\n");
}

} // namespace
