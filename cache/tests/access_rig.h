// A system cache between two snooping masters and a recording memory, for the access-path tests.
#pragma once

#include "cache/hln310_cache.h"
#include "cache/maintenance_port.h"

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
#include "pv/metadata_controller.h"
#include "pv/slave_adaptor.h"
#include "quorvel_top_factory.h"
#include "system_cache_rig.h"

namespace access_rig {

using namespace ACE;

// The recording memory and the snooping masters of the cache's component tests.
using cache_rig::Master;
using cache_rig::Memory;
using cache_rig::NoEngine;

// The three words share the low byte 0xFF and differ only in the two bits from bit 8, which hold
// 0, 1 and 3, giving 0xFF, 0x1FF and 0x3FF.
constexpr uint32_t kWbNsh = 0xFF, kWbIsh = 0xFF | (1u << 8), kWbSys = 0xFF | (3u << 8);
constexpr uint32_t kDebug = 1u << 18;

// Members are destroyed in reverse order, so the tag store goes first, while both of its
// neighbours still exist, and the component goes before the context it was given. Keep that order
// when adding members.
struct Rig {
    NoEngine context;
    std::unique_ptr<mfw::ComponentBase> component;
    // Borrowed from `component`, which owns the object; valid only as long as that is.
    HLN310Interconnect::Cache* cache = nullptr;
    Memory memory;
    pv::pvbusslave_t memoryPort;
    Master cpu, gpu;
    pv::pvbusmaster_t cpuPort, gpuPort;
    mfw::MFWControlProtocol control;
    // With `tagged`: a capability-tag store between the cache and the memory.
    std::unique_ptr<pv::MetaData::MetaDataController> tags;

    // The defaults go in with emplace, which on a map keeps an entry already there, so a caller's
    // own value in `p` wins, even over `size`.
    explicit Rig(const char* size = "65536", mfw::Params p = {}, bool tagged = false) {
        // The factory is looked up by name below, so registration has to come first.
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
        if (tagged) {
            tags = std::make_unique<pv::MetaData::MetaDataController>("top.tags", nullptr,
                                                                      mfw::Params{{"is_enabled", "true"}});
            // The tag store sits in the path: the cache's downstream port feeds its slave side,
            // and its master side feeds the memory.
            component->findPort("downstream[0]").connectTo(tags->pvbus_s());
            tags->pvbus_m().connectTo(memoryPort);
        } else {
            component->findPort("downstream[0]").connectTo(memoryPort);
        }
        // The index given here, 0 for cpu and 1 for gpu, matches the upstream port number and the
        // index passed to setSnoopRequester below.
        cpuPort.initialiseWithoutLogger(0, "cpu", nullptr, &cpu);
        cpuPort.connectTo(component->findPort("upstream[0]"));
        gpuPort.initialiseWithoutLogger(1, "gpu", nullptr, &gpu);
        gpuPort.connectTo(component->findPort("upstream[1]"));
        // The control sequence starts only once every port is connected, and the cache's own
        // switches are set after the reset.
        control.configure({});
        control.init();
        control.reset(0);
        cache->setSnoopRequester(0, true);
        cache->setSnoopRequester(1, true);
        // Slice 0 caches, as the mesh makes it when software turns the slice's cache on.
        cache->setSliceEnabled(0, true);
    }
    cache::GCache& engine() { return cache->engine(); }
    pv::Tx_Result access(pv::pvbusmaster_t& port, bool isRead, ace_operation_t op, uint32_t word, uint64_t address,
                         void* data, uint32_t bytes, uint8_t* flags = nullptr, uint32_t master = 0) {
        // Builds the attributes from a word and a master id, then hands over to the overload that
        // issues the transaction.
        pv::TransactionAttributes a;
        a.attributeWord = word;
        a.masterId = master;
        return access(port, isRead, op, a, address, data, bytes, flags);
    }
    // The same with every attribute the master sends.
    pv::Tx_Result access(pv::pvbusmaster_t& port, bool isRead, ace_operation_t op, pv::TransactionAttributes a,
                         uint64_t address, void* data, uint32_t bytes, uint8_t* flags = nullptr) {
        pv::TransactionRecord r;
        r.aceOperation = op;
        r.data = static_cast<uint8_t*>(data);
        r.sizeCode = 3;
        // Beats are 8 bytes (size code 3 is 2 to the power 3), so 64 bytes make 8 beats. A
        // remainder is dropped: 12 bytes make one beat.
        r.beatCount = bytes / 8;
        // One status per beat, so `bytes` must not exceed 64 * 8 = 512. The statuses are
        // discarded; callers see only the result and the flags.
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
    void atomic(pv::FarAtomicRequest& fa, uint32_t word, uint64_t address,
                pv::MetaData::MetaDataOpInterface* metadata = nullptr) {
        // The request travels by pointer with its size, so the receiver works on the caller's own
        // object. It goes out through the cpu port.
        pv::TransactionAttributes a;
        a.attributeWord = word;
        a.setServiceKind(pv::ServiceFarAtomic);
        cpuPort.generator()->sendServiceRequest(sizeof fa, &fa, &a, address, metadata);
    }
    uint32_t entryOf(uint64_t address, uint32_t word) {
        // Asks the engine directly and sends no transaction, so the lookup adds no traffic for the
        // masters or the memory to record.
        cache::RequestRecord probe;
        probe.address = address;
        probe.attributes.attributeWord = word;
        cache::EntryRange set;
        return engine().findEntry(engine().lookupKeyForTransaction(probe, set));
    }
    // Reads the cache's own RAM, not the memory behind it. `e` must be a valid entry and `offset`
    // counts bytes, so 8 gives the line's second word. The copy avoids any alignment demand.
    uint64_t lineWord(uint32_t e, uint64_t offset) {
        uint64_t v = 0;
        std::memcpy(&v, engine().ram().dataOf(e) + offset, 8);
        return v;
    }
};

// A preload through the maintenance port, as a master asks for it.
inline pv::Tx_Result preload(pv::PVCacheMaintenance& port, uint64_t address, uint32_t word, bool makeUnique) {
    pv::TransactionAttributes a;
    a.attributeWord = word;
    // The port requires this output; it is dropped, and only the result is returned.
    uint64_t out = 0;
    return port.preload(a, address, makeUnique, out);
}

// Every item gets the separator, the last one too: "a" and "b" give "a; b; ", and an empty list
// gives an empty string.
inline std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "; ";
    return s;
}

inline void countEvent(void* counter, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<int*>(counter); }

// Counts events for as long as it lives. The source keeps the address of `n`, so an object must
// stay where it was built, must not be copied, and must end before its source. `n` is zeroed
// before the constructor body registers the callback.
struct Counted {
    RZO::v1::EventClass* ec;
    int n = 0;
    explicit Counted(mfw::EventSourceBase& s) : ec(s.getEventClass(1)) { ec->RegisterCallback(&countEvent, &n); }
    ~Counted() { ec->UnregisterCallback(&countEvent, &n); }
};

} // namespace access_rig
