// Operating-system layer: thin, stateless wrappers of the Linux and POSIX calls the system
// needs. Clock and path operations return 0 or the C library's error number and leave their
// outputs alone on failure; tests return bool.
#pragma once

#include <cstdint>
#include <string>

// Wall clock: seconds * 1000000 + microseconds.
int getTimeOfDayMicroseconds(uint64_t& out);
// Monotonic clock in microseconds (for measuring intervals).
int getMonotonicMicroseconds(uint64_t& out);
// Resource usage of the calling process: out[0] user time, out[1] system time, each in
// microseconds.
int getProcessCpuTimesMicroseconds(uint64_t out[2]);
inline int getProcessCpuTimesMicroseconds(uint64_t& user, uint64_t& system) {
    uint64_t t[2];
    int rc = getProcessCpuTimesMicroseconds(t);
    if (rc == 0) {
        user = t[0];
        system = t[1];
    }
    return rc;
}

// stat succeeds and the path is a directory.
bool isDirectory(const char* path);
inline bool isDirectory(const std::string& path) { return isDirectory(path.c_str()); }
