// pvbusmaster_t: the master-side device adaptor. A device publishes it as its master port;
// behind it an internal bus master (optionally followed by a bus logger) issues the device's
// accesses. Snoops and DVM messages from downstream reach the device with the port index.
#pragma once

#include "pv/bus_master.h"
#include "pv/bus_ports.h"
#include "pv/dvm_node.h"
#include "pv/random_context_generator.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mfw {
class Component;
class ComponentBase;
class SimulationContext;
} // namespace mfw

namespace pv {

class PVBusLogger;

// The component an adaptor's inner components belong to: they are named in its scope and become
// its children. None (null) leaves them to the adaptor.
class AdaptorOwner {
public:
    using Adopt = std::function<void(const std::string& instance, mfw::ComponentBase* child)>;
    AdaptorOwner(std::nullptr_t) {}
    // A hand-written component: each becomes its child.
    AdaptorOwner(mfw::Component* owner);
    // Any other component: `adopt` takes each in under its instance name.
    AdaptorOwner(const mfw::ComponentBase* owner, Adopt adopt) : owner_(owner), adopt_(std::move(adopt)) {}
    explicit operator bool() const { return owner_ != nullptr; }
    // "owner:instance", or the instance alone without an owner.
    std::string scoped(const std::string& instance) const;
    void adopt(const std::string& instance, mfw::ComponentBase* child) const {
        if (adopt_) adopt_(instance, child);
    }

private:
    const mfw::ComponentBase* owner_ = nullptr;
    Adopt adopt_;
};

class pvbusmaster_t : public Bus {
public:
    class device_if {
    public:
        virtual ~device_if() = default;
        virtual void aceSnoopRequest(uint32_t portIndex, ACE::SnoopRequest* request) = 0;
        virtual void debugACESnoopRequest(uint32_t portIndex, ACE::SnoopRequest* request) = 0;
    };
    class dvm_receiver_if {
    public:
        virtual ~dvm_receiver_if() = default;
        virtual bool handleDVMMessage(uint32_t portIndex, DVM::Message* message) = 0;
    };
    class dvm_node_t : public DVMNodeSimpleImpl {
    public:
        explicit dvm_node_t(pvbusmaster_t* owner) : DVMNodeSimpleImpl("Unknown"), owner(owner) {}
        DVM::error_response_t handleMessageFromDownstream(DVMNode* sender, int arcId,
                                                                  DVM::Message* m) override;
        pvbusmaster_t* owner;
        std::vector<bool> sendTargets;
    };

    pvbusmaster_t();
    ~pvbusmaster_t() override;
    pvbusmaster_t(const pvbusmaster_t&) = delete;
    pvbusmaster_t& operator=(const pvbusmaster_t&) = delete;

    void initialise(uint32_t portIndex, const std::string& name, AdaptorOwner owner,
                    mfw::SimulationContext* loggerContext, device_if* device, bool withLogger);
    void initialiseWithoutLogger(uint32_t portIndex, const std::string& name, AdaptorOwner owner,
                                 device_if* device) {
        initialise(portIndex, name, owner, nullptr, device, false);
    }
    void initialiseWithDVM(uint32_t portIndex, const std::string& name, AdaptorOwner owner,
                           mfw::SimulationContext* loggerContext, device_if* device, dvm_receiver_if* receiver,
                           bool withLogger);
    void initialiseWithDVMWithoutLogger(uint32_t portIndex, const std::string& name, AdaptorOwner owner,
                                        device_if* device, dvm_receiver_if* receiver) {
        initialiseWithDVM(portIndex, name, owner, nullptr, device, receiver, false);
    }

    void discoverDVMNodes();
    bool sendDVMMessageDownstream(DVM::Message* message);
    // Routes that bypass the device and leave through this port also hear of a change of the
    // map beyond it: `upstream` (the slave side of such a route) is told after the own master.
    void addBusMapListener(Bus& upstream) { listeners_.push_back(&upstream); }

    // The adaptor's own random-context generator.
    void setHint(int32_t hint) {
        if (generator_) generator_->setHint(hint);
    }
    Tx_Result read(const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a, AccessContext& c,
                   bool* direct) {
        return generator_ ? generator_->read(t, o, a, c, direct) : Tx_Result(Tx_Result::ABORT);
    }
    Tx_Result write(const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a, const AccessContext& c,
                    bool* direct) {
        return generator_ ? generator_->write(t, o, a, c, direct) : Tx_Result(Tx_Result::ABORT);
    }

    TransactionMasterControl control;
    uint32_t portIndex() const { return portIndex_; }
    BusMaster* internalMaster() const { return master_; }
    PVBusLogger* logger() const { return logger_; }
    dvm_node_t* dvmNode() const { return node_.get(); }
    RandomContextTransactionGenerator* generator() const { return generator_; }

private:
    void mapChanged(uint64_t base, uint64_t size);

    RandomContextTransactionGenerator* generator_ = nullptr;
    uint32_t portIndex_ = 0;
    device_if* device_ = nullptr;
    dvm_receiver_if* receiver_ = nullptr;
    std::unique_ptr<dvm_node_t> node_;
    BusMaster* master_ = nullptr;
    PVBusLogger* logger_ = nullptr;
    bool ownsComponents_ = false;
    std::unique_ptr<Bus> feed_;
    Bus inner_; // the internal master's side of the pass-through
    std::vector<Bus*> listeners_;
};

} // namespace pv
