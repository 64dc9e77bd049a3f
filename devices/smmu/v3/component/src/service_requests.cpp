// ATC invalidations and page-group responses: the messages the SMMU sends to the devices
// behind it, addressed by StreamID on pvbus_id_routed_m.
#include "smmuv3wrx/smmuv3wrx.h"

#include "pv/ats_message.h"
#include "pv/bus_master.h"
#include "pv/pcie_service.h"
#include "pv/random_context_generator.h"

namespace SMMUv3WRX {

uint32_t SMMUv3WRX_t::id_routed_read_byte(uint32_t stream_id, void* message, uint64_t size) {
    if (!id_gen_) id_gen_ = id_routed_master_->control.createRandomContextTransactionGenerator();
    if (!id_gen_) return 0xFFFFFFFFu;
    pv::TransactionAttributes a;
    a.attributeWord = 0;
    a.masterId = 0xFFFFFFFFu;
    a.userFlags = 0;
    a.setServiceKind(pv::ServicePCIe);
    const uint64_t generation = work_ ? work_->reset_generation() : 0;
    const bool ok = id_gen_->sendServiceRequest(size, message, &a, uint64_t(stream_id) * 4096, nullptr);
    // A reset during the access unwinds the fiber that made it.
    if (work_ && work_->reset_generation() != generation) throw smmuv3::reset_exception();
    if (!ok) return 0xFFFFFFFFu;
    return static_cast<pv::ats_message*>(message)->consumed ? 1 : 0;
}

void SMMUv3WRX_t::atc_invalidate(const atc_invalidation_request_t& q) {
    if (!work_) {
        perform_atc_invalidation(q);
        return;
    }
    work_->queue_atc_invalidate([this, q] { perform_atc_invalidation(q); });
}

void SMMUv3WRX_t::priq_response(const pri_response_record_t& r) {
    if (debug_stream_active())
        debug_stream() << "Pushing PRI Response action to do onto work queue: sid:" << r.stream_id
                       << " prgindex:" << r.prg_index << " response:" << unsigned(r.response) << "\n";
    if (!work_) {
        send_pri_response(r);
        return;
    }
    work_->queue_pri_response([this, r] { send_pri_response(r); });
}

void SMMUv3WRX_t::perform_atc_invalidation(const atc_invalidation_request_t& q) {
    const bool global = q.substream_id != 0xFFFFFFFFu && q.global;
    const uint8_t log2 = uint8_t(q.log2_size > 255 ? 255 : q.log2_size);
    if (atc_inv_start_trace.isActive())
        atc_inv_start_trace.fire(q.stream_id, q.substream_id, q.address, log2, global);
    pv::ATCInvalidate payload;
    // Bits below the size are clear; a span of 2^64 or more has address 0.
    payload.address = q.log2_size > 63 ? 0 : q.address & ~((uint64_t(1) << q.log2_size) - 1);
    payload.substreamId = q.substream_id;
    payload.rangeSizeLog2 = uint16_t(q.log2_size);
    payload.flags = q.global ? 1 : 0;
    payload.response = 1;
    payload.response2 = 0;
    pv::ats_message m(pv::ats_message::atc_invalidate, &payload);
    const uint32_t answer = id_routed_read_byte(q.stream_id, &m, sizeof m);
    uint32_t code = 1;
    if (answer == 1) code = payload.response2 ? 2 : (payload.response == 0 ? 0 : 1);
    if (atc_inv_end_trace.isActive())
        atc_inv_end_trace.fire(q.stream_id, q.substream_id, q.address, log2, global,
                               SMMU::atc_invalidate_response_t(code));
    if (q.completed) q.completed(q.handle, code);
}

void SMMUv3WRX_t::send_pri_response(const pri_response_record_t& r) {
    if (priq_resp_start_trace.isActive())
        priq_resp_start_trace.fire(r.stream_id, r.substream_id, r.prg_index, r.response);
    const pv::PRIResponseCode code = pv::PRIResponseCode(r.response);
    pv::PRIResponse payload = r.substream_id == 0xFFFFFFFFu ? pv::PRIResponse(r.prg_index, code)
                                                            : pv::PRIResponse(r.substream_id, r.prg_index, code);
    for (unsigned i = 0; i < 5; ++i) payload.servicerPayload[i] = r.routing[i];
    pv::ats_message m(pv::ats_message::prg_response, &payload);
    const uint32_t answer = id_routed_read_byte(r.stream_id, &m, sizeof m);
    if (answer == 1) {
        if (priq_resp_fake_return_trace.isActive())
            priq_resp_fake_return_trace.fire(r.stream_id, r.substream_id, r.prg_index, 0);
    } else if (answer == 0 || answer == 0xFFFFFFFFu) {
        if (debug_stream_active()) debug_stream() << "PRI Response sent but nothing in the model received it.\n";
        if (priq_resp_fake_return_trace.isActive())
            priq_resp_fake_return_trace.fire(r.stream_id, r.substream_id, r.prg_index, 1);
    }
    if (r.sent) r.sent(r.handle);
}

} // namespace SMMUv3WRX
