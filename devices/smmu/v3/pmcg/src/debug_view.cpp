/*
 * Produces the register listing that a debug visitor receives for the counter groups: the TCU's
 * first, then one for each port that has a group. add_debug_descriptions picks the descriptions
 * and describe_group binds a short-lived description object to the visitor while it is walked. The
 * walk opens one register group and passes on names, ids, access kinds and fields from the shared
 * register table, leaving out registers that the group's configuration lacks. It works from the
 * placement alone and reads no register value.
 */
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "smmu_registers.h"
#include "smmuv3/pmcg_debug.h"

namespace smmuv3 {

namespace {

using namespace pmcg;

// A field's value names, in value order.
struct value_list_t {
    // May be null for a field without named values; begin and end then both return null, so a loop
    // over the list does nothing.
    const enum_table_t* table;
    const enum_name_t* begin() const { return table ? table->names : nullptr; }
    const enum_name_t* end() const { return table ? table->names + table->count : nullptr; }
};

std::string group_name(const std::string& who, const pmcg_description_t& d) {
    std::ostringstream os;
    os << who << " PMCG [0x" << std::hex << d.page0_first << "-0x" << d.page0_last << "]";
    if (d.has_page1()) os << "[0x" << d.page1_first << "-0x" << d.page1_last << "]";
    return os.str();
}

} // namespace

class imp_def_pmu_distributed_0_t::debug_description_t : public SMMU::debug_description_t {
public:
    debug_description_t(SMMU::debug_register_visitor_if& visitor, std::string name, std::string text,
                        const pmcg_description_t& pmcg)
        : SMMU::debug_description_t(visitor), name_(std::move(name)), text_(std::move(text)), pmcg_(&pmcg) {}
    // Opens the group and lists the group's registers, closing what it left open.
    void describe_registers();

private:
    std::string name_, text_;
    const pmcg_description_t* pmcg_;  // the placement's
};

void imp_def_pmu_distributed_0_t::debug_description_t::describe_registers() {
    const pmcg_description_t& d = *pmcg_;
    open_register_group(name_, text_, 0);
    // Without a second page, the registers that would have moved there are listed at the same
    // offsets in page 0.
    const uint64_t page1 = d.has_page1() ? d.page1_first : d.page0_first;
    // The number n is appended to the table's name unless it is negative, so one EVCNTR row serves
    // all counters while single registers pass -1.
    auto entry = [&](int row, int n, uint64_t page, uint32_t offset, uint32_t access, uint32_t bytes) {
        const register_row_t& r = table().rows[row];
        std::string full = r.name;
        if (n >= 0) full += std::to_string(n);
        // The access size sits above the low 27 bits, which hold the address. TBU0's 4-byte CR at
        // 0x42000 + 0xE04 gets the id 0x20042E04.
        const uint32_t id = (bytes << 27) | uint32_t((page + offset) & 0x7FFFFFF);
        // A write-only register shows no fields.
        if (!open_register(full, r.description ? r.description : "", id, access, bytes) || access == 2)
            return;
        for (uint16_t i = 0; i < r.field_count; ++i) {
            const field_row_t& f = r.fields[i];
            if (!f.help || !*f.help) continue;  // a model's own field, which only the value printers show
            // Both bounds are inclusive: lsb 4 with width 2 is passed as bits 5 down to 4.
            describe_field(f.name, f.help, f.lsb + f.width - 1u, f.lsb, value_list_t{f.values});
        }
    };
    // Counter and capture registers are packed by counter size: EVCNTR3 is at 0xC with 32-bit
    // counters and at 0x18 with any other width.
    const uint32_t w = d.counter_bits == 32 ? 4 : 8;
    for (uint32_t n = 0; n < d.counters && n < 64; ++n) {
        entry(kSMMU_PMCG_EVCNTR, int(n), page1, n * w, 1, w);
        entry(kSMMU_PMCG_EVTYPER, int(n), d.page0_first, 0x400 + n * 4, 1, 4);
        if (d.capture) entry(kSMMU_PMCG_SVR, int(n), page1, 0x600 + n * w, 0, w);
        // With sid_filter_type set, counter 0's filter serves the whole group, so SMR0 is the one
        // match register listed.
        if (n == 0 || !d.sid_filter_type) entry(kSMMU_PMCG_SMR, int(n), d.page0_first, 0xA00 + n * 4, 1, 4);
    }
    entry(kSMMU_PMCG_CNTENSET0, -1, d.page0_first, 0xC00, 1, 8);
    entry(kSMMU_PMCG_CNTENCLR0, -1, d.page0_first, 0xC20, 1, 8);
    entry(kSMMU_PMCG_INTENSET0, -1, d.page0_first, 0xC40, 1, 8);
    entry(kSMMU_PMCG_INTENCLR0, -1, d.page0_first, 0xC60, 1, 8);
    entry(kSMMU_PMCG_OVSSET0, -1, page1, 0xCC0, 1, 8);
    entry(kSMMU_PMCG_OVSCLR0, -1, page1, 0xC80, 1, 8);
    if (d.capture) entry(kSMMU_PMCG_CAPR, -1, page1, 0xD88, 2, 4);
    if (d.secure_impl) entry(kSMMU_PMCG_SCR, -1, d.page0_first, 0xDF8, 1, 4);
    entry(kSMMU_PMCG_CR, -1, d.page0_first, 0xE04, 1, 4);
    entry(kSMMU_PMCG_CEID0, -1, d.page0_first, 0xE20, 0, 8);
    entry(kSMMU_PMCG_CEID1, -1, d.page0_first, 0xE28, 0, 8);
    entry(kSMMU_PMCG_IRQ_CTRL, -1, d.page0_first, 0xE50, 1, 4);
    entry(kSMMU_PMCG_IRQ_CTRLACK, -1, d.page0_first, 0xE54, 0, 4);
    if (d.msi) {
        entry(kSMMU_PMCG_IRQ_CFG0, -1, d.page0_first, 0xE58, 1, 8);
        entry(kSMMU_PMCG_IRQ_CFG1, -1, d.page0_first, 0xE60, 1, 4);
        entry(kSMMU_PMCG_IRQ_CFG2, -1, d.page0_first, 0xE64, 1, 4);
        entry(kSMMU_PMCG_IRQ_STATUS, -1, d.page0_first, 0xE68, 0, 4);
        // The MPAM registers need both flags: a group with mpam but without msi lists none of
        // them.
        if (d.mpam) {
            entry(kSMMU_PMCG_GMPAM, -1, d.page0_first, 0xE6C, 1, 4);
            entry(kSMMU_PMCG_MPAMIDR, -1, d.page0_first, 0xE74, 0, 4);
            if (d.secure_impl) entry(kSMMU_PMCG_S_MPAMIDR, -1, d.page0_first, 0xE78, 0, 4);
        }
    }
    entry(kSMMU_PMCG_AIDR, -1, d.page0_first, 0xE70, 0, 4);
    if (d.has_pmauthstatus) entry(kSMMU_PMCG_PMAUTHSTATUS, -1, d.page0_first, 0xFB8, 0, 4);
    close();
}

namespace {

// The whole listing of one group: the description handed to the visitor, walked, handed back.
void describe_group(SMMU::debug_register_visitor_if& visitor, const std::string& name, const std::string& text,
                    const pmcg_description_t& d) {
    imp_def_pmu_distributed_0_t::debug_description_t desc(visitor, name, text, d);
    visitor.set_description(&desc);
    desc.describe_registers();
    // The description lives on this stack frame, so the visitor has to drop its pointer before the
    // function returns.
    visitor.set_description(nullptr);
}

} // namespace

void imp_def_pmu_distributed_0_t::add_debug_descriptions(const pmu_configuration_t*,
                                                         SMMU::debug_register_visitor_if& visitor) const {
    const auto& all = descriptions();
    if (all.empty()) return;
    describe_group(visitor, group_name("TCU", all[0]),
                   "The Performance Monitor Counter Group associated with the TCU.\n", all[0]);
    const auto& ports = port_to_pmcg();
    for (std::size_t p = 0; p < ports.size(); ++p) {
        // 0xFFFFFFFF marks a port without a group. The second test keeps any other index inside
        // the description list.
        if (ports[p] == 0xFFFFFFFFu || ports[p] >= all.size()) continue;
        describe_group(visitor, group_name("TBU" + std::to_string(p), all[ports[p]]),
                       "The Performance Monitor Counter Group associated with a TBU" + std::to_string(p) + ".\n",
                       all[ports[p]]);
    }
}

} // namespace smmuv3
