// Keys from a terminal's input bytes.
//
// The terminal sends a key as one byte, or as an escape sequence for cursor, function and keypad
// keys (ESC [ ... final byte, ESC O x). A lone ESC byte is the ESC key; the sequences are read whole
// and dropped, so an arrow key never reads as ESC. A sequence may arrive split over two reads, so an
// ESC at the end of the input waits KEYBOARD_ESC_WAIT_MS for a following '[' or 'O' before it counts
// as the key. Main thread only.
#pragma once

#include <cstdint>

inline constexpr int32_t KEYBOARD_QUEUE_SIZE = 64; // keys kept; more are dropped and counted
inline constexpr int32_t KEYBOARD_ESC_WAIT_MS = 30;
inline constexpr int32_t KEYBOARD_SEQUENCE_MAX = 64; // longer sequences are ended by force
inline constexpr int32_t KEY_ESCAPE = 27;

struct Keyboard {
    enum class State : uint8_t { GROUND, ESCAPE, CSI, SS3 } state;
    int64_t escapeAtMs;     // when the pending ESC arrived
    int32_t sequenceLength; // bytes of the sequence being dropped
    int32_t keys[KEYBOARD_QUEUE_SIZE];
    int32_t head;     // next key to read
    int32_t count;    // keys waiting
    uint32_t dropped; // keys lost to a full queue
};

void keyboardReset(Keyboard* keyboard);
// Takes input bytes that arrived at nowMs.
void keyboardFeed(Keyboard* keyboard, const uint8_t* bytes, int32_t count, int64_t nowMs);
// One key (0..255, KEY_ESCAPE for ESC), or -1 when none is waiting at nowMs.
int32_t keyboardNextKey(Keyboard* keyboard, int64_t nowMs);
