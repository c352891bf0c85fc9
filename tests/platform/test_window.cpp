// The window backend on a private X server: what the server shows of the window is, pixel for
// pixel, the grid drawn with the VGA font (the PNG the program renders of a show frame, and the
// check card drawn by the picture code), in both fonts; a larger window shows it scaled by a whole
// multiple, centred on black. Where the picture goes in an output of any size is checked as a
// table.
#include "platform/window.h"

#include "app/display.h"
#include "app/testcard.h"
#include "fixtures/png.h"
#include "fixtures/xserver.h"
#include "imaging/frame.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/gridpicture.h"
#include "platform/vgafont.h"
#include "textscreen/textscreen.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using fixture::readPng;
using fixture::Screenshot;
using fixture::XServer;

TEST(WindowPicture, WholeMultiplesCentredOnBlack) {
    struct Case {
        int32_t outW, outH, picW, picH;
        WindowRect want;
    };
    const Case cases[] = {
        {640, 800, 640, 800, {0, 0, 640, 800}},         // the window as opened
        {1280, 1600, 640, 800, {0, 0, 1280, 1600}},     // exactly twice
        {1920, 1080, 640, 800, {640, 140, 640, 800}},   // full HD: once, borders left, right, top, bottom
        {1920, 1080, 640, 400, {320, 140, 1280, 800}},  // 8x8 font: twice, as the height allows
        {2560, 1440, 640, 400, {320, 120, 1920, 1200}}, // three times
        {1279, 1599, 640, 800, {319, 399, 640, 800}},   // a pixel short of twice: once
        {320, 800, 640, 800, {0, 200, 320, 400}},       // smaller than the picture: shrunk, aspect kept
        {640, 100, 640, 800, {280, 0, 80, 100}},
        {0, 800, 640, 800, {0, 0, 0, 0}},               // nothing to draw into
    };
    for (const Case& c : cases) {
        const WindowRect r = windowPictureRect(c.outW, c.outH, c.picW, c.picH);
        EXPECT_EQ(r.x, c.want.x) << c.outW << "x" << c.outH;
        EXPECT_EQ(r.y, c.want.y) << c.outW << "x" << c.outH;
        EXPECT_EQ(r.w, c.want.w) << c.outW << "x" << c.outH;
        EXPECT_EQ(r.h, c.want.h) << c.outW << "x" << c.outH;
    }
}

struct CellGrid {
    std::array<uint8_t, TEXT_CELLS> chars, attrs;
};

// One show frame as the program renders it: its grid from --dump and its picture from --render.
bool programFrame(const char* font, const char* at, CellGrid* grid, std::vector<uint8_t>* png, std::string* why) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zk_window_" + std::to_string(getpid()) + "_" + font);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string command = std::string("'") + ZK_PROGRAM + "' --data '" + ZK_SOURCE_DIR + "' --render '" +
                                (dir / "frames").string() + "' --dump '" + (dir / "cells").string() + "' --font " +
                                font + " --from " + at + " --to " + at + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        *why = command;
        return false;
    }
    std::ifstream in(dir / "cells", std::ios::binary);
    const std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::path pngPath;
    for (const auto& e : std::filesystem::directory_iterator(dir / "frames")) pngPath = e.path();
    uint32_t w = 0, h = 0;
    *png = readPng(pngPath.string(), &w, &h);
    std::filesystem::remove_all(dir);
    if (b.size() != 8 + 8 + 2 * TEXT_CELLS || png->empty()) {
        *why = "one frame expected";
        return false;
    }
    std::memcpy(grid->chars.data(), b.data() + 16, TEXT_CELLS);
    std::memcpy(grid->attrs.data(), b.data() + 16 + TEXT_CELLS, TEXT_CELLS);
    return true;
}

// The check card's grid at a show time, drawn on the memory console.
CellGrid checkCard(int32_t showTime) {
    consoleSelect(consoleMemoryBackend());
    frameCreate();
    displayInit();
    TestCardInfo info{};
    info.colours = "window";
    info.requested = "auto";
    info.cols = 80;
    info.rows = 50;
    info.fps = 60;
    info.frame = 1234;
    testcardDraw(showTime, info);
    CellGrid g{};
    std::memcpy(g.chars.data(), textScreen().charPlane, TEXT_CELLS);
    std::memcpy(g.attrs.data(), textScreen().attrPlane, TEXT_CELLS);
    displayShutdown();
    return g;
}

// Presents the grid until the server shows `want` (w x h) at (x, y) of the window, or a while has
// passed; returns the last screenshot.
Screenshot presentAndShoot(const XServer& x, unsigned long id, const CellGrid& g) {
    const ConsoleBackend* b = windowBackend();
    Screenshot shot;
    const auto end = fixture::Clock::now() + std::chrono::seconds(10);
    std::string last;
    do {
        b->present(b->state, g.chars.data(), g.attrs.data(), TEXT_WIDTH, TEXT_HEIGHT);
        while (b->readKey(b->state) >= 0) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string now = x.run("xwd -silent -id " + std::to_string(id));
        // Two equal shots in a row: the server has drawn what was presented.
        if (!now.empty() && now == last) break;
        last = now;
    } while (fixture::Clock::now() < end);
    fixture::xwdParse(last, &shot);
    return shot;
}

// The pixels of `shot` in the rectangle, scaled down by `scale` (each block must be one colour).
std::vector<uint8_t> cut(const Screenshot& shot, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t scale) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t k = 0; k < 3; ++k) {
                const size_t from = (static_cast<size_t>(y0 + y * scale) * shot.width + x0 + x * scale) * 3 + k;
                out[(static_cast<size_t>(y) * w + x) * 3 + k] = shot.rgb[from];
            }
    return out;
}

size_t firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

TEST(WindowBackend, ShowsTheGridAsTheRenderedPicturePixelForPixel) {
    if (!fixture::haveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(fixture::haveProgram("xwd") && fixture::haveProgram("xdotool")) << "x11-apps and xdotool";
    XServer x;
    ASSERT_TRUE(x.start(1400, 1000));
    setenv("DISPLAY", x.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    struct Case {
        const char* font;
        int32_t height;
    };
    for (const Case c : {Case{"8x16", 16}, Case{"8x8", 8}}) {
        SCOPED_TRACE(c.font);
        CellGrid frame{};
        std::vector<uint8_t> framePng;
        std::string why;
        ASSERT_TRUE(programFrame(c.font, "102.1", &frame, &framePng, &why)) << why;
        const CellGrid card = checkCard(4321);
        auto font = std::make_unique<VgaFont>();
        char error[512] = {};
        ASSERT_TRUE(vgaFontLoad(c.height, CP437_UNICODE.data(), font.get(), error, sizeof error)) << error;
        const int32_t w = TEXT_WIDTH * 8, h = TEXT_HEIGHT * c.height;
        std::vector<uint8_t> cardPicture(static_cast<size_t>(w) * h * 3);
        gridDrawRgb(*font, card.chars.data(), card.attrs.data(), TEXT_WIDTH, TEXT_HEIGHT, cardPicture.data());

        ASSERT_TRUE(windowPrepare(WindowSettings{c.height, false}, error, sizeof error)) << error;
        const ConsoleBackend* b = windowBackend();
        const std::string title = std::string("zk window test ") + c.font;
        b->setTitle(b->state, title.c_str());
        ASSERT_TRUE(b->open(b->state, TEXT_WIDTH, TEXT_HEIGHT));
        unsigned long id = 0;
        for (int i = 0; i < 200; ++i) {
            b->readKey(b->state);
            id = x.findWindow(title);
            if (id && x.windowSize(id) == std::make_pair(w, h)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_NE(id, 0u);
        EXPECT_EQ(x.windowSize(id), std::make_pair(w, h));

        Screenshot shot = presentAndShoot(x, id, frame);
        ASSERT_EQ(shot.width, w);
        ASSERT_EQ(shot.height, h);
        EXPECT_EQ(firstDifference(shot.rgb, framePng), framePng.size()) << "show frame";
        shot = presentAndShoot(x, id, card);
        EXPECT_EQ(firstDifference(shot.rgb, cardPicture), cardPicture.size()) << "check card";

        // Made larger, the window shows the picture at the largest whole multiple, centred on black.
        const int32_t bigW = 1300, bigH = c.height == 8 ? 900 : 990;
        // (At the screen's corner, so that all of it is on the screen the shot is taken from.)
        x.run("xdotool windowmove " + std::to_string(id) + " 0 0 windowsize " + std::to_string(id) + " " +
              std::to_string(bigW) + " " + std::to_string(bigH));
        const int32_t scale = c.height == 8 ? 2 : 1;
        const WindowRect r = windowPictureRect(bigW, bigH, w, h);
        ASSERT_EQ(r.w, w * scale);
        for (int i = 0; i < 50 && x.windowSize(id) != std::make_pair(bigW, bigH); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shot = presentAndShoot(x, id, card);
        ASSERT_EQ(shot.width, bigW);
        ASSERT_EQ(shot.height, bigH);
        EXPECT_EQ(firstDifference(cut(shot, r.x, r.y, w, h, scale), cardPicture), cardPicture.size()) << "scaled";
        // Each picture pixel is a whole scale x scale block.
        for (int32_t dy = 0; dy < scale; ++dy)
            for (int32_t dx = 0; dx < scale; ++dx)
                EXPECT_EQ(cut(shot, r.x + dx, r.y + dy, w, h, scale), cardPicture) << dx << "," << dy;
        size_t lit = 0;
        for (int32_t y = 0; y < bigH; ++y)
            for (int32_t xx = 0; xx < bigW; ++xx) {
                if (xx >= r.x && xx < r.x + r.w && y >= r.y && y < r.y + r.h) continue;
                const uint8_t* p = shot.rgb.data() + (static_cast<size_t>(y) * bigW + xx) * 3;
                lit += p[0] | p[1] | p[2] ? 1 : 0;
            }
        EXPECT_EQ(lit, 0u) << "the borders are black";
        b->close(b->state);
    }
}

} // namespace
