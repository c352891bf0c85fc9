#include "show/assets.h"

#include "show/scenes.h"
#include "overlay/textart.h"
#include "platform/report.h"
#include "render3d/camera.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

SceneAssets assets;

namespace {

// What sceneAssetsLoad left of the parts the scenes change, for sceneAssetsRestore: the assets
// (their meshes' placements; the pointers stay the same while they are loaded), the camera, and
// the size of the ripple copy. Written by the loader, read by the restore. Main thread only.
struct {
    bool taken;
    SceneAssets assets;
    Camera camera;
    size_t rippleBytes;
} loaded;

// Textures go into the image table; every call reads its file into a fresh slot.
void meshLoadTextured(const char* file, Mesh& mesh, bool normals, const char* texture) {
    meshLoad(file, mesh);
    if (normals) meshComputeNormals(mesh);
    meshSetImage(mesh, imageLoad(texture));
}

// A little-endian 32-bit float or unsigned count from four bytes.
uint32_t readU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
float readF32(const uint8_t* p) {
    const uint32_t bits = readU32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Reads `count` gear records from the file's current position; false when the file holds fewer.
bool gearsRead(std::FILE* f, GearPlacement* gears, uint32_t count) {
    uint8_t record[16];
    for (uint32_t i = 0; i < count; ++i) {
        if (std::fread(record, 1, 16, f) != 16) return false;
        gears[i] = {readF32(record), readF32(record + 4), readF32(record + 8), readF32(record + 12)};
    }
    return true;
}

// The length of a regular file; -1 for anything else (a folder, say, whose end position means
// nothing) and when it cannot be found.
long fileLength(std::FILE* f) {
    struct stat info {};
    if (fstat(fileno(f), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long length = std::ftell(f);
    if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
    return length;
}

} // namespace

bool assetNameIsSafe(const char* name) {
    if (std::strncmp(name, "data/", 5) != 0) return false;
    // No parent steps anywhere: every component must stay below data/. Printable ASCII only, as the
    // name goes into messages and the show's own names are plain.
    for (const char* p = name; *p; ++p) {
        if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) >= 0x7F) return false;
        const bool start = p == name || p[-1] == '/';
        if (start && p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == 0)) return false;
    }
    return true;
}

bool readObjectName(std::FILE* file, char* name) {
    for (int32_t n = 0; n < OBJECT_NAME_MAX; ++n) {
        const int c = std::fgetc(file);
        if (c == EOF) return false; // the list ends, a partial name with it
        name[n] = static_cast<char>(c);
        if (c == 0) return true;
    }
    return false; // a name without its end in reach: the list cannot be read on
}

void gearFieldAssetsLoad() {
    cameraPathLoad("data/ig_camera.anim", assets.gearFieldPath);
    assets.gearFieldGearCount = 0;
    std::FILE* f = std::fopen("data/ig_gears.dat", "rb");
    if (!f) {
        reportPrintf("data/ig_gears.dat: cannot be opened; the first gear field is empty\n");
    } else {
        const long length = fileLength(f);
        const uint32_t count = length > 0 ? static_cast<uint32_t>(length / 16) : 0;
        auto* gears = length >= 0
                          ? static_cast<GearPlacement*>(std::calloc(count ? count : 1, sizeof(GearPlacement)))
                          : nullptr;
        if (gears && gearsRead(f, gears, count)) {
            assets.gearFieldGears = gears;
            assets.gearFieldGearCount = count;
        } else {
            reportPrintf("data/ig_gears.dat: cannot be read; the first gear field is empty\n");
            std::free(gears);
        }
        std::fclose(f);
    }
    meshLoadTextured("data/ig_gear28.bof", assets.fieldGearMesh, true, "data/shiny_64x64.raw");
}

void gearFieldTwoAssetsLoad() {
    cameraPathLoad("data/ig2_camera.anim", assets.gearFieldTwoPath);
    assets.gearFieldTwoGearCount = 0;
    std::FILE* f = std::fopen("data/ig2_gears.dat", "rb");
    if (!f) {
        reportPrintf("data/ig2_gears.dat: cannot be opened; the second gear field is empty\n");
    } else {
        uint8_t head[4];
        const long length = fileLength(f);
        if (std::fread(head, 1, 4, f) != 4) {
            reportPrintf("data/ig2_gears.dat: too short for its gear count\n");
        } else {
            const uint32_t count = readU32(head);
            // The file must back the count before anything is allocated for it.
            if (length < 0 || static_cast<uint64_t>(length) < 4 + 16ull * count) {
                reportPrintf("data/ig2_gears.dat: holds %ld bytes, but its count of %u gears needs %llu\n", length,
                             count, static_cast<unsigned long long>(4 + 16ull * count));
            } else {
                auto* gears = static_cast<GearPlacement*>(std::calloc(count ? count : 1, sizeof(GearPlacement)));
                if (gears && gearsRead(f, gears, count)) {
                    assets.gearFieldTwoGears = gears;
                    assets.gearFieldTwoGearCount = count;
                } else {
                    reportPrintf("data/ig2_gears.dat: cannot be read; the second gear field is empty\n");
                    std::free(gears);
                }
            }
        }
        std::fclose(f);
    }
    meshLoad("data/ig_gear28.bof", assets.fieldTwoSmallGearMesh);
    meshLoad("data/ig2_gear64.bof", assets.fieldTwoLargeGearMesh);
    meshComputeNormals(assets.fieldTwoSmallGearMesh);
    meshComputeNormals(assets.fieldTwoLargeGearMesh);
    meshSetImage(assets.fieldTwoSmallGearMesh, imageLoad("data/shiny_64x64.raw"));
    meshSetImage(assets.fieldTwoLargeGearMesh, imageLoad("data/shiny_64x64.raw"));
}

void clockAssetsLoad() {
    cameraPathLoad("data/cf_camera.anim", assets.clockPath);
    const int32_t black = imageLoad("data/solid_black_32x32.raw");
    const int32_t white = imageLoad("data/solid_white_32x32.raw");
    assets.clockObjectCount = 0;
    std::FILE* f = std::fopen("data/cf_objects.dat", "rb");
    if (!f) {
        reportPrintf("data/cf_objects.dat: cannot be opened; the clock has no objects\n");
        return;
    }
    char name[OBJECT_NAME_MAX];
    while (readObjectName(f, name)) {
        uint8_t place[12];
        const bool placed = std::fread(place, 1, 12, f) == 12;
        if (!assetNameIsSafe(name)) {
            char shown[4 * OBJECT_NAME_MAX];
            reportPrintf("data/cf_objects.dat: object \"%s\" is not a file below data/; skipped\n",
                         reportPrintable(name, OBJECT_NAME_MAX, shown, sizeof shown));
            if (!placed) break;
            continue;
        }
        if (assets.clockObjectCount >= CLOCK_OBJECTS_MAX) {
            reportPrintf("data/cf_objects.dat: more than %d objects; the rest are ignored\n", CLOCK_OBJECTS_MAX);
            break;
        }
        const int32_t n = assets.clockObjectCount;
        Mesh& object = assets.clockObjects[n];
        meshLoad(name, object);
        meshComputeNormals(object);
        meshSetImage(object, std::strcmp(name, "data/clock_back.bof") == 0 ? white : black);
        if (std::strcmp(name, "data/clock_hand_minute.bof") == 0) assets.minuteHandIndex = n;
        if (std::strcmp(name, "data/clock_hand_hour.bof") == 0) assets.hourHandIndex = n;
        if (placed) {
            object.posX = readF32(place);
            object.posZ = readF32(place + 4);
            object.posY = readF32(place + 8);
        } else {
            reportPrintf("data/cf_objects.dat: the placement of \"%s\" is cut off\n", name);
        }
        assets.clockObjectCount++;
        if (!placed) break;
    }
    // The list also ends when the file cannot be read on (a folder in its place, say): say so,
    // rather than show a clock that silently lacks its objects.
    if (std::ferror(f))
        reportPrintf("data/cf_objects.dat: cannot be read; the clock has %d objects\n",
                     assets.clockObjectCount);
    std::fclose(f);
}

void sceneAssetsLoad() {
    meshLoadTextured("data/kgear_01.bof", assets.kgearMesh, true, "data/shiny_64x64.raw");
    meshLoadTextured("data/tines.bof", assets.tinesMesh, false, "data/shiny_64x64.raw");
    meshLoadTextured("data/musicboxcyl.bof", assets.cylinderMesh, true, "data/shiny_64x64.raw");
    meshLoadTextured("data/gear.bof", assets.gearMesh, false, "data/metal_64x64.raw");
    imageLoadInto("data/cool_128x128.raw", &assets.coolPicture);
    imageLoadInto("data/tunnel_256x256.raw", &assets.tunnelPicture);
    imageLoadInto("data/mask_128x128.raw", &assets.maskPicture);
    const int32_t metal = imageLoad("data/metal_64x64.raw");
    meshLoad("data/cogsshaft.bof", assets.cogShaftMesh);
    meshSetImage(assets.cogShaftMesh, metal);
    meshLoadTextured("data/spikeshaft.bof", assets.spikeShaftMesh, false, "data/gold_32x32.raw");

    static const char* const ART_FILES[SCENE_ART_LAYERS] = {"data/panamericaANSI.txt", "data/fuck.txt",
                                                            "data/yeah.txt"};
    int32_t rippleSize = 0;
    for (int32_t i = 0; i < SCENE_ART_LAYERS; ++i) {
        char* text = nullptr;
        const int32_t size = loadASCII(ART_FILES[i], &text);
        if (i == 0) rippleSize = size;
        artLayers[i] = reinterpret_cast<const uint8_t*>(text);
    }
    // The ripple fills a whole grid, whatever the size of the first layer's file.
    if (rippleSize < RIPPLE_BUFFER_BYTES) rippleSize = RIPPLE_BUFFER_BYTES;
    rippleBuffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(rippleSize), 1));
    loaded.rippleBytes = rippleBuffer ? static_cast<size_t>(rippleSize) : 0;
    for (int32_t i = 0; i < SCENE_CREDIT_TEXTS; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "data/credits-%d.txt", i);
        char* text = nullptr;
        (void)loadASCII(name, &text);
        creditTexts[i] = reinterpret_cast<const uint8_t*>(text);
    }

    imageLoadInto("data/intro_zkvsquorb_160x100.raw", &assets.titlePictures[0]);
    imageLoadInto("data/title2_160x100.raw", &assets.titlePictures[1]);
    imageLoadInto("data/greets_160x300.raw", &assets.greetsPicture);
    imageLoadInto("data/warp_160x100.raw", &assets.warpPicture);

    gearFieldAssetsLoad();
    gearFieldTwoAssetsLoad();
    clockAssetsLoad();

    cameraSet(0, 50, -100, 0, 0, 0);
    cameraSetProjection(camera, 1, 1000, 240);
    loaded.assets = assets;
    loaded.camera = camera;
    loaded.taken = true;
}

void sceneAssetsRestore() {
    if (!loaded.taken) return;
    assets = loaded.assets;
    camera = loaded.camera;
    if (rippleBuffer) std::memset(rippleBuffer, 0, loaded.rippleBytes);
}

void sceneAssetsRelease() {
    imageFree(&assets.titlePictures[0]);
    imageFree(&assets.titlePictures[1]);
    imageFree(&assets.coolPicture);
    imageFree(&assets.tunnelPicture);
    imageFree(&assets.maskPicture);
    imageFree(&assets.greetsPicture);
    imageFree(&assets.warpPicture);
    Mesh* named[] = {&assets.kgearMesh,    &assets.tinesMesh,      &assets.cylinderMesh,
                     &assets.gearMesh,     &assets.cogShaftMesh,   &assets.spikeShaftMesh,
                     &assets.fieldGearMesh, &assets.fieldTwoSmallGearMesh, &assets.fieldTwoLargeGearMesh};
    for (Mesh* m : named) meshFree(*m);
    for (int32_t i = 0; i < assets.clockObjectCount; ++i) meshFree(assets.clockObjects[i]);
    imageFreeAll();
    loaded.taken = false;
}
