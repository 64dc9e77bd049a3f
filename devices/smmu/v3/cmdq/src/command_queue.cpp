/*
 * Runs one SMMU command queue, and holds the tables and printers that describe its commands and
 * trace events. Work goes in a loop: update_state works out what can be done and requests it from
 * the system, and process_some_commands does the kinds named in its bits, then calls update_state
 * again. Commands are read into `unissuable_commands`, move to `issuable_commands` up to the next
 * CMD_SYNC or error, and are issued from there in random order. Three CONS/PROD pairs track what
 * the programmer sees, what is unfetched and what may have been issued. `connect` must come first,
 * because the rest reaches the system through its pointer.
 */
#include "smmuv3/command_queue.h"

#include <cstring>

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "mfw/component_trace.h"
#include "pv/drand48.h"
#include "smmu/printers.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/print_flags.h"

namespace smmuv3 {

namespace {

using SMMU::field_kind;
using SMMU::trace_field_row_t;
using SMMU::value_name_t;

// Names for the fetch state in traces. The numbers carry meaning: the abort states 67, 79 and 91
// have bit 64 set, and the states from 128 up have bit 128. cerror_of_fetch_state relies on this,
// so a new state needs a number with the right bit.
const value_name_t kFetchStates[] = {
    {0, "cmdq_waiting"}, {1, "cmdq_working"}, {67, "cmdq_cerror_abt"}, {128, "illegal_requires_s1p"},
    {129, "illegal_requires_s2p"}, {130, "illegal_security_violation"}, {131, "illegal_secure_only"},
    {132, "illegal_ats"}, {133, "illegal_pri"}, {134, "illegal_stall_model_required"},
    {141, "illegal_requires_hyp"}, {142, "illegal_command"}, {143, "restored_cerror_ill"},
    {79, "restored_cerror_abt"}, {144, "restored_cerror_atc_inv_sync"}, {145, "illegal_pri_response"},
    {146, "illegal_cmd_sync_cs"}, {149, "illegal_atc_inv_size"}, {150, "cmd_sync_has_errored"},
    {151, "illegal_ats_pri_secure_queue_idr3_sams"}, {152, "illegal_vms_support_required"},
    {153, "illegal_reserved_hint_parameters"}, {154, "illegal_requires_sel2"}, {91, "poisoned_data_in_command"}};
const value_name_t kCerrors[] = {
    {smmuv3::field_values::CERROR_NONE, "CERROR_NONE"},
    {smmuv3::field_values::CERROR_ILL, "CERROR_ILL"},
    {smmuv3::field_values::CERROR_ABT, "CERROR_ABT"},
    {smmuv3::field_values::CERROR_ATC_INV_SYNC, "CERROR_ATC_INV_SYNC"},
    {smmuv3::field_values::baaBBccDD, "baaBBccDD"}};
const value_name_t kIssueStates[] = {
    {0, "working"}, {1, "cerror_in_bounding_command"}, {2, "cmd_sync_in_bounding_command"}};
// The indices match the `reason` value that update_state works out for a blocked CMD_SYNC.
const value_name_t kSyncReasons[] = {{0, "no_cmd_sync_issue_state"},
                                     {1, "unissued_commands_before_CMD_SYNC"},
                                     {2, "outstanding-commands-before-CMD_SYNC"},
                                     {3, "programmers-view-CONS-pointer-not-pointing-at-CMD_SYNC"}};
// The counts are written by hand and must equal the array lengths. A name added to an array
// without raising its count would not be covered by the list.
const SMMU::value_list_t kFetchStateList{kFetchStates, 24}, kCerrorList{kCerrors, 5}, kIssueStateList{kIssueStates, 3},
    kSyncReasonList{kSyncReasons, 4};

// The order of these rows is the order of the arguments of `state_trace_.fire` in update_state. A
// row added, removed or moved here needs the same change there.
const trace_field_row_t kStateFields[] = {
    {"cmdqen", field_kind::boolean, "CMDQEN, when enabled then the CMDQ can fetch commands"},
    {"cmdqen_1_to_0_unacknowledged", field_kind::boolean, "CMDQEN has been set to 0, but we have yet to acknowledge it."},
    {"can_fetch", field_kind::boolean, "The SMMU can fetch"},
    {"can_update_cons", field_kind::boolean,
     "The programmer view of CMDQ_CONS can be moved to say some have been consumed."},
    {"can_issue", field_kind::boolean, "There are fetched commands that are eligible to be issued."},
    {"can_cerror", field_kind::boolean, "There is a CERROR that can be recognised."},
    {"can_cmd_sync", field_kind::boolean, "There is a CMD_SYNC that can be recognised."},
    {"fetch-disabled_due_to_programmer_error", field_kind::boolean,
     "The PROD/CONS pointer was inconsistent and the model decided to stop\nprocessing commands."},
    {"fetch-too_many_commands_outstanding_so_not_fetching_any_more", field_kind::boolean,
     "If there are too may issued commands, or pending to be issued then we won't\nfetch any more."},
    {"fetch-number_of_unfetched_commands", field_kind::u32,
     "The number of commands that have yet to be fetched from memory, or ~0u if CMDQEN == 0."},
    {"fetch-state", field_kind::enum32, "The state of the fetch state machine", &kFetchStateList},
    {"current-real-cerror", field_kind::enum32,
     "The current CERROR that would be visible to the programmer if there was an error.\n", &kCerrorList},
    {"issue-number_of_issuable_commands", field_kind::u32,
     "The number of commands that have been fetched but not yet issued."},
    {"issue-number_of_unissuable_commands", field_kind::u32,
     "This might include commands behind an illegal command, or behind a CMD_SYNC."},
    {"issue-state", field_kind::enum32, "The internal issued state machine state", &kIssueStateList},
    {"cmd_sync", field_kind::enum32, "Why a CMD_SYNC cannot be issued", &kSyncReasonList},
    {"outstanding_fetches_since_reset", field_kind::u32, "The number of outstanding fetches."},
};
// PROD comes before CONS in each pair, as in the matching `fire` call.
const trace_field_row_t kPointerFields[] = {
    {"disable_fetch", field_kind::boolean,
     "The model has decided that as you programmed PROD/CONS inconsistently\nthat it would not fetch as it has no "
     "confidence as to which are commands\nand which are not."},
    {"q_programmer_prod", field_kind::u32, "The PROD pointer as seen by the programmer (including wrap)."},
    {"q_programmer_cons", field_kind::u32, "The CONS pointer as seen by the programmer (including wrap)."},
    {"q_unfetched_prod", field_kind::u32, "The PROD pointer of the region unfetched (including wrap)."},
    {"q_unfetched_cons", field_kind::u32, "The CONS pointer of the region unfetched (including wrap)."},
    {"q_issuable_and_issued_prod", field_kind::u32,
     "The PROD pointer of the region that is issuable and/or issued (including wrap)."},
    {"q_issuable_and_issued_cons", field_kind::u32,
     "The CONS pointer of the region that is issuable and/or issued (including wrap)."},
};
const trace_field_row_t kSyncErrorFields[] = {
    {"cerror", field_kind::enum32, "The CERROR to attach.", &kCerrorList}};
const trace_field_row_t kSyncErrorDeliveredFields[] = {
    {"cmd_id", field_kind::u64, "Command ID of the CMD_SYNC"},
    {"cerror", field_kind::enum32, "The CERROR to attach.", &kCerrorList}};
// The text size of 200 goes with the cut at 199 characters made before this source is fired.
const trace_field_row_t kArchMsgFields[] = {
    {"cmd_id", field_kind::u64, "Command ID of the command in error."},
    {"cons", field_kind::u32, "CONS of the command."},
    {"what", field_kind::string, "What is wrong.", nullptr, 200}};
const trace_field_row_t kIssueFields[] = {
    {"cmd_id", field_kind::u64, "Command ID of the command being executed."},
    {"cons", field_kind::u32, "CONS of the command."},
    {"what", field_kind::string, "What is being executed.", nullptr, 200}};

// register_trace_sources replaces the source names in these rows with ones carrying an ns_ or s_
// prefix, so that the two queues can be told apart.
const SMMU::trace_source_row_t kStateRow = SMMU::make_row("", "A description of what the CMDQ can do now.", kStateFields);
const SMMU::trace_source_row_t kPointersRow = SMMU::make_row("cmdq_pointers", "The command queue pointers.", kPointerFields);
const SMMU::trace_source_row_t kSyncErrorRow = SMMU::make_row(
    "cmdq_cmd_sync_error",
    "The CMD_SYNC can fault if an ATC Invalidate timeout occurs.  The timeout will be\nattached to the next CMD_SYNC on "
    "the queue on which the invalidate was launched.",
    kSyncErrorFields);
const SMMU::trace_source_row_t kSyncErrorDeliveredRow = SMMU::make_row(
    "cmdq_cmd_sync_error_delivered",
    "The CMD_SYNC can fault if an ATC Invalidate timeout occurs.  This is the CMD_SYNC\ndelivering that fault.",
    kSyncErrorDeliveredFields);
const SMMU::trace_source_row_t kArchMsgRow =
    SMMU::make_row("ArchMsg.Error.cmdq", "There is an error associated with the command queue.", kArchMsgFields);
const SMMU::trace_source_row_t kIssueRow =
    SMMU::make_row("cmdq_issue", "A command is actually being executed.", kIssueFields);

// Fills both words of an entry whose data could not be used, either because the read failed or
// because it came back poisoned. The entry only marks the place of the error in the queue.
constexpr uint64_t kFailedWord = 0xEAEAEAEAEAEAEAEAull;
// Fills the made-up command that goes with an error restored by software, where no command was
// fetched at all.
constexpr uint64_t kRestoredWord = 0xFCFCFCFCFCFCFCFCull;

// Shortens text to 199 characters for the trace fields of size 200.
std::string cut(const std::string& s) { return s.size() > 199 ? s.substr(0, 199) : s; }

} // namespace

// ---- names and printers ----

std::ostream& print_cmd_id(std::ostream& os, cmd_id_t id) {
    // Tested before bit 63 is looked at, so that the invalid marker is not printed as an ordinary
    // number.
    if (id == kNoCmdId)
        return os << "cmd_id:invalid";
    // Bit 63 tells the queues apart and the other 63 bits are the number. 0x8000000000000005
    // prints as ns_cmd_id:5.
    return os << ((id >> 63) ? "ns_cmd_id:" : "s_cmd_id:") << std::dec << (id & 0x7FFFFFFFFFFFFFFFull);
}

const char* fetch_state_name(uint32_t state) { return enumerations::cmdqfetchstate.name_of(state); }
const char* cerror_name(uint32_t cerror) { return enumerations::cerror.name_of(cerror); }

// Gives null for an opcode that is not in the table, which callers have to test for.
const command_row_t* command_row(uint32_t opcode) { return commands::table().find(opcode); }

std::string smmu_counter_name(uint32_t opcode) {
    const command_row_t* r = command_row(opcode);
    return r ? std::string("num_") + r->name : std::string("<unknown>");
}

// Returns 0 if the opcode or the field name is unknown, so the result can't tell a missing field
// from one that holds zero.
uint64_t command_field(const command_t& c, const char* name) {
    const command_row_t* r = command_row(c.opcode());
    const command_field_row_t* f = r ? r->field(name) : nullptr;
    return f ? f->of(c.words) : 0;
}

// Turns the reason for stopping into the CERROR code the programmer sees, mostly by testing one
// bit. 67 has bit 64 and gives 2, 142 has bit 128 and gives 1, and the idle states 0 and 1 give 0.
uint32_t cerror_of_fetch_state(uint32_t s) {
    // Must come first: this state is numbered 144, so the bit 128 test below would report it as 1.
    if (s == fetch_states::restored_atc_inv_sync)
        return 3;
    if (s & 64)
        return 2;
    if (s & 128)
        return 1;
    return 0;
}

// Prints 16 digits with leading zeros, so 0x46 shows as 0x0000000000000046. Fill and flags are put
// back because the stream belongs to the caller; the width resets itself after one output.
static std::ostream& hex64(std::ostream& os, uint64_t v) {
    const std::ios::fmtflags f = os.flags();
    const char fill = os.fill('0');
    os << "0x" << std::hex << std::setw(16) << v;
    os.fill(fill);
    os.flags(f);
    return os;
}

// Fallback for commands with no table row, showing both words whole.
std::ostream& print_raw_command(std::ostream& os, const command_t& c) {
    os << "[" << smmu_counter_name(c.opcode()) << " ";
    hex64(os, c.words[0]) << " ";
    return hex64(os, c.words[1]) << "]";
}

// Only the stream is set, so the remaining context settings keep their defaults.
std::ostream& print_command(std::ostream& os, const command_t& c) {
    field_print_context ctx;
    ctx.os = &os;
    return describe_command(ctx, c);
}

namespace {
// cmd_num and the fields of row `r`, read from `words`, at the context's verbosity.
void describe_command_fields(const field_print_context& ctx, const command_row_t* r, const uint64_t* described) {
    std::ostream& os = *ctx.os;
    const uint64_t words[2] = {described[0], described[1]};
    // Restored at the end, since the printing below switches between decimal and hexadecimal on
    // the caller's stream.
    const std::ios::fmtflags flags = os.flags();
    os << std::dec;
    const uint32_t code = uint32_t(words[0] & 0xFF);
    // The opcode has no row among the command's fields, so one is made up here for the low 8 bits,
    // with the row's opcode as its expected constant.
    const field_text_t opcode{"cmd_num", "Command number", 0, 0, 8, true, r->opcode};
    describe_field_text(
        ctx, opcode, [&](std::ostream& o) { o << smmu_counter_name(code); },
        [&](std::ostream& o, const std::string& pp) {
            print_hex64_smmu(o << pp << "constant<", code) << ">\n" << pp << "as<<some-type>>\n" << pp << "no_name\n";
        });
    // The version policies read the context's flags, else the thread's, else every version's.
    const uint64_t print_flags = ctx.flags ? ctx.flags : current_print_flags() ? current_print_flags() : ~uint64_t(0);
    for (uint8_t i = 0; i < r->field_count; ++i) {
        const command_field_row_t& f = r->fields[i];
        const uint64_t v = f.of(words);
        // A field tied to print flags is left out unless at least one of its flags is on.
        if ((f.policies & kPolicyIfFlags) && !(print_flags & f.flags))
            continue;
        // A backported field shows if flag 4 is on, or if flag 2 is on and its value is not zero.
        // With flag 2 alone, a value of 0 is hidden and a value of 5 is printed.
        if ((f.policies & kPolicyBackported) && !(print_flags & 4) && !((print_flags & 2) && v != 0))
            continue;
        // `f.lsb` counts across both words, and the low six bits give the position inside one
        // word: 76 is bit 12 of word 1.
        const field_text_t text{f.name, f.description, f.lsb, unsigned(f.lsb & 63), f.width, false, 0};
        // Captures `f` and `v` by reference, so it may only be used within this pass of the loop.
        auto value = [&](std::ostream& o) {
            o << f.name;
            if (f.form == command_form_t::shifted)
                o << "<<" << unsigned(f.shift);
            o << ":";
            switch (f.form) {
            case command_form_t::dec: o << v; break;
            case command_form_t::enumerated: o << f.values->name_of(v); break;
            case command_form_t::vmid: o << "vmid:" << v; break;
            case command_form_t::asid: o << "asid:" << v; break;
            case command_form_t::stag: o << "stag:" << v; break;
            // The digit count is the field width divided by four, rounded up: 52 bits need 13
            // digits. The suffix stands for the 12 low address bits that the field doesn't store.
            case command_form_t::page: print_hex_with_width(o, v, (f.width + 3) / 4) << "[000]"; break;
            case command_form_t::hex: print_hex_with_width(o, v, (f.width + 3) / 4); break;
            case command_form_t::shifted:
                // Prints the value moved back to its real position, with digits counted for the
                // shifted width: 50 bits shifted by 2 give 13. The test avoids a shift by 64 or
                // more, which is undefined.
                print_hex_with_width(o, f.shift < 64 ? v << f.shift : 0, (f.width + f.shift + 3) / 4);
                break;
            }
        };
        // The property lines, in the order the field's traits list them.
        auto properties = [&](std::ostream& o, const std::string& pp) {
            if (f.policies & kPolicyBackported) {
                SMMU::print_policy_backported_feature(o << pp, 2, 4) << "\n";
            }
            switch (f.form) {
            case command_form_t::dec: break;
            case command_form_t::enumerated: o << pp << "as<<some-type>>\n"; break;
            case command_form_t::vmid: o << pp << "as<vmid_t>\n"; break;
            case command_form_t::asid: o << pp << "as<asid_t>\n"; break;
            case command_form_t::stag: o << pp << "as<stag_t>\n"; break;
            case command_form_t::page: o << pp << "OxShifted<12>\n"; break;
            case command_form_t::hex: o << pp << "Ox\n"; break;
            case command_form_t::shifted: o << pp << "OxShifted<" << unsigned(f.shift) << ">\n"; break;
            }
            if (f.policies & kPolicyReallySilent)
                o << pp << "really_silent\n";
            if (f.policies & kPolicyAsUnsigned)
                o << pp << "as<unsigned>\n";
            if (f.policies & kPolicyIfFlags)
                print_hex64_smmu(o << pp << "print_if_current_print_flags<", f.flags) << ">\n";
        };
        // A silent field passes no value printer but still hands over its properties.
        if (f.policies & kPolicyReallySilent)
            describe_field_text(ctx, text, nullptr, properties);
        else
            describe_field_text(ctx, text, value, properties);
    }
    os.flags(flags);
}

// The row of the command `name`.
const command_row_t* command_row_named(const char* name) {
    // Compares names one by one and returns null if none matches. The describers below keep the
    // result in a static, so each function searches only once.
    const command_table_t& t = commands::table();
    for (std::size_t i = 0; i < t.count; ++i)
        if (std::strcmp(t.rows[i].name, name) == 0)
            return &t.rows[i];
    return nullptr;
}

// The row comes from the caller and the opcode in the words is not compared with it, so words of
// another command would be decoded with this row's fields.
std::ostream& describe_with_row(const command_row_t* r, const uint64_t (&words)[2], std::ostream& os) {
    field_print_context ctx;
    ctx.words = words;
    ctx.os = &os;
    os << r->name << ":[ ";
    describe_command_fields(ctx, r, words);
    return os << "]";
}
} // namespace

std::ostream& describe_command(const field_print_context& ctx, const command_t& c) {
    std::ostream& os = *ctx.os;
    const command_row_t* r = command_row(c.opcode());
    if (!r)
        return print_raw_command(os, c);
    {
        // The name line sets decimal for itself and then puts the flags back before the fields are
        // printed.
        const std::ios::fmtflags flags = os.flags();
        os << std::dec << r->name << ":[ ";
        os.flags(flags);
    }
    describe_command_fields(ctx, r, c.words);
    // The closing bracket is written here only at verbosity 0.
    if (ctx.verbosity == 0)
        os << "]";
    return os;
}

// Makes two functions per command name, each finding its row on first use. The row is used without
// a null test, so every name in the list must exist in the command table.
#define SMMUV3_COMMAND_DESCRIBER(name)                                                    \
    void describe_##name##_fields(const field_describer_t& describer) {                   \
        static const command_row_t* const row = command_row_named(#name);                 \
        describe_command_fields(*describer.context, row, describer.words);                \
    }                                                                                     \
    std::ostream& describe_##name(const uint64_t (&words)[2], std::ostream& os) {         \
        static const command_row_t* const row = command_row_named(#name);                 \
        return describe_with_row(row, words, os);                                         \
    }
SMMUV3_COMMAND_PRINTERS(SMMUV3_COMMAND_DESCRIBER)
#undef SMMUV3_COMMAND_DESCRIBER


// ---- completion object ----

void cmd_sync_completion_t::hazards_released(bool dropped_by_new_generation) {
    // No owner means the queue has let go of this object while transactions still held it. Nobody
    // else will free it, so it frees itself once they are done.
    if (!owner_) {
        delete this;
        return;
    }
    // The queue may delete this object during the call, so nothing may touch it afterwards.
    owner_->completion_released(this, dropped_by_new_generation);
}

std::unique_ptr<cmdq_t> new_cmdq() { return std::make_unique<cmdq_t>(); }

std::ostream& cmd_sync_completion_t::print(std::ostream& os) const {
    os << "CMD_SYNC completion object associated with command queue "
       << (non_secure_ ? "Non-secure CMDQ" : "Secure CMDQ");
    // The generation is compared as well as the owner, so an object made before a reset is
    // recognised even while the queue itself lives on.
    if (!owner_ || owner_->reset_generation() != generation_)
        os << " (now defunct as the CMDQ was reset)";
    return os;
}

// Called when the last hazard on a completion object goes. In the normal case the object is kept
// for reuse and the queue only looks again, since a waiting CMD_SYNC may now be able to complete.
void cmdq_t::completion_released(cmd_sync_completion_t* c, bool dropped_by_new_generation) {
    if (!dropped_by_new_generation) {
        update_state(true);
        return;
    }
    c->detach();
    // Compared before the delete, because an object from an earlier generation may arrive here and
    // must not displace the current one.
    const bool current = cmd_sync_completion == c;
    if (current)
        cmd_sync_completion = new cmd_sync_completion_t(this, reset_generation_, non_secure_);
    // By now the queue points at a fresh object if this was the current one, so no pointer to
    // freed memory remains.
    delete c;
    // A CMD_SYNC waiting on it may complete now.
    if (current)
        update_state(true);
}

// ---- construction, reset, programming interface ----

cmdq_t::cmdq_t()
    : state_trace_(kStateRow),
      pointers_trace_(kPointersRow),
      cmd_sync_error_trace_(kSyncErrorRow),
      cmd_sync_error_delivered_trace_(kSyncErrorDeliveredRow),
      archmsg_error_trace_(kArchMsgRow),
      issue_trace_(kIssueRow) {}

cmdq_t::~cmdq_t() { drop_completion(); }

// Gives up the current completion object. If transactions still hold it, it is only detached and
// later deletes itself in hazards_released; deleting it here would leave them with a dangling
// pointer. The member is cleared either way, so a second call does nothing.
void cmdq_t::drop_completion() {
    if (!cmd_sync_completion)
        return;
    if (cmd_sync_completion->is_hazarded())
        cmd_sync_completion->detach();
    else
        delete cmd_sync_completion;
    cmd_sync_completion = nullptr;
}

// Creates the object on first need, stamped with the present reset generation.
cmd_sync_completion_t* cmdq_t::completion() {
    if (!cmd_sync_completion)
        cmd_sync_completion = new cmd_sync_completion_t(this, reset_generation_, non_secure_);
    return cmd_sync_completion;
}

// Stores the pointer without taking ownership, so the system must outlive its use by the queue.
void cmdq_t::connect(bool non_secure, cmdq_to_system_if* system) {
    non_secure_ = non_secure;
    system_ = system;
}

// Needs `connect` to have run, as the security state picks the prefix. Names are set before the
// sources are handed over, and either receiver may be null.
void cmdq_t::register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink) {
    const std::string w = non_secure_ ? "ns_" : "s_";
    state_trace_.setName(w + "cmdq_state");
    pointers_trace_.setName(w + "cmdq_pointers_state");
    cmd_sync_error_trace_.setName(w + "cmdq_cmd_sync_error");
    cmd_sync_error_delivered_trace_.setName(w + "cmdq_cmd_sync_error_delivered");
    archmsg_error_trace_.setName("ArchMsg.Error." + w + "cmdq");
    issue_trace_.setName(w + "cmdq_issue");
    for_each_source([&](auto& s) {
        s.defineFields();
        if (trace)
            trace->addTraceSource(&s);
        if (sink)
            sink->add_source(&s);
    });
}

uint32_t cmdq_t::draw32() { return rand48_state.draw32(); }

// Brings the queue back to a disabled, idle state with no error. It requests no work itself; that
// starts with the next call that reaches update_state.
void cmdq_t::reset(bool reset_to_zero) {
    // Raised before the new completion object is made below, so that the new object carries the
    // new number and older ones count as defunct.
    ++reset_generation_;
    // Makes a fetch that is still waiting for memory throw its data away when it returns.
    ++fetch_epoch;
    pending_cmd_sync_error = 0;
    poison_ = poison_record_t();
    poison_id_ = kNoCmdId;
    drop_completion();
    cmd_sync_completion = new cmd_sync_completion_t(this, reset_generation_, non_secure_);
    issuable_commands.clear();
    unissuable_commands.clear();
    current_command = fetched_command_t();
    fetch_state_ = fetch_states::waiting;
    restored_fault_pending = false;
    cmdqen_1_to_0_unacknowledged_ = false;
    became_non_full = false;
    issue_state_ = working;
    cmdqen_ = false;
    outstanding_fetches = 0;
    // Both numbers are drawn even for a reset to zero, so the random sequence that follows is the
    // same in either mode.
    const uint32_t cons = draw32() & size_mask_, prod = draw32() & size_mask_;
    programmer_cons_ = reset_to_zero ? 0 : cons;
    programmer_prod_ = reset_to_zero ? 0 : prod;
    issuable_mask = fetch_mask_ = size_mask_;
    // The unfetched and issued regions start from the programmer's pointers.
    unfetched_cons_ = issued_cons_ = programmer_cons_;
    unfetched_prod_ = issued_prod_ = programmer_prod_;
    // Random pointers can describe more entries than the table holds; fetching then stays off
    // until CMDQEN is enabled with consistent pointers.
    disable_fetch_ = queue_index::inconsistent(programmer_cons_, programmer_prod_, size_mask_);
    cerror_ = 0;
}

void cmdq_t::set_log2size(unsigned log2size) {
    // Pointers have one bit more than the index, the wrap bit, which tells a full queue from an
    // empty one. Size 3 gives mask 15: 8 slots plus the wrap bit. From 31 up the mask takes all 32
    // bits.
    size_mask_ = issuable_mask = fetch_mask_ = log2size >= 31 ? 0xFFFFFFFFu : (2u << log2size) - 1;
    // A new size can cut bits off the pointers, so the derived regions and the consistency test
    // are worked out afresh.
    programmer_cons_ &= size_mask_;
    programmer_prod_ &= size_mask_;
    unfetched_cons_ = issued_cons_ = programmer_cons_;
    unfetched_prod_ = issued_prod_ = programmer_prod_;
    disable_fetch_ = queue_index::inconsistent(programmer_cons_, programmer_prod_, size_mask_);
}

void cmdq_t::write_prod(uint32_t v, uint32_t /*results*/) {
    const uint32_t p = v & size_mask_;
    // Refused only while the queue is enabled. With CMDQEN low the pair may pass through
    // inconsistent values, because software writes the two registers separately; write_cmdqen
    // tests them on enabling.
    if (cmdqen_ && p != programmer_cons_ && queue_index::inconsistent(programmer_cons_, p, size_mask_)) {
        system_->error_stream() << "Ignoring write to CMDQ_PROD as the CONS/PROD pointers are inconsistent\n"
                                << std::flush;
        return;
    }
    programmer_prod_ = p;
    // After CMDQEN has been cleared the fetch mask is 0 and this stores 0. The real value is
    // loaded again from `programmer_prod_` when the queue is enabled.
    unfetched_prod_ = v & fetch_mask_;
    update_state(false);
}

// Decides whether a register may be written now. It refuses while the queue is enabled, and also
// while a disable has not been acknowledged, since the queue may still be moving its pointers.
// `refused` is set on every path, so its value on entry doesn't matter.
void cmdq_t::write_guard_error(const char* what, bool& refused) {
    refused = true;
    std::ostream& os = system_->error_stream();
    if (cmdqen_) {
        os << "Write of " << what << " whilst SMMU_s_CR0.CMDQEN is high.  The result is CONSTRAINED UNPREDICTABLE\n"
           << "and the model will ignore the access." << std::endl;
    } else if (cmdqen_1_to_0_unacknowledged_) {
        os << "Write of " << what << " whilst SMMU_s_CR0.CMDQEN is low but hasn't yet been synchronised\n"
           << "by waiting for SMMU_s_CR0ACK to go low.\n"
           << "The result is CONSTRAINED UNPREDICTABLE and the model will ignore\n"
           << "the access." << std::endl;
    } else {
        refused = false;
    }
}

void cmdq_t::write_cons(uint32_t v) {
    bool refused = false;
    write_guard_error(non_secure_ ? "SMMU_CMDQ_CONS" : "SMMU_S_CMDQ_CONS", refused);
    if (refused)
        return;
    programmer_cons_ = v & size_mask_;
    issued_cons_ = v & issuable_mask;
    update_state(false);
}

// Lets software put back a saved error while the queue is off. Values 1 to 3 pick a matching
// restored state, from which cerror_of_fetch_state later gets the same number back.
void cmdq_t::write_cerror(uint32_t v) {
    bool refused = false;
    write_guard_error(non_secure_ ? "non-secure CERROR field" : "secure CERROR field", refused);
    if (refused)
        return;
    const uint32_t old = fetch_state_;
    cerror_ = v;
    switch (v) {
    // Writing no error also cancels a restored fault that was not yet raised.
    case 0: fetch_state_ = fetch_states::waiting; restored_fault_pending = false; break;
    case 1: fetch_state_ = fetch_states::restored_ill; restored_fault_pending = true; break;
    case 2: fetch_state_ = fetch_states::restored_abt; restored_fault_pending = true; break;
    case 3: fetch_state_ = fetch_states::restored_atc_inv_sync; restored_fault_pending = true; break;
    case 4: restored_fault_pending = true; break;
    default: break;
    }
    if (system_->commentary_active())
        system_->commentary_stream() << "Writing CERROR to " << cerror_name(v) << " (" << fetch_state_name(old) << "->"
                                     << fetch_state_name(fetch_state_) << ")" << std::endl;
}

// Clears a visible error so that fetching can go on. It needs both a stopped fetch state and a
// recorded CERROR; otherwise it only prints a message.
void cmdq_t::acknowledge_cerror() {
    if (fetch_state_ >= 64 && cerror_ != 0) {
        std::ostream& err = system_->error_stream();
        // A further error has been found but is still waiting for earlier commands to be consumed.
        // Acknowledging now would wipe out an error the programmer has not seen.
        if (issue_state_ == cerror_in_bounding_command) {
            err << queue_name() << ": Attempt to acknowledge a CERROR when one has been found but"
                << "not yet exposed to the programmer's view and so should not have been\n"
                << "acknowledged.\n"
                << "The access will be ignored." << std::endl;
        } else if (issue_state_ == working) {
            if (system_->commentary_active())
                system_->commentary_stream() << queue_name() << ": Acknowledged a " << cerror_name(cerror_) << std::endl;
            // Back to waiting, the only state in which fetch_commands starts a read. The
            // update_state call below then asks for that work.
            fetch_state_ = fetch_states::waiting;
            cerror_ = 0;
            system_->report_to_observer(non_secure_, programmer_cons_, cerror_);
        } else {
            err << queue_name() << ": Attempt to acknowledge a CERROR when one has not been exposed to the\n"
                << "programmer's view and so should not have been acknowledged.\n"
                << "The access will be ignored." << std::endl;
        }
        update_state(false);
        return;
    }
    system_->error_stream() << queue_name() << ": Attempt to acknowledge a CERROR when none is recorded!"
                            << "The access will be ignored." << std::endl;
}

// Writing the value already held does nothing, so a repeated write cannot restart a transition.
void cmdq_t::write_cmdqen(bool e) {
    if (e == cmdqen_)
        return;
    cmdqen_ = e;
    if (!e) {
        // The disable takes effect at once for new fetches, but is acknowledged only later, when
        // update_state finds that nothing is left to finish.
        cmdqen_1_to_0_unacknowledged_ = true;
        if (system_->commentary_active())
            system_->commentary_stream() << queue_name() << ": CMDQEN 1->0" << std::endl;
        fetch_mask_ = 0;
        update_state(false);
        return;
    }
    const bool inconsistent = queue_index::inconsistent(programmer_cons_, programmer_prod_, size_mask_);
    if (cmdqen_1_to_0_unacknowledged_ || inconsistent) {
        // The enable is still recorded, but fetching is blocked. It takes a complete disable and
        // another enable with good pointers to reach the line that clears this flag.
        disable_fetch_ = true;
        std::ostream& os = system_->error_stream();
        os << queue_name() << ": CMDQEN 0->1 but this occurred but:-\n";
        if (cmdqen_1_to_0_unacknowledged_)
            os << "This occurred before the corresponding SMMU_s_CR0ACK indicated that the\n"
               << "CMDQEN 1->0 transition had completed.\n";
        if (inconsistent)
            os << "The CONS and PROD pointers are inconsistent:-\n"
               << "      CONS: " << std::dec << programmer_cons_ << "\n"
               << "      PROD: " << programmer_prod_ << "\n"
               << "      Table size in elements: " << (uint64_t(size_mask_) + 1) / 2 << "\n"
               << " which indicates a number of elements larger than the table size are valid!\n";
        os << "The result is UNPREDICTABLE.  The model will refuse to fetch anything until\n"
           << "it has gone through a synced CMDQEN 0->1 change and back again." << std::endl;
        update_state(false);
        return;
    }
    disable_fetch_ = false;
    // Fetching restarts from the programmer's pointers, not from where an earlier run stopped.
    unfetched_cons_ = programmer_cons_;
    unfetched_prod_ = programmer_prod_;
    fetch_mask_ = size_mask_;
    // Both ends are set equal: nothing has been issued since the enable, so CONS cannot advance
    // until commands are taken in.
    issued_cons_ = issued_prod_ = programmer_cons_ & issuable_mask;
    // Only a warning, but fetching does stay blocked, as update_state offers it in states 0 and 1
    // only.
    if (fetch_state_ >= 64 && system_->warning_active())
        system_->warning_stream() << queue_name() << ": CMDQEN 0->1 but there is still an unacknowledged "
                                  << cerror_name(cerror_) << "(" << fetch_state_name(fetch_state_) << ")\n"
                                  << "This error must be independently acked before commands will start\n"
                                  << "to be fetched." << std::endl;
    update_state(false);
}

// Keeps the error until the next CMD_SYNC completes, which then delivers it. A second call before
// that replaces the first value.
void cmdq_t::set_cmd_sync_error(uint32_t e) {
    pending_cmd_sync_error = e;
    if (cmd_sync_error_trace_.isActive())
        cmd_sync_error_trace_.fire(e);
}

// ---- work ----

bool cmdq_t::can_complete_cmd_sync() const {
    // A CMD_SYNC may finish only if it is at the head, every command before it has been issued, no
    // transaction holds the completion object, and the programmer's CONS has reached it. No
    // completion object counts as no hazard.
    return issue_state_ == cmd_sync_in_bounding_command && issuable_commands.empty() && (!cmd_sync_completion || !cmd_sync_completion->is_hazarded()) &&
           issued_cons_ == issued_prod_;
}

// Does one round of work. The bits may be out of date by the time they are acted on, so the steps
// test their own conditions again.
void cmdq_t::process_some_commands(uint32_t bits) {
    if ((bits & cmdq_work::can_fetch) && buffered() < max_buffered && fetch_state_ == 0)
        fetch_commands();
    if (bits & cmdq_work::can_update_cons)
        advance_programmer_cons();
    if (bits & cmdq_work::can_issue) {
        // At most one command is issued per call, and before new ones are taken in, so a command
        // taken in now is issued in a later call at the earliest.
        issue_one_command();
        take_in_fetched_commands();
    }
    if (bits & cmdq_work::can_complete)
        complete_or_expose();
    if (disable_fetch_)
        system_->error_stream() << queue_name() << ": Fetch has been disabled due to programmer error." << std::endl;
    // Asks for the next round if anything is left, which keeps the queue running.
    update_state(false);
}

// Works out what the queue can do now and requests it, or acknowledges a disable once there is
// nothing left to do. Changes to the queue's registers and hazards are followed by a call here,
// without which the new work would go unnoticed. `from_completion` says that the last hazard has
// just gone.
void cmdq_t::update_state(bool from_completion) {
    const bool full_buffer = buffered() >= max_buffered;
    const bool can_fetch = cmdqen_ && !disable_fetch_ && unfetched_cons_ != unfetched_prod_ && fetch_state_ <= 1 &&
                           !full_buffer;
    // Still allowed while a disable is pending, so commands already taken in are consumed before
    // the acknowledgement.
    const bool can_update_cons = !disable_fetch_ && (cmdqen_ || cmdqen_1_to_0_unacknowledged_) && issued_cons_ != issued_prod_;
    // Commands behind a CMD_SYNC or an error don't count, because they can't be taken in until
    // that one is dealt with.
    const bool can_issue = !issuable_commands.empty() || (!unissuable_commands.empty() && issue_state_ == working);
    const bool can_sync = can_complete_cmd_sync();
    // An error found by fetching waits until the commands before it are consumed, so that CONS
    // points at the bad command when the error shows. A restored fault has no such commands and
    // doesn't wait.
    const bool can_cerror = !can_sync && ((issue_state_ == cerror_in_bounding_command && issued_cons_ == issued_prod_) || restored_fault_pending);
    // Completing a CMD_SYNC and exposing an error share one bit; complete_or_expose sorts out
    // which it is.
    const uint32_t word = (can_fetch ? cmdq_work::can_fetch : 0) | (can_update_cons ? cmdq_work::can_update_cons : 0) |
                          (can_issue ? cmdq_work::can_issue : 0) | (can_sync || can_cerror ? cmdq_work::can_complete : 0);
    if (state_trace_.isActive()) {
        uint32_t reason = 0;
        // Gives the first thing in the way: commands not yet issued, then transactions
        // outstanding, and otherwise a CONS that has not caught up.
        if (issue_state_ == cmd_sync_in_bounding_command)
            reason = !issuable_commands.empty() ? 1 : (!cmd_sync_completion || !cmd_sync_completion->is_hazarded()) ? 3 : 2;
        // A zero mask means fetching is off, which the trace shows as all ones instead of a count.
        const uint32_t unfetched =
            fetch_mask_ == 0 ? 0xFFFFFFFFu : queue_index::entries(unfetched_cons_, unfetched_prod_, fetch_mask_);
        state_trace_.fire(cmdqen_, cmdqen_1_to_0_unacknowledged_, can_fetch, can_update_cons, can_issue, can_cerror,
                          can_sync, disable_fetch_, full_buffer, unfetched, fetch_state_, cerror_,
                          uint32_t(issuable_commands.size()), uint32_t(unissuable_commands.size()), issue_state_, reason,
                          outstanding_fetches);
    }
    if (pointers_trace_.isActive())
        pointers_trace_.fire(disable_fetch_, programmer_prod_, programmer_cons_, unfetched_prod_, unfetched_cons_,
                             issued_prod_, issued_cons_);
    // Any work left comes before the acknowledgement, so a disabled queue drains first.
    if (word) {
        system_->request_command_work(non_secure_, word);
    } else if (cmdqen_1_to_0_unacknowledged_) {
        const bool commentary = system_->commentary_active();
        // A fetch in flight or an unresolved CMD_SYNC or error holds the acknowledgement back.
        if (outstanding_fetches != 0 || issue_state_ != working) {
            if (commentary) {
                std::ostream& os = system_->commentary_stream();
                os << queue_name() << " waiting for " << outstanding_fetches
                   << " outstanding command queue fetches to complete\n";
                if (issue_state_ == cerror_in_bounding_command)
                    os << " and a CERROR to reportable ";
                else if (issue_state_ == cmd_sync_in_bounding_command)
                    os << " and a CMD_SYNC to complete ";
                os << "before acknowledging CMDQEN 1->0" << std::endl;
            }
        } else if (from_completion) {
            if (commentary)
                system_->commentary_stream()
                    << queue_name() << " wants to acknowledge a CMDQEN 1->0 transition, as the last transaction\n"
                    << "hazarding a CMD_SYNC from completing has now finished and so the CMD_SYNC can be\n"
                    << "made visible." << std::endl;
            // Called from the release of a hazard, so the acknowledgement is not given here. The
            // request leads to another round, whose closing update_state(false) gives it.
            system_->request_command_work(non_secure_, cmdq_work::reevaluate);
        } else {
            if (commentary)
                system_->commentary_stream() << queue_name() << " is acknowledging a CMDQEN 1->0 transition" << std::endl;
            // Cleared before the system is told, so that register writes are accepted again by the
            // time it hears of the acknowledgement.
            cmdqen_1_to_0_unacknowledged_ = false;
            system_->acknowledge_cmdqen_clear(non_secure_);
        }
    }
    if (became_non_full) {
        // Cleared first, so one change from full to not full sends one event.
        became_non_full = false;
        system_->cmdq_sev(non_secure_);
    }
}

// Reads one run of commands and checks them one by one, stopping at the first bad one. Queue state
// can change during the read, so the result is used only after several tests.
void cmdq_t::fetch_commands() {
    if (!cmdqen_ || disable_fetch_ || fetch_state_ != 0 || buffered() >= max_buffered)
        return;
    fetch_state_ = fetch_states::working;
    const uint32_t c = unfetched_cons_, p = unfetched_prod_;
    // Drops the wrap bit: with mask 15, CONS 10 is slot 2 of 8.
    const uint32_t slot = c & (fetch_mask_ >> 1);
    // Done in 64 bits, as adding one to a full 32-bit mask would give zero.
    const uint32_t size = uint32_t((uint64_t(fetch_mask_) + 1) / 2);
    if (c == p) {
        fetch_state_ = fetch_states::waiting;
        return;
    }
    const uint32_t unfetched = queue_index::entries(c, p, fetch_mask_);
    // A command takes 16 bytes, so 256 of them fill 4 KiB. Slot 250 leaves 6 before the boundary.
    const uint32_t to_4k = 256 - (slot & 0xFF), to_end = size - slot;
    const uint32_t room = max_buffered - uint32_t(buffered());
    // The smallest limit wins, so one read never crosses a 4 KiB boundary or wraps round the
    // table. It is at least 1: the queue is not empty and the guard at the top ensured room. With
    // slot 250, 20 commands unfetched and ample room, 6 are read.
    const uint32_t n = std::min(std::min(unfetched, to_4k), std::min(to_end, room));
    if (system_->commentary_active())
        system_->commentary_stream() << std::dec << queue_name()
                                     << ": About to try to fetch some commands from the region:-\n"
                                     << "           CONS: " << c << "\n"
                                     << "           PROD: " << p << "\n"
                                     << "           number_unfetched             = " << unfetched << "\n"
                                     << "           number_to_next_4KiB_boundary = " << to_4k << "\n"
                                     << "           number_to_end_of_table       = " << to_end << "\n"
                                     << "           number_to_fetch              = " << n << " (minimum of above)\n"
                                     << "           from table_index " << slot << "\n"
                                     << "           from a table of " << size << " commands" << std::endl;
    // Remembered so that a reset or a failing CMD_SYNC during the read can be noticed afterwards.
    const uint64_t epoch = fetch_epoch;
    const uint64_t table_mask = uint64_t(size) * 16 - 1;
    std::vector<uint8_t> data(std::size_t(n) * 16);
    poison_record_t poison;
    // Counted around the read so that update_state doesn't acknowledge a disable while memory is
    // being accessed.
    ++outstanding_fetches;
    const bool ok = system_->read_command_memory(non_secure_, table_mask, uint64_t(slot) * 16, data.data(), n * 16, poison);
    --outstanding_fetches;
    const bool commentary = system_->commentary_active();
    if (disable_fetch_) {
        if (commentary)
            system_->commentary_stream() << queue_name()
                                         << ": fetch result thrown away as CMDQEN was enabled when PROD/CONS were\n"
                                         << "inconsistent" << std::endl;
        fetch_state_ = fetch_states::waiting;
        return;
    }
    // The data is not needed once the queue is being turned off. Going back to waiting leaves the
    // unfetched pointer alone, so nothing is lost.
    if (cmdqen_1_to_0_unacknowledged_) {
        if (commentary)
            system_->commentary_stream() << queue_name()
                                         << ": Fetch was holding back a CMDQEN 1->0 transition, throwing away fetch"
                                         << std::endl;
        fetch_state_ = fetch_states::waiting;
        return;
    }
    // The fetch state is left alone here, because whatever raised the epoch has set it already.
    // Writing waiting over it would wipe out the error of a failed CMD_SYNC.
    if (epoch != fetch_epoch) {
        if (commentary)
            system_->commentary_stream() << queue_name()
                                         << ": fetch result thrown away a CMD_SYNC forced an error whilst we were fetching\n"
                                         << "commands." << std::endl;
        return;
    }
    if (!ok) {
        fetch_state_ = fetch_states::cerror_abt;
        fetched_command_t f;
        // The placeholder goes in as the last entry, where take_in_fetched_commands looks for the
        // command in error. Commands buffered earlier still run before the error shows.
        f.command.words[0] = f.command.words[1] = kFailedWord;
        f.id = take_id();
        f.fetch_index = c;
        unissuable_commands.push_back(f);
        if (system_->warning_active())
            system_->warning_stream() << queue_name() << ": Attempt to fetch commands failed, we will produce a CERROR_ABT."
                                      << std::endl;
        return;
    }
    uint32_t handled = 0;
    for (uint32_t k = 0; k < n && fetch_state_ == fetch_states::working; ++k) {
        fetched_command_t f;
        f.id = take_id();
        f.fetch_index = unfetched_cons_;
        // Each command has two poison bits: command 3 uses bits 6 and 7. The test on `k` keeps the
        // shift below 64.
        if (k < 32 && ((poison.beats >> (2 * k)) & 3)) {
            if (commentary) {
                std::ostream& os = system_->commentary_stream();
                os << queue_name() << ": Fetched poison command ";
                print_cmd_id(os, f.id) << " at CONS: " << std::dec << unfetched_cons_ << std::endl;
            }
            // Kept for complete_or_expose, which passes the record on only when the error becomes
            // visible.
            poison_ = poison;
            poison_id_ = f.id;
            poison_table_mask_ = table_mask;
            poison_offset_ = uint64_t(slot) * 16;
            fetch_state_ = fetch_states::poisoned;
            f.command.words[0] = f.command.words[1] = kFailedWord;
            unissuable_commands.push_back(f);
            if (system_->warning_active())
                system_->warning_stream() << queue_name() << ": Fetched poison at CONS: " << unfetched_cons_
                                          << ", we will produce a CERROR_ABT." << std::endl;
            return;
        }
        for (unsigned w = 0; w < 2; ++w) {
            uint64_t v = 0;
            // Builds the word from little-endian bytes whatever the host's byte order: a first
            // byte of 0x46 ends up in the low 8 bits, where the opcode is.
            for (unsigned b = 0; b < 8; ++b)
                v |= uint64_t(data[k * 16 + w * 8 + b]) << (8 * b);
            f.command.words[w] = v;
        }
        // Stored before it is checked, and checked in place, so that a NOP flag or a shortened
        // field stays with the entry. A rejected command remains as the last entry to mark the
        // error.
        unissuable_commands.push_back(f);
        if (!check_fetched_command(unissuable_commands.back()))
            break;
        ++handled;
        // Only accepted commands move the pointer, so after an error it still names the bad one
        // and fetching resumes there once the error is acknowledged.
        unfetched_cons_ = (unfetched_cons_ + 1) & fetch_mask_;
    }
    // An error state set by the check is kept, which blocks further fetching.
    if (fetch_state_ == fetch_states::working)
        fetch_state_ = fetch_states::waiting;
    if (system_->commentary_active())
        system_->commentary_stream() << queue_name() << ": Fetched " << std::dec << handled << " commands.\n"
                                     << "Unfetched    CONS: " << unfetched_cons_ << "\n"
                                     << "             PROD: " << unfetched_prod_ << "\n"
                                     << "             fetch_state: " << fetch_state_name(fetch_state_) << std::endl;
}

// Announces a command in the commentary and the traces, but doesn't execute it. A NOP goes to the
// error trace as well as the issue trace.
void cmdq_t::issue_text(const fetched_command_t& c, bool as_nop) {
    std::ostringstream text;
    print_command(text, c.command);
    if (system_->commentary_active()) {
        std::ostream& os = system_->commentary_stream();
        os << queue_name() << (as_nop ? ": **NOP** " : ": Issuing ");
        print_cmd_id(os, c.id) << " (CONS:" << std::dec << c.fetch_index << ") " << text.str()
                               << (as_nop ? " **NOP**" : "") << std::endl;
    }
    if (as_nop) {
        // Each source answers to its own subscribers: a listener on the issue source alone still sees NOPs.
        if (archmsg_error_trace_.isActive() || issue_trace_.isActive()) {
            const std::string what = cut("Command " + text.str() + " is being executed as a NOP.\n");
            if (archmsg_error_trace_.isActive())
                archmsg_error_trace_.fire(c.id, c.fetch_index, what.c_str());
            if (issue_trace_.isActive())
                issue_trace_.fire(c.id, c.fetch_index, what.c_str());
        }
    } else if (issue_trace_.isActive()) {
        issue_trace_.fire(c.id, c.fetch_index, cut(text.str()).c_str());
    }
}

// Moves fetched commands over for issuing, up to and including the first CMD_SYNC or the one in
// error, which becomes `current_command`. Nothing more is taken in until complete_or_expose has
// dealt with it, and this is what keeps later commands behind a CMD_SYNC.
void cmdq_t::take_in_fetched_commands() {
    if (issue_state_ != working || unissuable_commands.empty())
        return;
    const uint32_t e = fetch_state_;
    uint32_t n = 0;
    bool bounded = false, sync = false;
    const bool commentary = system_->commentary_active();
    for (std::size_t i = 0; i < unissuable_commands.size(); ++i) {
        fetched_command_t& f = unissuable_commands[i];
        // Fetching stops at a bad command, so with an error state set it is the last entry that
        // caused it. Those before it are valid and handled normally.
        if (i + 1 == unissuable_commands.size() && e >= 64 && (e & 0xC0)) {
            // Copied, because the entry is erased from the buffer below.
            current_command = f;
            issue_state_ = cerror_in_bounding_command;
            if (commentary)
                system_->commentary_stream() << queue_name() << ": Fetched command from (CONS:" << std::dec
                                             << f.fetch_index << ") represent an error:-\n"
                                             << "          " << fetch_state_name(e) << "\n"
                                             << "and has become eligible for exposing to the programmer's view."
                                             << std::endl;
            bounded = true;
            break;
        }
        const uint32_t op = f.command.opcode();
        // A CMD_SYNC is not put among the issuable commands, where the random choice could run it
        // early.
        if (op == 0x46) {
            current_command = f;
            issue_state_ = cmd_sync_in_bounding_command;
            if (commentary) {
                std::ostream& os = system_->commentary_stream();
                os << queue_name() << ": Fetched command ";
                print_cmd_id(os, f.id) << " (CONS:" << std::dec << f.fetch_index << ") is:-\n" << "           ";
                print_command(os, f.command) << "\n" << "and is now eligible to be executed." << std::endl;
            }
            bounded = sync = true;
            break;
        }
        ++n;
        // These two are carried out at once, in queue order, and never enter the random choice.
        // They still count in `n`, so CONS moves past them like the others.
        if (op == 0x44 || op == 0x45) {
            issue_text(f, f.nop);
            if (!f.nop)
                system_->execute_stall_command(non_secure_, f);
        } else {
            issuable_commands.push_back(f);
        }
        if (commentary) {
            std::ostream& os = system_->commentary_stream();
            os << queue_name() << ": Fetched command ";
            print_cmd_id(os, f.id) << " (CONS:" << std::dec << f.fetch_index << ") has become eligible for issuing."
                                   << std::endl;
        }
    }
    // The bounding command is left out of the count. CONS therefore stops at it, until a CMD_SYNC
    // completes and moves the pointers by one itself.
    issued_prod_ = (issued_prod_ + n) & issuable_mask;
    if (commentary)
        system_->commentary_stream() << queue_name() << ": commands eligible to be issued are:-\n"
                                     << "           CONS: " << std::dec << issued_cons_ << "\n"
                                     << "           PROD: " << issued_prod_ << "\n"
                                     << "the programmer might have produced more commands than these but we haven't\n"
                                     << "yet processed them." << std::endl;
    // The bounding command leaves the buffer too. Of five entries with a CMD_SYNC third, `n` is 2,
    // three are erased and two stay behind it.
    unissuable_commands.erase(unissuable_commands.begin(), unissuable_commands.begin() + n + (bounded ? 1 : 0));
    // Comes after the pointers and buffer are up to date, and passes the copy since `f` no longer
    // exists.
    if (sync)
        system_->cmd_sync_issue(non_secure_, current_command, completion());
}

void cmdq_t::issue_one_command() {
    if (issuable_commands.empty())
        return;
    // Commands between two CMD_SYNCs have no fixed order, and the random choice brings that out.
    const std::size_t i = draw32() % issuable_commands.size();
    const fetched_command_t c = issuable_commands[i];
    // Filling the gap with the last entry avoids shifting the others; their order doesn't matter
    // here.
    issuable_commands[i] = issuable_commands.back();
    issuable_commands.pop_back();
    // Handed to the system along with the command, so that transactions it starts can hold back
    // the next CMD_SYNC.
    cmd_sync_completion_t* sync = completion();
    if (!command_row(c.command.opcode()))
        return;
    issue_text(c, c.nop);
    if (!c.nop)
        system_->execute_command(non_secure_, sync, c);
}

// Moves the visible CONS by a random amount over commands taken in. Some of these may not have
// been issued yet: a consumed command is not a finished one, and only a CMD_SYNC gives that
// assurance.
void cmdq_t::advance_programmer_cons() {
    if (disable_fetch_ || !(cmdqen_ || cmdqen_1_to_0_unacknowledged_))
        return;
    const uint32_t n = queue_index::entries(issued_cons_, issued_prod_, issuable_mask);
    if (n == 0)
        return;
    // Gives a step from 1 to `n`: with n = 3, a draw of 7 gives 2. At least one command is
    // consumed, so the queue makes progress.
    const uint32_t f = draw32() % n + 1;
    // Tested before CONS moves, since afterwards the queue is no longer full. update_state sends
    // the event.
    if (queue_index::full(programmer_cons_, programmer_prod_, size_mask_))
        became_non_full = true;
    programmer_cons_ = (programmer_cons_ + f) & size_mask_;
    issued_cons_ = (issued_cons_ + f) & issuable_mask;
    if (system_->commentary_active())
        system_->commentary_stream() << queue_name() << ": Programmer's view of the CONS pointer has changed:-\n"
                                     << "           CONS: " << std::dec << programmer_cons_ << "\n"
                                     << "           PROD: " << programmer_prod_ << "\n"
                                     << "The set of commands that have potentially also been issued includes\n"
                                     << "up to:-\n"
                                     << "           index: " << issued_prod_ << std::endl;
    system_->report_to_observer(non_secure_, programmer_cons_, cerror_);
}

// Ends without a newline, which the caller adds.
void cmdq_t::pointer_lines(std::ostream& os) {
    os << "       The programmer visible pointers are:-\n"
       << "           CONS: " << std::dec << programmer_cons_ << "\n"
       << "           PROD: " << programmer_prod_ << "\n"
       << "       Unfetched region is:-\n"
       << "           CONS: " << unfetched_cons_ << "\n"
       << "           PROD: " << unfetched_prod_;
}

// Deals with the command that holds up the queue: completes a CMD_SYNC, with or without an error
// attached, or makes a CERROR visible. If neither is ready it changes nothing.
void cmdq_t::complete_or_expose() {
    const bool commentary = system_->commentary_active();
    if (can_complete_cmd_sync()) {
        // Lets take_in_fetched_commands go on with the commands behind this one.
        issue_state_ = working;
        const uint32_t e = pending_cmd_sync_error;
        // A copy, so the calls below keep the right command even if `current_command` changes
        // meanwhile.
        const fetched_command_t sync = current_command;
        if (e == 0) {
            // A CMD_SYNC consumed is room made, as for any other command.
            if (queue_index::full(programmer_cons_, programmer_prod_, size_mask_))
                became_non_full = true;
            // CONS steps over the CMD_SYNC. Both issued pointers move with it, so that region
            // stays empty and in line with CONS; taking the command in had not counted it.
            programmer_cons_ = (programmer_cons_ + 1) & size_mask_;
            issued_cons_ = (issued_cons_ + 1) & issuable_mask;
            issued_prod_ = (issued_prod_ + 1) & issuable_mask;
        } else {
            // A failed CMD_SYNC is not consumed, and CONS stays on it. Raising the epoch discards
            // any read still in flight, which would otherwise add commands from behind it.
            ++fetch_epoch;
            cerror_ = e;
            pending_cmd_sync_error = 0;
            fetch_state_ = fetch_states::cmd_sync_has_errored;
            // Fetching is set back to the CMD_SYNC itself, so it is read again after the
            // acknowledgement. The commands behind it are dropped below, because they will be
            // fetched again too.
            unfetched_cons_ = programmer_cons_ & fetch_mask_;
            unissuable_commands.clear();
            if (cmd_sync_error_delivered_trace_.isActive())
                cmd_sync_error_delivered_trace_.fire(sync.id, e);
        }
        // CONS and the error code are reported before the error is raised, so they are in place
        // when software reacts to it.
        system_->report_to_observer(non_secure_, programmer_cons_, cerror_);
        if (commentary) {
            std::ostream& os = system_->commentary_stream();
            os << queue_name() << ": A ";
            describe_CMD_SYNC(sync.command.words, os) << " ";
            print_cmd_id(os, sync.id) << " cons:" << std::dec << sync.fetch_index << " completed.\n";
            if (e)
                os << "       However, there was an error associated with the CMD_SYNC:-\n"
                   << "           " << cerror_name(e) << "\n";
            pointer_lines(os);
            os << std::endl;
        }
        if (e)
            system_->raise_gerror_cmdq_err(non_secure_, cerror_);
        if (issue_trace_.isActive()) {
            std::ostringstream text;
            describe_CMD_SYNC(sync.command.words, text);
            issue_trace_.fire(sync.id, sync.fetch_index, cut(text.str()).c_str());
        }
        system_->complete_cmd_sync(non_secure_, sync, e);
        return;
    }
    // The same condition as `can_cerror` in update_state; if one changes, the other has to follow.
    if (!((issue_state_ == cerror_in_bounding_command && issued_cons_ == issued_prod_) || restored_fault_pending))
        return;
    issue_state_ = working;
    // The stored reason is narrowed to the code software sees. The fetch state itself stays, and
    // blocks fetching until the error is acknowledged.
    cerror_ = cerror_of_fetch_state(fetch_state_);
    if (fetch_state_ == fetch_states::poisoned && commentary) {
        std::ostream& os = system_->commentary_stream();
        os << queue_name() << ": Poison command ";
        print_cmd_id(os, poison_id_) << " at CONS: " << std::dec << current_command.fetch_index
                                     << " is now generating CERROR_ABT and exposing any RAS record." << std::endl;
    }
    // Poison found by a fetch is passed on only now, together with its error, so commands read
    // ahead cause no visible record early.
    if (fetch_state_ == fetch_states::poisoned)
        system_->expose_poisoned_command(poison_id_, poison_table_mask_, poison_offset_, poison_);
    // No fetched command belongs to a restored fault, so one is made up with the present CONS.
    // Clearing the flag keeps the fault from being raised twice.
    if (restored_fault_pending) {
        restored_fault_pending = false;
        current_command = fetched_command_t();
        current_command.command.words[0] = current_command.command.words[1] = kRestoredWord;
        current_command.id = take_id();
        current_command.fetch_index = programmer_cons_;
        if (commentary) {
            std::ostream& os = system_->commentary_stream();
            os << queue_name() << ": A " << cerror_name(cerror_) << " was forced to be generated by restoring a fault\n"
               << "whilst CMDQEN == 0.  The error will appear to have CONS:" << std::dec << programmer_cons_ << "\n";
            pointer_lines(os);
            os << std::endl;
        }
    } else if (commentary) {
        std::ostream& os = system_->commentary_stream();
        os << queue_name() << ": A " << cerror_name(cerror_) << " ";
        print_cmd_id(os, current_command.id) << " (fetched with CONS:" << std::dec << current_command.fetch_index
                                      << " was made visible to the programmer's model.\n";
        pointer_lines(os);
        os << std::endl;
    }
    // The same order as for a failed CMD_SYNC: first the pointer and code, then the error itself.
    system_->report_to_observer(non_secure_, programmer_cons_, cerror_);
    system_->raise_gerror_cmdq_err(non_secure_, cerror_);
}

} // namespace smmuv3
