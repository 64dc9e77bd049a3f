// The cache component's test rig: the component by its factory between DVM-capable coherent
// masters above and a recording memory below (itself a DVM node), driven through the control
// port as the platform drives it (configure, init, reset), with what came through that port.
#pragma once

#include "pvcache/pvcache.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/event_source.h"
#include "mfw/factory.h"
#include "mfw/simulation_context.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/dvm_message.h"
#include "pv/far_atomic.h"
#include "pv/master_adaptor.h"
#include "pv/slave_adaptor.h"
#include "quorvel_top_factory.h"

namespace rig {

using PVCache::ZeroAndNonZeroCache;
using namespace ACE;

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// What a DVM node at the end of a port received, as the messages' texts.
struct DvmLog : pv::pvbusmaster_t::dvm_receiver_if {
    std::vector<std::string> got;
    bool handleDVMMessage(uint32_t, DVM::Message* m) override {
        std::ostringstream os;
        m->print(os);
        got.push_back(os.str());
        return true;
    }
};

// Memory below the cache: one log line per transaction ("R"/"W", operation, address, bytes).
// Failures: every write (ABORT), every read (DECODEABORT), or every access of one operation (ABORT).
struct Memory : pv::pvbusslave_t::device_if {
    std::map<uint64_t, uint8_t> bytes;
    std::vector<std::string> log;
    std::vector<uint32_t> words; // the attribute word of each logged transaction
    unsigned debugAccesses = 0;  // transactions the bus delivered as debug accesses
    bool failWrites = false, failReads = false;
    ace_operation_t failOperation = NoOperation; // NoOperation: none
    uint64_t failAt = ~uint64_t(0);              // the beat at this address fails (ABORT)
    uint8_t answer = 0;                          // the response bits every transaction comes back with
    // Called once the last beat's bytes have landed, before the access answers (a slow slave
    // waits here).
    std::function<void(bool isRead)> lastBeatLanded;
    // Called with each transaction's record as its first beat arrives.
    std::function<void(const pv::TransactionRecord&)> firstBeat;
    pv::Tx_Result access(pv::TransactionBase& t, bool isRead, bool debug = false) {
        pv::TransactionRecord* r = t.record();
        if (r->completedBeats == 0) {
            if (debug) ++debugAccesses;
            if (firstBeat) firstBeat(*r);
            log.push_back(std::string(isRead ? "R " : "W ") + operationName(r->aceOperation) + " " +
                          std::to_string(t.getAddress()) + " " + std::to_string(uint64_t(r->beatCount) * r->beatBytes()));
            words.push_back(t.getAttributes()->attributeWord);
        }
        if ((!isRead && failWrites) || (failOperation != NoOperation && r->aceOperation == failOperation) ||
            t.getAddress() == failAt)
            return pv::Tx_Result::ABORT;
        if (isRead && failReads) return pv::Tx_Result::DECODEABORT;
        for (uint32_t i = 0; i < t.getBeatBytes() && r->data; ++i) {
            if (isRead)
                r->data[i] = bytes.count(t.getAddress() + i) ? bytes[t.getAddress() + i] : 0;
            else
                bytes[t.getAddress() + i] = r->data[i];
        }
        if (lastBeatLanded && r->completedBeats + 1 >= r->beatCount) lastBeatLanded(isRead);
        r->responseFlags = answer;
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result read(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result write(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction t) override { return access(t, true, true); }
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction t) override { return access(t, false, true); }
    uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }
};

// A coherent master above the cache: answers snoops with chosen flags and receives DVM messages.
struct Holder : pv::pvbusmaster_t::device_if {
    uint8_t answer = 0;
    bool answerOnce = false; // the copy is given up with the first answer
    std::vector<std::string> snoops;
    DvmLog dvm;
    // Runs inside the snoop before it is answered (a master that calls back into the cache).
    std::function<void(SnoopRequest*)> whileAsked;
    void aceSnoopRequest(uint32_t, SnoopRequest* q) override {
        snoops.push_back(operationName(q->operation));
        if (whileAsked) whileAsked(q);
        q->response = answer;
        if ((answer & RespDataTransfer) && q->data) std::memset(q->data, 0x5A, size_t(q->last - q->first + 1));
        if (answerOnce) answer = 0;
    }
    void debugACESnoopRequest(uint32_t p, SnoopRequest* q) override { aceSnoopRequest(p, q); }
};

// A component by its factory, in `context` or in one without a simulation engine.
inline mfw::ComponentBase* build(const char* type, const mfw::Params& p, mfw::SimulationContext* context,
                                 const char* name = "top:l2") {
    Quorvel_Top_NMS::registerPlatformFactories();
    static NoEngine none;
    mfw::ComponentFactory* f = gen::newComponentFactory(type);
    if (!f) throw std::logic_error(std::string("no factory for ") + type);
    std::unique_ptr<mfw::ComponentBase> c;
    try {
        c.reset(f->instantiate(name, context ? context : &none, p));
    } catch (...) {
        f->release();
        throw;
    }
    f->release();
    return c.release();
}
inline mfw::ComponentBase* build(const char* type, const mfw::Params& p, std::nullptr_t, const char* name = "top:l2") {
    return build(type, p, static_cast<mfw::SimulationContext*>(nullptr), name);
}
inline mfw::ComponentBase* build(const char* type, const mfw::Params& p, const char* name = "top:l2") {
    return build(type, p, static_cast<mfw::SimulationContext*>(nullptr), name);
}

constexpr uint32_t kWB = 0xFF;               // write-back, both hints, inner and outer
constexpr uint32_t kWBIsh = kWB | (1u << 8); // inner shareable
constexpr uint32_t kNS = 1u << 11, kExcl = 1u << 17, kCmo = 1u << 19;

struct Rig {
    std::unique_ptr<mfw::ComponentBase> component;
    ZeroAndNonZeroCache* cache = nullptr;
    Memory memory;
    DvmLog below;
    pv::pvbusslave_t memoryPort;
    std::vector<std::unique_ptr<Holder>> holders;
    std::vector<std::unique_ptr<pv::pvbusmaster_t>> masters;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<std::string, int>> messages; // what came through the control port

    // `simulationReset` false leaves the cache as before the run's first reset.
    explicit Rig(mfw::Params p = {}, const char* type = "PVCache", uint32_t masterCount = 1,
                 mfw::SimulationContext* context = nullptr, bool simulationReset = true) {
        p.emplace("reentrancy_support", "off");
        p.emplace("cache_line_length_in_bytes", "64");
        p.emplace("number_of_sets", "8");
        component.reset(build(type, p, context));
        cache = dynamic_cast<ZeroAndNonZeroCache*>(component.get());
        control.message.bindFunction([this](const std::string& t, int s) { messages.emplace_back(t, s); });
        control.connectTo(component->findPort("$control"));
        pv::slave_config_t config;
        config.ace_operation_mask = 0xFFFFFF;
        config.forward_probes = 1;
        memoryPort.initialiseWithDVM(nullptr, 0, "ram", ~uint64_t(0), &memory, &below, nullptr, config);
        component->findPort("downstream[0]").connectTo(memoryPort);
        for (uint32_t i = 0; i < masterCount; ++i) {
            holders.push_back(std::make_unique<Holder>());
            masters.push_back(std::make_unique<pv::pvbusmaster_t>());
            masters.back()->initialiseWithDVMWithoutLogger(i, "cpu", nullptr, holders.back().get(), &holders.back()->dvm);
            masters.back()->connectTo(component->findPort("upstream[" + std::to_string(i) + "]"));
        }
        control.configure({});
        control.init();
        if (simulationReset) control.reset(0);
        for (auto& m : masters) m->discoverDVMNodes();
        memoryPort.discoverDVMNodes();
    }
    // `response`, when given, receives the coherent response bits the access came back with.
    pv::Tx_Result access(bool isRead, ace_operation_t op, uint32_t word, uint64_t address, uint8_t* data,
                         uint32_t bytes, uint32_t master = 0, uint8_t* status = nullptr, uint8_t* response = nullptr) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        a.masterId = master;
        pv::TransactionRecord r;
        r.aceOperation = op;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = bytes / 8;
        uint8_t local[64];
        r.beatStatus = status ? status : local;
        pv::RandomContextTransactionGenerator* g = masters[master]->generator();
        const pv::Tx_Result result = isRead ? g->readRecord(&a, address, r) : g->writeRecord(&a, address, r);
        if (response) *response = r.responseFlags;
        lastLatency = r.accumulatedLatency;
        return result;
    }
    // A debugger's access through upstream port `port`'s "debugRead" or "debugWrite", as the
    // debug interface of a master above sends it.
    pv::Tx_Result debugAccess(bool isRead, uint32_t word, uint64_t address, uint8_t* data, uint32_t bytes,
                              uint32_t port = 0) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        pv::TransactionRecord r;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = bytes / 8;
        uint8_t status[64];
        r.beatStatus = status;
        pv::Bus& up = dynamic_cast<pv::Bus&>(component->findPort("upstream[" + std::to_string(port) + "]"));
        return isRead ? up.debugRead(pv::ReadTransaction(address, &r, &a))
                      : up.debugWrite(pv::WriteTransaction(address, &r, &a));
    }
    // A dirty line of the master's making.
    void dirtyLine(uint64_t address, uint32_t word = kWB) {
        uint8_t line[64];
        std::memset(line, uint8_t(address >> 6), sizeof line);
        if (!access(false, WriteNoSnoop, word, address, line, 64).isOK()) throw std::logic_error("write failed");
    }
    uint32_t entryOf(uint64_t tagged) { return cache->engine().findEntry(tagged & ~uint64_t(63)); }
    pv::Tx_Result preload(uint64_t address, uint32_t word, bool unique) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        lastLatency = 0;
        return maintenance().preload(a, address, unique, lastLatency);
    }
    uint64_t lastLatency = 0; // what the last access or preload came back with
    void setLatency(pv::CacheLatencyPort::LatencyKind k, uint64_t v) {
        dynamic_cast<pv::CacheLatencyPort&>(component->findPort("ta_latency")).setLatency(k, v);
    }
    pv::PVCacheMaintenance& maintenance() { return dynamic_cast<pv::PVCacheMaintenance&>(component->findPort("maintenance")); }
    void signal(const char* port, mfw::Signal::State s) {
        dynamic_cast<mfw::Signal&>(component->findPort(port)).setValue(s);
    }
};

// A far atomic carried by an upstream read of `m`, as a master sends it (asking for a region,
// which it is never given): the read's own answer.
inline pv::Tx_Result sendFarAtomic(pv::pvbusmaster_t& m, pv::FarAtomicRequest& req, uint32_t word, uint64_t address,
                                   pv::MetaData::MetaDataOpInterface* metadata = nullptr) {
    pv::TransactionAttributes a;
    a.attributeWord = word;
    a.setServiceKind(pv::ServiceFarAtomic);
    pv::UserPayloadBase payload(sizeof req, &req, 2);
    pv::TransactionRecord tx;
    tx.extension = &payload;
    tx.metadataOp = metadata;
    tx.wantsGrant = true;
    tx.beatCount = 0;
    tx.sizeCode = -1;
    return m.generator()->readRecord(&a, address, tx);
}

// What the trace sources fired while f ran, as the standard-error bypass prints them.
inline std::string traced(const std::function<void()>& f) {
    mfw::EventSourceBase::forceBypass(1);
    testing::internal::CaptureStderr();
    f();
    std::string out = testing::internal::GetCapturedStderr();
    mfw::EventSourceBase::resetBypass();
    return out;
}

} // namespace rig
