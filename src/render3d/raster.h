// The triangle rasterizer and the depth buffer. meshDraw paints a transformed mesh into the frame
// buffer: faces are rejected by outcodes, eye side, screen bounds and winding (a, b, c running
// clockwise on screen, y downwards, are front faces; zero-area faces pass), then each triangle is
// scan-converted row by row with affine (screen-linear) texture mapping, wrapping in both
// directions, and a per-pixel depth test. Texels of the key colour 0x00FF00FF (magenta with
// alpha 0) are never drawn. Faces that cross the eye plane are dropped whole; faces crossing the
// screen edges are cut row by row and pixel by pixel. Main thread only.
//
// Winding in world terms: under a cameraSet / cameraUpdate view a face is drawn when its normal
// cross(b - a, c - a) points toward the eye; cameraLookAt's view is the left-right mirror image,
// under which the faces pointing away from the eye are the ones drawn.
#pragma once

#include "render3d/mesh.h"

#include <cstdint>

inline constexpr int32_t DEPTH_WIDTH = 160;
inline constexpr int32_t DEPTH_HEIGHT = 100;
inline constexpr uint32_t TEXEL_KEY = 0x00FF00FFu; // a texel of this word is skipped

// The depth buffer: 160 * 100 floats, entry y * 160 + x for pixel (x, y); smaller is nearer.
float* depthGetBuffer();
// Sets every depth entry to the camera's far value as it is now.
void depthClear();

// Draws the mesh's current frame as last transformed. Draws nothing when the mesh was never
// transformed, has no texture, or its texture slot is empty or not a power of two on each side.
// A pixel is drawn when its depth is at most the stored one (ties go to the later face) and beyond
// the camera's near value.
void meshDraw(Mesh& mesh);
