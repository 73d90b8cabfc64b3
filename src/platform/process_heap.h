#pragma once
// How the process's heap gives freed memory back to the system: set once, at the start of the
// program (the desktop program and the test harness alike), before its threads start.
//
// glibc's defaults keep what a long run frees. A block freed from its own mapping raises the size
// from which blocks are mapped on their own (up to 32 MiB), so the next answer of that size is
// carved from a heap and kept there once freed; and every thread that allocates beside another
// gets an arena of its own (up to eight per core), each keeping what was freed in it. A core that
// hands out a ToDo list or a search of 10,000 meetings (some 13 MB) from several task threads so
// kept several times what it used. Here blocks of 1 MiB and more are always mapped on their
// own, which unmaps them when they are freed, and the threads share two arenas. Nothing is set
// under the sanitizers, whose allocators are their own.

namespace sorvenda::platform {

inline constexpr int kOwnMappingFromBytes = 1024 * 1024;
inline constexpr int kHeapArenas = 2;

// A setting refused is one line on standard error; the program runs on with glibc's default.
void set_up_process_heap();

}  // namespace sorvenda::platform
