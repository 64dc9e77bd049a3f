// The translation table walker of the system-MMU family: one input address, one stage, read
// from the 64-bit descriptor format tables that software built, through interfaces the owner
// supplies (register views, features, a memory accessor, a fault reporter). A stage-1 walk
// whose table reads need stage 2 runs a nested stage-2 walk for every table address.
#pragma once

#include <cstdint>
#include <ostream>

#include "smmu/memory_attributes.h"
#include "smmu/packed_memory_attributes.h"
#include "smmu/walk_records.h"

namespace SMMU {

struct table_walk_t;

// Views of the translation controls in the layout of the architectural registers.
class WalkRegisterInterfaceStage1 {
public:
    virtual ~WalkRegisterInterfaceStage1() = default;
    virtual uint64_t TCR() = 0;
    virtual uint64_t TTBR0() = 0;
    virtual uint64_t TTBR1() = 0;
    virtual bool ttb0_non_secure() { return false; }
    virtual bool ttb1_non_secure() { return false; }
    virtual uint64_t TTBCR2() { return 0; }
    virtual uint32_t VMID() { return 0; }
    virtual uint64_t SCTLR() { return 0; }
    virtual uint32_t short_ASID() { return 0; }
    virtual bool uses_64bit_format() { return true; }
};

class WalkRegisterInterfaceStage2 {
public:
    virtual ~WalkRegisterInterfaceStage2() = default;
    virtual uint64_t VTCR() = 0;
    virtual uint64_t VTTBR() = 0;
    virtual uint64_t SCTLR_EL2() { return 0; }  // EE in bit 25
    virtual bool access_flag_faults_disabled() { return false; }
    virtual uint32_t stage2_control() = 0;  // bit 0 enabled, bit 2 S2PTW
    virtual uint32_t secure_VMID() { return 0; }
    virtual void adjust_fetch_attributes(uint32_t& /*attributes*/) {}
    virtual bool nested_uses_64bit_format() { return true; }
};

class WalkRegisterInterfaceSecureSecureStage2 {
public:
    virtual ~WalkRegisterInterfaceSecureSecureStage2() = default;
    virtual uint64_t VSTTBR() = 0;
    virtual uint64_t VSTCR() = 0;  // T0SZ, SL0, TG0; SW bit 29, SA bit 30
};

class WalkRegisterInterfaceHyp {
public:
    virtual ~WalkRegisterInterfaceHyp() = default;
    virtual uint64_t TCR_EL2() = 0;
    virtual uint64_t TTBR0_EL2() = 0;
    virtual bool ttbr_walk_disabled(uint64_t& /*value*/) { return false; }
    virtual bool walk_non_secure() { return false; }
    virtual uint64_t SCTLR_EL2() { return 0; }
};

class WalkRegisterInterfaceEL3 {
public:
    virtual ~WalkRegisterInterfaceEL3() = default;
    virtual uint64_t TCR_EL3() = 0;
    virtual uint64_t TTBR0_EL3() = 0;
    virtual bool ttbr_walk_disabled(uint64_t& /*value*/) { return false; }
    virtual bool walk_non_secure() { return false; }
    virtual bool EE() { return false; }
};

// Decides the CONSTRAINED UNPREDICTABLE stage-2 cases of the 32-bit long-descriptor format;
// true means fault. An operation may replace the values it is given.
class Stage2Unpredictable {
public:
    virtual ~Stage2Unpredictable() = default;
    virtual bool decide_sl0_t0sz_incompatible(int32_t& /*sl0*/, int32_t& /*t0sz*/) { return true; }
    virtual bool decide_sl0_reserved(int32_t& /*sl0*/) { return true; }
    virtual bool decide_s_t0sz_disagree(int32_t& /*t0sz*/, bool /*s*/, uint64_t /*vtcr*/) { return true; }
    virtual bool decide_vttbr_low_bits(uint64_t /*vttbr*/, uint32_t /*bits*/, uint32_t /*low*/) { return false; }
};

// What the register set-up of a 64-bit format walk leaves for its level loop.
struct walk_setup_t {
    uint64_t tcr = 0;
    uint64_t ttbr = 0;
    uint32_t size = 0;       // input size in bits (effective)
    uint32_t granule = 0;    // 0 4KB, 1 16KB, 2 64KB
    uint32_t out_bits = 48;  // effective output size
    uint32_t ps_bits = 48;
    bool hpd = false;
    bool ha = false, hd = false;
    bool big_endian = false;
    uint32_t sh = 0, orgn = 0, irgn = 0;
    memory_attributes_t walk_attributes;
    bool walk_ns = true;
};

// What a walk derives from its set-up before its first read. Left unset where a walk builds it.
struct walk_start_t {
    uint64_t table;
    uint64_t walk_ns;
    int32_t vmid, start_level, granule_kind;
    uint32_t own_word;
    uint32_t input_bits;  // the stage-2 input size its range is checked against
    uint8_t unpredictable;
    bool output_ns;
    // The level loop's constants: the start level's lowest index bit and index mask, the
    // stride's mask below it, the output mask and the bits a next table or output may not set.
    uint32_t lo_bit, stride;
    uint64_t index_mask, stride_mask, pa_mask, next_mask, beyond_output;
};

// The last walk's decoding of its registers, per stage, kept with the owner's features: a walk
// whose inputs (the register values it has just read and the features it decodes them with)
// equal the key takes the kept values in place of decoding them again.
struct walk_setup_memo_t {
    struct entry_t {
        uint64_t key[5] = {};
        const void* hooks = nullptr;
        bool valid = false;
        walk_setup_t s;
        walk_start_t v{};
        uint64_t read_address[4] = {};  // the descriptor address each level read last (stage 2)
    };
    entry_t stage1, stage2;  // stage1: the single-range regimes
    // A two-range stage-1 walk's decoding of its TCR for one range, with the features it and the
    // walk's start read (`inputs`, 0 never held) and the high input bits that range leaves out;
    // then the start derived from it with one table base and walk security (`start_valid`).
    struct stage1_decode_t {
        uint64_t tcr = 0;
        uint64_t inputs = 0;
        uint64_t features[2] = {};
        uint64_t high = 0;
        walk_setup_t s;
        bool start_valid = false;
        uint64_t ttbr = 0;
        uint64_t walk_ns = 0;
        const void* hooks = nullptr;
        walk_start_t v{};
    } stage1_decode;
};

// The features a walk's register decoding and start read (with two that mostly stay), in one
// block of the feature record that two loads take for the kept decoding's key.
struct walk_decoding_features_t {
    uint32_t oas = 48;  // bits
    uint32_t minimum_ipa_size = 0;
    bool hpd = true;
    bool large_va_64k = false;
    bool txsz_out_of_range_is_fault = true;
    bool capable_52bit = false;
    bool small_tables = false;
    bool no_52bit_with_64k = false;
    bool vmid16 = true;
    bool nesting = false;
};
static_assert(sizeof(walk_decoding_features_t) == 16, "walk_decoding_features_t read as two words");

class WalkFeatures : public walk_decoding_features_t {
public:
    virtual ~WalkFeatures() = default;
    // The log2 size a Contiguous leaf stands for (0 do not widen), or negative for a conflict.
    virtual int contiguous_hint(table_walk_t& /*walk*/, bool inconsistent, bool out_of_range, uint64_t /*mask*/,
                                uint64_t* /*output*/, uint32_t log2_region, bool /*oor*/) {
        return (inconsistent || out_of_range) ? 0 : int(log2_region);
    }
    // Nonzero refuses a 32-bit long-descriptor leaf whose range leaves the allowed input range.
    virtual int descriptor_range_check(table_walk_t& /*walk*/, const address_ranges_t& /*ranges*/,
                                       const memory_attributes_t& /*fetch*/, uint64_t /*allowed_lo*/,
                                       uint64_t /*allowed_hi*/) {
        return 0;
    }

    Stage2Unpredictable* stage2_unpredictable = nullptr;
    bool short_ttbr_split = true;  // short-format TTBRs carry IRGN split over bits 0 and 6
    // Short-format PXN support comes from two switches; either one makes PXN deny.
    bool pxn_short = true;
    bool pxn_short_extension = false;
    bool hpd32 = true;
    bool asid16_long32 = true;

    int sctlr_compact_layout = 1;
    int per_range_walk_security = 0;
    MemoryAttributeImpDef* impdef = nullptr;
    MemoryAttributeImpDefPageWalkAttributes* walk_attributes = nullptr;
    bool honour_ng = true;
    bool address_size_faults = true;
    bool walk_disable_hook = false;
    bool xnx = false;  // two-bit stage-2 execute-never
    bool hw_access_flag = false;
    bool hw_dirty_state = false;
    bool fetch_attribute_hook = false;
    bool fwb = false;
    bool sel2 = false;
    walk_setup_memo_t setup_memo;
};

// Reads descriptors; answers 1 when the data was read, else an abort code.
class PageTableMemoryAccessor {
public:
    virtual ~PageTableMemoryAccessor() = default;
    virtual int read(table_walk_t& walk, uint32_t attributes, int32_t (&detail)[2], uint8_t* value, uint32_t size,
                     uint64_t pa) = 0;
};

// Why a walk ended without a translation. Every operation does nothing unless overridden.
class FaultInfo {
public:
    virtual ~FaultInfo() = default;
    virtual void walk_disabled(table_walk_t&, bool /*ttb1*/, uint64_t /*value*/) {}
    virtual void ipa_beyond_output_size(table_walk_t&, uint64_t /*address*/, bool /*non_secure*/) {}
    virtual void access_flag_fault(table_walk_t&) {}
    virtual void contiguous_conflict(table_walk_t&, bool /*out_of_range*/, bool /*inconsistent*/, uint64_t /*out*/) {}
    virtual void stage2_device_table_fetch(table_walk_t& /*outer*/, table_walk_t& /*nested*/) {}
    virtual void stage2_table_read_denied(table_walk_t& /*outer*/, table_walk_t& /*nested*/) {}
    virtual void input_address_out_of_range(table_walk_t&, uint32_t /*regime_class*/, bool /*ttb1*/) {}
    // What the leaf gave beyond the output size: its offending bits, the walk's security, the block.
    struct output_beyond_size_t {
        uint64_t high_bits = 0;  // the output address's bits at and above the size, in place
        bool secure = false;
        uint64_t block_size = 0;
    };
    virtual void output_address_size_fault(table_walk_t&, uint64_t /*output*/, uint32_t /*ps_bits*/,
                                           uint32_t /*oas*/, const output_beyond_size_t& /*beyond*/) {}
    virtual void stage2_start_level_invalid(table_walk_t&, uint32_t /*smallest_size*/, uint32_t /*granule_bits*/) {}
    virtual void table_base_beyond_output_size(table_walk_t&, uint32_t /*ps_bits*/, uint32_t /*oas*/,
                                               uint32_t /*oas_again*/, uint32_t /*bits_below_start*/) {}
    virtual void walk_external_abort(table_walk_t&, uint64_t /*address*/, uint64_t /*pa*/, bool /*ns*/,
                                     int /*status*/) {}
    virtual void invalid_descriptor(table_walk_t&, uint64_t /*address*/, uint64_t /*pa*/, bool /*ns*/,
                                    uint64_t /*descriptor*/) {}
    virtual void level3_block_descriptor(table_walk_t&, uint64_t /*address*/, uint64_t /*pa*/, bool /*ns*/,
                                         uint64_t /*descriptor*/) {}
    virtual void table_address_size_fault(table_walk_t&, uint64_t /*address*/, uint64_t /*pa*/, bool /*ns*/,
                                          uint64_t /*descriptor*/, uint32_t /*ps_bits*/, uint32_t /*oas*/) {}
    virtual void block_at_invalid_level(table_walk_t&, uint32_t /*level*/) {}
    virtual void input_size_invalid(table_walk_t&, bool /*ttb1*/) {}
    virtual void contiguous_hint_used(table_walk_t&) {}
    // The translation needed more descriptor reads than its log holds.
    virtual void walk_log_full(table_walk_t&) {}
    // The short-descriptor walk.
    virtual void short_walk_disabled(table_walk_t&, bool /*ttb1*/) {}
    // `address` is the descriptor's address before any stage-2 translation, `pa` the one read.
    virtual void short_level1_external_abort(table_walk_t&, uint64_t /*address*/, uint64_t /*pa*/, int /*status*/) {}
    virtual void short_level2_external_abort(table_walk_t&, uint64_t /*address*/, uint64_t /*pa*/, int /*status*/) {}
    virtual void short_level1_translation_fault(table_walk_t&, uint64_t /*descriptor*/) {}
    virtual void short_level2_translation_fault(table_walk_t&, uint64_t /*descriptor*/) {}
    virtual void short_page_access_flag_fault(table_walk_t&, uint32_t /*domain*/) {}
    virtual void short_section_access_flag_fault(table_walk_t&, uint32_t /*domain*/) {}
    // The 32-bit long-descriptor walk.
    virtual void no_ttbr_match(table_walk_t&, uint64_t /*bits*/, uint32_t /*size*/) {}
    virtual void long32_ipa_out_of_range(table_walk_t&) {}
    virtual void long32_hyp_input_out_of_range(table_walk_t&, uint64_t /*bits*/, uint32_t /*t0sz*/) {}
    virtual void long32_walk_external_abort(table_walk_t&, uint64_t /*address*/, uint64_t /*pa*/, bool /*ns*/,
                                            int /*status*/) {}
    virtual void long32_invalid_descriptor(table_walk_t&, uint64_t /*address*/, uint64_t /*pa*/,
                                           bool /*el2_or_stage2*/, const walk_log_entry_t* /*entry*/) {}
    virtual void long32_level3_block(table_walk_t&, uint64_t /*address*/, uint64_t /*pa*/, uint64_t /*d*/) {}
    virtual void long32_sl0_t0sz_incompatible(table_walk_t&) {}
    virtual void long32_sl0_reserved(table_walk_t&) {}
    virtual void long32_s_t0sz_disagree(table_walk_t&) {}
    virtual void long32_vttbr_low_bits(table_walk_t&) {}
    virtual void long32_httbr_beyond_40_bits(table_walk_t&) {}
    virtual void long32_ttbr_beyond_40_bits(table_walk_t&, bool /*ttb1*/, uint64_t /*bits*/) {}
    virtual void long32_vttbr_beyond_40_bits(table_walk_t&) {}
    virtual void long32_address_size_fault(table_walk_t&, uint64_t /*address*/, uint64_t /*d*/) {}
    // A descriptor came back marked (poisoned); the accessor reports it, the walk then aborts.
    virtual void descriptor_read_annotated(table_walk_t&, uint32_t /*attributes*/, int32_t /*detail*/,
                                           uint64_t /*pa*/, const void* /*annotations*/) {}
};

struct walk_interfaces_t {
    WalkFeatures* features = nullptr;
    WalkRegisterInterfaceStage1* stage1 = nullptr;
    WalkRegisterInterfaceStage2* stage2 = nullptr;
    WalkRegisterInterfaceHyp* hyp = nullptr;
    WalkRegisterInterfaceEL3* el3 = nullptr;
    WalkRegisterInterfaceSecureSecureStage2* secure_stage2 = nullptr;
};

struct table_walk_t {
    enum regime_t : uint32_t { el1 = 0, el2 = 1, el3 = 2, el20 = 3 };

    // Out of line: built where the owner declares a walk, the record's clearing takes the
    // compiler's slow string store; the walker's own file clears it with a vector loop.
    table_walk_t();

    int32_t granule_kind = 0;  // 0 4KB, 1 16KB, 2 64KB, 3 64KB with 52-bit output
    int32_t ttb1 = 0;
    uint32_t level = 0;
    int32_t stage = 1;
    uint64_t input_address = 0;
    uint8_t non_secure = 1;
    uint8_t secure_ipa_space = 0;
    uint8_t nested = 0;
    uint8_t fwb = 0;
    table_walk_t* parent = nullptr;
    int32_t walk_format = 2;  // 0 V7 short descriptor, 1 32-bit long descriptor, 2 64-bit
    int32_t configuration = 0;  // 0 stage 1 only, 1 both, 2 stage 2 only
    uint32_t regime = el1;
    int32_t owner_word = 0;
    uint8_t secure_el2 = 0;
    int32_t vmid = -1;
    int32_t asid = -1;
    FaultInfo* faults = nullptr;
    walk_result_t* result = nullptr;
    walk_interfaces_t interfaces;
    walk_log_t* log = nullptr;
    PageTableMemoryAccessor* memory = nullptr;
    int32_t start_level = 0;
    uint32_t control = 0;  // 1 TRE, 2 AFE, 3 AFFD, 4 EE, 9 WXN, 10 UWXN, 31 set

    // 1: the result holds a translation; 0: a fault was reported (or a nested walk failed).
    // walk_type 1 stage 1, 2 stage 2 (Non-secure IPA space), 3 stage 2 (Secure IPA space).
    int walk_64bit_format_table(FaultInfo& faults, walk_log_t& log, walk_result_t& result, int walk_type,
                                uint32_t regime, bool non_secure, uint64_t input, const walk_interfaces_t& interfaces,
                                PageTableMemoryAccessor& memory);

    // The 32-bit long-descriptor format (4 KiB, 40-bit output, levels 1 to 3). stage 1 or 2;
    // regime 1 is EL2, anything else the two-range EL1&0 regime.
    int walk_32bit_long_descriptor_table(FaultInfo& faults, walk_log_t& log, walk_result_t& result, int stage,
                                         uint32_t regime, bool non_secure, uint64_t input,
                                         const walk_interfaces_t& interfaces, PageTableMemoryAccessor& memory);

    // The 32-bit short-descriptor format (sections, supersections, small and large pages).
    int walk_32bit_short_descriptor_table(FaultInfo& faults, walk_log_t& log, walk_result_t& result, bool non_secure,
                                          uint64_t input, const walk_interfaces_t& interfaces,
                                          PageTableMemoryAccessor& memory);

private:
    // A nested walk, built inline in the walker's file: the same record as the constructor's,
    // its clearing merged with the stores that follow it.
    struct nested_t {};
    explicit table_walk_t(nested_t) {}
    using setup_t = walk_setup_t;
    // The level loop's start from a set-up: start level, output size, table base and the walk's
    // own attributes and word; false when the table base faulted.
    bool derive_start(setup_t& s, walk_start_t& d);
    int read_descriptor32(uint64_t pa, const memory_attributes_t& attributes, bool translated, uint32_t& value);
    // The log entry of a descriptor read about to be made, or null (the fault told) when the log
    // is full.
    walk_log_entry_t* begin_read_entry(uint64_t pa, const memory_attributes_t& attributes, uint8_t short_format,
                                       uint8_t stage_and_level, uint8_t parent_level, uint8_t secure_stage2_of_ns_ipa);
    int fail();
    bool stage2_big_endian() const;
    bool setup_stage1(setup_t& s);
    // `kept` is set to the memo's values when it held this set-up; `key` takes its inputs.
    bool setup_stage2(setup_t& s, uint64_t (&key)[5], walk_start_t& d, const walk_start_t*& kept);
    bool stage2_input_size(const WalkFeatures& f, uint32_t granule, uint32_t& size) const;
    // `bypassed` is set when the address passed through a disabled stage 2.
    bool translate_table_address(uint64_t address, const memory_attributes_t& s1_attributes, uint64_t& pa,
                                 memory_attributes_t& fetch_attributes, bool& bypassed);
    // What each descriptor read of one walk writes beside its level and address: the same
    // for every level, so worked out once per walk.
    struct read_context_t {
        uint8_t stage_bits = 1;
        uint8_t parent_level = 255;
        uint8_t secure_stage2_of_ns_ipa = 0;
        bool hook = false;  // the owner may adjust the word of an untranslated stage-1 read
        bool big_endian = false;
    };
    read_context_t read_context(bool big_endian) const;
    // `word` is the bus word of `attributes`; `entry` takes the read's log entry (null when the
    // log was full).
    int read_descriptor64(const read_context_t& context, uint64_t pa, const memory_attributes_t& attributes,
                          uint32_t word, bool translated, uint64_t& value, walk_log_entry_t*& entry);
    bool check_access_flag(uint64_t descriptor, bool hw_update);
    bool check_contiguous_hint(const setup_t& s, uint32_t block_bits, uint32_t width, uint64_t& output);
    // The attributes a table read of the stage-1 walk is made with once the nested stage 2 `nr`
    // translated its address: stage 1's walk attributes combined with the nested result's.
    memory_attributes_t nested_fetch_attributes(const memory_attributes_t& s1, const walk_result_t& nr);
    // The bus word of a descriptor read's attributes: the levels of a walk mostly repeat them.
    uint32_t fetch_word(const memory_attributes_t& attributes);
    uint64_t walk_ns_ = 1;
    memory_attributes_t fetch_key_;
    uint32_t fetch_word_ = 0;
    bool fetch_cached_ = false;
    // The nested walks of one stage-1 walk mostly repeat the last one's combined fetch
    // attributes, a plain function of what it keeps.
    bool nested_fetch_cached_ = false;
    memory_attributes_t nested_s1_, nested_fetch_;
    packed_memory_attributes_t nested_s2_;
    // The last nested walk's stage-2 attributes as read and as baked: the tables of one walk
    // mostly share their stage-2 page, and within a walk the owner's choices stay the same.
    bool nested_bake_cached_ = false;
    packed_memory_attributes_t nested_bake_in_, nested_bake_out_;
};

// The text of a walk context: "level:1-stage:1-which_ttb:0-ssd-ns-input_address:...".
std::ostream& print(std::ostream& os, const table_walk_t& w);

// The start table's base from TTBR, the table aligned to `x` bits: bits 47:x, and with `wide` (a
// 52-bit walker's 64KB granule with PS 0b110) bits 51:48 from TTBR 5:2 and x at least 6.
uint64_t table_base_address(uint64_t ttbr, uint32_t x, bool wide);

// The log2 of an output size encoding (PS/IPS) for a walk: 32 ... 52, 52 for 7.
uint32_t walk_ps_bits(uint32_t ps);

} // namespace SMMU
