// The one register cell of every display block: a value kept within the register's defined
// bits, its reset value, who may access it, its name and description, and an optional write
// handler that acts on bus writes instead of storing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pv/transaction_attributes.h"

namespace dpu {

enum Access : uint8_t { kReadOnly = 0, kWriteOnly = 1, kReadWrite = 2 };

class Register;
using RegisterWriteHandler = std::function<void(uint32_t, const pv::TransactionAttributes&, Register&)>;

class Register {
public:
    Register() = default;
    Register(uint32_t reset, uint8_t access, std::string name, std::string description = "", uint32_t mask = ~0u)
        : value_(reset & mask), mask_(mask), reset_(reset), access_(access), name_(std::move(name)),
          description_(std::move(description)) {}

    uint32_t read() const { return value_; }
    // A bus write: the handler decides what the register then holds.
    void write(uint32_t v, const pv::TransactionAttributes& a) {
        if (handler_) handler_(v, a, *this);
        else value_ = v & mask_;
    }
    // A model-side write, through the handler only when asked.
    void assign(uint32_t v, bool runHandler) {
        if (runHandler && handler_) handler_(v, pv::TransactionAttributes{}, *this);
        else value_ = v & mask_;
    }
    void reset() { value_ = reset_ & mask_; }
    void configure(std::string name, std::string description, uint8_t access, uint32_t reset, bool marker) {
        name_ = std::move(name);
        description_ = std::move(description);
        access_ = access;
        reset_ = reset;
        marker_ = marker;
        this->reset();
    }
    bool isReadable() const { return access_ != kWriteOnly; }
    bool isWritable() const { return access_ != kReadOnly; }
    bool markerFlag() const { return marker_; }
    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }
    void setName(std::string n) { name_ = std::move(n); }
    void setDescription(std::string d) { description_ = std::move(d); }
    void setValue(uint32_t v) { value_ = v & mask_; }
    uint32_t value() const { return value_; }
    uint32_t mask() const { return mask_; }
    uint32_t resetValue() const { return reset_; }
    uint8_t access() const { return access_; }
    void setHandler(RegisterWriteHandler h) { handler_ = std::move(h); }
    bool hasHandler() const { return bool(handler_); }

private:
    uint32_t value_ = 0;
    uint32_t mask_ = ~0u;
    uint32_t reset_ = 0;
    uint8_t access_ = kReadOnly;
    bool marker_ = false;
    std::string name_ = "UNINITIALISED";
    std::string description_;
    RegisterWriteHandler handler_;
};

} // namespace dpu
