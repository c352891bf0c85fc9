// Fuzzes module loading through the player layer: the input is the module file. A module that
// loads is rendered offline for a few ticks, in lock-step steps and as a block, with a Zxx callback
// that checks the order of the events it is handed, and freed.
#include "fuzz_common.h"

#include "platform/player.h"

namespace {

// Events seen in this run, and the frame of the last one. Written by the callback (the main
// thread: offline rendering delivers there).
struct {
    int64_t events;
    int64_t lastFrame;
} seen;

void onZxx(PlayerModule* module, uint8_t) {
    const int64_t frame = playerEventFrame(module);
    FUZZ_CHECK(frame >= seen.lastFrame);
    FUZZ_CHECK(frame <= playerPosition(module));
    seen.lastFrame = frame;
    seen.events++;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::fuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::fuzzWrite("input.it", data, size);
    PlayerModule* module = playerLoad(fuzz::fuzzPath("input.it").c_str());
    if (!module) {
        FUZZ_CHECK(playerError()[0] != 0);
        return 0;
    }
    seen.events = 0;
    seen.lastFrame = 0;
    FUZZ_CHECK(playerSetZxxCallback(module, onZxx));
    (void)playerDurationSeconds(module);
    // About a third of a second at the default tempo: some ten ticks, a row or two.
    for (int64_t frame : {0, 1, 881, 5000, 12000}) {
        const bool going = playerAdvance(module, frame);
        if (!playerEnded(module)) FUZZ_CHECK(playerPosition(module) == frame + 1);
        if (!going) break;
    }
    static int16_t stereo[2048 * 2];
    const int32_t written = playerRender(module, stereo, 2048);
    FUZZ_CHECK(written >= 0 && written <= 2048);
    (void)playerAdvance(module, playerPosition(module) + 100);
    playerFree(module);
    return 0;
}
