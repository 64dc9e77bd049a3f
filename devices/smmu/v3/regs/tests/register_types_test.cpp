// The register types: each field's traits decode what the register port reads back and the
// register's printer shows, and encode what the port writes; SMMU_CR0 and SMMU_S_CR0 are register
// objects that are also conditions, printed with their dependency mask when it leaves bits out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "pv/drand48.h"

#include "bank_access.h"
#include "smmu_registers.h"
#include "smmuv3/register_file.h"
#include "smmuv3/register_members.h"
#include "smmuv3/register_types.h"

using namespace smmuv3;
using smmuv3::v3::port_rig::BankAccess;
using smmuv3::v3::port_rig::bankAccess;

namespace {

// Every optional register, with a 16-bit AGBPA.
smmu_ids_t features() {
    smmu_ids_t f = smmuv3::v3::port_rig::everyOptionalRegister();
    f.width_of_agbpa_impdef = 16;
    return f;
}

struct field_case_t {
    const char* name;
    uint32_t offset;
    std::size_t row;
    unsigned width;  // the register's
    uint64_t field;  // the value written into the field
    // The traits' encode into `reg` and decode of `reg`.
    uint64_t (*set)(uint64_t reg, uint64_t field);
    uint64_t (*get)(uint64_t reg);
    unsigned lsb, field_width;
    const char* printed;  // what the register's printer shows for the field, or null
};

template <class R, class F>
field_case_t field_case(const char* name, uint32_t offset, uint64_t field, const char* printed) {
    using T = typename R::value_type;
    return {name,
            offset,
            R::row,
            R::width,
            field,
            [](uint64_t reg, uint64_t v) { return uint64_t(F::set(T(reg), T(v))); },
            [](uint64_t reg) { return uint64_t(F::get(T(reg))); },
            F::lsb,
            F::width,
            printed};
}

#define VP_FIELD(R, F, OFFSET, VALUE, PRINTED) \
    field_case<template_##R##_traits, template_##R##_traits::F##_traits>(#R "." #F, OFFSET, VALUE, PRINTED)

// Each field written alone through the register port over a register of ones: the traits'
// encode gives the word the port stores, their decode the field the port reads back and the
// printer shows, and the bits around the field keep their value.
TEST(RegisterTypes, FieldTraitsEncodeAndDecodeWhatThePortWritesReadsAndPrints) {
    const field_case_t cases[] = {
        VP_FIELD(SMMU_IRQ_CTRL, GERROR_IRQEN, 0x50, 1, "GERROR_IRQEN:1 "),
        VP_FIELD(SMMU_IRQ_CTRL, PRIQ_IRQEN, 0x50, 1, "PRIQ_IRQEN:1 "),
        VP_FIELD(SMMU_IRQ_CTRL, EVENTQ_IRQEN, 0x50, 1, "EVENTQ_IRQEN:1 "),
        VP_FIELD(SMMU_CR1, TABLE_SH, 0x28, 2, "TABLE_SH:"),
        VP_FIELD(SMMU_CR1, TABLE_OC, 0x28, 1, "TABLE_OC:"),
        VP_FIELD(SMMU_CR1, TABLE_IC, 0x28, 2, "TABLE_IC:"),
        VP_FIELD(SMMU_CR1, QUEUE_SH, 0x28, 3, "QUEUE_SH:"),
        VP_FIELD(SMMU_CR1, QUEUE_OC, 0x28, 1, "QUEUE_OC:"),
        VP_FIELD(SMMU_CR1, QUEUE_IC, 0x28, 2, "QUEUE_IC:"),
        VP_FIELD(SMMU_GERROR_IRQ_CFG1, MSIData, 0x70, 0x12345678, "MSIData:305419896 "),
        VP_FIELD(SMMU_GERROR_IRQ_CFG2, SH, 0x74, 2, "SH:v3sh_osh "),
        VP_FIELD(SMMU_GERROR_IRQ_CFG2, MemAttr, 0x74, 5, "MemAttr:memattr_oNC_iNC "),
        VP_FIELD(SMMU_CMDQ_BASE, RA, 0x90, 1, "RA:1 "),
        VP_FIELD(SMMU_CMDQ_BASE, ADDR_47_5, 0x90, 0x80, "ADDR_47_5<<5:0x000000001000 "),
        VP_FIELD(SMMU_CMDQ_BASE, ADDR_51_5, 0x90, 0x80, "ADDR_51_5<<5:0x0000000001000 "),
        VP_FIELD(SMMU_CMDQ_BASE, LOG2SIZE, 0x90, 7, "LOG2SIZE:7 "),
        VP_FIELD(SMMU_PRIQ_BASE, WA, 0xC0, 1, "WA:1 "),
        VP_FIELD(SMMU_GATOS_ADDR, ADDR_63_12, 0x110, 0x123456789ull, "ADDR_63_12:0x0000123456789[000] "),
        VP_FIELD(SMMU_GATOS_ADDR, TYPE, 0x110, 2, "TYPE:atostype_ipa_pa "),
        VP_FIELD(SMMU_GATOS_ADDR, PnU, 0x110, 1, "PnU:1 "),
        VP_FIELD(SMMU_GATOS_ADDR, RnW, 0x110, 1, "RnW:1 "),
        VP_FIELD(SMMU_GATOS_ADDR, InD, 0x110, 1, "InD:1 "),
        VP_FIELD(SMMU_GATOS_ADDR, HTTUI, 0x110, 1, "HTTUI:1 "),
        VP_FIELD(SMMU_AGBPA, IMPDEF, 0x48, 0x1234, nullptr),
    };
    for (const field_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        v3_register_file_t rf(features());
        ASSERT_TRUE(rf.configure());
        rf.reset();
        const register_row_t& row = v3::table().rows[c.row];
        const uint64_t all = c.width == 64 ? ~uint64_t(0) : 0xFFFFFFFFull;
        const uint64_t field_mask = (c.field_width >= 64 ? ~uint64_t(0) : (uint64_t(1) << c.field_width) - 1) << c.lsb;
        // Every writable bit of the register but the field's set to one, the field to the value.
        const uint64_t word = c.set(all & ~field_mask, c.field);
        EXPECT_EQ(word & ~field_mask, all & ~field_mask) << "the encode keeps the other bits";
        EXPECT_EQ(c.get(word), c.field);
        BankAccess a;
        a.bytes = c.width / 8;
        bankAccess(rf, c.offset, true, word, a);
        const uint64_t read = bankAccess(rf, c.offset, false, 0, a) & all;
        EXPECT_EQ(c.get(read), c.field) << std::hex << read;
        EXPECT_EQ(c.get(read), c.get(rf.get(c.row)));
        const std::string field = std::string(c.name).substr(std::string(c.name).find('.') + 1);
        bool listed = false;
        for (uint16_t i = 0; i < row.field_count; ++i) {
            if (field != row.fields[i].name)
                continue;
            listed = true;
            EXPECT_EQ(row.fields[i].of(read), c.get(read)) << "the printer's decode";
        }
        EXPECT_TRUE(listed);
        if (c.printed) {
            std::ostringstream os;
            print_register(os, row, read);
            EXPECT_NE(os.str().find(c.printed), std::string::npos) << os.str();
        }
    }
}
#undef VP_FIELD

// The address fields' print policies as the traits carry them: the shift of the shifted label and
// the print flags under which the field shows.
TEST(RegisterTypes, AddressFieldTraitsCarryTheirShiftAndPrintFlags) {
    static_assert(template_SMMU_CMDQ_BASE_traits::ADDR_47_5_traits::shift == 5 &&
                      template_SMMU_CMDQ_BASE_traits::ADDR_47_5_traits::flags == 1 &&
                      template_SMMU_CMDQ_BASE_traits::ADDR_51_5_traits::flags == 6,
                  "the command queue base shows its address shifted by 5");
    static_assert(template_SMMU_GATOS_ADDR_traits::ADDR_63_12_traits::lsb == 12 &&
                      template_SMMU_GATOS_ADDR_traits::ADDR_63_12_traits::width == 52,
                  "ADDR_63_12 is [63:12]");
    static_assert(std::is_same<template_SMMU_CMDQ_BASE_traits::rep_type_traits,
                               bitaddressed_array_rep_type_traits<array_storage_type_traits<uint64_t, 1u>>>::value,
                  "a 64-bit register's value is one 64-bit element");
    static_assert(std::is_same<template_SMMU_CR0_traits::storage_type_traits::storage_type, register_storage_t>::value,
                  "SMMU_CR0 lives in the register storage");
    // The bit-addressed view of a plain word reads and writes a field in place.
    using rep = template_SMMU_CMDQ_BASE_traits::rep_type_traits;
    rep::storage_type word;
    word.set(~uint64_t(0));
    rep::set<template_SMMU_CMDQ_BASE_traits::LOG2SIZE_traits>(word, 3);
    EXPECT_EQ(word.get(), ~uint64_t(0x1F) | 3);
    EXPECT_EQ(rep::get<template_SMMU_CMDQ_BASE_traits::RA_traits>(word), 1u);
    std::ostringstream os;
    print_register(os, v3::table().rows[v3::kSMMU_CMDQ_BASE], uint64_t(0x1000) | (uint64_t(1) << 62));
    EXPECT_EQ(os.str(), "SMMU_CMDQ_BASE:[ RA:1 ADDR_47_5<<5:0x000000001000 ADDR_51_5<<5:0x0000000001000 LOG2SIZE:0 ]");
}

// SMMU_CR0 and SMMU_S_CR0 are conditions over the register's own storage: they print as the
// register, and with " (masked by MASK)" once the dependency mask leaves bits out, in their own
// text and in the register dump; a change revokes only when it meets the mask. The acknowledge
// registers are the storage alone.
TEST(RegisterTypes, Cr0IsItsOwnConditionAndPrintsItsDependencyMask) {
    v3_register_file_t rf(features());
    ASSERT_TRUE(rf.configure());
    rf.reset();
    static_assert(std::is_base_of<SMMU::condition_t, SMMU_CR0_t>::value, "SMMU_CR0 is a condition");
    static_assert(!std::is_base_of<SMMU::condition_t, SMMU_CR0ACK_t>::value, "SMMU_CR0ACK is storage only");
    EXPECT_EQ(&rf.cr0_condition(true), static_cast<SMMU::condition_t*>(&rf.cr0()));
    EXPECT_EQ(&rf.cr0_condition(false), static_cast<SMMU::condition_t*>(&rf.s_cr0()));
    BankAccess a;
    bankAccess(rf, 0x20, true, 0x0C, a);  // CMDQEN, EVENTQEN
    EXPECT_EQ(&rf.cr0().storage(), &rf.bank().storage(v3::kSMMU_CR0));
    EXPECT_EQ(rf.cr0().get<template_SMMU_CR0_traits::CMDQEN_traits>(), 1u);
    EXPECT_EQ(rf.cr0().get<template_SMMU_CR0_traits::SMMUEN_traits>(), 0u);
    EXPECT_EQ(rf.cr0ack().get(), rf.get(v3::kSMMU_CR0ACK));

    std::ostringstream plain, dump;
    rf.cr0().print(plain);
    rf.print_registers(dump);
    const std::string cr0 = plain.str();
    EXPECT_EQ(cr0.rfind("SMMU_CR0:[ ", 0), 0u) << cr0;
    EXPECT_EQ(cr0.find("masked"), std::string::npos) << cr0;
    EXPECT_NE(cr0.find("CMDQEN:1 "), std::string::npos) << cr0;
    EXPECT_NE(dump.str().find("\n\t" + cr0 + "\n\tSMMU_S_CR0:[ "), std::string::npos) << dump.str();

    rf.cr0().set_dependency_mask(0xFFFFFFFEu);
    rf.s_cr0().set_dependency_mask(0x1);
    std::ostringstream masked, s_masked, masked_dump;
    masked << std::uppercase << std::dec;  // the caller's settings leave the mask's form alone
    rf.cr0().print(masked) << " " << 10;
    rf.s_cr0().print(s_masked);
    rf.print_registers(masked_dump);
    EXPECT_EQ(masked.str(), cr0 + " (masked by fffffffe) 10");
    const std::string s_text = s_masked.str();
    EXPECT_EQ(s_text.rfind("SMMU_S_CR0:[ ", 0), 0u) << s_text;
    EXPECT_EQ(s_text.substr(s_text.size() - 14), " (masked by 1)") << s_text;
    EXPECT_NE(masked_dump.str().find("\n\t" + cr0 + " (masked by fffffffe)\n\tSMMU_S_CR0:[ "), std::string::npos)
        << masked_dump.str();
    EXPECT_NE(masked_dump.str().find(" (masked by 1)\n\tSMMU_CR0ACK:[ "), std::string::npos) << masked_dump.str();
    EXPECT_FALSE(rf.cr0().changed(0x0C, 0x0D)) << "SMMUEN alone is outside the mask";
    EXPECT_TRUE(rf.cr0().changed(0x0C, 0x08));
}

} // namespace

namespace {

struct heard_t {
    std::vector<std::string> calls;
    static void on_change(void* self, uint64_t old_value, uint64_t new_value) {
        std::ostringstream os;
        os << std::hex << old_value << "->" << new_value;
        static_cast<heard_t*>(self)->calls.push_back(os.str());
    }
};

// The storage operations: the clear keeps the preserved bits and is heard only by the thunks its
// change meets, an appended subscription hears every bit, the walks hand on the change as given,
// and a temporary from a value prints as the register.
TEST(RegisterTypes, StorageClearAppendWalksAndTemporaries) {
    const struct {
        unsigned width;
        uint64_t value, preserved, mask;
        bool always;
        uint64_t cleared;
        const char* heard;  // by the thunk of `mask`, or "" for nothing
    } clears[] = {
        {32, 0xFF, 0x0F, 0x10, false, 0x0F, "ff->f"},
        {32, 0xFF, 0x0F, 0x01, false, 0x0F, ""},          // only a preserved bit under the mask
        {32, 0x0F, 0x0F, 0x00, true, 0x0F, ""},           // nothing writable left: nothing heard
        {32, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x00, true, 0xFFFFFFFFu, ""},
        {64, 0xF00000000ull, 0, 0x100000000ull, false, 0, "f00000000->0"},
    };
    for (const auto& c : clears) {
        SCOPED_TRACE(c.value);
        register_storage_t s(c.width);
        s.set_silently(c.value);
        s.set_preserved(c.preserved);
        heard_t h;
        s.add_thunk({c.mask, c.always, &h, &heard_t::on_change});
        if (c.width == 64)
            preserved_and_thunk_storage_clear_u64(s, 0);
        else
            preserved_and_thunk_storage_clear_u32(s, 0);
        EXPECT_EQ(s.get(), c.cleared);
        EXPECT_EQ(h.calls, c.heard[0] ? std::vector<std::string>{c.heard} : std::vector<std::string>{});
    }
    register_storage_t s(32);
    heard_t all;
    data_changed_thunk_append_u32(s, &all, &heard_t::on_change);
    s.write(0x10);  // any bit
    s.write(0x10);  // no change: nothing
    notify_data_changed_thunks_u32(s, (uint64_t(0x7) << 32) | 0x3);
    EXPECT_EQ(all.calls, (std::vector<std::string>{"0->10", "3->7"}));
    register_storage_t wide(64);
    heard_t w;
    data_changed_thunk_append_u64(wide, &w, &heard_t::on_change);
    notify_data_changed_thunks_u64(wide, 0x100000000ull, 0x200000000ull);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"100000000->200000000"}));
    // The indexed write: preserved bits keep their value, an unchanged value calls nothing.
    wide.set_preserved(0xF);
    wide.set_silently(0x5);
    w.calls.clear();
    preserved_and_thunk_storage_write_indexed_u64(wide, 0, 0x300000000ull);
    preserved_and_thunk_storage_write_indexed_u64(wide, 0, 0x300000005ull);
    preserved_and_thunk_storage_write_indexed_u64(wide, 0, 0x30000000Aull);  // only preserved bits differ
    EXPECT_EQ(wide.get(), 0x300000005ull);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"5->300000005"}));
    std::ostringstream os;
    print_SMMU_CR2(storage_from_value(2), os);
    EXPECT_EQ(os.str(), "SMMU_CR2:[ PTM:0 RECINVSID:1 E2H:0 ]");
}

// The reset's random source: a disabled source draws zeros and advances the generator as an
// enabled one does; one bit takes bit 0 of a 32-bit draw.
TEST(RegisterTypes, ResetRandomSourceDrawsAndAdvances) {
    uint64_t on = v3_register_file_t::kRandomSeed, off = on, plain = on;
    const reset_random_source_t enabled{&on, true}, disabled{&off, false};
    const uint64_t expected = random_u64(plain);
    EXPECT_EQ(reset_random_u64(enabled), expected);
    EXPECT_EQ(reset_random_u64(disabled), 0u);
    EXPECT_EQ(on, plain);
    EXPECT_EQ(off, plain);
    register_storage_t s(64);
    s.set_silently(~uint64_t(0));
    uint64_t state = plain;
    const uint32_t draw = pv::drand48Draw(state);
    reset_randomize_bit_u64<10>(s, enabled);
    EXPECT_EQ(on, state);
    EXPECT_EQ(s.get(), (~uint64_t(0) & ~(uint64_t(1) << 10)) | (uint64_t(draw & 1) << 10));
    reset_randomize_bit_u64<3>(s, disabled);
    EXPECT_EQ((s.get() >> 3) & 1, 0u);
}

struct observer_t : register_observer_if {
    std::vector<std::string> heard;
    void register_changed_u32(uint32_t offset, uint32_t value, const char* name) override {
        std::ostringstream os;
        os << std::hex << offset << " " << value << " " << name;
        heard.push_back(os.str());
    }
    void register_changed_u64(uint32_t offset, uint64_t value, const char* name) override {
        std::ostringstream os;
        os << std::hex << offset << " " << value << " " << name << " 64";
        heard.push_back(os.str());
    }
};

// An observer attached to the register file hears a change of SMMU_CR0 written through the port,
// with its offset, new value and name; the same value written again tells it nothing.
TEST(RegisterTypes, AnAttachedObserverHearsThePortsChanges) {
    v3_register_file_t rf(features());
    ASSERT_TRUE(rf.configure());
    rf.reset();
    observer_t o;
    rf.attach_register_observer(&o);
    BankAccess a;
    bankAccess(rf, 0x20, true, 0x0C, a);
    bankAccess(rf, 0x20, true, 0x0C, a);
    a.bytes = 8;
    bankAccess(rf, 0x80, true, 0x1000, a);
    EXPECT_EQ(o.heard, (std::vector<std::string>{"20 c SMMU_CR0", "80 1000 SMMU_STRTAB_BASE 64"}));
}

} // namespace
