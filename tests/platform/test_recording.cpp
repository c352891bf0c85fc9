/*
 * Exercises the path an output file takes from its temporary name to its final place, for terminal
 * casts, cell dumps and videos. The writer tests open a recording on a final name, feed it, close
 * or abort it, and then compare the bytes on disk with literals or ask ffprobe about them. The
 * commit tests skip the writers: they put contents under a temporary name themselves and hand it
 * over to plain files, FIFOs and symbolic links. Tests built on the fixture work in a fresh folder
 * of their own, so a leftover temporary shows up when that folder is inspected.
 */
#include "platform/recording.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test its own folder and removes it with everything in it afterwards, also when an
// assertion ended the test early.
struct RecordingTest : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string; it becomes dir only once the folder exists.
        std::string pattern = (std::filesystem::temp_directory_path() / "zk_rec_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string file(const char* name) const { return (dir / name).string(); }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST(RecordingNames, TemporaryNamesKeepFolderAndExtension) {
    struct Case {
        const char* path;
        const char* temp;
    } cases[] = {
        {"out/show.mp4", "out/.show.part.mp4"}, {"show.cast", ".show.part.cast"},
        {"/a/b.c/frames", "/a/b.c/.frames.part"}, {"dir/.hidden", "dir/..hidden.part"},
    };
    // The name gets a leading dot, and ".part" goes before the extension. A dot in a folder name
    // (b.c) or at the start of the file name (.hidden) does not begin an extension, so there
    // ".part" goes at the end.
    for (const Case& c : cases) {
        char temp[256];
        ASSERT_TRUE(recordingTempName(c.path, temp, sizeof temp));
        EXPECT_STREQ(temp, c.temp) << c.path;
    }
    // ".show.part.mp4" needs 15 bytes with its terminator; a buffer that is too small must give
    // false, not a shortened name.
    char tiny[4];
    EXPECT_FALSE(recordingTempName("show.mp4", tiny, sizeof tiny));
}

TEST_F(RecordingTest, CastHoldsAHeaderAndEscapedEvents) {
    RecordingFile cast{};
    char error[256] = {};
    const std::string path = file("run.cast");
    ASSERT_TRUE(castOpen(&cast, path.c_str(), 80, 50, error, sizeof error)) << error;
    // Mixes what JSON must escape (ESC, quote, backslash, newline) with DEL, which is escaped as
    // well, and a three-byte UTF-8 character that must pass through unchanged.
    const char frame[] = "\x1b[1;1H\"q\\ \xe2\x96\x88\n\x7f";
    ASSERT_TRUE(castWrite(&cast, 0.0, frame, sizeof frame - 1));
    ASSERT_TRUE(castWrite(&cast, 1.5, "", 0)); // an unchanged frame sends nothing and records nothing
    ASSERT_TRUE(castWrite(&cast, 2.25, "x", 1));
    EXPECT_FALSE(std::filesystem::exists(path)) << "only the complete file appears";
    ASSERT_TRUE(recordingClose(&cast, error, sizeof error)) << error;
    EXPECT_EQ(slurp(path), "{\"version\": 2, \"width\": 80, \"height\": 50, \"env\": {\"TERM\": \"xterm-256color\"}}\n"
                           "[0.000000, \"o\", \"\\u001b[1;1H\\\"q\\\\ \xe2\x96\x88\\u000a\\u007f\"]\n"
                           "[2.250000, \"o\", \"x\"]\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary left";
}

TEST_F(RecordingTest, CellDumpRecordsFramesInOrder) {
    RecordingFile dump{};
    char error[256] = {};
    const std::string path = file("cells.dump");
    ASSERT_TRUE(cellDumpOpen(&dump, path.c_str(), error, sizeof error)) << error;
    const uint8_t chars[3] = {'a', 'b', 'c'}, attrs[3] = {0x1E, 0x07, 0xF0};
    // The negative second field must come out as the single byte 0xFF, and the first as four
    // bytes, lowest first: 04 03 02 01.
    ASSERT_TRUE(cellDumpWrite(&dump, {0x01020304, -1, 2, 5, 8}, chars, attrs, 3));
    // Swapping the two arrays shows that the first one given is written first, whatever it holds.
    ASSERT_TRUE(cellDumpWrite(&dump, {33, 11, 0, 0, 0}, attrs, chars, 3));
    ASSERT_TRUE(recordingClose(&dump, error, sizeof error)) << error;
    const std::string bytes = slurp(path);
    // The explicit length 8 keeps the zero bytes of the second header (33 is 0x21, 11 is 0x0B),
    // which would otherwise end the string. The last literal is split before "abc" because a hex
    // escape would take those letters as more digits.
    const std::string expected = std::string("ZKCELLS1") + std::string("\x04\x03\x02\x01\xff\x02\x05\x08", 8) +
                                 "abc\x1e\x07\xf0" + std::string("\x21\0\0\0\x0b\0\0\0", 8) + "\x1e\x07\xf0" "abc";
    EXPECT_EQ(bytes, expected);
}

TEST_F(RecordingTest, AbortedAndUnwritableFilesLeaveNothing) {
    RecordingFile dump{};
    char error[256] = {};
    const std::string path = file("cells.dump");
    ASSERT_TRUE(cellDumpOpen(&dump, path.c_str(), error, sizeof error));
    recordingAbort(&dump);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    const std::string bad = file("missing/folder/x.cast");
    EXPECT_FALSE(castOpen(&dump, bad.c_str(), 80, 50, error, sizeof error));
    // The message must hold the name the caller gave, not the temporary one derived from it.
    EXPECT_NE(std::string(error).find(bad), std::string::npos) << error;
}

// A mono 16-bit WAV of `seconds` of silence.
void writeWav(const std::string& path, int seconds) {
    // Two bytes per sample: one second is 8000 * 2 = 16000 bytes of data.
    const uint32_t rate = 8000, bytes = rate * 2 * static_cast<uint32_t>(seconds);
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { out.push_back(static_cast<uint8_t>(v)); out.push_back(static_cast<uint8_t>(v >> 8)); };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8, plus the data, so
    // 16036 for one second.
    u32(36 + bytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // Format chunk: 16 bytes long, PCM, one channel, sample rate, bytes per second, 2 bytes per
    // sample frame, 16 bits.
    u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    u32(bytes);
    out.resize(out.size() + bytes, 0);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

// Returns what the command prints to standard output, joined from pieces of up to 255 characters;
// empty if it could not be started.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
    return out;
}

// A finished file replaces a plain file by renaming; a FIFO (or a device such as /dev/null) in its
// place is written to and stays what it was, where a rename would put a plain file there.
TEST_F(RecordingTest, FinishedFilesReplacePlainFilesAndAreWrittenIntoFifos) {
    // More than the 65536 bytes a Linux pipe holds by default, so the FIFO part cannot finish
    // unless the reader drains it during the commit.
    const std::string content(200000, 'z');
    const auto writeTemp = [&](const std::string& path) { std::ofstream(path, std::ios::binary) << content; };

    for (const bool existed : {false, true}) {
        const std::string final = file("plain.cast"), temp = file(".plain.part.cast");
        if (existed) std::ofstream(final) << "old";
        writeTemp(temp);
        ASSERT_TRUE(recordingCommit(temp.c_str(), final.c_str())) << std::strerror(errno);
        EXPECT_EQ(slurp(final), content);
        EXPECT_FALSE(std::filesystem::exists(temp));
    }

    const std::string fifo = file("pipe.dump"), temp = file(".pipe.part.dump");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writeTemp(temp);
    std::string received;
    // The reader runs in its own thread because opening a FIFO normally blocks until the other end
    // is opened too; slurp returns once the writer closes.
    std::thread reader([&] { received = slurp(fifo); });
    // The result is kept and checked after the join: a fatal assertion before it would destroy a
    // joinable thread, which terminates the program.
    const bool committed = recordingCommit(temp.c_str(), fifo.c_str());
    reader.join();
    EXPECT_TRUE(committed) << std::strerror(errno);
    EXPECT_EQ(received, content);
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(std::filesystem::exists(temp));
}

// Names reached through symbolic links: /dev/stdout is one, to whatever the standard output is.
// A link to a file keeps being that link, and the file behind it gets the contents; a link to a
// pipe is written through, with the temporary kept out of the link's folder (for /dev/stdout
// that folder is /dev).
TEST_F(RecordingTest, FinishedFilesGoThroughSymbolicLinksAndLeaveThemInPlace) {
    const std::string content(100000, 'q');
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory(dir / "links");
    const std::string target = file("real/show.dump"), link = file("links/show.dump");
    std::ofstream(target) << "old";
    std::filesystem::create_symlink(target, link);
    char temp[RECORDING_PATH_MAX];
    ASSERT_TRUE(recordingTempName(link.c_str(), temp, sizeof temp));
    // The temporary sits beside the link's target, since a rename only works within one file
    // system. The expected folder is made canonical because the path of the temporary directory
    // may itself contain links.
    EXPECT_EQ(std::filesystem::path(temp).parent_path(), std::filesystem::canonical(dir / "real")) << temp;
    std::ofstream(temp, std::ios::binary) << content;
    ASSERT_TRUE(recordingCommit(temp, link.c_str())) << std::strerror(errno);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(slurp(target), content);
    EXPECT_FALSE(std::filesystem::exists(temp));

    const std::string fifo = file("real/pipe"), fifoLink = file("links/stdout");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, fifoLink);
    char first[RECORDING_PATH_MAX], second[RECORDING_PATH_MAX];
    ASSERT_TRUE(recordingTempName(fifoLink.c_str(), first, sizeof first));
    ASSERT_TRUE(recordingTempName(fifoLink.c_str(), second, sizeof second));
    EXPECT_STRNE(first, second); // two outputs of one run to the same pipe do not share a temporary
    for (const char* name : {first, second}) {
        const std::filesystem::path folder = std::filesystem::path(name).parent_path();
        EXPECT_NE(folder, dir / "links") << name;
        EXPECT_NE(folder, dir / "real") << name;
    }
    std::ofstream(first, std::ios::binary) << content;
    std::string received;
    std::thread reader([&] { received = slurp(fifoLink); });
    const bool committed = recordingCommit(first, fifoLink.c_str());
    reader.join();
    EXPECT_TRUE(committed) << std::strerror(errno);
    EXPECT_EQ(received, content);
    EXPECT_TRUE(std::filesystem::is_symlink(fifoLink));
    EXPECT_FALSE(std::filesystem::exists(first));
}

TEST_F(RecordingTest, VideoHasItsFramesAndItsSound) {
    char program[512];
    if (!videoFindFfmpeg(program, sizeof program)) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string wav = file("sound.wav");
    writeWav(wav, 1);
    // With SHARE the container decides the codec; with SHARP both containers carry AV1.
    struct Case {
        const char* name;
        VideoQuality quality;
        const char* codec;
    } cases[] = {{"clip.mp4", VideoQuality::SHARE, "h264"},
                 {"clip.webm", VideoQuality::SHARE, "vp9"},
                 {"sharp.mp4", VideoQuality::SHARP, "av1"},
                 {"sharp.webm", VideoQuality::SHARP, "av1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file(c.name);
        VideoWriter video{};
        char error[256] = {};
        ASSERT_TRUE(videoOpen(&video, path.c_str(), wav.c_str(), 64, 64, 10, error, sizeof error, c.quality))
            << error;
        std::vector<uint8_t> rgb(64 * 64 * 3);
        for (int f = 0; f < 10; ++f) {
            // The values wrap at 256 and move by 20 per frame, so successive pictures differ: byte
            // 100 of frame 2 is 740, stored as 228.
            for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + f * 20);
            ASSERT_TRUE(videoWriteFrame(&video, rgb.data()));
        }
        ASSERT_TRUE(videoClose(&video, error, sizeof error)) << error;
        // With -count_frames ffprobe decodes the streams and counts what it gets, so the number
        // does not rest on the container's header.
        const std::string probe = run("ffprobe -v error -count_frames -show_entries "
                                      "stream=codec_name,codec_type,nb_read_frames "
                                      "-show_entries format=duration -of default=nw=1 '" + path + "'");
        EXPECT_NE(probe.find("codec_name=" + std::string(c.codec)), std::string::npos) << probe;
        EXPECT_NE(probe.find("codec_type=video"), std::string::npos) << probe;
        EXPECT_NE(probe.find("codec_type=audio"), std::string::npos) << probe;
        EXPECT_NE(probe.find("nb_read_frames=10"), std::string::npos) << probe;
    }
    VideoWriter video{};
    char error[256] = {};
    // An extension other than the two supported ones is refused when opening, and the message
    // names those two.
    EXPECT_FALSE(videoOpen(&video, file("clip.avi").c_str(), wav.c_str(), 64, 32, 10, error, sizeof error));
    EXPECT_NE(std::string(error).find(".mp4 or .webm"), std::string::npos) << error;
}

} // namespace
