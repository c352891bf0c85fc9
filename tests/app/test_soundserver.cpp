// The live show through a real sound server: a private PulseAudio daemon with a null sink, the
// program in a tmux pane playing into it, the sink's monitor captured with parec and compared with
// the offline recording of the same stretch. No silence may be inserted, and at the scene cut the
// picture must be within one frame of the sound.
#include "lib/audiosync.h"

#include "fixtures/shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using fixture::Clock;
using fixture::exists;
using fixture::readFile;
using fixture::shellQuote;


bool have(const char* program) {
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

int readPid(const std::string& path) {
    const std::string text = readFile(path);
    return text.empty() ? 0 : std::atoi(text.c_str());
}

bool waitFor(const auto& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// A private daemon in a folder of its own, with the environment its clients need as a shell prefix.
struct SoundServer {
    std::string dir;
    std::string env;
    int pid = 0;

    SoundServer() {
        char pattern[] = "/tmp/zk-soundserver.XXXXXX";
        dir = mkdtemp(pattern);
        mkdir((dir + "/run").c_str(), 0700);
        std::FILE* conf = std::fopen((dir + "/client.conf").c_str(), "w");
        std::fputs("autospawn = no\n", conf);
        std::fclose(conf);
        env = "HOME=" + shellQuote(dir) + " XDG_RUNTIME_DIR=" + shellQuote(dir + "/run") +
              " PULSE_RUNTIME_PATH=" + shellQuote(dir + "/run") + " PULSE_CLIENTCONFIG=" + shellQuote(dir + "/client.conf");
        std::system(("cd " + shellQuote(dir) + "; " + env +
                     " pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=no -L module-null-sink"
                     " -L module-native-protocol-unix >pulse.log 2>&1 & echo $! > " + shellQuote(dir + "/pulse.pid"))
                        .c_str());
        pid = readPid(dir + "/pulse.pid");
    }
    bool ready() const {
        return waitFor([&] { return std::system((env + " pactl info >/dev/null 2>&1").c_str()) == 0; });
    }
    ~SoundServer() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitFor([&] { return kill(pid, 0) != 0; }, std::chrono::seconds(5));
        std::system(("rm -rf " + shellQuote(dir)).c_str());
    }
};

TEST(SoundServer, LiveShowPlaysWithoutDropoutsAndTheCutMeetsItsSound) {
    for (const char* p : {"pulseaudio", "pactl", "parec", "tmux"}) {
        if (!have(p)) GTEST_SKIP() << p << " is not installed";
    }
    SoundServer server;
    ASSERT_TRUE(server.ready()) << readFile(server.dir + "/pulse.log");
    const std::string dir = server.dir;
    // From 17.5 s: the cut to scene 10 at 19.2 s comes after the start has settled.
    const double seek = 17.5, seconds = 4.5;

    // The monitor, through a fifo so that stopping parec ends the capture.
    struct Monitor {
        std::string fifo;
        SyncCapture capture;
        std::thread reader;
        int parec = 0;
        void stop() {
            if (parec > 0) kill(parec, SIGTERM);
            parec = 0;
            // Should parec never have opened the fifo, this lets the reader's open return.
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            if (reader.joinable()) reader.join();
        }
        ~Monitor() { stop(); }
    } monitor;
    monitor.fifo = dir + "/monitor";
    ASSERT_EQ(mkfifo(monitor.fifo.c_str(), 0600), 0);
    monitor.reader = std::thread([&monitor] {
        const int fd = open(monitor.fifo.c_str(), O_RDONLY);
        if (fd < 0) return;
        syncCaptureRead(fd, &monitor.capture, nullptr);
        close(fd);
    });
    std::system(("cd " + shellQuote(dir) + "; " + server.env +
                 " parec --raw --format=s16le --rate=44100 --channels=2 --latency-msec=5 -d null.monitor"
                 " >monitor 2>parec.log & echo $! > " + shellQuote(dir + "/parec.pid"))
                    .c_str());
    monitor.parec = readPid(dir + "/parec.pid");
    ASSERT_GT(monitor.parec, 0);
    // The capture must be running before the show's sound starts.
    ASSERT_TRUE(waitFor([&] {
        return std::system((server.env + " pactl list short source-outputs 2>/dev/null | grep -q .").c_str()) == 0;
    })) << readFile(dir + "/parec.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));

    const std::string tmux = "tmux -L zksound" + std::to_string(getpid()) + " -f /dev/null";
    const std::string show = server.env + " SDL_AUDIODRIVER=pulseaudio " + shellQuote(ZK_PROGRAM) + " --data " +
                             shellQuote(ZK_SOURCE_DIR) + " --seek " + std::to_string(seek) + " --frame-log " +
                             shellQuote(dir + "/frames.log") + " 2>" + shellQuote(dir + "/show.err");
    ASSERT_EQ(std::system((tmux + " new-session -d -x 80 -y 50 " + shellQuote(show)).c_str()), 0);
    // `seconds` of the show from its first frame.
    EXPECT_TRUE(waitFor([&] { return !readFile(dir + "/frames.log").empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    std::system((tmux + " send-keys Escape 2>/dev/null").c_str());
    EXPECT_TRUE(waitFor([&] { return std::system((tmux + " has-session 2>/dev/null").c_str()) != 0; }));
    std::system((tmux + " kill-server 2>/dev/null").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    monitor.stop();
    const SyncCapture& capture = monitor.capture;

    // The same stretch offline.
    const std::string reference = dir + "/reference.wav";
    ASSERT_EQ(std::system((shellQuote(ZK_PROGRAM) + " --data " + shellQuote(ZK_SOURCE_DIR) + " --from " +
                           std::to_string(seek) + " --to " + std::to_string(seek + seconds + 1) + " --wav " +
                           shellQuote(reference) + " >/dev/null")
                              .c_str()),
              0);
    std::vector<int16_t> referenceSound;
    ASSERT_TRUE(syncWavLoad(reference, &referenceSound));
    std::vector<SyncFrame> frames;
    ASSERT_TRUE(syncFrameLogLoad(dir + "/frames.log", &frames)) << readFile(dir + "/show.err");
    std::vector<SyncEventAt> events;
    const std::string module = std::string(ZK_SOURCE_DIR) + "/data/vanteo-quillbrass.it";
    ASSERT_TRUE(syncModuleEvents(module.c_str(), &events));
    const int64_t start = syncStartFrame(module.c_str(), static_cast<int32_t>(std::lround(seek * 1000)));

    const SyncReport report = syncMeasure(capture, referenceSound, start, frames, events);
    std::string text;
    {
        char* buffer = nullptr;
        size_t size = 0;
        std::FILE* out = open_memstream(&buffer, &size);
        syncReportPrint(report, out);
        std::fclose(out);
        text = buffer;
        std::free(buffer);
    }
    ASSERT_TRUE(report.alignment.found) << text;
    // The show's sound from its first frame on, bit for bit: nothing inserted, nothing else changed.
    EXPECT_EQ(report.alignment.segments.front().referenceFrame, 0) << text;
    EXPECT_GT(report.alignment.referenceEnd, static_cast<int64_t>((seconds - 1.5) * 44100)) << text;
    EXPECT_TRUE(report.alignment.dropouts.empty()) << text;
    EXPECT_EQ(report.alignment.mismatches, 0) << text;
    // The cut, and the motion around it, within one frame (17 ms) of the sound. What the show
    // decides is the frame that shows the cut and when its time is read; how long the frame then
    // takes to draw and write is the machine's (a sanitizer build, a loaded machine), so the cut's
    // offset is taken at the moment the frame's time was read.
    ASSERT_EQ(report.cuts.size(), 1u) << text;
    EXPECT_EQ(report.cuts[0].scene, 10) << text;
    double offset = report.cuts[0].offsetMs;
    for (const SyncFrame& f : frames) {
        if (f.scene == 10 && f.showMs >= 19150) {
            offset -= static_cast<double>(f.ns - f.startNs) / 1e6;
            break;
        }
    }
    EXPECT_LE(std::fabs(offset), 17.0) << text;
    EXPECT_LE(std::fabs(report.lagMeanMs), 17.0) << text;
}

} // namespace
