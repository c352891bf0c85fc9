/*
 * Ends the program in a fixed order: the registered restore hook runs first, then held messages
 * are released, and last the formatted message is printed and flushed.
 */
#include "platform/fatal.h"

#include "platform/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Set by the terminal backend while it owns the terminal. Main thread only.
void (*fatalRestore)() = nullptr;
} // namespace

void fatalSetRestore(void (*restore)()) { fatalRestore = restore; }

void fatalExit(int status, const char* format, ...) {
    if (fatalRestore) {
        void (*restore)() = fatalRestore;
        // Cleared before the call, so that a fatalExit reached from inside the hook does not run
        // it a second time.
        fatalRestore = nullptr;
        restore();
    }
    reportHold(false);
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    const size_t n = std::strlen(line);
    std::fputs(line, stdout);
    if (n == 0 || line[n - 1] != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
    std::exit(status);
}
