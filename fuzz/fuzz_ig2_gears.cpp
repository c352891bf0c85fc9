// Fuzzes the second gear list, "data/ig2_gears.dat": the input is the list, a 32-bit count and
// that many 16-byte records. A count the file does not back leaves the list empty; otherwise the
// records are taken as they stand. The second gear-field scene then runs a few frames over it.
#include "fuzz_assets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzzAssetSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fuzzWrite("data/ig2_gears.dat", data, size);
    fuzz::fuzzInScratch([&] {
        gearFieldTwoAssetsLoad();
        const bool backed = size >= 4 && size >= 4 + 16ull * fuzz::fuzzU32(data);
        if (backed) {
            FUZZ_CHECK(assets.gearFieldTwoGearCount == fuzz::fuzzU32(data));
            FUZZ_CHECK(assets.gearFieldTwoGears != nullptr);
            FUZZ_CHECK(
                std::memcmp(assets.gearFieldTwoGears, data + 4, assets.gearFieldTwoGearCount * 16ull) == 0);
        } else {
            FUZZ_CHECK(assets.gearFieldTwoGearCount == 0);
        }
        FUZZ_CHECK(assets.gearFieldTwoPath.count == 3 && assets.fieldTwoSmallGearMesh.vertexCount == 5 &&
                   assets.fieldTwoLargeGearMesh.vertexCount == 5);
        fuzz::fuzzSceneFrames(sceneGearFieldTwo);
        fuzz::fuzzAssetRelease();
    });
    return 0;
}
