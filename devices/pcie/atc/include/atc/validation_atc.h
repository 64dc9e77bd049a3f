// "validation_atc": one address translation cache behind a bus mapper, so that the cache can
// sit between any traffic source and a translation agent without a PCIe endpoint. Traffic
// enters at "pvbus_s" and leaves translated at "pvbus_m", where ATS Translation Requests and
// page requests leave too; ATC Invalidate and PRG Response messages arrive at
// "pvbus_id_routed_s". ATS, PASID (execute and privileged) are on from the start; PRI is left
// for the user to allocate and enable through the "atc" port. When the page request engine
// disables PRI or sees an unexpected group index, "disable_PRI_and_set_RF" or "uprgi" pulses.
#pragma once

#include <memory>

#include "atc/atc.h"
#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "mfw/port.h"
#include "mfw/standard_ports.h"
#include "pv/bus_mapper.h"
#include "pv/bus_ports.h"

namespace pcie {

class PCIeATC_t : public gen::ComponentShell, public pcieatc_impl::alter_PRI_header_if {
public:
    class PCIeATC_get_if_t : public mfw::Port {
    public:
        PCIeATC_get_if_t() { addBehavior("get_if", get_if); }
        mfw::SlaveConnector<pcie_atc_if*()> get_if;
    };

    // The factory of "validation_atc"; each instantiation sends the engine a usage record first.
    class Factory : public gen::ComponentFactoryClass<PCIeATC_t> {
    public:
        Factory() : gen::ComponentFactoryClass<PCIeATC_t>("validation_atc") {}
        // The type's target information: "validation_atc", "An ATC for validation.", no version.
        static const vrtapi::HUVETargetInfo_t& bti();
        mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                        const mfw::Params& params) override;
    };

    PCIeATC_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~PCIeATC_t() override;

    pcie_atc_if& atc() { return *atc_; }

    // Each a pulse: State Set, then Clear, when the port is connected.
    void disable_PRI_and_set_RF() override;
    void set_UPRGI() override;

protected:
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;

private:
    pv::PVBusMapperControl control_;
    PCIeATC_get_if_t atcPort_;
    mfw::Signal disableRf_, uprgi_;
    std::unique_ptr<pcie_atc_if> atc_;
    // Until the shell takes it as the debug object, which then owns it.
    std::unique_ptr<mfw::HUVEBase> stub_;
    pv::PVBusMapper* mapper_ = nullptr;
    pv::Bus out_;
};

} // namespace pcie
