#include "net/listen_address.h"

#include <arpa/inet.h>
#include <cstdio>

namespace net {

bool isLoopbackAddress(const std::string& address) {
    in_addr a{};
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool warnIfNotLoopback(const std::string& who, const std::string& address) {
    in_addr a{};
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1 || isLoopbackAddress(address))
        return false;
    std::fprintf(stderr, "WARNING: %s: listening on %s lets other hosts connect\n", who.c_str(), address.c_str());
    std::fflush(stderr);
    return true;
}

} // namespace net
