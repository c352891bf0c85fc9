// renderassets DATA_ROOT OUT_DIR: draws the show's meshes, pictures and a few scene set-ups from
// the files under DATA_ROOT/data into PNG files in OUT_DIR, for looking at; then the show's own
// scenes through the show's renderer (showframes.cpp). The renderer here is a
// small stand-in of its own (textured, depth-buffered triangles in a 160 x 100 frame, faces culled
// by their screen winding) that follows the show's camera conventions: the direct camera, the
// mirrored look-at, the transposed look-at, and the environment mapping from mesh-space normals.
#include "lib/gendata.h"
#include "platform/gridpicture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct V3 {
    double x, y, z;
};

V3 sub(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 norm(V3 a) {
    const double l = std::sqrt(dot(a, a));
    return l > 0 ? V3{a.x / l, a.y / l, a.z / l} : a;
}

using M4 = std::array<double, 16>;

M4 ident() {
    M4 m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    return m;
}
M4 mul(const M4& a, const M4& b) {
    M4 o{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                o[r * 4 + c] += a[r * 4 + k] * b[k * 4 + c];
    return o;
}
M4 trans(double x, double y, double z) {
    M4 m = ident();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}
M4 rotX(double a) {
    M4 m = ident();
    m[5] = std::cos(a);
    m[6] = std::sin(a);
    m[9] = -std::sin(a);
    m[10] = std::cos(a);
    return m;
}
M4 rotY(double a) {
    M4 m = ident();
    m[0] = std::cos(a);
    m[2] = -std::sin(a);
    m[8] = std::sin(a);
    m[10] = std::cos(a);
    return m;
}
M4 rotZ(double a) {
    M4 m = ident();
    m[0] = std::cos(a);
    m[1] = std::sin(a);
    m[4] = -std::sin(a);
    m[5] = std::cos(a);
    return m;
}
M4 transpose(const M4& m) {
    M4 o{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            o[c * 4 + r] = m[r * 4 + c];
    return o;
}

struct Camera {
    double fov = 240, nearZ = 1, farZ = 1000;
    M4 viewProj = ident();
};

M4 projection(const Camera& c) {
    M4 p = ident();
    const double range = c.farZ - c.nearZ;
    p[0] = c.fov / 160;
    p[5] = c.fov / 120;
    p[10] = (c.farZ + c.nearZ) / range;
    p[11] = -1;
    p[14] = c.nearZ * (c.farZ * -2) / range;
    p[15] = 0;
    return p;
}

// cameraSet + cameraUpdate: position, angles in degrees.
void cameraSetView(Camera* c, V3 pos, double degY, double degX, double degZ) {
    const double ry = -degY * 3.1416 * 2 / 360, rx = -degX * 3.1416 * 2 / 360, rz = -degZ * 3.1416 * 2 / 360;
    const M4 viewRot = mul(mul(rotY(-ry), rotX(-rx)), rotZ(-rz));
    c->viewProj = mul(mul(trans(-pos.x, -pos.y, -pos.z), viewRot), projection(*c));
}

// The mirrored look-at.
void cameraLookAt(Camera* c, V3 eye, V3 target, V3 up) {
    const V3 d = norm(sub(target, eye));
    const V3 s = norm(cross(d, up));
    const V3 u = norm(cross(s, d));
    M4 m = {s.x, s.y, s.z, -dot(s, eye), u.x, u.y, u.z, -dot(u, eye), d.x, d.y, d.z, -dot(d, eye), 0, 0, 0, 1};
    c->viewProj = mul(transpose(m), projection(*c));
}

void cameraLookAtTransposed(Camera* c, V3 eye, V3 target, V3 up) {
    V3 f = sub(target, eye);
    V3 s = cross(f, up);
    V3 u = cross(s, f);
    f = norm(f);
    u = norm(u);
    s = norm(s);
    M4 m = {s.x, s.y, s.z, 0, u.x, u.y, u.z, 0, -f.x, -f.y, -f.z, 0, 0, 0, 0, 1};
    c->viewProj = mul(mul(trans(-eye.x, -eye.y, -eye.z), m), projection(*c));
}

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

struct Mesh {
    std::vector<GenVertex> v;
    std::vector<V3> n;
    std::vector<std::array<int, 3>> f;
    double posX = 0, posY = 0, posZ = 0, rotY = 0, rotX = 0, rotZ = 0;
    const Picture* tex = nullptr;
    bool envMap = false;
};

bool readFile(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool loadBof(const std::string& path, Mesh* m) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::string header;
    size_t nv, nf;
    double a, b, c;
    in >> header >> nv >> nf >> a >> b >> c;
    m->v.resize(nv);
    for (size_t i = 0; i < nv; ++i) {
        size_t idx;
        in >> idx >> m->v[i].x >> m->v[i].y >> m->v[i].z >> m->v[i].u >> m->v[i].v;
    }
    m->f.resize(nf);
    for (size_t i = 0; i < nf; ++i) {
        size_t idx;
        in >> idx >> m->f[i][0] >> m->f[i][1] >> m->f[i][2];
    }
    m->n.assign(nv, {0, 0, 0});
    for (const auto& f : m->f) {
        const V3 pa{m->v[f[0]].x, m->v[f[0]].y, m->v[f[0]].z};
        const V3 pb{m->v[f[1]].x, m->v[f[1]].y, m->v[f[1]].z};
        const V3 pc{m->v[f[2]].x, m->v[f[2]].y, m->v[f[2]].z};
        const V3 n = cross(sub(pb, pa), sub(pc, pa));
        for (int k = 0; k < 3; ++k) {
            m->n[f[k]] = {m->n[f[k]].x + n.x, m->n[f[k]].y + n.y, m->n[f[k]].z + n.z};
        }
    }
    for (V3& n : m->n) {
        n = norm(n);
    }
    return static_cast<bool>(in);
}

bool loadRaw(const std::string& path, int w, int h, Picture* p) {
    p->w = w;
    p->h = h;
    if (!readFile(path, &p->rgba)) {
        return false;
    }
    return p->rgba.size() == static_cast<size_t>(w * h * 4);
}

struct Frame {
    std::array<uint8_t, 160 * 100 * 3> rgb{};
    std::array<double, 160 * 100> depth{};
    void clear(uint8_t grey) {
        rgb.fill(grey);
        depth.fill(1e30);
    }
};

// Of the faces that pass the screen winding test, how many have a file-order normal that points
// towards the eye: all of them for meshes written for the positioned camera, none for meshes
// written (in the reverse order) for the look-at camera.
struct Facing {
    long drawn = 0, towards = 0;
};
Facing g_facing;
V3 g_eye{0, 0, 0};

void drawMesh(Frame* fr, const Camera& cam, const Mesh& m) {
    const M4 r = mul(rotZ(m.rotZ), mul(rotX(m.rotX), rotY(m.rotY)));
    const M4 w = mul(mul(r, trans(m.posX, m.posY, m.posZ)), cam.viewProj);
    struct P {
        double x, y, z;
        bool behind;
        double u, v;
    };
    std::vector<P> p(m.v.size());
    const double range = cam.farZ - cam.nearZ;
    for (size_t i = 0; i < m.v.size(); ++i) {
        const GenVertex& v = m.v[i];
        const double cx = v.x * w[0] + v.y * w[4] + v.z * w[8] + w[12];
        const double cy = v.x * w[1] + v.y * w[5] + v.z * w[9] + w[13];
        const double cz = v.x * w[2] + v.y * w[6] + v.z * w[10] + w[14];
        const double cw = v.x * w[3] + v.y * w[7] + v.z * w[11] + w[15];
        const double inv = cw == 0 ? 0 : 1 / cw;
        P& q = p[i];
        q.x = 80 - cx * inv * 80;
        q.y = cy * inv * 50 + 50;
        q.z = (1 - cz * inv) * range * 0.5 + cam.nearZ;
        q.behind = inv > 0;
        q.u = m.envMap ? m.n[i].x * 0.5 + 0.5 : v.u;
        q.v = m.envMap ? 0.5 - m.n[i].y * 0.5 : v.v;
    }
    for (const auto& f : m.f) {
        const P& a = p[f[0]];
        const P& b = p[f[1]];
        const P& c = p[f[2]];
        if (a.behind || b.behind || c.behind) {
            continue;
        }
        // Front faces run clockwise on the screen (y down).
        const double area = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        if (area < 0) {
            continue;
        }
        {
            // World positions of the corners for the facing check.
            auto world = [&](int i) {
                const GenVertex& v = m.v[i];
                return V3{v.x * r[0] + v.y * r[4] + v.z * r[8] + m.posX, v.x * r[1] + v.y * r[5] + v.z * r[9] + m.posY,
                          v.x * r[2] + v.y * r[6] + v.z * r[10] + m.posZ};
            };
            const V3 wa = world(f[0]), wb = world(f[1]), wc = world(f[2]);
            const V3 n = cross(sub(wb, wa), sub(wc, wa));
            if (dot(n, n) > 1e-12) {
                ++g_facing.drawn;
                g_facing.towards += dot(n, sub(g_eye, wa)) > 0 ? 1 : 0;
            }
        }
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
        const int x1 = std::min(159, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
        const int y1 = std::min(99, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
        const double den = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
        if (den == 0) {
            continue;
        }
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                const double l0 = ((b.y - c.y) * (px - c.x) + (c.x - b.x) * (py - c.y)) / den;
                const double l1 = ((c.y - a.y) * (px - c.x) + (a.x - c.x) * (py - c.y)) / den;
                const double l2 = 1 - l0 - l1;
                if (l0 < 0 || l1 < 0 || l2 < 0) {
                    continue;
                }
                const double z = l0 * a.z + l1 * b.z + l2 * c.z;
                if (z <= cam.nearZ || z > fr->depth[y * 160 + x]) {
                    continue;
                }
                const double u = l0 * a.u + l1 * b.u + l2 * c.u, v = l0 * a.v + l1 * b.v + l2 * c.v;
                const Picture& t = *m.tex;
                const int tx = static_cast<int>(std::trunc(u * t.w)) & (t.w - 1);
                const int ty = static_cast<int>(std::trunc(v * t.h)) & (t.h - 1);
                const uint8_t* texel = &t.rgba[(ty * t.w + tx) * 4];
                if (texel[0] == 255 && texel[1] == 0 && texel[2] == 255 && texel[3] == 0) {
                    continue;
                }
                fr->depth[y * 160 + x] = z;
                std::memcpy(&fr->rgb[(y * 160 + x) * 3], texel, 3);
            }
        }
    }
}

// The tunnel, with the standard library's functions standing in for the table ones.
void drawTunnel(Frame* fr, double cx, double cy, const Picture& pic, double time,
                std::array<uint32_t, 16000>* feedback) {
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 160; ++x) {
            const double dx = x - cx, dy = y - cy + 0.05;
            const double a = x == 0 ? 1.57 : std::atan(dy / (dx == 0 ? 1e-9 : dx));
            const double r = std::sqrt(dx * dx + dy * dy);
            const double m = (0.5 * std::sin(time / 1000) + 0.5) * std::sin(6 * a);
            const double o = (200 / std::max(r, 0.01)) * 80 + 100 * m;
            const double ang = std::atan(dx / dy) / 6.2832 + 0.0001 * time;
            const double v = 2 * (1 - (o + 1000) / 2000) - m / 3;
            uint32_t word = 0;
            if (v >= 0) {
                const int u = static_cast<int>(std::trunc((o + 0.45 * time) * pic.w * 0.004)) & (pic.w - 1);
                const int vv = static_cast<int>(std::trunc(4 * pic.h * ang)) & (pic.h - 1);
                uint32_t t;
                std::memcpy(&t, &pic.rgba[(vv * pic.w + u) * 4], 4);
                for (int k : {12, 8, 4}) {
                    word |= (static_cast<uint32_t>(static_cast<int>(v * ((t >> k) & 15))) & 15u) << k;
                }
            }
            uint32_t& p = (*feedback)[y * 160 + x];
            uint32_t n = 0;
            for (int k : {12, 8, 4}) {
                n |= (((p >> (k + 1)) & 7) + ((word >> (k + 1)) & 7)) << k;
            }
            p = n;
            std::memcpy(&fr->rgb[(y * 160 + x) * 3], &n, 3);
        }
    }
}

bool writePng(const std::string& path, int w, int h, const uint8_t* rgb, int scale) {
    std::vector<uint8_t> big(static_cast<size_t>(w * scale * h * scale * 3));
    for (int y = 0; y < h * scale; ++y)
        for (int x = 0; x < w * scale; ++x)
            std::memcpy(&big[(y * w * scale + x) * 3], &rgb[((y / scale) * w + x / scale) * 3], 3);
    char error[256];
    if (!pngWriteRgb(path.c_str(), w * scale, h * scale, big.data(), error, sizeof error)) {
        std::fprintf(stderr, "%s\n", error);
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

void writeFrame(const std::string& out, const std::string& name, const Frame& fr) {
    writePng(out + "/" + name + ".png", 160, 100, fr.rgb.data(), 4);
}

// A picture blended by its alpha over the show's dark grey.
void writePicture(const std::string& out, const std::string& name, const Picture& p, int scale) {
    std::vector<uint8_t> rgb(static_cast<size_t>(p.w * p.h * 3));
    for (int i = 0; i < p.w * p.h; ++i)
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = static_cast<uint8_t>((p.rgba[i * 4 + c] * p.rgba[i * 4 + 3] + 16 * (255 - p.rgba[i * 4 + 3])) / 256);
    writePng(out + "/" + name + ".png", p.w, p.h, rgb.data(), scale);
}

// Tiles of several views side by side, 2 x 2.
struct Sheet {
    std::vector<uint8_t> rgb = std::vector<uint8_t>(320 * 200 * 3, 0);
    void put(int slot, const Frame& fr) {
        const int ox = (slot % 2) * 160, oy = (slot / 2) * 100;
        for (int y = 0; y < 100; ++y)
            std::memcpy(&rgb[((oy + y) * 320 + ox) * 3], &fr.rgb[y * 160 * 3], 160 * 3);
    }
};

} // namespace

bool renderShowFrames(const char* root, const std::string& out);

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: renderassets DATA_ROOT OUT_DIR\n");
        return 2;
    }
    const std::string root = std::string(argv[1]) + "/data/";
    const std::string out = argv[2];
    auto raw = [&](const char* name, int w, int h) {
        Picture p;
        if (!loadRaw(root + name, w, h, &p)) {
            std::fprintf(stderr, "bad picture %s\n", name);
            std::exit(1);
        }
        return p;
    };
    const Picture shiny = raw("shiny_64x64.raw", 64, 64);
    const Picture metal = raw("metal_64x64.raw", 64, 64);
    const Picture gold = raw("gold_32x32.raw", 32, 32);
    const Picture white = raw("solid_white_32x32.raw", 32, 32);
    const Picture black = raw("solid_black_32x32.raw", 32, 32);
    const Picture tunnel = raw("tunnel_256x256.raw", 256, 256);
    const Picture cool = raw("cool_128x128.raw", 128, 128);
    struct Named {
        const char* name;
        Picture pic;
        int scale;
    };
    const std::vector<Named> pictures = {
        {"shiny", shiny, 8},
        {"metal", metal, 8},
        {"gold", gold, 8},
        {"tunnel", tunnel, 2},
        {"cool", cool, 4},
        {"mask", raw("mask_128x128.raw", 128, 128), 4},
        {"intro", raw("intro_zkvsquorb_160x100.raw", 160, 100), 4},
        {"title2", raw("title2_160x100.raw", 160, 100), 4},
        {"greets", raw("greets_160x300.raw", 160, 300), 3},
        {"warp", raw("warp_160x100.raw", 160, 100), 4},
    };
    for (const Named& n : pictures) {
        writePicture(out, std::string("picture_") + n.name, n.pic, n.scale);
    }

    auto mesh = [&](const char* name, const Picture* tex, bool env) {
        Mesh m;
        if (!loadBof(root + name, &m)) {
            std::exit(1);
        }
        m.tex = tex;
        m.envMap = env;
        return m;
    };
    Mesh gear = mesh("gear.bof", &metal, false);
    Mesh kgear = mesh("kgear_01.bof", &shiny, true);
    Mesh tines = mesh("tines.bof", &shiny, false);
    Mesh cylinder = mesh("musicboxcyl.bof", &shiny, true);
    Mesh cogs = mesh("cogsshaft.bof", &metal, false);
    Mesh spikes = mesh("spikeshaft.bof", &gold, false);
    Mesh g28 = mesh("ig_gear28.bof", &shiny, true);
    Mesh g64 = mesh("ig2_gear64.bof", &shiny, true);

    Frame fr;
    Camera cam;

    // Each look-at mesh from two sides.
    struct Solo {
        const char* name;
        Mesh* m;
        double distance;
    };
    for (const Solo& s : {Solo{"kgear", &kgear, 140}, Solo{"ig_gear28", &g28, 60}, Solo{"ig2_gear64", &g64, 130},
                          Solo{"musicboxcyl", &cylinder, 260}, Solo{"tines", &tines, 200}}) {
        Sheet sheet;
        for (int k = 0; k < 4; ++k) {
            fr.clear(16);
            const double a = 0.6 + k * 1.4;
            const V3 eye{s.distance * std::cos(a), s.distance * (k < 2 ? 0.6 : -0.5), s.distance * std::sin(a)};
            cam.fov = 240;
            cam.nearZ = 1;
            cam.farZ = 1000;
            V3 centre{0, 0, 0};
            if (s.m == &tines) {
                centre = {-80, -15, 0};
                s.m->posX = -140;
            }
            cameraLookAt(&cam, {eye.x + centre.x, eye.y + centre.y, eye.z + centre.z}, centre, {0, 1, 0});
            g_eye = {eye.x + centre.x, eye.y + centre.y, eye.z + centre.z};
            g_facing = {};
            drawMesh(&fr, cam, *s.m);
            std::printf("%s view %d: %ld of %ld drawn faces face the eye\n", s.name, k, g_facing.towards, g_facing.drawn);
            sheet.put(k, fr);
        }
        s.m->posX = 0;
        writePng(out + "/mesh_" + s.name + ".png", 320, 200, sheet.rgb.data(), 2);
    }

    // The gear grid (scene 1) at four frame counts.
    {
        Sheet sheet;
        const double counts[] = {1, 37, 150, 600};
        for (int k = 0; k < 4; ++k) {
            fr.clear(16);
            const double t = counts[k];
            double sign = 1;
            for (double gx : {-18, -9, 0, 9, 18, 27, 36}) {
                for (double gy : {-18, -9, 0, 9, 18, 27, 36}) {
                    const double a = 20 * std::sin(t / 166);
                    cam.fov = 150;
                    cam.nearZ = 1;
                    cam.farZ = 1000;
                    cameraSetView(&cam, {20 * std::sin(t / 70) + gx, 20 * std::sin(t / 60) + gy, 10 * std::sin(t / 200) - 19},
                                  a, a, 0);
                    gear.rotY = 1.72f;
                    gear.rotZ = 1.72f;
                    sign = -sign;
                    gear.rotX = (sign > 0 ? 6.28f / 12.0f : 0.0f) + sign * t * 0.001 * 50.3;
                    drawMesh(&fr, cam, gear);
                }
            }
            sheet.put(k, fr);
            writeFrame(out, "scene_gear_grid_" + std::to_string(k), fr);
        }
        writePng(out + "/scene_gear_grid.png", 320, 200, sheet.rgb.data(), 2);
    }

    // The grid straight on from far away, every second gear in gold, to check the interlock.
    {
        Sheet sheet;
        Mesh goldGear = gear;
        goldGear.tex = &gold;
        for (int k = 0; k < 4; ++k) {
            fr.clear(16);
            g_facing = {};
            const double t = k * 2.5;
            double sign = 1;
            for (double gx : {-18, -9, 0, 9, 18, 27, 36}) {
                for (double gy : {-18, -9, 0, 9, 18, 27, 36}) {
                    cam.fov = 700;
                    cam.nearZ = 1;
                    cam.farZ = 1000;
                    cameraSetView(&cam, {gx - 9, gy - 9, -80}, 0, 0, 0);
                    g_eye = {gx - 9, gy - 9, -80};
                    sign = -sign;
                    Mesh& m = sign > 0 ? goldGear : gear;
                    m.rotY = 1.72f;
                    m.rotZ = 1.72f;
                    m.rotX = (sign > 0 ? 6.28f / 12.0f : 0.0f) + sign * t * 0.001 * 50.3;
                    drawMesh(&fr, cam, m);
                }
            }
            sheet.put(k, fr);
            std::printf("grid: %ld of %ld drawn faces face the eye\n", g_facing.towards, g_facing.drawn);
            writeFrame(out, "grid_check_" + std::to_string(k), fr);
        }
    }

    // The gear orbit (scene 3).
    {
        Sheet sheet;
        for (int k = 0; k < 4; ++k) {
            fr.clear(16);
            const double b = k * 1.6 + 0.3, c = 1.0 + k * 0.8;
            cam.fov = 240;
            cam.nearZ = 1;
            cam.farZ = 1000;
            const double e = b + 0.1;
            cameraLookAtTransposed(&cam, {10 * std::cos(b) - 3, 60 * std::cos(b) + 70, 30 * std::sin(b) - 30},
                                   {10 * std::cos(e) - 3, 60 * std::cos(e) + 70, 30 * std::sin(e) - 31},
                                   {std::cos(b), std::sin(b), 0});
            gear.rotY = 1.72;
            gear.rotX = c;
            gear.rotZ = c / 10 + 1.72;
            drawMesh(&fr, cam, gear);
            sheet.put(k, fr);
        }
        writePng(out + "/scene_gear_orbit.png", 320, 200, sheet.rgb.data(), 2);
    }

    // The machine (scene 6).
    {
        Sheet sheet;
        for (int k = 0; k < 4; ++k) {
            fr.clear(16);
            const double t = 0.1 + k * 0.7;
            const double a = 3 * std::sin(30 * t) + 3, b = std::sin(20 * t) - 8, c = std::sin(10 * t) - 10;
            cam.fov = 240;
            cam.nearZ = 1;
            cam.farZ = 1000;
            struct Draw {
                V3 pos;
                Mesh* m;
                double rot;
            };
            for (const Draw& d : {Draw{{a + 3, b - 2, c}, &cogs, t}, Draw{{a, b, c}, &cogs, 10 * t},
                                  Draw{{a - 4, b + 10, c}, &spikes, -30 * t}}) {
                cameraSetView(&cam, d.pos, 20, 10, 0);
                d.m->rotX = 3.14;
                d.m->rotZ = 0;
                d.m->rotY = d.rot;
                drawMesh(&fr, cam, *d.m);
            }
            sheet.put(k, fr);
        }
        writePng(out + "/scene_machine.png", 320, 200, sheet.rgb.data(), 2);
    }

    // The music box (scene 11), sub-modes 0, 1, 2 and the spiral (scene 5).
    {
        std::array<uint32_t, 16000> feedback{};
        Sheet sheet;
        const double ws[] = {0.0, 1.5, 1.0, 2.0};
        const int modes[] = {0, 0, 1, 2};
        for (int k = 0; k < 4; ++k) {
            fr.clear(16);
            drawTunnel(&fr, 80, 50, tunnel, 3000, &feedback);
            fr.depth.fill(1e30);
            cam.fov = 240;
            cam.nearZ = 10;
            cam.farZ = 500;
            const double w = ws[k];
            if (modes[k] == 0) {
                cameraLookAt(&cam, {-20 * w, 100 - 30 * w, 60}, {-50, 100, 0}, {0, 0, 1});
            } else if (modes[k] == 1) {
                cameraLookAt(&cam, {-100, 50, 30}, {0, 100 - 20 * w, 0}, {0, 0, 1});
            } else {
                cameraLookAt(&cam, {-100, -30 * w, 30}, {0, 100 - 60 * w, 0}, {0, 0, 1});
            }
            tines.posX = -140;
            drawMesh(&fr, cam, tines);
            cylinder.rotY = w * 2;
            drawMesh(&fr, cam, cylinder);
            kgear.posX = 0;
            kgear.posY = 100;
            kgear.posZ = 0;
            kgear.rotY = w;
            drawMesh(&fr, cam, kgear);
            kgear.posX = -65;
            kgear.posZ = 65;
            kgear.rotY = 0.26166666666666666 - w;
            drawMesh(&fr, cam, kgear);
            sheet.put(k, fr);
        }
        writePng(out + "/scene_music_box.png", 320, 200, sheet.rgb.data(), 2);

        // The pair from straight along the axle, to check that the teeth interlock.
        fr.clear(16);
        cam.nearZ = 1;
        cam.farZ = 1000;
        cameraLookAt(&cam, {-40, 240, 40}, {-40, 100, 40.001}, {0, 0, 1});
        for (int i = 0; i < 2; ++i) {
            kgear.posX = i == 0 ? 0 : -65;
            kgear.posZ = i == 0 ? 0 : 65;
            kgear.rotY = i == 0 ? 0.7 : 0.26166666666666666 - 0.7;
            drawMesh(&fr, cam, kgear);
        }
        writeFrame(out, "kgear_pair_mesh", fr);

        Sheet spiral;
        for (int k = 0; k < 4; ++k) {
            fr.clear(16);
            drawTunnel(&fr, 80, 50, tunnel, 2000 + 1000 * k, &feedback);
            fr.depth.fill(1e30);
            const double u = 0.5 + k * 1.7, t = 2000.0 * k;
            for (int i = 0; i < 30; ++i) {
                const bool far = u > 5;
                cam.fov = 240;
                cam.nearZ = 1;
                cam.farZ = 1000;
                cameraLookAt(&cam, {far ? 70.0 : 21.0, 300 * std::sin(u) + 250, far ? -75.0 : -25.0},
                             {0, 300 * std::sin(1.1 * u) + 250, 0}, {std::cos(u), std::sin(u), 0});
                kgear.rotY = i * u + i * 0.01;
                kgear.rotX = kgear.rotZ = 0;
                const double p = 342.57 / std::pow(2.0, std::ceil(i / 8.0));
                double o = std::sin(i + t / p) + 0.5;
                o = std::clamp(o, 0.1, 0.9);
                const double uu = o - 0.1;
                if (i % 2 == 0) {
                    kgear.posX = kgear.posZ = 0;
                    kgear.posY = 40 * i + 30 * uu;
                } else {
                    const double a = t / 400 + i, r = (uu + 1) * 60;
                    kgear.posX = r * std::sin(a);
                    kgear.posZ = r * std::cos(a);
                    kgear.posY = 40 * i;
                }
                drawMesh(&fr, cam, kgear);
            }
            spiral.put(k, fr);
        }
        writePng(out + "/scene_spiral.png", 320, 200, spiral.rgb.data(), 2);
    }

    // The gear fields (scenes 8 and 2) along their paths, and the clock (scene 10).
    auto readPath = [&](const char* name, std::vector<V3>* eye, std::vector<V3>* target) {
        std::vector<uint8_t> bytes;
        readFile(root + name, &bytes);
        uint32_t n;
        std::memcpy(&n, bytes.data(), 4);
        for (uint32_t i = 0; i < 2 * n; ++i) {
            float f[3];
            std::memcpy(f, &bytes[4 + 12 * i], 12);
            (i < n ? eye : target)->push_back({f[0], f[2], f[1]});
        }
    };
    auto samplePath = [](const std::vector<V3>& pts, double phase) {
        const double t = pts.size() * phase;
        const size_t i = static_cast<size_t>(std::floor(t)) % pts.size(), j = (i + 1) % pts.size();
        const double f = t - std::floor(t);
        return V3{pts[i].x + f * (pts[j].x - pts[i].x), pts[i].y + f * (pts[j].y - pts[i].y),
                  pts[i].z + f * (pts[j].z - pts[i].z)};
    };
    for (int field = 1; field <= 2; ++field) {
        std::vector<V3> eye, target;
        readPath(field == 1 ? "ig_camera.anim" : "ig2_camera.anim", &eye, &target);
        std::vector<uint8_t> list;
        readFile(root + (field == 1 ? "ig_gears.dat" : "ig2_gears.dat"), &list);
        const size_t offset = field == 1 ? 0 : 4;
        const size_t count = (list.size() - offset) / 16;
        std::array<uint32_t, 16000> feedback{};
        Sheet sheet;
        for (int k = 0; k < 4; ++k) {
            const double s = (field == 1 ? 6000.0 : 9000.0) * (k / 4.0 + 0.05);
            const double phase = std::fmod(s / 1000 / (field == 1 ? 6 : 9), 1.0);
            fr.clear(16);
            drawTunnel(&fr, 80, 50, tunnel, s, &feedback);
            fr.depth.fill(1e30);
            const V3 e = samplePath(eye, phase), t = samplePath(target, phase);
            cam.fov = 240;
            cam.nearZ = 1;
            cam.farZ = 1000;
            cameraLookAt(&cam, e, t, {0, 1, 0});
            for (size_t i = 0; i < count; ++i) {
                float g[4];
                std::memcpy(g, &list[offset + 16 * i], 16);
                const double d = std::sqrt((g[0] - e.x) * (g[0] - e.x) + (g[1] - e.z) * (g[1] - e.z));
                Mesh* m = field == 1 || std::fabs(g[3]) == 28.0f ? &g28 : &g64;
                const double q = (d / (field == 1 ? 500.0 : 600.0)) * 0.3 * 3.1415927;
                m->posX = g[0];
                m->posZ = g[1];
                m->posY = -250 * q * q * q * q;
                m->rotX = field == 1 ? 3.1415927 * std::pow(d / 400, 4) : 0.0;
                m->rotZ = -3.1415927 * std::pow(d / 600, 4);
                m->rotY = field == 1 ? g[3] * (s / 1000) * 0.25 + g[2] : (3.1415927 / g[3]) * (s / 1000) * 25 + g[2];
                drawMesh(&fr, cam, *m);
            }
            sheet.put(k, fr);
        }
        writePng(out + (field == 1 ? "/scene_gear_field.png" : "/scene_gear_field_two.png"), 320, 200,
                 sheet.rgb.data(), 2);
        // The field from high above, all gears level, for checking the trains.
        fr.clear(16);
        cam.fov = 240;
        cam.nearZ = 1;
        cam.farZ = 5000;
        cameraLookAt(&cam, {0, 900, -1}, {0, 0, 0}, {0, 1, 0});
        for (size_t i = 0; i < count; ++i) {
            float g[4];
            std::memcpy(g, &list[offset + 16 * i], 16);
            Mesh* m = field == 1 || std::fabs(g[3]) == 28.0f ? &g28 : &g64;
            m->posX = g[0];
            m->posZ = g[1];
            m->posY = 0;
            m->rotX = m->rotZ = 0;
            m->rotY = g[2];
            drawMesh(&fr, cam, *m);
        }
        writeFrame(out, field == 1 ? "field_one_top" : "field_two_top", fr);
    }
    {
        std::vector<V3> eye, target;
        readPath("cf_camera.anim", &eye, &target);
        std::vector<uint8_t> list;
        readFile(root + "cf_objects.dat", &list);
        std::vector<Mesh> objects;
        std::vector<std::string> names;
        size_t at = 0;
        while (at < list.size()) {
            const std::string name(reinterpret_cast<const char*>(&list[at]));
            at += name.size() + 1;
            float p[3];
            std::memcpy(p, &list[at], 12);
            at += 12;
            Mesh m = mesh(name.substr(5).c_str(), name == "data/clock_back.bof" ? &white : &black, false);
            m.posX = p[0];
            m.posZ = p[1];
            m.posY = p[2];
            objects.push_back(m);
            names.push_back(name);
        }
        Sheet sheet;
        for (int k = 0; k < 4; ++k) {
            const double s = 1500.0 * k + 200, sceneTime = 700.0 * k;
            fr.clear(16);
            cam.fov = 240;
            cam.nearZ = 1;
            cam.farZ = 10000;
            cameraLookAt(&cam, samplePath(eye, std::fmod(s / 6000, 1.0)), samplePath(target, std::fmod(s / 6000, 1.0)),
                         {0, 1, 0});
            for (size_t i = 0; i < objects.size(); ++i) {
                const double kk = -sceneTime / 1000;
                if (names[i] == "data/clock_hand_minute.bof") {
                    objects[i].rotY = kk * 4;
                }
                if (names[i] == "data/clock_hand_hour.bof") {
                    objects[i].rotY = kk * 0.06666667;
                }
                drawMesh(&fr, cam, objects[i]);
            }
            sheet.put(k, fr);
            writeFrame(out, "scene_clock_" + std::to_string(k), fr);
        }
        writePng(out + "/scene_clock.png", 320, 200, sheet.rgb.data(), 2);
    }
    // The same scenes through the show's own renderer.
    return renderShowFrames(argv[1], out) ? 0 : 1;
}
