// The show's running order as our module player reports it: every Zxx command of a module file,
// with the time of its row, collected offline in lock-step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ComposePlayedEvent {
    double seconds; // the time of the row that carried it, from the start of the song
    uint8_t command;
};

// Plays `path` offline to its end and collects its Zxx commands in order. False with `error` set
// (naming the file) when the module cannot be loaded.
bool composePlayerEvents(const std::string& path, std::vector<ComposePlayedEvent>& events,
                         double* durationSeconds, std::string* error);
