/*
 * Turns rows of a register table into register objects, chosen by the row's kind. Single registers
 * may come back null, while pairs are always built.
 */
#include "memory_controllers/registers.h"

#include <utility>

namespace TMKBaseNS {

std::unique_ptr<RegisterBase> makeRegister(const RegisterRow& row, std::string name, Access access) {
    std::unique_ptr<RegisterBase> r;
    switch (row.kind) {
    case RegisterKind::Masked:
        // This constructor takes the state masks itself, hence the early return past the
        // assignments at the end.
        return std::make_unique<RegisterMasked>(row.resetValue, row.mask, access, row.readStateMask,
                                                row.writeStateMask, std::move(name));
    case RegisterKind::Field:
        r = std::make_unique<RegisterField<FieldWord>>(row.resetValue, access, std::move(name), "", row.mask);
        break;
    case RegisterKind::InterruptClear:
        r = std::make_unique<InterruptClearRegCallback<FieldWord>>(row.resetValue, access, std::move(name), "",
                                                                   row.mask);
        break;
    case RegisterKind::InterruptCtrl:
        r = std::make_unique<InterruptCtrlRegCallback<FieldWord>>(row.resetValue, access, std::move(name), "",
                                                                  row.mask);
        break;
    default:
        // Null tells the caller that this kind is not built here; TMK330::makeRegister covers the
        // command and RAS kinds.
        return nullptr;
    }
    r->readStateMask = row.readStateMask;
    r->writeStateMask = row.writeStateMask;
    return r;
}

} // namespace TMKBaseNS

namespace TMK330 {

std::unique_ptr<RegisterPairBase> makeRegisterPair(const TMKBaseNS::RegisterRow& row) {
    if (row.kind == TMKBaseNS::RegisterKind::Masked)
        return std::make_unique<RegisterPair<TMKBaseNS::RegisterMasked>>(row);
    // Every kind other than Masked becomes a pair of field registers, so a special kind would lose
    // its callbacks here.
    return std::make_unique<RegisterPair<TMKBaseNS::RegisterField<TMKBaseNS::FieldWord>>>(row);
}

} // namespace TMK330
