// The one fatal path: hands the terminal back, prints a message for the viewer and ends the
// program. Main thread only.
#pragma once

// The active terminal backend registers how to hand the terminal back (null when nothing is owned).
void fatalSetRestore(void (*restore)());

// Restores the terminal, releases held viewer messages, prints the message (printf-style, a line
// end is added when missing) to standard output and exits with the status.
[[noreturn]] void fatalExit(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));
