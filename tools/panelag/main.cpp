// panelag [-v] DUMP SEEK CAPTURES [FROM TO]: how far a watched picture runs behind the show clock.
//
// DUMP is the show's --dump of the stretch watched (at 60 frames a second, say); SEEK the show time
// in seconds at which the live run started; CAPTURES a list of lines "WALL_SECONDS FILE", each FILE
// the text of the 80x50 pane at that wall-clock time (tmux capture-pane -p -N). Each capture is
// matched to the dump frame whose characters differ least from it (the latest one among equals, so
// a picture that does not change does not count as behind). The show clock's start on the wall
// clock is taken from the least-behind capture whose frame is certain (live frames are never ahead
// of the clock; a picture that stays the same for a while fits many times), so the figures are the
// lag beyond the smallest one seen. A capture that fits several frames far apart and none of them
// closely is not timed. Prints one line:
//   lag p50 A p95 B max C s, N captures (M unmatched, U uncertain)
// and with FROM TO (show seconds) the same figures for the captures in that part, on a second line;
// -v first lists every capture: its clock time, the frame it shows, the cells that differ, the lag.
#include "platform/cp437.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t W = 80, H = 50, CELLS = W * H;

char32_t normal(char32_t c) {
    return c == 0 || c == 0xA0 ? U' ' : c;
}

struct Frame {
    int32_t ms;
    std::vector<char32_t> cells;
};

std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool readDump(const std::string& path, std::vector<Frame>* frames) {
    const std::string d = readAll(path);
    constexpr size_t FRAME = 8 + 2 * CELLS;
    if (d.size() < 8 || d.compare(0, 8, "ZKCELLS1") != 0) return false;
    for (size_t at = 8; at + FRAME <= d.size(); at += FRAME) {
        Frame f;
        uint32_t ms = 0;
        std::memcpy(&ms, d.data() + at, 4);
        f.ms = static_cast<int32_t>(ms);
        f.cells.resize(CELLS);
        for (int32_t i = 0; i < CELLS; ++i)
            f.cells[static_cast<size_t>(i)] = normal(cp437ToUnicode(static_cast<uint8_t>(d[at + 8 + i])));
        frames->push_back(std::move(f));
    }
    return !frames->empty();
}

// The pane's text as cells: UTF-8, one character a cell, short lines padded with spaces.
std::vector<char32_t> readPane(const std::string& path) {
    const std::string text = readAll(path);
    std::vector<char32_t> cells(CELLS, U' ');
    int32_t x = 0, y = 0;
    for (size_t i = 0; i < text.size() && y < H;) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        if (b == '\n') {
            x = 0;
            ++y;
            ++i;
            continue;
        }
        char32_t c = b;
        size_t n = 1;
        if (b >= 0xF0) {
            c = b & 0x07;
            n = 4;
        } else if (b >= 0xE0) {
            c = b & 0x0F;
            n = 3;
        } else if (b >= 0xC0) {
            c = b & 0x1F;
            n = 2;
        }
        for (size_t k = 1; k < n && i + k < text.size(); ++k) c = c << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        i += n;
        if (x < W) cells[static_cast<size_t>(y * W + x)] = normal(c);
        ++x;
    }
    return cells;
}

struct Match {
    double wall;
    int32_t ms;     // the dump frame it shows
    int32_t differ; // cells that differ from it
    bool clear;     // no frame 40 ms or more away comes close: its time is certain
};

// The best frame among those with times in [loMs, hiMs].
Match best(const std::vector<Frame>& frames, const std::vector<char32_t>& pane, double wall, double loMs,
           double hiMs) {
    Match m{wall, -1, CELLS + 1, false};
    std::vector<std::pair<int32_t, int32_t>> scores; // ms, differ
    for (const Frame& f : frames) {
        if (f.ms < loMs || f.ms > hiMs) continue;
        int32_t differ = 0;
        for (int32_t i = 0; i < CELLS; ++i) differ += f.cells[static_cast<size_t>(i)] != pane[static_cast<size_t>(i)];
        scores.emplace_back(f.ms, differ);
        if (differ <= m.differ) m = {wall, f.ms, differ, false};
    }
    m.clear = m.ms >= 0;
    for (const auto& [ms, differ] : scores)
        if (std::abs(ms - m.ms) >= 40 && differ <= m.differ + std::max(20, m.differ / 4)) m.clear = false;
    return m;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void print(const char* label, const std::vector<double>& lags, int32_t unmatched, int32_t uncertain) {
    std::printf("%slag p50 %.3f p95 %.3f max %.3f s, %zu captures (%d unmatched, %d uncertain)\n", label,
                percentile(lags, 0.5), percentile(lags, 0.95), percentile(lags, 1.0), lags.size(), unmatched,
                uncertain);
}

} // namespace

int main(int argc, char** argv) {
    const bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
    if (verbose) {
        --argc;
        ++argv;
    }
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: panelag [-v] DUMP SEEK CAPTURES [FROM TO]\n");
        return 2;
    }
    std::vector<Frame> frames;
    if (!readDump(argv[1], &frames)) {
        std::fprintf(stderr, "panelag: %s: not a cell dump, or empty\n", argv[1]);
        return 1;
    }
    const double seekMs = std::atof(argv[2]) * 1000;
    std::ifstream list(argv[3]);
    if (!list) {
        std::fprintf(stderr, "panelag: %s: cannot be read\n", argv[3]);
        return 1;
    }
    std::vector<std::pair<double, std::vector<char32_t>>> panes;
    double wall;
    std::string file;
    while (list >> wall >> file) panes.emplace_back(wall, readPane(file));
    if (panes.empty()) {
        std::fprintf(stderr, "panelag: %s: no captures\n", argv[3]);
        return 1;
    }
    // A first guess of the clock's start: the first capture showing a frame of the first seconds.
    double originWall = panes.front().first;
    for (const auto& [w, pane] : panes) {
        const Match m = best(frames, pane, w, seekMs, seekMs + 3000);
        if (m.differ < CELLS / 4 || m.clear) {
            originWall = w - (m.ms - seekMs) / 1000.0;
            break;
        }
    }
    // Every capture against the frames of the 20 s up to its clock; then the start refined from the
    // least-behind one.
    std::vector<Match> matches;
    int32_t unmatched = 0, uncertain = 0;
    for (const auto& [w, pane] : panes) {
        const double clockMs = seekMs + (w - originWall) * 1000;
        const Match m = best(frames, pane, w, clockMs - 20000, clockMs + 2000);
        if (m.ms < 0 || (m.differ >= CELLS / 4 && !m.clear)) {
            ++unmatched;
            continue;
        }
        // Fits several frames far apart, and none of them closely: its time is not known.
        if (!m.clear && m.differ > CELLS / 50) {
            ++uncertain;
            if (verbose)
                std::printf("clock ~%.3f s: frame %.3f s or others, %d cells differ: not timed\n", clockMs / 1000,
                            m.ms / 1000.0, m.differ);
            continue;
        }
        matches.push_back(m);
    }
    double minBehind = 1e30;
    for (const Match& m : matches)
        if (m.clear) minBehind = std::min(minBehind, m.wall - (m.ms - seekMs) / 1000.0);
    if (minBehind > 1e29) {
        std::fprintf(stderr, "panelag: no capture fits one frame only; the clock's start is unknown\n");
        return 1;
    }
    std::vector<double> lags, part;
    const bool withPart = argc == 6;
    const double fromMs = withPart ? std::atof(argv[4]) * 1000 : 0, toMs = withPart ? std::atof(argv[5]) * 1000 : 0;
    for (const Match& m : matches) {
        const double lag = m.wall - (m.ms - seekMs) / 1000.0 - minBehind;
        lags.push_back(lag);
        const double clockMs = seekMs + (m.wall - minBehind) * 1000;
        if (verbose)
            std::printf("clock %.3f s: frame %.3f s, %d cells differ%s, %.3f s behind\n", clockMs / 1000,
                        m.ms / 1000.0, m.differ, m.clear ? "" : " (not certain)", lag);
        if (withPart && clockMs >= fromMs && clockMs < toMs) part.push_back(lag);
    }
    print("", lags, unmatched, uncertain);
    if (withPart) print("part: ", part, 0, 0);
    return 0;
}
