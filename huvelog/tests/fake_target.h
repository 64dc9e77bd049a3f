// A debug target for the logger's tests: counted lists whose reported count is chosen by the
// test, callbacks made from inside a call, a disassembler that delivers its lines through the
// request's callback, cache geometry, and a record of what reached it.
#pragma once

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "huvelog/huve_logger.h"
#include "mfw/huve_base.h"
#include "vp_testing/child_process.h"

namespace huvelog_test {

class FakeDisassembler : public vrtapi::HUVEDisassembler {
public:
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t* rev) override {
        if (rev) *rev = 0;
        return this;
    }
    vrtapi::HUVEDisassemblerType_t GetType() const override { return type; }
    uint32_t GetModeCount() const override { return 2; }
    void GetModeNames(vrtapi::HUVEDisassemblerCB* cb) override {
        cb->ReceiveModeName(0, "vexa32");
        cb->ReceiveModeName(1, "pinna");
    }
    uint32_t GetCurrentMode() override { return 1; }
    vrtapi::HUVEDisassemblerStatus_t GetSourceReferenceForAddress(vrtapi::HUVEDisassemblerCB* cb,
                                                                  const vrtapi::HUVEAddr_t& a) override {
        cb->ReceiveSourceReference(&a, "main.c", 12);
        return 0;
    }
    vrtapi::HUVEDisassemblerStatus_t GetAddressForSourceReference(const char*, uint32_t, vrtapi::HUVEAddr_t& a) override {
        a.addr = 0x400;
        return 0;
    }
    vrtapi::HUVEDisassemblerStatus_t GetDisassembly(vrtapi::HUVEDisassemblerCB* cb, const vrtapi::HUVEAddr_t& a,
                                                    vrtapi::HUVEAddr_t& next, uint32_t, uint32_t count) override {
        callbackSeen = cb;
        vrtapi::HUVEAddr_t at = a;
        for (uint32_t i = 0; i < count; ++i, at.addr += 4) {
            if (duringLine) duringLine(i);
            cb->ReceiveDisassembly(&at, "e1a00000", ("mov r" + std::to_string(i) + ", r0").c_str());
        }
        next = at;
        return status;
    }
    vrtapi::HUVEDisassemblerStatus_t GetInstructionType(const vrtapi::HUVEAddr_t&,
                                                        vrtapi::HUVEDisassemblerInstructionType_t& t) override {
        t = insnType;
        return status;
    }
    uint32_t type = 1;
    uint32_t insnType = 1;
    uint32_t status = 0;
    vrtapi::HUVEDisassemblerCB* callbackSeen = nullptr;
    std::function<void(uint32_t)> duringLine;
};

class FakeTarget : public mfw::HUVEBase {
public:
    // counted lists report this many (or leave the count alone when negative)
    long reported = -1;
    std::vector<vrtapi::HUVECallbackObj*> callbacks;
    std::vector<vrtapi::HUVECallbackObj*> removed;
    std::function<void()> duringCall;  // run inside HUVEExecContinue and HUVEBptClear
    FakeDisassembler disassembler;
    bool hasDisassembler = true;
    uint32_t lastUnits = 0;

    vrtapi::HUVEReturn_t HUVEXfaceAddCallback(vrtapi::HUVECallbackObj* cb, const uint8_t*) override {
        callbacks.push_back(cb);
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVEXfaceRemoveCallback(vrtapi::HUVECallbackObj* cb) override {
        removed.push_back(cb);
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVEExecContinue() override {
        if (duringCall) duringCall();
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVEBptClear(uint32_t id) override {
        if (duringCall) duringCall();
        return id == 7 ? vrtapi::HUVE_STATUS_IllegalArgument : vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVEBptGetList(uint32_t, uint32_t desired, uint32_t* actual,
                                        vrtapi::HUVEBptDescription_t* b) override {
        for (uint32_t i = 0; i < desired; ++i) b[i].bptNumber = 100 + i;
        if (actual && reported >= 0) *actual = static_cast<uint32_t>(reported);
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVERegGetMap(uint32_t, uint32_t, uint32_t desired, uint32_t* actual,
                                       vrtapi::HUVERegInfo_t* r) override {
        for (uint32_t i = 0; i < desired; ++i) {
            r[i].regNumber = 5 + i;
            vrtapi::setText(r[i].name, i == 0 ? "PC" : ("R" + std::to_string(i) + "[1]").c_str());
        }
        if (actual) *actual = reported >= 0 ? static_cast<uint32_t>(reported) : desired;
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVERegRead(uint32_t n, vrtapi::HUVEReg_t* regs, uint32_t* read, uint8_t) override {
        for (uint32_t i = 0; i < n; ++i) regs[i].bytes[0] = static_cast<uint8_t>(0x10 + i);
        if (read) *read = n;
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVEMemWrite(vrtapi::HUVEOverlayAddr_t, uint32_t units, uint32_t, const uint8_t*,
                                      uint32_t* written, uint8_t) override {
        lastUnits = units;
        if (written) *written = units;
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVEMemRead(vrtapi::HUVEOverlayAddr_t, uint32_t units, uint32_t size, uint8_t* data,
                                     uint32_t* read, uint8_t) override {
        for (uint64_t i = 0; i < uint64_t(units) * size; ++i) data[i] = static_cast<uint8_t>(i);
        if (read) *read = units;
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVEMemGetSpaces(uint32_t, uint32_t desired, uint32_t* actual,
                                          vrtapi::HUVEMemSpaceInfo_t* s) override {
        for (uint32_t i = 0; i < desired; ++i) {
            s[i].memSpaceId = i;
            vrtapi::setText(s[i].memSpaceName, i == 0 ? "Physical" : "Virtual");
        }
        if (actual) *actual = desired;
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVEGetCacheInfo(uint32_t, vrtapi::HUVECacheInfo_t* c) override {
        if (c) *c = vrtapi::HUVECacheInfo_t{64, 20, 4, 1};
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVECacheRead(vrtapi::HUVEAddr_t, uint32_t lines, uint8_t*, uint8_t*, uint8_t*, uint8_t*,
                                       uint32_t* read, uint8_t) override {
        if (read) *read = lines;
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t HUVEGetInstructionCount(uint64_t* c) override {
        if (!c) return vrtapi::HUVE_STATUS_IllegalArgument;
        *c = 1234;
        return vrtapi::HUVE_STATUS_OK;
    }
    uint64_t HUVEGetPC() override { return 4096; }
    vrtapi::HUVEDisassembler* HUVEGetDisassembler() override { return hasDisassembler ? &disassembler : nullptr; }
};

// Runs each test in a fresh working directory, where the loggers write their logs.
class InTempDir {
public:
    InTempDir() {
        char b[4096];
        here_ = ::getcwd(b, sizeof b) ? b : "/";
        if (::chdir(dir_.path().c_str()) != 0) std::abort();
    }
    ~InTempDir() {
        if (::chdir(here_.c_str()) != 0) std::abort();
    }
    std::string path(const std::string& name) const { return dir_.file(name); }
    std::string logOf(const std::string& base) const {
        return dir_.file(base + "-" + std::to_string(::getpid()) + ".xml");
    }
    const vp_testing::TempDir& dir() const { return dir_; }

private:
    vp_testing::TempDir dir_;
    std::string here_;
};

} // namespace huvelog_test
