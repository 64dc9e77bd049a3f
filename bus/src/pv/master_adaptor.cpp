/*
 * Places a BusMaster, and a PVBusLogger if asked for, behind a device's port. Requests run from
 * the master through the logger, when there is one, into inner_ and out through the adaptor
 * itself, while snoops, map changes and DVM messages come back the other way. The DVM node must
 * exist before initialise runs, and discoverDVMNodes works out the targets that
 * sendDVMMessageDownstream later uses.
 */
#include "pv/master_adaptor.h"

#include "mfw/component.h"
#include "pv/bus_logger.h"
#include "pv/metadata_controller.h"

#include <iostream>

namespace pv {

AdaptorOwner::AdaptorOwner(mfw::Component* owner)
    : owner_(owner), adopt_([owner](const std::string&, mfw::ComponentBase* child) { owner->addChild(child); }) {}

std::string AdaptorOwner::scoped(const std::string& instance) const {
    return owner_ ? owner_->makeScopedName(instance) : instance;
}

// A missing receiver and a receiver that returns false both come back as DVM::error.
DVM::error_response_t pvbusmaster_t::dvm_node_t::handleMessageFromDownstream(DVMNode*, int, DVM::Message* m) {
    return owner->receiver_ && owner->receiver_->handleDVMMessage(owner->portIndex_, m) ? DVM::ok : DVM::error;
}

pvbusmaster_t::pvbusmaster_t() = default;

pvbusmaster_t::~pvbusmaster_t() {
    // The generator was created through control, which is connected to the master, so it goes
    // before the master does. Logger and master are deleted here just when no owner adopted them.
    delete generator_;
    generator_ = nullptr;
    node_.reset();
    if (ownsComponents_) {
        delete logger_;
        delete master_;
    }
    feed_.reset();
}

void pvbusmaster_t::initialiseWithDVM(uint32_t portIndex, const std::string& name, AdaptorOwner owner,
                                      mfw::SimulationContext* loggerContext, device_if* device,
                                      dvm_receiver_if* receiver, bool withLogger) {
    if (receiver) {
        receiver_ = receiver;
        // Created ahead of initialise, which binds upstream discovery only if node_ is already
        // set.
        node_ = std::make_unique<dvm_node_t>(this);
    }
    initialise(portIndex, name, owner, loggerContext, device, withLogger);
}

void pvbusmaster_t::initialise(uint32_t portIndex, const std::string& name, AdaptorOwner owner,
                               mfw::SimulationContext* loggerContext, device_if* device, bool withLogger) {
    portIndex_ = portIndex;
    device_ = device;
    const std::string component = name + "[" + std::to_string(portIndex) + "].pvbusmaster";
    const std::string instance = owner.scoped(component);
    master_ = new BusMaster(instance, nullptr);
    if (withLogger) logger_ = new PVBusLogger(instance, loggerContext, mfw::Params());
    if (owner) {
        owner.adopt(component, master_);
        if (logger_) owner.adopt(component, logger_);
    } else {
        ownsComponents_ = true;
    }
    control.connectTo(master_->control);
    // The adaptor is the device's port: the master's traffic leaves through it.
    passBusThrough(inner_, *this, false);
    busMapChanged.bindImplementation<&pvbusmaster_t::mapChanged>(this);
    if (logger_) {
        // A second way into the logger's input, beside the master's own connection.
        feed_ = std::make_unique<Bus>();
        feed_->connectTo(logger_->pvbus_s);
        master_->pvbus_m.connectTo(logger_->pvbus_s);
        logger_->pvbus_m.connectTo(inner_);
    } else {
        master_->pvbus_m.connectTo(inner_);
    }
    if (node_) {
        DVMArcRecord* arc = node_->getArcRecord(-1);
        discoverUpstreamParentDVMNodes.bindFunction([arc](DVM::UpstreamVisitor* v) { arc->acceptUpstreamVisitor(v); });
    }
    if (device) {
        aceSnoopRequest.bindFunction([this](ACE::SnoopRequest* q) { device_->aceSnoopRequest(portIndex_, q); });
        debugACESnoopRequest.bindFunction(
            [this](ACE::SnoopRequest* q) { device_->debugACESnoopRequest(portIndex_, q); });
    }
    generator_ = control.createRandomContextTransactionGenerator();
    setHint(1000);
}

void pvbusmaster_t::mapChanged(uint64_t base, uint64_t size) {
    if (!inner_.busMapChanged.isUnbound()) inner_.busMapChanged(base, size);
    for (Bus* b : listeners_)
        if (!b->busMapChanged.isUnbound()) b->busMapChanged(base, size);
}

void pvbusmaster_t::discoverDVMNodes() {
    if (!node_) return;
    if (!discoverDownstreamChildDVMNodes.isUnbound()) {
        // The modulo keeps the shift below 32: port 33 gives bit 1, so mask 0x2.
        const uint32_t mask = uint32_t(1) << (portIndex_ % 32);
        auto visit = node_->beginDownstreamVisit(mask, int(portIndex_));
        try {
            // Each way out of this call ends the visit with the same mask. On a loop the node adds
            // itself to the path, then rethrows if endDownstreamVisit returns true; otherwise it
            // prints the path and goes on to compute the targets.
            discoverDownstreamChildDVMNodes(visit.first);
            node_->endDownstreamVisit(mask);
        } catch (DVM::potential_infiniteness_exception& e) {
            e.nodes.push_back(node_.get());
            if (node_->endDownstreamVisit(mask)) throw;
            e.printNodes(std::cerr);
        } catch (...) {
            node_->endDownstreamVisit(mask);
            throw;
        }
    }
    node_->sendTargets = node_->getReachableNodes(false);
    bool any = false;
    for (bool b : node_->sendTargets) any |= b;
    // A list of nothing but false, such as {false, false}, becomes empty, which
    // sendDVMMessageDownstream takes as nobody to send to.
    if (!any) node_->sendTargets.clear();
}

bool pvbusmaster_t::sendDVMMessageDownstream(DVM::Message* m) {
    if (!node_) return false;
    // Having no target counts as success, whereas having no node at all counts as failure.
    if (node_->sendTargets.empty()) return true;
    return node_->sendMessageDownstream(m, node_->sendTargets, nullptr) == DVM::ok;
}

} // namespace pv
