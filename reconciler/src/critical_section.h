// The critical section behind the handles of reconciler/os.h, for the lock pair every GLES call
// takes on its context data: entered and left inline while the detail log is off.
#pragma once

#include "mfw/sync.h"
#include "reconciler/os.h"

namespace recon {

struct CriticalSection {
    mfw::RecursiveMutex mutex;
    int rank = kRankNone;
};

// As critical_section_enter and critical_section_leave. Debug builds keep the lock-order
// records, which only the out-of-line forms write.
inline int enterSectionInline(void* handle) {
#ifdef NDEBUG
    if (handle && !logOn(kTraceDetail))
        return static_cast<CriticalSection*>(handle)->mutex.lock();
#endif
    return critical_section_enter(handle);
}

inline int leaveSectionInline(void* handle) {
#ifdef NDEBUG
    // A section the caller does not hold takes the out-of-line form, which reports it.
    if (handle && !logOn(kTraceDetail) && static_cast<CriticalSection*>(handle)->mutex.unlock() == 0)
        return 0;
#endif
    return critical_section_leave(handle);
}

} // namespace recon
