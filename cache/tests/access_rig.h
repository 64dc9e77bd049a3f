// A system cache between two snooping masters and a recording memory, for the access-path tests.
#pragma once

#include "cache/hln310_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/simulation_context.h"
#include "pv/far_atomic.h"
#include "pv/master_adaptor.h"
#include "pv/slave_adaptor.h"
#include "quorvel_top_factory.h"

namespace access_rig {

using namespace ACE;

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// Memory below the cache: one log line per transaction ("R"/"W"/"S" for a service request,
// operation, address, bytes); a hook runs while a write is still on its way (before it lands).
struct Memory : pv::pvbusslave_t::device_if {
    std::map<uint64_t, uint8_t> bytes;
    std::vector<std::string> log;
    std::vector<uint32_t> words; // the attribute word of each logged transaction
    bool failReads = false, failWrites = false;
    std::function<void()> duringWrite;
    pv::Tx_Result access(pv::TransactionBase& t, bool isRead) {
        pv::TransactionRecord* r = t.record();
        if (r->serviceRecord()) {
            log.push_back("S " + std::to_string(t.getAddress()));
            static_cast<pv::FarAtomicRequest*>(r->serviceRecord())->serviceFound = true;
            return pv::Tx_Result::WONTPREFETCH;
        }
        if (r->completedBeats == 0) {
            words.push_back(t.getAttributes() ? t.getAttributes()->attributeWord : 0);
            log.push_back(std::string(isRead ? "R " : "W ") + operationName(r->aceOperation) + " " +
                          std::to_string(t.getAddress()) + " " +
                          std::to_string(uint64_t(r->beatCount) * r->beatBytes()));
            if (!isRead && duringWrite) {
                auto hook = std::move(duringWrite);
                hook();
            }
        }
        if (isRead ? failReads : failWrites) return pv::Tx_Result::ABORT;
        uint32_t n = t.getBeatBytes();
        for (uint32_t i = 0; i < n && r->data; ++i) {
            if (isRead)
                r->data[i] = bytes.count(t.getAddress() + i) ? bytes[t.getAddress() + i] : 0;
            else
                bytes[t.getAddress() + i] = r->data[i];
        }
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result read(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result write(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }
    uint64_t value(uint64_t a) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | (bytes.count(a + i) ? bytes[a + i] : 0);
        return v;
    }
};

// An upstream master answering snoops with chosen flags and bytes; it may act while snooped.
struct Master : pv::pvbusmaster_t::device_if {
    uint8_t answer = 0, fill = 0;
    std::vector<std::string> snoops;
    std::function<void()> whileSnooped;
    void aceSnoopRequest(uint32_t, SnoopRequest* q) override {
        snoops.push_back(operationName(q->operation));
        if (whileSnooped) {
            auto hook = std::move(whileSnooped);
            hook();
        }
        q->response = answer;
        if ((answer & RespDataTransfer) && q->data) std::memset(q->data, fill, size_t(q->last - q->first + 1));
    }
    void debugACESnoopRequest(uint32_t p, SnoopRequest* q) override { aceSnoopRequest(p, q); }
};

constexpr uint32_t kWbNsh = 0xFF, kWbIsh = 0xFF | (1u << 8), kWbSys = 0xFF | (3u << 8);
constexpr uint32_t kDebug = 1u << 18;

struct Rig {
    NoEngine context;
    std::unique_ptr<mfw::ComponentBase> component;
    HLN310Interconnect::Cache* cache = nullptr;
    Memory memory;
    pv::pvbusslave_t memoryPort;
    Master cpu, gpu;
    pv::pvbusmaster_t cpuPort, gpuPort;
    mfw::MFWControlProtocol control;

    explicit Rig(const char* size = "65536", mfw::Params p = {}) {
        Quorvel_Top_NMS::registerPlatformFactories();
        p.emplace("cache_size_in_bytes", size);
        p.emplace("num_cache_ways", "4");
        p.emplace("num_upstream_ports", "2");
        p.emplace("num_downstream_ports", "1");
        p.emplace("reentrancy_support", "off");
        p.emplace("acchannelen_snoop", "3");
        p.emplace("num_full_ace_ports", "2");
        mfw::ComponentFactory* f = gen::newComponentFactory("HLN310Cache");
        component.reset(f->instantiate("top:mesh:hln310_cache", &context, p));
        f->release();
        cache = dynamic_cast<HLN310Interconnect::Cache*>(component.get());
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(component->findPort("$control"));
        pv::slave_config_t config;
        config.ace_operation_mask = 0xFFFFFF;
        config.forward_service_requests = 1;
        memoryPort.initialise(nullptr, 0, "ram", ~uint64_t(0), &memory, nullptr, false, config);
        component->findPort("downstream[0]").connectTo(memoryPort);
        cpuPort.initialiseWithoutLogger(0, "cpu", nullptr, &cpu);
        cpuPort.connectTo(component->findPort("upstream[0]"));
        gpuPort.initialiseWithoutLogger(1, "gpu", nullptr, &gpu);
        gpuPort.connectTo(component->findPort("upstream[1]"));
        control.configure({});
        control.init();
        control.reset(0);
        cache->setSnoopRequester(0, true);
        cache->setSnoopRequester(1, true);
    }
    cache::GCache& engine() { return cache->engine(); }
    pv::Tx_Result access(pv::pvbusmaster_t& port, bool isRead, ace_operation_t op, uint32_t word, uint64_t address,
                         void* data, uint32_t bytes, uint8_t* flags = nullptr, uint32_t master = 0) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        a.masterId = master;
        pv::TransactionRecord r;
        r.aceOperation = op;
        r.data = static_cast<uint8_t*>(data);
        r.sizeCode = 3;
        r.beatCount = bytes / 8;
        uint8_t status[64];
        r.beatStatus = status;
        pv::Tx_Result res = isRead ? port.generator()->readRecord(&a, address, r)
                                   : port.generator()->writeRecord(&a, address, r);
        if (flags) *flags = r.responseFlags;
        return res;
    }
    pv::Tx_Result access(bool isRead, ace_operation_t op, uint32_t word, uint64_t address, void* data, uint32_t bytes,
                         uint8_t* flags = nullptr) {
        return access(cpuPort, isRead, op, word, address, data, bytes, flags);
    }
    // A far atomic as a master hands it to the memory system; its outcome is in `fa`.
    void atomic(pv::FarAtomicRequest& fa, uint32_t word, uint64_t address) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        a.setServiceKind(pv::ServiceFarAtomic);
        cpuPort.generator()->sendServiceRequest(sizeof fa, &fa, &a, address, nullptr);
    }
    uint32_t entryOf(uint64_t address, uint32_t word) {
        cache::Request probe;
        probe.address = address;
        probe.attributes.attributeWord = word;
        cache::EntryRange set;
        return engine().findEntry(engine().lookupKey(probe, set));
    }
    uint64_t lineWord(uint32_t e, uint64_t offset) {
        uint64_t v = 0;
        std::memcpy(&v, engine().ram().dataOf(e) + offset, 8);
        return v;
    }
};

inline std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "; ";
    return s;
}

inline void countEvent(void* counter, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<int*>(counter); }

struct Counted {
    RZO::v1::EventClass* ec;
    int n = 0;
    explicit Counted(mfw::EventSourceBase& s) : ec(s.getEventClass(1)) { ec->RegisterCallback(&countEvent, &n); }
    ~Counted() { ec->UnregisterCallback(&countEvent, &n); }
};

} // namespace access_rig
