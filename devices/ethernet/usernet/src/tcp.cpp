// The TCP proxy: guest connections ended here and spliced to host sockets, with their options,
// segment input, output, host-socket events and timers.
#include <algorithm>
#include <cstdlib>

#include "usernet/stack.h"

namespace UserNetProxy {

namespace {
// Guest TCP connections end here, and their bytes are carried to and from a host socket. input
// finds or opens the connection for a segment, and process_segment takes its RST, SYN, ACK, data
// and FIN in that order. Guest data waits in to_host until on_writable hands it over; host data
// waits in to_guest, filled by on_readable and cut into segments by output. Offsets into to_guest
// count from snd_una, those into to_host from rcv_base. output can delete the connection, so a
// caller that goes on must first see true.
bool le(uint32_t a, uint32_t b) { return int32_t(b - a) >= 0; }
// The signed distance keeps the order across the wrap: 0x10 is 0x20 after 0xfffffff0. It holds
// only for numbers less than 2^31 apart.
bool lt(uint32_t a, uint32_t b) { return int32_t(b - a) > 0; }
constexpr uint64_t kTimeWait = 120000;
constexpr uint64_t kProbe = 100;
constexpr int kMsgOob = 1;

// Zero stays zero, which apply_options reads as no value. The upper bound is 2^29, which a window
// shift of 14 brings down to 32768, within the 16-bit field.
uint32_t clampBuffer(uint32_t v) { return v == 0 ? 0 : v < 256 ? 256 : v > 536870912 ? 536870912 : v; }
} // namespace

// ---- layer

TCP::TCP(Stack& s) : s_(s) {}

TCP::~TCP() {
    while (!table.empty()) delete table.begin()->second;
}

// Returns 0 for a value that is empty, not positive or too large for 32 bits. The suffixes are
// binary: 64k gives 65536.
uint32_t TCP::parse_size(const std::string& value) {
    if (value.empty()) return 0;
    std::string v = value;
    int shift = 0;
    switch (v.back()) {
    case 'k': shift = 10; break;
    case 'm': shift = 20; break;
    case 'g': shift = 30; break;
    default: break;
    }
    if (shift) v.pop_back();
    const long long n = std::strtoll(v.c_str(), nullptr, 10);
    if (n <= 0 || n > 0xffffffffLL) return 0;
    const uint32_t r = uint32_t(uint64_t(n) << shift);
    // Shifting back shows lost bits: 4g becomes 2^32, is cut to 0, and 0 is not 4.
    return (uint64_t(r) >> shift) == uint64_t(n) ? r : 0;
}

void TCP::send_segment(uint32_t src, uint32_t dst, uint32_t sport, uint32_t dport, uint32_t seq, uint32_t ack,
                       unsigned flags, unsigned window, unsigned urgent, const uint8_t* data, int length,
                       int window_shift) {
    PacketBuffer b;
    b.u16(uint16_t(sport));
    b.u16(uint16_t(dport));
    b.u32(seq);
    b.u32(ack);
    // The header length is in 32-bit words: 5 for the plain 20 bytes, 7 on a SYN, whose options
    // add 8.
    b.u16(uint16_t(((flags & SYN) ? 7 : 5) << 12 | (flags & 0x3f)));
    b.u16(uint16_t(window > 0xffff ? 0xffff : window));
    b.u16(0);
    b.u16(uint16_t(urgent));
    if (flags & SYN) {
        b.u8(2);
        b.u8(4);
        b.u16(uint16_t(s_.ethernet.mtu - 40));
        b.u8(3);
        b.u8(3);
        b.u8(uint8_t(window_shift));
        b.u8(0);
    }
    b.append(data, length);
    b.put16(16, transport_checksum(src, dst, 6, b.data(), b.length()));
    s_.world.dump(b.data(), b.length(), "tcpout");
    s_.ipv4.send(src, dst, 6, b, !large_segments);
}

// The arguments describe the segment being answered, so both ends are swapped on sending. A plain
// SYN numbered 5000 gets RST and ACK acknowledging 5001; a segment with ACK but no SYN gets an RST
// numbered by its own acknowledgement.
void TCP::reset_reply(uint32_t src, uint32_t dst, uint32_t sport, uint32_t dport, unsigned flags, uint32_t seq,
                      uint32_t ack) {
    unsigned f = RST;
    uint32_t rseq = 0, rack = 0;
    if (flags & SYN) {
        f |= ACK;
        rack = seq + 1;
        if (flags & ACK) rseq = ack;
    } else if (flags & ACK) {
        rseq = ack;
    }
    send_segment(dst, src, dport, sport, rseq, rack, f, 0, 0, nullptr, 0, 0);
}

void TCP::input(PacketCursor& p, uint32_t src, uint32_t dst, const SavedHeader& prefix) {
    real_world_interface& w = s_.world;
    w.dump(p.data(), p.remaining(), "tcpin");
    IPv4& ip = s_.ipv4;
    if (dst == 0xffffffffu || dst == ip.broadcast) return;
    const int cls = ip.classify(dst);
    const uint8_t* seg = p.data();
    const int size = p.remaining();
    const uint16_t sport = p.u16(), dport = p.u16();
    const uint32_t seq = p.u32(), ack = p.u32();
    const uint16_t offFlags = p.u16(), window = p.u16();
    p.u16();
    const uint16_t urgent = p.u16();
    const int offset = (offFlags >> 12) * 4;
    const unsigned flags = offFlags & 0x3f;
    // Drops a claimed header length under 20 bytes, which would make optLen negative.
    if (offset <= 16) return;
    if (transport_checksum(src, dst, 6, seg, size) != 0) return;
    const int optLen = std::min(offset, size) - 20;
    PacketCursor opts(p.take(optLen), optLen);
    unsigned mss = 536, wscale = 0;
    while (opts.remaining() > 0) {
        const uint8_t kind = opts.data()[0];
        if (kind == 0) break;
        if (kind == 1) {
            opts.take(1);
        } else if (kind == 2) {
            const uint8_t* o = opts.take(4);
            mss = get16(o + 2);
        } else if (kind == 3) {
            wscale = std::min<unsigned>(opts.take(3)[2], 14);
        } else {
            opts.need(2);
            const int len = opts.data()[1];
            // The length counts the kind and length bytes themselves, so less than 2 is taken as
            // 2; a length of 0 would leave the loop standing still.
            opts.take(len <= 2 ? 2 : len);
        }
    }
    PacketCursor data(p.data(), p.remaining());
    auto it = table.find({src, dst, sport, dport});
    connection* c = it == table.end() ? nullptr : it->second;
    if (!c && (flags & (SYN | ACK)) == SYN) {
        uint32_t host = dst;
        // Class 0 addresses are dialled as they are; otherwise only port 53 opens, and only where
        // map_nameserver accepts the address. A refused target or a full table leaves c null, and
        // the guest gets a reset.
        const bool opens = cls == 0 || (dport == 53 && ip.map_nameserver(dst, &host));
        if (opens && !w.refuses(host, dport, "TCP") && table.size() < s_.limits.tcpConnections) {
            c = new connection(*this, src, dst, sport, dport);
            // At most 65535 << 14, below 2^31; the host bounds the buffers itself.
            const int buffer = int(uint32_t(window) << wscale);
            c->socket.reset(w.create_tcp_socket(host, dport, c, buffer));
        }
    }
    if (c) {
        c->process_segment(flags, seq, ack, seq + urgent, window, mss, wscale, data, prefix);
        return;
    }
    reset_reply(src, dst, sport, dport, flags, seq, ack);
}

// Takes over the socket in every case: it is deleted when the table is full, otherwise the
// connection holds it. Null means that no connection is left.
TCP::connection* TCP::accept_forwarded(uint32_t remote_addr, uint32_t guest_addr, uint32_t remote_port,
                                       uint32_t guest_port, host_tcp_socket* socket) {
    auto old = table.find({guest_addr, remote_addr, guest_port, remote_port});
    // An older twin (in time-wait) goes before the new connection takes its key.
    if (old != table.end()) delete old->second;
    if (table.size() >= s_.limits.tcpConnections) {
        delete socket;
        return nullptr;
    }
    connection* c = new connection(*this, guest_addr, remote_addr, guest_port, remote_port);
    c->socket.reset(socket);
    // The guest has sent no SYN yet, so send strips the ACK and this goes out as a plain SYN.
    if (!c->output(0)) return nullptr;
    return c;
}

void TCP::on_unreachable(uint32_t guest_addr, uint32_t remote_addr, uint32_t guest_port, uint32_t remote_port) {
    auto it = table.find({guest_addr, remote_addr, guest_port, remote_port});
    if (it != table.end()) it->second->destroy();
}

// ---- connection: record, options, input

TCP::connection::connection(TCP& l, uint32_t ga, uint32_t ra, uint32_t gp, uint32_t rp)
    : layer(l), guest_addr(ga), remote_addr(ra), guest_port(gp), remote_port(rp) {
    // Two 16-bit draws of the C library's generator, the first in the upper half.
    const uint32_t high = uint32_t(std::rand()) & 0xffff;
    snd_una = high << 16 | (uint32_t(std::rand()) & 0xffff);
    const uint64_t now = layer.stack().world.now();
    rto_start = time_wait_end = probe_deadline = now;
    apply_options(layer.stack().ipv4.options);
    // Zero here means that no option set a size. recv_buffer bounds the host's data held for the
    // guest; send_buffer bounds the guest's data held for the host, and so the window advertised
    // to the guest.
    if (!recv_buffer) recv_buffer = layer.large_segments ? 262144 : 32768;
    if (!send_buffer) send_buffer = layer.big_window ? 262144 : 32768;
    if (send_buffer > 65535) {
        // Looks for the smallest shift that fits the buffer into 16 bits: 262144 needs 3, since 2
        // leaves 65536, one too many.
        window_shift = 1;
        while ((send_buffer >> window_shift) > 65535) ++window_shift;
    }
    layer.table[key()] = this;
}

TCP::connection::~connection() {
    auto it = layer.table.find(key());
    // An entry that another connection holds under the same key is left alone.
    if (it != layer.table.end() && it->second == this) layer.table.erase(it);
}

// No member may be touched after this, so callers return at once.
void TCP::connection::destroy() { delete this; }

// Names and values alternate; a last name without a value is skipped. A later pair overrides an
// earlier one, and a size that parse_size rejects leaves the field as it was.
void TCP::connection::apply_options(const std::vector<std::string>& o) {
    for (size_t i = 0; i + 1 < o.size(); i += 2) {
        const std::string& k = o[i];
        const std::string& v = o[i + 1];
        if (k == "tcp.recv_buffer") {
            if (uint32_t n = clampBuffer(parse_size(v))) recv_buffer = n;
        } else if (k == "tcp.send_buffer") {
            if (uint32_t n = clampBuffer(parse_size(v))) send_buffer = n;
        } else if (k == "tcp.recv_limit") {
            if (uint32_t n = parse_size(v)) inflight_limit = n;
        } else if (k == "tcp.dack") {
            if (v == "false" || v == "f" || v == "off" || v == "0") {
                dack_enabled = false;
            } else if (v == "true" || v == "t" || v == "on") {
                dack_enabled = true;
                dack_delay = 18;
            } else {
                const long n = std::strtol(v.c_str(), nullptr, 10);
                if (n > 0) {
                    dack_enabled = true;
                    dack_delay = uint64_t(n);
                }
            }
        } else if (k == "tcp.forward_wait") {
            const long n = std::strtol(v.c_str(), nullptr, 10);
            if (n > 0) forward_wait = uint64_t(n);
        }
    }
}

void TCP::connection::process_segment(unsigned flags, uint32_t seq, uint32_t ack, uint32_t urgent_seq,
                                      unsigned window, unsigned mss, unsigned wscale, PacketCursor& payload,
                                      const SavedHeader& prefix) {
    last_segment = prefix;
    const uint64_t now = layer.stack().world.now();
    bool respond = false, immediate = false;
    if (flags & RST) {
        // A reset ends the connection only if its numbers fit: between the last acknowledgement
        // sent and the next byte due or, before the guest's SYN, when it acknowledges the SYN sent
        // to the guest.
        const bool accepted = syn_received ? (le(last_ack_sent, seq) && le(seq, rcv_base + pending))
                                           : ((flags & ACK) && le(snd_una + 1, ack) && le(ack, snd_una + 1 + buffered));
        if (accepted) {
            destroy();
            return;
        }
    }
    if ((flags & SYN) && !syn_received) {
        // The SYN uses up one sequence number: after a SYN numbered 5000 the first data byte is
        // 5001.
        rcv_base = last_ack_sent = seq + 1;
        syn_received = true;
        // While the host socket is still connecting the answer waits for on_connected.
        respond = socket && socket->state() != kConnecting;
        peer_mss = mss ? mss : 536;
        peer_shift = wscale;
        if (layer.large_segments) {
            segment_size = 65464;
            if (!inflight_limit) inflight_limit = recv_buffer;
        } else {
            segment_size = peer_mss;
            if (!inflight_limit) inflight_limit = 3 * peer_mss;
        }
        // Keeps the limit above one full segment; at or below that, output would take its
        // small-window branch even with the guest's window wide open.
        if (inflight_limit < peer_mss + 200) inflight_limit = peer_mss + 200;
    }
    if (flags & ACK) {
        // The distance is unsigned, so an acknowledgement older than snd_una wraps to a huge value
        // and fails the test. With snd_una 1000 and high_water 500, numbers up to 1500 pass, and
        // 1501 too once the host has ended its stream, since the FIN takes a number.
        const uint32_t diff = ack - snd_una;
        bool acceptable = diff <= high_water + (host_eof ? 1u : 0u);
        if (established && acceptable && diff != 0) {
            uint32_t acked;
            if (diff > high_water) {
                // The FIN's number has no byte in to_guest, so acked leaves it out while snd_una
                // moves by the whole diff.
                fin_acked = true;
                acked = high_water;
                high_water = 0;
            } else {
                acked = diff;
                high_water -= diff;
            }
            buffered -= acked;
            if (acked < sent) {
                sent -= acked;
                rto_start = now;
                retries = 0;
            } else {
                // acked can exceed sent, because a retransmission sets sent back to 0 while the
                // guest may already hold the earlier bytes.
                sent = 0;
                rto_running = false;
            }
            std::memmove(to_guest.data(), to_guest.data() + acked, buffered);
            if (urgent_end) urgent_end = acked > urgent_end ? 0 : urgent_end - acked;
            snd_una += diff;
        } else if (!established && diff == 1) {
            // Until now snd_una was the number of the SYN sent to the guest; from here it is that
            // of the first data byte.
            established = true;
            snd_una += 1;
            rto_running = false;
            acceptable = high_water + (host_eof ? 1u : 0u) != 0;
        }
        bool check;
        if (retransmitting && acceptable) {
            // After a time-out, further sending is held back until an acceptable acknowledgement
            // such as this one.
            retransmitting = false;
            check = true;
        } else {
            check = !retransmitting;
        }
        if (window) {
            peer_window = uint32_t(window) << peer_shift;
        } else {
            // Only the change from open to closed sets the deadline; otherwise repeated zero
            // windows would keep pushing the probe back.
            if (peer_window != 0) probe_deadline = now + kProbe;
            peer_window = 0;
            check = false;
        }
        if (check && sent < peer_window) {
            if (sent < buffered) respond = respond || sent < inflight_limit;
            else if (host_eof && !fin_acked) respond = true;
        }
    }
    // Data and FIN count only once both SYNs are through: before that nothing can acknowledge them.
    const int len = payload.remaining();
    bool inOrder = true;
    if (len > 0 && established) {
        const uint32_t next = rcv_base + pending;
        // Nothing out of order is kept: a segment without a new byte, beyond a gap or meeting a
        // full buffer is dropped and answered at once with the number still expected.
        if (le(seq + uint32_t(len), next) || lt(next, seq) || pending == send_buffer) {
            immediate = true;
            // Old data whose FIN sits at the next byte still closes; behind a gap or untaken
            // bytes the FIN would acknowledge data never received.
            inOrder = seq + uint32_t(len) == next;
        } else {
            // Only the unseen tail is taken: with 5004 expected, six bytes from 5001 give a skip
            // of 3 and 3 fresh ones.
            const uint32_t skip = next - seq;
            const uint32_t fresh = uint32_t(len) - skip, room = send_buffer - pending;
            uint32_t take = fresh;
            if (fresh > room) {
                if (to_host.size() < send_buffer) to_host.resize(send_buffer);
                take = room;
                inOrder = false;
            } else {
                size_t sz = to_host.size();
                while (sz < pending + fresh) {
                    sz *= 4;
                    if (sz >= 262144 || sz > send_buffer) sz = send_buffer;
                }
                to_host.resize(sz);
            }
            std::memcpy(to_host.data() + pending, payload.data() + skip, take);
            pending += take;
            if (flags & PSH) {
                push = true;
                forward_deadline = 0;
            } else if (!push && !forward_deadline) {
                // Data without PSH may gather for a while; the first such segment sets the
                // deadline at which on_timer raises push. 0 stands for no deadline.
                forward_deadline = now + forward_wait;
            }
            if (flags & URG) {
                const uint32_t u = urgent_seq - rcv_base;
                if (u < to_host.size()) urgent_len = u;
            }
            if (dack_enabled) {
                if (!dack_pending) {
                    dack_pending = true;
                    dack_deadline = now + dack_delay;
                }
            } else {
                immediate = true;
            }
        }
    } else if (len > 0) {
        inOrder = false;
    }
    // A FIN behind data that was not taken waits for the guest to send that data again.
    if ((flags & FIN) && established && inOrder && (len == 0 ? seq == rcv_base + pending || fin_received : true)) {
        fin_received = true;
        // With bytes still pending the shutdown is left to on_writable, so that the host gets them
        // before the end of the stream.
        if (socket && socket->state() == kConnected && pending == 0) {
            immediate = true;
            if (!host_shut) {
                socket->shutdown_write();
                host_shut = true;
                // The FIN's own number is counted once, guarded by host_shut: with 5004 due next,
                // the FIN is acknowledged by 5005.
                rcv_base += 1;
            }
        }
    }
    if ((immediate || respond) && !output(0)) return;
    closing_check();
}

void TCP::connection::closing_check() {
    // Both directions must be finished: the guest's FIN passed on and the host's end acknowledged.
    // Testing time_wait keeps later segments from extending the wait.
    if (fin_received && host_shut && host_eof && fin_acked && !time_wait) {
        time_wait = true;
        time_wait_end = layer.stack().world.now() + kTimeWait;
    }
}

// ---- connection: output

void TCP::connection::start_rto() {
    // A call restarts the clock, but retries is cleared only if the timer was off, so the doubling
    // carries on over repeated time-outs.
    rto_start = layer.stack().world.now();
    if (!rto_running) {
        rto_running = true;
        retries = 0;
    }
}

void TCP::connection::send(uint32_t seq, unsigned flags, const uint8_t* data, int length, int32_t o) {
    const uint32_t field = (send_buffer - pending) >> window_shift;
    // Records what the guest really sees after rounding: with a shift of 3, 32765 free bytes give
    // field 4095 and a window of 32760.
    advertised_window = field << window_shift;
    unsigned urgent = 0;
    if (urgent_end && o >= 0 && uint32_t(o) < urgent_end) {
        urgent = urgent_end - uint32_t(o);
        flags |= URG;
    }
    const uint32_t ackNo = syn_received ? rcv_base + pending : 0;
    if (!syn_received) flags &= ~unsigned(ACK);
    layer.send_segment(remote_addr, guest_addr, remote_port, guest_port, seq, ackNo, flags, field, urgent, data,
                       length, window_shift);
}

// The bits of reason are 1 for a retransmission and 2 for a window probe. False means that the
// connection was deleted; true can also mean that nothing was sent because the host is still
// connecting.
bool TCP::connection::output(unsigned reason) {
    const int st = socket ? socket->state() : kError;
    switch (st) {
    case kConnecting: return true;
    case kConnected: break;
    case kRefused:
    case kError:
        layer.send_segment(remote_addr, guest_addr, remote_port, guest_port, 0, rcv_base, RST | ACK, 0, 0, nullptr,
                           0, 0);
        destroy();
        return false;
    case kUnreachable:
        layer.stack().icmp.send_error(1, last_segment, layer.stack().ipv4.gateway);
        destroy();
        return false;
    default: destroy(); return false;
    }
    if (syn_received) {
        last_ack_sent = rcv_base + pending;
        dack_pending = false;
    }
    if (!established) {
        send(snd_una + sent, SYN | ACK, nullptr, 0);
        start_rto();
        return true;
    }
    uint32_t base;
    if (reason & 1) {
        retransmitting = true;
        // Sending starts again at snd_una, held to about one segment until an acknowledgement
        // clears retransmitting.
        sent = 0;
        base = peer_mss + 200;
    } else {
        base = inflight_limit;
    }
    const uint32_t limit = std::min(base, peer_window);
    bool fin = false, oneByte = false, dataToo = true;
    uint32_t target;
    if (buffered <= limit) {
        target = buffered;
        // The FIN's number follows the last byte, so it may go only when all buffered data fits.
        fin = host_eof && !fin_acked;
    } else if (peer_mss < limit) {
        target = limit;
    } else {
        target = limit;
        if (peer_window > sent || (reason & 2)) {
            // For a probe with peer_window and sent both 0, limit is 0 and dataToo becomes false,
            // so only the single byte goes out.
            oneByte = true;
            dataToo = limit > sent;
        }
    }
    if (dataToo) {
        if (sent >= target) {
            send(snd_una + sent, ACK | (fin ? unsigned(FIN) : 0u), nullptr, 0);
            if (fin) start_rto();
        } else {
            // high_water stays when a retransmission resets sent, so that process_segment still
            // accepts acknowledgements of bytes sent earlier.
            if (high_water < target) high_water = target;
            while (sent < target) {
                // A target of 4000 with segments of 1460 goes out as 1460, 1460 and 1080; PSH and
                // a due FIN go on the last.
                const uint32_t n = std::min(segment_size, target - sent);
                const bool last = sent + n == target;
                send(snd_una + sent, last ? (PSH | ACK | (fin ? unsigned(FIN) : 0u)) : unsigned(ACK), to_guest.data() + sent, int(n));
                sent += n;
            }
            start_rto();
        }
    }
    if (oneByte) {
        if (sent == 0) {
            // Nothing in flight: the first waiting byte, numbered as already acknowledged, so
            // the guest answers with its window and drops the byte.
            send(snd_una - 1, PSH | ACK, to_guest.data(), 1, 0);
        } else {
            send(snd_una + sent - 1, PSH | ACK, to_guest.data() + sent - 1, 1);
        }
        start_rto();
    }
    closing_check();
    return true;
}

// ---- connection: host-socket events and timers

void TCP::connection::on_connected() {
    // This serves a failed connect too: output reads the socket's state and answers with a reset
    // or an ICMP error.
    if (!established) output(0);
}

void TCP::connection::on_readable(bool urgent) {
    if (to_guest.size() == buffered) {
        size_t sz = to_guest.size() * 4;
        if (sz >= 262144 || sz > recv_buffer) sz = recv_buffer;
        // At the limit nothing is read; the data stays in the host socket until the guest
        // acknowledges some.
        if (sz <= to_guest.size()) return;
        to_guest.resize(sz);
    }
    int status = 1;
    bool urg = false;
    const unsigned n = socket->recv(to_guest.data() + buffered, unsigned(to_guest.size() - buffered),
                                    urgent ? &urg : nullptr, &status);
    if (status < 0) {
        destroy();
        return;
    }
    if (status == 0) host_eof = true;
    buffered += n;
    if (urg) urgent_end = buffered;
    if (retransmitting || sent >= peer_window) return;
    if ((buffered > sent && sent < inflight_limit) || (buffered == sent && host_eof && !fin_acked)) output(0);
}

void TCP::connection::on_writable() {
    if (pending == 0) {
        push = false;
        return;
    }
    int status = 1;
    unsigned n;
    // Urgent bytes are sent apart from what follows them, and only once they have all arrived.
    if (urgent_len && pending >= urgent_len) n = socket->send(to_host.data(), urgent_len, kMsgOob, &status);
    else n = socket->send(to_host.data(), pending, 0, &status);
    if (status < 0) {
        output(0);
        return;
    }
    if (n == 0) return;
    // True when the guest has less than one segment of its window left: 31500 bytes since the last
    // acknowledgement plus 1460 exceed an advertised 32768.
    const bool update = !dack_enabled || (rcv_base + pending - last_ack_sent) + peer_mss > advertised_window;
    std::memmove(to_host.data(), to_host.data() + n, pending - n);
    // rcv_base rises as pending falls, so their sum, the number acknowledged to the guest, is
    // unchanged.
    rcv_base += n;
    pending -= n;
    if (urgent_len) urgent_len = urgent_len > n ? urgent_len - n : 0;
    if (pending == 0) {
        push = false;
        forward_deadline = 0;
        if (fin_received && !host_shut) {
            // The guest's FIN had to wait for these bytes; now it is passed on and its number
            // counted.
            socket->shutdown_write();
            rcv_base += 1;
            host_shut = true;
            if (!output(0)) return;
            closing_check();
            return;
        }
    }
    if (update) output(0);
}

void TCP::connection::on_timer() {
    const uint64_t now = layer.stack().world.now();
    if (time_wait && now >= time_wait_end) {
        destroy();
        return;
    }
    unsigned reason = 0;
    // The wait doubles from 3 s: 3, 6, 12, 24, 48 and 96 s each end in a retransmission, and a
    // further 192 s in the end of the connection.
    if (rto_running && now >= rto_start + (uint64_t(3000) << retries)) {
        if (retries > 5) {
            destroy();
            return;
        }
        ++retries;
        reason = 1;
    }
    if (forward_deadline && now >= forward_deadline) {
        push = true;
        forward_deadline = 0;
    }
    if (peer_window == 0 && now >= probe_deadline) {
        probe_deadline = now + kProbe;
        output(reason | 2);
    } else if (reason == 1) {
        output(1);
    } else if (dack_pending && now >= dack_deadline) {
        // A due acknowledgement that cannot go out yet must not stay due.
        if (output(0) && dack_pending) dack_pending = false;
    }
}

// A full buffer stops reading until acknowledgements free room, so a slow guest holds back the
// host's sender.
bool TCP::connection::wants_read() { return established && !host_eof && buffered < recv_buffer; }

// These conditions must match those of on_timer: a timer left out here could fire late. The result
// is not written when no timer is on.
bool TCP::connection::next_deadline(uint64_t* when) {
    bool any = false;
    uint64_t t = ~uint64_t(0);
    auto take = [&](bool on, uint64_t v) {
        if (on && v < t) t = v;
        any |= on;
    };
    take(time_wait, time_wait_end);
    take(rto_running, rto_start + (uint64_t(3000) << retries));
    take(dack_pending, dack_deadline);
    take(forward_deadline != 0, forward_deadline);
    take(peer_window == 0, probe_deadline);
    if (any) *when = t;
    return any;
}

} // namespace UserNetProxy
