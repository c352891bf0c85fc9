// The program end to end: the frame loop on the memory console, and the real program in a detached
// tmux pane, where it must take the screen, show the card, and on ESC, SIGTERM or SIGINT hand the
// pane back exactly as it was (same text, cursor visible where it was, cooked mode, title).
#include "app/app.h"
#include "show/show.h"
#include "app/testcard.h"
#include "platform/console.h"
#include "platform/signals.h"

#include "fixtures/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(MainLoop, EscapeEndsTheLoopAfterThatFrame) {
    ConsoleMemory* m = consoleMemoryState();
    consoleSelect(consoleMemoryBackend());
    signalsResetQuit();
    // A key that is not ESC is consumed and ignored; ESC then ends the loop after its frame.
    m->keys[0] = 'a';
    m->keys[1] = 27;
    m->keys[2] = 'b';
    m->keyCount = 3;
    CliOptions options{};
    options.fps = 0;
    options.check = true; // the show itself needs the data folder; the card does not
    options.colours = TerminalColours::AUTO;
    EXPECT_EQ(appRun(options), 0);
    EXPECT_EQ(m->presentCount, 2u);
    EXPECT_EQ(m->keyCount, 1); // 'b' was never read
    EXPECT_FALSE(m->isOpen);
    EXPECT_STREQ(m->title, SHOW_TITLE);
    EXPECT_TRUE(showQuitRequested());
    // The card was presented: glyph 0x41 sits in its table.
    const int32_t x = TESTCARD_GLYPH_X + 2 * (0x41 % 16), y = TESTCARD_GLYPH_Y + 0x41 / 16;
    EXPECT_EQ(m->chars[y * 80 + x], 0x41);
    for (int32_t i = 0; i < 80 * 50; ++i) ASSERT_EQ(showTunnelFeedback()[i], 0);
}

TEST(MainLoop, EndingSignalEndsTheLoop) {
    ConsoleMemory* m = consoleMemoryState();
    consoleSelect(consoleMemoryBackend());
    m->keyCount = 0;
    signalsResetQuit();
    signalsRequestQuit();
    CliOptions options{};
    options.fps = 0;
    options.check = true; // the card: the show itself needs data/
    EXPECT_EQ(appRun(options), 0);
    EXPECT_EQ(m->presentCount, 1u);
    signalsResetQuit();
}

// ---- in tmux ------------------------------------------------------------------------------------------

using fixture::Clock;
using fixture::exists;
using fixture::haveTmux;
using fixture::lines;
using fixture::readFile;
using fixture::shellQuote;
using fixture::WAIT;

// One private tmux server with one pane running a script that records the terminal modes, prints
// two marker lines, waits for the go file, runs the program and records its exit status and the
// modes after it. The server is killed when the session ends.
struct Tmux {
    std::string socket;
    std::string dir;

    Tmux(int32_t cols, int32_t rows, const std::string& programArgs) {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        socket = std::string("zk-") + std::to_string(getpid()) + "-" + t->name();
        char pattern[] = "/tmp/zk-e2e-XXXXXX";
        dir = mkdtemp(pattern);
        const std::string script = dir + "/pane.sh";
        std::ofstream s(script);
        // Job control on, as in an interactive shell, so the program runs in its own foreground
        // process group and a stop stops it. It runs in a subshell that records its status, and whose
        // messages about it ("Aborted") go to a file rather than into the pane.
        s << "cd " << shellQuote(dir) << "\n"
          << "ulimit -c 0\n"
          << "stty -g > stty.before\n"
          << "printf 'zk-before-1\\nzk-before-2 \\033[31mred\\033[0m done\\n'\n"
          << "while [ ! -e go ]; do sleep 0.02; done\n"
          << "set -m\n"
          << "( sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' " << shellQuote(ZK_PROGRAM) << " " << programArgs
          << " 2>stderr.txt; echo $? > rc.tmp ) 2>>shell-stderr.txt\n"
          << "set +m\n"
          << "stty -g > stty.tmp; mv stty.tmp stty.after\n"
          << "mv rc.tmp rc\n"
          << "exec sleep 100000\n";
        s.close();
        run("new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " -s zk " +
            shellQuote("bash " + script));
    }
    ~Tmux() {
        run("kill-server");
        std::system(("rm -rf " + shellQuote(dir)).c_str());
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Runs a tmux command on this server; returns its standard output.
    std::string run(const std::string& args, int* status = nullptr) const {
        const std::string cmd = "env -u TMUX LC_ALL=C.UTF-8 tmux -L " + shellQuote(socket) +
                                " -f /dev/null " + args + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        const int st = pclose(p);
        if (status) *status = st;
        return out;
    }
    std::string capture(bool escapes) const {
        return run(std::string("capture-pane -p -N ") + (escapes ? "-e " : "") + "-t zk");
    }
    std::string state() const {
        return run("display -p -t zk '#{cursor_x},#{cursor_y} cursor=#{cursor_flag} alt=#{alternate_on} "
                   "history=#{history_size} title=#{pane_title}'");
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }

    template <class F> bool waitFor(F ready) const {
        const auto end = Clock::now() + WAIT;
        while (Clock::now() < end) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ready();
    }
};


enum class Ending { ESCAPE, TERM, INT, STOP_CONTINUE, ABORT, PAUSE_ESCAPE };

// Starts the program in a pane, checks what it shows, ends it, and checks that the pane is as before.
void runAndEnd(int32_t cols, int32_t rows, Ending ending) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Tmux tmux(cols, rows, "--data " + shellQuote(ZK_SOURCE_DIR) + " --check");
    ASSERT_TRUE(tmux.waitFor([&] {
        return tmux.capture(false).find("zk-before-2") != std::string::npos &&
               exists(tmux.file("stty.before"));
    })) << tmux.capture(false);
    const std::string before = tmux.capture(true);
    const std::string stateBefore = tmux.state();
    ASSERT_NE(stateBefore.find("cursor=1 alt=0"), std::string::npos) << stateBefore;

    std::ofstream(tmux.file("go")).close();
    ASSERT_TRUE(tmux.waitFor([&] {
        return exists(tmux.file("pid")) && tmux.state().find("alt=1") != std::string::npos &&
               tmux.capture(false).find(rows >= 50 ? "check card" : "enlarge the terminal") !=
                   std::string::npos;
    })) << tmux.capture(false);
    // The show: cursor hidden, title set, the screen filled without scrolling anything.
    const std::string stateShow = tmux.state();
    EXPECT_NE(stateShow.find("cursor=0"), std::string::npos) << stateShow;
    EXPECT_NE(stateShow.find("title=quillbrass ZKvsQUORB 2k7 alt+enter=fullscreen"), std::string::npos)
        << stateShow;
    const std::string history = stateBefore.substr(stateBefore.find("history="), 10);
    EXPECT_NE(stateShow.find(history), std::string::npos) << stateShow;
    const std::vector<std::string> shown = lines(tmux.capture(false));
    EXPECT_EQ(shown.size(), static_cast<size_t>(rows));
    if (rows >= 50) {
        EXPECT_NE(shown[0].find("zkvsquorb check card"), std::string::npos) << shown[0];
        EXPECT_NE(shown[TESTCARD_GLYPH_Y + 4].find("4_ @ A B C D E F G H I J K L M N O"), std::string::npos);
    } else {
        // The middle rows of the card, cut to fit, and the hint on the last row.
        const int32_t firstRow = (50 - (rows - 1)) / 2;
        const int32_t glyphRow = TESTCARD_GLYPH_Y + 15 - firstRow; // the row of glyphs 0xF0..0xFF
        ASSERT_LT(glyphRow, rows - 1);
        EXPECT_NE(shown[static_cast<size_t>(glyphRow)].find("F_ ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ²"),
                  std::string::npos)
            << shown[static_cast<size_t>(glyphRow)];
        EXPECT_NE(shown.back().find("enlarge the terminal to 80x50 (it is 80x24)"), std::string::npos)
            << shown.back();
        for (const std::string& line : shown) EXPECT_EQ(line.find("zk-before"), std::string::npos) << line;
    }

    const pid_t pid = static_cast<pid_t>(std::atoi(readFile(tmux.file("pid")).c_str()));
    ASSERT_GT(pid, 1);
    switch (ending) {
    case Ending::ESCAPE:
        tmux.run("send-keys -t zk Escape");
        break;
    case Ending::PAUSE_ESCAPE: {
        // Space holds the moving card (the same picture for a while), a second Space lets it go on.
        tmux.run("send-keys -t zk Space");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string held = tmux.capture(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(tmux.capture(true), held) << "the picture moved while paused";
        tmux.run("send-keys -t zk Space");
        EXPECT_TRUE(tmux.waitFor([&] { return tmux.capture(true) != held; })) << "the picture stood after resuming";
        tmux.run("send-keys -t zk Escape");
        break;
    }
    case Ending::TERM:
        kill(pid, SIGTERM);
        break;
    case Ending::INT:
        kill(pid, SIGINT);
        break;
    case Ending::ABORT:
        kill(pid, SIGABRT);
        break;
    case Ending::STOP_CONTINUE:
        // Stopped, the pane is handed back; continued, the show takes it again and redraws fully.
        kill(pid, SIGTSTP);
        ASSERT_TRUE(tmux.waitFor([&] {
            return readFile("/proc/" + std::to_string(pid) + "/stat").find(") T ") != std::string::npos;
        })) << readFile("/proc/" + std::to_string(pid) + "/stat");
        ASSERT_TRUE(tmux.waitFor([&] { return tmux.state() == stateBefore; })) << tmux.state();
        EXPECT_EQ(tmux.capture(true), before);
        kill(pid, SIGCONT);
        ASSERT_TRUE(tmux.waitFor([&] {
            return tmux.state().find("alt=1") != std::string::npos &&
                   tmux.capture(false).find("check card") != std::string::npos;
        })) << tmux.capture(false);
        tmux.run("send-keys -t zk Escape");
        break;
    }
    ASSERT_TRUE(tmux.waitFor([&] { return exists(tmux.file("rc")) && exists(tmux.file("stty.after")); }))
        << tmux.capture(false);
    // A fatal signal still ends the program by that signal (the shell reports 128 + 6).
    EXPECT_EQ(readFile(tmux.file("rc")), ending == Ending::ABORT ? "134\n" : "0\n")
        << readFile(tmux.file("stderr.txt"));
    // Cooked mode again: the modes are exactly the ones found.
    EXPECT_EQ(readFile(tmux.file("stty.after")), readFile(tmux.file("stty.before")));
    // The pane shows what it showed, the cursor visible where it was, the title popped.
    ASSERT_TRUE(tmux.waitFor([&] { return tmux.state() == stateBefore; }))
        << tmux.state() << " vs " << stateBefore;
    EXPECT_EQ(tmux.capture(true), before);
}

TEST(EndToEnd, EscapeHandsThePaneBack) {
    runAndEnd(80, 50, Ending::ESCAPE);
}
TEST(EndToEnd, SigtermHandsThePaneBack) {
    runAndEnd(80, 50, Ending::TERM);
}
TEST(EndToEnd, SigintHandsThePaneBack) {
    runAndEnd(80, 50, Ending::INT);
}
TEST(EndToEnd, SmallPaneShowsTheMiddleAndAHint) {
    runAndEnd(80, 24, Ending::ESCAPE);
}
TEST(EndToEnd, StopHandsThePaneBackAndContinueTakesItAgain) {
    runAndEnd(80, 50, Ending::STOP_CONTINUE);
}
TEST(EndToEnd, SpacePausesAndResumes) {
    runAndEnd(80, 50, Ending::PAUSE_ESCAPE);
}
TEST(EndToEnd, FatalSignalRestoresThePane) {
    runAndEnd(80, 50, Ending::ABORT);
}

} // namespace

// A pane one row short (tmux with its status line): the hint shows for a few seconds, then the grid
// gets that row back, its first row on the pane's first.
TEST(EndToEnd, AShortPaneShowsTheHintForAFewSecondsThenTheGridOnEveryRow) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Tmux tmux(80, 49, "--data " + shellQuote(ZK_SOURCE_DIR) + " --check");
    ASSERT_TRUE(tmux.waitFor([&] { return exists(tmux.file("stty.before")); }));
    std::ofstream(tmux.file("go")).close();
    ASSERT_TRUE(tmux.waitFor([&] {
        return tmux.capture(false).find("enlarge the terminal to 80x50 (it is 80x49)") != std::string::npos;
    })) << tmux.capture(false);
    ASSERT_TRUE(tmux.waitFor([&] {
        const std::vector<std::string> shown = lines(tmux.capture(false));
        return shown.size() == 49 && shown[0].find("zkvsquorb check card") != std::string::npos &&
               shown.back().find("enlarge") == std::string::npos && shown.back().find("─") != std::string::npos;
    })) << tmux.capture(false);
    tmux.run("send-keys -t zk Escape");
    ASSERT_TRUE(tmux.waitFor([&] { return exists(tmux.file("rc")); }));
    EXPECT_EQ(readFile(tmux.file("rc")), "0\n");
}
