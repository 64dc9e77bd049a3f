// The remote debug server of one target: the request server of every channel bound to the
// target's name. Each request is read with its channel's version, served on the target's
// component debug interface through one table of call handlers, and answered once in that
// version's layout.
#pragma once

#include "huveserver/call_sender.h"
#include "huveserver/payloads.h"
#include "vrtapi/huve.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace vrtapi {

// Requests larger than this many bytes of records or data are refused with status 3.
constexpr uint64_t kMaxReplyData = uint64_t(16) << 20;

class HUVEServer : public IRequestServer {
public:
    HUVEServer() = default;
    ~HUVEServer() override = default;

    void attach(HUVE* target) { target_ = target; }
    void detach() { target_ = nullptr; }
    HUVE* target() const { return target_; }

    void handleRequest(const RequestPacket& packet) override;
    void connectionClosed(IChannel*) override {}

    // The reply a request gets, empty for the calls without one; the channel's version may change.
    std::vector<uint8_t> serve(const uint8_t* data, size_t size, IChannel& channel);

    struct Call; // the request being served
    using Handler = uint32_t (*)(HUVEServer&, Call&);
    struct Entry {
        uint32_t type;
        Handler handler;
    };
    static const std::vector<Entry>& dispatchTable();

private:
    HUVE* target_ = nullptr;
};

// The protocol version the channel's payloads are read and written in (2.0 until announced).
inline uint32_t wireVersion(const IChannel& c) { return c.getVersion() ? c.getVersion() : 0x20000; }
// "ZOBI_VERSION major[.minor]": false for anything else and for versions outside 2.0 to 7.x.
bool parseVersionCommand(const std::string& command, uint32_t& version);

} // namespace vrtapi
