/*
 * Turns direct read and write calls on a bus port, debug or not, into accesses through a master
 * adaptor. bindLegacyAccess points the port's four entries at a record; each call runs through
 * legacyAccess, which repackages the transaction and hands it to the record's adaptor. That
 * adaptor is bound back to the same port's doReadAccess and doWriteAccess, so the traffic leaves
 * on the port's ordinary path.
 */
#include "pv/legacy_access.h"

#include "mfw/component.h"
#include "pv/master_adaptor.h"
#include "pv/random_context_generator.h"

namespace pv {

LegacyAccessRecord::LegacyAccessRecord(Bus& port, std::string name, mfw::Component* owner)
    : port_(&port), name_(std::move(name)), owner_(owner) {}

LegacyAccessRecord::~LegacyAccessRecord() = default;

pvbusmaster_t& LegacyAccessRecord::getAdaptor() {
    // Built on first use and then reused, so the bindings below are made once for each record.
    if (adaptor_) return *adaptor_;
    adaptor_ = std::make_unique<pvbusmaster_t>();
    adaptor_->initialiseWithoutLogger(0, name_, AdaptorOwner(owner_), nullptr);
    // The adaptor's traffic comes back into this port, and from there down the normal road.
    Bus* port = port_;
    adaptor_->doReadAccess.bindFunction([port](DownstreamRequest<AccessRead>* r) { return port->doReadAccess(r); });
    adaptor_->doWriteAccess.bindFunction(
        [port](DownstreamRequest<AccessWrite>* r) { return port->doWriteAccess(r); });
    adaptor_->setHint(1000);
    return *adaptor_;
}

namespace {

template <bool Write, class Tr>
Tx_Result legacyAccess(LegacyAccessRecord* record, Tr t, bool debug) {
    pvbusmaster_t& adaptor = record->getAdaptor();
    CoherentOperationRecord header; // ACE Default, everything else 0
    // Without attributes the access goes out with the defaults rather than through a null.
    TransactionAttributes a = t.getAttributes() ? *t.getAttributes() : TransactionAttributes();
    // The attributes are a local copy, so the caller's own stay as they are. The entry point alone
    // decides on DEBUG: a flag the caller had set is dropped for ordinary reads and writes, and
    // CACHE_MAINTENANCE is dropped for all four.
    a.setBit(TransactionAttributes::DEBUG | TransactionAttributes::CACHE_MAINTENANCE, false);
    if (debug) a.setBit(TransactionAttributes::DEBUG, true);
    TransactionRecord* tx = t.record();
    AccessContext c;
    c.sizeCode = tx->sizeCode;
    c.data = tx->data;
    c.beatCount = tx->beatCount;
    c.beatStatus = tx->beatStatus;
    c.metadataOp = tx->metadataOp;
    const Tx_Result r = Write ? adaptor.write(&a, &header, t.getAddress(), c, nullptr)
                              : adaptor.read(&a, &header, t.getAddress(), c, nullptr);
    tx->completedBeats = tx->beatCount;
    return r;
}

} // namespace

Tx_Result legacyRead(LegacyAccessRecord* record, ReadTransaction t) { return legacyAccess<false>(record, t, false); }
Tx_Result legacyWrite(LegacyAccessRecord* record, WriteTransaction t) { return legacyAccess<true>(record, t, false); }
Tx_Result legacyDebugRead(LegacyAccessRecord* record, ReadTransaction t) {
    return legacyAccess<false>(record, t, true);
}
Tx_Result legacyDebugWrite(LegacyAccessRecord* record, WriteTransaction t) {
    return legacyAccess<true>(record, t, true);
}

Tx_Result LegacyAccessRecord::read(ReadTransaction t) { return legacyRead(this, t); }
Tx_Result LegacyAccessRecord::write(WriteTransaction t) { return legacyWrite(this, t); }
Tx_Result LegacyAccessRecord::debugRead(ReadTransaction t) { return legacyDebugRead(this, t); }
Tx_Result LegacyAccessRecord::debugWrite(WriteTransaction t) { return legacyDebugWrite(this, t); }

void bindLegacyAccess(Bus& port, LegacyAccessRecord& record) {
    // The port is given the record's address, so the record has to stay alive and in place for as
    // long as the port can be called.
    port.read.bindImplementation<&LegacyAccessRecord::read>(&record);
    port.write.bindImplementation<&LegacyAccessRecord::write>(&record);
    port.debugRead.bindImplementation<&LegacyAccessRecord::debugRead>(&record);
    port.debugWrite.bindImplementation<&LegacyAccessRecord::debugWrite>(&record);
}

} // namespace pv
