// Flow control of the terminal's output: which frames go out given the replies to the status
// requests and the time, the fall-back for a terminal that does not answer, and the answers found
// among the input while the keys in it still reach the keyboard.
#include "platform/termflow.h"

#include "platform/keyboard.h"
#include "platform/termquery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const uint8_t* bytesOf(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Decides at nowMs and, unless skipped, sends a frame of frameBytes the way the backend does.
TermFlowSend step(TermFlow* f, int64_t nowMs, size_t frameBytes) {
    const TermFlowSend send = termflowDecide(f, nowMs);
    if (send != TermFlowSend::SKIP)
        termflowSent(f, nowMs, frameBytes, frameBytes > 0 && send == TermFlowSend::FRAME_AND_REQUEST);
    return send;
}

TEST(TermFlow, SendsWhileLittleIsInFlightAndSkipsOtherwise) {
    struct Case {
        const char* name;
        size_t frameBytes;  // every frame's size
        int32_t sendable;   // frames that go before the first skip with no reply at all
    };
    const std::vector<Case> cases = {
        {"small frames: the frame limit", 100, TERMFLOW_FRAMES_MAX},
        {"frames of half the byte budget: two", TERMFLOW_BYTES_MAX / 2, 2},
        {"one frame over the budget still goes alone", TERMFLOW_BYTES_MAX * 3, 1},
    };
    for (const Case& c : cases) {
        TermFlow f{};
        termflowReset(&f);
        int32_t sent = 0;
        for (int32_t i = 0; i < 10; ++i) {
            if (step(&f, i * 16, c.frameBytes) != TermFlowSend::SKIP) ++sent;
            else break;
        }
        EXPECT_EQ(sent, c.sendable) << c.name;
        EXPECT_EQ(termflowPending(&f), c.sendable) << c.name;
        // Every reply makes room for one more frame.
        termflowAnswered(&f, 200);
        EXPECT_EQ(step(&f, 201, c.frameBytes), TermFlowSend::FRAME_AND_REQUEST) << c.name;
        EXPECT_EQ(f.framesSkipped, 1u) << c.name;
        EXPECT_FALSE(f.off) << c.name;
    }
}

TEST(TermFlow, AFastTerminalGetsEveryFrame) {
    // Each frame answered before the next: nothing is ever skipped, one request per frame.
    TermFlow f{};
    termflowReset(&f);
    for (int32_t i = 0; i < 600; ++i) {
        ASSERT_EQ(step(&f, i * 16, 3000 + (i % 7) * 1000), TermFlowSend::FRAME_AND_REQUEST) << i;
        termflowAnswered(&f, i * 16 + 2);
    }
    EXPECT_EQ(f.framesSent, 600u);
    EXPECT_EQ(f.framesSkipped, 0u);
    EXPECT_EQ(termflowPending(&f), 0);
    EXPECT_EQ(termflowBytesInFlight(&f), 0u);
}

TEST(TermFlow, UnchangedFramesNeedNoRequest) {
    TermFlow f{};
    termflowReset(&f);
    for (int32_t i = 0; i < 20; ++i) EXPECT_NE(step(&f, i * 16, 0), TermFlowSend::SKIP);
    EXPECT_EQ(termflowPending(&f), 0);
    EXPECT_EQ(f.framesSent, 0u);
}

TEST(TermFlow, ASilentTerminalIsNotWaitedForAndAnAnswerTurnsItBackOn) {
    TermFlow f{};
    termflowReset(&f);
    ASSERT_EQ(step(&f, 0, TERMFLOW_BYTES_MAX), TermFlowSend::FRAME_AND_REQUEST);
    // Waiting: skipped, but not forever.
    int64_t t = 16;
    for (; t < TERMFLOW_WAIT_MS; t += 16) ASSERT_EQ(step(&f, t, 5000), TermFlowSend::SKIP) << t;
    EXPECT_FALSE(f.off);
    // Past the wait every frame goes; the one outstanding request serves as the probe, no more are
    // added.
    const int64_t offAt = TERMFLOW_WAIT_MS;
    for (t = offAt; t < offAt + 1000; t += 16) ASSERT_EQ(step(&f, t, 5000), TermFlowSend::FRAME) << t;
    EXPECT_TRUE(f.off);
    EXPECT_FALSE(f.answered);
    EXPECT_EQ(termflowPending(&f), 1);
    EXPECT_EQ(termflowOffMs(&f, offAt + 500), 500);
    // It answers after all: flow control is on again, and the next request covers all that went
    // out meanwhile, so the frame after it waits for its reply.
    termflowAnswered(&f, offAt + 1000);
    EXPECT_FALSE(f.off);
    EXPECT_EQ(termflowOffMs(&f, offAt + 5000), 1000);
    EXPECT_EQ(step(&f, offAt + 1001, 100), TermFlowSend::FRAME_AND_REQUEST);
    EXPECT_GT(termflowBytesInFlight(&f), TERMFLOW_BYTES_MAX);
    EXPECT_EQ(step(&f, offAt + 1017, 100), TermFlowSend::SKIP);
}

TEST(TermFlow, AnOffTerminalSendsOneProbeAtATime) {
    TermFlow f{};
    termflowReset(&f);
    step(&f, 0, 100);
    step(&f, TERMFLOW_WAIT_MS, 100);
    ASSERT_TRUE(f.off);
    // The answer to the old request turns it on; stop answering again and it goes off again after
    // the wait, with a fresh probe only once nothing is outstanding.
    termflowAnswered(&f, TERMFLOW_WAIT_MS + 10);
    EXPECT_EQ(step(&f, TERMFLOW_WAIT_MS + 20, 100), TermFlowSend::FRAME_AND_REQUEST);
    EXPECT_EQ(step(&f, 2 * TERMFLOW_WAIT_MS + 20, 100), TermFlowSend::FRAME);
    EXPECT_TRUE(f.off);
    EXPECT_EQ(termflowPending(&f), 1);
}

TEST(TermFlow, StrayRepliesAreIgnored) {
    TermFlow f{};
    termflowReset(&f);
    termflowAnswered(&f, 0);
    EXPECT_EQ(termflowPending(&f), 0);
    EXPECT_FALSE(f.answered);
}

TEST(TermFlow, AnswersAmongTheInputAndTheKeysStillReachTheKeyboard) {
    // The input read as the backend reads it: replies kept apart from the keys, the answers among
    // them counted.
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        int32_t answers;
        std::vector<int32_t> keys;
    };
    const std::vector<Case> cases = {
        {"one answer", {"\x1b[0n"}, 1, {}},
        {"a terminal that reports a fault also answered", {"\x1b[3n"}, 1, {}},
        {"keys around answers", {"a\x1b[0nb\x1b[0n\x1b[0nc"}, 3, {'a', 'b', 'c'}},
        {"split over reads", {"x\x1b", "[", "0", "n", "y"}, 1, {'x', 'y'}},
        {"ESC typed just before an answer", {"\x1b\x1b[0n"}, 1, {KEY_ESCAPE}},
        {"ESC typed just after an answer", {"\x1b[0n\x1b"}, 1, {KEY_ESCAPE}},
        {"other reports are not answers", {"\x1b[5n\x1b[00n\x1b[?62;22c\x1b[n\x1b[8;50;80t"}, 0, {}},
        {"palette answer then an answer", {"\x1b]4;1;rgb:aaaa/0000/0000\x1b\\\x1b[0n"}, 1, {}},
        {"arrow key then an answer", {"\x1b[A\x1b[0nq"}, 1, {KEY_UP, 'q'}},
    };
    for (const Case& c : cases) {
        TermFlow f{};
        termflowReset(&f);
        for (int32_t i = 0; i < 4; ++i) termflowSent(&f, 0, 10, true);
        TermInput in{};
        termInputReset(&in);
        Keyboard k{};
        keyboardReset(&k);
        for (const std::string& r : c.reads) termInputFeed(&in, &k, bytesOf(r), static_cast<int32_t>(r.size()), 1);
        termInputTick(&in, &k, 1000);
        int32_t answers = 0;
        TermReply reply;
        while (termInputNextReply(&in, &reply))
            if (reply.kind == TermReplyKind::CSI && termflowIsAnswer(reply.final, reply.text)) {
                termflowAnswered(&f, 1);
                ++answers;
            }
        std::vector<int32_t> keys;
        for (int32_t key; (key = keyboardNextKey(&k, 1000)) >= 0;) keys.push_back(key);
        EXPECT_EQ(answers, c.answers) << c.name;
        EXPECT_EQ(termflowPending(&f), 4 - c.answers) << c.name;
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

} // namespace
