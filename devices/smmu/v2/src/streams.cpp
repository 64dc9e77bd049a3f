/*
 * Builds the four message streams, whose fields are defined before each becomes a trace source,
 * and later gives them a shared deferral allocator. The caller receives a plain owning pointer
 * from create_streams.
 */
#include "smmuv2/streams.h"

namespace SMMU {

void streams_t::set_allocator(smmu_allocator_t* allocator) {
    debug.deferral_context = allocator;
    info.deferral_context = allocator;
    warning.deferral_context = allocator;
    error.deferral_context = allocator;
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
