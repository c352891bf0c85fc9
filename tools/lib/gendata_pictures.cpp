// Pictures: mesh textures, tunnel textures, the effect mask, the title pictures, the greets strip
// and the warp picture, with lettering in the show's own 5x7 pixel font.
#include "lib/gendata.h"

#include <algorithm>
#include <cmath>

namespace {

// 5x7 glyphs for the characters 32..126; each row a 5-bit mask, bit 4 the leftmost pixel.
constexpr std::array<std::array<uint8_t, 7>, 95> FONT_GLYPHS = {{
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // ' '
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}, // '!'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // '"'
    {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}, // '#'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // '$'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // '%'
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, // '&'
    {0x04, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}, // "'"
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, // '('
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}, // ')'
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, // '*'
    {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}, // '+'
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, // ','
    {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}, // '-'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, // '.'
    {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}, // '/'
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, // '0'
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}, // '1'
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, // '2'
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}, // '3'
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, // '4'
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}, // '5'
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, // '6'
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}, // '7'
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, // '8'
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}, // '9'
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, // ':'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // ';'
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, // '<'
    {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}, // '='
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, // '>'
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}, // '?'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // '@'
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, // 'A'
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, // 'B'
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, // 'C'
    {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}, // 'D'
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, // 'E'
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, // 'F'
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, // 'G'
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, // 'H'
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, // 'I'
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, // 'J'
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, // 'K'
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, // 'L'
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, // 'M'
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, // 'N'
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, // 'O'
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, // 'P'
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, // 'Q'
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, // 'R'
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, // 'S'
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, // 'T'
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, // 'U'
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, // 'V'
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, // 'W'
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, // 'X'
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}, // 'Y'
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, // 'Z'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // '['
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // backslash
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // ']'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // '^'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}, // '_'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // '`'
    {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}, // 'a'
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, // 'b'
    {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}, // 'c'
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, // 'd'
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}, // 'e'
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, // 'f'
    {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}, // 'g'
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, // 'h'
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}, // 'i'
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, // 'j'
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}, // 'k'
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, // 'l'
    {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}, // 'm'
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, // 'n'
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}, // 'o'
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}, // 'p'
    {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01}, // 'q'
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, // 'r'
    {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}, // 's'
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, // 't'
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}, // 'u'
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, // 'v'
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}, // 'w'
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, // 'x'
    {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E}, // 'y'
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, // 'z'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // '{'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // '|'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // '}'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // '~'
}};

uint8_t clampByte(double value) {
    if (value <= 0.0) {
        return 0;
    }
    if (value >= 255.0) {
        return 255;
    }
    return static_cast<uint8_t>(value + 0.5);
}

double clamp01(double value) {
    return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
}

double smooth(double edge0, double edge1, double x) {
    const double t = clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.0 - 2.0 * t);
}

constexpr double TAU = 2.0 * GEN_PI;

} // namespace

GenPicture genPicture(int32_t width, int32_t height) {
    GenPicture picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height * 4), 0)};
    return picture;
}

void genPut(GenPicture* picture, int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (x < 0 || y < 0 || x >= picture->width || y >= picture->height) {
        return;
    }
    uint8_t* p = &picture->rgba[static_cast<size_t>((y * picture->width + x) * 4)];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

bool genFontGlyph(char c, std::array<uint8_t, 7>* rows) {
    const int32_t code = static_cast<unsigned char>(c);
    if (code < 32 || code > 126) {
        return false;
    }
    *rows = FONT_GLYPHS[static_cast<size_t>(code - 32)];
    return true;
}

int32_t genTextWidth(const char* text, int32_t scale) {
    int32_t n = 0;
    for (const char* p = text; *p; ++p) {
        ++n;
    }
    return n == 0 ? 0 : (n * 6 - 1) * scale;
}

int32_t genDrawText(GenPicture* picture, const char* text, int32_t x, int32_t y, int32_t scale, uint8_t r, uint8_t g,
                    uint8_t b) {
    int32_t cx = x;
    for (const char* p = text; *p; ++p) {
        std::array<uint8_t, 7> rows{};
        if (genFontGlyph(*p, &rows)) {
            for (int32_t row = 0; row < 7; ++row) {
                for (int32_t col = 0; col < 5; ++col) {
                    if (rows[static_cast<size_t>(row)] & (16 >> col)) {
                        for (int32_t dy = 0; dy < scale; ++dy) {
                            for (int32_t dx = 0; dx < scale; ++dx) {
                                genPut(picture, cx + col * scale + dx, y + row * scale + dy, r, g, b, 255);
                            }
                        }
                    }
                }
            }
        }
        cx += 6 * scale;
    }
    return cx - x;
}

namespace {

// Lettering with a dark outline one pixel wide and a shadow, so it survives the conversion to
// characters.
void drawTextOutlined(GenPicture* picture, const char* text, int32_t x, int32_t y, int32_t scale, uint8_t r, uint8_t g,
                      uint8_t b) {
    genDrawText(picture, text, x + 2, y + 2, scale, 0, 0, 0);
    for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
            if (dx != 0 || dy != 0) {
                genDrawText(picture, text, x + dx, y + dy, scale, 8, 8, 16);
            }
        }
    }
    genDrawText(picture, text, x, y, scale, r, g, b);
}

// Vertical colour gradient, opaque.
void fillGradient(GenPicture* picture, const std::array<double, 3>& top, const std::array<double, 3>& bottom) {
    for (int32_t y = 0; y < picture->height; ++y) {
        const double t = static_cast<double>(y) / (picture->height - 1);
        for (int32_t x = 0; x < picture->width; ++x) {
            genPut(picture, x, y, clampByte(top[0] + (bottom[0] - top[0]) * t), clampByte(top[1] + (bottom[1] - top[1]) * t),
                   clampByte(top[2] + (bottom[2] - top[2]) * t), 255);
        }
    }
}

uint8_t* pixelAt(GenPicture* picture, int32_t x, int32_t y) {
    return &picture->rgba[static_cast<size_t>((y * picture->width + x) * 4)];
}

// A faint gear ring (rim with teeth) drawn into the picture's background by brightening.
void drawGearShape(GenPicture* picture, double cx, double cy, double radius, int32_t teeth, double phase, double gain) {
    for (int32_t y = 0; y < picture->height; ++y) {
        for (int32_t x = 0; x < picture->width; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double r = std::sqrt(dx * dx + dy * dy);
            const double a = genAtan2(dy, dx);
            const double tooth = genCos(teeth * a + phase) > 0.0 ? 1.0 : 0.0;
            const double outer = radius + tooth * radius * 0.12;
            const bool rim = r < outer && r > radius * 0.78;
            const bool hub = r < radius * 0.25 && r > radius * 0.1;
            const bool spoke = r < radius * 0.8 && r > radius * 0.2 && genCos(5.0 * a + phase) > 0.93;
            if (rim || hub || spoke) {
                uint8_t* p = pixelAt(picture, x, y);
                for (int32_t c = 0; c < 3; ++c) {
                    p[c] = clampByte(p[c] * gain + 6.0);
                }
            }
        }
    }
}

} // namespace

// ---- mesh textures -------------------------------------------------------------------------------

GenPicture genShinyTexture() {
    // An environment map read as u = nx / 2 + 1/2, v = 1/2 - ny / 2 (mesh-space normals): the
    // middle row holds side walls, the top and bottom rows faces that point along the axle. Both
    // halves mirror each other, since v = 1 wraps back to row 0. A cool studio: bright sky with
    // rings round the pole, one bright line, a soft-box window, and round the middle rows dark
    // metal with three bright streaks.
    GenPicture picture = genPicture(64, 64);
    GenRandom random{0x5A1E0001u};
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            const double nx = (x + 0.5) / 32.0 - 1.0;
            const double ny = std::fabs(1.0 - (y + 0.5) / 32.0);
            double l = 0.42 + 0.38 * ny * ny;
            l += 0.75 * genExp(-((ny - 0.5) * (ny - 0.5)) / 0.0015);
            l += 0.55 * genExp(-((nx + 0.5) * (nx + 0.5)) / 0.006) * smooth(0.55, 0.7, ny);
            // Near the middle rows (walls and rims, whose normals lie across the axle): dark metal
            // with three bright reflections side by side, the look of a polished cylinder.
            const double band = 0.28 + 0.2 * (nx + 1.0) * 0.5 + 0.7 * genExp(-((nx + 0.55) * (nx + 0.55)) / 0.01) +
                                0.55 * genExp(-((nx - 0.3) * (nx - 0.3)) / 0.004) +
                                0.35 * genExp(-((nx - 0.78) * (nx - 0.78)) / 0.02);
            const double mix = smooth(0.22, 0.38, ny);
            l = l * mix + band * (1.0 - mix);
            // Rings round the pole, so faces that point along the axle are not one flat colour.
            const double pole = std::sqrt(nx * nx + (1.0 - ny) * (1.0 - ny));
            l += 0.12 * genCos(pole * 26.0);
            l += (genRandomUnit(&random) - 0.5) * 0.04;
            const double v = clamp01(l) * 255.0;
            genPut(&picture, x, y, clampByte(v * 0.86), clampByte(v * 0.93), clampByte(v * 1.0 + 10.0), 255);
        }
    }
    return picture;
}

namespace {

// Brushed metal: streaks along x (each row its own brightness, drifting slowly), fine grain;
// rows from `darkRow` on are the darker band the meshes use for side walls.
GenPicture brushed(int32_t size, std::array<double, 3> tint, double base, int32_t darkRow, uint32_t seed) {
    GenPicture picture = genPicture(size, size);
    GenRandom random{seed};
    double streak = 0.0;
    for (int32_t y = 0; y < size; ++y) {
        streak = streak * 0.6 + (genRandomUnit(&random) - 0.5) * 0.5;
        const double shade = y >= darkRow ? 0.55 : 1.0;
        const double sheen = 0.12 * genSin(TAU * y / size);
        for (int32_t x = 0; x < size; ++x) {
            const double grain = (genRandomUnit(&random) - 0.5) * 0.08;
            const double wave = 0.05 * genSin(TAU * 2.0 * x / size + y * 0.7);
            const double l = (base + streak * 0.25 + grain + wave + sheen) * shade;
            genPut(&picture, x, y, clampByte(l * tint[0]), clampByte(l * tint[1]), clampByte(l * tint[2]), 255);
        }
    }
    return picture;
}

} // namespace

GenPicture genMetalTexture() {
    return brushed(64, {200.0, 205.0, 215.0}, 0.82, 48, 0x3E7A1001u);
}

GenPicture genGoldTexture() {
    return brushed(32, {255.0, 196.0, 70.0}, 0.86, 24, 0x601D0001u);
}

GenPicture genSolidTexture(uint8_t r, uint8_t g, uint8_t b) {
    GenPicture picture = genPicture(32, 32);
    for (int32_t y = 0; y < 32; ++y) {
        for (int32_t x = 0; x < 32; ++x) {
            genPut(&picture, x, y, r, g, b, 255);
        }
    }
    return picture;
}

// ---- tunnel textures -----------------------------------------------------------------------------
//
// The tunnel reads only the upper half of red and both halves of green: red's upper nibble and
// green's upper nibble are the colour it shows (green's lower nibble adds a little). The fields are
// kept at 12 and below, so brightness above 1 in the tunnel does not wrap them.

namespace {

void putTunnelTexel(GenPicture* picture, int32_t x, int32_t y, double red, double green, double fine) {
    const int32_t r4 = std::clamp(static_cast<int32_t>(red * 12.0 + 0.5), 0, 12);
    const int32_t g4 = std::clamp(static_cast<int32_t>(green * 12.0 + 0.5), 0, 12);
    const int32_t g0 = std::clamp(static_cast<int32_t>(fine * 15.0 + 0.5), 0, 15);
    // The bits the tunnel ignores repeat the pattern, so the picture looks as the tunnel shows it.
    genPut(picture, x, y, static_cast<uint8_t>(r4 << 4 | r4), static_cast<uint8_t>(g4 << 4 | g0),
           static_cast<uint8_t>(std::min(r4, g4) * 6), 255);
}

} // namespace

GenPicture genTunnelTexture() {
    // Riveted panels: plates 64 texels along the depth and 32 round the tunnel, with bright
    // bevelled edges and a rivet in each corner, an amber glow strip across every second plate (a
    // ring of light), and a green conduit along every fourth row of plates.
    GenPicture picture = genPicture(256, 256);
    GenRandom random{0x7A77E101u};
    std::array<double, 32> plateShade{};
    for (double& s : plateShade) {
        s = 0.35 + 0.3 * genRandomUnit(&random);
    }
    for (int32_t y = 0; y < 256; ++y) {
        for (int32_t x = 0; x < 256; ++x) {
            const int32_t px = x / 64, py = y / 32;
            const int32_t lx = x % 64, ly = y % 32;
            const double shade = plateShade[static_cast<size_t>(py * 4 + px)];
            const int32_t edge = std::min(std::min(lx, ly), std::min(63 - lx, 31 - ly));
            double red = shade, green = shade * 0.7;
            const double fine = 0.5 + 0.5 * genSin(TAU * lx / 64.0);
            if (edge <= 1) {
                red = 0.05;
                green = 0.02;
            } else if (edge == 2) {
                const bool lit = lx == 2 || ly == 2;
                red = lit ? 1.0 : 0.2;
                green = lit ? 0.85 : 0.12;
            }
            const int32_t rx = std::min(lx, 63 - lx), ry = std::min(ly, 31 - ly);
            const double rivet = (rx - 6.5) * (rx - 6.5) + (ry - 6.5) * (ry - 6.5);
            if (rivet < 4.0) {
                red = 1.0;
                green = 0.9;
            } else if (rivet < 7.0) {
                red = 0.1;
                green = 0.05;
            }
            if ((px + py) % 2 == 0 && lx >= 26 && lx <= 37 && edge > 2) {
                const double glow = 1.0 - std::fabs(lx - 31.5) / 6.0;
                red = std::max(red, 0.9 * glow + 0.1);
                green = std::max(green, 0.55 * glow);
            }
            if (ly >= 13 && ly <= 18 && py % 4 == 1) {
                red = 0.1;
                green = 0.7 + 0.3 * (ly == 15 || ly == 16 ? 1.0 : 0.0);
            }
            putTunnelTexel(&picture, x, y, red, green, fine);
        }
    }
    return picture;
}

GenPicture genCoolTexture() {
    // Interference plasma that tiles both ways (whole periods across the 128 texels): two sets of
    // waves, one for red and one for green, that cross into orange, lime and dark gaps.
    GenPicture picture = genPicture(128, 128);
    for (int32_t y = 0; y < 128; ++y) {
        for (int32_t x = 0; x < 128; ++x) {
            const double u = TAU * x / 128.0, v = TAU * y / 128.0;
            const double a = genSin(2.0 * u + genSin(v) * 1.5) + genSin(3.0 * v + genCos(2.0 * u));
            const double b = genCos(u - 2.0 * v) + genSin(4.0 * u + 1.0) * 0.5 + genCos(v * 2.0 + genSin(u * 3.0));
            const double red = clamp01(0.5 + 0.45 * genSin(a * 1.8));
            const double green = clamp01(0.5 + 0.45 * genSin(b * 1.6 + 1.0));
            const double fine = clamp01(0.5 + 0.5 * genSin((a + b) * 3.0));
            putTunnelTexel(&picture, x, y, red * red, green * green, fine);
        }
    }
    return picture;
}

GenPicture genMaskPicture() {
    // The masked effects show a pixel where its alpha passes a threshold that sweeps 0..64 and back
    // every 6.3 seconds. Each 32 x 32 cell holds a spiral wipe (alpha 1..64 rising round the cell's
    // centre and outwards); rows of cells turn opposite ways and start a quarter apart, and the
    // cell borders stay 0. The pattern repeats every 32 columns, so frame columns past 128 (which
    // read the next mask row from its start) continue it without a seam.
    GenPicture picture = genPicture(128, 128);
    for (int32_t y = 0; y < 128; ++y) {
        for (int32_t x = 0; x < 128; ++x) {
            const int32_t lx = x % 32, ly = y % 32, row = y / 32;
            const double dx = lx - 15.5, dy = ly - 15.5;
            const double r = std::sqrt(dx * dx + dy * dy);
            double a = genAtan2(dy, dx) / TAU + 0.5;
            if (row % 2 == 1) {
                a = 1.0 - a;
            }
            double f = a + r / 24.0 + 0.25 * row;
            f -= std::floor(f);
            int32_t level = 1 + static_cast<int32_t>(f * 63.999);
            if (lx == 0 || ly == 0) {
                level = 0;
            }
            const uint8_t grey = static_cast<uint8_t>(level * 255 / 64);
            genPut(&picture, x, y, grey, grey, grey, static_cast<uint8_t>(level));
        }
    }
    return picture;
}

// ---- pictures ------------------------------------------------------------------------------------

GenPicture genIntroPicture() {
    // "ZKvsQUORB": ZK in gold, a small white vs, QUORB in cyan, over a night-blue gradient with
    // scan lines and two faint gears; a caption underneath.
    GenPicture picture = genPicture(160, 100);
    fillGradient(&picture, {10.0, 14.0, 48.0}, {40.0, 10.0, 60.0});
    for (int32_t y = 0; y < 100; y += 3) {
        for (int32_t x = 0; x < 160; ++x) {
            uint8_t* p = pixelAt(&picture, x, y);
            p[0] = static_cast<uint8_t>(p[0] * 3 / 4);
            p[1] = static_cast<uint8_t>(p[1] * 3 / 4);
            p[2] = static_cast<uint8_t>(p[2] * 3 / 4);
        }
    }
    drawGearShape(&picture, 28.0, 22.0, 26.0, 12, 0.3, 1.9);
    drawGearShape(&picture, 136.0, 80.0, 34.0, 16, 0.0, 1.7);
    const int32_t total = 2 * 18 + 2 * 12 + 5 * 18 - 3;
    int32_t x = (160 - total) / 2;
    const int32_t y = 32;
    drawTextOutlined(&picture, "ZK", x, y, 3, 255, 196, 60);
    x += 2 * 18;
    drawTextOutlined(&picture, "vs", x, y + 7, 2, 240, 240, 240);
    x += 2 * 12;
    drawTextOutlined(&picture, "QUORB", x, y, 3, 80, 220, 255);
    for (int32_t xx = 14; xx < 146; ++xx) {
        genPut(&picture, xx, 60, 200, 150, 60, 255);
    }
    const char* caption = "a textmode demo";
    drawTextOutlined(&picture, caption, (160 - genTextWidth(caption, 1)) / 2, 66, 1, 200, 200, 220);
    return picture;
}

GenPicture genTitleTwoPicture() {
    // "quillbrass" over a big "2k7", in brass on a dark red-brown ground with rays from below.
    GenPicture picture = genPicture(160, 100);
    fillGradient(&picture, {30.0, 8.0, 6.0}, {70.0, 30.0, 10.0});
    for (int32_t y = 0; y < 100; ++y) {
        for (int32_t x = 0; x < 160; ++x) {
            const double a = genAtan2(x - 80.0, 120.0 - y);
            if (genCos(a * 18.0) > 0.6) {
                uint8_t* p = pixelAt(&picture, x, y);
                p[0] = clampByte(p[0] * 1.35);
                p[1] = clampByte(p[1] * 1.35);
            }
        }
    }
    const char* name = "quillbrass";
    drawTextOutlined(&picture, name, (160 - genTextWidth(name, 2)) / 2, 10, 2, 250, 220, 140);
    const char* year = "2k7";
    drawTextOutlined(&picture, year, (160 - genTextWidth(year, 4)) / 2, 36, 4, 255, 170, 40);
    return picture;
}

GenPicture genGreetsPicture() {
    // A strip that scrolls up over 18 seconds: a heading, then greetings two lines per group, in
    // three alternating colours, with a row of small cogs between groups.
    GenPicture picture = genPicture(160, 300);
    fillGradient(&picture, {6.0, 6.0, 20.0}, {20.0, 6.0, 30.0});
    struct Line {
        const char* text;
        int32_t group;
    };
    const std::array<Line, 13> lines = {{{"GREETINGS", -1},
                                         {"THE SCENE", 0},
                                         {"TEXTMODE", 1},
                                         {"CODERS", 1},
                                         {"ANSI ARTISTS", 2},
                                         {"TRACKER", 0},
                                         {"MUSICIANS", 0},
                                         {"CHIPTUNERS", 1},
                                         {"PIXEL ARTISTS", 2},
                                         {"PARTY ORGAS", 0},
                                         {"BBS SYSOPS", 1},
                                         {"DEMO CREWS", 2},
                                         {"AND YOU", -1}}};
    const std::array<std::array<uint8_t, 3>, 3> colours = {{{90, 230, 255}, {255, 220, 90}, {240, 240, 240}}};
    int32_t y = 4;
    int32_t previousGroup = -2;
    for (const Line& line : lines) {
        if (line.group != previousGroup && previousGroup != -2) {
            // Cogs between groups.
            for (int32_t k = 0; k < 5; ++k) {
                drawGearShape(&picture, 40.0 + 20.0 * k, y + 2.0, 3.5, 6, k * 0.5, 3.0);
            }
            y += 8;
        }
        previousGroup = line.group;
        const bool heading = line.group == -1;
        const auto& c = heading ? std::array<uint8_t, 3>{255, 120, 60} : colours[static_cast<size_t>(line.group)];
        drawTextOutlined(&picture, line.text, (160 - genTextWidth(line.text, 2)) / 2, y, 2, c[0], c[1], c[2]);
        y += 16;
    }
    return picture;
}

GenPicture genWarpPicture() {
    // Made to show off the sine warp: a checkerboard, rings round the middle, and "2K7" on top.
    GenPicture picture = genPicture(160, 100);
    for (int32_t y = 0; y < 100; ++y) {
        for (int32_t x = 0; x < 160; ++x) {
            const bool check = ((x / 10) + (y / 10)) % 2 == 0;
            const double dx = x - 80.0, dy = (y - 50.0) * 1.3;
            const double ring = genSin(std::sqrt(dx * dx + dy * dy) * 0.35);
            double r = check ? 30.0 : 10.0, g = check ? 60.0 : 20.0, b = check ? 140.0 : 70.0;
            if (ring > 0.55) {
                r = 240.0 - (check ? 0.0 : 60.0);
                g = 120.0 - (check ? 0.0 : 40.0);
                b = 30.0;
            }
            genPut(&picture, x, y, clampByte(r), clampByte(g), clampByte(b), 255);
        }
    }
    drawTextOutlined(&picture, "2K7", (160 - genTextWidth("2K7", 5)) / 2, 33, 5, 255, 255, 255);
    return picture;
}
