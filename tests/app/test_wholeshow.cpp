// The whole show, offline from its first frame to the end command, on the committed data: it runs
// without a fault (the sanitizer builds run this same test) and draws every scene of the running
// order.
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
    }
    // 30 frames a second up to the end command, three to four minutes in.
    EXPECT_GT(lastTime, 180000u);
    EXPECT_LT(lastTime, 240000u);
    EXPECT_EQ(frames, lastTime * 30 / 1000 + 1);
    for (int s = 0; s <= 14; ++s) EXPECT_TRUE(scenes.count(s)) << "scene " << s << " never drawn";
}

} // namespace
