#include "platform/recording.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// H.264 settings of a video to share (see videoOpen).
constexpr const char* VIDEO_SHARE_CRF = "41";
constexpr const char* VIDEO_SHARE_PRESET = "medium";
constexpr const char* VIDEO_SHARE_TUNE = "psnr";
// The deblocking filter smooths the edges of the glyphs that the pictures are made of: without it
// the same size comes out about 15% closer to the frames.
constexpr const char* VIDEO_SHARE_X264 = "no-deblock=1";
// AV1 settings of a small video that stays sharp: the encoder's screen-content tools (a palette of
// a few colours a block, copies of blocks within the frame) fit pictures made of glyphs in sixteen
// colours far better than H.264 can. Chosen by measurement on the busiest ten seconds: preset 7
// gives the size of the H.264 share setting at a sixth of its error; preset 8 comes out 40% larger
// at the same rate factor, preset 6 30% smaller but at 2.3 times the time.
constexpr const char* VIDEO_SHARP_CRF = "46";
constexpr const char* VIDEO_SHARP_PRESET = "7";
constexpr const char* VIDEO_SHARP_PARAMS = "scm=1";

void say(char* error, int32_t size, const char* format, const char* path, const char* why) {
    if (error && size > 0) std::snprintf(error, static_cast<size_t>(size), format, path, why);
}

bool openTemp(RecordingFile* out, const char* path, char* error, int32_t errorSize) {
    *out = RecordingFile{};
    if (std::strlen(path) >= sizeof out->path || !recordingTempName(path, out->tempPath, sizeof out->tempPath)) {
        say(error, errorSize, "%s: %s", path, "the name is too long");
        return false;
    }
    std::strcpy(out->path, path);
    out->file = std::fopen(out->tempPath, "wb");
    if (!out->file) {
        say(error, errorSize, "%s: cannot write: %s", path, std::strerror(errno));
        return false;
    }
    return true;
}

// JSON string contents for arbitrary bytes of UTF-8 text: quotes, backslashes and control bytes
// escaped, everything else as it is.
void jsonEscape(std::string& out, const char* bytes, size_t length) {
    static const char HEX[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

bool writeAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

enum class Target : int32_t { MISSING, REGULAR, OTHER };

// What `path` names once symbolic links are followed: nothing, a regular file (or a folder, which
// the rename then refuses with a clear error), or something else such as a device, a FIFO or the
// pipe behind /dev/stdout.
Target targetKind(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) return Target::MISSING;
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) ? Target::REGULAR : Target::OTHER;
}

// ".STEM.part.EXT" (plus `tag` before ".part") in `folder` (dirLength bytes, slash included).
bool tempNameIn(const char* folder, size_t dirLength, const char* base, const char* tag, char* temp, size_t size) {
    const char* dot = std::strrchr(base, '.');
    const size_t stemLength = dot && dot != base ? static_cast<size_t>(dot - base) : std::strlen(base);
    const int n = std::snprintf(temp, size, "%.*s.%.*s%s.part%s", static_cast<int>(dirLength), folder,
                                static_cast<int>(stemLength), base, tag, dot && dot != base ? dot : "");
    return n > 0 && static_cast<size_t>(n) < size;
}

// The texts of the frames' size and rate that ffmpeg's arguments point to.
struct VideoInput {
    char size[32];
    char rate[16];
};

// ffmpeg's arguments up to its input: 4:2:0 frames of width x height at fps on its standard input.
std::vector<const char*> videoInputArgs(VideoInput& input, int32_t width, int32_t height, int32_t fps) {
    std::snprintf(input.size, sizeof input.size, "%dx%d", width, height);
    std::snprintf(input.rate, sizeof input.rate, "%d", fps);
    return {"ffmpeg",   "-nostdin", "-hide_banner", "-loglevel", "error", "-y",       "-f", "rawvideo",
            "-pix_fmt", "yuv420p",  "-s",           input.size,  "-r",    input.rate, "-i", "pipe:0"};
}

// The encoder's part of ffmpeg's arguments for a quality: codec and settings. `finished` adds what
// only the file that is played needs (the index at the front of an .mp4).
void videoCodecArgs(std::vector<const char*>& args, VideoQuality quality, bool webm, bool finished) {
    const char* codec = quality == VideoQuality::SHARP ? "libsvtav1" : webm ? "libvpx-vp9" : "libx264";
    args.insert(args.end(), {"-c:v", codec, "-pix_fmt", "yuv420p"});
    if (quality == VideoQuality::SHARP) {
        args.insert(args.end(), {"-crf", VIDEO_SHARP_CRF, "-preset", VIDEO_SHARP_PRESET, "-svtav1-params",
                                 VIDEO_SHARP_PARAMS});
    } else if (webm) {
        args.insert(args.end(), {"-b:v", "0"});
    } else if (quality == VideoQuality::HIGH) {
        args.insert(args.end(), {"-crf", "18"});
    } else {
        // Chosen by measurement over the whole show: about 130 MB, the size a site takes
        // comfortably.
        args.insert(args.end(), {"-crf", VIDEO_SHARE_CRF, "-preset", VIDEO_SHARE_PRESET, "-tune",
                                 VIDEO_SHARE_TUNE, "-x264-params", VIDEO_SHARE_X264});
    }
    // The index at the front, so that a browser starts playing before the end arrives.
    if (finished && !webm) args.insert(args.end(), {"-movflags", "+faststart"});
}

void videoSoundArgs(std::vector<const char*>& args, bool webm, const char* output) {
    args.insert(args.end(), {"-c:a", webm ? "libopus" : "aac", "-b:a", "192k", "-shortest", output, nullptr});
}

// Starts ffmpeg with `args`; with `frames` its standard input is the pipe that video->pipe writes
// to. The arguments go to ffmpeg as they are, with no shell in between, so no file name can change
// what runs.
bool videoSpawn(VideoWriter* video, const char* program, const std::vector<const char*>& args, bool frames,
                const char* shown, char* error, int32_t errorSize) {
    int fds[2] = {-1, -1};
    if (frames && ::pipe(fds) != 0) {
        say(error, errorSize, "%s: cannot start ffmpeg: %s", shown, std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (frames) {
        fcntl(fds[1], F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    }
    // The AV1 encoder library prints its settings on the standard error unless told to report
    // errors only.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    char svtLog[] = "SVT_LOG=1";
    if (!std::getenv("SVT_LOG")) env.push_back(svtLog);
    env.push_back(nullptr);
    const int rc = posix_spawn(&video->pid, program, &actions, nullptr, const_cast<char* const*>(args.data()),
                               env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (frames) close(fds[0]);
    if (rc != 0) {
        if (frames) close(fds[1]);
        video->pid = -1;
        say(error, errorSize, "%s: cannot start ffmpeg: %s", shown, std::strerror(rc));
        return false;
    }
    video->pipe = frames ? fds[1] : -1;
    // A dying encoder must show up as a failed write, not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

// The container of a video's name: .mp4 or .webm; false for anything else.
bool videoContainer(const char* path, bool& webm, char* error, int32_t errorSize) {
    const char* dot = std::strrchr(path, '.');
    webm = dot && std::strcmp(dot, ".webm") == 0;
    if (!dot || (!webm && std::strcmp(dot, ".mp4") != 0)) {
        say(error, errorSize, "%s: %s", path, "a video is written as .mp4 or .webm");
        return false;
    }
    return true;
}

bool videoProgram(char* program, size_t size, const char* shown, char* error, int32_t errorSize) {
    if (videoFindFfmpeg(program, size)) return true;
    say(error, errorSize, "%s: %s", shown,
        "the ffmpeg program is needed (install the Debian package ffmpeg)");
    return false;
}

bool videoWait(pid_t pid) {
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool recordingTempName(const char* path, char* temp, size_t size) {
    const Target kind = targetKind(path);
    char resolved[PATH_MAX];
    // Through a symbolic link to a file the temporary goes beside the file itself, so that the
    // rename replaces the file and leaves the link as it was.
    if (kind == Target::REGULAR && realpath(path, resolved)) path = resolved;
    const char* slash = std::strrchr(path, '/');
    const char* base = slash ? slash + 1 : path;
    if (kind != Target::OTHER) {
        return tempNameIn(path, slash ? static_cast<size_t>(slash - path + 1) : 0, base, "", temp, size);
    }
    // A device or pipe is written into at the end; its folder (/dev) is no place for a temporary,
    // so that goes to the temporary folder under a name of its own for each output of the run.
    static std::atomic<int32_t> serial{0};
    const char* folder = std::getenv("TMPDIR");
    if (!folder || folder[0] != '/') folder = "/tmp";
    char tag[48];
    std::snprintf(tag, sizeof tag, ".%ld.%d", static_cast<long>(getpid()), ++serial);
    std::string dir = folder;
    if (dir.back() != '/') dir += '/';
    return tempNameIn(dir.c_str(), dir.size(), base, tag, temp, size);
}

bool recordingCommit(const char* tempPath, const char* path) {
    const Target kind = targetKind(path);
    if (kind != Target::OTHER) {
        char resolved[PATH_MAX];
        if (kind == Target::REGULAR && realpath(path, resolved)) path = resolved;
        return std::rename(tempPath, path) == 0;
    }
    const int in = open(tempPath, O_RDONLY | O_CLOEXEC);
    const int out = in < 0 ? -1 : open(path, O_WRONLY | O_CLOEXEC);
    bool ok = in >= 0 && out >= 0;
    uint8_t buffer[65536];
    while (ok) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = writeAll(out, buffer, static_cast<size_t>(n));
    }
    const int saved = errno;
    if (out >= 0 && close(out) != 0) ok = false;
    if (in >= 0) close(in);
    unlink(tempPath);
    errno = saved;
    return ok;
}

bool castOpen(RecordingFile* cast, const char* path, int32_t cols, int32_t rows, char* error, int32_t errorSize) {
    if (!openTemp(cast, path, error, errorSize)) return false;
    std::fprintf(cast->file, "{\"version\": 2, \"width\": %d, \"height\": %d, \"env\": {\"TERM\": \"xterm-256color\"}}\n",
                 cols, rows);
    return true;
}

bool castWrite(RecordingFile* cast, double seconds, const char* bytes, size_t length) {
    if (length == 0) return true;
    std::string line;
    line.reserve(length + 64);
    char head[64];
    std::snprintf(head, sizeof head, "[%.6f, \"o\", \"", seconds);
    line += head;
    jsonEscape(line, bytes, length);
    line += "\"]\n";
    return std::fwrite(line.data(), 1, line.size(), cast->file) == line.size();
}

bool cellDumpOpen(RecordingFile* dump, const char* path, char* error, int32_t errorSize) {
    if (!openTemp(dump, path, error, errorSize)) return false;
    return std::fwrite(CELL_DUMP_MAGIC, 1, 8, dump->file) == 8;
}

bool cellDumpWrite(RecordingFile* dump, const CellDumpFrame& frame, const uint8_t* chars, const uint8_t* attrs,
                   int32_t cells) {
    const uint8_t head[8] = {
        static_cast<uint8_t>(frame.timeMs),       static_cast<uint8_t>(frame.timeMs >> 8),
        static_cast<uint8_t>(frame.timeMs >> 16), static_cast<uint8_t>(frame.timeMs >> 24),
        static_cast<uint8_t>(frame.scene),        frame.subMode,
        frame.postEffect,                         frame.fadeIndex,
    };
    const size_t n = static_cast<size_t>(cells);
    return std::fwrite(head, 1, 8, dump->file) == 8 && std::fwrite(chars, 1, n, dump->file) == n &&
           std::fwrite(attrs, 1, n, dump->file) == n;
}

bool recordingClose(RecordingFile* file, char* error, int32_t errorSize) {
    if (!file->file) return false;
    const bool written = std::ferror(file->file) == 0;
    const bool closed = std::fclose(file->file) == 0;
    file->file = nullptr;
    if (!written || !closed || !recordingCommit(file->tempPath, file->path)) {
        say(error, errorSize, "%s: cannot write: %s", file->path, std::strerror(errno ? errno : EIO));
        unlink(file->tempPath);
        return false;
    }
    return true;
}

void recordingAbort(RecordingFile* file) {
    if (!file->file) return;
    std::fclose(file->file);
    file->file = nullptr;
    unlink(file->tempPath);
}

const char* videoQualityName(VideoQuality quality) {
    if (quality == VideoQuality::HIGH) return "high";
    return quality == VideoQuality::SHARP ? "sharp" : "share";
}

bool videoFindFfmpeg(char* program, size_t size) {
    const char* path = std::getenv("PATH");
    if (!path || !*path) path = "/usr/local/bin:/usr/bin:/bin";
    while (*path) {
        const char* end = std::strchr(path, ':');
        const size_t length = end ? static_cast<size_t>(end - path) : std::strlen(path);
        if (length > 0) {
            const int n = std::snprintf(program, size, "%.*s/ffmpeg", static_cast<int>(length), path);
            if (n > 0 && static_cast<size_t>(n) < size && access(program, X_OK) == 0) return true;
        }
        path += length + (end ? 1 : 0);
    }
    return false;
}

bool videoOpen(VideoWriter* video, const char* path, const char* wavPath, int32_t width, int32_t height, int32_t fps,
               char* error, int32_t errorSize, VideoQuality quality) {
    *video = VideoWriter{};
    video->pid = -1;
    video->pipe = -1;
    bool webm = false;
    char program[RECORDING_PATH_MAX];
    if (!videoContainer(path, webm, error, errorSize) ||
        !videoProgram(program, sizeof program, path, error, errorSize))
        return false;
    if (std::strlen(path) >= sizeof video->path || !recordingTempName(path, video->tempPath, sizeof video->tempPath)) {
        say(error, errorSize, "%s: %s", path, "the name is too long");
        return false;
    }
    std::strcpy(video->path, path);
    video->width = width;
    video->height = height;
    VideoInput input;
    std::vector<const char*> args = videoInputArgs(input, width, height, fps);
    args.insert(args.end(), {"-i", wavPath, "-map", "0:v", "-map", "1:a"});
    videoCodecArgs(args, quality, webm, true);
    videoSoundArgs(args, webm, video->tempPath);
    return videoSpawn(video, program, args, true, path, error, errorSize);
}

int32_t videoPartCount(VideoQuality quality, int64_t frames) {
    int64_t count = 1;
    const char* asked = std::getenv("ZK_VIDEO_PARTS");
    if (asked && *asked) {
        count = std::strtol(asked, nullptr, 10);
    } else {
        // The H.264 and VP9 encoders keep about five cores busy at this size, whatever their
        // thread settings, and less while their look-ahead runs alone: on 15 cores the whole show
        // took 128 s in one part, 106 s in three and 84 s in five. The AV1 encoder keeps every
        // core busy by itself. A part shorter than ten seconds saves too little to pay for its
        // start and its keyframe.
        if (quality != VideoQuality::SHARP) count = sysconf(_SC_NPROCESSORS_ONLN) / VIDEO_CORES_PER_PART;
        if (count > frames / VIDEO_PART_FRAMES_MIN) count = frames / VIDEO_PART_FRAMES_MIN;
    }
    if (count > frames) count = frames;
    if (count > VIDEO_PARTS_MAX) count = VIDEO_PARTS_MAX;
    return count < 1 ? 1 : static_cast<int32_t>(count);
}

bool videoPartsPrepare(VideoParts* parts, const char* path, int32_t count, char* error, int32_t errorSize) {
    *parts = VideoParts{};
    bool webm = false;
    char program[RECORDING_PATH_MAX];
    if (!videoContainer(path, webm, error, errorSize) ||
        !videoProgram(program, sizeof program, path, error, errorSize))
        return false;
    if (std::strlen(path) >= sizeof parts->path ||
        !recordingTempName(path, parts->tempPath, sizeof parts->tempPath)) {
        say(error, errorSize, "%s: %s", path, "the name is too long");
        return false;
    }
    std::strcpy(parts->path, path);
    // The parts go beside the temporary under names of their own making, so that the list that
    // joins them holds nothing of the name the user chose.
    const char* slash = std::strrchr(parts->tempPath, '/');
    const int folder = slash ? static_cast<int>(slash - parts->tempPath + 1) : 0;
    const long pid = static_cast<long>(getpid());
    for (int32_t i = 0; i <= count; ++i) {
        char* name = i < count ? parts->partPaths[i] : parts->listPath;
        const int n = i < count ? std::snprintf(name, RECORDING_PATH_MAX, "%.*s.zkvsquorb-%ld-part%d%s",
                                                folder, parts->tempPath, pid, i, webm ? ".webm" : ".mp4")
                                : std::snprintf(name, RECORDING_PATH_MAX, "%.*s.zkvsquorb-%ld-parts.txt",
                                                folder, parts->tempPath, pid);
        if (n < 0 || n >= RECORDING_PATH_MAX) {
            say(error, errorSize, "%s: %s", path, "the name is too long");
            return false;
        }
    }
    parts->count = count;
    parts->webm = webm;
    return true;
}

bool videoOpenPart(VideoWriter* video, const VideoParts* parts, int32_t index, int32_t width, int32_t height,
                   int32_t fps, char* error, int32_t errorSize, VideoQuality quality) {
    *video = VideoWriter{};
    video->pid = -1;
    video->pipe = -1;
    video->part = true;
    char program[RECORDING_PATH_MAX];
    if (!videoProgram(program, sizeof program, parts->path, error, errorSize)) return false;
    std::strcpy(video->path, parts->path);
    std::strcpy(video->tempPath, parts->partPaths[index]);
    video->width = width;
    video->height = height;
    VideoInput input;
    std::vector<const char*> args = videoInputArgs(input, width, height, fps);
    videoCodecArgs(args, quality, parts->webm, false);
    args.insert(args.end(), {"-an", video->tempPath, nullptr});
    return videoSpawn(video, program, args, true, parts->path, error, errorSize);
}

bool videoPartsJoin(VideoParts* parts, int32_t count, const char* wavPath, char* error, int32_t errorSize) {
    std::FILE* list = std::fopen(parts->listPath, "w");
    if (!list) {
        say(error, errorSize, "%s: cannot write: %s", parts->path, std::strerror(errno));
        return false;
    }
    // Names relative to the list, which lies beside the parts; they hold no quote or newline.
    for (int32_t i = 0; i < count; ++i) {
        const char* slash = std::strrchr(parts->partPaths[i], '/');
        std::fprintf(list, "file '%s'\n", slash ? slash + 1 : parts->partPaths[i]);
    }
    if (std::fclose(list) != 0) {
        say(error, errorSize, "%s: cannot write: %s", parts->path, std::strerror(errno));
        return false;
    }
    char program[RECORDING_PATH_MAX];
    if (!videoProgram(program, sizeof program, parts->path, error, errorSize)) return false;
    // The pictures are copied as they are; only the sound is encoded here.
    std::vector<const char*> args = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel",     "error", "-y",    "-f",   "concat",
        "-safe",  "0",        "-i",           parts->listPath, "-i",    wavPath, "-map", "0:v",
        "-map",   "1:a",      "-c:v",         "copy"};
    if (!parts->webm) args.insert(args.end(), {"-movflags", "+faststart"});
    videoSoundArgs(args, parts->webm, parts->tempPath);
    VideoWriter join{};
    if (!videoSpawn(&join, program, args, false, parts->path, error, errorSize)) return false;
    if (!videoWait(join.pid) || !recordingCommit(parts->tempPath, parts->path)) {
        say(error, errorSize, "%s: %s", parts->path, "ffmpeg could not write the video");
        unlink(parts->tempPath);
        return false;
    }
    return true;
}

void videoPartsRemove(const VideoParts* parts) {
    for (int32_t i = 0; i < parts->count; ++i) unlink(parts->partPaths[i]);
    if (parts->count > 0) unlink(parts->listPath);
}

void videoFrameFromPicture(const uint8_t* rgb, int32_t width, int32_t height, uint8_t* frame) {
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    uint8_t* yPlane = frame;
    uint8_t* uPlane = frame + 4 * w * h;
    uint8_t* vPlane = uPlane + w * h;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* src = rgb + y * w * 3;
        uint8_t* luma = yPlane + 2 * y * 2 * w;
        for (size_t x = 0; x < w; ++x) {
            const int32_t r = src[3 * x], g = src[3 * x + 1], b = src[3 * x + 2];
            // BT.601 in studio range, as the encoder's own conversion of RGB would give it.
            const auto lumaOf = static_cast<uint8_t>(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8));
            luma[2 * x] = luma[2 * x + 1] = lumaOf;
            uPlane[y * w + x] = static_cast<uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
            vPlane[y * w + x] = static_cast<uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
        }
        std::memcpy(luma + 2 * w, luma, 2 * w);
    }
}

bool videoWriteFrame(VideoWriter* video, const uint8_t* frame) {
    if (video->pipe < 0) return false;
    return writeAll(video->pipe, frame, static_cast<size_t>(video->width) * static_cast<size_t>(video->height) * 3 / 2);
}

bool videoClose(VideoWriter* video, char* error, int32_t errorSize) {
    if (video->pipe >= 0) close(video->pipe);
    video->pipe = -1;
    const bool encoded = videoWait(video->pid);
    video->pid = -1;
    if (!encoded || (!video->part && !recordingCommit(video->tempPath, video->path))) {
        say(error, errorSize, "%s: %s", video->path, "ffmpeg could not write the video");
        unlink(video->tempPath);
        return false;
    }
    return true;
}

void videoAbort(VideoWriter* video) {
    if (video->pipe >= 0) close(video->pipe);
    video->pipe = -1;
    if (video->pid > 0) {
        kill(video->pid, SIGTERM);
        int status = 0;
        while (waitpid(video->pid, &status, 0) < 0 && errno == EINTR) {}
    }
    video->pid = -1;
    unlink(video->tempPath);
}
