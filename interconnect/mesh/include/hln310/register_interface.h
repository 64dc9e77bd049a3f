// The mesh's configuration space as target software reaches it: a bus slave whose accesses
// become register reads and writes of the node that owns the offset, with the seven
// register-access trace events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hln310/component_base.h"
#include "mfw/component.h"
#include "mfw/huve_interface.h"
#include "mfw/trace_source.h"
#include "pv/bus_ports.h"
#include "pv/bus_slave.h"
#include "pv/transaction.h"

namespace HLN310Interconnect {

class RegisterHandlerBase;

// The mesh's child "RegisterInterface": its port "pvbus_s" is its child "bus_slave"'s.
class simple_register_interface : public mfw::Component {
public:
    // A node's register bank (not the framework's component base).
    using NodeBank = HLN310Interconnect::ComponentBase;
    using RegisterSlot = NodeBank::Slot;
    using RegName = trace_fixed_length_string<40>;
    struct write_trace_t : trace_source_t<void(uint32_t, uint64_t, uint64_t, bool, RegName)> {
        void defineFields() override;
    };
    struct read_trace_t : trace_source_t<void(uint32_t, uint64_t, bool, RegName)> {
        void defineFields() override;
    };
    struct trace_write_read_only_t : trace_source_t<void(uint32_t, uint64_t, RegName)> {
        void defineFields() override;
    };
    struct trace_read_write_only_t : trace_source_t<void(uint32_t, RegName)> {
        void defineFields() override;
    };
    struct trace_write_reserved_t : trace_source_t<void(uint32_t, uint64_t)> {
        void defineFields() override;
    };
    struct trace_read_reserved_t : trace_source_t<void(uint32_t)> {
        void defineFields() override;
    };
    struct trace_nsaccess_to_secure_register_t : trace_source_t<void(uint32_t)> {
        void defineFields() override;
    };

    // Without its bus side until attachBusSlave.
    simple_register_interface(const std::string& name, mfw::SimulationContext* context,
                              const RegisterHandlerBase& handler);
    // With its bus side: spaceSize, the configuration space, a power of two (64 or 256 MiB).
    simple_register_interface(const std::string& name, mfw::SimulationContext* context,
                              const RegisterHandlerBase& handler, uint32_t spaceSize);
    ~simple_register_interface() override;

    // Makes the bus slave "bus_slave" of spaceSize bytes and binds its four behaviours; once.
    void attachBusSlave(mfw::SimulationContext* context, uint32_t spaceSize);
    // The post-write notification of node registers that need no reaction: nothing.
    void ignoreRegisterWrite(uint32_t) {}

    // Where requests to the configuration space come in.
    pv::Bus& busInput() { return slave_->pvbus_s; }

    bool readRegisterAccess(const RegisterAccess& access, pv::ReadTransaction& tx);
    bool writeRegisterAccess(const RegisterAccess& access, const pv::WriteTransaction& tx);
    // Every register of a bank back to its reset value, security as defined.
    static void resetBank(NodeBank& bank);
    // One debugger register group for a bank, each register once under its key (a 64-bit
    // register under its slot's lower word).
    static void addBankToDebugView(NodeBank& bank, qzs::HUVEInterface& debug, const std::string& group);

    write_trace_t writeTrace;
    read_trace_t readTrace;
    trace_write_read_only_t writeReadOnlyTrace;
    trace_read_write_only_t readWriteOnlyTrace;
    trace_write_reserved_t writeReservedTrace;
    trace_read_reserved_t readReservedTrace;
    trace_nsaccess_to_secure_register_t nonSecureTrace;

private:
    RegisterAccess accessOf(const pv::TransactionBase& tx, bool read) const;
    // The register an access reaches once the reserved and security checks pass; null when
    // refused (reserved runs for an offset without a register).
    template <class Reserved>
    Register* reach(const RegisterAccess& a, Reserved&& reserved);
    pv::Tx_Result busRead(pv::ReadTransaction& tx, bool debug);
    pv::Tx_Result busWrite(const pv::WriteTransaction& tx, bool debug);

    std::string slaveName_;
    std::unique_ptr<pv::BusSlave> slave_;
    pv::Device device;
    // The handler's table finds the register of every access, so a derived handler's look-up is used.
    const RegisterHandlerBase* handler;
    uint32_t spaceSize = 0;
};

} // namespace HLN310Interconnect
