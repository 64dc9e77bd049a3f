// The connections section of the description data: the generated rows of the compute subsystem
// (k ranges spelled out, address windows, groups) and the generator's refusal of bad rows.
#include <gtest/gtest.h>

#include <vector>

#include <cstring>
#include <string>

#include "static_descriptions.h"
#include "vp_testing/child_process.h"

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

TEST(ConnectionRows, KRangesAreSpelledOutAndWindowsKeepTheirBounds) {
    std::size_t n = 0;
    const static_descriptions::ConnectionRow* rows = static_descriptions::connections("K4TLM_Quorvel_CSS", n);
    ASSERT_NE(nullptr, rows);
    ASSERT_EQ(1749u, n);
    EXPECT_STREQ("cluster0.ticks[0] => self.cluster0_ticks[0]", rows[0].text);
    EXPECT_STREQ("cluster0", rows[0].fromInstance);
    EXPECT_STREQ("ticks[0]", rows[0].fromPort);
    EXPECT_STREQ("", rows[0].toInstance);
    EXPECT_STREQ("self.irqs[223] => self.spis_ext[223]", rows[6 + 223].text);
    EXPECT_STREQ("spis_ext[223]", rows[6 + 223].toPort);
    unsigned group = 1, windows = 0;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_GE(rows[i].group, group) << i; // groups in order
        group = rows[i].group;
        if (!rows[i].isRange) continue;
        EXPECT_STREQ("hni_decoder", rows[i].fromInstance);
        EXPECT_STREQ("pvbus_m_range", rows[i].fromPort);
        EXPECT_STREQ("hni_logger", rows[i].toInstance);
        ++windows;
        if (windows == 1) {
            EXPECT_EQ(0x68000000u, rows[i].rangeStart);
            EXPECT_EQ(0x6FFFFFFFu, rows[i].rangeEnd);
        } else {
            EXPECT_EQ(0x2900000000u, rows[i].rangeStart);
            EXPECT_EQ(0x48FFFFFFFFu, rows[i].rangeEnd);
        }
    }
    EXPECT_EQ(2u, windows);
    EXPECT_EQ(4u, group);
    EXPECT_EQ(nullptr, static_descriptions::connections("RAMDevice", n));
    EXPECT_EQ(0u, n);
}

TEST(ConnectionRows, RemappedWindowsCarryTheirTargetBounds) {
    // The board's windows are seen from 0 by their targets; the upper dram window from 2 GiB on.
    std::size_t n = 0;
    const static_descriptions::ConnectionRow* rows = static_descriptions::connections("K4TLM_Quorvel_Board", n);
    ASSERT_NE(nullptr, rows);
    struct Window {
        uint64_t start, end, remapStart, remapEnd;
    };
    std::vector<Window> windows;
    for (std::size_t i = 0; i < n; ++i)
        if (rows[i].isRange) windows.push_back({rows[i].rangeStart, rows[i].rangeEnd, rows[i].remapStart, rows[i].remapEnd});
    ASSERT_EQ(35u, windows.size());
    EXPECT_EQ(0x08000000u, windows.front().start);
    EXPECT_EQ(0x0BFFFFFFu, windows.front().remapEnd);
    EXPECT_EQ(0u, windows.front().remapStart);
    EXPECT_EQ(0x8080000000u, windows.back().start);
    EXPECT_EQ(0x80000000u, windows.back().remapStart);
    EXPECT_EQ(0x1FFFFFFFFu, windows.back().remapEnd);
    EXPECT_EQ(0x7FFFu, windows[30].remapEnd) << "the interrupt controller's 32 KiB window";
    // Without remap bounds a window keeps its own addresses (the compute subsystem's).
    const static_descriptions::ConnectionRow* css = static_descriptions::connections("K4TLM_Quorvel_CSS", n);
    for (std::size_t i = 0; i < n; ++i)
        if (css[i].isRange) {
            EXPECT_EQ(css[i].rangeStart, css[i].remapStart);
            EXPECT_EQ(css[i].rangeEnd, css[i].remapEnd);
        }
}

TEST(ConnectionRows, TheGeneratorRefusesRowsItCannotMake) {
    struct Case {
        const char* row;
        const char* error;
    };
    const Case cases[] = {
        {R"(["nochild.p", "self.q"])", "no child 'nochild'"},
        {R"(["a.p[k]", "self.q"])", "[k] without a k range"},
        {R"(["a.p", "self.q", 3, 2])", "an empty k range"},
        {R"(["a.p"])", "a row is [from, to] or [from, to, first, last]"},
        {R"(["a p", "self.q"])", "not a port: 'a p'"},
        {R"({"range": "a.r", "start": "0x20", "end": "0x10", "to": "self.q"})", "start lies above its end"},
        {R"({"range": "a.r", "start": "0", "end": "0xFFF", "remap_start": "0", "to": "self.q"})",
         "names both remap_start and remap_end"},
        {R"({"range": "a.r", "start": "0", "end": "0xFFF", "remap_start": "0x2000", "remap_end": "0x1FFF",
             "to": "self.q"})",
         "remap start lies above its remap end"},
    };
    const std::string source = vp_testing::sourceDir() + "/components/descriptions";
    for (const Case& c : cases) {
        vp_testing::TempDir dir;
        dir.write("ids.json", R"({"T": 1, "C": 2})");
        dir.write("c.json", R"({"type": "C", "version": "1", "category": "", "description": ""})");
        dir.write("t.json", std::string(R"({"type": "T", "version": "1", "category": "", "description": "",)") +
                                R"("children": [{"instance": "a", "type": "C"}], "connections": [{"rows": [)" + c.row +
                                "]}]}");
        vp_testing::ChildResult r =
            vp_testing::runChild("/usr/bin/python3", {source + "/tools/gen_descriptions.py", "--names",
                                                       dir.file("ids.json"), "--out", dir.file("out"),
                                                       dir.file("t.json"), dir.file("c.json")});
        EXPECT_NE(0, r.exitCode) << c.row;
        EXPECT_NE(std::string::npos, r.err.find(c.error)) << c.row << ": " << r.err;
    }
}
