// A bus port that answers every access with a fixed result and reads from one constant page.
#pragma once

#include "pv/bus_ports.h"

#include <cstdint>
#include <vector>

namespace pv {

// Response codes: 0 OK, 1 ABORT, 2 DECODEABORT, anything else Undefined.
struct SingleValueSlaveConfig {
    std::vector<uint8_t> pattern;
    uint32_t readResponse = 0;
    uint32_t writeResponse = 0;
    bool grantDirectAccess = false;

    explicit SingleValueSlaveConfig(uint32_t response) : readResponse(response), writeResponse(response) {}
    SingleValueSlaveConfig(const std::vector<uint8_t>& pattern, uint32_t response)
        : pattern(pattern), readResponse(0), writeResponse(response) {}
};

// The caller owns the port; destroying it unmaps the page.
Bus* makeSingleValueSlave(const SingleValueSlaveConfig& config);

// Registers the 24 ACE operation names, in code order, through `add(code, name)`.
template <class F>
void addAceOperationEnumNames(F add) {
    static const char* const names[24] = {
        "ReadNoSnoop", "ReadOnce", "ReadClean", "ReadShared", "ReadNotSharedDirty", "ReadUnique", "CleanShared",
        "CleanInvalid", "MakeInvalid", "CleanUnique", "MakeUnique", "WriteNoSnoop", "PseudoWriteOnce",
        "WriteUnique", "WriteLineUnique", "WriteBack", "WriteClean", "Evict", "Default", "Memory_Barrier",
        "SynchronisationBarrier", "NoOperation", "DebugRead", "DebugWrite"};
    for (uint32_t i = 0; i < 24; ++i) add(i, names[i]);
}

} // namespace pv
