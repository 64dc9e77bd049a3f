// The mesh configuration files in both forms, the configuration object and its placement,
// checked with tables of files and with files written by real tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hln310/config.h"
#include "hln310/config_readers.h"
#include "mfw/json.h"
#include "vp_testing/child_process.h"

using namespace HLN310Interconnect;

namespace {

// The outcome of one parse in a form the tables can compare. A refused parse can still carry
// records, so tests look at ok and records separately.
struct Parsed {
    bool ok;
    std::string err;
    std::vector<PlacementRecord> records;
};

// Runs one text through the reader of the chosen form without touching the file system: path is
// only the name that messages quote, which is why the expected texts say mesh.cfg. Counts and
// sizes land in the caller's cfg. The records are copied out because the reader that holds them is
// destroyed on return.
Parsed parseAs(bool json, const std::string& text, hln310_configuration& cfg, const std::string& path = "mesh.cfg") {
    std::unique_ptr<ConfigParserBase> r = hln_base_config::makeConfigParser(json);
    std::ostringstream err;
    Parsed p;
    p.ok = r->parseText(cfg, path, text, err);
    p.err = err.str();
    p.records = r->records;
    return p;
}

// For cases that look only at the records or the message; the configuration filled on the way is
// thrown away.
Parsed parseAs(bool json, const std::string& text) {
    hln310_configuration cfg;
    return parseAs(json, text, cfg);
}

// A refusal's whole text: the message, then for an unreadable document the reader's own account
// of where it stopped, and no other line.
void expectMessage(const std::string& got, const std::string& message, bool readerText) {
    // A message without reader text must match to the last character, so an extra line or a
    // missing newline fails the case.
    if (!readerText) {
        EXPECT_EQ(got, message);
        return;
    }
    // rfind with position 0 is a prefix test. It has to be an ASSERT, since the substr below
    // relies on got being at least as long as message. The ASSERT returns from this helper only,
    // so the calling test goes on with its next case.
    ASSERT_EQ(got.rfind(message, 0), 0u) << got;
    const std::string rest = got.substr(message.size());
    // The reader's account must start right after the message and give a line, but must not name
    // the file a second time or mention the form.
    EXPECT_EQ(rest.rfind("Error: ", 0), 0u) << got;
    EXPECT_NE(rest.find("\nat line "), std::string::npos) << got;
    EXPECT_EQ(rest.find("mesh.cfg"), std::string::npos) << got;
    EXPECT_EQ(rest.find("flow form"), std::string::npos) << got;
}

// Wraps raw member text in a complete JSON document. The defaults give 2 rows and 3 columns, but
// the rows of the table below also use positions such as 2.3: parsing this form does not compare a
// position with the mesh size, that happens when the node is placed.
std::string json(const std::string& placement, int rows = 2, int cols = 3) {
    return "{\"mesh_row_size\": " + std::to_string(rows) + ", \"mesh_column_size\": " + std::to_string(cols) +
           ",\n \"mesh_placement\": {" + placement + "}}";
}

// Here x is the number of columns and y the number of rows, the reverse of the argument order of
// json(). The line break before nodes puts the node list on the second line, and the names must
// touch their colons because a space there becomes part of the name.
std::string yaml(const std::string& nodes, int x = 2, int y = 2) {
    return "{ spec: { size: { x: " + std::to_string(x) + ", y: " + std::to_string(y) + " } },\n  nodes: [ " + nodes +
           " ] }";
}

std::string recordsText(const std::vector<PlacementRecord>& rs) {
    std::ostringstream o;
    for (const PlacementRecord& r : rs)
        o << nodeTypeName(r.type) << "@" << r.x << "." << r.y << ":" << r.port << "#" << r.logicalId
          << (r.externalSam ? "e" : "") << (r.cal ? "c" : "") << " ";
    return o.str();
}

std::string source(const std::string& rel) { return vp_testing::sourceDir() + "/interconnect/mesh/" + rel; }

} // namespace

// The rule is case-sensitive and does not need a dot: "dir/m-json" counts as JSON, while a bare
// "json", with no character before the ending, does not.
TEST(MeshConfigFile, PathRuleChoosesTheForm) {
    const struct {
        const char* path;
        bool json;
    } cases[] = {{"a.json", true}, {".json", true}, {"json", false}, {"x.JSON", false}, {"mesh.yml", false},
                 {"dir/m-json", true}};
    for (const auto& c : cases)
        EXPECT_EQ(hln_base_config::isJsonPath(c.path), c.json) << c.path;
}

TEST(MeshConfigFile, JsonFormPlacements) {
    // In a placement string a colon moves to the next port and a comma adds a device to the same
    // port. NULL uses up its port without leaving a record, so "NULL:RNF" puts the RNF on port 1,
    // and a third port, as in "RNF:HNF:SNF", is dropped without an error.
    const struct {
        const char* placement;
        const char* records; // with an error, the records it leaves (none when null)
        // A null pointer means the text must be accepted; an empty string means it must be refused
        // with nothing written. The two must not be merged, because a name without a dot is
        // refused silently.
        const char* error;
    } cases[] = {
        {R"("1.0": "RNF,RND:HNF")", "RNF_NODE@1.0:0#0 RND_NODE@1.0:0#0 HNF_NODE@1.0:1#0 ", nullptr},
        {R"("1.0": "RNF:HNF:SNF")", "RNF_NODE@1.0:0#0 HNF_NODE@1.0:1#0 ", nullptr},
        {R"("0.1": "NULL:RNF")", "RNF_NODE@0.1:1#0 ", nullptr},
        {R"("0.1": "")", "", nullptr},
        {R"("0.0": "RNF,RNF,RNF,RNF")", "RNF_NODE@0.0:0#0 RNF_NODE@0.0:0#1 RNF_NODE@0.0:0#2 RNF_NODE@0.0:0#3 ", nullptr},
        {R"(" 2 . 3 ": "HNF")", "HNF_NODE@2.3:0#0 ", nullptr},
        {R"("1.1": "RNFAESAM", "0.0": "SNF")", "SNF_NODE@0.0:0#0e RNF_NODE@1.1:0#0e ", nullptr},
        {R"("1.0": "RNF,")", "RNF_NODE@1.0:0#0 ", "Invalid component list specified for node 1.0 in RNF,\n"},
        {R"("1.0": "RNF::HNF")", "RNF_NODE@1.0:0#0 ", "Invalid component list specified for node 1.0 in \n"},
        {R"("1.0": "RNF,RNF,RNF,RNF,RNF")", "RNF_NODE@1.0:0#0 RNF_NODE@1.0:0#0 RNF_NODE@1.0:0#0 RNF_NODE@1.0:0#0 ", "Invalid component list specified for node 1.0 in RNF,RNF,RNF,RNF,RNF\n"},
        {R"("1.0": "RNF,XYZ")", "RNF_NODE@1.0:0#0 ", "Invalid component list specified for node 1.0 in RNF,XYZ\n"},
        // A name naming no crosspoint is refused with no text of its own.
        {R"("1": "RNF")", nullptr, ""},
        {R"("": "RNF")", nullptr, ""},
        {R"("1.x": "RNF")", nullptr, "Invalid dotted value in 1.x\n"},
        {R"("x.1": "RNF")", nullptr, "Invalid dotted value in x.1\n"},
        {R"(".3": "RNF")", nullptr, "Invalid dotted value in .3\n"},
        {R"("1.": "RNF")", nullptr, "Invalid dotted value in 1.\n"},
        // Signs as an unsigned stream extraction reads them: a minus wraps.
        {R"("+1.0": "RNF")", "RNF_NODE@1.0:0#0 ", nullptr},
        {R"("-0. +2": "RNF")", "RNF_NODE@0.2:0#0 ", nullptr},
        {R"("-1.0": "RNF")", "RNF_NODE@4294967295.0:0#0 ", nullptr},
        {R"("- 1.0": "RNF")", nullptr, "Invalid dotted value in - 1.0\n"},
        {R"("+.0": "RNF")", nullptr, "Invalid dotted value in +.0\n"},
        {R"("4294967296.0": "RNF")", nullptr, "Invalid dotted value in 4294967296.0\n"},
        {R"("1.0": 5)", nullptr, "Missing information in mesh_config_file mesh.cfg\n"},
    };
    // Accepted files come back ordered by position with logical ids counted per type, so four RNFs
    // get 0 to 3. After a refusal the records still all have id 0, which shows that numbering
    // happens only once the whole placement has been read.
    for (const auto& c : cases) {
        const Parsed p = parseAs(true, json(c.placement));
        if (!c.error) {
            EXPECT_TRUE(p.ok) << c.placement << "\n" << p.err;
            EXPECT_EQ(recordsText(p.records), c.records) << c.placement;
        } else {
            EXPECT_FALSE(p.ok) << c.placement;
            // The text is compared whole, including what it quotes: an unknown name or a fifth
            // device on a port quotes the port's full list, while an empty port quotes nothing.
            EXPECT_EQ(p.err, c.error) << c.placement;
            // The devices read ahead of the fault stay placed.
            EXPECT_EQ(recordsText(p.records), c.records ? c.records : "") << c.placement;
        }
    }
}

// Records with the line and column each one names.
std::string placedText(const std::vector<PlacementRecord>& rs) {
    // Prints the same fields as recordsText apart from the CAL mark.
    std::ostringstream o;
    for (const PlacementRecord& r : rs)
        o << nodeTypeName(r.type) << "@" << r.x << "." << r.y << ":" << r.port << "#" << r.logicalId
          << (r.externalSam ? "e" : "") << " ";
    return o.str();
}

// Puts sizes and device counts on one line, rows before columns, so that two configurations can be
// compared with one string. MTSX has no entry of its own here.
std::string countsText(const hln310_configuration& c) {
    std::ostringstream o;
    o << c.meshRows() << "x" << c.meshColumns() << " rnf" << c.rnfCount() << " rni" << c.rniCount() << " rnd"
      << c.rndCount() << " hnf" << c.hnfCount() << " hnt" << c.hntCount() << " hni" << c.hniClassCount() << " snf"
      << c.snfCount() << " sbsx" << c.sbsxCount();
    return o.str();
}

// Parses the same placement twice, once as a plain file and once with an additional member, and
// compares the two results instead of spelling out the records. The table at the end covers inputs
// where the order or repetition of names decides the outcome.
TEST(MeshConfigFile, JsonFormInAnyOrderReadsAsItsTree) {
    // Files in row order, column order, shuffled, past 64 crosspoints, against the same file
    // with a member the common read does not take (so read through the tree), placed after
    // the crosspoints: every record, its place and the counts are the same.
    static const char* const lists[] = {"RNF:HNF", "SNF", "", "NULL:RNI", "RNFAESAM,RND:HNT,HND", "SBSX,NULL,MTSX", "HNI"};
    // Builds a document but leaves its outer brace open, so the caller can either close it or add
    // one more member after the placement. Order 0 runs along x first, 1 along y first, 2 is order
    // 0 backwards and 3 is a fixed shuffle, so a failing combination can be repeated exactly.
    const auto file = [](int side, int order, bool oneLine) {
        std::vector<int> at;
        for (int i = 0; i < side * side; ++i)
            at.push_back(i);
        if (order == 2)
            std::reverse(at.begin(), at.end());
        // Swaps entries three or two apart, depending on whether i is even or odd. With side 3 the
        // list 0 to 8 first swaps places 0 and 3, then 3 and 5, giving 3 1 2 5 4 0 6 7 8. With
        // side 1 there is nothing to swap and the orders coincide.
        if (order == 3)
            for (std::size_t i = 0; i + 3 < at.size(); i += 3)
                std::swap(at[i], at[i + 3 - i % 2]);
        std::string t = "{ \"mesh_row_size\": " + std::to_string(side) + ", \"mesh_column_size\": " +
                        std::to_string(side) + ",\n  \"mesh_placement\": {";
        for (std::size_t k = 0; k < at.size(); ++k) {
            // The index is split into x and y, and order 1 exchanges the two roles. With side 3,
            // index 5 becomes 2.1 in order 0 and 1.2 in order 1, with list 5 % 7 = 5,
            // "SBSX,NULL,MTSX", both times. Indexes are distinct, so no crosspoint appears twice
            // in a file.
            const int x = order == 1 ? at[k] / side : at[k] % side, y = order == 1 ? at[k] % side : at[k] / side;
            t += (k ? "," : "") + std::string(oneLine ? " " : "\n    ") + "\"" + std::to_string(x) + "." +
                 std::to_string(y) + "\": \"" + lists[at[k] % 7] + "\"";
        }
        return t + "\n  }";
    };
    // The sides give 1, 9 and 81 crosspoints; only the last passes 64. With four orders, two
    // layouts and both SAM settings that makes 48 pairs of parses.
    for (int side : {1, 3, 9})
        for (int order = 0; order < 4; ++order)
            for (bool oneLine : {false, true})
                for (bool forceInternal : {false, true}) {
                    const std::string body = file(side, order, oneLine);
                    hln310_configuration a, b;
                    // Both configurations need the same setting, since it decides whether the
                    // RNFAESAM devices are marked external and a difference would show up in the
                    // compared records.
                    a.setForceRnsamInternal(forceInternal);
                    b.setForceRnsamInternal(forceInternal);
                    // The two texts differ only in the trailing comment member, so any difference
                    // in records or counts comes from the way the file was read.
                    const Parsed common = parseAs(true, body + "\n}\n", a);
                    const Parsed tree = parseAs(true, body + ", \"comment\": \"\"\n}\n", b);
                    const std::string what = std::to_string(side) + " " + std::to_string(order);
                    ASSERT_TRUE(common.ok) << what << common.err;
                    ASSERT_TRUE(tree.ok) << what << tree.err;
                    EXPECT_EQ(placedText(common.records), placedText(tree.records)) << what;
                    EXPECT_EQ(countsText(a), countsText(b)) << what;
                    // Two empty results would compare equal, so this makes sure something was
                    // placed. Even side 1 has the "RNF:HNF" list.
                    EXPECT_FALSE(common.records.empty());
                }
    // What the tree's name order and its last-value rule decide: one crosspoint under two names,
    // a name given twice, an escaped name, a size given twice.
    const struct {
        const char* text;
        const char* records;
        const char* counts;
    } cases[] = {
        {"{\"mesh_row_size\": 2, \"mesh_column_size\": 2, \"mesh_placement\": {\n\"0.0\": \"RNF,HNF\",\n\" 0.0\": \"RNF\"}}",
         "RNF_NODE@0.0:0#0 RNF_NODE@0.0:0#1 HNF_NODE@0.0:0#0 ", "2x2 rnf2 rni0 rnd0 hnf1 hnt0 hni0 snf0 sbsx0"},
        {"{\"mesh_row_size\": 2, \"mesh_column_size\": 2, \"mesh_placement\": {\n\"1.0\": \"RNF\",\n \"1.0\": \"HNF\"}}",
         "HNF_NODE@1.0:0#0 ", "2x2 rnf0 rni0 rnd0 hnf1 hnt0 hni0 snf0 sbsx0"},
        {"{\"mesh_row_size\": 2, \"mesh_column_size\": 2, \"mesh_placement\": {\n \"1\\u002e1\": \"RNI\", \"0.1\": \"SNF\"}}",
         "SNF_NODE@0.1:0#0e RNI_NODE@1.1:0#0 ", "2x2 rnf0 rni1 rnd0 hnf0 hnt0 hni0 snf1 sbsx0"},
        {"{\"mesh_row_size\": 1, \"mesh_placement\": {\"0.0\": \"RNF\"}, \"mesh_row_size\": 3, \"mesh_column_size\": 2}",
         "RNF_NODE@0.0:0#0 ", "3x2 rnf1 rni0 rnd0 hnf0 hnt0 hni0 snf0 sbsx0"},
    };
    for (const auto& c : cases) {
        hln310_configuration cfg;
        const Parsed p = parseAs(true, c.text, cfg);
        ASSERT_TRUE(p.ok) << c.text << p.err;
        EXPECT_EQ(placedText(p.records), c.records) << c.text;
        EXPECT_EQ(countsText(cfg), c.counts) << c.text;
    }
}

// The devices of one port come in the sort's order: with up to 16 records an insertion sort
// keeps the file's order, above that the introsort moves equal records (node id 0 in this form).
TEST(MeshConfigFile, DevicesOfAPortTakeTheSortsOrder) {
    // Gives each crosspoint the same eight devices, four on port 0 and four on port 1, so the
    // total is 8 times side squared: 8, 32 and 128 records for the sides used.
    const auto mesh = [](int side) {
        std::string placement;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                placement += (placement.empty() ? "\"" : ", \"") + std::to_string(x) + "." + std::to_string(y) +
                             "\": \"RNF,RND,RNI,HNF:SNF,HNI,HNT,SBSX\"";
        return json(placement, side, side);
    };
    const struct {
        // Side 1 stays within 16 records and keeps RNF first. At 32 and 128 records RNF ends up
        // behind HNF on port 0 of crosspoint 0.0. These strings pin the exact result of an
        // unstable sort, so changing the sort, its comparison or the order in which records are
        // fed to it can change them.
        int side;
        const char* first; // the records of crosspoint 0.0
    } cases[] = {
        {1, "RNF_NODE@0.0:0#0 RND_NODE@0.0:0#0 RNI_NODE@0.0:0#0 HNF_NODE@0.0:0#0 "
            "SNF_NODE@0.0:1#0e HNI_NODE@0.0:1#0 HNT_NODE@0.0:1#0 SBSX_NODE@0.0:1#0 "},
        {2, "RND_NODE@0.0:0#0 RNI_NODE@0.0:0#0 HNF_NODE@0.0:0#0 RNF_NODE@0.0:0#0 "
            "SNF_NODE@0.0:1#0e HNI_NODE@0.0:1#0 HNT_NODE@0.0:1#0 SBSX_NODE@0.0:1#0 "},
        {4, "RND_NODE@0.0:0#0 RNI_NODE@0.0:0#0 HNF_NODE@0.0:0#0 RNF_NODE@0.0:0#0 "
            "SNF_NODE@0.0:1#0e HNI_NODE@0.0:1#0 HNT_NODE@0.0:1#0 SBSX_NODE@0.0:1#0 "},
    };
    for (const auto& c : cases) {
        const Parsed p = parseAs(true, mesh(c.side));
        ASSERT_TRUE(p.ok) << p.err;
        // Must hold before the next line, which takes begin() + 8 from the records.
        ASSERT_EQ(p.records.size(), 8u * c.side * c.side);
        EXPECT_EQ(recordsText({p.records.begin(), p.records.begin() + 8}), c.first) << c.side;
    }
}

// Covers the totals derived from a whole file, then the two kinds of document failure: text that
// cannot be read as JSON, and readable JSON that lacks the sizes or the placement.
TEST(MeshConfigFile, JsonFormCountsAndDocumentErrors) {
    hln310_configuration cfg;
    const std::string text = vp_testing::TempDir::read(source("tests/data/small_mesh.json"));
    const Parsed p = parseAs(true, text, cfg);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(cfg.meshRows(), 2u);
    EXPECT_EQ(cfg.meshColumns(), 3u);
    EXPECT_EQ(cfg.rnfCount(), 2u);
    EXPECT_EQ(cfg.hnfCount(), 2u);
    // MTSX is placed as an SBSX_NODE, so in this form such a device adds to the SBSX count only,
    // and the separate MTSX count stays at 0.
    EXPECT_EQ(cfg.sbsxCount(), 3u);
    EXPECT_EQ(cfg.mtsxCount(), 0u) << "the JSON form leaves the MTSX count alone";
    EXPECT_EQ(cfg.devicePortsUsed(), 2u);
    EXPECT_EQ(cfg.hniClassCount(), 1u);
    EXPECT_EQ(cfg.snfCount(), 1u);

    // An unreadable document's message is followed by the reader's own account, nothing else.
    const struct {
        // A std::string and not a char pointer, because one text contains a NUL byte. It is built
        // with its length of 10, so the bytes after the NUL reach the reader too.
        std::string text;
        // A size of 4294967296 is one more than 32 bits can hold and is reported like an absent
        // member, not wrapped to 0. An array at the top level is also reported as missing
        // information, because it parses but has none of the members.
        const char* error;
        bool readerText;
    } bad[] = {
        {"{\"mesh_row_size\": 2,\n\n \"mesh_placement\": {", "\n Invalid json format in mesh.cfg\n", true},
        {"", "\n Invalid json format in mesh.cfg\n", true},
        {std::string("{\"a\": \"\0\"}", 10), "\n Invalid json format in mesh.cfg\n", true},
        {"{\"mesh_row_size\": 2, \"mesh_column_size\": 2}", "Missing information in mesh_config_file mesh.cfg\n", false},
        {"{\"mesh_row_size\": 4294967296, \"mesh_column_size\": 2, \"mesh_placement\": {}}",
         "Missing information in mesh_config_file mesh.cfg\n", false},
        {"[1]", "Missing information in mesh_config_file mesh.cfg\n", false},
    };
    for (const auto& b : bad) {
        const Parsed q = parseAs(true, b.text);
        EXPECT_FALSE(q.ok) << b.text;
        expectMessage(q.err, b.error, b.readerText);
    }
    // Text after the document is ignored.
    const Parsed after = parseAs(true, "{\"mesh_row_size\": 2,\n \"mesh_column_size\": 2, \"mesh_placement\": {}} x");
    EXPECT_TRUE(after.ok) << after.err;
}

TEST(MeshConfigFile, YamlLikeForm) {
    hln310_configuration cfg;
    // The smallest useful document: unquoted names, single-quoted strings, one device on one port.
    // The device count comes out of the node list.
    const Parsed p = parseAs(
        false, "{ spec: { size: { x: 2, y: 2 } }, nodes: [ { position: { x: 0, y: 0 }, port: { device: { p0: [ { name: 'RNF', id: 0 } ] } } } ] }",
        cfg);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(recordsText(p.records), "RNF_NODE@0.0:0#0 ");
    EXPECT_EQ(cfg.meshColumns(), 2u);
    EXPECT_EQ(cfg.meshRows(), 2u);
    EXPECT_EQ(cfg.rnfCount(), 1u);
    EXPECT_EQ(cfg.devicePortsUsed(), 1u);

    // CAL ports, MTSX counting, p2 ignored, records of one port ordered by id.
    hln310_configuration cal;
    // Unlike the JSON form, this one also counts MTSX devices by themselves: the three SBSX
    // records include the two counted as MTSX.
    const Parsed c = parseAs(false, vp_testing::TempDir::read(source("tests/data/cal_mesh.yml")), cal);
    ASSERT_TRUE(c.ok) << c.err;
    EXPECT_EQ(recordsText(c.records), "RNF_NODE@0.0:0#0c RNF_NODE@0.0:0#1c RNF_NODE@0.0:0#2c HNF_NODE@0.0:1#0 "
                                      "RNI_NODE@1.0:0#0 SBSX_NODE@1.1:0#0 SBSX_NODE@1.1:0#1 SBSX_NODE@1.1:1#2 ");
    EXPECT_EQ(cal.sbsxCount(), 3u);
    EXPECT_EQ(cal.mtsxCount(), 2u);
    // The query is per node type. The RNFs sit on a port with CAL and the HNF on one without, so
    // the answers differ within one crosspoint.
    EXPECT_TRUE(cal.isCalEnabled(RNF_NODE));
    EXPECT_FALSE(cal.isCalEnabled(HNF_NODE));
    // The ids in the file only order the devices of a port: RNF with id 3 comes before HNF with id
    // 9 although it is written second. The logical ids are counted anew per type, so both records
    // get 0.
    const Parsed order = parseAs(false, yaml("{ position: { x: 1, y: 1 }, port: { device: { p0: [ { name: 'HNF', id: 9 }, { name: 'RNF', id: 3 } ] } } }"));
    ASSERT_TRUE(order.ok) << order.err;
    EXPECT_EQ(recordsText(order.records), "RNF_NODE@1.1:0#0 HNF_NODE@1.1:0#0 ");
}

// Each text has one thing wrong with it, and the message shows which check is reached first.
// Messages that name a position come from a document that was read in full; the ones about invalid
// YML come from the reader giving up.
TEST(MeshConfigFile, YamlLikeFormMessages) {
    const std::string head = "HLN310 configuration error: In mesh.cfg: ";
    // Takes position and device table as raw text, so a case can pass null or leave out an id. The
    // mesh around it is 2 by 2 unless yaml() is told otherwise, which makes x = 2 the first column
    // outside.
    auto node = [](const std::string& pos, const std::string& device) {
        return "{ position: " + pos + ",\n    port: { device: " + device + " } }";
    };
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {yaml(node("{ x: 2, y: 0 }", "{ p0: [ { name: 'RNF', id: 0 } ] }")),
         head + "Position of MXP exceeds mesh size. x = 2, y = 0\n"},
        {yaml(node("{ x: -1, y: 0 }", "{ p0: [ { name: 'RNF', id: 0 } ] }")),
         head + "Position of MXP exceeds mesh size. x = 4294967295, y = 0\n"},
        // The device table is read before the position is checked.
        {yaml("{ position: { x: 2, y: 0 } }"), "Missing information in mesh_config_file mesh.cfg\n"},
        {yaml(node("{ x: 2, y: 0 }", "null")), "Missing information in mesh_config_file mesh.cfg\n"},
        {yaml(node("{ x: 0, y: 0 }", "{ p0: [ { name: 'XYZ', id: 0 } ] }")),
         head + "Invalid node name XYZ specified at position x = 0 y = 0"},
        {yaml(node("{ x: 1, y: 1 }", "{ p1: [ { name: 'HNF' } ] }")),
         head + "Invalid node id HNF specified at position x = 1 y = 1. \nDevice port: p1 has no node ID value specified."},
        {yaml(node("{ x: 0, y: 0 }", "{ p0: [ { name: 'RNF', id: 4 },\n { name: 'RNF', id: 6 } ], cal: { p0: 0 } }")),
         head + "Invalid node id RNF specified at position x = 0 y = 0. \nDevice port: p0 has CAL specified, but child device "
                "IDs are not continuous."},
        {yaml(node("{ x: 0, y: 0 }", "{ p0: [ { name: 'RNF', id: -3 } ] }")),
         "Missing information in mesh_config_file mesh.cfg\n"},
        {"{ spec: { size: { x : 2, y: 2 } }, nodes: [] }", "Missing information in mesh_config_file mesh.cfg\n"},
        {"{ spec: { size: { x: 2, y: 2 } }, nodes: { } }", "Missing information in mesh_config_file mesh.cfg\n"},
        {"{ \"spec\": { } }", "\nHLN310 configuration error: Invalid YML format in mesh.cfg: Parsing error at line 0\n"},
        {"{ spec: { size: { x: 2, y: 2 } },\n nodes: [ { position: { x: 0, y: 0 }, port: { device: { p0: [ { name: RNF, id: 0 } ] } } } ] }",
         "\nHLN310 configuration error: Invalid YML format in mesh.cfg: Parsing error at line 1\n"},
        {"spec:\n  size: 2\n", "\nHLN310 configuration error: Invalid YML format in mesh.cfg: Parsing error at line 0\n"},
        // Text after the document is ignored: what is missing is the information.
        {"{ a: 1 } trailing", "Missing information in mesh_config_file mesh.cfg\n"},
    };
    // Every case here must fail, so ok is checked before the text.
    for (const auto& c : cases) {
        const Parsed p = parseAs(false, c.text);
        EXPECT_FALSE(p.ok) << c.text;
        // Only an unreadable document's message is followed by the reader's own account.
        expectMessage(p.err, c.error, c.error.find("Invalid YML format") != std::string::npos);
    }
    // Without CAL any ids are accepted.
    EXPECT_TRUE(parseAs(false, yaml(node("{ x: 0, y: 0 }", "{ p0: [ { name: 'RNF', id: 4 }, { name: 'RNF', id: 6 } ] }"))).ok);
}

// deviceType turns a name into a node type and reports through ext whether the device uses an
// external SAM; the configuration can overrule that.
TEST(MeshConfigFile, DeviceNamesAndForcedInternalSam) {
    hln310_configuration cfg;
    bool ext = false;
    EXPECT_EQ(ConfigParserBase::deviceType("RNFAESAM", ext, cfg), RNF_NODE);
    EXPECT_TRUE(ext);
    // MTSX has no node type of its own and shares SBSX_NODE. The comparison of names is
    // case-sensitive.
    EXPECT_EQ(ConfigParserBase::deviceType("MTSX", ext, cfg), SBSX_NODE);
    EXPECT_EQ(ConfigParserBase::deviceType("rnf", ext, cfg), INVALID_NODE);
    EXPECT_EQ(ConfigParserBase::deviceType("CXRA", ext, cfg), INVALID_NODE);
    // A known name padded with NULs and a byte equal to a shorter name's length is no name.
    for (const std::string& padded : {std::string("RNF\0\0\0\0\x03", 8), std::string("RNF\0", 4), std::string("HNFX"),
                                      std::string("RNFAESA"), std::string("RNFAESAMX"), std::string("NUL")})
        EXPECT_EQ(ConfigParserBase::deviceType(padded, ext, cfg), INVALID_NODE) << padded.size();
    // NULL belongs in this list: it is a valid word in a placement, even though it leaves no
    // record, and must not be confused with an unknown name.
    for (const char* known : {"RNF", "RNFA", "RNFB", "RNFAESAM", "RNFBESAM", "RNFEESAM", "RNFDESAM", "RNI", "RND", "HNF", "HNI",
                              "HNT", "HND", "SNF", "SBSX", "MTSX", "CXRH", "NULL"})
        EXPECT_NE(ConfigParserBase::deviceType(known, ext, cfg), INVALID_NODE) << known;
    // Forcing the internal SAM changes only the external mark, not the type. It applies to SNF as
    // well, which carries the mark by default, as the e in the placement records shows.
    cfg.setForceRnsamInternal(true);
    EXPECT_EQ(ConfigParserBase::deviceType("RNFAESAM", ext, cfg), RNF_NODE);
    EXPECT_FALSE(ext);
    EXPECT_EQ(ConfigParserBase::deviceType("SNF", ext, cfg), SNF_NODE);
    EXPECT_FALSE(ext);
    // 22 is itself a named type, the invalid one; the first number without a name is 23. Larger
    // numbers, up to the wrapped -1, must give the fallback text and not index past the names.
    EXPECT_STREQ(nodeTypeName(22), "INVALID_NODE");
    EXPECT_STREQ(nodeTypeName(23), "<unknown>");
    EXPECT_STREQ(nodeTypeName(uint32_t(-1)), "<unknown>");
    EXPECT_STREQ(nodeTypeName(18), "MTU_NODE");
}

TEST(MeshConfigFile, BoundsOnSizeNestingAndRecords) {
    vp_testing::TempDir dir;
    // Over 16 MiB: refused before reading.
    {
        // The inner block closes the stream before the file is parsed, so its full size of
        // 16777217 bytes, one over the limit, is on disk by then.
        std::ofstream big(dir.file("big.json"));
        big << std::string((16u << 20) + 1, ' ');
    }
    hln310_configuration cfg;
    std::ostringstream err;
    ConfigParser reader;
    EXPECT_FALSE(reader.parse(cfg, dir.file("big.json"), err));
    EXPECT_NE(err.str().find("is larger than 16 MiB"), std::string::npos) << err.str();
    // Nesting past 512.
    const Parsed deep = parseAs(false, std::string(600, '[') + std::string(600, ']'));
    // 600 opening brackets go well past the limit, so the reader must stop with its own message
    // and not recurse to the end.
    EXPECT_FALSE(deep.ok);
    EXPECT_NE(deep.err.find("Nesting too deep"), std::string::npos) << deep.err;
    // More devices than every port of every crosspoint can hold.
    std::string placement;
    // The 257 crosspoints hold 8 devices each. The first 256 make exactly 2048, which is allowed,
    // and the last one, 0.16, goes over. It lies in a seventeenth row, hence the 17 rows passed to
    // json() below.
    for (int i = 0; i < 257; ++i)
        placement += std::string(i ? "," : "") + "\"" + std::to_string(i % 16) + "." + std::to_string(i / 16) +
                     "\": \"RNF,RNF,RNF,RNF:HNF,HNF,HNF,HNF\"";
    const Parsed many = parseAs(true, json(placement, 17, 16));
    EXPECT_FALSE(many.ok);
    // The failure output is cut to 200 characters in case the text is very long.
    EXPECT_NE(many.err.find("more than 2048 devices placed"), std::string::npos) << many.err.substr(0, 200);
    // A directory and a missing file are not openable.
    std::ostringstream e1, e2;
    // The two readers word a failed open differently: the YAML-like one adds the configuration
    // error prefix, the JSON one does not.
    NonStandardJSONConfigParser y;
    EXPECT_FALSE(y.parse(cfg, dir.path(), e1));
    EXPECT_EQ(e1.str(), "\nHLN310 configuration error: Can not open file " + dir.path() + "\n");
    EXPECT_FALSE(reader.parse(cfg, dir.file("none.json"), e2));
    EXPECT_EQ(e2.str(), "\nCan not open file " + dir.file("none.json") + "\n");
}

// Goes from default values to node ids, then to the refusals of placeNode, and last to the sizes
// derived from the mesh dimensions.
TEST(MeshConfiguration, ProductValuesPlacementAndNodeIds) {
    hln310_configuration cfg;
    EXPECT_EQ(cfg.productName(), "HLN310");
    EXPECT_EQ(cfg.devicePortsPerXp(), 2u);
    EXPECT_FALSE(cfg.forceRnsamInternal());
    EXPECT_EQ(cfg.hnfCacheSize(), 262144u);
    EXPECT_EQ(cfg.rnsamNonHashRegions(), 10u);
    EXPECT_EQ(cfg.hnfCacheWays(), 16u);
    EXPECT_EQ(cfg.hndCount(), 1u);
    EXPECT_EQ(cfg.hntHndCount(), 0u) << "derived only at start-up";
    cfg.setNumHnf(999);
    EXPECT_EQ(cfg.hnfCount(), 999u) << "setters store any value";
    cfg.setNumHnf(1);

    // Node ids: 2x2 XP (1,1) is 0x28; 3x3 x1 y2 p1 is 0x34; 6x6 is 0x54; 10x10 x9 y9 p1 d3 is 0x4cf.
    const struct {
        // An id packs x, y, port and device, with two low bits for the device, one for the port
        // and a y field that widens with the mesh: 2 bits for 3x3, 3 for 6x6, 4 for 10x10. So 1,2
        // port 1 is 32+16+4 = 0x34 in a 3x3 mesh but 64+16+4 = 0x54 in a 6x6, and 9,9 port 1
        // device 3 is 1152+72+4+3 = 0x4cf.
        uint32_t cols, rows, x, y, port, devices, id;
    } ids[] = {{2, 2, 1, 1, 0, 1, 0x28}, {3, 3, 1, 2, 1, 1, 0x34}, {6, 6, 1, 2, 1, 1, 0x54}, {10, 10, 9, 9, 1, 4, 0x4cf}};
    for (const auto& c : ids) {
        hln310_configuration m;
        m.setColumns(c.cols);
        m.setRows(c.rows);
        // The default allows a single RNF; the row with four devices needs indexes 0 to 3 to be
        // within the count.
        m.setNumRnf(4);
        std::ostringstream err;
        // CAL has to be on before the second device arrives, because an occupied port without it
        // refuses another node.
        if (c.devices > 1)
            m.enablePortCal(c.x, c.y, c.port);
        for (uint32_t d = 0; d < c.devices; ++d)
            ASSERT_TRUE(m.placeNode(c.x, c.y, c.port, RNF_NODE, d, false, err)) << err.str();
        EXPECT_EQ(m.nodeIdByIndex(RNF_NODE, c.devices - 1), c.id) << c.cols << "x" << c.rows;
        // The packed position uses fixed byte fields, unlike the node id, so it does not depend on
        // the mesh size. The last row gives 0x09090103.
        EXPECT_EQ(m.packedPosition(RNF_NODE, c.devices - 1), c.x << 24 | c.y << 16 | c.port << 8 | (c.devices - 1));
    }

    const struct {
        // The rows build on each other and must stay in order. The first one occupies port 0 of
        // 0.0 and uses up RNF 0, which the third and sixth rows then run into. HNF 0 is refused
        // twice and still placed at 1.1 afterwards, so a refusal must leave no trace of the index.
        uint32_t x, y, port, type, index;
        const char* error;
    } placements[] = {
        {0, 0, 0, RNF_NODE, 0, nullptr},
        {2, 0, 0, HNF_NODE, 0, "\nMESH PLACEMENT ERROR: Dotted node number 2.0 exceeds the maximum number of XP. Mesh Size is 2,2\n"},
        {0, 0, 0, HNF_NODE, 0, "\nMESH PLACEMENT ERROR: Multiple node placement specified for node 0.0\n\n"},
        {0, 1, 0, RNF_NODE, 1, "MESH PLACEMENT ERROR: Index of Component RNF_NODE1 exceeds maximum number 1\n"},
        {0, 1, 0, CFG_NODE, 0, "MESH PLACEMENT ERROR: Index of Component CFG_NODE0 exceeds maximum number 0\n"},
        {0, 1, 0, RNF_NODE, 0, "\nMESH PLACEMENT ERROR: Multiple node placement specified for node RNF_NODE0\n"},
        {1, 1, 1, HNF_NODE, 0, nullptr},
        {1, 0, 5, SNF_NODE, 0, "\nMESH PLACEMENT ERROR: Node 1.0 port 5 lies outside the 256 XP of 2 ports the mesh can hold\n"},
    };
    // One configuration serves the whole table, with the defaults the messages quote: a 2 by 2
    // mesh with room for one RNF.
    hln310_configuration p;
    for (const auto& c : placements) {
        std::ostringstream err;
        // The return value and the message must agree: success writes nothing at all.
        EXPECT_EQ(p.placeNode(c.x, c.y, c.port, c.type, c.index, false, err), c.error == nullptr) << err.str();
        EXPECT_EQ(err.str(), c.error ? c.error : "");
    }
    // Crosspoints are addressed here by a single number, and 1.1 of a 2 by 2 mesh is number 3.
    EXPECT_EQ(p.xpPortDeviceType(3, 1), 14u);
    EXPECT_EQ(p.xpPortDeviceType(0, 0), 5u);
    uint32_t kind = 0, index = 9;
    bool ext = true;
    // Only device 0 exists on that port. Asking for a second device, or for a crosspoint far
    // outside the mesh, must return false.
    ASSERT_TRUE(p.xpPortDevice(3, 1, 0, kind, index, ext));
    EXPECT_EQ(kind, uint32_t(HNF_NODE));
    EXPECT_FALSE(p.xpPortDevice(3, 1, 1, kind, index, ext));
    EXPECT_FALSE(p.xpPortDevice(400, 0, 0, kind, index, ext));

    // Two kinds on one CAL port are refused.
    hln310_configuration q;
    q.setNumHnf(2);
    q.enablePortCal(0, 0, 0);
    std::ostringstream err;
    ASSERT_TRUE(q.placeNode(0, 0, 0, RNF_NODE, 0, false, err));
    EXPECT_FALSE(q.placeNode(0, 0, 0, HNF_NODE, 0, false, err));
    EXPECT_EQ(err.str(), "\nMESH PLACEMENT ERROR: Multiple node placement with different types specified for node 0.0 while CAL is enabled\n\n");
    EXPECT_EQ(q.configSpaceSize(), 0x4000000u);
    // Nine columns no longer fit in 3 bits, which reach 8, so coordinates take 4. The
    // configuration space grows with them, from 0x4000000 (26 address bits) to 28 bits.
    q.setColumns(9);
    EXPECT_EQ(q.configSpaceAddressBits(), 28u);
    EXPECT_EQ(q.coordinateBits(), 4u);
}

TEST(MeshConfiguration, ReadsTheBoardFileAndFindsFilesBesideTheExecutable) {
    // Two separate directories, one standing for the executable's and one for the user's, so the
    // path reported back tells which one was used.
    vp_testing::TempDir exe, work;
    const std::string board = vp_testing::TempDir::read(source("data/hln310_quorvel_tolvay_topology.yml"));
    // Written only beside the executable, so the bare name used below can be found only through
    // that fallback.
    exe.write("hln310_quorvel_tolvay_topology.yml", board);
    hln310_configuration cfg;
    cfg.setNumRnf(0); // counts come from the file
    std::ostringstream err;
    std::string read;
    // Cutting the directory and its slash off the path leaves the bare file name. The last
    // argument receives the path that was actually opened.
    ASSERT_TRUE(cfg.readMeshFile(work.file("hln310_quorvel_tolvay_topology.yml").substr(work.path().size() + 1),
                                 exe.path(), err, &read))
        << err.str();
    EXPECT_EQ(read, exe.file("hln310_quorvel_tolvay_topology.yml"));
    EXPECT_EQ(cfg.meshColumns(), 3u);
    EXPECT_EQ(cfg.rnfCount(), 2u);
    EXPECT_EQ(cfg.rniCount(), 6u);
    EXPECT_EQ(cfg.hnfCount(), 4u);
    EXPECT_EQ(cfg.hniClassCount(), 2u);
    EXPECT_EQ(cfg.snfCount(), 2u);
    // Every id in the file is the id the mesh gives its place.
    mfw::JSONValue doc;
    std::istringstream boardIn(board);
    NonStandardJSONConfigParser::NonStandardJSONStreamReader r(boardIn);
    ASSERT_TRUE(r.readDocument(doc));
    // Three columns mean 2-bit coordinates, so the expected id is x<<5 | y<<3 | port<<2; for 2.1
    // port 1 that is 64+8+4 = 76. Only the first device of a port is checked, so the device bits
    // are 0.
    for (uint64_t i = 0; i < doc["nodes"].arraySize(); ++i) {
        mfw::JSONValue& n = doc["nodes"].at(i);
        // A node may list just one of the two ports, hence the check before indexing.
        for (const char* port : {"p0", "p1"})
            if (n["port"]["device"].hasMember(port)) {
                const uint32_t x = n["position"]["x"].getUInt32(), y = n["position"]["y"].getUInt32();
                EXPECT_EQ(n["port"]["device"][port].at(0)["id"].getUInt32(), x << 5 | y << 3 | uint32_t(port[1] - '0') << 2);
            }
    }
    // The working directory wins over the executable's.
    work.write("local.yml", yaml("{ position: { x: 0, y: 0 }, port: { device: { p0: [ { name: 'RNF', id: 0 } ] } } }"));
    hln310_configuration local;
    std::ostringstream e2;
    ASSERT_TRUE(local.readMeshFile(work.file("local.yml"), exe.path(), e2, &read)) << e2.str();
    EXPECT_EQ(read, work.file("local.yml"));
    // A placement the mesh refuses is told in the mesh's own words alone.
    work.write("twice.json", "{\"mesh_row_size\": 1, \"mesh_column_size\": 1,\n \"mesh_placement\": {\n"
                             "  \"0.0\": \"RNF\",\n  \"2.0\": \"HNF\"}}");
    hln310_configuration one;
    std::ostringstream e4;
    EXPECT_FALSE(one.readMeshFile(work.file("twice.json"), "", e4));
    EXPECT_EQ(e4.str(), "\nMESH PLACEMENT ERROR: Dotted node number 2.0 exceeds the maximum number of XP. Mesh Size is 1,1\n");
    std::ostringstream e3;
    EXPECT_FALSE(local.readMeshFile("", exe.path(), e3));
    EXPECT_EQ(e3.str(), "HLN mesh config file not provided, please mention using 'mesh_config_file' parameter.");
}

// The YAML-like form's own reader works on an input stream: its member and string rules, the
// line counter a failed read stops at, and where each member's name began.
TEST(MeshConfigFile, YamlLikeReaderOnAStream) {
    // The line is compared only for texts that must fail; it is 0 in the rows that succeed.
    struct Case {
        const char* text;
        bool ok;
        uint32_t line; // where a failed read stopped, from 0
    } cases[] = {
        {"{ a: 'x y', b : \"q\\n\" }", true, 0},
        {"{ a: '' }", true, 0},
        {"{ \"a\": 1 }", false, 0},     // a double-quoted name
        {"{ : 1 }", false, 0},          // an empty name
        {"{\n a: 1,\n b: 'x }", false, 2}, // a single quote never closed
        {"{ a: 'x\ty' }", false, 0},    // a tab inside single quotes
        {"{ a\n: 1 }", false, 0},       // a line feed in a name, not taken
    };
    for (const Case& c : cases) {
        // A string stream cannot be copied, so the reader works on this very object. Declaring it
        // first keeps it alive until the reader is gone.
        std::istringstream in(c.text);
        NonStandardJSONConfigParser::NonStandardJSONStreamReader r(in);
        mfw::JSONValue v;
        ASSERT_EQ(r.readDocument(v), c.ok) << c.text << "\n" << r.getErrors();
        if (!c.ok) {
            EXPECT_EQ(r.line(), c.line) << c.text;
            // line() counts from 0, while position() and the error text count from 1, so one stop
            // is reported as two different numbers. Code that mixes the two is off by one line.
            EXPECT_EQ(r.position().line, c.line + 1) << c.text;
            EXPECT_NE(r.errorText().find("at line " + std::to_string(c.line + 1) + " column "), std::string::npos)
                << r.errorText();
        }
    }
    // The name a appears twice, at the top level and inside c, to show that positions are looked
    // up by name across the nesting.
    std::istringstream in("{ a: 'x y', b : \"q\\n\",\n  c: { a: 2 } }");
    NonStandardJSONConfigParser::NonStandardJSONStreamReader r(in);
    mfw::JSONValue v;
    ASSERT_TRUE(r.readDocument(v)) << r.getErrors();
    EXPECT_EQ(v["a"].getString(), "x y");
    EXPECT_EQ(v["b "].getString(), "q\n") << "spaces belong to the name";
    TextPosition at;
    ASSERT_TRUE(r.memberPosition("a", 1, at));
    EXPECT_EQ(at.line, 2u);
    EXPECT_EQ(at.column, 8u);
    ASSERT_TRUE(r.memberPosition("b ", 0, at));
    EXPECT_EQ(at.column, 13u);
    // There are only two members called a and none called d, so both lookups must return false.
    EXPECT_FALSE(r.memberPosition("a", 2, at));
    EXPECT_FALSE(r.memberPosition("d", 0, at));
}

// This reader takes an equals sign in place of the colon. Spaces before the sign stay in the name,
// so the second key is "1 ", while those after a comma are skipped, and numbers may be
// hexadecimal.
TEST(MeshConfigFile, EqualsFormReadsParameterLists) {
    const std::string text = "{0=4, 1 = 0x22,name=\"a b\"}";
    NonStandardJSONStringReader r(text);
    mfw::JSONValue v;
    ASSERT_TRUE(r.readDocument(v)) << r.getErrors();
    EXPECT_EQ(v["0"].getUInt32(), 4u);
    EXPECT_EQ(v["1 "].getUInt32(), 0x22u);
    EXPECT_EQ(v["name"].getString(), "a b");
    // Single-quoted strings, which the YAML-like form accepts, are refused here.
    const std::string single = "{a='x'}";
    NonStandardJSONStringReader bad(single);
    EXPECT_FALSE(bad.readDocument(v));
}

// Real peers: python's json module writes random files, a python reference computes the
// records; jq and python's yaml read our fixtures as the standards define them.
TEST(MeshConfigPeers, RandomJsonFilesMatchThePythonReference) {
    vp_testing::TempDir dir;
    const int files = 25;
    vp_testing::ChildResult gen =
        vp_testing::runChild("/usr/bin/python3", {source("tests/data/mesh_reference.py"), dir.path(), std::to_string(files), "52"});
    // Without a clean exit the generated files may be absent or partial, so the test stops before
    // reading any of them.
    ASSERT_TRUE(gen.exited && gen.exitCode == 0) << gen.err;
    for (int n = 0; n < files; ++n) {
        const std::string name = dir.file("mesh" + std::to_string(n));
        hln310_configuration cfg;
        ConfigParser reader;
        std::ostringstream err;
        ASSERT_TRUE(reader.parse(cfg, name + ".json", err)) << err.str();
        std::ostringstream got;
        // Must match the layout of the .expected files byte for byte: columns before rows on the
        // first line, then one line per record with the type as a number and the external mark as
        // 0 or 1. CAL is not part of it.
        got << cfg.meshColumns() << " " << cfg.meshRows() << "\n";
        for (const PlacementRecord& r : reader.records)
            got << r.type << " " << r.x << " " << r.y << " " << r.port << " " << r.logicalId << " " << int(r.externalSam)
                << "\n";
        EXPECT_EQ(got.str(), vp_testing::TempDir::read(name + ".expected")) << name;
    }
}

TEST(MeshConfigPeers, FixturesAreWhatJqAndYamlSay) {
    // The filter empty prints nothing, so the exit code alone tells whether jq could parse the
    // file.
    vp_testing::ChildResult jq = vp_testing::runChild("/usr/bin/jq", {"empty", source("tests/data/small_mesh.json")});
    EXPECT_TRUE(jq.exited && jq.exitCode == 0) << jq.err;
    // yaml.safe_load of each YAML-like fixture gives the tree our reader gives (as JSON).
    for (const char* f : {"data/hln310_quorvel_tolvay_topology.yml", "tests/data/cal_mesh.yml"}) {
        // Python loads the file as ordinary YAML and prints it as JSON, which the regular JSON
        // reader below can take in. Both sides then become the same kind of tree and can be
        // compared directly.
        vp_testing::ChildResult py = vp_testing::runChild(
            "/usr/bin/python3", {"-c", "import json,sys,yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1])), sort_keys=True))",
                                 source(f)});
        ASSERT_TRUE(py.exited && py.exitCode == 0) << py.err;
        mfw::JSONValue theirs, ours;
        mfw::JSONStringReader a(py.out);
        ASSERT_TRUE(a.readDocument(theirs)) << py.out;
        const std::string text = vp_testing::TempDir::read(source(f));
        std::istringstream in(text);
        NonStandardJSONConfigParser::NonStandardJSONStreamReader b(in);
        ASSERT_TRUE(b.readDocument(ours)) << b.getErrors();
        // Booleans aside (yaml's true is JSON's true), the trees are equal.
        EXPECT_TRUE(theirs == ours) << f << "\n" << py.out;
    }
}
