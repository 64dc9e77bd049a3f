// The UDP proxy: one host socket per guest endpoint, DHCP to the server, DNS to the host's nameservers.
#include "usernet/stack.h"

namespace UserNetProxy {

// Guest datagrams leave through one host socket per guest address and port, whatever their
// destinations. input hands DHCP to the server, translates nameserver addresses and finds or
// creates the flow; on_readable carries answers back under the sender's own address and port, or
// the nameserver address the guest knows. A flow lives in the table until it is deleted, by its
// timer or with the layer.
UDP::connection::connection(UDP& l, uint32_t addr, uint32_t port, bool dns)
    : layer(l), guest_addr(addr), guest_port(port), is_dns(dns) {}

UDP::connection::~connection() {
    auto it = layer.flows.find({guest_addr, guest_port});
    if (it != layer.flows.end() && it->second == this) layer.flows.erase(it);
}

void UDP::connection::on_readable(bool) {
    static thread_local uint8_t buffer[65536];
    uint32_t from = 0;
    uint16_t port = 0;
    const int n = socket ? socket->recv_from(&from, &port, buffer, sizeof buffer) : 0;
    if (n <= 0) return;
    // Whoever answers, from whatever port (a TFTP server answers from a new one), reaches the guest.
    IPv4& ip = layer.stack().ipv4;
    // The guest must see the address it asked, so on a DNS flow an answer from an address that
    // cannot be mapped back is dropped.
    if (is_dns && !ip.unmap_nameserver(from, &from)) return;
    layer.send_datagram(from, guest_addr, port, uint16_t(guest_port), buffer, unsigned(n));
    last_active = layer.stack().world.now();
}

void UDP::connection::on_timer() { delete this; }

UDP::~UDP() {
    while (!flows.empty()) delete flows.begin()->second;
}

void UDP::input(PacketCursor& p, uint32_t src, uint32_t dst) {
    real_world_interface& w = s_.world;
    w.dump(p.data(), p.remaining(), "udpin");
    const uint8_t* seg = p.data();
    const int size = p.remaining();
    const uint16_t sport = p.u16(), dport = p.u16(), length = p.u16(), sum = p.u16();
    if (length < 8 || size < length) return;
    // A checksum of 0 means that the sender computed none.
    if (sum != 0 && transport_checksum(src, dst, 17, seg, length) != 0) return;
    const uint8_t* data = seg + 8;
    const unsigned n = length - 8u;
    IPv4& ip = s_.ipv4;
    const int cls = dst == 0xffffffffu ? 1 : ip.classify(dst);
    bool dns = false;
    uint32_t to = dst;
    if (cls != 0) {
        if (sport == 68 && dport == 67) {
            // DHCP is served only when broadcast or sent to the gateway.
            if (cls != 1 && dst != ip.gateway) return;
            PacketCursor m(data, int(n));
            s_.dhcp.input(m, src, dst);
            return;
        }
        if (dport != 53 || !ip.map_nameserver(dst, &to)) return;
        dns = true;
    }
    if (w.refuses(to, dport, "UDP")) return;
    auto it = flows.find({src, sport});
    connection* c;
    if (it == flows.end()) {
        // A full table turns away new flows only; known ones carry on.
        if (flows.size() >= s_.limits.udpFlows) return;
        c = new connection(*this, src, sport, dns);
        c->socket.reset(w.create_udp_socket(c));
        c->last_active = w.now();
        flows[{src, sport}] = c;
    } else {
        c = it->second;
    }
    c->socket->send_to(to, dport, data, n);
    c->last_active = w.now();
}

void UDP::send_datagram(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const uint8_t* data,
                        unsigned length) {
    // The largest datagram one IPv4 packet carries.
    if (length > 65507) return;
    PacketBuffer b;
    b.u16(sport);
    b.u16(dport);
    b.u16(uint16_t(length + 8));
    b.u16(0);
    b.append(data, int(length));
    uint16_t c = transport_checksum(src, dst, 17, b.data(), b.length());
    // A computed 0 is sent as 0xffff, since 0 would mean no checksum.
    b.put16(6, c ? c : 0xffff);
    s_.world.dump(b.data(), b.length(), "udpout");
    s_.ipv4.send(src, dst, 17, b, may_fragment);
}

} // namespace UserNetProxy
