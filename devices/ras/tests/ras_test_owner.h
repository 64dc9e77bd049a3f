// A device that owns RAS groups the way the system MMU will: it routes bus addresses through
// find_module_by_address to the module's frame and logs register-change reports.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "ras/ras_model.h"

namespace ras::testing {

struct Change {
  uint64_t offset;
  group_id_t group;
  record_id_t record;
  uint64_t old_value, new_value;
  std::string name;
  bool operator==(const Change& o) const {
    return offset == o.offset && group == o.group && record == o.record && old_value == o.old_value &&
           new_value == o.new_value && name == o.name;
  }
};

class TestOwner : public RAS_set_of_modules_t {
 public:
  TestOwner() {
    set_register_changed_monitor([this](uint64_t off, group_id_t g, record_id_t r, uint64_t o, uint64_t n,
                                        const std::string& name) { changes.push_back({off, g, r, o, n, name}); });
  }

  // false when no module serves the address (the bus would answer with an error)
  bool access(uint64_t address, uint8_t* data, unsigned size, bool write) {
    if (address < range_first() || address > range_last()) return false;
    uint32_t m = find_module_by_address(address);
    if (m == kNoModule) return false;
    uint64_t mask = module(m).get_group()->format == 1 ? 0x3F : 0xFFF;
    if (write)
      module(m).write_registers(address & mask, data, size);
    else
      module(m).read_registers(address & mask, data, size);
    return true;
  }

  uint64_t read(uint64_t address, unsigned size = 8, uint8_t fill = 0xAA) {
    uint8_t b[8];
    std::memset(b, fill, sizeof b);
    access(address, b, size, false);
    uint64_t v = 0;
    std::memcpy(&v, b, size);
    return v;
  }

  void write(uint64_t address, uint64_t value, unsigned size = 8) {
    uint8_t b[8];
    std::memcpy(b, &value, sizeof b);
    access(address, b, size, true);
  }

  std::vector<Change> changes;
};

}  // namespace ras::testing
