/*
 * Constructs the bus-side ports by registering each port's behaviours under fixed names, and sets
 * a protocol id for Bus and Device. Each constructor pairs a static name array with a list of
 * member addresses and hands both to addBehaviours. The pairing is by position, so both lists must
 * be edited together and in the same order.
 */
#include "pv/bus_ports.h"
#include "pv/channel.h"

#include <cstddef>
#include <string>

namespace pv {

// Has external linkage, so the program shares one value; it does not belong to a port.
uint64_t g_mapLookups = 0;

namespace {
// Ports are made by the thousand: each name is made once, as a name longer than a short string
// built from its literal would cost a heap string for every port. The port and its connectors
// keep these static names by pointer.
template <std::size_t N>
void addBehaviours(mfw::Port& port, const std::string (&names)[N], mfw::Connectable* const (&behaviours)[N]) {
    // N is deduced from both arrays, so lists of different length fail to compile. A swapped pair
    // of the same length does compile and would register a behaviour under the wrong name.
    port.addStaticBehaviors(names, behaviours);
}
} // namespace

Bus::Bus() {
    setProtocolId("QEV::pv.PVBus");
    // A function-local static is built by the first Bus constructed, and C++ makes that
    // initialisation thread-safe. Later ports reuse the same strings.
    static const std::string names[] = {"read", "write", "debugRead", "debugWrite", "busMapChanged",
                                        "discoverDownstreamChildDVMNodes", "discoverUpstreamParentDVMNodes",
                                        "aceSnoopRequest", "debugACESnoopRequest", "doReadAccess", "doWriteAccess"};
    // The braced pointer list is a temporary that ends with this call, whereas the names live
    // until the program exits.
    addBehaviours(*this, names, {&read, &write, &debugRead, &debugWrite, &busMapChanged,
                                 &discoverDownstreamChildDVMNodes, &discoverUpstreamParentDVMNodes,
                                 &aceSnoopRequest, &debugACESnoopRequest, &doReadAccess, &doWriteAccess});
}

Device::Device() {
    setProtocolId("QEV::pv.PVDevice");
    static const std::string names[] = {"read", "write", "debugRead", "debugWrite", "revokePrefetch"};
    addBehaviours(*this, names, {&read, &write, &debugRead, &debugWrite, &revokePrefetch});
}

BusSlaveControl::BusSlaveControl() {
    // The plain and Ex variants sit next to each other here, where a swap is easy to miss; keep
    // the order equal to the address list below.
    static const std::string names[] = {"setFillPattern", "setAccess", "getReadStorage", "getWriteStorage",
                                        "getRegionIterHandle", "getNextRegionInfo", "closeRegionIterHandle",
                                        "provideReadStorage", "provideReadStorageEx", "provideWriteStorage",
                                        "provideWriteStorageEx", "provideReadWriteStorage",
                                        "provideReadWriteStorageEx", "configure", "reset"};
    addBehaviours(*this, names, {&setFillPattern, &setAccess, &getReadStorage, &getWriteStorage,
                                 &getRegionIterHandle, &getNextRegionInfo, &closeRegionIterHandle,
                                 &provideReadStorage, &provideReadStorageEx, &provideWriteStorage,
                                 &provideWriteStorageEx, &provideReadWriteStorage, &provideReadWriteStorageEx,
                                 &configure, &reset});
}

AddressMapControl::AddressMapControl() {
    static const std::string names[] = {"mapRange", "unmapRange", "mapDefault"};
    addBehaviours(*this, names, {&mapRange, &unmapRange, &mapDefault});
}

TransactionMasterControl::TransactionMasterControl() {
    static const std::string names[] = {"createTransactionGenerator", "createStreamingTransactionGenerator",
                                        "createRandomContextTransactionGenerator", "reset"};
    addBehaviours(*this, names, {&createTransactionGenerator, &createStreamingTransactionGenerator,
                                 &createRandomContextTransactionGenerator, &reset});
}

} // namespace pv
