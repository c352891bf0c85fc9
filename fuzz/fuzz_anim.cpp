// Fuzzes the .anim camera path reader: the input is the path file. A path that loads is sampled
// at the phases the scenes use and at odd ones (negative, beyond 1, huge, not finite), and the
// camera is aimed along it with both look-ats.
#include "fuzz_common.h"

#include "render3d/camera.h"
#include "render3d/campath.h"

#include <cmath>
#include <limits>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzzSetUp();
    cameraSetProjection(camera, 1, 1000, 240);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fuzzWrite("input.anim", data, size);
    CameraPath path{};
    const bool loaded = cameraPathLoad(fuzz::fuzzPath("input.anim").c_str(), path);
    if (!loaded) {
        FUZZ_CHECK(path.count == 0 && !path.eye && !path.target);
    } else {
        FUZZ_CHECK(path.count > 0 && path.eye && path.target);
        FUZZ_CHECK(size >= 4 + 24ull * path.count);
        FUZZ_CHECK(path.count == fuzz::fuzzU32(data));
        // The points as stored: eye points from byte 4, target points after them (little-endian
        // floats, as this machine holds them).
        static_assert(sizeof(Vector3) == 12);
        FUZZ_CHECK(std::memcmp(path.eye, data + 4, 12ull * path.count) == 0);
        FUZZ_CHECK(std::memcmp(path.target, data + 4 + 12ull * path.count, 12ull * path.count) == 0);
    }
    constexpr float INF = std::numeric_limits<float>::infinity();
    const float phases[] = {0.0f, 0.25f, 0.5f,  0.999999f, 1.0f,   1.25f, -0.25f, -1.0f,        -1e-7f,
                            7.5f, 1e9f,  -1e9f, 3e38f,     -3e38f, INF,   -INF,   std::nanf("")};
    for (float phase : phases) {
        Vector3 eye, target;
        cameraPathSample(path, phase, eye, target);
        if (!loaded) FUZZ_CHECK(eye.x == 0 && eye.y == 0 && eye.z == 0 && target.x == 0);
        cameraLookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, 0, 1, 0);
        cameraLookAtTransposed(eye.x, eye.y, eye.z, target.x, target.y, target.z, 0, 1, 0);
    }
    // Phase 0 gives the first points exactly, with the stored second and third coordinates exchanged
    // (where the step to the next point is a number: 0 times infinity is not).
    if (loaded) {
        const auto tame = [](const Vector3& v) {
            return std::fabs(v.x) < 1e30f && std::fabs(v.y) < 1e30f && std::fabs(v.z) < 1e30f;
        };
        const uint32_t next = 1 % path.count;
        if (tame(path.eye[0]) && tame(path.eye[next])) {
            Vector3 eye, target;
            cameraPathSample(path, 0.0f, eye, target);
            const Vector3& e = path.eye[0];
            FUZZ_CHECK(eye.x == e.x && eye.y == e.z && eye.z == e.y);
        }
    }
    cameraPathFree(path);
    FUZZ_CHECK(path.count == 0 && !path.eye && !path.target);
    return 0;
}
