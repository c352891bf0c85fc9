// The show against hostile data files: for every file it reads, a copy of data/ with that one file
// missing, empty, cut in half, replaced by random bytes, replaced by a folder, or (where the format
// has a count) announcing far more than it holds or holding wild values. The program runs offline
// over a two-second stretch of the show in which the spoiled file is drawn, and must run all its
// frames and exit 0 (or exit 1 when a text-art file cannot be had), with every message naming the
// file and made of printable ASCII lines (bytes from a hostile file must not reach the terminal). The
// sanitizer builds run the same program, so any fault they find ends it with a report and fails the case.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

enum class Format { MESH, PICTURE, PATH, GEARS, COUNTED_GEARS, OBJECTS, TEXT, MODULE };

enum class Spoil {
    MISSING,
    EMPTY,
    HALF,         // the first half of the file
    RANDOM,       // random bytes, as many as the file has
    FOLDER,       // a folder where the file should be: opens, but cannot be read
    HUGE_COUNT,   // the (first) count set far beyond what the file holds
    HUGE_COUNT_2, // a second count (faces of a mesh), or the count one more than held
    WILD,         // the structure kept, the values extreme or random (floats of every kind)
};

const char* spoilName(Spoil s) {
    switch (s) {
    case Spoil::MISSING:
        return "missing";
    case Spoil::EMPTY:
        return "empty";
    case Spoil::HALF:
        return "half";
    case Spoil::RANDOM:
        return "random";
    case Spoil::FOLDER:
        return "folder";
    case Spoil::HUGE_COUNT:
        return "huge count";
    case Spoil::HUGE_COUNT_2:
        return "huge count 2";
    case Spoil::WILD:
        return "wild values";
    }
    return "?";
}

// A file of the show, its format, and a point of the show (seconds) from which it is drawn within
// the next two seconds.
struct ShowFile {
    const char* name;
    Format format;
    double from;
};

// Every file the asset loader and the music read (the clock objects are the ones the object list
// names), with where the show uses it.
const std::vector<ShowFile>& showFiles() {
    static const std::vector<ShowFile> files = {
        {"kgear_01.bof", Format::MESH, 128.0},
        {"tines.bof", Format::MESH, 147.2},
        {"musicboxcyl.bof", Format::MESH, 147.2},
        {"gear.bof", Format::MESH, 76.8},
        {"cogsshaft.bof", Format::MESH, 140.8},
        {"spikeshaft.bof", Format::MESH, 140.8},
        {"ig_gear28.bof", Format::MESH, 101.4}, // both gear fields: scene 8, then scene 2 at 102.4
        {"ig2_gear64.bof", Format::MESH, 102.4},
        {"clock_back.bof", Format::MESH, 19.2},
        {"clock_cap.bof", Format::MESH, 19.2},
        {"clock_hand_hour.bof", Format::MESH, 19.2},
        {"clock_hand_minute.bof", Format::MESH, 19.2},
        {"clock_marks.bof", Format::MESH, 19.2},
        {"clock_numerals.bof", Format::MESH, 19.2},
        {"clock_rim.bof", Format::MESH, 19.2},
        {"shiny_64x64.raw", Format::PICTURE, 147.2},
        {"metal_64x64.raw", Format::PICTURE, 76.8},
        {"gold_32x32.raw", Format::PICTURE, 140.8},
        {"cool_128x128.raw", Format::PICTURE, 108.8},
        {"tunnel_256x256.raw", Format::PICTURE, 96.0},
        {"mask_128x128.raw", Format::PICTURE, 44.8},
        {"intro_zkvsquorb_160x100.raw", Format::PICTURE, 0.0},
        {"title2_160x100.raw", Format::PICTURE, 12.8},
        {"greets_160x300.raw", Format::PICTURE, 172.8},
        {"warp_160x100.raw", Format::PICTURE, 121.6},
        {"solid_black_32x32.raw", Format::PICTURE, 19.2},
        {"solid_white_32x32.raw", Format::PICTURE, 19.2},
        {"cf_camera.anim", Format::PATH, 19.2},
        {"ig_camera.anim", Format::PATH, 96.0},
        {"ig2_camera.anim", Format::PATH, 102.4},
        {"ig_gears.dat", Format::GEARS, 96.0},
        {"ig2_gears.dat", Format::COUNTED_GEARS, 102.4},
        {"cf_objects.dat", Format::OBJECTS, 19.2},
        {"panamericaANSI.txt", Format::TEXT, 211.3},
        {"fuck.txt", Format::TEXT, 211.3},
        {"yeah.txt", Format::TEXT, 211.3},
        {"credits-0.txt", Format::TEXT, 192.0},
        {"credits-1.txt", Format::TEXT, 196.8},
        {"credits-2.txt", Format::TEXT, 200.0},
        {"credits-3.txt", Format::TEXT, 203.2},
        {"credits-4.txt", Format::TEXT, 206.4},
        {"vanteo-quillbrass.it", Format::MODULE, 0.0},
    };
    return files;
}

std::vector<Spoil> spoilsFor(Format f) {
    std::vector<Spoil> s = {Spoil::MISSING, Spoil::EMPTY, Spoil::HALF, Spoil::RANDOM, Spoil::FOLDER};
    switch (f) {
    case Format::MESH:
    case Format::PATH:
    case Format::COUNTED_GEARS:
        s.insert(s.end(), {Spoil::HUGE_COUNT, Spoil::HUGE_COUNT_2, Spoil::WILD});
        break;
    case Format::OBJECTS:
        s.push_back(Spoil::WILD);
        break;
    case Format::MODULE:
        s.push_back(Spoil::HUGE_COUNT);
        break;
    default:
        break;
    }
    return s;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

uint32_t seedOf(const std::string& name, Spoil spoil) {
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h ^ static_cast<uint32_t>(spoil);
}

void putU32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t getU32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + static_cast<size_t>(i)])) << (8 * i);
    return v;
}

// The whitespace-separated tokens of a mesh file, rejoined with single spaces after `edit`.
std::string meshEdited(const std::string& text, void (*edit)(std::vector<std::string>&)) {
    std::vector<std::string> tokens;
    std::stringstream in(text);
    for (std::string t; in >> t;) tokens.push_back(t);
    edit(tokens);
    std::string out;
    for (const std::string& t : tokens) out += t + " ";
    return out + "\n";
}

// The spoiled content of a file (not used for MISSING and FOLDER).
std::string spoiled(const ShowFile& file, Spoil spoil, const std::string& original) {
    const uint32_t seed = seedOf(file.name, spoil);
    switch (spoil) {
    case Spoil::EMPTY:
        return "";
    case Spoil::HALF:
        return original.substr(0, original.size() / 2);
    case Spoil::RANDOM:
        return randomBytes(original.size(), seed);
    default:
        break;
    }
    std::string s = original;
    switch (file.format) {
    case Format::MESH:
        if (spoil == Spoil::HUGE_COUNT)
            return meshEdited(s, [](std::vector<std::string>& t) { t[1] = "2147483647"; });
        if (spoil == Spoil::HUGE_COUNT_2)
            return meshEdited(s, [](std::vector<std::string>& t) { t[2] = "2147483647"; });
        // Every coordinate at the edge of the float range, signs alternating; texture
        // coordinates far outside 0..1.
        return meshEdited(s, [](std::vector<std::string>& t) {
            const long vertices = std::atol(t[1].c_str());
            for (long v = 0; v < vertices; ++v) {
                const size_t at = 6 + static_cast<size_t>(v) * 6;
                if (at + 5 >= t.size()) break;
                for (size_t k = 1; k <= 3; ++k)
                    t[at + k] = (v + static_cast<long>(k)) % 2 ? "3.4e38" : "-3.4e38";
                t[at + 4] = "1e30";
                t[at + 5] = "-1e30";
            }
        });
    case Format::PATH:
    case Format::COUNTED_GEARS:
        if (spoil == Spoil::HUGE_COUNT) putU32(s, 0, 0xFFFFFFFFu);
        if (spoil == Spoil::HUGE_COUNT_2) putU32(s, 0, getU32(s, 0) + 1);
        // The count kept, every point or record random float bits (NaN, infinities, huge and tiny).
        if (spoil == Spoil::WILD) s.replace(4, s.size() - 4, randomBytes(s.size() - 4, seed));
        return s;
    case Format::OBJECTS: {
        // The names kept, every placement random float bits.
        std::mt19937 rng(seed);
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '\0') continue;
            for (size_t k = 1; k <= 12 && i + k < s.size(); ++k) s[i + k] = static_cast<char>(rng() & 0xFF);
            // Keep the random bytes from closing the next name early.
            for (size_t k = 1; k <= 12 && i + k < s.size(); ++k)
                if (s[i + k] == '\0') s[i + k] = '\x01';
            i += 12;
        }
        return s;
    }
    case Format::MODULE:
        // The order, instrument, sample and pattern counts of the header at their largest.
        for (size_t at = 32; at < 40; ++at) s[at] = '\xFF';
        return s;
    default:
        return s;
    }
}

struct Outcome {
    int status; // exit status, or 128 + the signal
    std::string output;
    size_t dumpBytes;
};

// Runs the program offline on the fixture, in a session of its own with no terminal; standard
// output and standard error go to one file.
Outcome runOffline(const std::string& fixture, double from) {
    const std::string outPath = fixture + "/output.txt";
    const std::string dumpPath = fixture + "/frames.dump";
    unlink(dumpPath.c_str());
    char fromText[32], toText[32];
    std::snprintf(fromText, sizeof fromText, "%.1f", from);
    std::snprintf(toText, sizeof toText, "%.1f", from + 2.0);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execl(ZK_PROGRAM, ZK_PROGRAM, "--dump", dumpPath.c_str(), "--from", fromText, "--to", toText, "--fps",
              "10", "--data", fixture.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Outcome o{};
    int status = 0;
    // Generous: a sanitizer build on a loaded machine; a hang is a failure too.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.output = readFile(outPath);
    struct stat st {};
    o.dumpBytes = stat(dumpPath.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    return o;
}

// A fixture folder whose data/ links every file of the show's own data/.
struct Fixture {
    std::string dir;
    Fixture() {
        char pattern[] = "/tmp/zk-hostile-XXXXXX";
        dir = mkdtemp(pattern);
        mkdir((dir + "/data").c_str(), 0755);
        for (const ShowFile& f : showFiles()) link(f.name);
    }
    ~Fixture() { std::system(("rm -rf '" + dir + "'").c_str()); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    std::string path(const char* name) const { return dir + "/data/" + name; }
    void link(const char* name) const {
        const std::string target = std::string(ZK_SOURCE_DIR) + "/data/" + name;
        symlink(target.c_str(), path(name).c_str());
    }
    // Puts the file back as it was.
    void restore(const char* name) const {
        const std::string p = path(name);
        if (unlink(p.c_str()) != 0) rmdir(p.c_str());
        link(name);
    }
    void spoil(const ShowFile& file, Spoil spoil) const {
        const std::string p = path(file.name);
        const std::string original = readFile(std::string(ZK_SOURCE_DIR) + "/data/" + file.name);
        unlink(p.c_str());
        if (spoil == Spoil::MISSING) return;
        if (spoil == Spoil::FOLDER) {
            mkdir(p.c_str(), 0755);
            return;
        }
        writeFile(p, spoiled(file, spoil, original));
    }
};

// Frames in the dump of a two-second run at 10 frames/s: the magic, then per frame its 8-byte
// header and the two 4000-byte planes.
constexpr size_t DUMP_FRAMES = 21;
constexpr size_t DUMP_BYTES = 8 + DUMP_FRAMES * (8 + 2 * 80 * 50);

// Runs every spoil of every file of the given formats and checks each outcome.
void runCases(std::initializer_list<Format> formats, bool (*pick)(const ShowFile&) = nullptr) {
    Fixture fixture;
    std::vector<std::string> table;
    for (const ShowFile& file : showFiles()) {
        bool wanted = false;
        for (Format f : formats) wanted = wanted || f == file.format;
        if (!wanted || (pick && !pick(file))) continue;
        for (Spoil spoil : spoilsFor(file.format)) {
            fixture.spoil(file, spoil);
            const Outcome o = runOffline(fixture.dir, file.from);
            fixture.restore(file.name);

            const std::string label = std::string(file.name) + ", " + spoilName(spoil);
            SCOPED_TRACE(label);
            const std::string fileName = std::string("data/") + file.name;
            // A text-art file that cannot be had ends the program with status 1 and its message;
            // anything else is shown around.
            const bool textLost =
                file.format == Format::TEXT && (spoil == Spoil::MISSING || spoil == Spoil::FOLDER);
            EXPECT_EQ(o.status, textLost ? 1 : 0) << o.output;
            if (textLost) {
                const std::string message = spoil == Spoil::MISSING
                                                ? "loadASCII - file not found: " + fileName + "\n"
                                                : fileName + ": not a regular file\n";
                EXPECT_EQ(o.output, message);
            } else {
                EXPECT_EQ(o.dumpBytes, DUMP_BYTES) << o.output;
            }
            // Every message is a plain line that names the file.
            size_t lineCount = 0;
            std::stringstream lines(o.output);
            for (std::string line; std::getline(lines, line);) {
                ++lineCount;
                EXPECT_NE(line.find(fileName), std::string::npos)
                    << "a message that does not name the file: " << line;
                for (char c : line) {
                    const unsigned char u = static_cast<unsigned char>(c);
                    if (u < 0x20 || u >= 0x7F) {
                        ADD_FAILURE() << "a byte " << static_cast<int>(u)
                                      << " outside printable ASCII in the message: " << line;
                        break;
                    }
                }
            }
            // A file that cannot be had at all is always reported.
            if (spoil == Spoil::MISSING || spoil == Spoil::FOLDER) {
                EXPECT_GE(lineCount, 1u) << "nothing said";
            }
            if (!o.output.empty()) {
                EXPECT_EQ(o.output.back(), '\n') << o.output;
            }
            char row[256];
            std::snprintf(row, sizeof row, "| %-28s | %-12s | %3d | %5s | %2zu |", file.name,
                          spoilName(spoil), o.status, o.dumpBytes == DUMP_BYTES ? "21" : "-", lineCount);
            table.push_back(row);
        }
    }
    // The table of cases: file, spoil, exit status, frames run, message lines.
    for (const std::string& row : table) std::printf("%s\n", row.c_str());
}

TEST(HostileData, UnspoiledStretchesRunCleanly) {
    Fixture fixture;
    std::vector<double> froms;
    for (const ShowFile& f : showFiles()) {
        bool seen = false;
        for (double t : froms) seen = seen || t == f.from;
        if (!seen) froms.push_back(f.from);
    }
    for (double from : froms) {
        SCOPED_TRACE(from);
        const Outcome o = runOffline(fixture.dir, from);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.output, "");
        EXPECT_EQ(o.dumpBytes, DUMP_BYTES);
    }
}

bool isClockObject(const ShowFile& f) {
    return std::strncmp(f.name, "clock_", 6) == 0;
}
bool isNoClockObject(const ShowFile& f) {
    return !isClockObject(f);
}

TEST(HostileData, Meshes) {
    runCases({Format::MESH}, isNoClockObject);
}
TEST(HostileData, ClockObjects) {
    runCases({Format::MESH}, isClockObject);
}
TEST(HostileData, Pictures) {
    runCases({Format::PICTURE});
}
TEST(HostileData, PathsAndLists) {
    runCases({Format::PATH, Format::GEARS, Format::COUNTED_GEARS, Format::OBJECTS});
}
TEST(HostileData, Texts) {
    runCases({Format::TEXT});
}
TEST(HostileData, Module) {
    runCases({Format::MODULE});
}

} // namespace
