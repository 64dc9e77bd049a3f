/*
 * Turns a 32-bit MSI write into a 64-bit write that carries the device ID next to the event
 * number. remap() applies the optional label and steers candidate writes to the internal slave,
 * while other requests go straight to pvbus_m. write() then checks the candidate, reports it to
 * the traces and the listener, and sends the replacement through the generator of the internal bus
 * master. initCode() has to run first, because it sets the page that remap() compares with and
 * creates the generator.
 */
#include "interconnect/msi_rewriter.h"

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "gen/component_factory.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/random_context_generator.h"
#include "mfw/component_trace.h"
#include "mfw/huve_base.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties msiProperties() {
    gen::ShellProperties p;
    p.componentName = "MSIRewriter";
    p.componentType = "Bus";
    p.description =
        "Recognise writes to the GITS_TRANSLATER register and rewrite them to go to the GITS_TRANSLATE64R register.  "
        "The DeviceID is expected to be in the bottom 32 bits of ExtendedID of the transaction.  Debug transactions "
        "and reads are not rewritten.  This component can also, optionally, apply a 16 bit 'label' to the top 16 "
        "bits of the MasterID in the same way that the Labeller component does.";
    return p;
}

// The fields every source starts with, then the ones after `action`.
template <class Source> void leadingFields(Source* s) {
    // Calling through the base reference selects the base class's addField, whatever the concrete
    // source declares under that name.
    trace_source_details::base& b = *s;
    b.addField(s, "original_address", "The original address of the transaction.", 0, 8);
    b.addField(s, "rewritten_address", "The rewritten address of the transaction.", 0, 8);
    b.addField(s, "device_id", "The DeviceID presented to the rewriter.", 0, 4);
    b.addField(s, "ns", "The transaction is non-secure.", 2, 1);
}
// Field order has to follow the argument order of the fire calls in write(): the leading fields,
// the action where there is one, then the value and the first data bytes.
template <class Source> void trailingFields(Source* s) {
    trace_source_details::base& b = *s;
    b.addField(s, "rewritten_data", "The rewritten data.", 0, 8);
    b.addField(s, "data", "The data value of the MSI.", 0, 0, 8);
}

// Either state counts as enabled, so an event is also fired when just the bypass is active.
bool enabled(mfw::EventSourceBase& s) { return s.isActive() || s.isBypassActive(); }

std::string hex(uint64_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}
} // namespace

void Component__MSIRewriter::rewritten_trace_t::defineFields() {
    defaultNameAndDescription("rewritten",
                              "A transaction that was attempted to be rewritten from the GITS_TRANSLATER register to "
                              "GITS_TRANSLATE64R.");
    leadingFields(this);
    // The numbers label the Action values that write() fires, so they must stay in step with that
    // enum.
    TraceEnumDescription action("What we are doing with this transaction.");
    action.addValue(0, "translated-successfully")
        .addValue(1, "aborted-as-not-to-GITS_TRANSLATER")
        .addValue(2, "aborted-as-not-32-bits")
        .addValue(3, "aborted-as-not-a-single-beat");
    trace_source_details::base::addField(this, "action", action, 3, 4);
    trailingFields(this);
}

void Component__MSIRewriter::msi_abort_trace_t::defineFields() {
    defaultNameAndDescription("ArchMsg.Warning.msi_abort", "A rewritten MSI was aborted by downstream.");
    leadingFields(this);
    trailingFields(this);
}

void Component__MSIRewriter::msi_strange_trace_t::defineFields() {
    defaultNameAndDescription("ArchMsg.Warning.msi_strange",
                              "A rewritten MSI was translated, but it is not to 'device' memory and so is somewhat "
                              "suspicious.");
    leadingFields(this);
    trailingFields(this);
}

Component__MSIRewriter::Component__MSIRewriter(const char* name, mfw::SimulationContext* context,
                                               const mfw::Params& params)
    : gen::ComponentShell("MSIRewriter", name, context, params, msiProperties()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::registerDebugDescription);
    mapper_ = adoptChild("mapper", new pv::PVBusMapper(childInstanceName("mapper"), context, 1, 2, childParameters("mapper")));
    slave_ = static_cast<pv::BusSlave*>(adoptChild("pvbusslave", pv::BusSlave::create(childInstanceName("pvbusslave"), context, 0, 16)));
    master_ = static_cast<pv::BusMaster*>(adoptChild("pvbusmaster", new pv::BusMaster(childInstanceName("pvbusmaster"), context)));
    finishControl();

    mapperControl_.remap.bindFunction([this](pv::RemapRequest& r) { return remap(r); });
    device_.write.bindFunction([this](pv::WriteTransaction t) { return write(t); });
    // remap() sends ordinary writes alone to this slave; a read or debug access that still arrives
    // is aborted.
    device_.read.bindFunction([](pv::ReadTransaction) { return pv::Tx_Result(pv::Tx_Result::ABORT); });
    device_.debugRead.bindFunction([](pv::ReadTransaction) { return pv::Tx_Result(pv::Tx_Result::ABORT); });
    device_.debugWrite.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::ABORT); });

    publishPort("pvbus_s", &pvbus_s);
    publishPort("pvbus_m", &pvbus_m);
    auto* mapper = static_cast<pv::PVBusMapper*>(mapper_);
    pvbus_s.connectTo(mapper->slavePort(0));
    mapper->control.connectTo(mapperControl_);
    mapper->masterPort(0).connectTo(pvbus_m);
    mapper->masterPort(1).connectTo(slave_->pvbus_s);
    slave_->device.connectTo(device_);
    slave_->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    // Shares pvbus_m with the mapper's port 0. The replacement write enters behind the mapper, so
    // it is not passed to remap() again.
    master_->pvbus_m.connectTo(pvbus_m);
    reapplyParameters();
}

Component__MSIRewriter::~Component__MSIRewriter() = default;

void Component__MSIRewriter::initCode() {
    forwardInit();
    // The page after the 64 KiB page that holds the base: a base of 0x30001234 is rounded down to
    // 0x30000000 and gives 0x30010000. The value is taken at init, so a base changed later has no
    // effect on it until init runs again.
    translaterPage_ = (its0Base() & ~uint64_t(0xFFFF)) + 0x10000;
    generator_ = master_->control.createRandomContextTransactionGenerator();
    // Init may run more than once; the flag keeps the fields from being defined and the sources
    // from being added twice.
    if (!tracesAdded_) {
        tracesAdded_ = true;
        rewrittenTrace_.defineFields();
        abortTrace_.defineFields();
        strangeTrace_.defineFields();
        // Without a debug object the sources have their fields but are not added to a component
        // trace.
        if (mfw::HUVEBase* huve = debugObject()) {
            huve->componentTrace().addTraceSource(&rewrittenTrace_);
            huve->componentTrace().addTraceSource(&abortTrace_);
            huve->componentTrace().addTraceSource(&strangeTrace_);
        }
    }
    if (logging()) {
        std::cerr << getHierarchicalName() << ": ITS0_BASE = 0x" << hex(its0Base()) << " GITS_TRANSLATER 64 KiB page is 0x"
                  << hex(translaterPage_) << std::endl;
        if (!boolParameter("enable_rewriting")) std::cerr << getHierarchicalName() << ": MSI rewriting is not enabled!\n";
    }
}

// Returns the mapper's master port: 0 passes the request on, 1 hands it to write() by way of the
// slave.
unsigned Component__MSIRewriter::remap(pv::RemapRequest& request) {
    pv::TransactionAttributes& a = *request.attributes;
    const uint32_t label = static_cast<uint32_t>(uintParameter("label"));
    // A label above 0xFFFF means that none is applied. Otherwise it replaces the upper half of the
    // ID: label 5 turns 0x00120034 into 0x00050034. This comes before the enable test, so
    // labelling works with rewriting switched off.
    if (label <= 0xFFFF) {
        a.masterId = (a.masterId & 0xFFFFu) | (label << 16);
        if (logging()) std::cerr << getHierarchicalName() << ": Applying label " << std::to_string(label) << std::endl;
    }
    if (!boolParameter("enable_rewriting")) return 0;
    const uint64_t page = request.address & ~uint64_t(0xFFFF);
    // Just the page is compared here. A write elsewhere in the page is therefore also taken out of
    // the normal path, and write() aborts it after checking the offset. The answer is not marked
    // direction independent, since a read of the same page must take port 0.
    if (page == translaterPage_ && !a.isDebug() && !request.isRead) {
        if (logging())
            std::cerr << getHierarchicalName() << ": Request's 64 KiB aligned address : " << hex(page)
                      << " might have to be rewritten (debug:0 read:0)\n attributes:" << a << std::endl;
        return 1;
    }
    if (logging())
        std::cerr << getHierarchicalName() << ": Request's 64 KiB aligned address : " << hex(page) << " (from "
                  << hex(request.address & ~uint64_t(0xFFF)) << ")  not interested in rewriting (debug:"
                  << (a.isDebug() ? 1 : 0) << " read:" << (request.isRead ? 1 : 0) << ")\n attributes:" << a
                  << std::endl;
    if (logging()) {
        // Tells whoever reads the log why a later MSI may leave no record.
        if (!enabled(rewrittenTrace_))
            std::cerr << "BTW the " << getHierarchicalName() << ".rewritten trace source is not enabled\n";
        if (!enabled(abortTrace_))
            std::cerr << "BTW the " << getHierarchicalName() << ".msi_abort trace source is not enabled\n";
    }
    // Passed through unchanged for reads and writes alike.
    request.markDirectionIndependent();
    return 0;
}

pv::Tx_Result Component__MSIRewriter::write(pv::WriteTransaction tx) {
    const pv::TransactionRecord& rec = *tx.record();
    // The slave hands a burst over beat by beat on one record. The first beat speaks for the
    // whole write (a burst is never an MSI), so the later beats are refused without a record.
    if (rec.completedBeats != 0) return pv::Tx_Result::ABORT;
    const uint64_t address = tx.getAddress();
    // The first failed test names the reason, so a 64-bit write to offset 0x44 is reported as a
    // wrong address, not as a wrong size.
    Action action = TranslatedSuccessfully;
    if ((address & 0xFFFF) != 0x40)
        action = NotToGitsTranslater;
    else if (rec.sizeCode != 2)
        action = NotThirtyTwoBits;
    else if (rec.beatCount != 1)
        action = NotASingleBeat;
    const pv::TransactionAttributes& t = *tx.getAttributes();
    // The cast keeps the lower 32 bits of extraWord as the device ID.
    const uint32_t deviceId = static_cast<uint32_t>(t.extraWord);
    const bool ns = t.isNonSecure();
    const uint64_t target = replacementAddress();
    // Stays 0 when the write has fewer than 4 bytes or no data pointer, so that a refused write
    // can still be reported.
    uint32_t event = 0;
    // A negative size code counts as no bytes, which keeps it out of the length calculation.
    const uint32_t bytes = rec.sizeCode < 0 ? 0 : rec.beatCount * rec.beatBytes();
    if (bytes >= 4 && rec.data) std::memcpy(&event, rec.data, 4); // little-endian host
    // The device ID fills the upper half: device 0x12 and event 0x2005 give 0x0000001200002005.
    const uint64_t value = (uint64_t(deviceId) << 32) | event;
    uint8_t first[8] = {};
    // The trace shows at most the first 8 bytes, which is the size of the buffer, however long the
    // burst is.
    const uint32_t shown = bytes < 8 ? bytes : 8;
    if (rec.data) std::memcpy(first, rec.data, shown);
    const Bytes head{shown, first};
    // Fired before the refusal below, so rejected writes leave a record with their reason too. The
    // listener is told whether or not the trace is enabled.
    if (enabled(rewrittenTrace_)) rewrittenTrace_.fire(address, target, deviceId, ns, action, value, head);
    if (listener_) listener_->rewritten(address, target, deviceId, ns, action, value);
    if (action != TranslatedSuccessfully) return pv::Tx_Result::ABORT;
    // This is a warning and no refusal: the write is still sent on.
    if (t.innerType() > 1) {
        if (enabled(strangeTrace_)) strangeTrace_.fireU64U64U32FlagU64Bytes8(address, target, deviceId, ns, value, head);
        if (listener_) listener_->msiStrange(address, target, deviceId, ns, value);
    }

    uint8_t data[8];
    std::memcpy(data, &value, 8);
    pv::CoherentOperationRecord op;
    op.aceOperation = ACE::Default;
    pv::AccessContext c;
    // Size code 3 with one beat describes the 8 bytes in `data`. That buffer is local, so it has
    // to last until writeWithContext returns.
    c.sizeCode = 3;
    c.data = data;
    c.beatCount = 1;
    // The attributes of the original write go along with the replacement. Without a generator, as
    // before init, the result is an abort, which is then reported like one from downstream.
    const pv::Tx_Result r = generator_ ? generator_->writeWithContext(&t, &op, target, c)
                                       : pv::Tx_Result(pv::Tx_Result::ABORT);
    if (r != pv::Tx_Result::OK) {
        if (enabled(abortTrace_)) abortTrace_.fireU64U64U32FlagU64Bytes8(address, target, deviceId, ns, value, head);
        if (listener_) listener_->msiAbort(address, target, deviceId, ns, value);
    }
    // The original requester receives the result of the replacement write, so a downstream failure
    // is not hidden from it.
    return r;
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(MSIRewriter, Quorvel_Top_NMS::Component__MSIRewriter);
