// Full-screen effects on a frame-layout pixel buffer (160 by 100 pixels handled as whole 32-bit
// words, index y * 160 + x): a sine warp and a glitch shift that rebuild the frame from what it
// holds, and a textured tunnel that replaces it and blends with the previous tunnel image. The time
// they read is the frame's show time (frameGetTime). Main thread only.
#pragma once

#include "imaging/image.h"

#include <cstdint>

// Words in the tunnel's feedback buffer (the frame's layout), which the caller allocates once,
// fills with zero and passes to every drawTunnel call.
inline constexpr int32_t TUNNEL_FEEDBACK_WORDS = 160 * 100;

// Each pixel (x, y) takes the pixel at (u, v), clamped to the frame, with f = time * e,
// h = y * b + f, m = f + x * a (floats) and, in double precision truncated toward zero,
// u = x + sin(h) + c * sin(m), v = y + cos(m) + d * cos(h) (table sine and cosine).
void frameSineWarp(uint8_t* pixels, float a, float b, float c, float d, float e);
// Shifts runs of the picture sideways: the source index runs on through the rows, and per row a
// random decay (chance 1 in d, amount trunc((r mod 16 - 7) * b), towards 0 and never past it) and a
// random kick (chance 1 in c, the new shift trunc((r mod 16 - 7) * a)) move it. Draws from the
// shared random generator; a c or d below 1 never fires (its test is still drawn).
void frameGlitchShift(uint8_t* pixels, float a, float b, int32_t c, int32_t d);
// Paints every pixel with the tunnel around (cx, cy) textured with the picture (power-of-two width
// and height), then stores the field-wise average of it and the feedback into both the pixels and
// the feedback. An empty picture paints black, still averaged with the feedback.
void drawTunnel(float cx, float cy, const Image* picture, uint8_t* pixels, uint32_t* feedback);

// fastAtan(q), the same bits, as the tunnel reads it: from a table of its 1024 values picked by the
// sign of q, whether |q| < 1, and the table step. (The tunnel inlines this; tests hold it to fastAtan.)
float tunnelAtan(float q);

// The tunnel's colour arithmetic on pixel words, whose 4-bit fields at bits 12, 8 and 4 are the upper
// half of green, the lower half of green and the upper half of red; every other bit is 0.
// A texel's three fields scaled by the brightness v >= 0 (trunc(v * field) AND 15: a field above 15
// wraps).
inline uint32_t tunnelShade(uint32_t texel, float v) {
    uint32_t w = 0;
    for (uint32_t k = 4; k <= 12; k += 4) {
        const float field = static_cast<float>((texel >> k) & 15u);
        w |= (static_cast<uint32_t>(static_cast<int32_t>(v * field)) & 15u) << k;
    }
    return w;
}
// Half the old field plus half the new one, each halved rounding down: at most 14, so the fields
// never carry into each other.
inline uint32_t tunnelBlend(uint32_t old, uint32_t fresh) { return ((old >> 1) & 0x7770u) + ((fresh >> 1) & 0x7770u); }
