#include "show/rewind.h"

#include "convert/colour.h"
#include "convert/convert.h"
#include "convert/random.h"
#include "imaging/frame.h"
#include "show/assets.h"
#include "show/music.h"
#include "show/scenes.h"
#include "show/sequencer.h"
#include "show/show.h"
#include "textscreen/textscreen.h"

#include <cstring>

namespace {
// The values the show starts with, where no reset of their own module says them.
constexpr uint32_t RANDOM_START_STATE = 1;
constexpr int32_t GLYPH_RAMP_START = 3;
constexpr uint32_t TEXT_START_FOREGROUND = 7;
constexpr uint32_t TEXT_START_BACKGROUND = 0;
} // namespace

void showRewind() {
    syncQueueReset();
    sequencerReset();
    scene3dReset();
    sceneMachinesReset();
    sceneAssetsRestore();
    std::memset(showTunnelFeedback(), 0, FRAME_BYTES);
    // The converter as the display initialisation leaves it: matched colouring, area sampling,
    // random dither (a scene switches the dither off for the rest of a run).
    convertSetMode(CONVERT_COLOUR_DEFAULT);
    convertSetMode(CONVERT_SAMPLE_DEFAULT);
    convertSetMode(CONVERT_DITHER_RANDOM);
    selectGlyphRamp(GLYPH_RAMP_START);
    randomSetState(RANDOM_START_STATE);
    textSetColour(TEXT_START_FOREGROUND, TEXT_START_BACKGROUND);
}
