// Printers, random draws, parameter readers, the assertion reporter, the intrusive list and the
// translation helpers of the SMMU family.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "mfw/singleton.h"
#include "smmu/assert.h"
#include "smmu/indenting_cerr.h"
#include "smmu/intrusive_list.h"
#include "smmu/trace_classes.h"
#include "smmu/parameters.h"
#include "smmu/printers.h"
#include "smmu/random.h"
#include "smmu/translation_helpers.h"

using namespace SMMU;

namespace {

// Runs a printer on a fresh stream and returns the text, so flags or fill one printer leaves
// behind can't reach the next row of a table.
template <class F>
std::string printed(F f) {
    std::ostringstream os;
    f(os);
    return os.str();
}

// Puts a backslash before each character that is special in a regular expression, so that a
// literal block can serve as a death test's pattern: "10[" becomes "10\[". Without it the
// brackets, stars and dots of the expected text would match other output or not compile.
std::string escaped(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (std::strchr("\\^$.|?*+()[]{}", c))
            r += '\\';
        r += c;
    }
    return r;
}

TEST(Random, DrawsFollowTheRecurrence) {
    // From state 0 the draw has bit 31 alone set, so one 32-bit draw takes more than one step of
    // the recurrence.
    uint64_t s = 0;
    EXPECT_EQ(random32(s), 0x80000000u) << "the first step gives 11, bit 31 comes from the second";
    // Two equal states go forward side by side, one per implementation. Comparing eight draws in a
    // row also shows that both leave the same state behind, not just the same first number.
    uint64_t a = 0x1234ABCD330Eull, b = a;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(random32(a), pv::drand48Draw(b));
    uint64_t c = 0x1234ABCD330Eull, d = c;
    // The first draw is the high word. Separate declarators are evaluated left to right; both
    // calls inside one expression could run in either order and swap the halves.
    const uint64_t hi = random32(d), lo = random32(d);
    EXPECT_EQ(random64_rand48(c), (hi << 32) | lo);
    // The 64-bit draw must use up exactly two 32-bit draws, or sequences mixing the two widths
    // would drift apart.
    EXPECT_EQ(c, d);
    // The seed becomes the upper 32 bits of the 48-bit state, above the fixed low word 0x330E, as
    // srand48 does it.
    EXPECT_EQ(rand48_seed_state(0x12345678), 0x12345678330Eull);
}

TEST(Printers, IdentifiersAndNames) {
    // In a stream tag bit 63 selects "ns", the stream number starts at bit 24, and bit 20 drops
    // the ssid part: (5 << 24) | (1 << 20) | 3 prints "s-sid:5". The invalid value differs by
    // kind: all ones is invalid for a stream tag and an entry id, but for a command id it is
    // 0x7FFFFFFFFFFFFFFF, and all ones there is a valid non-secure id.
    struct Row {
        std::string got, want;
    } rows[] = {
        {printed([](std::ostream& o) { print_streamtag((1ull << 63) | (5ull << 24) | 3, o); }), "ns-sid:5-ssid:3"},
        {printed([](std::ostream& o) { print_streamtag((5ull << 24) | 3, o); }), "s-sid:5-ssid:3"},
        {printed([](std::ostream& o) { print_streamtag((5ull << 24) | (1u << 20) | 3, o); }), "s-sid:5"},
        {printed([](std::ostream& o) { print_streamtag(~0ull, o); }), "streamtag:invalid"},
        {printed([](std::ostream& o) { print_cmd_id(0x7FFFFFFFFFFFFFFFull, o); }), "cmd_id:invalid"},
        {printed([](std::ostream& o) { print_cmd_id(~0ull, o); }), "ns_cmd_id:9223372036854775807"},
        {printed([](std::ostream& o) { print_cmd_id(12, o); }), "s_cmd_id:12"},
        {printed([](std::ostream& o) { print_entry_id(0x8000000000000004ull, o); }), "debug_entry_id:4"},
        {printed([](std::ostream& o) { print_entry_id(~0ull, o); }), "entry_id:invalid"},
        {printed([](std::ostream& o) { print_entry_id(9, o); }), "entry_id:9"},
        {printed([](std::ostream& o) { print_trans_id(0x8000000000000007ull, o); }), "trans_id_dbg:7"},
        {printed([](std::ostream& o) { print_trans_id(7, o); }), "trans_id:7"},
        {printed([](std::ostream& o) { print_vmid(0xFFFF, o); }), "vmid:65535"},
        {printed([](std::ostream& o) { print_ras_record_address({3, 4}, o); }), "node_id:3-record_index_in_node:4"},
        {printed([](std::ostream& o) { print_ras_record_address({kRasInvalid, kRasInvalid}, o); }),
         "invalid-node_id-invalid-record_index_in_node"},
        {printed([](std::ostream& o) { print_ras_group_id(kRasInvalid, o); }), "invaild-group_id"},
        {printed([](std::ostream& o) { print_ras_group_id(2, o); }), "group_id:2"},
        {printed([](std::ostream& o) { print_ttendian_name(2, o); }), "ttendian_le"},
        {printed([](std::ostream& o) { print_ttendian_name(4, o); }), "<unknown>"},
        {printed([](std::ostream& o) { print_strw_name(1, o); }), "strw_el3"},
        {printed([](std::ostream& o) { print_tg0_name(2, o); }), "tg_16KiB"},
        {printed([](std::ostream& o) { print_tg1_name(0, o); }), "tg1_reserved"},
        {printed([](std::ostream& o) { print_oas_name(6, o); }), "oas_52bits"},
        {printed([](std::ostream& o) { print_oas_name(7, o); }), "<unknown>"},
        {smmu_counter_name(0x60), "num_CMD_TLBI_SNH_ALL"},
        {smmu_counter_name(0x46), "num_CMD_SYNC"},
        {smmu_counter_name(0x14), "<unknown>"},
        {smmu_counter_name(0), "<unknown>"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.got, r.want);
}

TEST(Printers, PropertiesTrailersAndFormatSaver) {
    std::ostringstream os;
    // The third member is the indent that begins each non-blank line of a trailer, here six
    // blanks. A trailer ends in an empty line, so consecutive ones join without a separator.
    describer_context_t c{os, "  ", "      "};
    describe_properties_none(c);
    print_ox_property(c);
    print_really_silent_property(c);
    describe_properties_list(c);
    describe_properties_list_no_name(c);
    describe_properties_print_if_non_zero(c);
    describe_properties_backported_feature(c);
    EXPECT_EQ(os.str(), "      Properties:\n\n"
                        "      Properties:\n      Ox\n\n"
                        "      Properties:\n      really_silent\n\n"
                        "      Properties:\n      as<<some-type>>\n\n"
                        "      Properties:\n      as<<some-type>>\n      no_name\n\n"
                        "      Properties:\n      print_if_non_zero_and_current_print_flags<0x0000000000000006>\n\n"
                        "      Properties:\n      print_non_zero_backported_feature_or_always_print_if_available_"
                        "version<0x0000000000000002,0x0000000000000004>\n\n");
    // The diagnostic printers' names write the same trailers.
    const struct {
        const char* name;
        std::ostream& (*named)(describer_context_t&);
        const char* text;
    } names[] = {
        {"print_no_properties", print_no_properties, "      Properties:\n\n"},
        {"print_properties_as_type", print_properties_as_type, "      Properties:\n      as<<some-type>>\n\n"},
        {"print_properties_as_type_no_name", print_properties_as_type_no_name,
         "      Properties:\n      as<<some-type>>\n      no_name\n\n"},
        {"describe_properties_print_if_non_zero6", describe_properties_print_if_non_zero6,
         "      Properties:\n      print_if_non_zero_and_current_print_flags<0x0000000000000006>\n\n"},
    };
    for (const auto& n : names) {
        std::ostringstream one;
        one << std::dec;
        describer_context_t d{one, "  ", "      "};
        n.named(d);
        EXPECT_EQ(one.str(), n.text) << n.name;
    }
    std::ostringstream f;
    {
        // The saver puts the format back in its destructor, so the inner block has to close before
        // the number is written. With hex and '*' still in force, 255 at width 4 would read "**ff"
        // instead of " 255".
        saved_stream_format_t saved(f);
        f << std::hex << std::setfill('*');
    }
    f.width(4);
    f << 255;
    EXPECT_EQ(f.str(), " 255");
}

TEST(Printers, CheckPointSecureAddressAndIndent) {
    // The low word is the source line and the high word a count, each padded to five columns; here
    // the count is printed as it stands.
    EXPECT_EQ(printed([](std::ostream& o) { print_check_point(o, (2ull << 32) | 10); }), "   10[    2] ");
    std::ostringstream os;
    // The caller's upper case reaches the digits (ABC) but not the "0x" prefix. The 31 after it
    // must come out decimal, which shows that the base was put back.
    os << std::uppercase;
    print_secure_address(os, {0x40, true});
    os << " ";
    print_secure_address(os, {0xabc, false});
    os << " " << 31;
    EXPECT_EQ(os.str(), "ns-0x0000000000000040 s-0x0000000000000ABC 31");
    // The caller's fill, width and base are the next number's.
    for (const bool ns : {true, false}) {
        std::ostringstream pending;
        // A width lasts for one output only, so the printer has to set it aside and hand it back.
        // The address keeps its 16 digits; the first 9, octal 11, is then left-aligned in six
        // columns as "11****", and the second 9 has no width left.
        pending << std::oct << std::left << std::setfill('*') << std::setw(6);
        print_secure_address(pending, {0x40, ns});
        pending << 9 << "|" << 9;
        EXPECT_EQ(pending.str(), std::string(ns ? "ns-" : "s-") + "0x000000000000004011****|11");
    }
    std::string indent = make_indent();
    EXPECT_EQ(indent, "    ");
    // One step adds eight blanks to the initial four.
    EXPECT_EQ(append_indent_step(indent), std::string(12, ' '));
}

TEST(AssertDeathTest, FailedCheckWritesOneLineAndAborts) {
    // The high word counts evaluations with the current one included, and the message shows the
    // earlier ones: 3 prints as 2. The anchors make the pattern cover all that the dying process
    // writes to standard error.
    EXPECT_DEATH(smmu_assert_failed("f", 10, (3ull << 32) | 10, "x == 1"),
                 "^f:10:    10\\[    2\\] : ASSERT failed: x == 1 is not true\n$");
}

// Gets back the pointer given at registration as untyped data, so it may only be registered with
// the address of an int.
void printer_one(void* d) { std::cerr << "one " << *static_cast<int*>(d) << "\n"; }
void printer_two(void*) { std::cerr << "two\n"; }

// The context-printer list is in the singleton table from the program's start-up on, with
// this program's reference, and empty.
TEST(Assert, ContextPrinterListIsObtainedWhileTheProgramLoads) {
    const char* key = typeid(std::vector<mfw::handler_record_t>).name();
    EXPECT_EQ(mfw::singletonUsageCount(key), 1u);
    EXPECT_EQ(mfw::singletonLookup(key, false), static_cast<void*>(&mfw::get_handler_records()));
    // googletest runs suites whose names end in DeathTest before the others, so this also depends
    // on the context-printer test having cleared the list.
    EXPECT_TRUE(mfw::get_handler_records().empty());
}

TEST(AssertDeathTest, ContextPrintersRunFirstInOrder) {
    static int data = 7, other = 8;
    // Registration order is print order. The third record shares its function with the first, so a
    // removal has to match both function and data to hit the right one.
    mfw::add_handler_record(&printer_one, &data);
    mfw::add_handler_record(&printer_two, nullptr);
    mfw::add_handler_record(&printer_one, &other);
    mfw::remove_handler_record(&printer_one, &data + 1);  // same function, other data: stays
    mfw::remove_handler_record(&printer_one, &other);
    EXPECT_EQ(mfw::get_handler_records().size(), 2u);
    // The expected block has "one 7" and "two" but no "one 8", so the removed record doesn't run.
    // The assertion's own line comes after the closing rule, with count 0 for a high word of 1.
    const std::string block = "*** ------------------------- ASSERT FAILED ----------------------- ***\n"
                              "one 7\ntwo\n"
                              "*** --------------------------------------------------------------- ***\n"
                              "g.cpp:5:     5[    0] : ASSERT failed: ok is not true\n";
    EXPECT_DEATH(smmu_assert_failed("g.cpp", 5, (1ull << 32) | 5, "ok"), "^" + escaped(block) + "$");
    // The death happens in a child process, so this process still holds both records. Left there,
    // they would break the empty-list check and print in later assertion failures.
    mfw::get_handler_records().clear();
}

TEST(AssertDeathTest, MacroCountsEvaluationsOfItsSite) {
    // The lambda gives the macro a single place in the source, so all calls share one counter.
    // Writing the macro out once per call would start a counter for each.
    auto check = [](int v) { SMMU_ASSERT(v < 3); };
    check(0);
    check(1);
    check(2);
    EXPECT_DEATH(check(3), "ASSERT failed: v < 3 is not true");
    // Shows 3 again: the failing call before it counted only in its child process, so here too
    // three evaluations have gone before.
    EXPECT_DEATH(check(3), "\\[    3\\] : ASSERT");
}

TEST(AssertDeathTest, TextCheckQuotesBothTexts) {
    // Equal texts must return quietly; an abort here would end the whole test program.
    smmu_assert_text_equal("t.cpp", 4, (1ull << 32) | 4, "same", "same");
    const std::string rule(70, '-');
    // Each line of a text is quoted by itself, with its newline spelled out as \n inside the
    // quotes, so a missing or extra line end is visible. The expected text comes first in the
    // output although it is the last argument.
    const std::string block = rule + "\nt.cpp:4:     4[    0] : Expected:-\n" + rule + "\n\"ab\\n\"\n\"cd\"\n" + rule +
                              "\nBut got:-\n" + rule + "\n\"ab\\n\"\n\"ce\"\n" + rule + "\n";
    EXPECT_DEATH(smmu_assert_text_equal("t.cpp", 4, (1ull << 32) | 4, "ab\nce", "ab\ncd"), "^" + escaped(block) + "$");
}

// The checkout's readers against the conversions written down for them; `documented` is the
// other reading where the two differ.
TEST(Parameters, ReadersAgainstTheDocumentedConversions) {
    enum Kind { Bool, U32, U64, Str };
    struct Row {
        Kind kind;
        // Null and "" are different cases: null leaves the key out and brings the default, while
        // "" is a present value.
        const char* text;  // null: absent
        uint64_t got;
        uint64_t documented;
    };
    // No row's text converts to 77, so a reader that wrongly falls back on its default can't pass
    // by chance.
    const uint64_t dflt = 77;
    // The number readers go by prefix: "0x10" is 16, "010" is octal 8, "12abc" stops at 12 and
    // "abc" gives 0. The boolean reader compares the whole text, so " 0" with its blank is true.
    // Its empty text is false even though the default passed in is true.
    const Row rows[] = {
        {Bool, nullptr, 1, 1}, {U32, nullptr, dflt, dflt}, {U64, nullptr, dflt, dflt},
        {Bool, "TRUE", 1, 1}, {Bool, "True", 1, 1}, {Bool, "true", 1, 1},
        {U32, "TRUE", 1, 1}, {U32, "True", 1, 1}, {U64, "true", 1, 1},
        {Bool, "FALSE", 0, 0}, {Bool, "False", 0, 0}, {Bool, "0", 0, 0},
        {Bool, "no", 1, 1},  // only the three false forms read false
        {Bool, "off", 1, 1}, {Bool, " 0", 1, 1}, {Bool, "2", 1, 1}, {Bool, "abc", 1, 1},
        {Bool, "", 0, 0},
        {U32, "0x10", 16, 16}, {U32, "010", 8, 8}, {U32, "12abc", 12, 12}, {U32, "abc", 0, 0},
        {U32, "-1", 0xFFFFFFFF, 0xFFFFFFFF},  // the low 32 bits of strtoul's value
        {U64, "-1", ~0ull, ~0ull},
        {U32, "4294967296", 0, 0},  // cut to 32 bits, not clamped
        {U64, "4294967296", 1ull << 32, 1ull << 32},
        {U32, "", 0, 0},  // present: its value, not the default
        {U64, "", 0, 0},
    };
    for (const Row& r : rows) {
        mfw::Params p;
        if (r.text)
            p["x"] = r.text;
        // All results are widened to 64 bits for one comparison. A 32-bit "-1" therefore has to
        // arrive as 0xFFFFFFFF, without the sign spread upwards.
        uint64_t v = 0;
        switch (r.kind) {
        case Bool: v = getBoolParameter(p, "x", true); break;
        case U32: v = getUInt32Parameter(p, "x", uint32_t(dflt)); break;
        case U64: v = getULongParameter(p, "x", dflt); break;
        case Str: break;
        }
        EXPECT_EQ(v, r.got) << r.kind << " \"" << (r.text ? r.text : "(absent)") << "\"";
        // The component's names for the readers answer the same.
        uint64_t w = 0;
        switch (r.kind) {
        case Bool: w = read_bool_parameter(p, "x", true); break;
        case U32: w = read_int_parameter(p, "x", uint32_t(dflt)); break;
        case U64: w = read_u64_parameter(p, "x", dflt); break;
        case Str: break;
        }
        EXPECT_EQ(w, r.got) << r.kind << " \"" << (r.text ? r.text : "(absent)") << "\"";
    }
    mfw::Params p{{"s", ""}};
    EXPECT_EQ(getStringParameter(p, "s", "d"), "");
    EXPECT_EQ(getStringParameter(p, "t", "d"), "d");
    EXPECT_EQ(read_string_parameter(p, "s", "d"), "");
    EXPECT_EQ(read_string_parameter(p, "t", "d"), "d");
    // The text reader takes its default over: answered, it is left empty; else kept.
    std::string mine = "mine";
    // The key is present, so the default must stay untouched. This holds only if the reader takes
    // it by reference; a by-value parameter would be move-constructed from it at the call,
    // whatever the outcome.
    EXPECT_EQ(getStringParameter(p, "s", std::move(mine)), "");
    EXPECT_EQ(mine, "mine");
    EXPECT_EQ(getStringParameter(p, "t", std::move(mine)), "mine");
    EXPECT_EQ(mine, "");
    // No reader tells of a malformed value.
    testing::internal::CaptureStderr();
    p["b"] = "abc";
    // The default is false, so a true answer comes from the text itself.
    EXPECT_TRUE(getBoolParameter(p, "b", false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TranslationHelpers, TransactionIdentifiers) {
    trans_id_counters_t c;
    // A stale value that the initialisation has to overwrite: the first identifier must be 0, not
    // 5.
    c.next_normal = 5;
    init_trans_id_counters(c);
    EXPECT_EQ(allocate_trans_id(c, false), 0u);
    // Debug identifiers have bit 63 set and a counter of their own. The calls alternate to show
    // that neither sequence uses up the other's numbers.
    EXPECT_EQ(allocate_trans_id(c, true), 1ull << 63);
    EXPECT_EQ(allocate_trans_id(c, false), 1u);
    EXPECT_EQ(allocate_trans_id(c, true), (1ull << 63) + 1);
}

TEST(TranslationHelpers, TaggedRanges) {
    tagged_address_range_t r{0x1000, ~0ull, 0x1200000000000123ull};
    const tagged_address_range_t same = clip_tagged_range(r, false, false);
    EXPECT_EQ(same.lo, 0x1000u);
    EXPECT_EQ(r.hi, ~0ull) << "no flags: nothing clipped";

    // Clips to the addresses that share the top byte of r.addr. The argument is narrowed in place
    // and keeps that byte, 0x12, while the result is the same window with the byte removed:
    // 0x1200000000000123 becomes 0x123.
    tagged_address_range_t s = clip_tagged_range(r, true, false);
    EXPECT_EQ(r.lo, 0x1200000000000000ull);
    EXPECT_EQ(r.hi, 0x12FFFFFFFFFFFFFFull);
    EXPECT_EQ(s.lo, 0u);
    EXPECT_EQ(s.hi, 0x00FFFFFFFFFFFFFFull);
    EXPECT_EQ(s.addr, 0x123u);

    // The address has top byte 0x01, so 0x10 to 0x20 shares nothing with its window. No overlap is
    // written as lo 1, hi 0. The result's top byte becomes 0xFF in both bounds alike, so lo still
    // exceeds hi by one and the range still counts as empty.
    tagged_address_range_t e{0x10, 0x20, 0x0180000000000000ull};  // outside the window
    tagged_address_range_t x = clip_tagged_range(e, false, true);
    EXPECT_EQ(x.lo, 1ull | 0xFF00000000000000ull);
    EXPECT_EQ(x.hi, 0xFF00000000000000ull);
    EXPECT_EQ(x.addr, 0xFF80000000000000ull);
    EXPECT_EQ(e.lo, 1u);
    EXPECT_TRUE(x.empty());

    // The overlap of the two ranges is 0x1800 to 0x1FFF, and the input is cut down to it. The
    // output is that overlap moved by m.addr - m.lo = 0x7F000: 0x1800 becomes 0x80800 and 0x1FFF
    // becomes 0x80FFF.
    tagged_address_range_t m{0x1000, 0x1FFF, 0x80000}, in{0x1800, 0x27FF, 0x1800}, out{};
    map_range_through(m, false, false, in, out);
    EXPECT_EQ(out.lo, 0x80800u);
    EXPECT_EQ(out.hi, 0x80FFFu);
    EXPECT_EQ(in.lo, 0x1800u);
    EXPECT_EQ(in.hi, 0x1FFFu);

    tagged_address_range_t far{0x9000, 0x9FFF, 0x9000};
    map_range_through(m, false, false, far, out);
    // Without an overlap the pair 1, 0 is still moved by the offset, giving 0x7F001 and 0x7F000.
    // So emptiness has to be tested as lo above hi, not by looking for the pair 1, 0.
    const uint64_t delta = 0x80000 - 0x1000;
    EXPECT_EQ(out.lo, 1 + delta);
    EXPECT_EQ(out.hi, delta);
    EXPECT_EQ(far.lo, 1u);
    EXPECT_EQ(far.hi, 0u);

    // Two empty ranges: nothing to align, and the marker pair must survive.
    tagged_address_range_t a{1, 0, 5}, b{1, 0, 9};
    realign_range_to(a, b);
    EXPECT_EQ(a.lo, 1u);
    tagged_address_range_t c{0x1000, 0x1FFF, 0x1800}, d{0x4000, 0x4FFF, 0x4800};
    realign_range_to(c, d);
    EXPECT_EQ(c.lo, 0x1000u) << "equal sizes: unchanged";
    // Here the sizes differ, 0x800 against 0x1000, so g takes its extent from d. d begins 0x800
    // below its own address, and so g begins at 0x1800 - 0x800 = 0x1000.
    tagged_address_range_t g{0x1000, 0x17FF, 0x1800};
    realign_range_to(g, d);
    EXPECT_EQ(g.lo, 0x4000u + 0x1800 - 0x4800);

    // What counts is where the address lies within its range, not the absolute values. The first
    // pair has the address 0x100 above lo on both sides; in the last it is 0x100 against 0x101.
    EXPECT_TRUE(same_range_layout({0x1000, 0x1FFF, 0x1100}, {0x5000, 0x5FFF, 0x5100}));
    EXPECT_FALSE(same_range_layout({0x1000, 0x1FFF, 0x1100}, {0x5001, 0x6000, 0x5101 + 0x1000 - 1}));
    EXPECT_FALSE(same_range_layout({0x1000, 0x1FFF, 0x1100}, {0x5000, 0x5FFF, 0x5101}));

    std::ostringstream os;
    // The address is padded to 16 digits while the bounds are bare hex; the 12 that follows shows
    // decimal restored.
    print_tagged_address_range(os, {0x1000, 0x1fff, 0x1000});
    os << " " << 12;
    EXPECT_EQ(os.str(), "0x0000000000001000-[1000, 1fff] 12");

    // Whatever the caller's stream was left with, the form stays; the stream gets its own back,
    // a pending width included.
    struct stream_case_t {
        // `after` is how 171 prints in the caller's own format once the range is out: 0XAB with
        // upper case, base prefix and hex, or **171 with the width of five still pending.
        const char* what;
        std::function<void(std::ostream&)> set;
        const char* after;
    } const streams[] = {
        {"upper case and a base", [](std::ostream& s) { s << std::uppercase << std::showbase << std::hex; }, "0XAB"},
        {"a width and a fill", [](std::ostream& s) { s << std::setw(5) << std::setfill('*'); }, "**171"},
    };
    for (const stream_case_t& c : streams) {
        SCOPED_TRACE(c.what);
        std::ostringstream s;
        c.set(s);
        print_tagged_address_range(s, {0xabc000, 0xabcfff, 0xabc000}) << 171;
        EXPECT_EQ(s.str(), std::string("0x0000000000abc000-[abc000, abcfff]") + c.after);
    }
}

TEST(TranslationHelpers, StagePermissions) {
    // The request's first attribute is privilege, the second instruction access. Stage 1 holds the
    // data group in bits 2:0 and the instruction group in bits 5:3, so 0x38 read as data gives 0.
    // Bit 4 of the result follows the request, not the override: INSTCFG 3 on a data request
    // yields 0x07, a true instruction request 0x17.
    struct Row {
        permission_inputs_t t;
        incoming_attributes_t a;
        bool present, overrides, ignore_s2;
        uint8_t want, want_denying;
    } rows[] = {
        // bypass: 6 whatever the words say
        {{2, true, 0, true, 0, 0, 0}, {}, false, false, false, 6, 0},
        // data group, no stage 2: P = stage 1; priv from the request
        {{4, true, 0x07, false, 0, 0, 0}, {true, false}, true, false, false, 0x07, 0},
        {{4, true, 0x07, false, 0, 0, 0}, {false, false}, true, false, false, 0x06, 0},
        // instruction request: group [5:3] and bit 4 set
        {{4, true, 0x38, false, 0, 0, 0}, {true, true}, true, false, false, 0x17, 0},
        // INSTCFG 3 with overrides: instruction group although the request says data
        {{4, true, 0x38, false, 0, 3, 0}, {true, false}, true, true, false, 0x07, 0},
        // INSTCFG 1 with overrides: the request decides
        {{4, true, 0x38, false, 0, 1, 0}, {true, false}, true, true, false, 0x00, 0},
        // denying: stage 2 has bit 0 without bit 2
        {{6, true, 0x07, true, 0x01, 0, 0}, {true, false}, true, false, false, 0x00, 2 + 4},
        // the same with stage 2 ignored
        {{6, true, 0x07, true, 0x01, 0, 0}, {true, false}, true, false, true, 0x07, 0},
        // PRIVCFG 3: bit 2 from P0
        {{4, true, 0x01, false, 0, 0, 3}, {true, false}, true, true, false, 0x05, 0},
        // PRIVCFG 2: bit 0 from P2 and priv
        {{4, true, 0x04, false, 0, 0, 2}, {true, false}, true, true, false, 0x05, 0},
    };
    for (const Row& r : rows) {
        // A non-zero start value shows that the output is written on each path, also where nothing
        // is denied and 0 is expected.
        uint8_t denying = 0xAA;
        EXPECT_EQ(combine_stage_permissions(r.t, r.a, r.present, denying, r.overrides, r.ignore_s2), r.want)
            << "state " << r.t.state << " s1 " << r.t.stage1_perms;
        EXPECT_EQ(denying, r.want_denying) << "state " << r.t.state << " s1 " << r.t.stage1_perms;
    }
    permission_inputs_t t;
    // With overrides on, 3 forces instruction and 2 forces data, whatever the request says, while
    // 1 leaves it to the request. The last check has the third argument false: the request's
    // instruction attribute is then not consulted and the access counts as data.
    t.instcfg = 3;
    EXPECT_TRUE(effective_instruction_access(t, {}, false, true));
    t.instcfg = 2;
    EXPECT_FALSE(effective_instruction_access(t, {false, true}, true, true));
    t.instcfg = 1;
    EXPECT_TRUE(effective_instruction_access(t, {false, true}, true, true));
    EXPECT_FALSE(effective_instruction_access(t, {false, true}, false, true));
}

// Builds a transaction with a hand-filled event record. The record is little-endian, so bit n lies
// in byte n / 8: bit 103 is the top bit of byte 12, and bits 105:104 are the low two of byte 13.
atos_transaction_t atos(uint32_t kind, uint32_t state, uint8_t config, bool s2applied, uint8_t event, bool s2,
                        uint32_t cls) {
    atos_transaction_t t;
    t.kind = kind;
    t.state = state;
    t.ste = 0;
    t.ste_config = config;
    t.stage2_applied = s2applied;
    t.event_record[0] = event;
    t.event_record[12] = uint8_t((s2 ? 0x80 : 0) | 0x40);  // S2 (bit 103) and bit 102
    t.event_record[13] = uint8_t(cls);                      // CLASS, bits 105:104
    // The low 12 bits, 0xABC, are deliberately not zero: the expected fault value holds the
    // address with them cleared.
    const uint64_t ipa = 0x0000123456789ABCull;             // double word 3
    for (int i = 0; i < 8; ++i)
        t.event_record[24 + i] = uint8_t(ipa >> (8 * i));
    return t;
}

TEST(TranslationHelpers, AtosFaultValues) {
    const atos_features_t rev0{0, 0}, rev1{1, 0}, impdef{0, 1};
    const uint64_t ipa_bits = 0x0000123456789000ull;
    // Every non-zero value here has bit 0 set, and the fault code starts at bit 4: 0xFE1 carries
    // 0xFE. The event 19 row with S2 set adds 6, 8 and the page address to 0x131, which makes
    // 0x12345678913F; with S2 clear it stays 0x131. For event 17 the feature values decide between
    // 0x117 and 0x111.
    struct Row {
        atos_transaction_t t;
        atos_features_t f;
        uint64_t want;
    } rows[] = {
        {atos(2, 4, 5, false, 0, false, 0), rev0, 0xFE1},  // IPA to PA on a stage-1-only stream
        {atos(2, 4, 6, false, 0, false, 0), rev0, 0},
        {atos(1, 160, 5, false, 0, false, 0), rev0, 0xFE1},
        {atos(1, 160, 6, false, 0, false, 0), rev0, 0xFE1},
        {atos(1, 137, 5, false, 0, false, 0), rev0, 0xFD1},
        {atos(1, 181, 7, true, 16, true, 1), rev0, 0xB1},
        {atos(1, 181, 7, true, 16, true, 0), rev0, 0x91},
        {atos(3, 189, 7, true, 19, true, 2), rev0, 0x131 | (3u << 1) | ipa_bits | 8},
        {atos(3, 189, 7, true, 19, false, 2), rev0, 0x131},
        {atos(2, 186, 6, true, 17, false, 0), rev0, 0x117},
        {atos(2, 186, 6, true, 17, false, 0), rev1, 0x111},
        {atos(2, 186, 6, true, 17, false, 0), impdef, 0x111},
        {atos(1, 181, 5, false, 5, false, 0), rev0, 0xFD1},  // no fault code for event 5
        {atos(2, 181, 6, false, 5, false, 0), rev0, 0xFD7},
        {atos(7, 181, 0, false, 16, false, 0), rev0, 0xFD1},
        // unavailable stages: event 16 gives INV_STAGE; event 2 goes to the record
        {atos(2, 181, 5, false, 16, false, 0), rev0, 0xFE1},
        {atos(2, 141, 5, false, 2, false, 0), rev0, 0x27},
    };
    for (const Row& r : rows)
        EXPECT_EQ(compute_atos_par_fault(r.t, r.f), r.want)
            << std::hex << "kind " << r.t.kind << " state " << std::dec << r.t.state << " event " << int(r.t.event_record[0]);
    atos_transaction_t none = atos(1, 167, 0, false, 3, false, 0);
    // The helper sets 0 here; -1 stands for a transaction without a stream table entry, and the
    // event in the record still gives the code, 3 in 0x31.
    none.ste = -1;
    EXPECT_EQ(compute_atos_par_fault(none, rev0), 0x31u);
}

TEST(TranslationHelpers, Level1CdKeys) {
    // The ten low bits are all ones, so each mask shows exactly what it clears: ten bits for
    // format 2, six for format 1. Formats 0 and 3 give the key back whole.
    const uint64_t key = (1ull << 63) | (7ull << 24) | 0x3FF;
    EXPECT_EQ(l1cd_group_key(key, 2), key & ~0x3FFull);
    EXPECT_EQ(l1cd_group_key(key, 1), key & ~0x3Full);
    EXPECT_EQ(l1cd_group_key(key, 0), key);
    EXPECT_EQ(l1cd_group_key(key, 3), key);
    // The span is the aligned block of 1024 keys around the key, both ends included: 0x405 lies in
    // 0x400 to 0x7FF, with the stream number 9 kept in both ends.
    const uint64_t k5 = (9ull << 24) | 0x405;
    EXPECT_EQ(l1cd_key_span(k5).first, (9ull << 24) | 0x400);
    EXPECT_EQ(l1cd_key_span(k5).second, (9ull << 24) | 0x7FF);
}

} // namespace

namespace {

// Each row's pieces go to standard error of a process of its own with the filter installed,
// one flush per piece, as the stream's unit buffering delivers them.
[[noreturn]] void writeFiltered(const std::vector<std::string>& pieces) {
    install_indenting_cerr();
    install_indenting_cerr();  // a second install changes nothing
    for (const std::string& p : pieces) std::cerr << p;
    // A normal exit, not an abort: text the filter still holds back is written out during exit,
    // which the row with the held start relies on.
    std::exit(0);
}

TEST(IndentingCerrDeathTest, LabelsLineUpAndMarkersDrawGuides) {
    // Text starts one blank after the widest label so far: after "abc]" the shorter "ab]" gets an
    // extra blank. A "+" line adds a guide for the lines after it, and a "-" line drops its guide
    // before it is printed itself. Pieces may break anywhere, so the start of a line is held until
    // it is clear whether it is a label.
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        std::string want;
    } rows[] = {
        {"labels and guides",
         {"abc] word\n", "ab] word\n", "+open\n", "inside\n", "-close\n", "after\n"},
         "abc] word\nab]  word\n     +open\n     |   inside\n     -close\n     after\n"},
        {"cut inside the label", {"ab", "c] wo", "rd\n", "a", "b] x\n"}, "abc] word\nab]  x\n"},
        {"cut inside the spaces after it", {"abc]", " ", " ", "word\n"}, "abc]  word\n"},
        {"blanks first, guides before them", {"+x\n", "  ", "y\n"}, " +x\n |     y\n"},
        {"a marker after a label", {"lbl] +in\n", "l] deeper\n", "lbl] - out\n", "tail\n"},
         "lbl] +in\nl]   |   deeper\nlbl] - out\n     tail\n"},
        {"no newline at the end", {"ab] cd"}, "ab] cd"},
        {"a held start goes out at exit", {"x] y\n", "tail"}, "x] y\ntail"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(writeFiltered(row.pieces), testing::ExitedWithCode(0), "^" + escaped(row.want) + "$");
    }
}

TEST(IndentingCerrDeathTest, ARestoredStateLaysOutAsBefore) {
    auto run = [] {
        mfw::saved_indenting_cerr_state_t* saved = new_saved_indenting_cerr_state();
        install_indenting_cerr();
        std::cerr << "ab] one\n+\n";
        // Saved here are a label column of four and one open guide. "longer]" then widens the
        // column to eight; after the restore "x" has to stand behind four blanks and the guide
        // again.
        save_indenting_cerr_state(saved);
        std::cerr << "longer] two\n";
        restore_indenting_cerr_state(saved);
        delete_saved_indenting_cerr_state(saved);
        // Deleting a null state must be accepted.
        delete_saved_indenting_cerr_state(nullptr);
        std::cerr << "x\n";
        std::exit(0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "^" + escaped("ab] one\n    +\nlonger] |   two\n    |   x\n") + "$");
}

TEST(Unscramble, IsItsOwnInverseOverTheTablesLength) {
    EXPECT_EQ("", unscramble_text("", 0));
    // One byte more than the table's 1024, so the last byte shows the wrap back to its start.
    const std::string zeros(1025, '\0');
    const std::string table = unscramble_text(zeros.data(), zeros.size());
    // Has to stop the test on a wrong size, since the next check reads index 1024.
    ASSERT_EQ(1025u, table.size());
    EXPECT_EQ(table[0], table[1024]) << "byte 1024 takes table byte 0";
    EXPECT_NE(table.substr(0, 16), std::string(16, '\0'));
    // The length 9 is given explicitly because a NUL sits inside the literal and would otherwise
    // end it. With the 2000 letters the text runs past 1024 bytes, so the round trip covers the
    // wrap as well.
    const std::string text = std::string("sup_oas\0\xFF", 9) + std::string(2000, 'q');
    const std::string hidden = unscramble_text(text.data(), text.size());
    EXPECT_NE(text, hidden);
    EXPECT_EQ(text, unscramble_text(hidden.data(), hidden.size()));
}

} // namespace

// A member leaves its list by itself, from any place in it, and the list keeps the others in
// order; the form that knows its list forgets it on leaving.
template <bool KnowsList>
struct listed_node_t : qzs::list_mixin<listed_node_t<KnowsList>, int, KnowsList> {
    int id = 0;
};
template <bool KnowsList>
std::vector<int> drain_ids(qzs::intrusive_list_t<listed_node_t<KnowsList>, int, KnowsList>& list) {
    std::vector<int> ids;
    // The loop goes on only because each pass unlinks the front member; an unlink that left the
    // head in place would never end.
    while (listed_node_t<KnowsList>* n = list.front()) {
        ids.push_back(n->id);
        n->unlink_from_list();
    }
    return ids;
}
template <bool KnowsList>
void check_intrusive_list() {
    struct erase_case_t {
        int erased;  // the position removed, -1 for none
        std::vector<int> left;
    };
    // No removal, then the head, the middle and the tail: the places where relinking the
    // neighbours differs.
    const erase_case_t cases[] = {{-1, {0, 1, 2}}, {0, {1, 2}}, {1, {0, 2}}, {2, {0, 1}}};
    for (const erase_case_t& c : cases) {
        qzs::intrusive_list_t<listed_node_t<KnowsList>, int, KnowsList> list;
        // Declared after the list and so destroyed before it, which means that members still
        // linked after an early return unlink from a list that still exists.
        std::vector<std::unique_ptr<listed_node_t<KnowsList>>> nodes;
        for (int i = 0; i < 3; ++i) {
            nodes.push_back(std::make_unique<listed_node_t<KnowsList>>());
            nodes.back()->id = i;
            list.push_back(nodes.back().get());
        }
        EXPECT_EQ(list.size(), 3u);
        if (c.erased >= 0)
            nodes[std::size_t(c.erased)].reset();  // its destructor unlinks it
        EXPECT_EQ(list.size(), c.left.size()) << c.erased;
        // Stops here if the list came out empty, as the next line dereferences the last member.
        ASSERT_NE(list.back(), nullptr);
        EXPECT_EQ(list.back()->id, c.left.back()) << c.erased;
        EXPECT_EQ(drain_ids(list), c.left) << c.erased;
        EXPECT_EQ(list.back(), nullptr);
        EXPECT_TRUE(list.empty());
        for (const auto& n : nodes) {
            // The slot of the erased member is null; the others must know that draining has taken
            // them out.
            if (n) {
                EXPECT_FALSE(n->in_list());
            }
        }
    }
    // Moving a member to another list takes it off the first.
    qzs::intrusive_list_t<listed_node_t<KnowsList>, int, KnowsList> a, b;
    listed_node_t<KnowsList> n;
    a.push_back(&n);
    // Pushed without unlinking first: the list itself has to take the member out of `a`, or `a`
    // would keep a link to it.
    b.push_back(&n);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b.contains(&n));
    // Only the form that knows its list is asked for it; for the other the check is not compiled
    // in.
    if constexpr (KnowsList) {
        EXPECT_EQ(n.list(), &b);
    }
    n.unlink_from_list();
    if constexpr (KnowsList) {
        EXPECT_EQ(n.list(), nullptr);
    }
}

TEST(IntrusiveList, MembersLeaveFromAnyPlaceAndTheRestStayInOrder) {
    check_intrusive_list<false>();
    check_intrusive_list<true>();
}

// The event-number list names exactly the enumerators of its type, with their values.
TEST(FieldValues, TheEventNumberListIsItsTypesEnumerators) {
    namespace fv = smmuv3::field_values;
    const struct {
        fv::event_number_t value;
        const char* name;
    } some[] = {{fv::num_F_UUT, "num_F_UUT"},
                {fv::num_F_WALK_EABT, "num_F_WALK_EABT"},
                {fv::num_F_TRANSLATION, "num_F_TRANSLATION"},
                {fv::num_E_PAGE_REQUEST, "num_E_PAGE_REQUEST"},
                {fv::num_aAAbbCCdd, "num_aAAbbCCdd"}};
    const SMMU::value_list_t& list = SMMU::value_lists::event_number;
    // The count together with the samples guards the table: an entry added or lost shows here, a
    // shifted name or value in the loop below.
    ASSERT_EQ(list.count, 20u);
    for (const auto& c : some) {
        // Stays null when no entry has the value; EXPECT_STREQ reports that as a mismatch and
        // doesn't read through the pointer.
        const char* found = nullptr;
        for (std::size_t i = 0; i < list.count; ++i)
            if (list.pairs[i].value == c.value)
                found = list.pairs[i].name;
        EXPECT_STREQ(found, c.name) << c.value;
    }
    EXPECT_EQ(uint32_t(fv::num_aAAbbCCdd), 38u);
    // The queue's error names stop before the sentinel.
    EXPECT_EQ(uint32_t(fv::cmdq_cons_err_t_last), 5u);
    // The same 3 that the permission rows use to force privileged and instruction access.
    EXPECT_EQ(uint32_t(SMMU::privcfg_privileged), 3u);
    EXPECT_EQ(uint32_t(SMMU::instcfg_instruction), 3u);
}
