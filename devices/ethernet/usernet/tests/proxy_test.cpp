// The UDP and TCP proxies between the guest's frames and host sockets of a world whose clock the
// test sets: flows, DNS relay, resets, the byte stream both ways and every timer.
#include <gtest/gtest.h>

#include "usernet_harness.h"

using namespace harness;
using namespace UserNetProxy;

namespace {

// Any address outside the guest's subnet would serve here; what matters is that traffic to it has
// to leave through a host socket.
constexpr uint32_t kFar = ip(93, 184, 216, 34);

// ---- UDP

TEST(UserNetUdp, FlowsRelayEveryDatagramTheirSocketReceives) {
    Net n;
    n.input(ipFrame(kGuest, kFar, 17, udp(kGuest, kFar, 5000, 7, {'h', 'i'})));
    ASSERT_EQ(n.world.udp.size(), 1u);
    FakeUdp* s = n.world.udp[0];
    ASSERT_EQ(s->sent.size(), 1u);
    EXPECT_EQ(s->sent[0].address, kFar);
    EXPECT_EQ(s->sent[0].port, 7);
    EXPECT_EQ(s->sent[0].data, (Bytes{'h', 'i'}));

    // Three replies are queued on one host socket, and only the first comes from the endpoint the
    // guest wrote to. The flow does not filter by sender, so all three must reach the guest, each
    // under its real source address and port.
    s->incoming.push_back({kFar, 7, {'o', 'k'}});
    s->incoming.push_back({ip(6, 6, 6, 6), 7, {'x'}});  // never sent to
    s->incoming.push_back({kFar, 8, {'y'}});            // another port
    n.world.pass();
    auto out = n.world.take();
    ASSERT_EQ(out.size(), 3u);
    const struct {
        uint32_t from;
        uint16_t port;
        Bytes data;
    } want[] = {{kFar, 7, {'o', 'k'}}, {ip(6, 6, 6, 6), 7, {'x'}}, {kFar, 8, {'y'}}};
    // The comparison goes by index, so it also fixes the order: frames leave in the order the
    // socket received them.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(out[i].checksumsHold());
        EXPECT_EQ(out[i].src(), want[i].from);
        EXPECT_EQ(out[i].sport(), want[i].port);
        EXPECT_EQ(out[i].dport(), 5000);
        EXPECT_EQ(out[i].payload(), want[i].data);
    }

    // A second datagram from the same endpoint uses the same flow.
    n.input(ipFrame(kGuest, ip(1, 2, 3, 4), 17, udp(kGuest, ip(1, 2, 3, 4), 5000, 9, {'z'})));
    EXPECT_EQ(n.world.udp.size(), 1u);
    EXPECT_EQ(s->sent.size(), 2u);
}

TEST(UserNetUdp, DnsGoesToTheHostNameserverAtTheSamePosition) {
    Net n;
    n.stack.ipv4.add_nameserver(ip(10, 0, 0, 53));
    n.stack.ipv4.add_nameserver(ip(10, 0, 0, 54));
    const uint32_t second = ip(172, 20, 51, 252);
    n.input(ipFrame(kGuest, second, 17, udp(kGuest, second, 3333, 53, {'q'})));
    ASSERT_EQ(n.world.udp.size(), 1u);
    FakeUdp* s = n.world.udp[0];
    EXPECT_EQ(s->sent.at(0).address, ip(10, 0, 0, 54));
    s->incoming.push_back({ip(10, 0, 0, 54), 53, {'a'}});
    n.world.pass();
    auto out = n.world.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].src(), second) << "the answer comes from the virtual address";
    EXPECT_EQ(out[0].sport(), 53);
}

TEST(UserNetUdp, DatagramsThatGoNowhere) {
    Net n;
    n.world.ownListeners.push_back({ip(127, 0, 0, 1), 9000});
    struct Case {
        const char* what;
        Bytes frame;
    } cases[] = {
        {"subnet address, not DNS", ipFrame(kGuest, kGateway, 17, udp(kGuest, kGateway, 5000, 80, {'x'}))},
        {"DNS to a non-nameserver", ipFrame(kGuest, kAlias, 17, udp(kGuest, kAlias, 5000, 53, {'x'}))},
        {"length below 8", ipFrame(kGuest, kFar, 17, udp(kGuest, kFar, 5000, 7, {'x', 'y'}, false, 4))},
        {"length above the payload", ipFrame(kGuest, kFar, 17, udp(kGuest, kFar, 5000, 7, {'x'}, false, 20))},
        {"bad checksum", [] {
             Bytes u = udp(kGuest, kFar, 5000, 7, {'x'});
             // Byte 6 is the high byte of the UDP checksum. Flipping one bit there leaves ports,
             // length and data intact, so only the checksum can cause the drop.
             u[6] ^= 0x40;
             return ipFrame(kGuest, kFar, 17, u);
         }()},
        {"truncated header", ipFrame(kGuest, kFar, 17, Bytes(5, 0))},
        {"the platform's own listener", ipFrame(kGuest, ip(127, 0, 0, 1), 17,
                                                udp(kGuest, ip(127, 0, 0, 1), 5000, 9000, {'x'}))},
    };
    for (const auto& c : cases) {
        n.input(c.frame);
        EXPECT_TRUE(n.world.udp.empty()) << c.what;
        EXPECT_TRUE(n.world.take().empty()) << c.what;
    }
    // Only the datagram to the platform's own listener counts as a refusal. The six others vanish
    // without an entry, so the list holds exactly one string after the whole loop.
    EXPECT_EQ(n.world.refusals, (std::vector<std::string>{"UDP"}));
    // A zero checksum is not checked.
    n.input(ipFrame(kGuest, kFar, 17, udp(kGuest, kFar, 5000, 7, {'x'}, false)));
    // The same destination and ports as in the length and checksum cases now open a flow, which
    // shows that those were dropped for their contents and not for where they were going.
    EXPECT_EQ(n.world.udp.size(), 1u);
}

TEST(UserNetUdp, IdleFlowsEndAfterFiveMinutesAndFlowsAreCapped) {
    Net n;
    n.stack.limits.udpFlows = 2;
    n.input(ipFrame(kGuest, kFar, 17, udp(kGuest, kFar, 5000, 7, {'x'})));
    // The flow was used last at time 0, so these two steps lie on either side of the limit: 299999
    // ms of idling keeps the socket, 300000 ms ends it.
    n.world.clock = 299999;
    n.world.pass();
    EXPECT_EQ(n.world.udp.size(), 1u);
    n.world.clock = 300000;
    n.world.pass();
    EXPECT_TRUE(n.world.udp.empty());
    EXPECT_TRUE(n.stack.udp.flows.empty());
    // Three source ports mean three separate flows, one more than the limit of two. The flow that
    // timed out above no longer counts, so both places are free when the loop starts.
    for (uint16_t port = 1; port <= 3; ++port) n.input(ipFrame(kGuest, kFar, 17, udp(kGuest, kFar, port, 7, {'x'})));
    EXPECT_EQ(n.world.udp.size(), 2u);
}

// ---- TCP

Bytes mssAndScale(uint16_t mss, uint8_t scale) { return {2, 4, uint8_t(mss >> 8), uint8_t(mss), 1, 3, 3, scale}; }

// Plays the guest's end of one TCP connection on top of the harness. Tests call establish() first,
// then send with seg() and move time with at(). The sequence numbers are public so that a test can
// repeat, skip or misplace a segment by editing them.
struct Tcp : Net {
    // guestSeq is the number of the next byte the guest sends. netSeq is what the guest
    // acknowledges; nothing advances it when data arrives, so a test adds the received length
    // itself before it acknowledges.
    uint32_t guestSeq = 1000, netSeq = 0;
    uint16_t sport = 40000, dport = 80;
    uint32_t far = kFar;
    using Net::Net;

    // Sends one guest segment built from the current ports and sequence numbers and returns the
    // frames that came back at once. It runs no pass of the world, so a test that waits for work
    // on the host socket must call world.pass() or at() afterwards.
    std::vector<Out> seg(unsigned flags, Bytes data = {}, uint16_t window = 65535, Bytes options = {}) {
        TcpSeg s;
        s.sport = sport;
        s.dport = dport;
        s.seq = guestSeq;
        s.ack = netSeq;
        s.flags = flags;
        s.window = window;
        s.data = data;
        s.options = options;
        input(ipFrame(kGuest, far, 6, tcp(kGuest, far, s)));
        // SYN and FIN each take up one sequence number, while a bare ACK or RST takes none. A FIN
        // with three bytes moves guestSeq by 4. To repeat a segment, a test has to set guestSeq
        // back first.
        guestSeq += uint32_t(data.size()) + ((flags & (SYN | FIN)) ? 1 : 0);
        return world.take();
    }
    // Returns the newest host socket, or null when none is left, so it must be asked again after a
    // connection ends.
    FakeTcp* host() { return world.tcp.empty() ? nullptr : world.tcp.back(); }
    // SYN, connect, SYN-ACK, ACK.
    void establish(uint16_t window = 65535) {
        seg(SYN, {}, window, mssAndScale(1460, 0));
        world.finishConnect(host(), kConnected);
        world.pass();
        auto out = world.take();
        // A fatal assertion in a helper leaves only the helper. The calling test goes on, with
        // netSeq still 0 and no connection established.
        ASSERT_EQ(out.size(), 1u);
        // The proxy's SYN takes one sequence number, so its first data byte is one past the number
        // in the SYN-ACK.
        netSeq = out[0].seq() + 1;
        seg(ACK, {}, window);
    }
    // Takes the first entry of the table, which is the right one only while the test has a single
    // connection. It gives null once the entry is gone.
    TCP::connection* conn() { return stack.tcp.table.empty() ? nullptr : stack.tcp.table.begin()->second; }
    // Sets the clock to an absolute time in milliseconds, runs one pass and returns what was sent.
    // Timer tests call it just before a deadline and then on it, to fix the exact millisecond.
    std::vector<Out> at(uint64_t t) {
        world.clock = t;
        world.pass();
        return world.take();
    }
};

TEST(UserNetTcp, GuestSynConnectsAndTheSynAckCarriesItsOptions) {
    Tcp t;
    EXPECT_TRUE(t.seg(SYN, {}, 65535, mssAndScale(1460, 2)).empty()) << "nothing while the host connects";
    ASSERT_EQ(t.world.tcp.size(), 1u);
    EXPECT_EQ(t.host()->address, kFar);
    EXPECT_EQ(t.host()->port, 80);
    EXPECT_EQ(t.host()->buffer, 65535 << 2);
    // The first call moved guestSeq to 1001. Going back to 1000 makes the next segment a true
    // repeat of the SYN, not a new one.
    t.guestSeq = 1000;
    EXPECT_TRUE(t.seg(SYN, {}, 65535, mssAndScale(1460, 2)).empty()) << "a repeated SYN changes nothing";
    EXPECT_EQ(t.world.tcp.size(), 1u);
    t.world.finishConnect(t.host(), kConnected);
    t.world.pass();
    auto out = t.world.take();
    ASSERT_EQ(out.size(), 1u);
    const Out& sa = out[0];
    EXPECT_TRUE(sa.checksumsHold());
    EXPECT_EQ(sa.flags(), SYN | ACK);
    EXPECT_EQ(sa.ack(), 1001u);
    EXPECT_EQ(sa.src(), kFar);
    EXPECT_EQ(sa.sport(), 80);
    // This is the default receive buffer of 32768 bytes, sent with a shift of 0.
    EXPECT_EQ(sa.window(), 32768);
    // Twenty bytes past the TCP header's start the options begin. The first four are the MSS
    // option, with 0x05b4 for 1460, and the next three are a window scale of 0. The proxy states
    // its own shift there and does not echo the guest's 2.
    const size_t o = sa.l4() + 20;
    EXPECT_EQ(Bytes(sa.frame.begin() + long(o), sa.frame.begin() + long(o) + 7), (Bytes{2, 4, 0x05, 0xb4, 3, 3, 0}));
}

TEST(UserNetTcp, ConnectFailuresReachTheGuest) {
    struct Case {
        const char* what;
        int state;
        bool atOnce;
        bool reset; // else ICMP host unreachable, or nothing for a time-out
        bool icmp;
    } cases[] = {
        {"refused at once", kRefused, true, true, false},
        {"refused later", kRefused, false, true, false},
        {"socket error", kError, false, true, false},
        {"unreachable", kUnreachable, false, false, true},
        {"timed out", kTimedOut, false, false, false},
    };
    for (const auto& c : cases) {
        Tcp t;
        // The socket is already refused when the proxy opens it, so the reset has to come out of
        // seg() itself, without a pass.
        if (c.atOnce) t.world.initialTcpState = c.state;
        auto out = t.seg(SYN, {}, 65535, mssAndScale(1460, 0));
        if (!c.atOnce) {
            EXPECT_TRUE(out.empty());
            t.world.finishConnect(t.host(), c.state);
            t.world.pass();
            out = t.world.take();
        }
        EXPECT_TRUE(t.stack.tcp.table.empty()) << c.what;
        EXPECT_TRUE(t.world.tcp.empty()) << c.what;
        // A timed-out connect removes the connection and the socket like the other failures, but
        // the guest hears nothing.
        if (!c.reset && !c.icmp) {
            EXPECT_TRUE(out.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_TRUE(out[0].checksumsHold());
        if (c.reset) {
            EXPECT_EQ(out[0].flags(), RST | ACK) << c.what;
            // No sequence number of the proxy's own has been sent yet, so the reset uses 0. It
            // acknowledges 1001, the SYN at 1000 plus one, because a guest still waiting for its
            // SYN-ACK accepts a reset only if it acknowledges that SYN.
            EXPECT_EQ(out[0].seq(), 0u);
            EXPECT_EQ(out[0].ack(), 1001u);
        } else {
            EXPECT_EQ(out[0].proto(), 1);
            EXPECT_EQ(out[0].src(), kGateway);
            // ICMP type 3 with code 1 is host unreachable.
            EXPECT_EQ(out[0].payload()[0], 3);
            EXPECT_EQ(out[0].payload()[1], 1);
            // Skips 8 bytes of ICMP header and 20 of the quoted IP header; 2 bytes further lies
            // the TCP destination port.
            EXPECT_EQ(get16(out[0].payload(), 8 + 20 + 2), 80) << "quotes the SYN";
        }
    }
}

TEST(UserNetTcp, SegmentsThatOpenNothingAreReset) {
    struct Case {
        const char* what;
        uint32_t dst;
        uint16_t dport;
        unsigned flags;
        unsigned rflags;
        // The acknowledgement follows from the SYN flag: cases with SYN expect 1001, the others 0.
        uint32_t rseq, rack;
    } cases[] = {
        {"SYN to the gateway", kGateway, 80, SYN, RST | ACK, 0, 1001},
        {"SYN to a guest address", ip(172, 20, 51, 9), 22, SYN, RST | ACK, 0, 1001},
        {"SYN-ACK unknown", kFar, 80, SYN | ACK, RST | ACK, 555, 1001},
        {"ACK unknown", kFar, 80, ACK, RST, 555, 0},
        {"FIN unknown", kFar, 80, FIN, RST, 0, 0},
        {"the platform's own listener", ip(127, 0, 0, 1), 9000, SYN, RST | ACK, 0, 1001},
    };
    for (const auto& c : cases) {
        Tcp t;
        t.world.ownListeners.push_back({ip(127, 0, 0, 1), 9000});
        t.far = c.dst;
        t.dport = c.dport;
        // Every segment carries 555 in its acknowledgement field, but the reply takes it as its
        // sequence number only when the ACK flag is set. That is why the SYN and FIN cases expect
        // 0 and the two with ACK expect 555.
        t.netSeq = 555;
        auto out = t.seg(c.flags);
        EXPECT_TRUE(t.world.tcp.empty()) << c.what;
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_TRUE(out[0].checksumsHold());
        EXPECT_EQ(out[0].flags(), c.rflags) << c.what;
        EXPECT_EQ(out[0].seq(), c.rseq) << c.what;
        EXPECT_EQ(out[0].ack(), c.rack) << c.what;
        EXPECT_EQ(out[0].window(), 0);
    }
}

TEST(UserNetTcp, MalformedSegmentsAreDroppedWithoutReply) {
    Tcp t;
    TcpSeg s;
    // Five one-byte paddings come first, then an MSS option that claims four bytes where three
    // remain. The parser must drop the segment and not read past the header.
    s.options = {1, 1, 1, 1, 1, 2, 4, 5};  // MSS with three bytes left
    Bytes cut = tcp(kGuest, kFar, s);
    Bytes badSum = tcp(kGuest, kFar, TcpSeg{});
    // Byte 16 is the high byte of the TCP checksum.
    badSum[16] ^= 1;
    Bytes shortOffset = tcp(kGuest, kFar, TcpSeg{});
    shortOffset[12] = 0x40;
    for (const Bytes& seg : {cut, badSum, shortOffset, Bytes(12, 0)}) {
        t.input(ipFrame(kGuest, kFar, 6, seg));
        EXPECT_TRUE(t.world.take().empty());
        EXPECT_TRUE(t.world.tcp.empty());
    }
    // A window scale of 20 is taken as 14.
    t.seg(SYN, {}, 0, {3, 3, 20, 0});
    EXPECT_EQ(t.host()->buffer, 0) << "a zero window scaled is still 0";
    EXPECT_EQ(t.conn()->peer_shift, 14u);
    EXPECT_EQ(t.conn()->peer_mss, 536u) << "no MSS option: 536";
}

TEST(UserNetTcp, GuestDataReachesTheHostOnPushOrAfterTheForwardWait) {
    Tcp t;
    t.establish();
    // The acknowledgement timer starts when the data arrives, so the clock is set before the
    // segment and the deadline is 100 + 18 = 118.
    t.world.clock = 100;
    EXPECT_TRUE(t.seg(ACK | PSH, {'a', 'b'}).empty()) << "the acknowledgement is delayed";
    t.world.pass();
    EXPECT_EQ(t.host()->written, (Bytes{'a', 'b'}));
    EXPECT_TRUE(t.at(117).empty());
    auto ack = t.at(118);
    ASSERT_EQ(ack.size(), 1u) << "delayed acknowledgement after 18 ms";
    EXPECT_EQ(ack[0].flags(), ACK);
    // The handshake ends at 1001 and two bytes follow, so the acknowledgement is 1003.
    EXPECT_EQ(ack[0].ack(), t.guestSeq);

    t.world.clock = 200;
    t.seg(ACK, {'c'});
    t.world.pass();
    EXPECT_EQ(t.host()->written.size(), 2u) << "no PSH: held";
    t.at(207);
    EXPECT_EQ(t.host()->written.size(), 2u);
    t.at(208);
    EXPECT_EQ(t.host()->written, (Bytes{'a', 'b', 'c'})) << "forwarded after 8 ms";
}

// The host socket's buffers are the window of the guest's SYN scaled by its shift, as it is.
TEST(UserNetTcp, TheHostBufferIsTheGuestsScaledWindow) {
    struct Case {
        uint16_t window;
        uint8_t scale;
        // Kept as a signed int: the largest case, 65535 << 14, is 1073725440 and still fits.
        int buffer;
    } cases[] = {{1000, 0, 1000}, {0, 0, 0}, {65535, 2, 262140}, {65535, 14, 1073725440}};
    for (const Case& c : cases) {
        Tcp t;
        t.seg(SYN, {}, c.window, mssAndScale(1460, c.scale));
        ASSERT_NE(t.host(), nullptr);
        EXPECT_EQ(t.host()->buffer, c.buffer) << c.window << " << " << int(c.scale);
    }
}

TEST(UserNetTcp, OptionsChangeTheTimersAndBuffers) {
    struct Case {
        // Names and values alternate. "off" acknowledges at once, a number sets the delay in
        // milliseconds and "true" keeps 18. A buffer of 100 is raised to 256 and 2g is cut to
        // 536870912. An unreadable value, or a name with a trailing space, leaves the default in
        // place.
        std::vector<std::string> options;
        uint64_t ackAfter; // 0: at once
        uint32_t recvBuffer, sendBuffer;
        int shift;
    } cases[] = {
        {{}, 18, 32768, 32768, 0},
        {{"tcp.dack", "off"}, 0, 32768, 32768, 0},
        {{"tcp.dack", "1"}, 1, 32768, 32768, 0},
        {{"tcp.dack", "true", "tcp.recv_buffer", "100"}, 18, 256, 32768, 0},
        {{"tcp.recv_buffer", "64k", "tcp.send_buffer", "2g"}, 18, 65536, 536870912, 14},
        {{"tcp.recv_buffer", "abc", "tcp.send_buffer ", "1m"}, 18, 32768, 32768, 0},
    };
    for (const auto& c : cases) {
        Tcp t(0, c.options);
        t.establish();
        EXPECT_EQ(t.conn()->recv_buffer, c.recvBuffer);
        EXPECT_EQ(t.conn()->send_buffer, c.sendBuffer);
        EXPECT_EQ(t.conn()->window_shift, c.shift);
        auto out = t.seg(ACK | PSH, {'x'});
        // Without the delay the acknowledgement is already in what seg() returned. For the other
        // cases establish() has left the clock at 0, so ackAfter can be used directly as an
        // absolute time.
        if (c.ackAfter == 0) {
            ASSERT_EQ(out.size(), 1u);
            continue;
        }
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(t.at(c.ackAfter - 1).empty());
        EXPECT_EQ(t.at(c.ackAfter).size(), 1u);
    }
    // With the big-window offload the shift is 3 and the first window is 262144 >> 3.
    Tcp big(1);
    big.seg(SYN, {}, 65535, mssAndScale(1460, 0));
    big.world.finishConnect(big.host(), kConnected);
    big.world.pass();
    auto out = big.world.take();
    ASSERT_EQ(out.size(), 1u);
    // 262144 >> 3 is 32768, the same field value that the default buffer gives with a shift of 0.
    EXPECT_EQ(out[0].window(), 32768);
    // 4g is 2^32, one more than 32 bits can hold, and gives 0.
    EXPECT_EQ(TCP::parse_size("4g"), 0u);
}

TEST(UserNetTcp, HostDataIsRetransmittedUntilAcknowledged) {
    Tcp t;
    t.establish();
    t.host()->incoming = {'h', 'e', 'l', 'l', 'o'};
    auto out = t.at(0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), PSH | ACK);
    EXPECT_EQ(out[0].seq(), t.netSeq);
    EXPECT_EQ(out[0].payload(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    // The wait starts at 3000 ms and doubles after each repeat: 3000, then 6000 more to 9000, then
    // 12000 more to 21000.
    const uint64_t times[] = {3000, 9000, 21000};
    uint64_t last = 0;
    for (uint64_t when : times) {
        EXPECT_TRUE(t.at(when - 1).empty());
        auto again = t.at(when);
        ASSERT_EQ(again.size(), 1u) << when;
        EXPECT_EQ(again[0].seq(), t.netSeq);
        last = when;
    }
    // Acknowledging all five bytes leaves nothing outstanding, so the timer must stop and not
    // merely start again. The long jump at the end would show a late repeat.
    t.netSeq += 5;
    t.world.clock = last + 10;
    t.seg(ACK);
    EXPECT_FALSE(t.conn()->rto_running);
    EXPECT_TRUE(t.at(last + 100000).empty());
}

TEST(UserNetTcp, SixTimeOutsGiveTheConnectionUp) {
    Tcp t;
    t.establish();
    t.host()->incoming = {'x'};
    t.at(0);
    uint64_t when = 0;
    for (int i = 0; i < 6; ++i) {
        // The repeats fall at 3000, 9000, 21000, 45000, 93000 and 189000 ms.
        when += uint64_t(3000) << i;
        EXPECT_EQ(t.at(when).size(), 1u) << i;
    }
    // The seventh wait is 192000 ms and ends at 381000. No repeat follows it: the connection and
    // its socket go, and the guest is not sent a reset.
    when += uint64_t(3000) << 6;
    EXPECT_TRUE(t.at(when).empty());
    EXPECT_TRUE(t.stack.tcp.table.empty());
    EXPECT_TRUE(t.world.tcp.empty());
}

TEST(UserNetTcp, ZeroWindowProbesEvery100ms) {
    Tcp t;
    t.establish();
    t.world.clock = 1000;
    // The guest had offered 65535 bytes, and this acknowledgement closes the window at 1000. Host
    // data that arrives from now on has to wait, and the probes count from this time.
    t.seg(ACK, {}, 0);
    t.host()->incoming = Bytes(10, 'z');
    EXPECT_TRUE(t.at(1000).empty()) << "no room at the guest";
    for (uint64_t when : {1100, 1200}) {
        auto p = t.at(when);
        ASSERT_EQ(p.size(), 1u) << when;
        // netSeq is the first byte the guest still waits for, so the probe's number is one it has
        // already acknowledged, although the payload is new data.
        EXPECT_EQ(p[0].seq(), t.netSeq - 1) << "probes lie just before the window";
        EXPECT_EQ(p[0].flags(), PSH | ACK);
        EXPECT_EQ(p[0].payload(), Bytes(1, 'z')) << "the first waiting byte";
    }
    t.world.clock = 1250;
    // The opened window releases the data within seg(), without waiting for the next probe at
    // 1300. All ten bytes are still there, so the probes used none of them up.
    auto out = t.seg(ACK, {}, 65535);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].payload(), Bytes(10, 'z'));
}

TEST(UserNetTcp, BothSidesCloseThenTimeWait) {
    Tcp t;
    t.establish();
    // The host side closes first, so the proxy is the one that sends the first FIN and later has
    // to wait out the closing time.
    t.host()->eof = true;
    auto fin = t.at(0);
    ASSERT_EQ(fin.size(), 1u);
    EXPECT_EQ(fin[0].flags(), FIN | ACK);
    EXPECT_EQ(fin[0].seq(), t.netSeq);
    EXPECT_EQ(t.at(3000).size(), 1u) << "FIN sent again";
    // The FIN took one sequence number, and the guest's next acknowledgement must cover it.
    t.netSeq += 1;
    t.world.clock = 3500;
    t.seg(ACK);
    EXPECT_TRUE(t.conn()->fin_acked);
    // The guest's FIN is acknowledged at once, unlike pushed data, which waits 18 ms.
    auto ack = t.seg(FIN | ACK);
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].ack(), t.guestSeq);
    EXPECT_TRUE(t.host()->shut);
    EXPECT_TRUE(t.conn()->time_wait);
    // The wait counts from the guest's FIN at 3500. The entry is still there at 123499 and gone at
    // 123500.
    t.at(3500 + 119999);
    EXPECT_EQ(t.stack.tcp.table.size(), 1u);
    t.at(3500 + 120000);
    EXPECT_TRUE(t.stack.tcp.table.empty());
}

TEST(UserNetTcp, AFinAtTheNextByteIsTakenEvenWhenItsDataIsOld) {
    struct Case {
        const char* what;
        // The next expected byte is 1004. With 3 the data covers 1001 to 1003 and the FIN lands on
        // 1004; with 4 the FIN lands on 1003, which is already past; with -2 the segment starts at
        // 1006 and leaves a gap.
        int32_t back;  // how far before the next byte the segment starts
        bool taken;
    } cases[] = {{"all old, FIN at the next byte", 3, true},
                 {"old data ending short of the next byte", 4, false},
                 {"behind a gap", -2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tcp t;
        t.establish();
        t.seg(ACK | PSH, {'a', 'b', 'c'});
        t.world.pass();
        ASSERT_EQ(t.host()->written, (Bytes{'a', 'b', 'c'}));
        const uint32_t next = t.guestSeq;
        // Unsigned arithmetic wraps, so subtracting the converted -2 moves the start two bytes
        // forward.
        t.guestSeq = next - uint32_t(c.back);
        auto out = t.seg(ACK | PSH | FIN, {'a', 'b', 'c'});
        ASSERT_FALSE(out.empty()) << "dropped data gets an immediate reply";
        EXPECT_EQ(t.conn()->fin_received, c.taken);
        EXPECT_EQ(t.host()->shut, c.taken);
        // A FIN that is taken counts as one more byte, so the reply acknowledges 1005, otherwise
        // 1004 again.
        EXPECT_EQ(out.back().ack(), next + (c.taken ? 1 : 0));
        EXPECT_EQ(t.host()->written, (Bytes{'a', 'b', 'c'})) << "old bytes are not written twice";
    }
}

TEST(UserNetTcp, FinBehindWaitingDataIsAcknowledgedAfterTheWrite) {
    Tcp t;
    t.establish();
    // With the socket blocked, the byte stays in the proxy and the FIN behind it must wait.
    // Shutting the host side now would lose the byte.
    t.host()->writable = false;
    t.seg(ACK | PSH | FIN, {'d'});
    t.world.pass();
    EXPECT_FALSE(t.host()->shut);
    // The sum is 1001, the number of the waiting byte itself.
    EXPECT_EQ(t.conn()->rcv_base, 1001u + 1u - 1u + 0u) << "nothing acknowledged yet";
    // Discards what was sent while the socket was blocked, so that the last check sees only frames
    // from after the write.
    t.world.take();
    t.host()->writable = true;
    t.world.pass();
    EXPECT_TRUE(t.host()->shut);
    auto out = t.world.take();
    ASSERT_FALSE(out.empty());
    // One byte and the FIN bring this to 1003, so a single acknowledgement covers both.
    EXPECT_EQ(out.back().ack(), t.guestSeq);
}

TEST(UserNetTcp, AcceptedResetsAndUnreachables) {
    {
        Tcp t;
        t.establish();
        // This lies far beyond the 32768 bytes the proxy offers. An RST does not move guestSeq, so
        // subtracting the same amount later restores the exact next byte.
        t.guestSeq += 100000;
        EXPECT_TRUE(t.seg(RST).empty());
        EXPECT_EQ(t.stack.tcp.table.size(), 1u) << "outside the window: ignored";
        t.guestSeq -= 100000;
        t.seg(RST);
        EXPECT_TRUE(t.stack.tcp.table.empty());
        EXPECT_TRUE(t.world.tcp.empty());
    }
    {
        Tcp t;
        t.establish();
        // The addresses and ports are given as the guest sent them: its own address and port 40000
        // first, then the far end.
        t.stack.tcp.on_unreachable(kGuest, kFar, 40000, 80);
        EXPECT_TRUE(t.stack.tcp.table.empty());
    }
}

TEST(UserNetTcp, ForwardedConnectionsAndTheirTwins) {
    Tcp t;
    // An incoming connection has no guest SYN to open its socket, so the test builds one, marks it
    // connected and lists it in the world by hand. The receiver can be set only after
    // accept_forwarded() has returned the connection.
    auto* a = new FakeTcp(t.world, nullptr, 0, 0, 0);
    a->st = kConnected;
    t.world.tcp.push_back(a);
    TCP::connection* first = t.stack.tcp.accept_forwarded(kAlias, kGuest, 50000, 80, a);
    ASSERT_NE(first, nullptr);
    a->receiver = first;
    auto out = t.world.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), SYN);
    EXPECT_EQ(out[0].src(), kAlias);
    EXPECT_EQ(out[0].dport(), 80);

    // The same key again: the older connection goes first, the newer keeps the entry.
    auto* b = new FakeTcp(t.world, nullptr, 0, 0, 0);
    b->st = kConnected;
    t.world.tcp.push_back(b);
    // The new connection takes over the table entry, and the older one's socket has left the world
    // by the time this returns. Neither a nor first is used again after this point.
    TCP::connection* second = t.stack.tcp.accept_forwarded(kAlias, kGuest, 50000, 80, b);
    b->receiver = second;
    ASSERT_EQ(t.stack.tcp.table.size(), 1u);
    EXPECT_EQ(t.stack.tcp.table.begin()->second, second);
    EXPECT_EQ(t.world.tcp.size(), 1u);
    t.world.take();

    // The guest answers with its SYN-ACK; data flows into the host socket.
    t.far = kAlias;
    // The guest is now the server, so its port is 80 and the far end is the alias with port 50000.
    t.sport = 80;
    t.dport = 50000;
    // The guest's SYN-ACK must acknowledge the proxy's SYN, which takes one number past snd_una.
    t.netSeq = second->snd_una + 1;
    t.seg(SYN | ACK, {}, 65535, mssAndScale(1460, 0));
    EXPECT_TRUE(second->established);
    t.seg(ACK | PSH, {'o', 'k'});
    t.world.pass();
    EXPECT_EQ(b->written, (Bytes{'o', 'k'}));
}

TEST(UserNetTcp, UrgentDataBothWays) {
    Tcp t;
    t.establish();
    t.host()->incoming = {'a', 'b'};
    t.host()->oob = '!';
    auto out = t.at(0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload(), (Bytes{'a', 'b', '!'}));
    EXPECT_TRUE(out[0].flags() & URG);
    EXPECT_EQ(out[0].urgent(), 3) << "just past the urgent byte";

    // seg() has no way to set the urgent pointer, so the segment is built by hand. guestSeq is not
    // advanced by it; a further seg() in this test would have to add the four bytes first.
    TcpSeg s;
    s.sport = t.sport;
    s.dport = t.dport;
    s.seq = t.guestSeq;
    s.ack = t.netSeq + 3;
    s.flags = ACK | PSH | URG;
    // The pointer counts from the start of the segment and covers x, y and z. The w behind it is
    // ordinary data and goes out in a separate send.
    s.urgent = 3;
    s.data = {'x', 'y', 'z', 'w'};
    t.input(ipFrame(kGuest, kFar, 6, tcp(kGuest, kFar, s)));
    t.world.pass();
    t.world.pass();
    EXPECT_EQ(t.host()->written, (Bytes{'x', 'y', 'z', 'w'}));
    ASSERT_GE(t.host()->sendFlags.size(), 2u);
    EXPECT_EQ(t.host()->sendFlags[0], 1) << "the urgent part goes out of band";
    EXPECT_EQ(t.host()->sendFlags[1], 0);
}

// Host data grows the buffer towards the guest by four at each read; what goes out never exceeds
// the segment size or the guest's window, and is never fragmented.
TEST(UserNetTcp, SegmentSizesFollowTheGuestAndTheOffloads) {
    struct Case {
        const char* what;
        unsigned offload;
        uint16_t mss, window;
        // delivered is the smaller of what the host sent and what the window allows: 2500 bytes
        // fit whole, 1500 are cut to 1000 and 70000 to 65535.
        size_t bytes, maxSegment, delivered;
        bool oneByteLast;
    } cases[] = {
        {"guest MSS", 0, 1000, 65535, 2500, 1000, 2500, false},
        {"window below one MSS: a one-byte segment ends the burst", 0, 1460, 1000, 1500, 1000, 1000, true},
        {"large segments", 4, 1460, 65535, 70000, 65464, 65535, false},
    };
    for (const auto& c : cases) {
        Tcp t(c.offload);
        t.seg(SYN, {}, c.window, mssAndScale(c.mss, 0));
        t.world.finishConnect(t.host(), kConnected);
        t.world.pass();
        // The handshake is written out because establish() offers a fixed MSS of 1460.
        t.netSeq = t.world.take().at(0).seq() + 1;
        t.seg(ACK, {}, c.window);
        t.host()->incoming = Bytes(c.bytes, 'd');
        auto out = t.at(0);
        ASSERT_FALSE(out.empty()) << c.what;
        uint32_t end = t.netSeq;
        for (auto& f : out) {
            const size_t n = f.payload().size();
            EXPECT_LE(n, c.maxSegment) << c.what;
            // The mask takes in the more-fragments bit and the offset but leaves out the
            // don't-fragment bit, which may be set.
            EXPECT_EQ(f.fragment() & 0x3fff, 0) << c.what;
            EXPECT_TRUE(f.checksumsHold()) << c.what;
            // The signed difference stays right when sequence numbers wrap, and a segment that
            // repeats old bytes does not move the end.
            if (int32_t(f.seq() + uint32_t(n) - end) > 0) end = f.seq() + uint32_t(n);
        }
        EXPECT_EQ(end - t.netSeq, c.delivered) << c.what;
        if (c.oneByteLast) {
            EXPECT_EQ(out.back().payload().size(), 1u) << c.what;
            EXPECT_EQ(out.back().seq(), t.netSeq + 999) << "repeats the last byte sent";
        }
    }
}

TEST(UserNetTcp, ConnectionsAreCapped) {
    Tcp t;
    t.stack.limits.tcpConnections = 2;
    for (uint16_t p = 1; p <= 3; ++p) {
        t.sport = p;
        t.guestSeq = 1000;
        auto out = t.seg(SYN);
        // The first two connects are still pending and already count towards the limit. The third
        // SYN is answered with a reset at once and opens no host socket.
        EXPECT_EQ(out.size(), p <= 2 ? 0u : 1u);
        if (p > 2 && !out.empty()) { EXPECT_EQ(out[0].flags(), RST | ACK); }
    }
    EXPECT_EQ(t.world.tcp.size(), 2u);
}

} // namespace
