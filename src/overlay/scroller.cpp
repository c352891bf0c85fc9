// The wave scroller and its message.
#include "overlay/scroller.h"

#include "textscreen/textscreen.h"

#include <cmath>

// clang-format off
constexpr char scrollMessage[SCROLL_MESSAGE_LENGTH + 1] =
    "Hello and welcome to ZKvsQUORB ... quillbrass on the keys and vanteo on the tracker bring you a "
    "little show made of nothing but letters, shades and box lines ... Sit back, make your terminal "
    "big enough for eighty by fifty cells, turn the sound up and let the characters do the dancing "
    "... How was it made? Every frame starts as pixels: a software 3D renderer with floating point "
    "and a depth buffer paints a true-colour picture of 160 by 100 pixels, with gears, a clock face, "
    "a music box and a tunnel. Then each 2x2 block of pixels becomes one coloured character: the "
    "converter looks at hue, saturation and brightness and picks a foreground, a background and a "
    "shade glyph from a ramp so that the cell comes as close as sixteen colours allow. On top of "
    "that go the text art, the little crowd, the banner, the lines drawn in slope characters and "
    "this very scroller, and the whole grid goes to the screen in one go. The music is a tracker "
    "module by vanteo, and its effect commands are the script: every scene change, every fade and "
    "every wobble you see is written into the patterns, so the show stays on the beat ... Greetings "
    "fly out to the whole demoscene, to every coder who ever pushed pixels through a text mode, to "
    "the ANSI and ASCII artists with their endless patience, to the tracker musicians who count in "
    "hexadecimal, to the crews who keep the party halls loud, to everybody who watches the credits "
    "to the very end, and to you, reading this line right now ... Warmest hellos to the sixteen "
    "colours of the console: dark grey, light cyan, yellow and the rest, you did all the hard work "
    "... quillbrass says: no pixels were harmed in the making of this demo, they were just turned "
    "into characters. vanteo says: the bass line was here first, the pictures only followed it. Some "
    "numbers for the curious: 4000 cells a frame, 16000 pixels behind them, a sine for each rippling "
    "box line, 80 for this scroller, and not a single byte allocated while the show runs ... That is "
    "all from us for now. Thanks for watching, keep the scene alive, and see you at the next party "
    "... quillbrass and vanteo signing off ... ";
// clang-format on

namespace {

// Evaluated at compile time by the static_assert below, so a bad edit to the message stops the
// build. A literal too long for the array does not compile at all; one that is too short leaves
// zero bytes at the tail, which the loop rejects as below 32.
constexpr bool scrollMessagePrintable() {
    // A byte above 127 fails whether char is signed (negative, below 32) or unsigned (above 122).
    for (int32_t i = 0; i < SCROLL_MESSAGE_LENGTH; ++i)
        if (scrollMessage[i] < 32 || scrollMessage[i] > 122) return false;
    return scrollMessage[SCROLL_MESSAGE_LENGTH] == 0;
}
static_assert(scrollMessagePrintable(), "the message is 2108 characters of codes 32 to 122");

constexpr float SCROLL_MS_PER_CHARACTER = 25.0f; // 40 characters a second
constexpr double SCROLL_MS_PER_RADIAN = 500.0;   // the wave's phase grows by 2 radians a second
// The band's top is at most 10, so its lowest row is 10 + 10 - 1 = 19.
constexpr int32_t SCROLL_BAND_ROWS = 10;

} // namespace

// Keeps no state between calls: each column works out its own top row and character from t alone,
// so t may jump either way.
void drawWaveScroller(int32_t t) {
    const float time = static_cast<float>(t);
    // Whole characters only, cut towards zero: t = 1000 gives 40, and t = -24 still gives 0. From
    // t = 52700 the offset is 2108 and every column is past the message.
    const int32_t offset = static_cast<int32_t>(time / SCROLL_MS_PER_CHARACTER);
    // Not rounded to character steps, so the wave moves on between two steps of the text.
    const double phase = static_cast<double>(time) / SCROLL_MS_PER_RADIAN;
    // At t = 0 column 0 has its top at row 5; column 40 reaches just under 10, which truncates to
    // 9.
    for (int32_t x = 0; x < TEXT_WIDTH; ++x) {
        // 0..10: across the screen the band spans a little less than half a sine period.
        const int32_t top =
            static_cast<int32_t>(std::sin(static_cast<double>(x) * 3.14 / 80.0 + phase) * 5.0 + 5.0);
        const int64_t i = static_cast<int64_t>(offset) + x;
        // The range test guards the array read. At t = 52000 the offset is 2080, so column 27
        // shows the last character, index 2107, and column 28 gets 0.
        const uint8_t c = i >= 0 && i < SCROLL_MESSAGE_LENGTH ? static_cast<uint8_t>(scrollMessage[i]) : 0;
        // Spaces and zeros are put as well; rows outside the band are not touched here.
        for (int32_t y = top; y < top + SCROLL_BAND_ROWS; ++y) textPutChar(x, y, c);
    }
}
