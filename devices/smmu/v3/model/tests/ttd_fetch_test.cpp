// Descriptor reads over a real bus master and RAM, as trace plugins see them, and the
// finishing of walk results.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <vector>

#include "mfw/component_trace.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmuv3/ttd_fetch.h"
#include "vp_testing/trace_listener.h"
#include "vqm/environment.h"

using namespace smmuv3;

namespace {

// The model's read: one 8-byte read through its table-walk master; RAM at 0-0xFFFF, a gap above.
struct ram_fetch_t : ttd_fetch_if {
    // Members are destroyed in reverse order, so the RAM goes first, then the decoder, and the
    // master that drives them goes last. Keep that in mind before reordering them.
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.smmu.tw", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0x10000, 3)};
    // One generator serves both `put` and `fetch_ttd`, so attributes set by a fetch are still in
    // place when a later `put` writes through it.
    pv::TransactionGenerator* gen = nullptr;
    // All ones means no address is poisoned, since no test reads there. A test sets it to the
    // exact descriptor address it wants marked.
    uint64_t poison_at = ~0ull;
    ram_fetch_t() {
        master->pvbus_m.connectTo(decoder->pvbus_s);
        // Both ends of a range are inclusive, so this covers exactly the 0x10000 bytes of RAM. A
        // read at 0x20000 matches no mapping and fails, which the failed-read test relies on.
        decoder->mapRange(0x0, 0xFFFF, 0x0, 0xFFFF)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
    }
    // A failing ASSERT inside a helper returns from the helper alone. The calling test carries on
    // and will fail later on its own expectations.
    void put(uint64_t pa, uint64_t v) { ASSERT_TRUE(gen->write64(pa, v)); }
    pv::Tx_Result fetch_ttd(const structure_access_tag_t&, const pv::TransactionAttributes& a, uint64_t pa,
                            const uint32_t (&)[2], uint8_t (&data)[8], read_annotations_t& ann) override {
        gen->setTransactionAttributes(a);
        uint8_t status = 0;
        // The 3 is the log2 of the access width: 1 << 3 = 8 bytes, the size of one descriptor and
        // of `data`.
        const bool ok = gen->read(pa, 3, data, false, &status);
        // Poison is reported beside the result and never changes it: a poisoned read of good RAM
        // still returns OK. The caller has to look at the annotation as well as the result.
        if (pa == poison_at)
            ann.poisoned = 1;
        // `status` starts at 0, so a failed read that leaves it untouched is reported as ABORT
        // instead of as a result built from 0.
        return ok ? pv::Tx_Result(pv::Tx_Result::OK) : pv::Tx_Result(status ? status : uint32_t(pv::Tx_Result::ABORT));
    }
};

// Stores each event as a vector of field values, so the tests can write `events[n][field]` for the
// n-th firing. `listen` hands `this` to the event class, so a listener must stay at the same
// address from then until its destructor unregisters it.
struct Listener {
    std::vector<std::vector<uint64_t>> events;
    RZO::v1::EventClass* ec = nullptr;
    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        std::vector<uint64_t> f;
        for (uint32_t i = 0; i < ec->getNumFields(); ++i)
            f.push_back(vp_testing::TraceListener::number(ec, rec, i));
        static_cast<Listener*>(u)->events.push_back(f);
    }
    void listen(mfw::EventSourceBase& s) {
        // Selects all fields, for example 22 fields give the mask 0x3FFFFF. With a partial mask
        // the positions in the record would no longer match the source's field numbers, which the
        // expectations use as indexes.
        ec = s.getEventClass((1u << s.getNumFields()) - 1);
        ec->RegisterCallback(&on, this);
    }
    ~Listener() {
        if (ec) ec->UnregisterCallback(&on, this);
    }
};

// Keeps the record of each announced read in order. The transaction attributes and the address are
// dropped because the tests check neither.
struct monitor_t : about_to_walk_if {
    std::vector<about_to_walk_t> seen;
    void about_to_walk(const pv::TransactionAttributes&, uint64_t, const about_to_walk_t& r) override { seen.push_back(r); }
};

// The listeners are declared after `f` and `trace`, so they are destroyed first and unregister
// while the sources they listen to still exist.
struct Fetch : ::testing::Test {
    ram_fetch_t f;
    mfw::ComponentTrace trace{"SMMUv3", ""};
    Listener read, st1_table, st1_leaf, st1_invalid, st2_leaf, start;
    // Bits 24 and up carry the StreamID, here 7. Bit 20 marks the SubstreamID as absent, which the
    // traces show as 0xFFFFFFFF, and bit 63 comes out as `ssd_ns` 1.
    const uint64_t streamtag = (1ull << 63) | (7ull << 24) | (1u << 20);  // Non-secure, no SubstreamID
    void SetUp() override {
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
        mfw::EventSourceBase::resetBypass();
        // Registration has to come before the `listen` calls. An unregistered source has 0 fields,
        // so the mask would be (1 << 0) - 1 = 0 and nothing would be selected.
        f.register_trace_sources(&trace);
        read.listen(f.traces->ptw_read);
        start.listen(f.traces->start_ptw_read);
        st1_table.listen(f.traces->st1_table);
        st1_leaf.listen(f.traces->st1_leaf);
        st1_invalid.listen(f.traces->st1_invalid);
        st2_leaf.listen(f.traces->st2_leaf);
    }
    // Runs one `fetch_descriptor` call with fixed walk inputs that the tests look for again in the
    // traces: input address 0x4000, HWU enables 0x5 and 0x120034 in `detail[1]`, seen as MPAM.
    // Change one here and the matching expectations must change too.
    pv::Tx_Result fetch(uint64_t pa, uint32_t stage, uint32_t level, bool big_endian = false, bool fwb = false,
                        uint64_t* value = nullptr) {
        walk_tag_source_t s;
        s.stage = stage;
        s.level = level;
        const structure_access_tag_t tag = make_walk_access_tag(9, streamtag, s, big_endian);
        walk_read_t w;
        w.input_address = 0x4000;
        w.fwb = fwb;
        w.hwu = 0x5;
        pv::TransactionAttributes a;
        a.attributeWord = 0xF7 | (1u << 11);
        const uint32_t detail[2] = {0, 0x120034};
        uint8_t data[8];
        read_annotations_t ann;
        const pv::Tx_Result r = fetch_descriptor(f, w, tag, a, pa, detail, data, ann);
        // Copies the bytes exactly as the fetch left them, with no endian swap, so big-endian
        // tests see memory order. On a failed read the buffer holds `kPoisonedData`.
        if (value)
            std::memcpy(value, data, 8);
        return r;
    }
};

// Fetches five descriptors, each chosen to reach a particular decode source. Together they give
// five start and five read events, split into one stage-1 table, two stage-1 leaves, one stage-1
// invalid and one stage-2 leaf.
TEST_F(Fetch, GoodReadsAreTracedAndDecoded) {
    f.put(0x1000, 0x8000000000002003ull);               // table, NSTable
    f.put(0x1008, 0x0060000000005443ull | (1ull << 16)); // level-3 page: UXN, PXN, AF, nT bit (ignored for a page)
    f.put(0x1010, 0x0000000000200401ull | (1ull << 16)); // level-2 block with nT
    f.put(0x1018, 0x0000000000003001ull);               // level 3 with bits 01: invalid
    f.put(0x1020, 0x0040000000009000ull | (0b0110 << 2) | 3);  // stage-2 page, XN 0b10, MemAttr 6
    ASSERT_TRUE(fetch(0x1000, 1, 0).isOK());
    ASSERT_TRUE(fetch(0x1008, 1, 3).isOK());
    ASSERT_TRUE(fetch(0x1010, 1, 2).isOK());
    ASSERT_TRUE(fetch(0x1018, 1, 3).isOK());
    ASSERT_TRUE(fetch(0x1020, 2, 3, false, true).isOK());
    // The sizes are asserted, not just expected, because the lines below index into the vectors
    // and would run past the end if an event were missing.
    ASSERT_EQ(start.events.size(), 5u);
    EXPECT_EQ(start.events[0][2], 0xFFFFFFFFu) << "no SubstreamID";
    EXPECT_EQ(start.events[0][6], 1u) << "ssd_ns";
    EXPECT_EQ(start.events[0][13], 0x120034u) << "MPAM";
    ASSERT_EQ(read.events.size(), 5u);
    EXPECT_EQ(read.events[0][13], 0u) << "ok";
    EXPECT_EQ(read.events[0][14], 0x8000000000002003ull);
    ASSERT_EQ(st1_table.events.size(), 1u);
    EXPECT_EQ(st1_table.events[0][9], 1u) << "NSTable";
    EXPECT_EQ(st1_table.events[0][13], 0x2000u) << "TableAddress";
    ASSERT_EQ(st1_leaf.events.size(), 2u);
    EXPECT_EQ(st1_leaf.events[0][9], 1u) << "XN";
    EXPECT_EQ(st1_leaf.events[0][10], 1u) << "PXN";
    EXPECT_EQ(st1_leaf.events[0][13], 1u) << "AF";
    // 0x5000 from the low word plus 0x10000 from bit 16 gives 0x15000. The same bit is nT in the
    // level-2 block, so the decode has to look at the level first.
    EXPECT_EQ(st1_leaf.events[0][19], 0x15000u) << "bit 16 is an address bit of a 4 KiB page";
    EXPECT_EQ(st1_leaf.events[0][20], 0u) << "a page reports nT false";
    // The enables 0x5 are shifted into bits 7:4 and the descriptor's bits 62:59, all zero here,
    // fill bits 3:0, giving 0x50.
    EXPECT_EQ(st1_leaf.events[0][21], 0x50u) << "HWU enables in 7:4";
    EXPECT_EQ(st1_leaf.events[1][20], 1u) << "a block with bit 16 reports nT";
    EXPECT_EQ(st1_invalid.events.size(), 1u);
    ASSERT_EQ(st2_leaf.events.size(), 1u);
    EXPECT_EQ(st2_leaf.events[0][9], 2u) << "XN Y";
    // With FWB on, the trace value is 128 plus the four MemAttr bits: 128 + 6 = 134.
    EXPECT_EQ(st2_leaf.events[0][15], 134u) << "FWB-force-memattr_oWB_iWB";
}

TEST_F(Fetch, FailedAndPoisonedReads) {
    uint64_t v = 0;
    const pv::Tx_Result gap = fetch(0x20000, 1, 1, false, false, &v);
    EXPECT_FALSE(gap.isOK());
    EXPECT_EQ(v, kPoisonedData) << "a failed read never decodes as valid";
    ASSERT_EQ(read.events.size(), 1u);
    // The failure code in field 13 is 2 for an ABORT result and 3 for other failures, so the
    // expectation follows whatever the bus returned for the gap.
    EXPECT_EQ(read.events[0][13], gap == pv::Tx_Result::ABORT ? 2u : 3u);
    EXPECT_EQ(read.events[0][14], kPoisonedData);
    // 0x3003 would decode as a valid table at level 1. The absence of a decode event below is
    // therefore due to the poison and not to a bad descriptor.
    f.put(0x3000, 0x3003);
    f.poison_at = 0x3000;
    EXPECT_TRUE(fetch(0x3000, 1, 1).isOK()) << "the read's own result is returned";
    EXPECT_EQ(read.events[1][13], 4u) << "poisoned";
    EXPECT_EQ(read.events[1][14], kPoisonedData);
    EXPECT_TRUE(st1_table.events.empty() && st1_leaf.events.empty() && st1_invalid.events.empty());
}

TEST_F(Fetch, BigEndianTablesAndTheMonitor) {
    monitor_t m;
    f.about_to_walk_monitor = &m;
    // In memory the bytes are 00 00 00 00 00 00 20 03. Read most significant byte first, they make
    // 0x2003, with low bits 11 for a table at level 0.
    f.put(0x1000, 0x0320000000000000ull);  // a table descriptor 0x2003 stored big-endian
    uint64_t v = 0;
    ASSERT_TRUE(fetch(0x1000, 1, 0, true, false, &v).isOK());
    EXPECT_EQ(v, 0x0320000000000000ull) << "data stays in memory order";
    EXPECT_EQ(read.events[0][14], 0x2003u) << "the trace shows the value the walker uses";
    EXPECT_EQ(st1_table.events.size(), 1u);
    ASSERT_EQ(m.seen.size(), 1u);
    EXPECT_EQ(m.seen[0].stage1_input, 0x4000u);
    // A stage-1 fetch has no stage-2 input, and all ones stands for that.
    EXPECT_EQ(m.seen[0].stage2_input, ~0ull);
    EXPECT_EQ(m.seen[0].mpam, 0x120034u);
}

// Without a trace set the sources are still defined, and no set owns them.
TEST(FetchSources, DefinedWithoutATraceSet) {
    ram_fetch_t a, b;
    a.register_trace_sources(nullptr);
    b.register_trace_sources(nullptr);
    for (ram_fetch_t* f : {&a, &b}) {
        walk_trace_t& t = *f->traces;
        for (mfw::EventSourceBase* s : std::initializer_list<mfw::EventSourceBase*>{
                 &t.start_ptw_read, &t.ptw_read, &t.st2_table, &t.st1_table, &t.st2_leaf, &t.st1_leaf, &t.st2_invalid,
                 &t.st1_invalid, &t.contig_too_large, &t.contig_inconsistent}) {
            EXPECT_STRNE(s->getName(), "");
            EXPECT_STRNE(s->getDescription(), "");
            EXPECT_GT(s->getNumFields(), 0u) << s->getName();
            EXPECT_EQ(s->getOwner(), nullptr) << s->getName();
        }
    }
    EXPECT_EQ(a.traces->ptw_read.getNumFields(), 15u);
}

// Builds an unfinished stage-1 result: a 4 KiB range from input 0x1000 to output 0x9000, with
// attributes still raw as AttrIndx 1. `finalise_walk_result` is what bakes them.
SMMU::walk_result_t leaf(uint8_t denied, uint8_t flags = SMMU::access_permissions_t::kStage1Format64) {
    SMMU::walk_result_t r;
    r.set_ranges(0x1000, 0x9000, 0x1000, 1ull << 48);
    r.permissions.denied = denied;
    r.permissions.flags = flags;
    r.attributes = SMMU::raw_stage1_attributes(1, 3, true);
    return r;
}

// In `denied`, bits 0 to 2 are read, write and execute for EL0, and bits 4 to 6 the same for
// privileged access. WXN on 0x00 thus adds 0x04 and 0x40 to give 0x44, while PAN adds 0x10 and
// 0x20 to give 0x30.
TEST(FinaliseWalkResult, ExecuteNeverPanAndAttributes) {
    auto hook = SMMU::create_smmuv3_memory_attribute_impdef();
    const uint64_t wxn = 1ull << 36, uwxn = 1ull << 37, pan = 1ull << 40;
    const uint64_t mair = 0xFF00;  // AttrIndx 1: rawaWB
    struct Row {
        uint32_t kind;
        uint8_t denied, flags;
        uint64_t cd0;
        uint8_t want_denied, want_flags;
    } rows[] = {
        {SMMU::ptid::ns_asid, 0x00, 0x02, wxn, 0x44, 0x32},          // RW at both: no execute at both
        {SMMU::ptid::ns_asid, 0x07, 0x02, wxn, 0x47, 0x32},          // privileged RW only
        {SMMU::ptid::ns_asid, 0x00, 0x00, wxn, 0x44, 0x30},
        {SMMU::ptid::ns_asid, 0x22, 0x00, wxn, 0x22, 0x30},          // read-only: executable
        {SMMU::ptid::ns_asid, 0x00, 0x02, uwxn, 0x40, 0x32},         // EL0 writable: no privileged execute
        {SMMU::ptid::ns_asid, 0x00, 0x02, pan, 0x30, 0x32},          // EL0 accessible: PAN denies privileged RW
        {SMMU::ptid::ns_asid, 0x07, 0x02, pan, 0x07, 0x32},          // not EL0 accessible: PAN changes nothing
        {SMMU::ptid::ns_asid, 0x00, 0x42, pan, 0x00, 0x72},          // single privilege: no PAN
        {SMMU::ptid::hyp, 0x22, 0x40, wxn, 0x22, 0x70},
        {SMMU::ptid::hyp, 0x00, 0x40, wxn, 0x44, 0x70},
        {SMMU::ptid::el3, 0x77, 0x40, wxn, 0x77, 0x70},
    };
    for (const Row& r : rows) {
        // The result is changed in place, so each row needs a fresh leaf.
        SMMU::walk_result_t w = leaf(r.denied, r.flags);
        finalise_walk_result(r.kind, w, r.cd0, mair, false, *hook);
        EXPECT_EQ(w.permissions.denied, r.want_denied) << r.kind << " " << std::hex << int(r.denied) << " cd0 " << r.cd0;
        EXPECT_EQ(w.permissions.flags, r.want_flags) << r.kind;
        EXPECT_TRUE(w.attributes.baked());
        EXPECT_EQ(w.attributes.inner(), SMMU::memory_type::rawaWB);
    }
    SMMU::walk_result_t s2 = leaf(0x00, SMMU::access_permissions_t::kStage2);
    s2.attributes = SMMU::raw_stage2_attributes(0b0110, 2, 0, true);
    // Sixteen 4 KiB entries make 0x10000 bytes. Input 0x1000 and output 0x9000 both round down to
    // 0 at that size, hence `usable_lo` 0 and `output_hi` 0xFFFF.
    s2.contiguous_size = 16;
    finalise_walk_result(SMMU::ptid::stage2_only, s2, wxn, 0, true, *hook);
    EXPECT_EQ(s2.permissions.denied, 0x00) << "stage 2 only: no WXN";
    EXPECT_EQ(s2.permissions.flags, 0x34);
    EXPECT_EQ(s2.attributes.inner(), SMMU::memory_type::naWB) << "FWB forced write-back";
    EXPECT_EQ(s2.usable_lo, 0u) << "widened to the contiguous size";
    EXPECT_EQ(s2.output_hi, 0xFFFFu);
}

} // namespace
