// Transaction groups through the architecture model in its rig: stream tables, context
// descriptors and translation tables in a RAM behind the bus master whose generator the model
// uses, registers written through the register port.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "event_listener.h"
#include "smmuv3/stall_manager.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/pcie_service.h"
#include "smmu_registers.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/control_registers.h"
#include "smmuv3/ats.h"
#include "smmuv3/atos.h"
#include "smmuv3/legality.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/translation_path.h"
#include "vqm/environment.h"

using namespace smmuv3;

namespace {

// One mebibyte, and also the first address with nothing behind it: the decoder maps 0 to kRam - 1,
// so a stream table or an L1CD table placed at kRam gives the aborted fetches in the case table.
// The stage-2 level-3 table gets one entry per 4 KiB of this size, 256 now, and a single table
// holds at most 512 of them.
constexpr uint64_t kRam = 0x100000;
// The structures lie far enough apart not to overlap: a linear stream table of 16 STEs ends at
// 0x2400, and the four table pages at kTtb end at 0x13FFF. Some tests also write bare addresses
// such as 0x60000 and 0xC0000, or read 0x7000 expecting zeros, so search for those before moving a
// base. kTwoLevelTable also serves as a Secure linear stream table in some tests.
constexpr uint64_t kLinearTable = 0x2000, kTwoLevelTable = 0x3000, kL2Table = 0x8000, kCdTable = 0x4000,
                   kL1CdTable = 0x5000, kL2CdTable = 0x6000, kTtb = 0x10000, kPage = 0x80000;
// With 4 KiB pages and a 48-bit input this splits into level-0 index 0, level-1 index 1, level-2
// index 1, level-3 index 3 and page offset 0x10. The table entries written in the rig's
// constructor sit at exactly these indexes, so a changed VA needs changed entries, and the
// expected output kPage + 0x10 follows the offset.
constexpr uint64_t kVa = 0x40203010;
// Stage 2 maps IPA kIpaBase + x to PA x for the whole RAM; the nested stage-1 tables sit at
// kNestedTtb and name IPAs.
constexpr uint64_t kIpaBase = 0x40000000, kS2Root = 0x20000, kNestedTtb = 0x30000;

using streams_t = SMMU::recorded_streams_t;

// Counts the model's own reads and poisons the one at `poisoned`.
struct reads_t : own_access_hook_if {
    // Running total over the life of the rig. Tests compare it before and after a translation to
    // tell a cache hit, which adds nothing, from a fetch or a walk.
    int reads = 0;
    // All ones stands for "poison nothing", and the case table compares against this same value to
    // decide which fetch address to expect. The match is on the exact start address of a read, so
    // a test gives the first byte of the STE, CD or other structure.
    uint64_t poisoned = ~uint64_t(0);
    poison_annotations_t poison_of(uint64_t address, uint32_t, bool is_read) override {
        // The bool counts as 0 or 1, so a write made by the model passes through here without
        // raising the count.
        reads += is_read;
        poison_annotations_t p;
        // At other addresses the default annotation goes back, which lets the access through. The
        // three fields set here are what turns the matching read into a fetch fault in the tests.
        if (address == poisoned) {
            p.group = 2;
            p.record = 5;
            p.beats = 1;
        }
        // Returned by value, so the hook keeps no state about which accesses it has poisoned: the
        // same address stays poisoned for later reads until `poisoned` changes.
        return p;
    }
};

// The baseline SMMU the tests start from; a test copies it and changes bits before building its
// rig. What is left clear matters as much as what is set: without Hyp, ATS, ATOS, 16-bit ASIDs or
// 16-bit VMIDs, tests that need one of these must add its bit, and the legality tests count on
// ASID 256 and VMID 256 being refused.
smmuv3_arch_features_if features() {
    smmuv3_arch_features_if f;
    // Bits 1 and 0 announce stage 1 and stage 2, the value 3 at bit 2 both table formats, bit 27
    // the two-level stream table and bit 19 the two-level CD table. STALL_MODEL at bits 25:24 is
    // 1, terminate only, so a test that wants stalls has to clear that field first rather than OR
    // a value into it.
    f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24);  // CD2L, both table formats
    // SIDSIZE 16 and SSIDSIZE 8: StreamID 65536 and SubstreamID 256 are the first values out of
    // range, and S1CDMax 9 is the first illegal one. The two 8s at bits 16 and 21 size the event
    // and command queues.
    f.SMMU_IDR1 = (16u << 0) | (8u << 6) | (8u << 16) | (8u << 21);
    f.SMMU_IDR3 = 0;
    f.SMMU_IDR5 = 5 | (1u << 4);  // OAS 48, 4 KiB granule
    // The Secure side's STALL_MODEL, at the same bit position and with the same value as in
    // SMMU_IDR0. Tests that change the stall model change both registers.
    f.SMMU_S_IDR0 = 1u << 24;
    // Bit 31 says that Secure state is implemented. The Secure SIDSIZE in the low bits stays 0,
    // which leaves StreamID 0 alone in range, so tests on Secure stream 5 OR in 8 or 16.
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_AIDR = 0;  // SMMUv3.0
    return f;
}

// STE: V, Config, S1Fmt, S1ContextPtr, S1CDMax.
uint64_t ste0(uint32_t config, uint64_t cd_ptr, uint32_t s1fmt = 0, uint32_t s1cdmax = 0) {
    // The pointer is ORed in unshifted, so it must be 64-byte aligned or it would spill into V,
    // Config and S1Fmt. For example ste0(5, 0x4000) is 1 | 5 << 1 | 0x4000 = 0x400B. The Config
    // values used here are 0 abort, 4 bypass, 5 stage 1, 6 stage 2 and 7 both stages.
    return 1 | (uint64_t(config) << 1) | (uint64_t(s1fmt) << 4) | cd_ptr | (uint64_t(s1cdmax) << 59);
}
// CD: T0SZ 16, 4 KiB, write-back walks, EPD1, V, IPS 48 bits, ASID 0x42, AA64 as given.
uint64_t cd0(bool aa64 = true) {
    // Tests derive broken CDs from this word by masking: `& ~(1ull << 31)` clears V and `& ~(7ull
    // << 32)` turns the 48-bit IPS into a 32-bit one. A field that already holds a value must be
    // masked before another is ORed in; ASID 0x42 or T0SZ 16 would otherwise mix with the new
    // number.
    return 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) |
           (aa64 ? 1ull << 41 : 0) | (0x42ull << 48);
}

// One complete SMMU with its memory, built afresh for nearly every table row so that no cache, TLB
// entry or register leaks from one row to the next. The model is declared last and therefore
// destroyed first, while the streams, the hook and the bus it was given pointers to still exist.
struct rig_t {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.smmu.tw", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    // Shared by the test and the model: put() writes the tables through it and the model fetches
    // them through it, so both see the same addresses on the same bus. The rig holds it as a plain
    // pointer and does not delete it.
    pv::TransactionGenerator* gen = nullptr;
    // Collects the model's error, warning and other texts. It has to outlive the model, which
    // receives its address in the constructor.
    streams_t streams;
    reads_t hook;
    // Null until the constructor body creates it. Tests dereference it freely because a rig exists
    // only after that.
    std::unique_ptr<smmuv3_arch_model_t> model;

    explicit rig_t(const smmuv3_arch_features_if& f = features()) {
        // The environment variable is removed before resetBypass() is called, so a value left in
        // the process environment is already gone when the bypass state is set again. Swapping the
        // two would let an old setting take part.
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
        mfw::EventSourceBase::resetBypass();
        master->pvbus_m.connectTo(decoder->pvbus_s);
        // Both ends of a range are inclusive, and addresses pass through unchanged. Whatever lies
        // at or above kRam has no slave in this map; one test adds a second range above 2^48 to
        // the same decoder.
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
        model = create_smmuv3_arch_model();
        // The streams, the generator and the hook are attached before the model is configured, so
        // messages from a refused configuration already land in `streams` and can be printed by
        // the expectation below.
        model->set_streams(&streams);
        model->set_transaction_generator(gen);
        model->set_own_access_hook(&hook);
        // An EXPECT rather than an ASSERT, because a constructor cannot use the early return that
        // an ASSERT makes. A refused feature set therefore shows up as this failure with the
        // model's own error text, and the test body still runs.
        EXPECT_TRUE(model->configure_from_features(f)) << streams.error.str();
        model->reset();
        // A stage-1 page: VA kVa -> kPage, through four levels.
        put(kTtb + 8 * 0, (kTtb + 0x1000) | 3);
        // Level-1 index 1, since 0x40203010 >> 30 is 1. The low bits 0b11 mark a table descriptor
        // at this level, and the same two bits mark a page at level 3.
        put(kTtb + 0x1000 + 8 * 1, (kTtb + 0x2000) | 3);
        put(kTtb + 0x2000 + 8 * 1, (kTtb + 0x3000) | 3);
        // The level-3 page descriptor: access flag (bit 10), inner shareable (3 << 8), AP bit 6
        // and attribute index 1 (bit 2). Index 1 picks the second byte of the MAIR that put_cd()
        // writes, 0xFF, write-back. The nG bit 11 is clear, so the TLB entry made from it is
        // global.
        put(kTtb + 0x3000 + 8 * 3, kPage | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        // Stage 2 starts at level 1, as the STE from put_ste_with_stage2() says, so kS2Root is
        // itself a level-1 table. Entry 1 is the one for IPA 0x40000000, which makes IPAs below 1
        // GiB unmapped: a nested stream given a plain physical CD address would fault.
        put(kS2Root + 8 * 1, (kS2Root + 0x1000) | 3);
        put(kS2Root + 0x1000, (kS2Root + 0x2000) | 3);
        // The entry index is the page number within the RAM. IPA kIpaBase + kPage + 0x10 =
        // 0x40080010 selects entry 0x80, whose descriptor names 0x80000, and the result is
        // 0x80010. Tests overwrite single entries of this table to change one page's attributes.
        for (uint64_t i = 0; i < kRam / 0x1000; ++i)
            put(kS2Root + 0x2000 + 8 * i, (i << 12) | 0x7FF);  // RW, write-back, inner shareable, AF
        // The same shape as the tables at kTtb, but the addresses inside are IPAs, because in a
        // nested stream the stage-1 walk itself goes through stage 2. The tables are still written
        // at their physical address. A CD reaches them when its word 1 is set to kIpaBase +
        // kNestedTtb.
        put(kNestedTtb + 8 * 0, (kIpaBase + kNestedTtb + 0x1000) | 3);
        put(kNestedTtb + 0x1000 + 8 * 1, (kIpaBase + kNestedTtb + 0x2000) | 3);
        put(kNestedTtb + 0x2000 + 8 * 1, (kIpaBase + kNestedTtb + 0x3000) | 3);
        // Stage 1 ends in the IPA 0x40080000, which stage 2 then maps to kPage. Both kinds of
        // stream therefore finish at the same physical page, and a test tells a stop after stage 1
        // from a full translation by whether kIpaBase is still in the output.
        put(kNestedTtb + 0x3000 + 8 * 3, (kIpaBase + kPage) | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
    }
    // A stream with stage 2 (S2VMID 7, 39-bit IPA from level 1, 4 KiB, write-back walks).
    void put_ste_with_stage2(uint32_t sid, uint64_t w0) {
        // The STE of a linear table, 64 bytes per StreamID. Word 1 is not written here, so a test
        // can set EATS, STRW, NSCFG and the like itself, before or after this call.
        const uint64_t a = kLinearTable + 64 * sid;
        put(a, w0);
        // S2T0SZ 25 gives 64 - 25 = 39 input bits, and S2SL0 1 starts the 4 KiB walk at level 1.
        // The two belong together: the legality tests show the same size with another start level
        // refused. S2TG stays 0 for 4 KiB, 5 at bit 48 is the 48-bit output size, and bit 51
        // selects the 64-bit table format.
        put(a + 16, 7 | (25ull << 32) | (1ull << 38) | (1ull << 40) | (1ull << 42) | (3ull << 44) | (5ull << 48) |
                        (1ull << 51));
        put(a + 24, kS2Root);
    }
    // The ASSERT leaves only this function when the bus refuses a write; the calling test goes on
    // with the table entry absent. The failure is still reported, so look at it before any
    // translation result that follows.
    void put(uint64_t address, uint64_t value) { ASSERT_TRUE(gen->write64(address, value)); }
    void put_cd(uint64_t address, uint64_t w0) {
        // Writes words 0, 1 and 3 and leaves word 2, the TTB1 base, alone. Word 1 is set to kTtb
        // here, so a test that wants another table base has to write address + 8 after this call;
        // the other order would lose its value.
        put(address, w0);
        put(address + 8, kTtb);
        // MAIR0 with attribute 0 as 0x00 and attribute 1 as 0xFF. The stage-1 leaves use index 1,
        // so this byte decides the write-back output attributes the tests compare.
        put(address + 24, 0xFF00);
    }
    // A 32-bit register write as software makes it on the register port.
    void write(uint32_t offset, uint32_t value, bool non_secure = true) {
        // The record only points at this buffer, so it has to live until register_write() returns.
        // Four of its eight bytes carry the value, matching the access size set in the record.
        uint8_t buf[8] = {};
        std::memcpy(buf, &value, 4);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        // The Secure registers, at offsets from 0x8000 on, are written with non_secure false. The
        // security state travels in the attributes, not in the offset.
        at.setBit(pv::TransactionAttributes::NON_SECURE, non_secure);
        pv::WriteTransaction tx(offset, &rec, &at);
        model->register_write(false, tx);
    }
    // Reads the register file directly by its row number in the v3 table, without a bus
    // transaction, so the read itself cannot set off anything on the register port.
    uint64_t reg(std::size_t row) { return model->registers().get(row); }
    // The stream table, then SMMUEN (acknowledged at once, as the handshake will).
    void enable(uint64_t base, uint32_t cfg, uint32_t cr0 = 1) {
        // Base and configuration are written before SMMUEN, low half of the base first. The cfg
        // argument is the raw SMMU_STRTAB_BASE_CFG value: LOG2SIZE in bits 5:0, SPLIT from bit 6,
        // format from bit 16. So 4 is a linear table of 16 STEs, and 12 | 8 << 6 | 1 << 16 a
        // two-level one for 4096 streams split at bit 8.
        write(0x80, uint32_t(base));
        write(0x84, uint32_t(base >> 32));
        write(0x88, cfg);
        write(0x20, cr0);
        v3_register_bank_t& b = model->registers().bank();
        // Copies the whole of CR0, so a second bit such as ATSCHK (cr0 = 0x11) is acknowledged
        // together with SMMUEN. Only the Non-secure pair is handled; tests of Secure streams do
        // the same for SMMU_S_CR0 themselves.
        b.storage(v3::kSMMU_CR0ACK).set_silently(b.storage(v3::kSMMU_CR0).get());
    }
    translation_result_t go(uint32_t sid, int64_t ssid = -1, uint64_t va = kVa, int32_t access = access_kind::read) {
        // Fields that are not assigned keep the request's defaults, which here means an ordinary,
        // non-debug, Non-secure question. Tests that need a kind, a flow or a Secure stream build
        // their own request instead.
        translation_request_t q;
        q.stream_id = sid;
        // -1 means that no SubstreamID came with the access, which differs from SubstreamID 0: the
        // S1DSS cases give the two different answers.
        q.substream_id = ssid;
        q.address = va;
        q.access = access;
        // Bit 11 is the Non-secure mark on the access; requests for Secure streams leave it out.
        // It goes with the request's non_secure field, which names the security state of the
        // stream.
        q.attributes = 0xFF | (1u << 11);
        return translate_transaction_group(*model, q);
    }
};

// One row of the table below. The setup function receives a fresh, still disabled rig, writes the
// structures and normally enables the SMMU; a row that leaves it disabled tests global bypass.
struct case_t {
    const char* name;
    std::function<void(rig_t&)> setup;
    uint32_t sid;
    int64_t ssid;
    uint64_t va;
    // A negative value accepts any state that counts as failed. It is used where a row pins down
    // the event but not the exact terminating state.
    transaction_state_v3_t state;
    // 0 means that no event is expected, which a failed state may also have, as in the Config 0
    // and GBPA.ABORT rows.
    uint8_t event;
    uint64_t output;  // checked when the state completes
};

const std::vector<case_t>& cases() {
    // Built once on first use and shared afterwards. That works because a row holds no state of
    // its own: the lambdas capture nothing and act on the rig they are handed.
    static const std::vector<case_t> c = {
        {"linear table too small for the StreamID",
         [](rig_t& r) { r.enable(kLinearTable, 4); }, 16, -1, kVa, 141, event::C_BAD_STREAMID, 0},
        {"two-level L1STE with Span 0",
         [](rig_t& r) {
             // StreamID 0x102 with SPLIT 8 gives level-1 index 1, hence the offset of 8 bytes, and
             // level-2 index 2. Span 0 marks the L1STE as invalid, so the pointer beside it must
             // not be followed.
             r.put(kTwoLevelTable + 8, kL2Table | 0);
             r.enable(kTwoLevelTable, 12 | (8u << 6) | (1u << 16));
         },
         0x102, -1, kVa, 143, event::C_BAD_STREAMID, 0},
        {"two-level Span beyond SPLIT",
         [](rig_t& r) {
             // A Span of n describes 2^(n-1) STEs. Span 10 would mean 512, more than the 256 that
             // SPLIT 8 leaves for one level-2 table, and the row expects this to be refused before
             // the index is looked at.
             r.put(kTwoLevelTable + 8, kL2Table | 10);
             r.enable(kTwoLevelTable, 12 | (8u << 6) | (1u << 16));
         },
         0x102, -1, kVa, 144, event::C_BAD_STREAMID, 0},
        {"two-level L2 table too small",
         [](rig_t& r) {
             // Span 2 covers two STEs, indexes 0 and 1, while this StreamID needs index 2. The
             // next row differs only in Span 3, four STEs, and succeeds.
             r.put(kTwoLevelTable + 8, kL2Table | 2);
             r.enable(kTwoLevelTable, 12 | (8u << 6) | (1u << 16));
         },
         0x102, -1, kVa, 145, event::C_BAD_STREAMID, 0},
        {"two-level STE found through its L1STE",
         [](rig_t& r) {
             r.put(kTwoLevelTable + 8, kL2Table | 3);
             // Index 2 of the level-2 table, at 0x8080. Config 4 bypasses both stages, so the
             // output is the VA itself and no CD or translation table is needed.
             r.put(kL2Table + 64 * 2, ste0(4, 0));
             r.enable(kTwoLevelTable, 12 | (8u << 6) | (1u << 16));
         },
         0x102, -1, kVa, ts::bypass_ste, 0, kVa},
        {"Config 0 ends without an event",
         [](rig_t& r) {
             // The value 1 is V set with Config 0. Together with the next row, where the untouched
             // STE has V clear, it separates a stream told to abort silently from a structure that
             // is not valid and is reported.
             r.put(kLinearTable + 64 * 3, 1);
             r.enable(kLinearTable, 4);
         },
         3, -1, kVa, ts::ste_config_0_abort_no_event, 0, 0},
        {"invalid STE",
         [](rig_t& r) { r.enable(kLinearTable, 4); }, 3, -1, kVa, 146, event::C_BAD_STE, 0},
        {"SMMUEN clear bypasses by GBPA", [](rig_t&) {}, 7, -1, kVa, ts::bypass_gbpa, 0, kVa},
        {"SMMUEN clear with GBPA.ABORT",
         [](rig_t& r) { r.model->registers().bank().storage(v3::kSMMU_GBPA).set_silently(1u << 20); }, 7, -1, kVa,
         138, 0, 0},
        {"global bypass beyond the output size", [](rig_t&) {}, 7, -1, uint64_t(1) << 48,
         ts::bypass_gbpa_AddressSizeFault, 0, 0},
        // An access whose last bytes cross the output size passes, clipped: only its address counts.
        {"global bypass of an access ending beyond the output size", [](rig_t&) {}, 7, -1, (uint64_t(1) << 48) - 2,
         ts::bypass_gbpa, 0, (uint64_t(1) << 48) - 2},
        {"S1DSS bypass of an access ending beyond the output size",
         [](rig_t& r) {
             // S1CDMax 4 allows SubstreamIDs, which is what makes S1DSS count for an access that
             // has none. The tables at kL1CdTable stay empty, so the row passes only if no CD is
             // looked for.
             r.put(kLinearTable + 64 * 5, ste0(5, kL1CdTable, 1, 4));
             // S1DSS sits in the lowest bits of word 1: 1 bypasses stage 1 for a group without a
             // SubstreamID, 0 refuses it, and 2 uses the CD of SubstreamID 0.
             r.put(kLinearTable + 64 * 5 + 8, 1);
             r.enable(kLinearTable, 4);
         },
         5, -1, (uint64_t(1) << 48) - 2, ts::bypass_by_s1dss_no_st2, 0, (uint64_t(1) << 48) - 2},
        {"stage 1 through a linear CD table",
         [](rig_t& r) {
             r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
             r.put_cd(kCdTable, cd0());
             r.enable(kLinearTable, 4);
         },
         5, -1, kVa, ts::completed_st1_only, 0, kPage + 0x10},
        {"stage 1 through a two-level CD table",
         [](rig_t& r) {
             // S1Fmt 1 is the two-level format with 4 KiB leaves of 64 CDs. SubstreamID 0x45 = 69
             // therefore splits into L1CD 69 >> 6 = 1 and CD 69 & 63 = 5, which are the two
             // offsets written next.
             r.put(kLinearTable + 64 * 5, ste0(5, kL1CdTable, 1, 8));
             r.put(kL1CdTable + 8, kL2CdTable | 1);
             r.put_cd(kL2CdTable + 64 * 5, cd0());
             r.enable(kLinearTable, 4);
         },
         5, 0x45, kVa, ts::completed_st1_only, 0, kPage + 0x10},
        {"stage 2 only",
         [](rig_t& r) {
             // The request's address is the IPA here, and a page offset of 0x10 has to survive
             // into the output. No CD exists, so reading one would show up as a fault.
             r.put_ste_with_stage2(5, ste0(6, 0));
             r.enable(kLinearTable, 4);
         },
         5, -1, kIpaBase + kPage + 0x10, 5, 0, kPage + 0x10},
        {"nested: the CD and the stage-1 tables are found through stage 2",
         [](rig_t& r) {
             // The STE names the CD by IPA while put_cd() below writes it at its physical address;
             // stage 2 joins the two. Using kCdTable in the STE directly would name an IPA that
             // stage 2 does not map.
             r.put_ste_with_stage2(5, ste0(7, kIpaBase + kCdTable));
             r.put_cd(kCdTable, cd0());
             // Has to come after put_cd(), which has just stored the physical kTtb in this word.
             r.put(kCdTable + 8, kIpaBase + kNestedTtb);
             r.enable(kLinearTable, 4);
         },
         5, -1, kVa, ts::completed_st1_st2, 0, kPage + 0x10},
        {"nested: a CD address stage 2 does not map",
         [](rig_t& r) {
             // Lies in the gigabyte that stage 2 covers, but at level-2 index 0x1F8, which the rig
             // leaves empty. The translation that fails is the one of the CD's address, so the
             // event comes from stage 2 before stage 1 is reached.
             r.put_ste_with_stage2(5, ste0(7, 0x7F000000));
             r.enable(kLinearTable, 4);
         },
         5, -1, kVa, -1, event::F_TRANSLATION, 0},
        {"L1CD not valid",
         [](rig_t& r) {
             // Only the STE is written. The L1CD at index 1 reads as zero, so its V bit is clear
             // and the row shows the SubstreamID being blamed, not the CD.
             r.put(kLinearTable + 64 * 5, ste0(5, kL1CdTable, 1, 8));
             r.enable(kLinearTable, 4);
         },
         5, 0x45, kVa, 171, event::C_BAD_SUBSTREAMID, 0},
        {"SubstreamID beyond S1CDMax",
         [](rig_t& r) {
             // S1CDMax 4 allows SubstreamIDs 0 to 15, and 0x45 is 69. The check needs nothing from
             // the CD table, which is why none is written.
             r.put(kLinearTable + 64 * 5, ste0(5, kL1CdTable, 1, 4));
             r.enable(kLinearTable, 4);
         },
         5, 0x45, kVa, 163, event::C_BAD_SUBSTREAMID, 0},
        {"SubstreamID on a stream without stage 1",
         [](rig_t& r) {
             // The stream bypasses both stages, so there is no CD table a SubstreamID could
             // select. An otherwise identical access without one would pass.
             r.put(kLinearTable + 64 * 5, ste0(4, 0));
             r.enable(kLinearTable, 4);
         },
         5, 0x45, kVa, 165, event::C_BAD_SUBSTREAMID, 0},
        {"CD not valid",
         [](rig_t& r) {
             r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
             r.put_cd(kCdTable, cd0() & ~(1ull << 31));
             r.enable(kLinearTable, 4);
         },
         5, -1, kVa, 172, event::C_BAD_CD, 0},
        {"Vexa32 CD with a 33-bit address",
         [](rig_t& r) {
             r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
             // With AA64 clear the input is 32 bits wide, and the row's VA, 1 << 32, is the first
             // one beyond. Setting CD.A selects the abort form of the fault, which gives the state
             // its name's ending.
             r.put_cd(kCdTable, cd0(false) | (1ull << 46));  // CD.A: the abort form
             r.enable(kLinearTable, 4);
         },
         5, -1, uint64_t(1) << 32, ts::f_translation_fault_vexa32_va_greater_than_4GiB_abort, event::F_TRANSLATION, 0},
        {"unmapped page",
         [](rig_t& r) {
             // The tables are complete, but the row asks for kVa + 0x1000, level-3 index 4, which
             // holds zero. The fault thus comes from the last level of the walk.
             r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
             r.put_cd(kCdTable, cd0());
             r.enable(kLinearTable, 4);
         },
         5, -1, kVa + 0x1000, -1, event::F_TRANSLATION, 0},
        {"poisoned STE",
         [](rig_t& r) {
             r.put(kLinearTable + 64 * 5, ste0(4, 0));
             // The STE itself is a good bypass STE, so without the poison this access would
             // succeed. The address must be the start of the STE's 64-byte read.
             r.hook.poisoned = kLinearTable + 64 * 5;
             r.enable(kLinearTable, 4);
         },
         5, -1, kVa, ts::f_ste_fetch_ste, event::F_STE_FETCH, 0},
        {"pointer bits 51:48 read as zero on an SMMUv3.0",
         [](rig_t& r) {
             // Bits 51:48 are set in the CD pointer here and in TTB0 two lines below. If either
             // were used in full, the read would leave the RAM and fault; the row succeeds only
             // because both are dropped.
             r.put(kLinearTable + 64 * 5, ste0(5, kCdTable | (uint64_t(0xF) << 48)));
             r.put_cd(kCdTable, cd0());
             r.put(kCdTable + 8, kTtb | (uint64_t(0x3) << 48));
             r.enable(kLinearTable, 4);
         },
         5, -1, kVa, ts::completed_st1_only, 0, kPage + 0x10},
        {"aborted STE fetch",
         [](rig_t& r) { r.enable(kRam, 4); }, 5, -1, kVa, ts::f_ste_fetch_ste, event::F_STE_FETCH, 0},
        {"S1DSS 1: a group without SubstreamID bypasses stage 1",
         [](rig_t& r) {
             // Same STE as in the S1DSS row above with an address near the top of the range; here
             // the VA is an ordinary one, so the output is the plain input address.
             r.put(kLinearTable + 64 * 5, ste0(5, kL1CdTable, 1, 4));
             r.put(kLinearTable + 64 * 5 + 8, 1);
             r.enable(kLinearTable, 4);
         },
         5, -1, kVa, ts::bypass_by_s1dss_no_st2, 0, kVa},
        {"S1DSS 0 refuses a group without SubstreamID",
         [](rig_t& r) {
             // Word 1 is not written and stays zero, so S1DSS is 0. The row leaves the terminating
             // state open and checks the event.
             r.put(kLinearTable + 64 * 5, ste0(5, kL1CdTable, 1, 4));
             r.enable(kLinearTable, 4);
         },
         5, -1, kVa, -1, event::F_STREAM_DISABLED, 0},
        {"S1DSS 2 refuses SubstreamID 0",
         [](rig_t& r) {
             r.put(kLinearTable + 64 * 5, ste0(5, kL1CdTable, 1, 4));
             // With S1DSS 2 the CD of SubstreamID 0 belongs to accesses without a SubstreamID, so
             // an explicit 0 is refused. That is why the row passes 0 and not -1.
             r.put(kLinearTable + 64 * 5 + 8, 2);
             r.enable(kLinearTable, 4);
         },
         5, 0, kVa, -1, event::F_STREAM_DISABLED, 0},
        {"S1Fmt 2 below its split: one L1CD for every SubstreamID",
         [](rig_t& r) {
             // S1Fmt 2 has 64 KiB leaves of 1024 CDs, a split at bit 10. S1CDMax 8 stays below the
             // split, so SubstreamIDs 0 to 255 use L1CD 0 and the whole SubstreamID is the index
             // in the leaf.
             r.put(kLinearTable + 64 * 5, ste0(5, kL1CdTable, 2, 8));
             // 1024 CDs of 64 bytes take 0x10000 bytes, and an address aligned to less would be
             // cut down to that boundary. The CD then sits at 0xC0000 + 0x45 * 64 = 0xC1140.
             r.put(kL1CdTable, 0xC0000 | 1);  // 1024 CDs: 64 KiB aligned
             r.put_cd(0xC0000 + 64 * 0x45, cd0());
             r.enable(kLinearTable, 4);
         },
         5, 0x45, kVa, ts::completed_st1_only, 0, kPage + 0x10},
        {"a reserved table format reads as linear",
         [](rig_t& r) {
             r.put(kLinearTable + 64 * 5, ste0(4, 0));
             // Format 3 is reserved. The STE is still read from index 5 of the same base, which is
             // only right if the table is taken as linear.
             r.enable(kLinearTable, 4 | (3u << 16));
         },
         5, -1, kVa, ts::bypass_ste, 0, kVa},
        {"poisoned CD",
         [](rig_t& r) {
             r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
             r.put_cd(kCdTable, cd0());
             // The STE is read first and must pass, since the hook matches the CD's address alone.
             // The event therefore tells a CD fetch from an STE fetch.
             r.hook.poisoned = kCdTable;
             r.enable(kLinearTable, 4);
         },
         5, -1, kVa, ts::f_cd_fetch_cd, event::F_CD_FETCH, 0},
        {"aborted L1CD fetch",
         [](rig_t& r) {
             // The STE lies in RAM and the L1CD table just above it, so the first fetch succeeds
             // and the second gets no answer from the bus. SubstreamID 0x45 makes the read go to
             // kRam + 8.
             r.put(kLinearTable + 64 * 5, ste0(5, kRam, 1, 8));
             r.enable(kLinearTable, 4);
         },
         5, 0x45, kVa, ts::f_cd_fetch_l1cd, event::F_CD_FETCH, 0},
    };
    return c;
}

// Runs each row on its own rig and checks state, event and, for a translation that completes, the
// output address. After a fetch fault it also looks into the caches, because an entry kept from a
// failed read would answer later accesses with bad data.
TEST(TranslationPath, TableOfCases) {
    for (const case_t& c : cases()) {
        SCOPED_TRACE(c.name);
        rig_t r;
        c.setup(r);
        const translation_result_t t = r.go(c.sid, c.ssid, c.va);
        if (c.state >= 0) {
            EXPECT_EQ(t.state, c.state) << transaction_state_name(t.state);
        } else {
            EXPECT_TRUE(is_failed(t.state)) << transaction_state_name(t.state);
        }
        EXPECT_EQ(t.event.type(), c.event);
        // The first test excludes rows that expect a failure by number and the second those that
        // expect any failure with -1. Their output column is 0 and would not be a meaningful
        // address.
        if (!is_failed(c.state) && c.state >= 0) {
            EXPECT_EQ(t.output_address, c.output);
        }
        // A fault on a stream is an ordinary outcome and must leave the model running. The
        // platform errors tested further down are what makes it unusable.
        EXPECT_TRUE(r.model->is_usable());
        if (c.event == event::F_STE_FETCH) {
            EXPECT_EQ(r.model->ste_cache().map(0).map.size(), 0u) << "a failed fetch keeps no entry";
            // The two STE fetch rows fail in different places. With a poisoned address set, that
            // address is expected; otherwise it is the row whose table starts at kRam, giving
            // 0x100000 + 0x140 = 0x100140.
            const uint64_t fetched = r.hook.poisoned != ~uint64_t(0) ? r.hook.poisoned : kRam + 64 * 5;
            EXPECT_EQ(t.event.w[3], fetched) << "the fetch address";
        }
        if (c.event == event::F_CD_FETCH) {
            // The STE was read without trouble in these rows, so its cache is not looked at. The
            // CD and the L1CD caches must both be empty, whichever of the two reads failed.
            EXPECT_EQ(r.model->cd_cache().map(0).map.size(), 0u) << "a failed fetch keeps no entry";
            EXPECT_EQ(r.model->l1cd_cache().map(0).map.size(), 0u);
        }
    }
}

// SIDSIZE 32 takes every StreamID; only a wider one (none fits the word) would be refused.
// With stage 1 bypassed the VA is the IPA: a VA->IPA question on a stage-2-only stream is answered
// with its input, without a stage-2 walk, and an input beyond the IPA size still faults.
TEST(TranslationPath, VaToIpaQuestionsOnAStageTwoOnlyStream) {
    // One row per question. The kinds are plain numbers as a host passes them: 1 for the VATOS
    // rows, 4 for a debug VA to IPA question and 6 for a debug VA to PA one.
    struct Case {
        const char* what;
        int32_t kind;
        bool debug;
        uint64_t va;
        transaction_state_v3_t state;
        uint64_t output;
    };
    // The first three rows ask about the same address, and only kind 6 gets the physical page
    // back; for the other two the input is already the answer. The last address, 2^48, lies far
    // beyond the 39-bit input of the stage-2 configuration.
    const Case cases[] = {
        {"VATOS", 1, false, kIpaBase + kPage + 0x10, ts::completed_st1_only, kIpaBase + kPage + 0x10},
        {"debug VA->IPA", 4, true, kIpaBase + kPage + 0x10, ts::completed_st1_only, kIpaBase + kPage + 0x10},
        {"debug VA->PA walks stage 2", 6, true, kIpaBase + kPage + 0x10, 5, kPage + 0x10},
        {"VATOS beyond the IPA size", 1, false, uint64_t(1) << 48, ts::f_addr_size_st2_only_ipa_out_of_range, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig_t r;
        // Config 6 with stage 2 from level 1. Nothing is written for stage 1, so a model that
        // tried a stage-1 walk for these questions would fault.
        r.put_ste_with_stage2(5, ste0(6, 0));
        r.enable(kLinearTable, 4);
        translation_request_t q;
        q.stream_id = 5;
        q.address = c.va;
        q.attributes = 0xFF | (1u << 11);
        q.kind = c.kind;
        q.debug = c.debug;
        const translation_result_t t = translate_transaction_group(*r.model, q);
        EXPECT_EQ(t.state, c.state) << transaction_state_name(t.state);
        // The out-of-range row has no output to compare, and its 0 in the table is only a filler.
        if (!is_failed(c.state)) {
            EXPECT_EQ(t.output_address, c.output);
        }
    }
}

// On a stream with both stages a VA->IPA question stops after stage 1 with the IPA; a VA->PA one
// and an ordinary access go on through stage 2.
TEST(TranslationPath, VaToIpaQuestionsOnANestedStream) {
    // Same structures for each row; only the kind and the debug mark differ. This isolates the
    // question itself as the reason why the answer is 0x40080010 or 0x80010.
    const struct {
        const char* what;
        int32_t kind;
        bool debug;
        transaction_state_v3_t state;
        uint64_t output;
    } cases[] = {
        {"VATOS", 1, false, ts::completed_st1_only, kIpaBase + kPage + 0x10},
        {"debug VA->IPA", 4, true, ts::completed_st1_only, kIpaBase + kPage + 0x10},
        {"debug VA->PA", 6, true, ts::completed_st1_st2, kPage + 0x10},
        {"ordinary access", 0, false, ts::completed_st1_st2, kPage + 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig_t r;
        // The CD pointer and the table base are IPAs, so even a question that stops after stage 1
        // needs stage 2 to find the CD and the tables. Stopping early concerns the final output
        // address alone.
        r.put_ste_with_stage2(5, ste0(7, kIpaBase + kCdTable));
        r.put_cd(kCdTable, cd0());
        r.put(kCdTable + 8, kIpaBase + kNestedTtb);
        r.enable(kLinearTable, 4);
        translation_request_t q;
        q.stream_id = 5;
        q.address = kVa;
        q.attributes = 0xFF | (1u << 11);
        q.kind = c.kind;
        q.debug = c.debug;
        const translation_result_t t = translate_transaction_group(*r.model, q);
        EXPECT_EQ(t.state, c.state) << transaction_state_name(t.state);
        // Compared without a condition, since the four rows complete.
        EXPECT_EQ(t.output_address, c.output);
    }
}

// A host's question about one address: the answer keeps the address's offset in its page and
// replaces the page; the descriptor chooses the kind and the identifier; a fault answers by its
// completion, the address untouched.
// The walks a group made, by kind: a stage-1 walk, a stage-2 walk of the final IPA, and the
// walks that located a nested stream's L1CD and CD; a second group finds them all cached.
TEST(TranslationPath, WalkCountsNameEachKind) {
    const struct {
        const char* name;
        std::function<void(rig_t&)> setup;
        int64_t ssid;
        uint64_t va;
        // The count is packed, with one hexadecimal digit or more per kind. Comparing rows shows
        // the places: 0x10000 is a stage-1 walk, 0x1 the stage-2 walk of the final IPA, 0x1000 the
        // stage-2 walk for the CD and 0x100 the one for the L1CD. The nested two-level row has one
        // of each, 0x11101.
        uint32_t first, again;
    } rows[] = {
        {"stage 1 only",
         [](rig_t& r) {
             r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
             r.put_cd(kCdTable, cd0());
         },
         -1, kVa, 0x10000, 0},
        {"stage 2 only",
         [](rig_t& r) { r.put_ste_with_stage2(5, ste0(6, 0)); }, -1, kIpaBase + kPage + 0x10, 0x1, 0},
        {"nested, a linear CD table",
         [](rig_t& r) {
             r.put_ste_with_stage2(5, ste0(7, kIpaBase + kCdTable));
             r.put_cd(kCdTable, cd0());
             r.put(kCdTable + 8, kIpaBase + kNestedTtb);
         },
         -1, kVa, 0x11001, 0},
        {"nested, a two-level CD table on two pages",
         [](rig_t& r) {
             // The L1CD is on the page at 0x5000 and the CD on the one at 0x6000. On a shared page
             // the second lookup could hit the TLB entry of the first and the L1CD and CD counts
             // would not both be 1.
             r.put_ste_with_stage2(5, ste0(7, kIpaBase + kL1CdTable, 1, 8));
             r.put(kL1CdTable + 8, (kIpaBase + kL2CdTable) | 1);
             r.put_cd(kL2CdTable + 64 * 5, cd0());
             r.put(kL2CdTable + 64 * 5 + 8, kIpaBase + kNestedTtb);
         },
         0x45, kVa, 0x11101, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        row.setup(r);
        r.enable(kLinearTable, 4);
        const translation_result_t first = r.go(5, row.ssid, row.va);
        // An ASSERT, because the walk counts of a group that failed halfway would say nothing, and
        // the second group would not find filled caches.
        ASSERT_EQ(first.status, 0) << transaction_state_name(first.state);
        EXPECT_EQ(first.walk_counts, row.first) << std::hex << first.walk_counts;
        // The same request again. Zero requires hits for the STE, the CD and the translations of
        // both stages.
        EXPECT_EQ(r.go(5, row.ssid, row.va).walk_counts, row.again);
    }
}

// A host bound to follow the TLB hears each walked entry once it is kept, in the order the
// walks ran, with the entry's index, what it translates and SMMU_CR1 bit 0; hits tell nothing.
TEST(TranslationPath, ABoundHostHearsEachTlbFill) {
    // Keeps the fills in the order they are reported; the checks below go by position.
    struct listener_t : tlb_fill_listener_if {
        std::vector<tlb_fill_t> fills;
        void tlb_filled(const tlb_fill_t& f) override { fills.push_back(f); }
    };
    // The identifier that stage-2 entries of VMID 7 are expected to carry, VMID 7 being the one
    // put_ste_with_stage2() writes. It is checked for stage-2 fills alone; the 0 in the stage-1
    // rows is not compared.
    const uint64_t s2 = SMMU::ptid::make(SMMU::ptid::stage2_only, 0, 7);
    const struct {
        const char* name;
        bool nested;
        uint32_t cr1;
        // stage, identifier, input page, output page
        std::vector<std::array<uint64_t, 4>> fills;
    } rows[] = {
        {"stage 1", false, 0, {{1, 0, kVa & ~0xFFFull, kPage}}},
        {"stage 1, SMMU_CR1 bit 0 set", false, 1, {{1, 0, kVa & ~0xFFFull, kPage}}},
        {"nested: the CD's page, stage 1, then the data page",
         true, 0,
         {{2, s2, kIpaBase + kCdTable, kCdTable},
          {1, 0, kVa & ~0xFFFull, kIpaBase + kPage},
          {2, s2, kIpaBase + kPage, kPage}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        if (row.nested) {
            r.put_ste_with_stage2(5, ste0(7, kIpaBase + kCdTable));
            r.put_cd(kCdTable, cd0());
            r.put(kCdTable + 8, kIpaBase + kNestedTtb);
        } else {
            r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
            r.put_cd(kCdTable, cd0());
        }
        // SMMU_CR1. The fill must report bit 0 as it stands here, so two rows that are otherwise
        // alike differ only in this write.
        r.write(0x28, row.cr1);
        r.enable(kLinearTable, 4);
        listener_t l;
        host_binding_t b;
        // bind_host() puts a whole binding in place, so the rig's counting hook is named again
        // here. Left out, the hook would be detached along with whatever else the new binding does
        // not mention.
        b.test_hook = &r.hook;
        b.tlb_fill_listener = &l;
        r.model->bind_host(b);
        const translation_result_t t = r.go(5);
        ASSERT_EQ(t.status, 0) << transaction_state_name(t.state);
        // In the nested row stage 2 also translates the addresses of the stage-1 tables, yet
        // exactly three fills are expected: the CD's page, the stage-1 page and the data page.
        ASSERT_EQ(l.fills.size(), row.fills.size());
        for (std::size_t i = 0; i < l.fills.size(); ++i) {
            const tlb_fill_t& f = l.fills[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(f.stage, row.fills[i][0]);
            if (row.fills[i][0] == 2) {
                EXPECT_EQ(f.identifier, row.fills[i][1]);
            }
            EXPECT_EQ(f.input_lo, row.fills[i][2]);
            // The input range is inclusive and one 4 KiB page long, so 0x40203000 goes with
            // 0x40203FFF.
            EXPECT_EQ(f.input_hi, row.fills[i][2] | 0xFFF);
            EXPECT_EQ(f.output_lo, row.fills[i][3]);
            // Holds because the TLB starts empty: the first entry kept gets index 0, the next 1,
            // in the order the walks ran.
            EXPECT_EQ(f.index, i);
            EXPECT_EQ(f.trans_id, t.trans_id);
            // The tag has bit 63 set for a Non-secure stream and the StreamID from bit 24 on.
            // There is no SubstreamID in these accesses.
            EXPECT_EQ(f.streamtag, (uint64_t(1) << 63) | (5ull << 24));
            EXPECT_EQ(f.level, 3u);
            EXPECT_EQ(f.cr1_bit0, row.cr1 == 1);
            EXPECT_FALSE(f.sel2);
        }
        // The listener's list is not cleared before the repeat, so an unchanged size is the proof
        // that a hit is not reported.
        ASSERT_EQ(r.go(5).status, 0);
        EXPECT_EQ(l.fills.size(), row.fills.size()) << "hits tell nothing";
    }
}

// Asks through ask_for_translation() for an address on a nested stream and checks the returned
// word and the address, which is both input and output. The four rows cover the three kinds of
// question and a page that is not mapped.
TEST(TranslationPath, AskingForOneAddress) {
    const struct {
        const char* what;
        int32_t kind;
        uint64_t va;
        // 0 says that the address has been replaced. 0xFFFFFFFE marks an access that reads as
        // zero; in that row the address must come back exactly as it went in.
        uint32_t answer;
        uint64_t address;
    } cases[] = {
        {"VA->PA", 6, kVa, 0, kPage + 0x10},
        {"VA->IPA", 4, kVa, 0, kIpaBase + kPage + 0x10},
        {"an ordinary access", 0, kVa, 0, kPage + 0x10},
        {"an unmapped page reads as zero", 6, kVa + 0x1000, 0xFFFFFFFEu, kVa + 0x1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig_t r;
        // Trace sources exist only after this call, so the listener is attached after it. Both
        // come before the translation, whose record would otherwise be lost.
        r.model->register_trace_sources(nullptr, nullptr);
        Listener initial;
        initial.listen(r.model->trace_initial_transaction());
        r.put_ste_with_stage2(5, ste0(7, kIpaBase + kCdTable));
        r.put_cd(kCdTable, cd0());
        r.put(kCdTable + 8, kIpaBase + kNestedTtb);
        r.enable(kLinearTable, 4);
        pv::TransactionAttributes a;
        a.attributeWord = 0xFF | (1u << 11);
        extended_transaction_t d;
        d.kind = c.kind;
        // An identifier chosen by the host. It must appear as the first field of the initial
        // record, which ties the host's question to the model's trace.
        d.trans_id = 77;
        uint64_t address = c.va;
        // 0xFFFFFFFF in the SubstreamID position means none. `address` is passed by reference, so
        // it is set anew from the row for each call.
        EXPECT_EQ(ask_for_translation(*r.model, 0, true, true, a, address, 5, 0xFFFFFFFFu, &d), c.answer);
        EXPECT_EQ(address, c.address);
        ASSERT_EQ(initial.events.size(), 1u);
        EXPECT_EQ(initial.events[0][0], "77") << "the descriptor's identifier";
    }
}

// A host that names the kind of its question has it, even kind_ordinary for an access marked
// as cache maintenance; without a kind the mark makes it kind_cmo. The model's translation with
// its own request names kind 6, kind_ask_for_translation_va_pa.
TEST(TranslationPath, AHostsKindWinsOverTheCacheMaintenanceMark) {
    // The four ways into the model that the rows compare: a descriptor with a kind, no descriptor
    // at all, the model's translate() with a descriptor, and its own VA to PA question.
    enum class path_t { descriptor, none, model_entry, model_default };
    const struct {
        const char* name;
        path_t path;
        const char* operation;
    } cases[] = {
        {"kind 0 given", path_t::descriptor, "0"},
        {"no descriptor", path_t::none, "14"},
        {"the model's translation entry with kind 0", path_t::model_entry, "0"},
        {"the model's VA to PA translation", path_t::model_default, "6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig_t r;
        r.model->register_trace_sources(nullptr, nullptr);
        Listener initial;
        initial.listen(r.model->trace_initial_transaction());
        pv::TransactionAttributes a;
        // The access carries the cache maintenance mark in each row. Only the route, and so the
        // kind named by the host, changes what the trace shows as the operation.
        a.attributeWord = (1u << 11) | pv::TransactionAttributes::CACHE_MAINTENANCE;
        extended_transaction_t d;
        d.kind = 0;
        uint64_t address = kVa;
        // The last two routes are called through the interface type, as a host holding only that
        // interface would call them.
        smmuv3_arch_model_if& m = *r.model;
        uint32_t answer = 0;
        switch (c.path) {
        case path_t::descriptor:
            answer = ask_for_translation(*r.model, 0, true, true, a, address, 5, 0xFFFFFFFFu, &d);
            break;
        case path_t::none:
            answer = ask_for_translation(*r.model, 0, true, true, a, address, 5, 0xFFFFFFFFu, nullptr);
            break;
        case path_t::model_entry:
            answer = m.translate(0, true, true, a, address, 5, 0xFFFFFFFFu, d);
            break;
        case path_t::model_default:
            answer = m.ask_translation_va_pa(0, true, true, a, address, 5, 0xFFFFFFFFu);
            break;
        }
        ASSERT_EQ(initial.events.size(), 1u);
        EXPECT_EQ(initial.events[0][10], c.operation) << "operation";
        // Without a descriptor the kind is that of cache maintenance, so its answer is not
        // compared with an ordinary question's. The others are asked again with kind 0 and must
        // give the same word and the same address. The SMMU is not enabled in this rig, so both
        // answers come from global bypass.
        if (c.path != path_t::none) {
            uint64_t again = kVa;
            EXPECT_EQ(answer, ask_for_translation(*r.model, 0, true, true, a, again, 5, 0xFFFFFFFFu, &d));
            EXPECT_EQ(address, again);
        }
    }
}

// A CD read's memory types and domain from STE.S1CIR, S1COR and S1CSH, and the attributes built
// from them: Normal non-cacheable on both sides makes the read outer shareable.
TEST(TranslationPath, ContextDescriptorReadAttributesFromTheSteFields) {
    const struct {
        // The field's two-bit code, with the memory type byte it gives as a cacheability and the
        // domain it gives as a shareability. Code 1 as a shareability is the reserved one and maps
        // to 0, like code 0.
        uint32_t field, type, domain;
    } codes[] = {{0, 0x11, 0}, {1, 0xF1, 0}, {2, 0xB0, 2}, {3, 0xB1, 1}};
    for (const auto& c : codes) {
        EXPECT_EQ(uint32_t(structure_cacheability_to_full_attr(c.field)), c.type) << c.field;
        EXPECT_EQ(uint32_t(structure_sh_to_domain(c.field)), c.domain) << c.field;
    }
    const struct {
        bool ns;
        // In the third row the requested shareability 3 would be domain 1, but both sides are
        // non-cacheable, so 2 comes out. In the last row only the outer side is non-cacheable and
        // the domain stays what the field says, 0.
        uint32_t cir, cor, csh, domain;
    } reads[] = {{true, 1, 1, 3, 1}, {false, 3, 2, 2, 2}, {true, 0, 0, 3, 2}, {true, 1, 0, 0, 0}};
    for (const auto& r : reads) {
        SCOPED_TRACE(std::to_string(r.cir) + std::to_string(r.cor) + std::to_string(r.csh));
        // Arguments are the security state and the raw STE field codes, inner before outer. The
        // inner and outer types are then compared with the single-field conversion tested above,
        // so an exchange of the two shows in the rows where they differ.
        const SMMU::memory_attributes_t a = structure_fetch_attributes(r.ns, r.cir, r.cor, r.csh);
        EXPECT_EQ(uint32_t(a.inner), uint32_t(structure_cacheability_to_full_attr(r.cir)));
        EXPECT_EQ(uint32_t(a.outer), uint32_t(structure_cacheability_to_full_attr(r.cor)));
        EXPECT_EQ(uint32_t(a.shareability), r.domain);
        EXPECT_EQ(a.non_secure, r.ns ? 1 : 0);
        EXPECT_EQ(a.hints, 0);
        EXPECT_EQ(a.permission, 0x81);
    }
}

// Sets SIDSIZE to 32 and sends the lowest, a middle and the highest StreamID. A range check that
// computes 1 << SIDSIZE in 32 bits would go wrong at exactly this width. The SMMU stays disabled,
// so an accepted StreamID ends in global bypass.
TEST(TranslationPath, FullWidthStreamIdsAreInRange) {
    smmuv3_arch_features_if f = features();
    // The six-bit field is cleared before 32 goes in; ORing 32 into the 16 already there would
    // give 48.
    f.SMMU_IDR1 = (f.SMMU_IDR1 & ~0x3Fu) | 32u;
    rig_t r(f);
    for (uint32_t sid : {0u, 3u, 0xFFFFFFFFu}) {
        const translation_result_t t = r.go(sid);
        EXPECT_EQ(t.state, ts::bypass_gbpa) << sid << " " << transaction_state_name(t.state);
    }
    // An out-of-range StreamID is reported on the error stream and puts the model out of use, so
    // both the text and the state are checked after the loop.
    EXPECT_EQ(r.streams.error.str().find("out of the range"), std::string::npos) << r.streams.error.str();
    EXPECT_TRUE(r.model->is_usable());
}

// Counts the model's reads over three accesses to show which cache answers. The two CDs share ASID
// 0x42 and the same tables, so the third access needs its own CD but can use the TLB entry made by
// the first.
TEST(TranslationPath, CachesAndTlbServeTheSecondAccess) {
    rig_t r;
    r.put(kLinearTable + 64 * 5, ste0(5, kL1CdTable, 1, 8));
    r.put(kL1CdTable + 8, kL2CdTable | 1);
    // SubstreamID 0x40 is L1CD 1, CD 0, and 0x45 is L1CD 1, CD 5. Being under one L1CD is what
    // allows the third access to save that read.
    r.put_cd(kL2CdTable + 64 * 0, cd0());
    r.put_cd(kL2CdTable + 64 * 5, cd0());
    r.enable(kLinearTable, 4);
    EXPECT_EQ(r.go(5, 0x40).state, ts::completed_st1_only);
    // Seven reads for the first access. Later counts are taken relative to this number.
    const int cold = r.hook.reads;
    EXPECT_EQ(cold, 1 + 1 + 1 + 4) << "STE, L1CD, CD and four table levels";
    // Another offset in the same page, so that a TLB hit still has to compute its output: 0x14 in
    // the VA becomes kPage + 0x14.
    const translation_result_t again = r.go(5, 0x40, kVa + 4);
    EXPECT_EQ(again.state, ts::completed_st1_only);
    EXPECT_EQ(again.output_address, kPage + 0x14);
    EXPECT_EQ(r.hook.reads, cold) << "STE, CD and TLB hits read nothing";
    // Another SubstreamID under the same L1CD: only its CD is read; the TLB entry (same ASID) serves it.
    EXPECT_EQ(r.go(5, 0x45).state, ts::completed_st1_only);
    EXPECT_EQ(r.hook.reads, cold + 1);
    EXPECT_EQ(r.model->l1cd_cache().map(0).map.size(), 1u) << "0x40 and 0x45 share one L1CD entry";
    EXPECT_EQ(r.model->cd_cache().map(0).map.size(), 2u);
    EXPECT_EQ(r.model->ste_cache().map(0).map.size(), 1u);
}

// The configuration caches tell each lookup on their commentary: the stream-table caches the
// stream tag asked with and, after " norm:", the key its entry is shared under; the L1CD cache
// its key, " norm:" and the key again; the CD cache its key twice.
TEST(TranslationPath, CacheLookupsNameWhatWasAskedAndTheKey) {
    rig_t r;
    r.put(kTwoLevelTable + 8, kL2Table | 3);
    // StreamID 0x102 again, at index 2 of the level-2 table, with a two-level CD table behind it.
    // One access therefore touches the four caches whose commentary is recorded below.
    r.put(kL2Table + 64 * 2, ste0(5, kL1CdTable, 1, 8));
    r.put(kL1CdTable + 8, kL2CdTable | 1);
    r.put_cd(kL2CdTable + 64 * 5, cd0());
    r.enable(kTwoLevelTable, 12 | (8u << 6) | (1u << 16));
    r.model->register_trace_sources(nullptr, nullptr);
    Listener l1ste, ste, l1cd, cd;
    l1ste.listen(r.model->l1ste_cache().commentary());
    ste.listen(r.model->ste_cache().commentary());
    l1cd.listen(r.model->l1cd_cache().commentary());
    cd.listen(r.model->cd_cache().commentary());
    // The first pass misses and fills, the second hits. The expected lists below depend on exactly
    // these two accesses having been made since the listeners were attached.
    ASSERT_EQ(r.go(0x102, 0x45).state, ts::completed_st1_only);
    ASSERT_EQ(r.go(0x102, 0x45).state, ts::completed_st1_only);
    // 0x102 and 0x45 in decimal, as the commentary prints them.
    const std::string asked = "ns-sid:258-ssid:69";
    // The first line of each lookup (the allocation commentary follows a miss).
    auto lookups = [](const Listener& l) {
        std::vector<std::string> out;
        // Lines that start otherwise, such as those about an allocation, are dropped. What follows
        // " -> " is cut off too, so only the question and its key are compared.
        for (const auto& e : l.events)
            if (e[0].rfind("Found a match for ", 0) == 0 || e[0].rfind("Failed to find a match for ", 0) == 0)
                out.push_back(e[0].substr(0, e[0].find(" -> ")));
        return out;
    };
    EXPECT_EQ(lookups(ste), (std::vector<std::string>{"Failed to find a match for " + asked + " norm:ns-sid:258",
                                                      "Found a match for " + asked + " norm:ns-sid:258"}));
    // The L1STE is shared by the 256 streams of one level-2 table, so its key is the StreamID with
    // the low eight bits cleared: 258 becomes 256. There is one lookup, not two, since the second
    // pass finds the STE and does not need the level above.
    EXPECT_EQ(lookups(l1ste), (std::vector<std::string>{"Failed to find a match for " + asked + " norm:ns-sid:256"}))
        << "looked up only on the STE cache's miss";
    EXPECT_EQ(lookups(cd), (std::vector<std::string>{"Failed to find a match for " + asked + " " + asked,
                                                     "Found a match for " + asked + " " + asked}));
    const std::vector<std::string> l1 = lookups(l1cd);
    ASSERT_EQ(l1.size(), 1u) << "looked up only on the CD cache's miss";
    const std::string key = l1[0].substr(std::string("Failed to find a match for ").size());
    // The key's exact text is left open. The test only requires that what stands before " norm:"
    // equals what stands after it, the 6 being the length of that separator.
    const std::size_t norm = key.find(" norm:");
    ASSERT_NE(norm, std::string::npos) << key;
    EXPECT_EQ(key.substr(0, norm), key.substr(norm + 6)) << "the L1CD key twice";
}

// STE.MEV travels with the transaction's event, whether the STE was fetched or cached.
TEST(TranslationPath, TheStesMevTravelsWithTheEvent) {
    for (bool mev : {false, true}) {
        SCOPED_TRACE(mev ? "MEV 1" : "MEV 0");
        rig_t r;
        r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
        // Word 1 starts at STE bit 64, so bit 83 is bit 19 here.
        r.put(kLinearTable + 64 * 5 + 8, uint64_t(mev) << 19);  // STE[83]
        r.put_cd(kCdTable, cd0());
        r.enable(kLinearTable, 4);
        // The first pass reads the STE from memory and the second takes it from the cache. MEV
        // must reach the event on both ways.
        for (int pass = 0; pass < 2; ++pass) {
            const translation_result_t t = r.go(5, -1, kVa + 0x1000);  // not mapped
            EXPECT_EQ(t.event.type(), event::F_TRANSLATION) << pass;
            EXPECT_EQ(t.event_mev, mev) << pass;
        }
        // One STE, one CD and two walks of four levels. The page is not mapped, so no TLB entry is
        // kept and the second pass walks again in full.
        EXPECT_EQ(r.hook.reads, 1 + 1 + 4 + 4) << "the second pass hits the STE and CD";
        // An event before any STE carries no MEV.
        const translation_result_t bad = r.go(16);
        EXPECT_EQ(bad.event.type(), event::C_BAD_STREAMID);
        EXPECT_FALSE(bad.event_mev);
    }
}

// Translated accesses and ATS translation requests against ATSCHK, the STE's EATS and global
// bypass.
TEST(TranslationPath, TranslatedAccessesAndAtsRequests) {
    // Kinds as numbers: 7 is an ATS translation request and 8 an access that arrives already
    // translated. The rows for translated accesses also set flow 1.
    enum { ats_request = 7, translated = 8 };
    struct row_t {
        const char* name;
        bool ats_implemented;
        uint32_t kind, flow;
        uint64_t ste0_value;
        // The STE's EATS field: 0 no ATS, 1 all stages, 2 split stage. In split stage the device
        // holds IPAs, so a translated access still goes through stage 2.
        uint32_t eats;
        uint32_t cr0;  // 0: SMMUEN clear
        uint64_t va;
        // State 140 stands for the rows where ATS traffic reaches an SMMU without ATS. These rows
        // alone are expected to halt the model, and the checks at the end of the loop branch on
        // it.
        transaction_state_v3_t state;
        uint8_t event;
        uint64_t output;
    } rows[] = {
        {"translated access without ATS", false, translated, 1, ste0(5, kCdTable), 1, 0x11, kVa, 140, 0, 0},
        {"translated access, ATSCHK clear", true, translated, 1, ste0(5, kCdTable), 0, 0x01, kVa, 7, 0, kVa},
        {"translated access, EATS all stages", true, translated, 1, ste0(5, kCdTable), 1, 0x11, kVa, 8, 0, kVa},
        {"translated access, EATS no ATS", true, translated, 1, ste0(5, kCdTable), 0, 0x11, kVa, 201,
         event::F_TRANSL_FORBIDDEN, 0},
        {"translated access, split stage: stage 2 only", true, translated, 1, ste0(7, kCdTable), 2, 0x11,
         kIpaBase + kPage + 0x10, 5, 0, kPage + 0x10},
        {"translated access at a bypass STE", true, translated, 1, ste0(4, 0), 1, 0x11, kVa, 202,
         event::F_TRANSL_FORBIDDEN, 0},
        {"translated access in global bypass", true, translated, 1, ste0(4, 0), 1, 0, kVa, 199,
         event::F_TRANSL_FORBIDDEN, 0},
        {"ATS request, EATS no ATS", true, ats_request, 0, ste0(5, kCdTable), 0, 0x11, kVa, 205, event::F_BAD_ATS_TREQ, 0},
        {"ATS request, split stage without ATSCHK", true, ats_request, 0, ste0(7, kCdTable), 2, 0x01, kVa, 206,
         event::F_BAD_ATS_TREQ, 0},
        {"ATS request at a bypass STE", true, ats_request, 0, ste0(4, 0), 1, 0x11, kVa, 207, event::F_BAD_ATS_TREQ, 0},
        {"ATS request in global bypass", true, ats_request, 0, ste0(4, 0), 1, 0, kVa, 203, event::F_BAD_ATS_TREQ, 0},
        {"TransFaultFlow without ATS and PRI", false, 0, 3, ste0(5, kCdTable), 0, 0x11, kVa, 140, 0, 0},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        smmuv3_arch_features_if f = features();
        if (row.ats_implemented)
            f.SMMU_IDR0 |= 1u << 10;
        rig_t r(f);
        // Stage-2 fields are written for each row, also for STEs whose Config leaves stage 2 out.
        // In the split-stage row the CD pointer is an IPA that stage 2 does not map, which does no
        // harm because stage 1 is skipped for a translated access.
        r.put_ste_with_stage2(5, row.ste0_value);
        r.put(kLinearTable + 64 * 5 + 8, uint64_t(row.eats) << 28);
        r.put_cd(kCdTable, cd0());
        // With 0 the stream table is not set up at all and global bypass decides. 0x01 is SMMUEN
        // alone and 0x11 adds ATSCHK.
        if (row.cr0)
            r.enable(kLinearTable, 4, row.cr0);
        translation_request_t q;
        q.stream_id = 5;
        q.address = row.va;
        q.attributes = 0xFF | (1u << 11);
        q.kind = int32_t(row.kind);
        q.flow = row.flow;
        const translation_result_t t = translate_transaction_group(*r.model, q);
        EXPECT_EQ(t.state, row.state) << transaction_state_name(t.state);
        EXPECT_EQ(t.event.type(), row.event);
        // An output of 0 in the table means that none is checked, which suits the refused rows.
        if (row.output) {
            EXPECT_EQ(t.output_address, row.output);
        }
        EXPECT_EQ(r.model->is_usable(), row.state != 140);
        if (row.state == 140) {
            EXPECT_NE(r.streams.error.str().find("The SMMU model will now halt and become unusable."), std::string::npos)
                << r.streams.error.str();
        }
    }
}

// A stage-1 translation fault: stalled when the stall model and the CD ask for it, otherwise
// terminated in its read-as-zero or abort form, reported as CD.R says.
TEST(TranslationPath, TerminatedEventDecisions) {
    struct row_t {
        const char* name;
        uint32_t stall_model;  // SMMU_IDR0.STALL_MODEL
        // The CD's S, R and A bits ask for a stall, a report and an abort; S1STALLD in the STE
        // takes the stall away again. The stall model of the SMMU decides whether any of this
        // applies.
        bool cd_s, cd_r, cd_a, s1stalld, debug;
        uint32_t flow;
        bool full;  // STALL_MAX tags already held
        // The number the translation returns for what it did with the event. Over these rows 3
        // goes with a recorded event, 4 with one that is not, 2 with a stall that found no room
        // and 0 with the debug group.
        int32_t decision;
        bool stalled;
        transaction_state_v3_t state;
    } rows[] = {
        {"stall supported and asked for", 0, true, false, false, false, false, 0, false, 3, true, 181},
        {"S1STALLD: no stall, reported by CD.R", 0, false, true, false, true, false, 0, false, 3, false, 61},
        {"terminate model only, CD.R clear", 1, false, false, false, false, false, 0, false, 4, false, 61},
        {"terminate model only, CD.R set", 1, false, true, false, false, false, 0, false, 3, false, 61},
        {"CD.A asks for the abort", 1, false, true, true, false, false, 0, false, 3, false, 181},
        {"stall forced, but a debug transaction", 2, true, false, false, false, true, 0, false, 0, false, 181},
        {"non-stallable flow terminates", 0, true, false, false, false, false, 2, false, 4, false, 61},
        {"TransFaultFlow aborts without report", 1, false, true, false, false, false, 3, false, 4, false, 181},
        {"stall list full: inhibited, no event", 0, true, false, false, false, false, 0, true, 2, true, 181},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        smmuv3_arch_features_if f = features();
        // The field is masked out before the row's value is ORed in, in the Secure register too.
        // Without the mask the baseline's 1 would turn a requested 2 into 3.
        f.SMMU_IDR0 = (f.SMMU_IDR0 & ~(3u << 24)) | (row.stall_model << 24);
        f.SMMU_S_IDR0 = (f.SMMU_S_IDR0 & ~(3u << 24)) | (row.stall_model << 24);
        // STALL_MAX is set where stalls exist at all, that is, for models 0 and 2, and stays zero
        // on the terminate-only rows.
        if (row.stall_model != 1)
            f.SMMU_IDR5 |= 4u << 16;  // STALL_MAX
        if (row.flow == 3)
            f.SMMU_IDR0 |= (1u << 10) | (1u << 16);  // TransFaultFlow needs ATS and PRI
        rig_t r(f);
        r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
        r.put(kLinearTable + 64 * 5 + 8, uint64_t(row.s1stalld) << 27);
        // The three bits are neighbours, S at 44, R at 45 and A at 46.
        r.put_cd(kCdTable, cd0() | (uint64_t(row.cd_s) << 44) | (uint64_t(row.cd_r) << 45) | (uint64_t(row.cd_a) << 46));
        r.enable(kLinearTable, 4);
        stall_manager_t stalls;
        // A maximum of 0 makes the list full from the start, so a stall is wanted but no tag can
        // be given. 4 leaves room for the one stall a row produces.
        stalls.set_stall_max(row.full ? 0 : 4);
        r.model->set_stall_manager(&stalls);
        translation_request_t q;
        q.stream_id = 5;
        // The whole table rests on this page having no translation. The walk ends at level 3 with
        // F_TRANSLATION, and what differs by row is how that fault is handled.
        q.address = kVa + 0x1000;  // not mapped
        q.attributes = 0xFF | (1u << 11);
        q.flow = row.flow;
        q.debug = row.debug;
        r.model->register_trace_sources(nullptr, nullptr);
        Listener decided, final;
        decided.listen(r.model->terminated_event_source());
        final.listen(r.model->trace_final_transaction());
        const translation_result_t t = translate_transaction_group(*r.model, q);
        EXPECT_EQ(t.event.type(), event::F_TRANSLATION);
        EXPECT_EQ(t.decision, row.decision);
        // A stall (or a debug transaction that would stall) is not terminated: nothing is decided.
        const bool would_stall = row.stalled || row.decision == 0;
        ASSERT_EQ(decided.events.size(), would_stall ? 0u : 1u);
        if (!would_stall) {
            EXPECT_EQ(decided.events[0][3], "1") << "translation related";
            // TransFaultFlow forces the abort form but keeps the decision's own "aborts".
            EXPECT_EQ(decided.events[0][9], row.state > 135 && row.flow != 3 ? "1" : "0") << "aborts";
            EXPECT_EQ(decided.events[0][10], row.decision == 3 ? "1" : "0") << "reports";
        }
        EXPECT_EQ(t.stalled, row.stalled);
        EXPECT_EQ(t.state, row.state) << transaction_state_name(t.state);
        // Only a tagged stall (and a debug transaction that would stall) marks its event word;
        // a stall the full list inhibits waits untagged and ends without a stall tag.
        EXPECT_EQ((t.event.w[1] >> 31) & 1, (row.stalled && !row.full) || row.decision == 0);
        // Decisions 2 and 4 stand for an event that is not recorded. The full list is the odd
        // case: the group is stalled and yet nothing is recorded.
        EXPECT_EQ(t.event_recorded, row.decision == 3 || row.decision <= 1);
        ASSERT_EQ(final.events.size(), 1u);
        // The tag is the low 16 bits of event word 1. 4294967295 is how the trace shows no tag,
        // also for the stall that the full list left untagged.
        EXPECT_EQ(final.events[0][22],
                  row.stalled && !row.full ? std::to_string(uint16_t(t.event.w[1])) : "4294967295")
            << "stag_if_stalling";
        if (row.full) {
            EXPECT_EQ(t.stag, stall_manager_t::kInhibitedStag) << "the untagged stall's key";
        }
        // The manager is a local declared after the rig and so is destroyed before the model.
        // Detaching it here keeps the model from holding a pointer to a dead object.
        r.model->set_stall_manager(nullptr);
    }
}

// A walk of either stage that finds no translation says which stage on the commentary.
TEST(TranslationPath, AFailedWalkNamesItsStageOnTheCommentary) {
    const struct {
        const char* text;
        bool stage2;
        // For stage 1 the page after kVa, empty at level 3. For stage 2 the IPA 0x80000000, which
        // is within 39 bits but falls on level-1 index 2, and only index 1 is filled.
        uint64_t address;
    } rows[] = {
        {"Stage 1 translation table walk didn't give a valid TLB entry and might record event", false, kVa + 0x1000},
        {"Stage 2 translation table walk didn't give a valid TLB entry and might record event", true, 0x80000000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        rig_t r;
        r.model->register_trace_sources(nullptr, nullptr);
        Listener commentary;
        commentary.listen(r.model->commentary());
        if (row.stage2) {
            r.put_ste_with_stage2(5, ste0(6, 0));
        } else {
            r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
            r.put_cd(kCdTable, cd0());
        }
        r.enable(kLinearTable, 4);
        EXPECT_EQ(r.go(5, -1, row.address).event.type(), event::F_TRANSLATION);
        std::string said;
        for (const auto& e : commentary.events)
            said += e[0] + "\n";
        EXPECT_NE(said.find(row.text), std::string::npos) << said;
    }
}

// The final record repeats the initial record's fields, then tells the outcome.
TEST(TranslationPath, InitialAndFinalTransactionRecords) {
    rig_t r;
    r.model->register_trace_sources(nullptr, nullptr);
    Listener initial, final;
    initial.listen(r.model->trace_initial_transaction());
    final.listen(r.model->trace_final_transaction());
    r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
    r.put_cd(kCdTable, cd0());
    r.enable(kLinearTable, 4);
    // A write that succeeds, followed by a read that fails, so the two records also show different
    // access kinds and outcomes.
    EXPECT_EQ(r.go(5, -1, kVa, access_kind::write).state, ts::completed_st1_only);
    EXPECT_EQ(r.go(5, -1, kVa + 0x1000).state, 61) << "terminated in its read-as-zero form";
    ASSERT_EQ(initial.events.size(), 2u);
    ASSERT_EQ(final.events.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // The sizes are asserted before the fields are indexed. The first 13 fields of the final
        // record are the initial record, and 13 to 23 hold the outcome; the numbers used as
        // indexes in other tests come from this layout.
        ASSERT_EQ(initial.events[i].size(), 13u);
        ASSERT_EQ(final.events[i].size(), 24u);
        for (int f = 0; f < 13; ++f)
            EXPECT_EQ(final.events[i][f], initial.events[i][f]) << "field " << f;
    }
    EXPECT_EQ(initial.events[0][6], "5") << "streamid";
    EXPECT_EQ(initial.events[0][7], "4294967295") << "no SubstreamID";
    EXPECT_EQ(initial.events[0][9], "2") << "kind: a write";
    EXPECT_EQ(initial.events[0][10], "0") << "operation: kind_ordinary";
    // Field 18 is the output address, 19 the IPA, 21 the state and 22 the stall tag. Numbers are
    // compared as decimal strings because the listener stores text.
    EXPECT_EQ(final.events[0][18], std::to_string(kPage + 0x10)) << "output address";
    EXPECT_EQ(final.events[0][21], std::to_string(ts::completed_st1_only));
    EXPECT_EQ(final.events[0][22], "4294967295") << "not stalling";
    EXPECT_EQ(final.events[1][21], "61");
    EXPECT_EQ(final.events[0][19], std::to_string(kPage + 0x10)) << "stage 1 alone: the IPA is its output";
}

// Each broken rule makes the STE or CD ILLEGAL with its explanation on the commentary; warnings
// and reserved encodings leave the entry legal.
TEST(TranslationPath, LegalityRules) {
    struct row_t {
        const char* name;
        // STE words 0, 1 and 2 as written to memory. Word 3 is the same stage-2 base for each row
        // and is filled in by the loop.
        uint64_t ste0, ste1, ste2;
        uint64_t cd0;
        transaction_state_v3_t state;
        // One line that must turn up in the commentary. For several rows it is a line from the
        // middle of an explanation, so leading spaces are part of the match.
        const char* line;
    } rows[] = {
        {"reserved Config", 1 | (2u << 1), 0, 0, 0, ts::ste_config_0_abort_no_event, "Reserved encoding in STE: Config = 2"},
        {"S1CDMax beyond SSIDSIZE", ste0(5, kCdTable, 0, 9), 0, 0, cd0(), 159,
         "Illegal STE: SMMU_IDR1.SSIDSIZE != 0 && STE.S1CDMax > SMMU_IDR1.SSIDSIZE"},
        {"S1STALLD on a terminate-only SMMU", ste0(5, kCdTable), 1ull << 27, 0, cd0(), 159,
         "Illegal STE: SMMU_IDR0.STALL_MODEL != 0 && S1STALLD == 1 && Config[0] == 1 (stall mode is not configurable)"},
        {"reserved S2TG", ste0(6, 0), 0, 7 | (25ull << 32) | (1ull << 38) | (3ull << 46) | (5ull << 48) | (1ull << 51),
         0, 159, "Illegal STE: Vexa64: Use of reserved encoding for S2TG"},
        {"16-bit VMID without VMID16", ste0(6, 0), 0,
         256 | (25ull << 32) | (1ull << 38) | (5ull << 48) | (1ull << 51), 0, 159,
         "              SMMU_IDR0, but STE.S2VMID is vmid:256"},
        {"bypass ignores the VMID", ste0(4, 0), 0, 256, 0, ts::bypass_ste, "entry_id:0 STE is legal"},
        {"CD.V clear", ste0(5, kCdTable), 0, 0, cd0() & ~(1ull << 31), 172, "Illegal CD: CD.V == 0"},
        {"CD.S on a terminate-only SMMU", ste0(5, kCdTable), 0, 0, cd0() | (1ull << 44), 173,
         "            only the terminate model is supported by SMMU_s_IDR0.STALL_MODEL"},
        {"ASID beyond 8 bits", ste0(5, kCdTable), 0, 0, (cd0() & 0xFFFFFFFFFFFFull) | (256ull << 48), 173,
         "Illegal CD: Tried to use an ASID tag asid:256 that is no representable"},
        {"TTB0 beyond a 32-bit IPS", ste0(5, kCdTable), 0, 0, cd0() & ~(7ull << 32), 173,
         "Illegal CD: TTB0 outside of effective IPS"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        r.model->register_trace_sources(nullptr, nullptr);
        Listener commentary;
        commentary.listen(r.model->commentary());
        r.put(kLinearTable + 64 * 5, row.ste0);
        r.put(kLinearTable + 64 * 5 + 8, row.ste1);
        r.put(kLinearTable + 64 * 5 + 16, row.ste2);
        r.put(kLinearTable + 64 * 5 + 24, kS2Root);
        r.put_cd(kCdTable, row.cd0);
        // Recognises the TTB0 row by its CD value, the one with IPS cleared to 32 bits. Its table
        // base moves to 4 GiB, the first address such a CD cannot name. This has to follow
        // put_cd(), which writes the same word.
        if (row.cd0 == (cd0() & ~(7ull << 32)))
            r.put(kCdTable + 8, uint64_t(1) << 32);  // above 4 GiB
        r.enable(kLinearTable, 4);
        // An illegal structure ends the group before a walk, so the VA plays no part in the rows
        // that fail.
        const translation_result_t t = r.go(5, -1, kVa);
        EXPECT_EQ(t.state, row.state) << transaction_state_name(t.state);
        std::string text;
        for (const auto& e : commentary.events)
            text += e[0] + "\n";
        EXPECT_NE(text.find(row.line), std::string::npos) << text;
    }
}

// Findings that explain themselves with the registers behind them: S1STALLD refused because
// SMMU_S_CR0.NSSTALLD takes stalling away from the Non-secure side, an 8-bit ASID SMMU, and a
// Secure stream's Secure stage-2 table base beyond the output size.
TEST(TranslationPath, LegalityFindingsShowTheirRegisters) {
    struct row_t {
        const char* name;
        bool non_secure;
        // Runs on the baseline features before the rig is built, because the model takes its
        // identification registers at configuration. The setup function below runs on the finished
        // rig.
        std::function<void(smmuv3_arch_features_if&)> features;
        std::function<void(rig_t&)> setup;
        transaction_state_v3_t state;
        // Must appear in this order, each at the start of a line. A row can thus check an
        // explanation and the registers printed under it as one sequence.
        std::vector<std::string> lines;
    } rows[] = {
        {"S1STALLD with NSSTALLD", true,
         [](smmuv3_arch_features_if& f) {
             // Clearing STALL_MODEL to 0 here and in the Secure register allows stalls, so the
             // refusal of S1STALLD can only come from NSSTALLD, which the setup writes later.
             f.SMMU_IDR0 &= ~(3u << 24);  // stall and terminate, on both sides
             f.SMMU_S_IDR0 = 0;
             f.SMMU_IDR5 |= 1u << 16;  // STALL_MAX 1
         },
         [](rig_t& r) {
             r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
             r.put(kLinearTable + 64 * 5 + 8, 1ull << 27);
             r.put_cd(kCdTable, cd0());
             // Written through the Secure side of the register port, hence the false. Bit 9 takes
             // stalling away from Non-secure streams although both STALL_MODEL fields allow it.
             r.write(0x8020, 1u << 9, false);  // SMMU_S_CR0.NSSTALLD
             r.enable(kLinearTable, 4);
         },
         159,
         {"Illegal STE: SMMU_IDR0.STALL_MODEL != 0 && S1STALLD == 1 && Config[0] == 1 (stall mode is not configurable)",
          "             The Secure SMMU_S_IDR0.STALL_MODEL is 0 (stall and terminate supported.",
          "             However, SMMU_S_CR0.NSSTALLD is true making the non-secure",
          "                    SMMU_IDR0.STALL_MODEL = stallmodel_terminate_only", "                    SMMU_IDR0:[",
          "                    SMMU_S_IDR0:[", "                    SMMU_S_CR0:[", "                    SMMU_S_CR0ACK:["}},
        {"ASID beyond 8 bits", true, [](smmuv3_arch_features_if&) {},
         [](rig_t& r) {
             r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
             // The mask keeps the low 48 bits and drops ASID 0x42 before 256 goes in. 256 is the
             // first ASID that does not fit in 8 bits.
             r.put_cd(kCdTable, (cd0() & 0xFFFFFFFFFFFFull) | (256ull << 48));
             r.enable(kLinearTable, 4);
         },
         173,
         {"            in 8 bits, but the SMMU only supports 8 bit ASIDs as indicated by:-",
          "                SMMU_IDR0:["}},
        {"Secure S1STALLD on a terminate-only SMMU", false, [](smmuv3_arch_features_if& f) { f.SMMU_S_IDR1 |= 16; },
         [](rig_t& r) {
             r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
             r.put(kLinearTable + 64 * 5 + 8, 1ull << 27);
             r.put_cd(kCdTable, cd0());
             // Offsets 0x8080, 0x8084 and 0x8088 are the Secure table's base and configuration, as
             // 0x80, 0x84 and 0x88 are for the Non-secure one. The same memory serves as the
             // table, so the STE written above is the one found.
             r.write(0x8080, uint32_t(kLinearTable), false);  // the Secure stream table
             r.write(0x8084, 0, false);
             r.write(0x8088, 4, false);
             r.write(0x8020, 1, false);
             v3_register_bank_t& b = r.model->registers().bank();
             // enable() acknowledges the Non-secure CR0 only, so the Secure acknowledgement is
             // copied by hand after SMMUEN has been written.
             b.storage(v3::kSMMU_S_CR0ACK).set_silently(b.storage(v3::kSMMU_S_CR0).get());
         },
         159,
         {"Illegal STE: SMMU_S_IDR0.STALL_MODEL != 0 && S1STALLD == 1 && Config[0] == 1 (stall mode is not "
          "configurable)",
          "             SMMU_S_IDR0:[ STALL_MODEL:stallmodel_terminate_only"}},
        {"VMSPtr beyond the output size", true,
         [](smmuv3_arch_features_if& f) {
             f.SMMU_AIDR = 1;
             // The minor version and these features are set together, since this row describes an
             // SMMUv3.1 with MPAM. The same HAD and XNX bits accompany each SMMUv3.1 configuration
             // in this file.
             f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 7);  // HAD, XNX, MPAM
             f.SMMU_MPAMIDR = 1;                                // PARTID_MAX 1
         },
         [](rig_t& r) {
             r.put_ste_with_stage2(5, ste0(7, kCdTable));
             r.put(kLinearTable + 64 * 5 + 8, 1ull << 26);       // S1MPAM
             // Word 5 holds the VMSPtr. Bit 50 makes it 0x0004000000000000, above the 48-bit
             // output size. It is only looked at because S1MPAM is set and both stages translate.
             r.put(kLinearTable + 64 * 5 + 40, 1ull << 50);      // VMSPtr above 48 bits
             r.put_cd(kCdTable, cd0());
             r.enable(kLinearTable, 4);
         },
         159,
         {"VMS is needed as S1MPAM is set and stage 1 and stage 2 are set to translate.",
          "Illegal STE:  VMSPtr is > OAS", "              VMSPtr = 0x0004000000000000", "              SMMU_IDR5:["}},
        {"Secure stage-2 table base", false, 
         [](smmuv3_arch_features_if& f) {
             // Adds Secure stage 2 and a 16-bit Secure SIDSIZE to the bit 31 that the baseline
             // already has.
             f.SMMU_S_IDR1 |= (1u << 29) | 16;  // Secure EL2 (from SMMUv3.1), 16-bit Secure StreamIDs
             f.SMMU_AIDR = 1;
             f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 9);  // HAD, XNX, STT
         },
         [](rig_t& r) {
             const uint64_t a = kLinearTable + 64 * 5;
             r.put_ste_with_stage2(5, ste0(6, 0));
             // Word 4 holds the Secure stage 2's own size, start level and granule, laid out as in
             // word 2. They have to be valid here so that the table base is the first thing to be
             // refused.
             r.put(a + 32, (25ull << 32) | (1ull << 38));  // S_S2T0SZ 25, S_S2SL0 1, S_S2TG 4 KiB
             r.put(a + 48, kS2Root | (1ull << 50));        // S_S2TTB above 48 bits
             r.write(0x8080, uint32_t(kLinearTable), false);
             r.write(0x8084, 0, false);
             r.write(0x8088, 4, false);
             r.write(0x8020, 1, false);
             v3_register_bank_t& b = r.model->registers().bank();
             b.storage(v3::kSMMU_S_CR0ACK).set_silently(b.storage(v3::kSMMU_S_CR0).get());
         },
         159,
         {"Illegal STE: S_S2TTB is outside of the allowed range.",
          "             The effective Physical Address Size is 48", "             The max width of S2TTB is 48"}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        smmuv3_arch_features_if f = features();
        row.features(f);
        rig_t r(f);
        r.model->register_trace_sources(nullptr, nullptr);
        Listener commentary;
        commentary.listen(r.model->commentary());
        row.setup(r);
        translation_request_t q;
        q.non_secure = row.non_secure;
        q.stream_id = 5;
        q.address = kVa;
        // Access and stream agree on the security state: bit 11 is set exactly when the stream is
        // Non-secure.
        q.attributes = 0xFF | (row.non_secure ? 1u << 11 : 0u);
        const translation_result_t t = translate_transaction_group(*r.model, q);
        EXPECT_EQ(t.state, row.state) << transaction_state_name(t.state);
        std::string text;
        for (const auto& e : commentary.events)
            text += e[0] + "\n";
        std::size_t at = 0;
        for (const std::string& line : row.lines) {
            // The leading line end anchors the match at the start of a line. The search resumes
            // one character after the last hit, which keeps the order without skipping the line
            // end that begins the next line. A line that is not found leaves the position alone,
            // so later ones are still tested.
            const std::size_t found = text.find("\n" + line, at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << text;
            if (found != std::string::npos) at = found + 1;
        }
    }
}

// Structures print from their field rows; the versioned fields follow the print flags.
TEST(TranslationPath, Describers) {
    struct row_t {
        const char* name;
        // Chooses the architecture version whose fields are printed: 1 for SMMUv3.0, 2 for
        // SMMUv3.1, and 0 for no choice, which prints both forms of a versioned field.
        uint64_t flags;
        std::function<void(std::ostream&)> print;
        // Null for the one row whose output is checked piecewise in the loop instead of as a
        // whole.
        const char* text;
    } rows[] = {
        {"L1CD under SMMUv3.1", 2, [](std::ostream& os) { l1cd_extra_t d; d.descriptor = 0x80000001; d.describe(os); },
         "L1CD:[ V:1 L2Ptr_51_12:0x0000080000[000] ]"},
        {"L1CD under SMMUv3.0", 1, [](std::ostream& os) { l1cd_extra_t d; d.descriptor = 0x80000001; d.describe(os); },
         "L1CD:[ V:1 L2Ptr_47_12:0x000080000[000] ]"},
        {"L1CD without flags", 0, [](std::ostream& os) { l1cd_extra_t d; d.descriptor = 0x80000001; d.describe(os); },
         "L1CD:[ V:1 L2Ptr_47_12:0x000080000[000] L2Ptr_51_12:0x0000080000[000] ]"},
        {"L1STE span bits only", 2,
         [](std::ostream& os) { l1ste_extra_t d; d.descriptor = 0x000F0000000080FFull; d.describe(os); },
         "L1STE:[ Span:31 L2Ptr_51_6<<6:0xf0000000080c0 ]"},
        {"CD without flags: both table-base forms, no zero HWU", 0,
         [](std::ostream& os) {
             cd_extra_t c;
             c.cd[0] = cd0();
             c.cd[1] = 0x10000;
             c.cd[3] = 0xFF00;
             c.describe(os);
         },
         "CD:[ T0SZ_vexa64:16 T0SZ_vexa32:0 TG0:tg_4KiB IR0:i_o_rgn_rawaWB OR0:i_o_rgn_rawaWB SH0:v3sh_ish EPD0:0 "
         "ENDI:endi_le T1SZ_vexa64:0 T1SZ_vexa32:0 TG1:tg1_reserved IR1:i_o_rgn_nc OR1:i_o_rgn_nc SH1:v3sh_nsh EPD1:1 "
         "V:1 IPS:oas_48bits AFFD:0 WXN:0 UWXN:0 TBI0:0 TBI1:0 PAN:0 DI64:1 HA:0 HD:0 A:0 R:0 S:0 ASET:0 ASID:asid:66 "
         "NSCFG0:0 HAD0:0 TTB0_47_4:0x00000001000[0] TTB0_51_4:0x000000001000[0] NSCFG1:0 HAD1:0 "
         "TTB1_47_4:0x00000000000[0] TTB1_51_4:0x000000000000[0] MAIR0:0x0000ff00 MAIR1:0x00000000 PARTID:0x0000 "
         "PMG:0x00 ]"},
        {"CD HWU bits under SMMUv3.0 and SMMUv3.1", 1,
         [](std::ostream& os) {
             cd_extra_t c;
             // Bit 63 of CD word 1 is the top hardware-use bit of TTB0, printed as HWU062. An
             // SMMUv3.0 does not have it.
             c.cd[1] = uint64_t(1) << 63;
             c.describe(os);
             // An inner scope within the row's own: from here on the flags say SMMUv3.1, so the
             // same CD is printed a second time under the other version into the same stream.
             print_flags_scope_t v3_1(2);
             c.describe(os);
         },
         nullptr},
        {"STE under SMMUv3.0", 1,
         [](std::ostream& os) {
             ste_extra_t e;
             e.ste[0] = ste0(5, 0x4000);
             // VMID 5 in word 2 with the other stage-2 fields left zero. The expected text shows
             // that these are printed even though Config 5 does not use stage 2.
             e.ste[2] = 5;
             e.ste[3] = 0x8012340;
             e.describe(os);
         },
         "STE:[ V:1 steconfig_st1trans_st2bypass s1fmt_linear S1ContextPtr_47_6<<6:0x000000004000 "
         "stes1dss_abort S1CIR:attr2_nc S1COR:attr2_nc S1CSH:v3sh_nsh S1CDMax:0 CONT:0 PPAR:0 MEV:0 "
         "ReservedSW:0 S1STALLD:0 eats_no_ats strw_el1 memattr_so MTCFG:0 ALLOCCFG:0 SHCFG:v3shcfg_nsh "
         "nscfg_use_trans privcfg_use_trans instcfg_use_trans IMPDEF1:0 S2VMID:vmid:5 IMPDEF2:0 "
         "S2T0SZ_vexa64:0 S2T0SZ_vexa32:0 S2SL0:0 S2IR0:i_o_rgn_nc S2OR0:i_o_rgn_nc S2SH0:sh10_nsh S2TG:tg_4KiB "
         "S2PS:oas_32bits S2DI64:0 S2ENDI:endi_le S2AFFD:0 S2PTW:0 S2HD:0 S2HA:0 S2S:0 S2R:0 "
         "S2TTB_47_4:0x00000801234[0] ]"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        // In force until the end of the loop body, so each row prints under its own flags and the
        // next one starts from its own setting.
        print_flags_scope_t scope(row.flags);
        std::ostringstream os;
        row.print(os);
        if (row.text) {
            EXPECT_EQ(os.str(), row.text);
        } else {
            const std::string t = os.str();
            // The search starts at 1 to step over the "CD:[" at position 0, which makes `second`
            // the start of the SMMUv3.1 printout. The HWU field must be absent before it and
            // present after it.
            const std::size_t second = t.find("CD:[", 1);
            ASSERT_NE(second, std::string::npos);
            EXPECT_EQ(t.substr(0, second).find("HWU062"), std::string::npos) << t;
            EXPECT_NE(t.substr(second).find(" HWU062:1 "), std::string::npos) << t;
            EXPECT_EQ(t.find("SBZ_"), std::string::npos) << "really silent";
            EXPECT_EQ(t.find("model_"), std::string::npos) << "really silent";
        }
    }
}

// The STE cache's allocation record carries the described entry.
TEST(TranslationPath, SteAllocationRecordCarriesTheDescription) {
    rig_t r;
    r.model->register_trace_sources(nullptr, nullptr);
    Listener allocated;
    allocated.listen(r.model->ste_cache().allocated_source());
    r.put(kLinearTable + 64 * 5, ste0(4, 0));
    r.enable(kLinearTable, 4);
    // One miss and therefore one allocation. The bypass STE needs no further structure, so the
    // record belongs to this STE.
    EXPECT_EQ(r.go(5).state, ts::bypass_ste);
    ASSERT_EQ(allocated.events.size(), 1u);
    // The description is the last field of the record. It must begin with the printed STE, and its
    // length is bounded to 699 characters in the check that follows.
    const std::string& text = allocated.events[0].back();
    EXPECT_EQ(text.rfind("STE:[ V:1 steconfig_st1bypass_st2bypass ", 0), 0u) << text;
    EXPECT_LE(text.size(), 699u);
}

// The stream-table base explained: only what is odd prints, and a reserved format stops there.
TEST(TranslationPath, StreamTableBaseChecks) {
    // The highest address with 48 bits. It is printed in the text for a base above the output
    // size, where 1 << 50 is the example.
    const uint64_t oas = (uint64_t(1) << 48) - 1;
    struct row_t {
        const char* name;
        uint64_t base, cfg;
        // Texts that must be in the output and texts that must not. The second list shows that a
        // check stopped early or that a note does not apply to the table's format.
        std::vector<std::string> present, absent;
    } rows[] = {
        {"linear: never the alignment note", 0x1040, 16, {}, {"not aligned"}},
        {"reserved format above the OAS", uint64_t(1) << 50, 3u << 16,
         {"SMMU_STRTAB_BASE.ADDR is configured to be larger than the OAS size:-\n     SMMU_STRTAB_BASE:[ RA:0 ",
          "     max output address = 0x0000ffffffffffff\n", "SMMU_STRTAB_BASE_CFG.FMT uses reserved value\n"},
         {"The stream table is configured"}},
        {"single-element level-1 table", 0x1040, 6 | (8u << 6) | (1u << 16),
         {"SMMU_STRTAB_BASE_CFG:[ strtabfmt_two_level SPLIT:8 LOG2SIZE:6 ]\nWhich as LOG2SIZE < SPLIT"},
         {"not aligned"}},
        {"misaligned level-1 table", 0x1000, 16 | (6u << 6) | (1u << 16),
         {"The size of the first level table is: 0x0000000000002000\n",
          "The base address encoded is         : 0x0000000000001000\n",
          "The aligned base address is         : 0x0000000000000000\n"},
         {"cannot be reached"}},
        {"SPLIT 9 sizes as 6 but shows as 9", 0x1000, 16 | (9u << 6) | (1u << 16), {"SPLIT:9", "0x0000000000002000"}, {}},
        {"LOG2SIZE beyond SIDSIZE", 0, 20 | (8u << 6) | (1u << 16),
         {"Which as LOG2SIZE > SMMU_IDR2.SIDSIZE configures a table where some of the\n"
          "elements cannot be reached.  This is unusual.\n"},
         {}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        print_flags_scope_t v3_0(1);
        std::ostringstream os;
        // The numbers are worked as follows for LOG2SIZE 16 and SPLIT 6: 2^(16-6) = 1024 level-1
        // entries of 8 bytes take 0x2000 bytes, so a base of 0x1000 is not aligned to the table's
        // size and aligns down to 0. A SPLIT of 9 gives the same size, since it is treated as 6.
        check_stream_table_base(os, true, 16, 0, row.base, row.cfg, oas, (uint64_t(1) << 52) - 1, 0);
        for (const std::string& p : row.present)
            EXPECT_NE(os.str().find(p), std::string::npos) << os.str();
        for (const std::string& a : row.absent)
            EXPECT_EQ(os.str().find(a), std::string::npos) << os.str();
    }
    std::ostringstream quiet;
    // An ordinary aligned linear table: the function answers false and writes nothing at all.
    EXPECT_FALSE(check_stream_table_base(quiet, true, 16, 0, 0x2000, 4, oas, oas, 0));
    EXPECT_TRUE(quiet.str().empty());
}

// The stream-table base registers as their describers show them, beyond the compact line:
// each field's description under its value, for both register sets.
TEST(TranslationPath, StreamTableBaseDescribersShowEachFieldsDescription) {
    for (bool ns : {true, false}) {
        SCOPED_TRACE(ns ? "Non-secure" : "Secure");
        std::ostringstream os;
        field_print_context c;
        c.os = &os;
        // One step beyond the compact one-line form. The expected text puts each field on a line
        // of its own with its description indented below.
        c.verbosity = 2;
        c.flags = 2;
        // A two-level table with SPLIT 8 and LOG2SIZE 12. The row is picked by security state, and
        // the expected lines are the same for both, so the Secure registers need the same
        // descriptions.
        describe_register(c, v3::table().rows[ns ? v3::kSMMU_STRTAB_BASE_CFG : v3::kSMMU_S_STRTAB_BASE_CFG],
                          (1u << 16) | (8u << 6) | 12);
        describe_register(c, v3::table().rows[ns ? v3::kSMMU_STRTAB_BASE : v3::kSMMU_S_STRTAB_BASE], 0x1000);
        for (const char* line : {"    FMT: strtabfmt_two_level\n        Format of Stream Table\n",
                                 "    SPLIT: SPLIT:8\n        Split point of the StreamID in a multi-level table.\n",
                                 "    LOG2SIZE: LOG2SIZE:12\n        The number of (leaf) STEs in the table is 2**LOG2SIZE.\n",
                                 "    RA: RA:0\n        Read Allocate hint\n",
                                 "        SMMUv3.1: Physical Address of Stream Table Base.\n"})
            EXPECT_NE(os.str().find(line), std::string::npos) << line << "\nin:\n" << os.str();
    }
}

// A poisoned read of each structure: its fetch fault, its poison kind, and the VMS printed field by field.
TEST(TranslationPath, PoisonKindsAndFetchFaultsPerStructure) {
    struct row_t {
        structure_kind_t kind;
        // Length of the read in 64-bit words: 8 for a 64-byte STE, CD or VMS, 1 for a level-1
        // descriptor. The `words` buffer below has room for the longest.
        uint32_t words;
        transaction_state_v3_t state;
        uint8_t event;
    } rows[] = {
        {structure_l1ste, 1, ts::f_ste_fetch_l1ste, event::F_STE_FETCH}, {structure_ste, 8, ts::f_ste_fetch_ste, event::F_STE_FETCH},
        {structure_vms, 8, ts::f_vms_fetch, event::F_VMS_FETCH},         {structure_l1cd, 1, ts::f_cd_fetch_l1cd, event::F_CD_FETCH},
        {structure_cd, 8, ts::f_cd_fetch_cd, event::F_CD_FETCH},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(structure_name(row.kind));
        rig_t r;
        r.model->register_trace_sources(nullptr, nullptr);
        Listener commentary;
        commentary.listen(r.model->commentary());
        structure_fetch_record_t rec;
        // Plain RAM that the rig never writes, so the first fetch delivers zeros.
        // fetch_structure() only reads; whether the content is a valid structure is not decided
        // here.
        rec.address = 0x7000;
        rec.table_size = 64;
        // Index -1, the default, marks a record that names the final structure. A level-1 record
        // must carry the index into the next table.
        if (row.kind == structure_l1ste || row.kind == structure_l1cd)
            rec.l2_index = 2;  // a level-1 read names the index it leads to
        uint64_t words[8] = {};
        v3_result_record_t result;
        {
            // The transaction lives in an inner block and gets the address of `result`; state and
            // event are read from there only after the block has ended.
            v3_transaction_t t(r.model.get(), 3, access_kind::read, 0, 0, {0, 0xFFF, 0}, make_streamtag(true, 1, -1),
                               &result, 0, 0);
            EXPECT_TRUE(fetch_structure(*r.model, t, row.kind, rec, words, row.words));
            // Set between two identical fetches, so the poison is the one difference between the
            // success and the failure.
            r.hook.poisoned = 0x7000;
            EXPECT_FALSE(fetch_structure(*r.model, t, row.kind, rec, words, row.words));
            EXPECT_EQ(t.poison_kind(), int32_t(row.kind));
            EXPECT_EQ(t.poison_address(), 0x7000u);
        }
        EXPECT_EQ(result.state, row.state) << transaction_state_name(result.state);
        EXPECT_EQ(uint8_t(result.event[0]), row.event);
        std::string text;
        for (const auto& e : commentary.events)
            text += e[0] + "\n";
        if (row.kind == structure_vms) {
            // The line is longer than one commentary event: its pieces follow each other.
            std::string joined;
            // Joined without separators, unlike `text`, so that a line cut into several events
            // reads as one again.
            for (const auto& e : commentary.events)
                joined += e[0];
            std::string line = "trans_id:3: Fetch produced VMS:[ ";
            // 32 PARTIDs of 16 bits, four to a 64-bit word, give eight fields named 0_3, 4_7 and
            // so on up to 28_31. They read as zero because the RAM there is untouched.
            for (unsigned i = 0; i < 32; i += 4)
                line += "PARTID_MAP_" + std::to_string(i) + "_" + std::to_string(i + 3) + ":0x0000000000000000 ";
            EXPECT_NE(joined.find(line + "]"), std::string::npos) << text;
        }
        EXPECT_NE(text.find(std::string(" recorded if possible.\nAnnotations: ")), std::string::npos) << text;
    }
}

// The fetches named by structure: null when the structure may be used, the transaction when
// the read failed; each shows what it read through the structure's own printer.
TEST(TranslationPath, NamedFetchesAnswerTheTransactionOnFailure) {
    using record_t = structure_fetch_record_t;
    using fetch_t = v3_transaction_t* (*)(smmuv3_arch_model_t&, v3_transaction_t&, template_ste_t&, const record_t&);
    // The lambdas capture nothing, so they convert to the plain function pointer type and give the
    // three fetch functions one signature. The two level-1 forms hand over the first word of the
    // buffer only, a level-1 descriptor being a single word.
    const fetch_t ste = [](smmuv3_arch_model_t& m, v3_transaction_t& t, template_ste_t& w, const record_t& f) {
        return fetch_STE(m, t, w, f);
    };
    const fetch_t l1ste = [](smmuv3_arch_model_t& m, v3_transaction_t& t, template_ste_t& w, const record_t& f) {
        return fetch_l1ste(m, t, w[0], f);
    };
    const fetch_t l1cd = [](smmuv3_arch_model_t& m, v3_transaction_t& t, template_ste_t& w, const record_t& f) {
        return fetch_l1cd(m, t, w[0], f);
    };
    const struct {
        const char* what;
        fetch_t fetch;
        // With 2 in the record the STE fetch reads a level-1 descriptor, with -1 a whole STE. The
        // second row uses the same function as the first and must still print an L1STE and end in
        // the L1STE's fault.
        int64_t l2_index;
        const char* produced;
        transaction_state_v3_t state;
    } rows[] = {
        {"STE", ste, -1, "Fetch produced STE:[ V:0 steconfig_silent_abort ", ts::f_ste_fetch_ste},
        {"STE level 1", ste, 2, "Fetch produced L1STE:[ Span:0 ", ts::f_ste_fetch_l1ste},
        {"L1STE", l1ste, 2, "Fetch produced L1STE:[ Span:0 ", ts::f_ste_fetch_l1ste},
        {"L1CD", l1cd, 2, "Fetch produced L1CD:[ V:0 ", ts::f_cd_fetch_l1cd},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        rig_t r;
        r.model->register_trace_sources(nullptr, nullptr);
        Listener commentary;
        commentary.listen(r.model->commentary());
        structure_fetch_record_t rec;
        rec.address = 0x7000;
        rec.table_size = 64;
        rec.l2_index = row.l2_index;
        template_ste_t words = {};
        v3_result_record_t result;
        {
            v3_transaction_t t(r.model.get(), 3, access_kind::read, 0, 0, {0, 0xFFF, 0}, make_streamtag(true, 1, -1),
                               &result, 0, 0);
            // The answer is the reverse of a success flag: null lets the caller go on, and a
            // pointer, here to the transaction passed in, tells it to stop.
            EXPECT_EQ(row.fetch(*r.model, t, words, rec), nullptr);
            r.hook.poisoned = 0x7000;
            EXPECT_EQ(row.fetch(*r.model, t, words, rec), &t);
        }
        EXPECT_EQ(result.state, row.state) << transaction_state_name(result.state);
        std::string text;
        for (const auto& e : commentary.events)
            text += e[0];
        EXPECT_NE(text.find(row.produced), std::string::npos) << text;
    }
}

// A listener that arrives while a structure is being read hears the fetch's outcome: each line
// asks anew whether anybody listens.
TEST(TranslationPath, AListenerArrivingDuringTheReadHearsTheOutcome) {
    struct arriving_t : reads_t {
        smmuv3_arch_model_t* model = nullptr;
        Listener commentary;
        poison_annotations_t poison_of(uint64_t address, uint32_t bytes, bool is_read) override {
            // Attaches from inside the model's own read, between the message that announces the
            // fetch and the one that reports it. `model` is still null until the test sets it, so
            // nothing attaches earlier.
            if (is_read && commentary.events.empty() && model)
                commentary.listen(model->commentary());
            return reads_t::poison_of(address, bytes, is_read);
        }
    };
    rig_t r;
    arriving_t arriving;  // listens while the model is alive
    r.model->register_trace_sources(nullptr, nullptr);
    r.model->set_own_access_hook(&arriving);
    // Set after the trace sources are registered and the hook is in place, and before the one
    // fetch the test makes.
    arriving.model = r.model.get();
    structure_fetch_record_t rec;
    rec.address = 0x7000;
    rec.table_size = 8;
    uint64_t words[8] = {};
    v3_result_record_t result;
    v3_transaction_t t(r.model.get(), 3, access_kind::read, 0, 0, {0, 0xFFF, 0}, make_streamtag(true, 1, -1), &result, 0,
                       0);
    EXPECT_TRUE(fetch_structure(*r.model, t, structure_l1ste, rec, words, 1));
    std::string text;
    for (const auto& e : arriving.commentary.events)
        text += e[0] + "\n";
    // The announcement had already gone out when the listener arrived, so it must be absent, while
    // the outcome must be present. A model that asked once per fetch whether anybody listens would
    // lose both.
    EXPECT_EQ(text.find("Starting fetch"), std::string::npos) << text;
    EXPECT_NE(text.find("trans_id:3: Fetch produced L1STE:[ Span:0 "), std::string::npos) << text;
    // Puts the rig's own hook back, because `arriving` is destroyed before the model at the end of
    // the test.
    r.model->set_own_access_hook(&r.hook);
}

// The fetch reports on the commentary: a good fetch, then a poisoned one with its annotation.
TEST(TranslationPath, FetchReports) {
    rig_t r;
    r.model->register_trace_sources(nullptr, nullptr);
    Listener commentary;
    commentary.listen(r.model->commentary());
    // Collects what has been said so far without clearing it; the test clears the events itself
    // between the three accesses.
    auto text = [&] {
        std::string t;
        for (const auto& e : commentary.events)
            t += e[0] + "\n";
        return t;
    };
    r.put(kLinearTable + 64 * 5, ste0(4, 0));
    r.put(kLinearTable + 64 * 6, ste0(4, 0));
    // Stream 6 is poisoned and stream 5 is not, with otherwise equal STEs, so one rig shows the
    // good report first and the fault report second.
    r.hook.poisoned = kLinearTable + 64 * 6;
    r.enable(kLinearTable, 4);
    EXPECT_EQ(r.go(5).state, ts::bypass_ste);
    std::string t = text();
    EXPECT_NE(t.find(": Starting fetch for STE using "), std::string::npos) << t;
    EXPECT_NE(t.find(": Fetch produced STE:[ V:1 steconfig_st1bypass_st2bypass "), std::string::npos) << t;
    // The table has 16 STEs of 64 bytes, 1024 bytes in total, and the tag carries the logarithm of
    // that, 10.
    EXPECT_NE(t.find("-ste-log2_table_size_in_bytes:10-ns-sid:5"), std::string::npos) << "the read's tag names the STE";
    EXPECT_EQ(t.find("Annotations:"), std::string::npos) << t;
    commentary.events.clear();
    const translation_result_t bad = r.go(6);
    EXPECT_EQ(bad.state, ts::f_ste_fetch_ste);
    t = text();
    EXPECT_NE(t.find(": Fetch for STE using:-\n     "), std::string::npos) << t;
    EXPECT_NE(t.find("produced an external abort, the transaction will be aborted and\nan F_STE_FETCH recorded if possible."),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\nAnnotations: "), std::string::npos) << t;
    // A Non-secure stream's CD is read Non-secure.
    commentary.events.clear();
    r.put(kLinearTable + 64 * 7, ste0(5, kCdTable));
    r.put_cd(kCdTable, cd0());
    EXPECT_EQ(r.go(7).state, ts::completed_st1_only);
    t = text();
    EXPECT_NE(t.find(": Starting fetch for CD using CD-fetch:"), std::string::npos) << t;
    // A linear CD table with S1CDMax 0 holds one CD, hence index 0 and a table size of 0x40.
    EXPECT_NE(t.find("-ns-0x0000000000004000-index:0-sizeof_table:0x40\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\nto ns-0x0000000000004000-"), std::string::npos) << t;
}

// A fetched CD keeps its table-base bits 51:48 on SMMUv3.1 whatever the output size; only the
// model's 48-bit address setting (or SMMUv3.0) clears them. The large-grain flag is that setting
// too: it asks for 48-bit addresses everywhere, structure pointers included.
TEST(TranslationPath, FetchedTableBaseBits51To48FollowTheFortyEightBitSetting) {
    struct case_t {
        const char* what;
        bool limit48, large_grain;
        // 3 when the bits written into TTB0 survive and 0 when they are cleared.
        uint64_t shown_high;  // bits 51:48 of TTB0 as "Fetch produced" shows them
    } const cases[] = {
        {"SMMUv3.1 with a 48-bit OAS", false, false, 3},
        {"SMMUv3.1 limited to 48-bit structure addresses", true, false, 0},
        {"SMMUv3.1 with the large-grain flag", false, true, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        smmuv3_arch_features_if f = features();
        // SMMUv3.1 in each of the three cases. Version 3.0 drops the bits anyway and would hide
        // what the two settings do.
        f.SMMU_AIDR = 1;
        f.SMMU_IDR3 = (1u << 2) | (1u << 4);  // HAD, XNX
        f.limit_preset_addresses_to_48_bits = c.limit48;
        f.large_grain = c.large_grain;
        rig_t r(f);
        r.model->register_trace_sources(nullptr, nullptr);
        Listener commentary;
        commentary.listen(r.model->commentary());
        r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
        r.put_cd(kCdTable, cd0());
        r.put(kCdTable + 8, kTtb | (uint64_t(3) << 48));
        r.enable(kLinearTable, 4);
        // The result is ignored on purpose of the check: what counts is the CD as printed after
        // its fetch, and with bits 49:48 set the table base may lead nowhere.
        r.go(5);
        std::string t;
        for (const auto& e : commentary.events)
            t += e[0] + "\n";
        std::ostringstream want;
        // The field covers bits 51:4, which are 48 bits or twelve hexadecimal digits. For high
        // bits 3 the value is 0x0003000000010000 >> 4 = 0x300000001000, without them
        // 0x000000001000.
        want << "TTB0_51_4:0x" << std::hex << std::setfill('0') << std::setw(12)
             << (((c.shown_high << 48) | kTtb) >> 4) << "[0]";
        const std::size_t fetched = t.find(": Fetch produced CD:[");
        ASSERT_NE(fetched, std::string::npos) << t;
        // Starts at the "Fetch produced" line, so the same field printed elsewhere before the
        // fetch cannot satisfy the check.
        EXPECT_NE(t.find(want.str(), fetched), std::string::npos) << want.str() << "\n" << t;
    }
}

// The STE's CD pointer loses bits 51:48 only on SMMUv3.0: from SMMUv3.1 the CD is read where the
// pointer says, also with the 48-bit address setting or the large-grain flag, which narrow the
// table bases but not this pointer.
TEST(TranslationPath, ContextPointerBits51To48StayFromSmmuV31) {
    constexpr uint64_t kHigh = uint64_t(0xA) << 48;
    struct case_t {
        const char* what;
        uint32_t minor;
        bool limit48, large_grain;
        // The full address expected in the fetch announcement. It stays the high one from version
        // 3.1 on, whichever of the two settings is made.
        uint64_t read_at;  // where the CD is fetched from
    } const cases[] = {
        {"SMMUv3.0 keeps 48 bits", 0, false, false, kCdTable},
        {"SMMUv3.1", 1, false, false, kHigh | kCdTable},
        {"SMMUv3.1 limited to 48-bit structure addresses", 1, true, false, kHigh | kCdTable},
        {"SMMUv3.1 with the large-grain flag", 1, false, true, kHigh | kCdTable},
        {"SMMUv3.2 limited to 48-bit structure addresses", 2, true, false, kHigh | kCdTable},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        smmuv3_arch_features_if f = features();
        f.SMMU_AIDR = c.minor;
        // Bits 51:48 can only be used with a 52-bit output size, so versions from 3.1 on get OAS 6
        // here. Version 3.0 keeps the baseline's 48 bits.
        if (c.minor) {
            f.SMMU_IDR3 = (1u << 2) | (1u << 4);  // HAD, XNX
            f.SMMU_IDR5 = 6 | (1u << 4);          // OAS 52
        }
        if (c.minor == 2) {
            f.SMMU_IDR0 |= 1u << 9;                                              // Hyp
            f.SMMU_IDR3 |= (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);  // FWB, STT, RIL, BBML 1
        }
        f.limit_preset_addresses_to_48_bits = c.limit48;
        f.large_grain = c.large_grain;
        // Memory above 2^48 on the same bus; the low alias of the CD holds no valid CD.
        std::unique_ptr<pv::BusSlave> high{pv::BusSlave::create("top.high", nullptr, 0x10000, 3)};
        // Built after `high`, so the rig with its decoder and model is destroyed while the slave
        // it is connected to still exists.
        rig_t r(f);
        // Maps a 64 KiB window at 0xA000000000000 onto the start of the second slave. The CD at
        // kHigh + 0x4000 falls into it; the translation tables stay in the low RAM.
        r.decoder->mapRange(kHigh, kHigh + 0xFFFF, 0, 0xFFFF)->connectTo(high->pvbus_s);
        high->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        r.model->register_trace_sources(nullptr, nullptr);
        Listener commentary;
        commentary.listen(r.model->commentary());
        r.put(kLinearTable + 64 * 5, ste0(5, kHigh | kCdTable));
        // The CD exists only at the high address. At 0x4000 in the low RAM there are zeros, so a
        // model that cut the pointer would read an invalid CD there.
        r.put_cd(kHigh | kCdTable, cd0());
        r.enable(kLinearTable, 4);
        const translation_result_t t = r.go(5);
        std::string text;
        for (const auto& e : commentary.events)
            text += e[0] + "\n";
        std::ostringstream want;
        want << "-ns-0x" << std::hex << std::setfill('0') << std::setw(16) << c.read_at << "-index:0";
        const std::size_t fetch = text.find(": Starting fetch for CD using CD-fetch:");
        ASSERT_NE(fetch, std::string::npos) << text;
        EXPECT_NE(text.find(want.str(), fetch), std::string::npos) << want.str() << "\n" << text;
        // Where the high CD is read, the translation must also finish. The SMMUv3.0 case reads the
        // empty low address, and only the place of the fetch is checked.
        if (c.read_at == (kHigh | kCdTable)) {
            EXPECT_EQ(t.state, ts::completed_st1_only) << text;
            EXPECT_EQ(t.output_address, kPage | (kVa & 0xFFF));
        }
    }
}

// Destructive reads and directed cache prefetches: refused by the STE from SMMUv3.1, and on
// output kept only where the memory can take them.
TEST(TranslationPath, DestructiveReadAndPrefetchDowngrades) {
    enum { rci = 10, dr = 11, w_dcp = 12, nw_dcp = 13 };
    struct row_t {
        const char* name;
        uint32_t minor;  // SMMU_AIDR.ArchMinorRev
        int32_t kind;
        bool dre, dcp;
        // The kind the group leaves with. 0 is an ordinary access, so a change from 11 to 0 means
        // that the destructive read became a plain one.
        int32_t final_kind;
        transaction_state_v3_t state;
        // 0 for a completed translation and -2 for a prefetch that became a NOP, which has no
        // access left to make.
        int32_t status;
    } rows[] = {
        {"SMMUv3.0 turns DR into a read", 0, dr, true, true, 0, ts::bypass_ste, 0},
        {"SMMUv3.0 turns NW-DCP into a NOP", 0, nw_dcp, true, true, nw_dcp, ts::nw_dcp_turned_to_nop, -2},
        {"STE.DRE clear", 1, dr, false, true, 0, ts::completed_st1_only, 0},
        {"STE.DCP clear: W-DCP reads", 1, w_dcp, true, false, 0, ts::completed_st1_only, 0},
        {"STE.DCP clear: NW-DCP is a NOP", 1, nw_dcp, true, false, nw_dcp, ts::nw_dcp_turned_to_nop, -2},
        {"write-back shareable output keeps DR", 1, dr, true, true, dr, ts::completed_st1_only, 0},
        {"RCI keeps too", 1, rci, true, true, rci, ts::completed_st1_only, 0},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        smmuv3_arch_features_if f = features();
        f.SMMU_AIDR = row.minor;
        if (row.minor)
            f.SMMU_IDR3 |= (1u << 2) | (1u << 4);  // HAD, XNX
        rig_t r(f);
        // Bypass on SMMUv3.0; on SMMUv3.1 a stage-1 stream to write-back inner-shareable memory.
        r.put(kLinearTable + 64 * 5, row.minor ? ste0(5, kCdTable) : ste0(4, 0));
        // DRE is bit 12 and DCP bit 17 of STE word 1. On SMMUv3.0 both are set and the downgrade
        // happens all the same.
        r.put(kLinearTable + 64 * 5 + 8, (uint64_t(row.dre) << 12) | (uint64_t(row.dcp) << 17));
        r.put_cd(kCdTable, cd0());
        r.enable(kLinearTable, 4);
        translation_request_t q;
        q.stream_id = 5;
        q.address = kVa;
        // Bits 7:0 are the write-back type and bit 8 adds inner shareable. Shareable write-back
        // memory is what lets a destructive read keep its kind on output.
        q.attributes = 0xFF | (1u << 8) | (1u << 11);  // write-back, inner shareable
        q.kind = row.kind;
        const translation_result_t t = translate_transaction_group(*r.model, q);
        EXPECT_EQ(t.state, row.state) << transaction_state_name(t.state) << " " << r.streams.error.str();
        EXPECT_EQ(t.kind, row.final_kind);
        EXPECT_EQ(t.status, row.status);
    }
}

// An L2Ptr beyond the output size: a fault, a fetch fault or the masked address, as the
// implementation chooses.
TEST(TranslationPath, L1CdPointerOutOfRange) {
    struct row_t {
        // The implementation's choice for a pointer that is too large: 1 reports a bad
        // SubstreamID, 2 a CD fetch fault, and 0 drops the excess bits and goes on.
        uint32_t choice;
        transaction_state_v3_t state;
        uint8_t event;
    } rows[] = {{1, 209, event::C_BAD_SUBSTREAMID}, {2, 210, event::F_CD_FETCH}, {0, ts::completed_st1_only, 0}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.choice);
        smmuv3_arch_features_if f = features();
        f.SMMU_IDR5 = 2 | (1u << 4);  // 40-bit output
        f.imp_def_L1CD_L2Ptr_out_of_range = row.choice;
        rig_t r(f);
        r.put(kLinearTable + 64 * 5, ste0(5, kL1CdTable, 1, 8));
        // Bit 44 is the one bit beyond the 40-bit size. With it masked the pointer is kL2CdTable
        // again, where a good CD waits, so choice 0 can complete.
        r.put(kL1CdTable + 8, (uint64_t(1) << 44) | kL2CdTable | 1);  // bit 44 lies beyond 40 bits
        // IPS 48 bits would exceed the 40-bit output size; the field is cleared to the 32-bit
        // code. Tables and page lie below 1 MiB and still fit.
        r.put_cd(kL2CdTable + 64 * 5, cd0() & ~(7ull << 32));  // 32-bit IPS
        r.enable(kLinearTable, 4);
        const translation_result_t t = r.go(5, 0x45);
        EXPECT_EQ(t.state, row.state) << transaction_state_name(t.state);
        EXPECT_EQ(t.event.type(), row.event);
        if (row.event == event::F_CD_FETCH) {
            // The event reports 0x100000006140: the pointer as written in the L1CD, bit 44
            // included, plus 5 CDs of 64 bytes.
            EXPECT_EQ(t.event.w[3], (uint64_t(1) << 44) | (kL2CdTable + 64 * 5)) << "the unmasked address";
        }
    }
}

// A VATOS operation names a VMID; the STE must carry it (or, Secure stage 1 at EL1, ask for 0).
TEST(TranslationPath, VatosVmidCheck) {
    struct row_t {
        const char* name;
        bool non_secure;
        uint32_t config, strw;
        // The VMID the operation names. The STE of each row has S2VMID 7, so 7 matches and 8 does
        // not. A Secure stream at EL1 has no VMID of its own and takes only 0.
        int32_t vmid;
        bool denied;
    } rows[] = {
        {"stage 2 with the VMID", true, 6, 0, 7, false},
        {"stage 2 with another VMID", true, 6, 0, 8, true},
        {"Non-secure stage 1 at EL1", true, 5, 0, 7, false},
        {"Secure stage 1 at EL1 asks for VMID 0", false, 5, 0, 0, false},
        {"Secure stage 1 at EL1 with VMID 7", false, 5, 0, 7, true},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        smmuv3_arch_features_if f = features();
        f.SMMU_S_IDR1 |= 8;  // S_SIDSIZE
        rig_t r(f);
        // Secure and Non-secure streams get separate tables so that each row's STE is reachable
        // from its own side alone.
        const uint64_t table = row.non_secure ? kLinearTable : kTwoLevelTable;
        r.put(table + 64 * 5, ste0(row.config, kCdTable));
        r.put(table + 64 * 5 + 8, uint64_t(row.strw) << 30);
        // The same stage-2 fields as in put_ste_with_stage2(), which cannot be used here because
        // it writes to kLinearTable.
        r.put(table + 64 * 5 + 16, 7 | (25ull << 32) | (1ull << 38) | (5ull << 48) | (1ull << 51));
        r.put(table + 64 * 5 + 24, kS2Root);
        r.put_cd(kCdTable, cd0());
        if (row.non_secure) {
            r.enable(kLinearTable, 4);
        } else {
            // Sets the four Secure registers directly in storage, without the register port, so no
            // handshake runs; CR0 and its acknowledgement must therefore both be set to 1 here.
            v3_register_bank_t& b = r.model->registers().bank();
            b.storage(v3::kSMMU_S_STRTAB_BASE).set_silently(kTwoLevelTable);
            b.storage(v3::kSMMU_S_STRTAB_BASE_CFG).set_silently(4);
            b.storage(v3::kSMMU_S_CR0).set_silently(1);
            b.storage(v3::kSMMU_S_CR0ACK).set_silently(1);
        }
        translation_request_t q;
        q.non_secure = row.non_secure;
        q.stream_id = 5;
        q.address = kVa;
        q.attributes = 0xFF | (row.non_secure ? 1u << 11 : 0);
        q.kind = 1;  // VA to IPA
        q.vatos_vmid = row.vmid;
        // Names the register set the operation came from, which decides whether SMMU_VATOS_SEL or
        // SMMU_S_VATOS_SEL is printed in the refusal.
        q.atos_interface = row.non_secure ? 2 : 3;
        r.model->registers().bank().storage(row.non_secure ? v3::kSMMU_VATOS_SEL : v3::kSMMU_S_VATOS_SEL)
            .set_silently(uint64_t(row.vmid));
        r.model->register_trace_sources(nullptr, nullptr);
        Listener commentary;
        commentary.listen(r.model->commentary());
        const translation_result_t t = translate_transaction_group(*r.model, q);
        EXPECT_EQ(t.vatos_denied, row.denied) << transaction_state_name(t.state);
        if (row.denied) {
            EXPECT_EQ(t.state, 159);
            EXPECT_EQ(t.event.type(), event::C_BAD_STE);
            std::string text;
            for (const auto& e : commentary.events)
                text += e[0] + "\n";
            // The selection the operation was denied with, between the stream and the STE's fields.
            const std::string head = " is a VATOS operation but the VMID mismatched or does\nnot exist and so the "
                                     "operation was denied:-\n    Stream " +
                                     std::string(row.non_secure ? "ns" : "s") + "-sid:5\n    " +
                                     (row.non_secure ? "SMMU_VATOS_SEL" : "SMMU_S_VATOS_SEL") + ":[ ";
            const std::size_t at = text.find(head);
            ASSERT_NE(at, std::string::npos) << text;
            // The first closing bracket followed by the STE lines must be the last character of
            // the line on which the register starts. So the register is printed whole on one line
            // with the STE's fields directly below.
            EXPECT_EQ(text.find("]\n    STE.S2VMID    : 7\n    STE.Config    : ", at), text.find('\n', at + head.size()) - 1)
                << text.substr(at);
        } else {
            // A row that is not denied need not complete. The check is only that it got past the
            // StreamID and the STE.
            EXPECT_NE(t.event.type(), event::C_BAD_STE) << transaction_state_name(t.state);
            EXPECT_NE(t.event.type(), event::C_BAD_STREAMID) << transaction_state_name(t.state);
        }
    }
}

// A CD cached for one StreamWorld and met by an STE of another is not used.
TEST(TranslationPath, CdCachedForAnotherStreamWorld) {
    smmuv3_arch_features_if f = features();
    // Without Hyp, STRW would not distinguish EL1 from EL2, and the changed STE below would name
    // the same world as before.
    f.SMMU_IDR0 |= 1u << 9;  // Hyp: STRW decides the regime
    rig_t r(f);
    r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
    r.put_cd(kCdTable, cd0());
    r.enable(kLinearTable, 4);
    // Fills the STE cache and the CD cache with entries for an EL1 stream. The rest of the test
    // depends on both being present.
    EXPECT_EQ(r.go(5).state, ts::completed_st1_only);
    // The cached STE of stream 5 now says EL2 (as if software changed it without CMD_CFGI_STE).
    ste_cc_t::entry_t* ste5 =
        static_cast<ste_cc_t::entry_t*>(r.model->ste_cache().lookup(false, r.model->ste_cache().key_rule(make_streamtag(true, 5, -1)), false));
    ASSERT_NE(ste5, nullptr);
    // STRW 2 at bits 31:30. Changing the cached entry and not the memory keeps the cached CD in
    // place, so the second access meets a CD that was stored for another world.
    ste5->ste[1] = uint64_t(2) << 30;
    const translation_result_t t = r.go(5);
    EXPECT_EQ(t.state, 174) << transaction_state_name(t.state);
    EXPECT_EQ(t.event.type(), event::C_BAD_CD);
    // The mismatch is reported on the error stream together with the event, because an
    // implementation's behaviour here is unpredictable.
    EXPECT_NE(r.streams.error.str().find("UNPREDICTABLE CD: The CD was found in the cache as:-\n"), std::string::npos)
        << r.streams.error.str();
}

// A Secure instruction fetch that bypasses to Non-secure memory faults under SMMU_S_CR0.SIF.
TEST(TranslationPath, SecureInstructionFetchInBypass) {
    for (const bool sif : {false, true}) {
        SCOPED_TRACE(sif ? "SIF set" : "SIF clear");
        smmuv3_arch_features_if f = features();
        // With ATTR_PERMS_OVR the permission and security fields of GBPA take effect. NSCFG below
        // would be ignored otherwise and the access would stay Secure.
        f.SMMU_IDR1 |= 1u << 26;  // ATTR_PERMS_OVR
        rig_t r(f);
        v3_register_bank_t& b = r.model->registers().bank();
        b.storage(v3::kSMMU_S_GBPA).set_silently(3u << 14);  // NSCFG: Non-secure
        // SMMUEN stays clear in both rounds, so the access goes through global bypass; bit 5 is
        // the only difference between them.
        b.storage(v3::kSMMU_S_CR0).set_silently(sif ? 1u << 5 : 0);  // SIF
        translation_request_t q;
        q.non_secure = false;
        // The Secure SIDSIZE is 0 in the baseline, so 0 is the one Secure StreamID in range.
        q.stream_id = 0;
        q.address = kVa;
        // Bit 12 marks an instruction fetch and bit 11 is left clear, which makes the incoming
        // access Secure. It becomes Non-secure through NSCFG, and that combination is what SIF
        // forbids.
        q.attributes = 0xFF | (1u << 12);  // a Secure instruction fetch
        const translation_result_t t = translate_transaction_group(*r.model, q);
        EXPECT_EQ(t.state, sif ? 139 : ts::bypass_gbpa) << transaction_state_name(t.state);
        EXPECT_EQ(t.event.type(), sif ? event::F_PERMISSION : 0);
    }
}

// A StreamID outside its table is explained with the stream-table registers.
TEST(TranslationPath, BadStreamIdCommentary) {
    rig_t r;
    r.model->register_trace_sources(nullptr, nullptr);
    Listener commentary;
    commentary.listen(r.model->commentary());
    r.enable(kLinearTable, 4);
    // 16 is the first StreamID beyond LOG2SIZE 4, though it is well inside SIDSIZE 16. That makes
    // it a bad StreamID of the table and not a platform error.
    EXPECT_EQ(r.go(16).state, 141);
    std::string t;
    for (const auto& e : commentary.events)
        t += e[0] + "\n";
    EXPECT_NE(t.find(" suffered a C_BAD_STREAMID as:-\n     classifyandsplitstreamidresult_c_bad_streamid_as_out_of_range\n"
                     "Some registers are:-\n     SMMU_IDR1:[ "),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("     SMMU_STRTAB_BASE_CFG:[ strtabfmt_linear SPLIT:0 LOG2SIZE:4 ]\n"), std::string::npos) << t;
}

// A TLB entry shared by CDs whose HWU bits differ is used with a warning on the commentary
// (an SMMUv3.1: an SMMUv3.0 reads the HWU bits as zero).
TEST(TranslationPath, SharedTlbEntryWithOtherHwuBitsIsReported) {
    smmuv3_arch_features_if f = features();
    f.SMMU_AIDR = 1;
    f.SMMU_IDR3 |= (1u << 2) | (1u << 4);  // HAD, XNX
    rig_t r(f);
    r.model->register_trace_sources(nullptr, nullptr);
    Listener commentary;
    commentary.listen(r.model->commentary());
    // Both CDs lie under one L1CD and have ASID 0x42, so the TLB entry that SubstreamID 0x40 makes
    // also matches 0x45.
    r.put(kLinearTable + 64 * 5, ste0(5, kL1CdTable, 1, 8));
    r.put(kL1CdTable + 8, kL2CdTable | 1);
    r.put_cd(kL2CdTable + 64 * 0, cd0());
    r.put_cd(kL2CdTable + 64 * 5, cd0());
    // HAD0 is bit 1 of word 1 and the four hardware-use bits are 63:60. Written after put_cd(),
    // which stored the plain base in the same word.
    r.put(kL2CdTable + 64 * 5 + 8, kTtb | 2 | (uint64_t(0xA) << 60));  // HAD0 with HWU bits 1010
    r.enable(kLinearTable, 4);
    EXPECT_EQ(r.go(5, 0x40).state, ts::completed_st1_only);
    // Drops what the first access said, so the warning found below must come from the access that
    // hit.
    commentary.events.clear();
    EXPECT_EQ(r.go(5, 0x45).state, ts::completed_st1_only) << "the translation goes on with the entry";
    std::string t;
    for (const auto& e : commentary.events)
        t += e[0] + "\n";
    // The entry was made from a CD with hardware-use bits 0, and this CD has 0xA, printed in
    // decimal as 10.
    EXPECT_NE(t.find(": WARNING difference in stored CD.HWU* flags and used ones TLB:0 CD:10\n"), std::string::npos) << t;
}

// Calls from_stream_table() directly, without a rig, and checks the record it fills: the address
// of the STE or L1STE, and the index into the next level, -1 when there is none. With SPLIT 8,
// StreamID 0x105 gives level-1 index 1 at 0x2008 and level-2 index 5.
TEST(TranslationPath, ClassifierRecords) {
    struct row_t {
        uint32_t sid;
        uint32_t cfg;
        int32_t result;
        uint64_t address;
        int64_t l2_index;
    } rows[] = {
        {3, 4, classification::ok, 0x2000 + 3 * 64, -1},
        {3, 4 | (3u << 16), classification::ok_but_used_reserved_encoding, 0x2000 + 3 * 64, -1},
        {0x105, 12 | (8u << 6) | (1u << 16), classification::ok, 0x2000 + 8, 5},
        {0x105, 12 | (7u << 6) | (1u << 16), classification::ok, 0x2000 + 8 * 4, 5},  // SPLIT 7 counts as 6
        {0x1000, 12 | (8u << 6) | (1u << 16), classification::out_of_range, 0, 0},
    };
    for (const row_t& row : rows) {
        stream_table_registers_t r;
        // The raw SMMU_IDR1 value with SIDSIZE 16 and the remaining fields zero.
        r.idr1 = 16;
        r.strtab_base = 0x2000;
        r.strtab_base_cfg = row.cfg;
        structure_fetch_record_t rec;
        EXPECT_EQ(from_stream_table(row.sid, true, r, (uint64_t(1) << 48) - 1, 0, rec), row.result) << row.sid;
        // The successful results sort below out_of_range, also the one for a reserved encoding.
        // Beyond that point the record's address and index are not compared.
        if (row.result < classification::out_of_range) {
            EXPECT_EQ(rec.address, row.address) << row.sid;
            EXPECT_EQ(rec.l2_index, row.l2_index) << row.sid;
        }
    }
    // A number outside the known results still gets a name, so it can be printed.
    EXPECT_STREQ(classification_name(3), "<unknown>");
}

} // namespace

namespace {
// Ends with `tail` after a text starting with `head`.
void expect_form(const structure_fetch_record_t& rec, const std::string& head, const std::string& tail,
                 const char* absent = nullptr) {
    // Builds the printed form and compares its beginning and its end. The part between them, such
    // as the attributes, is left open, except that `absent` may not occur anywhere.
    std::ostringstream os;
    rec.print(os);
    const std::string t = os.str();
    EXPECT_EQ(t.rfind(head, 0), 0u) << t;
    // Must be an ASSERT: with a text shorter than the tail the subtraction below would wrap around
    // and substr() would throw.
    ASSERT_GE(t.size(), tail.size()) << t;
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail) << t;
    if (absent) {
        EXPECT_EQ(t.find(absent), std::string::npos) << t;
    }
}
// An endpoint's translation request: the reply item for each STE, the STE's split of the stages
// included, a product's adjustment, and the fault's words on a page that is not mapped.
TEST(TranslationPath, AtsRepliesFollowTheSteAndTheProduct) {
    struct un_hook_t : ats_reply_hook_if {
        void adjust_ats_reply(const translation_result_t&, ats_reply_item_t& item) override {
            // Sets the two marks that the rows call U and N. The reply must carry them as the
            // extra 0x60 in the permissions, 0x66 instead of 0x06.
            item.untranslated_only = item.no_snoop = true;
        }
    } un_hook;
    const uint32_t wb_ish = 0xFF | (1u << 8);
    const struct {
        const char* what;
        uint32_t eats;
        // stage2_device rewrites the data page's stage-2 leaf, stage1_attributes sets the
        // implementation's choice for split replies, hook installs the adjustment above, and
        // translated_flow sends the request marked as already translated.
        bool stage2_device, stage1_attributes, hook, translated_flow;
        uint64_t va;
        uint64_t address;  // of the item
        // In split stage the attributes normally combine both stages, so a Device page at stage 2
        // shows as 0x200. With the stage-1 choice made, the same page answers with stage 1's
        // write-back 0x1FF.
        uint32_t permissions, attributes;
        uint8_t event;     // the fault's number in the answer's words
    } rows[] = {
        {"all stages", 1, false, false, false, false, kVa, kPage, 0x06, wb_ish, 0},
        {"split: the intermediate address", 2, false, false, false, false, kVa, kIpaBase + kPage, 0x06, wb_ish, 0},
        {"all stages, Device at stage 2", 1, true, false, false, false, kVa, kPage, 0x06, 0x200, 0},
        {"split, Device at stage 2", 2, true, false, false, false, kVa, kIpaBase + kPage, 0x06, 0x200, 0},
        {"split, stage 1's attributes", 2, true, true, false, false, kVa, kIpaBase + kPage, 0x06, wb_ish, 0},
        {"the product marks U and N", 1, false, false, true, false, kVa, kPage, 0x66, wb_ish, 0},
        {"a page not mapped grants nothing", 1, false, false, true, false, kVa + 0x5000, 0, 0x00, 0,
         event::F_TRANSLATION},
        // Asked as a translated access, the request completes untranslated: U and N.
        {"a translated-access request is for untranslated accesses only", 1, false, false, false, true, kVa,
         kVa & ~uint64_t(0xFFF), 0x66, 0xFF, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        smmuv3_arch_features_if f = features();
        f.SMMU_IDR0 |= 1u << 10;  // ATS
        f.imp_def_split_ATS_attributes_is_stage1 = row.stage1_attributes;
        // The hook lives outside the loop and so outlasts each rig whose features point to it.
        if (row.hook) f.ats_reply_hook = &un_hook;
        rig_t r(f);
        r.put_ste_with_stage2(5, ste0(7, kIpaBase + kCdTable));
        // EATS at bit 28 of word 1: 1 returns the physical address, 2 the intermediate one, which
        // the device presents again later as a translated access.
        r.put(kLinearTable + 64 * 5 + 8, uint64_t(row.eats) << 28);
        r.put_cd(kCdTable, cd0());
        r.put(kCdTable + 8, kIpaBase + kNestedTtb);
        // Replaces the one level-3 entry of the data page, index 0x80. The stage-2 pages of the CD
        // and the stage-1 tables keep their write-back attributes, so those reads are not
        // affected.
        if (row.stage2_device) r.put(kS2Root + 0x2000 + 8 * (kPage >> 12), kPage | 0x4C3);  // Device-nGnRnE, RW, AF
        r.enable(kLinearTable, 4, 1 | (1u << 4));  // ATSCHK
        // A request for one translation starting at the row's address. The reply is written into
        // the same object.
        pv::ATSTranslationRequest q(row.va, 1, true);
        const uint32_t flow = row.translated_flow ? uint32_t(pv::TransactionAttributes::MMU_FLOW_LO) : 0u;
        // Success means that the request was answered, also for the page without a mapping. That
        // failure shows as an item with no permissions and as the event number in the payload.
        EXPECT_EQ(handle_ats_request(*r.model, 0, true, 5, 0xFFFFFFFFu, 0xFF | (1u << 11) | flow, q), ats_status::success)
            << r.streams.error.str();
        ASSERT_EQ(q.entryCount, 1u) << r.streams.error.str();
        EXPECT_EQ(q.translationSize, 0x1000u);
        EXPECT_EQ(q.entries[0].translatedAddress, row.address);
        EXPECT_EQ(q.entries[0].permissions, row.permissions);
        EXPECT_EQ(q.entries[0].attributes, row.attributes);
        // The low byte of this word is the event number, 0 when there was no fault.
        EXPECT_EQ(uint8_t(q.servicerPayload[1]), row.event);
        if (row.event == 0) { EXPECT_EQ(q.outputAddress, row.address); }
    }
}

// A client transaction through the model's entry: a product's adjustment of the completed
// translation sees the page's result and what it leaves is the answer; without one the page's.
TEST(TranslationPath, CompletedTranslationsFollowTheProduct) {
    // Stands in for a product's adjustment: it notes what it was offered and then overwrites the
    // status and, if asked, the output.
    struct hook_t : translation_result_hook_if {
        int32_t status = 0;
        uint64_t output = 0;
        uint32_t calls = 0;
        uint64_t seen_address = 0, seen_lo = 0, seen_hi = 0;
        // A value that is not among the statuses used here, so an untouched field shows that the
        // hook did not run.
        int32_t seen_status = -5;
        void adjust_translation_result(const translation_request_t& request, translation_result_t& result) override {
            ++calls;
            EXPECT_EQ(request.stream_id, 5u);
            seen_status = result.status;
            seen_address = result.output_address;
            seen_lo = result.output_lo;
            seen_hi = result.output_hi;
            result.status = status;
            // 0 means keep the page's address. Moving the output to 0x7000 gives 0x7010 at the
            // caller, because the offset in the page is taken from the original address.
            if (output) result.output_address = output;
        }
    };
    const struct {
        const char* what;
        bool hook;
        int32_t status;
        uint64_t output;
        // The status the hook leaves decides the word the host gets: 0 gives 0, 2 gives 0xFFFFFFFF
        // and 1 gives 0xFFFFFFFE. In the last two the address must come back unchanged.
        uint32_t answer;
        uint64_t address;
    } rows[] = {
        {"no product hook: the page's", false, 0, 0, 0, kPage | (kVa & 0xFFF)},
        {"the product keeps the result", true, 0, 0, 0, kPage | (kVa & 0xFFF)},
        {"the product moves the output", true, 0, 0x7000, 0, 0x7000 | (kVa & 0xFFF)},
        {"the product aborts it", true, 2, 0, 0xFFFFFFFFu, kVa},
        {"the product terminates it", true, 1, 0, 0xFFFFFFFEu, kVa},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        hook_t hook;
        hook.status = row.status;
        hook.output = row.output;
        smmuv3_arch_features_if f = features();
        // Part of the features, hence set before the rig is built. The hook object is declared
        // first and outlives the rig.
        if (row.hook) f.translation_result_hook = &hook;
        rig_t r(f);
        r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
        r.put_cd(kCdTable, cd0());
        r.enable(kLinearTable, 4);
        pv::TransactionAttributes a;
        a.attributeWord = 0xFF | (1u << 11);
        extended_transaction_t d;
        uint64_t address = kVa;
        smmuv3_arch_model_if& m = *r.model;
        EXPECT_EQ(m.translate(0, true, true, a, address, 5, 0xFFFFFFFFu, d), row.answer) << r.streams.error.str();
        EXPECT_EQ(address, row.address);
        if (row.hook) {
            // One call for one transaction, and it saw the successful status before changing it.
            EXPECT_EQ(hook.calls, 1u);
            EXPECT_EQ(hook.seen_status, 0);
            EXPECT_EQ(hook.seen_address & ~uint64_t(0xFFF), kPage) << "the page's output is offered";
            EXPECT_LE(hook.seen_lo, hook.seen_hi) << "with its range";
        }
    }
}

// A GATOS request as software makes it: the product's hook sees the successful result first, and
// the Device rule for SH still applies to what it leaves.
TEST(TranslationPath, AtosResultsFollowTheProduct) {
    struct hook_t : atos_result_hook_if {
        uint8_t sh = 0, attr = 0;
        uint64_t size = 0;
        uint64_t seen_size = 0;
        void adjust_atos_result(uint8_t& shareability, uint8_t& attributes, uint64_t& sz) override {
            // Taken before the size is overwritten below, since the parameter is both input and
            // output.
            seen_size = sz;
            shareability = sh;
            attributes = attr;
            sz = size;
        }
    };
    const struct {
        const char* what;
        bool hook;
        uint8_t sh, attr;
        uint64_t size;
        // The expected GATOS_PAR: ATTR in the top byte, SH at bits 9:8, and the page address. A
        // larger size is coded in the address field itself: bit 11 flags it and the lowest set
        // address bit stands for half the size. For 2 MiB that is bit 20, and kPage rounded down
        // to 2 MiB is 0.
        uint64_t par;
    } rows[] = {
        {"no product hook: the page's", false, 0, 0, 0, 0xFF00000000000000ull | kPage | (3u << 8)},
        {"the product's SH, ATTR and a 2 MiB size", true, 2, 0xAA, 0x200000,
         0xAA00000000000000ull | (1u << 20) | (1u << 11) | (2u << 8)},
        {"a Device ATTR from the product is outer shareable", true, 3, 0x04, 0x1000,
         0x0400000000000000ull | kPage | (2u << 8)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        hook_t hook;
        hook.sh = row.sh;
        hook.attr = row.attr;
        hook.size = row.size;
        smmuv3_arch_features_if f = features();
        f.SMMU_IDR0 |= 1u << 15;  // ATOS
        if (row.hook) f.atos_result_hook = &hook;
        rig_t r(f);
        atos_operations_t atos(*r.model);
        // Connects the operations to the model before the register writes, so that setting RUN
        // below finds them.
        atos.attach();
        r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
        r.put_cd(kCdTable, cd0());
        r.enable(kLinearTable, 4);
        // The page address with the type and direction bits of the address register in its low
        // part. The page offset is cut off, as those bits occupy its place.
        const uint64_t addr = (kVa & ~uint64_t(0xFFF)) | (1u << 10) | (1u << 8);  // stage 1, read
        r.write(0x108, 5);
        r.write(0x10C, 0);  // no SubstreamID
        r.write(0x110, uint32_t(addr));
        r.write(0x114, uint32_t(addr >> 32));
        // RUN comes last, after the StreamID, the SubstreamID and both halves of the address,
        // which the operation reads once it starts.
        r.write(0x100, 1);  // RUN
        atos.run_atos(true, 1);
        EXPECT_EQ(r.reg(v3::kSMMU_GATOS_CTRL), 0u) << "RUN clears";
        EXPECT_EQ(r.reg(v3::kSMMU_GATOS_PAR), row.par) << std::hex << r.reg(v3::kSMMU_GATOS_PAR) << "\n"
                                                         << r.streams.error.str();
        if (row.hook) {
            // The hook is offered the real page size although the row then replaces it.
            EXPECT_EQ(hook.seen_size, 0x1000u) << "the page's size is offered";
        }
    }
}

} // namespace

// The printed forms of the fetch records, as the fetch reports show them.
TEST(TranslationPath, FetchRecordForms) {
    const uint64_t oas = (uint64_t(1) << 48) - 1;
    stream_table_registers_t r;
    // The tests fill these registers by hand, so the record code is exercised on its own. The
    // record for StreamID 5 points at 0x2000 + 5 * 64 = 0x2140 in a table of 16 * 64 = 0x400
    // bytes.
    r.idr1 = 16;
    r.strtab_base = kLinearTable;
    r.strtab_base_cfg = 4;
    structure_fetch_record_t linear;
    ASSERT_EQ(from_stream_table(5, true, r, oas, 0, linear), classification::ok);
    expect_form(linear, "STE-fetch:", "-ns-0x0000000000002140-index:5-sizeof_table:0x400", "next_index");
    // 2^58 STEs of 64 bytes are 2^64 bytes, a size that no longer fits in 64 bits and is printed
    // as a bound. A table that large aligns its base to 0, so only the offset 0x140 remains of the
    // address.
    r.strtab_base_cfg = 58;
    r.idr1 = 32;
    structure_fetch_record_t huge;
    ASSERT_EQ(from_stream_table(5, false, r, oas, 0, huge), classification::ok);
    // PMG from bit 16 on and PARTID in the low 16 bits. The two parts appear in the text only for
    // a record that has them set.
    huge.mpam = (2u << 16) | 5;
    expect_form(huge, "STE-fetch:", "-s-0x0000000000000140-index:5-sizeof_table:>=2**64-PARTID:0x0005-PMG:0x02");
    r.idr1 = 16;
    r.strtab_base = kTwoLevelTable;
    // 2^(12-6) = 64 level-1 entries of 8 bytes give the table size 0x200. StreamID 0x102 >> 6 is
    // 4, hence the address 0x3020, and 0x102 & 63 is 2, the next index.
    r.strtab_base_cfg = 12 | (7u << 6) | (1u << 16);  // SPLIT 7 works as 6
    structure_fetch_record_t l1, l2;
    ASSERT_EQ(from_stream_table(0x102, true, r, oas, 0, l1), classification::ok);
    expect_form(l1, "L1STE-fetch:", "-ns-0x0000000000003020-index:4-next_index:2-sizeof_table:0x200");
    ASSERT_EQ(from_l1std(l1, kL2Table | 3, oas, l2), classification::ok);
    EXPECT_EQ(l2.split, 6u) << "the level-2 record keeps the table's split";
    // from_l1std() fills the second record from the descriptor, and the attributes are carried
    // over here by hand. Without them the printed form would not show the Non-secure read.
    l2.attributes = l1.attributes;
    expect_form(l2, "STE-fetch:", "-ns-0x0000000000008080-index:2-sizeof_table:0x100");
    structure_fetch_record_t stopped;
    r.strtab_base_cfg = 4;
    EXPECT_EQ(from_stream_table(16, true, r, oas, 0, stopped), classification::out_of_range);
    expect_form(stopped, "(L1)STE-fetch:<unknown>", "(L1)STE-fetch:<unknown>");

    uint64_t ste[8] = {};
    // S1CDMax 4 gives 16 CDs, 0x400 bytes, and SubstreamID 2 lands at 0x5080. The reserved format
    // is noted at the end of the text, and no split is printed because the table is linear.
    ste[0] = ste0(5, kL1CdTable, 3, 4);  // reserved S1Fmt: a linear table of 16 CDs
    structure_fetch_record_t cd;
    cd_fetch_t::from_ste(ste, 4, 2, oas, true, cd);
    expect_form(cd, "CD-fetch:", "-ns-0x0000000000005080-index:2-sizeof_table:0x400-used_reserved_S1Fmt",
                "ssid-split");
    ste[0] = ste0(5, kL1CdTable, 1, 8);
    // Bits 7:6 of word 1 set to the reserved shareability 1. The record remembers this, and it
    // turns up again in the CD's record made from this L1CD.
    ste[1] = 1u << 6;  // S1CSH 0b01, reserved
    structure_fetch_record_t l1cd, l2cd;
    cd_fetch_t::from_ste(ste, 8, 0x45, oas, false, l1cd);
    // 256 SubstreamIDs at 64 per leaf need four L1CDs of 8 bytes, a table of 0x20 bytes. Index 1
    // makes the address 0x5008.
    expect_form(l1cd, "L1CD-fetch:",
                "-s-0x0000000000005008-index:1-next_index:5-sizeof_table:0x20-ssid-split-bitpos:6-used_reserved_S1CSH");
    // An invalid L1CD names the CD its L2Ptr would give, read where it was computed.
    EXPECT_FALSE(cd_fetch_t::from_l1cd(l1cd, (uint64_t(1) << 50) | kL2CdTable, oas, l2cd));
    // The pointer had bit 50 set, beyond the output size, and bit 0, V, clear. Being invalid comes
    // first: the text names that reason and carries no remark on the pointer's range.
    expect_form(l2cd, "CD-fetch:", "-s-0x0000000000006140-index:5-sizeof_table:0x1000-invalid-as-L1CD.V=0",
                "maybe_F_CD_FETCH");
    structure_fetch_record_t l1cd_through_stage2 = l1cd;
    // Simulates an L1CD that stage 2 moved from 0x5008 to 0x9008. The record of the CD it leads to
    // must not take over that physical address.
    l1cd_through_stage2.address = 0x9008;
    EXPECT_FALSE(cd_fetch_t::from_l1cd(l1cd_through_stage2, kL2CdTable, oas, l2cd));
    expect_form(l2cd, "CD-fetch:", "-s-0x0000000000006140-index:5-sizeof_table:0x1000-invalid-as-L1CD.V=0",
                "-phys:[");
    // The same pointer, now valid. The address is printed masked to 48 bits, 0x6140, with a remark
    // that an implementation may fault here instead.
    EXPECT_TRUE(cd_fetch_t::from_l1cd(l1cd, (uint64_t(1) << 50) | kL2CdTable | 1, oas, l2cd));
    expect_form(l2cd, "CD-fetch:",
                "-s-0x0000000000006140-index:5-sizeof_table:0x1000-ssid-split-bitpos:6"
                "-maybe_F_CD_FETCH_or_C_BAD_SUBSTREAMID-used_reserved_S1CSH");
    // Each record tags its read by its family and level, with its table's size.
    structure_fetch_record_t vms_read;
    vms_read.form = fetch_form_vms;
    const struct {
        const structure_fetch_record_t* record;
        uint32_t kind;
        uint64_t table_size;
    } tags[] = {{&l1, structure_access_tag_t::l1ste, l1.table_size}, {&l2, structure_access_tag_t::ste, l2.table_size},
                {&l1cd, structure_access_tag_t::l1cd, 0x20}, {&l2cd, structure_access_tag_t::cd, 0x1000},
                {&vms_read, structure_access_tag_t::vms, 64}};
    // The tag is checked twice: its word against the one built from the same parts, and its kind
    // read back out. A record thus has to supply its own family, level and table size.
    for (const auto& c : tags) {
        const structure_access_tag_t tag = c.record->access_tag(9, 0x42);
        EXPECT_EQ(tag.trans_id, 9u);
        EXPECT_EQ(tag.streamtag, 0x42u);
        EXPECT_EQ(tag.word, make_structure_fetch_tag(9, 0x42, c.table_size, c.kind).word) << c.kind;
        EXPECT_EQ(tag.kind(), c.kind);
    }
    // Found through stage 2: the IPA, then where it was read.
    l2cd.address = 0x9140;
    std::ostringstream nested;
    l2cd.print(nested);
    EXPECT_NE(nested.str().find("-s-0x0000000000006140-phys:["), std::string::npos) << nested.str();
    EXPECT_NE(nested.str().find("-s-0x0000000000009140]-index:5-"), std::string::npos) << nested.str();
    // A record whose form is set but which no fetch has filled prints a fixed placeholder and
    // nothing else.
    structure_fetch_record_t unfilled;
    unfilled.form = fetch_form_cd;
    expect_form(unfilled, "<not-filled-out>", "<not-filled-out>");
    structure_fetch_record_t vms;
    vms.form = fetch_form_vms;
    vms.attributes = 1u << 11;
    vms.address = 0x7000;
    expect_form(vms, "VMS-fetch:", "-ns-0x0000000000007000");
}

// The fetch records print alike on any stream, and leave its format as they found it.
TEST(TranslationPath, FetchRecordFormsIgnoreTheStreamFormat) {
    const uint64_t oas = (uint64_t(1) << 48) - 1;
    stream_table_registers_t r;
    r.idr1 = 16;
    r.strtab_base = kTwoLevelTable;
    // Split at bit 6: StreamID 0x2BC = 700 gives level-1 index 10, address 0x3000 + 80 = 0x3050,
    // and next index 60. Both are two-digit decimals, so a printer that inherited hexadecimal
    // would show different text.
    r.strtab_base_cfg = 12 | (6u << 6) | (1u << 16);
    structure_fetch_record_t l1ste;
    ASSERT_EQ(from_stream_table(0x2BC, true, r, oas, 0, l1ste), classification::ok);
    // The PARTID contains letters in hexadecimal, so an inherited upper-case flag would show as
    // well.
    l1ste.mpam = (0x12u << 16) | 0xABCD;
    uint64_t ste[8] = {};
    ste[0] = ste0(5, kL1CdTable, 1, 10);
    structure_fetch_record_t l1cd;
    cd_fetch_t::from_ste(ste, 10, 0x2BC, oas, true, l1cd);
    for (const structure_fetch_record_t* rec : {&l1ste, &l1cd}) {
        std::ostringstream plain, formatted;
        rec->print(plain);
        // Four format settings that would each alter the text if the printer relied on the
        // stream's state. They must also still be there afterwards; the fill character is compared
        // separately because it is not part of flags().
        formatted << std::hex << std::uppercase << std::showbase << std::setfill('*');
        const std::ios_base::fmtflags before = formatted.flags();
        rec->print(formatted);
        EXPECT_EQ(formatted.str(), plain.str());
        EXPECT_EQ(formatted.flags(), before);
        EXPECT_EQ(formatted.fill(), '*');
    }
    std::ostringstream os;
    l1ste.print(os);
    EXPECT_NE(os.str().find("-ns-0x0000000000003050-index:10-next_index:60-sizeof_table:0x200-PARTID:0xabcd-PMG:0x12"),
              std::string::npos)
        << os.str();
}

// A hardware update that fails starts the group again with its trans_id; one that keeps
// failing ends it as a walk abort after a bounded number of passes.
TEST(TranslationPath, FailedHardwareUpdatesRestartABoundedNumberOfTimes) {
    struct updates_t : httu_update_if {
        int failures = 0, calls = 0;
        // True means that the update failed and the group must start again. Calls 1 to `failures`
        // answer true and the next one false, so two failures take three passes.
        bool apply_httu_after_walk(v3_transaction_t&) override {
            ++calls;
            return calls <= failures;
        }
        uint64_t failed_update_address() const override { return kTtb + 0x3000 + 8 * 3; }
    };
    struct row_t {
        const char* name;
        // 1000 failures are never used up: the model gives up after 17 passes, the first one and
        // 16 restarts.
        int failures, passes;
        transaction_state_v3_t state;
        uint8_t event;
    } rows[] = {
        {"two failures, then the update takes", 2, 3, ts::completed_st1_only, 0},
        {"never takes", 1000, 17, ts::f_walk_eabt, event::F_WALK_EABT},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        updates_t u;
        u.failures = row.failures;
        // The port is asked after the walk of each pass, so its call count equals the number of
        // passes and can be compared with the row.
        r.model->set_httu_update_port(&u);
        r.model->register_trace_sources(nullptr, nullptr);
        Listener initial, final_, commentary;
        initial.listen(r.model->trace_initial_transaction());
        final_.listen(r.model->trace_final_transaction());
        commentary.listen(r.model->commentary());
        r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
        r.put_cd(kCdTable, cd0());
        r.enable(kLinearTable, 4);
        const translation_result_t t = r.go(5);
        EXPECT_EQ(t.state, row.state) << transaction_state_name(t.state);
        EXPECT_EQ(t.event.type(), row.event);
        EXPECT_EQ(u.calls, row.passes);
        // Each pass begins with an initial record of its own, but they share one identifier, and a
        // single final record closes the group. A listener can therefore pair the records by
        // identifier.
        ASSERT_EQ(initial.events.size(), std::size_t(row.passes));
        for (const auto& e : initial.events)
            EXPECT_EQ(e[0], initial.events[0][0]) << "one trans_id for every pass";
        EXPECT_EQ(final_.events.size(), 1u) << "only the last pass ends";
        std::string said;
        for (const auto& e : commentary.events)
            said += e[0] + "\n";
        EXPECT_NE(said.find("Restarting the entire transaction because HTTU update failed.\n"), std::string::npos);
        const std::string w = r.streams.warning.str();
        // The warning is expected exactly in the row that ends with F_WALK_EABT; the comparison of
        // two bools covers both directions.
        EXPECT_EQ(w.find("failed 17 times; the transaction ends with F_WALK_EABT.") != std::string::npos,
                  row.event == event::F_WALK_EABT)
            << w;
        EXPECT_TRUE(r.model->is_usable());
    }
}

// The counter groups say at the start of each pass which misses they count; the pass reports
// each of them once, as it meets it: the configuration caches' (event 3) at the STE, the TLB's
// (event 2) at the walk. A debug group asks nothing; a pass that hits reports nothing.
TEST(TranslationPath, EachPassReportsTheMissesItsCounterGroupsWait) {
    struct sink_t : pmu_sink_if {
        // A bit mask by event number: 12 is bits 3 and 2, the configuration cache miss and the TLB
        // miss, and 4 is the TLB miss alone.
        uint64_t wanted = 0;
        int asked = 0;
        std::vector<std::string> events;
        // Written into the same list as the events, so the test also sees that the question comes
        // before the reports. `asked` counts in parallel.
        uint64_t pending_pmu_events(bool non_secure, uint32_t port) override {
            ++asked;
            events.push_back("ask:" + std::to_string(non_secure) + ":" + std::to_string(port));
            return wanted;
        }
        void pmu_event(uint32_t port, bool non_secure, uint32_t event, uint32_t stream_id) override {
            // Port, security state, event number and StreamID, in that order: "event:0:1:3:5" is a
            // configuration cache miss of Non-secure stream 5 on port 0.
            events.push_back("event:" + std::to_string(port) + ":" + std::to_string(non_secure) + ":" +
                             std::to_string(event) + ":" + std::to_string(stream_id));
        }
    };
    const struct {
        const char* name;
        uint64_t wanted;
        bool debug;
        std::vector<std::string> first, again;
    } rows[] = {
        {"both misses wanted", 12, false, {"ask:1:0", "event:0:1:3:5", "event:0:1:2:5"}, {"ask:1:0"}},
        {"the TLB's alone", 4, false, {"ask:1:0", "event:0:1:2:5"}, {"ask:1:0"}},
        {"none wanted", 0, false, {"ask:1:0"}, {"ask:1:0"}},
        {"a debug group", 12, true, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        sink_t sink;
        sink.wanted = row.wanted;
        r.model->set_pmu_sink(&sink);
        r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
        r.put_cd(kCdTable, cd0());
        r.enable(kLinearTable, 4);
        translation_request_t q;
        q.stream_id = 5;
        q.address = kVa;
        q.access = access_kind::read;
        q.attributes = 0xFF | (1u << 11);
        q.debug = row.debug;
        EXPECT_EQ(translate_transaction_group(*r.model, q).state, ts::completed_st1_only);
        EXPECT_EQ(sink.events, row.first);
        // Cleared between the two groups. The sink is asked again at the second one, but a pass
        // without misses has nothing to report.
        sink.events.clear();
        EXPECT_EQ(translate_transaction_group(*r.model, q).state, ts::completed_st1_only);
        EXPECT_EQ(sink.events, row.again) << "the second access hits in every cache";
        // The sink was declared after the rig and goes away first, so the model must let go of it.
        r.model->set_pmu_sink(nullptr);
    }
}

// The attribute fields of GBPA and the STE on the output attributes.
TEST(TranslationPath, AttributeOverrideRules) {
    using SMMU::memory_attributes_t;
    // The incoming attributes each row starts from: write-back with allocation on both sides,
    // inner shareable, data and unprivileged in the permission bits tested below, 4 and 1.
    auto wb = [] {
        memory_attributes_t a;
        a.inner = a.outer = SMMU::memory_type::rawaWB;
        a.shareability = ACE::InnerShareable;
        a.permission = 0x80;
        return a;
    };
    // The neutral settings. A row changes single fields of this value, so whatever its check sees
    // comes from those fields.
    auto none = [] { return attribute_override_fields_t{0, 0, 0, 1, 0, 0, 0}; };
    struct row_t {
        const char* name;
        std::function<void(memory_attributes_t&, attribute_override_fields_t&)> setup;
        int32_t kind, access;
        // The security state of the stream, followed by what the implementation permits:
        // permission overrides, type overrides and the allocation override. With one of the last
        // three false, the matching fields must do nothing.
        bool ns_stream, perms, types, alloc;
        std::function<void(const memory_attributes_t&)> check;
    } rows[] = {
        {"INSTCFG 3 on a write is still a data access",
         [](memory_attributes_t&, attribute_override_fields_t& f) { f.instcfg = 3; }, 0, access_kind::write, true,
         true, true, true, [](const memory_attributes_t& a) { EXPECT_EQ(a.permission & 4, 0); }},
        {"INSTCFG 3 on a read is an instruction fetch",
         [](memory_attributes_t&, attribute_override_fields_t& f) { f.instcfg = 3; }, 0, access_kind::read, true,
         true, true, true, [](const memory_attributes_t& a) { EXPECT_EQ(a.permission & 4, 4); }},
        {"a Non-secure stream stays Non-secure",
         [](memory_attributes_t&, attribute_override_fields_t& f) { f.nscfg = 2; }, 0, access_kind::read, true, true,
         true, true, [](const memory_attributes_t& a) { EXPECT_EQ(a.non_secure, 1); }},
        {"a Secure stream goes Non-secure with NSCFG 3",
         [](memory_attributes_t&, attribute_override_fields_t& f) { f.nscfg = 3; }, 0, access_kind::read, false,
         true, true, true, [](const memory_attributes_t& a) { EXPECT_EQ(a.non_secure, 1); }},
        {"ATOS is not eligible",
         [](memory_attributes_t&, attribute_override_fields_t& f) { f.privcfg = 3; }, 1, access_kind::read, true,
         true, true, true, [](const memory_attributes_t& a) { EXPECT_EQ(a.permission & 1, 0); }},
        {"an ATS request keeps its privilege",
         [](memory_attributes_t&, attribute_override_fields_t& f) { f.privcfg = 3; }, 7, access_kind::read, true,
         true, true, true, [](const memory_attributes_t& a) { EXPECT_EQ(a.permission & 1, 0); }},
        {"a Device MemAttr forces outer shareable whatever SHCFG says",
         [](memory_attributes_t&, attribute_override_fields_t& f) {
             f.mtcfg = 1;
             // MemAttr 1 is Device-nGnRE. Device memory has to be outer shareable, so the inner
             // shareable that SHCFG 3 asks for does not come out.
             f.memattr = 1;
             f.shcfg = 3;
         },
         0, access_kind::read, true, true, true, true,
         [](const memory_attributes_t& a) {
             EXPECT_EQ(a.inner, SMMU::memory_type::nGnRE);
             EXPECT_EQ(a.shareability, ACE::OuterShareable);
         }},
        {"types refused: MTCFG and SHCFG do nothing",
         [](memory_attributes_t&, attribute_override_fields_t& f) {
             f.mtcfg = 1;
             f.memattr = 1;
             f.shcfg = 0;
         },
         0, access_kind::read, true, true, false, true,
         [](const memory_attributes_t& a) {
             EXPECT_EQ(a.inner, SMMU::memory_type::rawaWB);
             EXPECT_EQ(a.shareability, ACE::InnerShareable);
         }},
        {"ALLOCCFG replaces the hints",
         [](memory_attributes_t&, attribute_override_fields_t& f) { f.alloccfg = 8 | 4; }, 0, access_kind::read, true,
         true, true, true, [](const memory_attributes_t& a) { EXPECT_EQ(a.inner, SMMU::memory_type::raWB); }},
        {"ALLOCCFG off by the implementation",
         [](memory_attributes_t&, attribute_override_fields_t& f) { f.alloccfg = 8 | 4; }, 0, access_kind::read, true,
         true, true, false, [](const memory_attributes_t& a) { EXPECT_EQ(a.inner, SMMU::memory_type::rawaWB); }},
        {"write-back without allocation loses the transient hint",
         [](memory_attributes_t& a, attribute_override_fields_t&) { a.inner = a.outer = 0x99; }, 0,
         access_kind::read, true, true, true, true,
         [](const memory_attributes_t& a) {
             EXPECT_EQ(a.inner, SMMU::memory_type::naWB);
             EXPECT_EQ(a.outer, SMMU::memory_type::naWB);
         }},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        memory_attributes_t a = wb();
        attribute_override_fields_t f = none();
        // The row edits both objects, because the last one needs other incoming attributes in
        // place of an override.
        row.setup(a, f);
        apply_attribute_overrides(a, f, row.kind, row.access, row.ns_stream, row.perms, row.types, row.alloc);
        row.check(a);
    }
}

// Global bypass through the rig: GBPA's type fields apply only to ports that may take them; its
// permission fields apply to every port.
// A bypass STE applies its attribute overrides only to what it lets through: a SubstreamID, an
// ATS request or a translated access it refuses leaves with its incoming attributes.
TEST(TranslationPath, ABypassStesRefusalsKeepTheIncomingAttributes) {
    smmuv3_arch_features_if f = features();
    f.SMMU_IDR1 |= (1u << 26) | (1u << 27);  // ATTR_PERMS_OVR, ATTR_TYPES_OVR
    f.SMMU_IDR0 |= 1u << 10;                 // ATS
    rig_t r(f);
    r.model->register_trace_sources(nullptr, nullptr);
    Listener final_;
    final_.listen(r.model->trace_final_transaction());
    // MTCFG 1 with MemAttr 1 (Device-nGnRE), SHCFG inner, PRIVCFG privileged, EATS 1.
    r.put(kLinearTable + 64 * 5, ste0(4, 0));
    // MTCFG at bit 36 with MemAttr from bit 32, SHCFG from 44, PRIVCFG from 48 and EATS from 28.
    // The values are chosen to differ from the incoming attributes, so an override applied to a
    // refused access would be visible in its record.
    r.put(kLinearTable + 64 * 5 + 8, (1ull << 36) | (1ull << 32) | (3ull << 44) | (3ull << 48) | (1ull << 28));
    r.enable(kLinearTable, 4, 1 | (1u << 4));  // ATSCHK: a translated access reaches the STE
    const struct {
        const char* name;
        int64_t ssid;
        int32_t kind;
        uint32_t flow;
        transaction_state_v3_t state;
    } rows[] = {
        {"let through: overridden", -1, 0, 0, ts::bypass_ste},
        {"a SubstreamID", 0x45, 0, 0, 165},
        {"an ATS request", -1, 7, 0, 207},
        {"a translated access", -1, 0, 1, 202},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One rig serves all rows, and clearing the records makes index 0 the current row's.
        final_.events.clear();
        translation_request_t q;
        q.stream_id = 5;
        q.substream_id = row.ssid;
        q.address = kVa;
        q.attributes = 0xFF | (1u << 11);
        q.kind = row.kind;
        q.flow = row.flow;
        ats_request_t ats;
        // An ATS request carries its reply object with it; the other kinds leave the pointer
        // unset.
        if (row.kind == 7)
            q.ats = &ats;
        const translation_result_t t = translate_transaction_group(*r.model, q);
        EXPECT_EQ(t.state, row.state) << transaction_state_name(t.state);
        ASSERT_EQ(final_.events.size(), 1u);
        const std::vector<std::string>& e = final_.events[0];
        // Only the first row passes the STE. Its output must differ from its input, which proves
        // that the STE's overrides do something; the refused rows must show them equal.
        const bool through = row.state == ts::bypass_ste;
        // inner, outer, shareability and protection: out (fields 13-16) against in (2-5)
        const std::string in = e[2] + " " + e[3] + " " + e[4] + " " + e[5];
        const std::string out = e[13] + " " + e[14] + " " + e[15] + " " + e[16];
        if (through) {
            EXPECT_NE(out, in);
        } else {
            EXPECT_EQ(out, in);
        }
    }
}

// Sends the same access in through port 0 and port 3 under global bypass. GBPA asks for Device
// memory, inner shareable and privileged. Port 3 is configured not to take type overrides, so only
// the privilege may change there.
TEST(TranslationPath, GlobalBypassOverridesPerPort) {
    smmuv3_arch_features_if f = features();
    f.SMMU_IDR1 |= (1u << 26) | (1u << 27);  // ATTR_PERMS_OVR, ATTR_TYPES_OVR
    // A list of port numbers as text. Ports that are not named keep the behaviour that
    // ATTR_TYPES_OVR gives them.
    f.imp_def_effective_ATTR_TYPES_OVR_is_false_per_port = "3";
    rig_t r(f);
    r.model->register_trace_sources(nullptr, nullptr);
    Listener final_;
    final_.listen(r.model->trace_final_transaction());
    // MTCFG 1 with Device-nGnRE, SHCFG inner shareable, PRIVCFG privileged.
    r.model->registers().bank().storage(v3::kSMMU_GBPA).set_silently(1 | (1u << 4) | (3u << 12) | (3u << 16));
    for (uint32_t port : {0u, 3u}) {
        SCOPED_TRACE(port);
        translation_request_t q;
        q.port = port;
        q.stream_id = 7;
        q.address = kVa;
        q.attributes = 0xFF | (1u << 11);
        EXPECT_EQ(translate_transaction_group(*r.model, q).state, ts::bypass_gbpa);
        ASSERT_FALSE(final_.events.empty());
        // The records add up over the two rounds, so the last one belongs to the current port.
        const std::vector<std::string>& e = final_.events.back();
        EXPECT_EQ(e[13], port == 0 ? std::to_string(SMMU::memory_type::nGnRE) : std::to_string(SMMU::memory_type::rawaWB))
            << "output_inner";
        // Field 15 is the output shareability. Port 0 shows 2, outer shareable, as Device memory
        // requires and not what SHCFG asked for; port 3 keeps the incoming 0.
        EXPECT_EQ(e[15], port == 0 ? "2" : "0") << "output_sh";
        EXPECT_EQ(std::stoi(e[16]) & 1, 1) << "privileged on every port";
    }
}

// The two override steps read the port, the stream's world and the access from the transaction
// and the fields from GBPA or STE word 1; the caller's NSCFG stands for the register's.
TEST(TranslationPath, GbpaAndSteOverrideStepsWorkOnTheTransaction) {
    smmuv3_arch_features_if f = features();
    f.SMMU_IDR1 |= (1u << 26) | (1u << 27);  // ATTR_PERMS_OVR, ATTR_TYPES_OVR
    f.imp_def_effective_ATTR_TYPES_OVR_is_false_per_port = "3";
    rig_t r(f);
    // MTCFG 1 with Device-nGnRE, SHCFG inner shareable, PRIVCFG privileged, INSTCFG instruction.
    const uint64_t gbpa = 1 | (1u << 4) | (3u << 12) | (3u << 16) | (3u << 18);
    // The same overrides at their STE positions, all in word 1: MTCFG 36, MemAttr 32, SHCFG 44,
    // PRIVCFG 48 and INSTCFG 50. Word 0 is not needed, since the step takes the fields alone.
    const uint64_t ste[8] = {0, (1ull << 32) | (1ull << 36) | (3ull << 44) | (3ull << 48) | (3ull << 50)};
    const struct {
        const char* what;
        bool from_ste;
        int32_t port, access;
        bool ns_stream;
        // Passed to the step apart from the register or STE value, whose own NSCFG bits are zero
        // here. The results show that this argument decides: 3 makes a Secure stream Non-secure, 2
        // keeps it Secure, and a Non-secure stream stays as it is.
        uint32_t nscfg;
        uint8_t inner, non_secure, permission;
    } rows[] = {
        {"GBPA on a port that takes types", false, 0, access_kind::read, true, 3, SMMU::memory_type::nGnRE, 1, 5},
        {"GBPA on a port that refuses them", false, 3, access_kind::read, true, 3, SMMU::memory_type::rawaWB, 1, 5},
        {"GBPA on a write: a data access", false, 0, access_kind::write, true, 3, SMMU::memory_type::nGnRE, 1, 1},
        {"GBPA, Secure stream, NSCFG 2", false, 0, access_kind::read, false, 2, SMMU::memory_type::nGnRE, 0, 5},
        {"STE, Secure stream, NSCFG 3", true, 0, access_kind::read, false, 3, SMMU::memory_type::nGnRE, 1, 5},
        {"STE, Non-secure stream, NSCFG 2", true, 0, access_kind::read, true, 2, SMMU::memory_type::nGnRE, 1, 5},
        {"STE on a port that refuses types", true, 3, access_kind::far_atomic, true, 3, SMMU::memory_type::rawaWB,
         1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const uint64_t tag = (row.ns_stream ? 1ull << 63 : 0) | (7ull << 24) | (1u << 20);
        // Built without a model or a result record, as only the tag, the access, the port and the
        // attributes are used by the two steps.
        v3_transaction_t t(nullptr, 1, row.access, row.port, 0, {0, 0xFFF, 0}, tag, nullptr, 0, 0);
        SMMU::memory_attributes_t& a = t.mutable_output_attributes();
        a.inner = a.outer = SMMU::memory_type::rawaWB;
        a.shareability = ACE::InnerShareable;
        a.permission = 0;
        a.non_secure = row.ns_stream ? 1 : 0;
        if (row.from_ste)
            apply_ste_attribute_overrides(*r.model, t, ste, row.nscfg);
        else
            apply_gbpa_attributes(*r.model, t, gbpa, row.nscfg);
        EXPECT_EQ(int(a.inner), int(row.inner));
        EXPECT_EQ(int(a.non_secure), int(row.non_secure));
        // Bit 0 is privileged and bit 2 instruction. INSTCFG asks for an instruction fetch in each
        // row, but the write and the far atomic stay data accesses and show 1 instead of 5.
        EXPECT_EQ(int(a.permission & 5), int(row.permission));
    }
}

// Global bypass passes reads, writes and far atomics only: another access kind is a TODO report
// on the standard error stream (not on the model's streams) and ends in ts_todo.
TEST(TranslationPath, GlobalBypassOfAnotherAccessKindIsATodo) {
    rig_t r;
    // Capturing has to be ended before the checks: only GetCapturedStderr() gives the text back
    // and restores the stream.
    testing::internal::CaptureStderr();
    // 8 is none of the read, write and far atomic kinds. The SMMU is not enabled in this rig, so
    // the access reaches global bypass at once.
    const translation_result_t t = r.go(7, -1, kVa, 8);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.state, ts::todo) << transaction_state_name(t.state);
    const std::string stars(80, '*');
    EXPECT_NE(err.find("\n\n" + stars + "\n  TODO:  Need to do bypass for non-reads or writes or far atomics.\n" + stars +
                       "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(r.streams.warning.str().find("TODO"), std::string::npos) << r.streams.warning.str();
}

// Under global bypass only the accesses GBPA decides rest on it: a GBPA update completes the
// set of old decisions (SMMU_GBPA_old_set_complete) only when such a decision was taken.
TEST(TranslationPath, GlobalBypassRestsOnGbpaOnlyForTheAccessesItDecides) {
    const struct {
        const char* what;
        int32_t access;
        int32_t kind;
        uint32_t flow;
        uint32_t gbpa;
        transaction_state_v3_t state;
        // How often the old set must be announced as complete once GBPA changes: 1 if the access
        // rested on GBPA's value, also when GBPA aborted it, and 0 if it was refused or
        // unsupported for another reason.
        std::size_t old_sets;
    } rows[] = {
        {"a read passes", access_kind::read, 0, 0, 0, ts::bypass_gbpa, 1},
        {"a write aborted by GBPA.ABORT", access_kind::write, 0, 0, 1u << 20, 138, 1},
        {"another access kind", 8, 0, 0, 0, ts::todo, 0},
        {"a translated access", access_kind::read, 8, 1, 0, 199, 0},
        {"an ATS request", access_kind::read, 7, 0, 0, 203, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        rig_t r;
        r.model->registers().bank().storage(v3::kSMMU_GBPA).set_silently(row.gbpa);
        Listener o;
        o.listen(r.model->control().update_reg(control_registers_t::gbpa).old_set_trace);
        translation_request_t q;
        q.stream_id = 7;
        q.address = kVa;
        q.access = row.access;
        q.kind = row.kind;
        q.flow = row.flow;
        q.attributes = 0xFF | (1u << 11);
        testing::internal::CaptureStderr();
        const translation_result_t t = translate_transaction_group(*r.model, q);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.state, row.state) << transaction_state_name(t.state);
        // An update of GBPA through the port: bit 31 starts it, the row's value is kept and one
        // more field changes. The Update bit reading 0 again shows that it completed before the
        // old-set count is taken.
        r.write(0x44, (1u << 31) | row.gbpa | (1u << 12));  // Update, with another ALLOCCFG
        EXPECT_EQ(r.reg(v3::kSMMU_GBPA) >> 31, 0u) << "the update completed";
        EXPECT_EQ(o.events.size(), row.old_sets);
    }
}

// A Secure stream whose STE skips stage 1 and translates at stage 2: an instruction fetch to
// Non-secure memory faults under SMMU_S_CR0.SIF before stage 2 is walked; the debugger's
// translation questions are exempt.
TEST(TranslationPath, SecureInstructionFetchSkippingStageOne) {
    const struct {
        const char* what;
        bool sif;
        bool instruction;
        bool debug;
        int32_t kind;
        bool faults;
    } rows[] = {
        {"SIF clear", false, true, false, 0, false},
        {"SIF set, an instruction fetch", true, true, false, 0, true},
        {"SIF set, a data read", true, false, false, 0, false},
        {"SIF set, a debugger's VA to PA question", true, true, true, 6, false},
        {"SIF set, an ordinary VA to PA question", true, true, false, 6, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        smmuv3_arch_features_if f = features();
        // NSCFG in the STE can only move the access to Non-secure memory when permission overrides
        // are implemented.
        f.SMMU_IDR1 |= 1u << 26;                // ATTR_PERMS_OVR
        f.SMMU_S_IDR1 = (1u << 31) | (1u << 29) | 8;  // Secure, with Secure stage 2, 8-bit StreamIDs
        f.SMMU_AIDR = 1;                          // which SMMUv3.1 brings
        f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 9);  // HAD, XNX, STT
        rig_t r(f);
        // STE of Secure stream 5: stage 2 only, NSCFG Non-secure.
        r.put_ste_with_stage2(5, ste0(6, 0));
        // NSCFG 3 at bits 47:46 of word 1: the output of the skipped stage 1 becomes Non-secure,
        // which is the condition SIF looks for.
        r.put(kLinearTable + 64 * 5 + 8, 3ull << 46);
        r.put(kLinearTable + 64 * 5 + 32, (25ull << 32) | (1ull << 38));  // S_S2T0SZ, S_S2SL0: as stage 2's
        r.write(0x8080, uint32_t(kLinearTable), false);
        r.write(0x8084, 0, false);
        r.write(0x8088, 4, false);
        // SMMUEN and, by row, SIF go in with one write. The acknowledgement copied below carries
        // both.
        r.write(0x8020, 1u | (row.sif ? 1u << 5 : 0), false);
        v3_register_bank_t& b = r.model->registers().bank();
        b.storage(v3::kSMMU_S_CR0ACK).set_silently(b.storage(v3::kSMMU_S_CR0).get());
        translation_request_t q;
        q.non_secure = false;
        q.stream_id = 5;
        q.address = kIpaBase + kPage + 0x10;
        // The VA to PA question appears with and without the debug mark. The exemption hangs on
        // the debugger and not on the kind, as the last two rows show.
        q.kind = row.kind;
        q.debug = row.debug;
        q.attributes = 0xFF | (row.instruction ? 1u << 12 : 0);
        const translation_result_t t = translate_transaction_group(*r.model, q);
        if (row.faults) {
            EXPECT_EQ(t.state, ts::f_permission_SIF_bypassing_st1_and_st2trans) << transaction_state_name(t.state);
            EXPECT_EQ(t.event.type(), event::F_PERMISSION);
            EXPECT_EQ(t.status, 2) << "aborted";
        } else {
            // The other rows only have to avoid this particular fault; how they end otherwise is
            // not checked.
            EXPECT_NE(t.state, ts::f_permission_SIF_bypassing_st1_and_st2trans) << transaction_state_name(t.state);
            EXPECT_NE(t.event.type(), event::F_PERMISSION);
        }
    }
}

// The walks follow what the SMMU implements: a Secure stream's own stage 2 (SMMU_S_IDR1.SEL2)
// walks from S_S2TTB with the S_S2 sizes, and a stage-1 table of fewer than 25 input bits walks
// where SMMU_IDR3.STT allows it. A walk the settings refused would end without a translation.
TEST(TranslationPath, WalksFollowTheImplementedFeatures) {
    smmuv3_arch_features_if f = features();
    f.SMMU_S_IDR1 = (1u << 31) | (1u << 29) | 8;        // Secure, Secure stage 2, 8-bit StreamIDs
    f.SMMU_AIDR = 1;                                     // which SMMUv3.1 brings
    f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 9);     // HAD, XNX, STT
    {
        SCOPED_TRACE("a Secure stream's stage 2");
        rig_t r(f);
        r.put_ste_with_stage2(5, ste0(6, 0));
        r.put(kLinearTable + 64 * 5 + 32, (25ull << 32) | (1ull << 38));  // S_S2T0SZ 25, S_S2SL0 1
        // Word 6, the Secure stage 2's own table base. Word 3 of the STE holds the same address,
        // but the Secure configuration uses words 4 and 6.
        r.put(kLinearTable + 64 * 5 + 48, kS2Root);                       // S_S2TTB
        r.write(0x8080, uint32_t(kLinearTable), false);
        r.write(0x8084, 0, false);
        r.write(0x8088, 4, false);
        r.write(0x8020, 1, false);
        r.model->registers().bank().storage(v3::kSMMU_S_CR0ACK).set_silently(1);
        translation_request_t q;
        q.non_secure = false;
        q.stream_id = 5;
        q.address = kIpaBase + kPage + 0x10;
        q.attributes = 0xFF;  // Secure: the Secure IPA space
        const translation_result_t t = translate_transaction_group(*r.model, q);
        EXPECT_EQ(t.state, 5) << transaction_state_name(t.state);
        EXPECT_EQ(t.status, 0);
        EXPECT_EQ(t.output_address, kPage + 0x10);
    }
    {
        SCOPED_TRACE("a small stage-1 table");
        rig_t r(f);
        // A T0SZ of 40 leaves 64 - 40 = 24 bits of input. With 4 KiB pages such a walk starts at
        // level 2, so only two levels are needed.
        constexpr uint64_t kSmallVa = 0x203010;  // 24-bit VA: level 2 index 1, level 3 index 3
        r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
        // T0SZ is masked out first, as 16 | 40 would give 56.
        r.put_cd(kCdTable, (cd0() & ~uint64_t(0x3F)) | 40);  // T0SZ 40
        // kTtb now acts as a level-2 table, and its entry 1, which the rig leaves empty, points to
        // the next page as the level-3 table. Entry 3 there is the page for 0x203000.
        r.put(kTtb + 8 * 1, (kTtb + 0x1000) | 3);
        r.put(kTtb + 0x1000 + 8 * 3, kPage | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        r.enable(kLinearTable, 4);
        const translation_result_t t = r.go(5, -1, kSmallVa);
        EXPECT_EQ(t.state, ts::completed_st1_only) << transaction_state_name(t.state);
        EXPECT_EQ(t.output_address, kPage + 0x10);
    }
}

// A stage-2 block written over a cached page without invalidation conflicts: the F_TLB_CONFLICT
// of a Secure stream names the IPA space (NSIPA) the stage-1 output world chose.
TEST(TranslationPath, AStageTwoConflictNamesTheIpaSpace) {
    const struct {
        const char* what;
        // ns_ipa is the security mark on the access itself. With stage 1 skipped it becomes the
        // IPA space that stage 2 is asked about.
        bool secure_stream, ns_ipa;
        bool nsipa;
    } rows[] = {
        {"Non-secure stream", false, true, false},
        {"Secure stream, Non-secure IPA", true, true, true},
        {"Secure stream, Secure IPA", true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        smmuv3_arch_features_if f = features();
        f.SMMU_S_IDR1 = (1u << 31) | (1u << 29) | 8;        // Secure, Secure stage 2, 8-bit StreamIDs
        f.SMMU_AIDR = 1;                                     // which SMMUv3.1 brings
        f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 9);     // HAD, XNX, STT
        f.tlb_when_do_f_tlb_conflict_on_overlap = 2;         // an overlap is F_TLB_CONFLICT
        rig_t r(f);
        r.put_ste_with_stage2(5, ste0(6, 0));
        r.put(kLinearTable + 64 * 5 + 32, (25ull << 32) | (1ull << 38));  // S_S2T0SZ 25, S_S2SL0 1
        // The Secure stage 2 points at the same tables as the Non-secure one, so the block written
        // later affects both kinds of row.
        r.put(kLinearTable + 64 * 5 + 48, kS2Root);                       // S_S2TTB: the same tables
        if (row.secure_stream) {
            r.write(0x8080, uint32_t(kLinearTable), false);
            r.write(0x8084, 0, false);
            r.write(0x8088, 4, false);
            r.write(0x8020, 1, false);
            r.model->registers().bank().storage(v3::kSMMU_S_CR0ACK).set_silently(1);
        } else {
            r.enable(kLinearTable, 4);
        }
        auto go = [&](uint64_t ipa) {
            translation_request_t q;
            q.non_secure = !row.secure_stream;
            q.stream_id = 5;
            q.address = ipa;
            q.attributes = 0xFF | (row.ns_ipa ? 1u << 11 : 0);
            return translate_transaction_group(*r.model, q);
        };
        // Puts a 4 KiB entry for IPA 0x40080000 into the TLB. Without it there would be nothing
        // for the block to overlap.
        ASSERT_EQ(go(kIpaBase + kPage + 0x10).state, 5);
        // Replaces the level-2 entry that pointed to the level-3 table. 0x7FD ends in 0b01, a
        // block, where the page entries end in 0b11. No invalidation follows, and that is the
        // software error being modelled.
        r.put(kS2Root + 0x1000, 0x7FD);  // a 2 MiB block at IPA kIpaBase, over the cached page
        // The next page, 0x40081010, which the cached entry does not cover. The access therefore
        // walks, gets the 2 MiB block, and this overlaps the older 4 KiB entry.
        const translation_result_t t = go(kIpaBase + kPage + 0x1010);
        ASSERT_EQ(t.event.type(), event::F_TLB_CONFLICT) << transaction_state_name(t.state);
        EXPECT_EQ((t.event.w[1] >> 39) & 1, 1u) << "S2";
        // NSIPA has a meaning for Secure streams only, so it stays 0 for the Non-secure stream
        // although its IPA is Non-secure.
        EXPECT_EQ((t.event.w[1] >> 38) & 1, uint64_t(row.nsipa)) << "NSIPA";
    }
}

// A StreamID outside the table is recorded only with SMMU_CR2.RECINVSID.
TEST(TranslationPath, BadStreamIdIsRecordedOnlyWithRecinvsid) {
    for (uint32_t cr2 : {0u, 2u}) {
        SCOPED_TRACE(cr2);
        rig_t r;
        // SMMU_CR2, where 2 is RECINVSID. The event exists in both rounds, and what changes is
        // whether it is recorded: decision 3 with the bit, 4 without.
        r.write(0x2C, cr2);
        r.enable(kLinearTable, 4);
        const translation_result_t t = r.go(16);
        EXPECT_EQ(t.event.type(), event::C_BAD_STREAMID);
        EXPECT_EQ(t.decision, cr2 ? 3 : 4);
        EXPECT_EQ(t.event_recorded, cr2 != 0);
    }
}

// A debug group may use an STE an ordinary one cached; an ordinary group never uses a debug one.
TEST(TranslationPath, DebugAndOrdinaryStreamTableEntries) {
    for (bool debug_first : {false, true}) {
        SCOPED_TRACE(debug_first);
        rig_t r;
        r.put(kLinearTable + 64 * 5, ste0(4, 0));
        r.enable(kLinearTable, 4);
        translation_request_t q;
        q.stream_id = 5;
        q.address = kVa;
        q.attributes = 0xFF | (1u << 11);
        q.debug = debug_first;
        EXPECT_EQ(translate_transaction_group(*r.model, q).state, ts::bypass_ste);
        // The STE fetch is the only read, because a bypass STE needs neither a CD nor tables.
        EXPECT_EQ(r.hook.reads, 1);
        q.debug = !debug_first;
        EXPECT_EQ(translate_transaction_group(*r.model, q).state, ts::bypass_ste);
        // After an ordinary group the debug group hits, so the count stays 1. In the other order
        // the ordinary group must fetch the STE again and the count becomes 2.
        EXPECT_EQ(r.hook.reads, debug_first ? 2 : 1);
    }
}

// An STE that turns ILLEGAL while its stream's CD stays cached: the fault is taken, and the
// warning says an implementation could have used the CD.
TEST(TranslationPath, SteFaultWithACachedCdWarns) {
    struct row_t {
        const char* name;
        bool cd_cached;
        bool cd_invalidated;
        bool warnings;
        bool warned;
    } rows[] = {
        {"CD cached", true, false, true, true},
        {"nothing cached", false, false, true, false},
        {"CD invalidated", true, true, true, false},
        {"warning stream inactive", true, false, false, false},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        // Set before the first access. With the warning stream inactive the fault must be the same
        // and the text absent.
        r.streams.warnings = row.warnings;
        r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
        r.put_cd(kCdTable, cd0());
        r.enable(kLinearTable, 4);
        if (row.cd_cached) {
            ASSERT_EQ(r.go(5).state, ts::completed_st1_only);
            ASSERT_EQ(r.model->cd_cache().map(0).map.size(), 1u);
        }
        // S1CDMax beyond SSIDSIZE, and only the STE forgotten.
        r.put(kLinearTable + 64 * 5, ste0(5, kCdTable, 0, 9));
        // The full range forgets the STEs and leaves the CD cache alone, so the next access reads
        // the changed STE while the old CD is still there. That combination is what the warning is
        // about.
        invalidate_cache_range(r.model->ste_cache(), nullptr, 0, ~uint64_t(0));
        if (row.cd_invalidated) invalidate_cache_range(r.model->cd_cache(), nullptr, 0, ~uint64_t(0));
        // State 159 in each row: the cached CD adds a warning but never rescues the transaction.
        EXPECT_EQ(r.go(5, -1, kVa + 0x10).state, 159);
        const std::string w = r.streams.warning.str();
        const std::size_t at = w.find("Unpredictable result for transaction group:-\n    ");
        EXPECT_EQ(at != std::string::npos, row.warned) << w;
        if (!row.warned) continue;
        for (const char* line : {"\nas the STE found would cause a fault, however, we have also found a CD:-\n    CD:[ ",
                                 "]\nthat could be validly used and suppress the fault.   The model will take\n"
                                 "the fault but an implementation could use the CD information instead and\n"
                                 "translate the transaction.\n"})
            EXPECT_NE(w.find(line, at), std::string::npos) << line << "\n" << w;
    }
}

// The faults S1DSS and S1CDMax give a stage-1 stream are warned about as the STE's are, when the
// stream's CD is still cached from before the STE changed (only the STE forgotten).
TEST(TranslationPath, SubstreamFaultsWithACachedCdWarn) {
    struct row_t {
        const char* name;
        // Both pairs hold STE words 0 and 1. The first must let the group through so that the CD
        // gets cached; the second refuses the same group for a different reason in each row.
        uint64_t before_w0, before_w1;  // the STE that cached the CD
        uint64_t after_w0, after_w1;    // the STE that refuses the group
        int64_t ssid;
        transaction_state_v3_t state;
    } rows[] = {
        {"SubstreamID beyond S1CDMax", ste0(5, kCdTable, 0, 8), 0, ste0(5, kCdTable, 0, 4), 0, 0x45, 163},
        {"SubstreamID 0 refused by S1DSS", ste0(5, kCdTable, 0, 4), 0, ste0(5, kCdTable, 0, 4), 2, 0, 167},
        {"no SubstreamID refused by S1DSS", ste0(5, kCdTable, 0, 4), 2, ste0(5, kCdTable, 0, 4), 0, -1, 168},
        {"a SubstreamID with S1CDMax 0", ste0(5, kCdTable, 0, 4), 0, ste0(5, kCdTable), 0, 0, 166},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        // Run with and without the first access. The state has to be the same both times, which
        // ties the warning to the cached CD alone.
        for (const bool cached : {false, true}) {
            rig_t r;
            r.put(kLinearTable + 64 * 5, row.before_w0);
            r.put(kLinearTable + 64 * 5 + 8, row.before_w1);
            // A linear CD table, indexed by the SubstreamID directly. For 0x45 the CD lies at
            // 0x5140, which does not disturb anything as these rows use no L1CD table. -1 is
            // turned into index 0, the CD used under S1DSS 2.
            r.put_cd(kCdTable + 64 * (row.ssid < 0 ? 0 : row.ssid), cd0());
            r.enable(kLinearTable, 4);
            if (cached) {
                // Without a SubstreamID the group passed as SubstreamID 0 under S1DSS 2.
                ASSERT_EQ(r.go(5, row.ssid).state, ts::completed_st1_only);
            }
            r.put(kLinearTable + 64 * 5, row.after_w0);
            r.put(kLinearTable + 64 * 5 + 8, row.after_w1);
            // Follows the write of the new STE, so the next access has to fetch it. The CD cache
            // is not touched.
            invalidate_cache_range(r.model->ste_cache(), nullptr, 0, ~uint64_t(0));
            EXPECT_EQ(r.go(5, row.ssid, kVa + 0x10).state, row.state);
            const std::string w = r.streams.warning.str();
            const std::size_t at = w.find("Unpredictable result for transaction group:-\n    ");
            EXPECT_EQ(at != std::string::npos, cached) << w;
            if (cached) {
                EXPECT_NE(w.find("\nas the STE found would cause a fault, however, we have also found a CD:-\n    CD:[ ", at),
                          std::string::npos)
                    << w;
            }
        }
    }
}

namespace {
// Streams that want the information and debug texts too.
struct talkative_streams_t : SMMU::recorded_streams_t {
    // A text is only produced for a stream that says it is active, so both answers are fixed to
    // true here.
    bool debug_stream_active() override { return true; }
    bool info_stream_active() override { return true; }
};
} // namespace

// A CD at an IPA is read with the STE's structure attributes as stage 2 combines them with the
// CD page's: write-back inner shareable asked for, a Normal non-cacheable page at stage 2, so the
// read is non-cacheable and outer shareable. The fetch record shows both and the read follows.
TEST(TranslationPath, ACdFoundThroughStageTwoIsReadWithTheAttributesStageTwoGives) {
    rig_t r;
    r.model->register_trace_sources(nullptr, nullptr);
    Listener commentary;
    commentary.listen(r.model->commentary());
    r.put_ste_with_stage2(5, ste0(7, kIpaBase + kCdTable));
    // The STE asks for write-back on both sides and inner shareable. Stage 2 can only weaken this,
    // so the result below shows the stage-2 page's non-cacheable type.
    r.put(kLinearTable + 64 * 5 + 8, (1u << 2) | (1u << 4) | (3u << 6));  // S1CIR, S1COR WB; S1CSH inner
    // The CD's page at stage 2: Normal non-cacheable (MemAttr 0b0101), inner shareable, RW, AF.
    r.put(kS2Root + 0x2000 + 8 * (kCdTable >> 12), kCdTable | (1u << 10) | (3u << 8) | (3u << 6) | (5u << 2) | 3);
    r.put_cd(kCdTable, cd0());
    r.put(kCdTable + 8, kIpaBase + kNestedTtb);
    r.enable(kLinearTable, 4);
    ASSERT_EQ(r.go(5).state, ts::completed_st1_st2) << r.streams.error.str();
    std::string t;
    for (const auto& e : commentary.events)
        t += e[0] + "\n";
    // The record before the transform, with the IPA 0x40004000. The transformed one repeats it and
    // adds the physical address with the new attributes in brackets.
    const std::string asked = "CD-fetch:ns-irawaWB-orawaWB-ish-DP-ns-0x0000000040004000";
    const std::size_t got = t.find("Applied Stage 2 transform to CD fetch:-");
    ASSERT_NE(got, std::string::npos) << t;
    EXPECT_NE(t.find(asked + "-phys:[ns-inc-onc-osh-DP-ns-0x0000000000004000]-index:0-", got), std::string::npos)
        << t.substr(got);
    const std::size_t read = t.find("Performing a Table Walk read as:-", got);
    ASSERT_NE(read, std::string::npos) << t.substr(got);
    // Cuts out the report of the read, from its heading to the end of the line that names its
    // target. The attribute checks then cannot match text that belongs to the later table reads.
    const std::string line = t.substr(read, t.find('\n', t.find("to ns-", read)) - read);
    EXPECT_NE(line.find("-cd-"), std::string::npos) << line;
    EXPECT_NE(line.find("to ns-0x0000000000004000-"), std::string::npos) << line;
    EXPECT_NE(line.find("-osh-NC-NC"), std::string::npos) << line;
}

// The commentary follows a nested pass: the identifier the STE and CD form, each walk, the CD's
// address through stage 2, and what each stage applied; the information and debug streams name
// the group as it starts and completes. A group that S1DSS lets bypass says which fields it took.
TEST(TranslationPath, CommentaryFollowsTheWalksAndTheStages) {
    rig_t r;
    talkative_streams_t streams;
    // Replaces the rig's own streams. Expectations below look into this object, and r.streams
    // stays empty from here on.
    r.model->set_streams(&streams);
    r.model->register_trace_sources(nullptr, nullptr);
    Listener commentary;
    commentary.listen(r.model->commentary());
    auto said = [&] {
        std::string t;
        for (const auto& e : commentary.events)
            t += e[0] + "\n";
        // Each call returns only what was said since the last one.
        commentary.events.clear();
        return t;
    };
    r.put_ste_with_stage2(5, ste0(7, kIpaBase + kCdTable));
    r.put_cd(kCdTable, cd0());
    r.put(kCdTable + 8, kIpaBase + kNestedTtb);
    r.enable(kLinearTable, 4);
    ASSERT_EQ(r.go(5).state, ts::completed_st1_st2);
    const std::string t = said();
    std::size_t at = 0;
    for (const char* step : {"Applied Stage 2 transform to CD fetch:-\n    ", "\nGot:-\n    ",
                             "STE and CD forms PageTableIdentifier : ", "Translation table walk returned:-\n     ",
                             "Applied Stage 1 transform:-\n    ", "\nGot:-\n    ", " -> ",
                             "Applied Stage 2 transform:-\n    ", "\nGot:-\n    ", "\n    IPA:", "\n    st2 perms: ",
                             "\n    st1 perms: "}) {
        const std::size_t next = t.find(step, at);
        ASSERT_NE(next, std::string::npos) << "after " << at << " no \"" << step << "\" in:\n" << t;
        // The next search starts behind this hit, so repeated texts such as "Got:-" must occur
        // again for each step: once for the CD's address, once for stage 1 and once for stage 2.
        at = next + std::strlen(step);
    }
    // The final stage 2 names the IPA range and the attributes stage 1 hands it.
    EXPECT_NE(t.find("Final IPA->PA translation:-\n                      IPA: 0x0000000040080010-[40080000, 40080fff]\n"
                     "    attributes to stage 2: ns-"),
              std::string::npos)
        << t;
    EXPECT_EQ(streams.info.str().rfind("New transaction group ", 0), 0u) << streams.info.str();
    // The debug text names the end of the group, the information text its start; the latter must
    // be the very first thing on its stream.
    EXPECT_NE(streams.debug.str().find("Transaction group completed "), std::string::npos) << streams.debug.str();

    // The bypass explains itself before the output size decides, so also when it faults there.
    for (const auto& c : {std::make_pair(kVa, ts::bypass_by_s1dss_no_st2),
                          std::make_pair(uint64_t(1) << 48, transaction_state_v3_t(169))}) {
        rig_t b;
        b.model->register_trace_sources(nullptr, nullptr);
        Listener bypass;
        bypass.listen(b.model->commentary());
        b.put(kLinearTable + 64 * 5, ste0(5, kL1CdTable, 1, 4));
        b.put(kLinearTable + 64 * 5 + 8, 1);
        b.enable(kLinearTable, 4);
        // The second pair uses the address 2^48, which fails the output size check. The
        // explanation is expected in both rounds, so it must be given before that check.
        ASSERT_EQ(b.go(5, -1, c.first).state, c.second);
        std::string u;
        for (const auto& e : bypass.events)
            u += e[0] + "\n";
        EXPECT_NE(u.find("STE is configured to do only stage 1, but because the transaction has no\n"
                         "SubstreamID and S1DSS told it to bypass stage 1 then it has avoided all\n"
                         "translation and has only suffered the transform specified by:-\n"
                         "    STE.MTCFG/MemAttr/ALLOCCFG/PRIVCFG/INSTCFG/NSCFG"),
                  std::string::npos)
            << u;
    }
}

// The stage-2 granule and starting level of each world's stage 2, the CD's input sizes and the
// exception levels that take only the 64-bit tables: each broken rule is explained and the
// structure is ILLEGAL.
TEST(TranslationPath, StageTwoStartAndCdRegimeRules) {
    // The rows spoil one field of this good value at a time. Clearing S2SL0 makes the 39-bit input
    // start at level 2, which would take 2^18 entries or 512 joined tables, far above the 16 the
    // architecture allows.
    const uint64_t s2ok = 7 | (25ull << 32) | (1ull << 38) | (5ull << 48) | (1ull << 51);  // 39 bits from level 1
    struct row_t {
        const char* name;
        bool non_secure, hyp;
        // STE words 0, 1, 2 and 4, then CD word 0. Word 4 is the Secure stage 2's configuration
        // and stays zero in the Non-secure rows.
        uint64_t ste0, ste1, ste2, ste4, cd0;
        transaction_state_v3_t state;
        const char* line;
    } rows[] = {
        {"stage 2 starts a level too low", true, false, ste0(6, 0), 0, s2ok & ~(3ull << 38), 0, 0, 159,
         "Illegal STE: Starting level, granule and input size produces a starting\n"
         "             table that is either too small or too large:-"},
        {"T0SZ leaves too small an input", true, false, ste0(5, kCdTable), 0, 0, 0, (cd0() & ~0x3Full) | 50, 173,
         "Illegal CD: Vexa64: T0SZ is incompatible with the configuration:-\n"
         "                     T0SZ      = 50\n                     TG0       = tg_4KiB\n"
         "                     SMMU_AIDR:[ "},
        {"an unsupported TG0 has its T0SZ checked too", true, false, ste0(5, kCdTable), 0, 0, 0,
         (cd0() & ~0xFFull) | 50 | (2u << 6), 173,
         "]\nIllegal CD: Vexa64: T0SZ is incompatible with the configuration:-\n"
         "                     T0SZ      = 50\n                     TG0       = tg_16KiB\n"},
        {"Vexa32 at EL2 with E2H", true, true, ste0(5, kCdTable), 2ull << 30, 0, 0, cd0(false), 173,
         "Illegal CD: Tried to select Vexa32 for an incompatible stream world:-\n"
         "            STE.STRW       = strw_el2\n            SMMU_CR2.E2H   = 1"},
        {"Vexa32 at EL3", false, false, ste0(5, kCdTable), 1ull << 30, 0, 0, cd0(false), 173,
         "            STE.STRW       = strw_el3\n                EL3 must be Vexa64"},
        {"reserved S_S2TG", false, false, ste0(6, 0), 0, s2ok, (3ull << 46) | (25ull << 32) | (1ull << 38), 0, 159,
         "Illegal STE: Vexa64: Use of reserved encoding for S_S2TG"},
        {"Secure stage 2 starts a level too low", false, false, ste0(6, 0), 0, s2ok, 25ull << 32, 0, 159,
         "Illegal STE (Secure-Secure Stage 2): Starting level, granule and input size produces a starting"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        smmuv3_arch_features_if f = features();
        if (row.hyp)
            f.SMMU_IDR0 |= 1u << 9;
        // The Secure rows describe a newer SMMU because Secure stage 2 does not exist before
        // SMMUv3.1. Version, features and the Secure StreamID size are raised together.
        if (!row.non_secure) {  // an SMMUv3.2 with Secure EL2 and Secure stage 2
            f.SMMU_AIDR = 2;
            f.SMMU_IDR0 |= 1u << 9;  // Hyp
            // HAD, XNX, FWB, STT, RIL and BBML level 1, as an SMMUv3.2 with both stages has them.
            f.SMMU_IDR3 |= (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);
            f.SMMU_S_IDR1 |= (1u << 29) | 8;
        }
        rig_t r(f);
        r.model->register_trace_sources(nullptr, nullptr);
        Listener commentary;
        commentary.listen(r.model->commentary());
        // The Secure table is placed apart, and its registers are set directly in storage further
        // down instead of through enable().
        const uint64_t table = row.non_secure ? kLinearTable : kTwoLevelTable;
        r.put(table + 64 * 5, row.ste0);
        r.put(table + 64 * 5 + 8, row.ste1);
        r.put(table + 64 * 5 + 16, row.ste2);
        r.put(table + 64 * 5 + 24, kS2Root);
        r.put(table + 64 * 5 + 32, row.ste4);
        r.put_cd(kCdTable, row.cd0);
        v3_register_bank_t& b = r.model->registers().bank();
        if (row.non_secure) {
            // E2H is bit 0 of SMMU_CR2. It is set before enable(), so it is in force when the SMMU
            // starts and EL2 gets the regime that the row's message names.
            b.storage(v3::kSMMU_CR2).set_silently(row.hyp ? 1 : 0);  // E2H
            r.enable(kLinearTable, 4);
        } else {
            b.storage(v3::kSMMU_S_STRTAB_BASE).set_silently(kTwoLevelTable);
            b.storage(v3::kSMMU_S_STRTAB_BASE_CFG).set_silently(4);
            b.storage(v3::kSMMU_S_CR0).set_silently(1);
            b.storage(v3::kSMMU_S_CR0ACK).set_silently(1);
        }
        translation_request_t q;
        q.non_secure = row.non_secure;
        q.stream_id = 5;
        q.substream_id = -1;
        q.address = kVa;
        q.attributes = 0xFF | (row.non_secure ? 1u << 11 : 0);
        const translation_result_t t = translate_transaction_group(*r.model, q);
        EXPECT_EQ(t.state, row.state) << transaction_state_name(t.state);
        std::string text;
        for (const auto& e : commentary.events)
            text += e[0] + "\n";
        // For some rows the text is only the start or a middle part of the explanation, which
        // spans several lines, so line ends and indentation inside it are significant.
        EXPECT_NE(text.find(row.line), std::string::npos) << text;
    }
}

// An out-of-range StreamID or SubstreamID is a platform error: the error stream names the group
// and the register whose size the identifier exceeds, no event is recorded and the model becomes
// unusable for good.
TEST(TranslationPath, PlatformIdentifierErrorsShowTheGroupAndTheRegister) {
    const struct {
        const char* what;
        uint32_t idr1_ssidsize;
        uint32_t sid;
        int64_t ssid;
        // The start of the report, after which the group itself is printed. The check takes
        // everything from here to the end of the error stream.
        const char* head;
        const char* tail;
    } rows[] = {
        {"StreamID", 8, 1u << 16, -1, "The SMMU was given a transaction group:-\n    ",
         "\nWhose sid:65536 is out of the range that the\nSMMU indicates it supports by SMMU_s_IDR1.SIDSIZE:-\n    "
         "SMMU_IDR1:[ "},
        {"SubstreamID", 8, 5, 0x100, "The SMMU was given a transaction group:-\n    ",
         "\nWhose ssid:256 is out of the range that the\nSMMU indicates it supports by SMMU_IDR1.SSIDSIZE:-\n    "
         "SMMU_IDR1:[ "},
        {"no SubstreamIDs", 0, 5, 1, "The SMMU was given a transaction group:-\n     ",
         "\nWhich has a SubstreamID, but the SMMU_s_IDR1.SSIDSIZE field indicates that\nthe SMMU does not support "
         "SubstreamIDs:-\n    SMMU_IDR1:[ "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        smmuv3_arch_features_if f = features();
        // The five-bit SSIDSIZE field at bit 6 is replaced. 0 means that SubstreamIDs are not
        // supported at all, which has a message of its own.
        f.SMMU_IDR1 = (f.SMMU_IDR1 & ~(0x1Fu << 6)) | (row.idr1_ssidsize << 6);
        rig_t r(f);
        r.enable(kLinearTable, 4);
        const translation_result_t t = r.go(row.sid, row.ssid);
        EXPECT_EQ(t.state, ts::model_unusable) << transaction_state_name(t.state);
        EXPECT_EQ(t.event.type(), 0);
        // The model stops itself: an identifier too wide for the SMMU cannot come from software,
        // so it is treated as a wrongly built platform and not as an event.
        EXPECT_FALSE(r.model->is_usable());
        EXPECT_EQ(r.streams.warning.str().find("platform error"), std::string::npos) << r.streams.warning.str();
        const std::string all = r.streams.error.str();
        const std::size_t at = all.find(row.head);
        ASSERT_NE(at, std::string::npos) << all;
        const std::string w = all.substr(at);
        EXPECT_NE(w.find(row.tail), std::string::npos) << w;
        const std::string last = std::string("]\nThis indicates a platform error which is mis-identifying the ") +
                                 (row.ssid < 0 ? "StreamID.\n" : "SubstreamID.\n") +
                                 "Putting the model into an unusable state.\n";
        ASSERT_GE(w.size(), last.size()) << w;
        // The closing sentences must be the last thing written, so the comparison is made against
        // the end of the text. The sign of the SubstreamID selects which identifier is blamed.
        EXPECT_EQ(w.substr(w.size() - last.size()), last) << w;
        EXPECT_EQ(r.go(5).state, ts::model_unusable) << "a good group after it is not translated";
        // A later group ends at once and in silence. The error text is compared as a whole, so
        // even a repeated message would fail here.
        EXPECT_EQ(r.streams.error.str(), all) << "nothing more is said";
    }
}

// A bypass of an access that is neither a read, a write nor a far atomic is not built: it ends
// in ts_todo with the banner on the standard error stream.
TEST(TranslationPath, UnbuiltBypassPrintsTheBannerOnStandardError) {
    rig_t r;
    testing::internal::CaptureStderr();
    // Another access number than in the earlier test of this banner, and here the standard error
    // text is compared in full, so nothing else may be printed there.
    const translation_result_t t = r.go(5, -1, kVa, 3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.state, ts::todo);
    const std::string stars(80, '*');
    EXPECT_EQ(err, "\n\n" + stars + "\n  TODO:  Need to do bypass for non-reads or writes or far atomics.\n" + stars + "\n");
    EXPECT_EQ(r.streams.warning.str().find("TODO"), std::string::npos);
}

namespace {

// A monitor the host binds hears every descriptor read of the walks from then on, reduced to
// its addresses and label; what it does not override does nothing and knows nothing.
TEST(TranslationPath, AHostsTransactionMonitorHearsEveryDescriptorRead) {
    struct monitor_t : transaction_monitor_if {
        std::vector<std::vector<uint64_t>> reads;
        std::vector<uint32_t> events;
        void walk_read(const pv::TransactionAttributes&, uint64_t s1, uint64_t s2, uint64_t pa,
                       uint32_t mpam) override {
            // Four numbers per read: the stage-1 input address, the stage-2 input address, the
            // address read and the MPAM label.
            reads.push_back({s1, s2, pa, mpam});
        }
        void observe(uint32_t code) override { events.push_back(code); }
    };
    rig_t r;
    r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
    r.put_cd(kCdTable, cd0());
    r.enable(kLinearTable, 4);
    monitor_t m;
    host_binding_t b;
    b.test_hook = &r.hook;
    b.transaction_monitor = &m;
    r.model->bind_host(b);
    EXPECT_EQ(r.model->transaction_monitor(), &m);
    ASSERT_EQ(r.go(5).state, ts::completed_st1_only);
    // All ones means that the address does not apply. The stream has no stage 2, so the second
    // column is filled with it.
    const uint64_t none = ~uint64_t(0);
    // One line per level, each naming the descriptor that is read: entry 0 of the first table,
    // entries 1 and 1 of the next two and entry 3 of the last, which follow from the indexes of
    // kVa.
    EXPECT_EQ(m.reads, (std::vector<std::vector<uint64_t>>{{kVa, none, kTtb, 0},
                                                           {kVa, none, kTtb + 0x1000 + 8, 0},
                                                           {kVa, none, kTtb + 0x2000 + 8, 0},
                                                           {kVa, none, kTtb + 0x3000 + 8 * 3, 0}}));

    // The byte and record forms reach the main operation; the queries know nothing.
    transaction_monitor_if& base = m;
    // Called through the base type on purpose of name lookup: the override of one observe() hides
    // the others in monitor_t. Both forms must arrive at the 32-bit version that the test
    // overrides.
    base.observe(uint8_t(0xA5));
    base.observe(transaction_monitor_if::event_t{0x12345678u});
    EXPECT_EQ(m.events, (std::vector<uint32_t>{0xA5u, 0x12345678u}));
    // The queries are not overridden. Their answers are the "unknown" value of all ones and a
    // detail of 0.
    for (const transaction_monitor_if::answer_t& a : {base.read_answer(kTtb), base.write_answer(kPage)}) {
        EXPECT_EQ(a.value, none);
        EXPECT_EQ(a.detail, 0u);
    }
    const transaction_monitor_if::record_t rec = base.transaction_record(1);
    EXPECT_EQ(rec.word[0] | rec.word[1] | rec.word[2], 0u);
    base.transaction_started(1);
    base.transaction_finished(1);
    // Starting and finishing a transaction must not reach observe(), so the two codes from above
    // are still the only ones.
    EXPECT_EQ(m.events.size(), 2u);

    // A binding without a monitor detaches it.
    host_binding_t none_bound;
    none_bound.test_hook = &r.hook;
    r.model->bind_host(none_bound);
    // Empties the caches so that the next access walks again. A hit would read nothing, and an
    // unchanged list would prove nothing about the monitor.
    r.model->invalidate_all();
    const std::size_t heard = m.reads.size();
    const int reads = r.hook.reads;
    ASSERT_EQ(r.go(5).state, ts::completed_st1_only);
    // Shows that table reads did take place in this second access, which gives the unchanged count
    // below its meaning.
    EXPECT_GT(r.hook.reads, reads) << "the walk read its tables again";
    EXPECT_EQ(m.reads.size(), heard);
}

// A test hook the host binds sees every group as it comes in, with the value the host's request
// carried; it may change the group's kind and its flow bits 21 and 24 but nothing else of the
// attribute word, and it hears of every completed group whose kind changed on the way.
TEST(TranslationPath, AHostsTestHookMayRetypeAGroupAndHearsItsKindChange) {
    struct hook_t : reads_t {
        int32_t new_kind = -1;
        // Applied with an exclusive or, so the same mask tries to set clear bits and to clear set
        // ones.
        uint32_t flip = 0;  // attribute bits the hook tries to toggle
        std::vector<std::vector<uint64_t>> incoming, changes;
        // Kind and attributes are references the hook may change. The kind is noted before it is
        // replaced, so the list shows what the group came in as.
        void incoming_transaction(uint64_t trans_id, uint64_t hook_value, int32_t& kind, uint32_t& attributes) override {
            incoming.push_back({trans_id, hook_value, uint64_t(kind)});
            if (new_kind >= 0)
                kind = new_kind;
            attributes ^= flip;
        }
        void transaction_kind_changed(uint64_t trans_id, bool non_secure, uint64_t page, int32_t old_kind,
                                      int32_t new_kind_) override {
            // Everything is widened to 64 bits to fit one vector: identifier, security state,
            // page, old kind and new kind.
            changes.push_back({trans_id, non_secure, page, uint64_t(old_kind), uint64_t(new_kind_)});
        }
    };
    struct row_t {
        const char* name;
        bool enabled;
        int32_t new_kind;
        uint32_t flip;
        transaction_state_v3_t state;
        int32_t final_kind;
        // Whether transaction_kind_changed() must have been called. It reports the change made on
        // the way to the output, from 10 to 0, not the one the hook made itself.
        bool told;
    };
    const row_t rows[] = {
        {"left alone", true, -1, 0, ts::completed_st1_only, 0, false},
        // SMMUv3.0 downgrades a read-clean-invalidate to an ordinary access on output.
        {"made RCI, downgraded", true, 10, 0, ts::completed_st1_only, 0, true},
        {"made ATS-translated in bypass", false, -1, 1u << 21, 199, 0, false},
        {"other bits stay", false, -1, (1u << 22) | (1u << 12) | 0xF0, ts::bypass_gbpa, 0, false},
    };
    for (const row_t& row : rows) {
        rig_t r;
        r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
        r.put_cd(kCdTable, cd0());
        // The two rows without enable() run in global bypass. There bit 21 turns the group into a
        // translated access, which is refused with state 199, while the other flipped bits have to
        // be without effect.
        if (row.enabled)
            r.enable(kLinearTable, 4);
        hook_t h;
        h.new_kind = row.new_kind;
        h.flip = row.flip;
        host_binding_t b;
        b.test_hook = &h;
        r.model->bind_host(b);
        pv::TransactionAttributes a;
        a.attributeWord = 0xFF | (1u << 11);
        // An offset inside the page, to show that the change is reported by page: the expected
        // entry has the low twelve bits cleared.
        uint64_t address = kVa + 0x123;
        extended_transaction_t d;
        d.trans_id = 77;
        d.hook_value = 0xC0FFEE;
        const uint32_t answer = ask_for_translation(*r.model, 0, true, true, a, address, 5, 0xFFFFFFFFu, &d);
        EXPECT_EQ(h.incoming, (std::vector<std::vector<uint64_t>>{{77, 0xC0FFEE, 0}})) << row.name;
        // A second group, this time without a host request. Its hook value must be 0, so the value
        // of the first request does not stick.
        const translation_result_t t = r.go(5);
        EXPECT_EQ(t.state, row.state) << row.name;
        EXPECT_EQ(t.kind, row.final_kind) << row.name;
        ASSERT_EQ(h.incoming.size(), 2u) << row.name;
        EXPECT_EQ(h.incoming[1][1], 0u) << row.name << ": a group without a host request carries no value";
        std::vector<std::vector<uint64_t>> told;
        if (row.told) {
            // The same report for both groups, with the identifier the host chose for the first
            // and the one the model assigned to the second.
            told.push_back({77, 1, kVa & ~uint64_t(0xFFF), 10, 0});
            told.push_back({t.trans_id, 1, kVa & ~uint64_t(0xFFF), 10, 0});
            EXPECT_EQ(answer, 0u) << row.name;
            EXPECT_EQ(address & ~uint64_t(0xFFF), kPage) << row.name;
        }
        EXPECT_EQ(h.changes, told) << row.name;
        // The bits the hook may not change leave the output as a group without a hook gets it.
        rig_t plain;
        const translation_result_t p = plain.go(5);
        // Compared only where both groups ended in the same bypass state. This picks the row that
        // flips bits the hook may not change, and its output attributes must equal those of a
        // group that had no such hook.
        if (!row.enabled && row.state == p.state) {
            EXPECT_EQ(t.output_attributes.inner, p.output_attributes.inner) << row.name;
            EXPECT_EQ(t.output_attributes.outer, p.output_attributes.outer) << row.name;
            EXPECT_EQ(t.output_attributes.shareability, p.output_attributes.shareability) << row.name;
        }
    }
}

// Another access of a group keeps the group's own fields and takes only the new address and
// size: the same answer as a request written out whole.
TEST(TranslationPath, AnotherAccessOfAGroupKeepsItsFields) {
    rig_t r;
    r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
    r.put_cd(kCdTable, cd0());
    r.enable(kLinearTable, 4);
    translation_request_t group;
    group.stream_id = 5;
    group.address = 0x1000;  // replaced
    group.bytes = 64;        // replaced
    group.access = access_kind::write;
    group.attributes = 0xFF | (1u << 11);
    const struct {
        uint32_t stream_id;
        uint64_t address;
        uint32_t bytes;
        // The state by its name, because two of the rows expect states that are given as text
        // here.
        const char* state;
        uint64_t output;
    } rows[] = {{5, kVa, 4, transaction_state_name(ts::completed_st1_only), kPage + 0x10},
                {5, kVa + 0x28, 8, transaction_state_name(ts::completed_st1_only), kPage + 0x38},
                {5, kVa + 0x200000, 4, "ts_f_translation_fault_invalid_descriptor_raz", 0},  // a write: ignored
                {6, kVa, 4, "ts_c_bad_ste_as_ste_v_false", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.stream_id) + " " + std::to_string(row.address));
        group.stream_id = row.stream_id;
        // The shorter form: the request supplies stream, access kind and attributes, and the two
        // arguments replace its address and size. `group` is reused for the next row, so it must
        // not depend on what the previous call was given.
        const translation_result_t t = translate_transaction_group(*r.model, group, row.address, row.bytes);
        // The reference answer, from a copy with the address and size written in. Equal states,
        // kinds and outputs show that the short form changes nothing else.
        translation_request_t whole = group;
        whole.address = row.address;
        whole.bytes = row.bytes;
        const translation_result_t u = translate_transaction_group(*r.model, whole);
        EXPECT_STREQ(transaction_state_name(t.state), row.state);
        EXPECT_EQ(u.state, t.state);
        EXPECT_EQ(t.kind, u.kind);
        if (row.output) {
            EXPECT_EQ(t.output_address, row.output);
            EXPECT_EQ(u.output_address, row.output);
        }
    }
}

// What a translation found goes back to its caller described: the identifier in the light of
// the CD, the stage-1 entry, the STE's and the CD's fields, SIF and the output attribute.
TEST(TranslationPath, TheOutcomeIsDescribedToTheCaller) {
    smmuv3_arch_features_if f = features();
    f.SMMU_AIDR = 1;  // SMMUv3.1: the CD keeps its table bases' hardware-use bits
    f.SMMU_IDR3 = (1u << 2) | (1u << 4);  // HAD, XNX
    rig_t r(f);
    const uint64_t ste = kLinearTable + 64 * 5;
    r.put(ste, ste0(5, kCdTable));
    // STE word 1: INSTCFG 2, PRIVCFG 3, NSCFG 1, SHCFG 1 (incoming), CONT 2.
    r.put(ste + 8, (2ull << 50) | (3ull << 48) | (1ull << 46) | (1ull << 44) | (2ull << 13));
    r.put_cd(kCdTable, cd0());
    // The top four bits of TTB0 are the hardware-use bits, here 5. They come back apart from the
    // base, as ttb_top_nibble, while ttb_base must be the plain kTtb.
    r.put(kCdTable + 8, kTtb | (0x5ull << 60));
    // Byte 1 holds 0xA5, and the leaf uses attribute index 1. Byte 0 is zero, so a wrong index
    // would show in the result, as it would for the MAIR's 0xFF00.
    r.put(kCdTable + 32, 0xA500);  // AMAIR
    r.write(0x8020, 1u << 5, false);  // SMMU_S_CR0.SIF
    r.enable(kLinearTable, 4);
    const translation_result_t t = r.go(5);
    ASSERT_EQ(t.state, ts::completed_st1_only) << transaction_state_name(t.state);
    // A reference into `t`, which stays in scope for the rest of the test.
    const outcome_description_t& d = t.outcome;
    EXPECT_EQ(d.trans_id, t.trans_id);
    EXPECT_EQ(d.identifier.asid, 0x42u);
    EXPECT_EQ(d.identifier.vmid, 0u) << "stage 2 is supported, so the STE's VMID applies";
    EXPECT_EQ(d.identifier.exception_level, 1);
    EXPECT_EQ(d.identifier.ttb_selected, 0);
    EXPECT_EQ(d.identifier.tbi, 0);
    ASSERT_TRUE(d.stage1_present);
    EXPECT_TRUE(d.stage1_global) << "the leaf has nG clear";
    EXPECT_EQ(d.stage1_usable_lo, kVa & ~uint64_t(0xFFF));
    // The usable range and the block range start alike, since a single 4 KiB page was walked and
    // nothing narrowed it.
    EXPECT_EQ(d.stage1_usable_hi, kVa | 0xFFF);
    EXPECT_EQ(d.stage1_block_lo, kVa & ~uint64_t(0xFFF));
    EXPECT_EQ(d.stage1_attr_index, 1u);
    EXPECT_EQ(d.stage1_mair, 0xFFu);
    EXPECT_EQ(d.stage1_amair, 0xA5u);
    EXPECT_EQ(d.stage1_shareability, 3u) << "inner shareable";
    EXPECT_FALSE(d.stage2_present);
    ASSERT_TRUE(d.ste_present);
    EXPECT_EQ(d.config, 5u);
    EXPECT_EQ(d.instcfg, 2u);
    EXPECT_EQ(d.privcfg, 3u);
    EXPECT_EQ(d.nscfg, 3u) << "a Non-secure stream";
    EXPECT_EQ(d.shcfg, 1u);
    EXPECT_EQ(d.cont, 2u);
    EXPECT_EQ(d.s2_granule, 4096);
    ASSERT_TRUE(d.cd_present);
    EXPECT_EQ(d.ttb_top_nibble, 5u);
    EXPECT_EQ(d.ttb_base, kTtb);
    EXPECT_EQ(d.ttb_granule, 4096);
    EXPECT_TRUE(d.secure_instruction_fetch);
    EXPECT_FALSE(d.inner_no_hints) << "rawaWB";
}

} // namespace

// A completed group's printout names the stream-table and context-descriptor reads it made, a
// level-1 read first and the entry it led to on the next line; a second access that the caches
// serve reads nothing and names nothing.
TEST(TranslationPath, TheCompletedGroupNamesItsStructureReads) {
    const struct {
        const char* what;
        void (*setup)(rig_t&);
        uint32_t sid;
        int64_t ssid;
        // Pieces of text in the order in which they must appear after the group's completion line.
        // The two-level row expects the level-1 read first and the entry it led to below it.
        std::vector<std::string> lines;
    } rows[] = {
        {"linear stream table and CD table",
         [](rig_t& r) {
             r.put(kLinearTable + 64 * 5, ste0(5, kCdTable));
             r.put_cd(kCdTable, cd0());
             r.enable(kLinearTable, 4);
         },
         5, -1, {"   STE fetch info: STE-fetch:", "-index:5-sizeof_table:0x400\n", "    CD fetch info: CD-fetch:"}},
        {"two-level stream table and CD table",
         [](rig_t& r) {
             r.put(kTwoLevelTable + 8, kL2Table | 3);
             r.put(kL2Table + 64 * 2, ste0(5, kL1CdTable, 1, 8));
             r.put(kL1CdTable + 8, kL2CdTable | 1);
             r.put_cd(kL2CdTable + 64 * 5, cd0());
             r.enable(kTwoLevelTable, 12 | (8u << 6) | (1u << 16));
         },
         0x102, 0x45,
         {"   STE fetch info: L1STE-fetch:", "-index:1-next_index:2", "\n                   STE-fetch:",
          "-index:2", "\n    CD fetch info: L1CD-fetch:", "-next_index:5", "\n                   CD-fetch:"}},
    };
    for (const auto& row : rows) {
        rig_t r;
        talkative_streams_t streams;
        r.model->set_streams(&streams);
        row.setup(r);
        ASSERT_EQ(r.go(row.sid, row.ssid).state, ts::completed_st1_only) << row.what;
        // Copied before the stream is cleared for the second access; the searches below work on
        // the copy.
        const std::string first = streams.debug.str();
        const std::size_t group = first.find("Transaction group completed ");
        ASSERT_NE(group, std::string::npos) << row.what << "\n" << first;
        // The search begins at the completion line, so the same words in earlier debug text do not
        // count.
        std::size_t at = group;
        for (const std::string& line : row.lines) {
            const std::size_t next = first.find(line, at);
            ASSERT_NE(next, std::string::npos) << row.what << ": after " << at << " no \"" << line << "\" in:\n" << first;
            at = next + line.size();
        }
        // Empties the text, so that whatever mentions a fetch afterwards must belong to the second
        // access.
        streams.debug.str("");
        ASSERT_EQ(r.go(row.sid, row.ssid).state, ts::completed_st1_only) << row.what;
        EXPECT_EQ(streams.debug.str().find("fetch info"), std::string::npos) << row.what << "\n" << streams.debug.str();
    }
}

// Two EL2 streams whose CDs name other ASIDs and tables: with E2H set the ASID tags the regime's
// non-global TLB entries, so the second stream walks its own tables; without it the EL2 regime has
// no ASID and the second stream takes the first's entry.
TEST(TranslationPath, El2StreamsOfOtherAsidsShareNonGlobalEntriesOnlyWithoutE2h) {
    for (uint32_t e2h : {1u, 0u}) {
        SCOPED_TRACE(e2h);
        smmuv3_arch_features_if f = features();
        f.SMMU_IDR0 |= 1u << 9; // Hyp
        rig_t r(f);
        // A second set of tables with the same indexes as the first but another page at the end.
        // Which page a stream gets then tells whose translation was used.
        const uint64_t kTtb2 = 0x60000, kPage2 = 0x90000;
        r.put(kTtb2 + 8 * 0, (kTtb2 + 0x1000) | 3);
        r.put(kTtb2 + 0x1000 + 8 * 1, (kTtb2 + 0x2000) | 3);
        r.put(kTtb2 + 0x2000 + 8 * 1, (kTtb2 + 0x3000) | 3);
        // Both leaves not global (nG): an entry of one ASID serves no other.
        r.put(kTtb + 0x3000 + 8 * 3, kPage | (1u << 11) | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        r.put(kTtb2 + 0x3000 + 8 * 3, kPage2 | (1u << 11) | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        for (uint32_t sid : {5u, 6u}) {
            // Stream 5 uses the first CD of the table and stream 6 the second, 64 bytes further
            // on.
            r.put(kLinearTable + 64 * sid, ste0(5, kCdTable + 64 * (sid - 5)));
            r.put(kLinearTable + 64 * sid + 8, uint64_t(2) << 30); // STRW EL2
        }
        r.put_cd(kCdTable, cd0());                                                 // ASID 0x42, kTtb -> kPage
        // All 16 ASID bits are cleared before 0x43 goes in; 0x42 | 0x43 would happen to be right,
        // but other numbers would not.
        r.put_cd(kCdTable + 64, (cd0() & ~(0xFFFFull << 48)) | (0x43ull << 48)); // ASID 0x43
        r.put(kCdTable + 64 + 8, kTtb2);                                          // -> kPage2
        // SMMU_CR2 bit 0, E2H, is written before the SMMU is enabled and before any entry is
        // cached under either regime.
        r.write(0x2C, e2h);                                                        // SMMU_CR2
        r.enable(kLinearTable, 4);
        // Stream 5 has to go first. Its entry for kVa is what stream 6 either takes over or has to
        // pass by.
        const translation_result_t a = r.go(5);
        const translation_result_t b = r.go(6);
        EXPECT_EQ(a.output_address, kPage + (kVa & 0xFFF));
        // With E2H the entry is tagged with ASID 0x42 and does not match 0x43, so stream 6 walks
        // to kPage2. Without it the two streams are indistinguishable for the TLB and stream 6
        // gets kPage, although its own tables say otherwise.
        if (e2h)
            EXPECT_EQ(b.output_address, kPage2 + (kVa & 0xFFF));
        else // the EL2 regime has no ASID: the second stream takes the first's entry
            EXPECT_EQ(b.output_address, kPage + (kVa & 0xFFF));
    }
}
