// Listen addresses of the network plugins: loopback unless the user asks for more.
#pragma once

#include <string>

namespace net {

constexpr const char* kDefaultListenAddress = "127.0.0.1";

// True for an IPv4 address in 127.0.0.0/8.
bool isLoopbackAddress(const std::string& address);

} // namespace net
