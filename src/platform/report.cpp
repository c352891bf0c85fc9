/*
 * Formats each message into a stack buffer, then lets the shared report state pick its way out:
 * standard output, standard error or the kept text. reportHold switches that state and, on
 * release, writes out and empties what was kept. reportPrintable uses only the caller's buffers.
 */
#include "platform/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
// Kept messages. Written by reportPrintf while held, emptied by the release. Main thread only.
struct {
    bool held;
    bool direct; // held, but standard error is not the terminal: write there at once
    char text[REPORT_BUFFER_BYTES];
    int32_t length;
    int32_t dropped;
} report;
} // namespace

void reportPrintf(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the whole text would have had: a 2000-byte message gives n =
    // 2000 while line holds 1023 bytes and the NUL.
    if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
    if (!report.held) {
        std::fwrite(line, 1, static_cast<size_t>(n), stdout);
        std::fflush(stdout);
        return;
    }
    if (report.direct) {
        std::fwrite(line, 1, static_cast<size_t>(n), stderr);
        return;
    }
    // A message is kept whole or not at all; a shorter one after a dropped one may still fit.
    if (report.length + n > REPORT_BUFFER_BYTES) {
        report.dropped++;
        return;
    }
    std::memcpy(report.text + report.length, line, static_cast<size_t>(n));
    report.length += n;
}

void reportHold(bool hold) {
    if (hold) {
        report.held = true;
        report.direct = !isatty(STDERR_FILENO);
        return;
    }
    report.held = false;
    if (report.length > 0) {
        std::fwrite(report.text, 1, static_cast<size_t>(report.length), stdout);
        // A message that did not end its line would run into the shell prompt.
        if (report.text[report.length - 1] != '\n') std::fputc('\n', stdout);
    }
    if (report.dropped > 0) std::printf("(%d more messages were dropped)\n", report.dropped);
    std::fflush(stdout);
    report.length = 0;
    report.dropped = 0;
}

const char* reportPrintable(const char* text, size_t limit, char* out, size_t outSize) {
    size_t n = 0;
    for (size_t i = 0; i < limit && text[i] != 0; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool plain = c >= 0x20 && c < 0x7F && c != '\\';
        const size_t need = plain ? 1 : 4;
        // Stops before an escape would be cut and leaves room for the NUL: with outSize 5 one \xNN
        // fits (0 + 4 < 5), with 4 none does.
        if (n + need >= outSize) break;
        if (plain) {
            out[n++] = static_cast<char>(c);
        } else {
            std::snprintf(out + n, outSize - n, "\\x%02X", c);
            n += 4;
        }
    }
    out[n] = 0;
    return out;
}
