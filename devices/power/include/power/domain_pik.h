// The display and GPU power-integration blocks: a 64 KiB window whose page 1 reaches the
// domain's power policy unit (its device P-Channel answered by a listener), and whose rest is
// the domain's clock bookkeeping, clock-force set and identification registers. No signal
// leaves either block: the clock words only hold and report what firmware writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gen/builtin_protocols.h"
#include "gen/signal_protocols.h"
#include "power/power_block.h"

namespace power {

// How a register of a domain block takes a write.
enum class DomainRule : uint8_t { Select, SelectDelay, Divider, Aclk, ForceStatus, ForceSet, ForceClear, Cap, Constant };

struct DomainRow {
    const char* name;
    uint32_t offset;
    DomainRule rule;
    uint32_t value;         // constants: the value a reset loads
    const char* reportName; // clock reports: the name they carry (null: the register's name)
};

struct DomainLayout {
    const char* type;
    const char* description;
    const DomainRow* rows; // up to PIK_CONFIG; the identification words follow in every block
    std::size_t count;
    uint32_t forceMask;
    bool forceAssigns; // a CLKFORCE_SET write replaces the status instead of ORing into it
    const char* ppu;
    const char* listener;
};

class DomainPik : public PowerBlock {
public:
    DomainPik(const DomainLayout& layout, const char* name, mfw::SimulationContext* context,
              const mfw::Params& params);

    void initCode() override;
    void resetCode(int level) override;
    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;
    // The children's reset and the register values, each clock word through its rule.
    void resetBody(int level);

    Quorvel_Top_NMS::Signal_93 reset_in;
    Quorvel_Top_NMS::PVBus_93 pvbus_s;

protected:
    // The CAP word a reset loads (blocks without one never ask).
    virtual uint32_t capability() { return 0; }

private:
    // The block's own rows, then the identification words.
    const DomainRow& row(std::size_t index) const;
    int rowOf(uint32_t offset) const;
    // A writable row's rule without the access trace: the bus write and the reset share it.
    void applyRule(std::size_t index, uint32_t value);
    // Levels compare as unsigned words, so a negative level written at run time counts as high.
    bool verbose() const { return static_cast<uint32_t>(diagnostics()) > 3; }
    void report(const DomainRow& row, uint32_t value, const std::string& detail);
    mfw::Port* ownPort(const std::string& name);

    const DomainLayout& layout_;
    Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93 tmpAddressMapControl_;
};

} // namespace power

namespace Quorvel_Top_NMS {

class Component__Roamer4_PIK_Display : public power::DomainPik {
public:
    Component__Roamer4_PIK_Display(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__Roamer4_PIK_Display() override;
};

class Component__Roamer4_PIK_GPU : public power::DomainPik {
public:
    Component__Roamer4_PIK_GPU(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

protected:
    uint32_t capability() override;
};

} // namespace Quorvel_Top_NMS
