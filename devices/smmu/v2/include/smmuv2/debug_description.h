// The SMMUv2 registers for debuggers: one description per group (global register space 0 in
// either view, its stream-matching groups, the SSD registers, a context bank with its global
// register space 1 entries) walks the register data's debug rows and tells a visitor; a debugger's later
// reads and writes reach the register file by identifier (bits 11:0 the offset, 23:16 the bank,
// 24 eight bytes, 28 SSD, 29 GR1, 30 GR0, 31 the non-secure view of GR0).
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "smmu/debug_register_visitor.h"
#include "smmu_registers.h"
#include "smmuv3/register_rows.h"

namespace SMMU {

class register_file_t;

namespace v2_debug {

// What decides whether a row or layout of the register data is shown.
struct features_t {
    bool stage1 = false, stage2 = false, nested = false, stalls = false, version2 = false, secure = false;
    bool stream_match = false;
    bool holds(smmuv3::v2_debug_when_t w) const;
};

} // namespace v2_debug

// The named describers of each description class come from the register data, one per entry of
// its list, with the arguments of their form: a field or a field list (none), a variant (its
// name), a register by name (name, text, width in bytes, offset, access kind), by offset (offset,
// access kind, replacement name, prefix flag) or by view (offset, replacement name).
#define VP_SMMU_V2_DECLARE_field(R) void describe_##R();
#define VP_SMMU_V2_DECLARE_fields(R) void describe_##R();
#define VP_SMMU_V2_DECLARE_variant(R) void describe_##R(const std::string& variant);
#define VP_SMMU_V2_DECLARE_by_name(R)                                                                      \
    void describe_##R(const std::string& name, const std::string& text, uint32_t bytes, uint32_t offset, \
                      uint32_t access);
#define VP_SMMU_V2_DECLARE_by_offset(R) \
    void describe_##R(uint32_t offset, uint32_t access, const std::string& name, bool prefixed);
#define VP_SMMU_V2_DECLARE_by_view(R) void describe_##R(uint32_t offset, const std::string& name);
#define VP_SMMU_V2_DECLARE(form, R, index) VP_SMMU_V2_DECLARE_##form(R)

// The SMMUv2 hooks over the shared walk: the v2 identifier text, the "_CBn_" rewrite, bit 24 from
// the width, and on a version-7 model no field marked for the second version, no "All" field and
// no "v8l" layout.
class smmu_debug_description_t : public debug_description_t {
public:
    smmu_debug_description_t(debug_register_visitor_if& visitor, const register_file_t& file);

    // "ns " or three blanks, the space ("gr0  ", "gr1  ", "ssdr " or "cb" and the bank in three
    // columns), "D" or "W", a blank and the offset as 0x and three hexadecimal digits.
    std::ostream& print_id(std::ostream& os, uint32_t identifier) const override;
    // The description's own operations; the shared walk's hooks hand over to them.
    virtual std::string display_name(const std::string& name);
    virtual uint32_t id_for_width(uint32_t identifier, uint32_t bytes);
    bool skip_register(const std::string& name, const std::string& text) override;
    virtual bool skip_layout(const std::string& name);
    bool skip_field(const std::string& name, const std::string& text) override;
    std::string rename_register(const std::string& name) final { return display_name(name); }
    uint32_t map_register_id(uint32_t identifier, uint32_t bytes) final { return id_for_width(identifier, bytes); }

    virtual void describe_registers() = 0;

    // A register without fields of its own, at `offset` of the open group (4 bytes unless given).
    void describe_plain_register_sized(const std::string& name, const std::string& text, uint32_t bytes,
                                       uint32_t offset, uint32_t access) {
        open_register(name, text, offset, access, bytes);
    }
    void describe_plain_register(const std::string& name, const std::string& text, uint32_t offset, uint32_t access) {
        describe_plain_register_sized(name, text, 4, offset, access);
    }
    // A register whose layouts follow (4 bytes, read-write, unless given); false when it is
    // skipped, and then its layouts report nothing.
    bool describe_layout_register_sized(const std::string& name, const std::string& text, uint32_t bytes,
                                        uint32_t offset, uint32_t access) {
        return open_register(name, text, offset, access, bytes);
    }
    bool describe_layout_register(const std::string& name, const std::string& text, uint32_t offset) {
        return describe_layout_register_sized(name, text, 4, offset, 1);
    }

    // Every describer of the register data, whichever description's walk calls it.
    VP_SMMU_V2_GR0_DESCRIBERS(VP_SMMU_V2_DECLARE)
    VP_SMMU_V2_SMRG_DESCRIBERS(VP_SMMU_V2_DECLARE)
    VP_SMMU_V2_CB_DESCRIBERS(VP_SMMU_V2_DECLARE)
    // The register describers' own names for the steps and describers above.
    void add_plain_register(const std::string& name, const std::string& text, uint32_t bytes, uint32_t offset,
                            uint32_t access) {
        describe_plain_register_sized(name, text, bytes, offset, access);
    }
    void add_plain_register(const std::string& name, const std::string& text, uint32_t offset, uint32_t access) {
        describe_plain_register(name, text, offset, access);
    }
    bool skip_variant(const std::string& name) { return skip_layout(name); }
    void describe_SMMU_TLBIVAH_32(uint32_t offset, uint32_t access, const std::string& name, bool prefixed) {
        describe_SMMU_TLBIVAH(offset, access, name, prefixed);
    }
    void describe_SMMU_SCR0_fields() { describe_SMMU_sCR0_fields(); }
    void describe_SMMU_CBn_SCTLR_Stage1_fields() { describe_SMMU_CBn_SCTLR_st1_fields(); }
    void describe_SMMU_CBn_SCTLR_Stage2_fields() { describe_SMMU_CBn_SCTLR_st2_fields(); }
    void describe_SMMU_CBn_TTBR_v7s(const std::string& variant) { describe_SMMU_CBn_TTBRm_layout_v7s(variant); }
    void describe_SMMU_CBn_TTBR_v7l(const std::string& variant) { describe_SMMU_CBn_TTBRm_layout_v7l(variant); }
    void describe_SMMU_CBn_TTBR_v8l(const std::string& variant) { describe_SMMU_CBn_TTBRm_layout_v8l(variant); }
    void describe_SMMU_CBn_TTBR_BaseAddress40() { describe_field_BaseAddress40(); }
    void describe_SMMU_CBn_TCR_v8l_st1(const std::string& variant) { describe_SMMU_CBn_TCR_layout_v8l_st1(variant); }
    void describe_SMMU_CBn_TCR_v7l_st2(const std::string& variant) { describe_SMMU_CBn_TCR_layout_v7l_st2(variant); }
    void describe_SMMU_CBn_TCR_v8l_st2(const std::string& variant) { describe_SMMU_CBn_TCR_layout_v8l_st2(variant); }
    void describe_SMMU_CBARn_st2(const std::string& variant) { describe_SMMU_CBARn_layout_st2(variant); }
    void describe_SMMU_CBARn_st1_st2nested(const std::string& variant) {
        describe_SMMU_CBARn_layout_st1_st2nested(variant);
    }
    void describe_SMMU_CBARn_Stage2_fields() { describe_SMMU_CBARn_st2_fields(); }
    const v2_debug::features_t& features() const { return features_; }
    static const char* prefix() { return "Secure view: "; }

    // What a walk hands to a describer; each form takes its own part. By offset and by view the
    // name is the replacement, empty for the describer's own; a variant describer takes the
    // variant's name.
    struct describer_call_t {
        std::string name, text;
        uint32_t bytes = 4, offset = 0, access = 0;
        bool prefixed = false;
    };

protected:
    // Calls this class's describer of that index in the register data with the call's arguments.
    virtual void call_describer(uint16_t index, const describer_call_t& call) = 0;
    // The steps each form of describer takes over its entry in the register data.
    void describe_field_rows(uint16_t index);
    // A variant of the open register opens as its own view, and the register is open again after it.
    void begin_variant(const std::string& variant);
    void end_variant();
    void describe_variant_rows(uint16_t index, const std::string& variant);
    void describe_by_name(uint16_t index, const std::string& name, const std::string& text, uint32_t bytes,
                          uint32_t offset, uint32_t access);
    void describe_by_offset(uint16_t index, uint32_t offset, uint32_t access, const std::string& name,
                            bool prefixed);
    void describe_by_view(uint16_t index, uint32_t offset, const std::string& name);

    // One register of a row in the given view, then its fields or its layouts.
    void describe_row(const smmuv3::v2_debug_register_row_t& row, bool non_secure_view, unsigned number);
    void describe_fields(const smmuv3::v2_debug_field_row_t* fields, uint16_t count);
    void describe_layout(const smmuv3::v2_debug_layout_row_t& layout);

    const register_file_t& file_;
    v2_debug::features_t features_;

private:
    std::string secure_marker_;
};

class gr0_debug_description_t : public smmu_debug_description_t {
public:
    gr0_debug_description_t(debug_register_visitor_if& visitor, const register_file_t& file, bool non_secure_view)
        : smmu_debug_description_t(visitor, file), non_secure_view_(non_secure_view) {}
    void describe_registers() override;
    // One view of global register space 0: its group, then its registers in walk order.
    void describe_view(bool non_secure_view);

protected:
    void call_describer(uint16_t index, const describer_call_t& call) override;

private:
    bool non_secure_view_;
};

class gr0_smrg_debug_description_t : public smmu_debug_description_t {
public:
    gr0_smrg_debug_description_t(debug_register_visitor_if& visitor, const register_file_t& file,
                                 bool non_secure_view)
        : smmu_debug_description_t(visitor, file), non_secure_view_(non_secure_view) {}
    void describe_registers() override;
    // One view of the stream-matching register groups: the group, then per group its SMR and S2CR.
    void describe_stream_match_groups(bool non_secure_view);

protected:
    void call_describer(uint16_t index, const describer_call_t& call) override;

private:
    bool non_secure_view_;
};

class gr1_and_cb_debug_description_t : public smmu_debug_description_t {
public:
    gr1_and_cb_debug_description_t(debug_register_visitor_if& visitor, const register_file_t& file, unsigned bank)
        : smmu_debug_description_t(visitor, file), bank_(bank) {}
    void describe_registers() override;

protected:
    void call_describer(uint16_t index, const describer_call_t& call) override;

private:
    unsigned bank_;
};

class ssdr_debug_description_t : public smmu_debug_description_t {
public:
    using smmu_debug_description_t::smmu_debug_description_t;
    void describe_registers() override;

protected:
    // The SSD registers have no named describers.
    void call_describer(uint16_t, const describer_call_t&) override {}
};

// The register file's access by identifier: a debug access of the identifier's width to the
// register's address, non-secure exactly for bit 31, through the register file's debug entries.
// Refused (false) before configuration, for a width other than the identifier's, for an
// identifier with unused bits set or naming no space, and for a bank at or beyond NUMCB.
class register_file_debug_access_t : public smmu_debug_read_write_if {
public:
    explicit register_file_debug_access_t(register_file_t& file) : file_(file) {}
    using smmu_debug_read_write_if::debug_read;
    using smmu_debug_read_write_if::debug_write;
    bool debug_read(uint32_t identifier, uint64_t* value, uint32_t bytes, int32_t, bool) override;
    bool debug_write(uint32_t identifier, const uint64_t* value, uint32_t bytes, int32_t, bool) override;
    bool valid(uint32_t identifier, uint32_t bytes) const;

private:
    bool access(uint32_t identifier, uint64_t* value, uint32_t bytes, bool is_read);
    register_file_t& file_;
};

} // namespace SMMU
