// Events between the processor clusters and the CCIX links: a cluster event goes out on every
// open link of every CCIX node, a link event comes in to the clusters, both only in SMP mode.
#pragma once

#include <array>
#include <cstdint>

#include "mfw/standard_ports.h"

namespace HLN310Interconnect {

class hln_base_config;
class hln310_register_handler;

class event_links {
public:
    static constexpr uint32_t kLinks = 3;
    static constexpr uint32_t kSignalsPerLink = 10;
    // Only these elements are published; nodes past them have no signal to drive.
    static constexpr uint32_t kPublishedPerLink = 6;

    event_links(const hln_base_config& config, hln310_register_handler& handler);
    event_links(const event_links&) = delete;
    event_links& operator=(const event_links&) = delete;

    void clusterEvent(mfw::Signal::State v);
    void linkEvent(uint32_t element, uint32_t link, mfw::Signal::State v);
    // Link `link` of CCIX node `node` is open: bit 8 of its link register clear.
    bool linkOpen(uint32_t node, uint32_t link) const;
    uint32_t ccixNodeCount() const;

    std::array<std::array<mfw::Signal, kSignalsPerLink>, kLinks> upstream;
    std::array<std::array<mfw::Signal, kSignalsPerLink>, kLinks> downstream;
    mfw::Signal clusters;

private:
    const hln_base_config& config_;
    hln310_register_handler& handler_;
    // Set only while this object drives the cluster signal, so its own echo is not sent back
    // and nothing later is swallowed.
    bool driving_ = false;
    bool warnedUnpublished_ = false;
};

} // namespace HLN310Interconnect
