// The rig the SMMUv3 queue benchmarks share: the architecture model and its command queues on a
// master over 1 MiB of RAM, configured with the features the caller gives.
#pragma once

#include <memory>

#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmuv3/command_queues.h"

namespace smmuv3_bench {

struct QueueRig {
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench.ram", nullptr, 0x100000, 8)};
    pv::BusMaster master{"bench.master", nullptr};
    pv::TransactionGenerator* g = nullptr;
    std::unique_ptr<smmuv3::smmuv3_arch_model_t> model = smmuv3::create_smmuv3_arch_model();
    std::unique_ptr<smmuv3::command_queues_t> q;
    uint64_t id = 0;

    QueueRig(uint32_t idr0, uint32_t idr1) {
        ram->setAccess(0, 0xFFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        master.pvbus_m.connectTo(ram->pvbus_s);
        g = master.control.createTransactionGenerator();
        model->set_transaction_generator(g);
        smmuv3::smmuv3_arch_features_if f;
        f.SMMU_IDR0 = idr0;
        f.SMMU_IDR1 = idr1;
        f.SMMU_IDR5 = 5 | (1u << 4);
        f.SMMU_AIDR = 0;
        f.imp_def_reset_unknown_fields_to_zero = true;
        model->configure_from_features(f);
        model->reset();
        q.reset(new smmuv3::command_queues_t(*model));
        q->attach();
        q->configure();
        q->reset();
    }
    ~QueueRig() {
        q.reset();
        delete g;
    }
    smmuv3::v3_register_file_t& registers() { return model->registers(); }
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

} // namespace smmuv3_bench
