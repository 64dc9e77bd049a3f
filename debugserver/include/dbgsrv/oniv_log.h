// Named loggers of the debug server: one line on standard output per call, "onivLogInfo: ",
// "onivLogWarning: " or "onivLogError: ", the logger's name, a blank and the text, never
// interleaved with another logger's line.
#pragma once

#include <string>

namespace oniv {

struct OnivLogger {
    explicit OnivLogger(std::string name = std::string()) : name(std::move(name)) {}
    std::string name;
};

void onivLogInfo(const OnivLogger& logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
void onivLogWarning(const OnivLogger& logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
void onivLogError(const OnivLogger& logger, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace oniv
