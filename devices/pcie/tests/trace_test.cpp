// The twelve trace sources of every router as trace plugins find them, and what they report.
#include <gtest/gtest.h>

#include "pcie_rig.h"
#include "pv/huve_trace_stub.h"
#include "rzo/trace_interface.h"
#include "vrtapi/ca_interface_registry.h"

using namespace rig;

namespace {
// Looks the trace interface up under the component's name in a freshly filled map. An unknown key
// gives nullptr, which lets the caller stop on an ASSERT. The returned pointer is used after the
// local map is gone, so the object behind it has to outlive that map.
RZO::v1::ComponentTraceInterface* pluginView(rig::Part& p, const std::string& key) {
    mfw::Component::HUVEMap map;
    p.control.populateHUVEMap(map, "");
    auto it = map.find(key);
    if (it == map.end()) return nullptr;
    return static_cast<RZO::v1::ComponentTraceInterface*>(
        it->second->ObtainInterface(RZO::v1::ComponentTraceInterface::IFNAME(), 2, nullptr));
}
} // namespace

TEST(Trace, TwelveSourcesPerRouterReachPlugins) {
    Fabric f;
    f.start();
    for (rig::Part* p : f.parts()) {
        const std::string key = p->component->getName();
        auto* shell = dynamic_cast<gen::ComponentShell*>(p->component.get());
        ASSERT_NE(shell, nullptr);
        auto* stub = dynamic_cast<pcie::pcie_huve_t*>(shell->debugObject());
        ASSERT_NE(stub, nullptr) << key;
        // The size is asserted first because the loop below indexes twelve entries. Names are
        // compared by position, so entry i has to be row i of the tracer's table.
        ASSERT_EQ(stub->traceSources().size(), 12u) << key;
        const auto& rows = pcie::tracerRows();
        for (std::size_t i = 0; i < 12; ++i) EXPECT_STREQ(stub->traceSources()[i]->getName(), rows[i].name);
        EXPECT_STREQ(stub->version(), "0.11.34");
        EXPECT_STREQ(stub->typeName(), "transaction_router_tracer");
        RZO::v1::ComponentTraceInterface* view = pluginView(*p, key);
        ASSERT_NE(view, nullptr) << key;
        // The interface's own table is named as the tracer, not after the router's instance.
        mfw::Component::HUVEMap map;
        // at() throws on a missing key, but pluginView has just found this key in a map filled the
        // same way.
        p->control.populateHUVEMap(map, "");
        auto* table = static_cast<vrtapi::CAInterfaceRegistryIF*>(
            map.at(key)->ObtainInterface("vrtapi.CAInterfaceRegistry", 0, nullptr));
        ASSERT_NE(table, nullptr) << key;
        EXPECT_STREQ(table->getName(), "transaction_router_tracer") << key;
        EXPECT_EQ(view->getNumOfTraceSources(), 12u);
        for (const auto& r : rows) EXPECT_NE(view->getTraceSourceByName(r.name), nullptr) << r.name;
    }
    // The comparison is byte for byte, so the two spaces after "being" are part of the expected
    // text.
    EXPECT_STREQ(pcie::tracerRows()[2].description,
                 "PCIe Config access is being  directed to immediate downstream endpoint");
    // Index 8 is bus_cfg_update in the list below. Its six fields match the six values its records
    // carry in the next test, where the last one, 3, is updated_subordinate_bus_cfg.
    auto* s = f.hostBridge().router().tracer().sources()[8];
    ASSERT_EQ(s->getNumFields(), 6u);
    EXPECT_STREQ(s->getField(5)->getName(), "updated_subordinate_bus_cfg");
    EXPECT_STREQ(f.hostBridge().router().tracer().sources()[0]->getField(1)->getName(), "cfg_data");
    // Each source is a class of its own, listed in the order of its declaration.
    using T = pcie::pcie_tracer_t;
    T& t = f.hostBridge().router().tracer();
    // A cast to an unrelated class would not compile, so the list ties each member to its class at
    // build time. Comparing it with sources() then checks addresses, and with them the order.
    const std::vector<mfw::EventSourceBase*> declared = {
        static_cast<T::txn_router_config_read_trace_t*>(&t.config_read),
        static_cast<T::txn_router_config_write_trace_t*>(&t.config_write),
        static_cast<T::txn_router_downstream_direct_config_access_trace_t*>(&t.direct_config),
        static_cast<T::txn_router_downstream_indirect_config_access_trace_t*>(&t.indirect_config),
        static_cast<T::txn_router_downstream_direct_memory_access_trace_t*>(&t.direct_memory),
        static_cast<T::txn_router_downstream_indirect_memory_access_trace_t*>(&t.indirect_memory),
        static_cast<T::txn_router_snooper_32bit_bar_update_trace_t*>(&t.bar32_update),
        static_cast<T::txn_router_snooper_64bit_bar_update_trace_t*>(&t.bar64_update),
        static_cast<T::txn_router_snooper_bus_cfg_update_trace_t*>(&t.bus_cfg_update),
        static_cast<T::txn_router_snooper_non_prefetchable_memory_filter_update_trace_t*>(&t.non_prefetchable_update),
        static_cast<T::txn_router_snooper_prefetchable_memory_filter_update_trace_t*>(&t.prefetchable_update),
        static_cast<T::bridge_secondary_reset_trace_t*>(&t.secondary_reset),
    };
    EXPECT_EQ(t.sources(), declared);
}

TEST(Trace, RoutingAndSnoopingReportWhatTheyDecide) {
    Fabric f;
    f.start();
    pcie::pcie_tracer_t& host = f.hostBridge().router().tracer();
    pcie::pcie_tracer_t& down = f.bridge(*f.down).router().tracer();
    // Recorders are declared after the fabric, so they are destroyed before the sources they are
    // attached to. They attach before program(), whose accesses make the records checked below.
    TraceRecorder direct, indirect, busCfg, bar32, bar64, window, memDirect, memIndirect, cfgWrite;
    direct.attach(host.direct_config);
    indirect.attach(host.indirect_config);
    busCfg.attach(host.bus_cfg_update);
    window.attach(host.non_prefetchable_update);
    bar32.attach(down.bar32_update);
    bar64.attach(down.bar64_update);
    memDirect.attach(down.direct_memory);
    memIndirect.attach(host.indirect_memory);
    cfgWrite.attach(f.bridge(*f.rp).router().tracer().config_write);
    f.program();
    ASSERT_FALSE(direct.records.empty());
    EXPECT_EQ(direct.records[0], (std::vector<uint64_t>{0x18, 0, 0, 0}));
    ASSERT_FALSE(indirect.records.empty());
    // An ECAM address holds the bus from bit 20 up: 0x100018 is bus 1, register 0x18. The host
    // reports it as indirect with bus 1 in the second field, while the bus 0 access at 0x18 was
    // direct.
    EXPECT_EQ(indirect.records[0], (std::vector<uint64_t>{0x100018, 1, 0, 0}));
    ASSERT_FALSE(busCfg.records.empty());
    EXPECT_EQ(busCfg.records[0], (std::vector<uint64_t>{0, 0, 0, 0, 1, 3}));
    ASSERT_EQ(window.records.size(), 1u);
    EXPECT_EQ(window.records[0], (std::vector<uint64_t>{0, 0, 0, 0x50000000, 0x500FFFFF}));
    ASSERT_EQ(bar32.records.size(), 2u);
    EXPECT_EQ(bar32.records[1], (std::vector<uint64_t>{0x14, 0x50004000, 3, 0, 0}));
    ASSERT_EQ(bar64.records.size(), 1u);
    // Register 0x10 got 0x50010000, on bus 3, device 1, function 0. The read of 0x50010010 below
    // falls into this BAR: the host bridge passes it on as indirect and the downstream bridge
    // delivers it to device 1 as direct.
    EXPECT_EQ(bar64.records[0], (std::vector<uint64_t>{0x10, 0x50010000, 3, 1, 0}));
    ASSERT_FALSE(cfgWrite.records.empty());
    EXPECT_EQ(cfgWrite.records[0][0], 0x18u);
    f.r32(0x50010010);
    // Memory sources report bus 0 whatever the device's bus.
    ASSERT_EQ(memDirect.records.size(), 1u);
    EXPECT_EQ(memDirect.records[0], (std::vector<uint64_t>{0x50010010, 0, 1, 0}));
    ASSERT_EQ(memIndirect.records.size(), 1u);
    EXPECT_EQ(memIndirect.records[0], (std::vector<uint64_t>{0x50010010, 0, 0, 0}));
    // Cached: a second read decides nothing.
    f.r32(0x50010014);
    // The second address differs from the first by 4, so the decision that is kept covers more
    // than the one address already read.
    EXPECT_EQ(memDirect.records.size(), 1u);
}
