// The remote debug server of one target over the component debug interface: versions per
// channel, the sequence prefix, unknown, short and oversized requests, and each call family
// against a small target; then a python3 debugger through real loopback sockets.
#include "huveserver/server.h"

#include "huveserver/receiver.h"
#include "mfw/huve_base.h"
#include "mfw/shuve.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <regex>
#include <thread>

using namespace vrtapi;

namespace {

// Two modes; lines "nop" at every 4th address from the one asked, as many as asked and `extra`
// more.
struct FakeDisassembler : HUVEDisassembler {
    uint32_t extra = 0;
    std::string sourceFile = "main.c";
    std::string lineText = "nop";
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    HUVEDisassemblerType_t GetType() const override { return HUVE_DISASSEMBLER_TYPE_STANDARD; }
    uint32_t GetModeCount() const override { return 2; }
    void GetModeNames(HUVEDisassemblerCB* cb) override {
        cb->ReceiveModeName(0, "vexa32");
        cb->ReceiveModeName(1, "pinna");
    }
    uint32_t GetCurrentMode() override { return 1; }
    HUVEDisassemblerStatus_t GetSourceReferenceForAddress(HUVEDisassemblerCB* cb, const HUVEAddr_t& a) override {
        cb->ReceiveSourceReference(&a, sourceFile.c_str(), 42);
        return HUVE_DISASSEMBLER_STATUS_OK;
    }
    HUVEDisassemblerStatus_t GetAddressForSourceReference(const char*, uint32_t, HUVEAddr_t&) override {
        return HUVE_DISASSEMBLER_STATUS_ERROR;
    }
    HUVEDisassemblerStatus_t GetDisassembly(HUVEDisassemblerCB* cb, const HUVEAddr_t& a, HUVEAddr_t& next, uint32_t,
                                            uint32_t desired) override {
        next = a;
        for (uint32_t i = 0; i < desired + extra; ++i, next.addr += 4) cb->ReceiveDisassembly(&next, "00000000", lineText.c_str());
        return HUVE_DISASSEMBLER_STATUS_OK;
    }
    HUVEDisassemblerStatus_t GetInstructionType(const HUVEAddr_t&, HUVEDisassemblerInstructionType_t& t) override {
        t = HUVE_DISASSEMBLER_INSTRUCTION_TYPE_CALL;
        return HUVE_DISASSEMBLER_STATUS_OK;
    }
};

// A small core: four 32-bit registers in two groups, 256 bytes of memory, an execution mode,
// breakpoints by number, a bypass that answers "pong" and an error text.
struct FakeCore : ::HUVEAllUnsupported {
    uint32_t regs[4] = {0x10, 0x11, 0x12, 0x13};
    uint8_t mem[256] = {};
    uint32_t mode = 2, steps = 0, nextBpt = 1, lastSide = 0xFF;
    std::pair<int, int> stepFlags{0, 0};
    bool overReport = false; // reports more records than it was given room for
    uint32_t overWrite = 0;  // reports this many units, registers or lines more written than given
    int continued = 0;

    HUVEReturn_t HUVEXfaceGetFeatures(HUVETargetFeatures_t* f) override {
        std::strcpy(f->targetName, "fake-core");
        std::strcpy(f->targetVersion, "1.0");
        f->nrRegisterGroups = 2;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEXfaceGetError(uint32_t max, uint32_t* actual, char* text) override {
        std::snprintf(text, max, "bad thing");
        *actual = 10;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEXfaceBypass(uint32_t, const char* command, uint32_t max, char* response) override {
        if (std::strcmp(command, "ping") != 0) return HUVE_STATUS_IllegalArgument;
        std::snprintf(response, max, "pong");
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEGetTargetInfo(HUVETargetInfo_t* t) override {
        std::strcpy(t->instanceName, "top.cpu0");
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEExecSetMode(uint32_t m) override {
        mode = m;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEExecGetMode(uint32_t* m) override {
        *m = mode;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEExecSingleStep(uint32_t n, int8_t cycle, int8_t over) override {
        steps += n;
        stepFlags = {cycle, over};
        return HUVE_STATUS_OK;
    }
    HUVECallbackObj* debugger = nullptr;
    HUVEReturn_t HUVEExecContinue() override {
        ++continued;
        if (debugger) debugger->modeChange(1, 0); // running
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEExecStop() override { return HUVE_STATUS_TargetBusy; }
    HUVEReturn_t HUVERegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, HUVERegGroup_t* g) override {
        uint32_t n = 0;
        for (uint32_t i = start; i < 2 && n < desired; ++i, ++n) {
            g[n].groupID = i;
            std::snprintf(g[n].name, sizeof g[n].name, "group%u", i);
            g[n].numRegsInGroup = 2;
        }
        *actual = overReport ? n + 100 : n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVERegRead(uint32_t count, HUVEReg_t* r, uint32_t* read, uint8_t side) override {
        lastSide = side;
        uint32_t n = 0;
        for (; n < count && r[n].regNumber < 4; ++n) std::memcpy(r[n].bytes, &regs[r[n].regNumber], 4);
        *read = overReport ? count + 7 : n;
        return n == count ? HUVE_STATUS_OK : HUVE_STATUS_IllegalArgument;
    }
    HUVEReturn_t HUVERegWrite(uint32_t count, const HUVEReg_t* r, uint32_t* written, uint8_t) override {
        uint32_t n = 0;
        for (; n < count && r[n].regNumber < 4; ++n) std::memcpy(&regs[r[n].regNumber], r[n].bytes, 4);
        *written = n + overWrite;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEMemRead(HUVEOverlayAddr_t a, uint32_t units, uint32_t size, uint8_t* data, uint32_t* read,
                             uint8_t side) override {
        lastSide = side;
        const uint64_t end = a.location.addr + uint64_t(units) * size;
        if (end > sizeof mem) return HUVE_STATUS_IllegalArgument;
        std::memcpy(data, mem + a.location.addr, size_t(units) * size);
        *read = overReport ? units + 9 : units;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEMemWrite(HUVEOverlayAddr_t a, uint32_t units, uint32_t size, const uint8_t* data,
                              uint32_t* written, uint8_t side) override {
        lastSide = side;
        if (a.location.addr + uint64_t(units) * size > sizeof mem) return HUVE_STATUS_IllegalArgument;
        std::memcpy(mem + a.location.addr, data, size_t(units) * size);
        *written = units + overWrite;
        return HUVE_STATUS_OK;
    }
    HUVEBptRequest_t lastBpt;
    HUVEReturn_t HUVEBptSet(HUVEBptRequest_t* r, uint32_t* id) override {
        lastBpt = *r;
        *id = nextBpt++;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEBptClear(uint32_t id) override {
        return id < nextBpt ? HUVE_STATUS_OK : HUVE_STATUS_IllegalArgument;
    }
    uint64_t HUVEGetPC() override { return 0x123456789AULL; }
    FakeDisassembler disasm;
    bool hasDisassembler = false;
    HUVEDisassembler* HUVEGetDisassembler() override { return hasDisassembler ? &disasm : nullptr; }
    // Space 1 has a cache of 4-byte lines; line i holds bytes i, tag 0x70+i, valid.
    HUVEReturn_t HUVEGetCacheInfo(uint32_t space, HUVECacheInfo_t* info) override {
        if (space != 1) return HUVE_STATUS_IllegalArgument;
        info->cacheLineSize = 4;
        info->associativity = 2;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVECacheRead(HUVEAddr_t, uint32_t lines, uint8_t* data, uint8_t* tags, uint8_t* dirty,
                               uint8_t* valid, uint32_t* read, uint8_t) override {
        for (uint32_t i = 0; i < lines; ++i) {
            std::memset(data + 4 * i, int(i), 4);
            tags[i] = uint8_t(0x70 + i);
            dirty[i] = 0;
            valid[i] = 1;
        }
        *read = overReport ? lines + 4 : lines;
        return HUVE_STATUS_OK;
    }
    std::vector<uint8_t> cacheWritten;
    HUVEReturn_t HUVECacheWrite(HUVEAddr_t, uint32_t lines, const uint8_t* data, const uint8_t* tags,
                                const uint8_t*, const uint8_t* valid, uint32_t* written, uint8_t) override {
        cacheWritten.assign(data, data + 4 * lines);
        for (uint32_t i = 0; i < lines; ++i) cacheWritten.push_back(uint8_t(tags[i] + valid[i]));
        *written = lines + overWrite;
        return HUVE_STATUS_OK;
    }
    std::string loaded;
    HUVEReturn_t HUVEExecLoadApplication(const char* file, bool, bool, const char* params) override {
        loaded = std::string(file) + " " + params;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual, char* names,
                                               uint32_t nameLength, char* params, uint32_t paramsLength) override {
        if (start == 0 && desired > 0) {
            std::snprintf(names, nameLength, "%s", "app.elf");
            std::snprintf(params, paramsLength, "%s", "-v");
        }
        *actual = overReport ? desired + 3 : (start == 0 && desired > 0);
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEGetParameterValues(uint32_t count, uint32_t* actual, HUVEParameterValue_t* v) override {
        for (uint32_t i = 0; i < count; ++i) v[i].intValue = 100 + v[i].parameterID;
        *actual = overReport ? count + 5 : count;
        return HUVE_STATUS_OK;
    }
    std::vector<uint32_t> setIds;
    HUVEReturn_t HUVESetParameters(uint32_t count, const HUVEParameterValue_t* v, HUVEFactoryErrorMessage_t* e) override {
        setIds.clear();
        for (uint32_t i = 0; i < count; ++i) setIds.push_back(v[i].parameterID);
        if (count && v[0].parameterID == 9) {
            e->errorCode = 1;
            e->erroneousParameterId = 9;
            return HUVE_STATUS_IllegalArgument;
        }
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEXfaceAddCallback(HUVECallbackObj* cb, const uint8_t*) override {
        debugger = cb;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEXfaceRemoveCallback(HUVECallbackObj* cb) override {
        if (cb == debugger) debugger = nullptr;
        return HUVE_STATUS_OK;
    }
    uint32_t lastDesired = 0;
    HUVEReturn_t HUVEExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, HUVEExecMode_t* m) override {
        lastDesired = desired;
        uint32_t n = 0;
        for (uint32_t i = start; i < 3 && n < desired; ++i, ++n) {
            m[n].number = i;
            std::snprintf(m[n].name, sizeof m[n].name, "mode%u", i);
        }
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEGetCommitedPCs(uint32_t start, uint32_t desired, uint32_t* actual, uint64_t* pcs) override {
        uint32_t n = 0;
        for (uint32_t i = start; i < 2 && n < desired; ++i, ++n) pcs[n] = 0x1000 + 4 * i;
        *actual = overReport ? desired + 50 : n;
        return HUVE_STATUS_OK;
    }
    HUVEOverlayAddr_t HUVEVirtualToPhysical(HUVEOverlayAddr_t v) override {
        v.location.addr += 0x80000000u;
        return v;
    }
};

// Waits for another thread, at most ten seconds (only to catch a hang).
template <class F> bool eventuallyTrue(F f) {
    for (int i = 0; i < 1000 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return f();
}

struct FakeChannel : IChannel {
    uint32_t version = 0;
    bool announced = false;
    std::vector<std::vector<uint8_t>> sent;
    uint32_t id() const override { return 1; }
    uint32_t getVersion() const override { return version; }
    void setVersion(uint32_t v) override {
        version = v;
        announced = true;
    }
    bool versionAnnounced() const override { return announced || version != 0; }
    IRequestServer* getRequestServer() const override { return nullptr; }
    bool send(const std::vector<uint8_t>& p) override {
        sent.push_back(p);
        return true;
    }
    bool disconnect() override { return false; }
};

// Little-endian bytes of words, strings and blocks, as a test writes a message.
struct Msg {
    std::vector<uint8_t> b;
    Msg& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Msg& le(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(i < 8 ? uint8_t(v >> (8 * i)) : 0);
        return *this;
    }
    Msg& u16(uint16_t v) { return le(v, 2); }
    Msg& u32(uint32_t v) { return le(v, 4); }
    Msg& u64(uint64_t v) { return le(v, 8); }
    Msg& str(const char* s) {
        b.insert(b.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
    Msg& raw(std::vector<uint8_t> v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};
Msg call(uint32_t type) { return Msg().u32(0).u32(type); }
Msg reply(uint32_t type) { return Msg().u32(0).u32(type); }

// A register record at the version (number, 16 value bytes and the fields it adds).
Msg& reg(Msg& m, uint32_t version, uint32_t number, uint32_t value) {
    m.u32(number).le(value, 4).le(0, 12);
    if (version > 0x20000 && version < 0x60000) m.u8(0);
    if (version >= 0x60000) m.u16(0).u8(0).u32(HUVE_REG_READ_WRITE);
    return m;
}

struct Fixture {
    FakeCore core;
    HUVEServer server;
    FakeChannel channel;
    explicit Fixture(uint32_t version = 0) {
        server.attach(&core);
        channel.version = version;
    }
    std::vector<uint8_t> ask(const Msg& m) { return server.serve(m.b.data(), m.b.size(), channel); }
};

struct Case {
    const char* what;
    uint32_t version; // of the channel
    Msg request;
    Msg expected;
};

void runCasesOn(HUVEServer& server, FakeChannel& channel, const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(server.serve(c.request.b.data(), c.request.b.size(), channel), c.expected.b) << c.what;
}

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Fixture f(c.version);
        EXPECT_EQ(f.ask(c.request), c.expected.b) << c.what;
    }
}

TEST(HuveServer, FrameAndFailures) {
    runCases({
        {"unknown above the table", 0, call(172), reply(172).u32(2)},
        {"not served inside the table", 0, call(50), reply(50).u32(2)},
        {"a callback-side number", 0, call(150).u32(0), reply(150).u32(2)},
        {"prefixed on a 7.1 channel", 0x70001, Msg().u32(3).u32(42).u32(0).u32(17),
         Msg().u32(3).u32(42).u32(0).u32(17).u32(0)},
        {"plain on a 7.1 channel", 0x70001, call(17), reply(17).u32(0)},
        {"plain on a 7.0 channel", 0x70000, call(17), reply(17).u32(0)},
        {"short request", 0, call(13).u16(1), reply(13).u32(3)},
        {"short prefixed request", 0x70001, Msg().u32(3).u32(9).u32(0).u32(9).u8(1),
         Msg().u32(3).u32(9).u32(0).u32(9).u32(3)},
        {"accepted, not carried out", 0x70000, call(108).u64(1).u64(2), reply(108).u32(4)},
        {"a profiling call to a target without profiling", 0x70000, call(33).u32(1), reply(33).u32(4)},
        {"one-way call", 0x70000, call(161).u32(1), Msg()},
        {"long at 2.0 is 4 bytes", 0, call(115), reply(115).u32(0x3456789A)},
        {"long at 7.0 is 8 bytes", 0x70000, call(115), reply(115).u64(0x123456789AULL)},
    });
    Fixture f;
    EXPECT_TRUE(f.ask(Msg().u32(0)).empty()); // no call type to answer
}

Msg bypass(const char* command, uint32_t maxResponse) {
    return call(6).u32(uint32_t(std::strlen(command) + 1)).str(command).u32(maxResponse);
}

TEST(HuveServer, VersionsBelongToTheirChannel) {
    struct V {
        const char* command;
        uint32_t version; // the channel's version after it
    };
    // Whatever the numbers, as the C library reads them: a version without digits is 0.
    const V cases[] = {
        {"ZOBI_VERSION 7.1", 0x70001},   {"ZOBI_VERSION 6", 0x60000},    {"ZOBI_VERSION 7.0.3", 0x70000},
        {"ZOBI_VERSION 2.0", 0x20000},   {"ZOBI_VERSION 1.9", 0x10009},  {"ZOBI_VERSION 8.0", 0x80000},
        {"ZOBI_VERSION ", 0},            {"ZOBI_VERSION x", 0},          {"ZOBI_VERSION 7.70000", 0x71170},
        {"ZOBI_VERSION  +3.-1", 0xFFFFFFFF}, {"ZOBI_VERSION -1", 0xFFFF0000},
    };
    for (const V& c : cases) {
        Fixture f;
        EXPECT_EQ(f.ask(bypass(c.command, 64)), reply(6).u32(0).b) << c.command; // no response block
        EXPECT_EQ(f.channel.version, c.version) << c.command;
        EXPECT_EQ(f.server.version(), c.version) << c.command;
        // A long is 4 bytes at exactly 2.0 only, 0 included.
        const Msg pc = call(115);
        EXPECT_EQ(f.ask(pc), c.version == 0x20000 ? reply(115).u32(0x3456789A).b : reply(115).u64(0x123456789AULL).b)
            << c.command;
    }
    // Two channels of one server keep their own versions; the server's is the last announced.
    Fixture f;
    FakeChannel other;
    EXPECT_EQ(f.server.version(), 0x20000u);
    f.ask(bypass("ZOBI_VERSION 7.0", 8));
    EXPECT_EQ(f.server.version(), 0x70000u);
    const Msg pc = call(115);
    EXPECT_EQ(f.server.serve(pc.b.data(), pc.b.size(), other), reply(115).u32(0x3456789A).b);
    EXPECT_EQ(f.ask(pc), reply(115).u64(0x123456789AULL).b);
    const Msg older = bypass("ZOBI_VERSION 5.0", 8);
    f.server.serve(older.b.data(), older.b.size(), other);
    EXPECT_EQ(f.server.version(), 0x50000u);
    EXPECT_EQ(f.ask(pc), reply(115).u64(0x123456789AULL).b);
}

TEST(HuveServer, InterfaceCalls) {
    Msg features = reply(2).str("fake-core").str("1.0").u32(0).u8(0).u8(0).raw(std::vector<uint8_t>(32, 0xFF));
    features.u32(0).u32(0).u32(0).u32(0).u32(2).u32(0).u32(0xFFFFFFFF).u32(0);
    runCases({
        {"bypass to the target", 0x70000, bypass("ping", 6), reply(6).str("pong").u8(0).u32(0)},
        {"bypass the target refuses", 0x70000, bypass("pang", 2), reply(6).u16(0).u32(3)},
        {"console-input announcement", 0x70000, bypass("AcceptsAppliInput:IDE", 3), reply(6).u8(0).u16(0).u32(0)},
        {"the announcement elsewhere in a command is the target's", 0x70000, bypass("X AcceptsAppliInput", 2),
         reply(6).u16(0).u32(3)},
        {"bypass response too large", 0x70000, bypass("ping", 0x1000001), reply(6).u32(3)},
        {"features at 2.0", 0, call(2), features},
        {"add a reference", 0x70000, call(0), reply(0).u16(0).u32(0)},
        {"release keeps the count", 0x70000, call(1).u16(3), reply(1).u16(3).u32(0)},
        {"error text", 0x70000, call(3).u32(64), reply(3).u32(10).str("bad thing").u32(0)},
        {"error text cut to its room", 0x70000, call(3).u32(4), reply(3).u32(4).str("bad").u32(0)},
        {"error room too large", 0x70000, call(3).u32(0x1000001), reply(3).u32(3)},
    });
}

TEST(HuveServer, ExecutionCalls) {
    runCases({
        {"get mode", 0x70000, call(14), reply(14).u32(2).u32(0)},
        {"set mode", 0x70000, call(13).u32(1), reply(13).u32(0)},
        {"single step", 0x70000, call(15).u32(3).u8(0).u8(0), reply(15).u32(0)},
        {"continue", 0x70000, call(17), reply(17).u32(0)},
        {"stop passes the target's status", 0x70000, call(18), reply(18).u32(8)},
        {"reset not offered by the target", 0x70000, call(16).u32(0), reply(16).u32(4)},
    });
    Fixture f(0x70000);
    f.ask(call(15).u32(3).u8(0).u8(0));
    f.ask(call(13).u32(1));
    EXPECT_EQ(f.core.steps, 3u);
    EXPECT_EQ(f.core.mode, 1u);
    // The step flags reach the target as signed bytes.
    const struct {
        uint8_t cycle, over;
        std::pair<int, int> heard;
    } flags[] = {{1, 0, {1, 0}}, {0xFF, 0x80, {-1, -128}}, {0x7F, 0x01, {127, 1}}};
    for (const auto& c : flags) {
        f.ask(call(15).u32(1).u8(c.cycle).u8(c.over));
        EXPECT_EQ(f.core.stepFlags, c.heard) << int(c.cycle) << " " << int(c.over);
    }
}

TEST(HuveServer, RegisterCalls) {
    struct R {
        const char* what;
        uint32_t version;
    };
    for (const R& v : {R{"2.0", 0}, R{"3.0", 0x30000}, R{"6.0", 0x60000}, R{"7.1", 0x70001}}) {
        Msg req = call(31).u32(2);
        reg(req, v.version ? v.version : 0x20000, 1, 0);
        reg(req, v.version ? v.version : 0x20000, 3, 0);
        req.u8(1);
        Msg rep = reply(31).u32(2);
        reg(rep, v.version ? v.version : 0x20000, 1, 0x11);
        reg(rep, v.version ? v.version : 0x20000, 3, 0x13);
        rep.u32(0);
        Fixture f(v.version);
        EXPECT_EQ(f.ask(req), rep.b) << v.what;
        EXPECT_EQ(f.core.lastSide, 1u);
    }
    // An unknown register: only those read travel, with the target's status.
    Fixture f(0x70000);
    Msg req = call(31).u32(2);
    reg(req, 0x70000, 0, 0);
    reg(req, 0x70000, 9, 0);
    req.u8(0);
    Msg rep = reply(31).u32(1);
    reg(rep, 0x70000, 0, 0x10).u32(3);
    EXPECT_EQ(f.ask(req), rep.b);
    // A count the message cannot hold is refused.
    EXPECT_EQ(f.ask(call(31).u32(1000).u8(0)), reply(31).u32(3).b);
    // Writes.
    Msg w = call(30).u32(1);
    reg(w, 0x70000, 2, 0xBEEF).u32(1);
    EXPECT_EQ(f.ask(w), reply(30).u32(1).u32(0).b);
    EXPECT_EQ(f.core.regs[2], 0xBEEFu);
    // Group lists: desired 0, fewer than desired, and a target that over-reports.
    const Msg none = reply(27).u32(0).u32(0);
    EXPECT_EQ(f.ask(call(27).u32(0).u32(0)), none.b);
    EXPECT_EQ(f.ask(call(27).u32(5).u32(3)), none.b);
    const std::vector<uint8_t> two = f.ask(call(27).u32(0).u32(9));
    ASSERT_GE(two.size(), 16u);
    EXPECT_EQ(two[8], 2u); // count, then the status before the records
    f.core.overReport = true;
    const std::vector<uint8_t> bounded = f.ask(call(27).u32(0).u32(1));
    ASSERT_GE(bounded.size(), 16u);
    EXPECT_EQ(bounded[8], 1u);
    Msg one = call(31).u32(1);
    reg(one, 0x70000, 0, 0).u8(0);
    Msg oneRep = reply(31).u32(1);
    reg(oneRep, 0x70000, 0, 0x10).u32(0);
    EXPECT_EQ(f.ask(one), oneRep.b);
}

// The default debug interface behind the server: what its register hooks answer does not reach
// the debugger, a register with no hooks reads as 0, and a write merges into the value read first.
TEST(HuveServer, RegisterCallsOfTheDefaultDebugInterface) {
    struct Target : mfw::HUVEBase {
        Target() : mfw::HUVEBase("top.dev", nullptr) {
            mfw::HUVERegisterHooks failing;
            failing.intRead = [](int32_t, uint64_t* w, bool) -> mfw::AccessFuncResult {
                w[0] = 0x1234;
                return 7;
            };
            failing.intWrite = [](int32_t, const uint64_t*, bool) -> mfw::AccessFuncResult { return 7; };
            mfw::HUVERegisterDescriptor d;
            d.name = "FAIL";
            d.groups = "g";
            d.bitsWide = 32;
            AddRegister(d, failing);
            d.name = "NOHOOK";
            AddRegister(d, mfw::HUVERegisterHooks());
            mfw::HUVERegisterHooks counted;
            counted.intRead = [this](int32_t, uint64_t* w, bool sideEffects) -> mfw::AccessFuncResult {
                ++reads;
                readSideEffects = sideEffects;
                w[0] = value;
                return 0;
            };
            counted.intWrite = [this](int32_t, const uint64_t* w, bool) -> mfw::AccessFuncResult {
                value = w[0];
                return 0;
            };
            d.name = "CNT";
            AddRegister(d, counted);
        }
        int reads = 0;
        bool readSideEffects = false;
        uint64_t value = 0xCAFE0000;
    } target;
    HUVEServer server;
    server.attach(&target);
    FakeChannel channel;
    channel.version = 0x70000;
    auto ask = [&](const Msg& m) { return server.serve(m.b.data(), m.b.size(), channel); };

    Msg req = call(31).u32(2);
    reg(req, 0x70000, 0, 0xEEEE);
    reg(req, 0x70000, 1, 0xEEEE).u8(0);
    Msg rep = reply(31).u32(2);
    reg(rep, 0x70000, 0, 0x1234);
    reg(rep, 0x70000, 1, 0).u32(0);
    Msg w = call(30).u32(2);
    reg(w, 0x70000, 0, 5);
    reg(w, 0x70000, 1, 5).u32(1);
    testing::internal::CaptureStdout();
    const std::vector<uint8_t> read = ask(req), written = ask(w);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read, rep.b) << "a failing hook's value, and 0 for no hooks; both OK";
    EXPECT_EQ(written, reply(30).u32(2).u32(0).b) << "both count as written";
    EXPECT_EQ(printed, "HUVEBase::RegisterRead not implemented for component 'top.dev'\n"
                       "HUVEBase::RegisterRead not implemented for component 'top.dev'\n"
                       "HUVEBase::RegisterWrite not implemented for component 'top.dev'\n");

    Msg c = call(30).u32(1);
    reg(c, 0x70000, 2, 0x55).u32(1);
    EXPECT_EQ(ask(c), reply(30).u32(1).u32(0).b);
    EXPECT_EQ(target.reads, 1) << "the current value is read before the merge";
    EXPECT_FALSE(target.readSideEffects);
    EXPECT_EQ(target.value, 0x55u);
}

Msg overlay(uint32_t version, uint64_t addr) {
    Msg m;
    m.u32(0).u32(0);
    return version == 0x20000 ? m.u32(uint32_t(addr)) : m.u64(addr);
}

TEST(HuveServer, MemoryCalls) {
    struct M {
        const char* what;
        uint32_t version;
        Msg sideEffect; // a u32 up to 5.x, a u8 from 6.0
    };
    for (const M& v : {M{"2.0", 0x20000, Msg().u32(1)}, M{"5.0", 0x50000, Msg().u32(1)},
                       M{"6.0", 0x60000, Msg().u8(1)}, M{"7.1", 0x70001, Msg().u8(1)}}) {
        Fixture f(v.version);
        const Msg write = call(24).raw(overlay(v.version, 0x10).b).u32(2).u32(2).raw({1, 2, 3, 4}).raw(v.sideEffect.b);
        EXPECT_EQ(f.ask(write), reply(24).u32(2).u32(0).b) << v.what;
        const Msg read = call(25).raw(overlay(v.version, 0x10).b).u32(4).u32(1).raw(v.sideEffect.b);
        EXPECT_EQ(f.ask(read), reply(25).u32(4).raw({1, 2, 3, 4}).u32(0).b) << v.what;
        EXPECT_EQ(f.core.lastSide, 1u) << v.what;
    }
    runCases({
        {"outside the target's memory", 0x70000, call(25).raw(overlay(0x70000, 250).b).u32(8).u32(1).u8(0),
         reply(25).u32(0).u32(3)},
        {"more than 16 MiB goes to the target", 0x70000,
         call(25).raw(overlay(0x70000, 0).b).u32(0x1000).u32(0x1001).u8(0), reply(25).u32(0).u32(3)},
        {"a buffer that cannot be allocated: no answer", 0x70000,
         call(25).raw(overlay(0x70000, 0).b).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u8(0), Msg()},
        {"data shorter than announced", 0x70000, call(24).raw(overlay(0x70000, 0).b).u32(4).u32(4).raw({1, 2}),
         reply(24).u32(3)},
    });
    Fixture f(0x70000);
    f.core.overReport = true; // the reply never holds more than was read
    EXPECT_EQ(f.ask(call(25).raw(overlay(0x70000, 0).b).u32(2).u32(1).u8(0)), reply(25).u32(2).u16(0).u32(0).b);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(f.ask(call(25).raw(overlay(0x70000, 0).b).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u8(0)).empty());
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_search(refused, std::regex("^HUVEServer::handleRequest: cannot allocate data buffer: [^\n]+\n$")))
        << refused;
    // A write count is answered as the target left it, more than was given too.
    f.core.overWrite = 5;
    EXPECT_EQ(f.ask(call(24).raw(overlay(0x70000, 0x10).b).u32(2).u32(2).raw({1, 2, 3, 4}).u8(1)),
              reply(24).u32(7).u32(0).b);
    Msg regs = call(30).u32(1);
    reg(regs, 0x70000, 2, 0xBEEF).u32(1);
    EXPECT_EQ(f.ask(regs), reply(30).u32(6).u32(0).b);

    // A read the target serves whole is answered whole, however large.
    struct WideMemory : FakeCore {
        HUVEReturn_t HUVEMemRead(HUVEOverlayAddr_t, uint32_t units, uint32_t size, uint8_t* data, uint32_t* read,
                                 uint8_t) override {
            std::memset(data, 0x5A, size_t(units) * size);
            *read = units;
            return HUVE_STATUS_OK;
        }
    } wide;
    HUVEServer server;
    server.attach(&wide);
    FakeChannel ch;
    ch.version = 0x70000;
    const Msg large = call(25).raw(overlay(0x70000, 0).b).u32(0x1000).u32(0x1001).u8(0);
    EXPECT_EQ(server.serve(large.b.data(), large.b.size(), ch),
              reply(25).u32(0x1000).raw(std::vector<uint8_t>(0x1001000, 0x5A)).u32(0).b);
}

TEST(HuveServer, ListsAndAddresses) {
    runCases({
        {"modes, desired 0", 0x70000, call(11).u32(0).u32(0), reply(11).u32(0).u32(0)},
        {"modes from index 1", 0x70000, call(11).u32(1).u32(5),
         reply(11).u32(2).u32(1).str("mode1").u32(2).str("mode2").u32(0)},
        {"modes at 2.0", 0x20000, call(11).u32(2).u32(1), reply(11).u32(1).u32(2).str("mode2").u32(0)},
        {"committed pcs at 7.0", 0x70000, call(142).u32(0).u32(4), reply(142).u32(2).u64(0x1000).u64(0x1004).u32(0)},
        {"committed pcs at 2.0", 0x20000, call(142).u32(1).u32(4), reply(142).u32(1).u32(0x1004).u32(0)},
        {"virtual to physical", 0x70000, call(117).u32(1).u32(2).u64(0x40),
         reply(117).u32(1).u32(2).u64(0x80000040u)},
        // The disassembler calls are offered whether or not the core has one.
        {"the disassembler offered without one", 0x70000, call(129), reply(129).u8(1).u32(0)},
        {"no overlays offered", 0x70000, call(26).u32(0).u32(3), reply(26).u32(0).u32(4)},
    });
    // A desired count beyond the reply cap is clamped before anything is allocated.
    Fixture f(0x70000);
    const std::vector<uint8_t> all = f.ask(call(11).u32(0).u32(0xFFFFFFFF));
    EXPECT_EQ(f.core.lastDesired, uint32_t(kMaxReplyData / sizeof(HUVEExecMode_t)));
    ASSERT_GE(all.size(), 12u);
    EXPECT_EQ(all[8], 3u);
    f.core.overReport = true; // a count beyond the array is bounded by it
    EXPECT_EQ(f.ask(call(142).u32(0).u32(1)), reply(142).u32(1).u64(0x1000).u32(0).b);
}

Msg paramValue(uint32_t id, int64_t v) {
    Msg m;
    m.u32(id).u32(HUVE_PARAM_INT).u64(uint64_t(v)).str("");
    return m;
}

TEST(HuveServer, ApplicationAndParameterCalls) {
    Msg err = reply(103).u32(0).u32(0xFFFFFFFF).str("").u32(0).u32(0);
    Msg bad = reply(103).u32(1).u32(9).str("").u32(0).u32(3);
    runCases({
        {"load an application", 0x70000, call(140).u32(8).str("app.elf").u8(1).u8(0).u32(3).str("-v"),
         reply(140).u32(0)},
        {"unload not offered", 0x70000, call(141).u32(2).str("a"), reply(141).u32(4)},
        {"set application, taken by the host", 0x70000, call(111).u32(8).str("app.elf"), reply(111).u32(0)},
        {"set application parameters", 0x70000, call(112).u32(3).str("-v"), reply(112).u32(4)},
        {"loaded applications", 0x70000, call(139).u32(0).u32(4).u32(8).u32(3),
         reply(139).u32(1).str("app.elf").str("-v").u32(0)},
        {"loaded applications, desired 0", 0x70000, call(139).u32(0).u32(0).u32(8).u32(3), reply(139).u32(0).u32(0)},
        {"loaded applications too large", 0x70000, call(139).u32(0).u32(0x10000).u32(0x1000).u32(1),
         reply(139).u32(3)},
        {"set parameters", 0x70000, call(103).u32(1).raw(paramValue(3, 7).b), err},
        {"set parameters refused", 0x70000, call(103).u32(1).raw(paramValue(9, 7).b), bad},
        {"set parameters at 5.0: no records either way", 0x50000, call(103).u32(2), reply(103).u32(0)},
        {"set parameters at 5.0: more records than the server holds", 0x50000, call(103).u32(0xFFFFFFFF),
         reply(103).u32(3)},
        {"parameter values at 7.2 name theirs", 0x70002,
         call(144).u32(2).u32(4).u32(HUVE_PARAM_INT).u32(5).u32(HUVE_PARAM_INT),
         reply(144).u32(2).raw(paramValue(4, 104).b).raw(paramValue(5, 105).b).u32(0)},
        {"parameter values at 7.1 ask for parameter 0 of type 0", 0x70001, call(144).u32(2),
         reply(144).u32(2).u32(0).u32(0).u64(100).str("").u32(0).u32(0).u64(100).str("").u32(0)},
        {"parameter values at 7.1 read no identifiers", 0x70001, call(144).u32(1).u32(4).u32(HUVE_PARAM_INT),
         reply(144).u32(1).u32(0).u32(0).u64(100).str("").u32(0)},
        {"parameter values at 5.0: count and status", 0x50000, call(144).u32(2), reply(144).u32(2).u32(0)},
    });
    Fixture f(0x70002);
    f.ask(call(140).u32(8).str("app.elf").u8(1).u8(0).u32(3).str("-v"));
    EXPECT_EQ(f.core.loaded, "app.elf -v");
    f.core.overReport = true;
    EXPECT_EQ(f.ask(call(139).u32(0).u32(1).u32(8).u32(3)), reply(139).u32(1).str("app.elf").str("-v").u32(0).b);
    EXPECT_EQ(f.ask(call(144).u32(1).u32(4).u32(HUVE_PARAM_INT)), reply(144).u32(1).raw(paramValue(4, 104).b).u32(0).b);
    // Before 6.0 the count alone travels, however large: the target gets that many records of parameter 0.
    Fixture old(0x50000);
    EXPECT_EQ(old.ask(call(103).u32(2000)), reply(103).u32(0).b);
    EXPECT_EQ(old.core.setIds, std::vector<uint32_t>(2000, 0));
}

TEST(HuveServer, CacheCalls) {
    Msg at1 = Msg().u32(1).u64(0x100);
    runCases({
        {"geometry", 0x70000, call(98).u32(1), reply(98).u16(4).u16(0).u16(2).u8(0).u32(0)},
        {"geometry at 2.0 is not on the wire", 0x20000, call(98).u32(1), reply(98).u32(0)},
        {"no cache in the space", 0x70000, call(98).u32(0), reply(98).u16(0).u16(0).u16(0).u8(0).u32(3)},
        {"read two lines", 0x70000, Msg(call(99)).raw(at1.b).u32(2).u32(0),
         reply(99).u32(2).raw({0, 0, 0, 0, 1, 1, 1, 1}).raw({0x70, 0, 1, 0x71, 0, 1}).u32(0)},
        {"read zero lines", 0x70000, Msg(call(99)).raw(at1.b).u32(0).u32(0), reply(99).u32(0).u32(0)},
        {"read without geometry: no answer", 0x70000, call(99).u32(0).u64(0).u32(1).u32(0), Msg()},
        {"write without geometry: no answer", 0x70000,
         call(100).u32(0).u64(0).u32(1).raw({1, 2, 3, 4}).raw({9, 0, 1}).u32(0), Msg()},
        {"read without its space", 0x70000, call(99).u16(0), reply(99).u32(3)},
        {"read buffers that cannot be allocated: no answer", 0x70000,
         Msg(call(99)).raw(at1.b).u32(0xFFFFFFFF).u32(0), Msg()},
        {"write two lines", 0x70000,
         Msg(call(100)).raw(at1.b).u32(2).raw({1, 2, 3, 4, 5, 6, 7, 8}).raw({9, 0, 1, 10, 0, 0}).u32(1),
         reply(100).u32(2).u32(0)},
        {"write lines missing", 0x70000, Msg(call(100)).raw(at1.b).u32(2).raw({1, 2, 3, 4}), reply(100).u32(3)},
    });
    Fixture f(0x70000);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(f.ask(call(99).u32(0).u64(0).u32(1).u32(0)).empty());
    // The text, a colon and the system's error text, as the C library's error printer writes it.
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_search(said, std::regex("^HUVEServer::handleRequest: cannot get cache len size: [^\n]+\n")))
        << said;
    f.ask(Msg(call(100)).raw(at1.b).u32(2).raw({1, 2, 3, 4, 5, 6, 7, 8}).raw({9, 0, 1, 10, 0, 0}).u32(1));
    EXPECT_EQ(f.core.cacheWritten, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 10}));
    f.core.overWrite = 5; // a line count is answered as the target left it
    EXPECT_EQ(f.ask(Msg(call(100)).raw(at1.b).u32(2).raw({1, 2, 3, 4, 5, 6, 7, 8}).raw({9, 0, 1, 10, 0, 0}).u32(1)),
              reply(100).u32(7).u32(0).b);
    f.core.overReport = true;
    EXPECT_EQ(f.ask(Msg(call(99)).raw(at1.b).u32(1).u32(0)), reply(99).u32(1).raw({0, 0, 0, 0, 0x70, 0, 1}).u32(0).b);
    // Lines the server cannot hold give the allocation failure's text and no answer.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(f.ask(Msg(call(99)).raw(at1.b).u32(0xFFFFFFFF).u32(0)).empty());
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_search(refused, std::regex("^HUVEServer::handleRequest: cannot allocate data buffer: [^\n]+\n$")))
        << refused;

    // A geometry the target gives without failing is used as it is, a line size of 0 too.
    struct LinelessCache : FakeCore {
        HUVEReturn_t HUVEGetCacheInfo(uint32_t, HUVECacheInfo_t*) override { return HUVE_STATUS_OK; }
        HUVEReturn_t HUVECacheRead(HUVEAddr_t, uint32_t lines, uint8_t*, uint8_t* tags, uint8_t*, uint8_t* valid,
                                   uint32_t* read, uint8_t) override {
            for (uint32_t i = 0; i < lines; ++i) tags[i] = uint8_t(0x60 + i), valid[i] = 1;
            *read = lines;
            return HUVE_STATUS_OK;
        }
    } lineless;
    HUVEServer server;
    server.attach(&lineless);
    FakeChannel ch;
    ch.version = 0x70000;
    runCasesOn(server, ch,
               {
                   {"geometry of 0-byte lines", 0x70000, call(98).u32(1), reply(98).u16(0).u16(0).u16(0).u8(0).u32(0)},
                   {"read 0-byte lines", 0x70000, Msg(call(99)).raw(at1.b).u32(2).u32(0),
                    reply(99).u32(2).raw({0x60, 0, 1, 0x61, 0, 1}).u32(0)},
               });
}

TEST(HuveServer, DisassemblerCalls) {
    struct D {
        const char* what;
        uint32_t version;
        bool present;
        Msg request, expected;
    };
    const Msg loc = Msg().u32(0).u64(0x100);
    const D cases[] = {
        {"type", 0x70000, true, call(152), reply(152).u32(HUVE_DISASSEMBLER_TYPE_STANDARD)},
        {"type before 7.0", 0x60000, true, call(152), reply(152)},
        {"type without one", 0x70000, false, call(152), reply(152).u32(0)},
        {"mode count", 0x70000, true, call(153), reply(153).u32(2)},
        {"mode count without one", 0x70000, false, call(153), reply(153).u32(0xFFFFFFFF)},
        {"mode names", 0x70000, true, call(154), reply(154).u32(2).u32(0).u32(7).str("vexa32").u32(1).u32(6).str("pinna")},
        {"mode names without one", 0x70000, false, call(154), reply(154).u32(0)},
        {"current mode", 0x70000, true, call(155), reply(155).u32(1)},
        {"current mode without one", 0x70000, false, call(155), reply(155).u32(0xFFFFFFFF)},
        {"source reference", 0x70000, true, Msg(call(156)).raw(loc.b),
         Msg(reply(156)).raw(loc.b).u32(7).str("main.c").u32(42).u32(0)},
        {"address of a source line fails", 0x70000, true, call(157).u32(7).str("main.c").u32(3),
         reply(157).u32(0).u64(0).u32(3)},
        {"0 lines", 0x70000, true, Msg(call(158)).raw(loc.b).u32(0).u32(0),
         reply(158).u32(0).u32(0).u64(0x100).u32(0)},
        {"3 lines", 0x70000, true, Msg(call(158)).raw(loc.b).u32(0).u32(3),
         reply(158)
             .u32(3)
             .u32(0).u64(0x100).u32(9).str("00000000").u32(4).str("nop")
             .u32(0).u64(0x104).u32(9).str("00000000").u32(4).str("nop")
             .u32(0).u64(0x108).u32(9).str("00000000").u32(4).str("nop")
             .u32(0).u64(0x10C).u32(0)},
        {"lines without one", 0x70000, false, Msg(call(158)).raw(loc.b).u32(0).u32(3),
         reply(158).u32(0).u32(0).u64(0).u32(3)},
        {"instruction type", 0x70000, true, Msg(call(159)).raw(loc.b), reply(159).u32(1).u32(0)},
        {"instruction type without one", 0x70000, false, Msg(call(159)).raw(loc.b), reply(159).u32(0).u32(3)},
    };
    for (const D& c : cases) {
        Fixture f(c.version);
        f.core.hasDisassembler = c.present;
        EXPECT_EQ(f.ask(c.request), c.expected.b) << c.what;
    }
    // Every line the disassembler reports is answered, also beyond the count asked for.
    Fixture f(0x70000);
    f.core.hasDisassembler = true;
    f.core.disasm.extra = 2;
    Msg more = reply(158).u32(5);
    for (uint64_t a = 0x100; a < 0x114; a += 4) more.u32(0).u64(a).u32(9).str("00000000").u32(4).str("nop");
    EXPECT_EQ(f.ask(Msg(call(158)).raw(loc.b).u32(0).u32(3)), more.u32(0).u64(0x114).u32(0).b);
    // A source file name travels whole, however long.
    f.core.disasm.sourceFile = std::string(5000, 's');
    EXPECT_EQ(f.ask(Msg(call(156)).raw(loc.b)),
              Msg(reply(156)).raw(loc.b).u32(5001).str(f.core.disasm.sourceFile.c_str()).u32(42).u32(0).b);
    // Lines past what one reply carries (16 MiB) are not sent, and the answer says it is short:
    // 15 lines of 1 MiB fit, the other two do not.
    f.core.disasm.lineText = std::string(1u << 20, 'x');
    f.core.disasm.extra = 17;
    const std::vector<uint8_t> cut = f.ask(Msg(call(158)).raw(loc.b).u32(0).u32(0));
    const std::vector<uint8_t> head = reply(158).u32(15).b;
    ASSERT_GT(cut.size(), head.size() + 4);
    EXPECT_EQ(std::vector<uint8_t>(cut.begin(), cut.begin() + long(head.size())), head);
    EXPECT_EQ(std::vector<uint8_t>(cut.end() - 4, cut.end()), Msg().u32(HUVE_STATUS_BufferSize).b);
}

TEST(HuveServer, BreakpointCalls) {
    Fixture f(0x70000);
    Msg set = call(8).u32(0).u32(0).u64(0x100).u32(4).u32(0).u32(1).raw(std::vector<uint8_t>(1024, 0)).u8(0);
    set.u32(0).u64(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u8(0).u32(0);
    EXPECT_EQ(f.ask(set), reply(8).u32(1).u32(0).b);
    EXPECT_EQ(f.ask(set), reply(8).u32(2).u32(0).b);
    EXPECT_EQ(f.ask(call(9).u32(2)), reply(9).u32(0).b);
    EXPECT_EQ(f.ask(call(9).u32(7)), reply(9).u32(3).b);
    EXPECT_EQ(f.ask(call(10).u32(1).u32(0)), reply(10).u32(4).b);
    // A target that fills nothing leaves the request in the server's starting state: a formal
    // condition, zeros elsewhere.
    Msg untouched = reply(138).u32(0).u32(0).u64(0).u32(0).u32(0).u32(0).raw(std::vector<uint8_t>(1024, 0)).u8(1);
    untouched.u32(0).u64(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u8(0).u32(0).u32(HUVE_STATUS_CmdNotSupported);
    EXPECT_EQ(f.ask(call(138).u32(1)), untouched.b);

    // A request whose wire form has no formal-condition flag keeps the server's starting state;
    // a flag that travels is taken as sent.
    struct Set {
        uint32_t version;
        Msg request;
        uint8_t useFormalCondition;
    };
    const Msg before60 = call(8).u32(0).u32(0).u64(0x100).u32(1).raw(std::vector<uint8_t>(256, 0));
    const Set sets[] = {
        {0x20000, call(8).u32(0).u32(0).u32(0x100).u32(1).raw(std::vector<uint8_t>(256, 0)), 1},
        {0x50000, Msg(before60).u32(0).u32(0).u32(0), 1},
        {0x70000, set, 0},
    };
    for (const Set& s : sets) {
        Fixture g(s.version);
        g.core.lastBpt.useFormalCondition = 0xEE;
        EXPECT_EQ(g.ask(s.request), reply(8).u32(1).u32(0).b) << std::hex << s.version;
        EXPECT_EQ(g.core.lastBpt.useFormalCondition, s.useFormalCondition) << std::hex << s.version;
        EXPECT_EQ(g.core.lastBpt.address.location.addr, 0x100u) << std::hex << s.version;
        EXPECT_TRUE(g.core.lastBpt.enabled) << std::hex << s.version;
    }
}

TEST(HuveServer, ServerWithoutTarget) {
    HUVEServer broker;
    FakeChannel c;
    const Msg mode = call(14), version = bypass("ZOBI_VERSION 7.0", 4), other = bypass("ping", 2);
    EXPECT_EQ(broker.serve(mode.b.data(), mode.b.size(), c), reply(14).u32(1).b);
    EXPECT_EQ(broker.serve(version.b.data(), version.b.size(), c), reply(6).u32(0).b);
    EXPECT_EQ(broker.serve(other.b.data(), other.b.size(), c), reply(6).u16(0).u32(1).b);
    // What the server answers itself, it answers without a target too.
    c.version = 0x70000;
    struct W {
        const char* what;
        Msg request, expected;
    };
    const W served[] = {
        {"the disassembler offer", call(129), reply(129).u8(1).u32(0)},
        {"exec to", call(108).u64(1).u64(2), reply(108).u32(4)},
        {"exec while", call(109).u64(1).u64(2), reply(109).u32(4)},
        {"application parameters", call(112).u32(3).str("-v"), reply(112).u32(4)},
        {"console channels", call(106).u32(0).u32(0), reply(106).u32(0).u32(4)},
        {"semihosting input channels", call(104).u32(0).u32(0), reply(104).u32(0).u32(4)},
        {"profiling control", call(33).u32(1), reply(33).u32(4)},
        {"profiling callbacks", call(148), reply(148).u32(4)},
        {"a callback object, not registered at a target", Msg(call(4)).raw(std::vector<uint8_t>(16, 1)),
         reply(4).u32(4)},
    };
    for (const W& w : served) EXPECT_EQ(broker.serve(w.request.b.data(), w.request.b.size(), c), w.expected.b) << w.what;
    EXPECT_EQ(broker.forwarderCount(), 1u);
    EXPECT_EQ(broker.getTargetDisassembler(), nullptr);
    broker.detach(); // no target to leave
    // Calls that touch no target answer as they do on a target's server.
    runCasesOn(broker, c,
               {
                   {"input channels", 0x70000, call(104).u32(0).u32(2), reply(104).u32(0).u32(4)},
                   {"send input", 0x70000, call(105).u32(0).u32(3).u32(1).u32(2).u32(3), reply(105).u32(4)},
                   {"console channels", 0x70000, call(106).u32(0).u32(2), reply(106).u32(0).u32(4)},
                   {"execute to", 0x70000, call(108).u64(1).u64(2), reply(108).u32(4)},
                   {"execute while", 0x70000, call(109).u64(1).u64(2), reply(109).u32(4)},
                   {"application parameters", 0x70000, call(112).u32(2).str("a"), reply(112).u32(4)},
                   {"disassembler present", 0x70000, call(129), reply(129).u8(1).u32(0)},
               });
}

// ---- callbacks

// A channel whose client answers callbacks from a script, at once, through the call sender.
struct ScriptedChannel : FakeChannel {
    HUVECallSender* sender = nullptr;
    std::map<uint32_t, std::deque<std::vector<uint8_t>>> answers; // by callback type
    std::vector<std::vector<uint8_t>> callbacks;                 // bodies after kind and type
    std::vector<uint32_t> types;
    std::atomic<size_t> count{0}; // callbacks sent, for another thread to watch
    bool gone = false;
    bool send(const std::vector<uint8_t>& p) override {
        if (gone) return false;
        const size_t at = p.size() >= 16 && p[0] == 3 && version > 0x70000 ? 8 : 0;
        const uint32_t kind = p[at], type = p[at + 4];
        if (kind != 1) return FakeChannel::send(p);
        types.push_back(type);
        callbacks.emplace_back(p.begin() + at + 8, p.end());
        ++count;
        auto& q = answers[type];
        if (!q.empty() && sender) {
            Msg a;
            if (at) a.u32(3).le(p[4] | p[5] << 8, 4);
            a.u32(2).u32(type).raw(q.front());
            q.pop_front();
            sender->deliverResponse(a.b.data(), a.b.size(), *this);
        }
        return true;
    }
    bool disconnect() override {
        const bool was = gone;
        gone = true;
        return !was;
    }
};

Msg flags(bool at20, std::initializer_list<int> on) {
    uint8_t f[16] = {};
    for (int i : on) f[i] = 1;
    Msg m = call(4);
    for (int i = 0; i < (at20 ? 14 : 16); ++i) m.u8(f[i]);
    return m;
}

struct CallbackFixture {
    FakeCore core;
    HUVEMarshaller marshaller;
    HUVECallSender sender{2000, marshaller};
    HUVEServer server{nullptr, &sender};
    CallbackFixture() { server.attach(&core); }
    std::vector<uint8_t> ask(ScriptedChannel& c, const Msg& m) {
        c.sender = &sender;
        return server.serve(m.b.data(), m.b.size(), c);
    }
};

TEST(HuveServer, AddCallbackFlagsByVersion) {
    struct F {
        uint32_t version;
        bool at20;
        bool modeSent, resetSent;
    };
    // Flag 15 travels only from 2.1 on; flags follow the callback numbers.
    for (const F& c : {F{0x20000, true, true, false}, F{0x20001, false, true, true}, F{0x70000, false, true, true}}) {
        CallbackFixture f;
        ScriptedChannel ch;
        ch.version = c.version;
        EXPECT_EQ(f.ask(ch, flags(c.at20, {5, 6})), reply(4).u32(0).b);
        ASSERT_EQ(f.core.debugger, &f.server);
        f.core.debugger->modeChange(1, 7);
        f.core.debugger->reset(2);
        f.core.debugger->cycleTick(); // not asked for
        EXPECT_EQ(ch.types, (std::vector<uint32_t>{HUVE_CB_ModeChange, HUVE_CB_Reset})) << c.version;
        EXPECT_EQ(ch.callbacks[0], Msg().u32(1).u32(7).b);
    }
    // A short flag block is refused.
    CallbackFixture f;
    ScriptedChannel ch;
    ch.version = 0x70000;
    EXPECT_EQ(f.ask(ch, Msg(call(4)).u8(1).u8(1)), reply(4).u32(3).b);
    EXPECT_EQ(f.server.forwarderCount(), 0u);
}

// Every add-callback call makes a forwarder: a client that adds twice is called back twice, once
// by each, as each one's flags say.
TEST(HuveServer, EveryAddedCallbackObjectForwards) {
    CallbackFixture f;
    ScriptedChannel a, b;
    a.version = 0x70000;
    b.version = 0x60000;
    f.ask(a, flags(false, {5}));
    f.ask(a, flags(false, {5, 13}));
    f.ask(b, flags(false, {5, 13}));
    EXPECT_EQ(f.server.forwarderCount(), 3u);
    f.core.debugger->modeChange(2, 0);
    f.core.debugger->refresh(9);
    EXPECT_EQ(a.types, (std::vector<uint32_t>{HUVE_CB_ModeChange, HUVE_CB_ModeChange, HUVE_CB_Refresh}));
    EXPECT_EQ(a.callbacks[2], Msg().u32(9).b);
    // Below 7.0 a refresh is a stop.
    EXPECT_EQ(b.types, (std::vector<uint32_t>{HUVE_CB_ModeChange, HUVE_CB_ModeChange}));
    EXPECT_EQ(b.callbacks[1], Msg().u32(0).u32(0).b);
    EXPECT_EQ(f.ask(a, call(5)), reply(5).u32(0).b); // both of a's go
    EXPECT_EQ(f.server.forwarderCount(), 1u);
    f.server.connectionClosed(&b);
    EXPECT_EQ(f.server.forwarderCount(), 0u);
    EXPECT_EQ(f.core.debugger->appliOpen("a", "r"), 0xFFFFFFFFu); // nobody to ask
    EXPECT_EQ(f.core.debugger->appliClose(1), 0xFFFFFFFFu);
    // Up to 7.0 a new forwarder starts without console input, whatever the client asked and
    // whatever the channel's earlier one took: only the announced one is asked.
    ScriptedChannel c;
    c.version = 0x70000;
    f.ask(c, flags(false, {1}));
    f.ask(c, Msg(call(6)).u32(22).str("AcceptsAppliInput:IDE").u32(0));
    f.ask(c, flags(false, {1}));
    c.answers[HUVE_CB_AppliInput].push_back(Msg().u32(0).b);
    uint32_t actual = 0;
    f.core.debugger->appliInput(1, 4, &actual, nullptr);
    EXPECT_EQ(c.types, (std::vector<uint32_t>{HUVE_CB_AppliInput}));
}

// A channel that takes no more callbacks keeps the one forwarder it has.
TEST(HuveServer, AChannelThatIsNoLongerOpenKeepsItsForwarder) {
    struct Closing : ScriptedChannel {
        bool open = true;
        bool isOpen() const override { return open; }
    };
    CallbackFixture f;
    Closing c;
    c.version = 0x70000;
    f.ask(c, flags(false, {5}));
    c.open = false;
    EXPECT_EQ(f.ask(c, flags(false, {5})), reply(4).u32(0).b);
    EXPECT_EQ(f.server.forwarderCount(), 1u);
}

TEST(HuveServer, ConsoleOutputFallsBack) {
    struct O {
        const char* what;
        std::initializer_list<int> flags;
        uint32_t type; // what the client receives, or 99 for the simulator's standard output
        uint32_t actual;
    };
    const O cases[] = {
        {"as output", {2, 4}, HUVE_CB_AppliOutput, 3},
        {"as a string", {4}, HUVE_CB_String, 5},
        {"to standard output", {5}, 99, 1234},
    };
    for (const O& c : cases) {
        CallbackFixture f;
        ScriptedChannel ch;
        ch.version = 0x70000;
        ch.answers[HUVE_CB_AppliOutput].push_back(Msg().u32(3).b);
        f.ask(ch, flags(false, c.flags));
        uint32_t actual = 1234;
        testing::internal::CaptureStdout();
        f.core.debugger->appliOutput(0, 5, &actual, "hello");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(actual, c.actual) << c.what;
        if (c.type == 99) {
            EXPECT_EQ(out, "hello") << c.what;
            EXPECT_TRUE(ch.types.empty()) << c.what;
        } else {
            ASSERT_EQ(ch.types, std::vector<uint32_t>{c.type}) << c.what;
            EXPECT_EQ(ch.callbacks[0],
                      c.type == HUVE_CB_String ? Msg().str("hello").b : Msg().u32(0).u32(5).raw({'h', 'e', 'l', 'l', 'o'}).b)
                << c.what;
        }
    }
}

TEST(HuveServer, ConsoleInput) {
    // Answered at once (at 7.1 the client may take input without announcing it); the answer
    // is cut to the target's buffer.
    {
        CallbackFixture f;
        ScriptedChannel ch;
        ch.version = 0x70001;
        f.ask(ch, flags(false, {1}));
        ch.answers[HUVE_CB_AppliInput].push_back(Msg().u32(8).raw({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}).b);
        ch.answers[HUVE_CB_AppliInput].push_back(Msg().u32(2).raw({'x', 'y'}).b);
        f.server.notifyInput(); // cleared before the question
        char buf[5] = {};
        uint32_t actual = 0;
        std::thread t([&] { f.core.debugger->appliInput(0, 4, &actual, buf); });
        EXPECT_TRUE(eventuallyTrue([&] { return ch.count.load() == 1; }));
        EXPECT_EQ(f.ask(ch, call(107).u32(0)), reply(107).u32(4).b); // not the console: no release
        EXPECT_EQ(f.ask(ch, call(107).u32(0xFFFFFFFF)), reply(107).u32(0).b);
        t.join();
        EXPECT_EQ(ch.types.size(), 2u);
        EXPECT_EQ(ch.callbacks[0], Msg().u32(0).u32(4).b);
        EXPECT_EQ(actual, 2u);
        EXPECT_STREQ(buf, "xycd"); // the first answer was cut to four bytes, the second wrote two
    }
    // Up to 7.0 only after the announcement, which may come before add-callback.
    for (bool announceFirst : {true, false}) {
        CallbackFixture f;
        ScriptedChannel ch;
        ch.version = 0x70000;
        if (announceFirst) f.ask(ch, Msg(call(6)).u32(22).str("AcceptsAppliInput:IDE").u32(0));
        f.ask(ch, flags(false, {1}));
        if (!announceFirst) {
            uint32_t actual = 77;
            f.server.setLocalInput([](uint32_t, uint32_t* a, char*) { *a = 1; });
            f.core.debugger->appliInput(0, 4, &actual, nullptr);
            EXPECT_EQ(actual, 1u); // read locally: nobody took it yet
            EXPECT_TRUE(ch.types.empty());
            f.ask(ch, Msg(call(6)).u32(22).str("AcceptsAppliInput:IDE").u32(0));
        }
        ch.answers[HUVE_CB_AppliInput].push_back(Msg().u32(0xFFFFFFFF).b);
        ch.answers[HUVE_CB_AppliInput].push_back(Msg().u32(1).raw({'q'}).b);
        char buf[4] = {};
        uint32_t actual = 0;
        std::thread t([&] { f.core.debugger->appliInput(0, 4, &actual, buf); });
        EXPECT_TRUE(eventuallyTrue([&] { return ch.count.load() == 1; }));
        f.ask(ch, call(107).u32(0xFFFFFFFF));
        t.join();
        EXPECT_EQ(actual, 1u) << announceFirst;
        EXPECT_STREQ(buf, "q");
    }
    // Withdrawn: the channel closes while the server waits for the notice.
    CallbackFixture f;
    ScriptedChannel ch;
    ch.version = 0x70001;
    f.ask(ch, flags(false, {1}));
    ch.answers[HUVE_CB_AppliInput].push_back(Msg().u32(0xFFFFFFFF).b);
    f.server.setLocalInput([](uint32_t, uint32_t* a, char* b) {
        b[0] = 'L';
        *a = 1;
    });
    char buf[4] = {};
    uint32_t actual = 0;
    std::thread t([&] { f.core.debugger->appliInput(0, 4, &actual, buf); });
    EXPECT_TRUE(eventuallyTrue([&] { return ch.count.load() == 1; }));
    f.server.connectionClosed(&ch);
    t.join();
    EXPECT_EQ(actual, 1u);
    EXPECT_EQ(buf[0], 'L');
}

TEST(HuveServer, TextAnswersStayInTheirBuffers) {
    CallbackFixture f;
    ScriptedChannel ch;
    ch.version = 0x70000;
    f.ask(ch, flags(false, {9, 10}));
    ch.answers[HUVE_CB_LookupSymbol].push_back(Msg().str("main+0x10").u32(5).b);
    ch.answers[HUVE_CB_Bypass].push_back(Msg().raw({'l', 'o', 'n', 'g', 'e', 'r'}).b); // no terminator
    char sym[6] = {}, resp[4] = {'?', '?', '?', '?'};
    EXPECT_EQ(f.core.debugger->lookupSymbol(4, "main", sizeof sym, sym), 5u);
    EXPECT_STREQ(sym, "main+");
    EXPECT_EQ(ch.callbacks[0], Msg().u32(4).str("mai").u32(6).b);
    EXPECT_EQ(f.core.debugger->bypass(3, "cmd", sizeof resp, resp), 0u);
    EXPECT_STREQ(resp, "lon");
    // A later client that takes no look-ups: the result is its value, 0; the text stays.
    ScriptedChannel later;
    later.version = 0x70000;
    f.ask(later, flags(false, {5}));
    ch.answers[HUVE_CB_LookupSymbol].push_back(Msg().str("main").u32(5).b);
    EXPECT_EQ(f.core.debugger->lookupSymbol(4, "main", sizeof sym, sym), 0u);
    EXPECT_STREQ(sym, "main");
    EXPECT_TRUE(later.types.empty());
}

TEST(HuveServer, KillDisconnectsEveryClient) {
    CallbackFixture f;
    ScriptedChannel a, b;
    a.version = b.version = 0x70000;
    f.ask(a, flags(false, {}));
    f.ask(b, flags(false, {5}));
    f.core.debugger->killInterface();
    EXPECT_EQ(a.types, std::vector<uint32_t>{HUVE_CB_KillInterface});
    EXPECT_TRUE(a.gone && b.gone);
    EXPECT_EQ(f.server.forwarderCount(), 0u);
    EXPECT_FALSE(f.server.callbackRegistered());
}

// ---- the broker channel

struct FakeSimulation : HUVESimulation {
    int released = 0;
    bool shutdown = false;
    HUVESimulationCallback* callback = nullptr;
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Release(bool s) override {
        ++released;
        shutdown = s;
    }
    void AddCallbackObject(HUVESimulationCallback* cb) override { callback = cb; }
    void RemoveCallbackObject(HUVESimulationCallback* cb) override {
        if (cb == callback) callback = nullptr;
    }
    HUVEReturn_t GetTargetInfos(uint32_t start, uint32_t desired, HUVETargetInfo_t* infos, uint32_t* actual) override {
        uint32_t n = 0;
        for (uint32_t i = start; i < 1 && n < desired; ++i, ++n) std::strcpy(infos[n].instanceName, "top.cpu0");
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVE* GetTarget(uint32_t) override { return nullptr; }
};

struct FakeBroker : HUVEBroker {
    FakeSimulation sim;
    HUVEErrorCallback* error = nullptr;
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Release() override {}
    HUVEReturn_t GetSimulationFactories(uint32_t, uint32_t, HUVESimulationFactory**, uint32_t* a) override {
        *a = 0;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t GetSimulationInfos(uint32_t, uint32_t, HUVESimulationInfo_t*, uint32_t* a) override {
        *a = 0;
        return HUVE_STATUS_OK;
    }
    HUVESimulation* SelectSimulation(uint32_t id, HUVEErrorCallback* e, HUVESimulationCallback* cb) override {
        if (id != 0) return nullptr;
        error = e;
        sim.AddCallbackObject(cb);
        return &sim;
    }
};

Msg select(uint32_t version, uint32_t id, std::initializer_list<uint8_t> flags) {
    Msg m = call(163).u32(id);
    if (version == 0x20000) m.u32(0xE1).u32(0x51);
    else m.u64(0xE1).u64(0x51);
    for (uint8_t f : flags) m.u8(f);
    return m;
}

TEST(HuveServer, BrokerChannel) {
    FakeBroker broker;
    HUVEMarshaller marshaller;
    HUVECallSender sender{2000, marshaller};
    HUVEServer server(nullptr, &sender);
    server.setBroker(&broker);
    ScriptedChannel ch;
    ch.version = 0x70000;
    auto ask = [&](const Msg& m) { return server.serve(m.b.data(), m.b.size(), ch); };
    struct B {
        const char* what;
        Msg request, expected;
    };
    const Msg info = reply(164).u32(0).u32(1);
    const B before[] = {
        {"target list before selecting", call(164).u64(1).u32(0).u32(4), reply(164).u32(1).u32(0)},
        // The id a client names is not used: the broker's first simulation is selected.
        {"a simulation id the broker does not list", select(0x70000, 5, {1, 1, 1}), reply(163).u64(1)},
        {"factory parameters for an unknown handle", call(170).u64(0x1234).u32(0).u32(4), reply(170).u32(1).u32(0)},
        {"a target call on the broker", call(14), reply(14).u32(1)},
        {"select", select(0x70000, 0, {1, 0, 1}), reply(163).u64(1)},
        {"target list, desired 0", call(164).u64(99).u32(0).u32(0), reply(164).u32(0).u32(0)},
    };
    for (const B& c : before) EXPECT_EQ(ask(c.request), c.expected.b) << c.what;
    const std::vector<uint8_t> list = ask(call(164).u64(99).u32(0).u32(4));
    ASSERT_GE(list.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(list.begin(), list.begin() + 16), info.b);
    // The client's callbacks, with its own handles echoed.
    ASSERT_NE(broker.sim.callback, nullptr);
    broker.sim.callback->simMessage("hi");
    broker.sim.callback->simShutdown(); // not asked for
    broker.sim.callback->simKilled();
    broker.error->Error(1, 2, 7, "bad");
    EXPECT_EQ(ch.types, (std::vector<uint32_t>{167, 169, 166}));
    EXPECT_EQ(ch.callbacks[0], Msg().u64(0x51).u32(3).str("hi").b);
    EXPECT_EQ(ch.callbacks[1], Msg().u64(0x51).b);
    EXPECT_EQ(ch.callbacks[2], Msg().u64(0xE1).u32(1).u32(2).u32(7).u32(4).str("bad").b);
    // Release and shut-down are one-way. A release withdraws the client's forwarders, whatever
    // its shut-down flag says, and releases nothing: the simulation stays selected.
    EXPECT_TRUE(ask(call(165).u64(1).u8(1)).empty());
    EXPECT_EQ(broker.sim.released, 0);
    EXPECT_FALSE(broker.sim.shutdown);
    EXPECT_EQ(broker.sim.callback, nullptr);
    broker.error->Error(0, 0, 8, "after the release");
    EXPECT_EQ(ch.types.size(), 3u);
    const std::vector<uint8_t> still = ask(call(164).u64(1).u32(0).u32(4));
    ASSERT_GE(still.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(still.begin(), still.begin() + 16), info.b);
    ask(select(0x70000, 0, {0, 0, 0}));
    EXPECT_TRUE(ask(call(161).u32(1)).empty());
    EXPECT_EQ(broker.sim.released, 1);
    EXPECT_TRUE(broker.sim.shutdown);

    // Removing its callbacks takes the client's simulation callbacks too; its selection stays.
    ScriptedChannel third;
    third.version = 0x70000;
    const Msg sel = select(0x70000, 0, {1, 1, 1});
    EXPECT_EQ(server.serve(sel.b.data(), sel.b.size(), third), reply(163).u64(1).b);
    ASSERT_NE(broker.sim.callback, nullptr);
    const Msg remove = call(5);
    EXPECT_EQ(server.serve(remove.b.data(), remove.b.size(), third), reply(5).u32(0).b);
    EXPECT_EQ(broker.sim.callback, nullptr);
    EXPECT_EQ(broker.sim.released, 1);

    // A client that goes without releasing takes its forwarders with it; the simulation is
    // released by nobody.
    ScriptedChannel other;
    other.version = 0x70000;
    const Msg m = select(0x70000, 0, {1, 1, 1});
    EXPECT_EQ(server.serve(m.b.data(), m.b.size(), other), reply(163).u64(1).b);
    ASSERT_NE(broker.sim.callback, nullptr);
    server.connectionClosed(&other);
    EXPECT_EQ(broker.sim.released, 1);
    EXPECT_EQ(broker.sim.callback, nullptr);
}

TEST(HuveServer, ErrorCallbackBefore60CarriesOneValue) {
    FakeBroker broker;
    HUVEMarshaller marshaller;
    HUVECallSender sender{2000, marshaller};
    HUVEServer server(nullptr, &sender);
    server.setBroker(&broker);
    ScriptedChannel ch;
    ch.version = 0x50000;
    const Msg m = select(0x50000, 0, {0, 0, 0});
    EXPECT_EQ(server.serve(m.b.data(), m.b.size(), ch), reply(163).u64(1).b);
    broker.error->Error(1, 2, 7, "bad"); // before 6.0 only the third value travels
    EXPECT_EQ(ch.callbacks.at(0), Msg().u64(0xE1).u32(7).u32(4).str("bad").b);
}

// ---- profiling

// A core with a profiling interface that records what it is handed and over-reports counts.
struct ProfilingCore : FakeCore, HUVEProfiling {
    std::vector<uint64_t> got; // the values and ids the last call was handed
    std::string resource;
    HUVEProfilingCallbacks* callbacks = nullptr;
    CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return name && !std::strcmp(name, HUVEProfiling::IFNAME()) ? static_cast<HUVEProfiling*>(this) : nullptr;
    }
    HUVEReturn_t profileSetup(uint32_t kind, uint32_t n, const HUVEProfileSetupEntry_t* e) override {
        got = {kind, n};
        for (uint32_t i = 0; i < n; ++i) got.push_back(e[i].start);
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileControl(uint32_t v) override {
        got = {v};
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileTraceControl(uint32_t a, uint32_t b, uint32_t c) override {
        got = {a, b, c};
        return HUVE_STATUS_TargetBusy; // passed on unchanged
    }
    HUVEReturn_t profileGetExecution(uint32_t* x, uint32_t, uint32_t n, uint32_t* actual, uint64_t* v) override {
        *x = 9;
        for (uint32_t i = 0; i < n; ++i) v[i] = 0x100 + i;
        *actual = n + 2;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileGetMemory(uint32_t* x, uint32_t a, uint32_t n, uint32_t* actual, uint64_t* v) override {
        return profileGetExecution(x, a, n, actual, v);
    }
    HUVEReturn_t profileGetTrace(uint32_t, uint32_t n, uint32_t* actual, HUVETraceEntry_t* e) override {
        if (n) e[0] = HUVETraceEntry_t{1, 7, 0};
        *actual = n ? 1 : 0;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileGetRegAccesses(uint32_t, uint32_t n, HUVERegAccessEntry_t* e, uint32_t* actual) override {
        for (uint32_t i = 0; i < n; ++i) e[i].reads = e[i].regNumber + 1;
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileSetRegAccesses(uint32_t, uint32_t n, const HUVERegAccessEntry_t*, uint32_t* out) override {
        *out = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileGetMemAccesses(uint32_t n, HUVEMemAccessEntry_t* e, uint32_t* actual, HUVEOverlayAddr_t a) override {
        if (n) e[0].address = a.location.addr;
        *actual = n ? 1 : 0;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileSetMemAccesses(uint32_t n, const HUVEMemAccessEntry_t*, uint32_t* out, HUVEOverlayAddr_t) override {
        *out = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileGetAddrExecutionFrequency(uint64_t a, uint32_t n, uint64_t* v, uint32_t* actual) override {
        for (uint32_t i = 0; i < n; ++i) v[i] = a + i;
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileSetAddrExecutionFrequency(uint64_t a, uint32_t n, const uint64_t* v, uint32_t* out) override {
        got = {a};
        got.insert(got.end(), v, v + n);
        *out = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t getNumberOfInstructions(uint32_t* n) override {
        *n = 12;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileInitInstructionResultArray(uint32_t n, HUVEInstructionEntry_t* e, uint32_t* actual) override {
        if (n) {
            e[0].id = 3;
            std::strcpy(e[0].name, "add");
            e[0].count = 4;
        }
        *actual = n ? 1 : 0;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileGetInstructionExecutionFrequency(uint32_t n, HUVEInstructionEntry_t* e, uint32_t* actual) override {
        for (uint32_t i = 0; i < n; ++i) e[i].count = e[i].id * 10;
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileSetInstructionExecutionFrequency(uint32_t n, const HUVEInstructionEntry_t* e, uint32_t* out) override {
        got.clear();
        for (uint32_t i = 0; i < n; ++i) got.insert(got.end(), {e[i].id, e[i].count});
        *out = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t registerProfileResourceAccess(const char* r, uint32_t kind) override {
        resource = r;
        got = {kind};
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t unregisterProfileResourceAccess(const char* r) override {
        resource = std::string("-") + r;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileRegisterCallBack(HUVEProfilingCallbacks* cb) override {
        callbacks = cb;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t profileUnregisterCallBack(HUVEProfilingCallbacks* cb) override {
        if (callbacks == cb) callbacks = nullptr;
        return HUVE_STATUS_OK;
    }
};

TEST(HuveServer, ProfilingCalls) {
    struct PCase {
        const char* what;
        uint32_t version;
        Msg request, expected;
        std::vector<uint64_t> handed; // what the interface was handed, when checked
    };
    const std::vector<PCase> cases = {
        {"setup with its records", 0x70000, call(32).u32(1).u32(1).u32(0).u32(0).u32(0).u64(0x40).u64(0x80),
         reply(32).u32(0), {1, 1, 0x40}},
        {"control", 0x70000, call(33).u32(6), reply(33).u32(0), {6}},
        {"trace control's own status", 0x70000, call(34).u32(1).u32(2).u32(3), reply(34).u32(HUVE_STATUS_TargetBusy),
         {1, 2, 3}},
        {"execution values, over-reported counts cut", 0x70000, call(35).u32(2).u32(2),
         reply(35).u32(9).u32(2).u64(0x100).u64(0x101).u32(0), {}},
        {"memory values are 8 bytes at 2.0 too", 0, call(36).u32(2).u32(1), reply(36).u32(9).u32(1).u64(0x100).u32(0),
         {}},
        {"trace records", 0x70000, call(37).u32(0).u32(4), reply(37).u32(1).u32(1).u32(7).u32(0), {}},
        {"register accesses carry no records below 6.0", 0x50000, call(119).u32(1).u32(2),
         reply(119).u32(2).u32(0), {}},
        {"register accesses below 6.0, however many", 0x50000, call(119).u32(1).u32(2000),
         reply(119).u32(2000).u32(0), {}},
        {"register accesses set below 6.0, however many", 0x50000, call(120).u32(1).u32(2000),
         reply(120).u32(2000).u32(0), {}},
        {"register accesses at 6.0", 0x60000, call(119).u32(1).u32(1).u32(5).u64(0).u64(0),
         reply(119).u32(1).u32(5).u64(6).u64(0).u32(0), {}},
        {"memory accesses at the address", 0x70000, call(121).u32(0).u32(0).u64(0x2000).u32(3),
         reply(121).u32(1).u64(0x2000).u64(0).u64(0).u32(0), {}},
        {"address frequencies", 0x70000, call(124).u64(0x10).u32(2).u64(5).u64(6), reply(124).u32(2).u32(0),
         {0x10, 5, 6}},
        {"instruction count without status below 7.0", 0x60000, call(125), reply(125).u32(12), {}},
        {"instruction count with status from 7.0", 0x70000, call(125), reply(125).u32(12).u32(0), {}},
        {"frequencies of listed instructions above 6.0", 0x60001, call(127).u32(2).u32(1).u32(4),
         reply(127).u32(2).u64(10).u64(40).u32(0), {}},
        {"setting frequencies at 6.0: values only", 0x60000, call(128).u32(2).u64(5).u64(6), reply(128).u32(2).u32(0),
         {0, 5, 0, 6}},
        {"setting frequencies above 6.0: ids and values", 0x60001, call(128).u32(1).u32(8).u64(5),
         reply(128).u32(1).u32(0), {8, 5}},
        {"a resource below 6.0 has no kind", 0x50000, call(146).u32(4).str("bus"), reply(146).u32(0), {0}},
        {"a resource with its kind", 0x60000, call(146).u32(4).str("bus").u32(3), reply(146).u32(0), {3}},
    };
    for (const PCase& c : cases) {
        ProfilingCore core;
        HUVEServer server;
        server.attach(&core);
        FakeChannel ch;
        ch.version = c.version;
        EXPECT_EQ(server.serve(c.request.b.data(), c.request.b.size(), ch), c.expected.b) << c.what;
        if (!c.handed.empty()) { EXPECT_EQ(core.got, c.handed) << c.what; }
    }
    // Without the interface every call answers 4 with empty out-values.
    runCases({
        {"no profiling: values", 0x70000, call(35).u32(2).u32(2), reply(35).u32(0).u32(0).u32(4)},
        {"no profiling: instruction count", 0x70000, call(125), reply(125).u32(0).u32(4)},
        {"no profiling: register accesses", 0x60000, call(119).u32(1).u32(0), reply(119).u32(0).u32(4)},
        {"no profiling: callback", 0x70000, call(148), reply(148).u32(4)},
    });
}

// The server is the target's profiling callback object from 148 to 149 and never after it
// leaves the target; the callbacks reach clients from 7.0.
TEST(HuveServer, ProfilingCallbacks) {
    ProfilingCore core;
    HUVEServer server;
    server.attach(&core);
    FakeChannel ch;
    ch.version = 0x70000;
    EXPECT_EQ(server.serve(call(148).b.data(), 8, ch), reply(148).u32(0).b);
    EXPECT_EQ(core.callbacks, static_cast<HUVEProfilingCallbacks*>(&server));
    EXPECT_EQ(server.ObtainInterface("vrtapi.HUVEProfilingCallbacks2", 0, nullptr),
              static_cast<CAInterface*>(static_cast<HUVEProfilingCallbacks*>(&server)));
    EXPECT_EQ(server.serve(call(149).b.data(), 8, ch), reply(149).u32(0).b);
    EXPECT_EQ(core.callbacks, nullptr);
    EXPECT_EQ(server.serve(call(148).b.data(), 8, ch), reply(148).u32(0).b);
    server.detach();
    EXPECT_EQ(core.callbacks, nullptr);
    EXPECT_EQ(server.profiling(), nullptr);
}

// The server's interfaces by name; the simulation's notices reach the clients that selected
// it through the server's own error and simulation callbacks.
TEST(HuveServer, InterfacesByName) {
    HUVEServer server;
    struct Case {
        const char* name;
        uint32_t minRev;
        CAInterface* want;
    };
    CAInterface* table = server.ObtainInterface("vrtapi.CAInterfaceRegistry", 0, nullptr);
    ASSERT_NE(table, nullptr);
    const Case cases[] = {
        {"vrtapi.CAInterface", 0, table},
        {"vrtapi.HUVECallbackObj2", 0, static_cast<HUVECallbackObj*>(&server)},
        {"vrtapi.HUVEProfilingCallbacks2", 0, static_cast<HUVEProfilingCallbacks*>(&server)},
        {"vrtapi.HUVEErrorCallback2", 0, static_cast<HUVEErrorCallback*>(&server)},
        {"vrtapi.HUVESimulationCallback2", 0, static_cast<HUVESimulationCallback*>(&server)},
        {"vrtapi.HUVECallbackObj2", 1, nullptr},
        {"vrtapi.HUVECallbackObj", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Case& c : cases) {
        uint32_t rev = 77;
        EXPECT_EQ(server.ObtainInterface(c.name, c.minRev, &rev), c.want) << c.name;
        EXPECT_EQ(rev, c.want ? 0u : 77u) << c.name;
    }
    EXPECT_EQ(server.ObtainInterface(nullptr, 0, nullptr), nullptr);
}

// The shut-down notice takes the server out of the target's callbacks, and nothing else: the
// target stays, and calls still reach it.
TEST(HuveServer, AShutDownNoticeKeepsTheTarget) {
    Fixture f(0x70000);
    ASSERT_EQ(f.core.debugger, &f.server);
    f.server.simShutdown();
    EXPECT_EQ(f.core.debugger, nullptr);
    EXPECT_EQ(f.ask(call(14)), reply(14).u32(2).u32(0).b);
}

TEST(HuveServer, SimulationNoticesThroughTheServer) {
    FakeBroker broker;
    HUVEMarshaller marshaller;
    HUVECallSender sender{2000, marshaller};
    HUVEServer server(nullptr, &sender);
    server.setBroker(&broker);
    ScriptedChannel ch;
    ch.version = 0x70000;
    const Msg m = select(0x70000, 0, {1, 1, 1});
    EXPECT_EQ(server.serve(m.b.data(), m.b.size(), ch), reply(163).u64(1).b);
    server.simMessage("m");
    server.Error(3, 4, 5, "e");
    server.simShutdown();
    server.simKilled();
    EXPECT_EQ(ch.types, (std::vector<uint32_t>{167, 166, 168, 169}));
    EXPECT_EQ(ch.callbacks.at(1), Msg().u64(0xE1).u32(3).u32(4).u32(5).u32(2).str("e").b);
}

// Error and simulation forwarders live in lists of their own: a channel may own several of
// each, and each list is emptied on its own.
TEST(HuveServer, ErrorAndSimulationForwardersPerChannel) {
    FakeBroker broker;
    HUVEMarshaller marshaller;
    HUVECallSender sender{2000, marshaller};
    HUVEServer server(nullptr, &sender);
    server.setBroker(&broker);
    ScriptedChannel ch, other;
    ch.version = other.version = 0x70000;
    const Msg m = select(0x70000, 0, {1, 1, 1});
    for (int i = 0; i < 2; ++i) EXPECT_EQ(server.serve(m.b.data(), m.b.size(), ch), reply(163).u64(1).b);
    EXPECT_EQ(server.serve(m.b.data(), m.b.size(), other), reply(163).u64(1).b);
    ASSERT_NE(broker.error, nullptr);
    EXPECT_NE(static_cast<void*>(broker.error), static_cast<void*>(broker.sim.callback));
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<uint32_t> ch, other; // what each channel receives of one notice of each kind
    };
    const Step steps[] = {
        {"two selections, two of each", [] {}, {167, 167, 166, 166}, {167, 166}},
        {"its error forwarders go", [&] { server.removeErrorCallbacks(&ch); }, {167, 167}, {167, 166}},
        {"then its simulation forwarders", [&] { server.removeSimulationCallbacks(&ch); }, {}, {167, 166}},
        {"one added by hand", [&] { server.addErrorCallback(ch, 0x77); }, {166}, {167, 166}},
    };
    for (const Step& st : steps) {
        st.act();
        ch.types.clear();
        other.types.clear();
        ch.callbacks.clear();
        server.simMessage("m");
        server.Error(0, 0, 1, "e");
        EXPECT_EQ(ch.types, st.ch) << st.what;
        EXPECT_EQ(other.types, st.other) << st.what;
    }
    // The one added by hand echoes its own handle.
    EXPECT_EQ(ch.callbacks.at(0), Msg().u64(0x77).u32(0).u32(0).u32(1).u32(2).str("e").b);
    HUVEServerSimulationCallback* added = server.addSimulationCallback(ch, 0x55, std::array<uint8_t, 3>{0, 0, 1}.data());
    ASSERT_NE(added, nullptr);
    ch.types.clear();
    server.simMessage("not asked for");
    server.simKilled();
    EXPECT_EQ(ch.types, (std::vector<uint32_t>{169}));
    server.connectionClosed(&ch);
    ch.types.clear();
    server.Error(0, 0, 1, "gone");
    server.simKilled();
    EXPECT_TRUE(ch.types.empty());
}

// Responses go through the response receiver the server was made with; a receiver that hands
// requests on at once reaches the server on the caller's thread.
TEST(HuveServer, ResponsesGoThroughTheResponseReceiver) {
    struct CountingReceiver : HUVECallReceiver {
        int responses = 0;
        bool sendResponse(const RequestPacket& p) override {
            ++responses;
            return HUVECallReceiver::sendResponse(p);
        }
    } responses;
    FakeCore core;
    HUVEServer server(&responses, nullptr);
    server.attach(&core);
    HUVENullCallReceiver front(server);
    FakeChannel ch;
    struct R {
        Msg request;
        Msg expected; // empty: no response
        int responses;
    };
    const R cases[] = {
        {call(14), reply(14).u32(2).u32(0), 1},
        {call(161).u32(0), Msg(), 1},
        {call(17), reply(17).u32(0), 2},
    };
    for (const R& c : cases) {
        ch.sent.clear();
        front.handleRequest({uint32_t(c.request.b.size()), c.request.b.data(), &ch});
        EXPECT_EQ(responses.responses, c.responses);
        if (c.expected.b.empty()) EXPECT_TRUE(ch.sent.empty());
        else EXPECT_EQ(ch.sent, std::vector<std::vector<uint8_t>>{c.expected.b});
    }
    // A packet without a channel is answered nowhere.
    front.handleRequest({uint32_t(cases[0].request.b.size()), cases[0].request.b.data(), nullptr});
    EXPECT_EQ(responses.responses, 2);
}

// ---- a python3 debugger through the front door

constexpr int32_t kFirstPort = 47800;
constexpr int32_t kLastPort = 47899;

// A callback that waits for its client's answer holds the server: a client that removes its
// callback object meanwhile is still asked, and its removal is answered after that.
TEST(HuveServer, ACallbackWaitingForItsAnswerHoldsTheServer) {
    FakeCore core;
    HUVEMarshaller marshaller;
    HUVECallSender sender{5000, marshaller};
    HUVEServer server(nullptr, &sender);
    server.attach(&core);
    HUVECallReceiver front;
    HUVEStandaloneCallReceiver worker{front};
    HUVEConnectionCB route{marshaller, sender, worker};
    ConnServer& conn = ConnServer::getInstance();
    conn.initialize("127.0.0.1", kFirstPort, kLastPort, &route);
    conn.registerServer("top.cpu0", &server);
    ASSERT_TRUE(conn.start());
    conn.enableConnections();
    std::atomic<uint32_t> opened{0};
    std::thread target([&] {
        if (eventuallyTrue([&] { return server.forwarderCount() == 2; })) opened = core.debugger->appliOpen("f.txt", "r");
    });
    FILE* p = ::popen(("cd " VP_HUVE_TESTS " && timeout 20 python3 huve_callback_order.py " +
                       std::to_string(conn.getPort()) + " top.cpu0 2>&1")
                          .c_str(),
                      "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    target.join();
    EXPECT_TRUE(conn.stop());
    ConnServer::deleteInstance();
    EXPECT_EQ(out, "a kind=1 type=0 file=f.txt\n"
                   "b before the answer: 0 bytes\n"
                   "b kind=1 type=0\n"
                   "b kind=0 type=5 status=0\n");
    EXPECT_EQ(opened.load(), 7u); // the last client's answer
}

TEST(HuveServer, PythonDebuggerReadsAndRuns) {
    FakeCore core;
    HUVEMarshaller marshaller;
    HUVECallSender sender{3000, marshaller};
    HUVEServer server(nullptr, &sender);
    server.attach(&core);
    HUVECallReceiver front;
    HUVEStandaloneCallReceiver worker{front};
    HUVEConnectionCB route{marshaller, sender, worker};
    ConnServer& conn = ConnServer::getInstance();
    conn.initialize("127.0.0.1", kFirstPort, kLastPort, &route);
    conn.registerServer("top.cpu0", &server);
    ASSERT_TRUE(conn.start());
    conn.enableConnections();
    FILE* p = ::popen(("cd " VP_HUVE_TESTS " && timeout 20 python3 huve_server_peer.py " +
                       std::to_string(conn.getPort()) + " top.cpu0 2>&1")
                          .c_str(),
                      "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    EXPECT_TRUE(conn.stop());
    ConnServer::deleteInstance();
    EXPECT_EQ(out,
              "version 7.1 status=0\n"
              "seq=5 features name=fake-core groups=2 status=0\n"
              "seq=6 regs r1=0x11 r3=0x13 status=0\n"
              "seq=7 mem write units=4 status=0\n"
              "seq=8 mem read 0a0b0c0d status=0\n"
              "seq=9 pc=0x123456789a\n"
              "seq=12 add callback status=0\n"
              "callback kind=1 type=5 mode=1 bpt=0\n"
              "seq=10 continue status=0\n"
              "seq=11 unknown type=200 status=2\n"
              "seq=13 parameter values 0:0=100 0:0=100 status=0\n"
              "seq=14 cache read unanswered, seq=15 mode=2 status=0\n");
    EXPECT_EQ(core.continued, 1);
    EXPECT_EQ(core.mem[0x20], 0x0A);
}

// A client's forwarder is itself the callback object a target calls: each of its callbacks
// reaches a real client as the server's forwarding of the same callback does, byte for byte,
// answers included; its kill closes the client's connection.
TEST(HuveServer, AForwarderForwardsItsOwnCallbacks) {
    FakeCore core;
    HUVEMarshaller marshaller;
    HUVECallSender sender{5000, marshaller};
    HUVEServer server(nullptr, &sender);
    server.attach(&core);
    HUVECallReceiver front;
    HUVEStandaloneCallReceiver worker{front};
    HUVEConnectionCB route{marshaller, sender, worker};
    ConnServer& conn = ConnServer::getInstance();
    conn.initialize("127.0.0.1", kFirstPort, kLastPort, &route);
    conn.registerServer("top.cpu0", &server);
    ASSERT_TRUE(conn.start());
    conn.enableConnections();
    // Every callback once, with what it returns or stores.
    auto run = [](HUVECallbackObj& cb, HUVEProfilingCallbacks& prof) {
        std::vector<std::string> got;
        got.push_back("open " + std::to_string(cb.appliOpen("a.txt", "r")));
        uint32_t actual = 0;
        char in[8] = {};
        cb.appliInput(1, 8, &actual, in);
        got.push_back("input " + std::to_string(actual) + " " + in);
        cb.appliOutput(1, 2, &actual, "hi");
        got.push_back("output " + std::to_string(actual));
        got.push_back("close " + std::to_string(cb.appliClose(4)));
        cb.doString("s");
        cb.modeChange(2, 3);
        cb.reset(1);
        cb.cycleTick();
        char response[16] = {};
        got.push_back("bypass " + std::to_string(cb.bypass(4, "ping", sizeof response, response)) + " " + response);
        got.push_back("symbol " + std::to_string(cb.lookupSymbol(3, "foo", sizeof response, response)) + " " + response);
        cb.refresh(9);
        prof.profileResourceAccess("res", 7);
        HUVERegisterHazard_t hazard;
        hazard.data[0] = 0xAB;
        prof.profileRegisterHazard(&hazard);
        return got;
    };
    std::vector<std::string> viaServer, viaForwarder;
    bool own = false;
    std::thread target([&] {
        if (!eventuallyTrue([&] { return server.forwarderCount() == 1; })) return;
        viaServer = run(static_cast<HUVECallbackObj&>(server), static_cast<HUVEProfilingCallbacks&>(server));
        const std::shared_ptr<HUVEServerCallback> f = server.forwarders().at(0);
        own = f->ObtainInterface(HUVECallbackObj::IFNAME(), 0, nullptr) == nullptr;
        viaForwarder = run(*f, *f);
        f->killInterface();
    });
    FILE* p = ::popen(("cd " VP_HUVE_TESTS " && timeout 20 python3 huve_forwarder_peer.py " +
                       std::to_string(conn.getPort()) + " top.cpu0 2>&1")
                          .c_str(),
                      "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    target.join();
    EXPECT_TRUE(conn.stop());
    ConnServer::deleteInstance();
    const std::vector<std::string> results = {"open 11", "input 3 abc", "output 5", "close 13", "bypass 0 pong",
                                              "symbol 64 sym"};
    EXPECT_EQ(viaServer, results);
    EXPECT_EQ(viaForwarder, results);
    EXPECT_TRUE(own) << "a forwarder offers no interfaces";
    const std::string once = "kind=1 type=0 body=06000000612e7478740002000000" "7200\n"
                             "kind=1 type=1 body=0100000008000000\n"
                             "kind=1 type=2 body=01000000020000006869\n"
                             "kind=1 type=3 body=04000000\n"
                             "kind=1 type=4 body=7300\n"
                             "kind=1 type=5 body=0200000003000000\n"
                             "kind=1 type=6 body=01000000\n"
                             "kind=1 type=7 body=\n"
                             "kind=1 type=9 body=0400000070696e6710000000\n"
                             "kind=1 type=10 body=03000000666f0010000000\n"
                             "kind=1 type=13 body=09000000\n"
                             "kind=1 type=150 body=040000007265730007000000\n"
                             "kind=1 type=151 length=2064\n";
    EXPECT_EQ(out, "version 7.1 status=0\n"
                   "add callback status=0\n" +
                       once + once +
                       "kind=1 type=8 body=\n"
                       "closed\n");
}

} // namespace
