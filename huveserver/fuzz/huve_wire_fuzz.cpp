// libFuzzer target: every record decoder and every request, reply and callback layout of the
// remote-debug wire, at every protocol version, over bytes as a network peer could send them.
// A decode may fail but never read outside the message; what decodes must encode, and encode
// to a fixed point after one more round.
//
// The same message also goes to a remote debug server over a target that fills every buffer to
// its end and over-reports its counts: as a request of the chosen call type when that is a
// call, and as a client's answer to each callback of a forwarder.
//
// Input: version index, two selector bytes (which layout), a context byte (cache line size and
// whether the request announced a version), the value of every request scalar a reply refers
// to, then the message.
//
// Built as huve_wire_fuzz with VP_FUZZ; as huve_wire_fuzz_replay (files or directories of
// inputs; --write-seeds DIR writes the seed corpus) otherwise.
#include "huveserver/payloads.h"
#include "huveserver/server.h"
#include "mfw/shuve.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace vrtapi;

namespace {

struct Target {
    const CallLayout* call = nullptr; // null: a counted list of records
    bool reply = false;
    PayloadLayout records;              // for record targets: u32 n, then n records
    const PayloadLayout& layout() const {
        return call ? (reply ? call->reply : call->request) : records;
    }
    std::string name() const {
        if (!call) return std::string("records of ") + recordName(records[1].record);
        return std::string(call->name) + (reply ? " reply" : " request");
    }
};

const std::vector<Target>& targets() {
    static const std::vector<Target> t = [] {
        std::vector<Target> out;
        for (int k = 0; k < static_cast<int>(RecordKind::Count); ++k) {
            Target r;
            PayloadItem n{};
            n.kind = ItemKind::U32;
            n.name = "n";
            PayloadItem list{};
            list.kind = ItemKind::Records;
            list.name = "records";
            list.count = "n";
            list.record = static_cast<RecordKind>(k);
            r.records = {n, list};
            out.push_back(r);
        }
        for (const auto* table : {&callLayouts(), &callbackLayouts()})
            for (const CallLayout& c : *table) {
                out.push_back({&c, false, {}});
                if (c.hasReply) out.push_back({&c, true, {}});
            }
        out.push_back({&unknownCall(), true, {}});
        return out;
    }();
    return t;
}

constexpr size_t kHeader = 5;

void setScalars(Payload& p, uint64_t v) {
    const PayloadLayout& l = p.layout();
    for (const PayloadItem& it : l)
        if (it.kind <= ItemKind::SideFlag) p.set(it.name, v);
}

// A profiling interface of the same kind: every array it is given filled, every count over-reported.
struct GreedyProfiling : HUVEProfiling {
    template <class T> static HUVEReturn_t fill(uint32_t n, T* r, uint32_t* actual) {
        for (uint32_t i = 0; i < n; ++i) std::memset(static_cast<void*>(&r[i]), 0xA5, sizeof(T));
        *actual = n + 1000;
        return HUVE_STATUS_OK;
    }
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    HUVEReturn_t profileSetup(uint32_t, uint32_t, const HUVEProfileSetupEntry_t*) override { return HUVE_STATUS_OK; }
    HUVEReturn_t profileControl(uint32_t) override { return HUVE_STATUS_OK; }
    HUVEReturn_t profileTraceControl(uint32_t, uint32_t, uint32_t) override { return HUVE_STATUS_OK; }
    HUVEReturn_t profileGetExecution(uint32_t* x, uint32_t, uint32_t n, uint32_t* a, uint64_t* v) override {
        *x = 1;
        return fill(n, v, a);
    }
    HUVEReturn_t profileGetMemory(uint32_t* x, uint32_t, uint32_t n, uint32_t* a, uint64_t* v) override {
        *x = 1;
        return fill(n, v, a);
    }
    HUVEReturn_t profileGetTrace(uint32_t, uint32_t n, uint32_t* a, HUVETraceEntry_t* e) override { return fill(n, e, a); }
    HUVEReturn_t profileGetRegAccesses(uint32_t, uint32_t n, HUVERegAccessEntry_t* e, uint32_t* a) override {
        return fill(n, e, a);
    }
    HUVEReturn_t profileSetRegAccesses(uint32_t, uint32_t n, const HUVERegAccessEntry_t*, uint32_t* o) override {
        *o = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileGetMemAccesses(uint32_t n, HUVEMemAccessEntry_t* e, uint32_t* a, HUVEOverlayAddr_t) override {
        return fill(n, e, a);
    }
    HUVEReturn_t profileSetMemAccesses(uint32_t n, const HUVEMemAccessEntry_t*, uint32_t* o, HUVEOverlayAddr_t) override {
        *o = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileGetAddrExecutionFrequency(uint64_t, uint32_t n, uint64_t* v, uint32_t* a) override {
        return fill(n, v, a);
    }
    HUVEReturn_t profileSetAddrExecutionFrequency(uint64_t, uint32_t n, const uint64_t*, uint32_t* o) override {
        *o = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t getNumberOfInstructions(uint32_t* n) override {
        *n = 0xFFFFFFFFu;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileInitInstructionResultArray(uint32_t n, HUVEInstructionEntry_t* e, uint32_t* a) override {
        for (uint32_t i = 0; i < n; ++i) {
            std::memset(e[i].name, 'n', sizeof e[i].name - 1);
            std::memset(e[i].description, 'd', sizeof e[i].description - 1);
        }
        *a = n + 1000;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileGetInstructionExecutionFrequency(uint32_t n, HUVEInstructionEntry_t* e, uint32_t* a) override {
        for (uint32_t i = 0; i < n; ++i) e[i].count = i;
        *a = n + 1000;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileSetInstructionExecutionFrequency(uint32_t n, const HUVEInstructionEntry_t*, uint32_t* o) override {
        *o = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t registerProfileResourceAccess(const char*, uint32_t) override { return HUVE_STATUS_OK; }
    HUVEReturn_t unregisterProfileResourceAccess(const char*) override { return HUVE_STATUS_OK; }
    HUVEReturn_t profileRegisterCallBack(HUVEProfilingCallbacks*) override { return HUVE_STATUS_OK; }
    HUVEReturn_t profileUnregisterCallBack(HUVEProfilingCallbacks*) override { return HUVE_STATUS_OK; }
};

// Fills whatever room it is given and reports more than it was asked for.
struct GreedyCore : ::HUVEAllUnsupported {
    GreedyProfiling profiling;
    CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return name && !std::strcmp(name, HUVEProfiling::IFNAME()) ? &profiling : nullptr;
    }
    HUVECallbackObj* debugger = nullptr;
    HUVEReturn_t HUVEXfaceAddCallback(HUVECallbackObj* cb, const uint8_t*) override {
        debugger = cb;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEXfaceRemoveCallback(HUVECallbackObj*) override { return HUVE_STATUS_OK; }
    HUVEReturn_t HUVEXfaceGetError(uint32_t max, uint32_t* actual, char* text) override {
        std::memset(text, 'e', max);
        *actual = max + 100;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEXfaceBypass(uint32_t, const char*, uint32_t max, char* response) override {
        std::memset(response, 'b', max);
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEExecGetModes(uint32_t, uint32_t desired, uint32_t* actual, HUVEExecMode_t* m) override {
        for (uint32_t i = 0; i < desired; ++i) std::memset(m[i].name, 'm', sizeof m[i].name - 1);
        *actual = desired + 1000;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEGetOverlays(uint32_t, uint32_t desired, uint32_t* actual, uint32_t* v) override {
        for (uint32_t i = 0; i < desired; ++i) v[i] = i;
        *actual = desired + 1000;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVERegRead(uint32_t count, HUVEReg_t* r, uint32_t* read, uint8_t) override {
        for (uint32_t i = 0; i < count; ++i) std::memset(r[i].bytes, 0xAB, sizeof r[i].bytes);
        *read = count + 1000;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEMemRead(HUVEOverlayAddr_t, uint32_t units, uint32_t unit, uint8_t* data, uint32_t* read,
                             uint8_t) override {
        std::memset(data, 0xCD, size_t(units) * unit);
        *read = units + 1000;
        return HUVE_STATUS_OK;
    }
};

// A client channel that answers every callback with the fuzzed bytes.
struct AnsweringChannel : IChannel {
    HUVECallSender* sender = nullptr;
    std::vector<uint8_t> answer;
    uint32_t version = 0;
    uint32_t id() const override { return 1; }
    uint32_t getVersion() const override { return version; }
    void setVersion(uint32_t v) override { version = v; }
    IRequestServer* getRequestServer() const override { return nullptr; }
    bool send(const std::vector<uint8_t>& p) override {
        const size_t at = p.size() >= 16 && p[0] == 3 ? 8 : 0; // behind a sequence prefix
        if (sender && p.size() >= at + 8 && p[at] == 1) sender->deliverResponse(answer.data(), answer.size(), *this);
        return true;
    }
    bool disconnect() override { return true; }
};

void serveOne(uint32_t version, const Target& t, const std::vector<uint8_t>& message) {
    GreedyCore core;
    HUVEMarshaller m;
    HUVECallSender sender(50, m);
    HUVEServer server(nullptr, &sender);
    server.attach(&core);
    AnsweringChannel channel;
    channel.version = version;
    if (t.call && t.call->kind == 0 && !t.reply) {
        std::vector<uint8_t> request = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) request.push_back(static_cast<uint8_t>(t.call->number >> (8 * i)));
        request.insert(request.end(), message.begin(), message.end());
        server.serve(request.data(), request.size(), channel);
    }
    // Every waiting callback answered with the message, behind a plain answer header.
    channel.sender = &sender;
    channel.answer = {2, 0, 0, 0, 0, 0, 0, 0};
    channel.answer.insert(channel.answer.end(), message.begin(), message.end());
    uint8_t all[HUVE_CB_Count];
    std::memset(all, 1, sizeof all);
    server.findOrCreateCallback(channel, all);
    if (!core.debugger) return;
    char buf[16];
    uint32_t actual = 0;
    core.debugger->appliInput(1, 8, &actual, buf);
    core.debugger->appliOutput(1, 3, &actual, "out");
    core.debugger->appliOpen("f", "r");
    core.debugger->lookupSymbol(4, "main", 8, buf);
    // A forwarder that answers writes a text ending inside its limit; one that does not send
    // (a peer below 2.0, the callback off) leaves the buffer as it was.
    char untouched[sizeof buf];
    std::memset(buf, 'x', sizeof buf);
    std::memcpy(untouched, buf, sizeof buf);
    core.debugger->bypass(3, "cmd", 8, buf);
    if (std::memcmp(buf, untouched, sizeof buf) != 0 && std::memchr(buf, 0, 8) == nullptr) std::abort();
}

int runOne(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    serveOne(kWireVersions[data[0] % kWireVersionCount], targets()[(data[1] | data[2] << 8) % targets().size()],
             std::vector<uint8_t>(data + kHeader, data + size));
    HUVEMarshaller m;
    m.setVersion(kWireVersions[data[0] % kWireVersionCount]);
    const Target& t = targets()[(data[1] | data[2] << 8) % targets().size()];
    PayloadContext ctx;
    ctx.cacheLineSize = data[3] & 0x3F;
    ctx.versionAnnounced = (data[3] & 0x40) != 0;
    Payload request(t.call ? t.call->request : t.records);
    setScalars(request, data[4]);
    if (t.reply) ctx.request = &request;

    // Exactly the message, in a buffer of its own size, so ASan sees any over-read.
    std::vector<uint8_t> message(data + kHeader, data + size);
    Payload got(t.layout());
    WireReader r(message.data(), message.size());
    if (!decodePayload(m, r, got, ctx)) {
        if (r.error().empty()) std::abort(); // a refusal always says why
        return 0;
    }
    WireWriter first;
    if (!encodePayload(m, first, got, ctx)) std::abort();
    Payload again(t.layout());
    WireReader r2(first.bytes());
    if (!decodePayload(m, r2, again, ctx) || r2.remaining() != 0) std::abort();
    WireWriter second;
    if (!encodePayload(m, second, again, ctx)) std::abort();
    Payload third(t.layout());
    WireReader r3(second.bytes());
    WireWriter fixed;
    if (!decodePayload(m, r3, third, ctx) || !encodePayload(m, fixed, third, ctx) || fixed.bytes() != second.bytes())
        std::abort();
    return 0;
}

} // namespace

#ifndef VP_HUVE_WIRE_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return runOne(data, size); }
#else
namespace {
// One seed per layout: its empty payload (one terminating parameter value where the list needs
// it, the fixed hazard block), at a version that turns with the layout.
int writeSeeds(const std::string& dir) {
    int n = 0;
    for (size_t i = 0; i < targets().size(); ++i) {
        const Target& t = targets()[i];
        {
            const size_t v = i % kWireVersionCount;
            HUVEMarshaller m;
            m.setVersion(kWireVersions[v]);
            Payload p(t.layout());
            for (const PayloadItem& it : t.layout()) {
                if (it.kind == ItemKind::ValuesToTerminator)
                    p.records<HUVEParameterValue_t>(it.name).resize(1, HUVEParameterValue_t(0xFFFFFFFFu, 0, 0, ""));
                if (it.kind == ItemKind::Bytes && it.fixed) p.bytes(it.name).assign(it.fixed, 0x5A);
            }
            WireWriter w;
            w.byte(static_cast<uint8_t>(v));
            w.byte(static_cast<uint8_t>(i));
            w.byte(static_cast<uint8_t>(i >> 8));
            w.byte(4);
            w.byte(0);
            PayloadContext ctx;
            ctx.cacheLineSize = 4;
            Payload request(t.call ? t.call->request : t.records);
            if (t.reply) ctx.request = &request;
            if (!encodePayload(m, w, p, ctx)) return 2;
            char name[64];
            std::snprintf(name, sizeof name, "/seed-%03zu-%zx", i, static_cast<size_t>(kWireVersions[v]));
            std::ofstream(dir + name, std::ios::binary)
                .write(reinterpret_cast<const char*>(w.bytes().data()), static_cast<std::streamsize>(w.size()));
            ++n;
        }
    }
    std::fprintf(stderr, "%d seeds\n", n);
    return n ? 0 : 2;
}
} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) return writeSeeds(argv[2]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: huve_wire_fuzz_replay FILE-OR-DIR... | --write-seeds DIR\n");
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
