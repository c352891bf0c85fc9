#include "platform/gridpicture.h"

#include <spng.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

void gridDrawRgb(const VgaFont& font, const uint8_t* chars, const uint8_t* attrs, int32_t width, int32_t height,
                 uint8_t* rgb) {
    const int32_t pitch = width * font.width * 3;
    for (int32_t cy = 0; cy < height; ++cy) {
        for (int32_t cx = 0; cx < width; ++cx) {
            const int32_t i = cy * width + cx;
            const auto& fg = VGA_PALETTE[attrs[i] & 15];
            const auto& bg = VGA_PALETTE[attrs[i] >> 4];
            const uint8_t* glyph = font.rows[chars[i]];
            for (int32_t row = 0; row < font.height; ++row) {
                uint8_t* p = rgb + (cy * font.height + row) * pitch + cx * font.width * 3;
                const uint8_t bits = glyph[row];
                for (int32_t col = 0; col < font.width; ++col, p += 3) {
                    const auto& c = (bits & (0x80 >> col)) ? fg : bg;
                    p[0] = c[0];
                    p[1] = c[1];
                    p[2] = c[2];
                }
            }
        }
    }
}

bool pngWriteRgb(const char* path, int32_t width, int32_t height, const uint8_t* rgb, char* error,
                 int32_t errorSize) {
    const std::string temp = std::string(path) + ".part";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) {
        std::snprintf(error, static_cast<size_t>(errorSize), "%s: cannot write: %s", path, std::strerror(errno));
        return false;
    }
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_png_file(ctx, out);
    spng_ihdr ihdr = {};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    const int rc = spng_encode_image(ctx, rgb, size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    spng_ctx_free(ctx);
    const bool closed = std::fclose(out) == 0;
    if (rc != 0 || !closed || std::rename(temp.c_str(), path) != 0) {
        std::snprintf(error, static_cast<size_t>(errorSize), "%s: cannot write: %s", path,
                      rc ? spng_strerror(rc) : std::strerror(errno));
        unlink(temp.c_str());
        return false;
    }
    return true;
}
