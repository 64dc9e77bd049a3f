// The master-side device adaptor between a device and memory.
#include "pv/bus_slave.h"
#include "pv/master_adaptor.h"

#include "mfw/component.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace pv;

namespace {

// Traffic is driven through the adaptor in both directions. Writes and reads go down to a RAM
// slave, while snoop requests go up to a device that records them in arrival order. DVM messages
// are tried with and without a receiver, with no targets connected. Each port is initialised
// before it is connected or used.
struct Device : pvbusmaster_t::device_if {
    std::vector<std::pair<uint32_t, bool>> snoops;
    void aceSnoopRequest(uint32_t port, ACE::SnoopRequest*) override { snoops.push_back({port, false}); }
    void debugACESnoopRequest(uint32_t port, ACE::SnoopRequest*) override { snoops.push_back({port, true}); }
};

TEST(MasterAdaptor, CarriesTheDevicesTrafficAndSnoops) {
    Device device;
    pvbusmaster_t port;
    std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x10000, 3)};
    port.initialiseWithoutLogger(2, "pvbus_m", nullptr, &device);
    port.connectTo(ram->pvbus_s);
    ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
    ASSERT_NE(port.internalMaster(), nullptr);
    // The full name is built from the name and index given at initialisation: "pvbus_m" and 2 give
    // "pvbus_m[2]".
    EXPECT_EQ(port.internalMaster()->getHierarchicalName(), "pvbus_m[2].pvbusmaster");

    TransactionGenerator* g = port.control.createTransactionGenerator();
    ASSERT_TRUE(g->write32(0x100, 0xFEEDu));
    uint32_t v = 0;
    ASSERT_TRUE(g->read32(0x100, &v));
    EXPECT_EQ(v, 0xFEEDu);

    // The adaptor's own random-context generator reaches the same memory.
    uint32_t w = 0;
    AccessContext c;
    // The size is a power of two: code 2 means 1 << 2 = 4 bytes, which matches the width of w.
    c.sizeCode = 2;
    c.data = reinterpret_cast<uint8_t*>(&w);
    TransactionAttributes t;
    ASSERT_EQ(port.read(&t, nullptr, 0x100, c, nullptr), Tx_Result::OK);
    EXPECT_EQ(w, 0xFEEDu);

    ACE::SnoopRequest q;
    port.debugACESnoopRequest(&q);
    port.aceSnoopRequest(&q);
    // The order is the order of the calls above, debug first, and the 2 is the index the port was
    // initialised with.
    EXPECT_EQ(device.snoops, (std::vector<std::pair<uint32_t, bool>>{{2, true}, {2, false}}));
}

TEST(MasterAdaptor, DVMWithoutReceiverOrTargets) {
    pvbusmaster_t none;
    none.initialiseWithDVMWithoutLogger(0, "m", nullptr, nullptr, nullptr);
    EXPECT_EQ(none.dvmNode(), nullptr);
    // Without a receiver there is no node, yet discovery must still return and the send must
    // report false, even for a null message.
    none.discoverDVMNodes();
    EXPECT_FALSE(none.sendDVMMessageDownstream(nullptr));

    // Passing a receiver is what makes dvmNode() non-null below.
    struct Receiver : pvbusmaster_t::dvm_receiver_if {
        bool handleDVMMessage(uint32_t, DVM::Message*) override { return true; }
    } receiver;
    pvbusmaster_t port;
    port.initialiseWithDVMWithoutLogger(1, "m", nullptr, nullptr, &receiver);
    ASSERT_NE(port.dvmNode(), nullptr);
    port.discoverDVMNodes();
    DVM::PhysicalInstructionCacheInvalidate m;
    EXPECT_TRUE(port.sendDVMMessageDownstream(&m)); // no targets: nothing sent
    EXPECT_EQ(port.dvmNode()->handleUpstreamMessageFromDownstream(nullptr, 0, &m), DVM::ok);
}

} // namespace
