/*
 * Holds the wording and column layout of the PRI handler's trace sources and binds them to the
 * handler's trace members. Value lists and shared description strings come first, field tables
 * refer to them, make_row joins a table with a source name and a description, and the traces_t
 * constructor at the end hands each source its row. The pieces build on one another in that order,
 * so a table has to stand above the tables and rows that use it. The constants sit in an unnamed
 * namespace, and data flows one way: constants, tables, rows, members.
 */
#include "atc/pri_handler.h"

namespace pcieatc_impl {

using SMMU::field_kind;
using SMMU::trace_field_row_t;
using SMMU::value_list_t;
using SMMU::value_name_t;

namespace {
// Each value is a three-bit mask with read worth 4, write 2 and execute 1, and the name shows the
// bits in that order: 5 is 4 + 1, so it prints as "r-x". The list runs from 0 to 7, so no
// combination of the three bits lacks a name.
const value_name_t k_rwx[] = {{0, "---"}, {1, "--x"}, {2, "-w-"}, {3, "-wx"},
                              {4, "r--"}, {5, "r-x"}, {6, "rw-"}, {7, "rwx"}};
// The count is taken from the array type, 8 here, and follows when a name is added. That works
// only while k_rwx is a real array in scope and not a pointer.
const value_list_t l_rwx{k_rwx, sizeof(k_rwx) / sizeof(k_rwx[0])};
// Only the address of the shared list is taken, so nothing is read from the list while this
// constant is initialised.
const value_list_t* const l_response = &SMMU::value_lists::pri_response;

// Shared texts keep a column's wording the same in the tables that name them, so an edit here
// reaches each of those tables. The value ~0u can stand for "none" because a PASID has at most 20
// bits: the largest is 0xFFFFF, far below 0xFFFFFFFF.
const char* const kPasidOnResponse = "The PASID prefix on the response, or ~0u if none.";
const char* const kPrgIndexInResponse = "The PRGIndex in the response.";
const char* const kTransIdFailing = "The transaction id of the failing ATS transaction.";
const char* const kStreamOfPri = "The StreamID of the PRI request.";
const char* const kPageAddress = "Page address of the request.\n";
// Goes with the l_rwx value list wherever a table has an "rwx" column. The adjacent literals join
// into one string, so the space that ends the first piece keeps "a" and "PASID" apart.
const char* const kRwx =
    "Requested Read/Write/Execute permissions.  Execute permission are only available for those\nrequests with a "
    "PASID (SubstreamID), and read permission will automatically be asked for as well.";
const char* const kPriv = "Privileged permissions requested.  Valid only for those requests with a PASID (SubstreamID).";
const char* const kTransIdFormed = "The transaction id of the ATS request that formed the PRI request.";

// The columns that identify a PRI Response. Two sources use this table as it stands, and k_uprgi
// and k_valid copy its elements, so these three come first, in this order, in four sources.
const trace_field_row_t k_response3[] = {
    {"pasid", field_kind::u32, kPasidOnResponse},
    {"prgindex", field_kind::u32, kPrgIndexInResponse},
    {"response", field_kind::enum32, "The response code", l_response},
};
// An initialiser cannot splice in a whole array, so the common columns are copied one by one. A
// fourth column added to k_response3 would not appear here until it is copied too. The extra field
// tells two cases of an unmatched response apart: true when its PRG is still being sent, false
// when there is no such PRG.
const trace_field_row_t k_uprgi[] = {
    k_response3[0], k_response3[1], k_response3[2],
    {"match_PRG_currently_committing", field_kind::boolean,
     "This is true if the PRI Response does match a PRG that is currently\nbeing sent to the SMMU, but because it is "
     "not yet complete then it\nshould not have received a response yet and so the device treats this\nas UPRGI."},
};
// Starts like k_uprgi, but a matched response ends a group, so the last column is the number of
// credits that group gives back.
const trace_field_row_t k_valid[] = {
    k_response3[0], k_response3[1], k_response3[2],
    {"credits_to_return", field_kind::u32, "Credits that were used by the PRG and are now returned."},
};
// Puts use and limit side by side so that one event is enough to compare them. The allocation
// before the change is not a column.
const trace_field_row_t k_alloc_changed[] = {
    {"credits_used", field_kind::u32, "The number of credits currently in use by in-flight PRGs"},
    {"new_allocation", field_kind::u32, "The new allocation of credits set in the PRI header."},
};
// Serves two sources, the reduction below current use and the change that interrupts a client
// forming a PRG. The layout equals k_alloc_changed and the texts differ only by a full stop, so
// merging the two tables would change a description.
const trace_field_row_t k_alloc_reduced[] = {
    {"credits_used", field_kind::u32, "The number of credits currently in use by in-flight PRGs."},
    {"new_allocation", field_kind::u32, "The new allocation of credits set in the PRI header."},
};
// Describes one discarded page request. It carries no PRGIndex or member index, as a request that
// was thrown away is not a member of the PRG.
const trace_field_row_t k_throwing[] = {
    {"trans_id", field_kind::u64, kTransIdFailing},
    {"streamid", field_kind::u32, kStreamOfPri},
    {"substreamid", field_kind::u32, "SubstreamID (PASID), or ~0u if none."},
    {"page_address", field_kind::u64, kPageAddress},
    {"rwx", field_kind::enum8, kRwx, &l_rwx},
    {"priv", field_kind::boolean, kPriv},
};
// The nine columns that two member tables share, kept as a macro so that both can expand them
// inside their own initialisers. The last row has no trailing comma because the user supplies what
// follows: a closing brace in k_members, a comma and more rows in k_inconsistent. A column added
// here appears in both.
#define MEMBER_FIELDS                                                                              \
    {"trans_id", field_kind::u64, kTransIdFailing}, {"streamid", field_kind::u32, kStreamOfPri},    \
        {"substreamid", field_kind::u32, "The SubstreamID sent with the PRG request."},             \
        {"PRGIndex", field_kind::u32, "The PRGIndex of this request."},                             \
        {"member_index", field_kind::u32, "The index of this member within the PRG."},              \
        {"number_of_members", field_kind::u32, "The number of members in this PRG."},               \
        {"page_address", field_kind::u64, kPageAddress}, {"rwx", field_kind::enum8, kRwx, &l_rwx}, \
        {"priv", field_kind::boolean, kPriv}
const trace_field_row_t k_members[] = {MEMBER_FIELDS};
// Nine shared columns plus two, eleven in all. The actual permissions are in "rwx" and "priv"; the
// added pair holds what the member was expected to ask for, so a mismatch can be read from one
// event.
const trace_field_row_t k_inconsistent[] = {
    MEMBER_FIELDS,
    {"expected_execute", field_kind::boolean, "The expected execute permission requested."},
    {"expected_priv", field_kind::boolean, "The expected privilege permission requested."},
};
#undef MEMBER_FIELDS
const trace_field_row_t k_prg_request[] = {
    {"trans_id", field_kind::u64, kTransIdFailing},
    {"prgindex", field_kind::u32, "The PRGIndex used."},
    {"credits_used", field_kind::u32, "The number of credits in use now."},
    {"allocation", field_kind::u32, "The number of credits allowed to be used."},
    {"number_of_members", field_kind::u32, "The number of members in the group."},
    {"PASID_on_response", field_kind::u32, "The expected PASID on the response, or ~0u if none."},
};
const trace_field_row_t k_is_stopped[] = {
    {"credits_outstanding", field_kind::boolean, "The number of outstanding credits in outstanding PRGs."},
    {"client_device_forming_requests", field_kind::boolean,
     "The number of requests to the client device that are forming a PRG."},
    {"Stopped", field_kind::boolean, "Is the PRI Stopped?"},
};
// Gathers what decides the next step after a failed translation: the access that failed, whether
// PRI is enabled, and the credit figures. With 8 credits allocated and 8 in use, for example, the
// event itself shows that none is free.
const trace_field_row_t k_ats_failed[] = {
    {"trans_id", field_kind::u64, "The transaction id of the ATS request."},
    {"streamid", field_kind::u32, "The StreamID of the request."},
    {"substreamid", field_kind::u32, "The SubstreamID (PASID) of the request or ~0u if none."},
    {"untranslated_address", field_kind::u64, "The untranslated address of the ATS request."},
    {"rwx", field_kind::enum32, kRwx, &l_rwx},
    {"priv", field_kind::boolean, "Privileged mode requested."},
    {"pri_enabled", field_kind::boolean, "The PRI interface is enabled."},
    {"credits_used", field_kind::u32, "The number of credits that are in use by in-flight PRG requests."},
    {"allocation", field_kind::u32, "The number of credits allocated to this device."},
    {"capacity", field_kind::u32, "The advertised capacity of the device."},
};
const trace_field_row_t k_chose_not[] = {{"trans_id", field_kind::u64, "The id of the failing ATS request."}};
// The "wait" flag records the client's answer: true means it waits for a PRGIndex or credits to
// become free, false means the transaction is faulted.
const trace_field_row_t k_could_not[] = {
    {"trans_id", field_kind::u64, "The id of the failing ATS request."},
    {"wait", field_kind::boolean, "The client device chose to wait."},
};
const trace_field_row_t k_killed[] = {{"trans_id", field_kind::u64, kTransIdFormed}};
// Describes one outstanding group, so "credits" is that group's own share and not the total in use
// by the interface.
const trace_field_row_t k_disabled[] = {
    {"trans_id", field_kind::u64, kTransIdFormed},
    {"prgindex", field_kind::u32, "The PRGIndex of the outstanding request."},
    {"expected_PASID_on_response", field_kind::u32,
     "The expected PASID that should be on the PRI response (or ~0u if none expected)."},
    {"credits", field_kind::u32, "The number of credits that this group uses."},
};
// The allocation is not a column because the source's own condition fixes it at zero.
const trace_field_row_t k_zero_allocation[] = {
    {"capacity", field_kind::u32, "The PRI Credit Capacity for this device."}};

using SMMU::make_row;
// Concerns a response that arrives when RF is already set. The response that reports the failure
// in the first place belongs to r_rf; the two share a table, so only the source name separates
// them.
const SMMU::trace_source_row_t r_ignored = make_row(
    "ArchMsg.Warning.atc_pri_response_ignored_as_RF_set",
    "Any PRI Responses received whilst the RF (Response Failure) bit of the PRI header\nis required to be ignored by "
    "the PCIe specification.  This is a response being\nignored due to that reason.\n",
    k_response3);
// This event stands for more than one group: by its text, a single Response Failure disables the
// interface and wakes all waiting PRGs, while the columns describe just the response that caused
// it.
const SMMU::trace_source_row_t r_rf = make_row(
    "ArchMsg.Warning.atc_pri_response_Response_Failure",
    "A PRI Response has been received with a Response Failure.\nThe PRI interface is required to disable itself, set "
    "RF in the header and\nwill wake all waiting PRGs, forcing them to fault.",
    k_response3);
// The tests find this source by its name string and count one event for each stray response, so a
// changed name has to be changed there as well.
const SMMU::trace_source_row_t r_uprgi =
    make_row("atc_pri_response_unrecognised_causes_uprgi",
             "A PRI Response has been received that doesn't match a waiting PRG.\nThe UPRGI bit in the PRI header will "
             "be set and then this response\nwill be ignored.",
             k_uprgi);
const SMMU::trace_source_row_t r_valid = make_row(
    "atc_pri_response_valid",
    "A PRI Response has been received that is valid and we are going to\nwake up some threads of activity.\n", k_valid);
// Depends on the allocation changing while credits are in use, in either direction: with 4 in use,
// a change from 8 to 16 fits the text as well as one from 8 to 6.
const SMMU::trace_source_row_t r_alloc_changed = make_row(
    "ArchMsg.Warning.atc_pri_allocation_changed_whilst_not_stopped",
    "The PRI has PRGs in flight that were using credit_used credits, however,\nthe PRI interface was disabled and the "
    "allocation of credits changed.",
    k_alloc_changed);
// The narrower case, where the new allocation is less than the credits in use. With 6 in use, a
// new allocation of 4 fits and one of 6 does not. Credits go on being counted above the limit, and
// the new limit takes hold once the interface has stopped and is enabled again.
const SMMU::trace_source_row_t r_alloc_below = make_row(
    "ArchMsg.Warning.atc_pri_allocation_reduced_below_current_credits_used",
    "The PRI has PRGs in flight that were using credit_used credits, however,\nthe PRI interface was disabled and the "
    "allocation of credits changed to\na value less than that of those that are currently in use.\nThe SW should "
    "probably of first have serviced the outstanding PRGs and then\nwaited for the interface to report Stopped before "
    "reducing the allocation.\nThe PCIe spec is unclear as to the required behaviour.\nThe model will continue to "
    "count credits.  It will not allow the PRI interface\nto be re-enabled until Stopped (this is an implementation "
    "defined choice) and\nso when successfully re-enabled will then obey the new allocation.",
    k_alloc_reduced);
// Not named as a warning, unlike the two allocation sources above: the outcome is that the client
// is asked again, not that software broke a rule.
const SMMU::trace_source_row_t r_alloc_forming = make_row(
    "atc_pri_allocation_reduced_whilst_client_forming_prg",
    "The client device was creating a PRG whilst the allocation for the PRI\nwas changed.  This left the PRI unable to "
    "satisfy the client device's request\nand we have to ask the client again what to do.",
    k_alloc_reduced);
// Discarding does not cancel the group. The PRG is still formed from the page requests that are
// kept.
const SMMU::trace_source_row_t r_throwing = make_row(
    "atc_pri_throwing_away_ppr",
    "A client device asked for too many PRI Page Requests (PPR) in the PRG.\nThe model is discarding PPRs to form the "
    "PRG.",
    k_throwing);
const SMMU::trace_source_row_t r_members = make_row(
    "atc_pri_members_of_prg", "A client has formed a PRG and this describes each member of that PRG.", k_members);
// The comparison is with the first member of the group, so that member sets the expected execute
// and privilege values.
const SMMU::trace_source_row_t r_inconsistent = make_row(
    "ArchMsg.Warning.atc_pri_members_of_prg_inconsistent",
    "A client has formed a PRG and all the members of the PRG should have the same\nexecute mode and privilege request "
    "in.   However, this PRG member has different\nones to the first.\nPCIe says that the effect is undefined.\nThe "
    "trace source pri_members_of_prg traces all members of the group.",
    k_inconsistent);
const SMMU::trace_source_row_t r_prg_request =
    make_row("atc_pri_prg_request", "A PRI Page Request Group (PRG) has ", k_prg_request);
const SMMU::trace_source_row_t r_is_stopped = make_row(
    "atc_pri_is_stopped", "Traces why the PRI interface reports itself as stopped or not.", k_is_stopped);
const SMMU::trace_source_row_t r_ats_failed = make_row(
    "atc_pri_ats_transaction_failed",
    "The ATS transaction failed to get the required permissions from the SMMU.\nPRI has been enabled so it now tries "
    "to form a PRI request.",
    k_ats_failed);
// Here the client declined although it could have formed a PRG. A lack of PRGIndexes or credits is
// reported by r_could_not instead.
const SMMU::trace_source_row_t r_chose_not = make_row(
    "atc_pri_client_device_chose_not_to_form_a_prg",
    "The client device was given an opportunity to form a PRG and it chose not to.\nInstead the transaction will be "
    "faulted.",
    k_chose_not);
const SMMU::trace_source_row_t r_could_not = make_row(
    "atc_pri_could_not_form_prg_due_to_lack_of_prgindexes_or_credits",
    "The client device was told that it couldn't form a PRG because of a lack of free\nPRGIndexes or because there "
    "were no free credits.  The client device has the\nopportunity to either fault the transaction or to wait for "
    "some to become free.",
    k_could_not);
// Covers requests already sent and also those still waiting for credits or a PRGIndex. The event
// carries only the transaction id, so it does not tell which of the two causes applied.
const SMMU::trace_source_row_t r_killed = make_row(
    "atc_pri_outstanding_prg_request_killed_by_PRI_Reset_or_Response_Failure",
    "This indicates that a PRI request (or one that was waiting for credits or a PRGIndexes\nto become free) was "
    "killed because either:-\n    * software used PRI Reset in the PCIe PRI header, or\n    * a PRI response was "
    "received with Response Failure, the effect of which is to kill\n      all requests waiting for a PRG response.\n",
    k_killed);
// Disabling does not kill these groups. They still have to complete before the interface counts as
// stopped, which is why the event names the PRGIndex and the PASID to expect on the response.
const SMMU::trace_source_row_t r_disabled = make_row(
    "atc_pri_outstanding_prg_when_interface_disabled",
    "The PRI interface was disabled but there are outstanding PRI requests that have\nto be completed before the "
    "interface is stopped.",
    k_disabled);
const SMMU::trace_source_row_t r_zero_allocation = make_row(
    "ArchMsg.Warning.pri_enabled_with_zero_allocation",
    "The PRI interface was enabled but the assigned credit allocation is zero.\nThere is no useful way that the PRI "
    "interface can operate in this state\nand the model will fault any transaction that needs to use PRI.",
    k_zero_allocation);
} // namespace

// This list is where a row meets its member. The member names repeat the source names without
// their prefixes, which is the way to check a pairing: pri_response_valid takes r_valid, whose
// source is "atc_pri_response_valid". A new source needs a field table, a row and an entry here.
pri_handler_t::traces_t::traces_t()
    : pri_response_ignored_as_RF_set(r_ignored), pri_response_Response_Failure(r_rf),
      pri_response_unrecognised_causes_uprgi(r_uprgi), pri_response_valid(r_valid),
      pri_allocation_changed_whilst_not_stopped(r_alloc_changed),
      pri_allocation_reduced_below_current_credits_used(r_alloc_below),
      pri_allocation_reduced_whilst_client_forming_prg(r_alloc_forming), pri_throwing_away_ppr(r_throwing),
      pri_members_of_prg(r_members), pri_members_of_prg_inconsistent(r_inconsistent), pri_prg_request(r_prg_request),
      pri_is_stopped(r_is_stopped), pri_ats_transaction_failed(r_ats_failed),
      pri_client_device_chose_not_to_form_a_prg(r_chose_not),
      pri_could_not_form_prg_due_to_lack_of_prgindexes_or_credits(r_could_not),
      pri_outstanding_prg_request_killed_by_PRI_Reset_or_Response_Failure(r_killed),
      pri_outstanding_prg_when_interface_disabled(r_disabled), pri_enabled_with_zero_allocation(r_zero_allocation) {}

} // namespace pcieatc_impl
