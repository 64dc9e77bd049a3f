// Helpers for the controller and scheduler-mapping tests: runnables and
// callbacks built from lambdas, report capture, and waiting for a condition.
#pragma once

#include <systemc>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mfw/v1_scheduler.h"
#include "vdl/simcontroller.h"

namespace sched_test {

namespace v1 = mfw::v1_scheduler;

class Runnable : public v1::SchedulerRunnable {
public:
    explicit Runnable(std::function<void()> body, const char* name = "test runnable")
        : body_(std::move(body)), name_(name)
    {
    }
    const char* getName() override { return name_; }
    void threadProc() override
    {
        ++runs;
        if (body_)
            body_();
    }
    bool stopRequest() override
    {
        ++stop_requests;
        return accept_stop;
    }
    void clearStopRequest() override { ++clears; }
    bool setThreadProperty(uint32_t property, uint64_t value) override
    {
        properties.emplace_back(property, value);
        return true;
    }
    bool getThreadProperty(uint32_t property, uint64_t* value) override
    {
        if (property == v1::TP_STACK_SIZE && stack_size) {
            *value = stack_size;
            return true;
        }
        if (property == v1::TP_LOCAL_TIME && local_time) {
            *value = local_time;
            return true;
        }
        return false;
    }
    // The last value set for a property, or -1 when never set.
    int64_t last(uint32_t property) const
    {
        for (auto it = properties.rbegin(); it != properties.rend(); ++it)
            if (it->first == property)
                return static_cast<int64_t>(it->second);
        return -1;
    }

    int runs = 0;
    int stop_requests = 0;
    int clears = 0;
    bool accept_stop = false;
    uint64_t stack_size = 0;
    uint64_t local_time = 0;
    std::vector<std::pair<uint32_t, uint64_t>> properties;

private:
    std::function<void()> body_;
    const char* name_;
};

class Callback : public v1::SchedulerCallback {
public:
    explicit Callback(std::function<void()> fn) : fn_(std::move(fn)) {}
    const char* getName() override { return "test callback"; }
    void schedulerCallback() override { fn_(); }

private:
    std::function<void()> fn_;
};

class TimerCb : public v1::TimerCallback {
public:
    explicit TimerCb(std::function<uint64_t()> fn) : fn_(std::move(fn)) {}
    const char* getName() override { return "test timer callback"; }
    uint64_t timerCallback() override { return fn_(); }

private:
    std::function<uint64_t()> fn_;
};

class FixedSource : public v1::FrequencySource {
public:
    explicit FixedSource(double hz) : hz_(hz) {}
    const char* getName() override { return "fixed"; }
    double getFrequency() override { return hz_; }
    void addObserver(v1::FrequencyObserver* o) override { observers.push_back(o); }
    void removeObserver(v1::FrequencyObserver*) override { ++removed; }
    void set(double hz)
    {
        hz_ = hz;
        for (auto* o : observers)
            o->notifyFrequencyChanged(this);
    }
    std::vector<v1::FrequencyObserver*> observers;
    int removed = 0;

private:
    double hz_;
};

// Records the controller's notifications, in order, from any thread.
class Recorder : public vdl::vdl_simcallback_if {
public:
    void notify_running() override { add("running"); }
    void notify_stopped() override { add("stopped"); }
    void notify_debuggable() override { ++debuggable; }
    void notify_idle() override { ++idle; }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> g(m_);
        return events_;
    }
    std::atomic<int> debuggable{0};
    std::atomic<int> idle{0};

private:
    void add(const char* e)
    {
        std::lock_guard<std::mutex> g(m_);
        events_.push_back(e);
    }
    std::mutex m_;
    std::vector<std::string> events_;
};

// Collects the messages of every SystemC report (type and text).
struct Captured {
    std::string type;
    std::string msg;
    sc_core::sc_severity severity;
};

inline std::mutex& capture_mutex()
{
    static std::mutex m;
    return m;
}

inline std::vector<Captured>& captured()
{
    static std::vector<Captured> v;
    return v;
}

inline void capture_handler(const sc_core::sc_report& rep, const sc_core::sc_actions& actions)
{
    {
        std::lock_guard<std::mutex> g(capture_mutex());
        captured().push_back({rep.get_msg_type(), rep.get_msg(), rep.get_severity()});
    }
    // Keep stopping and throwing; drop the output.
    sc_core::sc_report_handler::default_handler(rep, actions & ~(sc_core::SC_DISPLAY | sc_core::SC_LOG));
}

// The report handler takes VQM_VDL_VERBOSITY_LEVEL once per process, when first used: a case
// that sets it, maybe after others ran in the same process, also sets the level for its own
// length.
struct VerbosityLevel {
    explicit VerbosityLevel(int level) : old(sc_core::sc_report_handler::get_verbosity_level())
    {
        sc_core::sc_report_handler::set_verbosity_level(level);
    }
    ~VerbosityLevel() { sc_core::sc_report_handler::set_verbosity_level(old); }
    int old;
};

// The controller's settings from the environment, unset for the length of a case, so that a case
// sees only the ones it sets, as when it runs alone.
struct ControllerEnvironment {
    ControllerEnvironment() { clear(); }
    ~ControllerEnvironment() { clear(); }
    static void clear()
    {
        ::unsetenv("VQM_VDL_DISABLE_IDLE");
        ::unsetenv("VQM_VDL_STOP_PERIOD");
    }
};

// Starts with nothing captured: what earlier cases in the process reported is theirs.
inline void start_capture()
{
    {
        std::lock_guard<std::mutex> g(capture_mutex());
        captured().clear();
    }
    sc_core::sc_report_handler::set_handler(&capture_handler);
}

inline bool was_reported(const std::string& type, const std::string& text)
{
    std::lock_guard<std::mutex> g(capture_mutex());
    for (const Captured& c : captured())
        if (c.type == type && c.msg.find(text) != std::string::npos)
            return true;
    return false;
}

inline int count_reported(const std::string& text)
{
    std::lock_guard<std::mutex> g(capture_mutex());
    int n = 0;
    for (const Captured& c : captured())
        if (c.msg == text)
            ++n;
    return n;
}

// Polls `cond` for up to `seconds`, a bound that only catches a hang; true once it holds.
inline bool eventually(const std::function<bool()>& cond, double seconds = 60.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

// Spawns `body` as a SystemC thread process (during elaboration).
inline void spawn(std::function<void()> body, const char* name = nullptr)
{
    sc_core::sc_spawn(std::move(body), name);
}

} // namespace sched_test
