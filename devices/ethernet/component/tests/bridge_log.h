// What the host bridges say through their control port's "message", rendered with the
// severity's word; what they write on standard error besides is kept apart.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "mfw/control_protocol.h"

struct BridgeLog {
    BridgeLog() : outer_(active()) {
        active() = this;
        testing::internal::CaptureStderr();
    }
    ~BridgeLog() {
        testing::internal::GetCapturedStderr();
        active() = outer_;
    }
    BridgeLog(const BridgeLog&) = delete;
    BridgeLog& operator=(const BridgeLog&) = delete;
    // Binds a control port's "message" to the log alive when a message arrives.
    static void listen(mfw::MFWControlProtocol& control) {
        control.message.bindFunction([](const std::string& text, int severity) {
            if (BridgeLog* log = active()) log->seen_ += word(severity) + text;
        });
    }
    // The messages since construction or the last clear().
    const std::string& text() const { return seen_; }
    void clear() { seen_.clear(); }
    // Standard error since construction.
    const std::string& printed() {
        printed_ += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return printed_;
    }

private:
    static BridgeLog*& active() {
        static BridgeLog* log = nullptr;
        return log;
    }
    static std::string word(int severity) {
        return severity < 0 ? "ERROR: " : severity == 0 ? "WARNING: " : severity == 1 ? "INFO: " : "DEBUG: ";
    }
    BridgeLog* outer_;
    std::string seen_, printed_;
};
