/*
 * Reads the text header that opens a connection, for the accepting and the connecting side, and
 * settles which message form the two will use. Both parseHeader functions split the header into
 * lines, check the start line, let parseHeaderLines turn the named forms into a bit set and let
 * choose pick one bit, whose position is the format. The accepting side also screens HTTP requests
 * by host, origin and content type before it picks a form, and leaves its reply in the result.
 * Nothing here touches a socket: text comes in and results go out.
 */
#include "dbgsrv/handshake.h"

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_log.h"
#include "dbgsrv/text_utils.h"
#include "dbgsrv/websocket_key.h"

#include <cstdlib>
#include <vector>

namespace oniv {

namespace {

const OnivLogger& logger() {
    static const OnivLogger l{"OnivRpcAdapterTcp"};
    return l;
}

std::vector<std::string> names(const std::string& list) {
    std::vector<std::string> out;
    splitString(out, list, ',', -1, true);
    return out;
}

// The forms a "Supported-Formats:" list names, as bits.
uint64_t formatBits(const std::string& list) {
    // Each bit sits at the position of its format number, which choose relies on. "OnivJson,
    // JsonRpcOverHttp" gives 0x04 | 0x08 = 0x0C; names not listed here add nothing.
    uint64_t offered = 0;
    for (const std::string& n : names(list)) {
        if (n == "OnivU64Json" || n == "OnivCbor") offered |= 0x01;
        else if (n == "OnivJson") offered |= 0x04;
        else if (n == "JsonRpcOverHttp") offered |= 0x08;
    }
    return offered;
}

// Lowest set bit, the word form first; -1 for none.
int choose(uint64_t offered) {
    if (offered & 0x01) return FormatOnivU64Json;
    // For 0x0C the lowest set bit is bit 2, so the result is 2; 0x30 gives 4. Bits from 6 up are
    // not looked at.
    for (int i = 0; i < 6; ++i)
        if (offered & (uint64_t(1) << i)) return i;
    return -1;
}

bool hostAllowed(const std::string& host) {
    std::string h = host;
    // An IPv6 literal has colons of its own, so the port is cut after the closing bracket:
    // "[::1]:80" becomes "[::1]". Without a closing bracket the text stays whole and matches none
    // of the accepted names.
    if (!h.empty() && h[0] == '[') {
        const size_t close = h.find(']');
        h = close == std::string::npos ? h : h.substr(0, close + 1);
    } else {
        h = h.substr(0, h.find(':'));
    }
    return h == "127.0.0.1" || equalsIgnoreCase(h, "localhost") || h == "[::1]";
}

bool originAllowed(const std::string& origin) {
    const char* list = std::getenv("ONIV_ALLOWED_ORIGINS");
    // With the variable unset, no origin is accepted. Otherwise an entry has to equal the whole
    // origin, including case, scheme and port.
    if (!list) return false;
    for (const std::string& o : names(list))
        if (!o.empty() && o == origin) return true;
    return false;
}

// Works on a copy of the result so far, so complete and consumed survive a refusal and the caller
// can still tell how long the header was.
ServerHandshake refuse(ServerHandshake r, const std::string& answer) {
    r.code = E_not_compatible;
    r.answer = answer;
    return r;
}

} // namespace

// The first word of the start line selects the rules for the lines after it. For WebSocket, key
// receives the request's key or the answer's accept value, whichever the header carries; for the
// other start words it comes back empty.
uint64_t parseHeaderLines(const std::vector<std::string>& lines, const std::string& startToken, std::string& key) {
    key.clear();
    uint64_t offered = 0;
    if (startToken == "CONNECT" || startToken == "OnivRpc/1.0") {
        for (size_t i = 1; i < lines.size(); ++i)
            if (lines[i].compare(0, 18, "Supported-Formats:") == 0) offered |= formatBits(lines[i].substr(18));
        return offered;
    }
    // A POST lists no forms; the method alone stands for JsonRpcOverHttp.
    if (startToken == "POST") return 0x08;
    if (startToken != "GET" && startToken != "HTTP/1.1") return 0;
    bool upgrade = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (equalsIgnoreCase(l, "Upgrade: websocket")) upgrade = true;
        else if (startsWithIgnoreCase(l, "Sec-WebSocket-Key: ")) key = l.substr(19);
        else if (startsWithIgnoreCase(l, "Sec-WebSocket-Accept: ")) key = l.substr(22);
        else if (startsWithIgnoreCase(l, "Sec-WebSocket-Protocol:"))
            for (const std::string& n : names(l.substr(23))) {
                if (n == "OnivU64Json") offered |= 0x10;
                else if (n == "OnivJson") offered |= 0x20;
            }
    }
    // Protocol names count only together with the upgrade line and a non-empty key. A plain GET
    // therefore yields 0, which the accepting side answers with 501.
    return upgrade && !key.empty() ? offered : 0;
}

ServerHandshake parseHeader(const std::string& received) {
    ServerHandshake r;
    // Until the blank line has arrived, the result goes back without complete being set. For
    // "CONNECT / OnivRpc/1.0" and its blank line, end is 21 and consumed 25, so bytes after the
    // header are left for the message reader.
    const size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    r.complete = true;
    r.consumed = end + 4;
    const std::string header = received.substr(0, end);
    std::vector<std::string> lines;
    splitString(lines, header, '\n', -1, true);
    if (header.empty() || lines.empty()) return refuse(r, "OnivRpc/1.0 400 Bad Request (missing start-line)\r\n\r\n");
    std::vector<std::string> fields;
    splitString(fields, lines[0], ' ', 2, true);
    const bool http = !fields.empty() && (fields[0] == "POST" || fields[0] == "GET");
    if (fields.size() < 3) return refuse(r, "OnivRpc/1.0 400 Bad Request (invalid start-line)\r\n\r\n");
    const std::string status = "OnivRpc/1.0 ";
    if (fields[0] != "CONNECT") {
        if (!http)
            return refuse(r, "OnivRpc/1.0 405 Method Not Allowed (please specify CONNECT)\r\nAllow: CONNECT\r\n\r\n");
        if (fields[1] != "/") return refuse(r, status + "404 Not found (please always specify '/' as path)\r\n\r\n");
        if (fields[2] != "HTTP/1.1") return refuse(r, status + "400 HTTP version not supported\r\n\r\n");
    } else {
        if (fields[1] != "/") return refuse(r, "OnivRpc/1.0 404 Not found (please always specify '/' as path)\r\n\r\n");
        if (fields[2].compare(0, 8, "OnivRpc/") != 0)
            return refuse(r, "OnivRpc/1.0 505 Only supporting OnivRpc protocol\r\n\r\n");
        if (fields[2] != "OnivRpc/1.0") return refuse(r, "OnivRpc/1.0 505 OnivRpc version not supported\r\n\r\n");
    }
    r.linesRead = true;
    // Who may talk over HTTP: the lines beyond the forms. A browser always names the host it
    // reached; a client that names none is no page.
    bool hostOk = true, jsonBody = false;
    std::string origin;
    for (size_t i = 1; http && i < lines.size(); ++i) {
        const std::string& l = lines[i];
        auto rest = [&](size_t n) {
            std::string v = l.substr(n);
            const size_t first = v.find_first_not_of(" \t");
            return first == std::string::npos ? std::string() : v.substr(first);
        };
        // Each Host line has to pass: after one unacceptable name hostOk stays false, whatever
        // later lines say.
        if (startsWithIgnoreCase(l, "Host:")) hostOk = hostOk && hostAllowed(rest(5));
        else if (startsWithIgnoreCase(l, "Origin:")) origin = rest(7);
        else if (startsWithIgnoreCase(l, "Content-Type:")) {
            // Parameters are cut off before the comparison, so "application/json; charset=utf-8"
            // counts as "application/json".
            const std::string type = rest(13).substr(0, rest(13).find(';'));
            jsonBody = equalsIgnoreCase(type, "application/json") || equalsIgnoreCase(type, "application/json-rpc");
        }
    }
    std::string key;
    const uint64_t offered = parseHeaderLines(lines, fields[0], key);
    // These refusals return before offered and format are stored, so a request from a host or
    // origin that is not accepted never reaches the 101 answer.
    if (http) {
        if (!hostOk) return refuse(r, "HTTP/1.1 403 Forbidden (Host must be 127.0.0.1, localhost or [::1])\r\n\r\n");
        if (!origin.empty() && !originAllowed(origin))
            return refuse(r, "HTTP/1.1 403 Forbidden (Origin not allowed)\r\n\r\n");
    }
    // Browsers send a cross-origin POST with a JSON type only after an OPTIONS request, which the
    // method test above answers with 405; form and plain text types would go out directly.
    if (fields[0] == "POST" && !jsonBody)
        return refuse(r, "HTTP/1.1 415 Unsupported Media Type (use application/json or application/json-rpc)"
                         "\r\n\r\n");
    r.offered = offered;
    r.format = choose(offered);
    const std::string notImplemented =
        status + "501 Not implemented (server does not support any of the formats supported by the client)\r\n\r\n";
    if (r.format < 0) return refuse(r, notImplemented);
    if (r.format >= FormatWebSocketOnivU64Json) {
        if (!isSha1Available()) {
            onivLogWarning(logger(), "WebSockets connection requested but SHA-1 algorithm is not available\n");
            // The form had already been chosen, so it is taken back; otherwise the refused result
            // would still name a WebSocket format.
            r.format = -1;
            return refuse(r, notImplemented);
        }
        r.webSocketAcceptKey = computeWebSocketAcceptKey(key);
        r.answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
                   "Sec-WebSocket-Accept: " +
                   r.webSocketAcceptKey + "\r\nSec-WebSocket-Protocol: " +
                   (r.format == FormatWebSocketOnivU64Json ? "OnivU64Json" : "OnivJson") + "\r\n\r\n";
    } else if (r.format == FormatJsonRpcOverHttp) {
        // With consumed at 0 the whole POST, header included, stays in the buffer to be read again
        // as a message.
        if (fields[0] == "POST") r.consumed = 0; // the request is the first message
    } else {
        r.answer = "OnivRpc/1.0 200 OK\r\nSupported-Formats: OnivU64Json, OnivJson, JsonRpcOverHttp\r\n\r\n";
    }
    return r;
}

// Offers 0x05. The accepting side picks bit 0 from it, and the connecting side picks bit 0 from
// the 0x0D that the 200 answer lists, so both arrive at the same form.
const char kClientConnect[] = "CONNECT / OnivRpc/1.0\r\nSupported-Formats: OnivU64Json, OnivJson\r\n\r\n";

// The connecting side's counterpart: reads the answer to kClientConnect. format stays -1 unless
// the answer is a 200 that lists at least one known form.
int32_t parseHeader(const std::string& header, int& format, const std::string& webSocketAcceptKey,
                                   uint64_t* offeredByPeer) {
    format = -1;
    if (offeredByPeer) *offeredByPeer = 0;
    std::vector<std::string> lines, fields;
    splitString(lines, header, '\n', -1, true);
    if (header.empty() || lines.empty()) return E_not_compatible;
    splitString(fields, lines[0], ' ', 2, true);
    // An upgrade answer never fits: this side sends no WebSocket key, so expects no accept value.
    if (fields.size() >= 3 && fields[0] == "HTTP/1.1" && fields[1] == "101") {
        std::string accept;
        if (parseHeaderLines(lines, fields[0], accept) == 0) return E_not_compatible;
        if (!isSha1Available())
            onivLogWarning(logger(), "WebSockets connection requested but SHA-1 algorithm is not available\n");
        else
            onivLogWarning(logger(), "OnivRpcAdapterTcp::parseHeaderLines(): unpected accept key; expected %s but got %s\n",
                           logText(webSocketAcceptKey).c_str(), logText(accept).c_str());
        return E_not_compatible;
    }
    if (fields.size() < 3 || fields[0] != "OnivRpc/1.0" || fields[1] != "200") return E_not_compatible;
    std::string unused;
    const uint64_t offered = parseHeaderLines(lines, fields[0], unused);
    // Stored before the choice, so the caller learns what the peer listed even when nothing in it
    // fits.
    if (offeredByPeer) *offeredByPeer = offered;
    format = choose(offered);
    return format < 0 ? E_not_compatible : E_ok;
}

} // namespace oniv
