/*
 * Models the PCIe page request queue of an SMMUv3: PRI requests are either written to the queue in
 * memory as 16-byte entries, or lost and in some cases answered on software's behalf. receive_ppr
 * composes an entry in a pending ring and update_work signals that there is work; process later
 * takes one request, classify_ppr decides its fate, and write or lose carries it out. The
 * register-side calls change the enable bits, PROD, CONS and error flags that classify_ppr reads,
 * so a request is judged by the state when it is processed, not when it arrived. Writes in flight
 * hold back the PRIQEN acknowledge and, through is_hazarded, report a hazard on SMMUEN. The tables
 * at the top describe the trace sources.
 */
#include "smmuv3/priq.h"

#include "smmu/printers.h"
#include "smmuv3/arch_model.h"

namespace smmuv3 {

using SMMU::field_kind;
using SMMU::make_row;
using SMMU::trace_field_row_t;
using SMMU::trace_source_row_t;
using SMMU::value_list_t;
using SMMU::value_name_t;

namespace {
// Names for the reasons that classify_ppr returns and lose traces. The numbers stay below 8,
// because classify_ppr returns 8 to mean that the request can be written.
const value_name_t k_why[] = {
    {0, "pprlostwhy_priqen_unacked"},
    {1, "pprlostwhy_priqen_low"},
    {2, "pprlostwhy_priq_full_or_overflow_active"},
    {3, "pprlostwhy_priq_abort_state"},
    {4, "pprlostwhy_priq_disabled_due_to_prior_programming_error"},
    {5, "pprlostwhy_smmuen_low"},
    {6, "pprlostwhy_smmuen_unacked"},
    {7, "pprlostwhy_streamid_is_secure"},
};
// Each row carries its own value, so the list may have gaps: 2 has no name here.
const value_name_t k_resp[] = {
    {0, "lostpprresp_none"}, {1, "lostpprresp_success_as_priq_full_or_overflow_active"}, {3, "lostpprresp_failure"}};
// lose sends 0 or 15 from this list.
const value_name_t k_code[] = {{0, "success"}, {1, "invalid_request"}, {15, "failure"}};


// A value read on its own: the compiler may not fold neighbouring reads into one wide load.
template <class T>
T alone(const T& v) {
    // The empty asm emits no instruction but makes x opaque to the compiler, so the load has to
    // produce exactly this value in a register. T must therefore fit a general register, as the
    // integers and bools used here do.
    T x = v;
    asm("" : "+r"(x));
    return x;
}
} // namespace

namespace priq_sources {
// The enum32 field rows below hold the addresses of these lists, so a traced number can be shown
// by name.
const value_list_t lost_why = list_of(k_why), lost_response = list_of(k_resp), auto_response_code = list_of(k_code);
namespace {
constexpr const char* kLostId = "The ID of the PPR that is being lost.";
constexpr const char* kReqId = "The transaction ID that identifies this request.";
constexpr const char* kStreamId = "The StreamID this request is associated with.";
constexpr const char* kSubstreamId =
    "The SubstreamID (PASID) this request is associated with, of ~0u if no SubstreamID.";
constexpr const char* kAddress = "The Untranslated Address that this is requesting.";
constexpr const char* kPrg =
    "The Page Request Group (PRG) index that is being used to identify this\nrequest to the EndPoint.";
constexpr const char* kOverflowAck =
    "Indicates that an overflow condition was acknowledged by writing to:-\n    SMMU_PRIQ_CONS.OVACKFLG";
constexpr const char* kNewOvack = "The new value of the SMMU_PRIQ_CONS.OVACKFLG.";
// Shared by the received and write_start tables, so both describe the request flags in the same
// order: L, R, W, privileged, execute, stop marker. The fire calls in receive_ppr and write pass
// their arguments in that order. The last row has no trailing comma; the user of the macro adds
// it.
#define SMMUV3_PRIQ_REQUEST_FIELDS                                                                           \
    {"L", field_kind::boolean, "The Last in the Page Request Group (PRG)."},                                  \
        {"R", field_kind::boolean, "Read permission is requested."},                                         \
        {"W", field_kind::boolean, "Write permission is requested."},                                        \
        {"substreamid_P", field_kind::boolean, "If has a SubstreamID (!= ~0u) then Privileged Mode Requested."}, \
        {"substreamid_X", field_kind::boolean,                                                               \
         "If has a SubstreamID (!= ~0u) then Execution Requested (R must also be 1)."},                      \
        {"stop_marker", field_kind::boolean, "If LRW == 0b100 then this indicates this is a stop marker."}
// The rows stand in the order of the arguments that lose passes to fire. The same holds between
// the other tables and their fire calls, so a field added or moved in one place must be added or
// moved in the other.
const trace_field_row_t f_lost[] = {
    {"trans_id", field_kind::u64, kLostId},
    {"why", field_kind::enum32, "Why the PPR is being lost", &lost_why},
    {"resp", field_kind::enum32, "What, if any, auto-response will be.", &lost_response},
    {"is_stop_marker", field_kind::boolean, "The PPR being lost is a Stop Marker."},
};
const trace_field_row_t f_failed_to_find_ste[] = {
    {"trans_id", field_kind::u64, kLostId},
    {"why", field_kind::enum32, "Why the PPR is being lost.", &lost_why},
};
const trace_field_row_t f_auto_response[] = {
    {"trans_id", field_kind::u64, kLostId},
    {"why", field_kind::enum32, "Why the PPR is being lost.", &lost_why},
    {"streamid", field_kind::u32, "The StreamID of the response."},
    {"substreamid", field_kind::u32, "The PASID/SubstreamID attached to the response, or ~0u if there is none."},
    {"prgindex", field_kind::u32, "The PRG Index of the response."},
    {"resp", field_kind::enum32, "The response to send.", &auto_response_code},
};
const trace_field_row_t f_write_aborted[] = {
    {"trans_id", field_kind::u64, "The transaction ID of the PPR that aborted."},
    {"prod_incl_wrap", field_kind::u32, "The PROD including the Wrap bit where we were trying to write."},
};
const trace_field_row_t f_write_ok[] = {
    {"trans_id", field_kind::u64, "The transaction ID of the PPR."},
    {"prod_incl_wrap", field_kind::u32, "The PROD including the Wrap bit where we wrote.."},
};
const trace_field_row_t f_overflow_asserting[] = {
    {"trans_id", field_kind::u64, "The transaction ID of the PPR that caused the overflow."},
    {"new_ovflg", field_kind::boolean, "The new value of the SMMU_PRIQ_PROD.OVFLG."},
};
// Used by two sources, the good and the bad acknowledge, since cons_changed reports the same
// single value for both.
const trace_field_row_t f_overflow_acking[] = {{"new_ovackflg", field_kind::boolean, kNewOvack}};
// A snapshot of the queue's state; fire_state_now passes the values in exactly this order.
const trace_field_row_t f_state[] = {
    {"priqen", field_kind::boolean, "The value of SMMU_CR0.PRIQEN.  The _effective_ value is 0 if SMMUEN == 0."},
    {"priqenack", field_kind::boolean, "The value of SMMU_CR0ACK.PRIQEN."},
    {"smmuen", field_kind::boolean, "The value of SMMU_CR0.SMMUEN.  If this is 0 then the effective PRIQEN is 0."},
    {"smmuenack", field_kind::boolean, "The value of SMMU_CR0ACK.SMMUEN."},
    {"cons_incl_wrap", field_kind::u32, "The value of SMMU_PRIQ.CONS.RD_and_RD_wrap."},
    {"prod_incl_wrap", field_kind::u32, "The value of SMMU_PRIQ_PROD.WR_and_WR_wrap."},
    {"number_of_pprs", field_kind::u32, "The number of PPRs as indicated by the CONS/PROD."},
    {"priq_abt_err", field_kind::boolean, "There is an active SMMU_GERROR{N}.PRIQ_ABT_ERR."},
    {"ovflg", field_kind::boolean,
     "The OVFLG which if different to OVACKFLG is used to indicate that the\nPRIQ overflowed."},
    {"ovackflg", field_kind::boolean,
     "The OVACKFLG which if different to OVFLG is used to indicate that the\nPRIQ overflowed."},
    {"queue_disabled_due_to_prior_programming_error", field_kind::boolean,
     "The queue was disabled as the programmer got CONS/PROD into an inconsistent\nstate.  The model will disable "
     "the PRIQ until SW disables and re-enables the\nqueue via SMMU_CR0.PRIQEN."},
    {"number_of_pprs_still_to_deal_with", field_kind::u32,
     "This is the number of PPRs that are currently waiting to either be written\nto the PRIQ, or auto-responded "
     "to."},
    {"table_size_in_elements", field_kind::u32, "The size of the table in the number of items it can hold."},
    {"number_of_priq_writes_in_flight", field_kind::u32, "The number of writes to the PRIQ that are currently in flight."},
};
// compose also fires this source when the SMMU has no SubstreamID support; the truncated value and
// the size are then both 0.
const trace_field_row_t f_substreamid_truncated[] = {
    {"trans_id", field_kind::u64, kReqId},
    {"actual_substreamid", field_kind::u32, "The actual SubstreamID that this request has."},
    {"trunc_substreamid", field_kind::u32, "The truncated SubstreamID that will appear in the PRIQ entry."},
    {"ssidsize", field_kind::u32, "The bit width of the SMMU for SubstreamIDs, as indicated by SMMU_IDR1.SSIDSIZE."},
};
const trace_field_row_t f_streamid_truncated[] = {
    {"trans_id", field_kind::u64, kReqId},
    {"actual_streamid", field_kind::u32, "The actual StreamID that this request has."},
    {"trunc_streamid", field_kind::u32, "The truncated StreamID that will appear in the PRIQ entry."},
    {"sidsize", field_kind::u32, "The bit width of the SMMU for StreamIDs, as indicated by SMMU_IDR1.SIDSIZE."},
};
const trace_field_row_t f_received[] = {
    {"trans_id", field_kind::u64, kReqId},
    {"ssd_ns", field_kind::boolean, "The SSD of the StreamID.  PRIQ should only receive _non-secure_ PRI Requests."},
    {"streamid", field_kind::u32, kStreamId},
    {"substreamid", field_kind::u32, kSubstreamId},
    {"untranslated_address", field_kind::u64, kAddress},
    {"prgindex", field_kind::u16, kPrg},
    SMMUV3_PRIQ_REQUEST_FIELDS,
};
const trace_field_row_t f_write_start[] = {
    {"trans_id", field_kind::u64, kReqId},
    {"streamid", field_kind::u32, kStreamId},
    {"substreamid", field_kind::u32, kSubstreamId},
    {"untranslated_address", field_kind::u64, kAddress},
    {"prgindex", field_kind::u16, kPrg},
    SMMUV3_PRIQ_REQUEST_FIELDS,
    {"prod_incl_wrap", field_kind::u32, "PROD position including the wrap bit."},
};
#undef SMMUV3_PRIQ_REQUEST_FIELDS
} // namespace
const trace_source_row_t lost_ppr = make_row(
    "priq_lost_ppr", "The PRIQ is not reporting a PPR into the queue.  It may or may not generate an auto-response.",
    f_lost);
const trace_source_row_t auto_response_failed_to_find_ste =
    make_row("ArchMsg.Warning.priq_auto_response_failed_to_find_STE",
             "The PRIQ was going to generate an auto-response, but failed to find an STE and so is returning\na "
             "Failure message to the EndPoint which should disable the PRI interface of the EndPoint.\n",
             f_failed_to_find_ste);
const trace_source_row_t auto_response =
    make_row("priq_auto_response", "A PRIQ auto response is generated.\n", f_auto_response);
const trace_source_row_t write_aborted =
    make_row("priq_write_aborted",
             "A PRIQ write aborted.  The PRIQ now goes into an error state and will start\nauto-responding to PRI "
             "requests.\n",
             f_write_aborted);
const trace_source_row_t write_ok = make_row("priq_write_ok", "A PRIQ write completed OK.\n", f_write_ok);
const trace_source_row_t overflow_asserting =
    make_row("priq_overflow_asserting",
             "Indicates that we are toggling the SMMU_PRIQ_PROD.OVFLG because we lost a PRI\nrequest due to the PRIQ "
             "being full and an existing overflow condition does not\nalready exist.",
             f_overflow_asserting);
const trace_source_row_t overflow_acking = make_row("priq_overflow_acking", kOverflowAck, f_overflow_acking);
const trace_source_row_t overflow_bad_acking =
    make_row("ArchMsg.Warning.priq_overflow_bad_acking",
             "Indicates that an overflow condition was acknowledged by writing to:-\n    SMMU_PRIQ_CONS.OVACKFLG\nbut "
             "an overflow condition did not exist.",
             f_overflow_acking);
// Has no fields, and C++ has no empty array to hand to make_row, so the row is written out with a
// null table and a count of 0.
const trace_source_row_t smmuen_forces_effective_priqen_low{
    "ArchMsg.Warning.priq_smmuen_forces_effective_priqen_low",
    "If SMMUEN == 0, then the effective value of PRIQEN is 0.  This warning is\ntriggered when PRIQEN == 1 && SMMUEN "
    "== 0; which may not be what was\nintended.  The PRIQ cannot be active if SMMUEN == 0.",
    nullptr, 0};
const trace_source_row_t priqen_state =
    make_row("priqen_state", "The trace of various fields that indicate the state of the PRIQ.", f_state);
const trace_source_row_t substreamid_truncated =
    make_row("ArchMsg.Error.priq_substreamid_truncated",
             "The SMMU received a PCIe PRI request with a PASID prefix (SubstreamID) that was\nlarger than that which "
             "the SMMU has been configured for.\nThe SubstreamID that appears in the PRIQ entry will be truncated.",
             f_substreamid_truncated);
const trace_source_row_t streamid_truncated =
    make_row("ArchMsg.Error.priq_streamid_truncated",
             "The SMMU received a PCIe PRI request with a StreamID) that was larger than that\nwhich the SMMU has been "
             "configured for.\nThe StreamID that appears in the PRIQ entry will be truncated.",
             f_streamid_truncated);
const trace_source_row_t received =
    make_row("priq_received",
             "A PRIQ Request has been received and is queued waiting processing.\nThis does not mean that it has been "
             "written to the PRIQ but has been placed in\na pending queue awaiting a decision about what to do about "
             "it.",
             f_received);
const trace_source_row_t write_start = make_row(
    "priq_write_start", "A PRIQ request has been received and is going to be attempt to be written to the queue.",
    f_write_start);
const trace_source_row_t smmuen_hazarded_by_priq{
    "SMMU_CR0ACK_SMMUEN_hazarded_by_priq",
    "The SMMU_CR0ACK.SMMUEN cannot acknowledge the change to SMMUEN because there are\noutstanding PRIQ writes.",
    nullptr, 0};
} // namespace priq_sources

namespace {
// L set with neither R nor W, LRW == 0b100. This looks at the flags alone; whether the request
// also has a SubstreamID is up to the caller to check.
bool stop_marker(bool l, bool r, bool w) { return l && !r && !w; }
// A record of a source whose fields are one 64-bit and three 32-bit values; nothing while no
// one listens.
template <class Source>
void fire_trace_event_u64_u32_u32_u32(Source& source, uint64_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (source.isActive())
        source.fire(a, b, c, d);
}
} // namespace

// The tracer is dereferenced without a null check throughout the class, so it has to exist from
// construction on.
priq_t::priq_t() : tracer_(new tracer_t) {}

priq_t::~priq_t() {
    // Both the error register and the acknowledge manager hold a pointer to this object, so it
    // unregisters from them before it goes away. Both must still be alive at this point, or have
    // been replaced earlier.
    connect_gerror(nullptr);
    if (ack_manager_)
        ack_manager_->remove_hazard(this);
}

void priq_t::connect_gerror(gerror_if* gerror) {
    // The old register is detached first, so it can no longer call back into this object. Passing
    // null only detaches; passing the same register again ends with the handler set.
    if (gerror_)
        gerror_->set_priq_abt_err_handler(nullptr);
    gerror_ = gerror;
    if (gerror_)
        gerror_->set_priq_abt_err_handler(this);
}

void priq_t::configure(const features_t& f, priq_to_system_if* system, acknowledge_manager_t* smmuen_ack_manager) {
    system_ = system;
    priqs_ = f.priqs;
    ssidsize_ = f.ssidsize;
    sidsize_ = f.sidsize;
    // Any request still pending at this point is dropped, so configure belongs before traffic
    // starts.
    reset();
    auto_response_name_ = f.instance_name + ":SMMUv3_0_WRX_PRI_auto_resp";
    // Configuring again with the same manager must not add the hazard twice, and a null manager
    // leaves the existing registration as it is. A different manager takes over only after the
    // hazard is removed from the old one.
    if (smmuen_ack_manager && smmuen_ack_manager != ack_manager_) {
        if (ack_manager_)
            ack_manager_->remove_hazard(this);
        ack_manager_ = smmuen_ack_manager;
        ack_manager_->add_hazard(this);
    }
}

void priq_t::register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink) {
    // Fields are defined before a source is handed out, so a listener sees a complete source. Both
    // receivers are optional.
    tracer_->for_each([&](auto& s) {
        s.defineFields();
        if (trace)
            trace->addTraceSource(&s);
        if (sink)
            sink->add_source(&s);
    });
}

void priq_t::reset() {
    // With PRIQEN equal to its acknowledge, no acknowledge is pending after a reset; requests are
    // then lost as PRIQEN low until software enables the queue.
    prior_programming_error_ = smmuen_ = smmuen_ack_ = priqen_ = priqen_ack_ = effective_priqen_ = false;
    // Equal overflow flags mean that no overflow is active.
    ovflg_ = ovackflg_ = priq_abt_err_ = notify_ack_manager_ = processing_ = false;
    writes_in_flight_ = 0;
    // Empties the ring by its counters alone. The vector keeps its size, so add_pending can reuse
    // the storage.
    pending_first_ = pending_count_ = 0;
}

std::ostream* priq_t::errors() {
    // Returns null when there is no system or errors are switched off. Callers test the result, so
    // the message text is not built when nobody reads it.
    return system_ && system_->error_enabled() ? &system_->priq_error_stream() : nullptr;
}

// Writes the part that the request diagnostics in compose share and ends the line, so the caller
// can go on with its own explanation on the returned stream.
std::ostream& priq_t::request_block(std::ostream& os, const ppr_t& r, const pv::PRIRequest& q) {
    os << "    " << q << "\n"
       << "on:-\n"
       << "    ";
    SMMU::print_trans_id(r.trans_id, os) << " ";
    return SMMU::print_streamtag(r.stream_tag, os) << "\n";
}

// ---- taking a request ----

void priq_t::receive_ppr(uint64_t trans_id, uint64_t tag, const pv::PRIRequest& request) {
    // Bit 63 of the tag is the non-secure flag. A secure request is reported here but not refused:
    // it is queued like the others, and classify_ppr later finds it first, so that lose handles
    // the answer in its turn.
    const bool ns = (tag >> 63) & 1;
    if (!ns) {
        // Its own layout, not the request block: neither the request nor the tag ends a line.
        if (std::ostream* e = errors()) {
            *e << "SMMU received a PRI Request on a _secure_ StreamID which is not allowed:-"
               << "    " << request << "on:-\n"
               << "    ";
            SMMU::print_trans_id(trans_id, *e) << " ";
            SMMU::print_streamtag(tag, *e)
                << "The architecture requires us to return Response Failure to this message." << std::endl;
        }
    }
    // Layout of the tag: the StreamID starts at bit 24, bit 20 set means no SubstreamID, and the
    // low 20 bits are the SubstreamID. Tag 0x8000000012000005 gives non-secure, StreamID 0x12 and
    // SubstreamID 5; the cast to 32 bits drops the shifted-down bit 63.
    const uint32_t sid = uint32_t(tag >> 24);
    const bool has_ssid = !((tag >> 20) & 1);
    const uint32_t ssid = has_ssid ? uint32_t(tag & 0xFFFFF) : 0;
    tracer_t& t = *tracer_;
    // Traces the values as they arrived, before compose truncates any of them.
    if (t.received.isActive())
        t.received.fire(trans_id, ns, sid, ssid, request.pageAddress,
                        uint16_t(request.index), request.last, request.read, request.write, request.privileged,
                        request.execute, stop_marker(request.last, request.read, request.write));
    // Composed where it waits, the sender's request read field by field: the fields of both were
    // just stored one by one, and a copy's wide loads across such stores wait for them to reach
    // the cache.
    ppr_t& r = add_pending();
    // The tag must be stored before compose runs, because compose reads the StreamID and
    // SubstreamID from r.stream_tag; trans_id is needed there for its traces.
    r.trans_id = trans_id;
    r.stream_tag = tag;
    r.ns = ns;
    compose(r, request);
    fire_state();
    // Signals the new work; the request is not handled within this call unless the signal itself
    // leads to process.
    update_work();
}

void priq_t::compose(ppr_t& r, const pv::PRIRequest& q) {
    const uint64_t tag = r.stream_tag;
    const bool has_ssid = !((tag >> 20) & 1);
    uint32_t sid = uint32_t(tag >> 24), ssid = uint32_t(tag & 0xFFFFF);
    ppr_entry_t& e = r.entry;
    // Ring slots are reused, so the entry is cleared first. Without this, ssv, priv and x of an
    // earlier request would survive in the branches below that do not set them.
    e = ppr_entry_t();
    if (!has_ssid) {
        // A stop marker without a SubstreamID is only reported. It goes on as an ordinary entry
        // with L set, and lose treats it as such because ssv stays clear.
        if (stop_marker(q.last, q.read, q.write))
            if (std::ostream* os = errors()) {
                *os << "SMMU received a PRI Request without a PASID prefix (SubstreamID invalid):-\n";
                request_block(*os, r, q) << "However, the fields indicate that it is a PASID Stop Marker.  PCIe specifies\n"
                                      << "that the behavior is undefined."
                                      << "The model will simply report it as it appears and assume software will deal\n"
                                      << "with it." << std::endl;
            }
    } else if (ssidsize_ == 0) {
        if (std::ostream* os = errors()) {
            *os << "SMMU received a PRI Request with a PASID prefix (SubstreamID valid):-\n";
            request_block(*os, r, q) << "However, the SMMU is not configured to support SubstreamIDs.  The SMMU\n"
                                  << "will silently ignore the PASID prefix and so the PRIQ entry will have\n"
                                  << "SSV == 0.\n"
                                  << "This means that the programmer has made an error in enabling PASIDs\n"
                                  << "on the PCIe Function." << std::endl;
        }
        // The whole SubstreamID is lost, hence 0 for the truncated value and 0 for the width. The
        // entry keeps ssv clear.
        fire_trace_event_u64_u32_u32_u32(tracer_->substreamid_truncated, r.trans_id, ssid, 0, 0);
    } else {
        // The tag holds 20 bits of SubstreamID, so a width of 20 or more can never be exceeded and
        // needs no mask. With a width of 8, SubstreamID 0x1234 is out of range and becomes 0x34.
        if (ssidsize_ < 20 && ssid >= (1u << ssidsize_)) {
            const uint32_t truncated = ssid & ((1u << ssidsize_) - 1);
            if (std::ostream* os = errors()) {
                *os << "SMMU received a PRI Request with a PASID prefix (SubstreamID valid):-\n";
                request_block(*os, r, q) << "However, the SMMU is configured to support SubstreamIDs of a maximum width\n"
                                      << "of " << std::dec << ssidsize_ << " bits.\n"
                                      << "The SMMU will silently truncate the PASID prefix and so the PRIQ entry will\n"
                                      << "have 0 in the upper-most bits of SubstreamID field of the PRIQ entry."
                                      << "This means that the programmer has made an error in enabling PASIDs or in\n"
                                      << "which PASIDs to use on the PCIe Function." << std::endl;
            }
            fire_trace_event_u64_u32_u32_u32(tracer_->substreamid_truncated, r.trans_id, ssid, truncated, ssidsize_);
            ssid = truncated;
        }
        // Privileged and execute apply only together with a SubstreamID, so they are copied in
        // this branch alone.
        e.ssv = true;
        e.substream_id = ssid;
        e.priv = q.privileged;
        e.x = q.execute;
    }
    // A width of 32 fits any StreamID and is skipped. The shifts are done in 64 bits, as a 32-bit
    // shift by 32 would be undefined. With a width of 16, StreamID 0x12345 becomes 0x2345.
    if (sidsize_ < 32 && uint64_t(sid) >= (uint64_t(1) << sidsize_)) {
        const uint32_t truncated = uint32_t(sid & ((uint64_t(1) << sidsize_) - 1));
        if (std::ostream* os = errors()) {
            *os << "SMMU received a PRI Request with a StreamID that was out of range:-\n";
            request_block(*os, r, q) << "However, the SMMU is configured to support StreamIDs of a maximum width\n"
                                  << "of " << std::dec << sidsize_ << " bits.\n"
                                  << "The model will truncate the streamid." << std::endl;
        }
        fire_trace_event_u64_u32_u32_u32(tracer_->streamid_truncated, r.trans_id, sid, truncated, sidsize_);
        sid = truncated;
    }
    e.stream_id = sid;
    e.r = q.read;
    e.w = q.write;
    e.l = q.last;
    // Keeps the low 9 bits of the group index: 0x3A5 becomes 0x1A5. The trace in receive_ppr shows
    // the index before this cut.
    e.prg_index = uint16_t(q.index & 0x1FF);
    // Clears the low 12 bits, leaving the address of a 4 KB page: 0x12345678 becomes 0x12345000.
    e.page_address = q.pageAddress & ~uint64_t(0xFFF);
}

// ---- work ----

// A copy of a request just composed, field by field: its fields were stored one by one, and a
// wide load across such stores waits until they reach the cache.
priq_t::ppr_t priq_t::taken(const ppr_t& f) {
    // A field added to ppr_t or its entry must also be copied here, otherwise it is silently lost
    // between the ring and process.
    ppr_t r;
    r.trans_id = alone(f.trans_id);
    r.stream_tag = alone(f.stream_tag);
    r.ns = alone(f.ns);
    ppr_entry_t& e = r.entry;
    const ppr_entry_t& g = f.entry;
    e.stream_id = alone(g.stream_id);
    e.substream_id = alone(g.substream_id);
    e.priv = alone(g.priv);
    e.x = alone(g.x);
    e.r = alone(g.r);
    e.w = alone(g.w);
    e.l = alone(g.l);
    e.ssv = alone(g.ssv);
    e.prg_index = alone(g.prg_index);
    e.page_address = alone(g.page_address);
    return r;
}

// Reserves the next free slot of the ring and returns it uncleared. The reference holds only until
// the next call that grows the ring, since growing moves the requests to new storage.
priq_t::ppr_t& priq_t::add_pending() {
    // Also true for the still empty vector, 0 == 0, so storage exists before the mask below is
    // formed from the size.
    if (pending_count_ == pending_.size())
        grow_pending();
    // The size is a power of two, so the mask wraps the index. With 16 slots, first 14 and count
    // 3, the new request goes to 17 & 15 = slot 1.
    ppr_t& r = pending_[(pending_first_ + pending_count_) & (pending_.size() - 1)];
    ++pending_count_;
    return r;  // the caller sets every field
}

void priq_t::grow_pending() {
    // Starts at 16 and doubles, which keeps the size a power of two as the index masks need.
    std::vector<ppr_t> grown(pending_.empty() ? 16 : 2 * pending_.size());
    // Copies the requests in queue order, oldest first, so the wrapped ring becomes a straight run
    // from slot 0 and pending_first_ can restart at 0.
    for (std::size_t i = 0; i < pending_count_; ++i)
        grown[i] = pending_[(pending_first_ + i) & (pending_.size() - 1)];
    pending_.swap(grown);
    pending_first_ = 0;
}

void priq_t::update_work() {
    // PRIQEN must not be acknowledged while a write to the queue is outstanding, so the
    // acknowledge waits until the count reaches zero.
    const bool ack_needed = priqen_ != priqen_ack_ && writes_in_flight_ == 0;
    if (system_) {
        // While process is working on a request it counts as idle here, so nested calls do not ask
        // for another one; process calls this again when it is done.
        const bool idle = processing_ || pending_count_ == 0;
        // Bit 0 asks for a pending request to be processed, bit 1 for the PRIQEN acknowledge. When
        // idle the mask is 2, so bit 0 is left as it stands rather than cleared. One pending
        // request and a needed acknowledge give bits 3, mask 3.
        const uint32_t bits = (ack_needed ? 2 : 0) | (idle ? 0 : 1), mask = idle ? 2 : 3;
        // With a shared work word the bits are merged into it directly, which saves the call; bits
        // outside the mask are kept.
        if (work_word_)
            *work_word_ = (*work_word_ & ~mask) | (bits & mask);
        else
            system_->signal_priq_work(bits, mask);
    }
    if (notify_ack_manager_) {
        // Cleared before drained() runs, so a nested update_work does not report the same drain
        // again.
        notify_ack_manager_ = false;
        if (bound)
            drained();
    }
}

void priq_t::process(uint32_t work_bits) {
    // Handles at most one request per call; update_work at the end signals again if more are
    // waiting. The bits are only a hint, so the conditions are tested again, and a stale or
    // repeated signal does nothing.
    if ((work_bits & 1) && pending_count_ != 0 && !processing_) {
        // Stops a nested call of process from starting a second request while this one is inside a
        // callback, which keeps the requests in order.
        processing_ = true;
        // Works on a copy, because once the slot is released a new request may overwrite it or
        // growing the ring may move it.
        const ppr_t r = taken(pending_[pending_first_]);
        pending_first_ = (pending_first_ + 1) & (pending_.size() - 1);
        --pending_count_;
        const uint32_t why = classify_ppr(r);
        if (why < 8)
            lose(r, why);
        else
            write(r);
        processing_ = false;
        fire_state();
    }
    // Runs after the request above, so with both bits set the request still sees PRIQEN
    // unacknowledged and is lost as pprlostwhy_priqen_unacked. The condition also ends a signal
    // that software has since undone by setting PRIQEN back.
    if ((work_bits & 2) && priqen_ != priqen_ack_ && writes_in_flight_ == 0) {
        priqen_ack_ = priqen_;
        if (system_)
            system_->set_priqen_ack(priqen_);
        fire_state();
    }
    update_work();
}

// Returns the reason a request must be lost, or 8 if it may be written. The first match wins, so
// the order decides which reason is traced when several apply.
uint32_t priq_t::classify_ppr(const ppr_t& r) const {
    if (!r.ns) return pprlostwhy_streamid_is_secure;
    // The unacknowledged cases come before the low ones: PRIQEN 1 with acknowledge 0 is
    // unacknowledged, as is 0 with 1, while 0 with 0 is low.
    if (priqen_ != priqen_ack_) return pprlostwhy_priqen_unacked;
    if (smmuen_ != smmuen_ack_) return pprlostwhy_smmuen_unacked;
    if (!priqen_) return pprlostwhy_priqen_low;
    if (!smmuen_) return pprlostwhy_smmuen_low;
    if (priq_abt_err_) return pprlostwhy_priq_abort_state;
    if (prior_programming_error_) return pprlostwhy_priq_disabled_due_to_prior_programming_error;
    // Differing overflow flags lose requests even when the queue has room again, until software
    // makes OVACKFLG equal to OVFLG.
    if (full() || ovflg_ != ovackflg_) return pprlostwhy_priq_full_or_overflow_active;
    return 8;
}

// ---- a lost request ----

// A request lost to a full queue: the overflow flag toggles unless an overflow is active, and
// the last request of a group still interrupts.
void priq_t::assert_overflow(const ppr_t& r) {
    const ppr_entry_t& e = r.entry;
    // An overflow is active while the two flags differ. With both 0, the first lost request sets
    // OVFLG to 1 and publishes PROD; later losses find 1 and 0 and must not toggle again, as that
    // would make the flags equal and hide the overflow.
    if (ovflg_ == ovackflg_) {
        ovflg_ = !ovflg_;
        if (system_)
            system_->set_priq_prod(prod_image());
        if (tracer_->priq_indicating_overflow.isActive())
            tracer_->priq_indicating_overflow.fire(r.trans_id, ovflg_);
    }
    // Software waiting for the end of a group would otherwise not be woken, because the entry with
    // L never reaches the queue.
    if (interrupt_on_any_write_ == 0 && e.l) {
        if (verbose()) {
            std::ostream& os = system_->verbose_stream();
            os << "The PRIQ is discarding a PRI Request with 'L' set and so we generate an interrupt:-\n"
               << "     ";
            print_ppr(e, os) << "\n" << std::endl;
        }
        if (system_)
            system_->raise_priq_irq();
    }
}

void priq_t::lose(const ppr_t& r, uint32_t why) {
    const ppr_entry_t& e = r.entry;
    const bool marker = stop_marker(e.l, e.r, e.w);
    // Only a marker with a SubstreamID counts as a real stop marker here. It expects no response,
    // so both branches below give it none.
    const bool ssv_marker = marker && e.ssv;
    uint32_t kind;
    // With a full queue or an active overflow, the last request of a group is answered with
    // success and the others get no answer. For any other reason the answer is a failure, whether
    // or not L is set.
    if (why == pprlostwhy_priq_full_or_overflow_active)
        kind = e.l && !ssv_marker ? lostpprresp_success_as_priq_full_or_overflow_active : lostpprresp_none;
    else
        kind = ssv_marker ? lostpprresp_none : lostpprresp_failure;
    tracer_t& t = *tracer_;
    // Comes before the traces and the response, so the new overflow flag is visible by the time
    // they go out.
    if (why == pprlostwhy_priq_full_or_overflow_active)
        assert_overflow(r);
    if (t.lost.isActive())
        t.lost.fire(r.trans_id, why, kind, ssv_marker);
    // The loss has been traced and any overflow flagged; without a response there is nothing more
    // to do.
    if (kind == lostpprresp_none)
        return;
    priq_auto_response_t resp;
    resp.stream_id = e.stream_id;
    resp.prg_index = e.prg_index;
    resp.code = kind == lostpprresp_failure ? 15 : 0;
    // Only a success response may carry a PASID, and whether it does depends on the PPAR flag of
    // the stream's STE. Failure responses skip the lookup and leave pasid at its default.
    if (kind == lostpprresp_success_as_priq_full_or_overflow_active && e.ssv) {
        if (verbose())
            system_->verbose_stream()
                << "The PPR has a PASID (SubstreamID) prefix and we are auto-generating a response.\n"
                << "Thus we need to find out if we should attach a PASID prefix to the response by\n"
                << "finding the STE.PPAR flag." << std::endl;
        // Without a system the default lookup result is used in place of a real one.
        const ppar_lookup_t found = system_ ? system_->lookup_ppar(r.trans_id, e) : ppar_lookup_t{};
        if (found.found) {
            if (found.ppar)
                resp.pasid = e.substream_id;
        } else {
            if (verbose())
                system_->verbose_stream()
                    << "We couldn't find an STE so we change the auto-response to a Failure message\n"
                    << "to disable the EndPoint's PRI.  We don't know if the Failure message should\n"
                    << "have a PASID or not.  We will not put one on.\n"
                    << std::endl;
            // No STE was found, so the success planned above becomes a failure. The name and fault
            // of the failed lookup go along with the response.
            resp.code = 15;
            resp.source_name = found.source_name;
            resp.fault = found.fault;
            if (t.failed_to_find_ste.isActive())
                t.failed_to_find_ste.fire(r.trans_id, why);
        }
    }
    // A name already set by the failed lookup is kept. In the other cases the response gets this
    // component's own name and an annotation made from the queue's state at this moment.
    if (resp.source_name.empty()) {
        resp.source_name = auto_response_name_;
        make_priq_auto_response_annotation(resp, r.trans_id, full(), priq_abt_err_, smmuen_, smmuen_ack_, priqen_,
                                           priqen_ack_, prior_programming_error_, !r.ns);
    }
    if (t.auto_response.isActive())
        t.auto_response.fire(r.trans_id, why, resp.stream_id, resp.pasid, resp.prg_index, resp.code);
    if (system_)
        system_->send_auto_response(r.trans_id, resp, why);
}

// ---- writing a request ----

void priq_t::write(const ppr_t& r) {
    const ppr_entry_t& e = r.entry;
    tracer_t& t = *tracer_;
    // Counted before the write starts, so that is_hazarded and the acknowledge test in update_work
    // see it if they are called from within write_priq_entry.
    ++writes_in_flight_;
    if (t.write_start.isActive())
        t.write_start.fire(r.trans_id, e.stream_id, e.substream_id, e.page_address, e.prg_index, e.l, e.r, e.w, e.priv,
                           e.x, stop_marker(e.l, e.r, e.w), prod_);
    uint64_t words[2];
    e.encode(words);
    // Remembers the position written, since the traces after the write must name this slot.
    const uint32_t at = prod_;
    // The bit just above the slot index is the wrap bit. In a queue of 8 entries, PROD 9 is slot 1
    // with the wrap bit set.
    const bool wrap = (at & queue_size()) != 0;
    // Passes the offset of the queue's last byte and the offset of this entry. For 8 entries and
    // PROD 9 these are 127 and 16. Without a system the write counts as aborted.
    const bool ok = system_ ? system_->write_priq_entry(r.trans_id, 16ull * queue_size() - 1,
                                                        16ull * (at & (index_mask_ >> 1)), words, 16, wrap)
                            : false;
    // Only sets a flag: drained() is called later from update_work, after the outcome of this
    // write has been recorded in PROD or in the abort state.
    if (--writes_in_flight_ == 0)
        notify_ack_manager_ = true;
    if (ok) {
        if (t.write_ok.isActive())
            t.write_ok.fire(r.trans_id, at);
        // PROD advances only after the entry is in memory, so software never sees an index that
        // covers an unwritten entry. The mask includes the wrap bit: for 8 entries, 15 is followed
        // by 0.
        prod_ = (prod_ + 1) & index_mask_;
        if (system_)
            system_->set_priq_prod(prod_image());
        if (interrupt_on_any_write_ == 1) {
            // In this mode an interrupt is raised only when the queue goes from empty to one
            // entry; L is ignored, and further writes to a non-empty queue stay silent.
            if (entries(prod_, cons_) == 1) {
                if (verbose()) {
                    std::ostream& os = system_->verbose_stream();
                    os << "The PRIQ wrote a PRI Response and queue transitioned from empty to non-empty\n"
                       << "so we send an interrupt:-\n"
                       << "     ";
                    print_ppr(e, os) << "\n" << std::endl;
                }
                if (system_)
                    system_->raise_priq_irq();
            }
        } else if (e.l) {
            if (verbose()) {
                std::ostream& os = system_->verbose_stream();
                os << "The PRIQ wrote a PRI Response with 'L' set and so we generate an interrupt:-\n"
                   << "     ";
                print_ppr(e, os) << "\n" << std::endl;
            }
            if (system_)
                system_->raise_priq_irq();
        }
        return;
    }
    if (verbose()) {
        std::ostream& os = system_->verbose_stream();
        os << "The PRIQ received an abort when trying to write:-\n"
           << "    ";
        print_ppr(e, os) << "\n"
                         << "The PRIQ now goes into an abort error state, tries to signal the error in SMMU_GERROR\n"
                         << "and will auto-responding to this aborting request and any incoming PRI requests with\n"
                         << "a Failure response to disable PRI in the EndPoint." << std::endl;
    }
    if (t.write_aborted.isActive())
        t.write_aborted.fire(r.trans_id, at);
    // Set before the error is raised, so the state is already in place if the handler looks at it.
    // It also applies when no error register is connected.
    priq_abt_err_ = true;
    if (gerror_)
        gerror_->raise_priq_abt_err(0);
    // The aborted request is judged again and, with the abort flag now set, goes the way of a lost
    // one, normally with a failure response. PROD has not moved, so the slot stays unused.
    const uint32_t why = classify_ppr(r);
    if (why < 8)
        lose(r, why);
}

// ---- software's side ----

void priq_t::gerror_acknowledged(bool) {
    if (verbose()) {
        if (effective_priqen_)
            system_->verbose_stream() << "The PRIQ had an external abort acknowledged so it can now go and try\n"
                                      << "to access the queue again." << std::endl;
        else
            system_->verbose_stream() << "The PRIQ had an external abort acknowledged.\n" << std::endl;
    }
    // Requests processed from now on may be written again if nothing else forbids it. The work
    // bits do not depend on this flag, so no new signal is needed.
    priq_abt_err_ = false;
    fire_state();
}

// Takes both enable bits together, because the queue works only when both are set. The acknowledge
// of PRIQEN follows later through process.
void priq_t::cr0_changed(bool priqen, bool smmuen) {
    priqen_ = priqen;
    smmuen_ = smmuen;
    if (priqen && smmuen) {
        effective_priqen_ = true;
        // More entries than the queue can hold means PROD and CONS do not fit together. In a queue
        // of 8, PROD 12 with CONS 2 would count 10 entries. The queue is then blocked from the
        // start.
        if (entries(prod_, cons_) > queue_size()) {
            prior_programming_error_ = true;
            if (std::ostream* os = errors())
                *os << "The programmer has enabled the PRIQ whilst PROD/CONS are inconsistent:-\n"
                    << "      CONS.RD_and_RD_wrap     : " << std::dec << cons_ << "\n"
                    << "      PROD.WR_and_WR_wrap     : " << prod_ << "\n"
                    << "This indicates that there are " << entries(prod_, cons_)
                    << " items are in the queue, but the queue's max size\n"
                    << "as indicated by the SMMU_PRIQ_BASE.LOG2SIZE is " << queue_size() << ".\n"
                    << "The model will now lock up until PRIQEN is lowered." << std::endl;
        }
    } else {
        effective_priqen_ = false;
        // PRIQEN alone has no effect, which is easily missed by software, so it gets a warning.
        if (priqen) {
            if (verbose())
                system_->verbose_stream()
                    << "PRIQEN has been set to true, but SMMUEN == 0 so the effective PRIQEN is 0.\n"
                    << "Any PRI Requests will be thrown away and auto-responded to with Failure which\n"
                    << "will disable PRI in the PCIe EndPoint." << std::endl;
            if (tracer_->smmuen_forces_low.isActive())
                tracer_->smmuen_forces_low.fire();
        }
        // Lowering either enable bit is what ends the programming error state; nothing else but
        // reset clears it.
        prior_programming_error_ = false;
    }
    fire_state();
    // PRIQEN may now differ from its acknowledge, and this is where the acknowledge gets
    // requested.
    update_work();
}

void priq_t::cons_changed(bool ovackflg, uint32_t rd) {
    // While the queue is not effectively enabled software may set it up freely, so the values are
    // stored without checks or messages.
    if (!effective_priqen_) {
        ovackflg_ = ovackflg;
        cons_ = rd & index_mask_;
        update_work();
        return;
    }
    const uint32_t new_cons = rd & index_mask_;
    // On an active queue a CONS write may only consume entries. With PROD 5 and CONS 2 there are 3
    // entries: CONS 4 leaves 1 and is accepted, CONS 1 would make 4 and is an error. CONS equal to
    // PROD empties the queue and always passes.
    if (new_cons != prod_ && entries(prod_, new_cons) > entries(prod_, cons_)) {
        prior_programming_error_ = true;
        if (std::ostream* os = errors()) {
            *os << "The programmer has tried to set SMMU_PRIQ_CONS.RD_and_RD_wrap to\n"
                << std::dec << rd << " whilst the PRIQ is active.\n"
                << "But this instead of shrinking the number of commands in the queue (consuming\n"
                << "some PPRs) then this has actually increased the number of PPRs in the\n"
                << "queue:-\n"
                << "      old CONS.RD_and_RD_wrap : " << cons_ << "\n"
                << "      old PROD.WR_and_WR_wrap : " << prod_ << "\n"
                << "      old size                : " << entries(prod_, cons_) << "\n"
                << "      new CONS.RD_and_RD_wrap : " << new_cons << "\n"
                << "      new size                : " << entries(prod_, new_cons) << "\n";
            // Growing the count is already an error; this adds a line when the count even exceeds
            // the queue size.
            if (entries(prod_, new_cons) > queue_size())
                *os << "The new value of CONS is now inconsistent with PROD so that it indicates\n"
                    << "more elements are valid than the table's size (" << queue_size() << ").\n";
            *os << "The model will now lock up the PRIQ until PRIQEN is lowered." << std::endl;
        }
    }
    // An acknowledge is a change of OVACKFLG, not a particular value; writing the same value again
    // does nothing.
    if (ovackflg != ovackflg_) {
        // The flags were equal, so there was no overflow to acknowledge. The new value is still
        // stored below, which makes them differ, and classify_ppr then treats an overflow as
        // active.
        if (ovflg_ == ovackflg_) {
            if (verbose())
                system_->verbose_stream() << "A write to SMMU_PRIQ_CONS acknowledge an overflow that didn't exist!\n"
                                          << std::endl;
            if (tracer_->overflow_bad_acking.isActive())
                tracer_->overflow_bad_acking.fire(ovackflg);
        } else {
            if (verbose())
                system_->verbose_stream() << "A write to SMMU_PRIQ_CONS acknowledged an overflow!\n" << std::endl;
            if (tracer_->overflow_acking.isActive())
                tracer_->overflow_acking.fire(ovackflg);
        }
        ovackflg_ = ovackflg;
    }
    // Stored even after an error, so software reads back what it wrote; the error flag is what
    // keeps the queue from being used.
    cons_ = new_cons;
    fire_state();
    update_work();
}

// Tells the acknowledge manager whether queue writes still hold back the SMMUEN acknowledge. While
// they do, each query fires the trace again.
bool priq_t::is_hazarded() {
    if (writes_in_flight_ == 0)
        return false;
    if (tracer_->smmuen_hazarded.isActive())
        tracer_->smmuen_hazarded.fire();
    return true;
}

void priq_t::log2size_written(uint32_t n) {
    if (n > priqs_) {
        if (std::ostream* os = errors())
            *os << "The PRIQ was attempted to be configured with a log2 size of " << std::dec << n << " but the\n"
                << "SMMU_IDR1.PRIQS field says that the maximum log2 queue size is " << priqs_ << ".\n"
                << "The architecture says that the queue size used is SMMU_IDR1.PRIQS, but this probably\n"
                << "indicates some form of programming error." << std::endl;
        // An oversized request falls back to the largest supported size instead of being ignored.
        n = priqs_;
    }
    // Writing the same size again leaves PROD, CONS and the system's copies alone.
    if ((uint64_t(1) << n) != queue_size()) {
        // The mask covers the slot index plus one wrap bit: n = 3 gives 8 entries and mask 15. The
        // shift is done in 64 bits so that n = 31 does not overflow.
        index_mask_ = uint32_t((uint64_t(2) << n) - 1);
        prod_ &= index_mask_;
        cons_ &= index_mask_;
        // The smaller mask may have cut bits from both positions, so the register images are
        // published again.
        if (system_) {
            system_->set_priq_cons(cons_image());
            system_->set_priq_prod(prod_image());
        }
        fire_state();
    }
    update_work();
}

// Software's write to PROD replaces the position and the overflow flag. No consistency check
// happens here; cr0_changed does it when the queue is enabled.
void priq_t::prod_changed(bool ovflg, uint32_t wr) {
    ovflg_ = ovflg;
    prod_ = wr & index_mask_;
    fire_state();
    update_work();
}

void priq_t::smmuen_ack_changed(bool v) {
    // classify_ppr loses requests while this differs from SMMUEN. Neither work bit depends on it,
    // so update_work is not called.
    smmuen_ack_ = v;
    fire_state();
}

// Fires without asking whether anyone listens, so that check belongs to the caller.
void priq_t::fire_state_now() {
    tracer_t& t = *tracer_;
    t.priq_state.fire(priqen_, priqen_ack_, smmuen_, smmuen_ack_, cons_, prod_, entries(prod_, cons_), priq_abt_err_,
                      ovflg_, ovackflg_, prior_programming_error_, uint32_t(pending_count_), queue_size(),
                      writes_in_flight_);
}

} // namespace smmuv3
