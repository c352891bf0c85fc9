// Text art: ready-made character pictures loaded whole from text files, printed straight into the
// cell grid with colour changes embedded in the text, and the ripple that sweeps a circular wave
// across the art and turns its double-line box-drawing characters into single-line ones and stars.
//
// A text is NUL-terminated code page 437 bytes; lines end with LF; a space is transparent (the
// cell below shows through); ESCAPE_BYTE and two digits set the foreground and background colours
// and take no cell. The ripple addresses a text as 50 rows of 80 bytes (row y at byte y * 80),
// which matches art whose lines are 79 characters plus their LF. Main thread only.
#pragma once

#include <cstdint>

// Starts a colour escape: this byte, then the foreground digit, then the background digit.
inline constexpr uint8_t ESCAPE_BYTE = 0xA3;

// The ripple's fixed layout: rows of RIPPLE_COLUMNS bytes, RIPPLE_ROWS of them.
inline constexpr int32_t RIPPLE_COLUMNS = 80;
inline constexpr int32_t RIPPLE_ROWS = 50;
// The least size of a ripple destination: the whole layout plus the terminator written after it.
inline constexpr int32_t RIPPLE_BUFFER_BYTES = RIPPLE_COLUMNS * RIPPLE_ROWS + 1;

// Reads the whole file as text (a CR directly before an LF is dropped, a 0x1A byte ends the input)
// into a new NUL-terminated buffer that the caller owns (release it with std::free), stores it in
// *text and returns the file's size on disk plus one, also when fewer bytes were kept. A missing
// file ends the program with exit status 1 and the message "loadASCII - file not found: <name>";
// so do a file that cannot be read and a text that memory cannot hold, each with its own message.
int32_t loadASCII(const char* name, char** text);

// The value of a colour digit: c - 48 below 'A', c - 55 from 'A' on, c taken as a signed byte.
// "0".."9" give 0..9 and "A".."F" 10..15; anything else (lower case included) gives a value
// outside 0..15, and an escape with such a digit changes no colour.
int32_t hexDigitValue(char c);

// Prints the text with its top-left character at cell (x0, y0) with the current colours, applying
// its escapes; an LF starts the next row at column x0. Only one escape is taken at a time: a second
// ESCAPE_BYTE right after an escape is printed as a character. An escape cut short by the end of
// the text ends the printing. The colours stay at the last escape applied.
void textPrint(const char* text, int32_t x0, int32_t y0);

// Copies columns x0..x1-1 of rows y0..y1-1 (clamped to the layout) of the source into the
// destination at the same byte positions, turning double-line box characters as the wave at the
// given time (milliseconds) dictates. The copy stops at the source's terminating NUL, which it
// copies; otherwise the destination is terminated right after the last copied byte. A time of 0 or
// less leaves the destination as it was. The destination holds at least RIPPLE_BUFFER_BYTES.
void textRipple(const char* source, char* destination, int16_t x0, int16_t y0, int16_t x1, int16_t y1,
                double time);
