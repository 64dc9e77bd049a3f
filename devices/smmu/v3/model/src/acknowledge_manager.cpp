#include "smmuv3/acknowledge_manager.h"

namespace smmuv3 {

void acknowledge_hazard_if::drained() {
    acknowledge_manager_t* m = bound;
    unbind();
    if (m)
        m->hazard_cleared();
}

acknowledge_manager_t::~acknowledge_manager_t() {
    delete current_;
    while (!free_conditions_.empty()) {
        delete free_conditions_.back();
        free_conditions_.pop_back();
    }
}

SMMU::condition_t& acknowledge_manager_t::get_condition() {
    if (!current_) {
        if (!free_conditions_.empty()) {
            current_ = free_conditions_.back();
            free_conditions_.pop_back();
        } else {
            current_ = new my_condition_t(this);
        }
        current_->has_value = false;
    }
    current_->generation = generation_;
    return *current_;
}

void acknowledge_manager_t::update_with_work(uint64_t value) {
    for (acknowledge_hazard_if* h : hazards_)
        if (h->try_bind(this))
            ++bound_hazards_;
    if (my_condition_t* c = current_) {
        current_ = nullptr;
        ++outstanding_;
        c->value = value;
        c->has_value = true;
        c->revoke();  // may report at once, before we go on
    }
    check_complete();
}

void acknowledge_manager_t::reset() {
    ++generation_;
    for (acknowledge_hazard_if* h : hazards_)
        h->bound = nullptr;
    bound_hazards_ = 0;
    outstanding_ = 0;
    if (my_condition_t* c = current_) {
        current_ = nullptr;
        // Its decisions go at once; its stamp is older than the generation now, so a late
        // report counts for nothing.
        c->pin_group();
        c->revoke();
    }
    all_acknowledged();
}

void acknowledge_manager_t::add_hazard(acknowledge_hazard_if* h) {
    for (acknowledge_hazard_if* x : hazards_)
        if (x == h)
            return;
    hazards_.push_back(h);
}

void acknowledge_manager_t::remove_hazard(acknowledge_hazard_if* h) {
    for (std::size_t i = 0; i < hazards_.size(); ++i)
        if (hazards_[i] == h) {
            hazards_.erase(hazards_.begin() + std::ptrdiff_t(i));
            if (h->bound == this) {
                h->bound = nullptr;
                hazard_released();
            }
            return;
        }
}

void acknowledge_manager_t::hazard_released() {
    if (bound_hazards_)
        --bound_hazards_;
    check_complete();
}

void acknowledge_manager_t::condition_released(uint64_t stamp, my_condition_t* c) {
    if (c == current_)
        return;  // revoked by the bus alone; it stays the current one
    // Every revoked condition reports, the one a reset revoked too (with the value it holds). It
    // is still the revoked one while its owner hears of it, and becomes a spare only afterwards.
    acknowledged(c->value);
    if (stamp == generation_) {
        if (outstanding_)
            --outstanding_;
        check_complete();
    }
    free_conditions_.push_back(c);
    c->has_value = false;
}

} // namespace smmuv3
