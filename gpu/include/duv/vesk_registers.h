// The GPU's register objects: the common base and one class per register, made from the rows
// of the register table (data/VeskRegisters_registers.json). The objects name and trace the
// accesses the outside model answers; their own value is a masked copy nobody else reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mfw/bit_field.h"
#include "veskregisters_registers.h"

namespace duv {

// Access codes of the register objects: they pick the trace event, never block an access.
enum RegisterAccess : int32_t { kReadOnly = 0, kWriteOnly = 1, kReadWrite = 2 };

class noncopyable {
public:
    noncopyable(const noncopyable&) = delete;
    noncopyable& operator=(const noncopyable&) = delete;

protected:
    noncopyable() = default;
    ~noncopyable() = default;
};

class VeskRegBase : private noncopyable {
public:
    VeskRegBase(uint32_t reset, int32_t access, const char* registerName, const char* text)
        : description(text), name(registerName), resetValue(reset), accessKind(access) {}
    virtual ~VeskRegBase() = default;

    virtual uint32_t getValue() const = 0;
    virtual void setValue(uint32_t v) = 0;
    virtual bool isWritable() const { return accessKind != kReadOnly; }
    virtual bool isReadable() const { return accessKind != kWriteOnly; }
    virtual bool isTraceSuppressed() const = 0;
    virtual uint32_t reset() = 0;
    virtual std::string getDescription() const { return description; }
    virtual std::string getName() const { return name; }

    std::string description;
    std::string name;
    uint32_t resetValue;
    int32_t accessKind;
};

// The access code of a table row's "RO", "WO" or "RW".
int32_t accessCodeOf(const char* text);

// The class of one register: `Accessors` is the register's generated layout, which holds the
// value and knows the register's row and implemented bits.
template <class Accessors>
class Reg : public VeskRegBase, public Accessors {
public:
    static constexpr uint32_t kImplementedBits = Accessors::kImplementedBits;

    Reg()
        : VeskRegBase(0, accessCodeOf(regs::kRows[Accessors::kRow].access), regs::kRows[Accessors::kRow].name,
                      regs::kRows[Accessors::kRow].text) {
        this->value = resetValue & kImplementedBits;
    }
    ~Reg() override = default;

    uint32_t getValue() const override { return this->value; }
    void setValue(uint32_t v) override { this->value = v & kImplementedBits; }
    bool isTraceSuppressed() const override { return traceSuppressed != 0; }
    uint32_t reset() override { return this->value = resetValue & kImplementedBits; }

    uint32_t traceSuppressed = 0;
};

// Each register's layout, X_t_tmpl_namespace::X_t_with_accessors over X_t_tmpl<void> over one
// word. The table names no bit fields, so the layouts name none either.
#define DUV_VESK_LAYOUT(NAME, ROW, BITS)                                                                               \
    namespace NAME##_t_tmpl_namespace {                                                                                \
    template <class>                                                                                                   \
    struct NAME##_t_tmpl : mfw::BitField<NAME##_t_tmpl<void>, unsigned int> {};                                        \
    struct NAME##_t_with_accessors : NAME##_t_tmpl<void> {                                                             \
        static constexpr std::size_t kRow = ROW;                                                                       \
        static constexpr uint32_t kImplementedBits = BITS;                                                             \
    };                                                                                                                 \
    }
VESKREGISTERS_REGISTER_ROWS(DUV_VESK_LAYOUT)
#undef DUV_VESK_LAYOUT

} // namespace duv
