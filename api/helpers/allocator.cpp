#include "api/helpers/allocator.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <type_traits>
#include <utility>

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
#endif
#if __has_include(<jemalloc/jemalloc.h>)
#include <jemalloc/jemalloc.h>  // for extent_hooks_t alone: the functions are looked up at run time
#define TOLVA_EXTENT_HOOKS 1
#endif

// jemalloc reads this at its start, before main: every freed page goes back
// to the system within seconds whatever the program does next.
//  - background_thread: pages are handed back by jemalloc's own threads, so
//    an idle server shrinks too (without it, only the next allocation does);
//  - dirty_decay_ms: freed pages stay for reuse for up to 5 s (a payroll
//    read repeated within seconds finds its memory in place, not faulted in
//    page by page) and go back gradually over that time;
//  - muzzy_decay_ms 0: given back pages leave the resident memory at once
//    rather than when the kernel feels short of memory;
//  - percpu_arena: one arena per core, not four, whatever the number of
//    request threads: fewer reserves of freed memory kept apart;
//  - tcache_max: each thread caches blocks up to 32 KB (the small objects of
//    JSON and rows); larger ones go back to the arena shared by the core.
// The environment's MALLOC_CONF still wins, for measurements.
// ConfigureAllocator then gives the arenas hooks of ours, through which a
// LargePagesScope has what it takes from the system backed by 2 MB pages.
extern "C" {
// NOLINTNEXTLINE: the name and type are jemalloc's.
__attribute__((visibility("default"), used)) const char* malloc_conf =
    "background_thread:true,dirty_decay_ms:5000,muzzy_decay_ms:0,percpu_arena:percpu,tcache_max:32768";
}

namespace tolva::helpers {

namespace {

// mimalloc's option (ms), set through a function looked up at run time so
// that the same program runs on any allocator.
#if __has_include(<mimalloc.h>)
constexpr int kMiDecommitDelay = mi_option_decommit_delay;
#else
constexpr int kMiDecommitDelay = 15;  // its number in mimalloc 2.0
#endif

using Ctl = int (*)(const char*, void*, size_t*, void*, size_t);

Ctl Mallctl() {
    static const auto ctl = reinterpret_cast<Ctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
    return ctl;
}

#ifdef TOLVA_EXTENT_HOOKS
constexpr size_t kLargePage = size_t{2} << 20;

// What a thread grows the arenas by inside a LargePagesScope: marked for
// large pages while it lasts, unmarked at its end, so that the memory the
// arenas keep afterwards serves every other use in pages as before (a
// large page that is only partly used would hold 2 MB).
struct Growth {
    bool on = false;
    size_t count = 0;
    std::array<std::pair<void*, size_t>, 64> ranges{};
};
thread_local Growth t_growth;

// The arenas' memory comes from the system through the hooks below alone.
// jemalloc's own hooks, wrapped, reach back into jemalloc for the calling
// thread's state, and under them a process whose threads ended by the dozen
// hung (three runs in eight of the memory benchmark; none in eighteen with
// these). These do what jemalloc's do on Linux without its sbrk fallback:
// memory is mapped afresh, kept once mapped (jemalloc's "retain": no dalloc
// hook) and given back page by page; commit and decommit are not used where
// the system overcommits, as jemalloc's own hooks answer there.

// Reserved without counting against the system's commit limit, as jemalloc
// maps where the system overcommits: arenas keep what they mapped.
constexpr int kMapFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

void* MapAligned(size_t size, size_t alignment) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    alignment = std::max(alignment, page);
    const size_t span = size + alignment - page;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, kMapFlags, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto from = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t at = (from + alignment - 1) & ~(alignment - 1);
    if (at > from) ::munmap(raw, at - from);
    if (const uintptr_t end = from + span; end > at + size) ::munmap(reinterpret_cast<void*>(at + size), end - at - size);
    return reinterpret_cast<void*>(at);
}

void* GrowAlloc(extent_hooks_t*, void* at, size_t size, size_t alignment, bool* zero, bool* commit, unsigned) {
    void* p = nullptr;
    if (at) {
        // Growing in place: only the range asked for will do.
        p = ::mmap(at, size, PROT_READ | PROT_WRITE, kMapFlags, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        if (p != at) {
            ::munmap(p, size);
            return nullptr;
        }
    } else {
        // Memory grown inside a scope lies on large-page boundaries and is
        // marked for large pages: the system backs each whole 2 MB of it
        // with one page when it is first touched. An arena's own records
        // come at that alignment already: they stay as they are.
        Growth& g = t_growth;
        const bool large = g.on && alignment < kLargePage && g.count < g.ranges.size();
        p = MapAligned(size, large ? kLargePage : alignment);
        if (!p) return nullptr;
        if (large && ::madvise(p, size, MADV_HUGEPAGE) == 0) g.ranges[g.count++] = {p, size};
    }
    *zero = true;
    *commit = true;
    return p;
}

void GrowDestroy(extent_hooks_t*, void* addr, size_t size, bool, unsigned) {
    ::munmap(addr, size);
}

bool GrowPurge(extent_hooks_t*, void* addr, size_t, size_t offset, size_t length, unsigned) {
    return ::madvise(static_cast<char*>(addr) + offset, length, MADV_DONTNEED) != 0;
}

bool GrowSplit(extent_hooks_t*, void*, size_t, size_t, size_t, bool, unsigned) {
    return false;
}

bool GrowMerge(extent_hooks_t*, void*, size_t, void*, size_t, bool, unsigned) {
    return false;
}

extent_hooks_t growth_hooks = {
    .alloc = &GrowAlloc,
    .dalloc = nullptr,
    .destroy = &GrowDestroy,
    .commit = nullptr,
    .decommit = nullptr,
    .purge_lazy = nullptr,
    .purge_forced = &GrowPurge,
    .split = &GrowSplit,
    .merge = &GrowMerge,
};

// Whether the system gives large pages to memory marked for them alone
// ("madvise"): with "always" every range has them already, with "never"
// none can.
bool LargePagesOnAdvice() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(in, modes);
    return modes.find("[madvise]") != std::string::npos;
}

// Whether the system overcommits, where jemalloc's own hooks neither commit
// nor decommit (the modes 0 and 1).
bool Overcommits() {
    std::ifstream in("/proc/sys/vm/overcommit_memory");
    int mode = 2;
    return (in >> mode) && mode != 2;
}

// Sets the hooks on every automatic arena (before the threads start); false
// when it cannot be (another allocator, no large pages on advice, memory
// the system does not overcommit, jemalloc's sbrk or its own settings of
// large pages in use).
bool InstallGrowthHooks() {
    Ctl ctl = Mallctl();
    if (!ctl || !LargePagesOnAdvice() || !Overcommits()) return false;
    auto text = [&](const char* name) {
        const char* value = nullptr;
        size_t size = sizeof value;
        return ctl(name, &value, &size, nullptr, 0) == 0 && value ? std::string(value) : std::string();
    };
    bool retain = false;
    size_t size = sizeof retain;
    if (ctl("opt.retain", &retain, &size, nullptr, 0) != 0 || !retain || text("opt.dss") == "primary" ||
        text("opt.thp") != "default")
        return false;
    unsigned arenas = 0;
    size = sizeof arenas;
    if (ctl("opt.narenas", &arenas, &size, nullptr, 0) != 0) return false;
    extent_hooks_t* hooks = &growth_hooks;
    for (unsigned i = 0; i < arenas; ++i) {
        const std::string name = "arena." + std::to_string(i) + ".extent_hooks";
        if (ctl(name.c_str(), nullptr, nullptr, &hooks, sizeof hooks) != 0) return false;
    }
    return true;
}

std::atomic<bool> growth_hooks_set{false};
#endif

}  // namespace

LargePagesScope::LargePagesScope() {
#ifdef TOLVA_EXTENT_HOOKS
    if (!growth_hooks_set.load(std::memory_order_acquire) || t_growth.on) return;
    t_growth.on = true;
    owner_ = true;
#endif
}

LargePagesScope::~LargePagesScope() {
#ifdef TOLVA_EXTENT_HOOKS
    if (!owner_) return;
    Growth& g = t_growth;
    g.on = false;
    for (size_t i = 0; i < g.count; ++i) (void)::madvise(g.ranges[i].first, g.ranges[i].second, MADV_NOHUGEPAGE);
    g.count = 0;
#endif
}

void ConfigureAllocator() {
#ifdef TOLVA_EXTENT_HOOKS
    static const bool installed = InstallGrowthHooks();
    growth_hooks_set.store(installed, std::memory_order_release);
#endif
    using OptionSet = void (*)(int, long);
    if (auto set = reinterpret_cast<OptionSet>(::dlsym(RTLD_DEFAULT, "mi_option_set")))
        set(kMiDecommitDelay, 5000);  // as jemalloc's dirty_decay_ms above
}

void FaultIn(void* p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const int advice = MADV_POPULATE_WRITE;
#else
    const int advice = 23;  // MADV_POPULATE_WRITE, newer than these headers
#endif
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The whole pages inside the range: a page shared with other blocks is
    // theirs too, and present already.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (p && to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, advice);
}

void ReleaseThreadCache() {
    using Collect = void (*)(bool);
    static const Ctl ctl = Mallctl();
    static const auto collect = reinterpret_cast<Collect>(::dlsym(RTLD_DEFAULT, "mi_collect"));
    if (ctl)
        ctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    else if (collect)
        collect(false);
}

const char* AllocatorName() {
    if (::dlsym(RTLD_DEFAULT, "mallctl")) return "jemalloc";
    if (::dlsym(RTLD_DEFAULT, "mi_version")) return "mimalloc";
    return "glibc";
}

std::string AllocatorSetup() {
    std::string out = AllocatorName();
    const Ctl ctl = Mallctl();
    if (!ctl) return out;
    auto add = [&](const char* name, auto value) {
        size_t size = sizeof value;
        if (ctl(name, &value, &size, nullptr, 0) != 0) return;
        out += out.ends_with(':') ? " " : ", ";
        out += name + 4;  // without "opt."
        out += ' ';
        if constexpr (std::is_same_v<decltype(value), const char*>)
            out += value;
        else
            out += std::to_string(value);
    };
    out += ':';
    add("opt.background_thread", bool{});
    add("opt.dirty_decay_ms", ssize_t{});
    add("opt.muzzy_decay_ms", ssize_t{});
    add("opt.percpu_arena", static_cast<const char*>(nullptr));
    add("opt.narenas", unsigned{});
    add("opt.tcache_max", size_t{});
#ifdef TOLVA_EXTENT_HOOKS
    if (growth_hooks_set.load(std::memory_order_acquire)) out += ", large pages for first reads";
#endif
    return out;
}

}  // namespace tolva::helpers
