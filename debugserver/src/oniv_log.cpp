#include "dbgsrv/oniv_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace oniv {

namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

void logLine(const char* level, const OnivLogger& logger, const char* format, va_list args) {
    std::lock_guard<std::mutex> lock(logMutex());
    std::printf("%s: %s ", level, logger.name.c_str());
    std::vprintf(format, args);
    std::fflush(stdout);
}
} // namespace

#define ONIV_LOG_FUNCTION(fn)                                          \
    void fn(const OnivLogger& logger, const char* format, ...) {       \
        va_list args;                                                  \
        va_start(args, format);                                        \
        logLine(#fn, logger, format, args);                            \
        va_end(args);                                                  \
    }
ONIV_LOG_FUNCTION(onivLogInfo)
ONIV_LOG_FUNCTION(onivLogWarning)
ONIV_LOG_FUNCTION(onivLogError)
#undef ONIV_LOG_FUNCTION

} // namespace oniv
