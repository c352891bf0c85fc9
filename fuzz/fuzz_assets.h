// Shared by the targets of the asset loader's list files: the small, valid files that the loader
// reads beside the list under test (a camera path, gear meshes, textures), and the release of
// everything the loader's steps fill, so that one run leaves nothing allocated for the next.
#pragma once

#include "fuzz_common.h"

#include "show/assets.h"
#include "show/scenes.h"
#include "imaging/frame.h"
#include "imaging/image.h"
#include "render3d/camera.h"
#include "render3d/campath.h"
#include "render3d/mesh.h"
#include "render3d/raster.h"

#include <cstring>
#include <vector>

namespace fuzz {

// A closed square pyramid: 5 vertices, 6 faces.
inline constexpr const char* PYRAMID_BOF =
    "pyramid 5 6 0 0 0\n"
    "0 -1 0 -1 0 0\n1 1 0 -1 1 0\n2 1 0 1 1 1\n3 -1 0 1 0 1\n4 0 2 0 0.5 0.5\n"
    "0 0 1 2\n1 0 2 3\n2 0 4 1\n3 1 4 2\n4 2 4 3\n5 3 4 0\n";

// The clock meshes that lie beside an object list under test (the show's names and one more);
// each holds PYRAMID_BOF. Any other name in a list is a missing file.
inline constexpr const char* CLOCK_MESH_NAMES[] = {"data/clock_back.bof",      "data/clock_rim.bof",
                                                   "data/clock_marks.bof",     "data/clock_numerals.bof",
                                                   "data/clock_hand_hour.bof", "data/clock_hand_minute.bof",
                                                   "data/clock_cap.bof",       "data/clock_pin.bof"};

// A camera path of three points circling the origin.
inline std::vector<uint8_t> fuzzSmallPath() {
    const float points[3 * 2][3] = {{0, -100, 50}, {80, 40, 60}, {-80, 40, 40},
                                    {0, 0, 0},     {1, 0, 0},    {0, 1, 0}};
    std::vector<uint8_t> bytes(4 + sizeof points);
    const uint32_t count = 3;
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, points, sizeof points);
    return bytes;
}

// A texture of one colour, opaque, in the raw layout.
inline void fuzzWriteTexture(const char* name, int32_t width, int32_t height, uint8_t grey) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, grey);
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    fuzzWrite(name, pixels.data(), pixels.size());
}

// Writes every file the three sub-loaders read except the list under test, and readies the frame,
// the depth buffer and the camera as the show has them when the loaders run.
inline void fuzzAssetSetUp() {
    fuzzSetUp();
    frameCreate();
    const std::vector<uint8_t> path = fuzzSmallPath();
    for (const char* name : {"data/ig_camera.anim", "data/ig2_camera.anim", "data/cf_camera.anim"})
        fuzzWrite(name, path.data(), path.size());
    for (const char* name : CLOCK_MESH_NAMES) fuzzWrite(name, PYRAMID_BOF);
    fuzzWrite("data/ig_gear28.bof", PYRAMID_BOF);
    fuzzWrite("data/ig2_gear64.bof", PYRAMID_BOF);
    fuzzWriteTexture("data/shiny_64x64.raw", 64, 64, 200);
    fuzzWriteTexture("data/solid_black_32x32.raw", 32, 32, 0);
    fuzzWriteTexture("data/solid_white_32x32.raw", 32, 32, 255);
    cameraSet(0, 50, -100, 0, 0, 0);
    cameraSetProjection(camera, 1, 1000, 240);
}

// A few frames of a scene, at times the show reaches: its start, a second in, a minute in.
template <typename Scene> void fuzzSceneFrames(Scene scene) {
    for (int32_t t : {0, 1000, 60000}) {
        frameClear(0x00101010u);
        depthClear();
        scene(t, t);
    }
}

// Releases what the gear-field and clock loaders fill and empties their records.
inline void fuzzAssetRelease() {
    cameraPathFree(assets.gearFieldPath);
    cameraPathFree(assets.gearFieldTwoPath);
    cameraPathFree(assets.clockPath);
    std::free(assets.gearFieldGears);
    std::free(assets.gearFieldTwoGears);
    assets.gearFieldGears = nullptr;
    assets.gearFieldTwoGears = nullptr;
    assets.gearFieldGearCount = 0;
    assets.gearFieldTwoGearCount = 0;
    meshFree(assets.fieldGearMesh);
    meshFree(assets.fieldTwoSmallGearMesh);
    meshFree(assets.fieldTwoLargeGearMesh);
    for (Mesh& m : assets.clockObjects) meshFree(m);
    assets.clockObjectCount = 0;
    assets.minuteHandIndex = 0;
    assets.hourHandIndex = 0;
    imageFreeAll();
}

} // namespace fuzz
