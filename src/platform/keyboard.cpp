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

// The key of a CSI sequence by its final byte and first parameter, or -1 for one that is dropped.
// Cursor keys and Home/End come as ESC [ A (or ESC [ 1 ; modifier A), the others as ESC [ n ~.
int32_t csiKey(uint8_t final, int32_t parameter) {
    switch (final) {
    case 'A': return parameter <= 1 ? KEY_UP : -1;
    case 'B': return parameter <= 1 ? KEY_DOWN : -1;
    case 'C': return parameter <= 1 ? KEY_RIGHT : -1;
    case 'D': return parameter <= 1 ? KEY_LEFT : -1;
    case 'H': return parameter <= 1 ? KEY_HOME : -1;
    case 'F': return parameter <= 1 ? KEY_END : -1;
    case '~':
        switch (parameter) {
        case 1: case 7: return KEY_HOME;
        case 4: case 8: return KEY_END;
        case 5: return KEY_PAGE_UP;
        case 6: return KEY_PAGE_DOWN;
        default: return -1;
        }
    default: return -1;
    }
}

// ESC O x: the cursor keys and Home/End in application cursor mode.
int32_t ss3Key(uint8_t b) {
    switch (b) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    case 'H': return KEY_HOME;
    case 'F': return KEY_END;
    default: return -1;
    }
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
                k->parameter = -1;
                k->parameterDone = false;
                k->privateSequence = false;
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
                const int32_t key = k->privateSequence ? -1 : csiKey(b, k->parameter);
                if (key >= 0) push(k, key);
            } else if (b >= 0x20 && b <= 0x3F) {
                // The first parameter's digits; what follows a ';' (modifiers) is read and ignored.
                if (k->sequenceLength == 2 && b >= 0x3C) k->privateSequence = true;
                if (b == ';') k->parameterDone = true;
                if (b >= '0' && b <= '9' && !k->parameterDone && k->parameter < 10000)
                    k->parameter = (k->parameter < 0 ? 0 : k->parameter * 10) + (b - '0');
                if (++k->sequenceLength >= KEYBOARD_SEQUENCE_MAX) k->state = Keyboard::State::GROUND;
            } else {
                k->state = Keyboard::State::GROUND;
                ground(k, b, nowMs);
            }
            break;
        case Keyboard::State::SS3:
            k->state = Keyboard::State::GROUND;
            if (b < 0x20 || b > 0x7E) {
                ground(k, b, nowMs);
            } else if (const int32_t key = ss3Key(b); key >= 0) {
                push(k, key);
            }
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
