// One memory-mapped configuration register of a mesh node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace HLN310Interconnect {

// Access kinds, bits 0-2 of the property word.
enum AccessKind : uint32_t { kReadWrite = 0, kReadOnly = 1, kWriteOnly = 2, kResetOnWrite = 4 };

class RegisterBase {
public:
    virtual ~RegisterBase() = default;
};

// One access as the register and its handler see it.
struct RegisterAccess {
    uint8_t nonSecure = 0; // bit 11 of the transaction's attributes
    uint8_t debug = 0;
    uint8_t isRead = 0;
    uint8_t is64 = 0;
    uint8_t is32 = 0;
    uint32_t offset = 0; // address AND (space size - 1)
};

// A fresh register: no name, value 0, every bit writable, reset value 0, read-write, not
// secure-only. The tables only ever change these defaults.
class Register : public RegisterBase {
public:
    static constexpr uint32_t kAccessBits = 0x7;
    static constexpr uint32_t kSecureOnlyBit = 0x8;

    Register() = default;
    Register(const Register&) = default;
    Register& operator=(const Register&) = default;
    ~Register() override = default;

    // Reads and writes, each returning its status (1: done); a register with behaviour
    // replaces these. The 32-bit ones take the half that the access's offset reaches.
    virtual uint32_t read64(const RegisterAccess& access, uint64_t* result) {
        (void)access;
        *result = value_;
        return 1;
    }
    virtual uint32_t write64(const RegisterAccess& access, uint64_t v) {
        (void)access;
        maskedWrite(v);
        return 1;
    }
    virtual uint32_t read32(const RegisterAccess& access, uint32_t* result) {
        uint64_t v = 0;
        const uint32_t status = read64(access, &v);
        *result = uint32_t(v >> (upperWordAt(access.offset) ? 32 : 0));
        return status;
    }
    virtual uint32_t write32(const RegisterAccess& access, uint32_t v) {
        writeHalf(upperWordAt(access.offset) ? kUpperWordFlag : 0, v);
        return 1;
    }

    // The full name: node name, '.', register name.
    std::string name() const {
        std::string n = prefix_ ? *prefix_ : std::string();
        if (suffix_)
            n.append(1, '.').append(suffix_);
        return n;
    }
    std::string fullName() const { return name(); }
    bool nameIs(const std::string& full) const {
        const std::size_t p = prefix_ ? prefix_->size() : 0;
        if (!suffix_)
            return p == full.size() && (p == 0 || full.compare(0, p, *prefix_) == 0);
        const std::size_t s = std::strlen(suffix_);
        return full.size() == p + 1 + s && (p == 0 || full.compare(0, p, *prefix_) == 0) && full[p] == '.' &&
               full.compare(p + 1, s, suffix_) == 0;
    }
    void setName(std::string full) {
        prefix_ = std::make_shared<const std::string>(std::move(full));
        suffix_ = nullptr;
    }
    // Named by a table: the node's name at that time, shared by its registers, and the row's
    // name, a literal of the generated tables.
    void setTableName(std::shared_ptr<const std::string> node, const char* rowName) {
        prefix_ = std::move(node);
        suffix_ = rowName;
    }
    const std::string& secondName() const { return text_; }

    uint32_t accessKind() const { return properties_ & kAccessBits; }
    bool hasKind(uint32_t kind) const { return accessKind() == kind; }
    void setKind(uint32_t kind) { properties_ = (properties_ & ~kAccessBits) | (kind & kAccessBits); }
    bool isReadOnly() const { return hasKind(kReadOnly); }
    bool isWriteOnly() const { return hasKind(kWriteOnly); }
    bool isResetOnWrite() const { return hasKind(kResetOnWrite); }

    bool isSecureOnly() const { return (properties_ & kSecureOnlyBit) != 0; }
    bool isNonSecureAccessible() const { return !isSecureOnly(); }
    bool secureByDefinition() const { return secureDefault_ != 0; }
    void setFlag8() { properties_ |= kSecureOnlyBit; }
    void clearFlag8() { properties_ &= ~kSecureOnlyBit; }
    void makeSecureOnly() { setFlag8(); }
    // Returns the new property word.
    uint32_t setNonSecureAccessible(bool allowed) {
        allowed ? clearFlag8() : setFlag8();
        return properties_;
    }
    // The defined security and the live flag together.
    void setSecureDefault(bool secureOnly) {
        secureDefault_ = secureOnly ? 1 : 0;
        secureOnly ? setFlag8() : clearFlag8();
    }
    void restoreSecurity() { secureByDefinition() ? setFlag8() : clearFlag8(); }
    // The register effects' names for the two: the value, the access code and the secure
    // default stay as they are.
    void setNonSecureAccess(bool allow) { (void)setNonSecureAccessible(allow); }
    void restoreSecureDefault() { setNonSecureAccess(!secureByDefinition()); }
    uint32_t properties() const { return properties_; }

    // How the register sits in its bank's 8-byte slot: a 32-bit one answers at its own word
    // (the high one when it starts there) and shows 0 as bits 63:32 elsewhere in the slot.
    void setSlotShape(bool narrow, bool ownWordIsHigh) {
        narrow_ = narrow;
        ownWordIsHigh_ = narrow && ownWordIsHigh;
    }
    bool isNarrow() const { return narrow_; }
    // Whether a 32-bit access at this offset of the slot reads or writes bits 63:32.
    bool upperWordAt(uint32_t offset) const { return (offset & 4) != 0 && !ownWordIsHigh_; }

    uint64_t get() const { return value_; }
    // Ignores the write mask.
    void set(uint64_t v) { value_ = v; }
    uint64_t resetValue() const { return reset_; }
    // The value starts equal to the reset value.
    void setResetValue(uint64_t v) { reset_ = value_ = v; }
    // The mesh build's name for the same operation: a value that a reset brings back.
    void setValueAndReset(uint64_t v) { setResetValue(v); }
    void reset() { value_ = reset_; }
    uint64_t getWriteMask() const { return mask_; }
    void setWriteMask(uint64_t m) { mask_ = m; }

    // Returns the old value.
    uint64_t maskedWrite(uint64_t v) {
        const uint64_t old = value_;
        value_ = (v & mask_) | (value_ & ~mask_);
        return old;
    }
    // Bit 2 of the access flags (the access offset) selects the upper half.
    static constexpr uint32_t kUpperWordFlag = 0x4;
    void writeHalf(uint32_t accessFlags, uint32_t v) {
        const unsigned shift = (accessFlags & kUpperWordFlag) ? 32 : 0;
        value_ ^= ((value_ ^ (uint64_t(v) << shift)) & mask_) & (uint64_t(0xffffffffu) << shift);
    }

    // The other register's value as it reads it.
    bool equals(const Register& other) const { return value_ == other.get(); }
    // Name, value, mask, reset value, properties, defined security and slot shape; not the
    // second text.
    void copyFrom(const Register& other) {
        prefix_ = other.prefix_;
        suffix_ = other.suffix_;
        value_ = other.value_;
        mask_ = other.mask_;
        reset_ = other.reset_;
        properties_ = other.properties_;
        secureDefault_ = other.secureDefault_;
        narrow_ = other.narrow_;
        ownWordIsHigh_ = other.ownWordIsHigh_;
    }

private:
    std::shared_ptr<const std::string> prefix_;
    const char* suffix_ = nullptr;
    std::string text_;
    uint64_t value_ = 0;
    uint64_t mask_ = ~uint64_t(0);
    uint64_t reset_ = 0;
    uint32_t properties_ = 0;
    uint8_t secureDefault_ = 0;
    bool narrow_ = false, ownWordIsHigh_ = false;
};

// A register whose reads and writes a handler of type H may take over and after whose writes
// the handler runs; the index tells the handler's registers apart. Put in a bank in place of
// a table register (ComponentBase::replaceRegisterAt), it carries that register's state.
template <class H>
class RegisterWithCallback : public Register {
public:
    // Each callback is given the access and returns the operation's status.
    using ReadHandler = uint32_t (H::*)(uint32_t index, const RegisterAccess& access, uint64_t* result);
    // The data as written: 32 bits for a 32-bit access, which the handler merges itself.
    using WriteHandler = uint32_t (H::*)(uint32_t index, const RegisterAccess& access, uint64_t data);
    using PostWriteHandler = void (H::*)(uint32_t index);

    RegisterWithCallback() = default;
    void bind(H* handler, uint32_t index, ReadHandler read, WriteHandler write, PostWriteHandler postWrite) {
        handler_ = handler;
        index_ = index;
        read_ = read;
        write_ = write;
        handlerPostWrite_ = postWrite;
    }
    uint32_t index() const { return index_; }

    uint32_t read64(const RegisterAccess& access, uint64_t* result) override {
        return handler_ && read_ ? (handler_->*read_)(index_, access, result) : Register::read64(access, result);
    }
    uint32_t write64(const RegisterAccess& access, uint64_t v) override {
        const uint32_t status = handler_ && write_ ? (handler_->*write_)(index_, access, v) : Register::write64(access, v);
        handlerAfterWrite();
        return status;
    }
    uint32_t write32(const RegisterAccess& access, uint32_t v) override {
        const uint32_t status = handler_ && write_ ? (handler_->*write_)(index_, access, v) : Register::write32(access, v);
        handlerAfterWrite();
        return status;
    }

private:
    void handlerAfterWrite() {
        if (handler_ && handlerPostWrite_)
            (handler_->*handlerPostWrite_)(index_);
    }
    H* handler_ = nullptr;
    uint32_t index_ = 0;
    ReadHandler read_ = nullptr;
    WriteHandler write_ = nullptr;
    PostWriteHandler handlerPostWrite_ = nullptr;
};

// An array whose length is known only once the configuration is: empty until allocate(),
// which value-initialises every element. Elements are destroyed in reverse index order.
template <class T>
class ArrayDefer {
public:
    ArrayDefer() = default;
    ArrayDefer(const ArrayDefer&) = delete;
    ArrayDefer& operator=(const ArrayDefer&) = delete;

    void allocate(std::size_t n) {
        items_.reset(n ? new T[n]() : nullptr);
        size_ = n;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    T* begin() { return items_.get(); }
    T* end() { return items_.get() + size_; }
    const T* begin() const { return items_.get(); }
    const T* end() const { return items_.get() + size_; }

private:
    std::unique_ptr<T[]> items_;
    std::size_t size_ = 0;
};

} // namespace HLN310Interconnect
