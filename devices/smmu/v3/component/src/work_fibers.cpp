/*
 * Runs a set of fibers that drain work posted by other code: masks per kind of work, lists of
 * closures and two queues. Posting stores the work first and then goes through wake_work_fibers,
 * which bumps a sequence number and signals the pool; fiber_body scans for work, pauses in
 * wait_before_work, calls the target or the closure, and sleeps when a scan finds nothing.
 * reset_work ends the current set by raising reset_generation_, which fibers compare with the
 * generation they were spawned with. work_to_do sums up the same state for a caller that must know
 * whether anything can still progress.
 */
#include "smmuv3wrx/work_fibers.h"

#include <ostream>

#include "pv/drand48.h"

namespace SMMUv3WRX {

namespace {

// 32 binary digits with "_" between bytes.
std::string binary(uint32_t v) {
    // For 5 the result is 00000000_00000000_00000000_00000101.
    std::string s;
    for (int b = 31; b >= 0; --b) {
        s += ((v >> b) & 1) ? '1' : '0';
        // The separator follows bits 24, 16 and 8; testing b first keeps one from trailing after
        // bit 0.
        if (b && b % 8 == 0) s += '_';
    }
    return s;
}

} // namespace

work_fibers_t::work_fibers_t(SMMU::wait_and_signal_if& pool, uint32_t seed, SMMU::streams_if& streams,
                             std::function<uint64_t(const char*)> setting,
                             std::function<mfw::v1_scheduler::FrequencySource*()> clock)
    : pool_(pool), streams_(streams), setting_(std::move(setting)), clock_(std::move(clock)),
      trace_(SMMU::component_sources::smmu_thread_wait_wake), own_random_(seed), random_(&own_random_) {
    // Two signals keep apart fibers that are idle and fibers that have taken work but gave way
    // before doing it.
    work_signal_ = pool_.new_signal("process_some_stuff");
    slice_signal_ = pool_.new_signal("time_slice_signal");
}

// Delegates with seed 0 and then redirects random_, so own_random_ is never drawn from here. The
// caller's generator is held by address and must outlive this object.
work_fibers_t::work_fibers_t(SMMU::wait_and_signal_if& pool, component_random_t& random, SMMU::streams_if& streams,
                             std::function<uint64_t(const char*)> setting,
                             std::function<mfw::v1_scheduler::FrequencySource*()> clock)
    : work_fibers_t(pool, 0, streams, std::move(setting), std::move(clock)) {
    random_ = &random;
}

work_fibers_t::~work_fibers_t() = default;

uint32_t component_random_t::next() { return uint32_t(pv::drand48Draw(state_)); }

// The pick of an imp def item, the random tick counts and the yield decision all draw from here,
// so an added or dropped draw shifts every later choice of a seeded run.
uint32_t work_fibers_t::next_random() { return random_->next(); }

// Null while the debug stream is inactive, so callers test the pointer and skip formatting
// altogether.
std::ostream* work_fibers_t::debug() { return streams_.debug_stream_active() ? &streams_.debug_stream() : nullptr; }

void work_fibers_t::fire(uint32_t n, uint32_t e, uint64_t ticks) {
    if (trace_in_use_->isActive()) trace_in_use_->fire(pool_.now(), n, SMMU::thread_event_t(e), ticks);
}

// The new mask replaces the stored one, it is not ORed in: 0x1 followed by 0x2 leaves 0x2. Storing
// an equal mask does nothing and returns false; storing zero withdraws the work without waking
// anyone.
bool work_fibers_t::signal_mask(uint32_t& stored, uint32_t mask) {
    if (stored == mask) return false;
    stored = mask;
    if (mask) wake_work_fibers();
    return true;
}

// Slot 1 holds the mask for ns true and slot 0 the one for ns false; fiber_body and work_to_do
// index the arrays the same way.
#define SMMUV3WRX_DOORBELL(name, store)                                                              \
    void work_fibers_t::signal_process_some_##name(bool ns, uint32_t mask) {                        \
        if (std::ostream* d = debug())                                                                \
            *d << "signal_process_some_" #name ": ns:" << (ns ? 1 : 0) << " " << binary(mask) << "\n"; \
        signal_mask(store[ns ? 1 : 0], mask);                                                         \
    }
SMMUV3WRX_DOORBELL(commands, pending_work_bits.commands)
SMMUV3WRX_DOORBELL(events, pending_work_bits.events)
SMMUV3WRX_DOORBELL(msis, pending_work_bits.msis)
SMMUV3WRX_DOORBELL(atos, pending_work_bits.atos)
#undef SMMUV3WRX_DOORBELL

void work_fibers_t::signal_process_some_priq(uint32_t mask) {
    if (std::ostream* d = debug()) *d << "signal_process_some_priq: " << binary(mask) << "\n";
    // There is no ns argument here, so the mask goes to slot 1 only, and the target gets it
    // without a side index.
    signal_mask(pending_work_bits.priq[1], mask);
}

void work_fibers_t::queue_atc_invalidate(std::function<void()> work) {
    // The push must come before the wake, because wake_work_fibers looks at the queue to decide
    // whether it may skip the signal.
    atc_invalidate_queue.push_back(std::move(work));
    wake_work_fibers();
}

void work_fibers_t::queue_pri_response(std::function<void()> work) {
    pri_response_queue.push_back(std::move(work));
    wake_work_fibers();
}

void work_fibers_t::queue_imp_def_work(bool ns, std::function<void()> work) {
    if (std::ostream* d = debug()) *d << "signal_process_some_imp_def_work: " << (ns ? 1 : 0) << "\n" << std::endl;
    imp_def_work[ns ? 1 : 0].push_back(std::move(work));
    wake_work_fibers();
}

void work_fibers_t::wake_work_fibers() {
    // Counted even when the signal is skipped below, since a fiber about to sleep compares this
    // number to notice late requests.
    ++work_request_sequence;
    // This only reports; the request is handled as usual afterwards.
    if (doing_work_ == number_of_fibers_ + waiting_to_launch_)
        if (std::ostream* d = debug())
            *d << "*** Maybe no work fibers available to do work *** -- maybe too many outstanding\n"
               << "transactions stuck in the memory system?\n"
               << "count_of_fibers_doing_work = " << doing_work_ << ", number_of_fibers = " << number_of_fibers_
               << ", number_of_fibers_waiting_to_launch = " << waiting_to_launch_ << "\n";
    const pending_work_bits_t& w = pending_work_bits;
    // A wake already under way covers work that any fiber can do, because the woken fiber scans
    // everything. Commands need fiber 0 and the two queues need some other fiber, so while any of
    // those is pending the signal is sent again.
    if (wake_pending && w.commands[0] == 0 && w.commands[1] == 0 && atc_invalidate_queue.empty() &&
        pri_response_queue.empty())
        return;
    if (std::ostream* d = debug()) *d << "Signalling to wake fiber.\n";
    ensure_work_fibers();
    wake_pending = true;
    pool_.signal(work_signal_);
}

void work_fibers_t::launch_work_fibers() {
    for (uint32_t i = 0; i < kFibers; ++i) {
        // Counted before the spawn, so the set is known to exist before its first fiber runs;
        // fiber_body later moves each one over to number_of_fibers_.
        ++waiting_to_launch_;
        spawn(i);
    }
}

void work_fibers_t::launch_work_fibers_if_none() {
    // reset_work zeroes both counters, so a new set can be launched while fibers of the old
    // generation are still unwinding; live_ still counts those.
    if (number_of_fibers_ + waiting_to_launch_ == 0) launch_work_fibers();
}

void work_fibers_t::spawn(uint32_t index) {
    ++live_;
    // The record passes to run_from_scheduler, which deletes it. It fixes the generation at spawn
    // time, so a fiber that first runs after a reset can tell that it is stale.
    pool_.spawn(this, new fiber_start_record{reset_generation_, index}, nullptr, clock_ ? clock_() : nullptr);
}

void work_fibers_t::run_from_scheduler(void* argument) {
    std::unique_ptr<fiber_start_record> r(static_cast<fiber_start_record*>(argument));
    const uint32_t n = r->index;
    const uint64_t g = r->generation;
    // Freed early, as the body may run for as long as the fiber exists.
    r.reset();
    fiber_body(n, g);
    // Reached after a stale start as well as after a reset, which the body catches itself.
    --live_;
}

void work_fibers_t::fiber_body(uint32_t n, uint64_t g) {
    // A stale fiber must leave the counters alone: reset_work has zeroed them and they may already
    // describe the next set.
    if (g != reset_generation_) {
        if (std::ostream* d = debug())
            *d << "Fiber " << n << "." << g
               << " silently disappearing before even starting as reset occurred before it started...\n";
        return;
    }
    // A fiber of an older generation may still carry the same index: the token is this body's.
    const char mark = 0;
    const void* token = &mark;
    if (fiber_observer_) fiber_observer_->fiber_started(token);
    --waiting_to_launch_;
    ++number_of_fibers_;
    try {
        for (;;) {
            // The fiber counts as busy for the whole run of scans, including the pauses before
            // work, and becomes idle only just before it considers sleeping.
            ++doing_work_;
            if (fiber_busy.size() < n + 1) fiber_busy.resize(n + 1);
            fiber_busy[n] = true;
            bool did_any = false;
            for (;;) {
                bool worked = false;
                for (unsigned i = 0; i < 2; ++i) {
                    // Row order matters: the loop and the switch below use k as the kind, with 0
                    // for commands, which is tied to fiber 0, and 4 for priq, which has no side to
                    // print or pass on.
                    struct kind_t {
                        uint32_t* mask;
                        SMMU::thread_event_t event;
                        const char* setting;
                        const char* text;
                    };
                    pending_work_bits_t& w = pending_work_bits;
                    const kind_t kinds[] = {
                        {&w.commands[i], SMMU::thread_event_t::wait_before_cmdq_ticks, "wait_cmdq_ticks",
                         "process_some_commands"},
                        {&w.events[i], SMMU::thread_event_t::wait_before_eventq_ticks, "wait_eventq_ticks",
                         "process_some_events"},
                        {&w.msis[i], SMMU::thread_event_t::wait_before_msi_ticks, "wait_msi_ticks",
                         "process_some_msis"},
                        {&w.atos[i], SMMU::thread_event_t::wait_before_atos_ticks, "wait_atos_ticks",
                         "process_some_atos"},
                        {&w.priq[i], SMMU::thread_event_t::wait_before_pri_req_ticks, "wait_pri_req_ticks",
                         "process_some_priq"},
                    };
                    for (unsigned k = 0; k < 5; ++k) {
                        // Command work is fiber 0's alone.
                        if ((k == 0 && n != 0) || *kinds[k].mask == 0) continue;
                        // The mask is taken and cleared before the pause, so no other fiber picks
                        // it up meanwhile. If 0x4 is taken and 0x4 is posted again during the
                        // pause, signal_mask sees 0 against 0x4, stores it and counts a new
                        // request; with a late clear that post would be lost.
                        const uint32_t mask = *kinds[k].mask;
                        *kinds[k].mask = 0;
                        wait_before_work(n, g, kinds[k].event, kinds[k].setting);
                        if (std::ostream* d = debug()) {
                            *d << kinds[k].text << ": fiber:" << n << "." << g;
                            if (k != 4) *d << " ns:" << i;
                            *d << " b:" << mask << "\n";
                        }
                        if (target_) {
                            switch (k) {
                            case 0: target_->process_some_commands(i, mask); break;
                            case 1: target_->process_some_events(i, mask, true); break;
                            case 2: target_->process_some_msis(i, mask); break;
                            case 3: target_->process_some_atos(i, mask); break;
                            default: target_->process_some_priq(mask); break;
                            }
                        }
                        worked = true;
                        check(g);
                    }
                    if (!imp_def_work[i].empty()) {
                        std::vector<std::function<void()>>& l = imp_def_work[i];
                        // The list is not empty here, so the modulo is valid. The last item fills
                        // the gap, which is cheap but does not keep order: picking index 0 of A,
                        // B, C runs A and leaves C, B. The item leaves the list before the pause,
                        // during which the list may change.
                        const uint32_t at = next_random() % uint32_t(l.size());
                        std::function<void()> work = std::move(l[at]);
                        l[at] = std::move(l.back());
                        l.pop_back();
                        wait_before_work(n, g, SMMU::thread_event_t::wait_before_imp_def_work_ticks,
                                         "wait_imp_def_work_ticks");
                        if (std::ostream* d = debug()) *d << "some imp def work: fiber:" << n << "." << g << "\n";
                        work();
                        worked = true;
                        check(g);
                    }
                }
                // Fiber 0 never serves these queues, so they drain only if the set has more than
                // one fiber. One item of each is taken per scan, oldest first.
                if (n != 0) {
                    if (!atc_invalidate_queue.empty()) {
                        if (std::ostream* d = debug()) *d << "doing some atc invalidate: fiber:" << n << "." << g << "\n";
                        std::function<void()> work = std::move(atc_invalidate_queue.front());
                        atc_invalidate_queue.pop_front();
                        work();
                        worked = true;
                        check(g);
                    }
                    if (!pri_response_queue.empty()) {
                        if (std::ostream* d = debug()) *d << "doing some priq resp: fiber:" << n << "." << g << "\n";
                        std::function<void()> work = std::move(pri_response_queue.front());
                        pri_response_queue.pop_front();
                        wait_before_work(n, g, SMMU::thread_event_t::wait_before_pri_resp_ticks, "wait_pri_resp_ticks");
                        work();
                        worked = true;
                        check(g);
                    }
                }
                check(g);
                // Scanning repeats until a full pass finds nothing, as work done in one pass may
                // have posted more.
                if (!worked) break;
                did_any = true;
            }
            // Taken before did_some_work, which may post new work. If the sequence goes from 7 to
            // 8 during that call, the comparison below fails and the fiber scans again instead of
            // sleeping on work it has not seen.
            const uint64_t snapshot = work_request_sequence;
            if (did_any) {
                if (std::ostream* d = debug()) *d << "About to signal did_some_work in fiber " << n << "." << g << "\n";
                if (work_observer_) work_observer_->did_some_work();
            }
            fiber_busy[n] = false;
            --doing_work_;
            if (work_request_sequence == snapshot) {
                if (std::ostream* d = debug()) *d << "About to wait in fiber " << n << "." << g << "\n";
                // Cleared right before sleeping, so that the next request signals again instead of
                // relying on a wake that has been used up.
                wake_pending = false;
                fire(n, uint32_t(SMMU::thread_event_t::waiting_for_work), 0);
                pool_.wait(work_signal_);
                fire(n, uint32_t(SMMU::thread_event_t::waking_to_see_if_any_work), 0);
                if (std::ostream* d = debug())
                    *d << "Woke fiber " << n << "." << g << " amount of pri_resp work : " << pri_response_queue.size()
                       << " amount of atc_inv work : " << atc_invalidate_queue.size() << "\n";
                check(g);
            } else if (std::ostream* d = debug()) {
                *d << "Actually decided not to wait fiber " << n << "." << g
                   << " after all as there was more work scheduled\n"
                   << "whilst telling the test bench that we did some work.\n";
            }
        }
    } catch (const smmuv3::reset_exception&) {
        // The counters are not lowered here, since reset_work has already set them to zero for the
        // next set.
        if (fiber_observer_) fiber_observer_->fiber_ended(token);
        if (std::ostream* d = debug()) *d << "Fiber " << n << "." << g << " caught reset exception, silently disappearing...\n";
    }
}

// Bit 32 of the setting selects a random pause, with the low 32 bits as its exclusive limit;
// otherwise the low bits are the exact tick count. 0x100000008 gives 0 to 7 ticks, while 5 gives
// 5. Without a setting function the value is 0.
void work_fibers_t::wait_before_work(uint32_t n, uint64_t g, SMMU::thread_event_t event, const char* setting) {
    const uint64_t w = setting_ ? setting_(setting) : 0;
    const uint32_t e = uint32_t(event);
    uint32_t d;
    if ((w >> 32) & 1) {
        // The floor of 2 avoids a modulo by zero and keeps both outcomes possible: limits 0 and 1
        // also give 0 or 1 tick.
        const uint32_t limit = std::max<uint32_t>(2, uint32_t(w));
        d = next_random() % limit;
        if (d == 0) return;
    } else {
        d = uint32_t(w);
        if (d == 0) {
            // With no pause set, the fiber gives way only if another one is in a tick pause, and
            // then for draws 0 to 49 of 100. The order of the tests means no random number is used
            // when nobody is pausing.
            if (waiting_for_ticks_ == 0 || next_random() % 100 > 49) return;
            // Yield until the tick pause of another fiber ends.
            fire(n, e, 0xFFFFFFFFu);
            slice_wanted = true;
            ++waiting_for_slice_;
            if (work_observer_) work_observer_->did_some_work();
            // The observer call above may have led to a reset, whose signals have then already
            // been sent; a stale fiber that slept now would miss them.
            if (g == reset_generation_) pool_.wait(slice_signal_);
            // e + 1 reports the end of the wait, so in thread_event_t the value after each event
            // passed in here must be its matching end event.
            fire(n, e + 1, 0xFFFFFFFFu);
            check(g);
            if (work_observer_) work_observer_->did_some_work();
            check(g);
            // Lowered only after the checks: a fiber thrown out by a reset must skip this, because
            // reset_work has already zeroed the count.
            --waiting_for_slice_;
            return;
        }
    }
    ++waiting_for_ticks_;
    fire(n, e, d);
    if (work_observer_) work_observer_->did_some_work();
    if (g == reset_generation_) pool_.wait_ticks(d, this);
    fire(n, e + 1, d);
    check(g);
    if (work_observer_) work_observer_->did_some_work();
    check(g);
    --waiting_for_ticks_;
    // The first tick pause to end releases the fibers that gave way. The flag is cleared first, so
    // later pauses do not signal until someone gives way again.
    if (slice_wanted) {
        slice_wanted = false;
        pool_.signal(slice_signal_);
    }
}

void work_fibers_t::reset_work(const std::function<void()>& reset_ports) {
    waiting_for_ticks_ = 0;
    waiting_for_slice_ = 0;
    // Raised before the signals below, so that woken fibers find their generation out of date.
    // reset_ports also runs under the new number.
    ++reset_generation_;
    if (reset_ports) reset_ports();
    slice_wanted = false;
    atc_invalidate_queue.clear();
    pri_response_queue.clear();
    pool_.signal(slice_signal_);
    number_of_fibers_ = 0;
    waiting_to_launch_ = 0;
    doing_work_ = 0;
    fiber_busy.clear();
    // Idle fibers sleep on this signal and those that gave way on slice_signal_, so both are
    // needed for old fibers to wake and end.
    pool_.signal(work_signal_);
}

// Bit 0 says that work is pending and a fiber is free for it, bit 8 that some fiber is pausing or
// giving way. A tick pause in one fiber plus event work for a free one gives 257.
uint16_t work_fibers_t::work_to_do() {
    // Also true with no fibers at all, 0 == 0, so bit 0 stays clear between a reset and the next
    // launch.
    const bool all_busy = doing_work_ == number_of_fibers_ + waiting_to_launch_;
    const bool runnable = target_ && target_->runnable_unstalled();
    const pending_work_bits_t& w = pending_work_bits;
    // Commands count only while fiber 0 has started and is idle, since no other fiber may take
    // them. The order must match names below, which is indexed in step.
    const bool conditions[] = {
        !fiber_busy.empty() && !fiber_busy[0] && w.commands[0] != 0,
        !fiber_busy.empty() && !fiber_busy[0] && w.commands[1] != 0,
        w.events[0] != 0, w.events[1] != 0, w.msis[0] != 0, w.msis[1] != 0, w.atos[0] != 0, w.atos[1] != 0,
        w.priq[0] != 0, w.priq[1] != 0, !imp_def_work[0].empty(), !imp_def_work[1].empty(), runnable};
    bool any = !atc_invalidate_queue.empty() || !pri_response_queue.empty();
    for (bool c : conditions) any = any || c;
    const bool now = !all_busy && any;
    const bool waiting = waiting_for_ticks_ != 0 || waiting_for_slice_ != 0;
    if (std::ostream* d = debug()) {
        static const char* const names[] = {" s-cmdq", " ns-cmdq", " s-evq",     " ns-evq",     " s-msi",
                                            " ns-msi", " s-atos",  " ns-atos",    " s-priq",     " ns-priq",
                                            " s-imp_def", " ns-imp_def", " runnable-unstalled"};
        uint32_t busy = 0;
        for (bool b : fiber_busy) busy += b ? 1 : 0;
        *d << "work_to_do: now:" << (now ? 1 : 0) << " waiting:" << (waiting ? 1 : 0)
           << " free_fibers:" << (number_of_fibers_ + waiting_to_launch_ - busy);
        // sizeof serves as the element count here, which relies on bool being one byte.
        for (unsigned i = 0; i < sizeof conditions; ++i)
            if (conditions[i]) *d << names[i];
        *d << " atc_inv:" << atc_invalidate_queue.size() << " pri_resp:" << pri_response_queue.size()
           << " waiting_for_ticks:" << waiting_for_ticks_ << " waiting_for_slice:" << waiting_for_slice_ << "\n";
    }
    return uint16_t((waiting ? 256 : 0) + (now ? 1 : 0));
}

} // namespace SMMUv3WRX
