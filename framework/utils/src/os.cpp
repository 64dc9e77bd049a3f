#include "vqm/os.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <ctime>

int getTimeOfDayMicroseconds(uint64_t& out) {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0)
        return errno;
    out = static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
    return 0;
}

int getMonotonicMicroseconds(uint64_t& out) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return errno;
    out = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    return 0;
}

int getProcessCpuTimesMicroseconds(uint64_t out[2]) {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0)
        return errno;
    out[0] = static_cast<uint64_t>(ru.ru_utime.tv_sec) * 1000000u +
             static_cast<uint64_t>(ru.ru_utime.tv_usec);
    out[1] = static_cast<uint64_t>(ru.ru_stime.tv_sec) * 1000000u +
             static_cast<uint64_t>(ru.ru_stime.tv_usec);
    return 0;
}

bool isDirectory(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
