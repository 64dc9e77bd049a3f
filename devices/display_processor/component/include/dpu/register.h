// The register objects of every display block: `IRegister`, the interface the register port,
// the debug view and the blocks use, and `Register<T>`, one class per register type T. A
// register keeps its value within its type's defined bits, its reset value, who may access it,
// its name and description, and an optional write handler that acts on bus writes instead of
// storing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "mfw/bit_field.h"
#include "pv/transaction_attributes.h"
#include "w39registers_registers.h"

class IRegister;

namespace DPU_V1 {

using RegisterWriteHandler = std::function<void(unsigned int, const pv::TransactionAttributes&, IRegister*)>;

enum Access : uint32_t { kReadOnly = 0, kWriteOnly = 1, kReadWrite = 2 };

} // namespace DPU_V1

class IRegister {
public:
    virtual uint32_t read() const = 0;
    // A bus write: the handler decides what the register then holds.
    virtual void write(uint32_t v, const pv::TransactionAttributes& a) = 0;
    // A model-side write, through the handler only when asked.
    virtual void assign(uint32_t v, bool runHandler) = 0;
    virtual void reset() = 0;
    virtual void configure(std::string name, std::string description, uint32_t access, uint32_t reset,
                           bool marker) = 0;
    virtual bool isReadable() const = 0;
    virtual bool isWritable() const = 0;
    virtual bool markerFlag() const = 0;
    virtual std::string name() const = 0;
    virtual std::string description() const = 0;
    virtual void setName(std::string n) = 0;
    virtual void setDescription(std::string d) = 0;
    virtual void setValue(uint32_t v) = 0;
    virtual uint32_t value() const = 0;
    virtual ~IRegister() = default;

    // What the listing, the debug view and the blocks ask besides.
    virtual uint32_t mask() const = 0;
    virtual uint32_t resetValue() const = 0;
    virtual uint32_t access() const = 0;
    virtual void setHandler(DPU_V1::RegisterWriteHandler h) = 0;
    virtual bool hasHandler() const = 0;
    // The held strings themselves, for the debug view and the access traces, which keep or pass
    // them without a copy.
    virtual const std::string& nameText() const = 0;
    virtual const std::string& descriptionText() const = 0;
};

// The class of one register type: T is the type's layout, which holds the value word and
// knows the type's defined bits.
template <class T>
class Register : public IRegister, public T {
public:
    static constexpr uint32_t kMask = T::kMask;

    Register() = default;
    Register(uint32_t reset, uint32_t access, std::string name, std::string description)
        : name_(std::move(name)), description_(std::move(description)), reset_(reset), access_(access) {
        this->T::value = reset & kMask;
    }

    uint32_t read() const override { return this->T::value; }
    void write(uint32_t v, const pv::TransactionAttributes& a) override {
        if (handler_) handler_(v, a, this);
        else this->T::value = v & kMask;
    }
    void assign(uint32_t v, bool runHandler) override {
        if (runHandler && handler_) handler_(v, pv::TransactionAttributes{}, this);
        else this->T::value = v & kMask;
    }
    void reset() override { this->T::value = reset_ & kMask; }
    void configure(std::string name, std::string description, uint32_t access, uint32_t reset,
                   bool marker) override {
        name_ = std::move(name);
        description_ = std::move(description);
        access_ = access;
        reset_ = reset;
        marker_ = marker;
        this->reset();
    }
    bool isReadable() const override { return access_ != DPU_V1::kWriteOnly; }
    bool isWritable() const override { return access_ != DPU_V1::kReadOnly; }
    bool markerFlag() const override { return marker_; }
    std::string name() const override { return name_; }
    std::string description() const override { return description_; }
    void setName(std::string n) override { name_ = std::move(n); }
    void setDescription(std::string d) override { description_ = std::move(d); }
    void setValue(uint32_t v) override { this->T::value = v & kMask; }
    uint32_t value() const override { return this->T::value; }

    uint32_t mask() const override { return kMask; }
    uint32_t resetValue() const override { return reset_; }
    uint32_t access() const override { return access_; }
    void setHandler(DPU_V1::RegisterWriteHandler h) override { handler_ = std::move(h); }
    bool hasHandler() const override { return bool(handler_); }
    const std::string& nameText() const override { return name_; }
    const std::string& descriptionText() const override { return description_; }

private:
    DPU_V1::RegisterWriteHandler handler_;
    std::string name_ = "UNINITIALISED";
    std::string description_;
    uint32_t reset_ = 0;
    bool marker_ = false;
    uint32_t access_ = DPU_V1::kReadOnly;
};

namespace DPU_V1 {

// A register type's layout, X_t_tmpl_namespace::X_t_with_accessors over X_t_tmpl<void> over one
// word; `Type` names the word's accessor, kMask the type's defined bits; X_t names the layout
// (Register<X_t> is the register class). A type whose name ends in "_t" is named by its stem alone.
#define DPU_V1_LAYOUT_0(STEM, BITS)                                                                                    \
    namespace STEM##_t_tmpl_namespace {                                                                                \
    template <class>                                                                                                   \
    struct STEM##_t_tmpl : mfw::BitField<STEM##_t_tmpl<void>, unsigned int> {};                                       \
    struct STEM##_t_with_accessors : STEM##_t_tmpl<void> {                                                             \
        static constexpr uint32_t kMask = BITS;                                                                        \
    };                                                                                                                 \
    }                                                                                                                  \
    using STEM##_t = STEM##_t_tmpl_namespace::STEM##_t_with_accessors;
#define DPU_V1_LAYOUT_1(STEM, BITS)                                                                                    \
    struct STEM : mfw::BitField<STEM, unsigned int> {                                                                  \
        static constexpr uint32_t kMask = BITS;                                                                        \
    };
#define DPU_V1_LAYOUT(STEM, BITS, PLAIN) DPU_V1_LAYOUT_##PLAIN(STEM, BITS)
#define DPU_V1_LAYOUT_TYPE_0(STEM) DPU_V1::STEM##_t_tmpl_namespace::STEM##_t_with_accessors
#define DPU_V1_LAYOUT_TYPE_1(STEM) DPU_V1::STEM
#define DPU_V1_LAYOUT_TYPE(STEM, PLAIN) DPU_V1_LAYOUT_TYPE_##PLAIN(STEM)

// The header registers' types.
DPU_V1_LAYOUT_0(BLOCK_INFO, 0xFFFFFu)
DPU_V1_LAYOUT_0(PIPELINE_INFO, 0xF0Fu)
// The table's types, BLOCK_ID among them.
W39REGISTERS_REGISTER_CLASSES(DPU_V1_LAYOUT)

using BLOCK_INFO_Register = Register<BLOCK_INFO_t>;
using PIPELINE_INFO_Register = Register<PIPELINE_INFO_t>;
using BLOCK_ID_Register = Register<BLOCK_ID_t>;

// The registers of one bank of the table, each an object of its row's class, made in place
// once and never moved (the blocks map their addresses).
class RegisterArray {
public:
    RegisterArray() = default;
    RegisterArray(const RegisterArray&) = delete;
    RegisterArray& operator=(const RegisterArray&) = delete;
    ~RegisterArray();

    // Room for n registers; must come before the first emplace.
    void reserve(std::size_t n);
    // Makes the register of table row `row`.
    IRegister& emplace(std::size_t row, uint32_t reset, uint32_t access, const char* name, const char* text);
    IRegister& operator[](std::size_t i) { return *regs_[i]; }
    const IRegister& operator[](std::size_t i) const { return *regs_[i]; }
    IRegister& at(std::size_t i) { return *regs_.at(i); }
    std::size_t size() const { return regs_.size(); }

private:
    // Every register class has the one layout: a table pointer, one word and the same members.
    using Slot = std::aligned_storage_t<sizeof(BLOCK_ID_Register), alignof(BLOCK_ID_Register)>;
    std::unique_ptr<Slot[]> slots_;
    std::size_t capacity_ = 0;
    std::vector<IRegister*> regs_;
};

} // namespace DPU_V1
