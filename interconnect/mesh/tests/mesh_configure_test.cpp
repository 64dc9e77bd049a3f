// Building the mesh configuration from parameters and the mesh file: parameter readings, the
// check messages once per failing step, placement, automatic placement, HN-I numbering, the
// port-to-node-id maps and the dump, each against the reports the component would send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "hln310/config.h"
#include "mesh_test_text.h"
#include "vp_testing/child_process.h"

using namespace HLN310Interconnect;

namespace {

// Collects what a build reports, in arrival order, as pairs of text and severity, so that a test
// can compare whole messages and count them.
struct Reports {
    std::vector<std::pair<std::string, int>> all;
    // The returned function keeps the address of this object. The collector therefore has to stay
    // alive and in place for as long as a configuration may still report through it.
    hln_base_config::Report sink() {
        return [this](const std::string& t, int s) { all.emplace_back(t, s); };
    }
    // The order of arrival is kept, so the first element is the first step that failed. Severities
    // other than kFatal are dropped, and a message whose text begins with WARNING still counts
    // when it was reported as fatal.
    std::vector<std::string> fatal() const {
        std::vector<std::string> v;
        for (const auto& r : all)
            if (r.second == hln_base_config::kFatal)
                v.push_back(r.first);
        return v;
    }
};

// A configuration built from parameters and, when given, a mesh file of crosspoints.
struct Built {
    // The parameters are taken by value because the path of the written mesh file is added to
    // them. Without crosspoints no file is written, and x and y have no effect; the mesh then has
    // the size that the configuration starts with.
    Built(mfw::Params p, const std::vector<std::string>& crosspoints = {}, int x = 2, int y = 2) {
        if (!crosspoints.empty()) {
            std::string text = "{ spec: { size: { x: " + std::to_string(x) + ", y: " + std::to_string(y) + " } }, nodes: [ ";
            // The separator goes before each entry except the first, so the node list has no comma
            // at its end.
            for (std::size_t i = 0; i < crosspoints.size(); ++i)
                text += (i ? ", " : "") + crosspoints[i];
            dir.write("mesh.yml", text + " ] }");
            // This replaces a mesh_config_file entry that the caller may have put into the
            // parameters.
            p["mesh_config_file"] = dir.file("mesh.yml");
        }
        cfg.configure(p, reports.sink());
    }
    // The members are constructed before the constructor body runs, so the directory and the
    // collector both exist when configure reads the file and reports.
    vp_testing::TempDir dir;
    hln310_configuration cfg;
    Reports reports;
};

// This message is reported as fatal, yet the build goes on to the automatic placement.
// DefaultAutomaticPlacementAndItsDump expects exactly this one fatal together with a complete
// dump.
const std::string kEmptyFile = "HLN mesh config file not provided, please mention using 'mesh_config_file' parameter.";

// For tests that set parameters but give no mesh file: drops the fatal which that alone causes and
// leaves those the tested parameter caused. Every copy is removed, so a repeated missing-file
// message would not show here.
std::vector<std::string> fatalsAfterFile(const Built& b) {
    std::vector<std::string> f = b.reports.fatal();
    f.erase(std::remove(f.begin(), f.end(), kEmptyFile), f.end());
    return f;
}

TEST(MeshConfigure, NodeIdsFollowTheMeshSize) {
    struct Case {
        // The id is x, y, one port bit and two device bits, from high to low. The larger mesh
        // dimension sets the width of both coordinates: two bits at 3 x 3, three at 4 x 5, four at
        // 9 x 2. For 10 x 10 with x 9, y 9, port 1 and device 3 that gives 0x480 + 0x48 + 0x4 +
        // 0x3 = 0x4CF.
        uint32_t columns, rows, x, y, port, device, id;
    } cases[] = {{3, 3, 1, 2, 1, 0, 0x34}, {6, 6, 1, 2, 1, 0, 0x54}, {10, 10, 9, 9, 1, 3, 0x4CF}, {2, 2, 1, 1, 0, 0, 0x28},
                 {4, 5, 1, 0, 0, 0, 0x40},  {9, 2, 1, 0, 0, 0, 0x80}};
    for (const Case& c : cases) {
        hln310_configuration cfg;
        cfg.setColumns(c.columns);
        cfg.setRows(c.rows);
        cfg.setNumRnf(1);
        // A port without CAL refuses a second node, so the case with device 3 needs the switch
        // before the first placement.
        if (c.device)
            cfg.enablePortCal(c.x, c.y, c.port);
        std::ostringstream err;
        for (uint32_t d = 0; d <= c.device; ++d) {
            // placeNode accepts only indexes below the configured count, so the count grows ahead
            // of each placement. The nodes fill the device slots in order, which puts the last one
            // on the slot that the case names.
            cfg.setNumRnf(d + 1);
            ASSERT_TRUE(cfg.placeNode(c.x, c.y, c.port, RNF_NODE, d, false, err)) << err.str();
        }
        EXPECT_EQ(cfg.nodeIdOf(cfg.findNode(RNF_NODE, c.device)), c.id) << c.columns << "x" << c.rows;
    }
}

TEST(MeshConfigure, FindNodeOutsideItsTablesIsTheInvalidRecord) {
    Built b(mfw::Params{});
    // With no mesh file there is one RN-F and one RN-I, so RNSAM 0 and 1 exist and 2 is the first
    // index past the end.
    struct Case {
        uint32_t kind, index;
        bool valid;
    } cases[] = {{DTC_NODE, 0, true}, {HNI_NODE, 16, false}, {HNT_NODE, 99, false}, {RNF_NODE, 7, false}, {RNF_NODE, 0, true},
                 {RNSAM_NODE, 0, true},  {RNSAM_NODE, 1, true},  {RNSAM_NODE, 2, false}};
    for (const Case& c : cases) {
        const NodeRecord& r = b.cfg.findNode(c.kind, c.index);
        // A lookup that finds nothing still returns a record. Its portIndex of 0xFFFFFFFF is what
        // tells it from a real one.
        EXPECT_EQ(r.portIndex != 0xFFFFFFFF, c.valid) << nodeTypeName(c.kind) << c.index;
    }
    // The addresses are compared, not the contents: asking for the DTC gives the very record of
    // the HN-D.
    EXPECT_EQ(&b.cfg.findNode(DTC_NODE, 0), &b.cfg.findNode(HND_NODE, 0));
    // An RNSAM is found as the requester that carries it: the RN-F's first, then the RN-I's.
    EXPECT_EQ(&b.cfg.findNode(RNSAM_NODE, 0), &b.cfg.findNode(RNF_NODE, 0));
    // The index runs on from the requesters before it, so with one RN-F the number 1 means RN-I 0.
    EXPECT_EQ(&b.cfg.findNode(RNSAM_NODE, 1), &b.cfg.findNode(RNI_NODE, 0));
}

TEST(MeshConfigure, CacheSizesAndWays) {
    struct Case {
        const char* text;
        bool ok;
        // The way count follows the size: 3MB gives 12 ways where the other accepted sizes give
        // 16, which keeps a way of the 3MB cache at 256 KB, the same as 4MB over 16 ways. Size 0
        // is accepted and still reports 16 ways. The unit is case sensitive, so 2mb is refused.
        uint32_t bytes, ways;
    } cases[] = {{"2MB", true, 2u << 20, 16},     {"2MiB", true, 2u << 20, 16}, {"2 MB", true, 2u << 20, 16},
                 {"2048KB", true, 2u << 20, 16}, {"0x200000", true, 2u << 20, 16}, {"3MB", true, 3u << 20, 12},
                 {"0", true, 0, 16},             {"128KB", true, 128u << 10, 16}, {"5MB", false, 0, 0},
                 {"2mb", false, 0, 0},           {"two", false, 0, 0}};
    for (const Case& c : cases) {
        Built b(mfw::Params{{"hnf_cache_size", c.text}});
        const std::vector<std::string> f = fatalsAfterFile(b);
        if (c.ok) {
            EXPECT_TRUE(f.empty()) << c.text << ": " << (f.empty() ? "" : f[0]);
            EXPECT_EQ(b.cfg.hnfCacheSize(), c.bytes) << c.text;
            EXPECT_EQ(b.cfg.hnfCacheWays(), c.ways) << c.text;
        } else {
            // The assertion leaves the test when the count is wrong, so the element read below
            // exists.
            ASSERT_EQ(f.size(), 1u) << c.text;
            EXPECT_EQ(f[0], "Invalid value of hnf_cache_size specified. Valid values are 128KB, 256KB, 512KB, 1MB, 2MB, 3MB, 4MB");
        }
    }
}

TEST(MeshConfigure, RevisionPeriphbaseAndBitSets) {
    struct Case {
        const char* name;
        const char* value;
        // Revision texts are matched with their case, so R1P1 is refused, and the message quotes
        // the text as given. The bit sets are read as hexadecimal with or without the 0x prefix,
        // as the accepted ffff shows, and one bad digit refuses the whole value.
        const char* fatal; // null: accepted
    } cases[] = {{"revision", "r3p0", nullptr},
                 {"revision", "R1P1", "HLN310: Invalid Component Revision (R1P1)"},
                 {"revision", "r2p0", "HLN310: Invalid Component Revision (r2p0)"},
                 {"acchannelen_rnf", "0xzz", "Invalid value of acchannelen_rnf parameter."},
                 {"acchannelen_rni", "q", "Invalid value of acchannelen_rni parameter."},
                 {"rnf_sci_enable", "0x1g", "Invalid value of rnf_sci_enable parameter."},
                 {"rni_sci_enable", "-", "Invalid value of rni_sci_enable parameter."},
                 {"rnf_sci_enable", "ffff", nullptr}};
    for (const Case& c : cases) {
        Built b(mfw::Params{{c.name, c.value}});
        const std::vector<std::string> f = fatalsAfterFile(b);
        if (c.fatal) {
            ASSERT_EQ(f.size(), 1u) << c.value;
            EXPECT_EQ(f[0], c.fatal);
        } else {
            EXPECT_TRUE(f.empty()) << c.value;
        }
    }
    Built r3(mfw::Params{{"revision", "r3p0"}, {"periphbase", "0x2F123456"}});
    EXPECT_EQ(r3.cfg.revision(), 1u);
    // The base is rounded down to a multiple of 64 MB by clearing its low 26 bits: 0x2F123456
    // becomes 0x2C000000.
    EXPECT_EQ(r3.cfg.periphbase(), 0x2C000000u);
    // A wide mesh keeps the base as read, 64 MB aligned, and says nothing of it.
    Built wide(mfw::Params{}, {meshCrosspoint(0, 0, meshDevice("RNI", 0), meshDevice("SNF", 4)),
                               meshCrosspoint(1, 0, meshDevice("RNF", 8), meshDevice("HNF", 12)),
                               meshCrosspoint(0, 1, meshDevice("HND", 16), "")},
               9, 2);
    // The text after the check is evaluated only when the check fails, so the first element is
    // read only when the list has one. Other tests here rely on the same rule.
    EXPECT_TRUE(wide.reports.fatal().empty()) << wide.reports.fatal()[0];
    // Nine columns make the configuration space 256 MB. The base 0x2C000000 is a multiple of 64 MB
    // but not of 256 MB, with a remainder of 0x0C000000, and the build must neither round it
    // further nor warn.
    EXPECT_EQ(wide.cfg.configSpaceSize(), 0x10000000u);
    EXPECT_EQ(wide.cfg.periphbase(), 0x2C000000u);
    for (const auto& r : wide.reports.all)
        EXPECT_NE(r.second, hln_base_config::kWarning) << r.first;
}

TEST(MeshConfigure, DvmStringReachesRnfAndRndPortsOnly) {
    // 2 RN-F, 1 RN-D and 3 RN-I, through the automatic placement on a 3 x 3 mesh.
    vp_testing::TempDir dir;
    // Built is not used here because its constructor configures at once, and these counts have to
    // be set before configure runs.
    hln310_configuration cfg;
    cfg.setColumns(3);
    cfg.setRows(3);
    cfg.setNumRnf(2);
    cfg.setNumRnd(1);
    cfg.setNumRni(3);
    Reports reports;
    cfg.configure({{"acchannelen_rnf", "0x3"}, {"acchannelen_rni", "0xfff"}, {"rnf_sci_enable", "1"},
                   {"rni_sci_enable", "0x3"}},
                  reports.sink());
    // The strings have 64 hexadecimal digits with the lowest bits at the right end. The two RN-F
    // bits come from 0x3, and the next three, for the ports of the RN-D, from the low end of
    // 0xfff, giving binary 11111 or 0x1f. The bits meant for RN-I ports must not appear.
    EXPECT_EQ(cfg.dvmEnableString(), std::string(62, '0') + "1f");
    // The snoop string keeps the RN-F bits alone, so nothing of acchannelen_rni reaches it.
    EXPECT_EQ(cfg.snoopEnableString(), std::string(63, '0') + "3");
    // The RN-F value fills the low two bits, here 01, and the other value follows above them: 0x3
    // shifted up by two is 0xc, and together they make 0xd.
    EXPECT_EQ(cfg.sciEnableString(), std::string(63, '0') + "d");
}

TEST(MeshConfigure, DeprecatedSwitchesWarnAndSet) {
    struct Case {
        // The variables are set to 0 in the loop and still switch the feature on: being present is
        // what counts, not the value.
        const char* variable;
        const char* line;
    } cases[] = {
        {"KELVANE_HLN_INTERNAL_RNSAM", "Warning: KELVANE_HLN_INTERNAL_RNSAM is deprecated. Please use the parameter - force_rnsam_internal"},
        {"KELVANE_HLN_DUMP_CONFIG", "Warning: KELVANE_HLN_DUMP_CONFIG is deprecated. Please use the parameter - print_hln_config"},
        {"KELVANE_HLN_SKIP_CONFIG_CHECK", "Warning: KELVANE_HLN_SKIP_CONFIG_CHECK is deprecated. Please use the parameter - skip_hln_config_check"},
        {"KELVANE_CCIX_CONFIG_DUMP", "Warning: KELVANE_CCIX_CONFIG_DUMP is deprecated. Please use the parameter - print_hln_ccix_config"},
    };
    for (const Case& c : cases) {
        ::setenv(c.variable, "0", 1);
        // The warning goes to standard output and not through the report function, so it has to be
        // captured around the whole build. The variable is removed again before the first check,
        // so the next case sees only its own.
        testing::internal::CaptureStdout();
        Built b(mfw::Params{});
        const std::string out = testing::internal::GetCapturedStdout();
        ::unsetenv(c.variable);
        // Comparing the whole output also shows that the other three switches stayed silent.
        EXPECT_EQ(out, std::string("\n") + c.line + "\n");
        // The entries have the order of the cases above, because the check picks its flag by the
        // position of the case. A new case needs its flag at the same place.
        const bool set[] = {b.cfg.forceRnsamInternal(), b.cfg.printHlnConfig(), b.cfg.skipConfigCheck(),
                            b.cfg.printHlnCcixConfig()};
        EXPECT_TRUE(set[&c - cases]) << c.variable;
    }
}

TEST(MeshConfigure, CountRulesReportOnceWithTheirLines) {
    struct Case {
        // The limits work together. Three HN-F lie within 1 to 32 but are not a power of two. SN-F
        // and SBSX may reach 16 in sum, while SN-F alone stops at 8, so 9 and 8 break both rules
        // and give two lines. A single column is accepted with three rows but not with two, and a
        // size error prints the lines for rows and columns together.
        uint32_t hnf, snf, sbsx, rni, columns, rows;
        const char* lines;
    } cases[] = {
        {3, 1, 0, 1, 3, 3, "Number of HNF = 3 MAX = 32 MIN = 1\n"},
        {1, 0, 0, 1, 3, 3, "Number of SNF + SBSX = 0 MAX = 16 MIN = 1\n"},
        {1, 8, 4, 1, 3, 3, ""},
        {1, 8, 8, 1, 3, 3, ""},
        {1, 9, 8, 1, 3, 3, "Number of SNF = 9 MAX = 8 MIN = 0\nNumber of SNF + SBSX = 17 MAX = 16 MIN = 1\n"},
        {1, 1, 0, 0, 3, 3, "Number of RNI + RND = 0 MAX = 32 MIN = 1\n"},
        {1, 1, 0, 1, 1, 2,
         "Number of XP rows = 2 MAX = 16 MIN = 1 (if cols > 2)\nNumber of XP cols = 1 MAX = 16 MIN = 1 (if rows > 2)\n"},
        {1, 1, 0, 1, 1, 3, ""},
        {2, 1, 0, 1, 17, 1,
         "Number of XP rows = 1 MAX = 16 MIN = 1 (if cols > 2)\nNumber of XP cols = 17 MAX = 16 MIN = 1 (if rows > 2)\n"},
    };
    for (const Case& c : cases) {
        hln310_configuration cfg;
        cfg.setNumHnf(c.hnf);
        cfg.setNumSnf(c.snf);
        cfg.setNumSbsx(c.sbsx);
        cfg.setNumRni(c.rni);
        cfg.setColumns(c.columns);
        cfg.setRows(c.rows);
        std::ostringstream err;
        const bool ok = cfg.checkCounts(err);
        // An empty text stands for an accepted configuration, so its first character decides the
        // expected result.
        EXPECT_EQ(ok, *c.lines == 0) << c.lines;
        // The heading is written once in front of however many lines follow, and a configuration
        // that passes writes nothing.
        EXPECT_EQ(err.str(), *c.lines ? std::string("Invalid configuration specified\n") + c.lines : "");
    }
    // CAL on the HN-F kind lifts the power-of-two rule and the maximum.
    hln310_configuration cal;
    // The same count of three is refused in the table above, so only the CAL switch can explain
    // that it passes here.
    cal.setNumHnf(3);
    cal.setColumns(3);
    cal.setRows(3);
    cal.enableCal(HNF_NODE);
    std::ostringstream err;
    EXPECT_TRUE(cal.checkCounts(err)) << err.str();
}

TEST(MeshConfigure, PlacementMessagesFromTheFile) {
    // The index rule with its exact text, straight through placeNode.
    hln310_configuration cfg;
    cfg.setNumRnf(4);
    cfg.setColumns(3);
    cfg.setRows(3);
    std::ostringstream err;
    // With a count of four the valid indexes are 0 to 3, so 4 is the first one refused.
    EXPECT_FALSE(cfg.placeNode(0, 0, 0, RNF_NODE, 4, false, err));
    EXPECT_EQ(err.str(), "MESH PLACEMENT ERROR: Index of Component RNF_NODE4 exceeds maximum number 4\n");
    // Placed through configure: one fatal for the placement step, none for the later steps.
    Built ok(mfw::Params{}, {meshCrosspoint(0, 0, meshDevice("RNI", 0), meshDevice("SNF", 4)),
                  meshCrosspoint(1, 0, meshDevice("RNF", 8), meshDevice("HNF", 12)),
                  meshCrosspoint(0, 1, meshDevice("HND", 16), "")});
    EXPECT_TRUE(ok.reports.fatal().empty()) << ok.reports.fatal()[0];
    // The file gives this device the number 16, yet its node id comes from where it sits: x 0, y
    // 1, port 0 gives 1 shifted up by three, which is 0x08.
    EXPECT_EQ(ok.cfg.nodeIdOf(ok.cfg.findNode(HND_NODE, 0)), 0x08u);
    // A refused entry of the file: its message alone, which names the crosspoint.
    Built twice(mfw::Params{}, {meshCrosspoint(0, 0, meshDevice("RNI", 0) + ", " + meshDevice("SNF", 4), ""),
                                meshCrosspoint(1, 0, meshDevice("RNF", 8), meshDevice("HNF", 12)),
                                meshCrosspoint(0, 1, meshDevice("HND", 16), "")});
    const std::vector<std::string> f = twice.reports.fatal();
    // Only the first fatal is compared, since a refused placement may be followed by reports of
    // later steps.
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f[0], "\nMESH PLACEMENT ERROR: Multiple node placement specified for node 0.0\n\n");
}

TEST(MeshConfigure, CoverageAndNodeIdConflicts) {
    hln310_configuration cfg;
    // Four are configured and three placed below, which leaves RN-F 3 without a position.
    cfg.setNumRnf(4);
    cfg.setColumns(3);
    cfg.setRows(3);
    std::ostringstream err;
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(cfg.placeNode(i, 0, 0, RNF_NODE, i, false, err));
    std::ostringstream cover;
    EXPECT_FALSE(cfg.checkPlacementCoverage(cover));
    // The text is searched and not compared as a whole, because kinds other than the RN-F are left
    // unplaced here too.
    EXPECT_NE(cover.str().find("\nThe mesh placement does not provide placement for 1 RNF_NODES.\n"
                               "The number of RNF_NODES configured in parameter = 4 while mesh placement has information for only 3 nodes.\n"),
              std::string::npos)
        << cover.str();
}

// The node-id step checks every kind and reports them all at once: the nodes a refused file left
// unplaced, and nodes whose ids meet (a mesh beyond the size rule, with the checks skipped).
TEST(MeshConfigure, NodeIdStepNamesEveryFailingKind) {
    struct Case {
        const char* what;
        mfw::Params params;
        std::vector<std::string> mesh;
        // In the second case 17 rows exceed the limit of 16 while a coordinate keeps four bits.
        // The HN-D at x 0, y 16 gets 16 times 8, which is 128, and the RN-F at x 1, y 0 gets 1
        // shifted up by seven, also 128. On port 1 of the same crosspoints SBSX0 and HNF0 meet at
        // 132.
        int x, y;
        std::string report; // the node-id step's
    };
    const Case cases[] = {
        {"a file with a crosspoint outside the mesh places nothing",
         {},
         {meshCrosspoint(2, 0, meshDevice("RNI", 64), meshDevice("SNF", 68)),
          meshCrosspoint(1, 0, meshDevice("RNF", 8), meshDevice("HNF", 12)),
          meshCrosspoint(0, 1, meshDevice("HND", 16), "")},
         2,
         2,
         "\nNo valid node placement specified for component HNF0\n"
         "\nNo valid node placement specified for component RNF0\n"
         "\nNo valid node placement specified for component RNI0\n"
         "\nNo valid node placement specified for component SNF0\n"
         "\nNo valid node placement specified for component HND0\n"},
        {"ids that meet",
         {{"skip_hln_config_check", "1"}},
         {meshCrosspoint(0, 0, meshDevice("RNI", 0), meshDevice("SNF", 4)),
          meshCrosspoint(1, 0, meshDevice("RNF", 128), meshDevice("HNF", 132)),
          meshCrosspoint(0, 16, meshDevice("HND", 128), meshDevice("SBSX", 132))},
         2,
         17,
         "\nNode placement for component SBSX0 conflicts with HNF_NODE0\n"
         "\nNode placement for component HND0 conflicts with RNF_NODE0\n"},
    };
    for (const Case& c : cases) {
        Built b(c.params, c.mesh, c.x, c.y);
        const std::vector<std::string> f = b.reports.fatal();
        // The report must match as one string, which fixes the order of the kinds and shows that
        // they come in a single call. Other fatals are allowed beside it, such as the one for the
        // crosspoint outside the mesh.
        EXPECT_NE(std::find(f.begin(), f.end(), c.report), f.end()) << c.what << "\n" << testing::PrintToString(f);
    }
}

TEST(MeshConfigure, DefaultAutomaticPlacementAndItsDump) {
    Built b(mfw::Params{{"print_hln_config", "1"}});
    // The build must get past the missing file with no further fatal, otherwise the placement read
    // below would mean nothing.
    ASSERT_EQ(b.reports.fatal(), std::vector<std::string>{kEmptyFile});
    std::string dump;
    for (const auto& r : b.reports.all)
        if (r.second == hln_base_config::kInfo)
            dump = r.first;
    const std::string head = "\n" + std::string(30, '-') + "\n HLN310 Mesh Configuration\n" + std::string(30, '-') + "\n\n";
    ASSERT_EQ(dump.compare(0, head.size(), head), 0) << dump;
    // Crosspoints are numbered along x first, so XP1 is (1,0) and XP2 is (0,1). An empty port
    // prints NULL padded to nine characters, the width of a name such as RNF_NODE0, on the left
    // for port 0 and on the right for port 1.
    EXPECT_NE(dump.find("XP0(0,0) = ( RNI_NODE0:SNF_NODE0 )  XP1(1,0) = ( RNF_NODE0:HNF_NODE0 )  \n\n"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("XP2(0,1) = ( HND_NODE0:NULL      )  XP3(1,1) = (      NULL:NULL      )  \n\n"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("HND_NODE NODE_ID VALUES\n" + std::string(25, '-') + "\n\n  HND_NODE0 = 0x8\tpvbus_m_hni[0]\n"),
              std::string::npos)
        << dump;
    // One RN-I accounts for three slave ports, so its line lists three bus indexes where the HN-D
    // has one.
    EXPECT_NE(dump.find("  RNI_NODE0 = 0x0\tpvbus_s_rni[0]  \tpvbus_s_rni[1]  \tpvbus_s_rni[2]\n"), std::string::npos) << dump;
    // Placement as the rules give it.
    EXPECT_EQ(b.cfg.packedPosition(RNI_NODE, 0), 0x00000000u);
    // The packed word holds x from bit 24, y from bit 16 and the port from bit 8. The HN-F at x 1,
    // y 0, port 1 is therefore 0x01000100, and the low byte is zero for these single-device ports.
    EXPECT_EQ(b.cfg.packedPosition(SNF_NODE, 0), 0x00000100u);
    EXPECT_EQ(b.cfg.packedPosition(RNF_NODE, 0), 0x01000000u);
    EXPECT_EQ(b.cfg.packedPosition(HNF_NODE, 0), 0x01000100u);
    EXPECT_EQ(b.cfg.packedPosition(HND_NODE, 0), 0x00010000u);
}

// A CAL port lists its nodes in attachment order; the node list leaves two empty lines after
// every fourth entry (here only after RNF_NODE4).
TEST(MeshConfigure, DumpOfCalPortsAndLongNodeLists) {
    // Port 0 of the first crosspoint carries two RN-F and has CAL switched on for it. With the
    // four further RN-F of the other crosspoints this makes RNF_NODE0 to RNF_NODE5, numbered in
    // the order of the file.
    const std::string calPort = "{ position: { x: 0, y: 0 }, port: { device: { p0: [ " + meshDevice("RNF", 0) + ", " +
                                meshDevice("RNF", 1) + " ], p1: [ " + meshDevice("SNF", 4) + " ], cal: { p0: 1 } } } }";
    Built b(mfw::Params{{"print_hln_config", "1"}},
            {calPort, meshCrosspoint(1, 0, meshDevice("RNF", 8), meshDevice("HNF", 12)),
             meshCrosspoint(0, 1, meshDevice("RNF", 16), meshDevice("HND", 20)),
             meshCrosspoint(1, 1, meshDevice("RNF", 24), meshDevice("RNF", 28))});
    std::string dump;
    // The mesh has no RN-I, and this test looks at the info report alone, not at the fatal ones.
    for (const auto& r : b.reports.all)
        if (r.second == hln_base_config::kInfo)
            dump = r.first;
    EXPECT_NE(dump.find("XP0(0,0) = ([ CAL ] - RNF_NODE0, RNF_NODE1:SNF_NODE0 )  XP1(1,0) = ( RNF_NODE2:HNF_NODE0 )  \n\n"),
              std::string::npos)
        << dump;
    const std::size_t list = dump.find("RNF_NODE NODE_ID VALUES\n");
    ASSERT_NE(list, std::string::npos) << dump;
    // Cuts out the RN-F section, up to the title of the RN-I section. If that title were absent,
    // the length would be huge and the cut would run to the end of the dump, which still gives
    // readable failure text.
    const std::string rnf = dump.substr(list, dump.find("RNI_NODE NODE_ID", list) - list);
    std::vector<std::string> lines;
    std::istringstream in(rnf);
    // Reading by line drops the line ends, so an empty line in the dump becomes an empty element
    // and can be counted.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Title, rule, empty line, RNF_NODE0..4, two empty lines, RNF_NODE5, then the section's end.
    ASSERT_GE(lines.size(), 13u) << rnf;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. It leaves the id after 0x open.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(lines[3 + k].rfind("  RNF_NODE" + std::to_string(k) + " = 0x", 0), 0u) << rnf;
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10].rfind("  RNF_NODE5 = 0x", 0), 0u) << rnf;
    EXPECT_EQ(lines[11], "");
}

TEST(MeshConfigure, AutomaticPlacementSpreadsAndStopsWithItsMessage) {
    struct Case {
        // A 2 x 2 mesh has four crosspoints with two ports each, so eight places. Nodes rni0 to
        // rni7 use them up, and rni8, the ninth, is the one named in the message.
        uint32_t columns, rows, rni;
        const char* fatal; // null: placed
    } cases[] = {{2, 2, 4, nullptr},
                 {2, 2, 9, "Invalid HLN310 configuration. Cannot find any edge XP to place rni node rni8\n"},
                 {3, 1, 2, nullptr}};
    for (const Case& c : cases) {
        hln310_configuration cfg;
        cfg.setColumns(c.columns);
        cfg.setRows(c.rows);
        cfg.setNumRni(c.rni);
        // The other counts are set to zero so that these kinds do not compete with the RN-I for
        // ports.
        cfg.setNumRnf(0);
        cfg.setNumHnf(0);
        cfg.setNumSnf(0);
        std::ostringstream err;
        const bool ok = cfg.autoPlace(err);
        EXPECT_EQ(ok, c.fatal == nullptr) << err.str();
        if (c.fatal) {
            EXPECT_EQ(err.str(), c.fatal);
        }
    }
    // Two RN-I on a 2 x 2 mesh go to different crosspoints first.
    hln310_configuration two;
    two.setNumRni(2);
    std::ostringstream err;
    ASSERT_TRUE(two.autoPlace(err)) << err.str();
    // The value means x 1, y 0, port 0. Filling the first crosspoint before moving on would have
    // given port 1 of (0,0), which is 0x00000100.
    EXPECT_EQ(two.packedPosition(RNI_NODE, 1), 0x01000000u);
}

TEST(MeshConfigure, HndIndexMustMatchTheDefaultHniPort) {
    const std::vector<std::string> mesh = {meshCrosspoint(0, 0, meshDevice("RNI", 0), meshDevice("SNF", 4)),
                                           meshCrosspoint(1, 0, meshDevice("RNF", 8), meshDevice("HNF", 12)),
                                           meshCrosspoint(0, 1, meshDevice("HNI", 16), meshDevice("HNT", 20)),
                                           meshCrosspoint(1, 1, meshDevice("HND", 24), "")};
    Built unset(mfw::Params{}, mesh);
    EXPECT_TRUE(unset.reports.fatal().empty()) << unset.reports.fatal()[0];
    // HN-I, HN-T and HN-D share one numbering. Without a map the HN-I has 0, the HN-T 1 and the
    // HN-D 2, and the default port follows the HN-D as long as the parameter is not given.
    EXPECT_EQ(unset.cfg.findNode(HND_NODE, 0).portIndex, 2u);
    EXPECT_EQ(unset.cfg.defaultHniPort(), 2u);
    // The HN-I table holds the HN-T and the HN-D at their numbers.
    const struct {
        uint32_t position, kind;
        // This is a reference to the record inside the configuration, not a copy, so the
        // configuration has to outlive the table.
        const NodeRecord& own;
    } family[] = {{1, HNT_NODE, unset.cfg.findNode(HNT_NODE, 0)}, {2, HND_NODE, unset.cfg.findNode(HND_NODE, 0)}};
    for (const auto& f : family) {
        const NodeRecord& r = unset.cfg.findNode(HNI_NODE, f.position);
        EXPECT_EQ(r.kind, f.kind) << f.position;
        EXPECT_EQ(r.portIndex, f.position);
        EXPECT_EQ(unset.cfg.nodeIdOf(r), unset.cfg.nodeIdOf(f.own)) << f.position;
        // A value below zero would mean a record without a position, so this shows that the shared
        // table got the placement as well as the number.
        EXPECT_GE(r.crosspoint, 0) << f.position;
    }
    // An explicit default is compared with the HN-D's number and not replaced by it: 0 against 2
    // ends in the single fatal below.
    Built zero(mfw::Params{{"default_hni_port", "0"}}, mesh);
    EXPECT_EQ(zero.reports.fatal(),
              std::vector<std::string>{"HLN310 HND index = 2 does not match the default_hni_port value = 0.Please review "
                                       "the HNI indexes and default_hni_port"});
    // Mapping the HN-D to port 0 through the HN-I map: an unset default follows it, and the
    // HN-I table holds the family in port order.
    for (const char* setting : {"0", ""}) {
        // The map reads as port number, then node id. The HN-D sits at x 1, y 1, port 0, so its id
        // is 0x20 + 0x8 = 0x28, and the entry moves it from number 2 to number 0.
        mfw::Params p{{"hni_index_to_nodeid", "0=0x28,1=0x8,2=0xc"}};
        // An empty setting leaves the parameter out altogether, which is the unset case and not an
        // empty value.
        if (*setting)
            p["default_hni_port"] = setting;
        Built mapped(p, mesh);
        EXPECT_TRUE(mapped.reports.fatal().empty()) << setting << ": " << mapped.reports.fatal()[0];
        EXPECT_EQ(mapped.cfg.defaultHniPort(), 0u) << setting;
        EXPECT_EQ(mapped.cfg.findNode(HND_NODE, 0).portIndex, 0u) << setting;
        const struct {
            uint32_t kind, nodeId;
        } order[] = {{HND_NODE, 0x28}, {HNI_NODE, 0x8}, {HNT_NODE, 0xc}};
        for (uint32_t i = 0; i < 3; ++i) {
            const NodeRecord& r = mapped.cfg.findNode(HNI_NODE, i);
            EXPECT_EQ(r.kind, order[i].kind) << setting << " " << i;
            EXPECT_EQ(r.portIndex, i) << setting << " " << i;
            EXPECT_EQ(mapped.cfg.nodeIdOf(r), order[i].nodeId) << setting << " " << i;
        }
        // The HN-T is still found as the first of its own kind, at index 0, although its number in
        // the shared family is now 2.
        EXPECT_EQ(mapped.cfg.findNode(HNT_NODE, 0).portIndex, 2u) << setting;
    }
}

TEST(MeshConfigure, PortMapsSwapAndRefuse) {
    // Without a map RN-F 0 is the node at x 1, y 0, port 0 with id 0x20, and RN-F 1 the one at x
    // 0, y 1, port 1 with id 0x8 + 0x4 = 0xc. The first case swaps them.
    const std::vector<std::string> mesh = {meshCrosspoint(0, 0, meshDevice("RNI", 0), meshDevice("SNF", 4)),
                                           meshCrosspoint(1, 0, meshDevice("RNF", 8), meshDevice("HNF", 12)),
                                           meshCrosspoint(0, 1, meshDevice("HND", 16), meshDevice("RNF", 20))};
    struct Case {
        // The value 0x10000000c has 0xc in its low 32 bits, which is a real RN-F, so an id cut to
        // 32 bits before the check would be wrongly accepted. The duplicate message prints the id
        // in decimal, 12 for 0xc, while the invalid-node message prints it in hexadecimal.
        const char* map;
        const char* fatal; // null: applied
    } cases[] = {
        {"0=0xc,1=0x20", nullptr},
        // A port without an entry ends the map with that line alone.
        {"0=0xc", "\nWARNING: Unable to find entry for index 1 in nodeid string '0=0xc' for RNF_NODE"},
        {"0=0xc,1=0xc", "\nWARNING: Unable to map RNF_NODES to node index from parameter.\nDuplicate entry found for "
                        "nodeid 12 in nodeid string '0=0xc,1=0xc'\n"},
        {"0=0xc,1=0x4", "\nWARNING: Unable to map RNF_NODES to node index from parameter.\nNodeid 0x4 is not a valid "
                        "RNF_NODE in nodeid string '0=0xc,1=0x4'\n"},
        // Node ids past 32 bits name no node.
        {"0=-1,1=0xc", "\nWARNING: Unable to map RNF_NODES to node index from parameter.\nNodeid -0x1 is not a valid "
                       "RNF_NODE in nodeid string '0=-1,1=0xc'\n"},
        {"0=0x10000000c,1=0x20", "\nWARNING: Unable to map RNF_NODES to node index from parameter.\nNodeid 0x10000000c is "
                                 "not a valid RNF_NODE in nodeid string '0=0x10000000c,1=0x20'\n"},
        {"0=", "\nWARNING: Unable to map RNF_NODES to node index from parameter.\n Invalid format of port to nodeid map in "
               "'0='\n"},
    };
    for (const Case& c : cases) {
        Built b(mfw::Params{{"rnf_index_to_nodeid", c.map}}, mesh);
        const std::vector<std::string> f = b.reports.fatal();
        const NodeRecord& first = b.cfg.findNode(RNF_NODE, 0);
        if (c.fatal) {
            EXPECT_EQ(f, std::vector<std::string>{c.fatal}) << c.map;
            // A map is applied completely or not at all: in the case 0=0xc the entry for port 0 is
            // good, yet RN-F 0 keeps its own id.
            EXPECT_EQ(b.cfg.nodeIdOf(first), 0x20u) << "indexes stay on failure";
        } else {
            EXPECT_TRUE(f.empty()) << f[0];
            // After the swap a lookup by index gives the other node, and the record's portIndex
            // agrees with the index asked for. Both have to change together.
            EXPECT_EQ(b.cfg.nodeIdOf(first), 0xCu);
            EXPECT_EQ(first.portIndex, 0u);
            EXPECT_EQ(b.cfg.findNode(RNF_NODE, 1).portIndex, 1u);
            EXPECT_EQ(b.cfg.nodeIdOf(b.cfg.findNode(RNF_NODE, 1)), 0x20u);
        }
    }
}

TEST(MeshConfigure, RnsamIdsFollowTheLogicalIndexAfterARemap) {
    // One RN-F, one RN-D and two RN-I; the RN-I map swaps the two RN-Is.
    const std::vector<std::string> mesh = {meshCrosspoint(0, 0, meshDevice("RNF", 0), meshDevice("RND", 4)),
                                           meshCrosspoint(1, 0, meshDevice("RNI", 8), meshDevice("RNI", 12)),
                                           meshCrosspoint(0, 1, meshDevice("SNF", 16), meshDevice("HNF", 20)),
                                           meshCrosspoint(1, 1, meshDevice("HND", 24), "")};
    const Built plain(mfw::Params{}, mesh);
    // The ids read next go into the map for the second build, so the test stops here if the first
    // build failed.
    ASSERT_TRUE(fatalsAfterFile(plain).empty());
    const uint32_t rni0 = plain.cfg.nodeIdOf(plain.cfg.findNode(RNI_NODE, 0)),
                   rni1 = plain.cfg.nodeIdOf(plain.cfg.findNode(RNI_NODE, 1));
    // RN-F 0, RN-D 1, then RN-I 0 and 1 by their logical index.
    auto check = [](const Built& b) {
        // An assertion in this lambda leaves only the lambda. The test goes on after the call and
        // is still marked as failed.
        ASSERT_TRUE(fatalsAfterFile(b).empty()) << fatalsAfterFile(b)[0];
        const struct {
            uint32_t kind, index, id;
        } want[] = {{RNF_NODE, 0, 0}, {RND_NODE, 0, 1}, {RNI_NODE, 0, 2}, {RNI_NODE, 1, 3}};
        for (const auto& w : want) {
            uint32_t id = 0;
            ASSERT_TRUE(b.cfg.rnsamIdOf(w.kind, w.index, id)) << w.kind << " " << w.index;
            EXPECT_EQ(id, w.id) << w.kind << " " << w.index;
            // The lookup is tested in both directions: from requester to id above, and here from
            // id back to the record that carries it.
            EXPECT_EQ(b.cfg.findNode(RNSAM_NODE, w.id).rnsamId, w.id) << "the owner of RNSAM " << w.id << " carries that id";
            EXPECT_EQ(b.cfg.nodeIdByIndex(RNSAM_NODE, w.id), b.cfg.nodeIdOf(b.cfg.findNode(w.kind, w.index)));
        }
    };
    check(plain);
    // The ids are written in decimal, which the map reads as well. The RN-Is sit at 0x20 and 0x24,
    // so the text is 0=36,1=32.
    const Built swapped(mfw::Params{{"rni_index_to_nodeid", "0=" + std::to_string(rni1) + ",1=" + std::to_string(rni0)}},
                        mesh);
    // Confirms that the swap took effect. Otherwise the check below would pass on a map that had
    // been ignored.
    EXPECT_EQ(swapped.cfg.nodeIdOf(swapped.cfg.findNode(RNI_NODE, 0)), rni1);
    check(swapped);
}

TEST(MeshConfigure, TheBoardsMeshNumbersItsHndLast) {
    // The board's mesh has one HN-I and the HN-D, numbered 0 and 1: the board's default
    // boot target is port 1.
    struct Case {
        const char* port;
        std::vector<std::string> fatal;
    } cases[] = {{"1", {}},
                 {"0", {"HLN310 HND index = 1 does not match the default_hni_port value = 0.Please review the HNI "
                        "indexes and default_hni_port"}}};
    for (const Case& c : cases) {
        hln310_configuration cfg;
        Reports reports;
        // This reads the topology file from the source tree, so a change to the counts or the HN-I
        // numbering in that file shows up in this test.
        cfg.configure({{"mesh_config_file", vp_testing::sourceDir() + "/interconnect/mesh/data/hln310_quorvel_tolvay_topology.yml"},
                       {"default_hni_port", c.port},
                       {"hnf_cache_size", "2MB"},
                       {"revision", "r3p0"}},
                      reports.sink());
        EXPECT_EQ(reports.fatal(), c.fatal) << c.port;
        // The number stays 1 in the failing case too: a wrong default port is reported, and the
        // HN-D is not moved to suit it.
        EXPECT_EQ(cfg.findNode(HND_NODE, 0).portIndex, 1u);
        EXPECT_EQ(cfg.hnfCount(), 4u);
    }
}

} // namespace

namespace {

// A node's port number comes first, then those of the other devices on its CAL port in the
// order they were attached.
TEST(MeshConfigure, PortsSharedOnACalPortAreListedFromTheNodeAsked) {
    hln310_configuration cfg;
    cfg.setColumns(3);
    cfg.setRows(3);
    cfg.setNumRnf(3);
    cfg.enablePortCal(1, 0, 1);
    std::ostringstream err;
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_TRUE(cfg.placeNode(1, 0, 1, RNF_NODE, i, false, err)) << err.str();
    const uint32_t first = cfg.nodeIdByIndex(RNF_NODE, 0);
    // x 1 gives 0x20 and port 1 gives 0x4, so the three nodes get 0x24, 0x25 and 0x26 from their
    // device slots.
    EXPECT_EQ(first, 0x24u);
    EXPECT_EQ(cfg.portIndicesSharingPort(first), (std::vector<uint32_t>{0, 1, 2}));
    // Id 0x26 is the third device, so its own number 2 leads and the others follow as 0 and 1. The
    // result is not sorted.
    EXPECT_EQ(cfg.portIndicesSharingPort(first + 2), (std::vector<uint32_t>{2, 0, 1}));
    // Id 0x7 would be device 3 on port 1 of crosspoint (0,0), where nothing is placed, and gives
    // an empty list.
    EXPECT_TRUE(cfg.portIndicesSharingPort(0x7).empty());
}

// Crosspoint ids and RN-F ids by table position, which a port-to-node-id map leaves in place.
TEST(MeshConfigure, CrosspointAndRnfPositionNodeIds) {
    const std::vector<std::string> mesh = {meshCrosspoint(0, 0, meshDevice("RNF", 0), meshDevice("RNF", 4)),
                                           meshCrosspoint(1, 0, meshDevice("RNI", 8), meshDevice("SNF", 12)),
                                           meshCrosspoint(0, 1, meshDevice("HNF", 16), meshDevice("HND", 20))};
    Built b(mfw::Params{{"rnf_index_to_nodeid", "0=0x4,1=0x0"}}, mesh);
    EXPECT_TRUE(fatalsAfterFile(b).empty()) << fatalsAfterFile(b)[0];
    // The last entry is for index 4, one past the four crosspoints of the 2 x 2 mesh, and expects
    // 0. Crosspoint 0 also has the id 0, so the value alone does not tell the two apart.
    const uint32_t xp[] = {0x0, 0x20, 0x8, 0x28, 0};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(b.cfg.xpNodeId(i), xp[i]) << i;
    // A position keeps the node that the file put there: position 0 stays 0x0 although the map
    // made that node RN-F 1. Code that needs the mapped number has to use nodeIdByIndex.
    EXPECT_EQ(b.cfg.rnfNodeIdAt(0), 0x0u);
    EXPECT_EQ(b.cfg.rnfNodeIdAt(1), 0x4u);
    EXPECT_EQ(b.cfg.nodeIdByIndex(RNF_NODE, 0), 0x4u) << "the map swapped the logical indexes";
    // An index past the table gives 0 instead of reading beyond it.
    EXPECT_EQ(b.cfg.rnfNodeIdAt(64), 0u);
}

TEST(MeshConfigure, CalPortsTakeSeveralNodesOfOneKind) {
    struct Case {
        bool cal;
        uint32_t first, second;
        const char* error; // null: both placed
    } cases[] = {
        {true, RNF_NODE, RNF_NODE, nullptr},
        {true, HNF_NODE, RNF_NODE,
         "\nMESH PLACEMENT ERROR: Multiple node placement with different types specified for node 1.0 while CAL is enabled\n\n"},
        {false, RNF_NODE, RNF_NODE, "\nMESH PLACEMENT ERROR: Multiple node placement specified for node 1.0\n\n"},
    };
    for (const Case& c : cases) {
        hln310_configuration cfg;
        cfg.setColumns(3);
        cfg.setRows(3);
        cfg.setNumRnf(2);
        cfg.setNumHnf(1);
        if (c.cal)
            cfg.enablePortCal(1, 0, 1);
        std::ostringstream err;
        ASSERT_TRUE(cfg.placeNode(1, 0, 1, c.first, 0, false, err));
        // A second node of the same kind needs the next index, while the first node of another
        // kind starts at 0. This way the index is valid in each case and only the port rule can
        // refuse the placement.
        const bool ok = cfg.placeNode(1, 0, 1, c.second, c.second == c.first ? 1 : 0, false, err);
        EXPECT_EQ(ok, c.error == nullptr) << err.str();
        EXPECT_EQ(err.str(), c.error ? c.error : "");
        if (ok) {
            // The second node takes device slot 1, and the slot is the low part of the id: 0x24 +
            // 1 = 0x25.
            EXPECT_EQ(cfg.findNode(RNF_NODE, 1).device, 1u);
            EXPECT_EQ(cfg.nodeIdOf(cfg.findNode(RNF_NODE, 1)), 0x25u);
        }
    }
}

TEST(MeshConfigure, RnsamIdsWithCalOnTheRnfKind) {
    // Eight RN-F on four CAL ports (slots 0 and 1), one RN-D.
    hln310_configuration cfg;
    cfg.setColumns(3);
    cfg.setRows(3);
    cfg.setNumRnf(8);
    cfg.setNumRnd(1);
    // CAL is set for the kind here and for each port inside the loop. The port switch lets two
    // nodes share a port.
    cfg.enableCal(RNF_NODE);
    std::ostringstream err;
    for (uint32_t p = 0; p < 4; ++p) {
        // p runs over ports 0 and 1 of crosspoint (0,0), then of (1,0). RN-F 2p takes slot 0 and
        // RN-F 2p + 1 takes slot 1, so for p = 3 nodes 6 and 7 share port 1 of (1,0).
        cfg.enablePortCal(p / 2, 0, p % 2);
        ASSERT_TRUE(cfg.placeNode(p / 2, 0, p % 2, RNF_NODE, 2 * p, false, err)) << err.str();
        ASSERT_TRUE(cfg.placeNode(p / 2, 0, p % 2, RNF_NODE, 2 * p + 1, false, err)) << err.str();
    }
    ASSERT_TRUE(cfg.placeNode(2, 0, 0, RND_NODE, 0, false, err)) << err.str();
    // The nodes were placed by hand and not through configure, so the tables are completed by an
    // explicit call before the RNSAM ids are asked for.
    cfg.completeNodeTables();
    uint32_t id = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        const bool has = cfg.rnsamIdOf(RNF_NODE, i, id);
        // Two RN-F on a CAL port count as one RNSAM, and the node on slot 0 carries it. RN-F 6 has
        // id 3 and RN-F 7 has none, so the RN-D goes on with 4 and not 8.
        EXPECT_EQ(has, i % 2 == 0) << i;
        if (has) {
            EXPECT_EQ(id, i / 2) << i;
        }
    }
    ASSERT_TRUE(cfg.rnsamIdOf(RND_NODE, 0, id));
    EXPECT_EQ(id, 4u);
}

} // namespace

namespace {

// The readers' and the register handler's names of the operations answer as the model's own,
// over every node and every crosspoint port of the board's mesh.
TEST(MeshConfigure, ReaderAndHandlerNamesAnswerAsTheModelsOwn) {
    hln310_configuration cfg;
    Reports reports;
    cfg.configure({{"mesh_config_file", vp_testing::sourceDir() + "/interconnect/mesh/data/hln310_quorvel_tolvay_topology.yml"},
                   {"default_hni_port", "1"}},
                  reports.sink());
    ASSERT_TRUE(reports.fatal().empty());
    // The dump serves as a picture of the configuration, to show below that the hook leaves it as
    // it was.
    const std::string before = cfg.dumpText();
    cfg.reservedHook(&cfg);
    EXPECT_EQ(cfg.dumpText(), before) << "the free hook changes nothing";
    EXPECT_EQ(cfg.configSpaceShift(), cfg.configSpaceAddressBits());
    EXPECT_EQ(cfg.nodeIdYBits(), cfg.coordinateBits());
    EXPECT_EQ(cfg.devicePortsPerCrosspoint(), cfg.devicePortsPerXp());
    for (uint32_t kind = XP_NODE; kind <= NULL_NODE; ++kind) {
        EXPECT_EQ(cfg.typeHasCal(kind), cfg.isCalEnabled(kind)) << kind;
        // Eight is more than the board has of some kinds, four HN-F for example, so the answers
        // for indexes past the end are compared as well.
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(cfg.placementOf(kind, i), cfg.packedPosition(kind, i)) << kind << " " << i;
            EXPECT_EQ(cfg.portNumberOf(kind, i), cfg.portIndexOf(kind, i)) << kind << " " << i;
            // Both start from the same value, so a pair that leaves its output untouched still
            // agrees, and a pair where only one side writes shows up unless it writes 7.
            uint32_t a = 7, b = 7;
            EXPECT_EQ(cfg.rnsamOfRnf(kind, i, a), cfg.rnsamIdOf(kind, i, b));
            EXPECT_EQ(a, b);
            const uint32_t id = cfg.nodeIdByIndex(kind, i);
            uint32_t k1 = 99, k2 = 99, v1 = 99, v2 = 99;
            EXPECT_EQ(cfg.lookupNodePort(id, k1, v1), cfg.lookupNodeId(id, k2, v2));
            EXPECT_EQ(k1, k2);
            EXPECT_EQ(v1, v2);
            // The outputs are used again without a reset. They were just compared as equal, so a
            // lookup that finds nothing still leaves both sides the same.
            EXPECT_EQ(cfg.lookupNodeIndex(id, k1, v1), cfg.lookupNodeIdLogical(id, k2, v2));
            EXPECT_EQ(k1, k2);
            EXPECT_EQ(v1, v2);
        }
    }
    for (uint32_t xp = 0; xp < cfg.crosspointCount(); ++xp) {
        uint32_t x1 = 9, y1 = 9, x2 = 9, y2 = 9;
        EXPECT_EQ(cfg.crosspointPosition(xp, x1, y1), cfg.xpPosition(xp, x2, y2));
        EXPECT_EQ(x1, x2);
        EXPECT_EQ(y1, y2);
        for (uint32_t port = 0; port < 2; ++port) {
            EXPECT_EQ(cfg.portWord(xp, port), cfg.xpPortDeviceType(xp, port));
            EXPECT_EQ(cfg.portDeviceCount(xp, port), cfg.xpPortDeviceCount(xp, port));
            // Four covers the range of the two device bits in a node id, so slots without a device
            // are asked for too.
            for (uint32_t d = 0; d < 4; ++d) {
                uint32_t k1 = 99, k2 = 99, i1 = 99, i2 = 99;
                bool f1 = false, f2 = false;
                EXPECT_EQ(cfg.deviceAt(xp, port, d, k1, i1, f1), cfg.xpPortDevice(xp, port, d, k2, i2, f2));
                EXPECT_EQ(k1, k2);
                EXPECT_EQ(i1, i2);
                EXPECT_EQ(f1, f2);
                EXPECT_EQ(cfg.deviceExternalSam(x1, y1, port, d), cfg.xpPortDeviceFlag(x1, y1, port, d));
            }
        }
    }
    // The readers' setters store into the model's counts.
    hln310_configuration set;
    // The calls go through the base class on purpose: they test that a reader holding only the
    // interface changes the same counts that the configuration returns.
    config_interface& readerSide = set;
    readerSide.setHnfCount(3);
    readerSide.setHniClassCount(4);
    readerSide.setMeshRows(5);
    readerSide.setMeshColumns(6);
    readerSide.setTypeHasCal(RNF_NODE);
    EXPECT_EQ(set.hnfCount(), 3u);
    EXPECT_EQ(set.hniClassCount(), 4u);
    EXPECT_EQ(set.meshRows(), 5u);
    EXPECT_EQ(set.meshColumns(), 6u);
    EXPECT_TRUE(set.isCalEnabled(RNF_NODE));
}

} // namespace

namespace {

// The coverage check's per-kind step: a shortfall fails with its lines, a surplus only warns.
TEST(MeshConfigure, PlacementCountComparedPerKind) {
    const struct {
        // A surplus returns true and still writes text, so a caller has to decide by the return
        // value and not by whether the stream is empty.
        uint32_t expected, placed, kind;
        bool ok;
        const char* text;
    } cases[] = {
        {2, 2, RNF_NODE, true, ""},
        {3, 1, HNF_NODE, false,
         "\nThe mesh placement does not provide placement for 2 HNF_NODES.\n"
         "The number of HNF_NODES configured in parameter = 3 while mesh placement has information for only 1 nodes.\n"},
        {1, 2, SNF_NODE, true,
         "\nWARNING:The mesh placement provides placement for more than expected SNF_NODES.\n"
         "The number of SNF_NODE configured in parameter = 1 while mesh placement has information for 2 nodes.\n"
         "The extra mesh placement information will be ignored. \n"},
    };
    // One configuration serves all cases because both counts are passed as arguments and none is
    // set on the object.
    hln310_configuration cfg;
    for (const auto& c : cases) {
        std::ostringstream err;
        EXPECT_EQ(cfg.comparePlacementCount(err, c.expected, c.placed, c.kind), c.ok) << c.kind;
        EXPECT_EQ(err.str(), c.text) << c.kind;
    }
}

// The dump is reported once, at the end of the build, only with "print_hln_config".
TEST(MeshConfigure, DumpConfigurationFollowsThePrintFlag) {
    for (const char* flag : {"0", "1"}) {
        Built b(mfw::Params{{"print_hln_config", flag}});
        Reports again;
        // Asks for the dump a second time with a separate collector. The flag governs this direct
        // call as well as the one made during the build.
        b.cfg.dumpConfiguration(again.sink());
        std::vector<std::string> infos;
        for (const auto& r : b.reports.all)
            if (r.second == hln_base_config::kInfo)
                infos.push_back(r.first);
        if (flag[0] == '1') {
            // The number of entries is checked first, so a dump reported twice by the build would
            // fail here.
            ASSERT_EQ(infos.size(), 1u);
            EXPECT_EQ(infos[0], b.cfg.dumpText());
            ASSERT_EQ(again.all.size(), 1u);
            EXPECT_EQ(again.all[0].first, b.cfg.dumpText());
            EXPECT_EQ(again.all[0].second, hln_base_config::kInfo);
        } else {
            EXPECT_TRUE(infos.empty());
            EXPECT_TRUE(again.all.empty());
        }
    }
}

} // namespace
