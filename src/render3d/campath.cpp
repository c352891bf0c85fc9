// Camera paths (.anim files) and the look-at views.
#include "render3d/campath.h"

#include "platform/report.h"
#include "render3d/camera.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Builds the word by shifts, so the result doesn't depend on the host's byte order, and copies its
// bits into the float. The bytes 00 00 80 3F become 0x3F800000, which is 1.0.
float floatFromLittleEndian(const uint8_t* b) {
    const uint32_t word = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                          static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    float f;
    std::memcpy(&f, &word, 4);
    return f;
}

// Reads count points of 12 bytes.
bool pointsRead(std::FILE* f, Vector3* points, uint32_t count) {
    uint8_t record[12];
    for (uint32_t i = 0; i < count; ++i) {
        // A short read fails the whole load; points before it are already stored, so the caller
        // discards the array.
        if (std::fread(record, 1, sizeof record, f) != sizeof record) return false;
        points[i] = {floatFromLittleEndian(record), floatFromLittleEndian(record + 4),
                     floatFromLittleEndian(record + 8)};
    }
    return true;
}

} // namespace

bool cameraPathLoad(const char* file, CameraPath& path) {
    // Emptied first, so every failure below leaves an empty path. Arrays the path already holds
    // are not freed here: pass it to cameraPathFree before loading again.
    path = CameraPath{};
    std::FILE* f = std::fopen(file, "rb");
    if (!f) {
        reportPrintf("%s: cannot be opened\n", file);
        return false;
    }
    uint8_t head[4];
    if (std::fread(head, 1, 4, f) != 4) {
        std::fclose(f);
        reportPrintf("%s: too short for its point count\n", file);
        return false;
    }
    const uint32_t count = static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                           static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
    if (count == 0) {
        std::fclose(f);
        reportPrintf("%s: holds no points\n", file);
        return false;
    }
    // The size must back the count before anything is allocated for it.
    const uint64_t needed = 4 + 24ull * count;
    // Stays -1 when the seek fails, which the next test rejects. 100 points need 4 + 24 * 100 =
    // 2404 bytes; a longer file passes and its extra bytes are ignored.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    // The seek back to byte 4 comes last in the test, so success leaves the file at the first eye
    // point.
    if (size < 0 || static_cast<uint64_t>(size) < needed || std::fseek(f, 4, SEEK_SET) != 0) {
        std::fclose(f);
        reportPrintf("%s: holds %ld bytes, but its count of %u points needs %llu\n", file, size, count,
                     static_cast<unsigned long long>(needed));
        return false;
    }
    Vector3* eye = static_cast<Vector3*>(std::calloc(count, sizeof(Vector3)));
    Vector3* target = static_cast<Vector3*>(std::calloc(count, sizeof(Vector3)));
    if (!eye || !target) {
        // Either pointer may be null here, which free accepts.
        std::free(eye);
        std::free(target);
        std::fclose(f);
        reportPrintf("%s: not enough memory for %u points\n", file, count);
        return false;
    }
    // The file stores all eye points first, then all targets, so these two reads must keep their
    // order.
    const bool ok = pointsRead(f, eye, count) && pointsRead(f, target, count);
    std::fclose(f);
    if (!ok) {
        std::free(eye);
        std::free(target);
        reportPrintf("%s: read error\n", file);
        return false;
    }
    // The path takes ownership only once both arrays are completely read; cameraPathFree releases
    // them.
    path.count = count;
    path.eye = eye;
    path.target = target;
    return true;
}

void cameraPathFree(CameraPath& path) {
    std::free(path.eye);
    std::free(path.target);
    // Clearing the pointers and count makes a second free harmless and sends later samples to the
    // empty-path case.
    path = CameraPath{};
}

// Treats the path as a closed loop that a phase step of 1 runs through once. With 4 points, phase
// 0.875 gives t = 3.5, halfway from point 3 back to point 0; phase -0.125 gives t = -0.5, whole =
// -1, wrapped to 3 with fraction 0.5, the same place.
void cameraPathSample(const CameraPath& path, float phase, Vector3& eye, Vector3& target) {
    if (path.count == 0 || !path.eye || !path.target) {
        eye = {0.0f, 0.0f, 0.0f};
        target = {0.0f, 0.0f, 0.0f};
        return;
    }
    const double n = static_cast<double>(path.count);
    double t = n * static_cast<double>(phase);
    // A NaN or infinity has no valid conversion to an index, so it samples the first point.
    if (!std::isfinite(t)) t = 0.0;
    const double whole = std::floor(t);
    double wrapped = std::fmod(whole, n); // exact: an integer in (-n, n)
    if (wrapped < 0.0) wrapped += n;
    const uint32_t i = static_cast<uint32_t>(wrapped);
    // The last point leads back to the first; a single point is its own neighbour.
    const uint32_t j = (i + 1) % path.count;
    const float f = static_cast<float>(t - whole);

    // Interpolate, exchanging the stored second and third coordinates (vertical third in the file).
    const auto sample = [&](const Vector3* points, Vector3& out) {
        const Vector3& a = points[i];
        const Vector3& b = points[j];
        out.x = a.x + f * (b.x - a.x);
        out.y = a.z + f * (b.z - a.z);
        out.z = a.y + f * (b.y - a.y);
    };
    sample(path.eye, eye);
    sample(path.target, target);
}

// Reads the projection from the global camera, so cameraSetProjection comes first. Only viewProj
// is replaced; viewRot, the position and the angles keep their values. The target must differ from
// the eye and up must not be parallel to the view direction, or the cross product is zero and
// gives no sideways axis.
void cameraLookAt(float eyeX, float eyeY, float eyeZ, float targetX, float targetY, float targetZ, float upX,
                  float upY, float upZ) {
    const Vector3 eye{eyeX, eyeY, eyeZ};
    const Vector3 target{targetX, targetY, targetZ};
    const Vector3 up{upX, upY, upZ};
    Vector3 d, s, u;
    vecSub(d, target, eye);
    vecNormalize(d);
    vecCross(s, d, up);
    vecNormalize(s);
    vecCross(u, s, d);
    vecNormalize(u);

    // Written with one axis per row and the translation in the last column, then transposed to the
    // row-vector layout transformPoints uses, with the translation in elements 12 to 14. A target
    // 10 units ahead lands at (0, 0, 10), and the projection makes its w -10, in front of the eye.
    Matrix4 view = {{s.x, s.y, s.z, -vecDot(s, eye),
                     u.x, u.y, u.z, -vecDot(u, eye),
                     d.x, d.y, d.z, -vecDot(d, eye),
                     0.0f, 0.0f, 0.0f, 1.0f}};
    matTranspose(view);
    Matrix4 p;
    matProjection(p, camera);
    matMultiply(camera.viewProj, view, p);
}

void cameraLookAtTransposed(float eyeX, float eyeY, float eyeZ, float targetX, float targetY, float targetZ,
                            float upX, float upY, float upZ) {
    Matrix4 p;
    matProjection(p, camera);
    const Vector3 eye{eyeX, eyeY, eyeZ};
    const Vector3 target{targetX, targetY, targetZ};
    const Vector3 up{upX, upY, upZ};
    Vector3 f, s, u;
    vecSub(f, target, eye);
    vecCross(s, f, up); // the crosses come before normalising; their directions are the same
    vecCross(u, s, f);
    vecNormalize(f);
    vecNormalize(u);
    vecNormalize(s);

    // Used without a transpose: a row vector (x, y, z) becomes x s + y u - z f, whereas
    // cameraLookAt takes the point's dot product with each axis.
    const Matrix4 basis = {{s.x, s.y, s.z, 0.0f,
                            u.x, u.y, u.z, 0.0f,
                            -f.x, -f.y, -f.z, 0.0f,
                            0.0f, 0.0f, 0.0f, 1.0f}};
    Matrix4 t, tm;
    matTranslate(t, -eyeX, -eyeY, -eyeZ);
    // The translation comes first, so the rotation turns about the eye.
    matMultiply(tm, t, basis);
    matMultiply(camera.viewProj, tm, p);
}
