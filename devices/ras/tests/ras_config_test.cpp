/*
 * Exercises parse_RAS_configuration, which turns a text such as kind_0(G(node(1))) into modules
 * and writes its complaints to a stream, by comparing both results with exact expectations.
 * settings() supplies the accepted name and the defaults; diagnostics_of() runs one parse and
 * hands back the complaint text, checking on the way that a complaint comes with no modules. Many
 * expectations hold offsets into the input, so a changed input string needs its marks recounted.
 * The last two tests go below the whole parse and drive apply_RAS_node_key and parse_RAS_group on
 * a RAS_config_parser_t, which gathers modules, counters and diagnostics from step to step.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "ras/ras_config.h"
#include "ras_test_owner.h"
#include "vqm/list_parsers.h"

namespace ras {
namespace {

// Baseline for the tests. ERRFR starts at 1, so a node without keys is expected to read exactly 1.
// PAInBits is already 48, so a group may set MSI=1 without giving the key itself; the test of the
// missing address size has to set it back to 0.
RAS_config_settings_t settings() {
  RAS_config_settings_t s;
  s.config_names = {"kind_0"};
  s.default_ERRFR = 1;
  s.default_options.PAInBits = 48;
  return s;
}

// Takes the settings by value, so a caller can pass a modified copy without touching later calls.
// The EXPECT_TRUE ties the two results together: once anything is written to the stream the module
// list must be empty, so each message expected through this helper also proves that the whole
// configuration was refused.
std::string diagnostics_of(const std::string& text, RAS_config_settings_t s = settings()) {
  std::ostringstream os;
  auto r = parse_RAS_configuration(text, os, s);
  if (!os.str().empty()) { EXPECT_TRUE(r.modules.empty()) << text; }
  return os.str();
}

TEST(RasConfig, BuildsGroupsAndModules) {
  std::ostringstream os;
  // The leading space is deliberate: it moves the name to offset 1, which shows that the reported
  // offsets count from the start of the raw text and not from the first character that matters.
  const std::string text = " kind_0(TBU(node(3, CEC=2, CI=1), node(2), minor_arch=1, ERRDEVAFF=0x55), X(node(1)))";
  auto r = parse_RAS_configuration(text, os, settings());
  EXPECT_EQ(os.str(), "");
  EXPECT_EQ(r.config_name, "kind_0");
  EXPECT_EQ(r.name_start, 1u);
  // The end offset is one past the last character: kind_0 fills offsets 1 to 6, so the end is 7.
  EXPECT_EQ(r.name_end, 7u);
  EXPECT_TRUE(r.has_body);
  ASSERT_EQ(r.modules.size(), 2u);
  auto g = r.modules[0].module->get_group();
  EXPECT_EQ(g->name, "TBU");
  EXPECT_EQ(g->prefix, "TBU_");
  ASSERT_EQ(g->nodes.size(), 2u);
  // The keys are added to the default ERRFR of 1: CEC=2 lands at bit 12 and CI=1 at bit 22, giving
  // 0x402001. The second node has no keys and keeps plain 1.
  EXPECT_EQ(g->nodes[0].ERRFR, 1u | (2u << 12) | (1u << 22));
  EXPECT_EQ(g->nodes[1].ERRFR, 1u);
  // The low half of ERRDEVID holds the record count of the whole group, here 3 + 2 = 5.
  EXPECT_EQ(g->ERRDEVID & 0xFFFF, 5u);
  // minor_arch is stored in bits 19:16 of ERRDEVARCH, the field the model reads as its revision.
  EXPECT_EQ((g->ERRDEVARCH >> 16) & 0xF, 1u);
  EXPECT_EQ(g->ERRDEVAFF, 0x55u);
  EXPECT_EQ(r.modules[0].group_name_start, text.find("TBU"));
  EXPECT_EQ(r.modules[0].group_name_end, text.find("TBU") + 3);
  // the module serves its frame through a set
  testing::TestOwner owner;
  // The module is handed over by move, so nothing after this line may use r.modules[0].module. The
  // group in g stays usable because it is held through its own shared pointer.
  owner.add_module(std::move(r.modules[0].module), 0x20000);
  EXPECT_EQ(owner.read(0x20000 + 0xFC8, 4) & 0xFFFF, 5u);
}

// The settings are the options, the ERRFR every node starts from and the accepted names: a node
// keeps every ERRFR bit its keys leave alone, and the group keeps its default REVISION.
TEST(RasConfig, NodesStartFromTheDefaultErrfr) {
  RAS_module_options_t options;
  options.PAInBits = 48;
  // The value is 0x126. Bit 2 belongs to none of the keys used below, so it shows whether
  // unrelated bits survive.
  const uint64_t default_errfr = 0x2ull | (2u << 4) | (1u << 8) | (1u << 2);  // ED 2, UI 2, UE 1, bit 2
  // Aggregate initialisation depends on the member order: options, then the default ERRFR, then
  // the names. Reordering the struct would break this line or change its meaning.
  const RAS_config_settings_t s{options, default_errfr, {"kind_0"}};
  std::ostringstream os;
  auto r = parse_RAS_configuration("kind_0(G(node(1), node(2, UI=1, UE=0)))", os, s);
  EXPECT_EQ(os.str(), "");
  ASSERT_EQ(r.modules.size(), 1u);
  auto g = r.modules[0].module->get_group();
  ASSERT_EQ(g->nodes.size(), 2u);
  EXPECT_EQ(g->nodes[0].ERRFR, default_errfr);
  // UI=1 must replace the 2 in bits 5:4, and UE=0 must clear bit 8, so 0x126 becomes 0x16. Merely
  // ORing the new value in would leave UI at 3 and UE at 1.
  EXPECT_EQ(g->nodes[1].ERRFR, 0x2ull | (1u << 4) | (1u << 2));
  EXPECT_EQ(g->ERRDEVARCH, RAS_error_record_group_t{}.ERRDEVARCH);
}

TEST(RasConfig, ErriidrFillsIdentification) {
  std::ostringstream os;
  // All ones is chosen so that every bit the key can reach becomes visible against the bits it
  // must leave alone.
  auto r = parse_RAS_configuration("kind_0(G(node(1), ERRIIDR=0xFFFFFFFF))", os, settings());
  ASSERT_EQ(r.modules.size(), 1u);
  auto g = r.modules[0].module->get_group();
  // Only the upper 20 bits come from the key. The low 12 bits, which hold the designer code, keep
  // the value of a default group whatever the text says.
  EXPECT_EQ(g->ERRIIDR, 0xFFFFF000u | (RAS_error_record_group_t{}.ERRIIDR & 0xFFF));
  // The identification registers follow the same key: the low byte of ERRPIDR0 and the low four
  // bits of ERRPIDR1 are filled from it, so they cannot disagree with ERRIIDR.
  EXPECT_EQ(g->ERRPIDR0 & 0xFF, 0xFFu);
  EXPECT_EQ(g->ERRPIDR1 & 0xF, 0xFu);
}

// A group name followed by another without a comma renames the group, which keeps the nodes and
// keys of both; a second bracket after a node renames the node.
TEST(RasConfig, GroupsWithoutACommaBecomeOne) {
  std::ostringstream os;
  auto r = parse_RAS_configuration("kind_0(A(node(1), minor_arch=1) B(node(2)))", os, settings());
  EXPECT_EQ(os.str(), "");
  ASSERT_EQ(r.modules.size(), 1u);
  auto g = r.modules[0].module->get_group();
  EXPECT_EQ(g->name, "B");
  EXPECT_EQ(g->prefix, "B_");
  ASSERT_EQ(g->nodes.size(), 2u);
  // One record from A and two from B are counted together, and the minor_arch given inside A still
  // holds after the rename to B.
  EXPECT_EQ(g->ERRDEVID & 0xFFFF, 3u);
  EXPECT_EQ((g->ERRDEVARCH >> 16) & 0xF, 1u);
  // The offsets stay with the first name: A stands at offset 7, right after the seven characters
  // of kind_0( and is not replaced by the position of B.
  EXPECT_EQ(r.modules[0].group_start, 7u);
  EXPECT_EQ(r.modules[0].group_name_start, 7u);

  // The renamed node is refused, which leaves the group without any node, so one mistake gives two
  // messages. The first marks the ten characters of node(1)(2) at offset 9, the second the
  // thirteen characters of the group at offset 7.
  EXPECT_EQ(diagnostics_of("kind_0(A(node(1)(2)))"),
            "Failed to parse RAS module specification:-\n"
            "Expected 'node(...)':-\n"
            "    kind_0(A(node(1)(2)))\n             ^^^^^^^^^^--- HERE\n"
            "Each group needs at least one node(<number-of-records>, ...):-\n"
            "    kind_0(A(node(1)(2)))\n           ^^^^^^^^^^^^^--- HERE\n\n");
  // Text left after a closed node at the end of the string names the open group.
  EXPECT_EQ(diagnostics_of("kind_0(A(node(1)) x"),
            "Failed to parse RAS module specification:-\n"
            "The brackets are not balanced, the last balanced expression is:-\n"
            "    kind_0(A(node(1)) x\n           ^^^^^^^^^^^^--- HERE\n\n");
}

TEST(RasConfig, AcceptedValues) {
  // Values on the edge of what is accepted: 56 records is the limit for a group, 52 is the largest
  // PAInBits, and CEC=4 is one of the values outside the refused list. In CI = 1 x the number ends
  // at the space and the rest of the value is ignored.
  for (const char* text : {"kind_0(G(node(56)))", "kind_0(G(node(1, CEC=4, ED=2, CI = 1 x)))",
                           "kind_0(G(node(1), PAInBits=52, MSI=1))"}) {
    std::ostringstream os;
    auto r = parse_RAS_configuration(text, os, settings());
    EXPECT_EQ(os.str(), "") << text;
    EXPECT_EQ(r.modules.size(), 1u) << text;
  }
}

// Spaces may stand around the '=', tabs and newlines may not; an empty value is marked right
// after the '='.
TEST(RasConfig, OnlySpacesStandAroundTheEquals) {
  const std::string F = "Failed to parse RAS module specification:-\n";
  // Rebuilds the two lines that point at a place: the text indented by four spaces, then carets
  // under the marked part. The text is inserted raw, so a newline inside it also breaks the
  // printed line, while the caret line still counts characters from the start of the text.
  auto mark = [](const std::string& text, size_t at, size_t length) {
    return "    " + text + "\n    " + std::string(at, ' ') + std::string(length, '^') + "--- HERE\n";
  };
  // An empty value produces two messages, first that it is no number, then the maximum with the
  // description, and both carry the same mark. The mark is one caret wide although the value has
  // no characters; a zero-width mark would point at nothing.
  auto empty_ci = [&](const std::string& text, size_t at) {
    return F + "Bad value, expected a reasonable number:-\n" + mark(text, at, 1) +
           "Max value of CI is 3:-\nThe parameter's description is:-\n        Critical error interrupt support ID field.\n" +
           mark(text, at, 1) + "\n";
  };
  // Offsets for these strings: kind_0(G(node( takes 14 characters and the 1 with its comma and
  // space takes 3, so CI starts at 17 and the place after CI= is 20. A space before the equals
  // sign moves that to 21.
  const std::string blank_after = "kind_0(G(node(1, CI= )))";
  const std::string tab_after = "kind_0(G(node(1, CI=\t1)))";
  const std::string newline_after = "kind_0(G(node(1, CI =\n1)))";
  const std::string tab_before = "kind_0(G(node(1, CI\t=1)))";
  const std::string newline_before = "kind_0(G(node(1), minor_arch\n= 1))";
  EXPECT_EQ(diagnostics_of(blank_after), empty_ci(blank_after, 20));
  EXPECT_EQ(diagnostics_of(tab_after), empty_ci(tab_after, 20));
  EXPECT_EQ(diagnostics_of(newline_after), empty_ci(newline_after, 21));
  // With a tab or newline before the equals sign the element is not seen as key=value at all, so
  // the whole element is marked instead of the value: five characters for the CI case, and
  // fourteen from offset 18 for minor_arch.
  EXPECT_EQ(diagnostics_of(tab_before), F + "This should be of the form key=value:-\n" + mark(tab_before, 17, 5) + "\n");
  EXPECT_EQ(diagnostics_of(newline_before),
            F + "This should be of the form key=value:-\n" + mark(newline_before, 18, 14) + "\n");
  std::ostringstream os;
  // The positive counterpart: several spaces on both sides of the equals sign, for a node key and
  // for a group key, change nothing in the result.
  auto r = parse_RAS_configuration("kind_0(G(node(1,  CI  =  1 ), minor_arch =1))", os, settings());
  EXPECT_EQ(os.str(), "");
  ASSERT_EQ(r.modules.size(), 1u);
  EXPECT_EQ(r.modules[0].module->get_group()->nodes[0].ERRFR, 1u | (1u << 22));
}

// One golden case per message.
TEST(RasConfig, Messages) {
  const std::string F = "Failed to parse RAS module specification:-\n";
  // To work out a caret line, add the four spaces of indent to the offset: in kind_0(G(node(0)))
  // the 0 is at offset 14, so 18 spaces precede the caret. Limits are checked before lists: CEC=8
  // reports the maximum 7, while CEC=3 is in range and reports the refused values; likewise
  // PAInBits=64 against PAInBits=33. The record limit counts what the group already has, so after
  // node(50) a further node may hold 56 - 50 = 6.
  struct Case { const char* text; std::string expected; } cases[] = {
      {"  \n", F + "      \n\n"},
      {"kind_0", F + "Expected kind_0(group0(node(<n>,...), node(<n>,...), ...), group1(...)):-\n"
                     "    kind_0\n    ^^^^^^--- HERE\n\n"},
      {"other(G(node(1)))", F + "Expected kind_0(group0(node(<n>,...), node(<n>,...), ...), group1(...)):-\n"
                                "    other(G(node(1)))\n    ^^^^^--- HERE\n\n"},
      {"kind_0(G(node(1))", F + "The brackets are not balanced, the last balanced expression is:-\n"
                                "    kind_0(G(node(1))\n           ^^^^^^^^^^--- HERE\n\n"},
      {"kind_0(G(node(1))) xy", F + "Don't know how to parse trailing characters:-\n"
                                    "    kind_0(G(node(1))) xy\n                       ^^--- HERE\n\n"},
      {"kind_0,(G(node(1)))", F + "Don't know how to parse trailing characters:-\n"
                                  "    kind_0,(G(node(1)))\n          ^^^^^^^^^^^^^--- HERE\n"
                                  "Expected kind_0(group0(node(<n>,...), node(<n>,...), ...), group1(...)):-\n"
                                  "    kind_0,(G(node(1)))\n    ^^^^^^--- HERE\n\n"},
      {"kind_0)(G(node(1)))", F + "Don't know how to parse trailing characters:-\n"
                                  "    kind_0)(G(node(1)))\n          ^^^^^^^^^^^^^--- HERE\n"
                                  "Expected kind_0(group0(node(<n>,...), node(<n>,...), ...), group1(...)):-\n"
                                  "    kind_0)(G(node(1)))\n    ^^^^^^--- HERE\n\n"},
      {"kind_0(G(node( 2 ), node(1, CI=)))",
       F + "Bad value, expected a reasonable number:-\n    kind_0(G(node( 2 ), node(1, CI=)))\n"
           "                                   ^--- HERE\n"
           "Max value of CI is 3:-\nThe parameter's description is:-\n        Critical error interrupt support ID field.\n"
           "    kind_0(G(node( 2 ), node(1, CI=)))\n                                   ^--- HERE\n\n"},
      {"kind_0(G)", F + "Expected 'group_name(...)':-\n    kind_0(G)\n           ^--- HERE\n\n"},
      {"kind_0(G(nod(1)))", F + "Expected 'node(...)':-\n    kind_0(G(nod(1)))\n             ^^^^^^--- HERE\n"
                                "Each group needs at least one node(<number-of-records>, ...):-\n"
                                "    kind_0(G(nod(1)))\n           ^^^^^^^^^--- HERE\n\n"},
      {"kind_0(G(node(0)))", F + "Expected the number of records in this node to be > 0:-\n"
                                 "    kind_0(G(node(0)))\n                  ^--- HERE\n\n"},
      {"kind_0(G(node(x)))", F + "Expected the number of records in this node, but not a number:-\n"
                                 "    kind_0(G(node(x)))\n                  ^--- HERE\n\n"},
      {"kind_0(G(node(a(1))))", F + "This should be the number of records:-\n"
                                    "    kind_0(G(node(a(1))))\n                  ^^^^--- HERE\n\n"},
      {"kind_0(G(node(50),node(7)))",
       F + "Expected the number of records in this node to be <= 6 as we already have 50 records so far:-\n"
           "    kind_0(G(node(50),node(7)))\n                           ^--- HERE\n\n"},
      {"kind_0(G(node(56),node(1)))",
       F + "We already have the maximum number of records allowed in this group.\n"
           "Therefore we cannot have a node here:-\n"
           "    kind_0(G(node(56),node(1)))\n                      ^^^^^^^--- HERE\n\n"},
      {"kind_0(G(node(1, CEC=3)))",
       F + "This value for CEC is one of the disallowed values 1, 3, 5, 6, 7:-\n"
           "The parameter's description is:-\n        Corrected Error Counter Support.\n"
           "    kind_0(G(node(1, CEC=3)))\n                         ^--- HERE\n\n"},
      {"kind_0(G(node(1, CEC=8)))",
       F + "Max value of CEC is 7:-\n"
           "The parameter's description is:-\n        Corrected Error Counter Support.\n"
           "    kind_0(G(node(1, CEC=8)))\n                         ^--- HERE\n\n"},
      {"kind_0(G(node(1, DUI=1)))",
       F + "This value for DUI is one of the disallowed values 1:-\n"
           "The parameter's description is:-\n"
           "        Deferred errors can trigger error recovery interrupts and this details\n"
           "        how the interrupts are controlled.\n"
           "    kind_0(G(node(1, DUI=1)))\n                         ^--- HERE\n\n"},
      {"kind_0(G(node(1, CI)))", F + "This should be of the form key=value:-\n"
                                     "    kind_0(G(node(1, CI)))\n                     ^^--- HERE\n\n"},
      {"kind_0(G(node(1, CI=x1)))",
       F + "Bad value, expected a reasonable number:-\n    kind_0(G(node(1, CI=x1)))\n                        ^^--- HERE\n"
           "Max value of CI is 3:-\nThe parameter's description is:-\n        Critical error interrupt support ID field.\n"
           "    kind_0(G(node(1, CI=x1)))\n                        ^^--- HERE\n\n"},
      // A minus sign reads as strtoull reads it: a number far above the maximum.
      {"kind_0(G(node(1, CI=-1)))",
       F + "Max value of CI is 3:-\nThe parameter's description is:-\n        Critical error interrupt support ID field.\n"
           "    kind_0(G(node(1, CI=-1)))\n                        ^^--- HERE\n\n"},
      {"kind_0(G(node(1), PAInBits=33))",
       F + "PAInBits is the size of the PA space in bits and should be one of: 32, 36, 40, 42, 44, 48, 52:-\n"
           "The parameter's description is:-\n"
           "        PAInBits is the size of the PA space in bits and should be one of: 32, 36, 40, 42, 44, 48, 52:-\n"
           "    kind_0(G(node(1), PAInBits=33))\n                               ^^--- HERE\n\n"},
      {"kind_0(G(node(1), PAInBits=64))",
       F + "Max value of PAInBits is 52:-\n    kind_0(G(node(1), PAInBits=64))\n                               ^^--- HERE\n\n"},
      {"kind_0(G(node(1), zz=1))",
       F + "Didn't recognise the key 'zz':-\n    kind_0(G(node(1), zz=1))\n                      ^^--- HERE\n"
           "Recognised group keys are:-\n    minor_arch\n    ERRIIDR\n    ERRDEVAFF\n    MSI\n    PAInBits\n"
           "    K_v10_should_set_OF\n    W_v10_should_clear_OF\n    CK_v10_should_set_OF\n    CW_v10_should_clear_OF\n"
           "    error_with_no_syndrome_overwriting_error_with_syndrome_clears_MV\n"
           "    ERRnSTATUS_CE_written_as_not_00_or_11_behaviour\n    MV_prevents_writes_to_MISC_non_counter_fields\n\n"},
      {"kind_0(G(node(1), =1))",
       F + "Didn't recognise the key '':-\n    kind_0(G(node(1), =1))\n                      ^--- HERE\n"
           "Recognised group keys are:-\n    minor_arch\n    ERRIIDR\n    ERRDEVAFF\n    MSI\n    PAInBits\n"
           "    K_v10_should_set_OF\n    W_v10_should_clear_OF\n    CK_v10_should_set_OF\n    CW_v10_should_clear_OF\n"
           "    error_with_no_syndrome_overwriting_error_with_syndrome_clears_MV\n"
           "    ERRnSTATUS_CE_written_as_not_00_or_11_behaviour\n    MV_prevents_writes_to_MISC_non_counter_fields\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics_of(c.text), c.expected) << c.text;
}

// The expected shape names no configuration, the one accepted name, or lists several.
TEST(RasConfig, TheExpectedShapeFollowsTheAcceptedNames) {
  const std::string F = "Failed to parse RAS module specification:-\n";
  const std::string shape = "(group0(node(<n>,...), node(<n>,...), ...), group1(...))";
  // An empty list gives a shape without any name, and several names are joined by a comma and a
  // space under a placeholder. The case of exactly one name is covered by the golden messages.
  const struct {
    std::vector<std::string> names;
    std::string expected;
  } rows[] = {
      {{}, F + "Expected " + shape + ":-\n    x(G(node(1)))\n    ^--- HERE\n\n"},
      {{"a", "b"}, F + "Expected config_name" + shape + "\nwhere config_name is one of:-\n        a, b\n" +
                       "    x(G(node(1)))\n    ^--- HERE\n\n"},
  };
  for (const auto& row : rows) {
    // Fresh settings for each row, so the names of one row cannot leak into the next.
    RAS_config_settings_t s = settings();
    s.config_names = row.names;
    EXPECT_EQ(diagnostics_of("x(G(node(1)))", s), row.expected);
  }
  // An empty list does not mean that any name will do: the first row above refuses the name x,
  // while here the same body with no name in front is accepted.
  RAS_config_settings_t unnamed = settings();
  unnamed.config_names.clear();
  EXPECT_EQ(diagnostics_of("(G(node(1)))", unnamed), "");
}

TEST(RasConfig, MsiNeedsAnAddressSize) {
  RAS_config_settings_t s = settings();
  // Zero stands for an address size that was not configured. With the usual default of 48 the same
  // text would be accepted. The message marks the whole group, 17 characters from offset 7,
  // because the missing key has no place of its own.
  s.default_options.PAInBits = 0;
  EXPECT_EQ(diagnostics_of("kind_0(G(node(1), MSI=1))", s),
            "Failed to parse RAS module specification:-\n"
            "MSIs have been configured by setting MSI=1 but, you must also configure\n"
            "the Output Address Size PA address with PAInBits=<width>\n"
            "    kind_0(G(node(1), MSI=1))\n           ^^^^^^^^^^^^^^^^^--- HERE\n\n");
}

TEST(RasConfig, UnknownNodeKeyListsNodeKeys) {
  // Looks for fragments instead of the full text, since the list holds the description of every
  // node key. Each fragment runs into the name of the following key, which also fixes part of the
  // order.
  std::string d = diagnostics_of("kind_0(G(node(1, QQ=1)))");
  EXPECT_NE(d.find("Didn't recognise the key 'QQ':-\n"), std::string::npos);
  EXPECT_NE(d.find("Recognised node keys are:-\n    CI\n        Critical error interrupt support ID field.\n"
                   "    CEO\n"),
            std::string::npos);
  EXPECT_NE(d.find("    DUI\n        Deferred errors can trigger error recovery interrupts and this details\n"
                   "        how the interrupts are controlled.\n    RP\n"),
            std::string::npos);
  // A mistake inside a node must list the node keys only; the group list would offer keys that do
  // not work there.
  EXPECT_EQ(d.find("Recognised group keys"), std::string::npos);
}

TEST(RasConfig, HostileTextNeverThrows) {
  // Unbalanced brackets, empty elements, a record count too large for 64 bits and a hex prefix
  // without digits. Number conversion is the likely place for an exception: std::stoull, for one,
  // throws on the last two kinds of input.
  for (const char* text : {"(((((", ")))", ",,,", "kind_0(,,,)", "kind_0(G(node(), node(1,(,))))", "=(=)=",
                           "kind_0(G(node(99999999999999999999999)))", "kind_0(G(node(1, CI=0x)))"}) {
    std::ostringstream os;
    // Declared outside the macro so that the result can still be inspected after the guarded
    // statement.
    RAS_config_result_t r;
    EXPECT_NO_THROW(r = parse_RAS_configuration(text, os, settings())) << text;
    EXPECT_TRUE(r.modules.empty()) << text;
    EXPECT_NE(os.str(), "") << text;
  }
}

// The node-key step on its own: the ERRFR field is set only for a good value, and the outcome
// carries the table's spelling, its maximum, the refused values and the listed description.
TEST(RasConfig, NodeKeysAreAppliedOneByOne) {
  const RAS_config_settings_t s = settings();
  RAS_config_parser_t parser("", s);
  // Count, first and last entry pin down the key tables without repeating them. Their order
  // matters because it is also the order in which the diagnostics list the recognised keys.
  ASSERT_EQ(parser.recognised_node_keys.size(), 10u);
  EXPECT_EQ(parser.recognised_node_keys.front().first, "CI");
  EXPECT_EQ(parser.recognised_node_keys.back().first, "ED");
  ASSERT_EQ(parser.recognised_group_keys.size(), 12u);
  EXPECT_EQ(parser.recognised_group_keys.front(), "minor_arch");
  EXPECT_EQ(parser.recognised_group_keys.back(), "MV_prevents_writes_to_MISC_non_counter_fields");
  // Rows start from ERRFR 1. ED=2 shows the field being replaced: the result is 2, not 3. A value
  // that is no number is reported as AboveMaximum even though the number passed is 0, which is why
  // the text parser can print the maximum for it. Keys are case-sensitive, so ci is unrecognised
  // and its maximum stays 0.
  const struct {
    const char* key;
    uint64_t value;
    bool is_number;
    RAS_key_status status;
    uint64_t errfr;
    uint64_t maximum;
    std::vector<uint64_t> disallowed;
  } cases[] = {
      {"CEC", 2, true, RAS_key_status::OK, 1 | (2u << 12), 7, {}},
      {"CEC", 3, true, RAS_key_status::DisallowedValue, 1, 7, {1, 3, 5, 6, 7}},
      {"CEC", 8, true, RAS_key_status::AboveMaximum, 1, 7, {}},
      {"CI", 0, false, RAS_key_status::AboveMaximum, 1, 3, {}},
      {"ED", 2, true, RAS_key_status::OK, 2, 3, {}},
      {"RP", 1, true, RAS_key_status::OK, 1 | (1u << 15), 1, {}},
      {"ci", 1, true, RAS_key_status::Unrecognised, 1, 0, {}},
  };
  for (const auto& c : cases) {
    // Reset for each row, so a refused key has to leave exactly 1 behind.
    uint64_t errfr = 1;
    RAS_key_check_t check = apply_RAS_node_key(errfr, c.key, c.value, c.is_number, parser.recognised_node_keys);
    EXPECT_EQ(check.status, c.status) << c.key << "=" << c.value;
    EXPECT_EQ(errfr, c.errfr) << c.key << "=" << c.value;
    EXPECT_EQ(check.maximum, c.maximum) << c.key;
    EXPECT_EQ(check.disallowed, c.disallowed) << c.key << "=" << c.value;
    // An unrecognised key has no table entry, so no spelling is expected for it.
    if (c.status != RAS_key_status::Unrecognised) {
      EXPECT_EQ(check.key, c.key);
    }
  }
  // The description is filled in for a refused value too, because the message for that value
  // prints it.
  uint64_t errfr = 0;
  EXPECT_EQ(apply_RAS_node_key(errfr, "CEC", 3, true, parser.recognised_node_keys).description,
            "Corrected Error Counter Support.");
}

// One group element at a time, as the whole parse walks them: each adds at most one module and
// counts its unrecognised keys on the parser.
TEST(RasConfig, GroupsAreParsedIntoTheParserOneByOne) {
  const RAS_config_settings_t s = settings();
  // A is valid, B has an unknown key, and C has neither a node nor, with the settings used for it
  // below, an address size.
  const std::string text = "kind_0(A(node(2), MSI=1, PAInBits=40), B(node(1), colour=3), C(MSI=1))";
  // The groups parsed below are children of this tree, so it has to stay alive until the last of
  // them is done.
  BracketTreeResult tree = ParseBracketTree(text);
  ASSERT_TRUE(tree.root);
  ASSERT_EQ(tree.root->children.size(), 3u);
  RAS_config_parser_t parser(text, s);
  parse_RAS_group(parser, *tree.root->children[0], s);
  ASSERT_EQ(parser.modules.size(), 1u);
  EXPECT_EQ(parser.diagnostics.str(), "");
  EXPECT_TRUE(parser.modules[0].options.MSI);
  // The group's own key overrides the default of 48, and the result is kept with the module's
  // entry.
  EXPECT_EQ(parser.modules[0].options.PAInBits, 40u);
  EXPECT_EQ(parser.modules[0].module->get_group()->ERRDEVID & 0xFFFF, 2u);
  EXPECT_EQ(parser.modules[0].group_name_start, 7u);
  EXPECT_EQ(parser.modules[0].group_name_end, 8u);
  parse_RAS_group(parser, *tree.root->children[1], s);
  // B is added although its key is unknown. This step only counts and reports the mistake;
  // withholding the modules is left to the whole parse, which returns none once there are
  // diagnostics.
  EXPECT_EQ(parser.modules.size(), 2u);
  EXPECT_EQ(parser.unrecognised_group_keys, 1u);
  EXPECT_EQ(parser.unrecognised_node_keys, 0u);
  EXPECT_NE(parser.diagnostics.str().find("Didn't recognise the key 'colour':-\n"), std::string::npos);
  // A changed copy is passed for C alone, so the missing address size appears without disturbing A
  // and B.
  RAS_config_settings_t no_address_size = s;
  no_address_size.default_options.PAInBits = 0;
  parse_RAS_group(parser, *tree.root->children[2], no_address_size);
  EXPECT_EQ(parser.modules.size(), 2u) << "no module without an address size, nor without a node";
  // Both complaints about C are expected, so the first failure must not end the checks of the
  // group.
  const std::string d = parser.diagnostics.str();
  EXPECT_NE(d.find("MSIs have been configured by setting MSI=1 but, you must also configure\n"), std::string::npos);
  EXPECT_NE(d.find("Each group needs at least one node(<number-of-records>, ...):-\n"), std::string::npos);
}

}  // namespace
}  // namespace ras
