// Fuzzes the .bof mesh reader: the input is the mesh file. A mesh that loads gets its normals,
// and is transformed and drawn twice into the frame buffer with a small texture: once where the
// show's camera sees it, once moved so that its bounding box fills the view, environment-mapped.
#include "fuzz_common.h"

#include "imaging/frame.h"
#include "imaging/image.h"
#include "render3d/camera.h"
#include "render3d/mesh.h"
#include "render3d/raster.h"

#include <cmath>

namespace {
int32_t textureId = -1; // a 4x4 texture in the image table, loaded once
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzzSetUp();
    frameCreate();
    uint8_t texels[4 * 4 * 4];
    for (int32_t i = 0; i < 16; ++i) {
        texels[i * 4 + 0] = static_cast<uint8_t>(i * 16);
        texels[i * 4 + 1] = static_cast<uint8_t>(255 - i * 16);
        texels[i * 4 + 2] = static_cast<uint8_t>(i * 5);
        texels[i * 4 + 3] = 255;
    }
    // One texel of the key colour, which the rasterizer skips.
    texels[20] = 0xFF, texels[21] = 0x00, texels[22] = 0xFF, texels[23] = 0x00;
    fuzz::fuzzWrite("texture_4x4.raw", texels, sizeof texels);
    textureId = imageLoad(fuzz::fuzzPath("texture_4x4.raw").c_str());
    FUZZ_CHECK(textureId >= 0 && imageGet(textureId)->pixels != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fuzzWrite("input.bof", data, size);
    Mesh mesh{};
    const bool loaded = meshLoad(fuzz::fuzzPath("input.bof").c_str(), mesh);
    if (!loaded) {
        FUZZ_CHECK(mesh.vertexCount == 0 && mesh.faceCount == 0 && mesh.edgeCount == 0);
        FUZZ_CHECK(!mesh.vertices && !mesh.faces && !mesh.edges);
        meshFree(mesh);
        return 0;
    }
    FUZZ_CHECK(mesh.vertexCount > 0 && mesh.vertices && mesh.faces);
    FUZZ_CHECK(mesh.edgeCount >= 0 && mesh.edgeCount <= EDGE_SCRATCH_MAX);
    FUZZ_CHECK(mesh.frameCount == 1 && mesh.frameIndex == 0 && mesh.imageId == -1);
    for (int32_t i = 0; i < mesh.faceCount; ++i) {
        const Face& f = mesh.faces[i];
        FUZZ_CHECK(f.a >= 0 && f.a < mesh.vertexCount && f.b >= 0 && f.b < mesh.vertexCount && f.c >= 0 &&
                   f.c < mesh.vertexCount);
        FUZZ_CHECK(f.edgeAB >= 0 && f.edgeAB < mesh.edgeCount && f.edgeBC >= 0 && f.edgeBC < mesh.edgeCount &&
                   f.edgeAC >= 0 && f.edgeAC < mesh.edgeCount);
    }

    meshComputeNormals(mesh);
    meshSetImage(mesh, textureId);
    frameClear(0x00101010u);

    // Where the show's camera stands.
    cameraSet(0, 50, -100, 0, 0, 0);
    cameraSetProjection(camera, 1, 1000, 240);
    cameraUpdate(camera);
    depthClear();
    meshTransform(mesh);
    meshDraw(mesh);

    // Moved and turned so that the bounding box lies in front of the eye and fills the view.
    const Vertex& lo = mesh.bounds[0];
    const Vertex& hi = mesh.bounds[7];
    const float extent = std::fmax(std::fmax(hi.x - lo.x, hi.y - lo.y), hi.z - lo.z);
    mesh.posX = -(lo.x + hi.x) * 0.5f;
    mesh.posY = 50.0f - (lo.y + hi.y) * 0.5f;
    mesh.posZ = -100.0f - (lo.z + hi.z) * 0.5f + 1.5f * extent + 2.0f;
    mesh.rotY = 0.7f;
    mesh.rotX = -0.4f;
    mesh.rotZ = 0.2f;
    // Coordinates near the float range overflow here; the show never places a mesh at infinity.
    if (std::isfinite(mesh.posX) && std::isfinite(mesh.posY) && std::isfinite(mesh.posZ)) {
        meshEnvMap(mesh);
        meshTransform(mesh);
        meshDraw(mesh);
    }

    meshFree(mesh);
    return 0;
}
