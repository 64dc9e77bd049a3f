// Tags of the model's own memory accesses and their printed forms.
#include <gtest/gtest.h>

#include <sstream>

#include "smmuv3/access_tags.h"

using namespace smmuv3;

namespace {

// Builds access tags with the make_* functions and compares their printed text and decoded fields
// with literal expectations. The text helper turns a tag into a string through its print method,
// so one comparison covers every field the tag prints. Fetch and walk tags run through tables
// whose rows also give the expected ipa_space; update, queue and MSI tags are checked one by one.
// The two stream words below are shared by the tests and differ in security state and in whether a
// substream is present.
template <class T>
std::string text(const T& t) {
    std::ostringstream os;
    t.print(os);
    return os.str();
}

const uint64_t kNs = (1ull << 63) | (5ull << 24) | 3;         // ns-sid:5-ssid:3
// Bit 20 marks the absence of a substream: the text then has no ssid part and substream_id() gives
// -1 instead of the low bits.
const uint64_t kS = (5ull << 24) | (1u << 20);                 // s-sid:5

TEST(AccessTags, StructureFetches) {
    // The size prints as a rounded-down log2, so 4097 gives 12, while a size of 0 prints as 64.
    // Bit 63 of the transaction id is not part of the number: it switches the label to
    // trans_id_dbg. Later checks index rows 0 and 1, so their order matters.
    struct Row {
        structure_access_tag_t t;
        const char* text;
        uint32_t ipa_space;
    } rows[] = {
        {make_structure_fetch_tag(7, kNs, 0, structure_access_tag_t::l1ste), "trans_id:7-l1ste-log2_table_size_in_bytes:64-ns-sid:5-ssid:3", 3},
        {make_structure_fetch_tag(7, kS, 4096 + 1, structure_access_tag_t::ste), "trans_id:7-ste-log2_table_size_in_bytes:12-s-sid:5", 3},
        {make_structure_fetch_tag((1ull << 63) | 2, kS, 64, structure_access_tag_t::cd), "trans_id_dbg:2-cd-log2_table_size_in_bytes:6-s-sid:5", 1},
        {make_kind_tag(1, kNs, structure_access_tag_t::vms), "trans_id:1-vms-log2_table_size_in_bytes:0-ns-sid:5-ssid:3", 3},
        {make_cmdq_fetch_tag(true, 1 << 10), "cmdq-log2_table_size_in_bytes:10", 3},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(text(r.t), r.text);
        EXPECT_EQ(r.t.ipa_space(), r.ipa_space) << r.text;
    }
    structure_access_tag_t reserved = make_kind_tag(1, kS, structure_access_tag_t::l1cd);
    // The lowest bit of word adds only the used_reserved suffix; the rest of the text stays as it
    // was.
    reserved.word |= 1;
    EXPECT_EQ(text(reserved), "trans_id:1-l1cd-log2_table_size_in_bytes:0-s-sid:5-used_reserved");
    EXPECT_EQ(rows[0].t.stream_id(), 5u);
    EXPECT_EQ(rows[0].t.substream_id(), 3);
    EXPECT_EQ(rows[1].t.substream_id(), -1);
}

TEST(AccessTags, Walks) {
    walk_tag_source_t s1;
    s1.level = 2;
    s1.vmid = 9;
    s1.ttb1 = true;
    // Copied after level, vmid and ttb1 are set, so the secure row keeps those values.
    walk_tag_source_t s1_secure = s1;
    s1_secure.non_secure = false;
    s1_secure.secure_el2_present = true;
    walk_tag_source_t nested;
    nested.stage = 2;
    nested.nested = true;
    nested.level = 3;
    nested.vmid = 4;
    nested.non_secure = false;
    walk_tag_source_t cd_walk = nested;
    cd_walk.nested = false;
    // With nested cleared, this owner word makes the stage 2 walk print cd where the nested one
    // prints st1desc.
    cd_walk.owner_word = 3;
    cd_walk.secure_ipa_space = true;
    // Regimes 1, 2 and 3 print el2, el3 and e2h, without a vmid and with ipa_space 3; only the el2
    // row prints a vx format.
    walk_tag_source_t el2;
    el2.regime = 1;
    el2.format64 = false;
    walk_tag_source_t e2h;
    e2h.regime = 3;
    e2h.ttb1 = true;
    walk_tag_source_t el3;
    el3.regime = 2;
    el3.non_secure = false;
    struct Row {
        structure_access_tag_t t;
        const char* text;
        uint32_t ipa_space;
    } rows[] = {
        {make_walk_access_tag(3, kNs, s1, false), "trans_id:3-st1-l2-el1-vx64-ttb1-vmid:9-ns-sid:5-ssid:3", 0},
        {make_walk_access_tag(3, kS, s1_secure, true), "trans_id:3-st1-l2-el1-vx64-ttb1-be-s_ns_ipa-vmid:9-s-sid:5", 2},
        {make_walk_access_tag(3, kS, nested, false), "trans_id:3-st2-st1desc-l3-vx64-ttb0-s_ns_ipa-vmid:4-s-sid:5", 2},
        {make_walk_access_tag(3, kS, cd_walk, false), "trans_id:3-st2-cd-l3-vx64-ttb0-s_s_ipa-vmid:4-s-sid:5", 1},
        {make_walk_access_tag(3, kNs, el2, false), "trans_id:3-st1-l0-el2-vx32-ttb0-ns-sid:5-ssid:3", 3},
        {make_walk_access_tag(3, kNs, e2h, false), "trans_id:3-st1-l0-e2h-ttb1-ns-sid:5-ssid:3", 3},
        {make_walk_access_tag(3, kS, el3, false), "trans_id:3-st1-l0-el3-ttb0-s-sid:5", 3},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(text(r.t), r.text);
        EXPECT_EQ(r.t.ipa_space(), r.ipa_space) << r.text;
    }
    EXPECT_TRUE(rows[1].t.big_endian_walk());
    EXPECT_EQ(rows[2].t.purpose(), 1u);
    EXPECT_EQ(rows[3].t.vmid(), 4u);
}

TEST(AccessTags, UpdatesAndQueues) {
    // A vmid of -1 prints as unsigned 32-bit, hence 4294967295.
    EXPECT_EQ(text(make_update_tag(0, kS, -1, 0, 3, false)), "s-sid:5-st2kind_final-L3-vmid:4294967295");
    const update_access_tag_t u = make_update_tag_with_stage(9, kNs, 12, 1, 0, 2, true, 2);
    EXPECT_EQ(text(u), "ns-sid:5-ssid:3-st1-L2-be-vmid:12");
    EXPECT_EQ(u.extra(), 2u);
    EXPECT_EQ(u.vmid(), 12);
    EXPECT_EQ(text(make_update_tag(0, kS, 7, 2, 1, false)), "s-sid:5-st2kind_l1cd-L1-vmid:7");

    const queue_access_tag_t e = make_event_queue_tag(false, 1 << 12, 0x40, true);
    EXPECT_EQ(text(e), "s_eventq:trans_id:0x0000000000000040:log2_table_size_in_bytes:12:wrap_bit:1");
    // 0x1020 modulo 4096 is 0x20; the wrap bit adds 4096, and shifting by 5 gives entry 129.
    EXPECT_EQ(e.entry_index(0x1020), ((1ull << 12) | 0x20) >> 5) << "offset modulo the size, with the wrap bit";
    EXPECT_EQ(text(make_pri_queue_tag(1, 1 << 5, false)), "priq:trans_id:0x0000000000000001:log2_table_size_in_bytes:5:wrap_bit:0");
    EXPECT_TRUE(make_pri_queue_tag(1, 1 << 5, false).non_secure());
    // The security prefix follows the second argument, the MSI index: 3 prints s_msi and 0 prints
    // ns_msi.
    EXPECT_EQ(text(make_msi_tag(9, 3)), "s_msi:ras_fhi");
    EXPECT_EQ(text(make_msi_tag(4, 0)), "ns_msi:ns_cmd_sync");
    EXPECT_EQ(make_msi_tag(4, 5).msi_index(), 5u);
    EXPECT_EQ(text(make_translated_msi_tag(kNs, true)), "ns_translated_msi:ns-sid:5-ssid:3");
    // A kind value of 5 in the top three bits matches no printed form, so the text is empty.
    queue_access_tag_t other{0, 5u << 29};
    EXPECT_EQ(text(other), "");
}

} // namespace
