/*
 * Builds the RAS error records of the SMMU and turns poison events into recorded errors. Group 0
 * is the TCU and group k + 1 is TBU k, a numbering that lookup, recording and the Non-secure
 * permission check share. The records come either from make_tlu170_ras, with the product's fixed
 * layout, or from make_specialised_ras, which parses a user's text; both are handed to the
 * component as builder functions at start-up. The raise functions fill a syndrome, which
 * record_error places in the record that find_record picks.
 */
#include "tlu170/ras.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "ras/ras_config.h"
#include "smmu_registers.h"
#include "smmuv3/model_support.h"
#include "tlu170/product_configuration.h"

namespace TLU170 {

namespace {

// The built-in records: IERR and SERR read-only, ERR<n>FR 0x81, FI clear after reset.
ras::RAS_module_options_t builtin_options() {
    // Shared starting point of both builders. The specialised one then changes PAInBits and makes
    // IERR and SERR writable in its own copies.
    ras::RAS_module_options_t o;
    o.PAInBits = 0;
    o.K_v10_should_set_OF = true;
    o.CK_v10_should_set_OF = true;
    o.CW_v10_should_clear_OF = true;
    o.error_with_no_syndrome_overwriting_error_with_syndrome_clears_MV = true;
    o.non_arch_err_n_status_ierr_serr_is_read_only = true;
    o.MV_prevents_writes_to_MISC_non_counter_fields = true;
    return o;
}

ras::RAS_single_record_params_t record_params(uint8_t ui, uint8_t fi_reset, uint8_t ue) {
    ras::RAS_single_record_params_t p;
    p.revision = 1;
    p.UI = ui;
    p.FI_reset = fi_reset;
    p.UE = ue;
    return p;
}

std::shared_ptr<smmuv3::SMMU_RAS_if> build_product(unsigned number_of_ports) { return make_tlu170_ras(number_of_ports); }

std::shared_ptr<smmuv3::SMMU_RAS_if> build_specialised(std::ostream& messages, const std::string& text,
                                                       unsigned oas_bits, bool* bracketed) {
    return make_specialised_ras(messages, text, oas_bits, bracketed);
}

// The component asks for its records through these once this library is linked.
[[maybe_unused]] const bool builders_installed = [] {
    // Runs during static initialisation of this file, so the builders are in place before main.
    // The order against initialisers in other source files is not fixed, so those must not count
    // on it.
    smmuv3::ras_builders_t b;
    b.product = &build_product;
    b.specialised = &build_specialised;
    smmuv3::set_ras_builders(b);
    return true;
}();

} // namespace

// Maps the 3-bit output address size code to a width in bits: 5 gives 48. The mask keeps the index
// inside the table, and code 7 has no width and gives 0.
unsigned oas_to_bits(unsigned oas) {
    static const unsigned bits[8] = {32, 36, 40, 42, 44, 48, 52, 0};
    return bits[oas & 7];
}

} // namespace TLU170

namespace smmuv3 {

using namespace TLU170;

// group_count_ starts at the number of TBUs and gains one for the TCU, so 4 TBUs make 5 groups.
// The TCU has to be added first, because group 0 is taken to be the TCU everywhere else.
imp_def_kind_0_SMMU_RAS_t::imp_def_kind_0_SMMU_RAS_t(unsigned tbu_groups, const ras::RAS_module_options_t& options,
                             const ras::RAS_single_record_params_t& record)
    : accessor_(std::make_shared<ras::ras_reg_accessor_t>()), tbu_groups_(tbu_groups), group_count_(tbu_groups) {
    groups_.add_module(ras::make_kind0_module(options, record, "TCU", "TCU_"), kTcuBase);
    ++group_count_;
    for (unsigned k = 0; k < tbu_groups; ++k) {
        const std::string name = "TBU" + std::to_string(k);
        groups_.add_module(ras::make_kind0_module(options, record, name, name + "_"),
                           kTbuBase + uint64_t(k) * kTbuStride);
    }
    attach("RAS");
}

void imp_def_kind_0_SMMU_RAS_t::attach(std::string_view name) { groups_.set_up(std::string(name), accessor_); }

// The new TBU takes the next free place: the old tbu_groups_ value picks its address, so the first
// one added after a start with no TBUs sits at kSpecialisedTbuBase itself. The group is owned by
// groups_ from here on.
void imp_def_kind_0_SMMU_RAS_t::add_specialised_tbu(std::unique_ptr<ras::RAS_module_if> group) {
    ++group_count_;
    const unsigned t = tbu_groups_++;
    groups_.add_module(std::move(group), kSpecialisedTbuBase + uint64_t(t) * kTbuStride);
}

namespace {

template <class Entry>
void install_entry(ras::ras_reg_accessor_t& accessor, unsigned group, uint64_t offset) {
    // The accessor and the entry must be given the same group and key, so both are made from this
    // one value.
    const uint64_t key = ras::RECORD_TEMPLATE_BIT | offset;
    accessor.install_register(group, key, std::make_unique<Entry>(accessor, group, key));
}

} // namespace

// Puts the product's own FR, CTLR and STATUS entries over group 0 and then over each TBU group. It
// uses group_count_, so it has to run when the groups are complete.
void imp_def_kind_0_SMMU_RAS_t::install_product_entries() {
    install_entry<TCU_ERRFR_entry_t>(*accessor_, 0, 0x00);
    install_entry<TCU_ERRCTLR_entry_t>(*accessor_, 0, 0x08);
    install_entry<TCU_ERRSTATUS_entry_t>(*accessor_, 0, 0x10);
    for (unsigned g = 1; g < group_count_; ++g) {
        install_entry<TBU_ERRFR_entry_t>(*accessor_, g, 0x00);
        install_entry<TBU_ERRCTLR_entry_t>(*accessor_, g, 0x08);
        install_entry<TBU_ERRSTATUS_entry_t>(*accessor_, g, 0x10);
    }
}

// A locator of 0xFFFFFFFF means "not stated": the group then falls to default_group and the record
// to 0. On failure group is still a valid index, since an unknown group is set back to 0.
bool imp_def_kind_0_SMMU_RAS_t::find_record(uint32_t group_locator, uint32_t record_locator, uint32_t& group,
                                ras::record_id_t& record, uint32_t default_group) {
    const uint32_t g = group_locator == 0xFFFFFFFFu ? default_group : group_locator;
    group = g;
    record = 0;
    if (g >= group_count_) {
        group = 0;
        return false;
    }
    const uint32_t r = record_locator == 0xFFFFFFFFu ? 0 : record_locator;
    ras::RAS_module_if& m = groups_.module(g);
    // The low 16 bits of ERRDEVID hold the number of records, so r must be below it. Records lie
    // 64 bytes apart: record 2 is looked up at offset 128.
    if (r >= (m.description()->ERRDEVID & 0xFFFF)) return false;
    record = m.record_id_at(r * 64);
    return record != ras::kNoRecord;
}

// Returns false when the locators name no record, and then nothing is recorded. Otherwise the
// error goes in as kUER; the external abort answer is taken but not passed on.
bool imp_def_kind_0_SMMU_RAS_t::record_error(uint32_t group_locator, uint32_t record_locator, const ras::RAS_error_syndrome_t& s) {
    uint32_t group = 0;
    ras::record_id_t record = 0;
    // The product's choice is the TCU's record.
    if (!find_record(group_locator, record_locator, group, record, 0)) return false;
    bool external_abort = false;
    groups_.module(group).record_error(record, s, ras::kUER, true, &external_abort);
    return true;
}

void imp_def_kind_0_SMMU_RAS_t::raise_consumed_poison(bool print, std::ostream& out, uint64_t trans_id, uint32_t walk_kind,
                                          const smmuv3::poison_annotations_t& poison) {
    // Kind 0 stands for no walk, so nothing is recorded. Other kinds go into IERR unchanged.
    if (walk_kind == 0) return;
    ras::RAS_error_syndrome_t s;
    s.IERR = walk_kind;
    s.SERR = 0x15;
    // A compare-and-swap reads and writes: a record with separate controls takes either.
    s.is_read = walk_kind != 7;
    s.access_unknown = walk_kind == 7;
    // record_error stands first in the condition, so the error is recorded even when print is
    // false; only the message depends on print.
    if (!record_error(poison.group, poison.record, s) || !print) return;
    // Bit 63 marks a debug transaction and is stripped before printing: 0x8000000000000005 comes
    // out as "trans_id_dbg:5".
    constexpr uint64_t kDebugId = uint64_t(1) << 63;
    if (trans_id & kDebugId)
        out << "trans_id_dbg:" << std::dec << (trans_id & ~kDebugId);
    else
        out << "trans_id:" << std::dec << trans_id;
    out << ": Raised RAS error UER (Uncorrected error 'signaled') as consumed poison "
        << smmuv3::walk_kind_name(walk_kind) << std::endl;
}

// Same order as for consumed poison: record first, then print if asked. The address is shown as 16
// hex digits with zeros in front, and the stream's base and fill character are put back
// afterwards.
void imp_def_kind_0_SMMU_RAS_t::raise_cmdq_poison(bool print, std::ostream& out, bool non_secure, uint64_t address,
                                      const smmuv3::poison_annotations_t& poison) {
    ras::RAS_error_syndrome_t s;
    s.IERR = 0x12;
    s.SERR = 0x15;
    s.is_read = true;
    if (!record_error(poison.group, poison.record, s) || !print) return;
    const char* world = non_secure ? "ns-" : "s-";
    out << world << "cmdq: Raised RAS error UER on the CMDQ due to " << world << "0x" << std::hex << std::setw(16)
        << std::setfill('0') << address << std::dec << std::setfill(' ') << " ";
    smmuv3::print_poison_annotation(out, poison) << std::endl;
}

} // namespace smmuv3

namespace TLU170 {

// The count is capped at kMaxPorts, as in applyProductConfiguration, so a direct caller with a
// larger number gets no more TBU groups than the product has. The product entries go in after the
// constructor has made all groups.
std::shared_ptr<imp_def_kind_0_SMMU_RAS_t> make_tlu170_ras(unsigned number_of_ports) {
    auto r = std::make_shared<imp_def_kind_0_SMMU_RAS_t>(std::min(number_of_ports, kMaxPorts), builtin_options(),
                                             record_params(0, 0, 0));
    r->install_product_entries();
    return r;
}

// Returns null when the text gives no modules or when a group has a wrong name; the reasons for a
// wrong name go to messages. bracketed may be null; otherwise it is set on each path, also when
// null is returned.
std::shared_ptr<imp_def_kind_0_SMMU_RAS_t> make_specialised_ras(std::ostream& messages, const std::string& text,
                                                    unsigned oas_bits, bool* bracketed) {
    if (bracketed) *bracketed = false;
    ras::RAS_config_settings_t settings;
    settings.default_options = builtin_options();
    settings.default_options.PAInBits = oas_bits;
    settings.default_options.non_arch_err_n_status_ierr_serr_is_read_only = false;
    settings.config_names = {"kind_0"};
    ras::RAS_config_result_t parsed = ras::parse_ras_specification(text, messages, settings);
    if (bracketed) *bracketed = parsed.has_body;
    if (parsed.modules.empty()) return nullptr;
    ras::RAS_module_options_t tcu = builtin_options();
    tcu.non_arch_err_n_status_ierr_serr_is_read_only = false;
    // Starts with the TCU alone, and the loop adds the parsed TBUs one by one. Unlike the
    // product's records, these have UI, FI_reset and UE set to 1.
    auto r = std::make_shared<imp_def_kind_0_SMMU_RAS_t>(0, tcu, record_params(1, 1, 1));
    bool refused = false;
    unsigned k = 0;
    for (ras::RAS_module_entry_t& e : parsed.modules) {
        // Groups must be named TBU0, TBU1 and so on in the order of the text. A mismatch does not
        // advance k, so for TBU0, TBU2, TBU1 the middle one is reported as "expected TBU1" and the
        // last is accepted, yet the whole set is still refused. Going on lets one run report
        // several wrong names.
        const std::string expected = "TBU" + std::to_string(k);
        const std::string& name = e.module->get_group()->name;
        if (name == expected) {
            r->add_specialised_tbu(std::move(e.module));
            ++k;
            continue;
        }
        refused = true;
        // Limits the start to the text's length, so the subtraction below cannot wrap and the
        // carets never run past the end of the quoted text.
        const std::size_t at = std::min<std::size_t>(e.group_name_start, text.size());
        // One caret per character of the name: a blank name gets none.
        const std::size_t width = std::min<std::size_t>(name.size(), text.size() - at);
        messages << "Expected the group's name to be '" << expected << "':-\n"
                 << "    " << text << "\n"
                 << "    " << std::string(at, ' ') << std::string(width, '^') << "---HERE\n";
    }
    if (refused) return nullptr;
    return r;
}

} // namespace TLU170

// ---- the product's side ---------------------------------------------------------------------

#include "tlu170/tlu170.h"

namespace TLU170 {

// Calling this from elsewhere makes the linker keep this object file when it comes from a static
// library, so that the initialiser of builders_installed runs at all.
void install_ras_builders() { (void)builders_installed; }

// Entry for poison met outside the component's own printing: the stream is only there to satisfy
// the interface, as print is false. The interrupts are completed after the record has been
// updated.
void TLU170_t::raiseConsumedPoison(uint32_t walk_kind) {
    smmuv3::SMMU_RAS_if* records = rasObject();
    if (!records) return;
    std::ostringstream unused;
    records->raise_consumed_poison(false, unused, 0, walk_kind, smmuv3::poison_annotations_t{});
    completeRasInterrupts();
}

void TLU170_t::raiseCommandQueuePoison() {
    smmuv3::SMMU_RAS_if* records = rasObject();
    if (!records) return;
    std::ostringstream unused;
    records->raise_cmdq_poison(false, unused, true, 0, smmuv3::poison_annotations_t{});
    completeRasInterrupts();
}

void TLU170_t::rasWiredInterrupt(unsigned group, unsigned kind) {
    (void)kind;  // every kind pulses the group's one output
    // Only the low 8 bits of the group number reach the output.
    pulseRasOutput(group & 0xFF, resetCount());
}

// The group number is passed on as the node number: 0 asks the TCU's SCR and n + 1 that of TBU n.
bool TLU170_t::non_secure_ras_access_allowed(unsigned group) { return productRegisters().non_secure_ras_permitted(group); }

} // namespace TLU170
