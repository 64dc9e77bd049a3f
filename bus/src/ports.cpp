#include "pv/bus_ports.h"
#include "pv/channel.h"

namespace pv {

uint64_t g_mapLookups = 0;

Bus::Bus() {
    addBehavior("read", read);
    addBehavior("write", write);
    addBehavior("debugRead", debugRead);
    addBehavior("debugWrite", debugWrite);
    addBehavior("busMapChanged", busMapChanged);
    addBehavior("discoverDownstreamChildDVMNodes", discoverDownstreamChildDVMNodes);
    addBehavior("discoverUpstreamParentDVMNodes", discoverUpstreamParentDVMNodes);
    addBehavior("aceSnoopRequest", aceSnoopRequest);
    addBehavior("debugACESnoopRequest", debugACESnoopRequest);
    addBehavior("doReadAccess", doReadAccess);
    addBehavior("doWriteAccess", doWriteAccess);
}

Device::Device() {
    addBehavior("read", read);
    addBehavior("write", write);
    addBehavior("debugRead", debugRead);
    addBehavior("debugWrite", debugWrite);
    addBehavior("revokePrefetch", revokePrefetch);
}

BusSlaveControl::BusSlaveControl() {
    addBehavior("setFillPattern", setFillPattern);
    addBehavior("setAccess", setAccess);
    addBehavior("getReadStorage", getReadStorage);
    addBehavior("getWriteStorage", getWriteStorage);
    addBehavior("getRegionIterHandle", getRegionIterHandle);
    addBehavior("getNextRegionInfo", getNextRegionInfo);
    addBehavior("closeRegionIterHandle", closeRegionIterHandle);
    addBehavior("provideReadStorage", provideReadStorage);
    addBehavior("provideReadStorageEx", provideReadStorageEx);
    addBehavior("provideWriteStorage", provideWriteStorage);
    addBehavior("provideWriteStorageEx", provideWriteStorageEx);
    addBehavior("provideReadWriteStorage", provideReadWriteStorage);
    addBehavior("provideReadWriteStorageEx", provideReadWriteStorageEx);
    addBehavior("configure", configure);
    addBehavior("reset", reset);
}

AddressMapControl::AddressMapControl() {
    addBehavior("mapRange", mapRange);
    addBehavior("unmapRange", unmapRange);
    addBehavior("mapDefault", mapDefault);
}

TransactionMasterControl::TransactionMasterControl() {
    addBehavior("createTransactionGenerator", createTransactionGenerator);
    addBehavior("createStreamingTransactionGenerator", createStreamingTransactionGenerator);
    addBehavior("createRandomContextTransactionGenerator", createRandomContextTransactionGenerator);
    addBehavior("reset", reset);
}

} // namespace pv
