#include "dbgsrv/oniv_log.h"

#include "mfw/text.h"
#include "vqm/peer_text.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace oniv {

namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

// Error and warning lines often quote what a client sent: their control characters are shown
// as \xNN, so that the text cannot move the terminal's cursor. Their own line breaks stay.
std::string escaped(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t stop = text.find('\n', at);
        if (stop == std::string::npos) stop = text.size();
        out += vqm::PeerText(text.data() + at, stop - at, stop - at);
        if (stop < text.size()) out += '\n';
        at = stop + 1;
    }
    return out;
}

void writeLine(const char* level, const OnivLogger& logger, const std::string& text) {
    // One write of the whole line: other writers of standard output (the routing's message log,
    // the board's console) take no lock of ours, only the stream's own, one call at a time.
    const std::string line = std::string(level) + ": " + logger.name + " " + text;
    std::lock_guard<std::mutex> lock(logMutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void logLine(const char* level, const OnivLogger& logger, const char* format, va_list args) {
    writeLine(level, logger, mfw::vformatString(format, args));
}

void logProblem(const char* level, const OnivLogger& logger, const char* format, va_list args) {
    writeLine(level, logger, escaped(mfw::vformatString(format, args)));
}
} // namespace

void onivLogInfo(const OnivLogger& logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine("onivLogInfo", logger, format, args);
    va_end(args);
}

void onivLogWarning(const OnivLogger& logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logProblem("onivLogWarning", logger, format, args);
    va_end(args);
}

void onivLogError(const OnivLogger& logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logProblem("onivLogError", logger, format, args);
    va_end(args);
}

} // namespace oniv
