// Deferred trace firing of the SMMUv2 model. A transaction may be abandoned and run again from
// the start; its trace events and output-pin operations are recorded per attempt and delivered
// when the attempt ends, comparing the attempt's records with the previous attempt's, so that
// subscribers see each event once. Simulation thread only.
#pragma once

#include <cstdint>
#include <ostream>
#include <utility>

#include "mfw/deferred_allocator.h"
#include "mfw/trace_source.h"

// The per-transaction record store and its notifiee sit with the trace sources' own details.
namespace trace_source_details {

// What deliver does with the rest of an attempt once a record differs from the previous one.
enum divergence_action_t : int {
    fire_all_remaining = 0,
    // Look further on in the previous attempt for an equal record: found, skip to it; not
    // found, fire all that remains (1) or only the differing record (2).
    resync_else_fire_all = 1,
    resync_else_fire_one = 2,
};

// Told by deliver how this attempt compared with the previous one. A record is given as its
// thunk and its argument block.
class per_trace_allocator_notifiee_if {
public:
    virtual ~per_trace_allocator_notifiee_if() = default;
    virtual void no_previous_trace() = 0;
    virtual void current_and_previous_end_at_same_time() = 0;
    // The first record of the previous attempt that this one did not reach.
    virtual void current_trace_ends_prematurely(const mfw_meta::virtual_thunk_if& record, const void* args) = 0;
    // The first record of this attempt beyond the end of the previous one.
    virtual void current_trace_extends_beyond_previous_trace(const mfw_meta::virtual_thunk_if& record,
                                                             const void* args) = 0;
    virtual divergence_action_t trace_diverges(const mfw_meta::virtual_thunk_if& record, const void* args,
                                               const mfw_meta::virtual_thunk_if& previous,
                                               const void* previous_args) = 0;
};

// The records of one transaction: the current attempt's list and the previous attempt's.
class per_trace_allocator_t {
public:
    // Without a notifiee nothing is reported and a divergence resyncs, else fires the one record.
    explicit per_trace_allocator_t(per_trace_allocator_notifiee_if* notifiee = nullptr) : notifiee_(notifiee) {}
    ~per_trace_allocator_t();  // both lists give their chunks back
    per_trace_allocator_t(const per_trace_allocator_t&) = delete;
    per_trace_allocator_t& operator=(const per_trace_allocator_t&) = delete;

    // Where this attempt's records go.
    trace_source_details::default_allocator& current_list() { return lists_[current_]; }
    const trace_source_details::default_allocator& previous_list() const { return lists_[current_ ^ 1u]; }
    bool has_previous() const { return has_previous_; }
    void set_notifiee(per_trace_allocator_notifiee_if* notifiee) { notifiee_ = notifiee; }

    // Ends an attempt: runs the records the previous attempt did not run (every record on the
    // first delivery; records without a target, such as pin operations, always), then keeps
    // this attempt's list for the next comparison. An attempt that stopped short of the
    // previous one runs nothing and the longer previous list is kept. A delivery started by a
    // record that a delivery runs does nothing.
    void deliver();

    // A store whose attempts span several deliveries (a walk delivers before each table read):
    // each delivery goes on from where the last one stopped, in this attempt and in the
    // previous one, and next_attempt ends the attempt.
    void set_attempts_span_deliveries(bool on) { spanning_ = on; }
    // Ends the attempt: the previous one stays to compare with when this one stopped short of
    // it without firing records of its own; otherwise this one becomes the previous.
    void next_attempt();

private:
    struct reader_t;
    void deliver_spanning();
    // Records of a store hold plain values, and their copies lie in the list's own chunks:
    // a list is given back without visiting them.
    static void release(trace_source_details::default_allocator& list) {
        trace_source_details::default_allocator::releaseChunks(list.detachChain());
    }

    trace_source_details::default_allocator lists_[2];
    uint32_t current_ = 0;
    bool has_previous_ = false;
    bool delivering_ = false;
    bool spanning_ = false;
    // Spanning stores: records of this attempt already delivered, records of the previous one
    // read (the last of them pending while `pending_`), and whether this attempt fired any.
    std::size_t done_ = 0, previous_read_ = 0;
    bool pending_ = false, fired_ = false, started_ = false, previous_beyond_ = false;
    per_trace_allocator_notifiee_if* notifiee_;
};

} // namespace trace_source_details

namespace SMMU {

using trace_source_details::divergence_action_t;
using trace_source_details::fire_all_remaining;
using trace_source_details::resync_else_fire_all;
using trace_source_details::resync_else_fire_one;
using trace_source_details::per_trace_allocator_notifiee_if;
using trace_source_details::per_trace_allocator_t;

// A record of a store, for debugging a notifiee: a comparable record runs between "<NAUGHTY>"
// and "</NAUGHTY>", any other is only named. The model never calls it.
std::ostream& print_deferred_record(std::ostream& os, const mfw_meta::virtual_thunk_if& record, const void* args);

} // namespace SMMU

namespace trace_source_details {

// One per model; every deferred trace source of the model fires through it. A store is bound
// while an attempt runs.
struct smmu_allocator_t {
    per_trace_allocator_t* store = nullptr;
    // The bound store is the allocator's own: going, the allocator gives back both of its lists
    // and deletes it. The model never hands its allocator a store of its own.
    bool owns_store = false;
    // Deferral on unless QEV_NO_DEFERRED_TRACE is present (any value, the empty one included);
    // fixed once the model is built.
    bool deferral_enabled = deferral_from_environment();

    static bool deferral_from_environment();

    smmu_allocator_t() = default;
    smmu_allocator_t(const smmu_allocator_t&) = delete;
    smmu_allocator_t& operator=(const smmu_allocator_t&) = delete;
    ~smmu_allocator_t() {
        if (owns_store)
            delete store;
    }

    // A member operation of an object (an output-pin change) as a record of the bound store,
    // performed when a delivery reaches it; performed at once when no store is bound.
    template <class T, class... A, class... V>
    void perform(T* object, void (T::*op)(A...), V&&... values) {
        if (store)
            store->current_list().defer(object, op, std::forward<V>(values)...);
        else
            (object->*op)(std::forward<V>(values)...);
    }
};

} // namespace trace_source_details

namespace SMMU {
using trace_source_details::smmu_allocator_t;
} // namespace SMMU

// A trace class of the SMMUv2 model: while deferral is on, a fire that someone would hear
// becomes a record of the bound store; fire_now reaches the subscribers (and the bypass) at once.
template <class... Args>
class trace_source_t<void(Args...), SMMU::smmu_allocator_t> : public trace_source_details::trace_class_t<Args...> {
    using class_type = trace_source_details::trace_class_t<Args...>;

public:
    using allocator_type = SMMU::smmu_allocator_t;
    using class_type::class_type;

    // Set when the model registers the source; without one every fire is immediate.
    SMMU::smmu_allocator_t* deferral_context = nullptr;

    void fire(typename mfw::trace_fire_arg<Args>::type... values) {
        // A fire nobody hears costs the source's gate test, as a plain source's does.
        if (__builtin_expect(!this->mayBeHeard(), 1))
            return;
        fire_heard(values...);
    }
    void fire_now(typename mfw::trace_fire_arg<Args>::type... values) { this->eventSource()->fire(values...); }

private:
    __attribute__((noinline)) void fire_heard(typename mfw::trace_fire_arg<Args>::type... values) {
        // Nothing is recorded for an event nobody observes.
        if (!this->isActive() && !this->isBypassActive())
            return;
        SMMU::smmu_allocator_t* a = deferral_context;
        if (a && a->deferral_enabled && a->store) {
            class_type::fire_thunk_type::record(a->store->current_list(), this->eventSource(), values...);
            return;
        }
        // Deferral off, or no attempt under way to record into.
        fire_now(values...);
    }
};

namespace SMMU {

// A trace class of the SMMUv2 model over its fire signature.
template <class Signature>
using deferred_trace_source_t = trace_source_t<Signature, smmu_allocator_t>;

// A fire of a source whose only argument is text, by the source's own protocol (deferred while
// an attempt records, cut to its field).
template <class Source>
void fire_trace_event_cstr(Source& source, const char* text) {
    source.fire(text);
}
template <class Source>
void fire_trace_event_cstr_counted(Source& source, const char* text) {
    fire_trace_event_cstr(source, text);
}
// The same for the sources of a number and a text (a bank, or a 32-bit number cut to the
// source's field), of a flag and a text, and of a bank and two flags.
template <class Source>
void fire_trace_event_u8_cstr(Source& source, uint8_t bank, const char* text) {
    source.fire(bank, text);
}
template <class Source>
void fire_trace_event_u32_cstr(Source& source, uint32_t number, const char* text) {
    source.fire(number, text);
}
template <class Source>
void fire_trace_event_bool_cstr(Source& source, bool flag, const char* text) {
    source.fire(flag, text);
}
template <class Source>
void fire_trace_event_u8_bool_bool(Source& source, uint8_t bank, bool first, bool second) {
    source.fire(bank, first, second);
}

// The model's output pins, as the product drives them.
class smmu_output_pin_wiggle_if {
public:
    virtual ~smmu_output_pin_wiggle_if() = default;
    virtual void wiggle_context_interrupt(unsigned int pin, bool level) = 0;
    virtual void wiggle_combined_context_interrupt(bool non_secure, bool level) = 0;
    virtual void wiggle_global_configuration_interrupt(bool non_secure, bool level) = 0;
    virtual void wiggle_global_interrupt(bool non_secure, bool level) = 0;
};

// What the model hands its interrupt pins in place of the product's pins: each change becomes
// a record of the bound store (whatever deferral says), performed on the pins that were given
// when the change was made; at once when no store is bound.
class intercepted_smmu_output_pin_wiggle_if final : public smmu_output_pin_wiggle_if {
public:
    explicit intercepted_smmu_output_pin_wiggle_if(smmu_allocator_t& allocator) : allocator_(&allocator) {}
    void set_target(smmu_output_pin_wiggle_if* target) { target_ = target; }
    smmu_output_pin_wiggle_if* target() const { return target_; }

    void wiggle_context_interrupt(unsigned int pin, bool level) override {
        pass(&smmu_output_pin_wiggle_if::wiggle_context_interrupt, pin, level);
    }
    void wiggle_combined_context_interrupt(bool non_secure, bool level) override {
        pass(&smmu_output_pin_wiggle_if::wiggle_combined_context_interrupt, non_secure, level);
    }
    void wiggle_global_configuration_interrupt(bool non_secure, bool level) override {
        pass(&smmu_output_pin_wiggle_if::wiggle_global_configuration_interrupt, non_secure, level);
    }
    void wiggle_global_interrupt(bool non_secure, bool level) override {
        pass(&smmu_output_pin_wiggle_if::wiggle_global_interrupt, non_secure, level);
    }

private:
    template <class A>
    void pass(void (smmu_output_pin_wiggle_if::*op)(A, bool), A a, bool level) {
        if (target_)
            allocator_->perform(target_, op, a, level);
    }
    smmu_allocator_t* allocator_;
    smmu_output_pin_wiggle_if* target_ = nullptr;
};

} // namespace SMMU
