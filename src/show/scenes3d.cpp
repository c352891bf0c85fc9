// The 3D scenes: the clock face, the gear grid, the gear orbit and the two gear fields flown
// through along recorded camera paths. Each paints one frame from its time arguments; the two
// counters below advance once per drawn frame, so their speed follows the frame rate.
#include "show/assets.h"
#include "show/show.h"
#include "show/scenes.h"

#include "convert/colour.h"
#include "imaging/frame.h"
#include "imaging/warp.h"
#include "platform/clock.h"
#include "render3d/camera.h"
#include "render3d/campath.h"
#include "render3d/fastmath.h"
#include "render3d/raster.h"

#include <cmath>

namespace {

constexpr float PI_F = 3.1415927f;
constexpr float DISTANCE_LAW_SCALE = 0.3f;

// Per-frame counters. Written and read by their scene only; main thread.
struct {
    float gridFrames = 0.0f; // sceneGearGrid's T
    float orbitSpin = 1.0f;  // sceneGearOrbit's C
} scene3d;

// A mesh is drawn with environment mapping in every scene or in none. The mapping is skipped for a
// mesh the transform culled: nothing of it is drawn, and its next drawn frame maps it again first.
void meshRender(Mesh& mesh, bool envMap) {
    meshTransform(mesh);
    if (envMap && !mesh.culled) meshEnvMap(mesh);
    meshDraw(mesh);
}

// The same with the mapping, for a mesh drawn at many placements in one frame: the mapping depends
// on the mesh's normals alone, so once it is done (at the first placement that is not culled) the
// later ones would only write the same values again. `mapped` starts false each frame.
void meshRenderMapped(Mesh& mesh, bool& mapped) {
    meshTransform(mesh);
    if (!mapped && !mesh.culled) {
        meshEnvMap(mesh);
        mapped = true;
    }
    meshDraw(mesh);
}

// The phase of a loop of `periodSeconds` at show time s, in 0..1.
double loopPhase(int32_t showTime, double periodSeconds) {
    double phase = std::fmod(showTime / 1000.0 / periodSeconds, 1.0);
    if (phase < 0) phase += 1.0;
    return phase;
}

void lookAlongPath(const CameraPath& path, double phase, Vector3& eye) {
    Vector3 target{};
    cameraPathSample(path, static_cast<float>(phase), eye, target);
    cameraLookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, 0.0f, 1.0f, 0.0f);
}

// Horizontal distance of a gear from the eye.
double gearDistance(const GearPlacement& g, const Vector3& eye) {
    const double dx = g.x - eye.x;
    const double dz = g.z - eye.z;
    return std::sqrt(dx * dx + dz * dz);
}

} // namespace

void sceneTunnelBackground(int32_t sceneTime, const Image* picture) {
    const float t = static_cast<float>(sceneTime);
    const float cx = fastSin(t / 1314.0f) * 80.0f + 80.0f;
    const float cy = fastSin(t / 2628.0f) * 50.0f + 50.0f;
    drawTunnel(cx, cy, picture, frameGetBuffer(), reinterpret_cast<uint32_t*>(showTunnelFeedback()));
}

void sceneClockFace(int32_t sceneTime, int32_t showTime) {
    cameraSetProjection(camera, 1, 10000, 240);
    Vector3 eye{};
    lookAlongPath(assets.clockPath, loopPhase(showTime, 6.0), eye);
    // Both hands start at 0 when the scene is entered and turn the negative way, the hour hand
    // sixty times slower than the minute hand.
    const double k = -sceneTime / 1000.0;
    if (assets.clockObjectCount > 0) {
        assets.clockObjects[assets.minuteHandIndex].rotY = static_cast<float>(k * 4);
        assets.clockObjects[assets.hourHandIndex].rotY = static_cast<float>(k * 0.06666667);
    }
    for (int32_t i = 0; i < assets.clockObjectCount; ++i) meshRender(assets.clockObjects[i], false);
    selectGlyphRamp(0);
}

void sceneGearGrid(int32_t, int32_t, int32_t) {
    selectGlyphRamp(2);
    const float T = scene3d.gridFrames += 1.0f;
    static constexpr float GRID[7] = {-18, -9, 0, 9, 18, 27, 36};
    int32_t sign = 1;
    Mesh& gear = assets.gearMesh;
    for (float gx : GRID) {
        for (float gy : GRID) {
            // One gear, drawn 49 times by moving a gently swaying camera instead of the gear.
            const float a = static_cast<float>(20 * std::sin(T / 166));
            cameraSet(static_cast<float>(20 * std::sin(T / 70) + gx), static_cast<float>(20 * std::sin(T / 60) + gy),
                      static_cast<float>(10 * std::sin(T / 200) - 19), a, a, 0.0f);
            cameraSetProjection(camera, 1, 1000, 150);
            cameraUpdate(camera);
            gear.rotY = 1.72f;
            gear.rotZ = 1.72f;
            sign = -sign;
            // Neighbours turn the opposite way; every second gear carries a twelfth of a turn more so
            // that the teeth interlock.
            gear.rotX = static_cast<float>((sign > 0 ? 6.28f / 12 : 0.0f) + sign * T * 0.001 * 50.3);
            meshRender(gear, false);
        }
    }
}

void sceneGearOrbit(int32_t, int32_t, int32_t) {
    // Reads the tick counter itself, so its phase runs on from wherever the clock stands.
    const float b = static_cast<float>(clockTicks() / 200.0);
    const float C = scene3d.orbitSpin += 0.01f;
    cameraSet(0, 0, -25, 0, 0, 0);
    cameraSetProjection(camera, 1, 1000, 240);
    cameraUpdate(camera);
    const double e = b + 0.1;
    cameraLookAtTransposed(static_cast<float>(10 * std::cos(b) - 3), static_cast<float>(60 * std::cos(b) + 70),
                           static_cast<float>(30 * std::sin(b) - 30), static_cast<float>(10 * std::cos(e) - 3),
                           static_cast<float>(60 * std::cos(e) + 70), static_cast<float>(30 * std::sin(e) - 31),
                           static_cast<float>(std::cos(b)), static_cast<float>(std::sin(b)), 0.0f);
    Mesh& gear = assets.gearMesh;
    gear.posX = gear.posY = gear.posZ = 0.0f;
    gear.rotY = 1.72f;
    gear.rotX = C;
    gear.rotZ = C / 10 + 1.72f;
    meshRender(gear, false);
}

void sceneGearField(int32_t sceneTime, int32_t showTime) {
    sceneTunnelBackground(sceneTime, &assets.tunnelPicture);
    Vector3 eye{};
    lookAlongPath(assets.gearFieldPath, loopPhase(showTime, 6.0), eye);
    Mesh& gear = assets.fieldGearMesh;
    const double seconds = showTime / 1000.0;
    bool mapped = false;
    for (uint32_t i = 0; i < assets.gearFieldGearCount; ++i) {
        const GearPlacement& g = assets.gearFieldGears[i];
        // Gears below the eye stand level; with distance they sink and tip with the fourth power.
        const double d = gearDistance(g, eye);
        const double q = (d / 500) * DISTANCE_LAW_SCALE * PI_F;
        gear.posX = g.x;
        gear.posZ = g.z;
        gear.posY = static_cast<float>(-250 * q * q * q * q);
        gear.rotX = static_cast<float>(PI_F * std::pow(d / 400, 4));
        gear.rotZ = static_cast<float>(-PI_F * std::pow(d / 600, 4));
        gear.rotY = static_cast<float>(g.spin * seconds * 0.25 + g.angle);
        meshRenderMapped(gear, mapped);
    }
    selectGlyphRamp(0);
}

void sceneGearFieldTwo(int32_t sceneTime, int32_t showTime) {
    sceneTunnelBackground(sceneTime, &assets.tunnelPicture);
    Vector3 eye{};
    lookAlongPath(assets.gearFieldTwoPath, loopPhase(showTime, 9.0), eye);
    const double seconds = showTime / 1000.0;
    bool smallMapped = false, largeMapped = false;
    for (uint32_t i = 0; i < assets.gearFieldTwoGearCount; ++i) {
        const GearPlacement& g = assets.gearFieldTwoGears[i];
        const bool small = std::fabs(g.spin) == 28.0f;
        Mesh& gear = small ? assets.fieldTwoSmallGearMesh : assets.fieldTwoLargeGearMesh;
        const double d = gearDistance(g, eye);
        const double q = (d / 600) * DISTANCE_LAW_SCALE * PI_F;
        gear.posX = g.x;
        gear.posY = static_cast<float>(-250 * q * q * q * q);
        gear.rotZ = static_cast<float>(-PI_F * std::pow(d / 600, 4));
        gear.posZ = g.z;
        // Speed inversely proportional to the tooth count, so meshing gears keep their teeth in step.
        gear.rotY = static_cast<float>((PI_F / g.spin) * seconds * 25 + g.angle);
        meshRenderMapped(gear, small ? smallMapped : largeMapped);
    }
    selectGlyphRamp(0);
}

void scene3dReset() {
    scene3d.gridFrames = 0.0f;
    scene3d.orbitSpin = 1.0f;
}
