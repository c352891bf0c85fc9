/*
 * Checks the way from a grid of character cells to PNG files. Fonts are loaded in code page order,
 * gridDrawRgb paints cells as RGB pixels, pngEncodeGrid encodes the same cells directly, and the
 * queue writes many such pictures in order. Each stage is the reference for the next: a picture
 * worked out by hand checks the drawing, the drawing checks the encoder, and the encoder's bytes
 * check the queue's files. Tests that need an installed font are skipped when it cannot be loaded.
 */
#include "platform/cp437.h"
#include "fixtures/png.h"
#include "platform/gridpicture.h"
#include "platform/pngqueue.h"
#include "platform/vgafont.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using fixture::decodePng;
using fixture::readPng;

// The few code page 437 characters these tests draw: ASCII as itself, the full block and the
// light shade.
std::array<char32_t, 256> someUnicode() {
    // Codes not set below stay 0, meaning that they have no character here.
    std::array<char32_t, 256> u{};
    for (int c = 32; c < 127; ++c) u[c] = static_cast<char32_t>(c);
    u[0xDB] = 0x2588;
    u[0xB0] = 0x2591;
    return u;
}

// Returns an empty vector when the file cannot be opened, so a missing file fails the comparison
// with the wanted bytes.
std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

TEST(GridPicture, FontsLoadInCodePageOrder) {
    const auto u = someUnicode();
    for (int height : {16, 8}) {
        SCOPED_TRACE(height);
        auto font = std::make_unique<VgaFont>();
        char error[256] = {};
        if (!vgaFontLoad(height, u.data(), font.get(), error, sizeof error)) GTEST_SKIP() << error;
        EXPECT_EQ(font->height, height);
        for (int r = 0; r < height; ++r) {
            // A row is one byte with a bit for each pixel, so 0xFF is a row with all eight lit.
            EXPECT_EQ(font->rows[0xDB][r], 0xFF) << "full block row " << r;
            EXPECT_EQ(font->rows[0][r], 0) << "code 0 is empty";
            EXPECT_EQ(font->rows[' '][r], 0);
        }
        int lit = 0;
        // Counts the lit pixels of the whole letter. The exact shape depends on the installed
        // font, so only a lower bound is checked.
        for (int r = 0; r < height; ++r) lit += __builtin_popcount(font->rows['A'][r]);
        EXPECT_GT(lit, 10) << "the letter A has a shape";
    }
}

TEST(GridPicture, MissingFontNamesThePackage) {
    auto psf = std::make_unique<PsfFile>();
    char error[256] = {};
    // The message has to name both the path and the package that supplies the fonts, so that a
    // user knows what to install.
    EXPECT_FALSE(psfRead("/nonexistent/font.psf.gz", psf.get(), error, sizeof error));
    EXPECT_NE(std::string(error).find("console-data"), std::string::npos) << error;
    EXPECT_NE(std::string(error).find("/nonexistent/font.psf.gz"), std::string::npos) << error;
}

TEST(GridPicture, PngEqualsAReferenceDrawnByHand) {
    // A 3 by 2 grid with a hand-made 8x2 font: glyph 1 is the left half lit, glyph 2 all lit.
    VgaFont font{};
    font.width = 8;
    font.height = 2;
    // The highest bit is the leftmost pixel, so 0xF0 lights the left four.
    font.rows[1][0] = font.rows[1][1] = 0xF0;
    font.rows[2][0] = font.rows[2][1] = 0xFF;
    const uint8_t chars[6] = {1, 2, 0, 2, 1, 1};
    const uint8_t attrs[6] = {0x1E, 0x07, 0x40, 0xF0, 0x0C, 0xC0};
    std::vector<uint8_t> expected(24 * 4 * 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 24; ++x) {
            // Pixel (9, 2) is in cell (2 / 2) * 3 + 9 / 8 = 4, which holds glyph 1. Its column in
            // the cell is 9 % 8 = 1, below 4, so it is lit in colour 12 of attribute 0x0C.
            const int cell = (y / 2) * 3 + x / 8;
            const bool on = chars[cell] == 2 || (chars[cell] == 1 && x % 8 < 4);
            // All four high bits select the background, so 0xC0 has background 12 and no bit is
            // set aside for blinking.
            const int colour = on ? attrs[cell] & 15 : attrs[cell] >> 4;
            for (int k = 0; k < 3; ++k) expected[(y * 24 + x) * 3 + k] = VGA_PALETTE[colour][k];
        }
    std::vector<uint8_t> rgb(expected.size());
    gridDrawRgb(font, chars, attrs, 3, 2, rgb.data());
    EXPECT_EQ(rgb, expected);

    // The process number keeps test programs that run at the same time out of each other's
    // folders.
    const auto dir = std::filesystem::temp_directory_path() / ("zk_png_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "grid.png").string();
    char error[256] = {};
    ASSERT_TRUE(pngWriteRgb(path.c_str(), 24, 4, rgb.data(), error, sizeof error)) << error;
    // A finished write must leave no ".part" file beside the picture.
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    uint32_t w = 0, h = 0;
    EXPECT_EQ(readPng(path, &w, &h), expected);
    EXPECT_EQ(w, 24u);
    EXPECT_EQ(h, 4u);
    EXPECT_FALSE(pngWriteRgb((dir / "no/such/dir/x.png").c_str(), 24, 4, rgb.data(), error, sizeof error));
    EXPECT_NE(std::string(error).find("no/such/dir/x.png"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// A grid of random cells, every glyph and colour pair likely, with a loaded font.
struct RandomGrid {
    int32_t width, height;
    std::vector<uint8_t> chars, attrs;
};
// The same seed gives the same grid, so a failure can be repeated. The cast keeps the low byte of
// each random number, which lets every character code and attribute occur.
RandomGrid randomGrid(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    RandomGrid g{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height)),
                 std::vector<uint8_t>(static_cast<size_t>(width * height))};
    for (size_t i = 0; i < g.chars.size(); ++i) {
        g.chars[i] = static_cast<uint8_t>(rng());
        g.attrs[i] = static_cast<uint8_t>(rng());
    }
    return g;
}

TEST(GridPicture, IndexedPngDecodesToTheDrawnPixels) {
    for (int height : {16, 8}) {
        SCOPED_TRACE(height);
        auto font = std::make_unique<VgaFont>();
        char error[256] = {};
        if (!vgaFontLoad(height, CP437_UNICODE.data(), font.get(), error, sizeof error)) GTEST_SKIP() << error;
        struct Size {
            int32_t width, height;
        };
        // Besides the full screen, one single row and one single column, where a mistake in row
        // length or in the order of width and height would show.
        for (const Size size : {Size{80, 50}, Size{3, 1}, Size{1, 7}}) {
            const RandomGrid g = randomGrid(size.width, size.height, static_cast<uint32_t>(height * 100 + size.width));
            std::vector<uint8_t> rgb(static_cast<size_t>(g.width * 8 * g.height * height * 3));
            // Eight pixels per cell across, the font's height down and three bytes per pixel: 80
            // by 50 cells with the 16-row font take 640 * 800 * 3 = 1536000 bytes.
            gridDrawRgb(*font, g.chars.data(), g.attrs.data(), g.width, g.height, rgb.data());
            // The level may change only the size of the file; the decoded pixels must be the same
            // for all three.
            for (int32_t level : {0, PNG_GRID_LEVEL, 9}) {
                std::vector<uint8_t> png;
                ASSERT_TRUE(pngEncodeGrid(*font, g.chars.data(), g.attrs.data(), g.width, g.height, level, &png, error,
                                          sizeof error))
                    << error;
                uint32_t w = 0, h = 0;
                const std::vector<uint8_t> decoded = decodePng(png, &w, &h);
                EXPECT_EQ(w, static_cast<uint32_t>(g.width * 8));
                EXPECT_EQ(h, static_cast<uint32_t>(g.height * height));
                EXPECT_TRUE(decoded == rgb) << size.width << "x" << size.height << " at level " << level;
            }
        }
    }
}

TEST(PngQueue, FramesFromSeveralThreadsAreWrittenInOrderAsEncoded) {
    auto font = std::make_unique<VgaFont>();
    char error[256] = {};
    if (!vgaFontLoad(8, CP437_UNICODE.data(), font.get(), error, sizeof error)) GTEST_SKIP() << error;
    const auto dir = std::filesystem::temp_directory_path() / ("zk_pngq_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    constexpr int32_t FRAMES = 24;
    std::vector<RandomGrid> grids;
    for (int32_t k = 0; k < FRAMES; ++k) grids.push_back(randomGrid(20, 10, static_cast<uint32_t>(k)));
    // Frame 17's name is taken by a folder: it cannot be written, and no frame after it is.
    std::filesystem::create_directory(dir / "f17.png");
    PngQueue* q = pngQueueStart(font.get(), 20, 10, 4);
    ASSERT_NE(q, nullptr);
    int32_t pushed = 0;
    bool ok = true;
    // The queue may report the failed frame during a later push or only at the end, depending on
    // timing, so the loop stops at the first false and both ways are accepted.
    for (; pushed < FRAMES && ok; ++pushed) {
        const std::string path = (dir / ("f" + std::to_string(pushed) + ".png")).string();
        ok = pngQueuePush(q, grids[pushed].chars.data(), grids[pushed].attrs.data(), path.c_str(), error, sizeof error);
    }
    // The queue is ended exactly once on either path: by finishing it if all pushes succeeded,
    // otherwise by aborting it.
    if (ok) {
        ok = pngQueueFinish(q, error, sizeof error);
    } else {
        pngQueueAbort(q);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(std::string(error).find("f17.png"), std::string::npos) << error;
    // Frames 0..16 must be complete, 17 is still the folder, and 18..23 must not exist, even if
    // they were already encoded when 17 failed.
    for (int32_t k = 0; k < FRAMES; ++k) {
        const std::string path = (dir / ("f" + std::to_string(k) + ".png")).string();
        EXPECT_FALSE(std::filesystem::exists(path + ".part")) << k;
        if (k == 17) continue;
        if (k > 17) {
            EXPECT_FALSE(std::filesystem::exists(path)) << k;
            continue;
        }
        std::vector<uint8_t> want;
        // Encoding the same grid directly at PNG_GRID_LEVEL must give the same bytes as the
        // queue's file, so the queue may not change the data or mix up frames.
        ASSERT_TRUE(pngEncodeGrid(*font, grids[k].chars.data(), grids[k].attrs.data(), 20, 10, PNG_GRID_LEVEL, &want,
                                  error, sizeof error));
        EXPECT_TRUE(readFile(path) == want) << "frame " << k;
    }

    // Without a failure every frame is written; an abort drops what is not written yet.
    std::filesystem::remove_all(dir);
    // Starts again with an empty folder, without the folder that blocked frame 17.
    std::filesystem::create_directories(dir);
    q = pngQueueStart(font.get(), 20, 10, 3);
    for (int32_t k = 0; k < FRAMES; ++k) {
        const std::string path = (dir / ("g" + std::to_string(k) + ".png")).string();
        ASSERT_TRUE(pngQueuePush(q, grids[k].chars.data(), grids[k].attrs.data(), path.c_str(), error, sizeof error));
    }
    ASSERT_TRUE(pngQueueFinish(q, error, sizeof error)) << error;
    for (int32_t k = 0; k < FRAMES; ++k) {
        uint32_t w = 0, h = 0;
        // 20 cells of 8 pixels by 10 cells of 8 rows, three bytes each.
        EXPECT_EQ(readPng((dir / ("g" + std::to_string(k) + ".png")).string(), &w, &h).size(), 160u * 80u * 3u) << k;
    }
    q = pngQueueStart(font.get(), 20, 10, 2);
    ASSERT_TRUE(pngQueuePush(q, grids[0].chars.data(), grids[0].attrs.data(), (dir / "h.png").c_str(), error,
                             sizeof error));
    pngQueueAbort(q);
    // Whether h.png itself exists is left open, as the frame may have been written before the
    // abort. Only a half-written file would be wrong.
    EXPECT_FALSE(std::filesystem::exists(dir / "h.png.part"));
    std::filesystem::remove_all(dir);
}

} // namespace
