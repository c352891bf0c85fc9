/*
 * Turns a grid of character and attribute bytes into pixels with a bitmap font, and pixels into
 * PNG data. One path draws 24-bit RGB, which pngWriteRgb can encode straight to a file; the other,
 * pngEncodeGrid, draws packed 4-bit palette indices and encodes them in memory, for pngWriteFile
 * or another consumer to store. Both file writers fill a ".part" file beside the target and call
 * recordingCommit only once everything is written and closed. Failures return false with a message
 * in the caller's error buffer.
 */
#include "platform/gridpicture.h"

#include "platform/recording.h"

#include <spng.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// Looks up each cell's glyph and paints it row by row, background included, so the buffer needs no
// clearing first. The caller provides width * font.width * height * font.height * 3 bytes.
void gridDrawRgb(const VgaFont& font, const uint8_t* chars, const uint8_t* attrs, int32_t width, int32_t height,
                 uint8_t* rgb) {
    const int32_t pitch = width * font.width * 3;
    for (int32_t cy = 0; cy < height; ++cy) {
        for (int32_t cx = 0; cx < width; ++cx) {
            const int32_t i = cy * width + cx;
            const auto& fg = VGA_PALETTE[attrs[i] & 15];
            // The high four bits pick the background: attribute 0x1E draws colour 14 on colour 1.
            const auto& bg = VGA_PALETTE[attrs[i] >> 4];
            const uint8_t* glyph = font.rows[chars[i]];
            for (int32_t row = 0; row < font.height; ++row) {
                uint8_t* p = rgb + (cy * font.height + row) * pitch + cx * font.width * 3;
                const uint8_t bits = glyph[row];
                for (int32_t col = 0; col < font.width; ++col, p += 3) {
                    // The highest bit is the leftmost pixel. From column 8 on the mask is 0, so a
                    // wider font gets background there.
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
    // Buffered data may reach the disk only at the close, so a full disk can show up first here;
    // the result counts as much as the encoder's.
    const bool closed = std::fclose(out) == 0;
    if (rc != 0 || !closed || !recordingCommit(temp.c_str(), path)) {
        std::snprintf(error, static_cast<size_t>(errorSize), "%s: cannot write: %s", path,
                      rc ? spng_strerror(rc) : std::strerror(errno));
        // Removed after the message is built, because unlink may change errno.
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Packs two pixels into a byte, the left one in the high half. Each glyph row writes exactly four
// bytes, so the font must be 8 pixels wide.
void gridDrawIndexed4(const VgaFont& font, const uint8_t* chars, const uint8_t* attrs, int32_t width, int32_t height,
                      uint8_t* packed) {
    const int32_t pitch = width * font.width / 2;
    for (int32_t cy = 0; cy < height; ++cy) {
        for (int32_t cx = 0; cx < width; ++cx) {
            const int32_t i = cy * width + cx;
            const uint8_t fg = attrs[i] & 15, bg = attrs[i] >> 4;
            // Two pixels, by their two font bits (left one high): their byte.
            const uint8_t pair[4] = {static_cast<uint8_t>(bg << 4 | bg), static_cast<uint8_t>(bg << 4 | fg),
                                     static_cast<uint8_t>(fg << 4 | bg), static_cast<uint8_t>(fg << 4 | fg)};
            const uint8_t* glyph = font.rows[chars[i]];
            for (int32_t row = 0; row < font.height; ++row) {
                uint8_t* p = packed + (cy * font.height + row) * pitch + cx * font.width / 2;
                const uint8_t bits = glyph[row];
                // Takes the font bits two at a time from the left. With attribute 0x1E, the row
                // 10110000 splits into 10, 11, 00, 00 and gives the bytes E1, EE, 11, 11.
                p[0] = pair[bits >> 6];
                p[1] = pair[(bits >> 4) & 3];
                p[2] = pair[(bits >> 2) & 3];
                p[3] = pair[bits & 3];
            }
        }
    }
}

bool pngEncodeGrid(const VgaFont& font, const uint8_t* chars, const uint8_t* attrs, int32_t width, int32_t height,
                   int32_t level, std::vector<uint8_t>* png, char* error, int32_t errorSize) {
    const int32_t w = width * font.width, h = height * font.height;
    // Half a byte per pixel, the same row size as the pitch in gridDrawIndexed4, with no padding
    // between rows.
    std::vector<uint8_t> packed(static_cast<size_t>(w / 2) * static_cast<size_t>(h));
    gridDrawIndexed4(font, chars, attrs, width, height, packed.data());
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx) {
        std::snprintf(error, static_cast<size_t>(errorSize), "the PNG encoder cannot start");
        return false;
    }
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
    // Palette pictures compress best unfiltered, and that is the fastest too.
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE);
    spng_ihdr ihdr = {};
    ihdr.width = static_cast<uint32_t>(w);
    ihdr.height = static_cast<uint32_t>(h);
    ihdr.bit_depth = 4;
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    spng_set_ihdr(ctx, &ihdr);
    spng_plte plte = {};
    plte.n_entries = 16;
    // The entries keep the order of VGA_PALETTE, so the attribute's colour numbers serve directly
    // as pixel values.
    for (size_t c = 0; c < 16; ++c) {
        plte.entries[c].red = VGA_PALETTE[c][0];
        plte.entries[c].green = VGA_PALETTE[c][1];
        plte.entries[c].blue = VGA_PALETTE[c][2];
        plte.entries[c].alpha = 255;
    }
    spng_set_plte(ctx, &plte);
    int rc = spng_encode_image(ctx, packed.data(), packed.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t length = 0;
    // Fetching the buffer hands its ownership to this function, so it outlives the context freed
    // next and has to be released with free after the copy.
    void* bytes = rc == 0 ? spng_get_png_buffer(ctx, &length, &rc) : nullptr;
    spng_ctx_free(ctx);
    if (!bytes) {
        std::snprintf(error, static_cast<size_t>(errorSize), "cannot encode a PNG: %s", spng_strerror(rc));
        return false;
    }
    // Replaces whatever the vector held; the failure returns above leave it unchanged.
    png->assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
    std::free(bytes);
    return true;
}

bool pngWriteFile(const char* path, const uint8_t* data, size_t size, char* error, int32_t errorSize) {
    const std::string temp = std::string(path) + ".part";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) {
        std::snprintf(error, static_cast<size_t>(errorSize), "%s: cannot write: %s", path, std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(data, 1, size, out) == size;
    const bool closed = std::fclose(out) == 0;
    // The commit is tried only after a complete write and a successful close, so until then a
    // failure touches only the temporary file.
    if (!written || !closed || !recordingCommit(temp.c_str(), path)) {
        std::snprintf(error, static_cast<size_t>(errorSize), "%s: cannot write: %s", path,
                      std::strerror(errno ? errno : EIO));
        unlink(temp.c_str());
        return false;
    }
    return true;
}
