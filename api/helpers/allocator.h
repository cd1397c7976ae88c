// The allocator the process runs on and how it is set up: one made for
// long-running servers with many threads (the build links jemalloc; see the
// README), which hands freed pages back to the system by itself a few
// seconds after they were last used, in a thread of its own.
#pragma once

#include <cstddef>
#include <string>

namespace tolva::helpers {

// Sets what the allocator takes at run time (mimalloc's options; jemalloc
// reads its own from malloc_conf at its start). Call it before the server's
// threads start; harmless under any allocator.
void ConfigureAllocator();

// Hands the blocks the calling thread keeps cached for itself back to the
// allocator's shared reserves, from which its decay gives the pages back to
// the system: for a thread that goes idle, which would otherwise keep them
// until it works again (a request thread after a burst). Harmless under any
// allocator.
void ReleaseThreadCache();

// Makes the pages of [p, p + bytes) present at once, in one call, where the
// system can (Linux 5.14 and later): room that a read is about to write
// through from start to end, fresh from the system, would otherwise fault
// in one page at a time. Pages present already cost nearly nothing.
void FaultIn(void* p, size_t bytes);

// "jemalloc", "mimalloc" or "glibc": the one that serves malloc here.
const char* AllocatorName();

// The name and, for jemalloc, the setup it runs with ("jemalloc:
// dirty_decay_ms 5000, ..."): for the log and the benchmarks.
std::string AllocatorSetup();

}  // namespace tolva::helpers
