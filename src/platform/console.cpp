// Backend selection and the memory backend.
#include "platform/console.h"

#include <cstring>

namespace {

// Written by consoleSelect and the memory backend's hooks; main thread only.
ConsoleMemory memoryState;
// While this is null, consoleActive falls back to the memory backend, so the forwarders have a
// backend to call even before consoleSelect runs.
const ConsoleBackend* activeBackend = nullptr;

bool memoryOpen(void* state, int32_t width, int32_t height) {
    auto* m = static_cast<ConsoleMemory*>(state);
    // The limit is on the product, not on each side: 132 by 25 gives 3300 cells and fits, 132 by
    // 43 gives 5676 and is refused. A refusal leaves the previous grid and size as they were.
    if (m->failOpen || width <= 0 || height <= 0 || width * height > CONSOLE_MEMORY_CELLS_MAX) return false;
    m->isOpen = true;
    m->width = width;
    m->height = height;
    m->presentCount = 0;
    std::memset(m->chars, 0, sizeof m->chars);
    std::memset(m->attrs, 0, sizeof m->attrs);
    return true;
}

void memoryPresent(void* state, const uint8_t* chars, const uint8_t* attrs, int32_t width, int32_t height) {
    auto* m = static_cast<ConsoleMemory*>(state);
    // A grid of another size than the opened one is dropped without being counted. Since
    // memoryOpen bounded that size, the match also keeps both copies inside the arrays.
    if (!m->isOpen || width != m->width || height != m->height) return;
    std::memcpy(m->chars, chars, static_cast<size_t>(width * height));
    std::memcpy(m->attrs, attrs, static_cast<size_t>(width * height));
    m->presentCount++;
}

void memoryClose(void* state) {
    // Only the flag drops: the last grid, its size and presentCount stay readable after the close.
    static_cast<ConsoleMemory*>(state)->isOpen = false;
}

void memorySetTitle(void* state, const char* title) {
    auto* m = static_cast<ConsoleMemory*>(state);
    std::strncpy(m->title, title, sizeof m->title - 1);
    // strncpy writes no terminator when the title fills the 127 bytes it may use, so the last byte
    // is set here; longer titles are cut.
    m->title[sizeof m->title - 1] = 0;
}

int32_t memoryReadKey(void* state) {
    auto* m = static_cast<ConsoleMemory*>(state);
    if (m->keyCount == 0) return -1;
    const int32_t key = m->keys[0];
    // Closes the gap so that the oldest key is at index 0 again; with three keys waiting, two move
    // down.
    std::memmove(m->keys, m->keys + 1, static_cast<size_t>(m->keyCount - 1) * sizeof m->keys[0]);
    m->keyCount--;
    return key;
}

const ConsoleBackend memoryBackend = {
    .name = "memory",
    .state = &memoryState,
    .open = memoryOpen,
    .present = memoryPresent,
    .close = memoryClose,
    .setTitle = memorySetTitle,
    .setWindow = nullptr,
    .readKey = memoryReadKey,
};

} // namespace

// Only swaps the pointer, neither closing the old backend nor opening the new one. A switch
// between consoleOpen and consoleClose would send the close to the new backend.
void consoleSelect(const ConsoleBackend* backend) {
    activeBackend = backend;
}

const ConsoleBackend* consoleActive() {
    return activeBackend ? activeBackend : &memoryBackend;
}

bool consoleOpen(int32_t width, int32_t height) {
    const ConsoleBackend* b = consoleActive();
    // A backend without an open hook counts as opened.
    return b->open ? b->open(b->state, width, height) : true;
}

void consolePresent(const uint8_t* chars, const uint8_t* attrs, int32_t width, int32_t height) {
    const ConsoleBackend* b = consoleActive();
    if (b->present) b->present(b->state, chars, attrs, width, height);
}

void consoleClose() {
    const ConsoleBackend* b = consoleActive();
    if (b->close) b->close(b->state);
}

void consoleSetTitle(const char* title) {
    const ConsoleBackend* b = consoleActive();
    if (b->setTitle) b->setTitle(b->state, title);
}

int32_t consoleReadKey() {
    const ConsoleBackend* b = consoleActive();
    return b->readKey ? b->readKey(b->state) : -1;
}

const ConsoleBackend* consoleMemoryBackend() {
    return &memoryBackend;
}

ConsoleMemory* consoleMemoryState() {
    return &memoryState;
}
