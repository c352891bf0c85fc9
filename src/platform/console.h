// The console device behind the text screen: where a presented grid of cells goes.
//
// A backend receives whole grids (character bytes in code page 437, attribute bytes
// background * 16 + foreground in the console colour numbering) and shows them somewhere:
// a terminal, memory for tests and benchmarks, a picture file, a recording. Exactly one backend
// is active; the text screen opens it in textInit and closes it in textShutdown.
// Main thread only.
#pragma once

#include <cstdint>

struct ConsoleBackend {
    const char* name;
    void* state; // the backend's own state, handed back to every hook
    // Takes the device; false when it cannot be had (no terminal, say).
    bool (*open)(void* state, int32_t width, int32_t height);
    // Shows one whole grid, row-major, width * height cells.
    void (*present)(void* state, const uint8_t* chars, const uint8_t* attrs, int32_t width, int32_t height);
    // Hands the device back as it was found.
    void (*close)(void* state);
    // Optional (may be null): the window title, and the window size the show would like.
    void (*setTitle)(void* state, const char* title);
    void (*setWindow)(void* state, int32_t width, int32_t height, bool fullScreen);
    // Optional: one waiting key (0..255, 27 for ESC) or -1 when none; never blocks.
    int32_t (*readKey)(void* state);
};

// Makes a backend active for the next textInit; null selects the memory backend.
void consoleSelect(const ConsoleBackend* backend);
const ConsoleBackend* consoleActive();

// Forwarders used by the text screen; they do nothing for absent hooks.
bool consoleOpen(int32_t width, int32_t height);
void consolePresent(const uint8_t* chars, const uint8_t* attrs, int32_t width, int32_t height);
void consoleClose();
void consoleSetTitle(const char* title);
// One waiting key or -1 (also when the backend has no keyboard).
int32_t consoleReadKey();

// ---- the memory backend: keeps the last presented grid -----------------------------------------

inline constexpr int32_t CONSOLE_MEMORY_CELLS_MAX = 80 * 50;

struct ConsoleMemory {
    bool isOpen;
    int32_t width;
    int32_t height;
    uint8_t chars[CONSOLE_MEMORY_CELLS_MAX];
    uint8_t attrs[CONSOLE_MEMORY_CELLS_MAX];
    uint32_t presentCount; // presents since the last open
    char title[128];
    bool failOpen; // tests set it to make the next open fail
    // Keys handed out by readKey, oldest first; tests fill them. Kept across open.
    int32_t keys[16];
    int32_t keyCount;
};

const ConsoleBackend* consoleMemoryBackend();
ConsoleMemory* consoleMemoryState();
