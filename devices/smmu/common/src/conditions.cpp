#include "smmu/conditions.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "vqm/environment.h"

namespace SMMU {

namespace {
constexpr const char* kPoolSizeVariable = "KELVANE_SMMU_CONDITIONS_POOL_SIZE";
constexpr uint32_t kDefaultPoolSize = 1000;

uint32_t g_capacity = kDefaultPoolSize;

using group_t = condition_t::ConditionRemapDecisionGroup;

struct group_pool_t {
    std::vector<group_t*> groups;
    ~group_pool_t() {
        while (!groups.empty()) {
            delete groups.back();
            groups.pop_back();
        }
    }
};
thread_local std::unique_ptr<group_pool_t> t_pool;

uint32_t read_capacity() {
    std::string text;
    if (!VQMEnvironmentVariables::get_env_optional(kPoolSizeVariable, text, true))
        return kDefaultPoolSize;
    uint32_t capacity = 0;
    std::string error;
    // Text that is no number counts as 0, quietly: one spare group.
    return parse_pool_size(text, capacity, error) ? capacity : 1;
}

group_pool_t& pool() {
    if (!t_pool) {
        t_pool.reset(new group_pool_t);
        g_capacity = read_capacity();
    }
    return *t_pool;
}
} // namespace

bool parse_pool_size(const std::string& text, uint32_t& capacity, std::string& error) {
    // strtoull would wrap a minus sign into a huge count; blanks and "+" it reads as C does.
    const size_t first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string::npos || text[first] == '-') {
        error = "\"" + text + "\" is not a number";
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (end == text.c_str() || *end != '\0') {
        error = "\"" + text + "\" is not a number";
        return false;
    }
    if (errno == ERANGE || v > 0xFFFFFFFFull) {
        error = "\"" + text + "\" is larger than 4294967295";
        return false;
    }
    capacity = v == 0 ? 1 : uint32_t(v);
    return true;
}

// ---- group ----

void group_t::completion_step() {
    ++busy;
    revokeAll();
    if (is_free() && revoked) {
        revoked = false;
        condition->revoke_completed();
    }
    --busy;
}

void group_t::recycle_step() {
    if (!is_detached() || busy != 0 || pooled)
        return;
    // Revoking may report the group idle again; the busy mark keeps that from recycling it twice.
    ++busy;
    revokeAll();
    --busy;
    if (!is_free() || deferral_pending || pooled)
        return;
    group_pool_t& p = pool();
    pooled = true;
    if (p.groups.size() >= g_capacity)
        delete this;
    else
        p.groups.push_back(this);
}

void group_t::completion_then_recycle() {
    if (revoked && condition)
        completion_step();
    if (is_detached() && busy == 0)
        recycle_step();
}

void group_t::release_hold() {
    if (--holds == 0)
        completion_then_recycle();
}

void group_t::all_decisions_released() {
    if (pooled)
        return;
    completion_then_recycle();
}

void group_t::finish_deferred_revoke() {
    deferral_pending = false;
    ++busy;
    revokeAll();
    --busy;
    completion_then_recycle();
}

void group_t::hand_to_deferral_owner() {
    for (std::size_t i = 0; i < listeners.size(); ++i)
        if (revoke_notifiee_if* n = listeners[i]->revoke_notifiee)
            n->notify_revoke();
    if (!deferral_pending) {
        deferral_pending = true;
        deferral_owner->defer(this);
    }
}

// ---- condition ----

condition_t::condition_t() {
    if (t_pool && !t_pool->groups.empty()) {
        group_ = t_pool->groups.back();
        t_pool->groups.pop_back();
    } else {
        group_ = new group_t;
    }
    group_->pooled = false;
    group_->condition = this;
    group_->holds = 0;
    group_->deferral_pending = false;
    group_->revoked = false;
    group_->deferral_owner = nullptr;
}

condition_t::~condition_t() {
    group_t* g = group_;
    g->condition = nullptr;
    if (g->deferral_owner)
        g->hand_to_deferral_owner();
    else if (g->busy == 0)
        g->recycle_step();
}

void condition_t::revoke_steps(bool completion_needs_mark) {
    group_t* g = group_;  // the hook may destroy this condition
    if (g->deferral_owner) {
        g->hand_to_deferral_owner();
        return;
    }
    if (g->condition && (!completion_needs_mark || g->revoked)) {
        g->completion_step();
        if (g->condition)
            return;
    }
    if (g->busy == 0)
        g->recycle_step();
}

void condition_t::revoke_with_steps() {
    group_->revoked = true;
    revoke_steps(false);
}

void condition_t::drain_group_pool() { t_pool.reset(); }

std::size_t condition_t::pooled_group_count() { return t_pool ? t_pool->groups.size() : 0; }

uint32_t condition_t::group_pool_capacity() {
    pool();
    return g_capacity;
}

// ---- set ----

bool conditions_t::contains(const condition_t& c) const {
    for (group_t* g : groups_)
        if (g == c.group())
            return true;
    return false;
}

conditions_t& conditions_t::add(condition_t& c) {
    if (contains(c))
        return *this;
    group_t* g = c.group();
    groups_.push_back(g);
    g->listeners.push_back(this);
    g->deferral_owner = deferral_owner;
    return *this;
}

bool conditions_t::release_all() {
    bool any_revoked = false;
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        group_t* g = groups_[i];
        if (!g)
            continue;
        const bool revoked = g->revoked;
        any_revoked = any_revoked || revoked;
        for (std::size_t k = 0; k < g->listeners.size(); ++k) {
            if (g->listeners[k] == this) {
                g->listeners[k] = g->listeners.back();
                g->listeners.pop_back();
                break;
            }
        }
        if (g->condition) {
            if (!revoked)
                continue;
            g->completion_step();
            if (g->condition)
                continue;
        }
        if (g->busy == 0)
            g->recycle_step();
    }
    return any_revoked;
}

void conditions_t::clear() {
    release_all();
    groups_.clear();
}

void conditions_t::attach_to_request(pv::RemapRequest& request) {
    for (group_t* g : groups_)
        request.addCondition(g);
    if (release_all())
        request.doNotCache = true;
    groups_.clear();
}

std::ostream& conditions_t::print(std::ostream& os) const {
    os << "Conditional on:-\n";
    for (group_t* g : groups_)
        if (g && g->condition) {
            os << "    ";
            g->condition->print(os);
            os << "\n";
        }
    return os;
}

} // namespace SMMU
