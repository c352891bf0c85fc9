/*
 * Unpacks PSF version 1 console fonts and rearranges their glyphs into a 256-entry table of row
 * bitmaps. psfRead checks one file and fills a PsfFile; vgaFontLoad calls it once for 8x16 and
 * twice for 8x8, then copies the wanted glyphs into the caller's VgaFont. The parsed files live on
 * the heap only while the load runs. Failures come back as false with a message in the caller's
 * buffer.
 */
#include "platform/vgafont.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int32_t PSF_FILE_MAX = 64 * 1024;

// The format must hold exactly one %s, which takes path. A null or zero-sized buffer drops the
// message.
void fail(char* error, int32_t size, const char* format, const char* path) {
    if (error && size > 0) std::snprintf(error, static_cast<size_t>(size), format, path);
}

} // namespace

bool psfRead(const char* path, PsfFile* file, char* error, int32_t errorSize) {
    gzFile in = gzopen(path, "rb");
    if (!in) {
        fail(error, errorSize, "%s: cannot open the font (install the Debian package console-data)", path);
        return false;
    }
    auto data = std::make_unique<uint8_t[]>(PSF_FILE_MAX);
    const int n = gzread(in, data.get(), PSF_FILE_MAX);
    gzclose(in);
    // gzread returns -1 on failure, so n < 4 catches read errors as well as short files before the
    // header bytes are used.
    if (n < 4 || data[0] != 0x36 || data[1] != 0x04) {
        fail(error, errorSize, "%s: not a PSF version 1 font", path);
        return false;
    }
    const uint8_t mode = data[2];
    const int32_t height = data[3];
    const int32_t count = (mode & 0x01) ? 512 : 256;
    // The height limit matches the 32 bytes per glyph in PsfFile. As an example, 512 glyphs of 16
    // rows need 4 + 8192 = 8196 bytes.
    if (height < 1 || height > 32 || 4 + count * height > n) {
        fail(error, errorSize, "%s: font file is truncated or has an unsupported glyph size", path);
        return false;
    }
    file->glyphCount = count;
    file->height = height;
    for (int32_t g = 0; g < count; ++g) std::memcpy(file->glyphs[g], data.get() + 4 + g * height, height);
    file->hasUnicode = (mode & 0x02) != 0;
    // -1 means no glyph, since 0 is a valid glyph index.
    std::fill(std::begin(file->glyphOfUnicode), std::end(file->glyphOfUnicode), int16_t{-1});
    if (file->hasUnicode) {
        // Per glyph: 16-bit little-endian characters, 0xFFFE starts combining sequences (skipped),
        // 0xFFFF ends the glyph's list.
        int32_t pos = 4 + count * height;
        for (int32_t g = 0; g < count && pos + 1 < n; ++g) {
            bool inSequence = false;
            while (pos + 1 < n) {
                const uint16_t u = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
                pos += 2;
                if (u == 0xFFFF) break;
                if (u == 0xFFFE) {
                    inSequence = true;
                    continue;
                }
                // The first glyph to list a character keeps it. inSequence holds until the glyph's
                // 0xFFFF, so whatever follows its first 0xFFFE maps nothing.
                if (!inSequence && file->glyphOfUnicode[u] < 0) file->glyphOfUnicode[u] = static_cast<int16_t>(g);
            }
        }
    }
    return true;
}

bool vgaFontLoad(int32_t height, const char32_t* unicodeOfCode, VgaFont* font, char* error, int32_t errorSize) {
    auto psf = std::make_unique<PsfFile>();
    *font = VgaFont{};
    font->width = 8;
    if (height == 16) {
        if (!psfRead(VGA_FONT_8X16_PATH, psf.get(), error, errorSize)) return false;
        if (psf->height != 16 || !psf->hasUnicode) {
            fail(error, errorSize, "%s: expected an 8x16 font with a Unicode table", VGA_FONT_8X16_PATH);
            return false;
        }
        font->height = 16;
        for (int32_t c = 0; c < VGA_FONT_GLYPHS; ++c) {
            const char32_t u = unicodeOfCode[c];
            // The table has 65536 entries, so larger characters count as lacking instead of
            // indexing past its end.
            const int32_t g = u < 65536 ? psf->glyphOfUnicode[u] : -1;
            // Code 0 and anything the font lacks show as an empty cell.
            if (c != 0 && g >= 0) std::memcpy(font->rows[c], psf->glyphs[g], 16);
        }
        return true;
    }
    if (height != 8) {
        fail(error, errorSize, "%s: only 8x16 and 8x8 fonts are offered", "font");
        return false;
    }
    if (!psfRead(VGA_FONT_8X8_PATH, psf.get(), error, errorSize)) return false;
    auto extra = std::make_unique<PsfFile>();
    if (!psfRead(VGA_FONT_8X8_EXTRA_PATH, extra.get(), error, errorSize)) return false;
    if (psf->height != 8 || extra->height != 8) {
        fail(error, errorSize, "%s: expected 8x8 fonts", VGA_FONT_8X8_PATH);
        return false;
    }
    font->height = 8;
    // Copied by position, so unicodeOfCode plays no part at this height. Starting at 1 leaves code
    // 0 blank.
    for (int32_t c = 1; c < VGA_FONT_GLYPHS; ++c) std::memcpy(font->rows[c], psf->glyphs[c], 8);
    // Code page 865 has o-slash, O-slash and the currency sign where 437 has the cent sign, the
    // yen sign and the right guillemet; code page 850 holds those three at 0xBD, 0xBE and 0xAF.
    std::memcpy(font->rows[0x9B], extra->glyphs[0xBD], 8);
    std::memcpy(font->rows[0x9D], extra->glyphs[0xBE], 8);
    std::memcpy(font->rows[0xAF], extra->glyphs[0xAF], 8);
    return true;
}
