/*
 * Routes bus requests in two components that share one rule, decide. A bus mapper calls remap,
 * which asks the control port whether the request may pass and answers with a master port number
 * or a sink. Each answer is tied to group_, so a new configuration word must be followed by
 * revokeAll or old routes stay in use. The two differ in where some refusals go: QFFilter uses the
 * OK sink, QFFilterUnit a dummy device that reads as zero.
 */
#include "memory_controllers/qf_filter.h"

#include <cstring>

#include "gen/component_factory.h"
#include "memory_controllers/debug_view.h"
#include "mfw/analytics.h"
#include "mfw/simulation_context.h"
#include "pv/bus_mapper.h"
#include "pv/transaction_attributes.h"

namespace QFFilter {

// Returns 0 to pass the request on through master port 0; another value names a sink or the
// caller's refusedOk port. The checks run in order: control enabled, secure slave, permission,
// then the configuration word.
uint32_t decide(QFFilterControlProtocol& control, pv::RemapRequest& request, uint32_t configWord,
                uint32_t refusedOk, pv::RemapDecisionGroup& group) {
    // Whatever is answered was answered under this configuration word.
    request.addCondition(&group);
    // Unbound, the connector's default handler says so and answers false.
    if (!control.isEnabled()) return pv::REMAP_TO_OK_SINK;
    if (!control.isSecureSlave.isUnbound() && control.isSecureSlave()) {
        // A secure slave skips the permission check, and its request goes on with the non-secure
        // attribute cleared.
        request.attributes->setBit(pv::TransactionAttributes::NON_SECURE, false);
        return 0;
    }
    bool abort = false;
    if (control.checkPermission.isUnbound()) return pv::REMAP_TO_OK_SINK;
    // Permission is asked for the 4 KiB page, not the byte: 0x12345 is checked as 0x12000.
    if (control.checkPermission(request.attributes, request.address & ~uint64_t(0xFFF), request.isRead, request,
                                abort))
        return 0;
    // Only bit 1 may be set for a refusal to end quietly: words 0 and 2 give refusedOk, while 1 or
    // 3 give the abort sink. The abort flag counts only while no word is configured.
    if (configWord != kNoConfig) return (configWord & ~2u) != 0 ? pv::REMAP_TO_ABORT_SINK : refusedOk;
    return abort ? pv::REMAP_TO_ABORT_SINK : pv::REMAP_TO_OK_SINK;
}

QFFilter::QFFilter(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params)
    : mfw::Component(name, context) {
    publishPeerPort("pvbus_m", &pvbus_m);
    publishPeerPort("pvbus_s", &pvbus_s);
    publishPeerPort("control", &control);
    mfw::Params mine;
    // The prefix is ten characters long, so "BusMapper.x" reaches the mapper as "x"; names without
    // it are left out.
    for (const auto& e : params)
        if (e.first.compare(0, 10, "BusMapper.") == 0) mine[e.first.substr(10)] = e.second;
    mapper_ = new pv::PVBusMapper(getHierarchicalName() + ":BusMapper", context, 1, 64, mine);
    addChild(mapper_);
    pvbus_s.connectTo(mapper_->findPort("pvbus_s"));
    mapper_->masterPort(0).connectTo(pvbus_m);
    mapper_->control.connectTo(mapperControl_);
    mapperControl_.remap.bindFunction([this](pv::RemapRequest& r) { return remap(r); });
    control.setConfig.bindFunction([this](bool a, bool b, unsigned c) { onSetConfig(a, b, c); });
}

QFFilter::~QFFilter() = default;

QFFilter* createQFFilter(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params) {
    // Without a context or an engine only the analytics record is skipped; the component is still
    // created.
    if (mfw::ComponentBase* engine = context ? context->getSimulationEngine() : nullptr)
        mfw::sendAnalyticsRecord(engine, "QevIP", "QFFilter");
    return new QFFilter(name, context, params);
}

uint32_t QFFilter::remap(pv::RemapRequest& request) {
    return decide(control, request, config_, pv::REMAP_TO_OK_SINK, group_);
}

void QFFilter::onSetConfig(bool flag1, bool flag2, uint32_t config) {
    flag1_ = flag1;
    flag2_ = flag2;
    config_ = config;
    // Routes decided under the old word must be asked again.
    group_.revokeAll();
}

} // namespace QFFilter

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties unitProperties() {
    gen::ShellProperties p;
    p.componentName = "QFFilterUnit";
    p.componentType = "Component";
    p.description = "Vaultrix Filter Unit";
    return p;
}

constexpr uint64_t kDummyWindow = 0x1000;

// Every byte of the beat, however wide: a byte left alone would read as data.
pv::Tx_Result zeros(pv::ReadTransaction t) {
    // A beat of zero bytes skips the memset, so the data pointer is not touched.
    if (const uint32_t n = t.getBeatBytes()) std::memset(t.data(), 0, n);
    return pv::Tx_Result(pv::Tx_Result::OK);
}
} // namespace

QFDummyDevice::QFDummyDevice(const std::string& slaveName, mfw::SimulationContext* context) {
    // A 4 KiB window at the default slave width: wider accesses reach the dummy in 8-byte beats.
    slave_.reset(pv::BusSlave::create(slaveName, context, kDummyWindow, pv::accessWidthCode(8)));
    // Debug accesses share the ordinary handlers, so a debugger also reads zeros and its writes
    // also change nothing.
    device_.read.bindFunction(&QFDummyDevice::read);
    device_.debugRead.bindFunction(&QFDummyDevice::read);
    device_.write.bindFunction(&QFDummyDevice::write);
    device_.debugWrite.bindFunction(&QFDummyDevice::write);
    slave_->device.connectTo(device_);
    slave_->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
}

QFDummyDevice::~QFDummyDevice() = default;

pv::Tx_Result QFDummyDevice::read(pv::ReadTransaction t) { return zeros(t); }

// The data is dropped and the write still reports OK.
pv::Tx_Result QFDummyDevice::write(pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); }

QFFilterUnit::QFFilterUnit(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("QFFilterUnit", name, context, params, unitProperties()) {
    // The unit's debug view lists no registers at all.
    omitExtendedFeaturesRegister();
    // The unit takes no parameters, nor does its mapper.
    mapper_ = adoptChild("BusMapper", new pv::PVBusMapper(childInstanceName("BusMapper"), context, 1, 64, {}));
    finishControl();
    dummy_ = std::make_unique<QFDummyDevice>(getHierarchicalName() + ".apbslave", context);

    mapperControl_.remap.bindFunction([this](pv::RemapRequest& r) { return remap(r); });
    control.setConfig.bindFunction([this](bool a, bool b, unsigned c) { setConfig(a, b, c); });
    publishPort("control", &control);
    publishPort("pvbus_s", &pvbus_s);
    publishPort("pvbus_m", &pvbus_m);
    pvbus_s.connectTo(mapper_->findPort("pvbus_s"));
    // The cast holds because mapper_ was created above as a PVBusMapper.
    auto* mapper = static_cast<pv::PVBusMapper*>(mapper_);
    mapper->masterPort(0).connectTo(pvbus_m);
    // Port 1 is the number remap passes as refusedOk, so these two must change together.
    mapper->masterPort(1).connectTo(dummy_->slave().pvbus_s);
    mapper_->findPort("control").connectTo(mapperControl_);
    reapplyParameters();
}

QFFilterUnit::~QFFilterUnit() = default;

uint32_t QFFilterUnit::remap(pv::RemapRequest& request) { return QFFilter::decide(control, request, config_, 1, group_); }

// The word is stored before the revoke, so a request that is decided again sees the new one.
void QFFilterUnit::setConfig(bool flag1, bool flag2, uint32_t config) {
    flag1_ = flag1;
    flag2_ = flag2;
    config_ = config;
    group_.revokeAll();
}

void QFFilterUnit::clearConfig() {
    flag1_ = flag2_ = false;
    // Until the next setConfig, the control port's abort flag chooses the sink for refusals.
    config_ = QFFilter::kNoConfig;
    group_.revokeAll();
}

std::unique_ptr<mfw::HUVEBase> QFFilterUnit::createDebugObject() {
    return std::make_unique<QFFilterUnitHUVE>(getName(), context());
}

void QFFilterUnit::initCode() {
    // Configuration is dropped before init is forwarded, so no word from an earlier run outlives
    // it.
    clearConfig();
    forwardInit();
}

} // namespace Quorvel_Top_NMS

class QFFilterUnitComponentFactory : public gen::ComponentFactoryClass<Quorvel_Top_NMS::QFFilterUnit> {
public:
    QFFilterUnitComponentFactory() : gen::ComponentFactoryClass<Quorvel_Top_NMS::QFFilterUnit>("QFFilterUnit") {}
};
mfw::ComponentFactory* makeQFFilterUnitComponentFactory() { return new QFFilterUnitComponentFactory(); }
// linkAll takes this function's address, which pulls in this object file and with it the static
// registration below.
mfw::ComponentFactory* new_QFFilterUnit_ComponentFactoryClass() { return makeQFFilterUnitComponentFactory(); }
static gen::ComponentFactoryRegistration gQFFilterUnitRegistration("QFFilterUnit", &makeQFFilterUnitComponentFactory);
