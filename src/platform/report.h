// Messages for the viewer: missing or bad files and the like, as plain lines.
//
// While a backend owns the terminal (between reportHold(true) and reportHold(false)) a message
// printed to the terminal would land in the middle of the show's picture, so messages are kept and
// printed to standard output once the terminal has been handed back; when standard error is not the
// terminal they go there at once instead. Outside that window they are printed to standard output
// at once. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// printf-style; the text is printed exactly as given (add "\n" where a line should end).
void reportPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text taken from a data file (a token, a name) made fit for a message: at most `limit` bytes of
// it, every byte outside printable ASCII (and the
// backslash) written as \xNN, so that a hostile file can neither break
// the message's line nor send control codes to the viewer's terminal. Always NUL-terminated within
// outSize (which must be at least 1); returns out.
const char* reportPrintable(const char* text, size_t limit, char* out, size_t outSize);

// Called by the terminal backend when it takes the screen (true) and hands it back (false); the
// release prints everything kept.
void reportHold(bool hold);

// Messages kept beyond the buffer are dropped and counted; the count is printed on release.
inline constexpr int32_t REPORT_BUFFER_BYTES = 64 * 1024;
