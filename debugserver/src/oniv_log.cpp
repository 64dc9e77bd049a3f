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

// What an error or warning line may hold: the callers escape a peer's text, this keeps the rest
// of the line from moving the terminal's cursor or running on for pages.
constexpr size_t kMaxErrorText = 2000;

std::string tidy(const std::string& text) {
    const size_t end = text.size() < kMaxErrorText ? text.size() : kMaxErrorText;
    std::string out;
    // Line by line: the message's own line breaks stay.
    for (size_t at = 0; at < end;) {
        size_t stop = text.find('\n', at);
        if (stop == std::string::npos || stop > end) stop = end;
        out += vqm::PeerText(text.data() + at, stop - at, kMaxErrorText);
        if (stop < end) out += '\n';
        at = stop + 1;
    }
    if (end < text.size()) out += "... (" + std::to_string(text.size()) + " bytes in all)";
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
}

void logLine(const char* level, const OnivLogger& logger, const char* format, va_list args) {
    // One write of the whole line: other writers of standard output (the routing's message log,
    // the board's console) take no lock of ours, only the stream's own, one call at a time.
    const std::string line = std::string(level) + ": " + logger.name + " " + mfw::vformatString(format, args);
    std::lock_guard<std::mutex> lock(logMutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Errors and warnings go where the user reads them, not among the board's console output.
void logProblem(const char* level, const OnivLogger& logger, const char* format, va_list args) {
    const std::string text = tidy(mfw::vformatString(format, args));
    std::lock_guard<std::mutex> lock(logMutex());
    std::fprintf(stderr, "%s: %s %s", level, logger.name.c_str(), text.c_str());
    std::fflush(stderr);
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
