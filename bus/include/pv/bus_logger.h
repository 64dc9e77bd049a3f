// The bus logger: sits transparently in a bus path and turns the traffic through it into
// trace events. While nobody listens it leaves the path, so an idle logger costs nothing.
#pragma once

#include "mfw/component.h"
#include "mfw/factory.h"
#include "pv/bus_mapper.h"
#include "pv/bus_ports.h"
#include "pv/remap.h"

#include <memory>
#include <string>

namespace mfw { class ComponentTrace; class EventSourceBase; class SimulationContext; }
namespace qzs { class HUVETraceStub; }

namespace pv {

class PVBusLogger : public mfw::Component, public RemapTransactionIntermediary {
public:
    // Accesses are traced up to this many data bytes, snoop lines up to kMaxSnoopData.
    static constexpr uint32_t kMaxAccessData = 2048;
    static constexpr uint32_t kMaxSnoopData = 128;

    PVBusLogger(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params);
    ~PVBusLogger() override;

    Bus pvbus_m; // traffic out
    Bus pvbus_s; // traffic in

    // Mapper-control behaviours the logger answers.
    unsigned remap(RemapRequest& request);
    void handleSnoopRequest(ACE::SnoopRequest* request, bool debug);

    // Every access while tracing: events before and after it goes downstream.
    Tx_Result interceptRead(uint64_t address, TransactionRecord& tx, RemapContextTransactionGenerator* ctx) override;
    Tx_Result interceptWrite(uint64_t address, TransactionRecord& tx, RemapContextTransactionGenerator* ctx) override;

    // Recomputes whether any access source is listened to; a change makes the mapper drop
    // its decisions so that the next accesses are routed afresh.
    void updateTracingActive();
    bool tracingActive() const { return tracingActive_; }
    bool traceSnoops() const { return traceSnoops_; }
    bool traceDebug() const { return traceDebug_; }

    // The trace set tools subscribe through, and the debug interface that offers it.
    mfw::ComponentTrace* componentTrace();
    qzs::HUVETraceStub* traceStub() { return stub_.get(); }
    PVBusMapper& mapper() { return *mapper_; }

    struct Traces;
    // The trace classes: completed accesses and access starts over their field-layout bases,
    // then the snoop requests and responses.
    class trace_access_base_t;
    class trace_access_t;
    class trace_pre_access_base_t;
    class trace_pre_access_t;
    class trace_snoop_request_t;
    class trace_snoop_response_t;

private:
    // Gives each trace class its default name and description, then its fields.
    void describeFields();

    PVBusMapperControl control_;
    PVBusMapper* mapper_ = nullptr; // a child: deleted with the children
    bool tracingActive_ = false;
    std::unique_ptr<Traces> traces_;
    std::unique_ptr<qzs::HUVETraceStub> stub_;
    bool traceSnoops_ = false;
    bool traceDebug_ = false;
};

class PVBusLoggerFactory : public mfw::QZSComponentFactory {
public:
    PVBusLoggerFactory();
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override;
};

// A new factory with one reference; release it after use.
PVBusLoggerFactory* makePVBusLoggerFactory();

} // namespace pv
