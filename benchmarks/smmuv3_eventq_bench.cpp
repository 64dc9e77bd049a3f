// SMMUv3 event queue and interrupts, side by side in one run: Q3 posting and writing 10,000
// events (pending list, slot, write, retirement, PROD) against 10,000 32-byte RAM writes
// through the same master (target <= 3x); Q5 one event-queue MSI (raise, pass, proxy, write)
// against one 4-byte write through the same master (target <= 2x).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "best_time.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmuv3/command_queues.h"

using namespace smmuv3;

namespace {

constexpr uint64_t kQueue = 0x40000, kMsi = 0x8000;

struct Rig : interrupt_downstream_if {
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench.ram", nullptr, 0x100000, 8)};
    pv::BusMaster master{"bench.master", nullptr};
    pv::TransactionGenerator* g = nullptr;
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    std::unique_ptr<command_queues_t> q;
    uint64_t id = 0;

    Rig() {
        ram->setAccess(0, 0xFFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        master.pvbus_m.connectTo(ram->pvbus_s);
        g = master.control.createTransactionGenerator();
        model->set_transaction_generator(g);
        smmuv3_arch_features_t f;
        f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (2u << 2) | (1u << 24) | (1u << 13);
        f.SMMU_IDR1 = (8u << 21) | (14u << 16) | 8u;
        f.SMMU_IDR5 = 5 | (1u << 4);
        f.SMMU_AIDR = 0;
        f.imp_def_reset_unknown_fields_to_zero = true;
        model->configure_from_features(f);
        model->reset();
        q.reset(new command_queues_t(*model));
        q->attach();
        q->configure();
        q->reset();
        q->set_interrupt_downstream(this);
        model->registers().bank().storage(v3::kSMMU_EVENTQ_BASE).write(kQueue | 14);
        q->eventq_enable(true, true);
        v3_register_file_t& r = model->registers();
        r.bank().storage(v3::kSMMU_EVENTQ_IRQ_CFG0).write(kMsi);
        r.bank().storage(v3::kSMMU_EVENTQ_IRQ_CFG1).write(0x1234);
        r.bank().storage(v3::kSMMU_IRQ_CTRL).write(4);
    }
    ~Rig() override {
        q.reset();
        delete g;
    }
    bool write_msi(uint64_t address, uint32_t data, const pv::TransactionAttributes& a) override {
        uint8_t b[4];
        std::memcpy(b, &data, 4);
        g->setTransactionAttributes(a);
        return g->write(address, 2, b, false, nullptr);
    }
    void pulse_interrupt(uint32_t) override {}
    void send_sev() override {}
    // n events posted and written; software then consumes them all.
    void events(uint32_t n) {
        const uint64_t record[4] = {0x10 | (3ull << 32), 0, 0x40205000, 0};
        for (uint32_t i = 0; i < n; ++i) {
            q->post_event(true, record, id++);
            q->run_pending_work();
        }
        q->eventq_write_cons(true, q->eventq_read_prod(true));
    }
};

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
        Rig r;
        const double events = bench::bestNs(1, [&] { r.events(10000); });
        uint8_t data[32] = {};
        const double writes = bench::bestNs(1, [&] {
            for (uint32_t i = 0; i < 10000; ++i)
                r.g->write(kQueue + 32 * (i & 1023), 5, data, false, nullptr);
        });
        state.counters["Q3_10000_events_vs_32_byte_writes(<=3)"] = events / writes;
        msi_generator_collection_t::generator_t& gen = r.q->interrupts().generator(ns_eventq);
        const double msi = bench::bestNs(20000, [&] {
            gen.raise();
            r.q->run_pending_work();
        });
        const double word = bench::bestNs(20000, [&] { r.g->write(kMsi, 2, data, false, nullptr); });
        state.counters["Q5_eventq_msi_vs_4_byte_write(<=2)"] = msi / word;
        state.counters["Q5_ns_msi(report)"] = msi;
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
