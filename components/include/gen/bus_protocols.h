// Generated port classes of the bus framework's protocols. Each binds by name to the bus
// framework's own port class of the same protocol (pv::Bus, pv::Device, pv::BusSlaveControl,
// pv::TransactionMasterControl, pv::PVBusMapperControl).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "gen/port_class.h"
#include "pv/bus_mapper.h"
#include "pv/bus_ports.h"
#include "pv/dvm_message.h"
#include "pv/remap.h"
#include "pv/transaction.h"
#include "pv/transaction_attributes.h"

#define GEN_PVBUS_ACCESS_BEHAVIOURS(X, P)                                                             \
    X(P, Slave, ::pv::Tx_Result, read, (::pv::ReadTransaction t), (t))                                \
    X(P, Slave, ::pv::Tx_Result, write, (::pv::WriteTransaction t), (t))                              \
    X(P, Slave, ::pv::Tx_Result, debugRead, (::pv::ReadTransaction t), (t))                           \
    X(P, Slave, ::pv::Tx_Result, debugWrite, (::pv::WriteTransaction t), (t))

// "QEV::pv.PVBus"
#define GEN_PVBUS_PROTOCOL(X, P)                                                                      \
    GEN_PVBUS_ACCESS_BEHAVIOURS(X, P)                                                                 \
    X(P, Master, void, busMapChanged, (unsigned long low, unsigned long high), (low, high))           \
    X(P, Slave, void, discoverDownstreamChildDVMNodes, (::DVM::DownstreamVisitor * v), (v))           \
    X(P, Master, void, discoverUpstreamParentDVMNodes, (::DVM::UpstreamVisitor * v), (v))             \
    X(P, Master, void, aceSnoopRequest, (::ACE::SnoopRequest * r), (r))                               \
    X(P, Master, void, debugACESnoopRequest, (::ACE::SnoopRequest * r), (r))                          \
    X(P, Slave, ::pv::Tx_Result, doReadAccess, (::pv::DownstreamRequest<::pv::AccessRead> * r), (r))  \
    X(P, Slave, ::pv::Tx_Result, doWriteAccess, (::pv::DownstreamRequest<::pv::AccessWrite> * r), (r))

// "QEV::pv.PVDevice" (pv::Device has "revokePrefetch" besides).
#define GEN_PVDEVICE_PROTOCOL(X, P) GEN_PVBUS_ACCESS_BEHAVIOURS(X, P)

#define GEN_PVBUS_SLAVE_CONTROL_PROTOCOL(X, P)                                                        \
    X(P, Slave, void, setFillPattern, (unsigned int fill1, unsigned int fill2), (fill1, fill2))       \
    X(P, Slave, void, setAccess,                                                                      \
      (unsigned long base, unsigned long top, ::pv::accessType type, ::pv::accessMode mode),          \
      (base, top, type, mode))                                                                        \
    X(P, Slave, const unsigned char*, getReadStorage, (unsigned long address, unsigned long* limit),  \
      (address, limit))                                                                               \
    X(P, Slave, unsigned char*, getWriteStorage, (unsigned long address, unsigned long* limit),       \
      (address, limit))                                                                               \
    X(P, Slave, unsigned int, getRegionIterHandle, (), ())                                            \
    X(P, Slave, bool, getNextRegionInfo, (unsigned int handle, ::pv::PVBusSlaveRegionInfo * info),    \
      (handle, info))                                                                                 \
    X(P, Slave, void, closeRegionIterHandle, (unsigned int handle), (handle))                         \
    X(P, Slave, void, provideReadStorage, (unsigned long base, unsigned long top, const unsigned char* s), \
      (base, top, s))                                                                                 \
    X(P, Slave, void, provideReadStorageEx,                                                           \
      (unsigned long base, unsigned long top, const unsigned char* s, double v), (base, top, s, v))   \
    X(P, Slave, void, provideWriteStorage, (unsigned long base, unsigned long top, unsigned char* s), \
      (base, top, s))                                                                                 \
    X(P, Slave, void, provideWriteStorageEx, (unsigned long base, unsigned long top, unsigned char* s, double v), \
      (base, top, s, v))                                                                              \
    X(P, Slave, void, provideReadWriteStorage, (unsigned long base, unsigned long top, unsigned char* s), \
      (base, top, s))                                                                                 \
    X(P, Slave, void, provideReadWriteStorageEx,                                                      \
      (unsigned long base, unsigned long top, unsigned char* s, double v1, double v2), (base, top, s, v1, v2)) \
    X(P, Slave, void, configure, (::pv::slave_config_t * config), (config))                           \
    X(P, Slave, void, reset, (), ())

#define GEN_PVTRANSACTION_MASTER_PROTOCOL(X, P)                                                       \
    X(P, Slave, ::pv::TransactionGenerator*, createTransactionGenerator, (), ())                      \
    X(P, Slave, ::pv::StreamingTransactionGenerator*, createStreamingTransactionGenerator, (), ())    \
    X(P, Slave, ::pv::RandomContextTransactionGenerator*, createRandomContextTransactionGenerator, (), ()) \
    X(P, Slave, void, reset, (), ())

// Kinds as pv::PVBusMapperControl has them, so the two bind; that class has
// "sendDVMMessage" and "injectSnoopRequestOnUpstreamPort" besides.
#define GEN_PVBUS_MAPPER_CONTROL_PROTOCOL(X, P)                                                       \
    X(P, Slave, unsigned int, remap, (::pv::RemapRequest & request), (request))                       \
    X(P, Master, void, allBusMapChanging, (), ())                                                     \
    X(P, Slave, ::DVM::error_response_t, handleDownstreamDVMMessageFromUpstream,                      \
      (unsigned int arc, void* from, ::DVM::Message* m), (arc, from, m))                              \
    X(P, Slave, ::DVM::error_response_t, handleUpstreamDVMMessageFromDownstream,                      \
      (unsigned int arc, void* from, ::DVM::Message* m), (arc, from, m))                              \
    X(P, Master, bool, getDVMNodesCanSendTo,                                                          \
      (std::vector<::pv::DVMNodeRecord> & upstream, std::vector<::pv::DVMNodeRecord> & downstream),   \
      (upstream, downstream))                                                                         \
    X(P, Master, void*, getMyArcIdentifier, (), ())                                                   \
    X(P, Master, void, printDVMNodes, (std::ostream & os, const std::string& prefix), (os, prefix))   \
    X(P, Slave, void, handleSnoopRequest, (::ACE::SnoopRequest * r, bool debug), (r, debug))          \
    X(P, Master, void, injectSnoopRequest, (::ACE::SnoopRequest * r, bool debug), (r, debug))         \
    X(P, Master, void, reset, (), ())

// Security filter control: "checkPermission" (attributes, page base, is-read, remap request,
// out flag) answers whether an access is permitted.
#define GEN_QFFILTER_CONTROL_PROTOCOL(X, P)                                                           \
    X(P, Slave, bool, checkPermission,                                                                \
      (const ::pv::TransactionAttributes* attributes, unsigned long pageBase, bool isRead,            \
       ::pv::RemapRequest& request, bool& flag),                                                      \
      (attributes, pageBase, isRead, request, flag))                                                  \
    X(P, Slave, bool, isEnabled, (), ())                                                              \
    X(P, Slave, bool, isSecureSlave, (), ())                                                          \
    X(P, Master, void, setConfig, (bool a, bool b, unsigned int n), (a, b, n))

// A system MMU learns a transaction's stream identity from its attributes: for the MMU's input
// port, whether it is Non-secure, its StreamID and its SubstreamID (0xFFFFFFFF when none).
#define GEN_SMMUV3_IDENTIFY_PROTOCOL(X, P)                                                            \
    X(P, Slave, void, identify,                                                                       \
      (unsigned int portIndex, const ::pv::TransactionAttributes* attributes, bool* nonSecure,        \
       unsigned int* streamId, unsigned int* substreamId),                                            \
      (portIndex, attributes, nonSecure, streamId, substreamId))

namespace smmuv3 {
struct validation_ifs;
}
// A validation harness's way into a system MMU: a bag of signal names, the interfaces it
// exchanges with the MMU, and the MMU's parameter report.
#define GEN_SMMUV3_VALIDATION_PROTOCOL(X, P)                                                          \
    X(P, Slave, void, validation_bag_of_signals, (const std::string& signals), (signals))             \
    X(P, Slave, void, fill_out_ifs, (::smmuv3::validation_ifs * ifs), (ifs))                          \
    X(P, Slave, void, print_out_parameters, (std::ostream & os), (os))

#define GEN_PVBUS_SLAVE_CONTROL_DEFAULTS                                                              \
    /* Default bodies: the plain forms reach the Ex forms with 0.0. */                                \
    void defaultProvideReadStorage(unsigned long base, unsigned long top, const unsigned char* s);     \
    void defaultProvideWriteStorage(unsigned long base, unsigned long top, unsigned char* s);          \
    void defaultProvideReadWriteStorage(unsigned long base, unsigned long top, unsigned char* s);      \
                                                                                                      \
private:                                                                                              \
    void bindDefaultBodies();

GEN_PORT_CLASS(PVBus, GEN_PVBUS_PROTOCOL, )
GEN_PORT_CLASS(PVDevice, GEN_PVDEVICE_PROTOCOL, )
GEN_PORT_CLASS(PVBusSlaveControl, GEN_PVBUS_SLAVE_CONTROL_PROTOCOL, GEN_PVBUS_SLAVE_CONTROL_DEFAULTS)
GEN_PORT_CLASS(PVTransactionMaster, GEN_PVTRANSACTION_MASTER_PROTOCOL, )
GEN_PORT_CLASS(PVBusMapperControl, GEN_PVBUS_MAPPER_CONTROL_PROTOCOL, )
GEN_PORT_CLASS(QFFilterControl, GEN_QFFILTER_CONTROL_PROTOCOL, )
GEN_PORT_CLASS(SMMUv3WRXIdentifyProtocol, GEN_SMMUV3_IDENTIFY_PROTOCOL, )
// fill_out_ifs under the name the product wrapper gives it.
#define GEN_SMMUV3_VALIDATION_EXTRA                                                                   \
    void bind_validation_ifs(::smmuv3::validation_ifs* record) { fill_out_ifs(record); }
GEN_PORT_CLASS(SMMUv3WRXValidationProtocol, GEN_SMMUV3_VALIDATION_PROTOCOL, GEN_SMMUV3_VALIDATION_EXTRA)
