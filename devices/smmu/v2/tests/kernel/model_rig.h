// The SMMUv2 model behind bus ports, as a wrapper would hold it. A device master goes through a
// bus mapper whose remap asks the model, into one RAM that holds data and tables; the walk port is
// a second master on the same RAM (a variant yields on the pool before each read); software
// programs the global registers, the stream mapping groups and the bank pages through a slave
// bound to the model's register entries; the pins land in recording signal ports. Fibers are the
// family's pool on the simulation's scheduler.
#pragma once

#include <systemc>

#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mfw/component_trace.h"
#include "pv/bus_decoder.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/single_value_slave.h"
#include "smmu/wait_and_signal.h"
#include "smmuv2/model.h"
#include "register_file_fixture.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/trace_listener.h"

namespace smmuv2_test {

using namespace SMMU;

constexpr uint64_t kRam = 0x200000;
// Past the RAM on the device's downstream bus: a page answering DECODEABORT, then one ABORT.
constexpr uint64_t kDecodeAbortPage = 0x300000, kAbortPage = 0x301000;
constexpr uint32_t kStream = 3;

// SMMU_CR0 / SMMU_sCR0 fields and global register offsets.
constexpr uint32_t kCLIENTPD = 1u << 0, kGFRE = 1u << 1, kGFIE = 1u << 2, kUSFCFG = 1u << 10;
constexpr uint32_t kSCR1 = 0x4, kGFSR = 0x48, kGFAR = 0x40, kGFSYNR0 = 0x50, kGFSYNR1 = 0x54;
// Stream group 0's SMMU_SMRn and SMMU_S2CRn; a bank page's registers.
constexpr uint32_t kSMR0 = 0x800, kS2CR0 = 0xC00;
constexpr uint32_t kSCTLR = 0x0, kRESUME = 0x8, kTTBCR2 = 0x10, kTTBR0 = 0x20, kTTBCR = 0x30, kMAIR0 = 0x38,
                   kFSR = 0x58;
// SMMU_CBn_SCTLR fields.
constexpr uint32_t kM = 1u << 0, kCFRE = 1u << 5, kCFIE = 1u << 6, kCFCFG = 1u << 7;

// AP[1] lets unprivileged accesses read and write.
constexpr uint64_t kAF = 1u << 10, kISH = 3u << 8, kAP1 = 1u << 6;
// TTBCR of a 64-bit bank: T0SZ 25, EPD1, write-back walks, inner shareable; PASize 40 bits.
constexpr uint32_t kTtbcr64 = 25 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 23);
constexpr uint32_t kTtbcr2 = 2;
// A stage-2 bank: T0SZ 24, SL0 1, PS 40 bits.
constexpr uint32_t kVtcr = 24 | (1u << 6) | (1u << 8) | (1u << 10) | (3u << 12) | (2u << 16);

// A downstream abort's report: the hook's arguments as the model passed them.
struct abort_report_t {
    bool gefro, multiple, report_in_non_secure;
    uint32_t status, syndrome0, syndrome1;
    uint64_t address;
};

struct stalling_product_t : chosen_product_t {
    using chosen_product_t::chosen_product_t;
    bool supports_stalling() override { return true; }
    // The product's say on each descriptor read's attributes; none by default.
    std::function<void(walk_access_attributes_t&, const table_walk_t&)> walk_attributes;
    void adjust_walk_attributes(walk_access_attributes_t& a, const table_walk_t& w) override {
        if (walk_attributes)
            walk_attributes(a, w);
    }
    // The product's say on a multiple stream match (asked with the world) and on a nested bank
    // whose second bank is no stage-2 bank (asked with that bank); the defaults unless set.
    std::function<bool(bool)> match_bypass;
    std::vector<int> match_bypass_asked;  // 1 non-secure, 0 secure, per question
    bool multiple_match_uses_bypass(bool non_secure) override {
        match_bypass_asked.push_back(non_secure ? 1 : 0);
        return match_bypass ? match_bypass(non_secure) : chosen_product_t::multiple_match_uses_bypass(non_secure);
    }
    std::function<nested_stage2_action_t(unsigned)> nested_action;
    std::vector<unsigned> nested_action_asked;
    nested_stage2_action_t nested_stage2_bank_type_action(unsigned bank) override {
        nested_action_asked.push_back(bank);
        return nested_action ? nested_action(bank) : chosen_product_t::nested_stage2_bank_type_action(bank);
    }
    // Every report is logged; unless `abort_hook` says otherwise, each is recorded unchanged.
    std::vector<abort_report_t> abort_reports;
    std::function<bool(bool&, bool&, uint32_t&, uint32_t&, uint64_t&)> abort_hook;
    bool external_abort_report(bool& gefro, bool multiple, bool& report_in_non_secure, uint32_t& status,
                               uint32_t syndrome0, uint32_t& syndrome1, uint64_t& address) override {
        abort_reports.push_back({gefro, multiple, report_in_non_secure, status, syndrome0, syndrome1, address});
        return abort_hook ? abort_hook(gefro, report_in_non_secure, status, syndrome1, address) : true;
    }
    // (kind, is_read, result_flags): true refuses a translated transaction as unsupported.
    std::function<bool(unsigned, bool, uint32_t)> refuse;
    pv::TransactionAttributes postprocessed;  // the attributes the last post-processing was handed
    bool postprocess_transaction(unsigned kind, bool is_read, const pv::TransactionAttributes& a,
                                 uint32_t result_flags) override {
        postprocessed = a;
        return refuse ? refuse(kind, is_read, result_flags)
                      : chosen_product_t::postprocess_transaction(kind, is_read, a, result_flags);
    }
};

struct fiber_t : wait_and_signal_if::run_from_scheduler_if {
    std::function<void(fiber_t*)> body;
    void run_from_scheduler(void*) override { body(this); }
};

struct clock_t_ : mfw::v1_scheduler::FrequencySource {
    const char* getName() override { return "clk"; }
    double getFrequency() override { return 1e9; }
};

// The pins as a wrapper wires them: the model drives the default pin bundle over output signal
// ports, each connected to an input port that records the levels it sees and every change.
struct pins_t {
    std::vector<std::string> changes;           // context, global and configuration pins
    std::vector<std::string> combined_changes;  // the combined context pin of each world
    bool context[256] = {};
    bool global[2] = {};
    bool configuration[2] = {};
    bool combined[2] = {};

    signal_port_array_t configuration_out_s{1}, configuration_out_ns{1}, global_out_s{1}, global_out_ns{1},
        context_out{256}, combined_out_s{1}, combined_out_ns{1};
    default_pin_bundle_t bundle{{&configuration_out_s, &configuration_out_ns, &global_out_s, &global_out_ns,
                                 &context_out, &combined_out_s, &combined_out_ns}};

    pins_t() {
        for (unsigned i = 0; i < 256; ++i)
            hear(context_out.port(i), [this, i](bool level) {
                if (context[i] != level)
                    changes.push_back("cb" + std::to_string(i) + "=" + (level ? "1" : "0"));
                context[i] = level;
            });
        for (bool ns : {false, true}) {
            hear((ns ? configuration_out_ns : configuration_out_s).port(0), [this, ns](bool level) {
                if (configuration[ns] != level)
                    changes.push_back(std::string(ns ? "NSgCfgIrpt" : "gCfgIrpt") + "=" + (level ? "1" : "0"));
                configuration[ns] = level;
            });
            hear((ns ? global_out_ns : global_out_s).port(0), [this, ns](bool level) {
                if (global[ns] != level)
                    changes.push_back(std::string(ns ? "NSgIrpt" : "gIrpt") + "=" + (level ? "1" : "0"));
                global[ns] = level;
            });
            hear((ns ? combined_out_ns : combined_out_s).port(0), [this, ns](bool level) {
                if (combined[ns] != level)
                    combined_changes.push_back(std::string(ns ? "ns" : "s") + "=" + (level ? "1" : "0"));
                combined[ns] = level;
            });
        }
    }
    pins_t(const pins_t&) = delete;
    pins_t& operator=(const pins_t&) = delete;

private:
    template <class F>
    void hear(mfw::Signal& out, F on_level) {
        inputs_.emplace_back(new mfw::Signal);
        inputs_.back()->setValue.bindFunction([on_level](mfw::Signal::State s) { on_level(s == mfw::Signal::Set); });
        if (!out.connectTo(*inputs_.back()))
            throw std::runtime_error("a pin of the rig did not connect");
    }
    std::vector<std::unique_ptr<mfw::Signal>> inputs_;
};

// The walk port: a master of its own on the RAM, the access's AUSER in its user flags; past the
// RAM a slave answers DECODEABORT. `yield_ticks` above zero waits that many cycles on the pool
// before each read, so another fiber may enter the model.
struct walk_port_t : walk_port_if {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.smmu.walk", nullptr)};
    pv::TransactionGenerator* gen = nullptr;
    wait_and_signal_if* pool = nullptr;
    fiber_t* fiber = nullptr;
    uint32_t yield_ticks = 0;
    unsigned reads = 0;
    std::function<void()> while_waiting;
    // Each read's attribute word and user flags as the bus carried them.
    std::vector<std::pair<uint32_t, uint32_t>> carried;
    pv::Tx_Result read_descriptor(const walk_access_attributes_t& attributes, ACE::ace_operation_t, uint64_t pa,
                                  uint32_t size_code, uint8_t* value) override {
        ++reads;
        if (yield_ticks && pool && fiber) {
            if (while_waiting) {
                auto w = std::move(while_waiting);
                while_waiting = nullptr;
                w();
            }
            pool->wait_ticks(yield_ticks, fiber);
        }
        pv::TransactionAttributes a;
        a.attributeWord = attributes.attribute_word;
        a.userFlags = attributes.auser;
        gen->setTransactionAttributes(a);
        carried.emplace_back(a.attributeWord, uint32_t(gen->getUserFlags()));
        uint8_t status = 0;
        if (gen->read(pa, int32_t(size_code), value, false, &status))
            return pv::Tx_Result::OK;
        return status ? pv::Tx_Result(uint32_t(status)) : pv::Tx_Result(pv::Tx_Result::ABORT);
    }
};

struct dma_rig_t {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    std::unique_ptr<wait_and_signal_if> pool{wait_and_signal_new(ctrl.get_scheduler_mapping(), 0)};
    clock_t_ clk;
    std::unique_ptr<stalling_product_t> product;
    // Made as a wrapper makes it, by the creator.
    std::unique_ptr<smmu_t> model{static_cast<smmu_t*>(create_smmu())};
    mfw::ComponentTrace trace;
    pins_t pins;
    walk_port_t walk;
    // The device through the mapper; software on the register slave; a direct master on the RAM.
    std::unique_ptr<pv::BusMaster> device{new pv::BusMaster("top.dev", nullptr)};
    std::unique_ptr<pv::PVBusMapper> tbu{new pv::PVBusMapper("top.tbu0", nullptr, 1, 1, mfw::Params())};
    std::unique_ptr<pv::BusDecoder> downstream{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusDecoder> walk_bus{new pv::BusDecoder("top.walkbus", nullptr)};
    std::unique_ptr<pv::BusDecoder> direct_bus{new pv::BusDecoder("top.direct", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    std::unique_ptr<pv::Bus> walk_decode_abort{pv::makeSingleValueSlave(pv::SingleValueSlaveConfig(2))};
    std::unique_ptr<pv::Bus> decode_abort{pv::makeSingleValueSlave(pv::SingleValueSlaveConfig(2))};
    std::unique_ptr<pv::Bus> slave_abort{pv::makeSingleValueSlave(pv::SingleValueSlaveConfig(1))};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("top.cpu", nullptr)};
    std::unique_ptr<pv::BusSlave> regs{pv::BusSlave::create("top.smmu", nullptr, ~uint64_t(0), 3)};
    std::unique_ptr<pv::BusMaster> direct{new pv::BusMaster("top.mem", nullptr)};
    pv::PVBusMapperControl control;
    pv::TransactionGenerator *dev = nullptr, *sw = nullptr, *mem = nullptr;
    std::vector<uint32_t> answers;
    // What the model raised against the rig's choices, as the rig caught it.
    std::vector<std::string> wrapper_errors;
    std::vector<std::unique_ptr<fiber_t>> fibers;

    explicit dma_rig_t(product_choice_t c = choice()) {
        product.reset(new stalling_product_t(c));
        for (pv::BusDecoder* d : {downstream.get(), walk_bus.get(), direct_bus.get()})
            d->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        walk_bus->mapRange(kRam, kRam + 0xFFFF, 0, 0xFFFF)->connectTo(*walk_decode_abort);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        downstream->mapRange(kDecodeAbortPage, kDecodeAbortPage + 0xFFF, 0, 0xFFF)->connectTo(*decode_abort);
        downstream->mapRange(kAbortPage, kAbortPage + 0xFFF, 0, 0xFFF)->connectTo(*slave_abort);
        device->pvbus_m.connectTo(tbu->slavePort(0));
        tbu->masterPort(0).connectTo(downstream->pvbus_s);
        walk.master->pvbus_m.connectTo(walk_bus->pvbus_s);
        direct->pvbus_m.connectTo(direct_bus->pvbus_s);
        control.remap.bindFunction([this](pv::RemapRequest& r) -> unsigned {
            uint32_t a;
            try {
                a = model->remap_transaction(r, 0, stream_of(r), ssd, nullptr);
            } catch (const std::runtime_error& e) {
                // The model blames the rig's own stream id or SSD: noted, and only this access
                // is aborted here, as the bus cannot carry an exception back to its master.
                wrapper_errors.push_back(e.what());
                r.doNotCache = true;
                return pv::REMAP_TO_ABORT_SINK;
            }
            answers.push_back(a);
            return a == 0 ? 0u : a == smmu_t::kCmoNotTranslated ? pv::REMAP_TO_OK_SINK : pv::REMAP_TO_ABORT_SINK;
        });
        tbu->control.connectTo(control);
        cpu->pvbus_m.connectTo(regs->pvbus_s);
        regs->control->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        smmu_t* m = model.get();
        pv::Device& d = regs->device;
        d.read.bindFunction([m](pv::ReadTransaction t) { return m->register_read(t); });
        d.write.bindFunction([m](pv::WriteTransaction t) { return m->register_write(t); });
        d.debugRead.bindFunction([m](pv::ReadTransaction t) { return m->register_read_debug(t); });
        d.debugWrite.bindFunction([m](pv::WriteTransaction t) { return m->register_write_debug(t); });
        dev = device->control.createTransactionGenerator();
        sw = cpu->control.createTransactionGenerator();
        mem = direct->control.createTransactionGenerator();
        walk.gen = walk.master->control.createTransactionGenerator();
        walk.pool = pool.get();

        model->set_wait_and_signal(pool.get());
        model->set_imp_def(product.get(), 0x5EED);
        model->connect_outputs(&walk, &pins.bundle);
        model->register_trace_sources(trace);
        model->reset();
        // Software's start: no fault recorded, every bank off, no Secure redirect of faults
        // (SMMU_sCR1.GEFRO and NSCAFRO are UNKNOWN after a reset).
        reg(0, 0);
        secure_reg(0, 0);
        secure_reg(kSCR1, secure_reg(kSCR1) & ~0x12000000u);
        reg(kGFSR, 0xFFFFFFFF);
        secure_reg(kGFSR, 0xFFFFFFFF);
        for (unsigned i = 0; i < model->numcb(); ++i) {
            bank_reg(i, kSCTLR, 0);
            bank_reg(i, kFSR, 0xFFFFFFFF);
        }
    }
    // A route through the model's intermediary is a channel handler the mapper registers: the
    // device's channels go before the mapper does.
    ~dma_rig_t() { device.reset(); }
    // SES, S1TS, S2TS, NTS, SMS, NUMSIDB 15, NUMSMRG 48; NUMCB 16 of which 4 stage-2-only, no
    // SSD table; 48-bit sizes.
    static product_choice_t choice() {
        product_choice_t c;
        c.idr0 |= 1u << 28;
        c.idr1 = 0x30040010;
        return c;
    }
    // The same product, its translated routes going through the model's intermediaries.
    static product_choice_t intercepting() {
        product_choice_t c = choice();
        c.downstream_intercept = true;
        return c;
    }
    // The rig's stream table: the device is stream 3; a master id above the ID registers' range
    // is refused by the model.
    uint32_t stream_id = kStream;
    uint32_t ssd = smmu_t::kSsdNonSecure;
    uint32_t stream_of(const pv::RemapRequest&) const { return stream_id; }

    // The rig's own accesses never fail; a test that meets one fails by the exception.
    static void must(bool ok, const char* what) {
        if (!ok)
            throw std::runtime_error(std::string(what) + " failed");
    }
    void reg(uint32_t offset, uint32_t value) {
        sw->setNonSecure(true);
        must(sw->write32(model->smmu_base() + offset, value), "an access of the rig");
    }
    uint32_t reg(uint32_t offset) {
        uint32_t v = 0;
        sw->setNonSecure(true);
        must(sw->read32(model->smmu_base() + offset, &v), "an access of the rig");
        return v;
    }
    void secure_reg(uint32_t offset, uint32_t value) {
        sw->setNonSecure(false);
        must(sw->write32(model->smmu_base() + offset, value), "an access of the rig");
    }
    uint32_t secure_reg(uint32_t offset) {
        uint32_t v = 0;
        sw->setNonSecure(false);
        must(sw->read32(model->smmu_base() + offset, &v), "an access of the rig");
        return v;
    }
    void put64(uint64_t a, uint64_t v) { must(mem->write64(a, v), "an access of the rig"); }
    void put32(uint64_t a, uint32_t v) { must(mem->write32(a, v), "an access of the rig"); }
    uint32_t get32(uint64_t a) {
        uint32_t v = 0;
        must(mem->read32(a, &v), "an access of the rig");
        return v;
    }
    // Stream 3 matches group 0, whose S2CR is `s2cr`: Secure software owns every group.
    void steer(uint32_t s2cr) {
        secure_reg(kSMR0, 0x80000000u | kStream);
        secure_reg(kS2CR0, s2cr);
    }
    context_bank_t& bank(unsigned i) { return model->banks().bank(i); }
    // A bank's page, in the world the bank belongs to.
    void bank_reg(unsigned i, uint32_t offset, uint32_t value) {
        sw->setNonSecure(bank(i).is_non_secure());
        must(sw->write32(model->context_bank_address(i) + offset, value), "an access of the rig");
    }
    uint32_t bank_reg(unsigned i, uint32_t offset) {
        uint32_t v = 0;
        sw->setNonSecure(bank(i).is_non_secure());
        must(sw->read32(model->context_bank_address(i) + offset, &v), "an access of the rig");
        return v;
    }
    void bank_reg64(unsigned i, uint32_t offset, uint64_t value) {
        sw->setNonSecure(bank(i).is_non_secure());
        must(sw->write64(model->context_bank_address(i) + offset, value), "an access of the rig");
    }
    // SMMU_CBARn and SMMU_CBA2Rn sit on the product's page here, so they are set on the bank;
    // the rest goes through the bank's page.
    void program_bank(unsigned i, uint32_t cbar, uint32_t cba2r, uint32_t ttbcr, uint32_t ttbcr2, uint64_t ttbr0,
                      uint32_t sctlr = kM) {
        context_bank_t& b = bank(i);
        // A stage-1 bank with nothing chosen for its missing stage 2 passes stage 1's attributes on.
        if (((cbar >> 16) & 3u) == 1 && !(cbar & 0xF300u))
            cbar |= 0xF300u;
        b.cbar.write(cbar);
        b.cba2r.write(cba2r);
        bank_reg(i, kTTBCR, ttbcr);
        bank_reg(i, kTTBCR2, ttbcr2);
        bank_reg64(i, kTTBR0, ttbr0);
        // The memory attribute indirections are UNKNOWN after a reset: every index Device-nGnRnE.
        bank_reg(i, kMAIR0, 0);
        bank_reg(i, kMAIR0 + 4, 0);
        bank_reg(i, kSCTLR, sctlr);
    }
    // Tables of each format, written once.
    void build_tables() {
        // 64-bit, 4 KiB, 39-bit input from level 1: VA 0x1000 -> 0x40000; VA 0x2000 invalid.
        put64(0x10000, 0x11000 | 3);
        put64(0x11000, 0x12000 | 3);
        put64(0x12000 + 8, 0x40000 | 3 | kAF | kISH | kAP1);
        put64(0x12000 + 16, 0);
        // VA 0x3000 -> 0x44000 without the access flag.
        put64(0x12000 + 24, 0x44000 | 3 | kISH | kAP1);
        // 32-bit long descriptor from level 1: VA 0x1000 -> 0x50000.
        put64(0x20000, 0x21000 | 3);
        put64(0x21000, 0x22000 | 3);
        put64(0x22000 + 8, 0x50000 | 3 | kAF | kISH | kAP1);
        // Short descriptor: a small page for VA 0x2000 -> 0x70000.
        put32(0x30000, 0x31000 | 1);
        put32(0x31000 + 8, 0x00070000 | 2 | 0x30);
        // Stage 2, 40-bit IPA from level 1 (two concatenated tables): IPA 0x3000 -> 0x80000.
        put64(0x60000, 0x62000 | 3);
        put64(0x62000, 0x63000 | 3);
        put64(0x63000 + 3 * 8, 0x80000 | 3 | kAF | kISH | (3u << 6) | (0xFu << 2));
        // Stage 2 for nested banks: the first 2 MiB of IPA space onto themselves by a block.
        put64(0x64000, 0x66000 | 3);
        put64(0x66000, 0x0 | 1 | kAF | kISH | (3u << 6) | (0xFu << 2));
    }
    // One device write and the status it met.
    bool dma_write(uint64_t va, uint32_t value) { return dev->write32(va, value); }
    // `body` on a fiber of the pool; every fiber runs to its end within the simulated time.
    void spawn(std::function<void(fiber_t*)> body) {
        fibers.emplace_back(new fiber_t);
        fibers.back()->body = std::move(body);
        fibers.back()->context = &clk;
        pool->spawn(fibers.back().get(), nullptr, nullptr, &clk);
    }
    void run() { sc_core::sc_start(sc_core::sc_time(10, sc_core::SC_US)); }
};

// Software's start: no stream mapping group valid but those it programs (the rig's reset leaves
// random ones, some of which match the device's stream).
inline void invalidate_groups(dma_rig_t& r) {
    for (uint32_t g = 0; g < 48; ++g)
        r.secure_reg(kSMR0 + 4 * g, 0);
}

// The rig's trace source of that name.
inline mfw::EventSourceBase& source_of(dma_rig_t& r, const char* name) {
    RZO::v1::TraceSource* s = r.trace.getTraceSourceByName(name);
    if (!s)
        throw std::runtime_error(std::string("no source ") + name);
    return *static_cast<mfw::EventSourceBase*>(s);
}

// Every event of the sources it listens to, in the order a plugin receives them: the source's
// name and its fields in decimal.
// The transaction-id counters are the process's, shared by every model: a case reads the ids
// its records carry counted from where the counters stood when it began.
struct trans_id_base_t {
    SMMU::trans_id_counters_t at = smmu_t::trans_id_counters();
    uint64_t relative(uint64_t id) const {
        return id >> 63 ? id - at.next_debug + (uint64_t(1) << 63) : id - at.next_normal;
    }
    // Every "trans_id" field of a record made relative.
    void rebase(const RZO::v1::EventClass* ec, std::vector<std::string>& fields) const {
        for (uint32_t i = 0; i < ec->getNumFields() && i < fields.size(); ++i)
            if (std::string(ec->getField(i)->getName()) == "trans_id")
                fields[i] = std::to_string(relative(std::stoull(fields[i])));
    }
};

struct source_log_t {
    struct event_t {
        std::string source;
        std::vector<std::string> fields;
    };
    struct hook_t {
        source_log_t* log;
        std::string name;
        RZO::v1::EventClass* ec;
    };
    std::vector<event_t> events;
    std::vector<std::unique_ptr<hook_t>> hooks;
    trans_id_base_t ids;

    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        hook_t& h = *static_cast<hook_t*>(u);
        std::vector<std::string> fields = vp_testing::TraceListener::fields(ec, rec);
        h.log->ids.rebase(ec, fields);
        h.log->events.push_back(event_t{h.name, std::move(fields)});
    }
    void listen(dma_rig_t& r, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            mfw::EventSourceBase& s = source_of(r, name);
            hooks.emplace_back(new hook_t{this, name, s.getEventClass((1u << s.getNumFields()) - 1)});
            hooks.back()->ec->RegisterCallback(&source_log_t::on, hooks.back().get());
        }
    }
    ~source_log_t() {
        for (auto& h : hooks)
            h->ec->UnregisterCallback(&source_log_t::on, h.get());
    }
    std::vector<const event_t*> of(const std::string& name) const {
        std::vector<const event_t*> found;
        for (const event_t& e : events)
            if (e.source == name)
                found.push_back(&e);
        return found;
    }
    std::string names() const {
        std::string s;
        for (const event_t& e : events)
            s += (s.empty() ? "" : " ") + e.source;
        return s;
    }
};

}  // namespace smmuv2_test
