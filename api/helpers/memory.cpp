#include "api/helpers/memory.h"

#include <malloc.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tolva::helpers {

namespace {

// What is kept only while asked for again at once goes a second after the
// last large answer: long enough for the answers of a burst to be sent.
constexpr auto kDropDelay = std::chrono::seconds(1);
// Free memory goes back after five seconds without a large answer, as
// allocators that decay their free pages do: a trim hands back every free
// page, and a read repeated after a short pause would fault its memory in
// again page by page (on a virtual machine, 35 ms of a 500-employee
// payroll read's 100 ms).
constexpr auto kTrimDelay = std::chrono::seconds(5);
// Resident memory up to which nothing is handed back: what one large answer
// (a payroll run of hundreds of employees) needs again at its next read
// stays in place instead of being faulted in again page by page (a 500-
// employee payroll read leaves the process near 135 MB, and a trim hands
// back every free page, not only those above the mark). A burst of large
// answers leaves more, and then every free page goes back.
constexpr long kHighWater = 160L << 20;

// The process's resident memory in bytes; -1 when it cannot be read.
long ResidentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long size = 0, resident = -1;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(f);
    return resident < 0 ? -1 : resident * sysconf(_SC_PAGESIZE);
}

struct Trimmer {
    std::mutex mu;
    std::condition_variable cv;
    bool asked = false;
    bool running = false;
    std::array<void (*)(), 4> drops{};
    size_t drop_count = 0;
};

// Never destroyed: its thread waits on it until the process ends.
Trimmer& TheTrimmer() {
    static Trimmer* t = new Trimmer;
    return *t;
}

void TrimWhenAsked() {
    Trimmer& t = TheTrimmer();
    std::unique_lock lk(t.mu);
    for (;;) {
        t.cv.wait(lk, [&] { return t.asked; });
        // Each delay counts from the last large answer: a trim in the middle
        // of a burst hands back the pages that the next answer faults in
        // again, and holds the allocator's lock meanwhile.
        do {
            t.asked = false;
            lk.unlock();
            std::this_thread::sleep_for(kDropDelay);
            lk.lock();
        } while (t.asked);
        const auto drops = t.drops;
        const size_t drop_count = t.drop_count;
        lk.unlock();
        for (size_t i = 0; i < drop_count; ++i) drops[i]();
        lk.lock();
        // Another large answer meanwhile: both delays again.
        if (t.cv.wait_for(lk, kTrimDelay - kDropDelay, [&] { return t.asked; })) continue;
        lk.unlock();
        const long resident = ResidentBytes();
        if (resident < 0 || resident > kHighWater) malloc_trim(0);
        lk.lock();
    }
}

}  // namespace

void LimitAllocatorArenas(int arenas) {
    if (arenas > 0) mallopt(M_ARENA_MAX, arenas);
}

void KeepFreedBlocks() {
    // Blocks of up to 32 MB (a large answer's text) come from the arenas
    // rather than from a mapping of their own that each free unmaps, and a
    // free never shrinks an arena by itself: the trimmer above decides.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

void GiveMemoryBackSoon() {
    Trimmer& t = TheTrimmer();
    std::lock_guard lk(t.mu);
    t.asked = true;
    if (t.running) {
        t.cv.notify_one();
        return;
    }
    t.running = true;
    std::thread(TrimWhenAsked).detach();
}

void DropBeforeTrimming(void (*drop)()) {
    Trimmer& t = TheTrimmer();
    std::lock_guard lk(t.mu);
    for (size_t i = 0; i < t.drop_count; ++i)
        if (t.drops[i] == drop) return;
    if (t.drop_count < t.drops.size()) t.drops[t.drop_count++] = drop;
}

}  // namespace tolva::helpers
