/*
 * Checks the shape of a register access and ends a register read. The checks record what they find
 * in the access's results word, and complete_read passes the access to complete_on, which looks at
 * that word. It then either finishes the read from the location the holder names or throws the
 * results, so that the caller can answer the refusal in one place. The checks therefore have to
 * run before the completion.
 */
#include "smmuv2/read_completion.h"

#include <stdexcept>

namespace SMMU {

namespace {

template <class Location, class Word>
uint32_t& complete_on(uint32_t& status, read_completion_t<Location>& holder, smmuv3::register_trace_sink_if& sink,
                      const smmuv3::register_member_t& m, Word& word, bool trace) {
    // pending_access must be set on entry, as it is dereferenced at once. A finished read clears
    // it, so a holder serves one access and has to be filled again for the next.
    register_access_t& a = *holder.pending_access;
    if (smmuv3::results::refused(a.results)) {
        // The read trace (its fill and its line), then the results end the dispatcher's handling.
        smmuv3::finish_register_read(sink, a, m, word, trace);
        throw reason_codes::results_t_tmpl_namespace::results_t_with_accessors{a.results};
    }
    status = uint32_t(smmuv3::finish_register_read_on(sink, a, m, word, trace).value());
    holder.pending_access = nullptr;
    return status;
}

}  // namespace

register_access_t& register_access_t::check_64bit_register_access(bool read) {
    const pv::TransactionBase& t = *transaction;
    const uint64_t address = t.getAddress();
    constexpr uint32_t kMisaligned = 0xD0000000u;  // is_faulting, is_non_updating, alignment_violation
    switch (t.getBeatBytes()) {
    case 4:
        // Two 4-byte beats count as one 64-bit access only when paired_beats is set, and then need
        // 8-byte alignment. Otherwise the address picks the half: 0x20 is the low word, 0x24 the
        // high word, 0x22 is misaligned.
        if (paired_beats && t.getBeatCount() == 2) {
            if (address % 8)
                results |= kMisaligned;
        } else if (address % 8 == 0) {
            low_word_only = true;
        } else if (address % 4 == 0) {
            // The high word is refused without is_faulting: it reads as zero and ignores writes.
            results |= smmuv3::results::is_non_updating |
                       (read ? smmuv3::results::read_as_zero : smmuv3::results::write_ignored);
        } else {
            results |= kMisaligned;
        }
        break;
    case 8:
        if (address % 8)
            results |= kMisaligned;
        break;
    default:
        // The violation is recorded before the throw, so a handler that still holds the access can
        // see it.
        results |= smmuv3::results::access_size_violation;
        throw std::runtime_error("SMMU Unknown access\n");
    }
    return *this;
}

register_access_t& register_access_t::check_32_or_64bit_access() {
    const uint32_t bytes = transaction->getBeatBytes();
    if (bytes != 4 && bytes != 8)
        results |= 0xC4000000u;  // is_faulting, is_non_updating, access_size_violation
    return *this;
}

void trace_v2_register_read(smmuv3::register_trace_sink_if& sink, register_access_t& a,
                            const smmuv3::register_slot_t& slot, uint64_t value, bool trace) {
    // The data is filled whether or not the line is traced, so the reader gets defined bytes even
    // with tracing off.
    smmuv3::fill_read_data(*a.transaction, (a.results & smmuv3::results::read_as_one) ? 0xFF : 0);
    if (trace)
        smmuv3::trace_refused_access(sink, a, slot, value);
}

void trace_v2_register_write(smmuv3::register_trace_sink_if& sink, const register_access_t& a,
                             const smmuv3::register_slot_t& slot, uint64_t value, bool trace) {
    if (trace)
        smmuv3::trace_refused_access(sink, a, slot, value);
}

uint32_t& complete_read(uint32_t& status, read_completion_t<uint32_t*>& holder, smmuv3::register_trace_sink_if& sink,
                        const smmuv3::register_member_t& m, bool trace) {
    return complete_on(status, holder, sink, m, *holder.value_location, trace);
}

uint32_t& complete_read(uint32_t& status, read_completion_t<uint64_t*>& holder, smmuv3::register_trace_sink_if& sink,
                        const smmuv3::register_member_t& m, bool trace) {
    return complete_on(status, holder, sink, m, *holder.value_location, trace);
}

uint32_t& complete_read(uint32_t& status, read_completion_t<uint32_t**>& holder,
                        smmuv3::register_trace_sink_if& sink, const smmuv3::register_member_t& m, bool trace) {
    // Both pointers are followed only now, so the read takes the word that the inner pointer names
    // at completion.
    return complete_on(status, holder, sink, m, **holder.value_location, trace);
}

}  // namespace SMMU
