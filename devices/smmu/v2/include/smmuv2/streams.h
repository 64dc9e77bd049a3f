// The SMMUv2 model's message streams: output streams whose flushed text becomes events of a trace
// source with one text field, one event per line piece. They fire through the model's allocator
// like its other sources, so a message written by an attempt that is run again is delivered once;
// a message written outside any attempt is delivered at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "mfw/component_trace.h"
#include "smmu/message_stream.h"
#include "smmuv2/deferred_trace.h"
#include "smmuv2/tlb_invalidation_queues.h"
#include "smmuv2/trace_rows.h"
#include "vqm/stream_buffers.h"

namespace mfw {

// BlankPieces: whether the empty piece the chunker gives after each line is a record too (the
// model's message and commentary streams) or is dropped once the stream has said something, so
// that each line is one record (the register accessor's warning).
template <class T, std::size_t N, bool BlankPieces = true>
class stream_to_trace_source_t : public chunked_fostream, public T {
public:
    static constexpr std::size_t kFixedArea = 256;

    template <class... A>
    explicit stream_to_trace_source_t(A&&... trace_args)
        : chunked_fostream(uint32_t(N - 1), kFixedArea), T(std::forward<A>(trace_args)...) {}

    std::ostream& stream() { return *this; }
    // Worth writing to: subscribed, or the trace bypass prints it.
    bool enabled() {
        return T::isActive() || (T::getBypassState() != EventSourceBase::BYPASS_OFF && T::isBypassActive());
    }

    // Messages outside an attempt: every notification says nothing, a divergence fires the record.
    class notifiee_t : public SMMU::per_trace_allocator_notifiee_if {
    public:
        void no_previous_trace() override {}
        void current_and_previous_end_at_same_time() override {}
        void current_trace_ends_prematurely(const mfw_meta::virtual_thunk_if&, const void*) override {}
        void current_trace_extends_beyond_previous_trace(const mfw_meta::virtual_thunk_if&, const void*) override {}
        SMMU::divergence_action_t trace_diverges(const mfw_meta::virtual_thunk_if&, const void*,
                                                 const mfw_meta::virtual_thunk_if&, const void*) override {
            return SMMU::resync_else_fire_one;
        }
    };

protected:
    void write_chunk(const char* chunk) override {
        if (!BlankPieces) {
            const bool empty = *chunk == '\0';
            if (empty && last_not_empty_)
                return;
            last_not_empty_ = !empty;
        }
        emit_chunk(chunk);
    }

    void emit_chunk(const char* text) {
        SMMU::smmu_allocator_t* a = T::deferral_context;
        // Never registered by a model: nobody can hear it.
        if (!a)
            return;
        if (a->store) {
            T::fire(text);
            return;
        }
        notifiee_t notifiee;
        SMMU::per_trace_allocator_t temporary(&notifiee);
        a->store = &temporary;
        T::fire(text);
        a->store = nullptr;
        temporary.deliver();
    }

private:
    bool last_not_empty_ = false;
};

}  // namespace mfw

namespace SMMU {

constexpr std::size_t kStreamFieldSize = 120;

// A deferred source with one text field `output` of kStreamFieldSize bytes (the zero included).
using stream_trace_t = deferred_table_trace_t<void(trace_fixed_length_string<kStreamFieldSize>)>;

struct streams_t final : streams_if {
    struct debug_trace_t : stream_trace_t {
        debug_trace_t() : stream_trace_t(v2_rows::debug) {}
    };
    struct info_trace_t : stream_trace_t {
        info_trace_t() : stream_trace_t(v2_rows::info) {}
    };
    struct warning_trace_t : stream_trace_t {
        warning_trace_t() : stream_trace_t(v2_rows::warning) {}
    };
    struct error_trace_t : stream_trace_t {
        error_trace_t() : stream_trace_t(v2_rows::error) {}
    };

    mfw::stream_to_trace_source_t<debug_trace_t, kStreamFieldSize> debug;
    mfw::stream_to_trace_source_t<info_trace_t, kStreamFieldSize> info;
    mfw::stream_to_trace_source_t<warning_trace_t, kStreamFieldSize> warning;
    mfw::stream_to_trace_source_t<error_trace_t, kStreamFieldSize> error;

    // Every stream fires through the model's allocator.
    void set_allocator(smmu_allocator_t* allocator);

    std::ostream& debug_stream() override { return debug; }
    bool debug_stream_active() override { return debug.enabled(); }
    std::ostream& info_stream() override { return info; }
    bool info_stream_active() override { return info.enabled(); }
    std::ostream& warning_stream() override { return warning; }
    bool warning_stream_active() override { return warning.enabled(); }
    std::ostream& error_stream() override { return error; }
    bool error_stream_active() override { return error.enabled(); }
    // The streams' tests by the model's own names.
    bool debug_enabled() { return debug_stream_active(); }
    bool info_enabled() { return info_stream_active(); }
    bool warning_enabled() { return warning_stream_active(); }
    bool error_enabled() { return error_stream_active(); }
};

// The verbose commentary on what a context bank does; the model holds one.
struct context_bank_commentary_t : stream_trace_t {
    context_bank_commentary_t() : stream_trace_t(v2_rows::context_bank_commentary) {}
};
using context_bank_commentary_stream_t = mfw::stream_to_trace_source_t<context_bank_commentary_t, kStreamFieldSize>;

// Four defined streams added to `trace` in the order debug, info, warning, error.
streams_t* create_streams(mfw::ComponentTrace& trace);

}  // namespace SMMU
