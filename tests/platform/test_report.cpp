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

TEST(Report, PrintableEscapesEverythingButPlainAscii) {
    struct Case {
        const char* text;
        size_t limit;
        size_t outSize;
        const char* shown;
    } cases[] = {
        {"data/gear.bof", 40, 64, "data/gear.bof"},
        {"a\x1b[2Jb", 40, 64, "a\\x1B[2Jb"},
        {"line\nbreak\r", 40, 64, "line\\x0Abreak\\x0D"},
        {"\xc2\x9b"
         "7m",
         40, 64, "\\xC2\\x9B7m"},
        {"back\\slash\x7f", 40, 64, "back\\x5Cslash\\x7F"},
        {"abcdef", 3, 64, "abc"}, // at most limit bytes of the text
        {"ab\x01", 40, 6, "ab"},  // an escape that does not fit is left out whole
        {"", 40, 1, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_STREQ(reportPrintable(c.text, c.limit, out, c.outSize), c.shown) << c.shown;
    }
}

} // namespace
