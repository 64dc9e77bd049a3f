// The controller's configuration rules, as tables.
#include "ethernet/controller_config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace eth;

TEST(EthControllerConfig, MacAddressTexts) {
    struct Case {
        const char* text;
        const char* mac;
    } cases[] = {
        {"02:3a:7c:ef:00:02", "02:3a:7c:ef:00:02"}, {"023a7cef0002", "02:3a:7c:ef:00:02"},
        {"02-3A-7C-EF-00-02", "02:3a:7c:ef:00:02"}, {"1:2:3:4:5:6", "01:02:03:04:05:06"},
        {"aa:bb", "aa:bb:99:99:99:99"},             // bytes the text does not reach keep their values
        {"zz:11", "00:00:00:11:99:99"},             // each non-digit gives a 0 byte, then is skipped
        {"", "00:99:99:99:99:99"},
    };
    for (const Case& c : cases) {
        uint8_t mac[6] = {0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
        EXPECT_FALSE(setMacAddressFromText(c.text, mac));
        EXPECT_EQ(c.mac, macText(mac)) << c.text;
    }
    // Generated addresses are locally administered unicast and differ between controllers.
    std::set<std::string> seen;
    for (const char* t : {"auto", "automatic", "auto", "auto"}) {
        uint8_t mac[6];
        EXPECT_TRUE(setMacAddressFromText(t, mac));
        EXPECT_EQ(0x02, mac[0] & 0x03);
        seen.insert(macText(mac));
    }
    EXPECT_EQ(4u, seen.size());
    uint8_t def[6];
    defaultMacAddress(def);
    EXPECT_EQ("02:3a:7c:ef:", macText(def).substr(0, 12));
}

// The debug messages about the address, as composed (the controller hands them to its debug
// stream, which prints nothing).
TEST(EthControllerConfig, MacAddressMessages) {
    const uint8_t mac[6] = {0x02, 0x3a, 0x0c, 0xef, 0x00, 0xa5};
    EXPECT_EQ("Ethernet: mac_address(auto generated)= 2:3A: C:EF: 0:A5", macAddressMessage(true, mac));
    EXPECT_EQ("Ethernet: mac_address(specified)=02:3a:0c:ef:00:a5", macAddressMessage(false, mac));
    EXPECT_EQ("Ethernet: override mac_address with 02:3a:0c:ef:00:a5", macOverrideMessage(mac));
}

TEST(EthControllerConfig, MemorySizeAndInterfaceChoice) {
    struct Size {
        uint64_t requested;
        uint32_t used;
    } sizes[] = {{0, 8192},          {1, 1},           {4096, 4096},          {8192, 8192},
                 {65536, 65536},     {200000, 200000}, {255 * 2048, 255 * 2048}, {255 * 2048 + 1, 255 * 2048},
                 {0xFFFFFFFF, 255 * 2048}};
    for (const Size& s : sizes) EXPECT_EQ(s.used, packetMemorySize(s.requested)) << s.requested;
    struct Choice {
        const char* variable; // null: unset
        bool enabled;
        const char* type;
        const char* argument;
    } choices[] = {{nullptr, true, "vep", ""},          {nullptr, false, "none", ""},
                   {"none", true, "none", "none"},      {"pipe", false, "pipe", "pipe"},
                   {"pipe:", false, "pipe", ""},        {"pipe:9000", false, "pipe", "9000"},
                   {"pipe::9000", false, "pipe", ":9000"}, {"pipe:myhost:", false, "pipe", "myhost:"}};
    for (const Choice& c : choices) {
        std::string type, argument, value = c.variable ? c.variable : "";
        chooseInterface(c.variable ? &value : nullptr, c.enabled, type, argument);
        EXPECT_EQ(c.type, type) << (c.variable ? c.variable : "unset");
        EXPECT_EQ(c.argument, argument) << (c.variable ? c.variable : "unset");
    }
}

} // namespace
