// termprobe: what the terminal on /dev/tty says about itself, one "name value" line each, for
// comparing a terminal before and after a program ran in it.
//
//   termprobe    palette entries 0-15 and the default colours (as reported, "-" when not), the
//                title if reported, the size (kernel and reported text area), the state of the
//                modes autowrap (?7), cursor shown (?25), alternate screen (?1049) and
//                synchronized output (?2026) as the terminal reports them, and the termios modes.
#include "platform/clock.h"
#include "platform/termquery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

inline constexpr int32_t WAIT_MS = 600;

// DECRQM for a private mode: the reply is CSI ? mode ; state $ y (state 1 set, 2 reset, 0 unknown).
void askModes(int fd, TermInput* input, Keyboard* keyboard, const int* modes, int count, int* states) {
    char codes[128];
    size_t n = 0;
    for (int k = 0; k < count; ++k) {
        states[k] = -1;
        n += static_cast<size_t>(std::snprintf(codes + n, sizeof codes - n, "\x1b[?%d$p", modes[k]));
    }
    n += static_cast<size_t>(std::snprintf(codes + n, sizeof codes - n, "\x1b[c"));
    if (write(fd, codes, n) != static_cast<ssize_t>(n)) return;
    const int64_t end = clockNanoseconds() / 1000000 + WAIT_MS;
    for (;;) {
        const int64_t left = end - clockNanoseconds() / 1000000;
        if (left <= 0) return;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return;
        uint8_t bytes[512];
        const ssize_t got = read(fd, bytes, sizeof bytes);
        if (got <= 0) return;
        termInputFeed(input, keyboard, bytes, static_cast<int32_t>(got), clockNanoseconds() / 1000000);
        TermReply r;
        while (termInputNextReply(input, &r)) {
            if (r.kind == TermReplyKind::CSI && r.final == 'c' && r.text[0] == '?') return;
            int mode = 0, state = 0;
            if (r.kind == TermReplyKind::CSI && r.final == 'y' && std::sscanf(r.text, "?%d;%d$", &mode, &state) == 2)
                for (int k = 0; k < count; ++k)
                    if (modes[k] == mode) states[k] = state;
        }
    }
}

} // namespace

int main() {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::fprintf(stderr, "termprobe: no terminal: %s\n", std::strerror(errno));
        return 1;
    }
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) {
        std::fprintf(stderr, "termprobe: not a terminal\n");
        return 1;
    }
    termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    TermInput input{};
    termInputReset(&input);
    Keyboard keyboard{};
    keyboardReset(&keyboard);
    const TermQuestions questions{.palette = true, .colours = true, .title = true, .textArea = true};
    const TermAnswers a = termAsk(fd, questions, &input, &keyboard, WAIT_MS);
    const int modes[] = {7, 25, 1049, 2026};
    int states[4];
    askModes(fd, &input, &keyboard, modes, 4, states);
    tcsetattr(fd, TCSANOW, &saved);

    for (int n = 0; n < 16; ++n) {
        uint32_t rgb = 0;
        if (a.palette[n] && termParseColour(a.paletteSpec[n], &rgb))
            std::printf("palette%d %06X\n", n, rgb);
        else
            std::printf("palette%d -\n", n);
    }
    uint32_t rgb = 0;
    if (a.foreground && termParseColour(a.foregroundSpec, &rgb))
        std::printf("foreground %06X\n", rgb);
    else
        std::printf("foreground -\n");
    if (a.background && termParseColour(a.backgroundSpec, &rgb))
        std::printf("background %06X\n", rgb);
    else
        std::printf("background -\n");
    std::printf("title %s\n", a.title ? a.titleText : "-");
    winsize ws{};
    ioctl(fd, TIOCGWINSZ, &ws);
    std::printf("size %dx%d\n", ws.ws_col, ws.ws_row);
    if (a.textArea)
        std::printf("area %dx%d\n", a.areaCols, a.areaRows);
    else
        std::printf("area -\n");
    for (int k = 0; k < 4; ++k) std::printf("mode%d %d\n", modes[k], states[k]);
    std::printf("answered %s\n", a.attributes ? "yes" : "no");
    std::printf("termios %x %x %x %x\n", saved.c_iflag, saved.c_oflag, saved.c_cflag, saved.c_lflag);
    return 0;
}
