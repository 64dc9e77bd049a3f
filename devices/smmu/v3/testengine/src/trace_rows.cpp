// The test engine's trace sources as rows: names, descriptions and fields in firing order.
#include "smmuv3testengine/test_engine.h"

#include "mfw/component_trace.h"
#include "smmu/assert.h"

namespace SMMUv3TestEngine {

namespace {

using SMMU::field_kind;
using SMMU::make_row;
using SMMU::trace_field_row_t;
using SMMU::value_list_t;
using SMMU::value_name_t;

// Shared descriptions: several field tables point at the same string, so editing one changes the
// text shown for every source that uses it. T1 and T2 serve the read, write, access-denied and
// misconfigured tables.
constexpr const char* T1 = "Which 128 KiB set-pair it belongs to.";
// The n forms differ from T1 and T2 only in lacking the final full stop. The tables for the
// ignored SSD_NS write and the denied write use them, so merging the pairs would change the
// descriptions those two sources publish.
constexpr const char* T1n = "Which 128 KiB set-pair it belongs to";
constexpr const char* T2 = "Which frame in the 64 KiB set it belongs to.";
constexpr const char* T2n = "Which frame in the 64 KiB set it belongs to";
constexpr const char* T3 = "Is the set the privileged set of frames?";
constexpr const char* T4 = "The NS of the transaction.";

// Names for the codes carried by the "why" field of frame_misconfigured_fields. The codes are
// explicit and not contiguous: 3 and 13 to 19 have no name here, so a code can't be used as an
// index into this array. Code 20 is the end_incl counterpart of code 6, which covers begin.
const value_name_t why_pairs[] = {
    {0, "src-attributes-illegal."},
    {1, "dest-attributes-illegal."},
    {2, "msi-attributes-illegal."},
    {4, "downstream-port-index-out-of-range."},
    {5, "substreamid-out-of-range."},
    {6, "SUM64, begin is not aligned to uint64_t."},
    {7, "Is PCIe and MSIAddress field should be 0/1 to turn off/on MSIs"},
    {8, "Is PCIe and MSIData should be the vector index to use, and < 2048"},
    {9, "range-stride-0"},
    {10, "range-too-huge"},
    {11, "range-stride-not-1-or-multiple-of-8"},
    {12, "range-normalized-begin-gt-end-incl"},
    {20, "SUM64, end_incl is not aligned to uint64_t."},
};
// The length is computed from the array, 13 pairs at present, so a reason added above is picked up
// without touching this line.
const value_list_t frame_misconfigured_why{why_pairs, sizeof why_pairs / sizeof why_pairs[0]};
// 0xFFFFFFFF is the 32-bit pattern of -1, which is why the field using this list is enum32; an
// 8-bit field could not hold the abort value.
const value_name_t pcie_result_pairs[] = {{0xFFFFFFFFu, "abort"}, {0, "suppressed"}, {1, "ok"}};
// The count is written by hand here, unlike the list above, so it must change together with
// pcie_result_pairs.
const value_list_t pcie_result{pcie_result_pairs, 3};

// In the data row, nullptr fills the value-list position that enum fields use, so that 128 lands
// in the member after it. The offset is a u8 and so can express 0 to 255.
const trace_field_row_t read_access_fields[] = {
    {"address", field_kind::u64, "Address"},
    {"set_pair", field_kind::u32, T1},
    {"frame_in_set", field_kind::u32, T2},
    {"priv", field_kind::boolean, T3},
    {"ns", field_kind::boolean, T4},
    {"offset", field_kind::u8, "Offset of the first byte read."},
    {"data", field_kind::bytes, "The data that was read.", nullptr, 128},
};
// Same names, kinds and order as read_access_fields, with only the wording of offset and data
// changed. A change of layout in one table usually belongs in the other as well.
const trace_field_row_t write_access_fields[] = {
    {"address", field_kind::u64, "Address"},
    {"set_pair", field_kind::u32, T1},
    {"frame_in_set", field_kind::u32, T2},
    {"priv", field_kind::boolean, T3},
    {"ns", field_kind::boolean, T4},
    {"offset", field_kind::u8, "Offset of the first byte written."},
    {"data", field_kind::bytes, "The data that was written.", nullptr, 128},
};
// Carries location only: there is no ns or priv field, since the source's own description already
// says that the transaction was non-secure.
const trace_field_row_t ssd_ns_ignored_fields[] = {
    {"address", field_kind::u64, "Address."},
    {"set_pair", field_kind::u32, T1n},
    {"frame_in_set", field_kind::u32, T2n},
};
// Carries both sides of the security check, ns for the transaction and ssd_ns for the frame, so
// the reason for a refusal can be read from one event. is_read is needed because this one source
// covers both reads and writes.
const trace_field_row_t access_denied_fields[] = {
    {"address", field_kind::u64, "Address."},
    {"set_pair", field_kind::u32, T1},
    {"frame_in_set", field_kind::u32, T2},
    {"priv", field_kind::boolean, T3},
    {"ns", field_kind::boolean, T4},
    {"ssd_ns", field_kind::boolean, "The SSD NS of the frame."},
    {"is_read", field_kind::boolean, "Is the transaction a read."},
};
// Reports the command already running in the frame, which is what caused the refusal, and not the
// data that the write tried to store.
const trace_field_row_t write_denied_fields[] = {
    {"address", field_kind::u64, "Address."},
    {"set_pair", field_kind::u32, T1n},
    {"frame_in_set", field_kind::u32, T2n},
    {"priv", field_kind::boolean, T3},
    {"cmd", field_kind::u32, "The command that is running."},
};
// The meaning of why_data depends on why, so the two must be read together. For example, why 5
// means why_data holds the SubstreamID, why 6 means it holds begin, and any of the range codes 9
// to 12 means it holds end_incl. A new code in why_pairs also needs a line in the why_data
// description. The largest code, 20, fits the enum8 kind.
const trace_field_row_t frame_misconfigured_fields[] = {
    {"set_pair", field_kind::u32, T1},
    {"frame_in_set", field_kind::u32, T2},
    {"priv", field_kind::boolean, T3},
    {"cmd", field_kind::u32, "The command that is running."},
    {"why", field_kind::enum8, "Why it is misconfigured?", &frame_misconfigured_why},
    {"why_data", field_kind::u64,
     "Data related to why it is misconfigured:-\n"
     "   src-attributes-illegal                     : the halfword of the attributes\n"
     "   dest-attributes-illegal                    : the halfword of the attributes\n"
     "   msi-attributes-illegal                     : the halfword of the attributes\n"
     "   downstream-port-index-out-of-range         : port index\n"
     "   substreamid-out-of-range                   : SubstreamID\n"
     "   SUM64, begin is not aligned to uint64_t    : begin\n"
     "   SUM64, end_incl is not aligned to uint64_t : end_incl\n"
     "   PCIe MSIAddress field should be 0/1        : msiaddress\n"
     "   PCIe MSIData field should be < 2048        : msidata\n"
     "   range-*                                    : the end_incl"},
};

// The four leading rows shared by the three work_* tables. The expansion has no trailing comma, so
// the table using it supplies one. Adding a row here shifts every later field in all three tables.
#define WORK_HEAD                                                                                    \
    {"frame", field_kind::u32, "Frame setup."}, {"stride", field_kind::u64, "Stride."},                \
        {"begin", field_kind::u64, "begin address."}, {"end_incl", field_kind::u64, "End inclusive address."}
// The five closing rows shared by the same tables, again without a trailing comma. Here msiaddress
// comes before msidata, whereas the MSI tables further down list the data first.
#define WORK_TAIL                                                                                    \
    {"msiaddress", field_kind::u64, "The msiaddress field."}, {"msidata", field_kind::u32, "The msidata field."}, \
        {"msiattr", field_kind::u32, "The msiattr field."},                                            \
        {"streamid", field_kind::u32, "The streamid to use if controllable."},                       \
        {"substreamid", field_kind::u32, "The substreamid to use if controllable."}

// Expands to twelve rows: four from the head, three of its own and five from the tail. This is the
// only one of the three work tables with a destination row.
const trace_field_row_t work_memcpy_fields[] = {
    WORK_HEAD,
    {"dest", field_kind::u64, "Destination address."},
    {"attributes", field_kind::u32, "Attributes."},
    {"seed", field_kind::u32, "Seed."},
    WORK_TAIL,
};
// Has no dest row; the range given by begin and end_incl is the only address information in this
// table.
const trace_field_row_t work_rand48_fields[] = {
    WORK_HEAD,
    {"attributes", field_kind::u32, "Attributes."},
    {"seed", field_kind::u32, "Seed."},
    WORK_TAIL,
};
// start_of_sum sits between the seed and the shared tail, so msiaddress is the ninth field here,
// but the eighth for memcpy when counted from one less own row would be wrong: both tables have
// three own rows.
const trace_field_row_t work_sum64_fields[] = {
    WORK_HEAD,
    {"attributes", field_kind::u32, "Attributes."},
    {"seed", field_kind::u32, "Seed."},
    {"start_of_sum", field_kind::u64, "The value of udata[1] that is the initial value that we start adding to."},
    WORK_TAIL,
};

// Unlike the other UNIT_ macros, this one expands to two rows, frame and number_of_bytes. A
// started table such as memcpy's therefore has five fields from its four macros.
#define UNIT_FRAME {"frame", field_kind::u32, "Frame doing work."}, {"number_of_bytes", field_kind::u32, "Number of bytes for this work unit."}
#define UNIT_SRC {"src_addr", field_kind::u64, "Source address."}
#define UNIT_DEST {"dest_addr", field_kind::u64, "Destination address."}
// One attr value covers source and destination, so the memcpy, rand48 and sum64 units all use the
// same row whichever addresses they report.
#define UNIT_ATTR {"attr", field_kind::u32, "Source/Destination attributes from the frame."}
#define UNIT_SEED {"seed_for_work_unit", field_kind::u32, "The seed used for the work unit."}
#define UNIT_OK {"ok", field_kind::boolean, "Transfer was OK."}

// Each finished table repeats its started table in the same order and then appends the outcome, so
// the leading fields of the two events line up and can be matched.
const trace_field_row_t memcpy_started_fields[] = {UNIT_FRAME, UNIT_SRC, UNIT_DEST, UNIT_ATTR};
const trace_field_row_t memcpy_finished_fields[] = {UNIT_FRAME, UNIT_SRC, UNIT_DEST, UNIT_ATTR, UNIT_OK};
// The rand48 units write without reading a source, so src_addr is left out and the seed for the
// unit is reported in its place.
const trace_field_row_t rand48_started_fields[] = {UNIT_FRAME, UNIT_DEST, UNIT_ATTR, UNIT_SEED};
const trace_field_row_t rand48_finished_fields[] = {UNIT_FRAME, UNIT_DEST, UNIT_ATTR, UNIT_SEED, UNIT_OK};
const trace_field_row_t sum64_started_fields[] = {UNIT_FRAME, UNIT_SRC, UNIT_ATTR};
// running_sum follows ok and appears only on the finished event. The sum64 units have no dest_addr
// row because they only read.
const trace_field_row_t sum64_finished_fields[] = {UNIT_FRAME, UNIT_SRC, UNIT_ATTR, UNIT_OK,
                                                   {"running_sum", field_kind::u64, "The current running sum."}};

const trace_field_row_t msi_generated_fields[] = {
    {"frame", field_kind::u32, "Frame generating MSI."},
    {"streamid", field_kind::u32, "StreamID."},
    {"substreamid", field_kind::u32, "SubstreamID."},
    {"msidata", field_kind::u32, "MSI data."},
    {"msiaddress", field_kind::u64, "MSI address."},
    {"msiattr", field_kind::u32, "MSI attributes."},
};
// Keeps the field order of msi_generated_fields, but the fourth and fifth fields have two
// meanings: MSI data and address normally, or the MSI index and the enable value on PCIe.
// pcie_result is meaningful only in the PCIe case.
const trace_field_row_t msi_aborted_fields[] = {
    {"frame", field_kind::u32, "Frame generating MSI."},
    {"streamid", field_kind::u32, "StreamID."},
    {"substreamid", field_kind::u32, "SubstreamID."},
    {"msidata_or_pcie_msi_index", field_kind::u32, "MSI data, or in PCIe the MSI index to use"},
    {"msiaddress_or_pcie_msi_enable", field_kind::u64, "MSI address, or in PCIe enable MSI"},
    {"msiattr", field_kind::u32, "MSI attributes.  Ignored for PCIe"},
    {"pcie_result", field_kind::enum32, "If this MSI was generated on PCIe then the result", &pcie_result},
};
const trace_field_row_t work_completed_fields[] = {{"frame", field_kind::u32, "Frame that completed."}};

// Indexed by the src_ enumerators in the constructor below, so the order here must match theirs.
// Two rows swapped by mistake would still compile, and each source would then publish the other's
// name and fields. Published names need not equal the member names: two of them carry a _trace
// suffix that the members lack.
const SMMU::trace_source_row_t rows[src_count] = {
    make_row("read_access", "A successful read access occurred.", read_access_fields),
    make_row("write_access", "A successful write access occurred.", write_access_fields),
    make_row("write_to_PCTRL_SSD_NS_ignored_trace",
             "The write to PCTRL.SSD_NS was ignored as it was a non-secure transaction trying to\n"
             "change the frame to secure.  The rest of the write to PCTRL has taken effect.",
             ssd_ns_ignored_fields),
    make_row("access_denied_due_to_security",
             "The access was denied as the frame and the security PCTRL.SSD_NS did not allow access.",
             access_denied_fields),
    make_row("write_denied_as_running", "The write was denied as the frame is running.", write_denied_fields),
    make_row("frame_misconfigured_trace", "The frame was written but is misconfigured.\n", frame_misconfigured_fields),
    make_row("work_memcpy", "A frame has been setup to do memcpy.", work_memcpy_fields),
    make_row("work_unit_memcpy_started", "Part (or all) of the memcpy engine has started a work unit.",
             memcpy_started_fields),
    make_row("work_unit_memcpy_finished", "Part (or all) of the memcpy engine has finished a work unit.",
             memcpy_finished_fields),
    make_row("work_rand48", "A frame has been setup to do rand48.", work_rand48_fields),
    make_row("work_unit_rand48_started", "Part (or all) of the rand48 engine has started a work unit.",
             rand48_started_fields),
    make_row("work_unit_rand48_finished", "Part (or all) of the rand48 engine has finished a work unit.",
             rand48_finished_fields),
    make_row("work_sum64", "A frame has been setup to do sum64.", work_sum64_fields),
    make_row("work_unit_sum64_started", "Part (or all) of the sum64 engine has started a work unit.",
             sum64_started_fields),
    make_row("work_unit_sum64_finished", "Part (or all) of the sum64 engine has finished a work unit.",
             sum64_finished_fields),
    make_row("msi_generated", "An MSI is generated for the specified work load.", msi_generated_fields),
    make_row("msi_aborted", "An MSI aborted.", msi_aborted_fields),
    make_row("work_completed", "The specified work was completed.", work_completed_fields),
};

} // namespace

// Walks the table built by the constructor, so sources are added in the order of that table. A
// source missing from it would still be constructed but never be registered here.
void frames_with_work_if::registerTraceSources(mfw::ComponentTrace& trace) {
    // Taken by reference so that the loop works on the stored entries and not on copies.
    for (entry_t& e : all) {
        // Comes before addTraceSource so that the source is already defined when the component
        // trace receives it.
        e.define(e.self);
        trace.addTraceSource(e.source);
    }
}

// This body asserts unconditionally and queues nothing, so reaching it is a programming error. An
// object whose frames do work needs its own implementation.
void frames_with_work_if::queue_frame(frame_record_t&) { SMMU_ASSERT(0); }

// Like queue_frame, not meant to be reached: the record is ignored.
uint32_t frames_with_work_if::frame_number(const frame_record_t&) {
    SMMU_ASSERT(0);
    // Only satisfies the return type; the 0 is not derived from the record and does not identify a
    // frame.
    return 0;
}

// Binds each source to its row by enumerator, so the order of these initialisers does not affect
// which row a source gets. The list in all is separate and does set the registration order: the
// ignored SSD_NS write is third there, as it is in rows. A new source needs an enumerator, a row
// at the matching position, an initialiser here and an entry in all.
frames_with_work_if::frames_with_work_if()
    : read_access(rows[src_read_access]), write_access(rows[src_write_access]),
      access_denied_due_to_security(rows[src_access_denied_due_to_security]),
      write_denied_as_running(rows[src_write_denied_as_running]),
      write_to_PCTRL_SSD_NS_ignored(rows[src_write_to_PCTRL_SSD_NS_ignored]),
      frame_misconfigured(rows[src_frame_misconfigured]),
      work_memcpy(rows[src_work_memcpy]), work_unit_memcpy_started(rows[src_work_unit_memcpy_started]),
      work_unit_memcpy_finished(rows[src_work_unit_memcpy_finished]), work_rand48(rows[src_work_rand48]),
      work_unit_rand48_started(rows[src_work_unit_rand48_started]),
      work_unit_rand48_finished(rows[src_work_unit_rand48_finished]), work_sum64(rows[src_work_sum64]),
      work_unit_sum64_started(rows[src_work_unit_sum64_started]),
      work_unit_sum64_finished(rows[src_work_unit_sum64_finished]), msi_generated(rows[src_msi_generated]),
      msi_aborted(rows[src_msi_aborted]), work_completed(rows[src_work_completed]),
      all{entry(read_access),
          entry(write_access),
          entry(write_to_PCTRL_SSD_NS_ignored),
          entry(access_denied_due_to_security),
          entry(write_denied_as_running),
          entry(frame_misconfigured),
          entry(work_memcpy),
          entry(work_unit_memcpy_started),
          entry(work_unit_memcpy_finished),
          entry(work_rand48),
          entry(work_unit_rand48_started),
          entry(work_unit_rand48_finished),
          entry(work_sum64),
          entry(work_unit_sum64_started),
          entry(work_unit_sum64_finished),
          entry(msi_generated),
          entry(msi_aborted),
          entry(work_completed)} {}

} // namespace SMMUv3TestEngine
