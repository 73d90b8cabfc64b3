#pragma once
// The waits of a recognition run, as parameters so that tests run fast.

#include <chrono>

namespace sorvenda::recognition {

// How often the run looks at cancel and pause while the program is silent, and while it waits
// for the program's exit after its output has ended.
struct RunIntervals {
    std::chrono::milliseconds check{150};
};

}  // namespace sorvenda::recognition
