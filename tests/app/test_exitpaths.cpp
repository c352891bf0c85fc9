// The show's other ways of ending, each in a detached 80x50 tmux pane: SIGHUP, the pane closed,
// Ctrl-C typed as a key, Ctrl-Z typed then fg at an interactive shell, the music's own end command, a missing
// text-art file, a fatal SIGSEGV, and no terminal at all. After each the pane must be as it was (primary
// screen, its text, the cursor visible where it was, autowrap on, the title popped, the terminal modes
// exactly as found) and the exit status the conventional one. Also the live show without a sound device: in
// time, silent on the show's screen, and one line afterwards saying it ran silent.
#include "lib/itwriter.h"

#include "fixtures/shell.h"
#include "fixtures/syncmodule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using fixture::Clock;
using fixture::exists;
using fixture::haveTmux;
using fixture::lines;
using fixture::readFile;
using fixture::shellQuote;
using fixture::WAIT;


// One private tmux server with one pane running a script that records the terminal modes, prints
// two marker lines, waits for the go file, runs the command and records its exit status and the
// modes after it. The server is killed when the session ends.
struct Tmux {
    std::string socket;
    std::string dir;

    // `command` runs in the pane's folder; it writes its process id to the file pid.
    Tmux(const std::string& command, const std::string& folder) : dir(folder) {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        socket = std::string("zk-exit-") + std::to_string(getpid()) + "-" + t->name();
        const std::string script = dir + "/pane.sh";
        std::ofstream s(script);
        // Job control on, as in an interactive shell, so the program runs in its own foreground
        // process group. It runs in a subshell that records its status, and whose messages about it
        // ("Segmentation fault") go to a file rather than into the pane.
        s << "cd " << shellQuote(dir) << "\n"
          << "ulimit -c 0\n"
          << "stty -g > stty.before\n"
          << "printf 'zk-before-1\\nzk-before-2 \\033[31mred\\033[0m done\\n'\n"
          << "while [ ! -e go ]; do sleep 0.02; done\n"
          << "set -m\n"
          << "( " << command << "; echo $? > rc.tmp ) 2>>shell-stderr.txt\n"
          << "set +m\n"
          << "stty -g > stty.tmp; mv stty.tmp stty.after\n"
          << "mv rc.tmp rc\n"
          << "exec sleep 100000\n";
        s.close();
        run("new-session -d -x 80 -y 50 -s zk " + shellQuote("bash " + script));
    }
    ~Tmux() { run("kill-server"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Runs a tmux command on this server; returns its standard output.
    std::string run(const std::string& args) const {
        const std::string cmd = "env -u TMUX LC_ALL=C.UTF-8 tmux -L " + shellQuote(socket) +
                                " -f /dev/null " + args + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
        return out;
    }
    std::string capture(bool escapes) const {
        return run(std::string("capture-pane -p -N ") + (escapes ? "-e " : "") + "-t zk");
    }
    std::string state() const {
        return run("display -p -t zk '#{cursor_x},#{cursor_y} cursor=#{cursor_flag} alt=#{alternate_on} "
                   "wrap=#{wrap_flag} history=#{history_size} title=#{pane_title}'");
    }
    std::string file(const std::string& name) const { return dir + "/" + name; }
    pid_t pid() const { return static_cast<pid_t>(std::atoi(readFile(file("pid")).c_str())); }

    template <class F> bool waitFor(F ready) const {
        const auto end = Clock::now() + WAIT;
        while (Clock::now() < end) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ready();
    }
};

// A temporary folder, removed at the end.
struct Folder {
    std::string path;
    Folder() {
        char pattern[] = "/tmp/zk-exit-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { std::system(("rm -rf " + shellQuote(path)).c_str()); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

// A data folder below `folder` that links every file of the show's data/ except those left out.
void linkData(const std::string& folder, const std::vector<std::string>& leftOut) {
    ASSERT_EQ(std::system(("mkdir -p " + shellQuote(folder + "/data")).c_str()), 0);
    std::string command = "cd " + shellQuote(std::string(ZK_SOURCE_DIR) + "/data") + " && for f in *; do ";
    for (const std::string& name : leftOut) command += "[ \"$f\" = " + shellQuote(name) + " ] && continue; ";
    command += "ln -s \"$PWD/$f\" " + shellQuote(folder + "/data/") + "\"$f\"; done";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// The program as the pane runs it: its pid recorded, its standard error kept in a file.
std::string programCommand(const std::string& args) {
    return "sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' " + shellQuote(ZK_PROGRAM) + " " + args +
           " 2>stderr.txt";
}

// The pane before the command, for comparison afterwards.
struct Before {
    std::string screen; // with its colours
    std::string state;
    Clock::time_point go; // just before the command was let go
};

Before startPane(const Tmux& tmux) {
    Before b;
    EXPECT_TRUE(tmux.waitFor([&] {
        return tmux.capture(false).find("zk-before-2") != std::string::npos &&
               exists(tmux.file("stty.before"));
    })) << tmux.capture(false);
    b.screen = tmux.capture(true);
    b.state = tmux.state();
    EXPECT_NE(b.state.find("cursor=1 alt=0 wrap=1"), std::string::npos) << b.state;
    b.go = Clock::now();
    std::ofstream(tmux.file("go")).close();
    return b;
}

// Waits until the show has the pane: the alternate screen, the cursor hidden, and a picture.
bool waitForShow(const Tmux& tmux) {
    return tmux.waitFor([&] {
        const std::string s = tmux.state();
        return exists(tmux.file("pid")) && s.find("cursor=0 alt=1 wrap=0") != std::string::npos &&
               s.find("title=quillbrass ZKvsQUORB 2k7") != std::string::npos &&
               tmux.capture(true).size() > 4000;
    });
}

// Waits for the command to end; then its status and the modes, and the pane as it was (apart from
// `extraLines` more lines of text below what it showed).
void expectHandedBack(const Tmux& tmux, const Before& before, const std::string& status,
                      const std::vector<std::string>& extraLines = {}) {
    ASSERT_TRUE(tmux.waitFor([&] { return exists(tmux.file("rc")) && exists(tmux.file("stty.after")); }))
        << tmux.capture(false);
    EXPECT_EQ(readFile(tmux.file("rc")), status + "\n") << readFile(tmux.file("stderr.txt"));
    EXPECT_EQ(readFile(tmux.file("stty.after")), readFile(tmux.file("stty.before")));
    if (extraLines.empty()) {
        ASSERT_TRUE(tmux.waitFor([&] { return tmux.state() == before.state; }))
            << tmux.state() << " vs " << before.state;
        EXPECT_EQ(tmux.capture(true), before.screen);
        return;
    }
    // The cursor has moved down by the lines printed; everything else is as before.
    const std::string tail = before.state.substr(before.state.find(" cursor="));
    ASSERT_TRUE(tmux.waitFor([&] {
        const std::string s = tmux.state();
        return s.find(" cursor=") != std::string::npos && s.substr(s.find(" cursor=")) == tail;
    })) << tmux.state()
        << " vs " << before.state;
    const std::vector<std::string> was = lines(before.screen);
    const std::vector<std::string> now = lines(tmux.capture(true));
    const std::vector<std::string> text = lines(tmux.capture(false));
    ASSERT_GE(was.size(), 2u);
    ASSERT_GE(now.size(), 2u + extraLines.size());
    ASSERT_EQ(text.size(), now.size());
    EXPECT_EQ(now[0], was[0]);
    EXPECT_EQ(now[1], was[1]);
    const auto trimmed = [](std::string line) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    };
    for (size_t i = 0; i < extraLines.size(); ++i) EXPECT_EQ(trimmed(text[2 + i]), extraLines[i]);
    for (size_t i = 2 + extraLines.size(); i < text.size(); ++i) EXPECT_EQ(trimmed(text[i]), "") << i;
}

// A message as an 80-column pane shows it: cut into rows of 80.
std::vector<std::string> paneRows(const std::vector<std::string>& messageLines) {
    std::vector<std::string> rows;
    for (const std::string& line : messageLines) {
        for (size_t at = 0; at < line.size(); at += 80) rows.push_back(line.substr(at, 80));
    }
    return rows;
}

// ---- ending signals and keys ------------------------------------------------------------------------

TEST(ExitPaths, HangupSignalEndsTheShowAsEscapeDoes) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Folder folder;
    Tmux tmux(programCommand("--data " + shellQuote(ZK_SOURCE_DIR) + " --mute --fps 20"), folder.path);
    const Before before = startPane(tmux);
    ASSERT_TRUE(waitForShow(tmux)) << tmux.state();
    ASSERT_EQ(kill(tmux.pid(), SIGHUP), 0);
    expectHandedBack(tmux, before, "0");
}

// The terminal itself goes away (the pane is closed): the program must notice and end, rather than
// run on with nowhere to show.
TEST(ExitPaths, ClosingTheTerminalEndsTheProgram) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Folder folder;
    Tmux tmux(programCommand("--data " + shellQuote(ZK_SOURCE_DIR) + " --mute --fps 20"), folder.path);
    startPane(tmux);
    ASSERT_TRUE(waitForShow(tmux)) << tmux.state();
    const std::string stat = "/proc/" + std::to_string(tmux.pid()) + "/stat";
    tmux.run("kill-server");
    EXPECT_TRUE(tmux.waitFor([&] {
        const std::string s = readFile(stat);
        return s.empty() || s.find(") Z ") != std::string::npos;
    })) << readFile(stat);
}

TEST(ExitPaths, CtrlCTypedEndsTheShow) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Folder folder;
    Tmux tmux(programCommand("--data " + shellQuote(ZK_SOURCE_DIR) + " --mute --fps 20"), folder.path);
    const Before before = startPane(tmux);
    ASSERT_TRUE(waitForShow(tmux)) << tmux.state();
    // Typed, the terminal sends SIGINT to the whole job, not only to the program.
    tmux.run("send-keys -t zk C-c");
    expectHandedBack(tmux, before, "0");
}

// An interactive shell in the pane, driven by typing, for the stop typed at the keyboard and the
// shell's own fg (a script's job control cannot hand the terminal back to a job it resumes).
struct ShellPane {
    std::string socket;
    std::string dir;
    ShellPane(const std::string& folder) : dir(folder) {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        socket = std::string("zk-shell-") + std::to_string(getpid()) + "-" + t->name();
        run("new-session -d -x 80 -y 50 -s zk " +
            shellQuote("cd " + shellQuote(dir) +
                       " && exec env PS1='$ ' bash --norc --noprofile +o history -i"));
    }
    ~ShellPane() { run("kill-server"); }
    ShellPane(const ShellPane&) = delete;
    ShellPane& operator=(const ShellPane&) = delete;
    std::string run(const std::string& args) const {
        const std::string cmd = "env -u TMUX LC_ALL=C.UTF-8 tmux -L " + shellQuote(socket) +
                                " -f /dev/null " + args + " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
        return out;
    }
    void type(const std::string& line) const {
        run("send-keys -t zk -l " + shellQuote(line) + " \\; send-keys -t zk Enter");
    }
    std::string state() const {
        return run("display -p -t zk 'cursor=#{cursor_flag} alt=#{alternate_on} wrap=#{wrap_flag} "
                   "title=#{pane_title}'");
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

// What a pane shows while the show runs in it.
bool paneShowing(const ShellPane& pane) {
    const std::string s = pane.state();
    return exists(pane.file("pid")) && s.find("cursor=0 alt=1 wrap=0") != std::string::npos &&
           s.find("title=quillbrass ZKvsQUORB 2k7") != std::string::npos &&
           pane.run("capture-pane -p -e -t zk").size() > 4000;
}

// Types `command` at the pane's shell and waits for the show; Ctrl-Z: stopped, and the shell has
// the pane as it was, in the modes it was in; then fg (its status goes to the file rc), and the
// show has the pane again. `before` is the pane's state before the show, `stat` the program's
// /proc stat file.
void runStopAndContinue(const ShellPane& pane, const std::string& command, std::string* before, std::string* stat) {
    pane.type("stty -g > stty.before; echo ready > ready");
    ASSERT_TRUE(pane.waitFor([&] { return exists(pane.file("ready")); }));
    *before = pane.state();
    ASSERT_NE(before->find("cursor=1 alt=0 wrap=1"), std::string::npos) << *before;
    pane.type(command);
    ASSERT_TRUE(pane.waitFor([&] { return paneShowing(pane); })) << pane.state();
    *stat = "/proc/" + readFile(pane.file("pid")).substr(0, readFile(pane.file("pid")).find('\n')) + "/stat";
    pane.run("send-keys -t zk C-z");
    ASSERT_TRUE(pane.waitFor([&] { return readFile(*stat).find(") T ") != std::string::npos; }))
        << readFile(*stat);
    ASSERT_TRUE(pane.waitFor([&] { return pane.state() == *before; })) << pane.state() << " vs " << *before;
    pane.type("stty -g > t; mv t stty.stopped; fg; echo $? > t; mv t rc");
    ASSERT_TRUE(pane.waitFor([&] { return exists(pane.file("stty.stopped")); }));
    EXPECT_EQ(readFile(pane.file("stty.stopped")), readFile(pane.file("stty.before")));
    ASSERT_TRUE(pane.waitFor([&] { return paneShowing(pane); })) << pane.state() << " " << readFile(*stat);
}

// After the show has ended: the status fg gave, and the pane and its modes as they were.
void expectPaneHandedBack(const ShellPane& pane, const std::string& before) {
    ASSERT_TRUE(pane.waitFor([&] { return exists(pane.file("rc")); })) << pane.run("capture-pane -p -t zk");
    EXPECT_EQ(readFile(pane.file("rc")), "0\n") << readFile(pane.file("stderr.txt"));
    pane.type("stty -g > t; mv t stty.after");
    ASSERT_TRUE(pane.waitFor([&] { return exists(pane.file("stty.after")); }));
    EXPECT_EQ(readFile(pane.file("stty.after")), readFile(pane.file("stty.before")));
    EXPECT_TRUE(pane.waitFor([&] { return pane.state() == before; })) << pane.state() << " vs " << before;
}

TEST(ExitPaths, CtrlZTypedStopsTheShowFgResumesItCtrlCTypedEndsIt) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Folder folder;
    ShellPane pane(folder.path);
    std::string before, stat;
    runStopAndContinue(pane, programCommand("--data " + shellQuote(ZK_SOURCE_DIR) + " --mute --fps 20"), &before,
                       &stat);
    if (HasFatalFailure()) return;
    // Ctrl-C: the show ends as after ESC.
    pane.run("send-keys -t zk C-c");
    expectPaneHandedBack(pane, before);
}

// The show run by a wrapper that stays in the job (a script without exec): Ctrl-Z stops the wrapper
// at once and the shell takes the pane back while the show is still handing it back; fg must bring
// the show back all the same, and ESC then end it with the pane as it was.
TEST(ExitPaths, CtrlZUnderAWrapperScriptThenFgShowsItAgainAndEscEndsIt) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Folder folder;
    ShellPane pane(folder.path);
    std::ofstream(pane.file("wrapper.sh"))
        << programCommand("--data " + shellQuote(ZK_SOURCE_DIR) + " --mute --fps 20") << "\n"
        << "echo $? > t; mv t show.rc\n";
    std::string before, stat;
    runStopAndContinue(pane, "bash wrapper.sh", &before, &stat);
    if (HasFatalFailure()) return;
    // Running, not stopped a second time.
    ASSERT_TRUE(pane.waitFor([&] {
        const std::string st = readFile(stat);
        return st.find(") S ") != std::string::npos || st.find(") R ") != std::string::npos;
    })) << readFile(stat);
    pane.run("send-keys -t zk Escape");
    expectPaneHandedBack(pane, before);
    EXPECT_EQ(readFile(pane.file("show.rc")), "0\n") << readFile(pane.file("stderr.txt"));
}

TEST(ExitPaths, FatalSignalRestoresThePaneAndEndsByTheSignal) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Folder folder;
    // The sanitizer build would report the signal and exit 1 itself; here the program's own
    // handler must hand the pane back and re-raise with the action found at start.
    Tmux tmux("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0\" " +
                  programCommand("--data " + shellQuote(ZK_SOURCE_DIR) + " --mute --fps 20"),
              folder.path);
    const Before before = startPane(tmux);
    ASSERT_TRUE(waitForShow(tmux)) << tmux.state();
    ASSERT_EQ(kill(tmux.pid(), SIGSEGV), 0);
    expectHandedBack(tmux, before, std::to_string(128 + SIGSEGV));
}

// ---- the show's own ends --------------------------------------------------------------------------

// A short module: a looped tone, and the end-of-show command 0xFF on the given row of its only
// pattern (speed 6, tempo 125: 120 ms a row; row 9 is 1.08 s in).
ItModule endingModule(int32_t endRow = 9) {
    ItModule m;
    m.name = "ending fixture";
    m.channels = 2;
    m.initialSpeed = 6;
    m.initialTempo = 125;
    m.samples.push_back(fixture::sineSample(6000));
    ItPattern p = itPatternMake(32);
    itCell(p, 0, 1).note = IT_NOTE_C5;
    itCell(p, 0, 1).instrument = 1;
    itCell(p, endRow, 0).effect = itEffect('Z');
    itCell(p, endRow, 0).parameter = 0xFF;
    m.patterns = {p};
    m.orders = {0};
    return m;
}

TEST(ExitPaths, TheMusicsEndCommandEndsTheShow) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Folder folder;
    linkData(folder.path, {"vanteo-quillbrass.it"});
    std::string error;
    ASSERT_TRUE(itWriteFile(endingModule(), folder.path + "/data/vanteo-quillbrass.it", error)) << error;
    Tmux tmux(programCommand("--data " + shellQuote(folder.path) + " --mute --fps 20"), folder.path);
    const Before before = startPane(tmux);
    ASSERT_TRUE(tmux.waitFor([&] { return exists(tmux.file("rc")); })) << tmux.capture(false);
    // It ended by itself, not before the command's row was heard.
    EXPECT_GE(Clock::now() - before.go, std::chrono::milliseconds(1080));
    expectHandedBack(tmux, before, "0");
    EXPECT_EQ(readFile(tmux.file("stderr.txt")), "");
}

TEST(ExitPaths, AMissingTextArtFileEndsWithStatusOneAndItsMessage) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Folder folder;
    linkData(folder.path, {"yeah.txt"});
    Tmux tmux(programCommand("--data " + shellQuote(folder.path) + " --mute --fps 20"), folder.path);
    const Before before = startPane(tmux);
    // The message is readable on the primary screen, below what the pane showed.
    expectHandedBack(tmux, before, "1", paneRows({"loadASCII - file not found: data/yeah.txt"}));
}

TEST(ExitPaths, NoTerminalAtAllEndsWithStatusOneAndAMessage) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Folder folder;
    // A session of its own (no controlling terminal), input and output away from the pane: only
    // standard error still reaches it, to say why there is no show.
    std::ofstream(folder.path + "/stderr.txt").close();
    Tmux tmux("sh -c 'echo $$ > pid; exec setsid -w \"$0\" \"$@\"' " + shellQuote(ZK_PROGRAM) + " --data " +
                  shellQuote(ZK_SOURCE_DIR) + " </dev/null >stdout.txt 2>/dev/tty",
              folder.path);
    const Before before = startPane(tmux);
    expectHandedBack(
        tmux, before, "1",
        paneRows({"zkvsquorb: no terminal to show on: there is no controlling terminal and standard "
                  "output is not a terminal.",
                  "Run it in a terminal, or use an offline mode (--render, --video, --record, --dump, "
                  "--bench); see --help."}));
    EXPECT_EQ(readFile(tmux.file("stdout.txt")), "");
}

// ---- no sound device --------------------------------------------------------------------------------

// The show with sound asked for where no device opens. The sound system is pointed at an empty
// sound configuration, so that no device opens on any machine and the sound library complains on
// standard error as it does without sound hardware; standard error is the pane, as for a viewer.
TEST(NoSoundDevice, TheShowRunsInTimeQuietlyAndSaysSoAfterwards) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Folder folder;
    linkData(folder.path, {"vanteo-quillbrass.it"});
    std::string error;
    constexpr int32_t END_ROW = 24; // 2.88 s
    ASSERT_TRUE(itWriteFile(endingModule(END_ROW), folder.path + "/data/vanteo-quillbrass.it", error))
        << error;
    std::ofstream(folder.path + "/empty-sound.conf").close();
    Tmux tmux("SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=" + shellQuote(folder.path + "/empty-sound.conf") +
                  " sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' " + shellQuote(ZK_PROGRAM) + " --data " +
                  shellQuote(folder.path) + " --fps 20 2>/dev/tty",
              folder.path);
    const Before before = startPane(tmux);
    ASSERT_TRUE(waitForShow(tmux)) << tmux.state();
    const auto shown = Clock::now();
    // Whatever the sound system says while it probes must not reach the show's screen.
    int32_t captures = 0;
    while (!exists(tmux.file("rc.tmp")) && !exists(tmux.file("rc")) && Clock::now() - shown < WAIT) {
        const std::string screen = tmux.capture(false);
        if (tmux.state().find("alt=1") == std::string::npos) break;
        EXPECT_EQ(screen.find("ALSA"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("SDL"), std::string::npos) << screen;
        ++captures;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(captures, 0);
    ASSERT_TRUE(tmux.waitFor([&] { return exists(tmux.file("rc")); })) << tmux.capture(false);
    // In time: the end command arrives when the music, played at its own pace, reaches it, and not
    // before (the music started after the command was let go).
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before.go).count();
    EXPECT_GE(ran, END_ROW * 120) << "the silent music ran fast";
    EXPECT_LT(ran, END_ROW * 120 + 30000) << "the silent music did not keep time";
    EXPECT_EQ(readFile(tmux.file("rc")), "0\n") << readFile(tmux.file("shell-stderr.txt"));
    EXPECT_EQ(readFile(tmux.file("stty.after")), readFile(tmux.file("stty.before")));
    // Exactly one line after the show, below what the pane showed before it.
    const std::vector<std::string> was = lines(before.screen);
    std::vector<std::string> now = lines(tmux.run("capture-pane -p -J -t zk"));
    while (!now.empty() && now.back().find_first_not_of(' ') == std::string::npos) now.pop_back();
    ASSERT_EQ(now.size(), 3u) << tmux.capture(false);
    EXPECT_EQ(now[0].substr(0, 10), "zk-before-");
    EXPECT_EQ(now[1].substr(0, 10), "zk-before-");
    const std::string line = now[2].substr(0, now[2].find_last_not_of(' ') + 1);
    EXPECT_EQ(line.rfind("zkvsquorb: no sound device could be opened (", 0), 0u) << line;
    const std::string end = "); the show ran silent";
    EXPECT_TRUE(line.size() > end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0)
        << line;
    const std::string tail = before.state.substr(before.state.find(" cursor="));
    const std::string after = tmux.state();
    EXPECT_EQ(after.substr(after.find(" cursor=")), tail) << after;
}

} // namespace

// Stopped with Ctrl-Z, the show holds its music and its clock: the end command on row 25 (3 s of
// music) comes 3 s of running after the start, however long the show was stopped.
TEST(ExitPaths, CtrlZHoldsTheMusicAndTheClockUntilFg) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Folder folder;
    linkData(folder.path, {"vanteo-quillbrass.it"});
    std::string error;
    ASSERT_TRUE(itWriteFile(endingModule(25), folder.path + "/data/vanteo-quillbrass.it", error)) << error;
    ShellPane pane(folder.path);
    pane.type("echo ready > ready");
    ASSERT_TRUE(pane.waitFor([&] { return exists(pane.file("ready")); }));
    const auto start = Clock::now();
    pane.type(programCommand("--data " + shellQuote(folder.path) + " --mute --fps 20"));
    ASSERT_TRUE(pane.waitFor([&] { return exists(pane.file("pid")); }));
    const std::string pid = readFile(pane.file("pid")).substr(0, readFile(pane.file("pid")).find('\n'));
    const std::string stat = "/proc/" + pid + "/stat";
    ASSERT_TRUE(pane.waitFor([&] { return pane.state().find("alt=1") != std::string::npos; })) << pane.state();
    pane.run("send-keys -t zk C-z");
    ASSERT_TRUE(pane.waitFor([&] { return readFile(stat).find(") T ") != std::string::npos; })) << readFile(stat);
    const auto stopped = Clock::now();
    // The time the show stays stopped is what this test is about, so it sleeps on purpose.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    pane.type("fg; echo $? > t; mv t rc");
    const auto resumed = Clock::now();
    ASSERT_TRUE(pane.waitFor([&] { return exists(pane.file("rc")); })) << pane.run("capture-pane -p -t zk");
    EXPECT_EQ(readFile(pane.file("rc")), "0\n");
    const auto ran = (stopped - start) + (Clock::now() - resumed);
    // Without the hold the end would arrive at once after fg: the clock would have run on.
    EXPECT_GE(Clock::now() - resumed, std::chrono::milliseconds(500));
    EXPECT_GE(ran, std::chrono::milliseconds(2900));
}
