// pvbusslave_t: the slave-side device adaptor. A device publishes it as its slave port; an
// internal bus slave behind it serves memory and hands device-mode accesses to the device
// with the port index. With a router, the device decides per page where accesses go.
#pragma once

#include "pv/bus_mapper.h"
#include "pv/bus_ports.h"
#include "pv/bus_slave.h"
#include "pv/dvm_node.h"
#include "pv/master_adaptor.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mfw {
class Component;
class SimulationContext;
} // namespace mfw

namespace pv {

class pvbusslave_t : public Bus {
public:
    class device_if {
    public:
        virtual ~device_if() = default;
        virtual Tx_Result read(uint32_t portIndex, ReadTransaction t) = 0;
        virtual Tx_Result write(uint32_t portIndex, WriteTransaction t) = 0;
        virtual Tx_Result debugRead(uint32_t portIndex, ReadTransaction t) = 0;
        virtual Tx_Result debugWrite(uint32_t portIndex, WriteTransaction t) = 0;
        // 0 the internal slave, 1..63 router port n (getRouterMasterPort(n - 1)),
        // 0xFFFFFFFE complete with OK, anything else complete with ABORT.
        virtual uint32_t remapPage(uint32_t portIndex, TransactionAttributes* attributes, uint64_t pageBase,
                                   bool isRead) = 0;
        virtual uint32_t remap(uint32_t portIndex, RemapRequest& r) {
            return remapPage(portIndex, r.attributes, r.address & ~uint64_t(0xFFF), r.isRead);
        }
    };
    class dvm_node_t : public DVMNodeSimpleImpl {
    public:
        explicit dvm_node_t(pvbusslave_t* owner) : DVMNodeSimpleImpl("Unknown"), owner(owner) {}
        DVM::error_response_t handleMessageFromUpstream(DVMNode* sender, int arcId,
                                                                  DVM::Message* m) override;
        pvbusslave_t* owner;
        std::vector<bool> sendTargets;
    };

    pvbusslave_t();
    ~pvbusslave_t() override;
    pvbusslave_t(const pvbusslave_t&) = delete;
    pvbusslave_t& operator=(const pvbusslave_t&) = delete;

    void initialise(mfw::SimulationContext* context, uint32_t portIndex, const std::string& name, uint64_t size,
                    device_if* device, AdaptorOwner owner, bool withRouter, const slave_config_t& options);
    void initialiseWithDVM(mfw::SimulationContext* context, uint32_t portIndex, const std::string& name,
                           uint64_t size, device_if* device, pvbusmaster_t::dvm_receiver_if* receiver,
                           AdaptorOwner owner, const slave_config_t& options);

    // The port standing for router master port i + 1, made on first use and kept. For an
    // adaptor without a router or i of 63 or more the look-up fails ("findPort() failed") and
    // the port leads nowhere: connecting it does nothing.
    Bus* getRouterMasterPort(uint32_t i);
    bool sendDVMMessageUpstream(DVM::Message* message);
    // Refreshes the send targets and lists the downstream nodes on the standard output.
    void discoverDVMNodes();

    Device device;
    BusSlaveControl control;
    PVBusMapperControl mapperControl;
    BusSlave* internalSlave() const { return slave_; }
    PVBusMapper* router() const { return router_; }
    dvm_node_t* dvmNode() const { return node_.get(); }
    uint32_t portIndex() const { return portIndex_; }

private:
    PVBusMapper* router_ = nullptr;
    BusSlave* slave_ = nullptr;
    bool ownsComponents_ = false;
    std::map<uint32_t, std::unique_ptr<Bus>> routerPorts_;
    uint32_t portIndex_ = 0;
    device_if* device_ = nullptr;
    pvbusmaster_t::dvm_receiver_if* receiver_ = nullptr;
    std::unique_ptr<dvm_node_t> node_;
    Bus inner_; // the slave's (or router's) side of the pass-through
};

} // namespace pv
