// Each register's own printers: print_R writes its name and the field list of its storage,
// print_R_fields the field list of a value, as the register file's dump shows them.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "smmu_registers.h"
#include "smmuv3/register_file.h"
#include "smmuv3/register_members.h"

using namespace smmuv3;

namespace {

// A consistent SMMUv3.2 with every optional register present.
smmuv3_features_t features() {
    smmuv3_features_t f;
    f.SMMU_IDR0 = 0x3 | (1u << 9) | (1u << 24) | (1u << 27);           // both stages, Hyp
    f.SMMU_IDR0 |= (1u << 20) | (1u << 16) | (1u << 15) | (1u << 10) | (1u << 13) | (1u << 5);  // VATOS PRI ATOS ATS MSI BTM
    f.SMMU_IDR1 = (8u << 21) | (8u << 16) | (6u << 11) | (8u << 6) | 16;
    f.SMMU_IDR5 = (1u << 4) | 5;
    f.SMMU_AIDR = 0x2;
    f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 7) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11) | (1u << 13);
    f.SMMU_MPAMIDR = 0x30007;
    f.SMMU_S_MPAMIDR = 0x10003;
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_S_IDR0 = 1u << 24;
    return f;
}

void write32(v3_register_file_t& rf, uint64_t addr, uint32_t v) {
    uint8_t buf[4];
    std::memcpy(buf, &v, 4);
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, 4);
    rec.data = buf;
    pv::TransactionAttributes at;
    pv::WriteTransaction tx(addr, &rec, &at);
    access_status_t st;
    rf.bank().write(0, tx, &st);
    ASSERT_EQ(st, access_status_t::accepted) << std::hex << addr;
}

using printer_t = std::ostream& (*)(const register_storage_t&, std::ostream&);
using fields_printer_t = void (*)(std::ostream&, uint64_t);
struct member_t {
    const char* name;
    std::size_t row;
    printer_t print;
    fields_printer_t print_fields;
};
const member_t kMembers[] = {
#define VP_MEMBER_CASE(R) {#R, v3::k##R, &print_##R, &print_##R##_fields},
    VP_SMMU_V3_REGISTERS(VP_MEMBER_CASE)
#undef VP_MEMBER_CASE
};

} // namespace

// Written through the register port, each register prints as the dump's line for it; a value
// given to print_R_fields prints as the register holding it would.
TEST(SmmuRegisterMembers, EachRegisterPrintsAsTheDumpShowsIt) {
    v3_register_file_t rf(features());
    ASSERT_TRUE(rf.configure());
    rf.reset();
    write32(rf, 0x88, 0x10008);  // SMMU_STRTAB_BASE_CFG: two-level, SIDSIZE 8
    write32(rf, 0x28, 0x555);    // SMMU_CR1
    write32(rf, 0x20, 0x19);     // SMMU_CR0: ATSCHK, CMDQEN, SMMUEN
    std::ostringstream dump;
    rf.print_registers(dump);
    const std::string all = "\n" + dump.str() + "\n";
    std::size_t seen = 0;
    for (const member_t& m : kMembers) {
        const register_storage_t& cell = rf.bank().storage(m.row);
        std::ostringstream whole, fields;
        m.print(cell, whole);
        m.print_fields(fields, cell.get());
        EXPECT_EQ(whole.str(), std::string(m.name) + ":[ " + fields.str() + "]") << m.name;
        // The pointer registers print what their queue holds; the rest as stored.
        const register_row_t& r = rf.bank().table().rows[m.row];
        if (r.hook == hook_t::cmdq_prod || r.hook == hook_t::cmdq_cons || r.hook == hook_t::eventq_prod ||
            r.hook == hook_t::eventq_cons)
            continue;
        const std::size_t at = all.find(std::string(m.name) + ":[ ");
        if (at == std::string::npos) continue;
        ++seen;
        const char before = all[at - 1];
        EXPECT_TRUE(before == '\t' || before == ' ') << m.name;
        EXPECT_EQ(all.compare(at, whole.str().size(), whole.str()), 0)
            << m.name << ": " << whole.str() << "\n" << all.substr(at, whole.str().size());
    }
    EXPECT_GT(seen, 80u);
    const struct {
        fields_printer_t print_fields;
        uint64_t value;
        const char* text;
    } cases[] = {
        {&print_SMMU_CR0_fields, 0x19, "VMW:0 ATSCHK:1 CMDQEN:1 EVENTQEN:0 PRIQEN:0 SMMUEN:1 "},
        {&print_SMMU_CR0ACK_fields, 0x1C0, "VMW:7 ATSCHK:0 CMDQEN:0 EVENTQEN:0 PRIQEN:0 SMMUEN:0 "},
        {&print_SMMU_AIDR_fields, 0x32, "ArchMajorRev:3 ArchMinorRev:2 "},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        c.print_fields(os, c.value);
        EXPECT_EQ(os.str(), c.text);
    }
    std::ostringstream cr0;
    print_SMMU_CR0(rf.bank().storage(v3::kSMMU_CR0), cr0);
    EXPECT_EQ(cr0.str(), "SMMU_CR0:[ VMW:0 ATSCHK:1 CMDQEN:1 EVENTQEN:0 PRIQEN:0 SMMUEN:1 ]");
}
