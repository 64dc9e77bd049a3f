#include "usernet/config.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>

namespace UserNetProxy {

Subnet parseSubnet(const std::string& text) {
    Subnet s;
    int o[4] = {0, 0, 0, 0}, p = 0;
    const char* t = text.c_str();
    if (std::sscanf(t, "%d.%d.%d.%d/%d", &o[0], &o[1], &o[2], &o[3], &p) == 5 ||
        std::sscanf(t, "%d.%d.%d/%d", &o[0], &o[1], &o[2], &p) == 4 ||
        std::sscanf(t, "%d.%d/%d", &o[0], &o[1], &p) == 3 || std::sscanf(t, "%d/%d", &o[0], &p) == 2) {
        s.parsed = true;
        s.network = uint32_t(o[0] & 255) << 24 | uint32_t(o[1] & 255) << 16 | uint32_t(o[2] & 255) << 8 |
                    uint32_t(o[3] & 255);
        s.prefix = p < 1 ? 24 : p > 28 ? 29 : p;
    } else {
        s.network = 0xAC143300;
        s.prefix = 24;
    }
    s.network &= ~0u << (32 - s.prefix);
    return s;
}

std::vector<std::string> parseOptions(const std::string& text) {
    std::vector<std::string> list;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        start = end + 1;
        const char* blanks = " \n\r\t";
        const size_t a = item.find_first_not_of(blanks);
        if (a == std::string::npos) continue;
        item = item.substr(a, item.find_last_not_of(blanks) - a + 1);
        for (char& c : item)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        const size_t sep = item.find_first_of("=:");
        list.push_back(sep == std::string::npos ? item : item.substr(0, sep));
        list.push_back(sep == std::string::npos ? std::string() : item.substr(sep + 1));
    }
    return list;
}

namespace {
// "port" or "a.b.c.d:port"; false when the address part is no dotted IPv4 address or the
// number lies outside 0..65535 (taking it as 0 would quietly bind some other free port).
bool endpoint(const std::string& part, uint32_t& address, int& port, bool& given) {
    const size_t colon = part.rfind(':');
    given = colon != std::string::npos;
    if (given) {
        in_addr a{};
        if (inet_pton(AF_INET, part.substr(0, colon).c_str(), &a) != 1) return false;
        address = ntohl(a.s_addr);
    }
    const long p = std::strtol(part.c_str() + (given ? colon + 1 : 0), nullptr, 10);
    if (p < 0 || p > 65535) return false;
    port = int(p);
    return true;
}
} // namespace

std::vector<Forward> parseForwards(const std::string& text, uint32_t defaultGuest, std::vector<std::string>& warnings) {
    std::vector<Forward> out;
    if (text.empty()) return out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            warnings.push_back("Unable to find '=' in port specification '" + item + "'");
            continue;
        }
        Forward f;
        const std::string host = item.substr(0, eq), guest = item.substr(eq + 1);
        if (!endpoint(host, f.hostAddress, f.hostPort, f.hostAddressGiven)) {
            warnings.push_back("Unable to parse IP & Port specification '" + host + "'");
            continue;
        }
        bool guestGiven = false;
        f.guestAddress = defaultGuest;
        if (!endpoint(guest, f.guestAddress, f.guestPort, guestGiven)) {
            warnings.push_back("Unable to parse IP & Port specification '" + guest + "'");
            continue;
        }
        f.tail = item.substr(eq);
        out.push_back(f);
    }
    return out;
}

} // namespace UserNetProxy
