// The 32-bit registers of the memory controllers: a masked word, a typed field word, the
// callback kinds that tell an owner when written, and NEXT/_NOW pairs whose commit copies the
// programmed half into the one in force. Registers check nothing themselves: the controller base checks access kind, state
// masks and reset before it calls set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace TMKBaseNS {

// Owner of the interrupt callback kinds (the interrupt and RAS managers).
class InterruptManagerInterface {
public:
    virtual ~InterruptManagerInterface() = default;
    virtual void clearInterrupts(uint32_t value) = 0;
    virtual void updateInterrupts() = 0;
};

enum class Access : uint32_t { ReadOnly = 0, WriteOnly = 1, ReadWrite = 2 };

// The class a frame row's register is built as.
enum class RegisterKind : uint8_t {
    Masked,          // RegisterMasked
    Field,           // RegisterField
    InterruptClear,  // InterruptClearRegCallback
    InterruptCtrl,   // InterruptCtrlRegCallback
    RasStatus,       // TMK330::RasErrStatusRegisterType: every write leaves 0
    RasRecord,       // TMK330::RasErr4StatusRegisterType, RasErr5StatusRegisterType, RasErr4Misc2RegisterType
    Command,         // TMK330::MemcCmdsRegWithCallback
    DirectCmd,       // TMK330::DirectCmdRegister
    IntegCfg,        // TMK330::IntegCfgRegisterType
};

// One row of a controller's register table. A pair row makes the NEXT half at `offset`
// (name + "NEXT", read-write) and the _NOW half at offset + 0x1000 (name + "_NOW", read-only).
struct RegisterRow {
    const char* name;
    uint64_t offset;
    uint32_t resetValue;
    uint32_t mask; // write mask (Masked) or field mask (every other kind)
    Access access;
    RegisterKind kind = RegisterKind::Masked;
    uint32_t readStateMask = 0xFFFFFFFFu;
    uint32_t writeStateMask = 0xFFFFFFFFu;
    bool pair = false;
};

constexpr uint64_t kPairNowOffset = 0x1000;

class noncopyable {
public:
    noncopyable(const noncopyable&) = delete;
    noncopyable& operator=(const noncopyable&) = delete;

protected:
    noncopyable() = default;
    ~noncopyable() = default;
};

// The abstract register. Its mask (write mask or field mask) and value live here so that owners
// inside the model read and write any register alike.
class RegisterBase : private noncopyable {
public:
    RegisterBase(uint32_t resetValue, Access accessKind, std::string name, std::string description, uint32_t mask,
                 RegisterKind kind)
        : description(std::move(description)),
          name(std::move(name)),
          resetValue(resetValue),
          accessKind(accessKind),
          mask(mask),
          kind(kind),
          value(kind == RegisterKind::Masked ? resetValue : resetValue & mask) {}
    virtual uint32_t get() const = 0;
    virtual void set(uint32_t v) = 0;
    virtual void reset() = 0;
    virtual ~RegisterBase() = default;

    std::string description; // empty for every register of the controllers
    std::string name;
    uint32_t resetValue;
    Access accessKind;
    uint32_t readStateMask = 0xFFFFFFFFu;
    uint32_t writeStateMask = 0xFFFFFFFFu;
    uint32_t mask;
    RegisterKind kind;
    // Owners inside the model write it directly, past every check.
    uint32_t value;
};

// value := (v & writeMask) | (value & ~writeMask); reset is not masked.
class RegisterMasked : public RegisterBase {
public:
    RegisterMasked(uint32_t resetValue, uint32_t writeMask, Access accessKind, uint32_t readStateMask,
                   uint32_t writeStateMask, std::string name, std::string description = "")
        : RegisterBase(resetValue, accessKind, std::move(name), std::move(description), writeMask,
                       RegisterKind::Masked) {
        this->readStateMask = readStateMask;
        this->writeStateMask = writeStateMask;
    }
    uint32_t writeMask() const { return mask; }
    uint32_t get() const override { return value; }
    void set(uint32_t v) override { value = (v & mask) | (value & ~mask); }
    void reset() override { value = resetValue; }
};

// The accessor type of a register whose field mask is the frame row's (every generated frame).
struct FieldWord {};

// value := v & fieldMask; reset masked too.
template <class T>
class RegisterField : public RegisterBase, public T {
public:
    RegisterField(uint32_t resetValue, Access accessKind, std::string name, std::string description,
                  uint32_t fieldMask, RegisterKind kind = RegisterKind::Field)
        : RegisterBase(resetValue, accessKind, std::move(name), std::move(description), fieldMask, kind) {}
    uint32_t fieldMask() const { return mask; }
    uint32_t get() const override { return value; }
    void set(uint32_t v) override { value = v & mask; }
    void reset() override { value = resetValue & mask; }
};

// The interrupt callback kinds: their owner is the interrupt or the RAS manager.
template <class T>
class InterruptRegisterFieldWithCallback : public RegisterField<T> {
public:
    using RegisterField<T>::RegisterField;
    void set(uint32_t v) override = 0;
    virtual void setOwner(InterruptManagerInterface* o) { owner = o; }

    InterruptManagerInterface* owner = nullptr;
};

// The owner clears what v names, the value is stored, the owner updates its outputs.
template <class T>
class InterruptClearRegCallback : public InterruptRegisterFieldWithCallback<T> {
public:
    InterruptClearRegCallback(uint32_t resetValue, Access accessKind, std::string name, std::string description,
                              uint32_t fieldMask, RegisterKind kind = RegisterKind::InterruptClear)
        : InterruptRegisterFieldWithCallback<T>(resetValue, accessKind, std::move(name), std::move(description),
                                                fieldMask, kind) {}
    void set(uint32_t v) override {
        if (this->owner) this->owner->clearInterrupts(v);
        this->value = v & this->mask;
        if (this->owner) this->owner->updateInterrupts();
    }
};

// The value is stored, the owner updates its outputs.
template <class T>
class InterruptCtrlRegCallback : public InterruptRegisterFieldWithCallback<T> {
public:
    InterruptCtrlRegCallback(uint32_t resetValue, Access accessKind, std::string name, std::string description,
                             uint32_t fieldMask)
        : InterruptRegisterFieldWithCallback<T>(resetValue, accessKind, std::move(name), std::move(description),
                                                fieldMask, RegisterKind::InterruptCtrl) {}
    void set(uint32_t v) override {
        this->value = v & this->mask;
        if (this->owner) this->owner->updateInterrupts();
    }
};

// A register of the kinds this framework builds itself (Masked, Field, InterruptClear,
// InterruptCtrl), named `name` with access `access`; null for a controller's own kinds.
std::unique_ptr<RegisterBase> makeRegister(const RegisterRow& row, std::string name, Access access);

} // namespace TMKBaseNS

namespace TMK330 {

// NEXT (programmed by software) and _NOW (in force); `next` and `now` point at the pair's own
// two registers.
class RegisterPairBase {
public:
    RegisterPairBase(const RegisterPairBase&) = delete;
    RegisterPairBase& operator=(const RegisterPairBase&) = delete;
    virtual ~RegisterPairBase() = default;
    // Never checks access or state and fires nothing; NEXT is untouched.
    virtual void commit() = 0;

    TMKBaseNS::RegisterBase* next = nullptr;
    TMKBaseNS::RegisterBase* now = nullptr;

protected:
    RegisterPairBase() = default;
};

// R is TMKBaseNS::RegisterMasked or a TMKBaseNS::RegisterField<T>: one base name, reset value
// and mask for both halves.
template <class R>
class RegisterPair : public RegisterPairBase {
public:
    explicit RegisterPair(const TMKBaseNS::RegisterRow& row)
        : nextRegister(make(row, "NEXT", TMKBaseNS::Access::ReadWrite)),
          nowRegister(make(row, "_NOW", TMKBaseNS::Access::ReadOnly)) {
        for (R* r : {&nextRegister, &nowRegister}) {
            r->readStateMask = row.readStateMask;
            r->writeStateMask = row.writeStateMask;
        }
        next = &nextRegister;
        now = &nowRegister;
    }
    void commit() override {
        if (std::is_same<R, TMKBaseNS::RegisterMasked>::value)
            nowRegister.value = (nextRegister.value & nowRegister.mask) | (nowRegister.value & ~nowRegister.mask);
        else
            nowRegister.value = nextRegister.value & nowRegister.mask;
    }

    R nextRegister;
    R nowRegister;

private:
    static R make(const TMKBaseNS::RegisterRow& row, const char* suffix, TMKBaseNS::Access access) {
        std::string name = std::string(row.name ? row.name : "") + suffix;
        if constexpr (std::is_same<R, TMKBaseNS::RegisterMasked>::value)
            return R(row.resetValue, row.mask, access, row.readStateMask, row.writeStateMask, std::move(name));
        else
            return R(row.resetValue, access, std::move(name), "", row.mask);
    }
};

// The pair a frame row makes: masked halves for a Masked row, field halves for any other.
std::unique_ptr<RegisterPairBase> makeRegisterPair(const TMKBaseNS::RegisterRow& row);

} // namespace TMK330
