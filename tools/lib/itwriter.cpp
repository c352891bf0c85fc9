/*
 * Turns an in-memory module into the bytes of an Impulse Tracker file and can save them to disk. A
 * validation pass runs first, because the writing code indexes buffers and narrows numbers without
 * further range checks. The output is one zero-filled vector that grows at its end: each block is
 * appended, its start index noted, and its fields poked in at fixed offsets. Tables near the front
 * hold file offsets that are known only later, so they are reserved early and filled as each block
 * is placed. Failures come back as false plus a message in the caller's error string.
 */
#include "lib/itwriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// File layout, in order: the 192-byte header, the order list, the offset tables of instruments,
// sample headers and patterns, the MIDI configuration, the instruments, the sample headers, the
// patterns, the sample data. All numbers are little-endian.
constexpr uint16_t IT_VERSION = 0x0214; // created with and compatible with
constexpr size_t HEADER_BYTES = 0xC0;
// The three envelopes start at 0x130, 0x182 and 0x1D4, 82 bytes apart, so the last one ends at
// byte 550; the remaining four bytes stay zero.
constexpr size_t INSTRUMENT_BYTES = 554;
constexpr size_t SAMPLE_HEADER_BYTES = 0x50;
// A 16-bit packed size, a 16-bit row count and four bytes left at zero.
constexpr size_t PATTERN_HEADER_BYTES = 8;
// The size field in the pattern header has 16 bits, so a longer packed pattern could not be
// described.
constexpr size_t MAX_PACKED_PATTERN_BYTES = 65535;
// Nine global macros, sixteen parametered SFx macros and 128 fixed Zxx macros of 32 bytes each.
constexpr size_t MIDI_CONFIG_BYTES = (9 + 16 + 128) * 32;
// A node takes three bytes after a six-byte envelope head: 6 + 3 * 25 = 81, which fits the 82-byte
// slot. A larger limit would run into the next envelope.
constexpr int32_t ENVELOPE_MAX_NODES = 25;

// Song flags and special flags.
constexpr uint16_t FLAG_STEREO = 1 << 0;
constexpr uint16_t FLAG_INSTRUMENTS = 1 << 2;
constexpr uint16_t FLAG_LINEAR_SLIDES = 1 << 3;
constexpr uint16_t FLAG_EMBEDDED_MIDI = 1 << 7;
constexpr uint16_t SPECIAL_MIDI_CONFIG = 1 << 3;
// Sample header flags.
constexpr uint8_t SAMPLE_HAS_DATA = 1 << 0;
constexpr uint8_t SAMPLE_16BIT = 1 << 1;
constexpr uint8_t SAMPLE_LOOP = 1 << 4;
constexpr uint8_t SAMPLE_SUSTAIN = 1 << 5;
constexpr uint8_t SAMPLE_PINGPONG = 1 << 6;
constexpr uint8_t SAMPLE_SIGNED = 1 << 0; // conversion byte
// In a sample header the same bit has the opposite sense: set means the default panning is used.
constexpr uint8_t PAN_OFF = 0x80;         // bit 7 of a pan byte: not used / channel switched off

void put8(std::vector<uint8_t>& out, size_t at, uint8_t v) {
    out[at] = v;
}
void put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    // Low byte first, whatever the host's byte order: 0x0214 is stored as 14 02.
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies at most field - 1 bytes and writes no terminator itself, so it relies on the target area
// still being zero from grow or assign. A 26-byte field keeps the first 25 bytes of a longer name.
void putText(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t field) {
    // The last byte of the field stays 0: names are NUL-terminated in the file.
    size_t n = text.size() < field - 1 ? text.size() : field - 1;
    std::memcpy(out.data() + at, text.data(), n);
}
// Appends zeroed bytes and returns the index where they start. Callers keep this index and not a
// pointer, since a later resize may move the buffer; unwritten fields can be skipped because they
// are already 0.
size_t grow(std::vector<uint8_t>& out, size_t bytes) {
    size_t at = out.size();
    out.resize(at + bytes, 0);
    return at;
}

uint8_t panByte(int32_t pan) {
    return pan < 0 ? static_cast<uint8_t>(32 | PAN_OFF) : static_cast<uint8_t>(pan | PAN_OFF);
}

bool checkEnvelope(const ItEnvelope& env, const char* what, int32_t index, std::string& error) {
    // An envelope that is off and has no nodes is fine. One that is off but has nodes is still
    // checked, because its nodes are written to the file as well.
    if (!env.enabled && env.nodes.empty()) return true;
    int32_t n = static_cast<int32_t>(env.nodes.size());
    // Loop and sustain points are node indices, not ticks, and are checked even when their loop is
    // off, since they are stored regardless. With 4 nodes the highest valid index is 3.
    bool ok = n >= 2 && n <= ENVELOPE_MAX_NODES && env.loopBegin <= env.loopEnd && env.loopEnd < n &&
              env.sustainBegin <= env.sustainEnd && env.sustainEnd < n;
    for (int32_t i = 1; ok && i < n; i++)
        ok = env.nodes[static_cast<size_t>(i)].tick > env.nodes[static_cast<size_t>(i - 1)].tick;
    if (!ok) {
        error = "instrument " + std::to_string(index + 1) + ": bad " + what +
                " envelope (2 to 25 nodes with rising ticks, loop points on nodes)";
    }
    return ok;
}

void writeEnvelope(std::vector<uint8_t>& out, size_t at, const ItEnvelope& env) {
    uint8_t flags = static_cast<uint8_t>((env.enabled ? 1 : 0) | (env.loop ? 2 : 0) | (env.sustain ? 4 : 0));
    put8(out, at + 0, flags);
    put8(out, at + 1, static_cast<uint8_t>(env.nodes.size()));
    put8(out, at + 2, env.loopBegin);
    put8(out, at + 3, env.loopEnd);
    put8(out, at + 4, env.sustainBegin);
    put8(out, at + 5, env.sustainEnd);
    // The node count must have passed checkEnvelope, as nothing here stops writes beyond the slot.
    // Node i puts its value at 6 + 3 * i and its tick right behind it, so node 2 uses bytes 12 to
    // 14.
    for (size_t i = 0; i < env.nodes.size(); i++) {
        put8(out, at + 6 + 3 * i, static_cast<uint8_t>(env.nodes[i].value));
        put16(out, at + 7 + 3 * i, env.nodes[i].tick);
    }
}

// Stops at the first problem and describes it in error, which stays untouched on success. Messages
// count instruments and samples from 1 but patterns from 0, matching the numbers used in the order
// list.
bool checkModule(const ItModule& m, std::string& error) {
    if (m.channels < 1 || m.channels > IT_MAX_CHANNELS) {
        error = "channels must be 1 to 64, not " + std::to_string(m.channels);
        return false;
    }
    if (m.orders.empty() || m.orders.size() > static_cast<size_t>(IT_MAX_ORDERS)) {
        error = "the order list must hold 1 to 255 entries";
        return false;
    }
    if (m.patterns.empty() || m.patterns.size() > static_cast<size_t>(IT_MAX_PATTERNS)) {
        error = "a module holds 1 to 200 patterns";
        return false;
    }
    for (uint8_t order : m.orders) {
        // The skip and end markers are not pattern numbers, so they are exempt from the range
        // test.
        if (order != IT_ORDER_SKIP && order != IT_ORDER_END && order >= m.patterns.size()) {
            error = "order list names pattern " + std::to_string(order) + ", which does not exist";
            return false;
        }
    }
    if (m.samples.size() > static_cast<size_t>(IT_MAX_SAMPLES) ||
        m.instruments.size() > static_cast<size_t>(IT_MAX_INSTRUMENTS)) {
        error = "at most 99 samples and 99 instruments";
        return false;
    }
    if (m.initialTempo < 32 || m.initialSpeed < 1) {
        error = "tempo must be 32 to 255 and speed at least 1";
        return false;
    }
    for (size_t p = 0; p < m.patterns.size(); p++) {
        const ItPattern& pat = m.patterns[p];
        // The cell count must match exactly because packPattern indexes the grid without bounds
        // checks, always with 64 cells per row.
        if (pat.rows < IT_MIN_ROWS || pat.rows > IT_MAX_ROWS ||
            pat.cells.size() != static_cast<size_t>(pat.rows) * IT_MAX_CHANNELS) {
            error = "pattern " + std::to_string(p) + ": 32 to 200 rows, made with itPatternMake";
            return false;
        }
    }
    for (size_t s = 0; s < m.samples.size(); s++) {
        const ItSample& smp = m.samples[s];
        size_t frames = smp.sixteenBit ? smp.pcm16.size() : smp.pcm8.size();
        // Loop ends are exclusive and counted in frames, not bytes: 100 frames allow a loop of 0
        // to 100. A sample without data can therefore have no loop. Negative panning passes, as it
        // means that no default is set.
        bool ok = (!smp.loop || (smp.loopBegin < smp.loopEnd && smp.loopEnd <= frames)) &&
                  (!smp.sustainLoop || (smp.sustainBegin < smp.sustainEnd && smp.sustainEnd <= frames)) &&
                  smp.globalVolume <= 64 && smp.defaultVolume <= 64 && smp.defaultPan <= 64 &&
                  frames <= 0x7FFFFFFFu;
        if (!ok) {
            error = "sample " + std::to_string(s + 1) + ": loop outside the data or a volume out of range";
            return false;
        }
    }
    for (size_t i = 0; i < m.instruments.size(); i++) {
        const ItInstrument& ins = m.instruments[i];
        int32_t index = static_cast<int32_t>(i);
        if (!checkEnvelope(ins.volumeEnvelope, "volume", index, error) ||
            !checkEnvelope(ins.panEnvelope, "panning", index, error) ||
            !checkEnvelope(ins.pitchEnvelope, "pitch", index, error)) {
            return false;
        }
        if (ins.fadeOut > 1024 || ins.globalVolume > 128 || ins.defaultPan > 64) {
            error = "instrument " + std::to_string(i + 1) + ": fade-out, volume or panning out of range";
            return false;
        }
    }
    return true;
}

// Packs one pattern: per row, for every channel with something in it, the channel byte (with bit
// 7 set when a new mask byte follows), the mask, then the fields the mask names; a 0 ends the row.
bool packPattern(const ItPattern& pat, int32_t channels, std::vector<uint8_t>& packed, size_t index,
                 std::string& error) {
    packed.clear();
    std::array<int32_t, IT_MAX_CHANNELS> lastMask;
    // No real mask equals -1, so the first used cell of each channel always writes its mask. The
    // memory lasts across rows but starts afresh for each pattern, so a pattern can be decoded on
    // its own.
    lastMask.fill(-1);
    for (int32_t row = 0; row < pat.rows; row++) {
        for (int32_t ch = 0; ch < channels; ch++) {
            const ItCell& c = pat.cells[static_cast<size_t>(row * IT_MAX_CHANNELS + ch)];
            uint8_t mask = 0;
            // The mask depends on the effect number alone, so a parameter without an effect is
            // dropped.
            if (c.note != IT_NOTE_NONE) mask |= 1;
            if (c.instrument != 0) mask |= 2;
            if (c.volume != IT_VOLUME_NONE) mask |= 4;
            if (c.effect != 0) mask |= 8;
            if (mask == 0) continue;
            // Repeating the previous mask saves a byte. If channel 0 holds note and instrument in
            // two rows, the first packs as 0x81, 3, note, instrument and the second as 1, note,
            // instrument.
            if (mask != lastMask[static_cast<size_t>(ch)]) {
                packed.push_back(static_cast<uint8_t>((ch + 1) | 0x80));
                packed.push_back(mask);
                lastMask[static_cast<size_t>(ch)] = mask;
            } else {
                packed.push_back(static_cast<uint8_t>(ch + 1));
            }
            if (mask & 1) packed.push_back(c.note);
            if (mask & 2) packed.push_back(c.instrument);
            if (mask & 4) packed.push_back(c.volume);
            if (mask & 8) {
                packed.push_back(c.effect);
                packed.push_back(c.parameter);
            }
        }
        // Written for empty rows too, so a pattern never packs to fewer bytes than it has rows.
        packed.push_back(0);
    }
    // A full grid can exceed this: 200 rows of 64 channels with every field set take 6 bytes per
    // cell, over 76800 in total.
    if (packed.size() > MAX_PACKED_PATTERN_BYTES) {
        error = "pattern " + std::to_string(index) + " packs into more than 65535 bytes";
        return false;
    }
    return true;
}

} // namespace

ItPattern itPatternMake(int32_t rows) {
    ItPattern p;
    p.rows = rows;
    // The grid is always 64 channels wide, however many the module uses. A zero or negative row
    // count gives an empty grid, which itWrite later refuses.
    p.cells.assign(static_cast<size_t>(rows > 0 ? rows : 0) * IT_MAX_CHANNELS, ItCell{});
    return p;
}

ItCell& itCell(ItPattern& pattern, int32_t row, int32_t channel) {
    // Cells are stored row by row: row 2, channel 3 is index 131. The channel must stay within 0
    // to 63, since index 64 already belongs to row 1; an index outside the whole grid throws
    // std::out_of_range.
    return pattern.cells.at(static_cast<size_t>(row * IT_MAX_CHANNELS + channel));
}

// Use out only when this returns true: a module refused by the first check leaves it as it was,
// while a later failure leaves it partly filled.
bool itWrite(const ItModule& m, std::vector<uint8_t>& out, std::string& error) {
    if (!checkModule(m, error)) return false;
    // One extra entry for the end marker appended below, even if the list already ends with one.
    const size_t orderCount = m.orders.size() + 1;
    const size_t ins = m.instruments.size(), smp = m.samples.size(), pats = m.patterns.size();
    size_t sampleBytes = 0;
    for (const ItSample& s : m.samples) sampleBytes += s.sixteenBit ? 2 * s.pcm16.size() : s.pcm8.size();
    // Everything but the packed patterns, whose size is known only once they are packed.
    out.clear();
    out.reserve(HEADER_BYTES + orderCount + 4 * (ins + smp + pats) + MIDI_CONFIG_BYTES +
                INSTRUMENT_BYTES * ins + SAMPLE_HEADER_BYTES * smp + PATTERN_HEADER_BYTES * pats +
                sampleBytes);
    out.assign(HEADER_BYTES, 0);
    std::memcpy(out.data(), "IMPM", 4);
    putText(out, 0x04, m.name, 26);
    put8(out, 0x1E, 4);  // row highlight: beat
    put8(out, 0x1F, 16); // row highlight: measure
    put16(out, 0x20, static_cast<uint16_t>(orderCount));
    put16(out, 0x22, static_cast<uint16_t>(ins));
    put16(out, 0x24, static_cast<uint16_t>(smp));
    put16(out, 0x26, static_cast<uint16_t>(pats));
    put16(out, 0x28, IT_VERSION);
    put16(out, 0x2A, IT_VERSION);
    uint16_t flags = FLAG_STEREO | FLAG_EMBEDDED_MIDI;
    if (ins > 0) flags |= FLAG_INSTRUMENTS;
    if (m.linearSlides) flags |= FLAG_LINEAR_SLIDES;
    put16(out, 0x2C, flags);
    put16(out, 0x2E, SPECIAL_MIDI_CONFIG);
    // Global volume, mix volume and separation are clamped to 128 here, not refused by
    // checkModule.
    put8(out, 0x30, m.globalVolume > 128 ? 128 : m.globalVolume);
    put8(out, 0x31, m.mixVolume > 128 ? 128 : m.mixVolume);
    put8(out, 0x32, m.initialSpeed);
    put8(out, 0x33, m.initialTempo);
    put8(out, 0x34, m.separation > 128 ? 128 : m.separation);
    for (int32_t ch = 0; ch < IT_MAX_CHANNELS; ch++) {
        size_t c = static_cast<size_t>(ch);
        // Zero counts as not set and becomes centre panning 32, or full volume 64 in the next
        // line; values from 1 to 64 are kept. Channels beyond the module's count are written as
        // switched off.
        uint8_t pan = m.channelPan[c] == 0 ? 32 : (m.channelPan[c] > 64 ? 64 : m.channelPan[c]);
        uint8_t vol = m.channelVolume[c] == 0 ? 64 : (m.channelVolume[c] > 64 ? 64 : m.channelVolume[c]);
        put8(out, 0x40 + c, ch < m.channels ? pan : static_cast<uint8_t>(32 | PAN_OFF));
        put8(out, 0x80 + c, vol);
    }

    size_t at = grow(out, orderCount);
    for (size_t i = 0; i < m.orders.size(); i++) out[at + i] = m.orders[i];
    out[at + m.orders.size()] = IT_ORDER_END;
    // The three tables are reserved back to back before any block exists, and their order is fixed
    // by the format. Each entry is filled in when its block is appended.
    const size_t insOffsets = grow(out, 4 * ins);
    const size_t smpOffsets = grow(out, 4 * smp);
    const size_t patOffsets = grow(out, 4 * pats);
    // Must be appended unconditionally, because the header flags always announce it.
    grow(out, MIDI_CONFIG_BYTES); // every macro empty

    for (size_t i = 0; i < ins; i++) {
        const ItInstrument& in = m.instruments[i];
        size_t b = grow(out, INSTRUMENT_BYTES);
        put32(out, insOffsets + 4 * i, static_cast<uint32_t>(b));
        std::memcpy(out.data() + b, "IMPI", 4);
        put8(out, b + 0x11, in.newNoteAction);
        put8(out, b + 0x12, in.duplicateCheck);
        put8(out, b + 0x13, in.duplicateAction);
        put16(out, b + 0x14, in.fadeOut);
        put8(out, b + 0x17, IT_NOTE_C5); // pitch-pan centre
        put8(out, b + 0x18, in.globalVolume);
        put8(out, b + 0x19,
             in.defaultPan < 0 ? static_cast<uint8_t>(32 | PAN_OFF) : static_cast<uint8_t>(in.defaultPan));
        put16(out, b + 0x1C, IT_VERSION);
        putText(out, b + 0x20, in.name, 26);
        put8(out, b + 0x3D, 0xFF);    // no MIDI program
        put16(out, b + 0x3E, 0xFFFF); // no MIDI bank
        for (int32_t note = 0; note < 120; note++) {
            uint8_t s = in.keyboardSample[static_cast<size_t>(note)];
            // Each note maps to itself, so nothing is transposed, and a zero sample entry falls
            // back to the instrument's own sample. The 120 pairs fill 0x40 up to 0x130, where the
            // first envelope starts.
            put8(out, b + 0x40 + 2 * static_cast<size_t>(note), static_cast<uint8_t>(note));
            put8(out, b + 0x41 + 2 * static_cast<size_t>(note), s != 0 ? s : in.sample);
        }
        writeEnvelope(out, b + 0x130, in.volumeEnvelope);
        writeEnvelope(out, b + 0x182, in.panEnvelope);
        writeEnvelope(out, b + 0x1D4, in.pitchEnvelope);
    }

    // Remembers where each header lies, because the offset of its data is known only after the
    // patterns have been written.
    std::vector<size_t> sampleHeaders(smp);
    for (size_t i = 0; i < smp; i++) {
        const ItSample& s = m.samples[i];
        size_t b = grow(out, SAMPLE_HEADER_BYTES);
        sampleHeaders[i] = b;
        put32(out, smpOffsets + 4 * i, static_cast<uint32_t>(b));
        size_t frames = s.sixteenBit ? s.pcm16.size() : s.pcm8.size();
        std::memcpy(out.data() + b, "IMPS", 4);
        put8(out, b + 0x11, s.globalVolume);
        uint8_t f = 0;
        if (frames > 0) f |= SAMPLE_HAS_DATA;
        if (s.sixteenBit) f |= SAMPLE_16BIT;
        if (s.loop) f |= SAMPLE_LOOP;
        if (s.sustainLoop) f |= SAMPLE_SUSTAIN;
        if (s.loop && s.pingPong) f |= SAMPLE_PINGPONG;
        put8(out, b + 0x12, f);
        put8(out, b + 0x13, s.defaultVolume);
        putText(out, b + 0x14, s.name, 26);
        put8(out, b + 0x2E, SAMPLE_SIGNED);
        put8(out, b + 0x2F, s.defaultPan < 0 ? 32 : panByte(s.defaultPan));
        // Length and loop points are in frames for both widths, so a 16-bit sample of 1000 frames
        // stores 1000 although its data takes 2000 bytes.
        put32(out, b + 0x30, static_cast<uint32_t>(frames));
        put32(out, b + 0x34, s.loopBegin);
        put32(out, b + 0x38, s.loopEnd);
        put32(out, b + 0x3C, s.c5Speed);
        put32(out, b + 0x40, s.sustainBegin);
        put32(out, b + 0x44, s.sustainEnd);
        put8(out, b + 0x4C, s.vibratoSpeed);
        put8(out, b + 0x4D, s.vibratoDepth);
        put8(out, b + 0x4E, s.vibratoRate);
        put8(out, b + 0x4F, s.vibratoWaveform);
    }

    std::vector<uint8_t> packed;
    for (size_t p = 0; p < pats; p++) {
        // The buffer is reused between patterns; packPattern clears it first.
        if (!packPattern(m.patterns[p], m.channels, packed, p, error)) return false;
        size_t b = grow(out, PATTERN_HEADER_BYTES + packed.size());
        put32(out, patOffsets + 4 * p, static_cast<uint32_t>(b));
        put16(out, b, static_cast<uint16_t>(packed.size()));
        put16(out, b + 2, static_cast<uint16_t>(m.patterns[p].rows));
        std::memcpy(out.data() + b + PATTERN_HEADER_BYTES, packed.data(), packed.size());
    }

    for (size_t i = 0; i < smp; i++) {
        const ItSample& s = m.samples[i];
        size_t bytes = s.sixteenBit ? 2 * s.pcm16.size() : s.pcm8.size();
        size_t b = grow(out, bytes);
        put32(out, sampleHeaders[i] + 0x48, static_cast<uint32_t>(b));
        // Written value by value to fix the byte order; 8-bit data has none and is copied whole.
        if (s.sixteenBit) {
            for (size_t k = 0; k < s.pcm16.size(); k++)
                put16(out, b + 2 * k, static_cast<uint16_t>(s.pcm16[k]));
        } else if (bytes > 0) {
            // The size guard keeps an empty vector's data pointer, which may be null, out of
            // memcpy.
            std::memcpy(out.data() + b, s.pcm8.data(), bytes);
        }
    }
    // Every offset stored above was cut to 32 bits. Each one is at most the final size, so this
    // single check at the end covers them all.
    if (out.size() > 0xFFFFFFFFu) {
        error = "the module is larger than 4 GiB";
        return false;
    }
    return true;
}

bool itWriteFile(const ItModule& module, const std::string& path, std::string& error) {
    std::vector<uint8_t> bytes;
    // The whole module is built in memory before the file is opened, so a refused module does not
    // truncate an existing file.
    if (!itWrite(module, bytes, error)) {
        error = path + ": " + error;
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = path + ": cannot be created: " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
    // write. It stands before ok in the condition so that the file is closed even after a short
    // write.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) error = path + ": could not be written completely";
    return ok;
}
