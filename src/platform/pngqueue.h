// PNG frames encoded on several threads and written in order: the grid of each frame is handed
// over (copied), drawn and encoded by a pool of workers, and the files are written by the caller's
// thread strictly in the order the frames came, so a run that stops leaves complete frames up to
// one point and none after it. The bytes of every file are those of pngEncodeGrid.
#pragma once

#include "platform/vgafont.h"

#include <cstdint>

struct PngQueue;

// Starts `threads` workers (at least 1) for grids of width x height cells drawn with the font (which
// must outlive the queue). Null when the threads cannot start.
PngQueue* pngQueueStart(const VgaFont* font, int32_t width, int32_t height, int32_t threads);
// The workers a queue should have on this machine.
int32_t pngQueueThreads();
// Queues one frame, to be written to `path`; writes the frames that are done, in order, waiting when
// many are in flight. False (with a message naming the file) once a frame could not be encoded or
// written: nothing after it is written.
[[nodiscard]] bool pngQueuePush(PngQueue* queue, const uint8_t* chars, const uint8_t* attrs, const char* path,
                                char* error, int32_t errorSize);
// Writes every queued frame, in order, and stops the workers; frees the queue. False as for push.
[[nodiscard]] bool pngQueueFinish(PngQueue* queue, char* error, int32_t errorSize);
// Stops the workers and frees the queue; the frames not yet written are dropped.
void pngQueueAbort(PngQueue* queue);
