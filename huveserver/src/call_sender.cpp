#include "huveserver/call_sender.h"

#include "vqm/environment.h"

#include <chrono>
#include <cstdio>

namespace vrtapi {

namespace {
uint32_t word(const std::vector<uint8_t>& b, size_t i) {
    const size_t at = 4 * i;
    if (at + 4 > b.size()) return 0;
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
} // namespace

bool callDebugFromEnvironment() { return VQMEnvironmentVariables::is_env_present("HUVE_CALL_DEBUG"); }

int32_t callTimeoutFromEnvironment() {
    std::string v;
    if (!VQMEnvironmentVariables::get_env_optional("SERVER_HUVE_TIMEOUT", v)) return 5000;
    return parseDecimal(v);
}

HUVECallSender::HUVECallSender(int32_t timeoutMs, const HUVEMarshaller& marshaller, bool debug)
    : timeoutMs_(timeoutMs), marshaller_(marshaller), debug_(debug) {}

uint32_t HUVECallSender::sequence() const {
    std::lock_guard<std::mutex> g(waitLock_);
    return sequence_;
}

void HUVECallSender::addPrefix(std::vector<uint8_t>& message, const IChannel& channel) const {
    if (sequenced(channel.getVersion())) prefixSequence(message, sequence_);
}

std::vector<uint8_t> HUVECallSender::call(std::vector<uint8_t> message, IChannel& channel) {
    std::lock_guard<std::mutex> calls(callLock_);
    std::unique_lock<std::mutex> wait(waitLock_);
    addPrefix(message, channel);
    if (debug_) {
        uint32_t header[4] = {word(message, 0), word(message, 1), word(message, 2), word(message, 3)};
        std::printf("sending %d %d %d %d %s\n", int(header[0]), int(header[1]), int(header[2]), int(header[3]),
                    marshaller_.nameOfMessage(header, 4));
        std::fflush(stdout);
    }
    waiting_ = true;
    // The answer may come while the message is still being written; the receiving thread must
    // not wait for a slow send to hand it over.
    wait.unlock();
    channel.send(message);
    wait.lock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    if (!wake_.wait_until(wait, deadline, [this] { return !waiting_; })) {
        waiting_ = false;
        commlog::error("cond timeout\n");
        ++sequence_;
        return {};
    }
    std::vector<uint8_t> out;
    {
        std::lock_guard<std::mutex> response(responseLock_);
        out = std::move(response_);
        response_.clear();
    }
    ++sequence_;
    return out;
}

void HUVECallSender::post(std::vector<uint8_t> message, IChannel& channel) {
    std::lock_guard<std::mutex> calls(callLock_);
    {
        std::lock_guard<std::mutex> wait(waitLock_);
        addPrefix(message, channel);
    }
    channel.send(message);
}

void HUVECallSender::deliverResponse(const uint8_t* data, size_t size, IChannel& channel) {
    std::lock_guard<std::mutex> wait(waitLock_);
    if (!waiting_) {
        std::printf("HUVECallSender: Received unexpected response; discarding\n");
        std::fflush(stdout);
        return;
    }
    const std::vector<uint8_t> got(data, data + size);
    if (sequenced(channel.getVersion()) && word(got, 0) == kSequencedMarker) {
        const uint32_t seq = word(got, 1);
        if (debug_) {
            uint32_t header[4] = {word(got, 0), word(got, 1), word(got, 2), word(got, 3)};
            std::printf("response x[0]:%d x[1]:%d x[2]:%d x[3]:%d %s x[4]:%d / seq:%d\n", int(header[0]),
                        int(header[1]), int(header[2]), int(header[3]), marshaller_.nameOfMessage(header, 4),
                        int(word(got, 4)), int(sequence_));
            std::fflush(stdout);
        }
        if (seq != sequence_) {
            if (commlog::level() >= 1)
                commlog::error("HUVEServer error:  Discard out-of-sequence response message %d %d\n", int(seq),
                               int(sequence_));
            return;
        }
    }
    {
        std::lock_guard<std::mutex> response(responseLock_);
        response_ = got;
    }
    waiting_ = false;
    wake_.notify_one();
}

void HUVECallSender::wakeWaiter() {
    {
        std::lock_guard<std::mutex> wait(waitLock_);
        woken_ = true;
    }
    wake_.notify_all();
}

HUVEConnectionCB::HUVEConnectionCB(const HUVEMarshaller& marshaller, HUVECallSender& sender, IRequestServer& requests,
                                   bool serverRole)
    : sender_(sender), requests_(requests), marshaller_(marshaller), serverRole_(serverRole),
      debug_(callDebugFromEnvironment()) {}

void HUVEConnectionCB::dataReceived(size_t size, const uint8_t* data, IChannel& channel) {
    // Routing needs only the kind word: a payload as short as that is routed.
    uint32_t kind = 0;
    if (!readKind(data, size, channel.getVersion(), kind)) {
        // No kind word: nothing can be routed.
        if (debug_) {
            std::printf("HUVEServer warning: Dropping malformed packet\n");
            std::fflush(stdout);
        }
        return;
    }
    const RequestPacket packet{static_cast<uint32_t>(size), data, &channel};
    switch (kind) {
    case 0:
        if (serverRole_) requests_.handleRequest(packet);
        else sender_.deliverResponse(data, size, channel);
        return;
    case 1:
        if (serverRole_) {
            std::printf("HUVEServer: Dropping malformed CALLBACK packet\n");
            std::fflush(stdout);
        } else {
            requests_.handleRequest(packet);
        }
        return;
    case 2: sender_.deliverResponse(data, size, channel); return;
    default:
        if (debug_) {
            std::printf("HUVEServer warning: Dropping malformed packet\n");
            std::fflush(stdout);
        }
        return;
    }
}

void HUVEConnectionCB::connectionClosed(IChannel& channel) { requests_.connectionClosed(&channel); }

HUVEStandaloneCallReceiver::HUVEStandaloneCallReceiver(IRequestServer& target)
    : target_(target), worker_([this] { run(); }) {}

HUVEStandaloneCallReceiver::~HUVEStandaloneCallReceiver() {
    {
        std::lock_guard<std::mutex> g(m_);
        queue_.push_back(Item{{}, nullptr, nullptr, false, true});
    }
    count_.post();
    worker_.join();
}

void HUVEStandaloneCallReceiver::handleRequest(const RequestPacket& packet) {
    if (!packet.channel) return;
    {
        std::lock_guard<std::mutex> g(m_);
        queue_.push_back(Item{std::vector<uint8_t>(packet.data, packet.data + packet.size), packet.channel,
                              packet.channel->share(), false, false});
    }
    count_.post();
}

void HUVEStandaloneCallReceiver::connectionClosed(IChannel* channel) {
    if (!channel) return;
    {
        std::lock_guard<std::mutex> g(m_);
        queue_.push_back(Item{{}, channel, channel->share(), true, false});
    }
    count_.post();
}

void HUVEStandaloneCallReceiver::run() {
    for (;;) {
        count_.wait();
        Item it;
        {
            std::lock_guard<std::mutex> g(m_);
            it = std::move(queue_.front());
            queue_.pop_front();
        }
        if (it.end) return;
        if (it.closed) {
            target_.connectionClosed(it.channel);
            continue;
        }
        target_.handleRequest(RequestPacket{static_cast<uint32_t>(it.payload.size()), it.payload.data(), it.channel});
    }
}

} // namespace vrtapi
