// The one camera, the projection, and the per-frame transform of a mesh from its own space to
// frame-buffer coordinates. Main thread only.
//
// World space has y up. With zero angles the camera of cameraSet looks along +z, +x to the right
// on screen and +y upwards. In camera space a point in front of the eye has z > 0 and the
// projection makes its w = -z, so visible points have w < 0. For a camera-space point (xc, yc, zc)
// in front: screen x = 80 + xc * fov / (2 zc), screen y = 50 - yc * fov / (2.4 zc), depth =
// far + near - far * near / zc (near on the near plane, far on the far plane).
//
// Outcode bits (clipCode) of the divided coordinates; strict comparisons, so +-1 sets no bit:
//   1: x < -1   2: x > 1   4: y < -1   8: y > 1   16: z < -1 (beyond far)   32: z > 1 (nearer than near)
//
// A frame: cameraSet and cameraSetProjection (either order), cameraUpdate (or a look-at from
// campath.h), then per mesh: placement fields, meshTransform, optionally meshEnvMap, meshDraw.
#pragma once

#include "render3d/fastmath.h"
#include "render3d/mesh.h"

#include <cstdint>

inline constexpr uint32_t CLIP_LEFT = 1;   // x < -1
inline constexpr uint32_t CLIP_RIGHT = 2;  // x > 1
inline constexpr uint32_t CLIP_BOTTOM = 4; // y < -1
inline constexpr uint32_t CLIP_TOP = 8;    // y > 1
inline constexpr uint32_t CLIP_FAR = 16;   // z < -1
inline constexpr uint32_t CLIP_NEAR = 32;  // z > 1

struct Camera {
    float posX, posY, posZ; // eye position in world units
    float rotY, rotX, rotZ; // angles in radians, stored negated (cameraSet)
    float fov;              // projection scale: the screen edges lie at x / z = -+160 / fov
    float near, far;        // far is also the value the depth buffer is cleared to
    float range;            // far - near
    Matrix4 viewProj;       // world to clip space
    Matrix4 viewRot;        // the view rotation alone, for normals
};

// The one global camera: written by the scenes' camera calls, read by meshTransform, meshDraw
// (near) and depthClear (far).
extern Camera camera;

// Position and angles in degrees about y, x and z; stores the negated angles in radians.
void cameraSet(float x, float y, float z, float degY, float degX, float degZ);
void cameraSetProjection(Camera& cam, int32_t near, int32_t far, float fov);
// Rebuilds viewRot and viewProj from the position, angles and projection.
void cameraUpdate(Camera& cam);
void matProjection(Matrix4& out, const Camera& cam);

// clip = (x, y, z, 1) * m for count vertices.
void transformPoints(Vertex* vertices, int32_t count, const Matrix4& m);
// viewNormal = first three columns of (normal, 1) * m for count vertices.
void transformNormals(Vertex* vertices, int32_t count, const Matrix4& m);

// Transforms the mesh's current frame and its bounds with the camera's current viewProj, divides
// and maps to the screen, sets clipCode and behind, and marks the mesh transformed.
void meshTransform(Mesh& mesh);
// Texture coordinates from the mesh-space normals: u = nx / 2 + 1/2, v = 1/2 - ny / 2.
void meshEnvMap(Mesh& mesh);
