// The offline runs of the program end to end: the built program run in a folder of its own, its
// outputs read back and checked against what the test works out itself. PNG frames against the
// dumped grids drawn with the VGA font, an asciicast decoded by a terminal emulator against the
// dumped grids, a video through ffprobe, the benchmark's figures against the dump, repeat runs,
// and exports that fail or are interrupted leaving nothing under a final name.
//
// Two kinds of show folder: a fixture with the texts the loader insists on and a small module
// whose commands select scene 5, then scene 0, and end the show at 2760 ms (the other assets are
// missing, so the scenes draw with empty ones), and the show's own data/.
#include "fixtures/celllook.h"
#include "fixtures/png.h"
#include "fixtures/syncmodule.h"
#include "lib/itwriter.h"
#include "platform/cp437.h"
#include "platform/gridpicture.h"
#include "platform/recording.h"
#include "platform/terminal.h"
#include "platform/vgafont.h"
#include "textscreen/textscreen.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fixture::readPng;

constexpr int32_t W = 80, H = 50, CELLS = W * H;
constexpr size_t DUMP_RECORD = 8 + 2 * CELLS;

// ---- running the program ---------------------------------------------------------------------------

struct ProgramRun {
    int status; // exit status, or 128 + signal
    std::string out, err;
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts the program in `cwd` in a session of its own (no terminal, standard input from
// /dev/null), its output going to files in `logs`.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& logs) {
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open((logs + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((logs + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<std::string> copy = args;
        std::string name = program;
        std::vector<char*> argv{name.data()};
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int waitStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A folder for one test under the test's temporary folder, removed afterwards.
struct Folder {
    std::string path;
    explicit Folder(const std::string& name) {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string test = std::string(t->test_suite_name()) + "-" + t->name();
        for (char& c : test)
            if (c == '/') c = '-';
        path = ::testing::TempDir() + "/zk-offline-" + std::to_string(getpid()) + "-" + test + "-" + name;
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Runs the program from `cwd` and waits for it.
ProgramRun runIn(const std::string& cwd, const std::vector<std::string>& args, const std::string& program = ZK_PROGRAM) {
    Folder logs("logs");
    ProgramRun r{};
    r.status = waitStatus(startProgram(program, args, cwd, logs.path));
    r.out = readText(logs / "out");
    r.err = readText(logs / "err");
    return r;
}

// The fixture show folder: data/ with the eight texts and, when asked, the module.
void makeFixtureShow(const std::string& dir, bool withModule) {
    fs::create_directories(dir + "/data");
    for (const char* name :
         {"panamericaANSI", "fuck", "yeah", "credits-0", "credits-1", "credits-2", "credits-3", "credits-4"}) {
        std::ofstream(dir + "/data/" + name + ".txt") << name << "\nsecond line of " << name << "\n";
    }
    if (!withModule) return;
    std::string error;
    ASSERT_TRUE(itWriteFile(fixture::syncModule(), dir + "/data/vanteo-quillbrass.it", error)) << error;
}

const std::string SHOW_DATA = ZK_SOURCE_DIR; // the folder that holds the show's own data/

// Files in a folder, by name (hidden temporaries included).
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- reading the outputs ----------------------------------------------------------------------------

struct DumpFrame {
    uint32_t timeMs;
    int8_t scene;
    uint8_t subMode, postEffect, fadeIndex;
    std::array<uint8_t, CELLS> chars, attrs;
};

std::vector<DumpFrame> readDump(const std::string& path) {
    const std::vector<uint8_t> b = readBytes(path);
    std::vector<DumpFrame> frames;
    EXPECT_GE(b.size(), 8u) << path;
    if (b.size() < 8) return frames;
    EXPECT_EQ(std::memcmp(b.data(), "ZKCELLS1", 8), 0);
    EXPECT_EQ((b.size() - 8) % DUMP_RECORD, 0u) << "whole records";
    for (size_t at = 8; at + DUMP_RECORD <= b.size(); at += DUMP_RECORD) {
        DumpFrame f{};
        const uint8_t* r = b.data() + at;
        f.timeMs = static_cast<uint32_t>(r[0] | r[1] << 8 | r[2] << 16 | static_cast<uint32_t>(r[3]) << 24);
        f.scene = static_cast<int8_t>(r[4]);
        f.subMode = r[5];
        f.postEffect = r[6];
        f.fadeIndex = r[7];
        std::memcpy(f.chars.data(), r + 8, CELLS);
        std::memcpy(f.attrs.data(), r + 8 + CELLS, CELLS);
        frames.push_back(f);
    }
    return frames;
}

// The VGA colours by console index, as the show's pictures use them.
constexpr uint32_t VGA_RGB[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                  0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The grid as the test draws it: each cell its glyph, set pixels in the foreground colour (low
// nibble), the others in the background colour (high nibble).
std::vector<uint8_t> drawGrid(const VgaFont& font, const DumpFrame& f) {
    const int32_t pw = W * 8, ph = H * font.height;
    std::vector<uint8_t> rgb(static_cast<size_t>(pw) * ph * 3);
    for (int32_t y = 0; y < ph; ++y) {
        for (int32_t x = 0; x < pw; ++x) {
            const int32_t i = (y / font.height) * W + x / 8;
            const bool set = (font.rows[f.chars[i]][y % font.height] >> (7 - x % 8)) & 1;
            const uint32_t c = VGA_RGB[set ? f.attrs[i] & 15 : f.attrs[i] >> 4];
            uint8_t* p = &rgb[(static_cast<size_t>(y) * pw + x) * 3];
            p[0] = static_cast<uint8_t>(c >> 16);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c);
        }
    }
    return rgb;
}

// One output event of an asciicast, its text decoded from JSON.
struct CastEvent {
    double seconds;
    std::string text;
};

void appendUtf8(std::string& s, uint32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes a JSON string starting after its opening quote; returns false on a malformed one.
bool jsonString(const std::string& line, size_t& i, std::string& out) {
    while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') return true;
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= line.size()) return false;
        const char e = line[i++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            if (i + 4 > line.size()) return false;
            uint32_t c16 = static_cast<uint32_t>(std::stoul(line.substr(i, 4), nullptr, 16));
            i += 4;
            if (c16 >= 0xD800 && c16 < 0xDC00 && line.compare(i, 2, "\\u") == 0) {
                const uint32_t low = static_cast<uint32_t>(std::stoul(line.substr(i + 2, 4), nullptr, 16));
                i += 6;
                c16 = 0x10000 + ((c16 - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(out, c16);
            break;
        }
        default: return false;
        }
    }
    return false;
}

struct Cast {
    std::string header;
    std::vector<CastEvent> events;
};

Cast readCast(const std::string& path) {
    Cast cast;
    std::ifstream in(path, std::ios::binary);
    std::getline(in, cast.header);
    for (std::string line; std::getline(in, line);) {
        CastEvent e{};
        char* end = nullptr;
        EXPECT_EQ(line.rfind("[", 0), 0u) << line.substr(0, 40);
        e.seconds = std::strtod(line.c_str() + 1, &end);
        const size_t at = static_cast<size_t>(end - line.c_str());
        EXPECT_EQ(line.compare(at, 8, ", \"o\", \""), 0) << line.substr(0, 40);
        size_t i = at + 8;
        EXPECT_TRUE(jsonString(line, i, e.text)) << line.substr(0, 40);
        EXPECT_EQ(line.substr(i), "]");
        cast.events.push_back(e);
    }
    return cast;
}

// Whether the bytes are whole, well-formed UTF-8 characters.
bool wholeUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// ---- --help and the manual --------------------------------------------------------------------------

// Every option of the command line.
const std::vector<std::string> OPTIONS = {"-h",     "--help",  "-V",   "--version", "--mute",   "--fps",
                                          "--colors", "--seek", "--data", "--check", "--from",  "--to",
                                          "--render", "--video", "--record", "--wav", "--dump", "--font",
                                          "--bench",  "--frame-log", "--window", "--video-quality"};

bool holdsWord(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const char after = at + word.size() < text.size() ? text[at + word.size()] : ' ';
        const char before = at > 0 ? text[at - 1] : ' ';
        if (!std::isalnum(static_cast<unsigned char>(after)) && after != '-' && before != '-') return true;
    }
    return false;
}

TEST(OfflineProgram, HelpAndTheManualListEveryOption) {
    Folder dir("run");
    const ProgramRun r = runIn(dir.path, {"--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The manual writes a minus as \-.
    std::string manual = readText(std::string(ZK_SOURCE_DIR) + "/doc/zkvsquorb.6");
    ASSERT_FALSE(manual.empty());
    for (size_t at; (at = manual.find("\\-")) != std::string::npos;) manual.erase(at, 1);
    for (const std::string& option : OPTIONS) {
        EXPECT_TRUE(holdsWord(r.out, option)) << option << " missing from --help:\n" << r.out;
        EXPECT_TRUE(holdsWord(manual, option)) << option << " missing from the manual";
    }
    // And nothing else: every long option --help names is one of them.
    for (size_t at = r.out.find("--"); at != std::string::npos; at = r.out.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < r.out.size() && (std::isalnum(static_cast<unsigned char>(r.out[end])) || r.out[end] == '-')) ++end;
        const std::string word = r.out.substr(at, end - at);
        EXPECT_NE(std::find(OPTIONS.begin(), OPTIONS.end(), word), OPTIONS.end()) << word;
    }
}

// ---- PNG frames -------------------------------------------------------------------------------------

struct RenderCase {
    const char* font;
    int32_t glyphHeight;
    const char* from;
    const char* to;
    int32_t fps;
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.font << " " << c.from << ".." << c.to; }

class OfflineRender : public ::testing::TestWithParam<RenderCase> {};

// One run writes both the PNG frames and the cell dump: every frame's picture is, pixel for
// pixel, its dumped grid drawn with the font.
TEST_P(OfflineRender, FramesAreTheDumpedGridsDrawnWithTheFont) {
    const RenderCase& c = GetParam();
    auto font = std::make_unique<VgaFont>();
    char error[512] = {};
    if (!vgaFontLoad(c.glyphHeight, CP437_UNICODE.data(), font.get(), error, sizeof error)) GTEST_SKIP() << error;
    Folder dir("run");
    const ProgramRun r = runIn(dir.path, {"--data", SHOW_DATA, "--render", "frames", "--dump", "cells.bin", "--font", c.font,
                                   "--from", c.from, "--to", c.to, "--fps", std::to_string(c.fps)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<DumpFrame> frames = readDump(dir / "cells.bin");
    const int64_t first = static_cast<int64_t>(std::ceil(std::atof(c.from) * c.fps));
    int64_t last = first;
    while ((last + 1) * 1000 / c.fps <= std::llround(std::atof(c.to) * 1000.0)) ++last;
    ASSERT_EQ(static_cast<int64_t>(frames.size()), last - first + 1);
    EXPECT_EQ(listing(dir / "frames").size(), frames.size()) << "one PNG per frame and nothing else";
    std::map<int32_t, int32_t> scenes;
    for (size_t n = 0; n < frames.size(); ++n) {
        const int64_t k = first + static_cast<int64_t>(n);
        EXPECT_EQ(frames[n].timeMs, static_cast<uint32_t>(k * 1000 / c.fps));
        scenes[frames[n].scene]++;
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06lld.png", static_cast<long long>(k));
        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> png = readPng(dir / "frames" + "/" + name, &w, &h);
        ASSERT_EQ(w, 640u) << name;
        ASSERT_EQ(h, static_cast<uint32_t>(H * c.glyphHeight)) << name;
        const std::vector<uint8_t> want = drawGrid(*font, frames[n]);
        ASSERT_EQ(png.size(), want.size());
        size_t firstDiff = 0;
        while (firstDiff < png.size() && png[firstDiff] == want[firstDiff]) ++firstDiff;
        EXPECT_EQ(firstDiff, png.size()) << name << ": first difference at pixel " << firstDiff / 3 % 640 << ","
                                         << firstDiff / 3 / 640;
    }
    // The runs are chosen across a change of scene.
    EXPECT_EQ(scenes.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Fonts, OfflineRender,
                         ::testing::Values(RenderCase{"8x16", 16, "92.5", "93.5", 4},
                                           RenderCase{"8x8", 8, "98.8", "99.8", 4}),
                         [](const ::testing::TestParamInfo<RenderCase>& i) {
                             return std::string("font") + (i.param.glyphHeight == 16 ? "8x16" : "8x8");
                         });

// ---- asciicast against the dump ---------------------------------------------------------------------

#ifdef ZK_HAVE_VTERM
} // namespace
#include <vterm.h>
namespace {

// A terminal emulator fed with the recording.
struct Emulator {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    Emulator() {
        vt = vterm_new(H, W);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    ~Emulator() { vterm_free(vt); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;
    void feed(const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); }
    VTermScreenCell cell(int32_t x, int32_t y) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen, VTermPos{y, x}, &c);
        return c;
    }
};

// The console index a decoded colour stands for, or -1.
int32_t consoleIndexOf(const VTermColor& c, TerminalColours mode) {
    if (mode == TerminalColours::TRUECOLOR) {
        if (!VTERM_COLOR_IS_RGB(&c)) return -1;
        const uint32_t rgb = static_cast<uint32_t>(c.rgb.red) << 16 | static_cast<uint32_t>(c.rgb.green) << 8 | c.rgb.blue;
        for (int32_t i = 0; i < 16; ++i)
            if (VGA_RGB[i] == rgb) return i;
        return -1;
    }
    if (!VTERM_COLOR_IS_INDEXED(&c) || c.indexed.idx > 15) return -1;
    return terminalAnsiIndex(c.indexed.idx);
}

// Every cell of the emulated screen against the grid: it looks as the grid's cell does (the glyph
// and each colour where it shows, a cell drawn another way that looks the same allowed), never bold.
::testing::AssertionResult showsGrid(const Emulator& em, const DumpFrame& f, TerminalColours mode) {
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const VTermScreenCell c = em.cell(x, y);
            const int32_t i = y * W + x;
            const uint8_t ch = f.chars[i], at = f.attrs[i];
            if (c.chars[1] != 0 || c.width != 1 || c.attrs.bold)
                return ::testing::AssertionFailure() << "cell " << x << "," << y << ": not one plain character";
            const int32_t fg = consoleIndexOf(c.fg, mode), bg = consoleIndexOf(c.bg, mode);
            const CellLook got = c.attrs.reverse ? cellLookOf(c.chars[0], bg, fg) : cellLookOf(c.chars[0], fg, bg);
            const CellLook want = cellLookOf(cp437ToUnicode(ch), at & 15, at >> 4);
            if (got != want)
                return ::testing::AssertionFailure() << "cell " << x << "," << y << ": " << got << " for code 0x"
                                                     << std::hex << int(ch) << " attribute 0x" << int(at) << std::dec
                                                     << " (want " << want << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

struct CastCase {
    const char* name;
    bool showData; // the show's own data, or the fixture
    const char* colours;
    TerminalColours mode;
    const char* from;
    const char* to;
};

void PrintTo(const CastCase& c, std::ostream* os) { *os << c.name; }

class OfflineCast : public ::testing::TestWithParam<CastCase> {};

// --record and --dump of the same run: the recording, played into a terminal emulator up to each
// frame's time, shows that frame's grid; each event is whole UTF-8 and holds exactly the bytes
// the frame encoder gives for that frame.
TEST_P(OfflineCast, DecodedRecordingShowsEveryDumpedGrid) {
    const CastCase& c = GetParam();
    Folder dir("run");
    std::string data = SHOW_DATA;
    if (!c.showData) {
        makeFixtureShow(dir / "show", true);
        data = dir / "show";
    }
    std::vector<std::string> args = {"--data", data, "--record", "show.cast", "--dump", "cells.bin", "--fps", "10",
                                     "--colors", c.colours, "--from", c.from};
    if (*c.to) args.insert(args.end(), {"--to", c.to});
    const ProgramRun r = runIn(dir.path, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<DumpFrame> frames = readDump(dir / "cells.bin");
    const Cast cast = readCast(dir / "show.cast");
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(cast.header, "{\"version\": 2, \"width\": 80, \"height\": 50, \"env\": {\"TERM\": \"xterm-256color\"}}");
    ASSERT_GE(cast.events.size(), 2u);
    // First the codes that take the screen, at time 0.
    EXPECT_EQ(cast.events[0].seconds, 0.0);
    EXPECT_NE(cast.events[0].text.find("\x1b[?7l"), std::string::npos);
    EXPECT_EQ(cast.events[0].text.find("\x1b]4;") != std::string::npos, c.mode == TerminalColours::VGA);

    const uint32_t startMs = frames[0].timeMs;
    TerminalEncoder encoder{};
    terminalEncoderReset(&encoder, c.mode, terminalViewFor(W, H, W, H), W, H);
    std::vector<char> encoded(TERMINAL_FRAME_BYTES_MAX);
    Emulator em;
    size_t next = 0;
    std::map<int32_t, int32_t> scenes;
    for (const DumpFrame& f : frames) {
        SCOPED_TRACE(testing::Message() << "frame at " << f.timeMs << " ms");
        scenes[f.scene]++;
        const size_t n = terminalEncodeFrame(&encoder, f.chars.data(), f.attrs.data(), encoded.data(), encoded.size());
        // The events up to this frame's time: none between frames, and this frame's own exactly
        // when the encoder has bytes for it.
        const auto eventMs = [&](size_t e) {
            return startMs + static_cast<uint32_t>(std::llround(cast.events[e].seconds * 1000.0));
        };
        if (next == 0) em.feed(cast.events[next++].text);
        if (n > 0) {
            ASSERT_LT(next, cast.events.size());
            ASSERT_EQ(eventMs(next), f.timeMs);
            ASSERT_TRUE(wholeUtf8(cast.events[next].text));
            ASSERT_EQ(cast.events[next].text, std::string(encoded.data(), n));
            em.feed(cast.events[next++].text);
        } else {
            ASSERT_TRUE(next == cast.events.size() || eventMs(next) > f.timeMs);
        }
        ASSERT_TRUE(showsGrid(em, f, c.mode));
    }
    EXPECT_EQ(next, cast.events.size()) << "no events after the last frame";
    EXPECT_EQ(scenes.size(), 2u) << "the runs are chosen across a change of scene";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OfflineCast,
    ::testing::Values(CastCase{"fixture_terminal", false, "terminal", TerminalColours::TERMINAL, "0", ""},
                      CastCase{"show_auto", true, "auto", TerminalColours::TERMINAL, "19", "20"},
                      CastCase{"show_vga", true, "vga", TerminalColours::VGA, "89.5", "90.5"},
                      CastCase{"show_truecolor", true, "truecolor", TerminalColours::TRUECOLOR, "118", "119"}),
    [](const ::testing::TestParamInfo<CastCase>& i) { return std::string(i.param.name); });
#endif

// ---- the cell dump's frame fields, and the end of the show -------------------------------------------

// The fixture's module selects scene 5 at once, scene 0 at 2520 ms and ends the show at 2760 ms:
// the run stops on its own on the frame that reaches the end command.
TEST(OfflineDump, RecordsTheSceneOfEveryFrameAndStopsAtTheEndOfTheShow) {
    Folder dir("run");
    makeFixtureShow(dir / "show", true);
    const ProgramRun r = runIn(dir.path, {"--data", dir / "show", "--dump", "cells.bin", "--fps", "10"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<DumpFrame> frames = readDump(dir / "cells.bin");
    ASSERT_EQ(frames.size(), 29u); // 0 .. 2800 ms
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k].timeMs, 100 * k);
        EXPECT_EQ(frames[k].scene, frames[k].timeMs < 2520 ? 5 : 0) << frames[k].timeMs;
    }
    // The fixture's 0x10 and 0x80 set sub-mode 0 and fade 0; the 0x20 and 0x30..0x32 are not
    // sequencer commands.
    EXPECT_EQ(frames.back().subMode, 0);
    EXPECT_EQ(frames.back().fadeIndex, 0);
}

// ---- video ----------------------------------------------------------------------------------------

bool haveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// ffprobe's answer for one entry of one stream ("v:0" or "a:0").
std::string probe(const std::string& file, const char* stream, const char* entry, bool countFrames = false) {
    Folder logs("probe");
    const pid_t pid = startProgram("/usr/bin/env",
                                   {"ffprobe", "-v", "error", "-select_streams", stream,
                                    countFrames ? "-count_frames" : "-hide_banner", "-show_entries", entry, "-of",
                                    "default=noprint_wrappers=1:nokey=1", file},
                                   logs.path, logs.path);
    EXPECT_EQ(waitStatus(pid), 0) << readText(logs / "err");
    std::string out = readText(logs / "out");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

double seconds(const std::string& hms) { // "00:00:01.107000000" or "1.033"
    const size_t colon = hms.rfind(':');
    if (colon == std::string::npos) return std::atof(hms.c_str());
    return std::atof(hms.substr(0, 2).c_str()) * 3600 + std::atof(hms.substr(3, 2).c_str()) * 60 +
           std::atof(hms.substr(colon + 1).c_str());
}

struct VideoCase {
    const char* file;
    const char* fps;
    int32_t frames;
    const char* videoCodec;
    const char* audioCodec;
    const char* audioLength; // the ffprobe entry that holds the sound's length
    double slack;            // the codec's own padding of the sound, in seconds
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.file << " at " << c.fps << " fps"; }

class OfflineVideo : public ::testing::TestWithParam<VideoCase> {};

// --video of the first second: one frame per 1/fps from 0 to 1 s, both ends included, upscaled
// 2x, in 4:2:0, and sound exactly as long as the frames. Frame 0 decoded again is the PNG of the
// same run, doubled, within the losses of the codec.
TEST_P(OfflineVideo, FrameCountAndSoundLengthAsFfprobeReportsThem) {
    const VideoCase& c = GetParam();
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    Folder dir("run");
    // The archival quality: its frame 0 is within a level of the PNG (the shared one is checked by
    // OfflineVideoQuality).
    const ProgramRun r = runIn(dir.path, {"--data", SHOW_DATA, "--video", c.file, "--video-quality", "high", "--render",
                                          "frames", "--to", "1", "--fps", c.fps});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"frames", c.file})) << "the sound file is gone";
    const std::string video = dir / c.file;
    EXPECT_EQ(probe(video, "v:0", "stream=codec_name"), c.videoCodec);
    EXPECT_EQ(probe(video, "v:0", "stream=width"), "1280");
    EXPECT_EQ(probe(video, "v:0", "stream=height"), "1600");
    EXPECT_EQ(probe(video, "v:0", "stream=pix_fmt"), "yuv420p");
    EXPECT_EQ(probe(video, "v:0", "stream=r_frame_rate"), std::string(c.fps) + "/1");
    EXPECT_EQ(probe(video, "v:0", "stream=nb_read_frames", true), std::to_string(c.frames));
    EXPECT_EQ(probe(video, "a:0", "stream=codec_name"), c.audioCodec);
    EXPECT_EQ(probe(video, "a:0", "stream=channels"), "2");
    const double shown = c.frames / std::atof(c.fps);
    const double sound = seconds(probe(video, "a:0", c.audioLength));
    EXPECT_GE(sound, shown - 0.003) << "sound for every frame, the last one included";
    EXPECT_LE(sound, shown + c.slack);

    // Frame 0 against the PNG: the mean error per channel is below one level (0.5 for H.264,
    // 0.2 for VP9 here); a wrong size, scaling or channel order would be tens.
    const std::string raw = dir / "frame0.rgb";
    const pid_t pid = startProgram("/usr/bin/env",
                                   {"ffmpeg", "-v", "error", "-nostdin", "-i", video, "-frames:v", "1", "-f",
                                    "rawvideo", "-pix_fmt", "rgb24", raw},
                                   dir.path, dir.path);
    ASSERT_EQ(waitStatus(pid), 0) << readText(dir / "err");
    const std::vector<uint8_t> decoded = readBytes(raw);
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> png = readPng(dir / "frames/frame_000000.png", &w, &h);
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(4) * w * h * 3);
    double error = 0, signal = 0;
    for (uint32_t y = 0; y < 2 * h; ++y) {
        for (uint32_t x = 0; x < 2 * w; ++x) {
            for (int k = 0; k < 3; ++k) {
                const int a = decoded[(static_cast<size_t>(y) * 2 * w + x) * 3 + k];
                const int b = png[(static_cast<size_t>(y / 2) * w + x / 2) * 3 + k];
                error += std::abs(a - b);
                signal += b;
            }
        }
    }
    const double samples = 4.0 * w * h * 3;
    EXPECT_GT(signal / samples, 5.0) << "the first frame is not black";
    EXPECT_LT(error / samples, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Containers, OfflineVideo,
                         ::testing::Values(VideoCase{"show.mp4", "30", 31, "h264", "aac", "stream=duration", 0.003},
                                           VideoCase{"show.webm", "10", 11, "vp9", "opus", "stream_tags=DURATION",
                                                     0.015}),
                         [](const ::testing::TestParamInfo<VideoCase>& i) {
                             return std::string(std::strstr(i.param.file, ".mp4") ? "mp4" : "webm");
                         });

// The three qualities of an .mp4 on a busy moment of the show (the gear fields): all browser-ready
// 4:2:0 at twice the size of the PNG frames (H.264 High profile, or AV1 for the sharp one), the
// shared one several times smaller than the archival one, the small ones with their index before
// the pictures (so that a browser plays them as they load), and all close to the doubled PNG
// frames of the same moments, at the start, middle and end of 0.3 s.
TEST(OfflineVideoQuality, ShareIsSmallPlaysAsItLoadsAndStaysCloseToTheFrames) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    struct Quality {
        const char* name;
        const char* codec;
        const char* profile;
        bool indexFirst;
        double meanErrorMax; // of 255, per channel: about 1.5 times the figures measured here
                             // (share 11-12.5, sharp 0.9-2.2, high 1.1-1.7); a wrong size, scaling
                             // or channel order gives tens
    };
    const Quality qualities[] = {{"share", "h264", "High", true, 18.0},
                                 {"sharp", "av1", "Main", true, 3.3},
                                 {"high", "h264", "High", false, 3.0}};
    Folder dir("quality");
    std::map<std::string, size_t> sizes;
    constexpr int64_t FIRST = 3120; // 104 s at 30 fps
    for (const Quality& q : qualities) {
        SCOPED_TRACE(q.name);
        const std::string file = std::string(q.name) + ".mp4";
        const std::string frames = std::string(q.name) + "-frames";
        const ProgramRun r = runIn(dir.path, {"--data", SHOW_DATA, "--video", file, "--video-quality", q.name,
                                              "--render", frames, "--from", "104", "--to", "104.3"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << "nothing but errors on the standard error";
        const std::string video = dir / file;
        EXPECT_EQ(probe(video, "v:0", "stream=codec_name"), q.codec);
        EXPECT_EQ(probe(video, "v:0", "stream=profile"), q.profile);
        EXPECT_EQ(probe(video, "v:0", "stream=pix_fmt"), "yuv420p");
        EXPECT_EQ(probe(video, "v:0", "stream=width"), "1280");
        const std::vector<uint8_t> bytes = readBytes(video);
        sizes[q.name] = bytes.size();
        const std::string text(bytes.begin(), bytes.end());
        const size_t moov = text.find("moov"), mdat = text.find("mdat");
        ASSERT_NE(moov, std::string::npos);
        ASSERT_NE(mdat, std::string::npos);
        if (q.indexFirst) {
            EXPECT_LT(moov, mdat) << "the index comes first";
        }

        const int64_t picks[] = {0, 4, 8};
        const std::string raw = dir / (std::string(q.name) + ".rgb");
        const pid_t pid = startProgram("/usr/bin/env",
                                       {"ffmpeg", "-v", "error", "-nostdin", "-i", video, "-vf",
                                        "select='eq(n\\,0)+eq(n\\,4)+eq(n\\,8)'", "-vsync", "0", "-f",
                                        "rawvideo", "-pix_fmt", "rgb24", raw},
                                       dir.path, dir.path);
        ASSERT_EQ(waitStatus(pid), 0) << readText(dir / "err");
        const std::vector<uint8_t> decoded = readBytes(raw);
        constexpr size_t PICTURE = 1280 * 1600 * 3;
        ASSERT_EQ(decoded.size(), 3 * PICTURE);
        for (size_t p = 0; p < 3; ++p) {
            char name[64];
            std::snprintf(name, sizeof name, "/frame_%06lld.png", static_cast<long long>(FIRST + picks[p]));
            uint32_t w = 0, h = 0;
            const std::vector<uint8_t> png = readPng(dir / frames + name, &w, &h);
            ASSERT_EQ(png.size(), static_cast<size_t>(640 * 800 * 3)) << name;
            double error = 0;
            for (uint32_t y = 0; y < 2 * h; ++y)
                for (uint32_t x = 0; x < 2 * w; ++x)
                    for (int k = 0; k < 3; ++k)
                        error += std::abs(decoded[p * PICTURE + (static_cast<size_t>(y) * 2 * w + x) * 3 + k] -
                                          png[(static_cast<size_t>(y / 2) * w + x / 2) * 3 + k]);
            EXPECT_LT(error / static_cast<double>(PICTURE), q.meanErrorMax) << "frame " << picks[p];
        }
    }
    EXPECT_LT(sizes["share"] * 3, sizes["high"]);
}

// A video made in parts side by side joins into one video of every frame in order: each decoded
// frame is the dumped grid of the same frame drawn with the font, within the losses of the
// near-lossless quality (3-4.5 of 255 per channel here, one decoded pixel of each doubled one; the
// neighbouring frame's grid is 44-76 away, as the gear fields change every frame, so a frame lost,
// doubled or out of order at a joint shows), with its sound, and with no part left behind. Three parts of 31
// frames give joints at frames 10 and 20; the first process goes on past its part for the dump.
TEST(OfflineVideoParts, PartsJoinIntoOneVideoOfEveryFrameInOrder) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    Folder dir("parts");
    setenv("ZK_VIDEO_PARTS", "3", 1);
    const ProgramRun r = runIn(dir.path, {"--data", SHOW_DATA, "--video", "show.mp4", "--video-quality",
                                          "high", "--dump", "cells.bin", "--from", "104", "--to", "105"});
    unsetenv("ZK_VIDEO_PARTS");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "nothing but errors on the standard error";
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"cells.bin", "show.mp4"})) << "no part is left";
    const std::string video = dir / "show.mp4";
    EXPECT_EQ(probe(video, "v:0", "stream=nb_read_frames", true), "31");
    EXPECT_EQ(probe(video, "a:0", "stream=codec_name"), "aac");
    EXPECT_GE(seconds(probe(video, "a:0", "stream=duration")), 31 / 30.0 - 0.003) << "sound for every frame";

    const std::vector<DumpFrame> cells = readDump(dir / "cells.bin");
    ASSERT_EQ(cells.size(), 31u);
    auto font = std::make_unique<VgaFont>();
    char error[256];
    ASSERT_TRUE(vgaFontLoad(16, CP437_UNICODE.data(), font.get(), error, sizeof error)) << error;
    const std::string raw = dir / "frames.rgb";
    const pid_t pid =
        startProgram("/usr/bin/env",
                     {"ffmpeg", "-v", "error", "-nostdin", "-i", video, "-vf", "scale=640:800:flags=neighbor",
                      "-f", "rawvideo", "-pix_fmt", "rgb24", raw},
                     dir.path, dir.path);
    ASSERT_EQ(waitStatus(pid), 0) << readText(dir / "err");
    const std::vector<uint8_t> decoded = readBytes(raw);
    // Decoded at the size of the picture: one pixel of each doubled one.
    constexpr size_t PW = 640, PH = 800, PICTURE = PW * PH * 3;
    ASSERT_EQ(decoded.size(), 31 * PICTURE);
    std::vector<uint8_t> picture(PW * PH * 3);
    for (size_t f = 0; f < cells.size(); ++f) {
        gridDrawRgb(*font, cells[f].chars.data(), cells[f].attrs.data(), TEXT_WIDTH, TEXT_HEIGHT,
                    picture.data());
        const uint8_t* frame = decoded.data() + f * PICTURE;
        double sum = 0;
        for (size_t i = 0; i < PICTURE; ++i) sum += std::abs(frame[i] - picture[i]);
        EXPECT_LT(sum / static_cast<double>(PICTURE), 8.0) << "frame " << f;
    }
}

// ---- the benchmark --------------------------------------------------------------------------------

struct BenchLine {
    bool total;
    int32_t scene;
    double fps, bytes;
    int64_t frames;
};

// --bench over the fixture's whole show: a line per scene and the total, whose frame counts are
// those of the dump of the same run and whose bytes per frame are the 16-colour encoder's over the
// dumped grids; then the music's line, whose seconds of music span the frames' times.
TEST(OfflineBench, SummaryLinesMatchTheDumpOfTheSameRun) {
    Folder dir("run");
    makeFixtureShow(dir / "show", true);
    const ProgramRun bench = runIn(dir.path, {"--data", dir / "show", "--bench", "--fps", "10"});
    ASSERT_EQ(bench.status, 0) << bench.err;
    const ProgramRun dump = runIn(dir.path, {"--data", dir / "show", "--dump", "cells.bin", "--fps", "10"});
    ASSERT_EQ(dump.status, 0) << dump.err;

    std::vector<BenchLine> lines;
    std::vector<std::string> musicLines;
    double musicMs = -1, musicSeconds = -1;
    std::stringstream s(bench.out);
    for (std::string line; std::getline(s, line);) {
        BenchLine b{};
        long long frames = 0;
        char tail = 0;
        if (line.rfind("music: ", 0) == 0) {
            EXPECT_EQ(std::sscanf(line.c_str(), "music: %lf ms per second of music, %lf s of music%c", &musicMs,
                                  &musicSeconds, &tail),
                      2)
                << line;
            musicLines.push_back(line);
            continue;
        }
        EXPECT_TRUE(musicLines.empty()) << "the music's line comes after the pictures' figures: " << line;
        if (std::sscanf(line.c_str(), "scene %d: %lf fps, %lf bytes/frame, %lld frames%c", &b.scene, &b.fps, &b.bytes,
                        &frames, &tail) == 4) {
            b.frames = frames;
        } else if (std::sscanf(line.c_str(), "total: %lf fps, %lf bytes/frame, %lld frames%c", &b.fps, &b.bytes,
                               &frames, &tail) == 3) {
            b.total = true;
            b.frames = frames;
        } else {
            // Other lines are the loaders' messages about the fixture's missing files.
            EXPECT_NE(line.rfind("scene ", 0), 0u) << line;
            EXPECT_NE(line.rfind("total", 0), 0u) << line;
            EXPECT_TRUE(lines.empty()) << "a message among the figures: " << line;
            continue;
        }
        EXPECT_GT(b.fps, 0) << line;
        lines.push_back(b);
    }
    ASSERT_EQ(lines.size(), 3u) << bench.out;
    ASSERT_TRUE(lines.back().total) << "the total comes last of the pictures' figures";
    ASSERT_EQ(musicLines.size(), 1u) << bench.out;
    EXPECT_EQ(bench.out.rfind("music: "), bench.out.rfind('\n', bench.out.size() - 2) + 1) << bench.out;
    EXPECT_GT(musicMs, 0) << musicLines[0];

    // The same figures worked out from the dump.
    const std::vector<DumpFrame> frames = readDump(dir / "cells.bin");
    std::map<int32_t, std::pair<int64_t, double>> perScene; // frames, bytes
    TerminalEncoder encoder{};
    terminalEncoderReset(&encoder, TerminalColours::TERMINAL, terminalViewFor(W, H, W, H), W, H);
    std::vector<char> encoded(TERMINAL_FRAME_BYTES_MAX);
    double bytes = 0;
    for (const DumpFrame& f : frames) {
        const size_t n = terminalEncodeFrame(&encoder, f.chars.data(), f.attrs.data(), encoded.data(), encoded.size());
        perScene[f.scene].first++;
        perScene[f.scene].second += static_cast<double>(n);
        bytes += static_cast<double>(n);
    }
    ASSERT_EQ(perScene.size(), 2u);
    size_t i = 0;
    for (const auto& [scene, figures] : perScene) { // ascending scene numbers, as the benchmark prints them
        SCOPED_TRACE(scene);
        EXPECT_EQ(lines[i].scene, scene);
        EXPECT_EQ(lines[i].frames, figures.first);
        EXPECT_NEAR(lines[i].bytes, figures.second / static_cast<double>(figures.first), 0.5);
        ++i;
    }
    EXPECT_EQ(lines.back().frames, static_cast<int64_t>(frames.size()));
    EXPECT_NEAR(lines.back().bytes, bytes / static_cast<double>(frames.size()), 0.5);
    // The music is mixed from the first frame's time to the last one's.
    ASSERT_FALSE(frames.empty());
    EXPECT_NEAR(musicSeconds, (static_cast<double>(frames.back().timeMs) - frames.front().timeMs) / 1000.0, 0.051);
}

// ---- repeat runs --------------------------------------------------------------------------------------

// The same settings give the same bytes: twice with every file output at once, and once asking
// for the dump alone (asking for more outputs changes nothing of the show).
TEST(OfflineRepeat, TwoRunsWriteTheSameBytes) {
    Folder dir("run");
    makeFixtureShow(dir / "show", true);
    const std::vector<std::string> settings = {"--data", dir / "show", "--fps", "8", "--from", "0.5"};
    for (const char* name : {"a", "b"}) {
        Folder out(name);
        std::vector<std::string> args = settings;
        args.insert(args.end(), {"--dump", out / "cells.bin", "--wav", out / "music.wav", "--record", out / "show.cast",
                                 "--render", out / "frames"});
        const ProgramRun r = runIn(dir.path, args);
        ASSERT_EQ(r.status, 0) << r.err;
        fs::rename(out.path, dir / name);
    }
    std::vector<std::string> alone = settings;
    alone.insert(alone.end(), {"--dump", "alone.bin"});
    ASSERT_EQ(runIn(dir.path, alone).status, 0);

    const std::vector<std::string> files = listing(dir / "a");
    EXPECT_EQ(files, (std::vector<std::string>{"cells.bin", "frames", "music.wav", "show.cast"}));
    for (const char* f : {"cells.bin", "music.wav", "show.cast"}) {
        const std::vector<uint8_t> a = readBytes(dir / "a/" + f);
        EXPECT_GT(a.size(), 1000u) << f;
        EXPECT_TRUE(a == readBytes(dir / "b/" + f)) << f;
    }
    const std::vector<std::string> pngs = listing(dir / "a/frames");
    EXPECT_EQ(pngs.size(), 20u); // 500 .. 2875 ms at 8 fps: the end command (2760 ms) arrives in the last
    EXPECT_EQ(pngs, listing(dir / "b/frames"));
    for (const std::string& p : pngs) EXPECT_TRUE(readBytes(dir / "a/frames/" + p) == readBytes(dir / "b/frames/" + p)) << p;
    EXPECT_TRUE(readBytes(dir / "alone.bin") == readBytes(dir / "a/cells.bin"));
}

// ---- failures and interruptions --------------------------------------------------------------------

// An output that cannot be put in place (its name is taken by a folder) fails the run with a
// message naming it, and leaves neither it nor a temporary behind.
TEST(OfflineFailure, AnOutputThatCannotBeWrittenLeavesNothing) {
    Folder dir("run");
    makeFixtureShow(dir / "show", true);
    for (const char* option : {"--dump", "--record", "--wav"}) {
        SCOPED_TRACE(option);
        Folder out("out");
        fs::create_directory(out / "taken");
        const ProgramRun r = runIn(dir.path, {"--data", dir / "show", option, out / "taken", "--to", "1", "--fps", "5"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(out / "taken"), std::string::npos) << r.err;
        EXPECT_EQ(listing(out.path), std::vector<std::string>{"taken"});
        EXPECT_TRUE(fs::is_empty(out / "taken"));
    }
    // A frame that cannot be written ends a --render there: the frames before it are complete
    // and no temporary is left.
    Folder out("frames");
    fs::create_directory(out / "frame_000002.png");
    const ProgramRun r = runIn(dir.path, {"--data", dir / "show", "--render", out.path, "--to", "1", "--fps", "5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("frame_000002.png"), std::string::npos) << r.err;
    EXPECT_EQ(listing(out.path), (std::vector<std::string>{"frame_000000.png", "frame_000001.png", "frame_000002.png"}));
    uint32_t w = 0, h = 0;
    EXPECT_FALSE(readPng(out / "frame_000001.png", &w, &h).empty());
    EXPECT_EQ(h, 800u);
}

bool waitUntil(const std::function<bool()>& ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

class OfflineInterrupt : public ::testing::TestWithParam<int> {};

// The whole show exported, stopped by a signal once its outputs are under way: SIGINT and SIGTERM
// remove every unfinished output; after SIGKILL at least nothing appears under a final name.
TEST_P(OfflineInterrupt, LeavesNoOutputUnderItsName) {
    const int sig = GetParam();
    const bool video = sig != SIGKILL && haveProgram("ffmpeg");
    Folder dir("run");
    Folder logs("logs");
    std::vector<std::string> args = {"--data", SHOW_DATA, "--dump", "cells.bin", "--record", "show.cast", "--wav",
                                     "music.wav"};
    if (video) args.insert(args.end(), {"--video", "show.mp4", "--fps", "5"});
    const pid_t pid = startProgram(ZK_PROGRAM, args, dir.path, logs.path);
    // Under way: the dump's temporary holds frames.
    ASSERT_TRUE(waitUntil([&] {
        std::error_code e;
        const uintmax_t size = fs::file_size(dir / ".cells.part.bin", e);
        return !e && size > 8 + 4 * DUMP_RECORD;
    })) << readText(logs / "err");
    kill(pid, sig);
    const int status = waitStatus(pid);
    const std::vector<std::string> left = listing(dir.path);
    for (const char* final : {"cells.bin", "show.cast", "music.wav", "show.mp4"})
        EXPECT_EQ(std::find(left.begin(), left.end(), final), left.end()) << final;
    if (sig == SIGKILL) {
        EXPECT_EQ(status, 128 + SIGKILL);
        return;
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(readText(logs / "err").find("interrupted"), std::string::npos) << readText(logs / "err");
    EXPECT_TRUE(left.empty()) << left.front();
}

INSTANTIATE_TEST_SUITE_P(Signals, OfflineInterrupt, ::testing::Values(SIGINT, SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == SIGINT ? "sigint" : i.param == SIGTERM ? "sigterm" : "sigkill");
                         });

} // namespace
