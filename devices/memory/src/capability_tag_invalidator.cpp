#include "memory/capability_tag_invalidator.h"

#include "gen/component_factory.h"
#include "pv/metadata.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties invalidatorProperties() {
    gen::ShellProperties p;
    p.componentName = "CapabilityTagInvalidator";
    p.componentType = "Other";
    p.description =
        "Simulation-only component which modifies capability-unaware write transactions to invalidate capability tags.";
    return p;
}
} // namespace

pv::Tx_Result CapabilityTagInvalidateIntermediary::interceptRead(uint64_t address, pv::TransactionRecord& tx,
                                                              pv::RemapContextTransactionGenerator* ctx) {
    return ctx->accessDownstream(address, tx, true);
}

pv::Tx_Result CapabilityTagInvalidateIntermediary::interceptWrite(uint64_t address, pv::TransactionRecord& tx,
                                                               pv::RemapContextTransactionGenerator* ctx) {
    if (!tx.metadataOp) {
        pv::MetaData::details::SetMetaDataSingleOp_t<pv::MetaData::capability_valid_t> invalid(0);
        pv::MetaData::MetaDataMultipleOp_t op(invalid, 32);
        tx.metadataOp = &op;
        tx.metadataPosition = 0;
        pv::Tx_Result r = ctx->accessDownstream(address, tx, false);
        // The operation lives in this frame only.
        tx.metadataOp = nullptr;
        return r;
    }
    uint32_t master = ctx->incoming.masterId;
    // Marked reported only once the report is made: a report that throws is made again on the
    // next stray write, and one that re-enters with the same master reports it there too.
    if (!reported_.count(master)) {
        if (report_) report_->setValue(master);
        reported_.insert(master);
    }
    return ctx->accessDownstream(address, tx, true);
}

Component__CapabilityTagInvalidator::Component__CapabilityTagInvalidator(const char* name,
                                                                         mfw::SimulationContext* context,
                                                                         const mfw::Params& params)
    : gen::ComponentShell("CapabilityTagInvalidator", name, context, params, invalidatorProperties()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::setupDebugInterface);
    intermediary.setReport(&value.protocol());
    mfw::ComponentBase* mapper = createChild("mapper");
    finishControl();
    mapperControl.remap.bindFunction([this](pv::RemapRequest& r) { return remap(r); });
    value.setValue.bindFunction([this](unsigned int master) {
        printMessage(0, "%s: Invalid transaction with MetaData operation but without hasMetaData attribute from "
                        "master ID 0x%x",
                     getName().c_str(), master);
    });
    publishPort("pvbus_s", &pvbus_s);
    publishPort("pvbus_m", &pvbus_m);
    pvbus_s.connectTo(mapper->findPort("pvbus_s"));
    mfw::Port* out = mapper->lookupPort("pvbus_m");
    if (!out) out = &mapper->findPortArrayElement("pvbus_m", 0);
    out->connectTo(pvbus_m);
    mapper->findPort("control").connectTo(mapperControl);
    reapplyParameters();
}

unsigned Component__CapabilityTagInvalidator::remap(pv::RemapRequest& r) {
    if (!r.isRead && !r.incoming.bit(pv::TransactionAttributes::HAS_METADATA)) {
        r.intermediary = &intermediary;
        r.reserved = 0;
        if (r.attributes) r.attributes->setBit(pv::TransactionAttributes::HAS_METADATA, true);
    }
    r.noTranslation = true;
    return 0;
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(CapabilityTagInvalidator, Quorvel_Top_NMS::Component__CapabilityTagInvalidator);
