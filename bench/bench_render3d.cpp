// The renderer's two per-frame stages on a 64-tooth gear that fills the frame: meshTransform
// (vertices per second) and meshDraw (triangles and pixels per second); and the 3D scenes that
// draw the most meshes, on the show's own data (run from the folder that holds data/).
#include "show/assets.h"
#include "show/scenes.h"
#include "imaging/frame.h"
#include "imaging/image.h"
#include "render3d/camera.h"
#include "render3d/mesh.h"
#include "render3d/raster.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t TEETH = 64;
constexpr int32_t PROFILE = TEETH * 4; // points round the rim: root, tip, tip, root per tooth
constexpr int32_t TEXTURE_SLOT = 127;

// A gear of outer radius 1 and thickness 0.2 centred on the origin in the x-y plane: four rings
// of PROFILE vertices (rim front and back, hole front and back) and two triangles per quad of the
// front and back faces, the rim and the hole.
void gearBuild(Mesh& m) {
    meshAllocate(m, PROFILE * 4, PROFILE * 8);
    const double pi = 3.14159265358979323846;
    for (int32_t i = 0; i < PROFILE; ++i) {
        const double angle = 2.0 * pi * i / PROFILE;
        const double rim = (i % 4 == 1 || i % 4 == 2) ? 1.0 : 0.88;
        const double hole = 0.3;
        const double radius[4] = {rim, rim, hole, hole};
        const double depth[4] = {-0.1, 0.1, -0.1, 0.1};
        for (int32_t ring = 0; ring < 4; ++ring) {
            Vertex& v = m.vertices[ring * PROFILE + i];
            v.x = static_cast<float>(radius[ring] * std::cos(angle));
            v.y = static_cast<float>(radius[ring] * std::sin(angle));
            v.z = static_cast<float>(depth[ring]);
            v.u = v.x * 0.5f + 0.5f;
            v.v = 0.5f - v.y * 0.5f;
        }
    }
    int32_t f = 0;
    const auto quad = [&](int32_t a, int32_t b, int32_t c, int32_t d) {
        m.faces[f++] = Face{a, b, c, 0, 0, 0, 0};
        m.faces[f++] = Face{a, c, d, 0, 0, 0, 0};
    };
    for (int32_t i = 0; i < PROFILE; ++i) {
        const int32_t j = (i + 1) % PROFILE;
        const int32_t rimFront = 0, rimBack = PROFILE, holeFront = 2 * PROFILE, holeBack = 3 * PROFILE;
        quad(rimFront + i, holeFront + i, holeFront + j, rimFront + j); // front (z = -0.1, toward the eye)
        quad(rimBack + j, holeBack + j, holeBack + i, rimBack + i);     // back
        quad(rimFront + j, rimBack + j, rimBack + i, rimFront + i);     // rim
        quad(holeFront + i, holeBack + i, holeBack + j, holeFront + j); // hole
    }
    meshComputeBounds(m);
    meshBuildEdges(m);
    meshComputeNormals(m);
}

struct Scene {
    Mesh gear{};
    std::vector<uint32_t> texels;

    Scene() {
        frameCreate();
        texels.resize(64 * 64);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x)
                texels[y * 64 + x] = 0xFF000000u | static_cast<uint32_t>(x * 4) | static_cast<uint32_t>(y * 4) << 8 |
                                     (((x ^ y) & 8) ? 0xC00000u : 0x400000u);
        Image* slot = imageGet(TEXTURE_SLOT);
        slot->pixels = reinterpret_cast<uint8_t*>(texels.data());
        slot->width = 64;
        slot->height = 64;
        slot->widthLog2 = 6;
        gearBuild(gear);
        meshSetImage(gear, TEXTURE_SLOT);
        // The eye 1.6 units in front: the rim reaches the left and right edges of the frame.
        cameraSet(0, 0, -1.6f, 0, 0, 0);
        cameraSetProjection(camera, 1, 1000, 240);
        cameraUpdate(camera);
        gear.rotZ = 0.05f;
        gear.rotX = 0.3f;
        gear.rotY = 0.2f;
    }
    ~Scene() {
        *imageGet(TEXTURE_SLOT) = Image{};
        meshFree(gear);
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_MeshTransform(benchmark::State& state) {
    Scene& s = scene();
    float angle = 0.0f;
    for (auto _ : state) {
        s.gear.rotY = angle;
        angle += 0.001f;
        meshTransform(s.gear);
        benchmark::DoNotOptimize(s.gear.vertices);
    }
    state.counters["vertices/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * s.gear.vertexCount, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeshTransform);

void BM_MeshDraw(benchmark::State& state) {
    Scene& s = scene();
    s.gear.rotY = 0.2f;
    meshTransform(s.gear);
    // What one draw covers, counted once on a cleared frame.
    frameClear(0x101010);
    depthClear();
    meshDraw(s.gear);
    int64_t covered = 0;
    const uint8_t* f = frameGetBuffer();
    for (int32_t i = 0; i < FRAME_PIXELS; ++i) {
        uint32_t p;
        std::memcpy(&p, f + i * 4, 4);
        covered += p != 0x101010u;
    }
    int64_t visibleFaces = 0;
    for (auto _ : state) {
        depthClear();
        meshDraw(s.gear);
        benchmark::ClobberMemory();
    }
    for (int32_t i = 0; i < s.gear.faceCount; ++i) visibleFaces += s.gear.faces[i].visible != 0;
    const double n = static_cast<double>(state.iterations());
    state.counters["triangles/s"] = benchmark::Counter(n * s.gear.faceCount, benchmark::Counter::kIsRate);
    state.counters["pixels/s"] = benchmark::Counter(n * static_cast<double>(covered), benchmark::Counter::kIsRate);
    state.counters["covered"] = static_cast<double>(covered);
    state.counters["faces"] = s.gear.faceCount;
    state.counters["outcodeVisible"] = static_cast<double>(visibleFaces);
}
BENCHMARK(BM_MeshDraw);

// The span filler alone: a full-screen quad of two triangles, 16000 pixels a draw.
void BM_FullScreenQuad(benchmark::State& state) {
    Scene& s = scene();
    Mesh quad{};
    meshAllocate(quad, 4, 2);
    const float corners[4][2] = {{0, 0}, {160, 0}, {160, 100}, {0, 100}};
    for (int32_t i = 0; i < 4; ++i) {
        quad.vertices[i].clip = {corners[i][0], corners[i][1], 10.0f, 1.0f};
        quad.vertices[i].u = corners[i][0] / 64.0f;
        quad.vertices[i].v = corners[i][1] / 64.0f;
    }
    quad.faces[0] = Face{0, 1, 2, 0, 0, 0, 0};
    quad.faces[1] = Face{0, 2, 3, 0, 0, 0, 0};
    meshBuildEdges(quad);
    quad.imageId = s.gear.imageId;
    quad.transformed = 1;
    for (auto _ : state) {
        depthClear();
        meshDraw(quad);
        benchmark::ClobberMemory();
    }
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * FRAME_PIXELS, benchmark::Counter::kIsRate);
    meshFree(quad);
}
BENCHMARK(BM_FullScreenQuad);

// One 3D scene as the show draws it at 30 frames a second, cycling through its part of the show:
// frame clear, depth clear and the scene's drawing, without the conversion to cells.
struct ScenePart {
    int32_t scene;
    int32_t startMs, endMs; // show time of its part
};
constexpr ScenePart SCENE_PARTS[] = {{1, 76800, 89600}, {2, 102400, 108800}, {8, 96000, 102400}};

void BM_Scene(benchmark::State& state) {
    static bool loaded = false;
    if (!loaded) {
        frameCreate();
        sceneAssetsLoad();
        loaded = true;
    }
    const ScenePart part = SCENE_PARTS[state.range(0)];
    const int32_t frames = (part.endMs - part.startMs) * 30 / 1000;
    int32_t frame = 0;
    for (auto _ : state) {
        const int32_t showTime = part.startMs + frame * 1000 / 30;
        const int32_t sceneTime = showTime - part.startMs;
        frame = (frame + 1) % frames;
        frameClear(0x101010);
        depthClear();
        if (part.scene == 1) sceneGearGrid(sceneTime, showTime, 0);
        if (part.scene == 2) sceneGearFieldTwo(sceneTime, showTime);
        if (part.scene == 8) sceneGearField(sceneTime, showTime);
        benchmark::ClobberMemory();
    }
    state.SetLabel("scene " + std::to_string(part.scene));
}
BENCHMARK(BM_Scene)->DenseRange(0, 2);

} // namespace

BENCHMARK_MAIN();
