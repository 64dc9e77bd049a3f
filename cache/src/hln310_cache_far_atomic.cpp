// Far atomics reaching the system cache: they act as stores on the exclusive monitors, are
// refused in reset, and become WriteNoSnoop (non-shareable) or PseudoWriteOnce requests that the
// engine performs on its line, executes at the slave side or hands on downstream.
#include "cache/hln310_cache.h"

#include <iomanip>
#include <iostream>

namespace HLN310Interconnect {

pv::Tx_Result Cache::serveFarAtomic(uint32_t port, pv::ReadTransaction t) {
    struct Flush {
        cache::GCache& e;
        ~Flush() { e.deferred().flush(); }
    } flush{*engine_};
    pv::TransactionRecord* rec = t.record();
    auto* fa = static_cast<pv::FarAtomicRequest*>(rec->serviceRecord());
    const pv::TransactionAttributes& a = *t.getAttributes();
    const uint64_t address = t.getAddress() & cache::kAddressMask;
    const int world = a.isNonSecure() ? 1 : 0;
    if (enabled_[world] && offMonitor_) {
        pv::TransactionRecord width;
        pv::setTransactionAccessSize(width, fa->byteSize);
        offMonitor_->clearMatching(a.masterId, address, a.isNonSecure(), width.sizeCode);
    }
    if (inReset_) {
        if (engine_->verbosity > 0) {
            errorStream() << viewerName() << ": Received a downstream request whilst cache is held in reset.\n"
                      << "This implies that the upstream system is not in reset but we are.\n"
                      << "The request from upstream was:-\n    ";
            pv::printServiceResponse(errorStream(), *fa) << "-" << a << "-0x" << std::hex << std::setw(16)
                                                      << std::setfill('0') << address << std::dec << std::setfill(' ')
                                                      << "\n";
        }
        return pv::Tx_Result::ABORT;
    }
    cache::FarAtomicAccess access;
    access.request = fa;
    access.attributes = a;
    access.attributes.attributeWord &= ~pv::TransactionAttributes::NON_ADDRESS_ROUTED;
    access.attributes.setServiceKind(0);
    access.address = address;
    access.metadataOp = rec->metadataOp;
    cache::RequestRecord r;
    r.port = port;
    r.attributes = access.attributes;
    r.operation = a.domain() == 0 ? ACE::WriteNoSnoop : ACE::PseudoWriteOnce;
    r.isRead = false;
    r.address = access.address;
    r.beats = fa->byteSize ? fa->byteSize : 1;
    r.sizeCode = 0;
    r.atomic = access.request;
    r.metadataOp = access.metadataOp;
    cache::GCache& e = *engine_;
    if (!effective_[world]) {
        r.key = e.lookupKeyForTransaction(r, r.set);
        return e.forwardDownstream(r);
    }
    // The modelled route: the atomic's turn on its line, then its row of the dispatch.
    return e.dispatchChunk(r);
}

void Cache::sendServiceRequest(uint32_t port, uint64_t value, void* request,
                               const pv::TransactionAttributes& attributes, uint64_t address,
                               pv::MetaData::MetaDataOpInterface* metadata) {
    if (port >= downstream_.size()) port = 0;
    if (downstream_.empty() || !downstream_[port]->generator()) return;
    downstream_[port]->generator()->sendServiceRequest(value, request, &attributes, address, metadata);
}

} // namespace HLN310Interconnect
