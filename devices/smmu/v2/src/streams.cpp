#include "smmuv2/streams.h"

namespace SMMU {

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
