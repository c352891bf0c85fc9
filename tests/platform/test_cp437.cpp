// The code page 437 table: the upper half and the printable ASCII range agree with the system's
// converter (glibc iconv), and codes 0..31 and 127 are pictures, never control characters.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <iconv.h>
#include <set>

namespace {

// Joins the payload bits: five or four from the lead byte, then six from each byte that follows.
// E2 8C 82 gives 0x2000 | 0x300 | 0x02 = 0x2302.
char32_t decodeUtf8(const Cp437Utf8& e) {
    // Without the step through unsigned char, a byte above 0x7F could be sign-extended and fill
    // the high bits.
    const auto b = [&](int i) { return static_cast<char32_t>(static_cast<unsigned char>(e.bytes[i])); };
    switch (e.length) {
    case 1:
        return b(0);
    case 2:
        return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
        return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
        // Not a Unicode value, so an entry with a wrong length cannot match the table.
        return 0xFFFFFFFF;
    }
}

TEST(Cp437, AgreesWithIconvFor32To126And128To255) {
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no CP437";
    for (int c = 32; c < 256; ++c) {
        // Left out because the converter gives the DEL control here, while the table holds a
        // picture.
        if (c == 127) continue;
        char in[1] = {static_cast<char>(c)};
        unsigned char out[8] = {};
        char* ip = in;
        char* op = reinterpret_cast<char*>(out);
        size_t il = 1, ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << c;
        // UTF-32LE puts the lowest byte first, so joining the bytes by hand works on any host byte
        // order.
        const char32_t want = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
        EXPECT_EQ(static_cast<uint32_t>(CP437_UNICODE[static_cast<size_t>(c)]), static_cast<uint32_t>(want))
            << "code " << c;
    }
    iconv_close(cd);
}

TEST(Cp437, LowCodesArePicturesOneCellWide) {
    // wcwidth depends on this locale; in the plain "C" locale it does not know these characters.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_EQ(CP437_UNICODE[0], U' ');
    std::set<char32_t> seen;
    for (int c = 1; c < 32; ++c) {
        const char32_t u = CP437_UNICODE[static_cast<size_t>(c)];
        EXPECT_GE(static_cast<uint32_t>(u), 0xA0u) << "code " << c; // neither C0 nor C1 controls
        EXPECT_EQ(wcwidth(static_cast<wchar_t>(u)), 1) << "code " << c;
        seen.insert(u);
    }
    // All 31 codes have different pictures, since a set drops duplicates.
    EXPECT_EQ(seen.size(), 31u);
    EXPECT_EQ(static_cast<uint32_t>(CP437_UNICODE[127]), 0x2302u); // the house
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(wcwidth(static_cast<wchar_t>(CP437_UNICODE[static_cast<size_t>(c)])), 1) << c;
    // Puts back the locale a C program starts with, so that later tests are not affected.
    std::setlocale(LC_CTYPE, "C");
}

TEST(Cp437, Utf8FormsDecodeBackAndCarryNoControlBytes) {
    for (int c = 0; c < 256; ++c) {
        const Cp437Utf8& e = CP437_UTF8[static_cast<size_t>(c)];
        EXPECT_EQ(static_cast<uint32_t>(decodeUtf8(e)),
                  static_cast<uint32_t>(CP437_UNICODE[static_cast<size_t>(c)]))
            << c;
        for (int i = 0; i < e.length; ++i) {
            const unsigned char b = static_cast<unsigned char>(e.bytes[i]);
            EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "code " << c;
        }
    }
}

} // namespace
