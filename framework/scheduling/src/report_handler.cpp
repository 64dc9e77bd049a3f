#include "vdl/report_handler.h"

#include <systemc>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "vqm/environment.h"

namespace vdl {

const char* const VDL_ID_VQM_DEPRECATION = "/QEV/TavroModels/deprecated";

namespace {

using sc_core::sc_actions;
using sc_core::sc_report;
using sc_core::sc_report_handler;

constexpr std::size_t kSmallBuffer = 1024;
constexpr std::size_t kLargeBuffer = 0x110000;  // longer messages are cut
constexpr std::size_t kDefaultCapacity = 4096;

// SystemC keeps process-wide counters and settings without a lock of its own;
// every report issued through the handler goes through here. Recursive: the
// installed SystemC handler may raise a report of its own (sc_stop twice).
std::recursive_mutex& report_mutex()
{
    static std::recursive_mutex m;
    return m;
}

bool env_value(const char* name, std::string& out)
{
    return VQMEnvironmentVariables::get_env_optional(name, out);
}

// One queued report; an entry without a report would be the writer's sentinel.
struct report_t {
    std::unique_ptr<sc_report> report;
    sc_actions actions = 0;
};

// The writer's queue with its capacity: producers wait while it is full.
template <class T>
struct TxSharedQueue {
    explicit TxSharedQueue(std::size_t capacity) : capacity(capacity) {}
    bool full() const { return entries.size() >= capacity; }
    std::deque<T> entries;
    const std::size_t capacity;
};

// The writer thread and its bounded queue. The writer displays and logs the
// entries in queue order. After an entry with a throw, stop or abort action it
// writes what is still queued and ends; producers then write synchronously.
template <class T, class Queue>
class TxActiveObject {
public:
    // Starts the writer thread for a capacity.
    static TxActiveObject* create(std::size_t capacity) { return new TxActiveObject(capacity); }

    ~TxActiveObject() { stop(); }

    // False when the writer has ended: the caller writes the report itself.
    bool push(T&& entry)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        not_full_.wait(lock, [this] { return stopped_ || (!stop_flag_ && !queue_.full()); });
        if (stopped_)
            return false;
        queue_.entries.push_back(std::move(entry));
        ++unwritten_;
        not_empty_.notify_one();
        return true;
    }

    // Waits until everything queued so far is written, or the writer has ended.
    void flush()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        drained_.wait(lock, [this] { return stopped_ || unwritten_ == 0; });
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_flag_ = true;
            not_empty_.notify_all();
            not_full_.notify_all();
        }
        if (!thread_.joinable())
            return;
        try {
            thread_.join();
        } catch (const std::system_error& e) {
            std::cerr << "thread join threw system_error: " << e.what() << ", code " << e.code() << std::endl;
        }
        if (thread_.joinable())
            std::terminate();
    }

    std::size_t capacity() const { return queue_.capacity; }

private:
    explicit TxActiveObject(std::size_t capacity) : queue_(capacity)
    {
        thread_ = std::thread([this] { loop(); });
    }

    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            not_empty_.wait(lock, [this] { return stop_flag_ || !queue_.entries.empty(); });
            if (queue_.entries.empty())
                break;  // stop requested and nothing left to write
            T entry = std::move(queue_.entries.front());
            queue_.entries.pop_front();
            not_full_.notify_one();
            if (entry.actions & (sc_core::SC_THROW | sc_core::SC_STOP | sc_core::SC_ABORT)) {
                stop_flag_ = true;
                not_full_.notify_all();  // producers wait for the end, then write themselves
            }
            lock.unlock();
            if (entry.report)
                sc_report_handler::default_handler(*entry.report,
                                                   entry.actions & (sc_core::SC_LOG | sc_core::SC_DISPLAY));
            entry.report.reset();
            lock.lock();
            --unwritten_;
            if (unwritten_ == 0)
                drained_.notify_all();
        }
        stopped_ = true;
        not_full_.notify_all();
        drained_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    std::condition_variable drained_;
    Queue queue_;
    std::size_t unwritten_ = 0;
    bool stop_flag_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

using report_writer = TxActiveObject<report_t, TxSharedQueue<report_t>>;
std::atomic<report_writer*> g_writer{nullptr};

// The SystemC handler of asynchronous mode: display and log go to the writer; every other
// bit (SC_THROW, SC_STOP, SC_INTERRUPT, SC_ABORT, ...) is acted on here, on the reporting thread.
void queue_report(const sc_report& rep, const sc_actions& actions)
{
    report_writer* writer = g_writer.load(std::memory_order_acquire);
    const sc_actions output = actions & (sc_core::SC_LOG | sc_core::SC_DISPLAY);
    sc_actions rest = actions & ~(sc_core::SC_LOG | sc_core::SC_DISPLAY);
    bool queued = false;
    if (writer && output) {
        report_t entry;
        entry.report.reset(new sc_report(rep));
        entry.actions = actions;
        queued = writer->push(std::move(entry));
        // An abort ends the process: let the writer show the report first.
        if (queued && (rest & sc_core::SC_ABORT))
            writer->flush();
    }
    if (!queued)
        rest = actions;  // the writer has ended: write synchronously
    if (rest)
        sc_report_handler::default_handler(rep, rest);
}

// Formats into `small`, or into `large` when the text may not have fitted.
const char* format_message(char* small, std::unique_ptr<char[]>& large, const char* fmt, va_list ap)
{
    if (!fmt || !*fmt)
        return "";
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(small, kSmallBuffer, fmt, ap);
    small[kSmallBuffer - 1] = '\0';
    const char* msg = small;
    if (n >= static_cast<int>(kSmallBuffer) - 1) {
        const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(n) + 1, kLargeBuffer);
        large.reset(new char[size]);
        std::vsnprintf(large.get(), size, fmt, again);
        large[size - 1] = '\0';
        msg = large.get();
    } else if (n < 0) {
        small[0] = '\0';
    }
    va_end(again);
    return msg;
}

void issue(sc_core::sc_severity severity, const char* msg_type, const char* file, int line, const char* fmt,
           va_list ap)
{
    char small[kSmallBuffer];
    std::unique_ptr<char[]> large;
    const char* msg = format_message(small, large, fmt, ap);
    std::lock_guard<std::recursive_mutex> guard(report_mutex());
    sc_report_handler::report(severity, msg_type, msg, file ? file : "(unknown)", line);
}

std::atomic<bool> g_closed{false};

// Reads SystemC's level directly: filtering a report then costs one load.
struct verbosity_access : sc_report_handler {
    static int level() { return verbosity_level; }
};

} // namespace

vdl_report_handler& vdl_report_handler::instance()
{
    static vdl_report_handler handler;
    return handler;
}

namespace {
std::atomic<report_handler_accessor> g_accessor{nullptr};
} // namespace

void install_report_handler_accessor(report_handler_accessor accessor)
{
    g_accessor.store(accessor, std::memory_order_release);
}

vdl_report_handler_if& framework_report_handler()
{
    if (report_handler_accessor accessor = g_accessor.load(std::memory_order_acquire))
        return *accessor();
    return vdl_report_handler::instance();
}

vdl_report_handler::vdl_report_handler()
{
    std::string value;
    if (env_value("VQM_VDL_DEPRECATION_WARNINGS", value) && std::strtol(value.c_str(), nullptr, 10) < 1)
        sc_report_handler::set_actions(VDL_ID_VQM_DEPRECATION, sc_core::SC_DO_NOTHING);
    if (env_value("VQM_VDL_VERBOSITY_LEVEL", value))
        sc_report_handler::set_verbosity_level(static_cast<int>(std::strtol(value.c_str(), nullptr, 10)));
    if (VQMEnvironmentVariables::is_env_present("VQM_VDL_ENABLE_ASYNC_REPORT")) {
        std::size_t capacity = kDefaultCapacity;
        if (env_value("VQM_VDL_ASYNC_REPORT_MAX_SIZE", value)) {
            const long n = std::strtol(value.c_str(), nullptr, 10);
            capacity = n < 1 ? 1 : static_cast<std::size_t>(n);
        }
        g_writer.store(report_writer::create(capacity), std::memory_order_release);
        sc_report_handler::set_handler(&queue_report);
    }
}

vdl_report_handler::~vdl_report_handler()
{
    close();
}

void vdl_report_handler::close()
{
    if (g_closed.exchange(true))
        return;
    {
        std::lock_guard<std::recursive_mutex> guard(report_mutex());
        sc_report_handler::set_handler(&sc_report_handler::default_handler);
    }
    if (report_writer* writer = g_writer.exchange(nullptr)) {
        writer->stop();
        delete writer;
    }
    std::lock_guard<std::recursive_mutex> guard(report_mutex());
    if (sc_report_handler::get_count(VDL_ID_VQM_DEPRECATION) > 0)
        sc_report_handler::report(
            sc_core::SC_INFO, VDL_ID_VQM_DEPRECATION,
            "You can turn off warnings about\n"
            "              Tavro Models deprecated features by placing this method call\n"
            "              as the first statement in your sc_main() function:\n\n"
            "  sc_core::sc_report_handler::set_actions(vdl::VDL_ID_VQM_DEPRECATION, sc_core::SC_DO_NOTHING);\n",
            "gen/vdl_report_handler", 180);
}

bool vdl_report_handler::is_async() const
{
    return g_writer.load(std::memory_order_acquire) != nullptr;
}

std::size_t vdl_report_handler::async_capacity() const
{
    report_writer* writer = g_writer.load(std::memory_order_acquire);
    return writer ? writer->capacity() : 0;
}

void vdl_report_handler::flush()
{
    if (report_writer* writer = g_writer.load(std::memory_order_acquire))
        writer->flush();
}

int vdl_report_handler::set_verbosity_level(int level)
{
    return sc_report_handler::set_verbosity_level(level);
}

int vdl_report_handler::get_verbosity_level()
{
    return verbosity_access::level();
}

void vdl_report_handler::info(const char* msg_type, const char* file, int line, const char* fmt, ...)
{
    if (get_verbosity_level() <= 199)
        return;
    va_list ap;
    va_start(ap, fmt);
    issue(sc_core::SC_INFO, msg_type, file, line, fmt, ap);
    va_end(ap);
}

void vdl_report_handler::info_verbose(int verbosity, const char* msg_type, const char* file, int line,
                                      const char* fmt, ...)
{
    if (get_verbosity_level() < verbosity)
        return;
    va_list ap;
    va_start(ap, fmt);
    issue(sc_core::SC_INFO, msg_type, file, line, fmt, ap);
    va_end(ap);
}

void vdl_report_handler::warning(const char* msg_type, const char* file, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    issue(sc_core::SC_WARNING, msg_type, file, line, fmt, ap);
    va_end(ap);
}

void vdl_report_handler::error(const char* msg_type, const char* file, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    issue(sc_core::SC_ERROR, msg_type, file, line, fmt, ap);
    va_end(ap);
}

void vdl_report_handler::fatal(const char* msg_type, const char* file, int line, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    issue(sc_core::SC_FATAL, msg_type, file, line, fmt, ap);
    va_end(ap);
}

} // namespace vdl
