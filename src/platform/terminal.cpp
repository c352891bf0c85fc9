#include "platform/terminal.h"

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/fatal.h"
#include "platform/keyboard.h"
#include "platform/report.h"
#include "platform/signals.h"
#include "platform/termflow.h"
#include "platform/termquery.h"

#include <algorithm>
#include <array>
#include <atomic>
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

inline constexpr size_t TERMINAL_CODES_MAX = 2048; // the enter and restore strings
// The start-up questions wait at most this long for the answers (a terminal that never answers
// must not hold up the show); the check of the size a resize request obtained, this long.
inline constexpr int32_t TERMINAL_ASK_MS = 250;
inline constexpr int32_t TERMINAL_RESIZE_CHECK_MS = 200;
// The enlarge hint stays this long after the start and after each change of size.
inline constexpr int64_t TERMINAL_HINT_MS = 5000;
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
    // A text area smaller than the size the kernel reports, as the terminal answered after a resize
    // request it did not carry out; used while the kernel's size stays the one checked against.
    bool areaLimited;
    int32_t limitCols, limitRows, limitCheckedCols, limitCheckedRows;
    int64_t hintUntilMs;
    TermAnswers answers; // what the terminal told at start-up
    TermInput input;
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
// How long a fatal signal's hand-back waits for the terminal's outstanding answers: up to
// FATAL_REPLY_WAITS polls of FATAL_REPLY_WAIT_MS each.
constexpr int32_t FATAL_REPLY_WAITS = 10;
constexpr int FATAL_REPLY_WAIT_MS = 30;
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
    // Only async-signal-safe calls: write, poll, read, tcsetattr, sigaction, raise.
    if (term.owned && term.fd >= 0) {
        const int savedErrno = errno;
        ssize_t unused = write(term.fd, term.restore, term.restoreLength);
        (void)unused;
        // The answers to flow-control requests still on their way would otherwise reach the shell
        // (or be echoed onto the screen just handed back): they are read and dropped first, each
        // ending in 'n', waiting a moment at most.
        int32_t awaited = flow.off ? 0 : termflowPending(&flow);
        for (int32_t waits = 0; awaited > 0 && waits < FATAL_REPLY_WAITS; ++waits) {
            pollfd p{term.fd, POLLIN, 0};
            if (poll(&p, 1, FATAL_REPLY_WAIT_MS) <= 0 || (p.revents & POLLIN) == 0) continue;
            char buffer[256];
            const ssize_t n = read(term.fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) awaited -= buffer[i] == 'n' ? 1 : 0;
        }
        tcsetattr(term.fd, TCSAFLUSH, &term.saved);
        errno = savedErrno;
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

int64_t monotonicMs() {
    return clockNanoseconds() / 1000000;
}

// Holds SIGTTOU and SIGTTIN off while the show reads from the terminal or hands it back or takes
// it: when a wrapper in the same job has already stopped at Ctrl-Z and the shell has taken the
// terminal, a read or a hand-back must not stop the show with the screen still its own (nothing
// would continue it into its own stop). Held off, a read there fails with EIO and a write goes on.
struct JobStopsHeld {
    sigset_t previous;
    JobStopsHeld() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTTOU);
        sigaddset(&set, SIGTTIN);
        sigprocmask(SIG_BLOCK, &set, &previous);
    }
    ~JobStopsHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    JobStopsHeld(const JobStopsHeld&) = delete;
    JobStopsHeld& operator=(const JobStopsHeld&) = delete;
};

// Whether another process group has the terminal in the foreground (the shell, after a stop):
// then a failed read means the show is in the background, not that the terminal is gone.
bool inBackground() {
    const pid_t foreground = tcgetpgrp(term.fd);
    return foreground > 0 && foreground != getpgrp();
}

// Reads the input waiting, as far as the key queue has room for it: replies are read whole and
// kept apart from the keys (termquery.h), the answers to the status requests among them go to the
// flow control, any other (a late answer to the start-up questions) is dropped; every key is kept
// for readKey, and what does not fit stays in the terminal's queue for later frames. A hang-up
// ends the show.
void readInput() {
    JobStopsHeld held;
    for (;;) {
        const int32_t room = KEYBOARD_QUEUE_SIZE - term.keyboard.count;
        if (room <= 0) break;
        uint8_t bytes[KEYBOARD_QUEUE_SIZE];
        const ssize_t n = read(term.fd, bytes, static_cast<size_t>(room));
        if (n > 0) {
            termInputFeed(&term.input, &term.keyboard, bytes, static_cast<int32_t>(n), monotonicMs());
            if (n < room) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EIO && !inBackground()) signalsRequestQuit();
        break;
    }
    const int64_t now = monotonicMs();
    termInputTick(&term.input, &term.keyboard, now);
    TermReply reply;
    while (termInputNextReply(&term.input, &reply))
        if (reply.kind == TermReplyKind::CSI && termflowIsAnswer(reply.final, reply.text))
            termflowAnswered(&flow, now);
}

// Before the terminal is handed back: waits (at most TERMFLOW_EXIT_WAIT_MS) for the replies still
// outstanding, so that none arrives after the show and lands in the shell. A terminal that has
// stopped answering is not waited for. Keys typed meanwhile are dropped, as the hand-back's flush
// of the input would drop them.
void awaitReplies() {
    const int64_t end = monotonicMs() + TERMFLOW_EXIT_WAIT_MS;
    while (!flow.off && termflowPending(&flow) > 0) {
        const int64_t left = end - monotonicMs();
        if (left <= 0) return;
        pollfd p{term.fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (p.revents & POLLIN) == 0 || (p.revents & (POLLHUP | POLLERR)) != 0) return;
        if (term.keyboard.count == KEYBOARD_QUEUE_SIZE) keyboardReset(&term.keyboard);
        readInput();
    }
}

// The size the kernel knows for the terminal.
void kernelSize(int32_t* cols, int32_t* rows) {
    winsize ws{};
    if (ioctl(term.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        *cols = ws.ws_col;
        *rows = ws.ws_row;
        return;
    }
    *cols = 80;
    *rows = 24;
}

// The size the show draws for: the kernel's, unless the terminal said its text area is smaller.
void terminalSize(int32_t* cols, int32_t* rows) {
    kernelSize(cols, rows);
    if (!term.areaLimited) return;
    if (*cols != term.limitCheckedCols || *rows != term.limitCheckedRows) {
        term.areaLimited = false; // resized since: the kernel's size is the news
        return;
    }
    *cols = std::min(*cols, term.limitCols);
    *rows = std::min(*rows, term.limitRows);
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
    // The whole screen in black, margins included.
    c.add("\x1b[0m");
    c.add(terminalBlackBackgroundCode(term.mode));
    c.add("\x1b[2J");
}

void addOsc(Codes& c, const char* body, const char* colourText) {
    c.add("\x1b]");
    c.add(body);
    c.add(colourText);
    c.add("\x1b\\");
}

// The fixed string that hands the screen back; also written by the fatal-signal handler.
// The palette goes back to the terminal's defaults (OSC 104), then to the entries it reported
// (for terminals that ignore OSC 104, and for palettes the user had set), one entry per OSC 4; the
// default colours likewise, which some terminals tie to the palette. The screen is cleared before
// the alternate screen is left (a terminal without one keeps no last frame), and the window size
// goes back after it (xterm keeps the lines it had on the main screen then). The title is popped;
// a terminal that reported its title gets it set again, one known to keep no title stack a neutral
// one.
void buildRestore() {
    char text[TERMINAL_CODES_MAX];
    Codes c{text, sizeof text, 0};
    text[0] = 0;
    const TermAnswers& a = term.answers;
    c.add("\x1b[?2026l\x1b[0m");
    if (term.mode == TerminalColours::VGA) {
        c.add("\x1b]104\x1b\\");
        for (int32_t n = 0; n < 16; ++n) {
            if (!a.palette[n]) continue;
            char body[16];
            std::snprintf(body, sizeof body, "4;%d;", n);
            addOsc(c, body, a.paletteSpec[n]);
        }
        c.add("\x1b]110\x1b\\\x1b]111\x1b\\");
        if (a.foreground) addOsc(c, "10;", a.foregroundSpec);
        if (a.background) addOsc(c, "11;", a.backgroundSpec);
    }
    c.add("\x1b[?7h\x1b[?25h\x1b[H\x1b[2J\x1b[?1049l");
    if (term.resized) c.addf("\x1b[8;%d;%dt", term.originalRows, term.originalCols);
    c.add("\x1b[23;0t");
    const char* neutral = terminalNeutralTitle(std::getenv("TERM"));
    if (a.title)
        addOsc(c, "2;", a.titleText);
    else if (neutral)
        addOsc(c, "2;", neutral);
    c.add("\x1b[0m");
    // Put in place with the length 0 meanwhile: the fatal-signal handler, which may be installed,
    // writes the old string, nothing, or the new one, never a mix.
    term.restoreLength = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(term.restore, text, c.length + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    term.restoreLength = c.length;
}

// Asks the terminal what it is and has (the palette to be written back, the title, whether it takes
// a palette at all), settles the colour mode and the restore string.
void askTerminal() {
    const bool palette = term.requested == TerminalColours::AUTO || term.requested == TerminalColours::VGA;
    const TermQuestions questions{.palette = palette, .colours = palette, .title = true, .textArea = false};
    term.answers = termAsk(term.fd, questions, &term.input, &term.keyboard, TERMINAL_ASK_MS);
    if (term.requested == TerminalColours::AUTO) {
        bool reported = false;
        for (bool entry : term.answers.palette) reported = reported || entry;
        term.mode = terminalPickColoursAnswered(std::getenv("TERM"), std::getenv("COLORTERM"),
                                                std::getenv("TMUX"), std::getenv("KONSOLE_VERSION"),
                                                std::getenv("TERM_PROGRAM"), term.answers.attributes, reported);
    }
    buildRestore();
}

// After a resize request: the size the terminal says it has. A terminal may report the new size to
// the kernel while its window keeps the old one; the text area it reports then is the one to draw
// for (with the enlarge hint). A report that is the kernel's size with rows and columns swapped (as
// some multiplexers give) says nothing new.
void checkResize() {
    int32_t cols, rows;
    kernelSize(&cols, &rows);
    const TermQuestions questions{.palette = false, .colours = false, .title = false, .textArea = true};
    const TermAnswers a = termAsk(term.fd, questions, &term.input, &term.keyboard, TERMINAL_RESIZE_CHECK_MS);
    kernelSize(&cols, &rows);
    if (!a.textArea || (a.areaRows == cols && a.areaCols == rows)) return;
    if (a.areaRows >= rows && a.areaCols >= cols) return;
    term.areaLimited = true;
    term.limitCols = a.areaCols;
    term.limitRows = a.areaRows;
    term.limitCheckedCols = cols;
    term.limitCheckedRows = rows;
}

bool take(bool first) {
    JobStopsHeld held;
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
    term.owned = true;
    if (first) askTerminal();
    char enter[TERMINAL_CODES_MAX];
    Codes c{enter, sizeof enter, 0};
    enter[0] = 0;
    buildEnter(c);
    writeAll(enter, c.length);
    // A terminal that did not answer the first questions is not asked again.
    if (first && term.resized && term.answers.attributes) checkResize();
    int32_t cols, rows;
    terminalSize(&cols, &rows);
    terminalEncoderReset(&term.encoder, term.mode,
                         terminalViewFor(cols, rows, term.encoder.width, term.encoder.height),
                         term.encoder.width, term.encoder.height);
    term.hintUntilMs = clockNanoseconds() / 1000000 + TERMINAL_HINT_MS;
    termflowReset(&flow);
    return true;
}

void giveBack() {
    if (!term.owned) return;
    JobStopsHeld held;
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
    // Konsole takes a resize request into the size it reports (to the kernel and when asked) while
    // its window keeps its size, so the show would draw rows nobody sees: it gets no request there,
    // and the enlarge hint instead.
    const char* konsole = std::getenv("KONSOLE_VERSION");
    term.resized = term.wantWindow && (cols < term.wantCols || rows < term.wantRows) && !(konsole && *konsole);
    term.areaLimited = false;
    term.answers = TermAnswers{};
    termInputReset(&term.input);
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
    if (!take(true)) {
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
                     static_cast<long long>(TERMFLOW_WAIT_MS / 1000), termflowOffMs(&flow, monotonicMs()) / 1000.0);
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
// A continue that came while the terminal was being handed back (the job was stopped and continued
// meanwhile) means the stop has happened: the show does not stop itself again, where nothing would
// continue it.
void suspend() {
    if (suspendBefore) suspendBefore();
    sawContinue = 0;
    giveBack();
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    struct sigaction ours {};
    sigaction(SIGTSTP, &action, &ours);
    if (!sawContinue) raise(SIGTSTP);
    // Continued.
    sigaction(SIGTSTP, &ours, nullptr);
    sawContinue = 0;
    if (!take(false)) signalsRequestQuit();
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
        if (!take(false)) signalsRequestQuit();
    }
    // In the background (the shell took the terminal at a stop whose signal is still on its way):
    // nothing is drawn over the shell's screen; the stop comes with the next frame.
    if (!term.owned || inBackground()) return;
    int32_t cols, rows;
    terminalSize(&cols, &rows);
    const int64_t nowMs = clockNanoseconds() / 1000000;
    if (sawResize || cols != term.encoder.view.cols || rows != term.encoder.view.rows) {
        sawResize = 0;
        term.hintUntilMs = nowMs + TERMINAL_HINT_MS;
        terminalEncoderReset(&term.encoder, term.mode, terminalViewFor(cols, rows, width, height), width,
                             height);
    } else if (term.encoder.view.hint && nowMs >= term.hintUntilMs) {
        // The hint has been read: the grid gets its row back.
        terminalEncoderReset(&term.encoder, term.mode, terminalViewFor(cols, rows, width, height, false),
                             width, height);
    }
    // Replies that arrived since the last frame first: they decide whether this one goes.
    readInput();
    const int64_t now = monotonicMs();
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
    return keyboardNextKey(&term.keyboard, monotonicMs());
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
