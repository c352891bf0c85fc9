// Mesh building blocks, the .bof writer and the gears: involute teeth on a rim, spokes, a hub with
// a bore, modelled flat in the x-z plane with y as the axle.
#include "lib/gendata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// ---- mesh building -------------------------------------------------------------------------------

int32_t genMeshVertex(GenMesh* mesh, double x, double y, double z, double u, double v) {
    mesh->vertices.push_back({x, y, z, u, v});
    return static_cast<int32_t>(mesh->vertices.size()) - 1;
}

void genMeshTriangle(GenMesh* mesh, int32_t a, int32_t b, int32_t c, double ox, double oy, double oz) {
    const GenVertex& pa = mesh->vertices[static_cast<size_t>(a)];
    const GenVertex& pb = mesh->vertices[static_cast<size_t>(b)];
    const GenVertex& pc = mesh->vertices[static_cast<size_t>(c)];
    const double e1x = pb.x - pa.x, e1y = pb.y - pa.y, e1z = pb.z - pa.z;
    const double e2x = pc.x - pa.x, e2y = pc.y - pa.y, e2z = pc.z - pa.z;
    const double nx = e1y * e2z - e1z * e2y;
    const double ny = e1z * e2x - e1x * e2z;
    const double nz = e1x * e2y - e1y * e2x;
    if (nx * ox + ny * oy + nz * oz < 0.0) {
        mesh->faces.push_back({a, c, b});
    } else {
        mesh->faces.push_back({a, b, c});
    }
}

void genMeshQuad(GenMesh* mesh, int32_t a, int32_t b, int32_t c, int32_t d, double ox, double oy, double oz) {
    genMeshTriangle(mesh, a, b, c, ox, oy, oz);
    genMeshTriangle(mesh, a, c, d, ox, oy, oz);
}

void genMeshAppend(GenMesh* mesh, const GenMesh& part) {
    const int32_t base = static_cast<int32_t>(mesh->vertices.size());
    mesh->vertices.insert(mesh->vertices.end(), part.vertices.begin(), part.vertices.end());
    for (const auto& f : part.faces) {
        mesh->faces.push_back({f[0] + base, f[1] + base, f[2] + base});
    }
}

namespace {

// A coordinate rounded to 1/10000 and printed without a libm call: "-12.3456".
void appendFixed(std::string* out, double value) {
    long long q = std::llround(value * 10000.0);
    if (q < 0) {
        out->push_back('-');
        q = -q;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld.%04lld", q / 10000, q % 10000);
    out->append(buffer);
}

} // namespace

std::vector<uint8_t> genBofText(const GenMesh& mesh, GenView view) {
    // Vertices no face uses are left out (the builders make a few at seams).
    std::vector<int32_t> index(mesh.vertices.size(), -1);
    std::vector<const GenVertex*> kept;
    for (const auto& f : mesh.faces) {
        for (int32_t corner : f) {
            if (index[static_cast<size_t>(corner)] < 0) {
                index[static_cast<size_t>(corner)] = static_cast<int32_t>(kept.size());
                kept.push_back(&mesh.vertices[static_cast<size_t>(corner)]);
            }
        }
    }
    std::string out = "zkmesh\n";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%zu %zu\n0 0 0\n", kept.size(), mesh.faces.size());
    out += buffer;
    for (size_t i = 0; i < kept.size(); ++i) {
        const GenVertex& v = *kept[i];
        std::snprintf(buffer, sizeof buffer, "%zu", i);
        out += buffer;
        for (double value : {v.x, v.y, v.z, v.u, v.v}) {
            out.push_back(' ');
            appendFixed(&out, value);
        }
        out.push_back('\n');
    }
    for (size_t i = 0; i < mesh.faces.size(); ++i) {
        const auto& f = mesh.faces[i];
        // The look-at camera sees the world the other way round, which turns the winding over.
        const int32_t b = view == GenView::LookAt ? f[2] : f[1];
        const int32_t c = view == GenView::LookAt ? f[1] : f[2];
        std::snprintf(buffer, sizeof buffer, "%zu %d %d %d\n", i, index[static_cast<size_t>(f[0])],
                      index[static_cast<size_t>(b)], index[static_cast<size_t>(c)]);
        out += buffer;
    }
    return std::vector<uint8_t>(out.begin(), out.end());
}

// ---- gears ---------------------------------------------------------------------------------------

double gearModule(const GearDesign& gear) {
    return 2.0 * gear.pitchRadius / gear.teeth;
}

double gearTipRadius(const GearDesign& gear) {
    return gear.pitchRadius + gearModule(gear);
}

double gearRootRadius(const GearDesign& gear) {
    return gear.pitchRadius - 1.25 * gearModule(gear);
}

namespace {

double involute(double a) {
    return genTan(a) - a;
}

// Half the angular thickness of a tooth at radius r: the involute flank above the base circle,
// a radial flank below it.
double toothHalfAngle(const GearDesign& gear, double r) {
    const double baseRadius = gear.pitchRadius * genCos(GEAR_PRESSURE_ANGLE);
    const double atPitch = GEN_PI / (2.0 * gear.teeth) * (1.0 - GEAR_BACKLASH);
    const double rr = std::max(r, baseRadius);
    const double pressure = genAcos(baseRadius / rr);
    return atPitch + involute(GEAR_PRESSURE_ANGLE) - involute(pressure);
}

std::vector<double> flankRadii(const GearDesign& gear) {
    const double baseRadius = gear.pitchRadius * genCos(GEAR_PRESSURE_ANGLE);
    const double root = gearRootRadius(gear);
    const double tip = gearTipRadius(gear);
    std::vector<double> radii = {root};
    if (gear.flankPoints == 0) {
        // Straight flanks, for cogs too small to show the involute.
        radii.push_back(tip);
        return radii;
    }
    const double start = std::max(root, baseRadius);
    if (baseRadius > root) {
        radii.push_back(baseRadius);
    }
    for (int32_t i = 1; i <= gear.flankPoints; ++i) {
        radii.push_back(start + (tip - start) * i / gear.flankPoints);
    }
    return radii;
}

} // namespace

std::vector<std::array<double, 2>> gearOutline(const GearDesign& gear) {
    // Per tooth: the left flank upwards, the middle of the tip, the right flank downwards, the
    // middle of the gap that follows.
    const std::vector<double> radii = flankRadii(gear);
    const double tip = gearTipRadius(gear);
    std::vector<std::array<double, 2>> outline;
    for (int32_t k = 0; k < gear.teeth; ++k) {
        const double centre = gear.phase + 2.0 * GEN_PI * k / gear.teeth;
        for (double r : radii) {
            outline.push_back({centre - std::max(toothHalfAngle(gear, r), 0.002), r});
        }
        outline.push_back({centre, tip});
        for (size_t i = radii.size(); i-- > 0;) {
            outline.push_back({centre + std::max(toothHalfAngle(gear, radii[i]), 0.002), radii[i]});
        }
        outline.push_back({centre + GEN_PI / gear.teeth, gearRootRadius(gear)});
    }
    return outline;
}

namespace {

// Texture layout shared by the metal textures: faces map into the upper, bright part (v below
// 0.75), walls into the darker band at the bottom, so side walls read darker than faces.
struct GearUv {
    double extent; // half size of the planar face mapping
};

double faceU(const GearUv& uv, double x) {
    return 0.02 + 0.96 * (x + uv.extent) / (2.0 * uv.extent);
}
double faceV(const GearUv& uv, double z) {
    return 0.02 + 0.7 * (z + uv.extent) / (2.0 * uv.extent);
}
double wallV(double y, double halfHeight) {
    return 0.78 + 0.2 * (y + halfHeight) / (2.0 * halfHeight);
}

// The toothed rim: top and bottom faces fanned between the tooth outline and an inner ring of
// points under every tooth centre and gap centre, the outer wall along the outline and the inner
// wall. Smooth rims share each edge vertex between the face and the wall.
GenMesh gearRim(const GearDesign& gear, const GearUv& uv) {
    GenMesh mesh;
    const std::vector<std::array<double, 2>> outline = gearOutline(gear);
    const size_t perTooth = outline.size() / static_cast<size_t>(gear.teeth);
    const size_t tipIndex = perTooth / 2 - 1; // index of the tip middle within a tooth
    const double m = gearModule(gear);
    const double inner = gearRootRadius(gear) - gear.rimWidth * m;
    const double tip = gearTipRadius(gear);
    const double h = gear.halfThickness;
    const size_t count = outline.size();
    // Inner ring points under every tooth centre and gap, or under the gaps alone for light gears.
    const int32_t perToothInner = gear.lightRim ? 1 : 2;
    const int32_t inners = perToothInner * gear.teeth;
    auto innerAngle = [&](double j) {
        return gear.lightRim ? gear.phase + GEN_PI * (2.0 * j + 1.0) / gear.teeth : gear.phase + GEN_PI * j / gear.teeth;
    };

    auto faceY = [&](double r) { return h - gear.dish * (r - inner) / (tip - inner); };

    for (int32_t side = 0; side < 2; ++side) {
        const double s = side == 0 ? 1.0 : -1.0;
        std::vector<int32_t> out(count + 1);
        std::vector<int32_t> in(static_cast<size_t>(inners) + 1);
        for (size_t i = 0; i <= count; ++i) {
            const auto& p = outline[i % count];
            const double a = p[0] + (i == count ? 2.0 * GEN_PI : 0.0);
            const double x = p[1] * genCos(a), z = p[1] * genSin(a);
            out[i] = genMeshVertex(&mesh, x, s * faceY(p[1]), z, faceU(uv, x), faceV(uv, z));
        }
        // Inner ring point 2k under tooth k's centre, 2k + 1 under the gap after it (light rims:
        // point k under the gap after tooth k).
        for (int32_t j = 0; j <= inners; ++j) {
            const double a = innerAngle(j);
            const double x = inner * genCos(a), z = inner * genSin(a);
            in[static_cast<size_t>(j)] = genMeshVertex(&mesh, x, s * h, z, faceU(uv, x), faceV(uv, z));
        }
        for (int32_t k = 0; k < gear.teeth; ++k) {
            const size_t base = static_cast<size_t>(k) * perTooth;
            const int32_t centreIn = gear.lightRim ? -1 : in[static_cast<size_t>(2 * k)];
            const int32_t gapIn = in[static_cast<size_t>(perToothInner * k + perToothInner - 1)];
            // The gap before tooth k is the last outline point of tooth k - 1.
            const int32_t prevGapIn = in[static_cast<size_t>(k == 0 ? inners - 1 : perToothInner * k - 1)];
            const int32_t prevGapOut = out[k == 0 ? count - 1 : base - 1];
            const int32_t tipOut = out[base + tipIndex];
            // Left flank fanned from the gap before, right flank from the gap after.
            int32_t previous = prevGapOut;
            for (size_t i = 0; i <= tipIndex; ++i) {
                genMeshTriangle(&mesh, prevGapIn, previous, out[base + i], 0.0, s, 0.0);
                previous = out[base + i];
            }
            if (gear.lightRim) {
                genMeshTriangle(&mesh, prevGapIn, tipOut, gapIn, 0.0, s, 0.0);
            } else {
                genMeshTriangle(&mesh, prevGapIn, tipOut, centreIn, 0.0, s, 0.0);
                genMeshTriangle(&mesh, centreIn, tipOut, gapIn, 0.0, s, 0.0);
            }
            previous = tipOut;
            for (size_t i = tipIndex + 1; i < perTooth; ++i) {
                genMeshTriangle(&mesh, gapIn, previous, out[base + i], 0.0, s, 0.0);
                previous = out[base + i];
            }
        }
    }

    // Walls. Smooth rims reuse the face vertices (top side first, then bottom, as added above);
    // others get a strip of their own, textured from the darker band.
    const size_t sideStride = count + 1 + static_cast<size_t>(inners) + 1;
    auto wall = [&](bool outer) {
        const size_t n = outer ? count : static_cast<size_t>(inners);
        const size_t off = outer ? 0 : count + 1;
        std::vector<int32_t> top(n + 1), bottom(n + 1);
        for (size_t i = 0; i <= n; ++i) {
            top[i] = static_cast<int32_t>(off + i);
            bottom[i] = static_cast<int32_t>(sideStride + off + i);
            if (!gear.smooth) {
                const double u = 8.0 * static_cast<double>(i) / static_cast<double>(n);
                const GenVertex t = mesh.vertices[static_cast<size_t>(top[i])];
                const GenVertex b = mesh.vertices[static_cast<size_t>(bottom[i])];
                top[i] = genMeshVertex(&mesh, t.x, t.y, t.z, u, wallV(t.y, h));
                bottom[i] = genMeshVertex(&mesh, b.x, b.y, b.z, u, wallV(b.y, h));
            }
        }
        for (size_t i = 0; i < n; ++i) {
            const double a0 = outer ? outline[i][0] : innerAngle(static_cast<double>(i));
            const double a1 = outer ? outline[(i + 1) % count][0] + (i + 1 == count ? 2.0 * GEN_PI : 0.0)
                                    : innerAngle(static_cast<double>(i + 1));
            const double am = 0.5 * (a0 + a1);
            const double dir = outer ? 1.0 : -1.0;
            // Outward for a wall segment: perpendicular to it in the x-z plane, away from the axle
            // on the outer wall and towards it on the inner wall.
            const GenVertex& p0 = mesh.vertices[static_cast<size_t>(top[i])];
            const GenVertex& p1 = mesh.vertices[static_cast<size_t>(top[i + 1])];
            double nx = p1.z - p0.z, nz = -(p1.x - p0.x);
            if (nx * genCos(am) + nz * genSin(am) < 0.0) {
                nx = -nx;
                nz = -nz;
            }
            genMeshQuad(&mesh, top[i], top[i + 1], bottom[i + 1], bottom[i], dir * nx, 0.0, dir * nz);
        }
    };
    wall(true);
    wall(false);
    return mesh;
}

// A plain ring (the hub): annulus faces, outer wall, bore wall, `segments` around.
GenMesh gearHub(const GearDesign& gear, const GearUv& uv, int32_t segments) {
    GenMesh mesh;
    const double m = gearModule(gear);
    const double outer = gear.hubRadius * m;
    const double bore = gear.boreRadius * m;
    const double h = gear.hubHalfThickness;
    // Rings: 0 outer top, 1 bore top, 2 outer bottom, 3 bore bottom; smooth hubs share them.
    std::vector<std::vector<int32_t>> rings(4, std::vector<int32_t>(static_cast<size_t>(segments) + 1));
    for (int32_t ring = 0; ring < 4; ++ring) {
        const double r = (ring % 2 == 0) ? outer : bore;
        const double y = ring < 2 ? h : -h;
        for (int32_t i = 0; i <= segments; ++i) {
            const double a = 2.0 * GEN_PI * i / segments;
            const double x = r * genCos(a), z = r * genSin(a);
            rings[static_cast<size_t>(ring)][static_cast<size_t>(i)] =
                genMeshVertex(&mesh, x, y, z, faceU(uv, x), faceV(uv, z));
        }
    }
    // Walls of their own (textured from the darker band) unless the hub is smooth.
    std::vector<std::vector<int32_t>> walls = rings;
    if (!gear.smooth) {
        for (size_t ring = 0; ring < 4; ++ring) {
            for (int32_t i = 0; i <= segments; ++i) {
                const GenVertex v = mesh.vertices[static_cast<size_t>(rings[ring][static_cast<size_t>(i)])];
                walls[ring][static_cast<size_t>(i)] =
                    genMeshVertex(&mesh, v.x, v.y, v.z, 4.0 * i / segments, wallV(v.y, h));
            }
        }
    }
    for (int32_t i = 0; i < segments; ++i) {
        const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(i + 1);
        const double am = 2.0 * GEN_PI * (i + 0.5) / segments;
        const double cx = genCos(am), cz = genSin(am);
        genMeshQuad(&mesh, rings[0][a], rings[0][b], rings[1][b], rings[1][a], 0.0, 1.0, 0.0);
        genMeshQuad(&mesh, rings[2][a], rings[2][b], rings[3][b], rings[3][a], 0.0, -1.0, 0.0);
        genMeshQuad(&mesh, walls[0][a], walls[0][b], walls[2][b], walls[2][a], cx, 0.0, cz);
        genMeshQuad(&mesh, walls[1][a], walls[1][b], walls[3][b], walls[3][a], -cx, 0.0, -cz);
    }
    return mesh;
}

} // namespace

GenMesh genRadialBox(double angle, double r0, double r1, double halfWidth, double y0, double y1, double uvExtent,
                     bool smooth) {
    GenMesh mesh;
    const GearUv uv{uvExtent};
    const double c = genCos(angle), s = genSin(angle);
    // Local axes: d along the box, w across it.
    auto point = [&](double along, double across) {
        return std::array<double, 2>{along * c - across * s, along * s + across * c};
    };
    const std::array<std::array<double, 2>, 4> corners = {point(r0, -halfWidth), point(r1, -halfWidth),
                                                          point(r1, halfWidth), point(r0, halfWidth)};
    std::array<int32_t, 8> shared{};
    for (int32_t i = 0; i < 8; ++i) {
        const auto& p = corners[static_cast<size_t>(i % 4)];
        const double y = i < 4 ? y1 : y0;
        shared[static_cast<size_t>(i)] = genMeshVertex(&mesh, p[0], y, p[1], faceU(uv, p[0]), faceV(uv, p[1]));
    }
    auto corner = [&](int32_t i, double u, double v) {
        if (smooth) {
            return shared[static_cast<size_t>(i)];
        }
        GenVertex p = mesh.vertices[static_cast<size_t>(shared[static_cast<size_t>(i)])];
        return genMeshVertex(&mesh, p.x, p.y, p.z, u, v);
    };
    genMeshQuad(&mesh, shared[0], shared[1], shared[2], shared[3], 0.0, 1.0, 0.0);
    genMeshQuad(&mesh, shared[4], shared[5], shared[6], shared[7], 0.0, -1.0, 0.0);
    for (int32_t e = 0; e < 4; ++e) {
        const int32_t a = e, b = (e + 1) % 4;
        const auto& pa = corners[static_cast<size_t>(a)];
        const auto& pb = corners[static_cast<size_t>(b)];
        const double mx = 0.5 * (pa[0] + pb[0]) - 0.5 * (corners[0][0] + corners[2][0]);
        const double mz = 0.5 * (pa[1] + pb[1]) - 0.5 * (corners[0][1] + corners[2][1]);
        genMeshQuad(&mesh, corner(a, 0.1, 0.8), corner(b, 0.9, 0.8), corner(b + 4, 0.9, 0.96),
                    corner(a + 4, 0.1, 0.96), mx, 0.0, mz);
    }
    return mesh;
}

GenMesh gearMesh(const GearDesign& gear) {
    const GearUv uv{gearTipRadius(gear)};
    GenMesh mesh = gearRim(gear, uv);
    const double m = gearModule(gear);
    const double inner = gearRootRadius(gear) - gear.rimWidth * m;
    GearDesign hub = gear;
    if (gear.spokes == 0) {
        // A solid web: the hub reaches the rim.
        hub.hubRadius = inner / m + 0.05;
        hub.hubHalfThickness = gear.halfThickness;
    }
    const int32_t hubSegments =
        gear.hubSegments > 0 ? gear.hubSegments : (gear.teeth >= 24 ? 24 : (gear.spokes == 0 ? 12 : 16));
    genMeshAppend(&mesh, gearHub(hub, uv, hubSegments));
    for (int32_t k = 0; k < gear.spokes; ++k) {
        // Spokes stand under gaps, half-way between teeth, so they do not line up with one.
        const double a = gear.phase + 2.0 * GEN_PI * k / gear.spokes + GEN_PI / gear.teeth;
        const double hs = gear.halfThickness * 0.6;
        genMeshAppend(&mesh, genRadialBox(a, gear.hubRadius * m * 0.8, inner + 0.3 * m, gear.spokeHalfWidth * m, -hs,
                                          hs, uv.extent, gear.smooth));
    }
    return mesh;
}

// ---- the shipped designs -------------------------------------------------------------------------

namespace {

GearDesign baseDesign(int32_t teeth, double pitchRadius) {
    GearDesign g{};
    g.teeth = teeth;
    g.pitchRadius = pitchRadius;
    g.halfThickness = 0.08 * pitchRadius;
    g.phase = 0.0;
    g.rimWidth = 1.2;
    g.spokes = 5;
    g.hubRadius = 2.0;
    g.boreRadius = 0.6;
    g.hubHalfThickness = 0.12 * pitchRadius;
    g.spokeHalfWidth = 0.5;
    g.dish = 0.0;
    g.flankPoints = 2;
    g.smooth = false;
    return g;
}

} // namespace

GearDesign gearGridDesign() {
    GearDesign g = baseDesign(12, 4.5);
    g.halfThickness = 0.6;
    g.hubHalfThickness = 0.85;
    g.rimWidth = 1.1;
    g.spokes = 4;
    g.hubRadius = 1.5;
    g.boreRadius = 0.5;
    g.spokeHalfWidth = 0.4;
    // Forty-nine copies a frame: one involute point per flank above the radial part below the
    // base circle, a rim whose inner edge has a point under each gap, and a 12-sided hub still
    // show the tooth shape at the grid's size.
    g.flankPoints = 1;
    g.hubSegments = 12;
    g.lightRim = true;
    g.phase = gearGridBestPhase(g);
    return g;
}

GearDesign gearKDesign() {
    // The music box pair stands at (0, 100, 0) and (-65, 100, 65): 91.92 apart, so two equal
    // gears of pitch radius 45.96. They turn at w and 0.26166667 - w, so tooth k of one meets a
    // gap of the other when 2 * phase - 0.26166667 = 2 * beta + pi + pi / N (mod 2 pi / N), with
    // beta = 3 pi / 4 the direction from the first to the second (see gearMeshAngle).
    GearDesign g = baseDesign(24, 65.0 * std::sqrt(2.0) / 2.0);
    g.halfThickness = 3.5;
    g.hubHalfThickness = 5.5;
    g.rimWidth = 1.3;
    g.spokes = 6;
    g.hubRadius = 2.6;
    g.boreRadius = 0.7;
    g.spokeHalfWidth = 0.55;
    g.dish = 1.2;
    g.smooth = true;
    const double beta = 3.0 * GEN_PI / 4.0;
    const double pitch = 2.0 * GEN_PI / g.teeth;
    double phase = 0.5 * (2.0 * beta + GEN_PI + GEN_PI / g.teeth + 0.26166666666666666);
    phase -= std::floor(phase / pitch) * pitch;
    g.phase = phase;
    return g;
}

GearDesign gearField28Design() {
    GearDesign g = baseDesign(28, 28 * 1.4 / 2.0);
    g.halfThickness = 2.0;
    g.hubHalfThickness = 3.0;
    g.spokes = 5;
    g.dish = 0.6;
    g.smooth = true;
    // Seen from a few dozen units up to a few hundred, a tooth is a handful of pixels: straight
    // flanks from root to tip, a rim whose inner edge has a point under each gap only, and an
    // 8-sided hub read the same as finer ones, and dozens of copies a frame cost their vertices
    // and faces every time.
    g.flankPoints = 0;
    g.hubSegments = 8;
    g.lightRim = true;
    return g;
}

GearDesign gearField64Design() {
    GearDesign g = baseDesign(64, 64 * 1.4 / 2.0);
    g.halfThickness = 2.4;
    g.hubHalfThickness = 3.6;
    g.rimWidth = 1.6;
    g.spokes = 8;
    g.hubRadius = 4.0;
    g.boreRadius = 1.2;
    g.spokeHalfWidth = 0.7;
    g.dish = 0.8;
    g.smooth = true;
    g.flankPoints = 0; // as the 28-tooth gear: a few pixels a tooth in its field
    g.hubSegments = 8;
    g.lightRim = true;
    return g;
}

// ---- gear grid phase -----------------------------------------------------------------------------

namespace {

struct Point2 {
    double x, y;
};

// A monotonic stand-in for the polar angle (0..4 round the circle), cheap and free of libm.
double pseudoAngle(double x, double y) {
    const double d = std::fabs(x) + std::fabs(y);
    if (d == 0.0) {
        return 0.0;
    }
    const double p = x / d; // -1..1
    return y >= 0.0 ? 1.0 - p : 3.0 + p;
}

// Summed depth by which the points of `other` (centre offset ox, oy) lie inside `own`'s outline,
// both star-shaped about their centres; `own` is given as (pseudo-angle, radius) sorted by angle.
double penetration(const std::vector<std::array<double, 2>>& own, const std::vector<Point2>& other, double ox,
                   double oy) {
    double reach = 0.0;
    for (const auto& p : own) {
        reach = std::max(reach, p[1]);
    }
    double sum = 0.0;
    for (const Point2& q0 : other) {
        const double qx = q0.x + ox, qy = q0.y + oy;
        if (qx * qx + qy * qy >= reach * reach) {
            continue;
        }
        const double r = std::sqrt(qx * qx + qy * qy);
        const double a = pseudoAngle(qx, qy);
        auto it = std::lower_bound(own.begin(), own.end(), std::array<double, 2>{a, -1.0});
        const auto& hi = it == own.end() ? own.front() : *it;
        const auto& lo = it == own.begin() ? own.back() : *(it - 1);
        double span = hi[0] - lo[0];
        double off = a - lo[0];
        if (span <= 0.0) {
            span += 4.0;
        }
        if (off < 0.0) {
            off += 4.0;
        }
        const double edge = lo[1] + (hi[1] - lo[1]) * (span > 0.0 ? off / span : 0.0);
        if (r < edge) {
            sum += edge - r;
        }
    }
    return sum;
}

// (pseudo-angle, radius) of an outline sorted by angle. The points are in order round the centre
// already (turning keeps the order, a mirror reverses it), so a rotation to the smallest angle,
// and a reversal if needed, sorts them.
std::vector<std::array<double, 2>> polarOf(const std::vector<Point2>& points) {
    const size_t n = points.size();
    std::vector<std::array<double, 2>> ring(n);
    size_t first = 0;
    for (size_t i = 0; i < n; ++i) {
        ring[i] = {pseudoAngle(points[i].x, points[i].y), std::sqrt(points[i].x * points[i].x + points[i].y * points[i].y)};
        if (ring[i][0] < ring[first][0]) {
            first = i;
        }
    }
    const bool increasing = ring[(first + 1) % n][0] >= ring[first][0] && ring[(first + 1) % n][0] <= ring[(first + n - 1) % n][0];
    std::vector<std::array<double, 2>> polar(n);
    for (size_t i = 0; i < n; ++i) {
        polar[i] = increasing ? ring[(first + i) % n] : ring[(first + n - i) % n];
    }
    return polar;
}

} // namespace

namespace {

double gridOverlap(const GearDesign& gear, double phase, int32_t steps) {
    GearDesign g = gear;
    g.phase = phase;
    // The outline with each segment cut in three, in the gear's own x-z plane.
    const auto outline = gearOutline(g);
    std::vector<std::array<double, 2>> local;
    for (size_t i = 0; i < outline.size(); ++i) {
        const auto& p = outline[i];
        auto q = outline[(i + 1) % outline.size()];
        if (i + 1 == outline.size()) {
            q[0] += 2.0 * GEN_PI;
        }
        for (int32_t k = 0; k < 3; ++k) {
            const double a = p[0] + (q[0] - p[0]) * k / 3.0;
            const double r = p[1] + (q[1] - p[1]) * k / 3.0;
            local.push_back({r * genCos(a), r * genSin(a)});
        }
    }
    const double turn = 1.72f;           // rotY and rotZ of every grid gear
    const double offset = 6.28f / 12.0f; // the extra turn of every second gear (a float constant)
    const double ct = genCos(turn), st = genSin(turn);
    // The grid scene's turn of a gear (rotZ, then rotX, then rotY; points as row vectors), seen
    // along z.
    auto project = [&](const std::vector<std::array<double, 2>>& pts, double rotX) {
        const double cx = genCos(rotX), sx = genSin(rotX);
        std::vector<Point2> out;
        out.reserve(pts.size());
        for (const auto& p : pts) {
            double x = p[0] * ct, y = p[0] * st, z = p[1];
            const double y2 = y * cx - z * sx, z2 = y * sx + z * cx;
            out.push_back({x * ct + z2 * st, y2});
        }
        return out;
    };
    const std::array<Point2, 4> neighbours = {{{9.0, 0.0}, {-9.0, 0.0}, {0.0, 9.0}, {0.0, -9.0}}};
    double total = 0.0;
    for (int32_t step = 0; step < steps; ++step) {
        const double w = 2.0 * GEN_PI * step / steps;
        const std::vector<Point2> a = project(local, -w);
        const std::vector<Point2> b = project(local, offset + w);
        const auto polarA = polarOf(a);
        const auto polarB = polarOf(b);
        for (const Point2& n : neighbours) {
            total += penetration(polarA, b, n.x, n.y);
            total += penetration(polarB, a, -n.x, -n.y);
        }
    }
    return total / steps;
}

} // namespace

double gearGridOverlap(const GearDesign& gear, double phase) {
    return gridOverlap(gear, phase, 48);
}

double gearGridBestPhase(const GearDesign& gear) {
    const double pitch = 2.0 * GEN_PI / gear.teeth;
    constexpr int32_t COARSE = 24;
    double best = 0.0, bestOverlap = 1e30;
    for (int32_t i = 0; i < COARSE; ++i) {
        const double phase = pitch * i / COARSE;
        const double overlap = gridOverlap(gear, phase, 16);
        if (overlap < bestOverlap) {
            bestOverlap = overlap;
            best = phase;
        }
    }
    const double centre = best;
    bestOverlap = 1e30;
    for (int32_t i = -6; i <= 6; ++i) {
        const double phase = centre + pitch / COARSE * i / 6.0;
        const double overlap = gearGridOverlap(gear, phase);
        if (overlap < bestOverlap) {
            bestOverlap = overlap;
            best = phase;
        }
    }
    best -= std::floor(best / pitch) * pitch;
    return best;
}
