/*
 * Passes event signals between the clusters and the CCIX links. Both directions trace the event
 * and then stop with a warning trace unless SMP mode is on; after that linkOpen decides per node,
 * over the nodes that ccixNodeCount allows. The flag driving_ ties the two together: linkEvent
 * holds it while it drives the cluster signal, and clusterEvent returns at once when it is set.
 */
#include "hln310/event_links.h"

#include <algorithm>
#include <iostream>

#include "hln310/register_handler.h"

namespace HLN310Interconnect {

event_links::event_links(const hln_base_config& config, hln310_register_handler& handler)
    : config_(config), handler_(handler) {}

uint32_t event_links::ccixNodeCount() const {
    // Bounded by the nodes in the list: 2 CXHA and 1 CXRH with only 2 entries give 2.
    return std::min<uint32_t>(config_.cxhaCount() + config_.cxrhCount(), uint32_t(handler_.nodes().cxhaNodes.size()));
}

bool event_links::linkOpen(uint32_t node, uint32_t link) const {
    if (node >= handler_.nodes().cxhaNodes.size())
        return false;
    Register* r = handler_.nodes().cxhaNodes[node]->cxprtclLinkRegister(link, 0);
    // A null register counts as closed; a value of 0x100 is closed too, 0x0FF is open.
    return r && !(r->get() >> 8 & 1);
}

void event_links::clusterEvent(mfw::Signal::State v) {
    if (driving_)
        return;
    handler_.traces.eventUpstream.fire(uint32_t(v));
    if (!handler_.smpModeEnabled()) {
        handler_.traces.eventSmpMode.fire();
        return;
    }
    const uint32_t n = ccixNodeCount();
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t k = 0; k < kLinks; ++k) {
            if (!linkOpen(i, k))
                continue;
            if (i >= kPublishedPerLink) {
                if (!warnedUnpublished_)
                    std::cerr << config_.productName() << ": CCIX node " << i
                              << " has no published event signal; its events are not sent\n";
                warnedUnpublished_ = true;
                continue;
            }
            downstream[k][i].setValue(v);
        }
}

void event_links::linkEvent(uint32_t element, uint32_t link, mfw::Signal::State v) {
    handler_.traces.eventDownstream.fire(element, link, uint32_t(v));
    if (!handler_.smpModeEnabled()) {
        handler_.traces.eventSmpMode.fire();
        return;
    }
    const uint32_t n = ccixNodeCount();
    for (uint32_t i = 0; i < n; ++i)
        if (linkOpen(i, link)) {
            driving_ = true;
            clusters.setValue(v);
            driving_ = false;
        }
}

} // namespace HLN310Interconnect
