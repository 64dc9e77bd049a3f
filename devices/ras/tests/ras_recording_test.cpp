/*
 * Errors are fed to a module through its record and inject calls, and the tests check what lands
 * in the error record and which requests leave the module. The Owner fixture installs its own
 * interrupt generators and timestamp requester, which only append to vectors, so a test plays the
 * outside world itself and decides when, or whether, a request is answered. An answer must quote
 * the sequence number of its request; several tests send it after a drop or a reset, when it must
 * change nothing. The feature word ERRFR passed to Owner decides what is logged and which
 * interrupts fire.
 */
#include <gtest/gtest.h>

#include "ras_test_owner.h"

namespace ras {
namespace {

using testing::TestOwner;
using namespace status;

constexpr uint64_t kBase = 0x40000;

// One interrupt request as the generator received it. status_then is the STATUS of record 0 at
// that moment, kept because the register may change after the request has gone out.
struct Irq {
  seq_id_t seq;
  group_id_t group;
  ras_interrupt_kind_t kind;
  uint32_t attributes;
  uint64_t address;
  uint32_t data;
  bool enabled;
  record_id_t record;
  uint64_t status_then;
};

// An owner with one group of one node (two records) that logs interrupts and timestamp requests.
struct Owner : TestOwner {
  // The revision replaces bits 19:16 of ERRDEVARCH, which are cleared first so that the default
  // does not mix in. The merge rules for a second error depend on it.
  Owner(uint32_t revision, uint64_t errfr, RAS_module_options_t options = {}) {
    group = std::make_shared<RAS_error_record_group_t>();
    group->ERRDEVARCH = (group->ERRDEVARCH & ~(0xFu << 16)) | (revision << 16);
    group->nodes.resize(1);
    group->nodes[0].ERRFR = errfr;
    group->nodes[0].records.resize(2);
    add_module(make_module(group, options), kBase);
    // One lambda serves all three interrupt kinds, since k tells them apart. It captures this, so
    // an Owner must stay where it was built.
    auto gen = [this](seq_id_t seq, group_id_t g, ras_interrupt_kind_t k, pv::TransactionAttributes a, uint64_t addr,
                      uint32_t data, bool en, uint32_t, bool, record_id_t r) {
      irqs.push_back({seq, g, k, a.attributeWord, addr, data, en, r, group->nodes[0].records[0].ERRSTATUS});
    };
    // Has to come after add_module, or module 0 would raise its interrupts without a request
    // reaching irqs.
    init_interrupt_generators(gen, gen, gen);
    module(0).set_timestamp_requester([this](seq_id_t seq, record_id_t r) { timestamps.push_back({seq, r}); });
  }
  RAS_module_if& m() { return module(0); }
  RAS_error_record_t& rec() { return group->nodes[0].records[0]; }
  // Keeps the order of the requests, so a comparison with a list also pins down which interrupt
  // goes out first.
  std::vector<ras_interrupt_kind_t> kinds() const {
    std::vector<ras_interrupt_kind_t> k;
    for (const auto& i : irqs) k.push_back(i.kind);
    return k;
  }
  std::shared_ptr<RAS_error_record_group_t> group;
  std::vector<Irq> irqs;
  std::vector<std::pair<seq_id_t, record_id_t>> timestamps;
};

constexpr uint64_t kFrAlways = 0x1 | (0x1 << 4) | (0x1 << 6) | (0x1 << 8);  // ED, UI, FI, UE always on
const record_id_t R0 = make_record_id(0, 0);

// IERR ends up in STATUS bits 15:8 and SERR in bits 7:0, so syndrome(1, 9) reads back as 0x0109.
RAS_error_syndrome_t syndrome(uint32_t ierr, uint32_t serr) {
  RAS_error_syndrome_t s;
  s.IERR = ierr;
  s.SERR = serr;
  return s;
}

// kNone also takes the last branch; the merge table uses that to check that such a call leaves the
// record alone. Corrected errors pass 2, the value later found in the CE field, bits 25:24.
void record(RAS_module_if& m, uint32_t type, const RAS_error_syndrome_t& s) {
  if (type == kCE) m.record_corrected_error(R0, s, 2);
  else if (type == kDE) m.record_deferred_error(R0, s);
  else m.record_uncorrected_error(R0, s, type, nullptr);
}

TEST(RasRecording, UncorrectedIntoEmptyRecord) {
  Owner o(1, kFrAlways);
  RAS_error_syndrome_t s = syndrome(0x12, 0x34);
  s.addr_valid = true;
  s.ADDR = 0xABC0;
  // Starts false so that the check below proves the module wrote it.
  bool ea = false;
  o.m().record_uncorrected_error(R0, s, kUER, &ea);
  EXPECT_TRUE(ea);
  // 0x12 and 0x34 join to 0x1234 in the low half, 3 in bits 21:20 is the UER type, and AV follows
  // from addr_valid. ER goes together with ea being true.
  EXPECT_EQ(o.rec().ERRSTATUS, V | UE | (3ull << 20) | AV | ER | 0x1234);
  EXPECT_EQ(o.rec().ERRADDR, 0xABC0u);
  EXPECT_EQ(o.kinds(), (std::vector<ras_interrupt_kind_t>{kErrorRecovery, kFaultHandling}));
  // ERRGSR has one bit for each record; bit 0 is record 0.
  EXPECT_EQ(o.read(kBase + 0xE00), 1u);
  EXPECT_EQ(o.read(kBase + 0xEF8), 0x5u);  // FHI, ERI
  // reports against the snapshot: STATUS, ADDR, then ERRGSR came first from the refresh
  ASSERT_EQ(o.changes.size(), 3u);
  EXPECT_EQ(o.changes[0].name, "ERRGSR");
  EXPECT_EQ(o.changes[1].name, "ERRnSTATUS");
  EXPECT_EQ(o.changes[2].name, "ERRnADDR");
}

// Current recorded type x new type, for both revisions: the type bits, OF and whose syndrome stays.
TEST(RasRecording, MergeTables) {
  struct Case {
    uint32_t revision;
    uint32_t current, incoming;
    // Separates two otherwise equal revision 0 rows: a deferred error on top of UEO sets OF only
    // with the option on.
    bool k_option;
    uint64_t type_bits;  // V, UE, UET, DE, CE after
    bool of;
    // True when the incoming syndrome (2, 2) replaces the stored (1, 1), so that the low half of
    // STATUS reads 0x0202 instead of 0x0101.
    bool new_syndrome;
  } cases[] = {
      {1, kUER, kUER, false, V | UE | (3ull << 20), true, false},
      {1, kUER, kUC, false, V | UE, true, true},
      {1, kNone, kDE, false, V | DE, false, true},
      {1, kDE, kDE, false, V | DE, true, false},
      {1, kCE, kDE, false, V | DE | (2ull << 24), true, true},  // CE is kept
      {1, kUEO, kCE, false, V | UE | (2ull << 20) | (2ull << 24), true, false},
      {1, kDE, kNone, false, V | DE, false, false},
      {0, kUEO, kDE, false, V | UE | (2ull << 20) | DE, false, false},
      {0, kUEO, kDE, true, V | UE | (2ull << 20) | DE, true, false},
      {0, kUEO, kUER, false, V | UE | (3ull << 20), true, true},
      {0, kDE, kUEU, false, V | UE | (1ull << 20) | DE, false, true},  // DE is kept
      {0, kCE, kCE, false, V | (2ull << 24), true, false},
      {0, kNone, kCE, false, V | (2ull << 24), false, true},
      {0, kDE, kCE, false, V | DE | (2ull << 24), false, false},
  };
  // Each row gets a fresh Owner, so no OF bit or syndrome carries over from the row before.
  for (const auto& c : cases) {
    RAS_module_options_t opt;
    opt.K_v10_should_set_OF = c.k_option;
    Owner o(c.revision, kFrAlways, opt);
    // With kNone as the current type the record stays empty, and the row tests a first error.
    if (c.current != kNone) record(o.m(), c.current, syndrome(1, 1));
    record(o.m(), c.incoming, syndrome(2, 2));
    std::string what = "rev " + std::to_string(c.revision) + " " + std::to_string(c.current) + "<-" +
                       std::to_string(c.incoming);
    EXPECT_EQ(o.rec().ERRSTATUS & (V | UE | UET | DE | CE), c.type_bits) << what;
    EXPECT_EQ((o.rec().ERRSTATUS & OF) != 0, c.of) << what;
    if (c.incoming != kNone) {
      EXPECT_EQ(o.rec().ERRSTATUS & 0xFFFF, c.new_syndrome ? 0x0202u : 0x0101u) << what;
    }
  }
}

// The counter sits in ERRMISC0 bits 38:32 with its overflow flag in bit 39. After 127 errors it
// reads 0x7F and nothing has been signalled; the next one takes the seven bits to 0 and sets bit
// 39, and OF and the fault handling interrupt come with that step.
TEST(RasRecording, CounterWrapsAtThe128thCorrectedError) {
  Owner o(1, kFrAlways | 0x2000);  // one 8-bit counter, CEO 0b00, CFI 0b00 uses FI
  for (int i = 1; i <= 127; ++i) o.m().record_corrected_error(R0, syndrome(1, 1), 2);
  EXPECT_EQ((o.rec().ERRMISC0 >> 32) & 0xFF, 127u);
  EXPECT_TRUE(o.irqs.empty());
  EXPECT_EQ(o.rec().ERRSTATUS & OF, 0u);
  o.m().record_corrected_error(R0, syndrome(1, 1), 2);
  EXPECT_EQ((o.rec().ERRMISC0 >> 32) & 0xFF, 0x80u);  // counter 0, overflow bit 39
  EXPECT_NE(o.rec().ERRSTATUS & OF, 0u);
  EXPECT_EQ(o.kinds(), std::vector<ras_interrupt_kind_t>{kFaultHandling});
}

// Feature bits 15 and 13 together give two counters: ERRMISC0 bits 38:32 count errors that match
// the stored syndrome, bits 46:40 the others. The first error fills the record and counts as a
// match, hence 3 for the three equal errors. (1, 9) differs in SERR alone, which is enough to
// count as other.
TEST(RasRecording, TwoCountersSplitRepeatAndOther) {
  Owner o(1, kFrAlways | 0xA000);
  for (int i = 0; i < 3; ++i) o.m().record_corrected_error(R0, syndrome(1, 1), 2);
  o.m().record_corrected_error(R0, syndrome(1, 9), 2);
  EXPECT_EQ((o.rec().ERRMISC0 >> 32) & 0x7F, 3u);
  EXPECT_EQ((o.rec().ERRMISC0 >> 40) & 0x7F, 1u);
}

// Feature bit 18 lets a later corrected error overwrite the stored syndrome while OF is clear, so
// (2, 2) replaces (1, 1). Once OF is set by hand, (3, 3) no longer gets in, yet it is still
// counted and the counter reaches 3.
TEST(RasRecording, CeoRewritesOnlyWithoutOverflow) {
  Owner o(1, kFrAlways | 0x2000 | (1u << 18));
  o.m().record_corrected_error(R0, syndrome(1, 1), 2);
  o.m().record_corrected_error(R0, syndrome(2, 2), 2);
  EXPECT_EQ(o.rec().ERRSTATUS & 0xFFFF, 0x0202u);
  o.rec().ERRSTATUS |= OF;
  o.m().record_corrected_error(R0, syndrome(3, 3), 2);
  EXPECT_EQ(o.rec().ERRSTATUS & 0xFFFF, 0x0202u);
  EXPECT_EQ((o.rec().ERRMISC0 >> 32) & 0x7F, 3u);
}

TEST(RasRecording, TimestampsAndStaleAnswers) {
  // Feature bit 24 makes recording an error ask for a timestamp, whose answer goes to ERRMISC3.
  Owner o(1, kFrAlways | (1u << 24));
  o.m().record_uncorrected_error(R0, syndrome(1, 1), kUEU, nullptr);
  ASSERT_EQ(o.timestamps.size(), 1u);
  EXPECT_NE(o.rec().ERRSTATUS & MV, 0u);
  EXPECT_EQ(o.m().pending_timestamp_count(), 1u);
  seq_id_t seq = o.timestamps[0].first;
  // Cleared so that the one change seen after the answer can only be the write of ERRMISC3 at
  // 0x38.
  o.changes.clear();
  o.m().supply_timestamp(seq, R0, 777);
  EXPECT_EQ(o.rec().ERRMISC3, 777u);
  EXPECT_EQ(o.m().pending_timestamp_count(), 0u);
  ASSERT_EQ(o.changes.size(), 1u);
  EXPECT_EQ(o.changes[0].offset, 0x38u);
  // Makes a second request, left open across the reset; timestamps[1] below is that request.
  o.m().record_uncorrected_error(R0, syndrome(1, 1), kUC, nullptr);
  o.reset_all_modules();
  // A reset keeps the list of requests; their answers carry the old generation and change nothing.
  EXPECT_EQ(o.m().pending_timestamp_count(), 1u);
  o.m().supply_timestamp(o.timestamps[1].first, R0, 999);
  EXPECT_EQ(o.rec().ERRMISC3, 0u);
  EXPECT_EQ(o.m().pending_timestamp_count(), 1u);
}

// The owners' names: the MISC3 request callback and its answer, and two fault handling writes
// dropped in flight, whose late completions then change nothing.
TEST(RasRecording, Misc3RequestsAndWritesInFlightUnderTheOwnersNames) {
  Owner o(1, kFrAlways | (1u << 24));
  std::vector<std::pair<seq_id_t, record_id_t>> asked;
  o.m().set_misc3_request_callback([&](seq_id_t seq, record_id_t r) { asked.push_back({seq, r}); });
  o.m().record_uncorrected_error(R0, syndrome(1, 1), kUEU, nullptr);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(o.timestamps.empty()) << "the callback installed before is gone";
  EXPECT_EQ(asked[0].second, R0);
  o.m().supply_misc3(asked[0].first, R0, 777);
  EXPECT_EQ(o.rec().ERRMISC3, 777u);
  o.m().set_misc3_request_callback({});
  // Empties the record so that the next error meets the same state as the first one, and the
  // missing callback is the only difference.
  o.rec().ERRSTATUS = 0;
  o.m().record_uncorrected_error(R0, syndrome(1, 1), kUEU, nullptr);
  EXPECT_EQ(asked.size(), 1u) << "an empty callback asks nobody";

  Owner f(1, kFrAlways);
  f.m().record_deferred_error(R0, syndrome(1, 1));
  f.m().record_deferred_error(R0, syndrome(1, 1));
  ASSERT_EQ(f.irqs.size(), 2u);
  // The module stamps requests with its current number and dropping the writes moves that on by
  // one, so answers with the old value no longer match.
  const seq_id_t seq = f.irqs[0].seq;
  f.m().drop_interrupt_writes_in_flight();
  EXPECT_EQ(f.m().seq(), seq + 1);
  EXPECT_EQ(f.group->ERRIRQSR & 0x1, 0x1u) << "the in-progress bit stays";
  f.m().interrupt_write_completed(seq, kFaultHandling, false);
  f.m().interrupt_write_completed(seq, kFaultHandling, false);
  EXPECT_EQ(f.group->ERRIRQSR & 0x1, 0x1u) << "stale completions";
  f.m().record_deferred_error(R0, syndrome(1, 1));
  ASSERT_EQ(f.irqs.size(), 3u);
  // Two writes were dropped above. If they were still counted, this single completion would leave
  // two outstanding and bit 0 would stay set.
  f.m().interrupt_write_completed(f.irqs[2].seq, kFaultHandling, false);
  EXPECT_EQ(f.group->ERRIRQSR & 0x1, 0x0u) << "the count started again from zero";
}

// fr_ci goes to ERRFR bits 23:22 and ctlr_ci to ERRCTLR bit 13. Value 1 is always on, 2 obeys the
// control bit, and 0 and 3 record nothing even with the bit set. For 2 with the bit clear the
// error is still logged with CI, but its type changes from UEU (1) to UC (0) and no critical
// interrupt goes out.
TEST(RasRecording, CriticalErrors) {
  struct Case { uint64_t fr_ci; bool ctlr_ci; bool recorded; uint64_t uet; bool cr; } cases[] = {
      {1, false, true, 1, true}, {2, false, true, 0, false}, {2, true, true, 1, true},
      {0, true, false, 0, false}, {3, true, false, 0, false}};
  for (const auto& c : cases) {
    Owner o(1, kFrAlways | (c.fr_ci << 22));
    if (c.ctlr_ci) o.group->nodes[0].ERRCTLR |= 1u << 13;
    o.m().record_critical_error(R0, syndrome(1, 1), kUEU, nullptr);
    EXPECT_EQ((o.rec().ERRSTATUS & V) != 0, c.recorded) << c.fr_ci;
    if (c.recorded) {
      EXPECT_NE(o.rec().ERRSTATUS & CI, 0u);
      EXPECT_EQ((o.rec().ERRSTATUS >> 20) & 3, c.uet) << c.fr_ci;
    }
    // Looks at the first request alone: a critical interrupt is expected ahead of the other kinds,
    // which may be present without it.
    bool cr = !o.irqs.empty() && o.irqs[0].kind == kCritical;
    EXPECT_EQ(cr, c.cr) << c.fr_ci;
  }
  // ED 0b11 logs nothing, whatever the control bits say: no record and no critical interrupt.
  Owner off(1, (kFrAlways & ~uint64_t(3)) | 0x3 | (1u << 22));
  off.group->nodes[0].ERRCTLR = 0xFFFF;
  RAS_error_syndrome_t s = syndrome(1, 1);
  for (bool unknown : {false, true}) {
    s.access_unknown = unknown;
    off.m().record_critical_error(R0, s, kUEU, nullptr);
  }
  EXPECT_EQ(off.rec().ERRSTATUS, 0u);
  EXPECT_TRUE(off.irqs.empty());
}

// fi goes to ERRFR bits 7:6: 0 never raises the interrupt, 1 always does, 2 obeys control bit 3,
// and 3 takes bit 3 for reads and bit 6 for writes. So fi 3 with bit 3 set raises it for a read
// but not for a write. The feature word holds nothing else but ED, so at most one request is
// expected.
TEST(RasRecording, ControlDecisions) {
  struct Case { uint64_t fi; uint64_t ctlr; bool is_read; bool unknown; bool fh; } cases[] = {
      {0, 0, false, false, false},   {1, 0, false, false, true},      {2, 0, false, false, false},
      {2, 1u << 3, false, false, true}, {3, 1u << 3, true, false, true}, {3, 1u << 3, false, false, false},
      {3, 1u << 6, false, false, true}, {3, 1u << 6, false, true, true}};
  for (const auto& c : cases) {
    Owner o(1, 0x1 | (c.fi << 6));
    o.group->nodes[0].ERRCTLR = c.ctlr;
    RAS_error_syndrome_t s = syndrome(1, 1);
    s.is_read = c.is_read;
    s.access_unknown = c.unknown;
    o.m().record_deferred_error(R0, s);
    EXPECT_EQ(o.irqs.size(), c.fh ? 1u : 0u) << c.fi << " " << c.ctlr;
  }
  Owner off(1, 0x3);  // ED 0b11: not logged
  off.m().record_deferred_error(R0, syndrome(1, 1));
  EXPECT_EQ(off.rec().ERRSTATUS, 0u);
}

// icr2 holds the enable in bit 7, NSMSI in bit 6, SH in bits 5:4 and MemAttr in bits 3:0. MemAttr
// picks the low byte of the attributes: 0xF gives 0xFF, 0x6 gives 0x3E, 0xA gives 0xEE, and 0x2
// and 0x3 both give 0x11. For those last two, bits 9:8 are 2 whether SH is 0 or 3, while MemAttr
// 0xF with SH 3 gives 1. NSMSI turns up as attribute bit 11.
TEST(RasRecording, InterruptAddressDataAndAttributes) {
  struct Case { uint32_t icr2; uint32_t attributes; } cases[] = {
      {0x80 | 0x0F | 0x30, 0xFF | (1u << 8) | (1u << 10)},
      {0x80 | 0x40 | 0x06 | 0x10, 0x3E | (2u << 8) | (1u << 10) | (1u << 11)},
      {0x03 | 0x30, 0x11 | (2u << 8) | (1u << 10) | (1u << 13) | (1u << 14)},
      {0x02, 0x11 | (2u << 8) | (1u << 10) | (1u << 13)},
      {0x0A, 0xEE | (1u << 10)},
  };
  for (const auto& c : cases) {
    RAS_module_options_t opt;
    opt.MSI = true;
    Owner o(1, kFrAlways, opt);
    // The low two bits are not part of the address, so the 3 written here must be gone from the
    // request.
    o.write(kBase + 0xE80, 0xFFFF12345678ull | 3);
    o.write(kBase + 0xE88, 0xBEEF, 4);
    o.write(kBase + 0xE8C, c.icr2, 4);
    o.m().record_deferred_error(R0, syndrome(1, 1));
    ASSERT_EQ(o.irqs.size(), 1u);
    EXPECT_EQ(o.irqs[0].address, 0xFFFF12345678ull);
    EXPECT_EQ(o.irqs[0].data, 0xBEEFu);
    // A request goes out even with the enable bit clear, as in the last three rows; this flag is
    // how the generator learns of it.
    EXPECT_EQ(o.irqs[0].enabled, (c.icr2 & 0x80) != 0);
    EXPECT_EQ(o.irqs[0].attributes, c.attributes) << std::hex << c.icr2;
    EXPECT_EQ(o.irqs[0].group, 0);
  }
}

// Writes in flight share one FHI bit, which clears when the last of them completes. The first
// answer reports a failure, and its FHIERR bit outlives the second, successful answer: ERRIRQSR
// reads 0x3, then 0x2.
TEST(RasRecording, CompletionsAndStaleAnswers) {
  Owner o(1, kFrAlways);
  o.m().record_deferred_error(R0, syndrome(1, 1));
  o.m().record_deferred_error(R0, syndrome(1, 1));
  ASSERT_EQ(o.irqs.size(), 2u);
  seq_id_t seq = o.irqs[0].seq;
  o.interrupt_done(0, seq, kFaultHandling, true);
  EXPECT_EQ(o.group->ERRIRQSR & 0x3, 0x3u);  // FHIERR set, FHI stays
  o.interrupt_done(0, seq, kFaultHandling, false);
  EXPECT_EQ(o.group->ERRIRQSR & 0x3, 0x2u);
  o.interrupt_done(0, seq, kFaultHandling, false);  // none in flight: ignored
  o.m().record_deferred_error(R0, syndrome(1, 1));
  EXPECT_EQ(o.group->ERRIRQSR & 0x1, 0x1u);
  o.interrupt_done(0, seq, kFaultHandling, false);
  EXPECT_EQ(o.group->ERRIRQSR & 0x1, 0x0u);  // the earlier completion did not underflow the count
  o.m().record_deferred_error(R0, syndrome(1, 1));
  o.abandon_all_interrupts();
  o.interrupt_done(0, seq, kFaultHandling, true);  // stale
  EXPECT_EQ(o.group->ERRIRQSR & 0x1, 0x1u);
  EXPECT_THROW(o.interrupt_done(7, seq, kFaultHandling, true), std::out_of_range);  // no such group
  EXPECT_THROW(o.interrupt_done(-1, seq, kFaultHandling, true), std::out_of_range);
  // Sent with the current sequence number, so the kind is the only thing wrong with it; unlike a
  // bad group it does not throw.
  o.interrupt_done(0, o.m().seq(), 5, true);       // no such kind
}

TEST(RasRecording, InjectionHoldsInterruptsUntilTheRecordIsFinal) {
  Owner o(1, kFrAlways);
  // This status has no V bit: it is stored as given and raises nothing.
  o.m().inject_error(R0, 0x1234, syndrome(0, 0));
  EXPECT_EQ(o.rec().ERRSTATUS, 0x1234u);
  EXPECT_TRUE(o.irqs.empty());
  o.m().inject_error(R0, V | UE | (1ull << 20) | OF, syndrome(5, 6));
  EXPECT_EQ(o.rec().ERRSTATUS & (V | UE | UET | OF), V | UE | (1ull << 20) | OF);
  // Fault handling comes first here, the reverse of the order when an error is recorded directly.
  ASSERT_EQ(o.kinds(), (std::vector<ras_interrupt_kind_t>{kFaultHandling, kErrorRecovery}));
  // OF in the copy taken inside the generator shows that the full status was in place before the
  // first request left.
  for (const auto& i : o.irqs) EXPECT_NE(i.status_then & OF, 0u);
  // a bad record id changes nothing and does not hold later interrupts
  EXPECT_THROW(o.m().inject_error(make_record_id(0, 9), V | DE, syndrome(0, 0)), std::out_of_range);
  o.irqs.clear();
  o.m().record_deferred_error(R0, syndrome(1, 1));
  EXPECT_FALSE(o.irqs.empty());
}

// The generators reach the modules present when they are installed: a module added later raises
// its interrupts (ERRIRQSR) without a request until the owner installs them again.
TEST(RasRecording, GeneratorsReachTheModulesPresentAtTheirInstallation) {
  Owner o(1, kFrAlways);
  auto g = std::make_shared<RAS_error_record_group_t>();
  // The records are not resized here, yet record 0 is used below: a node starts out with at least
  // one.
  g->nodes.resize(1);
  g->nodes[0].ERRFR = kFrAlways;
  EXPECT_EQ(o.add_module(make_module(g, {}), 0x50000), 1);
  o.module(1).record_deferred_error(R0, syndrome(1, 1));
  EXPECT_TRUE(o.irqs.empty());
  EXPECT_EQ(g->ERRIRQSR & 0x1, 0x1u);  // FHI
  EXPECT_EQ(o.read(0x50000 + 0xEF8), 0x1u) << "as software reads ERRIRQSR";
  auto gen = [&o](seq_id_t seq, group_id_t grp, ras_interrupt_kind_t k, pv::TransactionAttributes a, uint64_t addr,
                  uint32_t data, bool en, uint32_t, bool, record_id_t r) {
    o.irqs.push_back({seq, grp, k, a.attributeWord, addr, data, en, r, 0});
  };
  // Installing again covers module 1 too, and the group id in the request tells the owner which
  // module is asking.
  o.init_interrupt_generators(gen, gen, gen);
  o.module(1).record_deferred_error(R0, syndrome(1, 1));
  ASSERT_FALSE(o.irqs.empty());
  EXPECT_EQ(o.irqs[0].group, 1);
  // a module without generators or requester skips them
  TestOwner bare;
  auto h = std::make_shared<RAS_error_record_group_t>();
  h->nodes.resize(1);
  // Bit 24 asks for a timestamp as well, so one error exercises both the absent generators and the
  // absent requester.
  h->nodes[0].ERRFR = kFrAlways | (1u << 24);
  bare.add_module(make_module(h, {}), 0x60000);
  bare.module(0).record_deferred_error(R0, syndrome(1, 1));
  EXPECT_NE(h->nodes[0].records[0].ERRSTATUS & V, 0u);
}

}  // namespace
}  // namespace ras
