// The camera, projection and mesh transform.
#include "render3d/camera.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Written by cameraSet / cameraSetProjection / cameraUpdate and the look-ats; read by the
// transform, the rasterizer and depthClear. Main thread only.
Camera camera;

void cameraSet(float x, float y, float z, float degY, float degX, float degZ) {
    camera.posX = x;
    camera.posY = y;
    camera.posZ = z;
    // Degrees to radians with pi as 3.1416, negated, evaluated left to right in floats.
    camera.rotY = -degY * 3.1416f * 2.0f / 360.0f;
    camera.rotX = -degX * 3.1416f * 2.0f / 360.0f;
    camera.rotZ = -degZ * 3.1416f * 2.0f / 360.0f;
}

void cameraSetProjection(Camera& cam, int32_t near, int32_t far, float fov) {
    cam.far = static_cast<float>(far);
    cam.near = static_cast<float>(near);
    cam.range = static_cast<float>(static_cast<int64_t>(far) - near); // integer subtraction
    cam.fov = fov;
}

void matProjection(Matrix4& out, const Camera& cam) {
    matIdentity(out);
    out.m[0] = cam.fov / 160.0f;
    out.m[5] = cam.fov / 120.0f;
    out.m[10] = (cam.far + cam.near) / cam.range;
    out.m[11] = -1.0f;
    out.m[14] = cam.near * (cam.far * -2.0f) / cam.range;
    out.m[15] = 0.0f;
}

void cameraUpdate(Camera& cam) {
    Matrix4 t, rx, ry, rz, p, ryx, tv;
    matTranslate(t, -cam.posX, -cam.posY, -cam.posZ);
    matRotateX(rx, -cam.rotX);
    matRotateY(ry, -cam.rotY);
    matRotateZ(rz, -cam.rotZ);
    matProjection(p, cam);
    matMultiply(ryx, ry, rx);
    matMultiply(cam.viewRot, ryx, rz);
    matMultiply(tv, t, cam.viewRot);
    matMultiply(cam.viewProj, tv, p);
}

void transformPoints(Vertex* vertices, int32_t count, const Matrix4& m) {
    // A local copy: the stores into the vertices cannot alias it, so it stays in registers.
    float e[16];
    std::memcpy(e, m.m, sizeof e);
    for (int32_t i = 0; i < count; ++i) {
        Vertex& v = vertices[i];
        const float x = v.x, y = v.y, z = v.z;
        v.clip.x = x * e[0] + y * e[4] + z * e[8] + e[12];
        v.clip.y = x * e[1] + y * e[5] + z * e[9] + e[13];
        v.clip.z = x * e[2] + y * e[6] + z * e[10] + e[14];
        v.clip.w = x * e[3] + y * e[7] + z * e[11] + e[15];
    }
}

void transformNormals(Vertex* vertices, int32_t count, const Matrix4& m) {
    float e[16];
    std::memcpy(e, m.m, sizeof e);
    for (int32_t i = 0; i < count; ++i) {
        Vertex& v = vertices[i];
        const float x = v.normal[0], y = v.normal[1], z = v.normal[2];
        v.viewNormal[0] = x * e[0] + y * e[4] + z * e[8] + e[12];
        v.viewNormal[1] = x * e[1] + y * e[5] + z * e[9] + e[13];
        v.viewNormal[2] = x * e[2] + y * e[6] + z * e[10] + e[14];
    }
}

namespace {

// Four floats in one register (a GCC and Clang vector extension; SSE on x86-64). Lane-wise + and *
// are single float operations, rounded exactly as their scalar forms.
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 splat(float f) { return Float4{f, f, f, f}; }

// The box cull. Every vertex of frame 0 lies in the box [lo, hi] of the bounds, and each clip
// coordinate is an affine function of the vertex, so its exact value over the box lies between
// the function's extremes at the corners. transformPoints evaluates each coordinate as
// ((x e0 + y e4) + z e8) + e12 in floats: four roundings, so the computed value is within
// 4u / (1 - 4u) (u = 2^-24, about 2.4e-7) of the sum of the magnitudes of the four terms from the
// exact one. CULL_SLACK bounds that with room to spare; the extremes themselves are taken in
// doubles, where the products of two floats are exact. CULL_TINY covers the absolute error of
// subnormal products, and CULL_LIMIT keeps every coordinate finite and every reciprocal 1 / w a
// normal float, so that the divide keeps its relative accuracy.
constexpr double CULL_SLACK = 1e-6;
constexpr double CULL_TINY = 1e-30;
constexpr double CULL_LIMIT = 1e30;
// A divided coordinate is beyond -1 or 1 for certain when |r| > (1 + CULL_RATIO) |w|: the
// reciprocal and the product round twice more, each by at most u.
constexpr double CULL_RATIO = 1e-6;
constexpr double SIDES[2] = {1.0, -1.0}; // below -1, above 1

// An affine function of the mesh-space point: c[0] x + c[1] y + c[2] z + d.
struct Affine {
    double c[3];
    double d;
};

Affine matColumn(const float* e, int32_t column) {
    return {{e[column], e[4 + column], e[8 + column]}, e[12 + column]};
}

// The smaller and the larger of two values, a NaN giving way to the other value, as std::fmin and
// std::fmax but in line (those are library calls). They may differ from those only in the sign of
// a zero when both are zeros, which the sums and comparisons of the cull cannot tell apart.
inline double minOf(double a, double b) { return b < a || a != a ? b : a; }
inline double maxOf(double a, double b) { return b > a || a != a ? b : a; }

double affineMin(const Affine& f, const double lo[3], const double hi[3]) {
    double sum = f.d;
    for (int32_t i = 0; i < 3; ++i) sum += minOf(f.c[i] * lo[i], f.c[i] * hi[i]);
    return sum;
}

double affineMax(const Affine& f, const double lo[3], const double hi[3]) {
    double sum = f.d;
    for (int32_t i = 0; i < 3; ++i) sum += maxOf(f.c[i] * lo[i], f.c[i] * hi[i]);
    return sum;
}

// The largest sum of term magnitudes of f over the box: what the float evaluation's error scales with.
double affineMagnitude(const Affine& f, const double lo[3], const double hi[3]) {
    double sum = std::fabs(f.d);
    for (int32_t i = 0; i < 3; ++i) sum += maxOf(std::fabs(f.c[i] * lo[i]), std::fabs(f.c[i] * hi[i]));
    return sum;
}

// True when no face of a mesh inside the box can be drawn under the matrix e: either every point
// of the box comes out behind the eye (computed w > 0, so 1 / w > 0), which drops every face, or
// every point comes out in front (computed w < 0) with one outcode bit set, which makes the
// outcodes of every face share that bit. Every comparison fails on NaN, which keeps the mesh.
bool boxOutsideView(const Vertex* bounds, const float* e) {
    const double lo[3] = {bounds[0].x, bounds[0].y, bounds[0].z};
    const double hi[3] = {bounds[7].x, bounds[7].y, bounds[7].z};
    Affine column[4];
    double magnitude[4];
    for (int32_t j = 0; j < 4; ++j) {
        column[j] = matColumn(e, j);
        magnitude[j] = affineMagnitude(column[j], lo, hi);
        if (!(magnitude[j] < CULL_LIMIT)) return false;
    }
    const double slackW = CULL_SLACK * magnitude[3] + CULL_TINY;
    if (affineMin(column[3], lo, hi) > slackW) return true; // all behind
    if (!(affineMax(column[3], lo, hi) < -slackW)) return false; // not all in front
    // With w < 0, r / w < -1 means r + w > 0 and r / w > 1 means -r + w > 0: s r + w > 0 for s = 1
    // or -1, where (1 + CULL_RATIO) w leaves the room that the divide's roundings need.
    for (int32_t r = 0; r < 3; ++r) {
        for (const double s : SIDES) {
            Affine g;
            for (int32_t i = 0; i < 3; ++i) g.c[i] = s * column[r].c[i] + (1.0 + CULL_RATIO) * column[3].c[i];
            g.d = s * column[r].d + (1.0 + CULL_RATIO) * column[3].d;
            const double slack = CULL_SLACK * (magnitude[r] + 2.0 * magnitude[3]) + CULL_TINY;
            if (affineMin(g, lo, hi) > slack) return true;
        }
    }
    return false;
}

#if defined(__SSE2__)
// The fields meshTransform reads and writes lie in two runs of four floats in each record: x, y, z
// (and clip.x, not used) from the start, the normal and viewNormal[0] from `normal`; clip from
// `clip`; viewNormal and clipCode from `viewNormal`.
static_assert(offsetof(Vertex, clip) == 12 && offsetof(Vertex, normal) + 16 <= sizeof(Vertex) &&
              offsetof(Vertex, clipCode) == offsetof(Vertex, viewNormal) + 12 &&
              offsetof(Vertex, behind) == offsetof(Vertex, clipCode) + 4);

// sum of the three products and the constant of one matrix column, lane by lane over four
// vertices: ((x e[c] + y e[4 + c]) + z e[8 + c]) + e[12 + c], rounded as the scalar floats are. The
// elements come as b[k] = e[k] in all four lanes, made once per mesh.
inline __m128 columnOfFour(__m128 x, __m128 y, __m128 z, const __m128* b, int32_t c) {
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, b[c]), _mm_mul_ps(y, b[4 + c])), _mm_mul_ps(z, b[8 + c])),
                      b[12 + c]);
}

// meshTransform's per-vertex work for four vertices at a time, each lane one vertex, with the same
// float operations in the same order as the one-vertex loop (so the same bits): the records are
// read and written as rows and turned into lanes and back with shuffles. Returns how many
// vertices it did (a multiple of four); the loop does the rest.
int32_t transformFours(Vertex* frame, int32_t count, const float* e, const float* n, float range, float near) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i left = _mm_set1_epi32(CLIP_LEFT), right = _mm_set1_epi32(CLIP_RIGHT);
    const __m128i bottom = _mm_set1_epi32(CLIP_BOTTOM), top = _mm_set1_epi32(CLIP_TOP);
    const __m128i far = _mm_set1_epi32(CLIP_FAR), nearBit = _mm_set1_epi32(CLIP_NEAR);
    __m128 eb[16], nb[16];
    for (int32_t k = 0; k < 16; ++k) {
        eb[k] = _mm_set1_ps(e[k]);
        nb[k] = _mm_set1_ps(n[k]);
    }
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Vertex* v = frame + i;
        __m128 x = _mm_loadu_ps(&v[0].x), y = _mm_loadu_ps(&v[1].x), z = _mm_loadu_ps(&v[2].x),
               unused = _mm_loadu_ps(&v[3].x);
        _MM_TRANSPOSE4_PS(x, y, z, unused); // now x, y, z of the four vertices
        __m128 nx = _mm_loadu_ps(v[0].normal), ny = _mm_loadu_ps(v[1].normal), nz = _mm_loadu_ps(v[2].normal),
               nUnused = _mm_loadu_ps(v[3].normal);
        _MM_TRANSPOSE4_PS(nx, ny, nz, nUnused);

        const __m128 cx = columnOfFour(x, y, z, eb, 0), cy = columnOfFour(x, y, z, eb, 1);
        const __m128 cz = columnOfFour(x, y, z, eb, 2), cw = columnOfFour(x, y, z, eb, 3);
        __m128 vx = columnOfFour(nx, ny, nz, nb, 0), vy = columnOfFour(nx, ny, nz, nb, 1);
        __m128 vz = columnOfFour(nx, ny, nz, nb, 2);
        // A point on the eye's plane (w exactly 0) collapses onto the screen centre.
        const __m128 inv = _mm_andnot_ps(_mm_cmpeq_ps(cw, zero), _mm_div_ps(one, cw));
        const __m128 dx = _mm_mul_ps(cx, inv), dy = _mm_mul_ps(cy, inv), dz = _mm_mul_ps(cz, inv);
        const __m128i behind = _mm_castps_si128(_mm_cmpgt_ps(inv, zero));
        __m128i code = _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(dx, minusOne)), left);
        code = _mm_or_si128(code, _mm_and_si128(_mm_castps_si128(_mm_cmpgt_ps(dx, one)), right));
        code = _mm_or_si128(code, _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(dy, minusOne)), bottom));
        code = _mm_or_si128(code, _mm_and_si128(_mm_castps_si128(_mm_cmpgt_ps(dy, one)), top));
        code = _mm_or_si128(code, _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(dz, minusOne)), far));
        code = _mm_or_si128(code, _mm_and_si128(_mm_castps_si128(_mm_cmpgt_ps(dz, one)), nearBit));
        __m128 sx = _mm_sub_ps(_mm_set1_ps(80.0f), _mm_mul_ps(_mm_mul_ps(dx, _mm_set1_ps(160.0f)), half));
        __m128 sy = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(dy, _mm_set1_ps(100.0f)), half), _mm_set1_ps(50.0f));
        __m128 sz = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_sub_ps(one, dz), _mm_set1_ps(range)), half),
                               _mm_set1_ps(near));
        __m128 sw = one;
        _MM_TRANSPOSE4_PS(sx, sy, sz, sw); // rows: clip of each vertex
        __m128 codes = _mm_castsi128_ps(code);
        _MM_TRANSPOSE4_PS(vx, vy, vz, codes); // rows: viewNormal and clipCode of each vertex
        int32_t behindLanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(behindLanes), behind);
        _mm_storeu_ps(&v[0].clip.x, sx);
        _mm_storeu_ps(&v[1].clip.x, sy);
        _mm_storeu_ps(&v[2].clip.x, sz);
        _mm_storeu_ps(&v[3].clip.x, sw);
        _mm_storeu_ps(v[0].viewNormal, vx);
        _mm_storeu_ps(v[1].viewNormal, vy);
        _mm_storeu_ps(v[2].viewNormal, vz);
        _mm_storeu_ps(v[3].viewNormal, codes);
        for (int32_t k = 0; k < 4; ++k) v[k].behind = behindLanes[k];
    }
    return i;
}
#endif

} // namespace

void meshTransform(Mesh& mesh) {
    Matrix4 rx, ry, rz, rxy, r, t, w, m, nm;
    matRotateX(rx, mesh.rotX);
    matRotateY(ry, mesh.rotY);
    matRotateZ(rz, mesh.rotZ);
    matMultiply(rxy, rx, ry);
    matMultiply(r, rz, rxy); // about z first, then x, then y
    matTranslate(t, mesh.posX, mesh.posY, mesh.posZ);
    matMultiply(w, r, t);
    matMultiply(m, w, camera.viewProj);

    transformPoints(mesh.bounds, 8, m);
    mesh.transformed = 1;
    mesh.culled = 0;
    Vertex* frame = meshCurrentFrame(mesh);
    if (!frame) return;
    // Meshes out of sight are common (the gear fields surround the eye); their vertices are not
    // worth carrying through when the box already shows that meshDraw would draw none of them.
    if (mesh.boundsCover && mesh.frameIndex == 0 && boxOutsideView(mesh.bounds, m.m)) {
        mesh.culled = 1;
        return;
    }
    matMultiply(nm, r, camera.viewRot);

    // One pass does the work of transformPoints, transformNormals and the divide, with the same
    // float operations in the same order, so each vertex record is read and written once. The
    // four columns of a row-vector product go through one 4-lane register: each lane rounds as
    // the scalar float operation does, so ((x e0 + y e4) + z e8) + e12 comes out the same bits.
    const Float4 m0 = {m.m[0], m.m[1], m.m[2], m.m[3]};
    const Float4 m1 = {m.m[4], m.m[5], m.m[6], m.m[7]};
    const Float4 m2 = {m.m[8], m.m[9], m.m[10], m.m[11]};
    const Float4 m3 = {m.m[12], m.m[13], m.m[14], m.m[15]};
    const Float4 n0 = {nm.m[0], nm.m[1], nm.m[2], nm.m[3]};
    const Float4 n1 = {nm.m[4], nm.m[5], nm.m[6], nm.m[7]};
    const Float4 n2 = {nm.m[8], nm.m[9], nm.m[10], nm.m[11]};
    const Float4 n3 = {nm.m[12], nm.m[13], nm.m[14], nm.m[15]};
    const float range = camera.range;
    const float near = camera.near;
    int32_t first = 0;
#if defined(__SSE2__)
    first = transformFours(frame, mesh.vertexCount, m.m, nm.m, range, near);
#endif
    for (int32_t i = first; i < mesh.vertexCount; ++i) {
        Vertex& v = frame[i];
        const Float4 c = ((splat(v.x) * m0 + splat(v.y) * m1) + splat(v.z) * m2) + m3;
        const Float4 n = ((splat(v.normal[0]) * n0 + splat(v.normal[1]) * n1) + splat(v.normal[2]) * n2) + n3;
        v.viewNormal[0] = n[0];
        v.viewNormal[1] = n[1];
        v.viewNormal[2] = n[2];
        // A point on the eye's plane (w exactly 0) collapses onto the screen centre.
        const float inv = c[3] == 0.0f ? 0.0f : 1.0f / c[3];
        const Float4 d = c * splat(inv);
        const float x = d[0], y = d[1], z = d[2];
        v.behind = inv > 0.0f ? -1 : 0;
        uint32_t code = 0;
        if (x < -1.0f) code |= CLIP_LEFT;
        if (x > 1.0f) code |= CLIP_RIGHT;
        if (y < -1.0f) code |= CLIP_BOTTOM;
        if (y > 1.0f) code |= CLIP_TOP;
        if (z < -1.0f) code |= CLIP_FAR;
        if (z > 1.0f) code |= CLIP_NEAR;
        v.clipCode = code;
        v.clip.x = 80.0f - x * 160.0f * 0.5f;
        v.clip.y = y * 100.0f * 0.5f + 50.0f;
        v.clip.z = (1.0f - z) * range * 0.5f + near;
        v.clip.w = 1.0f;
    }
}

void meshEnvMap(Mesh& mesh) {
    Vertex* frame = meshCurrentFrame(mesh);
    if (!frame) return;
    int32_t first = 0;
#if defined(__SSE2__)
    // Four vertices at a time, the same two operations per coordinate in each lane.
    static_assert(offsetof(Vertex, v) == offsetof(Vertex, u) + 4);
    const __m128 half = _mm_set1_ps(0.5f);
    for (; first + 4 <= mesh.vertexCount; first += 4) {
        Vertex* v = frame + first;
        __m128 nx = _mm_loadu_ps(v[0].normal), ny = _mm_loadu_ps(v[1].normal), nz = _mm_loadu_ps(v[2].normal),
               nw = _mm_loadu_ps(v[3].normal);
        _MM_TRANSPOSE4_PS(nx, ny, nz, nw); // nx and ny of the four vertices
        const __m128 u = _mm_add_ps(_mm_mul_ps(nx, half), half);
        const __m128 t = _mm_sub_ps(half, _mm_mul_ps(ny, half));
        const __m128 low = _mm_unpacklo_ps(u, t), high = _mm_unpackhi_ps(u, t); // u, v pairs
        _mm_storel_pi(reinterpret_cast<__m64*>(&v[0].u), low);
        _mm_storeh_pi(reinterpret_cast<__m64*>(&v[1].u), low);
        _mm_storel_pi(reinterpret_cast<__m64*>(&v[2].u), high);
        _mm_storeh_pi(reinterpret_cast<__m64*>(&v[3].u), high);
    }
#endif
    for (int32_t i = first; i < mesh.vertexCount; ++i) {
        frame[i].u = frame[i].normal[0] * 0.5f + 0.5f;
        frame[i].v = 0.5f - frame[i].normal[1] * 0.5f;
    }
}
