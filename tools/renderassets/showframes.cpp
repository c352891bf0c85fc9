// Frames of the show's own scenes, drawn by the show's renderer from the committed data, written
// as the 160 x 100 pixel frames (before the conversion to characters).
#include "demo/assets.h"
#include "demo/scenes.h"
#include "imaging/frame.h"
#include "platform/gridpicture.h"
#include "render3d/raster.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

bool renderShowFrames(const char* root, const std::string& out);

namespace {

void writeFrameBuffer(const std::string& path, const std::vector<const uint8_t*>& frames) {
    // Up to four frames in a 2 x 2 sheet, each pixel drawn 2 x 2.
    const int32_t cols = 2, rows = (static_cast<int32_t>(frames.size()) + 1) / 2, scale = 2;
    const int32_t w = 160 * cols * scale, h = 100 * rows * scale;
    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3), 0);
    for (size_t k = 0; k < frames.size(); ++k) {
        const int32_t ox = static_cast<int32_t>(k % 2) * 160 * scale, oy = static_cast<int32_t>(k / 2) * 100 * scale;
        for (int32_t y = 0; y < 100 * scale; ++y) {
            for (int32_t x = 0; x < 160 * scale; ++x) {
                const uint8_t* p = frames[k] + ((y / scale) * 160 + x / scale) * 4;
                std::memcpy(&rgb[static_cast<size_t>(((oy + y) * w + ox + x) * 3)], p, 3);
            }
        }
    }
    char error[256];
    if (!pngWriteRgb(path.c_str(), w, h, rgb.data(), error, sizeof error)) {
        std::fprintf(stderr, "%s\n", error);
        return;
    }
    std::printf("wrote %s\n", path.c_str());
}

} // namespace

bool renderShowFrames(const char* root, const std::string& out) {
    std::vector<char> here(4096);
    if (!getcwd(here.data(), here.size()) || chdir(root) != 0) {
        std::fprintf(stderr, "cannot change to %s\n", root);
        return false;
    }
    frameCreate();
    sceneAssetsLoad();
    std::vector<std::vector<uint8_t>> kept;
    auto frame = [&](auto draw) {
        frameClear(0x101010);
        depthClear();
        draw();
        const uint8_t* p = frameGetBuffer();
        kept.emplace_back(p, p + FRAME_BYTES);
    };
    auto sheet = [&](const char* name) {
        std::vector<const uint8_t*> frames;
        for (const auto& k : kept) {
            frames.push_back(k.data());
        }
        writeFrameBuffer(out + "/show_" + name + ".png", frames);
        kept.clear();
    };
    // The gear grid after 1, 150, 300 and 600 drawn frames.
    scene3dReset();
    for (int32_t n = 1; n <= 600; ++n) {
        if (n == 1 || n == 150 || n == 300 || n == 600) {
            frame([&] { sceneGearGrid(0, 0, 0); });
        } else {
            sceneGearGrid(0, 0, 0);
        }
    }
    sheet("gear_grid");
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t t = 1500 * k + 300;
        frameSetTime(t);
        frame([&] { sceneGearField(t, t); });
    }
    sheet("gear_field");
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t t = 2250 * k + 300;
        frameSetTime(t);
        frame([&] { sceneGearFieldTwo(t, t); });
    }
    sheet("gear_field_two");
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t t = 1500 * k + 200;
        frame([&] { sceneClockFace(700 * k, t); });
    }
    sheet("clock");
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t t = 12000 + 1000 * k;
        frameSetTime(t);
        frame([&] { sceneMusicBox(t, k == 0 ? 0 : 1500, k == 0 ? 0 : k - 1); });
    }
    sheet("music_box");
    sceneMachinesReset();
    for (int32_t n = 1; n <= 1200; ++n) {
        if (n % 300 == 0) {
            frame([&] { sceneMachine(0, 0, 0); });
        } else {
            sceneMachine(0, 0, 0);
        }
    }
    sheet("machine");
    for (int32_t n = 1; n <= 1600; ++n) {
        frameSetTime(n * 33);
        if (n % 400 == 0) {
            frame([&] { sceneGearSpiral(n * 33, 0, 0); });
        } else {
            sceneGearSpiral(n * 33, 0, 0);
        }
    }
    sheet("spiral");
    for (int32_t k = 0; k < 4; ++k) {
        frame([&] { sceneGearOrbit(0, 0, 0); });
    }
    sheet("orbit");
    frameSetTime(9000);
    frame([&] { sceneTitles(9000, 0, 0); });
    frame([&] { sceneTitles(9000, 0, 1); });
    frame([&] { sceneWarpPicture(3000, 0, 0); });
    frame([&] { sceneGreets(4000, 0, 0); });
    sheet("pictures");
    // Time per frame of the heaviest 3D scenes (tunnel included), drawn 120 times each.
    struct Timed {
        const char* name;
        void (*draw)(int32_t);
    };
    for (const Timed& timed : {Timed{"gear field", [](int32_t t) { sceneGearField(t, t); }},
                               Timed{"gear field two", [](int32_t t) { sceneGearFieldTwo(t, t); }},
                               Timed{"music box", [](int32_t t) { sceneMusicBox(t, t, 1); }},
                               Timed{"spiral", [](int32_t t) { sceneGearSpiral(t, t, 0); }},
                               Timed{"clock", [](int32_t t) { sceneClockFace(t, t); }}}) {
        const auto start = std::chrono::steady_clock::now();
        for (int32_t n = 0; n < 120; ++n) {
            const int32_t t = n * 75;
            frameSetTime(t);
            frameClear(0x101010);
            depthClear();
            timed.draw(t);
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %.2f ms per frame\n", timed.name, ms / 120.0);
    }
    sceneAssetsRelease();
    return chdir(here.data()) == 0;
}
