/*
 * Presents the SMMU's registers to a debug visitor and serves reads and writes by register
 * identifier. register_file_t::describe_registers runs one pass per register group and view; each
 * pass builds a description object that opens its group and walks rows of the shared tables, or
 * loops over numbered registers. Features read from the register file decide which rows, layouts
 * and fields appear. A row is either added directly or sent through call_describer, a switch built
 * from the describer lists, to the common steps. The identifier carries view, space, bank, width
 * and offset in its bits, and register_file_debug_access_t checks those bits before turning an
 * access into a debug transaction.
 */
#include "smmuv2/debug_description.h"

#include <cstring>
#include <iomanip>

#include "pv/transaction.h"
#include "smmu_registers.h"
#include "smmuv2/register_file.h"

namespace SMMU {

using namespace v2_debug;
using smmuv3::kNoV2Describer;
using smmuv3::v2_debug_describer_row_t;
using smmuv3::v2_debug_field_row_t;
using smmuv3::v2_debug_layout_row_t;
using smmuv3::v2_debug_register_row_t;
using smmuv3::v2_debug_when_t;
using smmuv3::v2_describer_form_t;

namespace {

// Identifier layout: bit 31 is the non-secure view, bits 30 to 28 choose the space, bit 24 marks a
// 64-bit register, bits 23 to 16 hold the bank and bits 11 to 0 the offset. With no space bit the
// identifier names a context bank: 0x01030020 is the 64-bit register at 0x20 in bank 3.
constexpr uint32_t kNonSecureView = 0x80000000u, kGR0 = 0x40000000u, kGR1 = 0x20000000u, kSSD = 0x10000000u;
constexpr uint32_t kWide = 0x01000000u;

// The rows' texts and names live as long as the process: the record keeps them by pointer, as it
// keeps a literal, instead of copying each one on every walk.
const char (&lasting(const char* text))[1] { return *reinterpret_cast<const char(*)[1]>(text); }

// Taken once, when a description is constructed. Version 2 here means an architecture version of
// 8.
features_t features_of(const register_file_t& f) {
    features_t x;
    x.stage1 = f.s1ts();
    x.stage2 = f.s2ts();
    x.nested = (f.SMMU_IDR0 >> 28) & 1u;
    x.stream_match = (f.SMMU_IDR0 >> 27) & 1u;
    x.secure = f.ses();
    x.stalls = f.stalling_supported();
    x.version2 = f.architecture_version() == 8;
    return x;
}

// The index is not checked, so callers holding a row or layout must rule out kNoV2Describer first.
const v2_debug_describer_row_t& describer_row(uint16_t index) { return smmuv3::v2::debug_walk_v2().describers[index]; }

} // namespace

// A condition outside the listed ones does not hold, so its row is left out.
bool features_t::holds(v2_debug_when_t w) const {
    switch (w) {
    case v2_debug_when_t::always: return true;
    case v2_debug_when_t::s1: return stage1;
    case v2_debug_when_t::s2: return stage2;
    case v2_debug_when_t::v2: return version2;
    case v2_debug_when_t::not_v2: return !version2;
    case v2_debug_when_t::stall: return stalls;
    case v2_debug_when_t::s1_and_s2: return stage1 && stage2;
    case v2_debug_when_t::s1_not_s2: return stage1 && !stage2;
    case v2_debug_when_t::s2_not_s1: return stage2 && !stage1;
    // Also true when neither stage is implemented, unlike s1_not_s2.
    case v2_debug_when_t::not_s2_only: return !(stage2 && !stage1);
    case v2_debug_when_t::v2_and_s1: return version2 && stage1;
    case v2_debug_when_t::v2_and_s2: return version2 && stage2;
    case v2_debug_when_t::s1_or_v2: return stage1 || version2;
    case v2_debug_when_t::s1_s2_nts: return stage1 && stage2 && nested;
    }
    return false;
}

smmu_debug_description_t::smmu_debug_description_t(debug_register_visitor_if& visitor, const register_file_t& file)
    : debug_description_t(visitor), file_(file), features_(features_of(file)) {}

std::ostream& smmu_debug_description_t::print_id(std::ostream& os, uint32_t identifier) const {
    // The same text on any stream but for the bank's padding, which takes the stream's fill: none
    // of the caller's base, adjustment, prefix or pending width reaches it, and all come back.
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    // Taking the width off now keeps it from padding the first piece of text.
    const std::streamsize width = os.width(0);
    // The bank number is printed in decimal, padded to three columns so that the width letters
    // line up. Identifier 0x00120058 shows cb18, then W 0x058.
    os.flags(std::ios_base::dec);
    os << ((identifier & kNonSecureView) ? "ns " : "   ");
    if (identifier & kGR0)
        os << "gr0  ";
    else if (identifier & kGR1)
        os << "gr1  ";
    else if (identifier & kSSD)
        os << "ssdr ";
    else
        os << "cb" << std::left << std::setw(3) << ((identifier >> 16) & 0xFF);
    // Hexadecimal starts only here, after the bank number; right adjustment makes the zero fill go
    // in front of the offset.
    os.flags(std::ios_base::hex | std::ios_base::right);
    os << ((identifier & kWide) ? "D" : "W") << " 0x" << std::setw(3) << std::setfill('0') << (identifier & 0xFFF);
    os.flags(flags);
    os.fill(fill);
    os.width(width);
    return os;
}

std::string smmu_debug_description_t::display_name(const std::string& name) {
    // Identifiers in these two spaces carry no bank number to put into the name.
    if (group_base_id & (kGR0 | kSSD)) return name;
    const std::size_t at = name.find("_CBn_");
    if (at == std::string::npos) return name;
    std::string shown = name;
    // Five characters, the whole of "_CBn_", are replaced: in bank 3, SMMU_CBn_FSR becomes
    // SMMU_CB3_FSR.
    shown.replace(at, 5, "_CB" + std::to_string((group_base_id >> 16) & 0xFF) + "_");
    return shown;
}

// The width bit is cleared as well as set, so an identifier already marked wide can be reused for
// a 4-byte register.
uint32_t smmu_debug_description_t::id_for_width(uint32_t identifier, uint32_t bytes) {
    return bytes == 8 ? identifier | kWide : identifier & ~kWide;
}

// No register is dropped by name or text; the filters below work on fields and layouts.
bool smmu_debug_description_t::skip_register(const std::string&, const std::string&) { return false; }

// On a version 2 implementation every field stays. Otherwise a field goes if its help text starts
// with "(SMMUv2)", with or without the prefix before it, or if it is named "All".
bool smmu_debug_description_t::skip_field(const std::string& name, const std::string& text) {
    if (features_.version2) return false;
    // Built at the first use and then kept, so it holds the prefix as it was at that moment.
    if (secure_marker_.empty()) secure_marker_ = std::string(prefix()) + "(SMMUv2)";
    if (text.compare(0, 8, "(SMMUv2)") == 0) return true;
    if (text.compare(0, secure_marker_.size(), secure_marker_) == 0) return true;
    return name == "All";
}

// Layouts named with a leading "v8l" are shown on version 2 alone.
bool smmu_debug_description_t::skip_layout(const std::string& name) {
    return !features_.version2 && name.compare(0, 3, "v8l") == 0;
}

void smmu_debug_description_t::describe_fields(const v2_debug_field_row_t* fields, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
        const v2_debug_field_row_t& f = fields[i];
        if (skip_field(f.name, f.help)) continue;
        ::TraceEnumDescription record(lasting(f.help));
        // A field without a value table still gets a record, holding just its help text.
        if (f.values)
            for (uint16_t v = 0; v < f.values->count; ++v)
                record.addValue(f.values->names[v].value, lasting(f.values->names[v].name));
        visitor->add_field(f.name, record, f.msb, f.lsb);
    }
}

// ---- the describers' steps, by form ----

void smmu_debug_description_t::describe_field_rows(uint16_t index) {
    const v2_debug_describer_row_t& d = describer_row(index);
    describe_fields(d.fields, d.field_count);
}

// A variant is shown as its own register "<register>.<variant>" holding the variant's fields; the
// register is reopened after it so that the next variant hands over a parent of its own. Nothing
// follows a register that skip_register took.
void smmu_debug_description_t::describe_variant_rows(uint16_t index, const std::string& variant) {
    if (register_intercepted || skip_layout(variant)) return;
    begin_variant(variant);
    describe_field_rows(index);
    end_variant();
}

void smmu_debug_description_t::begin_variant(const std::string& variant) { visitor->name_register_view(variant); }

void smmu_debug_description_t::end_variant() { visitor->reopen_register(); }

// A write-only register, access 2, is opened but gets no fields. Nothing is described either when
// open_register declines.
void smmu_debug_description_t::describe_by_name(uint16_t index, const std::string& name, const std::string& text,
                                                uint32_t bytes, uint32_t offset, uint32_t access) {
    if (open_register(name, text, offset, access, bytes) && access != 2) describe_field_rows(index);
}

void smmu_debug_description_t::describe_by_offset(uint16_t index, uint32_t offset, uint32_t access,
                                                  const std::string& name, bool prefixed) {
    const v2_debug_describer_row_t& d = describer_row(index);
    // An empty name selects the row's own. This form takes its name and text from the non-secure
    // columns whatever the view.
    const std::string shown = name.empty() ? std::string(d.ns_name) : name;
    const std::string text = prefixed ? prefix() + std::string(d.ns_text) : std::string(d.ns_text);
    // A describer without fields adds a plain register, and there is nothing further to attach.
    if (d.field_count == 0) return describe_plain_register_sized(shown, text, d.bytes, offset, access);
    describe_by_name(index, shown, text, d.bytes, offset, access);
}

// The view is the open group's: the non-secure one names the register and marks its identifier so.
void smmu_debug_description_t::describe_by_view(uint16_t index, uint32_t offset, const std::string& name) {
    const v2_debug_describer_row_t& d = describer_row(index);
    const bool non_secure = (group_base_id & kNonSecureView) != 0;
    const std::string shown = !name.empty() ? name : std::string(non_secure ? d.ns_name : d.s_name);
    // Bit 31 is added to the offset here, so callers must pass the offset without it.
    if (!open_register(shown, non_secure ? d.ns_text : d.s_text, offset | (non_secure ? kNonSecureView : 0),
                       d.access, d.bytes) ||
        d.access == 2)
        return;
    if (non_secure)
        describe_fields(d.fields, d.field_count);
    else
        describe_fields(d.s_fields, d.s_field_count);
}

// Each DEFINE macro turns a list entry of form, register and index into a describe member whose
// parameters suit that form. The index picks the row in the describers table.
#define VP_SMMU_V2_DEFINE_field(C, R, i) \
    void C::describe_##R() { describe_field_rows(i); }
// The two spellings, field and fields, yield the same kind of member.
#define VP_SMMU_V2_DEFINE_fields(C, R, i) VP_SMMU_V2_DEFINE_field(C, R, i)
#define VP_SMMU_V2_DEFINE_variant(C, R, i) \
    void C::describe_##R(const std::string& variant) { describe_variant_rows(i, variant); }
#define VP_SMMU_V2_DEFINE_by_name(C, R, i)                                                                    \
    void C::describe_##R(const std::string& name, const std::string& text, uint32_t bytes, uint32_t offset, \
                         uint32_t access) {                                                                \
        describe_by_name(i, name, text, bytes, offset, access);                                            \
    }
#define VP_SMMU_V2_DEFINE_by_offset(C, R, i)                                                         \
    void C::describe_##R(uint32_t offset, uint32_t access, const std::string& name, bool prefixed) { \
        describe_by_offset(i, offset, access, name, prefixed);                                       \
    }
#define VP_SMMU_V2_DEFINE_by_view(C, R, i) \
    void C::describe_##R(uint32_t offset, const std::string& name) { describe_by_view(i, offset, name); }

// Each CALL macro mirrors the signature its DEFINE counterpart produced, feeding it from
// describer_call_t. A change to one form's parameters has to be made in both.
#define VP_SMMU_V2_CALL_field(R) describe_##R()
#define VP_SMMU_V2_CALL_fields(R) describe_##R()
#define VP_SMMU_V2_CALL_variant(R) describe_##R(call.name)
#define VP_SMMU_V2_CALL_by_name(R) describe_##R(call.name, call.text, call.bytes, call.offset, call.access)
#define VP_SMMU_V2_CALL_by_offset(R) describe_##R(call.offset, call.access, call.name, call.prefixed)
#define VP_SMMU_V2_CALL_by_view(R) describe_##R(call.offset, call.name)
#define VP_SMMU_V2_CALL(form, R, i) \
    case i: return VP_SMMU_V2_CALL_##form(R);

// Each list is expanded twice, here to define the members and later in call_describer to make the
// switch, so definition and dispatch share one index.
#define VP_SMMU_V2_GR0(form, R, i) VP_SMMU_V2_DEFINE_##form(smmu_debug_description_t, R, i)
VP_SMMU_V2_GR0_DESCRIBERS(VP_SMMU_V2_GR0)
#undef VP_SMMU_V2_GR0
#define VP_SMMU_V2_SMRG(form, R, i) VP_SMMU_V2_DEFINE_##form(smmu_debug_description_t, R, i)
VP_SMMU_V2_SMRG_DESCRIBERS(VP_SMMU_V2_SMRG)
#undef VP_SMMU_V2_SMRG
#define VP_SMMU_V2_CB(form, R, i) VP_SMMU_V2_DEFINE_##form(smmu_debug_description_t, R, i)
VP_SMMU_V2_CB_DESCRIBERS(VP_SMMU_V2_CB)
#undef VP_SMMU_V2_CB

void gr0_debug_description_t::call_describer(uint16_t index, const describer_call_t& call) {
    // An index that is not in this class's list describes nothing.
    switch (index) {
        VP_SMMU_V2_GR0_DESCRIBERS(VP_SMMU_V2_CALL)
    default: break;
    }
}

// The call parameter is unnamed, so this list can hold only the field forms; an entry of another
// form would refer to call and fail to compile.
void gr0_smrg_debug_description_t::call_describer(uint16_t index, const describer_call_t&) {
    switch (index) {
        VP_SMMU_V2_SMRG_DESCRIBERS(VP_SMMU_V2_CALL)
    default: break;
    }
}

void gr1_and_cb_debug_description_t::call_describer(uint16_t index, const describer_call_t& call) {
    switch (index) {
        VP_SMMU_V2_CB_DESCRIBERS(VP_SMMU_V2_CALL)
    default: break;
    }
}

// ---- the walks ----

// A layout of the data: its variant describer, or a variant the walk opens for a field list or
// for the layout's own fields.
void smmu_debug_description_t::describe_layout(const v2_debug_layout_row_t& layout) {
    if (!features_.holds(layout.when)) return;
    // A variant describer opens and closes its own view and makes the skip_layout test itself, so
    // it must not be wrapped in open_layout and close_layout.
    if (layout.describer != kNoV2Describer && describer_row(layout.describer).form == v2_describer_form_t::variant) {
        describer_call_t call;
        call.name = layout.name;
        return call_describer(layout.describer, call);
    }
    // Tested before the layout is opened, so that each open_layout has its close_layout.
    if (skip_layout(layout.name)) return;
    visitor->open_layout(layout.name);
    if (layout.describer != kNoV2Describer)
        call_describer(layout.describer, describer_call_t{});
    else
        describe_fields(layout.fields, layout.field_count);
    visitor->close_layout();
}

// One register of a row in the given view: through the describer the row names, or added here
// with its own fields or layouts.
void smmu_debug_description_t::describe_row(const v2_debug_register_row_t& row, bool non_secure_view,
                                            unsigned number) {
    const char* name = non_secure_view ? row.ns_name : row.s_name;
    // A missing name means the register does not exist in this view.
    if (!name || !features_.holds(row.when)) return;
    std::string text = non_secure_view ? row.ns_text : row.s_text;
    // The prefix belongs to the secure view's text alone.
    if (row.prefixed && !non_secure_view) text = prefix() + text;
    std::string shown = name;
    uint32_t offset = row.offset;
    // A numbered row stands for one entry of an array of 4-byte registers: number 3 adds "3" to
    // the name and 12 to the offset.
    if (row.numbered) {
        shown += std::to_string(number);
        offset += 4 * number;
    }
    const uint16_t describer = non_secure_view ? row.ns_describer : row.s_describer;
    if (describer != kNoV2Describer) {
        const v2_debug_describer_row_t& d = describer_row(describer);
        describer_call_t call;
        call.bytes = row.bytes;
        call.access = row.access;
        // The non-secure view of global register space 0 hands its offsets over with bit 31.
        call.offset = offset | (non_secure_view && (group_base_id & kNonSecureView) ? kNonSecureView : 0);
        // Each form reads different members of the call, so only those are filled in. A name is
        // passed just when it differs from the describer's own, since an empty one makes the
        // describer use its default.
        switch (d.form) {
        case v2_describer_form_t::by_name:
            call.name = shown;
            call.text = text;
            break;
        case v2_describer_form_t::by_offset:
            if (shown != d.ns_name) call.name = shown;
            call.prefixed = row.prefixed && !non_secure_view;
            break;
        case v2_describer_form_t::by_view:
            // Replaces the marked offset set above, because describe_by_view adds the non-secure
            // bit itself.
            call.offset = offset;
            if (shown != (non_secure_view ? d.ns_name : d.s_name)) call.name = shown;
            break;
        default:
            // A field list, after the register added here.
            if (open_register(shown, text, offset, row.access, row.bytes) && row.access != 2)
                call_describer(describer, call);
            return;
        }
        return call_describer(describer, call);
    }
    const uint16_t fields = non_secure_view ? row.ns_field_count : row.s_field_count;
    // With neither fields nor layouts there is nothing to open the register for.
    if (fields == 0 && row.layout_count == 0)
        return describe_plain_register_sized(shown, text, row.bytes, offset, row.access);
    // A register with layouts has its own way of being opened; in both cases a refusal ends the
    // row.
    if (row.layout_count ? !describe_layout_register_sized(shown, text, row.bytes, offset, row.access)
                         : !open_register(shown, text, offset, row.access, row.bytes))
        return;
    if (row.access == 2) return;  // write-only: no fields
    if (non_secure_view)
        describe_fields(row.ns_fields, row.ns_field_count);
    else
        describe_fields(row.s_fields, row.s_field_count);
    // Layouts follow the register's own fields, each subject to its own feature condition.
    for (uint8_t i = 0; i < row.layout_count; ++i)
        describe_layout(row.layouts[i]);
}

void gr0_debug_description_t::describe_registers() { describe_view(non_secure_view_); }

void gr0_debug_description_t::describe_view(bool non_secure_view) {
    if (non_secure_view)
        begin_register_group("Global Register Space 0", "Global Register Space 0", kNonSecureView | kGR0);
    else
        begin_register_group("Secure Global Register Space 0", "Secure view of Global Register Space 0", kGR0);
    const smmuv3::v2_debug_table_t& rows = smmuv3::v2::debug_walk_v2().global_space_0;
    // These rows belong to no bank, hence the number 0.
    for (uint16_t i = 0; i < rows.count; ++i)
        describe_row(rows.rows[i], non_secure_view, 0);
}

void gr0_smrg_debug_description_t::describe_registers() { describe_stream_match_groups(non_secure_view_); }

void gr0_smrg_debug_description_t::describe_stream_match_groups(bool non_secure_view) {
    if (non_secure_view)
        begin_register_group("Global Register Space 0 Stream Match Register Groups",
                            "Global Register Space 0 Stream Match Register Groups", kNonSecureView | kGR0);
    else
        begin_register_group("Secure Global Register Space 0 Stream Match Register Groups",
                            "Secure view of Global Register Space 0 Stream Match Register Groups", kGR0);
    // The low byte of SMMU_IDR0 gives the number of groups; at zero, the register group is opened
    // but stays empty.
    const unsigned groups = file_.SMMU_IDR0 & 0xFF;
    for (unsigned i = 0; i < groups; ++i) {
        // The match register appears only with stream matching, and its result is ignored because
        // the S2CR follows regardless. Group 5 has its SMR at 0x814 and its S2CR at 0xC14.
        if (features_.stream_match) open_register("SMMU_SMR" + std::to_string(i), "Stream Match Register", 0x800 + 4 * i, 1, 4);
        if (!open_register("SMMU_S2CR" + std::to_string(i), "Stream to (2) Context Register", 0xC00 + 4 * i, 1, 4))
            continue;
        const smmuv3::v2_debug_walk_t& walk = smmuv3::v2::debug_walk_v2();
        for (unsigned l = 0; l < walk.stream_to_context_count; ++l)
            describe_layout(walk.stream_to_context[l]);
    }
}

void ssdr_debug_description_t::describe_registers() {
    begin_register_group("Security State Determination Registers",
                        "These registers map SSD Indexes to security state.", kSSD);
    // One bit per SSD index, rounded up to whole 32-bit registers: 3 index bits give 8 bits and
    // one register, 15 give 32768 bits and 1024 registers. The shift needs fewer than 32 index
    // bits.
    const unsigned count = ((1u << file_.ssd_index_bits()) + 31) / 32;
    for (unsigned i = 0; i < count; ++i)
        if (open_register("SMMU_SSDR" + std::to_string(i), "Security Status Determination Register", 4 * i, 1, 4))
            describe_fields(smmuv3::v2::debug_walk_v2().ssd, smmuv3::v2::debug_walk_v2().ssd_count);
}

void gr1_and_cb_debug_description_t::describe_registers() {
    begin_register_group("Context Bank " + std::to_string(bank_),
                        "Context Bank Space as seen by Secure register accesses (to remove effect of SMMU_SCR1.GASRAE)",
                        bank_ << 16);
    const smmuv3::v2_debug_table_t& rows = smmuv3::v2::debug_walk_v2().context_bank;
    // The non-secure columns supply names and texts, yet the group's base lacks bit 31, so
    // describe_row leaves the offsets unmarked. The bank also serves as the row number, so a
    // numbered row shows this bank's own entry.
    for (uint16_t i = 0; i < rows.count; ++i)
        describe_row(rows.rows[i], true, bank_);
}

namespace {

// The visitor holds a pointer to the local description for printing identifiers. It must be reset
// before returning, as the description dies here, and the group is closed while that pointer is
// still set.
template <class Description, class... Args>
void run_pass(debug_register_visitor_if& visitor, const register_file_t& file, Args... args) {
    Description d(visitor, file, args...);
    visitor.set_print_id(&d);
    d.describe_registers();
    d.close();
    visitor.set_print_id(nullptr);
}

} // namespace

void register_file_t::describe_registers(debug_register_visitor_if& visitor) const {
    run_pass<gr0_debug_description_t>(visitor, *this, true);
    run_pass<gr0_smrg_debug_description_t>(visitor, *this, true);
    // The secure views and the SSD registers are shown only when the security extensions are
    // present.
    if (ses()) {
        run_pass<gr0_debug_description_t>(visitor, *this, false);
        run_pass<gr0_smrg_debug_description_t>(visitor, *this, false);
        run_pass<ssdr_debug_description_t>(visitor, *this);
    }
    // The same two limits apply in register_file_debug_access_t::valid, so the banks listed are
    // those an access accepts.
    for (unsigned n = 0; n < numcb() && n < kMaxContextBanks; ++n)
        run_pass<gr1_and_cb_debug_description_t>(visitor, *this, n);
}

// ---- access by identifier ----

namespace {

// A value as eight bytes, least significant first, and back: one move on a little-endian host.
void put_bytes(uint8_t (&buf)[8], uint64_t v) {
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        std::memcpy(buf, &v, 8);
    } else {
        for (unsigned i = 0; i < 8; ++i)
            buf[i] = uint8_t(v >> (8 * i));
    }
}
uint64_t get_bytes(const uint8_t (&buf)[8]) {
    uint64_t v = 0;
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        std::memcpy(&v, buf, 8);
    } else {
        for (unsigned i = 0; i < 8; ++i)
            v |= uint64_t(buf[i]) << (8 * i);
    }
    return v;
}

} // namespace

bool register_file_debug_access_t::valid(uint32_t identifier, uint32_t bytes) const {
    // The caller's size must equal the width the identifier itself encodes; a 4-byte access to
    // half of a wide register is refused.
    if (!file_.configured() || bytes != register_file_t::register_id_access_size(identifier)) return false;
    if (identifier & 0x0E00F000u) return false;  // unused bits
    const uint32_t spaces = identifier & (kGR0 | kGR1 | kSSD);
    // Removing the lowest set bit leaves something only if two were set: 0x60000000 leaves
    // 0x40000000. No space bit at all is allowed and means a context bank.
    if (spaces & (spaces - 1)) return false;  // two spaces
    // Only global space 0 has a separate non-secure identifier.
    if ((identifier & kNonSecureView) && !(identifier & kGR0)) return false;
    // The offset must be aligned to the access: 8 bytes at 0x024 leave a remainder of 4 and are
    // refused.
    if ((identifier & 0xFFF) % bytes) return false;
    const unsigned bank = (identifier >> 16) & 0xFF;
    if (identifier & (kGR0 | kSSD)) return bank == 0;
    // A bank beyond the implemented ones is touched by no access.
    return bank < file_.numcb() && bank < register_file_t::kMaxContextBanks;
}

bool register_file_debug_access_t::debug_read(uint32_t identifier, uint64_t* value, uint32_t bytes, int32_t, bool) {
    return access(identifier, value, bytes, true);
}

bool register_file_debug_access_t::debug_write(uint32_t identifier, const uint64_t* value, uint32_t bytes, int32_t,
                                               bool) {
    // A copy is passed because access takes a pointer it may write through, and the caller's value
    // is const.
    uint64_t v = *value;
    return access(identifier, &v, bytes, false);
}

// Reads and writes share this path. The value is updated only by a successful read; on failure it
// keeps what the caller put there.
bool register_file_debug_access_t::access(uint32_t identifier, uint64_t* value, uint32_t bytes, bool is_read) {
    // Everything below relies on this check, including the shift by the byte count.
    if (!valid(identifier, bytes)) return false;
    // The access's bytes in address order, the rest zero; `bytes` is 4 or 8 here.
    const uint64_t low_bytes = bytes >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bytes)) - 1;
    uint8_t buf[8];
    put_bytes(buf, *value & low_bytes);
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, bytes);
    // The record points at the local buffer, which therefore has to outlive the transaction.
    rec.data = buf;
    pv::TransactionAttributes at;
    // Context bank and SSD identifiers cannot carry bit 31 past the check above, so their accesses
    // go out as secure.
    at.setBit(pv::TransactionAttributes::NON_SECURE, (identifier & kNonSecureView) != 0);
    at.setBit(pv::TransactionAttributes::DEBUG, true);
    const uint64_t address = file_.register_id_address(identifier);
    pv::Tx_Result r(pv::Tx_Result::OK);
    if (is_read) {
        pv::ReadTransaction tx(address, &rec, &at);
        file_.debug_read(r, tx);
    } else {
        pv::WriteTransaction tx(address, &rec, &at);
        file_.debug_write(r, tx);
    }
    if (!r.isOK()) return false;
    // The mask drops the buffer's upper half for a 4-byte read, so the result arrives
    // zero-extended.
    if (is_read) *value = get_bytes(buf) & low_bytes;
    return true;
}

} // namespace SMMU
