// The call sender and the connection callback: callbacks with and without the sequence prefix,
// answers routed back by kind, time-outs, late and out-of-sequence answers.
#include "huveserver/call_sender.h"

#include "vqm/environment.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

using namespace vrtapi;

namespace {

// Counts in words, not bytes: word(b, 2) reads bytes 8 to 11. The payload must be long enough, as
// nothing checks it.
uint32_t word(const std::vector<uint8_t>& b, size_t i) {
    return b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | uint32_t(b[4 * i + 3]) << 24;
}

// Lowest byte first, the order that word reads back, so expected payloads can be written as lists
// of numbers.
std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
    std::vector<uint8_t> b;
    for (uint32_t w : ws)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
}

// A channel whose client runs on a thread of its own: what the server sends reaches `answer`,
// whose replies come back through the connection callback, as the receiver thread would deliver them.
class ClientChannel : public IChannel {
public:
    explicit ClientChannel(uint32_t version) : version_(version) {}
    // The client thread uses the members, and destroying a std::thread that is still joinable ends
    // the program, so it is joined first.
    ~ClientChannel() override { stop(); }

    // Set it before start, since the client thread reads it without the lock. Left empty, it makes
    // a client that takes messages and never replies.
    std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t>&)> answer;
    HUVEConnectionCB* route = nullptr;
    // Payloads as the sender passed them on, with the sequence prefix if it added one, in the
    // order of sending.
    std::vector<std::vector<uint8_t>> sent;

    void start() {
        client_ = std::thread([this] {
            std::unique_lock<std::mutex> g(m_);
            for (;;) {
                cv_.wait(g, [this] { return stop_ || !inbox_.empty(); });
                // Stopping goes before the queue: messages still in the inbox are left unanswered.
                if (stop_) return;
                const std::vector<uint8_t> msg = inbox_.front();
                inbox_.pop_front();
                // Replies are delivered without the lock. A reply can release the waiting call,
                // whose thread may send again at once and needs this mutex in send.
                g.unlock();
                for (const auto& reply : answer ? answer(msg) : std::vector<std::vector<uint8_t>>{})
                    route->dataReceived(reply.size(), reply.data(), *this);
                g.lock();
            }
        });
    }
    void stop() {
        {
            // Set under the lock, so the client cannot test the flag, miss the change and then
            // sleep through the notification.
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        // A channel that was never started has no thread to join, so stop also works for it, and a
        // second time.
        if (client_.joinable()) client_.join();
    }

    uint32_t id() const override { return 1; }
    uint32_t getVersion() const override { return version_; }
    void setVersion(uint32_t v) override { version_ = v; }
    IRequestServer* getRequestServer() const override { return nullptr; }
    // Only records and queues, so the answer comes from another thread while the caller is already
    // waiting, or even before it starts to wait.
    bool send(const std::vector<uint8_t>& payload) override {
        std::lock_guard<std::mutex> g(m_);
        sent.push_back(payload);
        inbox_.push_back(payload);
        cv_.notify_all();
        return true;
    }
    bool disconnect() override { return false; }

private:
    uint32_t version_;
    std::thread client_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::vector<uint8_t>> inbox_;
    bool stop_ = false;
};

// Copies the bytes of each packet, so that the tests can compare them after the received payload
// is gone.
struct Requests : IRequestServer {
    std::vector<std::vector<uint8_t>> got;
    int closed = 0;
    void handleRequest(const RequestPacket& p) override { got.emplace_back(p.data, p.data + p.size); }
    void connectionClosed(IChannel*) override { ++closed; }
};

// The order of the members matters. Each is built after those it is given, and the channel,
// declared last, is destroyed first, which joins the client thread while route, sender and
// requests still exist.
struct Rig {
    HUVEMarshaller marshaller;
    Requests requests;
    HUVECallSender sender;
    HUVEConnectionCB route;
    ClientChannel channel;
    explicit Rig(uint32_t version, int32_t timeout = 2000)
        : sender(timeout, marshaller), route(marshaller, sender, requests), channel(version) {
        channel.route = &route;
    }
};

// The answer of a callback: kind 2, its type, a result; the prefix when the callback had one.
std::vector<std::vector<uint8_t>> answerWith(const std::vector<uint8_t>& msg, uint32_t result) {
    // With the prefix the type moves from word 1 to word 3 and the number is echoed: {3, 7, 1, 13,
    // 2} with result 4 is answered by {3, 7, 2, 13, 4}.
    if (word(msg, 0) == 3) return {words({3, word(msg, 1), 2, word(msg, 3), result})};
    return {words({2, word(msg, 1), result})};
}

// On a 7.0 channel the callback goes out exactly as given and the reply comes back whole, header
// included.
TEST(HuveCallSender, CallbacksWithoutThePrefixUpToSevenZero) {
    Rig rig(0x70000);
    rig.channel.answer = [](const std::vector<uint8_t>& m) { return answerWith(m, 77); };
    rig.channel.start();
    const auto reply = rig.sender.call(words({1, 0, 5}), rig.channel); // HUVE_CB_AppliOpen
    ASSERT_EQ(reply, words({2, 0, 77}));
    EXPECT_EQ(rig.channel.sent.front(), words({1, 0, 5}));
}

TEST(HuveCallSender, SequenceNumbersFromSevenOne) {
    Rig rig(0x70001);
    rig.channel.answer = [](const std::vector<uint8_t>& m) {
        // A post expects no reply; one sent here would turn up as an unexpected response.
        if (word(m, 2) == 1 && word(m, 3) == 5) return std::vector<std::vector<uint8_t>>{}; // a posted mode change
        // The result depends on the sequence number, so each reply shows which callback it belongs
        // to.
        return answerWith(m, word(m, 1) + 100);
    };
    rig.channel.start();
    // Read before the first call, so the test does not depend on where the numbering starts.
    const uint32_t n = rig.sender.sequence();
    EXPECT_EQ(rig.sender.call(words({1, 3, 9}), rig.channel), words({3, n, 2, 3, n + 100}));
    rig.sender.post(words({1, 5, 0, 0}), rig.channel);
    EXPECT_EQ(rig.sender.call(words({1, 3, 9}), rig.channel), words({3, n + 1, 2, 3, n + 101}));
    ASSERT_EQ(rig.channel.sent.size(), 3u);
    EXPECT_EQ(rig.channel.sent[0], words({3, n, 1, 3, 9}));
    EXPECT_EQ(rig.channel.sent[1], words({3, n + 1, 1, 5, 0, 0})); // the post carries n + 1, unchanged after
    EXPECT_EQ(rig.channel.sent[2], words({3, n + 1, 1, 3, 9}));
    // Two calls advanced the number by two, and the post between them did not count.
    EXPECT_EQ(rig.sender.sequence(), n + 2);
}

TEST(HuveCallSender, UnansweredCallbacksTimeOutAndLateAnswersAreDiscarded) {
    Rig rig(0x70000, 100);
    rig.channel.start(); // a client that never answers
    testing::internal::CaptureStderr();
    // An empty vector is how a call reports that no answer came in time.
    EXPECT_TRUE(rig.sender.call(words({1, 3, 1}), rig.channel).empty());
    // The message ends in a newline of its own, so the errno part added by commlog::error starts
    // on the next line. The errno value is left out of the comparison, as it can vary.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("server:HUVEComm: cond timeout\n, errno = "),
              std::string::npos);
    // The number advances even on a channel without the prefix, and even when the call times out.
    EXPECT_EQ(rig.sender.sequence(), 1u);
    // Its late answer, with no call waiting.
    testing::internal::CaptureStdout();
    const auto late = words({2, 3, 0});
    rig.route.dataReceived(late.size(), late.data(), rig.channel);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "HUVECallSender: Received unexpected response; discarding\n");
}

TEST(HuveCallSender, OutOfSequenceAnswersAreDroppedWhileTheCallWaits) {
    Rig rig(0x70001);
    // The first callback of a new sender has number 0, so the earlier number wraps round to
    // 0xFFFFFFFF, which the log prints as -1.
    rig.channel.answer = [](const std::vector<uint8_t>& m) {
        // First a late answer to an earlier callback, then the right one.
        return std::vector<std::vector<uint8_t>>{words({3, word(m, 1) - 1, 2, word(m, 3), 1}),
                                                 words({3, word(m, 1), 2, word(m, 3), 2})};
    };
    rig.channel.start();
    // The level belongs to the whole process, so it is put back to 0 after the call to keep later
    // tests quiet.
    commlog::setLogLevel(1);
    testing::internal::CaptureStderr();
    const auto reply = rig.sender.call(words({1, 0, 1}), rig.channel);
    const std::string err = testing::internal::GetCapturedStderr();
    commlog::setLogLevel(0);
    // The result 2 comes from the second answer: the first was dropped without ending the wait.
    EXPECT_EQ(reply, words({3, 0, 2, 0, 2}));
    EXPECT_NE(err.find("HUVEServer error:  Discard out-of-sequence response message -1 0"), std::string::npos) << err;
}

TEST(HuveConnectionCB, RoutesByKind) {
    Rig rig(0x70001);
    testing::internal::CaptureStdout();
    // Sequence 4, then kind 0 and type 31: a request with the prefix. The next one has none and
    // must be accepted on the same 7.1 channel.
    const auto call = words({3, 4, 0, 31, 1});
    rig.route.dataReceived(call.size(), call.data(), rig.channel);
    const auto plainCall = words({0, 17});
    rig.route.dataReceived(plainCall.size(), plainCall.data(), rig.channel);
    const auto callback = words({1, 5, 0});
    rig.route.dataReceived(callback.size(), callback.data(), rig.channel);
    // Kind 9 is unknown. It is dropped, and without the debug setting no line is printed for it,
    // as the expected output below shows.
    const auto odd = words({9, 0});
    rig.route.dataReceived(odd.size(), odd.data(), rig.channel);
    const auto answer = words({2, 0, 0});
    rig.route.dataReceived(answer.size(), answer.data(), rig.channel);
    // Two bytes cannot hold a kind word, so this payload disappears without a line as well.
    const uint8_t tiny[2] = {0, 0};
    rig.route.dataReceived(sizeof tiny, tiny, rig.channel);
    rig.route.connectionClosed(rig.channel);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "HUVEServer: Dropping malformed CALLBACK packet\n"
              "HUVECallSender: Received unexpected response; discarding\n");
    ASSERT_EQ(rig.requests.got.size(), 2u);
    EXPECT_EQ(rig.requests.got[0], call); // the prefix stays for the request side to read
    EXPECT_EQ(rig.requests.got[1], plainCall);
    EXPECT_EQ(rig.requests.closed, 1);
}

// A payload as short as its kind word is routed by it; one that ends before it is dropped.
TEST(HuveConnectionCB, PayloadsOfOnlyAKindWordAreRoutedByIt) {
    const std::string callbackLine = "HUVEServer: Dropping malformed CALLBACK packet\n",
                      unexpected = "HUVECallSender: Received unexpected response; discarding\n";
    const struct {
        const char* what;
        // Decides how a leading 3 is read: as the sequence marker on 7.1, as an ordinary kind on
        // 7.0.
        uint32_t version;
        std::vector<uint8_t> payload;
        std::string printed;
        bool request;
    } cases[] = {
        {"kind 1 alone", 0x70000, words({1}), callbackLine, false},
        {"kind 2 alone, no call waiting", 0x70000, words({2}), unexpected, false},
        {"kind 0 alone", 0x70000, words({0}), "", true},
        {"prefixed kind 1 alone", 0x70001, words({3, 0, 1}), callbackLine, false},
        {"prefixed kind 0 alone", 0x70001, words({3, 0, 0}), "", true},
        {"a prefix without a kind", 0x70001, words({3, 0}), "", false},
        {"3 alone, read as kind 3 up to 7.0", 0x70000, words({3}), "", false},
        {"less than a word", 0x70000, {1, 0}, "", false},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, which otherwise would show only the line inside the
        // loop.
        SCOPED_TRACE(c.what);
        // A new rig for each row keeps the requests of one from counting in the next. The client
        // thread is not started, as the payload is delivered directly.
        Rig rig(c.version);
        testing::internal::CaptureStdout();
        rig.route.dataReceived(c.payload.size(), c.payload.data(), rig.channel);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(rig.requests.got.size(), c.request ? 1u : 0u);
        // EXPECT does not stop the test, so the first element may be touched only if a request has
        // arrived.
        if (c.request && !rig.requests.got.empty()) {
            EXPECT_EQ(rig.requests.got[0], c.payload); // exactly as received
        }
    }
    // A waiting callback ends with a one-word answer, not by its time-out.
    Rig rig(0x70000, 60000);
    // The timeout of 60000 is far longer than the answer takes, so a call that ignored the
    // one-word reply would show up as a long wait and an empty result.
    rig.channel.answer = [](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>{words({2})}; };
    rig.channel.start();
    EXPECT_EQ(rig.sender.call(words({1, 3, 1}), rig.channel), words({2}));
}

TEST(HuveConnectionCB, CallDebugAndTimeOutFromTheEnvironment) {
    // Removes a value the test machine may have set, so that the default of 5000 is what gets
    // tested.
    VQMEnvironmentVariables::unset_env("SERVER_HUVE_TIMEOUT");
    EXPECT_EQ(callTimeoutFromEnvironment(), 5000);
    VQMEnvironmentVariables::set_env_nonempty("SERVER_HUVE_TIMEOUT", "250");
    EXPECT_EQ(callTimeoutFromEnvironment(), 250);

    // Set before the sender and the route are built: the sender gets its flag as an argument, and
    // the route is expected to have it on without one.
    VQMEnvironmentVariables::set_env_nonempty("HUVE_CALL_DEBUG", "");
    HUVEMarshaller m;
    Requests q;
    HUVECallSender sender(2000, m, callDebugFromEnvironment());
    HUVEConnectionCB route(m, sender, q);
    EXPECT_TRUE(route.debug());
    // Declared after the route and the sender, so that its thread is joined before they are
    // destroyed.
    ClientChannel ch(0x70001);
    ch.route = &route;
    ch.answer = [](const std::vector<uint8_t>& msg) { return answerWith(msg, 4); };
    ch.start();
    testing::internal::CaptureStdout();
    sender.call(words({1, 13, 2}), ch);
    const auto odd = words({9, 0});
    // Runs on the test's own thread after the call has returned, which fixes the order of the
    // captured lines.
    route.dataReceived(odd.size(), odd.data(), ch);
    // The sent line shows the words up to the type and its name, the response line each word and
    // the awaited number. Kind 9, silent in the routing test, now gets a warning.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "sending 3 0 1 13 HUVE_CB_Refresh\n"
              "response x[0]:3 x[1]:0 x[2]:2 x[3]:13 HUVE_CB_Refresh x[4]:4 / seq:0\n"
              "HUVEServer warning: Dropping malformed packet\n");
    // Later tests in the same process would otherwise print debug lines and fail their comparisons
    // of stdout.
    VQMEnvironmentVariables::unset_env("HUVE_CALL_DEBUG");
}

} // namespace
