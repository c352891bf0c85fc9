// Scanline triangle rasterizer with a depth buffer and affine texture mapping.
#include "render3d/raster.h"

#include "imaging/frame.h"
#include "imaging/image.h"
#include "render3d/camera.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Rasterizer state, main thread only: the depth buffer (cleared by depthClear, read and written
// by the span filler) and the frame buffer's pixels, fetched at the first meshDraw and kept.
float depthBuffer[DEPTH_WIDTH * DEPTH_HEIGHT];
uint8_t* rasterFrame;

static_assert(DEPTH_WIDTH == FRAME_WIDTH && DEPTH_HEIGHT == FRAME_HEIGHT);

// Float to int rounding toward zero, defined for every float. Rows and columns saturate at the
// int32 limits (NaN gives 0), so the clamps that follow treat a far-off vertex as lying off-screen.
inline int32_t truncSaturate(float f) {
#if defined(__SSE2__)
    // The truncating conversion gives INT32_MIN for every float it cannot represent (and for
    // -2^31 itself); any other result is already the answer, and only that one value needs the
    // comparisons below.
    const int32_t quick = _mm_cvtt_ss2si(_mm_set_ss(f));
    if (quick != INT32_MIN) return quick;
#endif
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f > -2147483904.0f) return static_cast<int32_t>(f); // the next float below -2^31
    return f == f ? INT32_MIN : 0;
}

// Texel addressing masks the integer, so only its low bits matter: the low 32 bits of trunc(f) in
// two's complement, exact for every finite float (beyond 2^63 they are all 0; NaN gives 0).
inline int32_t truncLowBits(float f) {
    if (f > -9223372036854775808.0f && f < 9223372036854775808.0f)
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(f)));
    return 0;
}

// The texture of the current draw.
struct Texture {
    const uint8_t* texels;
    float width, height;
    int32_t widthMask, heightMask;
    int32_t widthLog2;
};

// One row's run of pixels for the span filler.
struct Span {
    int32_t count;
    float u, v;         // texels at the first pixel
    float stepU, stepV; // per pixel
    float depth, stepDepth;
    int32_t widthMask, heightMask, widthLog2;
    const uint8_t* texels;
    uint8_t* framePos;  // first frame-buffer pixel
    float* depthPos;    // its depth entry
};

// The key colour as the word a texel's four bytes (255, 0, 255, 0) read as in memory.
constexpr uint32_t TEXEL_KEY_NATIVE = std::endian::native == std::endian::little ? TEXEL_KEY : 0xFF00FF00u;

// Copies texels into the frame where the depth test passes and the texel is not the key colour.
// SMALL: every u and v of the span lies within +-2^31, where the plain conversion to int32 gives
// the low bits that truncLowBits works out.
template <bool SMALL> inline void spanOpaqueWith(const Span& s, float near) {
    // Everything in locals: the byte stores into the frame may alias any memory, which would make
    // the compiler reload the span's fields on every pixel.
    float u = s.u, v = s.v, depth = s.depth;
    const float stepU = s.stepU, stepV = s.stepV, stepDepth = s.stepDepth;
    const int32_t count = s.count, widthMask = s.widthMask, heightMask = s.heightMask, widthLog2 = s.widthLog2;
    const uint8_t* texels = s.texels;
    uint8_t* frame = s.framePos;
    float* zbuf = s.depthPos;
    for (int32_t i = 0; i < count; ++i) {
        const float z = depth;
        if (z <= zbuf[i] && z > near) {
            const int32_t row = ((SMALL ? static_cast<int32_t>(v) : truncLowBits(v)) & heightMask) << widthLog2;
            const int32_t col = (SMALL ? static_cast<int32_t>(u) : truncLowBits(u)) & widthMask;
            uint32_t texel;
            std::memcpy(&texel, texels + static_cast<size_t>(row + col) * 4, 4);
            if (texel != TEXEL_KEY_NATIVE) {
                std::memcpy(frame + static_cast<size_t>(i) * 4, &texel, 4);
                zbuf[i] = z;
            }
        }
        depth += stepDepth;
        u += stepU;
        v += stepV;
    }
}

// Whether a run of `count` values from `start` in steps of `step`, each sum rounded to float, stays
// within +-2^31: it does when |start| + count |step| is below 2^30 (taken here with a margin for
// the test's own roundings), as each rounding of the run adds at most 2^-24 of the running value
// (over at most 160 steps far less than the factor of two left over). Infinite or NaN values fail.
inline bool runStaysSmall(float start, float step, int32_t count) {
    return std::fabs(start) + static_cast<float>(count) * std::fabs(step) < 1.0e9f;
}

// Spans of a few pixels go straight to the general loop, in line in the row code: the test would
// cost them more than it saves, and most spans of distant meshes are that short.
[[gnu::noinline]] void spanOpaqueLong(const Span& s, float near) {
    if (s.count <= DEPTH_WIDTH && runStaysSmall(s.u, s.stepU, s.count) && runStaysSmall(s.v, s.stepV, s.count))
        spanOpaqueWith<true>(s, near);
    else
        spanOpaqueWith<false>(s, near);
}

inline void spanOpaque(const Span& s, float near) {
    if (s.count < 4)
        spanOpaqueWith<false>(s, near);
    else
        spanOpaqueLong(s, near);
}

// Where a draw keeps the set-up state of its edges (whether a face has fixed the edge's top and
// bottom). Meshes with up to EDGE_SCRATCH_MAX edges (all that meshBuildEdges makes) use a byte per
// edge in edgeMarks, cleared at the start of each draw: clearing a few kilobytes costs far less
// than touching every edge record, most of which a draw never reads. Larger records built in
// memory keep the state in the records' ready fields.
uint8_t edgeMarks[EDGE_SCRATCH_MAX];

struct MarksInArray {
    // Marks the edge and returns whether it was marked before.
    static bool mark(Edge&, int32_t index) {
        const bool was = edgeMarks[index] != 0;
        edgeMarks[index] = 1;
        return was;
    }
};
struct MarksInRecord {
    static bool mark(Edge& e, int32_t) {
        const bool was = e.ready != 0;
        e.ready = 1;
        return was;
    }
};

// Sets up an edge from its upper to its lower vertex, once per draw: an edge shared by two faces
// keeps the top and bottom that the first face gave it (they differ only when both ends lie on
// the same row).
template <typename Marks>
inline void edgeSetup(const Vertex* top, const Vertex* bottom, Edge& e, int32_t index) {
    const bool was = Marks::mark(e, index);
    e.top = was ? e.top : top;
    e.bottom = was ? e.bottom : bottom;
}

// The edge's stepping values from its top and bottom, worked out for each face that needs them:
// they depend on the top, the bottom and the texture's size alone, fixed for the draw, so working
// them out again gives the same values (and costs less than remembering which edges are done).
// A flat edge (spanning less than one row) starts at its top and is never stepped before a row is
// drawn from it; its steps are left as they come out.
#if defined(__SSE2__)
static_assert(offsetof(Edge, depth) == offsetof(Edge, x) + 4 && offsetof(Edge, u) == offsetof(Edge, x) + 8 &&
              offsetof(Edge, v) == offsetof(Edge, x) + 12 && offsetof(Edge, stepX) == offsetof(Edge, x) + 16);
static_assert(offsetof(Vertex, clip) + sizeof(ClipPoint) == offsetof(Vertex, u) && offsetof(Vertex, v) == offsetof(Vertex, u) + 4);

// A vertex as the lanes of an edge's start: screen x, depth, u and v in texels (u times the
// texture's width, v times its height, as one multiplication each).
inline __m128 edgeLanesOf(const Vertex* p, __m128 texScale) {
    const __m128 clip = _mm_loadu_ps(&p->clip.x);
    const __m128 uv = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&p->u)));
    return _mm_movelh_ps(_mm_shuffle_ps(clip, clip, _MM_SHUFFLE(0, 0, 2, 0)), _mm_mul_ps(uv, texScale));
}

// The four values and their steps in lanes, each lane with the float operations of the one-value
// form below in the same order, and no branches.
inline void edgeCompute(Edge& e, __m128 texScale) {
    const Vertex* top = e.top;
    const Vertex* bottom = e.bottom;
    const __m128 topY = _mm_set1_ps(top->clip.y);
    const __m128 dy = _mm_sub_ps(_mm_set1_ps(bottom->clip.y), topY);
    const __m128 start = edgeLanesOf(top, texScale);
    const __m128 step = _mm_mul_ps(_mm_sub_ps(edgeLanesOf(bottom, texScale), start), _mm_div_ps(_mm_set1_ps(1.0f), dy));
    // Not flat (NaN counts as not flat) and starting above row 0: moved on to row 0.
    const __m128 notFlat = _mm_cmpnlt_ps(dy, _mm_set1_ps(1.0f));
    const __m128 clipped = _mm_and_ps(notFlat, _mm_cmplt_ps(topY, _mm_setzero_ps()));
    const __m128 moved = _mm_add_ps(start, _mm_mul_ps(step, _mm_xor_ps(topY, _mm_set1_ps(-0.0f))));
    _mm_storeu_ps(&e.x, _mm_or_ps(_mm_and_ps(clipped, moved), _mm_andnot_ps(clipped, start)));
    _mm_storeu_ps(&e.stepX, step);
    _mm_store_ss(&e.y, _mm_andnot_ps(clipped, topY));
    e.flat = _mm_cvtsi128_si32(_mm_andnot_si128(_mm_castps_si128(notFlat), _mm_set1_epi32(1)));
}
#else
inline void edgeCompute(Edge& e, const Texture& tex) {
    const Vertex* top = e.top;
    const Vertex* bottom = e.bottom;
    const float dy = bottom->clip.y - top->clip.y;
    e.flat = dy < 1.0f ? 1 : 0;
    e.u = tex.width * top->u;
    e.v = tex.height * top->v;
    e.x = top->clip.x;
    e.depth = top->clip.z;
    e.y = top->clip.y;
    if (e.flat) return; // the steps stay as they are and are never used
    const float inv = 1.0f / dy;
    e.stepU = (tex.width * bottom->u - e.u) * inv;
    e.stepV = (tex.height * bottom->v - e.v) * inv;
    e.stepX = (bottom->clip.x - top->clip.x) * inv;
    e.stepDepth = (bottom->clip.z - top->clip.z) * inv;
    if (e.y < 0.0f) { // start on row 0
        const float rows = -e.y;
        e.u += e.stepU * rows;
        e.v += e.stepV * rows;
        e.x += e.stepX * rows;
        e.depth += e.stepDepth * rows;
        e.y = 0.0f;
    }
}
#endif

// The running values down one side of a triangle, and the edge it steps along.
#if defined(__SSE2__)
// Lanes x, depth, u, v: the order of the edge's steps, so that a row's step is one add (lane by
// lane the same sums as one at a time).
static_assert(offsetof(Edge, stepDepth) == offsetof(Edge, stepX) + 4 && offsetof(Edge, stepU) == offsetof(Edge, stepX) + 8 &&
              offsetof(Edge, stepV) == offsetof(Edge, stepX) + 12);
struct Side {
    __m128 lanes, step;
};

inline void sideStart(Side& s, const Edge& e) {
    s.lanes = _mm_loadu_ps(&e.x);
    s.step = _mm_loadu_ps(&e.stepX);
}

inline void sideStep(Side& s) { s.lanes = _mm_add_ps(s.lanes, s.step); }

inline float sideX(const Side& s) { return _mm_cvtss_f32(s.lanes); }
inline float sideDepth(const Side& s) { return _mm_cvtss_f32(_mm_shuffle_ps(s.lanes, s.lanes, 1)); }
inline float sideU(const Side& s) { return _mm_cvtss_f32(_mm_shuffle_ps(s.lanes, s.lanes, 2)); }
inline float sideV(const Side& s) { return _mm_cvtss_f32(_mm_shuffle_ps(s.lanes, s.lanes, 3)); }
#else
struct Side {
    float x, u, v, depth;
    const Edge* edge;
};

inline void sideStart(Side& s, const Edge& e) {
    s.x = e.x;
    s.u = e.u;
    s.v = e.v;
    s.depth = e.depth;
    s.edge = &e;
}

inline void sideStep(Side& s) {
    s.x += s.edge->stepX;
    s.u += s.edge->stepU;
    s.v += s.edge->stepV;
    s.depth += s.edge->stepDepth;
}

inline float sideX(const Side& s) { return s.x; }
inline float sideDepth(const Side& s) { return s.depth; }
inline float sideU(const Side& s) { return s.u; }
inline float sideV(const Side& s) { return s.v; }
#endif

// One row of a triangle between its left and right sides: the pixels from trunc(left x) up to
// but not including trunc(right x), cut at the screen's edges.
inline void rasterRow(int32_t y, const Side& left, const Side& right, Span& span, float near) {
    const int32_t xsFull = truncSaturate(sideX(left));
    int32_t xe = truncSaturate(sideX(right));
    const int32_t xs = xsFull < 0 ? 0 : xsFull;
    if (xe > DEPTH_WIDTH) xe = DEPTH_WIDTH;
    if (xe <= xs) return; // empty, or wholly left or right of the screen
    span.u = sideU(left);
    span.v = sideV(left);
    span.depth = sideDepth(left);
    if (xsFull < 0) { // the span starts where the row enters the screen
        const float c = static_cast<float>(-static_cast<int64_t>(xsFull));
        span.u = span.u + c * span.stepU;
        span.v = span.v + c * span.stepV;
        span.depth = span.depth + c * span.stepDepth;
    }
    span.count = xe - xs;
    span.framePos = rasterFrame + (static_cast<size_t>(y) * DEPTH_WIDTH + xs) * 4;
    span.depthPos = depthBuffer + y * DEPTH_WIDTH + xs;
    spanOpaque(span, near);
}

// In line in the face loops: saving and restoring the call's registers is a fair share of a small
// face's cost.
template <typename Marks>
[[gnu::always_inline]] inline void rasterizeFace(const Face& face, Mesh& mesh, const Vertex* frame,
                                                 const Texture& tex, float near) {
    const Vertex* p0 = &frame[face.a];
    const Vertex* p1 = &frame[face.b];
    const Vertex* p2 = &frame[face.c];
    int32_t i01 = face.edgeAB, i12 = face.edgeBC, i02 = face.edgeAC;
    // Sort by screen y; edge iij keeps joining Pi and Pj.
    if (!(p1->clip.y < p2->clip.y)) {
        std::swap(p1, p2);
        std::swap(i01, i02);
    }
    if (!(p0->clip.y < p1->clip.y)) {
        std::swap(p0, p1);
        std::swap(i12, i02);
    }
    if (!(p1->clip.y < p2->clip.y)) {
        std::swap(p1, p2);
        std::swap(i01, i02);
    }
    Edge* e01 = &mesh.edges[i01];
    Edge* e12 = &mesh.edges[i12];
    Edge* e02 = &mesh.edges[i02];
    edgeSetup<Marks>(p0, p1, *e01, i01);
    edgeSetup<Marks>(p0, p2, *e02, i02);
    edgeSetup<Marks>(p1, p2, *e12, i12);
    // The long side spanning less than one row: its flat flag, without the rest of its set-up. Its
    // ends are P0 and P2 in some order: the order of their heights when these differ, and either
    // way round when they are equal or one is NaN, which gives the same outcome.
    if (p2->clip.y - p0->clip.y < 1.0f) return;

    int32_t yStart = truncSaturate(p0->clip.y);
    if (yStart < 0) yStart = 0;
    int32_t yEnd = truncSaturate(p2->clip.y);
    if (yEnd >= DEPTH_HEIGHT) yEnd = DEPTH_HEIGHT - 1;
    if (yEnd - yStart <= 0) return; // within one row: nothing
    int32_t yMid = truncSaturate(p1->clip.y);
    if (yMid < 0) yMid = 0;

#if defined(__SSE2__)
    const __m128 texScale = _mm_setr_ps(tex.width, tex.height, tex.width, tex.height);
#else
    const Texture& texScale = tex;
#endif
    edgeCompute(*e02, texScale);
    edgeCompute(*e12, texScale);
    if (yStart < yMid) edgeCompute(*e01, texScale); // e01 is used only when the short side starts on it
    Side shortSide, longSide, lowerSide;
    sideStart(longSide, *e02);
    sideStart(lowerSide, *e12);
    sideStart(shortSide, yStart < yMid ? *e01 : *e12);

    // Horizontal gradients from the width of the triangle at the middle vertex's row.
    const float k = static_cast<float>(yMid - yStart);
    Span span;
#if defined(__SSE2__)
    // Lane by lane (x, depth, u, v): the long side's values at that row, and the differences to
    // the short side's start over the width (lane x gives the width itself).
    const __m128 across = _mm_sub_ps(lowerSide.lanes, _mm_add_ps(longSide.lanes, _mm_mul_ps(_mm_set1_ps(k), longSide.step)));
    const float width = _mm_cvtss_f32(across);
    if (width == 0.0f) return;
    const bool longOnLeft = width > 0.0f;
    alignas(16) float grad[4];
    _mm_store_ps(grad, _mm_div_ps(across, _mm_set1_ps(width)));
    span.stepDepth = grad[1];
    span.stepU = grad[2];
    span.stepV = grad[3];
#else
    const float width = e12->x - (e02->x + k * e02->stepX);
    if (width == 0.0f) return;
    const bool longOnLeft = width > 0.0f;
    span.stepU = (e12->u - (e02->u + k * e02->stepU)) / width;
    span.stepV = (e12->v - (e02->v + k * e02->stepV)) / width;
    span.stepDepth = (e12->depth - (e02->depth + k * e02->stepDepth)) / width;
#endif
    span.widthMask = tex.widthMask;
    span.heightMask = tex.heightMask;
    span.widthLog2 = tex.widthLog2;
    span.texels = tex.texels;

    // Sides advance after a row is drawn, and not after the first; the short side starts afresh on
    // e12 after the middle vertex's row (at the first row already when that is the middle row).
    // The rows before, at and after that row run in loops of their own, for each side of the long
    // edge.
    const auto rows = [&](auto longLeft) __attribute__((always_inline)) {
        const auto draw = [&](int32_t y) {
            if constexpr (decltype(longLeft)::value)
                rasterRow(y, longSide, shortSide, span, near);
            else
                rasterRow(y, shortSide, longSide, span, near);
        };
        int32_t y = yStart;
        draw(y);
        if (y == yMid) shortSide = lowerSide;
        const int32_t beforeMid = std::min(yMid, yEnd + 1);
        for (++y; y < beforeMid; ++y) {
            draw(y);
            sideStep(longSide);
            sideStep(shortSide);
        }
        if (y == yMid && y <= yEnd) {
            draw(y);
            sideStep(longSide);
            shortSide = lowerSide;
            ++y;
        }
        for (; y <= yEnd; ++y) {
            draw(y);
            sideStep(longSide);
            sideStep(shortSide);
        }
    };
    if (longOnLeft)
        rows(std::true_type{});
    else
        rows(std::false_type{});
}

bool isPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

int32_t log2OfPowerOfTwo(uint32_t n) {
    int32_t l = 0;
    while (n > 1) {
        n >>= 1;
        ++l;
    }
    return l;
}

// The face tests of meshDraw, one vertex at a time instead of three times per face: each vertex's
// screen position, its outcode and flags saying that it lies behind the eye or beyond one of the
// screen's sides, side by side in 16 bytes. A face is then rejected by ANDing and ORing three
// records' words. Filled by drawFacesTested for the mesh being drawn; main thread only.
constexpr int32_t RASTER_VERTEX_MAX = 65536; // larger meshes take the plain path
constexpr uint32_t TEST_BEHIND = 1;
constexpr uint32_t TEST_LEFT = 2;   // screen x < 0
constexpr uint32_t TEST_RIGHT = 4;  // screen x >= 160
constexpr uint32_t TEST_ABOVE = 8;  // screen y < 0
constexpr uint32_t TEST_BELOW = 16; // screen y >= 100
constexpr uint32_t TEST_SIDES = TEST_LEFT | TEST_RIGHT | TEST_ABOVE | TEST_BELOW;
struct VertexTest {
    float x, y;     // screen position
    uint32_t code;  // the vertex's clipCode
    uint32_t flags; // TEST_ bits
};
static_assert(sizeof(VertexTest) == 16);
alignas(16) VertexTest vertexTests[RASTER_VERTEX_MAX];

// Winding on the screen coordinates of a, b, c: corners running counter-clockwise are back faces.
inline bool frontFacing(float ax, float ay, float bx, float by, float cx, float cy) {
    const float wa = ax - bx;
    const float wb = ay - by;
    const float wc = ay - cy;
    const float wd = ax - cx;
    return !((wc - wb) * wa < (wd - wa) * wb);
}

inline bool frontFacing(const Vertex& a, const Vertex& b, const Vertex& c) {
    return frontFacing(a.clip.x, a.clip.y, b.clip.x, b.clip.y, c.clip.x, c.clip.y);
}

// Whether a face passes every test of the face loop and goes on to be rasterized, for a face whose
// indices are in range; visible is set as the tests read.
inline bool faceSurvives(Face& f) {
    const VertexTest& a = vertexTests[f.a];
    const VertexTest& b = vertexTests[f.b];
    const VertexTest& c = vertexTests[f.c];
    if ((a.code & b.code & c.code) != 0) { // a shared outcode bit
        f.visible = 0;
        return false;
    }
    f.visible = -1;
    if ((a.flags | b.flags | c.flags) & TEST_BEHIND) return false;
    if (a.flags & b.flags & c.flags & TEST_SIDES) return false; // all three beyond one side of the screen
    // A face spanning less than a row draws nothing (rasterizeFace stops at its flat long side).
    // All it would leave behind is the top and bottom of its edges, fixed for the faces that
    // follow; but an edge's ends come out in order of height whichever face sorts them, unless
    // both lie at exactly the same height. So a face with three different heights (none NaN) that
    // spans less than a row can be passed over: most faces of a distant mesh.
    const float y0 = a.y, y1 = b.y, y2 = c.y;
    const float top = std::min(std::min(y0, y1), y2), bottom = std::max(std::max(y0, y1), y2);
    if (bottom - top < 1.0f && y0 != y1 && y1 != y2 && y0 != y2 && y0 == y0 && y1 == y1 && y2 == y2) return false;
    return frontFacing(a.x, a.y, b.x, b.y, c.x, c.y);
}

#if defined(__SSE2__)
// The test records of four vertices at a time, as the one-vertex loop of drawFacesTested makes
// them (the same comparisons, lane by lane). Returns how many vertices it did (a multiple of
// four); the loop does the rest.
static_assert(offsetof(Vertex, behind) == offsetof(Vertex, clipCode) + 4);
int32_t vertexTestsOfFours(const Vertex* frame, int32_t count) {
    const __m128 zero = _mm_setzero_ps(), right = _mm_set1_ps(160.0f), below = _mm_set1_ps(100.0f);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const Vertex* v = frame + i;
        __m128 x = _mm_loadu_ps(&v[0].clip.x), y = _mm_loadu_ps(&v[1].clip.x), z = _mm_loadu_ps(&v[2].clip.x),
               w = _mm_loadu_ps(&v[3].clip.x);
        _MM_TRANSPOSE4_PS(x, y, z, w); // x and y of the four vertices
        // clipCode and behind side by side: two 8-byte loads to a vector, then codes and behinds apart.
        const auto pair = [](const Vertex& p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&p.clipCode)); };
        const __m128 low = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(v[0]), pair(v[1])));
        const __m128 high = _mm_castsi128_ps(_mm_unpacklo_epi64(pair(v[2]), pair(v[3])));
        const __m128i codes = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i behind = _mm_castps_si128(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
        __m128i flags = _mm_andnot_si128(_mm_cmpeq_epi32(behind, _mm_setzero_si128()), _mm_set1_epi32(TEST_BEHIND));
        flags = _mm_or_si128(flags, _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(x, zero)), _mm_set1_epi32(TEST_LEFT)));
        flags = _mm_or_si128(flags, _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(x, right)), _mm_set1_epi32(TEST_RIGHT)));
        flags = _mm_or_si128(flags, _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(y, zero)), _mm_set1_epi32(TEST_ABOVE)));
        flags = _mm_or_si128(flags, _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(y, below)), _mm_set1_epi32(TEST_BELOW)));
        __m128 codeLanes = _mm_castsi128_ps(codes), flagLanes = _mm_castsi128_ps(flags);
        _MM_TRANSPOSE4_PS(x, y, codeLanes, flagLanes); // back to one record per vertex
        _mm_store_ps(&vertexTests[i].x, x);
        _mm_store_ps(&vertexTests[i + 1].x, y);
        _mm_store_ps(&vertexTests[i + 2].x, codeLanes);
        _mm_store_ps(&vertexTests[i + 3].x, flagLanes);
    }
    return i;
}

// The test records of the same vertex (a, b or c) of four faces, as loaded. Indices are taken
// modulo the table size, so that a face out of range (which the caller drops) still reads within
// the table.
struct CornerRecords {
    __m128 r0, r1, r2, r3;
};

inline CornerRecords cornerRecords(int32_t i0, int32_t i1, int32_t i2, int32_t i3) {
    static_assert(RASTER_VERTEX_MAX == 65536);
    const auto load = [](int32_t index) { return _mm_load_ps(&vertexTests[static_cast<uint16_t>(index)].x); };
    return {load(i0), load(i1), load(i2), load(i3)};
}

// The clip codes of four records as lanes: half of a transposition, all the outcode pass needs.
inline __m128i cornerCodes(const CornerRecords& r) {
    const __m128 low = _mm_unpackhi_ps(r.r0, r.r1);  // code, code, flags, flags
    const __m128 high = _mm_unpackhi_ps(r.r2, r.r3);
    return _mm_castps_si128(_mm_movelh_ps(low, high));
}

// The same vertex of four faces as lanes: x, y, code and flags.
struct FaceCorners {
    __m128 x, y;
    __m128i code, flags;
};

inline FaceCorners faceCorners(const CornerRecords& r) {
    const __m128 xyLow = _mm_unpacklo_ps(r.r0, r.r1); // x, x, y, y
    const __m128 xyHigh = _mm_unpacklo_ps(r.r2, r.r3);
    const __m128 cfLow = _mm_unpackhi_ps(r.r0, r.r1); // code, code, flags, flags
    const __m128 cfHigh = _mm_unpackhi_ps(r.r2, r.r3);
    return {_mm_movelh_ps(xyLow, xyHigh), _mm_movehl_ps(xyHigh, xyLow),
            _mm_castps_si128(_mm_movelh_ps(cfLow, cfHigh)), _mm_castps_si128(_mm_movehl_ps(cfHigh, cfLow))};
}

// The records of the three corners of four faces.
struct RecordsOfFour {
    CornerRecords a, b, c;
};

inline RecordsOfFour recordsOfFour(const Face* f) {
    return {cornerRecords(f[0].a, f[1].a, f[2].a, f[3].a), cornerRecords(f[0].b, f[1].b, f[2].b, f[3].b),
            cornerRecords(f[0].c, f[1].c, f[2].c, f[3].c)};
}

// The three corners of four faces in lanes.
struct FacesOfFour {
    FaceCorners a, b, c;
};

inline FacesOfFour facesOfFour(const RecordsOfFour& r) {
    return {faceCorners(r.a), faceCorners(r.b), faceCorners(r.c)};
}

// Bit k: face k has no outcode bit shared by its three corners.
inline uint32_t unsharedOfFour(const RecordsOfFour& r) {
    const __m128i common = _mm_and_si128(_mm_and_si128(cornerCodes(r.a), cornerCodes(r.b)), cornerCodes(r.c));
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(common, _mm_setzero_si128()))));
}

// The tests of faceSurvives for four faces at a time, lane by lane with the same float operations
// (std::min(p, q) is minps(q, p), std::max(p, q) is maxps(q, p)). Bit k of the result: face k
// goes on to be rasterized. Bit k of `distinctOut`: face k's three heights differ and are finite.
inline uint32_t facesSurviveOfFour(const FacesOfFour& q, uint32_t& distinctOut) {
    const FaceCorners& a = q.a;
    const FaceCorners& b = q.b;
    const FaceCorners& c = q.c;
    const __m128i zeroI = _mm_setzero_si128();
    const __m128i unshared = _mm_cmpeq_epi32(_mm_and_si128(_mm_and_si128(a.code, b.code), c.code), zeroI);
    const __m128i anyFlags = _mm_or_si128(_mm_or_si128(a.flags, b.flags), c.flags);
    const __m128i allFlags = _mm_and_si128(_mm_and_si128(a.flags, b.flags), c.flags);
    const __m128i flagged = _mm_or_si128(_mm_and_si128(anyFlags, _mm_set1_epi32(TEST_BEHIND)),
                                         _mm_and_si128(allFlags, _mm_set1_epi32(TEST_SIDES)));
    const __m128i pass = _mm_and_si128(unshared, _mm_cmpeq_epi32(flagged, zeroI));
    // Spanning less than a row with three different heights, none NaN.
    const __m128 top = _mm_min_ps(c.y, _mm_min_ps(b.y, a.y));
    const __m128 bottom = _mm_max_ps(c.y, _mm_max_ps(b.y, a.y));
    const __m128 distinct =
        _mm_and_ps(_mm_and_ps(_mm_cmpneq_ps(a.y, b.y), _mm_cmpneq_ps(b.y, c.y)), _mm_cmpneq_ps(a.y, c.y));
    const __m128 ordered = _mm_and_ps(_mm_cmpord_ps(a.y, b.y), _mm_cmpord_ps(c.y, c.y));
    const __m128 distinctOrdered = _mm_and_ps(distinct, ordered);
    const __m128 height = _mm_sub_ps(bottom, top);
    const __m128 finite = _mm_cmplt_ps(height, _mm_set1_ps(std::numeric_limits<float>::infinity()));
    distinctOut = static_cast<uint32_t>(_mm_movemask_ps(_mm_and_ps(distinctOrdered, finite)));
    const __m128 small = _mm_and_ps(_mm_cmplt_ps(height, _mm_set1_ps(1.0f)), distinctOrdered);
    // Back faces, as frontFacing.
    const __m128 wa = _mm_sub_ps(a.x, b.x);
    const __m128 wb = _mm_sub_ps(a.y, b.y);
    const __m128 wc = _mm_sub_ps(a.y, c.y);
    const __m128 wd = _mm_sub_ps(a.x, c.x);
    const __m128 back = _mm_cmplt_ps(_mm_mul_ps(_mm_sub_ps(wc, wb), wa), _mm_mul_ps(_mm_sub_ps(wd, wa), wb));
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_andnot_ps(_mm_or_ps(small, back), _mm_castsi128_ps(pass))));
}

// A face inside one pixel column draws nothing. Every row's ends are values of the triangle's sides,
// and each side value lies between its edge's ends: a side starts at its edge's top (or where the
// edge crosses row 0) and is stepped only while its row stays within the edge (rows advance after
// a row is drawn, and not after the first). So when the three corners' x lie between c + m and
// c + 1 - m for a column c in view, with the margin m larger than all the roundings of stepping (at
// most about 102 of 2^-17 each below x = 256, under 8e-4), both ends of every row truncate to c.
// The heights must be finite (an infinite one makes a side's start NaN). As for faces that span
// less than a row, the face is passed over only with three different heights, so that the tops and
// bottoms of its edges come out alike from the faces that do set them up.
constexpr float NARROW_MARGIN = 1.0e-3f;

// Bit k: face k lies inside one pixel column as above (its heights are not tested here). The
// columns are those of truncation, so the margin applies on the same terms to the columns
// 0 (x from -1 to 1), beyond the screen and far off, where every row is empty anyway. A lane
// beyond the int32 range (or NaN) converts to INT32_MIN and fails.
inline uint32_t narrowOfFour(const FacesOfFour& q) {
    const FaceCorners& a = q.a;
    const FaceCorners& b = q.b;
    const FaceCorners& c = q.c;
    const __m128 margin = _mm_set1_ps(NARROW_MARGIN);
    const __m128i left = _mm_cvttps_epi32(_mm_sub_ps(_mm_min_ps(c.x, _mm_min_ps(b.x, a.x)), margin));
    const __m128i right = _mm_cvttps_epi32(_mm_add_ps(_mm_max_ps(c.x, _mm_max_ps(b.x, a.x)), margin));
    const __m128i oneColumn =
        _mm_andnot_si128(_mm_cmpeq_epi32(left, _mm_set1_epi32(INT32_MIN)), _mm_cmpeq_epi32(left, right));
    const __m128 ordered = _mm_and_ps(_mm_cmpord_ps(a.x, b.x), _mm_cmpord_ps(c.x, c.x));
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_and_ps(_mm_castsi128_ps(oneColumn), ordered)));
}
#endif

// The face loop for meshes whose vertices fit the test table and whose edges fit the mark table.
void drawFacesTested(Mesh& mesh, const Vertex* frame, const Texture& tex, float near) {
    const uint32_t vertexCount = static_cast<uint32_t>(mesh.vertexCount);
    const uint32_t edgeCount = static_cast<uint32_t>(mesh.edgeCount);
    int32_t first = 0;
#if defined(__SSE2__)
    first = vertexTestsOfFours(frame, mesh.vertexCount);
#endif
    for (int32_t i = first; i < mesh.vertexCount; ++i) {
        const Vertex& v = frame[i];
        uint32_t flags = 0;
        if (v.behind) flags |= TEST_BEHIND;
        if (v.clip.x < 0.0f) flags |= TEST_LEFT;
        if (v.clip.x >= 160.0f) flags |= TEST_RIGHT;
        if (v.clip.y < 0.0f) flags |= TEST_ABOVE;
        if (v.clip.y >= 100.0f) flags |= TEST_BELOW;
        vertexTests[i] = {v.clip.x, v.clip.y, v.clipCode, flags};
    }
    // As in the plain loop: a face with an index out of range (only in records built in memory) is
    // skipped, its visible untouched. As unsigned numbers negative indices are huge.
#if defined(__SSE2__)
    // The six indices against their limits in two compares: unsigned order is signed order with the
    // top bit flipped. The second load takes edgeBC and edgeAC; its upper lanes are 0, in range.
    static_assert(offsetof(Face, b) == 4 && offsetof(Face, c) == 8 && offsetof(Face, edgeAB) == 12 &&
                  offsetof(Face, edgeBC) == 16 && offsetof(Face, edgeAC) == 20);
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const int32_t vertexLimit = static_cast<int32_t>(vertexCount ^ 0x8000'0000u);
    const int32_t edgeLimit = static_cast<int32_t>(edgeCount ^ 0x8000'0000u);
    const __m128i limitsFirst = _mm_setr_epi32(vertexLimit, vertexLimit, vertexLimit, edgeLimit);
    const __m128i limitsSecond = _mm_setr_epi32(edgeLimit, edgeLimit, edgeLimit, edgeLimit);
    const auto inRange = [&](const Face& f) {
        const __m128i lead = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&f.a)), flip);
        const __m128i second = _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&f.edgeBC)), flip);
        const __m128i ok = _mm_and_si128(_mm_cmplt_epi32(lead, limitsFirst), _mm_cmplt_epi32(second, limitsSecond));
        return _mm_movemask_ps(_mm_castsi128_ps(ok)) == 0xF;
    };
#else
    const auto inRange = [&](const Face& f) {
        return !((static_cast<uint32_t>(f.a) >= vertexCount) | (static_cast<uint32_t>(f.b) >= vertexCount) |
                 (static_cast<uint32_t>(f.c) >= vertexCount) | (static_cast<uint32_t>(f.edgeAB) >= edgeCount) |
                 (static_cast<uint32_t>(f.edgeBC) >= edgeCount) | (static_cast<uint32_t>(f.edgeAC) >= edgeCount));
    };
#endif
    Face* faces = mesh.faces;
    int32_t i = 0;
#if defined(__SSE2__)
    // Four faces are 28 words, seven vectors. Both counts are at most 65536 here, so an index is in
    // range when its upper 16 bits are 0 and its lower 16 bits at most count - 1: exactly when
    // subtracting (count - 1, 0) from its two halves, saturating at 0, leaves 0. Visible words are
    // held against (0xFFFF, 0xFFFF), which every word passes. One subtraction per vector checks
    // every index of the four faces. No edges: no face is in range.
    static_assert(sizeof(Face) == 28 && offsetof(Face, visible) == 24);
    static_assert(RASTER_VERTEX_MAX <= 65536 && EDGE_SCRATCH_MAX <= 65536);
    if (edgeCount == 0) return;
    // Word k of four faces is field k % 7 of a face: vertices a, b and c (limit p), the three edges
    // (limit q), visible (limit n, which every word passes).
    const int32_t p = static_cast<int32_t>(vertexCount - 1), q = static_cast<int32_t>(edgeCount - 1), n = -1;
    const __m128i highest[7] = {_mm_setr_epi32(p, p, p, q), _mm_setr_epi32(q, q, n, p),
                                _mm_setr_epi32(p, p, q, q), _mm_setr_epi32(q, n, p, p),
                                _mm_setr_epi32(p, q, q, q), _mm_setr_epi32(n, p, p, p),
                                _mm_setr_epi32(q, q, q, n)};
    // Four faces are tested at once; those that pass are rasterized one after the other in face
    // order, as the one-face loop does (rasterizing changes nothing the tests read).
    for (; i + 4 <= mesh.faceCount; i += 4) {
        Face* f = faces + i;
        const __m128i* words = reinterpret_cast<const __m128i*>(f);
        __m128i beyond = _mm_setzero_si128();
        for (int32_t v = 0; v < 7; ++v)
            beyond = _mm_or_si128(beyond, _mm_subs_epu16(_mm_loadu_si128(words + v), highest[v]));
        uint32_t ranged = 0xF;
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(beyond, _mm_setzero_si128())) != 0xFFFF)
            ranged = (inRange(f[0]) ? 1u : 0u) | (inRange(f[1]) ? 2u : 0u) | (inRange(f[2]) ? 4u : 0u) |
                     (inRange(f[3]) ? 8u : 0u);
        // Most faces of a mesh partly out of view share an outcode bit: four of them together are
        // passed over on their outcodes alone.
        // The pass reads the codes alone; the rest of the records is put in lanes only after it.
        const RecordsOfFour records = recordsOfFour(f);
        const uint32_t notShared = unsharedOfFour(records);
        if (ranged == 0xF && notShared == 0) {
            f[0].visible = f[1].visible = f[2].visible = f[3].visible = 0;
            continue;
        }
        const FacesOfFour corners = facesOfFour(records);
        uint32_t distinct = 0;
        uint32_t draw = facesSurviveOfFour(corners, distinct) & ranged;
        if (draw != 0) draw &= ~(narrowOfFour(corners) & distinct);
        if (ranged == 0xF) {
            for (int32_t k = 0; k < 4; ++k) f[k].visible = -static_cast<int32_t>((notShared >> k) & 1u);
        } else {
            for (int32_t k = 0; k < 4; ++k)
                if (ranged & (1u << k)) f[k].visible = -static_cast<int32_t>((notShared >> k) & 1u);
        }
        while (draw != 0) {
            const int32_t k = std::countr_zero(draw);
            draw &= draw - 1;
            rasterizeFace<MarksInArray>(f[k], mesh, frame, tex, near);
        }
    }
#endif
    for (; i < mesh.faceCount; ++i) {
        Face& f = faces[i];
        if (inRange(f) && faceSurvives(f)) rasterizeFace<MarksInArray>(f, mesh, frame, tex, near);
    }
}

// The face loop as the rules read, for any mesh record.
void drawFacesPlain(Mesh& mesh, const Vertex* frame, const Texture& tex, float near) {
    const uint32_t vertexCount = static_cast<uint32_t>(mesh.vertexCount);
    const uint32_t edgeCount = static_cast<uint32_t>(mesh.edgeCount);
    for (int32_t i = 0; i < mesh.faceCount; ++i) {
        Face& f = mesh.faces[i];
        // Loaded meshes always pass; a record built in memory with bad indices skips the face.
        if (static_cast<uint32_t>(f.a) >= vertexCount || static_cast<uint32_t>(f.b) >= vertexCount ||
            static_cast<uint32_t>(f.c) >= vertexCount || static_cast<uint32_t>(f.edgeAB) >= edgeCount ||
            static_cast<uint32_t>(f.edgeBC) >= edgeCount || static_cast<uint32_t>(f.edgeAC) >= edgeCount)
            continue;
        const Vertex& a = frame[f.a];
        const Vertex& b = frame[f.b];
        const Vertex& c = frame[f.c];
        if (a.clipCode & b.clipCode & c.clipCode) {
            f.visible = 0;
            continue;
        }
        f.visible = -1;
        if (a.behind || b.behind || c.behind) continue;
        const float x0 = a.clip.x, y0 = a.clip.y;
        const float x1 = b.clip.x, y1 = b.clip.y;
        const float x2 = c.clip.x, y2 = c.clip.y;
        if (x0 < 0.0f && x1 < 0.0f && x2 < 0.0f) continue;
        if (x0 >= 160.0f && x1 >= 160.0f && x2 >= 160.0f) continue;
        if (y0 < 0.0f && y1 < 0.0f && y2 < 0.0f) continue;
        if (y0 >= 100.0f && y1 >= 100.0f && y2 >= 100.0f) continue;
        if (!frontFacing(a, b, c)) continue;
        rasterizeFace<MarksInRecord>(f, mesh, frame, tex, near);
    }
}

} // namespace

float* depthGetBuffer() { return depthBuffer; }

void depthClear() {
    const float far = camera.far;
    for (float& d : depthBuffer) d = far;
}

void meshDraw(Mesh& mesh) {
    if (!mesh.transformed || mesh.culled) return; // culled: the box showed nothing would be drawn
    if (!rasterFrame) rasterFrame = frameGetBuffer();
    if (!rasterFrame || mesh.imageId == -1) return;
    const Image* image = imageGet(mesh.imageId);
    // An empty slot (its load failed) or a texture the masks cannot address draws nothing.
    if (!image || !image->pixels || !isPowerOfTwo(image->width) || !isPowerOfTwo(image->height)) return;
    const Vertex* frame = meshCurrentFrame(mesh);
    if (!frame || !mesh.faces || !mesh.edges) return;

    Texture tex;
    tex.texels = image->pixels;
    tex.width = static_cast<float>(image->width);
    tex.height = static_cast<float>(image->height);
    tex.widthMask = image->width - 1;
    tex.heightMask = image->height - 1;
    tex.widthLog2 = log2OfPowerOfTwo(image->width);
    const float near = camera.near;

    if (mesh.vertexCount <= RASTER_VERTEX_MAX && mesh.edgeCount <= EDGE_SCRATCH_MAX) {
        std::memset(edgeMarks, 0, static_cast<size_t>(mesh.edgeCount));
        drawFacesTested(mesh, frame, tex, near);
    } else {
        for (int32_t i = 0; i < mesh.edgeCount; ++i) {
            mesh.edges[i].ready = 0;
        }
        drawFacesPlain(mesh, frame, tex, near);
    }
}
