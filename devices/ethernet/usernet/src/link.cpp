// Ethernet, ARP, IPv4 (with fragmentation and reassembly), ICMPv4, the checksums and the stack.
#include <algorithm>
#include <arpa/inet.h>
#include <sstream>

#include "usernet/stack.h"

namespace UserNetProxy {

uint16_t internet_checksum(const uint8_t* data, int available, int count) {
    if (count <= 0) return 0xffff;
    if (count > available) throw DecodingFailure();
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < count; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (i < count) sum += uint32_t(data[i]) << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

uint16_t transport_checksum(uint32_t source, uint32_t destination, uint8_t protocol, const uint8_t* segment,
                            int length) {
    if (length < 0) length = 0;
    uint32_t sum = (source >> 16) + (source & 0xffff) + (destination >> 16) + (destination & 0xffff) + protocol +
                   uint32_t(length);
    int i = 0;
    for (; i + 1 < length; i += 2) sum += uint32_t(segment[i]) << 8 | segment[i + 1];
    if (i < length) sum += uint32_t(segment[i]) << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

Stack::Stack(real_world_interface& w, unsigned offload, Limits l)
    : world(w), limits(l), ethernet(*this), arp(*this), ipv4(*this), icmp(*this), tcp(*this), udp(*this),
      dhcp(*this) {
    tcp.big_window = offload & 1;
    tcp.large_segments = offload & 4;
    udp.may_fragment = !(offload & 8);
}

// The proxies go first: their connections own host sockets of the world.
Stack::~Stack() = default;

// ---- Ethernet

void Ethernet::input(PacketCursor& frame) {
    try {
        s_.world.dump(frame.data(), frame.remaining(), "etherin");
        MAC dst, src;
        std::memcpy(dst.data(), frame.take(6), 6);
        std::memcpy(src.data(), frame.take(6), 6);
        const uint16_t type = frame.u16();
        if (dst != mac && dst != kBroadcastMac) return;
        if (type == 0x0800) s_.ipv4.input(frame);
        else if (type == 0x0806) s_.arp.input(frame);
    } catch (const DecodingFailure&) {
    }
}

void Ethernet::send(const MAC& source, const MAC& destination, uint16_t ethertype, const PacketBuffer& payload) {
    std::vector<uint8_t> f;
    f.reserve(14 + size_t(payload.length()));
    f.insert(f.end(), destination.begin(), destination.end());
    f.insert(f.end(), source.begin(), source.end());
    f.push_back(uint8_t(ethertype >> 8));
    f.push_back(uint8_t(ethertype));
    f.insert(f.end(), payload.data(), payload.data() + payload.length());
    s_.world.dump(f.data(), int(f.size()), "etherout");
    s_.world.send_to_guest(f.data(), unsigned(f.size()));
}

// ---- ARP

void ARP::send(uint16_t opcode, uint32_t sender_ip, const MAC& target, uint32_t target_ip) {
    PacketBuffer b;
    b.u16(1);
    b.u16(0x0800);
    b.u8(6);
    b.u8(4);
    b.u16(opcode);
    b.append(s_.ethernet.mac.data(), 6);
    b.u32(sender_ip);
    b.append(target.data(), 6);
    b.u32(target_ip);
    s_.world.dump(b.data(), b.length(), "arpout");
    s_.ethernet.send(s_.ethernet.mac, target, 0x0806, b);
}

void ARP::request(uint32_t sender_ip, uint32_t target_ip) { send(1, sender_ip, kBroadcastMac, target_ip); }

void ARP::input(PacketCursor& p) {
    s_.world.dump(p.data(), p.remaining(), "arpin");
    const uint16_t htype = p.u16(), ptype = p.u16();
    const uint8_t hsize = p.u8(), psize = p.u8();
    if (htype != 1 || ptype != 0x0800 || hsize != 6 || psize != 4) return;
    const uint16_t op = p.u16();
    MAC sender;
    std::memcpy(sender.data(), p.take(6), 6);
    const uint32_t sender_ip = p.u32();
    p.take(6);
    const uint32_t target_ip = p.u32();
    // Every sender is learned, but only so many of them.
    if (cache.count(sender_ip) || cache.size() < s_.limits.arpEntries) cache[sender_ip] = sender;
    if (op == 1) {
        const int t = s_.ipv4.classify(target_ip);
        if (t == 0 || t == 2) send(2, target_ip, sender, sender_ip);
    }
}

void ARP::output(uint32_t sender_ip, uint32_t destination, uint16_t ethertype, const std::vector<PacketBuffer>& packets) {
    MAC to;
    if (s_.ipv4.classify(destination) == 1) {
        to = kBroadcastMac;
    } else {
        auto it = cache.find(destination);
        if (it == cache.end()) {
            request(sender_ip, destination);
            return;
        }
        to = it->second;
    }
    for (const auto& p : packets) s_.ethernet.send(s_.ethernet.mac, to, ethertype, p);
}

// ---- IPv4

void IPv4::set_subnet(uint32_t net, int prefix) {
    netmask = prefix <= 0 ? 0 : prefix >= 32 ? ~0u : ~0u << (32 - prefix);
    network = net & netmask;
    broadcast = network | ~netmask;
    size = broadcast - network + 1;
    gateway = broadcast - 1;
    host_alias = broadcast - 2;
    lowest = broadcast - 3;
    nameservers.clear();
    virtual_nameservers.clear();
    s_.dhcp.set_pool(network + 1, size / 2 - 1);
}

int IPv4::classify(uint32_t a) const {
    if (a == 0xffffffffu || a == broadcast) return 1;
    if (a - network >= size) return 0;
    if (a >= lowest && a < broadcast) return 2;
    return 3;
}

bool IPv4::add_nameserver(uint32_t n) {
    if (virtual_nameservers.empty()) {
        nameservers.push_back(n);
        virtual_nameservers.push_back(gateway);
        return true;
    }
    // The next service address must stay above the DHCP pool.
    const uint32_t poolEnd = s_.dhcp.first() + s_.dhcp.count();
    if (lowest < poolEnd) return false;
    nameservers.push_back(n);
    virtual_nameservers.push_back(lowest);
    --lowest;
    return true;
}

bool IPv4::map_nameserver(uint32_t v, uint32_t* host) const {
    for (size_t i = 0; i < virtual_nameservers.size(); ++i)
        if (virtual_nameservers[i] == v) {
            *host = nameservers[i];
            return true;
        }
    return false;
}

bool IPv4::unmap_nameserver(uint32_t host, uint32_t* v) const {
    for (size_t i = 0; i < nameservers.size(); ++i)
        if (nameservers[i] == host) {
            *v = virtual_nameservers[i];
            return true;
        }
    return false;
}

bool IPv4::nameserver_address(int index, uint32_t* address) const {
    if (index < 0 || size_t(index) >= virtual_nameservers.size()) return false;
    *address = virtual_nameservers[size_t(index)];
    return true;
}

void IPv4::expire(uint64_t now) {
    for (auto it = reassembly.begin(); it != reassembly.end();)
        it = now >= it->second->deadline ? reassembly.erase(it) : std::next(it);
}

void IPv4::send(uint32_t source, uint32_t destination, uint8_t protocol, const PacketBuffer& payload,
                bool may_fragment) {
    PacketBuffer d;
    d.u8(0x45);
    d.u8(0x10);
    d.u16(uint16_t(20 + payload.length()));
    d.u16(identification++);
    d.u16(0);
    d.u8(64);
    d.u8(protocol);
    d.u16(0);
    d.u32(source);
    d.u32(destination);
    d.put16(10, internet_checksum(d.data(), 20, 20));
    d.append(payload.data(), payload.length());
    s_.world.dump(d.data(), d.length(), "ipv4out");
    std::vector<PacketBuffer> list;
    const int mtu = s_.ethernet.mtu;
    if (may_fragment && d.length() > mtu) {
        const int piece = (mtu - 20) / 8 * 8;
        for (int o = 0; o < payload.length(); o += piece) {
            const int n = std::min(piece, payload.length() - o);
            PacketBuffer f;
            f.append(d.data(), 20);
            f.append(payload.data() + o, n);
            f.put16(2, uint16_t(20 + n));
            f.put16(6, uint16_t(o / 8 | (o + n < payload.length() ? 0x2000 : 0)));
            f.put16(10, 0);
            f.put16(10, internet_checksum(f.data(), 20, 20));
            s_.world.dump(f.data(), f.length(), "ipv4fragout");
            list.push_back(std::move(f));
        }
    } else {
        list.push_back(std::move(d));
    }
    const uint32_t sender = classify(source) == 0 && source != 0xffffffffu ? gateway : source;
    s_.arp.output(sender, destination, 0x0800, list);
}

void IPv4::input(PacketCursor& p) {
    p.need(20);
    const uint8_t* h = p.data();
    const int received = p.remaining();
    const uint16_t frag = get16(h + 6);
    const bool fragment = (frag & 0x2000) || (frag & 0x1fff);
    s_.world.dump(h, received, fragment ? "ipv4fragin" : "ipv4in");
    const int ihl = (h[0] & 15) * 4;
    const int total = get16(h + 2);
    if ((h[0] >> 4) != 4 || ihl < 20 || total < ihl || received < total) return;
    if (internet_checksum(h, received, ihl) != 0) return;
    // The bytes as received, frame padding included, up to the header and 64 bytes of data.
    SavedHeader saved;
    saved.count = uint32_t(std::min(received, ihl + 64));
    std::memcpy(saved.bytes, h, saved.count);
    const uint32_t src = get32(h + 12), dst = get32(h + 16);
    const uint8_t protocol = h[9];
    if (h[8] == 0) {
        s_.icmp.send_error(0, saved, gateway);
        return;
    }
    PacketCursor payload(h + ihl, total - ihl);
    std::vector<uint8_t> rebuilt;
    if (fragment) {
        const uint64_t now = s_.world.now();
        const FragmentKey key{src, dst, get16(h + 4)};
        auto it = reassembly.find(key);
        if (it != reassembly.end() && now >= it->second->deadline) {
            reassembly.erase(it);
            it = reassembly.end();
        }
        if (it == reassembly.end()) {
            if (reassembly.size() >= s_.limits.reassemblies) return;
            it = reassembly.emplace(key, std::make_unique<ReassemblyBuffer>()).first;
        }
        ReassemblyBuffer& r = *it->second;
        const int offset = (frag & 0x1fff) * 8, n = total - ihl;
        if (offset + n > 65536) return;
        std::memcpy(r.data.data() + offset, h + ihl, size_t(n));
        std::memset(r.marks.data() + offset, 1, size_t(n));
        if (!(frag & 0x2000)) r.total = offset + n;
        r.deadline = std::min(r.deadline, now + uint64_t(h[8]) * 1000);
        if (r.total > 65536) return;
        if (std::find(r.marks.begin(), r.marks.begin() + r.total, 0) != r.marks.begin() + r.total) return;
        // A datagram above 65535 bytes cannot be carried: its length field would wrap.
        if (ihl + r.total > 65535) {
            reassembly.erase(it);
            return;
        }
        rebuilt.assign(h, h + ihl);
        rebuilt.insert(rebuilt.end(), r.data.begin(), r.data.begin() + r.total);
        reassembly.erase(it);
        const uint16_t len = uint16_t(rebuilt.size());
        rebuilt[2] = uint8_t(len >> 8);
        rebuilt[3] = uint8_t(len);
        rebuilt[6] = rebuilt[7] = 0;
        rebuilt[10] = rebuilt[11] = 0;
        const uint16_t c = internet_checksum(rebuilt.data(), ihl, ihl);
        rebuilt[10] = uint8_t(c >> 8);
        rebuilt[11] = uint8_t(c);
        s_.world.dump(rebuilt.data(), int(rebuilt.size()), "ipv4in");
        payload = PacketCursor(rebuilt.data() + ihl, int(rebuilt.size()) - ihl);
    }
    switch (protocol) {
    case 6: s_.tcp.input(payload, src, dst, saved); break;
    case 17: s_.udp.input(payload, src, dst); break;
    case 1: s_.icmp.input(payload, src, dst, saved); break;
    default: s_.icmp.send_error(2, saved, gateway);
    }
}

// ---- ICMPv4

void ICMPv4::write_header(PacketBuffer& b, uint8_t type, uint8_t code) {
    b.u8(type);
    b.u8(code);
    b.u16(0);
}

void ICMPv4::send(PacketBuffer& m, uint32_t source, uint32_t destination) {
    m.put16(2, 0);
    m.put16(2, m.checksum(m.length()));
    s_.world.dump(m.data(), m.length(), "icmpv4out");
    s_.ipv4.send(source, destination, 1, m, true);
}

void ICMPv4::input(PacketCursor& m, uint32_t source, uint32_t destination, const SavedHeader& saved) {
    s_.world.dump(m.data(), m.remaining(), "icmpv4in");
    if (m.remaining() < 4 || m.checksum(m.remaining()) != 0) return;
    const uint8_t type = m.u8();
    m.u8();
    m.u16();
    if (type == 8) {
        const int cls = s_.ipv4.classify(destination);
        if (cls == 2) {
            PacketBuffer r;
            write_header(r, 0, 0);
            r.append(m.data(), m.remaining());
            send(r, destination, source);
        } else if (cls == 0) {
            // The network cannot forward pings.
            send_error(2, saved, s_.ipv4.gateway);
        }
    } else if (type == 3) {
        m.take(4);
        if (m.remaining() < 1) return;
        const uint8_t* q = m.data();
        const int ihl = (q[0] & 15) * 4;
        if (ihl < 20 || m.remaining() < ihl + 4 || q[9] != 6) return;
        s_.tcp.on_unreachable(get32(q + 16), get32(q + 12), get16(q + ihl + 2), get16(q + ihl));
    }
}

void ICMPv4::send_error(int kind, const SavedHeader& o, uint32_t source) {
    if (o.count < 16) return;
    const int ihl = (o.bytes[0] & 15) * 4;
    if (o.bytes[9] == 1 && (uint32_t(ihl) >= o.count || o.bytes[ihl] != 8)) return;
    static const uint8_t kinds[3][2] = {{11, 0}, {3, 1}, {3, 2}};
    if (kind < 0 || kind > 2) return;
    PacketBuffer m;
    write_header(m, kinds[kind][0], kinds[kind][1]);
    m.u32(0);
    m.append(o.bytes, int(o.count));
    send(m, source, get32(o.bytes + 12));
}

} // namespace UserNetProxy
