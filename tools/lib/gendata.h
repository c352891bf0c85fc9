// The show's data generator: every file under data/ (meshes, pictures, text art, camera paths,
// gear and object lists) is made here from code, byte for byte the same on every run. Geometry uses
// the generator's own sine and arctangent (plain IEEE arithmetic, no libm calls whose last bits may
// differ between library versions), and coordinates are written rounded to four decimals.
//
// The generator program writes the files; the tests regenerate them in memory and compare.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// ---- one generated file --------------------------------------------------------------------------

struct GenFile {
    std::string name; // path relative to the project root, e.g. "data/gear.bof"
    std::vector<uint8_t> bytes;
};

// Every data file the show reads, in a fixed order (the music module excluded).
std::vector<GenFile> genAllFiles();
// Writes every generated file under `rootDir` (which receives data/...). False with a message in
// `error` naming the file on failure.
[[nodiscard]] bool genWriteAll(const char* rootDir, std::string* error);

// ---- deterministic scalar math -------------------------------------------------------------------

inline constexpr double GEN_PI = 3.14159265358979323846;

double genSin(double x);
double genCos(double x);
double genAtan(double x);
double genAtan2(double y, double x);
double genAcos(double x);
double genTan(double x);
double genExp(double x);

// Small seeded generator for data (never the show's own generator): xorshift-style, 32-bit state.
struct GenRandom {
    uint32_t state;
};
uint32_t genRandomNext(GenRandom* random);
// Uniform in [0, 1).
double genRandomUnit(GenRandom* random);

// ---- meshes --------------------------------------------------------------------------------------

struct GenVertex {
    double x, y, z, u, v;
};

struct GenMesh {
    std::vector<GenVertex> vertices;
    std::vector<std::array<int32_t, 3>> faces; // corners in right-handed order: (b-a) x (c-a) points outward
};

// Adds a triangle whose right-handed normal points along `outward` (the corners are swapped if not).
void genMeshTriangle(GenMesh* mesh, int32_t a, int32_t b, int32_t c, double ox, double oy, double oz);
// Two triangles over the quad a-b-c-d (in order round its edge), facing `outward`.
void genMeshQuad(GenMesh* mesh, int32_t a, int32_t b, int32_t c, int32_t d, double ox, double oy, double oz);
int32_t genMeshVertex(GenMesh* mesh, double x, double y, double z, double u, double v);
void genMeshAppend(GenMesh* mesh, const GenMesh& part);

// A box from radius r0 to r1 along the x-z direction `angle`, `halfWidth` to either side of that
// line and from y0 to y1 (spokes, pins, marks). Smooth boxes share their corners between faces.
GenMesh genRadialBox(double angle, double r0, double r1, double halfWidth, double y0, double y1, double uvExtent,
                     bool smooth);
// A convex polygon (x, z pairs, any order round its edge) extruded from y0 to y1; u, v from
// `uv` (constant over the solid).
GenMesh genExtrudeConvex(const std::vector<std::array<double, 2>>& polygon, double y0, double y1, double u, double v);
// A closed cylinder about the y axis, its wall cut into `rings` bands along its length (faces
// that reach behind the eye are dropped whole, so long ones are cut short).
GenMesh genCylinder(double radius, double y0, double y1, int32_t segments, int32_t rings, bool smooth, double uCap,
                    double vCap, double vWall);
// A bar along x from x0 to x1 in `parts` pieces, its half width in y tapering from w0 to w1, its
// half thickness in z constant; v from vTop on the upper face and vSide elsewhere.
GenMesh genBarX(double x0, double x1, int32_t parts, double y, double w0, double w1, double z0, double z1, double vTop,
                double vSide);

// Which camera draws a mesh. The positioned camera (position and angles, and its transposed
// look-at) shows +x to the right, +y up while looking along +z, a mirror of the look-at camera;
// a face is drawn when its corners run clockwise on the screen. Faces are written so that they
// are front faces for their camera: right-handed outward for the positioned camera, the reverse
// order for the look-at camera.
enum class GenView { Positioned, LookAt };

// The .bof text of a mesh.
std::vector<uint8_t> genBofText(const GenMesh& mesh, GenView view);

// ---- gears ---------------------------------------------------------------------------------------

struct GearDesign {
    int32_t teeth;
    double pitchRadius;   // world units; module = 2 * pitchRadius / teeth
    double halfThickness; // the rim reaches y = -halfThickness..+halfThickness
    double phase;         // local angle atan2(z, x) of the centre of tooth 0, radians
    double rimWidth;      // radial depth of the rim below the tooth roots, in modules
    int32_t spokes;       // 0: a solid web from the hub to the rim
    double hubRadius;     // in modules
    double boreRadius;    // in modules
    double hubHalfThickness;
    double spokeHalfWidth;  // in modules
    double dish;            // the faces slope by this much in y from rim inner edge to tooth tip
    int32_t flankPoints;    // involute points per flank above the base circle (1 to 3); 0: straight flanks
    bool smooth;            // faces share their edge vertices (smooth normals for the environment map)
    int32_t hubSegments;    // segments round the hub; 0: 24 for gears of 24 teeth or more, else 16 (12 for a web)
    bool lightRim;          // the rim's inner edge with one point per tooth (under the gaps) instead of two
};

inline constexpr double GEAR_PRESSURE_ANGLE = 20.0 * GEN_PI / 180.0;
inline constexpr double GEAR_BACKLASH = 0.06; // fraction of the tooth thickness removed at the pitch circle

double gearModule(const GearDesign& gear);
double gearTipRadius(const GearDesign& gear);
double gearRootRadius(const GearDesign& gear);
// The tooth outline in the x-z plane, counter-clockwise from +x towards +z: (angle, radius) pairs.
std::vector<std::array<double, 2>> gearOutline(const GearDesign& gear);
GenMesh gearMesh(const GearDesign& gear);

// The shipped designs (all with y as the axle).
GearDesign gearGridDesign();   // gear.bof: 7x7 grid, 9 apart
GearDesign gearKDesign();      // kgear_01.bof: the music box pair and the spiral
GearDesign gearField28Design(); // ig_gear28.bof
GearDesign gearField64Design(); // ig2_gear64.bof

// Gear grid: the tooth phase that makes all four neighbours interlock under the grid scene's
// turns (rotY = rotZ = 1.72, rotX = -w or 6.28/12 + w), found by search; and the overlap measure
// it minimises (summed depth of one gear's outline inside its neighbours', over a turn).
double gearGridBestPhase(const GearDesign& gear);
double gearGridOverlap(const GearDesign& gear, double phase);

// ---- gear lists ----------------------------------------------------------------------------------

struct GenGear {
    float x, z, angle, spin;
    int32_t parent; // index of the gear it meshes with when placed, -1 for a root
};

// Field 1 ("data/ig_gears.dat"): 28-tooth gears, spin = turning speed (radians per second x 4).
inline constexpr float FIELD_ONE_SPIN = 6.0f;
std::vector<GenGear> gearFieldOneLayout();
// Field 2 ("data/ig2_gears.dat"): 28- and 64-tooth gears, spin = signed tooth count.
std::vector<GenGear> gearFieldTwoLayout();

// Pitch radius of a placement in each list (from its spin).
double gearFieldOneRadius(const GenGear& gear);
double gearFieldTwoRadius(const GenGear& gear);
int32_t gearFieldTwoTeeth(const GenGear& gear);
// Angle that gear b (teeth nb, phase pb, at bx, bz) must have at time 0 to mesh with gear a.
double gearMeshAngle(double ax, double az, double angleA, int32_t na, double phaseA, double bx, double bz,
                     int32_t nb, double phaseB);
// How far (in tooth pitches, 0..0.5) a meshing pair is from tooth-in-gap at time 0.
double gearMeshError(double ax, double az, double angleA, int32_t na, double phaseA, double bx, double bz,
                     double angleB, int32_t nb, double phaseB);

std::vector<uint8_t> genGearListOne(const std::vector<GenGear>& gears);
std::vector<uint8_t> genGearListTwo(const std::vector<GenGear>& gears);

// ---- camera paths --------------------------------------------------------------------------------

struct GenPath {
    std::vector<std::array<float, 3>> eye;    // world x, y (up), z
    std::vector<std::array<float, 3>> target; // world x, y (up), z
};

GenPath genClockPath();
GenPath genFieldOnePath();
GenPath genFieldTwoPath();
// The .anim bytes: count, then eyes and targets stored with the vertical axis third.
std::vector<uint8_t> genAnimBytes(const GenPath& path);

// ---- clock ---------------------------------------------------------------------------------------

struct GenClockObject {
    std::string name; // "data/clock_....bof"
    GenMesh mesh;
    float x, y, z; // world position
};
std::vector<GenClockObject> genClockObjects();
std::vector<uint8_t> genObjectList(const std::vector<GenClockObject>& objects);

// ---- other meshes ----------------------------------------------------------------------------------

GenMesh genTinesMesh();
GenMesh genMusicBoxCylinderMesh();
GenMesh genCogShaftMesh();
GenMesh genSpikeShaftMesh();

// ---- pictures ------------------------------------------------------------------------------------

struct GenPicture {
    int32_t width, height;
    std::vector<uint8_t> rgba; // width * height * 4 bytes
};

GenPicture genPicture(int32_t width, int32_t height);
void genPut(GenPicture* picture, int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

GenPicture genShinyTexture();
GenPicture genMetalTexture();
GenPicture genGoldTexture();
GenPicture genSolidTexture(uint8_t r, uint8_t g, uint8_t b);
GenPicture genTunnelTexture();
GenPicture genCoolTexture();
GenPicture genMaskPicture();
GenPicture genIntroPicture();
GenPicture genTitleTwoPicture();
GenPicture genGreetsPicture();
GenPicture genWarpPicture();

// The pixel font: 5x7 glyphs for ' ' to '~'; each row a 5-bit mask, bit 4 leftmost.
bool genFontGlyph(char c, std::array<uint8_t, 7>* rows);
// Draws text at (x, y) with each font pixel a scale x scale block; returns the width drawn.
int32_t genDrawText(GenPicture* picture, const char* text, int32_t x, int32_t y, int32_t scale, uint8_t r,
                    uint8_t g, uint8_t b);
int32_t genTextWidth(const char* text, int32_t scale);

// ---- text art ------------------------------------------------------------------------------------

inline constexpr int32_t ART_COLUMNS = 79; // characters per line, then a line feed
inline constexpr int32_t ART_ROWS = 50;
inline constexpr uint8_t ART_ESCAPE = 0xA3;

// The three title layers and the five credits pages.
std::vector<uint8_t> genArtLayer(int32_t layer);
std::vector<uint8_t> genCreditsPage(int32_t page);
