/*
 * Encodes grids to PNG on a pool of threads while the caller's thread writes the files in queue
 * order. A push copies the grid into a job at the back of a shared deque; a worker claims the
 * first untaken job, encodes it without the lock and marks it done. Jobs may finish in any order,
 * but writeReady removes them only from the front. One mutex guards the deque, the job flags and
 * stop, with one condition variable for each direction.
 */
#include "platform/pngqueue.h"

#include "platform/gridpicture.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Job {
    std::vector<uint8_t> chars, attrs;
    std::string path;
    std::vector<uint8_t> png;
    // Taken and done change under the queue's lock; ok, png and error belong to the worker until
    // done is set.
    bool taken = false, done = false, ok = false;
    char error[256] = {};
};

} // namespace

struct PngQueue {
    const VgaFont* font = nullptr;
    int32_t width = 0, height = 0;
    std::mutex lock;
    std::condition_variable work; // a job was queued, or stop
    std::condition_variable done; // a job was finished
    std::deque<Job*> jobs;        // in frame order; the front is the next to write
    bool stop = false;
    size_t inFlightMax = 0;
    std::vector<std::thread> workers;
};

namespace {

void workerLoop(PngQueue* q) {
    std::unique_lock<std::mutex> hold(q->lock);
    for (;;) {
        Job* job = nullptr;
        q->work.wait(hold, [&] {
            if (q->stop) return true;
            for (Job* j : q->jobs)
                if (!j->taken) return true;
            return false;
        });
        // Stop wins over waiting jobs, so untaken ones are left for stopWorkers to delete.
        if (q->stop) return;
        for (Job* j : q->jobs) {
            if (!j->taken) {
                job = j;
                break;
            }
        }
        job->taken = true;
        // The pointer stays valid unlocked: writeReady deletes only done jobs, and stopWorkers
        // joins the threads before deleting.
        hold.unlock();
        job->ok = pngEncodeGrid(*q->font, job->chars.data(), job->attrs.data(), q->width, q->height, PNG_GRID_LEVEL,
                                &job->png, job->error, sizeof job->error);
        if (!job->ok) {
            // Built in a separate string because snprintf must not read from the buffer it is
            // writing to.
            const std::string message = job->path + ": " + job->error;
            std::snprintf(job->error, sizeof job->error, "%s", message.c_str());
        }
        hold.lock();
        job->done = true;
        q->done.notify_all();
    }
}

// Writes the finished frames at the front; with `wait`, first waits until the front one is done.
bool writeReady(PngQueue* q, bool wait, char* error, int32_t errorSize) {
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock<std::mutex> hold(q->lock);
            if (q->jobs.empty()) return true;
            // Only the caller's thread pops, so the front job cannot change during this wait.
            if (wait) q->done.wait(hold, [&] { return q->jobs.front()->done; });
            if (!q->jobs.front()->done) return true;
            job = q->jobs.front();
            q->jobs.pop_front();
        }
        // Only the first job is waited for; later rounds take what is already done.
        wait = false;
        bool ok = job->ok;
        if (ok) {
            ok = pngWriteFile(job->path.c_str(), job->png.data(), job->png.size(), error, errorSize);
        } else {
            std::snprintf(error, static_cast<size_t>(errorSize), "%s", job->error);
        }
        delete job;
        if (!ok) return false;
    }
}

void stopWorkers(PngQueue* q) {
    {
        std::lock_guard<std::mutex> hold(q->lock);
        q->stop = true;
    }
    q->work.notify_all();
    // A worker in the middle of a job finishes encoding it before it sees stop, so the join can
    // take that long.
    for (std::thread& t : q->workers) t.join();
    for (Job* j : q->jobs) delete j;
    q->jobs.clear();
}

} // namespace

int32_t pngQueueThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when unknown, which becomes 1; 16 becomes 8.
    return static_cast<int32_t>(std::clamp(n, 1u, 8u));
}

PngQueue* pngQueueStart(const VgaFont* font, int32_t width, int32_t height, int32_t threads) {
    auto* q = new (std::nothrow) PngQueue;
    if (!q) return nullptr;
    q->font = font;
    q->width = width;
    q->height = height;
    threads = std::max(threads, 1);
    q->inFlightMax = static_cast<size_t>(threads) * 2;
    for (int32_t k = 0; k < threads; ++k) q->workers.emplace_back(workerLoop, q);
    return q;
}

bool pngQueuePush(PngQueue* q, const uint8_t* chars, const uint8_t* attrs, const char* path, char* error,
                  int32_t errorSize) {
    if (!writeReady(q, false, error, errorSize)) return false;
    size_t queued = 0;
    {
        std::lock_guard<std::mutex> hold(q->lock);
        queued = q->jobs.size();
    }
    // With 4 threads the limit is 8: at 8 queued jobs this waits until the front one is written,
    // which bounds the memory held.
    if (queued >= q->inFlightMax && !writeReady(q, true, error, errorSize)) return false;
    auto* job = new Job;
    const size_t cells = static_cast<size_t>(q->width) * static_cast<size_t>(q->height);
    job->chars.assign(chars, chars + cells);
    job->attrs.assign(attrs, attrs + cells);
    job->path = path;
    {
        std::lock_guard<std::mutex> hold(q->lock);
        q->jobs.push_back(job);
    }
    q->work.notify_one();
    return true;
}

bool pngQueueFinish(PngQueue* q, char* error, int32_t errorSize) {
    bool ok = true;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(q->lock);
            if (q->jobs.empty()) break;
        }
        if (!writeReady(q, true, error, errorSize)) {
            ok = false;
            break;
        }
    }
    stopWorkers(q);
    delete q;
    return ok;
}

void pngQueueAbort(PngQueue* q) {
    if (!q) return;
    stopWorkers(q);
    delete q;
}
