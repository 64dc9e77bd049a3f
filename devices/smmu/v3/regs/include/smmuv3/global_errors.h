// One security state's global errors: SMMU_(S_)GERROR, SMMU_(S_)GERRORN and
// SMMU_(S_)GERROR_REASON. An error is active while its GERROR bit differs from its GERRORN bit;
// the model activates one by inverting the GERROR bit, software acknowledges it by writing
// GERRORN to match. The values live in the register bank's storage of the three rows.
#pragma once

#include <cstdint>

#include "smmu/print_base.h"
#include "smmu/trace_classes.h"
#include "smmuv3/register_access.h"

namespace smmuv3 {

// The interrupt of one GERROR register set (the interrupt generators, later).
class msi_generator_if {
public:
    virtual ~msi_generator_if() = default;
    virtual void request_interrupt() = 0;
};

// Told when software acknowledges one error bit, or toggles it without an active error.
class ack_gerror_if {
public:
    virtual ~ack_gerror_if() = default;
    virtual void gerror_acknowledged(bool non_secure) = 0;
    virtual void gerror_bad_acknowledge(bool non_secure) = 0;
};

// The listeners of the three errors a queue owns: the command queue's CMDQ_ERR, the event
// queue's EVENTQ_ABT_ERR and the PRI queue's PRIQ_ABT_ERR.
class ack_gerror_CMDQ_ERR_if : public ack_gerror_if {
public:
    // Software acknowledged CMDQ_ERR of that security state, or toggled it while none was active.
    virtual void gerror_CMDQ_ERR_acknowledged(bool non_secure) = 0;
    virtual void gerror_CMDQ_ERR_bad_acknowledge(bool non_secure) = 0;
    void gerror_acknowledged(bool non_secure) final { gerror_CMDQ_ERR_acknowledged(non_secure); }
    void gerror_bad_acknowledge(bool non_secure) final { gerror_CMDQ_ERR_bad_acknowledge(non_secure); }
};
class ack_gerror_EVENTQ_ABT_ERR_if : public ack_gerror_if {
public:
    // Software acknowledged an active EVENTQ_ABT_ERR.
    virtual void ack_eventq_abt_err() = 0;
    void gerror_acknowledged(bool) final { ack_eventq_abt_err(); }
};
class ack_gerror_PRIQ_ABT_ERR_if : public ack_gerror_if {};

// What the queues see of their state's global errors: raising their own error and naming who
// hears its acknowledge.
class gerror_if {
public:
    virtual ~gerror_if() = default;
    virtual void raise_SFM_ERR(unsigned reason) = 0;
    virtual void raise_EVENTQ_ABT_ERR(unsigned reason) = 0;
    virtual void raise_CMDQ_ERR(unsigned reason) = 0;
    virtual void raise_PRIQ_ABT_ERR(unsigned reason) = 0;
    // Each only stores the listener (no unit listens to SFM_ERR and the MSI bits).
    virtual void set_ack_SFM_ERR(ack_gerror_if* l) = 0;
    virtual void set_ack_MSI_GERROR_ABT_ERR(ack_gerror_if* l) = 0;
    virtual void set_ack_MSI_EVENTQ_ABT_ERR(ack_gerror_if* l) = 0;
    virtual void set_ack_MSI_CMDQ_ABT_ERR(ack_gerror_if* l) = 0;
    virtual void set_ack_EVENTQ_ABT_ERR(ack_gerror_EVENTQ_ABT_ERR_if* l) = 0;
    virtual void set_ack_CMDQ_ERR(ack_gerror_CMDQ_ERR_if* l) = 0;
    virtual void set_ack_MSI_PRIQ_ABT_ERR(ack_gerror_if* l) = 0;
    virtual void set_ack_PRIQ_ABT_ERR(ack_gerror_PRIQ_ABT_ERR_if* l) = 0;
    // The names the queues use for their own errors.
    void raise_eventq_abt_err(unsigned reason) { raise_EVENTQ_ABT_ERR(reason); }
    void raise_priq_abt_err(unsigned reason) { raise_PRIQ_ABT_ERR(reason); }
    void set_eventq_abt_err_handler(ack_gerror_EVENTQ_ABT_ERR_if* l) { set_ack_EVENTQ_ABT_ERR(l); }
    void set_priq_abt_err_handler(ack_gerror_PRIQ_ABT_ERR_if* l) { set_ack_PRIQ_ABT_ERR(l); }
};

// What the MSI generators see of their state's errors.
class report_msi_abort_if {
public:
    virtual ~report_msi_abort_if() = default;
    virtual bool msis_supported() const = 0;
    // The interrupt kind of the generator whose MSI aborted (0 "s_eventq" ... 11 "ras_cri").
    virtual void report_msi_abort(uint32_t kind) = 0;
};

namespace gerror_sources {
extern const SMMU::value_list_t which;
extern const SMMU::trace_source_row_t gerror_inverted, gerrorn_acknowledge, warning_gerrorn_bad_acknowledge;
} // namespace gerror_sources

class gerror_t : public report_msi_abort_if, public gerror_if, public qzs::print_base<gerror_t> {
public:
    enum bit_t : unsigned {
        CMDQ_ERR = 0, EVENTQ_ABT_ERR = 2, PRIQ_ABT_ERR = 3, MSI_CMDQ_ABT_ERR = 4, MSI_EVENTQ_ABT_ERR = 5,
        MSI_PRIQ_ABT_ERR = 6, MSI_GERROR_ABT_ERR = 7, SFM_ERR = 8,
    };
    // The kinds of the three trace sources, in their order.
    struct tracer_t {
        using gerror_inverted_trace_t = SMMU::table_trace_t<void(uint32_t, uint32_t, uint8_t, bool, bool)>;
        using gerrorn_acknowledge_trace_t = SMMU::table_trace_t<void(uint8_t)>;
        using warning_gerrorn_bad_acknowledge_trace_t = SMMU::table_trace_t<void(uint8_t)>;
    };
    using inverted_trace_t = tracer_t::gerror_inverted_trace_t;
    using which_trace_t = tracer_t::gerrorn_acknowledge_trace_t;

    explicit gerror_t(bool non_secure);
    gerror_t(const gerror_t&) = delete;
    gerror_t& operator=(const gerror_t&) = delete;

    // The storage of GERROR, GERRORN and GERROR_REASON; a GERRORN change is the acknowledge.
    void attach(register_storage_t* gerror, register_storage_t* gerrorn, register_storage_t* reason);
    // From the identification registers: MSI, PRI, SMMU_IDR3 bit 13.
    void configure(bool msis, bool pri, bool reason_present) {
        msis_ = msis;
        pri_ = pri;
        reason_present_ = reason_present;
    }
    void set_msi_generator(msi_generator_if* g) { generator_ = g; }
    void set_register_observer(register_changed_monitor_if* m) { observer_ = m; }
    // The listener of one error bit (no unit listens to SFM_ERR and the MSI bits).
    void set_ack(bit_t b, ack_gerror_if* l) { listeners_[b & 15] = l; }
    void set_ack_SFM_ERR(ack_gerror_if* l) override { set_ack(SFM_ERR, l); }
    void set_ack_MSI_GERROR_ABT_ERR(ack_gerror_if* l) override { set_ack(MSI_GERROR_ABT_ERR, l); }
    void set_ack_MSI_EVENTQ_ABT_ERR(ack_gerror_if* l) override { set_ack(MSI_EVENTQ_ABT_ERR, l); }
    void set_ack_MSI_CMDQ_ABT_ERR(ack_gerror_if* l) override { set_ack(MSI_CMDQ_ABT_ERR, l); }
    void set_ack_EVENTQ_ABT_ERR(ack_gerror_EVENTQ_ABT_ERR_if* l) override { set_ack(EVENTQ_ABT_ERR, l); }
    void set_ack_CMDQ_ERR(ack_gerror_CMDQ_ERR_if* l) override { set_ack(CMDQ_ERR, l); }
    void set_ack_MSI_PRIQ_ABT_ERR(ack_gerror_if* l) override { set_ack(MSI_PRIQ_ABT_ERR, l); }
    void set_ack_PRIQ_ABT_ERR(ack_gerror_PRIQ_ABT_ERR_if* l) override { set_ack(PRIQ_ABT_ERR, l); }

    bool non_secure() const { return non_secure_; }
    bool reason_present() const { return reason_present_; }
    uint32_t gerror() const { return uint32_t(gerror_->get()); }
    uint32_t gerrorn() const { return uint32_t(gerrorn_->get()); }
    uint32_t reason() const { return uint32_t(reason_->get()); }
    bool active(bit_t b) const { return ((gerror() ^ gerrorn()) >> b) & 1; }

    // Clears the three registers; the observer hears each that was not 0.
    void reset();
    // Activates one error (reason 0 or 1): the GERROR bit is inverted unless already active.
    void invert_gerror_bit(unsigned bit, unsigned reason);
    void raise_SFM_ERR(unsigned reason) override { invert_gerror_bit(SFM_ERR, reason); }
    void raise_EVENTQ_ABT_ERR(unsigned reason) override { invert_gerror_bit(EVENTQ_ABT_ERR, reason); }
    void raise_CMDQ_ERR(unsigned reason) override { invert_gerror_bit(CMDQ_ERR, reason); }
    void raise_PRIQ_ABT_ERR(unsigned reason) override {
        if (non_secure_ && pri_)
            invert_gerror_bit(PRIQ_ABT_ERR, reason);
    }
    // Software's GERRORN value: SFM_ERR keeps its value, the other bits are stored.
    void write_gerrorn(uint32_t value);
    // A bus write of GERRORN is stored and traced before its acknowledgements: between these
    // two calls a change is only stored, and update_gerrorn then acknowledges or reports it.
    void hold_gerrorn_update() {
        held_ = true;
        held_value_ = gerrorn();
    }
    void update_gerrorn();

    // report_msi_abort_if
    bool msis_supported() const override { return msis_; }
    void report_msi_abort(uint32_t kind) override;

    tracer_t::gerror_inverted_trace_t inverted_trace{gerror_sources::gerror_inverted};
    tracer_t::gerrorn_acknowledge_trace_t acknowledge_trace{gerror_sources::gerrorn_acknowledge};
    tracer_t::warning_gerrorn_bad_acknowledge_trace_t bad_acknowledge_trace{
        gerror_sources::warning_gerrorn_bad_acknowledge};

    // Register offsets and names, for the observer.
    uint32_t offset(unsigned which) const;  // 0 GERROR, 1 GERRORN, 2 GERROR_REASON
    const char* name(unsigned which) const;

private:
    void gerrorn_changed(uint32_t old_value, uint32_t new_value);
    void notify(unsigned which, uint32_t value);

    register_storage_t* gerror_ = nullptr;
    register_storage_t* gerrorn_ = nullptr;
    register_storage_t* reason_ = nullptr;
    register_changed_monitor_if* observer_ = nullptr;
    msi_generator_if* generator_ = nullptr;
    ack_gerror_if* listeners_[16] = {};
    bool non_secure_;
    bool held_ = false;
    uint32_t held_value_ = 0;
    bool msis_ = false, pri_ = false, reason_present_ = false;
};

} // namespace smmuv3
