// The bus logger: an internal mapper carries the traffic; while any access source is
// listened to, the logger is the intermediary of every access and traces it.
#include "pv/bus_logger.h"

#include "mfw/component_trace.h"
#include "mfw/trace_source.h"
#include "pv/huve_trace_stub.h"
#include "vrtapi/huve_types.h"

#include <algorithm>

namespace pv {

namespace {

// Indexed by the numeric ACE operation code, so the order is fixed: entry 11 must stay
// "WriteNoSnoop". allAce and the snoop fields take their names from here.
const char* const kAceNames[24] = {
    "ReadNoSnoop", "ReadOnce", "ReadClean", "ReadShared", "ReadNotSharedDirty", "ReadUnique", "CleanShared",
    "CleanInvalid", "MakeInvalid", "CleanUnique", "MakeUnique", "WriteNoSnoop", "PseudoWriteOnce", "WriteUnique",
    "WriteLineUnique", "WriteBack", "WriteClean", "Evict", "Default", "MemoryBarrier", "SynchronisationBarrier",
    "NoOperation", "DebugRead", "DebugWrite"};

const char kAttrText[] =
    "Transaction Attributes: [12] Instruction fetch [11] Non-secure, [10] Privileged, [9:8] shareability domain "
    "(0=nsh, 1=ish, 2=osh, 3=system), [7:4] outer memory attributes, [3:0] inner memory attributes ([7]/[3] "
    "Allocate (Other Allocate when read), [6]/[2] Allocate (Other Allocate when write), [5]/[1] Modifiable, "
    "[4]/[0] Bufferable). All other bits are implementation defined";
const char kAccessText[] = "Trace access at this point in the PVBus hierarchy";

// Describes just the listed codes. They index kAceNames without a check, so a code must be below
// 24.
TraceEnumDescription aceField(const char* text, std::initializer_list<uint32_t> codes) {
    TraceEnumDescription d(text);
    for (uint32_t c : codes) d.addValue(c, kAceNames[c]);
    return d;
}
TraceEnumDescription allAce(const char* text) {
    TraceEnumDescription d(text);
    for (uint32_t c = 0; c < 24; ++c) d.addValue(c, kAceNames[c]);
    return d;
}

constexpr uint32_t kUnsigned = RZO::v1::FIELD_UNSIGNED, kBool = RZO::v1::FIELD_BOOL, kEnum = RZO::v1::FIELD_ENUM;

using AccessData = mfw::size_and_pointer<PVBusLogger::kMaxAccessData>;
using SnoopData = mfw::size_and_pointer<PVBusLogger::kMaxSnoopData>;

// Tells the logger when its activity changes.
template <class Sig>
class LoggerSource : public trace_source_t<Sig> {
public:
    // Stays null until the logger's constructor has finished registering its sources, and is
    // cleared again at the start of the destructor. A change of activity in either phase is
    // therefore not passed on.
    PVBusLogger* logger = nullptr;
    void onActiveChanged(bool active) override {
        // The base class handles the change first, because the logger then re-reads live() on its
        // sources.
        trace_source_t<Sig>::onActiveChanged(active);
        if (logger) logger->updateTracingActive();
    }
    // Subscribed, or printed by the trace bypass.
    bool live() { return this->isActive() || this->isBypassActive(); }
};

// These six fields describe the first six arguments of fire() for the access sources, in the same
// order and with the same byte widths: 8 for the uint64_t address, 1 for the size code, 2 for the
// beat count, and so on. A change here needs the same change in both signatures.
void addCommonFields(trace_source_details::base& b, mfw::EventSourceBase* s) {
    b.addField(s, "PADDR", "Physical address of access", kUnsigned, 8);
    b.addField(s, "ACCESS_SIZE", "Log2 of access size (i.e. 0=byte, 1=halfword, 2=word, 3=doubleword ...)", kUnsigned,
               1);
    b.addField(s, "NUMBER_OF_BEATS", "The number of data transfers (beats) in this burst", kUnsigned, 2);
    b.addField(s, "MASTER_ID", "The AXI Master ID", kUnsigned, 4);
    b.addField(s, "ATTR", kAttrText, kUnsigned, 4);
    b.addField(s, "ACE", allAce("Encodes the ACE operation"), kEnum, 1);
}

// The numbers are the ones responseOf() returns.
TraceEnumDescription responseField() {
    return TraceEnumDescription("Whether the transaction was successful, or an error occurred")
        .addValue(0, "OK")
        .addValue(1, "EXOKAY")
        .addValue(2, "SLVERR")
        .addValue(3, "DECERR");
}

} // namespace

// Completed accesses: READ_ACCESS and WRITE_ACCESS.
class PVBusLogger::trace_access_base_t
    : public LoggerSource<void(uint64_t, uint8_t, uint16_t, uint32_t, uint32_t, uint8_t, uint8_t, uint32_t, uint32_t,
                               AccessData)> {};

// After the common fields come response, user flags, latency and data, matching the last four
// types of the base class signature.
class PVBusLogger::trace_access_t : public trace_access_base_t {
public:
    void defineFields() override {
        defaultNameAndDescription("TRACE_ACCESS", kAccessText);
        addCommonFields(*this, this);
        addField("RESPONSE", responseField(), kEnum, 1);
        addField("USER_FLAGS", "Core specific additional signals", kUnsigned, 4);
        addField("LATENCY", "Time downstream (ticks)", kUnsigned, 4);
        addField("DATA", "The data transferred", kUnsigned, 0, PVBusLogger::kMaxAccessData);
    }
};

// Access starts: READ_ACCESS_START and WRITE_ACCESS_START.
class PVBusLogger::trace_pre_access_base_t
    : public LoggerSource<void(uint64_t, uint8_t, uint16_t, uint32_t, uint32_t, uint8_t, uint32_t, AccessData)> {};

// Differs from trace_access_t in having no response and no latency, since neither is known before
// the access has gone downstream.
class PVBusLogger::trace_pre_access_t : public trace_pre_access_base_t {
public:
    void defineFields() override {
        defaultNameAndDescription("TRACE_PRE_ACCESS", kAccessText);
        addCommonFields(*this, this);
        addField("USER_FLAGS", "Core specific additional signals", kUnsigned, 4);
        addField("DATA", "The data transferred", kUnsigned, 0, PVBusLogger::kMaxAccessData);
    }
};

namespace {
// The first six fields of both snoop sources, in the order in which handleSnoopRequest passes them
// to fire(). The two enumerations differ: the snoop's own operation lists fewer codes than the
// downstream operation that caused it.
void addSnoopFields(trace_source_details::base& b, mfw::EventSourceBase* s) {
    b.addField(s, "PADDR", "Physical address of snoop", kUnsigned, 8);
    b.addField(s, "SIZE", "Number of bytes snooped", kUnsigned, 4);
    b.addField(s, "NS", "Non-secure", kBool, 1);
    b.addField(s, "DOMAIN",
               TraceEnumDescription("Shareability domain").addValue(0, "nsh").addValue(1, "ish").addValue(2, "osh")
                   .addValue(3, "sys"),
               kEnum, 1);
    b.addField(s, "ACE_OPERATION", aceField("Encodes the ACE operation", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 18, 19, 20}),
               kEnum, 1);
    b.addField(s, "FOR_ACE_OPERATION",
               aceField("Encodes the downstream ACE operation that triggered the snoop",
                        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23}),
               kEnum, 1);
}
} // namespace

class PVBusLogger::trace_snoop_request_t : public LoggerSource<void(uint64_t, uint32_t, bool, uint8_t, uint8_t, uint8_t)> {
public:
    void defineFields() override {
        defaultNameAndDescription("SNOOP_REQUEST", "Trace upstream snoop request at this point in the PVBus hierarchy");
        addSnoopFields(*this, this);
    }
};

// Repeats the request's six fields, then adds the five low bits of the snoop response as separate
// flags, bit 0 first, and the line data.
class PVBusLogger::trace_snoop_response_t
    : public LoggerSource<void(uint64_t, uint32_t, bool, uint8_t, uint8_t, uint8_t, bool, bool, bool, bool, bool,
                               SnoopData)> {
public:
    void defineFields() override {
        defaultNameAndDescription("SNOOP_RESPONSE",
                                  "Trace downstream snoop response at this point in the PVBus hierarchy");
        addSnoopFields(*this, this);
        addField("CRRESP_DATA_TRANSFER", "Snoop response includes a full cache line of data", kBool, 1);
        addField("CRRESP_ERROR", "Snoop request generated an error", kBool, 1);
        addField("CRRESP_PASS_DIRTY", "Cache line was dirty and is now passing the dirty responsibility downstream",
                 kBool, 1);
        addField("CRRESP_SHARED", "Snooped cache retains a copy of the cache line", kBool, 1);
        addField("CRRESP_WAS_UNIQUE", "Cache line was in the unique state", kBool, 1);
        addField("DATA", "Full cache line data", kUnsigned, 0, PVBusLogger::kMaxSnoopData);
    }
};

// In the order the logger holds them; destroyed after the stub that lists them.
struct PVBusLogger::Traces {
    trace_access_t write;
    trace_access_t read;
    trace_pre_access_t writeStart;
    trace_pre_access_t readStart;
    trace_snoop_request_t snoopRequest;
    trace_snoop_response_t snoopResponse;
};

// --- type description ------------------------------------------------------------------

namespace {
// The function-local static is built on the first call and lives until the program ends, which
// lets loggerInfo() hand out its address freely.
const vrtapi::HUVETargetInfo_t& loggerTargetInfo() {
    static const vrtapi::HUVETargetInfo_t info(0, "PVBusLogger", "", "unreleased", "Bus Logger", "Bus", 2, false, 0,
                                               "", 0, "");
    return info;
}
const vrtapi::HUVEParameterInfo_t* loggerParameters() {
    static const vrtapi::HUVEParameterInfo_t params[2] = {
        {0x10000000, "trace_snoops", vrtapi::HUVE_PARAM_BOOL, "Enable tracing of ACE snoop requests", 0, 0, 0, 0, ""},
        {0x10000001, "trace_debug", vrtapi::HUVE_PARAM_BOOL, "Enable tracing of debug transactions", 0, 0, 0, 0, ""},
    };
    return params;
}
mfw::SubcomponentInfo loggerInfo() {
    mfw::SubcomponentInfo i;
    i.targetInfo = &loggerTargetInfo();
    // Must equal the length of the array in loggerParameters(), since the pointer alone carries no
    // length.
    i.parameterCount = 2;
    i.parameterInfos = loggerParameters();
    return i;
}
} // namespace

PVBusLoggerFactory::PVBusLoggerFactory() { addSubcomponent(loggerInfo(), ""); }

mfw::ComponentBase* PVBusLoggerFactory::instantiate(const std::string& name, mfw::SimulationContext* context,
                                                    const mfw::Params& params) {
    return new PVBusLogger(name, context, params);
}

PVBusLoggerFactory* makePVBusLoggerFactory() { return new PVBusLoggerFactory(); }

// --- the component ---------------------------------------------------------------------

PVBusLogger::PVBusLogger(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params)
    : mfw::Component(name, context), traces_(new Traces) {
    // Both flags are read first: they decide below how the mapper is configured, which sources are
    // described and which are offered.
    traceSnoops_ = mfw::getBoolParameter(params, "trace_snoops", false);
    traceDebug_ = mfw::getBoolParameter(params, "trace_debug", false);

    stub_.reset(new qzs::HUVETraceStub(context, "PVBusLogger", getHierarchicalName(), this));
    stub_->createRuntimeParameters(loggerInfo(), params);

    mfw::Params mapperParams;
    // In "handle" mode the mapper sends snoops from its master ports to the control port, where
    // the behaviour bound below traces them and passes them on. Without the flag the logger does
    // not ask for this.
    if (traceSnoops_) mapperParams["handling_of_upstream_snoop_requests"] = "handle";
    // The factory is needed for a single instantiate call and is released straight after it. The
    // mapper becomes a child of the logger.
    mfw::QZSComponentFactory* f = makePVBusMapperFactory();
    mapper_ = static_cast<PVBusMapper*>(f->instantiate(getHierarchicalName() + ":mapper", context, mapperParams));
    addChild(mapper_);
    f->release();

    // Traffic enters at pvbus_s, crosses the mapper from slave port 0 to master port 0 and leaves
    // at pvbus_m. The control connection lets the mapper ask remap() about a route, and lets the
    // logger call back to drop routes or inject snoops.
    mapper_->control.connectTo(control_);
    pvbus_s.connectTo(mapper_->slavePort(0));
    mapper_->masterPort(0).connectTo(pvbus_m);
    control_.remap.bindFunction([this](RemapRequest& r) { return remap(r); });
    control_.handleSnoopRequest.bindFunction([this](ACE::SnoopRequest* q, bool debug) { handleSnoopRequest(q, debug); });
    publishPeerPort("pvbus_s", &pvbus_s);
    publishPeerPort("pvbus_m", &pvbus_m);

    Traces& t = *traces_;
    // The access sources share two classes, so the instance names are what tells reads from
    // writes. They are set before describeFields() runs, whose defineFields() calls supply a
    // default name.
    t.read.setName("READ_ACCESS");
    t.write.setName("WRITE_ACCESS");
    t.readStart.setName("READ_ACCESS_START");
    t.writeStart.setName("WRITE_ACCESS_START");
    describeFields();
    stub_->addTraceSource(&t.read);
    stub_->addTraceSource(&t.write);
    stub_->addTraceSource(&t.readStart);
    stub_->addTraceSource(&t.writeStart);
    // The back-pointers are set after registration, so the call to updateTracingActive() at the
    // end picks up whatever became active in between. The snoop sources get none, because their
    // activity does not influence routing.
    t.read.logger = t.write.logger = this;
    t.readStart.logger = t.writeStart.logger = this;
    if (traceSnoops_) {
        stub_->addTraceSource(&t.snoopRequest);
        stub_->addTraceSource(&t.snoopResponse);
    }
    // A source printed by the trace bypass is active from the start.
    updateTracingActive();
}

// Runs before the sources are handed to the stub, so that they are complete when it receives them.
void PVBusLogger::describeFields() {
    Traces& t = *traces_;
    t.read.defineFields();
    t.write.defineFields();
    t.readStart.defineFields();
    t.writeStart.defineFields();
    // The snoop classes are described only where they are offered.
    if (traceSnoops_) {
        t.snoopRequest.defineFields();
        t.snoopResponse.defineFields();
    }
}

// Order matters here. Cutting the back-pointers first keeps a source that goes inactive during
// teardown from calling into a logger that is being destroyed. The stub then goes before the
// traces, because it lists them.
PVBusLogger::~PVBusLogger() {
    Traces& t = *traces_;
    t.read.logger = t.write.logger = nullptr;
    t.readStart.logger = t.writeStart.logger = nullptr;
    stub_.reset();
    traces_.reset();
}

mfw::ComponentTrace* PVBusLogger::componentTrace() { return &stub_->componentTrace(); }

// Recomputes whether any of the four access sources is live and acts on a change of that answer
// alone. Masters keep using cached routes, so a route set up while tracing was off would carry on
// past the logger. Reporting the whole map as changed makes the mapper invalidate its routes, and
// later accesses ask remap() again. A second listener on an already traced logger changes nothing
// and costs no invalidation.
void PVBusLogger::updateTracingActive() {
    Traces& t = *traces_;
    const bool now = t.read.live() || t.write.live() || t.readStart.live() || t.writeStart.live();
    if (now == tracingActive_) return;
    tracingActive_ = now;
    if (!control_.allBusMapChanging.isUnbound()) control_.allBusMapChanging();
}

// Called by the mapper when an access has no usable route yet. Naming the logger as intermediary
// makes the mapper send the traffic through interceptRead and interceptWrite; otherwise the route
// goes straight to the master port. Debug accesses are left out unless trace_debug is set.
unsigned PVBusLogger::remap(RemapRequest& r) {
    if (tracingActive_ && (traceDebug_ || !r.incoming.isDebug())) {
        r.reserved = 0;
        r.intermediary = this;
    }
    // The logger never moves pages: the route keeps the window downstream gives it.
    r.noTranslation = true;
    // Port 0 is the master port that the constructor connects to pvbus_m.
    return 0;
}

namespace {

// Maps a result to the codes of responseField(). A successful exclusive access gives 1 (EXOKAY), a
// plain success 0 (OK). A failed exclusive access also gives 0, because AXI reports the failure by
// answering OKAY in place of EXOKAY. An abort gives 2 (SLVERR), and whatever remains gives 3
// (DECERR).
uint8_t responseOf(Tx_Result r, uint32_t attributeWord) {
    if (r == Tx_Result::OK) return (attributeWord & TransactionAttributes::EXCLUSIVE) ? 1 : 0;
    if (r == Tx_Result::EXCLUSIVEABORT) return 0;
    if (r == Tx_Result::ABORT) return 2;
    return 3;
}

// The transferred bytes, capped; one zero byte when there is no buffer.
AccessData accessData(const TransactionRecord& tx) {
    static const uint8_t zero = 0;
    if (!tx.data) return AccessData{1, &zero};
    // Beats times bytes per beat: 4 beats with size code 3 give 4 << 3 = 32 bytes. The count is
    // widened to 64 bits before the shift so that a long burst cannot overflow, and a negative
    // size code gives length 0 because it cannot be used as a shift. The result points into the
    // transaction's own buffer, so it is valid no longer than that buffer.
    const uint64_t n = tx.sizeCode < 0 ? 0 : uint64_t(tx.beatCount) << tx.sizeCode;
    return AccessData{size_t(std::min<uint64_t>(n, PVBusLogger::kMaxAccessData)), tx.data};
}

// Common body of both intercepts: fire the start event, do the access, fire the completion event,
// return the downstream result unchanged. A zero-beat access is forwarded but produces no event.
// The live() tests come first so that no arguments are built for a source nobody listens to.
template <class Start, class Done>
Tx_Result traceAccess(Start& start, Done& done, bool dataBefore, uint64_t address, TransactionRecord& tx,
                      RemapContextTransactionGenerator* ctx) {
    static const uint8_t zero = 0;
    const TransactionAttributes& a = ctx->downstream;
    // The latency in the transaction accumulates along its path, so the part spent downstream is a
    // difference: 100 before and 140 after gives 40.
    const uint64_t t0 = tx.accumulatedLatency;
    const bool beats = tx.beatCount != 0;
    const uint8_t size = uint8_t(tx.sizeCode);
    // Size and operation are copied before the access, so the start and completion events agree
    // even if the transaction is altered downstream.
    const uint8_t ace = uint8_t(tx.aceOperation);
    if (beats && start.live())
        start.fire(address, size, uint16_t(tx.beatCount), a.masterId, a.attributeWord, ace, a.userFlags,
                   dataBefore ? accessData(tx) : AccessData{1, &zero});
    // No direct-access grant through a tracing logger: the master would bypass it afterwards.
    const Tx_Result res = ctx->accessDownstream(address, tx, false);
    if (beats && done.live())
        done.fire(address, size, uint16_t(tx.beatCount), a.masterId, a.attributeWord, ace,
                  responseOf(res, a.attributeWord), a.userFlags, uint32_t(tx.accumulatedLatency - t0), accessData(tx));
    return res;
}

} // namespace

// The flag is false because a read buffer holds nothing meaningful before the access; the start
// event then carries a single zero byte.
Tx_Result PVBusLogger::interceptRead(uint64_t address, TransactionRecord& tx, RemapContextTransactionGenerator* ctx) {
    return traceAccess(traces_->readStart, traces_->read, false, address, tx, ctx);
}

// A write already has its data on entry, so the start event can show it.
Tx_Result PVBusLogger::interceptWrite(uint64_t address, TransactionRecord& tx, RemapContextTransactionGenerator* ctx) {
    return traceAccess(traces_->writeStart, traces_->write, true, address, tx, ctx);
}

// Receives snoops that travel from downstream to upstream. They are passed on whether or not they
// are traced, and a null request is passed on as well, without events.
void PVBusLogger::handleSnoopRequest(ACE::SnoopRequest* q, bool debug) {
    const bool traced = q && (traceDebug_ || !debug);
    // Bit 63 of the first address is the non-secure flag and not part of the address. With first
    // 0x8000000000001000 and last 0x800000000000103F, paddr is 0x1000, ns is true and size is 64.
    // A range whose end lies before its start gets size 0.
    const uint64_t paddr = q ? q->first & ~(uint64_t(1) << 63) : 0;
    const uint32_t size = q && q->last >= q->first ? uint32_t(q->last - q->first + 1) : 0;
    const bool ns = q && (q->first >> 63) != 0;
    Traces& t = *traces_;
    if (traced && t.snoopRequest.live())
        t.snoopRequest.fire(paddr, size, ns, uint8_t(q->domain), uint8_t(q->operation), uint8_t(q->forOperation));
    // The injection sits between the two events: the request is reported before the upstream
    // caches see it, and the response fields are read after they have been asked.
    if (!control_.injectSnoopRequest.isUnbound()) control_.injectSnoopRequest(q, debug);
    if (traced && t.snoopResponse.live()) {
        static const uint8_t zero = 0;
        const uint8_t r = q->response;
        // Bit 0 of the response says that data was transferred. Without it, or without a buffer,
        // the event carries one zero byte; otherwise the length is the snooped size, capped at
        // kMaxSnoopData.
        const SnoopData data = (r & 1) && q->data ? SnoopData{std::min<size_t>(size, kMaxSnoopData), q->data}
                                                  : SnoopData{1, &zero};
        // The flags are response bits 0 to 4 in field order. A response of 0x0D has bits 0, 2 and
        // 3 set: data transferred, dirty responsibility passed on, and a shared copy kept.
        t.snoopResponse.fire(paddr, size, ns, uint8_t(q->domain), uint8_t(q->operation), uint8_t(q->forOperation),
                             (r & 1) != 0, (r & 2) != 0, (r & 4) != 0, (r & 8) != 0, (r & 16) != 0, data);
    }
}

} // namespace pv
