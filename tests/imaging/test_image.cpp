/*
 * Checks image loading from raw files, the id table and alpha blending onto the frame. The width
 * and height come from the file name, the bytes are taken as they stand, and a failed load leaves
 * an empty record and prints why. File tests share a fixture that writes into a temporary folder
 * and empties the global image table before and after, since ids are expected to start at 0. Blend
 * tests build images over their own vectors, so those must outlive the drawing and are not passed
 * to imageFree. Reading a single pixel outside the array gives 0.
 */
#include "imaging/frame.h"
#include "imaging/image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A temporary folder for the raw files of one test, removed afterwards.
struct ImageFiles : testing::Test {
    std::string dir;
    void SetUp() override {
        // The size is parsed from the file's own name, so whatever "x" or "_" the random folder
        // name holds plays no part.
        char pattern[] = "/tmp/zk_image_XXXXXX";
        // mkdtemp replaces the X letters in place, so pattern must be a writable array and holds
        // the real name only after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        imageFreeAll();
    }
    void TearDown() override {
        imageFreeAll();
        std::error_code error;
        // With an error_code remove_all reports a failure instead of throwing, and the check below
        // turns it into a failed test.
        std::filesystem::remove_all(dir, error);
        EXPECT_FALSE(error) << error.message();
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        // data() of an empty vector may be null, which fwrite is not to be given; the file is
        // still created, with no bytes.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
};

struct NameCase {
    const char* name;
    bool ok;
    int32_t width, height;
};

TEST(ImageName, ParsesTheSizeFromTheEnd) {
    const NameCase cases[] = {
        {"data/greets_160x300.raw", true, 160, 300},
        {"data/intro_zkvsquorb_160x100.raw", true, 160, 100}, // only the last "_" before the "x"
        {"data/metal_64x64.raw", true, 64, 64},
        {"data/box_1x1.bin", true, 1, 1},
        {"data/xmas_9999x2.raw", true, 9999, 2},
        {"./data/a_8x16.raw", true, 8, 16},
        {"data/plain.raw", false, 0, 0},         // no size
        {"data/metal_64x64", false, 0, 0},       // no extension: the "." of "./" is not there either
        {"data/metal_64_64.raw", false, 0, 0},   // no "x"
        {"data/metal64x64.raw", false, 0, 0},    // no "_"
        {"data/metal_x64.raw", false, 0, 0},     // no width digits
        {"data/metal_64x.raw", false, 0, 0},     // no height digits
        {"data/metal_0x64.raw", false, 0, 0},    // zero width
        {"data/metal_64x0.raw", false, 0, 0},    // zero height
        {"data/metal_12345x1.raw", false, 0, 0}, // more than 4 digits
        {"data/metal_64x12345.raw", false, 0, 0},
        {"data/metal_6a4x64.raw", false, 0, 0}, // not digits
        {"data/metal_-4x64.raw", false, 0, 0},
        {"data/metal_9999x9999.raw", false, 0, 0}, // more pixels than can sensibly be held
        {"data/metal_64x64.tar.gz", false, 0, 0},  // the last "." counts
        {"d_6x4.dir/file", false, 0, 0},           // folders play no part
        {"a_1x2/x_/b_64x32.raw", true, 64, 32},
        {"a_1x2/b.raw", false, 0, 0},
        {"pics_8x8.raw/", false, 0, 0},
    };
    for (const NameCase& c : cases) {
        // Starting at -1 shows that both outputs are written on failure too, as 0, whichever side
        // of the size was wrong.
        int32_t w = -1, h = -1;
        EXPECT_EQ(imageSizeFromName(c.name, &w, &h), c.ok) << c.name;
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
    }
}

TEST_F(ImageFiles, LoadsTheBytesAsTheyStandWithWidthLog2) {
    // widthLog2 is rounded down: 160 gives 7 and 3 gives 1, so for other widths than powers of two
    // 1 << widthLog2 is not the width.
    const struct {
        int32_t w, h;
        uint8_t log2;
    } sizes[] = {{64, 2, 6}, {128, 1, 7}, {256, 1, 8}, {160, 1, 7}, {1, 3, 0}, {3, 1, 1}};
    for (const auto& s : sizes) {
        std::vector<uint8_t> bytes(static_cast<size_t>(s.w * s.h * 4));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        const std::string path =
            write("p_" + std::to_string(s.w) + "x" + std::to_string(s.h) + ".raw", bytes);
        Image img{};
        imageLoadInto(path.c_str(), &img);
        ASSERT_NE(img.pixels, nullptr);
        EXPECT_EQ(img.width, s.w);
        EXPECT_EQ(img.height, s.h);
        EXPECT_EQ(img.widthLog2, s.log2) << s.w;
        EXPECT_EQ(std::memcmp(img.pixels, bytes.data(), bytes.size()), 0);
        // The lowest byte comes first in the file. In the 1x3 image column 1 lies past the width
        // and index 1 is the first pixel of row 1, which is still bytes 4 to 7.
        const uint32_t second =
            bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
        if (s.w * s.h > 1) {
            EXPECT_EQ(imagePixel(&img, 1, 0), second);
        }
        imageFree(&img);
        EXPECT_EQ(img.pixels, nullptr);
        EXPECT_EQ(img.width, 0);
        EXPECT_EQ(img.height, 0);
    }
}

TEST_F(ImageFiles, ShortFileLeavesTheMissingPixelsZeroAndSaysSo) {
    const std::string path = write("short_2x2.raw", {1, 2, 3, 4, 5, 6});
    Image img{};
    testing::internal::CaptureStdout();
    imageLoadInto(path.c_str(), &img);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(img.pixels, nullptr);
    // The other ten elements are zero by initialisation, so the second pixel must be 5, 6, 0, 0: a
    // pixel cut in half keeps the bytes it got.
    const uint8_t want[16] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(img.pixels, want, 16), 0);
    EXPECT_EQ(out, path + ": 6 of 16 bytes for 2x2 pixels; the missing pixels are zero\n");
    imageFree(&img);
}

TEST_F(ImageFiles, LongerFileIsReadOnlyAsFarAsNeeded) {
    const std::string path = write("long_1x1.raw", {9, 8, 7, 6, 5, 4, 3});
    Image img{};
    testing::internal::CaptureStdout();
    imageLoadInto(path.c_str(), &img);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // 9, 8, 7, 6 read with the first byte lowest; the three bytes after them are ignored without a
    // message.
    EXPECT_EQ(imagePixel(&img, 0, 0), 0x06070809u);
    imageFree(&img);
}

TEST_F(ImageFiles, FailuresNameTheFileAndLeaveTheRecordEmpty) {
    const std::string missing = dir + "/missing_4x4.raw";
    // These two files exist, so their messages come from the name and not from a failed open.
    const std::string unsized = write("nosize.raw", {1, 2, 3, 4});
    const std::string zero = write("zero_0x4.raw", {1, 2, 3, 4});
    const struct {
        std::string name, message;
    } cases[] = {
        {missing, "EEEEEEEEEEEK!!!     file not found!! " + missing + "\n"},
        {unsized, unsized + ": no _WxH size before an extension in the name\n"},
        {zero, zero + ": the _WxH size in the name needs 1 to 4 digits per side, neither 0\n"},
    };
    for (const auto& c : cases) {
        Image img{};
        testing::internal::CaptureStdout();
        imageLoadInto(c.name.c_str(), &img);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(img.pixels, nullptr);
        EXPECT_EQ(img.width, 0);
        EXPECT_EQ(img.height, 0);
    }
}

TEST_F(ImageFiles, TableHandsOutTheLowestFreeIdUpTo128) {
    const std::string path = write("t_1x1.raw", {1, 2, 3, 4});
    // Loading one path repeatedly takes a new slot each time; entries are not shared by name.
    for (int32_t i = 0; i < IMAGE_TABLE_SIZE; ++i) ASSERT_EQ(imageLoad(path.c_str()), i);
    EXPECT_EQ(imageLoad(path.c_str()), -1); // the 129th
    EXPECT_EQ(imageGet(127)->width, 1);
    EXPECT_EQ(imageGet(128), nullptr);
    EXPECT_EQ(imageGet(-1), nullptr);
    // Two gaps are opened to show that 0 is filled before 5 and that the table is full again
    // afterwards.
    imageFree(imageGet(0));
    imageFree(imageGet(5));
    EXPECT_EQ(imageLoad(path.c_str()), 0);
    EXPECT_EQ(imageLoad(path.c_str()), 5);
    EXPECT_EQ(imageLoad(path.c_str()), -1);
    EXPECT_EQ(imagePixel(imageGet(5), 0, 0), 0x04030201u);
}

TEST_F(ImageFiles, FailedLoadReturnsItsIdAndTheSlotStaysFree) {
    const std::string good = write("g_1x1.raw", {1, 2, 3, 4});
    const std::string missing = dir + "/gone_1x1.raw";
    EXPECT_EQ(imageLoad(good.c_str()), 0);
    testing::internal::CaptureStdout();
    // The id alone does not tell a failure: a caller has to look at the record's pixels. The slot
    // stays free, so the second failure and the later good load get 1 as well.
    EXPECT_EQ(imageLoad(missing.c_str()), 1);
    EXPECT_EQ(imageLoad(missing.c_str()), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(imageGet(1)->pixels, nullptr);
    EXPECT_EQ(imageLoad(good.c_str()), 1);
}

// A frame filled with one colour and a fourth byte of 0x5A that the blend must keep.
void fillFrame(uint8_t r, uint8_t g, uint8_t b) {
    frameCreate();
    frameClear(0x5A000000u | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(g) << 8 | r);
}

std::vector<uint8_t> solid(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> px;
    for (int32_t i = 0; i < w * h; ++i) px.insert(px.end(), {r, g, b, a});
    return px;
}

// The blend is (s * a + d * (255 - a)) / 256 rounded down. Dividing by 256 loses a little: 200 at
// alpha 255 gives 51000 / 256 = 199, and even alpha 0 turns 255 into 65025 / 256 = 254. At alpha
// 128, 0 over 255 gives 32385 / 256 = 126.
TEST(ImageBlend, DividesBy256AndKeepsTheFourthByte) {
    const struct {
        uint8_t s[4], d[3], want[3];
    } cases[] = {
        {{200, 100, 50, 255}, {0, 0, 0}, {199, 99, 49}},
        {{9, 9, 9, 0}, {255, 255, 255}, {254, 254, 254}},
        {{255, 0, 128, 128}, {0, 255, 128}, {127, 126, 127}},
        {{255, 255, 255, 255}, {255, 255, 255}, {254, 254, 254}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> px(c.s, c.s + 4);
        Image img{px.data(), 1, 1, 0};
        fillFrame(c.d[0], c.d[1], c.d[2]);
        imageDrawAlpha(&img, 3, 2);
        const uint8_t* p = frameGetBuffer() + (2 * FRAME_WIDTH + 3) * 4;
        EXPECT_EQ(p[0], c.want[0]);
        EXPECT_EQ(p[1], c.want[1]);
        EXPECT_EQ(p[2], c.want[2]);
        EXPECT_EQ(p[3], 0x5A);
    }
}

TEST(ImageBlend, EveryPixelFollowsTheFormula) {
    // Random pictures and frames, fourth bytes included, at positions that clip each side.
    uint32_t seed = 77;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint8_t>(seed >> 24);
    };
    const struct {
        int32_t w, h, x, y;
    } cases[] = {
        {160, 100, 0, 0}, {37, 11, 130, -3}, {200, 120, -20, -10}, {1, 1, 159, 99}, {64, 64, 48, 18}};
    for (const auto& c : cases) {
        std::vector<uint8_t> px(static_cast<size_t>(c.w * c.h * 4));
        for (uint8_t& b : px) b = next();
        // The initialiser takes the height before the width. widthLog2 is 0 for each size, so the
        // blend has to step from row to row by the width.
        const Image img{px.data(), static_cast<uint16_t>(c.h), static_cast<uint16_t>(c.w), 0};
        uint8_t* f = frameCreate();
        for (int32_t i = 0; i < FRAME_BYTES; ++i) f[i] = next();
        const std::vector<uint8_t> before(f, f + FRAME_BYTES);
        imageDrawAlpha(&img, c.x, c.y);
        for (int32_t y = 0; y < FRAME_HEIGHT; ++y)
            for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
                const int32_t col = x - c.x, row = y - c.y;
                const bool inside = col >= 0 && col < c.w && row >= 0 && row < c.h;
                const uint8_t* s = inside ? px.data() + (row * c.w + col) * 4 : nullptr;
                for (int32_t ch = 0; ch < 4; ++ch) {
                    const int32_t d = before[(y * FRAME_WIDTH + x) * 4 + ch];
                    const int32_t want = s && ch < 3 ? (s[ch] * s[3] + d * (255 - s[3])) / 256 : d;
                    ASSERT_EQ(f[(y * FRAME_WIDTH + x) * 4 + ch], want)
                        << c.w << "x" << c.h << " at " << x << "," << y;
                }
            }
    }
}

// Draws a 20 by 20 opaque white image at (x, y) on black and returns which pixels changed.
std::vector<bool> changedBy(int32_t x, int32_t y, int32_t w = 20, int32_t h = 20) {
    // Opaque white on black leaves 254, so a first byte other than 0 marks a drawn pixel.
    std::vector<uint8_t> px = solid(w, h, 255, 255, 255, 255);
    Image img{px.data(), static_cast<uint16_t>(h), static_cast<uint16_t>(w), 0};
    fillFrame(0, 0, 0);
    imageDrawAlpha(&img, x, y);
    std::vector<bool> changed(FRAME_PIXELS);
    for (int32_t i = 0; i < FRAME_PIXELS; ++i) changed[i] = frameGetBuffer()[i * 4] != 0;
    return changed;
}

TEST(ImageBlend, ClipsToTheFrame) {
    // At y = -19 only the image's last row, 19, falls on row 0. At INT32_MAX adding the size of 20
    // would overflow an int32_t, so clipping has to work without that sum in that type.
    const struct {
        int32_t x, y, bx0, by0, bx1, by1; // the changed block, exclusive ends; empty when bx0 == bx1
    } cases[] = {
        {-10, -10, 0, 0, 10, 10},
        {160, 0, 0, 0, 0, 0},
        {150, 90, 150, 90, 160, 100},
        {0, 100, 0, 0, 0, 0},
        {-20, 0, 0, 0, 0, 0},
        {5, -19, 5, 0, 25, 1},
        {INT32_MAX, INT32_MAX, 0, 0, 0, 0},
        {INT32_MIN, INT32_MIN, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::vector<bool> changed = changedBy(c.x, c.y);
        for (int32_t y = 0; y < FRAME_HEIGHT; ++y)
            for (int32_t x = 0; x < FRAME_WIDTH; ++x)
                ASSERT_EQ(changed[y * FRAME_WIDTH + x], x >= c.bx0 && x < c.bx1 && y >= c.by0 && y < c.by1)
                    << c.x << "," << c.y << " at " << x << "," << y;
    }
}

TEST(ImageBlend, EmptyImageDrawsNothing) {
    // The pixel pointer is null, so this also requires that the sides are looked at before a pixel
    // is read.
    Image img{nullptr, 0, 0, 0};
    fillFrame(1, 2, 3);
    imageDrawAlpha(&img, 0, 0);
    for (int32_t i = 0; i < FRAME_PIXELS; ++i) ASSERT_EQ(frameGetBuffer()[i * 4], 1);
}

// Pixel index n holds the bytes 4n to 4n + 3, so index 15 reads 60 to 63, 0x3F3E3D3C with the
// first byte lowest. (5, 0) and (1, 1) are both index 5; (4, 3) is index 16 and (-1, 0) is index
// -1, both outside the 16 pixels.
TEST(ImagePixel, ReadsIntoTheNextRowAndZeroOutsideTheArray) {
    std::vector<uint8_t> px(4 * 4 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i);
    Image img{px.data(), 4, 4, 2};
    EXPECT_EQ(imagePixel(&img, 1, 0), 0x07060504u);
    EXPECT_EQ(imagePixel(&img, 5, 0), imagePixel(&img, 1, 1)); // a column beyond the width
    EXPECT_EQ(imagePixel(&img, 3, 3), 0x3F3E3D3Cu);
    EXPECT_EQ(imagePixel(&img, 4, 3), 0u);
    EXPECT_EQ(imagePixel(&img, -1, 0), 0u);
    Image empty{};
    EXPECT_EQ(imagePixel(&empty, 0, 0), 0u);
}

} // namespace
