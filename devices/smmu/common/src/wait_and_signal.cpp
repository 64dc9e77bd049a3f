#include "smmu/wait_and_signal.h"

#include <cstdlib>
#include <iostream>
#include <unordered_set>
#include <vector>

#include "mfw/clock.h"
#include "smmu/random.h"

namespace SMMU {

namespace v1 = mfw::v1_scheduler;

class pool_signal_t {
public:
    pool_signal_t(std::string n, uint64_t s) : name(std::move(n)), seed(s) {}
    std::string name;
    std::vector<v1::ThreadSignal*> waiters;
    uint64_t seed;  // drawn at creation, kept for the signal's own choices
};

namespace {

// Thread signals kept for reuse per scheduler and host thread; more than this many are destroyed.
constexpr std::size_t kMaxFreeThreadSignals = 500;

// Every pool on a host thread shares its free thread signals, one list per scheduler.
struct pool_thread_signal_cache {
    struct entry_t {
        v1::SchedulerInterfaceForComponents* scheduler;
        std::vector<v1::ThreadSignal*> free;
    };
    std::vector<entry_t> entries;

    std::vector<v1::ThreadSignal*>& free_for(v1::SchedulerInterfaceForComponents* s) {
        for (entry_t& e : entries)
            if (e.scheduler == s)
                return e.free;
        entries.push_back(entry_t{s, {}});
        return entries.back().free;
    }
    void clear() {
        for (entry_t& e : entries)
            for (v1::ThreadSignal* t : e.free)
                delete t;
        entries.clear();
    }
    ~pool_thread_signal_cache();
};

// Names new thread signals; it outlives the cache so names never repeat on a thread.
thread_local uint64_t thread_signal_count = 0;

// Set once the thread's cache is gone: at exit a thread's own objects go before the process's,
// and a pool that outlives its thread's cache must not reach it.
thread_local bool thread_signal_cache_gone = false;

pool_thread_signal_cache::~pool_thread_signal_cache() {
    clear();
    thread_signal_cache_gone = true;
}

// The cache of the calling thread, or null once that thread's objects are destroyed.
pool_thread_signal_cache* this_thread_signal_cache() {
    if (thread_signal_cache_gone)
        return nullptr;
    thread_local pool_thread_signal_cache cache;
    return &cache;
}
constexpr uint64_t kDefaultStackSize = wait_and_signal_if::kDefaultStackSize;

class wait_and_signal_implementation_for_kelvane_t;

// What a suspended fiber reads when it resumes, to learn whether its pool is still there. A pool
// gone while fibers were suspended leaves its block behind (kept reachable here) for them.
struct pool_life_t {
    bool alive = true;
    uint32_t suspended = 0;  // fibers inside a wait or a timed wait of this pool
};

std::vector<pool_life_t*>& orphaned_lives() {
    static std::vector<pool_life_t*> lives;
    return lives;
}

// A fiber resumed after its pool went: neither the pool nor the body's owner is there to return
// to, so it waits, for good, on a thread signal nobody can notify any more.
[[noreturn]] void park(v1::SchedulerInterfaceForComponents* scheduler, v1::ThreadSignal* t) {
    for (;;)
        scheduler->wait(t);
}

class fiber_runnable_t : public v1::SchedulerRunnable {
public:
    explicit fiber_runnable_t(wait_and_signal_implementation_for_kelvane_t* p) : pool(p) {}
    ~fiber_runnable_t() override { delete thread; }
    const char* getName() override;
    void threadProc() override;
    bool getThreadProperty(uint32_t property, uint64_t* value) override {
        if (property != v1::TP_STACK_SIZE)
            return false;
        *value = stack_size;
        return true;
    }

    wait_and_signal_if::run_from_scheduler_if* target = nullptr;
    void* argument = nullptr;
    v1::SchedulerThread* thread = nullptr;
    uint64_t stack_size = kDefaultStackSize;
    wait_and_signal_implementation_for_kelvane_t* pool;
};

class wait_and_signal_implementation_for_kelvane_t final : public wait_and_signal_if {
public:
    // One per spawned fiber.
    using Runnable = fiber_runnable_t;

    wait_and_signal_implementation_for_kelvane_t(v1::SchedulerInterfaceForComponents* s, uint32_t seed)
        : scheduler_(s), state_(rand48_seed_state(seed)) {}
    ~wait_and_signal_implementation_for_kelvane_t() override {
        // A fiber suspended in the pool (woken or not) finds it gone when it resumes.
        if (life_->suspended) {
            life_->alive = false;
            orphaned_lives().push_back(life_);
        } else {
            delete life_;
        }
        // A fiber the scheduler has not started yet outlives the pool: it starts to nothing.
        // Its runnable stays with the scheduler's thread.
        for (Runnable* r : unstarted_) {
            r->target = nullptr;
            r->pool = nullptr;
        }
        for (pool_signal_t* s : signals_)
            delete s;
        free_retired();
        if (pool_thread_signal_cache* cache = this_thread_signal_cache())
            cache->clear();
    }

    void signal(pool_signal_t* s) override {
        std::vector<v1::ThreadSignal*>& waiters = s->waiters;
        // Mostly one waiter and nobody else ready: the choice is that waiter, made without the
        // ready list, after the same draw.
        if (waiters.size() == 1 && ready_.empty()) {
            v1::ThreadSignal* t = waiters.front();
            waiters.clear();
            random32(state_);
            t->notify();
            return;
        }
        signal_all(waiters);
    }

    pool_signal_t* new_signal(const std::string& name) override {
        const uint64_t own_seed = (uint64_t(random32(state_)) << 16) | 0x330E;
        signals_.push_back(new pool_signal_t(name, own_seed));
        return signals_.back();
    }

    void wait(pool_signal_t* s) override {
        v1::ThreadSignal* t = nullptr;
        if (pool_thread_signal_cache* cache = this_thread_signal_cache()) {
            std::vector<v1::ThreadSignal*>& free = cache->free_for(scheduler_);
            if (!free.empty()) {
                t = free.back();
                free.pop_back();
            }
        }
        if (!t)
            t = new_thread_signal();
        s->waiters.push_back(t);
        pool_life_t* life = life_;
        v1::SchedulerInterfaceForComponents* scheduler = scheduler_;
        ++life->suspended;
        scheduler->wait(t);
        if (!life->alive)
            park(scheduler, t);
        --life->suspended;
        // Looked up again: other pools may have changed the cache while this fiber waited.
        pool_thread_signal_cache* cache = this_thread_signal_cache();
        if (!cache || cache->free_for(scheduler).size() > kMaxFreeThreadSignals)
            delete t;
        else
            cache->free_for(scheduler).push_back(t);
        after_resumption();
    }

    void wait_ticks(uint32_t ticks, run_from_scheduler_if* r) override {
        auto* clock = static_cast<v1::FrequencySource*>(r ? r->context : nullptr);
        pool_life_t* life = life_;
        v1::SchedulerInterfaceForComponents* scheduler = scheduler_;
        ++life->suspended;
        scheduler->wait(mfw::clockCyclesToTimeUnits(ticks, clock, scheduler));
        if (!life->alive)
            park(scheduler, scheduler->createThreadSignal("Pool gone"));
        --life->suspended;
        after_resumption();
    }

    void spawn(run_from_scheduler_if* target, void* argument, const uint64_t* stack_size, void* context) override {
        target->context = context;
        auto* r = new Runnable(this);
        v1::SchedulerThread* t = scheduler_->createThread(name_.c_str(), r);
        if (r->target != nullptr)
            violation(__LINE__);
        r->target = target;
        r->argument = argument;
        r->thread = t;
        if (stack_size)
            r->stack_size = *stack_size;
        unstarted_.insert(r);
        if (t)
            t->start();
    }

    uint64_t now() override { return scheduler_->getCurrentSimulatedTime(); }

    const std::string& name() const { return name_; }

    [[gnu::noinline]] void free_retired() {
        while (!retired_.empty()) {
            Runnable* r = retired_.back();
            retired_.pop_back();
            delete r;
        }
    }
    void retire(Runnable* r) { retired_.push_back(r); }
    void started(Runnable* r) { unstarted_.erase(r); }

    // A fiber body run twice, or before spawn set it up: the scheduler broke its contract.
    [[noreturn]] static void violation(int line) {
        std::cout.flush();
        std::cerr << "devices/smmu/common/SMMU_wait_and_signal_if" << ":" << line
                  << "****** VIOLATION OF SCHEDULER PROPERTY *********\n";
        std::cerr.flush();
        std::abort();
    }

private:
    // Out of line, so that the one-waiter hand-over saves no registers.
    [[gnu::noinline]] void signal_all(std::vector<v1::ThreadSignal*>& waiters) {
        // Appended one by one, without a block copy's call.
        for (v1::ThreadSignal* t : waiters)
            ready_.push_back(t);
        waiters.clear();
        resume_one();
    }

    // A fiber coming back from a wait frees the fibers that ended and resumes one ready; the
    // work itself out of line, so that the common case, neither, saves no registers for it.
    void after_resumption() {
        if (!retired_.empty())
            free_retired();
        if (!ready_.empty())
            resume_one();
    }

    [[gnu::noinline]] v1::ThreadSignal* new_thread_signal() {
        const uint64_t n = thread_signal_count++;
        return scheduler_->createThreadSignal(("Pool Thread Signal " + std::to_string(n)).c_str());
    }

    // The common tail of signal, wait and wait_ticks.
    [[gnu::noinline]] void resume_one() {
        if (ready_.empty())
            return;
        // A draw every time, so that the sequence is the same; the division only when it chooses.
        const uint32_t draw = random32(state_);
        const std::size_t i = ready_.size() == 1 ? 0 : draw % uint32_t(ready_.size());
        v1::ThreadSignal* t = ready_[i];
        ready_[i] = ready_.back();
        ready_.pop_back();
        t->notify();
    }

    std::string name_;
    pool_life_t* life_ = new pool_life_t;
    std::vector<v1::ThreadSignal*> ready_;
    std::vector<Runnable*> retired_;
    std::unordered_set<Runnable*> unstarted_;
    v1::SchedulerInterfaceForComponents* scheduler_;
    uint64_t state_;
    std::vector<pool_signal_t*> signals_;
};

const char* fiber_runnable_t::getName() { return pool ? pool->name().c_str() : "Unknown wait_and_signal_if parent!"; }

void fiber_runnable_t::threadProc() {
    if (!pool)
        return;
    pool->started(this);
    wait_and_signal_if::run_from_scheduler_if* t = target;
    if (!t)
        wait_and_signal_implementation_for_kelvane_t::violation(__LINE__);
    target = nullptr;
    t->run_from_scheduler(argument);
    // A fiber cannot free itself while it runs: the next resumption in the pool does.
    pool->free_retired();
    pool->retire(this);
}

} // namespace

std::unique_ptr<wait_and_signal_if> wait_and_signal_new(v1::SchedulerInterfaceForComponents* scheduler,
                                                        uint32_t seed) {
    return std::unique_ptr<wait_and_signal_if>(new wait_and_signal_implementation_for_kelvane_t(scheduler, seed));
}

} // namespace SMMU
