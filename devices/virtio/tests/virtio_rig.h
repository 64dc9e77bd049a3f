// The legacy virtio test rig: a component built by its registered factory, a bus master on its
// register window ("pvbus"), a RAM slave on its DMA port ("virtio_m") that can fail chosen
// addresses, recorders on its interrupt lines and message channel, and writers for the legacy
// split ring in that RAM.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <tuple>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "pv/bus_master.h"
#include "pv/slave_adaptor.h"
#include "pv/transaction_generator.h"
#include "virtio/component.h"
#include "mfw/event_source.h"
#include "rzo/trace_interface.h"
#include "vp_testing/model_context.h"
#include "vrtapi/huve.h"
#include "vrtapi/huve_types.h"

namespace rig {

// A scratch directory under /tmp named from `prefix`; every one made stays until the test program
// ends, then goes with what the test left in it.
inline std::string scratchDir(const char* prefix) {
    static struct Made {
        std::vector<std::string> dirs;
        ~Made() {
            std::error_code ignored;
            for (const std::string& d : dirs) std::filesystem::remove_all(d, ignored);
        }
    } made;
    std::string t = std::string("/tmp/") + prefix + "XXXXXX";
    if (!mkdtemp(&t[0])) return "/tmp";
    made.dirs.push_back(t);
    return t;
}


// Records of one trace source: each field's value (the length of a byte field) and the bytes of
// the last byte field.
struct TraceRecorder {
    std::vector<std::vector<uint64_t>> records;
    std::vector<std::string> bytes;
    RZO::v1::EventClass* eventClass = nullptr;
    static void onFire(void* user, const RZO::v1::EventClass* ec, const uint8_t* record) {
        auto* self = static_cast<TraceRecorder*>(user);
        std::vector<uint64_t> r;
        std::string b;
        for (uint32_t i = 0; i < ec->getNumFields(); ++i) {
            const RZO::v1::EventFieldType* f = ec->getField(i);
            uint64_t v = 0;
            const uint8_t* at = record + ec->getFieldOffset(i);
            if (f->getSize()) {
                std::memcpy(&v, at, f->getSize() < 8 ? f->getSize() : 8);
            } else {
                // A byte field: its 16-bit length stands just before its bytes.
                std::memcpy(&v, at - 2, 2);
                b.assign(reinterpret_cast<const char*>(at), size_t(v));
            }
            r.push_back(v);
        }
        self->records.push_back(r);
        self->bytes.push_back(b);
    }
    void attach(mfw::EventSourceBase& source) {
        eventClass = source.getEventClass((1u << source.getNumFields()) - 1);
        eventClass->RegisterCallback(&onFire, this);
    }
    ~TraceRecorder() {
        if (eventClass) eventClass->UnregisterCallback(&onFire, this);
    }
};

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// Target memory: a flat 16 MiB store; each DMA transaction is logged as (R/W, address, bytes).
struct Ram : pv::pvbusslave_t::device_if {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16u << 20, 0);
    std::vector<std::pair<char, std::pair<uint64_t, uint32_t>>> log;
    std::set<uint64_t> failAt;
    std::vector<uint32_t> words;
    // Where set, each transaction's beat shape (bytes per beat, beats) goes in it beside the log.
    std::vector<std::pair<uint32_t, uint32_t>>* shapes = nullptr;
    pv::Tx_Result access(pv::TransactionBase& t, bool isRead) {
        pv::TransactionRecord* r = t.record();
        // After a refused beat the bus asks again from the next one: only the beats left move.
        const uint32_t n = r->beatBytes() * (r->beatCount - r->completedBeats);
        if (r->completedBeats == 0) {
            log.push_back({isRead ? 'R' : 'W', {t.getAddress(), n}});
            words.push_back(t.getAttributes()->attributeWord);
            if (shapes) shapes->push_back({r->beatBytes(), r->beatCount});
        }
        if (failAt.count(t.getAddress()) || t.getAddress() + n > bytes.size()) return pv::Tx_Result::ABORT;
        if (isRead) std::memcpy(r->data, &bytes[t.getAddress()], n);
        else std::memcpy(&bytes[t.getAddress()], r->data, n);
        r->completedBeats = r->beatCount;
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result read(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result write(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }

    void put(uint64_t a, const void* p, size_t n) { std::memcpy(&bytes[a], p, n); }
    void put16(uint64_t a, uint16_t v) { put(a, &v, 2); }
    void put32(uint64_t a, uint32_t v) { put(a, &v, 4); }
    void put64(uint64_t a, uint64_t v) { put(a, &v, 8); }
    uint16_t get16(uint64_t a) const { uint16_t v; std::memcpy(&v, &bytes[a], 2); return v; }
    uint32_t get32(uint64_t a) const { uint32_t v; std::memcpy(&v, &bytes[a], 4); return v; }
};

// A legacy split ring laid out in the RAM (little-endian host).
struct RingWriter {
    Ram& ram;
    uint64_t base;
    uint32_t n;
    uint32_t align;
    uint16_t availIdx = 0;
    uint64_t avail() const { return base + 16ull * n; }
    uint64_t used() const {
        const uint64_t end = avail() + 2ull * n + 4;
        return align ? (end + align - 1) / align * align : end;
    }
    void descriptor(uint32_t i, uint64_t address, uint32_t length, uint16_t flags, uint16_t next = 0) {
        const uint64_t d = base + 16ull * i;
        ram.put64(d, address);
        ram.put32(d + 8, length);
        ram.put16(d + 12, flags);
        ram.put16(d + 14, next);
    }
    // A chain of (address, length, writable) buffers starting at descriptor `first`.
    void chain(uint32_t first, const std::vector<std::tuple<uint64_t, uint32_t, bool>>& buffers) {
        for (size_t k = 0; k < buffers.size(); ++k) {
            const bool last = k + 1 == buffers.size();
            descriptor(first + uint32_t(k), std::get<0>(buffers[k]), std::get<1>(buffers[k]),
                       uint16_t((last ? 0 : 1) | (std::get<2>(buffers[k]) ? 2 : 0)), uint16_t(first + k + 1));
        }
    }
    void offer(uint16_t head) {
        ram.put16(avail() + 4 + 2ull * (availIdx % n), head);
        ++availIdx;
        ram.put16(avail() + 2, availIdx);
    }
    uint16_t usedIdx() const { return ram.get16(used() + 2); }
    std::pair<uint32_t, uint32_t> usedElement(uint32_t i) const {
        const uint64_t e = used() + 4 + 8ull * (i % n);
        return {ram.get32(e), ram.get32(e + 4)};
    }
};

struct Rig {
    NoEngine none;
    std::unique_ptr<mfw::ComponentBase> component;
    mfw_virtio::LegacyVirtioComponent* virtio = nullptr;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusMaster> cpu;
    pv::TransactionGenerator* bus = nullptr;
    Ram ram;
    pv::pvbusslave_t ramPort;
    mfw::Signal intr, msix0, msix1;
    std::vector<mfw::Signal::State> levels;
    std::vector<int> msix; // vector numbers pulsed (Set then Clear)
    std::vector<std::pair<std::string, int>> messages;

    // `prepare` sees the component before it is configured (a test's backend goes in there).
    explicit Rig(const char* type, mfw::Params params = {}, mfw::SimulationContext* context = nullptr,
                 const char* name = "top:virtio", const std::function<void(mfw::ComponentBase&)>& prepare = nullptr) {
        mfw_virtio::linkModels();
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        if (!f) throw std::runtime_error(std::string("no factory for ") + type);
        component.reset(f->instantiate(name, context ? context : &none, params));
        f->release();
        if (prepare) prepare(*component);
        virtio = dynamic_cast<mfw_virtio::LegacyVirtioComponent*>(component.get());
        control.message.bindFunction([this](const std::string& t, int s) { messages.emplace_back(t, s); });
        control.connectTo(component->findPort("$control"));
        intr.setValue.bindFunction([this](mfw::Signal::State s) { levels.push_back(s); });
        intr.connectTo(component->findPort("intr"));
        if (mfw::Port* p = component->lookupPort("msixintr[0]")) {
            msix0.setValue.bindFunction([this](mfw::Signal::State s) { if (s == mfw::Signal::Set) msix.push_back(0); });
            msix1.setValue.bindFunction([this](mfw::Signal::State s) { if (s == mfw::Signal::Set) msix.push_back(1); });
            msix0.connectTo(*p);
            msix1.connectTo(component->findPort("msixintr[1]"));
        }
        pv::slave_config_t config;
        ramPort.initialiseWithDVM(nullptr, 0, "ram", ~uint64_t(0), &ram, nullptr, nullptr, config);
        component->findPort("virtio_m").connectTo(ramPort);
        cpu.reset(new pv::BusMaster("top.cpu", nullptr));
        cpu->pvbus_m.connectTo(component->findPort("pvbus"));
        bus = cpu->control.createTransactionGenerator();
        control.configure(params);
        control.init();
        control.reset(0);
    }
    ~Rig() {
        cpu.reset();
        control.terminate();
    }
    mfw_virtio::Device& device() { return virtio->device(); }
    uint32_t rd(uint64_t off) {
        uint32_t v = 0xDEADBEEF;
        EXPECT_TRUE(bus->read32(off, &v)) << std::hex << off;
        return v;
    }
    bool wr(uint64_t off, uint32_t v) { return bus->write32(off, v); }
    std::string allMessages() const {
        std::string s;
        for (const auto& m : messages) s += m.first;
        return s;
    }
    // Driver set-up of the MMIO layout: page size 4096, a queue of n at `base`, alignment.
    void setUpQueue(uint64_t base, uint32_t n, uint32_t align = 4096) {
        wr(0x70, 0);
        wr(0x70, 7);
        wr(0x28, 4096);
        wr(0x30, 0);
        wr(0x38, n);
        wr(0x3C, align);
        wr(0x40, uint32_t(base >> 12));
    }
};

} // namespace rig

namespace rig {

// A block driver over the rig: one request at a time through the ring at 0x10000 (queue of 8),
// header at 0x100000, data from 0x200000 (split into buffers of `split` bytes), status at 0x300000.
struct BlockDriver {
    Rig& r;
    RingWriter ring;
    explicit BlockDriver(Rig& rig) : r(rig), ring{rig.ram, 0x10000, 8, 4096} { r.setUpQueue(0x10000, 8); }
    // Returns the status byte (0xEE when the device wrote none).
    uint8_t request(uint32_t type, uint64_t sector, uint32_t dataBytes, uint32_t split = 0) {
        r.ram.put32(0x100000, type);
        r.ram.put32(0x100004, 0);
        r.ram.put64(0x100008, sector);
        r.ram.bytes[0x300000] = 0xEE;
        // One list kept across requests: the driver's own allocations stay out of the device's figures.
        std::vector<std::tuple<uint64_t, uint32_t, bool>>& b = buffers;
        b.assign(1, {0x100000, 16, false});
        const bool deviceWrites = (type & 0x7FFFFFFF) == 0;
        const uint32_t piece = split ? split : (dataBytes ? dataBytes : 1);
        for (uint32_t done = 0; done < dataBytes; done += piece)
            b.emplace_back(0x200000 + done, std::min(piece, dataBytes - done), deviceWrites);
        b.emplace_back(0x300000, 1, true);
        ring.chain(0, b);
        ring.offer(0);
        r.wr(0x50, 0);
        return r.ram.bytes[0x300000];
    }
    uint8_t* data() { return &r.ram.bytes[0x200000]; }
    std::vector<std::tuple<uint64_t, uint32_t, bool>> buffers;
};

} // namespace rig

namespace rig {

// A modern split ring in the RAM: three areas given apart; `swap` writes big-endian fields.
struct ModernRing {
    Ram& ram;
    uint64_t desc, avail, used;
    uint32_t n;
    bool swap = false;
    uint16_t availIdx = 0;
    uint16_t s16(uint16_t v) const { return swap ? uint16_t((v >> 8) | (v << 8)) : v; }
    uint32_t s32(uint32_t v) const { return swap ? __builtin_bswap32(v) : v; }
    uint64_t s64(uint64_t v) const { return swap ? __builtin_bswap64(v) : v; }
    void descriptorAt(uint64_t table, uint32_t i, uint64_t address, uint32_t length, uint16_t flags, uint16_t next = 0) {
        const uint64_t d = table + 16ull * i;
        ram.put64(d, s64(address));
        ram.put32(d + 8, s32(length));
        ram.put16(d + 12, s16(flags));
        ram.put16(d + 14, s16(next));
    }
    void descriptor(uint32_t i, uint64_t address, uint32_t length, uint16_t flags, uint16_t next = 0) {
        descriptorAt(desc, i, address, length, flags, next);
    }
    void offer(uint16_t head) {
        ram.put16(avail + 4 + 2ull * (availIdx % n), s16(head));
        ++availIdx;
        ram.put16(avail + 2, s16(availIdx));
    }
    void availFlags(uint16_t f) { ram.put16(avail, s16(f)); }
    void usedEvent(uint16_t v) { ram.put16(avail + 4 + 2ull * n, s16(v)); }
    uint16_t availEvent() const { return s16(ram.get16(used + 4 + 8ull * n)); }
    uint16_t usedIdx() const { return s16(ram.get16(used + 2)); }
    std::pair<uint32_t, uint32_t> usedElement(uint32_t i) const {
        const uint64_t e = used + 4 + 8ull * (i % n);
        return {s32(ram.get32(e)), s32(ram.get32(e + 4))};
    }
};

// Modern MMIO register offsets.
enum : uint32_t {
    kMagic = 0x00, kVersion = 0x04, kDeviceId = 0x08, kVendorId = 0x0C, kDeviceFeatures = 0x10,
    kDeviceFeaturesSel = 0x14, kDriverFeatures = 0x20, kDriverFeaturesSel = 0x24, kGuestPageSize = 0x28,
    kQueueSel = 0x30, kQueueNumMax = 0x34, kQueueNum = 0x38, kQueueAlign = 0x3C, kQueuePfn = 0x40,
    kQueueReady = 0x44, kQueueNotify = 0x50, kInterruptStatus = 0x60, kInterruptAck = 0x64, kStatus = 0x70,
    kQueueDescLow = 0x80, kQueueDescHigh = 0x84, kQueueAvailLow = 0x90, kQueueAvailHigh = 0x94,
    kQueueUsedLow = 0xA0, kQueueUsedHigh = 0xA4, kConfigGeneration = 0xFC,
};

// A modern driver: reset, ACKNOWLEDGE | DRIVER, the feature words, FEATURES_OK, queue 0 from the
// ring's three addresses, DRIVER_OK.
inline void bringUpModern(Rig& r, const ModernRing& ring, uint64_t features) {
    r.wr(kStatus, 0);
    r.wr(kStatus, 3);
    r.wr(kDriverFeaturesSel, 0);
    r.wr(kDriverFeatures, uint32_t(features));
    r.wr(kDriverFeaturesSel, 1);
    r.wr(kDriverFeatures, uint32_t(features >> 32));
    r.wr(kStatus, 0xB);
    r.wr(kQueueSel, 0);
    r.wr(kQueueNum, ring.n);
    r.wr(kQueueDescLow, uint32_t(ring.desc));
    r.wr(kQueueDescHigh, uint32_t(ring.desc >> 32));
    r.wr(kQueueAvailLow, uint32_t(ring.avail));
    r.wr(kQueueAvailHigh, uint32_t(ring.avail >> 32));
    r.wr(kQueueUsedLow, uint32_t(ring.used));
    r.wr(kQueueUsedHigh, uint32_t(ring.used >> 32));
    r.wr(kQueueReady, 1);
    r.wr(kStatus, 0xF);
}

// A component's debug interface as a debugger walks it: the register map of every group, the
// members of a compound register, reads and writes by register number.
struct DebugView {
    vrtapi::HUVE& huve;
    std::vector<vrtapi::HUVERegInfo_t> regs;
    explicit DebugView(vrtapi::HUVE& h) : huve(h) {
        vrtapi::HUVERegInfo_t info;
        uint32_t got = 0;
        for (uint32_t i = 0; huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, i, 1, &got, &info) == 0 && got == 1; ++i)
            regs.push_back(info);
    }
    // The number of register `name`, or of its field `field`; -1 when there is none.
    int find(const std::string& name, const std::string& field = "") const {
        for (const vrtapi::HUVERegInfo_t& r : regs) {
            if (vrtapi::getText(r.name) != name) continue;
            if (field.empty()) return int(r.regNumber);
            for (uint32_t m : members(r.regNumber))
                if (vrtapi::getText(info(m).name) == field) return int(m);
            return -1;
        }
        return -1;
    }
    const vrtapi::HUVERegInfo_t& info(uint32_t number) const {
        for (const vrtapi::HUVERegInfo_t& r : regs)
            if (r.regNumber == number) return r;
        throw std::out_of_range("no register " + std::to_string(number));
    }
    std::vector<uint32_t> members(uint32_t reg) const {
        std::vector<uint32_t> m(64);
        uint32_t got = 0;
        huve.HUVERegGetCompound(reg, 0, uint32_t(m.size()), &got, m.data());
        m.resize(got);
        return m;
    }
    // "name@lsb" of each field of register `name`, in listing order.
    std::vector<std::string> fields(const std::string& name) const {
        std::vector<std::string> out;
        const int reg = find(name);
        if (reg < 0) return out;
        for (uint32_t m : members(uint32_t(reg)))
            out.push_back(std::string(vrtapi::getText(info(m).name)) + "@" + std::to_string(info(m).lsbOffset));
        return out;
    }
    uint64_t read(int reg) const {
        vrtapi::HUVEReg_t r;
        r.regNumber = uint32_t(reg);
        uint32_t got = 0;
        EXPECT_EQ(0u, uint32_t(huve.HUVERegRead(1, &r, &got, 1))) << reg;
        uint64_t v = 0;
        std::memcpy(&v, r.bytes, 8);
        return v;
    }
    uint32_t write(int reg, uint64_t value) const {
        vrtapi::HUVEReg_t r;
        r.regNumber = uint32_t(reg);
        std::memcpy(r.bytes, &value, 8);
        uint32_t written = 0;
        return uint32_t(huve.HUVERegWrite(1, &r, &written, 1));
    }
};

} // namespace rig
