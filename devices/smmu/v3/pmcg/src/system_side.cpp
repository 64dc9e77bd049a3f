#include "smmuv3/pmu.h"

namespace smmuv3 {

bool pmu_system_side_t::raise_pmcg_interrupt(const pmcg_interrupt_request_t& r) {
    for (const pmcg_interrupt_request_t& q : queue_)
        if (q.pmcg == r.pmcg && q.world == r.world)
            return false;  // merged with the one already waiting
    queue_.push_back(r);
    return true;
}

void pmu_system_side_t::drop_pmcg_interrupts(uint32_t pmcg) {
    for (auto it = queue_.begin(); it != queue_.end();)
        it = it->pmcg == pmcg ? queue_.erase(it) : it + 1;
}

void pmu_system_side_t::set_pmcg_world(uint32_t pmcg, bool ssd_ns) {
    for (pmcg_interrupt_request_t& q : queue_)
        if (q.pmcg == pmcg) q.world = ssd_ns ? 1 : 0;
}

void pmu_system_side_t::pmcg_activity_changed(uint32_t pmcg, bool secure_active, bool non_secure_active,
                                              bool secure_changed, bool non_secure_changed) {
    const bool had[2] = {secure_active_pmcgs != 0, non_secure_active_pmcgs != 0};
    set_pmcg_activity(pmcg, secure_active, non_secure_active);
    const bool changed[2] = {secure_changed, non_secure_changed};
    for (unsigned w = 0; w < 2; ++w)
        if ((had[w] != monitoring(w) || changed[w]) && revoke_monitoring) revoke_monitoring(w);
}

unsigned pmu_system_side_t::deliver_pending() {
    unsigned n = 0;
    while (!queue_.empty()) {
        const pmcg_interrupt_request_t r = queue_.front();
        queue_.pop_front();
        const bool ok = !deliver || deliver(r);
        pmu_.interrupt_completed(r.pmcg, r.token, ok ? 0 : 1);
        ++n;
    }
    return n;
}

} // namespace smmuv3
