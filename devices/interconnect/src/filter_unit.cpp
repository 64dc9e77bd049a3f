/*
 * Decides for each bus request whether it goes downstream, to a dummy device or to one of the
 * mapper's sinks. The mapper asks remap(), which puts the questions to whatever is connected to
 * the control port and answers with a master port number or a sink code. Port 0 leads to pvbus_m,
 * port 1 to the dummy device, which reads as zero and accepts writes without storing them.
 */
#include "interconnect/filter_unit.h"

#include <cstring>

#include "gen/component_factory.h"
#include "pv/bus_mapper.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties unitProperties() {
    gen::ShellProperties p;
    p.componentName = "QFFilterUnit";
    p.componentType = "Component";
    p.description = "Vaultrix Filter Unit";
    return p;
}
} // namespace

QFFilterUnit::QFFilterUnit(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("QFFilterUnit", name, context, params, unitProperties()) {
    mapper_ = adoptChild("mapper",
                         new pv::PVBusMapper(childInstanceName("mapper"), context, 1, 2, childParameters("mapper")));
    finishControl();
    dummy_.reset(pv::BusSlave::create(getHierarchicalName() + ".dummy", nullptr, 0, 16));
    // The length is capped at 16 because that is the size of the zero buffer.
    dummyDevice_.read.bindFunction([](pv::ReadTransaction t) {
        const uint8_t zeros[16] = {};
        return t.setData(zeros, t.getBeatBytes() <= 16 ? t.getBeatBytes() : 16);
    });
    dummyDevice_.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
    dummyDevice_.debugRead.bindFunction([](pv::ReadTransaction t) {
        const uint8_t zeros[16] = {};
        return t.setData(zeros, t.getBeatBytes() <= 16 ? t.getBeatBytes() : 16);
    });
    dummyDevice_.debugWrite.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
    dummy_->device.connectTo(dummyDevice_);
    dummy_->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);

    mapperControl_.remap.bindFunction([this](pv::RemapRequest& r) { return remap(r); });
    control.setConfig.bindFunction([this](bool a, bool b, unsigned n) { setConfig(a, b, n); });
    publishPort("pvbus_s", &pvbus_s);
    publishPort("pvbus_m", &pvbus_m);
    publishPort("control", &control);
    pvbus_s.connectTo(mapper_->findPort("pvbus_s"));
    mapperControl_.connectTo(mapper_->findPort("control"));
    auto* mapper = static_cast<pv::PVBusMapper*>(mapper_);
    mapper->masterPort(0).connectTo(pvbus_m);
    mapper->masterPort(1).connectTo(dummy_->pvbus_s);
    reapplyParameters();
}

QFFilterUnit::~QFFilterUnit() = default;

// Keeps the mode alone. Once this has been called, refusals follow the mode, and the flag from
// checkPermission no longer counts.
void QFFilterUnit::setConfig(bool, bool, unsigned mode) {
    modeSet_ = true;
    mode_ = mode;
}

// The order of the tests matters: a disabled unit answers before anything else, and a secure slave
// is let through without checkPermission being asked.
unsigned QFFilterUnit::remap(pv::RemapRequest& request) {
    if (control.isEnabled.isUnbound() || !control.isEnabled()) return pv::REMAP_TO_OK_SINK;
    if (!control.isSecureSlave.isUnbound() && control.isSecureSlave()) {
        request.attributes->setBit(pv::TransactionAttributes::NON_SECURE, false);
        return 0;
    }
    bool outFlag = false;
    // Permission is asked per 4 KiB page: address 0x12345 is presented as 0x12000.
    if (!control.checkPermission.isUnbound() &&
        control.checkPermission(request.attributes, request.address & ~uint64_t(0xFFF), request.isRead, request,
                                outFlag))
        return 0;
    // Reached by refused requests, and by those for which no checkPermission is bound. Modes 0 and
    // 2 pick the dummy device; mode 1, like other values, aborts.
    if (modeSet_) return (mode_ == 0 || mode_ == 2) ? 1u : pv::REMAP_TO_ABORT_SINK;
    return outFlag ? pv::REMAP_TO_ABORT_SINK : pv::REMAP_TO_OK_SINK;
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(QFFilterUnit, Quorvel_Top_NMS::QFFilterUnit);
