// Controls that take effect through an acknowledgement (SMMUEN against its ACK register, the
// Update flags, Service Failure Mode): a change is acknowledged once every decision taken
// under the old setting has been released and no bound hazard is still draining.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "smmu/conditions.h"

namespace smmuv3 {

class acknowledge_manager_t;

// Something that must drain before a change may be acknowledged (the PRI queue).
class acknowledge_hazard_if {
public:
    virtual ~acknowledge_hazard_if() = default;
    virtual bool is_active() = 0;
    // Binds to `m` when unbound and active.
    bool try_bind(acknowledge_manager_t* m) {
        if (bound || !is_active())
            return false;
        bound = m;
        return true;
    }
    void unbind() { bound = nullptr; }
    // The hazard has drained: unbinds and tells its manager.
    void drained();
    acknowledge_manager_t* bound = nullptr;
};

class acknowledge_manager_t {
public:
    class my_condition_t : public SMMU::condition_t {
    public:
        explicit my_condition_t(acknowledge_manager_t* o) : owner(o) {}
        // A condition that an update revoked names the value the decisions under it were taken with.
        std::ostream& print(std::ostream& os) const override {
            if (has_value)
                os << "previous-value-";
            return owner->print_value(os, has_value, value);
        }
        void revoke_completed() override { owner->condition_released(generation, this); }

        acknowledge_manager_t* owner;
        uint64_t generation = 0;
        uint64_t value = 0;
        bool has_value = false;
    };

    acknowledge_manager_t() = default;
    virtual ~acknowledge_manager_t();
    acknowledge_manager_t(const acknowledge_manager_t&) = delete;
    acknowledge_manager_t& operator=(const acknowledge_manager_t&) = delete;

    // The condition a translation made now depends on.
    SMMU::condition_t& get_condition();
    // The control changed; `value` comes back in acknowledged(). With no hazard to bind and no
    // condition to revoke, only the completion test is left, which stays inline.
    void update(uint64_t value) {
        if (hazards_.empty() && !current_)
            return check_complete();
        update_with_work(value);
    }
    // Forgets everything outstanding and acknowledges at once.
    void reset();
    void add_hazard(acknowledge_hazard_if* h);
    // A hazard that goes before its manager leaves it (released if it was bound).
    void remove_hazard(acknowledge_hazard_if* h);
    void hazard_released();
    // The PRI queue's name for it: a bound hazard has drained.
    void hazard_cleared() { hazard_released(); }
    void check_complete() {
        if (outstanding_ == 0 && bound_hazards_ == 0)
            all_acknowledged();
    }
    void condition_released(uint64_t stamp, my_condition_t* c);

    uint32_t outstanding() const { return outstanding_; }
    uint32_t bound_hazards() const { return bound_hazards_; }
    uint64_t generation() const { return generation_; }
    bool has_current() const { return current_ != nullptr; }
    std::size_t spare_conditions() const { return free_conditions_.size(); }

protected:
    // Called whenever nothing is outstanding at a completion point; may run twice for one
    // change, so implementations act only on a real change.
    virtual void all_acknowledged() = 0;
    virtual std::ostream& print_value(std::ostream& os, bool has_value, uint64_t value) const = 0;
    // Once per revoked condition when its last dependant is gone.
    virtual void acknowledged(uint64_t value) = 0;

private:
    void update_with_work(uint64_t value);
    std::vector<my_condition_t*> free_conditions_;
    my_condition_t* current_ = nullptr;
    uint64_t generation_ = 0;
    uint32_t bound_hazards_ = 0;
    std::vector<acknowledge_hazard_if*> hazards_;
    uint32_t outstanding_ = 0;
};

// The condition under which the model's decisions stand while it is out of Service Failure
// Mode: entering the mode revokes it, and the mode is in force once it is acknowledged.
class service_mode_failure_condition_t : public acknowledge_manager_t {
public:
    // True from the acknowledgement of an entry until the next reset.
    bool in_force() const { return in_force_; }
    bool entering() const { return entering_; }
    uint32_t completions() const { return completions_; }
    void enter() {
        entering_ = true;
        update(0);
    }
    void reset_mode() {
        entering_ = false;
        in_force_ = false;
        reset();
    }

protected:
    void all_acknowledged() override {
        if (entering_ && !in_force_) {
            in_force_ = true;
            ++completions_;
        }
    }
    std::ostream& print_value(std::ostream& os, bool, uint64_t) const override { return os << "SFM"; }
    void acknowledged(uint64_t) override {}

private:
    bool entering_ = false;
    bool in_force_ = false;
    uint32_t completions_ = 0;
};

} // namespace smmuv3
