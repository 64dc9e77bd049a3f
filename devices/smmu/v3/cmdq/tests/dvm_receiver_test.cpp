// Broadcast TLB invalidations: each regime's message becomes its CMD_TLBI_* command, the
// receiver's checks give their "ignored" codes, and a receiver waits while a removed
// translation is still held.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "smmu/page_table_identifier.h"
#include "smmuv3/dvm_receiver.h"
#include "vp_testing/trace_listener.h"
#include "vqm/environment.h"

using namespace smmuv3;
namespace id = SMMU::ptid;

namespace {

// These are the raw numbers a message carries for exception level and security world. The tables
// below also pass bare 0, 1, 4 and 5 to reach values outside these names.
constexpr uint32_t kEl1 = 2, kEl2 = 3, kEl3 = 4, kS = 2, kNs = 3;

// Each letter in `flags` sets one bool, so "vaA" marks the VMID, the ASID and the address as
// present. The numbers are stored whether or not their flag is given, which lets a row show that
// an undeclared operand is not used.
DVM::TLBInvalidate message(uint32_t level, uint32_t world, const char* flags, uint32_t vmid = 0, uint32_t asid = 0,
                           uint64_t address = 0, uint64_t extension = 0) {
    DVM::TLBInvalidate m;
    m.exceptionLevel = level;
    m.security = world;
    // `flags` must be a non-null string. A letter with no case is skipped without an error, so a
    // mistyped row would quietly test a different message.
    for (const char* f = flags; *f; ++f) {
        switch (*f) {
        case 'v': m.vmidValid = true; break;
        case 'a': m.asidValid = true; break;
        case 'A': m.addressPresent = true; break;
        case 'i': m.stage2Only = true; break;
        case '1': m.stage1Only = true; break;
        case 'l': m.leaf = true; break;
        }
    }
    m.vmid = vmid;
    m.asid = asid;
    m.address = address;
    m.extension = extension;
    return m;
}

} // namespace

TEST(DvmTranslation, EachRegimeGivesItsCommand) {
    // `ns` and `opcode` are compared only when `status` is 0. In the other rows they are fillers
    // and prove nothing about the command.
    struct case_t {
        const char* what;
        uint32_t level, world;
        const char* flags;
        // Given to the decoder as a separate input, not read from a model. It decides Secure rows:
        // "va" at Secure EL1 gives opcode 0x11 with it and status 4 without it, while plain "a"
        // gives 0x11 even without it.
        bool sel2;
        uint8_t status;
        // The world expected of the command, which may differ from the message's own: an EL3
        // message sent as non-secure, and an EL2 one in world 0, must both come out secure.
        bool ns;
        uint32_t opcode;
    } const cases[] = {
        {"ns el1 without vmid", kEl1, kNs, "", false, 0, true, 0x30},
        {"ns el1 va", kEl1, kNs, "vaA", false, 0, true, 0x12},
        {"ns el1 asid", kEl1, kNs, "va", false, 0, true, 0x11},
        {"ns el1 ipa", kEl1, kNs, "viA", false, 0, true, 0x2A},
        {"ns el1 vaa", kEl1, kNs, "vA", false, 0, true, 0x13},
        {"ns el1 vmall", kEl1, kNs, "v", false, 0, true, 0x28},
        {"ns el1 stage 1 all", kEl1, kNs, "v1", false, 0, true, 0x10},
        // Without a VMID the ASID and the address are not consulted.
        {"ns el1 asid without vmid", kEl1, kNs, "a", false, 0, true, 0x30},
        {"ns el1 address without vmid", kEl1, kNs, "aA", false, 0, true, 0x30},
        {"ns el1 stage 2 without address or vmid", kEl1, kNs, "i", false, 0, true, 0x30},
        {"s el1 asid", kEl1, kS, "a", false, 0, false, 0x11},
        {"s el1 asid with vmid, no SEL2", kEl1, kS, "va", false, 4, false, 0},
        {"s el1 asid with vmid", kEl1, kS, "va", true, 0, false, 0x11},
        {"s el1 va", kEl1, kS, "aA", false, 0, false, 0x12},
        {"s el1 vaa vmid 0", kEl1, kS, "A", false, 0, false, 0x13},
        {"s el1 ipa", kEl1, kS, "viA", true, 0, false, 0x5A},
        {"s el1 ipa, no SEL2", kEl1, kS, "viA", false, 4, false, 0},
        {"s el1 vaa", kEl1, kS, "vA", true, 0, false, 0x13},
        {"s el1 all", kEl1, kS, "", true, 0, false, 0x60},
        {"s el1 all, no SEL2", kEl1, kS, "", false, 4, false, 0},
        {"s el1 stage 1 vmid 0", kEl1, kS, "1", false, 0, false, 0x10},
        {"s el1 vmall", kEl1, kS, "v", true, 0, false, 0x58},
        {"s el1 stage 1 vmid", kEl1, kS, "v1", true, 0, false, 0x10},
        {"s el1 by ipa without address", kEl1, kS, "vi", true, 0, false, 0x58},
        {"ns el2 va", kEl2, kNs, "aA", false, 0, true, 0x22},
        {"ns el2 asid", kEl2, kNs, "a", false, 0, true, 0x21},
        {"ns el2 vaa", kEl2, kNs, "A", false, 0, true, 0x23},
        {"ns el2 all", kEl2, kNs, "", false, 0, true, 0x20},
        {"ns el2 with a vmid", kEl2, kNs, "v", false, 0, true, 0x20},
        {"s el2 va", kEl2, kS, "aA", true, 0, false, 0x52},
        {"s el2 all", kEl2, kS, "", true, 0, false, 0x50},
        {"s el2 all, no SEL2", kEl2, kS, "", false, 4, false, 0},
        {"el2 in world 0 is secure", kEl2, 0, "", true, 0, false, 0x50},
        {"el2 in world 0 is secure, no SEL2", kEl2, 0, "", false, 4, false, 0},
        {"el3 va", kEl3, kS, "A", false, 0, false, 0x1A},
        {"el3 all", kEl3, kS, "", false, 0, false, 0x18},
        {"el3 ns is secure", kEl3, kNs, "", false, 0, false, 0x18},
        {"el3 in world 0 is secure", kEl3, 0, "aA", false, 0, false, 0x1A},
        {"prot 0", 0, kNs, "", false, 5, true, 0},
        {"prot 1", 1, kNs, "", false, 5, true, 0},
        {"el1 world 0", kEl1, 0, "", false, 5, true, 0},
        {"el1 reserved world", kEl1, 1, "", false, 5, true, 0},
        {"prot above el3: nothing to do", 5, kNs, "", false, dvm_status::nothing_to_do, true, 0},
        {"el1 world above ns: nothing to do", kEl1, 4, "", false, dvm_status::nothing_to_do, true, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        // VMID 7, ASID 9 and the address go into each message, even where the flags do not declare
        // them, so a command that wrongly used one would show up as a different opcode.
        const DVM::TLBInvalidate m = message(c.level, c.world, c.flags, 7, 9, 0x12345000);
        const dvm_command_t r = dvm_equivalent_command(m, decode_dvm_operands(m, c.sel2));
        EXPECT_EQ(r.status, c.status);
        // Rows that are ignored, badly formed or have nothing to do stop here, as the test expects
        // nothing of their command.
        if (c.status != dvm_status::not_ignored) continue;
        EXPECT_EQ(r.non_secure, c.ns);
        EXPECT_EQ(r.command.opcode(), c.opcode);
    }
}

// The two by-address commands a message becomes, built from its range fields alone: every
// field in its slot, a wider one cut to it.
TEST(DvmTranslation, NhVaAndNhVaaCommandWordsFromTheRange) {
    const struct {
        const char* what;
        bool vaa;
        uint32_t tg;
        uint8_t num, scale, ttl;
        uint64_t address;
        bool leaf;
        // Word 0 holds the opcode, NUM from bit 12 and SCALE from bit 20; word 1 holds the leaf
        // bit, TTL from bit 8, TG from bit 10 and the address with its low 12 bits dropped. In the
        // last row TG 7 is cut to 3, NUM 0x3F to 0x1F, SCALE 0x25 to 5 and TTL 6 to 2, so no field
        // spills into its neighbour.
        uint64_t word0, word1;
    } rows[] = {
        {"VA, no range", false, 0, 0, 0, 0, 0x12345678FFFull, false, 0x12, 0x12345678000ull},
        {"VA, a leaf range", false, 1, 3, 2, 3, 0x40000000ull, true, 0x12 | (3u << 12) | (2u << 20),
         0x40000000ull | 1 | (3u << 8) | (1u << 10)},
        {"VAA, fields cut to their slots", true, 7, 0x3F, 0x25, 6, ~uint64_t(0), false,
         0x13 | (0x1Fu << 12) | (0x5u << 20), ~uint64_t(0xFFF) | (2u << 8) | (3u << 10)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // VMID and ASID are left at their defaults. The expected words have no bits for them, so
        // this also relies on those defaults being zero.
        dvm_tlbi_request_t range;
        range.tg = row.tg;
        range.num = row.num;
        range.scale = row.scale;
        range.ttl = row.ttl;
        range.address = row.address;
        range.leaf = row.leaf;
        const command_t c = row.vaa ? make_tlbi_nh_vaa(range) : make_tlbi_nh_va(range);
        EXPECT_EQ(c.words[0], row.word0);
        EXPECT_EQ(c.words[1], row.word1);
    }
}

TEST(DvmTranslation, OperandsTakeTheRangeHintWord) {
    // range, TTL 36:35, TG 38:37, NUM 43:39, SCALE 45:44, TG again 47:46, IPA space 63.
    auto hint = [](bool range, uint64_t ttl, uint64_t tg, uint64_t num, uint64_t scale, uint64_t tg2, bool ipa) {
        // Nothing is masked here, so each argument must fit its slot or it would run into the next
        // one. The granule has two parameters because it is sent twice, and a row can then make
        // the two copies disagree.
        return uint64_t(range) | (ttl << 35) | (tg << 37) | (num << 39) | (scale << 44) | (tg2 << 46) |
               (uint64_t(ipa) << 63);
    };
    struct case_t {
        const char* what;
        const char* flags;
        uint64_t extension;
        uint32_t opcode;
        // VMID 7 lands at bit 32 of word 0 and ASID 9 at bit 48. For a range, the hint's scale s
        // becomes 5 * s + 1: scale 1 gives 6 and scale 0 gives 1. The address is aligned to the
        // range's granule, so 0x12345678 becomes 0x12344000 for 16KiB and 0x12340000 for 64KiB. A
        // range counts as having an address even without the 'A' flag, unless its two granules
        // differ; then "va" falls back to the by-ASID command 0x11.
        uint64_t w0, w1;
    } const cases[] = {
        {"va with a 4KiB level-3 hint", "vaAl", hint(false, 3, 1, 0, 0, 0, false), 0x12,
         0x12 | (7ull << 32) | (9ull << 48), 0x12345000 | 1 | (3u << 8) | (1u << 10)},
        {"level 0 keeps no hint", "vaA", hint(false, 0, 1, 0, 0, 0, false), 0x12, 0x12 | (7ull << 32) | (9ull << 48),
         0x12345000},
        // The command keeps the level as given; its execution treats level 1 of 16KiB pages as any level.
        {"range of 16KiB pages at level 1", "vaA", hint(true, 1, 2, 4, 1, 2, false), 0x12,
         0x12 | (4u << 12) | (6u << 20) | (7ull << 32) | (9ull << 48), 0x12344000 | (1u << 8) | (2u << 10)},
        {"range whose granules differ has no address", "va", hint(true, 3, 1, 4, 1, 2, false), 0x11,
         0x11 | (7ull << 32) | (9ull << 48), 0},
        {"range without the address flag", "v", hint(true, 3, 3, 0, 0, 3, false), 0x13, 0x13 | (1u << 20) | (7ull << 32),
         0x12340000 | (3u << 8) | (3u << 10)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        const DVM::TLBInvalidate m = message(kEl1, kNs, c.flags, 7, 9, 0x12345678, c.extension);
        const dvm_command_t r = dvm_equivalent_command(m, decode_dvm_operands(m, false));
        ASSERT_EQ(r.status, dvm_status::not_ignored);
        EXPECT_EQ(r.command.opcode(), c.opcode);
        EXPECT_EQ(r.command.words[0], c.w0);
        EXPECT_EQ(r.command.words[1], c.w1);
    }
    // The IPA space of a VA form is not consulted.
    {
        const DVM::TLBInvalidate va = message(kEl1, kS, "aA", 0, 9, 0x12345000, hint(false, 0, 0, 0, 0, 0, true));
        const dvm_command_t c = dvm_equivalent_command(va, decode_dvm_operands(va, false));
        ASSERT_EQ(c.status, dvm_status::not_ignored);
        EXPECT_EQ(c.command.opcode(), 0x12u);
        EXPECT_EQ(c.command.words[1], 0x12345000u);
    }
    // A secure stage-2 IPA keeps bits 51:12 and repeats the IPA space in bit 1.
    DVM::TLBInvalidate m = message(kEl1, kS, "viA", 3, 0, 0xFFF0123456789000ull, hint(false, 0, 0, 0, 0, 0, true));
    dvm_command_t r = dvm_equivalent_command(m, decode_dvm_operands(m, true));
    ASSERT_EQ(r.status, dvm_status::not_ignored) << "by address, so the IPA space is allowed";
    EXPECT_EQ(r.command.words[1], 0x0000123456789000ull | 2);
}

namespace {

using streams_t = SMMU::recorded_streams_t;

// Keeps each trace record as a row of numbers, indexed by field position. The callback is static
// because it is registered as a plain function, with the Listener to fill passed as the user
// pointer.
struct Listener {
    std::vector<std::vector<uint64_t>> events;
    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        std::vector<uint64_t> f;
        for (uint32_t i = 0; i < ec->getNumFields(); ++i) {
            // Starting from zero clears the upper bytes when a field is narrower than 8 bytes. A
            // field wider than that would overrun `v`, so only numeric fields of up to 8 bytes may
            // be listened to this way.
            uint64_t v = 0;
            std::memcpy(&v, rec + ec->getFieldOffset(i), ec->getField(i)->getSize());
            f.push_back(v);
        }
        static_cast<Listener*>(u)->events.push_back(f);
    }
};

// Makes the queues usable without any command memory. The tests hand messages straight to the
// receiver or to a request, so no command has to be fetched from a queue.
struct queues_t : command_queues_t {
    using command_queues_t::command_queues_t;
    bool read_command_memory(bool, uint64_t, uint64_t, uint8_t*, uint32_t, poison_record_t&) override { return false; }
};

// A double of the component's scheduler: a wait runs what the other fibers would do.
struct wait_host_t : dvm_wait_host_if {
    // Set by a test to play the part of the other fibers, for example by releasing held entries or
    // resetting the model. It runs inside `wait`, so what it sees is the state while the sender is
    // blocked.
    std::function<void()> meanwhile;
    unsigned waits = 0, wakes = 0;
    bool blocking = true;  // false: the sender is where nothing may wait
    bool may_wait() override { return blocking; }
    std::function<void()> give_up;  // ends a wait that nothing would end
    // Returns at once instead of blocking, so a caller whose condition still does not hold would
    // call it again. From the fifth call on, `give_up` runs too, and a broken test then fails
    // instead of looping for ever.
    void wait() override {
        ++waits;
        if (meanwhile) meanwhile();
        if (waits > 4 && give_up) give_up();
    }
    // Only counts, since no real fiber is suspended: `wait` has its own way back to the caller.
    void wake() override { ++wakes; }
};

// A configured model with its queues, a receiver and listeners on both DVM trace sources. Tests
// call `add` to plant TLB entries that are in use and `release` to end that use.
struct rig_t {
    streams_t streams;
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    std::unique_ptr<queues_t> queues;
    std::unique_ptr<dvm_receiver_t> receiver;
    mfw::ComponentTrace trace{"SMMUv3", ""};
    Listener received, completed;
    RZO::v1::EventClass* ec[2] = {};
    // Owned through raw pointers, one per entry made by `add`. `release` or the destructor deletes
    // them, and deleting one is what ends the hold on its entry.
    std::vector<SMMU::conditions_t*> holders;
    smmuv3::hazard_set none;
    wait_host_t host;

    rig_t(bool btm, bool secure, bool ril = false) {
        // Clears any trace bypass inherited from the environment before the sources are
        // registered, because the tests count the events they receive.
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
        mfw::EventSourceBase::resetBypass();
        // Must come before the configuration, so that its errors land in `streams.error`, which
        // the check on `configure_from_features` prints.
        model->set_streams(&streams);
        smmuv3_arch_features_if f;
        // `btm` changes only bit 5 of this register; the other bits are the same in each rig.
        f.SMMU_IDR0 = 1 | 2 | (1u << 9) | (1u << 18) | (1u << 12) | (3u << 2) | (1u << 17) | (1u << 24) |
                      (btm ? 1u << 5 : 0);
        f.SMMU_IDR1 = 6 | (8u << 6) | (8u << 16) | (8u << 21);
        // `ril` has to set its bits here, in SMMU_IDR5 and in SMMU_AIDR together, as the three
        // registers describe one feature set.
        f.SMMU_IDR3 = (1u << 2) | (ril ? (1u << 10) | (1u << 4) : 0);
        f.SMMU_IDR5 = 5 | (1u << 4) | (ril ? 1u << 5 : 0);
        f.SMMU_AIDR = ril ? 1 : 0;  // range invalidation needs SMMUv3.1
        // Without `secure` both Secure ID registers are zero, which is what the "without a secure
        // side" rows depend on.
        f.SMMU_S_IDR1 = secure ? (1u << 31) | 6 : 0;
        f.SMMU_S_IDR0 = secure ? 1u << 24 : 0;
        f.size_of_tlb = 64;
        // An ASSERT macro cannot be used in a constructor, so a failure is recorded here and the
        // rig is still built.
        EXPECT_TRUE(model->configure_from_features(f)) << streams.error.str();
        model->reset();
        // Private TLB maintenance off (the reset leaves PTM unknown).
        model->registers().bank().storage(v3::kSMMU_CR2).set_silently(0);
        model->registers().bank().storage(v3::kSMMU_S_CR2).set_silently(0);
        // The queues refer to the model, and the receiver refers to both, so they are built in
        // this order after the model is configured and reset. The destructor takes them down in
        // reverse.
        queues.reset(new queues_t(*model));
        queues->attach();
        queues->configure();
        queues->reset();
        receiver.reset(new dvm_receiver_t(*model, *queues));
        receiver->set_wait_host(&host);
        // Resetting the model ends a receiver's wait, as the reset test below shows, so this gets
        // out of a wait whose entries are never released.
        host.give_up = [this] { model->reset(); };
        model->register_trace_sources(&trace, nullptr);
        // The mask has its low 17 bits set and so selects 17 fields. The tests read field 0 as the
        // id, 1 and 2 as level and world, 3 and 4 as the VMID flag and value, and 12 as the
        // status. The completion event below has two fields, the id and whether it was OK.
        ec[0] = model->dvm_received_trace().getEventClass((1u << 17) - 1);
        ec[1] = model->dvm_complete_trace().getEventClass(3);
        ec[0]->RegisterCallback(&Listener::on, &received);
        ec[1]->RegisterCallback(&Listener::on, &completed);
    }
    // Runs before any member is destroyed, so the model and its TLB still exist when the remaining
    // holders are deleted. A test may therefore end with entries still held. Unregistering needs
    // the same function and user pointer pair as registering.
    ~rig_t() {
        ec[0]->UnregisterCallback(&Listener::on, &received);
        ec[1]->UnregisterCallback(&Listener::on, &completed);
        receiver.reset();
        queues.reset();
        for (SMMU::conditions_t* h : holders)
            delete h;
    }
    // An entry that a translation in flight holds until `release`.
    SMMU::v3_tlb_entry_t* add(SMMU::page_table_id_t tag, uint64_t lo) {
        // Fills an entry that maps one 4KiB page to itself: for 0x40000000 the usable and output
        // ranges both end at 0x40000FFF. The new conditions object goes into `holders` first,
        // because `fill` takes it by reference and it must outlive this call for the entry to stay
        // held.
        SMMU::v3_tlb_t& tlb = model->tlb();
        SMMU::v3_tlb_entry_t* e = tlb.acquire();
        e->result.identifier = tag;
        e->result.usable_lo = e->result.output_lo = lo;
        e->result.usable_hi = e->result.output_hi = lo + 0xFFF;
        e->result.granule = 12;
        e->result.level = 3;
        holders.push_back(new SMMU::conditions_t);
        tlb.fill(false, e, 1, *holders.back(), none, 0);
        return e;
    }
    void release() {
        for (SMMU::conditions_t* h : holders)
            delete h;
        // Without this the destructor, or a second `release`, would delete the same holders again.
        holders.clear();
    }
};

} // namespace

TEST(DvmReceiver, ChecksGiveTheirIgnoreCodes) {
    struct case_t {
        const char* what;
        bool btm, secure;
        uint32_t level, world;
        // The value 4 sets bit 2, PTM. Each world obeys its own register, so 4 in `s_cr2` stops
        // the Secure message but not the Non-secure one.
        uint64_t cr2, s_cr2;
        // The first row fails two checks and expects 2, not 3, which fixes the order: missing BTM
        // is reported ahead of a missing secure side.
        uint8_t status;
        // Codes 1, 2 and 3 give no completion event. A badly formed message, code 5, does
        // complete, but as not OK.
        size_t completions;
    } const cases[] = {
        {"secure without a secure side, no BTM", false, false, kEl1, kS, 0, 0, 2, 0},
        {"secure without a secure side", true, false, kEl1, kS, 0, 0, 3, 0},
        {"no BTM", false, true, kEl1, kNs, 0, 0, 2, 0},
        {"PTM", true, true, kEl1, kNs, 4, 0, 1, 0},
        {"Secure PTM leaves the Non-secure world alone", true, true, kEl1, kNs, 0, 4, 0, 1},
        {"Secure PTM", true, true, kEl3, kS, 0, 4, 1, 0},
        {"carried out", true, true, kEl3, kS, 0, 0, 0, 1},
        {"el3 in world 0 is carried out", true, true, kEl3, 0, 0, 0, 0, 1},
        {"bad format", true, true, 0, kNs, 0, 0, 5, 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        rig_t r(c.btm, c.secure);
        // Replaces the zero the rig has just stored, so it has to come after the rig is built and
        // before the message is sent.
        r.model->registers().bank().storage(v3::kSMMU_CR2).set_silently(c.cr2);
        r.model->registers().bank().storage(v3::kSMMU_S_CR2).set_silently(c.s_cr2);
        const DVM::TLBInvalidate m = message(c.level, c.world, "v", 3);
        // The return value is 1 in each row, ignored or not; only the events tell the outcomes
        // apart.
        EXPECT_EQ(r.receiver->receive_dvm_message(m), 1u);
        ASSERT_EQ(r.received.events.size(), 1u) << "one received event per message";
        const std::vector<uint64_t>& e = r.received.events[0];
        ASSERT_EQ(e.size(), 17u);
        EXPECT_EQ(e[1], c.level);
        EXPECT_EQ(e[2], c.world);
        EXPECT_EQ(e[3], 1u);
        EXPECT_EQ(e[4], 3u);
        EXPECT_EQ(e[12], c.status);
        ASSERT_EQ(r.completed.events.size(), c.completions);
        if (c.completions) {
            EXPECT_EQ(r.completed.events[0][0], e[0]) << "the same id";
            EXPECT_EQ(r.completed.events[0][1], c.status == 0 ? 1u : 0u);
        }
    }
    // A sync needs nothing and is not traced.
    rig_t r(true, true);
    DVM::Sync sync;
    EXPECT_EQ(r.receiver->receive_dvm_message(sync), 1u);
    EXPECT_TRUE(r.received.events.empty());
    // Through the model's interface: refused without a receiver, carried out by it once set; one
    // travelling down is accepted and changes nothing.
    smmuv3_arch_model_if& m = *r.model;
    EXPECT_EQ(m.receive_upstream_dvm_message(sync), 0u);
    EXPECT_EQ(m.receive_downstream_dvm_message(sync), 1u);
    m.set_dvm_receiver(r.receiver.get());
    EXPECT_EQ(m.receive_upstream_dvm_message(sync), 1u);
    EXPECT_TRUE(r.received.events.empty());
    EXPECT_EQ(m.receive_upstream_dvm_message(message(kEl1, kNs, "va", 0, 7)), 1u);
    EXPECT_EQ(r.received.events.size(), 1u) << "a TLB invalidate is carried out and traced";
    r.received.events.clear();
    r.completed.events.clear();
    // A level beyond el3, or el1 in a world beyond non-secure, is accepted with nothing to do: no
    // command, so no received event, and completed as done.
    const struct {
        uint32_t level, world;
    } nothing[] = {{5, kNs}, {kEl1, 4}};
    for (const auto& n : nothing) {
        SCOPED_TRACE(testing::Message() << "level " << n.level << " world " << n.world);
        // A fresh rig for each message, so the event counts and the invalidation sequence start
        // from zero and belong to that message alone.
        rig_t q(true, true);
        EXPECT_EQ(q.receiver->receive_dvm_message(message(n.level, n.world, "v", 3)), 1u);
        EXPECT_TRUE(q.received.events.empty());
        ASSERT_EQ(q.completed.events.size(), 1u);
        EXPECT_EQ(q.completed.events[0][1], 1u);
        EXPECT_EQ(q.model->tlb().invalidation_sequence(), 0u) << "nothing invalidated";
    }
}

TEST(DvmReceiver, WaitsWhileARemovedTranslationIsHeld) {
    rig_t r(true, true);
    // Both entries cover the same page and differ only in ASID. The message names ASID 5, so `a`
    // must go and `b` must stay.
    SMMU::v3_tlb_entry_t* a = r.add(id::make(id::ns_asid, 5, 0), 0x40000000);
    SMMU::v3_tlb_entry_t* b = r.add(id::make(id::ns_asid, 6, 0), 0x40000000);
    // Starts as true so that the check below fails if the wait never happens.
    bool completed_during_wait = true;
    // Looks at the completions before releasing, since the release is what allows the message to
    // complete. The entry is already a zombie here: it is removed first and waited for afterwards.
    r.host.meanwhile = [&] {
        completed_during_wait = !r.completed.events.empty();
        EXPECT_TRUE(a->is_zombie());
        r.release();  // the translations holding the entries finish
    };
    const DVM::TLBInvalidate m = message(kEl1, kNs, "vaA", 0, 5, 0x40000000);
    EXPECT_EQ(r.receiver->receive_dvm_message(m), 1u);
    EXPECT_FALSE(b->is_zombie());
    EXPECT_EQ(r.host.waits, 1u);
    EXPECT_EQ(r.host.wakes, 1u);
    EXPECT_FALSE(completed_during_wait);
    ASSERT_EQ(r.completed.events.size(), 1u);
    EXPECT_EQ(r.completed.events[0][1], 1u);
    EXPECT_EQ(r.model->dvm_hazards().current(), nullptr) << "the waited-for marker went back to the pool";

    // Nothing held: no wait.
    r.add(id::make(id::ns_asid, 7, 0), 0x40000000);
    // The entry is let go before the message arrives, so its removal finds no holder. The counters
    // are running totals: waits stay at 1 while completions rise to 2.
    r.release();
    EXPECT_EQ(r.receiver->receive_dvm_message(message(kEl1, kNs, "va", 0, 7)), 1u);
    EXPECT_EQ(r.host.waits, 1u);
    EXPECT_EQ(r.completed.events.size(), 2u);
}

TEST(DvmReceiver, AResetDuringTheWaitEndsItWithoutCompletion) {
    rig_t r(true, true);
    r.add(id::make(id::ns_asid, 5, 0), 0x40000000);
    // The entry stays held throughout, so only the reset can end this wait. The holder is left for
    // the rig's destructor.
    r.host.meanwhile = [&] { r.model->reset(); };
    // Returns 0 here, against 1 for a message that was answered. The trace then shows a received
    // event with no completion to match it.
    EXPECT_EQ(r.receiver->receive_dvm_message(message(kEl1, kNs, "va", 0, 5)), 0u);
    EXPECT_EQ(r.host.waits, 1u);
    EXPECT_TRUE(r.completed.events.empty());
    EXPECT_EQ(r.received.events.size(), 1u);
}

// Where the sender may not block, a message whose removed translation is still in use is not
// waited for: the error stream says so and the completion is not OK; nothing aborts.
TEST(DvmReceiver, WhereNothingMayWaitTheMessageIsAnsweredAndReported) {
    rig_t r(true, true);
    r.host.blocking = false;
    SMMU::v3_tlb_entry_t* a = r.add(id::make(id::ns_asid, 5, 0), 0x40000000);
    // Still returns 1: the message counts as accepted, and only the completion's second field
    // tells that the old translation may be in use.
    EXPECT_EQ(r.receiver->receive_dvm_message(message(kEl1, kNs, "va", 0, 5)), 1u);
    EXPECT_TRUE(a->is_zombie()) << "the entry is removed all the same";
    EXPECT_EQ(r.host.waits, 0u);
    ASSERT_EQ(r.completed.events.size(), 1u);
    EXPECT_EQ(r.completed.events[0][1], 0u);
    // The search begins at the colon, so whatever the model prints ahead of it does not matter,
    // while the rest of the wording and its line breaks are fixed.
    EXPECT_NE(r.streams.error.str().find(": a DVM TLB invalidate removed a translation that is still in use, but it "
                                         "arrived where\nthe SMMU cannot wait for that use to end.  It is answered at "
                                         "once and reported as not OK.\n"),
              std::string::npos)
        << r.streams.error.str();
    r.release();
}

// A marker nobody waits for is not complete when its holders let go: it stays the current one,
// and the next message that finds a removed translation held waits on it. A new hazard generation
// alone is no reset: the wait then ends with the message carried out.
TEST(DvmReceiver, AMarkerNobodyWaitsForStaysCurrent) {
    rig_t r(true, true);
    r.host.blocking = false;
    r.add(id::make(id::ns_asid, 5, 0), 0x40000000);
    EXPECT_EQ(r.receiver->receive_dvm_message(message(kEl1, kNs, "va", 0, 5)), 1u);
    // The first message could not wait, so the marker it made is still the current one. The
    // pointer is kept to recognise it during the second message.
    dvm_thing_being_hazarded_t::t_t* marker = r.model->dvm_hazards().current();
    ASSERT_NE(marker, nullptr);
    r.release();
    EXPECT_EQ(r.model->dvm_hazards().current(), marker) << "its holders letting go completes nothing";
    EXPECT_EQ(r.model->dvm_hazards().live_count(), 1u);
    std::ostringstream printed;
    marker->print(printed);
    EXPECT_EQ(printed.str(), "DVM sync hazard object");

    r.host.blocking = true;
    r.add(id::make(id::ns_asid, 6, 0), 0x40000000);
    dvm_thing_being_hazarded_t::t_t* waited = nullptr;
    // `waited` becomes `marker` only if the current slot is empty during the wait, and stays null
    // otherwise. The generation changes before the release, so the receiver comes out of its wait
    // with a new generation and must still not take that for a reset.
    r.host.meanwhile = [&] {
        waited = r.model->dvm_hazards().current() ? nullptr : marker;
        hazard_container_new_generation(r.model->hazards());
        r.release();
    };
    EXPECT_EQ(r.receiver->receive_dvm_message(message(kEl1, kNs, "va", 0, 6)), 1u);
    EXPECT_EQ(waited, marker) << "the wait took the marker off the current slot";
    EXPECT_EQ(r.host.waits, 1u);
    ASSERT_EQ(r.completed.events.size(), 2u);
    EXPECT_EQ(r.completed.events[0][1], 0u);
    EXPECT_EQ(r.completed.events[1][1], 1u) << "carried out, not ended by a reset";
    // Zero also shows that the second message used the first one's marker: a separate one would
    // have left the old marker live.
    EXPECT_EQ(r.model->dvm_hazards().live_count(), 0u) << "the waited-for marker went back to the pool";
}

// A range message's level reaches the command as given, so the command's execution and the TLB
// see the reserved level 1 of 16KiB pages and say it is taken as any level.
TEST(DvmReceiver, ARangeKeepsItsLevelAsGiven) {
    // The third argument turns range invalidation on; the other rigs leave it off.
    rig_t r(true, true, true);
    vp_testing::TraceListener commentary, ril;
    EXPECT_FALSE(trace_event_is_active(r.model->commentary())) << "nobody listens yet";
    commentary.listen(r.model->commentary());
    EXPECT_TRUE(trace_event_is_active(r.model->commentary()));
    ril.listen(r.model->tlb().traces().tlb_entry_not_invalidated_due_to_ril);
    // A 4KiB page: a 16KiB range leaves it and reports why.
    SMMU::v3_tlb_entry_t* e = r.add(id::make(id::ns_asid, 5, 0), 0x40000000);
    // range, TTL 1, TG 16KiB, NUM 4, scale 0 (SCALE 1), the granule again.
    const uint64_t hint = 1 | (1ull << 35) | (2ull << 37) | (4ull << 39) | (2ull << 46);
    EXPECT_EQ(r.receiver->receive_dvm_message(message(kEl1, kNs, "vaA", 0, 5, 0x40000000, hint)), 1u);
    EXPECT_FALSE(e->is_zombie());
    // Joins the text of all commentary events, so the search does not depend on how many there are
    // or which one holds the command.
    std::string said;
    for (const auto& f : commentary.events)
        said += f.at(0);
    EXPECT_NE(said.find("Executing DVM equivalent to non-secure CMD_TLBI_NH_VA:[ num_CMD_TLBI_NH_VA VMID:vmid:0 "
                        "ASID:asid:5 Leaf:0 Address_63_12:0x0000000040000[000] SCALE:1 NUM:4 RIL_TG:riltg_16KiB TTL:1 ]"),
              std::string::npos)
        << said;
    ASSERT_EQ(ril.events.size(), 1u);
    // The command above prints TTL:1, yet the TLB reports level 0. The level is thus dropped at
    // the lookup and not while the message is translated.
    EXPECT_EQ(ril.events[0][1], "0") << "matched at any level";
    EXPECT_EQ(ril.events[0][2], "2") << "16KiB";
    r.release();
}

// The request carries its message out on its own: the outcome it leaves, the one received event
// with the code it fires, and false for a message it cannot translate, which it leaves untraced,
// as it leaves one it accepts with nothing to do.
TEST(DvmReceiver, ARequestExecutesAsItsCommand) {
    // The return value and `outcome` are separate: the row with status 4 returns true with outcome
    // 0, while the badly formed one returns false with outcome 1. `codes` lists the status of each
    // received event, and is empty where none may be sent.
    const struct {
        const char* what;
        uint32_t level, world;
        const char* matches;
        bool sel2, translated;
        uint32_t outcome;
        std::vector<uint64_t> codes;
    } cases[] = {
        {"handed on", kEl3, kS, "v", false, true, 1, {0}},
        {"secure VMID without secure EL2", kEl1, kS, "va", false, true, 0, {4}},
        {"badly formed", 0, kNs, "v", false, false, 1, {}},
        // Accepted with nothing to do: no command, so no received event.
        {"prot above el3", 5, kNs, "v", false, true, 1, {}},
        {"el1 world above ns", kEl1, 4, "v", false, true, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig_t r(true, true);
        const DVM::TLBInvalidate m = message(c.level, c.world, c.matches, 3);
        // Decoding fills in only the operands; the model, the message and the id are set by hand
        // before execution. The request keeps a pointer to `m`, so `m` must outlive it.
        dvm_tlbi_request_t request = decode_dvm_operands(m, c.sel2);
        request.model = r.model.get();
        request.message = &m;
        request.id = 42;
        EXPECT_EQ(request.execute_as_command(m, *r.queues), c.translated);
        EXPECT_EQ(request.outcome, c.outcome);
        std::vector<uint64_t> codes;
        for (const auto& e : r.received.events) {
            EXPECT_EQ(e[0], 42u);
            codes.push_back(e[12]);
        }
        EXPECT_EQ(codes, c.codes);
        // Called directly, this sends an event with whatever code it is given. It shows that the
        // rows without events were silent by choice and not because tracing was off.
        request.trace_received(dvm_status::ignored_by_ptm);
        // Has to stop the test on failure, because `back()` on an empty vector is undefined.
        ASSERT_FALSE(r.received.events.empty());
        EXPECT_EQ(r.received.events.back()[12], dvm_status::ignored_by_ptm);
    }
}
