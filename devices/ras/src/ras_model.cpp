#include "ras/ras_model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ras {

uint64_t frame_size(uint32_t format) {
  return format == 0 ? kGroupFrameSize : format == 1 ? kSingleRecordFrameSize : 0;
}

uint64_t misc0_non_counter_bits(uint64_t errfr) {
  switch ((errfr >> 12) & 0xF) {
    case 0x0: return ~uint64_t{0};
    case 0x2: return ~(0xFFull << 32);
    case 0x4: return ~(0xFFFFull << 32);
    case 0xA: return ~(0xFFFFull << 32);
    case 0xC: return 0xFFFFFFFFull;
    default: return 0;
  }
}

namespace {



// Where a group register lives in the group and in the write mask.
enum class GroupAccess { ReadOnly, Masked, IrqStatus };
struct GroupRegister {
  uint64_t offset;
  unsigned width;  // bytes
  GroupAccess access;
  const char* name;
};

constexpr GroupRegister kGroupRegisters[] = {
    {0xE00, 8, GroupAccess::ReadOnly, "ERRGSR"},     {0xE10, 4, GroupAccess::ReadOnly, "ERRIIDR"},
    {0xE80, 8, GroupAccess::Masked, "ERRFHICR0"},    {0xE88, 4, GroupAccess::Masked, "ERRFHICR1"},
    {0xE8C, 4, GroupAccess::Masked, "ERRFHICR2"},    {0xE90, 8, GroupAccess::Masked, "ERRERICR0"},
    {0xE98, 4, GroupAccess::Masked, "ERRERICR1"},    {0xE9C, 4, GroupAccess::Masked, "ERRERICR2"},
    {0xEA0, 8, GroupAccess::Masked, "ERRCRICR0"},    {0xEA8, 4, GroupAccess::Masked, "ERRCRICR1"},
    {0xEAC, 4, GroupAccess::Masked, "ERRCRICR2"},    {0xEF8, 8, GroupAccess::IrqStatus, "ERRIRQSR"},
    {0xFA8, 8, GroupAccess::ReadOnly, "ERRDEVAFF"},  {0xFBC, 4, GroupAccess::ReadOnly, "ERRDEVARCH"},
    {0xFC8, 4, GroupAccess::ReadOnly, "ERRDEVID"},   {0xFD0, 4, GroupAccess::ReadOnly, "ERRPIDR4"},
    {0xFE0, 4, GroupAccess::ReadOnly, "ERRPIDR0"},   {0xFE4, 4, GroupAccess::ReadOnly, "ERRPIDR1"},
    {0xFE8, 4, GroupAccess::ReadOnly, "ERRPIDR2"},   {0xFEC, 4, GroupAccess::ReadOnly, "ERRPIDR3"},
    {0xFF0, 4, GroupAccess::ReadOnly, "ERRCIDR0"},   {0xFF4, 4, GroupAccess::ReadOnly, "ERRCIDR1"},
    {0xFF8, 4, GroupAccess::ReadOnly, "ERRCIDR2"},   {0xFFC, 4, GroupAccess::ReadOnly, "ERRCIDR3"},
};

const GroupRegister* find_group_register(uint64_t pos) {
  for (const auto& r : kGroupRegisters)
    if (pos >= r.offset && pos < r.offset + r.width) return &r;
  return nullptr;
}

// The group register at an offset as a field of a group (value or mask).
template <typename Group>
auto group_field(Group& g, uint64_t offset) -> std::pair<void*, unsigned> {
  auto irq = [&](unsigned k, uint64_t rel) -> std::pair<void*, unsigned> {
    if (rel == 0) return {&g.irq[k].ICR0, 8};
    if (rel == 8) return {&g.irq[k].ICR1, 4};
    return {&g.irq[k].ICR2, 4};
  };
  switch (offset) {
    case 0xE00: return {&g.ERRGSR, 8};
    case 0xE10: return {&g.ERRIIDR, 4};
    case 0xEF8: return {&g.ERRIRQSR, 8};
    case 0xFA8: return {&g.ERRDEVAFF, 8};
    case 0xFBC: return {&g.ERRDEVARCH, 4};
    case 0xFC8: return {&g.ERRDEVID, 4};
    case 0xFD0: return {&g.ERRPIDR4, 4};
    case 0xFE0: return {&g.ERRPIDR0, 4};
    case 0xFE4: return {&g.ERRPIDR1, 4};
    case 0xFE8: return {&g.ERRPIDR2, 4};
    case 0xFEC: return {&g.ERRPIDR3, 4};
    case 0xFF0: return {&g.ERRCIDR0, 4};
    case 0xFF4: return {&g.ERRCIDR1, 4};
    case 0xFF8: return {&g.ERRCIDR2, 4};
    case 0xFFC: return {&g.ERRCIDR3, 4};
    default: break;
  }
  return irq(static_cast<unsigned>((offset - 0xE80) / 0x10), (offset - 0xE80) % 0x10);
}

uint64_t load(const std::pair<void*, unsigned>& f) {
  if (f.second == 8) return *static_cast<uint64_t*>(f.first);
  return *static_cast<uint32_t*>(f.first);
}
void store(const std::pair<void*, unsigned>& f, uint64_t v) {
  if (f.second == 8)
    *static_cast<uint64_t*>(f.first) = v;
  else
    *static_cast<uint32_t*>(f.first) = static_cast<uint32_t>(v);
}

const char* const kRecordRegisterNames[8] = {"ERRnFR",    "ERRnCTLR",  "ERRnSTATUS", "ERRnADDR",
                                             "ERRnMISC0", "ERRnMISC1", "ERRnMISC2",  "ERRnMISC3"};

class RAS_module_t : public RAS_module_if {
 public:
  RAS_module_t(std::shared_ptr<RAS_error_record_group_t> group, const RAS_module_options_t& options)
      : group_(std::move(group)), options_(options) {
    uint32_t count = 0;
    for (const auto& node : group_->nodes) {
      node_first_record_.push_back(count);
      count += static_cast<uint32_t>(node.records.size());
    }
    record_count_ = count;
    group_->ERRDEVID = (group_->ERRDEVID & 0xFFFF0000u) | (count & 0xFFFF);
    for (uint32_t n = 0; n < group_->nodes.size(); ++n)
      for (uint32_t r = 0; r < group_->nodes[n].records.size(); ++r) record_ids_.push_back(make_record_id(n, r));
    revision_ = (group_->ERRDEVARCH >> 16) & 0xF;
    if (options_.MSI) {
      uint64_t pa = options_.PAInBits >= 64 ? ~uint64_t{0} : ((uint64_t{1} << options_.PAInBits) - 1);
      for (auto& irq : write_mask_.irq) {
        irq.ICR0 = pa & 0x00FFFFFFFFFFFFFCull;
        irq.ICR1 = 0xFFFFFFFFu;
        irq.ICR2 = 0xFF;
      }
    }
    write_mask_.ERRIRQSR |= 0x3F;
  }

  void set_register_changed_monitor(register_changed_monitor_t fn, group_id_t id) override {
    monitor_ = std::move(fn);
    group_id_ = id;
  }

  uint32_t record_number(record_id_t id) const override {
    uint32_t node = record_id_node(id), rec = record_id_record(id);
    uint32_t first = node_first_record_.at(node);
    if (rec >= group_->nodes[node].records.size()) throw std::out_of_range("RAS record index out of range");
    return first + rec;
  }

  record_id_t record_id_at_offset(uint64_t offset) const override {
    uint64_t slot = (offset / 64) % 64;
    return slot < record_ids_.size() ? record_ids_[slot] : kNoRecord;
  }

  std::shared_ptr<RAS_error_record_group_t> get_group() const override { return group_; }
  group_id_t group_id() const override { return group_id_; }
  uint64_t seq() const override { return seq_; }

  void reset() override {
    auto& g = *group_;
    g.ERRGSR = 0;
    for (auto& irq : g.irq) irq = RAS_irq_config_t{};
    g.ERRIRQSR = 0;
    for (auto& node : g.nodes) {
      node.ERRCTLR = 0;
      for (auto& r : node.records) r = RAS_error_record_t{};
    }
    abandon_interrupts();
  }

  void abandon_interrupts() override {
    ++seq_;
    for (int& n : in_flight_) n = 0;
  }

  void read_registers(uint64_t offset, uint8_t* buffer, uint64_t size) override {
    access(offset % kGroupFrameSize, buffer, nullptr, size, kGroupFrameSize);
  }
  void write_registers(uint64_t offset, const uint8_t* buffer, uint64_t size) override {
    access(offset % kGroupFrameSize, nullptr, buffer, size, kGroupFrameSize);
  }

 protected:
  // One piece of an access: reads fill out, writes take data/enables within one register.
  void access(uint64_t offset, uint8_t* out, const uint8_t* in, uint64_t size, uint64_t limit) {
    uint64_t pos = offset, end = offset + size;
    while (pos < end) {
      if (pos >= limit) {
        if (out) std::memset(out + (pos - offset), 0, end - pos);
        return;
      }
      uint64_t reg_base;
      unsigned width;
      const GroupRegister* greg = nullptr;
      if (pos < 0xE00) {
        reg_base = pos & ~uint64_t{7};
        width = 8;
      } else if ((greg = find_group_register(pos)) != nullptr) {
        reg_base = greg->offset;
        width = greg->width;
      } else {
        reg_base = pos & ~uint64_t{3};
        width = 4;
      }
      uint64_t piece_end = std::min(reg_base + width, end);
      unsigned shift = static_cast<unsigned>(pos - reg_base) * 8;
      unsigned n = static_cast<unsigned>(piece_end - pos);
      if (out) {
        uint64_t v = 0;
        if (pos < 0xE00)
          v = read_record_register(reg_base);
        else if (greg)
          v = load(group_field(*group_, reg_base));
        for (unsigned i = 0; i < n; ++i) out[pos - offset + i] = static_cast<uint8_t>(v >> (shift + 8 * i));
      } else {
        uint64_t data = 0, enables = 0;
        for (unsigned i = 0; i < n; ++i) {
          data |= uint64_t{in[pos - offset + i]} << (shift + 8 * i);
          enables |= uint64_t{0xFF} << (shift + 8 * i);
        }
        if (pos < 0xE00)
          write_record_register(reg_base, data, enables);
        else if (greg)
          write_group_register(*greg, data, enables);
      }
      pos = piece_end;
    }
  }

  uint64_t read_record_register(uint64_t reg) {
    uint64_t slot = reg / 64;
    if (slot >= record_count_) return 0;
    record_id_t id = record_ids_[slot];
    auto& node = group_->nodes[record_id_node(id)];
    auto& rec = node.records[record_id_record(id)];
    bool first = record_id_record(id) == 0;
    switch ((reg % 64) / 8) {
      case 0: return first ? node.ERRFR : 0;
      case 1: return first ? node.ERRCTLR : 0;
      case 2: return rec.ERRSTATUS;
      case 3: return rec.ERRADDR;
      case 4: return rec.ERRMISC0;
      case 5: return rec.ERRMISC1;
      case 6: return rec.ERRMISC2;
      default: return rec.ERRMISC3;
    }
  }

  void report(uint64_t offset, record_id_t id, uint64_t old_value, uint64_t new_value, const std::string& name) {
    if (old_value != new_value && monitor_) monitor_(offset, group_id_, id, old_value, new_value, name);
  }

  void masked_write(uint64_t& reg, uint64_t data, uint64_t mask, uint64_t offset, record_id_t id,
                    const char* name) {
    uint64_t old = reg;
    reg = old ^ ((data ^ old) & mask);
    report(offset, id, old, reg, name);
  }

  void write_record_register(uint64_t reg, uint64_t data, uint64_t enables) {
    uint64_t slot = reg / 64;
    if (slot >= record_count_) return;
    record_id_t id = record_ids_[slot];
    uint32_t node_index = record_id_node(id);
    auto& node = group_->nodes[node_index];
    auto& rec = node.records[record_id_record(id)];
    unsigned index = static_cast<unsigned>((reg % 64) / 8);
    uint64_t rel = index * 8;
    const char* name = kRecordRegisterNames[index];
    constexpr uint64_t all = ~uint64_t{0};
    bool syndrome_locked = options_.MV_prevents_writes_to_MISC_non_counter_fields &&
                           (rec.ERRSTATUS & status::V) && (rec.ERRSTATUS & status::MV);
    switch (index) {
      case 0: return;  // FR is read-only
      case 1:
        if (record_id_record(id) != 0) return;
        masked_write(node.ERRCTLR, data, enables & all, rel, make_record_id(node_index, 0), name);
        return;
      case 2: write_status(rec, id, data, enables); return;
      case 3:
        if ((rec.ERRSTATUS & status::AV) && (rec.ERRSTATUS & status::V)) return;
        masked_write(rec.ERRADDR, data, enables, rel, id, name);
        return;
      case 4: {
        uint64_t mask = enables;
        if (syndrome_locked) mask &= ~misc0_non_counter_bits(node.ERRFR);
        masked_write(rec.ERRMISC0, data, mask, rel, id, name);
        return;
      }
      default: {
        if (syndrome_locked) return;
        uint64_t* misc = index == 5 ? &rec.ERRMISC1 : index == 6 ? &rec.ERRMISC2 : &rec.ERRMISC3;
        masked_write(*misc, data, enables, rel, id, name);
        return;
      }
    }
  }

  void write_status(RAS_error_record_t& rec, record_id_t id, uint64_t data, uint64_t enables) {
    using namespace status;
    if ((enables & 0xFFFFFFFFull) != 0xFFFFFFFFull) return;
    uint64_t w = data & 0xFFFFFFFFull;
    const uint64_t s = rec.ERRSTATUS;
    uint64_t ce = (w & CE) >> 24;
    if (ce == 1 || ce == 2) {
      switch (options_.ERRnSTATUS_CE_written_as_not_00_or_11_behaviour) {
        case 0: w &= ~CE; break;
        case 1: w |= CE; break;
        default: break;
      }
    }
    uint64_t n = ((s & 0xFFF80000ull) & ~(w & 0xFFF80000ull)) | (w & 0xFFFF);
    if (options_.non_arch_err_n_status_ierr_serr_is_read_only) n = (n & ~0xFFFFull) | (s & 0xFFFF);
    bool v11 = revision_ == 1 || (revision_ == 0 && options_.non_arch_err_n_status_is_v11_write_behaviour_if_v10);
    if (v11) {
      if (n & (V | UE | OF | DE | CE)) n = s;
    } else if (revision_ == 0) {
      if (n & OF) n = (n & ~(UE | DE | CE)) | (s & (UE | DE | CE));
      if (n & (UE | DE | CE)) n = (n & ~V) | (s & V);
      bool same_type = (n & UE) || (!(s & UE) && (n & DE)) || (!(s & UE) && !(s & DE) && (n & CE));
      if (same_type) {
        constexpr uint64_t syndrome = AV | ER | MV | PN | CI | UET | IERR | SERR;
        n = (n & ~syndrome) | (s & syndrome);
      }
    }
    rec.ERRSTATUS = n;
    report(0x10, id, s, n, "ERRnSTATUS");
    refresh_errgsr(id);
  }

  void refresh_errgsr(record_id_t id) {
    uint32_t number = record_number(id);
    const auto& rec = group_->nodes[record_id_node(id)].records[record_id_record(id)];
    uint64_t bit = uint64_t{1} << (number % 64);
    uint64_t old = group_->ERRGSR;
    group_->ERRGSR = (rec.ERRSTATUS & status::V) ? (old | bit) : (old & ~bit);
    report(0xE00, id, old, group_->ERRGSR, "ERRGSR");
  }

  void write_group_register(const GroupRegister& greg, uint64_t data, uint64_t enables) {
    if (greg.access == GroupAccess::ReadOnly) return;
    auto field = group_field(*group_, greg.offset);
    uint64_t old = load(field);
    uint64_t mask = load(group_field(write_mask_, greg.offset));
    uint64_t value;
    if (greg.access == GroupAccess::IrqStatus)
      value = old & ~(data & enables & mask & 0x2Aull);  // only the error bits clear by writing one
    else
      value = old ^ ((data ^ old) & enables & mask);
    store(field, value);
    report(greg.offset, kNoRecord, old, load(field), greg.name);
  }

  std::shared_ptr<RAS_error_record_group_t> group_;
  RAS_module_options_t options_;
  RAS_error_record_group_t write_mask_;
  std::vector<uint32_t> node_first_record_;
  std::vector<record_id_t> record_ids_;
  uint32_t record_count_ = 0;
  uint32_t revision_ = 0;
  uint64_t seq_ = 0;
  int in_flight_[3] = {0, 0, 0};
  group_id_t group_id_ = -1;
  register_changed_monitor_t monitor_;
};

// The 64-byte single-record frame: accesses are clipped to the record's bytes.
class RAS_module_kind0_t : public RAS_module_t {
 public:
  RAS_module_kind0_t(std::shared_ptr<RAS_error_record_group_t> group, const RAS_module_options_t& options,
                     const RAS_single_record_params_t& params)
      : RAS_module_t(std::move(group), options), params_(params) {}

  void read_registers(uint64_t offset, uint8_t* buffer, uint64_t size) override {
    access(offset % kGroupFrameSize, buffer, nullptr, size, kSingleRecordFrameSize);
  }
  void write_registers(uint64_t offset, const uint8_t* buffer, uint64_t size) override {
    access(offset % kGroupFrameSize, nullptr, buffer, size, kSingleRecordFrameSize);
  }
  void reset() override {
    RAS_module_t::reset();
    auto& ctlr = group_->nodes[0].ERRCTLR;
    ctlr = (ctlr & ~uint64_t{8}) | (uint64_t{params_.FI_reset & 1u} << 3);
  }

 private:
  RAS_single_record_params_t params_;
};

}  // namespace

std::unique_ptr<RAS_module_if> make_module(std::shared_ptr<RAS_error_record_group_t> group,
                                           const RAS_module_options_t& options) {
  return std::make_unique<RAS_module_t>(std::move(group), options);
}

std::unique_ptr<RAS_module_if> make_single_record_module(const RAS_module_options_t& options,
                                                         const RAS_single_record_params_t& params,
                                                         const std::string& name, const std::string& prefix) {
  auto group = std::make_shared<RAS_error_record_group_t>();
  group->format = 1;
  group->name = name;
  group->prefix = !prefix.empty() ? prefix : name.empty() ? std::string() : name + "_";
  group->ERRDEVARCH = (group->ERRDEVARCH & ~(0xFu << 16)) | ((static_cast<uint32_t>(params.revision) & 0xF) << 16);
  RAS_node_t node;
  node.ERRFR = 0x1 | (uint64_t{params.UI & 3u} << 4) | (uint64_t{2} << 6) | (uint64_t{params.UE & 3u} << 8);
  group->nodes.push_back(node);
  return std::make_unique<RAS_module_kind0_t>(std::move(group), options, params);
}

group_id_t RAS_set_of_modules_t::add_module(std::unique_ptr<RAS_module_if> module, uint64_t base) {
  auto index = static_cast<group_id_t>(modules_.size());
  uint64_t size = frame_size(module->get_group()->format);
  if (base != kNoFrame && size != 0) {
    uint64_t first = base & ~(size - 1);
    uint64_t last = first + size - 1;
    if (last >= first) {
      if (range_first_ > range_last_) {
        range_first_ = first;
        range_last_ = last;
      } else {
        range_first_ = std::min(range_first_, first);
        range_last_ = std::max(range_last_, last);
      }
    }
  }
  module->set_register_changed_monitor(register_changed_monitor_, index);
  modules_.push_back({std::move(module), base});
  return index;
}

void RAS_set_of_modules_t::set_register_changed_monitor(register_changed_monitor_t fn) {
  register_changed_monitor_ = std::move(fn);
  for (size_t i = 0; i < modules_.size(); ++i)
    modules_[i].module->set_register_changed_monitor(register_changed_monitor_, static_cast<group_id_t>(i));
}

void RAS_set_of_modules_t::reset_all_modules() {
  for (auto& e : modules_) e.module->reset();
}

void RAS_set_of_modules_t::reset_module(group_id_t index) {
  if (index == -1) return reset_all_modules();
  if (index >= 0 && static_cast<size_t>(index) < modules_.size()) modules_[index].module->reset();
}

void RAS_set_of_modules_t::abandon_all_interrupts() {
  for (auto& e : modules_) e.module->abandon_interrupts();
}

void RAS_set_of_modules_t::abandon_module_interrupts(group_id_t index) {
  if (index == -1) return abandon_all_interrupts();
  if (index >= 0 && static_cast<size_t>(index) < modules_.size()) modules_[index].module->abandon_interrupts();
}

uint32_t RAS_set_of_modules_t::find_module_by_address(uint64_t address) const {
  for (size_t i = 0; i < modules_.size(); ++i) {
    const auto& e = modules_[i];
    if (e.base == kNoFrame) continue;
    uint64_t size = frame_size(e.module->get_group()->format);
    if (size == 0) continue;
    if ((address ^ e.base) < size) return static_cast<uint32_t>(i);
  }
  return kNoModule;
}

}  // namespace ras
