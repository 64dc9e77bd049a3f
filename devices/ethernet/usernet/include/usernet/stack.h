// The protocol stack of the user-mode network: the other member of the guest's private subnet.
// It answers ARP, DHCP and ping for its own addresses, relays DNS to the host's nameservers and
// proxies the guest's TCP and UDP traffic through host sockets. One stack per start of the
// network; everything runs on the backend's thread. Addresses are host-order uint32.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "usernet/packet.h"
#include "usernet/world.h"

namespace UserNetProxy {

using MAC = std::array<uint8_t, 6>;
constexpr MAC kBroadcastMac = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Guest-driven resources are capped; past a cap new ones are refused.
struct Limits {
    size_t arpEntries = 256;
    size_t reassemblies = 16;
    size_t udpFlows = 256;
    size_t tcpConnections = 1024;
};

class Stack;
class IPv4;
class TCP;
class UDP;
class DHCPv4;

class Ethernet {
public:
    explicit Ethernet(Stack& s) : s_(s) {}
    void input(PacketCursor& frame);
    void send(const MAC& source, const MAC& destination, uint16_t ethertype, const PacketBuffer& payload);
    int mtu = 1500;
    MAC mac = {0x02, 0x3a, 0x7c, 0xef, 0xff, 0xff};

private:
    Stack& s_;
};

class ARP {
public:
    explicit ARP(Stack& s) : s_(s) {}
    void input(PacketCursor& packet);
    void send(uint16_t opcode, uint32_t sender_ip, const MAC& target, uint32_t target_ip);
    void request(uint32_t sender_ip, uint32_t target_ip);
    void output(uint32_t sender_ip, uint32_t destination, uint16_t ethertype, const std::vector<PacketBuffer>& packets);
    std::map<uint32_t, MAC> cache;

private:
    Stack& s_;
};

// The fragments of one datagram: source and destination address and identification; the
// protocol is not part of the key.
struct FragmentKey {
    uint32_t source = 0, destination = 0;
    uint16_t identification = 0;
    bool operator<(const FragmentKey& o) const {
        return std::tie(source, destination, identification) < std::tie(o.source, o.destination, o.identification);
    }
};

struct ReassemblyBuffer {
    std::vector<uint8_t> data = std::vector<uint8_t>(65536);
    std::vector<uint8_t> marks = std::vector<uint8_t>(65536);
    int total = 65537;
    uint64_t deadline = ~uint64_t(0);
};

class IPv4 {
public:
    explicit IPv4(Stack& s) : s_(s) {}
    void input(PacketCursor& packet);
    void send(uint32_t source, uint32_t destination, uint8_t protocol, const PacketBuffer& payload, bool may_fragment);
    void set_subnet(uint32_t network, int prefix);
    // 0 outside, 1 broadcast, 2 service, 3 guest.
    int classify(uint32_t address) const;
    // False (with nothing recorded) when the next service address would fall into the DHCP pool.
    bool add_nameserver(uint32_t host_nameserver);
    bool map_nameserver(uint32_t virtual_address, uint32_t* host_nameserver) const;
    bool unmap_nameserver(uint32_t host_nameserver, uint32_t* virtual_address) const;
    bool nameserver_address(int index, uint32_t* address) const;
    // Drops reassemblies whose deadline has passed (every pass of the loop).
    void expire(uint64_t now);

    std::vector<std::string> options;
    uint16_t identification = 0;
    std::map<FragmentKey, std::unique_ptr<ReassemblyBuffer>> reassembly;
    uint32_t network = 0, broadcast = 0, size = 0, netmask = 0, lowest = 0;
    uint32_t gateway = 0, host_alias = 0;
    std::vector<uint32_t> nameservers, virtual_nameservers;

private:
    Stack& s_;
};

class ICMPv4 {
public:
    explicit ICMPv4(Stack& s) : s_(s) {}
    void input(PacketCursor& message, uint32_t source, uint32_t destination, const SavedHeader& saved);
    // 0 time exceeded, 1 host unreachable, 2 protocol unreachable.
    void send_error(int kind, const SavedHeader& offending, uint32_t source);
    void send(PacketBuffer& message, uint32_t source, uint32_t destination);
    static void write_header(PacketBuffer& b, uint8_t type, uint8_t code);

private:
    Stack& s_;
};

class UDP {
public:
    class connection : public socket_callback_receiver {
    public:
        connection(UDP& layer, uint32_t guest_addr, uint32_t guest_port, bool is_dns);
        ~connection() override;
        void on_connected() override {}
        void on_readable(bool urgent) override;
        void on_writable() override {}
        void on_timer() override;
        bool wants_read() override { return true; }
        bool wants_write() override { return false; }
        bool next_deadline(uint64_t* when) override {
            *when = last_active + 300000;
            return true;
        }

        UDP& layer;
        uint32_t guest_addr, guest_port;
        bool is_dns;
        std::unique_ptr<host_udp_socket> socket;
        uint64_t last_active = 0;
    };

    explicit UDP(Stack& s) : s_(s) {}
    ~UDP();
    void input(PacketCursor& packet, uint32_t src, uint32_t dst);
    void send_datagram(uint32_t src, uint32_t dst, uint16_t src_port, uint16_t dst_port, const uint8_t* data,
                       unsigned length);
    bool may_fragment = true;
    std::map<std::pair<uint32_t, uint32_t>, connection*> flows;
    Stack& stack() { return s_; }

private:
    Stack& s_;
};

class DHCPv4 {
public:
    struct Lease {
        uint32_t address = 0;
        MAC client{};
        bool declined = false;
        uint64_t expiry = 0;
    };
    explicit DHCPv4(Stack& s) : s_(s) {}
    void input(PacketCursor& message, uint32_t source, uint32_t destination);
    void reply(uint8_t type, uint32_t xid, const MAC& client, uint32_t option_bits, uint32_t destination,
               uint32_t relay, uint32_t given_address);
    void set_pool(uint32_t first, uint32_t count) {
        first_ = first;
        count_ = count;
    }
    void write_search_option(PacketBuffer& b) const;
    std::map<uint32_t, Lease> leases;
    uint32_t first() const { return first_; }
    uint32_t count() const { return count_; }

private:
    Stack& s_;
    uint32_t first_ = 0, count_ = 0;
};

class TCP {
public:
    struct Key {
        uint32_t guest_addr, remote_addr, guest_port, remote_port;
        bool operator<(const Key& o) const {
            return std::tie(guest_addr, remote_addr, guest_port, remote_port) <
                   std::tie(o.guest_addr, o.remote_addr, o.guest_port, o.remote_port);
        }
    };

    class connection : public socket_callback_receiver {
    public:
        connection(TCP& layer, uint32_t guest_addr, uint32_t remote_addr, uint32_t guest_port, uint32_t remote_port);
        ~connection() override;
        void apply_options(const std::vector<std::string>& options);
        void process_segment(unsigned flags, uint32_t seq, uint32_t ack, uint32_t urgent_seq, unsigned window,
                             unsigned mss, unsigned wscale, PacketCursor& payload, const SavedHeader& prefix);
        // False when the connection has been destroyed.
        bool output(unsigned reason);
        void destroy();

        void on_connected() override;
        void on_readable(bool urgent) override;
        void on_writable() override;
        void on_timer() override;
        bool wants_read() override;
        bool wants_write() override { return push; }
        bool next_deadline(uint64_t* when) override;

        Key key() const { return {guest_addr, remote_addr, guest_port, remote_port}; }

        TCP& layer;
        uint32_t guest_addr, remote_addr, guest_port, remote_port;
        std::unique_ptr<host_tcp_socket> socket;
        SavedHeader last_segment;
        std::vector<uint8_t> to_guest = std::vector<uint8_t>(256);
        uint32_t recv_buffer = 0, snd_una = 0, urgent_end = 0;
        bool established = false, host_eof = false, fin_acked = false;
        uint32_t peer_window = 4, peer_mss = 536, segment_size = 536;
        int window_shift = 0;
        uint32_t buffered = 0, high_water = 0, sent = 0;
        std::vector<uint8_t> to_host = std::vector<uint8_t>(256);
        uint32_t send_buffer = 0, last_ack_sent = 0, rcv_base = 0, pending = 0, urgent_len = 0,
                 advertised_window = 0;
        bool syn_received = false, fin_received = false, host_shut = false;
        uint32_t peer_shift = 0;
        bool rto_running = false;
        uint64_t rto_start = 0;
        int retries = 0;
        bool retransmitting = false;
        uint32_t inflight_limit = 0;
        bool dack_enabled = true, dack_pending = false;
        uint64_t dack_deadline = 0, dack_delay = 18;
        bool push = false;
        uint64_t forward_deadline = 0, forward_wait = 8;
        bool time_wait = false;
        uint64_t time_wait_end = 0, probe_deadline = 0;

    private:
        void send(uint32_t seq, unsigned flags, const uint8_t* data, int length) {
            send(seq, flags, data, length, int32_t(seq - snd_una));
        }
        // `offset`: where the data lies in to_guest, which decides the urgent flag.
        void send(uint32_t seq, unsigned flags, const uint8_t* data, int length, int32_t offset);
        void start_rto();
        void closing_check();
    };

    explicit TCP(Stack& s);
    ~TCP();
    void input(PacketCursor& packet, uint32_t src, uint32_t dst, const SavedHeader& prefix);
    connection* accept_forwarded(uint32_t remote_addr, uint32_t guest_addr, uint32_t remote_port, uint32_t guest_port,
                                 host_tcp_socket* socket);
    void on_unreachable(uint32_t guest_addr, uint32_t remote_addr, uint32_t guest_port, uint32_t remote_port);
    void send_segment(uint32_t src, uint32_t dst, uint32_t src_port, uint32_t dst_port, uint32_t seq, uint32_t ack,
                      unsigned flags, unsigned window, unsigned urgent, const uint8_t* data, int length,
                      int window_shift);
    static uint32_t parse_size(const std::string& value);

    bool big_window = false, large_segments = false;
    std::map<Key, connection*> table;
    Stack& stack() { return s_; }

private:
    void reset_reply(uint32_t src, uint32_t dst, uint32_t sport, uint32_t dport, unsigned flags, uint32_t seq,
                     uint32_t ack);
    Stack& s_;
};

enum TcpFlags : unsigned { FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10, URG = 0x20 };

class Stack {
public:
    Stack(real_world_interface& world, unsigned offload, Limits limits = {});
    ~Stack();
    real_world_interface& world;
    Limits limits;
    Ethernet ethernet;
    ARP arp;
    IPv4 ipv4;
    ICMPv4 icmp;
    TCP tcp;
    UDP udp;
    DHCPv4 dhcp;
    std::vector<std::string> search;
};

// Host resolver file: nameservers (IPv4 only; other lines are skipped) and the last search list.
struct ResolverConfig {
    std::vector<uint32_t> nameservers;
    std::vector<std::string> search;
};
ResolverConfig parseResolver(const std::string& text);
// Applies it to a stack whose subnet is set; returns the nameservers left out (no room above the pool).
std::vector<uint32_t> applyResolver(Stack& stack, const ResolverConfig& config);

} // namespace UserNetProxy
