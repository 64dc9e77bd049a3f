#include "cache/port_glue.h"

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

} // namespace cache
