// Internals of the scheduler mapping shared by its source files.
#pragma once

#include <systemc>
#include <tlm>

#include <cstddef>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mfw/sync.h"
#include "vdl/report_handler.h"
#include "vdl/scheduler_mapping.h"
#include "vrtapi/ca_interface_registry.h"

namespace vdl {

class scheduler_mapping_Thread;
class scheduler_mapping_Timer;
class scheduler_mapping_ThreadSignal;
struct scheduler_mapping_sc_method;

extern const char* const kMappingFile;  // "gen/vdl_scheduler_mapping"

// Verbose trace: one bit test when the bit is clear; formatted only when shown.
#define VDL_SM_TRACE(impl_, bit, type, ...)                                                                   \
    do {                                                                                                      \
        if ((impl_).verbose & ((bit) | ::vdl::SCHED_VERBOSE_ALL))                                              \
            ::vdl::framework_report_handler().info_verbose(500, type, ::vdl::kMappingFile, __LINE__,          \
                                                           __VA_ARGS__);                                       \
    } while (0)

// The records of SystemC processes, indexed by the kernel's process id (unique and counted up
// from 0, never reused): finding an entry is an index into a page, with no hashing and no
// probing. Pages are made when an entry first falls into them, so the memory follows the ids
// of the mapping's own processes only.
template <typename V>
class process_table {
public:
    // A slot never straddles two cache lines: a wait reads one line of the table.
    struct alignas(sizeof(void*) + sizeof(V) <= 32 ? 32 : 64) entry {
        const sc_core::sc_process_b* key = nullptr;  // null while free
        V value{};
    };

    // The entry of a process; its address stays the same while the table lives.
    entry* find_entry(const sc_core::sc_process_b* key)
    {
        entry* e = slot(key);
        return e && e->key == key ? e : nullptr;
    }
    V* find(const sc_core::sc_process_b* key)
    {
        entry* e = find_entry(key);
        return e ? &e->value : nullptr;
    }
    const V* find(const sc_core::sc_process_b* key) const { return const_cast<process_table*>(this)->find(key); }

    // An entry for the same process is overwritten.
    void insert(const sc_core::sc_process_b* key, V value)
    {
        const size_t id = static_cast<unsigned>(key->proc_id);
        const size_t page = id / kPageSlots;
        if (page >= pages_.size())
            pages_.resize(page + 1);
        if (!pages_[page])
            pages_[page].reset(new Page);
        entry& e = pages_[page]->slots[id % kPageSlots];
        if (!e.key)
            ++size_;
        e.key = key;
        e.value = std::move(value);
    }

    void erase(const sc_core::sc_process_b* key)
    {
        entry* e = find_entry(key);
        if (!e)
            return;
        e->value = V();
        e->key = nullptr;
        --size_;
    }

    size_t size() const { return size_; }

private:
    static constexpr size_t kPageSlots = 64;
    struct Page {
        entry slots[kPageSlots];
    };
    entry* slot(const sc_core::sc_process_b* key)
    {
        const size_t id = static_cast<unsigned>(key->proc_id);
        const size_t page = id / kPageSlots;
        if (page >= pages_.size() || !pages_[page])
            return nullptr;
        return &pages_[page]->slots[id % kPageSlots];
    }

    std::vector<std::unique_ptr<Page>> pages_;
    size_t size_ = 0;
};

// One asynchronous channel: a posted request and the event the async thread waits on.
class async_request : public sc_core::sc_prim_channel {
public:
    async_request(const char* name, scheduler_mapping* mapping);
    const char* kind() const override { return "sc_prim_channel"; }

    std::atomic<bool> pending{false};
    scheduler_mapping* mapping;
    sc_core::sc_event event;

protected:
    void update() override;
};

// Stands in for a runnable when the async thread acknowledges a stop nobody took.
class clear_stop_request_proxy_class : public mfw::v1_scheduler::SchedulerRunnable {
public:
    explicit clear_stop_request_proxy_class(scheduler_mapping* m) : mapping(m) {}
    const char* getName() override { return "vdl::clear_stop_request_proxy_class"; }
    void threadProc() override {}
    void breakQuantum(uint64_t) override {}
    bool stopRequest() override { return false; }
    void clearStopRequest() override { mapping->clear_stop_request(); }
    bool setThreadProperty(uint32_t, uint64_t) override { return false; }
    bool getThreadProperty(uint32_t, uint64_t*) override { return false; }

private:
    scheduler_mapping* mapping;
};

// What a SystemC thread record asks of the framework thread that owns it.
class scheduler_mapping_sc_thread_runnable {
public:
    virtual const char* getName() = 0;
    virtual void threadProc() = 0;
    virtual void set_default_quantum_size(double seconds) = 0;
    virtual void break_quantum(double seconds) = 0;
    virtual void set_next_quantum_size(double seconds) = 0;
    virtual bool stopRequest() = 0;
    virtual void sc_thread_terminated() = 0;
    virtual mfw::v1_scheduler::SchedulerRunnable* getRunnable() = 0;
    virtual ~scheduler_mapping_sc_thread_runnable() = default;
};

// What a SystemC method record asks of the timer that owns it.
class scheduler_mapping_sc_method_runnable {
public:
    virtual const char* getName() = 0;
    virtual void sc_method_terminated() = 0;
    virtual void timer_expired(const std::shared_ptr<scheduler_mapping_sc_method>& rec) = 0;
    virtual ~scheduler_mapping_sc_method_runnable() = default;
};

// The SystemC side of one started framework thread. Shared by the thread
// object and the spawned process, so that neither outlives the memory it uses.
struct scheduler_mapping_sc_thread {
    scheduler_mapping* mapping = nullptr;
    scheduler_mapping_Thread* owner = nullptr;  // null once detached
    sc_core::sc_process_handle process;
    sc_core::sc_process_b* process_key = nullptr;
    bool started = false;
    uint32_t stack_size = 0;
    std::string name;  // the owner's name, for messages after detaching

    void thread_proc();
};

// The SystemC side of one timer: its method process and its event.
struct scheduler_mapping_sc_method {
    scheduler_mapping* mapping = nullptr;
    scheduler_mapping_Timer* owner = nullptr;  // null once detached
    sc_core::sc_process_handle process;
    sc_core::sc_process_b* process_key = nullptr;
    bool started = false;
    std::string name;
    std::string event_name{"timer_loop_event"};
    sc_core::sc_event event;  // the process's static sensitivity

    void method_proc(const std::shared_ptr<scheduler_mapping_sc_method>& self);
};

// A started thread's entry in the process map. Beside the record it keeps copies of what a
// wait reads (the owner's runnable, null once the record has no owner, and its frequency), so
// that the thread, after each switch back to it, touches this slot and the runnable only. The
// copies follow the owner: impl::refresh_sc_thread_slot after the record loses it or its
// frequency changes. The slot also remembers the last next-quantum count it computed: threads
// mostly wait whole quanta, so the same tick count comes back and its conversion is spared.
// With the key the entry fills one 64-byte line.
struct sc_thread_slot {
    std::shared_ptr<scheduler_mapping_sc_thread> rec;
    mfw::v1_scheduler::SchedulerRunnable* runnable = nullptr;
    double frequency = 0.0;
    uint64_t last_next_ticks = 0;
    uint64_t last_next_count = 0;  // the count of last_next_ticks; 0 while none was computed
};
static_assert(sizeof(void*) + sizeof(sc_thread_slot) <= 64, "a thread's map entry fits one cache line");
using sc_thread_entry = process_table<sc_thread_slot>::entry;

// The event of a thread signal, with the number of threads waiting on it. A signal destroyed
// while threads wait leaves its core to them: the last to leave the wait frees it. Waits all
// run on the kernel's thread, so the count needs no atomic updates.
struct thread_signal_core {
    std::string event_name{"thread_signal"};
    sc_core::sc_event event;
    int waiters = 0;
    bool orphaned = false;  // its signal is gone
};

class scheduler_mapping_Thread final : public mfw::v1_scheduler::SchedulerThread,
                                       public mfw::v1_scheduler::FrequencyObserver,
                                       public scheduler_mapping_sc_thread_runnable {
public:
    scheduler_mapping_Thread(scheduler_mapping* mapping, const char* name,
                             mfw::v1_scheduler::SchedulerRunnable* runnable);
    ~scheduler_mapping_Thread() override;

    const char* getName() override { return name.c_str(); }
    void setFrequency(mfw::v1_scheduler::FrequencySource* source) override;
    void start() override;
    mfw::v1_scheduler::SchedulerRunnable* getRunnable() override { return runnable; }
    void notifyFrequencyChanged(mfw::v1_scheduler::FrequencySource* source) override;
    void notifyFrequencySourceDestroyed(mfw::v1_scheduler::FrequencySource* source) override;

    // The runnable's own, on the record's process.
    void threadProc() override { runnable->threadProc(); }
    bool stopRequest() override { return runnable && runnable->stopRequest(); }
    // Quantum sizes in seconds, converted to the thread's clock cycles.
    void set_default_quantum_size(double seconds) override;
    void set_next_quantum_size(double seconds) override;
    void break_quantum(double seconds) override;
    void sc_thread_terminated() override;
    uint64_t seconds_to_cycles(double seconds) const { return seconds_to_cycles(seconds, frequency); }
    static uint64_t seconds_to_cycles(double seconds, double frequency);

    std::string name;
    scheduler_mapping* mapping;
    mfw::v1_scheduler::FrequencySource* frequency_source = nullptr;
    double frequency = 0.0;
    mfw::v1_scheduler::SchedulerRunnable* runnable;
    std::shared_ptr<scheduler_mapping_sc_thread> sc_thread;
    bool finished = false;
};

class scheduler_mapping_Timer final : public mfw::v1_scheduler::Timer, public scheduler_mapping_sc_method_runnable {
public:
    scheduler_mapping_Timer(scheduler_mapping* mapping, const char* name, mfw::v1_scheduler::TimerCallback* cb);
    ~scheduler_mapping_Timer() override;

    const char* getName() override { return name.c_str(); }
    void setFrequency(mfw::v1_scheduler::FrequencySource* source) override;
    void cancel() override;
    bool set(uint64_t ticks) override;
    bool isSet() override;
    uint64_t remaining() override;

    void timer_expired(const std::shared_ptr<scheduler_mapping_sc_method>& rec) override;
    void sc_method_terminated() override;
    void notify_event(uint64_t ticks);
    void cancel_event();

    std::string name;
    scheduler_mapping* mapping;
    mfw::v1_scheduler::TimerCallback* callback;
    uint64_t interval = 0;
    uint64_t start_time = 0;
    std::shared_ptr<scheduler_mapping_sc_method> method;
    bool is_set = false;
};

class scheduler_mapping_ThreadSignal final : public mfw::v1_scheduler::ThreadSignal {
public:
    scheduler_mapping_ThreadSignal(scheduler_mapping* mapping, const char* name);
    ~scheduler_mapping_ThreadSignal() override;
    scheduler_mapping_ThreadSignal(const scheduler_mapping_ThreadSignal&) = delete;
    scheduler_mapping_ThreadSignal& operator=(const scheduler_mapping_ThreadSignal&) = delete;

    const char* getName() override { return name.c_str(); }
    void notify() override;

    std::string name;
    scheduler_mapping* mapping;
    thread_signal_core* core;  // owned, or left to its waiters
};

struct scheduler_mapping::impl {
    explicit impl(scheduler_mapping* self);

    scheduler_mapping* self;
    // What a wait and a next-synchronisation-point query read, together.
    uint32_t verbose = 0;
    bool disable_ta = false;
    bool quiet_ta = false;  // disable_ta with no verbose messages: the timed wait's short form
    bool timer_local_time = false;
    uint64_t min_sync_latency = 0;
    tlm::tlm_global_quantum* global_quantum = nullptr;
    mutable double resolution_seconds = 0.0;  // see resolution()
    uint64_t cached_quantum = 0;
    uint64_t cached_quantum_end = 0;  // where the kept quantum ends
    uint64_t last_wait_ticks = 0;
    sc_core::sc_time last_wait_time;
    sc_core::sc_time sync_next_event;  // scratch of next_sync_point
    std::atomic<std::thread::id> simulation_thread;
    process_table<sc_thread_slot> sc_thread_map;
    // The entry of the framework thread that last came back from a wait: until it yields, the
    // calling process is that one, and finding its entry is one compare. An entry that is
    // freed meanwhile has no key, so it never matches; nor does no_entry, its first value.
    sc_thread_entry* resumed = &no_entry;

    std::unordered_set<scheduler_mapping_Timer*> timers;
    std::unordered_set<scheduler_mapping_Thread*> threads;
    std::unordered_set<scheduler_mapping_ThreadSignal*> thread_signals;
    process_table<std::shared_ptr<scheduler_mapping_sc_method>> sc_method_map;
    std::deque<mfw::v1_scheduler::SchedulerCallback*> pending_callbacks;
    mfw::Mutex callback_lock;
    vdl_simcontroller* controller = nullptr;
    std::unique_ptr<async_request> stop_request_channel;
    std::unique_ptr<clear_stop_request_proxy_class> clear_stop_request_proxy;
    std::unique_ptr<async_request> callback_channel;
    sc_core::sc_process_handle async_thread;
    vrtapi::CAInterfaceRegistry registry{"vdl::scheduler_mapping::schedulerInterfaceRegistry"};
    sc_thread_entry no_entry;  // keyless: see resumed

    // Kept once the kernel runs: then the resolution is fixed.
    double resolution() const
    {
        if (resolution_seconds > 0.0)
            return resolution_seconds;
        const double r = sc_core::sc_get_time_resolution().to_seconds();
        if (sc_core::sc_is_running())
            resolution_seconds = r;
        return r;
    }

    bool on_simulation_thread() const { return std::this_thread::get_id() == simulation_thread.load(); }
    // The entry of the calling SystemC thread process, when there is one. A wait finds it
    // before the switch: when the wait returns, the calling process is the same.
    sc_thread_entry* caller_entry(sc_core::sc_simcontext* simc);
    // The same for a wait, which only a thread process of the running kernel makes, on the
    // kernel's thread: the kernel's own wait switches away from that process and from no other
    // caller, so neither is tested again.
    sc_thread_entry* waiting_entry(sc_core::sc_simcontext* simc);
    // The record of the calling SystemC thread process, when there is one.
    scheduler_mapping_sc_thread* current_sc_thread() const;
    scheduler_mapping_Thread* current_thread_owner() const;
    const char* current_thread_name() const;

    void add_sc_thread(const std::shared_ptr<scheduler_mapping_sc_thread>& rec);
    // Copies the record's owner, its runnable and frequency into the record's slot.
    void refresh_sc_thread_slot(const scheduler_mapping_sc_thread* rec);
    void remove_sc_thread(scheduler_mapping_sc_thread* rec);
    void add_sc_method(const std::shared_ptr<scheduler_mapping_sc_method>& rec);
    void remove_sc_method(scheduler_mapping_sc_method* rec);
    void terminate_sc_thread(const std::shared_ptr<scheduler_mapping_sc_thread>& rec);
    void terminate_sc_method(const std::shared_ptr<scheduler_mapping_sc_method>& rec);

    // After a wait: hand the next synchronisation point to the calling thread, whose entry the
    // wait found before the switch.
    void after_wait_inline(sc_core::sc_simcontext* simc, sc_thread_entry* entry);
    uint64_t next_sync_point(sc_core::sc_simcontext* simc);
    uint64_t next_sync_point_full(sc_core::sc_simcontext* simc);
    uint64_t cycles_to_ticks(uint64_t cycles, mfw::v1_scheduler::FrequencySource* source) const;
    double ticks_to_seconds(uint64_t ticks) const;
    uint64_t local_time_of_caller() const;  // TP_LOCAL_TIME of the calling thread, 0 when none

    void post(async_request& channel, uint32_t bit, const char* text);
    void async_thread_proc();
    void process_async_callbacks();
    // Frees the posted functions that never ran (the kernel stopped first).
    void drop_posted_functions();
};

} // namespace vdl
