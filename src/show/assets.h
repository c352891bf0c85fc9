// The show's assets: every mesh, picture, text, camera path and gear list, read once from data/
// before the music starts and used by the scenes directly by name. Paths are relative to the
// folder that holds data/ (the program makes it the working folder). Main thread only.
#pragma once

#include "imaging/image.h"
#include "render3d/campath.h"
#include "render3d/mesh.h"

#include <cstdint>
#include <cstdio>

inline constexpr int32_t CLOCK_OBJECTS_MAX = 12;
// Longest object name in "data/cf_objects.dat", its terminating NUL included.
inline constexpr int32_t OBJECT_NAME_MAX = 260;

// One gear of a gear list: position, turn about the axle at time 0 (radians) and spin (the first
// list: a speed; the second: a signed tooth count).
struct GearPlacement {
    float x;
    float z;
    float angle;
    float spin;
};

struct SceneAssets {
    Mesh kgearMesh;             // scenes 5 and 11
    Mesh tinesMesh;             // scene 11
    Mesh cylinderMesh;          // scene 11
    Mesh gearMesh;              // scenes 1 and 3
    Mesh cogShaftMesh;          // scene 6
    Mesh spikeShaftMesh;        // scene 6
    Mesh fieldGearMesh;         // scene 8
    Mesh fieldTwoSmallGearMesh; // scene 2, 28 teeth
    Mesh fieldTwoLargeGearMesh; // scene 2, 64 teeth
    Mesh clockObjects[CLOCK_OBJECTS_MAX];
    int32_t clockObjectCount;
    int32_t minuteHandIndex;
    int32_t hourHandIndex;

    Image coolPicture;      // tunnel texture of scenes 7, 13 and the music box's sub-mode 2
    Image tunnelPicture;    // tunnel texture of scenes 2, 5, 8 and 11
    Image maskPicture;      // alpha mask of the masked post effects
    Image titlePictures[2]; // scene 0, sub-modes 0 and 1
    Image greetsPicture;    // scene 12
    Image warpPicture;      // scene 4

    CameraPath clockPath;        // clock face, 6 s loop
    CameraPath gearFieldPath;    // scene 8, 6 s loop
    CameraPath gearFieldTwoPath; // scene 2, 9 s loop

    GearPlacement* gearFieldGears; // "data/ig_gears.dat"
    uint32_t gearFieldGearCount;
    GearPlacement* gearFieldTwoGears; // "data/ig2_gears.dat"
    uint32_t gearFieldTwoGearCount;
};

// Written by the loader, read by the scenes (which write only the meshes' placement fields).
extern SceneAssets assets;

// Loads everything in its fixed order and places the camera. A missing text-art file ends the
// program; any other missing or bad file is reported and leaves its asset empty.
void sceneAssetsLoad();
// Frees the meshes and pictures.
void sceneAssetsRelease();
// Puts back what the scenes change of the loaded assets, as sceneAssetsLoad left it: every mesh's
// placement and transform state, the camera, and the ripple copy (zero). Nothing is read again.
void sceneAssetsRestore();

// The loader's steps, for tests.
void gearFieldAssetsLoad();
void gearFieldTwoAssetsLoad();
void clockAssetsLoad();
// The next name of an object list into `name` (OBJECT_NAME_MAX bytes); false at the end of the
// list, also when the file ends inside a name or a name reaches OBJECT_NAME_MAX bytes without a NUL.
bool readObjectName(std::FILE* file, char* name);
// Whether a name read from a list file may be opened: a relative path below data/ without "..",
// in printable ASCII.
bool assetNameIsSafe(const char* name);
