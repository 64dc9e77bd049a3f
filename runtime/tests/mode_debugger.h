// A debugger's callback on a target that hears only its mode changes, for the engine's tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "vrtapi/huve.h"
#include "vrtapi/huve_types.h"

namespace engine_test {

// Keeps each mode change as "mode,breakpoint", then calls `changed` on the thread that tells it.
struct ModeDebugger : vrtapi::HUVECallbackObj {
    vrtapi::HUVE* core = nullptr;
    std::vector<std::string> modes; // under `mutex` while the simulation runs
    std::mutex mutex;

    void attach(vrtapi::HUVE* target) {
        core = target;
        std::vector<uint8_t> enable(vrtapi::HUVE_CB_Count, 0);
        enable[vrtapi::HUVE_CB_ModeChange] = 1;
        core->HUVEXfaceAddCallback(this, enable.data());
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return modes;
    }
    virtual void changed(uint32_t, uint32_t) {}

    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, const char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t mode, uint32_t bpt) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            modes.push_back(std::to_string(mode) + "," + std::to_string(bpt));
        }
        changed(mode, bpt);
    }
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}
};

} // namespace engine_test
