// The 3D scenes and the music box: the placements they give their meshes, the views they give the
// camera, and, where a frame shows what a counter did, whole frames against frames built by
// calling the renderer directly.
#include "show/assets.h"
#include "show/show.h"
#include "show/scenes.h"
#include "show/sequencer.h"

#include "convert/colour.h"
#include "convert/convert.h"
#include "convert/random.h"
#include "imaging/filter.h"
#include "imaging/frame.h"
#include "imaging/image.h"
#include "platform/clock.h"
#include "render3d/camera.h"
#include "render3d/campath.h"
#include "render3d/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t TEXTURE_ID = 0;
constexpr uint32_t BACKGROUND = 0x101010u;

using Bytes = std::vector<uint8_t>;

Bytes frameCopy() {
    return Bytes(frameGetBuffer(), frameGetBuffer() + FRAME_BYTES);
}

// A picture whose pixel word (0xAABBGGRR) at column x, row y is texel(x, y).
Image pictureMake(int32_t width, int32_t height, uint32_t (*texel)(int32_t x, int32_t y)) {
    Image image{};
    auto* words = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * width * height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) words[y * width + x] = texel(x, y);
    image.pixels = reinterpret_cast<uint8_t*>(words);
    image.width = static_cast<uint16_t>(width);
    image.height = static_cast<uint16_t>(height);
    while ((2 << image.widthLog2) <= width) ++image.widthLog2;
    return image;
}

// Small triangles scattered through a cube of half-side `extent` around the mesh's origin, each
// with both windings so that it shows from either side, textured with the test texture.
void meshScatter(Mesh& mesh, int32_t triangles, float extent, float size) {
    ASSERT_TRUE(meshAllocate(mesh, 3 * triangles, 2 * triangles));
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f; // 0..1
    };
    for (int32_t t = 0; t < triangles; ++t) {
        const float cx = (next() * 2 - 1) * extent, cy = (next() * 2 - 1) * extent,
                    cz = (next() * 2 - 1) * extent;
        Vertex* v = mesh.vertices + 3 * t;
        v[0].x = cx + size, v[0].y = cy, v[0].z = cz;
        v[1].x = cx, v[1].y = cy + size, v[1].z = cz;
        v[2].x = cx, v[2].y = cy, v[2].z = cz + size;
        for (int32_t k = 0; k < 3; ++k) v[k].u = next(), v[k].v = next();
        mesh.faces[2 * t] = Face{3 * t, 3 * t + 1, 3 * t + 2};
        mesh.faces[2 * t + 1] = Face{3 * t, 3 * t + 2, 3 * t + 1};
    }
    meshComputeBounds(mesh);
    ASSERT_TRUE(meshBuildEdges(mesh));
    meshComputeNormals(mesh);
    mesh.imageId = TEXTURE_ID;
}

// A closed path through the given world points, stored as the file holds them (vertical third).
void pathSet(CameraPath& path, const std::vector<Vector3>& eyes, const std::vector<Vector3>& targets) {
    path.count = static_cast<uint32_t>(eyes.size());
    path.eye = static_cast<Vector3*>(std::malloc(sizeof(Vector3) * eyes.size()));
    path.target = static_cast<Vector3*>(std::malloc(sizeof(Vector3) * targets.size()));
    for (size_t i = 0; i < eyes.size(); ++i) {
        path.eye[i] = {eyes[i].x, eyes[i].z, eyes[i].y};
        path.target[i] = {targets[i].x, targets[i].z, targets[i].y};
    }
}

::testing::AssertionResult sameMatrix(const Matrix4& got, const Matrix4& want) {
    for (int32_t i = 0; i < 16; ++i) {
        if (got.m[i] != want.m[i]) {
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << got.m[i] << " instead of " << want.m[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// The view of a look-at from eye to target under the projection near, far, fov.
Matrix4 lookAtView(int32_t near, int32_t far, float fov, Vector3 eye, Vector3 target, Vector3 up) {
    cameraSetProjection(camera, near, far, fov);
    cameraLookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, up.x, up.y, up.z);
    return camera.viewProj;
}

struct Scenes3d : ::testing::Test {
    void SetUp() override {
        frameCreate();
        frameClear(BACKGROUND);
        std::memset(showTunnelFeedback(), 0, FRAME_BYTES);
        frameSetTime(0);
        randomSetState(1);
        scene3dReset();
        sceneMachinesReset();
        sequencerReset();
        convertReset();
        clockSetVirtual(0);
        cameraSet(0, 50, -100, 0, 0, 0); // where the loader leaves the camera
        cameraSetProjection(camera, 1, 1000, 240);
        depthClear();
        *imageGet(TEXTURE_ID) = pictureMake(16, 16, [](int32_t x, int32_t y) {
            return static_cast<uint32_t>(x * 16) | static_cast<uint32_t>(y * 16) << 8 |
                   static_cast<uint32_t>((x ^ y) * 16) << 16 | 0xFF000000u;
        });
    }
    void TearDown() override {
        for (Mesh* m : {&assets.kgearMesh, &assets.tinesMesh, &assets.cylinderMesh, &assets.gearMesh,
                        &assets.cogShaftMesh, &assets.spikeShaftMesh, &assets.fieldGearMesh,
                        &assets.fieldTwoSmallGearMesh, &assets.fieldTwoLargeGearMesh})
            meshFree(*m);
        for (Mesh& m : assets.clockObjects) meshFree(m);
        for (Image* image : {&assets.tunnelPicture, &assets.coolPicture}) imageFree(image);
        for (CameraPath* path : {&assets.clockPath, &assets.gearFieldPath, &assets.gearFieldTwoPath})
            cameraPathFree(*path);
        std::free(assets.gearFieldGears);
        std::free(assets.gearFieldTwoGears);
        assets = SceneAssets{};
        imageFreeAll();
        clockSetReal();
        frameSetTime(0);
    }
};

TEST_F(Scenes3d, ClockHandsTurnBackwardsFromZeroWithTheSceneTime) {
    assets.clockObjectCount = 3;
    for (int32_t i = 0; i < 3; ++i) {
        meshScatter(assets.clockObjects[i], 1, 1, 1);
        assets.clockObjects[i].posX = 10.0f * i;
        assets.clockObjects[i].posZ = 20.0f * i;
        assets.clockObjects[i].posY = 30.0f * i;
    }
    assets.minuteHandIndex = 2;
    assets.hourHandIndex = 1;
    assets.clockObjects[0].rotY = 0.5f; // the face itself never turns
    pathSet(assets.clockPath, {{0, 0, -50}}, {{0, 0, 0}});
    struct Case {
        int32_t t;
        float minute, hour;
    } cases[] = {{0, 0.0f, 0.0f}, {1000, -4.0f, -0.06666667f}, {2500, -10.0f, -0.16666667f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.t) + " ms");
        for (Mesh& m : assets.clockObjects) m.transformed = 0;
        selectGlyphRamp(3);
        sceneClockFace(c.t, 77777);
        EXPECT_EQ(assets.clockObjects[2].rotY, c.minute);
        EXPECT_FLOAT_EQ(assets.clockObjects[1].rotY, c.hour);
        EXPECT_EQ(assets.clockObjects[0].rotY, 0.5f);
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(assets.clockObjects[i].transformed, 1) << "object " << i;
            EXPECT_EQ(assets.clockObjects[i].posX, 10.0f * i);
            EXPECT_EQ(assets.clockObjects[i].posZ, 20.0f * i);
            EXPECT_EQ(assets.clockObjects[i].posY, 30.0f * i);
        }
        EXPECT_EQ(assets.clockObjects[3].transformed, 0); // beyond the count
        EXPECT_EQ(currentGlyphRampIndex(), 0);
        EXPECT_EQ(camera.near, 1.0f);
        EXPECT_EQ(camera.far, 10000.0f);
        EXPECT_EQ(camera.fov, 240.0f);
    }
}

// The three path scenes sample their path by show time alone: a quarter of the loop lands on the
// second point of a four-point path, and a whole loop later the view repeats, whatever the scene
// time. The gear fields keep the projection in force.
TEST_F(Scenes3d, PathScenesLoopTheirViewWithTheShowTime) {
    const std::vector<Vector3> eyes = {{0, 40, -200}, {200, 60, 0}, {0, 80, 200}, {-200, 60, 0}};
    const std::vector<Vector3> targets = {{0, 0, 0}, {10, 5, 0}, {0, 10, 10}, {-10, 5, 0}};
    pathSet(assets.clockPath, eyes, targets);
    pathSet(assets.gearFieldPath, eyes, targets);
    pathSet(assets.gearFieldTwoPath, eyes, targets);
    struct Case {
        const char* what;
        void (*draw)(int32_t sceneTime, int32_t showTime);
        int32_t period;
        int32_t near, far; // the projection the view is built with
    } cases[] = {
        {"clock face", sceneClockFace, 6000, 1, 10000},
        {"gear field", sceneGearField, 6000, 2, 800},
        {"gear field two", sceneGearFieldTwo, 9000, 2, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto view = [&](int32_t sceneTime, int32_t showTime) {
            cameraSetProjection(camera, 2, 800, 200);
            c.draw(sceneTime, showTime);
            return camera.viewProj;
        };
        const Matrix4 quarter = view(0, c.period / 4);
        EXPECT_EQ(camera.near, static_cast<float>(c.near));
        EXPECT_EQ(camera.far, static_cast<float>(c.far));
        EXPECT_EQ(camera.fov, c.far == 800 ? 200.0f : 240.0f);
        EXPECT_TRUE(
            sameMatrix(quarter, lookAtView(c.near, c.far, camera.fov, eyes[1], targets[1], {0, 1, 0})));
        for (int32_t s : {0, c.period / 4, 4321}) {
            SCOPED_TRACE("show time " + std::to_string(s));
            const Matrix4 first = view(0, s);
            EXPECT_TRUE(sameMatrix(view(5000, s), first));
            EXPECT_TRUE(sameMatrix(view(2345, s + c.period), first));
            EXPECT_FALSE(sameMatrix(view(0, s + c.period / 2), first));
        }
    }
}

// One gear mesh drawn 49 times from a camera that steps over a 7 by 7 grid; neighbours turn in
// opposite senses and those with sign +1 carry the extra twelfth of a turn.
TEST_F(Scenes3d, GearGridDrawsFortyNineGearsTurningInOppositeSenses) {
    Mesh& gear = assets.gearMesh;
    meshScatter(gear, 300, 70, 3);
    for (int32_t frame = 1; frame < 100; ++frame) sceneGearGrid(0, 0, 0);
    cameraSetProjection(camera, 1, 1000, 150);
    frameClear(BACKGROUND);
    depthClear();
    selectGlyphRamp(0);
    sceneGearGrid(0, 0, 0); // the frame with T = 100
    const Bytes got = frameCopy();
    EXPECT_EQ(currentGlyphRampIndex(), 2);
    // The 49th gear is drawn with sign -1 like the first, and the gear itself never moves.
    EXPECT_EQ(gear.rotX, -5.03f);
    EXPECT_EQ(gear.rotY, 1.72f);
    EXPECT_EQ(gear.rotZ, 1.72f);
    EXPECT_EQ(gear.posX, 0.0f);
    EXPECT_EQ(gear.posY, 0.0f);
    EXPECT_EQ(gear.posZ, 0.0f);

    const float T = 100;
    const float rotX[2] = {-5.03f, static_cast<float>(double{6.28f / 12} + 5.03)}; // sign -1, sign +1
    const float grid[7] = {-18, -9, 0, 9, 18, 27, 36};
    const float a = static_cast<float>(20 * std::sin(T / 166));
    frameClear(BACKGROUND);
    depthClear();
    int32_t visibleDraws = 0;
    for (int32_t n = 0; n < 49; ++n) {
        cameraSet(static_cast<float>(20 * std::sin(T / 70) + grid[n / 7]),
                  static_cast<float>(20 * std::sin(T / 60) + grid[n % 7]),
                  static_cast<float>(10 * std::sin(T / 200) - 19), a, a, 0);
        cameraSetProjection(camera, 1, 1000, 150);
        cameraUpdate(camera);
        gear.rotX = rotX[n % 2];
        const Bytes before = frameCopy();
        meshTransform(gear);
        meshDraw(gear);
        visibleDraws += frameCopy() != before;
    }
    EXPECT_EQ(visibleDraws, 49); // so the frame shows every draw, and a 48th or 50th would show
    EXPECT_TRUE(got == frameCopy());
}

TEST_F(Scenes3d, GearOrbitTurnsItsGearAndFollowsTheTickCounter) {
    Mesh& gear = assets.gearMesh;
    gear.posX = 5, gear.posY = 6, gear.posZ = 7;
    sceneGearOrbit(0, 0, 0);
    EXPECT_EQ(gear.rotX, 1.01f);
    EXPECT_EQ(gear.rotZ, 1.01f / 10 + 1.72f);
    EXPECT_EQ(gear.rotY, 1.72f);
    EXPECT_EQ(gear.posX, 0.0f);
    EXPECT_EQ(gear.posY, 0.0f);
    EXPECT_EQ(gear.posZ, 0.0f);
    const Matrix4 atZero = camera.viewProj;
    sceneGearOrbit(5000, 9000, 3);
    EXPECT_EQ(gear.rotX, 1.01f + 0.01f);
    // At tick 0 the eye stands at (7, 130, -30), looks a tenth of a radian ahead and rolls with up (1, 0, 0).
    cameraSetProjection(camera, 1, 1000, 240);
    cameraLookAtTransposed(7, 130, -30, static_cast<float>(10 * std::cos(0.1) - 3),
                           static_cast<float>(60 * std::cos(0.1) + 70),
                           static_cast<float>(30 * std::sin(0.1) - 31), 1, 0, 0);
    EXPECT_TRUE(sameMatrix(atZero, camera.viewProj));
    // The scene and show times do not move it; the tick counter does.
    sceneGearOrbit(0, 0, 0);
    EXPECT_TRUE(sameMatrix(camera.viewProj, atZero));
    clockSetVirtual(1000);
    sceneGearOrbit(0, 0, 0);
    EXPECT_FALSE(sameMatrix(camera.viewProj, atZero));
}

constexpr Vector3 STILL_EYE = {100, 50, 200};

// The gear fields' placements, seen from an eye that stands still: the gear right below it and
// one 500 (or 600) units away.
TEST_F(Scenes3d, GearFieldSinksAndTipsGearsWithTheirDistance) {
    pathSet(assets.gearFieldPath, {STILL_EYE}, {{100, 0, 300}});
    struct Case {
        const char* what;
        GearPlacement gear;
        int32_t showTime;
        float posY, rotX, rotZ, rotY;
        float tolerance;
    } cases[] = {
        {"below the eye", {100, 200, 0.5f, 4}, 2000, 0, 0, 0, 2.5f, 0},
        {"at 500", {400, 600, 1, -2}, 3000, -197.25f, 7.67f, -1.515f, -0.5f, 0.005f},
        {"at 500 the other way", {-200, -200, 0, 0}, 0, -197.25f, 7.67f, -1.515f, 0, 0.005f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::free(assets.gearFieldGears);
        // A first gear whose placement the second overwrites.
        assets.gearFieldGears = static_cast<GearPlacement*>(std::malloc(2 * sizeof(GearPlacement)));
        assets.gearFieldGears[0] = {1, 2, 3, 4};
        assets.gearFieldGears[1] = c.gear;
        assets.gearFieldGearCount = 2;
        selectGlyphRamp(3);
        sceneGearField(1000, c.showTime);
        const Mesh& m = assets.fieldGearMesh;
        EXPECT_EQ(m.posX, c.gear.x);
        EXPECT_EQ(m.posZ, c.gear.z);
        EXPECT_NEAR(m.posY, c.posY, 0.01f);
        EXPECT_NEAR(m.rotX, c.rotX, c.tolerance);
        EXPECT_NEAR(m.rotZ, c.rotZ, c.tolerance / 5);
        EXPECT_EQ(m.rotY, c.rotY);
        EXPECT_EQ(currentGlyphRampIndex(), 0);
    }
}

TEST_F(Scenes3d, GearFieldWithoutGearsDrawsOnlyItsTunnel) {
    pathSet(assets.gearFieldPath, {STILL_EYE}, {{100, 0, 300}});
    meshScatter(assets.fieldGearMesh, 300, 60, 4);
    assets.gearFieldGears = static_cast<GearPlacement*>(std::malloc(sizeof(GearPlacement)));
    assets.gearFieldGears[0] = {100, 300, 0, 0};
    const auto draw = [](uint32_t gears) {
        std::memset(showTunnelFeedback(), 0, FRAME_BYTES);
        frameClear(BACKGROUND);
        depthClear();
        assets.gearFieldGearCount = gears;
        sceneGearField(700, 1000);
        return frameCopy();
    };
    const Bytes withoutGears = draw(0);
    const Bytes withGear = draw(1);
    std::memset(showTunnelFeedback(), 0, FRAME_BYTES);
    frameClear(BACKGROUND);
    sceneTunnelBackground(700, &assets.tunnelPicture);
    EXPECT_TRUE(withoutGears == frameCopy());
    EXPECT_FALSE(withGear == frameCopy());
}

// Gear field two picks the mesh by the tooth count's magnitude and turns each gear at a speed
// inversely proportional to it, the sign giving the sense.
TEST_F(Scenes3d, GearFieldTwoPicksTheGearAndItsSpeedByToothCount) {
    pathSet(assets.gearFieldTwoPath, {STILL_EYE}, {{100, 0, 300}});
    assets.gearFieldTwoGears = static_cast<GearPlacement*>(std::malloc(sizeof(GearPlacement)));
    assets.gearFieldTwoGearCount = 1;
    enum Size { SMALL, LARGE };
    struct Result {
        Size size;
        Mesh mesh;
    };
    const auto place = [](GearPlacement g, int32_t showTime) {
        Mesh* meshes[2] = {&assets.fieldTwoSmallGearMesh, &assets.fieldTwoLargeGearMesh};
        for (Mesh* m : meshes) m->posX = m->rotX = 1234.0f; // rotX is never written
        assets.gearFieldTwoGears[0] = g;
        sceneGearFieldTwo(500, showTime);
        EXPECT_NE(meshes[0]->posX == 1234.0f, meshes[1]->posX == 1234.0f); // exactly one was placed
        const Size size = meshes[0]->posX != 1234.0f ? SMALL : LARGE;
        EXPECT_EQ(meshes[size]->rotX, 1234.0f);
        return Result{size, *meshes[size]};
    };
    struct Case {
        float spin;
        Size size;
    } cases[] = {{28, SMALL}, {-28, SMALL}, {64, LARGE}, {-64, LARGE}, {27, LARGE}, {0.5f, LARGE}};
    for (const Case& c : cases) {
        SCOPED_TRACE("spin " + std::to_string(c.spin));
        EXPECT_EQ(place({100, 200, 0, c.spin}, 1000).size, c.size);
    }
    const float turn28 = place({100, 200, 0, 28}, 1000).mesh.rotY;
    EXPECT_NEAR(turn28, 3.1415927 / 28 * 25, 1e-6);
    EXPECT_EQ(place({100, 200, 0, -28}, 1000).mesh.rotY, -turn28);
    EXPECT_NEAR(place({100, 200, 0, 64}, 1000).mesh.rotY / turn28, 28.0 / 64, 1e-6);
    EXPECT_NEAR(place({100, 200, 0.75f, 28}, 2000).mesh.rotY, 2 * turn28 + 0.75f, 1e-5);
    // Its distance law runs to 600: there a gear has sunk by 250 (0.3 pi)^4 and tipped by pi about z.
    const Result far = place({460, 680, 0, 64}, 1000);
    EXPECT_NEAR(far.mesh.posY, -197.25f, 0.01f);
    EXPECT_NEAR(far.mesh.rotZ, -3.1415927f, 1e-6);
    EXPECT_EQ(far.mesh.posX, 460.0f);
    EXPECT_EQ(far.mesh.posZ, 680.0f);
    const Result below = place({100, 200, 0, 28}, 1000);
    EXPECT_EQ(below.mesh.posY, 0.0f);
    EXPECT_EQ(below.mesh.rotZ, 0.0f);
}

// The spiral's phase U grows by 0.005 per drawn frame: the eye moves out to the far view on the
// frame where U first exceeds 5 and U restarts at 0, with the near view, where it would exceed 10.
TEST_F(Scenes3d, GearSpiralSwitchesItsViewWithItsPhase) {
    enum View { NEAR_VIEW, FAR_VIEW };
    struct Case {
        int32_t frame;
        View view;
        bool restarts;
    } cases[] = {{1, NEAR_VIEW, false},   {999, NEAR_VIEW, false}, {1000, FAR_VIEW, false},
                 {1999, FAR_VIEW, false}, {2000, NEAR_VIEW, true}, {2001, NEAR_VIEW, false}};
    float U = 0; // the phase before the frame, stepped as the scene steps it
    int32_t frame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("frame " + std::to_string(c.frame));
        for (; frame < c.frame; ++frame) {
            if (frame > 0) U = U + 0.005f > 10 ? 0 : U + 0.005f;
            sceneGearSpiral(frame * 16, 0, 0);
        }
        const float before = U;
        const float after = c.restarts ? 0.0f : U + 0.005f;
        if (c.restarts) {
            EXPECT_GT(U + 0.005f, 10.0f);
        }
        const Matrix4 got = camera.viewProj;
        const float eyeX = c.view == FAR_VIEW ? 70.0f : 21.0f, eyeZ = c.view == FAR_VIEW ? -75.0f : -25.0f;
        const Vector3 eye = {eyeX, static_cast<float>(300 * std::sin(after) + 250), eyeZ};
        const Vector3 target = {0, static_cast<float>(300 * std::sin(1.1 * after) + 250), 0};
        const Vector3 up = {static_cast<float>(std::cos(before)), static_cast<float>(std::sin(before)), 0};
        EXPECT_TRUE(sameMatrix(got, lookAtView(1, 1000, 240, eye, target, up)));
    }
}

// The last of the thirty gears (i = 29) circles the axis at height 40 * 29; at scene time 0 its
// bobbing term sin(29) + 0.5 is clamped to 0.1, so it runs at the inner radius 60.
TEST_F(Scenes3d, GearSpiralPlacesItsTopGearOnTheInnerCircle) {
    Mesh& gear = assets.kgearMesh;
    gear.rotX = gear.rotZ = 1;
    sceneGearSpiral(0, 0, 0);
    EXPECT_EQ(gear.posY, 1160.0f);
    EXPECT_EQ(gear.posX, static_cast<float>(60 * std::sin(29.0)));
    EXPECT_EQ(gear.posZ, static_cast<float>(60 * std::cos(29.0)));
    EXPECT_EQ(gear.rotY, static_cast<float>(29 * 0.005f + 29 * 0.01));
    EXPECT_EQ(gear.rotX, 0.0f);
    EXPECT_EQ(gear.rotZ, 0.0f);
}

TEST_F(Scenes3d, MachineTurnsItsShaftsOnceAThousandthPerFrame) {
    for (int32_t frame = 0; frame < 1000; ++frame) sceneMachine(frame * 16, frame * 16, 0);
    const float T = 0.9999907f; // a thousand float steps of 0.001
    // The cog shaft's last draw is the second one, at 10 T; the spiked shaft turns at -30 T.
    EXPECT_EQ(assets.cogShaftMesh.rotY, 10 * T);
    EXPECT_EQ(assets.spikeShaftMesh.rotY, -30 * T);
    for (const Mesh* m : {&assets.cogShaftMesh, &assets.spikeShaftMesh}) {
        EXPECT_EQ(m->rotX, 3.14f);
        EXPECT_EQ(m->rotZ, 0.0f);
    }
    EXPECT_EQ(camera.near, 1.0f);
    EXPECT_EQ(camera.far, 1000.0f);
}

// The music box opens in grey and reaches full colour at ten seconds: the tunnel, the
// desaturation, the (here empty) meshes, the noise.
TEST_F(Scenes3d, MusicBoxDesaturationFadesOutOverTenSeconds) {
    assets.tunnelPicture = pictureMake(64, 64, [](int32_t x, int32_t y) {
        return static_cast<uint32_t>(x * 4) | static_cast<uint32_t>((x ^ y) * 4) << 8 |
               static_cast<uint32_t>(y * 4) << 16 | 0xFF000000u;
    });
    frameSetTime(3000);
    for (int32_t i = 0; i < FRAME_BYTES; ++i) showTunnelFeedback()[i] = static_cast<uint8_t>(i * 7);
    const Bytes feedback(showTunnelFeedback(), showTunnelFeedback() + FRAME_BYTES);
    struct Case {
        int32_t t;
        int32_t amount;
    } cases[] = {{0, 255}, {5000, 240}, {10000, 0}, {20000, 0}};
    const auto draw = [&](auto steps) {
        std::memcpy(showTunnelFeedback(), feedback.data(), FRAME_BYTES);
        randomSetState(99);
        frameClear(BACKGROUND);
        steps();
        return frameCopy();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.t) + " ms");
        const Bytes got = draw([&] { sceneMusicBox(c.t, 0, 0); });
        const auto reference = [&](int32_t amount) {
            return draw([&] {
                sceneTunnelBackground(c.t, &assets.tunnelPicture);
                frameDesaturate(frameGetBuffer(), 0, 0, 160, 100, static_cast<uint8_t>(amount));
                frameNoise(frameGetBuffer(), 0, 0, 160, 100, 96);
            });
        };
        EXPECT_TRUE(got == reference(c.amount));
        // Amounts 0 and 1 change no pixel (a pull of 1/255 truncates to nothing), so full colour is
        // told apart from a visible grey.
        for (int32_t other : {c.amount - 1, c.amount == 0 ? 16 : c.amount + 1}) {
            if (other >= 0 && other <= 255) {
                EXPECT_FALSE(got == reference(other)) << "amount " << other;
            }
        }
    }
}

// Sub-modes 0 to 2 look from a moving eye; any other keeps the view of the camera's stored
// position and angles. The cylinder and the gears follow the sub-mode time.
TEST_F(Scenes3d, MusicBoxCameraFollowsTheSubMode) {
    constexpr bool STORED = true;
    struct Case {
        int32_t subMode;
        bool stored;
        Vector3 eye, target;
    } cases[] = {
        // At a sub-mode time of 2000 ms: w = 2.
        {0, false, {-40, 40, 60}, {-50, 100, 0}},
        {1, false, {-100, 50, 30}, {0, 60, 0}},
        {2, false, {-100, -60, 30}, {0, -20, 0}},
        {3, STORED, {}, {}},
        {5, STORED, {}, {}},
        {15, STORED, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("sub-mode " + std::to_string(c.subMode));
        cameraSet(12, 34, -56, 30, 15, 5);
        cameraSetProjection(camera, 1, 1000, 240);
        sceneMusicBox(3000, 2000, c.subMode);
        const Matrix4 got = camera.viewProj;
        EXPECT_EQ(camera.near, 10.0f);
        EXPECT_EQ(camera.far, 500.0f);
        if (c.stored) {
            cameraSet(12, 34, -56, 30, 15, 5);
            cameraSetProjection(camera, 10, 500, 240);
            cameraUpdate(camera);
            EXPECT_TRUE(sameMatrix(got, camera.viewProj));
        } else {
            EXPECT_TRUE(sameMatrix(got, lookAtView(10, 500, 240, c.eye, c.target, {0, 0, 1})));
        }
        EXPECT_EQ(assets.tinesMesh.posX, -140.0f);
        EXPECT_EQ(assets.cylinderMesh.rotY, 4.0f);
        // The second gear is the last placement of the shared gear mesh.
        const Mesh& gear = assets.kgearMesh;
        EXPECT_EQ(gear.posX, -65.0f);
        EXPECT_EQ(gear.posY, 100.0f);
        EXPECT_EQ(gear.posZ, 65.0f);
        EXPECT_EQ(gear.rotY, static_cast<float>(0.26166666666666666 - 2));
        EXPECT_EQ(gear.rotX, 0.0f);
        EXPECT_EQ(gear.rotZ, 0.0f);
    }
}

} // namespace
