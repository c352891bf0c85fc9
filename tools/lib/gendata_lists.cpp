// The two gear fields (placement lists whose gears truly mesh) and the three camera paths.
#include "lib/gendata.h"

#include <cmath>
#include <cstring>

namespace {

void appendU32(std::vector<uint8_t>* out, uint32_t value) {
    for (int32_t i = 0; i < 4; ++i) {
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void appendFloat(std::vector<uint8_t>* out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    appendU32(out, bits);
}

double wrapTo(double value, double period) {
    return value - std::floor(value / period) * period;
}

// Where along the tooth pattern of a gear (teeth n, tooth 0 at local angle `phase`, turned by
// `angle` about y) the world direction `direction` falls, in pitches: 0 is a tooth centre.
// A local angle p shows at the world angle p - angle (atan2(z, x)) once the gear is turned.
double patternPosition(double direction, double phase, double angle, int32_t n) {
    return (direction - (phase - angle)) * n / (2.0 * GEN_PI);
}

} // namespace

double gearMeshAngle(double ax, double az, double angleA, int32_t na, double phaseA, double bx, double bz,
                     int32_t nb, double phaseB) {
    // A tooth of one gear sits in a gap of the other where they touch when the two pattern
    // positions, each taken towards the other gear, add up to a half pitch. Turning the pair at
    // equal and opposite surface speeds keeps that sum.
    const double beta = genAtan2(bz - az, bx - ax);
    const double pa = patternPosition(beta, phaseA, angleA, na);
    const double angle = (0.5 - pa) * 2.0 * GEN_PI / nb - (beta + GEN_PI - phaseB);
    return wrapTo(angle, 2.0 * GEN_PI / nb);
}

double gearMeshError(double ax, double az, double angleA, int32_t na, double phaseA, double bx, double bz,
                     double angleB, int32_t nb, double phaseB) {
    const double beta = genAtan2(bz - az, bx - ax);
    const double sum = patternPosition(beta, phaseA, angleA, na) + patternPosition(beta + GEN_PI, phaseB, angleB, nb);
    const double off = wrapTo(sum - 0.5, 1.0);
    return off > 0.5 ? 1.0 - off : off;
}

double gearFieldOneRadius(const GenGear&) {
    return gearField28Design().pitchRadius;
}

int32_t gearFieldTwoTeeth(const GenGear& gear) {
    return std::fabs(gear.spin) == 28.0f ? 28 : 64;
}

double gearFieldTwoRadius(const GenGear& gear) {
    return gearFieldTwoTeeth(gear) == 28 ? gearField28Design().pitchRadius : gearField64Design().pitchRadius;
}

namespace {

struct FieldPlan {
    int32_t target;    // gears wanted
    double radius;     // every gear lies within this distance of the origin
    double clearance;  // gap between the tip circles of gears that do not mesh
    double largeShare; // chance that a new gear is the 64-tooth one (field two only)
    bool twoSizes;
    uint32_t seed;
};

// Grows a tree of meshing gears from one at the origin: each new gear touches one placed gear at
// the sum of their pitch radii, turns the other way, takes the angle that puts its teeth in the
// other's gaps, and keeps clear of every other gear. A tree has no closed loops, so every pair
// that touches meshes.
std::vector<GenGear> growField(const FieldPlan& plan) {
    const GearDesign small = gearField28Design();
    const GearDesign large = gearField64Design();
    GenRandom random{plan.seed};
    std::vector<GenGear> gears;
    std::vector<int32_t> teeth;
    auto design = [&](int32_t n) -> const GearDesign& { return n == 28 ? small : large; };
    const int32_t rootTeeth = plan.twoSizes ? 64 : 28;
    gears.push_back({0.0f, 0.0f, 0.0f, plan.twoSizes ? 64.0f : FIELD_ONE_SPIN, -1});
    teeth.push_back(rootTeeth);
    for (int32_t attempt = 0; attempt < 40000 && static_cast<int32_t>(gears.size()) < plan.target; ++attempt) {
        // Grow towards a point drawn evenly over the disc from the gear nearest to it, so that a
        // field of few gears still reaches out in every direction instead of clumping.
        const double reachAngle = 2.0 * GEN_PI * genRandomUnit(&random);
        const double reachRadius = plan.radius * std::sqrt(genRandomUnit(&random));
        const double qx = reachRadius * genCos(reachAngle), qz = reachRadius * genSin(reachAngle);
        int32_t parent = 0;
        double nearest = 1e300;
        for (size_t i = 0; i < gears.size(); ++i) {
            const double dx = gears[i].x - qx, dz = gears[i].z - qz;
            if (dx * dx + dz * dz < nearest) {
                nearest = dx * dx + dz * dz;
                parent = static_cast<int32_t>(i);
            }
        }
        const int32_t n = plan.twoSizes && genRandomUnit(&random) < plan.largeShare ? 64 : 28;
        const GenGear& towards = gears[static_cast<size_t>(parent)];
        const double direction =
            genAtan2(qz - towards.z, qx - towards.x) + (genRandomUnit(&random) - 0.5) * 0.8 * GEN_PI;
        const GenGear& p = gears[static_cast<size_t>(parent)];
        const GearDesign& pd = design(teeth[static_cast<size_t>(parent)]);
        const GearDesign& cd = design(n);
        const double distance = pd.pitchRadius + cd.pitchRadius;
        // Positions are stored as floats: place the gear where the float lands.
        const float x = static_cast<float>(p.x + distance * genCos(direction));
        const float z = static_cast<float>(p.z + distance * genSin(direction));
        if (std::sqrt(double(x) * x + double(z) * z) + gearTipRadius(cd) > plan.radius) {
            continue;
        }
        bool clear = true;
        for (size_t i = 0; i < gears.size() && clear; ++i) {
            if (static_cast<int32_t>(i) == parent) {
                continue;
            }
            const double dx = gears[i].x - x, dz = gears[i].z - z;
            const double limit = gearTipRadius(design(teeth[i])) + gearTipRadius(cd) + plan.clearance;
            clear = dx * dx + dz * dz > limit * limit;
        }
        if (!clear) {
            continue;
        }
        const float angle = static_cast<float>(gearMeshAngle(p.x, p.z, p.angle, pd.teeth, pd.phase, x, z, n, cd.phase));
        float spin;
        if (plan.twoSizes) {
            spin = p.spin > 0.0f ? -static_cast<float>(n) : static_cast<float>(n);
        } else {
            spin = -p.spin;
        }
        gears.push_back({x, z, angle, spin, parent});
        teeth.push_back(n);
    }
    return gears;
}

} // namespace

// Every gear in view costs its whole mesh each frame, and the view reaches some hundreds of units:
// the fields are spread thin (a clearance of 8 between gears that do not mesh) so that some sixty
// and some forty gears still reach past 400 units all round and keep the scenes above 1000 frames
// a second. The seeds were picked for fields that reach out evenly in every direction.
std::vector<GenGear> gearFieldOneLayout() {
    return growField({.target = 60, .radius = 470.0, .clearance = 8.0, .largeShare = 0.0, .twoSizes = false,
                      .seed = 0x1F1E1D07u});
}

std::vector<GenGear> gearFieldTwoLayout() {
    return growField({.target = 44, .radius = 520.0, .clearance = 8.0, .largeShare = 0.45, .twoSizes = true,
                      .seed = 0x2F2E2D0Cu});
}

std::vector<uint8_t> genGearListOne(const std::vector<GenGear>& gears) {
    std::vector<uint8_t> out;
    for (const GenGear& g : gears) {
        for (float value : {g.x, g.z, g.angle, g.spin}) {
            appendFloat(&out, value);
        }
    }
    return out;
}

std::vector<uint8_t> genGearListTwo(const std::vector<GenGear>& gears) {
    std::vector<uint8_t> out;
    appendU32(&out, static_cast<uint32_t>(gears.size()));
    const std::vector<uint8_t> records = genGearListOne(gears);
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

// ---- camera paths --------------------------------------------------------------------------------

namespace {

using Curve = std::array<double, 3> (*)(double);

// Samples a closed curve (t in 0..1) at `count` points. The target lies ahead of the eye: where
// the curve is `ahead` later, pushed `reach` times as far along that chord, at `targetHeight`.
GenPath samplePath(Curve curve, int32_t count, double ahead, double reach, double targetHeight) {
    GenPath path;
    for (int32_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / count;
        const auto e = curve(t);
        const auto f = curve(t + ahead);
        path.eye.push_back({static_cast<float>(e[0]), static_cast<float>(e[1]), static_cast<float>(e[2])});
        path.target.push_back({static_cast<float>(e[0] + (f[0] - e[0]) * reach), static_cast<float>(targetHeight),
                               static_cast<float>(e[2] + (f[2] - e[2]) * reach)});
    }
    return path;
}

constexpr double TAU = 2.0 * GEN_PI;

// Field one, a 6-second loop: a figure of eight across the field, so the view turns both ways,
// rising and dipping three times a loop.
std::array<double, 3> fieldOneCurve(double t) {
    return {130.0 * genSin(TAU * t), 55.0 + 15.0 * genSin(TAU * 3.0 * t), 90.0 * genSin(TAU * 2.0 * t)};
}

// Field two, a 9-second loop: a three-lobed orbit round the field's middle.
std::array<double, 3> fieldTwoCurve(double t) {
    const double r = 150.0 + 50.0 * genCos(TAU * 3.0 * t);
    return {r * genCos(TAU * t), 75.0 + 20.0 * genSin(TAU * 2.0 * t), r * genSin(TAU * t)};
}

} // namespace

GenPath genFieldOnePath() {
    return samplePath(fieldOneCurve, 120, 0.04, 2.5, 0.0);
}

GenPath genFieldTwoPath() {
    return samplePath(fieldTwoCurve, 180, 0.03, 2.5, 0.0);
}

GenPath genClockPath() {
    // Once round above the clock in 6 seconds, swinging in and out twice and up and down three
    // times, looking down at a point that wanders a little about the centre.
    GenPath path;
    constexpr int32_t COUNT = 120;
    for (int32_t i = 0; i < COUNT; ++i) {
        const double t = static_cast<double>(i) / COUNT;
        const double r = 92.0 + 14.0 * genSin(TAU * 2.0 * t);
        const double a = TAU * t;
        path.eye.push_back({static_cast<float>(r * genCos(a)), static_cast<float>(72.0 + 14.0 * genSin(TAU * 3.0 * t)),
                            static_cast<float>(r * genSin(a))});
        path.target.push_back({static_cast<float>(5.0 * genSin(TAU * 2.0 * t)), 0.0f,
                               static_cast<float>(5.0 * genCos(TAU * t))});
    }
    return path;
}

std::vector<uint8_t> genAnimBytes(const GenPath& path) {
    std::vector<uint8_t> out;
    appendU32(&out, static_cast<uint32_t>(path.eye.size()));
    for (const auto* points : {&path.eye, &path.target}) {
        for (const auto& p : *points) {
            // The file keeps the vertical axis third.
            appendFloat(&out, p[0]);
            appendFloat(&out, p[2]);
            appendFloat(&out, p[1]);
        }
    }
    return out;
}
