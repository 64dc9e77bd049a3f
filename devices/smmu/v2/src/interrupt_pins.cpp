/*
 * Turns interrupt requests from context banks and the global fault logic into pin levels, sending
 * changes to trace sources and, if one is set, to the wiggle target. Requests are kept per bank
 * and pin; from them come driver counts per pin and world, and from those the number of driven
 * pins per world. The three must agree, which check() tests in part by recounting from the
 * requests.
 */
#include "smmuv2/interrupt_pins.h"

#include <iomanip>
#include <stdexcept>

namespace SMMU {

// The count is capped at kPins because it bounds the loops that drive and print the pins. Requests
// are tested against kPins itself, not this count.
void interrupt_pins_t::set_pin_wiggle(uint32_t pins, smmu_output_pin_wiggle_if* wiggle) {
    pins_ = pins < kPins ? pins : kPins;
    wiggle_ = wiggle;
}

void interrupt_pins_t::set_global_interrupt(bool ns, bool level) {
    if (global_[ns] == level)
        return;
    smmu_iprt_xgirpt.fire(ns, level);
    // Stored before the target is called, so a call back in with the same level returns at the
    // first test.
    global_[ns] = level;
    if (wiggle_)
        wiggle_->wiggle_global_interrupt(ns, level);
}

void interrupt_pins_t::set_global_configuration_interrupt(bool ns, bool level) {
    if (configuration_[ns] == level)
        return;
    smmu_irpt_xgcfgirpt.fire(ns, level);
    configuration_[ns] = level;
    if (wiggle_)
        wiggle_->wiggle_global_configuration_interrupt(ns, level);
}

void interrupt_pins_t::combined_changed(bool ns, bool level) {
    smmu_irpt_combined_context_interrupt_pin.fire(ns, level);
    if (wiggle_)
        wiggle_->wiggle_combined_context_interrupt(ns, level);
}

void interrupt_pins_t::context_bank_interrupt_request(uint16_t bank, uint32_t pin, bool asserting) {
    // The pin indexes the driver counts: one beyond them drives nothing.
    if (pin >= kPins)
        return;
    const uint32_t key = request_key(bank, pin);
    if (asserting) {
        ++requests_[key];
    } else {
        // A stop with no start of this bank's on the pin would take a driver from nobody.
        const auto it = requests_.find(key);
        if (it == requests_.end())
            return;
        if (--it->second == 0)
            requests_.erase(it);
    }
    const bool w = bank_is_non_secure(bank);
    uint32_t& n = drivers_[pin][w];
    // Taken before n changes, since n refers into the driver counts. The pin itself moves only
    // when the total over both worlds leaves or reaches zero.
    const uint32_t before = total(pin);
    n = asserting ? n + 1 : n - 1;
    smmu_irpt_context_interrupt_pin_drivers.fire(bank, uint16_t(pin), uint16_t(total(pin)), asserting);
    if ((before == 0) != (total(pin) == 0)) {
        smmu_irpt_context_interrupt_pin.fire(uint16_t(pin), asserting);
        if (wiggle_)
            wiggle_->wiggle_context_interrupt(pin, asserting);
    }
    // The world's count moves when this world's drivers of the pin start or end.
    if (asserting && n == 1) {
        if (driven_[w]++ == 0)
            combined_changed(w, true);
    } else if (!asserting && n == 0) {
        if (--driven_[w] == 0)
            combined_changed(w, false);
    }
}

void interrupt_pins_t::recount(uint32_t (&count)[2]) const {
    // Flags and not counts: two banks of one world on the same pin add one. The key holds the pin
    // in its low eight bits and the bank above them.
    bool per_pin[kPins][2] = {};
    for (const auto& r : requests_)
        per_pin[r.first & 0xFF][bank_is_non_secure(r.first >> 8)] = true;
    count[0] = count[1] = 0;
    for (uint32_t p = 0; p < kPins; ++p)
        for (unsigned w = 0; w < 2; ++w)
            count[w] += per_pin[p][w];
}

void interrupt_pins_t::set_non_secure_context_bank_count(uint8_t count) {
    non_secure_banks_ = count;
    // Every driving bank's starts are counted again in its new world.
    for (auto& d : drivers_)
        d[0] = d[1] = 0;
    // Moving a bank between worlds leaves each pin's total as it was, so only the combined
    // interrupts can change below.
    for (const auto& r : requests_)
        drivers_[r.first & 0xFF][bank_is_non_secure(r.first >> 8)] += r.second;
    uint32_t fresh[2];
    recount(fresh);
    for (unsigned w = 0; w < 2; ++w) {
        if ((driven_[w] != 0) != (fresh[w] != 0))
            combined_changed(w != 0, fresh[w] != 0);
        driven_[w] = fresh[w];
    }
    check();
}

void interrupt_pins_t::drive_initial_pin_states() {
    // Without a target the first-reset flag stays set, so a later call with one still drives the
    // pins low, once.
    if (first_reset_ && wiggle_) {
        first_reset_ = false;
        for (uint32_t i = 0; i < pins_; ++i) {
            smmu_irpt_context_interrupt_pin.fire(uint16_t(i), false);
            wiggle_->wiggle_context_interrupt(i, false);
        }
        wiggle_->wiggle_combined_context_interrupt(false, false);
        wiggle_->wiggle_combined_context_interrupt(true, false);
        for (bool ns : {false, true}) {
            smmu_irpt_xgcfgirpt.fire(ns, false);
            wiggle_->wiggle_global_configuration_interrupt(ns, false);
        }
        for (bool ns : {false, true}) {
            smmu_iprt_xgirpt.fire(ns, false);
            wiggle_->wiggle_global_interrupt(ns, false);
        }
    }
    check();
}

void interrupt_pins_t::check() const {
    uint32_t fresh[2];
    recount(fresh);
    // Compares the driven-pin counts per world, not the individual driver counts.
    if (fresh[0] != driven_[0] || fresh[1] != driven_[1])
        throw std::runtime_error("Interrupt pin check failed\n");
}

std::ostream& interrupt_pins_t::print(std::ostream& os) const {
    os << "Interrupt pins:-\n"
       << "    SMMU_gCfgIrpt [    secure] : " << configuration_[0] << "\n"
       << "    SMMU_gCfgIrpt [non-secure] : " << configuration_[1] << "\n"
       << "    SMMU_gIrpt    [    secure] : " << global_[0] << "\n"
       << "    SMMU_gIrpt    [non-secure] : " << global_[1] << "\n";
    for (uint32_t i = 0; i < pins_; ++i) {
        os << "    context pin   [       " << std::setw(3) << i << "] : " << total(i)
           << (total(i) ? " drivers asserted\n" : "\n");
    }
    os << "Count of     secure context pins driven : " << driven_[0] << "\n"
       << "Count of non-secure context pins driven : " << driven_[1] << "\n";
    check();
    return os;
}

}  // namespace SMMU
