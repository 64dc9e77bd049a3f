// The nine access trace sources every memory controller carries: register accesses, their
// refusals, permission decisions of the data path and held-back transactions.
#pragma once

#include <cstdint>

#include "mfw/trace_source.h"

namespace mfw {
class ComponentTrace;
}

namespace TMKBaseNS {

using RegName = trace_fixed_length_string<64>;

// (REG_OFFSET, VALUE, REG_NAME)
struct TraceRegRead : trace_source_t<void(uint64_t, uint32_t, RegName)> {
    void defineFields() override;
};
// (REG_OFFSET, VALUE, UPDATED_VALUE, REG_NAME)
struct TraceRegWrite : trace_source_t<void(uint64_t, uint32_t, uint32_t, RegName)> {
    void defineFields() override;
};
// (REG_OFFSET, READ, REG_NAME, REG_RESTRICTIONS, TMK_STATE)
struct TraceRestrictedAccessToRegister : trace_source_t<void(uint64_t, bool, RegName, uint32_t, uint32_t)> {
    void defineFields() override;
};
// (SUCCESS, READ, ADDR, NS, MASTER_ID, OUTSIDE_DEFAULT, QF_FAIL)
struct TraceCheckPermissions : trace_source_t<void(bool, bool, uint64_t, bool, uint32_t, bool, bool)> {
    void defineFields() override;
};
// (READ, ADDR, NS, MASTER_ID)
struct TraceTMKBlockingTransactions : trace_source_t<void(bool, uint64_t, bool, uint32_t)> {
    void defineFields() override;
};
// (ADDR)
struct TraceWriteToReadOnlyRegister : trace_source_t<void(uint64_t)> {
    void defineFields() override;
};
// (ADDR)
struct TraceReadToWriteOnlyRegister : trace_source_t<void(uint64_t)> {
    void defineFields() override;
};
// (READ, ADDR)
struct TraceAccessToUnimplementedRegister : trace_source_t<void(bool, uint64_t)> {
    void defineFields() override;
};
struct TraceAccessInResetState : trace_source_t<void()> {
    void defineFields() override;
};

// The sources of one controller, in their registration order.
struct AccessTraces {
    TraceRegRead regRead;
    TraceRegWrite regWrite;
    TraceRestrictedAccessToRegister restricted;
    TraceCheckPermissions checkPermissions;
    TraceTMKBlockingTransactions blocking;
    TraceWriteToReadOnlyRegister writeToReadOnly;
    TraceReadToWriteOnlyRegister readToWriteOnly;
    TraceAccessToUnimplementedRegister unimplemented;
    TraceAccessInResetState inReset;

    // Names and fields once; then the nine sources join `trace` in order.
    void addTo(mfw::ComponentTrace& trace);

private:
    bool defined_ = false;
};

} // namespace TMKBaseNS
