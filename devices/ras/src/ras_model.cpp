/*
 * Models groups of error records behind a register frame: recording errors, raising interrupts and
 * serving register accesses. RAS_module_t works on a shared RAS_error_record_group_t. Errors pass
 * through record_entry, which lets record_core update the record and then raises interrupts, while
 * access splits register reads and writes and hands the pieces to the record or group registers. A
 * sequence number ties replies from the host to the present run, so that answers from before a
 * reset are dropped. RAS_set_of_modules_t owns the modules, finds them by address and passes
 * monitors, accessors and interrupt generators on to them.
 */
#include "ras/ras_model.h"

#include "ras/ras_registers.h"

#include <algorithm>
#include <stdexcept>

namespace ras {

// Formats other than 0 and 1 have no frame. The size 0 then keeps the module out of the address
// lookup.
uint64_t frame_size(uint32_t format) {
  return format == 0 ? kGroupFrameSize : format == 1 ? kSingleRecordFrameSize : 0;
}

// Gives the bits of ERRMISC0 that hold syndrome data and not a corrected error counter. With 0x2 a
// counter and its overflow flag take bits 32 to 39, with 0x4 bits 32 to 47. With 0xA two 8-bit
// pairs share bits 32 to 47, and with 0xC two 16-bit pairs fill the upper half. This has to match
// the layout that count uses in record_core.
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

// A register listed here must also be known to group_field with the same width: access cuts its
// pieces by this width, while load and store go by the one from group_field.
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

// Matches a byte inside a register as well as its first one, so an access may start in the middle:
// 0xE8D finds ERRFHICR2 at 0xE8C. Null means a gap between registers.
const GroupRegister* find_group_register(uint64_t pos) {
  for (const auto& r : kGroupRegisters)
    if (pos >= r.offset && pos < r.offset + r.width) return &r;
  return nullptr;
}

// The group register at an offset as a field of a group (value or mask).
template <typename Group>
auto group_field(Group& g, uint64_t offset) -> std::pair<void*, unsigned> {
  // The three interrupt register sets lie 0x10 apart from 0xE80 on. Offset 0xE98 is 0x18 past the
  // start, which is set 1 with remainder 8, and so ICR1 of irq[1].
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
  // Only the interrupt offsets from the table may get here; another offset would give an index
  // outside irq.
  return irq(static_cast<unsigned>((offset - 0xE80) / 0x10), (offset - 0xE80) % 0x10);
}

// The width selects the pointer type, so it has to be the real size of the field, or neighbouring
// bytes would be read as well.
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

// The record numbering is worked out once in the constructor, so nodes and records must not be
// added to or removed from the shared group afterwards.
class RAS_module_t : public RAS_module_if {
 public:
  // Numbers the records straight through the nodes: with nodes of 2 and 3 records,
  // node_first_record becomes 0 and 2, and record_ids[3] is record 1 of node 1. The total also
  // goes into the low 16 bits of ERRDEVID.
  RAS_module_t(std::shared_ptr<RAS_error_record_group_t> group, const RAS_module_options_t& options)
      : group_(std::move(group)), options_(options) {
    uint32_t count = 0;
    for (const auto& node : group_->nodes) {
      node_first_record.push_back(count);
      count += static_cast<uint32_t>(node.records.size());
    }
    record_count = count;
    group_->ERRDEVID = (group_->ERRDEVID & 0xFFFF0000u) | (count & 0xFFFF);
    for (uint32_t n = 0; n < group_->nodes.size(); ++n)
      for (uint32_t r = 0; r < group_->nodes[n].records.size(); ++r) record_ids.push_back(make_record_id(n, r));
    // Read once, so a later change of ERRDEVARCH in the shared group has no effect on the rules in
    // use.
    revision = (group_->ERRDEVARCH >> 16) & 0xF;
    if (options_.MSI) {
      // A shift by 64 is undefined in C++, hence the separate case. With PAInBits=40 the ICR0 mask
      // becomes 0xFFFFFFFFFC: address bits above the PA size and the two lowest bits cannot be
      // written.
      uint64_t pa = options_.PAInBits >= 64 ? ~uint64_t{0} : ((uint64_t{1} << options_.PAInBits) - 1);
      for (auto& irq : write_mask.irq) {
        irq.ICR0 = pa & 0x00FFFFFFFFFFFFFCull;
        irq.ICR1 = 0xFFFFFFFFu;
        irq.ICR2 = 0xFF;
      }
    }
    // An active bit and an error bit for each of the three interrupt kinds.
    write_mask.ERRIRQSR |= 0x3F;
  }

  void set_register_changed_monitor(register_changed_monitor_t fn, group_id_t id) override {
    register_changed_monitor = std::move(fn);
    group_id_ = id;
  }

  void attach_accessor(const std::string&, group_id_t id, std::shared_ptr<RAS_accessor_if>) override {
    group_id_ = id;
  }
  void attach_accessor(const std::string&, group_id_t id, RAS_accessor_if*) override { group_id_ = id; }

  // Turns a node and record pair into a number across the group. A bad node throws from at() and a
  // bad record throws here, which is why other methods call this just to check an id before they
  // index into the nodes.
  uint32_t record_number(record_id_t id) const override {
    uint32_t node = record_id_node(id), rec = record_id_record(id);
    uint32_t first = node_first_record.at(node);
    if (rec >= group_->nodes[node].records.size()) throw std::out_of_range("RAS record index out of range");
    return first + rec;
  }

  record_id_t record_id_at_offset(uint64_t offset) const override {
    // Each record takes 64 bytes, so offset 0x148 is slot 5. Offsets from 4096 on wrap round
    // through the modulo.
    uint64_t slot = (offset / 64) % 64;
    return slot < record_ids.size() ? record_ids[slot] : kNoRecord;
  }

  std::shared_ptr<RAS_error_record_group_t> get_group() const override { return group_; }
  std::shared_ptr<RAS_error_record_group_t> group() const override { return group_; }
  group_id_t group_id() const override { return group_id_; }
  uint64_t seq() const override { return seq_; }

  // Leaves ERRFR and the identification registers alone, since they describe the configuration and
  // not the running state. The fields are assigned directly, so the register monitor is not called
  // for them.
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

  // Raising the sequence number makes interrupt_done and supply_timestamp ignore replies that
  // carry an older one. The counts are zeroed with it because those replies will no longer bring
  // them down.
  void abandon_interrupts() override {
    ++seq_;
    for (int& n : in_flight) n = 0;
  }

  void read_registers_alt(uint64_t offset, uint8_t* buffer, uint64_t size) override {
    read_registers(offset, buffer, size);
  }
  void write_registers_alt(uint64_t offset, const uint8_t* buffer, uint64_t size) override {
    write_registers(offset, buffer, size);
  }
  void read_registers(uint64_t offset, uint8_t* buffer, uint64_t size) override {
    access(offset % kGroupFrameSize, buffer, nullptr, size, kGroupFrameSize);
  }
  void write_registers(uint64_t offset, const uint8_t* buffer, uint64_t size) override {
    access(offset % kGroupFrameSize, nullptr, buffer, size, kGroupFrameSize);
  }

  // ---- recording and interrupts ----
  void set_interrupt_generators(interrupt_generator_t cr, interrupt_generator_t er,
                                interrupt_generator_t fh) override {
    // The arguments come in the order critical, recovery, fault handling, but the array is indexed
    // by interrupt kind.
    interrupt_generators[kFaultHandling] = std::move(fh);
    interrupt_generators[kErrorRecovery] = std::move(er);
    interrupt_generators[kCritical] = std::move(cr);
  }
  void set_timestamp_requester(timestamp_requester_t fn) override { timestamp_requester = std::move(fn); }
  size_t pending_timestamp_count() const override { return pending_timestamps.size(); }

  // This and the deferred and uncorrected variants below end in record_entry and differ in the
  // type and flags they pass. Only the uncorrected ones can report an external abort.
  void record_corrected_error(record_id_t id, const RAS_error_syndrome_t& s, uint32_t ce) override {
    record_entry(id, s, kCE, ce & 3, false, false, nullptr);
  }
  void record_deferred_error_with_poison(record_id_t id, const RAS_error_syndrome_t& s, bool poison) override {
    record_entry(id, s, kDE, 0, poison, false, nullptr);
  }
  void record_deferred_error(record_id_t id, const RAS_error_syndrome_t& s) override {
    record_deferred_error_with_poison(id, s, false);
  }
  void record_uncorrected_error(record_id_t id, const RAS_error_syndrome_t& s, uint32_t type,
                                bool* external_abort_out) override {
    record_uncorrected_error_with_poison(id, s, type, false, external_abort_out);
  }
  void record_uncorrected_error_with_poison(record_id_t id, const RAS_error_syndrome_t& s, uint32_t type,
                                            bool poison, bool* external_abort_out) override {
    record_entry(id, s, type, 0, poison, false, external_abort_out);
  }
  void record_critical_error(record_id_t id, const RAS_error_syndrome_t& s, uint32_t type,
                             bool* external_abort_out) override {
    record_critical_error_with_poison(id, s, type, false, external_abort_out);
  }
  // Bits 22 and 23 of ERRFR decide how a critical error is handled. With 1 the critical interrupt
  // is raised unconditionally. With 2 it needs bit 13 of ERRCTLR; without that bit the error is
  // recorded as kUC, whatever type was asked for, and no critical interrupt follows. With 0 or 3
  // nothing is recorded and external_abort_out is not written.
  void record_critical_error_with_poison(record_id_t id, const RAS_error_syndrome_t& s, uint32_t type,
                                         bool poison, bool* external_abort_out) override {
    record_number(id);
    auto& node = group_->nodes[record_id_node(id)];
    if (!decide_ed(node, s)) return;
    switch ((node.ERRFR >> 22) & 3) {
      case 1:
        raise(kCritical, id);
        record_entry(id, s, type, 0, poison, true, external_abort_out);
        return;
      case 2:
        if (node.ERRCTLR & (1u << 13)) {
          raise(kCritical, id);
          record_entry(id, s, type, 0, poison, true, external_abort_out);
        } else {
          record_entry(id, s, kUC, 0, poison, true, external_abort_out);
        }
        return;
      default: return;
    }
  }

  // Puts a record into the state that S describes by running the normal recording paths on an
  // emptied record. A status without V or without an error type is stored as it stands. Interrupts
  // are held back until the status is final, so a generator that reads the record sees the
  // finished result.
  void inject_error(record_id_t id, uint64_t S, const RAS_error_syndrome_t& s) override {
    using namespace status;
    record_number(id);  // before latching, so a bad id cannot hold interrupts back
    latching = true;
    auto& rec = record(id);
    // An empty record keeps the recording rules from weighing the injected error against an older
    // one.
    rec.ERRSTATUS = 0;
    refresh_errgsr(id);
    bool record_any = (S & V) && (S & (CE | DE | UE | CI));
    if (!record_any) {
      rec.ERRSTATUS = S;
    } else {
      bool er_flag = true;
      bool* er = (S & ER) ? &er_flag : nullptr;
      bool pn = (S & PN) != 0;
      // Indexed by bits 20 and 21 of S, so 2 gives kUEO. The kUet table in write_syndrome is the
      // reverse mapping, and the two have to change together.
      static constexpr uint32_t kUetType[4] = {kUC, kUEU, kUEO, kUER};
      uint32_t type = kUetType[(S >> 20) & 3];
      if (S & CE) record_corrected_error(id, s, static_cast<uint32_t>((S >> 24) & 3));
      if (S & DE) record_deferred_error_with_poison(id, s, pn);
      if (S & UE) {
        record_uncorrected_error_with_poison(id, s, type, pn, er);
        if (S & CI) record_critical_error_with_poison(id, s, type, pn, er);
      } else if (S & CI) {
        record_critical_error_with_poison(id, s, type, pn, er);
      }
      uint64_t& st = rec.ERRSTATUS;
      // The recording rules work out OF for themselves, so it is replaced by the value in S.
      // Corrected and deferred errors are recorded without ER, and corrected ones without PN, so
      // those bits are also taken from S below.
      st = (st & ~OF) | (S & OF);
      if (!(st & UE)) st = (st & ~UET) | (S & UET);
      if (!(st & (CI | UE)) && (st & (CE | DE))) {
        st = (st & ~ER) | (S & ER);
        if ((st & CE) && !(st & DE)) st = (st & ~PN) | (S & PN);
      }
    }
    refresh_errgsr(id);
    latching = false;
    // Latching is off by now, so raise acts for real. It runs at most once per kind, even if
    // several recordings asked for the same interrupt.
    bool held[3] = {latched[0], latched[1], latched[2]};
    record_id_t held_record = latched_record;
    for (bool& l : latched) l = false;
    latched_record = kNoRecord;
    for (uint32_t k = 0; k < 3; ++k)
      if (held[k]) raise(static_cast<ras_interrupt_kind_t>(k), held_record);
  }

  // Takes the host's answer to an interrupt. The active bit in ERRIRQSR is at 2*kind with the
  // error bit just above it, so kind 1 uses 0x4 and 0x8. The active bit goes only when the last
  // outstanding interrupt of that kind is done, while one failure is enough to set the error bit.
  void interrupt_done(seq_id_t seq, uint32_t kind, bool failed) override {
    if (seq < seq_ || kind > 2) return;
    if (in_flight[kind] == 0) return;  // nothing of that kind outstanding
    uint64_t active = uint64_t{1} << (2 * kind), error = active << 1;
    if (--in_flight[kind] == 0) group_->ERRIRQSR &= ~active;
    if (failed) group_->ERRIRQSR |= error;
  }

  // Delivers the value that request_misc3 asked for. One pending entry is removed per answer, so a
  // record with two open requests stays listed until the second one arrives.
  void supply_timestamp(seq_id_t seq, record_id_t id, uint64_t value) override {
    if (seq < seq_) return;
    auto& rec = record(id);
    uint64_t old = rec.ERRMISC3;
    rec.ERRMISC3 = value;
    auto it = std::find(pending_timestamps.begin(), pending_timestamps.end(), id);
    if (it != pending_timestamps.end()) pending_timestamps.erase(it);
    report(0x38, id, old, value, "ERRnMISC3");
  }

 protected:
  RAS_error_record_t& record(record_id_t id) {
    record_number(id);
    return group_->nodes[record_id_node(id)].records[record_id_record(id)];
  }

  // An ERRFR control field against the node's CTLR bits; `no01` / `no11` turn those codes off.
  static bool decide(const RAS_node_t& node, const RAS_error_syndrome_t& s, unsigned fr_lo, unsigned combined,
                     unsigned read_bit, unsigned write_bit, bool no01 = false, bool no11 = false) {
    auto ctlr = [&](unsigned b) { return ((node.ERRCTLR >> b) & 1) != 0; };
    switch ((node.ERRFR >> fr_lo) & 3) {
      case 1: return !no01;
      case 2: return ctlr(combined);
      case 3:
        if (no11) return false;
        // When the direction of the access is not known, either bit is enough.
        if (s.access_unknown) return ctlr(read_bit) || ctlr(write_bit);
        return s.is_read ? ctlr(read_bit) : ctlr(write_bit);
      default: return false;
    }
  }
  // With code 3 turned off, detection is either fixed on or follows bit 0 of ERRCTLR. If this
  // returns false, record_entry drops the error.
  static bool decide_ed(const RAS_node_t& n, const RAS_error_syndrome_t& s) { return decide(n, s, 0, 0, 0, 0, false, true); }
  static bool decide_fi(const RAS_node_t& n, const RAS_error_syndrome_t& s) { return decide(n, s, 6, 3, 3, 6); }
  static bool decide_ui(const RAS_node_t& n, const RAS_error_syndrome_t& s) { return decide(n, s, 4, 2, 2, 5); }
  static bool decide_ue(const RAS_node_t& n, const RAS_error_syndrome_t& s) { return decide(n, s, 8, 4, 4, 7); }
  static bool decide_dui(const RAS_node_t& n, const RAS_error_syndrome_t& s) { return decide(n, s, 16, 10, 10, 11, true); }
  static bool decide_cfi(const RAS_node_t& n, const RAS_error_syndrome_t& s) {
    // A field of 0 does not switch the corrected error interrupt off; it hands the decision to the
    // general fault handling control.
    if (((n.ERRFR >> 10) & 3) == 0) return decide_fi(n, s);
    return decide(n, s, 10, 8, 8, 9, true);
  }

  // UE is tested before DE and DE before CE, because a record can carry several of these flags at
  // once and the most severe one decides.
  static uint32_t recorded_type(uint64_t st) {
    using namespace status;
    if (!(st & V)) return kNone;
    if (st & UE) {
      static constexpr uint32_t kByUet[4] = {kUC, kUEU, kUEO, kUER};
      return kByUet[(st >> 20) & 3];
    }
    if (st & DE) return kDE;
    if (st & CE) return kCE;
    return kNone;
  }

  // Records one error and informs the host. If detection is off it returns without writing
  // external_abort_out, so the caller has to give that variable a starting value. Interrupts
  // follow once the record and ERRGSR are up to date, and the monitor comes last, with old values
  // from a copy taken at the start.
  void record_entry(record_id_t id, const RAS_error_syndrome_t& s, uint32_t type, uint32_t ce, bool pn,
                    bool critical, bool* external_abort_out) {
    record_number(id);
    auto& node = group_->nodes[record_id_node(id)];
    auto& rec = node.records[record_id_record(id)];
    if (!decide_ed(node, s)) return;
    const RAS_error_record_t snapshot = rec;
    bool er = false;
    bool uncorrected = type >= kUEO;
    if (uncorrected) {
      // Can be set ahead of record_core, because none of the actions there clears CI.
      if (critical) rec.ERRSTATUS |= status::CI;
      if (external_abort_out) {
        er = decide_ue(node, s);
        *external_abort_out = er;
      }
    }
    Result r = record_core(node, rec, type, s, ce, er, pn);
    request_misc3(id, r);
    if (!r.no_interrupt) {
      if (type == kCE) {
        if (decide_cfi(node, s)) raise(kFaultHandling, id);
      } else if (type == kDE) {
        if (decide_dui(node, s)) raise(kErrorRecovery, id);
        if (decide_fi(node, s)) raise(kFaultHandling, id);
      } else if (uncorrected) {
        if (decide_ui(node, s)) raise(kErrorRecovery, id);
        if (decide_fi(node, s)) raise(kFaultHandling, id);
      }
    }
    report(0x10, id, snapshot.ERRSTATUS, rec.ERRSTATUS, "ERRnSTATUS");
    report(0x18, id, snapshot.ERRADDR, rec.ERRADDR, "ERRnADDR");
    report(0x20, id, snapshot.ERRMISC0, rec.ERRMISC0, "ERRnMISC0");
    report(0x28, id, snapshot.ERRMISC1, rec.ERRMISC1, "ERRnMISC1");
    report(0x30, id, snapshot.ERRMISC2, rec.ERRMISC2, "ERRnMISC2");
    report(0x38, id, snapshot.ERRMISC3, rec.ERRMISC3, "ERRnMISC3");
  }

  // What record_core asks of record_entry: no_interrupt holds back the interrupt of a corrected
  // error, and timestamp requests a MISC3 value from the host.
  struct Result {
    bool no_interrupt = false;
    bool timestamp = false;
  };

  // Action numbers for the switch in record_core, with the type already in the record as the row
  // and the new type as the column. To the right of the diagonal the new error is worse and
  // replaces the syndrome. On the diagonal and to its left the old syndrome stays, apart from
  // repeated corrected errors, which may replace it under action 8.
  static constexpr uint8_t kV11[7][7] = {{11, 7, 3, 3, 3, 3, 3},   {11, 8, 9, 9, 9, 9, 9},  {11, 10, 1, 9, 9, 9, 9},
                                         {11, 10, 1, 1, 9, 9, 9},  {11, 10, 1, 1, 1, 9, 9}, {11, 10, 1, 1, 1, 1, 9},
                                         {11, 10, 1, 1, 1, 1, 1}};
  // Here a worse error that replaces a corrected or deferred one uses action 2, which does not set
  // OF and may clear it, where kV11 uses 9, which sets OF.
  static constexpr uint8_t kV10[7][7] = {{11, 6, 2, 2, 2, 2, 2}, {11, 5, 2, 2, 2, 2, 2}, {11, 4, 1, 2, 2, 2, 2},
                                         {11, 4, 0, 1, 9, 9, 9}, {11, 4, 0, 1, 1, 9, 9}, {11, 4, 0, 1, 1, 1, 9},
                                         {11, 4, 0, 1, 1, 1, 1}};

  // Applies one error to a record by the table for the revision. It changes only the record and
  // leaves ERRGSR, interrupts and callbacks to the caller.
  Result record_core(const RAS_node_t& node, RAS_error_record_t& rec, uint32_t type, const RAS_error_syndrome_t& s,
                     uint32_t ce, bool er, bool pn) {
    using namespace status;
    Result r;
    if (type > kUC) return r;
    uint64_t& st = rec.ERRSTATUS;
    const uint32_t current = recorded_type(st);
    // Needed because write_syndrome may replace the status before count asks what kind of error
    // the record held on entry.
    const RAS_error_record_t at_entry = rec;
    // A revision other than 0 or 1 gets action 1, which flags the type and sets OF but stores no
    // syndrome.
    unsigned action = revision == 1 ? kV11[current][type] : revision == 0 ? kV10[current][type] : 1;
    const uint32_t counter_kind = static_cast<uint32_t>((node.ERRFR >> 12) & 0xF);
    const bool has_counter = counter_kind != 0;
    const bool has_ts = ((node.ERRFR >> 24) & 3) != 0;
    const uint32_t ceo = static_cast<uint32_t>((node.ERRFR >> 18) & 3);
    bool wrapped = false;
    bool nothing = false;

    auto set_of = [&](bool on) { if (on) st |= OF; };
    auto clear_of = [&](bool on) { if (on) st &= ~OF; };
    // Adds the type flag and keeps the stored syndrome, for an error that does not displace the
    // one in the record.
    auto mark = [&] {
      if (type == kDE) st |= DE;
      else if (type >= kUEO) st |= UE;
      else if (type == kCE) st = (st & ~CE) | (uint64_t{ce} << 24);
    };
    auto write_syndrome = [&] {
      // Without V, the old AV and MV flags belong to no error and are cleared first. V itself is
      // set in the last step, because this test needs its old value.
      if (!(st & V)) st &= ~(AV | MV);
      static constexpr uint64_t kUet[7] = {0, 0, 0, 2, 3, 1, 0};
      if (type == kCE) st = (st & ~(CE | UE | DE)) | (uint64_t{ce} << 24);
      else if (type == kDE) st = (st & ~UE) | DE;
      else if (type >= kUEO) st = (st & ~UET) | UE | (kUet[type] << 20);
      st = (st & ~(PN | IERR | SERR)) | (pn ? PN : 0) | (uint64_t{s.IERR & 0xFF} << 8) | (s.SERR & 0xFF);
      if (options_.err_n_status_er_is_sticky) { if (er) st |= ER; }
      else st = (st & ~ER) | (er ? ER : 0);
      if (s.addr_valid) { st |= AV; rec.ERRADDR = s.ADDR; }
      else { st &= ~AV; rec.ERRADDR = 0; }
      // With a timestamp, ERRMISC3 is left for supply_timestamp to fill in.
      r.timestamp = has_ts;
      if (s.misc_valid) {
        st |= MV;
        // The counter bits share this register with the syndrome and must keep their count.
        uint64_t nc = misc0_non_counter_bits(node.ERRFR);
        rec.ERRMISC0 = (rec.ERRMISC0 & ~nc) | (s.MISC0 & nc);
        rec.ERRMISC1 = s.MISC1;
        rec.ERRMISC2 = s.MISC2;
        if (!has_ts) rec.ERRMISC3 = s.MISC3;
      } else if (has_ts) {
        st |= MV;
      } else if (options_.error_with_no_syndrome_overwriting_error_with_syndrome_clears_MV) {
        st &= ~MV;
      }
      st |= V;
    };
    // Adds one to a corrected error counter in ERRMISC0 and returns true if it wrapped. Formats
    // 0x2 and 0x4 have a single counter at bit 32. Formats 0xA and 0xC have two: the upper one is
    // used if the record held a deferred or uncorrected error on entry, or a corrected one whose
    // syndrome does not match, and the lower one otherwise.
    auto count = [&](const RAS_error_record_t& compare_with) {
      unsigned lo, width;
      switch (counter_kind) {
        case 0x2: lo = 32; width = 7; break;
        case 0x4: lo = 32; width = 15; break;
        case 0xA:
        case 0xC: {
          uint64_t cst = compare_with.ERRSTATUS;
          uint64_t nc = misc0_non_counter_bits(node.ERRFR);
          bool matches = ((cst >> 8) & 0xFF) == (s.IERR & 0xFF) && (cst & 0xFF) == (s.SERR & 0xFF) &&
                         (compare_with.ERRMISC0 & nc) == (s.MISC0 & nc) && compare_with.ERRMISC1 == s.MISC1 &&
                         compare_with.ERRMISC2 == s.MISC2 && (has_ts || compare_with.ERRMISC3 == s.MISC3);
          uint64_t ast = at_entry.ERRSTATUS;
          bool other = ((ast & V) && (ast & (DE | UE))) || ((ast & CE) && !matches);
          if (counter_kind == 0xA) { lo = other ? 40 : 32; width = 7; }
          else { lo = other ? 48 : 32; width = 15; }
          break;
        }
        default: return false;
      }
      if (!(st & V) || !(st & (DE | UE))) st |= MV;
      uint64_t field_mask = ((uint64_t{1} << width) - 1) << lo;
      // A 7-bit counter at 0x7F becomes 0 here. This sets the overflow flag directly above the
      // field, bit 39 for a counter at bit 32.
      uint64_t value = (((rec.ERRMISC0 & field_mask) >> lo) + 1) & ((uint64_t{1} << width) - 1);
      rec.ERRMISC0 = (rec.ERRMISC0 & ~field_mask) | (value << lo);
      if (value == 0) {
        rec.ERRMISC0 |= uint64_t{1} << (lo + width);
        return true;
      }
      return false;
    };

    switch (action) {
      case 0: mark(); set_of(options_.K_v10_should_set_OF); break;
      case 1: mark(); set_of(true); break;
      case 2: write_syndrome(); clear_of(options_.W_v10_should_clear_OF); break;
      case 3: write_syndrome(); break;
      case 4:
        mark();
        if (!has_counter) set_of(options_.CK_v10_should_set_OF);
        else if ((wrapped = count(rec))) set_of(options_.CK_v10_should_set_OF);
        break;
      case 5:
      case 8:
        if (!has_counter) { mark(); set_of(true); break; }
        // With CEO 0 the first syndrome stays and the error is just counted. With 2 or 3 the
        // record is left as it is, and the interrupt is held back too.
        if (ceo == 0) { mark(); wrapped = count(rec); }
        else if (ceo == 1) {
          // both actions rewrite the syndrome only without an overflow
          if (!(st & OF)) { write_syndrome(); wrapped = count(rec); }
          else { mark(); wrapped = count(rec); }
        } else {
          nothing = true;
        }
        set_of(wrapped);
        break;
      case 6:
        write_syndrome();
        if (!has_counter) clear_of(options_.CW_v10_should_clear_OF);
        else if ((wrapped = count(rec))) set_of(true);
        else clear_of(options_.CW_v10_should_clear_OF);
        break;
      case 7:
        if (!has_counter) { write_syndrome(); break; }
        // Has to come before count: write_syndrome can clear MV, and count then sets it because
        // ERRMISC0 holds a valid counter.
        write_syndrome();
        set_of(wrapped = count(rec));
        break;
      case 9: write_syndrome(); set_of(true); break;
      case 10:
        mark();
        if (has_counter) set_of(wrapped = count(rec));
        else set_of(true);
        break;
      default: break;
    }
    // With a counter, a corrected error interrupts only when the count wraps. In format 0x2,
    // starting from 0, 127 errors stay quiet and the 128th asks for the interrupt.
    if (type == kCE && has_counter && (!wrapped || nothing)) r.no_interrupt = true;
    return r;
  }

  void raise(ras_interrupt_kind_t k, record_id_t id) {
    if (latching) {
      latched_record = id;
      latched[k] = true;
      return;
    }
    // Counted before the generator runs, so that a generator which calls interrupt_done at once
    // finds its interrupt outstanding.
    ++in_flight[k];
    group_->ERRIRQSR |= uint64_t{1} << (2 * k);
    const auto& irq = group_->irq[k];
    uint64_t address = irq.ICR0 & 0x00FFFFFFFFFFFFFCull;
    // A clear enable bit does not stop the call; it is passed on for the generator to act on.
    bool enabled = (irq.ICR2 >> 7) & 1;
    if (interrupt_generators[k])
      interrupt_generators[k](seq_, k, msi_attributes(irq.ICR2), address, irq.ICR1, enabled, 0, false, id);
  }

 protected:
  // One piece of an access: reads fill out, writes take data/enables within one register.
  void access(uint64_t offset, uint8_t* out, const uint8_t* in, uint64_t size, uint64_t limit) {
    // Cuts the access at register boundaries: 8 bytes below 0xE00, the register's own width for
    // group registers, and steps of 4 bytes through gaps. Reading 8 bytes at 0xE10 fills the first
    // four from ERRIIDR and leaves the other four alone.
    uint64_t pos = offset, end = offset + size;
    while (pos < end) {
      // Past the frame nothing is read or written: the caller's bytes stay as they were.
      if (pos >= limit) return;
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
      // The distance into the register in bits. A 2-byte write at 0x12 has reg_base 0x10 and shift
      // 16, so enables becomes 0xFFFF0000.
      unsigned shift = static_cast<unsigned>(pos - reg_base) * 8;
      unsigned n = static_cast<unsigned>(piece_end - pos);
      if (out) {
        uint64_t v = 0;
        if (pos < 0xE00)
          v = read_record_register(reg_base);
        else if (greg)
          v = load(group_field(*group_, reg_base));
        else {
          pos = piece_end;  // no register here: the caller's bytes stay as they were
          continue;
        }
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

  // ERRFR and ERRCTLR belong to the node, so they appear at its first record and read as 0 at the
  // others. A slot without a record also reads as 0, unlike a gap among the group registers, which
  // leaves the buffer alone.
  uint64_t read_record_register(uint64_t reg) {
    uint64_t slot = reg / 64;
    if (slot >= record_count) return 0;
    record_id_t id = record_ids[slot];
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
    if (old_value != new_value && register_changed_monitor) register_changed_monitor(offset, group_id_, id, old_value, new_value, name);
  }

  void masked_write(uint64_t& reg, uint64_t data, uint64_t mask, uint64_t offset, record_id_t id,
                    const char* name) {
    uint64_t old = reg;
    // Takes the masked bits from data and the rest from the old value: old 0xF0, data 0x0F and
    // mask 0x3C give 0xCC.
    reg = old ^ ((data ^ old) & mask);
    report(offset, id, old, reg, name);
  }

  void write_record_register(uint64_t reg, uint64_t data, uint64_t enables) {
    uint64_t slot = reg / 64;
    if (slot >= record_count) return;
    record_id_t id = record_ids[slot];
    uint32_t node_index = record_id_node(id);
    auto& node = group_->nodes[node_index];
    auto& rec = node.records[record_id_record(id)];
    unsigned index = static_cast<unsigned>((reg % 64) / 8);
    uint64_t rel = index * 8;
    const char* name = kRecordRegisterNames[index];
    constexpr uint64_t all = ~uint64_t{0};
    // With this option, a valid record with MV set protects its syndrome: ERRMISC1 to ERRMISC3
    // ignore writes, and ERRMISC0 takes them only in its counter bits.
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
        // A valid address cannot be overwritten until V or AV has been cleared.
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

  // Works out what a write leaves of the status. Bits 19 to 31 are cleared by writing ones, the
  // low 16 bits take the written value and the remaining bits become 0. The rules for the revision
  // may then undo parts of this.
  void write_status(RAS_error_record_t& rec, record_id_t id, uint64_t data, uint64_t enables) {
    using namespace status;
    // A write that covers only part of the lower word is ignored, so software has to write these
    // 32 bits in one access.
    if ((enables & 0xFFFFFFFFull) != 0xFFFFFFFFull) return;
    uint64_t w = data & 0xFFFFFFFFull;
    const uint64_t s = rec.ERRSTATUS;
    uint64_t ce = (w & CE) >> 24;
    if (ce == 1 || ce == 2) {
      // A CE field written as 1 or 2 is taken as 0, which clears nothing, or as 3, which clears
      // both bits, or is used as written, depending on the option.
      switch (options_.ERRnSTATUS_CE_written_as_not_00_or_11_behaviour) {
        case 0: w &= ~CE; break;
        case 1: w |= CE; break;
        default: break;
      }
    }
    uint64_t n = ((s & 0xFFF80000ull) & ~(w & 0xFFF80000ull)) | (w & 0xFFFF);
    if (options_.non_arch_err_n_status_ierr_serr_is_read_only) n = (n & ~0xFFFFull) | (s & 0xFFFF);
    bool v11 = revision == 1 || (revision == 0 && options_.non_arch_err_n_status_is_v11_write_behaviour_if_v10);
    if (v11) {
      // If one of these flags would survive, the whole write is dropped. With V and CE set,
      // writing a one to V alone changes nothing; CE has to be cleared in the same write.
      if (n & (V | UE | OF | DE | CE)) n = s;
    } else if (revision == 0) {
      // The order counts, as each rule looks at the outcome of the one before. A remaining OF
      // restores the type flags, a remaining type flag restores V, and if the most severe type
      // remains, its syndrome fields are restored. Writing ones to V and UE but not to a set OF
      // therefore clears none of the three.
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

  // After a record was updated: its ERRGSR bit follows ERRnSTATUS.V, then, when the outcome asks
  // for one, MV is set and the host is asked for the record's MISC3 value.
  void request_misc3(record_id_t id, const Result& r) {
    refresh_errgsr(id);
    if (!r.timestamp) return;
    auto& rec = group_->nodes[record_id_node(id)].records[record_id_record(id)];
    rec.ERRSTATUS |= status::MV;
    // Listed before the request goes out, so that a host which answers from inside the call finds
    // its entry to remove.
    pending_timestamps.push_back(id);
    if (timestamp_requester) timestamp_requester(seq_, id);
  }

  // ERRGSR holds one bit per record, placed by the record's number in the group, so this has to
  // run after a change that can affect V.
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
    // The mask comes from the same field of write_mask, a second group object that serves only for
    // its bit patterns.
    uint64_t mask = load(group_field(write_mask, greg.offset));
    uint64_t value;
    // The constant 0x2A covers bits 1, 3 and 5. With 0x0C in the register, writing 0x0C leaves
    // 0x04: the error bit goes, but the active bit stays.
    if (greg.access == GroupAccess::IrqStatus)
      value = old & ~(data & enables & mask & 0x2Aull);  // only the error bits clear by writing one
    else
      value = old ^ ((data ^ old) & enables & mask);
    store(field, value);
    report(greg.offset, kNoRecord, old, load(field), greg.name);
  }

  // Handed out with interrupts and timestamp requests, so that replies from before the last
  // abandon_interrupts can be recognised by their lower number.
  uint64_t seq_ = 0;
  // One entry per open request, so the same record can be listed more than once.
  std::vector<record_id_t> pending_timestamps;
  timestamp_requester_t timestamp_requester;
  interrupt_generator_t interrupt_generators[3];  // FH, ER, CR
  // Interrupts of each kind that were raised and not yet confirmed through interrupt_done.
  int in_flight[3] = {0, 0, 0};
  group_id_t group_id_ = -1;
  std::vector<uint32_t> node_first_record;
  std::vector<record_id_t> record_ids;
  uint32_t record_count = 0;
  std::shared_ptr<RAS_error_record_group_t> group_;
  RAS_error_record_group_t write_mask;
  RAS_module_options_t options_;
  uint32_t revision = 0;
  // Interrupts held back during inject_error. A single record id is enough beside them, as that
  // call works on one record.
  bool latched[3] = {false, false, false};
  record_id_t latched_record = kNoRecord;
  bool latching = false;
  register_changed_monitor_t register_changed_monitor;
};

// The 64-byte single-record frame: accesses are clipped to the record's bytes.
class RAS_module_kind0_t : public RAS_module_t {
 public:
  RAS_module_kind0_t(std::shared_ptr<RAS_error_record_group_t> group, const RAS_module_options_t& options,
                     const RAS_single_record_params_t& params)
      : RAS_module_t(std::move(group), options) {
    frame_first = 0;
    frame_last = kSingleRecordFrameSize - 1;
    single_record_params = params;
  }

  void read_registers_alt(uint64_t offset, uint8_t* buffer, uint64_t size) override {
    read_registers(offset, buffer, size);
  }
  void write_registers_alt(uint64_t offset, const uint8_t* buffer, uint64_t size) override {
    write_registers(offset, buffer, size);
  }
  void read_registers(uint64_t offset, uint8_t* buffer, uint64_t size) override {
    // The smaller limit means that bytes from offset 64 on are neither read nor written.
    access(offset % kGroupFrameSize, buffer, nullptr, size, frame_last - frame_first + 1);
  }
  void write_registers(uint64_t offset, const uint8_t* buffer, uint64_t size) override {
    access(offset % kGroupFrameSize, nullptr, buffer, size, frame_last - frame_first + 1);
  }
  void reset() override {
    // The base reset zeroes ERRCTLR, so the reset value of bit 3 has to go in afterwards. With the
    // ERRFR from make_single_record_module, this bit enables the fault handling interrupt.
    RAS_module_t::reset();
    auto& ctlr = group_->nodes[0].ERRCTLR;
    ctlr = (ctlr & ~uint64_t{8}) | (uint64_t{single_record_params.FI_reset & 1u} << 3);
  }

 private:
  // The bytes of the frame that accesses reach; the rest is clipped away.
  uint64_t frame_first = 0;
  uint64_t frame_last = kSingleRecordFrameSize - 1;
  RAS_single_record_params_t single_record_params;
};

}  // namespace

// Translates an ICR2 value into the attributes of the message write: bits 0 to 3 select the memory
// type, bits 4 and 5 the shareability, and bit 6 non-secure. A value of 0x7F gives type 0xFF,
// domain 1 and non-secure. Bit 7, the enable, is read in raise.
pv::TransactionAttributes msi_attributes(uint32_t icr2) {
  struct MemAttr { uint8_t type; bool device; bool bit13; bool bit14; };
  static constexpr MemAttr kMemAttr[16] = {
      {0x00, true, false, false}, {0x11, true, false, false}, {0x11, true, true, false}, {0x11, true, true, true},
      {0x00, true, false, false}, {0x33, true, false, false}, {0x3E, false, false, false}, {0x3F, false, false, false},
      {0x00, true, false, false}, {0xE3, false, false, false}, {0xEE, false, false, false}, {0xEF, false, false, false},
      {0x00, true, false, false}, {0xF3, false, false, false}, {0xFE, false, false, false}, {0xFF, false, false, false}};
  static constexpr uint32_t kDomainBySh[4] = {0, 2, 2, 1};  // non, outer, outer, inner
  const MemAttr& m = kMemAttr[icr2 & 0xF];
  // Device memory goes to the outer domain whatever the shareability bits say.
  uint32_t domain = m.device ? 2 : kDomainBySh[(icr2 >> 4) & 3];
  pv::TransactionAttributes a;
  a.attributeWord = m.type | (domain << 8) | pv::TransactionAttributes::PRIVILEGED;
  a.setBit(pv::TransactionAttributes::NON_SECURE, (icr2 >> 6) & 1);
  a.setBit(pv::TransactionAttributes::DEV_REORDER, m.bit13);
  a.setBit(pv::TransactionAttributes::DEV_GATHER, m.bit14);
  a.masterId = 0xFFFFFFFFu;
  return a;
}

// The group stays shared with the caller and is changed right away, since the constructor writes
// the record count into it.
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
  // A given prefix wins. An empty name gives an empty prefix, so that no lone underscore appears.
  group->prefix = !prefix.empty() ? prefix : name.empty() ? std::string() : name + "_";
  // Has to be set before the module is made, because the constructor takes the revision from here.
  group->ERRDEVARCH = (group->ERRDEVARCH & ~(0xFu << 16)) | ((static_cast<uint32_t>(params.revision) & 0xF) << 16);
  RAS_node_t node;
  // With UI=2 and UE=1 this is 0x1A1: detection fixed on, and fault handling controlled by
  // ERRCTLR. The counter and timestamp fields stay 0, so this record has neither.
  node.ERRFR = 0x1 | (uint64_t{params.UI & 3u} << 4) | (uint64_t{2} << 6) | (uint64_t{params.UE & 3u} << 8);
  group->nodes.push_back(node);
  return std::make_unique<RAS_module_kind0_t>(std::move(group), options, params);
}

// Takes ownership of the module and returns its index, which is also its group id. The module
// receives the accessor and monitor set so far; ones set later reach it through their own setters.
group_id_t RAS_set_of_modules_t::add_module(std::unique_ptr<RAS_module_if> module, uint64_t base) {
  auto index = static_cast<group_id_t>(modules_.size());
  uint64_t size = frame_size(module->get_group()->format);
  if (base != kNoFrame && size != 0) {
    // Rounds down to the start of the frame, which needs a size that is a power of two. Base
    // 0x1010 with size 64 covers 0x1000 to 0x103F.
    uint64_t first = base & ~(size - 1);
    uint64_t last = first + size - 1;
    if (last >= first) {
      // A first address above the last stands for a range without frames, so the first frame
      // replaces it and later ones widen it.
      if (range_first_ > range_last_) {
        range_first_ = first;
        range_last_ = last;
      } else {
        range_first_ = std::min(range_first_, first);
        range_last_ = std::max(range_last_, last);
      }
    }
  }
  if (accessor_attached_) module->connect_accessor(accessor_name_, index, accessor_);
  module->set_register_changed_monitor(register_changed_monitor, index);
  modules_.push_back({std::move(module), base, size});
  return index;
}

// Kept as well as passed on, so that add_module can give it to modules that come later.
void RAS_set_of_modules_t::set_register_changed_monitor(register_changed_monitor_t fn) {
  register_changed_monitor = std::move(fn);
  for (size_t i = 0; i < modules_.size(); ++i)
    modules_[i].module->set_register_changed_monitor(register_changed_monitor, static_cast<group_id_t>(i));
}

void RAS_set_of_modules_t::set_accessor(const std::string& name, std::shared_ptr<RAS_accessor_if> accessor) {
  accessor_attached_ = true;
  accessor_name_ = name;
  accessor_ = std::move(accessor);
  if (accessor_) accessor_->bind_modules(this);
  for (size_t i = 0; i < modules_.size(); ++i)
    modules_[i].module->connect_accessor(accessor_name_, static_cast<group_id_t>(i), accessor_);
}

void RAS_set_of_modules_t::reset_all_modules() {
  for (auto& e : modules_) e.module->reset();
}

// Kind 0 is the full reset and kind 1 calls second_reset; other kinds do nothing.
void RAS_set_of_modules_t::reset(unsigned kind) {
  if (kind == 0) return reset_all_modules();
  if (kind == 1)
    for (auto& e : modules_) e.module->second_reset();
}

// The index -1 stands for the whole set. Other indexes that match no module are ignored.
void RAS_set_of_modules_t::reset_module(group_id_t index) {
  if (index == -1) return reset_all_modules();
  if (index >= 0 && static_cast<size_t>(index) < modules_.size()) modules_[index].module->reset();
}

// Clears just the ICR registers and leaves records, ERRIRQSR and interrupts in flight as they are.
void RAS_set_of_modules_t::reset_module_interrupt_configuration(group_id_t index) {
  for (size_t i = 0; i < modules_.size(); ++i)
    if (index == -1 || static_cast<size_t>(index) == i)
      for (auto& irq : modules_[i].module->get_group()->irq) irq = RAS_irq_config_t{};
}

void RAS_set_of_modules_t::abandon_all_interrupts() {
  for (auto& e : modules_) e.module->drop_interrupt_writes_in_flight();
}

void RAS_set_of_modules_t::abandon_module_interrupts(group_id_t index) {
  if (index == -1) return abandon_all_interrupts();
  if (index >= 0 && static_cast<size_t>(index) < modules_.size())
    modules_[index].module->drop_interrupt_writes_in_flight();
}

void RAS_set_of_modules_t::install_generators(size_t index) {
  auto wrap = [index](const set_interrupt_generator_t& fn) -> interrupt_generator_t {
    // An empty function has to stay empty: raise tests for one before it calls, and a wrapper
    // around it would pass that test and then throw std::bad_function_call.
    if (!fn) return {};
    return [fn, index](seq_id_t seq, ras_interrupt_kind_t k, pv::TransactionAttributes a, uint64_t address,
                       uint32_t data, bool enabled, uint32_t c, bool f, record_id_t id) {
      fn(seq, static_cast<group_id_t>(index), k, a, address, data, enabled, c, f, id);
    };
  };
  modules_[index].module->set_interrupt_generators(wrap(generators_[0]), wrap(generators_[1]), wrap(generators_[2]));
}

// Stores the functions and installs them in the modules added so far, each wrapped so that the
// host also learns the group index.
void RAS_set_of_modules_t::init_interrupt_generators(set_interrupt_generator_t cr, set_interrupt_generator_t er,
                                                     set_interrupt_generator_t fh) {
  interrupts_initialised = true;
  generators_[0] = std::move(cr);
  generators_[1] = std::move(er);
  generators_[2] = std::move(fh);
  for (size_t i = 0; i < modules_.size(); ++i) install_generators(i);
}

void RAS_set_of_modules_t::interrupt_done(group_id_t group, seq_id_t seq, uint32_t kind, bool failed) {
  // An unknown group throws from at(), unlike in the reset calls, which ignore it. A negative one
  // becomes a huge index and throws as well.
  modules_.at(static_cast<size_t>(group)).module->interrupt_done(seq, kind, failed);
}

uint32_t RAS_set_of_modules_t::find_module_by_address(uint64_t address) const {
  // Every frame lies in [range_first_, range_last_] (an empty range without frames): most
  // offsets the register file asks about are outside.
  if (address < range_first_ || address > range_last_) return kNoModule;
  for (size_t i = 0; i < modules_.size(); ++i) {
    const auto& e = modules_[i];
    if (e.base == kNoFrame || e.size == 0) continue;
    // Addresses in the same frame differ only in the low bits, so their XOR is below the size,
    // even if the base is not aligned. With base 0x1010 and size 64, 0x1038 gives 0x28 and
    // matches, while 0x1040 gives 0x50 and does not. If frames overlap, the module added first
    // wins.
    if ((address ^ e.base) < e.size) return static_cast<uint32_t>(i);
  }
  return kNoModule;
}

}  // namespace ras
