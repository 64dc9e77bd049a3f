// The register view of RAS groups through a real set of modules: names, widths and binding of
// the default templates, a device's own layouts, the one-line value prints and the syndrome.
#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>

#include "ras/ras_registers.h"
#include "ras_test_owner.h"

namespace ras {
namespace {

// Builds a group of one node. The prefix starts its register names, as in P_ERR1STATUS, while the
// name heads the group's part of the register map. ERRFR 0x1 sets only the ED field.
std::shared_ptr<RAS_error_record_group_t> group_of(const std::string& name, const std::string& prefix,
                                                   size_t records) {
  auto g = std::make_shared<RAS_error_record_group_t>();
  g->name = name;
  g->prefix = prefix;
  g->nodes.resize(1);
  g->nodes[0].records.resize(records);
  g->nodes[0].ERRFR = 0x1;
  return g;
}

// Groups 0 to 2 hold two, one and three records; group 3 is a single-record frame.
struct View : testing::TestOwner {
  // Group ids follow the order of the add_module calls, so the tests can use 0 to 3 directly.
  // Inserting a module in the middle would shift the ids that the tables below rely on.
  View() {
    add_module(make_module(group_of("Two", "P_", 2), {}), 0x10000);
    add_module(make_module(group_of("One", "Q_", 1), {}), 0x20000);
    add_module(make_module(group_of("Three", "R_", 3), {}), 0x30000);
    // TCU becomes the start of this group's register names, as in TCU_ERRSTATUS.
    add_module(make_single_record_module({}, {1, 2, 1, 3}, "TCU", ""), 0x40000);
    accessor.bind_modules(this);
  }
  // Asks for the register's width first and then calls the matching printer, since the two
  // printers take values of different size. On the 32-bit path the upper half of v is cut off.
  std::string value(ras_group_t g, uint64_t offset, uint64_t v) {
    std::ostringstream os;
    if (accessor.is_32_bit(g, offset))
      accessor.print_value_32(os, g, offset, static_cast<uint32_t>(v));
    else
      accessor.print_value_64(os, g, offset, v);
    return os.str();
  }
  // As a member it is destroyed before the TestOwner base, so the view is gone before the modules
  // it refers to.
  ras_reg_accessor_t accessor;
};

TEST(RasRegisters, DefaultMapListsGroupRegistersThenTheRecordTemplates) {
  View v;
  std::ostringstream os;
  RAS_accessor_if& view = v.accessor;
  // The answer is the stream itself, where the map's text ends.
  std::ostream& end = view.print_register_map(os, "");
  EXPECT_EQ(&end, static_cast<std::ostream*>(&os));
  // Marks where the map's text stops, so the checks can tell what its last character is.
  end << "<end>";
  std::string map = os.str();
  // Guards the subtractions below, which would wrap around on a shorter string.
  ASSERT_GE(map.size(), 5u);
  EXPECT_EQ(map.substr(map.size() - 5), "<end>");
  EXPECT_EQ(map.substr(map.size() - 6, 1), "\n") << "the map ends with its last line's end";
  map.resize(map.size() - 5);
  // rfind with start position 0 can match at index 0 only, so this asks whether the map begins
  // with the text without searching the rest of it.
  EXPECT_EQ(map.rfind("Default group:-\n    @0x0e00\n        DEFAULT ERRGSR (64 bits)\n"
                      "            Error group status register.\n",
                      0),
            0u)
      << map;
  EXPECT_NE(map.find("    @0x0ffc\n        DEFAULT ERRCIDR3 (32 bits)\n            Component ID register 3.\n"
                     "    Default RAS record:-\n        @0x0000\n            DEFAULT ERRnFR (64 bits is_ras_record)\n"
                     "                Error record feature register.\n"),
            std::string::npos)
      << map;
  EXPECT_NE(map.find("        @0x0038\n            DEFAULT ERRnMISC3 (64 bits is_ras_record)\n"), std::string::npos);
  EXPECT_NE(map.find("        @0x0010\n            DEFAULT ERRnSTATUS (64 bits is_ras_record)\n"), std::string::npos)
      << map;
  // Each entry's heading holds one "@0x", so counting them counts the entries. The eight record
  // templates fill a 64-byte frame, from 0x00 to 0x38 in steps of 8.
  size_t entries = 0;
  for (size_t at = map.find("@0x"); at != std::string::npos; at = map.find("@0x", at + 1)) ++entries;
  EXPECT_EQ(entries, 24u + 8u);
  // Nothing has been looked up yet, so the view holds the default entries and no bound registers:
  // 24 + 8 = 32.
  EXPECT_EQ(v.accessor.size(), 32u);
}

TEST(RasRegisters, OffsetsResolveToBoundRegistersOrReserved) {
  View v;
  // Offset 0x54 in group 0 is record 1 (0x40) plus 0x14, which lies in the upper half of the
  // 8-byte STATUS at 0x10. It therefore resolves to P_ERR1STATUS and is bound at the register's
  // start, 0x50. The same holds for 0xE04, the upper half of ERRGSR. A group with a single record
  // leaves the number out of its names, as in Q_ERRSTATUS. Reserved offsets report a width of 32
  // bits.
  const struct {
    ras_group_t group;
    uint64_t offset;
    const char* name;
    bool is32;
    uint64_t bound_at;  // key the binding adds; ~0 for none
  } cases[] = {
      {0, 0x54, "P_ERR1STATUS", false, 0x50},
      {0, 0x08, "P_ERR0CTLR", false, 0x08},
      {1, 0x10, "Q_ERRSTATUS", false, 0x10},
      {2, 0x38, "R_ERR0MISC3", false, 0x38},
      {2, 0x80, "R_ERR2FR", false, 0x80},
      {0, 0x80, "Reserved", true, ~0ull},  // past two records, below the group registers
      {0, 0xE04, "P_ERRGSR", false, 0xE00},
      {0, 0xE08, "Reserved", true, ~0ull},
      {0, 0xE8C, "P_ERRFHICR2", true, 0xE8C},
      {0, 0xE10, "P_ERRIIDR", true, 0xE10},
      {3, 0x10, "TCU_ERRSTATUS", false, 0x10},
      {3, 0xE00, "Reserved", true, ~0ull},  // a single-record frame has no group registers
  };
  for (const auto& c : cases) {
    EXPECT_EQ(v.accessor.register_name(c.group, c.offset), c.name) << c.group << " @" << std::hex << c.offset;
    EXPECT_EQ(v.accessor.is_32_bit(c.group, c.offset), c.is32) << c.name;
    // Must follow the queries above, because looking a register up is what binds it.
    if (c.bound_at != ~0ull) { EXPECT_TRUE(v.accessor.holds(c.group, c.bound_at)) << c.name; }
  }
  // The template name is the register's description and does not depend on the record; the offset
  // still has to fall inside one, so 0x80 gives Reserved in a group of two records.
  EXPECT_EQ(v.accessor.register_template_name(0, 0x18), "Error record address register.");
  EXPECT_EQ(v.accessor.register_template_name(0, 0x80), "Reserved");
  // A group the set does not hold is a caller's error, whichever query names it; nothing is added.
  const size_t known = v.accessor.size();
  EXPECT_THROW(v.accessor.module_at(9), std::out_of_range);
  EXPECT_THROW(v.accessor.register_name(9, 0x10), std::out_of_range);
  EXPECT_THROW(v.accessor.register_template_name(9, 0x10), std::out_of_range);
  EXPECT_THROW(v.accessor.is_32_bit(9, 0x10), std::out_of_range);
  {
    std::ostringstream unknown;
    EXPECT_THROW(v.accessor.print_value_64(unknown, 9, 0x10, 1), std::out_of_range);
    EXPECT_THROW(v.accessor.print_value_32(unknown, 9, 0xE10, 1), std::out_of_range);
  }
  EXPECT_EQ(v.accessor.size(), known);
  // Reserved offsets add nothing; each bound register is added once.
  const size_t before = v.accessor.size();
  v.accessor.register_name(0, 0x80);
  v.accessor.register_name(0, 0x54);
  EXPECT_EQ(v.accessor.size(), before);
  std::ostringstream os;
  v.accessor.print_register_map(os, "");
  // Groups with bound registers come before the default group, and their entries are sorted by
  // offset. The smallest offset bound for group 0 in the table above is 0x08, so P_ERR0CTLR leads.
  EXPECT_EQ(os.str().rfind("Group Two (0)\n    @0x0008\n        P_ERR0CTLR (64 bits is_ras_record)\n", 0), 0u)
      << os.str();
}

// The owners' names reach the same modules: the set's attach_accessor connects every module
// under its index without keeping the view alive twice, the view's find_register ends the record
// frames at the group's record count, and a record is named by bits 11:6 of an offset only.
TEST(RasRegisters, OwnersNamesReachTheModules) {
  testing::TestOwner set;
  set.add_module(make_module(group_of("Five", "F_", 5), {}), 0x10000);
  // Left without nodes, this group has no record for an offset to name.
  auto empty = std::make_shared<RAS_error_record_group_t>();
  set.add_module(make_module(empty, {}), 0x20000);
  auto view = std::make_shared<ras_reg_accessor_t>();
  set.attach_accessor("RAS", view);
  EXPECT_EQ(set.accessor().get(), view.get());
  EXPECT_EQ(set.module(0).group_id(), 0);
  EXPECT_EQ(set.module(1).group_id(), 1);
  RAS_module_if& m = set.module(0);
  // Taken after the set has attached the view, so this is the count that connecting again must not
  // raise.
  const long owners = view.use_count();
  m.connect_accessor("RAS", 0, view);
  m.connect_accessor("RAS", 0, view);
  EXPECT_EQ(view.use_count(), owners);
  EXPECT_EQ(m.group_id(), 0);

  // Record 4 starts at 4 * 64 = 0x100, so its STATUS is at 0x110. Five records end at 0x140, which
  // is why the same register of record 5 below is not found.
  EXPECT_NE(view->find_register(0, 4 * 64 + 0x10), nullptr) << "record 4's status";
  EXPECT_EQ(view->find_register(0, 5 * 64 + 0x10), nullptr) << "no record 5";
  EXPECT_EQ(view->find_register(0, 0x14), view->find_register(0, 0x14)) << "the copy bound on first use";

  // Bits 11:6 give the record index. 0x13F still gives 4, while 0x140 gives 5, one past the last
  // record. 0x1040 gives 1 because bit 12 is ignored, and 0xE00 gives 56, far beyond the five
  // records.
  const struct {
    uint64_t offset;
    record_id_t record;
  } offsets[] = {{0x00, make_record_id(0, 0)}, {0x3F, make_record_id(0, 0)}, {0x100, make_record_id(0, 4)},
                 {0x13F, make_record_id(0, 4)}, {0x140, kNoRecord},          {0x1040, make_record_id(0, 1)},
                 {0xE00, kNoRecord}};
  for (const auto& c : offsets) {
    EXPECT_EQ(m.record_id_of_offset(c.offset), c.record) << std::hex << c.offset;
    EXPECT_EQ(set.module(1).record_id_of_offset(c.offset), kNoRecord) << "a module without records";
  }

  std::shared_ptr<RAS_error_record_group_t> g = m.error_record_group_for_access();
  EXPECT_EQ(g.get(), m.error_record_group().get());
  EXPECT_EQ(g->name, "Five");

  // Dropping the writes in flight moves each sequence on by exactly one.
  const uint64_t seq0 = set.module(0).seq(), seq1 = set.module(1).seq();
  set.drop_all_interrupt_writes();
  EXPECT_EQ(set.module(0).seq(), seq0 + 1);
  EXPECT_EQ(set.module(1).seq(), seq1 + 1);
  // Names one group, so only module 1 moves on.
  set.drop_interrupt_writes(1);
  EXPECT_EQ(set.module(0).seq(), seq0 + 1);
  EXPECT_EQ(set.module(1).seq(), seq1 + 2);
  // -1 means every module. Module 0 has then moved twice, by the two calls for all modules, and
  // its own call below makes three; module 1 gets its three from those two calls and the one that
  // named it.
  set.drop_interrupt_writes(-1);
  m.drop_interrupt_writes_in_flight();
  EXPECT_EQ(set.module(0).seq(), seq0 + 3);
  EXPECT_EQ(set.module(1).seq(), seq1 + 3);
}

// The set hands itself to the view it is given; modules added before and after are reachable
// under their group ids.
TEST(RasRegisters, SetAttachesItsViewToEveryModule) {
  testing::TestOwner set;
  set.add_module(make_module(group_of("Two", "P_", 2), {}), 0x10000);
  auto view = std::make_shared<ras_reg_accessor_t>();
  EXPECT_FALSE(set.accessor_attached());
  // Called with one module in the set. The second module is added afterwards and must be reachable
  // without attaching the view again.
  set.set_accessor("RAS", view);
  EXPECT_TRUE(set.accessor_attached());
  EXPECT_EQ(set.accessor_name(), "RAS");
  EXPECT_EQ(set.accessor().get(), view.get());
  set.add_module(make_module(group_of("One", "Q_", 1), {}), 0x20000);
  EXPECT_EQ(view->register_name(0, 0x54), "P_ERR1STATUS");
  EXPECT_EQ(view->register_name(1, 0x10), "Q_ERRSTATUS");
  // Compares addresses: the view has to refer to the set's own module, not to a copy with separate
  // registers.
  EXPECT_EQ(&view->module_at(1), &set.module(1));
  EXPECT_EQ(set.module(1).group_id(), 1);
}

TEST(RasRegisters, DeviceLayoutsTakeOverForTheirGroupOnly) {
  View v;
  // The device prints its STATUS through its own layout (here the generic ERRnADDR fields).
  const auto& records = record_layouts();
  // The status row keeps supplying the register's name, while the addr row supplies the fields to
  // print and the description.
  const auto& status = records.rows[smmuv3::ras_record::kERRnSTATUS];
  const auto& addr = records.rows[smmuv3::ras_record::kERRnADDR];
  // RECORD_TEMPLATE_BIT makes the key relative to a record frame, so 0x10 here means STATUS in a
  // record of group 0 rather than one fixed offset of the group. The descriptor is given the same
  // key it is installed under.
  v.accessor.install_register(0, RECORD_TEMPLATE_BIT | 0x10,
                         std::make_unique<ras_reg_accessor_t::reg_if>(v.accessor, status, true, addr, 0,
                                                                      RECORD_TEMPLATE_BIT | 0x10));
  EXPECT_EQ(v.value(0, 0x10, 0x1000), "P_ERR0STATUS:[ NS:0 SI_secure_incorrect:0 AI_physical_address_incorrect:0 "
                                      "VA_virtual_address:0 PADDR_pa_or_va:4096 ]");
  EXPECT_EQ(v.accessor.register_template_name(0, 0x10), "Error record address register.");
  // Group 2 still uses the default layout. The first 33 characters reach exactly to the end of the
  // first field, which is enough to tell STATUS fields from ADDR fields.
  EXPECT_EQ(v.value(2, 0x10, 0x40000000).substr(0, 33), "R_ERR0STATUS:[ AV_address_valid:0");
  std::ostringstream os;
  v.accessor.print_register_map(os, "  ");
  EXPECT_NE(os.str().find("  Group Two (0)\n"), std::string::npos);
  EXPECT_NE(os.str().find("      Default RAS record:-\n          @0x0010\n              DEFAULT P_ERRnSTATUS (64 bits "
                          "is_ras_record)\n"),
            std::string::npos)
      << os.str();
}

TEST(RasRegisters, ValuesPrintFieldByFieldOnOneLine) {
  View v;
  // Alternative layouts of the same bits are printed side by side. In ERRnCTLR, 0x10 sets bit 4,
  // which shows as both Combined_UE and Separate_RUE; bit 47 of ERRnMISC0 shows as the overflow
  // flag of three different counter layouts. Some fields are left out instead: ERRnFR 0 prints
  // neither ImpDef_63_32 nor ED, while 0x500002001 prints 5 from its upper half, the 8-bit counter
  // from bit 13 and ED from bit 0.
  const struct {
    // May point into the middle of a word: 0xE0A is reserved and is reported rounded down, as
    // 0xe08, with eight digits because value() prints reserved offsets as 32 bits.
    uint64_t offset;
    uint64_t value;
    const char* text;
  } cases[] = {
      {0x10, 0x40000000,
       "P_ERR0STATUS:[ AV_address_valid:0 V_valid:1 UE_uncorrected_error:0 ER_error_reported:0 OF_overflow:0 "
       "MV_errmisc_registers_valid:0 CE_corrected_error:no_corrected_errors DE_deferred_error:0 PN_poison_consumed:0 "
       "UET_uncorrected_error_type:uet_UC_uncontainable CI_critical_error:0 IERR_impl_def_error_code:0 "
       "SERR_arch_error_code:0 ]"},
      {0x10, 0xFFFFFFFF00070000ull,  // bits the compact form never shows
       "P_ERR0STATUS:[ AV_address_valid:0 V_valid:0 UE_uncorrected_error:0 ER_error_reported:0 OF_overflow:0 "
       "MV_errmisc_registers_valid:0 CE_corrected_error:no_corrected_errors DE_deferred_error:0 PN_poison_consumed:0 "
       "UET_uncorrected_error_type:uet_UC_uncontainable CI_critical_error:0 IERR_impl_def_error_code:0 "
       "SERR_arch_error_code:0 ]"},
      {0x00, 0,
       "P_ERR0FR:[ CEO:ceo_0 DUI:dui_not_supported CFI:no_fault_handling_interrupt_control_for_corrected_errors "
       "UE:no_in_band_uncorrected_error_reporting FI:no_fault_handling_interrupt "
       "UI:no_error_recover_interrupt_for_non_deferred_uncorrected_errors ]"},
      {0x40, 0x500002001ull,
       "P_ERR1FR:[ ImpDef_63_32:5 CEO:ceo_0 DUI:dui_not_supported single_8bit_corrected_error_counter "
       "CFI:no_fault_handling_interrupt_control_for_corrected_errors UE:no_in_band_uncorrected_error_reporting "
       "FI:no_fault_handling_interrupt UI:no_error_recover_interrupt_for_non_deferred_uncorrected_errors "
       "ED:ed_always_enabled ]"},
      {0x08, 0x10,
       "P_ERR0CTLR:[ ImpDef:0 CI_critical_error_interrupt_enable:0 "
       "Separate_WDUI_deferred_write_error_recovery_interrupt_enable:0 "
       "Combined_DUI_deferred_error_recovery_interrupt_enable:0 "
       "Separate_RDUI_deferred_read_error_recovery_interrupt_enable:0 "
       "Separate_WCFI_corrected_write_fault_handling_interrupt_enable:0 "
       "Combined_CFI_corrected_fault_handling_interrupt_enable:0 "
       "Separate_RCFI_corrected_read_fault_handling_interrupt_enable:0 "
       "Separate_WUE_uncorrected_non_deferred_error_write_error_causes_external_abort:0 "
       "Separate_WFI_fault_handling_interrupt_enable_for_writes:0 Separate_WUI_error_recover_interrupt_enable_for_writes:0 "
       "Combined_UE_uncorrected_non_deferred_error_causes_external_abort:1 "
       "Separate_RUE_uncorrected_non_deferred_error_read_error_causes_external_abort:1 "
       "Combined_FI_fault_handling_interrupt_enable:0 Separate_RFI_fault_handling_interrupt_enable_for_reads:0 "
       "Combined_UI_uncorrected_error_recovery_interrupt_enable:0 Separate_RUI_error_recover_interrupt_enable_for_reads:0 "
       "ImpDef1:0 ED_error_reporting_and_logging_enable:0 ]"},
      {0x18, 0x0F00000000001000ull,
       "P_ERR0ADDR:[ NS:0 SI_secure_incorrect:0 AI_physical_address_incorrect:0 VA_virtual_address:0 "
       "PADDR_pa_or_va:4096 ]"},
      {0x38, 5, "P_ERR0MISC3:[ ImpDef_63_0:5 TS_timestamp:5 ]"},
      {0x20, 1ull << 47,
       "P_ERR0MISC0:[ ImpDef_63_0:140737488355328 OF_16bit_counter:1 CEC_16bit_counter_14_0:0 OF_8bit_counter:0 "
       "CEC_8bit_counter_6_0:0 OFO_double_16bit_counter:0 CECO_double_16bit_counter_14_0:0 OFR_double_16bit_counter:1 "
       "CECR_double_16bit_counter_14_0:0 OFO_double_8bit_counter:1 CECO_double_8bit_counter_6_0:0 "
       "OFR_double_8bit_counter:0 CECR_double_8bit_counter_6_0:0 ]"},
      {0xFF0, 0, "P_ERRCIDR0:[ PRMBL_0:13 ]"},
      {0xFF4, 0xFFFFFFFF, "P_ERRCIDR1:[ CLASS:15 PRMBL_1:0 ]"},
      {0xFF8, 0, "P_ERRCIDR2:[ PRMBL_2:5 ]"},
      {0xFFC, 0, "P_ERRCIDR3:[ PRMBL_3:177 ]"},
      {0xFBC, 0x00010000, "P_ERRDEVARCH:[ ARCHITECT:571 PRESENT:1 REVISION:v11 ARCHVER:0 ARCHPART:2560 ]"},
      {0xFBC, 0x00020000, "P_ERRDEVARCH:[ ARCHITECT:571 PRESENT:1 REVISION:<unknown> ARCHVER:0 ARCHPART:2560 ]"},
      {0xFE8, 0x3F, "P_ERRPIDR2:[ PART_2:3 DES_1:3 ]"},
      {0xE10, 0x12345678, "P_ERRIIDR:[ ProductID:291 Variant:4 Revision:5 Implementer_10_7:4 Implementer_6_0:59 ]"},
      {0xE8C, 0xE5, "P_ERRFHICR2:[ IRQEN:1 NSMSI:1 SH:ras_osh MemAttr:5 ]"},
      {0xE80, 0x1234, "P_ERRFHICR0:[ MSIAddr_55_2<<2:0x00000000001234 ]"},
      {0xEA0, 0xFF00000012345679ull, "P_ERRCRICR0:[ MSIAddr_55_2<<2:0x00000012345678 ]"},
      {0xE98, 0xFFFFFFFF, "P_ERRERICR1:[ MSIData:4294967295 ]"},
      {0xE00, 0xFF00000000000001ull, "P_ERRGSR:[ S_55_0:1 ]"},
      {0xFC8, 0x12, "P_ERRDEVID:[ NUM:18 ]"},
      {0xE0A, 0xAB, "Reserved@0x0000000000000e08:[0x000000ab]"},
  };
  // Constant fields ignore the value given: ERRCIDR0 is printed from 0 and still shows 13. In
  // ERRIIDR, 0x12345678 gives ProductID 0x123 (291), Variant 4 and Revision 5, but the implementer
  // fields show their constants 4 and 59 instead of the value's 6 and 0x78. The MSI address keeps
  // bits 55:2, so 0xFF00000012345679 loses its top byte and its lowest bit.
  for (const auto& c : cases) EXPECT_EQ(v.value(0, c.offset, c.value), c.text) << std::hex << c.offset;
  std::ostringstream os;
  // The caller's stream is in hex. Both 255s must come out as ff, while the field between them,
  // 0x1000, prints as decimal 4096.
  os << std::hex << 255 << ' ';
  v.accessor.print_value_64(os, 0, 0x18, 0x1000);
  os << ' ' << 255;
  EXPECT_EQ(os.str(), "ff P_ERR0ADDR:[ NS:0 SI_secure_incorrect:0 AI_physical_address_incorrect:0 VA_virtual_address:0 "
                      "PADDR_pa_or_va:4096 ] ff")
      << "decimal fields, and the caller's formatting kept";
  std::ostringstream reserved;
  // Called directly instead of through value(), the 64-bit printer gives a reserved offset sixteen
  // digits: the call decides the width here.
  v.accessor.print_value_64(reserved, 0, 0xF00, 0x1122334455667788ull);
  EXPECT_EQ(reserved.str(), "Reserved@0x0000000000000f00:[0x1122334455667788]");
  // The printers write to the caller's stream and answer nothing.
  static_assert(std::is_void<decltype(v.accessor.print_value_32(os, 0, 0, 0))>::value, "print_value_32");
  // decltype only inspects the type of the call, so nothing is printed to os.
  static_assert(std::is_void<decltype(v.accessor.print_value_64(os, 0, 0, 0))>::value, "print_value_64");
}

// The constants the printers force are what the groups' identification registers hold.
TEST(RasRegisters, ConstantFieldsAgreeWithTheGroupsRegisters) {
  View v;
  const auto& rows = group_layouts();
  size_t checked = 0;
  for (size_t i = 0; i < rows.count; ++i) {
    const auto& r = rows.rows[i];
    // Reads group 0 through its base address, each register at its own width; a row's key is the
    // register's offset in the frame.
    const uint64_t read = v.read(0x10000 + r.key, r.width / 8);
    for (uint16_t k = 0; k < r.field_count; ++k) {
      // Fields without a constant depend on the group and have nothing fixed to compare with.
      if (!r.fields[k].has_constant) continue;
      EXPECT_EQ(r.fields[k].of(read), r.fields[k].constant) << r.name << "." << r.fields[k].name;
      ++checked;
    }
  }
  // Without the count the test would also pass if no field were marked constant. Adding or
  // removing a constant field in the group layouts means changing this number.
  EXPECT_EQ(checked, 16u);
}

TEST(RasRegisters, SyndromeSummaryIsOneLine) {
  // With the defaults alone the summary stops after SERR: no address part and no MISC part.
  RAS_error_syndrome_t plain;
  plain.SERR = 2;
  RAS_error_syndrome_t both = plain;
  both.is_read = true;
  both.IERR = 7;
  both.addr_valid = true;
  // Bit 63 comes out as NS:1 and the low bits as PADDR 4096, so one value checks both ends of the
  // register.
  both.ADDR = (1ull << 63) | 0x1000;
  both.misc_valid = true;
  // Sets just the second of the four MISC words, which shows their order in the text. The words
  // follow each other without a separator.
  both.MISC1 = 0xABC;
  const struct {
    RAS_error_syndrome_t s;
    const char* text;
  } cases[] = {
      {plain, "not-a-read-IERR:0-SERR:2"},
      {both,
       "read-IERR:7-SERR:2ERRnADDR:[ NS:1 SI_secure_incorrect:0 AI_physical_address_incorrect:0 VA_virtual_address:0 "
       "PADDR_pa_or_va:4096 ]-MISC:[0x00000000000000000x0000000000000abc0x00000000000000000x0000000000000000]"},
  };
  for (const auto& c : cases) {
    std::ostringstream os;
    // The hex stream checks two things: the syndrome's codes and address fields stay decimal, and
    // the 255 after it still prints as ff.
    os << std::hex << "<" << c.s << ">" << 255;
    EXPECT_EQ(os.str(), std::string("<") + c.text + ">ff");
  }
}

// The register types print their fields alone, as the syndrome summary and print_value call
// them: no name, no brackets, and a constant field shows the value it is given.
TEST(RasRegisters, RegisterTypesPrintTheirFieldsThroughAContext) {
  using printer_t = void (*)(bitfield_print_context_t&, uint64_t);
  const struct {
    // A plain function pointer. The lambdas in the table capture nothing and so convert to it,
    // which hides that some printFields take 32 bits and others 64.
    printer_t print;
    uint64_t value;
    const char* text;
  } cases[] = {
      {[](bitfield_print_context_t& c, uint64_t v) { template2_ERRnADDR_t<int>::printFields(c, v); }, 0x1000,
       "NS:0 SI_secure_incorrect:0 AI_physical_address_incorrect:0 VA_virtual_address:0 PADDR_pa_or_va:4096 "},
      {[](bitfield_print_context_t& c, uint64_t v) { template2_ERRnMISC3_t<int>::printFields(c, v); }, 5,
       "ImpDef_63_0:5 TS_timestamp:5 "},
      {[](bitfield_print_context_t& c, uint64_t v) { template2_ERRnFR_t<int>::printFields(c, v); }, 0x2001,
       "CEO:ceo_0 DUI:dui_not_supported single_8bit_corrected_error_counter "
       "CFI:no_fault_handling_interrupt_control_for_corrected_errors UE:no_in_band_uncorrected_error_reporting "
       "FI:no_fault_handling_interrupt UI:no_error_recover_interrupt_for_non_deferred_uncorrected_errors "
       "ED:ed_always_enabled "},
      {[](bitfield_print_context_t& c, uint64_t v) { template2_ERRCIDR0_t<int>::printFields(c, uint32_t(v)); }, 0,
       "PRMBL_0:0 "},
      {[](bitfield_print_context_t& c, uint64_t v) { template2_ERRGSR_t<int>::printFields(c, v); },
       0xFF00000000000001ull, "S_55_0:1 "},
      {[](bitfield_print_context_t& c, uint64_t v) { template2_ERRERICR2_t<int>::printFields(c, uint32_t(v)); },
       0xE5, "IRQEN:1 NSMSI:1 SH:ras_osh MemAttr:5 "},
      {[](bitfield_print_context_t& c, uint64_t v) { template_ERR_irq_CR1_t_traits::printFields(c, uint32_t(v)); },
       0xFFFFFFFF, "MSIData:4294967295 "},
      {[](bitfield_print_context_t& c, uint64_t v) { template2_ERRCRICR0_t<int>::printFields(c, v); }, 0x1234,
       "MSIAddr_55_2<<2:0x00000000001234 "},
      {[](bitfield_print_context_t& c, uint64_t v) { template2_ERRDEVID_test_t<int>::printFields(c, uint32_t(v)); },
       0x12, "NUM:18 "},
      {[](bitfield_print_context_t& c, uint64_t v) { template2_ERRDEVID_t<int>::printFields(c, uint32_t(v)); },
       0x10012, "NUM:18 "},
  };
  // Two rows give the value bits that must not show: ERRDEVID 0x10012 prints 18 because bit 16
  // lies outside NUM, and the top byte of the ERRGSR value is dropped as well.
  for (const auto& c : cases) {
    std::ostringstream os;
    // The context holds the address of the value, so the value has to outlive the print; here it
    // lives in the table.
    bitfield_print_context_t context{&c.value, &os};
    c.print(context, c.value);
    EXPECT_EQ(os.str(), c.text);
  }
  EXPECT_STREQ(template2_ERRnSTATUS_t<int>::generic_name, "ERRnSTATUS");
  EXPECT_TRUE(template2_ERRnSTATUS_t<int>::is_ras_record);
  EXPECT_EQ(template2_ERRFHICR1_t<int>::width, 32u);
  EXPECT_STREQ(template2_ERRDEVID_t<int>::generic_name, "ERRDEVID");
  EXPECT_STREQ(template2_ERRDEVID_t<int>::row().description, "Device configuration register.");
  // The two ERRDEVID layouts print the same text for NUM above, so their difference in this flag
  // has to be checked on the fields themselves.
  EXPECT_EQ(template_ERRDEVID_t_traits::NUM_traits::field().policies & smmuv3::kPolicyAbbrevAtStart, 0u);
  EXPECT_NE(template2_ERRDEVID_test_t<int>::row().fields[0].policies & smmuv3::kPolicyAbbrevAtStart, 0u);
}

// A device brings its own layout B under a register type A: the descriptor keeps A's name and
// width, prints B's fields and description, and binds descriptors of its own class.
TEST(RasRegisters, DeviceDescriptorsBindTheirOwnClass) {
  View v;
  using status_as_addr = ras_reg_accessor_t::reg_t<template2_ERRnSTATUS_t<int>, template2_ERRnADDR_t<int>>;
  v.accessor.install_register(1, RECORD_TEMPLATE_BIT | 0x10,
                         std::make_unique<status_as_addr>(v.accessor, 1, RECORD_TEMPLATE_BIT | 0x10));
  EXPECT_EQ(v.value(1, 0x10, 0x1000), "Q_ERRSTATUS:[ NS:0 SI_secure_incorrect:0 AI_physical_address_incorrect:0 "
                                      "VA_virtual_address:0 PADDR_pa_or_va:4096 ]");
  // 0x14 is the upper half of record 0's STATUS. Looking it up makes a bound descriptor out of the
  // installed template.
  ras_reg_accessor_t::reg_if* bound = v.accessor.find_register(1, 0x14);
  ASSERT_NE(bound, nullptr);
  // The cast fails if the view binds a descriptor of the general class, in which case behaviour
  // that a device adds in its own class would be lost on bound registers.
  EXPECT_NE(dynamic_cast<status_as_addr*>(bound), nullptr);
  // The template is relative to a record frame; the bound copy is not, and it knows which record
  // it belongs to.
  EXPECT_FALSE(bound->relative);
  EXPECT_EQ(bound->record, 0u);
  EXPECT_EQ(v.accessor.register_template_name(1, 0x10), "Error record address register.");
  // The other ERRDEVID layout, under a group's own offset.
  using devid = ras_reg_accessor_t::reg_t<template2_ERRDEVID_t<int>>;
  // The key has no RECORD_TEMPLATE_BIT, so it is an offset of group 2 itself. With one template
  // argument the register prints its own fields.
  v.accessor.install_register(2, 0xFC8, std::make_unique<devid>(v.accessor, 2, 0xFC8));
  EXPECT_EQ(v.value(2, 0xFC8, 3), "R_ERRDEVID:[ NUM:3 ]");
  EXPECT_EQ(v.accessor.register_template_name(2, 0xFC8), "Device configuration register.");
  EXPECT_TRUE(v.accessor.is_32_bit(2, 0xFC8));
}

// Installing: a key holds one entry (a second destroys the first), and an entry whose last byte
// would wrap past 2^64 covers no byte. compute_names answers the template name.
TEST(RasRegisters, InstalledEntriesReplaceAndCoverTheirBytes) {
  // The count outlives the view, whose accessor destroys the last entry.
  int alive = 0;
  View v;
  // Counts its live objects in the test's own int, so the test can see when the accessor destroys
  // one.
  struct counted : ras_reg_accessor_t::reg_t<template2_ERRnFR_t<int>> {
    counted(ras_reg_accessor_t& a, ras_group_t g, uint64_t offset, int& count)
        : reg_t(a, g, offset), alive_(count) {
      ++alive_;
    }
    // The accessor holds its entries as reg_if, so destroying one reaches this code only through a
    // virtual destructor; override makes the compiler insist on that.
    ~counted() override { --alive_; }
    int& alive_;
  };
  const size_t before = v.accessor.size();
  // Group 2 has three records, so 0x100, the start of record 4's frame, is out of reach of the
  // record templates. The lookup below succeeds because of this entry alone.
  v.accessor.install_register(2, 0x100, std::make_unique<counted>(v.accessor, 2, 0x100, alive));
  EXPECT_EQ(v.accessor.size(), before + 1);
  // The second object is built before the first is replaced, so the count goes from 1 to 2 and
  // back to 1.
  v.accessor.install_register(2, 0x100, std::make_unique<counted>(v.accessor, 2, 0x100, alive));
  EXPECT_EQ(alive, 1) << "the first entry at the key is destroyed";
  EXPECT_EQ(v.accessor.size(), before + 1);
  ras_reg_accessor_t::reg_if* r = v.accessor.find_register(2, 0x100);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->compute_names(), "Error record feature register.");
  // The number in the name comes from the offset, 0x100 / 64 = 4, although the group has no such
  // record.
  EXPECT_EQ(r->name, "R_ERR4FR");

  // The register is eight bytes wide, so its last byte is at offset + 7. For 0xFFFFFFFFFFFFFFF8
  // that is exactly the highest address and still fits. One more wraps to 0, and the range becomes
  // first 1, last 0, which no offset can satisfy.
  const struct {
    uint64_t offset, first, last;
  } ranges[] = {{0x100, 0x100, 0x107},
                {0xFFFFFFFFFFFFFFF8ull, 0xFFFFFFFFFFFFFFF8ull, ~0ull},
                {0xFFFFFFFFFFFFFFF9ull, 1, 0},
                {0xFFFFFFFFFFFFFFFFull, 1, 0}};
  for (const auto& c : ranges) {
    // Stays on the stack and is not installed, so the ranges come from the constructor and no
    // entry of the view is disturbed.
    ras_reg_accessor_t::reg_t<template2_ERRnFR_t<int>> e(v.accessor, 2, c.offset);
    EXPECT_EQ(e.first_offset, c.first) << std::hex << c.offset;
    EXPECT_EQ(e.last_offset, c.last) << std::hex << c.offset;
  }
}

// The offsets of the register map: four lower-case digits, and the stream's own format kept.
TEST(RasRegisters, MapOffsetsPrintAsFourHexDigits) {
  std::ostringstream os;
  // Sets flags and a fill character that would spoil the offset if printHex16 took them from the
  // stream: it has to pad with 0 and use lower-case digits all the same.
  os << std::uppercase << std::hex;
  os.fill('*');
  printHex16(os, 0xE0A) << ' ';
  // A width lasts for one output only, so it is set after printHex16. The 255 then shows that hex,
  // upper case and the '*' fill have all survived, as **FF.
  os.width(4);
  os << 255;
  EXPECT_EQ(os.str(), "0x0e0a **FF");
  View v;
  std::ostringstream map;
  // Repeats the check through the whole map: upper case set by the caller must not turn 0x0e00
  // into 0x0E00.
  map << std::uppercase;
  v.accessor.print_register_map(map, "");
  EXPECT_NE(map.str().find("    @0x0e00\n"), std::string::npos) << map.str();
  EXPECT_NE(map.str().find("    @0x0ffc\n"), std::string::npos);
}

}  // namespace
}  // namespace ras
