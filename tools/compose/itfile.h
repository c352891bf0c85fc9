// Writes a ComposeSong as an Impulse Tracker module (sample mode, 16-bit signed samples, every
// pattern of COMPOSE_PATTERN_ROWS rows, an embedded MIDI configuration whose macros are all empty so
// that Zxx commands make no sound). Returns false and sets `error` (naming the file) on failure.
#pragma once

#include "lib/composesong.h"

#include <string>
#include <vector>

std::vector<uint8_t> itfileEncode(const ComposeSong& song);
bool itfileWrite(const ComposeSong& song, const std::string& path, std::string* error);
