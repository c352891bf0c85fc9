// Keys from terminal input: a lone ESC is the ESC key; escape sequences are read whole, also when
// they arrive split over two reads, and the cursor and paging keys among them become key codes.
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Feed {
    std::string bytes;
    int64_t atMs;
};

std::vector<int32_t> keysOf(const std::vector<Feed>& feeds, int64_t readAtMs) {
    Keyboard k{};
    keyboardReset(&k);
    std::vector<int32_t> keys;
    for (const Feed& f : feeds) {
        keyboardFeed(&k, reinterpret_cast<const uint8_t*>(f.bytes.data()),
                     static_cast<int32_t>(f.bytes.size()), f.atMs);
        for (int32_t key; (key = keyboardNextKey(&k, f.atMs)) >= 0;) keys.push_back(key);
    }
    for (int32_t key; (key = keyboardNextKey(&k, readAtMs)) >= 0;) keys.push_back(key);
    return keys;
}

TEST(Keyboard, SequencesAndLoneEscapes) {
    const int32_t late = 1000;
    struct Case {
        const char* name;
        std::vector<Feed> feeds;
        std::vector<int32_t> want;
    };
    const std::vector<Case> cases = {
        {"plain keys", {{"ab", 0}}, {'a', 'b'}},
        {"lone ESC after the wait", {{"\x1b", 0}}, {KEY_ESCAPE}},
        {"arrow key", {{"\x1b[A", 0}}, {KEY_UP}},
        {"function key with parameters", {{"\x1b[15;2~x", 0}}, {'x'}},
        {"keypad key", {{"\x1bOPq", 0}}, {'q'}},
        {"split sequence", {{"\x1b", 0}, {"[B", 10}}, {KEY_DOWN}},
        {"two ESCs", {{"\x1b\x1b", 0}}, {KEY_ESCAPE, KEY_ESCAPE}},
        {"ESC then a key", {{"\x1bx", 0}}, {KEY_ESCAPE, 'x'}},
        {"broken sequence", {{"\x1b[1\x1b", 0}}, {KEY_ESCAPE}},
    };
    for (const Case& c : cases) EXPECT_EQ(keysOf(c.feeds, late), c.want) << c.name;
}

// The keys the viewer controls use, as xterm-compatible terminals send them: normal and
// application cursor mode, with modifiers, and the vt220 forms of Home and End. Replies and other
// sequences stay dropped.
TEST(Keyboard, CursorAndPagingKeysBecomeKeyCodes) {
    struct Case {
        const char* bytes;
        std::vector<int32_t> want;
    };
    const std::vector<Case> cases = {
        {"\x1b[D\x1b[C\x1b[A\x1b[B", {KEY_LEFT, KEY_RIGHT, KEY_UP, KEY_DOWN}},
        {"\x1bOD\x1bOC\x1bOH\x1bOF", {KEY_LEFT, KEY_RIGHT, KEY_HOME, KEY_END}},
        {"\x1b[1;5C\x1b[1;2D", {KEY_RIGHT, KEY_LEFT}},
        {"\x1b[5~\x1b[6~\x1b[5;3~", {KEY_PAGE_UP, KEY_PAGE_DOWN, KEY_PAGE_UP}},
        {"\x1b[H\x1b[1~\x1b[7~\x1b[F\x1b[4~\x1b[8~", {KEY_HOME, KEY_HOME, KEY_HOME, KEY_END, KEY_END, KEY_END}},
        {" x ", {KEY_SPACE, 'x', KEY_SPACE}},
        // Not keys: a device-attributes reply, a cursor report, other function keys, a wrong count.
        {"\x1b[?62;22c\x1b[12;40R\x1b[15~\x1b[2~\x1bOP\x1b[2C", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(keysOf({{c.bytes, 0}}, 1000), c.want) << c.bytes + 1;
}

TEST(Keyboard, LoneEscapeWaitsForAFollowingByte) {
    Keyboard k{};
    keyboardReset(&k);
    const uint8_t esc = KEY_ESCAPE;
    keyboardFeed(&k, &esc, 1, 100);
    EXPECT_EQ(keyboardNextKey(&k, 100 + KEYBOARD_ESC_WAIT_MS - 1), -1);
    EXPECT_EQ(keyboardNextKey(&k, 100 + KEYBOARD_ESC_WAIT_MS), KEY_ESCAPE);
    EXPECT_EQ(keyboardNextKey(&k, 10000), -1);
}

TEST(Keyboard, FullQueueDropsAndCounts) {
    Keyboard k{};
    keyboardReset(&k);
    const std::string many(KEYBOARD_QUEUE_SIZE + 5, 'z');
    keyboardFeed(&k, reinterpret_cast<const uint8_t*>(many.data()), static_cast<int32_t>(many.size()), 0);
    EXPECT_EQ(k.dropped, 5u);
    int32_t n = 0;
    while (keyboardNextKey(&k, 0) >= 0) ++n;
    EXPECT_EQ(n, KEYBOARD_QUEUE_SIZE);
}

} // namespace
