// The command line: help and version, values, refused options, and the program without a terminal.
#include "app/cli.h"

#include <gtest/gtest.h>

#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// What one cliParse call returned, filled in and printed. The text options are pointers into the
// arguments that parse keeps, not copies.
struct Parsed {
    int32_t status;
    CliOptions options;
    std::string out, err;
};

// Reads from the start whatever the file position is. The rewind matters in both uses: cliParse
// has just written through the same FILE, and a child process shares its file offset with the
// parent.
std::string readAll(FILE* f) {
    std::string s;
    std::rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
    return s;
}

// Calls cliParse inside the test process with an argv built as main would get it; the program name
// is added here, so tests pass only what follows it.
Parsed parse(std::vector<std::string> given) {
    // The options point into the arguments, so they are kept for the whole test program.
    static std::deque<std::vector<std::string>> kept;
    // A deque does not move its elements on push_back, so the results of earlier calls stay
    // readable while a test parses again.
    kept.push_back(std::move(given));
    std::vector<std::string>& args = kept.back();
    // The name goes in before any pointer is taken, because the insertion shifts the strings and a
    // short string keeps its characters inside the object itself.
    args.insert(args.begin(), "zkvsquorb");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // argv ends in a null pointer that argc does not count: for one given argument argc is 2 and
    // argv has 3 entries.
    argv.push_back(nullptr);
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    Parsed p{};
    p.status = cliParse(static_cast<int>(args.size()), argv.data(), &p.options, out, err);
    // Read before fclose, which deletes a tmpfile.
    p.out = readAll(out);
    p.err = readAll(err);
    std::fclose(out);
    std::fclose(err);
    return p;
}

TEST(Cli, NoArgumentsIsTheShow) {
    const Parsed p = parse({});
    EXPECT_EQ(p.status, CLI_CONTINUE);
    // -1 stands for no --fps given; 0 is a value of its own, as the Values test shows.
    EXPECT_EQ(p.options.fps, -1);
    EXPECT_EQ(p.options.colours, TerminalColours::AUTO);
    EXPECT_FALSE(p.options.check);
}

TEST(Cli, HelpAndVersionGoToStandardOutput) {
    for (const char* arg : {"-h", "--help"}) {
        const Parsed p = parse({arg});
        EXPECT_EQ(p.status, 0);
        EXPECT_NE(p.out.find("Usage: zkvsquorb"), std::string::npos);
        // Each option is looked for by name, and the name is printed on failure, so an option
        // missing from the help text is easy to find.
        for (const char* option :
             {"--fps", "--colors", "--data", "--check", "--mute", "--seek", "--render", "--video", "--record",
              "--wav", "--dump", "--bench", "--from", "--to", "--font", "--frame-log", "--window",
              "--video-quality"})
            EXPECT_NE(p.out.find(option), std::string::npos) << option;
        // No escape byte may appear, so the help stays plain text when it is piped or saved.
        EXPECT_EQ(p.out.find('\x1b'), std::string::npos);
        EXPECT_TRUE(p.err.empty());
    }
    for (const char* arg : {"-V", "--version"}) {
        const Parsed p = parse({arg});
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.out, std::string("zkvsquorb ") + ZK_VERSION + "\n");
    }
}

// Covers both spellings, "--fps 0" and "--fps=1000", and both ends of the accepted range; 1001 and
// -1 are among the refused values below.
TEST(Cli, Values) {
    Parsed p = parse({"--fps", "0", "--colors=truecolor", "--check", "--mute", "--data", "."});
    EXPECT_EQ(p.status, CLI_CONTINUE);
    EXPECT_EQ(p.options.fps, 0);
    EXPECT_EQ(p.options.colours, TerminalColours::TRUECOLOR);
    EXPECT_TRUE(p.options.check);
    EXPECT_TRUE(p.options.mute);
    // --window goes together with --mute, --seek and --check; the offline modes it refuses are in
    // the table of bad command lines.
    p = parse({"--window", "--mute", "--seek", "30", "--fps", "50", "--font", "8x8", "--check"});
    EXPECT_EQ(p.status, CLI_CONTINUE);
    EXPECT_TRUE(p.options.window);
    EXPECT_STREQ(p.options.font, "8x8");
    EXPECT_EQ(p.options.fps, 50);
    p = parse({"--fps=1000", "--colors", "vga"});
    EXPECT_EQ(p.options.fps, 1000);
    EXPECT_EQ(p.options.colours, TerminalColours::VGA);
}

TEST(Cli, BadCommandLinesExitTwoWithAHint) {
    // The message is searched for as a part of the error output, so the text around it may change
    // freely.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // "--fps -1" must be reported as a bad value, which means that a word starting with a dash is
    // still taken as the value of the option before it. "60x" and the empty value show that the
    // whole word has to be a number. The --window conflicts are given in both orders, yet the
    // message names --window first each time.
    const std::vector<Case> cases = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"-x"}, "unknown option '-x'"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"--fps"}, "option '--fps' needs a value"},
        {{"--fps", "abc"}, "bad value 'abc' for --fps"},
        {{"--fps", "-1"}, "bad value '-1' for --fps"},
        {{"--fps", "1001"}, "bad value '1001' for --fps"},
        {{"--fps", "60x"}, "bad value '60x' for --fps"},
        {{"--fps="}, "bad value '' for --fps"},
        {{"--colors", "rainbow"}, "bad value 'rainbow' for --colors"},
        {{"--seek", "-3"}, "bad value '-3' for --seek"},
        {{"--check=yes"}, "option '--check' takes no value"},
        {{"--video-quality", "best"}, "bad value 'best' for --video-quality (share, sharp or high)"},
        {{"--video-quality"}, "option '--video-quality' needs a value"},
        {{"--font", "9x14"}, "bad value '9x14' for --font (8x16 or 8x8)"},
        {{"--window", "--render", "frames"}, "'--window' cannot be combined with '--render' (an offline mode)"},
        {{"--dump", "a.dump", "--window"}, "'--window' cannot be combined with '--dump' (an offline mode)"},
        {{"--window", "--bench"}, "'--window' cannot be combined with '--bench' (an offline mode)"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.status, 2) << c.message;
        EXPECT_NE(p.err.find(c.message), std::string::npos) << p.err;
        EXPECT_NE(p.err.find("Try 'zkvsquorb --help'"), std::string::npos) << p.err;
        EXPECT_TRUE(p.out.empty());
    }
}

TEST(Cli, OfflineOptionsAreParsed) {
    Parsed p = parse({"--seek", "12.5", "--frame-log", "frames.log"});
    ASSERT_EQ(p.status, CLI_CONTINUE);
    // 12.5, like 3 and 4 below, has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(p.options.seekSeconds, 12.5);
    EXPECT_STREQ(p.options.frameLog, "frames.log");
    // Several offline outputs may be asked for in one command line; only the parsing is tested
    // here, no mode is run.
    p = parse({"--render", "out", "--video", "a.mp4", "--record", "a.cast", "--wav", "a.wav", "--dump",
               "a.dump", "--bench", "--from", "3", "--to", "4", "--font", "8x8"});
    ASSERT_EQ(p.status, CLI_CONTINUE);
    EXPECT_STREQ(p.options.renderDir, "out");
    EXPECT_STREQ(p.options.videoFile, "a.mp4");
    EXPECT_STREQ(p.options.recordFile, "a.cast");
    EXPECT_STREQ(p.options.wavFile, "a.wav");
    EXPECT_STREQ(p.options.dumpFile, "a.dump");
    EXPECT_TRUE(p.options.bench);
    EXPECT_EQ(p.options.fromSeconds, 3.0);
    EXPECT_EQ(p.options.toSeconds, 4.0);
    EXPECT_STREQ(p.options.font, "8x8");
    EXPECT_EQ(p.options.videoQuality, VideoQuality::SHARE) << "the default";
    EXPECT_EQ(parse({"--video-quality", "high"}).options.videoQuality, VideoQuality::HIGH);
    EXPECT_EQ(parse({"--video-quality", "sharp"}).options.videoQuality, VideoQuality::SHARP);
    EXPECT_EQ(parse({"--video-quality=share"}).options.videoQuality, VideoQuality::SHARE);
}

// ---- the program itself ---------------------------------------------------------------------------

struct ProgramRun {
    int status; // exit status, or 128 + signal
    std::string out, err;
};

// Runs the program in a new session: no controlling terminal, standard input from /dev/null,
// output to files.
ProgramRun runDetached(const std::vector<std::string>& args) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    // Nothing has been written to the two files yet, so the child inherits no buffered text that
    // could come out twice.
    const pid_t pid = fork();
    if (pid == 0) {
        // A forked child does not lead a process group, so setsid succeeds. Without it the program
        // could still reach the terminal the tests were started from through /dev/tty.
        setsid();
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        std::vector<char*> argv;
        std::string program = ZK_PROGRAM;
        argv.push_back(program.data());
        // The program works from the folder that holds data/.
        std::string dataOption = "--data", dataDir = ZK_SOURCE_DIR;
        argv.push_back(dataOption.data());
        argv.push_back(dataDir.data());
        std::vector<std::string> copy = args;
        // The given arguments follow the default --data, so a test can pass --data again, and the
        // second one is then expected to count. The copy supplies writable strings that live until
        // execv.
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream flushing
        // inherited from the test process, and 127 matches none of the statuses the tests expect.
        _exit(127);
    }
    int status = 0;
    // There is no time limit, so use only command lines with which the program ends by itself.
    waitpid(pid, &status, 0);
    ProgramRun r{};
    // A crash cannot pass for a normal exit: signal 11 gives 128 + 11 = 139, while the expected
    // statuses are 0, 1 and 2.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readAll(out);
    r.err = readAll(err);
    std::fclose(out);
    std::fclose(err);
    return r;
}

// --check needs a terminal just as the show does. The message has to point to --render, which
// works without one, and neither stream may carry escape sequences.
TEST(Program, WithoutATerminalSaysSoAndExitsOne) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
        const ProgramRun r = runDetached(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("no terminal to show on"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--render"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    }
}

// Checks that the statuses of the parser come out as exit statuses of the real program. An
// unusable --render folder ends with 1, an unusable --data folder with 2 like a bad command line,
// and both are tried without a terminal.
TEST(Program, CommandLineStatuses) {
    ProgramRun r = runDetached({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: zkvsquorb"), std::string::npos);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    r = runDetached({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("zkvsquorb ") + ZK_VERSION + "\n");
    r = runDetached({"--nope"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Try 'zkvsquorb --help'"), std::string::npos);
    r = runDetached({"--render", "/nonexistent/zk/frames"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent/zk/frames"), std::string::npos) << r.err;
    r = runDetached({"--data", "/nonexistent/zk"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not a folder"), std::string::npos) << r.err;
}

} // namespace
