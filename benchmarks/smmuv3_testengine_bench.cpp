// The SMMUv3 test engine: P5 a 4 KiB memcpy job (command written, units run on the engine's
// fibers, completion read back) through an SMMU translating by stage 1 with its TLB warm, against
// the same job with the engine straight on the RAM (target <= 2x).
#include <benchmark/benchmark.h>

#include <systemc>

#include <memory>

#include "best_time.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "smmuv3testengine/test_engine.h"
#include "smmuv3wrx/smmuv3wrx.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"

namespace {

using namespace SMMUv3TestEngine;

// Everything sits at fixed places in the 4 MiB RAM. From kTtb on, four 4 KiB tables follow each
// other at steps of 0x1000, one for each level of the walk.
constexpr uint64_t kRam = 0x400000, kTable = 0x2000, kCd = 0x4000, kTtb = 0x10000;
// The two virtual pages are neighbours, so they share all four tables and differ only in the last
// index: (0x40203000 >> 12) & 511 is 3 and (0x40204000 >> 12) & 511 is 4.
constexpr uint64_t kSrcVa = 0x40203000, kDstVa = 0x40204000, kSrcPa = 0x80000, kDstPa = 0x90000;

mfw::Params smmuParameters() {
    mfw::Params p;
    // With one port and no separate walk port, table walks leave through pvbus_m[0] as well, so
    // the constructor has a single downstream connection to make.
    p["number_of_ports"] = "1";
    p["separate_tw_msi_qs_port"] = "false";
    p["SMMU_AIDR"] = "0";
    p["SMMU_IDR0"] = std::to_string((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24));
    p["SMMU_IDR1"] = std::to_string((16u << 0) | (8u << 6) | (8u << 16) | (8u << 21));
    p["SMMU_IDR5"] = std::to_string(5 | (1u << 4));
    return p;
}

// software -> engine window; engine pvbus_m[0] -> (SMMU ->) decoder -> RAM.
struct Rig {
    // Member order matters: the kernel is built first and destroyed last, ctx takes its scheduler
    // mapping from ctrl, and the components below are built on ctx.
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    std::unique_ptr<Component_t> engine{new Component_t("bench.engine", &ctx, mfw::Params())};
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu;
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("bench.cpu", &ctx)};
    std::unique_ptr<pv::BusMaster> direct{new pv::BusMaster("bench.direct", &ctx)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("bench.bus", &ctx)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench.ram", &ctx, kRam, 3)};
    // The rig owns these generators. smmuSw stays null on the direct side, where deleting it does
    // nothing.
    pv::TransactionGenerator *sw, *raw, *smmuSw = nullptr;
    std::unique_ptr<pv::BusMaster> smmuCpu;

    explicit Rig(bool translated) {
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        decoder->mapRange(0, kRam - 1, 0, kRam - 1)->connectTo(ram->pvbus_s);
        cpu->pvbus_m.connectTo(engine->pvbus_control_s);
        direct->pvbus_m.connectTo(ram->pvbus_s);
        sw = cpu->control.createTransactionGenerator();
        raw = direct->control.createTransactionGenerator();
        if (translated) {
            smmu.reset(new SMMUv3WRX::SMMUv3WRX_t("bench.smmu", &ctx, smmuParameters()));
            smmuCpu.reset(new pv::BusMaster("bench.smmu_cpu", &ctx));
            smmuCpu->pvbus_m.connectTo(smmu->pvbus_control_s);
            engine->pvbus_m[0].connectTo(smmu->pvbus_s[0]);
            smmu->pvbus_m[0].connectTo(decoder->pvbus_s);
            // The SMMU asks the engine which stream a transaction belongs to, so the StreamID
            // programmed into the engine below must match the stream table entry written here.
            smmu->identify.connectTo(engine->identify);
            smmuSw = smmuCpu->control.createTransactionGenerator();
            smmu->controlInit();
            smmu->controlReset(0);
            // A stream table entry is 64 bytes, so StreamID 3 is at 0x2000 + 0xC0 = 0x20C0. The
            // value marks it valid, selects stage-1 translation and points at the CD.
            raw->write64(kTable + 64 * 3, 1 | (5ull << 1) | kCd);
            // The 16 in the low bits leaves 64 - 16 = 48 bits of input address, and with 4 KiB
            // pages that makes the walk start at level 0 and take four levels.
            raw->write64(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) |
                                  (1ull << 41) | (0x42ull << 48));
            raw->write64(kCd + 8, kTtb);
            raw->write64(kCd + 24, 0xFF00);
            // Both addresses have indices 0, 1 and 1 at the first three levels, hence the offsets
            // 0, 8 and 8 in these tables.
            raw->write64(kTtb, (kTtb + 0x1000) | 3);
            raw->write64(kTtb + 0x1000 + 8, (kTtb + 0x2000) | 3);
            raw->write64(kTtb + 0x2000 + 8, (kTtb + 0x3000) | 3);
            for (uint64_t va : {kSrcVa, kDstVa}) {
                const uint64_t pa = va == kSrcVa ? kSrcPa : kDstPa;
                raw->write64(kTtb + 0x3000 + 8 * ((va >> 12) & 511),
                             pa | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
            }
            // The table base and its size (2^4 = 16 entries, enough for StreamID 3) go in before
            // the last write enables translation, so the SMMU is not enabled without a table.
            smmuSw->write32(0x80, uint32_t(kTable));
            smmuSw->write32(0x84, 0);
            smmuSw->write32(0x88, 4);
            smmuSw->write32(0x20, 1);
        } else {
            engine->pvbus_m[0].connectTo(decoder->pvbus_s);
        }
        engine->controlInit();
        engine->controlReset(0);
        sw->write32(0x10000 + privileged::streamid, 3);
        sw->write32(0x10000 + privileged::substreamid, 0xFFFFFFFFu);
        sw->write32(user::attributes, 0x82FF82FF);
        sw->write64(user::stride, 1);
        // Both rigs copy between the same physical pages; only the addresses the engine is given
        // differ.
        const uint64_t src = translated ? kSrcVa : kSrcPa, dst = translated ? kDstVa : kDstPa;
        sw->write64(user::begin, src);
        // The end is inclusive: src + 0xFFF makes 4096 bytes. The range and destination are
        // programmed once, and each job afterwards rewrites only the command.
        sw->write64(user::end_incl, src + 0xFFF);
        sw->write64(user::udata, dst);
    }
    ~Rig() {
        delete sw;
        delete raw;
        delete smmuSw;
    }
    // One job: start, run the kernel until the pair completes.
    bool copy() {
        sw->write32(user::cmd, cmd_memcpy);
        uint32_t cmd = cmd_memcpy;
        // The engine's fibers run only while the kernel does, so the loop advances time 1 ns per
        // poll, for at most 1000 polls. A job still running by then, or one that ends in anything
        // but cmd_stopped, returns false.
        for (int i = 0; i < 1000 && cmd == cmd_memcpy; ++i) {
            sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_NS));
            sw->read32(user::cmd, &cmd);
        }
        return cmd == cmd_stopped;
    }
};

void BM_EngineCopy(benchmark::State& state) {
    for (auto _ : state) {
        bool ok = true;
        double ns_direct, ns_translated;
        {
            Rig r(false);
            // This first job is outside the timing and, on the translated side, fills the TLB. The
            // copy stands left of && so that it still runs after an earlier failure.
            ok = r.copy() && ok;
            ns_direct = bench::bestNs(200, [&] { ok = r.copy() && ok; });
        }
        {
            Rig r(true);
            ok = r.copy() && ok;
            ns_translated = bench::bestNs(200, [&] { ok = r.copy() && ok; });
        }
        state.counters["P5_stage1_vs_ram(<=2)"] = ns_translated / ns_direct;
        state.counters["ns_stage1_copy"] = ns_translated;
        state.counters["ns_ram_copy"] = ns_direct;
        state.counters["copies_ok"] = ok ? 1 : 0;
    }
}
BENCHMARK(BM_EngineCopy)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// The SystemC library expects this symbol; the program's real entry is the main that
// BENCHMARK_MAIN defines.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

BENCHMARK_MAIN();
