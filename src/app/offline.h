// The offline runs: the show on a virtual clock (frame k at show time k * 1000 / fps), with the
// music rendered in lock-step, written as PNG frames, a video, an asciicast recording, a cell
// dump or a WAV, or run unpaced as the whole-show benchmark. An offline run is a pure function of
// its settings: two runs give the same bytes.
#pragma once

#include "app/cli.h"

// Whether the options ask for an offline run.
bool offlineRequested(const CliOptions& options);
// Runs it; returns the exit status (0, or 1 with a message when an output cannot be written).
int offlineRun(const CliOptions& options);

// The show time of frame k at fps frames per second, in ms.
int32_t offlineFrameTime(int64_t frame, int32_t fps);
// The last frame whose show time is at or before toMs (-1 for a time before 0). --to S includes
// the frame at S itself.
int64_t offlineLastFrame(double toMs, int32_t fps);
