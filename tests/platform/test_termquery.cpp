// Terminal replies told apart from keys, the answers read from them, the start-up round over a real
// pseudo-terminal (answered, and never answered), and the choices made from the answers.
#include "platform/termencode.h"
#include "platform/termquery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One read from the terminal: its bytes and the time they arrive. A sequence spread over several
// of these tests what the parser remembers between reads.
struct Feed {
    std::string bytes;
    int64_t atMs;
};

// Keys and replies go into two separate lists, so a case fixes the order within each list but not
// how the two were interleaved.
struct Split {
    std::vector<int32_t> keys;
    std::vector<std::string> replies; // kind letter and text: "O4;1;rgb:..." "C?1;2c"
};

// Runs the feeds through a fresh TermInput and Keyboard and collects what comes out of both. The
// output is drained after each feed, as a program reading in a loop would do, and again at
// readAtMs, so that bytes still held back can time out.
Split split(const std::vector<Feed>& feeds, int64_t readAtMs) {
    TermInput in{};
    termInputReset(&in);
    Keyboard k{};
    keyboardReset(&k);
    Split s;
    // The tick comes first, so that whatever has waited long enough by nowMs is settled before the
    // two queues are emptied. A negative key and a false return mark the queues as empty.
    const auto drain = [&](int64_t nowMs) {
        termInputTick(&in, &k, nowMs);
        for (int32_t key; (key = keyboardNextKey(&k, nowMs)) >= 0;) s.keys.push_back(key);
        TermReply r;
        while (termInputNextReply(&in, &r)) {
            // A final character of zero is left out: an OSC reply reads "O4;1;?", while a CSI
            // reply keeps its last letter, as in "C0n".
            const char kind = r.kind == TermReplyKind::OSC ? 'O' : r.kind == TermReplyKind::DCS ? 'P' : 'C';
            s.replies.push_back(std::string(1, kind) + r.text + (r.final ? std::string(1, r.final) : ""));
        }
    };
    for (const Feed& f : feeds) {
        termInputFeed(&in, &k, reinterpret_cast<const uint8_t*>(f.bytes.data()), static_cast<int32_t>(f.bytes.size()),
                      f.atMs);
        // Draining at the feed's own time shows that nothing leaves too early: with ESC at 0 and
        // "[B" at 10, an ESC key let go at 0 would spoil the expected KEY_DOWN.
        drain(f.atMs);
    }
    drain(readAtMs);
    drain(readAtMs + KEYBOARD_ESC_WAIT_MS); // an ESC let go late still waits out its time
    return s;
}

TEST(TermInput, RepliesAreTakenOutAndKeysKept) {
    struct Case {
        const char* name;
        std::vector<Feed> feeds;
        std::vector<int32_t> keys;
        std::vector<std::string> replies;
    };
    // In the split reply, the ESC of the terminator ends one read and its backslash begins the
    // next, with k right behind it; the text must still join up. An ESC inside a string ends the
    // string: followed by another ESC sequence it gives no key, followed by a plain x it also
    // counts as KEY_ESCAPE. When adding cases, note that a hex escape swallows all hex digits
    // after it, so \x1b before a letter from a to f needs the literal split in two.
    const std::vector<Case> cases = {
        {"keys only", {{"ab\x1b[Ac", 0}}, {'a', 'b', KEY_UP, 'c'}, {}},
        {"palette reply ended by ST", {{"\x1b]4;1;rgb:cdcd/0000/0000\x1b\\", 0}}, {}, {"O4;1;rgb:cdcd/0000/0000"}},
        {"colour reply ended by BEL", {{"x\x1b]11;rgb:ffff/ffff/ffff\ay", 0}}, {'x', 'y'}, {"O11;rgb:ffff/ffff/ffff"}},
        {"device attributes, status and window reports",
         {{"\x1b[?62;22c" "q" "\x1b[0n" "\x1b[8;24;80t" "\x1b[?2026;2$y", 0}},
         {'q'},
         {"C?62;22c", "C0n", "C8;24;80t", "C?2026;2$y"}},
        {"a reply split over reads, a key typed in between",
         {{"\x1b]4;0;rgb:00", 0}, {"00/0000/0000\x1b", 5}, {"\\k\x1b[?1;2", 9}, {"c", 12}},
         {'k'},
         {"O4;0;rgb:0000/0000/0000", "C?1;2c"}},
        {"a lone ESC at the end of a read is the ESC key", {{"z\x1b", 0}}, {'z', KEY_ESCAPE}, {}},
        {"ESC split from its [ stays a key's sequence", {{"\x1b", 0}, {"[B", 10}}, {KEY_DOWN}, {}},
        {"two ESCs", {{"\x1b\x1b", 0}}, {KEY_ESCAPE, KEY_ESCAPE}, {}},
        {"the title", {{"\x1b]lmy title\x1b\\", 0}}, {}, {"Olmy title"}},
        {"a DCS string", {{"\x1bP>|XTerm(379)\x1b\\", 0}}, {}, {"P>|XTerm(379)"}},
        {"a cancelled string", {{"\x1b]4;1\x18w", 0}}, {'w'}, {}},
        {"an ESC that ends a string and begins a key", {{"\x1b]4;1;?\x1bx", 0}}, {KEY_ESCAPE, 'x'}, {"O4;1;?"}},
        {"replies ended by a lone ESC or the 8-bit terminator, an empty title",
         {{"\x1b]l\x9c\x1b]4;1;rgb:cdcd/0000/0000\x1b\x1b]4;2;rgb:0000/cdcd/0000\x1b\x1b[?1;2c", 0}},
         {},
         {"Ol", "O4;1;rgb:cdcd/0000/0000", "O4;2;rgb:0000/cdcd/0000", "C?1;2c"}},
        {"a UTF-8 title keeps the byte 0x9C inside a character", {{"\x1b]l\xc4\x9cx\x1b\\", 0}}, {}, {"Ol\xc4\x9cx"}},
        {"a reply never ended is given up", {{"\x1b]4;1;rgb", 0}, {"m", TERM_REPLY_STALE_MS + 10}}, {}, {}},
    };
    for (const Case& c : cases) {
        const Split s = split(c.feeds, 2000);
        EXPECT_EQ(s.keys, c.keys) << c.name;
        EXPECT_EQ(s.replies, c.replies) << c.name;
    }
    // After a stale reply was given up, keys count again.
    const Split s = split({{"\x1b]2;x", 0}, {"", TERM_REPLY_STALE_MS + 1}, {"ok", TERM_REPLY_STALE_MS + 2}}, 2000);
    // The empty feed matters: it makes drain tick at TERM_REPLY_STALE_MS + 1, which gives up the
    // reply before "ok" arrives. In the table's last case no tick comes between, so the late m
    // goes down with the reply instead of becoming a key.
    EXPECT_EQ(s.keys, (std::vector<int32_t>{'o', 'k'}));
}

TEST(TermInput, OverlongRepliesAreDroppedWhole) {
    // Three times the limit, so the parser has to go on swallowing bytes up to the terminator long
    // after its buffer is full. If it stopped at the limit, the surplus t's would turn up as keys
    // before the k.
    std::string reply = "\x1b]l" + std::string(3 * TERM_REPLY_MAX, 't') + "\x1b\\";
    const Split s = split({{reply + "k", 0}}, 100);
    EXPECT_EQ(s.keys, (std::vector<int32_t>{'k'}));
    ASSERT_EQ(s.replies.size(), 1u);
    // The reply is still delivered, with its text cut to TERM_REPLY_MAX characters; the one added
    // is the kind letter O that split puts in front.
    EXPECT_EQ(s.replies[0].size(), static_cast<size_t>(TERM_REPLY_MAX) + 1);
}

TEST(TermQuery, ColourSpecifications) {
    struct Case {
        const char* colourText;
        bool ok;
        uint32_t rgb;
    };
    // A component has one to four hex digits and is scaled to its own full range, not shifted: the
    // single digit 8 is 8/15 of the range, 136 of 255, hence 0x88, and fff becomes 0xFF. Five
    // digits, two or four components, and the # form are refused.
    const Case cases[] = {
        {"rgb:cdcd/0000/0000", true, 0xCD0000}, {"rgb:ff/80/00", true, 0xFF8000}, {"rgb:f/8/0", true, 0xFF8800},
        {"rgb:fff/000/aaa", true, 0xFF00AA},    {"rgb:AAAA/5555/FFFF", true, 0xAA55FF},
        {"rgb:12345/0/0", false, 0},            {"rgb:ff/ff", false, 0},
        {"rgb:ff/ff/ff/ff", false, 0},          {"#ff0000", false, 0},
        {"rgb:gg/00/00", false, 0},             {"", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t rgb = 0;
        EXPECT_EQ(termParseColour(c.colourText, &rgb), c.ok) << c.colourText;
        // The value is compared just on success, so the test sets no rule for what a refused text
        // leaves in the output.
        if (c.ok) {
            EXPECT_EQ(rgb, c.rgb) << c.colourText;
        }
    }
}

TEST(TermQuery, QuestionsEndWithTheDeviceAttributesRequest) {
    char codes[TERM_QUESTIONS_MAX];
    // With everything switched on this is also the longest text the function is asked for here, so
    // it shows that TERM_QUESTIONS_MAX has room for all of it.
    termQuestionCodes({.palette = true, .colours = true, .title = true, .textArea = true}, codes, sizeof codes);
    const std::string all = codes;
    // One OSC 4 per entry.
    for (int n = 0; n < 16; ++n)
        EXPECT_NE(all.find("\x1b]4;" + std::to_string(n) + ";?\x1b\\"), std::string::npos) << n;
    EXPECT_NE(all.find("\x1b]10;?\x1b\\\x1b]11;?\x1b\\"), std::string::npos);
    EXPECT_NE(all.find("\x1b[21t"), std::string::npos);
    EXPECT_NE(all.find("\x1b[18t"), std::string::npos);
    // The attributes request has to come last: a terminal answers in order, so its reply tells
    // that no answer to an earlier question is still to come.
    EXPECT_EQ(all.substr(all.size() - 3), "\x1b[c");
    // With nothing asked for, the closing request is still sent, and nothing else.
    termQuestionCodes({}, codes, sizeof codes);
    EXPECT_STREQ(codes, "\x1b[c");
}

TEST(TermQuery, AnswersFromReplies) {
    TermAnswers a{};
    // Builds a reply as the parser would hand it over. The text is copied without a length check,
    // so it must fit in TermReply's text; final stays zero except for CSI replies.
    const auto reply = [](TermReplyKind kind, const char* text, char final = 0) {
        TermReply r{};
        r.kind = kind;
        r.final = final;
        r.length = static_cast<int32_t>(std::strlen(text));
        std::strcpy(r.text, text);
        return r;
    };
    // The return value means that the round is over. It is false for each of the answers below,
    // used or ignored, and true for the device attributes alone.
    EXPECT_FALSE(termTakeReply(reply(TermReplyKind::OSC, "4;1;rgb:cdcd/0000/0000"), &a));
    EXPECT_FALSE(termTakeReply(reply(TermReplyKind::OSC, "4;15;rgb:ff/ff/ff"), &a));
    EXPECT_FALSE(termTakeReply(reply(TermReplyKind::OSC, "4;16;rgb:ff/ff/ff"), &a)); // not one of the 16
    // The specification is kept as text, so it must be a colour to its very end. This one begins
    // like one but carries a screen-clearing sequence, and entry 2 must stay unset.
    EXPECT_FALSE(termTakeReply(reply(TermReplyKind::OSC, "4;2;rgb:00/cd/00\x1b[2J"), &a)); // not a colour
    EXPECT_FALSE(termTakeReply(reply(TermReplyKind::OSC, "11;rgb:0000/0000/0000"), &a));
    EXPECT_FALSE(termTakeReply(reply(TermReplyKind::OSC, "l"), &a)); // kept to itself: not reported
    EXPECT_FALSE(a.title);
    // The BEL inside the title is stored as a question mark, so the kept text has no control byte
    // that could act on a terminal when written back.
    EXPECT_FALSE(termTakeReply(reply(TermReplyKind::OSC, "ltitle\x07with a bell"), &a));
    // The report gives rows before columns: 24 goes to areaRows and 80 to areaCols.
    EXPECT_FALSE(termTakeReply(reply(TermReplyKind::CSI, "8;24;80", 't'), &a));
    EXPECT_TRUE(termTakeReply(reply(TermReplyKind::CSI, "?64;1;2;6;9;15;18;21;22", 'c'), &a));
    EXPECT_TRUE(a.attributes);
    EXPECT_TRUE(a.palette[1]);
    EXPECT_STREQ(a.paletteSpec[1], "rgb:cdcd/0000/0000");
    EXPECT_TRUE(a.palette[15]);
    EXPECT_FALSE(a.palette[2]);
    EXPECT_FALSE(a.foreground);
    EXPECT_TRUE(a.background);
    EXPECT_STREQ(a.backgroundSpec, "rgb:0000/0000/0000");
    EXPECT_TRUE(a.title);
    EXPECT_STREQ(a.titleText, "title?with a bell"); // no control bytes
    EXPECT_TRUE(a.textArea);
    EXPECT_EQ(a.areaCols, 80);
    EXPECT_EQ(a.areaRows, 24);
}

// A pseudo-terminal whose far side plays the terminal.
struct Pty {
    // The tests use the slave as the program's terminal and the master as the terminal itself. A
    // descriptor of -1 is one that was not opened, and the destructor passes over it.
    int master = -1, slave = -1;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        // A constructor cannot return a failure, so slave is left at -1 and the tests assert that
        // it is not negative before going on.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(slave, &t);
        // Raw mode is needed because the answers hold no newline: in line mode they would wait in
        // the driver for one, and the echo would come back to the master as if the program had
        // written it.
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    // Everything the program wrote so far (waits a little for the first bytes).
    std::string written() const {
        std::string s;
        pollfd p{master, POLLIN, 0};
        // Waits up to two seconds for the first bytes, then takes 50 ms of silence as the end of
        // what was written.
        while (poll(&p, 1, s.empty() ? 2000 : 50) > 0) {
            char b[1024];
            const ssize_t n = read(master, b, sizeof b);
            if (n <= 0) break;
            s.append(b, static_cast<size_t>(n));
        }
        return s;
    }
    // An ASSERT leaves just this function, not the calling test, and it compiles because the
    // function returns void. A short write counts as a failure.
    void answer(const std::string& s) const { ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size())); }
};

TEST(TermQuery, AskReadsTheAnswersAndKeepsTheKeys) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    // termAsk blocks until it has its answers, so the terminal's side needs a thread of its own.
    // It waits for the questions first and then answers in a single write.
    std::thread terminal([&] {
        const std::string asked = pty.written();
        EXPECT_NE(asked.find("\x1b]4;3;?\x1b\\"), std::string::npos);
        // A key typed while the answers come, then the answers in order, the attributes last, then a
        // key after them.
        pty.answer("a\x1b]4;3;rgb:cdcd/cdcd/0000\x1b\\\x1b]lold title\x1b\\b\x1b[?1;2cz");
    });
    TermInput in{};
    termInputReset(&in);
    Keyboard k{};
    keyboardReset(&k);
    const TermAnswers a = termAsk(pty.slave, {.palette = true, .colours = true, .title = true, .textArea = false},
                                  &in, &k, 5000);
    // The thread uses pty by reference, so it must have finished before pty is destroyed at the
    // end of the test.
    terminal.join();
    EXPECT_TRUE(a.attributes);
    EXPECT_TRUE(a.palette[3]);
    EXPECT_STREQ(a.paletteSpec[3], "rgb:cdcd/cdcd/0000");
    // Entry 4 was asked for as well but got no answer, and the round still ends when the
    // attributes arrive.
    EXPECT_FALSE(a.palette[4]);
    EXPECT_TRUE(a.title);
    EXPECT_STREQ(a.titleText, "old title");
    std::vector<int32_t> keys;
    for (int32_t key; (key = keyboardNextKey(&k, 0)) >= 0;) keys.push_back(key);
    // What came in the same read after the attributes is the keyboard's too.
    EXPECT_EQ(keys, (std::vector<int32_t>{'a', 'b', 'z'}));
}

TEST(TermQuery, ATerminalThatNeverAnswersDoesNotHoldUpTheStart) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    TermInput in{};
    termInputReset(&in);
    Keyboard k{};
    keyboardReset(&k);
    // Written before termAsk runs, the key waits in the pseudo-terminal and is read during the
    // round, so it has to be passed on to the keyboard.
    pty.answer("q"); // typed, and no answer at all
    const auto start = std::chrono::steady_clock::now();
    const TermAnswers a = termAsk(pty.slave, {.palette = true, .colours = false, .title = false, .textArea = false},
                                  &in, &k, 250);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(a.attributes);
    for (bool entry : a.palette) EXPECT_FALSE(entry);
    EXPECT_LT(took, std::chrono::seconds(5)); // bounded by the wait given, whatever the load
    EXPECT_EQ(keyboardNextKey(&k, 0), 'q');
}

TEST(TerminalColours, AutoPicksFromTheAnswersThenTheEnvironment) {
    struct Case {
        const char *term, *colorTerm, *tmux, *konsole;
        bool answered, palette;
        TerminalColours want;
    };
    // A reported palette outranks COLORTERM: vt100 with truecolor gives VGA. Without one,
    // truecolor wins for st-256color, and a tmux session gives VGA where plain screen gives
    // TERMINAL.
    const Case cases[] = {
        // A reported palette entry: the palette can be set, whatever TERM says.
        {"st-256color", nullptr, nullptr, nullptr, true, true, TerminalColours::VGA},
        {"xterm-256color", nullptr, nullptr, nullptr, true, true, TerminalColours::VGA},
        {"vt100", "truecolor", nullptr, nullptr, true, true, TerminalColours::VGA},
        // Answered without a palette, or not answered: the environment decides.
        {"tmux-256color", nullptr, "/tmp/tmux-0/default,1,0", nullptr, true, false, TerminalColours::VGA},
        {"screen", nullptr, nullptr, nullptr, true, false, TerminalColours::TERMINAL},
        {"st-256color", "truecolor", nullptr, nullptr, false, false, TerminalColours::TRUECOLOR},
        // The Linux console and a fixed palette stay as the environment says.
        {"linux", nullptr, nullptr, nullptr, true, true, TerminalColours::TERMINAL},
        {"xterm-256color", "truecolor", nullptr, "220401", true, true, TerminalColours::TRUECOLOR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminalPickColoursAnswered(c.term, c.colorTerm, c.tmux, c.konsole, nullptr, c.answered, c.palette),
                  c.want)
            << c.term << " " << c.answered << c.palette;
}

TEST(TerminalTitle, NeutralTitleWhereThereIsNoTitleStack) {
    struct Case {
        const char* term;
        const char* want;
    };
    // The name must match whole or up to a hyphen: st-256color is st, but stterm-256color is not.
    // The rxvt-unicode names also begin with rxvt and a hyphen, so they have to be told apart from
    // plain rxvt.
    const Case cases[] = {
        {"rxvt-unicode-256color", "urxvt"}, {"rxvt-unicode", "urxvt"}, {"rxvt", "rxvt"},
        {"st-256color", "st"},              {"st", "st"},              {"xterm-256color", nullptr},
        {"stterm-256color", nullptr},       {"screen", nullptr},       {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const char* got = terminalNeutralTitle(c.term);
        // Null becomes "(none)" on both sides, so a missing title is compared and printed like the
        // others.
        EXPECT_STREQ(got ? got : "(none)", c.want ? c.want : "(none)") << (c.term ? c.term : "(unset)");
    }
}

TEST(TerminalColours, PaletteGoesOutOneEntryPerOsc) {
    char codes[TERMINAL_PALETTE_CODES_MAX];
    const size_t n = terminalPaletteCodes(codes, sizeof codes);
    ASSERT_LT(n, sizeof codes);
    std::string all(codes, n);
    // Entry 1 (ANSI red) gets console colour 4's VGA red; entry 4 (ANSI blue) console colour 1's blue.
    EXPECT_NE(all.find("\x1b]4;1;rgb:aa/00/00\x1b\\"), std::string::npos);
    EXPECT_NE(all.find("\x1b]4;4;rgb:00/00/aa\x1b\\"), std::string::npos);
    // ANSI and VGA numbering swap the red and blue bits: entry 6 (binary 110) takes console colour
    // 3 (011), cyan, and entry 3 takes colour 6, brown.
    EXPECT_NE(all.find("\x1b]4;6;rgb:00/aa/aa\x1b\\"), std::string::npos);
    EXPECT_NE(all.find("\x1b]4;3;rgb:aa/55/00\x1b\\"), std::string::npos);
    int oscs = 0;
    // The step past each match keeps find from returning the same position again.
    for (size_t at = 0; (at = all.find("\x1b]4;", at)) != std::string::npos; ++at) {
        const size_t end = all.find("\x1b\\", at);
        ASSERT_NE(end, std::string::npos);
        // One entry has two semicolons, one after the 4 and one after its number. A second entry
        // in the same sequence would make it four.
        EXPECT_EQ(std::count(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(end), ';'), 2)
            << "one entry per OSC 4";
        ++oscs;
    }
    EXPECT_EQ(oscs, 16);
}

TEST(TerminalView, WithoutTheHintTheGridTakesEveryRow) {
    const TerminalView v = terminalViewFor(80, 49, 80, 50, false);
    EXPECT_FALSE(v.hint);
    EXPECT_EQ(v.shownH, 49);
    EXPECT_EQ(v.originY, 0);
    EXPECT_EQ(v.firstY, 0);
    // With the last argument left out the hint is shown and takes one row, leaving 48 of the 49.
    EXPECT_TRUE(terminalViewFor(80, 49, 80, 50).hint);
    EXPECT_EQ(terminalViewFor(80, 49, 80, 50).shownH, 48);
}

} // namespace
