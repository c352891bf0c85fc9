// The camera, projection and mesh transform.
#include "render3d/camera.h"

#include <cstring>

// Written by cameraSet / cameraSetProjection / cameraUpdate and the look-ats; read by the
// transform, the rasterizer and depthClear. Main thread only.
Camera camera;

void cameraSet(float x, float y, float z, float degY, float degX, float degZ) {
    camera.posX = x;
    camera.posY = y;
    camera.posZ = z;
    // Degrees to radians with pi as 3.1416, negated, evaluated left to right in floats.
    camera.rotY = -degY * 3.1416f * 2.0f / 360.0f;
    camera.rotX = -degX * 3.1416f * 2.0f / 360.0f;
    camera.rotZ = -degZ * 3.1416f * 2.0f / 360.0f;
}

void cameraSetProjection(Camera& cam, int32_t near, int32_t far, float fov) {
    cam.far = static_cast<float>(far);
    cam.near = static_cast<float>(near);
    cam.range = static_cast<float>(static_cast<int64_t>(far) - near); // integer subtraction
    cam.fov = fov;
}

void matProjection(Matrix4& out, const Camera& cam) {
    matIdentity(out);
    out.m[0] = cam.fov / 160.0f;
    out.m[5] = cam.fov / 120.0f;
    out.m[10] = (cam.far + cam.near) / cam.range;
    out.m[11] = -1.0f;
    out.m[14] = cam.near * (cam.far * -2.0f) / cam.range;
    out.m[15] = 0.0f;
}

void cameraUpdate(Camera& cam) {
    Matrix4 t, rx, ry, rz, p, ryx, tv;
    matTranslate(t, -cam.posX, -cam.posY, -cam.posZ);
    matRotateX(rx, -cam.rotX);
    matRotateY(ry, -cam.rotY);
    matRotateZ(rz, -cam.rotZ);
    matProjection(p, cam);
    matMultiply(ryx, ry, rx);
    matMultiply(cam.viewRot, ryx, rz);
    matMultiply(tv, t, cam.viewRot);
    matMultiply(cam.viewProj, tv, p);
}

void transformPoints(Vertex* vertices, int32_t count, const Matrix4& m) {
    // A local copy: the stores into the vertices cannot alias it, so it stays in registers.
    float e[16];
    std::memcpy(e, m.m, sizeof e);
    for (int32_t i = 0; i < count; ++i) {
        Vertex& v = vertices[i];
        const float x = v.x, y = v.y, z = v.z;
        v.clip.x = x * e[0] + y * e[4] + z * e[8] + e[12];
        v.clip.y = x * e[1] + y * e[5] + z * e[9] + e[13];
        v.clip.z = x * e[2] + y * e[6] + z * e[10] + e[14];
        v.clip.w = x * e[3] + y * e[7] + z * e[11] + e[15];
    }
}

void transformNormals(Vertex* vertices, int32_t count, const Matrix4& m) {
    float e[16];
    std::memcpy(e, m.m, sizeof e);
    for (int32_t i = 0; i < count; ++i) {
        Vertex& v = vertices[i];
        const float x = v.normal[0], y = v.normal[1], z = v.normal[2];
        v.viewNormal[0] = x * e[0] + y * e[4] + z * e[8] + e[12];
        v.viewNormal[1] = x * e[1] + y * e[5] + z * e[9] + e[13];
        v.viewNormal[2] = x * e[2] + y * e[6] + z * e[10] + e[14];
    }
}

void meshTransform(Mesh& mesh) {
    Matrix4 rx, ry, rz, rxy, r, t, w, m, nm;
    matRotateX(rx, mesh.rotX);
    matRotateY(ry, mesh.rotY);
    matRotateZ(rz, mesh.rotZ);
    matMultiply(rxy, rx, ry);
    matMultiply(r, rz, rxy); // about z first, then x, then y
    matTranslate(t, mesh.posX, mesh.posY, mesh.posZ);
    matMultiply(w, r, t);
    matMultiply(m, w, camera.viewProj);

    transformPoints(mesh.bounds, 8, m);
    mesh.transformed = 1;
    Vertex* frame = meshCurrentFrame(mesh);
    if (!frame) return;
    transformPoints(frame, mesh.vertexCount, m);
    matMultiply(nm, r, camera.viewRot);
    transformNormals(frame, mesh.vertexCount, nm);

    const float range = camera.range;
    const float near = camera.near;
    for (int32_t i = 0; i < mesh.vertexCount; ++i) {
        ClipPoint& c = frame[i].clip;
        // A point on the eye's plane (w exactly 0) collapses onto the screen centre.
        const float inv = c.w == 0.0f ? 0.0f : 1.0f / c.w;
        const float x = c.x * inv;
        const float y = c.y * inv;
        const float z = c.z * inv;
        frame[i].behind = inv > 0.0f ? -1 : 0;
        uint32_t code = 0;
        if (x < -1.0f) code |= CLIP_LEFT;
        if (x > 1.0f) code |= CLIP_RIGHT;
        if (y < -1.0f) code |= CLIP_BOTTOM;
        if (y > 1.0f) code |= CLIP_TOP;
        if (z < -1.0f) code |= CLIP_FAR;
        if (z > 1.0f) code |= CLIP_NEAR;
        frame[i].clipCode = code;
        c.x = 80.0f - x * 160.0f * 0.5f;
        c.y = y * 100.0f * 0.5f + 50.0f;
        c.z = (1.0f - z) * range * 0.5f + near;
        c.w = 1.0f;
    }
}

void meshEnvMap(Mesh& mesh) {
    Vertex* frame = meshCurrentFrame(mesh);
    if (!frame) return;
    for (int32_t i = 0; i < mesh.vertexCount; ++i) {
        frame[i].u = frame[i].normal[0] * 0.5f + 0.5f;
        frame[i].v = 0.5f - frame[i].normal[1] * 0.5f;
    }
}
