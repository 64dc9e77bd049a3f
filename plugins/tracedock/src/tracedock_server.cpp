// The trace client's connection: packets split out of the received bytes, commands to the
// plugin.
#include <cstdio>

#include "tracedock/trace_packet.h"
#include "tracedock/tracedock_plugin.h"

namespace tracedock {

TracedockServer::TracedockServer(const std::string& address, uint16_t port,
                                 std::unique_ptr<TransmitRing>& transmitRing, TracedockPlugin* plugin)
    : socket_(new Socket("Tavro Models Trace", kTransmitRingBytes, transmitRing)), plugin_(plugin) {
    socket_->setFixedListener(address, port);
    socket_->setHandler(this);
}

TracedockServer::~TracedockServer() { stop(); }

void TracedockServer::StartListenerThread() {
    listenerThread_ = std::thread([this] { socket_->run(); });
}

void TracedockServer::stop() {
    socket_->requestStop();
    if (listenerThread_.joinable())
        listenerThread_.join();
}

int TracedockServer::onReceive(uint8_t* bytes, uint32_t count) {
    pending_.insert(pending_.end(), bytes, bytes + count);
    std::size_t pos = 0;
    while (pos < pending_.size()) {
        const uint8_t type = pending_[pos];
        const std::size_t available = pending_.size() - pos;
        if (!TraceDecoder::isDecodableType(type)) {
            ++pos; // bytes that start no packet are skipped one at a time
            continue;
        }
        if (available < 2)
            break; // the length byte is still on its way
        const uint8_t length = pending_[pos + 1];
        if (length == 0 || length > kMaxPacketBytes) {
            ++pos; // no packet is longer: waiting for one would hold up every later command
            continue;
        }
        if (available < length)
            break; // the rest of the packet comes with the next chunk
        // The bytes after the packet go with it: an item that begins inside runs on into them.
        dispatch(pending_.data() + pos, static_cast<uint32_t>(available));
        pos += length;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    return 0;
}

void TracedockServer::dispatch(const uint8_t* packet, uint32_t available) {
    TraceDecoder d(packet, available);
    switch (d.type()) {
    case kSetConfig: plugin_->setConfigItem(d.itemText(0), d.itemText(1)); break;
    case kReset: plugin_->reset(); break;
    case kStart: plugin_->start(); break;
    case kStop: plugin_->stop(); break;
    case kRequestData:
        plugin_->requestData(d.itemInt(0), d.itemInt(1));
        break;
    default:
        if (g_traceLog) {
            std::printf("Unknown command %d\n", d.type());
            std::fflush(stdout);
        }
        break;
    }
}

} // namespace tracedock
