#include <gtest/gtest.h>

#include "gen/component_shell.h"
#include "interconnect/memory_element.h"
#include "interconnect_test_util.h"

using ictest::Harness;

namespace {
// The controllers serve memory from the start, as after the board firmware's programming.
mfw::Params serving(mfw::Params params) {
    for (unsigned n = 0; n < 4; ++n) params["tmk" + std::to_string(n) + ".tmk.override_default_config"] = "true";
    return params;
}

// A master on element `n` of one input array, the recording slave on memory channel `n`.
struct Element {
    explicit Element(const mfw::Params& params) : h("WYQ_204_MemoryElement", serving(params), "mem") {
        h.start();
        for (unsigned n = 0; n < 4; ++n)
            h.component->findPortArrayElement("memory_channel_pvbus_m", n).connectTo(sinks[n].slave->pvbus_s);
    }
    pv::TransactionGenerator& master(const std::string& array, unsigned n) {
        masters.emplace_back(new pv::BusMaster("css.cpu" + std::to_string(masters.size()), nullptr));
        masters.back()->pvbus_m.connectTo(h.component->findPortArrayElement(array, n));
        return *masters.back()->control.createTransactionGenerator();
    }
    Harness h;
    ictest::RecordingSlave sinks[4] = {ictest::RecordingSlave("s0"), ictest::RecordingSlave("s1"),
                                       ictest::RecordingSlave("s2"), ictest::RecordingSlave("s3")};
    std::vector<std::unique_ptr<pv::BusMaster>> masters;
};
} // namespace

// A closed channel's accesses complete without reaching it: reads give 0, writes are dropped.
TEST(MemoryElement, OpenChannelsPassClosedOnesAreIgnoredWithAWarning) {
    Element e(mfw::Params{{"memory_controllers", "2"}});
    for (unsigned n = 0; n < 4; ++n) {
        auto& g = e.master("memory_channel_pvbus_s", n);
        const bool open = n < 2;
        e.sinks[n].readValue = 0x5A5A5A5A;
        EXPECT_TRUE(g.write32(0x80001000 + n, 0x11)) << n;
        uint32_t v = 0xDEAD;
        EXPECT_TRUE(g.read32(0x80001000, &v)) << n;
        EXPECT_EQ(v, open ? 0x5A5A5A5Au : 0u) << n;
        EXPECT_EQ(e.sinks[n].accesses.size(), open ? 2u : 0u) << n;
    }
    EXPECT_EQ(e.h.allText(0),
              "Memory Element number is configured to be:2 Access to memory Element:2 is not permitted!\n\n"
              "Memory Element number is configured to be:2 Access to memory Element:2 is not permitted!\n\n"
              "Memory Element number is configured to be:2 Access to memory Element:3 is not permitted!\n\n"
              "Memory Element number is configured to be:2 Access to memory Element:3 is not permitted!\n\n");
}

TEST(MemoryElement, RegisterFramesAndRunTimeChannelCount) {
    Element e(mfw::Params{{"memory_controllers", "1"}});
    auto& mgr = e.master("mgr_pvbus_s", 0);
    uint32_t v = 0;
    ASSERT_TRUE(mgr.read32(0xFF0, &v));
    EXPECT_EQ(v, 0x0Du);
    ASSERT_TRUE(mgr.read32(0xFFC, &v));
    EXPECT_EQ(v, 0xB1u);
    ASSERT_TRUE(mgr.read32(0xFD0, &v));
    EXPECT_EQ(v, 0x44u);
    auto& mgr1 = e.master("mgr_pvbus_s", 1);
    v = 0xDEAD;
    EXPECT_TRUE(mgr1.read32(0xFF0, &v)) << "a closed channel's register frame is ignored";
    EXPECT_EQ(v, 0u);
    // Opening the channel takes effect at the next access, cached refusals included.
    int64_t four = 4;
    auto& shell = dynamic_cast<gen::ComponentShell&>(*e.h.component);
    ASSERT_EQ(shell.parameter_write_func(0x10000099, &four), 0u);
    ASSERT_TRUE(mgr1.read32(0xFF0, &v));
    EXPECT_EQ(v, 0x0Du);
}

TEST(MemoryElement, ChannelCountIsClampedAtInstantiation) {
    Element e(mfw::Params{{"memory_controllers", "9"}});
    int64_t v = 0;
    dynamic_cast<gen::ComponentShell&>(*e.h.component).parameter_read_func(0x10000099, &v);
    EXPECT_EQ(v, 4);
    auto& g = e.master("memory_channel_pvbus_s", 3);
    // A DRAM address: the controller keeps its low 64 KiB refused even when it serves memory.
    EXPECT_TRUE(g.write32(0x80000100, 1));
}

TEST(MemoryElement, DescribedChildrenAreBuiltFromTheirDescriptionRows) {
    // Built through the rows (and their filters) the factory lists, in the listed order.
    Element e(mfw::Params{{"memory_controllers", "4"}});
    auto& shell = dynamic_cast<gen::ComponentShell&>(*e.h.component);
    std::vector<std::string> names;
    for (mfw::ComponentBase* c : shell.childComponents()) names.push_back(c->getHierarchicalName());
    ASSERT_EQ(names.size(), 28u);
    EXPECT_EQ(names.front(), shell.getHierarchicalName() + ".tmk0");
    EXPECT_EQ(names[4], shell.getHierarchicalName() + ".interruptOrGate0");
    EXPECT_EQ(names.back(), shell.getHierarchicalName() + ".sensor_chn_filter3");
    auto* block = dynamic_cast<gen::ComponentShell*>(shell.childComponents().front());
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->childComponents().size(), 4u);
    EXPECT_EQ(block->childComponents()[1]->getHierarchicalName(), block->getHierarchicalName() + ".tmkMgr");
}
