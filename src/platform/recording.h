// Files the offline runs write: an asciicast v2 recording of the terminal output, a dump of every
// frame's cell grid, and a video through the ffmpeg program. Every file is written under a
// temporary name beside its final one and renamed only when complete, so an interrupted export
// leaves no partial file behind (a device or pipe, which cannot be renamed onto, is written into
// once the temporary is complete). Failures come back as false with a message naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

inline constexpr int32_t RECORDING_PATH_MAX = 4096;

// A file being written under a temporary name.
struct RecordingFile {
    std::FILE* file;
    char path[RECORDING_PATH_MAX];     // the final name
    char tempPath[RECORDING_PATH_MAX]; // see recordingTempName
};

// The temporary name beside `path`: the same folder, "." + file name with ".part" before its
// extension (so tools that go by the extension still recognise it). Through a symbolic link to a
// file it is beside that file; for a device or pipe (/dev/null, /dev/stdout) it is in the
// temporary folder. False when it does not fit.
bool recordingTempName(const char* path, char* temp, size_t size);
// Puts a finished temporary file in place of `path`. A regular file (or no file) there is replaced
// by renaming, through any symbolic links, which stay as they are; anything else that is there (a device such as /dev/null, a FIFO) is written to with
// the temporary's contents and kept, since a rename would put a plain file in its place. The
// temporary is gone afterwards either way. False with errno set when it could not be done.
bool recordingCommit(const char* tempPath, const char* path);

// ---- asciicast v2: a JSON header line, then one [seconds, "o", text] line per frame ----------------
[[nodiscard]] bool castOpen(RecordingFile* cast, const char* path, int32_t cols, int32_t rows, char* error,
                            int32_t errorSize);
// One output event: the bytes the terminal would receive at that show time. Frames hold whole
// UTF-8 characters, so an event never splits one.
bool castWrite(RecordingFile* cast, double seconds, const char* bytes, size_t length);

// ---- cell dumps: "ZKCELLS1", then per frame a 32-bit little-endian show time in milliseconds,
// the scene number (signed byte), sub-mode, post effect and fade index (a byte each), the
// character plane and the attribute plane (row-major, cells bytes each) ------------------------------
inline constexpr char CELL_DUMP_MAGIC[8] = {'Z', 'K', 'C', 'E', 'L', 'L', 'S', '1'};
struct CellDumpFrame {
    uint32_t timeMs;
    int8_t scene;
    uint8_t subMode;
    uint8_t postEffect;
    uint8_t fadeIndex;
};
[[nodiscard]] bool cellDumpOpen(RecordingFile* dump, const char* path, char* error, int32_t errorSize);
bool cellDumpWrite(RecordingFile* dump, const CellDumpFrame& frame, const uint8_t* chars, const uint8_t* attrs,
                   int32_t cells);

// Finishes a cast or dump: flushes, closes and renames it to its final name.
[[nodiscard]] bool recordingClose(RecordingFile* file, char* error, int32_t errorSize);
// Drops an unfinished file (closes and removes the temporary).
void recordingAbort(RecordingFile* file);

// ---- video through ffmpeg ------------------------------------------------------------------------
struct VideoWriter {
    pid_t pid;
    int pipe; // ffmpeg's standard input: raw RGB frames
    int32_t width, height;
    bool part; // one part of a video made in parts (see videoOpenPart): not renamed when closed
    char path[RECORDING_PATH_MAX];
    char tempPath[RECORDING_PATH_MAX];
};
// How a video is encoded. SHARE: H.264 small enough to upload and share, for browsers and video
// sites (the default). HIGH: near-lossless H.264, for archiving (several times larger). SHARP: AV1,
// smaller than SHARE and nearly as faithful as HIGH, for current browsers; several times slower to
// make.
enum class VideoQuality : int32_t { SHARE, HIGH, SHARP };
const char* videoQualityName(VideoQuality quality);

// Where the ffmpeg program is (searching PATH), or false.
bool videoFindFfmpeg(char* program, size_t size);
// Starts ffmpeg to encode width x height 4:2:0 frames (see videoFrameFromPicture) at fps with the
// sound of `wavPath`: .mp4 as H.264 and AAC, .webm as VP9 and Opus (with SHARP both as AV1). The
// quality chooses the encoder's settings.
[[nodiscard]] bool videoOpen(VideoWriter* video, const char* path, const char* wavPath, int32_t width,
                             int32_t height, int32_t fps, char* error, int32_t errorSize,
                             VideoQuality quality = VideoQuality::SHARE);
// A width x height RGB picture doubled in size (pixel by pixel) as one 4:2:0 frame of 2 width x
// 2 height: the luma plane, then the two colour planes, each colour sample covering exactly one
// pixel of the picture, so that one-pixel patterns keep their colours. Made here rather than by
// the encoder: its own conversion runs on one thread and held the whole export back.
void videoFrameFromPicture(const uint8_t* rgb, int32_t width, int32_t height, uint8_t* frame);

// A video made in parts side by side, for the cores one encoder leaves idle: each part is a run of
// consecutive frames, encoded by its own ffmpeg into a file of its own without sound, and the
// parts are joined with the sound at the end without encoding the pictures again.
inline constexpr int32_t VIDEO_PARTS_MAX = 8;
inline constexpr int32_t VIDEO_CORES_PER_PART = 3;
inline constexpr int64_t VIDEO_PART_FRAMES_MIN = 300;
struct VideoParts {
    int32_t count;
    bool webm;
    char path[RECORDING_PATH_MAX];     // the finished video
    char tempPath[RECORDING_PATH_MAX]; // its temporary (see recordingTempName)
    char listPath[RECORDING_PATH_MAX]; // the list of parts that ffmpeg joins
    char partPaths[VIDEO_PARTS_MAX][RECORDING_PATH_MAX];
};
// How many parts to make a video of `frames` frames in: ZK_VIDEO_PARTS when set, otherwise one
// per three cores for H.264 and VP9 (one for AV1) and at most one per 300 frames; never more parts
// than frames or VIDEO_PARTS_MAX, at least 1.
int32_t videoPartCount(VideoQuality quality, int64_t frames);
// Checks the name and ffmpeg as videoOpen does and names the parts: beside the temporary of
// `path`, under names unique to this process.
[[nodiscard]] bool videoPartsPrepare(VideoParts* parts, const char* path, int32_t count, char* error,
                                     int32_t errorSize);
// Starts ffmpeg on part `index`: frames as for videoOpen, no sound. videoClose waits for it and
// keeps the part under its own name.
[[nodiscard]] bool videoOpenPart(VideoWriter* video, const VideoParts* parts, int32_t index, int32_t width,
                                 int32_t height, int32_t fps, char* error, int32_t errorSize,
                                 VideoQuality quality = VideoQuality::SHARE);
// Joins the first `count` finished parts, in order, with the sound of `wavPath` into the video and
// renames it into place; false when ffmpeg failed. The parts stay for videoPartsRemove.
[[nodiscard]] bool videoPartsJoin(VideoParts* parts, int32_t count, const char* wavPath, char* error,
                                  int32_t errorSize);
// Removes the parts and their list (those that exist).
void videoPartsRemove(const VideoParts* parts);

// One frame as videoFrameFromPicture makes it; false when ffmpeg no longer takes frames.
bool videoWriteFrame(VideoWriter* video, const uint8_t* frame);
// Ends the input, waits for ffmpeg and renames the finished video; false when ffmpeg failed.
[[nodiscard]] bool videoClose(VideoWriter* video, char* error, int32_t errorSize);
void videoAbort(VideoWriter* video);
