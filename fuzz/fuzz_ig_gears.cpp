// Fuzzes the first gear list, "data/ig_gears.dat": the input is the list. The loader must take
// every whole 16-byte record as it stands and ignore the rest; the gear-field scene then runs a
// few frames over it.
#include "fuzz_assets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzzAssetSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fuzzWrite("data/ig_gears.dat", data, size);
    fuzz::fuzzInScratch([&] {
        gearFieldAssetsLoad();
        FUZZ_CHECK(assets.gearFieldGearCount == size / 16);
        FUZZ_CHECK(assets.gearFieldGears != nullptr);
        FUZZ_CHECK(std::memcmp(assets.gearFieldGears, data, assets.gearFieldGearCount * 16ull) == 0);
        FUZZ_CHECK(assets.gearFieldPath.count == 3 && assets.fieldGearMesh.vertexCount == 5);
        fuzz::fuzzSceneFrames(sceneGearField);
        fuzz::fuzzAssetRelease();
    });
    return 0;
}
