// Table-driven scalar math and the vector / matrix operations. No state.
#include "render3d/fastmath.h"

#include "render3d/fasttables.h"

#include <cmath>

namespace {

// 256 / (2 pi) as a float: radians to table entries.
constexpr float TABLE_ENTRIES_PER_RADIAN = 40.743664f;
// pi / 2 as a float.
constexpr float HALF_PI = 1.5707964f;

// Splits a table position into the entry index (mod 256, non-negative) and the fraction 0..1.
// Positions too large for an int (|p| >= 2^30, where the float has no fraction left) are reduced
// exactly with fmod; NaN and the infinities use entry 0 and leave a NaN in the fraction.
inline void tablePosition(float x, uint32_t& index, float& fraction) {
    const float p = x * TABLE_ENTRIES_PER_RADIAN;
    const float whole = std::floor(p);
    fraction = p - whole;
    if (std::fabs(whole) < 1073741824.0f) {
        index = static_cast<uint32_t>(static_cast<int32_t>(whole)) & 255u;
    } else if (std::isfinite(whole)) {
        const float reduced = std::fmod(whole, 256.0f); // exact; -255..255
        index = static_cast<uint32_t>(static_cast<int32_t>(reduced)) & 255u;
    } else {
        index = 0;
    }
}

inline float tableLerp(uint32_t index, float fraction) {
    const float a = sineTable[index & 255u];
    const float b = sineTable[(index + 1u) & 255u];
    return a * (1.0f - fraction) + b * fraction;
}

} // namespace

float fastSin(float x) {
    uint32_t i;
    float f;
    tablePosition(x, i, f);
    return tableLerp(i, f);
}

float fastCos(float x) {
    uint32_t i;
    float f;
    tablePosition(x, i, f);
    return tableLerp(i + 64u, f);
}

float fastAtan(float x) {
    const bool negative = x < 0.0f;
    const float m = std::fabs(x);
    float t;
    if (m < 1.0f) {
        t = atanTable[static_cast<uint32_t>(m * 256.0f)]; // m * 256 < 256
    } else {
        // 256 / m is at most 256 here; the clamp also catches NaN.
        const float q = 256.0f / m;
        const uint32_t k = q < 255.0f ? static_cast<uint32_t>(q) : 255u;
        t = HALF_PI - atanTable[k];
    }
    return negative ? -t : t;
}

int32_t intSqrt(int32_t n) {
    int32_t rem = n;
    int32_t q = 0; // twice the root found so far
    for (int32_t b = 15; b >= 1; --b) {
        const int32_t t = (q + (1 << b)) << b; // (r + 2^b)^2 - r^2 for r = q / 2; below 2^31
        if (rem >= t) {
            rem -= t;
            q |= 1 << (b + 1);
        }
    }
    if (rem >= q + 1) q |= 2;
    return q >> 1;
}

float fastSqrt(float x) {
    const float scaled = x * 256.0f;
    int32_t n = 0; // negative and NaN
    if (scaled >= 2147483648.0f) {
        n = 2147483647;
    } else if (scaled > 0.0f) {
        n = static_cast<int32_t>(scaled);
    }
    return static_cast<float>(intSqrt(n)) * 0.0625f;
}

void vecSub(Vector3& out, const Vector3& a, const Vector3& b) {
    out.x = a.x - b.x;
    out.y = a.y - b.y;
    out.z = a.z - b.z;
}

void vecAdd(Vector3& out, const Vector3& a, const Vector3& b) {
    out.x = a.x + b.x;
    out.y = a.y + b.y;
    out.z = a.z + b.z;
}

void vecNormalize(Vector3& v) {
    const float s = v.x * v.x + v.y * v.y + v.z * v.z;
    if (s == 0.0f) return;
    const float k = 1.0f / std::sqrt(s);
    v.x *= k;
    v.y *= k;
    v.z *= k;
}

float vecDot(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

void vecCross(Vector3& out, const Vector3& a, const Vector3& b) {
    out.x = a.y * b.z - a.z * b.y;
    out.y = a.z * b.x - a.x * b.z;
    out.z = a.x * b.y - a.y * b.x;
}

void matIdentity(Matrix4& m) {
    for (int32_t i = 0; i < 16; ++i) m.m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void matTranslate(Matrix4& m, float tx, float ty, float tz) {
    matIdentity(m);
    m.m[12] = tx;
    m.m[13] = ty;
    m.m[14] = tz;
}

void matRotateX(Matrix4& m, float angle) {
    const float c = fastCos(angle);
    const float s = fastSin(angle);
    matIdentity(m);
    m.m[5] = c;
    m.m[6] = s;
    m.m[9] = -s;
    m.m[10] = c;
}

void matRotateY(Matrix4& m, float angle) {
    const float c = fastCos(angle);
    const float s = fastSin(angle);
    matIdentity(m);
    m.m[0] = c;
    m.m[2] = -s;
    m.m[8] = s;
    m.m[10] = c;
}

void matRotateZ(Matrix4& m, float angle) {
    const float c = fastCos(angle);
    const float s = fastSin(angle);
    matIdentity(m);
    m.m[0] = c;
    m.m[1] = s;
    m.m[4] = -s;
    m.m[5] = c;
}

void matMultiply(Matrix4& out, const Matrix4& a, const Matrix4& b) {
    for (int32_t i = 0; i < 4; ++i) {
        for (int32_t j = 0; j < 4; ++j) {
            float sum = a.m[4 * i] * b.m[j];
            sum += a.m[4 * i + 1] * b.m[4 + j];
            sum += a.m[4 * i + 2] * b.m[8 + j];
            sum += a.m[4 * i + 3] * b.m[12 + j];
            out.m[4 * i + j] = sum;
        }
    }
}

void matTranspose(Matrix4& m) {
    for (int32_t r = 0; r < 4; ++r) {
        for (int32_t c = r + 1; c < 4; ++c) {
            const float t = m.m[4 * r + c];
            m.m[4 * r + c] = m.m[4 * c + r];
            m.m[4 * c + r] = t;
        }
    }
}
