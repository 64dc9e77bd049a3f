// The reconciler's operating-system wrappers and its log. Handles are opaque; null means no
// object. Every line goes to standard output as "<LEVEL> [RECONCILER] <message>".
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#define RECON_EXPORT __attribute__((visibility("default")))

extern "C" RECON_EXPORT uint32_t hostwire_log_level;

namespace recon {

enum LogLevel : uint32_t {
    kFatal = 1,
    kError = 2,
    kWarn = 3,
    kInfo = 6565,
    kDebug = 6566,
    kTrace = 6567,
    kTraceDetail = 6568,
};

inline bool logOn(uint32_t level) { return hostwire_log_level >= level; }
// Prints when the log level is at least `level`; a line end is added when the text has none.
void log(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints at any level, with the level's word.
void logAlways(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints text exactly as given, at any level (the shim's console line).
void logRaw(const char* text);
// Text that came from the target (names, sources, the host's logs of them) as a log line shows
// it: control and non-ASCII bytes escaped, so it can neither end the line nor drive a terminal.
std::string printable(const std::string& text);

// Lock ranks: taken only in this order (a context's lock, its share group's, the thread's
// conversation with the shim, then the channel and registry locks); no wait while a channel or
// leaf lock is held (checked in debug builds).
enum LockRank : int {
    kRankNone = 0,
    kRankContext = 1,
    kRankShareGroup = 2,
    kRankConversation = 3,
    kRankChannel = 4,
    kRankLeaf = 5,
};

} // namespace recon

RECON_EXPORT void hostwire_set_log_level(int level);

RECON_EXPORT void* critical_section_create();
// A section that takes part in the lock-order check.
RECON_EXPORT void* critical_section_create_ranked(int rank);
RECON_EXPORT int critical_section_release(void* cs);
RECON_EXPORT int critical_section_enter(void* cs);
RECON_EXPORT int critical_section_leave(void* cs);
RECON_EXPORT bool critical_section_verify(void* cs);
// Whether the calling thread holds the section.
RECON_EXPORT bool critical_section_held_by_caller(void* cs);
// Enter and leave without the lock-order record: the channel lock its own thread parks.
int critical_section_enter_parked(void* cs);
int critical_section_leave_parked(void* cs);

// The handle type of a semaphore (the handles themselves travel as void* through the os layer).
struct semaphore__;
RECON_EXPORT void* semaphore_create(int start_value);
RECON_EXPORT int semaphore_release(void* sem);
RECON_EXPORT int semaphore_raise(void* sem);
RECON_EXPORT int semaphore_lower(void* sem);
RECON_EXPORT int semaphore_lower_timed(void* sem, uint64_t timeout_ns);
RECON_EXPORT int semaphore_check(void* sem);
RECON_EXPORT int semaphore_lower_if(void* sem);
// The current count, for tests.
int semaphore_value(void* sem);

typedef void* (*hostwire_thread_routine)(void*);
RECON_EXPORT void* hostwire_threads_create(hostwire_thread_routine routine, void* argument);
RECON_EXPORT int hostwire_threads_wait_for_death(void* thread);
// Lets a thread end without being waited for.
int hostwire_threads_detach(void* thread);

// The flags ldrOpen passes to the loader in this build.
int ldrOpenFlags();
RECON_EXPORT void* ldrOpen(const char* path);
RECON_EXPORT bool ldrClose(void* library);
RECON_EXPORT void* ldrSym(void* library, const char* name);

namespace recon {
// Debug builds: the ranks the calling thread holds, innermost last (for a hang report).
int heldRanks(int* out, int max);
} // namespace recon
