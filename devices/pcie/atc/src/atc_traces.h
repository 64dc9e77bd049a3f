// The cache's own sources and message streams, as rows.
#pragma once

#include "smmu/message_stream.h"
#include "smmu/trace_classes.h"

namespace atc_rows {
// These declarations also give the const definitions external linkage, so the source file must
// include this header.
extern const SMMU::trace_source_row_t debug, info, warning, error;
extern const SMMU::trace_source_row_t initial_remap_request, final_remap_request, same_as, control_write, atc_entry,
    atc_entry_none_formed, atc_invalidate, atc_invalidate_kills_in_flight_ats, atc_pri_waiting,
    atc_pri_reset_received_whilst_outputting_PRG, atc_pri_woken_response;
} // namespace atc_rows

// The argument types are not checked here against a row's field table; keep both in step.
template <class... A>
using atc_trace_t = SMMU::table_trace_t<void(A...)>;
using atc_stream_t = SMMU::message_stream_t<120>;
