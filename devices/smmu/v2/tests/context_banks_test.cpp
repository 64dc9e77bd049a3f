// The SMMUv2 context banks: what configuration fixes, what a reset draws, the shared walker
// walking tables in a RAM behind a bus master through a bank's views, and the context faults,
// stalls, interrupts and world changes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mfw/component_trace.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmu/random.h"
#include "smmuv2/context_banks.h"
#include "smmuv2/support.h"
#include "smmuv2/transaction.h"
#include "register_file_fixture.h"
#include "test_products.h"
#include "vp_testing/trace_listener.h"

using namespace SMMU;

namespace {

using events_t = std::vector<std::vector<std::string>>;

// SES, S1TS, S2TS, NTS, both table formats, NUMIRPT 8, NUMSIDB 15.
constexpr uint32_t kIdr0 = 0xF0081E00;
// With these counts banks 0 to 3 are stage-2 only and banks 4 to 7 can hold a stage 1. The tests
// pick bank numbers by this split, so a change here changes what kind of bank most of them
// exercise.
constexpr uint32_t kIdr1 = 0x00040008;  // NUMS2CB 4, NUMCB 8
constexpr uint32_t kIdr2 = 0x1222;      // 40-bit sizes, 4 KiB v8 granule

// Product double whose answers are plain members. A test sets them on the rig before set_up,
// because set-up itself writes registers and asks for the bake context.
struct bank_product_t : smmuv2_test::minimal_product_t {
    bool replay_cbar = false, replay_cba2r = false, replay_world = false;
    bool register_write_forces_replay(bool cbar) override { return cbar ? replay_cbar : replay_cba2r; }
    bool world_swap_forces_replay() override { return replay_world; }
    const void* bake = nullptr;
    const void* attribute_bake_context() override { return bake; }
    // The stage-2 choices, in the order the banks asked them.
    std::vector<std::string> choices;
    // The four overloads differ only in their parameters, so each logs a distinct prefix and the
    // arguments as they came in, before replacing any. The replacement values and the alternating
    // false and true answers let a test see that both travel back to the walker.
    bool stage2_unpredictable_choice(int32_t& sl0, int32_t& t0sz) override {
        choices.push_back("sl0_t0sz:" + std::to_string(sl0) + "," + std::to_string(t0sz));
        sl0 = 1;
        return false;
    }
    bool stage2_unpredictable_choice(int32_t& sl0) override {
        choices.push_back("sl0:" + std::to_string(sl0));
        return true;
    }
    // The VTCR word is logged in decimal: 0x80000018 appears as 2147483672 in the expected text.
    bool stage2_unpredictable_choice(int32_t& t0sz, bool s, uint64_t vtcr) override {
        choices.push_back("t0sz_s:" + std::to_string(t0sz) + "," + std::to_string(s) + "," + std::to_string(vtcr));
        t0sz = 24;
        return false;
    }
    bool stage2_unpredictable_choice(uint64_t vttbr, uint32_t bits, uint32_t low) override {
        choices.push_back("vttbr:" + std::to_string(vttbr) + "," + std::to_string(bits) + "," + std::to_string(low));
        return true;
    }
};

struct interrupts_t : raise_interrupt_if {
    std::vector<std::string> calls;
    void raise_interrupt(uint16_t bank, uint32_t number, bool level) override {
        calls.push_back(std::to_string(bank) + ":" + std::to_string(number) + "=" + (level ? "1" : "0"));
    }
};

// Waiters are distinct addresses; every signal is recorded by the waiter's name.
struct signals_t : wait_and_signal_if {
    std::vector<std::string> names;
    std::vector<std::string> signalled;
    std::vector<std::unique_ptr<char>> storage;
    // Finds the waiter by comparing addresses. A pointer that did not come from new_signal matches
    // nothing and leaves no record.
    void signal(pool_signal_t* s) override {
        for (std::size_t i = 0; i < storage.size(); ++i)
            if (reinterpret_cast<pool_signal_t*>(storage[i].get()) == s)
                signalled.push_back(names[i]);
    }
    // A one-byte allocation serves as the waiter's identity. The pointer is compared and handed
    // back but not dereferenced here, and it stays valid when the vector grows because the vector
    // moves the unique_ptr and not the byte it owns.
    pool_signal_t* new_signal(const std::string& name) override {
        names.push_back(name);
        storage.emplace_back(new char);
        return reinterpret_cast<pool_signal_t*>(storage.back().get());
    }
    // Returns at once, so a test can play both the stalled transaction and the software that
    // resumes it on one thread.
    void wait(pool_signal_t*) override {}
    void wait_ticks(uint32_t, run_from_scheduler_if*) override {}
    void spawn(run_from_scheduler_if*, void*, const uint64_t*, void*) override {}
    uint64_t now() override { return 0; }
};

// Records bank:old->new in decimal, so SS with TF, 0x40000002, reads 1073741826 in the expected
// lists.
struct fsr_observer_t : notify_fsr_changed_if {
    std::vector<std::string> changes;
    void fsr_changed(uint16_t bank, uint32_t old_fsr, uint32_t new_fsr) override {
        changes.push_back(std::to_string(bank) + ":" + std::to_string(old_fsr) + "->" + std::to_string(new_fsr));
    }
};

// Stands for the faulting transaction as the bank sees it and keeps the marks in the order they
// arrive. The name hides SMMU::transaction_t inside this unnamed namespace, so a test that needs
// the real one has to qualify it.
struct transaction_t : context_fault_marks_if {
    uint16_t own = 0;
    std::vector<std::string> marks;
    // The bank the transaction itself belongs to. When it differs from the bank that takes the
    // fault, the stall marks arrive with other set to true, as with own 5 on a fault in bank 4.
    uint16_t own_context_bank() const override { return own; }
    void mark_faulted(bool stage2) override { marks.push_back(stage2 ? "faulted-s2" : "faulted"); }
    void mark_stalled(bool other) override { marks.push_back(other ? "stalled-other" : "stalled"); }
    void mark_held_behind_stall(bool other) override { marks.push_back(other ? "held-other" : "held"); }
};

// A set of banks with all that their environment points at. The banks are declared after those
// members and so are destroyed before them, which keeps the pointers in env valid for the banks'
// whole life.
struct rig_t {
    bank_product_t product;
    std::unique_ptr<MemoryAttributeImpDef> attributes = create_memory_attribute_impdef("v8");
    attribute_policy_t policy;
    smmuv3::register_storage_t cr0{32}, scr0{32}, scr1{32};
    // The generator state that resets draw from, passed by address so that successive resets
    // continue the sequence. The fixed seed makes two rigs built alike end up with equal
    // registers.
    uint64_t random = rand48_seed_state(0x5EED);
    recorded_streams_t streams;
    interrupts_t interrupts;
    signals_t signals;
    smmu_allocator_t allocator;
    mfw::ComponentTrace trace;
    std::unique_ptr<context_banks_t> banks = std::make_unique<context_banks_t>();
    context_bank_environment_t env;

    // Fills the environment but does not call set_up, which leaves a test room to change the
    // product's answers first. The defaults give version 8 with stalling.
    explicit rig_t(uint32_t version = 8, bool stalling = true, uint32_t idr0 = kIdr0, uint32_t idr1 = kIdr1,
                   uint32_t idr2 = kIdr2) {
        allocator.deferral_enabled = false;
        // A source gets its fields and its deferral context before it joins the trace, so
        // listeners can attach to it as soon as the rig is built, even before set_up.
        banks->for_each_trace_source([&](auto& s) {
            s.defineFields();
            s.deferral_context = &allocator;
            trace.addTraceSource(&s);
        });
        scr1.set_silently(6 | (4u << 16));  // NSNUMCBO 6, NSNUMIRPTO 4
        // The attribute policy carries its own version, which has to agree with env.version below
        // or the banks and the policy would follow different rules.
        policy.arch = version;
        env.idr0 = idr0;
        env.idr1 = idr1;
        env.idr2 = idr2;
        env.version = version;
        env.stalling = stalling;
        env.transient_hints = true;
        env.private_asid_namespace = true;
        // Forty one-bits, matching the 40-bit output size on the next line and the 40-bit sizes in
        // kIdr2. The three have to be changed together.
        env.output_address_mask = 0xFFFFFFFFFF;
        env.output_address_size = 40;
        env.random = &random;
        env.cr0 = &cr0;
        env.scr0 = &scr0;
        env.scr1 = &scr1;
        env.imp_def = &product;
        env.memory_attributes = attributes.get();
        env.attribute_policy = &policy;
        env.wait_and_signal = &signals;
        env.streams = &streams;
        env.interrupts = &interrupts;
    }
    void set_up() {
        banks->set_up(env);
        signals.signalled.clear();  // every reset wakes the banks' waiters
    }
    context_bank_t& bank(unsigned i) { return banks->bank(i); }
};

// ---- support routines ----

TEST(SMMUv2Support, Idr2AddressSizes) {
    // Indexed by the IDR2 field encoding, 0 to 5. The upstream form differs at encoding 5 alone,
    // where 48 becomes 49.
    const uint32_t expected[6] = {32, 36, 40, 42, 44, 48};
    for (uint32_t e = 0; e < 6; ++e) {
        EXPECT_EQ(decode_idr2_address_size(e, false), expected[e]);
        EXPECT_EQ(decode_idr2_address_size(e, true), e == 5 ? 49u : expected[e]) << "only 48 bits widen upstream";
    }
    // Encoding 6 is the first past the table and has to throw. The text is compared exactly,
    // including its trailing newline, and the ADD_FAILURE catches a decoder that returns instead.
    try {
        decode_idr2_address_size(6, false);
        ADD_FAILURE() << "encoding 6 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unhandled SMMU IDR2 encoding\n");
    }
}

// Runs the baking step on hand-built facts, without a bank. In each row the output flags are the
// input flags plus 0x30, whatever the kind of bank, and what varies is which execute denials WXN
// and UWXN add.
TEST(SMMUv2Support, BakingByKindOfBank) {
    std::unique_ptr<MemoryAttributeImpDef> hook = create_memory_attribute_impdef("v8");
    constexpr uint32_t wxn = 1u << 9, uwxn = 1u << 10;
    // In the denied masks 0x02 and 0x20 take away writes and 0x04 and 0x40 take away execution. A
    // writable page under WXN goes from 0x00 to 0x44, while a page read-only at both levels stays
    // 0x22. Input 0x20 shows the regimes apart: the monitor bank adds just 0x04 and gives 0x24,
    // the hypervisor bank adds both and gives 0x64.
    const struct {
        const char* what;
        uint32_t cbar, cba2r, sctlr;
        bool non_secure;
        uint8_t flags_in, denied_in, flags_out, denied_out;
    } cases[] = {
        // A stage-2 bank never looks at SCTLR.
        {"stage 2 with WXN", 0x00000, 0, wxn | uwxn, true, 0x00, 0x00, 0x30, 0x00},
        {"stage 1, no WXN or UWXN", 0x10000, 0, 0, true, 0x02, 0x00, 0x32, 0x00},
        {"stage 1 64-bit, WXN", 0x10000, 1, wxn, true, 0x02, 0x00, 0x32, 0x44},
        {"stage 1 64-bit, WXN, read-only", 0x10000, 1, wxn, true, 0x02, 0x22, 0x32, 0x22},
        {"stage 1 32-bit, WXN, unprivileged read-only", 0x10000, 0, wxn, true, 0x00, 0x02, 0x30, 0x46},
        {"stage 1 64-bit, UWXN", 0x10000, 1, uwxn, true, 0x02, 0x00, 0x32, 0x40},
        // Secure, TYPE 1, HYPC and CBA2R 3: a monitor bank, so the stage-1 WXN rule applies.
        {"monitor", 0x10400, 3, wxn, false, 0x02, 0x20, 0x32, 0x24},
        {"hypervisor", 0x10400, 1, wxn, true, 0x02, 0x20, 0x32, 0x64},
        {"hypervisor, read-only", 0x10400, 1, wxn, true, 0x02, 0x22, 0x32, 0x22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bake_facts_t bank;
        bank.cbar = c.cbar;
        bank.cba2r = c.cba2r;
        bank.sctlr = c.sctlr;
        bank.non_secure = c.non_secure;
        bank.prrr_mair0 = 0xFF;  // attribute index 0: write-back
        access_permissions_t p;
        p.flags = c.flags_in;
        p.denied = c.denied_in;
        // The raw attributes have to be of the stage that CBAR.TYPE, bits 17:16, names. TYPE 0
        // means a stage-2 bank, whose memory type comes straight from the descriptor, while the
        // other rows go through an index into prrr_mair0.
        packed_memory_attributes_t a = ((c.cbar >> 16) & 3) == 0 ? raw_stage2_attributes(0xF, 3, 0, true)
                                                                 : raw_stage1_attributes(0, 3, true);
        bake_permissions_and_attributes(bank, p, a, *hook);
        // The casts make a failure print numbers, because gtest prints a uint8_t as a character.
        EXPECT_EQ(int(p.flags), int(c.flags_out));
        EXPECT_EQ(int(p.denied), int(c.denied_out));
        EXPECT_TRUE(a.baked()) << "the attributes are complete";
    }
}

TEST(SMMUv2Support, AllOnesReadFillsEveryBeat) {
    uint8_t data[16] = {};
    pv::TransactionRecord record;
    record.data = data;
    // Two beats of four bytes cover eight of the sixteen bytes. The upper half has to stay zero,
    // which shows that the fill stops at the end of the transaction.
    record.beatCount = 2;
    pv::setTransactionAccessSize(record, 4);
    pv::ReadTransaction read(0x100, &record, nullptr);
    fill_read_data_with_ones(read);
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(data[i], i < 8 ? 0xFF : 0x00) << i;
}

// The counting watcher as a cell calls it: once per change, keeping the last change's values.
TEST(SMMUv2Support, RegisterChangeCounterCountsTheCellsChanges) {
    smmuv3::register_storage_t cell(32);
    // Sixteen valid bits, so the last write of 0x123456 is stored as 0x3456. The watcher should
    // report that stored value and not the one written.
    cell.set_valid(0xFFFF);
    register_change_counter_t counter;
    cell.add_thunk({~uint64_t(0), false, &counter, &count_register_change});
    // Three writes make two changes: 0 to 0x12, then a repeat that changes nothing, then 0x12 to
    // 0x3456.
    cell.write(0x12);
    cell.write(0x12);
    cell.write(0x123456);
    EXPECT_EQ(counter.calls, 2u) << "an unchanged value is no change";
    EXPECT_EQ(counter.old_value, 0x12u);
    EXPECT_EQ(counter.new_value, 0x3456u);
}

// ---- configuration and reset ----

TEST(SMMUv2ContextBanks, BanksBeyondNumcbReadAsZeroAndTheRestExist) {
    rig_t r;
    r.set_up();
    // Goes through every bank the container holds, not just the eight that NUMCB announces,
    // because the storage for the rest is there and can still be written.
    for (unsigned i = 0; i < kContextBankCount; ++i) {
        SCOPED_TRACE(i);
        context_bank_t& b = r.bank(i);
        EXPECT_EQ(b.exists(), i < 8);
        if (i < 8)
            continue;
        // Writing all ones and reading zero shows that the cells ignore writes. Reading alone
        // would not tell an ignored write from a cell that merely starts at zero.
        for (smmuv3::register_storage_t* cell : {&b.cbar, &b.cba2r, &b.cbfrsynra, &b.ttbr0, &b.ttbr1, &b.sctlr}) {
            cell->write(~uint64_t(0));
            EXPECT_EQ(cell->get(), 0u);
        }
        // With all 32 bits preserved, no write can give a bank that does not exist a TYPE or a
        // VMID.
        EXPECT_EQ(b.cbar.preserved(), 0xFFFFFFFFu);
        // The PAR mask and the ACTLR value are set as for a bank that exists.
        EXPECT_EQ(b.par.preserved(), r.bank(7).par.preserved());
        EXPECT_NE(b.par.preserved(), 0u);
        EXPECT_EQ(b.actlr.get(), b.actlr.preserved_value());
    }
    EXPECT_EQ(context_id_text(r.bank(3).bank_index()), "context_id:3");
    // A bank has no number until set_up gives it one, so its text names no bank. Log lines made
    // before configuration therefore cannot be mistaken for bank 0.
    context_banks_t fresh;
    EXPECT_EQ(context_id_text(fresh.bank(0).bank_index()), "invalid_context_id");
    // The environment is taken once. A second set_up throws and does not rebind the banks to
    // another configuration.
    EXPECT_THROW(r.banks->set_up(r.env), std::runtime_error) << "a second set-up";
}

TEST(SMMUv2ContextBanks, StageTwoOnlyBanksKeepOnlyTheirFields) {
    rig_t r;
    r.set_up();
    // Bank 3 is the last of the four stage-2-only banks, and bank 4 below is the first past them,
    // so the pair pins the NUMS2CB boundary from both sides.
    context_bank_t& b = r.bank(3);
    b.cbar.write(0xFFFFFFFF);
    // All ones leave 0xFF0000FF: IRPTNDX in bits 31:24 and VMID in bits 7:0. TYPE stays 0, so
    // software cannot turn such a bank into a stage-1 bank.
    EXPECT_EQ(b.cbar.get(), 0xFF0000FFu) << "VMID and IRPTNDX";
    b.sctlr.write(0);
    EXPECT_EQ(b.sctlr.get() & 0x6, 0x6u) << "TRE and AFE read as one";
    b.ttbcr.write(0);
    EXPECT_EQ(b.ttbcr.get() >> 31, 1u) << "EAE reads as one";
    for (smmuv3::register_storage_t* cell : {&b.ttbr1, &b.contextidr, &b.prrr_mair0, &b.nmrr_mair1}) {
        cell->write(~uint64_t(0));
        EXPECT_EQ(cell->get(), 0u);
    }
    context_bank_t& s1 = r.bank(4);
    // TYPE 3 with CBNDX 2 is a nested bank that takes its stage 2 from bank 2. The value has to
    // read back whole, or the link to the other bank would be lost.
    s1.cbar.write(0x00030000 | (2u << 8));
    EXPECT_EQ(s1.cbar.get(), 0x00030200u) << "a stage-1 bank keeps CBNDX";
}

// The walk-feature record a bank hands the walker, before and after configuration, by version
// and security extension: the switches the walks read.
TEST(SMMUv2ContextBanks, WalkFeatureRecordTakesTheBanksValues) {
    // The record before any set_up. The checks fix the member defaults, so a switch that set_up
    // forgets to assign shows up as a difference from the second half of the test.
    const context_bank_t fresh;
    EXPECT_EQ(fresh.oas, 40u);
    EXPECT_FALSE(fresh.no_52bit_with_64k);
    EXPECT_TRUE(fresh.fetch_attribute_hook);
    EXPECT_FALSE(fresh.vmid16 || fresh.hpd || fresh.hpd32 || fresh.xnx || fresh.capable_52bit || fresh.large_va_64k);
    EXPECT_FALSE(fresh.txsz_out_of_range_is_fault || fresh.asid16_long32 || fresh.hw_access_flag ||
                 fresh.hw_dirty_state || fresh.fwb || fresh.small_tables);
    const struct {
        const char* what;
        uint32_t version, idr0;
        bool ses;
    } cases[] = {
        {"version 8 with the security extension", 8, kIdr0 | 0x80000000u, true},
        {"version 8 without", 8, kIdr0 & ~0x80000000u, false},
        {"version 7", 7, kIdr0 | 0x80000000u, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two of the seven switches move with the rows: honour_ng follows the security extension,
        // bit 31 of IDR0, and address_size_faults follows version 8.
        rig_t r(c.version, true, c.idr0);
        r.set_up();
        const context_bank_t& b = r.bank(2);
        EXPECT_EQ(b.sctlr_compact_layout, 1);
        EXPECT_EQ(b.per_range_walk_security, 1);
        // The cast is needed because the bank inherits from several interfaces. The walker has to
        // be given the address of the right base part, which need not be the address of the bank
        // itself.
        EXPECT_EQ(b.stage2_unpredictable, static_cast<const Stage2Unpredictable*>(&b));
        EXPECT_EQ(b.impdef, r.attributes.get());
        EXPECT_EQ(b.WalkFeatures::walk_attributes, static_cast<const MemoryAttributeImpDefPageWalkAttributes*>(&b));
        EXPECT_FALSE(b.no_52bit_with_64k);
        EXPECT_EQ(b.oas, 40u);
        // The seven switches in the record's order.
        const bool seven[] = {b.short_ttbr_split, b.nesting, b.honour_ng, b.pxn_short, b.pxn_short_extension,
                              b.address_size_faults, b.walk_disable_hook};
        const bool want[] = {true, true, c.ses, true, true, c.version == 8, true};
        // The index in a failure message counts along the two arrays above, so both have to keep
        // the same order.
        for (unsigned i = 0; i < 7; ++i)
            EXPECT_EQ(seven[i], want[i]) << "switch " << i;
        EXPECT_FALSE(b.vmid16 || b.hpd || b.hpd32 || b.xnx || b.capable_52bit || b.large_va_64k);
        EXPECT_EQ(b.minimum_ipa_size, 0u);
        EXPECT_FALSE(b.txsz_out_of_range_is_fault || b.asid16_long32 || b.hw_access_flag || b.hw_dirty_state);
        EXPECT_TRUE(b.fetch_attribute_hook);
        EXPECT_FALSE(b.fwb || b.small_tables);
    }
}

TEST(SMMUv2ContextBanks, FixedBitsOfTheImplementation) {
    // Each row gives masks of the bits that have to read zero after all ones are written. Without
    // the security extension these are bits 29:28 of SCTLR and bit 8 of FSYNR0. A mask of zero
    // asks nothing of that register.
    const struct {
        const char* what;
        uint32_t idr0, idr2;
        unsigned bank;
        uint32_t sctlr_zero, fsynr0_zero;
        bool rw64_one;
    } cases[] = {
        {"no security extension", kIdr0 & ~0x80000000u, kIdr2, 5, 0x30000000, 0x100, false},
        {"only 64-bit tables, 64 KiB granule", kIdr0 | 0x02000000, 0x4222, 5, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig_t r(8, true, c.idr0, kIdr1, c.idr2);
        r.set_up();
        context_bank_t& b = r.bank(c.bank);
        b.sctlr.write(0xFFFFFFFF);
        b.fsynr0.write(0xFFFFFFFF);
        // Writing zero is the telling value for RW64: where the implementation has no other table
        // format the bit still reads one.
        b.cba2r.write(0);
        EXPECT_EQ(b.sctlr.get() & c.sctlr_zero, 0u);
        EXPECT_EQ(b.fsynr0.get() & c.fsynr0_zero, 0u);
        EXPECT_EQ(b.cba2r.get() & 1, c.rw64_one ? 1u : 0u);
    }
}

TEST(SMMUv2ContextBanks, ResetsDrawFromTheSeedAndClearTheFaultControls) {
    rig_t a, b;
    a.set_up();
    b.set_up();
    // Keeps each FAR as set-up drew it, to compare with after the resets below.
    std::vector<uint64_t> first;
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(a.bank(i).ttbr0.get(), b.bank(i).ttbr0.get()) << "one seed, one state";
        EXPECT_EQ(a.bank(i).cbar.get(), b.bank(i).cbar.get());
        first.push_back(a.bank(i).far.get());
    }
    // The first round looks at the state left by set_up and the second at the state left by
    // reset_all, so the fault controls have to be clear after both. The drawn value may hold other
    // bits, which is why the checks mask.
    for (int round = 0; round < 2; ++round) {
        for (unsigned i = 0; i < 8; ++i) {
            const context_bank_t& k = a.bank(i);
            EXPECT_EQ(k.sctlr.get() & 0xE0, 0u) << "CFRE, CFIE, CFCFG";
            EXPECT_EQ(k.fsr.get() & (1u << 30), 0u) << "SS";
        }
        a.banks->reset_all();
    }
    // One bank that differs is enough. Two random draws may happen to agree for a single register,
    // so asking for a change in each bank would tie the test to the seed.
    unsigned differ = 0;
    for (unsigned i = 0; i < 8; ++i)
        differ += a.bank(i).far.get() != first[i];
    EXPECT_GT(differ, 0u) << "a second reset draws again";
}

TEST(SMMUv2ContextBanks, StallDisableOverAWorldOfBanks) {
    rig_t r;
    r.set_up();
    // The first argument picks the non-secure world and the second turns the disabling on. Bit 7
    // of SCTLR, CFCFG, then reads zero in banks 4 and 5, while the secure banks 6 and 7 still take
    // it.
    r.banks->set_stall_disable(true, true, false);
    for (unsigned i = 4; i < 8; ++i) {
        context_bank_t& b = r.bank(i);
        b.sctlr.write(0x80);
        EXPECT_EQ(b.sctlr.get() & 0x80, b.is_non_secure() ? 0u : 0x80u) << i;
    }
    r.banks->set_stall_disable(true, false, false);
    r.bank(4).sctlr.write(0x80);
    EXPECT_EQ(r.bank(4).sctlr.get() & 0x80, 0x80u) << "writable again";

    rig_t no_stall(8, false);
    no_stall.set_up();
    // Recomputes the flags without asking for a stall disable. CFCFG has to stay fixed at zero all
    // the same, because the environment says that the implementation cannot stall.
    no_stall.banks->update_bank_flags(true, false, true);
    no_stall.bank(4).sctlr.write(0x80);
    EXPECT_EQ(no_stall.bank(4).sctlr.get() & 0x80, 0u) << "without stalling CFCFG stays zero";
}

// The model registers the container's sources at their places in its order, with their fields.
TEST(SMMUv2ContextBanks, SourcesTakeTheirPlacesInTheModelsRegistration) {
    std::unique_ptr<row_trace_sources_t> others = std::make_unique<row_trace_sources_t>();
    std::unique_ptr<context_banks_t> banks = std::make_unique<context_banks_t>();
    // The slots fix the order in which the model registers its trace sources. The banks fill in
    // their own entries and leave the others alone.
    source_slots_t slots = others->slots();
    banks->fill_slots(slots);
    unsigned placed = 0;
    // Counts matches between the container's sources and the slots. A source missing from the
    // slots lowers the total and one placed twice raises it, so the sum of 30 catches either slip.
    banks->for_each_trace_source([&](mfw::EventSourceBase& s) {
        for (const source_slot_t& slot : slots)
            placed += slot.source == &s;
    });
    EXPECT_EQ(placed, 30u) << "every registered source of the banks, the TxSZ one aside";
    smmu_allocator_t allocator;
    mfw::ComponentTrace trace;
    // Registration defines the fields and sets the deferral context, so the field counts below can
    // be checked only after this call.
    register_trace_sources(trace, slots, &allocator, 0);
    EXPECT_EQ(trace.getTraceSourceByName("add_ns_context_fault"),
              static_cast<RZO::v1::TraceSource*>(&banks->add_ns_context_fault));
    EXPECT_EQ(banks->add_ns_context_fault.getNumFields(), 8u);
    EXPECT_EQ(banks->add_ns_context_fault.deferral_context, &allocator);
    EXPECT_EQ(banks->raw_want_to_change_context_interrupt.getNumFields(), 4u);
}

TEST(SMMUv2ContextBanks, ConditionTexts) {
    rig_t r;
    r.set_up();
    std::ostringstream a, b;
    a << r.bank(4).condition;
    b << r.bank(4).hupcf_fsr_condition;
    EXPECT_EQ(a.str(), "condition-on-context-bank-4");
    EXPECT_EQ(b.str(), "HUPCF_condition on context_id:4");
    // A container that was never set up: the condition has to print a placeholder and not a bank
    // number.
    context_banks_t fresh;
    std::ostringstream c;
    c << fresh.bank(0).hupcf_fsr_condition;
    EXPECT_EQ(c.str(), "HUPCF_condition on invalid_context_id");
}

// ---- walks through the views ----

constexpr uint64_t kRam = 0x100000;

// Lets the walker fetch descriptors over a real bus path, from a master through a decoder to a
// RAM, and counts the fetches. The tables are written through the same generator, so a walk reads
// what the bus stored.
struct bus_memory_t : PageTableMemoryAccessor {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.smmu.tw", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    pv::TransactionGenerator* gen = nullptr;
    unsigned reads = 0;
    bus_memory_t() {
        master->pvbus_m.connectTo(decoder->pvbus_s);
        // One window of 1 MiB at address zero, mapped one to one. Table addresses have to stay
        // below 0x100000, since nothing else is mapped behind the decoder.
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
    }
    // ASSERT_TRUE returns from this helper and not from its caller. A failed write marks the test
    // as failed, but the test carries on.
    void put64(uint64_t a, uint64_t v) { ASSERT_TRUE(gen->write64(a, v)); }
    void put32(uint64_t a, uint32_t v) { ASSERT_TRUE(gen->write32(a, v)); }
    // Turns the walker's attribute word into bus attributes and reads 8 bytes, size code 3, or 4
    // bytes, size code 2. It answers 1 for a good read and 2 for a failed one. The count goes up
    // first, so failed reads are counted too.
    int read(table_walk_t&, uint32_t word, int32_t (&)[2], uint8_t* value, uint32_t size, uint64_t pa) override {
        ++reads;
        pv::TransactionAttributes a;
        a.attributeWord = word;
        gen->setTransactionAttributes(a);
        uint8_t status = 0;
        return gen->read(pa, size == 8 ? 3 : 2, value, false, &status) ? 1 : 2;
    }
};

// The access flag has to be set in the leaf descriptors, because a walk that meets a clear flag
// ends in an access flag fault. The other constant is the inner shareable code in bits 9:8.
constexpr uint64_t kAF = 1u << 10, kISH = 3u << 8;

// Tables of each format, written once.
void build_tables(bus_memory_t& m) {
    // 64-bit, 4 KiB, 39-bit input from level 1: VA 0x1000 -> 0x40000.
    m.put64(0x10000, 0x11000 | 3);
    // VA 0x1000 has index 0 at levels 1 and 2, so both table descriptors sit in the first entry of
    // their tables. The low bits 3 mark a table at these levels and a page at level 3.
    m.put64(0x11000, 0x12000 | 3);
    // VA 0x1000 shifted right by 12 gives index 1, eight bytes into the level 3 table. Input
    // 0x1234 therefore ends at 0x40000 plus 0x234.
    m.put64(0x12000 + 8, 0x40000 | 3 | kAF | kISH);
    // 32-bit long descriptor from level 1: VA 0x1000 -> 0x50000.
    m.put64(0x20000, 0x21000 | 3);
    m.put64(0x21000, 0x22000 | 3);
    // The same shape as the 64-bit tables but with its own pages and another output, so a walk
    // that started from the wrong base would give an address near 0x40000 and not 0x50000.
    m.put64(0x22000 + 8, 0x50000 | 3 | kAF | kISH);
    // Short descriptor: a small page for VA 0x2000 and a section for 1 MiB.
    m.put32(0x30000, 0x31000 | 1);
    // Short descriptors are four bytes, so index 2 for VA 0x2000 lies at offset 8. Type 2 is a
    // small page and 0x30 grants access.
    m.put32(0x31000 + 8, 0x00070000 | 2 | 0x30);
    // A section covers 1 MiB, so entry 1 maps VA 0x100000 to 0x1FFFFF and the walk ends after one
    // read: 0x123456 becomes 0x623456. The access bits of a section are at 0xC00, not at 0x30.
    m.put32(0x30004, 0x00600000 | 2 | 0xC00);
    // Stage 2, 40-bit IPA from level 1 (two concatenated tables): IPA 0x3000 -> 0x80000.
    m.put64(0x60000, 0x62000 | 3);
    // One level 1 table resolves 39 bits, so a 40-bit IPA needs two side by side. That is why the
    // stage-2 bases 0x60000 and 0x64000 are 8 KiB aligned and the next table starts 0x2000 later.
    m.put64(0x62000, 0x63000 | 3);
    // IPA 0x3000 is index 3. Stage-2 leaves carry read and write permission in bits 7:6 and the
    // memory type in bits 5:2, here write-back.
    m.put64(0x63000 + 3 * 8, 0x80000 | 3 | kAF | kISH | (3u << 6) | (0xFu << 2));
    // Stage 2 for the nested walks: the first 2 MiB of IPA space onto themselves.
    m.put64(0x64000, 0x66000 | 3);
    // A block at level 2, low bits 01, so this stage 2 ends after two reads. It maps the stage-1
    // tables at 0x10000 to 0x12FFF onto themselves, which keeps the nested output equal to the
    // plain one.
    m.put64(0x66000, 0x0 | 1 | kAF | kISH | (3u << 6) | (0xFu << 2));
}

// TTBCR of a 64-bit bank: T0SZ 25, EPD1, inner and outer write-back, inner shareable.
constexpr uint32_t kTtbcr64 = 25 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 23);
// T0SZ 25 in the word above leaves 64 minus 25, or 39, bits of input, which is what makes a 4 KiB
// walk begin at level 1.
constexpr uint32_t kTtbcr2 = 2;  // PASize 40 bits
// A stage-2 bank: T0SZ 24, SL0 1, PS 40 bits.
constexpr uint32_t kVtcr = 24 | (1u << 6) | (1u << 8) | (1u << 10) | (3u << 12) | (2u << 16);

enum walk_kind_t { long64, long32, short32 };

// One walk: the registers to program, the walker entry to call and the result. The last member is
// the number of descriptor reads expected, which shows whether a second stage took part.
struct walk_case_t {
    const char* what;
    unsigned bank;
    uint32_t cbar, cba2r, ttbcr, ttbcr2;
    uint64_t ttbr0;
    walk_kind_t kind;
    int stage;
    uint32_t regime;
    bool non_secure;
    uint64_t input, output;
    unsigned reads;
};

TEST(SMMUv2ContextBankWalks, TheSharedWalkerReadsEachFormatThroughABank) {
    rig_t r;
    r.set_up();
    bus_memory_t memory;
    build_tables(memory);
    // Bank 2: the stage 2 that nested bank 5 names; bank 1 for plain stage-2 walks.
    for (unsigned s2 : {1u, 2u}) {
        // Both stage-2 banks are programmed before the loop. The rows below rewrite bank 1 but
        // leave bank 2 alone, so the nested row can count on it.
        context_bank_t& b = r.bank(s2);
        b.cbar.write(0);  // TYPE 0
        b.cba2r.write(1);
        b.ttbcr.write(kVtcr);
        b.ttbr0.write(s2 == 1 ? 0x60000 : 0x64000);
        b.sctlr.write(1);  // M
    }
    constexpr uint32_t type1 = 0x10000, hypc = 1u << 10, type3 = 0x30000;
    // The nested row reads nine descriptors: each of its three stage-1 table addresses takes two
    // stage-2 reads and then its own, 3 times (2 + 1). The final output address is not sent
    // through stage 2 by this call, or there would be eleven.
    const walk_case_t cases[] = {
        {"stage 1, 64-bit", 4, type1, 1, kTtbcr64, kTtbcr2, 0x10000, long64, 1, table_walk_t::el1, true, 0x1234,
         0x40234, 3},
        {"stage 1, long descriptor (EAE)", 4, type1, 0, 0x80000000 | (1u << 8) | (1u << 10), 0, 0x20000, long32, 1,
         table_walk_t::el1, true, 0x1abc, 0x50abc, 3},
        {"stage 1, short descriptor page", 4, type1, 0, 0, 0, 0x30000, short32, 1, table_walk_t::el1, true, 0x2345,
         0x70345, 2},
        {"stage 1, short descriptor section", 4, type1, 0, 0, 0, 0x30000, short32, 1, table_walk_t::el1, true,
         0x00123456, 0x00623456, 1},
        {"stage-2-only bank", 1, 0, 1, kVtcr, 0, 0x60000, long64, 2, table_walk_t::el1, true, 0x3123, 0x80123, 3},
        // The 32-bit VTCR form: T0SZ 0 (32-bit IPA), SL0 1.
        {"stage-2-only bank, long descriptor", 1, 0, 0, (1u << 6) | (1u << 8) | (1u << 10) | (3u << 12), 0, 0x60000,
         long32, 2, table_walk_t::el1, true, 0x3123, 0x80123, 3},
        // Every stage-1 table address goes through bank 2's two levels.
        {"nested, CBNDX 2", 5, type3 | (2u << 8) | 7, 1, kTtbcr64, kTtbcr2, 0x10000, long64, 1, table_walk_t::el1,
         true, 0x1234, 0x40234, 9},
        {"hypervisor, long descriptor", 4, type1 | hypc, 0, 0, 0, 0x20000, long32, 1, table_walk_t::el2, true, 0x1abc,
         0x50abc, 3},
        {"hypervisor, 64-bit", 4, type1 | hypc, 1, 25, kTtbcr2, 0x10000, long64, 1, table_walk_t::el2, true, 0x1234,
         0x40234, 3},
        {"EL3 (secure, MONC and RW64)", 6, type1, 3, 25, kTtbcr2, 0x10000, long64, 1, table_walk_t::el3, false,
         0x1234, 0x40234, 3},
    };
    for (const walk_case_t& c : cases) {
        SCOPED_TRACE(c.what);
        context_bank_t& b = r.bank(c.bank);
        // Most rows share bank 4, so every register the walk depends on is written again and
        // nothing carries over from the row before.
        b.cbar.write(c.cbar);
        b.cba2r.write(c.cba2r);
        b.ttbcr.write(c.ttbcr);
        b.ttbcr2.write(c.ttbcr2);
        b.ttbr0.write(c.ttbr0);
        b.sctlr.write(1);
        // Read back because a bank drops the bits its kind does not have. If TYPE or RW64 were
        // lost the row would walk another kind of bank, so the test stops here.
        ASSERT_EQ(b.cbar.get(), c.cbar);
        ASSERT_EQ(b.cba2r.get(), c.cba2r);
        EXPECT_EQ(b.is_el3_context(), c.regime == table_walk_t::el3);
        EXPECT_EQ(b.is_hypervisor_context(), c.regime == table_walk_t::el2);
        memory.reads = 0;
        FaultInfo faults;
        walk_log_t log;
        walk_result_t result;
        table_walk_t walk;
        // The views are chosen from CBAR and CBA2R when this is called, so it has to come after
        // the writes above.
        const walk_interfaces_t itf = b.walk_interfaces();
        int ok = 0;
        if (c.kind == long64)
            ok = walk.walk_64bit_format_table(faults, log, result, c.stage, c.regime, c.non_secure, c.input, itf,
                                              memory);
        else if (c.kind == long32)
            ok = walk.walk_32bit_long_descriptor_table(faults, log, result, c.stage, c.regime, c.non_secure, c.input,
                                                       itf, memory);
        else
            ok = walk.walk_32bit_short_descriptor_table(faults, log, result, c.non_secure, c.input, itf, memory);
        ASSERT_EQ(ok, 1);
        // The result describes a range, not one address. The offset of the input within the range
        // is added to the output base: for 0x1234 in a page from 0x1000 this is 0x40000 + 0x234.
        EXPECT_EQ(result.output_lo + (c.input - result.usable_lo), c.output);
        EXPECT_EQ(memory.reads, c.reads);
        // The walk log and the bus have to agree: one entry for each descriptor fetched, stage-2
        // reads included.
        EXPECT_EQ(log.count, c.reads);
    }
}

TEST(SMMUv2ContextBankWalks, ANestedBankNamingNoBankHasNoStageTwo) {
    rig_t r;
    r.set_up();
    bus_memory_t memory;
    build_tables(memory);
    context_bank_t& b = r.bank(5);
    // CBNDX 200 is past the eight banks, so there is no stage-2 bank to borrow from. Its control
    // and VTCR read as zero, while VTTBR still carries this bank's own VMID 7 in bits 48 and up.
    b.cbar.write(0x30000 | (200u << 8) | 7);  // CBNDX 200 with NUMCB 8
    b.cba2r.write(1);
    b.ttbcr.write(kTtbcr64);
    b.ttbcr2.write(kTtbcr2);
    b.ttbr0.write(0x10000);
    b.sctlr.write(1);
    EXPECT_EQ(b.stage2_bank(), nullptr);
    EXPECT_EQ(b.stage2_control(), 0u);
    EXPECT_EQ(b.VTCR(), 0u);
    EXPECT_EQ(b.VTTBR(), uint64_t(7) << 48);
    FaultInfo faults;
    walk_log_t log;
    walk_result_t result;
    table_walk_t walk;
    ASSERT_EQ(walk.walk_64bit_format_table(faults, log, result, 1, table_walk_t::el1, true, 0x1234,
                                           b.walk_interfaces(), memory),
              1);
    // Three reads, against nine for the same bank with CBNDX 2: with the stage-2 control at zero
    // the stage-1 table addresses are used as they stand.
    EXPECT_EQ(log.count, 3u) << "the table addresses are not translated";
}

TEST(SMMUv2ContextBankWalks, RegisterViews) {
    rig_t r;
    r.set_up();
    context_bank_t& b = r.bank(4);
    context_bank_t& s2 = r.bank(2);
    b.cbar.write(0x10000);
    b.cba2r.write(0);
    b.ttbcr.write(0xFFFFFFFF & ~0x8000u);
    EXPECT_EQ(b.TCR(), b.ttbcr.get()) << "RW64 clear: TTBCR as it is";
    // The 32-bit form keeps the size, cacheability and shareability fields, mask 0x3F07, and
    // forces bit 31 so that the walker sees a long-descriptor control word.
    EXPECT_EQ(b.TCR_EL2(), (b.ttbcr.get() & 0x3F07) | 0x80000000);
    b.cba2r.write(1);
    // Bit 31 is left clear and bits 15 and 6 are set, the opposite of what the view has to show.
    // The checks can pass only if the bank changes these bits on the way.
    b.ttbcr.write(0x7FFFFFFF);
    // 0x75 has 5 in bits 2:0, which the view puts at 34:32, and 7 in bits 6:4, which it puts at
    // 38:36.
    b.ttbcr2.write(0x75);
    const uint64_t tcr = b.TCR();
    EXPECT_EQ((tcr >> 15) & 1, 0u) << "TG0's high bit never reaches the walker";
    EXPECT_EQ((tcr >> 6) & 1, 0u);
    EXPECT_EQ((tcr >> 31) & 1, 1u);
    EXPECT_EQ((tcr >> 32) & 7, 5u) << "PASize";
    EXPECT_EQ((tcr >> 36) & 7, 7u) << "AS, TBI0, TBI1";
    EXPECT_EQ(b.inner_type_for_cacheable_walk(), 241);
    EXPECT_EQ(int(b.shareability_for_shareable_walk()), 2);

    // Nested bank 5 (CBNDX 2, VMID 7) reads bank 2's translation registers.
    context_bank_t& n = r.bank(5);
    s2.ttbr0.write(0x64000);
    // M is bit 0 and PTW is bit 13. The stage-2 control packs them as bits 0 and 2, so both set
    // give 5.
    s2.sctlr.write(1 | (1u << 13));
    n.cbar.write(0x30000 | (2u << 8) | 7);
    // The table base is bank 2's but the VMID is bank 5's own, so two nested banks that share one
    // stage 2 still keep separate VMIDs.
    EXPECT_EQ(n.VTTBR(), 0x64000 | (uint64_t(7) << 48));
    EXPECT_EQ(n.stage2_control(), 5u) << "M and PTW of bank 2";
    EXPECT_EQ(n.secure_VMID(), 7u);
    r.bank(6).cbar.write(0x00030007);
    // The same VMID field, 7, reads as 0 because bank 6 is at or above NSNUMCBO and so belongs to
    // the secure world.
    EXPECT_EQ(r.bank(6).secure_VMID(), 0u) << "a secure bank";
}

// The stage-2 stand-in a bank applies to an attribute word: CBAR's for TYPE 1, its stage-2
// bank's SCTLR (whatever its M) for TYPE 0 and 3, nothing for TYPE 2.
TEST(SMMUv2ContextBankWalks, StageTwoBypassAttributesByTypeOfBank) {
    rig_t r;
    r.set_up();
    r.bank(2).sctlr.write(1 | (2u << 16) | (1u << 22) | (1u << 24));  // MMU on, MemAttr 2, SHCFG 1, RACFG 1
    const struct {
        const char* what;
        unsigned index;
        uint32_t cbar;
        int stand_in;  // 0 none, 1 CBAR's, 2 bank 2's SCTLR
    } cases[] = {
        {"TYPE 2", 4, 0x20000, 0},
        {"TYPE 1", 4, 0x10000 | (0xFu << 12) | (2u << 8) | (1u << 20), 1},
        {"TYPE 3 of bank 2", 5, 0x30000 | (2u << 8), 2},
        {"TYPE 0", 2, 0x00000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        context_bank_t& b = r.bank(c.index);
        b.cbar.write(c.cbar);
        const uint32_t original = 0x00000800;  // a non-secure data read, no attributes
        uint32_t word = original;
        const int answer = b.stage2_bypass_attributes(word, true);
        // The answer 2 means that there is nothing to apply, and the word has to come back
        // untouched.
        if (c.stand_in == 0) {
            EXPECT_EQ(answer, 2);
            EXPECT_EQ(word, original);
            continue;
        }
        // The expectation goes through the same override routines, but with the register the row
        // names. For SCTLR the word is first reduced to a fixed set of fields and bits 1 and 2,
        // TRE and AFE, are forced to one.
        const SMMU::attribute_override_t o =
            c.stand_in == 1
                ? SMMU::stage2_bypass_override(&r.policy, c.cbar, b.is_non_secure())
                : SMMU::stage2_mmu_off_override(&r.policy, uint32_t((r.bank(2).sctlr.get() & 0x0FEFE1F9) | 6));
        uint32_t expected = original, report = 0;
        EXPECT_EQ(answer, o.apply(expected, true, report));
        EXPECT_EQ(word, expected);
        // Without this check the row would also pass if neither side changed the word.
        EXPECT_NE(word, original) << "the stand-in's attributes reach the word";
    }
}

// The bank answers under its own names, and the walker's names, through the views a walk is
// handed, give the same answers.
TEST(SMMUv2ContextBankWalks, TheBanksNamesAndTheWalkersAgree) {
    rig_t r;
    r.set_up();
    context_bank_t& s2 = r.bank(2);
    s2.ttbr0.write(0x64000);
    // Bank 2 is the stage 2 of the nested rows. E, WXN and PTW are set along with M, so each bit
    // the stage-2 control words carry shows up in them as a one.
    s2.ttbcr.write(0x80003540);
    s2.sctlr.write(1 | (1u << 4) | (1u << 9) | (1u << 13));
    s2.cba2r.write(1);
    struct case_t {
        const char* what;
        unsigned bank;
        uint32_t cbar, cba2r, ttbcr, ttbcr2, sctlr;
    };
    const case_t cases[] = {
        {"stage 1 then stage 2, RW64 clear", 4, 0x30000 | (2u << 8) | 7, 0, 0x7FFFBFFF, 0x4000, 0x19},
        {"stage 1 then stage 2, RW64", 4, 0x30000 | (2u << 8) | 7, 1, 0xFFFFFFFF, 0x40004075, 0x218},
        {"hypervisor context", 3, 0x10400 | 5, 1, 0x0000C0BF, 0x75, 0x218},
        {"stage 1 with bypass", 1, 0x10000 | 9, 0, 0x40004080, 0x4000, 0x8},
        {"stage 2 only", 2, 0x00000 | 3, 1, 0x80003540, 0, 0x2211},
        {"secure nested", 6, 0x30000 | (2u << 8) | 7, 0, 0x4000, 0, 0x1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        context_bank_t& b = r.bank(c.bank);
        b.cbar.write(c.cbar);
        b.cba2r.write(c.cba2r);
        b.ttbcr.write(c.ttbcr);
        b.ttbcr2.write(c.ttbcr2);
        b.sctlr.write(c.sctlr);
        // The bases and the context number depend on the bank, so a view that read another bank
        // would show it: bank 4 gets 0x5000, 0xA000 and 0x44.
        b.ttbr0.write(0x1000 * (c.bank + 1));
        b.ttbr1.write(0x2000 * (c.bank + 1));
        b.contextidr.write(0x40 + c.bank);
        // Expectations are built from what the registers hold, not from what was written, because
        // a stage-2-only bank drops fields and reads some of them as zero.
        const uint64_t t = b.ttbcr.get(), t2 = b.ttbcr2.get(), e = b.sctlr.get();
        const bool rw64 = b.cba2r.get() & 1;
        // The walker calls through these base references. Checking them beside the bank's own
        // names shows that the overrides lead to the same answer.
        WalkRegisterInterfaceStage1& w1 = b;
        WalkRegisterInterfaceHyp& wh = b;
        WalkRegisterInterfaceEL3& we = b;
        // With RW64 the two registers merge into one word: TTBCR without bits 15 and 6, bit 31
        // forced, then PASize and the bits above it from TTBCR2. For example TTBCR 0xFFFFFFFF with
        // 0x75 in TTBCR2 gives 0x75FFFF7FBF.
        const uint64_t tcr64 = (t & 0x7FFF7FBF) | (1ull << 31) | ((t2 & 7) << 32) | (((t2 >> 4) & 7) << 36);
        EXPECT_EQ(b.stage1_ttbcr(), rw64 ? tcr64 : t);
        EXPECT_EQ(w1.TCR(), b.stage1_ttbcr());
        EXPECT_EQ(b.stage1_ttbr0(), b.ttbr0.get());
        EXPECT_EQ(b.hyp_ttbr0(), b.ttbr0.get());
        EXPECT_EQ(b.el3_ttbr0(), b.ttbr0.get());
        EXPECT_EQ(w1.TTBR0(), b.ttbr0.get());
        EXPECT_EQ(b.stage1_ttbr1(), b.ttbr1.get());
        EXPECT_EQ(w1.TTBR1(), b.ttbr1.get());
        // NSCFG0 is bit 14 and NSCFG1 bit 30 in either register. RW64 decides which register is
        // asked: TTBCR2 when it is set, TTBCR when it is clear.
        EXPECT_EQ(b.stage1_nscfg0(), bool(((rw64 ? t2 : t) >> 14) & 1));
        EXPECT_EQ(w1.ttb0_non_secure(), b.stage1_nscfg0());
        EXPECT_EQ(b.stage1_nscfg1(), bool(((rw64 ? t2 : t) >> 30) & 1));
        EXPECT_EQ(w1.ttb1_non_secure(), b.stage1_nscfg1());
        EXPECT_EQ(w1.TTBCR2(), 0u) << "the sixth operation is the interface's own";
        // The stage-1 view gives the VMID byte of CBAR as it is. The stage-2 view further down
        // clears it for some banks, so the two may differ for one bank.
        EXPECT_EQ(b.stage1_vmid(), c.cbar & 0xFF);
        EXPECT_EQ(w1.VMID(), b.stage1_vmid());
        EXPECT_EQ(b.stage1_sctlr(), e);
        EXPECT_EQ(w1.SCTLR(), e);
        EXPECT_EQ(b.stage1_contextidr(), b.contextidr.get());
        EXPECT_EQ(w1.short_ASID(), b.stage1_contextidr());
        EXPECT_EQ(b.stage1_rw64(), rw64);
        EXPECT_EQ(w1.uses_64bit_format(), rw64);
        EXPECT_EQ(b.hyp_tcr(), rw64 ? b.el3_tcr() : ((t & 0x3F07) | 0x80000000));
        EXPECT_EQ(wh.TCR_EL2(), b.hyp_tcr());
        // The constant holds the bits that are fixed to one. PASize moves to bits 18:16, bit 5 of
        // TTBCR2 moves to bit 20, and the rest comes from the low half of TTBCR.
        EXPECT_EQ(b.el3_tcr(), 0x80800000 | ((t2 & 7) << 16) | (((t2 >> 5) & 1) << 20) | (t & 0x7F3F));
        EXPECT_EQ(we.TCR_EL3(), b.el3_tcr());
        uint64_t unused = 0;
        EXPECT_EQ(b.hyp_epd0(), bool((t >> 7) & 1));
        EXPECT_EQ(b.el3_epd0(), bool((t >> 7) & 1));
        EXPECT_EQ(wh.ttbr_walk_disabled(unused), b.hyp_epd0());
        EXPECT_EQ(we.ttbr_walk_disabled(unused), b.el3_epd0());
        EXPECT_EQ(b.el3_big_endian(), bool((e >> 4) & 1));
        EXPECT_EQ(we.EE(), b.el3_big_endian());
        EXPECT_EQ(b.page_walk_attribute_code(), 241);
        EXPECT_EQ(int(b.page_walk_attribute_class()), 2);
        EXPECT_EQ(b.inner_type_for_cacheable_walk(), b.page_walk_attribute_code());
        EXPECT_EQ(b.shareability_for_reserved_sh(), b.page_walk_attributes());
        EXPECT_EQ(b.page_walk_attributes(), ACE::adomain_t(r.attributes->reserved_sh_shareability() & 3));

        // TYPE is read back from the bank and not from the row, since a stage-2-only bank keeps no
        // TYPE bits: 0x10405 written to bank 3 leaves it TYPE 0.
        const uint32_t type = b.type();
        if (type == 2)
            continue;  // no stage 2 behind it
        WalkRegisterInterfaceStage2& w2 = b;
        // The bank whose registers describe stage 2: the one CBNDX names for TYPE 3, otherwise
        // this bank. The expectations below read it as it is now, because one of the rows rewrites
        // bank 2 before a later nested row uses it.
        const context_bank_t& from = type == 3 ? s2 : b;
        EXPECT_EQ(b.stage2_affd(), bool((e >> 3) & 1)) << "the bank's own AFFD";
        EXPECT_EQ(w2.access_flag_faults_disabled(), b.stage2_affd());
        const uint32_t enables = type == 1 ? 0u : uint32_t((from.sctlr.get() & 1) | (((from.sctlr.get() >> 13) & 1) << 2));
        EXPECT_EQ(b.stage2_enables(), enables);
        EXPECT_EQ(w2.stage2_control(), enables);
        // The conditional binds last, so a secure bank or a TYPE 1 bank with HYPC gives 0 and any
        // other gives the VMID byte.
        EXPECT_EQ(b.stage2_vmid(), !b.is_non_secure() || (type == 1 && ((c.cbar >> 10) & 1)) ? 0u : c.cbar & 0xFF);
        EXPECT_EQ(w2.secure_VMID(), b.stage2_vmid());
        EXPECT_EQ(b.stage2_rw64(), type == 3 ? bool(s2.cba2r.get() & 1) : rw64);
        EXPECT_EQ(w2.nested_uses_64bit_format(), b.stage2_rw64());
        if (type == 1 && !b.is_hypervisor_context())
            continue;  // no stage-2 or hypervisor control either
        // E moves from bit 4 to bit 25 and WXN from bit 9 to bit 19, the places the walker expects
        // in a hypervisor control register.
        const uint64_t control = (((from.sctlr.get() >> 4) & 1) << 25) | (((from.sctlr.get() >> 9) & 1) << 19);
        EXPECT_EQ(b.hyp_control(), control);
        EXPECT_EQ(w2.SCTLR_EL2(), control);
        EXPECT_EQ(wh.SCTLR_EL2(), control);
        if (type == 1)
            continue;
        EXPECT_EQ(b.stage2_ttbcr(), from.ttbcr.get());
        EXPECT_EQ(w2.VTCR(), b.stage2_ttbcr());
        // Bits 47:3 of the base come from the stage-2 bank and the VMID goes above them. The mask
        // keeps stray high bits of TTBR0 out of the VMID field.
        EXPECT_EQ(b.stage2_vttbr(), (from.ttbr0.get() & 0x0000FFFFFFFFFFF8) | (uint64_t(c.cbar & 0xFF) << 48));
        EXPECT_EQ(w2.VTTBR(), b.stage2_vttbr());
    }
}

// The walker's stage-2 questions reach the implementation's four choices unchanged, in order,
// and its answers (and the values it replaces) come back; its bake context is the container's.
TEST(SMMUv2ContextBankWalks, StageTwoChoicesAndTheBakeContextAreTheImplementations) {
    rig_t r;
    // Just the address matters. It is static so that the pointer the banks hold stays valid for as
    // long as they do.
    static const int context = 0;
    r.product.bake = &context;
    r.set_up();
    EXPECT_EQ(r.banks->bake_context, &context);
    Stage2Unpredictable& choices = r.bank(3);
    int32_t sl0 = 3, t0sz = 40;
    // The answer is false and sl0 becomes 1, while t0sz keeps 40. The later calls pass the
    // variables on, so the log also shows that the replaced value was stored: "sl0:1" and not
    // "sl0:3".
    EXPECT_FALSE(choices.decide_sl0_t0sz_incompatible(sl0, t0sz));
    EXPECT_EQ(sl0, 1);
    EXPECT_TRUE(choices.decide_sl0_reserved(sl0));
    EXPECT_FALSE(choices.decide_s_t0sz_disagree(t0sz, true, 0x80000018));
    EXPECT_EQ(t0sz, 24);
    EXPECT_TRUE(choices.decide_vttbr_low_bits(0x1230, 12, 4));
    EXPECT_EQ(r.product.choices,
              (std::vector<std::string>{"sl0_t0sz:3,40", "sl0:1", "t0sz_s:40,1,2147483672", "vttbr:4656,12,4"}));
}

TEST(SMMUv2ContextBankWalks, ContiguousRegionsOnTheLaterVersion) {
    rig_t r;
    r.set_up();
    context_bank_t& b = r.bank(4);
    b.cbar.write(0x10000);
    table_walk_t walk;
    walk.regime = table_walk_t::el1;
    walk.input_address = 0x3C0000000ull | 0x1234;
    uint64_t output = 0x400000000ull;
    // A region code of 34 bits comes back as 30 on version 8 in the EL1 regime. The output is 1
    // shifted left by 34, a bit the smaller region does not cover, so it has to survive.
    EXPECT_EQ(b.report_bad_contiguous_bit(walk, false, false, 0x3C0000000ull, &output, 34, false), 30);
    EXPECT_EQ(output, 0x400000000ull) << "the descriptor keeps its bits above 29";
}

// The views a walk gets follow SMMU_CBARn.TYPE; a view the bank does not have is none at all.
TEST(SMMUv2ContextBankWalks, TheWalkerIsHandedTheViewsOfTheBanksType) {
    rig_t r;
    r.set_up();
    context_bank_t& s2 = r.bank(2);
    s2.cbar.write(0x00000003);
    struct case_t {
        unsigned bank;
        uint32_t cbar, cba2r;
        bool stage1, hyp, el3;
        // Rows that leave this out expect the bank's own view, so stage 2 is present even for
        // types that have no use for it.
        unsigned stage2 = ~0u;  // the bank whose view stage 2 is; the bank itself when unnamed
    } const cases[] = {
        {4, 0x00000005, 0, false, true, false},                    // TYPE 0
        {4, 0x00010405, 0, true, true, false},                     // TYPE 1 hypervisor
        {4, 0x00010005, 1, true, false, false},                    // TYPE 1, non-secure
        {7, 0x00010000, 1, true, false, true},                     // TYPE 1, secure VA64
        {7, 0x00010000, 0, true, false, false},                    // TYPE 1, secure VMSA
        {7, 0x00010400, 3, true, false, true},                     // TYPE 1 HYPC with MONC: EL3
        {4, 0x00020005, 1, true, false, false},                    // TYPE 2
        {7, 0x00020000, 1, true, false, true},                     // TYPE 2, secure VA64
        {5, 0x00030000 | (2u << 8) | 7, 1, true, true, false, 2},  // TYPE 3 over the stage-2 bank 2
        {5, 0x00030000 | (4u << 8) | 7, 1, true, true, false},     // TYPE 3 over bank 4, marked TYPE 2
        {5, 0x00030000 | (200u << 8) | 7, 1, true, true, false},   // TYPE 3 naming no bank
    };
    // The rows share banks and run in order. The TYPE 3 row over bank 4 needs the earlier row that
    // left bank 4 as TYPE 2. Since that is no stage-2 bank, the walk gets bank 5's own view, just
    // as it does when CBNDX names no bank.
    for (const case_t& c : cases) {
        context_bank_t& b = r.bank(c.bank);
        b.cbar.write(c.cbar);
        b.cba2r.write(c.cba2r);
        const walk_interfaces_t w = b.walk_interfaces();
        const std::string what = "bank " + std::to_string(c.bank) + " CBAR " + std::to_string(c.cbar);
        EXPECT_EQ(w.features, static_cast<WalkFeatures*>(&b)) << what;
        EXPECT_EQ(w.stage1 != nullptr, c.stage1) << what;
        EXPECT_EQ(w.hyp != nullptr, c.hyp) << what;
        EXPECT_EQ(w.el3 != nullptr, c.el3) << what;
        context_bank_t& s2_view = c.stage2 == ~0u ? b : r.bank(c.stage2);
        EXPECT_EQ(w.stage2, static_cast<WalkRegisterInterfaceStage2*>(&s2_view)) << what;
    }
    // A nested bank's own VTTBR is its stage-2 bank's TTBR0 with its own VMID; the view its walk
    // is handed is the stage-2 bank's, with that bank's VMID and AFFD.
    context_bank_t& n = r.bank(5);
    // The two VMIDs differ on purpose, 7 here and 3 in bank 2, so the checks can tell whose
    // register supplied the top bits.
    n.cbar.write(0x00030000 | (2u << 8) | 7);
    s2.ttbr0.write(0x64000);
    EXPECT_EQ(n.VTTBR(), 0x64000 | (uint64_t(7) << 48));
    EXPECT_EQ(n.walk_interfaces().stage2->VTTBR(), 0x64000 | (uint64_t(3) << 48));
    // AFFD is set in the nested bank and clear in bank 2. The view has to answer false, and it
    // turns true only once bank 2's own bit is set.
    n.sctlr.write(1u << 3);
    s2.sctlr.write(0);
    EXPECT_FALSE(n.walk_interfaces().stage2->access_flag_faults_disabled());
    s2.sctlr.write(1u << 3);
    EXPECT_TRUE(n.walk_interfaces().stage2->access_flag_faults_disabled());
}

// What a transaction takes from the bank it is attached to: the tag of its first stage's TLB
// entries and the level each stage starts from, 0xFFFF for a stage the bank lacks.
TEST(SMMUv2ContextBankWalks, AnAttachedBankGivesTheTransactionItsKeyAndLevels) {
    rig_t r;
    r.set_up();
    // The stage-2 bank uses 64-bit tables while the nested row leaves its own RW64 clear, so the
    // expected levels 1 and 0 show that each stage takes its format from its own bank.
    r.bank(2).cbar.write(0x00000003);
    r.bank(2).cba2r.write(1);
    // The start level depends on the format: 0 with RW64 and 1 without. The last column counts the
    // conditions the transaction rests on, one for a single bank and two when a nested bank brings
    // in its stage-2 bank.
    struct case_t {
        uint32_t cbar, cba2r, st1, st2;
        std::size_t conditions;
    } const cases[] = {
        {0x00000005, 0, 0xFFFF, 1, 1},                      // TYPE 0, VMSA
        {0x00000005, 1, 0xFFFF, 0, 1},                      // TYPE 0, VA64
        {0x00010005, 0, 1, 0xFFFF, 1},                      // TYPE 1
        {0x00020005, 1, 0, 0xFFFF, 1},                      // TYPE 2
        {0x00030000 | (2u << 8) | 7, 0, 1, 0, 2},           // nested over the VA64 bank 2
    };
    for (const case_t& c : cases) {
        context_bank_t& b = r.bank(4);
        b.cbar.write(c.cbar);
        b.cba2r.write(c.cba2r);
        SMMU::transaction_t t;
        t.attach_context_bank(4, b);
        EXPECT_EQ(t.context_id, 4u);
        EXPECT_EQ(t.context_bank, &b);
        EXPECT_EQ(t.regime_key, b.translation_regime_key(1)) << std::hex << c.cbar;
        EXPECT_EQ(t.st1_level, c.st1) << std::hex << c.cbar;
        EXPECT_EQ(t.st2_level, c.st2) << std::hex << c.cbar;
        EXPECT_EQ(t.size(), c.conditions) << std::hex << c.cbar;
        SMMU::transaction_t barrier;
        // Type 1 is a barrier here. It is attached in the same way, but it must not gather
        // conditions.
        barrier.type_of_transaction = 1;
        barrier.attach_context_bank(4, b);
        EXPECT_EQ(barrier.size(), 0u) << "a barrier rests on no bank";
    }
}

// Whether stage 1 walks long descriptors, and the walk the format then names.
TEST(SMMUv2ContextBankWalks, LongDescriptorFormatByTypeAndRegisters) {
    static_assert(std::is_same<decltype(std::declval<const context_bank_t&>().uses_long_descriptor_format()),
                               bool>::value,
                  "a yes or no");
    rig_t r;
    r.set_up();
    // The format codes are 2 for 64-bit tables, 1 for 32-bit long descriptors and 0 for short
    // ones. RW64 wins; without it TYPE 0, a hypervisor context or EAE selects long descriptors.
    struct case_t {
        uint32_t cbar, cba2r, ttbcr;
        bool long_descriptors;
        uint32_t format;
    } const cases[] = {
        {0x00010005, 1, 0, true, 2},         // VA64
        {0x00030005, 1, 0, true, 2},         // VA64 nested
        {0x00000005, 0, 0, true, 1},         // TYPE 0
        {0x00010405, 0, 0, true, 1},         // hypervisor context
        {0x00010005, 0, 1u << 31, true, 1},  // EAE
        {0x00010005, 0, 0, false, 0},        // short descriptors
        {0x00020005, 0, 0, false, 0},
        {0x00030005, 0, 0, false, 0},
    };
    context_bank_t& b = r.bank(4);
    for (const case_t& c : cases) {
        b.cbar.write(c.cbar);
        b.cba2r.write(c.cba2r);
        b.ttbcr.write(c.ttbcr);
        EXPECT_EQ(b.uses_long_descriptor_format(), c.long_descriptors) << std::hex << c.cbar << " " << c.ttbcr;
        EXPECT_EQ(b.descriptor_format(), c.format) << std::hex << c.cbar << " " << c.ttbcr;
    }
}

// NSCFG0 as the walker asks for it: the hypervisor view follows RW64, the EL3 view is always TTBCR2's.
TEST(SMMUv2ContextBankWalks, HypervisorAndEl3NonSecureWalkBits) {
    rig_t r;
    r.set_up();
    context_bank_t& b = r.bank(4);
    // The views' own operations, whatever the bank's type hands the walker.
    WalkRegisterInterfaceHyp& hyp = b;
    WalkRegisterInterfaceEL3& el3 = b;
    struct case_t {
        uint32_t rw64, ttbcr, ttbcr2;
        bool hyp, el3;
    } const cases[] = {
        {0, 1u << 14, 0, true, false},
        {0, 0, 1u << 14, false, true},
        {1, 1u << 14, 0, false, false},
        {1, 0, 1u << 14, true, true},
    };
    for (const case_t& c : cases) {
        b.cba2r.write(c.rw64);
        b.ttbcr.write(c.ttbcr);
        b.ttbcr2.write(c.ttbcr2);
        EXPECT_EQ(hyp.walk_non_secure(), c.hyp) << "RW64 " << c.rw64 << " TTBCR " << c.ttbcr;
        EXPECT_EQ(el3.walk_non_secure(), c.el3) << "RW64 " << c.rw64 << " TTBCR2 " << c.ttbcr2;
    }
}

// The hypervisor and EL3 words, the stage-2 control of each kind of bank and the bank's own bits.
TEST(SMMUv2ContextBankWalks, HypervisorAndEl3Views) {
    rig_t r;
    r.set_up();
    context_bank_t& b = r.bank(4);
    b.cbar.write(0x10000 | (1u << 10) | 5);  // TYPE 1, HYPC, VMID 5, non-secure
    b.cba2r.write(1);
    b.ttbcr.write(0xFFFFFFFF);
    b.ttbcr2.write(0x3F);  // TBI1 clear: only TBI0 reaches bit 20
    // The pieces add up as 0x80800000, then 7 shifted left by 16, then 1 shifted left by 20, then
    // 0x7F3F from TTBCR.
    EXPECT_EQ(b.TCR_EL3(), 0x80977F3Full) << "PASize 18:16, TBI0 20, T0SZ..TG0 from TTBCR";
    EXPECT_EQ(b.TCR_EL2(), b.TCR_EL3()) << "RW64: the EL3 word";
    b.sctlr.write((1u << 4) | (1u << 9) | (1u << 3));
    EXPECT_EQ(b.SCTLR_EL2(), (1ull << 25) | (1ull << 19)) << "a hypervisor bank's own E and WXN";
    EXPECT_TRUE(b.access_flag_faults_disabled());
    EXPECT_TRUE(b.EE());
    EXPECT_EQ(b.stage2_control(), 0u) << "no stage 2 behind TYPE 1";
    EXPECT_EQ(b.secure_VMID(), 0u) << "HYPC";
    // The same VMID without HYPC. The view gives 5 again, so it was the hypervisor bit that hid it
    // above.
    b.cbar.write(0x10005);
    EXPECT_EQ(b.secure_VMID(), 5u);
    // 0x4080 sets NSCFG0 and EPD0 in TTBCR, and bit 30 below sets NSCFG1 in TTBCR2. With the two
    // bits in different registers, flipping RW64 alone swaps both answers.
    b.ttbcr.write(0x4080);
    b.ttbcr2.write(0x40000000);
    EXPECT_FALSE(b.ttb0_non_secure()) << "RW64: NSCFG0 from TTBCR2";
    EXPECT_TRUE(b.ttb1_non_secure());
    b.cba2r.write(0);
    EXPECT_TRUE(b.ttb0_non_secure()) << "RW64 clear: NSCFG0 from TTBCR";
    EXPECT_FALSE(b.ttb1_non_secure());
    EXPECT_TRUE(static_cast<WalkRegisterInterfaceHyp&>(b).walk_non_secure());
    uint64_t value = 0;
    EXPECT_TRUE(b.ttbr_walk_disabled(value)) << "EPD0";

    // Bank 2 is its own stage 2; nested bank 5 (CBNDX 2) takes bank 2's control and format.
    context_bank_t& s2 = r.bank(2);
    s2.cbar.write(0);
    s2.cba2r.write(1);
    s2.sctlr.write(1 | (1u << 4) | (1u << 13));
    EXPECT_EQ(s2.SCTLR_EL2(), 1ull << 25);
    context_bank_t& n = r.bank(5);
    n.cbar.write(0x30000 | (2u << 8) | 7);
    n.cba2r.write(0);
    // Clears the nested bank's own control, and its RW64 is clear as well. The bits seen below can
    // then come only from bank 2.
    n.sctlr.write(0);
    EXPECT_EQ(n.SCTLR_EL2(), 1ull << 25);
    EXPECT_TRUE(n.nested_uses_64bit_format());
}

// What the contiguous-bit and TxSZ reports fire, and how the region code and the zap mask come
// back on each version, regime and kind of bank.
TEST(SMMUv2ContextBankWalks, ContiguousAndTxszReports) {
    for (uint32_t version : {7u, 8u}) {
        SCOPED_TRACE(version);
        rig_t r(version);
        r.set_up();
        // The listeners are attached before the reports are made. The first expected list holds
        // one event, so nothing up to that point may have fired the source.
        vp_testing::TraceListener bad, txsz;
        bad.listen(r.banks->error_contiguous_bit_is_bad);
        txsz.listen(r.banks->error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary);
        context_bank_t& b = r.bank(4);
        b.cbar.write(0x10000);
        r.bank(2).cbar.write(0);
        r.bank(2).sctlr.write(1);
        context_bank_t& n = r.bank(5);
        n.cbar.write(0x30000 | (2u << 8));
        table_walk_t walk;
        walk.level = 3;
        walk.stage = 1;
        walk.input_address = 0xFFFFFFFFFull;
        walk.regime = table_walk_t::el2;
        uint64_t out = 0;
        // The hint is refused: the region code comes back as 0 on both versions, with one report.
        // The event fields are decimal, so 61440 is 0xF000 and 68719476735 is the input address
        // 0xFFFFFFFFF.
        EXPECT_EQ(b.contiguous_hint(walk, true, false, 0xF000, &out, 16, false), 0);
        EXPECT_EQ(out, 0xF000u);
        EXPECT_EQ(bad.events, (events_t{{"259", "1", "0", "61440", "0", "16", "0", "68719476735", "61440"}}));
        out = 0;
        EXPECT_EQ(b.contiguous_hint(walk, false, false, 0xF000, &out, 16, true), version == 7 ? 16 : 0)
            << "too high counts on the later version only";
        // Each row names the bank, the regime and that bank's SCTLR. The two rows for the nested
        // bank differ in its own M bit alone, and that bit decides how many address bits come
        // back.
        const struct {
            context_bank_t* bank;
            uint32_t regime, sctlr;
            uint64_t out;
        } cases[] = {
            {&b, table_walk_t::el2, 0, 0x3FFFFFFFFull},
            {&b, table_walk_t::el3, 0, 0x3FFFFFFFull},
            {&b, table_walk_t::el1, 0, 0x3FFFFFFFull},
            {&n, table_walk_t::el2, 0, 0x3FFFFFFFull},
            {&n, table_walk_t::el2, 1, 0x3FFFFFFFFull},
        };
        for (const auto& c : cases) {
            c.bank->sctlr.write(c.sctlr);
            walk.regime = c.regime;
            out = 0;
            // Version 7 passes the 34-bit region and the address through. Version 8 cuts the code
            // to 30, but in the EL2 regime bank 4, and the nested bank with M set, still return
            // the low 34 bits, 0x3FFFFFFFF. The remaining rows return the low 30.
            EXPECT_EQ(c.bank->contiguous_hint(walk, false, false, 0xFFFFFFFFFull, &out, 34, false),
                      version == 7 ? 34 : 30);
            EXPECT_EQ(out, version == 7 ? 0xFFFFFFFFFull : c.out) << c.regime << " " << c.sctlr;
        }
        walk_result_t result;
        result.usable_lo = 0x1000;
        result.usable_hi = 0x1FFF;
        // The check reads the usable range through this pointer, so it has to be set before the
        // call.
        walk.result = &result;
        const address_ranges_t ranges{0x10000, 0x1FFFF, 0, 0};
        const memory_attributes_t fetch{};
        // Reports and lets the walk go on with 0. The event lists the two addresses passed in,
        // then the usable range 0x1000 to 0x1FFF, then the range 0x10000 to 0x1FFFF, all in
        // decimal.
        EXPECT_EQ(b.descriptor_range_check(walk, ranges, fetch, 0x100, 0x200), 0);
        EXPECT_EQ(txsz.events,
                  (events_t{{"4", "259", "256", "512", "4096", "8191", "65536", "131071"}}));
    }
}

// ---- faults, stalls, interrupts, worlds ----

struct fault_rig_t : rig_t {
    // Listeners attach in the constructor, so events from set_up land in them too. A test that
    // compares a whole list either clears it first or uses a source that set_up leaves quiet.
    vp_testing::TraceListener ns_fault, s_fault, wish, not_cleared, replay;
    fsr_observer_t observer;
    explicit fault_rig_t(uint32_t version = 8, bool stalling = true) : rig_t(version, stalling) {
        ns_fault.listen(banks->add_ns_context_fault);
        s_fault.listen(banks->add_s_context_fault);
        wish.listen(banks->raw_want_to_change_context_interrupt);
        not_cleared.listen(banks->warning_failed_to_clear_fsr_before_resuming);
        replay.listen(banks->imp_def_non_SMMU_CBn_RESUME_register_access_transaction_forces_replay);
    }
    // A stage-1 bank, TYPE 1, with the given SCTLR and a clean fault state.
    context_bank_t& clean_bank(unsigned i, uint32_t sctlr) {
        // Call it after set_up. A reset draws random values, so the type, the controls and the
        // fault status are overwritten first. The logs are cleared last because those writes can
        // themselves move an interrupt.
        context_bank_t& b = bank(i);
        b.cbar.write(0x10000);
        b.sctlr.write(sctlr);
        b.fsr.write(0);
        interrupts.calls.clear();
        wish.events.clear();
        return b;
    }
};

// These are bits of SCTLR: report faults by interrupt, stall on a fault, and process hits under an
// earlier fault.
constexpr uint32_t kCFIE = 1u << 6, kCFCFG = 1u << 7, kHUPCF = 1u << 8;
// These are bits of FSR: the translation fault, the stalled state and the mark that more than one
// fault arrived.
constexpr uint32_t kTF = 1u << 1, kSS = 1u << 30, kMULTI = 1u << 31;

TEST(SMMUv2ContextFaults, AFaultStallsAndResumeEndsIt) {
    for (uint32_t resume : {1u, 0u}) {
        SCOPED_TRACE(resume);
        fault_rig_t r;
        r.set_up();
        context_bank_t& b = r.clean_bank(4, kCFCFG | 1);
        // Attached once the bank is clean, so the list of changes starts from 0 and not from a
        // value drawn at reset.
        r.banks->set_fsr_observer(&r.observer);
        transaction_t tx;
        tx.own = 4;
        // The arguments after the marks are the fault bits, the address, the IPA, the two syndrome
        // words and a further word that appears in the trace alone. The event shows 0 for the IPA
        // although 0x5678 was passed.
        b.record_context_fault(tx, kTF, 0x1234, 0x5678, 0x10, 0x55, 0x20003);
        EXPECT_EQ(tx.marks, (std::vector<std::string>{"faulted", "stalled"}));
        EXPECT_EQ(b.fsr.get(), kTF | kSS);
        EXPECT_EQ(b.far.get(), 0x1234u);
        EXPECT_EQ(b.ipafar.get(), 0u) << "a stage-1 bank records no IPA";
        EXPECT_EQ(r.ns_fault.events, (events_t{{"4", "2", "16", "85", "131075", "4660", "0", "0"}}));
        int32_t result = -1;
        // Registers the address of result as the place for the answer and sets it to 0 at once.
        // The variable has to outlive the stall, because the resume writes through that pointer.
        EXPECT_EQ(b.stalled.wait_for_resume(result, true), b.stalled.waiter);
        EXPECT_EQ(result, 0);
        // This writes the cell directly, so the value is stored as given and SS survives. Clearing
        // TF before the resume is what keeps the warning list empty further down.
        b.fsr.write(b.fsr.get() & ~kTF);  // software clears the fault first (the handler's write-one-to-clear)
        EXPECT_EQ(b.fsr.get(), kSS);
        SMMU::resume_register_t& resume_register = b.stalled;  // the bank's SMMU_CBn_RESUME
        resume_register.write(resume);
        // The codes are swapped from what one might expect: writing 0 gives 2, so a result of 0
        // stays free to mean that no answer has come.
        EXPECT_EQ(result, resume ? 1 : 2) << "1 terminates, 0 retries";
        EXPECT_EQ(b.fsr.get(), 0u) << "SS cleared";
        EXPECT_EQ(r.signals.signalled, (std::vector<std::string>{"context_id:4"}));
        EXPECT_TRUE(r.not_cleared.events.empty());
        EXPECT_EQ(r.observer.changes,
                  (std::vector<std::string>{"4:0->1073741826", "4:1073741826->1073741824", "4:1073741824->0"}));
    }
}

TEST(SMMUv2ContextFaults, TheBanksRecorderAnswersToBothItsNames) {
    using recorder_t = void (context_bank_t::*)(context_fault_marks_if&, uint32_t, uint64_t, uint64_t, uint32_t,
                                                uint32_t, uint32_t);
    const struct {
        // Both member names go through one pointer type, so a change to the signature of either
        // stops this from compiling.
        const char* name;
        recorder_t record;
    } names[] = {{"record_fault", &context_bank_t::record_fault},
                 {"record_context_fault", &context_bank_t::record_context_fault}};
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        fault_rig_t r;
        r.set_up();
        context_bank_t& b = r.clean_bank(4, kCFCFG | 1);
        transaction_t tx;
        tx.own = 4;
        (b.*n.record)(tx, kTF, 0x1234, 0x5678, 0x10, 0x55, 0x20003);
        EXPECT_EQ(tx.marks, (std::vector<std::string>{"faulted", "stalled"}));
        EXPECT_EQ(b.fsr.get(), kTF | kSS);
        EXPECT_EQ(b.far.get(), 0x1234u);
        EXPECT_EQ(b.fsynr0.get(), 0x10u);
        EXPECT_EQ(b.fsynr1.get(), 0x55u);
        EXPECT_EQ(r.ns_fault.events, (events_t{{"4", "2", "16", "85", "131075", "4660", "0", "0"}}));
    }
}

TEST(SMMUv2ContextFaults, ResumeWithTheFaultStillSetIsReported) {
    fault_rig_t r;
    r.set_up();
    context_bank_t& b = r.clean_bank(4, kCFCFG);
    transaction_t tx;
    tx.own = 4;
    b.record_context_fault(tx, kTF, 0, 0, 0, 0, 0);
    // TF is still set here. The resume ends the stall all the same and reports the FSR value left
    // after SS is gone, 2.
    b.stalled.write_resume(1);
    EXPECT_EQ(b.fsr.get(), kTF) << "SS goes, the fault stays";
    EXPECT_EQ(r.not_cleared.events, (events_t{{"4", "2"}}));
    EXPECT_TRUE(r.signals.signalled.empty()) << "nobody waited";
}

TEST(SMMUv2ContextFaults, ASecondFaultSetsMultiOnlyWithHupcf) {
    for (bool hupcf : {true, false}) {
        SCOPED_TRACE(hupcf);
        fault_rig_t r;
        r.set_up();
        // CFCFG is clear, so the first fault does not stall and the second reaches the bank as a
        // plain second fault.
        context_bank_t& b = r.clean_bank(4, hupcf ? kHUPCF : 0);
        transaction_t first, second;
        b.record_context_fault(first, kTF, 0x1000, 0, 0x10, 1, 2);
        // Another fault bit with another syndrome. With HUPCF the FSR gains MULTI and without it
        // stays as it was; in neither case is bit 3 merged in.
        b.record_context_fault(second, 1u << 3, 0x2000, 0, 0x20, 3, 4);
        EXPECT_EQ(b.fsr.get(), hupcf ? (kTF | kMULTI) : kTF);
        EXPECT_EQ(b.far.get(), 0x1000u) << "the first fault's syndrome stays";
        EXPECT_EQ(b.fsynr0.get(), 0x10u);
        EXPECT_EQ(b.fsynr1.get(), 1u);
        // Stops here if the second event is absent, because the next line indexes it.
        ASSERT_EQ(r.ns_fault.events.size(), 2u);
        EXPECT_EQ(r.ns_fault.events[1].back(), "1") << "going to be lost";
    }
}

TEST(SMMUv2ContextFaults, AFaultWhileStalledIsHeldBehindTheStall) {
    fault_rig_t r;
    r.set_up();
    // HUPCF is set too, which would give MULTI without a stall. The stall has to take precedence.
    context_bank_t& b = r.clean_bank(4, kCFCFG | kHUPCF);
    transaction_t first, second;
    first.own = 4;
    // The second transaction belongs to bank 5 but faults in bank 4, so the mark says that it
    // waits behind another bank's stall.
    second.own = 5;
    b.record_context_fault(first, kTF, 0x1000, 0, 0, 0, 0);
    b.record_context_fault(second, kTF, 0x2000, 0, 0, 0, 0);
    EXPECT_EQ(second.marks, (std::vector<std::string>{"faulted", "held-other"}));
    EXPECT_EQ(b.fsr.get(), kTF | kSS) << "no MULTI while stalled";
}

TEST(SMMUv2ContextFaults, StallDisableAndTheIpaOfAStageTwoBank) {
    fault_rig_t r;
    r.set_up();
    r.cr0.set_silently(1u << 8);  // SMMU_CR0.STALLD
    context_bank_t& b = r.bank(1);
    b.cbar.write(0);  // TYPE 0
    // CFCFG asks for a stall, but STALLD in CR0 overrides it: no stalled mark and no SS.
    b.sctlr.write(kCFCFG);
    b.fsr.write(0);
    transaction_t tx;
    tx.own = 1;
    b.record_context_fault(tx, kTF, 0x1000, 0xABC000, 0, 0, 0);
    EXPECT_EQ(tx.marks, (std::vector<std::string>{"faulted-s2"}));
    EXPECT_EQ(b.fsr.get(), kTF) << "STALLD: no stall";
    // A TYPE 0 bank faults at stage 2, so the IPA is kept. The same argument reads back as 0 in a
    // stage-1 bank.
    EXPECT_EQ(b.ipafar.get(), 0xABC000u);
}

TEST(SMMUv2ContextInterrupts, EachBankHasItsOwnLineOnTheLaterVersion) {
    fault_rig_t r;
    r.set_up();
    context_bank_t& b = r.clean_bank(5, kCFIE);
    b.cbar.write(0x10000 | (3u << 24));
    transaction_t tx;
    b.record_context_fault(tx, kTF, 0, 0, 0, 0, 0);
    EXPECT_EQ(r.interrupts.calls, (std::vector<std::string>{"5:5=1"}));
    // Clearing the fault status is enough to lower the line, with CFIE left set.
    b.fsr.write(0);
    EXPECT_EQ(r.interrupts.calls, (std::vector<std::string>{"5:5=1", "5:5=0"}));
    // Going away, the wish names no line: 65535, inaccessible, still asserted.
    ASSERT_EQ(r.wish.events.size(), 2u);
    EXPECT_EQ(r.wish.events[0], (std::vector<std::string>{"5", "5", "1", "1"}));
    EXPECT_EQ(r.wish.events[1], (std::vector<std::string>{"5", "65535", "0", "1"}));
    EXPECT_TRUE(r.streams.warning.str().empty());
}

// Version 7 with the security extension and NSNUMIRPTO 4: every move of an active interrupt.
TEST(SMMUv2ContextInterrupts, MovesOfAnActiveInterruptOnTheEarlierVersion) {
    const std::string id = "context_id:4";
    const struct {
        const char* what;
        uint32_t from_irpt;  // with the fault recorded and CFIE set
        uint32_t to_irpt;    // 0xFF: CFIE cleared instead
        std::vector<std::string> lines;
        std::string warning, error;
    } cases[] = {
        {"accessible, then none", 2, 0xFF, {"4:2=1", "4:2=0"}, "", ""},
        {"accessible, same", 2, 2, {"4:2=1"}, "", ""},
        {"accessible, redirected", 2, 3, {"4:2=1", "4:2=0", "4:3=1"},
         id + ": active interrupt redirected from 2 to 3", ""},
        {"accessible, to inaccessible", 2, 6, {"4:2=1", "4:2=0"}, "",
         id + ": active interrupt redirected from 2 to an inaccessible interrupt id (6)"},
        {"inaccessible, then none", 5, 0xFF, {}, id + ": active inaccessible interrupt (5) now deasserted", ""},
        {"inaccessible, to another", 5, 6, {},
         id + ": active inaccessible interrupt (5) changed to another inaccessible interrupt (6)", ""},
        {"inaccessible, now accessible", 5, 2, {"4:2=1"}, id + ": active inaccessible interrupt (5) is now accessible 2",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fault_rig_t r(7);
        r.set_up();
        context_bank_t& b = r.clean_bank(4, kCFIE);
        // The line is chosen before the fault is recorded, so the interrupt first becomes active
        // on from_irpt and the write after the fault is the one move under test.
        b.cbar.write(0x10000 | (c.from_irpt << 24));
        transaction_t tx;
        b.record_context_fault(tx, kTF, 0, 0, 0, 0, 0);
        if (c.to_irpt == 0xFF)
            b.sctlr.write(0);
        else
            b.cbar.write(0x10000 | (c.to_irpt << 24));
        EXPECT_EQ(r.interrupts.calls, c.lines);
        EXPECT_EQ(r.streams.warning.str(), c.warning);
        EXPECT_EQ(r.streams.error.str(), c.error);
    }
}

TEST(SMMUv2ContextInterrupts, SecureBanksBelowTheNonSecureLinesAreInaccessible) {
    fault_rig_t r(7);
    r.set_up();
    context_bank_t& b = r.clean_bank(6, kCFIE);  // secure: NSNUMCBO is 6
    b.cbar.write(0x10000 | (1u << 24));
    transaction_t tx;
    b.record_context_fault(tx, kTF, 0, 0, 0, 0, 0);
    // The low bits hold the line and bit 31 marks it as active but inaccessible.
    EXPECT_EQ(b.interrupt_state(), 0x80000001u);
    EXPECT_TRUE(r.interrupts.calls.empty());
    // An ordinary write, so the watchers run and the bank looks at its line again without a new
    // fault. NSNUMCBO stays 6, which keeps bank 6 secure.
    r.scr1.write(6 | (1u << 16));  // NSNUMIRPTO 1: line 1 is now the secure world's
    EXPECT_EQ(r.interrupts.calls, (std::vector<std::string>{"6:1=1"}));
}

TEST(SMMUv2ContextWorlds, TheEarlierVersionWarnsOfRegistersNotAtReset) {
    // The expected SCTLR text is cut where the CFIE value goes. It appears twice because the
    // register is printed in its stage-1 and its stage-2 view, one after the other.
    const std::string sctlr_views[] = {
        "SMMU_CBn_SCTLR_Stage1:[ UCI:0 NSCFG:nscfg_use_trans WACFG:waracfg_use_trans RACFG:waracfg_use_trans "
        "SHCFG:shcfg_use_trans MTCFG:0 MemAttr:memattr_so TRANSIENTCFG:transientcfg_use_trans Reserved2:0 ASIDPNE:0 "
        "UWXN:0 WXN:0 HUPCF:0 CFCFG:0 CFIE:",
        " CFRE:0 E:0 AFFD:0 AFE:0 TRE:0 M:0 ]-SMMU_CBn_SCTLR_Stage2:[ WACFG:waracfg_use_trans RACFG:waracfg_use_trans "
        "SHCFG:shcfg_use_trans FB:0 MemAttr:memattr_so BSU:bsu_no_effect PTW:0 HUPCF:0 CFCFG:0 CFIE:",
        " CFRE:0 E:0 AFFD:0 M:0 ]"};
    // CFIE alone or SS alone brings the warning. A fault bit without either, the third row, does
    // not, since it can neither raise an interrupt nor hold a transaction.
    const struct {
        uint32_t sctlr, fsr;
        const char* fsr_text;  // null: no warning
    } cases[] = {
        {kCFIE, 0, "SMMU_CBn_FSR:[ ]"},
        {0, kSS | kTF, "SMMU_CBn_FSR:[ SS:1 TF:1 ]"},
        {0, kTF, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fsr_text ? c.fsr_text : "none");
        fault_rig_t r(7);
        r.set_up();
        context_bank_t& b = r.clean_bank(4, c.sctlr);
        // Placed silently so that the watchers do not run and world_changed is the only thing that
        // acts on it.
        b.fsr.set_silently(c.fsr);
        b.world_changed();
        const std::string w = r.streams.warning.str();
        if (!c.fsr_text) {
            EXPECT_EQ(w, "");
            continue;
        }
        // FSR and SCTLR in their register texts, SCTLR in both of its views.
        const char* cfie = c.sctlr & kCFIE ? "1" : "0";
        EXPECT_EQ(w, "Context bank context_id:4 a context bank was swapped between\n"
                     "security worlds, but the context bank registers are not in the recommended\n"
                     "reset state:-\n"
                     "     " + std::string(c.fsr_text) + " expected to have SS == 0\n"
                     "     " + sctlr_views[0] + cfie + sctlr_views[1] + cfie + sctlr_views[2] +
                     " expected to have CFIE == 0 and CFRE == 0\n"
                     "This might lead to accidentally generating an interrupt into the destination\n"
                     "world that it might not expect.\n");
        EXPECT_EQ(b.sctlr.get(), c.sctlr) << "nothing changes";
        EXPECT_EQ(b.fsr.get(), c.fsr);
    }
}

TEST(SMMUv2ContextWorlds, TheLaterVersionClearsRw64AndReplaysWhenTheProductAsks) {
    fault_rig_t r;
    // Has to be set before set_up, like the other replay answers in these tests.
    r.product.replay_world = true;
    r.set_up();
    context_bank_t& b = r.clean_bank(4, kCFCFG);
    // Sets RW64 and MONC together, so the result 2 shows that the world change clears just bit 0.
    b.cba2r.write(3);
    transaction_t tx;
    tx.own = 4;
    b.record_context_fault(tx, kTF, 0, 0, 0, 0, 0);
    int32_t result = -1;
    b.stalled.wait_for_resume(result, true);
    b.world_changed();
    EXPECT_EQ(b.cba2r.get(), 2u) << "RW64 cleared, MONC kept";
    EXPECT_EQ(result, 2) << "retried";
    // The second field tells what forced the replay: 2 is a world change, while writes to CBAR and
    // CBA2R give 0 and 1.
    EXPECT_EQ(r.replay.events, (events_t{{"4", "2"}}));
}

TEST(SMMUv2ContextFaults, RegisterWritesReplayTheStallWhenTheProductAsks) {
    for (bool cbar : {true, false}) {
        SCOPED_TRACE(cbar);
        fault_rig_t r;
        // Just one of the two answers is yes, so a bank that asked about the wrong register would
        // not replay.
        r.product.replay_cbar = cbar;
        r.product.replay_cba2r = !cbar;
        r.set_up();
        context_bank_t& b = r.clean_bank(4, kCFCFG);
        r.replay.events.clear();  // the set-up's own writes, with nothing stalled
        transaction_t tx;
        tx.own = 4;
        b.record_context_fault(tx, kTF, 0, 0, 0, 0, 0);
        int32_t result = -1;
        b.stalled.wait_for_resume(result, true);
        if (cbar)
            b.cbar.write(0x10001);
        else
            b.cba2r.write(b.cba2r.get() ^ 1);
        // Both writes change the register's value, the VMID in one case and RW64 in the other,
        // because writing the same value again is no change to a watcher. The retry comes without
        // a write to RESUME.
        EXPECT_EQ(result, 2) << "retried";
        EXPECT_EQ(r.replay.events, (events_t{{"4", cbar ? "0" : "1"}}));
    }
}

TEST(SMMUv2ContextFaults, ResetReleasesTheStalledTransaction) {
    fault_rig_t r;
    r.set_up();
    context_bank_t& b = r.clean_bank(4, kCFCFG);
    transaction_t tx;
    tx.own = 4;
    b.record_context_fault(tx, kTF, 0, 0, 0, 0, 0);
    int32_t result = -1;
    b.stalled.wait_for_resume(result, true);
    // The reset drops the stall and wakes the waiter without choosing between terminate and retry.
    // It also forgets the pointer to result, so no later resume can write to a variable that is
    // gone.
    b.reset();
    EXPECT_EQ(b.stalled.pending_result, nullptr);
    EXPECT_EQ(result, 0) << "woken without a result";
    EXPECT_EQ(r.signals.signalled, (std::vector<std::string>{"context_id:4"}));
    EXPECT_EQ(b.fsr.get() & kSS, 0u);
}

// ---- set up by the register file ----

class interrupting_register_file_t : public smmuv2_test::test_register_file_t {
public:
    // The register file forwards the banks' interrupts here, in the same bank:line=level text as
    // the rig above.
    std::vector<std::string> lines;
    void raise_interrupt(uint16_t bank, uint32_t line, bool level) override {
        lines.push_back(std::to_string(bank) + ":" + std::to_string(line) + "=" + (level ? "1" : "0"));
    }
};

// The banks as a whole device uses them: nothing here calls their set_up directly. They are
// declared after the register file, so they are destroyed first.
struct file_rig_t {
    std::unique_ptr<smmuv2_test::chosen_product_t> product;
    smmuv2_test::recorded_tlb_t tlb;
    std::unique_ptr<interrupting_register_file_t> file = std::make_unique<interrupting_register_file_t>();
    std::unique_ptr<context_banks_t> banks = std::make_unique<context_banks_t>();
    // The TLB and the banks are handed over before configure and reset, which are what bring the
    // banks up. Seed and configuration are the same for two rigs built alike.
    explicit file_rig_t(uint32_t seed = 0x5EED) {
        smmuv2_test::product_choice_t c;
        // Eight stage-2-only banks and sixteen in all, so bank 9 below is one that can hold a
        // stage 1.
        c.idr1 = 0x30081310;  // NUMS2CB 8, NUMCB 16
        product = std::make_unique<smmuv2_test::chosen_product_t>(c);
        file->set_tlb(&tlb);
        file->set_context_banks(banks.get());
        file->configure(product.get(), seed, nullptr);
        file->reset();
    }
};

TEST(SMMUv2ContextBanks, TheRegisterFileSetsUpResetsAndMovesTheBanks) {
    file_rig_t a, b;
    for (unsigned i = 0; i < kContextBankCount; ++i) {
        EXPECT_EQ(a.banks->bank(i).exists(), i < 16) << i;
        EXPECT_EQ(a.banks->bank(i).ttbcr.get(), b.banks->bank(i).ttbcr.get()) << "one seed, one state";
    }
    EXPECT_EQ(a.banks->streams, &a.file->get_streams());
    // A fault with CFIE: the bank's own line, through the register file.
    context_bank_t& k = a.banks->bank(9);
    k.cbar.write(0x10000);
    // The fault status is cleared before CFIE is enabled, so that a status drawn at reset cannot
    // raise the line, and the record is emptied afterwards.
    k.fsr.write(0);
    k.sctlr.write(kCFIE);
    a.file->lines.clear();
    transaction_t tx;
    k.record_context_fault(tx, kTF, 0, 0, 0, 0, 0);
    EXPECT_EQ(a.file->lines, (std::vector<std::string>{"9:9=1"}));
    // NSNUMCBO from 16 to 8 moves banks 8 to 15 into the secure world: RW64 clears.
    k.cba2r.write(1);
    // Makes sure that RW64 really took the write; otherwise the check that it clears would prove
    // nothing.
    ASSERT_EQ(k.cba2r.get() & 1, 1u);
    // Replaces just the low byte, NSNUMCBO, and keeps the other fields. Bank 9 is then at or above
    // 8, so it changes world.
    a.file->SMMU_sCR1.write((a.file->SMMU_sCR1.value() & ~0xFFu) | 8);
    EXPECT_FALSE(k.is_non_secure());
    EXPECT_EQ(k.cba2r.get() & 1, 0u);
    // Bank 3 stays in its world throughout, so the new FAR has to come from the reset.
    const uint64_t before = a.banks->bank(3).far.get();
    a.file->reset();
    EXPECT_NE(a.banks->bank(3).far.get(), before) << "the register file's reset draws the banks again";
}

}  // namespace
