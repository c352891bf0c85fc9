#include "render3d/raster.h"

#include "imaging/frame.h"
#include "imaging/image.h"
#include "render3d/camera.h"
#include "render3d/campath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int32_t TEXTURE_SLOT = 100;
constexpr uint32_t CLEAR = 0x01020304u;

// A vertex given straight in screen space: x, y, depth, and texture u, v.
struct ScreenPoint {
    float x, y, depth, u, v;
};

// The frame cleared, the depth buffer at far 1000 (near 1), and a 64x64 texture whose texel at
// (column, row) reads 0xFF00RRCC with CC = column and RR = row, in a table slot of its own.
class Raster : public testing::Test {
protected:
    std::vector<uint32_t> texels;

    void SetUp() override {
        frameCreate();
        frameClear(CLEAR);
        cameraSetProjection(camera, 1, 1000, 240);
        depthClear();
        setTexture(64, 64);
    }
    void TearDown() override { *imageGet(TEXTURE_SLOT) = Image{}; }

    void setTexture(int w, int h) {
        texels.assign(static_cast<size_t>(w) * h, 0);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) texels[r * w + c] = 0xFF000000u | (r & 255) << 8 | (c & 255);
        Image* slot = imageGet(TEXTURE_SLOT);
        slot->pixels = reinterpret_cast<uint8_t*>(texels.data());
        slot->width = static_cast<uint16_t>(w);
        slot->height = static_cast<uint16_t>(h);
        slot->widthLog2 = 0;
        while ((1 << (slot->widthLog2 + 1)) <= w) ++slot->widthLog2;
    }

    // A mesh of screen-space vertices and faces, marked transformed and textured.
    static Mesh screenMesh(const std::vector<ScreenPoint>& points, const std::vector<Face>& faces) {
        Mesh m{};
        EXPECT_TRUE(meshAllocate(m, static_cast<int32_t>(points.size()), static_cast<int32_t>(faces.size())));
        for (size_t i = 0; i < points.size(); ++i) {
            Vertex& v = m.vertices[i];
            v.clip = {points[i].x, points[i].y, points[i].depth, 1.0f};
            v.u = points[i].u;
            v.v = points[i].v;
        }
        for (size_t i = 0; i < faces.size(); ++i) m.faces[i] = faces[i];
        EXPECT_TRUE(meshBuildEdges(m));
        m.imageId = TEXTURE_SLOT;
        m.transformed = 1;
        return m;
    }

    static uint32_t pixel(int x, int y) {
        uint32_t p;
        std::memcpy(&p, frameGetBuffer() + (y * FRAME_WIDTH + x) * 4, 4);
        return p;
    }
    static float depth(int x, int y) { return depthGetBuffer()[y * DEPTH_WIDTH + x]; }
    static int drawnInRow(int y) {
        int n = 0;
        for (int x = 0; x < FRAME_WIDTH; ++x) n += pixel(x, y) != CLEAR;
        return n;
    }
    static int drawnPixels() {
        int n = 0;
        for (int y = 0; y < FRAME_HEIGHT; ++y) n += drawnInRow(y);
        return n;
    }
};

Face face(int a, int b, int c) { return Face{a, b, c, 0, 0, 0, 0}; }

// A clockwise triangle well inside the screen, depth 10, texture corner 0.
const std::vector<ScreenPoint> INSIDE = {{20, 10, 10, 0, 0}, {60, 40, 10, 0, 0}, {20, 40, 10, 0, 0}};

TEST_F(Raster, DepthClearWritesTheFarValue) {
    cameraSetProjection(camera, 1, 777, 240);
    depthClear();
    for (int i = 0; i < DEPTH_WIDTH * DEPTH_HEIGHT; ++i) ASSERT_EQ(depthGetBuffer()[i], 777.0f);
}

TEST_F(Raster, RowsAdvanceAfterTheSecondRow) {
    // Top (10, 0), right edge stepping 2 pixels a row, left edge vertical at x = 10.
    Mesh m = screenMesh({{10, 0, 10, 0, 0}, {50, 20, 10, 0, 0}, {10, 20, 10, 0, 0}}, {face(0, 1, 2)});
    meshDraw(m);
    EXPECT_EQ(m.faces[0].visible, -1);
    EXPECT_EQ(drawnInRow(0), 0);
    EXPECT_EQ(drawnInRow(1), 0); // drawn from the same side values as row 0
    EXPECT_EQ(drawnInRow(2), 2);
    EXPECT_EQ(drawnInRow(5), 8);
    EXPECT_EQ(drawnInRow(20), 38); // the last row, after 19 steps
    EXPECT_EQ(drawnInRow(21), 0);
    EXPECT_NE(pixel(10, 20), CLEAR);
    EXPECT_EQ(pixel(9, 20), CLEAR);
    EXPECT_EQ(pixel(48, 20), CLEAR); // pixel xe is not drawn
    EXPECT_EQ(depth(10, 20), 10.0f);
    meshFree(m);
}

TEST_F(Raster, FacesAreRejectedByOutcodeEyeSideScreenSideAndWinding) {
    struct Case {
        const char* what;
        std::vector<ScreenPoint> points;
        uint32_t codes[3];
        int32_t behind[3];
        int32_t visible;
        bool drawn;
    };
    const std::vector<Case> cases = {
        {"inside", INSIDE, {0, 0, 0}, {0, 0, 0}, -1, true},
        {"outcodes share a bit", INSIDE, {CLIP_LEFT, CLIP_LEFT | CLIP_TOP, CLIP_LEFT}, {0, 0, 0}, 0, false},
        {"outcodes share none", INSIDE, {CLIP_LEFT, CLIP_TOP, CLIP_NEAR}, {0, 0, 0}, -1, true},
        {"one vertex behind", INSIDE, {0, 0, 0}, {0, -1, 0}, -1, false},
        {"all left", {{-30, 10, 10, 0, 0}, {-1, 40, 10, 0, 0}, {-30, 40, 10, 0, 0}}, {}, {}, -1, false},
        {"all right", {{160, 10, 10, 0, 0}, {190, 40, 10, 0, 0}, {160, 40, 10, 0, 0}}, {}, {}, -1, false},
        {"all above", {{20, -40, 10, 0, 0}, {60, -0.5f, 10, 0, 0}, {20, -0.5f, 10, 0, 0}}, {}, {}, -1, false},
        {"all below", {{20, 100, 10, 0, 0}, {60, 140, 10, 0, 0}, {20, 140, 10, 0, 0}}, {}, {}, -1, false},
        {"overlaps the left edge", {{-20, 10, 10, 0, 0}, {60, 40, 10, 0, 0}, {-20, 40, 10, 0, 0}}, {}, {}, -1, true},
        {"overlaps the bottom edge", {{20, 80, 10, 0, 0}, {60, 140, 10, 0, 0}, {20, 140, 10, 0, 0}}, {}, {}, -1, true},
        {"counter-clockwise", {INSIDE[0], INSIDE[2], INSIDE[1]}, {}, {}, -1, false},
    };
    for (const Case& c : cases) {
        frameClear(CLEAR);
        depthClear();
        Mesh m = screenMesh(c.points, {face(0, 1, 2)});
        for (int i = 0; i < 3; ++i) {
            m.vertices[i].clipCode = c.codes[i];
            m.vertices[i].behind = c.behind[i];
        }
        meshDraw(m);
        EXPECT_EQ(m.faces[0].visible, c.visible) << c.what;
        EXPECT_EQ(drawnPixels() > 0, c.drawn) << c.what;
        meshFree(m);
    }
}

// A record built in memory whose face holds an index outside its vertices or edges: that face is
// passed over (its visible field untouched), and the in-range faces around it draw as one does
// alone. The bad face comes first of two, and third of six (faces are also tested in fours).
TEST_F(Raster, FacesWithIndicesOutOfRangeArePassedOver) {
    Mesh alone = screenMesh(INSIDE, {face(0, 1, 2)});
    meshDraw(alone);
    const std::vector<uint8_t> want(frameGetBuffer(), frameGetBuffer() + FRAME_BYTES);
    meshFree(alone);
    const struct {
        const char* what;
        int32_t field; // 0..2 a vertex index, 3..5 an edge index
        int32_t value;
    } cases[] = {
        {"vertex a = count", 0, 3},  {"vertex b = -1", 1, -1},     {"vertex c huge", 2, INT32_MAX},
        {"edge ab = count", 3, 3},   {"edge bc = -2", 4, -2},      {"edge ac huge", 5, INT32_MIN},
        // In range in their lower 16 bits, not above them.
        {"vertex a = 65536 + 1", 0, 65537}, {"vertex c = -65536", 2, -65536}, {"edge ab = 65536", 3, 65536},
        {"edge ac = 2 * 65536 + 2", 5, 131074},
    };
    const struct {
        int32_t faces, bad;
    } layouts[] = {{2, 0}, {6, 2}};
    for (const auto& layout : layouts) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", face " << layout.bad << " of " << layout.faces);
            frameClear(CLEAR);
            depthClear();
            Mesh m = screenMesh(INSIDE, std::vector<Face>(static_cast<size_t>(layout.faces), face(0, 1, 2)));
            Face& bad = m.faces[layout.bad];
            int32_t* fields[6] = {&bad.a, &bad.b, &bad.c, &bad.edgeAB, &bad.edgeBC, &bad.edgeAC};
            *fields[c.field] = c.value;
            bad.visible = 7;
            meshDraw(m);
            for (int32_t i = 0; i < layout.faces; ++i) EXPECT_EQ(m.faces[i].visible, i == layout.bad ? 7 : -1) << i;
            EXPECT_EQ(std::memcmp(frameGetBuffer(), want.data(), FRAME_BYTES), 0);
            meshFree(m);
        }
    }
}

// With the edge list emptied every face's edge indices are out of range: nothing is drawn, in the
// groups of four or after them, and no visible field is written.
TEST_F(Raster, AMeshWithoutEdgesDrawsNothing) {
    for (const int32_t faces : {1, 4, 5}) {
        SCOPED_TRACE(faces);
        Mesh m = screenMesh(INSIDE, std::vector<Face>(static_cast<size_t>(faces), face(0, 1, 2)));
        m.edgeCount = 0;
        for (int32_t i = 0; i < faces; ++i) m.faces[i].visible = 7;
        meshDraw(m);
        EXPECT_EQ(drawnPixels(), 0);
        for (int32_t i = 0; i < faces; ++i) EXPECT_EQ(m.faces[i].visible, 7) << i;
        meshFree(m);
    }
}

TEST_F(Raster, TrianglesWithinOneRowDrawNothing) {
    const std::vector<std::vector<ScreenPoint>> thin = {
        {{10, 10.2f, 10, 0, 0}, {60, 10.9f, 10, 0, 0}, {20, 10.5f, 10, 0, 0}}, // one truncated row
        {{10, 10.5f, 10, 0, 0}, {60, 11.4f, 10, 0, 0}, {20, 11.2f, 10, 0, 0}}, // long edge under a row
    };
    for (const auto& points : thin) {
        Mesh m = screenMesh(points, {face(0, 1, 2), face(0, 2, 1)});
        meshDraw(m);
        EXPECT_EQ(drawnPixels(), 0);
        meshFree(m);
    }
}

TEST_F(Raster, SpansAreCutAtTheScreenEdges) {
    // Left edge vertical at x = -3 (rows 10..20); u runs one texel and depth one unit per pixel
    // from there, so the first drawn pixel shows what lies three pixels in. The last row reaches
    // far past x = 159.
    Mesh m = screenMesh({{-3, 20, 10, 0, 0}, {-3, 10, 10, 0, 0}, {400, 20, 413, 403.0f / 64, 0}},
                        {face(0, 1, 2)});
    meshDraw(m);
    ASSERT_EQ(m.faces[0].visible, -1);
    // Rows 10 and 11 end at the apex, x = -3, and draw nothing.
    EXPECT_EQ(drawnInRow(10) + drawnInRow(11), 0);
    for (int y = 12; y <= 20; ++y) {
        EXPECT_EQ(pixel(0, y), 0xFF000003u) << y;
        EXPECT_EQ(depth(0, y), 13.0f) << y;
    }
    EXPECT_EQ(drawnInRow(20), 160);
    EXPECT_EQ(pixel(159, 20), 0xFF000000u | (162 & 63));
    EXPECT_EQ(drawnInRow(21), 0); // nothing ran on past the row's end
    EXPECT_EQ(depth(0, 21), 1000.0f);
    meshFree(m);
}

TEST_F(Raster, TheKeyColourIsNeverDrawn) {
    setTexture(2, 2);
    for (uint32_t& t : texels) t = TEXEL_KEY; // bytes 255, 0, 255, 0
    Mesh m = screenMesh(INSIDE, {face(0, 1, 2)});
    meshDraw(m);
    EXPECT_EQ(drawnPixels(), 0);
    EXPECT_EQ(depth(25, 30), 1000.0f);
    for (uint32_t& t : texels) t = 0x01FF00FFu; // the same colour with alpha 1
    meshDraw(m);
    EXPECT_EQ(pixel(25, 30), 0x01FF00FFu);
    EXPECT_EQ(depth(25, 30), 10.0f);
    meshFree(m);
}

TEST_F(Raster, DepthTiesGoToTheLaterFaceAndTheNearPlaneIsNotDrawn) {
    Mesh first = screenMesh(INSIDE, {face(0, 1, 2)});
    std::vector<ScreenPoint> later = INSIDE;
    for (ScreenPoint& p : later) p.u = 5.0f / 64; // column 5
    Mesh second = screenMesh(later, {face(0, 1, 2)});
    meshDraw(first);
    EXPECT_EQ(pixel(25, 30), 0xFF000000u);
    meshDraw(second);
    EXPECT_EQ(pixel(25, 30), 0xFF000005u); // equal depth: overwritten
    // Farther: rejected.
    for (int i = 0; i < 3; ++i) first.vertices[i].clip.z = 10.5f;
    meshDraw(first);
    EXPECT_EQ(pixel(25, 30), 0xFF000005u);

    // On the near plane exactly: not drawn; just beyond it: drawn.
    frameClear(CLEAR);
    depthClear();
    for (int i = 0; i < 3; ++i) first.vertices[i].clip.z = 1.0f;
    meshDraw(first);
    EXPECT_EQ(drawnPixels(), 0);
    for (int i = 0; i < 3; ++i) first.vertices[i].clip.z = 1.0001f;
    meshDraw(first);
    EXPECT_EQ(pixel(25, 30), 0xFF000000u);
    EXPECT_EQ(depth(25, 30), 1.0001f);
    meshFree(first);
    meshFree(second);
}

TEST_F(Raster, TexelsWrapInBothDirections) {
    struct Case {
        float u, v;
        uint32_t column, row;
    };
    const Case cases[] = {
        {1.25f, 0.0f, 16, 0}, {-0.25f, 0.0f, 48, 0}, {-0.01f, 0.0f, 0, 0}, {0.01f, 0.0f, 0, 0},
        {0.0f, -0.25f, 0, 48}, {0.5f, 2.5f, 32, 32},
    };
    for (const Case& c : cases) {
        std::vector<ScreenPoint> points = INSIDE;
        for (ScreenPoint& p : points) {
            p.u = c.u;
            p.v = c.v;
        }
        frameClear(CLEAR);
        depthClear();
        Mesh m = screenMesh(points, {face(0, 1, 2)});
        meshDraw(m);
        EXPECT_EQ(pixel(25, 30), 0xFF000000u | c.row << 8 | c.column) << c.u << " " << c.v;
        meshFree(m);
    }
}

TEST_F(Raster, FarOffVerticesAreClippedLikeNearOnes) {
    // A vertex billions of pixels away (a point just in front of the eye plane projects so) still
    // fills the rows down to the bottom of the frame, and texture coordinates far beyond the
    // int32 range address the texture by their low bits.
    Mesh m = screenMesh({{20, 10, 10, 0, 0}, {3e9f, 3e9f, 10, 1e12f, -1e15f}, {20, 3e9f, 10, 0, 0}},
                        {face(0, 1, 2)});
    meshDraw(m);
    EXPECT_EQ(drawnInRow(9), 0);
    EXPECT_EQ(drawnInRow(12), 1);
    EXPECT_EQ(drawnInRow(99), 88); // the right edge runs one pixel a row: 88 steps by row 99
    EXPECT_EQ(pixel(20, 99), 0xFF000000u);
    meshFree(m);
}

TEST_F(Raster, TwoFacesShareTheirEdgeWithoutGaps) {
    // A quad as two triangles sharing the diagonal (0, 2).
    Mesh m = screenMesh({{10, 10, 10, 0, 0}, {90, 10, 10, 0, 0}, {90, 60, 10, 0, 0}, {10, 60, 10, 0, 0}},
                        {face(0, 1, 2), face(0, 2, 3)});
    meshDraw(m);
    EXPECT_EQ(m.edgeCount, 5);
    EXPECT_EQ(m.faces[0].edgeAC, m.faces[1].edgeAB);
    for (int y = 12; y < 60; ++y)
        for (int x = 11; x < 89; ++x) ASSERT_NE(pixel(x, y), CLEAR) << x << " " << y;
    meshFree(m);
}

// The whole pipeline on a unit cube seen from the front. With cameraSet's camera, faces whose
// normal cross(b - a, c - a) points at the eye run clockwise on screen and are drawn; cameraLookAt
// shows the left-right mirror image, in which the same faces run counter-clockwise and are culled.
TEST_F(Raster, CubeShowsTheFacesTurnedToTheEye) {
    const int outward[12][3] = {{0, 3, 1}, {0, 2, 3}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    struct Case {
        const char* what;
        bool insideOut, lookAt, farFaceShows;
    };
    const Case cases[] = {
        {"outward, cameraSet", false, false, false},
        {"inside out, cameraSet", true, false, true},
        {"outward, cameraLookAt", false, true, true},
        {"inside out, cameraLookAt", true, true, false},
    };
    for (const Case& c : cases) {
        Mesh cube{};
        ASSERT_TRUE(meshAllocate(cube, 8, 12));
        for (int i = 0; i < 8; ++i) {
            cube.vertices[i].x = static_cast<float>(i & 1);
            cube.vertices[i].y = static_cast<float>(i >> 1 & 1);
            cube.vertices[i].z = static_cast<float>(i >> 2 & 1);
        }
        for (int f = 0; f < 12; ++f)
            cube.faces[f] = c.insideOut ? face(outward[f][0], outward[f][2], outward[f][1])
                                        : face(outward[f][0], outward[f][1], outward[f][2]);
        meshComputeBounds(cube);
        ASSERT_TRUE(meshBuildEdges(cube));
        meshSetImage(cube, TEXTURE_SLOT);
        if (c.lookAt) {
            cameraLookAt(0.5f, 0.5f, -2, 0.5f, 0.5f, 0, 0, 1, 0);
        } else {
            cameraSet(0.5f, 0.5f, -2, 0, 0, 0);
            cameraUpdate(camera);
        }
        frameClear(CLEAR);
        depthClear();
        meshTransform(cube);
        meshDraw(cube);
        // The front face (z = 0, distance 2) spans x 50..110 and y 25..75; otherwise the far face
        // (distance 3) shows in the middle, framed by the insides of the walls.
        EXPECT_NE(pixel(80, 50), CLEAR) << c.what;
        EXPECT_FLOAT_EQ(depth(80, 50), c.farFaceShows ? 1001.0f - 1000.0f / 3.0f : 501.0f) << c.what;
        EXPECT_EQ(pixel(45, 50), CLEAR) << c.what;
        EXPECT_EQ(pixel(80, 20), CLEAR) << c.what;
        EXPECT_NE(pixel(55, 50), CLEAR) << c.what;
        EXPECT_EQ(depth(55, 50) > 501.5f, c.farFaceShows) << c.what;
        meshFree(cube);
    }
}

TEST_F(Raster, MeshesWithoutAUsableTextureDrawNothing) {
    Mesh m = screenMesh(INSIDE, {face(0, 1, 2)});
    m.transformed = 0;
    meshDraw(m);
    EXPECT_EQ(drawnPixels(), 0);
    m.transformed = 1;
    m.imageId = -1;
    meshDraw(m);
    EXPECT_EQ(drawnPixels(), 0);
    m.imageId = TEXTURE_SLOT;
    Image* slot = imageGet(TEXTURE_SLOT);
    slot->width = 48; // not a power of two
    meshDraw(m);
    EXPECT_EQ(drawnPixels(), 0);
    *slot = Image{}; // a load that failed: the id is kept, the slot is empty
    meshDraw(m);
    EXPECT_EQ(drawnPixels(), 0);
    setTexture(64, 64);
    meshDraw(m);
    EXPECT_GT(drawnPixels(), 0);
    frameClear(CLEAR);
    depthClear();
    meshFree(m);
    meshDraw(m);
    EXPECT_EQ(drawnPixels(), 0);
}

} // namespace

TEST_F(Raster, EdgesReachingTheInt32LimitsOnTheLeft) {
    // Row ends far left of the screen, down to exactly -2^31 (which the truncating conversion
    // returns for values it cannot hold as well): spans start at column 0 and run as they would
    // for a nearer edge.
    struct Case {
        std::vector<ScreenPoint> points;
        int total;
        std::vector<std::pair<int, int>> rows; // row, pixels drawn in it
        uint32_t firstPixel;                   // pixel (0, firstRow) with firstRow the first listed
    };
    const Case cases[] = {
        // The mirror image of a far-off vertex on the right: one pixel more a row from row 12.
        {{{140, 10, 10, 0, 0}, {140, 3e9f, 10, 0, 0}, {-3e9f, 3e9f, 10, -1e12f, 1e15f}},
         3916,
         {{11, 0}, {12, 1}, {13, 2}, {50, 39}, {99, 88}},
         CLEAR},
        // Two corners at exactly -2^31: row 51's span covers every column left of the third corner.
        {{{-2147483648.0f, 10, 10, 0, 0}, {150, 50, 10, 1, 0}, {-2147483648.0f, 90, 10, 0, 1}},
         150,
         {{51, 150}, {50, 0}, {52, 0}},
         0xFF00003Fu},
    };
    for (const Case& c : cases) {
        frameClear(CLEAR);
        depthClear();
        Mesh m = screenMesh(c.points, {face(0, 1, 2)});
        meshDraw(m);
        EXPECT_EQ(drawnPixels(), c.total) << c.points[0].x;
        for (const auto& [row, count] : c.rows) EXPECT_EQ(drawnInRow(row), count) << c.points[0].x << " row " << row;
        EXPECT_EQ(pixel(0, c.rows.front().first), c.firstPixel) << c.points[0].x;
        meshFree(m);
    }
}
