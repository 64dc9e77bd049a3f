// Components as debug-server instances: naming, attaching, registers, parameters, memory,
// properties and trace sources, against a scripted debug interface and the instance objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "mfw/trace_source.h"
#include "mfw/huve_base.h"
#include "vrtapi/huve_proxy.h"
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_requests.h"
#include "dbgsrv/tcp_server.h"
#include "mfw/huve_oniv_adapter.h"
#include "mfw/component_registry.h"
#include "rzo/system_trace_interface.h"
#include "vrtapi/ca_interface_registry.h"
#include "vrtapi/huve_simulation.h"

namespace {

using namespace vrtapi;
using oniv::r0master::OnivGlobalInstance;
using oniv::r0master::OnivInstance;

// A debugger of this process: calls through its own instance and keeps the events it gets.
struct Debugger {
    explicit Debugger(oniv::r0master::OnivConnectionInterface* connection)
        : client(connection, "client.dbg", OnivInstance::THROW_ON_ERROR), calls(&client) {
        client.registerEventCallback("ec_S", "Test events.",
                                     [this](uint64_t, const oniv::OnivValueMap& fields, uint64_t, uint64_t, bool,
                                            std::string&) {
                                         events.push_back(fields);
                                         return int32_t(oniv::E_ok);
                                     });
    }
    int32_t call(const std::string& method, const std::string& params, std::string& out) {
        return calls.call(method, params, out);
    }
    OnivInstance client;
    dbgsrv::InstanceCallRequests calls;
    std::vector<oniv::OnivValueMap> events;
};

// A debug interface whose register, parameter and memory answers the tests script.
class ScriptedHUVE : public mfw::HUVEBase {
public:
    struct Reg {
        HUVERegInfo_t info;
        std::vector<uint8_t> value; // little-endian, any width
        std::string text;           // string registers
        bool endless = false;       // always answers 16 characters
    };
    std::vector<Reg> regs;
    std::vector<HUVEParameterInfo_t> params;
    std::map<uint32_t, int64_t> paramValues;
    std::vector<uint8_t> memory = std::vector<uint8_t>(64, 0);
    uint32_t memoryUnitsAnswered = ~0u;
    HUVEReturn_t memoryStatus = HUVE_STATUS_OK;
    int regReadCalls = 0;
    std::vector<std::vector<HUVEReg_t>> writes;

    void addReg(const char* name, uint32_t bits, uint32_t display = HUVE_REGTYPE_HEX, uint32_t attribute = 0) {
        Reg r;
        setText(r.info.name, name);
        r.info.regNumber = static_cast<uint32_t>(regs.size());
        r.info.bitsWide = bits;
        r.info.display = display;
        r.info.attribute = attribute;
        r.value.assign((bits + 7) / 8 + 16, 0);
        regs.push_back(r);
    }

    HUVEReturn_t HUVERegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, HUVERegGroup_t* out) override {
        *actual = 0;
        if (start == 0 && desired > 0) {
            out[0] = HUVERegGroup_t();
            setText(out[0].name, "Core");
            setText(out[0].description, "Core registers");
            *actual = 1;
        }
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVERegGetMap(uint32_t, uint32_t start, uint32_t desired, uint32_t* actual, HUVERegInfo_t* out) override {
        uint32_t n = 0;
        for (uint32_t i = start; i < regs.size() && n < desired; ++i) out[n++] = regs[i].info;
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVERegRead(uint32_t count, HUVEReg_t* recs, uint32_t* done, uint8_t) override {
        ++regReadCalls;
        *done = 0;
        for (uint32_t i = 0; i < count; ++i) {
            Reg& r = regs.at(recs[i].regNumber);
            std::memset(recs[i].bytes, 0, 16);
            if (r.info.display == HUVE_REGTYPE_STRING) {
                const std::size_t from = 16u * recs[i].offset128;
                const std::string t = r.endless ? std::string(from + 16, 'x') : r.text;
                if (from < t.size()) std::memcpy(recs[i].bytes, t.data() + from, std::min<std::size_t>(16, t.size() - from));
            } else {
                const std::size_t from = 16u * recs[i].offset128;
                for (std::size_t b = 0; b < 16 && from + b < r.value.size(); ++b) recs[i].bytes[b] = r.value[from + b];
            }
            ++*done;
        }
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVERegWrite(uint32_t count, const HUVEReg_t* recs, uint32_t* done, uint8_t) override {
        writes.emplace_back(recs, recs + count);
        *done = count;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEGetParameters(uint32_t start, uint32_t desired, uint32_t* actual, HUVEParameterInfo_t* out) override {
        uint32_t n = 0;
        for (uint32_t i = start; i < params.size() && n < desired; ++i) out[n++] = params[i];
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEGetParameterValues(uint32_t count, uint32_t* done, HUVEParameterValue_t* values) override {
        for (uint32_t i = 0; i < count; ++i) {
            values[i].intValue = paramValues[values[i].parameterID];
            if (values[i].dataType == HUVE_PARAM_STRING) setText(values[i].stringValue, "text value");
        }
        *done = count;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVESetParameters(uint32_t count, const HUVEParameterValue_t* values, HUVEFactoryErrorMessage_t*) override {
        for (uint32_t i = 0; i < count; ++i) paramValues[values[i].parameterID] = values[i].intValue;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual, HUVEMemSpaceInfo_t* out) override {
        *actual = 0;
        if (start == 0 && desired > 0) {
            out[0] = HUVEMemSpaceInfo_t();
            setText(out[0].memSpaceName, "Memory");
            out[0].memSpaceId = 7;
            out[0].maxAddress = 63;
            out[0].endianness = 1;
            *actual = 1;
        }
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEMemRead(HUVEOverlayAddr_t a, uint32_t units, uint32_t width, uint8_t* data, uint32_t* done,
                             uint8_t) override {
        EXPECT_EQ(7u, a.location.spaceId);
        *done = std::min(units, memoryUnitsAnswered);
        for (uint32_t i = 0; i < *done * width && a.location.addr + i < memory.size(); ++i)
            data[i] = memory[a.location.addr + i];
        return memoryStatus;
    }
    HUVEReturn_t HUVEMemWrite(HUVEOverlayAddr_t a, uint32_t units, uint32_t width, const uint8_t* data, uint32_t* done,
                              uint8_t) override {
        *done = 0;
        for (uint32_t i = 0; i < units * width && a.location.addr + i < memory.size(); ++i)
            memory[a.location.addr + i] = data[i];
        *done = a.location.addr + uint64_t(units) * width <= memory.size() ? units : 0;
        return HUVE_STATUS_OK;
    }
};

oniv::ResourceReadResult readResource(OnivInstance& inst, const std::string& group, const std::string& name,
                                      int32_t* status = nullptr) {
    const oniv::ResourceEntry* r = inst.getServices().findResource(group, name);
    EXPECT_NE(nullptr, r) << name;
    oniv::ResourceReadResult out;
    if (!r) return out;
    const int32_t s = inst.getServices().read(r->rscId, out);
    if (status) *status = s;
    return out;
}

struct Adapted {
    OnivGlobalInstance global;
    ScriptedHUVE huve;
    std::unique_ptr<OnivInstance> instance{new OnivInstance(&global, "component.top.dev", 2)};
    std::unique_ptr<mfw::HUVEOnivAdapter> adapter;
    void adapt() { adapter.reset(new mfw::HUVEOnivAdapter(instance.get(), &huve, nullptr, nullptr)); }
};

TEST(HUVEOnivAdapterRegisters, WidthsChunksAndStringsFollowTheRecords) {
    Adapted a;
    a.huve.addReg("R64", 64);
    a.huve.addReg("Q128", 128);
    a.huve.addReg("W192", 192);
    a.huve.addReg("NAME", 0, HUVE_REGTYPE_STRING);
    a.huve.addReg("ENDLESS", 0, HUVE_REGTYPE_STRING);
    a.huve.addReg("RO", 8, HUVE_REGTYPE_INT, HUVE_REG_READ_ONLY_RESTRICTED);
    a.huve.addReg("WO", 8, HUVE_REGTYPE_FLOAT, HUVE_REG_WRITE_ONLY_RESTRICTED);
    a.huve.addReg("RWR", 8, HUVE_REGTYPE_HEX, HUVE_REG_READ_WRITE_RESTRICTED);
    for (int i = 0; i < 24; ++i) a.huve.regs[2].value[i] = static_cast<uint8_t>(i + 1);
    a.huve.regs[0].value[0] = 0x11;
    a.huve.regs[0].value[8] = 0x22; // beyond 64 bits: cut
    a.huve.regs[3].text = std::string(16, 'a');
    a.huve.regs[4].endless = true;
    a.adapt();
    OnivInstance& inst = *a.instance;

    EXPECT_EQ(std::vector<uint64_t>{0x11}, readResource(inst, "Core", "R64").data);
    const auto w = readResource(inst, "Core", "W192").data;
    ASSERT_EQ(3u, w.size());
    EXPECT_EQ(0x0807060504030201ull, w[0]);
    EXPECT_EQ(0x1817161514131211ull, w[2]);

    a.huve.regReadCalls = 0;
    EXPECT_EQ(std::vector<std::string>{std::string(16, 'a')}, readResource(inst, "Core", "NAME").strings);
    EXPECT_EQ(2, a.huve.regReadCalls); // the second chunk is empty
    a.huve.regReadCalls = 0;
    int32_t status = -1;
    const auto endless = readResource(inst, "Core", "ENDLESS", &status).strings;
    EXPECT_EQ(mfw::kMaxStringRegisterChunks, static_cast<uint32_t>(a.huve.regReadCalls)) << "bounded";
    EXPECT_EQ(16u * mfw::kMaxStringRegisterChunks, endless.at(0).size());

    // Writes: one word into 128 bits zeroes the upper half; 192 bits take two records.
    const oniv::ResourceEntry* q = inst.getServices().findResource("Core", "Q128");
    EXPECT_EQ(0, inst.getServices().write(q->rscId, oniv::ResourceWriteValue{{0xAB}, ""}));
    ASSERT_EQ(1u, a.huve.writes.back().size());
    uint64_t words[2];
    std::memcpy(words, a.huve.writes.back()[0].bytes, 16);
    EXPECT_EQ(0xABu, words[0]);
    EXPECT_EQ(0u, words[1]);
    const oniv::ResourceEntry* wide = inst.getServices().findResource("Core", "W192");
    EXPECT_EQ(0, inst.getServices().write(wide->rscId, oniv::ResourceWriteValue{{1, 2, 3}, ""}));
    ASSERT_EQ(2u, a.huve.writes.back().size());
    std::memcpy(words, a.huve.writes.back()[1].bytes, 16);
    EXPECT_EQ(3u, words[0]);
    EXPECT_EQ(0u, words[1]);
    EXPECT_EQ(1u, a.huve.writes.back()[1].offset128);
    const oniv::ResourceEntry* name = inst.getServices().findResource("Core", "NAME");
    EXPECT_EQ(0, inst.getServices().write(name->rscId, oniv::ResourceWriteValue{{}, "abc"}));
    ASSERT_EQ(1u, a.huve.writes.back().size());
    EXPECT_EQ(0, std::memcmp("abc\0", a.huve.writes.back()[0].bytes, 4));

    struct Mode {
        const char* name;
        const char* rwMode;
        const char* type;
    };
    for (const Mode& m : {Mode{"RO", "r", "numericSigned"}, Mode{"WO", "w", "numericFp"}, Mode{"RWR", "", ""}}) {
        const oniv::ResourceEntry* r = inst.getServices().findResource("Core", m.name);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(m.rwMode, r->rwMode) << m.name;
        EXPECT_EQ(m.type, r->type) << m.name;
    }
}

TEST(HUVEOnivAdapterParameters, KindsModesAndSignedRanges) {
    Adapted a;
    a.huve.params = {
        HUVEParameterInfo_t(1, "signed", HUVE_PARAM_INT, "a", 0, -5, 10, 3, "3"),
        HUVEParameterInfo_t(2, "unsigned", HUVE_PARAM_INT, "b", 1, 0, 10, 3, "3"),
        HUVEParameterInfo_t(3, "negative", HUVE_PARAM_INT, "c", 0, -20, -10, -15, "-15"),
        HUVEParameterInfo_t(4, "inverted", HUVE_PARAM_INT, "d", 0, -10, -20, 0, "0"),
        HUVEParameterInfo_t(5, "hidden", HUVE_PARAM_INT, "null", 0, 0, 1, 0, "0"),
        HUVEParameterInfo_t(6, "flag", HUVE_PARAM_BOOL, "e", 1, 0, 1, 1, "true"),
        HUVEParameterInfo_t(7, "label", HUVE_PARAM_STRING, "f", 0, 0, 0, 0, "hello"),
    };
    a.huve.paramValues[2] = 9;
    a.adapt();
    oniv::OnivInstanceServices& s = a.instance->getServices();
    struct Case {
        const char* name;
        const char* type;
        const char* rwMode;
        bool initOnly;
        uint32_t width;
    };
    const Case cases[] = {{"signed", "numericSigned", "r", true, 64},
                          {"unsigned", "", "", false, 64},
                          {"negative", "numericSigned", "r", true, 64},
                          {"inverted", "", "r", true, 64},
                          {"flag", "", "", false, 1},
                          {"label", "string", "r", true, 0}};
    for (const Case& c : cases) {
        const oniv::ResourceEntry* r = s.findResource("Parameters", c.name);
        ASSERT_NE(nullptr, r) << c.name;
        EXPECT_EQ(c.type, r->type) << c.name;
        EXPECT_EQ(c.rwMode, r->rwMode) << c.name;
        EXPECT_EQ(c.initOnly, r->parameterInfo.initOnly) << c.name;
        EXPECT_EQ(c.width, r->bitWidth) << c.name;
    }
    EXPECT_EQ(nullptr, s.findResource("Parameters", "hidden"));
    EXPECT_EQ("hello", s.findResource("Parameters", "label")->parameterInfo.defaultString);
    EXPECT_EQ(std::vector<uint64_t>{1}, s.findResource("Parameters", "flag")->parameterInfo.defaultData);
    EXPECT_EQ(std::vector<uint64_t>{9}, readResource(*a.instance, "Parameters", "unsigned").data);
    EXPECT_EQ(std::vector<std::string>{"text value"}, readResource(*a.instance, "Parameters", "label").strings);
    EXPECT_EQ(0, s.write(s.findResource("Parameters", "unsigned")->rscId, oniv::ResourceWriteValue{{4}, ""}));
    EXPECT_EQ(4, a.huve.paramValues[2]);
    EXPECT_EQ("Parameters", s.groups().back().name);
}

// A parent's proxy of its child is what the adapter lists and writes through: handed over as
// the target's debug interface (its ObtainInterface would give the child's own object), or kept
// by the parent over the child's own object, which is then what is handed over.
TEST(HUVEOnivAdapterParameters, AParentsProxyOfItsChildIsListedAndWrittenThrough) {
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "the child's own object, its proxy kept" : "the proxy handed over");
        Adapted a;
        a.huve.params = {
            HUVEParameterInfo_t(1, "shown", HUVE_PARAM_INT, "a", 1, 0, 100, 3, "3"),
            HUVEParameterInfo_t(2, "fixed", HUVE_PARAM_INT, "b", 1, 0, 10, 3, "3"),
        };
        ParameterFilter filter;
        filter.add("shown", HUVEParameterInfo_t(1, "shown", HUVE_PARAM_INT, "a", 1, 2, 5, 4, "4"));
        filter.add("fixed", HUVEParameterInfo_t(0x80000002u, "fixed", HUVE_PARAM_INT, "b", 1, 0, 10, 3, "3"));
        HUVEParameterProxy proxy(&a.huve, &filter);
        ASSERT_EQ(static_cast<vrtapi::CAInterface*>(&a.huve), proxy.ObtainInterface(HUVE::IFNAME(), 0, nullptr));
        if (kept) vrtapi::keepParameterView(&a.huve, &proxy);
        a.adapter.reset(new mfw::HUVEOnivAdapter(a.instance.get(), kept ? static_cast<vrtapi::CAInterface*>(&a.huve)
                                                                         : static_cast<vrtapi::CAInterface*>(&proxy),
                                                 nullptr, nullptr));
        if (kept) vrtapi::forgetParameterView(&proxy);
        oniv::OnivInstanceServices& s = a.instance->getServices();
        EXPECT_EQ(nullptr, s.findResource("Parameters", "fixed"));
        const oniv::ResourceEntry* shown = s.findResource("Parameters", "shown");
        ASSERT_NE(nullptr, shown);
        EXPECT_EQ(std::vector<uint64_t>{5}, shown->parameterInfo.max);
        EXPECT_EQ(std::vector<uint64_t>{4}, shown->parameterInfo.defaultData);
        EXPECT_EQ(0, s.write(shown->rscId, oniv::ResourceWriteValue{{100}, ""}));
        EXPECT_EQ(5, a.huve.paramValues[1]);
        EXPECT_EQ(0, s.write(shown->rscId, oniv::ResourceWriteValue{{0}, ""}));
        EXPECT_EQ(2, a.huve.paramValues[1]);
    }
    // Once the parent forgets it, the child's own object is served as it is.
    Adapted a;
    a.huve.params = {HUVEParameterInfo_t(2, "fixed", HUVE_PARAM_INT, "b", 1, 0, 10, 3, "3")};
    EXPECT_EQ(static_cast<HUVE*>(&a.huve), vrtapi::parameterViewOf(&a.huve));
    a.adapter.reset(new mfw::HUVEOnivAdapter(a.instance.get(), &a.huve, nullptr, nullptr));
    EXPECT_NE(nullptr, a.instance->getServices().findResource("Parameters", "fixed"));
}

// A proxy answers each window of the child's list with what it shows of it: the listing still
// holds every shown parameter of a long list once, in order.
TEST(HUVEOnivAdapterParameters, ALongFilteredListIsListedWhole) {
    Adapted a;
    ParameterFilter filter;
    std::vector<std::string> shown;
    for (uint32_t i = 0; i < 250; ++i) {
        const std::string name = "p" + std::to_string(i);
        a.huve.params.emplace_back(i, name.c_str(), HUVE_PARAM_INT, "a", 1, 0, 9, 0, "0");
        if (i % 7 == 3)
            filter.add(name, HUVEParameterInfo_t(0x80000000u | i, name.c_str(), HUVE_PARAM_INT, "", 1, 0, 9, 0, "0"));
        else {
            filter.add(name, HUVEParameterInfo_t(i, name.c_str(), HUVE_PARAM_INT, "a", 1, 0, 9, 0, "0"));
            shown.push_back(name);
        }
    }
    HUVEParameterProxy proxy(&a.huve, &filter);
    a.adapter.reset(new mfw::HUVEOnivAdapter(a.instance.get(), &proxy, nullptr, nullptr));
    std::vector<std::string> listed;
    for (const auto& r : a.instance->getServices().resources()) listed.push_back(r.name); // no registers here
    EXPECT_EQ(shown, listed);
}

TEST(HUVEOnivAdapterMemory, SizesAreCappedAndUnreadUnitsListed) {
    Adapted a;
    a.huve.memory[2] = 0x34;
    a.huve.memory[3] = 0x12;
    a.adapt();
    auto& m = a.instance->getServices().memory();
    ASSERT_EQ(1u, m.spaceCount());
    EXPECT_EQ("little", m.space(0).endianness);
    oniv::MemoryReadResult r;
    a.huve.memoryUnitsAnswered = 1;
    EXPECT_EQ(0, m.read(0, 2, 2, 3, {}, r));
    EXPECT_EQ(1u, r.data.size()); // 3 units of 2 bytes reserve one word
    EXPECT_EQ(0x1234u, r.data[0] & 0xFFFF);
    // The read answered OK but stopped short: the units it did not deliver are aborted, not E_ok.
    EXPECT_EQ((std::vector<uint64_t>{4, 0xE142, 6, 0xE142}), r.error);

    oniv::MemoryReadResult aborted;
    a.huve.memoryStatus = HUVE_STATUS_GeneralError;
    EXPECT_EQ(0, m.read(0, 2, 2, 3, {}, aborted));
    EXPECT_EQ((std::vector<uint64_t>{4, 0xE142, 6, 0xE142}), aborted.error);
    a.huve.memoryStatus = HUVE_STATUS_OK;

    oniv::MemoryReadResult big;
    EXPECT_EQ(oniv::E_data_size_error, m.read(0, 0, 1, uint64_t(1) << 32, {}, big));
    EXPECT_TRUE(big.data.empty());
    // Past 16 MiB the read is whole: every word is the debug interface's to fill.
    a.huve.memoryUnitsAnswered = ~0u;
    EXPECT_EQ(0, m.read(0, 0, 8, (uint64_t(16) << 20) / 8 + 1, {}, big));
    EXPECT_EQ(big.data.size(), (size_t(16) << 20) / 8 + 1);
    EXPECT_TRUE(big.error.empty());
    a.huve.memoryUnitsAnswered = 1;

    oniv::MemoryReadResult illegal;
    a.huve.memoryUnitsAnswered = 0;
    a.huve.memoryStatus = HUVE_STATUS_IllegalArgument;
    EXPECT_EQ(0, m.read(0, 0, 4, 2, {}, illegal));
    EXPECT_EQ((std::vector<uint64_t>{0, 0xEF00, 4, 0xEF00}), illegal.error);
}

// The python3 debugger, connected over TCP to `port`, on instance `inst`; what it printed.
std::string runPeer(uint16_t port, uint64_t inst, const std::string& mode = "") {
    const std::string command = "timeout 20 /usr/bin/python3 " VP_ADAPTER_PEER " " + std::to_string(port) + " " +
                                std::to_string(inst) + (mode.empty() ? "" : " " + mode) + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A debugger over TCP (a python3 socket client) reads the component's memory, writes a word
// and reads it back, and reads its registers, all through the adapter.
TEST(HUVEOnivAdapterMemory, ADebuggerOverTcpReadsAndWritesMemoryAndRegisters) {
    Adapted a;
    for (int i = 0; i < 16; ++i) a.huve.memory[size_t(i)] = uint8_t(0xA0 + i); // "the program"
    a.huve.addReg("PC", 32);
    a.huve.addReg("SP", 64);
    a.huve.regs[0].value[0] = 0x34;
    a.huve.regs[0].value[1] = 0x12;
    a.huve.regs[1].value[7] = 0x80;
    a.adapt();
    oniv::impl::OnivTcpServer server(&a.global);
    ASSERT_EQ(server.bindAndListen(7100, 7163), 0);
    const std::string out = runPeer(server.port(), a.instance->getInstId());
    EXPECT_NE(out.find("spaces [{'spaceId': 0, 'name': 'Memory', 'maxAddr': 63, 'endianness': 'little'}]\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("program ['0xa7a6a5a4a3a2a1a0', '0xafaeadacabaaa9a8']\n"), std::string::npos) << out;
    EXPECT_NE(out.find("write {}\nreadback ['0xdeadbeef']\n"), std::string::npos) << out;
    EXPECT_NE(out.find("registers ['PC', 'SP'] ['0x1234', '0x8000000000000000']\n"), std::string::npos) << out;
    EXPECT_NE(out.find("short 57602\n"), std::string::npos) << out; // E_data_size_error
    EXPECT_EQ(a.huve.memory[32], 0xEF);
}

// ---- checkpoints ---------------------------------------------------------------------

struct RecordingCheckpoint : cp::CheckpointInterface {
    vrtapi::CAInterface* ObtainInterface(const char* n, uint32_t, uint32_t* rev) override {
        if (rev) *rev = 0;
        return std::strcmp(n, IFNAME()) == 0 ? this : nullptr;
    }
    bool save(cp::StreamInterface*) override { return ++saves, answer; }
    bool restore(cp::StreamInterface*) override { return ++restores, answer; }
    int saves = 0, restores = 0;
    bool answer = true;
};

struct NoStreams : cp::StreamInterface {
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    int32_t open(const char*, int32_t) override { return -1; }
    void close(int32_t) override {}
    int32_t read(int32_t, void*, uint32_t) override { return -1; }
    int32_t write(int32_t, const void*, uint32_t) override { return -1; }
};

TEST(HUVEOnivAdapterCheckpoints, StreamsStayInsideTheDirectoryAndFailuresAreCoded) {
    struct Case {
        const char* instanceName;
        const char* directory;
        bool answer;
        int32_t save, restore;
        bool opened;
    };
    const Case cases[] = {
        {"component.top.dev", "/tmp/cp", true, 0, 0, true},
        {"component.top.dev", "/tmp/cp", false, oniv::E_error_saving_checkpoint, oniv::E_error_restoring_checkpoint,
         true},
        {"component.top.dev", "", true, oniv::E_error_saving_checkpoint, oniv::E_error_restoring_checkpoint, false},
        {"../outside", "/tmp/cp", true, oniv::E_error_saving_checkpoint, oniv::E_error_restoring_checkpoint, false},
        {"top/dev", "/tmp/cp", true, oniv::E_error_saving_checkpoint, oniv::E_error_restoring_checkpoint, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.instanceName) + " in '" + c.directory + "'");
        OnivGlobalInstance global;
        ScriptedHUVE huve;
        RecordingCheckpoint checkpoint;
        checkpoint.answer = c.answer;
        huve.interfaceRegistry().registerInterface(cp::CheckpointInterface::IFNAME(), 0, &checkpoint);
        OnivInstance instance(&global, c.instanceName, 2);
        int opened = 0;
        mfw::CheckpointStreamOpener opener = [&](const std::string&, const std::string&) {
            ++opened;
            return std::unique_ptr<cp::StreamInterface>(new NoStreams);
        };
        mfw::HUVEOnivAdapter adapter(&instance, &huve, nullptr, nullptr, opener);
        oniv::r0master::OnivInstanceCheckpoint& checkpoints = instance.getServices().checkpoint();
        ASSERT_TRUE(checkpoints.hasDelegates());
        EXPECT_EQ(c.save, checkpoints.save(c.directory));
        EXPECT_EQ(c.restore, checkpoints.restore(c.directory));
        EXPECT_EQ(c.opened ? 2 : 0, opened);
    }
}

// ---- trace sources ---------------------------------------------------------------------

TEST(HUVEOnivAdapterEvents, RecordsBecomeEventsWithExactFieldSizes) {
    Adapted a;
    using Source = mfw::EventSource<uint64_t, int16_t, uint8_t, const char*, uint32_t>;
    Source src("S", "a source");
    src.addField("U", "", RZO::v1::FIELD_UNSIGNED, 8);
    src.addField("I", "", RZO::v1::FIELD_SIGNED, 2);
    src.addField("B", "", RZO::v1::FIELD_BOOL, 1);
    src.addField("T", "", RZO::v1::FIELD_STRING, 0, 16);
    src.addField("E", "", RZO::v1::FIELD_ENUM, 4);
    src.addEnumValue(4, 0, "ZERO");
    src.addEnumValue(4, 1, "ONE");
    a.huve.componentTrace().addTraceSource(&src);
    a.adapt();

    const oniv::EventSourceInfo* info = a.instance->getServices().event().findEventSource("S");
    ASSERT_NE(nullptr, info);
    EXPECT_EQ("a source", info->description);
    ASSERT_EQ(5u, info->fields.size());
    EXPECT_EQ("int", info->fields[1].type);
    EXPECT_EQ("uint", info->fields[4].type);
    ASSERT_EQ(2u, info->fields[4].enums.size());
    EXPECT_EQ("ONE", info->fields[4].enums[1].symbol);
    EXPECT_NE(nullptr, a.instance->inProcessInterface<RZO::v1::ComponentTraceInterface>("ComponentTraceInterface"));

    // A debugger subscribes over the protocol and gets the records as callbacks.
    Debugger dbg(&a.global);
    const std::string target = "{instId:" + std::to_string(a.instance->getInstId()) +
                               ",ecInstId:" + std::to_string(dbg.client.getInstId()) +
                               ",evSrcId:" + std::to_string(info->evSrcId);
    std::string out;
    EXPECT_EQ(oniv::E_unknown_event_field, dbg.call("eventStream_create", target + ",fields:['U','NOPE']}", out));
    ASSERT_EQ(0, dbg.call("eventStream_create", target + ",fields:['U','I','B','T','E'],disable:true}", out)) << out;
    const std::string stream = "{instId:" + std::to_string(a.instance->getInstId()) + ",esId:" + out + "}";
    src.fire(5, -1, 2, "abc", 1);
    EXPECT_TRUE(dbg.events.empty());
    ASSERT_EQ(0, dbg.call("eventStream_enable", stream, out));
    src.fire(0xFFFFFFFFFFFFFFFFull, -1, 2, "abc", 1);
    ASSERT_EQ(1u, dbg.events.size());
    const oniv::OnivValueMap& v = dbg.events[0];
    ASSERT_EQ(5u, v.size());
    EXPECT_EQ(oniv::OnivValue::u(0xFFFFFFFFFFFFFFFFull), v.at("U"));
    EXPECT_EQ(oniv::OnivValue::s(-1), v.at("I"));
    EXPECT_EQ(oniv::OnivValue::b(true), v.at("B"));
    EXPECT_EQ(oniv::OnivValue::str("abc"), v.at("T"));
    EXPECT_EQ(oniv::OnivValue::u(1), v.at("E"));
    ASSERT_EQ(0, dbg.call("eventStream_disable", stream, out));
    src.fire(1, 1, 0, "", 0);
    EXPECT_EQ(1u, dbg.events.size());

    // A stream destroyed while enabled unsubscribes: later fires reach nothing.
    ASSERT_EQ(0, dbg.call("eventStream_enable", stream, out));
    ASSERT_EQ(0, dbg.call("eventStream_destroy", stream, out));
    src.fire(1, 1, 0, "", 0);
    EXPECT_EQ(1u, dbg.events.size());
}

// A debugger that enables a stream created enabled gets each record once, and after
// disabling it gets none, and after destroying it the source reaches nothing.
// A debugger lists an enumeration field's value names by value, whatever order the trace class
// declares them in and wherever the owner's extra names fall among them.
class AceOperationTrace : public trace_source_t<void(uint32_t, uint32_t)> {
public:
    void defineFields() override {
        defaultNameAndDescription("ace_op", "An ACE operation.");
        addField("op", TraceEnumDescription("Operation.")
                           .addValue(6, "CleanShared")
                           .addValue(4, "ReadNotSharedDirty")
                           .addValue(5, "ReadUnique"),
                 RZO::v1::FIELD_UNSIGNED, 4, 0);
        addField("resp", TraceEnumDescription("Response.").addValue(2, "SLVERR").addValue(0, "OKAY"),
                 RZO::v1::FIELD_UNSIGNED, 4, 0);
    }
};

TEST(HUVEOnivAdapterEvents, EnumerationValuesAreListedByValue) {
    Adapted a;
    AceOperationTrace src;
    src.addFieldValueNames("resp", {{3, "DECERR"}, {1, "EXOKAY"}});
    src.defineFields();
    a.huve.componentTrace().addTraceSource(&src);
    a.adapt();
    Debugger dbg(&a.global);
    std::string out;
    ASSERT_EQ(0, dbg.call("event_getEventSource",
                          "{instId:" + std::to_string(a.instance->getInstId()) + ",name:'ace_op'}", out))
        << out;
    // The fields in their order, each one's names by value.
    const char* const listed[] = {"ReadNotSharedDirty", "ReadUnique", "CleanShared",
                                  "OKAY", "EXOKAY", "SLVERR", "DECERR"};
    std::size_t at = 0;
    for (const char* name : listed) {
        const std::size_t found = out.find(std::string("\"") + name + "\"", at);
        ASSERT_NE(std::string::npos, found) << name << " after offset " << at << " in " << out;
        at = found;
    }
}

TEST(HUVEOnivAdapterEvents, EnablingAnEnabledStreamSubscribesOnce) {
    Adapted a;
    mfw::EventSource<uint32_t> src("S", "a source");
    src.addField("X", "", RZO::v1::FIELD_UNSIGNED, 4);
    a.huve.componentTrace().addTraceSource(&src);
    a.adapt();
    const oniv::EventSourceInfo* info = a.instance->getServices().event().findEventSource("S");
    ASSERT_NE(nullptr, info);
    Debugger dbg(&a.global);
    std::string out;
    ASSERT_EQ(0, dbg.call("eventStream_create",
                          "{instId:" + std::to_string(a.instance->getInstId()) + ",ecInstId:" +
                              std::to_string(dbg.client.getInstId()) + ",evSrcId:" + std::to_string(info->evSrcId) +
                              ",fields:['X']}",
                          out))
        << out;
    const std::string stream = "{instId:" + std::to_string(a.instance->getInstId()) + ",esId:" + out + "}";
    ASSERT_EQ(0, dbg.call("eventStream_enable", stream, out));
    ASSERT_EQ(0, dbg.call("eventStream_enable", stream, out));
    src.fire(1);
    EXPECT_EQ(1u, dbg.events.size());
    ASSERT_EQ(0, dbg.call("eventStream_disable", stream, out));
    src.fire(2);
    EXPECT_EQ(1u, dbg.events.size());
    ASSERT_EQ(0, dbg.call("eventStream_enable", stream, out));
    ASSERT_EQ(0, dbg.call("eventStream_destroy", stream, out));
    src.fire(3);
    EXPECT_EQ(1u, dbg.events.size());
}

TEST(HUVEOnivAdapterEvents, SecondSourceOfTheSameNameIsWarnedAndKeepsTheFirst) {
    Adapted a;
    mfw::EventSource<uint32_t> first("DUP", "first"), second("DUP", "second");
    first.addField("X", "", RZO::v1::FIELD_UNSIGNED, 4);
    second.addField("Y", "", RZO::v1::FIELD_UNSIGNED, 4);
    a.huve.componentTrace().addTraceSource(&first);
    a.huve.componentTrace().addTraceSource(&second);
    a.global.setLogMessages(1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    a.adapt();
    EXPECT_EQ("WARNING: Trace Source DUP already added for this Oniv instance\n", testing::internal::GetCapturedStderr());
    a.global.setLogMessages(0);
    // Each source is asked of the instance through the debug server, as its message log shows.
    const std::string log = testing::internal::GetCapturedStdout();
    const std::string asked = "component.top.dev -> component.top.dev event_getEventSource(\"instId\":" +
                              std::to_string(a.instance->getInstId()) + ",\"name\":\"DUP\")\n";
    const size_t once = log.find(asked);
    ASSERT_NE(std::string::npos, once) << log;
    EXPECT_NE(std::string::npos, log.find(asked, once + asked.size())) << log;
    EXPECT_NE(std::string::npos, log.find("component.top.dev <- result={\"name\":\"DUP\"")) << log;
    EXPECT_EQ("first", a.instance->getServices().event().findEventSource("DUP")->description);
    oniv::EventSourceInfo empty("E");
    EXPECT_THROW(empty.addEnumElement(0, "X", ""), oniv::r0master::OnivInternalError);
}

TEST(HUVEOnivAdapterEvents, AnInstanceNoServerKnowsChecksItsOwnSources) {
    // Unregistered, the instance has no id on the server; the registry (id 0) has a source of
    // this name of its own, which must not count as the instance's.
    OnivGlobalInstance global;
    ScriptedHUVE huve;
    OnivInstance instance(&global, "", 0);
    ASSERT_FALSE(instance.isRegistered());
    mfw::EventSource<uint32_t> first("ONIV_INSTANCE_REGISTRY_CHANGED", "first"),
        second("ONIV_INSTANCE_REGISTRY_CHANGED", "second");
    first.addField("X", "", RZO::v1::FIELD_UNSIGNED, 4);
    second.addField("Y", "", RZO::v1::FIELD_UNSIGNED, 4);
    huve.componentTrace().addTraceSource(&first);
    huve.componentTrace().addTraceSource(&second);
    global.setLogMessages(1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mfw::HUVEOnivAdapter adapter(&instance, &huve, nullptr, nullptr);
    const std::string warned = testing::internal::GetCapturedStderr();
    global.setLogMessages(0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ("WARNING: Trace Source ONIV_INSTANCE_REGISTRY_CHANGED already added for this Oniv instance\n", warned);
    EXPECT_EQ(std::string::npos, log.find("event_getEventSource")) << log;
    const oniv::EventSourceInfo* kept = instance.getServices().event().findEventSource("ONIV_INSTANCE_REGISTRY_CHANGED");
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ("first", kept->description);
}

// ---- the manager ---------------------------------------------------------------------

class Registry : public mfw::ComponentRegistry {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* rev) override {
        if (!name || std::strcmp(name, IFNAME()) != 0 || minRev > 0) return nullptr;
        if (rev) *rev = 0;
        return this;
    }
    vrtapi::CAInterface* lookupComponent(const char* name) override {
        auto it = entries.find(name ? name : "");
        return it == entries.end() ? nullptr : it->second;
    }
    void registerComponent(const char* name, vrtapi::CAInterface* c) override { entries[name] = c; }
    void unregisterComponent(const char* name) override { entries.erase(name); }
    void forEachComponent(mfw::ComponentRegistryVisitor*) override {}
    void disableComponent(const char*) override {}
    int32_t addComponentReference(const char*, int32_t) override { return 0; }
    std::map<std::string, vrtapi::CAInterface*> entries;
};

class Simulation : public HUVESimulation {
public:
    CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t* rev) override {
        if (rev) *rev = 0;
        return name && std::strcmp(name, IFNAME()) == 0 ? this : nullptr;
    }
    void Release(bool) override {}
    void AddCallbackObject(HUVESimulationCallback*) override {}
    void RemoveCallbackObject(HUVESimulationCallback*) override {}
    HUVEReturn_t GetTargetInfos(uint32_t start, uint32_t desired, HUVETargetInfo_t* out, uint32_t* actual) override {
        uint32_t n = 0;
        for (uint32_t i = start; i < targets.size() && n < desired; ++i) out[n++] = targets[i];
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVE* GetTarget(uint32_t id) override { return id < huves.size() ? huves[id].get() : nullptr; }
    void add(const char* path, bool software) {
        HUVETargetInfo_t t(static_cast<uint32_t>(targets.size()), "T", path, "1", "d", "c", 0, software, 1, "", 0, "");
        targets.push_back(t);
        huves.emplace_back(new ScriptedHUVE());
    }
    std::vector<HUVETargetInfo_t> targets;
    std::vector<std::unique_ptr<ScriptedHUVE>> huves;
};

class Traces : public RZO::v1::SystemTraceInterface {
public:
    CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t* rev) override {
        if (rev) *rev = 0;
        return name && std::strcmp(name, IFNAME()) == 0 ? this : nullptr;
    }
    uint32_t getComponentCount() override { return static_cast<uint32_t>(paths.size()); }
    const char* getComponentPath(uint32_t i) override { return i < paths.size() ? paths[i].c_str() : nullptr; }
    RZO::v1::ComponentTraceInterface* getComponentTrace(uint32_t i) override {
        return i < paths.size() ? &traces[i]->componentTrace() : nullptr;
    }
    RZO::v1::ComponentTraceInterface* findComponentTrace(const char*) override { return nullptr; }
    void add(const char* path) {
        paths.push_back(path);
        traces.emplace_back(new mfw::HUVEBase());
    }
    std::vector<std::string> paths;
    std::vector<std::unique_ptr<mfw::HUVEBase>> traces;
};

struct World {
    OnivGlobalInstance connection;
    oniv::CAOnivInterface published{&connection};
    Registry components;
    Simulation simulation;
    Traces traces;
    vrtapi::CAInterfaceRegistry global{"global"};
    World() {
        global.registerInterface("mfw.ComponentRegistry", 0, &components);
        global.registerInterface(oniv::CAOnivInterface::IFNAME(), 0, &published);
        components.registerComponent("huveSimulation", &simulation);
        components.registerComponent("rzoRegistry", &traces);
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : connection.listInstances("component")) out.push_back(e.instName);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(HUVEOnivAdapterManager, NamesFollowTheTopLevelRules) {
    struct Case {
        std::vector<const char*> targets;
        std::vector<const char*> traces;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // One trace top, several target tops: the first target's name prefixes the others.
        {{"top", "board.uart"}, {"top.a", "top.b"}, {"component.top", "component.top.a", "component.top.b",
                                                     "component.top.board.uart"}},
        // One top everywhere: nothing changes.
        {{"top", "top.uart"}, {"top.uart"}, {"component.top", "component.top.uart"}},
        // Two trace tops: no prefixing.
        {{"x.cpu", "y.dev"}, {"x.cpu", "y.dev"}, {"component.x.cpu", "component.y.dev"}},
        // No targets: every trace component.
        {{}, {"t.a", "t.b"}, {"component.t.a", "component.t.b"}},
    };
    for (const Case& c : cases) {
        World w;
        for (const char* t : c.targets) w.simulation.add(t, false);
        for (const char* t : c.traces) w.traces.add(t);
        mfw::HUVEOnivAdapterManager manager;
        manager.createAdapters(&w.global);
        EXPECT_EQ(c.expected, w.names()) << c.targets.size();
    }
}

TEST(HUVEOnivAdapterManager, OwnInstancesAreFoundInTheProcessRegistryAndDetachedAtTheEnd) {
    World w;
    w.simulation.add("top.cpu", true);  // executes software: its own instance stays untouched
    w.simulation.add("top.dev", false); // gets an adapter on its own instance
    w.simulation.add("top.dev", false); // the same name again: skipped
    w.simulation.huves[1]->addReg("CTRL", 32);
    w.traces.add("top.cpu");
    OnivInstance cpu(&w.connection, "component.top.cpu", 2);
    OnivInstance dev(&w.connection, "component.top.dev", 2);
    {
        mfw::HUVEOnivAdapterManager manager;
        manager.createAdapters(&w.global);
        EXPECT_TRUE(manager.created().empty());
        ASSERT_EQ(1u, manager.attached().size());
        EXPECT_EQ("component.top.dev", manager.attached()[0].name);
        EXPECT_TRUE(cpu.getServices().resources().empty());
        ASSERT_NE(nullptr, dev.getServices().findResource("Core", "CTRL"));
        oniv::ResourceReadResult r;
        EXPECT_EQ(0, dev.getServices().read(0, r));
        EXPECT_EQ(oniv::OnivValue::str("T"), dev.properties().at("componentName"));
        EXPECT_EQ(oniv::OnivValue::u(0), dev.properties().at("executesSoftware"));
    }
    // The instance outlives the adapter: its delegates refuse instead of calling into it.
    oniv::ResourceReadResult r;
    EXPECT_EQ(oniv::E_error_reading_resource, dev.getServices().read(0, r));
    EXPECT_EQ(nullptr, dev.inProcessInterface<RZO::v1::ComponentTraceInterface>("ComponentTraceInterface"));
}

// A component whose own instance already lists registers of its own still has its debug
// interface's registers listed, read and written there; one the instance already lists under
// the same group and name stays the component's own, listed once. A debugger over TCP sees them.
TEST(HUVEOnivAdapterManager, AnOwnInstanceWithRegistersOfItsOwnAlsoListsTheDebugInterfaces) {
    World w;
    w.simulation.add("top.dev", false);
    ScriptedHUVE& huve = *w.simulation.huves[0];
    huve.addReg("STATE", 32);
    huve.addReg("CTRL", 32);
    huve.regs[1].value[0] = 0x5A;
    OnivInstance dev(&w.connection, "component.top.dev", 2);
    oniv::OnivInstanceServices& s = dev.getServices();
    s.resourceReadDelegate = [](const oniv::ResourceEntry&, oniv::ResourceReadResult& out) {
        out.data.push_back(0x77);
        return int32_t(oniv::E_ok);
    };
    s.beginResourceGroup("Own", "");
    s.addRegister("LEVEL", 32, "");
    s.beginResourceGroup("Core", "");
    s.addRegister("STATE", 32, "");
    mfw::HUVEOnivAdapterManager manager;
    manager.createAdapters(&w.global);
    ASSERT_EQ(1u, manager.attached().size());
    oniv::impl::OnivTcpServer server(&w.connection);
    ASSERT_EQ(server.bindAndListen(7100, 7163), 0);
    const std::string out = runPeer(server.port(), dev.getInstId(), "registers");
    EXPECT_NE(out.find("group Own ['LEVEL'] ['0x77']\ngroup Core ['STATE', 'CTRL'] ['0x77', '0x5a']\n"),
              std::string::npos) << out;
    const oniv::ResourceEntry* ctrl = s.findResource("Core", "CTRL");
    ASSERT_NE(nullptr, ctrl);
    oniv::ResourceWriteValue v;
    v.data = {0x1234};
    EXPECT_EQ(oniv::E_ok, s.write(ctrl->rscId, v));
    ASSERT_EQ(1u, huve.writes.size());
    EXPECT_EQ(1u, huve.writes[0][0].regNumber);
    EXPECT_EQ(0x34, huve.writes[0][0].bytes[0]);
}

// A second connection of this process to the same registry, as a plug-in's is.
struct OtherConnection : oniv::r0master::OnivConnectionInterface, oniv::r0master::OnivInterface {
    explicit OtherConnection(OnivGlobalInstance& g) : gi(g) {}
    void onivHandleMessage(const uint64_t* m) override { gi.onivHandleMessage(m); }
    uint64_t registerChannel(oniv::r0master::OnivInterface* r) override { return gi.registerChannel(r); }
    void unregisterChannel(uint64_t id) override { gi.unregisterChannel(id); }
    int32_t processMessages(bool wait) override { return gi.processMessages(wait); }
    oniv::r0master::OnivInterface* getOnivInterface() override { return this; }
    void setOnivProxyInterface(oniv::r0master::OnivProxyInterface* p) override { gi.setOnivProxyInterface(p); }
    OnivGlobalInstance& gi;
};

// The registry names a component's own instance, and the instance's host-pointer function
// hands it out with the record the manager checks: one made through another connection of the
// process is found as well.
TEST(HUVEOnivAdapterManager, AnOwnInstanceIsTheOneItsHostPointerNames) {
    World w;
    w.simulation.add("top.dev", false);
    w.simulation.huves[0]->addReg("CTRL", 32);
    OtherConnection other(w.connection);
    OnivInstance dev(&other, "component.top.dev", 2);
    mfw::HUVEOnivAdapterManager manager;
    manager.createAdapters(&w.global);
    EXPECT_TRUE(manager.created().empty());
    ASSERT_EQ(1u, manager.attached().size());
    EXPECT_EQ("component.top.dev", manager.attached()[0].name);
    EXPECT_NE(nullptr, dev.getServices().findResource("Core", "CTRL"));
}

TEST(HUVEOnivAdapterManager, DuplicateTracePathsRaiseTheRegistrationError) {
    World w;
    w.traces.add("t.a");
    w.traces.add("t.a");
    mfw::HUVEOnivAdapterManager manager;
    try {
        manager.createAdapters(&w.global);
        ADD_FAILURE() << "no error";
    } catch (const oniv::r0master::OnivErrorException& e) {
        EXPECT_EQ("Failed to register instance.", e.getMessage());
        EXPECT_EQ(oniv::E_instance_already_registered, e.getErrorCode());
    }
}

TEST(HUVEOnivAdapterManager, WithoutADebugServerNothingIsCreated) {
    Registry components;
    vrtapi::CAInterfaceRegistry global{"global"};
    global.registerInterface("mfw.ComponentRegistry", 0, &components);
    mfw::HUVEOnivAdapterManager manager;
    manager.createAdapters(&global);
    EXPECT_TRUE(manager.created().empty());
}

} // namespace

// The engine publishes the global instance's connection: adapted components register there,
// the one registry of the process.
TEST(HUVEOnivAdapterManager, AdaptersRegisterInTheEnginesGlobalInstance) {
    oniv::r0master::OnivGlobalInstance gi;
    oniv::CAOnivInterface published(&gi);
    Registry components;
    Simulation simulation;
    simulation.add("top.dev", false);
    vrtapi::CAInterfaceRegistry global{"global"};
    global.registerInterface("mfw.ComponentRegistry", 0, &components);
    global.registerInterface(oniv::CAOnivInterface::IFNAME(), 0, &published);
    components.registerComponent("huveSimulation", &simulation);
    mfw::HUVEOnivAdapterManager manager;
    manager.createAdapters(&global);
    ASSERT_EQ(manager.created().size(), 1u);
    const std::vector<oniv::InstanceInfo> listed = gi.listInstances("component");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].instName, "component.top.dev");
    EXPECT_EQ(OnivInstance::findInProcess(&gi, "component.top.dev"), manager.created()[0].instance.get());
}
