// Internal states the locking protocol excludes stop the process, naming the source file.
#pragma once

namespace recon {
[[noreturn]] void checkFailed(const char* file, const char* what);
} // namespace recon

#define RECON_CHECK(cond, file) \
    do { \
        if (!(cond)) \
            ::recon::checkFailed(file, #cond); \
    } while (0)
