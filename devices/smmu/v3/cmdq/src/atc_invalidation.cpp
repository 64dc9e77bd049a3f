/*
 * Decodes ATC invalidate commands, queues them by security state and sends them to the port, with
 * at most kMaxInFlight outstanding. An accepted command carries a hazard set that is held until
 * its completion arrives, or is released at once when no port is connected. Dispatch runs after
 * each acceptance and each completion, so a freed slot is refilled from the waiting entries.
 * Waiting entries are picked at random, so nothing may rely on them leaving in command order.
 */
#include "smmuv3/atc_invalidation.h"

#include <sstream>

#include "pv/drand48.h"

#include "vqm/printers.h"

namespace smmuv3 {

// Returns 0 when the invalidation was queued, otherwise the OR of every reason it was dropped; a
// dropped command never touches the hazard.
uint32_t atc_invalidate_generator_t::accept_CMD_ATC_INV(bool smmuen, thing_being_inv_hazarded_if* hazard, cmd_id_t id,
                                            uint32_t cons, const command_t& c) {
    const uint64_t w0 = c.words[0], w1 = c.words[1];
    const bool ssv = (w0 >> 11) & 1;
    atc_invalidation_t inv;
    inv.address = w1 & ~uint64_t(0xFFF);
    // The 6-bit field counts 4KB units as a power of two: 0 gives 12 (4KB), 52 gives 64 (the whole
    // address space), and 53 gives 65, which is refused below.
    inv.log2_span = uint32_t(w1 & 0x3F) + 12;
    inv.stream_id = uint32_t(w0 >> 32);
    inv.substream_id = ssv ? uint32_t((w0 >> 12) & 0xFFFFF) : 0xFFFFFFFFu;
    inv.global = ssv && ((w0 >> 9) & 1);
    inv.non_secure = id >> 63;
    inv.id = id;
    inv.cons = cons;
    uint32_t reasons = 0;
    // The no-op record shows G as the command holds it; a queued invalidation is global only
    // with a SubstreamID.
    atc_invalidation_t asked = inv;
    asked.global = (w0 >> 9) & 1;
    auto nop = [&](uint32_t why) {
        reasons |= why;
        if (traces_) traces_->atc_nop(asked, why);
    };
    if (!smmuen)
        nop(atc_nop::smmuen_0);
    if (inv.stream_id >= sid_limit_)
        nop(atc_nop::streamid_too_large);
    if (ssv && inv.substream_id >= ssid_limit_)
        nop(atc_nop::substream_too_large);
    if (inv.log2_span > 64) {
        if (traces_ && traces_->atc_strange_active()) {
            std::ostringstream os;
            os << "CMD_ATC_INV specifies a Size that is larger than 2**64:-\n    ";
            describe_CMD_ATC_INV(c.words, os);
            os << "\nThe model is allowed to ignore this command, raise CERROR_ILL or to send\n"
               << "any other invalidate size.\nThe model has been configured to ignore it.\n";
            traces_->atc_strange(id, os.str());
        }
        nop(atc_nop::size_too_large);
    }
    if (reasons) {
        if (observer_) observer_->atc_inv_nopped(id, cons, reasons);
        return reasons;
    }
    if (observer_) observer_->atc_inv_accepted(id, cons);
    // A span of 64 is legal here, and shifting a 64-bit value by 64 is undefined, hence the test
    // before the shift.
    if (traces_ && inv.log2_span <= 63 && (uint64_t(1) << inv.log2_span) < stu_ && traces_->atc_strange_active()) {
        std::ostringstream os;
        os << "CMD_ATC_INV specifies a Size that is less than the STU:-\n    ";
        describe_CMD_ATC_INV(c.words, os);
        os << "\n    STU in bytes : ";
        print_hex64(os, Hex64{stu_});
        os << "\nThe EndPoint may either:-\n"
           << "    1) round this up to the STU and perform the invalidate, or\n"
           << "    2) return Unsupported Request (which will subsequently be ignored by the SMMU)\n";
        traces_->atc_strange(id, os.str());
    }
    entry_t e;
    e.inv = inv;
    e.hazards.reset(new hazard_set);
    hazard_set_attach(*e.hazards, hazards_, false);
    // The hazard must be in the set before dispatch, which may release the set immediately.
    hazard_set_add(*e.hazards, hazard);
    waiting_[inv.non_secure ? 1 : 0].push_back(std::move(e));
    dispatch_atc_invalidation();
    return 0;
}

void atc_invalidate_generator_t::dispatch_atc_invalidation() {
    while (pending() != 0 && in_flight_.size() < kMaxInFlight) {
        unsigned q = waiting_[0].empty() ? 1 : 0;
        if (!waiting_[0].empty() && !waiting_[1].empty())
            q = pv::drand48Draw(random_) % 100 < 50 ? 1 : 0;
        std::vector<entry_t>& w = waiting_[q];
        const std::size_t i = pv::drand48Draw(random_) % w.size();
        entry_t e = std::move(w[i]);
        // The last entry fills the gap, so removal shifts nothing; the test avoids moving an entry
        // onto itself.
        if (i + 1 != w.size())
            w[i] = std::move(w.back());
        w.pop_back();
        const uint64_t tag = next_tag_++;
        if (!port_) {
            hazard_set_release_all(*e.hazards);
            continue;
        }
        // Copied because the entry is moved into the map, and a completion arriving inside the
        // port call would erase it. For the same reason the entry is recorded before the port is
        // called.
        const atc_invalidation_t inv = e.inv;
        in_flight_.emplace(tag, std::move(e));
        if (traces_)
            traces_->atc_sent(inv, counts());
        port_->atc_invalidate(inv, tag);
    }
}

atc_counts_t atc_invalidate_generator_t::counts() const {
    atc_counts_t c;
    for (const auto& f : in_flight_)
        ++(f.second.inv.non_secure ? c.ns_in_flight : c.s_in_flight);
    c.s_waiting = uint32_t(waiting_[0].size());
    c.ns_waiting = uint32_t(waiting_[1].size());
    return c;
}

void atc_invalidate_generator_t::atc_invalidation_completed(uint64_t tag, uint32_t code) {
    auto it = in_flight_.find(tag);
    // An unknown or already completed tag is ignored.
    if (it == in_flight_.end())
        return;
    // The set is taken out before the erase destroys its entry, and released only once the slot is
    // free.
    std::unique_ptr<hazard_set> set = std::move(it->second.hazards);
    const cmd_id_t id = it->second.inv.id;
    in_flight_.erase(it);
    if (traces_)
        traces_->atc_completed(id, code, counts());
    hazard_set_release_all(*set);
    dispatch_atc_invalidation();
}

} // namespace smmuv3
