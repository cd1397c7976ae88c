#include "api/helpers/allocator.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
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

}  // namespace

void ConfigureAllocator() {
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
    using Ctl = int (*)(const char*, void*, size_t*, void*, size_t);
    using Collect = void (*)(bool);
    static const auto ctl = reinterpret_cast<Ctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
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
    using Ctl = int (*)(const char*, void*, size_t*, void*, size_t);
    auto ctl = reinterpret_cast<Ctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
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
    return out;
}

}  // namespace tolva::helpers
