/*
 * Places single points in a mesh, runs them through the camera and the mesh transform, and
 * compares the resulting screen positions, depths, outcodes and normals with values worked out by
 * hand. The tests share the global camera, so those that transform a mesh set it up first:
 * position and angles, then the projection, then cameraUpdate, and after that meshTransform. The
 * environment map tests need no camera, as they work from the vertex normals alone. Many expected
 * values are compared exactly, so a change in the order of the float arithmetic can make a test
 * fail.
 */
#include "render3d/camera.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr float PI = 3.14159265f;

// The standard test camera: at the origin, no rotation, near 1, far 1000, fov 240.
void cameraAtOrigin() {
    cameraSet(0, 0, 0, 0, 0, 0);
    cameraSetProjection(camera, 1, 1000, 240);
    cameraUpdate(camera);
}

// A mesh of the given points (no faces), zeroed otherwise.
struct PointMesh {
    // Owns the arrays that meshAllocate gives it until the destructor frees them. The constructor
    // checks with EXPECT because an ASSERT, which returns from its function, cannot be used in a
    // constructor.
    Mesh mesh{};
    explicit PointMesh(const std::vector<Vector3>& points) {
        EXPECT_TRUE(meshAllocate(mesh, static_cast<int32_t>(points.size()), 0));
        for (size_t i = 0; i < points.size(); ++i) {
            mesh.vertices[i].x = points[i].x;
            mesh.vertices[i].y = points[i].y;
            mesh.vertices[i].z = points[i].z;
        }
    }
    ~PointMesh() { meshFree(mesh); }
    const Vertex& operator[](int i) const { return mesh.vertices[i]; }
};

TEST(Camera, ProjectionMapsCameraSpaceToTheScreen) {
    cameraAtOrigin();
    PointMesh m({{1, 0, 2}, {0, 1, 2}, {0, 0, 1}, {0, 0, 1000}, {0, 0, 10}});
    meshTransform(m.mesh);
    EXPECT_EQ(m.mesh.transformed, 1);
    // Worked through for (1, 0, 2): x is scaled by 1.5 and w is -z, so the divided x is 1.5 / -2 =
    // -0.75, and the screen x is 80 + 80 * 0.75 = 140. The next point has y 1, scaled by 2, which
    // divides to -1 and lands on row 0.
    EXPECT_EQ(m[0].clip.x, 140.0f);
    EXPECT_EQ(m[0].clip.y, 50.0f);
    EXPECT_EQ(m[1].clip.x, 80.0f);
    EXPECT_EQ(m[1].clip.y, 0.0f);
    EXPECT_EQ(m[2].clip.z, 1.0f);   // depth near on the near plane
    EXPECT_EQ(m[3].clip.z, 1000.0f); // far on the far plane
    // Depth runs with 1/z, not with z: near + far - near * far / z gives 901 at z = 10, although
    // that point lies close to the near plane.
    EXPECT_FLOAT_EQ(m[4].clip.z, 1001.0f - 1000.0f / 10.0f);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m[i].clip.w, 1.0f);
        EXPECT_EQ(m[i].behind, 0);
        EXPECT_EQ(m[i].clipCode, 0u) << i;
    }
}

TEST(Camera, ProjectionMatrixElements) {
    Camera c{};
    cameraSetProjection(c, 1, 1000, 240);
    Matrix4 p;
    matProjection(p, c);
    EXPECT_EQ(p.m[0], 1.5f);
    EXPECT_EQ(p.m[5], 2.0f);
    EXPECT_EQ(p.m[10], 1001.0f / 999.0f);
    // This element puts -z into w, so points in front of the eye have a negative w. Together with
    // the two z elements it makes the near plane divide to 1 and the far plane to -1.
    EXPECT_EQ(p.m[11], -1.0f);
    EXPECT_EQ(p.m[14], 1.0f * (1000.0f * -2.0f) / 999.0f);
    EXPECT_EQ(p.m[15], 0.0f);
    EXPECT_EQ(p.m[12], 0.0f);
    EXPECT_EQ(p.m[1], 0.0f);
}

TEST(Camera, PointsBehindTheEyeAreFlaggedAndMirrored) {
    cameraAtOrigin();
    PointMesh m({{1, 0, -2}, {5, 7, 0}});
    meshTransform(m.mesh);
    // Here w is +2, so the divided x is +0.75 and the point lands at 80 - 60 = 20 instead of 140.
    // The flag is needed because the position alone looks like a valid one on the screen.
    EXPECT_EQ(m[0].behind, -1);
    EXPECT_EQ(m[0].clip.x, 20.0f); // mirrored through the centre
    // On the eye's plane (w exactly 0): the screen centre, the middle depth, nothing flagged.
    EXPECT_EQ(m[1].behind, 0);
    EXPECT_EQ(m[1].clipCode, 0u);
    EXPECT_EQ(m[1].clip.x, 80.0f);
    EXPECT_EQ(m[1].clip.y, 50.0f);
    EXPECT_EQ(m[1].clip.z, (1000.0f + 1.0f) / 2.0f);
}

TEST(Camera, OutcodesUseStrictComparisons) {
    cameraAtOrigin();
    struct Case {
        Vector3 p;
        uint32_t code;
    };
    // At z = 3 the divided x is -x / 2 and the divided y is -2y / 3.
    const Case cases[] = {
        {{-2, 0, 3}, 0},                // divided x exactly 1
        {{-2.001f, 0, 3}, CLIP_RIGHT},  // just above 1
        {{2, 0, 3}, 0},                 // exactly -1
        {{2.001f, 0, 3}, CLIP_LEFT},
        {{0, 1.5f, 3}, 0},              // divided y exactly -1
        {{0, 1.501f, 3}, CLIP_BOTTOM},
        {{0, -1.501f, 3}, CLIP_TOP},
        {{0, 0, 1}, 0},                 // the near plane itself
        {{0, 0, 0.9f}, CLIP_NEAR},
        {{0, 0, 2000}, CLIP_FAR},
        {{-9, 9, 0.5f}, CLIP_RIGHT | CLIP_BOTTOM | CLIP_NEAR},
    };
    for (const Case& c : cases) {
        PointMesh m({c.p});
        meshTransform(m.mesh);
        EXPECT_EQ(m[0].clipCode, c.code) << c.p.x << " " << c.p.y << " " << c.p.z;
    }
}

TEST(Camera, SetStoresNegatedRadiansAndUpdateTurnsByTheDegreesGiven) {
    cameraSet(0, 0, 0, 90, 0, 0);
    EXPECT_FLOAT_EQ(camera.rotY, -1.5708f);
    // Exact equality holds when the same float operations run in the same order and with 3.1416,
    // not with the PI above.
    EXPECT_EQ(camera.rotY, -90.0f * 3.1416f * 2.0f / 360.0f);
    EXPECT_EQ(camera.rotX, 0.0f);
    cameraSetProjection(camera, 1, 1000, 240);
    cameraUpdate(camera);
    // (-2, 0, 0) is straight ahead at distance 2, to table precision.
    PointMesh m({{-2, 0, 0}});
    meshTransform(m.mesh);
    EXPECT_NEAR(m[0].clip.x, 80.0f, 1e-3f);
    EXPECT_NEAR(m[0].clip.y, 50.0f, 1e-3f);
    EXPECT_NEAR(m[0].clip.z, 501.0f, 1e-3f);
    EXPECT_EQ(m[0].behind, 0);

    // The eye position is subtracted before the turn.
    cameraSet(10, 20, 30, 0, 0, 0);
    EXPECT_EQ(camera.posX, 10.0f);
    // The projection is not set again: cameraSet leaves it as it was. The point minus the eye is
    // (1, 0, 2), which gives column 140 as in the first test.
    cameraUpdate(camera);
    PointMesh n({{11, 20, 32}});
    meshTransform(n.mesh);
    EXPECT_EQ(n[0].clip.x, 140.0f);
    EXPECT_EQ(n[0].clip.y, 50.0f);
}

TEST(Camera, ProjectionRange) {
    Camera c{};
    cameraSetProjection(c, 1, 1000, 240);
    EXPECT_EQ(c.range, 999.0f);
    EXPECT_EQ(c.near, 1.0f);
    EXPECT_EQ(c.far, 1000.0f);
    EXPECT_EQ(c.fov, 240.0f);
    cameraSetProjection(c, 10, 500, 150);
    // The range is far minus near, 500 - 10 here.
    EXPECT_EQ(c.range, 490.0f);
    EXPECT_EQ(c.fov, 150.0f);
}

TEST(Camera, MeshTurnsAboutZThenXThenYThenMoves) {
    cameraAtOrigin();
    PointMesh m({{1, 0, 0}});
    m.mesh.rotZ = PI / 2;
    m.mesh.rotY = PI / 2;
    m.mesh.posZ = 10;
    meshTransform(m.mesh);
    // z first takes (1, 0, 0) to (0, 1, 0), which y leaves; moved to (0, 1, 10).
    EXPECT_NEAR(m[0].clip.x, 80.0f, 1e-3f);
    // At (0, 1, 10) the divided y is 2 / -10 = -0.2, which is 10 rows above the centre at 50.
    // Turning about y first would give (0, 0, -1), which z leaves alone, and the row would be 50.
    EXPECT_NEAR(m[0].clip.y, 40.0f, 1e-3f);
    // The bounds get clip coordinates without the divide.
    m.mesh.bounds[0] = Vertex{};
    m.mesh.bounds[0].x = 1;
    m.mesh.rotZ = m.mesh.rotY = 0;
    meshTransform(m.mesh);
    // The corner (1, 0, 0) moved to z = 10 keeps x * 1.5 and w = -10; divided, x would be -0.15.
    EXPECT_EQ(m.mesh.bounds[0].clip.x, 1.5f);
    EXPECT_EQ(m.mesh.bounds[0].clip.w, -10.0f);
}

TEST(Camera, NormalsTurnWithMeshAndCamera) {
    cameraAtOrigin();
    PointMesh m({{0, 0, 5}});
    m.mesh.vertices[0].normal[0] = 1.0f;
    m.mesh.rotY = PI / 2;
    meshTransform(m.mesh);
    EXPECT_NEAR(m[0].viewNormal[0], 0.0f, 1e-5f);
    EXPECT_NEAR(m[0].viewNormal[2], -1.0f, 1e-5f);
    // A camera turned the other way undoes it.
    cameraSet(0, 0, 0, 90, 0, 0);
    cameraUpdate(camera);
    meshTransform(m.mesh);
    // The mesh takes the normal (1, 0, 0) to (0, 0, -1), and the camera's quarter turn takes that
    // to (-1, 0, 0). The second transform starts again from the stored normal, not from the
    // earlier viewNormal.
    EXPECT_NEAR(m[0].viewNormal[0], -1.0f, 1e-4f);
    EXPECT_NEAR(m[0].viewNormal[2], 0.0f, 1e-4f);
}

TEST(Camera, EnvMapFollowsTheMeshSpaceNormals) {
    PointMesh m({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    const float normals[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) m.mesh.vertices[i].normal[k] = normals[i][k];
    meshEnvMap(m.mesh);
    EXPECT_EQ(m[0].u, 1.0f);
    EXPECT_EQ(m[0].v, 0.5f);
    EXPECT_EQ(m[1].u, 0.5f);
    EXPECT_EQ(m[1].v, 0.0f);
    // A normal along z gives the middle of the map: u comes from x and v from y, and z plays no
    // part.
    EXPECT_EQ(m[2].u, 0.5f);
    EXPECT_EQ(m[2].v, 0.5f);
}

// Meshes of several sizes (whole groups of four vertices and a rest): every vertex gets exactly
// nx / 2 + 1/2 and 1/2 - ny / 2, and nothing else of its record changes.
TEST(Camera, EnvMapGivesEachVertexItsOwnCoordinates) {
    // One vertex is a rest without a group, 4 and 8 are whole groups, 7 is a group and three, and
    // 13 is three groups and one.
    for (const int32_t count : {1, 4, 7, 8, 13}) {
        SCOPED_TRACE(count);
        PointMesh m(std::vector<Vector3>(static_cast<size_t>(count), Vector3{1, 2, 3}));
        uint32_t seed = static_cast<uint32_t>(count) * 977u;
        const auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits of the seed, less 2^23, give values from -1 up to just below 1,
            // which a float holds exactly. Seeding from count makes a failure repeatable.
            return static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
        };
        for (int32_t i = 0; i < count; ++i) {
            Vertex& v = m.mesh.vertices[i];
            for (float& n : v.normal) n = next();
            // The other fields get noise, so that a stray write to them shows up in the comparison
            // below.
            v.clip = {next(), next(), next(), next()};
            v.viewNormal[0] = next();
            v.clipCode = static_cast<uint32_t>(i);
        }
        std::vector<Vertex> before(m.mesh.vertices, m.mesh.vertices + count);
        meshEnvMap(m.mesh);
        for (int32_t i = 0; i < count; ++i) {
            Vertex want = before[static_cast<size_t>(i)];
            want.u = want.normal[0] * 0.5f + 0.5f;
            want.v = 0.5f - want.normal[1] * 0.5f;
            // The whole record is compared byte by byte, so u and v must match to the last bit.
            EXPECT_EQ(std::memcmp(&m[i], &want, sizeof want), 0) << "vertex " << i;
        }
    }
}

TEST(Camera, EachMeshUsesTheCameraCurrentAtItsTransform) {
    cameraAtOrigin();
    PointMesh a({{1, 0, 2}}), b({{1, 0, 2}});
    meshTransform(a.mesh);
    cameraSet(1, 0, 0, 0, 0, 0);
    cameraUpdate(camera);
    meshTransform(b.mesh);
    EXPECT_EQ(a[0].clip.x, 140.0f);
    // With the eye moved to x = 1 the point is straight ahead, at the centre column. Mesh a keeps
    // the result of its own transform.
    EXPECT_EQ(b[0].clip.x, 80.0f);
}

TEST(Camera, OnlyTheCurrentFrameIsTransformed) {
    cameraAtOrigin();
    Mesh m{};
    ASSERT_TRUE(meshAllocate(m, 1, 0));
    std::free(m.vertices);
    // meshAllocate made room for one frame, so the array is replaced by one for two. It must come
    // from the malloc family, as meshFree releases it at the end. With one vertex per frame, frame
    // 1 is vertices[1].
    m.vertices = static_cast<Vertex*>(std::calloc(2, sizeof(Vertex)));
    m.frameCount = 2;
    m.vertices[0] = Vertex{};
    m.vertices[1] = Vertex{};
    m.vertices[1].x = 1;
    m.vertices[1].z = 2;
    m.frameIndex = 1;
    meshTransform(m);
    EXPECT_EQ(m.vertices[1].clip.x, 140.0f);
    // A transformed vertex would have a clip.w of 1 here, as in the first test, so zero shows that
    // it was skipped.
    EXPECT_EQ(m.vertices[0].clip.w, 0.0f); // frame 0 untouched
    // A frame index outside the frames transforms nothing.
    m.frameIndex = 2;
    // A marker that the transform could not produce for this point, whose column is 140.
    m.vertices[1].clip.x = -7;
    meshTransform(m);
    EXPECT_EQ(m.vertices[1].clip.x, -7.0f);
    meshFree(m);
}

} // namespace
