/*
 * Checks the table-driven maths of the renderer against known values, from the raw tables up to
 * the matrices built on them. Comparisons are exact where the result is a table entry or exact
 * arithmetic, and use a tolerance where interpolation or rounding enters. The matrix tests send
 * points through transformPoint, which fixes the convention the matrices must follow: row vectors,
 * with the translation in elements 12 to 14.
 */
#include "render3d/fastmath.h"

#include "render3d/fasttables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float PI = 3.14159265f;

// The literal tables hold the six-decimal roundings of sin and atan.
TEST(FastMath, TablesHoldSixDecimalValues) {
    // A sine entry covers 1/256 of a full turn and an arc tangent entry 1/256 of the ratio from 0
    // towards 1. The ratio 1 itself has no entry; the last one is atan(255 / 256).
    for (int i = 0; i < 256; ++i) {
        const double s = std::round(std::sin(2.0 * M_PI * i / 256.0) * 1e6) / 1e6;
        const double a = std::round(std::atan(i / 256.0) * 1e6) / 1e6;
        EXPECT_EQ(sineTable[i], static_cast<float>(s) + 0.0f) << i;
        EXPECT_EQ(atanTable[i], static_cast<float>(a)) << i;
    }
    EXPECT_EQ(sineTable[1], 0.024541f);
    EXPECT_EQ(sineTable[64], 1.0f);
    EXPECT_EQ(sineTable[192], -1.0f);
    EXPECT_EQ(atanTable[128], 0.463648f);
    EXPECT_EQ(atanTable[255], 0.783441f);
}

TEST(FastMath, SineAndCosine) {
    EXPECT_EQ(fastSin(0.0f), 0.0f);
    EXPECT_EQ(fastCos(0.0f), 1.0f);
    EXPECT_NEAR(fastSin(PI / 2), 1.0f, 1e-6f);
    EXPECT_NEAR(fastSin(-PI / 2), -1.0f, 1e-6f);
    // The interpolation error of the 256-entry table.
    EXPECT_NEAR(fastSin(1.0f), 0.841423f, 5e-7f);
    // Straight lines between entries cut below the curve. For sin(1) the position is 1 / (2 pi) *
    // 256 = 40.744, between 0.831470 and 0.844854, which gives 0.841423 instead of the true
    // 0.841471.
    EXPECT_NEAR(fastCos(1.0f), 0.540271f, 5e-7f);
}

TEST(FastMath, NegativeAnglesMirrorAndTurnsWrap) {
    for (float x : {0.1f, 0.7f, 1.0f, 2.5f, 3.0f, 5.9f}) {
        EXPECT_NEAR(fastSin(-x), -fastSin(x), 1e-5f) << x;
        EXPECT_NEAR(fastCos(-x), fastCos(x), 1e-5f) << x;
        // The tolerance is wider here because adding the turn in float rounds the angle as well.
        EXPECT_NEAR(fastSin(x + 2 * PI), fastSin(x), 1e-4f) << x;
    }
    // Angles far outside an int's range still read the table, no undefined conversion.
    EXPECT_TRUE(std::isfinite(fastSin(1e30f)));
    EXPECT_TRUE(std::isfinite(fastCos(-1e30f)));
    EXPECT_TRUE(std::isnan(fastSin(std::numeric_limits<float>::quiet_NaN())));
    // An infinite angle (a wild camera path or gear list) has no place on the circle either.
    EXPECT_TRUE(std::isnan(fastSin(std::numeric_limits<float>::infinity())));
    EXPECT_TRUE(std::isnan(fastCos(-std::numeric_limits<float>::infinity())));
}

TEST(FastMath, ArcTangentSteps) {
    EXPECT_EQ(fastAtan(0.0f), 0.0f);
    EXPECT_EQ(fastAtan(0.5f), 0.463648f);
    EXPECT_EQ(fastAtan(1.0f), 1.5707964f - 0.783441f); // 0.787355, not pi/4
    EXPECT_NEAR(fastAtan(1.0f), 0.787355f, 5e-7f);
    // Above 1 the reciprocal is looked up and taken from pi/2: 1.570796 - atan(0.5) = 1.107148.
    // The sign is carried over for negative input.
    EXPECT_NEAR(fastAtan(2.0f), 1.107148f, 5e-7f);
    EXPECT_NEAR(fastAtan(-2.0f), -1.107148f, 5e-7f);
    EXPECT_EQ(fastAtan(1e30f), 1.5707964f);
    EXPECT_EQ(fastAtan(-std::numeric_limits<float>::infinity()), -1.5707964f);
}

TEST(FastMath, IntegerSquareRoot) {
    struct Case {
        int32_t n, root;
    };
    // The result is rounded down, and negative input gives 0. 46340 squared is 2147395600, the
    // largest square an int32 can hold, so a search that tries 46341 would overflow.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{15, 3},
                         Case{16, 4}, Case{17, 4}, Case{65535, 255}, Case{65536, 256},
                         Case{2147395599, 46339}, Case{2147395600, 46340},
                         Case{2147483647, 46340}, Case{-5, 0},
                         Case{std::numeric_limits<int32_t>::min(), 0}}) {
        EXPECT_EQ(intSqrt(c.n), c.root) << c.n;
    }
    for (int32_t n = 0; n < 100000; ++n) {
        const int32_t r = intSqrt(n);
        // These two bounds define the rounded-down root. Here r + 1 is at most 317, so the squares
        // stay small.
        ASSERT_TRUE(r * r <= n && (r + 1) * (r + 1) > n) << n;
    }
}

TEST(FastMath, TableSquareRoot) {
    EXPECT_EQ(fastSqrt(1.0f), 1.0f);
    // The expected values agree with intSqrt(x * 256) / 16, so results move in steps of 1/16: 2
    // gives 512, root 22, and 22 / 16 = 1.375. Input below 1/256 gives 0.
    EXPECT_EQ(fastSqrt(2.0f), 1.375f);
    EXPECT_EQ(fastSqrt(100.0f), 10.0f);
    EXPECT_EQ(fastSqrt(1.0f / 512.0f), 0.0f);
    EXPECT_EQ(fastSqrt(-3.0f), 0.0f);
    // Out of range saturates instead of converting an unrepresentable value.
    EXPECT_EQ(fastSqrt(1e20f), 46340 * 0.0625f);
    EXPECT_EQ(fastSqrt(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(FastMath, Vectors) {
    Vector3 v{3.0f, 0.0f, 4.0f};
    vecNormalize(v);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
    Vector3 zero{0.0f, 0.0f, 0.0f};
    // A zero vector has no direction; it must stay zero instead of becoming NaN through a division
    // by its length.
    vecNormalize(zero);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);

    const Vector3 a{1.0f, 2.0f, 3.0f}, b{4.0f, -5.0f, 6.0f};
    EXPECT_EQ(vecDot(a, b), 12.0f);
    Vector3 c;
    vecCross(c, a, b);
    EXPECT_EQ(c.x, 27.0f);
    EXPECT_EQ(c.y, 6.0f);
    EXPECT_EQ(c.z, -13.0f);
    vecSub(c, a, b);
    EXPECT_EQ(c.x, -3.0f);
    EXPECT_EQ(c.y, 7.0f);
    EXPECT_EQ(c.z, -3.0f);
    Vector3 acc = a;
    // The output may be the same object as an operand.
    vecAdd(acc, acc, b);
    EXPECT_EQ(acc.x, 5.0f);
    EXPECT_EQ(acc.y, -3.0f);
    EXPECT_EQ(acc.z, 9.0f);
}

// Row vector times matrix, as the renderer applies it.
Vector3 transformPoint(const Vector3& p, const Matrix4& m) {
    // The fourth column is ignored, so this suits rotations and translations but not projections.
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
            p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

TEST(FastMath, RotationsTurnRightHanded) {
    const float q = PI / 2;
    Matrix4 m;
    matRotateX(m, q);
    Vector3 p = transformPoint({0, 1, 0}, m); // y to z
    EXPECT_NEAR(p.x, 0, 1e-5f);
    EXPECT_NEAR(p.y, 0, 1e-5f);
    EXPECT_NEAR(p.z, 1, 1e-5f);
    matRotateY(m, q);
    p = transformPoint({0, 0, 1}, m); // z to x
    EXPECT_NEAR(p.x, 1, 1e-5f);
    EXPECT_NEAR(p.z, 0, 1e-5f);
    matRotateZ(m, q);
    p = transformPoint({1, 0, 0}, m); // x to y
    EXPECT_NEAR(p.x, 0, 1e-5f);
    EXPECT_NEAR(p.y, 1, 1e-5f);
    // Element layout of the rotations.
    matRotateZ(m, 1.0f);
    // At one radian sine and cosine differ and neither is zero, so a swapped element or a wrong
    // sign shows.
    EXPECT_EQ(m.m[0], fastCos(1.0f));
    EXPECT_EQ(m.m[1], fastSin(1.0f));
    EXPECT_EQ(m.m[4], -fastSin(1.0f));
    EXPECT_EQ(m.m[10], 1.0f);
    EXPECT_EQ(m.m[15], 1.0f);
}

TEST(FastMath, ProductAppliesTheLeftMatrixFirst) {
    Matrix4 t, r, out;
    matTranslate(t, 1, 2, 3);
    EXPECT_EQ(t.m[12], 1.0f);
    EXPECT_EQ(t.m[13], 2.0f);
    EXPECT_EQ(t.m[14], 3.0f);
    matRotateZ(r, PI / 2);
    // The origin moves to (1, 2, 3) first, and the quarter turn then takes (x, y) to (-y, x),
    // giving (-2, 1, 3). The other order would leave it at (1, 2, 3).
    matMultiply(out, t, r);
    const Vector3 p = transformPoint({0, 0, 0}, out);
    EXPECT_NEAR(p.x, -2.0f, 1e-5f);
    EXPECT_NEAR(p.y, 1.0f, 1e-5f);
    EXPECT_EQ(p.z, 3.0f);

    Matrix4 id;
    matIdentity(id);
    matMultiply(out, id, r);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out.m[i], r.m[i]) << i;
}

TEST(FastMath, TransposeSwapsAcrossTheDiagonal) {
    Matrix4 m;
    for (int i = 0; i < 16; ++i) m.m[i] = static_cast<float>(i);
    // Works in place, so elements have to be exchanged in pairs: m[1] becomes 4 and m[4] becomes
    // 1.
    matTranspose(m);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[4 * r + c], static_cast<float>(4 * c + r));
}

} // namespace
