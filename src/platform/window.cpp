/*
 * Shows the character grid in an SDL window, as a console backend made of hook functions.
 * windowPrepare has to succeed first: it loads the font and starts SDL's video. The open hook then
 * creates the window, renderer and texture; each present draws the grid into an RGB picture,
 * uploads it and scales it into the window, while the key hook drains SDL's events into a small
 * queue. All of them share the one static state, win. Built without SDL2, the hooks do next to
 * nothing and windowPrepare returns false.
 */
#include "platform/window.h"

#include "platform/cp437.h"
#include "platform/gridpicture.h"
#include "platform/keyboard.h"
#include "platform/report.h"
#include "platform/signals.h"
#include "platform/vgafont.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if ZK_HAVE_SDL2
#include <SDL.h>
#endif

namespace {

inline constexpr int32_t WINDOW_KEYS_MAX = 64; // keys waiting; more are dropped
inline constexpr size_t WINDOW_TITLE_MAX = 128;

// The window's state. Written by windowPrepare and the backend's hooks on the main thread.
struct {
    WindowSettings settings;
    // Set once windowPrepare has succeeded; windowOpen refuses without it, and later calls skip
    // starting SDL again.
    bool prepared;
    VgaFont font;
    // Kept apart from the window, so a title set before opening is used when the window is
    // created.
    char title[WINDOW_TITLE_MAX];
#if ZK_HAVE_SDL2
    // A non-null window means open; closeWindow sets all three pointers back to null.
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
#endif
    bool vsync; // the renderer waits for the refresh
    // Unscaled picture size in pixels, fixed at open: 80x25 cells of 8x16 make 640x400.
    int32_t pictureW, pictureH;
    std::vector<uint8_t> picture; // the grid drawn with the font, RGB
    int32_t keys[WINDOW_KEYS_MAX];
    // A ring: keyHead is the oldest key and the next goes keyCount places after it. With head 60
    // and count 10 that is slot 70 % 64 = 6.
    int32_t keyHead, keyCount;
} win;

// When the queue is full the new key is lost and the older ones stay.
void pushKey(int32_t key) {
    if (win.keyCount == WINDOW_KEYS_MAX) return;
    win.keys[(win.keyHead + win.keyCount) % WINDOW_KEYS_MAX] = key;
    win.keyCount++;
}

#if ZK_HAVE_SDL2

// The key codes the viewer uses, as the terminal backend reports them; -1 for the rest.
int32_t keyOf(SDL_Keycode key) {
    switch (key) {
    case SDLK_ESCAPE: return KEY_ESCAPE;
    case SDLK_SPACE: return KEY_SPACE;
    case SDLK_LEFT: return KEY_LEFT;
    case SDLK_RIGHT: return KEY_RIGHT;
    case SDLK_UP: return KEY_UP;
    case SDLK_DOWN: return KEY_DOWN;
    case SDLK_HOME: return KEY_HOME;
    case SDLK_END: return KEY_END;
    case SDLK_PAGEUP: return KEY_PAGE_UP;
    case SDLK_PAGEDOWN: return KEY_PAGE_DOWN;
    // windowReadKey also returns -1 for an empty queue, so this value must not be queued.
    default: return -1;
    }
}

// Goes from the texture to its renderer to its window, because destroying a renderer frees its
// textures too. The null tests let it clean up after an open that got only part of the way.
void closeWindow() {
    if (win.texture) SDL_DestroyTexture(win.texture);
    if (win.renderer) SDL_DestroyRenderer(win.renderer);
    if (win.window) SDL_DestroyWindow(win.window);
    win.texture = nullptr;
    win.renderer = nullptr;
    win.window = nullptr;
}

bool windowOpen(void*, int32_t width, int32_t height) {
    if (!win.prepared || win.window) return false;
    win.pictureW = width * win.font.width;
    win.pictureH = height * win.font.height;
    win.picture.assign(static_cast<size_t>(win.pictureW) * static_cast<size_t>(win.pictureH) * 3, 0);
    // Keys left over from an earlier window are dropped.
    win.keyHead = win.keyCount = 0;
    // Whole-multiple scaling with nearest-neighbour sampling keeps every glyph pixel square.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    win.window = SDL_CreateWindow(win.title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, win.pictureW,
                                  win.pictureH, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!win.window) {
        reportPrintf("zkvsquorb: the window cannot be opened: %s\n", SDL_GetError());
        return false;
    }
    const Uint32 vsync = win.settings.vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
    // Tries accelerated drawing, then software, then whatever SDL offers without any flags.
    win.renderer = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_ACCELERATED | vsync);
    if (!win.renderer) win.renderer = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_SOFTWARE | vsync);
    if (!win.renderer) win.renderer = SDL_CreateRenderer(win.window, -1, 0);
    if (win.renderer) {
        win.texture = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                        win.pictureW, win.pictureH);
    }
    // The texture is null here if either the renderer or the texture failed, so one test covers
    // both. The error is reported before closeWindow, whose SDL calls could replace the message.
    if (!win.texture) {
        reportPrintf("zkvsquorb: the window cannot be drawn in: %s\n", SDL_GetError());
        closeWindow();
        return false;
    }
    SDL_RendererInfo info{};
    // Asks the renderer what it got, since vsync may have been requested and not granted;
    // windowPacedByDisplay relies on this.
    win.vsync = SDL_GetRendererInfo(win.renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    SDL_SetWindowMinimumSize(win.window, std::max(1, win.pictureW / 4), std::max(1, win.pictureH / 4));
    return true;
}

void windowPresent(void*, const uint8_t* chars, const uint8_t* attrs, int32_t width, int32_t height) {
    // Picture and texture were sized at open, so a grid of another size is skipped rather than
    // drawn past their ends.
    if (!win.renderer || width * win.font.width != win.pictureW || height * win.font.height != win.pictureH) return;
    gridDrawRgb(win.font, chars, attrs, width, height, win.picture.data());
    // The last argument is the bytes per row, 1920 for a picture 640 pixels wide.
    SDL_UpdateTexture(win.texture, nullptr, win.picture.data(), win.pictureW * 3);
    int outW = 0, outH = 0;
    // Measured in output pixels, which on a high-DPI display can differ from the window's own
    // size.
    SDL_GetRendererOutputSize(win.renderer, &outW, &outH);
    const WindowRect r = windowPictureRect(outW, outH, win.pictureW, win.pictureH);
    // Clearing to black paints the borders that the scaled picture leaves free.
    SDL_SetRenderDrawColor(win.renderer, 0, 0, 0, 255);
    SDL_RenderClear(win.renderer);
    const SDL_Rect dst{r.x, r.y, r.w, r.h};
    SDL_RenderCopy(win.renderer, win.texture, nullptr, &dst);
    SDL_RenderPresent(win.renderer);
}

void windowClose(void*) {
    closeWindow();
    win.picture.clear();
    win.picture.shrink_to_fit();
    // SDL's video stays initialised until the process ends: shutting it down and up again gains
    // nothing, and some drivers leave memory behind when they are unloaded.
}

void windowSetTitle(void*, const char* title) {
    std::snprintf(win.title, sizeof win.title, "%s", title);
    if (win.window) SDL_SetWindowTitle(win.window, win.title);
}

// Takes every waiting event: window closing ends the show, F11 and Alt+Enter switch full screen,
// the viewer's keys are queued (held keys repeat at the window system's rate).
int32_t windowReadKey(void*) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
            // Only asks for the end of the show; the window stays until the close hook runs.
            signalsRequestQuit();
        } else if (e.type == SDL_KEYDOWN) {
            const SDL_Keycode k = e.key.keysym.sym;
            const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
            if (k == SDLK_F11 || (alt && (k == SDLK_RETURN || k == SDLK_KP_ENTER))) {
                // Ignoring repeats keeps a held key from flipping the mode back and forth.
                if (!e.key.repeat) windowToggleFullScreen();
            } else if (const int32_t key = keyOf(k); key >= 0) {
                pushKey(key);
            }
        }
    }
    // Hands out one key per call, oldest first; the others wait for later calls.
    if (win.keyCount == 0) return -1;
    const int32_t key = win.keys[win.keyHead];
    win.keyHead = (win.keyHead + 1) % WINDOW_KEYS_MAX;
    win.keyCount--;
    return key;
}

#else

bool windowOpen(void*, int32_t, int32_t) { return false; }
void windowPresent(void*, const uint8_t*, const uint8_t*, int32_t, int32_t) {}
void windowClose(void*) {}
void windowSetTitle(void*, const char* title) { std::snprintf(win.title, sizeof win.title, "%s", title); }
int32_t windowReadKey(void*) { return -1; }

#endif

// The state pointer is null because the hooks work on win and ignore their first argument.
const ConsoleBackend windowConsole = {
    .name = "window",
    .state = nullptr,
    .open = windowOpen,
    .present = windowPresent,
    .close = windowClose,
    .setTitle = windowSetTitle,
    .setWindow = nullptr,
    .readKey = windowReadKey,
};

} // namespace

bool windowPrepare(const WindowSettings& settings, char* reason, size_t reasonSize) {
    win.settings = settings;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset.
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        std::snprintf(reason, reasonSize, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
        return false;
    }
    if (!vgaFontLoad(settings.fontHeight, CP437_UNICODE.data(), &win.font, reason, static_cast<int32_t>(reasonSize)))
        return false;
#if ZK_HAVE_SDL2
    // The font is reloaded on each call, but SDL is started only until it has once succeeded;
    // after a failure the next call tries again.
    if (!win.prepared) {
        // Must come before SDL_InitSubSystem, which would otherwise install SDL's own SIGINT and
        // SIGTERM handlers.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // Only the kinds of display the environment names (SDL_VIDEODRIVER still decides when
        // set): SDL would otherwise go on to drivers that need no display and show nothing.
        const bool hasX11 = x11 && *x11, hasWayland = wayland && *wayland;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, hasX11 && hasWayland ? "x11,wayland" : hasX11 ? "x11" : "wayland");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            std::snprintf(reason, reasonSize, "cannot open the display %s: %s", x11 && *x11 ? x11 : wayland,
                          SDL_GetError());
            return false;
        }
    }
    win.prepared = true;
    return true;
#else
    std::snprintf(reason, reasonSize, "this build has no window support (built without SDL2)");
    return false;
#endif
}

const ConsoleBackend* windowBackend() { return &windowConsole; }

bool windowPacedByDisplay() {
#if ZK_HAVE_SDL2
    if (!win.window || !win.vsync) return false;
    // A hidden or minimised window may not wait for the refresh, so the caller must not count on
    // present for its timing.
    return (SDL_GetWindowFlags(win.window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
#else
    return false;
#endif
}

bool windowIsFullScreen() {
#if ZK_HAVE_SDL2
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit, so this test
    // recognises the mode the toggle sets.
    return win.window && (SDL_GetWindowFlags(win.window) & SDL_WINDOW_FULLSCREEN) != 0;
#else
    return false;
#endif
}

void windowToggleFullScreen() {
#if ZK_HAVE_SDL2
    if (!win.window) return;
    SDL_SetWindowFullscreen(win.window, windowIsFullScreen() ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
#endif
}

WindowRect windowPictureRect(int32_t outW, int32_t outH, int32_t picW, int32_t picH) {
    if (outW <= 0 || outH <= 0 || picW <= 0 || picH <= 0) return {0, 0, 0, 0};
    int32_t w = picW, h = picH;
    // The largest whole factor that fits both ways: 640x400 in 1920x1080 gives min(3, 2) = 2, so
    // 1280x800 at 320,140. It is 0 when the picture must shrink.
    const int32_t scale = std::min(outW / picW, outH / picH);
    if (scale >= 1) {
        w = picW * scale;
        h = picH * scale;
    } else if (static_cast<int64_t>(outW) * picH <= static_cast<int64_t>(outH) * picW) {
        // Narrower than the picture's aspect: the width decides.
        w = outW;
        // For 640x400 in 500x400 the width stays 500 and the height becomes 500 * 400 / 640 = 312.
        // The 64-bit product cannot overflow, and the minimum of 1 keeps a very thin result
        // visible.
        h = std::max(1, static_cast<int32_t>(static_cast<int64_t>(outW) * picH / picW));
    } else {
        h = outH;
        w = std::max(1, static_cast<int32_t>(static_cast<int64_t>(outH) * picW / picH));
    }
    // Halving the spare space centres the picture; an odd pixel goes to the right or bottom.
    return {(outW - w) / 2, (outH - h) / 2, w, h};
}
