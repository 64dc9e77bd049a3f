// The controller's configuration rules: MAC address texts, the default address, the packet
// memory size and the choice of host packet interface.
#pragma once

#include <cstdint>
#include <string>

namespace eth {

// "auto" or "automatic": a random locally administered unicast address from the controller's
// own generator (the process-wide one is neither used nor reseeded). Anything else: up to six
// bytes of one or two hex digits, any single other character separating them; bytes the text
// does not reach keep their values. True for a generated address.
bool setMacAddressFromText(const std::string& text, uint8_t mac[6]);
// "%02x:%02x:%02x:%02x:%02x:%02x".
std::string macText(const uint8_t mac[6]);
// The controller's debug messages about its address: taken from the parameter text (generated
// or specified), and replaced by the host bridge's at reset.
std::string macAddressMessage(bool generated, const uint8_t mac[6]);
std::string macOverrideMessage(const uint8_t mac[6]);
// 02:3a:7c:ef followed by bytes 4 and 5 of the host's first hardware address (00:02 without one).
void defaultMacAddress(uint8_t mac[6]);
// The packet memory size in bytes as given, 0 read as 8192 and at most what MIR can count (510 KiB).
uint32_t packetMemorySize(uint32_t requested);
constexpr uint32_t kDefaultPacketMemory = 8192;
// KELVANE_ETH_INTERFACE: type before the first ':', argument after it (the whole text without
// one); unset: "vep" when enabled, else "none".
void chooseInterface(const std::string* variable, bool enabled, std::string& type, std::string& argument);

} // namespace eth
