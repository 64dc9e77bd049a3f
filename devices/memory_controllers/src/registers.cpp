#include "memory_controllers/registers.h"

#include <utility>

namespace TMKBaseNS {

Register::Register(std::string n, uint32_t reset, uint32_t m, Access access, RegisterKind k, uint32_t readStates,
                   uint32_t writeStates)
    : name(std::move(n)),
      resetValue(reset),
      mask(m),
      accessKind(access),
      kind(k),
      readStateMask(readStates),
      writeStateMask(writeStates),
      value(k == RegisterKind::Masked ? reset : reset & m) {}

void Register::set(uint32_t v) {
    switch (kind) {
    case RegisterKind::Masked:
        value = (v & mask) | (value & ~mask);
        return;
    case RegisterKind::Field:
        value = v & mask;
        return;
    case RegisterKind::InterruptClear:
        if (interruptOwner_) interruptOwner_->clearInterrupts(v);
        value = v & mask;
        if (interruptOwner_) interruptOwner_->updateInterrupts();
        return;
    case RegisterKind::InterruptCtrl:
        value = v & mask;
        if (interruptOwner_) interruptOwner_->updateInterrupts();
        return;
    case RegisterKind::RasStatus:
        value = 0;
        return;
    case RegisterKind::RasRecord:
        // Without its owner a record keeps what a field would.
        if (handler_)
            handler_->recordWritten(*this, v);
        else
            value = v & mask;
        return;
    case RegisterKind::Command:
        if (!handler_ || handler_->commandWritten(*this, v)) value = v & mask;
        return;
    case RegisterKind::StoreAndNotify: {
        const uint32_t previous = value;
        value = v & mask;
        if (handler_) handler_->registerWritten(*this, previous);
        return;
    }
    }
}

void RegisterPair::commit() const {
    if (now->kind == RegisterKind::Masked)
        now->value = (next->value & now->mask) | (now->value & ~now->mask);
    else
        now->value = next->value & now->mask;
}

} // namespace TMKBaseNS
