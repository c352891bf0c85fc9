#include "lib/audiosync.h"

#include "platform/clock.h"
#include "platform/player.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace {

constexpr double RATE = 44100.0;
// Frames compared when looking for a stretch of the capture in the reference.
constexpr int64_t WINDOW = 32;

bool frameIsZero(const std::vector<int16_t>& s, int64_t f) { return s[2 * f] == 0 && s[2 * f + 1] == 0; }

bool framesEqual(const std::vector<int16_t>& a, int64_t fa, const std::vector<int16_t>& b, int64_t fb) {
    return a[2 * fa] == b[2 * fb] && a[2 * fa + 1] == b[2 * fb + 1];
}

// The first reference frame in [from, to) at which `frames` capture frames from `cap` match.
int64_t findWindow(const std::vector<int16_t>& capture, int64_t cap, const std::vector<int16_t>& reference,
                   int64_t from, int64_t to, int64_t frames) {
    const int64_t refFrames = static_cast<int64_t>(reference.size() / 2);
    from = std::max<int64_t>(from, 0);
    to = std::min(to, refFrames - frames + 1);
    for (int64_t q = from; q < to; ++q) {
        int64_t k = 0;
        while (k < frames && framesEqual(capture, cap + k, reference, q + k)) ++k;
        if (k == frames) return q;
    }
    return -1;
}

std::vector<SyncEventAt>* collecting;

void collectEvent(PlayerModule* module, uint8_t parameter) {
    collecting->push_back(SyncEventAt{playerEventFrame(module), parameter});
}

} // namespace

void syncCaptureRead(int fd, SyncCapture* capture, const volatile bool* stop) {
    std::vector<uint8_t> pending;
    uint8_t buffer[4096];
    int64_t frames = 0;
    while (stop == nullptr || !*stop) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        const int64_t now = clockNanoseconds();
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.insert(pending.end(), buffer, buffer + n);
        const size_t whole = pending.size() / 4 * 4;
        const size_t at = capture->stereo.size();
        capture->stereo.resize(at + whole / 2);
        std::memcpy(capture->stereo.data() + at, pending.data(), whole);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
        frames += static_cast<int64_t>(whole / 4);
        if (whole > 0) capture->chunks.push_back(SyncCaptureChunk{frames, now});
    }
}

bool syncCaptureSave(const SyncCapture& capture, const std::string& rawPath, const std::string& timesPath) {
    std::ofstream raw(rawPath, std::ios::binary);
    raw.write(reinterpret_cast<const char*>(capture.stereo.data()),
              static_cast<std::streamsize>(capture.stereo.size() * 2));
    std::ofstream times(timesPath);
    for (const SyncCaptureChunk& c : capture.chunks) times << c.endFrame << ' ' << c.ns << '\n';
    return raw.good() && times.good();
}

bool syncCaptureLoad(SyncCapture* capture, const std::string& rawPath, const std::string& timesPath) {
    std::ifstream raw(rawPath, std::ios::binary | std::ios::ate);
    if (!raw) return false;
    const std::streamsize bytes = raw.tellg();
    raw.seekg(0);
    capture->stereo.assign(static_cast<size_t>(bytes / 4 * 2), 0);
    raw.read(reinterpret_cast<char*>(capture->stereo.data()), bytes / 4 * 4);
    std::ifstream times(timesPath);
    if (!times) return false;
    capture->chunks.clear();
    SyncCaptureChunk c{};
    while (times >> c.endFrame >> c.ns) capture->chunks.push_back(c);
    return true;
}

bool syncWavLoad(const std::string& path, std::vector<int16_t>* stereo) {
    std::ifstream f(path, std::ios::binary);
    char header[44];
    if (!f.read(header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 36, "data", 4) != 0) {
        return false;
    }
    std::vector<char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    stereo->assign(data.size() / 4 * 2, 0);
    std::memcpy(stereo->data(), data.data(), stereo->size() * 2);
    return true;
}

SyncAlignment syncAlign(const std::vector<int16_t>& capture, const std::vector<int16_t>& reference) {
    SyncAlignment a{};
    const int64_t capFrames = static_cast<int64_t>(capture.size() / 2);
    const int64_t refFrames = static_cast<int64_t>(reference.size() / 2);
    // The start: the first sound of the capture, found in the reference.
    int64_t i = 0;
    while (i < capFrames && frameIsZero(capture, i)) ++i;
    if (i + WINDOW > capFrames) return a;
    int64_t p = findWindow(capture, i, reference, 0, refFrames, WINDOW);
    if (p < 0) return a;
    // Silence before the first sound belongs to both.
    const int64_t back = std::min(i, p);
    i -= back;
    p -= back;
    a.found = true;
    while (i < capFrames && p < refFrames) {
        const int64_t si = i, sp = p;
        while (i < capFrames && p < refFrames && framesEqual(capture, i, reference, p)) ++i, ++p;
        if (i > si) a.segments.push_back(SyncSegment{si, sp, i - si});
        if (i >= capFrames || p >= refFrames) break;
        // A difference. Silence that the reference does not have here was inserted: skip the
        // capture's zeros and find where its sound goes on in the reference.
        int64_t j = i;
        while (j < capFrames && frameIsZero(capture, j)) ++j;
        if (j + WINDOW > capFrames) break; // the capture ends in silence: the run was over
        if (j > i) {
            const int64_t q = findWindow(capture, j, reference, p, p + (j - i) + 44100, WINDOW);
            if (q >= 0) {
                const int64_t inserted = (j - i) - (q - p);
                if (inserted > 0) a.dropouts.push_back(SyncDropout{p, inserted});
                i = j;
                p = q;
                continue;
            }
        }
        // Anything else: count it and find the capture's sound again near here.
        a.mismatches++;
        const int64_t q = findWindow(capture, i, reference, p - 44100, p + 10 * 44100, WINDOW);
        if (q < 0) break;
        if (q == p) { // equal again only over a window starting here: step over the odd frame
            ++i;
            ++p;
            continue;
        }
        p = q;
    }
    a.referenceEnd = p;
    return a;
}

SyncMixLine syncMixLine(const std::vector<SyncCaptureChunk>& chunks) {
    // A chunk arrives some time after its last frame was mixed, never before: over one-second
    // windows the earliest arrival (relative to the nominal rate) is the closest to the mix, and a
    // straight line through those minima is the server's clock.
    std::vector<double> xs, ys;
    const double nominal = 1e9 / RATE;
    size_t k = 0;
    while (k < chunks.size()) {
        const int64_t windowEnd = chunks[k].endFrame + 44100;
        double best = 1e300;
        double bestX = 0;
        for (; k < chunks.size() && chunks[k].endFrame < windowEnd; ++k) {
            const double rel = static_cast<double>(chunks[k].ns) - static_cast<double>(chunks[k].endFrame) * nominal;
            if (rel < best) {
                best = rel;
                bestX = static_cast<double>(chunks[k].endFrame);
            }
        }
        xs.push_back(bestX);
        ys.push_back(best + bestX * nominal);
    }
    SyncMixLine line{0, nominal};
    if (xs.empty()) return line;
    if (xs.size() < 3) {
        line.originNs = ys[0] - xs[0] * nominal;
        return line;
    }
    // A least-squares line through the minima, fitted again without the windows that lie well
    // above it (a window in which every chunk came late, as at the start of a capture).
    std::vector<bool> use(xs.size(), true);
    for (int pass = 0; pass < 3; ++pass) {
        double n = 0, mx = 0, my = 0;
        for (size_t k2 = 0; k2 < xs.size(); ++k2) {
            if (use[k2]) n += 1, mx += xs[k2], my += ys[k2];
        }
        if (n < 2) break;
        mx /= n;
        my /= n;
        double sxy = 0, sxx = 0;
        for (size_t k2 = 0; k2 < xs.size(); ++k2) {
            if (use[k2]) sxy += (xs[k2] - mx) * (ys[k2] - my), sxx += (xs[k2] - mx) * (xs[k2] - mx);
        }
        line.nsPerFrame = sxx > 0 ? sxy / sxx : nominal;
        const double origin = my - mx * line.nsPerFrame;
        for (size_t k2 = 0; k2 < xs.size(); ++k2) use[k2] = ys[k2] - (origin + xs[k2] * line.nsPerFrame) < 1e6;
    }
    // Through the lowest of the minima, so that the line stays a lower envelope.
    double low = 1e300;
    for (size_t k2 = 0; k2 < xs.size(); ++k2) {
        if (use[k2]) low = std::min(low, ys[k2] - xs[k2] * line.nsPerFrame);
    }
    line.originNs = low;
    return line;
}

int64_t syncCaptureFrameOf(const SyncAlignment& a, int64_t ref) {
    for (const SyncSegment& s : a.segments) {
        if (ref >= s.referenceFrame && ref < s.referenceFrame + s.frames) return s.captureFrame + (ref - s.referenceFrame);
    }
    return -1;
}

int64_t syncReferenceFrameAt(const SyncAlignment& a, int64_t cap) {
    int64_t last = -1;
    for (const SyncSegment& s : a.segments) {
        if (cap < s.captureFrame) break;
        last = cap < s.captureFrame + s.frames ? s.referenceFrame + (cap - s.captureFrame)
                                               : s.referenceFrame + s.frames - 1;
    }
    return last;
}

bool syncFrameLogLoad(const std::string& path, std::vector<SyncFrame>* frames) {
    std::ifstream f(path);
    if (!f) return false;
    frames->clear();
    // Four fields a line; three (no start time) from older logs.
    for (std::string line; std::getline(f, line);) {
        long long a = 0, b = 0;
        int c = 0, d = 0;
        const int n = std::sscanf(line.c_str(), "%lld %lld %d %d", &a, &b, &c, &d);
        if (n == 4) frames->push_back(SyncFrame{a, b, static_cast<int32_t>(c), static_cast<int32_t>(d)});
        if (n == 3) frames->push_back(SyncFrame{a, a, static_cast<int32_t>(b), c});
    }
    return true;
}

bool syncModuleEvents(const char* modulePath, std::vector<SyncEventAt>* events) {
    PlayerModule* m = playerLoad(modulePath);
    if (m == nullptr) return false;
    events->clear();
    collecting = events;
    playerSetZxxCallback(m, collectEvent);
    int64_t frame = 0;
    while (playerAdvance(m, frame)) frame += 44100;
    playerFree(m);
    collecting = nullptr;
    return true;
}

int64_t syncStartFrame(const char* modulePath, int32_t startMs) {
    if (startMs <= 0) return 0;
    PlayerModule* m = playerLoad(modulePath);
    if (m == nullptr) return -1;
    playerAdvance(m, static_cast<int64_t>(startMs) * PLAYER_SAMPLE_RATE / 1000 - 1);
    const int64_t frame = playerPosition(m);
    playerFree(m);
    return frame;
}

SyncReport syncMeasure(const SyncCapture& capture, const std::vector<int16_t>& reference,
                       int64_t referenceStartFrame, const std::vector<SyncFrame>& frames,
                       const std::vector<SyncEventAt>& events) {
    SyncReport r{};
    r.alignment = syncAlign(capture.stereo, reference);
    for (const SyncDropout& d : r.alignment.dropouts) r.dropoutMs += static_cast<double>(d.frames) * 1000.0 / RATE;
    const SyncMixLine line = syncMixLine(capture.chunks);
    r.clockRatio = (1e9 / RATE) / line.nsPerFrame;
    if (!r.alignment.found) return r;
    // The sound heard at a moment, as a time of the song in ms (NaN before it starts).
    const auto heardMsAt = [&](int64_t ns) {
        const int64_t cap = static_cast<int64_t>(std::floor((static_cast<double>(ns) - line.originNs) / line.nsPerFrame));
        const int64_t ref = syncReferenceFrameAt(r.alignment, cap);
        return ref < 0 ? NAN : static_cast<double>(referenceStartFrame + ref) * 1000.0 / RATE;
    };
    const double coveredEndMs = static_cast<double>(referenceStartFrame + r.alignment.referenceEnd) * 1000.0 / RATE;
    // Every frame after the first (which shows the replayed state) while the music was captured.
    std::vector<std::pair<double, double>> lags; // (ns, lag ms)
    for (size_t n = 1; n < frames.size(); ++n) {
        const double heard = heardMsAt(frames[n].ns);
        if (std::isnan(heard) || heard >= coveredEndMs - 20) continue;
        const int64_t firstRef = r.alignment.segments.front().referenceFrame;
        if (heard <= static_cast<double>(referenceStartFrame + firstRef) * 1000.0 / RATE) continue;
        lags.emplace_back(static_cast<double>(frames[n].ns), heard - frames[n].showMs);
    }
    r.framesMeasured = static_cast<int64_t>(lags.size());
    if (!lags.empty()) {
        r.lagMinMs = 1e300;
        r.lagMaxMs = -1e300;
        double sum = 0;
        for (const auto& l : lags) sum += l.second, r.lagMinMs = std::min(r.lagMinMs, l.second), r.lagMaxMs = std::max(r.lagMaxMs, l.second);
        r.lagMeanMs = sum / static_cast<double>(lags.size());
        const auto meanOver = [&](bool first) {
            double s = 0;
            int64_t c = 0;
            const double edge = first ? lags.front().first + 2e9 : lags.back().first - 2e9;
            for (const auto& l : lags) {
                if (first ? l.first <= edge : l.first >= edge) s += l.second, ++c;
            }
            return c ? s / static_cast<double>(c) : 0.0;
        };
        r.lagFirstMs = meanOver(true);
        r.lagLastMs = meanOver(false);
    }
    // Cuts: a frame whose scene differs from the one before, against the latest scene command for
    // that scene whose row fired before the frame's show time, or a little after it (the event and
    // the clock may differ by the clock's smoothing), however far the show clock has run from
    // the sound.
    for (size_t n = 2; n < frames.size(); ++n) {
        if (frames[n].scene == frames[n - 1].scene) continue;
        const SyncEventAt* cause = nullptr;
        for (const SyncEventAt& e : events) {
            if ((e.parameter >> 4) != 0 || (e.parameter & 0x0F) != frames[n].scene) continue;
            const double ms = static_cast<double>(e.frame) * 1000.0 / RATE;
            if (ms <= frames[n].showMs + 50.0) cause = &e;
        }
        if (cause == nullptr) continue;
        const int64_t cap = syncCaptureFrameOf(r.alignment, cause->frame - referenceStartFrame);
        if (cap < 0) continue;
        const double mixedNs = line.originNs + static_cast<double>(cap) * line.nsPerFrame;
        r.cuts.push_back(SyncCut{frames[n].scene, static_cast<double>(cause->frame) * 1000.0 / RATE,
                                 (static_cast<double>(frames[n].ns) - mixedNs) / 1e6});
    }
    return r;
}

void syncReportPrint(const SyncReport& r, FILE* out) {
    const SyncAlignment& a = r.alignment;
    if (!a.found) {
        std::fprintf(out, "the reference's sound was not found in the capture\n");
        return;
    }
    std::fprintf(out, "sound captured: %.1f s of the reference\n",
                 static_cast<double>(a.referenceEnd - a.segments.front().referenceFrame) / RATE);
    std::fprintf(out, "dropouts: %zu, %.1f ms of inserted silence; other differences: %lld\n", a.dropouts.size(),
                 r.dropoutMs, static_cast<long long>(a.mismatches));
    for (const SyncDropout& d : a.dropouts) {
        std::fprintf(out, "  dropout at %.3f s of the reference: %.2f ms\n", static_cast<double>(d.referenceFrame) / RATE,
                     static_cast<double>(d.frames) * 1000.0 / RATE);
    }
    std::fprintf(out, "server clock against the system clock: %+.4f%%\n", (r.clockRatio - 1.0) * 100.0);
    std::fprintf(out, "picture minus sound over %lld frames: mean %+.1f ms, min %+.1f, max %+.1f; first 2 s %+.1f, last 2 s %+.1f\n",
                 static_cast<long long>(r.framesMeasured), r.lagMeanMs, r.lagMinMs, r.lagMaxMs, r.lagFirstMs, r.lagLastMs);
    for (const SyncCut& c : r.cuts) {
        std::fprintf(out, "  cut to scene %d at %.3f s: picture minus sound %+.1f ms\n", c.scene, c.musicMs / 1000.0,
                     c.offsetMs);
    }
}
