// What every fuzz target shares: a private scratch folder for the files the readers are handed, a
// way to run a reader with that folder as the working folder (the asset loaders read fixed names
// under data/), and quiet reader messages.
//
// Each target writes its input to a file there, runs the reader, touches the result a little and
// releases everything, so that LeakSanitizer sees a balanced run. Reader messages go to standard
// output, which is sent to /dev/null unless ZK_FUZZ_VERBOSE is set (set it to see why a
// reproducer is refused); the fuzzer itself reports on standard error.
//
// Crash files are written to the working folder at the moment of the crash, which may be the
// scratch folder: give the fuzzer an absolute -artifact_prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

// The scratch folder (absolute, with a data/ folder inside) and the working folder at start.
// Written once by fuzzSetUp, read by every run. One thread.
struct Scratch {
    std::string folder;
    int homeFd = -1;
};

inline Scratch& scratch() {
    static Scratch s;
    return s;
}

inline void fuzzRemoveScratch() {
    const std::string& f = scratch().folder;
    if (f.empty()) return;
    const std::string command = "rm -rf '" + f + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "fuzz: could not remove %s\n", f.c_str());
}

// Makes the scratch folder under $TMPDIR (or /tmp) and quiets standard output. Call from
// LLVMFuzzerInitialize.
inline void fuzzSetUp() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zk_fuzz_XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("fuzz: mkdtemp");
        std::abort();
    }
    scratch().folder = pattern;
    if (mkdir((pattern + "/data").c_str(), 0700) != 0) {
        std::perror("fuzz: mkdir data");
        std::abort();
    }
    scratch().homeFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scratch().homeFd < 0) {
        std::perror("fuzz: open .");
        std::abort();
    }
    std::atexit(fuzzRemoveScratch);
    if (!std::getenv("ZK_FUZZ_VERBOSE")) {
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    }
}

// The absolute path of a file in the scratch folder ("data/x.bof" gives <folder>/data/x.bof).
inline std::string fuzzPath(const char* name) {
    return scratch().folder + "/" + name;
}

// Writes bytes to a file of the scratch folder, replacing it.
inline void fuzzWrite(const char* name, const uint8_t* data, size_t size) {
    const std::string path = fuzzPath(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}
inline void fuzzWrite(const char* name, const char* text) {
    fuzzWrite(name, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

inline void fuzzRemove(const char* name) {
    std::remove(fuzzPath(name).c_str());
}

// Runs f with the scratch folder as the working folder, then returns to the folder the fuzzer was
// started in (which its relative corpus and output paths need).
template <typename F> void fuzzInScratch(F&& f) {
    if (chdir(scratch().folder.c_str()) != 0) {
        std::perror("fuzz: chdir");
        std::abort();
    }
    f();
    if (fchdir(scratch().homeFd) != 0) {
        std::perror("fuzz: fchdir");
        std::abort();
    }
}

// A little-endian 32-bit word from four bytes.
inline uint32_t fuzzU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A fault the sanitizers cannot see (a broken promise of a reader's contract): a clear message
// and an abort, which the fuzzer records as a crash.
#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);              \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

} // namespace fuzz
