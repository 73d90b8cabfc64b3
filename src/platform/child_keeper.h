#pragma once
// The keeper: a small process between the application and one outside program, so that nothing
// the program starts outlives its run. The keeper is a child subreaper, so every process the
// program leaves behind is adopted by it rather than by init, a descendant that left the
// program's group with setsid() included. When it is told to end, when its channel closes (the
// application ended, however it ended) or when its parent-death signal comes, it kills the
// program's group and every descendant, reaps them all and exits.
//
// The keeper is forked from the application and never executes anything of its own: from the
// fork to its exit it makes only async-signal-safe calls, and allocates nothing.
//
// The program executes only once the keeper has told the application of it and closed its own
// copy of the report pipe: a program that stops or kills its keeper at once cannot keep the report
// from ending.
//
// Between the application and the keeper:
// - the report pipe: its end alone once the program has been executed, else first the errno that
//   kept the keeper or the program from getting there;
// - the channel, a sequenced-packet socket: requests of one byte to the keeper, messages of one
//   `KeeperMessage` back, the first of them kStarted.

#include <sys/types.h>

namespace sorvenda::platform::keeper {

// How many descendants the keeper follows at once.
inline constexpr int kMaxDescendants = 8192;

// Everything the keeper and the program use, made before the fork.
struct Plan {
    const char* file = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int null_fd = -1;
    int out_fd = -1;  // the output pipe's write end, or null_fd
    int report_fd = -1;
    int channel_fd = -1;  // the keeper's end
    pid_t parent = 0;
    long max_fd = 0;
    int max_descendants = 0;  // at most kMaxDescendants
};

enum Request : char {
    kPause = 'S',   // stops every process of the program; answered with kDone
    kResume = 'C',  // continues them; answered with kDone
    kEnd = 'K',     // kills them all; the keeper then exits, which closes the channel
};

enum MessageKind : int {
    kStarted = 'P',  // value: the program's pid, sent before the report pipe ends
    kDone = 'A',     // a pause or resume was carried out
    kExited = 'E',   // the program ended; value: its exit code, or -N for signal N
    // More descendants than the keeper can follow (value: its limit). The keeper exits right
    // after it: what it leaves comes to the application, which ends it.
    kTooMany = 'M',
};

struct KeeperMessage {
    int kind = 0;
    int value = 0;
};

// Runs in the forked keeper, and never returns.
[[noreturn]] void run(const Plan& plan) noexcept;

}  // namespace sorvenda::platform::keeper
