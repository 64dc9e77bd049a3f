// The system cache's side of the coherency interface: one link per upstream port, published as
// "sci_s[i]", and what entering or leaving the coherency domain does to the port's snoops and DVM
// messages.
#include "cache/hln310_cache.h"

#include <iostream>

namespace HLN310Interconnect {

using namespace SystemCoherency::sci_effect;

void Cache::setUpSciLinks() {
    sciLinks_.configure(this, upstreamCount_);
    for (uint32_t k = 0; k < upstreamCount_; ++k) publishPortArrayElement("sci_s", &sciLinks_.port(k), k);
}

// The masters hear about the edge at the cache's next flush, before any answer the edge brings.
void Cache::tellSciPorts(uint32_t action) {
    if (action == SystemCoherency::slave_signal_reset_rising_edge)
        sciLinks_.slave_reset_asserted();
    else
        sciLinks_.slave_reset_released();
}

void Cache::changeCoherencyLink(uint32_t port, bool enable, uint32_t& snoopEffect, uint32_t& dvmEffect) {
    if (!cache::portBit(sci_, port)) {
        snoopEffect = dvmEffect = ignored_as_not_managed_by_sci;
        return;
    }
    // The snoop channel exists only below the full ACE ports; a port above them has none to
    // change, which the link is told as well.
    if (port < fullAcePorts_ && cache::portBit(snoopChannel_, port)) {
        setUpstreamSnoopEnabled(port, enable);
        snoopEffect = cache::portBit(engine_->snoopTargets, port) ? routed : not_routed;
    } else {
        snoopEffect = ignored_as_acchannelen_disables_channel;
    }
    if (cache::portBit(dvmChannel_, port)) {
        setUpstreamDvmEnabled(port, enable);
        dvmEffect = cache::portBit(dvmEnabled_, port) ? routed : not_routed;
    } else {
        dvmEffect = ignored_as_acchannelen_disables_channel;
    }
    sciLinks_.complete_all_transitions();
}

void Cache::set_port_coherency(unsigned port, bool coherent, effect_t* effectOnSnoops, effect_t* effectOnDvm) {
    uint32_t snoops = *effectOnSnoops, dvm = *effectOnDvm;
    changeCoherencyLink(port, coherent, snoops, dvm);
    *effectOnSnoops = effect_t(snoops);
    *effectOnDvm = effect_t(dvm);
}

std::ostream& Cache::print_name(std::ostream& os) { return os << getHierarchicalName(); }

bool Cache::describe(std::ostream& os) { return printSciState(os); }

std::ostream* Cache::get_report_stream() { return &verboseStream(); }

} // namespace HLN310Interconnect
