// The WebSocket accept value of an upgrade (RFC 6455), with SHA-1 taken at run time from the
// TLS library: without it the WebSocket forms are refused, the other forms are unaffected.
#pragma once

#include <string>

namespace oniv {

using Sha1Function = unsigned char* (*)(const unsigned char* data, size_t length, unsigned char* digest);

// The SHA1 function of `library`, or null; nothing is cached.
Sha1Function loadSha1(const char* library);
// True once SHA1 of "libssl.so" has been found (a failed look-up is tried again next time).
bool isSha1Available();
// The 20-byte digest, or an empty text when SHA-1 is unavailable.
std::string sha1Digest(const std::string& bytes);
// Standard Base64 (RFC 4648) with "=" padding.
std::string base64Encode(const std::string& bytes);
// Base64 of SHA-1 of the key as received followed by the protocol's GUID; empty without SHA-1.
std::string computeWebSocketAcceptKey(const std::string& key);

} // namespace oniv
