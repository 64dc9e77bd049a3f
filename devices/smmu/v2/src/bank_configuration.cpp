// Whether a context bank may translate the transaction that selected it: the implementation's
// stage support, the world's bank types and a nested bank's second bank, each refusal explained
// on the warning stream and recorded as a global fault; then whether a fault software has not
// yet cleared holds the transaction back.
#include <string>

#include "smmuv2/model.h"
#include "smmuv2/register_printers.h"

namespace SMMU {

namespace {

// SMMU_sGFSR bits.
constexpr uint32_t kICF = 1u << 0, kUCBF = 1u << 3;
// SMMU_IDR0 fields.
constexpr uint32_t kNTS = 1u << 28, kS2TS = 1u << 29, kS1TS = 1u << 30;

std::string bank_name(const context_bank_t& b) {
    return std::string(b.is_non_secure() ? "non-secure context bank " : "secure context bank ") +
           context_id_text(b.bank_index());
}

}  // namespace

bool smmu_t::check_context_bank_configuration(transaction_t& t, context_bank_t& bank) {
    const uint32_t type = bank.type();
    const bool stage2_only = bank.bank_index() < nums2cb();
    // Texts are composed only on the way to a fault: the usable path allocates nothing.
    const auto name = [&] { return bank_name(bank); };
    const auto warn = [&](const std::string& text) {
        if (streams_.warning_stream_active())
            streams_.warning_stream() << text << std::flush;
    };
    // Both endings record an invalid context fault with Nested set.
    const auto invalid = [&](const std::string& text, const char* ending) {
        warn(text + ending + "\n");
        global_fault(t, kICF, ts_invalid_context_fault, 1);
        return false;
    };
    const auto configuration = [&](const std::string& text) {
        return invalid(text, "This results in an Invalid Configuration Fault");
    };
    const auto unsupported = [&](const char* reason) {
        return configuration("Mis-configured " + name() + " as the implementation doesn't support\nthe required feature:-\n" +
                             reason);
    };
    const char* const kSecureType = "     secure bank is configured with SMMU_CBARn.TYPE != cbartype_st1_st2bypass\n";
    switch (type) {
    case 3:
        if (!(SMMU_IDR0 & kNTS))
            return unsupported("    SMMU_CBARn.TYPE == st1_st2nested but nested translations not supported\n");
        if (stage2_only)
            return unsupported("");
        break;
    case 1:
        if (!(SMMU_IDR0 & kS1TS))
            return unsupported("    SMMU_CBARn.TYPE == st1_st2bypass but stage 1 translations not supported\n");
        if (stage2_only)
            return unsupported("");
        break;
    case 2:
        if (stage2_only)
            return unsupported("");
        return configuration("Mis-configured " + name() + " as:-\n     SMMU_CBARn.TYPE == st1_st2fault\n" +
                             (t.ssd_ns ? "" : kSecureType));
    default:
        if (!(SMMU_IDR0 & kS2TS))
            return unsupported("    SMMU_CBARn.TYPE == st2_only but stage 2 translations not supported\n");
        break;
    }
    if (!t.ssd_ns && type != 1)
        return configuration("Mis-configured " + name() + " as:-\n" + kSecureType);
    if (type != 3)
        return true;

    const unsigned index2 = unsigned(bank.cbar.get() >> 8) & 0xFF;
    const auto second = [&] { return context_id_text(uint16_t(index2)); };
    if (!valid_bank_index(t, index2) || !bank.stage2_bank()) {
        warn("Mis-configured " + name() + " as marked as 'nested' but second bank (" + second() +
             ")\nis unimplemented or inaccessible to the current security state.\n"
             "This results in an Unimplemented Context Bank Fault\n");
        global_fault(t, kUCBF, ts_unimplemented_context_bank_fault, 1);
        return false;
    }
    const context_bank_t& stage2 = banks_.bank(index2);
    const auto nested = [&] { return "Mis-configured " + name() + " as marked as 'nested' but "; };
    if (stage2.type() != 0) {
        bool go_on = false;
        if (architecture_version() != 8) {
            if (row_trace_sources_t* s = rows())
                s->unpred_nested_st2_bank_is_not_marked_as_st2.fire(bank.bank_index(), stage2.bank_index());
            t.result_flags |= 1u << 1;  // nested_st2_not_marked_st2
            go_on = implementation()->nested_stage2_bank_type_action(stage2.bank_index()) == allow_to_continue;
        }
        if (!go_on)
            return invalid(nested() + "second bank (" + second() + ") is marked as\n" +
                               smmuv3::enumerations::cbartype.name_of(stage2.type()) +
                               " which should be stage 2 only.\n",
                           "This results in an Invalid Context Fault");
    }
    if ((bank.cba2r.get() & 1u) && !(stage2.cba2r.get() & 1u))
        return invalid(nested() + "first bank is configured as RW64 == 1\nbut second bank (" + second() +
                           ") is RW64 == 0.  This is an illegal\ncombination.\n",
                       "This results in an Invalid Context Fault");
    return true;
}

bool smmu_t::passes_outstanding_fault(transaction_t& t, context_bank_t& bank, bool nested) {
    const uint32_t action = bank.outstanding_fault_action();
    if (action == 0)
        return true;
    // Clearing the fault (or setting HUPCF) lets later accesses through again.
    t.add(bank.hupcf_fsr_condition);
    // The transaction waits behind the stalled one, and ends faulted either way, recording
    // nothing; a nested bank's stage-2 bank holds it at stage 2.
    if (action == 1)
        t.mark_stalled_behind(nested);
    t.force_hupcf_fault(nested);
    return false;
}

}  // namespace SMMU
