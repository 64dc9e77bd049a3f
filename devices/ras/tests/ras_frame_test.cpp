/*
 * Checks the register frame of the RAS model as software sees it: which bytes an access reaches,
 * what a write leaves behind, what is reported as a change and what a reset undoes. Tests read and
 * write through a TestOwner, which finds the module by address and collects the changes that
 * modules report. The Owner fixture adds a single-record module and a two-node group and keeps a
 * pointer to the group, so a test can set up state directly and then look at it through registers,
 * or the other way round. The end covers modules without frames and a wrapper that forwards the
 * whole module interface.
 */
#include <gtest/gtest.h>

#include "ras_test_owner.h"

namespace ras {
namespace {

using testing::Change;
using testing::TestOwner;
using namespace status;

// A group's frame is 4096 bytes, so this one ends at 0x10FFF.
constexpr uint64_t kGroupBase = 0x10000;
// A single-record frame is only 64 bytes and need not start on a page boundary; this one ends at
// 0x8EBF.
constexpr uint64_t kSingleBase = 0x8E80;

// Records are numbered through the group: node 0 owns 0 to 2 and node 1 owns 3 and 4. With 64
// bytes per record, node 1 therefore starts at offset 0xC0. The unequal node sizes make a mix-up
// of node and record indices show.
std::shared_ptr<RAS_error_record_group_t> two_node_group(uint32_t revision) {
  auto g = std::make_shared<RAS_error_record_group_t>();
  g->name = "G";
  g->prefix = "G_";
  // Clears the field before setting it, as the default group already has a revision there. The
  // value has to fit in four bits or it would spill into bit 20. 0 selects the v1.0 write rules
  // and 1 those of v1.1.
  g->ERRDEVARCH = (g->ERRDEVARCH & ~(0xFu << 16)) | (revision << 16);
  g->nodes.resize(2);
  g->nodes[0].records.resize(3);
  // 0x2000 is CEC 2 in the field that starts at bit 12.
  g->nodes[0].ERRFR = 0x2000 | 0x1;  // one 8-bit counter
  g->nodes[1].records.resize(2);
  // 0xC000 combines CEC 4 with RP in bit 15; the repeat counter is what makes it two.
  g->nodes[1].ERRFR = 0xC000 | 0x1;  // two 16-bit counters
  return g;
}

// The order of the two add_module calls fixes the ids used throughout: the single-record module is
// 0 and the group is 1. Both get the same options.
struct Owner : TestOwner {
  explicit Owner(uint32_t revision = 1, RAS_module_options_t options = {}) {
    group = two_node_group(revision);
    add_module(make_single_record_module(options, {1, 2, 1, 3}, "TCU", ""), kSingleBase);
    add_module(make_module(group, options), kGroupBase);
  }
  // Index 1 relies on the group being added second.
  RAS_module_if& grp() { return module(1); }
  // Shared with the module, so what a test stores here is what the module works on. Such a store
  // goes past the write rules and the change reports, which is useful for preparing a state.
  std::shared_ptr<RAS_error_record_group_t> group;
};

TEST(RasModel, BuildsRecordNumbersAndIdentity) {
  Owner o;
  // The number is the count of records in earlier nodes plus the index: 3 + 1 = 4.
  EXPECT_EQ(o.grp().record_number(make_record_id(1, 1)), 4u);
  EXPECT_EQ(o.grp().record_number(make_record_id(0, 2)), 2u);
  // Node 2 does not exist, and in the next line node 0 has no fourth record. Both indices are
  // checked separately, so a record index cannot run over into the following node.
  EXPECT_THROW(o.grp().record_number(make_record_id(2, 0)), std::out_of_range);
  EXPECT_THROW(o.grp().record_number(make_record_id(0, 3)), std::out_of_range);
  // The offset is divided by 64 and the rest ignored, so the status register of slot 3 leads to
  // node 1's first record. Slot 5 is the first one past the five records.
  EXPECT_EQ(o.grp().record_id_at_offset(3 * 64 + 0x10), make_record_id(1, 0));
  EXPECT_EQ(o.grp().record_id_at_offset(5 * 64), kNoRecord);
  EXPECT_EQ(o.read(kGroupBase + 0xFC8, 4) & 0xFFFF, 5u);
  EXPECT_EQ(o.grp().group_id(), 1);
  EXPECT_EQ(o.module(0).group_id(), 0);
  EXPECT_EQ(o.range_first(), 0x8E80u);
  // The range runs from the lowest frame start to the last byte of the highest frame, with the
  // last address included.
  EXPECT_EQ(o.range_last(), 0x10FFFu);
  auto single = o.module(0).get_group();
  EXPECT_EQ(single->prefix, "TCU_");
  EXPECT_EQ(single->format, 1u);
  EXPECT_EQ(single->nodes[0].ERRFR, 0x1u | (2u << 4) | (2u << 6) | (3u << 8));
  EXPECT_EQ((single->ERRDEVARCH >> 16) & 0xF, 1u);
  // The designer code is the same in every identification register.
  uint32_t iidr = static_cast<uint32_t>(o.read(kGroupBase + 0xE10, 4));
  uint32_t devarch = static_cast<uint32_t>(o.read(kGroupBase + 0xFBC, 4));
  uint32_t pidr1 = static_cast<uint32_t>(o.read(kGroupBase + 0xFE4, 4));
  uint32_t pidr2 = static_cast<uint32_t>(o.read(kGroupBase + 0xFE8, 4));
  uint32_t pidr4 = static_cast<uint32_t>(o.read(kGroupBase + 0xFD0, 4));
  // The code has seven identity bits and four continuation bits. ERRIIDR holds them in 6:0 and
  // 11:8, ERRDEVARCH in 27:21 and 31:28.
  EXPECT_EQ(iidr & 0x7F, (devarch >> 21) & 0x7F);
  EXPECT_EQ((iidr >> 8) & 0xF, devarch >> 28);
  // Here the seven bits are split: the low four sit in ERRPIDR1 bits 7:4 and the upper three in
  // ERRPIDR2 bits 2:0. The continuation bits are in ERRPIDR4.
  EXPECT_EQ(((pidr2 & 7) << 4) | (pidr1 >> 4), iidr & 0x7F);
  EXPECT_EQ(pidr4 & 0xF, (iidr >> 8) & 0xF);
  // Bit 3 marks the designer code as a JEDEC one.
  EXPECT_EQ(pidr2 & 8, 8u);
  EXPECT_EQ(devarch & 0x1FFFFF, 0x110A00u);  // PRESENT, revision 1, ARCHID 0xA00
}

TEST(RasModel, FindModuleByAddress) {
  Owner o;
  // Tries the first and last byte of both frames and their neighbours. 0x9000 lies inside the
  // owner's overall range but between the frames, so a range check alone would not be enough. The
  // highest address would expose a comparison that wraps around.
  struct Case { uint64_t address; uint32_t module; } cases[] = {
      {0x8E80, 0}, {0x8EBF, 0}, {0x8EC0, RAS_set_of_modules_t::kNoModule}, {0x8E7F, RAS_set_of_modules_t::kNoModule},
      {0x10000, 1}, {0x10FFF, 1}, {0x11000, RAS_set_of_modules_t::kNoModule},
      {0x0, RAS_set_of_modules_t::kNoModule}, {0x8E08, RAS_set_of_modules_t::kNoModule},
      {0x9000, RAS_set_of_modules_t::kNoModule}, {~uint64_t{0}, RAS_set_of_modules_t::kNoModule}};
  for (const auto& c : cases) EXPECT_EQ(o.find_module_by_address(c.address), c.module) << std::hex << c.address;
}

// Every register of the frame: what a write of all ones leaves and what a later read returns.
TEST(RasModel, FrameRegistersReadAndWrite) {
  RAS_module_options_t opt;
  // Without MSI the interrupt configuration registers ignore writes, so their rows need this. The
  // 48-bit address size explains their read-back value: bits 47:2 are kept, the rest stay 0.
  opt.MSI = true;
  opt.PAInBits = 48;
  // A result of 0 means the module answered with zero, while the repeated 0xAA means it left the
  // reader's buffer alone. The two must not be confused: slot 5 and the control register of a
  // later record read as zero, whereas an offset with no register is not answered.
  struct Case { uint64_t offset; unsigned size; uint64_t written; uint64_t read_back; } cases[] = {
      {0x000, 8, ~0ull, 0x2001},             // ERR0FR: read-only
      {0x008, 8, ~0ull, ~0ull},              // ERR0CTLR
      {0x048, 8, ~0ull, 0},                  // ERR1CTLR: not a node's first record
      {0x040, 8, ~0ull, 0},                  // ERR1FR reads 0
      {0x0C0, 8, ~0ull, 0xC001},             // ERR3FR: node 1's
      {0x018, 8, ~0ull, ~0ull},              // ERR0ADDR
      {0x020, 8, 0x1234, 0x1234},            // ERR0MISC0
      {0x138, 8, 0x55, 0x55},                // ERR4MISC3
      {0x150, 8, ~0ull, 0},                  // slot 5: beyond the records
      {0xE00, 8, ~0ull, 0},                  // ERRGSR: read-only
      {0xE80, 8, ~0ull, 0x0000FFFFFFFFFFFCull},
      {0xE88, 4, ~0ull, 0xFFFFFFFF},
      {0xE8C, 4, ~0ull, 0xFF},
      {0xE90, 8, ~0ull, 0x0000FFFFFFFFFFFCull},
      {0xEAC, 4, ~0ull, 0xFF},
      {0xFA8, 8, ~0ull, 0},                  // ERRDEVAFF: read-only
      {0xFF0, 4, ~0ull, 0x0D},
      {0xFFC, 4, ~0ull, 0xB1},
      {0xE08, 8, ~0ull, 0xAAAAAAAAAAAAAAAAull},  // no register: the reader's bytes stay
      {0xF00, 4, ~0ull, 0xAAAAAAAA},
  };
  for (const auto& c : cases) {
    // A new owner for each row keeps a write to one register from affecting the expected value of
    // another.
    Owner o(1, opt);
    o.write(kGroupBase + c.offset, c.written, c.size);
    EXPECT_EQ(o.read(kGroupBase + c.offset, c.size), c.read_back & (c.size == 8 ? ~0ull : 0xFFFFFFFFull))
        << std::hex << c.offset;
  }
}

TEST(RasModel, IcrWritesNeedMsi) {
  Owner o;
  // Offsets that are not a multiple of 8 are accessed with four bytes. The 8-byte accesses at
  // 0xE88, 0xE98 and 0xEA8 cover the following 32-bit register as well, so some registers are
  // tried both in a pair and alone.
  for (uint64_t off : {0xE80, 0xE88, 0xE8C, 0xE90, 0xE98, 0xE9C, 0xEA0, 0xEA8, 0xEAC}) {
    o.write(kGroupBase + off, ~0ull, off % 8 ? 4 : 8);
    EXPECT_EQ(o.read(kGroupBase + off, off % 8 ? 4 : 8), 0u) << std::hex << off;
  }
  // A write that is ignored must not be reported as a change either.
  EXPECT_TRUE(o.changes.empty());
}

TEST(RasModel, IrqStatusClearsOnlyErrorBits) {
  Owner o;
  // Set directly, because a write through the frame can only clear these bits.
  o.group->ERRIRQSR = 0x3F;
  o.write(kGroupBase + 0xEF8, 0x3F);
  // Writing ones clears bits 1, 3 and 5 and leaves 0, 2 and 4: 0x3F without 0x2A is 0x15.
  EXPECT_EQ(o.read(kGroupBase + 0xEF8), 0x15u);
  ASSERT_EQ(o.changes.size(), 1u);
  // A change holds the offset, group, record, old value, new value and register name. The new
  // value is what the register ended up with, not what was written.
  EXPECT_EQ(o.changes[0], (Change{0xEF8, 1, kNoRecord, 0x3F, 0x15, "ERRIRQSR"}));
}

TEST(RasModel, PiecesSplitAtRegisterBoundaries) {
  Owner o;
  o.write(kGroupBase + 0x18, 0x1122334455667788ull);   // ERR0ADDR
  o.write(kGroupBase + 0x20, 0x99AABBCCDDEEFF00ull);   // ERR0MISC0
  // a 16-byte read across two registers
  uint8_t b[16];
  // A single access is split into one piece per register, so the buffer must hold both values back
  // to back in little-endian order.
  ASSERT_TRUE(o.access(kGroupBase + 0x18, b, 16, false));
  uint64_t lo, hi;
  std::memcpy(&lo, b, 8);
  std::memcpy(&hi, b + 8, 8);
  EXPECT_EQ(lo, 0x1122334455667788ull);
  EXPECT_EQ(hi, 0x99AABBCCDDEEFF00ull);
  // a 4-byte write into the upper half changes only those bytes
  o.write(kGroupBase + 0x1C, 0xCAFEF00D, 4);
  EXPECT_EQ(o.read(kGroupBase + 0x18), 0xCAFEF00D55667788ull);
  EXPECT_EQ(o.read(kGroupBase + 0x1C, 4), 0xCAFEF00Du);
}

TEST(RasModel, SingleRecordFrameIsClipped) {
  Owner o;
  o.write(kSingleBase + 0x18, 0x42);
  EXPECT_EQ(o.read(kSingleBase + 0x18), 0x42u);
  EXPECT_EQ(o.read(kSingleBase + 0x00), 0x1u | (2u << 4) | (2u << 6) | (3u << 8));
  // bytes past the 64-byte frame are neither read nor written: the reader's bytes stay
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Offset 0x40 is the first byte past the frame, so this write has to vanish. The read after it
  // straddles the end: 0x3C to 0x3F return zeros from the module, and the last four bytes of the
  // buffer keep 5 to 8.
  o.module(0).write_registers(0x40, b, 8);
  o.module(0).read_registers(0x3C, b, 8);
  EXPECT_EQ(b[3], 0u);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(b[i], i + 1);
  // the same past a group's 4096-byte frame
  uint8_t c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  o.grp().read_registers(0xFFC, c, 8);
  EXPECT_EQ(c[0], 0xB1u);  // ERRCIDR3
  for (int i = 4; i < 8; ++i) EXPECT_EQ(c[i], i + 1);
  // The write of 0x42 went to the same offset in the other module, so the group's address register
  // must still be empty.
  EXPECT_EQ(o.read(kGroupBase + 0x18), 0u);
}

TEST(RasModel, CtlrOfLaterRecordChangesNothing) {
  Owner o;
  // Slot 1 is node 0's second record. Control belongs to the node and is reached only through its
  // first record, so this write has no effect and no report.
  o.write(kGroupBase + 0x48, ~0ull);
  EXPECT_TRUE(o.changes.empty());
  o.write(kGroupBase + 0xC8, 0x5);  // ERR3CTLR: node 1's first record
  ASSERT_EQ(o.changes.size(), 1u);
  // For a register that repeats per record the reported offset is relative to the record's slot:
  // 0xC8 is slot 3 plus 0x08. The record id tells which slot it was.
  EXPECT_EQ(o.changes[0], (Change{0x08, 1, make_record_id(1, 0), 0, 5, "ERRnCTLR"}));
}

TEST(RasModel, MvLocksMiscSyndrome) {
  RAS_module_options_t opt;
  opt.MV_prevents_writes_to_MISC_non_counter_fields = true;
  Owner o(1, opt);
  auto& rec = o.group->nodes[0].records[0];
  // With V and MV set the recorded syndrome is protected, but software may still load the error
  // counter. Node 0 has the 8-bit counter, in bits 39:32 of ERRMISC0, so these are the only bits
  // that take the written ones. ERRMISC1 holds no counter and is locked completely.
  rec.ERRSTATUS = V | MV;
  o.write(kGroupBase + 0x20, ~0ull);
  EXPECT_EQ(rec.ERRMISC0, 0xFFull << 32);  // only the 8-bit counter
  o.write(kGroupBase + 0x28, ~0ull);
  EXPECT_EQ(rec.ERRMISC1, 0u);
  // ERRADDR has its own lock, which needs V together with AV. With AV alone, as tested next, the
  // write goes through.
  rec.ERRSTATUS = V | AV;
  o.write(kGroupBase + 0x18, ~0ull);
  EXPECT_EQ(rec.ERRADDR, 0u);
  rec.ERRSTATUS = AV;
  o.write(kGroupBase + 0x18, 7);
  EXPECT_EQ(rec.ERRADDR, 7u);
}

// ERR<n>STATUS write rules of both revisions.
TEST(RasModel, StatusWriteRules) {
  // Each row sets a status directly, writes the register and compares. Writing one clears a flag,
  // but v1.0 ties flags together: V stays while UE is set and not cleared by the same write. In
  // the row with UE and DE, only UE is written; V, DE and AV remain, and the syndrome 0x77 becomes
  // the written 0. CE has two bits, 25:24, so writing 01 to it is the odd case: option 0 leaves 3,
  // option 1 gives 0 and option 2 drops just the low bit, leaving 2.
  struct Case {
    const char* what;
    uint32_t revision;
    int ce_option;
    bool v11_if_v10;
    uint64_t before, written, after;
  } cases[] = {
      {"v1.1 OF cleared, V stays", 1, 0, false, V | OF | UE, OF, V | OF | UE},
      {"v1.1 all cleared", 1, 0, false, V | OF | UE | AV | 0x1234, 0xFFF80000, 0},
      {"v1.1 IERR/SERR written", 1, 0, false, 0, 0x5678, 0x5678},
      {"v1.1 upper bits dropped", 1, 0, false, 0, 0xFFFFFFFF00000000ull | 0x12, 0x12},
      {"v1.0 V only while UE", 0, 0, false, V | UE, V, V | UE},
      {"v1.0 UE without OF", 0, 0, false, V | UE | OF, UE | V, V | UE | OF},
      {"v1.0 UE cleared, DE left: syndrome from the write", 0, 0, false, V | UE | DE | AV | 0x77, UE, V | DE | AV},
      {"v1.0 UE kept: syndrome kept", 0, 0, false, V | UE | AV | 0x77, V | AV, V | UE | AV | 0x77},
      {"v1.0 UE cleared, syndrome written", 0, 0, false, V | UE | AV | MV | 0x77, V | UE | AV | MV, 0},
      {"v1.0 uses v1.1 rule by option", 0, 0, true, V | UE, V, V | UE},
      {"CE 01 option 0 unchanged", 1, 0, false, CE, 1ull << 24, CE},
      {"CE 01 option 1 clears", 0, 1, false, CE, 1ull << 24, 0},
      {"CE 01 option 2 clears bit 0", 0, 2, false, CE, 1ull << 24, 2ull << 24},
  };
  for (const auto& c : cases) {
    RAS_module_options_t opt;
    opt.ERRnSTATUS_CE_written_as_not_00_or_11_behaviour = c.ce_option;
    opt.non_arch_err_n_status_is_v11_write_behaviour_if_v10 = c.v11_if_v10;
    Owner o(c.revision, opt);
    auto& rec = o.group->nodes[1].records[1];  // record number 4
    rec.ERRSTATUS = c.before;
    // The status was stored past the model, so the summary bit has to be set by hand to match.
    // Record number 4 owns bit 4, hence 0x10.
    o.group->ERRGSR = (c.before & V) ? 0x10 : 0;
    o.write(kGroupBase + 4 * 64 + 0x10, c.written);
    EXPECT_EQ(rec.ERRSTATUS, c.after) << c.what;
    // The summary bit must follow V after each write, whichever rule decided whether V stays.
    EXPECT_EQ(o.read(kGroupBase + 0xE00), (c.after & V) ? 0x10u : 0u) << c.what;
  }
}

TEST(RasModel, StatusWriteReportsAndErrgsr) {
  Owner o;
  o.group->nodes[1].records[1].ERRSTATUS = V | OF | UE;
  o.group->ERRGSR = 0x10;
  // The model applies its status rules only to a write that covers the low word completely.
  // Neither of these two writes may change the record or add a report; the exact list compared
  // below would show one.
  o.write(kGroupBase + 4 * 64 + 0x14, 0xFFFFFFFF, 4);  // upper half only: ignored
  o.write(kGroupBase + 4 * 64 + 0x10, 0xFFFF, 2);      // partial: ignored
  EXPECT_EQ(o.group->nodes[1].records[1].ERRSTATUS, V | OF | UE);
  o.write(kGroupBase + 4 * 64 + 0x10, 0xFFF80000, 4);
  // One write gives two reports, the record's status first and the group summary that follows from
  // it second. ERRGSR is a group register, yet its report names the record whose bit changed.
  std::vector<Change> expected = {{0x10, 1, make_record_id(1, 1), V | OF | UE, 0, "ERRnSTATUS"},
                                  {0xE00, 1, make_record_id(1, 1), 0x10, 0, "ERRGSR"}};
  EXPECT_EQ(o.changes, expected);
}

TEST(RasModel, ResetClearsStateAndBumpsSeq) {
  RAS_module_options_t opt;
  opt.MSI = true;
  Owner o(1, opt);
  o.write(kGroupBase + 0x08, 0xFF);
  o.write(kGroupBase + 0x18, 0x1234);
  o.write(kGroupBase + 0xE80, 0x1000);
  // Control is written to 0 first, so the 8 found after the reset can only come from the reset
  // itself.
  o.write(kSingleBase + 0x08, 0);
  o.group->ERRGSR = 1;
  o.group->ERRIRQSR = 1;
  uint64_t seq = o.grp().seq();
  // Drops the reports of the preparing writes; the reset itself is expected to report nothing.
  o.changes.clear();
  o.reset_all_modules();
  EXPECT_TRUE(o.changes.empty());
  EXPECT_EQ(o.grp().seq(), seq + 1);
  for (uint64_t off : {0x08, 0x18, 0xE00, 0xE80, 0xEF8}) EXPECT_EQ(o.read(kGroupBase + off), 0u) << off;
  // ERRFR describes the hardware and not its state, so a reset leaves it as built.
  EXPECT_EQ(o.read(kGroupBase + 0x00), 0x2001u);
  EXPECT_EQ(o.read(kSingleBase + 0x08), 0x8u);  // FI after reset
  // Giving up outstanding interrupts advances the sequence number like a reset does, but only for
  // the module named. Module 0 has seen just the one reset and stays at 1.
  o.abandon_module_interrupts(1);
  EXPECT_EQ(o.grp().seq(), seq + 2);
  EXPECT_EQ(o.module(0).seq(), 1u);
}

TEST(RasModel, LaterModulesGetTheMonitor) {
  TestOwner o;
  auto g = std::make_shared<RAS_error_record_group_t>();
  g->nodes.resize(1);
  EXPECT_EQ(o.add_module(make_module(g, {}), 0x20000), 0);
  // Both modules may use the same group object and still get ids of their own. The second has no
  // frame, so it must not widen the address range checked below.
  EXPECT_EQ(o.add_module(make_module(g, {}), RAS_set_of_modules_t::kNoFrame), 1);
  EXPECT_EQ(o.range_first(), 0x20000u);
  EXPECT_EQ(o.range_last(), 0x20FFFu);
  EXPECT_EQ(o.find_module_by_address(0x20010), 0u);
  o.write(0x20008, 3);
  ASSERT_EQ(o.changes.size(), 1u);
  // The report carries the id of the module that was written, not that of the module added last.
  EXPECT_EQ(o.changes[0].group, 0);
}

TEST(RasModel, ModulesWithoutFramesAreFoundAtNoAddress) {
  TestOwner o;
  auto g = std::make_shared<RAS_error_record_group_t>();
  g->nodes.resize(1);
  EXPECT_EQ(o.add_module(make_module(g, {}), RAS_set_of_modules_t::kNoFrame), 0);
  // The highest address is included because a module without a frame must not be matched through
  // wrapped address arithmetic.
  for (uint64_t a : {uint64_t{0}, uint64_t{0x20000}, ~uint64_t{0}})
    EXPECT_EQ(o.find_module_by_address(a), RAS_set_of_modules_t::kNoModule) << std::hex << a;
}

// An owner may wrap a module: every operation, the short recording and _alt access forms among
// them, reaches the wrapper through the interface.
class Wrapped : public RAS_module_if {
 public:
  // Takes over the inner module, which must not be null since every forwarding method uses it
  // unchecked.
  explicit Wrapped(std::unique_ptr<RAS_module_if> inner) : inner_(std::move(inner)) {}
  // Names of the calls that arrived, in order. Only the accessor, _alt and short recording forms
  // are logged; the others are forwarded silently so that ordinary register traffic does not fill
  // the list.
  std::vector<std::string> calls;

  void set_interrupt_generators(interrupt_generator_t cr, interrupt_generator_t er, interrupt_generator_t fh) override {
    inner_->set_interrupt_generators(std::move(cr), std::move(er), std::move(fh));
  }
  void set_timestamp_requester(timestamp_requester_t fn) override { inner_->set_timestamp_requester(std::move(fn)); }
  void attach_accessor(const std::string& n, group_id_t g, std::shared_ptr<RAS_accessor_if> a) override {
    calls.push_back("attach_accessor");
    inner_->attach_accessor(n, g, std::move(a));
  }
  // Logged with a star to tell the raw pointer overload from the shared one.
  void attach_accessor(const std::string& n, group_id_t g, RAS_accessor_if* a) override {
    calls.push_back("attach_accessor*");
    inner_->attach_accessor(n, g, a);
  }
  void set_register_changed_monitor(register_changed_monitor_t fn, group_id_t g) override {
    inner_->set_register_changed_monitor(std::move(fn), g);
  }
  uint32_t record_number(record_id_t id) const override { return inner_->record_number(id); }
  record_id_t record_id_at_offset(uint64_t o) const override { return inner_->record_id_at_offset(o); }
  std::shared_ptr<RAS_error_record_group_t> get_group() const override { return inner_->get_group(); }
  std::shared_ptr<RAS_error_record_group_t> group() const override { return inner_->group(); }
  void reset() override { inner_->reset(); }
  void abandon_interrupts() override { inner_->abandon_interrupts(); }
  void read_registers_alt(uint64_t o, uint8_t* b, uint64_t n) override {
    calls.push_back("read_registers_alt");
    inner_->read_registers_alt(o, b, n);
  }
  void write_registers_alt(uint64_t o, const uint8_t* b, uint64_t n) override {
    calls.push_back("write_registers_alt");
    inner_->write_registers_alt(o, b, n);
  }
  void read_registers(uint64_t o, uint8_t* b, uint64_t n) override { inner_->read_registers(o, b, n); }
  void write_registers(uint64_t o, const uint8_t* b, uint64_t n) override { inner_->write_registers(o, b, n); }
  void inject_error(record_id_t id, uint64_t st, const RAS_error_syndrome_t& s) override {
    inner_->inject_error(id, st, s);
  }
  void interrupt_done(seq_id_t seq, uint32_t kind, bool failed) override { inner_->interrupt_done(seq, kind, failed); }
  void supply_timestamp(seq_id_t seq, record_id_t id, uint64_t v) override { inner_->supply_timestamp(seq, id, v); }
  void record_corrected_error(record_id_t id, const RAS_error_syndrome_t& s, uint32_t ce) override {
    inner_->record_corrected_error(id, s, ce);
  }
  void record_deferred_error_with_poison(record_id_t id, const RAS_error_syndrome_t& s, bool p) override {
    inner_->record_deferred_error_with_poison(id, s, p);
  }
  // Forwards to the same short form of the inner module. Should that one go on to its longer form,
  // the call stays inside the inner module and does not come back through this wrapper.
  void record_deferred_error(record_id_t id, const RAS_error_syndrome_t& s) override {
    calls.push_back("record_deferred_error");
    inner_->record_deferred_error(id, s);
  }
  void record_uncorrected_error(record_id_t id, const RAS_error_syndrome_t& s, uint32_t t, bool* ea) override {
    calls.push_back("record_uncorrected_error");
    inner_->record_uncorrected_error(id, s, t, ea);
  }
  void record_uncorrected_error_with_poison(record_id_t id, const RAS_error_syndrome_t& s, uint32_t t, bool p,
                                            bool* ea) override {
    inner_->record_uncorrected_error_with_poison(id, s, t, p, ea);
  }
  void record_critical_error(record_id_t id, const RAS_error_syndrome_t& s, uint32_t t, bool* ea) override {
    calls.push_back("record_critical_error");
    inner_->record_critical_error(id, s, t, ea);
  }
  void record_critical_error_with_poison(record_id_t id, const RAS_error_syndrome_t& s, uint32_t t, bool p,
                                         bool* ea) override {
    inner_->record_critical_error_with_poison(id, s, t, p, ea);
  }
  size_t pending_timestamp_count() const override { return inner_->pending_timestamp_count(); }
  group_id_t group_id() const override { return inner_->group_id(); }
  uint64_t seq() const override { return inner_->seq(); }

 private:
  std::unique_ptr<RAS_module_if> inner_;
};

TEST(RasModel, AWrappedModuleIsReachedThroughEveryForm) {
  TestOwner owner;
  auto g = two_node_group(1);
  // Replaces the value from two_node_group, so node 0 has no error counter in this test.
  g->nodes[0].ERRFR = 0x1 | (0x1 << 22);  // critical errors supported
  auto wrapped = std::make_unique<Wrapped>(make_module(g, {}));
  // Taken before the pointer is moved away. The object itself does not move, so the reference
  // holds as long as the owner keeps the module.
  Wrapped& w = *wrapped;
  owner.add_module(std::move(wrapped), kGroupBase);
  // Callbacks that do nothing: the test needs interrupts to be connected, not to be observed.
  auto none = [](seq_id_t, group_id_t, ras_interrupt_kind_t, pv::TransactionAttributes, uint64_t, uint32_t, bool,
                 uint32_t, bool, record_id_t) {};
  EXPECT_FALSE(owner.interrupts_initialised);
  owner.init_interrupt_generators(none, none, none);
  EXPECT_TRUE(owner.interrupts_initialised);
  RAS_module_if& m = owner.module(0);
  EXPECT_EQ(m.group(), g);
  EXPECT_EQ(m.get_group(), g);
  // The accessor may be null here, as only the group id that comes with it is checked. The
  // argument types select the overload: first the shared pointer, then the raw one.
  m.attach_accessor("regs", 4, std::shared_ptr<RAS_accessor_if>());
  EXPECT_EQ(m.group_id(), 4);
  m.attach_accessor("regs", 5, static_cast<RAS_accessor_if*>(nullptr));
  EXPECT_EQ(m.group_id(), 5);

  RAS_error_syndrome_t s;
  s.IERR = 1;
  s.SERR = 2;
  // Each kind of error goes to a different record of node 0, so the loop can check V for each by
  // its slot.
  m.record_deferred_error(make_record_id(0, 0), s);
  m.record_uncorrected_error(make_record_id(0, 1), s, kUER, nullptr);
  m.record_critical_error(make_record_id(0, 2), s, kUEU, nullptr);
  for (int r = 0; r < 3; ++r) EXPECT_NE(owner.read(kGroupBase + r * 64 + 0x10) & V, 0u) << r;

  // The bytes are in little-endian order and form 0xFFF80000.
  uint8_t clear[8] = {0x00, 0x00, 0xF8, 0xFF, 0, 0, 0, 0};  // W1C of ERR0STATUS[31:19]
  m.write_registers_alt(0x10, clear, 8);
  EXPECT_EQ(owner.read(kGroupBase + 0x10) & V, 0u);
  uint8_t fr[8] = {};
  m.read_registers_alt(0x00, fr, 8);
  EXPECT_EQ(fr[0], 0x1);
  // The exact list shows that each of these forms passed through the wrapper once. A call made on
  // the inner module directly would still change the registers but would be absent here.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"attach_accessor", "attach_accessor*", "record_deferred_error",
                                                "record_uncorrected_error", "record_critical_error",
                                                "write_registers_alt", "read_registers_alt"}));
}

}  // namespace
}  // namespace ras
