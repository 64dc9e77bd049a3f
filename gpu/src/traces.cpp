/*
 * Gives the GPU component's trace sources their default names, message formats and typed fields.
 * Vesk_Component::registerTraceSources runs these methods once, before it adds the sources to the
 * component trace. The %{...} marks in a format refer to fields by name, and the fields stand in
 * the order in which the component passes values to fire, so a change to one of the three needs
 * the others.
 */
#include "duv/vesk_component.h"

namespace duv {
namespace VeskTraceSource {

namespace {
enum FieldKind : uint32_t { Unsigned = 0, Bool = 2, Text = 5 };
}

void readRegister_t::defineFields() {
    defaultNameAndDescription("INFO_ReadRegister",
                              "GPU Register Offset: %{REG_OFFSET} Value: %{VALUE} RegName: %{REG_NAME}.");
    addField("REG_OFFSET", "The address of the register read.", Unsigned, 8);
    addField("VALUE", "Read Value from the register.", Unsigned, 4);
    addField("REG_NAME", "The name of the register read.", Text, 0, 64);
}

// fire receives offset, old value, new value and name in that order; swapping VALUE and
// UPDATED_VALUE would still compile, since both are 4-byte unsigned, but the trace would read
// backwards.
void writeRegister_t::defineFields() {
    defaultNameAndDescription("INFO_WriteRegister", "GPU Register Offset: %{REG_OFFSET} Updated: From value %{VALUE} "
                                                    "To value %{UPDATED_VALUE} RegName: %{REG_NAME}.");
    addField("REG_OFFSET", "The address of the register updated.", Unsigned, 8);
    addField("VALUE", "Old Value in the register.", Unsigned, 4);
    addField("UPDATED_VALUE", "New Value in the register.", Unsigned, 4);
    addField("REG_NAME", "The name of the register updated.", Text, 0, 64);
}

void writeToReadOnlyRegister_t::defineFields() {
    defaultNameAndDescription("WARN_WriteToReadOnlyRegister", "GPU Register Write to address: %{ADDR} FAILED as the "
                                                              "register is read-only RegName: %{REG_NAME}.");
    addField("ADDR", "Address of the accessed register.", Unsigned, 8);
    addField("REG_NAME", "The name of the register updated.", Text, 0, 64);
}

void readToWriteOnlyRegister_t::defineFields() {
    defaultNameAndDescription("WARN_ReadToWriteOnlyRegister", "GPU Register Read to address: %{ADDR} FAILED as the "
                                                              "register is write-only RegName: %{REG_NAME}.");
    addField("ADDR", "Address of the accessed register.", Unsigned, 8);
    addField("REG_NAME", "The name of the register updated.", Text, 0, 64);
}

// There is no name field, because this source fires when registerAt finds no register object to
// take a name from.
void accessToUnimplementedRegister_t::defineFields() {
    defaultNameAndDescription("WARN_AccessToUnimplementedRegister", "GPU Register %{READ:(WRITE|READ)} to address: "
                                                                    "%{ADDR} FAILED as the register is unimplemented.");
    addField("ADDR", "Address of the accessed register.", Unsigned, 8);
    addField("READ", "Transaction type is read or write.", Bool, 1);
}

void reset_t::defineFields() {
    defaultNameAndDescription("INFO_Reset", "GPU Reset %{STATE:(START|END)}.");
    addField("STATE", "Reset state is start or end.", Bool, 1);
}

// Fired before the register is looked up, so it carries the offset but no name.
void accessInReset_t::defineFields() {
    defaultNameAndDescription("INFO_AccessInReset", "GPU Register %{READ:(WRITE|READ)} to address: %{ADDR} FAILED "
                                                    "as GPU is being reset.");
    addField("ADDR", "Address of the accessed register.", Unsigned, 8);
    addField("READ", "Transaction type is read or write.", Bool, 1);
}

// Serves the GPU, JOB and MMU interrupt sources, so the trace name comes from name_ and not from a
// literal.
void irq_t::defineFields() {
    defaultNameAndDescription(name_, "IRQ signal received %{IRQ_ID}(%{IRQ_NAME}) state %{IRQ_STATE:(SET|CLEAR)}.");
    addField("IRQ_ID", "The IRQ id.", Unsigned, 1);
    addField("IRQ_NAME", "The IRQ name", Text, 0, 32);
    addField("IRQ_STATE", "The IRQ state", Bool, 1);
}

} // namespace VeskTraceSource
} // namespace duv
