// The 32-bit registers of the memory controllers: one record per register with a kind that
// decides how a write lands (masked word, typed field word, or one of the callback kinds that
// tell an owner), and NEXT/_NOW pairs whose commit copies the programmed half into the one in
// force. Registers check nothing themselves: the controller base checks access kind, state
// masks and reset before it calls set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TMKBaseNS {

class Register;

// Owner of the interrupt callback kinds (the interrupt and RAS managers).
class InterruptManagerInterface {
public:
    virtual ~InterruptManagerInterface() = default;
    virtual void clearInterrupts(uint32_t value) = 0;
    virtual void updateInterrupts() = 0;
};

// Owner of the controller callback kinds (state commands, direct command, integration
// configuration and the RAS records that acknowledge on their own terms).
class RegisterWriteHandler {
public:
    virtual ~RegisterWriteHandler() = default;
    // A state command: true when taken; only then does the register keep it.
    virtual bool commandWritten(Register& reg, uint32_t value) = 0;
    // The value is already stored (masked); act on it. `previous` is the value before the write.
    virtual void registerWritten(Register& reg, uint32_t previous) = 0;
    // A record register: the owner applies the whole write.
    virtual void recordWritten(Register& reg, uint32_t value) = 0;
};

enum class Access : uint32_t { ReadOnly = 0, WriteOnly = 1, ReadWrite = 2 };

enum class RegisterKind : uint8_t {
    Masked,          // value := (v & mask) | (value & ~mask); reset unmasked
    Field,           // value := v & mask, reset masked too
    InterruptClear,  // owner clears v, stores v & mask, owner updates its outputs
    InterruptCtrl,   // stores v & mask, owner updates its outputs
    RasStatus,       // every write leaves 0
    RasRecord,       // the owner applies the write (record-specific acknowledge)
    Command,         // stored (& mask) only when the owner takes the command
    StoreAndNotify,  // stores v & mask, then the owner acts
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

class Register {
public:
    Register(std::string name, uint32_t resetValue, uint32_t mask, Access access, RegisterKind kind,
             uint32_t readStateMask = 0xFFFFFFFFu, uint32_t writeStateMask = 0xFFFFFFFFu);
    Register(const Register&) = delete;
    Register& operator=(const Register&) = delete;

    uint32_t get() const { return value; }
    void set(uint32_t v);
    void reset() { value = kind == RegisterKind::Masked ? resetValue : resetValue & mask; }
    void setOwner(InterruptManagerInterface* owner) { interruptOwner_ = owner; }
    void setOwner(RegisterWriteHandler* owner) { handler_ = owner; }

    std::string description; // empty for every register of the controllers
    std::string name;
    uint32_t resetValue;
    uint32_t mask;
    Access accessKind;
    RegisterKind kind;
    uint32_t readStateMask;
    uint32_t writeStateMask;
    // Owners inside the model write it directly, past every check.
    uint32_t value;

private:
    InterruptManagerInterface* interruptOwner_ = nullptr;
    RegisterWriteHandler* handler_ = nullptr;
};

// NEXT (programmed by software) and _NOW (in force).
struct RegisterPair {
    Register* next;
    Register* now;
    // Never checks access or state and fires nothing; NEXT is untouched.
    void commit() const;
};

} // namespace TMKBaseNS
