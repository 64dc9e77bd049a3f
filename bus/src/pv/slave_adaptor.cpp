/*
 * Joins a device's read, write and remap callbacks to a bus slave, optionally through a router,
 * and optionally takes part in DVM messaging. Initialisation creates the slave, binds the device
 * functions and chains the incoming bus through inner_ to the slave, directly or by way of the
 * router. DVM discovery comes after initialisation and fills the node's send targets, which
 * upstream messages then use. The port index given at initialisation is passed to the device and
 * the receiver on each call, so one object can serve many ports.
 */
#include "pv/slave_adaptor.h"

#include "mfw/component.h"
#include "pv/metadata_controller.h"

#include <iostream>

namespace pv {

// A missing receiver and a receiver that refuses the message both come back as DVM::error.
DVM::error_response_t pvbusslave_t::dvm_node_t::handleMessageFromUpstream(DVMNode*, int, DVM::Message* m) {
    return owner->receiver_ && owner->receiver_->handleDVMMessage(owner->portIndex_, m) ? DVM::ok : DVM::error;
}

pvbusslave_t::pvbusslave_t() = default;

pvbusslave_t::~pvbusslave_t() {
    routerPorts_.clear();
    node_.reset();
    if (ownsComponents_) {
        // A router or slave made without an owner belongs to the adaptor.
        delete router_;
        delete slave_;
    }
}

// The node must exist before initialise runs, which hooks up downstream discovery only when node_
// is set. Without a receiver this is a plain initialise with no router.
void pvbusslave_t::initialiseWithDVM(mfw::SimulationContext* context, uint32_t portIndex, const std::string& name,
                                     uint64_t size, device_if* device, pvbusmaster_t::dvm_receiver_if* receiver,
                                     AdaptorOwner owner, const slave_config_t& options) {
    if (receiver) {
        receiver_ = receiver;
        node_ = std::make_unique<dvm_node_t>(this);
    }
    initialise(context, portIndex, name, size, device, owner, false, options);
}

void pvbusslave_t::initialise(mfw::SimulationContext* context, uint32_t portIndex, const std::string& name,
                              uint64_t size, device_if* device, AdaptorOwner owner, bool withRouter,
                              const slave_config_t& options) {
    // For name "bus" and port 3 the slave is called "bus[3]" and its router "bus[3]_router".
    const std::string base = name + "[" + std::to_string(portIndex) + "]";
    portIndex_ = portIndex;
    device_ = device;
    auto scoped = [&owner](const std::string& n) { return owner.scoped(n); };
    slave_ = BusSlave::create(scoped(base), context, size, options.access_width);
    if (owner)
        owner.adopt(base, slave_);
    else
        ownsComponents_ = true;
    // The bound functions capture this and read device_ and portIndex_ at call time, so the
    // adaptor must stay at its address and the device must outlive the traffic.
    this->device.read.bindFunction([this](ReadTransaction t) { return device_->read(portIndex_, t); });
    this->device.write.bindFunction([this](WriteTransaction t) { return device_->write(portIndex_, t); });
    this->device.debugRead.bindFunction([this](ReadTransaction t) { return device_->debugRead(portIndex_, t); });
    this->device.debugWrite.bindFunction([this](WriteTransaction t) { return device_->debugWrite(portIndex_, t); });
    slave_->device.connectTo(this->device);
    control.connectTo(slave_->control);
    passBusThrough(*this, inner_);
    if (withRouter) {
        router_ = new PVBusMapper(scoped(base + "_router"), nullptr, 1, 64, mfw::Params());
        if (owner) owner.adopt(base + "_router", router_);
        router_->control.connectTo(mapperControl);
        mapperControl.remap.bindFunction([this](RemapRequest& r) { return device_->remap(portIndex_, r); });
        inner_.connectTo(router_->slavePort(0));
        router_->masterPort(0).connectTo(slave_->pvbus_s);
    } else {
        inner_.connectTo(slave_->pvbus_s);
    }
    if (node_) {
        DVMArcRecord* arc = node_->getArcRecord(-1);
        discoverDownstreamChildDVMNodes.bindFunction(
            [arc](DVM::DownstreamVisitor* v) { arc->acceptDownstreamVisitor(v); });
    }
    if (!control.configure.isUnbound()) {
        // configure takes a pointer to a mutable config, so it gets a local copy that lives only
        // for this call.
        slave_config_t copy = options;
        control.configure(&copy);
    }
}

// Router master port 0 already feeds the slave, so index i means router port i + 1: index 0 gives
// port 1. The Bus is kept in routerPorts_, which owns it; asking again returns the same one
// without a second connection or error report.
Bus* pvbusslave_t::getRouterMasterPort(uint32_t i) {
    auto it = routerPorts_.find(i);
    if (it != routerPorts_.end() && it->second) return it->second.get();
    Bus* port = (routerPorts_[i] = std::make_unique<Bus>()).get();
    if (router_ && i + 1 < router_->masterPortCount()) {
        router_->masterPort(i + 1).connectTo(*port);
    } else if (router_) {
        // The router's own look-up reports the missing port with the ports it has; the port
        // handed back then leads nowhere, so connecting it does nothing.
        router_->findPortArrayElement("pvbus_m", int(i + 1));
    } else {
        std::cerr << "findPort() failed: pvbus_m[" << (i + 1) << "] (no router)\n";
    }
    return port;
}

// Having no target counts as success, while having no DVM node is a failure.
bool pvbusslave_t::sendDVMMessageUpstream(DVM::Message* m) {
    if (!node_) return false;
    if (node_->sendTargets.empty()) return true;
    return node_->sendMessageUpstream(m, node_->sendTargets, nullptr) == DVM::ok;
}

void pvbusslave_t::discoverDVMNodes() {
    if (!node_) return;
    if (!discoverUpstreamParentDVMNodes.isUnbound()) {
        // Ports 32 apart share a visit bit: 1 and 33 both give mask 2.
        const uint32_t mask = uint32_t(1) << (portIndex_ % 32);
        auto visit = node_->beginVisit(mask, int(portIndex_));
        try {
            discoverUpstreamParentDVMNodes(visit.first);
            node_->endVisit(mask);
        } catch (DVM::potential_infiniteness_exception& e) {
            e.nodes.push_back(node_.get());
            // endVisit has to run on every way out. Its result decides here whether the exception,
            // now also naming this node, goes on to the caller or is printed and discovery
            // continues.
            if (node_->endVisit(mask)) throw;
            e.printNodes(std::cerr);
        } catch (...) {
            node_->endVisit(mask);
            throw;
        }
    }
    node_->sendTargets = node_->getReachableNodes(true);
    bool any = false;
    for (bool b : node_->sendTargets) any |= b;
    // An all-false vector is emptied so that the empty() test in sendDVMMessageUpstream recognises
    // it.
    if (!any) node_->sendTargets.clear();
    const std::vector<bool> down = node_->getReachableNodes(false);
    for (std::size_t j = 0; j < down.size(); ++j)
        if (down[j])
            std::cout << "pvbusslave_t: ===================  port_index " << portIndex_ << " : item " << j
                      << " -> 1\n";
}

} // namespace pv
