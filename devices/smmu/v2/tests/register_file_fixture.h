// The register file as the model core would hold it: a test subclass that answers the owner's
// operations by recording them, products of kinds 7 and 8 whose identification registers a test
// chooses, and the trace sources registered on a component trace with deferral off.
#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mfw/component_trace.h"
#include "smmu/wait_and_signal.h"
#include "smmuv2/context_banks.h"
#include "smmuv2/register_file.h"
#include "smmuv2/tlb.h"
#include "test_products.h"
#include "vp_testing/trace_listener.h"

namespace smmuv2_test {

// The identification registers and the choices a test makes of a product.
struct product_choice_t {
    uint32_t kind = 8;
    uint32_t idr0 = 0xE800FE30;  // SES S1TS S2TS, SMS, ATOSNS clear, NUMSIDB 15, EXIDS clear, NUMSMRG 48
    uint32_t idr1 = 0x30101310;  // NUMPAGENDXB 3, NUMS2CB 16, SSDTP, NUMSSDNDXB 3, NUMCB 16
    uint32_t idr2 = 0x00007555;  // the three granules, UBS 5, OAS 5, IAS 5
    uint32_t idr7 = 0x21;
    bool smrg_faults = true;  // an absent or hidden stream-mapping group: configuration access fault
    bool transient_hints = true;
    bool asid_private_namespace = false;  // SMMU_CBn_SCTLR.ASIDPNE implemented
    bool caf = true;
    uint32_t cr0_mask = 0, cr0_value = 0, scr0_mask = 0, scr0_value = 0;
    std::vector<std::string> errata;
    uint32_t ssdr_value = 0, ssdr_fixed = 0, ssdr_reset = 0;
    // The identification window (none when empty), the access checks' answer, the register
    // file's tolerance of accesses beyond it and whether a GASRAE refusal faults.
    uint64_t window_offset = 0;
    std::vector<uint32_t> window;
    unsigned access_check = 2;
    bool reject_out_of_range = true;
    bool gasrae_faults = true;
    bool gasrae_covers_imp_def_page = false;
    uint32_t ssd_beyond_table = 0;  // what an SSD word beyond the table reads
    // The real context banks and TLB behind the bank pages, and a product that stalls.
    bool banks = false;
    bool stalling = false;
    // Translated routes hand their accesses to the model's intermediaries.
    bool downstream_intercept = false;
    // The TLB the product chooses: its slots, the status reads that commit in a hundred and
    // whether entries widen to their contiguous region.
    uint32_t tlb_entries = 128;
    uint32_t tlb_percent = 25;
    bool tlb_widen = false;
    // SMMU_sCR1.GEFRO may send a Non-secure unidentified stream's faults to the Secure registers.
    bool gefro_redirect = false;
    // What fixed transactions to memory they may not reach become.
    uint32_t fixed_transaction_policy = 0;
    // SMMU_sCR1 bits the product fixes, and the fault syndrome options: the writable
    // IMPLEMENTATION DEFINED bits of the fault syndrome registers 0, extra writable SMMU_S2CRn
    // bits and writable bits of the fault syndrome registers 1.
    uint32_t scr1_fixed_mask = 0, scr1_fixed_value = 0;
    uint32_t gfsynr0_writable = 0, s2cr_writable = 0, gfsynr1_writable = 0;
};

class chosen_product_t : public kind7_product_t {
public:
    explicit chosen_product_t(product_choice_t c) : kind7_product_t(c.errata), c_(std::move(c)) {
        policy_.widen_contiguous_regions = c_.tlb_widen;
    }
    uint32_t tlb_entry_count() override { return c_.tlb_entries; }
    uint32_t tlb_random_percentage() override { return c_.tlb_percent; }
    SMMU::tlb_policy_t* tlb_policy() override { return &policy_; }
    uint32_t implementation_kind() override { return c_.kind; }
    bool supports_transient_hints() override { return c_.transient_hints; }
    bool supports_asid_private_namespace() override { return c_.asid_private_namespace; }
    bool supports_stalling() override { return c_.stalling; }
    bool intercepts_downstream() override { return c_.downstream_intercept; }
    bool redirects_unidentified_stream_faults() override { return c_.gefro_redirect; }
    const SMMU::attribute_policy_t* attribute_override_record() override {
        attribute_policy_ = *kind7_product_t::attribute_override_record();
        attribute_policy_.fixed_transaction_policy = c_.fixed_transaction_policy;
        return &attribute_policy_;
    }
    bool reports_configuration_access_faults() override { return c_.caf; }
    void id_register_values(uint32_t& idr0, uint32_t& idr1, uint32_t& idr2, uint32_t& idr7) override {
        idr0 = c_.idr0;
        idr1 = c_.idr1;
        idr2 = c_.idr2;
        idr7 = c_.idr7;
    }
    void control_register_fixed_bits(uint32_t& mask0, uint32_t& value0, uint32_t& mask1, uint32_t& value1) override {
        mask0 = c_.cr0_mask;
        value0 = c_.cr0_value;
        mask1 = c_.scr0_mask;
        value1 = c_.scr0_value;
    }
    void scr1_fixed_bits(uint32_t& mask, uint32_t& value) override {
        mask = c_.scr1_fixed_mask;
        value = c_.scr1_fixed_value;
    }
    void fault_syndrome_options(uint32_t& gfsynr0, uint32_t& s2cr, uint32_t&, uint32_t& gfsynr1,
                                uint32_t&) override {
        gfsynr0 = c_.gfsynr0_writable;
        s2cr = c_.s2cr_writable;
        gfsynr1 = c_.gfsynr1_writable;
    }
    void ssdr_word(unsigned, uint32_t& value, uint32_t& fixed, uint32_t& reset) override {
        value = c_.ssdr_value;
        fixed = c_.ssdr_fixed;
        reset = c_.ssdr_reset;
    }
    void reset_hook() override { ++resets; }
    bool implementation_register_window(uint64_t& offset, std::vector<uint32_t>& words) override {
        offset = c_.window_offset;
        words = c_.window;
        return !c_.window.empty();
    }
    // Each page's check records which area asked.
    unsigned check_gr0_access(uint32_t offset, uint32_t attributes, unsigned operation) override {
        return check(gr0_area, offset, attributes, operation);
    }
    unsigned check_gr1_access(uint32_t offset, uint32_t attributes, unsigned operation) override {
        return check(gr1_area, offset, attributes, operation);
    }
    unsigned check_ssd_access(uint32_t offset, uint32_t attributes, unsigned operation) override {
        return check(ssd_area, offset, attributes, operation);
    }
    unsigned check_pm_access(uint32_t offset, uint32_t attributes, unsigned operation) override {
        return check(pm_area, offset, attributes, operation);
    }
    unsigned check_imp_def_page_access(uint32_t offset, uint32_t attributes, unsigned operation) override {
        return check(imp_def_area, offset, attributes, operation);
    }
    unsigned check_cb_access(uint32_t offset, uint32_t attributes, unsigned operation) override {
        return check(cb_area, offset, attributes, operation);
    }
    unsigned check(register_area_t area, uint32_t offset, uint32_t attributes, unsigned operation) {
        checks.push_back({area, offset, attributes, operation});
        if (during_check) {
            auto once = std::move(during_check);
            during_check = nullptr;
            once();  // e.g. an access of its own, which nests in the one checked
        }
        return check_of ? check_of(area, offset) : c_.access_check;
    }
    std::function<void()> during_check;
    // The access checks' answer by area and offset, where set; otherwise the choice's.
    std::function<unsigned(register_area_t, uint32_t)> check_of;
    // The implementation-defined registers: each call recorded as "read cr2 1 ns 4", a read
    // answering 0xC0DE0000 | offset.
    pv::Tx_Result hook(const char* what, unsigned n, SMMU::imp_def_register_access_t& a) {
        hooks.push_back(std::string(a.is_read ? "read " : "write ") + what + " " + std::to_string(n) +
                        (a.non_secure ? " ns " : " s ") + std::to_string(a.size));
        if (a.is_read && a.data)
            for (unsigned i = 0; i < a.size && i < 4; ++i)
                a.data[i] = uint8_t((0xC0DE0000u | a.offset) >> (8 * i));
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result read_cr2(unsigned n, SMMU::imp_def_register_access_t& a) override { return hook("cr2", n, a); }
    pv::Tx_Result write_cr2(unsigned n, SMMU::imp_def_register_access_t& a) override { return hook("cr2", n, a); }
    pv::Tx_Result read_acr(unsigned n, SMMU::imp_def_register_access_t& a) override { return hook("acr", n, a); }
    pv::Tx_Result write_acr(unsigned n, SMMU::imp_def_register_access_t& a) override { return hook("acr", n, a); }
    pv::Tx_Result read_imp_def_id_register(unsigned n, SMMU::imp_def_register_access_t& a) override {
        return hook("idr", n, a);
    }
    pv::Tx_Result write_imp_def_id_register(unsigned n, SMMU::imp_def_register_access_t& a) override {
        return hook("idr", n, a);
    }
    // Claims offset 0x07C of global register space 0 with `claim_kind`.
    bool read_imp_def_register(unsigned& kind, SMMU::imp_def_register_access_t& a) override { return claim(kind, a); }
    bool write_imp_def_register(unsigned& kind, SMMU::imp_def_register_access_t& a) override { return claim(kind, a); }
    bool claim(unsigned& kind, SMMU::imp_def_register_access_t& a) {
        if (a.offset != 0x07C)
            return false;
        kind = claim_kind;
        hooks.push_back(std::string(a.is_read ? "read " : "write ") + "claimed");
        return true;
    }
    unsigned claim_kind = 0;
    std::vector<std::string> hooks;
    bool reject_out_of_range_access(uint64_t, uint64_t) override { return c_.reject_out_of_range; }
    bool smrg_access_faults() override { return c_.smrg_faults; }
    bool gasrae_denial_faults() override { return c_.gasrae_faults; }
    bool gasrae_covers_imp_def_page() override { return c_.gasrae_covers_imp_def_page; }
    uint32_t read_ssd_beyond_table(unsigned word, const pv::TransactionBase&, unsigned bits) override {
        beyond_table.push_back({word, bits});
        return c_.ssd_beyond_table;
    }
    std::vector<std::pair<unsigned, unsigned>> beyond_table;  // (word, index bits) asked
    void set_access_check(unsigned answer) { c_.access_check = answer; }
    struct check_t {
        register_area_t area;
        uint32_t offset, attributes;
        unsigned operation;
    };
    std::vector<check_t> checks;
    unsigned resets = 0;

private:
    product_choice_t c_;
    SMMU::tlb_policy_t policy_;
    SMMU::attribute_policy_t attribute_policy_;
};

// The split and resets recorded; the global queues are a real TLB's.
struct recorded_tlb_t : SMMU::tlb_if {
    std::vector<std::pair<unsigned, unsigned>> splits;
    unsigned resets = 0;
    SMMU::tlb_t real;
    void set_context_bank_split(unsigned nsnumcbo, unsigned numcb) override {
        splits.push_back({nsnumcbo, numcb});
        real.set_context_bank_split(nsnumcbo, numcb);
    }
    void reset(SMMU::dvm_waiter_if*) override { ++resets; }
    uint8_t submit_global_command(bool ns, const SMMU::tlb_invalidate_command_t& c, bool is_debug) override {
        return real.queue_global_command(ns, c, is_debug);
    }
    uint8_t sync(bool ns, bool is_debug) override { return real.sync_global(ns, is_debug); }
    uint8_t sync_active(bool ns) const override { return real.peek_global_status(ns); }
    uint8_t poll_sync_active(bool ns, bool force) override { return real.read_global_status(ns, force); }
};

// Signals that record the names of those signalled; nothing waits.
struct recorded_signals_t : SMMU::wait_and_signal_if {
    std::vector<std::string> names, signalled;
    std::vector<std::unique_ptr<char>> storage;
    void signal(SMMU::pool_signal_t* s) override {
        for (std::size_t i = 0; i < storage.size(); ++i)
            if (reinterpret_cast<SMMU::pool_signal_t*>(storage[i].get()) == s)
                signalled.push_back(names[i]);
    }
    SMMU::pool_signal_t* new_signal(const std::string& name) override {
        names.push_back(name);
        storage.emplace_back(new char);
        return reinterpret_cast<SMMU::pool_signal_t*>(storage.back().get());
    }
    void wait(SMMU::pool_signal_t*) override {}
    void wait_ticks(uint32_t, run_from_scheduler_if*) override {}
    void spawn(run_from_scheduler_if*, void*, const uint64_t*, void*) override {}
    uint64_t now() override { return 0; }
};

class test_register_file_t : public SMMU::register_file_t {
public:
    SMMU::recorded_streams_t recorded;
    std::vector<std::string> calls;  // the owner's operations, in order
    SMMU::wait_and_signal_if* waits = nullptr;

    SMMU::wait_and_signal_if* get_wait_and_signal() override { return waits; }
    SMMU::streams_if& get_streams() override { return recorded; }
    void non_secure_context_bank_count_changed(uint64_t packed) override {
        calls.push_back("banks:" + std::to_string(packed & 0xFF) + "->" + std::to_string((packed >> 32) & 0xFF));
    }
    // The model records a configuration access fault and answers it (ABORT only under its world's
    // GCFGFRE: kernel/global_fault_registers_test.cpp); here the call is only written down and the
    // answer left as the register file passed it.
    void smrg_configuration_access_fault(pv::Tx_Result&, unsigned group, pv::TransactionBase&, bool is_read,
                                   bool quiet) override {
        calls.push_back("smrg-caf:" + std::to_string(group) + (is_read ? ":read" : ":write") + (quiet ? ":quiet" : ""));
    }
    void configuration_access_fault(pv::Tx_Result&, pv::TransactionBase&, bool is_read, bool quiet) override {
        calls.push_back(std::string("caf:") + (is_read ? "read" : "write") + (quiet ? ":quiet" : ""));
    }
    void global_fault_interrupt_changed(bool non_secure, bool level) override {
        calls.push_back(std::string(non_secure ? "ns" : "s") + "-gIrpt:" + (level ? "1" : "0"));
    }
    void global_configuration_fault_interrupt_changed(bool non_secure, bool level) override {
        calls.push_back(std::string(non_secure ? "ns" : "s") + "-gCfgIrpt:" + (level ? "1" : "0"));
    }
    void record_global_fault(SMMU::transaction_t&) override {}
    void raise_interrupt(uint16_t, uint32_t, bool) override {}
};

// A deferral owner that counts the revokes handed to it and completes each at once.
struct counting_deferral_owner_t : SMMU::deferred_revoke_if {
    int deferred = 0;
    void defer(SMMU::condition_t::ConditionRemapDecisionGroup* g) override {
        ++deferred;
        g->deferral_pending = false;
    }
};

// A register file with every source registered, its product and a TLB double.
struct rig_t {
    SMMU::smmu_allocator_t allocator;
    mfw::ComponentTrace trace;
    std::unique_ptr<chosen_product_t> product;
    recorded_tlb_t tlb;
    recorded_signals_t signals;
    // The banks watch the register file's SMMU_sCR1 and the file holds the banks: the destructor
    // detaches them and ends them while the file still lives.
    std::unique_ptr<SMMU::context_banks_t> banks;
    std::unique_ptr<SMMU::tlb_t> bank_tlb;
    std::unique_ptr<test_register_file_t> file = std::make_unique<test_register_file_t>();
    ~rig_t() {
        if (banks) {
            file->set_context_banks(nullptr);
            file->set_bank_registers(nullptr, nullptr);
        }
        banks.reset();
        bank_tlb.reset();
    }

    explicit rig_t(const product_choice_t& c = product_choice_t(), uint32_t seed = 0x5EED) {
        register_sources();
        file->set_tlb(&tlb);
        file->waits = &signals;
        if (c.banks) {
            banks = std::make_unique<SMMU::context_banks_t>();
            bank_tlb = std::make_unique<SMMU::tlb_t>();
            auto add = [&](auto& s) {
                s.defineFields();
                s.deferral_context = &allocator;
                trace.addTraceSource(&s);
            };
            banks->for_each_trace_source(add);
            bank_tlb->for_each_trace_source(add);
            file->ats.for_each_trace_source(add);
            file->set_context_banks(banks.get());
            file->set_bank_registers(banks.get(), bank_tlb.get());
        }
        product = std::make_unique<chosen_product_t>(c);
        file->configure(product.get(), seed, nullptr);
        if (bank_tlb)
            bank_tlb->set_context_bank_split(file->SMMU_sCR1.value() & 0xFF, file->numcb());
    }
    struct unconfigured_t {};
    explicit rig_t(unconfigured_t) { register_sources(); }
    void register_sources() {
        allocator.deferral_enabled = false;
        const auto add = [&](auto& s) {
            s.defineFields();
            s.deferral_context = &allocator;
            trace.addTraceSource(&s);
        };
        file->for_each_trace_source(add);
        file->ats.for_each_trace_source(add);  // the engine the address-translation registers launch on
    }
};

template <class F>
std::string text(F f) {
    std::ostringstream os;
    f(os);
    return os.str();
}

}  // namespace smmuv2_test
