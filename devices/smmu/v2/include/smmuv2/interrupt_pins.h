// The SMMUv2 model's interrupt outputs: up to 256 context pins, each high while some context bank
// drives it; a combined context pin per world, high while some bank of that world drives a pin;
// the global fault and global configuration pins of both worlds. Each change is traced, then
// driven. Every start of a bank counts one driver more, every stop one less. A pin's world is the
// world of the banks that drive it, counted per driving bank, so a bank that drives a pin of another
// number (an interrupt index) is counted in its own world and a bank moved between the worlds moves
// its count with it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "mfw/standard_ports.h"
#include "smmuv2/deferred_trace.h"
#include "smmuv2/trace_rows.h"

namespace SMMU {

class interrupt_pins_t {
public:
    SMMUV2_INTERRUPT_PIN_TRACE_CLASSES(SMMUV2_NAME_TRACE_CLASS)
    static constexpr unsigned kPins = 256;

    // The number of context pins (at most 256) and where levels are driven.
    void set_pin_wiggle(uint32_t pins, smmu_output_pin_wiggle_if* wiggle);
    void set_global_interrupt(bool non_secure, bool level);
    void set_global_configuration_interrupt(bool non_secure, bool level);
    // A bank starts or stops driving a pin; each start counts, as each stop.
    void context_bank_interrupt_request(uint16_t bank, uint32_t pin, bool asserting);
    // SMMU_SCR1.NSNUMCBO (8 bits): banks below it are Non-secure.
    void set_non_secure_context_bank_count(uint8_t count);
    // The first call drives every output low once; every call checks.
    void drive_initial_pin_states();
    // Throws "Interrupt pin check failed\n" when the counts disagree with the drivers.
    void check() const;
    std::ostream& print(std::ostream& os) const;

    bool context_pin_level(uint32_t pin) const { return pin < kPins && total(pin) != 0; }
    bool combined_level(bool non_secure) const { return driven_[non_secure] != 0; }
    uint32_t driven_count(bool non_secure) const { return driven_[non_secure]; }

    smmu_context_interrupt_pin_drivers_t smmu_irpt_context_interrupt_pin_drivers{
        v2_rows::smmu_irpt_context_interrupt_pin_drivers};
    smmu_context_interrupt_pin_t smmu_irpt_context_interrupt_pin{v2_rows::smmu_irpt_context_interrupt_pin};
    smmu_combined_context_interrupt_pin_t smmu_irpt_combined_context_interrupt_pin{
        v2_rows::smmu_irpt_combined_context_interrupt_pin};
    smmu_xgirpt_t smmu_iprt_xgirpt{v2_rows::smmu_iprt_xgirpt};
    smmu_xgcfgirpt_t smmu_irpt_xgcfgirpt{v2_rows::smmu_irpt_xgcfgirpt};

    template <class F>
    void for_each_trace_source(F&& f) {
        f(smmu_irpt_context_interrupt_pin_drivers);
        f(smmu_irpt_context_interrupt_pin);
        f(smmu_irpt_combined_context_interrupt_pin);
        f(smmu_iprt_xgirpt);
        f(smmu_irpt_xgcfgirpt);
    }

private:
    uint32_t total(uint32_t pin) const { return drivers_[pin][0] + drivers_[pin][1]; }
    bool bank_is_non_secure(uint32_t bank) const { return bank < non_secure_banks_; }
    // Pins with a driver of each world, from the banks' own records.
    void recount(uint32_t (&count)[2]) const;
    void combined_changed(bool non_secure, bool level);

    uint32_t pins_ = 0;
    smmu_output_pin_wiggle_if* wiggle_ = nullptr;
    bool first_reset_ = true;
    static uint32_t request_key(uint32_t bank, uint32_t pin) { return (bank << 8) | pin; }
    uint32_t drivers_[kPins][2] = {};  // per pin: starts of the Secure [0] and Non-secure [1] world's banks
    std::map<uint32_t, uint32_t> requests_;  // per bank and pin (request_key): its starts not yet stopped
    bool global_[2] = {};
    bool configuration_[2] = {};
    uint32_t driven_[2] = {};  // pins with a driver of that world
    uint32_t non_secure_banks_ = 0xFFFFFFFF;

};

// A row of output lines a pin bundle drives: the line at `index` goes to `level`.
class signal_array_if {
public:
    virtual ~signal_array_if() = default;
    virtual void set_level(unsigned index, bool level) = 0;
};

// Signal ports as a signal array: line i is port i; a level beyond the ports drives nothing, and a
// port nobody connected goes nowhere.
class signal_port_array_t final : public signal_array_if {
public:
    explicit signal_port_array_t(unsigned count) {
        ports_.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            ports_.emplace_back(new mfw::Signal);
    }
    unsigned size() const { return unsigned(ports_.size()); }
    mfw::Signal& port(unsigned index) { return *ports_.at(index); }
    void set_level(unsigned index, bool level) override {
        if (index < ports_.size())
            ports_[index]->setValue(level ? mfw::Signal::Set : mfw::Signal::Clear);
    }

private:
    std::vector<std::unique_ptr<mfw::Signal>> ports_;
};

// The model's outputs over seven signal arrays, in this order: SMMU_gCfgIrpt, SMMU_NSgCfgIrpt,
// SMMU_gIrpt, SMMU_NSgIrpt, the context pins, the Secure and the Non-secure combined context pin.
// A context pin is its own line of the context array; every other output is line 0 of its
// array. An array left out drives nothing.
class default_pin_bundle_t final : public smmu_output_pin_wiggle_if {
public:
    enum slot_t : unsigned {
        kConfigurationSecure,
        kConfigurationNonSecure,
        kGlobalSecure,
        kGlobalNonSecure,
        kContext,
        kCombinedSecure,
        kCombinedNonSecure,
        kSlots
    };
    default_pin_bundle_t() = default;
    explicit default_pin_bundle_t(signal_array_if* const (&signals)[kSlots]) {
        for (unsigned i = 0; i < kSlots; ++i)
            signals_[i] = signals[i];
    }
    void set(slot_t slot, signal_array_if* signals) { signals_[slot] = signals; }
    signal_array_if* get(slot_t slot) const { return signals_[slot]; }

    void wiggle_context_interrupt(unsigned int pin, bool level) override { drive(kContext, pin, level); }
    void wiggle_combined_context_interrupt(bool non_secure, bool level) override {
        drive(non_secure ? kCombinedNonSecure : kCombinedSecure, 0, level);
    }
    void wiggle_global_configuration_interrupt(bool non_secure, bool level) override {
        drive(non_secure ? kConfigurationNonSecure : kConfigurationSecure, 0, level);
    }
    void wiggle_global_interrupt(bool non_secure, bool level) override {
        drive(non_secure ? kGlobalNonSecure : kGlobalSecure, 0, level);
    }

private:
    void drive(slot_t slot, unsigned index, bool level) {
        if (signal_array_if* s = signals_[slot])
            s->set_level(index, level);
    }
    signal_array_if* signals_[kSlots] = {};
};

}  // namespace SMMU
