#include "platform/gridpicture.h"
#include "platform/vgafont.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// The few code page 437 characters these tests draw: ASCII as itself, the full block and the
// light shade.
std::array<char32_t, 256> someUnicode() {
    std::array<char32_t, 256> u{};
    for (int c = 32; c < 127; ++c) u[c] = static_cast<char32_t>(c);
    u[0xDB] = 0x2588;
    u[0xB0] = 0x2591;
    return u;
}

std::vector<uint8_t> readPng(const std::string& path, uint32_t* w, uint32_t* h) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_file(ctx, f);
    spng_ihdr ihdr{};
    spng_get_ihdr(ctx, &ihdr);
    *w = ihdr.width;
    *h = ihdr.height;
    size_t size = 0;
    spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
    std::vector<uint8_t> out(size);
    spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGB8, 0);
    spng_ctx_free(ctx);
    std::fclose(f);
    return out;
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
            EXPECT_EQ(font->rows[0xDB][r], 0xFF) << "full block row " << r;
            EXPECT_EQ(font->rows[0][r], 0) << "code 0 is empty";
            EXPECT_EQ(font->rows[' '][r], 0);
        }
        int lit = 0;
        for (int r = 0; r < height; ++r) lit += __builtin_popcount(font->rows['A'][r]);
        EXPECT_GT(lit, 10) << "the letter A has a shape";
    }
}

TEST(GridPicture, MissingFontNamesThePackage) {
    auto psf = std::make_unique<PsfFile>();
    char error[256] = {};
    EXPECT_FALSE(psfRead("/nonexistent/font.psf.gz", psf.get(), error, sizeof error));
    EXPECT_NE(std::string(error).find("console-data"), std::string::npos) << error;
    EXPECT_NE(std::string(error).find("/nonexistent/font.psf.gz"), std::string::npos) << error;
}

TEST(GridPicture, PngEqualsAReferenceDrawnByHand) {
    // A 3 by 2 grid with a hand-made 8x2 font: glyph 1 is the left half lit, glyph 2 all lit.
    VgaFont font{};
    font.width = 8;
    font.height = 2;
    font.rows[1][0] = font.rows[1][1] = 0xF0;
    font.rows[2][0] = font.rows[2][1] = 0xFF;
    const uint8_t chars[6] = {1, 2, 0, 2, 1, 1};
    const uint8_t attrs[6] = {0x1E, 0x07, 0x40, 0xF0, 0x0C, 0xC0};
    std::vector<uint8_t> expected(24 * 4 * 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 24; ++x) {
            const int cell = (y / 2) * 3 + x / 8;
            const bool on = chars[cell] == 2 || (chars[cell] == 1 && x % 8 < 4);
            const int colour = on ? attrs[cell] & 15 : attrs[cell] >> 4;
            for (int k = 0; k < 3; ++k) expected[(y * 24 + x) * 3 + k] = VGA_PALETTE[colour][k];
        }
    std::vector<uint8_t> rgb(expected.size());
    gridDrawRgb(font, chars, attrs, 3, 2, rgb.data());
    EXPECT_EQ(rgb, expected);

    const auto dir = std::filesystem::temp_directory_path() / ("zk_png_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "grid.png").string();
    char error[256] = {};
    ASSERT_TRUE(pngWriteRgb(path.c_str(), 24, 4, rgb.data(), error, sizeof error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    uint32_t w = 0, h = 0;
    EXPECT_EQ(readPng(path, &w, &h), expected);
    EXPECT_EQ(w, 24u);
    EXPECT_EQ(h, 4u);
    EXPECT_FALSE(pngWriteRgb((dir / "no/such/dir/x.png").c_str(), 24, 4, rgb.data(), error, sizeof error));
    EXPECT_NE(std::string(error).find("no/such/dir/x.png"), std::string::npos);
    std::filesystem::remove_all(dir);
}

} // namespace
