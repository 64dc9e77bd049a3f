// The host bridge function on the root bus: its forced identity and its 4 KiB BAR 0 ending in
// the ignore slave, read and written through the host-to-PCIe bridge's ECAM window.
#include <gtest/gtest.h>

#include "pcie_host_bridge_function.h"
#include "pcie_rig.h"
#include "pv/bus_slave.h"

using namespace rig;

namespace {

// Puts one host bridge function on a root bus and checks it from outside through the fabric's
// configuration and memory accesses. The constructor must connect the function's "aggregate" port
// before it runs configure, init and reset, and each phase finishes on both parts before the next
// begins. The tests then address the function with ecam(), and use function() only for state that
// the bus can't show.
struct HostBridgeOnRootBus {
    explicit HostBridgeOnRootBus(const mfw::Params& params)
        : fabric(mfw::Params{{"id", "0"}}, {}, false) {
        hb.reset(new Part(fabric.context, "PCIeHostBridgeFunction", "pci:hostbridge", params, fabric.messages));
        fabric.host->port("aggregate", 0).connectTo(hb->port("aggregate"));
        for (Part* p : {fabric.host.get(), hb.get()}) p->control.configure({});
        for (Part* p : {fabric.host.get(), hb.get()}) p->control.init();
        for (Part* p : {fabric.host.get(), hb.get()}) p->control.reset(0);
    }
    Quorvel_Top_NMS::Component__PCIeHostBridgeFunction& function() {
        // The cast is to a reference, so a component of another type throws std::bad_cast instead
        // of giving a null to check.
        return dynamic_cast<Quorvel_Top_NMS::Component__PCIeHostBridgeFunction&>(*hb->component);
    }
    Fabric fabric;
    // Declared after fabric so that it is destroyed first: the part was built with the fabric's
    // context and messages.
    std::unique_ptr<Part> hb;
};

} // namespace

TEST(HostBridgeFunction, ShowsItsOwnIdentityWhateverTheCallerSets) {
    struct Case {
        const char* what;
        mfw::Params params;
        uint32_t device;
        uint32_t vendor;
        uint32_t bar0Size;
    } cases[] = {
        {"defaults", {}, 0, pcie::kPlatformVendorId, 0x1000},
        {"caller's identity", {{"endpoint.device_id", "0x1234"}, {"endpoint.base_class", "3"},
                               {"endpoint.rev_id", "7"}, {"endpoint.ats_supported", "1"},
                               {"endpoint.vendor_id", "0x10EE"}, {"endpoint.device", "5"}},
         5, 0x10EE, 0x1000},
        {"larger BAR 0", {{"endpoint.bar0_log2_size", "14"}}, 0, pcie::kPlatformVendorId, 0x4000},
    };
    for (const Case& c : cases) {
        HostBridgeOnRootBus t(c.params);
        Fabric& f = t.fabric;
        // The device ID is the upper half and the vendor ID the lower, so the second case reads
        // 0x00BA10EE: its vendor is taken, its device ID 0x1234 is not.
        EXPECT_EQ(f.r32(ecam(0, c.device, 0, 0x00)), (0xBAu << 16) | c.vendor) << c.what;
        EXPECT_EQ(f.r32(ecam(0, c.device, 0, 0x08)), 0x06000101u) << c.what;
        // BAR 0 sizes as the table says.
        f.w32(ecam(0, c.device, 0, 0x10), 0xFFFFFFFF);
        // The low four bits are BAR type flags, not size. For 0x1000 the expected value is
        // 0xFFFFF000, for 0x4000 it is 0xFFFFC000.
        EXPECT_EQ(f.r32(ecam(0, c.device, 0, 0x10)) & 0xFFFFFFF0u, ~(c.bar0Size - 1)) << c.what;
        // A root-complex integrated endpoint: the Express capability's type is 9.
        uint32_t cap = f.r32(ecam(0, c.device, 0, 0x34)) & 0xFF;
        bool found = false;
        // A zero pointer ends the list; the guard stops the walk after 16 steps if the list loops.
        for (int guard = 0; cap && guard < 16; ++guard) {
            const uint32_t head = f.r32(ecam(0, c.device, 0, cap));
            if ((head & 0xFF) == 0x10) {
                EXPECT_EQ((head >> 20) & 0xF, 9u) << c.what;
                found = true;
                break;
            }
            cap = (head >> 8) & 0xFC;
        }
        EXPECT_TRUE(found) << c.what;
        EXPECT_TRUE(t.function().connectionReport().placeholders.empty()) << c.what;
    }
}

TEST(HostBridgeFunction, BarAccessesEndInTheIgnoreSlave) {
    HostBridgeOnRootBus t({});
    Fabric& f = t.fabric;
    f.w32(ecam(0, 0, 0, 0x10), 0x50000000);
    f.w32(ecam(0, 0, 0, 0x04), 0x0002);
    ASSERT_NE(t.function().ignoreSlave(), nullptr);
    EXPECT_EQ(t.function().ignoreSlave()->getName(), "ignore_slave");
    // Writes are dropped and reads complete, at every offset of the window.
    for (uint64_t off : {0x0ull, 0x7FCull, 0xFFCull}) {
        EXPECT_TRUE(f.gen->write32(0x50000000 + off, 0xDEADBEEF)) << off;
        // Seeded with a value other than the one written, since the test fixes only what a read
        // must not return.
        uint32_t v = 0x1234;
        EXPECT_TRUE(f.gen->read32(0x50000000 + off, &v)) << off;
        EXPECT_NE(v, 0xDEADBEEFu) << off;
    }
}
