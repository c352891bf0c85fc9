// The live show on a slow terminal of the test's own: a pty whose other side is read at a fixed
// rate, below what the show writes in its busy parts, decoded with libvterm. A terminal that
// answers the status requests gets a picture that keeps up with the show clock (each capture is
// matched against the show's --dump of the same stretch), and ESC ends what it shows at once; a
// terminal that never answers still gets the whole show, and the line after the show says that
// frames went out without flow control.
#ifdef ZK_HAVE_VTERM

#include "fixtures/celllook.h"
#include "fixtures/shell.h"
#include "platform/cp437.h"
#include "platform/termencode.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using fixture::Clock;
using fixture::readFile;
using fixture::shellQuote;

constexpr int32_t W = 80, H = 50, CELLS = W * H;
constexpr size_t SLOW_RATE = 125 * 1000; // bytes per second: 1 Mbit/s
// The link's buffers between the program's pty and the terminal (a remote shell's channel and
// socket buffers, say): the pty is drained into them at once, the terminal reads them at SLOW_RATE.
constexpr size_t LINK_BUFFER = 512 * 1024;
constexpr auto TICK = std::chrono::milliseconds(5);

// One cell as compared: how it looks (cells drawn with other codes that look the same are equal).
uint32_t cellKey(char32_t ch, int32_t fg, int32_t bg) {
    const CellLook l = cellLookOf(ch, fg & 15, bg & 15);
    return static_cast<uint32_t>(l.glyph) << 8 | static_cast<uint32_t>(l.fg & 15) << 4 |
           static_cast<uint32_t>(l.bg & 15);
}

struct DumpFrame {
    int32_t ms;
    std::vector<uint32_t> cells;
};

// The frames of a --dump file.
std::vector<DumpFrame> readDump(const std::string& path) {
    const std::string d = readFile(path);
    std::vector<DumpFrame> frames;
    constexpr size_t FRAME = 8 + 2 * CELLS;
    if (d.size() < 8 || d.compare(0, 8, "ZKCELLS1") != 0) return frames;
    for (size_t at = 8; at + FRAME <= d.size(); at += FRAME) {
        DumpFrame f;
        uint32_t ms = 0;
        std::memcpy(&ms, d.data() + at, 4);
        f.ms = static_cast<int32_t>(ms);
        f.cells.resize(CELLS);
        for (int32_t i = 0; i < CELLS; ++i) {
            const uint8_t ch = static_cast<uint8_t>(d[at + 8 + i]);
            const uint8_t at8 = static_cast<uint8_t>(d[at + 8 + CELLS + i]);
            f.cells[static_cast<size_t>(i)] = cellKey(cp437ToUnicode(ch), at8 & 15, at8 >> 4);
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

int32_t colourOf(const VTermColor& c) {
    if (!VTERM_COLOR_IS_INDEXED(&c) || c.indexed.idx > 15) return -1;
    return terminalAnsiIndex(c.indexed.idx);
}

struct Capture {
    double atSeconds; // since the first frame arrived
    std::vector<uint32_t> cells;
};

struct SlowRun {
    bool started = false;     // the first frame arrived
    std::vector<Capture> captures;
    double escToExit = -1;    // seconds from ESC to the program's end
    double escToRestore = -1; // seconds from ESC to the terminal reading the screen's hand-back
    bool exited = false;
    int status = -1;
    int32_t requests = 0;
    std::vector<uint32_t> lastShown; // the screen just before it was handed back
    std::string stderrText;
};

struct Options {
    double seekSeconds;
    bool answer;       // answer the status requests
    double escAfter;   // seconds after the first frame to type ESC; < 0: wait for the end
    double maxSeconds; // the whole run at most
};

// Runs the program on a pty whose other side is read at SLOW_RATE and decoded frame by frame.
SlowRun runSlow(const Options& o, const std::string& folder) {
    SlowRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
    const std::string slave = ptsname(master);
    winsize ws{};
    ws.ws_col = W;
    ws.ws_row = H;
    ioctl(master, TIOCSWINSZ, &ws);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    // Everything the child needs, made before the fork.
    const std::string seek = std::to_string(o.seekSeconds);
    const std::string errPath = folder + "/stderr.txt";
    std::vector<std::string> args = {ZK_PROGRAM, "--mute", "--colors", "terminal", "--data", ZK_SOURCE_DIR,
                                     "--seek", seek};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string envs[] = {"TERM=xterm-256color", "LC_ALL=C.UTF-8", "HOME=" + folder,
                          std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // The child: a session of its own with the pty as its controlling terminal.
        setsid();
        const int s = open(slave.c_str(), O_RDWR);
        const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (s < 0 || e < 0) _exit(127);
        dup2(s, 0);
        dup2(s, 1);
        dup2(e, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) {
        close(master);
        return run;
    }

    VTerm* vt = vterm_new(H, W);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const auto snapshot = [&] {
        std::vector<uint32_t> cells(CELLS);
        for (int32_t i = 0; i < CELLS; ++i) {
            VTermScreenCell c{};
            vterm_screen_get_cell(screen, VTermPos{i / W, i % W}, &c);
            const int32_t fg = colourOf(c.fg), bg = colourOf(c.bg);
            cells[static_cast<size_t>(i)] =
                c.attrs.reverse ? cellKey(c.chars[0], bg, fg) : cellKey(c.chars[0], fg, bg);
        }
        return cells;
    };

    // What has been read but not shown yet: a terminal with synchronized output shows a frame when
    // its end arrives.
    std::string link;
    std::string pending;
    std::string recent;
    const auto endsWith = [&](const char* s) {
        const size_t n = std::strlen(s);
        return recent.size() >= n && recent.compare(recent.size() - n, n, s) == 0;
    };
    const Clock::time_point begin = Clock::now();
    Clock::time_point first{}, esc{};
    bool escSent = false, restored = false, hungUp = false;
    double nextCapture = 1.0;
    double allowance = 0;
    Clock::time_point tick = begin;
    while (Clock::now() - begin < std::chrono::duration<double>(o.maxSeconds)) {
        tick += TICK;
        std::this_thread::sleep_until(tick);
        const Clock::time_point now = Clock::now();
        // The fixed rate: what this tick allows, with no more than two ticks saved up.
        allowance = std::min(allowance + SLOW_RATE * std::chrono::duration<double>(TICK).count(),
                             2 * SLOW_RATE * std::chrono::duration<double>(TICK).count());
        while (link.size() < LINK_BUFFER) {
            char buffer[4096];
            const ssize_t got = read(master, buffer, std::min(sizeof buffer, LINK_BUFFER - link.size()));
            if (got > 0) {
                link.append(buffer, static_cast<size_t>(got));
                continue;
            }
            if (got < 0 && errno == EIO) hungUp = true; // every copy of the other side is closed
            break;
        }
        const size_t n = std::min(link.size(), static_cast<size_t>(allowance));
        if (n > 0) {
            allowance -= static_cast<double>(n);
            for (size_t i = 0; i < n; ++i) {
                pending += link[i];
                recent += link[i];
                if (recent.size() > 16) recent.erase(0, recent.size() - 16);
                if (endsWith("\x1b[?2026h") && !run.started) {
                    run.started = true;
                    first = now;
                }
                if (endsWith("\x1b[?1049l") && run.lastShown.empty()) run.lastShown = snapshot();
                if (endsWith("\x1b[?2026l") || endsWith("\x1b[?1049l")) {
                    vterm_input_write(vt, pending.data(), pending.size());
                    pending.clear();
                }
                if (endsWith("\x1b[?1049l") && escSent && !restored) {
                    restored = true;
                    run.escToRestore = std::chrono::duration<double>(now - esc).count();
                }
                if (endsWith("\x1b[5n")) {
                    run.requests++;
                    if (o.answer && write(master, "\x1b[0n", 4) != 4) break;
                }
            }
            link.erase(0, n);
        }
        if (run.started && !escSent) {
            const double since = std::chrono::duration<double>(now - first).count();
            if (since >= nextCapture && (o.escAfter < 0 || since < o.escAfter)) {
                run.captures.push_back({since, snapshot()});
                nextCapture += 0.25;
            }
            if (o.escAfter >= 0 && since >= o.escAfter) {
                if (write(master, "\x1b", 1) != 1) break;
                escSent = true;
                esc = now;
            }
        }
        if (!run.exited) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                run.exited = true;
                run.status = status;
                if (escSent) run.escToExit = std::chrono::duration<double>(now - esc).count();
            }
        }
        if (run.exited && hungUp && link.empty()) break;
    }
    if (!run.exited) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (!pending.empty()) vterm_input_write(vt, pending.data(), pending.size());
    vterm_free(vt);
    close(master);
    run.stderrText = readFile(errPath);
    return run;
}

struct Lag {
    std::vector<double> seconds; // per matched capture
    int32_t unmatched = 0;
};

// For each capture, the show-clock time minus the time of the dump frame it shows. The dump frame is
// the closest one (fewest differing cells) of those up to the clock, the latest among equals, so a
// picture that does not change does not count as behind.
Lag lagOf(const SlowRun& run, const std::vector<DumpFrame>& dump, double seekSeconds) {
    Lag lag;
    for (const Capture& c : run.captures) {
        const double clockMs = seekSeconds * 1000 + c.atSeconds * 1000;
        std::vector<std::pair<int32_t, int32_t>> scores; // ms, cells that differ
        int32_t best = CELLS + 1;
        int32_t bestMs = 0;
        for (const DumpFrame& f : dump) {
            if (f.ms > clockMs + 50 || f.ms < clockMs - 5000) continue;
            int32_t differ = 0;
            for (int32_t i = 0; i < CELLS; ++i) differ += f.cells[static_cast<size_t>(i)] != c.cells[static_cast<size_t>(i)];
            scores.emplace_back(f.ms, differ);
            if (differ <= best) {
                best = differ;
                bestMs = f.ms;
            }
        }
        // The live frames fall between the dump's, and the dither differs from one millisecond to the
        // next, so even the right frame differs in a tenth to a third of the cells; in the busy parts
        // the frames 40 ms or more away differ in far more. A capture is timed when its best frame
        // is close (a quarter of the cells or fewer differ: also a picture that stays the same) or
        // stands out clearly from all those further away.
        int32_t away = CELLS + 1;
        for (const auto& [ms, differ] : scores)
            if (std::abs(ms - bestMs) >= 40) away = std::min(away, differ);
        if (best >= CELLS / 4 && best * 5 > away * 4) {
            lag.unmatched++;
            continue;
        }
        lag.seconds.push_back((clockMs - bestMs) / 1000.0);
    }
    return lag;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    return v[i];
}

struct Folder {
    std::string path;
    Folder() {
        char pattern[] = "/tmp/zk-slow-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { std::system(("rm -rf " + shellQuote(path)).c_str()); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

// The show's own frames of a stretch, at 60 a second.
std::vector<DumpFrame> dumpOf(const Folder& folder, double from, double to) {
    const std::string path = folder.path + "/show.dump";
    char range[64];
    std::snprintf(range, sizeof range, " --from %.3f --to %.3f", from, to);
    const std::string command = shellQuote(ZK_PROGRAM) + " --data " + shellQuote(ZK_SOURCE_DIR) +
                                " --fps 60 --dump " + shellQuote(path) + range + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return readDump(path);
}

TEST(SlowTerminal, PictureKeepsUpWithTheClockAndEscEndsItAtOnce) {
    // The busy part of the show, which writes far more than this terminal reads.
    Folder folder;
    const double seek = 46;
    const double escAfter = 9;
    const std::vector<DumpFrame> dump = dumpOf(folder, seek, seek + escAfter + 1);
    ASSERT_FALSE(dump.empty());
    const SlowRun run = runSlow({seek, true, escAfter, 60}, folder.path);
    ASSERT_TRUE(run.started) << run.stderrText;
    ASSERT_TRUE(run.exited);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_GT(run.requests, 0);
    const Lag lag = lagOf(run, dump, seek);
    std::string figures;
    for (double s : lag.seconds) figures += std::to_string(s).substr(0, 5) + " ";
    // Nearly every capture is one of the show's frames, the picture at most 0.3 s behind the clock
    // at the 95th percentile, and the screen handed back within half a second of ESC.
    EXPECT_LE(lag.unmatched, static_cast<int32_t>(run.captures.size() / 10)) << figures;
    ASSERT_GE(lag.seconds.size(), 20u);
    EXPECT_LE(percentile(lag.seconds, 0.95), 0.3) << figures;
    EXPECT_GE(run.escToRestore, 0);
    EXPECT_LE(run.escToRestore, 0.5);
    EXPECT_LE(run.escToExit, 1.5);
    EXPECT_EQ(run.stderrText.find("flow control"), std::string::npos) << run.stderrText;
    std::printf("lag p50 %.3f p95 %.3f max %.3f s over %zu captures (%d unmatched); ESC: screen back "
                "after %.3f s, program gone after %.3f s\n",
                percentile(lag.seconds, 0.5), percentile(lag.seconds, 0.95), percentile(lag.seconds, 1.0),
                lag.seconds.size(), lag.unmatched, run.escToRestore, run.escToExit);
}

TEST(SlowTerminal, ATerminalThatNeverAnswersStillGetsTheWholeShow) {
    // The last seconds of the show, to the music's end.
    Folder folder;
    const double seek = 218;
    const std::vector<DumpFrame> dump = dumpOf(folder, seek, 1000);
    ASSERT_FALSE(dump.empty());
    const SlowRun run = runSlow({seek, false, -1, 60}, folder.path);
    ASSERT_TRUE(run.started) << run.stderrText;
    ASSERT_TRUE(run.exited);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    // Requests went out, one outstanding at a time once the terminal was given up on.
    EXPECT_GE(run.requests, 1);
    EXPECT_LE(run.requests, 8);
    EXPECT_NE(run.stderrText.find("without flow control"), std::string::npos) << run.stderrText;
    // The last frame shown before the hand-back is the show's last.
    ASSERT_EQ(run.lastShown.size(), static_cast<size_t>(CELLS));
    int32_t differ = 0;
    for (int32_t i = 0; i < CELLS; ++i)
        differ += run.lastShown[static_cast<size_t>(i)] != dump.back().cells[static_cast<size_t>(i)];
    EXPECT_LT(differ, CELLS / 20);
}

} // namespace

#endif
