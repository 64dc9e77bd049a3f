// The DHCP server on the gateway address, and the host resolver file behind the DNS relay.
#include <algorithm>
#include <arpa/inet.h>
#include <sstream>

#include "usernet/stack.h"

namespace UserNetProxy {

namespace {
constexpr uint64_t kLeaseMs = 86400000;
constexpr uint32_t kCookie = 0x63825363;

// Option content above 255 bytes goes out as several options of the same code (RFC 3396).
void writeOption(PacketBuffer& b, uint8_t code, const PacketBuffer& content) {
    int at = 0;
    do {
        const int n = std::min(255, content.length() - at);
        b.u8(code);
        b.u8(uint8_t(n));
        b.append(content.data() + at, n);
        at += n;
    } while (at < content.length());
}
} // namespace

void DHCPv4::write_search_option(PacketBuffer& b) const {
    const int start = b.length();
    std::map<std::vector<std::string>, int> seen;
    for (const std::string& domain : s_.search) {
        std::vector<std::string> labels;
        std::stringstream ss(domain);
        std::string l;
        bool tooLong = false;
        while (std::getline(ss, l, '.')) {
            if (l.empty()) continue;
            if (l.size() >= 64) tooLong = true;
            labels.push_back(l);
        }
        if (tooLong) continue;
        size_t i = 0;
        for (; i < labels.size(); ++i) {
            std::vector<std::string> suffix(labels.begin() + long(i), labels.end());
            auto it = seen.find(suffix);
            if (it != seen.end()) {
                b.u8(uint8_t(0xC0 | ((it->second >> 8) & 0x3F)));
                b.u8(uint8_t(it->second));
                break;
            }
            const int pos = b.length() - start;
            if (pos < 0x4000) seen.emplace(std::move(suffix), pos);
            b.u8(uint8_t(labels[i].size()));
            b.append(reinterpret_cast<const uint8_t*>(labels[i].data()), int(labels[i].size()));
        }
        if (i == labels.size()) b.u8(0);
    }
}

void DHCPv4::reply(uint8_t type, uint32_t xid, const MAC& client, uint32_t bits, uint32_t destination, uint32_t relay,
                   uint32_t given) {
    const IPv4& ip = s_.ipv4;
    PacketBuffer b;
    b.u8(2);
    b.u8(1);
    b.u8(6);
    b.u8(0);
    b.u32(xid);
    b.u32(0);
    b.u32(destination == 0xffffffffu ? 0 : destination);
    b.u32(given);
    b.u32(ip.gateway);
    b.u32(relay);
    b.append(client.data(), 6);
    b.reserve(10 + 64 + 128);
    b.u32(kCookie);
    b.u8(53);
    b.u8(1);
    b.u8(type);
    b.u8(54);
    b.u8(4);
    b.u32(ip.gateway);
    if (type != 6) {
        if (given) {
            b.u8(51);
            b.u8(4);
            b.u32(86400);
        }
        static const uint8_t codes[5] = {1, 3, 6, 28, 119};
        for (int i = 0; i < 5; ++i) {
            if (!(bits & (1u << i))) continue;
            PacketBuffer c;
            switch (i) {
            case 0: c.u32(ip.netmask); break;
            case 1: c.u32(ip.gateway); break;
            case 2:
                for (uint32_t v : ip.virtual_nameservers) c.u32(v);
                break;
            case 3: c.u32(ip.broadcast); break;
            default: write_search_option(c);
            }
            writeOption(b, codes[i], c);
        }
    }
    b.u8(255);
    s_.world.dump(b.data(), b.length(), "dhcpv4out");
    s_.udp.send_datagram(ip.gateway, destination, 67, 68, b.data(), unsigned(b.length()));
}

void DHCPv4::input(PacketCursor& m, uint32_t, uint32_t) {
    s_.world.dump(m.data(), m.remaining(), "dhcpv4in");
    m.need(240);
    m.u8();
    const uint8_t htype = m.u8(), hlen = m.u8();
    m.u8();
    const uint32_t xid = m.u32();
    m.u16();
    m.u16();
    const uint32_t ciaddr = m.u32();
    m.u32();
    m.u32();
    const uint32_t giaddr = m.u32();
    MAC client;
    std::memcpy(client.data(), m.take(16), 6);
    m.take(64 + 128);
    const uint32_t cookie = m.u32();
    if (htype != 1 || hlen != 6 || cookie != kCookie) return;
    uint32_t requested = ciaddr, bits = 0;
    bool haveOption50 = false;
    int type = -1;
    while (m.remaining() > 0) {
        const uint8_t code = m.u8();
        if (code == 255) break;
        if (code == 0) continue;
        int len = m.u8();
        len = std::min(len, m.remaining());
        PacketCursor v(m.take(len), len);
        switch (code) {
        case 50:
            requested = v.u32();
            haveOption50 = true;
            break;
        case 53: type = v.u8(); break;
        case 54:
            if (v.u32() != s_.ipv4.gateway) return;
            break;
        case 55:
            while (v.remaining()) {
                switch (v.u8()) {
                case 1: bits |= 1; break;
                case 3: bits |= 2; break;
                case 6: bits |= 4; break;
                case 28: bits |= 8; break;
                case 119: bits |= 16; break;
                default: break;
                }
            }
            break;
        default: break;
        }
    }
    const uint64_t now = s_.world.now();
    for (auto it = leases.begin(); it != leases.end();) it = it->second.expiry < now ? leases.erase(it) : std::next(it);
    switch (type) {
    case 1: {
        uint32_t offer = 0;
        for (const auto& l : leases)
            if (l.second.client == client && !l.second.declined) offer = l.second.address;
        if (!offer) {
            for (uint32_t o = 0; o < count_; ++o)
                if (!leases.count(o)) {
                    offer = first_ + o;
                    break;
                }
        }
        // With every address leased there is nothing to offer.
        if (offer) reply(2, xid, client, bits, 0xffffffffu, giaddr, offer);
        break;
    }
    case 3: {
        const uint32_t o = requested - first_;
        auto it = leases.find(o);
        if (o >= count_ || (it != leases.end() && it->second.client != client)) {
            reply(6, xid, client, bits, 0xffffffffu, giaddr, requested);
        } else if (it != leases.end()) {
            it->second.expiry = now + kLeaseMs;
            reply(5, xid, client, bits, 0xffffffffu, giaddr, requested);
        } else {
            leases[o] = Lease{requested, client, false, now + kLeaseMs};
            reply(5, xid, client, bits, 0xffffffffu, giaddr, requested);
        }
        break;
    }
    case 4: {
        const uint32_t declined = haveOption50 ? requested : ciaddr;
        const uint32_t o = declined - first_;
        if (o < count_) {
            // A lease keeps its expiry: it blocks the address until then. One made here has
            // expiry 0 and goes with the next message.
            Lease& l = leases[o];
            l.address = declined;
            l.client = kBroadcastMac;
            l.declined = true;
        }
        break;
    }
    case 7:
        if (ciaddr - first_ < count_) leases.erase(ciaddr - first_);
        break;
    case 8: reply(5, xid, client, bits, ciaddr, giaddr, 0); break;
    default: break;
    }
}

namespace {
void resolverLine(ResolverConfig& c, const std::string& line) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first[0] == ';' || first[0] == '#') return;
    if (first == "nameserver") {
        std::string a;
        in_addr addr{};
        // Only IPv4 nameservers can be relayed; the address forms are those inet_addr reads.
        if (words >> a && inet_aton(a.c_str(), &addr) != 0) c.nameservers.push_back(ntohl(addr.s_addr));
    } else if (first == "domain" || first == "search") {
        c.search.clear();
        std::string d;
        while (words >> d) c.search.push_back(d);
    }
}
} // namespace

ResolverConfig parseResolver(const std::string& text) {
    ResolverConfig c;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The file is read 4095 characters at a time: the rest of a longer line reads as a line
        // of its own.
        if (!in.eof()) line += '\n';
        for (size_t at = 0; at < line.size(); at += 4095) resolverLine(c, line.substr(at, 4095));
    }
    return c;
}

std::vector<uint32_t> applyResolver(Stack& s, const ResolverConfig& c) {
    std::vector<uint32_t> left;
    for (uint32_t n : c.nameservers)
        if (!s.ipv4.add_nameserver(n)) left.push_back(n);
    s.search = c.search;
    return left;
}

} // namespace UserNetProxy
