#include "smmuv2/deferred_trace.h"

#include "vqm/environment.h"

namespace SMMU {

using mfw_meta::virtual_thunk_if;
using trace_source_details::DeferredRecordCursor;

} // namespace SMMU

namespace trace_source_details {

bool smmu_allocator_t::deferral_from_environment() {
    return !VQMEnvironmentVariables::is_env_present("QEV_NO_DEFERRED_TRACE");
}

using mfw_meta::virtual_thunk_if;

// A walk over a list that leaves its records in place for the next comparison.
struct per_trace_allocator_t::reader_t {
    DeferredRecordCursor cursor;
    virtual_thunk_if* thunk = nullptr;
    void* args = nullptr;
    const void* target = nullptr;  // of the record read last, once read_targeted found it

    // Steps over the next record (its object, argument block and copies); false at the end.
    bool read() {
        if (!cursor.normalizeForRecord())
            return false;
        thunk = reinterpret_cast<virtual_thunk_if*>(cursor.current());
        cursor.advance(thunk->thunk_size());
        cursor.normalize();
        args = cursor.current();
        const mfw_meta::thunk_sizes_t n = thunk->peek_layout(args);
        if (n.block_bytes == virtual_thunk_if::kUnknown)
            cursor.chunk = nullptr;  // nothing behind it can be found: the walk ends here
        else
            cursor.advance(n.after_thunk());
        return true;
    }
    // Steps to the next record that can be compared.
    bool read_targeted() {
        while (read())
            if ((target = thunk->target_source()) != nullptr)
                return true;
        return false;
    }
    void invoke() { thunk->invoke(args); }
    // Steps over n records; false when the list ends first.
    bool skip(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (!read())
                return false;
        return true;
    }
    void fire_remaining() {
        while (read())
            invoke();
    }
};

per_trace_allocator_t::~per_trace_allocator_t() {
    release(lists_[0]);
    release(lists_[1]);
}

void per_trace_allocator_t::next_attempt() {
    if (!spanning_ || delivering_)
        return;
    // What the attempt recorded since its last delivery belongs to it.
    reader_t c{lists_[current_].begin()};
    if (c.skip(done_) && c.read())
        deliver_spanning();
    if (!started_)
        return;
    started_ = false;
    trace_source_details::default_allocator& now = lists_[current_];
    if (has_previous_ && pending_ && !fired_) {
        release(now);
    } else {
        release(lists_[current_ ^ 1u]);
        has_previous_ = true;
        current_ ^= 1u;
    }
    done_ = previous_read_ = 0;
    pending_ = fired_ = previous_beyond_ = false;
}

void per_trace_allocator_t::deliver() {
    if (delivering_)
        return;
    if (spanning_)
        return deliver_spanning();
    delivering_ = true;
    struct done_t {
        bool& flag;
        ~done_t() { flag = false; }
    } done{delivering_};

    trace_source_details::default_allocator& now = lists_[current_];
    trace_source_details::default_allocator& before = lists_[current_ ^ 1u];
    if (!has_previous_) {
        if (notifiee_)
            notifiee_->no_previous_trace();
        reader_t c{now.begin()};
        c.fire_remaining();
    } else {
        reader_t c{now.begin()};
        // The pending previous record; its cursor stands after it.
        reader_t r{before.begin()};
        bool pending = r.read_targeted();
        for (;;) {
            if (!c.read()) {
                if (!pending) {
                    if (notifiee_)
                        notifiee_->current_and_previous_end_at_same_time();
                    break;
                }
                if (notifiee_)
                    notifiee_->current_trace_ends_prematurely(*r.thunk, r.args);
                // The previous attempt went further: it stays the one to compare with.
                release(now);
                return;
            }
            // The common case first: a record without a target (a pin operation) never matches.
            if (pending && c.thunk->matches(r.target, c.args, r.args)) {
                pending = r.read_targeted();
                continue;
            }
            if (!c.thunk->target_source()) {
                c.invoke();
                continue;
            }
            if (!pending) {
                if (notifiee_)
                    notifiee_->current_trace_extends_beyond_previous_trace(*c.thunk, c.args);
                c.invoke();
                c.fire_remaining();
                break;
            }
            const divergence_action_t action = notifiee_
                                                   ? notifiee_->trace_diverges(*c.thunk, c.args, *r.thunk, r.args)
                                                   : resync_else_fire_one;
            if (action == fire_all_remaining) {
                c.invoke();
                c.fire_remaining();
                break;
            }
            if (action == resync_else_fire_all || action == resync_else_fire_one) {
                reader_t y = r;
                bool found = false;
                while (!found && y.read_targeted())
                    found = c.thunk->matches(y.target, c.args, y.args);
                if (found) {
                    r = y;
                    pending = r.read_targeted();
                    continue;
                }
                c.invoke();
                if (action == resync_else_fire_all) {
                    c.fire_remaining();
                    break;
                }
                continue;  // the same previous record stays pending
            }
            // Any other answer counts as a match.
            pending = r.read_targeted();
        }
    }
    release(before);
    has_previous_ = true;
    current_ ^= 1u;
}

void per_trace_allocator_t::deliver_spanning() {
    delivering_ = true;
    struct done_t {
        bool& flag;
        ~done_t() { flag = false; }
    } done{delivering_};
    reader_t c{lists_[current_].begin()};
    if (!c.skip(done_))
        return;
    const bool first = !started_;
    started_ = true;
    std::size_t read = done_;
    const auto next = [&] {
        if (!c.read())
            return false;
        ++read;
        return true;
    };
    if (!has_previous_) {
        if (notifiee_ && first)
            notifiee_->no_previous_trace();
        while (next())
            c.invoke();
        done_ = read;
        fired_ = true;
        return;
    }
    const auto read_targeted = [](reader_t& x, std::size_t& n) {
        while (x.read()) {
            ++n;
            if ((x.target = x.thunk->target_source()) != nullptr)
                return true;
        }
        return false;
    };
    // The previous attempt's cursor goes on from where the last delivery left it.
    reader_t r{lists_[current_ ^ 1u].begin()};
    std::size_t previous_read = 0;
    bool pending = false;
    if (first) {
        pending = read_targeted(r, previous_read);
    } else {
        r.skip(previous_read_);
        previous_read = previous_read_;
        pending = pending_ && r.thunk;
        if (pending)
            r.target = r.thunk->target_source();
    }
    bool beyond = !first && !pending_ && previous_beyond_;
    while (next()) {
        if (beyond || !pending) {
            if (!beyond && notifiee_)
                notifiee_->current_trace_extends_beyond_previous_trace(*c.thunk, c.args);
            beyond = true;
            if (c.thunk->target_source())
                fired_ = true;
            c.invoke();
            continue;
        }
        if (c.thunk->matches(r.target, c.args, r.args)) {
            pending = read_targeted(r, previous_read);
            continue;
        }
        if (!c.thunk->target_source()) {
            c.invoke();
            continue;
        }
        const divergence_action_t action =
            notifiee_ ? notifiee_->trace_diverges(*c.thunk, c.args, *r.thunk, r.args) : resync_else_fire_one;
        if (action == resync_else_fire_all || action == resync_else_fire_one) {
            reader_t y = r;
            std::size_t y_read = previous_read;
            bool found = false;
            while (!found && read_targeted(y, y_read))
                found = c.thunk->matches(y.target, c.args, y.args);
            if (found) {
                r = y;
                previous_read = y_read;
                pending = read_targeted(r, previous_read);
                continue;
            }
        } else if (action != fire_all_remaining) {
            pending = read_targeted(r, previous_read);
            continue;
        }
        fired_ = true;
        c.invoke();
        if (action != resync_else_fire_one)
            beyond = true;
    }
    if (notifiee_ && !beyond) {
        if (pending)
            notifiee_->current_trace_ends_prematurely(*r.thunk, r.args);
        else
            notifiee_->current_and_previous_end_at_same_time();
    }
    done_ = read;
    previous_read_ = previous_read;
    pending_ = pending && !beyond;
    previous_beyond_ = beyond || !pending;
}

} // namespace trace_source_details

namespace SMMU {

std::ostream& print_deferred_record(std::ostream& os, const mfw_meta::virtual_thunk_if& record, const void* args) {
    if (!record.target())
        return os << "Not execute record as not comparable";
    os << "<NAUGHTY>";
    // Records hold plain values: running one leaves it as it was.
    auto& r = const_cast<mfw_meta::virtual_thunk_if&>(record);
    void* a = const_cast<void*>(args);
    r.invoke(a);
    r.afterRun(a);
    return os << "</NAUGHTY>";
}

} // namespace SMMU
