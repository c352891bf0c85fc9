#include "platform/keyboard.h"

namespace {

void push(Keyboard* k, int32_t key) {
    if (k->count == KEYBOARD_QUEUE_SIZE) {
        k->dropped++;
        return;
    }
    k->keys[(k->head + k->count) % KEYBOARD_QUEUE_SIZE] = key;
    k->count++;
}

void ground(Keyboard* k, uint8_t b, int64_t nowMs) {
    if (b == KEY_ESCAPE) {
        k->state = Keyboard::State::ESCAPE;
        k->escapeAtMs = nowMs;
        return;
    }
    push(k, b);
}

} // namespace

void keyboardReset(Keyboard* keyboard) {
    *keyboard = Keyboard{};
}

void keyboardFeed(Keyboard* k, const uint8_t* bytes, int32_t count, int64_t nowMs) {
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        switch (k->state) {
        case Keyboard::State::GROUND:
            ground(k, b, nowMs);
            break;
        case Keyboard::State::ESCAPE:
            if (b == '[' || b == 'O') {
                k->state = b == '[' ? Keyboard::State::CSI : Keyboard::State::SS3;
                k->sequenceLength = 2;
                break;
            }
            // Anything else: the ESC stood alone.
            k->state = Keyboard::State::GROUND;
            push(k, KEY_ESCAPE);
            ground(k, b, nowMs);
            break;
        case Keyboard::State::CSI:
            // Parameters and intermediates 0x20..0x3F, ended by a final byte 0x40..0x7E. Any other
            // byte breaks the sequence off and counts on its own.
            if (b >= 0x40 && b <= 0x7E) {
                k->state = Keyboard::State::GROUND;
            } else if (b >= 0x20 && b <= 0x3F) {
                if (++k->sequenceLength >= KEYBOARD_SEQUENCE_MAX) k->state = Keyboard::State::GROUND;
            } else {
                k->state = Keyboard::State::GROUND;
                ground(k, b, nowMs);
            }
            break;
        case Keyboard::State::SS3:
            k->state = Keyboard::State::GROUND;
            if (b < 0x20 || b > 0x7E) ground(k, b, nowMs);
            break;
        }
    }
}

int32_t keyboardNextKey(Keyboard* k, int64_t nowMs) {
    if (k->count == 0 && k->state == Keyboard::State::ESCAPE &&
        nowMs - k->escapeAtMs >= KEYBOARD_ESC_WAIT_MS) {
        k->state = Keyboard::State::GROUND;
        push(k, KEY_ESCAPE);
    }
    if (k->count == 0) return -1;
    const int32_t key = k->keys[k->head];
    k->head = (k->head + 1) % KEYBOARD_QUEUE_SIZE;
    k->count--;
    return key;
}
