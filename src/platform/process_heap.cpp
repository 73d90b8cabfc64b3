#include "platform/process_heap.h"

#include <malloc.h>

#include "base/log.h"

namespace sorvenda::platform {
namespace {

constexpr base::Logger kLog{"platform"};

}  // namespace

void set_up_process_heap() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers bring allocators of their own, which refuse glibc's settings.
    return;
#else
    // Setting the threshold also ends glibc's raising of it (and of the trim threshold).
    if (mallopt(M_MMAP_THRESHOLD, kOwnMappingFromBytes) != 1)
        kLog.error("メモリの割り当ての設定ができません: M_MMAP_THRESHOLD");
    if (mallopt(M_ARENA_MAX, kHeapArenas) != 1)
        kLog.error("メモリの割り当ての設定ができません: M_ARENA_MAX");
#endif
}

}  // namespace sorvenda::platform
