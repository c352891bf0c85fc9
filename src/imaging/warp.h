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
// the feedback (tunnelBlend). Per pixel, with T the show time in ms as a float: the wobble angle
// A = fastAtan(dy / dx) (1.57 in column 0), the radius r = fastSqrt(dx^2 + dy^2) with the dy^2 of
// the row's first pixel, the ripple m = (0.5 sin(T / 1000) + 0.5) sin(6A), the depth
// o = (200 / r) 80 + 100 m, the angle around ang = fastAtan(dx / dy) / 6.2832 + 0.0001 T and the
// brightness v = 2 (1 - (o + 1000) / 2000) - m / 3; where v >= 0 the texel at
// (trunc((o + 0.45 T) W 0.004) AND (W - 1), trunc(4 H ang) AND (H - 1)) is shaded with v
// (tunnelShade), elsewhere the pixel is black. So the disc within about 16 pixels of the centre is
// black. At the first pixel whose dy is exactly 0 the centre moves down by 0.1 for the rest of the
// call. An empty picture paints black, still averaged with the feedback.
void drawTunnel(float cx, float cy, const Image* picture, uint8_t* pixels, uint32_t* feedback);

// fastAtan(q), the same bits, as the tunnel reads it: from a table of its 1024 values picked by the
// sign of q, whether |q| < 1, and the table step. (The tunnel inlines this; tests hold it to fastAtan.)
float tunnelAtan(float q);

// The tunnel's colour arithmetic on pixel words, whose 4-bit fields at bits 12, 8 and 4 are the upper
// half of green, the lower half of green and the upper half of red; every other bit is 0.
// A texel's three fields scaled by the brightness v (0 <= v, and v * 15 within an int32; the tunnel's
// stays below 1.5): trunc(v * field) AND 15, so a field above 15 wraps.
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
inline uint32_t tunnelBlend(uint32_t old, uint32_t fresh) {
    return ((old >> 1) & 0x7770u) + ((fresh >> 1) & 0x7770u);
}
