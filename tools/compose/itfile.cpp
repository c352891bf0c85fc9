// Impulse Tracker module encoding for the composer. See itfile.h.
//
// Layout: header (0xC0 bytes), order list, sample and pattern offset tables, the MIDI configuration
// (9 + 16 + 128 macros of 32 bytes, all empty), sample headers, packed patterns, sample data.
#include "itfile.h"

#include <cstdio>
#include <cstring>

namespace {

// Builds the whole module in one byte vector, then writes it to disk in one go. The vector grows
// section by section in file order, and places whose values are not known yet are filled with
// zeros and patched by offset later. The small put functions do the patching and never enlarge the
// vector, so space must be reserved before they are called. Each offset stored in the file is the
// vector's size at the moment its section begins, so it has to be read before the resize that adds
// the section.
constexpr uint16_t IT_VERSION = 0x0214;     // created with and compatible with
constexpr size_t IT_HEADER_SIZE = 0xC0;
constexpr size_t IT_SAMPLE_HEADER_SIZE = 0x50;
constexpr size_t IT_MIDI_CONFIG_SIZE = 32 * (9 + 16 + 128);
constexpr uint16_t IT_FLAG_STEREO = 1, IT_FLAG_LINEAR = 8, IT_FLAG_EMBED_MIDI = 128;
constexpr uint16_t IT_SPECIAL_MIDI_CONFIG = 8;

void put8(std::vector<uint8_t>& b, size_t at, uint32_t v) { b[at] = static_cast<uint8_t>(v); }
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies at most room - 1 characters and writes no terminator itself. The last byte of the field
// stays 0 because the callers hand over zero-filled space; a 26-byte field holds 25 characters.
void putText(std::vector<uint8_t>& b, size_t at, const std::string& s, size_t room) {
    for (size_t i = 0; i < s.size() && i + 1 < room; ++i) b[at + i] = static_cast<uint8_t>(s[i]);
}

// One pattern, packed: every used cell is written with its full mask (no "same as last" bits).
std::vector<uint8_t> packPattern(const ComposeSong& song, int firstRow) {
    std::vector<uint8_t> out;
    for (int r = firstRow; r < firstRow + COMPOSE_PATTERN_ROWS; ++r) {
        for (int ch = 0; ch < COMPOSE_CHANNELS; ++ch) {
            const ComposeCell& c = composeCell(song, r, ch);
            uint8_t mask = 0;
            if (c.note != NOTE_NONE) mask |= 1;
            if (c.sample != 0) mask |= 2;
            if (c.volume >= 0) mask |= 4;
            if (c.effect != FX_NONE) mask |= 8;
            // An unused cell takes no bytes, so an empty row is just its closing 0.
            if (mask == 0) continue;
            // Channels are stored from 1, since 0 ends the row, and the top bit announces a mask
            // byte. A cell on the first channel with a note and a volume becomes 129, 5, note,
            // volume. The values must follow in the order of the mask bits.
            out.push_back(static_cast<uint8_t>((ch + 1) | 128));
            out.push_back(mask);
            if (mask & 1) out.push_back(static_cast<uint8_t>(c.note));
            if (mask & 2) out.push_back(c.sample);
            if (mask & 4) out.push_back(static_cast<uint8_t>(c.volume));
            if (mask & 8) out.push_back(c.effect), out.push_back(c.param);
        }
        out.push_back(0);
    }
    return out;
}

} // namespace

std::vector<uint8_t> itfileEncode(const ComposeSong& song) {
    const size_t orders = COMPOSE_PATTERNS + 1; // the last is the end marker 255
    const size_t samples = song.samples.size();
    const size_t patterns = COMPOSE_PATTERNS;
    std::vector<uint8_t> b(IT_HEADER_SIZE, 0);

    std::memcpy(b.data(), "IMPM", 4);
    putText(b, 4, song.title, 26);
    put8(b, 0x1E, 4), put8(b, 0x1F, COMPOSE_ROWS_PER_BAR); // row highlights: beat, bar
    put16(b, 0x20, static_cast<uint32_t>(orders));
    // No instruments: the cells address samples directly, and the sample offsets follow the order
    // list at once.
    put16(b, 0x22, 0);
    put16(b, 0x24, static_cast<uint32_t>(samples));
    put16(b, 0x26, static_cast<uint32_t>(patterns));
    put16(b, 0x28, IT_VERSION), put16(b, 0x2A, IT_VERSION);
    put16(b, 0x2C, IT_FLAG_STEREO | IT_FLAG_LINEAR | IT_FLAG_EMBED_MIDI);
    // Announces the MIDI block, which must then really stand after the offset tables, as the
    // resize below provides.
    put16(b, 0x2E, IT_SPECIAL_MIDI_CONFIG);
    put8(b, 0x30, song.globalVolume), put8(b, 0x31, song.mixVolume);
    put8(b, 0x32, COMPOSE_SPEED), put8(b, 0x33, COMPOSE_TEMPO);
    put8(b, 0x34, 128), put8(b, 0x35, 0);
    for (int ch = 0; ch < 64; ++ch) {
        const bool used = ch < COMPOSE_CHANNELS;
        // Pan 32 is the centre, and adding 128 switches the unused channel off.
        put8(b, 0x40 + ch, used ? song.pan[static_cast<size_t>(ch)] : 32 | 128);
        put8(b, 0x80 + ch, used ? song.volume[static_cast<size_t>(ch)] : 64);
    }

    for (size_t i = 0; i < patterns; ++i) b.push_back(static_cast<uint8_t>(i));
    b.push_back(255);
    const size_t sampleTable = b.size();
    b.resize(b.size() + 4 * samples + 4 * patterns, 0);
    const size_t patternTable = sampleTable + 4 * samples;
    b.resize(b.size() + IT_MIDI_CONFIG_SIZE, 0);

    // Positions are kept as indexes, not pointers, because each later resize may move the vector's
    // memory.
    std::vector<size_t> headerAt(samples);
    for (size_t i = 0; i < samples; ++i) {
        headerAt[i] = b.size();
        put32(b, sampleTable + 4 * i, static_cast<uint32_t>(b.size()));
        b.resize(b.size() + IT_SAMPLE_HEADER_SIZE, 0);
    }
    for (size_t p = 0; p < patterns; ++p) {
        const std::vector<uint8_t> packed = packPattern(song, static_cast<int>(p) * COMPOSE_PATTERN_ROWS);
        put32(b, patternTable + 4 * p, static_cast<uint32_t>(b.size()));
        const size_t at = b.size();
        b.resize(b.size() + 8, 0);
        // The length leaves out these 8 header bytes and is 16 bits wide, so a packed pattern has
        // to stay within 65535 bytes.
        put16(b, at, static_cast<uint32_t>(packed.size()));
        put16(b, at + 2, COMPOSE_PATTERN_ROWS);
        b.insert(b.end(), packed.begin(), packed.end());
    }
    for (size_t i = 0; i < samples; ++i) {
        const ComposeSample& s = song.samples[i];
        const size_t h = headerAt[i];
        std::memcpy(&b[h], "IMPS", 4);
        putText(b, h + 4, s.name.substr(0, 8), 13);
        put8(b, h + 0x11, s.globalVolume);
        put8(b, h + 0x12, 1 | 2 | (s.loop ? 16 : 0)); // sample present, 16-bit, loop
        put8(b, h + 0x13, s.volume);
        putText(b, h + 0x14, s.name, 26);
        put8(b, h + 0x2E, 1);  // signed samples
        put8(b, h + 0x2F, 32); // default pan, not used
        // Length and loop points count samples, not bytes: 1000 samples are stored as 1000 here
        // and take 2000 bytes of data.
        put32(b, h + 0x30, static_cast<uint32_t>(s.pcm.size()));
        put32(b, h + 0x34, s.loopStart);
        put32(b, h + 0x38, s.loop ? s.loopEnd : 0);
        put32(b, h + 0x3C, s.c5Speed);
        put32(b, h + 0x48, static_cast<uint32_t>(b.size()));
        const size_t at = b.size();
        b.resize(b.size() + 2 * s.pcm.size());
        // The cast keeps the two's complement bits, so -2 is stored as FE FF.
        for (size_t k = 0; k < s.pcm.size(); ++k) put16(b, at + 2 * k, static_cast<uint16_t>(s.pcm[k]));
    }
    return b;
}

bool itfileWrite(const ComposeSong& song, const std::string& path, std::string* error) {
    const std::vector<uint8_t> bytes = itfileEncode(song);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error) *error = "cannot open " + path + " for writing";
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and the result counts too, because buffered
    // bytes may fail to reach the disk until then. The error pointer may be null.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}
