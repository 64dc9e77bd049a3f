// ATC invalidations and page-group responses: the messages the SMMU sends to the devices
// behind it, addressed by StreamID on pvbus_id_routed_m.
#include "smmuv3wrx/smmuv3wrx.h"

#include "pv/ats_message.h"
#include "pv/bus_master.h"
#include "pv/far_atomic.h"
#include "pv/pcie_service.h"
#include "pv/random_context_generator.h"
#include "smmuv3/ats.h"
#include "smmuv3/model_support.h"
#include "smmuv3/register_access.h"
#include "smmuv3/translation_path.h"

namespace SMMUv3WRX {

namespace {

// "ns-sid:3 ssid:7", the SubstreamID left out when there is none.
std::string stream_text(bool ns, uint32_t sid, uint32_t ssid) {
    std::string t = std::string(ns ? "ns-" : "s-") + "sid:" + std::to_string(sid);
    // Up to 0xFFFFF the SubstreamID prints as a number; anything larger, other than all ones,
    // prints as " ssid:none".
    if (ssid != 0xFFFFFFFFu) t += ssid <= 0xFFFFF ? " ssid:" + std::to_string(ssid) : std::string(" ssid:none");
    return t;
}

} // namespace

// The bus result is the same whatever became of the request. The sender learns the outcome from
// the message itself, through its consumed flag and payload.
pv::Tx_Result service_request_device_t::read(uint32_t index, pv::ReadTransaction t) {
    service_request_dispatch(index, t);
    return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
}

// A debug read takes the same path, so it has the same effects as a normal one.
pv::Tx_Result service_request_device_t::debugRead(uint32_t index, pv::ReadTransaction t) {
    service_request_dispatch(index, t);
    return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
}

// The index is the upstream port, as each slave was initialised with its port's number. Reads that
// are not PCIe service requests are dropped here without a message.
void service_request_device_t::service_request_dispatch(uint32_t index, pv::ReadTransaction& t) {
    const pv::TransactionAttributes* a = t.getAttributes();
    if (a && a->serviceKind() == pv::ServicePCIe) owner.service_request(index, t);
}

// Handles an ATS translation or page request from a device: identify the stream, check that the
// SMMU offers the service, then let the service target take it or handle it here. Other message
// kinds return with their consumed flag untouched.
void SMMUv3WRX_t::service_request(unsigned port, pv::ReadTransaction& t) {
    const pv::TransactionAttributes* a = t.getAttributes();
    if (!a || a->serviceKind() != pv::ServicePCIe) return;
    auto* m = static_cast<pv::ats_message*>(t.record()->serviceRecord());
    if (!m || (m->kind != pv::ats_message::ats_translation && m->kind != pv::ats_message::page_request)) return;
    if (work_) work_->launch_work_fibers_if_none();
    // These starting values matter when the identify port is in use but unbound: identifyStream
    // then changes nothing, leaving stream 0, no SubstreamID and the world taken from the
    // attributes.
    bool ns = a->isNonSecure();
    unsigned sid = 0, ssid = 0xFFFFFFFFu;
    identifyStream(port, a, &ns, &sid, &ssid);
    // The model's word, as the configuration inputs edited it at the last reset.
    const uint32_t idr0 = model_->features().SMMU_IDR0;
    const bool ats = m->kind == pv::ats_message::ats_translation;
    // Bit 10 of SMMU_IDR0 offers ATS and bit 16 offers PRI. With 0x400, ATS requests go on and
    // page requests are refused.
    const bool supported = ats ? ((idr0 >> 10) & 1) != 0 : ((idr0 >> 16) & 1) != 0;
    // A page request counts as consumed even when it is refused below, whereas a refused ATS
    // request keeps the flag it came with.
    if (!ats) m->consumed = true;
    if (!supported) {
        if (error_stream_active()) {
            std::ostream& os = error_stream();
            if (!ats) os << getHierarchicalName() << ": ";
            os << "Received " << (ats ? "an ATS" : "a PRI") << " request from " << stream_text(ns, sid, ssid)
               << "But the SMMU has been configured not to support " << (ats ? "ATS" : "PRI") << ":-\n    ";
            // The register's row is looked up by name so that its fields can be printed; without
            // such a row the raw word is shown.
            const smmuv3::register_table_t& table = model_->registers().bank().table();
            bool printed = false;
            for (std::size_t i = 0; i < table.count && !printed; ++i)
                if (std::string(table.rows[i].name) == "SMMU_IDR0") {
                    smmuv3::print_register(os, table.rows[i], idr0);
                    printed = true;
                }
            if (!printed) os << "SMMU_IDR0 0x" << std::hex << idr0 << std::dec;
            os << std::endl;
        }
        return;
    }
    if (!ats) {
        // A page request the target does not take goes to the PRI queue.
        const bool taken = service_target_ && service_target_->page_request(port, ns, sid, ssid, m->payload);
        // Needs both a payload and the command queues; otherwise a request that was not taken goes
        // no further.
        if (!taken && m->payload && cmdqs_) {
            cmdqs_->pri_request_arrived(ns, sid, ssid, *static_cast<const pv::PRIRequest*>(m->payload));
            cmdqs_->run_pending_work();
        }
        if (work_) work_->notify_did_some_work();
        return;
    }
    // Bits 9:0 and 18 of the request's attributes, marked non-secure.
    const uint32_t word = (a->attributeWord & (0x3FFu | (1u << 18))) | (1u << 11);
    // With no service target the component answers by itself, and the message is consumed whatever
    // the translation gives. With a target, its return value decides.
    if (!service_target_) {
        m->consumed = true;
        answerAtsRequest(port, ns, word, sid, ssid, *static_cast<pv::ATSTranslationRequest*>(m->payload));
        return;
    }
    m->consumed = service_target_->ats_translation_request(port, ns, word, sid, ssid, m->payload);
}

void SMMUv3WRX_t::answerAtsRequest(unsigned port, bool non_secure, uint32_t attributes, uint32_t stream_id,
                                   uint32_t substream_id, pv::ATSTranslationRequest& request) {
    // Requests with attribute bit 18 set are left out of the port's event count.
    if (!((attributes >> 18) & 1)) countAtsRequest(port, non_secure, stream_id);
    smmuv3::translation_result_t t;
    smmuv3::handle_ats_request(*model_, port, non_secure, stream_id, substream_id, attributes, request, &t);
    // A malformed request is reported like any terminated transaction.
    if (t.event_recorded) cmdqs_->post_event(non_secure, t.event.w, t.trans_id);
    if (cmdqs_->has_pending_work()) cmdqs_->run_pending_work();
}

// The StreamID selects a 4096-byte page on the id-routed bus: stream 3 goes to 0x3000. It is
// widened first because the product passes 32 bits from stream 0x100000 on.
uint32_t SMMUv3WRX_t::id_routed_read_byte(uint32_t stream_id, void* message, uint64_t size) {
    return port_id_routed_read_byte(&pvbus_id_routed_m.control, id_gen_, uint64_t(stream_id) * 4096, message, size);
}

// Returns 1 if a receiver consumed the message, 0 if the access went through but nobody did, and
// all ones if there is no generator or the send failed. The generator is made on first use and
// kept in the caller's pointer. The message must be a pv::ats_message, since its flag is read back
// through a cast.
uint32_t SMMUv3WRX_t::port_id_routed_read_byte(pv::TransactionMasterControl* master,
                                               pv::RandomContextTransactionGenerator*& gen, uint64_t address,
                                               void* message, uint64_t size) {
    if (!gen && master) gen = master->createRandomContextTransactionGenerator();
    if (!gen) return 0xFFFFFFFFu;
    pv::TransactionAttributes a;
    a.attributeWord = 0;
    a.masterId = 0xFFFFFFFFu;
    a.userFlags = 0;
    a.setServiceKind(pv::ServicePCIe);
    // Read before the send so that a reset during it shows up as a changed number. Without work
    // fibers there is no such check.
    const uint64_t generation = work_ ? work_->reset_generation() : 0;
    const bool ok = gen->sendServiceRequest(size, message, &a, address, nullptr);
    // A reset during the access unwinds the fiber that made it.
    if (work_ && work_->reset_generation() != generation) smmuv3::throw_reset_exception();
    if (!ok) return 0xFFFFFFFFu;
    return static_cast<pv::ats_message*>(message)->consumed ? 1 : 0;
}

// Passes the three identity fields through the table-walk and queue transform and then the MPAM
// one. The rest of the attributes stay as they were.
void SMMUv3WRX_t::own_labels_t::label_own_access(pv::TransactionAttributes& a, bool non_secure, uint32_t mpam,
                                                 uint32_t hwattr) {
    attribute_transform_set_t::ids_t ids;
    ids.extended_id = a.extraWord;
    ids.master_id = a.masterId;
    ids.user_flags = a.userFlags;
    c_.transforms_.apply_table_walk_and_queue_transforms(non_secure, ids, hwattr, mpam);
    a.extraWord = ids.extended_id;
    a.masterId = ids.master_id;
    a.userFlags = ids.user_flags;
}

// Settles the choices the architecture leaves open. A percentage p means "do" when the draw modulo
// 100 is below p, so 0 never does and 100 always does. Numbers are drawn only for open choices, so
// a settled value does not advance the random sequence.
uint32_t SMMUv3WRX_t::httu_discretionary_decisions(uint32_t& af, uint32_t& dbm) {
    namespace dm = SMMU::discretionary_mandatory;
    const smmuv3::smmuv3_arch_features_if& f = model_->features();
    auto draw = [this] { return random_->next(); };
    if (af == dm::discretionary)
        af = draw() % 100 < f.unpred_httu_percent_do_discretionary_AF ? dm::mandatory_do : dm::mandatory_not_do;
    // Bit 1 is ignored in the comparison. A value already settled keeps that bit in dbm, while the
    // returned copy has it cleared.
    if ((dbm & ~2u) == dm::discretionary) {
        dbm = draw() % 100 < f.unpred_httu_percent_do_discretionary_DBM ? dm::mandatory_do : dm::mandatory_not_do;
        return dbm;
    }
    return dbm & ~2u;
}

// Does an 8-byte compare-and-swap on a descriptor. True means that the atomic was carried out, not
// that the comparison matched; the caller finds that out by comparing *old with its compare value.
// On failure *old is not written.
bool SMMUv3WRX_t::httu_descriptor_update(const pv::TransactionAttributes& a, uint64_t address, uint64_t compare,
                                         uint64_t swap, uint64_t* old, uint32_t mpam, bool mpam_ns) {
    if (!atomic_gen_) atomic_gen_ = tw_msi_qs_master_.control.createRandomContextTransactionGenerator();
    if (!atomic_gen_) return false;
    pv::FarAtomicRequest req = pv::initFarAtomicRequest(far_atomic::atomic_compare_and_swap, compare, swap, 8);
    // Works on a copy, so the service kind and labels set for this access do not reach the
    // caller's attributes.
    pv::TransactionAttributes attributes = a;
    attributes.attributeWord &= ~(1u << 22);
    attributes.setServiceKind(pv::ServiceFarAtomic);
    // The stream's MPAM label, placed as on the walk's reads.
    own_labels_.label_own_access(attributes, mpam_ns, mpam, 0);
    if (!atomic_gen_->sendServiceRequest(sizeof req, &req, &attributes, address, nullptr)) return false;
    // A send can succeed with no atomic service behind the address, so this is checked apart from
    // the send and from the result code.
    if (!req.serviceFound) {
        if (debug_stream_active())
            debug_stream() << "No FarAtomic service provider found for " << attributes << "-" << std::hex << address
                           << std::dec << std::endl;
        return false;
    }
    if (pv::getTransactionResult(req) != pv::Tx_Result(pv::Tx_Result::OK)) return false;
    uint64_t prior = 0;
    // The lowest byte comes first: bytes 0x34, 0x12 and then zeros give 0x1234.
    for (unsigned i = 0; i < 8; ++i) prior |= uint64_t(req.priorValue[i]) << (8 * i);
    if (old) *old = prior;
    return true;
}

// Without work fibers the invalidation runs in the caller. Otherwise the lambda keeps its own copy
// of the request, which may outlive the caller's.
void SMMUv3WRX_t::atc_invalidate(const atc_invalidation_request& q) {
    if (!work_) {
        perform_atc_invalidation(q);
        return;
    }
    work_->queue_atc_invalidate([this, q] { perform_atc_invalidation(q); });
}

void SMMUv3WRX_t::pri_bridge_t::priq_response(const smmuv3::command_queues_t::pri_response_t& p) {
    pri_response_record r;
    r.handle = p.id;
    r.stream_id = p.stream_id;
    r.substream_id = p.substream_id;
    r.prg_index = p.prg_index;
    r.response = uint8_t(p.code);
    for (unsigned i = 0; i < 5; ++i) r.routing[i] = p.annotation[i];
    r.source_name = p.source_name;
    SMMUv3WRX_t& c = c_;
    // Captures the component instead of the bridge or the record, and tells the model once the
    // response has gone out.
    r.sent = [&c](uint64_t) { c.model_->pri_response_completed(); };
    c_.priq_response(r);
}

void SMMUv3WRX_t::atc_bridge_t::atc_invalidate(const smmuv3::atc_invalidation_t& inv, uint64_t tag) {
    atc_invalidation_request q;
    q.handle = tag;
    q.address = inv.address;
    q.log2_size = inv.log2_span;
    q.stream_id = inv.stream_id;
    q.substream_id = inv.substream_id;
    q.global = inv.global;
    SMMUv3WRX_t& c = c_;
    // The tag travels as the handle and comes back here, so the queues can match the completion to
    // its command. It does nothing if the queues are gone.
    q.completed = [&c](uint64_t handle, uint32_t code) {
        if (c.cmdqs_) c.cmdqs_->atc().atc_invalidation_completed(handle, code);
    };
    c_.atc_invalidate(q);
}

void SMMUv3WRX_t::priq_response(const pri_response_record& r) {
    if (debug_stream_active())
        smmuv3::print_pri_response(debug_stream() << "Pushing PRI Response action to do onto work queue: ",
                                   r.stream_id, r.substream_id, r.prg_index, r.response)
            << std::endl;
    if (!work_) {
        send_pri_response(r);
        return;
    }
    work_->queue_pri_response([this, r] { send_pri_response(r); });
}

// Sends one invalidation and reports how it ended. If a reset overtakes the send, the exception
// leaves this method before the end trace and the completion callback.
void SMMUv3WRX_t::perform_atc_invalidation(const atc_invalidation_request& q) {
    // The traces call a request global only when it has a SubstreamID, while the payload below
    // takes the flag as given.
    const bool global = q.substream_id != 0xFFFFFFFFu && q.global;
    // The trace field is 8 bits wide, so larger sizes show as 255.
    const uint8_t log2 = uint8_t(q.log2_size > 255 ? 255 : q.log2_size);
    if (atc_inv_start_trace.isActive())
        atc_inv_start_trace.fire(q.stream_id, q.substream_id, q.address, log2, global);
    // With a size of 12, address 0x12345 is sent as 0x12000. Sizes above 63 need their own case
    // because shifting a 64-bit value that far is undefined.
    pv::ATCInvalidate payload;
    // Bits below the size are clear; a span of 2^64 or more has address 0.
    payload.address = q.log2_size > 63 ? 0 : q.address & ~((uint64_t(1) << q.log2_size) - 1);
    payload.substreamId = q.substream_id;
    payload.rangeSizeLog2 = uint16_t(q.log2_size);
    payload.flags = q.global ? 1 : 0;
    // Preset to 1, so a receiver that consumes the message without filling in a response yields
    // code 1.
    payload.response = 1;
    payload.response2 = 0;
    pv::ats_message m(pv::ats_message::atc_invalidate, &payload);
    const uint32_t answer = id_routed_read_byte(q.stream_id, &m, sizeof m);
    // Code 1 stands unless the message was consumed. Then a nonzero response2 gives 2, whatever
    // response holds, and otherwise a response of 0 gives 0.
    uint32_t code = 1;
    if (answer == 1) code = payload.response2 ? 2 : (payload.response == 0 ? 0 : 1);
    if (atc_inv_end_trace.isActive())
        atc_inv_end_trace.fire(q.stream_id, q.substream_id, q.address, log2, global,
                               SMMU::atc_invalidate_response_t(code));
    // Called for unanswered requests too, with code 1, so the issuer still gets its completion.
    if (q.completed) q.completed(q.handle, code);
}

void SMMUv3WRX_t::send_pri_response(const pri_response_record& r) {
    if (priq_resp_start_trace.isActive())
        priq_resp_start_trace.fire(r.stream_id, r.substream_id, r.prg_index, r.response);
    const pv::PRIResponseCode code = pv::PRIResponseCode(r.response);
    // All ones means no SubstreamID, and the response is then built without a PASID.
    pv::PRIResponse payload = r.substream_id == 0xFFFFFFFFu
                                  ? pv::initPRGResponse(r.prg_index, code)
                                  : pv::initPRGResponseWithPASID(r.substream_id, r.prg_index, code);
    for (unsigned i = 0; i < 5; ++i) payload.servicerPayload[i] = r.routing[i];
    if (!r.source_name.empty()) payload.servicerId = r.source_name.c_str();
    pv::ats_message m(pv::ats_message::prg_response, &payload);
    const uint32_t answer = id_routed_read_byte(r.stream_id, &m, sizeof m);
    // The last trace argument is 0 when a device took the response and 1 when none did or the send
    // failed.
    if (answer == 1) {
        if (priq_resp_fake_return_trace.isActive())
            priq_resp_fake_return_trace.fire(r.stream_id, r.substream_id, r.prg_index, 0);
    } else if (answer == 0 || answer == 0xFFFFFFFFu) {
        if (debug_stream_active())
            debug_stream() << "PRI Response sent but nothing in the model received it." << std::endl;
        if (priq_resp_fake_return_trace.isActive())
            priq_resp_fake_return_trace.fire(r.stream_id, r.substream_id, r.prg_index, 1);
    }
    // Reported as sent in either case, so a response nobody received still completes in the model.
    if (r.sent) r.sent(r.handle);
}

} // namespace SMMUv3WRX
