// The texts that configure the user-mode network: the subnet, the option list and the port forwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace UserNetProxy {

struct Subnet {
    uint32_t network = 0xAC143300; // 172.20.51.0
    int prefix = 24;
    bool parsed = false;
};
// "a.b.c.d/p" with trailing octets optional; the prefix is brought into 1..29, host bits cleared.
Subnet parseSubnet(const std::string& text);

// Items split at ",", trimmed, lower case, then key and value at the first "=" or ":".
std::vector<std::string> parseOptions(const std::string& text);

struct Forward {
    uint32_t hostAddress = 0x7F000001; // loopback unless the item names an address
    int hostPort = 0;
    uint32_t guestAddress = 0;
    int guestPort = 0;
    bool hostAddressGiven = false;
    std::string tail; // the item from its "=" on
};
// Bad items are left out with their warning texts in `warnings`; a guest without an address is
// defaultGuest.
std::vector<Forward> parseForwards(const std::string& text, uint32_t defaultGuest, std::vector<std::string>& warnings);

} // namespace UserNetProxy
