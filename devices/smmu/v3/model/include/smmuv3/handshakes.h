// The two handshakes through which software changes what translations in flight depend on:
// SMMUEN of SMMU_(S_)CR0 acknowledged in SMMU_(S_)CR0ACK, and the Update flag of SMMU_(S_)GBPA,
// SMMU_(S_)GMPAM and SMMU_(S_)GBPMPAM. The new value is stored at once; the acknowledge follows
// once every decision taken under the old value has been released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "smmu/trace_classes.h"
#include "smmuv3/acknowledge_manager.h"
#include "smmuv3/register_access.h"

namespace smmuv3 {

namespace handshake_sources {
extern const SMMU::trace_source_row_t smmuen_write, smmuen_update, smmuen_old_set;
extern const SMMU::trace_source_row_t update_write, update_update, update_old_set;
} // namespace handshake_sources

// Where suspect programming is explained (the model's warning stream).
class warnings_if {
public:
    virtual ~warnings_if() = default;
    virtual bool warnings_wanted() = 0;
    virtual std::ostream& warning_stream() = 0;
};

// An acknowledge manager whose "all acknowledged" may be reported twice for one change (once from
// inside the revoke, once at the end of the update).
class handshake_base_t : public acknowledge_manager_t {
public:
    uint32_t outstanding_sets() const { return outstanding(); }
    // The handshakes' names for the manager's two reports.
    void acknowledge() { all_acknowledged(); }
    void old_set_complete(uint64_t old_value) { acknowledged(old_value); }

protected:
    // True while a change waits for its acknowledge (the Update flags act once per change).
    bool pending_ = false;
    // Old sets are still counted as outstanding while one of them reports its completion.
    bool sets_outstanding() const { return outstanding() != 0; }
};

// SMMUEN of one security state: the controlled register (SMMU_CR0 or SMMU_S_CR0) and its
// acknowledge register, both storage of the register bank.
class generic_smmuen_t final : public handshake_base_t {
public:
    using write_trace_t = SMMU::table_trace_t<void(bool, bool)>;
    using update_trace_t = SMMU::table_trace_t<void(bool)>;
    using old_set_trace_t = SMMU::table_trace_t<void(bool, bool)>;

    generic_smmuen_t();
    // Stores the registers, clears the target and names the three sources after REG and ACK.
    void set_up(const char* reg, const char* ack, register_storage_t* controlled, register_storage_t* acknowledge);
    // The change thunk on the controlled register.
    void on_controlled_register_changed();
    // A reset: a new generation, nothing outstanding, the target acknowledged, then false.
    void reset_pair();
    bool target() const { return target_; }
    const char* name() const { return reg_.c_str(); }

    write_trace_t write_trace{handshake_sources::smmuen_write};
    update_trace_t update_trace{handshake_sources::smmuen_update};
    old_set_trace_t old_set_trace{handshake_sources::smmuen_old_set};

protected:
    void all_acknowledged() override;
    std::ostream& print_value(std::ostream& os, bool has_value, uint64_t value) const override;
    void acknowledged(uint64_t value) override;

private:
    register_storage_t* controlled_ = nullptr;
    register_storage_t* ack_ = nullptr;
    bool target_ = false;
    std::string reg_, ack_name_;
};

// One register with an Update flag (bit 31), its storage in the register bank.
class reg_with_Update_base_t final : public handshake_base_t {
public:
    using write_trace_t = SMMU::table_trace_t<void(uint32_t, uint32_t)>;
    using update_trace_t = SMMU::table_trace_t<void(uint32_t)>;
    using old_set_trace_t = SMMU::table_trace_t<void(uint32_t, bool)>;

    reg_with_Update_base_t();
    // Registers the change thunk on the storage and names the sources after the row's register.
    // `explain_unpredictable`: a write that leaves Update clear is warned of (GBPA only).
    void set_up(const register_row_t& row, register_storage_t* storage, bool explain_unpredictable);
    void set_warnings(warnings_if* w) { warning_streams = w; }
    // The reset-time setting: the manager reset (lowering an Update still pending), the value
    // stored, Update cleared, no warning.
    // With `stored_by_reset` the value is the one the register file's reset stored: that reset's
    // change runs the change hook once, as a write's would, against the freshly reset manager.
    void set_at_reset(uint32_t value, bool stored_by_reset = false);
    // While the register file resets, changes only store.
    void set_resetting(bool on) { resetting_ = on; }
    const register_row_t& row() const { return *row_; }
    uint32_t value() const { return uint32_t(storage_->get()); }

    // The storage's change, packed (old value in bits 31:0, new in bits 63:32), as the change
    // thunk hands it on.
    void data_changed(uint64_t packed) { on_value_changed(uint32_t(packed), uint32_t(packed >> 32)); }
    // The register for a condition of the manager: the value it holds, else the current one.
    std::ostream& print_condition_value(std::ostream& os, bool holds_old_value, uint64_t value) const {
        return print_value(os, holds_old_value, value);
    }

    write_trace_t write_trace{handshake_sources::update_write};
    update_trace_t update_trace{handshake_sources::update_update};
    old_set_trace_t old_set_trace{handshake_sources::update_old_set};
    // Where a write that left Update clear is explained (none: never).
    warnings_if* warning_streams = nullptr;
    // While set, a stored value with Update clear is not explained: the reset-time setting and
    // the model's own lowering of Update.
    bool suppress_update_warning = false;

protected:
    void all_acknowledged() override;
    std::ostream& print_value(std::ostream& os, bool has_value, uint64_t value) const override;
    void acknowledged(uint64_t value) override;

private:
    // The Update check, the thunk on the register's own storage: every change of the value.
    static void value_changed(void* self, uint64_t old_value, uint64_t new_value);
    void on_value_changed(uint32_t old_value, uint32_t new_value);
    // A set of transactions that used the old value completed.
    void old_set_completed(uint32_t old_value);
    const register_row_t* row_ = nullptr;
    register_storage_t* storage_ = nullptr;
    bool explain_ = false;
    bool resetting_ = false;
    bool reset_changed_ = false;  // the register file's reset changed the value, from reset_from_
    uint32_t reset_from_ = 0;
    std::string name_;
};

} // namespace smmuv3
