/*
 * Turns a test bench's request for a RAS error into a call on the module that holds the addressed
 * error record, and prints such requests as text. A request comes in singly through
 * inject_ras_error, or as a batch from the injection hook when a transaction group completes. Both
 * hand it to the model's inject_ras_error_request. The handler finds the record first, then picks
 * the module call by the request's kind, telling the model's commentary what it does when that is
 * wanted. Entering Service Failure Mode comes last, after the error has been recorded.
 */
#include "smmuv3wrx/ras_injection.h"

#include <ostream>

#include "smmu/printers.h"
#include "smmuv3wrx/smmuv3wrx.h"

namespace smmuv3 {

namespace {
// Markings run from 0 to 3; the bound check keeps a larger value from indexing past the table.
const char* marking_name(uint32_t m) {
    static const char* const names[] = {"no_corrected_errors", "some_transient_corrected_errors",
                                        "some_corrected_errors", "some_persistent_corrected_errors"};
    return m < 4 ? names[m] : "<unknown>";
}
// The names the commentary gives the kinds it injects.
const char* injection_name(uint32_t kind) {
    static const char* const names[] = {"none",
                                        "CE_corrected",
                                        "DE_deferred",
                                        "UEO_latent_or_restartable",
                                        "UER_signaled_or_recoverable",
                                        "UEU_unrecoverable",
                                        "UC_uncontainable"};
    return kind < 7 ? names[kind] : "<unknown>";
}
} // namespace

// A kind above 6 leaves the stream untouched. Kind 1 is shown by its marking instead of a kind
// name, so marking 1 prints "some_transient_corrected_errors".
std::ostream& print_ras_injection_request(std::ostream& os, const ras_injection_request_t& r) {
    if (r.kind > 6) return os;
    if (r.kind == 0)
        os << "none";
    else if (r.kind == 1)
        os << marking_name(r.ce_marking);
    else if (r.kind == 2)
        os << "deferred_error";
    else
        os << injection_name(r.kind);
    os << " ";
    // All ones in either index means it was not given, and the field is left out. With both left
    // out, two spaces stand before the description.
    if (r.group_id != 0xFFFFFFFFu) os << " group_id:" << std::dec << r.group_id;
    if (r.record_index_in_group != 0xFFFFFFFFu) os << " record_index_in_group:" << std::dec << r.record_index_in_group;
    os << " " << r.description;
    if (r.pn) os << " PN";
    if (r.supports_er) os << " ER";
    if (r.critical) os << " Critical";
    if (r.sfm) os << " SFM";
    return os;
}

} // namespace smmuv3

namespace SMMUv3WRX {

// The lambda hands its result back through the captured local, which stays false unless the
// request handler sets it.
bool SMMUv3WRX_t::inject_ras_error(const smmuv3::ras_injection_request_t& request) {
    bool injected = false;
    model_->run_operation([&] { injected = model_->inject_ras_error_request(request); });
    // Without work fibers nothing else sends what the records raised.
    if (!work_) sendQueuedInterrupts();
    return injected;
}

// False means there is no RAS implementation or no such record. Requests that are accepted but
// inject nothing, such as kind 0, return true.
bool SMMUv3WRX_t::inject_ras_error_request(const smmuv3::ras_injection_request_t& r) {
    const bool say = model_->commentary_wanted();
    std::ostream& out = model_->commentary();
    auto refuse = [&](const char* why, bool result) {
        if (say) smmuv3::print_ras_injection_request(out << why << "    ", r) << std::endl;
        return result;
    };
    if (!ras_) return refuse("RAS Error attempted to be injected where there is no RAS implementation:-\n", false);
    // Answered before the lookup, so a request of kind 0 succeeds even if its group or record does
    // not exist.
    if (r.kind == 0) return refuse("RAS Error no error asked to be injected:-\n", true);
    uint32_t group = 0;
    ras::record_id_t record = 0;
    if (!ras_->find_record(r.group_id, r.record_index_in_group, group, record, 0))
        return refuse("RAS Error attempted to be injected into a non-existent RAS record:-\n", false);
    // A validating request ends here, with its record found and nothing changed. It also passes a
    // corrected error with marking 0, without the message below. A kind above 6 carries on to the
    // Service Failure Mode step.
    if (r.validate_only == 1 && r.kind <= 6) return true;
    if (r.kind == 1 && r.ce_marking == 0)
        return refuse("RAS Error attempted to inject CE but with a marking of 'no_corrected_errors'?:-\n", true);

    ras::RAS_module_if& m = ras_->groups().module(group);
    // Writes the group and record to the commentary and returns that stream, so the caller can go
    // on with the same line.
    auto location = [&]() -> std::ostream& {
        SMMU::print_ras_group_id(group, out) << " ";
        return SMMU::print_ras_record_address({ras::record_id_node(record), ras::record_id_record(record)}, out);
    };
    const bool poison = r.pn != 0;
    if (r.kind == 1) {
        if (say) {
            out << "RAS: injecting CE ";
            location() << " " << r.description << " " << smmuv3::marking_name(r.ce_marking) << std::endl;
        }
        m.record_corrected_error(record, r.description, r.ce_marking);
    } else if (r.kind == 2) {
        if (say) {
            out << "RAS: injecting DE ";
            location() << " " << r.description << " PN:" << unsigned(r.pn) << std::endl;
        }
        m.record_deferred_error_with_poison(record, r.description, poison);
    } else if (r.kind <= 6) {
        if (say) {
            out << "RAS: injecting " << smmuv3::injection_name(r.kind) << " ";
            location() << " " << r.description << " PN:" << unsigned(r.pn) << " SupportsER:" << (r.supports_er ? 1 : 0)
                       << (r.critical ? " CRITICAL" : "") << std::endl;
        }
        // The module learns whether ER is supported from the pointer being null or not; what it
        // may write to the flag is not read here.
        bool report = false;
        bool* report_out = r.supports_er ? &report : nullptr;
        if (r.critical)
            m.record_critical_error_with_poison(record, r.description, r.kind, poison, report_out);
        else
            m.record_uncorrected_error_with_poison(record, r.description, r.kind, poison, report_out);
    }
    // A kind above 6 injects nothing, yet the request's Service Failure Mode still applies.
    if (r.sfm) model_->enter_service_failure_mode("Injected from test bench");
    return true;
}

// Runs the hook's requests in the order given and ignores their results. Unlike inject_ras_error,
// it neither wraps them in run_operation nor sends the queued interrupts itself.
void SMMUv3WRX_t::transaction_group_completed(uint64_t trans_id, bool non_secure, uint64_t page_address) {
    if (!ras_injection_hook_) return;
    for (const smmuv3::ras_injection_request_t& r : ras_injection_hook_->ras_injections(trans_id, non_secure, page_address))
        model_->inject_ras_error_request(r);
}

} // namespace SMMUv3WRX
