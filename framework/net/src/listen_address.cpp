/*
 * Tells whether dotted IPv4 text begins with 127; unparsable text gives false.
 */
#include "net/listen_address.h"

#include <arpa/inet.h>

namespace net {

bool isLoopbackAddress(const std::string& address) {
    in_addr a{};
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

} // namespace net
