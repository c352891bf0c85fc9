// The image store: raw-file loader, the table of mesh textures, the alpha blend and pixel reads.
#include "imaging/image.h"

#include "imaging/frame.h"
#include "platform/report.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// Pixel words are little-endian: red is the low byte, alpha the top one.
static_assert(std::endian::native == std::endian::little);

// The table of loaded pictures, ids 0..127, and whether the first load has emptied it yet. Written
// by imageLoad, imageFree and imageFreeAll, read by the renderer through imageGet. Main thread only.
struct {
    Image slots[IMAGE_TABLE_SIZE];
    bool cleared;
} imageTable;

// Reads the digits name[begin, end) as a decimal number; 0 when there are none, more than
// IMAGE_NAME_DIGITS_MAX, or anything other than digits.
int32_t imageParseDigits(const char* name, size_t begin, size_t end) {
    if (end <= begin || end - begin > static_cast<size_t>(IMAGE_NAME_DIGITS_MAX)) return 0;
    int32_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        value = value * 10 + (name[i] - '0');
    }
    return value;
}

// The size written in the name, or the reason it cannot be used.
const char* imageParseName(const char* name, int32_t* width, int32_t* height) {
    *width = 0;
    *height = 0;
    // The search stays within the file's own name: a "." or "x" of a folder says nothing about the
    // picture.
    const char* slash = std::strrchr(name, '/');
    const size_t start = slash ? static_cast<size_t>(slash - name) + 1 : 0;
    const char* dot = std::strrchr(name + start, '.');
    if (!dot) return "no _WxH size before an extension in the name";
    const size_t dotAt = static_cast<size_t>(dot - name);
    size_t xAt = dotAt;
    while (xAt > start && name[xAt - 1] != 'x') --xAt;
    if (xAt == start) return "no _WxH size before an extension in the name";
    --xAt;
    size_t underAt = xAt;
    while (underAt > start && name[underAt - 1] != '_') --underAt;
    if (underAt == start) return "no _WxH size before an extension in the name";
    --underAt;
    const int32_t w = imageParseDigits(name, underAt + 1, xAt);
    const int32_t h = imageParseDigits(name, xAt + 1, dotAt);
    if (w == 0 || h == 0) return "the _WxH size in the name needs 1 to 4 digits per side, neither 0";
    if (static_cast<int64_t>(w) * h > IMAGE_PIXELS_MAX) return "the _WxH size in the name is too large";
    *width = w;
    *height = h;
    return nullptr;
}

uint8_t imageLog2(uint32_t width) {
    uint8_t n = 0;
    while (width > 1) {
        width >>= 1;
        ++n;
    }
    return n;
}
} // namespace

bool imageSizeFromName(const char* name, int32_t* width, int32_t* height) {
    return imageParseName(name, width, height) == nullptr;
}

void imageLoadInto(const char* name, Image* image) {
    int32_t width = 0;
    int32_t height = 0;
    if (const char* why = imageParseName(name, &width, &height)) {
        reportPrintf("%s: %s\n", name, why);
        return;
    }
    std::FILE* file = std::fopen(name, "rb");
    if (!file) {
        reportPrintf("EEEEEEEEEEEK!!!     file not found!! %s\n", name);
        return;
    }
    image->width = static_cast<uint16_t>(width);
    image->height = static_cast<uint16_t>(height);
    image->widthLog2 = imageLog2(static_cast<uint32_t>(width));
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // Zeroed storage: whatever a short file does not cover stays black and transparent.
    image->pixels = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!image->pixels) {
        reportPrintf("EEEEEEEEEEEK!!!     not nuff mem!! %s\n", name);
        std::fclose(file);
        *image = Image{};
        return;
    }
    const size_t got = std::fread(image->pixels, 1, bytes, file);
    std::fclose(file);
    if (got < bytes)
        reportPrintf("%s: %zu of %zu bytes for %dx%d pixels; the missing pixels are zero\n", name, got, bytes,
                     width, height);
}

int32_t imageLoad(const char* name) {
    if (!imageTable.cleared) {
        imageFreeAll();
        imageTable.cleared = true;
    }
    for (int32_t id = 0; id < IMAGE_TABLE_SIZE; ++id) {
        if (imageTable.slots[id].pixels) continue;
        imageLoadInto(name, &imageTable.slots[id]);
        return id;
    }
    return -1;
}

void imageFree(Image* image) {
    std::free(image->pixels);
    *image = Image{};
}

void imageFreeAll() {
    for (Image& slot : imageTable.slots) imageFree(&slot);
}

Image* imageGet(int32_t id) {
    return id >= 0 && id < IMAGE_TABLE_SIZE ? &imageTable.slots[id] : nullptr;
}

void imageDrawAlpha(const Image* image, int32_t x, int32_t y) {
    uint8_t* frame = frameGetBuffer();
    if (!frame || !image->pixels) return;
    // Clip the image's rows and columns to the frame once; 64-bit so that no position overflows.
    const int64_t c0 = x < 0 ? -static_cast<int64_t>(x) : 0;
    const int64_t r0 = y < 0 ? -static_cast<int64_t>(y) : 0;
    const int64_t c1 = std::min<int64_t>(image->width, static_cast<int64_t>(FRAME_WIDTH) - x);
    const int64_t r1 = std::min<int64_t>(image->height, static_cast<int64_t>(FRAME_HEIGHT) - y);
    if (c0 >= c1) return;
    const int32_t lanes = static_cast<int32_t>(c1 - c0) * 4; // at most a frame row
    for (int64_t r = r0; r < r1; ++r) {
        const uint8_t* s = image->pixels + (r * image->width + c0) * 4;
        uint8_t* d = frame + ((y + r) * FRAME_WIDTH + x + c0) * 4;
        // Each lane's alpha, then d = (s * a + d * (255 - a)) / 256 in 16-bit lanes (the sum is at
        // most 255 * 255). Divides by 256, not 255: opaque 255 stores 254, transparent keeps
        // d * 255 / 256. The frame's fourth byte is copied back as it was.
        const int32_t count = lanes / 4;
        int32_t done = 0;
#if defined(__SSE2__)
        // Four pixels at a time: each pixel's alpha spread over its four 16-bit lanes.
        const __m128i zero = _mm_setzero_si128();
        const __m128i full = _mm_set1_epi16(255);
        const __m128i colourBytes = _mm_set1_epi32(0x00FF'FFFF);
        const auto blend = [&](__m128i source, __m128i target) {
            const __m128i alpha =
                _mm_shufflehi_epi16(_mm_shufflelo_epi16(source, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
            const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(source, alpha),
                                              _mm_mullo_epi16(target, _mm_sub_epi16(full, alpha)));
            return _mm_srli_epi16(sum, 8);
        };
        for (; done + 4 <= count; done += 4) {
            const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + done * 4));
            __m128i* at = reinterpret_cast<__m128i*>(d + done * 4);
            const __m128i target = _mm_loadu_si128(at);
            const __m128i out =
                _mm_packus_epi16(blend(_mm_unpacklo_epi8(source, zero), _mm_unpacklo_epi8(target, zero)),
                                 blend(_mm_unpackhi_epi8(source, zero), _mm_unpackhi_epi8(target, zero)));
            _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(out, colourBytes), _mm_andnot_si128(colourBytes, target)));
        }
#endif
        if (done == count) continue;
        const int32_t rest = count - done; // the last pixels of a row
        const int32_t restLanes = rest * 4;
        uint32_t source[FRAME_WIDTH];
        uint32_t target[FRAME_WIDTH];
        uint32_t alphaWords[FRAME_WIDTH];
        uint32_t out[FRAME_WIDTH];
        std::memcpy(source, s + done * 4, static_cast<size_t>(restLanes));
        std::memcpy(target, d + done * 4, static_cast<size_t>(restLanes));
        for (int32_t i = 0; i < rest; ++i) {
            const uint32_t a = source[i] >> 24; // the alpha byte of a little-endian word
            alphaWords[i] = a | a << 8 | a << 16;
        }
        const auto* alpha = reinterpret_cast<const uint8_t*>(alphaWords);
        const auto* sourceBytes = reinterpret_cast<const uint8_t*>(source);
        const auto* targetBytes = reinterpret_cast<const uint8_t*>(target);
        auto* outBytes = reinterpret_cast<uint8_t*>(out);
        for (int32_t l = 0; l < restLanes; ++l) {
            const auto a = static_cast<uint16_t>(alpha[l]);
            const auto sum =
                static_cast<uint16_t>(sourceBytes[l] * a + targetBytes[l] * static_cast<uint16_t>(255 - a));
            outBytes[l] = static_cast<uint8_t>(sum >> 8);
        }
        for (int32_t i = 0; i < rest; ++i) out[i] = (out[i] & 0x00FF'FFFFu) | (target[i] & 0xFF00'0000u);
        std::memcpy(d + done * 4, out, static_cast<size_t>(restLanes));
    }
}

uint32_t imagePixel(const Image* image, int32_t x, int32_t y) {
    if (!image->pixels) return 0;
    const int64_t index = static_cast<int64_t>(x) + static_cast<int64_t>(y) * image->width;
    if (index < 0 || index >= static_cast<int64_t>(image->width) * image->height) return 0;
    const uint8_t* p = image->pixels + index * 4;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void imageAlphaRow(const Image* image, int32_t x, int32_t y, int32_t count, uint8_t* alpha) {
    // The indices x + i + y * width are consecutive: the part inside the pixel array is read, the
    // rest reads 0, as in imagePixel.
    const int64_t total = image->pixels ? static_cast<int64_t>(image->width) * image->height : 0;
    const int64_t first = static_cast<int64_t>(x) + static_cast<int64_t>(y) * image->width;
    const int64_t lo = std::clamp<int64_t>(-first, 0, count);
    const int64_t hi = std::clamp<int64_t>(total - first, lo, count);
    for (int64_t i = 0; i < lo; ++i) alpha[i] = 0;
    if (hi > lo) {
        const uint8_t* a = image->pixels + (first + lo) * 4 + 3;
        for (int64_t i = lo; i < hi; ++i, a += 4) alpha[i] = *a;
    }
    for (int64_t i = hi; i < count; ++i) alpha[i] = 0;
}
