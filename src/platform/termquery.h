// Asking the terminal: the replies a terminal sends on its input, told apart from the keys, and the
// start-up round of questions (palette entries, default colours, title, text area size, device
// attributes) answered within one bounded wait.
//
// A reply is read whole and never reaches key handling: OSC and DCS strings (ended by BEL or ST),
// device attributes (CSI ? ... c), status reports (CSI ... n) and window reports (CSI ... t). All
// other input passes through unchanged, in order, so a key typed while a question is out is kept.
// Main thread only.
#pragma once

#include "platform/keyboard.h"

#include <cstddef>
#include <cstdint>

inline constexpr int32_t TERM_REPLY_MAX = 256; // longer replies are cut (and still dropped whole)
inline constexpr int32_t TERM_REPLIES_KEPT = 24;
// A reply begun and not ended within this long is given up (dropped), so a stray ESC ] typed by
// hand cannot swallow the keys for good.
inline constexpr int32_t TERM_REPLY_STALE_MS = 500;

enum class TermReplyKind : uint8_t { OSC, DCS, CSI };

struct TermReply {
    TermReplyKind kind;
    char final;           // CSI: the final byte; else 0
    int32_t length;       // of text
    char text[TERM_REPLY_MAX + 1]; // what lies between the introducer and the terminator, NUL-ended
};

struct TermInput {
    enum class State : uint8_t { GROUND, ESCAPE, CSI, STRING, STRING_ESCAPE } state;
    TermReplyKind kind;
    int64_t startedAtMs; // when the pending ESC or sequence began
    int32_t length;
    char sequence[TERM_REPLY_MAX + 8]; // the pending sequence, ESC included
    bool cut;
    TermReply replies[TERM_REPLIES_KEPT];
    int32_t head, count;
};

void termInputReset(TermInput* input);
// Takes input bytes that arrived at nowMs: replies are kept, everything else goes to the keyboard.
// An ESC at the end of the bytes is held until the next bytes tell what it begins.
void termInputFeed(TermInput* input, Keyboard* keyboard, const uint8_t* bytes, int32_t count, int64_t nowMs);
// Lets go of a held ESC once no byte followed it within KEYBOARD_ESC_WAIT_MS (it is the ESC key),
// and gives up a reply left unended for TERM_REPLY_STALE_MS.
void termInputTick(TermInput* input, Keyboard* keyboard, int64_t nowMs);
// The oldest kept reply; false when none.
bool termInputNextReply(TermInput* input, TermReply* reply);

// ---- reading replies -----------------------------------------------------------------------------

// An X colour as a terminal reports it ("rgb:RRRR/GGGG/BBBB", 1 to 4 hex digits per
// channel), as 0xRRGGBB; false when it is not one.
bool termParseColour(const char* colourText, uint32_t* rgb);

// ---- the start-up round --------------------------------------------------------------------------

inline constexpr int32_t TERM_COLOUR_SPEC_MAX = 40;
inline constexpr int32_t TERM_TITLE_MAX = 120;

struct TermAnswers {
    bool attributes; // the device attributes reply came: everything else was answered or never will be
    int32_t answeredMs; // how long the round took
    bool palette[16];   // entry n reported
    char paletteSpec[16][TERM_COLOUR_SPEC_MAX]; // as reported, to be written back
    bool foreground, background;
    char foregroundSpec[TERM_COLOUR_SPEC_MAX], backgroundSpec[TERM_COLOUR_SPEC_MAX];
    bool title;
    char titleText[TERM_TITLE_MAX + 1]; // control bytes replaced by '?'
    bool textArea; // CSI 8 ; rows ; cols t
    int32_t areaRows, areaCols;
};

// What to ask in the start-up round.
struct TermQuestions {
    bool palette;   // the sixteen entries, one OSC 4 each
    bool colours;   // the default foreground and background (OSC 10, 11)
    bool title;     // the window title (CSI 21 t)
    bool textArea;  // the text area in cells (CSI 18 t)
};

// The questions as one string, ended by the device attributes request (DA1), which every terminal
// answers and answers last; returns the bytes written (at most TERM_QUESTIONS_MAX, NUL-ended).
inline constexpr size_t TERM_QUESTIONS_MAX = 16 * 12 + 64;
size_t termQuestionCodes(const TermQuestions& questions, char* out, size_t size);
// Reads one reply into the answers; returns true for the device attributes reply (the last one).
bool termTakeReply(const TermReply& reply, TermAnswers* answers);
// Asks the questions on fd (raw mode, non-blocking reads) and reads the replies until the device
// attributes reply or waitMs, whichever comes first. Keys typed meanwhile go to the keyboard.
TermAnswers termAsk(int fd, const TermQuestions& questions, TermInput* input, Keyboard* keyboard,
                    int32_t waitMs);
