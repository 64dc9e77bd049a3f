// Named loggers of the debug server: one line per call, "onivLogInfo: ", "onivLogWarning: " or
// "onivLogError: ", the logger's name, a blank and the text, never interleaved with another
// logger's line. Info lines go to standard output; errors and warnings to standard error, each
// ending in a line break, other control characters shown as \xNN and the text bounded (a
// peer's text in them is escaped by the caller, vqm::PeerText).
#pragma once

#include "vqm/peer_text.h"

#include <string>

namespace oniv {

struct OnivLogger {
    explicit OnivLogger(std::string name = std::string()) : name(std::move(name)) {}
    std::string name;
};

// A peer's text in a log line: escaped, its first 300 bytes only.
inline std::string logText(const std::string& text) { return vqm::PeerText(text, 300); }

void onivLogInfo(const OnivLogger& logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
void onivLogWarning(const OnivLogger& logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
void onivLogError(const OnivLogger& logger, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace oniv
