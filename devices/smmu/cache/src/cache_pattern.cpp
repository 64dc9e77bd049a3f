/*
 * Describes the two trace events of a cache, an entry's invalidation and a line of commentary, as
 * constant tables built from the bottom up: reason names, then field rows that point at them, then
 * source rows.
 */
#include "smmu/cache_pattern.h"

namespace smmuv3 {

using SMMU::field_kind;
using SMMU::trace_field_row_t;
using SMMU::value_list_t;
using SMMU::value_name_t;

namespace {
// Each number is the reason value an event carries, so a trace reader turns 2 into
// "table_walked_during_invalidate"; renumbering a row changes what recorded values mean.
const value_name_t k_reasons[] = {{0, "reset"},
                                  {1, "victim"},
                                  {2, "table_walked_during_invalidate"},
                                  {3, "explicit_invalidate"},
                                  {4, "infinite_size_reached"}};
const value_list_t l_reasons{k_reasons, sizeof(k_reasons) / sizeof(k_reasons[0])};
const trace_field_row_t k_entry_invalidated[] = {
    {"entry_id", field_kind::u64, "The entry id that is being invalidated."},
    {"reason", field_kind::enum8, "Why the entry is being invalidated.", &l_reasons},
};
const trace_field_row_t k_commentary[] = {{"output", field_kind::string, "The stream output.", nullptr, 120}};
} // namespace

const SMMU::trace_source_row_t entry_invalidated_row =
    SMMU::make_row("entry_invalidated", "An entry in the cache has been invalidated.", k_entry_invalidated);
const SMMU::trace_source_row_t cache_commentary_row =
    SMMU::make_row("commentary", "A commentary from the cache about what is going on.", k_commentary);

} // namespace smmuv3
