// The viewer's controls during a live show, the same on every console that has a keyboard (the
// terminal and the window): Space pauses and resumes, Left and Right seek VIEWER_SEEK_SHORT_MS back
// and forth, Page Up and Page Down VIEWER_SEEK_LONG_MS, Home starts again from 0. Keys are read
// once per frame like ESC, so a held key repeats at the console's own rate.
//
// The viewer owns the live show clock: the music as heard where an audio device plays it, else
// the tick counter; it never runs backwards, but a seek sets it anywhere. Paused, the clock, the music and the picture are held (the
// last grid is presented again, nothing new is drawn). A seek leaves the show in exactly the state
// a start at that point gives (--seek): the music is stopped, the show put back to its start, the
// module played again from the new point with its earlier events replayed; the clock then goes on
// from there. A seek while paused shows the frame at the new point and stays paused.
// Main thread only.
#pragma once

#include <cstdint>

inline constexpr int32_t VIEWER_SEEK_SHORT_MS = 10000;
inline constexpr int32_t VIEWER_SEEK_LONG_MS = 60000;
// No seek goes past this show time (ms), the limit of --seek.
inline constexpr int32_t VIEWER_TIME_MAX = 2000000000;

// Starts the clock at startMs, running. `seekable`: the keys may seek (the show does, the check
// card does not: it has no music to seek in).
void viewerBegin(int32_t startMs, bool seekable);
// The show time now, in ms.
int32_t viewerShowTime();
// Whether the frame loop draws a new frame now: always while running; while paused only once
// after a seek.
bool viewerDrawsFrame();
// Acts on one key read by the frame loop; true when it was one of the viewer's keys.
bool viewerKey(int32_t key);
bool viewerPaused();
// Pauses or resumes the clock and the music.
void viewerSetPaused(bool paused);
// Seeks to targetMs (clamped to 0..VIEWER_TIME_MAX), as described above.
void viewerSeek(int32_t targetMs);
// After the loop, once the music has stopped: lets go of the audio's pause.
void viewerEnd();
