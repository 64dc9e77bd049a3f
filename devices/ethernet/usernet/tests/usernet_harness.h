// The guest side for tests, the fuzz target and the benchmarks: builders of the guest's frames,
// a reader of the frames the network sends, and a host world of fake sockets whose clock the
// test sets, so that every timer is exact.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "usernet/stack.h"

namespace harness {

using Bytes = std::vector<uint8_t>;
using UserNetProxy::MAC;

constexpr uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint32_t kGuest = ip(172, 20, 51, 1), kGateway = ip(172, 20, 51, 254), kAlias = ip(172, 20, 51, 253);
constexpr MAC kGuestMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr MAC kNetMac = {0x02, 0x3a, 0x7c, 0xef, 0xff, 0xff};

inline void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}
inline uint16_t get16(const Bytes& b, size_t at) { return uint16_t(b.at(at) << 8 | b.at(at + 1)); }
inline uint32_t get32(const Bytes& b, size_t at) { return uint32_t(get16(b, at)) << 16 | get16(b, at + 2); }

inline Bytes ether(const MAC& dst, uint16_t type, const Bytes& payload, const MAC& src = kGuestMac) {
    Bytes f(14 + payload.size());
    std::copy(dst.begin(), dst.end(), f.begin());
    std::copy(src.begin(), src.end(), f.begin() + 6);
    f[12] = uint8_t(type >> 8);
    f[13] = uint8_t(type);
    std::copy(payload.begin(), payload.end(), f.begin() + 14);
    return f;
}

inline Bytes arp(uint16_t op, uint32_t senderIp, uint32_t targetIp, const MAC& sender = kGuestMac) {
    Bytes b;
    put16(b, 1);
    put16(b, 0x0800);
    b.push_back(6);
    b.push_back(4);
    put16(b, op);
    b.insert(b.end(), sender.begin(), sender.end());
    put32(b, senderIp);
    b.insert(b.end(), 6, 0);
    put32(b, targetIp);
    return b;
}

struct IpOptions {
    uint8_t ttl = 64;
    uint16_t id = 1;
    uint16_t fragment = 0; // flags and offset field
    int totalOverride = -1;
};

inline Bytes ipv4(uint32_t src, uint32_t dst, uint8_t proto, const Bytes& payload, IpOptions o = {}) {
    Bytes b;
    b.push_back(0x45);
    b.push_back(0);
    put16(b, uint16_t(o.totalOverride >= 0 ? o.totalOverride : int(20 + payload.size())));
    put16(b, o.id);
    put16(b, o.fragment);
    b.push_back(o.ttl);
    b.push_back(proto);
    put16(b, 0);
    put32(b, src);
    put32(b, dst);
    const uint16_t c = UserNetProxy::internet_checksum(b.data(), 20, 20);
    b[10] = uint8_t(c >> 8);
    b[11] = uint8_t(c);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes udp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const Bytes& data, bool sum = true,
                 int lengthOverride = -1) {
    Bytes b;
    put16(b, sport);
    put16(b, dport);
    put16(b, uint16_t(lengthOverride >= 0 ? lengthOverride : int(8 + data.size())));
    put16(b, 0);
    b.insert(b.end(), data.begin(), data.end());
    if (sum) {
        uint16_t c = UserNetProxy::transport_checksum(src, dst, 17, b.data(), int(b.size()));
        if (!c) c = 0xffff;
        b[6] = uint8_t(c >> 8);
        b[7] = uint8_t(c);
    }
    return b;
}

struct TcpSeg {
    uint16_t sport = 40000, dport = 80;
    uint32_t seq = 1000, ack = 0;
    unsigned flags = UserNetProxy::SYN;
    uint16_t window = 65535, urgent = 0;
    Bytes options;
    Bytes data;
};

inline Bytes tcp(uint32_t src, uint32_t dst, const TcpSeg& s) {
    Bytes b;
    put16(b, s.sport);
    put16(b, s.dport);
    put32(b, s.seq);
    put32(b, s.ack);
    Bytes opts = s.options;
    while (opts.size() % 4) opts.push_back(0);
    put16(b, uint16_t((5 + opts.size() / 4) << 12 | s.flags));
    put16(b, s.window);
    put16(b, 0);
    put16(b, s.urgent);
    b.insert(b.end(), opts.begin(), opts.end());
    b.insert(b.end(), s.data.begin(), s.data.end());
    const uint16_t c = UserNetProxy::transport_checksum(src, dst, 6, b.data(), int(b.size()));
    b[16] = uint8_t(c >> 8);
    b[17] = uint8_t(c);
    return b;
}

inline Bytes ipFrame(uint32_t src, uint32_t dst, uint8_t proto, const Bytes& payload, IpOptions o = {}) {
    return ether(kNetMac, 0x0800, ipv4(src, dst, proto, payload, o));
}

// A DHCP request from the guest's MAC; options are (code, bytes) in order.
inline Bytes dhcp(uint8_t type, uint32_t xid, std::vector<std::pair<uint8_t, Bytes>> options = {},
                  uint32_t ciaddr = 0, const MAC& mac = kGuestMac) {
    Bytes b(240, 0);
    b[0] = 1;
    b[1] = 1;
    b[2] = 6;
    for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(xid >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) b[12 + i] = uint8_t(ciaddr >> (24 - 8 * i));
    for (int i = 0; i < 6; ++i) b[28 + i] = mac[size_t(i)];
    b[236] = 99;
    b[237] = 130;
    b[238] = 83;
    b[239] = 99;
    b.push_back(53);
    b.push_back(1);
    b.push_back(type);
    for (auto& o : options) {
        b.push_back(o.first);
        b.push_back(uint8_t(o.second.size()));
        b.insert(b.end(), o.second.begin(), o.second.end());
    }
    b.push_back(255);
    return b;
}

inline Bytes addr(uint32_t a) {
    Bytes b;
    put32(b, a);
    return b;
}

// One frame the network sent, taken apart.
struct Out {
    Bytes frame;
    MAC dst() const { return {frame[0], frame[1], frame[2], frame[3], frame[4], frame[5]}; }
    uint16_t type() const { return get16(frame, 12); }
    size_t l3() const { return 14; }
    size_t ihl() const { return size_t(frame.at(14) & 15) * 4; }
    uint8_t proto() const { return frame.at(23); }
    uint32_t src() const { return get32(frame, 26); }
    uint32_t dstIp() const { return get32(frame, 30); }
    uint16_t fragment() const { return get16(frame, 20); }
    size_t l4() const { return 14 + ihl(); }
    uint16_t sport() const { return get16(frame, l4()); }
    uint16_t dport() const { return get16(frame, l4() + 2); }
    uint32_t seq() const { return get32(frame, l4() + 4); }
    uint32_t ack() const { return get32(frame, l4() + 8); }
    unsigned flags() const { return frame.at(l4() + 13) & 0x3f; }
    uint16_t window() const { return get16(frame, l4() + 14); }
    uint16_t urgent() const { return get16(frame, l4() + 18); }
    size_t tcpData() const { return l4() + size_t(frame.at(l4() + 12) >> 4) * 4; }
    Bytes payload() const {
        const size_t end = 14 + get16(frame, 16);
        const size_t start = proto() == 6 ? tcpData() : proto() == 17 ? l4() + 8 : l4();
        return Bytes(frame.begin() + long(start), frame.begin() + long(end));
    }
    // The IPv4 header and transport checksums verify.
    bool checksumsHold() const {
        if (type() != 0x0800) return true;
        const int total = get16(frame, 16);
        if (UserNetProxy::internet_checksum(frame.data() + 14, total, int(ihl())) != 0) return false;
        if (fragment() & 0x3fff) return true;
        const uint8_t* seg = frame.data() + l4();
        const int n = total - int(ihl());
        if (proto() == 6 || proto() == 17) return UserNetProxy::transport_checksum(src(), dstIp(), proto(), seg, n) == 0;
        if (proto() == 1) return UserNetProxy::internet_checksum(seg, n, n) == 0;
        return true;
    }
    // DHCP options of a reply, in order (code, content).
    std::vector<std::pair<uint8_t, Bytes>> dhcpOptions() const {
        std::vector<std::pair<uint8_t, Bytes>> o;
        size_t i = l4() + 8 + 240;
        while (i < frame.size() && frame[i] != 255) {
            const uint8_t code = frame[i], len = frame.at(i + 1);
            o.emplace_back(code, Bytes(frame.begin() + long(i) + 2, frame.begin() + long(i) + 2 + len));
            i += 2u + len;
        }
        return o;
    }
    uint32_t dhcpField(size_t at) const { return get32(frame, l4() + 8 + at); }
};

class FakeWorld;

struct FakeTcp : UserNetProxy::host_tcp_socket {
    FakeWorld& world;
    UserNetProxy::socket_callback_receiver* receiver;
    uint32_t address;
    uint16_t port;
    int buffer;
    int st = UserNetProxy::kConnecting;
    Bytes incoming, written;
    bool eof = false, shut = false, writable = true;
    bool connectDone = false, eofSeen = false, writeSeen = false;
    int oob = -1;                 // an urgent byte the host offers (read with the urgent flag)
    std::vector<int> sendFlags;   // the flags of every send
    FakeTcp(FakeWorld& w, UserNetProxy::socket_callback_receiver* r, uint32_t a, uint16_t p, int b)
        : world(w), receiver(r), address(a), port(p), buffer(b) {}
    ~FakeTcp() override;
    int state() override { return st; }
    unsigned recv(uint8_t* b, unsigned length, bool* urgent, int* status) override {
        *status = 1;
        if (urgent && length == 0) {
            *urgent = false;
            return 0;
        }
        const unsigned room = urgent ? length - 1 : length;
        const unsigned n = std::min<unsigned>(room, unsigned(incoming.size()));
        std::copy(incoming.begin(), incoming.begin() + n, b);
        incoming.erase(incoming.begin(), incoming.begin() + n);
        if (urgent) {
            *urgent = false;
            if (oob >= 0 && incoming.empty()) {
                b[n] = uint8_t(oob);
                oob = -1;
                *urgent = true;
                return n + 1;
            }
        }
        if (n == 0 && eof) *status = 0;
        return n;
    }
    unsigned send(const uint8_t* d, unsigned length, int flags, int* status) override {
        *status = 1;
        sendFlags.push_back(flags);
        if (!writable) return 0;
        written.insert(written.end(), d, d + length);
        return length;
    }
    void shutdown_write() override { shut = true; }
};

struct FakeUdp : UserNetProxy::host_udp_socket {
    struct Datagram {
        uint32_t address;
        uint16_t port;
        Bytes data;
    };
    FakeWorld& world;
    UserNetProxy::socket_callback_receiver* receiver;
    std::vector<Datagram> sent;
    std::deque<Datagram> incoming;
    FakeUdp(FakeWorld& w, UserNetProxy::socket_callback_receiver* r) : world(w), receiver(r) {}
    ~FakeUdp() override;
    void send_to(uint32_t a, uint16_t p, const uint8_t* d, unsigned n) override { sent.push_back({a, p, Bytes(d, d + n)}); }
    int recv_from(uint32_t* a, uint16_t* p, uint8_t* b, unsigned size) override {
        if (incoming.empty()) return 0;
        Datagram d = incoming.front();
        incoming.pop_front();
        *a = d.address;
        *p = d.port;
        const unsigned n = std::min<unsigned>(size, unsigned(d.data.size()));
        std::copy(d.data.begin(), d.data.begin() + n, b);
        return int(n);
    }
};

class FakeWorld : public UserNetProxy::real_world_interface {
public:
    uint64_t clock = 0;
    std::vector<Out> frames;
    std::vector<FakeTcp*> tcp;
    std::vector<FakeUdp*> udp;
    std::vector<std::pair<uint32_t, uint16_t>> ownListeners;
    std::vector<std::string> refusals;
    int initialTcpState = UserNetProxy::kConnecting;

    UserNetProxy::host_tcp_socket* create_tcp_socket(uint32_t a, uint16_t p, UserNetProxy::socket_callback_receiver* r,
                                                     int b) override {
        auto* s = new FakeTcp(*this, r, a, p, b);
        s->st = initialTcpState;
        tcp.push_back(s);
        return s;
    }
    UserNetProxy::host_udp_socket* create_udp_socket(UserNetProxy::socket_callback_receiver* r) override {
        auto* s = new FakeUdp(*this, r);
        udp.push_back(s);
        return s;
    }
    uint64_t now() override { return clock; }
    bool send_to_guest(const uint8_t* f, unsigned n) override {
        frames.push_back(Out{Bytes(f, f + n)});
        return true;
    }
    void dump(const uint8_t*, int, const char*) override {}
    bool refuses(uint32_t a, uint16_t p, const char* protocol) override {
        for (auto& l : ownListeners)
            if (l.first == a && l.second == p) {
                refusals.push_back(protocol);
                return true;
            }
        return false;
    }

    // One pass as the real loop makes it: readable data, finished connects, writable sockets and
    // due timers, each socket at most one timer call.
    void pass() {
        std::map<void*, bool> timed;
        for (bool again = true; again;) {
            again = false;
            for (FakeTcp* s : tcp) {
                auto* r = s->receiver;
                uint64_t when;
                if (!r) continue;
                if (s->connectDone) {
                    s->connectDone = false;
                    r->on_connected();
                } else if (r->wants_read() && s->oob >= 0) {
                    r->on_readable(true);
                } else if (r->wants_read() && (!s->incoming.empty() || (s->eof && !s->eofSeen))) {
                    if (s->incoming.empty()) s->eofSeen = true;
                    r->on_readable(false);
                } else if (r->wants_write() && s->writable && !s->writeSeen) {
                    s->writeSeen = true;
                    r->on_writable();
                } else if (r->next_deadline(&when) && clock >= when && !timed[s]) {
                    timed[s] = true;
                    r->on_timer();
                } else {
                    continue;
                }
                again = true;
                break;
            }
            if (again) continue;
            for (FakeUdp* s : udp) {
                auto* r = s->receiver;
                uint64_t when;
                if (!s->incoming.empty()) r->on_readable(false);
                else if (r->next_deadline(&when) && clock >= when && !timed[s]) {
                    timed[s] = true;
                    r->on_timer();
                } else continue;
                again = true;
                break;
            }
        }
        for (FakeTcp* s : tcp) s->writeSeen = false;
    }
    // Finishes the connect of a socket with the given state; the next pass reports it.
    void finishConnect(FakeTcp* s, int state) {
        s->st = state;
        s->connectDone = true;
    }
    std::vector<Out> take() {
        std::vector<Out> f;
        f.swap(frames);
        return f;
    }
};

inline FakeTcp::~FakeTcp() {
    auto& v = world.tcp;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}
inline FakeUdp::~FakeUdp() {
    auto& v = world.udp;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

// The stack on the default subnet with a fake world; the guest's MAC is in the ARP cache.
struct Net {
    FakeWorld world;
    UserNetProxy::Stack stack;
    explicit Net(unsigned offload = 0, std::vector<std::string> options = {}) : stack(world, offload) {
        stack.ipv4.set_subnet(ip(172, 20, 51, 0), 24);
        stack.ipv4.options = std::move(options);
        stack.arp.cache[kGuest] = kGuestMac;
    }
    void input(const Bytes& frame) {
        UserNetProxy::PacketCursor c(frame.data(), int(frame.size()));
        stack.ethernet.input(c);
    }
};

} // namespace harness
