#include "vdl/report_capture.h"

#include <systemc>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace vdl {

using sc_core::sc_actions;
using sc_core::sc_report;
using sc_core::sc_report_handler;
using sc_core::sc_report_handler_proc;

struct ReportCapture::State {
    struct Held {
        sc_report report;
        sc_actions actions;
    };
    std::thread::id thread = std::this_thread::get_id();
    sc_report_handler_proc underlying = nullptr;   // the handler that does the work
    State* outer = nullptr;
    std::vector<Held> held;
    bool open = false;
};

namespace {

std::atomic<ReportCapture::State*> g_active{nullptr};

void forward(sc_report_handler_proc handler, const sc_report& report, sc_actions actions)
{
    if (handler)
        handler(report, actions);
    else
        sc_report_handler::default_handler(report, actions);
}

void holdingHandler(const sc_report& report, const sc_actions& actions)
{
    ReportCapture::State* s = g_active.load(std::memory_order_acquire);
    if (!s) {
        sc_report_handler::default_handler(report, actions);
        return;
    }
    if (report.get_severity() == sc_core::SC_INFO || std::this_thread::get_id() != s->thread) {
        forward(s->underlying, report, actions);
        return;
    }
    s->held.push_back({report, actions});
    const sc_actions rest = actions & ~sc_actions(sc_core::SC_DISPLAY);
    if (rest)
        forward(s->underlying, report, rest);
}

std::string oneLine(const sc_report& report)
{
    std::string text = std::string(report.get_msg_type()) + ": " + report.get_msg();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

} // namespace

ReportCapture::ReportCapture() : state_(new State)
{
    state_->outer = g_active.load(std::memory_order_acquire);
    state_->underlying = state_->outer ? state_->outer->underlying : sc_report_handler::get_handler();
    state_->open = true;
    g_active.store(state_.get(), std::memory_order_release);
    sc_report_handler::set_handler(&holdingHandler);
}

ReportCapture::~ReportCapture() { release(); }

std::vector<std::string> ReportCapture::take(const std::vector<const char*>& types)
{
    std::vector<std::string> out;
    std::vector<State::Held> kept;
    for (State::Held& h : state_->held) {
        const bool wanted = types.empty() ||
                            std::any_of(types.begin(), types.end(), [&](const char* t) {
                                return std::strcmp(t, h.report.get_msg_type()) == 0;
                            });
        if (wanted)
            out.push_back(oneLine(h.report));
        else
            kept.push_back(std::move(h));
    }
    state_->held.swap(kept);
    return out;
}

void ReportCapture::discard() { state_->held.clear(); }

void ReportCapture::release()
{
    if (!state_->open)
        return;
    state_->open = false;
    std::vector<State::Held> held;
    held.swap(state_->held);
    if (State* outer = state_->outer) {
        // The enclosing capture holds them now.
        g_active.store(outer, std::memory_order_release);
        for (State::Held& h : held)
            outer->held.push_back(std::move(h));
        return;
    }
    sc_report_handler::set_handler(state_->underlying);
    g_active.store(nullptr, std::memory_order_release);
    // Their other actions were carried out when they were raised: only the display is left.
    for (const State::Held& h : held)
        if (h.actions & sc_core::SC_DISPLAY)
            forward(state_->underlying, h.report, sc_core::SC_DISPLAY);
}

std::string joined_reasons(const std::vector<std::string>& reasons)
{
    std::string out;
    for (const std::string& r : reasons)
        out += (out.empty() ? ": " : "; ") + r;
    return out;
}

} // namespace vdl
