// What the host bridges write on standard error, where their messages go (standard output may
// carry a packet dump), read through gtest's capture while the object lives.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct BridgeLog {
    BridgeLog() { testing::internal::CaptureStderr(); }
    ~BridgeLog() { testing::internal::GetCapturedStderr(); }
    BridgeLog(const BridgeLog&) = delete;
    BridgeLog& operator=(const BridgeLog&) = delete;
    // Everything written since construction or the last clear().
    const std::string& text() {
        seen_ += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return seen_;
    }
    void clear() {
        text();
        seen_.clear();
    }

private:
    std::string seen_;
};
