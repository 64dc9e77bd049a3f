// The system cache between a coherent master and a recording memory, built through its factory:
// the fixture the cache's component tests share.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/hln310_cache.h"
#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/simulation_context.h"
#include "pv/bus_master.h"
#include "pv/far_atomic.h"
#include "pv/master_adaptor.h"
#include "pv/slave_adaptor.h"
#include "quorvel_top_factory.h"

namespace cache_rig {

using HLN310Interconnect::Cache;
using namespace ACE;

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// Memory behind the cache's downstream port, recording every access with its operation ("S" and
// the address for a service request, which it marks found).
struct Memory : pv::pvbusslave_t::device_if {
    std::map<uint64_t, uint8_t> bytes;
    std::vector<std::string> log;
    bool failReads = false, failWrites = false;
    uint64_t readLatency = 0; // the time every read takes, told back to the caller
    std::function<void()> during;      // called at the first beat of every access
    std::function<void()> duringWrite; // once, while the next write is on its way (logged, not landed)
    std::vector<uint32_t> words;       // the attribute word of every transaction
    std::vector<pv::TransactionAttributes> attributes; // and all of its attributes
    std::vector<const void*> metadataOps; // and the metadata operation it carried (null: none)
    // The slave calls once per beat: one log line per transaction, at its first beat.
    pv::Tx_Result access(pv::TransactionBase& t, bool isRead) {
        pv::TransactionRecord* r = t.record();
        if (r->serviceRecord()) {
            log.push_back("S " + std::to_string(t.getAddress()));
            static_cast<pv::FarAtomicRequest*>(r->serviceRecord())->serviceFound = true;
            return pv::Tx_Result::WONTPREFETCH;
        }
        if (r->completedBeats == 0) {
            if (isRead) r->accumulatedLatency += readLatency;
            if (during) during();
            words.push_back(t.getAttributes() ? t.getAttributes()->attributeWord : 0);
            attributes.push_back(t.getAttributes() ? *t.getAttributes() : pv::TransactionAttributes{});
            metadataOps.push_back(r->metadataOp);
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
    uint8_t debugReadFlags = 0; // the coherent response flags a debug read is answered with
    pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction t) override {
        const pv::Tx_Result r = access(t, true);
        t.record()->responseFlags |= debugReadFlags;
        return r;
    }
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }
    // The little-endian word at `a`.
    uint64_t value(uint64_t a) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | (bytes.count(a + i) ? bytes[a + i] : 0);
        return v;
    }
};

// A coherent master upstream: answers snoops with chosen flags, attribute word and line data; it
// may act while snooped.
struct Master : pv::pvbusmaster_t::device_if {
    uint8_t answer = 0;
    uint8_t fill = 0;
    uint32_t word = 0; // the attribute word answered with
    std::vector<std::string> snoops;
    std::vector<const void*> hooks;     // the access hook each snoop carried
    std::function<void()> whileSnooped; // once, at the next snoop
    void aceSnoopRequest(uint32_t, SnoopRequest* q) override {
        snoops.push_back(operationName(q->operation));
        hooks.push_back(q->dataHook);
        if (whileSnooped) {
            auto hook = std::move(whileSnooped);
            hook();
        }
        q->response = answer;
        q->responseWord = word;
        if ((answer & RespDataTransfer) && q->data) std::memset(q->data, fill, size_t(q->last - q->first + 1));
    }
    int debugChannel = 0; // snoops that came over the debug channel (also listed in `snoops`)
    void debugACESnoopRequest(uint32_t p, SnoopRequest* q) override {
        ++debugChannel;
        aceSnoopRequest(p, q);
    }
};

struct Rig {
    NoEngine context;
    std::unique_ptr<mfw::ComponentBase> component;
    Cache* cache = nullptr;
    Memory memory;
    pv::pvbusslave_t memoryPort;
    Master coherent;
    pv::pvbusmaster_t master;
    mfw::MFWControlProtocol control;
    std::vector<std::string> messages;

    // `operations`: the ACE operations the memory accepts (a coherent memory, 0xFFFFFF, takes
    // them all, dataless ones included).
    explicit Rig(mfw::Params p = {}, uint32_t operations = pv::slave_config_t().ace_operation_mask,
                 mfw::SimulationContext* context = nullptr) {
        p.emplace("num_upstream_ports", "2");
        p.emplace("num_downstream_ports", "1");
        p.emplace("reentrancy_support", "off");
        component.reset(build(p, context));
        cache = dynamic_cast<Cache*>(component.get());
        control.message.bindFunction([this](const std::string& t, int) { messages.push_back(t); });
        control.connectTo(component->findPort("$control"));
        pv::slave_config_t config;
        config.ace_operation_mask = operations;
        config.forward_probes = operations == 0xFFFFFF; // and sees the dataless ones
        memoryPort.initialise(nullptr, 0, "ram", ~uint64_t(0), &memory, nullptr, false, config);
        component->findPort("downstream[0]").connectTo(memoryPort);
        master.initialiseWithoutLogger(0, "cpu", nullptr, &coherent);
        master.connectTo(component->findPort("upstream[0]"));
        control.configure({});
        control.init();
        control.reset(0);
        // Slice 0 caches, as the mesh makes it when software turns the slice's cache on.
        cache->setSliceEnabled(0, true);
    }
    // A second coherent master on upstream port 1; both ports may then be snooped (the cache
    // learns at reset which ports can be).
    void addSnoopedMaster(Master& other, pv::pvbusmaster_t& port) {
        port.initialiseWithoutLogger(1, "gpu", nullptr, &other);
        port.connectTo(component->findPort("upstream[1]"));
        control.reset(0);
        cache->setSnoopRequester(0, true);
        cache->setSnoopRequester(1, true);
    }
    static mfw::ComponentBase* build(const mfw::Params& p, mfw::SimulationContext* context = nullptr) {
        Quorvel_Top_NMS::registerPlatformFactories();
        static NoEngine none;
        return HLN310Interconnect::createSystemCache("top:mesh:hln310_cache", context ? context : &none, p);
    }
    // One access of `bytes` bytes as the coherent master issues it.
    pv::Tx_Result access(bool isRead, ace_operation_t op, uint32_t attributeWord, uint64_t address, uint8_t* data,
                         uint32_t bytes, uint8_t* flags = nullptr) {
        pv::TransactionAttributes a;
        a.attributeWord = attributeWord;
        pv::TransactionRecord r;
        r.aceOperation = op;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = bytes / 8;
        uint8_t status[64];
        r.beatStatus = status;
        pv::Tx_Result res = isRead ? master.generator()->readRecord(&a, address, r)
                                   : master.generator()->writeRecord(&a, address, r);
        if (flags) *flags = r.responseFlags;
        return res;
    }
};

} // namespace cache_rig
