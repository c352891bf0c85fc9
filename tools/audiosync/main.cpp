// audiosync: measures a live run through an audio server against the offline recording.
//
//   parec --raw ... | audiosync capture OUT.raw OUT.times
//       keeps the server's monitor with the arrival time of every chunk
//   audiosync report OUT.raw OUT.times REFERENCE.wav START_SECONDS FRAME_LOG MODULE
//       dropouts, picture minus sound over the run and at every cut
#include "lib/audiosync.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "capture") == 0) {
        SyncCapture capture;
        syncCaptureRead(STDIN_FILENO, &capture, nullptr);
        if (!syncCaptureSave(capture, argv[2], argv[3])) {
            std::fprintf(stderr, "audiosync: %s, %s: could not be written\n", argv[2], argv[3]);
            return 1;
        }
        return 0;
    }
    if (argc == 8 && std::strcmp(argv[1], "report") == 0) {
        SyncCapture capture;
        std::vector<int16_t> reference;
        std::vector<SyncFrame> frames;
        std::vector<SyncEventAt> events;
        if (!syncCaptureLoad(&capture, argv[2], argv[3])) {
            std::fprintf(stderr, "audiosync: %s, %s: cannot be read\n", argv[2], argv[3]);
            return 1;
        }
        if (!syncWavLoad(argv[4], &reference)) {
            std::fprintf(stderr, "audiosync: %s: not a 16-bit stereo WAV file\n", argv[4]);
            return 1;
        }
        if (!syncFrameLogLoad(argv[6], &frames)) {
            std::fprintf(stderr, "audiosync: %s: cannot be read\n", argv[6]);
            return 1;
        }
        if (!syncModuleEvents(argv[7], &events)) {
            std::fprintf(stderr, "audiosync: %s: cannot be read as a module\n", argv[7]);
            return 1;
        }
        const int64_t start = syncStartFrame(argv[7], static_cast<int32_t>(std::lround(std::atof(argv[5]) * 1000.0)));
        syncReportPrint(syncMeasure(capture, reference, start, frames, events), stdout);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: audiosync capture OUT.raw OUT.times < raw-s16-stereo-44100\n"
                 "       audiosync report OUT.raw OUT.times REFERENCE.wav START_SECONDS FRAME_LOG MODULE\n");
    return 2;
}
