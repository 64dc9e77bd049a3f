// Receiving allocates nothing once a channel's buffers have reached its largest message: every
// message is handed on as a view of them, not as a copy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "huveserver/client.h"
#include "huveserver/receiver.h"

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t n) {
    ++gAllocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Out of line: inlined where a new expression's pointer is deleted, the free looks mismatched to
// the compiler.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace vrtapi;

struct Counting : IReceiveMessageCB {
    std::atomic<int> received{0};
    std::atomic<size_t> bytes{0};
    std::atomic<bool> hold{false};
    void messageReceived(ChannelInfo&, const uint8_t*, size_t size) override {
        bytes += size;
        ++received;
        // Held, the receiving thread reads nothing meanwhile: what is sent waits whole in the socket.
        while (hold.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
};

// Waits for the receiver thread, at most ten seconds (only to catch a hang); allocates nothing.
template <class F> bool eventually(F f) {
    for (int i = 0; i < 100000 && !f(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return f();
}

TEST(HuveReceiveAllocation, MessagesAreHandedOnWithoutACopy) {
    IPCReceiver r;
    Counting messages;
    r.setMessageCallback(&messages);
    ASSERT_TRUE(r.initialize("127.0.0.1", 47400, 47499));
    r.setAccepting(true);
    ASSERT_TRUE(r.start());
    TCPIPConnection client;
    ASSERT_TRUE(client.connectWithGreeting("127.0.0.1", r.getListenPort()));
    ASSERT_TRUE(eventually([&] { return r.channelCount() == 1; }));
    const std::vector<uint8_t> large(65536, 0x5A), small(100, 1);
    // One message at a time, each taken before the next is sent.
    auto send = [&](const std::vector<uint8_t>& m) {
        return client.sendMessage(MessageBuffer::view(m.data(), int32_t(m.size())));
    };
    auto exchange = [&](const std::vector<uint8_t>& m) {
        const int before = messages.received.load();
        return send(m) && eventually([&] { return messages.received.load() == before + 1; });
    };
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(exchange(large));
        ASSERT_TRUE(exchange(small));
    }
    const long before = gAllocations.load();
    int exchanged = 0;
    for (int i = 0; i < 200; ++i) exchanged += exchange(i % 2 ? large : small);
    // A large message that is all there when the socket is next read, in one go.
    for (int i = 0; i < 5; ++i) {
        messages.hold = true;
        const int held = messages.received.load();
        exchanged += send(small) && eventually([&] { return messages.received.load() == held + 1; });
        exchanged += send(large);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        messages.hold = false;
        exchanged += eventually([&] { return messages.received.load() == held + 2; });
    }
    const long allocations = gAllocations.load() - before;
    EXPECT_EQ(exchanged, 215);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(messages.bytes.load(), 125 * (65536u + 100u));
    r.stop();
}

} // namespace
