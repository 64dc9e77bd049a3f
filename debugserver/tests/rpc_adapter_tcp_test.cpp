// A connection's adapter between a socket pair and a recording routing: the requests it waits
// for, the responses it takes, and how it cuts received data into messages.
#include "dbgsrv/handshake.h"
#include "dbgsrv/oniv_request.h"
#include "dbgsrv/rpc_adapter_tcp.h"
#include "dbgsrv/tcp_socket.h"
#include "dbgsrv/u64_json_text.h"
#include "u64_words.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
using u64test::Words;

struct Recorder : oniv::r0master::OnivInterface {
    std::vector<std::string> texts;
    void onivHandleMessage(const uint64_t* m) override {
        std::string t;
        oniv::u64JsonValueToJsonText(oniv::Plain, m, t);
        texts.push_back(t);
    }
};

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fd), 0); }
    ~Pair() {
        for (int f : fd) ::close(f);
    }
    std::string drain() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd[1], buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
        return out;
    }
};

Words request(uint64_t id, const std::string& method) {
    oniv::OnivU64Buffer b;
    oniv::OnivU64JsonWriter w;
    w.beginRequest(b, method.c_str(), 5);
    w.endParamsAndMessage();
    Words words = b.words();
    words[1] = id;
    // With an id, a request; without, a notification.
    if (id) words[0] = (words[0] & 0x00FFFFFFFFFFFFFFull) | 0xE000000000000000ull;
    return words;
}

Words response(uint64_t id) {
    return {0xE220000000000005ull, id, id >> 32, 0, 0xCD00000000000000ull};
}

std::string u64Frame(const Words& w) {
    std::string f = "OnivU64Json:";
    const uint32_t n = uint32_t(w.size() * 8);
    for (int i = 0; i < 4; ++i) f += char(n >> (8 * i));
    f.append(reinterpret_cast<const char*>(w.data()), w.size() * 8);
    return f + "\n";
}
} // namespace

TEST(RpcAdapterTcp, ListsSentRequestsHandsOnEveryResponseAndFailsTheRestWhenLost) {
    Pair p;
    Recorder r;
    oniv::impl::OnivRpcAdapterTcp a(p.fd[0], oniv::FormatOnivU64Json, &r);
    const Words req = request(0x300000001ull, "ping");
    a.onivHandleMessage(req.data());
    a.onivHandleMessage(request(0x300000002ull, "ping").data());
    EXPECT_EQ(a.pendingRequestCount(), 2u);
    // A six-word message is 65 bytes on the wire.
    const std::string wire = p.drain();
    EXPECT_EQ(wire.substr(0, 16), std::string("OnivU64Json:") + char(req.size() * 8) + std::string(3, '\0'));
    // Every response goes to the routing: one to a listed id takes it off the list, one to an id
    // never asked (or already answered) changes nothing.
    std::string in = u64Frame(response(0x300000009ull)) + u64Frame(response(0x300000001ull)) +
                     u64Frame(response(0x300000001ull));
    a.handleIncomingMessages(in);
    EXPECT_TRUE(in.empty());
    ASSERT_EQ(r.texts.size(), 3u);
    EXPECT_EQ(r.texts[0], "{\"jsonrpc\":\"2.0\",\"id\":12884901897,\"result\":null}");
    EXPECT_EQ(r.texts[1], "{\"jsonrpc\":\"2.0\",\"id\":12884901889,\"result\":null}");
    EXPECT_EQ(r.texts[2], r.texts[1]);
    EXPECT_EQ(a.pendingRequestCount(), 1u);
    a.disconnect();
    a.failPendingRequests();
    ASSERT_EQ(r.texts.size(), 4u);
    EXPECT_NE(r.texts[3].find("\"id\":12884901890"), std::string::npos) << r.texts[3];
    EXPECT_NE(r.texts[3].find("Connection lost while waiting for a response"), std::string::npos) << r.texts[3];
    // Once gone, a request is answered at once and not listed.
    a.onivHandleMessage(request(0x300000003ull, "ping").data());
    ASSERT_EQ(r.texts.size(), 5u);
    EXPECT_NE(r.texts[4].find("Oniv TCP client/server is not connected to a server/client."), std::string::npos);
    // The lost connection's list stays as it was: the answered one, and no more.
    EXPECT_EQ(a.pendingRequestCount(), 1u);
}

// The peer closes its end before the owner retires the adapter: the socket sees the close when it
// reads, and a request sent then is answered at once and not listed.
TEST(RpcAdapterTcp, ARequestAfterThePeerClosedIsAnsweredAtOnce) {
    const oniv::OnivLogger log("test.Adapter");
    oniv::impl::OnivTcpSocket listener(log, 0);
    ASSERT_EQ(listener.create(), oniv::E_ok);
    ASSERT_EQ(listener.bindAndListen(7100, 7163, false), oniv::E_ok);
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(listener.localPort());
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    std::unique_ptr<oniv::impl::OnivTcpSocket> accepted;
    for (int i = 0; i < 1000 && !accepted; ++i) {
        accepted = listener.accept();
        if (!accepted) std::this_thread::yield();
    }
    ASSERT_TRUE(accepted);
    Recorder r;
    oniv::impl::OnivRpcAdapterTcp a(accepted.get(), oniv::FormatOnivU64Json, &r);
    ::close(peer);
    // Bounded: the close arrives at once over loopback.
    for (int i = 0; i < 100000 && accepted->isConnected(); ++i) ASSERT_EQ(accepted->sendReceive(), oniv::E_ok);
    ASSERT_FALSE(accepted->isConnected());
    a.onivHandleMessage(request(0x300000007ull, "ping").data());
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_NE(r.texts[0].find("\"id\":12884901895"), std::string::npos) << r.texts[0];
    EXPECT_NE(r.texts[0].find("Oniv TCP client/server is not connected to a server/client."), std::string::npos)
        << r.texts[0];
    EXPECT_EQ(a.pendingRequestCount(), 0u);
}

// A request that cannot be written as JSON text is refused to its sender with nothing sent, and
// stays listed: the connection's loss answers it, with the others.
TEST(RpcAdapterTcp, ARequestThatCannotBeWrittenAsJsonStaysListed) {
    Pair p;
    Recorder r;
    oniv::impl::OnivRpcAdapterTcp a(p.fd[0], oniv::FormatOnivJson, &r);
    Words bad = request(0x300000001ull, "ping");
    bad.back() = 0x9000000000000001ull; // the value of instId: no type has these top bits
    try {
        a.onivHandleMessage(bad.data());
        ADD_FAILURE() << "written";
    } catch (const oniv::r0master::OnivErrorException& e) {
        EXPECT_EQ(e.getMessage(), "Error converting from U64JSON to JSON.");
    }
    EXPECT_EQ(a.pendingRequestCount(), 1u);
    EXPECT_EQ(p.drain(), "");
    a.onivHandleMessage(request(0x300000002ull, "ping").data());
    EXPECT_EQ(a.pendingRequestCount(), 2u);
    a.disconnect();
    a.failPendingRequests();
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_NE(r.texts[0].find("\"id\":12884901889"), std::string::npos) << r.texts[0];
    EXPECT_NE(r.texts[1].find("\"id\":12884901890"), std::string::npos) << r.texts[1];
}

// Requests sent from several threads while the connection goes: each is answered exactly once,
// locally at once or by failPendingRequests, and none is left unanswered.
TEST(RpcAdapterTcp, EveryRequestSentWhileTheConnectionGoesIsAnsweredOnce) {
    struct Counting : oniv::r0master::OnivInterface {
        std::mutex mutex;
        std::map<uint64_t, int> answers;
        void onivHandleMessage(const uint64_t* m) override {
            std::lock_guard<std::mutex> lock(mutex);
            ++answers[m[1]];
        }
    };
    constexpr int kThreads = 4, kEach = 200;
    for (int round = 0; round < 100; ++round) {
        Pair p;
        Counting target;
        oniv::impl::OnivRpcAdapterTcp a(p.fd[0], oniv::FormatOnivU64Json, &target);
        std::atomic<bool> draining{true};
        std::thread drain([&] {
            while (draining) {
                p.drain();
                std::this_thread::yield();
            }
        });
        std::atomic<int> started{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t)
            senders.emplace_back([&, t] {
                ++started;
                for (int i = 0; i < kEach; ++i)
                    a.onivHandleMessage(request((uint64_t(t + 1) << 32) | uint64_t(i + 1), "ping").data());
            });
        while (started < kThreads) std::this_thread::yield();
        a.disconnect();
        a.failPendingRequests();
        for (auto& t : senders) t.join();
        draining = false;
        drain.join();
        ASSERT_EQ(target.answers.size(), size_t(kThreads * kEach)) << "round " << round;
        for (const auto& e : target.answers) ASSERT_EQ(e.second, 1) << std::hex << e.first;
    }
}

TEST(RpcAdapterTcp, CutsFramesResynchronisesAndKeepsPartialOnes) {
    const std::string json = "{\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":{\"instId\":5}}";
    const std::string jsonFrame = "OnivJson:" + std::to_string(json.size()) + ":" + json + "\n";
    std::string implausible = "OnivU64Json:";
    implausible += std::string("\x01\x00\x40\x10", 4); // 0x10400001
    const Words note = request(0, "n");
    struct Case {
        std::string data;
        size_t delivered;
        size_t left;
    } cases[] = {
        {u64Frame(note) + u64Frame(note) + jsonFrame, 3, 0},
        {"no prefix in here at all", 0, 3},
        {"xyz" + jsonFrame, 1, 0},
        {jsonFrame.substr(0, jsonFrame.size() - 1) + "X" + jsonFrame, 1, 0}, // missing LF: dropped
        {"OnivJson:x" + jsonFrame, 1, 0},
        {implausible + std::string(8, 'a') + jsonFrame, 1, 0},
        {jsonFrame.substr(0, 30), 0, 30},
        {"OnivJson:5:{bad}\n" + jsonFrame, 1, 0},
        {u64Frame({0xE000000000000009ull, 1, 0}), 0, 0}, // declares more words than it holds
    };
    for (const Case& c : cases) {
        Pair p;
        Recorder r;
        oniv::impl::OnivRpcAdapterTcp a(p.fd[0], oniv::FormatOnivJson, &r);
        std::string in = c.data;
        a.handleIncomingMessages(in);
        EXPECT_EQ(r.texts.size(), c.delivered) << c.data;
        EXPECT_EQ(in.size(), c.left) << c.data;
    }
}

// No message of any form is shorter than 20 bytes: fewer wait untouched, unlogged and unanswered,
// and the twentieth byte starts the intake.
TEST(RpcAdapterTcp, FewerThanTwentyBytesWaitForMore) {
    const struct {
        int format;
        std::string first, more; // the receives
        size_t leftAfter;
        const char* log; // after the second receive
    } cases[] = {
        {oniv::FormatOnivJson, std::string(19, 'g'), "g", 3,
         "OnivTcpServer::handleIncomingMessagesFromClient(): Skipping 17 bytes of received garbage. Re-syncing.\n"},
        // A short frame that could not be read is not answered before more data comes.
        {oniv::FormatOnivJson, "OnivJson:x:{}\n", std::string(6, ' '), 11,
         "OnivTcpServer::handleIncomingMessagesFromClient(): Parse error in parsing length of OnivJson message.\n"},
        {oniv::FormatJsonRpcOverHttp, "POST / HTTP/1.1\r\n\r\n", " ", 1, ""},
    };
    for (const auto& c : cases) {
        Pair p;
        Recorder r;
        oniv::impl::OnivRpcAdapterTcp a(p.fd[0], c.format, &r);
        std::string in = c.first;
        testing::internal::CaptureStdout();
        a.handleIncomingMessages(in);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.first;
        EXPECT_EQ(in, c.first);
        EXPECT_EQ(p.drain(), "") << c.first;
        in += c.more;
        testing::internal::CaptureStdout();
        a.handleIncomingMessages(in);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.log), std::string::npos) << c.first << "\n" << log;
        EXPECT_EQ(in.size(), c.leftAfter) << c.first;
        EXPECT_TRUE(r.texts.empty()) << c.first;
    }
}

TEST(RpcAdapterTcp, HttpIntakeTakesPostsAndSuccessfulResponses) {
    const std::string json = "{\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":{\"instId\":5}}";
    const std::string len = std::to_string(json.size());
    struct Case {
        std::string data;
        size_t delivered;
        size_t left;
    };
    const std::string partial = "POST / HTTP/1.1\r\nContent-Length: " + len + "\r\n\r\n" + json.substr(0, 9);
    const Case cases[] = {
        // The length is read from "Content-Length:" in that letter case only.
        {"POST / HTTP/1.1\r\ncontent-length: " + len + "\r\n\r\n" + json, 0, 8},
        {"junk POST / HTTP/1.1\r\nContent-Length: " + len + "\r\n\r\n" + json, 1, 0},
        {"POST / HTTP/1.1\r\nHost: x\r\n\r\n", 0, 0},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", 0, 0},
        {partial, 0, partial.size()},
    };
    for (const Case& c : cases) {
        Pair p;
        Recorder r;
        oniv::impl::OnivRpcAdapterTcp a(p.fd[0], oniv::FormatJsonRpcOverHttp, &r);
        std::string in = c.data;
        a.handleIncomingMessages(in);
        EXPECT_EQ(r.texts.size(), c.delivered) << c.data;
        EXPECT_EQ(in.size(), c.left) << c.data;
    }
}

// A request whose id lies below the signed range is handed on with the id wrapped, not refused.
TEST(RpcAdapterTcp, TextIntakeWrapsANegativeRequestId) {
    const std::string text = "{\"jsonrpc\":\"2.0\",\"method\":\"f\",\"id\":-9223372036854775809}";
    Pair p;
    Recorder r;
    oniv::impl::OnivRpcAdapterTcp a(p.fd[0], oniv::FormatOnivJson, &r);
    std::string in = "OnivJson:" + std::to_string(text.size()) + ":" + text + "\n" + std::string(20, ' ');
    a.handleIncomingMessages(in);
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_NE(r.texts[0].find("\"id\":9223372036854775807"), std::string::npos) << r.texts[0];
    EXPECT_NE(r.texts[0].find("\"method\":\"f\""), std::string::npos) << r.texts[0];
    EXPECT_EQ(p.drain(), "");
}

// Text that gives no message is logged, dropped and never answered: the peer hears nothing of it
// in either text form, and the next frame is read.
TEST(RpcAdapterTcp, TextThatGivesNoMessageIsLoggedAndNotAnswered) {
    const std::string parse = "OnivTcpServer::handleIncomingMessagesFromClient(): OnivJson: Error while parsing JSON:\n";
    const std::string malformed = "OnivRpcAdapterTcp::handleIncomingMessage(): Ignoring malformatted message.\n";
    const std::string request = "{\"jsonrpc\":\"2.0\",\"id\":12884901891,\"method\":\"m\",\"params\":{\"instId\":5}}";
    struct Case {
        std::string text;
        std::string log; // the error line
        size_t delivered; // with the request after it
    } cases[] = {
        {"{bad}", parse, 1},
        {"{\"jsonrpc\":\"2.0\",\"id\":3,", parse, 1},
        {"", parse, 1},
        {"[1,2]", malformed, 1},
        {"7", malformed, 1},
        {"{}", malformed, 1},
        {"{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":5}", malformed, 1},
        {"{\"jsonrpc\":\"2.0\",\"id\":5}", malformed, 1},
        {"{\"jsonrpc\":\"1.0\",\"id\":6,\"method\":\"m\"}", malformed, 1},
        {"{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"m\",\"params\":[1]}", parse, 1},
        {"{\"jsonrpc\":\"2.0\",\"id\":8,\"error\":{\"message\":\"no code\"}}", parse, 1},
        {"{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":[1,", parse, 1},
    };
    for (const Case& c : cases) {
        for (const int format : {oniv::FormatOnivJson, oniv::FormatJsonRpcOverHttp}) {
            Pair p;
            Recorder r;
            oniv::impl::OnivRpcAdapterTcp a(p.fd[0], format, &r);
            std::string in;
            for (const std::string& t : {c.text, request})
                in += format == oniv::FormatOnivJson
                          ? "OnivJson:" + std::to_string(t.size()) + ":" + t + "\n"
                          : "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(t.size()) + "\r\n\r\n" + t;
            testing::internal::CaptureStdout();
            a.handleIncomingMessages(in);
            const std::string log = testing::internal::GetCapturedStdout();
            EXPECT_EQ(p.drain(), "") << c.text;
            EXPECT_TRUE(in.empty()) << c.text;
            ASSERT_EQ(r.texts.size(), c.delivered) << c.text;
            EXPECT_NE(r.texts.back().find("\"id\":12884901891,"), std::string::npos) << r.texts.back();
            EXPECT_NE(log.find(c.log), std::string::npos) << c.text << "\n" << log;
            EXPECT_EQ(log.find(c.log), log.rfind(c.log)) << c.text << "\n" << log;
        }
    }
}

// A large text that does not parse is quoted only in part in the log, and not answered.
TEST(RpcAdapterTcp, QuotesOnlyTheStartOfALargeBadText) {
    Pair p;
    Recorder r;
    oniv::impl::OnivRpcAdapterTcp a(p.fd[0], oniv::FormatWebSocketOnivJson, &r);
    const std::string text =
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"params\":{x:" + std::string(1 << 20, '!');
    testing::internal::CaptureStdout();
    a.handleJsonText(text);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.texts.empty());
    EXPECT_EQ(p.drain(), "");
    EXPECT_LT(log.size(), 1000u) << log.size();
    EXPECT_NE(log.find("Error while parsing JSON"), std::string::npos) << log;
}

// Frames and HTTP requests refused before any text is read are logged once each and their bytes
// consumed as the form says; nothing is sent to the peer, and the intake reads on.
TEST(RpcAdapterTcp, FramesItCannotReadAreLoggedAndSkippedUnanswered) {
    const std::string prefix = "OnivTcpServer::handleIncomingMessagesFromClient(): ";
    const std::string length = prefix + "Parse error in parsing length of OnivJson message.\n";
    const std::string garbage = prefix + "Skipping ";
    const std::string malformed = "OnivRpcAdapterTcp::handleIncomingMessage(): Ignoring malformatted message.\n";
    std::string implausible = "OnivU64Json:";
    implausible += std::string("\x01\x00\x40\x10", 4); // 0x10400001
    const struct {
        int format;
        std::string data;
        std::string log; // the first error line
        size_t left;
    } cases[] = {
        {oniv::FormatOnivJson, "OnivJson:x:{}\n" + std::string(20, ' '), length, 3},
        {oniv::FormatOnivJson, "OnivJson:272629761:{}\n" + std::string(20, ' '),
         prefix + "Received message of with implausible size (272629761). Ignoring.\n", 3},
        {oniv::FormatOnivJson, implausible + std::string(20, ' '),
         prefix + "Received message of with implausible size (272629761). Ignoring.\n", 3},
        // Word-form frames that hold no message.
        {oniv::FormatOnivJson, u64Frame({0xE000000000000009ull, 1, 0}) + std::string(20, ' '), malformed, 3},
        {oniv::FormatOnivJson, u64Frame({0x1234, 5, 0}) + std::string(20, ' '), malformed, 3},
        {oniv::FormatOnivJson, "OnivU64Json:" + std::string("\x05\0\0\0", 4) + "12345\n" + std::string(20, ' '),
         malformed, 3},
        {oniv::FormatJsonRpcOverHttp, "POST /\r\nContent-Length: 2\r\n\r\n{}" + std::string(20, ' '),
         prefix + "Parse error in parsing HTTP header.\n", 8},
        {oniv::FormatJsonRpcOverHttp, "POST / HTTP/1.1\r\nContent-Length: 272629761\r\n\r\n{}" + std::string(20, ' '),
         prefix + "Received message of with implausible size (272629761). Ignoring.\n", 8},
    };
    for (const auto& c : cases) {
        Pair p;
        Recorder r;
        oniv::impl::OnivRpcAdapterTcp a(p.fd[0], c.format, &r);
        std::string in = c.data;
        testing::internal::CaptureStdout();
        a.handleIncomingMessages(in);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(r.texts.empty()) << c.data;
        EXPECT_EQ(p.drain(), "") << c.data;
        EXPECT_NE(log.find(c.log), std::string::npos) << c.data << "\n" << log;
        EXPECT_EQ(log.find(c.log), log.rfind(c.log)) << c.data << "\n" << log;
        // The bytes after the refused ones are read on as garbage, down to what may start a prefix.
        EXPECT_EQ(in.size(), c.left) << c.data << "\n" << log;
    }
}

// However many of a client's requests await their answers, the next one is handed on too, those
// of a client without an instance (whose ids this connection rewrites) as well.
TEST(RpcAdapterTcp, HandsOnEveryRequestHoweverManyAwaitAnswers) {
    for (const uint64_t caller : {uint64_t(3) << 32, uint64_t(0)}) {
        Pair p;
        Recorder r;
        oniv::impl::OnivRpcAdapterTcp a(p.fd[0], oniv::FormatOnivU64Json, &r);
        constexpr uint64_t kRequests = 65537;
        std::string in;
        for (uint64_t i = 1; i <= kRequests; ++i) in += u64Frame(request(caller | i, "ping"));
        a.handleIncomingMessages(in);
        EXPECT_EQ(r.texts.size(), kRequests) << caller;
        EXPECT_EQ(p.drain(), "") << caller;
    }
}
