/*
 * Parses the command line by table: each argument is looked up in OPTIONS, whose entry gives the
 * kind of value and the byte offset of the field that receives it. cliParse resets the options,
 * walks the arguments from left to right, and only then answers help and version and checks the
 * font and the combinations with the window. Every refusal returns through bad with status 2, help
 * and version return 0, and CLI_CONTINUE tells the caller to go on. Text values are kept as
 * pointers into argv, so argv must outlive the options.
 */
#include "app/cli.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* PROGRAM = "zkvsquorb";

constexpr const char* HELP_TEXT =
    "Usage: zkvsquorb [OPTION]...\n"
    "A real-time text-mode show for an 80x50 terminal, with music. ESC ends it.\n"
    "\n"
    "  -h, --help             print this help and exit\n"
    "  -V, --version          print the version and exit\n"
    "      --window           show it in a desktop window, drawn with the VGA font\n"
    "                         (F11 or Alt+Enter: full screen)\n"
    "      --mute             no audio device; the music still drives the show in real time\n"
    "      --fps N            frame cap, default 60 (the window: the display's refresh);\n"
    "                         0 = as fast as possible\n"
    "      --colors MODE      auto | terminal | vga | truecolor (default auto)\n"
    "      --seek SECONDS     start at that point of the music\n"
    "      --data DIR         the folder that holds data/ (default: the current folder,\n"
    "                         then the installed copy)\n"
    "      --check            a test card: every glyph and colour pair, and what was\n"
    "                         detected about the terminal\n"
    "      --frame-log FILE   one line per frame: monotonic ns at its start and after its\n"
    "                         write, show time in ms, scene (to measure the picture\n"
    "                         against the sound)\n"
    "\n"
    "Offline, deterministic (virtual clock at --fps, default 30):\n"
    "      --from S, --to S   the part of the show to produce, in seconds\n"
    "      --render DIR       every frame as a PNG\n"
    "      --video FILE       .mp4 or .webm with the music, through ffmpeg\n"
    "      --video-quality Q  share: small enough to upload (default); sharp: AV1,\n"
    "                         smaller and faithful, slow to make; high: near-\n"
    "                         lossless, for archiving, several times larger\n"
    "      --record FILE      asciicast v2 of the terminal output\n"
    "      --wav FILE         the music as rendered\n"
    "      --dump FILE        every frame's cell grid\n"
    "      --font 8x16|8x8    the font of --window, --render and --video (default 8x16)\n"
    "      --bench            the whole show unpaced, no output device; per-scene\n"
    "                         picture frames/s and bytes/frame, the music's cost\n"
    "\n"
    "While it plays: Space pauses and resumes; Left and Right seek 10 s back and\n"
    "forth, Page Up and Page Down 60 s; Home starts it again; ESC ends it.\n"
    "\n"
    "Without a terminal or a display only the offline modes can run.\n";

// The format must be one of this file's own literals with at most two %s; what the user typed goes
// in only as a or b. Both are always passed, and printf ignores the one a shorter format does not
// use.
int32_t bad(FILE* err, const char* format, const char* a, const char* b = "") {
    std::fprintf(err, "%s: ", PROGRAM);
    std::fprintf(err, format, a, b);
    std::fprintf(err, "\nTry '%s --help' for more information.\n", PROGRAM);
    return 2;
}

// Both bounds are inclusive, and value is written only on success.
bool parseInt(const char* text, int32_t low, int32_t high, int32_t* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise refuse a
    // good number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // Text without digits leaves end at its start and "30x" leaves it at the x, so both fail the
    // *end test. The range is checked on the long, before the narrowing cast could change the
    // number.
    if (errno != 0 || *end != 0 || v < low || v > high) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// Accepts fractions, from 0 to 86400 (one day) inclusive. A negative number is refused, so the -1
// that marks an option as not given can't come from the command line.
bool parseSeconds(const char* text, double* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // strtod also reads "inf" and "nan"; NaN would pass both range comparisons, so isfinite has to
    // catch it.
    if (errno != 0 || *end != 0 || !std::isfinite(v) || v < 0 || v > 24 * 3600) return false;
    *value = v;
    return true;
}

bool parseColours(const char* text, TerminalColours* mode) {
    struct Name {
        const char* name;
        TerminalColours mode;
    };
    constexpr Name NAMES[] = {{"auto", TerminalColours::AUTO},
                              {"terminal", TerminalColours::TERMINAL},
                              {"vga", TerminalColours::VGA},
                              {"truecolor", TerminalColours::TRUECOLOR}};
    for (const Name& n : NAMES) {
        if (std::strcmp(text, n.name) == 0) {
            *mode = n.mode;
            return true;
        }
    }
    return false;
}

// Compares with the names videoQualityName gives, so the spelling is not repeated here. A new
// quality must be added to this list to be accepted.
bool parseVideoQuality(const char* text, VideoQuality* quality) {
    for (const VideoQuality q : {VideoQuality::SHARE, VideoQuality::HIGH, VideoQuality::SHARP}) {
        if (std::strcmp(text, videoQualityName(q)) == 0) {
            *quality = q;
            return true;
        }
    }
    return false;
}

// Selects both the parser and the type the field is written as in cliParse: bool, int32_t,
// TerminalColours, double, const char* or VideoQuality.
enum class Kind : uint8_t { FLAG, FPS, COLOURS, SECONDS, TEXT, VIDEO_QUALITY };

struct Option {
    const char* longName;
    // 0 when there is no short form; it never matches, as the lookup requires a character after
    // the dash.
    char shortName;
    Kind kind;
    size_t offset; // field in CliOptions
};

#define ZK_FIELD(f) offsetof(CliOptions, f)
// The kind must fit the type of the field at the offset: the write goes through a void pointer, so
// the compiler can't notice a mismatch.
constexpr Option OPTIONS[] = {
    {"help", 'h', Kind::FLAG, ZK_FIELD(help)},         {"version", 'V', Kind::FLAG, ZK_FIELD(version)},
    {"mute", 0, Kind::FLAG, ZK_FIELD(mute)},           {"check", 0, Kind::FLAG, ZK_FIELD(check)},
    {"bench", 0, Kind::FLAG, ZK_FIELD(bench)},         {"fps", 0, Kind::FPS, ZK_FIELD(fps)},
    {"colors", 0, Kind::COLOURS, ZK_FIELD(colours)},   {"seek", 0, Kind::SECONDS, ZK_FIELD(seekSeconds)},
    {"from", 0, Kind::SECONDS, ZK_FIELD(fromSeconds)}, {"to", 0, Kind::SECONDS, ZK_FIELD(toSeconds)},
    {"data", 0, Kind::TEXT, ZK_FIELD(dataDir)},        {"render", 0, Kind::TEXT, ZK_FIELD(renderDir)},
    {"video", 0, Kind::TEXT, ZK_FIELD(videoFile)},     {"record", 0, Kind::TEXT, ZK_FIELD(recordFile)},
    {"wav", 0, Kind::TEXT, ZK_FIELD(wavFile)},         {"dump", 0, Kind::TEXT, ZK_FIELD(dumpFile)},
    {"font", 0, Kind::TEXT, ZK_FIELD(font)},           {"frame-log", 0, Kind::TEXT, ZK_FIELD(frameLog)},
    {"window", 0, Kind::FLAG, ZK_FIELD(window)},       {"video-quality", 0, Kind::VIDEO_QUALITY, ZK_FIELD(videoQuality)},
};
#undef ZK_FIELD

} // namespace

void cliPrintHelp(FILE* out) {
    std::fputs(HELP_TEXT, out);
}

// An option given twice keeps its last value: "--fps 30 --fps 60" gives 60. After a refusal, o
// still holds what was parsed up to that point.
int32_t cliParse(int argc, char** argv, CliOptions* o, FILE* out, FILE* err) {
    *o = CliOptions{};
    // -1 means not given, since 0 is a valid value here: "--fps 0" asks for no cap.
    o->fps = -1;
    o->colours = TerminalColours::AUTO;
    o->seekSeconds = -1;
    o->fromSeconds = -1;
    o->toSeconds = -1;
    char* base = reinterpret_cast<char*>(o);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const Option* found = nullptr;
        const char* value = nullptr;
        char name[64];
        if (arg[0] == '-' && arg[1] == '-' && arg[2] != 0) {
            const char* eq = std::strchr(arg + 2, '=');
            // For "--fps=30" n is 3. Comparing the length as well as the bytes refuses
            // abbreviations such as "--vid".
            const size_t n = eq ? static_cast<size_t>(eq - (arg + 2)) : std::strlen(arg + 2);
            for (const Option& opt : OPTIONS) {
                if (std::strlen(opt.longName) == n && std::strncmp(opt.longName, arg + 2, n) == 0)
                    found = &opt;
            }
            if (found && eq) {
                if (found->kind == Kind::FLAG)
                    return bad(err, "option '--%s' takes no value", found->longName);
                // "--fps=" yields an empty value, not a null one, so the next argument is not
                // taken in its place and the empty text is refused below.
                value = eq + 1;
            }
            std::snprintf(name, sizeof name, "--%s", found ? found->longName : "");
        } else if (arg[0] == '-' && arg[1] != 0 && arg[1] != '-' && arg[2] == 0) {
            // Only a dash and a single character get here; bundled letters such as "-hV" are
            // refused as unknown in the next branch.
            for (const Option& opt : OPTIONS) {
                if (opt.shortName == arg[1]) found = &opt;
            }
            std::snprintf(name, sizeof name, "-%c", arg[1]);
        } else if (arg[0] == '-') {
            return bad(err, "unknown option '%s'", arg);
        } else {
            return bad(err, "unexpected argument '%s'", arg);
        }
        if (!found) return bad(err, "unknown option '%s'", arg);
        if (found->kind != Kind::FLAG && !value) {
            if (i + 1 >= argc) return bad(err, "option '%s' needs a value", name);
            // Taken as it stands, even with a leading dash: "--seek -5" is reported as a bad
            // value, not as an unknown option.
            value = argv[++i];
        }
        void* field = base + found->offset;
        switch (found->kind) {
        case Kind::FLAG:
            *static_cast<bool*>(field) = true;
            break;
        case Kind::FPS:
            if (!parseInt(value, 0, CLI_FPS_MAX, static_cast<int32_t*>(field)))
                return bad(err, "bad value '%s' for --fps (a whole number of frames per second, 0 to 1000)",
                           value);
            break;
        case Kind::COLOURS:
            if (!parseColours(value, static_cast<TerminalColours*>(field)))
                return bad(err, "bad value '%s' for --colors (auto, terminal, vga or truecolor)", value);
            break;
        case Kind::SECONDS:
            if (!parseSeconds(value, static_cast<double*>(field)))
                return bad(err, "bad value '%s' for %s (seconds, 0 or more)", value, name);
            break;
        case Kind::VIDEO_QUALITY:
            if (!parseVideoQuality(value, static_cast<VideoQuality*>(field)))
                return bad(err, "bad value '%s' for --video-quality (share, sharp or high)", value);
            break;
        case Kind::TEXT:
            // With empty text refused, a null pointer is the one sign that a text option was not
            // given.
            if (!*value) return bad(err, "option '%s' needs a value", name);
            *static_cast<const char**>(field) = value;
            break;
        }
    }
    // Handled after the loop, so a bad argument anywhere wins over help, and help wins over
    // version whatever their order.
    if (o->help) {
        cliPrintHelp(out);
        return 0;
    }
    if (o->version) {
        std::fprintf(out, "%s %s\n", PROGRAM, ZK_VERSION);
        return 0;
    }
    if (o->font && std::strcmp(o->font, "8x16") != 0 && std::strcmp(o->font, "8x8") != 0)
        return bad(err, "bad value '%s' for --font (8x16 or 8x8)", o->font);
    if (o->window) {
        // The window shows the show live; the offline modes write files on a virtual clock.
        const struct {
            bool given;
            const char* name;
        } offline[] = {{o->renderDir != nullptr, "--render"}, {o->videoFile != nullptr, "--video"},
                       {o->recordFile != nullptr, "--record"}, {o->wavFile != nullptr, "--wav"},
                       {o->dumpFile != nullptr, "--dump"},     {o->bench, "--bench"}};
        for (const auto& m : offline) {
            if (m.given) return bad(err, "'--window' cannot be combined with '%s' (an offline mode)", m.name);
        }
    }
    return CLI_CONTINUE;
}

