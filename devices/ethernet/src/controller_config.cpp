#include "ethernet/controller_config.h"

#include "ethernet/host_interface.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

namespace eth {

bool setMacAddressFromText(const std::string& text, uint8_t mac[6]) {
    if (text == "auto" || text == "automatic") {
        static std::mt19937 generator{std::random_device{}()};
        for (int i = 0; i < 6; ++i) mac[i] = uint8_t(generator());
        mac[0] = uint8_t((mac[0] & ~1u) | 2u);
        return true;
    }
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    auto val = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10); };
    size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        if (at < text.size() && hex(text[at])) {
            int v = val(text[at]);
            if (at + 1 < text.size() && hex(text[at + 1])) {
                v = v * 16 + val(text[at + 1]);
                at += 2;
            } else {
                at += 1;
            }
            mac[i] = uint8_t(v);
        } else {
            mac[i] = 0;
        }
        if (at >= text.size()) break;
        if (!hex(text[at])) ++at;
    }
    return false;
}

std::string macText(const uint8_t m[6]) {
    char t[20];
    std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

std::string macAddressMessage(bool generated, const uint8_t m[6]) {
    char t[64];
    if (generated)
        std::snprintf(t, sizeof t, "Ethernet: mac_address(auto generated)=%2X:%2X:%2X:%2X:%2X:%2X", m[0], m[1], m[2],
                      m[3], m[4], m[5]);
    else
        std::snprintf(t, sizeof t, "Ethernet: mac_address(specified)=%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2],
                      m[3], m[4], m[5]);
    return t;
}

std::string macOverrideMessage(const uint8_t m[6]) {
    char t[64];
    std::snprintf(t, sizeof t, "Ethernet: override mac_address with %02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2],
                  m[3], m[4], m[5]);
    return t;
}

void defaultMacAddress(uint8_t mac[6]) {
    const uint8_t base[6] = {0x02, 0x3A, 0x7C, 0xEF, 0x00, 0x02};
    std::copy(base, base + 6, mac);
    uint8_t host[1][6];
    if (getHostMACAddresses(host, 1)) {
        mac[4] = host[0][4];
        mac[5] = host[0][5];
    }
}

uint32_t packetMemorySize(uint32_t requested) {
    // MIR counts 2 KiB units in one byte; 0 would leave no page to allocate.
    constexpr uint32_t kLargest = 255u * 2048u;
    if (requested == 0) return 8192;
    return std::min(requested, kLargest);
}

void chooseInterface(const std::string* variable, bool enabled, std::string& type, std::string& argument) {
    if (!variable) {
        type = enabled ? "vep" : "none";
        argument.clear();
        return;
    }
    const size_t colon = variable->find(':');
    type = variable->substr(0, colon);
    argument = colon == std::string::npos ? *variable : variable->substr(colon + 1);
}

} // namespace eth
