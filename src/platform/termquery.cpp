// Terminal replies told apart from keys, and the start-up round of questions.
#include "platform/termquery.h"

#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

inline constexpr uint8_t ESC = 0x1B;
inline constexpr uint8_t BEL = 0x07;
inline constexpr uint8_t CAN = 0x18;
inline constexpr uint8_t SUB = 0x1A;
inline constexpr uint8_t ST8 = 0x9C; // the 8-bit string terminator

// Key bytes gathered during one feed, handed to the keyboard in one go.
struct KeyBytes {
    uint8_t bytes[TERM_REPLY_MAX + 16];
    int32_t count;
};

void flushKeys(KeyBytes& k, Keyboard* keyboard, int64_t nowMs) {
    if (k.count > 0 && keyboard) keyboardFeed(keyboard, k.bytes, k.count, nowMs);
    k.count = 0;
}

void putKey(KeyBytes& k, Keyboard* keyboard, uint8_t b, int64_t nowMs) {
    if (k.count == static_cast<int32_t>(sizeof k.bytes)) flushKeys(k, keyboard, nowMs);
    k.bytes[k.count++] = b;
}

void keepReply(TermInput* in, TermReplyKind kind, char final, const char* text, int32_t length) {
    if (in->count == TERM_REPLIES_KEPT) { // full: the oldest goes
        in->head = (in->head + 1) % TERM_REPLIES_KEPT;
        in->count--;
    }
    TermReply& r = in->replies[(in->head + in->count) % TERM_REPLIES_KEPT];
    in->count++;
    r.kind = kind;
    r.final = final;
    r.length = std::min(length, TERM_REPLY_MAX);
    std::memcpy(r.text, text, static_cast<size_t>(r.length));
    r.text[r.length] = 0;
}

// Whether a complete CSI sequence (introducer, parameters, final) is one of the replies.
bool isReplyCsi(const char* params, int32_t length, char final) {
    if (final == 'c') return length > 0 && (params[0] == '?' || params[0] == '>'); // device attributes
    if (final == 'n' || final == 't') return true; // status and window reports
    if (final == 'y') return std::memchr(params, '$', static_cast<size_t>(length)) != nullptr; // modes
    return false;
}

void ground(TermInput* in, KeyBytes& k, Keyboard* keyboard, uint8_t b, int64_t nowMs) {
    if (b == ESC) {
        in->state = TermInput::State::ESCAPE;
        in->startedAtMs = nowMs;
        return;
    }
    putKey(k, keyboard, b, nowMs);
}

void beginString(TermInput* in, TermReplyKind kind) {
    in->state = TermInput::State::STRING;
    in->kind = kind;
    in->length = 0;
    in->cut = false;
}

void endString(TermInput* in) {
    keepReply(in, in->kind, 0, in->sequence, in->length);
    in->state = TermInput::State::GROUND;
}

} // namespace

void termInputReset(TermInput* input) {
    *input = TermInput{};
}

void termInputFeed(TermInput* in, Keyboard* keyboard, const uint8_t* bytes, int32_t count, int64_t nowMs) {
    KeyBytes k{};
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        switch (in->state) {
        case TermInput::State::GROUND:
            ground(in, k, keyboard, b, nowMs);
            break;
        case TermInput::State::ESCAPE:
            if (b == '[') {
                in->state = TermInput::State::CSI;
                in->length = 0;
            } else if (b == ']') {
                beginString(in, TermReplyKind::OSC);
            } else if (b == 'P') {
                beginString(in, TermReplyKind::DCS);
            } else {
                // Not a reply: the ESC and what follows are the keyboard's.
                in->state = TermInput::State::GROUND;
                putKey(k, keyboard, ESC, nowMs);
                ground(in, k, keyboard, b, nowMs);
            }
            break;
        case TermInput::State::CSI:
            if (b >= 0x20 && b <= 0x3F && in->length < TERM_REPLY_MAX) {
                in->sequence[in->length++] = static_cast<char>(b);
                break;
            }
            in->state = TermInput::State::GROUND;
            if (b >= 0x40 && b <= 0x7E && isReplyCsi(in->sequence, in->length, static_cast<char>(b))) {
                keepReply(in, TermReplyKind::CSI, static_cast<char>(b), in->sequence, in->length);
                break;
            }
            // A key's sequence (or a broken one): passed on as it came, for the keyboard to read.
            putKey(k, keyboard, ESC, nowMs);
            putKey(k, keyboard, '[', nowMs);
            for (int32_t j = 0; j < in->length; ++j)
                putKey(k, keyboard, static_cast<uint8_t>(in->sequence[j]), nowMs);
            ground(in, k, keyboard, b, nowMs);
            break;
        case TermInput::State::STRING:
            if (b == BEL) {
                endString(in);
            } else if (b == ESC) {
                in->state = TermInput::State::STRING_ESCAPE;
            } else if (b == CAN || b == SUB) {
                in->state = TermInput::State::GROUND; // cancelled
            } else if (b == ST8 && (in->length == 0 || static_cast<uint8_t>(in->sequence[in->length - 1]) < 0x80)) {
                // Some terminals end their replies with the 8-bit terminator. Inside UTF-8 text the
                // same byte continues a character, and follows a byte of 0x80 or above there.
                endString(in);
            } else if (in->length < TERM_REPLY_MAX) {
                in->sequence[in->length++] = static_cast<char>(b);
            } else {
                in->cut = true;
            }
            break;
        case TermInput::State::STRING_ESCAPE:
            endString(in);
            // ESC \ is the terminator. Some terminals end a reply with a lone ESC, so ESC ESC is that
            // terminator and the start of the next sequence; an ESC followed by anything else ends
            // the string too and begins what comes next with that byte.
            if (b == ESC) {
                in->state = TermInput::State::ESCAPE;
                in->startedAtMs = nowMs;
            } else if (b != '\\') {
                in->state = TermInput::State::ESCAPE;
                in->startedAtMs = nowMs;
                --i;
            }
            break;
        }
    }
    flushKeys(k, keyboard, nowMs);
}

void termInputTick(TermInput* in, Keyboard* keyboard, int64_t nowMs) {
    if (in->state == TermInput::State::ESCAPE && nowMs - in->startedAtMs >= KEYBOARD_ESC_WAIT_MS) {
        // Nothing followed: the ESC key. Given with the time it came, so the keyboard does not wait
        // for it again.
        in->state = TermInput::State::GROUND;
        const uint8_t esc = ESC;
        if (keyboard) keyboardFeed(keyboard, &esc, 1, in->startedAtMs);
        return;
    }
    if ((in->state == TermInput::State::CSI || in->state == TermInput::State::STRING ||
         in->state == TermInput::State::STRING_ESCAPE) &&
        nowMs - in->startedAtMs >= TERM_REPLY_STALE_MS)
        in->state = TermInput::State::GROUND;
}

bool termInputNextReply(TermInput* in, TermReply* reply) {
    if (in->count == 0) return false;
    *reply = in->replies[in->head];
    in->head = (in->head + 1) % TERM_REPLIES_KEPT;
    in->count--;
    return true;
}

bool termParseColour(const char* colourText, uint32_t* rgb) {
    if (std::strncmp(colourText, "rgb:", 4) != 0) return false;
    const char* p = colourText + 4;
    uint32_t out = 0;
    for (int32_t channel = 0; channel < 3; ++channel) {
        uint32_t value = 0;
        int32_t digits = 0;
        for (; digits < 5; ++digits, ++p) {
            const char c = *p;
            const int32_t v = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (v < 0) break;
            value = value * 16 + static_cast<uint32_t>(v);
        }
        if (digits < 1 || digits > 4) return false;
        if (channel < 2 ? *p != '/' : *p != 0) return false;
        ++p;
        // Scale 1 to 4 hex digits to 8 bits.
        const uint32_t top = (1u << (4 * digits)) - 1;
        out = out << 8 | (value * 255 + top / 2) / top;
    }
    *rgb = out;
    return true;
}

size_t termQuestionCodes(const TermQuestions& q, char* out, size_t size) {
    if (size == 0) return 0;
    size_t n = 0;
    const auto put = [&](const char* text) {
        const int w = std::snprintf(out + n, size - n, "%s", text);
        if (w > 0) n = std::min(size - 1, n + static_cast<size_t>(w));
    };
    if (q.palette) {
        // One entry per OSC 4: some terminals read only the first entry of a list.
        for (int32_t a = 0; a < 16; ++a) {
            char entry[16];
            std::snprintf(entry, sizeof entry, "\x1b]4;%d;?\x1b\\", a);
            put(entry);
        }
    }
    if (q.colours) put("\x1b]10;?\x1b\\\x1b]11;?\x1b\\");
    if (q.title) put("\x1b[21t");
    if (q.textArea) put("\x1b[18t");
    put("\x1b[c");
    return n;
}

namespace {

// A reported colour kept only when it reads as one and holds nothing but its own characters,
// since it is written back to the terminal.
bool keepSpec(const char* colourText, char* out) {
    uint32_t rgb = 0;
    if (!termParseColour(colourText, &rgb)) return false;
    if (std::strlen(colourText) >= static_cast<size_t>(TERM_COLOUR_SPEC_MAX)) return false;
    std::strcpy(out, colourText);
    return true;
}

} // namespace

bool termTakeReply(const TermReply& r, TermAnswers* a) {
    if (r.kind == TermReplyKind::CSI) {
        if (r.final == 'c' && r.text[0] == '?') {
            a->attributes = true;
            return true;
        }
        int32_t what = 0, rows = 0, cols = 0;
        if (r.final == 't' && std::sscanf(r.text, "%d;%d;%d", &what, &rows, &cols) == 3 && what == 8 &&
            rows > 0 && cols > 0 && rows < 10000 && cols < 10000) {
            a->textArea = true;
            a->areaRows = rows;
            a->areaCols = cols;
        }
        return false;
    }
    if (r.kind != TermReplyKind::OSC) return false;
    const char* t = r.text;
    if (t[0] == 'l') { // the title; an empty one is what terminals that keep it to themselves send
        if (t[1] == 0) return false;
        size_t n = 0;
        for (const char* p = t + 1; *p && n < static_cast<size_t>(TERM_TITLE_MAX); ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            // Control bytes never go back to the terminal; UTF-8 text does.
            a->titleText[n++] = c >= 0x20 && c != 0x7F ? static_cast<char>(c) : '?';
        }
        a->titleText[n] = 0;
        a->title = true;
        return false;
    }
    if (std::strncmp(t, "4;", 2) == 0) {
        char* end = nullptr;
        const long index = std::strtol(t + 2, &end, 10);
        if (end != t + 2 && *end == ';' && index >= 0 && index < 16 &&
            keepSpec(end + 1, a->paletteSpec[index]))
            a->palette[index] = true;
        return false;
    }
    if (std::strncmp(t, "10;", 3) == 0 && keepSpec(t + 3, a->foregroundSpec)) a->foreground = true;
    if (std::strncmp(t, "11;", 3) == 0 && keepSpec(t + 3, a->backgroundSpec)) a->background = true;
    return false;
}

TermAnswers termAsk(int fd, const TermQuestions& questions, TermInput* input, Keyboard* keyboard,
                    int32_t waitMs) {
    TermAnswers answers{};
    char codes[TERM_QUESTIONS_MAX];
    const size_t length = termQuestionCodes(questions, codes, sizeof codes);
    const int64_t startMs = clockNanoseconds() / 1000000;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, codes + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return answers;
        }
    }
    for (;;) {
        const int64_t nowMs = clockNanoseconds() / 1000000;
        const int64_t left = startMs + waitMs - nowMs;
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        uint8_t bytes[512];
        const ssize_t n = read(fd, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        termInputFeed(input, keyboard, bytes, static_cast<int32_t>(n), clockNanoseconds() / 1000000);
        TermReply reply;
        bool last = false;
        while (termInputNextReply(input, &reply)) last = termTakeReply(reply, &answers) || last;
        if (last) break;
    }
    answers.answeredMs = static_cast<int32_t>(clockNanoseconds() / 1000000 - startMs);
    return answers;
}
