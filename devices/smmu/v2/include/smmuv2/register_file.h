// The SMMUv2 model's programming-interface state: the global control registers of both worlds in
// cells with fixed bits, change watchers and a condition, the identification and global fault
// registers, the geometry of the register space, the security state determination registers,
// and the register accessor with its trace sources. The class is abstract: the model core
// derives from it, answers its pure operations, configures it once from the product's
// implementation description and a seed, and resets it; one seed reproduces every UNKNOWN value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "mfw/event_source.h"
#include "pv/transaction.h"
#include "smmu/conditions.h"
#include "smmu/message_stream.h"
#include "smmu/packed_memory_attributes.h"
#include "smmuv2/ats.h"
#include "smmuv2/deferred_trace.h"
#include "smmuv2/errata.h"
#include "smmuv2/gr0_registers.h"
#include "smmuv2/imp_def.h"
#include "smmuv2/read_completion.h"
#include "smmuv2/stream_mapping_table.h"
#include "smmuv2/streams.h"
#include "smmuv2/tlb_invalidation_queues.h"
#include "smmuv2/trace_rows.h"
#include "smmuv2/transaction.h"
#include "smmuv3/register_access.h"

namespace SMMU {

class wait_and_signal_if;
class register_file_t;
class debug_register_visitor_if;
class context_bank_t;
class context_banks_t;
class tlb_t;

// The number of significant bits of x: 0 for 0, else the highest set bit's position plus 1.
unsigned bit_width(uint64_t x);

class raise_interrupt_if {
public:
    virtual ~raise_interrupt_if() = default;
    // Drives a context interrupt line.
    virtual void raise_interrupt(uint16_t driver, uint32_t line, bool asserted) = 0;
};

// Answers true when the access trace of the register read, or write, under way is to be left out;
// asked with the access's width in bytes, its context bank (0xFF for none), its address and its
// attribute word.
class silence_register_trace_if {
public:
    virtual ~silence_register_trace_if() = default;
    virtual bool silence_read_trace(uint32_t width, uint8_t bank, uint64_t address, uint32_t attributes) = 0;
    virtual bool silence_write_trace(uint32_t width, uint8_t bank, uint64_t address, uint32_t attributes) = 0;
};

// The register-access dispatcher behind the four entry points: fills the outcome (OK or ABORT)
// and, for an access to a context bank page, the bank number.
class register_access_dispatcher_if {
public:
    virtual ~register_access_dispatcher_if() = default;
    virtual void read(pv::Tx_Result& outcome, register_file_t& file, bool debug, pv::ReadTransaction& tx,
                      uint16_t& bank) = 0;
    virtual void write(pv::Tx_Result& outcome, register_file_t& file, bool debug, pv::WriteTransaction& tx,
                       uint16_t& bank) = 0;
};

// What the register file asks of its context banks and its TLB; the model wires them in.
class context_banks_if {
public:
    virtual ~context_banks_if() = default;
    virtual void set_up(register_file_t& file) = 0;
    virtual void reset_all() = 0;
    // A world's STALLD, applying to every bank or only to the world's own.
    virtual void set_stall_disable(bool non_secure, bool stalld, bool all_banks) = 0;
    // The same, as the global pages' dispatch applies a new STALLD.
    void update_bank_flags(bool is_non_secure, bool stalld, bool all_banks) {
        set_stall_disable(is_non_secure, stalld, all_banks);
    }
    // SMMU_sCR1.NSNUMCBO moved the bank between the worlds.
    virtual void world_changed(unsigned bank) = 0;
    // The state of every existing bank, and of one bank (a line of error for none).
    virtual std::ostream& print_banks(std::ostream& os, uint32_t flags) const = 0;
    virtual std::ostream& print_bank(std::ostream& os, unsigned bank, uint32_t flags) const = 0;
    // A bank's attribute register of global register space 1 (0 SMMU_CBARn, 1 SMMU_CBFRSYNRAn,
    // 2 SMMU_CBA2Rn), or null: then the bank reads as one that is not implemented.
    virtual smmuv3::register_storage_t* attribute_register(unsigned /*bank*/, unsigned /*which*/) { return nullptr; }
};

// Told when the DVM queue has drained (the model's DVM-completion waiter).
class dvm_waiter_if {
public:
    virtual ~dvm_waiter_if() = default;
    virtual void hazards_dropped(unsigned queue) = 0;
};

class tlb_if {
public:
    virtual ~tlb_if() = default;
    virtual void set_context_bank_split(unsigned nsnumcbo, unsigned numcb) = 0;
    virtual void reset(dvm_waiter_if* dvm_waiter) = 0;
    // The global invalidation queues of either world: a command queued (and, for a debugger,
    // synced and committed at once), a sync started, the GSACTIVE status peeked or polled (a poll
    // may let the synced commands commit). Each answers the status byte (bit 0 GSACTIVE).
    virtual uint8_t submit_global_command(bool is_non_secure, const tlb_invalidate_command_t& command,
                                          bool is_debug) = 0;
    virtual uint8_t sync(bool is_non_secure, bool is_debug) = 0;
    virtual uint8_t sync_active(bool is_non_secure) const = 0;
    virtual uint8_t poll_sync_active(bool is_non_secure, bool force) = 0;
};

// The control registers' bit-field types: the 32-bit word a value reads as.
#define VP_SMMU_V2_BIT_FIELD_TYPE(R)                            \
    namespace R##_base_t_tmpl_namespace {                       \
    template <class>                                            \
    struct R##_base_t_tmpl {                                    \
        uint32_t bits = 0;                                      \
    };                                                          \
    struct R##_base_t_with_accessors : R##_base_t_tmpl<void> {  \
        uint32_t field(unsigned msb, unsigned lsb) const {      \
            return (bits >> lsb) & (0xFFFFFFFFu >> (31 - (msb - lsb))); \
        }                                                       \
    };                                                          \
    }
VP_SMMU_V2_BIT_FIELD_TYPE(SMMU_CR0)
VP_SMMU_V2_BIT_FIELD_TYPE(SMMU_SCR0)
VP_SMMU_V2_BIT_FIELD_TYPE(SMMU_SCR1)
#undef VP_SMMU_V2_BIT_FIELD_TYPE

// A register's value: the 32-bit word (bits outside the valid mask read 0) in the storage that
// the cell kinds below layer over, and read as the register's bit-field type B.
template <class B>
struct default_wrapper {
    using bit_field_t = B;
    smmuv3::register_storage_t cell{32};
    uint32_t value() const { return uint32_t(cell.get()); }
    B bit_fields() const {
        B b;
        b.bits = value();
        return b;
    }
};
struct SMMU_CR0_t : default_wrapper<SMMU_CR0_base_t_tmpl_namespace::SMMU_CR0_base_t_with_accessors> {};
struct SMMU_SCR0_t : default_wrapper<SMMU_SCR0_base_t_tmpl_namespace::SMMU_SCR0_base_t_with_accessors> {};
struct SMMU_SCR1_t : default_wrapper<SMMU_SCR1_base_t_tmpl_namespace::SMMU_SCR1_base_t_with_accessors> {};

// Calls `Member` on the watcher's object with the packed value: the old value in bits 31:0,
// the new in bits 63:32.
template <class Object, void (Object::*Member)(uint64_t)>
void invoke_member_thunk(void* object, uint64_t old_value, uint64_t new_value) {
    (static_cast<Object*>(object)->*Member)((old_value & 0xFFFFFFFFu) | (new_value << 32));
}

// A cell with change watchers: each is called, in the order of attachment, when a store changes
// a bit under its mask (notify_data_changed_thunks_u32).
template <class T>
class thunks_on_change : public T {
public:
    // Appends a watcher of `mask` that calls `Member` on `object`, not on every write.
    template <auto Member, class Object>
    void add_thunk(Object* object, uint32_t mask) {
        this->cell.add_thunk({mask, false, object, &invoke_member_thunk<Object, Member>});
    }
    std::size_t thunk_count() const { return this->cell.thunk_count(); }
};

// A cell whose implementation holds some bits: a write never changes the bits under
// `preserved_mask`, which hold `preserved_bits`.
template <class T>
class runtime_configurable_preserved : public T {
public:
    uint32_t preserved_mask() const { return uint32_t(this->cell.preserved()); }
    uint32_t preserved_bits() const { return uint32_t(this->cell.preserved_value()); }
    // Configuration: new held bits, then the value recomputed as (value & ~mask | bits) & valid
    // with the watchers told and no condition step.
    void set_preserved(uint32_t mask, uint32_t bits) { this->cell.configure(mask, bits & mask); }
    // Adds bits to the held set at the given values, keeping the others.
    void hold_bits(uint32_t mask, uint32_t bits) { this->cell.fix_bits(mask, bits); }
    // The update: (written & ~preserved_mask | preserved_bits) & valid, the watchers, then (for a
    // control register) the condition step.
    void write(uint32_t written) { this->cell.write(written); }
};

template <class T>
using runtime_configurable_preserved_with_thunks = runtime_configurable_preserved<thunks_on_change<T>>;

// A control register: a cell whose condition drops the translations that rest on its value
// when a store changes a bit under `condition_mask`.
template <class X>
class single_condition_wrapper : public condition_t, public X {
public:
    using printer_t = std::ostream& (*)(std::ostream&, uint32_t);
    single_condition_wrapper(printer_t printer, uint32_t valid, uint32_t condition_mask) : printer_(printer) {
        this->cell.set_valid(valid);
        this->cell.set_fixed_bits(0, 0);
        this->cell.set_condition(this, condition_mask);
    }
    uint32_t condition_mask() const { return uint32_t(this->cell.condition_mask()); }
    // The register's text, " with condition mask " and the mask's eight digits.
    std::ostream& print(std::ostream& os) const override {
        return smmuv3::print_cell(os, this->cell, [this](std::ostream& o, uint64_t v) { printer_(o, uint32_t(v)); });
    }

private:
    printer_t printer_;
};

// The global configuration registers: the non-secure and secure copies of SMMU_sCR0 and
// SMMU_SCR1, each a control register of its own class over its value type. set_value is the
// store of a merged value (the preserved bits kept, the valid mask applied, the watchers told).
template <class Value>
class configuration_register_t : public single_condition_wrapper<runtime_configurable_preserved_with_thunks<Value>> {
public:
    using value_type = Value;
    using single_condition_wrapper<runtime_configurable_preserved_with_thunks<Value>>::single_condition_wrapper;
    void set_value(uint32_t v) { this->write(v); }
};
class SMMU_CR0_reg_t : public configuration_register_t<SMMU_CR0_t> {
public:
    using configuration_register_t::configuration_register_t;
};
class SMMU_SCR0_reg_t : public configuration_register_t<SMMU_SCR0_t> {
public:
    using configuration_register_t::configuration_register_t;
};
class SMMU_SCR1_reg_t : public configuration_register_t<SMMU_SCR1_t> {
public:
    using configuration_register_t::configuration_register_t;
};

// The global fault status copies (their watchers drive the fault interrupts) and the syndrome
// copies: 32-bit cells whose configuration holds `preserved_mask` at `preserved_bits`.
class global_fault_status_reg_t : public smmuv3::register_storage_t {
public:
    global_fault_status_reg_t() : register_storage_t(32) {}
    uint32_t preserved_mask() const { return uint32_t(preserved()); }
    uint32_t preserved_bits() const { return uint32_t(preserved_value()); }
    // The store of a merged value: the held bits kept, the watchers told.
    void store(uint32_t v) { write(v); }
};
class global_fault_syndrome_reg_t : public smmuv3::register_storage_t {
public:
    global_fault_syndrome_reg_t() : register_storage_t(32) {}
    uint32_t preserved_mask() const { return uint32_t(preserved()); }
    uint32_t preserved_bits() const { return uint32_t(preserved_value()); }
};

// The security state determination registers: one bit per SSD index (1 non-secure), one
// condition per 32-bit word.
class v2_SMMU_SSDR_reg_t : public print_t {
public:
    static constexpr unsigned kWords = 1024;

    class ssdr_t : public condition_t {
    public:
        uint32_t index = 0;
        uint32_t value = 0;
        // "SMMU_SSDR<i>-" and the 32 bits from bit 31 down, "_" between bytes.
        std::ostream& print(std::ostream& os) const override;
    };

    // Seeds the generator with `seed`, sizes the registers for `index_width` SSD index bits
    // (no words for 0) and resets them.
    void initialise(imp_def_if* implementation, uint32_t seed, unsigned index_width);
    void reset();
    uint32_t read_word(unsigned i) const { return i < word_count_ ? entries_[i].value : 0; }
    void write_word(unsigned i, uint32_t written);
    ssdr_t& entry(unsigned i) { return entries_[i < kWords ? i : 0]; }
    unsigned word_count() const { return word_count_; }
    unsigned index_count() const { return index_count_; }
    uint64_t generator() const { return generator_; }
    std::ostream& print(std::ostream& os) const override;

private:
    uint32_t above_indices() const { return index_count_ < 32 ? 0xFFFFFFFFu << index_count_ : 0; }
    void image(std::ostream& os, unsigned w) const;

    uint64_t generator_ = 0x1234ABCD330Eull;
    imp_def_if* implementation_ = nullptr;
    ssdr_t entries_[kWords];
    uint32_t word_count_ = 0;
    uint32_t index_count_ = 1;
};

// The same registers with one condition per SSD index, made when first asked for. The register
// file keeps the per-word form; this one serves an owner that follows single indices.
class v1_SMMU_SSDR_reg_t : public print_t {
public:
    static constexpr unsigned kWords = v2_SMMU_SSDR_reg_t::kWords;

    class ssd_conditions_t {
    public:
        class ssd_condition_t : public condition_t {
        public:
            explicit ssd_condition_t(uint16_t index = 0xFFFF) : ssd_index(index) {}
            uint16_t ssd_index;
            // "SMMU_SSDR-for-ssd_index:" and the index, or "invalid".
            std::ostream& print(std::ostream& os) const override;
        };
        std::map<uint16_t, std::unique_ptr<ssd_condition_t>> map;
    };

    v1_SMMU_SSDR_reg_t() = default;
    v1_SMMU_SSDR_reg_t(const v1_SMMU_SSDR_reg_t&) = delete;
    v1_SMMU_SSDR_reg_t& operator=(const v1_SMMU_SSDR_reg_t&) = delete;
    ~v1_SMMU_SSDR_reg_t() override;

    void initialise(imp_def_if* implementation, uint32_t seed, unsigned index_width);
    void reset();
    uint32_t read_word(unsigned i) const { return words_[i]; }
    void write_word(unsigned i, uint32_t written);
    void revoke_index(uint16_t index);
    ssd_conditions_t::ssd_condition_t& condition_for_index(uint16_t index);
    unsigned word_count() const { return word_count_; }
    unsigned index_count() const { return index_count_; }
    std::ostream& print(std::ostream& os) const override;

private:
    uint64_t generator_ = 0x1234ABCD330Eull;
    imp_def_if* implementation_ = nullptr;
    uint32_t words_[kWords] = {};
    uint32_t word_count_ = 0;
    uint32_t index_count_ = 1;
    ssd_conditions_t conditions_;
};

// The register accessor: the access counters and the access trace sources.
class register_accessor_t {
public:
    using string600_t = deferred_table_trace_t<void(trace_fixed_length_string<600>)>;
    struct register_read_trace_t : deferred_table_trace_t<SMMUV2_REGISTER_ACCESS> {
        register_read_trace_t() : v2_table_trace_t(v2_rows::register_read) {}
    };
    struct register_write_trace_t : deferred_table_trace_t<SMMUV2_REGISTER_ACCESS> {
        register_write_trace_t() : v2_table_trace_t(v2_rows::register_write) {}
    };
    struct register_read_string_t : string600_t {
        register_read_string_t() : v2_table_trace_t(v2_rows::register_read_string) {}
    };
    struct register_disallowed_read_string_t : string600_t {
        register_disallowed_read_string_t() : v2_table_trace_t(v2_rows::register_disallowed_read_string) {}
    };
    struct register_write_string_t : string600_t {
        register_write_string_t() : v2_table_trace_t(v2_rows::register_write_string) {}
    };
    struct register_disallowed_write_string_t : string600_t {
        register_disallowed_write_string_t() : v2_table_trace_t(v2_rows::register_disallowed_write_string) {}
    };
    struct register_read_reserved_t : string600_t {
        register_read_reserved_t() : v2_table_trace_t(v2_rows::register_read_reserved) {}
    };
    struct register_write_reserved_t : deferred_table_trace_t<void(trace_fixed_length_string<400>)> {
        register_write_reserved_t() : v2_table_trace_t(v2_rows::register_write_reserved) {}
    };
    struct warning_reg_after_doesnt_match_written_value_trace_t
        : deferred_table_trace_t<void(trace_fixed_length_string<120>)> {
        warning_reg_after_doesnt_match_written_value_trace_t()
            : v2_table_trace_t(v2_rows::warning_reg_after_doesnt_match_written_value) {}
    };

    static constexpr uint64_t kFirstDebugId = 0x8000000000000000ull;

    bool security_extensions = false;
    silence_register_trace_if* silencer = nullptr;
    uint64_t bus_access_id = 0;
    uint64_t debug_access_id = kFirstDebugId;

    register_read_trace_t register_read;
    register_write_trace_t register_write;
    register_read_string_t register_read_string;
    register_disallowed_read_string_t register_disallowed_read_string;
    register_write_string_t register_write_string;
    register_disallowed_write_string_t register_disallowed_write_string;
    register_read_reserved_t register_read_reserved;
    register_write_reserved_t register_write_reserved;
    mfw::stream_to_trace_source_t<warning_reg_after_doesnt_match_written_value_trace_t, 120, false>
        warning_reg_after_doesnt_match_written_value;

    template <class F>
    void for_each_trace_source(F&& f) {
        f(register_read);
        f(register_write);
        f(register_read_string);
        f(register_disallowed_read_string);
        f(register_write_string);
        f(register_disallowed_write_string);
        f(register_read_reserved);
        f(register_write_reserved);
        f(static_cast<warning_reg_after_doesnt_match_written_value_trace_t&>(warning_reg_after_doesnt_match_written_value));
    }
};

class register_file_t : public non_copyable_non_assignable, public raise_interrupt_if, public rtl_bug_list_t {
public:
    struct changing_security_state_of_context_bank_trace_t : deferred_table_trace_t<void(uint8_t, bool, bool)> {
        changing_security_state_of_context_bank_trace_t()
            : v2_table_trace_t(v2_rows::changing_security_state_of_context_bank) {}
    };
    struct denied_access_due_to_smmu_scr1_gasrae_trace_t : deferred_table_trace_t<void(uint64_t)> {
        denied_access_due_to_smmu_scr1_gasrae_trace_t()
            : v2_table_trace_t(v2_rows::denied_access_due_to_smmu_scr1_gasrae) {}
    };
    struct denied_access_due_to_imp_def_reason_trace_t
        : deferred_table_trace_t<void(uint64_t, trace_fixed_length_string<200>)> {
        denied_access_due_to_imp_def_reason_trace_t()
            : v2_table_trace_t(v2_rows::denied_access_due_to_imp_def_reason) {}
    };
    struct changed_PAGESIZE_trace_t : deferred_table_trace_t<void(bool)> {
        changed_PAGESIZE_trace_t() : v2_table_trace_t(v2_rows::changed_PAGESIZE) {}
    };

    static constexpr unsigned kMaxContextBanks = 128;
    static constexpr unsigned kMaxStreamMatchGroups = 128;
    static constexpr uint32_t kCR0Valid = 0x0FFFFDFF, kSCR0Valid = 0x3FFFF5FF, kSCR1Valid = 0x1FFFFFFF;
    static constexpr uint32_t kSCR1ConditionMask = 0xF7FFFFFF;
    static constexpr uint32_t kGFSRValid = 0x800001FF;
    static constexpr uint64_t kGFARValid = 0x1FFFFFFFFFFFFull;
    static constexpr uint32_t kGFSYNR0Valid = 0xFF7F, kSGFSYNR0Valid = 0xFF7E, kGFSYNR1Valid = 0x7FFFFFFF;

    register_file_t();
    ~register_file_t() override;

    // ---- the owner's side ----
    virtual wait_and_signal_if* get_wait_and_signal() = 0;
    virtual streams_if& get_streams() = 0;
    // Packed old (bits 31:0) and new (63:32) SMMU_sCR1: the owner re-sorts the context
    // interrupt lines by world.
    virtual void non_secure_context_bank_count_changed(uint64_t packed) = 0;
    virtual void smrg_configuration_access_fault(pv::Tx_Result& result, unsigned group, pv::TransactionBase& tx, bool is_read,
                                           bool debug) = 0;
    virtual void configuration_access_fault(pv::Tx_Result& result, pv::TransactionBase& tx, bool is_read,
                                            bool debug) = 0;
    // The answer of a refused access with a configuration-access fault: the owner's operation above.
    pv::Tx_Result report_configuration_access_fault(pv::Tx_Result& result, pv::TransactionBase& tx, bool is_read,
                                                    bool is_debug) {
        configuration_access_fault(result, tx, is_read, is_debug);
        return result;
    }
    virtual void global_fault_interrupt_changed(bool non_secure, bool level) = 0;
    virtual void global_configuration_fault_interrupt_changed(bool non_secure, bool level) = 0;
    // The fault status registers' names for driving the two pins of a world.
    void set_global_fault_interrupt(bool non_secure, bool level) { global_fault_interrupt_changed(non_secure, level); }
    void set_global_configuration_fault_interrupt(bool non_secure, bool level) {
        global_configuration_fault_interrupt_changed(non_secure, level);
    }
    virtual void record_global_fault(transaction_t& transaction) = 0;
    // The model core's names: an access to a stream-mapping group that is not implemented (its
    // trace, then the configuration access fault, whose result it answers), and the invalid
    // context fault of a transaction that has no bank to record it in.
    pv::Tx_Result unimplemented_smrg_access(unsigned group, pv::TransactionBase& tx, bool is_read, bool quiet) {
        pv::Tx_Result result = pv::Tx_Result::OK;
        smrg_configuration_access_fault(result, group, tx, is_read, quiet);
        return result;
    }
    void record_invalid_context_fault(transaction_t& transaction) { record_global_fault(transaction); }

    // ---- configuration and reset ----
    // Once, before any access. Throws std::runtime_error on an answer that cannot be modelled.
    void configure(imp_def_if* implementation, uint32_t seed, launch_ats_if* ats_launcher);
    void reset(dvm_waiter_if* dvm_waiter = nullptr);
    bool configured() const { return implementation_ != nullptr; }

    // ---- access entry points ----
    // A plain word's single read with nothing heard takes the quick path (same answers).
    void bus_read(pv::Tx_Result& outcome, pv::ReadTransaction& tx) {
        if (!quick_read(outcome, tx, false))
            access(outcome, tx, false);
    }
    void debug_read(pv::Tx_Result& outcome, pv::ReadTransaction& tx) {
        if (!quick_read(outcome, tx, true))
            access(outcome, tx, true);
    }
    void bus_write(pv::Tx_Result& outcome, pv::WriteTransaction& tx) { access(outcome, tx, false); }
    void debug_write(pv::Tx_Result& outcome, pv::WriteTransaction& tx) { access(outcome, tx, true); }

    // ---- register access: the page decode behind the entry points ----
    // `bank` is written only for a context-bank page. Refusals of the global pages become the
    // bus result here; nothing leaves an access as an exception.
    // A caller may put its completion callback and three words on the access's record: called
    // once an accepted access is complete; a stream-mapping group and a read or written register
    // keep what it leaves.
    struct access_callback_t {
        void (*call)(const uint64_t (&args)[3], uint64_t& value) = nullptr;
        uint64_t args[3] = {0, 0, 0};
    };
    pv::Tx_Result read_register(bool debug, pv::ReadTransaction& tx, uint16_t& bank,
                                const access_callback_t* on_access = nullptr);
    pv::Tx_Result write_register(bool debug, pv::WriteTransaction& tx, uint16_t& bank,
                                 const access_callback_t* on_access = nullptr);
    // The register accessor's sources as the completions see them.
    smmuv3::register_trace_sink_if& register_trace_sink() { return sink_; }

    // ---- wiring ----
    // Another dispatcher in place of the register file's own page decode.
    void set_dispatcher(register_access_dispatcher_if* d) {
        dispatcher_ = d;
        quick_gr0_ = d || quick_gr0_words_.empty() ? nullptr : quick_gr0_words_.data();
        quick_gr0_stop_.set_own(kNoQuickTable, !quick_gr0_);
        bind_quick_cb();
    }
    void set_context_banks(context_banks_if* b) { context_banks_ = b; }
    void set_tlb(tlb_if* t) { tlb_ = t; }
    // The banks whose pages the context-bank half serves, and the TLB whose queues take their
    // maintenance; without banks every bank page is a nonexistent bank.
    void set_bank_registers(context_banks_t* banks, tlb_t* tlb) {
        bank_registers_ = banks;
        bank_tlb_ = tlb;
        bind_quick_cb();
    }
    void set_trace_silencer(silence_register_trace_if* s) { accessor.silencer = s; }
    // Every source of the register file and its accessor, in registration order.
    template <class F>
    void for_each_trace_source(F&& f) {
        f(changing_security_state_of_context_bank);
        f(denied_access_due_to_smmu_scr1_gasrae);
        f(denied_access_due_to_imp_def_reason);
        f(changed_PAGESIZE);
        accessor.for_each_trace_source(f);
    }

    // ---- register identifiers ----
    // Every register group for a debugger's register view: global register space 0 and its
    // stream-matching groups in the non-secure view, with SES the same in the secure view and the
    // SSD registers, then each context bank with its global register space 1 entries.
    // Whether the address translation operation register `name` has an operation for the bank;
    // false, after saying why to ats_cb_operation_doesnt_exist, for none.
    bool cb_ats_operation_exists(const char* name, uint16_t bank);
    // The same test under the name the register dispatchers know it by.
    bool check_cb_ats_available(const char* name, uint16_t bank) { return cb_ats_operation_exists(name, bank); }
    // The same for each register by its name.
    bool check_cb_ats_SMMU_CBn_ATS1PR(uint16_t bank) { return check_cb_ats_available("SMMU_CBn_ATS1PR", bank); }
    bool check_cb_ats_SMMU_CBn_ATS1PW(uint16_t bank) { return check_cb_ats_available("SMMU_CBn_ATS1PW", bank); }
    bool check_cb_ats_SMMU_CBn_ATS1UR(uint16_t bank) { return check_cb_ats_available("SMMU_CBn_ATS1UR", bank); }
    bool check_cb_ats_SMMU_CBn_ATS1UW(uint16_t bank) { return check_cb_ats_available("SMMU_CBn_ATS1UW", bank); }
    bool check_cb_ats_SMMU_CBn_ATSR(uint16_t bank) { return check_cb_ats_available("SMMU_CBn_ATSR", bank); }
    // The bank's operation registers, written once the operation exists: the written lanes
    // replace the register `name` in `storage` without a report, the result register turns
    // unpredictable and the operation launches; SMMU_CBn_ATSR is refused as read-only. A refusal
    // leaves `a.results` set for the dispatch to answer.
    pv::Tx_Result write_cb_ats_operation(pv::Tx_Result& result, register_access_t& a, const char* name,
                                         uint64_t& storage, uint16_t bank, bool is_debug, bool is_privileged,
                                         bool is_read);
    pv::Tx_Result write_cb_atsr(pv::Tx_Result& result, register_access_t& a, uint16_t bank);
    // Their reads, once the register exists: an operation register refuses the read as
    // write-only (a debugger's read is left alone), SMMU_CBn_ATSR reads ACTIVE, and an ignored
    // upper word reads as zero. A refusal leaves `a.results` set for the dispatch to answer.
    pv::Tx_Result read_cb_ats_operation(pv::Tx_Result& result, register_access_t& a, uint64_t& cell, uint16_t bank,
                                        bool is_debug, bool is_privileged, bool is_read);
    pv::Tx_Result read_cb_atsr(pv::Tx_Result& result, register_access_t& a, uint16_t bank, bool is_debug);
    pv::Tx_Result read_cb_ignored_word(pv::Tx_Result& result, register_access_t& a);
    // An SMR's or S2CR's write of `group` through its register cell: a refused write traced as
    // refused, an accepted one stored with its ignored-bit and difference reports and its line
    // (none of them without `report`); `slot` gets 2 for a faulting access, else 1.
    uint32_t& write_smr_with_report(uint32_t& slot, register_access_t& a, smmuv3::register_storage_t& cell,
                                    unsigned group, bool report);
    uint32_t& write_s2cr_with_report(uint32_t& slot, register_access_t& a, smmuv3::register_storage_t& cell,
                                     unsigned group, bool report);
    void describe_registers(debug_register_visitor_if& visitor) const;
    static uint64_t register_id_offset(uint32_t id, uint64_t page_size, uint64_t context_bank_space_offset);
    uint64_t register_id_address(uint32_t id) const;
    static bool register_id_is_non_secure(uint32_t id) { return (id >> 31) & 1u; }
    static unsigned register_id_access_size(uint32_t id) { return (id >> 24) & 1u ? 8 : 4; }

    // ---- queries and setters ----
    uint64_t fault_address_mask() const;
    uint64_t ipa_fault_address_mask() const;
    void set_page_size(bool large);
    void set_coherent_table_walk(bool coherent);
    conditions_t& depend_on_scr1(conditions_t& conditions) { return conditions.add(SMMU_sCR1); }
    std::ostream& print_context_banks(std::ostream& os, uint32_t flags);
    std::ostream& print_context_bank(std::ostream& os, unsigned bank, uint32_t flags);

    uint64_t page_size() const { return page_size_; }
    uint64_t smmu_base() const { return smmu_base_; }
    uint32_t num_pages() const { return num_pages_; }
    uint64_t global_top() const { return smmu_base_ + uint64_t(num_pages_) * page_size_ - 1; }
    uint64_t top() const { return smmu_base_ + 2 * uint64_t(num_pages_) * page_size_ - 1; }
    uint64_t context_bank_address(unsigned bank) const { return smmu_base_ + (uint64_t(num_pages_) + bank) * page_size_; }
    unsigned numcb() const { return SMMU_IDR1 & 0xFF; }
    // The banks below this index are non-secure: SMMU_sCR1.NSNUMCBO, or every bank without the
    // security extensions (SMMU_sCR1 then holds 0).
    unsigned non_secure_bank_count() const { return non_secure_bank_count(SMMU_sCR1.value()); }
    unsigned non_secure_bank_count(uint64_t scr1) const { return ses_ ? unsigned(scr1 & 0xFF) : numcb(); }
    unsigned nums2cb() const { return (SMMU_IDR1 >> 16) & 0xFF; }
    unsigned numsmrg() const { return numsmrg_; }
    unsigned non_secure_group_count() const { return non_secure_groups_; }
    uint32_t architecture_version() const { return architecture_version_; }
    bool transient_hints() const { return transient_hints_; }
    bool asid_private_namespace() const { return asid_private_namespace_; }
    bool stalling_supported() const { return stalling_; }
    bool ses() const { return ses_; }
    bool s1ts() const { return s1ts_; }
    bool s2ts() const { return s2ts_; }
    // SMMU_IDR1.NUMSSDNDXB with a table (SSDTP), else 0; the indices the table covers and its
    // SMMU_SSDRn words (none without a table).
    unsigned ssd_index_bits() const { return ssd_index_bits_; }
    unsigned ssd_entries() const { return 1u << ssd_index_bits_; }
    unsigned ssd_words() const { return ssd_index_bits_ ? (ssd_entries() + 31) / 32 : 0; }
    uint16_t stream_id_mask() const { return stream_id_mask_; }
    unsigned upstream_bus_size() const { return upstream_bus_size_; }
    unsigned input_address_size() const { return input_address_size_; }
    unsigned output_address_size() const { return output_address_size_; }
    uint64_t upstream_address_mask() const { return upstream_mask_; }
    uint64_t input_address_mask() const { return input_mask_; }
    uint64_t output_address_mask() const { return output_mask_; }
    uint32_t smr_writable_mask() const { return smr_writable_; }
    uint32_t s2cr_writable_mask() const { return s2cr_writable_; }
    uint32_t cbar_writable_mask() const { return cbar_writable_; }
    uint32_t context_bank_mask_a() const { return cb_mask_a_; }
    uint32_t context_bank_mask_b() const { return cb_mask_b_; }
    bool context_bank_flag() const { return cb_flag_; }
    bool transaction_flag_a() const { return transaction_flag_a_; }
    bool transaction_flag_b() const { return transaction_flag_b_; }
    bool non_secure_stall_disable_all() const { return stalld_all_banks_ns; }
    bool secure_stall_disable_all() const { return stalld_all_banks_s; }
    imp_def_if* implementation() const { return implementation_; }
    MemoryAttributeImpDef* memory_attributes() const { return memory_attributes_.get(); }
    uint64_t window_offset() const { return id_window_offset; }
    const std::vector<uint32_t>& window() const { return id_window; }
    // One 32-bit draw of the register file's generator.
    uint32_t draw();
    uint64_t generator() const { return generator_; }
    // The random-decision generator, seeded by the model, and the share of decisions it takes.
    void set_random_decisions(uint64_t state, unsigned percentage) {
        decision_generator_ = state;
        decision_percentage_ = percentage;
    }
    uint64_t decision_generator() const { return decision_generator_; }
    unsigned decision_percentage() const { return decision_percentage_; }

    // ---- trace sources ----
    changing_security_state_of_context_bank_trace_t changing_security_state_of_context_bank;
    denied_access_due_to_smmu_scr1_gasrae_trace_t denied_access_due_to_smmu_scr1_gasrae;
    denied_access_due_to_imp_def_reason_trace_t denied_access_due_to_imp_def_reason;
    // Their fire operations, by the sources' own protocol.
    static void fire_denied_access_due_to_imp_def_reason(denied_access_due_to_imp_def_reason_trace_t& source,
                                                         uint64_t address, const char* text) {
        source.fire(address, text);
    }
    static void fire_denied_access_due_to_smmu_scr1_gasrae(denied_access_due_to_smmu_scr1_gasrae_trace_t& source,
                                                           uint64_t address) {
        source.fire(address);
    }
    changed_PAGESIZE_trace_t changed_PAGESIZE;

private:
    uint64_t generator_ = 0x1234ABCD330Eull;
    uint64_t decision_generator_ = 0x1234ABCD330Eull;
    unsigned decision_percentage_ = 0;

public:
    uint32_t placeholder = 0;
    SMMU_CR0_reg_t SMMU_CR0;
    SMMU_SCR0_reg_t SMMU_sCR0;
    SMMU_SCR1_reg_t SMMU_sCR1;
    uint32_t SMMU_IDR0 = 0, SMMU_IDR1 = 0, SMMU_IDR2 = 0, SMMU_IDR3 = 0, SMMU_IDR6 = 0, SMMU_IDR7 = 0;
    smmuv3::register_storage_t SMMU_GFAR{64}, SMMU_SGFAR{64};
    global_fault_status_reg_t SMMU_GFSR, SMMU_SGFSR;
    global_fault_syndrome_reg_t SMMU_GFSYNR0, SMMU_SGFSYNR0, SMMU_GFSYNR1, SMMU_SGFSYNR1;
    uint32_t SMMU_GFSYNR2 = 0, SMMU_SGFSYNR2 = 0;
    // SMMU_GATS1UR, 1UW, 1PR, 1PW, 12UR, 12UW, 12PR, 12PW.
    uint64_t SMMU_GATS[8] = {};
    uint64_t SMMU_GPAR = 0, SMMU_SGPAR = 0;
    v2_SMMU_SSDR_reg_t ssdr;
    uint32_t placeholders[4] = {};
    // Per bank SMMU_CBn_ATS1PR, ATS1PW, ATS1UR and ATS1UW: the last address asked for.
    uint64_t SMMU_CBn_ATS[kMaxContextBanks][4] = {};
    register_accessor_t accessor;
    stream_mapping_table_t stream_mapping_table;
    ats_t ats;

    // ---- the watchers (packed old value in bits 31:0, new in 63:32) ----
    void ns_global_fault_irq_thunk(uint64_t packed);
    void s_global_fault_irq_thunk(uint64_t packed);
    void ns_global_cfg_fault_irq_thunk(uint64_t packed);
    void s_global_cfg_fault_irq_thunk(uint64_t packed);
    void exidenable_changed_thunk(uint64_t packed);
    void nsnumcbo_changed_thunk(uint64_t packed);
    void nsnumsmrgo_changed_thunk(uint64_t packed);

private:
    template <class Tx>
    void access(pv::Tx_Result& outcome, Tx& tx, bool debug);
    void dispatch(pv::Tx_Result& outcome, bool debug, pv::ReadTransaction& tx, uint16_t& bank);
    void dispatch(pv::Tx_Result& outcome, bool debug, pv::WriteTransaction& tx, uint16_t& bank);
    template <void (register_file_t::*M)(uint64_t)>
    void watch(smmuv3::register_storage_t& cell, uint64_t mask) {
        cell.add_thunk({mask, false, this, &invoke_member_thunk<register_file_t, M>});
    }
    static void owner_count_changed(void* context, uint64_t old_value, uint64_t new_value);
    void tell_exidenable();
    void fix_count_field(smmuv3::register_storage_t& cell, unsigned lsb, unsigned count);
    void configure_fault_syndromes();

    using access_t = register_access_t;
    // The accessor's sources behind the completions' sink: capacities 600, 400 and the stream.
    class accessor_sink_t final : public smmuv3::register_trace_sink_if {
    public:
        explicit accessor_sink_t(register_accessor_t& a) : accessor_(a) {}
        bool active(smmuv3::register_trace_t t) const override;
        void fire(smmuv3::register_trace_t t, const std::string& text) override;
        std::size_t capacity(smmuv3::register_trace_t t) const override;

    private:
        register_accessor_t& accessor_;
    };
    // A page handler answers through the record: refused (results at or above is_non_updating)
    // the entry converts it, else the result it gives.
    pv::Tx_Result convert_refusal(access_t& a, bool is_read, bool from_window);
    // A read of a register's word (or one composed for it) handed to its completion through a
    // holder; an alias's word is reached through the pointer to the storage it shows. A refused
    // read throws its results to the entry, which answers it.
    template <class Word>
    pv::Tx_Result read_through_holder(access_t& a, const smmuv3::register_member_t& m, Word& word) {
        uint32_t status = 0;
        if constexpr (std::is_same<Word, uint32_t>::value) {
            if (m.slot.alias) {
                uint32_t* shown = &word;
                SMMU::read_completion_t<uint32_t**> holder{&a, &shown};
                return pv::Tx_Result(SMMU::complete_read(status, holder, sink_, m));
            }
        }
        SMMU::read_completion_t<Word*> holder{&a, &word};
        return pv::Tx_Result(SMMU::complete_read(status, holder, sink_, m));
    }
    pv::Tx_Result id_window_access(access_t& a, bool is_read);
    bool check_gasrae(access_t& a);
    // The same lock-out, for the write dispatchers.
    bool check_gasrae_for_write(access_t& a) { return check_gasrae(a); }
    // The product's check of an access (`check`, the operation of imp_def_if to ask): false when
    // refused, with the note written and the refusal's bits in the record.
    bool check_imp_def_access(bool is_debug, access_t& a, imp_def_if::access_check_t check,
                              const char* pseudo_register);
    // The identification window's check (check_gr0_access): false when refused, the refusal
    // reported as SMMU_PERIPHERAL_AND_COMPONENT_ID_IMP_DEF_DISALLOWED_ACCESS with the value 0.
    bool check_id_window_read_access(bool is_debug, access_t& a);
    bool check_id_window_write_access(bool is_debug, access_t& a);
    bool check_id_window_access(bool is_debug, access_t& a);
    pv::Tx_Result out_of_range(access_t& a, bool is_read);

public:
    // The write completion of the out-of-range location, a 32-bit cell with no fields that a
    // write only ever sets to zero: the ignored-bit and "Prior value: " reports and the line as
    // any register's, the callback with the cell. No entry calls it (the entry refuses such a
    // write itself); its status (1 OK, 2 ABORT) goes to `status` and is returned.
    uint32_t& complete_out_of_range_write(uint32_t& status, access_t& a, uint32_t* cell, bool trace = true);

    // The product's check of a context-bank access, `check` the operation it asks (the bank pages
    // ask check_cb_access): returns when allowed; when refused, the note is written, the refusal
    // reported as SMMU_CBn_IMP_DEF_DISALLOWED_ACCESS with the value 0 and the results word thrown.
    void check_cb_imp_def_access(bool is_debug, access_t& a, imp_def_if::access_check_t check);

    // ---- global register space 0's own handlers (its dispatch calls them) ----
    // The page's implementation-defined access check of a write, and of a read: false when the
    // product refused the access, whose note and line are then written ("Config fault: " or
    // "Ignored: " and the pseudo-register's refusal).
    bool check_gr0_write_access(bool is_debug, access_t& a);
    bool check_gr0_imp_def_read_access(access_t& a);
    // The three views of SMMU_sCR0: the non-secure copy, the secure copy and the non-secure copy
    // through its alias. Each writes the bus result into `result` and returns it; a refused read
    // is raised to the entry.
    pv::Tx_Result& read_SMMU_CR0(pv::Tx_Result& result, access_t& a, SMMU_CR0_reg_t& reg);
    pv::Tx_Result& read_SMMU_SCR0(pv::Tx_Result& result, access_t& a, SMMU_SCR0_reg_t& reg);
    pv::Tx_Result& read_SMMU_NSCR0(pv::Tx_Result& result, access_t& a, SMMU_CR0_reg_t* const& reg);
    // The address-translation operation registers, read through the register (its storage) or
    // its non-secure alias (a pointer to the same storage): only a debugger reads the value.
#define VP_SMMU_V2_GATS_READS(N)                                                                              \
    pv::Tx_Result& read_SMMU_##N(pv::Tx_Result& result, access_t& a, uint64_t& storage, bool is_debug);      \
    pv::Tx_Result& read_SMMU_NS##N(pv::Tx_Result& result, access_t& a, uint64_t* const& storage, bool is_debug);
    VP_SMMU_V2_GATS_REGISTERS(VP_SMMU_V2_GATS_READS)
#undef VP_SMMU_V2_GATS_READS
    // The three views of the address-translation status: ACTIVE of the access's world's
    // operation (the alias: the non-secure one). A write is refused, its line showing ACTIVE 0.
    pv::Tx_Result& read_SMMU_GATSR(pv::Tx_Result& result, access_t& a, bool is_debug, bool is_alias);
    pv::Tx_Result& read_SMMU_SGATSR(pv::Tx_Result& result, access_t& a, bool is_debug, bool is_alias);
    pv::Tx_Result& read_SMMU_NSGATSR(pv::Tx_Result& result, access_t& a, bool is_debug, bool is_alias);
    pv::Tx_Result write_SMMU_GATSR(pv::Tx_Result& result, access_t& a);
    pv::Tx_Result write_SMMU_SGATSR(pv::Tx_Result& result, access_t& a);
    pv::Tx_Result write_SMMU_NSGATSR(pv::Tx_Result& result, access_t& a);
    // The one operation behind the sixteen write handlers of the address-translation registers
    // (SMMU::write_SMMU_GATS1UR ...): the value written through the register or its alias, then
    // the operation launched in the world's slot.
    pv::Tx_Result write_gats_register(pv::Tx_Result& result, access_t& a, smmuv3::v2::row row, uint64_t& storage,
                                      bool is_s12, bool is_debug, bool is_privileged, bool is_read, bool is_alias);

private:
    pv::Tx_Result& read_gatsr(pv::Tx_Result& result, access_t& a, smmuv3::v2::row row, bool is_alias);
    pv::Tx_Result write_gatsr(pv::Tx_Result& result, access_t& a, smmuv3::v2::row row);
    pv::Tx_Result read_gr0(access_t& a);
    pv::Tx_Result write_gr0(access_t& a);
    pv::Tx_Result gr1_access(access_t& a);
    // The pages after global register space 0: global register space 1, the IMPLEMENTATION
    // DEFINED page, the performance-monitor page and the SSD index table.
    pv::Tx_Result read_gr1(access_t& a);
    pv::Tx_Result write_gr1(access_t& a);
    pv::Tx_Result read_imp_def_page(access_t& a);
    pv::Tx_Result write_imp_def_page(access_t& a);
    pv::Tx_Result read_pm_page(access_t& a);
    pv::Tx_Result write_pm_page(access_t& a);
    pv::Tx_Result read_ssd_index_table(access_t& a);
    pv::Tx_Result write_ssd_index_table(access_t& a);
    // The value writes of the SSD page's two pseudo-registers: each only reports.
    pv::Tx_Result write_SMMU_SSD_INDEX_TABLE_DOESNT_EXIST_value(pv::Tx_Result& result, access_t& a, uint32_t word,
                                                                 bool report);
    pv::Tx_Result write_SMMU_SSD_INDEX_ENTRY_DOESNT_EXIST_value(pv::Tx_Result& result, access_t& a, uint32_t word,
                                                                 bool report);
    // The page dispatchers as the register entries call them.
    pv::Tx_Result write_gr0_register(access_t& a) { return write_gr0(a); }
    pv::Tx_Result write_gr1_register(access_t& a) { return write_gr1(a); }
    pv::Tx_Result read_gr1_register(access_t& a) { return read_gr1(a); }
    pv::Tx_Result read_imp_def_space_register(access_t& a) { return read_imp_def_page(a); }
    pv::Tx_Result read_performance_space_register(access_t& a) { return read_pm_page(a); }
    // The SSD read's check (check_ssd_access): false when refused, the refusal reported as
    // SMMU_SSDR_IMP_DEF_DISALLOWED_ACCESS with the value 0.
    bool check_ssd_read_access(bool is_debug, access_t& a);
    pv::Tx_Result special_page(access_t& a, imp_def_if::register_area_t area, const char* pseudo_register);
    // A context bank's page: every refusal is answered here, by the bank half's own rule.
    // A bank page's entry checks (the product's, the bank's existence and world, GASRAE) and the
    // word's offset: null when the access was refused, its refusal traced; `direction` 1 a read,
    // 2 a write.
    context_bank_t* enter_context_bank(access_t& a, uint16_t bank, bool secure, uint32_t direction);
    pv::Tx_Result read_context_bank(access_t& a, uint16_t bank);
    pv::Tx_Result read_context_bank_register(access_t& a, uint16_t bank) { return read_context_bank(a, bank); }
    pv::Tx_Result write_context_bank(access_t& a, uint16_t bank);
    pv::Tx_Result abandon_bank_access(access_t& a);
    uint32_t bank_facts(const context_bank_t& b, bool secure) const;
    bool secure_access(const pv::TransactionBase& tx) const;
    smmuv3::register_member_t stream_mapping_member(bool smr, unsigned group) const;
    uint32_t& write_group_register(uint32_t& slot, access_t& a, smmuv3::register_storage_t& cell,
                                   smmuv3::register_member_t m, bool report);
    // The identification registers as a non-secure reader sees them: SES clear and the counts
    // SMMU_SCR1 gives that world.
    uint32_t idr0_view(bool non_secure) const {
        return non_secure && ses_ ? idr0_non_secure_view(uint32_t(SMMU_sCR1.value())) : SMMU_IDR0;
    }
    uint32_t idr1_view(bool non_secure) const {
        return non_secure && ses_ ? idr1_non_secure_view(uint32_t(SMMU_sCR1.value())) : SMMU_IDR1;
    }
    uint32_t idr0_non_secure_view(uint32_t scr1) const {
        return (SMMU_IDR0 & 0x7F007F00) | (scr1 & 0x00FF0000) | ((scr1 >> 8) & 0xFF);
    }
    uint32_t idr1_non_secure_view(uint32_t scr1) const { return (SMMU_IDR1 & 0xF0FF8000) | (scr1 & 0xFF); }
    // Global register space 0: the rows' storage, the conditions that hold, a row's value.
    struct gr0_cell_t {
        smmuv3::register_storage_t* cell = nullptr;
        uint32_t* word = nullptr;
        uint64_t* dword = nullptr;
        uint8_t view = 0;  // 1 SMMU_IDR0's, 2 SMMU_IDR1's view by world
        bool wide = false;
    };
    void bind_gr0_cells();
    uint32_t gr0_facts(bool secure) const;
    uint64_t gr0_value(const smmuv3::v2_access_row_t& r, const smmuv3::v2_direction_t& d, const access_t& a) const;
    pv::Tx_Result gr0_tlb_write(access_t& a, const smmuv3::v2_access_row_t& r, bool secure);
    // The global address-translation operations, their status and the reserved register that
    // stands in for both when the operations are not supported.
    bool ats_supported() const;
    void note_no_ats(const pv::TransactionBase& t, const char* name);
    pv::Tx_Result gats_access(access_t& a, const smmuv3::v2_access_row_t& r, bool secure);
    // SMMU_SMRn and SMMU_S2CRn of the stream-mapping table.
    pv::Tx_Result stream_mapping_access(access_t& a, const smmuv3::v2_access_row_t& r, bool secure);
    // SMMU_sCR2, SMMU_NSCR2, SMMU_sACR, SMMU_NSACR, SMMU_IDR4 and SMMU_IDR5: the product's.
    pv::Tx_Result imp_def_access(access_t& a, const smmuv3::v2_access_row_t& r, bool secure);
    // A reserved GR0 word the product serves as its own register: true when it claimed it.
    bool claim_gr0_register_read(access_t& a, bool secure, pv::Tx_Result& result);
    bool claim_gr0_register_write(access_t& a, bool secure, pv::Tx_Result& result);
    std::vector<gr0_cell_t> gr0_cells_;
    // The words the reserved locations of global register spaces 0 and 1 read, zero from
    // construction; only a caller's completion callback changes them.
    uint32_t gr0_reserved_ = 0, gr1_reserved_ = 0;
    // A single aligned 4-byte read of a plain word of global register space 0 with no source
    // heard: the access checks the page requires (GASRAE, then the product's check, asked once)
    // without the record and the completion; the value is served below. The word's table entry
    // is left in `w` (a local, so an access the product's check makes nests freely), or 0 for
    // the full way, which also takes any refusal.
    static bool one_word_beat(const pv::TransactionRecord& rec) {
        // completedBeats and sizeCode sit side by side: one load tests "not begun, 4 bytes".
        static_assert(offsetof(pv::TransactionRecord, sizeCode) ==
                          offsetof(pv::TransactionRecord, completedBeats) + 4,
                      "completedBeats and sizeCode are neighbours");
        constexpr uint64_t kWant = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? uint64_t(2) << 32 : uint64_t(2);
        uint64_t pair;
        std::memcpy(&pair, reinterpret_cast<const char*>(&rec) + offsetof(pv::TransactionRecord, completedBeats), 8);
        return pair == kWant && rec.beatCount == 1;
    }
    unsigned quick_gr0_check(pv::ReadTransaction& tx, uint64_t rel, bool debug, uintptr_t& w) {
        const pv::TransactionRecord* rec = tx.record();
        // The page's check hears the read's operation: only the plain one (Default whatever the
        // domain, never maintenance) is asked here, so that the question is the full way's.
        if (quick_gr0_stop_.bits() || (rel & 3) || !rec || !one_word_beat(*rec) || !rec->data ||
            rec->aceOperation != ACE::Default)
            return 0;
        const pv::TransactionAttributes* attributes = tx.getAttributes();
        const uint32_t bits = attributes ? attributes->attributeWord : pv::TransactionAttributes::NON_SECURE;
        // Only the secure view's reader (SES and a secure access) reads the first half.
        const bool secure_view = ses_ && !(bits & pv::TransactionAttributes::NON_SECURE);
        const uintptr_t found = quick_gr0_[(secure_view ? 0 : kQuickGr0Words) + (rel >> 2)];
        if (!found)
            return 0;
        if (ses_ && !secure_view && (SMMU_sCR1.value() & (1u << 24)))
            return 0;  // GASRAE: the full way reports it
        w = found;
        const uint32_t plain = (attributes ? attributes->attributeWord : 0) & ~pv::TransactionAttributes::CACHE_MAINTENANCE;
        return implementation_->check_gr0_access(
            uint32_t(tx.getAddress() & 0xFFF),
            debug ? (plain | pv::TransactionAttributes::DEBUG) : (plain & ~pv::TransactionAttributes::DEBUG),
            unsigned(ACE::Default));
    }
    bool quick_gr0_serve(pv::Tx_Result& outcome, pv::ReadTransaction& tx, uintptr_t w, unsigned answer) {
        if (answer <= 1) {
            area_answer_ = int(answer);  // the full way reports this answer without asking again
            return false;
        }
        uint32_t word;
        if (w == kQuickIdr0View)
            word = idr0_non_secure_view(uint32_t(SMMU_sCR1.value()));
        else if (w == kQuickIdr1View)
            word = idr1_non_secure_view(uint32_t(SMMU_sCR1.value()));
        else
            std::memcpy(&word, reinterpret_cast<const void*>(w), 4);
        uint8_t* d = tx.record()->data;
        d[0] = uint8_t(word);
        d[1] = uint8_t(word >> 8);
        d[2] = uint8_t(word >> 16);
        d[3] = uint8_t(word >> 24);
        outcome = pv::Tx_Result::OK;
        return true;
    }
    // A single read of a plain bank register (one aligned 4-byte beat, or one 8-byte beat of a
    // 64-bit register) with no source heard: the checks the page requires (the bank against 128
    // and its existence, both in the bound, its world, GASRAE on stage-2 banks, then the
    // product's, asked once) without the record and the completion, and the value served. The
    // bank is found through the table's layout, in locals, so an access the product's check makes
    // nests freely. Anything else, or a refusal, goes the full way (false). The 4-byte beat is
    // the common one and is read inline; the 8-byte one is the same steps out of line.
    template <bool kWide>
    bool quick_cb_read(pv::Tx_Result& outcome, pv::ReadTransaction& tx, uint64_t in_half, bool debug) {
        const pv::TransactionRecord* rec = tx.record();
        // A bank page's check hears the read's operation: only the plain one (Default whatever
        // the domain, never maintenance) is asked here, so that the question is the full way's.
        // The entry bounded the page by the banks that exist and the product's identification
        // window, which comes first; past the first 4 KiB of a page or misaligned goes the full
        // way. An 8-byte read only finds a word marked whole, which is 8-aligned.
        if ((in_half & quick_cb_off_page_) || (quick_gr0_stop_.bits() & kReadSources) || !rec->data ||
            rec->aceOperation != ACE::Default)
            return false;
        const pv::TransactionAttributes* attributes = tx.getAttributes();
        const uint32_t word_attributes = attributes ? attributes->attributeWord : 0;
        const std::size_t ns = !attributes || (word_attributes & pv::TransactionAttributes::NON_SECURE) ? 1 : 0;
        const std::size_t word = (in_half & 0xFFC) >> 2;
        const uint32_t e = quick_cb_words_of_[ns][word];
        // An 8-byte read of a 32-bit register is refused as a wrong size: the full way.
        if (!e || (kWide && !quick_cb_whole_of_[ns][word]))
            return false;
        const unsigned bank = unsigned(in_half >> quick_cb_shift_);
        const char* b = quick_cb_bank_[bank];
        // The bank's world as the bank tells it: the table is bound only for banks set up with
        // this file's SMMU_sCR1. A reader that sees every bank opens the count.
        const uint32_t scr1 = uint32_t(SMMU_sCR1.value());
        if (bank >= ((scr1 | quick_cb_open_[ns]) & 0xFF))
            return false;  // the full way reports the world's refusal
        if (__builtin_expect((scr1 & quick_cb_gasrae_[ns]) != 0, 0) &&
            ((reinterpret_cast<const smmuv3::register_storage_t*>(b + quick_cb_cbar_)->get() >> 16) & 3) == 0)
            return false;  // GASRAE: the full way reports it
        const char* w = b + e;
        const uint32_t plain = word_attributes & ~pv::TransactionAttributes::CACHE_MAINTENANCE;
        const unsigned answer = implementation_->check_cb_access(
            uint32_t(tx.getAddress() & 0xFFF),
            debug ? (plain | pv::TransactionAttributes::DEBUG) : (plain & ~pv::TransactionAttributes::DEBUG),
            unsigned(ACE::Default));
        if (answer <= 1) {
            area_answer_ = int(answer);  // the full way reports this answer without asking again
            return false;
        }
        uint8_t* d = rec->data;
        if (kWide) {
            // The whole 64-bit value; w holds its low word's address.
            constexpr std::size_t kLow = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4;
            uint64_t v;
            std::memcpy(&v, w - kLow, 8);
            for (unsigned i = 0; i < 8; ++i)
                d[i] = uint8_t(v >> (8 * i));
        } else {
            uint32_t v;
            std::memcpy(&v, w, 4);
            d[0] = uint8_t(v);
            d[1] = uint8_t(v >> 8);
            d[2] = uint8_t(v >> 16);
            d[3] = uint8_t(v >> 24);
        }
        outcome = pv::Tx_Result::OK;
        return true;
    }
    bool quick_cb_read_wide(pv::Tx_Result& outcome, pv::ReadTransaction& tx, uint64_t in_half, bool debug);
    bool quick_read(pv::Tx_Result& outcome, pv::ReadTransaction& tx, bool debug) {
        // Global register space 0 is the first 4 KiB whatever the page size.
        const uint64_t address = tx.getAddress(), rel = address - smmu_base_;
        if (rel < 0x1000) {
            uintptr_t w = 0;
            const unsigned answer = quick_gr0_check(tx, rel, debug, w);
            return w && quick_gr0_serve(outcome, tx, w, answer);
        }
        // From the bank half's own start: the bank's index is one step from the address.
        const uint64_t in_half = address - quick_cb_start_;
        if (in_half >= quick_cb_bound_)
            return false;  // past the bank half or the 128 banks, or no bank table
        const pv::TransactionRecord* rec = tx.record();
        if (!rec)
            return false;
        if (__builtin_expect(one_word_beat(*rec), 1))
            return quick_cb_read<false>(outcome, tx, in_half, debug);
        // Not begun and 8 bytes (sizeCode 3) in one beat: one load of the neighbours.
        constexpr uint64_t kEightBytes = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? uint64_t(3) << 32 : uint64_t(3);
        uint64_t pair;
        std::memcpy(&pair, reinterpret_cast<const char*>(rec) + offsetof(pv::TransactionRecord, completedBeats), 8);
        return pair == kEightBytes && rec->beatCount == 1 && quick_cb_read_wide(outcome, tx, in_half, debug);
    }
    // Global register space 0 by world (the secure view's words first) as the quick read serves
    // them: the address of a word's four bytes, kQuickIdr0View or kQuickIdr1View for a non-secure
    // reader's identification view, or 0 for the full way. Built at configuration; the pointer
    // is null until then and while a dispatcher serves the pages.
    static constexpr uintptr_t kQuickIdr0View = 1, kQuickIdr1View = 2;
    static constexpr std::size_t kQuickGr0Words = 0x1000 / 4;  // one world's half
    void bind_quick_gr0();
    std::vector<uintptr_t> quick_gr0_words_;
    const uintptr_t* quick_gr0_ = nullptr;
    // Any bit set sends a read the full way: the read sources' gates (bits 0 and 1, kept by the
    // sources at every subscription and bypass change) and "no quick table" of our own.
    static constexpr uint32_t kNoQuickTable = 4;
    mfw::HearingWord quick_gr0_stop_;
    static constexpr uint32_t kReadSources = 3;
    // The bank pages by world as the quick read serves them: the offset in a context_bank_t of
    // a word's four bytes, or 0 for the full way, and beside it 1 where an 8-byte read is whole.
    // The bound is 0 while there is no table, so every page misses.
    void bind_quick_cb();
    std::vector<uint32_t> quick_cb_words_;
    std::vector<uint8_t> quick_cb_whole_;
    // The bank table's layout: each bank's start and CBAR's offset in a bank.
    const char* quick_cb_bank_[kMaxContextBanks] = {};
    std::size_t quick_cb_cbar_ = 0;
    // The bound is 0 without a table, and ends before the first bank that does not exist and
    // before the page of a window past page 0.
    uint64_t quick_cb_start_ = 0, quick_cb_bound_ = 0;  // the bank half's address
    uint64_t quick_cb_off_page_ = 0;  // offset bits the table leaves out
    // A reader's view by the access's NS bit: its half of the table, 0xFF where it sees every
    // bank (else only those below SMMU_sCR1.NSNUMCBO), and GASRAE's bit where that covers it.
    const uint32_t* quick_cb_words_of_[2] = {};
    const uint8_t* quick_cb_whole_of_[2] = {};
    uint32_t quick_cb_open_[2] = {}, quick_cb_gasrae_[2] = {};
    unsigned quick_cb_shift_ = 12;
    int area_answer_ = -1;  // the product's answer for the access under way, when already asked

    accessor_sink_t sink_{accessor};
    register_access_dispatcher_if* dispatcher_ = nullptr;
    context_banks_if* context_banks_ = nullptr;
    tlb_if* tlb_ = nullptr;
    context_banks_t* bank_registers_ = nullptr;
    tlb_t* bank_tlb_ = nullptr;
    imp_def_if* implementation_ = nullptr;
    bool configure_started_ = false;
    std::unique_ptr<MemoryAttributeImpDef> memory_attributes_;
    uint32_t architecture_version_ = 0;
    bool transient_hints_ = false;
    bool asid_private_namespace_ = false;
    bool stalling_ = false;
    uint64_t page_size_ = 4096;
    uint64_t smmu_base_ = 0;
    uint32_t num_pages_ = 0;
    bool window_past_gr0_ = false;  // an identification window beyond the first 4 KiB, which may lie over a bank
    uint64_t upstream_mask_ = 0, input_mask_ = 0, output_mask_ = 0;
    bool ses_ = false, s1ts_ = false, s2ts_ = false;
    bool transaction_flag_a_ = false, transaction_flag_b_ = false;
    uint32_t numsmrg_ = 0;
    uint32_t non_secure_groups_ = 0;
    uint32_t ssd_index_bits_ = 0;
    uint16_t stream_id_mask_ = 0xFFFF;
    uint32_t upstream_bus_size_ = 0, input_address_size_ = 0, output_address_size_ = 0;
    uint32_t smr_writable_ = 0, s2cr_writable_ = 0, cbar_writable_ = 0;
    uint32_t cb_mask_a_ = 0, cb_mask_b_ = 0;
    bool cb_flag_ = false;
    bool stalld_all_banks_ns = true, stalld_all_banks_s = true;
    uint64_t id_window_offset = 0;
    std::vector<uint32_t> id_window;
};

}  // namespace SMMU
