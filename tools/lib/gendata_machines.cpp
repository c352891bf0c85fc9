// The music box (comb of tines, pinned cylinder), the machine's shafts and the clock face.
#include "lib/gendata.h"

#include <algorithm>
#include <cmath>
#include <cstring>

GenMesh genExtrudeConvex(const std::vector<std::array<double, 2>>& polygon, double y0, double y1, double u, double v) {
    GenMesh mesh;
    const size_t n = polygon.size();
    double cx = 0.0, cz = 0.0;
    for (const auto& p : polygon) {
        cx += p[0] / static_cast<double>(n);
        cz += p[1] / static_cast<double>(n);
    }
    std::vector<int32_t> top(n), bottom(n);
    for (size_t i = 0; i < n; ++i) {
        top[i] = genMeshVertex(&mesh, polygon[i][0], y1, polygon[i][1], u, v);
        bottom[i] = genMeshVertex(&mesh, polygon[i][0], y0, polygon[i][1], u, v);
    }
    for (size_t i = 1; i + 1 < n; ++i) {
        genMeshTriangle(&mesh, top[0], top[i], top[i + 1], 0.0, 1.0, 0.0);
        genMeshTriangle(&mesh, bottom[0], bottom[i], bottom[i + 1], 0.0, -1.0, 0.0);
    }
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        const double mx = 0.5 * (polygon[i][0] + polygon[j][0]) - cx;
        const double mz = 0.5 * (polygon[i][1] + polygon[j][1]) - cz;
        genMeshQuad(&mesh, top[i], top[j], bottom[j], bottom[i], mx, 0.0, mz);
    }
    return mesh;
}

GenMesh genCylinder(double radius, double y0, double y1, int32_t segments, int32_t rings, bool smooth, double uCap,
                    double vCap, double vWall) {
    GenMesh mesh;
    // Wall rings 0 (y0) .. rings (y1); each ring closed round by a repeated seam vertex.
    std::vector<std::vector<int32_t>> wall(static_cast<size_t>(rings) + 1);
    std::vector<int32_t> capTop, capBottom;
    for (int32_t ring = 0; ring <= rings; ++ring) {
        const double y = y0 + (y1 - y0) * ring / rings;
        for (int32_t i = 0; i <= segments; ++i) {
            const double a = 2.0 * GEN_PI * i / segments;
            wall[static_cast<size_t>(ring)].push_back(genMeshVertex(&mesh, radius * genCos(a), y, radius * genSin(a),
                                                                    static_cast<double>(i) / segments,
                                                                    vWall + 0.05 * ring / rings));
        }
    }
    for (int32_t i = 0; i <= segments; ++i) {
        const double a = 2.0 * GEN_PI * i / segments;
        const double x = radius * genCos(a), z = radius * genSin(a);
        if (smooth) {
            capTop.push_back(wall[static_cast<size_t>(rings)][static_cast<size_t>(i)]);
            capBottom.push_back(wall[0][static_cast<size_t>(i)]);
        } else {
            capTop.push_back(genMeshVertex(&mesh, x, y1, z, uCap, vCap));
            capBottom.push_back(genMeshVertex(&mesh, x, y0, z, uCap, vCap));
        }
    }
    const int32_t centreTop = genMeshVertex(&mesh, 0.0, y1, 0.0, uCap, vCap);
    const int32_t centreBottom = genMeshVertex(&mesh, 0.0, y0, 0.0, uCap, vCap);
    for (int32_t i = 0; i < segments; ++i) {
        const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(i + 1);
        const double am = 2.0 * GEN_PI * (i + 0.5) / segments;
        for (size_t ring = 0; ring < static_cast<size_t>(rings); ++ring) {
            genMeshQuad(&mesh, wall[ring + 1][a], wall[ring + 1][b], wall[ring][b], wall[ring][a], genCos(am), 0.0,
                        genSin(am));
        }
        genMeshTriangle(&mesh, centreTop, capTop[a], capTop[b], 0.0, 1.0, 0.0);
        genMeshTriangle(&mesh, centreBottom, capBottom[a], capBottom[b], 0.0, -1.0, 0.0);
    }
    return mesh;
}

GenMesh genBarX(double x0, double x1, int32_t parts, double y, double w0, double w1, double z0, double z1, double vTop,
                double vSide) {
    GenMesh mesh;
    // Corners round the section: 0 (-w, z0), 1 (+w, z0), 2 (+w, z1), 3 (-w, z1).
    std::vector<std::array<int32_t, 4>> sections;
    for (int32_t p = 0; p <= parts; ++p) {
        const double t = static_cast<double>(p) / parts;
        const double x = x0 + (x1 - x0) * t, w = w0 + (w1 - w0) * t;
        const double u = 0.15 + 0.7 * t;
        sections.push_back({genMeshVertex(&mesh, x, y - w, z0, u, vSide), genMeshVertex(&mesh, x, y + w, z0, u, vSide),
                            genMeshVertex(&mesh, x, y + w, z1, u, vTop), genMeshVertex(&mesh, x, y - w, z1, u, vTop)});
    }
    const std::array<std::array<double, 2>, 4> sides = {{{0.0, -1.0}, {1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}}};
    for (int32_t p = 0; p < parts; ++p) {
        const auto& a = sections[static_cast<size_t>(p)];
        const auto& b = sections[static_cast<size_t>(p + 1)];
        for (size_t k = 0; k < 4; ++k) {
            const size_t j = (k + 1) % 4;
            // Side k joins corners k and k + 1: below, right, above, left (y, z).
            genMeshQuad(&mesh, a[k], b[k], b[j], a[j], 0.0, sides[k][1] == 0.0 ? sides[k][0] : 0.0, sides[k][1]);
        }
    }
    const auto& first = sections.front();
    const auto& last = sections.back();
    genMeshQuad(&mesh, first[0], first[1], first[2], first[3], -1.0, 0.0, 0.0);
    genMeshQuad(&mesh, last[0], last[1], last[2], last[3], 1.0, 0.0, 0.0);
    return mesh;
}

// ---- the music box -------------------------------------------------------------------------------
//
// Seen with z up: the cylinder lies along the world y axis at the origin, the gear pair stands
// at its end (y = 100), and the comb (placed at x = -140) reaches in along +x with its tine tips
// just inside the pins' circle.

namespace {

constexpr double BOX_CYLINDER_RADIUS = 28.0;
constexpr double BOX_CYLINDER_BOTTOM = -110.0;
constexpr double BOX_CYLINDER_TOP = 80.0;
constexpr double BOX_PIN_REACH = 34.0;
constexpr double BOX_COMB_X = -140.0;
constexpr int32_t BOX_TINES = 36;
constexpr double BOX_TINE_FIRST_Y = -104.0;
constexpr double BOX_TINE_SPACING = 5.0;

double tineY(int32_t j) {
    return BOX_TINE_FIRST_Y + BOX_TINE_SPACING * j;
}

} // namespace

GenMesh genTinesMesh() {
    GenMesh mesh;
    // Tips end 1.5 inside the pins' reach; lengths run from 78 (bass, low y) to 42 (treble).
    const double tipX = -BOX_CYLINDER_RADIUS - (BOX_PIN_REACH - BOX_CYLINDER_RADIUS) + 1.5 - BOX_COMB_X;
    for (int32_t j = 0; j < BOX_TINES; ++j) {
        const double y = tineY(j);
        const double length = 78.0 - 36.0 * j / (BOX_TINES - 1);
        const double rootX = tipX - length;
        // The tine: a bar tapering towards its tip, in the plane z = 0 (the cylinder's axis), and
        // behind it a thicker block of the comb, so the comb's edge steps with the lengths. Both
        // are cut into short pieces: faces that reach behind the eye are dropped whole, and the
        // close-up views stand right over the comb.
        genMeshAppend(&mesh, genBarX(rootX, tipX, 8, y, 1.8, 1.3, -0.8, 0.8, 0.12, 0.45));
        genMeshAppend(&mesh, genBarX(-6.0, rootX + 0.5, 6, y, 2.5, 2.5, -3.0, 2.5, 0.52, 0.56));
    }
    return mesh;
}

GenMesh genMusicBoxCylinderMesh() {
    GenMesh mesh = genCylinder(BOX_CYLINDER_RADIUS, BOX_CYLINDER_BOTTOM, BOX_CYLINDER_TOP, 40, 10, true, 0.5, 0.1, 0.5);
    // The axle on to the gear at y = 100, through its bore.
    genMeshAppend(&mesh, genCylinder(2.4, BOX_CYLINDER_TOP, 110.0, 12, 2, true, 0.5, 0.1, 0.5));
    genMeshAppend(&mesh, genCylinder(2.4, BOX_CYLINDER_BOTTOM - 14.0, BOX_CYLINDER_BOTTOM, 12, 2, true, 0.5, 0.1, 0.5));
    // Pins: for each tine a few notes at seeded angles, never two closer than 0.3 radians.
    GenRandom random{0x5EED0B0Au};
    for (int32_t j = 0; j < BOX_TINES; ++j) {
        const int32_t notes = 2 + static_cast<int32_t>(genRandomNext(&random) % 4);
        std::vector<double> angles;
        while (static_cast<int32_t>(angles.size()) < notes) {
            const double a = 2.0 * GEN_PI * genRandomUnit(&random);
            bool clear = true;
            for (double b : angles) {
                double d = std::fabs(a - b);
                d = std::min(d, 2.0 * GEN_PI - d);
                clear = clear && d > 0.3;
            }
            if (clear) {
                angles.push_back(a);
            }
        }
        for (double a : angles) {
            genMeshAppend(&mesh, genRadialBox(a, BOX_CYLINDER_RADIUS - 0.5, BOX_PIN_REACH, 0.9, tineY(j) - 0.9,
                                              tineY(j) + 0.9, 40.0, true));
        }
    }
    return mesh;
}

// ---- the machine ---------------------------------------------------------------------------------
//
// Three shafts turn about the vertical: two copies of the cog shaft 3 units apart with one raised
// by 2, whose cogs (every 4 units) therefore interleave, and the spiked shaft 4 units beside them.

GenMesh genCogShaftMesh() {
    GenMesh mesh = genCylinder(0.45, -44.0, 44.0, 12, 22, false, 0.5, 0.4, 0.8);
    GearDesign cog{};
    cog.teeth = 12;
    cog.pitchRadius = 1.9;
    cog.halfThickness = 0.35;
    cog.rimWidth = 1.0;
    cog.spokes = 0;
    cog.boreRadius = 1.2;
    cog.flankPoints = 0;
    cog.smooth = true; // shared corners keep the file small; the cogs are a few pixels wide
    for (int32_t k = -7; k <= 8; ++k) {
        cog.phase = 0.37 * k;
        GenMesh part = gearMesh(cog);
        for (GenVertex& v : part.vertices) {
            v.y += 4.0 * k + 1.0;
        }
        genMeshAppend(&mesh, part);
    }
    return mesh;
}

GenMesh genSpikeShaftMesh() {
    GenMesh mesh = genCylinder(0.35, -44.0, 44.0, 10, 22, false, 0.5, 0.3, 0.8);
    // Square spikes on a golden-angle helix, 0.8 apart along the shaft.
    for (int32_t k = 0; k < 108; ++k) {
        const double y = -42.8 + 0.8 * k;
        const double a = 2.0 * GEN_PI * 0.381966 * k;
        const double c = genCos(a), s = genSin(a);
        const double base = 0.3, tip = 1.3, half = 0.22;
        // Base square corners (radial = c, s; tangential = -s, c) and the tip.
        std::array<int32_t, 4> corner{};
        const std::array<std::array<double, 2>, 4> offsets = {{{-half, -half}, {half, -half}, {half, half}, {-half, half}}};
        for (size_t i = 0; i < 4; ++i) {
            const double t = offsets[i][0], dy = offsets[i][1];
            corner[i] = genMeshVertex(&mesh, base * c - t * s, y + dy, base * s + t * c, 0.2 + 0.6 * (i % 2), 0.15);
        }
        const int32_t apex = genMeshVertex(&mesh, tip * c, y, tip * s, 0.5, 0.6);
        for (size_t i = 0; i < 4; ++i) {
            const size_t j = (i + 1) % 4;
            const GenVertex& p = mesh.vertices[static_cast<size_t>(corner[i])];
            const GenVertex& q = mesh.vertices[static_cast<size_t>(corner[j])];
            const double mx = 0.5 * (p.x + q.x) - 0.0, my = 0.5 * (p.y + q.y) - y, mz = 0.5 * (p.z + q.z);
            genMeshTriangle(&mesh, corner[i], corner[j], apex, mx + c, my, mz + s);
        }
        genMeshQuad(&mesh, corner[0], corner[1], corner[2], corner[3], -c, 0.0, -s);
    }
    return mesh;
}

// ---- the clock -----------------------------------------------------------------------------------
//
// The clock lies face up and the camera circles above it: seen from above, the hands (which turn
// by negative angles about y) go clockwise. Dial coordinates (a towards 3, b towards 12) map to
// world x = a, z = -b.

namespace {

constexpr double CLOCK_RADIUS = 50.0;

std::array<double, 2> dial(double a, double b) {
    return {a, -b};
}

// A convex outline given in dial coordinates.
std::vector<std::array<double, 2>> dialPolygon(std::initializer_list<std::array<double, 2>> points) {
    std::vector<std::array<double, 2>> out;
    for (const auto& p : points) {
        out.push_back(dial(p[0], p[1]));
    }
    return out;
}

// A rectangle in dial coordinates along the direction `angle` (clockwise from 12), from radius r0
// to r1 and halfWidth across.
std::vector<std::array<double, 2>> dialBar(double angle, double r0, double r1, double halfWidth) {
    const double s = genSin(angle), c = genCos(angle);
    auto p = [&](double along, double across) {
        return std::array<double, 2>{along * s + across * c, along * c - across * s};
    };
    return dialPolygon({p(r0, -halfWidth), p(r1, -halfWidth), p(r1, halfWidth), p(r0, halfWidth)});
}

// 3x5 digits for the numerals, rows top first, bit 2 leftmost.
constexpr std::array<std::array<uint8_t, 5>, 10> CLOCK_DIGITS = {{
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
}};

} // namespace

std::vector<GenClockObject> genClockObjects() {
    std::vector<GenClockObject> objects;
    // The white back: a disc whose upper side is the dial.
    objects.push_back({"data/clock_back.bof", genCylinder(CLOCK_RADIUS, -2.0, 0.0, 48, 1, false, 0.5, 0.5, 0.5),
                       0.0f, 0.0f, 0.0f});
    // The rim: a black ring standing 4 above the dial.
    {
        GenMesh rim;
        const int32_t segments = 48;
        for (int32_t i = 0; i < segments; ++i) {
            const double a0 = 2.0 * GEN_PI * i / segments, a1 = 2.0 * GEN_PI * (i + 1) / segments;
            const double ri = CLOCK_RADIUS - 0.5, ro = CLOCK_RADIUS + 5.0;
            genMeshAppend(&rim, genExtrudeConvex({{ri * genCos(a0), ri * genSin(a0)},
                                                  {ro * genCos(a0), ro * genSin(a0)},
                                                  {ro * genCos(a1), ro * genSin(a1)},
                                                  {ri * genCos(a1), ri * genSin(a1)}},
                                                 -3.0, 4.0, 0.5, 0.5));
        }
        objects.push_back({"data/clock_rim.bof", rim, 0.0f, 0.0f, 0.0f});
    }
    // Hour marks and minute ticks on the dial.
    {
        GenMesh marks;
        for (int32_t i = 0; i < 60; ++i) {
            const double angle = 2.0 * GEN_PI * i / 60.0;
            const bool hour = i % 5 == 0;
            const bool quarter = i % 15 == 0;
            const double r0 = hour ? (quarter ? 38.0 : 41.0) : 44.5;
            const double half = hour ? (quarter ? 1.6 : 1.1) : 0.35;
            genMeshAppend(&marks, genExtrudeConvex(dialBar(angle, r0, 47.5, half), 0.0, 0.6, 0.5, 0.5));
        }
        objects.push_back({"data/clock_marks.bof", marks, 0.0f, 0.0f, 0.0f});
    }
    // Numerals 12, 3, 6 and 9, upright on the dial, each run of pixels one block.
    {
        GenMesh numerals;
        const double cell = 2.2;
        for (int32_t hour = 3; hour <= 12; hour += 3) {
            const double angle = 2.0 * GEN_PI * hour / 12.0;
            const double ca = 27.0 * genSin(angle), cb = 27.0 * genCos(angle);
            const int32_t digits = hour >= 10 ? 2 : 1;
            const double width = (digits * 4 - 1) * cell;
            for (int32_t d = 0; d < digits; ++d) {
                const int32_t digit = digits == 2 ? (d == 0 ? hour / 10 : hour % 10) : hour;
                for (int32_t row = 0; row < 5; ++row) {
                    const uint8_t bits = CLOCK_DIGITS[static_cast<size_t>(digit)][static_cast<size_t>(row)];
                    int32_t col = 0;
                    while (col < 3) {
                        if (!(bits & (4 >> col))) {
                            ++col;
                            continue;
                        }
                        int32_t end = col;
                        while (end < 3 && (bits & (4 >> end))) {
                            ++end;
                        }
                        const double a0 = ca - width / 2 + (d * 4 + col) * cell;
                        const double a1 = ca - width / 2 + (d * 4 + end) * cell;
                        const double b1 = cb + 2.5 * cell - row * cell;
                        const double b0 = b1 - cell;
                        genMeshAppend(&numerals,
                                      genExtrudeConvex(dialPolygon({{a0, b0}, {a1, b0}, {a1, b1}, {a0, b1}}), 0.0,
                                                       0.6, 0.5, 0.5));
                        col = end;
                    }
                }
            }
        }
        objects.push_back({"data/clock_numerals.bof", numerals, 0.0f, 0.0f, 0.0f});
    }
    // Hands, modelled at 12 o'clock (the minute hand) and 10 o'clock (the hour hand) about their
    // pivot, above the dial, the minute hand over the hour hand.
    {
        const double hourAngle = -2.0 * GEN_PI * 2.0 / 12.0;
        auto lancet = [&](double angle, double length, double tail, double half) {
            const double s = genSin(angle), c = genCos(angle);
            auto p = [&](double along, double across) {
                return std::array<double, 2>{along * s + across * c, along * c - across * s};
            };
            return dialPolygon({p(-tail, -half * 0.7), p(length * 0.7, -half), p(length, 0.0), p(length * 0.7, half),
                                p(-tail, half * 0.7)});
        };
        objects.push_back({"data/clock_hand_hour.bof", genExtrudeConvex(lancet(hourAngle, 30.0, 6.0, 2.6), -0.5, 0.5,
                                                                        0.5, 0.5),
                           0.0f, 1.4f, 0.0f});
        objects.push_back({"data/clock_hand_minute.bof", genExtrudeConvex(lancet(0.0, 45.0, 8.0, 1.8), -0.5, 0.5,
                                                                          0.5, 0.5),
                           0.0f, 2.6f, 0.0f});
    }
    objects.push_back({"data/clock_cap.bof", genCylinder(3.2, 0.0, 1.5, 16, 1, false, 0.5, 0.5, 0.5), 0.0f, 3.1f, 0.0f});
    return objects;
}

std::vector<uint8_t> genObjectList(const std::vector<GenClockObject>& objects) {
    std::vector<uint8_t> out;
    for (const GenClockObject& object : objects) {
        out.insert(out.end(), object.name.begin(), object.name.end());
        out.push_back(0);
        // Stored with the vertical axis third: x, z, y.
        for (float value : {object.x, object.z, object.y}) {
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            for (int32_t i = 0; i < 4; ++i) {
                out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
            }
        }
    }
    return out;
}
