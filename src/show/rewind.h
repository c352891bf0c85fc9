// The show put back to its start: every piece of state that running the show changes (the
// sequencer, the sync queue, the scenes' per-frame counters, the meshes' placements and the camera,
// the tunnel's feedback, the converter's modes and glyph ramp, the shared random generator, the
// text colours) returns to the value it has when the show starts, so that the music can then be
// started again at any point, its earlier events replayed, and the show stands exactly as if it
// had been started there. The assets must be loaded, and the music stopped (no producer may be
// running while the sync queue is emptied). Main thread only.
#pragma once

void showRewind();
