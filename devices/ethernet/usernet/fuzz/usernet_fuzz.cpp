// libFuzzer target: frames from the guest through Ethernet input, on a world of fake sockets.
// An input is frames, each led by a 16-bit big-endian length; between frames the clock moves
// on, connects finish and the host sockets offer data, so the timers and the output run too.
#include "../tests/usernet_harness.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Initial sequence numbers come from the C library's generator: the same for every run of an input.
    std::srand(1);
    harness::Net n;
    n.stack.ipv4.add_nameserver(harness::ip(10, 0, 0, 53));
    n.stack.search = {"example.test", "lab.example.test"};
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t len = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        const size_t take = len < size - at ? len : size - at;
        n.input(harness::Bytes(data + at, data + at + take));
        at += take;
        n.world.clock += 7 + (take & 0xfff);
        for (harness::FakeTcp* s : n.world.tcp) {
            if (s->st == UserNetProxy::kConnecting) n.world.finishConnect(s, UserNetProxy::kConnected);
            if (s->incoming.size() < 4096) s->incoming.insert(s->incoming.end(), 100, 'h');
        }
        for (harness::FakeUdp* s : n.world.udp)
            if (!s->sent.empty() && s->incoming.empty()) s->incoming.push_back({s->sent.back().address, s->sent.back().port, {1, 2, 3}});
        n.world.pass();
        n.stack.ipv4.expire(n.world.clock);
        n.world.frames.clear();
    }
    return 0;
}
