/*
 * Writes small camera path files to a scratch folder, loads them and checks the points sampled
 * around the closed loop, then checks two look-at cameras by projecting single points. In the path
 * tests, bytes go from animBytes through TempDir to cameraPathLoad, and the loaded path then goes
 * to cameraPathSample. The look-at tests work on one global camera, which project reads, so a
 * camera call must come before the projections that depend on it. The LookAt fixture resets that
 * camera before each of its tests.
 */
#include "render3d/campath.h"

#include "render3d/camera.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zk_anim_XXXXXX").string();
        // mkdtemp replaces the X characters in place and returns the same buffer, so it needs a
        // writable string; path copies the result before pattern goes out of scope.
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string file = (path / name).string();
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // it, so the loader finds the complete file.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return file;
    }
};

void putWord(std::vector<uint8_t>& out, uint32_t w) {
    // Low byte first whatever the host's byte order: 4 becomes 04 00 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}
void putFloat(std::vector<uint8_t>& out, float f) {
    uint32_t w;
    // Copies the bit pattern; a cast would convert the value, turning 1.0 into 1 instead of
    // 0x3F800000.
    std::memcpy(&w, &f, 4);
    putWord(out, w);
}

// The bytes of an .anim file: count, eye points, target points.
std::vector<uint8_t> animBytes(uint32_t count, const std::vector<Vector3>& eye, const std::vector<Vector3>& target) {
    std::vector<uint8_t> out;
    // The count is written as given, not taken from the lists. Four points make 4 + 4 * 12 + 4 *
    // 12 = 100 bytes.
    putWord(out, count);
    for (const Vector3& p : eye) {
        putFloat(out, p.x);
        putFloat(out, p.y);
        putFloat(out, p.z);
    }
    for (const Vector3& p : target) {
        putFloat(out, p.x);
        putFloat(out, p.y);
        putFloat(out, p.z);
    }
    return out;
}

// Eye points (i, 10 i, 100 i) stored with the vertical axis third; targets negated.
const std::vector<Vector3> EYES = {{0, 0, 0}, {1, 10, 100}, {2, 20, 200}, {3, 30, 300}};
// Each axis has its own factor and the two lists differ in sign, so a mixed-up axis or list shows
// in the value: -200 can only be target 2's third coordinate.
const std::vector<Vector3> TARGETS = {{0, 0, 0}, {-1, -10, -100}, {-2, -20, -200}, {-3, -30, -300}};

TEST(CameraPath, LoadsAndSamplesWithTheAxesExchanged) {
    TempDir dir;
    CameraPath path{};
    ASSERT_TRUE(cameraPathLoad(dir.write("p.anim", animBytes(4, EYES, TARGETS)).c_str(), path));
    ASSERT_EQ(path.count, 4u);
    EXPECT_EQ(path.eye[1].z, 100.0f); // held in the file's order
    Vector3 eye, target;

    cameraPathSample(path, 0.0f, eye, target);
    EXPECT_EQ(eye.x, 0.0f);
    EXPECT_EQ(eye.y, 0.0f);
    EXPECT_EQ(target.x, 0.0f);

    cameraPathSample(path, 0.5f, eye, target); // point 2
    EXPECT_EQ(eye.x, 2.0f);
    EXPECT_EQ(eye.y, 200.0f); // the stored third coordinate is the world's y
    EXPECT_EQ(eye.z, 20.0f);
    EXPECT_EQ(target.x, -2.0f);
    EXPECT_EQ(target.y, -200.0f);
    EXPECT_EQ(target.z, -20.0f);

    Vector3 quarterEye, quarterTarget;
    cameraPathSample(path, 0.25f, quarterEye, quarterTarget);
    // Whole turns are dropped: 1.25 samples like 0.25, which is 0.25 * 4 = point 1.
    cameraPathSample(path, 1.25f, eye, target);
    EXPECT_EQ(eye.x, quarterEye.x);
    EXPECT_EQ(eye.y, quarterEye.y);
    EXPECT_EQ(target.z, quarterTarget.z);
    EXPECT_EQ(eye.x, 1.0f);

    cameraPathSample(path, 0.375f, eye, target); // halfway from point 1 to point 2
    EXPECT_EQ(eye.x, 1.5f);
    EXPECT_EQ(eye.y, 150.0f);
    EXPECT_EQ(eye.z, 15.0f);

    // Just below 1: between the last point and the first, the loop being closed.
    cameraPathSample(path, 0.96875f, eye, target); // t = 3.875
    // The last segment runs from x = 3 back to x = 0, so 0.875 of the way along it gives 0.375.
    EXPECT_EQ(eye.x, 3.0f + 0.875f * (0.0f - 3.0f));
    EXPECT_GT(eye.x, 0.0f);
    EXPECT_LT(eye.x, 3.0f);
    cameraPathFree(path);
    EXPECT_EQ(path.count, 0u);
}

TEST(CameraPath, StoredPointIsReturnedWithItsLastTwoCoordinatesExchanged) {
    TempDir dir;
    CameraPath path{};
    ASSERT_TRUE(cameraPathLoad(dir.write("one.anim", animBytes(1, {{1, 2, 3}}, {{4, 5, 6}})).c_str(), path));
    Vector3 eye, target;
    // With one point the loop leads from that point to itself, so a fraction of 0.7 changes
    // nothing.
    cameraPathSample(path, 0.7f, eye, target);
    EXPECT_EQ(eye.x, 1.0f);
    EXPECT_EQ(eye.y, 3.0f);
    EXPECT_EQ(eye.z, 2.0f);
    EXPECT_EQ(target.y, 6.0f);
    EXPECT_EQ(target.z, 5.0f);
    cameraPathFree(path);
}

TEST(CameraPath, BadFilesAreRefused) {
    TempDir dir;
    std::vector<uint8_t> shortOne = animBytes(4, EYES, TARGETS);
    // One byte less than the count requires is enough for a refusal.
    shortOne.pop_back();
    std::vector<uint8_t> huge;
    // The size needed is 4294967295 * 24 + 4, which does not fit in 32 bits; the expected message
    // shows that it must be worked out in a wider type.
    putWord(huge, 0xFFFFFFFFu);
    // A message starting with a colon gets the case's file name put in front before the
    // comparison; the missing-file case carries its full text already.
    struct Case {
        std::string file;
        std::string message;
    };
    const std::string missing = (dir.path / "missing.anim").string();
    const Case cases[] = {
        {missing, missing + ": cannot be opened\n"},
        {dir.write("short.anim", shortOne), ": holds 99 bytes, but its count of 4 points needs 100\n"},
        {dir.write("huge.anim", huge), ": holds 4 bytes, but its count of 4294967295 points needs 103079215084\n"},
        {dir.write("tiny.anim", {1, 0}), ": too short for its point count\n"},
        {dir.write("empty.anim", animBytes(0, {}, {})), ": holds no points\n"},
    };
    for (const Case& c : cases) {
        CameraPath path{};
        testing::internal::CaptureStdout();
        EXPECT_FALSE(cameraPathLoad(c.file.c_str(), path));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.message[0] == ':' ? c.file + c.message : c.message);
        EXPECT_EQ(path.count, 0u);
        EXPECT_EQ(path.eye, nullptr);
        // An empty path samples as the origin.
        Vector3 eye{9, 9, 9}, target{9, 9, 9};
        // The nines show that both outputs are written even without points, not just left alone.
        cameraPathSample(path, 0.5f, eye, target);
        EXPECT_EQ(eye.x, 0.0f);
        EXPECT_EQ(target.z, 0.0f);
    }
}

// Screen position and depth of a world point under the camera's current viewProj.
Vertex project(float x, float y, float z) {
    Mesh m{};
    EXPECT_TRUE(meshAllocate(m, 1, 0));
    m.vertices[0].x = x;
    m.vertices[0].y = y;
    m.vertices[0].z = z;
    meshTransform(m);
    // Copied out before meshFree releases the vertex array.
    const Vertex v = m.vertices[0];
    meshFree(m);
    return v;
}

class LookAt : public testing::Test {
protected:
    void SetUp() override {
        cameraSet(0, 0, 0, 0, 0, 0);
        cameraSetProjection(camera, 1, 1000, 240);
        cameraUpdate(camera);
    }
};

TEST_F(LookAt, LooksAlongTheTargetDirection) {
    // From distance 10 the origin lands on the screen centre (80, 50). One unit aside moves a
    // point by 120 / 10 = 12 columns or 100 / 10 = 10 rows, and the depth is 1001 - 1000 / 10 =
    // 901.
    cameraLookAt(0, 0, -10, 0, 0, 0, 0, 1, 0);
    const Vertex origin = project(0, 0, 0);
    EXPECT_EQ(origin.clip.x, 80.0f);
    EXPECT_EQ(origin.clip.y, 50.0f);
    EXPECT_EQ(origin.clip.z, 901.0f);
    EXPECT_EQ(origin.behind, 0);
    EXPECT_EQ(project(1, 0, 0).clip.x, 68.0f);
    EXPECT_EQ(project(0, 1, 0).clip.y, 40.0f); // up shows higher

    // The left-right mirror of cameraSet's view.
    cameraLookAt(0, 0, 0, 0, 0, 1, 0, 1, 0);
    EXPECT_EQ(project(1, 0, 2).clip.x, 20.0f);
}

TEST_F(LookAt, LeavesPositionAnglesAndViewRotation) {
    // Values other than zero, so that a look-at call resetting the position or angles would be
    // noticed.
    cameraSet(1, 2, 3, 10, 20, 30);
    cameraUpdate(camera);
    const Camera before = camera;
    cameraLookAt(0, 0, -10, 0, 0, 0, 0, 1, 0);
    cameraLookAtTransposed(0, 0, -10, 0, 0, 0, 0, 1, 0);
    EXPECT_EQ(camera.posX, before.posX);
    EXPECT_EQ(camera.rotZ, before.rotZ);
    EXPECT_EQ(std::memcmp(&camera.viewRot, &before.viewRot, sizeof(Matrix4)), 0);
    EXPECT_NE(std::memcmp(&camera.viewProj, &before.viewProj, sizeof(Matrix4)), 0);
}

TEST_F(LookAt, TransposedVariantKeepsTheBasisInTheRows) {
    cameraLookAtTransposed(0, 0, -10, 0, 0, 0, 0, 1, 0);
    EXPECT_EQ(project(0, 0, 0).behind, -1);

    cameraLookAtTransposed(0, 0, 0, 0, 0, 1, 0, 1, 0);
    // For the same eye and target as cameraLookAt's +z view, the points in front are now those
    // with negative z. At distance 2 the column is 80 - 120 / 2 = 20.
    Vertex v = project(1, 0, -2);
    EXPECT_EQ(v.behind, 0);
    EXPECT_EQ(v.clip.x, 20.0f);
    EXPECT_EQ(v.clip.y, 50.0f);
    EXPECT_EQ(project(1, 0, 2).behind, -1);

    cameraLookAtTransposed(0, 0, 0, 1, 0, 0, 0, 1, 0);
    v = project(2, 0, 1);
    EXPECT_EQ(v.behind, 0);
    EXPECT_EQ(v.clip.x, 20.0f);
    EXPECT_EQ(v.clip.y, 50.0f);
    v = project(2, 1, 0);
    EXPECT_EQ(v.clip.x, 80.0f);
    EXPECT_EQ(v.clip.y, 0.0f);
}

// The side vector is the cross product of view direction and up, which is zero when they are
// parallel. No sideways or vertical offset survives, so points at different places and depths
// share the centre.
TEST_F(LookAt, ViewParallelToUpCollapsesOntoTheCentre) {
    for (int variant = 0; variant < 2; ++variant) {
        if (variant == 0) {
            cameraLookAt(0, -10, 0, 0, 0, 0, 0, 1, 0);
        } else {
            cameraLookAtTransposed(0, -10, 0, 0, 0, 0, 0, 1, 0);
        }
        for (const Vector3& p : {Vector3{0, 0, 0}, Vector3{5, 3, -7}, Vector3{-20, 40, 9}}) {
            const Vertex v = project(p.x, p.y, p.z);
            EXPECT_EQ(v.clip.x, 80.0f) << variant;
            EXPECT_EQ(v.clip.y, 50.0f) << variant;
        }
    }
}

} // namespace
