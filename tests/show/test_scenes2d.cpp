// The 2D scenes and the post-effect selector, each compared with the frame that the imaging calls
// it stands for produce from the same start: the same frame, the same tunnel feedback and the same
// state of the shared random generator.
#include "show/assets.h"
#include "show/show.h"
#include "show/scenes.h"
#include "show/sequencer.h"

#include "convert/colour.h"
#include "convert/convert.h"
#include "convert/random.h"
#include "imaging/blur.h"
#include "imaging/filter.h"
#include "imaging/frame.h"
#include "imaging/image.h"
#include "imaging/warp.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "textscreen/line.h"
#include "textscreen/textscreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t BACKGROUND = 0x101010u; // the sequencer's cleared grey

using Bytes = std::vector<uint8_t>;

// What a drawing leaves behind: the frame, the tunnel's feedback and the random generator's state.
struct Drawn {
    Bytes frame;
    Bytes feedback;
    uint32_t random;
};

struct Start {
    Bytes frame;
    Bytes feedback;
    uint32_t random;
};

Start startNow() {
    return {Bytes(frameGetBuffer(), frameGetBuffer() + FRAME_BYTES),
            Bytes(showTunnelFeedback(), showTunnelFeedback() + FRAME_BYTES), randomGetState()};
}

template <typename Draw> Drawn drawFrom(const Start& start, Draw draw) {
    std::memcpy(frameGetBuffer(), start.frame.data(), FRAME_BYTES);
    std::memcpy(showTunnelFeedback(), start.feedback.data(), FRAME_BYTES);
    randomSetState(start.random);
    draw(frameGetBuffer());
    return {Bytes(frameGetBuffer(), frameGetBuffer() + FRAME_BYTES),
            Bytes(showTunnelFeedback(), showTunnelFeedback() + FRAME_BYTES), randomGetState()};
}

::testing::AssertionResult sameDrawing(const Drawn& got, const Drawn& want) {
    int32_t differing = 0, first = -1;
    for (int32_t i = 0; i < FRAME_PIXELS; ++i) {
        if (std::memcmp(&got.frame[4 * i], &want.frame[4 * i], 4) != 0) {
            if (first < 0) first = i;
            ++differing;
        }
    }
    if (differing > 0) {
        return ::testing::AssertionFailure() << differing << " pixels differ, the first at ("
                                             << first % FRAME_WIDTH << ", " << first / FRAME_WIDTH << ")";
    }
    if (got.feedback != want.feedback) return ::testing::AssertionFailure() << "the tunnel feedback differs";
    if (got.random != want.random)
        return ::testing::AssertionFailure() << "a different number of random draws";
    return ::testing::AssertionSuccess();
}

// A pattern in which neighbouring pixels differ in every channel, so that any blur, band or block
// edge shows.
void framePattern(uint8_t* frame) {
    for (int32_t y = 0; y < FRAME_HEIGHT; ++y) {
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
            uint8_t* p = frame + y * FRAME_PITCH + 4 * x;
            p[0] = static_cast<uint8_t>(x * 37 + y * 11);
            p[1] = static_cast<uint8_t>((x * 5) ^ (y * 29));
            p[2] = static_cast<uint8_t>(x * y + 3 * y);
            p[3] = 0;
        }
    }
}

// A picture whose pixel word (0xAABBGGRR) at column x, row y is texel(x, y).
Image pictureMake(int32_t width, int32_t height, uint32_t (*texel)(int32_t x, int32_t y)) {
    Image image{};
    auto* words = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * width * height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) words[y * width + x] = texel(x, y);
    image.pixels = reinterpret_cast<uint8_t*>(words);
    image.width = static_cast<uint16_t>(width);
    image.height = static_cast<uint16_t>(height);
    while ((2 << image.widthLog2) <= width) ++image.widthLog2;
    return image;
}

struct Scenes2d : ::testing::Test {
    void SetUp() override {
        frameCreate();
        frameClear(BACKGROUND);
        std::memset(showTunnelFeedback(), 0, FRAME_BYTES);
        frameSetTime(0);
        randomSetState(1);
        sequencerReset();
        convertReset();
        clockSetVirtual(0);
    }
    void TearDown() override {
        for (Image* image : {&assets.titlePictures[0], &assets.titlePictures[1], &assets.greetsPicture,
                             &assets.maskPicture, &assets.coolPicture, &assets.warpPicture})
            imageFree(image);
        clockSetReal();
        sequencerReset();
        convertReset();
        frameSetTime(0);
    }
};

// The title wave of sub-mode 0 at scene time t.
void titleWarp(uint8_t* frame, int32_t t) {
    const float a = static_cast<float>(0.082 * (std::sin(0.0032 * 0.25 * t) + 1.1));
    const float b =
        static_cast<float>(0.031 * (std::sin(0.0081 * 0.25 * static_cast<float>(t / 1000.0)) + 1.1));
    frameSineWarp(frame, a, b, 4, 7, 0.001f);
}

TEST_F(Scenes2d, TitlesShowTheirPictureComingIntoFocusUnderNoise) {
    assets.titlePictures[0] = pictureMake(160, 100, [](int32_t x, int32_t y) {
        return static_cast<uint32_t>((x * 53 + y * 7) & 255) | static_cast<uint32_t>((x ^ y) * 9 & 255) << 8 |
               static_cast<uint32_t>(x * y & 255) << 16 |
               static_cast<uint32_t>((x + y) % 3 == 0 ? 128 : 255) << 24;
    });
    assets.titlePictures[1] = pictureMake(160, 100, [](int32_t x, int32_t y) {
        return static_cast<uint32_t>(y * 2) | static_cast<uint32_t>(x) << 8 | 0x40u << 16 |
               static_cast<uint32_t>(x < 80 ? 255 : 0) << 24;
    });
    frameSetTime(1234); // the warps' clock, which the wave reads besides its amplitudes
    constexpr int32_t NONE = -1;
    constexpr int32_t KEPT = 4; // the ramp set before the scene runs
    struct Case {
        int32_t subMode, t;
        int32_t picture; // title picture drawn, or NONE
        int32_t radius;  // blur radius after the wave, or NONE for neither wave nor blur
        int32_t ramp;
    } cases[] = {
        {0, 0, 0, 16, 3},      {0, 500, 0, 8, 3},           {0, 7500, 0, 1, 3},        {0, 7501, 0, 0, 3},
        {1, 2000, 1, NONE, 1}, {3, 2000, NONE, NONE, KEPT}, {15, 0, NONE, NONE, KEPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("sub-mode " + std::to_string(c.subMode) + " at " + std::to_string(c.t) + " ms");
        frameClear(BACKGROUND);
        selectGlyphRamp(KEPT);
        const Start start = startNow();
        const Drawn got = drawFrom(start, [&](uint8_t*) { sceneTitles(c.t, 0, c.subMode); });
        EXPECT_EQ(currentGlyphRampIndex(), c.ramp);
        const auto reference = [&](int32_t radius) {
            return drawFrom(start, [&](uint8_t* frame) {
                if (c.picture != NONE) imageDrawAlpha(&assets.titlePictures[c.picture], 0, 0);
                if (radius != NONE) {
                    titleWarp(frame, c.t);
                    frameBlur(frame, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, static_cast<uint8_t>(radius));
                }
                frameNoise(frame, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, 96);
            });
        };
        EXPECT_TRUE(sameDrawing(got, reference(c.radius)));
        if (c.radius != NONE) {
            // The picture shows every step of the radius.
            EXPECT_FALSE(sameDrawing(got, reference(c.radius + 1)));
            if (c.radius > 0) {
                EXPECT_FALSE(sameDrawing(got, reference(c.radius - 1)));
            }
        }
    }
}

TEST_F(Scenes2d, TitlesSubModeTwoSwitchesTheConverterAndLeavesTheFrameAsCleared) {
    assets.titlePictures[0] = pictureMake(160, 100, [](int32_t x, int32_t) { return 0xFF000000u | x; });
    for (int32_t code : {16, 32, 48, 53, 32}) convertSetMode(code); // the display's defaults
    selectGlyphRamp(4);
    const uint32_t random = randomGetState();
    sceneTitles(2500, 0, 2);
    EXPECT_EQ(convertSettings().colourMode, CONVERT_COLOUR_MATCHED);
    EXPECT_EQ(convertSettings().ditherMode, 49);
    EXPECT_EQ(convertSettings().samplingMode, 33);
    for (int32_t i = 0; i < FRAME_PIXELS; ++i) {
        uint32_t word;
        std::memcpy(&word, frameGetBuffer() + 4 * i, 4);
        ASSERT_EQ(word, BACKGROUND) << "pixel " << i;
    }
    EXPECT_EQ(randomGetState(), random); // no noise either
    EXPECT_EQ(currentGlyphRampIndex(), 4);
}

TEST_F(Scenes2d, GreetsScrollUpOnePixelEverySixtyMilliseconds) {
    // Every row of the strip differs from every other.
    assets.greetsPicture = pictureMake(160, 300, [](int32_t x, int32_t y) {
        return static_cast<uint32_t>(y & 255) | static_cast<uint32_t>((y >> 8) * 64 + (x & 63)) << 8 |
               static_cast<uint32_t>(128 + (x * 3 & 127)) << 16 | 0xFF000000u;
    });
    constexpr int32_t GONE = 1; // no row of the picture in the frame
    struct Case {
        int32_t t, y;
    } cases[] = {{0, 0}, {59, 0}, {60, -1}, {17999, -299}, {18000, GONE}, {25000, GONE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.t) + " ms");
        framePattern(frameGetBuffer()); // the scene clears the frame itself
        selectGlyphRamp(3);
        const Start start = startNow();
        const Drawn got = drawFrom(start, [&](uint8_t*) { sceneGreets(c.t, 0, 0); });
        EXPECT_EQ(currentGlyphRampIndex(), 0);
        const auto reference = [&](int32_t y) {
            return drawFrom(start, [&](uint8_t* frame) {
                frameClear(BACKGROUND);
                if (y != GONE) imageDrawAlpha(&assets.greetsPicture, 0, y);
                frameNoise(frame, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, 96);
                frameGlitchShift(frame, 0.4f, 0.4f, 30, 40);
            });
        };
        EXPECT_TRUE(sameDrawing(got, reference(c.y)));
        if (c.y != GONE) {
            EXPECT_FALSE(sameDrawing(got, reference(c.y - 1)));
        }
    }
}

// The blocks are 40 by 20 pixels, four to a row; bit i of the counter is block row i / 4, column i % 4.
TEST_F(Scenes2d, BlinkGridDarkensTheBlocksOfTheCounterBitsAndBlurs) {
    struct Block {
        int16_t x, y;
    };
    struct Case {
        uint32_t tick;
        std::vector<Block> darkened;
        int32_t radius;
    } cases[] = {
        {0, {}, 4},                  // counter 0, radius trunc(0.5 * 8)
        {857, {{0, 0}, {80, 0}}, 7}, // counter 5: bits 0 and 2
        {2741, {{0, 20}}, 5},        // counter 16: bit 4, the first block of the second row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("tick " + std::to_string(c.tick));
        clockSetVirtual(c.tick);
        framePattern(frameGetBuffer());
        const Start start = startNow();
        // Neither the scene time nor the show time matters: the scene reads the tick counter.
        const Drawn got = drawFrom(start, [&](uint8_t*) { sceneBlinkGrid(123456, 654321, 0); });
        const auto reference = [&](int32_t radius) {
            return drawFrom(start, [&](uint8_t* frame) {
                for (const Block& b : c.darkened)
                    frameScale(frame, b.x, b.y, static_cast<int16_t>(b.x + 40),
                               static_cast<int16_t>(b.y + 20), 64);
                frameBlur(frame, 0, 0, FRAME_WIDTH, FRAME_HEIGHT, static_cast<uint8_t>(radius));
            });
        };
        EXPECT_TRUE(sameDrawing(got, reference(c.radius)));
        EXPECT_FALSE(sameDrawing(got, reference(c.radius + 1)));
        EXPECT_FALSE(sameDrawing(got, reference(c.radius - 1)));
    }
}

TEST_F(Scenes2d, PostEffectsWorkOnTheirBandWithTheSweptThreshold) {
    // Mask alphas run through every value, so a threshold one off changes some pixels.
    assets.maskPicture = pictureMake(128, 128, [](int32_t x, int32_t y) {
        return static_cast<uint32_t>((x * 7 + y * 13) & 255) << 24 | 0x808080u;
    });
    using Reference = void (*)(uint8_t*);
    struct Case {
        const char* what;
        int32_t effect, moving, t;
        Reference reference;
    };
    std::vector<Case> cases = {
        // At scene time 0 with motion on: s = 0.5, x 30..75, y 50..75, k = 32.
        {"none", 0, 1, 0, [](uint8_t*) {}},
        {"inverted band", 1, 1, 0, [](uint8_t* f) { frameInvert(f, 30, 0, 75, 100); }},
        {"masked inverted band", 2, 1, 0,
         [](uint8_t* f) { frameInvertMasked(f, 30, 0, 75, 100, &assets.maskPicture, 32); }},
        {"blurred band", 3, 1, 0, [](uint8_t* f) { frameBlur(f, 0, 50, 160, 75, 8); }},
        {"masked blurred band", 4, 1, 0,
         [](uint8_t* f) { frameBlurMasked(f, 0, 50, 160, 75, 8, &assets.maskPicture, 32); }},
        {"noise band", 5, 1, 0, [](uint8_t* f) { frameNoise(f, 0, 50, 160, 75, 188); }},
        // Still: the whole frame.
        {"inverted frame", 1, 0, 0, [](uint8_t* f) { frameInvert(f, 0, 0, 160, 100); }},
        {"masked inverted frame", 2, 0, 0,
         [](uint8_t* f) { frameInvertMasked(f, 0, 0, 160, 100, &assets.maskPicture, 32); }},
        {"noise over the frame", 5, 0, 0, [](uint8_t* f) { frameNoise(f, 0, 0, 160, 100, 188); }},
        // At 2827 ms the band runs from y0 = 100 down to y1 = 61: empty. The threshold is 41.
        {"empty blurred band", 3, 1, 2827, [](uint8_t*) {}},
        {"empty masked blurred band", 4, 1, 2827, [](uint8_t*) {}},
        {"empty noise band", 5, 1, 2827, [](uint8_t*) {}},
        {"masked inverted band later", 2, 1, 2827,
         [](uint8_t* f) { frameInvertMasked(f, 39, 0, 89, 100, &assets.maskPicture, 41); }},
        // The blink grid over the picture, at tick 857: blocks 0 and 2, radius 7.
        {"blink grid", 6, 0, 0,
         [](uint8_t* f) {
             frameScale(f, 0, 0, 40, 20, 64);
             frameScale(f, 80, 0, 120, 20, 64);
             frameBlur(f, 0, 0, 160, 100, 7);
         }},
    };
    for (int32_t effect = 7; effect <= 15; ++effect)
        cases.push_back({"no effect", effect, 1, 0, [](uint8_t*) {}});
    clockSetVirtual(857);
    framePattern(frameGetBuffer());
    const Start start = startNow();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", effect " + std::to_string(c.effect));
        sequencerApplyEvent(SyncEvent{static_cast<uint8_t>(SEQ_COMMAND_POST_EFFECT << 4 | c.effect)}, 0);
        sequencerApplyEvent(SyncEvent{static_cast<uint8_t>(SEQ_COMMAND_MOTION << 4 | c.moving)}, 0);
        const Drawn got = drawFrom(start, [&](uint8_t*) { applyPostEffect(c.t); });
        EXPECT_TRUE(sameDrawing(got, drawFrom(start, c.reference)));
    }
}

TEST_F(Scenes2d, TunnelScenesCentreTheTunnelAtSceneTimeZero) {
    assets.coolPicture = pictureMake(128, 128, [](int32_t x, int32_t y) {
        return static_cast<uint32_t>((x * 13) ^ (y * 7)) * 0x01010101u | 0xFF000000u;
    });
    framePattern(showTunnelFeedback()); // a previous tunnel image to blend with
    frameSetTime(2500);
    const auto tunnel = [](uint8_t* frame) {
        drawTunnel(80, 50, &assets.coolPicture, frame, reinterpret_cast<uint32_t*>(showTunnelFeedback()));
    };
    const Start start = startNow();
    EXPECT_TRUE(
        sameDrawing(drawFrom(start, [](uint8_t*) { sceneTunnel(0, 0, 0); }), drawFrom(start, tunnel)));
    EXPECT_TRUE(sameDrawing(drawFrom(start, [](uint8_t*) { sceneCredits(0, 0, 0); }),
                            drawFrom(start, [&](uint8_t* f) {
                                tunnel(f);
                                frameBlur(f, 0, 0, 160, 100, 16);
                            })));
    // The centre moves with the scene time.
    EXPECT_FALSE(
        sameDrawing(drawFrom(start, [](uint8_t*) { sceneTunnel(1000, 0, 0); }), drawFrom(start, tunnel)));
}

TEST_F(Scenes2d, WarpPictureWithoutPictureLeavesTheBackground) {
    const Start start = startNow();
    EXPECT_TRUE(sameDrawing(drawFrom(start, [](uint8_t*) { sceneWarpPicture(4321, 0, 0); }),
                            drawFrom(start, [](uint8_t*) {})));
}

TEST_F(Scenes2d, LinesRunFromTheCornerToTheSwingingEnd) {
    consoleSelect(consoleMemoryBackend());
    struct Case {
        int32_t t, x, y;
    } cases[] = {{0, 40, 50}, {1571, 79, 37}, {2500, 63, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.t) + " ms");
        ASSERT_EQ(textInit(), 0);
        textSetColour(2, 5);
        sceneLines(c.t);
        const TextScreen got = textScreen();
        textShutdown();
        ASSERT_EQ(textInit(), 0);
        textSetColour(15, 0);
        drawLine(0, 0, c.x, c.y);
        const TextScreen& want = textScreen();
        EXPECT_EQ(std::memcmp(got.charPlane, want.charPlane, TEXT_CELLS), 0);
        EXPECT_EQ(std::memcmp(got.attrPlane, want.attrPlane, TEXT_CELLS), 0);
        EXPECT_EQ(got.foreground, 15u);
        EXPECT_EQ(got.background, 0u);
        textShutdown();
    }
}

} // namespace
