#include "smmuv2/streams.h"

namespace SMMU {

streams_t::debug_trace_t::debug_trace_t()
    : stream_trace_t("debug",
                     "This is the textual output of the debug messages of the SMMU model, this need not "
                     "necessarily\nmake much sense to the user, but is useful for sending to the model writers "
                     "when reporting\nbugs.") {}
streams_t::info_trace_t::info_trace_t()
    : stream_trace_t("info", "These are information messages about what is happening in the SMMU.") {}
streams_t::warning_trace_t::warning_trace_t()
    : stream_trace_t("warning",
                     "These messages are about unusual (but not necessarily incorrect) activity occurring on the "
                     "SMMU.") {}
streams_t::error_trace_t::error_trace_t()
    : stream_trace_t("error", "These messages are about activity occurring on the SMMU that is considered an error.") {}
context_bank_commentary_t::context_bank_commentary_t()
    : stream_trace_t("context_bank_commentary",
                     "These messages are verbose commentary about what the context bank is doing.") {}

void streams_t::set_allocator(smmu_allocator_t* allocator) {
    debug.allocator = allocator;
    info.allocator = allocator;
    warning.allocator = allocator;
    error.allocator = allocator;
}

streams_t* create_streams(mfw::ComponentTrace& trace) {
    auto* s = new streams_t;
    s->debug.defineFields();
    s->info.defineFields();
    s->warning.defineFields();
    s->error.defineFields();
    trace.addTraceSource(&s->debug);
    trace.addTraceSource(&s->info);
    trace.addTraceSource(&s->warning);
    trace.addTraceSource(&s->error);
    return s;
}

}  // namespace SMMU
