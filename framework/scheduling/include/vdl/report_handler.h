// The process-wide report handler: printf-style reports on top of SystemC's
// sc_report_handler, information filtered by verbosity, and optionally a
// writer thread that does the display and log output off the reporting thread.
#pragma once

#include <cstddef>

#define VDL_PRINTF_LIKE(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

namespace vdl {

// Message type of deprecation reports.
extern const char* const VDL_ID_VQM_DEPRECATION;  // "/QEV/TavroModels/deprecated"

class vdl_report_handler_if {
public:
    // Sets SystemC's verbosity level; returns the previous one.
    virtual int set_verbosity_level(int level) = 0;
    virtual int get_verbosity_level() = 0;
    // Issued when the verbosity level is more than 199.
    virtual void info(const char* msg_type, const char* file, int line, const char* fmt, ...)
        VDL_PRINTF_LIKE(5, 6) = 0;
    // Issued when the verbosity level is at least `verbosity` (debug traces use 500).
    virtual void info_verbose(int verbosity, const char* msg_type, const char* file, int line, const char* fmt, ...)
        VDL_PRINTF_LIKE(6, 7) = 0;
    virtual void warning(const char* msg_type, const char* file, int line, const char* fmt, ...)
        VDL_PRINTF_LIKE(5, 6) = 0;
    virtual void error(const char* msg_type, const char* file, int line, const char* fmt, ...)
        VDL_PRINTF_LIKE(5, 6) = 0;
    virtual void fatal(const char* msg_type, const char* file, int line, const char* fmt, ...)
        VDL_PRINTF_LIKE(5, 6) = 0;
    virtual ~vdl_report_handler_if() = default;
};

// Environment, read once by the constructor:
//   VQM_VDL_DEPRECATION_WARNINGS  < 1: deprecation reports do nothing
//   VQM_VDL_VERBOSITY_LEVEL       SystemC's verbosity level
//   VQM_VDL_ENABLE_ASYNC_REPORT   present: a writer thread displays and logs
//   VQM_VDL_ASYNC_REPORT_MAX_SIZE writer queue capacity (default 4096, at least 1)
class vdl_report_handler final : public vdl_report_handler_if {
public:
    // The process's handler, constructed on first use; destroyed at exit.
    static vdl_report_handler& instance();

    int set_verbosity_level(int level) override;
    int get_verbosity_level() override;
    void info(const char* msg_type, const char* file, int line, const char* fmt, ...) override
        VDL_PRINTF_LIKE(5, 6);
    void info_verbose(int verbosity, const char* msg_type, const char* file, int line, const char* fmt, ...) override
        VDL_PRINTF_LIKE(6, 7);
    void warning(const char* msg_type, const char* file, int line, const char* fmt, ...) override
        VDL_PRINTF_LIKE(5, 6);
    void error(const char* msg_type, const char* file, int line, const char* fmt, ...) override
        VDL_PRINTF_LIKE(5, 6);
    void fatal(const char* msg_type, const char* file, int line, const char* fmt, ...) override
        VDL_PRINTF_LIKE(5, 6);

    // True while reports are written by the writer thread.
    bool is_async() const;
    // Capacity of the writer's queue (0 in synchronous mode).
    std::size_t async_capacity() const;
    // Waits until every report queued so far has been written (no-op when synchronous).
    void flush();
    // Ends reporting for the process: reinstalls SystemC's default handler,
    // stops the writer after it has written what was queued, and issues the
    // deprecation hint when any deprecation report was counted. Idempotent;
    // the exit-time destructor calls it. sc_main should call it after the run.
    void close();

    ~vdl_report_handler() override;

    vdl_report_handler(const vdl_report_handler&) = delete;
    vdl_report_handler& operator=(const vdl_report_handler&) = delete;

private:
    vdl_report_handler();
};

// What the controller and the scheduler mapping report through: the accessor that the layer
// above them installs (the export layer's ends the process until it is initialised), or the
// process's handler while none is installed.
using report_handler_accessor = vdl_report_handler_if* (*)();
void install_report_handler_accessor(report_handler_accessor accessor);
vdl_report_handler_if& framework_report_handler();

} // namespace vdl
