#include <algorithm>

#include "logging_protocol.h"

namespace HUVE2Logger {

using namespace vrtapi;
using W = HUVE2LoggerXmlGenRun;

namespace {

enum Op {
    D_GetType, D_GetModeCount, D_GetModeNames, D_GetCurrentMode, D_GetDisassembly, D_GetSourceReference,
    D_GetAddressForSource, D_ReceiveModeName, D_ReceiveSourceReference, D_ReceiveDisassembly, D_ObtainInterface,
    D_GetInstructionType,
};

std::string invalid(const char* text, uint32_t v, bool newline) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return std::string(text) + b + (newline ? "\n" : "");
}

void writeAddrp(W& w, const std::string& name, const HUVEAddr_t* a) {
    if (!a) return w.writeNull(name);
    w.writeAddr(name, *a);
}

} // namespace

std::string HUVEDisassemblerLogger::statusText(uint32_t v) {
    static const char* const names[] = {"HUVE_DISASSEMBLER_STATUS_OK", "HUVE_DISASSEMBLER_STATUS_NO_INSTRUCTION",
                                        "HUVE_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS", "HUVE_DISASSEMBLER_STATUS_ERROR"};
    return v < 4 ? names[v] : invalid("Invalid disassembler status value: 0x", v, true);
}

std::string HUVEDisassemblerLogger::typeText(uint32_t v) {
    static const char* const names[] = {"HUVE_DISASSEMBLER_TYPE_STANDARD", "HUVE_DISASSEMBLER_TYPE_STANDARD",
                                        "HUVE_DISASSEMBLER_TYPE_SOURCELEVEL", "HUVE_DISASSEMBLER_TYPE_INTERPRETER"};
    return v < 4 ? names[v] : invalid("Invalid disassembler type: 0x", v, true);
}

std::string HUVEDisassemblerLogger::instructionTypeText(uint32_t v) {
    static const char* const names[] = {"HUVE_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL",
                                        "HUVE_DISASSEMBLER_INSTRUCTION_TYPE_CALL"};
    return v < 2 ? names[v] : invalid("Invalid disassembler instruction type: 0x", v, false);
}

// Both called under the owner's lock: a request's callback is current from the moment its
// call element opens.
void HUVEDisassemblerLogger::beginRequest(HUVEDisassemblerCB* cb) {
    current_ = cb;
    inProgress_.emplace_back(std::this_thread::get_id(), cb);
}

void HUVEDisassemblerLogger::endRequest() {
    const auto me = std::this_thread::get_id();
    for (auto it = inProgress_.rbegin(); it != inProgress_.rend(); ++it)
        if (it->first == me) {
            inProgress_.erase(std::next(it).base());
            return;
        }
}

HUVEDisassemblerCB* HUVEDisassemblerLogger::callbackForThisThread() const {
    const auto me = std::this_thread::get_id();
    for (auto it = inProgress_.rbegin(); it != inProgress_.rend(); ++it)
        if (it->first == me) return it->second;
    return current_;
}

template <class R, class In, class Fwd, class Out>
R HUVEDisassemblerLogger::logged(const char* name, int sw, In&& in, Fwd&& fwd, Out&& out) {
    return owner_->run(name, owner_->disassemblerSwitches_[sw], reinterpret_cast<uintptr_t>(target_), in, fwd, out,
                       [] {});
}

CAInterface* HUVEDisassemblerLogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    auto names = [&](W& w) {
        w.writeCString("ifName", ifName);
        w.writeUnsigned("minRev", minRev);
        w.writeOptionalUnsigned("actualRev", actualRev);
    };
    return logged<CAInterface*>(
        "HUVE.CAInterface.ObtainInterface", D_ObtainInterface, names,
        [&] { return target_->ObtainInterface(ifName, minRev, actualRev); }, [&](W& w, CAInterface*) { names(w); });
}

HUVEDisassemblerType_t HUVEDisassemblerLogger::GetType() const {
    auto* self = const_cast<HUVEDisassemblerLogger*>(this);
    return self->logged<HUVEDisassemblerType_t>(
        "HUVEDisassembler.GetType", D_GetType, NoArgs(), [&] { return target_->GetType(); },
        [](W& w, HUVEDisassemblerType_t r) { w.writeText("return", typeText(r)); });
}

uint32_t HUVEDisassemblerLogger::GetModeCount() const {
    auto* self = const_cast<HUVEDisassemblerLogger*>(this);
    return self->logged<uint32_t>(
        "HUVEDisassembler.GetModeCount", D_GetModeCount, NoArgs(), [&] { return target_->GetModeCount(); },
        [](W& w, uint32_t r) { w.writeUnsigned("return", r); });
}

void HUVEDisassemblerLogger::GetModeNames(HUVEDisassemblerCB* callback) {
    owner_->run(
        "HUVEDisassembler.GetModeNames", owner_->disassemblerSwitches_[D_GetModeNames],
        reinterpret_cast<uintptr_t>(target_), [&](W& w) { w.writePointer("callback", callback); },
        [&] { target_->GetModeNames(static_cast<HUVEDisassemblerCB*>(this)); },
        [&](W& w) { w.writePointer("callback[out]", current_); }, [&] { endRequest(); },
        [&] { beginRequest(callback); });
}

uint32_t HUVEDisassemblerLogger::GetCurrentMode() {
    return logged<uint32_t>(
        "HUVEDisassembler.GetCurrentMode", D_GetCurrentMode, NoArgs(), [&] { return target_->GetCurrentMode(); },
        [](W& w, uint32_t r) { w.writeUnsigned("return", r); });
}

HUVEDisassemblerStatus_t HUVEDisassemblerLogger::GetSourceReferenceForAddress(HUVEDisassemblerCB* callback,
                                                                              const HUVEAddr_t& address) {
    return owner_->run(
        "HUVEDisassembler.GetSourceReferenceForAddress", owner_->disassemblerSwitches_[D_GetSourceReference],
        reinterpret_cast<uintptr_t>(target_),
        [&](W& w) {
            w.writePointer("callback", callback);
            w.writeAddr("address", address);
        },
        [&] { return target_->GetSourceReferenceForAddress(static_cast<HUVEDisassemblerCB*>(this), address); },
        [&](W& w, HUVEDisassemblerStatus_t r) {
            w.writePointer("callback[in]", current_);
            w.writeAddr("address[out]", address);
            w.writeText("return", statusText(r));
        },
        [&] { endRequest(); }, [&] { beginRequest(callback); });
}

HUVEDisassemblerStatus_t HUVEDisassemblerLogger::GetAddressForSourceReference(const char* sourceFile,
                                                                              uint32_t sourceLine,
                                                                              HUVEAddr_t& address) {
    return logged<HUVEDisassemblerStatus_t>(
        "HUVEDisassembler.GetAddressForSourceReference", D_GetAddressForSource,
        [&](W& w) {
            w.writeCString("sourceFile", sourceFile);
            w.writeUnsigned("sourceLine", sourceLine);
            w.writeAddr("address", address);
        },
        [&] { return target_->GetAddressForSourceReference(sourceFile, sourceLine, address); },
        [&](W& w, HUVEDisassemblerStatus_t r) {
            w.writeCString("sourceFile[in]", sourceFile);
            w.writeUnsigned("sourceLine[in]", sourceLine);
            w.writeAddr("address[out]", address);
            w.writeText("return", statusText(r));
        });
}

HUVEDisassemblerStatus_t HUVEDisassemblerLogger::GetDisassembly(HUVEDisassemblerCB* callback,
                                                                const HUVEAddr_t& address, HUVEAddr_t& nextAddr,
                                                                uint32_t mode, uint32_t desiredCount) {
    static const char* const name = "HUVEDisassembler.GetDisassembly";
    const uint8_t& sw = owner_->disassemblerSwitches_[D_GetDisassembly];
    auto& w = *owner_->writer_;
    std::unique_lock<std::mutex> lock(owner_->mutex_);
    beginRequest(callback);
    // The switch and the window decide whether the call is logged at all; the window is
    // tested with the number the call would get.
    const bool logged = owner_->logsValues(sw, w.currentCallNumber() + 1);
    uint32_t n = 0;
    if (logged) {
        n = owner_->beginCall(name, reinterpret_cast<uintptr_t>(target_));
        if (owner_->inParams_) {
            w.openElement("in_params");
            w.writePointer("callback", callback);
            w.writeAddr("address", address);
            w.writeAddr("nextAddr", nextAddr);
            w.writeUnsigned("mode", mode);
            w.writeUnsigned("desiredCount", desiredCount);
            w.closeElement("in_params");
        }
        w.writeTail(false, name);
    }
    lock.unlock();
    const HUVEDisassemblerStatus_t r =
        target_->GetDisassembly(static_cast<HUVEDisassemblerCB*>(this), address, nextAddr, mode, desiredCount);
    lock.lock();
    endRequest();
    if (logged) {
        w.continueCall(n, name);
        if (owner_->logsValues(sw, n)) {
            w.writePointer("callback[in]", current_);
            w.writeAddr("address[in]", address);
            w.writeAddr("nextAddr[out]", nextAddr);
            w.writeUnsigned("mode[in]", mode);
            w.writeUnsigned("desiredCount[in]", desiredCount);
            w.writeText("return", statusText(r));
        }
        owner_->endCall(name);
    }
    return r;
}

HUVEDisassemblerStatus_t HUVEDisassemblerLogger::GetInstructionType(const HUVEAddr_t& address,
                                                                    HUVEDisassemblerInstructionType_t& insnType) {
    return logged<HUVEDisassemblerStatus_t>(
        "HUVEDisassembler.GetInstructionType", D_GetInstructionType,
        [&](W& w) {
            w.writeAddr("address", address);
            w.writeText("insn_type", instructionTypeText(insnType));
        },
        [&] { return target_->GetInstructionType(address, insnType); },
        [&](W& w, HUVEDisassemblerStatus_t r) {
            w.writeAddr("address[in]", address);
            w.writeText("insn_type[out]", instructionTypeText(insnType));
            w.writeText("return", statusText(r));
        });
}

// ---- the callback face: lines go to the debugger whose request is in progress on this thread

void HUVEDisassemblerLogger::ReceiveModeName(uint32_t mode, const char* modename) {
    owner_->run(
        "HUVEDisassemblerCB.ReceiveModeName", owner_->disassemblerSwitches_[D_ReceiveModeName],
        reinterpret_cast<uintptr_t>(target_),
        [&](W& w) {
            w.writeUnsigned("mode", mode);
            w.writeCString("modename", modename);
        },
        [&] {
            HUVEDisassemblerCB* cb;
            {
                std::lock_guard<std::mutex> lock(owner_->mutex_);
                cb = callbackForThisThread();
            }
            if (cb) cb->ReceiveModeName(mode, modename);
        },
        [&](W& w) {
            w.writeUnsigned("mode[in]", mode);
            w.writeCString("modename[out]", modename);
        },
        [] {});
}

void HUVEDisassemblerLogger::ReceiveSourceReference(const HUVEAddr_t* addr, const char* sourceFile,
                                                    uint32_t sourceLine) {
    owner_->run(
        "HUVEDisassemblerCB.ReceiveSourceReference", owner_->disassemblerSwitches_[D_ReceiveSourceReference],
        reinterpret_cast<uintptr_t>(target_),
        [&](W& w) {
            writeAddrp(w, "addr", addr);
            w.writeCString("sourceFile", sourceFile);
            w.writeUnsigned("sourceLine", sourceLine);
        },
        [&] {
            HUVEDisassemblerCB* cb;
            {
                std::lock_guard<std::mutex> lock(owner_->mutex_);
                cb = callbackForThisThread();
            }
            if (cb) cb->ReceiveSourceReference(addr, sourceFile, sourceLine);
        },
        [&](W& w) {
            writeAddrp(w, "addr[in]", addr);
            w.writeCString("sourceFile[out]", sourceFile);
            w.writeUnsigned("sourceLine[in]", sourceLine);
        },
        [] {});
}

void HUVEDisassemblerLogger::ReceiveDisassembly(const HUVEAddr_t* addr, const char* opcodes,
                                                const char* disassembly) {
    static const char* const name = "HUVEDisassemblerCB.ReceiveDisassembly";
    const uint8_t& sw = owner_->disassemblerSwitches_[D_ReceiveDisassembly];
    auto& w = *owner_->writer_;
    std::unique_lock<std::mutex> lock(owner_->mutex_);
    HUVEDisassemblerCB* cb = callbackForThisThread();
    const bool logged = owner_->logsValues(sw, w.currentCallNumber() + 1);
    uint32_t n = 0;
    if (logged) {
        n = owner_->beginCall(name, reinterpret_cast<uintptr_t>(target_));
        if (owner_->inParams_) {
            w.openElement("in_params");
            writeAddrp(w, "addr", addr);
            w.writeCString("opcodes", opcodes);
            w.writeCString("disassembly", disassembly);
            w.closeElement("in_params");
        }
        w.writeTail(false, name);
    }
    lock.unlock();
    if (cb) cb->ReceiveDisassembly(addr, opcodes, disassembly);
    lock.lock();
    if (logged) {
        w.continueCall(n, name);
        if (owner_->logsValues(sw, n)) {
            writeAddrp(w, "addr[in]", addr);
            w.writeCString("opcodes[out]", opcodes);
            w.writeCString("disassembly[out]", disassembly);
        }
        owner_->endCall(name);
    }
}

void HUVEDisassemblerLogger::setDisassemblerLogging(uint32_t index, bool on) {
    if (index < static_cast<uint32_t>(HUVELogger::kDisassembler)) owner_->disassemblerSwitches_[index] = on;
}

void HUVEDisassemblerLogger::setAllDisassemblerLogging(bool on) {
    for (uint8_t& s : owner_->disassemblerSwitches_) s = on;
}

} // namespace HUVE2Logger
