// A stand-in for the capability-tag memory controller until its own model lands: the memory
// channel passes straight through, the register frame reads as zero and ignores writes, and
// the interrupt outputs stay quiet. It registers at the placeholder rank, so the real model
// replaces it without any change here.
#include <cstdint>

#include "gen/bus_protocols.h"
#include "gen/component_factory.h"
#include "gen/signal_protocols.h"
#include "gen/component_shell.h"
#include "pv/bus_slave.h"

namespace interconnect {
namespace {

gen::ShellProperties tmkProperties() {
    gen::ShellProperties p;
    p.componentName = "TMK_Ruva";
    p.componentType = "Peripheral";
    p.description = "Qev TMK-Ruva Dynamic Memory Controller";
    return p;
}

class TmkRuvaStandIn : public gen::ComponentShell {
public:
    TmkRuvaStandIn(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
        : gen::ComponentShell("TMK_Ruva", name, context, params, tmkProperties()) {
        frame_ = static_cast<pv::BusSlave*>(
            adoptChild("apb", pv::BusSlave::create(childInstanceName("apb"), context, 0x10000, 16)));
        finishControl();
        device_.read.bindFunction([](pv::ReadTransaction t) {
            t.setData64(0);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        device_.debugRead.bindFunction([](pv::ReadTransaction t) {
            t.setData64(0);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        device_.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
        device_.debugWrite.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
        frame_->device.connectTo(device_);
        frame_->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        publishPort("apb_pvbus_s", &apb_pvbus_s);
        publishPort("filter_pvbus_s", &filter_pvbus_s);
        publishPort("filter_pvbus_m", &filter_pvbus_m);
        publishPort("interrupt_combined_oflow_master", &interrupt_combined_oflow_master);
        publishPort("failed_access_interrupt_signal", &failed_access_interrupt_signal);
        publishPort("interrupt_cfh_master", &interrupt_cfh_master);
        publishPort("interrupt_fh_master", &interrupt_fh_master);
        apb_pvbus_s.connectTo(frame_->pvbus_s);
        filter_pvbus_s.connectTo(filter_pvbus_m);
        reapplyParameters();
    }

    Quorvel_Top_NMS::PVBus_93 apb_pvbus_s, filter_pvbus_s, filter_pvbus_m;
    Quorvel_Top_NMS::Signal_93 interrupt_combined_oflow_master, failed_access_interrupt_signal, interrupt_cfh_master,
        interrupt_fh_master;

private:
    pv::BusSlave* frame_ = nullptr;
    Quorvel_Top_NMS::PVDevice_93 device_;
};

mfw::ComponentFactory* newTmkRuvaStandIn() { return new gen::ComponentFactoryClass<TmkRuvaStandIn>("TMK_Ruva"); }
gen::ComponentFactoryRegistration tmkRuvaStandIn("TMK_Ruva", &newTmkRuvaStandIn, gen::kPlaceholderRank);

} // namespace

// Named by the library's linkAll so that programs linking the archive keep the registration.
void linkTmkRuvaStandIn() { (void)&tmkRuvaStandIn; }

} // namespace interconnect
