// Keys from a terminal's input bytes.
//
// The terminal sends a key as one byte, or as an escape sequence for cursor, function and keypad
// keys (ESC [ ... final byte, ESC O x). A lone ESC byte is the ESC key; the sequences are read whole,
// so an arrow key never reads as ESC. The cursor keys, Home, End, Page Up and Page Down become the
// key codes below (with or without modifiers, in normal and application cursor mode); every other
// sequence is dropped. A sequence may arrive split over two reads, so an
// ESC at the end of the input waits KEYBOARD_ESC_WAIT_MS for a following '[' or 'O' before it counts
// as the key. Main thread only.
#pragma once

#include <cstdint>

inline constexpr int32_t KEYBOARD_QUEUE_SIZE = 64; // keys kept; more are dropped and counted
inline constexpr int32_t KEYBOARD_ESC_WAIT_MS = 30;
inline constexpr int32_t KEYBOARD_SEQUENCE_MAX = 64; // longer sequences are ended by force
inline constexpr int32_t KEY_ESCAPE = 27;
inline constexpr int32_t KEY_SPACE = ' ';
// Keys without a byte of their own, above the byte range. The window reports the same codes.
inline constexpr int32_t KEY_UP = 0x101;
inline constexpr int32_t KEY_DOWN = 0x102;
inline constexpr int32_t KEY_RIGHT = 0x103;
inline constexpr int32_t KEY_LEFT = 0x104;
inline constexpr int32_t KEY_HOME = 0x105;
inline constexpr int32_t KEY_END = 0x106;
inline constexpr int32_t KEY_PAGE_UP = 0x107;
inline constexpr int32_t KEY_PAGE_DOWN = 0x108;

struct Keyboard {
    enum class State : uint8_t { GROUND, ESCAPE, CSI, SS3 } state;
    int64_t escapeAtMs;     // when the pending ESC arrived
    int32_t sequenceLength; // bytes of the sequence being read
    int32_t parameter;      // CSI: the first parameter's value, -1 while it has no digit
    bool parameterDone;     // CSI: a ';' ended the first parameter
    bool privateSequence;   // CSI: began with a private marker (< = > ?), a reply rather than a key
    int32_t keys[KEYBOARD_QUEUE_SIZE];
    int32_t head;     // next key to read
    int32_t count;    // keys waiting
    uint32_t dropped; // keys lost to a full queue
};

void keyboardReset(Keyboard* keyboard);
// Takes input bytes that arrived at nowMs.
void keyboardFeed(Keyboard* keyboard, const uint8_t* bytes, int32_t count, int64_t nowMs);
// One key (0..255, KEY_ESCAPE for ESC, or a KEY_ code above 255), or -1 when none is waiting at nowMs.
int32_t keyboardNextKey(Keyboard* keyboard, int64_t nowMs);
