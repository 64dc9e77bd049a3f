// The one check of a fetched command: its row of the command table names the steps in order.
#include <sstream>

#include "smmuv3/command_queue.h"
#include "smmuv3/tlb_ranges.h"

namespace smmuv3 {

namespace {

// Extracts `width` bits of `w` starting at bit `lo`. The mask is built by shifting a 64-bit one,
// so `width` must stay below 64; the widest field read here has 20 bits. For example, bits(0x3400,
// 12, 2) shifts down to 3 and returns 3.
inline uint64_t bits(uint64_t w, unsigned lo, unsigned width) { return (w >> lo) & ((uint64_t(1) << width) - 1); }
// The fields the checks read, at the positions every command shares.
inline uint64_t ssec(const command_t& c) { return bits(c.words[0], 10, 1); }
// Tells whether the SubstreamID field counts; the ssid and g_note steps below depend on it.
inline uint64_t ssv(const command_t& c) { return bits(c.words[0], 11, 1); }
inline uint64_t substream(const command_t& c) { return bits(c.words[0], 12, 20); }
// The StreamID takes the whole upper half of word 0, the same bits that `vmid` and `asid` split
// between them. The words alone don't say which reading applies; the steps listed in the command's
// row do.
inline uint64_t stream(const command_t& c) { return c.words[0] >> 32; }
inline uint64_t vmid(const command_t& c) { return bits(c.words[0], 32, 16); }
inline uint64_t asid(const command_t& c) { return bits(c.words[0], 48, 16); }

const char* const kNopText = "The architecture does not require this operation to do anything or signal\n"
                             "any form of error.  The model will treat this as a NOP.";
const char* const kSidText = "StreamID and/or Range out of range of SIDSIZE";

} // namespace

// Leaves the stream in decimal and in the middle of a line, indented, so the caller must write its
// own message and end the line.
void cmdq_t::fetched_note_head(std::ostream& os, const fetched_command_t& e) {
    os << "Fetched a command:-\n" << "       ";
    print_command(os, e.command) << "\n" << "       (";
    print_cmd_id(os, e.id) << " CONS:" << std::dec << e.fetch_index << ")\n" << "which is:-\n" << "       ";
}

// Records the reason as the fetch state, whether or not warnings are on, and returns false in
// every case so that a failing step can report and leave in one statement. fetch_commands stops on
// that false, and take_in_fetched_commands later finds the error through the fetch state.
bool cmdq_t::report_bad_command(uint32_t reason, cmd_id_t id, uint32_t fetch_index, const command_t& command) {
    if (system_->warning_active()) {
        std::ostream& os = system_->warning_stream();
        os << "Fetched a bad command:-\n" << "       ";
        print_command(os, command) << "\n" << "       (";
        print_cmd_id(os, id) << " CONS:" << std::dec << fetch_index << ")\n"
                               << "which is:-\n" << "       " << fetch_state_name(reason) << "\n"
                               << "The bad command will be subsequently recognised and exposed to the\n"
                               << "programmer's view." << std::endl;
    }
    fetch_state_ = fetch_state_t(reason);
    return false;
}

// Only tells the reader something: the command and its NOP flag stay as they are.
void cmdq_t::note(const fetched_command_t& e, const char* message) {
    if (!system_->commentary_active())
        return;
    std::ostream& os = system_->commentary_stream();
    fetched_note_head(os, e);
    os << message << std::endl;
}

// The flag is set even when commentary is off. The command still travels through the queue and is
// consumed like its neighbours; only its execution is skipped at issue. The remaining steps of the
// row still run, so a later one can reject the command outright.
void cmdq_t::nop(fetched_command_t& e, const char* message) {
    if (system_->commentary_active()) {
        std::ostream& os = system_->commentary_stream();
        fetched_note_head(os, e);
        os << message << "\n" << kNopText << std::endl;
    }
    e.nop = true;
}

// Handles an out-of-range StreamID in one of two ways, chosen by the `truncate` feature: turn the
// command into a NOP, or cut the StreamID down and carry on. `copy` is the caller's working copy,
// so the steps after this one see the shortened StreamID.
void cmdq_t::streamid_step(fetched_command_t& e, command_t& copy, const char* message, uint64_t limit) {
    if (!features_.truncate) {
        nop(e, message);
        return;
    }
    if (system_->commentary_active()) {
        std::ostream& os = system_->commentary_stream();
        fetched_note_head(os, e);
        os << message << "\n"
           << "The architecture does not require this operation to do anything or signal\n"
           << "any form of error.  The model will truncate the StreamID to (S_)SIDSIZE." << std::endl;
    }
    // `limit` serves as a mask here although callers also compare against it, so it has to be one
    // less than a power of two. With limit 0xFF, StreamID 0x1234 becomes 0x34; the low half of the
    // word is kept.
    copy.words[0] = (copy.words[0] & 0xFFFFFFFFull) | ((stream(copy) & limit) << 32);
    e.command = copy;
    e.nop = false;
}

// The trace field for this text is declared with size 200, hence the cut at 199 characters.
void cmdq_t::archmsg(const fetched_command_t& e, const std::string& text) {
    if (archmsg_error_trace_.isActive())
        archmsg_error_trace_.fire(e.id, e.fetch_index, (text.size() > 199 ? text.substr(0, 199) : text).c_str());
}

// Differs from `nop` in its explanation and in also firing the trace. The command is printed last
// in the trace text, so a long one loses its tail to the cut in `archmsg`, not the explanation.
void cmdq_t::note_unsupported_ril_tg(fetched_command_t& e, const command_t& command, const char* message) {
    const char* why = "The RIL_TG specifies a TG that is not supported by the implementation.\n"
                      "Therefore this is UNPREDICTABLE and will act as a NOP in the model.";
    if (system_->commentary_active()) {
        std::ostream& os = system_->commentary_stream();
        fetched_note_head(os, e);
        os << message << "\n" << why << std::endl;
    }
    if (archmsg_error_trace_.isActive()) {
        std::ostringstream t;
        t << why << "    ";
        print_command(t, command);
        archmsg(e, t.str());
    }
    e.nop = true;
}

// Returns true only when the range parameters are reserved, which the caller turns into a bad
// command. False means carry on, though by then the command may have been made a NOP or had its
// range fields wiped.
bool cmdq_t::check_range_invalidation(uint64_t address, fetched_command_t& e, command_t& copy) {
    const uint32_t tg = uint32_t(bits(copy.words[1], 10, 2)), ttl = uint32_t(bits(copy.words[1], 8, 2));
    const uint32_t num = uint32_t(bits(copy.words[0], 12, 5)), scale = uint32_t(bits(copy.words[0], 20, 5));
    // Zeroes NUM (bits 12 to 16) and SCALE (20 to 24) of word 0, and TTL and TG (8 to 11) of word
    // 1. Both the working copy and the queued command change, so checking and execution agree on a
    // plain, non-range invalidate.
    auto clear = [&] {
        copy.words[0] &= 0xFFFFFFFFFE0E0FFFull;
        copy.words[1] &= 0xFFFFFFFFFFFFF0FFull;
        e.command = copy;
    };
    // Without range support the fields are dropped on every revision, but a message is given only
    // from minor revision 2 up.
    if (features_.minor_revision == 0 || !features_.ril) {
        if (features_.minor_revision >= 2 && (tg | ttl | num | scale)) {
            note(e, "RIL not supported\nThe RIL fields are set to encode a range invalidate but they are not\n"
                    "supported by this implementation and will be ignored.");
            if (archmsg_error_trace_.isActive()) {
                std::ostringstream t;
                t << "The RIL fields are set to encode a range invalidate but they are not\n"
                  << "supported by this implementation and will be ignored:-\n" << "    ";
                print_command(t, e.command);
                archmsg(e, t.str());
            }
        }
        // Comes after the messages, which print the command with its range fields still in place.
        clear();
        return false;
    }
    uint32_t flags = 0;
    // Only the flags are wanted here; the interval that the call works out is not used.
    tlbi_range_interval(ril_fields::make(tg, num, scale, ttl), address, &flags);
    // `tg` was read before the wipe and is 0 in this case, so the granule test further down finds
    // nothing to object to.
    if (flags & ril_flags::res0_not_zero) {
        note(e, "RIL_TG == 0 so SCALE, NUM, TTL are RES0");
        clear();
    }
    // Checking goes on after this, so a misaligned command that also encodes an empty range is
    // still rejected by the test below.
    if (flags & ril_flags::misaligned)
        nop(e, "Required address bits are not zero\nThe RIL_TG and TTL imply a certain set of low order address bits must\n"
               "be zero, or the set of addresses invalidated in UNPREDICTABLE.\nThe model will treat this operation as a NOP.");
    if (flags & ril_flags::overflow)
        note(e, "Operation overflows end of memory\nThe RIL_TG, NUM and SCALE encode a range, that when using the start\n"
                "address will overflow the end of memory.  The range is guaranteed to\nbe invalidated, but might lead to "
                "over-invalidation and a performance\nproblem in the hardware.");
    if (flags & ril_flags::ttl_taken_as_0)
        note(e, "RIL_TG = 16 KiB and TTL == 1 is Reserved and behaves as though TTL == 0.\n"
                "It is not possible to have a leaf node in the page table at TTL == 1.");
    // An empty range outranks an unsupported granule because it is tested first: it ends as an
    // error, while the granule case ends as a NOP.
    if (flags & (ril_flags::empty_range | ril_flags::empty_16k_ttl1))
        return true;
    // TG encodes the granule as 1 for 4 KiB, 2 for 16 KiB and 3 for 64 KiB. TG 0 is not a range
    // operation and yields null.
    const char* unsupported = tg == 1 && !features_.gran4k    ? "Unsupported RIL_TG = 4 KiB"
                              : tg == 2 && !features_.gran16k ? "Unsupported RIL_TG = 16 KiB"
                              : tg == 3 && !features_.gran64k ? "Unsupported RIL_TG = 64 KiB"
                                                              : nullptr;
    if (unsupported)
        note_unsupported_ril_tg(e, e.command, unsupported);
    return false;
}

// Runs the steps of the command's row until one rejects it. True means the command may stay in the
// queue, possibly rewritten or flagged as a NOP; false means the fetch state now holds the reason.
// The argument must be the queued entry itself, since changes are written into it.
bool cmdq_t::check_fetched_command(fetched_command_t& e) {
    // Steps read this copy. Those that alter a field write it back to `e.command`, which is what
    // messages print and what is executed later.
    command_t copy = e.command;
    const uint32_t op = copy.opcode();
    // Opcodes above 0x60 are refused without consulting the table.
    const command_row_t* row = op > 0x60 ? nullptr : command_row(op);
    if (!row)
        return report_bad_command(fetch_states::illegal_command, e.id, e.fetch_index, e.command);
    const bool ns = non_secure_;
    const cmdq_features_t& f = features_;
    // The secure limit applies only on the secure queue and only when SSec is set. A secure-queue
    // command with SSec clear names a non-secure stream and is held to the non-secure limit.
    const uint64_t limit = ns || !ssec(copy) ? f.ns_sid_limit : f.s_sid_limit;
    // The order in the row matters: the first rejecting step decides which reason is recorded.
    for (uint8_t i = 0; i < row->check_count; ++i) {
        switch (row->checks[i]) {
        case command_check_t::s1p:
            if (!f.s1p)
                return report_bad_command(fetch_states::requires_s1p, e.id, e.fetch_index, e.command);
            break;
        case command_check_t::s2p:
            if (!f.s2p)
                return report_bad_command(fetch_states::requires_s2p, e.id, e.fetch_index, e.command);
            break;
        case command_check_t::hyp:
            if (!f.hyp)
                return report_bad_command(fetch_states::requires_hyp, e.id, e.fetch_index, e.command);
            break;
        case command_check_t::sel2:
            if (!f.sel2)
                return report_bad_command(fetch_states::requires_sel2, e.id, e.fetch_index, e.command);
            break;
        case command_check_t::ns_ssec:
            if (ns && ssec(copy))
                return report_bad_command(fetch_states::security_violation, e.id, e.fetch_index, e.command);
            break;
        case command_check_t::secure_only:
            if (ns)
                return report_bad_command(fetch_states::secure_only, e.id, e.fetch_index, e.command);
            break;
        case command_check_t::ats:
            if (!f.ats)
                return report_bad_command(fetch_states::ats, e.id, e.fetch_index, e.command);
            break;
        // Applies to the secure queue only; the non-secure queue passes whatever the feature says.
        case command_check_t::sams:
            if (!ns && f.sams)
                return report_bad_command(fetch_states::sams, e.id, e.fetch_index, e.command);
            break;
        case command_check_t::pri:
            if (!f.pri)
                return report_bad_command(fetch_states::pri, e.id, e.fetch_index, e.command);
            break;
        case command_check_t::resp:
            if (bits(copy.words[1], 12, 2) == 3)
                return report_bad_command(fetch_states::pri_response, e.id, e.fetch_index, e.command);
            break;
        // Each security state has its own stall model setting, and the queue's own state picks
        // which one is tested.
        case command_check_t::stall_model: {
            const uint32_t m = ns ? f.stall_model_ns : f.stall_model_s;
            if (m == 1 || m == 3)
                return report_bad_command(fetch_states::stall_model_required, e.id, e.fetch_index, e.command);
            break;
        }
        case command_check_t::vms:
            if (ns) {
                // Feature support is tested before SSec, so a non-secure command failing both is
                // reported as lacking VMS support.
                if (!f.vms_ns)
                    return report_bad_command(fetch_states::vms_support_required, e.id, e.fetch_index, e.command);
                if (ssec(copy))
                    return report_bad_command(fetch_states::security_violation, e.id, e.fetch_index, e.command);
            } else if (!(ssec(copy) ? f.vms_s : f.vms_ns)) {
                return report_bad_command(fetch_states::vms_support_required, e.id, e.fetch_index, e.command);
            }
            break;
        // This step can only make a NOP, whereas `sid_step` truncates when that feature is on.
        case command_check_t::sid_nop:
            if (stream(copy) > limit)
                nop(e, kSidText);
            break;
        case command_check_t::sid_step:
            if (stream(copy) > limit)
                streamid_step(e, copy, kSidText, limit);
            break;
        case command_check_t::sid_range: {
            const uint64_t range = bits(copy.words[1], 0, 5);
            // This pair covers every StreamID, so there is nothing to compare. The command is
            // accepted at once and later steps in the row don't run.
            if (range == 31 && stream(copy) == 0)
                return true;
            // 64-bit mask: Range 31 spans every StreamID, with base 0.
            const uint64_t base = stream(copy) & ~((uint64_t(1) << (range + 1)) - 1);
            // The start of the aligned block is compared, not the StreamID as written. Range 3
            // clears four bits: StreamID 0x1237 gives base 0x1230, out of range for limit 0xFFF.
            // With limit 0xFF, StreamID 0x105 and Range 8, the base is 0 and passes.
            if (base > limit)
                streamid_step(e, copy, "StreamID out of range of SIDSIZE", limit);
            break;
        }
        // Always held to the non-secure limit, even on the secure queue with SSec set.
        case command_check_t::atc_sid:
            if (stream(copy) > f.ns_sid_limit)
                streamid_step(e, copy, kSidText, f.ns_sid_limit);
            break;
        case command_check_t::pri_sid:
            if (stream(copy) > f.ns_sid_limit)
                nop(e, kSidText);
            break;
        // Tests the field whatever SSV says, unlike the `ssid` step.
        case command_check_t::ssid_cd:
            if (substream(copy) > f.ssid_limit)
                nop(e, "SubstreamID out of range for implementation");
            break;
        case command_check_t::ssid:
            // SubstreamID 0 passes even where stage 1 is missing. The two tests inside are
            // independent, so one command can draw both messages.
            if (ssv(copy) && substream(copy) != 0) {
                if (!f.s1p)
                    nop(e, "SubstreamID non-zero but stage 1 is not supported");
                if (substream(copy) > f.ssid_limit)
                    nop(e, "SubstreamID out of range for implementation");
            }
            break;
        case command_check_t::vmid:
            if (vmid(copy) > 255 && !f.vmid16)
                nop(e, "VMID out of range for this implementation");
            break;
        case command_check_t::vmid_s2_note:
            if (!f.s2p && vmid(copy) != 0)
                note(e, "VMID is RES0 as stage2 not supported");
            break;
        case command_check_t::vmid_s_note:
            if (!ns && vmid(copy) != 0 && !f.sel2)
                note(e, "VMID is RES0 as on secure queue");
            break;
        case command_check_t::asid:
        case command_check_t::asid_e2h:
        case command_check_t::asid_s_e2h: {
            const command_check_t k = row->checks[i];
            // The plain ASID step always applies; the other two apply only if E2H is available for
            // the non-secure or the secure state respectively. ASID 256 without 16-bit ASIDs
            // becomes a NOP, 255 passes.
            const bool applies = k == command_check_t::asid || (k == command_check_t::asid_e2h ? f.e2h_ns : f.e2h_s);
            if (applies && asid(copy) > 255 && !f.asid16)
                nop(e, "ASID out of range for this implementation");
            break;
        }
        case command_check_t::range_va:
            if (check_range_invalidation(copy.words[1] & ~uint64_t(0xFFF), e, copy))
                return report_bad_command(fetch_states::reserved_hint_parameters, e.id, e.fetch_index, e.command);
            break;
        case command_check_t::range_ipa:
            // An IPA keeps bits 12 to 51 only, whereas the VA case above keeps everything from bit
            // 12 up.
            if (check_range_invalidation(copy.words[1] & 0x000FFFFFFFFFF000ull, e, copy))
                return report_bad_command(fetch_states::reserved_hint_parameters, e.id, e.fetch_index, e.command);
            break;
        case command_check_t::v30:
            if (f.minor_revision == 0 && bits(copy.words[1], 48, 4)) {
                copy.words[1] &= ~(uint64_t(0xF) << 48);
                e.command = copy;
                e.nop = false;
            }
            break;
        case command_check_t::msi_oas: {
            const uint64_t address = copy.words[1] & 0x000FFFFFFFFFFFFCull;
            // The first test keeps the shift below 64, where it would be undefined. With an OAS of
            // 40, address 0x10000000000 leaves 1 after the shift and draws the note. The command
            // word is not altered here.
            if (f.oas < 64 && (address >> f.oas) != 0)
                note(e, "MSIAddress is out of range of OAS\nThe architecture requires us to truncate the address to OAS.");
            break;
        }
        case command_check_t::cs:
            if (bits(copy.words[0], 12, 2) == 3)
                return report_bad_command(fetch_states::cmd_sync_cs, e.id, e.fetch_index, e.command);
            break;
        case command_check_t::g_note:
            // A note is enough: the command is still accepted with its G bit in place.
            if (bits(copy.words[0], 9, 1) && !ssv(copy))
                note(e, "G bit is ignored with no SSV");
            break;
        case command_check_t::atc_size:
            // Sizes stay log2: Size 52 spans 2^64 bytes and is never shifted.
            if (bits(copy.words[1], 0, 6) > 52) {
                // Sizes 53 to 63 end here. The feature decides between a NOP, which lets the queue
                // run on, and an error that stops it.
                if (f.atc_size_parameter)
                    nop(e, "CMD_ATC_INV.Size is out of range");
                else
                    return report_bad_command(fetch_states::atc_inv_size, e.id, e.fetch_index, e.command);
            }
            break;
        }
    }
    // Reached by NOPs too, so fetch_commands counts them and moves past them.
    return true;
}

} // namespace smmuv3
