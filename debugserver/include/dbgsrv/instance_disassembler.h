// The disassembler add-on of an instance: its modes, and the functions that disassemble one
// opcode or a range of memory through the model's delegates (the range read first through the
// instance's own "memory_read"); and the debuggable-state add-on, which carries the model's
// request and acknowledge flags to clients.
#pragma once

#include "dbgsrv/instance_memory.h"
#include "dbgsrv/oniv_log.h"
#include "dbgsrv/oniv_value.h"
#include "dbgsrv/u64_json_reader.h"

#include <functional>
#include <string>
#include <vector>

namespace oniv {
class OnivReceivedRequest;

struct DisassemblyMode {
    std::string name;
    std::string description;
};

struct DisassemblyLine {
    uint64_t addr = 0;
    std::string opcode;
    std::string disass;
};

// Each answers E_not_implemented when empty.
using GetCurrentModeDelegate = std::function<int32_t(std::string& mode)>;
using GetDisassemblyDelegate =
    std::function<int32_t(uint64_t address, const std::string& mode, const MemoryReadResult& memory, uint64_t count,
                          uint64_t maxAddr, std::vector<DisassemblyLine>& lines)>;
using DisassembleOpcodeDelegate =
    std::function<int32_t(const std::vector<uint64_t>& opcode, uint64_t address, const std::string& mode,
                          const OnivValueMap& context, DisassemblyLine& line)>;

namespace r0master {

class OnivInstance;

class OnivInstanceDisassembler {
public:
    explicit OnivInstanceDisassembler(OnivInstance* instance = nullptr);
    void attachTo(OnivInstance* instance);
    void addDisassemblyMode(const std::string& name, const std::string& description) {
        modes_.push_back(DisassemblyMode{name, description});
    }
    void setGetCurrentModeDelegate(GetCurrentModeDelegate d) { currentMode_ = std::move(d); }
    void setGetDisassemblyDelegate(GetDisassemblyDelegate d) { disassembly_ = std::move(d); }
    void setDisassembleOpcodeDelegate(DisassembleOpcodeDelegate d) { opcode_ = std::move(d); }

private:
    void impl_disassembler_getModes(OnivReceivedRequest& request);
    void impl_disassembler_getCurrentMode(OnivReceivedRequest& request);
    void impl_disassembler_getDisassembly(OnivReceivedRequest& request);
    void impl_disassembler_disassembleOpcode(OnivReceivedRequest& request);
    // "Current" is resolved through the current-mode delegate.
    void validateMode(std::string& mode, bool& supported);
    void answer(OnivReceivedRequest& request, const uint64_t* response);

    OnivInstance* instance_ = nullptr;
    GetCurrentModeDelegate currentMode_;
    GetDisassemblyDelegate disassembly_;
    DisassembleOpcodeDelegate opcode_;
    std::vector<DisassemblyMode> modes_;
    OnivLogger logger_;
};

class OnivInstanceDebuggableState {
public:
    explicit OnivInstanceDebuggableState(OnivInstance* instance = nullptr);
    // A second attachment: OnivInternalError.
    void attachTo(OnivInstance* instance);
    void setSetRequestDelegate(std::function<int32_t(bool request)> d) { setRequestDelegate = std::move(d); }
    void setGetAcknowledgeDelegate(std::function<int32_t(bool& acknowledge)> d) { getAcknowledgeDelegate = std::move(d); }

private:
    void handleSetRequest(OnivReceivedRequest& request);
    void handleGetAcknowledge(OnivReceivedRequest& request);

    OnivInstance* instance_ = nullptr;
    std::function<int32_t(bool)> setRequestDelegate;
    std::function<int32_t(bool&)> getAcknowledgeDelegate;
};

} // namespace r0master
} // namespace oniv
