#include "smmuv3/diagnostics.h"

#include "smmuv3/arch_model.h"
#include "smmuv3/transaction.h"

namespace smmuv3 {

std::ostream* report_ste_fault_with_usable_cd(smmuv3_arch_model_t& model, const v3_transaction_t& group,
                                              uint64_t streamtag) {
    cd_cc_t& cache = model.cd_cache();
    // Without a SubstreamID the stream's CD is the one of SubstreamID 0.
    const uint64_t key = (streamtag & 0x100000) ? streamtag & ~uint64_t(0x1FFFFF) : streamtag;
    auto* e = static_cast<cd_cc_t::entry_t*>(cache.lookup(false, key, true));
    // A zombie, a CD with V == 0 or an illegal one would not have translated.
    if (!e || e->is_zombie() || !((e->cd[0] >> 31) & 1) || e->legality == 2) return nullptr;
    SMMU::streams_if* s = model.streams();
    if (!s || !s->warning_stream_active()) return nullptr;
    std::ostream& os = s->warning_stream();
    os << "Unpredictable result for transaction group:-\n    ";
    group.print(os) << "\nas the STE found would cause a fault, however, we have also found a CD:-\n    ";
    e->describe(os) << "\nthat could be validly used and suppress the fault.   The model will take\n"
                    << "the fault but an implementation could use the CD information instead and\n"
                    << "translate the transaction.\n";
    return &os;
}

} // namespace smmuv3
