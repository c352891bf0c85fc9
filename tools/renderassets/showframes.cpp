// Frames of the show's own scenes, drawn by the show's renderer from the committed data, written
// as the 160 x 100 pixel frames (before the conversion to characters).
#include "show/assets.h"
#include "app/display.h"
#include "show/scenes.h"
#include "imaging/frame.h"
#include "overlay/textart.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/gridpicture.h"
#include "render3d/raster.h"
#include "textscreen/textscreen.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Renders chosen moments of the show's scenes to PNG files and times five of the scenes. The work
// runs in two passes: raw frames copied out of the frame buffer and joined into sheets, then
// frames converted to text cells, overlaid with text and drawn with a font, one PNG per frame. In
// both passes one lambda draws and collects the images and a second one writes them out and
// empties the list. The scenes share one frame buffer, one depth buffer and one frame time, so the
// order of the calls matters.
bool renderShowFrames(const char* root, const std::string& out);

namespace {

// Each pointer must lead to 160 x 100 pixels of 4 bytes. A sheet that cannot be written is
// reported on stderr and the caller goes on.
void writeFrameBuffer(const std::string& path, const std::vector<const uint8_t*>& frames) {
    // Up to four frames in a 2 x 2 sheet, each pixel drawn 2 x 2.
    const int32_t cols = 2, rows = (static_cast<int32_t>(frames.size()) + 1) / 2, scale = 2;
    // The row count above is rounded up: three frames give (3 + 1) / 2 = 2 rows, and the fourth
    // place stays black from the zero fill below.
    const int32_t w = 160 * cols * scale, h = 100 * rows * scale;
    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3), 0);
    for (size_t k = 0; k < frames.size(); ++k) {
        const int32_t ox = static_cast<int32_t>(k % 2) * 160 * scale, oy = static_cast<int32_t>(k / 2) * 100 * scale;
        for (int32_t y = 0; y < 100 * scale; ++y) {
            for (int32_t x = 0; x < 160 * scale; ++x) {
                // Dividing by the scale repeats each source pixel in a 2 x 2 block. For x = 5, y =
                // 3 the source is pixel (2, 1), at byte (1 * 160 + 2) * 4 = 648. Three of its four
                // bytes are copied.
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
    // The old folder is remembered for the return at the end. From here on relative paths start at
    // root, and that includes out when it is relative.
    if (!getcwd(here.data(), here.size()) || chdir(root) != 0) {
        std::fprintf(stderr, "cannot change to %s\n", root);
        return false;
    }
    frameCreate();
    sceneAssetsLoad();
    std::vector<std::vector<uint8_t>> kept;
    // Clears, draws and keeps a copy. The copy is needed because the next draw goes into the same
    // buffer.
    auto frame = [&](auto draw) {
        frameClear(0x101010);
        depthClear();
        draw();
        const uint8_t* p = frameGetBuffer();
        kept.emplace_back(p, p + FRAME_BYTES);
    };
    // The pointers lead into kept, so kept is emptied only after the sheet is written; emptying it
    // also starts the next sheet.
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
    // The calls between the kept ones use the same arguments and keep nothing; they bring the
    // scene to its 150th, 300th and 600th drawing.
    for (int32_t n = 1; n <= 600; ++n) {
        if (n == 1 || n == 150 || n == 300 || n == 600) {
            frame([&] { sceneGearGrid(0, 0, 0); });
        } else {
            sceneGearGrid(0, 0, 0);
        }
    }
    sheet("gear_grid");
    // The four moments are t = 300, 1800, 3300 and 4800, given to the scene and to the frame time
    // alike.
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
    // The frame time is not set here, so it stays at 7050, the last value of the loop above.
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t t = 1500 * k + 200;
        frame([&] { sceneClockFace(700 * k, t); });
    }
    sheet("clock");
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t t = 12000 + 1000 * k;
        frameSetTime(t);
        // The last two arguments run through (0, 0), (1500, 0), (1500, 1) and (1500, 2).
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
    // Frames are kept at n = 400, 800, 1200 and 1600, which is t = 13200 to 52800.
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
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // in Timed.
    for (const Timed& timed : {Timed{"gear field", [](int32_t t) { sceneGearField(t, t); }},
                               Timed{"gear field two", [](int32_t t) { sceneGearFieldTwo(t, t); }},
                               Timed{"music box", [](int32_t t) { sceneMusicBox(t, t, 1); }},
                               Timed{"spiral", [](int32_t t) { sceneGearSpiral(t, t, 0); }},
                               Timed{"clock", [](int32_t t) { sceneClockFace(t, t); }}}) {
        const auto start = std::chrono::steady_clock::now();
        for (int32_t n = 0; n < 120; ++n) {
            // t runs from 0 to 8925 in steps of 75. The clearing of both buffers counts towards
            // the measured time.
            const int32_t t = n * 75;
            frameSetTime(t);
            frameClear(0x101010);
            depthClear();
            timed.draw(t);
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %.2f ms per frame\n", timed.name, ms / 120.0);
    }
    // Frames as the terminal shows them: converted to cells (memory console) and drawn with the
    // VGA 8x8 font, with the text overlays where a scene has them.
    static VgaFont font;
    char error[256];
    // Without the font only the text-mode frames are left out; the sheets above are already
    // written.
    if (vgaFontLoad(8, CP437_UNICODE.data(), &font, error, sizeof error)) {
        consoleSelect(consoleMemoryBackend());
        displayInit();
        std::vector<std::vector<uint8_t>> cells;
        // The overlay comes after frameConvert because it prints text cells, not pixels, and the
        // screen is read once both are done.
        auto cellFrame = [&](auto draw, auto overlay) {
            frameClear(0x101010);
            depthClear();
            draw();
            frameConvert(frameGetBuffer());
            overlay();
            const TextScreen& screen = textScreen();
            // 640 x 400 is 80 x 50 cells of 8 x 8 pixels.
            std::vector<uint8_t> rgb(640 * 400 * 3);
            gridDrawRgb(font, screen.charPlane, screen.attrPlane, TEXT_WIDTH, TEXT_HEIGHT, rgb.data());
            cells.push_back(rgb);
        };
        auto cellSheet = [&](const char* name) {
            for (size_t k = 0; k < cells.size(); ++k) {
                const std::string path = out + "/text_" + name + "_" + std::to_string(k) + ".png";
                if (pngWriteRgb(path.c_str(), 640, 400, cells[k].data(), error, sizeof error)) {
                    std::printf("wrote %s\n", path.c_str());
                }
            }
            cells.clear();
        };
        auto none = [] {};
        frameSetTime(9000);
        cellFrame([&] { sceneTitles(9000, 0, 0); }, none);
        cellFrame([&] { sceneTitles(9000, 0, 1); }, none);
        cellFrame([&] { sceneWarpPicture(3000, 0, 0); }, none);
        cellFrame([&] { sceneGreets(2000, 0, 0); }, none);
        cellSheet("pictures");
        // Room for 80 x 50 = 4000 characters and one more byte, shared by the art and the credits.
        static char ripple[4001];
        for (int32_t t : {0, 700, 2100}) {
            // All three texts are printed from the same corner, one after the other, in their own
            // colours. At t = 0 they go out unchanged, later through the ripple buffer.
            cellFrame([] {},
                      [&] {
                          const std::array<uint32_t, 3> colours = {15, 3, 4};
                          const char* names[] = {"data/panamericaANSI.txt", "data/fuck.txt", "data/yeah.txt"};
                          for (int32_t i = 0; i < 3; ++i) {
                              char* text = nullptr;
                              loadASCII(names[i], &text);
                              textSetColour(colours[static_cast<size_t>(i)], 0);
                              if (t > 0) {
                                  textRipple(text, ripple, 0, 0, 80, 50, t);
                                  textPrint(ripple, 0, 0);
                              } else {
                                  textPrint(text, 0, 0);
                              }
                              // The loaded text belongs to this code, so it is freed after
                              // printing.
                              std::free(text);
                          }
                      });
        }
        cellSheet("art");
        for (int32_t page = 0; page < 5; ++page) {
            frameSetTime(4000 + 500 * page);
            cellFrame([&] { sceneCredits(4000 + 500 * page, 0, page); },
                      [&] {
                          char* text = nullptr;
                          const std::string name = "data/credits-" + std::to_string(page) + ".txt";
                          loadASCII(name.c_str(), &text);
                          textRipple(text, ripple, 0, 0, 80, 50, 300.0);
                          textPrint(ripple, 0, 0);
                          std::free(text);
                      });
        }
        cellSheet("credits");
        // Two moments, 2000 and 4500, with three scenes each give text_scenes_0 to text_scenes_5.
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t t = 2000 + 2500 * k;
            frameSetTime(t);
            cellFrame([&] { sceneGearField(t, t); }, none);
            cellFrame([&] { sceneClockFace(t, t); }, none);
            cellFrame([&] { sceneMusicBox(t, 1500, 1); }, none);
        }
        cellSheet("scenes");
        displayShutdown();
    } else {
        std::fprintf(stderr, "%s (no text-mode frames)\n", error);
    }
    sceneAssetsRelease();
    // The result tells whether the old folder could be entered again.
    return chdir(here.data()) == 0;
}
