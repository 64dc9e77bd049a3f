// The server side of a connection's handshake: the "OnivRpc/1.0" CONNECT exchange, JSON-RPC
// over HTTP POST and the WebSocket upgrade, chosen from the header a client sent first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oniv {

// Forms of message, as bits of what a peer offers; the chosen form is the bit's index.
enum OnivFormat : int {
    FormatOnivU64Json = 0,
    FormatOnivCbor = 1, // never offered: a peer naming "OnivCbor" gets the word form
    FormatOnivJson = 2,
    FormatJsonRpcOverHttp = 3,
    FormatWebSocketOnivU64Json = 4,
    FormatWebSocketOnivJson = 5,
};

struct ServerHandshake {
    bool complete = false; // a whole header ("\r\n\r\n") has arrived
    int32_t code = 0;      // E_ok, or E_not_compatible: send `answer`, then close
    int format = -1;
    uint64_t offered = 0;   // the forms the peer offered, one bit each
    bool linesRead = false; // the start line passed, so the header lines were read
    std::string answer;  // what to send (empty for JSON-RPC over HTTP)
    std::string webSocketAcceptKey; // the accept value of an upgrade
    size_t consumed = 0; // bytes of the received data the header took (a POST stays to be read)
};

// The server side: the client's first header, at the start of the received data. Browsers'
// pages may not drive the simulator: HTTP and upgrades must name this host and carry no Origin
// beyond those listed in ONIV_ALLOWED_ORIGINS (comma-separated; none by default).
ServerHandshake parseHeader(const std::string& received);
// The forms a header's lines offer, bit n for form n; the start line (lines[0]) is not read.
// "CONNECT" and "OnivRpc/1.0" read the "Supported-Formats:" lines, "POST" is JSON-RPC over HTTP,
// "GET" and "HTTP/1.1" the WebSocket upgrade, whose key (or accept value) goes to `key`: without
// the upgrade line and a key it offers nothing. Other start tokens offer nothing.
uint64_t parseHeaderLines(const std::vector<std::string>& lines, const std::string& startToken, std::string& key);

// The request a client opens with: CONNECT, offering the two forms of this side.
extern const char kClientConnect[];

// The client side: the server's answer header (up to, not including, "\r\n\r\n"). E_ok with the
// form chosen from its "Supported-Formats:" lines (the word form first), else E_not_compatible.
// An upgrade answer's accept value is told against `webSocketAcceptKey`, the one this side
// expects (none: it sends no WebSocket key).
// `offeredByPeer`, when given, gets the forms the answer's "Supported-Formats:" lines name (0
// for an upgrade answer, which never fits).
int32_t parseHeader(const std::string& header, int& format, const std::string& webSocketAcceptKey,
                                   uint64_t* offeredByPeer = nullptr);

} // namespace oniv
