// Table-driven scalar math and 3-vector / 4x4 matrix operations, all in 32-bit floats, shared by
// the renderer, the warps and tunnel and the scenes.
//
// Conventions: matrices are row-major (element (r, c) is m[4r + c]); a point (x, y, z, 1) is a row
// vector multiplied on the left, p' = p * M, so the translation sits in elements 12, 13, 14 and the
// product A * B applies A first and B second. Angles are radians; each rotation turns by +angle in
// the right-handed sense. Sine and cosine interpolate a 256-entry table (one entry per 1/256 turn);
// the arctangent steps through a 256-entry table without interpolation; fastSqrt goes through an
// integer square root and gives multiples of 1/16. Every function is stateless and cannot fail.
// Float arithmetic only (no wider intermediates), so results are the same bits everywhere.
#pragma once

#include <cstdint>

struct Vector3 {
    float x, y, z;
};

struct Matrix4 {
    float m[16]; // row-major: element (r, c) at index 4r + c
};

// sin(x) from the table, linear interpolation between neighbouring entries; any float angle
// (negative angles and several turns wrap).
float fastSin(float x);
// cos(x): the same interpolation a quarter turn further on in the sine table.
float fastCos(float x);
// atan(x) in -pi/2..pi/2, in 256 steps on each side of |x| = 1 (fastAtan(1) = 0.787355).
float fastAtan(float x);
// floor(sqrt(n)) by the restoring bit-by-bit method; 0 for n < 0.
int32_t intSqrt(int32_t n);
// intSqrt(trunc(x * 256)) / 16: a multiple of 1/16, never above sqrt(x). Valid for
// 0 <= x < 8388608; below 0 (and NaN) gives 0, at or above the range gives intSqrt(2^31 - 1) / 16.
float fastSqrt(float x);

// out = a - b; out = a + b (out may be a or b).
void vecSub(Vector3& out, const Vector3& a, const Vector3& b);
void vecAdd(Vector3& out, const Vector3& a, const Vector3& b);
// Scales v to length 1 with the full-precision square root; a zero vector is left unchanged.
void vecNormalize(Vector3& v);
float vecDot(const Vector3& a, const Vector3& b);
// out = a x b; out must be distinct from a and b.
void vecCross(Vector3& out, const Vector3& a, const Vector3& b);

void matIdentity(Matrix4& m);
// Translation matrix: the identity with (tx, ty, tz) in row 3.
void matTranslate(Matrix4& m, float tx, float ty, float tz);
// Rotation matrices about the x, y and z axes (sine and cosine from fastSin / fastCos).
void matRotateX(Matrix4& m, float angle);
void matRotateY(Matrix4& m, float angle);
void matRotateZ(Matrix4& m, float angle);
// out = a * b (a applied first); out must be a third matrix.
void matMultiply(Matrix4& out, const Matrix4& a, const Matrix4& b);
void matTranspose(Matrix4& m);
