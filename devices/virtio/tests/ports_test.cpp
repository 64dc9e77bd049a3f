// The two small ports the virtio components hold: the bus master control port, bound to a real
// bus master by name, and the 64-bit value port, which drops a value nobody handles and carries
// the MSI-X enable state into a PCI block device.
#include <gtest/gtest.h>

#include "mfw/standard_ports.h"
#include "pv/bus_master.h"
#include "pv/bus_ports.h"
#include "pv/random_context_generator.h"
#include "pv/slave_adaptor.h"
#include "virtio_rig.h"

TEST(Ports, MasterControlBindsEveryBehaviourOfABusMasterByName) {
    rig::Ram ram;
    pv::pvbusslave_t port;
    pv::slave_config_t config;
    port.initialiseWithDVM(nullptr, 0, "ram", ~uint64_t(0), &ram, nullptr, nullptr, config);
    pv::BusMaster master("test.master", nullptr);
    master.pvbus_m.connectTo(port);
    pv::TransactionMasterControl control;
    EXPECT_TRUE(control.createRandomContextTransactionGenerator.isUnbound());
    ASSERT_TRUE(control.connectTo(master.control));
    EXPECT_FALSE(control.createTransactionGenerator.isUnbound());
    EXPECT_FALSE(control.createStreamingTransactionGenerator.isUnbound());
    EXPECT_FALSE(control.createRandomContextTransactionGenerator.isUnbound());
    EXPECT_FALSE(control.reset.isUnbound());
    ASSERT_NE(nullptr, control.createTransactionGenerator());
    ASSERT_NE(nullptr, control.createStreamingTransactionGenerator());
    pv::RandomContextTransactionGenerator* g = control.createRandomContextTransactionGenerator();
    ASSERT_NE(nullptr, g);
    ram.put32(0x40, 0xC0DE);
    uint8_t data[4] = {};
    pv::TransactionAttributes a;
    pv::AccessContext c;
    c.sizeCode = 2;
    c.data = data;
    EXPECT_TRUE(g->readWithContext(&a, nullptr, 0x40, c).isOK());
    EXPECT_EQ(0xDEu, data[0]);
    EXPECT_EQ(0xC0u, data[1]);
    control.reset();
}

TEST(Ports, ValuePortDropsAnUnhandledValueAndCarriesTheMsixState) {
    mfw::ValuePort64 lone;
    lone.setValue(7); // no handler, no peer: accepted and dropped
    mfw::ValuePort64 a, b;
    ASSERT_TRUE(a.connectTo(b));
    a.setValue(1);
    b.setValue(1);
    rig::Rig r("VirtioPCIBlockDevice");
    mfw::ValuePort64 info;
    ASSERT_TRUE(info.connectTo(r.component->findPort("info_s")));
    struct Case {
        uint64_t value;
        bool enabled;
    } cases[] = {{1, true}, {2, false}, {0xFFFFFFFF00000001ull, true}, {0, false}};
    for (const Case& c : cases) {
        info.setValue(c.value);
        EXPECT_EQ(c.enabled, r.device().isMsixEnabled()) << c.value;
    }
}
