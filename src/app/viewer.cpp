#include "app/viewer.h"

#include "platform/audio.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "show/music.h"
#include "show/rewind.h"

#include <algorithm>

namespace {

// The live clock and the pause. Written by viewerBegin, viewerKey and its actions, read by the
// frame loop (and by the Ctrl-Z hooks through viewerPaused). Main thread only.
struct {
    bool seekable;
    bool paused;
    bool drawOnce;       // paused, but the frame after a seek is drawn
    int32_t startMs;     // show time at startTicks
    uint32_t startTicks; // tick reading at which the clock stood at startMs
    int32_t heldMs;      // paused: the show time the clock holds
    int32_t lastMs;      // the time last read: the clock never runs backwards but by a seek
} viewer;

} // namespace

void viewerBegin(int32_t startMs, bool seekable) {
    viewer = {};
    viewer.seekable = seekable;
    viewer.startMs = startMs;
    viewer.startTicks = clockTicks();
    viewer.lastMs = startMs;
}

int32_t viewerShowTime() {
    if (viewer.paused) return viewer.heldMs;
    // With an audio device playing, the music as heard (the device's own position), so that the
    // picture keeps to the sound; otherwise (the null sink, no music, the check card, offline) the
    // unsigned 32-bit distance of the tick counter from its reading at the start, which stays
    // right across a wrap, handed on as signed 32-bit milliseconds from the start point. Until the
    // device's sound starts the tick counter stands in.
    int32_t heard = 0;
    const int32_t now = musicHeardTime(&heard) ? heard
                                               : viewer.startMs + static_cast<int32_t>(clockTicks() - viewer.startTicks);
    viewer.lastMs = std::max(viewer.lastMs, now);
    return viewer.lastMs;
}

bool viewerDrawsFrame() {
    if (!viewer.paused) return true;
    const bool draw = viewer.drawOnce;
    viewer.drawOnce = false;
    return draw;
}

bool viewerPaused() { return viewer.paused; }

void viewerSetPaused(bool paused) {
    if (paused == viewer.paused) return;
    if (paused) {
        viewer.heldMs = viewerShowTime();
        viewer.paused = true;
        audioPause(true);
    } else {
        viewer.paused = false;
        viewer.drawOnce = false;
        viewer.startMs = viewer.heldMs;
        viewer.startTicks = clockTicks();
        viewer.lastMs = viewer.heldMs;
        audioPause(false);
    }
}

void viewerSeek(int32_t targetMs) {
    const int32_t target = std::clamp(targetMs, 0, VIEWER_TIME_MAX);
    if (!musicRestart(target, showRewind)) showRewind(); // without music the show still rewinds
    viewer.startMs = target;
    viewer.startTicks = clockTicks();
    viewer.lastMs = target;
    if (viewer.paused) {
        viewer.heldMs = target;
        viewer.drawOnce = true;
    }
}

bool viewerKey(int32_t key) {
    int64_t step = 0;
    switch (key) {
    case KEY_SPACE:
        viewerSetPaused(!viewer.paused);
        return true;
    case KEY_LEFT: step = -VIEWER_SEEK_SHORT_MS; break;
    case KEY_RIGHT: step = VIEWER_SEEK_SHORT_MS; break;
    case KEY_PAGE_UP: step = -VIEWER_SEEK_LONG_MS; break;
    case KEY_PAGE_DOWN: step = VIEWER_SEEK_LONG_MS; break;
    case KEY_HOME:
        if (viewer.seekable) viewerSeek(0);
        return true;
    default: return false;
    }
    if (viewer.seekable) {
        const int64_t target = static_cast<int64_t>(viewerShowTime()) + step;
        viewerSeek(static_cast<int32_t>(std::clamp<int64_t>(target, 0, VIEWER_TIME_MAX)));
    }
    return true;
}

void viewerEnd() {
    if (viewer.paused) audioPause(false);
    viewer.paused = false;
}
