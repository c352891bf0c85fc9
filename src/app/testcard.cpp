/*
 * Draws the check card on the text screen: glyph table, colour pairs, a moving picture, the
 * detected settings and a running bar. testcardDraw repaints the whole card on each call, and the
 * motion follows from the show time it is given. The picture is made in order: paintFrame fills
 * the frame buffer, testcardCubeDraw renders a cube over it, and convertImage turns the result
 * into text cells. The cube's mesh and texture are built on first use and kept for later frames,
 * so calls share that state as well as the text screen's current colour.
 */
#include "app/testcard.h"

#include "convert/convert.h"
#include "imaging/frame.h"
#include "imaging/image.h"
#include "render3d/camera.h"
#include "render3d/mesh.h"
#include "render3d/raster.h"
#include "textscreen/textscreen.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t HIGHLIGHT_STEP_MS = 120; // the highlight moves one glyph this often
// Both ends count, so the converted picture covers 38 columns by 25 rows and ends before the text
// at column 42.
constexpr int32_t WHEEL_X0 = 1, WHEEL_Y0 = 22, WHEEL_X1 = 38, WHEEL_Y1 = 46; // cells, inclusive
constexpr int32_t INFO_X = 42, INFO_Y = 22;

// Neither wraps nor clips, so the caller must keep the string within the row. The colour stays set
// afterwards.
void text(int32_t x, int32_t y, uint32_t fg, uint32_t bg, const char* s) {
    textSetColour(fg, bg);
    for (int32_t i = 0; s[i]; ++i) textPutChar(x + i, y, static_cast<uint8_t>(s[i]));
}

// The corners are inclusive: passing the same row twice fills one row.
void fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t fg, uint32_t bg, uint8_t c) {
    textSetColour(fg, bg);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) textPutChar(x, y, c);
}

constexpr char HEX[] = "0123456789ABCDEF";

// A grey ramp from left to right with a colour wheel (hue around, saturation outwards) circling
// over it; 0xXXBBGGRR words.
void paintFrame(int32_t showTime) {
    uint8_t* pixels = frameGetBuffer();
    if (!pixels) return;
    // 6284 ms is about 2 pi seconds, so the angle wraps after one full circle without a visible
    // jump.
    const float t = static_cast<float>(showTime % 6284) * 0.001f;
    // The centre moves over x 36..124 and y 28..72. With the radius below, the wheel stays inside
    // a 160x100 frame.
    const float cx = 80.0f + 44.0f * std::cos(t);
    const float cy = 50.0f + 22.0f * std::sin(t);
    const float radius = 30.0f;
    for (int32_t y = 0; y < FRAME_HEIGHT; ++y) {
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
            float r, g, b;
            // Stretching dy by 1.6 makes the wheel an ellipse in buffer pixels: 30 to each side
            // but 18.75 up and down.
            const float dx = static_cast<float>(x) - cx, dy = (static_cast<float>(y) - cy) * 1.6f;
            const float d = std::sqrt(dx * dx + dy * dy);
            if (d < radius) {
                float h = (std::atan2(dy, dx) + 3.14159265f) * (6.0f / 6.2831853f); // 0..6
                const float s = d / radius;
                // atan2 can return pi itself, which makes h 6; the remainder folds that back to
                // sector 0.
                const int32_t sector = static_cast<int32_t>(h) % 6;
                const float f = h - std::floor(h);
                // Hue and saturation to RGB at full brightness: p is the lowest channel, q falls
                // and u rises across a sector. For h = 1.5 and s = 0.5, sector 1 gives r 0.75, g
                // 1, b 0.5, stored as 191, 255, 127.
                const float p = 1.0f - s, q = 1.0f - s * f, u = 1.0f - s * (1.0f - f);
                switch (sector) {
                case 0:
                    r = 1;
                    g = u;
                    b = p;
                    break;
                case 1:
                    r = q;
                    g = 1;
                    b = p;
                    break;
                case 2:
                    r = p;
                    g = 1;
                    b = u;
                    break;
                case 3:
                    r = p;
                    g = q;
                    b = 1;
                    break;
                case 4:
                    r = u;
                    g = p;
                    b = 1;
                    break;
                default:
                    r = 1;
                    g = p;
                    b = q;
                    break;
                }
            } else {
                // Dividing by the width less one makes the last column exactly white.
                r = g = b = static_cast<float>(x) / static_cast<float>(FRAME_WIDTH - 1);
            }
            uint8_t* px = pixels + (y * FRAME_WIDTH + x) * 4;
            px[0] = static_cast<uint8_t>(r * 255.0f);
            px[1] = static_cast<uint8_t>(g * 255.0f);
            px[2] = static_cast<uint8_t>(b * 255.0f);
            px[3] = 0;
        }
    }
}

// A textured cube turning in front of the wheel, drawn by the 3D renderer: built once in memory
// with a checker texture of its own in the last image-table slot (the show's textures never reach
// that slot).
struct {
    Mesh mesh;
    // Set as the last step of the build, so a cube that is only partly made is not drawn.
    bool built;
} testcardCube;

void testcardCubeBuild() {
    Mesh& cube = testcardCube.mesh;
    // Four vertices for each of six sides, not eight shared corners, because each side needs its
    // own texture coordinates.
    if (!meshAllocate(cube, 24, 12)) return;
    for (int32_t side = 0; side < 6; ++side) {
        // Sides 0..2 face along +x, +y, +z and 3..5 along the negatives: side 4 gives axis 1 and
        // sign -1, the face at y = -1.
        const int32_t axis = side % 3;
        const float sign = side < 3 ? 1.0f : -1.0f;
        for (int32_t c = 0; c < 4; ++c) {
            const float a = (c == 1 || c == 2) ? 1.0f : -1.0f, b = c >= 2 ? 1.0f : -1.0f;
            float p[3];
            p[axis] = sign;
            // Mirroring one coordinate on the negative sides reverses their corner order, which
            // keeps both triangles wound outward there too.
            p[(axis + 1) % 3] = a * sign;
            p[(axis + 2) % 3] = b;
            Vertex& v = cube.vertices[side * 4 + c];
            v.x = p[0];
            v.y = p[1];
            v.z = p[2];
            v.u = (a + 1) * 0.5f;
            v.v = (b + 1) * 0.5f;
        }
        // Wound outward for the positioned camera below.
        cube.faces[side * 2] = Face{side * 4, side * 4 + 1, side * 4 + 2, 0, 0, 0, 0};
        cube.faces[side * 2 + 1] = Face{side * 4, side * 4 + 2, side * 4 + 3, 0, 0, 0, 0};
    }
    meshComputeBounds(cube);
    if (!meshBuildEdges(cube)) return;
    Image* texture = imageGet(IMAGE_TABLE_SIZE - 1);
    if (!texture->pixels) {
        constexpr int32_t SIDE = 16;
        texture->pixels = static_cast<uint8_t*>(std::malloc(SIDE * SIDE * 4));
        if (!texture->pixels) return;
        texture->width = texture->height = SIDE;
        // Must stay the base-2 logarithm of SIDE: 16 is 2 to the 4th.
        texture->widthLog2 = 4;
        for (int32_t i = 0; i < SIDE * SIDE; ++i) {
            // Squares of 4x4 texels: i = 20 is column 4, row 1, so 1 + 0 is odd and the texel is
            // dark.
            const bool light = ((i % SIDE) / 4 + (i / SIDE) / 4) % 2 == 0;
            uint8_t* px = texture->pixels + i * 4;
            px[0] = light ? 250 : 40;
            px[1] = light ? 200 : 60;
            px[2] = light ? 60 : 160;
            px[3] = 255;
        }
    }
    meshSetImage(cube, IMAGE_TABLE_SIZE - 1);
    testcardCube.built = true;
}

void testcardCubeDraw(int32_t showTime) {
    if (!testcardCube.built) testcardCubeBuild();
    if (!testcardCube.built) return;
    Mesh& cube = testcardCube.mesh;
    cameraSet(0, 0, -6, 0, 0, 0);
    cameraSetProjection(camera, 1, 1000, 240);
    cameraUpdate(camera);
    // Depths left from the previous frame could hide parts of the cube.
    depthClear();
    // 62832 ms is ten turns of rotY and, at 0.7 of the speed, seven of rotX, so both are back at
    // their start when the time wraps.
    const float t = static_cast<float>(showTime % 62832) * 0.001f;
    cube.rotY = t;
    cube.rotX = t * 0.7f;
    meshTransform(cube);
    meshDraw(cube);
}

} // namespace

int32_t testcardHighlight(int32_t showTime) {
    // A negative time would give a negative remainder, which is no glyph number.
    if (showTime < 0) showTime = 0;
    // A full pass takes 256 * 120 = 30720 ms; at 3600 ms the result is 30.
    return (showTime / HIGHLIGHT_STEP_MS) % 256;
}

void testcardDraw(int32_t showTime, const TestCardInfo& info) {
    const int32_t highlight = testcardHighlight(showTime);
    fill(0, 0, 79, 49, 7, 0, ' ');
    fill(0, 0, 79, 0, 15, 1, ' ');
    text(1, 0, 15, 1, "zkvsquorb check card: every glyph and colour pair of the show");
    text(72, 0, 14, 1, "ESC ends");

    // The 256 glyphs, 16 by 16, with hex labels.
    text(1, 2, 11, 0, "glyphs (code page 437)");
    for (int32_t c = 0; c < 16; ++c) {
        const char label[2] = {HEX[c], 0};
        text(TESTCARD_GLYPH_X + 2 * c, TESTCARD_GLYPH_Y - 1, 8, 0, label);
        const char row[3] = {HEX[c], '_', 0};
        text(1, TESTCARD_GLYPH_Y + c, 8, 0, row);
    }
    for (int32_t g = 0; g < 256; ++g) {
        if (g == highlight)
            textSetColour(0, 14);
        else
            textSetColour(7, 0);
        // The row is the high hex digit and the column the low one: glyph 0xC4 stands in row C_,
        // column 4.
        textPutChar(TESTCARD_GLYPH_X + 2 * (g % 16), TESTCARD_GLYPH_Y + g / 16, static_cast<uint8_t>(g));
    }

    // The 16 by 16 colour pairs: rows are backgrounds, columns foregrounds.
    text(42, 2, 11, 0, "colour pairs (row = background)");
    for (int32_t c = 0; c < 16; ++c) {
        const char label[2] = {HEX[c], 0};
        text(TESTCARD_PAIR_X + 2 * c, TESTCARD_PAIR_Y - 1, 8, 0, label);
        text(TESTCARD_PAIR_X - 2, TESTCARD_PAIR_Y + c, 8, 0, label);
    }
    for (int32_t bg = 0; bg < 16; ++bg) {
        for (int32_t fg = 0; fg < 16; ++fg) {
            // The same counter walks the pairs: 30 is background 1, foreground 14.
            const bool lit = bg * 16 + fg == highlight;
            textSetColour(static_cast<uint32_t>(fg), static_cast<uint32_t>(bg));
            // Each pair takes two cells, its foreground digit and a lower half block; the lit pair
            // shows two facing arrowheads instead.
            textPutChar(TESTCARD_PAIR_X + 2 * fg, TESTCARD_PAIR_Y + bg,
                        lit ? 0x10 : static_cast<uint8_t>(HEX[fg]));
            textPutChar(TESTCARD_PAIR_X + 2 * fg + 1, TESTCARD_PAIR_Y + bg, lit ? 0x11 : 0xDC);
        }
    }

    // The frame buffer converted into part of the grid. The label shows until a converter draws
    // over it.
    text(WHEEL_X0, WHEEL_Y0 - 1, 11, 0, "frame buffer, converted");
    text(WHEEL_X0 + 2, (WHEEL_Y0 + WHEEL_Y1) / 2, 8, 0, "(the picture appears once the");
    text(WHEEL_X0 + 2, (WHEEL_Y0 + WHEEL_Y1) / 2 + 1, 8, 0, " image converter is in)");
    // The wheel must be painted before the cube, as it overwrites every pixel of the buffer.
    paintFrame(showTime);
    testcardCubeDraw(showTime);
    if (frameGetPixelFormat() && frameGetBuffer())
        convertImage(WHEEL_X0, WHEEL_Y0, WHEEL_X1, WHEEL_Y1, frameGetPixelFormat(), frameGetBuffer());

    // What was detected.
    char line[64];
    text(INFO_X, INFO_Y - 1, 11, 0, "detected");
    // snprintf cuts a text that does not fit, so long names cannot run past the line buffer.
    std::snprintf(line, sizeof line, "locale      %s",
                  info.utf8Locale ? "UTF-8" : "not UTF-8 (shown as UTF-8)");
    text(INFO_X, INFO_Y + 1, 7, 0, line);
    std::snprintf(line, sizeof line, "colours     %s (asked: %s)", info.colours, info.requested);
    text(INFO_X, INFO_Y + 2, 7, 0, line);
    std::snprintf(line, sizeof line, "terminal    %dx%d%s", info.cols, info.rows,
                  info.cols < 80 || info.rows < 50 ? " (smaller than 80x50)" : "");
    text(INFO_X, INFO_Y + 3, 7, 0, line);
    if (info.fps > 0)
        std::snprintf(line, sizeof line, "frame cap   %d per second", info.fps);
    else
        std::snprintf(line, sizeof line, "frame cap   none");
    text(INFO_X, INFO_Y + 4, 7, 0, line);
    std::snprintf(line, sizeof line, "frame       %u", info.frame);
    text(INFO_X, INFO_Y + 6, 7, 0, line);
    // The milliseconds are padded to three digits: 61005 shows as 61.005 s.
    std::snprintf(line, sizeof line, "show time   %d.%03d s", showTime / 1000, showTime % 1000);
    text(INFO_X, INFO_Y + 7, 7, 0, line);
    std::snprintf(line, sizeof line, "last frame  %u bytes", info.lastFrameBytes);
    text(INFO_X, INFO_Y + 8, 7, 0, line);
    text(INFO_X, INFO_Y + 10, 8, 0, "A highlight steps over the glyphs");
    text(INFO_X, INFO_Y + 11, 8, 0, "and the pairs while frames arrive.");

    // A bar that runs along the bottom row.
    fill(0, 48, 79, 48, 8, 0, 0xC4);
    textSetColour(14, 0);
    const int32_t runner = (showTime / 40) % 80;
    // The four blocks wrap round the edge: from 78 they fill columns 78, 79, 0 and 1. One lap
    // takes 80 * 40 = 3200 ms.
    for (int32_t k = 0; k < 4; ++k) textPutChar((runner + k) % 80, 48, 0xDB);
    text(1, 49, 8, 0, "ESC ends the card.  Ctrl-Z suspends it.");
}
