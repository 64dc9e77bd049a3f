// The register view of RAS error-record groups: which register sits at an offset of a group's
// frame, its name and description, and its value printed field by field on one line. Register
// types (ras_register_types.h) are rows of devices/smmu/data (blocks ras_record and ras_group)
// printed by the one field printer; a device adds its own layouts per group.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "ras/ras_model.h"
#include "ras/ras_register_types.h"
#include "smmu_registers.h"

namespace ras {

// Group numbers of the register view: the module's index in the set, unsigned, so the default
// map sorts after every group.
using ras_group_t = uint32_t;
constexpr ras_group_t DEFAULT_GROUP = 0xFFFFFFFFu;
// Keys of per-record templates: the offset inside the record with this bit set.
constexpr uint64_t RECORD_TEMPLATE_BIT = 0x8000000000000000ull;

// The generic layouts of the default map.
const smmuv3::register_table_t& record_layouts();
const smmuv3::register_table_t& group_layouts();

class RAS_accessor_if {
 public:
  virtual ~RAS_accessor_if() = default;
  virtual void bind_modules(RAS_set_of_modules_t* modules) = 0;
  virtual bool is_32_bit(ras_group_t group, uint64_t offset) = 0;
  virtual std::string register_name(ras_group_t group, uint64_t offset) = 0;
  virtual std::string register_template_name(ras_group_t group, uint64_t offset) = 0;
  virtual RAS_module_if& module_at(ras_group_t group) = 0;
  // Answers the stream, so that a caller goes on where the map ends.
  virtual std::ostream& print_register_map(std::ostream& os, const std::string& indent) = 0;
  virtual void print_value_32(std::ostream& os, ras_group_t group, uint64_t offset, uint32_t value) = 0;
  virtual void print_value_64(std::ostream& os, ras_group_t group, uint64_t offset, uint64_t value) = 0;
};

class ras_reg_accessor_t : public RAS_accessor_if {
 public:
  // One register descriptor: a generic layout (its base name, width and whether it is a record
  // register) printed through a layout of the device's choice (the generic one by default),
  // which gives the description and the fields.
  class reg_if {
   public:
    reg_if(ras_reg_accessor_t& accessor, const smmuv3::register_row_t& generic, bool per_record,
           const smmuv3::register_row_t& layout, ras_group_t group, uint64_t offset);
    virtual ~reg_if() = default;

    bool is_ras_record;
    // Bound to no record yet: a per-record template (offset bit 63) or a default-map entry.
    bool relative;
    // The bytes covered; 1 and 0 (no byte) when the last one would wrap past 2^64.
    uint64_t first_offset;
    uint64_t last_offset;
    std::string name;
    // The template name: the layout's description.
    std::string description;
    ras_reg_accessor_t* accessor;
    ras_group_t group;
    uint32_t record;

    // The descriptor's name, ":[ ", every printed field and a space each, "]"; constant fields
    // print their constant whatever the value holds.
    virtual std::ostream& print_value(std::ostream& os, uint64_t value);
    // Sets the name and the template name; returns the template name.
    virtual std::string compute_names();
    // A descriptor of the same class bound to (group, offset), added to the accessor's map in
    // place of any there.
    virtual void clone_to(ras_group_t group, uint64_t offset);
    void print_description(std::ostream& os, const std::string& indent);
    const smmuv3::register_row_t& layout() const { return *layout_; }

   protected:
    using fields_printer_t = std::function<void(bitfield_print_context_t&, uint64_t)>;
    // print_value through a register type's generic name and field printer.
    std::ostream& print_value_with(std::ostream& os, const char* generic_name,
                                   const fields_printer_t& printFields, uint64_t value);

   private:
    const smmuv3::register_row_t* generic_;
    const smmuv3::register_row_t* layout_;
  };

  // The descriptor of a register type A printed through B (A itself in the default map): A gives
  // the base name, width and record flag, B the description and the fields.
  template <class A, class B = A>
  class reg_t : public reg_if {
   public:
    reg_t(ras_reg_accessor_t& accessor, ras_group_t group, uint64_t offset)
        : reg_if(accessor, A::row(), A::is_ras_record, B::row(), group, offset) {}
    std::ostream& print_value(std::ostream& os, uint64_t value) override {
      return print_value_with(os, A::generic_name, print, value);
    }
    void clone_to(ras_group_t g, uint64_t offset) override {
      accessor->install_register(g, offset, std::make_unique<reg_t>(*accessor, g, offset));
    }

   private:
    static void print(bitfield_print_context_t& context, uint64_t value) {
      B::printFields(context, static_cast<typename A::value_type>(value));
    }
  };

  ras_reg_accessor_t();

  void bind_modules(RAS_set_of_modules_t* modules) override { modules_ = modules; }
  // Takes the descriptor; a descriptor held under the key before is destroyed.
  void install_register(ras_group_t group, uint64_t offset, std::unique_ptr<reg_if> descriptor);
  bool is_32_bit(ras_group_t group, uint64_t offset) override;
  std::string register_name(ras_group_t group, uint64_t offset) override;
  std::string register_template_name(ras_group_t group, uint64_t offset) override;
  // Checked: a group outside the set throws std::out_of_range.
  RAS_module_if& module_at(ras_group_t group) override;
  std::ostream& print_register_map(std::ostream& os, const std::string& indent) override;
  void print_value_32(std::ostream& os, ras_group_t group, uint64_t offset, uint32_t value) override;
  void print_value_64(std::ostream& os, ras_group_t group, uint64_t offset, uint64_t value) override;

  // The descriptor serving the offset of the group's frame, bound on first use; null for a
  // reserved offset or a group the set does not hold.
  reg_if* find_register(ras_group_t group, uint64_t offset);
  size_t size() const { return registers_.size(); }
  bool holds(ras_group_t group, uint64_t offset) const { return registers_.count({group, offset}) != 0; }

 private:
  using key_t = std::pair<ras_group_t, uint64_t>;
  reg_if* candidate(const key_t& key);
  std::shared_ptr<RAS_error_record_group_t> group_config(ras_group_t group);
  RAS_set_of_modules_t* modules_ = nullptr;
  std::map<key_t, std::unique_ptr<reg_if>> registers_;
};

}  // namespace ras
