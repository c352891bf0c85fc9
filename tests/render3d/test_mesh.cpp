/*
 * Loads meshes from text files written on the spot, or builds them in memory, and checks the
 * derived data: shared edges, bounds, normals and the texture id. Files pass from a text builder
 * through TempDir to meshLoad; a mesh that loaded owns arrays that meshFree must release. Refused
 * files must leave a record with zero counts and null arrays, and their message is read from
 * captured standard output. The texture test works on a slot of the global image table and has to
 * empty it again.
 */
#include "render3d/mesh.h"

#include "imaging/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// A scratch folder for the test's files, removed afterwards.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zk_mesh_XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string write(const std::string& name, const std::string& text) const {
        const std::string file = (path / name).string();
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the name is returned.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
};

// A unit cube: vertex i at (i & 1, i >> 1 & 1, i >> 2 & 1), two triangles per side.
const int CUBE_FACES[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                               {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};

// firstVertexNumber changes only the number in front of each vertex record. The face records keep
// counting corners from 0, so a loader that used the record numbers would build a different mesh.
std::string cubeText(int firstVertexNumber = 0, const char* headerFloats = "0 0 0") {
    std::string s = "cube\n8 12\n" + std::string(headerFloats) + "\n";
    for (int i = 0; i < 8; ++i) {
        s += std::to_string(i + firstVertexNumber) + " " + std::to_string(i & 1) + " " +
             std::to_string(i >> 1 & 1) + " " + std::to_string(i >> 2 & 1) + " 0.25 0.75\n";
    }
    for (int f = 0; f < 12; ++f) {
        s += std::to_string(f) + "  " + std::to_string(CUBE_FACES[f][0]) + " " + std::to_string(CUBE_FACES[f][1]) +
             " " + std::to_string(CUBE_FACES[f][2]) + "\n";
    }
    return s;
}

// Puts the smaller index first, so that an edge compares equal whichever way a face runs along it.
std::pair<int, int> sorted(int p, int q) { return p < q ? std::make_pair(p, q) : std::make_pair(q, p); }

TEST(Mesh, CubeHasEighteenSharedEdges) {
    TempDir dir;
    Mesh m{};
    // The header floats never move the mesh.
    ASSERT_TRUE(meshLoad(dir.write("cube.bof", cubeText(0, "12.5 -3 7")).c_str(), m));
    EXPECT_EQ(m.vertexCount, 8);
    EXPECT_EQ(m.faceCount, 12);
    EXPECT_EQ(m.edgeCount, 18);
    EXPECT_EQ(m.frameCount, 1);
    EXPECT_EQ(m.frameIndex, 0);
    EXPECT_EQ(m.imageId, -1);
    EXPECT_EQ(m.transformed, 0);
    for (float p : {m.posX, m.posY, m.posZ, m.rotX, m.rotY, m.rotZ}) EXPECT_EQ(p, 0.0f);
    EXPECT_EQ(m.vertices[5].x, 1.0f);
    EXPECT_EQ(m.vertices[5].y, 0.0f);
    EXPECT_EQ(m.vertices[5].z, 1.0f);
    EXPECT_EQ(m.vertices[5].u, 0.25f);
    EXPECT_EQ(m.vertices[5].v, 0.75f);

    std::vector<int> uses(m.edgeCount, 0);
    std::set<std::pair<int, int>> pairs;
    // The set drops repeats, so a size of 18 proves that no edge was stored twice, not even with
    // its ends reversed.
    for (int i = 0; i < m.edgeCount; ++i) pairs.insert(sorted(m.edges[i].endA, m.edges[i].endB));
    EXPECT_EQ(pairs.size(), 18u); // all distinct
    for (int i = 0; i < m.faceCount; ++i) {
        const Face& f = m.faces[i];
        EXPECT_EQ(f.a, CUBE_FACES[i][0]);
        // Ties each edge field to the two corners it must join. The third runs from a to c, not
        // from c to a.
        const int ends[3][3] = {{f.edgeAB, f.a, f.b}, {f.edgeBC, f.b, f.c}, {f.edgeAC, f.a, f.c}};
        for (const auto& e : ends) {
            ASSERT_GE(e[0], 0);
            ASSERT_LT(e[0], m.edgeCount);
            // Compared without regard to direction, because a shared edge keeps the direction of
            // the face that used it first.
            EXPECT_EQ(sorted(m.edges[e[0]].endA, m.edges[e[0]].endB), sorted(e[1], e[2]));
            ++uses[e[0]];
        }
    }
    // On a closed surface each edge borders exactly two triangles.
    for (int i = 0; i < m.edgeCount; ++i) EXPECT_EQ(uses[i], 2) << "edge " << i;
    // Face 0 (0, 1, 3) meets edge 0-3 as a-c; face 1 (0, 3, 2) meets it as a-b: one edge.
    EXPECT_EQ(m.faces[0].edgeAC, m.faces[1].edgeAB);
    // Face 1 meets 0-1's neighbour 3-2 as b-c; face 6 (2, 3, 7) meets it as a-b, the other way.
    EXPECT_EQ(m.faces[1].edgeBC, m.faces[6].edgeAB);
    // Ends keep the order of first use.
    EXPECT_EQ(m.edges[0].endA, 0);
    EXPECT_EQ(m.edges[0].endB, 1);
    meshFree(m);
}

TEST(Mesh, RecordNumbersAreIgnored) {
    TempDir dir;
    // Vertex records numbered from 1 load the same mesh.
    Mesh a{}, b{};
    ASSERT_TRUE(meshLoad(dir.write("a.bof", cubeText()).c_str(), a));
    ASSERT_TRUE(meshLoad(dir.write("b.bof", cubeText(1)).c_str(), b));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(a.vertices[i].x, b.vertices[i].x);
        EXPECT_EQ(a.vertices[i].y, b.vertices[i].y);
        EXPECT_EQ(a.vertices[i].z, b.vertices[i].z);
    }
    meshFree(a);
    meshFree(b);
    // Records numbered out of order, no line breaks, and anything after the last face not read.
    Mesh c{};
    // Three vertex records are all numbered 7, so only their order in the file can give them the
    // indices 0, 1 and 2 that the face uses.
    ASSERT_TRUE(meshLoad(dir.write("c.bof", "t 3 1 0 0 0 7 0 0 0 0 0 7 1 0 0 1 0 7 0 1 0 0 1 9 0 1 2 trailing junk").c_str(),
                         c));
    EXPECT_EQ(c.vertexCount, 3);
    EXPECT_EQ(c.edgeCount, 3);
    meshFree(c);
}

TEST(Mesh, BoundsCorners) {
    TempDir dir;
    Mesh one{};
    ASSERT_TRUE(meshLoad(dir.write("one.bof", "h 1 0 0 0 0  0 2.5 -1 4 0 0").c_str(), one));
    // With a single vertex the minimum and maximum coincide, so the corners are all that point. A
    // mesh without faces is accepted.
    for (const Vertex& c : one.bounds) {
        EXPECT_EQ(c.x, 2.5f);
        EXPECT_EQ(c.y, -1.0f);
        EXPECT_EQ(c.z, 4.0f);
    }
    EXPECT_EQ(one.edgeCount, 0);
    meshFree(one);

    Mesh box{};
    ASSERT_TRUE(meshLoad(dir.write("box.bof", "h 3 0 0 0 0  0 1 5 -2 0 0  1 -3 2 8 0 0  2 4 -6 1 0 0").c_str(), box));
    // A corner's index says which extremes it holds: bit 0 set means largest x, bit 1 largest y,
    // bit 2 largest z. Corner 5 is binary 101, so it has the largest x and z and the smallest y.
    // The extremes come from different vertices, so no single vertex could pass for a corner.
    const Vertex* b = box.bounds;
    EXPECT_EQ(b[0].x, -3.0f);
    EXPECT_EQ(b[0].y, -6.0f);
    EXPECT_EQ(b[0].z, -2.0f);
    EXPECT_EQ(b[7].x, 4.0f);
    EXPECT_EQ(b[7].y, 5.0f);
    EXPECT_EQ(b[7].z, 8.0f);
    EXPECT_EQ(b[5].x, 4.0f); // max x, min y, max z
    EXPECT_EQ(b[5].y, -6.0f);
    EXPECT_EQ(b[5].z, 8.0f);
    EXPECT_EQ(b[2].x, -3.0f); // min x, max y, min z
    EXPECT_EQ(b[2].y, 5.0f);
    EXPECT_EQ(b[2].z, -2.0f);
    meshFree(box);
}

TEST(Mesh, NormalsWeighFacesAndSkipZeroArea) {
    // Vertices: 0..2 a right triangle in z = 0 (counter-clockwise seen from +z), 3 unused,
    // 4..6 a degenerate face (collinear), 7 shared by a small face in x = 0.
    Mesh m{};
    ASSERT_TRUE(meshAllocate(m, 8, 3));
    const float pos[8][3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {9, 9, 9}, {0, 0, 5}, {1, 1, 5}, {2, 2, 5}, {0, 0, 1}};
    for (int i = 0; i < 8; ++i) {
        m.vertices[i].x = pos[i][0];
        m.vertices[i].y = pos[i][1];
        m.vertices[i].z = pos[i][2];
    }
    // No edges are built for this mesh; normals need only the corner indices and positions.
    m.faces[0] = {0, 1, 2, 0, 0, 0, 0};
    m.faces[1] = {4, 5, 6, 0, 0, 0, 0};
    m.faces[2] = {0, 2, 7, 0, 0, 0, 0}; // in x = 0, area 1, normal (2, 0, 0) before normalising
    // Each face adds its unnormalised cross product to its corners, and the length of that product
    // is twice the area. Face 0 gives (0, 0, 4) for area 2 and face 2 gives (2, 0, 0) for area 1,
    // so the larger face pulls harder on the vertex they share.
    meshComputeNormals(m);
    const Vertex* v = m.vertices;
    EXPECT_EQ(v[1].normal[0], 0.0f);
    EXPECT_EQ(v[1].normal[1], 0.0f);
    EXPECT_EQ(v[1].normal[2], 1.0f);
    // Vertex 0: (0, 0, 4) + (2, 0, 0), normalised.
    EXPECT_FLOAT_EQ(v[0].normal[0], 2.0f / std::sqrt(20.0f));
    EXPECT_FLOAT_EQ(v[0].normal[2], 4.0f / std::sqrt(20.0f));
    // Vertex 3 belongs to no face, and the collinear corners of face 1 add a zero product. Their
    // sums stay zero and must not be divided by a zero length.
    for (int i : {3, 4, 5, 6}) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(v[i].normal[k], 0.0f) << i;
    }
    meshFree(m);
}

TEST(Mesh, NormalsCoverEveryFrame) {
    Mesh m{};
    ASSERT_TRUE(meshAllocate(m, 3, 1));
    // Give the record a second frame with the triangle turned over.
    std::free(m.vertices);
    // Frames lie one after another in a single array, so two frames of three vertices need six
    // records. The block comes from calloc because meshFree releases it later.
    m.vertices = static_cast<Vertex*>(std::calloc(6, sizeof(Vertex)));
    m.frameCount = 2;
    const float pos[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    for (int i = 0; i < 6; ++i) {
        m.vertices[i].x = pos[i][0];
        m.vertices[i].y = pos[i][1];
        m.vertices[i].z = pos[i][2];
    }
    // Face indices count within a frame: corner 1 is record 1 in the first frame and record 3 + 1
    // = 4 in the second, where corners 1 and 2 have changed places and the normal flips.
    m.faces[0] = {0, 1, 2, 0, 0, 0, 0};
    meshComputeNormals(m);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m.vertices[i].normal[2], 1.0f);
    for (int i = 3; i < 6; ++i) EXPECT_EQ(m.vertices[i].normal[2], -1.0f);
    meshFree(m);
}

// Gives each triangle three vertices of its own, so n triangles make exactly 3n edges. The
// positions can all be zero because edges depend on the indices alone. The optional last face uses
// edge 0-1 again and reaches one additional vertex, which adds two edges.
std::string disjointTriangles(int triangles, bool extraSharedFace) {
    const int vertices = triangles * 3 + (extraSharedFace ? 1 : 0);
    std::string s = "many " + std::to_string(vertices) + " " + std::to_string(triangles + (extraSharedFace ? 1 : 0)) +
                    " 0 0 0\n";
    for (int i = 0; i < vertices; ++i) s += std::to_string(i) + " 0 0 0 0 0\n";
    for (int f = 0; f < triangles; ++f) {
        s += std::to_string(f) + " " + std::to_string(3 * f) + " " + std::to_string(3 * f + 1) + " " +
             std::to_string(3 * f + 2) + "\n";
    }
    // Shares edge 0-1 and adds two new ones.
    if (extraSharedFace) s += "0 0 1 " + std::to_string(vertices - 1) + "\n";
    return s;
}

TEST(Mesh, EdgeLimitIsExact) {
    TempDir dir;
    Mesh full{};
    // 6826 * 3 + 2 = 20480, exactly the limit, and must load.
    ASSERT_TRUE(meshLoad(dir.write("full.bof", disjointTriangles(6826, true)).c_str(), full));
    EXPECT_EQ(full.edgeCount, EDGE_SCRATCH_MAX);
    meshFree(full);

    Mesh over{};
    // 6827 * 3 = 20481, one edge too many. The limit is only passed when the edges are built,
    // after the vertices and faces were read, so the failure also has to give those up.
    const std::string file = dir.write("over.bof", disjointTriangles(6827, false));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(meshLoad(file.c_str(), over));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), file + ": more than 20480 distinct edges\n");
    EXPECT_EQ(over.vertexCount, 0);
    EXPECT_EQ(over.faceCount, 0);
    EXPECT_EQ(over.edgeCount, 0);
    EXPECT_EQ(over.vertices, nullptr);
    EXPECT_EQ(over.edges, nullptr);
}

TEST(Mesh, MissingFileShowsTheSystemMessage) {
    Mesh m{};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(meshLoad("/nonexistent/dir/gear.bof", m));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "EEEEEEEEEEEK!!!     file not found!! /nonexistent/dir/gear.bof\n");
    EXPECT_EQ(m.vertexCount, 0);
    // The record started with id 0, so the failed load itself must have set -1. Zero is a possible
    // image id and would not mean untextured.
    EXPECT_EQ(m.imageId, -1);
    EXPECT_EQ(m.vertices, nullptr);
}

TEST(Mesh, BadFilesAreRefusedWithZeroCounts) {
    struct Case {
        const char* text;
        const char* message; // after "<file>: "
    };
    // The cases follow the order of the file: header word, counts, header floats, total size, then
    // vertex and face records. A vertex takes 6 numbers and a face 4, so 4000000 vertices and 1
    // face need 24000004.
    const Case cases[] = {
        {"", "empty file, no header word"},
        {"h", "file ends before the vertex count"},
        {"h 0 0 0 0 0", "no vertices"},
        {"h -3 0 0 0 0", "vertex count \"-3\" is not an unsigned number below 2^31"},
        {"h 3x 0 0 0 0", "vertex count \"3x\" is not an unsigned number below 2^31"},
        {"h 2147483648 0 0 0 0", "vertex count \"2147483648\" is not an unsigned number below 2^31"},
        {"h 1 0 0 zero 0", "header float 2 is missing or malformed"},
        {"h 1 0 0 0", "header float 3 is missing or malformed"},
        // Counts the file does not back are refused before anything is allocated.
        {"h 4000000 1 0 0 0  0 1 1 1 0 0", "announces 4000000 vertices and 1 faces, but holds only 6 of their 24000004 numbers"},
        {"h 1 1 0 0 0  0 1 1 1 0 0  0 0 0", "announces 1 vertices and 1 faces, but holds only 9 of their 10 numbers"},
        {"h 1 0 0 0 0  0 1 1.5.2 1 0 0", "vertex record 0: \"1.5.2\" is not a finite decimal number"},
        {"h 1 0 0 0 0  0 1 nan 1 0 0", "vertex record 0: \"nan\" is not a finite decimal number"},
        {"h 1 0 0 0 0  0 1 1e99 1 0 0", "vertex record 0: \"1e99\" is not a finite decimal number"},
        {"h 1 0 0 0 0  A 1 1 1 0 0", "vertex record 0: index \"A\" is not an unsigned number"},
        {"h 3 1 0 0 0  0 0 0 0 0 0  1 1 0 0 0 0  2 0 1 0 0 0  0 0 1 3", "face record 0 uses vertex 3, but the mesh has 3 vertices"},
        {"h 3 1 0 0 0  0 0 0 0 0 0  1 1 0 0 0 0  2 0 1 0 0 0  0 0 1 -2", "face record 0: vertex index \"-2\" is not an unsigned number"},
        {"h 3 1 0 0 0  0 0 0 0 0 0  1 1 0 0 0 0  2 0 1 0 0 0  x 0 1 2", "face record 0: index \"x\" is not an unsigned number"},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        // A file name of its own for each case, so the expected message can only match the file
        // just loaded.
        const std::string file = dir.write("bad" + std::to_string(n++) + ".bof", c.text);
        Mesh m{};
        // Placed away from the origin beforehand, to show that a refused load resets the placement
        // too.
        m.posX = 3.0f;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(meshLoad(file.c_str(), m)) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), file + ": " + c.message + "\n") << c.text;
        EXPECT_EQ(m.vertexCount, 0) << c.text;
        EXPECT_EQ(m.faceCount, 0) << c.text;
        EXPECT_EQ(m.edgeCount, 0) << c.text;
        EXPECT_EQ(m.vertices, nullptr) << c.text;
        EXPECT_EQ(m.faces, nullptr) << c.text;
        EXPECT_EQ(m.imageId, -1) << c.text;
        EXPECT_EQ(m.posX, 0.0f) << c.text;
    }
    // A header word up to 499 characters is fine; a longer one is refused.
    Mesh ok{};
    EXPECT_TRUE(meshLoad(dir.write("long.bof", std::string(499, 'w') + " 1 0 0 0 0 0 1 2 3 0 0").c_str(), ok));
    meshFree(ok);
    const std::string longer = dir.write("longer.bof", std::string(500, 'w') + " 1 0 0 0 0 0 1 2 3 0 0");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(meshLoad(longer.c_str(), ok));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), longer + ": header word longer than 499 characters\n");
}

TEST(Mesh, FreeClearsCountsAndKeepsPlacement) {
    TempDir dir;
    Mesh m{};
    ASSERT_TRUE(meshLoad(dir.write("cube.bof", cubeText()).c_str(), m));
    m.imageId = 4;
    m.posY = 2.0f;
    m.transformed = 1;
    // Freeing drops what belongs to the loaded data: arrays, counts and the image id. Position,
    // frame count and the transformed mark are left, so a caller reusing the record must reset
    // them itself or load again.
    meshFree(m);
    EXPECT_EQ(m.vertexCount, 0);
    EXPECT_EQ(m.faceCount, 0);
    EXPECT_EQ(m.edgeCount, 0);
    EXPECT_EQ(m.imageId, -1);
    EXPECT_EQ(m.vertices, nullptr);
    EXPECT_EQ(m.faces, nullptr);
    EXPECT_EQ(m.edges, nullptr);
    EXPECT_EQ(m.posY, 2.0f);
    EXPECT_EQ(m.frameCount, 1);
    EXPECT_EQ(m.transformed, 1);
    Mesh never{};
    // A record that was never filled can be freed as well; its null arrays are accepted.
    meshFree(never);
    EXPECT_EQ(never.imageId, -1);
    EXPECT_EQ(never.vertexCount, 0);
}

TEST(Mesh, TextureSidesMustBePowersOfTwo) {
    // Large enough for the widest size set below, 100 by 32 at 4 bytes a texel. The slot only
    // borrows this memory, so it has to be emptied before the vector goes away.
    std::vector<uint8_t> texels(100 * 64 * 4, 0);
    Image* slot = imageGet(7);
    ASSERT_NE(slot, nullptr);
    slot->pixels = texels.data();
    slot->width = 64;
    slot->height = 32;
    slot->widthLog2 = 6;
    Mesh m{};
    m.imageId = -1;
    meshSetImage(m, 7);
    EXPECT_EQ(m.imageId, 7);

    slot->width = 100;
    // The rounded-down logarithm of 100 is 6, the same as for 64, so this field cannot reveal the
    // bad width; the side itself has to be tested.
    slot->widthLog2 = 6;
    testing::internal::CaptureStdout();
    // The id was 7 from the call before, so a refusal must clear it to -1 rather than keep the
    // earlier image.
    meshSetImage(m, 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "mesh texture: image 7 is 100x32, its sides must be powers of two; the mesh stays untextured\n");
    EXPECT_EQ(m.imageId, -1);
    *slot = Image{};

    // An empty slot (a failed load keeps its id) is attached; it draws nothing.
    meshSetImage(m, 7);
    EXPECT_EQ(m.imageId, 7);
    meshSetImage(m, -1);
    EXPECT_EQ(m.imageId, -1);
    testing::internal::CaptureStdout();
    // An id beyond the table is reported and leaves the mesh untextured, whereas -1 is the
    // ordinary way to detach an image.
    meshSetImage(m, 500);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("outside the image table"), std::string::npos);
    EXPECT_EQ(m.imageId, -1);
}

} // namespace
