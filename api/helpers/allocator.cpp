#include "api/helpers/allocator.h"

#include <dlfcn.h>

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

const char* AllocatorName() {
    if (::dlsym(RTLD_DEFAULT, "mallctl")) return "jemalloc";
    if (::dlsym(RTLD_DEFAULT, "mi_version")) return "mimalloc";
    return "glibc";
}

}  // namespace tolva::helpers
