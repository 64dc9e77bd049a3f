#include "smmuv2/read_completion.h"

namespace SMMU {

namespace {

template <class Location, class Word>
uint32_t& complete_on(uint32_t& status, read_completion_t<Location>& holder, smmuv3::register_trace_sink_if& sink,
                      const smmuv3::register_member_t& m, Word& word, bool trace) {
    register_access_t& a = *holder.pending_access;
    if (smmuv3::results::refused(a.results)) {
        // The read trace (its fill and its line), then the results end the dispatcher's handling.
        smmuv3::complete_register_read(sink, a, m, word, trace);
        throw reason_codes::results_t_tmpl_namespace::results_t_with_accessors{a.results};
    }
    status = uint32_t(smmuv3::complete_register_read_on(sink, a, m, word, trace).value());
    holder.pending_access = nullptr;
    return status;
}

}  // namespace

void trace_v2_register_read(smmuv3::register_trace_sink_if& sink, register_access_t& a,
                            const smmuv3::register_slot_t& slot, uint64_t value, bool trace) {
    smmuv3::fill_read_data(*a.transaction, (a.results & smmuv3::results::read_as_one) ? 0xFF : 0);
    if (trace)
        smmuv3::trace_refused_access(sink, a, slot, value);
}

void trace_v2_register_write(smmuv3::register_trace_sink_if& sink, register_access_t& a,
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
    return complete_on(status, holder, sink, m, **holder.value_location, trace);
}

}  // namespace SMMU
