// The module's pattern data in play order, cut into bars, and the stretches of bars that replay
// earlier bars near-verbatim.
#include "showreport/showreport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libopenmpt/libopenmpt.h>

namespace {

// Volume column values this close count as the same (a level nudged by a dB or so).
constexpr int32_t VOLUME_SLACK = 4;

// One cell of the pattern data as one number, a byte each: note, instrument, volume command,
// effect, effect parameter, volume value (lowest); 0 is an empty cell.
uint64_t cellKey(openmpt_module* mod, int32_t pattern, int32_t row, int32_t channel) {
    uint64_t key = 0;
    for (int command : {OPENMPT_MODULE_COMMAND_NOTE, OPENMPT_MODULE_COMMAND_INSTRUMENT, OPENMPT_MODULE_COMMAND_VOLUMEEFFECT,
                        OPENMPT_MODULE_COMMAND_EFFECT, OPENMPT_MODULE_COMMAND_PARAMETER, OPENMPT_MODULE_COMMAND_VOLUME})
        key = key << 8 | openmpt_module_get_pattern_row_channel_command(mod, pattern, row, channel, command);
    return key;
}

// Two cells alike: all the same but the volume value, which may differ by VOLUME_SLACK.
bool cellsAlike(uint64_t x, uint64_t y) {
    const int32_t vx = static_cast<int32_t>(x & 0xFF), vy = static_cast<int32_t>(y & 0xFF);
    return (x >> 8) == (y >> 8) && std::abs(vx - vy) <= VOLUME_SLACK;
}

} // namespace

bool reportReadFile(const char* path, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        error = std::string(path) + ": cannot read: " + std::strerror(errno);
        return false;
    }
    uint8_t buffer[1 << 16];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) error = std::string(path) + ": cannot read: " + std::strerror(EIO);
    return !failed;
}

bool moduleBarsLoad(const char* path, double barSeconds, ModuleBars& out, std::string& error) {
    out = ModuleBars{};
    std::vector<uint8_t> bytes;
    if (!reportReadFile(path, bytes, error)) return false;
    int code = 0;
    const char* message = nullptr;
    openmpt_module* mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr,
                                                             nullptr, nullptr, &code, &message, nullptr);
    openmpt_free_string(message);
    if (!mod) {
        error = std::string(path) + ": not a module libopenmpt can play";
        return false;
    }
    // The rows in play order (the order list without its skip and end entries).
    const int32_t channels = openmpt_module_get_num_channels(mod);
    std::vector<uint64_t> cells;
    int32_t rows = 0;
    for (int32_t o = 0; o < openmpt_module_get_num_orders(mod); ++o) {
        const int32_t pattern = openmpt_module_get_order_pattern(mod, o);
        if (pattern < 0 || pattern >= openmpt_module_get_num_patterns(mod)) continue;
        for (int32_t r = 0; r < openmpt_module_get_pattern_num_rows(mod, pattern); ++r, ++rows)
            for (int32_t c = 0; c < channels; ++c) cells.push_back(cellKey(mod, pattern, r, c));
    }
    const double duration = openmpt_module_get_duration_seconds(mod);
    openmpt_module_destroy(mod);
    if (rows == 0 || duration <= 0) {
        error = std::string(path) + ": holds no rows to play";
        return false;
    }
    // A song of one tempo: every row lasts as long.
    out.rowSeconds = duration / rows;
    out.rowsPerBar = std::max(1, static_cast<int32_t>(std::lround(barSeconds / out.rowSeconds)));
    out.bars = rows / out.rowsPerBar;
    // Channels without a single note (the show's command channel) say nothing about the music.
    std::vector<int32_t> musical;
    for (int32_t c = 0; c < channels; ++c) {
        bool notes = false;
        for (int32_t r = 0; r < rows && !notes; ++r) notes = (cells[static_cast<size_t>(r) * channels + c] >> 40) != 0;
        if (notes) musical.push_back(c);
    }
    // How alike two bars are: the mean over the channels filled in either of the share of their
    // cells alike, so that a new melody over the same drums and pads makes a bar new.
    const auto alike = [&](int32_t a, int32_t b) {
        double sum = 0;
        int32_t used = 0;
        for (int32_t c : musical) {
            int32_t filled = 0, same = 0;
            for (int32_t r = 0; r < out.rowsPerBar; ++r) {
                const uint64_t x = cells[static_cast<size_t>(a * out.rowsPerBar + r) * channels + c];
                const uint64_t y = cells[static_cast<size_t>(b * out.rowsPerBar + r) * channels + c];
                if (x == 0 && y == 0) continue;
                ++filled;
                same += cellsAlike(x, y);
            }
            if (filled == 0) continue;
            sum += double(same) / filled;
            ++used;
        }
        return used > 0 ? sum / used : 0.0;
    };
    std::vector<double> similar(static_cast<size_t>(out.bars) * out.bars, 0.0);
    for (int32_t a = 0; a < out.bars; ++a)
        for (int32_t b = 0; b < a; ++b) similar[static_cast<size_t>(a) * out.bars + b] = alike(a, b);
    // From each bar on, the longest run that replays an earlier run of bars that ends before it.
    for (int32_t a = 0; a < out.bars;) {
        ModuleReplay best{a, 0, 0, 0.0};
        for (int32_t b = 0; b < a; ++b) {
            int32_t n = 0;
            double sum = 0;
            while (a + n < out.bars && b + n < a &&
                   similar[static_cast<size_t>(a + n) * out.bars + b + n] >= MODULE_REPLAY_ALIKE) {
                sum += similar[static_cast<size_t>(a + n) * out.bars + b + n];
                ++n;
            }
            if (n > best.bars || (n == best.bars && n > 0 && sum / n > best.alike)) best = {a, b, n, n > 0 ? sum / n : 0.0};
        }
        if (best.bars >= MODULE_REPLAY_MIN_BARS) {
            out.replays.push_back(best);
            a += best.bars;
        } else {
            ++a;
        }
    }
    return true;
}
