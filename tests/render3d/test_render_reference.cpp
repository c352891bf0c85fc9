// The renderer against a plain reference: meshTransform and meshDraw exactly as the rules read,
// one step after the other with no shortcuts (no box cull, separate passes, every edge cleared and
// set up), drawing into buffers of its own. Random meshes, placements, textures and cameras,
// several meshes to a frame, must give the same frame and depth bytes; meshes the renderer did not
// cull must also leave the same vertex and face records.
#include "render3d/camera.h"
#include "render3d/campath.h"
#include "render3d/raster.h"

#include "imaging/frame.h"
#include "imaging/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int32_t TEXTURE_SLOT = 101;
constexpr int32_t W = DEPTH_WIDTH;
constexpr int32_t H = DEPTH_HEIGHT;

// ---- the reference ------------------------------------------------------------------------------

struct RefBuffers {
    // Pixels are row-major, y * W + x. The initial zeros are never compared, since each frame
    // overwrites both buffers with the same bytes the renderer starts from.
    std::vector<uint32_t> frame = std::vector<uint32_t>(W * H);
    std::vector<float> depth = std::vector<float>(W * H);
};

// Points are row vectors with the translation in e[12] to e[14]. Only clip is written, so the
// model position stays available. The order of the additions matters because rounding differences
// would show in the byte comparison.
void refTransformPoints(Vertex* v, int32_t count, const Matrix4& m) {
    const float* e = m.m;
    for (int32_t i = 0; i < count; ++i) {
        const float x = v[i].x, y = v[i].y, z = v[i].z;
        v[i].clip.x = x * e[0] + y * e[4] + z * e[8] + e[12];
        v[i].clip.y = x * e[1] + y * e[5] + z * e[9] + e[13];
        v[i].clip.z = x * e[2] + y * e[6] + z * e[10] + e[14];
        v[i].clip.w = x * e[3] + y * e[7] + z * e[11] + e[15];
    }
}

void refTransformNormals(Vertex* v, int32_t count, const Matrix4& m) {
    const float* e = m.m;
    for (int32_t i = 0; i < count; ++i) {
        const float x = v[i].normal[0], y = v[i].normal[1], z = v[i].normal[2];
        v[i].viewNormal[0] = x * e[0] + y * e[4] + z * e[8] + e[12];
        v[i].viewNormal[1] = x * e[1] + y * e[5] + z * e[9] + e[13];
        v[i].viewNormal[2] = x * e[2] + y * e[6] + z * e[10] + e[14];
    }
}

// Does for a whole mesh what meshTransform does, but goes through every vertex even if the bounds
// lie off screen. The grouping of the matrix products must stay as it is: float products grouped
// another way can differ in the last bit, and the results are compared as bytes.
void refMeshTransform(Mesh& mesh) {
    Matrix4 rx, ry, rz, rxy, r, t, w, m, nm;
    matRotateX(rx, mesh.rotX);
    matRotateY(ry, mesh.rotY);
    matRotateZ(rz, mesh.rotZ);
    matMultiply(rxy, rx, ry);
    matMultiply(r, rz, rxy);
    matTranslate(t, mesh.posX, mesh.posY, mesh.posZ);
    matMultiply(w, r, t);
    matMultiply(m, w, camera.viewProj);
    // The corners are compared even for a culled mesh, so this has to come out the same whether or
    // not the vertices follow.
    refTransformPoints(mesh.bounds, 8, m);
    mesh.transformed = 1;
    Vertex* frame = mesh.vertices;
    refTransformPoints(frame, mesh.vertexCount, m);
    matMultiply(nm, r, camera.viewRot);
    refTransformNormals(frame, mesh.vertexCount, nm);
    for (int32_t i = 0; i < mesh.vertexCount; ++i) {
        ClipPoint& c = frame[i].clip;
        // A point with w of exactly 0 gets inv 0, so x, y and z become 0. It lands at the screen
        // centre (80, 50) with no outcode bit and does not count as behind.
        const float inv = c.w == 0.0f ? 0.0f : 1.0f / c.w;
        const float x = c.x * inv, y = c.y * inv, z = c.z * inv;
        // Points ahead of the eye have a negative w here: w = -2 gives inv = -0.5 and behind 0,
        // while w = 2 gives -1.
        frame[i].behind = inv > 0.0f ? -1 : 0;
        // Two bits for each axis, strict on both sides, so a point exactly on a plane has no bit
        // set. The codes are taken before clip is overwritten below.
        uint32_t code = 0;
        if (x < -1.0f) code |= 1;
        if (x > 1.0f) code |= 2;
        if (y < -1.0f) code |= 4;
        if (y > 1.0f) code |= 8;
        if (z < -1.0f) code |= 16;
        if (z > 1.0f) code |= 32;
        frame[i].clipCode = code;
        // From here clip holds screen coordinates instead of clip space. x is mirrored: x = -1
        // goes to column 160 and x = 1 to column 0, while y = -1 goes to row 0 and y = 1 to row
        // 100. z = 1 becomes camera.near, and smaller z gives greater depth.
        c.x = 80.0f - x * 160.0f * 0.5f;
        c.y = y * 100.0f * 0.5f + 50.0f;
        c.z = (1.0f - z) * camera.range * 0.5f + camera.near;
        c.w = 1.0f;
    }
}

// Converting an out-of-range float to int is undefined in C++, so the limits are tested first.
// -2147483904 is the next float below -2^31, so -2^31 itself still converts. NaN fails both
// comparisons and gives 0.
int32_t refTrunc(float f) { // toward zero, saturating (the rows and columns only compare)
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f > -2147483904.0f) return static_cast<int32_t>(f);
    return f == f ? INT32_MIN : 0;
}

// Saturating as refTrunc does would change the low bits, so the value goes through 64 bits and is
// then cut. With a mask of 15, -1.5 truncates to -1 and wraps to texel 15. NaN and values beyond
// 64 bits give 0.
int32_t refTexelIndex(float f) { // the low bits of trunc(f), which the masks keep
    if (f > -9223372036854775808.0f && f < 9223372036854775808.0f)
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(f)));
    return 0;
}

// The masks are side minus one and wrap coordinates only if the sides are powers of two. widthLog2
// turns a row number into a texel offset by a shift.
struct RefTexture {
    const uint32_t* texels;
    float width, height;
    int32_t widthMask, heightMask, widthLog2;
};

// Fills an edge once per draw; later faces sharing it reuse the values because ready is set. The
// caller passes the higher end first. When both ends are equally high, the first face to arrive
// decides which one counts as top, so the order of faces affects the result.
void refEdgeSetup(const Vertex* top, const Vertex* bottom, Edge& e, const RefTexture& tex) {
    if (e.ready) return;
    e.ready = 1;
    e.top = top;
    e.bottom = bottom;
    const float dy = bottom->clip.y - top->clip.y;
    // An edge less than one row high keeps its top values but gets no steps, which also avoids
    // dividing by a zero or tiny height.
    e.flat = dy < 1.0f ? 1 : 0;
    e.u = tex.width * top->u;
    e.v = tex.height * top->v;
    e.x = top->clip.x;
    e.depth = top->clip.z;
    if (e.flat) return;
    const float inv = 1.0f / dy;
    e.stepU = (tex.width * bottom->u - e.u) * inv;
    e.stepV = (tex.height * bottom->v - e.v) * inv;
    e.stepX = (bottom->clip.x - top->clip.x) * inv;
    e.stepDepth = (bottom->clip.z - top->clip.z) * inv;
    e.y = top->clip.y;
    // An edge starting above the screen is moved down to row 0. For example, y = -3.5 with stepX =
    // 2 shifts x by 7, and u, v and depth move by the same 3.5 rows.
    if (e.y < 0.0f) {
        const float rows = -e.y;
        e.u += e.stepU * rows;
        e.v += e.stepV * rows;
        e.x += e.stepX * rows;
        e.depth += e.stepDepth * rows;
        e.y = 0.0f;
    }
}

// Draws n pixels with no bounds check, so the caller must already have clipped the span to the
// row.
void refSpan(RefBuffers& out, int32_t y, int32_t xs, int32_t n, float u, float v, float depth, float du, float dv,
             float dd, const RefTexture& tex) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = y * W + xs + i;
        // Equal depth passes, so of two coincident faces the later one wins. Anything at or nearer
        // than camera.near is dropped.
        if (depth <= out.depth[p] && depth > camera.near) {
            const int32_t row = (refTexelIndex(v) & tex.heightMask) << tex.widthLog2;
            const int32_t col = refTexelIndex(u) & tex.widthMask;
            const uint32_t texel = tex.texels[row + col];
            // A key texel is a hole: it leaves the depth alone too, so that something farther can
            // still show through.
            if (texel != TEXEL_KEY) {
                out.frame[p] = texel;
                out.depth[p] = depth;
            }
        }
        // The values advance for rejected pixels as well. They are summed step by step, because
        // start + i * step would round differently.
        depth += dd;
        u += du;
        v += dv;
    }
}

// Draws one face as rows between its long edge, from top to bottom vertex, and the two short edges
// in turn. The gradients across a row are the same for the whole face and are measured at the
// middle vertex's height.
void refRasterize(RefBuffers& out, const Face& face, Mesh& mesh, const RefTexture& tex) {
    const Vertex* p0 = &mesh.vertices[face.a];
    const Vertex* p1 = &mesh.vertices[face.b];
    const Vertex* p2 = &mesh.vertices[face.c];
    Edge* e01 = &mesh.edges[face.edgeAB];
    Edge* e12 = &mesh.edges[face.edgeBC];
    Edge* e02 = &mesh.edges[face.edgeAC];
    // Three compare-and-swap steps sort the corners by height. Each also swaps the two edges that
    // trade places, so e01 still joins p0 and p1, e12 joins p1 and p2, and e02 joins p0 and p2.
    // The negated comparison swaps on equal heights too, which decides the order in a tie.
    if (!(p1->clip.y < p2->clip.y)) std::swap(p1, p2), std::swap(e01, e02);
    if (!(p0->clip.y < p1->clip.y)) std::swap(p0, p1), std::swap(e12, e02);
    if (!(p1->clip.y < p2->clip.y)) std::swap(p1, p2), std::swap(e01, e02);
    refEdgeSetup(p0, p1, *e01, tex);
    refEdgeSetup(p0, p2, *e02, tex);
    refEdgeSetup(p1, p2, *e12, tex);
    if (e02->flat) return;
    // Heights from 4.9 to 5.9 give rows 4 and 5. The last row is included in the loop, yet a face
    // whose first and last rows are equal draws nothing.
    int32_t yStart = refTrunc(p0->clip.y);
    if (yStart < 0) yStart = 0;
    int32_t yEnd = refTrunc(p2->clip.y);
    if (yEnd >= H) yEnd = H - 1;
    if (yEnd - yStart <= 0) return;
    int32_t yMid = refTrunc(p1->clip.y);
    if (yMid < 0) yMid = 0;
    // When the middle corner falls in the first row, the upper short edge has no rows of its own
    // and the lower one is used from the start.
    const Edge* shortEdge = yStart < yMid ? e01 : e12;
    float sx = shortEdge->x, su = shortEdge->u, sv = shortEdge->v, sd = shortEdge->depth;
    float lx = e02->x, lu = e02->u, lv = e02->v, ld = e02->depth;
    const float k = static_cast<float>(yMid - yStart);
    // Signed distance at the middle row from the long edge to the middle corner. With the corner
    // at x = 50 and the long edge at 30 it is 20, so the long edge is on the left. A negative
    // width also flips the sign of the differences below, so the gradients still run left to
    // right.
    const float width = e12->x - (e02->x + k * e02->stepX);
    if (width == 0.0f) return;
    const bool longOnLeft = width > 0.0f;
    const float gu = (e12->u - (e02->u + k * e02->stepU)) / width;
    const float gv = (e12->v - (e02->v + k * e02->stepV)) / width;
    const float gd = (e12->depth - (e02->depth + k * e02->stepDepth)) / width;
    for (int32_t y = yStart; y <= yEnd; ++y) {
        const float leftX = longOnLeft ? lx : sx, rightX = longOnLeft ? sx : lx;
        float u = longOnLeft ? lu : su, v = longOnLeft ? lv : sv, d = longOnLeft ? ld : sd;
        // The span covers xs up to but not including xe.
        int32_t xs = refTrunc(leftX);
        int32_t xe = refTrunc(rightX);
        if (xe >= 0 && xs < W) {
            if (xs < 0) {
                // The start values skip the columns left of the screen: xs = -3 adds three
                // gradients. Negating in 64 bits matters because refTrunc can return INT32_MIN,
                // which has no positive 32-bit counterpart.
                const float c = static_cast<float>(-static_cast<int64_t>(xs));
                u = u + c * gu;
                v = v + c * gv;
                d = d + c * gd;
                xs = 0;
            }
            if (xe > W) xe = W;
            if (xe - xs > 0) refSpan(out, y, xs, xe - xs, u, v, d, gu, gv, gd, tex);
        }
        // Stepping happens after a row is drawn and is left out on the first, so the first two
        // rows share the same long-edge values.
        if (y != yStart) lx += e02->stepX, lu += e02->stepU, lv += e02->stepV, ld += e02->stepDepth;
        // The change of edge also takes effect after its row. With yStart = 10 and yMid = 12, row
        // 12 still uses the upper edge stepped once, row 13 uses the start of e12, and row 14 that
        // start plus one step.
        if (y == yMid) {
            shortEdge = e12;
            sx = e12->x, su = e12->u, sv = e12->v, sd = e12->depth;
        } else if (y != yStart) {
            sx += shortEdge->stepX, su += shortEdge->stepU, sv += shortEdge->stepV, sd += shortEdge->stepDepth;
        }
    }
}

// Draws the faces in array order into the reference buffers. It needs clip in screen space and the
// outcodes set, either by refMeshTransform or directly by the sliver test.
void refMeshDraw(RefBuffers& out, Mesh& mesh, const Image& image) {
    RefTexture tex{reinterpret_cast<const uint32_t*>(image.pixels), static_cast<float>(image.width),
                   static_cast<float>(image.height), image.width - 1, image.height - 1, image.widthLog2};
    // Edges hold values from the previous draw, so every one is reopened before refEdgeSetup fills
    // it for the current positions.
    for (int32_t i = 0; i < mesh.edgeCount; ++i) mesh.edges[i].ready = 0;
    for (int32_t i = 0; i < mesh.faceCount; ++i) {
        Face& f = mesh.faces[i];
        // A record built in memory may hold indices out of range: such a face is skipped.
        const auto bad = [](int32_t index, int32_t count) { return index < 0 || index >= count; };
        // Such a face keeps its old visible value, and that is compared as well.
        if (bad(f.a, mesh.vertexCount) || bad(f.b, mesh.vertexCount) || bad(f.c, mesh.vertexCount) ||
            bad(f.edgeAB, mesh.edgeCount) || bad(f.edgeBC, mesh.edgeCount) || bad(f.edgeAC, mesh.edgeCount))
            continue;
        const Vertex& a = mesh.vertices[f.a];
        const Vertex& b = mesh.vertices[f.b];
        const Vertex& c = mesh.vertices[f.c];
        // A shared bit means all three corners lie beyond the same plane. Corners outside
        // different planes have no common bit, and the face goes on.
        if (a.clipCode & b.clipCode & c.clipCode) {
            f.visible = 0;
            continue;
        }
        // Visible means only that the outcode test was passed; the face may still be dropped by
        // the tests below.
        f.visible = -1;
        if (a.behind || b.behind || c.behind) continue;
        const float x0 = a.clip.x, y0 = a.clip.y, x1 = b.clip.x, y1 = b.clip.y, x2 = c.clip.x, y2 = c.clip.y;
        if (x0 < 0.0f && x1 < 0.0f && x2 < 0.0f) continue;
        // The low limits are strict and the high ones inclusive: a face with all x at 0 goes on,
        // one with all x at 160 does not.
        if (x0 >= 160.0f && x1 >= 160.0f && x2 >= 160.0f) continue;
        if (y0 < 0.0f && y1 < 0.0f && y2 < 0.0f) continue;
        if (y0 >= 100.0f && y1 >= 100.0f && y2 >= 100.0f) continue;
        const float wa = x0 - x1, wb = y0 - y1, wc = y0 - y2, wd = x0 - x2;
        // Drops faces turned away. Corners (0,0), (10,0), (0,10) give 100 against 0 and are kept;
        // swapping the last two gives 0 against 100 and they are dropped. Zero area compares equal
        // and passes through to refRasterize.
        if ((wc - wb) * wa < (wd - wa) * wb) continue;
        refRasterize(out, f, mesh, tex);
    }
}

// ---- random worlds ------------------------------------------------------------------------------

struct World {
    std::mt19937 rng;
    explicit World(uint32_t seed) : rng(seed) {}
    float uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
    int32_t pick(int32_t a, int32_t b) { return std::uniform_int_distribution<int32_t>(a, b)(rng); }
};

// A random mesh: a lump of points (sometimes flat, sometimes one point) with random faces, built
// twice: once for the renderer, once for the reference.
void randomMesh(World& w, Mesh& mesh, Mesh& copy) {
    const int32_t vertices = w.pick(1, 60);
    const int32_t faces = w.pick(0, 120);
    ASSERT_TRUE(meshAllocate(mesh, vertices, faces));
    // A quarter of the meshes are tiny, from 0.00001 to about 0.5 units, where several vertices
    // can fall into one pixel.
    const float size = w.pick(0, 3) == 0 ? std::pow(10.0f, w.uniform(-5.0f, -0.3f)) : w.uniform(1.0f, 60.0f);
    const bool flat = w.pick(0, 5) == 0;
    // On a lattice, vertices share heights exactly, so edges whose ends lie on the same row occur.
    const bool lattice = w.pick(0, 3) == 0;
    const auto coordinate = [&] {
        // The lattice has seven values per axis: a size of 30 gives -30, -20, and so on up to 30.
        return lattice ? static_cast<float>(w.pick(-3, 3)) * size / 3.0f : w.uniform(-size, size);
    };
    for (int32_t i = 0; i < vertices; ++i) {
        Vertex& v = mesh.vertices[i];
        v.x = coordinate();
        v.y = flat ? 0.0f : coordinate();
        v.z = coordinate();
        v.u = w.uniform(-2.0f, 2.0f);
        v.v = w.uniform(-2.0f, 2.0f);
    }
    // Corners are picked independently, so a face may name the same vertex twice or three times.
    for (int32_t i = 0; i < faces; ++i) mesh.faces[i] = Face{w.pick(0, vertices - 1), w.pick(0, vertices - 1),
                                                             w.pick(0, vertices - 1), 0, 0, 0, 0};
    meshComputeBounds(mesh);
    ASSERT_TRUE(meshBuildEdges(mesh));
    meshComputeNormals(mesh);
    ASSERT_TRUE(meshAllocate(copy, vertices, faces));
    // Copying after meshComputeNormals carries the normals over. Bounds and edges lie outside the
    // two copied arrays, so they are built again for the copy.
    std::memcpy(copy.vertices, mesh.vertices, sizeof(Vertex) * vertices);
    std::memcpy(copy.faces, mesh.faces, sizeof(Face) * faces);
    meshComputeBounds(copy);
    ASSERT_TRUE(meshBuildEdges(copy));
    mesh.imageId = copy.imageId = TEXTURE_SLOT;
    // Now and then a face with an index out of range, which both must skip.
    if (faces > 0 && w.pick(0, 9) == 0) {
        // The index is spoiled only after bounds, edges and normals have been built from valid
        // ones. It is either negative or at or past the end, to try both sides of the range check.
        Face& f = mesh.faces[w.pick(0, faces - 1)];
        const int32_t bad = w.pick(0, 1) ? -1 : vertices + w.pick(0, 3);
        if (w.pick(0, 1)) {
            f.b = bad;
        } else {
            f.edgeAC = w.pick(0, 1) ? -2 : mesh.edgeCount;
        }
        std::memcpy(copy.faces, mesh.faces, sizeof(Face) * faces);
    }
}

void randomCamera(World& w) {
    const int32_t near = w.pick(0, 2) == 0 ? w.pick(1, 20) : 1;
    // far is at least near + 1, so the depth range is never empty.
    const int32_t far = w.pick(0, 2) == 0 ? w.pick(near + 1, near + 300) : 1000;
    cameraSetProjection(camera, near, far, w.pick(0, 1) ? 240.0f : 150.0f);
    if (w.pick(0, 1)) {
        cameraSet(w.uniform(-50, 50), w.uniform(-50, 50), w.uniform(-50, 50), w.uniform(-360, 360),
                  w.uniform(-360, 360), w.uniform(-360, 360));
        cameraUpdate(camera);
    } else {
        cameraLookAt(w.uniform(-50, 50), w.uniform(-50, 50), w.uniform(-50, 50), w.uniform(-50, 50),
                     w.uniform(-50, 50), w.uniform(-50, 50), 0.0f, 1.0f, 0.0f);
    }
}

// The image points into texels, so this object must live, and the vector stay unresized, while the
// texture slot refers to it.
struct Texture {
    std::vector<uint32_t> texels;
    Image image{};
};

void randomTexture(World& w, Texture& t) {
    const int32_t log2 = w.pick(4, 6);
    const int32_t side = 1 << log2;
    t.texels.resize(static_cast<size_t>(side) * side);
    for (uint32_t& texel : t.texels)
        texel = w.pick(0, 9) == 0 ? TEXEL_KEY : static_cast<uint32_t>(w.pick(0, 0x7FFFFFFF)) * 2u + 1u;
    t.image.pixels = reinterpret_cast<uint8_t*>(t.texels.data());
    t.image.width = t.image.height = static_cast<uint16_t>(side);
    t.image.widthLog2 = static_cast<uint8_t>(log2);
    *imageGet(TEXTURE_SLOT) = t.image;
}

// How a mesh is placed: around the eye at random, or close to one of the planes that bound the
// view (the four sides, near, far, and the eye's own plane).
enum class Placement { Around, AtAnEdge };

// culled and kept count meshes, while framesDrawn counts frames with at least one changed pixel.
struct Tally {
    int32_t culled = 0, kept = 0, framesDrawn = 0;
};

// Puts the mesh origin near a plane; its size then decides whether it straddles the plane or stays
// on one side. The camera must already be set with zero angles.
void placeNearAnEdge(World& w, Mesh& mesh) {
    // Under cameraSet with zero angles camera space is world space less the eye: the sides lie at
    // x / z = +-160 / fov and y / z = +-120 / fov, near and far at z = near and z = far.
    const float zc = w.uniform(camera.near * 0.5f, camera.far * 1.2f);
    // A fov of 240 gives slopes of about 0.667 and 0.5.
    const float sx = 160.0f / camera.fov, sy = 120.0f / camera.fov;
    // A relative step off the plane, from far below float resolution up to a few percent.
    const float step = (w.pick(0, 1) ? 1.0f : -1.0f) * std::pow(10.0f, w.uniform(-8.0f, -1.5f));
    float x = w.uniform(-sx, sx) * zc, y = w.uniform(-sy, sy) * zc, z = zc;
    switch (w.pick(0, 6)) {
    case 0: x = sx * zc * (1 + step); break;
    case 1: x = -sx * zc * (1 + step); break;
    case 2: y = sy * zc * (1 + step); break;
    case 3: y = -sy * zc * (1 + step); break;
    case 4: z = camera.near * (1 + step); break;
    case 5: z = camera.far * (1 + step); break;
    default: z = step * w.uniform(0.0f, 10.0f); break; // the eye's plane
    }
    mesh.posX = camera.posX + x;
    mesh.posY = camera.posY + y;
    mesh.posZ = camera.posZ + z;
}

// Draws the same random frames with the renderer and the reference and compares them mesh by mesh
// and frame by frame. A failed ASSERT leaves this function at once, so the tally then covers only
// part of the run.
void compareFrames(uint32_t seed, int32_t frames, Placement placement, Tally& tally) {
    World w(seed);
    frameCreate();
    RefBuffers ref;
    Texture texture;
    for (int32_t frame = 0; frame < frames; ++frame) {
        randomTexture(w, texture);
        if (placement == Placement::Around) {
            randomCamera(w);
        } else {
            cameraSetProjection(camera, w.pick(1, 10), w.pick(100, 1000), w.pick(0, 1) ? 240.0f : 150.0f);
            cameraSet(w.uniform(-50, 50), w.uniform(-50, 50), w.uniform(-50, 50), 0, 0, 0);
            cameraUpdate(camera);
        }
        std::memset(frameGetBuffer(), 0x10, FRAME_BYTES);
        std::memset(ref.frame.data(), 0x10, ref.frame.size() * 4);
        depthClear();
        // The cleared depth is copied from the renderer, so both start from the same value
        // whatever depthClear writes.
        std::memcpy(ref.depth.data(), depthGetBuffer(), ref.depth.size() * 4);
        const int32_t meshes = w.pick(1, 8);
        // Depth is not cleared between meshes, so each one is also tested against what the earlier
        // ones left behind.
        for (int32_t k = 0; k < meshes; ++k) {
            Mesh mesh{}, copy{};
            randomMesh(w, mesh, copy);
            if (placement == Placement::Around) {
                // In front, behind, beside, near the view's edges, far beyond.
                const float spread = w.pick(0, 1) ? 40.0f : 300.0f;
                mesh.posX = camera.posX + w.uniform(-spread, spread);
                mesh.posY = camera.posY + w.uniform(-spread, spread);
                mesh.posZ = camera.posZ + w.uniform(-spread, spread);
            } else {
                placeNearAnEdge(w, mesh);
            }
            const bool square = w.pick(0, 3) == 0; // unturned, for exact ties in screen height
            mesh.rotY = square ? 0.0f : w.uniform(-7, 7);
            mesh.rotX = square ? 0.0f : w.uniform(-7, 7);
            mesh.rotZ = square ? 0.0f : w.uniform(-7, 7);
            copy.posX = mesh.posX, copy.posY = mesh.posY, copy.posZ = mesh.posZ;
            copy.rotY = mesh.rotY, copy.rotX = mesh.rotX, copy.rotZ = mesh.rotZ;
            meshTransform(mesh);
            meshDraw(mesh);
            refMeshTransform(copy);
            // The reference draws a culled mesh as well, so a wrong cull that loses pixels also
            // shows in the frame comparison.
            refMeshDraw(ref, copy, texture.image);
            ASSERT_EQ(std::memcmp(mesh.bounds, copy.bounds, sizeof mesh.bounds), 0);
            if (mesh.culled) {
                // What the cull claims, checked on the reference's vertices: all behind the eye, or
                // one outcode bit common to all, so that no face could have been drawn.
                bool allBehind = true;
                uint32_t common = ~0u;
                for (int32_t i = 0; i < copy.vertexCount; ++i) {
                    allBehind = allBehind && copy.vertices[i].behind == -1;
                    common &= copy.vertices[i].clipCode;
                }
                ASSERT_TRUE(allBehind || common != 0) << "frame " << frame << " mesh " << k;
                ++tally.culled;
            } else {
                ++tally.kept;
                // Whole records are compared as raw bytes, so even 0 and -0 count as different.
                // This is left out for culled meshes, whose vertices need not have been
                // transformed.
                ASSERT_EQ(std::memcmp(mesh.vertices, copy.vertices, sizeof(Vertex) * mesh.vertexCount), 0)
                    << "frame " << frame << " mesh " << k;
                for (int32_t i = 0; i < mesh.faceCount; ++i)
                    ASSERT_EQ(mesh.faces[i].visible, copy.faces[i].visible) << "frame " << frame << " face " << i;
            }
            meshFree(mesh);
            meshFree(copy);
        }
        ASSERT_EQ(std::memcmp(frameGetBuffer(), ref.frame.data(), FRAME_BYTES), 0) << "frame " << frame;
        ASSERT_EQ(std::memcmp(depthGetBuffer(), ref.depth.data(), ref.depth.size() * 4), 0) << "frame " << frame;
        // A written texel is odd, so any value other than the fill means something was drawn.
        for (uint32_t p : ref.frame) {
            if (p != 0x10101010u) {
                ++tally.framesDrawn;
                break;
            }
        }
    }
    *imageGet(TEXTURE_SLOT) = Image{};
}

TEST(RenderReference, RandomFramesMatchThePlainPath) {
    Tally tally;
    // Frames hold 1 to 8 meshes, so 400 of them give about 1800, well above the limits below.
    compareFrames(20261220, 400, Placement::Around, tally);
    // Both paths were taken often, and most frames show something.
    EXPECT_GT(tally.culled, 200);
    EXPECT_GT(tally.kept, 200);
    EXPECT_GT(tally.framesDrawn, 200);
}

TEST(RenderReference, MeshesAtTheEdgesOfTheViewMatchThePlainPath) {
    Tally tally;
    compareFrames(7, 3000, Placement::AtAnEdge, tally);
    EXPECT_GT(tally.culled, 1000);
    EXPECT_GT(tally.kept, 1000);
    EXPECT_GT(tally.framesDrawn, 1000);
}

// Slivers given straight in screen space: three corners within about one pixel column (now well
// inside it, now a hair from its sides or across them), spanning from under one row to many rows,
// at the screen's sides too. Most draw nothing, some a pixel here and there.
TEST(RenderReference, SliversOfOneColumnMatchThePlainPath) {
    World w(1812);
    frameCreate();
    RefBuffers ref;
    Texture texture;
    // meshTransform is not called here, but the camera still matters: the span's depth test reads
    // camera.near, and every depth below is at least 2.
    cameraSetProjection(camera, 1, 1000, 240);
    int32_t framesDrawn = 0;
    for (int32_t frame = 0; frame < 300; ++frame) {
        randomTexture(w, texture);
        std::memset(frameGetBuffer(), 0x10, FRAME_BYTES);
        std::memset(ref.frame.data(), 0x10, ref.frame.size() * 4);
        depthClear();
        std::memcpy(ref.depth.data(), depthGetBuffer(), ref.depth.size() * 4);
        const int32_t vertices = w.pick(3, 60), faces = w.pick(4, 80);
        Mesh mesh{}, copy{};
        ASSERT_TRUE(meshAllocate(mesh, vertices, faces));
        ASSERT_TRUE(meshAllocate(copy, vertices, faces));
        // Goes two columns beyond a 160-column screen on either side, so that clipping is
        // exercised as well.
        const float column = static_cast<float>(w.pick(-2, 161));
        // From a tenth of a row to about 50 rows.
        const float rows = std::pow(10.0f, w.uniform(-1.0f, 1.7f));
        const float top = w.uniform(-10.0f, 105.0f);
        for (int32_t i = 0; i < vertices; ++i) {
            Vertex& v = mesh.vertices[i];
            // Inside the column, at a distance from its sides from 1e-6 up to a third of a pixel, or
            // just across them.
            const float offset = std::pow(10.0f, w.uniform(-6.0f, -0.5f));
            float x = column + w.uniform(0.0f, 1.0f);
            // Of twelve equal chances, four hug the left side, four the right, one crosses each,
            // and the last two keep the uniform x.
            const int32_t where = w.pick(0, 11);
            if (where < 4) x = column + offset;
            else if (where < 8) x = column + 1.0f - offset;
            else if (where == 8) x = column - offset;
            else if (where == 9) x = column + 1.0f + offset;
            v.clip = {x, top + w.uniform(0.0f, rows), w.uniform(2.0f, 900.0f), 1.0f};
            // No outcode and not behind, so every face reaches the screen-space tests of the draw.
            v.clipCode = 0;
            v.behind = 0;
            v.u = w.uniform(-2.0f, 2.0f);
            v.v = w.uniform(-2.0f, 2.0f);
        }
        for (int32_t i = 0; i < faces; ++i) {
            const int32_t a = w.pick(0, vertices - 1), b = w.pick(0, vertices - 1);
            mesh.faces[i] = Face{a, b, w.pick(0, vertices - 1), 0, 0, 0, 0};
        }
        std::memcpy(copy.vertices, mesh.vertices, sizeof(Vertex) * vertices);
        std::memcpy(copy.faces, mesh.faces, sizeof(Face) * faces);
        ASSERT_TRUE(meshBuildEdges(mesh));
        ASSERT_TRUE(meshBuildEdges(copy));
        mesh.imageId = copy.imageId = TEXTURE_SLOT;
        // The positions are already in screen space, so the meshes are marked as transformed by
        // hand.
        mesh.transformed = copy.transformed = 1;
        meshDraw(mesh);
        refMeshDraw(ref, copy, texture.image);
        for (int32_t i = 0; i < faces; ++i)
            ASSERT_EQ(mesh.faces[i].visible, copy.faces[i].visible) << "frame " << frame << " face " << i;
        ASSERT_EQ(std::memcmp(frameGetBuffer(), ref.frame.data(), FRAME_BYTES), 0) << "frame " << frame;
        ASSERT_EQ(std::memcmp(depthGetBuffer(), ref.depth.data(), ref.depth.size() * 4), 0) << "frame " << frame;
        for (uint32_t p : ref.frame) {
            if (p != 0x10101010u) {
                ++framesDrawn;
                break;
            }
        }
        meshFree(mesh);
        meshFree(copy);
    }
    *imageGet(TEXTURE_SLOT) = Image{};
    // Some frames show pixels and some do not.
    EXPECT_GT(framesDrawn, 30);
    // The upper limit checks that the slivers stay thin enough for a fair share of frames to
    // remain empty.
    EXPECT_LT(framesDrawn, 270);
}

} // namespace
