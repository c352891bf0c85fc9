// The spiral of gears over the tunnel, the machine of turning shafts and the music box.
#include "show/assets.h"
#include "show/scenes.h"

#include "imaging/filter.h"
#include "imaging/frame.h"
#include "render3d/camera.h"
#include "render3d/campath.h"
#include "render3d/raster.h"

#include <algorithm>
#include <cmath>

namespace {

// Per-frame counters. Written and read by their scene only; main thread.
struct {
    float spiralPhase = 0.0f; // sceneGearSpiral's U, 0..10
    float machineTurn = 0.0f; // sceneMachine's T
} sceneMachines;

// A mesh is drawn with environment mapping in every scene or in none. The mapping is skipped for a
// mesh the transform culled: nothing of it is drawn, and its next drawn frame maps it again first.
void meshRender(Mesh& mesh, bool envMap) {
    meshTransform(mesh);
    if (envMap && !mesh.culled) meshEnvMap(mesh);
    meshDraw(mesh);
}

} // namespace

void sceneGearSpiral(int32_t sceneTime, int32_t, int32_t) {
    float& U = sceneMachines.spiralPhase;
    const float su = static_cast<float>(std::sin(U)), cu = static_cast<float>(std::cos(U));
    sceneTunnelBackground(sceneTime, &assets.tunnelPicture);
    U += 0.005f;
    bool far = false;
    if (U > 10) {
        U = 0;
    } else {
        far = U > 5;
    }
    const double t = sceneTime;
    Mesh& gear = assets.kgearMesh;
    for (int32_t i = 0; i < 30; ++i) {
        const float level = static_cast<float>(40 * i);
        cameraSetProjection(camera, 1, 1000, 240);
        cameraUpdate(camera);
        const float eyeY = static_cast<float>(300 * std::sin(U) + 250);
        cameraLookAt(far ? 70.0f : 21.0f, eyeY, far ? -75.0f : -25.0f, 0.0f,
                     static_cast<float>(300 * std::sin(1.1 * U) + 250), 0.0f, cu, su, 0.0f);
        gear.rotY = static_cast<float>(i * U + i * 0.01);
        gear.rotX = 0;
        gear.rotZ = 0;
        // Higher gears bob faster: the period halves every eight gears.
        double p = 342.57;
        for (int32_t h = (i + 7) / 8; h > 0; --h) p /= 2;
        float o = static_cast<float>(std::sin(i + t / p) + 0.5);
        o = std::clamp(o, 0.1f, 0.9f);
        const float u = o - 0.1f;
        if (i % 2 == 0) {
            gear.posX = 0;
            gear.posZ = 0;
            gear.posY = level + 30 * u;
        } else {
            const double a = t / 400 + i;
            const float r = (u + 1) * 60;
            gear.posX = static_cast<float>(r * std::sin(a));
            gear.posZ = static_cast<float>(r * std::cos(a));
            gear.posY = level;
        }
        meshRender(gear, true);
    }
}

void sceneMachine(int32_t, int32_t, int32_t) {
    const float T = sceneMachines.machineTurn += 0.001f;
    const float a = static_cast<float>(3 * std::sin(30 * T) + 3);
    const float b = static_cast<float>(std::sin(20 * T) - 8);
    const float c = static_cast<float>(std::sin(10 * T) - 10);
    struct Draw {
        float x, y, z;
        Mesh* mesh;
        float rotY;
    };
    const Draw draws[3] = {
        {a + 3, b - 2, c, &assets.cogShaftMesh, T},
        {a, b, c, &assets.cogShaftMesh, 10 * T},
        {a - 4, b + 10, c, &assets.spikeShaftMesh, -30 * T},
    };
    for (const Draw& d : draws) {
        cameraSet(d.x, d.y, d.z, 20, 10, 0);
        cameraSetProjection(camera, 1, 1000, 240);
        cameraUpdate(camera);
        d.mesh->rotX = 3.14f;
        d.mesh->rotZ = 0;
        d.mesh->rotY = d.rotY;
        meshRender(*d.mesh, false);
    }
}

void sceneMusicBox(int32_t sceneTime, int32_t subModeTime, int32_t subMode) {
    uint8_t* frame = frameGetBuffer();
    const double k = std::min(sceneTime / 10000.0, 1.0);
    sceneTunnelBackground(sceneTime, &assets.tunnelPicture);
    // Opens in grey and reaches full colour after ten seconds. Sub-mode 2 draws its own tunnel over
    // every pixel of this one (which then only leaves its trail in the feedback), so the grey
    // would be lost there.
    if (subMode != 2)
        frameDesaturate(frame, 0, 0, FRAME_WIDTH, FRAME_HEIGHT,
                        static_cast<uint8_t>(255 - std::trunc(255 * k * k * k * k)));
    cameraSetProjection(camera, 10, 500, 240);
    cameraUpdate(camera);
    const float w = static_cast<float>(subModeTime / 1000.0);
    switch (subMode) {
    case 0: cameraLookAt(-20 * w, 100 - 30 * w, 60, -50, 100, 0, 0, 0, 1); break;
    case 1: cameraLookAt(-100, 50, 30, 0, 100 - 20 * w, 0, 0, 0, 1); break;
    case 2:
        sceneTunnel(sceneTime, 0, 0);
        cameraSetProjection(camera, 10, 500, 240);
        cameraUpdate(camera);
        cameraLookAt(-100, -30 * w, 30, 0, 100 - 60 * w, 0, 0, 0, 1);
        break;
    default: break; // the view of the camera's stored position and angles
    }
    assets.tinesMesh.posX = -140;
    meshRender(assets.tinesMesh, false);
    assets.cylinderMesh.rotY = static_cast<float>(subModeTime / 500.0);
    meshRender(assets.cylinderMesh, true);
    Mesh& gear = assets.kgearMesh;
    gear.posX = 0;
    gear.posY = 100;
    gear.posZ = 0;
    gear.rotY = w;
    gear.rotX = 0;
    gear.rotZ = 0;
    meshRender(gear, true);
    gear.posX = -65;
    gear.posZ = 65;
    gear.rotY = static_cast<float>(0.26166666666666666 - w);
    meshRender(gear, true);
    frameNoise(frame, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, 96);
}

void sceneMachinesReset() {
    sceneMachines.spiralPhase = 0.0f;
    sceneMachines.machineTurn = 0.0f;
}
