// Measuring what a live run sounded like against what it showed.
//
// A capture is the sound an audio server mixed (its sink's monitor, read as raw 16-bit stereo at
// 44100 Hz) with the monotonic time at which each chunk of it arrived. It is compared with the
// offline recording of the same stretch of the music, which is bit-exact what the show renders:
// wherever the capture holds digital silence that the recording does not, the server inserted it
// (a dropout). The chunks' arrival times give, through their lower envelope, the moment the server
// mixed each captured frame; the show's frame log (--sync-log) gives the moment each picture was
// written and the show time it showed. Together they say how far the picture was from the sound.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct SyncCaptureChunk {
    int64_t endFrame; // frames captured up to the end of this chunk
    int64_t ns;       // CLOCK_MONOTONIC when it arrived
};

struct SyncCapture {
    std::vector<int16_t> stereo; // interleaved left, right
    std::vector<SyncCaptureChunk> chunks;
};

// Reads raw 16-bit stereo from `fd` until end of file or until `*stop` becomes true (may be null),
// timestamping every read.
void syncCaptureRead(int fd, SyncCapture* capture, const volatile bool* stop);
bool syncCaptureSave(const SyncCapture& capture, const std::string& rawPath, const std::string& timesPath);
bool syncCaptureLoad(SyncCapture* capture, const std::string& rawPath, const std::string& timesPath);

// A 16-bit stereo WAV file's samples; false when it is not one.
bool syncWavLoad(const std::string& path, std::vector<int16_t>* stereo);

// One stretch of the capture that equals the reference frame for frame.
struct SyncSegment {
    int64_t captureFrame;
    int64_t referenceFrame;
    int64_t frames;
};

struct SyncDropout {
    int64_t referenceFrame; // where in the reference the silence was inserted
    int64_t frames;         // how much was inserted
};

struct SyncAlignment {
    bool found; // the reference's sound was found in the capture at all
    std::vector<SyncSegment> segments;
    std::vector<SyncDropout> dropouts;
    int64_t mismatches; // stretches that were neither equal nor inserted silence
    int64_t referenceEnd; // reference frames covered by the capture
};

// Walks the capture against the reference (both interleaved stereo).
SyncAlignment syncAlign(const std::vector<int16_t>& capture, const std::vector<int16_t>& reference);

// The moment the server mixed capture frame f: ns = originNs + f * nsPerFrame.
struct SyncMixLine {
    double originNs;
    double nsPerFrame;
};
SyncMixLine syncMixLine(const std::vector<SyncCaptureChunk>& chunks);

// The capture frame that holds reference frame `ref` (-1 when it was not captured).
int64_t syncCaptureFrameOf(const SyncAlignment& a, int64_t ref);
// The reference frame being heard at capture frame `cap` (the last one before a gap), -1 before
// the sound starts.
int64_t syncReferenceFrameAt(const SyncAlignment& a, int64_t cap);

// One line of the show's frame log: when the frame's picture was written, its show time, and the
// scene it showed.
struct SyncFrame {
    int64_t startNs; // when its show time was read
    int64_t ns;      // when it had been written
    int32_t showMs;
    int32_t scene;
};
bool syncFrameLogLoad(const std::string& path, std::vector<SyncFrame>* frames);

// The module's events with the frame of the song at which each fired.
struct SyncEventAt {
    int64_t frame;
    uint8_t parameter;
};
bool syncModuleEvents(const char* modulePath, std::vector<SyncEventAt>* events);
// The frame of the song at which a run started at `startMs` begins to sound (the first tick after
// the pre-roll), as the show and its offline recording both start; -1 when the module cannot be read.
int64_t syncStartFrame(const char* modulePath, int32_t startMs);

struct SyncCut {
    int32_t scene;
    double musicMs;  // when the cut's row fired in the music
    double offsetMs; // picture minus sound: the cut's first frame written minus its sound mixed
};

struct SyncReport {
    SyncAlignment alignment;
    double dropoutMs;
    std::vector<SyncCut> cuts;
    // Picture minus sound over all frames: how much later a frame's show time was heard than the
    // frame written (positive = picture late).
    int64_t framesMeasured;
    double lagMeanMs, lagMinMs, lagMaxMs;
    double lagFirstMs, lagLastMs; // means over the first and the last two seconds
    double clockRatio;            // server mix rate against the system clock, 1 = equal
};

// `referenceStartFrame`: the frame of the song at which the reference recording starts.
SyncReport syncMeasure(const SyncCapture& capture, const std::vector<int16_t>& reference,
                       int64_t referenceStartFrame, const std::vector<SyncFrame>& frames,
                       const std::vector<SyncEventAt>& events);
void syncReportPrint(const SyncReport& report, FILE* out);
