// Stand-in for an unmodelled peripheral register block: identification bytes, fixed and
// writable words from text parameters, zero and a warning for anything else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"

namespace Quorvel_Top_NMS {

class Component__DummyAPB : public gen::ComponentShell {
public:
    struct Entry {
        uint32_t mask;
        uint32_t offset;
        uint32_t value;
    };

    Component__DummyAPB(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    void initCode() override;
    uint32_t registerRead(uint32_t address) override;
    void registerWrite(uint32_t address, uint32_t value) override;
    pv::Tx_Result deviceRead(pv::ReadTransaction tx) override;
    pv::Tx_Result deviceWrite(pv::WriteTransaction tx) override;

    PVBus_93 pvbus_s;
    PVDevice_93 device; // internal

private:
    void parseList(const std::string& text, std::vector<Entry>& list);
    std::string failText() const;

    uint8_t idBytes_[12] = {};
    uint32_t idMask_ = 0xFFF;
    uint32_t idBase_ = 0xFD0;
    bool idValid_ = false;
    std::vector<Entry> generic_;
    bool genericPresent_ = false;
    std::vector<Entry> ram_;
    bool ramPresent_ = false;
    bool readWarned_ = false;
    bool writeWarned_ = false;
};

} // namespace Quorvel_Top_NMS
