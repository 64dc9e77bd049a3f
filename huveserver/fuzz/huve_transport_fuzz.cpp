// libFuzzer target: what a network peer controls in the remote-debug transport. The first input
// byte picks a mode: 0 a byte stream cut into pieces (the next byte is the piece length) fed to
// one connection's frame reassembly, with every frame then routed by kind on a 7.1 channel;
// 1 a first message of an unbound channel; 2 a connection-level request answered from a
// port-map with two targets.
//
// Built as huve_transport_fuzz with VP_FUZZ; as huve_transport_fuzz_replay (files or directories
// of inputs) otherwise.
#include "huveserver/call_sender.h"
#include "huveserver/portmap.h"
#include "huveserver/receiver.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace vrtapi;

namespace {

struct NullChannel : IChannel {
    uint32_t version = 0x70001;
    uint32_t id() const override { return 1; }
    uint32_t getVersion() const override { return version; }
    void setVersion(uint32_t v) override { version = v; }
    IRequestServer* getRequestServer() const override { return nullptr; }
    bool send(const std::vector<uint8_t>&) override { return true; }
    bool disconnect() override { return true; }
};

struct CountingServer : IRequestServer {
    size_t seen = 0;
    void handleRequest(const RequestPacket& p) override {
        PayloadHeader h;
        if (p.size && readHeader(p.data, p.size, p.channel->getVersion(), h) && h.bodyOffset > p.size) std::abort();
        ++seen;
    }
    void connectionClosed(IChannel*) override {}
};

int runOne(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 3;
    std::vector<uint8_t> in(data + 1, data + size); // exactly the input, so ASan sees any over-read
    if (mode == 0) {
        static HUVEMarshaller m;
        static HUVECallSender sender(0, m);
        static CountingServer server;
        static HUVEConnectionCB route(m, sender, server);
        NullChannel channel;
        FrameAssembler a;
        size_t at = 0;
        while (at < in.size()) {
            const size_t piece = 1 + in[at] % 64;
            ++at;
            const size_t n = std::min(piece, in.size() - at);
            std::vector<uint8_t> chunk(in.begin() + at, in.begin() + at + n);
            at += n;
            if (!a.feed(chunk.data(), chunk.size())) {
                if (a.refusedLength() <= kMaxMessageSize) std::abort();
                break;
            }
            const uint8_t* msg = nullptr;
            size_t length = 0;
            while (a.next(msg, length)) {
                if (length > kMaxMessageSize) std::abort();
                std::vector<uint8_t> exact(msg, msg + length); // its own buffer of its own size
                route.dataReceived(exact.size(), exact.data(), channel);
            }
        }
        return 0;
    }
    if (mode == 1) {
        const FirstMessage f = parseFirstMessage(in.data(), in.size());
        if (f.kind == FirstMessage::Bind && f.name.size() + 5 > in.size()) std::abort();
        return 0;
    }
    static PortmapDb db = [] {
        PortmapDb d("target.xml");
        d.addInstance({"Core", std::string(70, 'n'), "7000"});
        d.addInstance({"Core", "known", "x"});
        return d;
    }();
    static HUVEConnServer server(db, ConnServerHooks{
                                         [](const std::string& id, HUVETargetInfo_t& info) {
                                             if (id != "known") return false;
                                             info = HUVETargetInfo_t(1, "Core", "known", "1", "d", "T", 1, true, 0,
                                                                     "s", 0, "sd");
                                             return true;
                                         },
                                         [] { return 7000; }, nullptr, nullptr});
    const std::vector<uint8_t> answer = server.handleRequest(in.data(), in.size());
    if (answer.size() < 8) std::abort(); // every answer starts with 0 and the request id
    return 0;
}

} // namespace

#ifndef VP_HUVE_TRANSPORT_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return runOne(data, size); }
#else
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: huve_transport_fuzz_replay FILE-OR-DIR...\n");
        return 2;
    }
    size_t runs = 0;
    auto replay = [&runs](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        runOne(bytes.data(), bytes.size());
        ++runs;
    };
    for (int i = 1; i < argc; ++i) {
        if (DIR* d = opendir(argv[i])) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') replay(std::string(argv[i]) + "/" + e->d_name);
            closedir(d);
        } else {
            replay(argv[i]);
        }
    }
    std::fprintf(stderr, "%zu inputs\n", runs);
    return runs ? 0 : 2;
}
#endif
