// The register objects the register file holds over its storage: a register (its traits over
// the storage it lives in) and a register that is also the validity condition of the decisions
// taken on its value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <iomanip>
#include <ostream>

#include "smmu/conditions.h"
#include "smmu_registers.h"
#include "smmuv3/register_access.h"

namespace smmuv3 {

// A row's print_R_fields (register_members.h).
using register_fields_printer_t = void (*)(std::ostream& os, uint64_t value);
register_fields_printer_t fields_printer_of(std::size_t row);

// R's storage with R's field traits over it. The storage is the bank's; the object never owns it.
template <class R>
class plain_reg_base_t {
public:
    using traits = R;
    using value_type = typename R::value_type;
    explicit plain_reg_base_t(register_storage_t& storage) : storage_(&storage) {}
    register_storage_t& storage() { return *storage_; }
    const register_storage_t& storage() const { return *storage_; }
    value_type get() const { return value_type(storage_->get()); }
    // A field by its traits.
    template <class F>
    value_type get() const {
        return F::get(get());
    }
    // Through the storage: preserved bits kept, thunks called on a change.
    void write(value_type v) { storage_->write(v); }
    // R's value printer.
    std::ostream& print_value(std::ostream& os) const {
        os << v3::table().rows[R::row].name << ":[ ";
        fields_printer_of(R::row)(os, get());
        return os << "]";
    }

private:
    register_storage_t* storage_;
};

// A register whose every change of a bit under its dependency mask ends the decisions taken on
// its value: it prints as the register, with " (masked by MASK)" (MASK in hexadecimal) when the
// mask is not all ones.
template <class R>
class plain_reg_with_condition_t : public SMMU::condition_t, public plain_reg_base_t<R> {
public:
    explicit plain_reg_with_condition_t(register_storage_t& storage) : plain_reg_base_t<R>(storage) {}
    uint32_t dependency_mask() const { return dependency_mask_; }
    void set_dependency_mask(uint32_t mask) { dependency_mask_ = mask; }
    // A change from `old_value` to `new_value` that meets the mask revokes the condition.
    bool changed(uint64_t old_value, uint64_t new_value) {
        if (((old_value ^ new_value) & dependency_mask_) == 0)
            return false;
        revoke();
        return true;
    }
    std::ostream& print(std::ostream& os) const override {
        this->print_value(os);
        if (dependency_mask_ != 0xFFFFFFFFu) {
            const std::ios_base::fmtflags flags = os.flags();
            os << " (masked by " << std::hex << std::nouppercase << dependency_mask_ << ")";
            os.flags(flags);
        }
        return os;
    }

private:
    uint32_t dependency_mask_ = 0xFFFFFFFFu;
};

using SMMU_CR0_t = plain_reg_with_condition_t<SMMU_CR0_with_storage_type_traits_t<
    preserved_and_thunk_array_storage_type_traits<uint32_t, 1u>>>;
using SMMU_S_CR0_t = plain_reg_with_condition_t<SMMU_S_CR0_with_storage_type_traits_t<
    preserved_and_thunk_array_storage_type_traits<uint32_t, 1u>>>;
using SMMU_CR0ACK_t = plain_reg_base_t<SMMU_CR0ACK_with_storage_type_traits_t<
    preserved_and_thunk_array_storage_type_traits<uint32_t, 1u>>>;
using SMMU_S_CR0ACK_t = plain_reg_base_t<SMMU_S_CR0ACK_with_storage_type_traits_t<
    preserved_and_thunk_array_storage_type_traits<uint32_t, 1u>>>;

} // namespace smmuv3
