#pragma once
// How long the C++ tests wait. Each limit bounds a wait for a condition that another thread, a
// child process, a server or PulseAudio brings about, and is meant for a machine several times
// slower than a quiet one; an even slower machine raises SORVENDA_TEST_PATIENCE, one factor for
// every limit (1 unless set), the same as for the page tests. A test that passes waits only as
// long as its condition takes: a limit is never a goal.

#include <chrono>

namespace sorvenda::testing::limits {

// SORVENDA_TEST_PATIENCE as a factor of at least 1 (a number below 1, or none, gives 1); read
// once.
double patience();

// `base` × the patience, rounded up to a millisecond.
std::chrono::milliseconds scaled(std::chrono::milliseconds base);

// A thread, a child or a fake answering; a file, a state or a process appearing: 10 s.
inline std::chrono::milliseconds wait() {
    return scaled(std::chrono::seconds(10));
}

// A real program or server started and answering, a tree of processes ended, a socket's read, a
// D-Bus name owned: 30 s.
inline std::chrono::milliseconds slow_wait() {
    return scaled(std::chrono::seconds(30));
}

// A whole job through real programs or a real server, a desktop program or a page script run to
// its end: 60 s.
inline std::chrono::milliseconds processing_wait() {
    return scaled(std::chrono::seconds(60));
}

}  // namespace sorvenda::testing::limits
