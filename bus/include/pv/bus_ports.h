// The port protocols of the bus framework.
#pragma once

#include "mfw/port.h"
#include "pv/transaction.h"

#include <cstdint>

namespace DVM {
class DownstreamVisitor;
class UpstreamVisitor;
} // namespace DVM

namespace mfw {
template <class T> struct range_t {
    T first;
    T last;
};
} // namespace mfw

namespace pv {

// These generator types are only declared here, so code that calls through or deletes a pointer
// from TransactionMasterControl must include their definitions.
class TransactionGenerator;
class StreamingTransactionGenerator;
class RandomContextTransactionGenerator;
class MemoryPage;
using RevokeTransaction = MemoryPage;

// "QEV::pv.PVBus": the master side connects to the slave side.
class Bus : public mfw::Port {
public:
    Bus();
    mfw::SlaveConnector<Tx_Result(ReadTransaction)> read;
    mfw::SlaveConnector<Tx_Result(WriteTransaction)> write;
    mfw::SlaveConnector<Tx_Result(ReadTransaction)> debugRead;
    mfw::SlaveConnector<Tx_Result(WriteTransaction)> debugWrite;
    // MasterConnector members run against read and write: the slave side calls them and the master
    // side answers.
    mfw::MasterConnector<void(uint64_t, uint64_t)> busMapChanged;
    mfw::SlaveConnector<void(DVM::DownstreamVisitor*)> discoverDownstreamChildDVMNodes;
    mfw::MasterConnector<void(DVM::UpstreamVisitor*)> discoverUpstreamParentDVMNodes;
    mfw::MasterConnector<void(ACE::SnoopRequest*)> aceSnoopRequest;
    mfw::MasterConnector<void(ACE::SnoopRequest*)> debugACESnoopRequest;
    // The request also carries the channel it travels on, so whoever answers can change that route
    // for later accesses, which the plain read and write calls do not offer.
    mfw::SlaveConnector<Tx_Result(DownstreamRequest<AccessRead>*)> doReadAccess;
    mfw::SlaveConnector<Tx_Result(DownstreamRequest<AccessWrite>*)> doWriteAccess;
};

// "QEV::pv.PVDevice": the slave calls the device behind it.
class Device : public mfw::Port {
public:
    Device();
    mfw::SlaveConnector<Tx_Result(ReadTransaction)> read;
    mfw::SlaveConnector<Tx_Result(WriteTransaction)> write;
    mfw::SlaveConnector<Tx_Result(ReadTransaction)> debugRead;
    mfw::SlaveConnector<Tx_Result(WriteTransaction)> debugWrite;
    // Called by the device towards the slave, unlike the four accesses above. RevokeTransaction is
    // another name for MemoryPage, so the first argument is a page.
    mfw::MasterConnector<void(RevokeTransaction*, mfw::range_t<unsigned long>)> revokePrefetch;
};

// Not a bit mask: READ | WRITE gives 1, which is WRITE alone. Pass ACCESSTYPE_READWRITE (2) for
// both directions, and compare values instead of testing bits.
enum accessType : uint32_t { ACCESSTYPE_READ = 0, ACCESSTYPE_WRITE = 1, ACCESSTYPE_READWRITE = 2 };
enum accessMode : uint32_t { ACCESSMODE_MEMORY = 0, ACCESSMODE_DEVICE = 1, ACCESSMODE_ABORT = 2, ACCESSMODE_IGNORE = 3 };

// Half-open: first 0x1000 with end 0x3000 covers 0x2000 bytes, the last at 0x2FFF. The default (0,
// 0) is empty.
struct PVBusSlaveRegionInfo {
    uint64_t first = 0;
    uint64_t end = 0; // exclusive
};

struct slave_config_t {
    uint32_t ace_operation_mask = 0xC5F83F;
    uint8_t forward_service_requests = 0;
    uint8_t far_atomics_at_slave = 0;
    uint8_t forward_probes = 0;
    uint8_t forward_exclusives = 0;
    uint8_t tracked_memory = 0;
    int32_t access_width = 3;

    // Assigns a freshly initialised object, so a new field needs only its own initialiser to be
    // covered here. Call it before the setters, since it also drops the flags they turned on.
    void setDefaults() { *this = slave_config_t(); }
    // Each setter turns on one option; the number is the option's flag position.
    void setFlag4() { forward_service_requests = 1; }
    void setFlag5() { far_atomics_at_slave = 1; }
    void setFlag6() { forward_probes = 1; }
    void setFlag7() { forward_exclusives = 1; }
    void setFlag16() { tracked_memory = 1; }
};

class BusSlaveControl : public mfw::Port {
public:
    BusSlaveControl();
    mfw::SlaveConnector<void(unsigned int, unsigned int)> setFillPattern;
    mfw::SlaveConnector<void(unsigned long, unsigned long, accessType, accessMode)> setAccess;
    mfw::SlaveConnector<const unsigned char*(unsigned long, unsigned long*)> getReadStorage;
    mfw::SlaveConnector<unsigned char*(unsigned long, unsigned long*)> getWriteStorage;
    // A walk takes a handle here, passes it to getNextRegionInfo for one region at a time, and
    // ends with closeRegionIterHandle, since BusSlave keeps a list under each handle.
    mfw::SlaveConnector<unsigned int()> getRegionIterHandle;
    mfw::SlaveConnector<bool(unsigned int, PVBusSlaveRegionInfo*)> getNextRegionInfo;
    mfw::SlaveConnector<void(unsigned int)> closeRegionIterHandle;
    mfw::SlaveConnector<void(unsigned long, unsigned long, const unsigned char*)> provideReadStorage;
    mfw::SlaveConnector<void(unsigned long, unsigned long, const unsigned char*, double)> provideReadStorageEx;
    mfw::SlaveConnector<void(unsigned long, unsigned long, unsigned char*)> provideWriteStorage;
    mfw::SlaveConnector<void(unsigned long, unsigned long, unsigned char*, double)> provideWriteStorageEx;
    mfw::SlaveConnector<void(unsigned long, unsigned long, unsigned char*)> provideReadWriteStorage;
    // The doubles are the read latency, then the write latency. Swapped arguments still compile.
    mfw::SlaveConnector<void(unsigned long, unsigned long, unsigned char*, double, double)> provideReadWriteStorageEx;
    mfw::SlaveConnector<void(slave_config_t*)> configure;
    mfw::SlaveConnector<void()> reset;
};

// Implemented by the decoder, called by its parent.
class AddressMapControl : public mfw::Port {
public:
    AddressMapControl();
    // unmapRange is given a port and no addresses, so a caller that wants to undo a mapping must
    // keep the pointer returned here.
    mfw::SlaveConnector<mfw::Port*(uint64_t, uint64_t, uint64_t, uint64_t)> mapRange;
    mfw::SlaveConnector<void(mfw::Port*)> unmapRange;
    mfw::SlaveConnector<mfw::Port*()> mapDefault;
};

// Implemented by the bus master, called by the device.
class TransactionMasterControl : public mfw::Port {
public:
    TransactionMasterControl();
    mfw::SlaveConnector<TransactionGenerator*()> createTransactionGenerator;
    mfw::SlaveConnector<StreamingTransactionGenerator*()> createStreamingTransactionGenerator;
    mfw::SlaveConnector<RandomContextTransactionGenerator*()> createRandomContextTransactionGenerator;
    mfw::SlaveConnector<void()> reset;
};

} // namespace pv
