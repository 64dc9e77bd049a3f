// The guest's view of the network's link, IPv4, ICMP and DHCP layers: frames in through Ethernet
// input, frames out as the guest would receive them, every checksum verified.
#include <gtest/gtest.h>

#include "usernet/config.h"
#include "usernet_harness.h"

using namespace harness;
using UserNetProxy::kBroadcastMac;

namespace {

TEST(UserNetArp, RequestsAnsweredByClassOfTarget) {
    struct Case {
        uint32_t target;
        bool answered;
    } cases[] = {
        {ip(8, 8, 8, 8), true},         // outside: the network is the router
        {kGateway, true},               // service address
        {ip(172, 20, 51, 252), true},   // lowest service address
        {ip(172, 20, 51, 7), false},    // another guest
        {ip(172, 20, 51, 255), false},  // broadcast
    };
    for (const auto& c : cases) {
        Net n;
        n.stack.arp.cache.clear();
        const MAC sender = {2, 0, 0, 0, 0, 9};
        n.input(ether(kBroadcastMac, 0x0806, arp(1, ip(172, 20, 51, 9), c.target, sender), sender));
        auto out = n.world.take();
        ASSERT_EQ(out.size(), c.answered ? 1u : 0u) << std::hex << c.target;
        EXPECT_EQ(n.stack.arp.cache.count(ip(172, 20, 51, 9)), 1u) << "the sender is learned either way";
        if (!c.answered) continue;
        const Bytes& f = out[0].frame;
        EXPECT_EQ(out[0].dst(), sender);
        EXPECT_EQ(get16(f, 20), 2);                          // reply
        EXPECT_TRUE(std::equal(kNetMac.begin(), kNetMac.end(), f.begin() + 22));
        EXPECT_EQ(get32(f, 28), c.target);
        EXPECT_EQ(get32(f, 38), ip(172, 20, 51, 9));
    }
}

TEST(UserNetArp, ShortAndForeignFramesAreDroppedSilently) {
    Bytes cut = ether(kBroadcastMac, 0x0806, arp(1, kGuest, ip(8, 8, 8, 8)));
    cut.resize(cut.size() - 3);
    Bytes wrongHw = ether(kBroadcastMac, 0x0806, arp(1, kGuest, ip(8, 8, 8, 8)));
    wrongHw[14 + 1] = 6;
    Bytes notForUs = ether({2, 1, 1, 1, 1, 1}, 0x0806, arp(1, kGuest, ip(8, 8, 8, 8)));
    for (const Bytes& f : {Bytes(13, 0xff), cut, wrongHw, notForUs}) {
        Net n;
        n.input(f);
        EXPECT_TRUE(n.world.take().empty());
    }
}

// Every sender is learned, whatever its address and whoever the packet was for, up to the cap:
// a guest with a static address outside the subnet is answered directly.
TEST(UserNetArp, EverySenderIsLearnedUpToTheCap) {
    Net n;
    n.stack.arp.cache.clear();
    const uint32_t outside = ip(10, 0, 2, 15);
    n.input(ether(kBroadcastMac, 0x0806, arp(1, outside, kGateway)));
    ASSERT_EQ(n.world.take().size(), 1u) << "the request for the gateway is answered";
    ASSERT_EQ(n.stack.arp.cache.count(outside), 1u);
    Bytes echo = {8, 0, 0, 0, 0x12, 0x34, 0, 1};
    const uint16_t c = UserNetProxy::internet_checksum(echo.data(), int(echo.size()), int(echo.size()));
    echo[2] = uint8_t(c >> 8);
    echo[3] = uint8_t(c);
    n.input(ether(kNetMac, 0x0800, ipv4(outside, kGateway, 1, echo)));
    auto out = n.world.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type(), 0x0800) << "an echo reply, no ARP request";
    EXPECT_EQ(out[0].dst(), kGuestMac);
    EXPECT_EQ(out[0].dstIp(), outside);
    // A reply to another host, and any sender class, teach the cache too; the cap holds.
    n.stack.limits.arpEntries = 3;
    n.input(ether(kBroadcastMac, 0x0806, arp(2, ip(172, 20, 51, 7), ip(172, 20, 51, 9))));
    EXPECT_EQ(n.stack.arp.cache.count(ip(172, 20, 51, 7)), 1u);
    for (unsigned i = 1; i <= 5; ++i) n.input(ether(kBroadcastMac, 0x0806, arp(2, ip(192, 168, 0, i), kGateway)));
    EXPECT_EQ(n.stack.arp.cache.size(), 3u);
    EXPECT_EQ(n.stack.arp.cache.count(ip(192, 168, 0, 1)), 1u);
}

TEST(UserNetIpv4, LargeDatagramsAreCutIntoPiecesOf1480) {
    for (bool fragment : {true, false}) {
        Net n;
        UserNetProxy::PacketBuffer payload;
        for (int i = 0; i < 3008; ++i) payload.u8(uint8_t(i));
        n.stack.ipv4.send(kGateway, kGuest, 17, payload, fragment);
        auto out = n.world.take();
        if (!fragment) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(get16(out[0].frame, 16), 3028);
            continue;
        }
        ASSERT_EQ(out.size(), 3u);
        const uint16_t fields[3] = {0x2000, 0x2000 | 185, 370};
        const int lengths[3] = {1480, 1480, 48};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(out[size_t(i)].fragment(), fields[i]);
            EXPECT_EQ(get16(out[size_t(i)].frame, 16), 20 + lengths[i]);
            EXPECT_TRUE(out[size_t(i)].checksumsHold());
        }
    }
}

TEST(UserNetIpv4, UnknownNextHopCostsTheDatagramAndAsksForIt) {
    Net n;
    UserNetProxy::PacketBuffer p;
    p.u32(0);
    n.stack.ipv4.send(ip(93, 184, 216, 34), ip(172, 20, 51, 40), 17, p, true);
    auto out = n.world.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type(), 0x0806);
    EXPECT_EQ(out[0].dst(), kBroadcastMac);
    EXPECT_EQ(get32(out[0].frame, 28), kGateway) << "an outside source asks as the gateway";
    EXPECT_EQ(get32(out[0].frame, 38), ip(172, 20, 51, 40));
}

// Fragments of one UDP datagram to an outside address reach its host socket whole.
TEST(UserNetIpv4, FragmentsReassembleInAnyOrderAndBadOnesAreDropped) {
    Bytes data(3000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    const uint32_t far = ip(10, 9, 8, 7);
    const Bytes whole = udp(kGuest, far, 5000, 6000, data);
    auto piece = [&](size_t from, size_t n, bool more, uint8_t ttl = 64) {
        Bytes part(whole.begin() + long(from), whole.begin() + long(from + n));
        IpOptions o;
        o.id = 77;
        o.ttl = ttl;
        o.fragment = uint16_t(from / 8 | (more ? 0x2000 : 0));
        return ipFrame(kGuest, far, 17, part, o);
    };
    {
        Net n;
        n.input(piece(2960, whole.size() - 2960, false));
        n.input(piece(1480, 1480, true));
        EXPECT_TRUE(n.world.udp.empty());
        n.input(piece(0, 1480, true));
        ASSERT_EQ(n.world.udp.size(), 1u);
        ASSERT_EQ(n.world.udp[0]->sent.size(), 1u);
        EXPECT_EQ(n.world.udp[0]->sent[0].data, data);
        EXPECT_TRUE(n.stack.ipv4.reassembly.empty());
    }
    {
        // Past 65536 bytes: dropped, the entry stays.
        Net n;
        IpOptions o;
        o.id = 5;
        o.fragment = uint16_t(8190 | 0x2000);
        n.input(ipFrame(kGuest, far, 17, Bytes(100, 1), o));
        EXPECT_EQ(n.stack.ipv4.reassembly.size(), 1u);
        EXPECT_EQ(n.stack.ipv4.reassembly.begin()->second->total, 65537);
        const UserNetProxy::FragmentKey& key = n.stack.ipv4.reassembly.begin()->first;
        EXPECT_EQ(key.source, kGuest);
        EXPECT_EQ(key.destination, far);
        EXPECT_EQ(key.identification, 5u);
    }
    {
        // Complete but above 65535 bytes with its header: dropped, not wrapped.
        Net n;
        for (int k = 0; k < 44; ++k) {
            IpOptions o;
            o.id = 9;
            o.fragment = uint16_t(k * 185 | 0x2000);
            n.input(ipFrame(kGuest, far, 17, Bytes(1480, 2), o));
        }
        IpOptions o;
        o.id = 9;
        o.fragment = uint16_t(44 * 185);
        n.input(ipFrame(kGuest, far, 17, Bytes(65536 - 44 * 1480, 2), o));
        EXPECT_TRUE(n.world.udp.empty());
        EXPECT_TRUE(n.stack.ipv4.reassembly.empty());
    }
    {
        // An expired reassembly is restarted by the next fragment, and the pass expires the rest.
        Net n;
        n.input(piece(1480, 1480, true, 2));
        n.world.clock = 2000;
        n.input(piece(2960, whole.size() - 2960, false));
        n.input(piece(0, 1480, true));
        EXPECT_TRUE(n.world.udp.empty()) << "the middle piece expired";
        n.stack.ipv4.expire(5000000);
        EXPECT_TRUE(n.stack.ipv4.reassembly.empty());
    }
    {
        Net n;
        n.stack.limits.reassemblies = 2;
        for (uint16_t id = 1; id <= 4; ++id) {
            IpOptions o;
            o.id = id;
            o.fragment = 0x2000;
            n.input(ipFrame(kGuest, far, 17, Bytes(16, 0), o));
        }
        EXPECT_EQ(n.stack.ipv4.reassembly.size(), 2u);
    }
}

TEST(UserNetIcmp, PingsAndErrors) {
    Bytes echo = {8, 0, 0, 0, 0x12, 0x34, 0, 1, 'p', 'i', 'n', 'g'};
    const uint16_t c = UserNetProxy::internet_checksum(echo.data(), int(echo.size()), int(echo.size()));
    echo[2] = uint8_t(c >> 8);
    echo[3] = uint8_t(c);
    struct Case {
        const char* what;
        uint32_t dst;
        uint8_t proto;
        uint8_t ttl;
        int type, code; // -1: no answer
        uint32_t from;
    } cases[] = {
        {"ping of the gateway", kGateway, 1, 64, 0, 0, kGateway},
        {"ping of the host alias", kAlias, 1, 64, 0, 0, kAlias},
        {"ping outside", ip(8, 8, 8, 8), 1, 64, 3, 2, kGateway},
        {"ping of the broadcast", ip(172, 20, 51, 255), 1, 64, -1, 0, 0},
        {"ping of another guest", ip(172, 20, 51, 9), 1, 64, -1, 0, 0},
        {"time to live 0", ip(8, 8, 8, 8), 17, 0, 11, 0, kGateway},
        {"protocol 47", ip(8, 8, 8, 8), 47, 64, 3, 2, kGateway},
    };
    for (const auto& k : cases) {
        Net n;
        IpOptions o;
        o.ttl = k.ttl;
        const Bytes sent = ipv4(kGuest, k.dst, k.proto, k.proto == 1 ? echo : Bytes(12, 0), o);
        n.input(ether(kNetMac, 0x0800, sent));
        auto out = n.world.take();
        if (k.type < 0) {
            EXPECT_TRUE(out.empty()) << k.what;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << k.what;
        EXPECT_TRUE(out[0].checksumsHold()) << k.what;
        EXPECT_EQ(out[0].proto(), 1);
        EXPECT_EQ(out[0].src(), k.from) << k.what;
        EXPECT_EQ(out[0].dstIp(), kGuest);
        const Bytes p = out[0].payload();
        EXPECT_EQ(p[0], k.type) << k.what;
        EXPECT_EQ(p[1], k.code) << k.what;
        if (k.type == 0) EXPECT_EQ(Bytes(p.begin() + 4, p.end()), Bytes(echo.begin() + 4, echo.end()));
        else EXPECT_EQ(Bytes(p.begin() + 8, p.begin() + 28), Bytes(sent.begin(), sent.begin() + 20)) << "quotes the datagram";
    }
}

// An error quotes the datagram as it was received: the padding of a minimal frame too, up to the
// header and 64 bytes.
TEST(UserNetIcmp, ErrorsQuoteTheBytesAsReceived) {
    struct Case {
        size_t data, padding, quoted;
    } cases[] = {{4, 22, 46}, {4, 0, 24}, {100, 0, 84}, {60, 30, 84}};
    for (const auto& k : cases) {
        Net n;
        IpOptions o;
        o.ttl = 0;
        Bytes sent = ipv4(kGuest, ip(8, 8, 8, 8), 17, Bytes(k.data, 0x5a), o);
        sent.insert(sent.end(), k.padding, 0);
        n.input(ether(kNetMac, 0x0800, sent));
        auto out = n.world.take();
        ASSERT_EQ(out.size(), 1u) << k.data << "+" << k.padding;
        EXPECT_TRUE(out[0].checksumsHold());
        const Bytes p = out[0].payload();
        ASSERT_EQ(p.size(), 8 + k.quoted) << k.data << "+" << k.padding;
        EXPECT_EQ(Bytes(p.begin() + 8, p.end()), Bytes(sent.begin(), sent.begin() + long(k.quoted)));
    }
}

TEST(UserNetIcmp, NoErrorAboutAnErrorAndBadHeadersAreIgnored) {
    Bytes unreach = {3, 1, 0, 0, 0, 0, 0, 0};
    unreach.resize(36, 0);
    const uint16_t c = UserNetProxy::internet_checksum(unreach.data(), int(unreach.size()), int(unreach.size()));
    unreach[2] = uint8_t(c >> 8);
    unreach[3] = uint8_t(c);
    IpOptions ttl0;
    ttl0.ttl = 0;
    Bytes badSum = ipFrame(kGuest, kGateway, 1, unreach);
    badSum[14 + 10] ^= 1;
    IpOptions longer;
    longer.totalOverride = 100;
    for (const Bytes& f : {ipFrame(kGuest, ip(8, 8, 8, 8), 1, unreach, ttl0), badSum,
                           ipFrame(kGuest, kGateway, 1, unreach, longer)}) {
        Net n;
        n.input(f);
        EXPECT_TRUE(n.world.take().empty());
    }
}

struct Dhcp : Net {
    Out request(uint8_t type, std::vector<std::pair<uint8_t, Bytes>> options = {}, uint32_t ciaddr = 0,
                const MAC& mac = kGuestMac, uint32_t to = 0xffffffffu, size_t expected = 1) {
        n_input(udp(ciaddr, to, 68, 67, dhcp(type, 0x1234, std::move(options), ciaddr, mac)), ciaddr, to);
        auto out = world.take();
        EXPECT_EQ(out.size(), expected);
        return out.empty() ? Out{} : out[0];
    }
    void n_input(const Bytes& u, uint32_t src, uint32_t dst) { input(ipFrame(src, dst, 17, u)); }
};

TEST(UserNetDhcp, DiscoverRequestAndTheOrderOfOptions) {
    Dhcp d;
    d.stack.ipv4.add_nameserver(ip(10, 0, 0, 53));
    d.stack.ipv4.add_nameserver(ip(10, 0, 0, 54));
    d.stack.search = {"example.test", "lab.example.test"};
    Out offer = d.request(1, {{55, {119, 6, 1, 3, 28}}});
    EXPECT_TRUE(offer.checksumsHold());
    EXPECT_EQ(offer.dst(), kBroadcastMac);
    EXPECT_EQ(offer.src(), kGateway);
    EXPECT_EQ(offer.dstIp(), 0xffffffffu);
    EXPECT_EQ(offer.sport(), 67);
    EXPECT_EQ(offer.dport(), 68);
    EXPECT_EQ(offer.dhcpField(16), kGuest) << "yiaddr";
    EXPECT_EQ(offer.dhcpField(20), kGateway) << "siaddr";
    std::vector<uint8_t> codes;
    for (auto& o : offer.dhcpOptions()) codes.push_back(o.first);
    EXPECT_EQ(codes, (std::vector<uint8_t>{53, 54, 51, 1, 3, 6, 28, 119}));
    auto opts = offer.dhcpOptions();
    EXPECT_EQ(opts[0].second, Bytes{2});
    EXPECT_EQ(opts[3].second, addr(0xffffff00));
    Bytes dns = addr(kGateway), second = addr(ip(172, 20, 51, 252));
    dns.insert(dns.end(), second.begin(), second.end());
    EXPECT_EQ(opts[5].second, dns);
    const Bytes search = {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 4, 't', 'e', 's', 't', 0, 3, 'l', 'a', 'b', 0xC0, 0};
    EXPECT_EQ(opts[7].second, search);

    // A second client is offered the same address until the first requests it.
    const MAC other = {2, 0, 0, 0, 0, 2};
    EXPECT_EQ(d.request(1, {}, 0, other).dhcpField(16), kGuest);
    Out ack = d.request(3, {{50, addr(kGuest)}});
    EXPECT_EQ(ack.dhcpOptions()[0].second, Bytes{5});
    EXPECT_EQ(d.request(1, {}, 0, other).dhcpField(16), ip(172, 20, 51, 2));
    EXPECT_EQ(d.request(1).dhcpField(16), kGuest) << "the leased client is offered its address again";
    // Another client's address, and one outside the pool: NAK with the requested address as yiaddr.
    for (uint32_t a : {kGuest, ip(172, 20, 51, 200)}) {
        Out nak = d.request(3, {{50, addr(a)}}, 0, other);
        EXPECT_EQ(nak.dhcpOptions()[0].second, Bytes{6});
        EXPECT_EQ(nak.dhcpField(16), a) << "yiaddr";
        EXPECT_EQ(nak.dstIp(), 0xffffffffu);
        EXPECT_EQ(nak.dhcpOptions().size(), 2u) << "a NAK carries only its type and server";
    }
}

TEST(UserNetDhcp, RequestsTheServerIgnores) {
    struct Case {
        const char* what;
        Bytes message;
        uint32_t to;
    } cases[] = {
        {"another server named", dhcp(3, 1, {{50, addr(kGuest)}, {54, addr(ip(10, 0, 0, 1))}}), 0xffffffffu},
        {"shorter than 240 bytes", Bytes(200, 0), 0xffffffffu},
        {"wrong cookie", [] { Bytes b = dhcp(1, 1); b[236] = 0; return b; }(), 0xffffffffu},
        {"option 50 too short", dhcp(3, 1, {{50, {1, 2}}}), 0xffffffffu},
        {"to another subnet address", dhcp(1, 1), ip(172, 20, 51, 9)},
    };
    for (const auto& c : cases) {
        Dhcp d;
        d.n_input(udp(0, c.to, 68, 67, c.message), 0, c.to);
        EXPECT_TRUE(d.world.take().empty()) << c.what;
        EXPECT_TRUE(d.stack.dhcp.leases.empty()) << c.what;
    }
}

TEST(UserNetDhcp, DeclineHoldsTheAddressReleaseFreesItInformAnswers) {
    Dhcp d;
    // A leased address declined: blocked until the lease would have ended.
    d.world.clock = 500;
    d.request(3, {{50, addr(kGuest)}});
    d.request(4, {{50, addr(kGuest)}}, 0, kGuestMac, 0xffffffffu, 0);
    d.world.clock = 1000;
    EXPECT_EQ(d.request(1).dhcpField(16), ip(172, 20, 51, 2)) << "the declined address is not offered again";
    d.request(3, {{50, addr(ip(172, 20, 51, 2))}});
    d.request(7, {}, ip(172, 20, 51, 2), kGuestMac, kGateway, 0);
    EXPECT_EQ(d.request(1).dhcpField(16), ip(172, 20, 51, 2));
    d.world.clock = 86400000 + 499;
    EXPECT_EQ(d.request(1).dhcpField(16), ip(172, 20, 51, 2)) << "the hold keeps the lease's expiry";
    d.world.clock = 86400000 + 501;
    EXPECT_EQ(d.request(1).dhcpField(16), kGuest) << "the hold ends with the lease";
    // An address declined without a lease is held by a record of expiry 0, which the next message
    // removes: it is offered again.
    d.request(4, {{50, addr(kGuest)}}, 0, kGuestMac, 0xffffffffu, 0);
    EXPECT_EQ(d.request(1).dhcpField(16), kGuest);

    d.stack.arp.cache[ip(172, 20, 51, 5)] = kGuestMac;
    Out inform = d.request(8, {}, ip(172, 20, 51, 5), kGuestMac, kGateway);
    EXPECT_EQ(inform.dstIp(), ip(172, 20, 51, 5));
    EXPECT_EQ(inform.dhcpField(12), ip(172, 20, 51, 5));
    EXPECT_EQ(inform.dhcpField(16), 0u);
    for (auto& o : inform.dhcpOptions()) EXPECT_NE(o.first, 51);
}

TEST(UserNetResolver, NameserversSearchListAndThePool) {
    const auto c = UserNetProxy::parseResolver(
        "# host file\n; comment\nnameserver 10.0.0.53\nnameserver fe80::1\nnameserver\n"
        "search a.test b.test\n  domain   lab.test\nnameserver 10.0.0.54\nnameserver 10.1\nnameserver 0x0a000002\n");
    // The address forms inet_addr reads; an IPv6 nameserver cannot be relayed.
    EXPECT_EQ(c.nameservers,
              (std::vector<uint32_t>{ip(10, 0, 0, 53), ip(10, 0, 0, 54), ip(10, 0, 0, 1), ip(10, 0, 0, 2)}));
    EXPECT_EQ(c.search, (std::vector<std::string>{"lab.test"}));
    // Lines are read 4095 characters at a time: what follows reads as a line of its own.
    const auto cut = UserNetProxy::parseResolver("#" + std::string(4094, 'x') + "nameserver 10.0.0.9\n" + "search " +
                                                 std::string(4088, 'y') + "lab.test\nnameserver 10.0.0.10");
    EXPECT_EQ(cut.nameservers, (std::vector<uint32_t>{ip(10, 0, 0, 9), ip(10, 0, 0, 10)}));
    EXPECT_EQ(cut.search, (std::vector<std::string>{std::string(4088, 'y')}));

    // Three nameservers: G, B-3, B-4; L ends at B-5.
    Net n;
    for (unsigned i = 0; i < 3; ++i) n.stack.ipv4.add_nameserver(ip(10, 0, 0, 50 + i));
    EXPECT_EQ(n.stack.ipv4.virtual_nameservers,
              (std::vector<uint32_t>{kGateway, ip(172, 20, 51, 252), ip(172, 20, 51, 251)}));
    EXPECT_EQ(n.stack.ipv4.classify(ip(172, 20, 51, 250)), 2);
    EXPECT_EQ(n.stack.ipv4.classify(ip(172, 20, 51, 249)), 3);

    // On a /29 the pool is .1-.3; service addresses stop above it.
    Net small;
    small.stack.ipv4.set_subnet(ip(192, 168, 7, 8), 29);
    const auto left = UserNetProxy::applyResolver(
        small.stack, UserNetProxy::parseResolver("nameserver 1.1.1.1\nnameserver 1.1.1.2\nnameserver 1.1.1.3\n"));
    EXPECT_EQ(left, (std::vector<uint32_t>{ip(1, 1, 1, 3)}));
    for (uint32_t v : small.stack.ipv4.virtual_nameservers) EXPECT_GE(v - small.stack.dhcp.first(), small.stack.dhcp.count());
}

TEST(UserNetConfig, SubnetOptionsAndForwards) {
    struct SubnetCase {
        const char* text;
        uint32_t network;
        int prefix;
        bool parsed;
    } subnets[] = {
        {"172.20.51.0/24", ip(172, 20, 51, 0), 24, true},   {"10.1/16", ip(10, 1, 0, 0), 16, true},
        {"192.168.7.9/30", ip(192, 168, 7, 8), 29, true},  {"10.0.0.0", ip(172, 20, 51, 0), 24, false},
        {"300.1.2.3/0", ip(44, 1, 2, 0), 24, true},        {"10/8", ip(10, 0, 0, 0), 8, true},
    };
    for (const auto& s : subnets) {
        const auto r = UserNetProxy::parseSubnet(s.text);
        EXPECT_EQ(r.network, s.network) << s.text;
        EXPECT_EQ(r.prefix, s.prefix) << s.text;
        EXPECT_EQ(r.parsed, s.parsed) << s.text;
    }
    EXPECT_EQ(UserNetProxy::parseOptions(" TCP.Recv_Buffer = 64K ,, tcp.dack,a:b=c"),
              (std::vector<std::string>{"tcp.recv_buffer ", " 64k", "tcp.dack", "", "a", "b=c"}));

    std::vector<std::string> warnings;
    const auto f = UserNetProxy::parseForwards("8022=22,bad,127.0.0.1:8080=172.20.51.9:80,x.y:1=2,3=z:4,70000=5,6=-1,",
                                               ip(172, 20, 51, 1), warnings);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].hostAddress, ip(127, 0, 0, 1)) << "loopback unless an address is written";
    EXPECT_FALSE(f[0].hostAddressGiven);
    EXPECT_EQ(f[0].hostPort, 8022);
    EXPECT_EQ(f[0].guestAddress, ip(172, 20, 51, 1));
    EXPECT_EQ(f[0].tail, "=22");
    EXPECT_EQ(f[1].guestAddress, ip(172, 20, 51, 9));
    EXPECT_EQ(f[1].guestPort, 80);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Unable to find '=' in port specification 'bad'",
                                                  "Unable to parse IP & Port specification 'x.y:1'",
                                                  "Unable to parse IP & Port specification 'z:4'",
                                                  "Unable to parse IP & Port specification '70000'",
                                                  "Unable to parse IP & Port specification '-1'"}));
}

} // namespace
