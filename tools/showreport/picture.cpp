// The picture half of the report: the cell dump read frame by frame, and the empty, still and grey
// stretches found with a sliding window of one second.
#include "showreport/showreport.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <utility>

namespace {

constexpr char DUMP_MAGIC[8] = {'Z', 'K', 'C', 'E', 'L', 'L', 'S', '1'};
constexpr size_t DUMP_FRAME_HEADER = 8; // time (4), scene, sub-mode, post effect, fade
constexpr size_t DUMP_FRAME_BYTES = DUMP_FRAME_HEADER + 2 * REPORT_GRID_CELLS;
constexpr double WINDOW_MS = 1000.0;

// Glyphs that draw no foreground pixel, and the one that covers the whole cell.
bool glyphEmpty(uint8_t c) { return c == 0 || c == ' ' || c == 255; }
constexpr uint8_t GLYPH_FULL_BLOCK = 219;

// Marks every whole window [t_i, t_i + 1 s) that `windowQuiet(first, last)` accepts (it gets the
// window's frame range [first, last)) and joins the marked windows into stretches. Each stretch is
// then trimmed to its first and last frame that `frameQuiet` accepts on its own, so that the frames
// of a busy neighbour that a window takes in at its edge do not count; what is left under a second
// is dropped. The stretches' means are
// left to the caller: over their frames, not their windows.
std::vector<Stretch> windowStretches(const std::vector<PictureFrame>& frames,
                                     const std::function<bool(size_t, size_t)>& windowQuiet,
                                     const std::function<bool(size_t)>& frameQuiet) {
    std::vector<std::pair<size_t, size_t>> runs; // frame ranges [first, last)
    const double end = pictureEndMs(frames);
    // A window is one second's worth of frames (the dump's times are whole ms, so a count is exact
    // where a time comparison would not be).
    const size_t window = pictureWindowFrames(frames);
    for (size_t at = 0; at + window <= frames.size(); ++at) {
        const size_t past = at + window;
        if (!windowQuiet(at, past)) continue;
        if (!runs.empty() && runs.back().second >= at) {
            runs.back().second = std::max(runs.back().second, past);
        } else {
            runs.push_back({at, past});
        }
    }
    std::vector<Stretch> out;
    for (auto [runFirst, runLast] : runs) {
        size_t first = runFirst, last = runLast;
        while (first < last && !frameQuiet(first)) ++first;
        while (last > first && !frameQuiet(last - 1)) --last;
        const double to = last < frames.size() ? double(frames[last].timeMs) : end;
        if (last - first < window) continue; // trimmed below a second
        out.push_back({double(frames[first].timeMs), to, -1});
    }
    return out;
}

// The mean of a per-frame figure over the frames whose time lies in a stretch (-1 when none count).
double stretchMean(const std::vector<PictureFrame>& frames, const Stretch& s, float PictureFrame::*field) {
    double sum = 0;
    int32_t n = 0;
    for (const PictureFrame& f : frames) {
        if (f.timeMs < s.startMs || f.timeMs >= s.endMs || f.*field < 0) continue;
        sum += f.*field;
        ++n;
    }
    return n > 0 ? sum / n : -1;
}

std::vector<Stretch> meanStretches(const std::vector<PictureFrame>& frames, double limit,
                                   float PictureFrame::*field) {
    std::vector<Stretch> out = windowStretches(frames, [&](size_t first, size_t last) {
        double sum = 0;
        int32_t n = 0;
        for (size_t i = first; i < last; ++i) {
            if (frames[i].*field < 0) continue;
            sum += frames[i].*field;
            ++n;
        }
        return n > 0 && sum / n < limit;
    }, [&](size_t i) { return frames[i].*field >= 0 && frames[i].*field < limit; });
    for (Stretch& s : out) s.mean = stretchMean(frames, s, field);
    return out;
}

} // namespace

PictureFrame pictureSummary(const uint8_t* chars, const uint8_t* attrs) {
    PictureFrame f{};
    f.change = -1;
    int32_t nonBlank = 0;
    for (int32_t i = 0; i < REPORT_GRID_CELLS; ++i) {
        const uint8_t c = chars[i];
        const int fg = attrs[i] & 15, bg = attrs[i] >> 4;
        // Blank: nothing but black in the cell.
        const bool blank = bg == 0 && (glyphEmpty(c) || fg == 0);
        if (!blank) ++nonBlank;
        const bool fgShows = !glyphEmpty(c);
        const bool bgShows = c != GLYPH_FULL_BLOCK;
        if (fgShows) f.colourCells[fg]++;
        if (bgShows && !(fgShows && fg == bg)) f.colourCells[bg]++;
    }
    f.nonBlank = static_cast<float>(nonBlank) / REPORT_GRID_CELLS;
    return f;
}

bool pictureLoad(const char* path, std::vector<PictureFrame>& frames, std::string& error) {
    frames.clear();
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        error = std::string(path) + ": cannot read: " + std::strerror(errno);
        return false;
    }
    char magic[8];
    if (std::fread(magic, 1, 8, file) != 8 || std::memcmp(magic, DUMP_MAGIC, 8) != 0) {
        std::fclose(file);
        error = std::string(path) + ": not a cell dump (it does not start with ZKCELLS1)";
        return false;
    }
    std::vector<uint8_t> previous(2 * REPORT_GRID_CELLS), frame(DUMP_FRAME_BYTES);
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(frame.data(), 1, DUMP_FRAME_BYTES, file);
        if (got == 0) break;
        if (got != DUMP_FRAME_BYTES) {
            error = std::string(path) + ": cut short inside frame " + std::to_string(frames.size());
            ok = false;
            break;
        }
        const uint8_t* grid = frame.data() + DUMP_FRAME_HEADER;
        PictureFrame f = pictureSummary(grid, grid + REPORT_GRID_CELLS);
        f.timeMs = static_cast<int32_t>(frame[0] | frame[1] << 8 | frame[2] << 16 | uint32_t(frame[3]) << 24);
        f.scene = static_cast<int8_t>(frame[4]);
        f.subMode = frame[5];
        f.postEffect = frame[6];
        f.fade = frame[7];
        if (!frames.empty() && f.timeMs <= frames.back().timeMs) {
            error = std::string(path) + ": frame " + std::to_string(frames.size()) + " is not later than the one before";
            ok = false;
            break;
        }
        if (!frames.empty()) {
            int32_t changed = 0;
            for (int32_t i = 0; i < REPORT_GRID_CELLS; ++i)
                changed += grid[i] != previous[i] || grid[REPORT_GRID_CELLS + i] != previous[REPORT_GRID_CELLS + i];
            f.change = static_cast<float>(changed) / REPORT_GRID_CELLS;
        }
        std::memcpy(previous.data(), grid, previous.size());
        frames.push_back(f);
    }
    if (ok && std::ferror(file)) {
        error = std::string(path) + ": read error";
        ok = false;
    }
    std::fclose(file);
    if (ok && frames.empty()) {
        error = std::string(path) + ": holds no frame";
        ok = false;
    }
    return ok;
}

size_t pictureWindowFrames(const std::vector<PictureFrame>& frames) {
    if (frames.size() < 2) return 1;
    const double period = double(frames.back().timeMs - frames.front().timeMs) / double(frames.size() - 1);
    return std::max<size_t>(1, static_cast<size_t>(std::lround(WINDOW_MS / period)));
}

double pictureEndMs(const std::vector<PictureFrame>& frames) {
    if (frames.empty()) return 0;
    if (frames.size() == 1) return frames[0].timeMs + 1000.0 / 30.0;
    const double period = double(frames.back().timeMs - frames.front().timeMs) / double(frames.size() - 1);
    return frames.back().timeMs + period;
}

std::vector<Stretch> pictureEmptyStretches(const std::vector<PictureFrame>& frames, double limit) {
    return meanStretches(frames, limit, &PictureFrame::nonBlank);
}

std::vector<Stretch> pictureStillStretches(const std::vector<PictureFrame>& frames, double limit) {
    return meanStretches(frames, limit, &PictureFrame::change);
}

std::vector<Stretch> pictureGreyStretches(const std::vector<PictureFrame>& frames, double colourMin) {
    const auto greyOnly = [&](size_t first, size_t last) {
        if (last <= first) return false;
        for (int c = 0; c < REPORT_COLOURS; ++c) {
            if (REPORT_GREY[c]) continue;
            double sum = 0;
            for (size_t i = first; i < last; ++i) sum += frames[i].colourCells[c];
            if (sum / double(last - first) / REPORT_GRID_CELLS >= colourMin) return false;
        }
        return true;
    };
    return windowStretches(frames, greyOnly, [&](size_t i) { return greyOnly(i, i + 1); });
}
