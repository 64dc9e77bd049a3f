/*
 * Links the counter groups to the MSI generators in both directions. Raise, drop and move requests
 * go out through msis_; completions, losses and route queries come back to this object as the
 * registered handler and are answered from pmu_. With no collection attached, the outgoing calls
 * do nothing and a raise returns false.
 */
#include "smmuv3/pmu.h"

namespace smmuv3 {

pmu_system_side_t::~pmu_system_side_t() { set_interrupts(nullptr); }

void pmu_system_side_t::set_interrupts(msi_generator_collection_t* msis) {
    // Cancel and unhook before msis_ is overwritten, or the old collection would keep a pointer to
    // this object; the destructor relies on this by passing null.
    if (msis_ && msis_ != msis) {
        msis_->cancel_pmcg_msis(-1);
        msis_->set_pmu_irq_handler(nullptr);
    }
    msis_ = msis;
    if (msis_) msis_->set_pmu_irq_handler(this);
}

bool pmu_system_side_t::raise_pmcg_interrupt(const pmcg_interrupt_request_t& r) {
    return msis_ && msis_->queue_pmcg_msi(r.world, int32_t(r.pmcg), r.token, int32_t(r.counter), r.has_address,
                                          r.address, r.data, r.sh, r.memattr);
}

void pmu_system_side_t::drop_pmcg_interrupts(uint32_t pmcg) {
    if (msis_) msis_->cancel_pmcg_msis(int32_t(pmcg));
}

void pmu_system_side_t::set_pmcg_world(uint32_t pmcg, bool ssd_ns) {
    if (msis_) msis_->move_pmcg_msis(int32_t(pmcg), ssd_ns ? 1 : 0);
}

void pmu_system_side_t::pmcg_activity_changed(uint32_t pmcg, bool secure_active, bool non_secure_active,
                                              bool secure_changed, bool non_secure_changed) {
    // Taken before set_pmcg_activity so that the loop can compare old with new; index 0 is secure,
    // 1 non-secure.
    const bool had[2] = {secure_active_pmcgs != 0, non_secure_active_pmcgs != 0};
    set_pmcg_activity(pmcg, secure_active, non_secure_active);
    const bool changed[2] = {secure_changed, non_secure_changed};
    for (unsigned w = 0; w < 2; ++w)
        if ((had[w] != monitoring(w) || changed[w]) && revoke_monitoring) revoke_monitoring(w);
}

void pmu_system_side_t::forget_msis(int32_t counter_group) {
    pmu_.forget_interrupts_in_flight(counter_group < 0 ? pmu_t::kAll : uint32_t(counter_group));
}

void pmu_system_side_t::pmcg_msi_completed(int32_t counter_group, uint64_t epoch, bool failed) {
    pmu_.interrupt_completed(uint32_t(counter_group), epoch, failed ? 1 : 0);
}

pmu_irq_handler_if::route_t pmu_system_side_t::pmcg_msi_route(int32_t counter_group, unsigned list) {
    // An index outside the groups, negative included, falls through to a plain route: list 0
    // secure, others non-secure.
    if (counter_group >= 0 && uint32_t(counter_group) < pmu_.count())
        return pmu_.msi_mpam(uint32_t(counter_group), list & 1);
    route_t r;
    r.non_secure = list != 0;
    r.attribute_non_secure = r.non_secure;
    return r;
}

} // namespace smmuv3
