// Named loggers of the debug server: one line per call, "onivLogInfo: ", "onivLogWarning: " or
// "onivLogError: ", the logger's name, a blank and the text, never interleaved with another
// logger's line, all on standard output. Callers end their texts with a line break. In errors and
// warnings control characters other than line breaks are shown as \xNN.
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
