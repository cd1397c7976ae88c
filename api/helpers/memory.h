// How the process gives memory back: the C library's allocator keeps what a
// large answer freed in per-thread arenas unless asked to return it, and
// many arenas keep many such reserves.
#pragma once

namespace tolva::helpers {

// Caps the allocator's arenas (the setting malloc_arenas; 0 keeps the C
// library's own cap of 8 per core). Takes effect for threads that allocate
// for the first time afterwards: call it before the server's threads start.
void LimitAllocatorArenas(int arenas);

// Keeps what a large answer freed in the allocator for the next one, which
// would otherwise fault it in again page by page; GiveMemoryBackSoon hands
// it back. Call it before the server's threads start.
void KeepFreedBlocks();

// Asks for the allocator's free memory to go back to the system once five
// seconds have passed without another ask, off the caller's thread, when the
// process's resident memory is above a high-water mark (below it, the next
// large answer reuses it); the asks of a burst of large answers are served
// by one trim.
void GiveMemoryBackSoon();

// Calls `drop` a second after the last of those asks (whatever the resident
// memory), before the trim: for what is kept only while it is asked for
// again at once. At most four.
void DropBeforeTrimming(void (*drop)());

}  // namespace tolva::helpers
