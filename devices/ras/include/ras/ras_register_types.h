// The register types of RAS error-record groups: one layout type per register, giving its
// generic name, width, whether it sits in every record, and its field printer. The fields are
// the rows of devices/smmu/data (blocks ras_record and ras_group).
#pragma once

#include <cstdint>
#include <ostream>
#include <type_traits>

#include "smmu_registers.h"

namespace ras {

// One print of a register value: the value printed and the stream it goes to.
struct bitfield_print_context_t {
  const void* value;  // a uint32_t for 32-bit registers, a uint64_t for 64-bit ones
  std::ostream* out;
};

// The layout row of a register of the default map by its generic name.
const smmuv3::register_row_t& ras_layout_row(bool per_record, const char* name);
// Every field of the row in order, each printed entry followed by one space; constant fields
// print the value they are given.
void print_row_fields(const smmuv3::register_row_t& row, bitfield_print_context_t& context, uint64_t value);

// A layout whose fields are the row's own.
#define RAS_REGISTER_TYPE(TYPE, NAME, PER_RECORD, WIDTH)                                          \
  template <typename T>                                                                           \
  struct TYPE {                                                                                   \
    using value_type = std::conditional_t<WIDTH == 32, uint32_t, uint64_t>;                       \
    static constexpr const char* generic_name = NAME;                                             \
    static constexpr bool is_ras_record = PER_RECORD;                                             \
    static constexpr unsigned width = WIDTH;                                                      \
    static const smmuv3::register_row_t& row() {                                                  \
      static const smmuv3::register_row_t& r = ras_layout_row(PER_RECORD, NAME);                  \
      return r;                                                                                   \
    }                                                                                             \
    static void printFields(bitfield_print_context_t& context, value_type value) {                \
      print_row_fields(row(), context, value);                                                    \
    }                                                                                             \
  };

// A layout that prints through shared field traits (the interrupt-configuration registers).
#define RAS_SHARED_REGISTER_TYPE(TYPE, NAME, WIDTH, TRAITS)                                       \
  template <typename T>                                                                           \
  struct TYPE {                                                                                   \
    using value_type = std::conditional_t<WIDTH == 32, uint32_t, uint64_t>;                       \
    static constexpr const char* generic_name = NAME;                                             \
    static constexpr bool is_ras_record = false;                                                  \
    static constexpr unsigned width = WIDTH;                                                      \
    static const smmuv3::register_row_t& row() {                                                  \
      static const smmuv3::register_row_t& r = ras_layout_row(false, NAME);                       \
      return r;                                                                                   \
    }                                                                                             \
    static void printFields(bitfield_print_context_t& context, value_type value) {                \
      TRAITS::printFields(context, value);                                                        \
    }                                                                                             \
  };

RAS_REGISTER_TYPE(template2_ERRnFR_t, "ERRnFR", true, 64)
RAS_REGISTER_TYPE(template2_ERRnCTLR_t, "ERRnCTLR", true, 64)
RAS_REGISTER_TYPE(template2_ERRnSTATUS_t, "ERRnSTATUS", true, 64)
RAS_REGISTER_TYPE(template2_ERRnADDR_t, "ERRnADDR", true, 64)
RAS_REGISTER_TYPE(template2_ERRnMISC0_t, "ERRnMISC0", true, 64)
RAS_REGISTER_TYPE(template2_ERRnMISC1_t, "ERRnMISC1", true, 64)
RAS_REGISTER_TYPE(template2_ERRnMISC2_t, "ERRnMISC2", true, 64)
RAS_REGISTER_TYPE(template2_ERRnMISC3_t, "ERRnMISC3", true, 64)

// The field layouts that the fault-handling, error-recovery and critical registers share.
struct template_ERR_irq_CR0_t_traits {
  struct MSIAddr_55_2_traits {
    static constexpr const char* name = "MSIAddr_55_2";
    static constexpr unsigned lsb = 2, width = 54;
  };
  static void printFields(bitfield_print_context_t& context, uint64_t value);
};
struct template_ERR_irq_CR1_t_traits {
  struct MSIData_traits {
    static constexpr const char* name = "MSIData";
    static constexpr unsigned lsb = 0, width = 32;
  };
  static void printFields(bitfield_print_context_t& context, uint32_t value);
};
struct template_ERR_irq_CR2_t_traits {
  static void printFields(bitfield_print_context_t& context, uint32_t value);
};

RAS_REGISTER_TYPE(template2_ERRGSR_t, "ERRGSR", false, 64)
RAS_REGISTER_TYPE(template2_ERRIIDR_t, "ERRIIDR", false, 32)
RAS_SHARED_REGISTER_TYPE(template2_ERRFHICR0_t, "ERRFHICR0", 64, template_ERR_irq_CR0_t_traits)
RAS_SHARED_REGISTER_TYPE(template2_ERRFHICR1_t, "ERRFHICR1", 32, template_ERR_irq_CR1_t_traits)
RAS_SHARED_REGISTER_TYPE(template2_ERRFHICR2_t, "ERRFHICR2", 32, template_ERR_irq_CR2_t_traits)
RAS_SHARED_REGISTER_TYPE(template2_ERRERICR0_t, "ERRERICR0", 64, template_ERR_irq_CR0_t_traits)
RAS_SHARED_REGISTER_TYPE(template2_ERRERICR1_t, "ERRERICR1", 32, template_ERR_irq_CR1_t_traits)
RAS_SHARED_REGISTER_TYPE(template2_ERRERICR2_t, "ERRERICR2", 32, template_ERR_irq_CR2_t_traits)
RAS_SHARED_REGISTER_TYPE(template2_ERRCRICR0_t, "ERRCRICR0", 64, template_ERR_irq_CR0_t_traits)
RAS_SHARED_REGISTER_TYPE(template2_ERRCRICR1_t, "ERRCRICR1", 32, template_ERR_irq_CR1_t_traits)
RAS_SHARED_REGISTER_TYPE(template2_ERRCRICR2_t, "ERRCRICR2", 32, template_ERR_irq_CR2_t_traits)
RAS_REGISTER_TYPE(template2_ERRIRQSR_t, "ERRIRQSR", false, 64)
RAS_REGISTER_TYPE(template2_ERRDEVAFF_t, "ERRDEVAFF", false, 64)
RAS_REGISTER_TYPE(template2_ERRDEVARCH_t, "ERRDEVARCH", false, 32)
// The layout of the default map at 0xFC8: its NUM abbreviates at its start.
RAS_REGISTER_TYPE(template2_ERRDEVID_test_t, "ERRDEVID", false, 32)
RAS_REGISTER_TYPE(template2_ERRPIDR4_t, "ERRPIDR4", false, 32)
RAS_REGISTER_TYPE(template2_ERRPIDR0_t, "ERRPIDR0", false, 32)
RAS_REGISTER_TYPE(template2_ERRPIDR1_t, "ERRPIDR1", false, 32)
RAS_REGISTER_TYPE(template2_ERRPIDR2_t, "ERRPIDR2", false, 32)
RAS_REGISTER_TYPE(template2_ERRPIDR3_t, "ERRPIDR3", false, 32)
RAS_REGISTER_TYPE(template2_ERRCIDR0_t, "ERRCIDR0", false, 32)
RAS_REGISTER_TYPE(template2_ERRCIDR1_t, "ERRCIDR1", false, 32)
RAS_REGISTER_TYPE(template2_ERRCIDR2_t, "ERRCIDR2", false, 32)
RAS_REGISTER_TYPE(template2_ERRCIDR3_t, "ERRCIDR3", false, 32)

#undef RAS_REGISTER_TYPE
#undef RAS_SHARED_REGISTER_TYPE

// The other ERRDEVID layout, which the default map does not hold: its NUM prints whole.
struct template_ERRDEVID_t_traits {
  struct NUM_traits {
    static constexpr const char* name = "NUM";
    static constexpr unsigned lsb = 0, width = 16;
    static const smmuv3::field_row_t& field();
  };
  static const smmuv3::register_row_t& row();
  static void printFields(bitfield_print_context_t& context, uint32_t value);
};
template <typename T>
struct template2_ERRDEVID_t {
  using value_type = uint32_t;
  static constexpr const char* generic_name = "ERRDEVID";
  static constexpr bool is_ras_record = false;
  static constexpr unsigned width = 32;
  static const smmuv3::register_row_t& row() { return template_ERRDEVID_t_traits::row(); }
  static void printFields(bitfield_print_context_t& context, value_type value) {
    template_ERRDEVID_t_traits::printFields(context, value);
  }
};

// "0x" and four lower-case hexadecimal digits; the stream's format is given back.
std::ostream& printHex16(std::ostream& os, uint16_t value);

}  // namespace ras
