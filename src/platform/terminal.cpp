#include "platform/terminal.h"

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/fatal.h"
#include "platform/keyboard.h"
#include "platform/report.h"
#include "platform/signals.h"
#include "platform/termflow.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

inline constexpr size_t TERMINAL_CODES_MAX = 1024; // the enter and restore strings
inline constexpr size_t TERMINAL_TITLE_MAX = 120;

// The backend's state. Written by the open/present/close hooks on the main thread; the signal
// handlers set the flags and read fd, restore and saved (which are complete before the handlers
// are installed and not changed while they are).
struct Terminal {
    TerminalColours requested;
    TerminalColours mode;
    int fd; // the terminal, read and written; -1 while closed
    bool owned;
    termios saved; // the user's modes, handed back
    termios raw;   // the show's modes
    char title[TERMINAL_TITLE_MAX + 1];
    bool wantWindow;
    int32_t wantCols, wantRows;
    bool resized; // a resize request went out and is undone at exit
    int32_t originalCols, originalRows;
    char restore[TERMINAL_CODES_MAX];
    size_t restoreLength;
    bool utf8Locale;
    TerminalEncoder encoder;
    Keyboard keyboard;
    size_t lastFrameBytes;
    struct sigaction previous[65]; // by signal number
    char frame[TERMINAL_FRAME_BYTES_MAX];
};
Terminal term = {.requested = TerminalColours::AUTO, .mode = TerminalColours::TERMINAL, .fd = -1};

// Flow control of the frames sent (termflow.h): reset when the terminal is taken, fed by every read
// of the terminal's input and every present. Main thread only.
TermFlow flow;

volatile sig_atomic_t sawResize = 0;
volatile sig_atomic_t sawStop = 0;
volatile sig_atomic_t sawContinue = 0;

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int FLAG_SIGNALS[] = {SIGWINCH, SIGTSTP, SIGCONT};

// Appends to a fixed string buffer, silently cut at its end.
struct Codes {
    char* text;
    size_t capacity;
    size_t length;
    void add(const char* s) {
        const size_t n = std::strlen(s);
        if (length + n >= capacity) return;
        std::memcpy(text + length, s, n);
        length += n;
        text[length] = 0;
    }
    void addf(const char* format, int a, int b) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, format, a, b);
        add(buffer);
    }
};

void onFlagSignal(int sig) {
    if (sig == SIGWINCH)
        sawResize = 1;
    else if (sig == SIGTSTP)
        sawStop = 1;
    else if (sig == SIGCONT)
        sawContinue = 1;
}

void onFatalSignal(int sig) {
    // Only async-signal-safe calls: write, tcsetattr, sigaction, raise.
    if (term.owned && term.fd >= 0) {
        ssize_t unused = write(term.fd, term.restore, term.restoreLength);
        (void)unused;
        tcsetattr(term.fd, TCSANOW, &term.saved);
    }
    // Re-raise with the action the program had before (the default one, unless a sanitizer put in
    // its own reporter), so the process still ends as the signal says.
    struct sigaction action = term.previous[sig];
    if (action.sa_handler == SIG_IGN) action.sa_handler = SIG_DFL;
    sigaction(sig, &action, nullptr);
    raise(sig);
}

void installHandlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = onFlagSignal;
    for (int sig : FLAG_SIGNALS) sigaction(sig, &action, &term.previous[sig]);
    action.sa_flags = 0;
    action.sa_handler = onFatalSignal;
    for (int sig : FATAL_SIGNALS) sigaction(sig, &action, &term.previous[sig]);
}

void removeHandlers() {
    for (int sig : FLAG_SIGNALS) sigaction(sig, &term.previous[sig], nullptr);
    for (int sig : FATAL_SIGNALS) sigaction(sig, &term.previous[sig], nullptr);
}

// Writes all of it; false when the terminal is gone.
bool writeAll(const char* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(term.fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{term.fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) > 0) continue;
        }
        return false;
    }
    return true;
}

int64_t nowMs() {
    return clockNanoseconds() / 1000000;
}

// Reads the input waiting, as far as the key queue has room for it: the replies to the status
// requests are counted (the keyboard reads them whole and drops them, like other sequences) and
// every key is kept for readKey; what does not fit stays in the terminal's queue for later frames.
// A hang-up ends the show.
void readInput() {
    for (;;) {
        const int32_t room = KEYBOARD_QUEUE_SIZE - term.keyboard.count;
        if (room <= 0) return;
        uint8_t bytes[KEYBOARD_QUEUE_SIZE];
        const ssize_t n = read(term.fd, bytes, static_cast<size_t>(room));
        if (n > 0) {
            const int64_t now = nowMs();
            termflowRead(&flow, bytes, static_cast<size_t>(n), now);
            keyboardFeed(&term.keyboard, bytes, static_cast<int32_t>(n), now);
            if (n < room) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EIO) signalsRequestQuit();
        return;
    }
}

// Before the terminal is handed back: waits (at most TERMFLOW_EXIT_WAIT_MS) for the replies still
// outstanding, so that none arrives after the show and lands in the shell. A terminal that has
// stopped answering is not waited for. Keys typed meanwhile are dropped, as the hand-back's flush
// of the input would drop them.
void awaitReplies() {
    const int64_t end = nowMs() + TERMFLOW_EXIT_WAIT_MS;
    while (!flow.off && termflowPending(&flow) > 0) {
        const int64_t left = end - nowMs();
        if (left <= 0) return;
        pollfd p{term.fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (p.revents & POLLIN) == 0 || (p.revents & (POLLHUP | POLLERR)) != 0) return;
        if (term.keyboard.count == KEYBOARD_QUEUE_SIZE) keyboardReset(&term.keyboard);
        readInput();
    }
}

void terminalSize(int32_t* cols, int32_t* rows) {
    winsize ws{};
    if (ioctl(term.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        *cols = ws.ws_col;
        *rows = ws.ws_row;
        return;
    }
    *cols = 80;
    *rows = 24;
}

void sanitizeTitle(const char* title) {
    size_t n = 0;
    for (const char* p = title; *p && n < TERMINAL_TITLE_MAX; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        term.title[n++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    term.title[n] = 0;
}

// The codes that take the screen: title pushed and set, alternate screen, cursor hidden, autowrap
// off, the window size request and the palette.
void buildEnter(Codes& c) {
    c.add("\x1b[22;0t");
    if (term.title[0]) {
        c.add("\x1b]2;");
        c.add(term.title);
        c.add("\x1b\\");
    }
    c.add("\x1b[?1049h\x1b[?25l\x1b[?7l");
    if (term.resized)
        c.addf("\x1b[8;%d;%dt", std::max(term.originalRows, term.wantRows),
               std::max(term.originalCols, term.wantCols));
    if (term.mode == TerminalColours::VGA) {
        char palette[TERMINAL_PALETTE_CODES_MAX];
        terminalPaletteCodes(palette, sizeof palette);
        c.add(palette);
    }
    c.add("\x1b[0m\x1b[2J");
}

// The fixed string that hands the screen back; also written by the fatal-signal handler.
void buildRestore() {
    Codes c{term.restore, sizeof term.restore, 0};
    term.restore[0] = 0;
    c.add("\x1b[?2026l\x1b[0m");
    if (term.mode == TerminalColours::VGA) c.add("\x1b]104\x1b\\");
    if (term.resized) c.addf("\x1b[8;%d;%dt", term.originalRows, term.originalCols);
    c.add("\x1b[?7h\x1b[?25h\x1b[?1049l\x1b[23;0t\x1b[0m");
    term.restoreLength = c.length;
}

bool take() {
    termios now{};
    if (tcgetattr(term.fd, &now) != 0) return false;
    // After a stop the shell may have set the user's modes again; keep those. When the modes are
    // still the show's own (stopped and continued from outside), the saved ones stay.
    if ((now.c_lflag & (ICANON | ECHO)) != 0) term.saved = now;
    term.raw = term.saved;
    term.raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    term.raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
    term.raw.c_oflag &= static_cast<tcflag_t>(~OPOST);
    term.raw.c_cc[VMIN] = 0; // reads return at once: the keyboard test never blocks
    term.raw.c_cc[VTIME] = 0;
    reportHold(true);
    if (tcsetattr(term.fd, TCSADRAIN, &term.raw) != 0) {
        reportHold(false);
        return false;
    }
    char enter[TERMINAL_CODES_MAX];
    Codes c{enter, sizeof enter, 0};
    enter[0] = 0;
    buildEnter(c);
    term.owned = true;
    writeAll(enter, c.length);
    int32_t cols, rows;
    terminalSize(&cols, &rows);
    terminalEncoderReset(&term.encoder, term.mode,
                         terminalViewFor(cols, rows, term.encoder.width, term.encoder.height),
                         term.encoder.width, term.encoder.height);
    termflowReset(&flow);
    return true;
}

void giveBack() {
    if (!term.owned) return;
    writeAll(term.restore, term.restoreLength);
    awaitReplies();
    tcsetattr(term.fd, TCSAFLUSH, &term.saved); // unread keys stay out of the shell
    term.owned = false;
    reportHold(false);
}

void restoreForFatal() {
    giveBack();
}

void closeTerminal(void*);

void restoreAtExit() {
    closeTerminal(nullptr);
}

bool openTerminal(void*, int32_t width, int32_t height) {
    if (term.fd >= 0) return false;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && isatty(STDOUT_FILENO)) fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return false;
    term.fd = fd;
    if (tcgetattr(fd, &term.saved) != 0) {
        close(fd);
        term.fd = -1;
        return false;
    }
    term.utf8Locale =
        terminalLocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    term.mode = term.requested != TerminalColours::AUTO
                    ? term.requested
                    : terminalPickColours(std::getenv("TERM"), std::getenv("COLORTERM"), std::getenv("TMUX"),
                                          std::getenv("KONSOLE_VERSION"), std::getenv("TERM_PROGRAM"));
    int32_t cols, rows;
    terminalSize(&cols, &rows);
    term.originalCols = cols;
    term.originalRows = rows;
    term.resized = term.wantWindow && (cols < term.wantCols || rows < term.wantRows);
    buildRestore();
    term.encoder.width = width;
    term.encoder.height = height;
    keyboardReset(&term.keyboard);
    sawResize = 0;
    sawStop = 0;
    sawContinue = 0;
    static bool atExitRegistered = false;
    if (!atExitRegistered) {
        atExitRegistered = true;
        std::atexit(restoreAtExit);
    }
    installHandlers();
    if (!take()) {
        removeHandlers();
        close(fd);
        term.fd = -1;
        return false;
    }
    fatalSetRestore(restoreForFatal);
    return true;
}

void closeTerminal(void*) {
    if (term.fd < 0) return;
    if (term.owned && flow.off)
        reportPrintf("zkvsquorb: the terminal did not answer its status requests (CSI 5 n) within %lld s, "
                     "so frames went out without flow control for %.1f s of the show\n",
                     static_cast<long long>(TERMFLOW_WAIT_MS / 1000), termflowOffMs(&flow, nowMs()) / 1000.0);
    giveBack();
    fatalSetRestore(nullptr);
    removeHandlers();
    close(term.fd);
    term.fd = -1;
}

// The show's pause around a stop; set by terminalSetSuspendHooks. Main thread only.
void (*suspendBefore)() = nullptr;
void (*suspendAfter)() = nullptr;

// Hands the terminal back, stops as SIGTSTP would, and takes it again when continued.
void suspend() {
    if (suspendBefore) suspendBefore();
    giveBack();
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    struct sigaction ours {};
    sigaction(SIGTSTP, &action, &ours);
    raise(SIGTSTP);
    // Continued.
    sigaction(SIGTSTP, &ours, nullptr);
    sawContinue = 0;
    if (!take()) signalsRequestQuit();
    if (suspendAfter) suspendAfter();
}

void presentTerminal(void*, const uint8_t* chars, const uint8_t* attrs, int32_t width, int32_t height) {
    if (term.fd < 0 || width != term.encoder.width || height != term.encoder.height) return;
    if (sawStop) {
        sawStop = 0;
        suspend();
    }
    if (sawContinue) {
        // Continued after a stop from outside: the modes may have been changed meanwhile.
        sawContinue = 0;
        giveBack();
        if (!take()) signalsRequestQuit();
    }
    if (!term.owned) return;
    int32_t cols, rows;
    terminalSize(&cols, &rows);
    if (sawResize || cols != term.encoder.view.cols || rows != term.encoder.view.rows) {
        sawResize = 0;
        terminalEncoderReset(&term.encoder, term.mode, terminalViewFor(cols, rows, width, height), width,
                             height);
    }
    // Replies that arrived since the last frame first: they decide whether this one goes.
    readInput();
    const int64_t now = nowMs();
    const TermFlowSend send = termflowDecide(&flow, now);
    if (send == TermFlowSend::SKIP) return;
    size_t n = terminalEncodeFrame(&term.encoder, chars, attrs, term.frame,
                                   sizeof term.frame - TERMFLOW_REQUEST_BYTES);
    term.lastFrameBytes = n;
    const bool request = n > 0 && send == TermFlowSend::FRAME_AND_REQUEST;
    if (request) {
        std::memcpy(term.frame + n, TERMFLOW_REQUEST, TERMFLOW_REQUEST_BYTES);
        n += TERMFLOW_REQUEST_BYTES;
    }
    termflowSent(&flow, now, term.lastFrameBytes, request);
    if (n > 0 && !writeAll(term.frame, n)) {
        // The terminal is gone (hung up): end the show.
        terminalEncoderInvalidate(&term.encoder);
        signalsRequestQuit();
    }
}

void setTitleTerminal(void*, const char* title) {
    sanitizeTitle(title ? title : "");
    if (term.owned) {
        char codes[TERMINAL_TITLE_MAX + 16];
        const int n = std::snprintf(codes, sizeof codes, "\x1b]2;%s\x1b\\", term.title);
        if (n > 0) writeAll(codes, static_cast<size_t>(n));
    }
}

void setWindowTerminal(void*, int32_t width, int32_t height, bool) {
    // No full-screen request: a terminal has none to offer.
    term.wantWindow = true;
    term.wantCols = width;
    term.wantRows = height;
}

int32_t readKeyTerminal(void*) {
    if (!term.owned) return -1;
    readInput();
    return keyboardNextKey(&term.keyboard, nowMs());
}

const ConsoleBackend terminalConsole = {
    .name = "terminal",
    .state = &term,
    .open = openTerminal,
    .present = presentTerminal,
    .close = closeTerminal,
    .setTitle = setTitleTerminal,
    .setWindow = setWindowTerminal,
    .readKey = readKeyTerminal,
};

} // namespace

void terminalConfigure(TerminalColours colours) {
    term.requested = colours;
}

bool terminalProbe(const char** reason) {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    if (isatty(STDOUT_FILENO)) return true;
    if (reason) *reason = "there is no controlling terminal and standard output is not a terminal";
    return false;
}

void terminalSetSuspendHooks(void (*beforeStop)(), void (*afterContinue)()) {
    suspendBefore = beforeStop;
    suspendAfter = afterContinue;
}

const ConsoleBackend* terminalBackend() {
    return &terminalConsole;
}

TerminalInfo terminalInfo() {
    TerminalInfo info{};
    info.utf8Locale = term.fd >= 0 ? term.utf8Locale
                                   : terminalLocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                                                          std::getenv("LANG"));
    info.requested = term.requested;
    info.mode = term.mode;
    info.cols = term.encoder.view.cols;
    info.rows = term.encoder.view.rows;
    return info;
}

size_t terminalLastFrameBytes() {
    return term.lastFrameBytes;
}
