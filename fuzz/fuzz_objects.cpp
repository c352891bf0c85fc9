// Fuzzes the clock's object list, "data/cf_objects.dat": the input is the list, entries of a
// NUL-terminated mesh name and three little-endian floats. Beside it lie small meshes under the
// names the show uses (CLOCK_MESH_NAMES); any other name is missing. The loaded objects are
// compared with the list read the plain way, and the clock scene runs a few frames over them.
#include "fuzz_assets.h"

namespace {

struct ExpectedObject {
    char name[OBJECT_NAME_MAX];
    bool placed;
    uint8_t place[12];
};

// The objects the list describes: safe names only, at most CLOCK_OBJECTS_MAX, the list ending at a
// name without its NUL in reach, at a cut-off placement (that object still counts, unplaced), or
// at the first name past the limit.
int32_t expectedObjects(const uint8_t* data, size_t size, ExpectedObject* out) {
    int32_t count = 0;
    size_t at = 0;
    for (;;) {
        const size_t limit = std::min(size - at, static_cast<size_t>(OBJECT_NAME_MAX));
        const void* nul = std::memchr(data + at, 0, limit);
        if (!nul) return count;
        const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data + at));
        char name[OBJECT_NAME_MAX];
        std::memcpy(name, data + at, length + 1);
        at += length + 1;
        const bool placed = size - at >= 12;
        const uint8_t* place = data + at;
        at = placed ? at + 12 : size;
        if (!assetNameIsSafe(name)) {
            if (!placed) return count;
            continue;
        }
        if (count >= CLOCK_OBJECTS_MAX) return count;
        ExpectedObject& e = out[count++];
        std::memcpy(e.name, name, length + 1);
        e.placed = placed;
        if (placed) std::memcpy(e.place, place, 12);
        if (!placed) return count;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzzAssetSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fuzzWrite("data/cf_objects.dat", data, size);
    static ExpectedObject expected[CLOCK_OBJECTS_MAX];
    const int32_t count = expectedObjects(data, size, expected);
    fuzz::fuzzInScratch([&] {
        clockAssetsLoad();
        FUZZ_CHECK(assets.clockObjectCount == count);
        FUZZ_CHECK(assets.clockPath.count == 3);
        int32_t minute = 0;
        int32_t hour = 0;
        for (int32_t i = 0; i < count; ++i) {
            const ExpectedObject& e = expected[i];
            const Mesh& m = assets.clockObjects[i];
            if (std::strcmp(e.name, "data/clock_hand_minute.bof") == 0) minute = i;
            if (std::strcmp(e.name, "data/clock_hand_hour.bof") == 0) hour = i;
            const float where[3] = {m.posX, m.posZ, m.posY};
            if (e.placed) {
                FUZZ_CHECK(std::memcmp(where, e.place, 12) == 0);
            } else {
                FUZZ_CHECK(m.posX == 0 && m.posY == 0 && m.posZ == 0);
            }
            bool known = false;
            for (const char* mesh : fuzz::CLOCK_MESH_NAMES) known = known || std::strcmp(e.name, mesh) == 0;
            if (known) FUZZ_CHECK(m.vertexCount == 5 && m.imageId >= 0);
        }
        FUZZ_CHECK(assets.minuteHandIndex == minute && assets.hourHandIndex == hour);
        fuzz::fuzzSceneFrames(sceneClockFace);
        fuzz::fuzzAssetRelease();
    });
    return 0;
}
