// Fuzzes the size parse of raw picture names: the input is a file name (cut at its first NUL).
// A size that is accepted must be what the name says: within the part after the last "/", 1 to 4
// digits per side between the nearest "_" and "x" before the last ".", neither side zero, and not
// too many pixels.
#include "fuzz_common.h"

#include "imaging/image.h"

#include <string>

namespace {

// The size written in the name, parsed the plain way, for comparison; false when there is none.
// Only the file's own name counts, the part after the last "/".
bool sizeFromNameReference(const std::string& path, int32_t& width, int32_t& height) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const size_t x = name.rfind('x', dot - 1);
    if (x == std::string::npos || x == 0) return false;
    const size_t under = name.rfind('_', x - 1);
    if (under == std::string::npos) return false;
    const std::string w = name.substr(under + 1, x - under - 1);
    const std::string h = name.substr(x + 1, dot - x - 1);
    const auto number = [](const std::string& digits, int32_t& value) {
        if (digits.empty() || digits.size() > static_cast<size_t>(IMAGE_NAME_DIGITS_MAX)) return false;
        value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        return value != 0;
    };
    if (!number(w, width) || !number(h, height)) return false;
    return static_cast<int64_t>(width) * height <= IMAGE_PIXELS_MAX;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A name the reader sees as a C string: exactly the bytes up to the first NUL.
    const std::string name(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    int32_t width = -1;
    int32_t height = -1;
    const bool ok = imageSizeFromName(name.c_str(), &width, &height);
    int32_t refWidth = 0;
    int32_t refHeight = 0;
    const bool refOk = sizeFromNameReference(name, refWidth, refHeight);
    FUZZ_CHECK(ok == refOk);
    if (ok) {
        FUZZ_CHECK(width == refWidth && height == refHeight);
        FUZZ_CHECK(width >= 1 && width <= 9999 && height >= 1 && height <= 9999);
        FUZZ_CHECK(static_cast<int64_t>(width) * height <= IMAGE_PIXELS_MAX);
    } else {
        FUZZ_CHECK(width == 0 && height == 0);
    }
    return 0;
}
