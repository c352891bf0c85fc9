// Code page 437 to Unicode and UTF-8, through a table of our own.
//
// Code 0 shows as a space, and codes 1..31 and 127 as their code page 437 pictures (smileys, card
// suits, arrows, the house), never as control characters: a raw control byte in the output stream
// would move the cursor or start an escape sequence. Every entry is one character cell wide.
#pragma once

#include <array>
#include <cstdint>

// Unicode code point of each code page 437 byte; index 0..255.
extern const std::array<char32_t, 256> CP437_UNICODE;

struct Cp437Utf8 {
    uint8_t length; // 1..3
    char bytes[3];  // UTF-8, unused bytes 0
};
// The UTF-8 form of each code page 437 byte; index 0..255.
extern const std::array<Cp437Utf8, 256> CP437_UTF8;

inline char32_t cp437ToUnicode(uint8_t code) {
    return CP437_UNICODE[code];
}
