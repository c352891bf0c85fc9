// Recorded camera paths and the two look-at views. A path is a closed loop of eye points and a
// matching loop of target points; sampling interpolates linearly between neighbouring points and
// runs from the last point back to the first. Both look-ats replace the camera's viewProj with the
// projection already set by cameraSetProjection, and leave its position, angles and viewRot.
// Main thread only.
//
// The .anim file, little-endian, no header: N (uint32), N eye points, N target points, each point
// three float32; 4 + 24 N bytes. Points are stored with the vertical axis third: the world point
// (x, y, z) is stored as (x, z, y).
#pragma once

#include "render3d/fastmath.h"

#include <cstdint>

struct CameraPath {
    uint32_t count;  // points in each loop
    Vector3* eye;    // count eye points, in the file's axis order (vertical third)
    Vector3* target; // count target points, likewise
};

// Reads an .anim file into an empty path. A file that cannot be opened, holds no points, or is
// shorter than its count says is refused with a message naming it; the path is then left empty
// (count 0), and sampling it gives the origin. Returns whether the path loaded.
bool cameraPathLoad(const char* file, CameraPath& path);
// Releases the points; the path becomes empty.
void cameraPathFree(CameraPath& path);

// The eye and target at phase 0..1 of the loop (a phase of 1.25 samples as 0.25, negative phases
// run backwards round the loop), in world coordinates.
void cameraPathSample(const CameraPath& path, float phase, Vector3& eye, Vector3& target);

// A view from eye toward target: camera-space x along D x up, y along the up that results, z
// along the view direction D. For the same direction this is the left-right mirror of cameraSet's
// view. A view direction parallel to up projects every point onto the screen centre.
void cameraLookAt(float eyeX, float eyeY, float eyeZ, float targetX, float targetY, float targetZ, float upX,
                  float upY, float upZ);
// The other look-at: the basis vectors stand in the matrix's rows (not transposed) and the view
// direction is negated, so a point p gets the camera-space coordinates d.x S + d.y U - d.z F for
// d = p - eye; which half-space lies in front depends on the orientation.
void cameraLookAtTransposed(float eyeX, float eyeY, float eyeZ, float targetX, float targetY, float targetZ,
                            float upX, float upY, float upZ);
