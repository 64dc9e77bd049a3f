// The SMMUv2 model's address translation operations (the ATS registers of the register file):
// one operation record per context bank and one per world for the global registers. Each
// started operation is recorded with the access it asks for and reported; an operation that
// arrives while its record is active is reported as UNPREDICTABLE, and a status poll of an active
// record may hand it to the model. Nothing in the model makes a record active, so every poll
// reads ACTIVE clear.
#pragma once

#include <cstdint>
#include <ostream>

#include "pv/transaction_attributes.h"
#include "smmuv2/deferred_trace.h"
#include "smmuv2/trace_rows.h"

namespace SMMU {

class launch_ats_if;

class ats_t {
public:
    static constexpr unsigned kContextBanks = 128;
    static constexpr uint16_t kNoContext = 0xFAFA;
    static constexpr uint32_t kSeed = 0x12345678;
    static constexpr uint64_t kUnseeded = 0x1234ABCD330Eull;

    // The value names of `which` in ats_op_started.
    enum kind_t : uint32_t { context_bank = 0, global_secure = 1, global_non_secure = 2 };

    class ats_operation_t {
    public:
        // Attribute-word bits an operation sets, and those its configuration clears.
        static constexpr uint32_t kReadMemoryTypes = 0xBB;
        static constexpr uint32_t kWriteMemoryTypes = 0x77;
        static constexpr uint32_t kConfiguredClear = (3u << 8) | pv::TransactionAttributes::NON_SECURE |
                                                     pv::TransactionAttributes::INSTRUCTION;

        ats_t* owner = nullptr;
        pv::TransactionAttributes attributes;  // the access asked for
        uint64_t va = 0;                       // bits 11:0 clear, as the handlers pass it
        uint16_t context_id = kNoContext;
        kind_t kind = context_bank;
        bool is_s12 = false;
        bool is_read = false;
        bool active = false;
        bool unpredictable = false;  // another operation arrived while this one was active
        bool is_non_secure = false;  // global records: the record's world
        uint64_t seed = kUnseeded;   // context-bank records: drawn, never read

        void configure(ats_t* owner, uint16_t context_id, kind_t kind);
        void configure_context_bank(ats_t* owner, uint16_t context_id);
        void configure_global(ats_t* owner, bool is_non_secure);
        void clear_active() { active = false; }
        // Idle again, with a new seed from the owner's generator.
        void retire();

        // The recording of a start, without its reports. ACTIVE is left as it is.
        void start(uint16_t context_id, uint64_t va, bool is_s12, bool is_debug, bool is_privileged, bool is_read);
        // A write of SMMU_CBn_ATS1{P,U}{R,W}: `name` is the register's name.
        void start_cb_operation(const char* name, uint64_t va, bool is_debug, bool is_privileged, bool is_read);
        // A write of a global ATS register of this record's world: `context_id` is the written
        // value's bits 7:0.
        void start_global_operation(const char* name, uint16_t context_id, uint64_t va, bool is_s12, bool is_debug,
                                    bool is_privileged, bool is_read);
        // The same two starts as the register pages call them.
        void launch_context_bank(const char* name, uint64_t va, bool is_debug, bool is_privileged, bool is_read) {
            start_cb_operation(name, va, is_debug, is_privileged, is_read);
        }
        void launch_global(const char* name, uint16_t context_id, uint64_t va, bool is_s12, bool is_debug,
                           bool is_privileged, bool is_read) {
            start_global_operation(name, context_id, va, is_s12, is_debug, is_privileged, is_read);
        }
        // A status poll: the ACTIVE bit to return. A non-debug poll of an active record draws,
        // and one draw in ten hands the record to the owner's launch interface.
        bool maybe_fire_random_hook(bool is_debug);

        // "context_id:3-PR-VA:<16 hex digits>", "SMMU_GATS12UW-VA:...", "SMMU_SGATS1PR-VA:...".
        std::ostream& print(std::ostream& os) const;
        // "<idle>", "<unpredictable>" or the printed form.
        std::ostream& print_operation_state(std::ostream& os) const;

    private:
        bool fire_in_progress(const char* name, uint64_t va, uint16_t new_context_id);
    };

    // The trace classes, in the order the model registers them.
    struct ats_cb_operation_doesnt_exist_trace_t
        : deferred_table_trace_t<void(uint8_t, trace_fixed_length_string<200>)> {
        ats_cb_operation_doesnt_exist_trace_t() : v2_table_trace_t(v2_rows::ats_cb_operation_doesnt_exist) {}
    };
    struct ats_cb_operation_received_while_ats_in_progress_trace_t
        : deferred_table_trace_t<void(uint8_t, trace_fixed_length_string<200>)> {
        ats_cb_operation_received_while_ats_in_progress_trace_t()
            : v2_table_trace_t(v2_rows::ats_cb_operation_received_while_ats_in_progress) {}
    };
    struct ats_cb_operation_queued_trace_t : deferred_table_trace_t<void(uint8_t, uint64_t, bool, bool, bool)> {
        ats_cb_operation_queued_trace_t() : v2_table_trace_t(v2_rows::ats_cb_operation_queued) {}
    };
    struct ats_cb_atsr_read_trace_t : deferred_table_trace_t<void(uint8_t, bool, bool)> {
        ats_cb_atsr_read_trace_t() : v2_table_trace_t(v2_rows::ats_cb_atsr_read) {}
    };
    struct ats_global_operation_doesnt_exist_trace_t
        : deferred_table_trace_t<void(bool, trace_fixed_length_string<200>)> {
        ats_global_operation_doesnt_exist_trace_t()
            : v2_table_trace_t(v2_rows::ats_global_operation_doesnt_exist) {}
    };
    struct ats_global_operation_received_while_ats_in_progress_trace_t
        : deferred_table_trace_t<void(bool, uint8_t, trace_fixed_length_string<200>)> {
        ats_global_operation_received_while_ats_in_progress_trace_t()
            : v2_table_trace_t(v2_rows::ats_global_operation_received_while_ats_in_progress) {}
    };
    struct ats_global_operation_queued_trace_t
        : deferred_table_trace_t<void(bool, uint8_t, uint64_t, bool, bool, bool, bool)> {
        ats_global_operation_queued_trace_t() : v2_table_trace_t(v2_rows::ats_global_operation_queued) {}
    };
    struct ats_global_atsr_read_trace_t : deferred_table_trace_t<void(uint8_t, bool, bool)> {
        ats_global_atsr_read_trace_t() : v2_table_trace_t(v2_rows::ats_global_atsr_read) {}
    };
    // Defined and registered; nothing fires it.
    struct ats_op_started_trace_t : deferred_table_trace_t<void(uint8_t, uint64_t, bool, uint8_t, bool, bool, bool)> {
        ats_op_started_trace_t() : v2_table_trace_t(v2_rows::ats_op_started) {}
    };

    ats_t();
    ats_t(const ats_t&) = delete;
    ats_t& operator=(const ats_t&) = delete;

    void set_launch_ats_if(launch_ats_if* launch) { launch_ = launch; }
    launch_ats_if* launch_interface() const { return launch_; }
    // Every record idle, the generator restarted from the seed and the context-bank seeds drawn
    // again: the draws after a reset repeat those after construction.
    void reset();
    // Hands an operation to the launch interface, when there is one.
    void launch(ats_operation_t* operation, bool unpredictable);

    // The record of a context bank; null beyond the 128 records.
    ats_operation_t* context_bank_operation(unsigned bank) { return bank < kContextBanks ? &cb_[bank] : nullptr; }
    ats_operation_t& global_operation(bool non_secure) { return global_[non_secure ? 1 : 0]; }

    // One 32-bit rand48 draw of the engine's generator.
    uint32_t draw();
    uint64_t generator_state() const { return state_; }

    // f(source) for the nine sources in registration order.
    template <class F>
    void for_each_trace_source(F&& f) {
        f(ats_cb_operation_doesnt_exist);
        f(ats_cb_operation_received_while_ats_in_progress);
        f(ats_cb_operation_queued);
        f(ats_cb_atsr_read);
        f(ats_global_operation_doesnt_exist);
        f(ats_global_operation_received_while_ats_in_progress);
        f(ats_global_operation_queued);
        f(ats_global_atsr_read);
        f(ats_op_started);
    }

    uint32_t seed = kSeed;

private:
    launch_ats_if* launch_ = nullptr;
    uint64_t state_ = 0;

public:
    ats_cb_operation_doesnt_exist_trace_t ats_cb_operation_doesnt_exist;
    ats_cb_operation_received_while_ats_in_progress_trace_t ats_cb_operation_received_while_ats_in_progress;
    ats_cb_operation_queued_trace_t ats_cb_operation_queued;
    ats_cb_atsr_read_trace_t ats_cb_atsr_read;
    ats_global_operation_doesnt_exist_trace_t ats_global_operation_doesnt_exist;
    ats_global_operation_received_while_ats_in_progress_trace_t ats_global_operation_received_while_ats_in_progress;
    ats_global_operation_queued_trace_t ats_global_operation_queued;
    ats_global_atsr_read_trace_t ats_global_atsr_read;
    ats_op_started_trace_t ats_op_started;

private:
    ats_operation_t cb_[kContextBanks];
    ats_operation_t global_[2];  // [0] Secure, [1] Non-secure
};

// Where the engine hands an active operation; the model core implements it.
class launch_ats_if {
public:
    virtual ~launch_ats_if() = default;
    virtual void launch_ats(ats_t::ats_operation_t* operation, bool unpredictable) = 0;
};

inline std::ostream& operator<<(std::ostream& os, const ats_t::ats_operation_t& op) { return op.print(os); }

// The address-translation operation record, as the register pages name it.
using ats_operation_t = ats_t::ats_operation_t;

} // namespace SMMU
