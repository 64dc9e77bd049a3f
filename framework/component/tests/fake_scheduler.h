// A deterministic scheduler for the clock, timer and asynchronous-signal tests:
// simulated time moves only when a test advances it, timers expire in due order
// (ties in the order they were set), and queued callbacks run when asked.
#pragma once

#include "mfw/component_registry.h"
#include "mfw/simulation_context.h"
#include "mfw/v1_scheduler.h"
#include "vrtapi/ca_interface_registry.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fake {

namespace v1 = mfw::v1_scheduler;

// Keeps a tick counter, a list of raw timer pointers and a queue of callbacks, so that a test
// alone decides when work happens. Timers enter the list when created and leave it when destroyed.
// Advancing walks from expiry to expiry, moving the clock to each due time, and drains the
// callback queue last. The registry class stores interfaces by name, and the context wires both
// together so that code under test can find the scheduler through the global interface registry.
class Scheduler : public v1::SchedulerInterfaceForComponents {
public:
    class Timer : public v1::Timer {
    public:
        Timer(Scheduler* s, const char* name, v1::TimerCallback* cb) : s_(s), name_(name ? name : ""), cb_(cb) {}
        // The scheduler holds plain pointers, so a timer takes itself off the list here and must
        // be destroyed before its scheduler.
        ~Timer() override {
            auto& v = s_->timers_;
            v.erase(std::remove(v.begin(), v.end(), this), v.end());
        }
        const char* getName() override { return name_.c_str(); }
        void setFrequency(v1::FrequencySource*) override {}
        void cancel() override { armed_ = false; }
        // Setting an armed timer replaces its due time and takes a fresh order number, so it then
        // runs after other timers due at the same tick.
        bool set(uint64_t ticks) override {
            armed_ = true;
            due_ = s_->now_ + ticks;
            order_ = s_->nextOrder_++;
            ++s_->sets;
            return true;
        }
        bool isSet() override { return armed_; }
        uint64_t remaining() override { return armed_ ? due_ - s_->now_ : 0; }

        Scheduler* s_;
        std::string name_;
        v1::TimerCallback* cb_;
        bool armed_ = false;
        uint64_t due_ = 0;
        uint64_t order_ = 0;
    };

    // The caller owns the returned timer; the scheduler never deletes it.
    v1::Timer* createTimer(const char* name, v1::TimerCallback* cb) override {
        auto* t = new Timer(this, name, cb);
        timers_.push_back(t);
        return t;
    }
    void addCallback(v1::SchedulerCallback* cb) override {
        std::lock_guard<std::mutex> g(m_);
        queue_.push_back(cb);
    }
    // Drops every queued occurrence of cb. One that runCallbacks has already popped still runs.
    void removeCallback(v1::SchedulerCallback* cb) override {
        std::lock_guard<std::mutex> g(m_);
        queue_.erase(std::remove(queue_.begin(), queue_.end(), cb), queue_.end());
    }
    uint64_t getCurrentSimulatedTime() override { return now_; }
    double getSimulatedTimeResolution() override { return resolution; }

    // Runs every expiry up to now + units, then the queued callbacks.
    void advance(uint64_t units) {
        uint64_t target = now_ + units;
        // The list is scanned afresh for each expiry because a callback may set, cancel or create
        // timers, and one it sets within the target must still run in this call.
        for (;;) {
            Timer* next = nullptr;
            for (Timer* t : timers_)
                if (t->armed_ && t->due_ <= target &&
                    (!next || t->due_ < next->due_ || (t->due_ == next->due_ && t->order_ < next->order_)))
                    next = t;
            if (!next) break;
            // Time moves before the callback, so a repeat counts from the due time. From 0, a
            // timer due at 10 that returns 10 runs at 10 and 20 during advance(25), and is left
            // armed for 30.
            now_ = next->due_;
            // Disarmed first, so that a set() made inside the callback stays in force. A nonzero
            // return value then overrides it.
            next->armed_ = false;
            ++expiries;
            uint64_t again = next->cb_->timerCallback();
            if (again) next->set(again);
        }
        now_ = target;
        runCallbacks();
    }
    // Expiries at the current time only (zero-delay timers).
    void runNow() { advance(0); }
    std::size_t pendingCallbacks() {
        std::lock_guard<std::mutex> g(m_);
        return queue_.size();
    }
    void runCallbacks() {
        for (;;) {
            v1::SchedulerCallback* cb;
            {
                // The lock covers only the pop. The mutex is not recursive, so a callback that
                // queues another would deadlock if it ran under the lock; the one it queues runs
                // in this same drain.
                std::lock_guard<std::mutex> g(m_);
                if (queue_.empty()) return;
                cb = queue_.front();
                queue_.pop_front();
            }
            cb->schedulerCallback();
        }
    }
    uint64_t now() const { return now_; }

    double resolution = 1e-12;
    uint64_t expiries = 0;
    // Counts every set() call, including the re-arming done by advance().
    uint64_t sets = 0;

private:
    uint64_t now_ = 0;
    uint64_t nextOrder_ = 0;
    std::vector<Timer*> timers_;
    std::mutex m_;
    std::deque<v1::SchedulerCallback*> queue_;
};

class ComponentRegistry : public mfw::ComponentRegistry {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        // Answers only to its own interface name at revision 0, and leaves *revOut untouched on a
        // mismatch.
        if (name && std::strcmp(name, IFNAME()) == 0 && minRev == 0) {
            if (revOut) *revOut = 0;
            return this;
        }
        return nullptr;
    }
    vrtapi::CAInterface* lookupComponent(const char* name) override {
        if (!name) return nullptr;
        auto it = entries.find(name);
        return it == entries.end() ? nullptr : it->second;
    }
    void registerComponent(const char* name, vrtapi::CAInterface* c) override {
        if (name && c) entries[name] = c;
    }
    void unregisterComponent(const char* name) override {
        if (name) entries.erase(name);
    }
    void forEachComponent(mfw::ComponentRegistryVisitor* v) override {
        // Visits in name order, since the map is sorted. A visitor must not unregister the entry
        // it is being shown.
        for (auto& e : entries) v->visit(e.first.c_str(), e.second);
    }
    void disableComponent(const char*) override {}
    int32_t addComponentReference(const char*, int32_t) override { return 0; }

    std::map<std::string, vrtapi::CAInterface*> entries;
};

// A simulation context whose global registry offers a component registry with
// the fake "scheduler" (unless told otherwise).
class Context : public mfw::SimulationContext {
public:
    // Both registrations store pointers to members, so they hold only while this context lives.
    // With withComponentRegistry false, the scheduler is still entered in components but cannot be
    // reached through global.
    explicit Context(bool withScheduler = true, bool withComponentRegistry = true) {
        if (withComponentRegistry) global.registerInterface("mfw.ComponentRegistry", 0, &components);
        if (withScheduler) components.registerComponent("scheduler", &scheduler);
    }
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return &global; }

    Scheduler scheduler;
    ComponentRegistry components;
    vrtapi::CAInterfaceRegistry global{"global"};
};

} // namespace fake
