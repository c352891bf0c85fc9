// showreport: what one offline run of the show looks and sounds like, in figures.
//
//   showreport [--from S] [--to S] [--program PATH] [--data DIR]    runs the show offline (a cell
//                                                                   dump and the WAV) and reports
//   showreport --dump FILE --wav FILE                               reports on an earlier run's files
//
// Options: --sections FILE (the section table), --bar-seconds S, --module FILE, --bass-part and
// --kick-part NAME, --kick LOW-HIGH (Hz), --colour-min SHARE, --xmp (also the module as xmp renders
// it), --csv FILE (the per-second table), -h (all of them explained).
//
// The picture: per second the share of non-blank cells, the share of cells changing per frame and
// the colours shown; every stretch of 1 s or more nearly empty or nearly still, and of 20 s or more
// in greys alone. The music: per section and for the whole the loudness, true peak, low-end and
// high-end shares, the bass's and the kick's pitch and the left/right correlation; each drop's
// first bar against the bar before it; the picture's answers to the music; and the module's bars
// that replay earlier ones.
#include "showreport/showreport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Turns a cell dump and a WAV into a printed report with PASS and FAIL lines. main reads the
// options, has runProgram produce both files in a temporary folder unless they are given, loads
// them, adds what the module can offer, removes the folder and passes everything to report. The
// sound is placed on the picture's clock by the time of the first frame, and the sections turn
// from bars into seconds on that same clock. The signal handler shares two variables with main, so
// an interrupted run still clears its folder.
extern char** environ;

namespace {

constexpr const char* USAGE =
    "usage: showreport [--from S] [--to S] [--program PATH] [--data DIR] [--xmp]\n"
    "       showreport --dump FILE --wav FILE\n"
    "       options: --sections FILE --bar-seconds S --module FILE --bass-part NAME --kick-part NAME\n"
    "                --kick LOW-HIGH --colour-min SHARE --csv FILE\n";

// The limits and defaults in this text are written out by hand, so a change to the constants or to
// Options below has to be made here too.
constexpr const char* HELP =
    "Runs the show offline (a cell dump at 30 fps and the music as a WAV) and prints what it looks and\n"
    "sounds like: per second the non-blank and changing shares of the cells and the colours shown; the\n"
    "scenes, sub-modes, post effects and fades with their times; every stretch of 1 s or more nearly\n"
    "empty (under 10% non-blank) or nearly still (under 2% of the cells changing per frame) and of 20 s\n"
    "or more in greys alone, each with a PASS or FAIL line; per section of the music and for the whole\n"
    "the loudness (integrated, short-term, range), true peak, power below 100 Hz and above 2 kHz, the\n"
    "pitch of the bass and the kick (each played alone from the module) and the left/right\n"
    "correlation; each drop's first bar against the bar before it; per section the correlation of the\n"
    "picture's change with the music's onsets and what answers the section's start and the drops'\n"
    "downbeats; the bars of the module that replay earlier bars; and PASS or FAIL for each target.\n\n"
    "  --from S, --to S     a part of the show (passed to the show's offline run)\n"
    "  --program PATH       the show program (default: zkvsquorb beside showreport)\n"
    "  --data DIR           the folder that holds data/ (passed on; also where --xmp finds the module)\n"
    "  --dump FILE --wav FILE  report on the outputs of an earlier run instead (--dump, --wav)\n"
    "  --sections FILE      the music's sections: lines \"BAR KIND NAME\", BAR the first bar (rising),\n"
    "                       KIND one of intro beat build drop break outro other ('#' comments);\n"
    "                       beat and drop sections are the beat sections; default: the song's own table\n"
    "  --bar-seconds S      the length of a bar (default 1.6)\n"
    "  --module FILE        the module, for the bass and the kick alone (default: data/ under --data)\n"
    "  --bass-part NAME     the bass: the instruments or samples named so (default bass)\n"
    "  --kick-part NAME     the kick drum, likewise (default kick)\n"
    "  --kick LOW-HIGH      without the module, the kick's band in Hz left out of the bass peak in\n"
    "                       the mix (default 40-50)\n"
    "  --colour-min SHARE   a colour counts when it covers this share of the cells (default 0.01)\n"
    "  --xmp                also the whole module as xmp renders it: loudness, true peak, length\n"
    "  --csv FILE           the per-second table as CSV\n";

constexpr double EMPTY_LIMIT = 0.10;   // nearly empty: under 10% of the cells non-blank
constexpr double STILL_LIMIT = 0.02;   // nearly still: under 2% of the cells changing per frame
constexpr double GREY_SECONDS = 20.0;  // a grey stretch counts from 20 s on
// The texts of the checks in report spell this limit and the targets below out as words, so both
// have to change together.
constexpr double DROP_RISE_LU = 3.0;   // a drop's first bar at least this much above the bar before
constexpr double TARGET_RANGE_LU = 6.0;
constexpr double TARGET_LUFS_LOW = -16.0, TARGET_LUFS_HIGH = -14.0;
constexpr double TARGET_PEAK_DBTP = -1.0;
constexpr double TARGET_LOW_SHARE = 0.40;
constexpr double TARGET_CORRELATION = 0.85;
constexpr double ANSWER_LATE_MS = 50.0; // an answer may come this much after its beat (one frame at 30 fps)
// A factor on the median change of the section: with a median of 4% of the cells, a burst starts
// at 8%.
constexpr double ANSWER_BURST = 2.0;
// Relative on purpose of use: main puts the --data folder, or the current one, in front of it.
constexpr const char* MODULE_FILE = "data/vanteo-quillbrass.it";

// What the command line asks for. A negative time and a null pointer mean that the option was not
// given. The strings are not copied: they point into argv, which lasts as long as the program.
struct Options {
    double from = -1, to = -1;
    const char* program = nullptr;
    const char* dataDir = nullptr;
    const char* dumpFile = nullptr;
    const char* wavFile = nullptr;
    const char* sectionsFile = nullptr;
    const char* csvFile = nullptr;
    const char* moduleFile = nullptr; // null: data/ under --data or the current folder, if it is there
    const char* bassPart = "bass";
    const char* kickPart = "kick";
    double barSeconds = 1.6;
    double kickLow = 40, kickHigh = 50;
    double colourMin = 0.01;
    bool xmp = false;
};

// One section of the music: from its first bar to the next section's.
enum class SectionKind { Intro, Beat, Build, Drop, Break, Outro, Other };
// The end is not stored. It is the next entry's bar, or the end of the sound for the last entry,
// which is why a table has to be in rising order. Bars count from 0 and may be fractions.
struct Section {
    double bar;
    SectionKind kind;
    std::string name;
};
// Read in both directions: sectionsLoad looks up a kind by its name, report a name by its kind. A
// new kind needs an entry here for both.
struct SectionKindName {
    SectionKind kind;
    const char* name;
};
constexpr SectionKindName SECTION_KINDS[] = {{SectionKind::Intro, "intro"}, {SectionKind::Beat, "beat"},
                                             {SectionKind::Build, "build"}, {SectionKind::Drop, "drop"},
                                             {SectionKind::Break, "break"}, {SectionKind::Outro, "outro"},
                                             {SectionKind::Other, "other"}};

// The music's sections as its arrangement lays them out (first bar, kind, name); --sections
// replaces the table with one of the same form.
std::vector<Section> sectionsDefault() {
    // With bars of 1.6 s the first drop starts at 48 * 1.6 = 76.8 s and ends where the interlude
    // begins, at 68 * 1.6 = 108.8 s.
    return {{0, SectionKind::Intro, "intro"},        {8, SectionKind::Beat, "beat arrives"},
            {12, SectionKind::Beat, "groove"},       {44, SectionKind::Build, "build"},
            {48, SectionKind::Drop, "first drop"},   {68, SectionKind::Beat, "interlude"},
            {80, SectionKind::Drop, "second drop"},  {92, SectionKind::Break, "breakdown"},
            {104, SectionKind::Build, "build-up"},   {108, SectionKind::Drop, "final drop"},
            {132, SectionKind::Outro, "finale"}};
}

// Decides which sections enter the beat figures in report: drops count, builds and breaks do not.
bool isBeat(SectionKind k) { return k == SectionKind::Beat || k == SectionKind::Drop; }

// Lines "BAR KIND NAME": the first bar (a number, rising), one of the kinds, and a name; '#' starts
// a comment.
bool sectionsLoad(const char* path, std::vector<Section>& out, std::string& error) {
    std::FILE* f = std::fopen(path, "r");
    if (!f) {
        error = std::string(path) + ": cannot read: " + std::strerror(errno);
        return false;
    }
    // The table passed in holds the default sections; they are replaced, not extended. After a
    // failure it may hold the lines read so far, so the caller must not use it.
    out.clear();
    char line[512];
    int32_t number = 0;
    bool ok = true;
    while (ok && std::fgets(line, sizeof line, f)) {
        ++number;
        // The comment is cut off before parsing, so a '#' inside a name ends the name as well.
        if (char* hash = std::strchr(line, '#')) *hash = 0;
        char kind[32] = {}, name[256] = {};
        double bar = 0;
        int consumed = 0;
        // %n stores how far the scan came and is not counted in n, so a complete line gives 2. For
        // "48 drop first drop" consumed is 8, the place where the name starts, because the blank
        // before %n skips the space.
        const int n = std::sscanf(line, " %lf %31s %n", &bar, kind, &consumed);
        if (n <= 0) {
            char rest[8];
            // n is also 0 or less when the line starts with text instead of a number. Only a line
            // with no word left is skipped; the rest fall through to the error below.
            if (std::sscanf(line, " %7s", rest) <= 0) continue; // blank
        }
        const std::string where = std::string(path) + ":" + std::to_string(number) + ": ";
        // The scan accepts "inf" and "nan" as numbers, hence the test for a finite bar.
        if (n < 2 || !std::isfinite(bar) || bar < 0) {
            error = where + "expected BAR KIND NAME";
            ok = false;
            break;
        }
        std::snprintf(name, sizeof name, "%s", line + consumed);
        // Strips the line end, with the carriage return of a CRLF file, and trailing blanks from
        // the name.
        for (size_t len = std::strlen(name); len > 0 && (name[len - 1] == '\n' || name[len - 1] == ' ' ||
                                                         name[len - 1] == '\r' || name[len - 1] == '\t');)
            name[--len] = 0;
        const SectionKindName* found = nullptr;
        for (const SectionKindName& k : SECTION_KINDS)
            if (std::strcmp(k.name, kind) == 0) found = &k;
        if (!found) {
            error = where + "unknown kind '" + kind + "' (intro, beat, build, drop, break, outro, other)";
            ok = false;
        } else if (!out.empty() && bar <= out.back().bar) {
            // An equal bar is refused too, since the earlier section would then have no length.
            error = where + "the bars must rise";
            ok = false;
        } else {
            // A line without a name takes its kind as the name, so "8 beat" is listed as "beat".
            out.push_back({bar, found->kind, name[0] ? name : kind});
        }
    }
    std::fclose(f);
    // A file of comments alone is an error, so a table that was loaded has at least one section.
    if (ok && out.empty()) {
        error = std::string(path) + ": holds no section";
        ok = false;
    }
    return ok;
}

// The whole text has to be the number: "1.6s" fails because the scan stops before the end, "1e999"
// through errno, and "nan" through the last test. The output is left as it was on failure.
bool parseNumber(const char* text, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != 0 || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// ---- running the show -----------------------------------------------------------------------------

std::string programBeside() {
    char self[PATH_MAX];
    // readlink does not end the text with a zero, so one byte is held back for the one written
    // below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // A name without a slash, which posix_spawnp then looks for on the PATH.
    if (n <= 0) return "zkvsquorb";
    self[n] = 0;
    std::string dir(self);
    // The slash is kept: "/opt/bin/showreport" gives "/opt/bin/zkvsquorb".
    return dir.substr(0, dir.rfind('/') + 1) + "zkvsquorb";
}

// SIGINT, SIGTERM and SIGHUP while the temporary files exist: the signal is noted (and passed on to
// the program running), so that the files are removed before the report stops. Written by the
// handler, read by main.
volatile sig_atomic_t reportSignal = 0;
// The process id of the running program, 0 while there is none.
volatile sig_atomic_t reportChild = 0;

// Does no more than a store and a kill, both allowed inside a signal handler. The test for a
// positive id matters because kill with 0 would signal the whole process group.
void reportOnSignal(int sig) {
    reportSignal = sig;
    if (reportChild > 0) kill(static_cast<pid_t>(reportChild), sig);
}

// The flags stay zero, so system calls are not restarted after a signal; the wait in runProgram
// has to repeat itself for that reason.
void reportCatchSignals(bool catchThem) {
    struct sigaction action {};
    action.sa_handler = catchThem ? reportOnSignal : SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

// Runs a program with its standard output on standard error (the report keeps standard output).
// Returns its exit status, or -1 when it could not be started.
int runProgram(const std::vector<std::string>& args) {
    // The pointers lead into the strings of args, which outlive the call. The list must hold at
    // least the program's name and is closed by a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    pid_t pid = 0;
    // Searches the PATH when the name has no slash, which is how xmp is found. The program
    // inherits the environment.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    reportChild = pid;
    // A signal that came before reportChild was set reached no program, since the handler saw 0.
    // It is passed on here, otherwise the wait below would last for the whole run.
    if (reportSignal) kill(pid, reportSignal);
    int status = 0;
    // A caught signal ends waitpid early with EINTR. Waiting again means the program has stopped
    // writing into the folder before the caller removes it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    reportChild = 0;
    // A program ended by a signal gives 128 plus its number, as in a shell: SIGTERM, 15, gives
    // 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Three decimals keep a time to the millisecond on the command line: 12.5 becomes "12.500".
std::string numberText(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", v);
    return text;
}

// ---- printing ---------------------------------------------------------------------------------------

std::string lufsText(double v) {
    char text[32];
    // NaN would come out as "-inf" as well, so the per-second table tests for it before calling.
    if (!std::isfinite(v)) return "-inf";
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A negative share means that there is no figure, as from Mean::value; 0.1234 becomes "12.3%".
std::string shareText(double v) {
    char text[32];
    if (v < 0 || !std::isfinite(v)) return "-";
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * v);
    return text;
}

// Colours as a row of sixteen places: the colour's hex digit where it is shown, '.' where not.
std::string coloursText(const std::array<bool, REPORT_COLOURS>& shown) {
    // With black, light grey and white shown, colours 0, 7 and 15, the row reads
    // "0......7.......F".
    std::string s;
    for (int c = 0; c < REPORT_COLOURS; ++c) s += shown[c] ? "0123456789ABCDEF"[c] : '.';
    return s;
}

// Averages over the frames from first up to, but not including, last. A colour on 4% of the cells
// in 10 of 30 frames has a mean of 1.3% and is shown at the default minimum of 1%. An empty range
// shows no colour and avoids a division by zero.
std::array<bool, REPORT_COLOURS> coloursShown(const std::vector<PictureFrame>& frames, size_t first, size_t last,
                                              double colourMin) {
    std::array<bool, REPORT_COLOURS> shown{};
    if (last <= first) return shown;
    for (int c = 0; c < REPORT_COLOURS; ++c) {
        double sum = 0;
        for (size_t i = first; i < last; ++i) sum += frames[i].colourCells[c];
        shown[c] = sum / double(last - first) / REPORT_GRID_CELLS >= colourMin;
    }
    return shown;
}

// A mean that leaves out negative values, the mark for a missing figure, while zeros count. With
// nothing added it returns -1, which shareText prints as "-".
struct Mean {
    double sum = 0;
    int32_t n = 0;
    void add(double v) {
        if (v >= 0) sum += v, ++n;
    }
    double value() const { return n > 0 ? sum / n : -1; }
};

// Names a scene again when it returns: frames of scenes 3, 3, 4, 3 give "3>4>3".
std::string scenesText(const std::vector<PictureFrame>& frames, size_t first, size_t last) {
    std::string s;
    int last_scene = INT_MIN;
    for (size_t i = first; i < last; ++i) {
        if (frames[i].scene == last_scene) continue;
        if (!s.empty()) s += ">";
        s += std::to_string(frames[i].scene);
        last_scene = frames[i].scene;
    }
    return s;
}

// Prints the stretches that reach the minimum length and sets pass when there are none. The
// caller's list is not changed.
void printStretches(const char* title, const std::vector<Stretch>& all, double minSeconds, bool& pass) {
    std::vector<Stretch> shown;
    // Half a millisecond of slack, so that a stretch of 999.6 ms, short only by rounding, still
    // counts as 1 s.
    for (const Stretch& s : all)
        if (s.endMs - s.startMs >= minSeconds * 1000.0 - 0.5) shown.push_back(s);
    double total = 0;
    for (const Stretch& s : shown) total += (s.endMs - s.startMs) / 1000.0;
    std::printf("%s: %zu (%.1f s)\n", title, shown.size(), total);
    for (const Stretch& s : shown) {
        std::printf("  %7.1f - %7.1f s  %5.1f s", s.startMs / 1000.0, s.endMs / 1000.0, (s.endMs - s.startMs) / 1000.0);
        if (s.mean >= 0) std::printf("  mean %s", shareText(s.mean).c_str());
        std::printf("\n");
    }
    pass = shown.empty();
}

// The total time and the longest unbroken run of each value of `key` over the frames, one line.
void printShown(const std::vector<PictureFrame>& frames, double endMs, const char* title,
                const std::function<int(const PictureFrame&)>& key) {
    // The map is ordered by value, so the items are printed in rising order.
    std::map<int, std::pair<double, double>> shown; // value: total, longest (ms)
    double run = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        // A frame lasts until the next one starts, and the last one until the end of the picture.
        const double length = (i + 1 < frames.size() ? frames[i + 1].timeMs : endMs) - frames[i].timeMs;
        const int k = key(frames[i]);
        // The run grows while the key stays the same and starts afresh when it changes. A scene
        // shown for 2 s, left, and shown again for 5 s has a total of 7 s and a longest run of 5
        // s.
        run = i > 0 && key(frames[i - 1]) == k ? run + length : length;
        std::pair<double, double>& s = shown[k];
        s.first += length;
        s.second = std::max(s.second, run);
    }
    // Wrapped lines of "value total (longest)"; a scene and sub-mode pair is keyed (scene + 1) * 16 + sub-mode.
    std::string line = std::string("  ") + title + ":";
    for (const auto& [k, s] : shown) {
        char item[64];
        // The title decides how the key is read, so it has to match the caller's text exactly.
        // Scene 5 with sub-mode 2 is keyed 6 * 16 + 2 = 98, and 98 / 16 - 1 and 98 % 16 give both
        // back. This holds for sub-modes from 0 to 15.
        if (std::strcmp(title, "scene.sub-mode") == 0)
            std::snprintf(item, sizeof item, "  %d.%d %.1f s (%.1f)", k / 16 - 1, k % 16, s.first / 1000.0, s.second / 1000.0);
        else
            std::snprintf(item, sizeof item, "  %d %.1f s (%.1f)", k, s.first / 1000.0, s.second / 1000.0);
        if (line.size() + std::strlen(item) > 110) {
            std::printf("%s\n", line.c_str());
            // Continuation lines are indented by the two blanks, the title and the colon, so the
            // items stay in line.
            line = std::string(std::strlen(title) + 3, ' ');
        }
        line += item;
    }
    std::printf("%s\n", line.c_str());
}

// What answers a moment of the music in the picture: a change of scene, sub-mode, post effect or
// fade in the frame at or just after time `ms` (up to ANSWER_LATE_MS late), or else a burst of
// change there (at least ANSWER_BURST times the median change of the frames in [fromMs, toMs)).
// Empty when nothing does.
std::string answerAt(const std::vector<PictureFrame>& frames, double ms, double fromMs, double toMs) {
    size_t i = 0;
    while (i < frames.size() && frames[i].timeMs < ms - 0.5) ++i;
    // Changes are measured against the frame before, so a moment at the first frame, or after the
    // last one, has no answer.
    if (i == 0 || i >= frames.size()) return "";
    std::string what;
    double burst = 0;
    std::vector<float> changes;
    for (const PictureFrame& f : frames)
        if (f.timeMs >= fromMs && f.timeMs < toMs && f.change >= 0) changes.push_back(f.change);
    std::sort(changes.begin(), changes.end());
    // The middle value of the sorted changes, the upper of the two middle ones for an even count.
    // The median keeps a few large bursts from raising the level they are measured against.
    const double median = changes.empty() ? 0 : changes[changes.size() / 2];
    // For a beat at 76800 ms this takes the frames up to 76850 ms; at 30 fps, with a frame on the
    // beat, those are two frames.
    for (size_t k = i; k < frames.size() && frames[k].timeMs <= ms + ANSWER_LATE_MS; ++k) {
        const PictureFrame &a = frames[k - 1], &b = frames[k];
        // Adds a name once, even when it changes in both frames, and joins different names, as in
        // "scene+fade".
        const auto note = [&](bool changed, const char* name) {
            if (changed && what.find(name) == std::string::npos) what += what.empty() ? name : std::string("+") + name;
        };
        note(a.scene != b.scene, "scene");
        note(a.subMode != b.subMode, "sub-mode");
        note(a.postEffect != b.postEffect, "post effect");
        note(a.fade != b.fade, "fade");
        // The floor of 0.001 avoids a division by zero where the section hardly moves: with a
        // median of 0, a change of 5% counts as a burst of 50.
        if (b.change >= 0) burst = std::max(burst, b.change / std::max(median, 1e-3));
    }
    // A burst is reported only when nothing with a name has changed: a change of 10% against a
    // median of 4% gives "change x2.5".
    if (what.empty() && burst >= ANSWER_BURST) {
        char text[32];
        std::snprintf(text, sizeof text, "change x%.1f", burst);
        what = text;
    }
    return what;
}

// Pearson correlation of two equally long series (NAN when one is constant).
double seriesCorrelation(const std::vector<double>& a, const std::vector<double>& b) {
    // Works from running sums: the variance term is the sum of squares less the squared sum over
    // n. Fewer than three pairs, or lists of different length, give NAN.
    const double n = double(a.size());
    if (a.size() < 3 || a.size() != b.size()) return NAN;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (size_t i = 0; i < a.size(); ++i) sa += a[i], sb += b[i], saa += a[i] * a[i], sbb += b[i] * b[i], sab += a[i] * b[i];
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    if (va <= 1e-12 || vb <= 1e-12) return NAN;
    return (sab - sa * sb / n) / std::sqrt(va * vb);
}

// Returns the exit status, so that a caller can report and leave in one statement.
int reportFail(const std::string& message) {
    std::fprintf(stderr, "showreport: %s\n", message.c_str());
    return 1;
}

// One line of the closing list. The parts of report add theirs as they go, and the lines are
// printed together at the end.
struct Check {
    std::string what;
    bool pass;
};

// Prints the report section by section. frames must not be empty, since the start time comes from
// the first one. xmpSound, bassStem, kickStem and song may be null; the parts that need them are
// then left out or, for the bass, taken from the mix. All times are seconds or milliseconds on the
// picture's clock.
int report(const Options& o, const std::vector<PictureFrame>& frames, const Sound& sound,
           const std::vector<Section>& table, const Sound* xmpSound, const Sound* bassStem, const Sound* kickStem,
           const ModuleBars* song) {
    std::vector<Check> checks;
    const double startMs = frames.front().timeMs, endMs = pictureEndMs(frames);
    std::printf("SHOW REPORT  %.3f - %.3f s, %zu frames; sound %.3f - %.3f s at %d Hz, %d channel%s\n", startMs / 1000.0,
                endMs / 1000.0, frames.size(), sound.startSeconds, sound.startSeconds + sound.seconds(), sound.rate,
                sound.channels, sound.channels == 1 ? "" : "s");
    std::printf("a cell is blank when it shows only black (space, code 0 or 255 on black, or black on black);\n"
                "a colour is shown when it is visible in at least %.1f%% of the cells (mean over the second);\n"
                "greys: 0, 7, 8, 15; change: cells whose character or colour differs from the frame before\n\n",
                100.0 * o.colourMin);

    // ---- per second
    const std::vector<double> shortTerm = soundShortTermPerSecond(sound);
    std::FILE* csv = nullptr;
    if (o.csvFile) {
        csv = std::fopen(o.csvFile, "w");
        if (!csv) return reportFail(std::string(o.csvFile) + ": cannot write: " + std::strerror(errno));
        std::fprintf(csv, "second,non_blank,change,colours,short_term_lufs,scenes\n");
    }
    std::printf("PER SECOND\n  second  non-blank  change  colours           S LUFS  scenes  flags\n");
    // Rounded down, so a run from 12.5 s starts with second 12, which then holds only half a
    // second of frames.
    const int64_t firstSecond = static_cast<int64_t>(std::floor(startMs / 1000.0));
    // Moves forward with the seconds, so the frames are gone through once and not searched again
    // for each second.
    size_t at = 0;
    for (int64_t sec = firstSecond; sec * 1000.0 < endMs; ++sec) {
        while (at < frames.size() && frames[at].timeMs < sec * 1000) ++at;
        size_t last = at;
        while (last < frames.size() && frames[last].timeMs < (sec + 1) * 1000) ++last;
        if (last == at) continue;
        Mean nonBlank, change;
        for (size_t i = at; i < last; ++i) nonBlank.add(frames[i].nonBlank), change.add(frames[i].change);
        const std::array<bool, REPORT_COLOURS> shown = coloursShown(frames, at, last, o.colourMin);
        // Stays true while each colour shown is a grey. A second in which no colour reaches the
        // minimum is therefore grey too.
        bool grey = true;
        for (int c = 0; c < REPORT_COLOURS; ++c) grey = grey && (!shown[c] || REPORT_GREY[c]);
        // The short-term loudness at the end of this second of the sound.
        const double soundSecond = (sec + 1) - sound.startSeconds;
        // Entry k belongs to the end of second k + 1 of the sound. With a sound that starts at 10
        // s, the line for second 12 ends 3 s into it and uses entry 2.
        const int64_t k = static_cast<int64_t>(std::llround(soundSecond)) - 1;
        // When the sound starts between two whole seconds the entries do not line up with the
        // table's seconds. The figure is then NAN and its column stays blank.
        const double s = std::fabs(soundSecond - std::round(soundSecond)) < 1e-6 && k >= 0 &&
                                 k < static_cast<int64_t>(shortTerm.size())
                             ? shortTerm[static_cast<size_t>(k)]
                             : NAN;
        std::string flags;
        if (nonBlank.value() < EMPTY_LIMIT) flags += " empty";
        // A second without a change figure has the mean -1, which must not be taken for stillness.
        if (change.value() >= 0 && change.value() < STILL_LIMIT) flags += " still";
        if (grey) flags += " grey";
        const std::string scenes = scenesText(frames, at, last);
        std::printf("  %6lld  %9s  %6s  %s  %6s  %-6s %s\n", static_cast<long long>(sec), shareText(nonBlank.value()).c_str(),
                    shareText(change.value()).c_str(), coloursText(shown).c_str(),
                    std::isnan(s) ? "" : lufsText(s).c_str(), scenes.c_str(), flags.c_str());
        // The CSV holds plain shares from 0 to 1, with -1 for a missing one, not the percentages
        // of the printed table.
        if (csv)
            std::fprintf(csv, "%lld,%.4f,%.4f,%s,%s,%s\n", static_cast<long long>(sec), nonBlank.value(), change.value(),
                         coloursText(shown).c_str(), std::isnan(s) ? "" : lufsText(s).c_str(), scenes.c_str());
        at = last;
    }
    // Buffered lines may reach the disk only on closing, so a write error can first show here.
    if (csv && std::fclose(csv) != 0) return reportFail(std::string(o.csvFile) + ": cannot write");

    // ---- scenes as the dump shows them
    std::printf("\nSCENES (runs of one scene in the dump)\n  from       to         scene  non-blank  change  colours\n");
    for (size_t i = 0; i < frames.size();) {
        size_t j = i;
        while (j < frames.size() && frames[j].scene == frames[i].scene) ++j;
        Mean nonBlank, change;
        for (size_t k = i; k < j; ++k) nonBlank.add(frames[k].nonBlank), change.add(frames[k].change);
        // A run ends where the next one starts, so the listed times leave no gaps; the last run
        // ends with the picture.
        const double to = j < frames.size() ? frames[j].timeMs : endMs;
        std::printf("  %7.1f s  %7.1f s  %5d  %9s  %6s  %s\n", frames[i].timeMs / 1000.0, to / 1000.0, frames[i].scene,
                    shareText(nonBlank.value()).c_str(), shareText(change.value()).c_str(),
                    coloursText(coloursShown(frames, i, j, o.colourMin)).c_str());
        i = j;
    }

    // ---- what the run shows
    std::printf("\nSHOWN (total time and longest unbroken run of each; the dump does not carry the post effect's "
                "motion)\n");
    printShown(frames, endMs, "scene", [](const PictureFrame& f) { return int(f.scene); });
    printShown(frames, endMs, "scene.sub-mode", [](const PictureFrame& f) { return (f.scene + 1) * 16 + f.subMode; });
    printShown(frames, endMs, "post effect", [](const PictureFrame& f) { return int(f.postEffect); });
    printShown(frames, endMs, "fade", [](const PictureFrame& f) { return int(f.fade); });

    // ---- stretches
    std::printf("\nSTRETCHES\n");
    // Set by printStretches below, and used both for the lines here and for the closing checks.
    bool emptyPass, stillPass, greyPass;
    printStretches("nearly empty (under 10% non-blank) for 1 s or more", pictureEmptyStretches(frames, EMPTY_LIMIT), 1.0,
                   emptyPass);
    printStretches("nearly still (under 2% of the cells changing per frame) for 1 s or more",
                   pictureStillStretches(frames, STILL_LIMIT), 1.0, stillPass);
    printStretches("greys alone for 20 s or more", pictureGreyStretches(frames, o.colourMin), GREY_SECONDS, greyPass);
    std::printf("%s  no nearly empty stretch\n%s  no nearly still stretch\n%s  no 20 s in greys alone\n",
                emptyPass ? "PASS" : "FAIL", stillPass ? "PASS" : "FAIL", greyPass ? "PASS" : "FAIL");
    checks.push_back({"picture: no nearly empty stretch of 1 s", emptyPass});
    checks.push_back({"picture: no nearly still stretch of 1 s", stillPass});
    checks.push_back({"picture: no 20 s in greys alone", greyPass});

    // ---- sections
    const double soundStart = sound.startSeconds, soundEnd = sound.startSeconds + sound.seconds();
    // A section cut to the part the sound covers. The pointer leads into table, and the section's
    // index is worked out from it further down, so the table must stay as it is meanwhile. part
    // tells that the run cuts something off.
    struct Placed {
        const Section* section;
        double from, to;
        bool part;
    };
    std::vector<Placed> placed;
    for (size_t i = 0; i < table.size(); ++i) {
        const double from = table[i].bar * o.barSeconds;
        const double to = i + 1 < table.size() ? table[i + 1].bar * o.barSeconds : soundEnd;
        const double a = std::max(from, soundStart), b = std::min(to, soundEnd);
        // Leaves out sections outside the sound, whose length comes out negative, and slivers
        // under 50 ms. A sound from 72 to 80 s keeps the build as 72 to 76.8 s and the first drop
        // as 76.8 to 80 s, both marked as parts.
        if (b - a < 0.05) continue;
        placed.push_back({&table[i], a, b, a > from + 1e-6 || b < to - 1e-6});
    }
    std::printf("\nSECTIONS (bars of %.2f s%s)\n", o.barSeconds, o.sectionsFile ? ", from the section table" : "");
    std::printf("  section        kind   bars      from     to       I LUFS  S max  TP dBTP  <100Hz  >2kHz  bass Hz   <60Hz  L/R corr\n");
    // Collects the power of the beat sections. Shares are formed from these sums afterwards, so a
    // section weighs by its power and not merely as one share among several.
    Spectrum beat{};
    std::vector<double> beatBass, beatKick;
    // Start in reverse order, so that the first value sets both ends. corrLow <= corrHigh later
    // serves as the test that some beat section gave a correlation.
    double corrLow = HUGE_VAL, corrHigh = -HUGE_VAL, lowLow = HUGE_VAL, lowHigh = -HUGE_VAL;
    for (const Placed& p : placed) {
        const Loudness l = soundLoudness(sound, p.from, p.to);
        const Spectrum sp = soundSpectrum(sound, p.from, p.to, o.kickLow, o.kickHigh);
        // The bass's pitch from the bass part alone where the module is at hand, else from the mix.
        const Spectrum bassSp = bassStem ? soundSpectrum(*bassStem, p.from, p.to, 0, 0) : sp;
        const double corr = soundCorrelation(sound, p.from, p.to);
        const size_t index = static_cast<size_t>(p.section - table.data());
        // The first bar of the next section, or for the last section the bar at which the sound
        // ends.
        const double nextBar = index + 1 < table.size() ? table[index + 1].bar : p.to / o.barSeconds;
        char bars[32];
        // The label names whole bars with the last one included: a section from bar 48 with the
        // next at 68 reads "48-67". It gives the section's own bars even when the run covers only
        // a part.
        std::snprintf(bars, sizeof bars, "%g-%g", p.section->bar, std::ceil(nextBar) - 1);
        const char* kind = "other";
        for (const SectionKindName& k : SECTION_KINDS)
            if (k.kind == p.section->kind) kind = k.name;
        char bassHz[16] = "-";
        if (!bassSp.bassPeaks.empty()) std::snprintf(bassHz, sizeof bassHz, "%.1f", bassSp.bassMedian);
        std::printf("  %-14.14s %-6s %-9s %7.1f  %7.1f  %6s  %5s  %7s  %6s  %5s  %7s  %6s  %8.2f%s\n", p.section->name.c_str(),
                    kind, bars, p.from, p.to, lufsText(l.integrated).c_str(), lufsText(l.shortTermMax).c_str(),
                    lufsText(l.truePeak).c_str(), shareText(sp.lowShare).c_str(), shareText(sp.highShare).c_str(),
                    bassHz, bassSp.bassPeaks.empty() ? "-" : shareText(bassSp.bassBelow60).c_str(), corr,
                    p.part ? "  (part)" : "");
        if (isBeat(p.section->kind)) {
            beat.lowPower += sp.lowPower, beat.highPower += sp.highPower, beat.totalPower += sp.totalPower;
            beatBass.insert(beatBass.end(), bassSp.bassPeaks.begin(), bassSp.bassPeaks.end());
            if (kickStem) {
                // The kick part is alone here, so no band has to be left out of the peak search.
                const Spectrum k = soundSpectrum(*kickStem, p.from, p.to, 0, 0);
                beatKick.insert(beatKick.end(), k.bassPeaks.begin(), k.bassPeaks.end());
            }
            // A correlation that is not finite is kept out, so that it cannot upset the lowest and
            // highest values.
            if (std::isfinite(corr)) corrLow = std::min(corrLow, corr), corrHigh = std::max(corrHigh, corr);
            lowLow = std::min(lowLow, sp.lowShare), lowHigh = std::max(lowHigh, sp.lowShare);
        }
    }

    // ---- the whole
    const Loudness whole = soundLoudness(sound, soundStart, soundEnd);
    // Measured afresh over the whole sound, because the sums above cover the beat sections alone.
    const Spectrum wholeSpectrum = soundSpectrum(sound, soundStart, soundEnd, o.kickLow, o.kickHigh);
    std::printf("\nWHOLE\n");
    std::printf("  integrated loudness  %s LUFS\n  loudness range       %.1f LU\n  true peak            %s dBTP\n",
                lufsText(whole.integrated).c_str(), whole.range, lufsText(whole.truePeak).c_str());
    std::printf("  length               %.1f s\n", sound.seconds());
    std::printf("  power below 100 Hz   %s of the whole", shareText(wholeSpectrum.lowShare).c_str());
    if (beat.totalPower > 0)
        std::printf("; %s in the beat sections (%s to %s by section)", shareText(beat.lowPower / beat.totalPower).c_str(),
                    shareText(lowLow).c_str(), shareText(lowHigh).c_str());
    std::printf("\n  power above 2 kHz    %s of the whole", shareText(wholeSpectrum.highShare).c_str());
    if (beat.totalPower > 0) std::printf("; %s in the beat sections", shareText(beat.highPower / beat.totalPower).c_str());
    std::printf("\n");
    // NAN stands for no known kick pitch. The comparison with the bass further down is printed
    // only when this is finite.
    double kickMedian = NAN;
    if (!beatKick.empty()) {
        // Sorted so that the median and the 10% and 90% points can be read by index: of 200 peaks,
        // entries 100, 20 and 180.
        std::sort(beatKick.begin(), beatKick.end());
        kickMedian = beatKick[beatKick.size() / 2];
        std::printf("  kick pitch           median %.1f Hz in the beat sections, 10-90%% of them %.1f-%.1f Hz\n"
                    "                       (the kick part alone: its strongest peak in 30-250 Hz per 0.37 s)\n",
                    kickMedian, beatKick[beatKick.size() / 10], beatKick[beatKick.size() * 9 / 10]);
    }
    double bassBelow55 = NAN;
    if (!beatBass.empty()) {
        std::sort(beatBass.begin(), beatBass.end());
        const double n = double(beatBass.size());
        // The share of peaks strictly under a frequency, found by binary search, which needs the
        // sorted list. For 50, 54, 55 and 60 Hz the share below 55 Hz is 2 / 4.
        const auto below = [&](double hz) { return double(std::lower_bound(beatBass.begin(), beatBass.end(), hz) - beatBass.begin()) / n; };
        bassBelow55 = below(55.0);
        std::printf("  bass pitch           median %.1f Hz in the beat sections, %s below 55 Hz, %s below 60 Hz", beatBass[beatBass.size() / 2],
                    shareText(bassBelow55).c_str(), shareText(below(60.0)).c_str());
        // The difference of two such shares is the share from 3 Hz under the kick's median up to,
        // but not including, 3 Hz above it.
        if (std::isfinite(kickMedian))
            std::printf(", %s within 3 Hz of the kick's", shareText(below(kickMedian + 3.0) - below(kickMedian - 3.0)).c_str());
        if (bassStem)
            std::printf("\n                       (the bass part alone: its strongest peak in 30-250 Hz per 0.37 s)\n");
        else
            std::printf("\n                       (the mix's strongest peak in 30-250 Hz per 0.37 s, off the kick's %g-%g Hz)\n",
                        o.kickLow, o.kickHigh);
    }
    const double wholeCorr = soundCorrelation(sound, soundStart, soundEnd);
    std::printf("  L/R correlation      %.2f for the whole", wholeCorr);
    if (corrLow <= corrHigh) std::printf("; %.2f to %.2f in the beat sections", corrLow, corrHigh);
    std::printf("\n");

    // ---- drops
    std::printf("\nDROPS (each drop's first bar against the bar before it: the loudness of the bar itself, and the\n"
                "short-term loudness (3 s) at the end of each; LUFS, rise in LU)\n");
    std::printf("  drop            bar before                    bar    S end   first bar  bar    S end   rise   "
                "S rise  quietest 400 ms before\n");
    bool dropsPass = true;
    int32_t drops = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].kind != SectionKind::Drop) continue;
        const double start = table[i].bar * o.barSeconds;
        // Both bars have to lie inside the sound. The drop at 76.8 s needs 75.2 to 78.4 s; a run
        // that starts later than that leaves it out of the table and of the check.
        if (start - o.barSeconds < soundStart - 1e-6 || start + o.barSeconds > soundEnd + 1e-6) continue;
        const double before = soundBlockLoudness(sound, start - o.barSeconds, start);
        const double first = soundBlockLoudness(sound, start, start + o.barSeconds);
        const double beforeS = soundBlockLoudness(sound, start - 3.0, start);
        // The 3 s window is longer than a bar of 1.6 s. For the drop at 76.8 s it covers 75.4 to
        // 78.4 s, of which 1.4 s lie before the drop, so the short-term rise shows less of the
        // step than the bars do.
        const double firstS = soundBlockLoudness(sound, start + o.barSeconds - 3.0, start + o.barSeconds);
        const double quiet = soundMomentaryMin(sound, start - o.barSeconds, start);
        const double rise = first - before;
        ++drops;
        // One drop that rises too little fails the check for all of them.
        dropsPass = dropsPass && rise >= DROP_RISE_LU;
        std::printf("  %-14.14s  %6.1f-%6.1f s %-13.13s %6s  %6s  %6.1f s  %6s  %6s  %+5.1f  %+5.1f   %s\n",
                    table[i].name.c_str(), start - o.barSeconds, start, i > 0 ? table[i - 1].name.c_str() : "",
                    lufsText(before).c_str(), lufsText(beforeS).c_str(), start, lufsText(first).c_str(),
                    lufsText(firstS).c_str(), rise, firstS - beforeS, lufsText(quiet).c_str());
    }
    if (drops == 0) std::printf("  (no drop inside the run)\n");

    // ---- the picture against the music, per section
    std::printf("\nPICTURE AND MUSIC (per section: the picture's figures; the correlation of the cells changing per\n"
                "frame with the rise of the music's power into that frame; what answers the section's start and,\n"
                "in a drop, each bar's downbeat: a scene, sub-mode, post effect or fade change within %.0f ms, or a\n"
                "burst of change at least %.0f times the section's median)\n", ANSWER_LATE_MS, ANSWER_BURST);
    std::printf("  section        non-blank  change  onset corr  start answered by     downbeats answered\n");
    bool downbeatsPass = true;
    int32_t downbeatBars = 0;
    for (const Placed& p : placed) {
        const double fromMs = p.from * 1000.0, toMs = p.to * 1000.0;
        Mean nonBlank, change;
        std::vector<double> onsets, changes;
        // The mean time between frames in seconds, 0.033 for 300 frames in 10 s. A single frame
        // gives no spacing, so 30 fps is assumed.
        const double period = frames.size() > 1 ? (endMs - startMs) / double(frames.size()) / 1000.0 : 1.0 / 30.0;
        for (const PictureFrame& f : frames) {
            if (f.timeMs < fromMs || f.timeMs >= toMs) continue;
            // Added before the test below, so frames without enough sound before them still count
            // in the section's means.
            nonBlank.add(f.nonBlank), change.add(f.change);
            const double t = f.timeMs / 1000.0;
            // The rise compares two periods of sound before the frame, so both have to lie inside
            // the sound.
            if (f.change < 0 || t - 2 * period < soundStart) continue;
            const double rise = soundPowerDb(sound, t - period, t) - soundPowerDb(sound, t - 2 * period, t - period);
            // A fall in power counts as no onset. Both lists grow together here, which keeps them
            // equally long for seriesCorrelation.
            onsets.push_back(std::max(rise, 0.0));
            changes.push_back(f.change);
        }
        if (nonBlank.n == 0) continue;
        const double corr = seriesCorrelation(onsets, changes);
        // A section that starts with the run has no frame before it to answer against.
        std::string start = fromMs > startMs + 0.5 ? answerAt(frames, fromMs, fromMs, toMs) : "(start of the run)";
        // Shouted in capitals so that a section start without an answer stands out in the table.
        if (start.empty()) start = "NOTHING";
        std::string beats = "";
        if (p.section->kind == SectionKind::Drop) {
            int32_t bars = 0, answered = 0;
            std::string missed;
            // Takes the bars that lie wholly inside the placed part. A run starting at 77.5 s, bar
            // 48.4, begins with bar 49 at 78.4 s. The small tolerances keep rounding from losing a
            // bar that starts or ends exactly on the edge.
            for (double bar = std::ceil(p.from / o.barSeconds - 1e-6); (bar + 1) * o.barSeconds <= p.to + 1e-6; bar += 1) {
                const double ms = bar * o.barSeconds * 1000.0;
                // The first frame of the run has none before it, so a downbeat there cannot be
                // judged and is not counted.
                if (ms <= startMs + 0.5) continue;
                ++bars;
                if (!answerAt(frames, ms, fromMs, toMs).empty()) {
                    ++answered;
                } else {
                    char when[16];
                    std::snprintf(when, sizeof when, " %.1f", ms / 1000.0);
                    missed += when;
                }
            }
            beats = std::to_string(answered) + " of " + std::to_string(bars);
            if (!missed.empty()) beats += "; not at" + missed + " s";
            // A drop without a whole bar has 0 of 0 answered and leaves the result alone;
            // downbeatBars decides whether the check appears at all.
            downbeatsPass = downbeatsPass && answered == bars;
            downbeatBars += bars;
        }
        char corrText[16] = "-";
        if (!std::isnan(corr)) std::snprintf(corrText, sizeof corrText, "%+.2f", corr);
        std::printf("  %-14.14s %9s  %6s  %10s  %-20s  %s\n", p.section->name.c_str(), shareText(nonBlank.value()).c_str(),
                    shareText(change.value()).c_str(), corrText, start.c_str(), beats.c_str());
    }
    if (downbeatBars > 0) checks.push_back({"picture: an answer on the downbeat of every bar in the drops", downbeatsPass});

    // ---- replays in the module
    if (song) {
        const ModuleBars* bars = song;
        std::printf("\nREPLAYS (runs of %d bars or more that play earlier bars again: per channel at least %.0f%% of the\n"
                    "notes and commands alike on average; the whole module, %d bars of %d rows)\n",
                    MODULE_REPLAY_MIN_BARS, 100.0 * MODULE_REPLAY_ALIKE, bars->bars, bars->rowsPerBar);
        double replayed = 0;
        bool longReplay = false;
        // The bar length follows from the module's own rows here, not from --bar-seconds, and the
        // times count from the start of the module.
        const double barLength = bars->rowSeconds * bars->rowsPerBar;
        for (const ModuleReplay& r : bars->replays) {
            std::printf("  bars %3d-%3d (%6.1f-%6.1f s) replay bars %3d-%3d  %5.1f%% alike\n", r.bar, r.bar + r.bars - 1,
                        r.bar * barLength, (r.bar + r.bars) * barLength, r.of, r.of + r.bars - 1, 100.0 * r.alike);
            replayed += r.bars * barLength;
            // The 4 belongs to the text of the check below. Shorter replays are listed and added
            // to the total, but do not fail it.
            longReplay = longReplay || r.bars >= 4;
        }
        std::printf("  %.1f s replayed in all\n", replayed);
        checks.push_back({"music: no 4-bar block replayed near-verbatim", !longReplay});
    }

    // ---- the other player
    if (xmpSound) {
        // Measured over its full length from its own start, whatever part of the show the run
        // covers.
        const Loudness x = soundLoudness(*xmpSound, 0, xmpSound->seconds());
        std::printf("\nXMP (the whole module as xmp renders it)\n");
        std::printf("  integrated loudness  %s LUFS\n  true peak            %s dBTP\n  length               %.1f s\n",
                    lufsText(x.integrated).c_str(), lufsText(x.truePeak).c_str(), xmpSound->seconds());
        checks.push_back({"music: true peak at most -1 dBTP in xmp", x.truePeak <= TARGET_PEAK_DBTP});
    }

    // ---- checks
    if (drops > 0) checks.push_back({"music: every drop's first bar at least 3 LU above the bar before", dropsPass});
    // This check and the next two are made in every report. Those with a condition in front are
    // left out when the run holds nothing to judge them by, so the list varies in length.
    checks.push_back({"music: integrated loudness -16 to -14 LUFS",
                      whole.integrated >= TARGET_LUFS_LOW && whole.integrated <= TARGET_LUFS_HIGH});
    checks.push_back({"music: loudness range at least 6 LU", whole.range >= TARGET_RANGE_LU});
    checks.push_back({"music: true peak at most -1 dBTP", whole.truePeak <= TARGET_PEAK_DBTP});
    if (beat.totalPower > 0)
        checks.push_back({"music: under 40% of the power below 100 Hz in the beat sections",
                          beat.lowPower / beat.totalPower < TARGET_LOW_SHARE});
    // The highest value of the beat sections decides, so a single section that is too close to
    // mono fails the check.
    if (corrLow <= corrHigh)
        checks.push_back({"music: L/R correlation at most 0.85 in the beat sections", corrHigh <= TARGET_CORRELATION});
    // "Mostly" means that less than half of the peaks lie below 55 Hz.
    if (std::isfinite(bassBelow55))
        checks.push_back({"music: the bass mostly at or above 55 Hz in the beat sections", bassBelow55 < 0.5});
    std::printf("\nCHECKS\n");
    for (const Check& c : checks) std::printf("%s  %s\n", c.pass ? "PASS" : "FAIL", c.what.c_str());
    // A FAIL line does not change the exit status: 0 says that the report was made, 1 comes from
    // reportFail and 2 from a wrong command line.
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        // What the error message says the option needs. The branches below replace it where they
        // can be more exact.
        const char* wants = "a value";
        // Reads the next argument as a number and steps over it only on success. It also
        // overwrites wants, so a branch with a wording of its own has to set it after this call.
        const auto number = [&](double* out) {
            wants = "a number";
            if (!hasValue || !parseNumber(argv[i + 1], out)) return false;
            ++i;
            return true;
        };
        // Takes the next argument as it stands, even when it looks like an option, and leaves
        // wants alone.
        const auto text = [&](const char** out) {
            if (!hasValue) return false;
            *out = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "-h" || a == "--help") {
            std::printf("%s\n%s", USAGE, HELP);
            return 0;
        } else if (a == "--from" || a == "--to") {
            ok = number(a == "--from" ? &o.from : &o.to);
            wants = "a number of seconds, 0 or more";
            ok = ok && (a == "--from" ? o.from : o.to) >= 0;
        } else if (a == "--bar-seconds") {
            ok = number(&o.barSeconds) && o.barSeconds > 0;
        } else if (a == "--colour-min") {
            ok = number(&o.colourMin);
            wants = "a share from 0 to 1";
            ok = ok && o.colourMin >= 0 && o.colourMin <= 1;
        } else if (a == "--kick") {
            const char* k = nullptr;
            wants = "LOW-HIGH in Hz";
            // "40-50" sets both ends. An equal pair is accepted, a falling one is not.
            ok = text(&k) && std::sscanf(k, "%lf-%lf", &o.kickLow, &o.kickHigh) == 2 && o.kickLow <= o.kickHigh;
        } else if (a == "--program") {
            ok = text(&o.program);
        } else if (a == "--data") {
            ok = text(&o.dataDir);
        } else if (a == "--dump") {
            ok = text(&o.dumpFile);
        } else if (a == "--wav") {
            ok = text(&o.wavFile);
        } else if (a == "--sections") {
            ok = text(&o.sectionsFile);
        } else if (a == "--csv") {
            ok = text(&o.csvFile);
        } else if (a == "--module") {
            ok = text(&o.moduleFile);
        } else if (a == "--bass-part") {
            ok = text(&o.bassPart);
        } else if (a == "--kick-part") {
            ok = text(&o.kickPart);
        } else if (a == "--xmp") {
            o.xmp = true;
        } else {
            std::fprintf(stderr, "showreport: unknown option %s\n%s", a.c_str(), USAGE);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "showreport: %s needs %s\n%s", a.c_str(), wants, USAGE);
            return 2;
        }
    }
    // The two files come from one run, so giving just one of them is refused.
    if ((o.dumpFile == nullptr) != (o.wavFile == nullptr)) {
        std::fprintf(stderr, "showreport: --dump and --wav go together\n%s", USAGE);
        return 2;
    }
    // Compared only when both are given, since -1 stands for a missing one.
    if (o.from >= 0 && o.to >= 0 && o.to <= o.from) {
        std::fprintf(stderr, "showreport: --to must come after --from\n%s", USAGE);
        return 2;
    }

    std::vector<Section> table = sectionsDefault();
    std::string error;
    if (o.sectionsFile && !sectionsLoad(o.sectionsFile, table, error)) return reportFail(error);

    // Without files of an earlier run, the show runs offline into a temporary folder.
    std::string temp;
    // Removes the temporary folder and does nothing while none has been made. rmdir works on an
    // empty folder alone, so a new temporary file has to be added to this list of names. Files
    // given with --dump and --wav are not touched.
    const auto cleanUp = [&]() {
        if (temp.empty()) return;
        for (const char* name : {"/cells.dump", "/music.wav", "/xmp.wav"}) unlink((temp + name).c_str());
        rmdir(temp.c_str());
    };
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string pattern = std::string(tmpdir && tmpdir[0] ? tmpdir : "/tmp") + "/showreport.XXXXXX";
    // Needed with --xmp as well, even on an earlier run's files, because xmp writes a WAV of its
    // own.
    if (!o.dumpFile || o.xmp) {
        // mkdtemp replaces the six X in place, so it needs a buffer that can be written, with a
        // zero at the end.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        // Before the folder is made, so that no signal can end the program between making it and
        // removing it.
        reportCatchSignals(true);
        if (!mkdtemp(name.data())) return reportFail(pattern + ": cannot make a folder: " + std::strerror(errno));
        temp = name.data();
    }
    const char* const INTERRUPTED = "interrupted: the temporary files were removed";
    std::string dumpPath = o.dumpFile ? o.dumpFile : temp + "/cells.dump";
    std::string wavPath = o.wavFile ? o.wavFile : temp + "/music.wav";
    if (!o.dumpFile) {
        std::vector<std::string> args = {o.program ? o.program : programBeside(), "--dump", dumpPath, "--wav", wavPath};
        if (o.dataDir) args.insert(args.end(), {"--data", o.dataDir});
        if (o.from >= 0) args.insert(args.end(), {"--from", numberText(o.from)});
        if (o.to >= 0) args.insert(args.end(), {"--to", numberText(o.to)});
        const int rc = runProgram(args);
        // Asked before the exit status: an interrupted program usually fails too, and the message
        // should name the real cause.
        if (reportSignal) {
            cleanUp();
            return reportFail(INTERRUPTED);
        }
        if (rc != 0) {
            cleanUp();
            return reportFail(args[0] + (rc < 0 ? ": cannot be started" : ": the offline run failed (exit status " +
                                                                               std::to_string(rc) + ")"));
        }
    }
    std::vector<PictureFrame> frames;
    Sound sound;
    Sound xmpSound;
    // The second load is skipped when the first fails, so error keeps the message of the first
    // failure.
    bool ok = pictureLoad(dumpPath.c_str(), frames, error) && soundLoad(wavPath.c_str(), sound, error);
    // Puts the sound on the picture's clock: with a first frame at 60000 ms, the first sample
    // stands at 60.0 s. Everything in report that compares the two relies on this.
    if (ok) sound.startSeconds = frames.front().timeMs / 1000.0;
    const std::string module =
        o.moduleFile ? o.moduleFile : std::string(o.dataDir ? o.dataDir : ".") + "/" + MODULE_FILE;
    if (ok && o.xmp) {
        const std::string xmpPath = temp + "/xmp.wav";
        const int rc = runProgram({"xmp", "--quiet", "-o", xmpPath, module});
        // -1 means that xmp could not be started, other values are its exit status. Since --xmp
        // was asked for, either one ends the report.
        if (rc != 0) {
            error = "xmp " + module + (rc < 0 ? ": cannot be started" : ": failed (exit status " + std::to_string(rc) + ")");
            ok = false;
        }
        ok = ok && soundLoad(xmpPath.c_str(), xmpSound, error);
    }
    // The bass and the kick alone, for their pitch. Without the module (or such parts in it) the
    // bass is looked for in the mix; a module asked for by name must be there.
    Sound bassStem, kickStem;
    bool haveBass = false, haveKick = false, haveBars = false;
    ModuleBars moduleBars;
    if (ok) {
        struct stat st {};
        // A default module that is not there is passed over without a word. One named with
        // --module goes on to the calls below, whose messages then tell what is wrong.
        if (o.moduleFile || stat(module.c_str(), &st) == 0) {
            std::string stemError;
            // The parts are needed up to the end of the run, with one second to spare: a run from
            // 60 to 90 s asks for 91 s.
            const double until = sound.startSeconds + sound.seconds() + 1.0;
            haveBass = soundStem(module.c_str(), o.bassPart, until, bassStem, stemError);
            if (!haveBass) std::fprintf(stderr, "showreport: %s; the bass is looked for in the mix\n", stemError.c_str());
            // The kick is tried only after the bass was found. Failures in this block are printed
            // as notes and leave ok alone, so the report goes on with what there is.
            haveKick = haveBass && soundStem(module.c_str(), o.kickPart, until, kickStem, stemError);
            if (haveBass && !haveKick) std::fprintf(stderr, "showreport: %s\n", stemError.c_str());
            // Independent of the two parts: the replays can be reported even when neither was
            // found.
            haveBars = moduleBarsLoad(module.c_str(), o.barSeconds, moduleBars, stemError);
            if (!haveBars) std::fprintf(stderr, "showreport: %s\n", stemError.c_str());
        }
    }
    // Everything is in memory by now, so the files can go, whether the loading worked or not.
    cleanUp();
    // Only after the removal, since from here on a signal ends the program at once. One that came
    // during the loading was merely noted, and the next line acts on it.
    reportCatchSignals(false);
    if (reportSignal) return reportFail(INTERRUPTED);
    if (!ok) return reportFail(error);
    return report(o, frames, sound, table, o.xmp ? &xmpSound : nullptr, haveBass ? &bassStem : nullptr,
                  haveKick ? &kickStem : nullptr, haveBars ? &moduleBars : nullptr);
}
