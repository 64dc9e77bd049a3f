// Commands executed on the architecture model: TLB invalidations by tag range and by address on
// a populated TLB leave exactly the entries they should, in their command and DVM forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "smmu/page_table_identifier.h"
#include "smmuv3/command_queues.h"
#include "vqm/environment.h"

using namespace smmuv3;
namespace id = SMMU::ptid;

namespace {

using streams_t = SMMU::recorded_streams_t;

// Each queue's memory is a vector; the PCIe side records what it was sent.
struct queues_t : command_queues_t, smmuv3_pcie_atc_invalidate_if {
    using command_queues_t::command_queues_t;
    // Each world's buffer holds 256 slots of 16 bytes, one command per slot. The tests write below
    // slot 64 and never grow the buffers, so a test that needs more than 256 slots has to enlarge
    // both.
    std::vector<uint8_t> memory = std::vector<uint8_t>(256 * 16), secure_memory = std::vector<uint8_t>(256 * 16);
    std::vector<uint64_t> sent;
    std::vector<uint32_t> sent_streams;
    // Serves the queue's fetches from the buffer of the world that asks. Every byte index is
    // masked on its own, so a read that runs over the end of the ring continues at its start. The
    // mask must stay below the buffer's 4096 bytes, because nothing here checks it.
    bool read_command_memory(bool non_secure, uint64_t mask, uint64_t offset, uint8_t* data, uint32_t length,
                             poison_record_t&) override {
        const std::vector<uint8_t>& m = non_secure ? memory : secure_memory;
        for (uint32_t i = 0; i < length; ++i)
            data[i] = m[(offset + i) & mask];
        // Reports success each time and leaves the poison record as it came, so fetches in these
        // tests neither fail nor carry poison.
        return true;
    }
    // Plays the endpoint but gives no answer: an invalidation stays in flight until a test passes
    // its tag to atc_invalidation_completed. The tag and the StreamID go into parallel vectors, so
    // index i of both belongs to the same invalidation.
    void atc_invalidate(const atc_invalidation_t& inv, uint64_t tag) override {
        sent.push_back(tag);
        sent_streams.push_back(inv.stream_id);
    }
    // Writes a command into its slot without telling the queue. The command is seen only once
    // cmdq_write_prod moves PROD past the slot, so tests fill the slots first and write PROD
    // afterwards. The slot must be below 256. For slot 2, word 0 lands at byte 32 and word 1 at
    // byte 40.
    void put(uint32_t slot, uint64_t w0, uint64_t w1 = 0, bool non_secure = true) {
        std::vector<uint8_t>& m = non_secure ? memory : secure_memory;
        std::memcpy(&m[slot * 16], &w0, 8);
        std::memcpy(&m[slot * 16 + 8], &w1, 8);
    }
};

// A model with its queues attached, built afresh for each case. The streams are declared before
// the model that gets their address, so they are destroyed after it. The destructor drops the
// queues, which refer to the model, before the holders, and both go while the model still exists.
struct rig_t {
    streams_t streams;
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    std::unique_ptr<queues_t> queues;
    // One holder per entry made by add, owned here as raw pointers and deleted in the destructor,
    // so an entry keeps its holder for the whole test.
    std::vector<SMMU::conditions_t*> holders;
    smmuv3::hazard_set none;
    bool configured = false;

    // The adjust function runs after the defaults are set and before the model is configured, so a
    // test can change single feature fields and keep the rest. It is called inside the constructor
    // only, so a lambda may capture the caller's locals by reference.
    explicit rig_t(uint32_t tlb_size = 64, const std::function<void(smmuv3_arch_features_if&)>& adjust = {}) {
        model->set_streams(&streams);
        smmuv3_arch_features_if f;
        f.SMMU_IDR0 = 1 | 2 | (1u << 9) | (1u << 18) | (1u << 12) | (3u << 2) | (1u << 17) | (1u << 24) | (1u << 10);
        // The low bits give a StreamID size of 6, so StreamIDs run from 0 to 63. The tests rely on
        // it: 0 to 47 are accepted where 48 invalidations are told apart, and 100 is refused as
        // too large.
        f.SMMU_IDR1 = 6 | (8u << 6) | (8u << 16) | (8u << 21);
        f.SMMU_IDR3 = 1u << 2;
        f.SMMU_IDR5 = 5 | (1u << 4);
        f.SMMU_AIDR = 0;
        f.SMMU_S_IDR1 = (1u << 31) | 6;
        f.SMMU_S_IDR0 = 1u << 24;
        f.size_of_tlb = tlb_size;
        if (adjust) adjust(f);
        // Kept in a member because a fatal gtest assertion cannot be used in a constructor. Tests
        // check it first and print the recorded error stream when it is false.
        configured = model->configure_from_features(f);
        model->reset();
        f.cmdq_max_number_of_commands_to_buffer = 64;
        f.imp_def_reset_unknown_fields_to_zero = true;
        // The queues take the model by reference and then go through attach, configure and reset
        // in this order. Tests that replace the queues repeat the same four steps.
        queues.reset(new queues_t(*model));
        queues->attach();
        queues->configure();
        queues->reset();
    }
    ~rig_t() {
        queues.reset();
        for (SMMU::conditions_t* h : holders)
            delete h;
    }
    // Puts one 4 KiB leaf entry into the TLB and returns it so that the test can look at it after
    // an invalidation. Both ends of the range are inclusive, as in 0x1000 to 0x1FFF, and the
    // output range equals the input range. The tag alone says which world, ASID and VMID the entry
    // belongs to.
    SMMU::v3_tlb_entry_t* add(SMMU::page_table_id_t tag, uint64_t lo, uint64_t hi) {
        SMMU::v3_tlb_t& tlb = model->tlb();
        SMMU::v3_tlb_entry_t* e = tlb.acquire();
        e->result.identifier = tag;
        e->result.usable_lo = e->result.output_lo = lo;
        e->result.usable_hi = e->result.output_hi = hi;
        e->result.granule = 12;
        e->result.level = 3;
        // A conditions object of its own makes each entry held independently of the others. An
        // invalidated entry is therefore still in use, and its pointer can be asked is_zombie
        // afterwards.
        holders.push_back(new SMMU::conditions_t);
        tlb.fill(false, e, 1, *holders.back(), none, 0);
        return e;
    }
    // Runs a single command directly, without queue memory, PROD or CONS. The completion handed
    // over is that of the same world's queue, so whatever the command has to wait for is tied to
    // that queue's next CMD_SYNC.
    void execute(bool ns, uint64_t w0, uint64_t w1 = 0) {
        fetched_command_t c;
        c.command.words[0] = w0;
        c.command.words[1] = w1;
        // Bit 63 of a command id marks the Non-secure queue. The tests further down read the world
        // back with a shift by 63.
        c.id = ns ? uint64_t(1) << 63 : 0;
        queues->execute_command(ns, queues->queue(ns).get_cmd_sync_completion(), c);
    }
};

} // namespace

// Each case runs one command on a TLB that holds all ten entries and compares the complete pattern
// of survivors. An invalidation that removes too much fails just like one that removes too little.
TEST(CommandExecution, InvalidationsLeaveTheEntriesOutsideTheirScope) {
    // Most entries cover the same page, 0x40000000 to 0x40000FFF, and differ only in their tag, so
    // an invalidation by address has to tell them apart by tag.
    const uint64_t page = 0x40000000;
    struct entry_t {
        const char* name;
        SMMU::page_table_id_t tag;
        uint64_t offset;  // the EL2 entries on pages of their own
    } const entries[] = {
        {"ns asid 5 vmid 0", id::make(id::ns_asid, 5, 0), 0},
        {"ns asid 6 vmid 0", id::make(id::ns_asid, 6, 0), 0},
        {"ns asid 5 vmid 1", id::make(id::ns_asid, 5, 1), 0},
        {"ns global vmid 0", id::make(id::ns_global, 0, 0), 0},
        {"ns stage 2 vmid 0", id::make(id::stage2_only, 0, 0), 0},
        {"hyp", id::make(id::hyp), 0x10000},
        {"s hyp", id::make(id::s_hyp), 0x10000},
        {"el3", id::kEl3, 0},
        {"s asid 5 vmid 0", id::make(id::s_asid, 5, 0), 0},
        {"s global vmid 0", id::make(id::s_global, 0, 0), 0},
    };
    // Word 0 holds the opcode in its low byte, the VMID from bit 32 and the ASID from bit 48; word
    // 1 holds the address. In "NH_VA at the page" with ASID 5 the result 0110111111 loses letters
    // 0 and 3: the ASID 5 entry and the global one of VMID 0, which matches an address under any
    // ASID. NH_ASID 5 leaves that global entry alone.
    struct case_t {
        const char* what;
        // Selects the queue's world. The opcodes 0x11 and 0x13 occur with both values and remove
        // only entries of the chosen world: 0x11 with ASID 5 takes letter 0 from the Non-secure
        // side and letter 8 from the Secure side.
        bool ns;
        uint64_t w0, w1;
        const char* survivors;  // one letter per entry: 1 stays, 0 goes
    } cases[] = {
        {"NH_ASID 5", true, 0x11 | (5ull << 48), 0, "0111111111"},
        {"NH_ASID 5 vmid 1", true, 0x11 | (5ull << 48) | (1ull << 32), 0, "1101111111"},
        {"NH_ALL vmid 0", true, 0x10, 0, "0010111111"},
        {"NH_VA at the page", true, 0x12 | (5ull << 48), page, "0110111111"},
        {"NH_VA elsewhere", true, 0x12 | (5ull << 48), page + 0x10000, "1111111111"},
        {"NH_VAA at the page", true, 0x13, page, "0010111111"},
        {"S12_VMALL vmid 0", true, 0x28, 0, "0010011111"},
        {"S2_IPA at the page", true, 0x2A, page, "1111011111"},
        {"NSNH_ALL", true, 0x30, 0, "0000011111"},
        {"EL2_ALL", true, 0x20, 0, "1111101111"},
        {"S_EL2_ALL", false, 0x50, 0, "1111110111"},
        {"EL3_ALL", false, 0x18, 0, "1111111011"},
        {"Secure NH_ASID 5", false, 0x11 | (5ull << 48), 0, "1111111101"},
        {"SNH_ALL", false, 0x60, 0, "1111111100"},
        {"EL3_VA at the page", false, 0x1A, page, "1111111011"},
        {"EL2_ASID 5", true, 0x21 | (5ull << 48), 0, "1111111111"},
        {"EL2_VA at the hyp page", true, 0x22, page + 0x10000, "1111101111"},
        {"EL2_VA elsewhere", true, 0x22, page, "1111111111"},
        {"EL2_VAA at the hyp page", true, 0x23, page + 0x10000, "1111101111"},
        {"S_EL2_ASID 5", false, 0x51 | (5ull << 48), 0, "1111111111"},
        {"S_EL2_VA at the hyp page", false, 0x52, page + 0x10000, "1111110111"},
        {"S_EL2_VAA at the hyp page", false, 0x53, page + 0x10000, "1111110111"},
        {"S_S12_VMALL vmid 0", false, 0x58, 0, "1111111100"},
        {"S_S2_IPA at the page", false, 0x5A, page, "1111111111"},
        {"Secure NH_VAA at the page", false, 0x13, page, "1111111100"},
    };
    // The addresses called elsewhere are not empty ground. NH_VA at 0x40010000 hits the page of
    // both hyp entries, and EL2_VA at 0x40000000 hits the page of the other eight. Nothing may go
    // in either case, which shows that a matching address does not suffice without a matching tag.
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig per case, since the entries removed by one command would otherwise be missing
        // for the next.
        rig_t r;
        ASSERT_TRUE(r.configured) << r.streams.error.str();
        // Filled in table order, so letter i of the result speaks of entries[i].
        std::vector<SMMU::v3_tlb_entry_t*> held;
        for (const entry_t& e : entries)
            held.push_back(r.add(e.tag, page + e.offset, page + e.offset + 0xFFF));
        r.execute(c.ns, c.w0, c.w1);
        std::string got;
        for (SMMU::v3_tlb_entry_t* e : held)
            got += e->is_zombie() ? '0' : '1';
        EXPECT_EQ(got, c.survivors);
    }
}

// The two entries differ only in their ASID, so the surviving one shows that the DVM form honours
// the tag as the queued command does. The call takes no completion; the pending work is tied to
// the model's current DVM hazard instead, which must exist afterwards.
TEST(CommandExecution, DvmFormRemovesTheSameEntriesUnderTheDvmMarker) {
    rig_t r;
    SMMU::v3_tlb_entry_t* a = r.add(id::make(id::ns_asid, 5, 0), 0x1000, 0x1FFF);
    SMMU::v3_tlb_entry_t* b = r.add(id::make(id::ns_asid, 6, 0), 0x1000, 0x1FFF);
    command_t c;
    c.words[0] = 0x11 | (5ull << 48);
    r.queues->execute_dvm_invalidation(true, c);
    EXPECT_TRUE(a->is_zombie());
    EXPECT_FALSE(b->is_zombie());
    ASSERT_NE(r.model->dvm_hazards().current(), nullptr);
}

TEST(CommandExecution, AtcInvalidationHoldsTheCmdSyncUntilTheEndpointAnswers) {
    rig_t r;
    ASSERT_TRUE(r.configured) << r.streams.error.str();
    // The queues object is the endpoint as well, so what the generator sends ends up in its sent
    // vector.
    r.queues->atc().set_atc_invalidate_target(r.queues.get());
    // The size is an exponent: 7 gives a ring of 128 commands, 2048 bytes, which fits the
    // 4096-byte buffer. This test has up to 34 commands waiting at once.
    r.queues->cmdq_set_size(true, 7);
    r.queues->cmdq_control(true, false, false, true);
    // SMMU_CR0.SMMUEN 0: the invalidation is a no-op and nothing waits.
    r.queues->put(0, 0x40 | (3ull << 32));
    r.queues->put(1, 0x46);
    r.queues->cmdq_write_prod(true, 2);
    r.queues->run_pending_work();
    EXPECT_TRUE(r.queues->sent.empty());
    // Both commands are consumed in a single run. The invalidation was dropped, so the CMD_SYNC
    // found nothing to wait for.
    EXPECT_EQ(r.queues->cmdq_read_cons(true), 2u);
    // With SMMUEN 1 the CMD_SYNC waits for the answer; 33 invalidations keep 32 in flight.
    r.model->registers().bank().storage(v3::kSMMU_CR0).set_silently(1 | 8);
    // Slots 2 to 34 take the 33 invalidations, following the two commands already consumed, and
    // slot 35 takes the CMD_SYNC. PROD therefore moves to 36, one past the last command.
    for (uint32_t i = 0; i < 33; ++i)
        r.queues->put(2 + i, 0x40 | (3ull << 32));
    r.queues->put(35, 0x46);
    r.queues->cmdq_write_prod(true, 36);
    r.queues->run_pending_work();
    EXPECT_EQ(r.queues->sent.size(), 32u);
    EXPECT_EQ(r.queues->atc().pending(), 1u);
    // CONS has passed all the invalidations, including the one not yet sent: a command counts as
    // consumed once the generator accepts it. Only the CMD_SYNC in slot 35 holds the queue.
    EXPECT_EQ(r.queues->cmdq_read_cons(true), 35u) << "CONS on the CMD_SYNC";
    // The loop needs a copy, because an answer frees a place and lets the waiting invalidation go
    // out. That appends to sent and could move its storage under an iterator.
    const std::vector<uint64_t> first(r.queues->sent);
    for (uint64_t tag : first)
        r.queues->atc().atc_invalidation_completed(tag);
    r.queues->run_pending_work();
    EXPECT_EQ(r.queues->sent.size(), 33u);
    EXPECT_EQ(r.queues->cmdq_read_cons(true), 35u) << "the last one is still out";
    // The last tag is the 33rd invalidation, which got its place from one of the answers above.
    // With it answered nothing is in flight and the CMD_SYNC can complete.
    r.queues->atc().atc_invalidation_completed(r.queues->sent.back());
    r.queues->run_pending_work();
    EXPECT_EQ(r.queues->cmdq_read_cons(true), 36u);
}

// Invalidations that find 32 in flight wait in their queue's list and leave, one per answer, in
// the order the generator's seeded draws give: a list at even odds while both hold some, then an
// invalidation of it, whose place the list's last one takes.
TEST(CommandExecution, WaitingAtcInvalidationsLeaveInTheSeededOrder) {
    rig_t r;
    ASSERT_TRUE(r.configured) << r.streams.error.str();
    r.queues->atc().set_atc_invalidate_target(r.queues.get());
    // Bit 0 is SMMUEN. The value is written straight into the register's storage.
    r.model->registers().bank().storage(v3::kSMMU_CR0).set_silently(1 | 8);
    r.model->registers().bank().storage(v3::kSMMU_S_CR0).set_silently(1 | 8);
    // Both queues are live in this test, each with its own memory and its own PROD, so the slot
    // numbers of the two worlds are independent.
    for (bool ns : {true, false}) {
        r.queues->cmdq_set_size(ns, 7);
        r.queues->cmdq_write_prod(ns, 0);
        r.queues->cmdq_control(ns, false, false, true);
    }
    // StreamIDs 0-31 fill the places (the queue issues a batch in an order of its own); 32-39
    // from the Non-secure queue and 40-47 from the Secure one then wait, one command at a time.
    for (uint32_t i = 0; i < 32; ++i)
        r.queues->put(i, 0x40 | (uint64_t(i) << 32));
    r.queues->cmdq_write_prod(true, 32);
    r.queues->run_pending_work();
    ASSERT_EQ(r.queues->sent.size(), 32u);
    // Running the work after every single command fixes the order in which the waiting lists grow.
    // The expected order depends on positions in these lists, so a batch here would make it
    // unpredictable.
    for (uint32_t i = 32; i < 48; ++i) {
        const bool ns = i < 40;
        // The Non-secure queue goes on at slot 32 behind its first batch. The Secure queue is
        // still empty, so StreamID 40 goes into its slot 0 and 47 into slot 7.
        const uint32_t slot = ns ? i : i - 40;
        r.queues->put(slot, 0x40 | (uint64_t(i) << 32), 0, ns);
        r.queues->cmdq_write_prod(ns, slot + 1);
        r.queues->run_pending_work();
    }
    ASSERT_EQ(r.queues->atc().pending(), 16u) << r.streams.warning.str();

    // The same rule over the seed the model gave the generator: rand48, a draw of two steps.
    uint64_t state = r.model->atc_invalidate_seed();
    // Steps the 48-bit state twice and returns 32 bits: the first step shifted right by 17
    // supplies the low 31 bits, and bit 31 of the second step becomes the top bit. The state is
    // captured by reference, so each call goes on where the last one stopped.
    const auto draw = [&state] {
        const uint64_t a = (state * 0x5DEECE66Dull + 11) & 0xFFFFFFFFFFFFull;
        state = (a * 0x5DEECE66Dull + 11) & 0xFFFFFFFFFFFFull;
        return uint32_t(a >> 17) | uint32_t(state & 0x80000000u);
    };
    // The first 32 went at once, each a draw from a list of one.
    std::vector<uint32_t> expected(r.queues->sent_streams);
    // A draw from a list of one always picks index 0 but still moves the generator on, so the 32
    // draws have to be spent here or all later picks would be shifted. The order in which the
    // first 32 went out is copied from the record, not predicted.
    for (uint32_t i = 0; i < 32; ++i)
        draw();
    std::vector<uint32_t> lists[2];  // Secure, Non-secure
    for (uint32_t i = 32; i < 48; ++i)
        lists[i < 40 ? 1 : 0].push_back(i);
    while (!lists[0].empty() || !lists[1].empty()) {
        // When only one list has entries it is taken without a draw. An additional draw here would
        // put the sequence out of step with the generator.
        unsigned q = lists[0].empty() ? 1 : 0;
        if (!lists[0].empty() && !lists[1].empty())
            q = draw() % 100 < 50 ? 1 : 0;
        // The place is drawn after the list, so a round costs two draws while both lists hold some
        // and one draw after that.
        const std::size_t at = draw() % lists[q].size();
        expected.push_back(lists[q][at]);
        // Example: at index 2 of 32 to 39 the pick is 34, and 39 moves into its place, leaving 32,
        // 33, 39, 35, 36, 37, 38. Erasing in the middle would keep the order and give different
        // later picks. For the last index the entry is copied onto itself and then removed.
        lists[q][at] = lists[q].back();
        lists[q].pop_back();
    }
    // Each answer frees one place, which one waiting invalidation takes during the call itself,
    // without run_pending_work. The tag is read by index on each round, so growth of the vector
    // does no harm.
    for (std::size_t answered = 0; answered < 16; ++answered)
        r.queues->atc().atc_invalidation_completed(r.queues->sent[answered]);
    EXPECT_EQ(r.queues->sent_streams, expected);
    EXPECT_EQ(r.queues->atc().pending(), 0u);
    // The sixteen answers were matched by sixteen sends, so all 32 places are still taken.
    EXPECT_EQ(r.queues->atc().in_flight(), 32u);
}

// A validation harness's observer hears every CMD_ATC_INV: the reason bits of a no-op, or its
// acceptance, each with the command's id and CONS.
TEST(CommandExecution, AtcInvalidationsTellTheObserverTheirOutcome) {
    // Turns each outcome into a line of text: the outcome, the top bit of the id as the world (1
    // for Non-secure), CONS and, for a no-op, the reason bits. The other callbacks are overridden
    // only because the interface asks for them.
    struct log_t : cmdq_observer_if {
        std::vector<std::string> lines;
        void cons_moved(bool, uint32_t, uint32_t) override {}
        void cmd_sync_issuing(cmd_id_t, uint32_t, const command_t&) override {}
        void cmd_sync_completing(cmd_id_t, uint32_t, const command_t&, uint32_t) override {}
        void cmd_sync_completing_in(bool, uint32_t, const command_t&) override {}
        void atc_inv_nopped(cmd_id_t id, uint32_t cons, uint32_t reasons) override {
            lines.push_back("nopped " + std::to_string(id >> 63) + " " + std::to_string(cons) + " " +
                            std::to_string(reasons));
        }
        void atc_inv_accepted(cmd_id_t id, uint32_t cons) override {
            lines.push_back("accepted " + std::to_string(id >> 63) + " " + std::to_string(cons));
        }
    } log;
    rig_t r;
    ASSERT_TRUE(r.configured) << r.streams.error.str();
    r.queues->set_observer(&log);
    r.queues->atc().set_atc_invalidate_target(r.queues.get());
    r.queues->cmdq_set_size(true, 7);
    r.queues->cmdq_control(true, false, false, true);
    r.queues->put(0, 0x40 | (3ull << 32));  // SMMUEN 0
    r.queues->cmdq_write_prod(true, 1);
    r.queues->run_pending_work();
    r.model->registers().bank().storage(v3::kSMMU_CR0).set_silently(1 | 8);
    r.queues->put(1, 0x40 | (3ull << 32));
    r.queues->cmdq_write_prod(true, 2);
    r.queues->run_pending_work();
    // SMMUEN 0 and a StreamID beyond 2^SIDSIZE: one no-op with both reasons.
    command_t beyond;
    beyond.words[0] = 0x40 | (100ull << 32);
    // The call goes to the generator directly, with id 5 and CONS 9, which must reach the observer
    // unchanged; bit 63 of 5 is clear, hence the 0 in the last line. SMMU_CR0 has SMMUEN set by
    // now, so the first reason comes from the false passed as the first argument. Bits 1 and 2
    // together give the 3.
    EXPECT_EQ(r.queues->atc().accept_CMD_ATC_INV(false, nullptr, 5, 9, beyond),
              atc_nop::smmuen_0 | atc_nop::streamid_too_large);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"nopped 1 0 1", "accepted 1 1", "nopped 0 9 3"}));
    // The observer is a local object, so it is taken off before the test ends.
    r.queues->set_observer(nullptr);
}

// ATS belongs to the Non-secure world: a CMD_ATC_INV from either queue is a no-op exactly when the
// Non-secure SMMU_CR0.SMMUEN is 0, whatever the Secure SMMUEN says.
TEST(CommandExecution, AtcInvalidationsFollowTheNonSecureSmmuen) {
    // The two SMMUEN bits are opposite in every row. A generator that looked at the register of
    // the issuing queue's world would get both Secure rows wrong.
    struct Case {
        bool ns_queue;
        uint32_t cr0, s_cr0;
        bool sent;
    } cases[] = {
        {false, 0, 1, false}, {false, 1, 0, true}, {true, 1, 0, true}, {true, 0, 1, false},
    };
    for (const Case& c : cases) {
        rig_t r;
        ASSERT_TRUE(r.configured) << r.streams.error.str();
        r.queues->atc().set_atc_invalidate_target(r.queues.get());
        // Bit 3 is set in both registers for every row, so only SMMUEN varies.
        r.model->registers().bank().storage(v3::kSMMU_CR0).set_silently(c.cr0 | 8);
        r.model->registers().bank().storage(v3::kSMMU_S_CR0).set_silently(c.s_cr0 | 8);
        r.queues->cmdq_set_size(c.ns_queue, 7);
        r.queues->cmdq_control(c.ns_queue, false, false, true);
        r.queues->put(0, 0x40 | (3ull << 32), 0, c.ns_queue);
        r.queues->cmdq_write_prod(c.ns_queue, 1);
        r.queues->run_pending_work();
        EXPECT_EQ(r.queues->sent.size(), c.sent ? 1u : 0u)
            << (c.ns_queue ? "Non-secure" : "Secure") << " queue, CR0 " << c.cr0 << ", S_CR0 " << c.s_cr0
            << r.streams.warning.str();
    }
}

// The host gives the model its ends of ATC invalidations and PRI responses; the model hands them
// to the queues it is wired with, those already attached and those attached later.
TEST(CommandExecution, TheModelHandsTheHostsPcieEndsToItsQueues) {
    // One object takes both roles and keeps the streams apart, so an invalidation delivered as a
    // response, or the reverse, would show up in the wrong vector.
    struct host_t : smmuv3_pcie_atc_invalidate_if, smmuv3_pcie_priq_resp_if {
        std::vector<uint32_t> atc_streams, pri_streams;
        void atc_invalidate(const atc_invalidation_t& inv, uint64_t) override { atc_streams.push_back(inv.stream_id); }
        void priq_response(const command_queues_t::pri_response_t& p) override { pri_streams.push_back(p.stream_id); }
    };
    for (bool queues_attached_later : {false, true}) {
        SCOPED_TRACE(queues_attached_later ? "queues attached later" : "queues already attached");
        rig_t r(64, [](smmuv3_arch_features_if& f) { f.SMMU_IDR0 |= 1u << 16; });  // with PRI
        ASSERT_TRUE(r.configured) << r.streams.error.str();
        host_t host;
        r.model->set_atc_invalidate(&host);
        r.model->set_priq_response(&host);
        // The replacement queues are built after the host gave its ends to the model and are told
        // nothing by the test. They can reach the host only through what the model kept.
        if (queues_attached_later) {
            r.queues.reset(new queues_t(*r.model));
            r.queues->attach();
            r.queues->configure();
            r.queues->reset();
        }
        r.model->registers().bank().storage(v3::kSMMU_CR0).set_silently(1 | 8);
        r.queues->cmdq_set_size(true, 7);
        r.queues->cmdq_control(true, false, false, true);
        r.queues->put(0, 0x40 | (3ull << 32));
        // The PRI response names StreamID 5 while the invalidation names 3, so the two
        // expectations below cannot be met by the same command.
        r.queues->put(1, 0x41 | (5ull << 32), 2ull << 12);
        r.queues->cmdq_write_prod(true, 2);
        r.queues->run_pending_work();
        EXPECT_EQ(host.atc_streams, std::vector<uint32_t>{3}) << r.streams.warning.str();
        EXPECT_EQ(host.pri_streams, std::vector<uint32_t>{5}) << r.streams.warning.str();
        // The rig's queues could act as an endpoint too but were not set as the target here, so
        // they must have recorded nothing.
        EXPECT_TRUE(r.queues->sent.empty());
    }
}

namespace {

// Collects trace records as plain numbers: events[n][i] is field i of the nth record. It is
// registered by address, so it has to outlive its registration.
struct Listener {
    std::vector<std::vector<uint64_t>> events;
    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        std::vector<uint64_t> f;
        for (uint32_t i = 0; i < ec->getNumFields(); ++i) {
            // Starts at zero because narrower fields fill only the low bytes, on a little-endian
            // host. A field must not be wider than 8 bytes, or the copy would run past the
            // variable; text fields need a listener of their own.
            uint64_t v = 0;
            std::memcpy(&v, rec + ec->getFieldOffset(i), ec->getField(i)->getSize());
            f.push_back(v);
        }
        static_cast<Listener*>(u)->events.push_back(f);
    }
};

} // namespace

// The generator's four sources are classes of their own, published under their names.
TEST(CommandExecution, TheAtcInvalidationSourcesAreTheGeneratorsClasses) {
    rig_t r;
    ASSERT_TRUE(r.configured) << r.streams.error.str();
    mfw::ComponentTrace trace("SMMUv3", "");
    r.model->register_trace_sources(&trace, nullptr);
    using g = atc_invalidate_generator_t;
    // The casts are part of the test: they compile only if each accessor returns something that
    // converts to the generator's nested class. The loop then checks that the lookup by name gives
    // that very object, not another source of the same name.
    const struct {
        RZO::v1::TraceSource* source;
        const char* name;
    } cases[] = {
        {static_cast<g::atc_inv_nop_trace_t*>(&r.model->atc_inv_nop_trace()), "atc_inv_nop"},
        {static_cast<g::atc_inv_trace_t*>(&r.model->atc_inv_trace()), "smmu_atc_inv"},
        {static_cast<g::atc_inv_completed_trace_t*>(&r.model->atc_inv_completed_trace()), "smmu_atc_inv_completed"},
        {static_cast<g::atc_inv_strange_trace_t*>(&r.model->atc_inv_strange_trace()),
         "ArchMsg.Warning.atc_inv_strange"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trace.getTraceSourceByName(c.name), c.source) << c.name;
}

TEST(CommandExecution, AtcInvalidationsReachTheirTraceSources) {
    // Every test here that registers a trace callback begins with these two calls, before it
    // builds its rig, so the bypass setting of the surrounding environment does not carry over
    // into it.
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    rig_t r;
    ASSERT_TRUE(r.configured) << r.streams.error.str();
    mfw::ComponentTrace trace("SMMUv3", "");
    r.model->register_trace_sources(&trace, nullptr);
    // Here sent is the listener on the trace source, while r.queues->sent is the endpoint's list
    // of tags. The two are used side by side below.
    Listener nop, sent, done;
    // The mask has one bit per field. Eight bits ask for fields 0 to 7, so index 7, the reasons,
    // is the last one of the no-op record; the other two sources have 11 and 6 fields.
    RZO::v1::EventClass* ec[] = {r.model->atc_inv_nop_trace().getEventClass((1u << 8) - 1),
                                 r.model->atc_inv_trace().getEventClass((1u << 11) - 1),
                                 r.model->atc_inv_completed_trace().getEventClass((1u << 6) - 1)};
    Listener* l[] = {&nop, &sent, &done};
    for (int i = 0; i < 3; ++i)
        ec[i]->RegisterCallback(&Listener::on, l[i]);
    r.queues->atc().set_atc_invalidate_target(r.queues.get());
    r.queues->cmdq_set_size(true, 7);
    r.queues->cmdq_control(true, false, false, true);
    // SMMUEN 0: a no-op with its reason, and G as the command holds it, without SSV too.
    r.queues->put(0, 0x40 | (3ull << 32) | (1u << 9));
    r.queues->cmdq_write_prod(true, 1);
    r.queues->run_pending_work();
    ASSERT_EQ(nop.events.size(), 1u);
    EXPECT_EQ(nop.events[0][7], 1u) << "smmuen-0";
    EXPECT_EQ(nop.events[0][2], 3u);
    EXPECT_EQ(nop.events[0][3], 0xFFFFFFFFu) << "no SubstreamID";
    EXPECT_EQ(nop.events[0][6], 1u) << "global: G";
    EXPECT_EQ(nop.events[0][0] >> 63, 1u) << "from the Non-secure queue";
    // SMMUEN 1: two sent, counted with themselves; the first times out. Without SSV the sent
    // invalidation is not global, whatever G says.
    r.model->registers().bank().storage(v3::kSMMU_CR0).set_silently(1 | 8);
    // Word 1 joins the address 0x10000 with a Size of 2. That means 4 KiB shifted left by 2, or 16
    // KiB, which the trace gives as 12 + 2 = 14.
    r.queues->put(1, 0x40 | (3ull << 32) | (1u << 9), 0x10000 | 2);
    r.queues->put(2, 0x40 | (3ull << 32));
    r.queues->cmdq_write_prod(true, 3);
    r.queues->run_pending_work();
    ASSERT_EQ(sent.events.size(), 2u);
    EXPECT_EQ(sent.events[0][1], 1u) << "CONS";
    EXPECT_EQ(sent.events[0][4], 0x10000u);
    EXPECT_EQ(sent.events[0][5], 14u) << "log2 of the size in bytes";
    EXPECT_EQ(sent.events[0][6], 0u) << "not global without a SubstreamID";
    // Field 8 counts the Non-secure invalidations in flight including the one being sent, hence 1
    // and then 2. Field 7 is the Secure count.
    EXPECT_EQ(sent.events[0][8], 1u);
    EXPECT_EQ(sent.events[1][8], 2u);
    EXPECT_EQ(sent.events[1][7], 0u) << "none from the Secure queue";
    // The second argument is the endpoint's response, and 2 stands for a timeout.
    r.queues->atc().atc_invalidation_completed(r.queues->sent[0], 2);
    ASSERT_EQ(done.events.size(), 1u);
    // Both records carry the id of the command, which is how a completion is matched to its
    // sending.
    EXPECT_EQ(done.events[0][0], sent.events[0][0]);
    EXPECT_EQ(done.events[0][1], 2u) << "timeout";
    EXPECT_EQ(done.events[0][3], 1u) << "counted without itself";
    // A dispatch with nothing waiting sends nothing.
    r.queues->atc().dispatch_atc_invalidation();
    EXPECT_EQ(sent.events.size(), 2u);
    EXPECT_EQ(r.queues->atc().in_flight(), 1u);
    // The listeners are locals, so their callbacks are removed before they go out of scope.
    for (int i = 0; i < 3; ++i)
        ec[i]->UnregisterCallback(&Listener::on, l[i]);
}

// A host that binds gets its RAS hooks the error-record window of the register file and the
// poison of the model's own reads, its event hook told of the events of both queues, the model's
// printer unless it brought one, and the two register views (software's first, returned).
TEST(CommandExecution, ABoundHostGetsItsHooksThePrinterAndTheRegisterViews) {
    // A register of 4 bytes that reads as a fixed value, so a read through the hook can be told
    // from the 0 that the model gives for an unclaimed offset.
    struct window_t : window_register_if {
        unsigned bytes() const override { return 4; }
        uint64_t read(bool) override { return 0x5A5A; }
        void write(unsigned, unsigned, uint64_t, bool) override {}
        std::ostream& print(std::ostream& os, uint64_t v) const override { return os << v; }
    };
    struct ras_t : host_ras_hooks_if {
        std::vector<uint64_t> poisoned;
        // Returning false leaves the access to the model, returning true says it has been
        // answered. Only offset 0x1000 is claimed, and only with a transaction present, so
        // SMMU_CR0ACK must still come from the model's own registers.
        bool ras_window_access(uint32_t key, v3_register_access_t& a) override {
            if (key != 0x1000 || !a.transaction) return false;
            // The window lives on the stack, so it serves this one access and is gone when the
            // call returns.
            window_t w;
            read_ras_window(a, w);
            return true;
        }
        void consumed_poison(uint32_t, bool, uint64_t address, const poison_annotations_t&) override {
            poisoned.push_back(address);
        }
    };
    struct events_t : event_observer_if {
        std::vector<std::string> posted;
        void event_posted(const pending_event_t& e, bool non_secure) override {
            posted.push_back(std::to_string(e.trans_id) + (non_secure ? " ns" : " s"));
        }
    };
    struct own_printer_t : print_stuff_if {
        std::ostream& print_register(std::ostream& os, std::size_t, uint64_t) override { return os << "own"; }
    };
    // Mode 0 checks the defaults, mode 1 hooks bound while the queues are attached, and mode 2
    // hooks bound while there are none, which the model has to keep for the queues that come
    // later.
    for (int mode : {0, 1, 2}) {
        const bool given = mode != 0;
        SCOPED_TRACE(mode == 0 ? "no hooks" : mode == 1 ? "hooks given" : "hooks given before the queues exist");
        rig_t r;
        ASSERT_TRUE(r.configured) << r.streams.error.str();
        ras_t ras;
        events_t events;
        own_printer_t own;
        host_binding_t b;
        if (given) {
            b.ras_hooks = &ras;
            b.eventq_hook = &events;
            b.printer = &own;
        }
        if (mode == 2)
            r.queues.reset();
        // The binding works in both directions: the hooks go in, and the model writes the register
        // views into the same object, as well as a printer when the host left that empty.
        register_view_if* view = r.model->bind_host(b);
        if (mode == 2) {
            r.queues.reset(new queues_t(*r.model));
            r.queues->attach();
            r.queues->configure();
            r.queues->reset();
        }
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view, b.register_views[0]);
        ASSERT_NE(b.register_views[1], nullptr);
        EXPECT_NE(b.register_views[0], b.register_views[1]);

        // Both views reach the registers; the unclaimed offset is the RAS hooks' when given.
        uint32_t data[2] = {0, 0};
        // View 0 is read with an ordinary Non-secure access, view 1 with the DEBUG attribute as
        // well. Each must give the same two values.
        for (unsigned v = 0; v < 2; ++v) {
            for (const uint64_t offset : {uint64_t(0x24), uint64_t(0x1000)}) {
                uint8_t buf[8] = {};
                pv::TransactionRecord rec;
                pv::setTransactionAccessSize(rec, 4);
                rec.data = buf;
                pv::TransactionAttributes a;
                a.setBit(pv::TransactionAttributes::NON_SECURE, true);
                if (v == 1) a.setBit(pv::TransactionAttributes::DEBUG, true);
                pv::ReadTransaction tx(offset, &rec, &a);
                EXPECT_TRUE(b.register_views[v]->read(tx).isOK());
                // The access is 4 bytes wide, so only that much of the 8-byte buffer is taken:
                // slot 0 for SMMU_CR0ACK, slot 1 for the offset of the RAS window.
                std::memcpy(&data[offset == 0x24 ? 0 : 1], buf, 4);
            }
            EXPECT_EQ(data[0], uint32_t(r.model->registers().get(v3::kSMMU_CR0ACK))) << "view " << v;
            EXPECT_EQ(data[1], given ? 0x5A5Au : 0u) << "view " << v;
        }

        // One event is posted to each world's queue, with transaction ids 7 and 8. The observer
        // must hear both in order, each with the right world.
        const uint64_t record[4] = {0x10, 0, 0, 0};
        r.queues->post_event(true, record, 7);
        r.queues->post_event(false, record, 8);
        EXPECT_EQ(events.posted, given ? (std::vector<std::string>{"7 ns", "8 s"}) : std::vector<std::string>{});

        r.model->report_consumed_poison({1, 0, true, 0x4000, poison_annotations_t{}});
        EXPECT_EQ(ras.poisoned, given ? std::vector<uint64_t>{0x4000} : std::vector<uint64_t>{});

        ASSERT_NE(b.printer, nullptr);
        std::ostringstream printed, expected;
        b.printer->print_register(printed, v3::kSMMU_CR0, 1);
        // The text the model's default printer should give is built by calling the printing
        // function directly with the same row, value and flags. With a printer of the host's own
        // the result must be "own" instead.
        smmuv3::print_register(expected, r.model->registers().bank().table().rows[v3::kSMMU_CR0], 1,
                               r.model->print_flags());
        EXPECT_EQ(printed.str(), given ? std::string("own") : expected.str());
        // Makes sure that the expected text names the register. Otherwise two empty strings would
        // pass the comparison in mode 0.
        EXPECT_NE(expected.str().find("SMMU_CR0"), std::string::npos) << expected.str();
    }
}

// The host's completion hook is asked at every ATC completion; when it answers yes the
// completion counts as a timeout: the trace says 2 and the CMD_SYNC after it fails with
// CERROR_ATC_INV_SYNC. Without a hook, or when it answers no, the endpoint's answer stands.
TEST(CommandExecution, TheAtcCompletionHookCanTurnACompletionIntoATimeout) {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    // Gives a fixed answer and records each question, so the test can check that it was asked
    // exactly once, with the right command id and the endpoint's own response, not the changed
    // one.
    struct hook_t : atc_completion_hook_if {
        bool answer = false;
        std::vector<std::pair<uint64_t, uint32_t>> asked;
        bool atc_completion_timed_out(uint64_t cmd_id, uint32_t response) override {
            asked.emplace_back(cmd_id, response);
            return answer;
        }
    };
    // The columns after the hook are what the endpoint answers, what the trace must show and the
    // queue's error code. An answer of 0 with a hook that says yes is traced as 2 and ends in
    // error 3. An answer of 1 is traced as it is and leaves the CMD_SYNC intact, unless the hook
    // says yes.
    const struct {
        const char* what;
        int hook;  // -1 none, 0 answers no, 1 answers yes
        uint32_t endpoint, traced, cerror;
    } rows[] = {
        {"no hook, success", -1, 0, 0, 0},  {"no hook, timeout", -1, 2, 2, 3}, {"hook says no", 0, 0, 0, 0},
        {"hook says no to no ATC", 0, 1, 1, 0}, {"hook says yes", 1, 0, 2, 3}, {"hook says yes to no ATC", 1, 1, 2, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        rig_t r;
        ASSERT_TRUE(r.configured) << r.streams.error.str();
        hook_t hook;
        hook.answer = row.hook == 1;
        host_binding_t binding;
        // With no hook wanted the binding keeps its default. The model is still bound, so that row
        // also covers a host that brings no hook.
        if (row.hook >= 0)
            binding.atc_completion_hook = &hook;
        r.model->bind_host(binding);
        mfw::ComponentTrace trace("SMMUv3", "");
        r.model->register_trace_sources(&trace, nullptr);
        Listener done;
        RZO::v1::EventClass* ec = r.model->atc_inv_completed_trace().getEventClass((1u << 6) - 1);
        ec->RegisterCallback(&Listener::on, &done);
        r.queues->atc().set_atc_invalidate_target(r.queues.get());
        r.queues->cmdq_set_size(true, 7);
        r.queues->cmdq_control(true, false, false, true);
        r.model->registers().bank().storage(v3::kSMMU_CR0).set_silently(1 | 8);
        r.queues->put(0, 0x40 | (3ull << 32));  // CMD_ATC_INV, StreamID 3
        r.queues->put(1, 0x46);                 // CMD_SYNC, SIG_NONE
        r.queues->cmdq_write_prod(true, 2);
        r.queues->run_pending_work();
        ASSERT_EQ(r.queues->sent.size(), 1u);
        r.queues->atc().atc_invalidation_completed(r.queues->sent[0], row.endpoint);
        // The answer only ends the invalidation. The CMD_SYNC in slot 1 completes or fails when
        // the queue runs again.
        r.queues->run_pending_work();
        ASSERT_EQ(done.events.size(), 1u);
        EXPECT_EQ(done.events[0][1], row.traced) << "response";
        if (row.hook >= 0) {
            ASSERT_EQ(hook.asked.size(), 1u);
            EXPECT_EQ(hook.asked[0].first, done.events[0][0]) << "the command's id";
            EXPECT_EQ(hook.asked[0].first >> 63, 1u) << "from the Non-secure queue";
            EXPECT_EQ(hook.asked[0].second, row.endpoint) << "the endpoint's answer";
        }
        EXPECT_EQ(r.queues->queue(true).get_cerror(), row.cerror);
        // A failed CMD_SYNC is not consumed, so CONS stays at its slot, 1. A successful one moves
        // CONS to 2.
        EXPECT_EQ(r.queues->queue(true).get_cons(), row.cerror ? 1u : 2u) << "CONS stays on a failed CMD_SYNC";
        ec->UnregisterCallback(&Listener::on, &done);
    }
}

namespace {

// The warning's command id and text.
struct StrangeListener {
    std::vector<std::pair<uint64_t, std::string>> events;
    // Field 0 is the 8-byte id and field 1 is text, which would not fit the 8-byte copy of the
    // general listener.
    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        uint64_t id = 0;
        std::memcpy(&id, rec + ec->getFieldOffset(0), 8);
        const char* text = reinterpret_cast<const char*>(rec + ec->getFieldOffset(1));
        // The length is bounded at 120 because text that fills its field need not end in a zero
        // byte. An unbounded read would run on past the field.
        static_cast<StrangeListener*>(u)->events.emplace_back(id, std::string(text, strnlen(text, 120)));
    }
};

} // namespace

TEST(CommandExecution, OddAtcInvalidationSizesWarn) {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    // The span is 2 to the power of 12 + Size. Size 53 gives 2^65 and is refused, 52 gives exactly
    // 2^64 and passes. The STU follows the smallest granule: Size 0 is 4 KiB and too small for 64
    // KiB, Size 4 is 2^16 and just meets it.
    struct Case {
        const char* what;
        uint32_t idr5;     // granules: bit 4 4K, bit 6 64K
        uint64_t size;     // the command's Size field
        bool queued;
        const char* text;  // the warning's beginning, or none
    } cases[] = {
        {"Size 53 spans beyond 2^64", 5 | (1u << 4), 53, false,
         "CMD_ATC_INV specifies a Size that is larger than 2**64:-\n    CMD_ATC_INV"},
        {"Size 52 spans 2^64", 5 | (1u << 4), 52, true, nullptr},
        {"4 KiB below a 64 KiB STU", 5 | (1u << 6), 0, true,
         "CMD_ATC_INV specifies a Size that is less than the STU:-\n    CMD_ATC_INV"},
        {"64 KiB at a 64 KiB STU", 5 | (1u << 6), 4, true, nullptr},
        {"4 KiB at a 4 KiB STU", 5 | (1u << 4), 0, true, nullptr},
    };
    for (const Case& c : cases) {
        // The granule has to be set before the model is configured, hence the adjust function and
        // not a register write afterwards.
        rig_t r(64, [&](smmuv3_arch_features_if& f) {
            f.SMMU_IDR5 = c.idr5;
            // Without 4K granules only Vexa64 tables.
            if (!(c.idr5 & (1u << 4))) f.SMMU_IDR0 = (f.SMMU_IDR0 & ~(3u << 2)) | (2u << 2);
            f.out_of_range_CMD_ATC_INV_Size = 1;
        });
        ASSERT_TRUE(r.configured) << c.what << r.streams.error.str();
        mfw::ComponentTrace trace("SMMUv3", "");
        r.model->register_trace_sources(&trace, nullptr);
        StrangeListener strange;
        Listener nop;
        // A mask of 3 asks for the two fields that StrangeListener reads, the id and the text.
        RZO::v1::EventClass* s = r.model->atc_inv_strange_trace().getEventClass(3);
        RZO::v1::EventClass* n = r.model->atc_inv_nop_trace().getEventClass((1u << 8) - 1);
        s->RegisterCallback(&StrangeListener::on, &strange);
        n->RegisterCallback(&Listener::on, &nop);
        r.queues->atc().set_atc_invalidate_target(r.queues.get());
        r.queues->cmdq_set_size(true, 7);
        r.queues->cmdq_control(true, false, false, true);
        r.model->registers().bank().storage(v3::kSMMU_CR0).set_silently(1 | 8);
        if (c.queued) {
            r.queues->put(0, 0x40 | (3ull << 32), c.size);
            r.queues->cmdq_write_prod(true, 1);
            r.queues->run_pending_work();
        } else {
            // The queue's own check stops such a command first; the generator still refuses it.
            command_t cmd;
            cmd.words[0] = 0x40 | (3ull << 32);
            cmd.words[1] = c.size;
            // The first argument is true and StreamID 3 is in range, so the size is the only
            // reason left and the result must equal that one bit. The id has bit 63 set, to pass
            // for a command of the Non-secure queue.
            EXPECT_EQ(r.queues->atc().accept_CMD_ATC_INV(true, nullptr, uint64_t(1) << 63, 0, cmd),
                      atc_nop::size_too_large);
        }
        // A size below the STU earns a warning but the invalidation is sent all the same. Only the
        // size beyond 2^64 keeps it back.
        EXPECT_EQ(r.queues->sent.size(), c.queued ? 1u : 0u) << c.what;
        if (c.text) {
            ASSERT_EQ(strange.events.size(), 1u) << c.what;
            EXPECT_EQ(strange.events[0].first >> 63, 1u) << c.what;
            // Only the beginning is compared, since the rest of the text describes the command and
            // may be cut off at the end of the field.
            EXPECT_EQ(strange.events[0].second.substr(0, std::strlen(c.text)), c.text) << c.what;
            EXPECT_LE(strange.events[0].second.size(), 120u) << "cut to the field";
        } else {
            EXPECT_TRUE(strange.events.empty()) << c.what;
        }
        if (!c.queued) {
            ASSERT_EQ(nop.events.size(), 1u) << c.what;
            EXPECT_EQ(nop.events[0][7], 8u) << "size_too_large";
        }
        s->UnregisterCallback(&StrangeListener::on, &strange);
        n->UnregisterCallback(&Listener::on, &nop);
    }
}

// The model ties an entry it drops on its own to the queue's current completion of the world:
// the completion stays hazarded while something still holds the entry.
TEST(CommandExecution, AnEntryTheModelDropsHoldsTheQueuesCompletion) {
    // Each world has a completion of its own, and the hazard the model gives out must be the very
    // object the queue waits on. A different one would let a CMD_SYNC complete while the entry is
    // still in use.
    rig_t r;
    thing_being_inv_hazarded_if* ns = r.model->queue_invalidation_hazard(true);
    ASSERT_NE(ns, nullptr);
    EXPECT_EQ(ns, r.queues->queue(true).get_cmd_sync_completion());
    EXPECT_EQ(r.model->queue_invalidation_hazard(false), r.queues->queue(false).get_cmd_sync_completion());
    EXPECT_NE(ns, r.model->queue_invalidation_hazard(false));
    SMMU::v3_tlb_entry_t* e = r.add(id::make(id::ns_asid, 1, 1), 0x1000, 0x1FFF);
    // Drops the entry directly with that hazard and without any command. The holder made by add is
    // still there, which is what keeps the completion hazarded.
    e->invalidate(ns, 0);
    EXPECT_TRUE(ns->is_hazarded()) << "the holder still uses the entry";
}

// The four CMD_CFGI operations, as the command queue calls them: each ties the command's hazard
// to every transaction in flight and answers how many that was.
TEST(CommandExecution, ConfigurationInvalidationsCountTheTransactionsInFlight) {
    using op_t = uint32_t (cmdq_to_system_if::*)(thing_being_inv_hazarded_if*, cmd_id_t, uint64_t, uint64_t);
    // The operations are stored as pointers to members of the interface, so one loop can run all
    // four and each call still reaches the override in the queues.
    const struct {
        const char* name;
        op_t op;
        uint64_t w0, w1;
    } commands[] = {
        {"CMD_CFGI_STE", &cmdq_to_system_if::cmd_cfgi_ste, 0x03 | (5ull << 32), 0},
        {"CMD_CFGI_STE_RANGE", &cmdq_to_system_if::cmd_cfgi_ste_range, 0x04 | (5ull << 32), 31},
        {"CMD_CFGI_CD", &cmdq_to_system_if::cmd_cfgi_cd, 0x05 | (5ull << 32) | (7u << 12), 1},
        {"CMD_CFGI_CD_ALL", &cmdq_to_system_if::cmd_cfgi_cd_all, 0x06 | (5ull << 32), 0},
    };
    for (const auto& c : commands) {
        // Zero is the edge case: the operation must answer 0 and leave the completion free, so
        // that a CMD_SYNC has nothing to wait for.
        for (const uint32_t in_flight : {0u, 1u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(in_flight) + " in flight");
            rig_t r;
            // The sets are allocated one by one, so growth of the vector does not move a set that
            // is already attached to the model's hazards.
            std::vector<std::unique_ptr<hazard_set>> walks;
            for (uint32_t i = 0; i < in_flight; ++i) {
                walks.emplace_back(new hazard_set);
                // A set is initialised before it is attached. Once attached to the model's hazards
                // it stands for a transaction in flight that an invalidation has to wait for.
                hazard_set_init(*walks.back());
                hazard_set_attach(*walks.back(), r.model->hazards(), true);
            }
            cmdq_to_system_if& system = *r.queues;
            thing_being_inv_hazarded_if* completion = r.queues->queue(true).get_cmd_sync_completion();
            EXPECT_EQ((system.*c.op)(completion, uint64_t(1) << 63, c.w0, c.w1), in_flight);
            EXPECT_EQ(completion->is_hazarded(), in_flight != 0) << "held until the transactions end";
            // Each set must have gained exactly one reference, to the completion passed in. With
            // three in flight the operation answers 3 and the completion is held three times over,
            // so it comes free only after the last set has been released.
            for (const std::unique_ptr<hazard_set>& w : walks) {
                ASSERT_EQ(w->references.size(), 1u);
                EXPECT_EQ(w->references[0].hazard, completion);
                hazard_set_release_all(*w);
            }
            EXPECT_FALSE(completion->is_hazarded());
        }
    }
}
