// The compute subsystem's network interconnect: three address maps onto its master ports,
// three security filter units, the GPV register block, the trusted SRAM split and a warning
// memory behind every unclaimed address.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "pv/bus_decoder.h"
#include "pv/remap.h"

namespace Quorvel_Top_NMS {

class Component__K4TLM_Quorvel_CSS_XBQ250 : public gen::ComponentShell {
public:
    Component__K4TLM_Quorvel_CSS_XBQ250(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__K4TLM_Quorvel_CSS_XBQ250() override;

    // An external bus port by its published name ("tmk_prof_pvbus_m[1]" for an array element).
    PVBus_93& port(const std::string& name);

    void initCode() override;
    void resetCode(int level) override;

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;

    // The GPV device port's behaviours.
    pv::Tx_Result gpvRead(pv::ReadTransaction tx);
    pv::Tx_Result gpvWrite(pv::WriteTransaction tx);

    // The permission checks the filter units ask.
    bool secureCheck(const pv::TransactionAttributes* a, uint64_t pageBase, bool isRead, bool& abort_on_deny);
    bool glimtraceCheck(const pv::TransactionAttributes* a, uint64_t pageBase, bool isRead, pv::RemapRequest& r,
                        bool& abort_on_deny);
    // The trusted SRAM split: 0 to the SRAM, 1 to the reserved memory.
    unsigned trustedSramRemap(pv::RemapRequest& request);

    uint32_t security8() const { return regs_[0]; }
    pv::RemapDecisionGroup& group() { return group_; }

    QFFilterControl_93 secure_filter_control;
    QFFilterControl_93 glimtrace_filter_control;
    PVDevice_93 gpv_device;
    PVBusMapperControl_93 trustedSRAM_remap_control;

private:
    int diagnostics() const { return static_cast<int>(intParameter("diagnostics")); }
    void loadResetValues();
    // The described child `instance`, built through its factory.
    pv::BusDecoder* decoderChild(const char* instance);
    void buildMaps();
    // One window of `decoder` onto `target`, asked through tmpAddressMapControl_.
    void mapRange(pv::BusDecoder* decoder, uint64_t first, uint64_t last, bool fromZero, mfw::Port& target);
    std::string checkPrefix(const char* which, uint64_t pageBase, bool isRead) const;

    Builtin__AddressablePortProtocol_93 tmpAddressMapControl_; // "tmp_addressmap_control", only while wiring
    std::deque<PVBus_93> ports_;
    std::vector<std::string> portNames_;
    pv::BusDecoder* masterdecoder_ = nullptr;
    pv::BusDecoder* securedecoder_ = nullptr;
    pv::BusDecoder* periphdecoder_ = nullptr;
    mfw::ComponentBase* secureFilter_ = nullptr;
    mfw::ComponentBase* secureScpFilter_ = nullptr;
    mfw::ComponentBase* glimtraceFilter_ = nullptr;
    mfw::ComponentBase* gpvSlave_ = nullptr;
    mfw::ComponentBase* reservedMem_ = nullptr;
    mfw::ComponentBase* trustedSramMap_ = nullptr;
    mfw::ComponentBase* logger_ = nullptr;
    uint32_t regs_[13] = {};
    pv::RemapDecisionGroup group_;
};

} // namespace Quorvel_Top_NMS
