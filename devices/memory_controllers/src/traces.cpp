#include "memory_controllers/traces.h"

#include "mfw/component_trace.h"

namespace TMKBaseNS {

namespace {
enum FieldKind : uint32_t { Unsigned = 0, Bool = 2, Text = 5 };
}

void TraceRegRead::defineFields() {
    defaultNameAndDescription("TMK_RegRead", "Register read. DISPLAY TMK Register Offset: %{REG_OFFSET} Value: "
                                             "%{VALUE} RegName: %{REG_NAME}.");
    addField("REG_OFFSET", "The address of the register read.", Unsigned, 8);
    addField("VALUE", "Read Value from the register.", Unsigned, 4);
    addField("REG_NAME", "The name of the register read.", Text, 0, 64);
}

void TraceRegWrite::defineFields() {
    defaultNameAndDescription("TMK_RegWrite",
                              "Register written. DISPLAY TMK Register Offset: %{REG_OFFSET} Updated: From value "
                              "%{VALUE} To value %{UPDATED_VALUE} RegName: %{REG_NAME}.");
    addField("REG_OFFSET", "The address of the register updated.", Unsigned, 8);
    addField("VALUE", "Old Value in the register.", Unsigned, 4);
    addField("UPDATED_VALUE", "New Value in the register.", Unsigned, 4);
    addField("REG_NAME", "The name of the register updated.", Text, 0, 64);
}

void TraceRestrictedAccessToRegister::defineFields() {
    defaultNameAndDescription("TMK_RestrictedAccessToRegister",
                              "Register access restricted and not allowed in current TMK state. DISPLAY TMK Register "
                              "Offset: %{REG_OFFSET} Access Type: %{READ:(WRITE|READ)} RegName: %{REG_NAME} Access "
                              "Restrictions %{REG_RESTRICTIONS} TMK Arch State %{TMK_STATE}.");
    addField("REG_OFFSET", "The address of the register accessed.", Unsigned, 8);
    addField("READ", "Access type is read or write.", Bool, 1);
    addField("REG_NAME", "The name of the register updated.", Text, 0, 64);
    addField("REG_RESTRICTIONS", "Access restrictions mask of the register.", Unsigned, 4);
    addField("TMK_STATE", "Architectural state of the TMK.", Unsigned, 4);
}

void TraceCheckPermissions::defineFields() {
    defaultNameAndDescription("TMK_CheckPermissions",
                              "Permission check performed. DISPLAY TMK %{SUCCESS:(FAILED|SUCCESS)} TYPE: "
                              "%{READ:(WRITE|READ)} ADDRESS: %{ADDR} NS: %{NS:(SECURE|NONSECURE)} MASTERID: "
                              "%{MASTER_ID} OUTSIDE_DEFAULT: %{OUTSIDE_DEFAULT:(NO|YES)} QF_FAIL: "
                              "%{QF_FAIL:(NO|YES)}.");
    addField("SUCCESS", "Whether transaction succeeded or failed.", Bool, 1);
    addField("READ", "Transaction type is read or write.", Bool, 1);
    addField("ADDR", "Transaction address.", Unsigned, 8);
    addField("NS", "Whether the transaction is secure or non-secure.", Bool, 1);
    addField("MASTER_ID", "Which master initiated the transaction.", Unsigned, 4);
    addField("OUTSIDE_DEFAULT", "Whether the access failed due to outside default region.", Bool, 1);
    addField("QF_FAIL", "Whether the access failed due to invalid permissions.", Bool, 1);
}

void TraceTMKBlockingTransactions::defineFields() {
    defaultNameAndDescription("TMK_BlockingTransactions",
                              "Blocking transaction detected. DISPLAY TMK BLOCKED TRANSACTION. TYPE: "
                              "%{READ:(WRITE|READ)} ADDRESS: %{ADDR} NS: %{NS:(SECURE|NONSECURE)} MASTERID: "
                              "%{MASTER_ID}.");
    addField("READ", "Transaction type is read or write.", Bool, 1);
    addField("ADDR", "Address for the transaction.", Unsigned, 8);
    addField("NS", "Whether the transaction is secure or non-secure.", Bool, 1);
    addField("MASTER_ID", "Which master initiated the transaction.", Unsigned, 4);
}

void TraceWriteToReadOnlyRegister::defineFields() {
    defaultNameAndDescription("TMK_WriteToReadOnlyRegister",
                              "Write to a read only register. DISPLAY TMK Register Write to address: %{ADDR} FAILED "
                              "as the register is read-only.");
    addField("ADDR", "Address of the accessed register.", Unsigned, 8);
}

void TraceReadToWriteOnlyRegister::defineFields() {
    defaultNameAndDescription("TMK_ReadToWriteOnlyRegister",
                              "Read to a write only register. DISPLAY TMK Register Read to address: %{ADDR} FAILED "
                              "as the register is write-only.");
    addField("ADDR", "Address of the accessed register.", Unsigned, 8);
}

void TraceAccessToUnimplementedRegister::defineFields() {
    defaultNameAndDescription("TMK_AccessToUnimplementedRegister",
                              "Accessed an unimplemented register. DISPLAY TMK Register %{READ:(WRITE|READ)} to "
                              "address: %{ADDR} FAILED as the register is unimplemented.");
    addField("READ", "Transaction type is read or write.", Bool, 1);
    addField("ADDR", "Address of the accessed register.", Unsigned, 8);
}

void TraceAccessInResetState::defineFields() {
    defaultNameAndDescription("TMK_AccessInResetState",
                              "Register accessed while in reset state. DISPLAY TMK Register access in reset state.");
}

void AccessTraces::addTo(mfw::ComponentTrace& trace) {
    if (!defined_) {
        defined_ = true;
        regRead.defineFields();
        regWrite.defineFields();
        restricted.defineFields();
        checkPermissions.defineFields();
        blocking.defineFields();
        writeToReadOnly.defineFields();
        readToWriteOnly.defineFields();
        unimplemented.defineFields();
        inReset.defineFields();
    }
    trace.addTraceSource(&regRead);
    trace.addTraceSource(&regWrite);
    trace.addTraceSource(&restricted);
    trace.addTraceSource(&checkPermissions);
    trace.addTraceSource(&blocking);
    trace.addTraceSource(&writeToReadOnly);
    trace.addTraceSource(&readToWriteOnly);
    trace.addTraceSource(&unimplemented);
    trace.addTraceSource(&inReset);
}

} // namespace TMKBaseNS
