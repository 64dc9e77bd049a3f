#include "dbgsrv/rpc_adapter_tcp.h"

#include "dbgsrv/global_instance.h"
#include "dbgsrv/handshake.h"
#include "dbgsrv/json_u64.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/oniv_value.h"
#include "dbgsrv/text_utils.h"
#include "dbgsrv/u64_json_reader.h"
#include "dbgsrv/u64_json_text.h"
#include "dbgsrv/u64_json_writer.h"
#include "dbgsrv/websocket_frame.h"
#include "mfw/json_writer.h"
#include "mfw/text.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <strings.h>

namespace oniv {
namespace impl {

using r0master::OnivU64JsonReader;
using r0master::OnivErrorU64JsonEncodingError;

namespace {
constexpr uint64_t kMaxMessageBytes = 0x10400000;
constexpr size_t kMinIntake = 20;
// Digits of an OnivJson length waited for before the frame's end arrives.
constexpr size_t kMaxLengthDigits = 64;
// A peer that takes none of its queued bytes for this long is given up (the sender polls every 20 ms).
constexpr int kStalledSeconds = 30;
// A name in its string form, as the writer puts it.
struct Encoded {
    explicit Encoded(const char* text) { OnivU64JsonWriter::putString(words, text, std::strlen(text)); }
    OnivU64Buffer words;
};
const Encoded& registerMethod() {
    static const Encoded e("instanceRegistry_registerInstance");
    return e;
}
const Encoded& instIdKey() {
    static const Encoded e("instId");
    return e;
}
const Encoded& channelIdKey() {
    static const Encoded e("channelId");
    return e;
}
const Encoded& asObjectsKey() {
    static const Encoded e("__sendIntegersAsObjects");
    return e;
}

bool keyIs(const uint64_t* p, uint64_t size, const Encoded& k) {
    return size == k.words.size() && std::equal(k.words.data(), k.words.data() + size, p);
}

// The decimal number at the front of `text` (all its digits, leading zeros included), held at
// the largest 64-bit value once it is past it, as strtoull does.
uint64_t readDecimal(const char* text, size_t size, size_t* digits) {
    uint64_t value = 0;
    size_t i = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    if (digits) *digits = i;
    return value;
}

bool startsWith(const char* data, size_t size, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return size >= n && std::memcmp(data, prefix, n) == 0;
}

size_t find(const char* data, size_t size, const char* what, size_t from = 0) {
    const std::string_view v(data, size);
    const size_t at = v.find(what, from);
    return at == std::string_view::npos ? size_t(-1) : at;
}

// A peer's text in a time-out line: its first few hundred bytes only.
constexpr size_t kQuotedBytes = 300;
std::string cut(const std::string& text) {
    if (text.size() <= kQuotedBytes) return text;
    return text.substr(0, kQuotedBytes) + "... (" + std::to_string(text.size()) + " bytes in all)";
}

} // namespace

OnivRpcAdapterTcp::OnivRpcAdapterTcp(int fd, int format, r0master::OnivInterface* target)
    : sendBufferLimit(getEnvU64("ONIV_TCP_SEND_BUFFER_LIMIT", 0xA00000)), messageTarget(target),
      effectiveSendingFormat(format), logLevel(getEnvU64("ONIV_TCP_SERVER_VERBOSE", 0)), fd_(fd) {}

OnivRpcAdapterTcp::OnivRpcAdapterTcp(OnivTcpSocket* socket, int format, r0master::OnivInterface* target)
    : OnivRpcAdapterTcp(socket->descriptor(), format, target) {
    this->socket = socket;
}

OnivRpcAdapterTcp::~OnivRpcAdapterTcp() {
    std::function<void()> release;
    {
        std::lock_guard<std::mutex> lock(returnMutex_);
        release.swap(release_);
    }
    if (release) release();
}

void OnivRpcAdapterTcp::expect(uint64_t id) {
    std::lock_guard<std::mutex> lock(returnMutex_);
    awaited_.insert(id);
}

std::function<void()> OnivRpcAdapterTcp::settle(uint64_t id) {
    std::function<void()> release;
    std::lock_guard<std::mutex> lock(returnMutex_);
    const auto it = awaited_.find(id);
    if (it != awaited_.end()) awaited_.erase(it);
    if (release_ && awaited_.empty() && returnIds_.empty()) release.swap(release_);
    return release;
}

void OnivRpcAdapterTcp::whenDrained(std::function<void()> release) {
    {
        std::lock_guard<std::mutex> lock(returnMutex_);
        if (!awaited_.empty() || !returnIds_.empty()) {
            release_ = std::move(release);
            return;
        }
    }
    finish(std::move(release));
}

void OnivRpcAdapterTcp::finish(std::function<void()> release) {
    if (!release) return;
    release();
    drained_.store(true, std::memory_order_release);
}

bool OnivRpcAdapterTcp::tryToEstablishConnectionFromServerSide(std::string& received) {
    if (logLevel)
        onivLogInfo(logger, "OnivRpcAdapterTcp::tryToEstablishConnectionFromServerSide(): enter (state=%d)\n", state);
    const ServerHandshake h = parseHeader(received);
    if (!h.complete) {
        if (logLevel)
            onivLogInfo(logger, "OnivRpcAdapterTcp::tryToEstablishConnectionFromServerSide(): leave (state=%d)\n",
                        state);
        return true;
    }
    if (logLevel) {
        onivLogInfo(logger, "OnivRpcAdapterTcp::parseHeader(): got headerText='%s'\n",
                    logText(received.substr(0, received.find("\r\n\r\n"))).c_str());
        if (h.linesRead)
            onivLogInfo(logger, "OnivRpcAdapterTcp::parseHeader(): formatsSupportedByPeer=0x%llx (bitfield)\n",
                        static_cast<unsigned long long>(h.offered));
        onivLogInfo(logger, "OnivRpcAdapterTcp::tryToEstablishConnectionFromServerSide(): parseHeader()=%s, "
                            "errorResponse='%s'\n",
                    errorCodeToCString(h.code), logText(h.code == E_ok ? std::string() : h.answer).c_str());
    }
    // A refusal gets a second from here to go out, then the connection closes.
    const bool sent = h.answer.empty() || socket->sendNow(h.answer, h.code != E_ok);
    formatsSupportedByPeer = h.offered;
    state = h.code == E_ok && sent ? Connected : Disconnected;
    if (logLevel) {
        onivLogInfo(logger, "OnivRpcAdapterTcp::tryToEstablishConnectionFromServerSide(): state=%d\n", state);
        onivLogInfo(logger, "OnivRpcAdapterTcp::tryToEstablishConnectionFromServerSide(): leave (state=%d)\n", state);
    }
    if (state != Connected) return false;
    effectiveSendingFormat = h.format;
    webSocketAcceptKey = h.webSocketAcceptKey;
    received.erase(0, h.consumed);
    return true;
}

int32_t OnivRpcAdapterTcp::handshakeClient(std::string& errorResponse, int timeoutMs) {
    errorResponse.clear();
    if (!socket || !socket->isConnected() || role == Server || state != Disconnected) return E_socket_error;
    socket->queueSendData(kClientConnect);
    OnivTcpSocketSet own(logger, logLevel);
    own.addSocket(socket);
    const double deadline = getWallClockSeconds() + timeoutMs / 1000.0;
    if (logLevel) onivLogInfo(logger, "OnivRpcAdapterTcp::handshakeClient(): sending CONNECT and waiting for response\n");
    size_t end = std::string::npos;
    for (;;) {
        // A server that closes or fails before its answer is waited out like a silent one: the
        // closed socket leaves the set with nothing to wait on but the time.
        socket->sendReceive();
        end = socket->withReceivedData([](std::string& r) { return r.find("\r\n\r\n"); });
        if (socket->pendingSendSize() == 0 && end != std::string::npos) break;
        const double left = deadline - getWallClockSeconds();
        if (left <= 0) {
            if (logLevel)
                onivLogInfo(logger, "OnivTcpClient::handshakeClient(): timeout (no response for %d ms, "
                                     "peekPendingReceivedData()='%s')\n",
                            timeoutMs, quoteJsonString(cut(socket->peekPendingReceivedData()), false).c_str());
            return E_timeout;
        }
        own.waitForEvent(int(left * 1000.0));
    }
    const std::string header = socket->withReceivedData([end](std::string& r) {
        std::string h = r.substr(0, end);
        r.erase(0, end + 4);
        return h;
    });
    if (logLevel) onivLogInfo(logger, "OnivRpcAdapterTcp::parseHeader(): got headerText='%s'\n", logText(header).c_str());
    int format = -1;
    if (parseHeader(header, format, webSocketAcceptKey, &formatsSupportedByPeer) != E_ok) {
        errorResponse = header;
        disconnect();
        closeConnection(state, socket);
        return E_not_compatible;
    }
    effectiveSendingFormat = format;
    state = Connected;
    if (logLevel)
        onivLogInfo(logger, "OnivRpcAdapterTcp::handshakeClient(): connected (effectiveSendingFormat=%d)\n",
                    effectiveSendingFormat);
    return E_ok;
}

void OnivRpcAdapterTcp::logError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = mfw::vformatString(format, args);
    va_end(args);
    onivLogError(logger, "%s", text.c_str());
}

size_t OnivRpcAdapterTcp::pendingRequestCount() const {
    std::lock_guard<std::mutex> lock(pendingRequestMutex);
    return pendingRequestIds.size();
}

int32_t closeConnection(int32_t& state, OnivTcpSocket* socket) {
    state = Disconnected;
    return socket && socket->isConnected() ? socket->close() : E_ok;
}

void OnivRpcAdapterTcp::disconnect() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    connected_ = false;
}

bool OnivRpcAdapterTcp::handleIncomingMessages(std::string& received) {
    if (logLevel) onivLogInfo(logger, "OnivRpcAdapterTcp::handleIncomingMessages(): enter\n");
    // A WebSocket ping or close is shorter than any message and is answered at once: its sender
    // waits for that answer.
    const bool webSocket = effectiveSendingFormat >= FormatWebSocketOnivU64Json;
    const size_t least = webSocket ? 1 : kMinIntake;
    // No message of any form is shorter: fewer bytes wait for the rest.
    if (received.size() < least) {
        if (logLevel)
            onivLogInfo(logger, "OnivRpcAdapterTcp::handleIncomingMessages(): leave (because less than 20 bytes of "
                                 "received data available)\n");
        return !closing_;
    }
    // The front is cut once at the end: many small frames in one receive stay linear.
    size_t at = 0;
    while (!closing_ && received.size() - at >= least) {
        const char* data = received.data() + at;
        const size_t size = received.size() - at;
        if (logLevel > 2)
            onivLogInfo(logger, "OnivRpcAdapterTcp::handleIncomingMessages(): data='%s'\n",
                        logText(std::string(data, size)).c_str());
        const size_t taken = webSocket                                         ? webSocketIntake(data, size)
                             : effectiveSendingFormat == FormatJsonRpcOverHttp ? httpIntake(data, size)
                                                                               : prefixIntake(data, size);
        if (taken == 0) break;
        at += std::min(taken, size);
    }
    received.erase(0, at);
    if (logLevel) onivLogInfo(logger, "OnivRpcAdapterTcp::handleIncomingMessages(): leave\n");
    return !closing_;
}

size_t OnivRpcAdapterTcp::webSocketIntake(const char* data, size_t size) {
    std::vector<WebSocketFrame> parts, controls;
    size_t n = 0;
    const FrameStatus st =
        parseWebSocketFrameSet(reinterpret_cast<const uint8_t*>(data), size, parts, controls, n);
    if (st == FrameStatus::TooLarge) {
        closeWebSocket(1009, "Message too large");
        return size;
    }
    if (st == FrameStatus::Incomplete) {
        onivLogInfo(logger, "OnivTcpServer::handleIncomingMessagesFromClient(): Waiting for full WebSockets frame "
                            "(set).\n");
        return 0;
    }
    // Control frames between fragments are answered first, as they arrived.
    for (auto& f : parts) controls.push_back(std::move(f));
    std::string message;
    int kind = 0;
    for (const WebSocketFrame& f : controls) {
        if (closing_) break;
        if (f.opcode == 0) {
            if (kind == 0) {
                logError("OnivTcpServer::handleIncomingMessagesFromClient(): Received continuation frame without "
                         "text/binary frame.\n");
                closeWebSocket(1002, "Unexpected continuation frame");
            } else {
                message += f.payload;
            }
        } else if (f.opcode == 1 || f.opcode == 2) {
            if (kind != 0) {
                logError("OnivTcpServer::handleIncomingMessagesFromClient(): Received combination of text and "
                         "binary data from WebSockets socket.\n");
                closeWebSocket(1002, "Mixed binary/text data");
            } else {
                kind = f.opcode;
                message += f.payload;
            }
        } else if (f.opcode == 8) {
            closeWebSocket(1000, "Client close requested");
        } else if (f.opcode == 9) {
            if (!send(encodeWebSocketFrame(WebSocketFrame(10, f.payload)))) closing_ = true;
        } else if (f.opcode != 10) {
            logError("OnivTcpServer::handleIncomingMessagesFromClient(): Received unexpected WebSockets frame type "
                     "%u.\n", unsigned(f.opcode));
            closeWebSocket(1002, "Unexpected frame type");
        }
    }
    // Without a routing (a server without its global instance) nothing is handed on.
    if (!closing_ && messageTarget) {
        if (kind == 1) handleJsonText(message);
        if (kind == 2) handleBinary(message);
    }
    return n;
}

void OnivRpcAdapterTcp::closeWebSocket(uint16_t status, const std::string& reason) {
    send(encodeWebSocketFrame(WebSocketFrame(8, std::string{char(status >> 8), char(status & 0xFF)} + reason)));
    closeConnection(state, socket);
    closing_ = true;
}

size_t OnivRpcAdapterTcp::prefixIntake(const char* data, size_t size) {
    if (startsWith(data, size, "OnivJson:")) {
        size_t digits = 0;
        const uint64_t length = readDecimal(data + 9, size - 9, &digits);
        const size_t p = 9 + digits;
        // Digits up to the end of what arrived: the length may go on. Past the limit it can only
        // be too large; a run of zeros that does not end is not waited for.
        const bool open = p >= size;
        if (open && length <= kMaxMessageBytes && digits <= kMaxLengthDigits) return 0;
        if (open ? length <= kMaxMessageBytes : digits == 0 || data[p] != ':') {
            logError("OnivTcpServer::handleIncomingMessagesFromClient(): Parse error in parsing length of "
                     "OnivJson message.\n");
            return 9;
        }
        if (length > kMaxMessageBytes) {
            logError("OnivTcpServer::handleIncomingMessagesFromClient(): Received message of with "
                     "implausible size (%llu). Ignoring.\n", (unsigned long long)length);
            return 9;
        }
        const size_t total = p + 1 + size_t(length) + 1;
        if (size < total) return 0;
        if (data[total - 1] != '\n')
            logError("OnivTcpServer::handleIncomingMessagesFromClient(): OnivJson: Missing trailing LF "
                     "after message.\n");
        else
            handleJsonText(std::string(data + p + 1, size_t(length)));
        return total;
    }
    if (startsWith(data, size, "OnivU64Json:")) {
        if (size < 16) return 0;
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= uint32_t(uint8_t(data[12 + i])) << (8 * i);
        if (length > kMaxMessageBytes) {
            logError("OnivTcpServer::handleIncomingMessagesFromClient(): Received message of with "
                     "implausible size (%llu). Ignoring.\n", (unsigned long long)length);
            return 9;
        }
        const size_t total = size_t(length) + 17;
        if (size < total) return 0;
        if (data[16 + length] != '\n') {
            logError("OnivTcpServer::handleIncomingMessagesFromClient(): OnivU64Json: Missing trailing LF "
                     "after message.\n");
        } else {
            // Copied: the receive buffer holds no alignment promise for words.
            std::vector<uint64_t> words(length / 8);
            if (!words.empty()) std::memcpy(words.data(), data + 16, words.size() * 8);
            if (length % 8 == 0 && !words.empty())
                handleIncomingMessage(words.data(), words.size());
            else
                logError("OnivRpcAdapterTcp::handleIncomingMessage(): Ignoring malformatted message.\n");
        }
        return total;
    }
    if (size < 12 && std::string_view("OnivU64Json:").substr(0, size) == std::string_view(data, size)) return 0;
    if (size < 9 && std::string_view("OnivJson:").substr(0, size) == std::string_view(data, size)) return 0;
    // Garbage (and the forms not decoded here): skip to the next "Oniv" after the first byte.
    const size_t next = find(data, size, "Oniv", 1);
    size_t skip = next != size_t(-1) ? next : size > 3 ? size - 3 : 0;
    if (skip == 0) return 0;
    logError("OnivTcpServer::handleIncomingMessagesFromClient(): Skipping %d bytes of received garbage. "
             "Re-syncing.\n", int(skip));
    return skip;
}

size_t OnivRpcAdapterTcp::httpIntake(const char* data, size_t size) {
    if (!startsWith(data, size, "POST ") && !startsWith(data, size, "HTTP/1.1 ")) {
        const size_t a = find(data, size, "POST "), b = find(data, size, "HTTP/1.1 ");
        const size_t next = std::min(a, b);
        const size_t skip = next != size_t(-1) ? next : size > 8 ? size - 8 : 0;
        if (skip == 0) return 0;
        logError("OnivTcpServer::handleIncomingMessagesFromClient(): Skipping %d bytes of received "
                 "garbage. Re-syncing.\n", int(skip));
        return skip;
    }
    const size_t end = find(data, size, "\r\n\r\n");
    if (end == size_t(-1)) return 0;
    std::vector<std::string> lines, start;
    splitString(lines, std::string(data, end), '\n', 0, true);
    if (!lines.empty()) splitString(start, lines[0], ' ', 2, true);
    if (start.size() < 3) {
        logError("OnivTcpServer::handleIncomingMessagesFromClient(): Parse error in parsing HTTP "
                 "header.\n");
        return 5;
    }
    uint64_t length = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].compare(0, 15, "Content-Length:") != 0) continue;
        std::vector<std::string> v;
        splitString(v, lines[i].substr(15), ',', 0, true);
        const std::string first = v.empty() ? std::string() : v[0];
        length = readDecimal(first.data(), first.size(), nullptr);
        break;
    }
    if (length > kMaxMessageBytes) {
        logError("OnivTcpServer::handleIncomingMessagesFromClient(): Received message of with implausible "
                 "size (%llu). Ignoring.\n", (unsigned long long)length);
        return 5;
    }
    const size_t total = end + 4 + size_t(length);
    if (size < total) {
        onivLogInfo(logger, "OnivTcpServer::handleIncomingMessagesFromClient(): Waiting for full content.\n");
        return 0;
    }
    const std::string body(data + end + 4, size_t(length));
    if (start[0] == "HTTP/1.1" && start[1] != "200")
        logError("OnivTcpServer::handleIncomingMessagesFromClient(): Receive HTTP error code %s\nMessage: %s",
                 logText(lines[0].size() > 9 ? lines[0].substr(9) : std::string()).c_str(), logText(body).c_str());
    else
        handleJsonText(body);
    return total;
}

void OnivRpcAdapterTcp::handleJsonText(const std::string& text) {
    OnivU64Buffer words;
    try {
        jsonTextToU64Json(text, words);
    } catch (const std::exception& e) {
        logError("OnivTcpServer::handleIncomingMessagesFromClient(): OnivJson: Error while parsing JSON:\n%s\n",
                 logText(e.what()).c_str());
        return;
    }
    // A text that gives no word is no message; one of no message kind is told by the next step.
    if (words.size() != 0) handleIncomingMessage(words.data(), words.size());
}

void OnivRpcAdapterTcp::replyError(const uint64_t* id, int32_t code, const std::string& message) {
    std::string out;
    if (effectiveSendingFormat == FormatOnivU64Json || effectiveSendingFormat == FormatWebSocketOnivU64Json) {
        OnivU64Buffer response;
        buildErrorResponse(response, id ? *id : 0, code, message);
        onivHandleMessage(response.data());
        return;
    }
    // JSON text can say that the id is unknown. The message quotes the peer's bytes, which need
    // not be UTF-8: the framework's writer escapes every byte outside ASCII, so the answer parses.
    const std::string text = "{\"jsonrpc\":\"2.0\",\"id\":" + (id ? std::to_string(*id) : std::string("null")) +
                             ",\"error\":{\"code\":" + std::to_string(code) +
                             ",\"message\":" + mfw::JSONStreamWriter().toString(mfw::JSONValue(message)) + "}}";
    send(frame(0xE2, text, "400 Bad Request"));
}

std::string OnivRpcAdapterTcp::frame(uint64_t kind, const std::string& text, const char* status) const {
    const std::string length = std::to_string(text.size());
    if (effectiveSendingFormat == FormatOnivJson) return "OnivJson:" + length + ":" + text + "\n";
    if (effectiveSendingFormat == FormatWebSocketOnivJson) return encodeWebSocketFrame(WebSocketFrame(1, text));
    if (kind == 0xE0 || kind == 0xE1)
        return "POST / HTTP/1.1\r\nAccept: application/json-rpc\r\nContent-Type: application/json-rpc\r\n"
               "Content-Length: " + length + "\r\n\r\n" + text;
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: application/json-rpc\r\nContent-Length: " +
           length + "\r\n\r\n" + text;
}

void OnivRpcAdapterTcp::handleBinary(const std::string& bytes) {
    std::vector<uint64_t> words(bytes.size() / 8);
    if (words.empty()) return;
    std::memcpy(words.data(), bytes.data(), words.size() * 8);
    handleIncomingMessage(words.data(), words.size());
}

void OnivRpcAdapterTcp::handleIncomingMessage(const uint64_t* message, size_t words) {
    const uint64_t kind = message[0] >> 56;
    uint64_t size = 0;
    // The declared size must lie within what arrived: nothing past the frame is read.
    if ((message[0] >> 60) == 0xE) size = message[0] & 0xFFFFFFFFFFFFull;
    if ((message[0] >> 60) != 0xE || size < 3 || size > words) {
        logError("OnivRpcAdapterTcp::handleIncomingMessage(): Ignoring malformatted message.\n");
        return;
    }
    if (logLevel > 2)
        onivLogInfo(logger, "OnivRpcAdapterTcp::handleIncomingMessage(message=%s)\n",
                    u64JsonValueToString(message).c_str());
    if (kind == 0xE2) {
        std::lock_guard<std::mutex> lock(pendingRequestMutex);
        const auto it = std::find(pendingRequestIds.begin(), pendingRequestIds.end(), message[1]);
        if (it != pendingRequestIds.end()) pendingRequestIds.erase(it);
    }
    try {
        const uint64_t* end = message + size;
        const uint64_t* method = message + 3;
        if ((kind == 0xE0 || kind == 0xE1) && message[2] == 0 && method < end) {
            const uint64_t ms = OnivU64JsonReader::valueSize(method, end);
            if (keyIs(method, ms, registerMethod())) {
                // A registration names this connection's channel, whatever the client wrote. It
                // is read as a request: one without an id or without a params object is dropped.
                if (kind != 0xE0) throw r0master::OnivInternalError("Tried to read request id from a notification");
                const uint64_t* params = method + ms;
                if (params >= end || (params[0] >> 60) != 0xB) throw r0master::OnivErrorTypeMismatch("Expected object.");
                bool asObjects = sendIntegersAsObjects;
                OnivU64Buffer out;
                out.push(0);
                out.push(message[1]);
                out.push(message[2]);
                out.append(method, ms);
                U64ContainerBuilder obj(out, true);
                bool hadChannel = false;
                {
                    const uint64_t* pend = params + OnivU64JsonReader::valueSize(params, end);
                    if (pend > end) throw OnivErrorU64JsonEncodingError("Malformatted object.");
                    const uint64_t* q = params + 2;
                    for (uint64_t i = 0; i < params[1] && q < pend; ++i) {
                        const uint64_t ks = OnivU64JsonReader::valueSize(q, pend);
                        const uint64_t vs = OnivU64JsonReader::valueSize(q + ks, pend);
                        if (q + ks + vs > pend) throw OnivErrorU64JsonEncodingError("Malformatted object.");
                        if (keyIs(q, ks, asObjectsKey())) {
                            OnivU64JsonReader value(q + ks, q + ks + vs);
                            try {
                                value.readBool(asObjects);
                            } catch (r0master::OnivErrorTypeMismatch& e) {
                                // Answered with the member's own error, as a service answers an
                                // argument it cannot read; nothing is registered.
                                e.setDataMemberNameFromKey(U64JsonMemberKey::make("__sendIntegersAsObjects"));
                                logError("OnivRpcAdapterTcp::handleIncomingMessage(): Ignoring malformatted "
                                         "message (%s).\n",
                                         logText(e.what()).c_str());
                                finish(settle(message[1]));
                                OnivReceivedRequest request(message);
                                onivHandleMessage(request.setErrorResponse(e.getErrorCode(), e.getMessage(), e.getData()));
                                return;
                            }
                        }
                        if (keyIs(q, ks, instIdKey())) {
                        } else if (keyIs(q, ks, channelIdKey())) {
                            out.append(q, ks);
                            OnivU64JsonWriter::putU64(out, channelId_);
                            obj.count();
                            hadChannel = true;
                        } else {
                            out.append(q, ks + vs);
                            obj.count();
                        }
                        q += ks + vs;
                    }
                }
                // Kept only from a registration that reads whole.
                sendIntegersAsObjects = asObjects;
                if (!hadChannel) {
                    out.append(channelIdKey().words.data(), channelIdKey().words.size());
                    OnivU64JsonWriter::putU64(out, channelId_);
                    obj.count();
                }
                obj.close();
                out[0] = (message[0] & 0xFFFF000000000000ull) | out.size();
                if (kind == 0xE0) expect(message[1]);
                messageTarget->onivHandleMessage(out.data());
                return;
            }
        }
        if (kind == 0xE0 && (message[1] >> 32) == 0) {
            // Its answer would go to instance 0: the client gets it back through this connection.
            uint32_t slot = 0;
            {
                std::lock_guard<std::mutex> lock(returnMutex_);
                // A slot still awaiting its answer is never given again, however long ago it was.
                while (returnIds_.count(nextReturnSlot_)) ++nextReturnSlot_;
                slot = nextReturnSlot_++;
                returnIds_[slot] = message[1];
            }
            std::vector<uint64_t> copy(message, message + size);
            copy[1] = ((r0master::OnivGlobalInstance::kChannelReturnRoute | channelId_) << 32) | slot;
            messageTarget->onivHandleMessage(copy.data());
            return;
        }
        if (kind == 0xE0) expect(message[1]);
        messageTarget->onivHandleMessage(message);
    } catch (const std::exception& e) {
        // One bad message costs only itself, and a request is answered.
        logError("OnivRpcAdapterTcp::handleIncomingMessage(): Ignoring malformatted message (%s).\n",
                 logText(e.what()).c_str());
        if (kind == 0xE0) {
            // Answered here, if at all, so no answer is awaited any more.
            finish(settle(message[1]));
            replyError(&message[1], E_malformatted_request, kMalformedRequestText);
        }
    }
}

bool OnivRpcAdapterTcp::send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!connected_) return false;
    if (!socket) {
        if (!sendAll(fd_, bytes)) connected_ = false;
        return connected_;
    }
    // One message is queued whole before the next one starts.
    socket->queueSendData(bytes);
    const int32_t rc = sendPendingDataThrottled();
    if (rc == E_ok) return true;
    connected_ = false;
    if (rc == E_timeout)
        logError("OnivRpcAdapterTcp: the peer took nothing for %d s while %llu bytes waited for it: closing the "
                 "connection\n",
                 kStalledSeconds, static_cast<unsigned long long>(socket->pendingSendSize()));
    // A connection that takes nothing is not kept open with its answers dropped: the owner's
    // thread finds it closed on its next pass and answers what waits for this peer.
    socket->shutdown();
    if (socketSet) socketSet->stopWaitForEvent();
    return false;
}

int32_t OnivRpcAdapterTcp::sendPendingDataThrottled() {
    int32_t rc = socket->sendPendingData();
    if (rc != E_ok) return rc;
    size_t pending = socket->pendingSendSize();
    if (pending != 0 && socketSet) socketSet->stopWaitForEvent();
    // Without an event loop to send the rest, everything leaves here.
    const uint64_t limit = socketSet ? sendBufferLimit : 0;
    if (pending <= limit) return E_ok;
    if (logLevel)
        onivLogInfo(logger, "OnivRpcAdapterTcp: pendingSendDataSize (%llu) exceeds limit %llu, throttling\n",
                    static_cast<unsigned long long>(pending), static_cast<unsigned long long>(limit));
    // Only sending here: the event loop may hold the socket's received data while it hands a
    // message to the routing, which may be waiting for this lock. A peer that takes nothing for
    // half a minute is given up, or a sender on the simulation thread would wait for good.
    for (int still = 0;;) {
        ::usleep(20000);
        rc = socket->sendPendingData();
        if (rc != E_ok) return rc;
        const size_t now = socket->pendingSendSize();
        if (now <= limit) return E_ok;
        if (now < pending) {
            pending = now;
            still = 0;
        } else if (++still >= kStalledSeconds * 50) {
            return E_timeout;
        }
    }
}

void OnivRpcAdapterTcp::onivHandleMessage(const uint64_t* message) {
    const uint64_t words = OnivU64JsonReader::elementSizeInWords(message[0]);
    const uint64_t kind = message[0] >> 56;
    std::vector<uint64_t> restored;
    // Run once this answer is written: the last one awaited of a connection that has gone
    // hands its channel back.
    std::function<void()> release;
    if (kind == 0xE2 && (message[1] >> 32) == (r0master::OnivGlobalInstance::kChannelReturnRoute | channelId_)) {
        // The answer to a request whose id this connection rewrote: the client's own id again.
        std::lock_guard<std::mutex> lock(returnMutex_);
        const auto it = returnIds_.find(uint32_t(message[1]));
        if (it != returnIds_.end()) {
            restored.assign(message, message + words);
            restored[1] = it->second;
            restored[2] = it->second >> 32;
            returnIds_.erase(it);
            message = restored.data();
        }
        if (release_ && awaited_.empty() && returnIds_.empty()) release.swap(release_);
    } else if (kind == 0xE2) {
        release = settle(message[1]);
    }
    struct Afterwards {
        OnivRpcAdapterTcp& self;
        std::function<void()>& release;
        ~Afterwards() { self.finish(std::move(release)); }
    } afterwards{*this, release};
    if (kind == 0xE0) {
        bool up;
        {
            // Listed in the same step as the check: a disconnect comes wholly before it (the
            // request is answered here) or after it (failPendingRequests, which follows the
            // disconnect, answers it).
            std::lock_guard<std::mutex> lock(sendMutex_);
            // The peer may have closed the socket before the owner retired the adapter.
            up = connected_ && (socket == nullptr || socket->isConnected());
            if (up) {
                std::lock_guard<std::mutex> listed(pendingRequestMutex);
                pendingRequestIds.push_back(message[1]);
            }
        }
        if (!up) {
            OnivReceivedRequest request(message);
            messageTarget->onivHandleMessage(request.setErrorResponse(
                E_not_connected, "Oniv TCP client/server is not connected to a server/client.", std::string()));
            return;
        }
    }
    if (logLevel > 2)
        onivLogInfo(logger, "OnivRpcAdapterTcp::onivHandleMessage(): sending over TCP (message=%s)\n",
                    u64JsonValueToString(message).c_str());
    std::string out;
    if (effectiveSendingFormat == FormatOnivU64Json || effectiveSendingFormat == FormatWebSocketOnivU64Json) {
        const std::string body(reinterpret_cast<const char*>(message), size_t(words) * 8);
        if (effectiveSendingFormat == FormatWebSocketOnivU64Json) {
            out = encodeWebSocketFrame(WebSocketFrame(2, body));
        } else {
            const uint32_t n = uint32_t(body.size());
            out = "OnivU64Json:";
            for (int i = 0; i < 4; ++i) out += char((n >> (8 * i)) & 0xFF);
            out += body;
            out += '\n';
        }
    } else {
        std::string text;
        if (u64JsonValueToJsonText(sendIntegersAsObjects ? Split64 : Plain, message, text) != 0) {
            // Nothing is queued; a listed id stays listed, and the connection's loss answers it.
            throw r0master::OnivInternalError("Error converting from U64JSON to JSON.");
        }
        if (logLevel > 1)
            onivLogInfo(logger, "OnivRpcAdapterTcp::onivHandleMessage(): sending JSON '%s'\n", text.c_str());
        out = frame(kind, text, "200 OK");
    }
    send(out);
}

void OnivRpcAdapterTcp::failPendingRequests() {
    // Held while the answers go: the routing never comes back to this list (a send after the
    // disconnect lists nothing). The list stays as it is; the adapter goes right after.
    std::lock_guard<std::mutex> lock(pendingRequestMutex);
    for (uint64_t id : pendingRequestIds) {
        OnivU64Buffer response;
        buildErrorResponse(response, id, E_not_connected, "Connection lost while waiting for a response");
        try {
            messageTarget->onivHandleMessage(response.data());
        } catch (const std::exception& e) {
            logError("OnivRpcAdapterTcp::failPendingRequests(): %s\n", e.what());
        }
    }
}

void retireAdapter(std::shared_ptr<OnivRpcAdapterTcp>& adapter, r0master::OnivGlobalInstance* global,
                   std::vector<std::shared_ptr<OnivRpcAdapterTcp>>& retired) {
    if (!adapter) return;
    adapter->disconnect();
    adapter->setConnectionState(Disconnected);
    // Requests waiting for this peer are answered before its channel goes.
    adapter->failPendingRequests();
    // An answer to its client that is still on its way must not reach whoever takes one of its
    // ids next: they stay taken, routed here, until the last such answer has passed.
    const uint64_t channel = adapter->channelId();
    global->retireChannel(channel);
    adapter->whenDrained([global, channel] { global->releaseChannel(channel); });
    retired.push_back(std::move(adapter));
    // Kept only while answers are awaited or a sender may still hold a route to one of them: a
    // server that many clients come to and leave must not grow.
    std::vector<const OnivRpcAdapterTcp*> done;
    for (const auto& a : retired)
        if (a->drained()) done.push_back(a.get());
    if (done.empty() || !global->quiescent()) return;
    retired.erase(std::remove_if(retired.begin(), retired.end(),
                                 [&](const std::shared_ptr<OnivRpcAdapterTcp>& a) {
                                     return std::find(done.begin(), done.end(), a.get()) != done.end();
                                 }),
                  retired.end());
}

} // namespace impl
} // namespace oniv
