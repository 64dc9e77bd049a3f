// Event records as text: names, the compact line the traces show and the detailed levels.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "smmu/trace_classes.h"
#include "smmuv3/event_records.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/transaction.h"

using namespace smmuv3;

namespace {

// The four words form one 256-bit record, so bit n of w[k] is record bit 64*k+n. The detailed
// notes count that way: bit 38 of w1 is reported as bit[102].
event_record_t record(uint64_t w0, uint64_t w1 = 0, uint64_t w2 = 0, uint64_t w3 = 0) {
    event_record_t r;
    r.w[0] = w0;
    r.w[1] = w1;
    r.w[2] = w2;
    r.w[3] = w3;
    return r;
}

// Renders one record through a fresh context. An override of 0 leaves the choice of fields to the
// thread's print flags, which is how the tests reach both routes. The record goes in as an
// argument here, while the per-type describers read it from the context's record pointer.
std::string text(const event_record_t& r, uint32_t level = 0, uint64_t flags = 0) {
    std::ostringstream os;
    bitfield_describe_context_t c;
    c.os = &os;
    c.level = level;
    c.flags_override = flags;
    describe_event_record(c, r);
    return os.str();
}

// StreamID fills the upper half of word 0: sid(7) is 0x0000000700000000, which leaves the low half
// free for the event number, SSV and SubstreamID to be OR-ed in.
constexpr uint64_t sid(uint64_t s) { return s << 32; }
// The 1 is widened before the shift because the tests use positions such as 35 and 44, beyond a
// 32-bit int. n must stay below 64.
constexpr uint64_t bit(unsigned n) { return uint64_t(1) << n; }

// The maps show one 64-bit word, highest bit first: a 1 marks a bit of the field, a dash any other
// bit.
const char* const kBytePattern =
    "--------_--------_--------_--------_--------_--------_--------_11111111";
const char* const kStreamIdInPlace =
    "11111111_11111111_11111111_11111111_--------_--------_--------_--------";
// The StreamID mask again after shifting the field down by 32, printed as the "@0" half of its
// note.
const char* const kStreamIdAtZero =
    "--------_--------_--------_--------_11111111_11111111_11111111_11111111";

} // namespace

// One number can carry two names: 0x26 has an enumerator name and a different event name, and the
// compact line prints both, the event name in front and the enumerator inside the brackets.
TEST(EventRecordText, ValueNamesFollowTheTracesEnumeration) {
    EXPECT_STREQ(event_number_value_name(0x26), "num_aAAbbCCdd");
    EXPECT_STREQ(event_name(0x26), "F_RPF");
    // Numbers in the gaps between the defined events, and one wider than a byte, must give a
    // printable text rather than a null pointer that a stream could not take.
    for (uint32_t n : {0x00u, 0x0Cu, 0x22u, 0x27u, 0xFFu, 0x1000u})
        EXPECT_STREQ(event_number_value_name(n), "<unknown>") << n;
    // Walking the trace's own list ties the two name sources together. The count is asserted
    // first: 0x01 to 0x0B, 0x10 to 0x13, 0x20, 0x21 and 0x24 to 0x26 make 11 + 4 + 2 + 3 = 20.
    const SMMU::value_list_t& l = SMMU::value_lists::event_number;
    ASSERT_EQ(l.count, 20u);
    for (std::size_t i = 0; i < l.count; ++i)
        EXPECT_STREQ(event_number_value_name(l.pairs[i].value), l.pairs[i].name);
}

// A view of one event type: its default carries only its number; one made from another type's
// record keeps that record's bytes and is described as that record.
TEST(EventRecordText, ViewsKeepTheirRecordsBytes) {
    const event_view_t<event::F_TRANSLATION> fresh;
    EXPECT_EQ(fresh.w[0], 0x10u);
    EXPECT_EQ(fresh.w[1] | fresh.w[2] | fresh.w[3], 0u);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test; the
    // field list after the number is not compared.
    EXPECT_EQ(text(fresh, 0, 0x1).rfind("F_TRANSLATION:[ num_F_TRANSLATION ", 0), 0u) << text(fresh, 0, 0x1);
    const event_record_t other = record(sid(7) | 0x06, 1, 2, 3);
    // The template argument says F_TRANSLATION but the bytes carry number 0x06. The description
    // follows the number in the bytes, so the argument has no say once a view is built from a
    // record.
    const event_view_t<event::F_TRANSLATION> view(other);
    EXPECT_EQ(0, std::memcmp(view.w, other.w, sizeof other.w));
    // Equal size means the view adds no data of its own, so handing it on as a plain
    // event_record_t loses nothing.
    EXPECT_EQ(sizeof(event_record_t), sizeof view);
    EXPECT_EQ(text(view), "F_STREAM_DISABLED:[ num_F_STREAM_DISABLED StreamID:sid:7 ]");
}

TEST(EventRecordText, CompactLines) {
    struct row_t {
        event_record_t r;
        // Passed on as the override. With 0x2 the fetch abort shows only its 51-bit address, with
        // 0 it shows both address forms and the two fields after them.
        uint64_t flags;
        // Address fields print their position in the name. A "<<3" form drops the low three bits,
        // so 0x000F123456789ABF shows as 0xf123456789ab8; a page address prints its twelve low
        // bits as a fixed [000].
        const char* expected;
    };
    // The first two rows separate an empty record from a bad one. A word 0 of zero gives
    // <invalid-event> whatever the other words hold, while 0x100 also has event number 0 but a
    // further bit set, and is reported as bad number 0.
    const row_t rows[] = {
        {record(0, 5, 5, 5), 0, "<invalid-event>"},
        {record(0x100), 0, "<BAD-EVENT-NUM-0>"},
        {record(0x0C), 0, "<BAD-EVENT-NUM-12>"},
        {record(0xFF), 0, "<BAD-EVENT-NUM-255>"},
        {record(sid(3) | 0x01, bit(35), 0x1000), 0,
         "F_UUT:[ num_F_UUT SSV:0 SubstreamID:0 StreamID:sid:3 IMPDEF_reason_16:0 PnU:0 InD:0 RnW:1 "
         "InputAddr:0x0000000000001000 ]"},
        {record(sid(5) | 0x07, bit(35), 0xABC000), 0,
         "F_TRANSL_FORBIDDEN:[ num_F_TRANSL_FORBIDDEN StreamID:sid:5 RnW:1 InputAddr:0x0000000000abc000 ]"},
        {record(sid(7) | 0x06), 0, "F_STREAM_DISABLED:[ num_F_STREAM_DISABLED StreamID:sid:7 ]"},
        {record(sid(9) | (0x42u << 12) | bit(11) | 0x08), 0,
         "C_BAD_SUBSTREAMID:[ num_C_BAD_SUBSTREAMID SubstreamID:66 StreamID:sid:9 ]"},
        {record(sid(7) | (0xFFFFFull << 12) | 0x13, bit(33) | bit(35) | bit(39) | (1ull << 40) | bit(44)), 0,
         "F_PERMISSION:[ num_F_PERMISSION SSV:0 SubstreamID:1048575 StreamID:sid:7 STAG:0 Stall:0 PnU:1 InD:0 "
         "RnW:1 S2:1 NSIPA:0 CLASS:fault_TTD IMPDEF_16:0 InputAddr:0x0000000000000000 IPA_47_12:0x000000000[000] "
         "IPA_51_12:0x0000000000[000] TTRnW:1 ]"},
        {record(sid(33) | (5u << 12) | bit(11) | 0x03, 0, 0, 0x12345678), 0,
         "F_STE_FETCH:[ num_F_STE_FETCH SSV:1 SubstreamID:5 StreamID:sid:33 IMPDEF_reason_16:0 "
         "FetchAddr_47_3<<3:0x000012345678 FetchAddr_51_3<<3:0x0000012345678 AAAABBBB:0 eAbbccddEE:0 ]"},
        {record(0x25, 0, 0, 0x000F123456789ABFull), 0x2,
         "F_VMS_FETCH:[ num_F_VMS_FETCH SSV:0 SubstreamID:0 StreamID:sid:0 IMPDEF_reason_16:0 "
         "FetchAddr_51_3<<3:0xf123456789ab8 ]"},
        {record(0x26, 0, 0, 0x800), 0x4,
         "F_RPF:[ num_aAAbbCCdd SSV:0 SubstreamID:0 StreamID:sid:0 PnU:0 InD:0 RnW:0 bAAAADDDDD:0 "
         "InputAddr:0x0000000000000000 FinalAddr_51_12:0x00000000001[000] ]"},
        {record(sid(1) | 0x24, 0xFFull << 44 | bit(37) | bit(35), 0xFEDCBA9876543000ull), 0,
         "E_PAGE_REQUEST:[ num_E_PAGE_REQUEST SSV:0 SubstreamID:0 StreamID:sid:1 uX:0 uW:0 uR:1 pX:1 pW:0 pR:0 "
         "Span:255 InputAddr_63_12:0xfedcba9876543[000] ]"},
    };
    for (const row_t& row : rows)
        EXPECT_EQ(text(row.r, 0, row.flags), row.expected);
}

// Which revision's fields an F_TRANSLATION record shows, by override or by the thread's flags.
TEST(EventRecordText, PrintFlagsChooseTheRevisionsFields) {
    struct row_t {
        uint64_t flags;
        bool through_thread;
        // Sets record bit 102, the NSIPA bit. Of the two 0x2 rows, which differ in route as well,
        // NSIPA shows only in the one with this bit set; 0x1 and 0x8 hide it even when set.
        bool nsipa_bit;
        bool ipa47, nsipa, ipa51;
    };
    const row_t rows[] = {
        {0, false, false, true, true, true},   {0x1, false, false, true, false, false},
        {0x1, true, true, true, false, false}, {0x2, false, false, false, false, true},
        {0x2, true, true, false, true, true},  {0x4, false, false, false, true, true},
        {0x8, false, true, false, false, false},
    };
    for (const row_t& row : rows) {
        // The address 0x0000123456789000 gives nine hex digits in the 47-bit form and ten, with a
        // leading 0, in the 51-bit form, so the searches below tell the two apart.
        const event_record_t r = record(0x10, row.nsipa_bit ? bit(38) : 0, 0, 0x0000123456789000ull);
        std::string s;
        if (row.through_thread) {
            // The scope needs a name: an unnamed temporary would end before text() runs. The
            // override stays 0 here, so the fields shown come from the thread's flags.
            print_flags_scope_t scope(row.flags);
            s = text(r);
        } else {
            s = text(r, 0, row.flags);
        }
        const std::string at = "flags " + std::to_string(row.flags) + (row.through_thread ? " (thread)" : "");
        EXPECT_EQ(s.find("IPA_47_12:0x123456789[000]") != std::string::npos, row.ipa47) << at << ": " << s;
        EXPECT_EQ(s.find(" NSIPA:") != std::string::npos, row.nsipa) << at << ": " << s;
        EXPECT_EQ(s.find("IPA_51_12:0x0123456789[000]") != std::string::npos, row.ipa51) << at << ": " << s;
    }
    // Under 0x8 a walk abort loses both fetch address forms and keeps only the two fields behind
    // them, which then close the line.
    print_flags_scope_t scope(0x8);
    const std::string fetch = text(record(0x0B));
    EXPECT_EQ(fetch.find("FetchAddr"), std::string::npos) << fetch;
    EXPECT_NE(fetch.find("AAAABBBB:0 eAbbccddEE:0 ]"), std::string::npos) << fetch;
}

// Each level adds to the one before: 1 gives a line per field, 2 adds the description and the note
// on the field's bits, 3 adds a Properties block that ends in a blank line.
TEST(EventRecordText, DetailedLevels) {
    // A field with a fixed value gets a "const:" map of that value: 00000110 is 6, the number of
    // F_STREAM_DISABLED. It has no "@0" map because it already starts at bit 0.
    const std::string fault_num_note = std::string("        (8-bits , [7:0], @lsb:") + kBytePattern +
                                       " const:--------_--------_--------_--------_--------_--------_--------_00000110)\n";
    const std::string stream_note = std::string("        (32-bits , [63:32], @lsb:") + kStreamIdInPlace + " @0:" +
                                    kStreamIdAtZero + ")\n";
    const std::string level1 = "F_STREAM_DISABLED:-\n"
                               "    FaultNum: num_F_STREAM_DISABLED\n"
                               "    StreamID: StreamID:sid:7\n";
    const std::string level2 = "F_STREAM_DISABLED:-\n"
                               "    FaultNum: num_F_STREAM_DISABLED\n"
                               "        Fault number\n" +
                               fault_num_note +
                               "    StreamID: StreamID:sid:7\n"
                               "        Stream ID\n" +
                               stream_note;
    const std::string level3 = "F_STREAM_DISABLED:-\n"
                               "    FaultNum: num_F_STREAM_DISABLED\n"
                               "        Fault number\n" +
                               fault_num_note +
                               "        Properties:\n"
                               "            constant<0x0000000000000006>\n"
                               "            as<<some-type>>\n"
                               "            no_name\n"
                               "\n"
                               "    StreamID: StreamID:sid:7\n"
                               "        Stream ID\n" +
                               stream_note +
                               "        Properties:\n"
                               "            as<streamid_t>\n"
                               "\n";
    const event_record_t r = record(sid(7) | 0x06);
    EXPECT_EQ(text(r, 1), level1);
    EXPECT_EQ(text(r, 2), level2);
    EXPECT_EQ(text(r, 3), level3);

    // A one-bit field's note; a field without a description goes straight to its note; the
    // NSIPA description ends in its own line break.
    const std::string walk = text(record(bit(11) | 0x0B), 2);
    // Bit 11 is the fourth bit of the second-lowest byte, hence ----1--- in that group, and the
    // shifted map has it at the far right.
    EXPECT_NE(walk.find("    SSV: SSV:1\n        Substream Valid\n        (1-bit , bit[11], "
                        "@lsb:--------_--------_--------_--------_--------_--------_----1---_-------- "
                        "@0:--------_--------_--------_--------_--------_--------_--------_-------1)\n"),
              std::string::npos)
        << walk;
    // Note positions run through the whole record: bit[80] is 64 + 16, bit 16 of the second word,
    // and bit[102] is 64 + 38.
    EXPECT_NE(walk.find("    AAAABBBB: AAAABBBB:0\n        (1-bit , bit[80], "), std::string::npos) << walk;
    EXPECT_NE(walk.find("Non-Secure-IPA space\n\n        (1-bit , bit[102], "), std::string::npos) << walk;
    EXPECT_EQ(walk.substr(walk.size() - 2), ")\n") << "no closing bracket above level 0";
}

// The three fetch aborts share one body: only the name and number differ.
TEST(EventRecordText, FetchAbortsShareTheirFields) {
    const uint64_t body = sid(4) | (3u << 12) | bit(11);
    std::string forms[3];
    const uint8_t numbers[] = {0x03, 0x09, 0x25};
    for (int i = 0; i < 3; ++i) {
        forms[i] = text(record(body | numbers[i], bit(16), 0, 0x8000));
        // Cuts off the name and number, the parts that may differ. Should " SSV:" be absent, find
        // gives npos and substr throws, so the test fails instead of comparing nothing.
        forms[i] = forms[i].substr(forms[i].find(" SSV:"));
    }
    EXPECT_EQ(forms[0], forms[1]);
    EXPECT_EQ(forms[0], forms[2]);
    // Bit 16 of the second word must appear as AAAABBBB:1, which proves the three equal strings
    // really carry the fields under comparison.
    EXPECT_NE(forms[0].find("AAAABBBB:1"), std::string::npos) << forms[0];
}

// The revision gates of the second group: 0x1 keeps only the 47-bit forms, 0x8 only the fields
// of the later revisions' own bits; the page request's bit 100 belongs to no field.
TEST(EventRecordText, SecondGroupFollowsTheRevisionGates) {
    // Bit 38 sets NSIPA, yet the 0x8 line below omits the field: the gate decides by revision, not
    // by the value stored.
    const event_record_t permission = record(0x13, bit(38), 0, 0x0000123456789000ull);
    // Bit 40 is the low bit of the two-bit field at [105:104], so it prints 1. The 0x800 is bit
    // 11, the lowest bit of FinalAddr, so that field prints 1 followed by [000].
    const event_record_t rpf = record(0x26, bit(40), 0, 0x800);
    EXPECT_EQ(text(permission, 0, 0x8),
              "F_PERMISSION:[ num_F_PERMISSION SSV:0 SubstreamID:0 StreamID:sid:0 STAG:0 Stall:0 PnU:0 InD:0 RnW:0 "
              "S2:0 CLASS:fault_CD IMPDEF_16:0 InputAddr:0x0000000000000000 TTRnW:0 ]");
    EXPECT_EQ(text(rpf, 0, 0x1),
              "F_RPF:[ num_aAAbbCCdd SSV:0 SubstreamID:0 StreamID:sid:0 PnU:0 InD:0 RnW:0 InputAddr:0x0000000000000000 ]");
    EXPECT_EQ(text(rpf, 0, 0x8),
              "F_RPF:[ num_aAAbbCCdd SSV:0 SubstreamID:0 StreamID:sid:0 PnU:0 InD:0 RnW:0 bAAAADDDDD:1 "
              "InputAddr:0x0000000000000000 FinalAddr_51_12:0x00000000001[000] ]");
    EXPECT_EQ(text(record(0x24, bit(36))),
              "E_PAGE_REQUEST:[ num_E_PAGE_REQUEST SSV:0 SubstreamID:0 StreamID:sid:0 uX:0 uW:0 uR:0 pX:0 pW:0 pR:0 "
              "Span:0 InputAddr_63_12:0x0000000000000[000] ]");
    const std::string detail = text(rpf, 2, 0x4);
    // Word 3 starts at record bit 192, so [243:203] is its bits 51 down to 11: 41 bits.
    EXPECT_NE(detail.find("    FinalAddr_51_12: FinalAddr_51_12:0x00000000001[000]\n        (41-bits , [243:203], @lsb:"),
              std::string::npos)
        << detail;
    EXPECT_NE(detail.find("    bAAAADDDDD: bAAAADDDDD:1\n        (2-bits , [105:104], @lsb:"), std::string::npos) << detail;
}

// Each type's describer prints its fields alone, the text the record printer puts between the
// name and the brackets; F_STREAM_DISABLED and C_BAD_SUBSTREAMID have whole-record printers, the
// second always compact through a context of its own.
TEST(EventRecordText, DescribersAndWholeRecordPrinters) {
    using describer_t = std::ostream& (*)(const bitfield_describe_context_t&);
    const struct {
        describer_t describe;
        event_record_t r;
    } rows[] = {
        {describe_F_UUT, record(sid(3) | 0x01, bit(35), 0x1000)},
        {describe_C_BAD_STREAMID, record(sid(4) | 0x02)},
        {describe_F_STE_FETCH, record(sid(33) | (5u << 12) | bit(11) | 0x03, 0, 0, 0x8008)},
        {describe_C_BAD_STE, record(sid(5) | 0x04)},
        {describe_F_BAD_ATS_TREQ, record(sid(6) | 0x05, bit(31), 0x2000)},
        {describe_F_TRANSL_FORBIDDEN, record(sid(7) | 0x07, bit(35), 0x3000)},
        {describe_F_CD_FETCH, record(sid(8) | 0x09, 0, 0, 0x40)},
        {describe_C_BAD_CD, record(sid(9) | 0x0A)},
        {describe_F_WALK_EABT, record(sid(1) | 0x0B, bit(39), 0x5000, 0x98)},
        {describe_F_TRANSLATION, record(sid(2) | 0x10, 0, 0x6000, 0x7000)},
        {describe_F_ADDR_SIZE, record(sid(2) | 0x11)},
        {describe_F_ACCESS, record(sid(2) | 0x12)},
        {describe_F_PERMISSION, record(sid(7) | (0xFFFFFu << 12) | 0x13, bit(33) | bit(35) | bit(39) | bit(40))},
        {describe_F_TLB_CONFLICT, record(sid(3) | 0x20)},
        {describe_F_CFG_CONFLICT, record(sid(3) | 0x21)},
        {describe_E_PAGE_REQUEST, record(sid(3) | 0x24)},
        {describe_F_VMS_FETCH, record(sid(3) | 0x25, 0, 0, 0x80)},
        {describe_F_RPF, record(sid(3) | 0x26)},
    };
    // Each describer is checked against the full line cut from the same record, so a new field
    // needs no new expected text here. It must still leave a space after its last field, because
    // only "]" is added when the line is rebuilt.
    for (const auto& row : rows) {
        const std::string whole = text(row.r);
        const std::string name = event_name(row.r.type());
        // The 3 covers ":[ ". The assertion stops the test before a wrong name is used to rebuild
        // the line.
        ASSERT_EQ(whole.compare(0, name.size() + 3, name + ":[ "), 0) << whole;
        std::ostringstream os;
        bitfield_describe_context_t c;
        c.record = &row.r;
        c.os = &os;
        row.describe(c);
        EXPECT_EQ(name + ":[ " + os.str() + "]", whole) << name;
    }
    EXPECT_EQ(make_default_describe_indent(), "    ");

    const event_record_t bad_ssid = record(sid(9) | (0x42u << 12) | bit(11) | 0x08);
    const std::string compact = "C_BAD_SUBSTREAMID:[ num_C_BAD_SUBSTREAMID SubstreamID:66 StreamID:sid:9 ]";
    // The level in the context must not reach this printer: 1 and 3 give the same single line as
    // 0.
    for (uint32_t level : {0u, 1u, 3u})
        EXPECT_EQ(text(bad_ssid, level), compact) << level;
    std::ostringstream own;
    print_C_BAD_SUBSTREAMID(bad_ssid, own);
    EXPECT_EQ(own.str(), compact);

    const event_record_t disabled = record(sid(7) | 0x06);
    bitfield_describe_context_t c;
    c.record = &disabled;
    std::ostringstream os;
    print_F_STREAM_DISABLED(c, os);
    EXPECT_EQ(os.str(), "F_STREAM_DISABLED:[ num_F_STREAM_DISABLED StreamID:sid:7 ]");
    // The printer points the caller's context at the stream it was given and leaves it so; the
    // stream must outlive any later use of that context.
    EXPECT_EQ(c.os, &os);
}
