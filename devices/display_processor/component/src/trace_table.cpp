/*
 * Turns a constant row of trace text into an event source's name, description and fields, keeping
 * text the source already has unless the row forces a name.
 */
#include "dpu/trace_table.h"

#include "mfw/event_source.h"

namespace DPU_V1 {

void describeTrace(trace_source_details::base& holder, mfw::EventSourceBase& source, const TraceRow& row) {
    if (row.name) source.setName(row.name);
    else if (!*source.getName()) source.setName(row.defaultName);
    if (!*source.getDescription()) source.setDescription(row.description);
    for (std::size_t i = 0; i < row.count; ++i) {
        const TraceField& f = row.fields[i];
        TraceEnumDescription d(f.description);
        for (uint32_t v = 0; v < f.valueCount; ++v) d.addValue(v, f.valueNames[v]);
        // Width 0 selects a string field, and being tested first it wins over the boolean flag.
        if (f.bytes == 0) holder.addField(&source, f.name, d, RZO::v1::FIELD_STRING, 0, f.length);
        else if (f.boolean) holder.addField(&source, f.name, d, RZO::v1::FIELD_BOOL, 1);
        else holder.addField(&source, f.name, d, RZO::v1::FIELD_UNSIGNED, f.bytes);
    }
}

} // namespace DPU_V1
