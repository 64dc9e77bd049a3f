// The SATA controller's hot paths, each beside its baseline:
// S1 a synchronous READ DMA EXT of 128 KiB against pread of 128 KiB plus 128 KiB of generator
//    writes; S2 32 queued reads with run_async against the same without it (simulation-thread
//    time); S3 a PxIS write against a direct slave read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "pcie/client_port.h"
#include "pv/bus_master.h"
#include "pv/slave_adaptor.h"
#include "pv/transaction_generator.h"
#include "pv/transaction_attributes.h"
#include "sata/ahci.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "virtio/legacy.h"
#include "vp_testing/model_context.h"
#include "scratch.h"

namespace {

// Stands in when a Bench is given no context of its own, as in the synchronous runs; both lookups
// answer null.
struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// Target of the controller's DMA, 8 MiB and zeroed. Normal and debug accesses share one path, a
// single memcpy per transaction, so little of the measured time belongs to the memory itself.
struct Ram : pv::pvbusslave_t::device_if {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8u << 20, 0);
    pv::Tx_Result access(pv::TransactionBase& t, bool isRead) {
        pv::TransactionRecord* r = t.record();
        const uint32_t n = r->beatBytes() * r->beatCount;
        // A transfer must fit whole: 16 bytes at 0x7FFFF0 end exactly at 0x800000 and pass, while
        // 32 bytes there abort before anything is copied.
        if (t.getAddress() + n > bytes.size()) return pv::Tx_Result::ABORT;
        if (isRead) std::memcpy(r->data, &bytes[t.getAddress()], n);
        else std::memcpy(&bytes[t.getAddress()], r->data, n);
        // The whole burst is done in one call, so the record reports as many beats completed as
        // were asked for.
        r->completedBeats = r->beatCount;
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result read(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result write(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }
    void put32(uint64_t a, uint32_t v) { std::memcpy(&bytes[a], &v, 4); }
    void put64(uint64_t a, uint64_t v) { std::memcpy(&bytes[a], &v, 8); }
};

// The run's disk image, removed when the run ends.
struct Image {
    std::string path = bench::scratchDir() + "/sata_bench." + std::to_string(::getpid()) + ".img";
    Image() {
        std::ofstream f(path, std::ios::binary);
        std::vector<char> mb(1 << 20, 0x11);
        // 16 MiB is 32768 sectors of 512 bytes, well past the highest sector read here, 319 (64 +
        // 256 - 1).
        for (int i = 0; i < 16; ++i) f.write(mb.data(), std::streamsize(mb.size()));
    }
    ~Image() { std::remove(path.c_str()); }
};

std::string image() {
    // Written on the first call and shared by later ones, so the cost of creating the file stays
    // out of the timed loops as long as callers ask for the path before them.
    static Image i;
    return i.path;
}

// A controller with its register side driven by a bus master and its DMA side wired to Ram.
// Members are destroyed in reverse order, so the context outlives the component, and the component
// outlives the ports connected to it.
struct Bench {
    NoEngine none;
    std::unique_ptr<mfw::ComponentBase> component;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusMaster> cpu;
    pv::TransactionGenerator* bus = nullptr;
    Ram ram;
    pv::pvbusslave_t ramPort;
    mfw::PCIDevice2Client_port_t client;
    ahci_ns::ahci_sata_t* ahci = nullptr;
    Bench(mfw::Params params, mfw::SimulationContext* context = nullptr) {
        ahci_ns::linkModels();
        mfw::ComponentFactory* f = gen::newComponentFactory("AHCI_SATA");
        component.reset(f->instantiate("bench:ahci", context ? context : &none, params));
        f->release();
        ahci = dynamic_cast<ahci_ns::ahci_sata_t*>(component.get());
        control.connectTo(component->findPort("$control"));
        control.message.bindFunction([](const std::string&, int) {});
        client.generate_MSI_X.bindFunction([](unsigned) { return 1; });
        client.connectTo(component->findPort("client_s"));
        pv::slave_config_t config;
        ramPort.initialiseWithDVM(nullptr, 0, "ram", ~uint64_t(0), &ram, nullptr, nullptr, config);
        component->findPort("ahci_dma_m").connectTo(ramPort);
        cpu.reset(new pv::BusMaster("bench.cpu", nullptr));
        cpu->pvbus_m.connectTo(component->findPort("pvbus"));
        bus = cpu->control.createTransactionGenerator();
        control.configure(params);
        control.init();
        // Port 0's registers start at 0x100 in AHCI. The command list base (the address read()
        // builds headers at) and the received-FIS base must be in place before the last write,
        // 0x11, sets the start and FIS-receive bits.
        bus->write32(0x100, 0x10000);
        bus->write32(0x108, 0x20000);
        bus->write32(0x114, 0x7D8000FF);
        bus->write32(0x118, 0x11);
    }
    ~Bench() {
        // Dropped by hand so that the master is gone before terminate runs; left to member
        // destruction it would go after it.
        cpu.reset();
        control.terminate();
    }
    // Slot s: a read of `sectors` from `lba` into one PRD entry at `data`.
    void read(uint32_t s, uint8_t cmd, uint64_t lba, uint32_t sectors, uint64_t data) {
        // Headers are 32 bytes apart and tables 4 KiB apart. Slot 31 has its header at 0x103E0 and
        // its table at 0x5F000, clear of the data buffers from 0x100000 up.
        const uint64_t h = 0x10000 + 32ull * s, t = 0x40000 + 0x1000ull * s;
        // The low bits give the command FIS length in dwords (5, for the 20 bytes below); the
        // upper half gives one PRD entry.
        ram.put32(h, 5 | 1u << 16);
        ram.put32(h + 4, 0);
        ram.put64(h + 8, t);
        // A host-to-device register FIS with the command bit set. Just three LBA bytes are filled
        // in, so lba must stay below 2^24.
        uint8_t f[20] = {0x27, 0x80, cmd, 0, uint8_t(lba), uint8_t(lba >> 8), uint8_t(lba >> 16), 0x40};
        // The queued read (0x60) carries its sector count in the feature bytes and its tag in bits
        // 7:3 of byte 12, so slot 5 gives 40. Other commands put the count in bytes 12 and 13: 256
        // sectors become 0 and 1.
        if (cmd == 0x60) f[3] = uint8_t(sectors), f[11] = uint8_t(sectors >> 8), f[12] = uint8_t(s << 3);
        else f[12] = uint8_t(sectors), f[13] = uint8_t(sectors >> 8);
        std::memcpy(&ram.bytes[t], f, 20);
        ram.put64(t + 0x80, data);
        // The PRD byte count is stored less one: 256 sectors give 131071.
        ram.put32(t + 0x8C, sectors * 512 - 1);
    }
};

void BM_S1_ReadDmaExt128K(benchmark::State& state) {
    Bench b(mfw::Params{{"image_path", image()}});
    for (auto _ : state) {
        b.read(0, 0x25, 64, 256, 0x100000);
        // Setting bit 0 of PxCI issues slot 0.
        b.bus->write32(0x138, 1);
        // PxIS bits clear when written with ones, so each pass starts without the status left by
        // the one before.
        b.bus->write32(0x110, 0xFFFFFFFF);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 131072);
}
BENCHMARK(BM_S1_ReadDmaExt128K);

// Baseline: the host read and the page-bounded generator writes alone.
void BM_S1_PreadAndWrites128K(benchmark::State& state) {
    static Ram ram;
    static pv::pvbusslave_t port;
    static pv::BusMaster master("bench.dma", nullptr);
    // The library may call this function several times while it settles on an iteration count; the
    // statics make the wiring happen once.
    static pv::RandomContextTransactionGenerator* g = [] {
        pv::slave_config_t config;
        port.initialiseWithDVM(nullptr, 0, "ram", ~uint64_t(0), &ram, nullptr, nullptr, config);
        master.pvbus_m.connectTo(port);
        return master.control.createRandomContextTransactionGenerator();
    }();
    const int fd = ::open(image().c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(131072);
    pv::TransactionAttributes a;
    a.attributeWord = 0x977;
    for (auto _ : state) {
        // Allocating and zeroing the buffer is inside the timed loop, so it counts towards this
        // baseline.
        std::vector<uint8_t> fresh(131072);
        benchmark::DoNotOptimize(::pread(fd, fresh.data(), fresh.size(), 64 * 512));
        mfw_virtio::pageBoundedTransfer(g, a, true, 0x100000, fresh.data(), fresh.size());
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * 131072);
}
BENCHMARK(BM_S1_PreadAndWrites128K);

void queuedReads(benchmark::State& state, bool async) {
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    // The synchronous form passes no context and falls back to NoEngine. ctrl and ctx are declared
    // first, so they outlive the Bench using them.
    Bench b(mfw::Params{{"image_path", image()}, {"run_async", async ? "1" : "0"}}, async ? &ctx : nullptr);
    ahci_ns::sata_device_t* d = b.ahci->engine().device(0);
    double simulationSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t s = 0; s < 32; ++s) {
            // Each slot reads its own 4 KiB: slot 31 takes sectors 248 to 255 into 0x11F000.
            b.read(s, 0x60, 8 * s, 8, 0x100000 + 0x1000ull * s);
            b.bus->write32(0x138, 1u << s);
        }
        simulationSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (async) {
            while (!d->idle()) std::this_thread::yield();
            // The spin until the device is idle is left out of the sum; finishing the commands on
            // this thread is added back in. The library's own time column still includes both.
            const auto again = std::chrono::steady_clock::now();
            b.ahci->engine().completeAsync();
            simulationSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count();
        }
    }
    // Microseconds for a whole burst of 32 reads, not for one.
    state.counters["sim_thread_us_per_burst"] = simulationSeconds * 1e6 / double(state.iterations());
}
void BM_S2_QueuedReadsAsync(benchmark::State& state) { queuedReads(state, true); }
void BM_S2_QueuedReadsSync(benchmark::State& state) { queuedReads(state, false); }
BENCHMARK(BM_S2_QueuedReadsAsync);
BENCHMARK(BM_S2_QueuedReadsSync);

void BM_S3_PxISWrite(benchmark::State& state) {
    // No image and no commands: the loop measures the register write alone.
    Bench b(mfw::Params{});
    for (auto _ : state) b.bus->write32(0x110, 1);
}
BENCHMARK(BM_S3_PxISWrite);

// Baseline: a read of a slave straight behind the master.
void BM_S3_DirectSlaveRead(benchmark::State& state) {
    static Ram ram;
    static pv::pvbusslave_t port;
    static pv::BusMaster master("bench.cpu2", nullptr);
    static pv::TransactionGenerator* g = [] {
        pv::slave_config_t config;
        port.initialiseWithDVM(nullptr, 0, "ram", ~uint64_t(0), &ram, nullptr, nullptr, config);
        master.pvbus_m.connectTo(port);
        return master.control.createTransactionGenerator();
    }();
    uint32_t v = 0;
    for (auto _ : state) g->read32(0x18, &v);
}
BENCHMARK(BM_S3_DirectSlaveRead);

} // namespace

// The SystemC library refers to this symbol; the real entry point is the main from BENCHMARK_MAIN.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
BENCHMARK_MAIN();
