// The security filters: a gate in front of memory or of a slave that passes, aborts, ignores or
// diverts each new route on the answers of the component behind its "control" port. The
// filter of a memory controller ignores what is refused; the stand-alone filter unit sends a
// refusal that asks for an OK answer to its dummy slave instead.
#pragma once

#include <cstdint>
#include <memory>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "mfw/component.h"
#include "pv/bus_ports.h"
#include "pv/bus_slave.h"
#include "pv/remap.h"

namespace pv {
class PVBusMapper;
}

namespace QFFilter {

// The configuration word before any "setConfig": refusals follow the abort flag.
constexpr uint32_t kNoConfig = 0xFFFFFFFFu;

// The control port's protocol: permission question, enable, secure-slave and configuration.
using QFFilterControlProtocol = Quorvel_Top_NMS::QFFilterControl_93;

// The decision both filters give a new route. `refusedOk` is what a refusal that asks for an
// OK answer becomes (the mapper's OK sink, or the unit's dummy). Every answer carries `group`,
// so revoking it makes the mapper ask again.
uint32_t decide(QFFilterControlProtocol& control, pv::RemapRequest& request, uint32_t configWord,
                uint32_t refusedOk, pv::RemapDecisionGroup& group);

// The filter inside a memory controller's data path.
class QFFilter : public mfw::Component {
public:
    QFFilter(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params);
    ~QFFilter() override;

    uint32_t remap(pv::RemapRequest& request);
    void onSetConfig(bool flag1, bool flag2, uint32_t config);
    uint32_t configWord() const { return config_; }
    pv::PVBusMapper& mapper() { return *mapper_; }

    Quorvel_Top_NMS::PVBus_93 pvbus_s;
    Quorvel_Top_NMS::PVBus_93 pvbus_m;
    QFFilterControlProtocol control;

private:
    uint32_t config_ = kNoConfig;
    Quorvel_Top_NMS::PVBusMapperControl_93 mapperControl_;
    bool flag1_ = false, flag2_ = false;
    pv::PVBusMapper* mapper_ = nullptr;
    pv::RemapDecisionGroup group_;
};

// The filter as its factory makes it: the creation is reported to the engine's in-process
// analytics port ("QevIP", "QFFilter") when there is one.
QFFilter* createQFFilter(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params);

// The factory the memory controllers make their filter child with.
class QFFilterComponentFactory {
public:
    QFFilter* instantiate(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params) const {
        return createQFFilter(name, context, params);
    }
};

} // namespace QFFilter

namespace Quorvel_Top_NMS {

// The unit's dummy slave: a 4 KiB bus slave "apbslave" whose reads give zeros of the access
// width and whose writes are dropped, every access OK.
class QFDummyDevice {
public:
    QFDummyDevice(const std::string& slaveName, mfw::SimulationContext* context);
    QFDummyDevice(const QFDummyDevice&) = delete;
    QFDummyDevice& operator=(const QFDummyDevice&) = delete;
    ~QFDummyDevice();
    static pv::Tx_Result read(pv::ReadTransaction t);
    static pv::Tx_Result write(pv::WriteTransaction t);
    pv::BusSlave& slave() { return *slave_; }

private:
    std::unique_ptr<pv::BusSlave> slave_;
    pv::Device device_;
};

// The stand-alone filter unit the compositions place in front of slaves.
class QFFilterUnit : public gen::ComponentShell {
public:
    QFFilterUnit(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~QFFilterUnit() override;

    // 0 passes to pvbus_m, 1 the dummy slave, or a mapper sink.
    uint32_t remap(pv::RemapRequest& request);
    void setConfig(bool flag1, bool flag2, uint32_t config);
    uint32_t configWord() const { return config_; }
    void initCode() override;
    // Named after the unit's instance; no registers of its own.
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;

    PVBus_93 pvbus_s;
    PVBus_93 pvbus_m;
    QFFilter::QFFilterControlProtocol control;

private:
    void clearConfig();

    PVBusMapperControl_93 mapperControl_;
    // Where a refusal that asks for an OK answer goes.
    std::unique_ptr<QFDummyDevice> dummy_;
    bool flag1_ = false, flag2_ = false;
    uint32_t config_ = QFFilter::kNoConfig;
    mfw::ComponentBase* mapper_ = nullptr;
    pv::RemapDecisionGroup group_;
};

} // namespace Quorvel_Top_NMS
