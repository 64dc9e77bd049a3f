// RAS error-record groups: the data a device keeps for its reliability error records, the
// modules that serve one group each and the set of modules the owning device keeps.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pv/transaction_attributes.h"

namespace ras {

using group_id_t = int32_t;
using record_id_t = uint64_t;  // low half: node index, high half: record index within the node
using seq_id_t = uint64_t;

enum ras_interrupt_kind_t : uint32_t { kFaultHandling = 0, kErrorRecovery = 1, kCritical = 2 };

constexpr record_id_t kNoRecord = ~record_id_t{0};
constexpr record_id_t make_record_id(uint32_t node, uint32_t record) {
  return (uint64_t{record} << 32) | node;
}
constexpr uint32_t record_id_node(record_id_t id) { return static_cast<uint32_t>(id); }
constexpr uint32_t record_id_record(record_id_t id) { return static_cast<uint32_t>(id >> 32); }

// The designer of these records: one JEP106 code used by ERRIIDR, ERRDEVARCH and the PIDRs.
struct DesignerCode {
  uint32_t continuation;  // 4 bits
  uint32_t identity;      // 7 bits
};
constexpr DesignerCode kDesignerCode{0x4, 0x3B};

constexpr uint32_t kMaxRecordsPerGroup = 56;
constexpr uint64_t kGroupFrameSize = 4096;
constexpr uint64_t kSingleRecordFrameSize = 64;

// ERR<n>STATUS bits.
namespace status {
constexpr uint64_t AV = 1ull << 31, V = 1ull << 30, UE = 1ull << 29, ER = 1ull << 28, OF = 1ull << 27,
                   MV = 1ull << 26, CE = 3ull << 24, DE = 1ull << 23, PN = 1ull << 22, UET = 3ull << 20,
                   CI = 1ull << 19, IERR = 0xFFull << 8, SERR = 0xFFull;
}  // namespace status

struct RAS_error_record_t {
  uint64_t ERRSTATUS = 0, ERRADDR = 0, ERRMISC0 = 0, ERRMISC1 = 0, ERRMISC2 = 0, ERRMISC3 = 0;
};

struct RAS_node_t {
  uint64_t ERRFR = 0;
  uint64_t ERRCTLR = 0;
  std::vector<RAS_error_record_t> records = std::vector<RAS_error_record_t>(1);
};

struct RAS_irq_config_t {
  uint64_t ICR0 = 0;  // MSI address in [55:2]
  uint32_t ICR1 = 0;  // MSI data
  uint32_t ICR2 = 0;  // IRQEN 7, NSMSI 6, SH [5:4], MemAttr [3:0]
};

struct RAS_error_record_group_t {
  std::string name;
  std::string prefix;
  uint32_t format = 0;  // 0: 4 KiB group frame, 1: 64-byte single-record frame, else no frame
  uint64_t ERRGSR = 0;
  uint32_t ERRIIDR = (kDesignerCode.continuation << 8) | kDesignerCode.identity;
  RAS_irq_config_t irq[3];  // FH, ER, CR
  uint64_t ERRIRQSR = 0;
  uint32_t ERRCIDR0 = 0x0D, ERRCIDR1 = 0xF0, ERRCIDR2 = 0x05, ERRCIDR3 = 0xB1;
  uint64_t ERRDEVAFF = 0;
  uint32_t ERRDEVARCH = (kDesignerCode.continuation << 28) | (kDesignerCode.identity << 21) | (1u << 20) | 0xA00;
  uint32_t ERRDEVID = 0;
  uint32_t ERRPIDR0 = 0;
  uint32_t ERRPIDR1 = (kDesignerCode.identity & 0xF) << 4;
  uint32_t ERRPIDR2 = ((kDesignerCode.identity >> 4) & 0x7) | (1u << 3);
  uint32_t ERRPIDR3 = 0;
  uint32_t ERRPIDR4 = kDesignerCode.continuation & 0xF;
  std::vector<RAS_node_t> nodes;
};

struct RAS_module_options_t {
  bool MSI = false;
  uint32_t PAInBits = 48;
  bool K_v10_should_set_OF = false;
  bool W_v10_should_clear_OF = false;
  bool CK_v10_should_set_OF = false;
  bool CW_v10_should_clear_OF = false;
  bool error_with_no_syndrome_overwriting_error_with_syndrome_clears_MV = false;
  int32_t ERRnSTATUS_CE_written_as_not_00_or_11_behaviour = 0;
  bool non_arch_err_n_status_ierr_serr_is_read_only = false;
  bool non_arch_err_n_status_is_v11_write_behaviour_if_v10 = false;
  bool MV_prevents_writes_to_MISC_non_counter_fields = false;
  bool err_n_status_er_is_sticky = false;
};

struct RAS_error_syndrome_t {
  uint32_t IERR = 0;
  uint32_t SERR = 0;
  uint64_t ADDR = 0;
  uint64_t MISC0 = 0, MISC1 = 0, MISC2 = 0, MISC3 = 0;
  bool addr_valid = false;
  bool misc_valid = false;
  bool is_read = false;
  bool access_unknown = false;
  // One line, no line break: read or not, the codes, then the address and MISC values when valid.
  void print(std::ostream& os) const;
};
std::ostream& operator<<(std::ostream& os, const RAS_error_syndrome_t& s);

struct RAS_single_record_params_t {
  int32_t revision = 0;
  uint8_t UI = 0;
  uint8_t FI_reset = 0;
  uint8_t UE = 0;
};

// (offset, group, record id, old value, new value, register name)
using register_changed_monitor_t =
    std::function<void(uint64_t, group_id_t, record_id_t, uint64_t, uint64_t, const std::string&)>;

// (seq, kind, attributes, address, data, enabled, 0, false, record)
using interrupt_generator_t = std::function<void(seq_id_t, ras_interrupt_kind_t, pv::TransactionAttributes, uint64_t,
                                                 uint32_t, bool, uint32_t, bool, record_id_t)>;
// The set's form: the group follows seq.
using set_interrupt_generator_t =
    std::function<void(seq_id_t, group_id_t, ras_interrupt_kind_t, pv::TransactionAttributes, uint64_t, uint32_t,
                       bool, uint32_t, bool, record_id_t)>;
using timestamp_requester_t = std::function<void(seq_id_t, record_id_t)>;

// Error types of the recording operations.
enum error_type_t : uint32_t { kNone = 0, kCE = 1, kDE = 2, kUEO = 3, kUER = 4, kUEU = 5, kUC = 6 };

// Attributes of an interrupt request from an ICR2 value (NSMSI, SH, MemAttr).
pv::TransactionAttributes msi_attributes(uint32_t icr2);

// The bits of MISC0 that are not error counters, as ERRFR[15:12] of the record's node selects.
uint64_t misc0_non_counter_bits(uint64_t errfr);

class RAS_accessor_if;

class RAS_module_if {
 public:
  virtual ~RAS_module_if() = default;
  // Note the order: critical, error recovery, fault handling.
  virtual void set_interrupt_generators(interrupt_generator_t cr, interrupt_generator_t er,
                                        interrupt_generator_t fh) = 0;
  virtual void set_timestamp_requester(timestamp_requester_t fn) = 0;
  // The register view reaches the module under its group id; the module keeps only the id, in
  // either form.
  virtual void attach_accessor(const std::string& name, group_id_t group_id,
                               std::shared_ptr<RAS_accessor_if> accessor) = 0;
  virtual void attach_accessor(const std::string& name, group_id_t group_id, RAS_accessor_if* accessor) = 0;
  virtual void set_register_changed_monitor(register_changed_monitor_t fn, group_id_t group_id) = 0;
  // Record number of a record id; an id outside the group throws std::out_of_range.
  virtual uint32_t record_number(record_id_t id) const = 0;
  // Record id of the 64-byte slot holding offset; kNoRecord beyond the records.
  virtual record_id_t record_id_at_offset(uint64_t offset) const = 0;
  virtual std::shared_ptr<RAS_error_record_group_t> get_group() const = 0;
  virtual std::shared_ptr<RAS_error_record_group_t> group() const = 0;  // the same as get_group()
  virtual void reset() = 0;
  virtual void abandon_interrupts() = 0;
  // Offsets are taken modulo 4096; record slots without a record read as 0, other bytes without a
  // register (and past the frame) leave the buffer as it was. The _alt forms do the same.
  virtual void read_registers_alt(uint64_t offset, uint8_t* buffer, uint64_t size) = 0;
  virtual void write_registers_alt(uint64_t offset, const uint8_t* buffer, uint64_t size) = 0;
  virtual void read_registers(uint64_t offset, uint8_t* buffer, uint64_t size) = 0;
  virtual void write_registers(uint64_t offset, const uint8_t* buffer, uint64_t size) = 0;
  virtual void inject_error(record_id_t id, uint64_t status, const RAS_error_syndrome_t& s) = 0;
  virtual void interrupt_done(seq_id_t seq, uint32_t kind, bool failed) = 0;
  virtual void supply_timestamp(seq_id_t seq, record_id_t id, uint64_t value) = 0;
  // Recording; a record id outside the group throws std::out_of_range before anything changes.
  virtual void record_corrected_error(record_id_t id, const RAS_error_syndrome_t& s, uint32_t ce) = 0;
  virtual void record_deferred_error_with_poison(record_id_t id, const RAS_error_syndrome_t& s, bool poison) = 0;
  virtual void record_deferred_error(record_id_t id, const RAS_error_syndrome_t& s) = 0;
  virtual void record_uncorrected_error(record_id_t id, const RAS_error_syndrome_t& s, uint32_t type,
                                        bool* external_abort_out) = 0;
  virtual void record_uncorrected_error_with_poison(record_id_t id, const RAS_error_syndrome_t& s, uint32_t type,
                                                    bool poison, bool* external_abort_out) = 0;
  virtual void record_critical_error(record_id_t id, const RAS_error_syndrome_t& s, uint32_t type,
                                     bool* external_abort_out) = 0;
  virtual void record_critical_error_with_poison(record_id_t id, const RAS_error_syndrome_t& s, uint32_t type,
                                                 bool poison, bool* external_abort_out) = 0;
  virtual size_t pending_timestamp_count() const = 0;
  virtual group_id_t group_id() const = 0;
  virtual uint64_t seq() const = 0;
  // The lighter reset: the records and their configuration stay, outstanding interrupts are
  // forgotten and the sequence moves on.
  virtual void second_reset() { abandon_interrupts(); }

  // The owners' names for the operations above.
  void set_misc3_request_callback(const timestamp_requester_t& fn) { set_timestamp_requester(fn); }
  void connect_accessor(const std::string& connection, group_id_t group_id,
                        std::shared_ptr<RAS_accessor_if> accessor) {
    attach_accessor(connection, group_id, std::move(accessor));
  }
  record_id_t record_id_of_offset(uint64_t offset) const { return record_id_at_offset(offset); }
  std::shared_ptr<RAS_error_record_group_t> error_record_group() const { return group(); }
  std::shared_ptr<RAS_error_record_group_t> error_record_group_for_access() const { return get_group(); }
  void drop_interrupt_writes_in_flight() { abandon_interrupts(); }
  void interrupt_write_completed(seq_id_t seq, uint32_t kind, bool failed) { interrupt_done(seq, kind, failed); }
  void supply_misc3(seq_id_t seq, record_id_t id, uint64_t value) { supply_timestamp(seq, id, value); }
  std::shared_ptr<RAS_error_record_group_t> description() const { return get_group(); }
  record_id_t record_id_at(uint32_t offset) const { return record_id_at_offset(offset); }
  // An error of any type (CE as an unnamed count) with its poison flag; `in_band` may be null.
  void record_error(record_id_t id, const RAS_error_syndrome_t& s, uint32_t type, bool poison_consumed,
                    bool* in_band = nullptr) {
    record_uncorrected_error_with_poison(id, s, type, poison_consumed, in_band);
  }
};

// A module serving a group in the 4 KiB frame format.
std::unique_ptr<RAS_module_if> make_module(std::shared_ptr<RAS_error_record_group_t> group,
                                           const RAS_module_options_t& options);

// A module with one node of one record in the 64-byte frame format.
std::unique_ptr<RAS_module_if> make_single_record_module(const RAS_module_options_t& options,
                                                         const RAS_single_record_params_t& params,
                                                         const std::string& name,
                                                         const std::string& prefix);

// The framework's settings and a recorded error's description under the device products' names.
using module_options = RAS_module_options_t;
using kind0_record_options = RAS_single_record_params_t;
using error_description = RAS_error_syndrome_t;
inline std::unique_ptr<RAS_module_if> make_kind0_module(const module_options& options,
                                                        const kind0_record_options& record,
                                                        const std::string& name, const std::string& prefix) {
  return make_single_record_module(options, record, name, prefix);
}

class RAS_set_of_modules_t {
 public:
  static constexpr uint64_t kNoFrame = ~uint64_t{0};
  static constexpr uint32_t kNoModule = 0xFFFFFFFFu;

  struct entry_t {
    std::unique_ptr<RAS_module_if> module;
    uint64_t base;
    uint64_t size;  // frame size by the group's format; 0 without a frame
  };

  virtual ~RAS_set_of_modules_t() = default;

  group_id_t add_module(std::unique_ptr<RAS_module_if> module, uint64_t base);
  void set_register_changed_monitor(register_changed_monitor_t fn);
  // Hands this set to the register view and attaches every module, and each one added later.
  void set_accessor(const std::string& name, std::shared_ptr<RAS_accessor_if> accessor);
  bool accessor_attached() const { return accessor_attached_; }
  const std::string& accessor_name() const { return accessor_name_; }
  const std::shared_ptr<RAS_accessor_if>& accessor() const { return accessor_; }
  void reset_all_modules();
  // Kind 0 resets every module, kind 1 gives each its second reset; other kinds do nothing.
  void reset(unsigned kind);
  void reset_module(group_id_t index);  // -1: all
  // Only the group's interrupt configuration (ERRFHICR, ERRERICR, ERRCRICR); -1: all.
  void reset_module_interrupt_configuration(group_id_t index);
  void abandon_all_interrupts();
  void abandon_module_interrupts(group_id_t index);  // -1: all
  // The owners' names for the three above.
  void attach_accessor(const std::string& name, std::shared_ptr<RAS_accessor_if> accessor) {
    set_accessor(name, std::move(accessor));
  }
  void drop_all_interrupt_writes() { abandon_all_interrupts(); }
  void drop_interrupt_writes(group_id_t index) { abandon_module_interrupts(index); }
  void set_up(const std::string& name, std::shared_ptr<RAS_accessor_if> accessor) {
    set_accessor(name, std::move(accessor));
  }
  void reset_groups(group_id_t index) { reset_module(index); }  // -1: all
  uint32_t find_module_by_address(uint64_t address) const;
  // Reaches the modules present now; a module added later has none until the next call.
  void init_interrupt_generators(set_interrupt_generator_t cr, set_interrupt_generator_t er,
                                 set_interrupt_generator_t fh);
  // The interrupt queue's name for it.
  void set_interrupt_callbacks(set_interrupt_generator_t cr, set_interrupt_generator_t er,
                               set_interrupt_generator_t fh) {
    init_interrupt_generators(std::move(cr), std::move(er), std::move(fh));
  }
  // A group outside the set throws std::out_of_range.
  void interrupt_done(group_id_t group, seq_id_t seq, uint32_t kind, bool failed);

  size_t module_count() const { return modules_.size(); }
  RAS_module_if& module(size_t index) const { return *modules_.at(index).module; }
  uint64_t base(size_t index) const { return modules_.at(index).base; }
  uint64_t range_first() const { return range_first_; }
  uint64_t range_last() const { return range_last_; }

  // Set by init_interrupt_generators.
  bool interrupts_initialised = false;

 private:
  std::vector<entry_t> modules_;
  uint64_t range_first_ = 1, range_last_ = 0;
  register_changed_monitor_t register_changed_monitor;
  bool accessor_attached_ = false;
  std::string accessor_name_;
  std::shared_ptr<RAS_accessor_if> accessor_;
  set_interrupt_generator_t generators_[3];  // cr, er, fh as passed
  void install_generators(size_t index);
};

// Size of a group's frame for its format; 0 when it has none.
uint64_t frame_size(uint32_t format);

}  // namespace ras
