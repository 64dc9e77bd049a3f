// The slave-side device adaptor: device-mode accesses, routing per page, DVM.
#include "pv/bus_master.h"
#include "pv/slave_adaptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace pv;

namespace {

struct Device : pvbusslave_t::device_if {
    std::vector<uint64_t> reads, writes;
    uint32_t route = 0;
    std::vector<uint64_t> pages;
    Tx_Result read(uint32_t port, ReadTransaction t) override {
        reads.push_back(t.getAddress());
        uint32_t v = 0xD0000000u | port;
        return t.setData(&v, 4);
    }
    Tx_Result write(uint32_t, WriteTransaction t) override {
        writes.push_back(t.getAddress());
        return Tx_Result::OK;
    }
    Tx_Result debugRead(uint32_t p, ReadTransaction t) override { return read(p, t); }
    Tx_Result debugWrite(uint32_t p, WriteTransaction t) override { return write(p, t); }
    uint32_t remapPage(uint32_t, TransactionAttributes*, uint64_t page, bool) override {
        pages.push_back(page);
        return route;
    }
};

struct AdaptorBench : ::testing::Test {
    Device dev;
    pvbusslave_t port;
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    TransactionGenerator* gen = nullptr;
    void build(bool router) {
        port.initialise(nullptr, 3, "pvbus_s", 0x2000, &dev, nullptr, router, slave_config_t());
        master->pvbus_m.connectTo(port);
        gen = master->control.createTransactionGenerator();
    }
};

TEST_F(AdaptorBench, DeviceModeAccessesReachTheDevice) {
    build(false);
    ASSERT_NE(port.internalSlave(), nullptr);
    EXPECT_EQ(port.internalSlave()->getHierarchicalName(), "pvbus_s[3]");
    uint32_t v = 0;
    ASSERT_TRUE(gen->read32(0x10, &v));
    EXPECT_EQ(v, 0xD0000003u); // the port index comes with the call
    ASSERT_TRUE(gen->write32(0x20, 1));
    EXPECT_EQ(dev.reads, std::vector<uint64_t>{0x10});
    EXPECT_EQ(dev.writes, std::vector<uint64_t>{0x20});
    // Memory mode through the control port: the device no longer sees the page.
    port.control.setAccess(0, 0xFFF, ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    ASSERT_TRUE(gen->write32(0x30, 0x77));
    ASSERT_TRUE(gen->read32(0x30, &v));
    EXPECT_EQ(v, 0x77u);
    EXPECT_EQ(dev.writes.size(), 1u);
}

TEST_F(AdaptorBench, RouterDecidesPerPage) {
    build(true);
    ASSERT_NE(port.router(), nullptr);
    uint32_t v = 0;
    dev.route = 0;
    ASSERT_TRUE(gen->read32(0x1004, &v));
    ASSERT_TRUE(gen->read32(0x1008, &v));
    EXPECT_EQ(dev.pages, std::vector<uint64_t>{0x1000}); // once per page and direction
    dev.route = 0xFFFFFFFE;
    EXPECT_TRUE(gen->write32(0x0, 1)); // completed with OK by the router
    EXPECT_TRUE(dev.writes.empty());
    dev.route = 0xFFFFFFFF;
    EXPECT_FALSE(gen->read32(0x0, &v));
    EXPECT_NE(port.getRouterMasterPort(0), nullptr);
    EXPECT_EQ(port.getRouterMasterPort(0), port.getRouterMasterPort(0));
    // Past the router's last master port the router's look-up reports the miss with its ports;
    // the port handed back leads nowhere, and a device may still connect it.
    testing::internal::CaptureStdout();
    Bus* none = port.getRouterMasterPort(63);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(said.rfind("findPort() failed for 'pvbus_m[64]' in pvbus_s[3]_router", 0), 0u) << said;
    EXPECT_NE(said.find("Published ports are:\n"), std::string::npos) << said;
    EXPECT_NE(said.find("\tpvbus_m[63]\t"), std::string::npos) << said;
    std::unique_ptr<BusSlave> elsewhere{BusSlave::create("top.elsewhere", nullptr, 0x1000, 3)};
    none->connectTo(elsewhere->pvbus_s);
    EXPECT_EQ(port.getRouterMasterPort(63), none);
    dev.route = 0;
    ASSERT_TRUE(gen->write32(0x1010, 5)); // the router still routes as before
    EXPECT_EQ(dev.writes.back(), 0x1010u);
}

TEST(SlaveAdaptor, DVMSendsNothingWithoutTargets) {
    struct Receiver : pvbusmaster_t::dvm_receiver_if {
        int calls = 0;
        bool handleDVMMessage(uint32_t, DVM::Message*) override { return ++calls, false; }
    } receiver;
    Device dev;
    pvbusslave_t none;
    none.initialiseWithDVM(nullptr, 0, "s", 0x1000, &dev, nullptr, nullptr, slave_config_t());
    EXPECT_FALSE(none.sendDVMMessageUpstream(nullptr));
    pvbusslave_t port;
    port.initialiseWithDVM(nullptr, 1, "s", 0x1000, &dev, &receiver, nullptr, slave_config_t());
    port.discoverDVMNodes();
    DVM::PhysicalInstructionCacheInvalidate m;
    EXPECT_TRUE(port.sendDVMMessageUpstream(&m));
    EXPECT_EQ(port.dvmNode()->handleDownstreamMessageFromUpstream(nullptr, 0, &m), DVM::error);
    EXPECT_EQ(receiver.calls, 1);
}

// Each node below the port's own is listed on the standard output when a device runs the
// discovery, in the order the node found them.
TEST(SlaveAdaptor, DVMDiscoveryListsTheNodesBelow) {
    struct Receiver : pvbusmaster_t::dvm_receiver_if {
        bool handleDVMMessage(uint32_t, DVM::Message*) override { return true; }
    } receiver;
    Device dev;
    pvbusslave_t port;
    port.initialiseWithDVM(nullptr, 2, "s", 0x1000, &dev, &receiver, nullptr, slave_config_t());
    testing::internal::CaptureStdout();
    port.discoverDVMNodes();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing below yet";
    // Found by two passes, one per path below the port.
    DVMNodeSimpleImpl walker("dev.walker"), queue("dev.queue");
    int pass = 0;
    for (DVMNodeSimpleImpl* below : {&walker, &queue}) {
        auto visit = port.dvmNode()->pushDownstreamDiscovery(1u << pass, pass);
        below->acceptDownstreamVisitor(visit.first, 0);
        port.dvmNode()->popDownstreamDiscovery(0);
        ++pass;
    }
    testing::internal::CaptureStdout();
    port.discoverDVMNodes();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "pvbusslave_t: ===================  port_index 2 : item 0 -> 1\n"
              "pvbusslave_t: ===================  port_index 2 : item 1 -> 1\n");
}

} // namespace
