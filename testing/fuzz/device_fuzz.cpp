// Drives one device model by type name through what target software and debuggers reach: its
// bus windows (reads and writes of 1, 2, 4 and 8 bytes at any offset, normal and debug, and
// bursts), its debug-interface registers, its signal, value and P-Channel inputs, its clocks and
// their rates, its resets, steps of simulated time and a checkpoint saved and restored, in the
// order the input bytes say. One SystemC kernel serves the whole process; each input builds its
// device afresh while the kernel runs, so a device must also come and go cleanly mid-run.
//
// Under libFuzzer (scripts/fuzz.sh): the type is DEVICE_FUZZ_TYPE. Built without libFuzzer it
// replays files instead:
//   device_fuzz_replay --list                       registered device types, one a line
//   device_fuzz_replay TYPE FILE...                 one type over the given inputs
//   device_fuzz_replay --all DIR                    every device type over every input in DIR
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <exception>
#include <fstream>
#include <functional>
#include <algorithm>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gen/component_shell.h"
#include "gen/factory_registry.h"
#include "gen/power_protocols.h"
#include "gen/signal_protocols.h"
#include "cache/debug_entry.h"
#include "cache/maintenance_port.h"
#include "cp/checkpoint.h"
#include "mfw/clock.h"
#include "mfw/component.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/simulation_context.h"
#include "pv/bus_master.h"
#include "pv/bus_ports.h"
#include "pv/slave_adaptor.h"
#include "pv/transaction_generator.h"
#include "quorvel_top_factory.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/model_context.h"
#include "vrtapi/huve.h"

#include <systemc>

namespace {

// The scheduler and the 1 Hz root clock, made once; the kernel keeps running between inputs.
struct Simulation {
    Simulation() : context(controller.get_scheduler_mapping()), root("fuzz:clock", &context) {}
    vdl::vdl_simcontroller controller;
    vp_testing::ModelContext context;
    mfw::MasterClock root;
};
Simulation& simulation() {
    static Simulation* s = new Simulation; // lives as long as the kernel that holds its events
    return *s;
}

// A checkpoint's streams held in memory.
class MemoryStreams : public cp::StreamInterface {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t* rev) override {
        if (!name || std::strcmp(name, IFNAME()) != 0) return nullptr;
        if (rev) *rev = 0;
        return this;
    }
    int32_t open(const char* name, int32_t mode) override {
        handles_.push_back({name ? name : "", 0});
        if (mode == 1) files_[handles_.back().name].clear();
        return static_cast<int32_t>(handles_.size() - 1);
    }
    void close(int32_t) override {}
    int32_t read(int32_t h, void* buffer, uint32_t size) override {
        if (h < 0 || static_cast<size_t>(h) >= handles_.size()) return -1;
        Handle& at = handles_[h];
        const std::string& f = files_[at.name];
        const size_t n = std::min<size_t>(size, f.size() - std::min(at.offset, f.size()));
        std::memcpy(buffer, f.data() + at.offset, n);
        at.offset += n;
        return static_cast<int32_t>(n);
    }
    int32_t write(int32_t h, const void* bytes, uint32_t size) override {
        if (h < 0 || static_cast<size_t>(h) >= handles_.size()) return -1;
        files_[handles_[h].name].append(static_cast<const char*>(bytes), size);
        return static_cast<int32_t>(size);
    }
    void rewind() { handles_.clear(); }

private:
    struct Handle {
        std::string name;
        size_t offset;
    };
    std::map<std::string, std::string> files_;
    std::vector<Handle> handles_;
};

#ifdef VP_DEVICE_FUZZ_REPLAY
// The replay walks every type; the fuzzer takes one from its environment.
// Types that are compositions, bus framework parts or host-facing peers rather than devices
// behind a bus window.
bool isDevice(const std::string& type) {
    static const std::set<std::string> skipped = {
        "Quorvel_Top", "K4TLM_Quorvel_Board", "K4TLM_Quorvel_CSS", "K4TLM_Quorvel_SoC", "K4TLM_Quorvel_SCP",
        "WYQ_204_MCP", "BasePlatformPCISBSA", "TelnetTerminal", "Visualisation_sdl2", "PVBusSlave", "PVBusMaster",
        "PVBusLogger", "PVBusExclusiveMonitor",
        // Without its mesh file the mesh reports a fatal configuration error, which ends the run.
        "HLN310",
        // Cores of the outside core-model library.
        "IRX470", "IRX_290", "QEVTobrunx2CT", "QEVTrevikM7CT", "QEV_Trevik-M7", "v8ECT_Component"};
    if (skipped.count(type) || type.compare(0, 5, "mfw::") == 0 || type.compare(0, 4, "pv::") == 0) return false;
    return gen::isModelFactory(type);
}

std::vector<std::string> deviceTypes() {
    Quorvel_Top_NMS::registerPlatformFactories();
    std::vector<std::string> out;
    for (const std::string& t : gen::registeredComponentTypes())
        if (isDevice(t)) out.push_back(t);
    return out;
}
#endif

// A directory of this process for the files devices open; removed at exit.
const std::string& scratchDirectory() {
    static const std::string dir = [] {
        char name[] = "/tmp/device_fuzz.XXXXXX";
        const char* made = mkdtemp(name);
        if (!made) {
            std::perror("mkdtemp");
            std::abort();
        }
        static std::string path = made;
        std::atexit([] {
            if (DIR* d = opendir(path.c_str())) {
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.') std::remove((path + "/" + e->d_name).c_str());
                closedir(d);
            }
            rmdir(path.c_str());
        });
        return path;
    }();
    return dir;
}

// Settings that keep a device off the host's files and network.
mfw::Params hostSafeParameters(const std::string& type) {
    mfw::Params p;
    if (type == "KU101_Uart") p["enable_dc4"] = "false";
    // Enabled, the controller talks only to the port it is given unless the user names a pipe. Its
    // frame port has no peer here, which would report every frame: its frames go nowhere.
    if (type == "SMSC_91C111") {
        p["enabled"] = "true";
        setenv("KELVANE_ETH_INTERFACE", "none", 0);
    }
    if (type == "MMC") p["p_mmc_file"] = scratchDirectory() + "/mmc.dat";
    // The legacy virtio devices: a scratch image and a scratch shared directory, never the host's.
    if (type == "VirtioBlockDevice" || type == "VirtioPCIBlockDevice") {
        const std::string image = scratchDirectory() + "/virtio.img";
        if (FILE* f = std::fopen(image.c_str(), "ab")) std::fclose(f);
        if (truncate(image.c_str(), 1 << 20) != 0) std::perror("truncate");
        p["image_path"] = image;
    }
    if (type == "VirtioP9Device") p["root_path"] = scratchDirectory();
    // The entropy device touches nothing on the host; enabled, its queue and rings are reachable.
    if (type == "VirtioEntropyMMIO") {
        p["enabled"] = "true";
        p["seed"] = "1";
    }
    // Enabled, the network card's bridge has no backend unless one is named: nothing opens on the host.
    if (type == "VirtioNetMMIO") p["enabled"] = "true";
    if (type == "FlashLoader") {
        p["fname"] = "(none)";
        p["fnameWrite"] = "(none)";
    }
    return p;
}

// Some types come in shapes an input picks with its first byte. The caches: sized, of size zero,
// small or unmodelled; built alone with its defaults the mesh's system cache has no upstream port:
// each shape gives it two or three and a downstream port to the RAM below. A PCIe endpoint needs a
// BAR 0 of at least 4 KiB, which its wrappers give it (its defaults are a fatal configuration).
std::vector<mfw::Params> deviceShapes(const std::string& type) {
    if (type == "HLN310Cache")
        return {{{"num_upstream_ports", "2"}, {"num_downstream_ports", "1"}, {"cache_size_in_bytes", "65536"}},
                {{"num_upstream_ports", "2"}, {"num_downstream_ports", "1"}, {"cache_size_in_bytes", "0"}},
                {{"num_upstream_ports", "3"}, {"num_downstream_ports", "1"}, {"cache_size_in_bytes", "4096"},
                 {"num_cache_ways", "4"}, {"cache_state_modelled", "false"}}};
    if (type == "PVCache" || type == "PVCache64")
        return {{{"number_of_sets", "8"}, {"number_of_ways", "2"}, {"cache_line_length_in_bytes", "64"}},
                {{"number_of_sets", "0"}, {"cache_line_length_in_bytes", "64"}},
                {{"cache_state_modelled", "false"}}};
    if (type == "VirtioEntropyMMIO") return {{{"transport", "modern"}}, {{"transport", "legacy"}, {"target_endian", "true"}}};
    if (type == "PCIeEndpoint")
        return {{{"bar0_log2_size", "12"}},
                {{"bar0_log2_size", "16"}, {"uses_interrupt", "true"}, {"msix_support", "true"},
                 {"msix_table_bar", "0"}, {"msix_pba_bar", "0"}, {"msix_table_size", "4"}}};
    return {};
}

// The RAM below a cache: 1 MiB, repeated over the whole address space; no direct access.
struct Ram : pv::pvbusslave_t::device_if {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1u << 20);
    pv::Tx_Result access(pv::TransactionBase& t, bool isRead) {
        pv::TransactionRecord* r = t.record();
        for (uint32_t i = 0; i < t.getBeatBytes() && r->data; ++i) {
            uint8_t& b = bytes[(t.getAddress() + i) & (bytes.size() - 1)];
            if (isRead) r->data[i] = b;
            else b = r->data[i];
        }
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result read(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result write(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    uint8_t u8() {
        if (!n_) return 0;
        --n_;
        return *p_++;
    }
    uint64_t bytes(unsigned count) {
        uint64_t v = 0;
        for (unsigned i = 0; i < count; ++i) v |= uint64_t(u8()) << (8 * i);
        return v;
    }

private:
    const uint8_t* p_;
    size_t n_;
};

// One device with a master on each bus port and a driver on each signal port.
struct Bench {
    Bench(const std::string& type, Input& in) {
        Quorvel_Top_NMS::registerPlatformFactories();
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        if (!f) throw std::runtime_error("no factory for " + type);
        mfw::Params params = hostSafeParameters(type);
        const std::vector<mfw::Params> shapes = deviceShapes(type);
        if (!shapes.empty())
            for (const auto& kv : shapes[in.u8() % shapes.size()]) params[kv.first] = kv.second;
        try {
            device.reset(f->instantiate("fuzz:dev", &context, params));
        } catch (...) {
            f->release();
            throw;
        }
        f->release();
        if (!device) throw std::runtime_error(type + " built nothing");
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(device->findPort("$control"));
        // A cache forwards to a RAM below it; its other downstream ports stay unconnected.
        if (!shapes.empty()) {
            ram = std::make_unique<Ram>();
            pv::slave_config_t config;
            config.ace_operation_mask = 0xFFFFFF;
            config.forward_probes = 1;
            ramPort.initialise(nullptr, 0, "fuzz.ram", ~uint64_t(0), ram.get(), nullptr, false, config);
            device->findPort("downstream[0]").connectTo(ramPort);
        }
        // A legacy virtio device reads its rings and buffers through "virtio_m": a RAM filled from
        // the input, so the ring and request parsing is reached.
        const bool virtioDma = device->lookupPort("virtio_m") != nullptr && !ram;
        if (virtioDma) {
            ram = std::make_unique<Ram>();
            for (size_t i = 0; i < 4096; ++i) ram->bytes[i] = in.u8();
            for (size_t i = 4096; i < ram->bytes.size(); ++i) ram->bytes[i] = ram->bytes[i & 4095];
            pv::slave_config_t config;
            ramPort.initialise(nullptr, 0, "fuzz.ram", ~uint64_t(0), ram.get(), nullptr, false, config);
            device->findPort("virtio_m").connectTo(ramPort);
        }
        if (auto* withPorts = dynamic_cast<mfw::ComponentWithPorts*>(device.get())) {
            for (const auto& kv : withPorts->getPublishedPorts()) {
                mfw::Port* port = kv.second;
                if (!port || kv.first == "$control") continue;
                if (ram && kv.first.compare(0, 11, "downstream[") == 0) continue;
                if (virtioDma && kv.first == "virtio_m") continue;
                // A bus port by protocol name, or a framework bus port the device answers on.
                auto* bus = dynamic_cast<pv::Bus*>(port);
                if (port->getProtocolId() == "QEV::pv.PVBus" || (bus && (!bus->read.isUnbound() || !bus->doReadAccess.isUnbound()))) {
                    masters.emplace_back(new pv::BusMaster("fuzz:m" + std::to_string(masters.size()), nullptr));
                    if (masters.back()->pvbus_m.connectTo(*port))
                        generators.push_back(masters.back()->control.createTransactionGenerator());
                } else if (dynamic_cast<mfw::ClockSignal*>(port) ||
                           dynamic_cast<Quorvel_Top_NMS::ClockSignal_93*>(port)) {
                    addClock(*port);
                } else if (port->getProtocolId() == "QEV::mfw.Signal") {
                    drivers.emplace_back(new Quorvel_Top_NMS::Signal_93);
                    if (!drivers.back()->connectTo(*port)) drivers.pop_back();
                } else {
                    addInputDriver(*port);
                }
            }
        }
        control.configure(mfw::Params{});
        control.init();
        control.reset(0);
        if (auto* shell = dynamic_cast<gen::ComponentShell*>(device.get())) debug = shell->debugObject();
        // The device's own debug target (the top of its map) is what a checkpoint saves.
        mfw::MFWControlProtocol::HUVEMap targets;
        control.populateHUVEMap(targets, "");
        for (const auto& kv : targets)
            if (kv.second && !checkpoint) {
                uint32_t rev = 0;
                checkpoint = static_cast<cp::CheckpointInterface*>(
                    kv.second->ObtainInterface(cp::CheckpointInterface::IFNAME(), 0, &rev));
            }
        if (debug) {
            vrtapi::HUVERegGroup_t groups[16];
            uint32_t groupCount = 0;
            if (debug->HUVERegGetGroups(0, 16, &groupCount, groups) == vrtapi::HUVE_STATUS_OK)
                for (uint32_t g = 0; g < groupCount && g < 16; ++g) {
                    std::vector<vrtapi::HUVERegInfo_t> infos(64);
                    uint32_t n = 0;
                    if (debug->HUVERegGetMap(groups[g].groupID, 0, 64, &n, infos.data()) != vrtapi::HUVE_STATUS_OK) continue;
                    for (uint32_t i = 0; i < n && i < 64; ++i) registers.push_back(infos[i].regNumber);
                }
        }
    }
    // Each clock input gets a divider of its own off the root, so rates change one at a time.
    void addClock(mfw::Port& input) {
        if (clocks.size() >= 8) return;
        auto divider = std::make_unique<mfw::ClockDivider>("fuzz:clk" + std::to_string(clocks.size()),
                                                           &context, 24000000, 1);
        divider->clockIn().connectTo(simulation().root.clockOut());
        if (divider->clockOut().connectTo(input)) clocks.push_back(std::move(divider));
    }
    // Value, level-state and P-Channel inputs (the power blocks' lines) have no protocol name:
    // known by their port class. A behaviour the device leaves to its peer gets a quiet answer
    // here; one it implements is driven from the input.
    void addInputDriver(mfw::Port& port) {
        using namespace Quorvel_Top_NMS;
        std::function<void(Input&)> drive;
        if (auto* p = dynamic_cast<Value_93*>(&port)) {
            if (p->setValue.isUnbound()) return;
            auto* d = keep(new Value_93, port);
            if (d) drive = [d](Input& in) { d->setValue(static_cast<unsigned int>(in.bytes(4))); };
        } else if (auto* p64 = dynamic_cast<Value_64_93*>(&port)) {
            if (p64->setValue.isUnbound()) return;
            auto* d = keep(new Value_64_93, port);
            if (d) drive = [d](Input& in) { d->setValue(static_cast<unsigned long>(in.bytes(8))); };
        } else if (auto* v = dynamic_cast<ValueState_93*>(&port)) {
            drive = stateDriver(*v, port, 0u, [](Input& in) { return static_cast<unsigned int>(in.bytes(4)); });
        } else if (auto* st = dynamic_cast<StateSignal_93*>(&port)) {
            drive = stateDriver(*st, port, mfw::Signal::Clear,
                                [](Input& in) { return (in.u8() & 1) ? mfw::Signal::Set : mfw::Signal::Clear; });
        } else if (auto* rate = dynamic_cast<ClockRateControl_93*>(&port)) {
            if (rate->set.isUnbound() && rate->set64.isUnbound()) return;
            auto* d = keep(new ClockRateControl_93, port);
            if (d) drive = [d](Input& in) {
                const uint8_t how = in.u8();
                if (how & 1) d->set64(in.bytes(8), in.bytes(8));
                else d->set(static_cast<unsigned int>(in.bytes(4)), static_cast<unsigned int>(in.bytes(4)));
            };
        } else if (dynamic_cast<pv::PVCacheMaintenance*>(&port)) {
            auto* d = keep(new pv::PVCacheMaintenance, port);
            if (d) drive = [d](Input& in) { driveMaintenance(*d, in); };
        } else if (dynamic_cast<pv::PVCache_DebugRamPort*>(&port)) {
            auto* d = keep(new pv::PVCache_DebugRamPort, port);
            if (d) drive = [d](Input& in) { driveDebugRam(*d, in); };
        } else if (auto* pc = dynamic_cast<PChannel_93*>(&port)) {
            // A device on the channel takes requests; a controller takes the device's active bits.
            const bool device = !pc->prequest.isUnbound(), controller = !pc->pactive.isUnbound();
            auto* d = new PChannel_93;
            if (!device) d->prequest.bindFunction([](unsigned int) { return mfw::PChannel::presp_t(0); });
            if (!controller) d->pactive.bindFunction([](unsigned int) {});
            if (!keep(d, port) || !(device || controller)) return;
            drive = [d, device, controller](Input& in) {
                const uint8_t how = in.u8();
                const unsigned int v = static_cast<unsigned int>((how & 2) ? in.bytes(4) : in.u8());
                if (device && (!controller || (how & 1))) (void)d->prequest(v);
                else d->pactive(v);
            };
        }
        if (drive) inputs.push_back(std::move(drive));
    }
    // One of the maintenance port's behaviours, as a core drives them (an unbound one is skipped).
    static void driveMaintenance(pv::PVCacheMaintenance& m, Input& in) {
        const uint8_t which = in.u8() % 25;
        const uint64_t address = in.bytes(4);
        const bool ns = address & 1;
        const uint32_t set = in.u8(), way = in.u8();
        auto call = [](auto& slot, auto&&... args) {
            if (!slot.isUnbound()) (void)slot(args...);
        };
        switch (which) {
        case 0: call(m.clean_all); break;
        case 1: call(m.clean_by_addr, address, ns); break;
        case 2: call(m.clean_by_set_way, set, way, ns); break;
        case 3: call(m.invalidate_all); break;
        case 4: call(m.clean_and_invalidate_all); break;
        case 5: call(m.invalidate_by_addr, address, ns); break;
        case 6: call(m.clean_and_invalidate_by_addr, address, ns); break;
        case 7: call(m.invalidate_by_addr_if_clean, address, ns); break;
        case 8: call(m.invalidate_by_set_way, set, way, ns); break;
        case 9: call(m.clean_and_invalidate_by_set_way, set, way, ns); break;
        case 10:
        case 11: {
            pv::TransactionAttributes a;
            a.attributeWord = static_cast<uint32_t>(in.bytes(4));
            a.masterId = in.u8();
            uint64_t word = in.bytes(8);
            if (which == 10) call(m.preload, a, address, (set & 1) != 0, word);
            else call(m.find_in_cache, a, address);
            break;
        }
        case 12: call(m.setLockDown, static_cast<uint32_t>(address)); break;
        case 13: call(m.getLockDown); break;
        case 14: call(m.setIsInner, ns); break;
        case 15: call(m.getEnabled, ns); break;
        case 16: call(m.setEnabled, (set & 1) != 0, ns); break;
        case 17: call(m.setCacheStateModelled, ns); break;
        case 18: call(m.getCacheStateModelled); break;
        case 19: call(m.enableUpstreamAcceptsSnoopRequests, set, ns); break;
        case 20: call(m.enableUpstreamAcceptsDVM, set, ns); break;
        case 21: call(m.enableLocalDVMMessageProcessing, ns); break;
        // Small shapes only: a core asks for the size its configuration gives.
        case 22: call(m.cacheSizeOverride, uint32_t(address & 0xFF), set % 33, way % 9); break;
        case 23: call(m.setBitmapOfUpstreamPortsThatTreatNonSharedAsShared, in.bytes(8)); break;
        default: call(m.setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared, in.bytes(8)); break;
        }
    }
    // A debugger's entry reads and writes through the debug-RAM port, with honest buffer lengths.
    static void driveDebugRam(pv::PVCache_DebugRamPort& d, Input& in) {
        const uint8_t how = in.u8();
        if (how % 4 == 0) {
            if (!d.getConfig.isUnbound()) {
                pv::PVCache_DebugConfig config;
                d.getConfig(config);
            }
            return;
        }
        if (how % 4 == 3) {
            const auto attribute = pv::PVCache_DebugRamPort::Attribute(in.u8() % 4);
            if (!d.getAttribute.isUnbound()) (void)d.getAttribute(attribute, static_cast<uint32_t>(in.bytes(4)));
            return;
        }
        pv::PVCache_DebugFilter at;
        at.kind = in.u8() % 4; // 3: no such kind
        at.selector = static_cast<uint32_t>((how & 0x10) ? in.bytes(4) : in.u8());
        at.way = in.u8();
        at.address = in.bytes(4);
        uint8_t data[256] = {}, status[16] = {};
        pv::PVCache_DebugLine e;
        e.length = in.u8() % (sizeof data + 1);
        e.data = data;
        e.status = (how & 0x20) ? status : nullptr;
        e.statusLength = e.status ? in.u8() % (sizeof status + 1) : 0;
        e.allowShorter = how & 0x40;
        if (how % 4 == 1) {
            if (!d.peekLine.isUnbound()) (void)d.peekLine(at, e);
        } else if (!d.pokeLine.isUnbound()) {
            const uint8_t flags = in.u8();
            e.valid = flags & 1;
            e.unique = flags & 2;
            e.dirty = flags & 4;
            e.nonSecure = flags & 8;
            e.address = in.bytes(4);
            for (uint32_t i = 0; i < e.length; ++i) data[i] = uint8_t(i * 37 + flags);
            (void)d.pokeLine(at, e);
        }
    }
    // A line with a value that can be both set and read: drives whichever the device implements.
    template <class P, class T, class Make>
    std::function<void(Input&)> stateDriver(P& theirs, mfw::Port& port, T quiet, Make make) {
        const bool set = !theirs.setValue.isUnbound(), get = !theirs.getValue.isUnbound();
        auto* d = new P;
        if (!set) d->setValue.bindFunction([](T) {});
        if (!get) d->getValue.bindFunction([quiet] { return quiet; });
        if (!keep(d, port) || !(set || get)) return {};
        return [d, set, get, make](Input& in) {
            if (set && (!get || (in.u8() & 1))) d->setValue(make(in));
            else (void)d->getValue();
        };
    }
    template <class P> P* keep(P* driver, mfw::Port& port) {
        std::unique_ptr<mfw::Port> owned(driver);
        if (!driver->connectTo(port)) return nullptr;
        ownedInputs.push_back(std::move(owned));
        return driver;
    }

    ~Bench() {
        checkpoint = nullptr;
        inputs.clear();
        ownedInputs.clear();
        generators.clear();
        masters.clear();
        drivers.clear();
        device.reset();
        ram.reset();
        clocks.clear();
    }

    void run(Input& in) {
        for (int step = 0; step < 256 && !in.empty(); ++step) {
            const uint8_t op = in.u8();
            if (op >= 0xF0) {
                runlate(op, in);
                continue;
            }
            switch (op % 7) {
            case 0: // read or write of 1, 2, 4 or 8 bytes, normal or debug
            case 1:
            case 2: {
                if (generators.empty()) break;
                pv::TransactionGenerator& g = *generators[in.u8() % generators.size()];
                const uint8_t shape = in.u8();
                const int32_t sizeCode = shape & 3;
                const bool debug = shape & 4;
                // Mostly offsets inside a register window; sometimes anywhere, aligned or not.
                uint64_t address = in.bytes(4);
                if (!(shape & 8)) address &= 0xFFFF;
                uint8_t data[8] = {};
                uint8_t status = 0;
                if (op % 7 == 0) {
                    g.read(address, sizeCode, data, debug, &status);
                } else {
                    const uint64_t v = in.bytes(1u << sizeCode);
                    std::memcpy(data, &v, sizeof data);
                    g.write(address, sizeCode, data, debug, &status);
                }
                break;
            }
            case 3: // a signal, value or P-Channel input changes
                if (const size_t n = drivers.size() + inputs.size()) {
                    size_t which = in.u8();
                    // Past 128 lines (a port's reset-state array) one byte would seldom or never
                    // reach the inputs after them: its top bit picks the inputs instead.
                    if (n > 128 && !inputs.empty())
                        which = (which & 0x80) ? drivers.size() + which % inputs.size() : which % drivers.size();
                    which %= n;
                    if (which < drivers.size())
                        drivers[which]->setValue((in.u8() & 1) ? mfw::Signal::Set : mfw::Signal::Clear);
                    else
                        inputs[which - drivers.size()](in);
                }
                break;
            case 4: // a reset, of either level
                control.reset(in.u8() & 1);
                break;
            case 6: // a debugger reads or writes a register (known number or any)
                if (debug) {
                    vrtapi::HUVEReg_t reg;
                    const uint8_t how = in.u8();
                    reg.regNumber = (!registers.empty() && !(how & 2)) ? registers[in.u8() % registers.size()]
                                                                      : static_cast<uint32_t>(in.bytes(4));
                    uint32_t done = 0;
                    if (how & 1) {
                        const uint64_t v = in.bytes(8);
                        std::memcpy(reg.bytes, &v, sizeof v);
                        debug->HUVERegWrite(1, &reg, &done, how & 4);
                    } else {
                        debug->HUVERegRead(1, &reg, &done, how & 4);
                    }
                }
                break;
            case 5: // a burst
                if (!generators.empty()) {
                    pv::TransactionGenerator& g = *generators[in.u8() % generators.size()];
                    uint8_t data[64] = {};
                    const uint32_t beats = 1 + in.u8() % 8;
                    const uint64_t address = in.bytes(2);
                    uint8_t status[8] = {}; // one per beat
                    if (in.u8() & 1) g.readBurst(address, data, 2, beats, false, status);
                    else g.writeBurst(address, data, 2, beats, false, status);
                }
                break;
            }
        }
    }

    // The rarer operations: a clock's rate, a step of simulated time, a checkpoint round trip.
    void runlate(uint8_t op, Input& in) {
        if (op < 0xF4) {
            if (clocks.empty()) return;
            mfw::ClockDivider& c = *clocks[in.u8() % clocks.size()];
            const uint64_t mul = in.bytes(4); // 0 stops the clock
            c.setRate(mul, 1 + in.bytes(2));
        } else if (op < 0xFC) {
            // Bounded per input, so a device that keeps scheduling work cannot stall the run.
            const uint64_t ns = std::min<uint64_t>(1 + in.bytes(2) * 16, kTimeBudgetNs - spentNs);
            if (!ns) return;
            spentNs += ns;
            sc_core::sc_start(sc_core::sc_time(static_cast<double>(ns), sc_core::SC_NS));
        } else if (checkpoint) {
            MemoryStreams streams;
            if (checkpoint->save(&streams)) {
                streams.rewind();
                (void)checkpoint->restore(&streams);
            }
        }
    }
    static constexpr uint64_t kTimeBudgetNs = 1000000; // 1 ms of simulated time per input

    vp_testing::ModelContext context{simulation().controller.get_scheduler_mapping()};
    std::vector<std::unique_ptr<mfw::ClockDivider>> clocks;
    cp::CheckpointInterface* checkpoint = nullptr;
    uint64_t spentNs = 0;
    std::unique_ptr<mfw::ComponentBase> device;
    std::unique_ptr<Ram> ram;
    pv::pvbusslave_t ramPort;
    mfw::MFWControlProtocol control;
    std::vector<std::unique_ptr<pv::BusMaster>> masters;
    std::vector<pv::TransactionGenerator*> generators;
    std::vector<std::unique_ptr<Quorvel_Top_NMS::Signal_93>> drivers;
    std::vector<std::unique_ptr<mfw::Port>> ownedInputs;
    std::vector<std::function<void(Input&)>> inputs;
    vrtapi::HUVE* debug = nullptr;
    std::vector<uint32_t> registers;
};

// Model diagnostics go to the standard streams; a fuzz run needs only the findings.
void quiet() {
    static bool done = false;
    if (done || std::getenv("DEVICE_FUZZ_VERBOSE")) return;
    done = true;
    std::cout.setstate(std::ios::failbit);
}

int runOne(const std::string& type, const uint8_t* data, size_t size) {
    quiet();
    try {
        Input in(data, size);
        Bench bench(type, in);
        bench.run(in);
        if (std::getenv("DEVICE_FUZZ_VERBOSE"))
            std::fprintf(stderr, "%s: %zu bus, %zu signal, %zu other, %zu clock inputs; %s checkpoint; at %s\n",
                         type.c_str(), bench.generators.size(), bench.drivers.size(), bench.inputs.size(),
                         bench.clocks.size(), bench.checkpoint ? "with" : "no",
                         sc_core::sc_time_stamp().to_string().c_str());
    } catch (const std::exception&) {
        // A refusal with an exception (bad configuration, say) is an answer, not a finding.
    }
    return 0;
}

} // namespace

#ifndef VP_DEVICE_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string type = [] {
        const char* t = std::getenv("DEVICE_FUZZ_TYPE");
        return std::string(t ? t : "");
    }();
    if (type.empty()) {
        std::fprintf(stderr, "set DEVICE_FUZZ_TYPE to the device type to fuzz\n");
        std::abort();
    }
    return runOne(type, data, size);
}
// libFuzzer brings its own main; SystemC's library wants an sc_main all the same.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
#else
namespace {
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}
} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--list") {
        for (const std::string& t : deviceTypes()) std::printf("%s\n", t.c_str());
        return 0;
    }
    if (args.size() == 2 && args[0] == "--all") {
        const std::vector<std::string> inputs = filesIn(args[1]);
        if (inputs.empty()) {
            std::fprintf(stderr, "no inputs in %s\n", args[1].c_str());
            return 2;
        }
        const std::vector<std::string> types = deviceTypes();
        for (const std::string& t : types)
            for (const std::string& f : inputs) {
                const std::vector<uint8_t> bytes = readFile(f);
                runOne(t, bytes.data(), bytes.size());
            }
        std::fprintf(stderr, "%zu device types, %zu inputs each\n", types.size(), inputs.size());
        return 0;
    }
    if (args.size() >= 2 && args[0][0] != '-') {
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::vector<uint8_t> bytes = readFile(args[i]);
            runOne(args[0], bytes.data(), bytes.size());
        }
        return 0;
    }
    std::fprintf(stderr, "usage: device_fuzz_replay --list | --all DIR | TYPE FILE...\n");
    return 2;
}
#endif
