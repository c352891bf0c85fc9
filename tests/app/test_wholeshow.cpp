// The whole show, offline from its first frame to the end command, on the committed data: it runs
// without a fault (the sanitizer builds run this same test), draws every scene of the running order,
// and is worth watching throughout: never a second nearly empty or nearly still, never 20 seconds in
// greys alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(WholeShow, RunsFromStartToEndAndDrawsEveryScene) {
    const std::string dump =
        (std::filesystem::temp_directory_path() / ("zk_wholeshow_" + std::to_string(getpid()) + ".dump")).string();
    const std::string command = std::string("'") + ZK_PROGRAM + "' --data '" + ZK_SOURCE_DIR + "' --dump '" + dump +
                                "' > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::ifstream in(dump, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(dump);
    constexpr size_t RECORD = 8 + 4000 + 4000;
    ASSERT_GE(bytes.size(), 8u);
    ASSERT_EQ(std::string(bytes.data(), 8), "ZKCELLS1");
    ASSERT_EQ((bytes.size() - 8) % RECORD, 0u);
    const size_t frames = (bytes.size() - 8) / RECORD;

    // A cell is blank when it shows only black: a space or code 0 (or 255) on a black background,
    // or black on black. The greys are colours 0, 7, 8 and 15.
    auto blank = [](unsigned char ch, unsigned char attr) {
        return ((ch == ' ' || ch == 0 || ch == 255) && (attr >> 4) == 0) || attr == 0;
    };
    auto grey = [](int colour) { return colour == 0 || colour == 7 || colour == 8 || colour == 15; };
    constexpr size_t CELLS = 4000;
    struct Run {
        uint32_t start = 0;
        bool on = false;
        uint32_t longest = 0, at = 0;
        void step(bool now, uint32_t t) {
            if (now && !on) start = t;
            on = now;
            if (on && t - start > longest) longest = t - start, at = start;
        }
    };
    Run empty, still, greys;
    std::set<int> scenes;
    uint32_t lastTime = 0;
    for (size_t f = 0; f < frames; ++f) {
        const unsigned char* r = reinterpret_cast<const unsigned char*>(bytes.data()) + 8 + f * RECORD;
        const uint32_t t = r[0] | r[1] << 8 | r[2] << 16 | static_cast<uint32_t>(r[3]) << 24;
        if (f > 0) {
            ASSERT_GT(t, lastTime) << "frame " << f;
        }
        lastTime = t;
        scenes.insert(static_cast<signed char>(r[4]));
        const unsigned char* chars = r + 8;
        const unsigned char* attrs = chars + CELLS;
        const unsigned char* before = r - RECORD + 8; // the frame before's planes, when f > 0
        size_t shown = 0, changed = 0;
        bool onlyGrey = true;
        for (size_t i = 0; i < CELLS; ++i) {
            const bool isBlank = blank(chars[i], attrs[i]);
            shown += !isBlank;
            if (!grey(attrs[i] >> 4) || (!isBlank && chars[i] != ' ' && !grey(attrs[i] & 15))) onlyGrey = false;
            if (f > 0) changed += chars[i] != before[i] || attrs[i] != before[CELLS + i];
        }
        empty.step(shown * 10 < CELLS, t);
        if (f > 0) still.step(changed * 50 < CELLS, t);
        greys.step(onlyGrey, t);
    }
    EXPECT_LT(empty.longest, 1000u) << "nearly empty from " << empty.at << " ms";
    EXPECT_LT(still.longest, 1000u) << "nearly still from " << still.at << " ms";
    EXPECT_LT(greys.longest, 20000u) << "greys alone from " << greys.at << " ms";
    // 30 frames a second up to the end command, three to four minutes in.
    EXPECT_GT(lastTime, 180000u);
    EXPECT_LT(lastTime, 240000u);
    EXPECT_EQ(frames, lastTime * 30 / 1000 + 1);
    for (int s = 0; s <= 14; ++s) EXPECT_TRUE(scenes.count(s)) << "scene " << s << " never drawn";
}

} // namespace
