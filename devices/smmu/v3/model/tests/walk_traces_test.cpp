// The descriptor-read trace sources as a plugin lists them, and the decode helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "smmuv3/ttd_fetch.h"
#include "smmuv3/walk_traces.h"
#include "vp_testing/trace_listener.h"
#include "vqm/environment.h"

using namespace smmuv3;

namespace {

// Unlike a self-registering listener, this one leaves registration to the test, which must
// unregister the callback before the object goes out of scope.
struct Listener {
    std::vector<std::vector<uint64_t>> events;
    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        std::vector<uint64_t> f;
        for (uint32_t i = 0; i < ec->getNumFields(); ++i)
            f.push_back(vp_testing::TraceListener::number(ec, rec, i));
        static_cast<Listener*>(u)->events.push_back(f);
    }
};

TEST(WalkTraces, SourcesFieldsAndValueNames) {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    // Until `register_trace_sources` runs, the sources have an empty name and no fields, so a
    // field mask computed earlier would be 0.
    walk_trace_t t;
    EXPECT_STREQ(t.ptw_read.getName(), "") << "nothing before registration";
    EXPECT_EQ(t.ptw_read.getNumFields(), 0u);
    mfw::ComponentTrace trace("SMMUv3", "");
    t.register_trace_sources(trace);
    // The order matters: the second loop compares row i with entry i of `in_order`. A new source
    // needs a row here, an entry there, and a change to both hard-coded counts of 10.
    struct Row {
        const char* name;
        uint32_t fields;
    } rows[] = {{"start_ptw_read", 14},
                {"ptw_read", 15},
                {"ptw_read_st2_table_descriptor", 13},
                {"ptw_read_st1_table_long_descriptor", 14},
                {"ptw_read_st2_leaf_descriptor", 19},
                {"ptw_read_st1_leaf_long_descriptor", 22},
                {"ptw_read_st2_invalid_descriptor", 9},
                {"ptw_read_st1_invalid_long_descriptor", 9},
                {"ArchMsg.Warning.contig_bit_gives_too_large_region_for_TxSZ", 7},
                {"ArchMsg.Warning.contig_bit_has_inconsistent_input_and_output_address", 8}};
    ASSERT_EQ(trace.getNumOfTraceSources(), 10u);
    for (const Row& r : rows) {  // the trace interface lists its sources by name
        const RZO::v1::TraceSource* s = trace.getTraceSourceByName(r.name);
        ASSERT_NE(s, nullptr) << r.name;
        EXPECT_EQ(s->getNumFields(), r.fields) << r.name;
    }
    // Each registered source is of its own class, in the record's order.
    using T = ttd_fetch_if::trace_t;
    // The casts do their checking at compile time, as a source whose type is unrelated to the
    // named trace type would not build. The loop below then checks that each name sits in the
    // right member.
    const mfw::EventSourceBase* in_order[] = {
        static_cast<T::start_ptw_read_t*>(&t.start_ptw_read),
        static_cast<T::ptw_read_t*>(&t.ptw_read),
        static_cast<T::ptw_read_st2_table_descriptor_trace_t*>(&t.st2_table),
        static_cast<T::ptw_read_st1_table_long_descriptor_trace_t*>(&t.st1_table),
        static_cast<T::ptw_read_st2_leaf_descriptor_trace_t*>(&t.st2_leaf),
        static_cast<T::ptw_read_st1_leaf_long_descriptor_trace_t*>(&t.st1_leaf),
        static_cast<T::ptw_read_st2_invalid_descriptor_trace_t*>(&t.st2_invalid),
        static_cast<T::ptw_read_st1_invalid_long_descriptor_trace_t*>(&t.st1_invalid),
        static_cast<T::contig_bit_gives_too_large_region_for_TxSZ_trace_t*>(&t.contig_too_large),
        static_cast<T::contig_bit_has_inconsistent_input_and_output_address_trace_t*>(&t.contig_inconsistent)};
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_STREQ(in_order[i]->getName(), rows[i].name) << i;
    const RZO::v1::TraceSource* leaf = trace.getTraceSourceByName("ptw_read_st2_leaf_descriptor");
    EXPECT_STREQ(leaf->getFieldByName("XN")->getEnumName(2), "Y");
    // 134 is 128 for forced write-back plus MemAttr 6, the same value that `trace_memattr` returns
    // for that descriptor.
    EXPECT_STREQ(leaf->getFieldByName("MemAttr3_0")->getEnumName(134), "FWB-force-memattr_oWB_iWB");
    EXPECT_EQ(leaf->getFieldByName("MemAttr3_0")->getNumEnumValues(), 32u);
    // Both fields hold a yes or no, but `ssd_ns` has names for its values and is therefore an
    // enum, while `ns` is a plain boolean. A plugin sees the difference through the kind.
    EXPECT_EQ(leaf->getFieldByName("ssd_ns")->getKind(), uint32_t(RZO::v1::FIELD_ENUM)) << "a named boolean";
    EXPECT_EQ(leaf->getFieldByName("ns")->getKind(), uint32_t(RZO::v1::FIELD_BOOL));
    EXPECT_STREQ(trace.getTraceSourceByName("ptw_read")->getFieldByName("abort")->getEnumName(4), "poisoned");
    EXPECT_STREQ(trace.getTraceSourceByName("start_ptw_read")->getFieldByName("inner_cache")->getEnumName(2), "nc-nb");
    EXPECT_STREQ(leaf->getFieldByName("ttb_grain_stage_and_level")->getDescription(),
                 "Which TTB used in bits[31:24].\nWhich Grain size used in bit[23:16]:-\n   0 -- 4 KiB\n   1 -- 16 KiB\n"
                 "   2 -- 64 KiB\n   3 -- 64 KiB QEVv8.2 where descriptor bits [15:12] for bits [51:48] of output address\n"
                 "Stage in bits[15:8].\nLevel in bits[7:0].");
    EXPECT_STREQ(trace.getTraceSourceByName("ptw_read_st1_leaf_long_descriptor")->getDescription(),
                 "Page Table Walk (read).  The descriptor that the PTW fetched is a block or page and this is the decode.");

    Listener l;
    // Fifteen fields give the mask 0x7FFF. All are selected so that the indexes into the event
    // below equal the field positions.
    RZO::v1::EventClass* ec = t.ptw_read.getEventClass((1u << 15) - 1);
    ec->RegisterCallback(&Listener::on, &l);
    const uint64_t streamtag = (7ull << 24) | (1u << 20);
    // The arguments follow the order of the 15 fields. The shift by 24 leaves StreamID 7, and bit
    // 20 of the tag turns the SubstreamID into 0xFFFFFFFF.
    t.ptw_read.fire(3, uint32_t(streamtag >> 24), trace_substreamid(streamtag), ttb_grain_stage_and_level(1, 0, 1, 2),
                    0x8000, 0x1234, false, true, 1, 0xF, 0xF, 2, 3, 4, kPoisonedData);
    ASSERT_EQ(l.events.size(), 1u);
    EXPECT_EQ(l.events[0][2], 0xFFFFFFFFu) << "no SubstreamID";
    // One byte per part: TTB 1 in bits 31:24, grain 0, stage 1 in bits 15:8 and level 2 in bits
    // 7:0 make 0x01000102.
    EXPECT_EQ(l.events[0][3], 0x01000102u);
    EXPECT_EQ(l.events[0][14], kPoisonedData);
    // `l` is destroyed before `t`, being declared later, so the callback has to be removed here
    // while its target is still alive.
    ec->UnregisterCallback(&Listener::on, &l);
}

// The level decides what the low two bits mean: 11 is a page at level 3 but a table above it, and
// 01 is a block at levels 1 and 2 but invalid at level 3. With bit 0 clear the entry is invalid
// whatever bit 1 holds.
TEST(WalkTraces, DescriptorDecodes) {
    struct Row {
        uint32_t level;
        uint64_t d;
        descriptor_kind_t kind;
    } rows[] = {{3, 0x3, descriptor_kind_t::leaf},    {3, 0x1, descriptor_kind_t::invalid},
                {3, 0x2, descriptor_kind_t::invalid}, {2, 0x3, descriptor_kind_t::table},
                {1, 0x1, descriptor_kind_t::leaf},    {0, 0x0, descriptor_kind_t::invalid},
                {0, 0x2, descriptor_kind_t::invalid}};
    for (const Row& r : rows)
        EXPECT_EQ(classify_descriptor(r.level, r.d), r.kind) << r.level << " " << r.d;
    // Grain 0 keeps bits 47:12, so the FFF0 at the top and the ABF at the bottom are dropped.
    EXPECT_EQ(descriptor_address(0xFFF0123456789ABFull, 0), 0x0000123456789000ull);
    // Grain 3 moves bits 15:12 to 51:48. The 5 in 0x5000 becomes the leading 0x0005 and is cleared
    // from its old place.
    EXPECT_EQ(descriptor_address(0x0000123456785000ull, 3), 0x0005123456780000ull);
    EXPECT_EQ(trace_memattr(0b0110 << 2, true), 134);
    EXPECT_EQ(trace_memattr(0b1111 << 2, false), 15);
    // Bits 62:59 of the descriptor are all ones and give the low nibble F, and the enables 0xA go
    // above it in bits 7:4.
    EXPECT_EQ(trace_pbha(0x7800000000000000ull, 0xA), 0xAF);
    // Bit 20 is clear here, so the low bits pass through as a real SubstreamID and the StreamID 7
    // above them is masked away.
    EXPECT_EQ(trace_substreamid((7ull << 24) | 0x55), 0x55u);
}

} // namespace
