// The server's answers to the first header of a connection, byte for byte.
#include "dbgsrv/handshake.h"
#include "dbgsrv/oniv_error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace oniv;

namespace {
const char kOk[] = "OnivRpc/1.0 200 OK\r\nSupported-Formats: OnivU64Json, OnivJson, JsonRpcOverHttp\r\n\r\n";
const char k501[] =
    "OnivRpc/1.0 501 Not implemented (server does not support any of the formats supported by the client)\r\n\r\n";
} // namespace

TEST(Handshake, AnswersAndRefusalsOfTheTable) {
    ::unsetenv("ONIV_ALLOWED_ORIGINS");
    struct Case {
        const char* header;
        int format; // -1: refused
        const char* answer;
    };
    const Case cases[] = {
        {"CONNECT / OnivRpc/1.0\r\nSupported-Formats: OnivU64Json, OnivJson\r\n\r\n", FormatOnivU64Json, kOk},
        {"CONNECT / OnivRpc/1.0\r\nSupported-Formats: OnivJson\r\n\r\n", FormatOnivJson, kOk},
        // The header's name is matched in its own letter case only.
        {"CONNECT / OnivRpc/1.0\r\nsupported-formats: OnivJson\r\n\r\n", -1, k501},
        {"CONNECT / OnivRpc/1.0\r\nSupported-Formats: OnivCbor\r\n\r\n", FormatOnivU64Json, kOk},
        {"CONNECT / OnivRpc/1.0\r\nSupported-Formats: JsonRpcOverHttp\r\n\r\n", FormatJsonRpcOverHttp, ""},
        {"CONNECT / OnivRpc/1.0\r\n\r\n", -1, k501},
        {"\r\n\r\n", -1, "OnivRpc/1.0 400 Bad Request (missing start-line)\r\n\r\n"},
        {"CONNECT /\r\n\r\n", -1, "OnivRpc/1.0 400 Bad Request (invalid start-line)\r\n\r\n"},
        {"PUT / OnivRpc/1.0\r\n\r\n", -1,
         "OnivRpc/1.0 405 Method Not Allowed (please specify CONNECT)\r\nAllow: CONNECT\r\n\r\n"},
        // Another method in HTTP (a browser's preflight) gets the same, with no CORS leave.
        {"PUT / HTTP/1.1\r\n\r\n", -1,
         "OnivRpc/1.0 405 Method Not Allowed (please specify CONNECT)\r\nAllow: CONNECT\r\n\r\n"},
        {"OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n", -1,
         "OnivRpc/1.0 405 Method Not Allowed (please specify CONNECT)\r\nAllow: CONNECT\r\n\r\n"},
        {"CONNECT /x OnivRpc/1.0\r\n\r\n", -1, "OnivRpc/1.0 404 Not found (please always specify '/' as path)\r\n\r\n"},
        {"CONNECT / HTTP/1.1\r\n\r\n", -1, "OnivRpc/1.0 505 Only supporting OnivRpc protocol\r\n\r\n"},
        {"CONNECT / OnivRpc/2.0\r\n\r\n", -1, "OnivRpc/1.0 505 OnivRpc version not supported\r\n\r\n"},
        // A request in HTTP is refused in the connection protocol too.
        {"GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n", -1,
         "OnivRpc/1.0 404 Not found (please always specify '/' as path)\r\n\r\n"},
        {"GET / HTTP/1.0\r\n\r\n", -1, "OnivRpc/1.0 400 HTTP version not supported\r\n\r\n"},
        {"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", -1, k501},
        {"GET / OnivRpc/1.0\r\n\r\n", -1, "OnivRpc/1.0 400 HTTP version not supported\r\n\r\n"},
        {"POST / HTTP/1.1\r\nHost: 127.0.0.1:7100\r\nContent-Type: application/json\r\n\r\n{}",
         FormatJsonRpcOverHttp, ""},
        // A client that names no host is no browser page: served as one that names this one.
        {"POST / HTTP/1.1\r\nContent-Type: application/json\r\n\r\n{}", FormatJsonRpcOverHttp, ""},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Protocol: OnivJson\r\n\r\n",
         FormatWebSocketOnivJson,
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: "
         "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: OnivJson\r\n\r\n"},
        {"POST / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\nContent-Type: application/json\r\n\r\n", -1,
         "HTTP/1.1 403 Forbidden (Host must be 127.0.0.1, localhost or [::1])\r\n\r\n"},
        {"POST / HTTP/1.1\r\nHost: evil.example:7100\r\nContent-Type: application/json\r\n\r\n", -1,
         "HTTP/1.1 403 Forbidden (Host must be 127.0.0.1, localhost or [::1])\r\n\r\n"},
        {"POST / HTTP/1.1\r\nHost: [::1]:7100\r\nOrigin: http://evil.example\r\nContent-Type: application/json\r\n\r\n",
         -1, "HTTP/1.1 403 Forbidden (Origin not allowed)\r\n\r\n"},
        {"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\n\r\n", -1,
         "HTTP/1.1 415 Unsupported Media Type (use application/json or application/json-rpc)\r\n\r\n"},
        {"GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
         "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: OnivJson, OnivU64Json\r\n\r\n",
         FormatWebSocketOnivU64Json,
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: "
         "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: OnivU64Json\r\n\r\n"},
        {"GET / HTTP/1.1\r\nHost: localhost\r\nSec-WebSocket-Key: abc\r\nSec-WebSocket-Protocol: OnivJson\r\n\r\n", -1,
         k501},
        {"GET\r\n\r\n", -1, "OnivRpc/1.0 400 Bad Request (invalid start-line)\r\n\r\n"},
        {"POST / HTTP/1.0\r\n\r\n", -1, "OnivRpc/1.0 400 HTTP version not supported\r\n\r\n"},
        // The key is read after "Sec-WebSocket-Key: " as it stands, or from an accept line, the last winning.
        {"GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nSec-WebSocket-Key:dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Protocol: OnivJson\r\n\r\n", -1, k501},
        {"GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: x\r\n"
         "Sec-WebSocket-Accept: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: OnivJson\r\n\r\n",
         FormatWebSocketOnivJson,
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: "
         "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: OnivJson\r\n\r\n"},
        {"GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nSec-WebSocket-Key:  dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Protocol: OnivJson\r\n\r\n",
         FormatWebSocketOnivJson,
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: "
         "s3mCG3XUBfFRrUGpYOBQiHm5i8g=\r\nSec-WebSocket-Protocol: OnivJson\r\n\r\n"},
        {"GET / HTTP/1.1\r\nHost: localhost\r\nUPGRADE: WebSocket\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "sec-websocket-protocol: OnivJson\r\n\r\n",
         FormatWebSocketOnivJson,
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: "
         "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: OnivJson\r\n\r\n"},
        {"GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket, h2c\r\nSec-WebSocket-Key: abc\r\n"
         "Sec-WebSocket-Protocol: OnivJson\r\n\r\n", -1, k501},
    };
    for (const Case& c : cases) {
        const ServerHandshake h = parseHeader(c.header);
        EXPECT_TRUE(h.complete) << c.header;
        EXPECT_EQ(h.format, c.format) << c.header;
        EXPECT_EQ(h.answer, c.answer) << c.header;
        EXPECT_EQ(h.code, c.format < 0 ? int32_t(E_not_compatible) : 0) << c.header;
    }
}

TEST(Handshake, WaitsForAWholeHeaderAndLeavesAPostToBeRead) {
    EXPECT_FALSE(parseHeader("CONNECT / OnivRpc/1.0\r\nSupported-Formats: OnivJson\r\n").complete);
    const std::string connect = "CONNECT / OnivRpc/1.0\r\nSupported-Formats: OnivJson\r\n\r\n";
    EXPECT_EQ(parseHeader(connect + "\x01\x02").consumed, connect.size());
    EXPECT_EQ(parseHeader("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json-rpc; "
                                   "charset=utf-8\r\n\r\n{}")
                  .consumed,
              0u);
    ::setenv("ONIV_ALLOWED_ORIGINS", "http://127.0.0.1:8000, http://localhost:8000", 1);
    EXPECT_EQ(parseHeader("POST / HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost:8000\r\n"
                                   "Content-Type: application/json\r\n\r\n")
                  .format,
              FormatJsonRpcOverHttp);
    ::unsetenv("ONIV_ALLOWED_ORIGINS");
}

// The header lines of either side: what each start token reads, and an upgrade's key.
TEST(Handshake, HeaderLinesGiveThePeersFormsByItsStartToken) {
    struct Case {
        const char* start;
        std::vector<std::string> lines; // after the start line
        uint64_t offered;
        const char* key;
    };
    const Case cases[] = {
        {"CONNECT", {"Supported-Formats: OnivJson", "Supported-Formats: OnivCbor"}, 0x05, ""},
        {"CONNECT", {"supported-formats: OnivJson"}, 0x00, ""}, // the name's case counts
        {"OnivRpc/1.0", {"Supported-Formats: JsonRpcOverHttp, Other"}, 0x08, ""},
        {"POST", {"Supported-Formats: OnivJson"}, 0x08, ""},
        {"GET", {"UPGRADE: WebSocket", "sec-websocket-key: k1", "Sec-WebSocket-Protocol: OnivJson, OnivU64Json"},
         0x30, "k1"},
        {"GET", {"Upgrade: websocket, h2c", "Sec-WebSocket-Key: k1", "Sec-WebSocket-Protocol: OnivJson"}, 0x00,
         "k1"},
        {"GET", {"Upgrade: websocket", "Sec-WebSocket-Protocol: OnivJson"}, 0x00, ""},
        {"HTTP/1.1", {"Upgrade: websocket", "Sec-WebSocket-Accept: a2", "Sec-WebSocket-Protocol: OnivU64Json"},
         0x10, "a2"},
        {"PUT", {"Supported-Formats: OnivJson"}, 0x00, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines{std::string(c.start) + " / x"};
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        std::string key = "stale";
        EXPECT_EQ(parseHeaderLines(lines, c.start, key), c.offered) << c.start << " " << c.lines[0];
        EXPECT_EQ(key, c.key) << c.start << " " << c.lines[0];
    }
    // The start line is never read as a header line.
    std::string key;
    EXPECT_EQ(parseHeaderLines({"Supported-Formats: OnivJson"}, "CONNECT", key), 0u);
}
