// Meshes: rigid textured triangle models read from .bof text files, with their bounding box, the
// list of distinct edges (shared by the faces on both sides, so the rasterizer sets each up once)
// and smooth vertex normals. Scenes move a mesh by writing its placement fields directly, then
// call meshTransform (camera.h) and meshDraw (raster.h). Main thread only.
//
// The .bof file: whitespace-separated tokens, line breaks carry no meaning:
//   header word (1..499 non-blank characters, ignored)
//   vertex count, face count (unsigned decimals)
//   three floats (ignored: a loaded mesh stands at the origin)
//   per vertex: index (ignored, records are kept in file order), x, y, z, u, v
//   per face:   index (ignored), a, b, c (0-based vertex indices)
// Anything after the last face is not read.
#pragma once

#include <cstdint>

// Most distinct edges one mesh may have: the size of the loader's scratch table.
inline constexpr int32_t EDGE_SCRATCH_MAX = 20480;

// Messages the loader shows when a file is missing or memory runs out.
inline constexpr const char* MESH_MESSAGE_NOT_FOUND = "EEEEEEEEEEEK!!!     file not found!!";
inline constexpr const char* MESH_MESSAGE_NO_MEMORY = "EEEEEEEEEEEK!!!     not nuff mem!!";

// Clip-space coordinates; after meshTransform: screen x (0..160 inside the view, growing to the
// right), screen y (0..100, growing downwards), depth (near..far) and 1.
struct ClipPoint {
    float x, y, z, w;
};

struct Vertex {
    float x, y, z;       // position in the mesh's own space
    ClipPoint clip;      // written by meshTransform
    float u, v;          // texture coordinates, 0..1 across the image
    float normal[3];     // unit vertex normal in mesh space (meshComputeNormals), or 0, 0, 0
    float viewNormal[3]; // the normal turned into camera space (meshTransform)
    uint32_t clipCode;   // outcode bits of the projected vertex (camera.h)
    int32_t behind;      // -1 (all ones) when the vertex lies behind the eye, else 0
};

struct Face {
    int32_t a, b, c;                // vertex indices within one frame
    int32_t edgeAB, edgeBC, edgeAC; // indices into Mesh::edges
    int32_t visible;                // written by meshDraw: -1 when the outcode test passed, else 0
};

// One distinct edge and the rasterizer's stepping state for the current draw.
struct Edge {
    int32_t endA, endB;   // vertex indices, in the order of first use
    const Vertex* top;    // upper end in the current draw
    const Vertex* bottom; // lower end
    // Where stepping starts: screen x, depth and the texture position in texels; then their
    // change per row, in the same order (the rasterizer moves all four at once), and the row. The
    // rasterizer works them out from top and bottom, on which alone they depend, for each face
    // that needs them; on an edge spanning less than one row the steps are never used.
    float x, depth, u, v;
    float stepX, stepDepth, stepU, stepV;
    float y;
    int32_t flat; // 1 when the edge spans less than one row (its steps are then never used)
    // 1 once the current draw has set this edge up (fixed its top and bottom). The rasterizer keeps
    // this mark in a table of its own for meshes of up to EDGE_SCRATCH_MAX edges, and here only for
    // larger records.
    int32_t ready;
};

struct Mesh {
    int32_t vertexCount; // vertices in one frame
    int32_t faceCount;
    int32_t edgeCount;
    int32_t frameCount;  // vertex sets stored back to back; 1 after loading
    Vertex* vertices;    // frameCount * vertexCount records, owned
    Face* faces;         // faceCount records, owned
    Edge* edges;         // edgeCount records, owned
    float posX, posY, posZ; // position in world units
    float rotY, rotX, rotZ; // radians; applied about z, then x, then y, then moved
    int32_t imageId;     // image table id of the texture, -1 for none
    int32_t frameIndex;  // the frame that is transformed and drawn
    Vertex bounds[8];    // bounding-box corners: bit 0 of the index picks max x, bit 1 max y, bit 2 max z
    int32_t transformed; // 1 after the first meshTransform; meshDraw draws nothing before
    // 1 when meshComputeBounds found every vertex of frame 0 finite, so that the corners enclose
    // them all; meshTransform may then cull the whole mesh by its box. A mesh whose vertices are
    // moved after meshComputeBounds must have it run again.
    int32_t boundsCover;
    // Written by meshTransform: 1 when the box proved that meshDraw would draw nothing (wholly
    // behind the eye, or wholly beyond one side of the view volume); the vertices were then left
    // as they were and meshDraw returns at once.
    int32_t culled;
};

// The first vertex of the frame frameIndex, or null when the mesh has no vertices or frameIndex is
// outside 0..frameCount-1 (such a mesh is neither transformed nor drawn).
inline Vertex* meshCurrentFrame(const Mesh& mesh) {
    if (!mesh.vertices || mesh.vertexCount <= 0 || mesh.frameIndex < 0 || mesh.frameIndex >= mesh.frameCount)
        return nullptr;
    return mesh.vertices + static_cast<int64_t>(mesh.frameIndex) * mesh.vertexCount;
}

// Reads a .bof file into a record (zeroed, freed, or loaded before: its arrays are released
// first) and builds its bounds and edges; the placement is zero, imageId -1, frameIndex 0,
// frameCount 1; normals are not computed. A file that cannot be opened or read shows the
// not-found or out-of-memory message; a file that breaks the format (malformed tokens, counts the
// file does not hold, no vertices, face indices outside the vertex range, more than
// EDGE_SCRATCH_MAX edges) is refused with a message naming the file. A refused mesh is left empty
// (zero counts), which draws nothing. Returns whether the mesh loaded.
bool meshLoad(const char* path, Mesh& mesh);

// Fills the unit normal of every vertex of every frame from the area-weighted face normals; a
// vertex that no face of non-zero area uses keeps (0, 0, 0). Faces with an index outside the
// vertex range (possible only in records built in memory) are left out.
void meshComputeNormals(Mesh& mesh);

// Attaches image table entry imageId as the texture (-1 for none). The rasterizer addresses
// textures with masks, so a loaded image whose sides are not powers of two is refused with a
// message and the mesh stays untextured; an id whose slot is still empty is kept (it draws nothing).
void meshSetImage(Mesh& mesh, int32_t imageId);

// Releases the three arrays; counts become 0 and imageId -1. Placement, frameCount and
// transformed are left as they are. Harmless on a record that was never loaded.
void meshFree(Mesh& mesh);

// For meshes built in memory: releases what the record held and gives it zeroed arrays for
// vertexCount vertices (one frame) and faceCount faces, no edges, frameCount 1, imageId -1 and a
// zero placement (meshFree releases them). The caller fills positions, texture coordinates and
// faces, then runs meshComputeBounds and meshBuildEdges (and meshComputeNormals if wanted).
// False (record left empty) when a count is negative or memory runs out.
bool meshAllocate(Mesh& mesh, int32_t vertexCount, int32_t faceCount);

// Steps of meshLoad, for meshes built in memory: the bounds from frame 0, and the edge list from
// the faces (false, with the mesh's edges left empty, when there are more than EDGE_SCRATCH_MAX).
void meshComputeBounds(Mesh& mesh);
bool meshBuildEdges(Mesh& mesh);
