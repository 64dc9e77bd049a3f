#include "cache/port_glue.h"

#include <cstring>

#include "pv/transaction_generator.h"

namespace cache {

void RouterBypasses::connect(pv::Bus& routerOutput, pv::pvbusmaster_t& downstream, std::function<bool()> probe) {
    auto in = std::make_unique<pv::Bus>();
    auto out = std::make_unique<pv::Bus>();
    pv::Bus* o = out.get();
    const pv::Tx_Result abort(pv::Tx_Result::ABORT);
    in->read.bindFunction([o, abort](pv::ReadTransaction t) { return o->read.isUnbound() ? abort : o->read(t); });
    in->write.bindFunction([o, abort](pv::WriteTransaction t) { return o->write.isUnbound() ? abort : o->write(t); });
    in->debugRead.bindFunction(
        [o, abort](pv::ReadTransaction t) { return o->debugRead.isUnbound() ? abort : o->debugRead(t); });
    in->debugWrite.bindFunction(
        [o, abort](pv::WriteTransaction t) { return o->debugWrite.isUnbound() ? abort : o->debugWrite(t); });
    in->doReadAccess.bindFunction([o, abort, probe](pv::DownstreamRequest<pv::AccessRead>* r) {
        if (probe && probe()) return pv::Tx_Result(pv::Tx_Result::OK);
        return o->doReadAccess.isUnbound() ? abort : o->doReadAccess(r);
    });
    in->doWriteAccess.bindFunction([o, abort](pv::DownstreamRequest<pv::AccessWrite>* r) {
        return o->doWriteAccess.isUnbound() ? abort : o->doWriteAccess(r);
    });
    routerOutput.connectTo(*in);
    out->connectTo(downstream);
    downstream.addBusMapListener(*in);
    buses_.push_back(std::move(in));
    buses_.push_back(std::move(out));
}

pv::Tx_Result accessThrough(pv::pvbusmaster_t& port, bool isRead, const pv::TransactionAttributes& attributes,
                            ACE::ace_operation_t operation, uint64_t address, uint8_t* data, uint8_t* status,
                            uint32_t beats, int32_t sizeCode, uint8_t& responseFlags, uint64_t& latency,
                            pv::MetaData::MetaDataOpInterface* metadata) {
    pv::RandomContextTransactionGenerator* g = port.generator();
    if (!g) return pv::Tx_Result::ABORT;
    uint8_t local[256];
    // Copied from a fresh record: the compiler would clear this one with a string store, whose
    // start-up costs more than the copy on every access.
    static const pv::TransactionRecord kFresh{};
    pv::TransactionRecord rec;
    std::memcpy(static_cast<void*>(&rec), &kFresh, sizeof rec);
    rec.aceOperation = operation;
    rec.data = data;
    rec.beatCount = beats;
    rec.sizeCode = sizeCode;
    rec.beatStatus = status ? status : (beats <= sizeof local ? local : nullptr);
    rec.metadataOp = metadata;
    pv::Tx_Result r = isRead ? g->readRecord(&attributes, address, rec) : g->writeRecord(&attributes, address, rec);
    responseFlags = rec.responseFlags;
    latency = rec.accumulatedLatency;
    return r;
}

} // namespace cache
