// Mesh loading (.bof text files), bounds, distinct edges and vertex normals.
#include "render3d/mesh.h"

#include "imaging/frame.h"
#include "imaging/image.h"
#include "overlay/font.h"
#include "platform/report.h"
#include "render3d/fastmath.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Load-time scratch, written and read only by meshBuildEdges (main thread, start-up): the
// distinct edges found so far, and an open-addressing index over them keyed by the unordered
// vertex pair, so finding an edge does not scan the list. Entries are unique pairs, so the index
// finds exactly the entry a scan in order would.
Edge edgeScratch[EDGE_SCRATCH_MAX];
int32_t edgeScratchCount;
constexpr uint32_t EDGE_INDEX_SIZE = 32768; // power of two above EDGE_SCRATCH_MAX * 1.5
static_assert((EDGE_INDEX_SIZE & (EDGE_INDEX_SIZE - 1)) == 0 && EDGE_INDEX_SIZE > EDGE_SCRATCH_MAX);
int32_t edgeIndex[EDGE_INDEX_SIZE]; // scratch entry + 1, 0 for a free slot

constexpr int32_t HEADER_WORD_MAX = 499;

void edgeScratchClear() {
    edgeScratchCount = 0;
    std::memset(edgeIndex, 0, sizeof edgeIndex);
}

// The index of edge p-q (either direction) in the scratch table, added at the end if new; -1 when
// the table is full.
int32_t edgeFindOrAdd(int32_t p, int32_t q) {
    const uint32_t lo = static_cast<uint32_t>(p < q ? p : q);
    const uint32_t hi = static_cast<uint32_t>(p < q ? q : p);
    uint32_t slot = (lo * 0x9E3779B1u ^ hi * 0x85EBCA77u) & (EDGE_INDEX_SIZE - 1);
    for (;;) {
        const int32_t entry = edgeIndex[slot];
        if (entry == 0) break;
        const Edge& e = edgeScratch[entry - 1];
        if ((e.endA == p && e.endB == q) || (e.endA == q && e.endB == p)) return entry - 1;
        slot = (slot + 1) & (EDGE_INDEX_SIZE - 1);
    }
    if (edgeScratchCount >= EDGE_SCRATCH_MAX) return -1;
    const int32_t n = edgeScratchCount++;
    edgeScratch[n] = Edge{};
    edgeScratch[n].endA = p;
    edgeScratch[n].endB = q;
    edgeIndex[slot] = n + 1;
    return n;
}

// The system's messages go to the bitmap-font printer and the frame is converted into the cell
// grid (with no font loaded nothing shows there); the viewer gets the text and the file name.
void meshSystemMessage(const char* message, const char* path) {
    fontPrint(message);
    if (frameGetBuffer() && frameGetPixelFormat()) framePresent();
    reportPrintf("%s %s\n", message, path);
}

// A token quoted in a message: its first 40 bytes, control and other non-ASCII bytes escaped.
struct TokenShown {
    char text[4 * 40 + 1];
};
TokenShown tokenShown(const char* token) {
    TokenShown shown;
    reportPrintable(token, 40, shown.text, sizeof shown.text);
    return shown;
}

void meshRefuse(const char* path, const char* format, ...) __attribute__((format(printf, 2, 3)));
void meshRefuse(const char* path, const char* format, ...) {
    char what[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    reportPrintf("%s: %s\n", path, what);
}

// Empties a record: no arrays, zero counts, no texture, at the origin.
void meshReset(Mesh& mesh) {
    std::free(mesh.vertices);
    std::free(mesh.faces);
    std::free(mesh.edges);
    mesh.vertices = nullptr;
    mesh.faces = nullptr;
    mesh.edges = nullptr;
    mesh.vertexCount = 0;
    mesh.faceCount = 0;
    mesh.edgeCount = 0;
    mesh.frameCount = 1;
    mesh.frameIndex = 0;
    mesh.imageId = -1;
    mesh.posX = mesh.posY = mesh.posZ = 0.0f;
    mesh.rotY = mesh.rotX = mesh.rotZ = 0.0f;
    mesh.boundsCover = 0;
    mesh.culled = 0;
}

// The whole file in memory, NUL-terminated; null when it cannot be opened, read or held.
enum class FileRead { Ok, NotFound, ReadError, NoMemory };

FileRead fileReadAll(const char* path, char*& text, size_t& size) {
    text = nullptr;
    size = 0;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return FileRead::NotFound;
    size_t capacity = 0;
    FileRead result = FileRead::Ok;
    for (;;) {
        if (size + 1 >= capacity) {
            const size_t grown = capacity ? capacity * 2 : 65536;
            char* bigger = static_cast<char*>(std::realloc(text, grown));
            if (!bigger) {
                result = FileRead::NoMemory;
                break;
            }
            text = bigger;
            capacity = grown;
        }
        const size_t got = std::fread(text + size, 1, capacity - 1 - size, f);
        size += got;
        if (got == 0) {
            if (std::ferror(f)) result = FileRead::ReadError;
            break;
        }
    }
    std::fclose(f);
    if (result != FileRead::Ok) {
        std::free(text);
        text = nullptr;
        size = 0;
        return result;
    }
    text[size] = '\0';
    return FileRead::Ok;
}

// Tokens of the file: whitespace (and stray NUL bytes) separate them; each token is cut out in
// place with a NUL so the number parsers see exactly one token.
struct TokenReader {
    char* next;
    char* end;
    int64_t number; // tokens handed out so far
};

bool isSeparator(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next token, or "" when the file has none left.
const char* tokenNext(TokenReader& r, size_t& length) {
    length = 0;
    while (r.next < r.end && isSeparator(*r.next)) ++r.next;
    if (r.next >= r.end) return "";
    char* start = r.next;
    while (r.next < r.end && !isSeparator(*r.next)) ++r.next;
    length = static_cast<size_t>(r.next - start);
    if (r.next < r.end) *r.next++ = '\0';
    ++r.number;
    return start;
}

int64_t tokenCount(const char* text, size_t size) {
    int64_t n = 0;
    bool inToken = false;
    for (size_t i = 0; i < size; ++i) {
        const bool sep = isSeparator(text[i]);
        if (!sep && !inToken) ++n;
        inToken = !sep;
    }
    return n;
}

// An unsigned decimal: digits only. value is set when it fits an int32 (else -1).
bool parseUnsigned(const char* token, int64_t& value) {
    if (!*token) return false;
    value = 0;
    for (const char* p = token; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        if (value >= 0) {
            value = value * 10 + (*p - '0');
            if (value > INT32_MAX) value = -1;
        }
    }
    return true;
}

bool parseFloat(const char* token, float& value) {
    char* endp = nullptr;
    value = std::strtof(token, &endp);
    return endp != token && *endp == '\0' && std::isfinite(value);
}

// Reads and checks everything after the file has been read; false after a message.
bool meshParse(const char* path, char* text, size_t size, Mesh& mesh) {
    TokenReader r{text, text + size, 0};
    size_t length = 0;
    const char* token = tokenNext(r, length);
    if (!*token) {
        meshRefuse(path, "empty file, no header word");
        return false;
    }
    if (length > static_cast<size_t>(HEADER_WORD_MAX)) {
        meshRefuse(path, "header word longer than %d characters", HEADER_WORD_MAX);
        return false;
    }

    int64_t counts[2];
    const char* countNames[2] = {"vertex count", "face count"};
    for (int32_t i = 0; i < 2; ++i) {
        token = tokenNext(r, length);
        if (!*token) {
            meshRefuse(path, "file ends before the %s", countNames[i]);
            return false;
        }
        if (!parseUnsigned(token, counts[i]) || counts[i] < 0) {
            meshRefuse(path, "%s \"%s\" is not an unsigned number below 2^31", countNames[i],
                       tokenShown(token).text);
            return false;
        }
    }
    if (counts[0] == 0) {
        meshRefuse(path, "no vertices");
        return false;
    }
    for (int32_t i = 0; i < 3; ++i) {
        float ignored;
        token = tokenNext(r, length);
        if (!parseFloat(token, ignored)) {
            meshRefuse(path, "header float %d is missing or malformed", i + 1);
            return false;
        }
    }

    // The records must all be there before anything is allocated for them.
    const int64_t needed = counts[0] * 6 + counts[1] * 4;
    const int64_t held = tokenCount(r.next, static_cast<size_t>(r.end - r.next));
    if (held < needed) {
        meshRefuse(path, "announces %lld vertices and %lld faces, but holds only %lld of their %lld numbers",
                   static_cast<long long>(counts[0]), static_cast<long long>(counts[1]),
                   static_cast<long long>(held), static_cast<long long>(needed));
        return false;
    }

    if (!meshAllocate(mesh, static_cast<int32_t>(counts[0]), static_cast<int32_t>(counts[1]))) {
        meshSystemMessage(MESH_MESSAGE_NO_MEMORY, path);
        return false;
    }

    for (int32_t i = 0; i < mesh.vertexCount; ++i) {
        Vertex& v = mesh.vertices[i];
        int64_t index;
        token = tokenNext(r, length);
        if (!parseUnsigned(token, index)) {
            meshRefuse(path, "vertex record %d: index \"%s\" is not an unsigned number", i,
                       tokenShown(token).text);
            return false;
        }
        float* fields[5] = {&v.x, &v.y, &v.z, &v.u, &v.v};
        for (float* field : fields) {
            token = tokenNext(r, length);
            if (!parseFloat(token, *field)) {
                meshRefuse(path, "vertex record %d: \"%s\" is not a finite decimal number", i,
                           tokenShown(token).text);
                return false;
            }
        }
    }
    for (int32_t i = 0; i < mesh.faceCount; ++i) {
        Face& f = mesh.faces[i];
        int64_t index;
        token = tokenNext(r, length);
        if (!parseUnsigned(token, index)) {
            meshRefuse(path, "face record %d: index \"%s\" is not an unsigned number", i,
                       tokenShown(token).text);
            return false;
        }
        int32_t* corners[3] = {&f.a, &f.b, &f.c};
        for (int32_t* corner : corners) {
            token = tokenNext(r, length);
            if (!parseUnsigned(token, index)) {
                meshRefuse(path, "face record %d: vertex index \"%s\" is not an unsigned number", i,
                           tokenShown(token).text);
                return false;
            }
            if (index < 0 || index >= mesh.vertexCount) {
                meshRefuse(path, "face record %d uses vertex %s, but the mesh has %d vertices", i,
                           tokenShown(token).text, mesh.vertexCount);
                return false;
            }
            *corner = static_cast<int32_t>(index);
        }
    }

    meshComputeBounds(mesh);
    if (!meshBuildEdges(mesh)) {
        meshRefuse(path, "more than %d distinct edges", EDGE_SCRATCH_MAX);
        return false;
    }
    return true;
}

} // namespace

bool meshAllocate(Mesh& mesh, int32_t vertexCount, int32_t faceCount) {
    meshReset(mesh);
    if (vertexCount < 0 || faceCount < 0) return false;
    // calloc checks the products against the address space itself.
    mesh.vertices = static_cast<Vertex*>(std::calloc(static_cast<size_t>(vertexCount) + 1, sizeof(Vertex)));
    mesh.faces = static_cast<Face*>(std::calloc(static_cast<size_t>(faceCount) + 1, sizeof(Face)));
    if (!mesh.vertices || !mesh.faces) {
        meshReset(mesh);
        return false;
    }
    mesh.vertexCount = vertexCount;
    mesh.faceCount = faceCount;
    return true;
}

bool meshLoad(const char* path, Mesh& mesh) {
    char* text = nullptr;
    size_t size = 0;
    const FileRead read = fileReadAll(path, text, size);
    if (read != FileRead::Ok) {
        meshReset(mesh);
        if (read == FileRead::NotFound) {
            meshSystemMessage(MESH_MESSAGE_NOT_FOUND, path);
        } else if (read == FileRead::NoMemory) {
            meshSystemMessage(MESH_MESSAGE_NO_MEMORY, path);
        } else {
            meshRefuse(path, "read error");
        }
        return false;
    }
    const bool ok = meshParse(path, text, size, mesh);
    std::free(text);
    if (!ok) {
        meshReset(mesh);
        return false;
    }
    // A loaded mesh stands at the origin, untextured, showing frame 0.
    mesh.posX = mesh.posY = mesh.posZ = 0.0f;
    mesh.rotY = mesh.rotX = mesh.rotZ = 0.0f;
    mesh.imageId = -1;
    mesh.frameIndex = 0;
    mesh.frameCount = 1;
    return true;
}

void meshComputeBounds(Mesh& mesh) {
    mesh.boundsCover = 0;
    if (mesh.vertexCount <= 0 || !mesh.vertices) return;
    const Vertex* v = mesh.vertices;
    float lo[3] = {v[0].x, v[0].y, v[0].z};
    float hi[3] = {v[0].x, v[0].y, v[0].z};
    bool finite = true; // a NaN slips past the comparisons, so the box would not enclose it
    for (int32_t i = 0; i < mesh.vertexCount; ++i) {
        const float p[3] = {v[i].x, v[i].y, v[i].z};
        for (int32_t k = 0; k < 3; ++k) {
            if (p[k] < lo[k]) lo[k] = p[k];
            if (p[k] > hi[k]) hi[k] = p[k];
            finite = finite && std::isfinite(p[k]);
        }
    }
    mesh.boundsCover = finite ? 1 : 0;
    for (int32_t k = 0; k < 8; ++k) {
        mesh.bounds[k].x = (k & 1) ? hi[0] : lo[0];
        mesh.bounds[k].y = (k & 2) ? hi[1] : lo[1];
        mesh.bounds[k].z = (k & 4) ? hi[2] : lo[2];
    }
}

bool meshBuildEdges(Mesh& mesh) {
    std::free(mesh.edges);
    mesh.edges = nullptr;
    mesh.edgeCount = 0;
    edgeScratchClear();
    for (int32_t i = 0; i < mesh.faceCount; ++i) {
        Face& f = mesh.faces[i];
        f.edgeAB = edgeFindOrAdd(f.a, f.b);
        f.edgeBC = edgeFindOrAdd(f.b, f.c);
        f.edgeAC = edgeFindOrAdd(f.a, f.c);
        if (f.edgeAB < 0 || f.edgeBC < 0 || f.edgeAC < 0) {
            for (int32_t j = 0; j <= i; ++j) mesh.faces[j].edgeAB = mesh.faces[j].edgeBC = mesh.faces[j].edgeAC = 0;
            return false;
        }
    }
    mesh.edges = static_cast<Edge*>(std::calloc(static_cast<size_t>(edgeScratchCount) + 1, sizeof(Edge)));
    if (!mesh.edges) return false;
    std::memcpy(mesh.edges, edgeScratch, static_cast<size_t>(edgeScratchCount) * sizeof(Edge));
    mesh.edgeCount = edgeScratchCount;
    return true;
}

void meshComputeNormals(Mesh& mesh) {
    const int64_t total = static_cast<int64_t>(mesh.vertexCount) * mesh.frameCount;
    if (!mesh.vertices || total <= 0) return;
    for (int64_t i = 0; i < total; ++i) {
        Vertex& v = mesh.vertices[i];
        v.normal[0] = v.normal[1] = v.normal[2] = 0.0f;
    }
    for (int32_t frame = 0; frame < mesh.frameCount; ++frame) {
        Vertex* base = mesh.vertices + static_cast<int64_t>(frame) * mesh.vertexCount;
        for (int32_t i = 0; i < mesh.faceCount; ++i) {
            const Face& f = mesh.faces[i];
            const uint32_t count = static_cast<uint32_t>(mesh.vertexCount);
            if (static_cast<uint32_t>(f.a) >= count || static_cast<uint32_t>(f.b) >= count ||
                static_cast<uint32_t>(f.c) >= count)
                continue;
            Vertex* corners[3] = {&base[f.a], &base[f.b], &base[f.c]};
            const Vector3 a{corners[0]->x, corners[0]->y, corners[0]->z};
            const Vector3 b{corners[1]->x, corners[1]->y, corners[1]->z};
            const Vector3 c{corners[2]->x, corners[2]->y, corners[2]->z};
            Vector3 ab, ac, n;
            vecSub(ab, b, a);
            vecSub(ac, c, a);
            vecCross(n, ab, ac); // not normalised: larger faces weigh more
            for (Vertex* v : corners) {
                v->normal[0] += n.x;
                v->normal[1] += n.y;
                v->normal[2] += n.z;
            }
        }
    }
    for (int64_t i = 0; i < total; ++i) {
        Vertex& v = mesh.vertices[i];
        Vector3 n{v.normal[0], v.normal[1], v.normal[2]};
        vecNormalize(n);
        v.normal[0] = n.x;
        v.normal[1] = n.y;
        v.normal[2] = n.z;
    }
}

void meshSetImage(Mesh& mesh, int32_t imageId) {
    if (imageId == -1) {
        mesh.imageId = -1;
        return;
    }
    const Image* image = imageGet(imageId);
    if (!image) {
        reportPrintf("mesh texture: image id %d is outside the image table; the mesh stays untextured\n", imageId);
        mesh.imageId = -1;
        return;
    }
    const auto powerOfTwo = [](uint32_t n) { return n != 0 && (n & (n - 1)) == 0; };
    if (image->pixels && (!powerOfTwo(image->width) || !powerOfTwo(image->height))) {
        reportPrintf("mesh texture: image %d is %dx%d, its sides must be powers of two; the mesh stays untextured\n",
                     imageId, image->width, image->height);
        mesh.imageId = -1;
        return;
    }
    mesh.imageId = imageId;
}

void meshFree(Mesh& mesh) {
    std::free(mesh.vertices);
    std::free(mesh.faces);
    std::free(mesh.edges);
    mesh.vertices = nullptr;
    mesh.faces = nullptr;
    mesh.edges = nullptr;
    mesh.vertexCount = 0;
    mesh.faceCount = 0;
    mesh.edgeCount = 0;
    mesh.imageId = -1;
    mesh.boundsCover = 0;
}
