// The program with --window on a private X server with a window manager: it opens its window with
// the show's title at 640x800, F11 and Alt+Enter switch full screen on and off, Space holds the
// picture and lets it go, and ESC, closing the window and the ending signals end it with status 0.
// Without a display it says why on one line and exits with 1.
#include "fixtures/xserver.h"
#include "show/show.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using fixture::XServer;

struct Program {
    pid_t pid = -1;
    std::filesystem::path logs;

    // Starts the program with `env` added to its environment (NAME=value; NAME= removes it).
    Program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        logs = std::filesystem::temp_directory_path() / ("zk_windowmode_" + std::to_string(getpid()));
        std::filesystem::create_directories(logs);
        pid = fork();
        if (pid == 0) {
            setsid();
            for (const std::string& e : env) {
                const size_t eq = e.find('=');
                if (eq + 1 == e.size())
                    unsetenv(e.substr(0, eq).c_str());
                else
                    setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
            }
            const int in = open("/dev/null", O_RDONLY);
            const int out = open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<std::string> copy = args;
            std::string name = ZK_PROGRAM;
            std::vector<char*> argv{name.data()};
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(ZK_PROGRAM, argv.data());
            _exit(127);
        }
    }
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(logs);
    }
    // The exit status (128 + signal when killed), or -1 when it has not ended within the wait.
    int wait() {
        const auto end = fixture::Clock::now() + fixture::WAIT;
        while (fixture::Clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    std::string err() const { return fixture::readFile((logs / "err").string()); }
};

TEST(WindowMode, WithoutADisplaySaysWhyAndExitsOne) {
    struct Case {
        std::vector<std::string> env;
        const char* message;
    };
    const Case cases[] = {
        {{"DISPLAY=", "WAYLAND_DISPLAY="}, "zkvsquorb: cannot show the window: no display: neither DISPLAY nor "
                                           "WAYLAND_DISPLAY is set\n"},
        // A display named, but no server there. (The system's D-Bus library, which SDL's video
        // loads, leaves a block behind when that fails; the sanitizer build would report it.)
        {{"DISPLAY=:59999", "WAYLAND_DISPLAY=", "LSAN_OPTIONS=detect_leaks=0"},
         "zkvsquorb: cannot show the window: cannot open the display :59999"},
    };
    for (const Case& c : cases) {
        Program p({"--window", "--mute", "--check"}, c.env);
        EXPECT_EQ(p.wait(), 1) << c.message;
        const std::string err = p.err();
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

enum class Ending { ESCAPE, CLOSE, TERM, INT, HUP };

class WindowModeEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(WindowModeEnding, EndsWithStatusZero) {
    if (!fixture::haveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(fixture::haveProgram("xdotool") && fixture::haveProgram("xwd") && fixture::haveProgram("openbox"))
        << "xdotool, x11-apps and openbox";
    XServer x;
    ASSERT_TRUE(x.start(1280, 1024));
    ASSERT_TRUE(x.startWindowManager());
    Program p({"--window", "--mute", "--check"}, {"DISPLAY=" + x.display, "WAYLAND_DISPLAY="});
    // The window with the show's title at its size. (SDL may make the window again for the
    // renderer it picks, so a window found early can be gone a moment later.)
    unsigned long id = 0;
    const auto end = fixture::Clock::now() + fixture::WAIT;
    while (fixture::Clock::now() < end) {
        id = x.findWindow(SHOW_TITLE);
        if (id && x.windowSize(id) == std::make_pair(640, 800)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(id, 0u) << p.err();
    ASSERT_EQ(x.windowSize(id), std::make_pair(640, 800));
    const std::string window = std::to_string(id);
    x.run("xdotool windowactivate --sync " + window);

    const auto waitForSize = [&](std::pair<int32_t, int32_t> size) {
        for (int i = 0; i < 200 && x.windowSize(id) != size; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        return x.windowSize(id);
    };
    switch (GetParam()) {
    case Ending::ESCAPE: {
        // Full screen on and off, by either key.
        for (const char* key : {"F11", "alt+Return"}) {
            x.run(std::string("xdotool key ") + key);
            EXPECT_EQ(waitForSize({1280, 1024}), std::make_pair(1280, 1024)) << key;
            EXPECT_NE(x.run("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN"),
                      std::string::npos);
            x.run(std::string("xdotool key ") + key);
            EXPECT_EQ(waitForSize({640, 800}), std::make_pair(640, 800)) << key;
        }
        // Space holds the moving card; a second Space lets it go on.
        x.run("xdotool key space");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string held = x.run("xwd -silent -id " + window);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_TRUE(held == x.run("xwd -silent -id " + window)) << "the picture moved while paused";
        x.run("xdotool key space");
        bool moved = false;
        for (int i = 0; i < 100 && !moved; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            moved = held != x.run("xwd -silent -id " + window);
        }
        EXPECT_TRUE(moved) << "the picture stood after resuming";
        x.run("xdotool key Escape");
        break;
    }
    case Ending::CLOSE:
        x.run("xdotool key alt+F4"); // the window manager's close: the window is asked to close
        break;
    case Ending::TERM: kill(p.pid, SIGTERM); break;
    case Ending::INT: kill(p.pid, SIGINT); break;
    case Ending::HUP: kill(p.pid, SIGHUP); break;
    }
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_EQ(x.findWindow(SHOW_TITLE), 0u);
}

std::string endingName(const ::testing::TestParamInfo<Ending>& info) {
    static const char* const NAMES[] = {"Escape", "CloseWindow", "Sigterm", "Sigint", "Sighup"};
    return NAMES[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Endings, WindowModeEnding,
                         ::testing::Values(Ending::ESCAPE, Ending::CLOSE, Ending::TERM, Ending::INT, Ending::HUP),
                         endingName);

} // namespace
