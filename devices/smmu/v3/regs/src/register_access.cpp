#include "smmuv3/register_access.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "vqm/printers.h"

namespace smmuv3 {

const char* enum_table_t::name_of(uint64_t code) const {
    for (uint16_t i = 0; i < count; ++i)
        if (names[i].value == code)
            return names[i].name;
    return "<unknown>";
}

std::ostream& print_access_results(std::ostream& os, uint32_t w) {
    static const char* const high[] = {"is_faulting", "is_non_updating", "security_violation", "alignment_violation",
                                       "read_write_violation", "access_size_violation", "force_fault",
                                       "gasrae_violation"};
    static const char* const low[] = {"read_as_zero", "write_ignored", "imp_def_location", "unpredictable",
                                      "reserved", "read_as_one"};
    os << "results:[ ";
    for (int i = 0; i < 8; ++i)
        if (w & (1u << (31 - i)))
            os << high[i] << ":1 ";
    for (int i = 0; i < 6; ++i)
        if (w & (1u << i))
            os << low[i] << ":1 ";
    return os << "]";
}

void register_storage_t::write(uint64_t v) {
    const uint64_t old = value_;
    value_ = ((v & ~preserved_) | (old & preserved_)) & all();
    const uint64_t changed = old ^ value_;
    if (!changed)
        return;
    const std::size_t n = thunks_.size();  // thunks added by a thunk wait for the next change
    for (std::size_t i = 0; i < n; ++i) {
        const data_changed_thunk_t t = thunks_[i];
        if (t.always || (t.mask & changed))
            t.fn(t.context, old, value_);
    }
}

std::ostream& print_hex_with_width(std::ostream& os, uint64_t value, int32_t digits) {
    const std::ios::fmtflags flags = os.flags();
    const char fill = os.fill();
    const std::streamsize width = os.width();
    os << "0x";
    os.setf(std::ios::hex, std::ios::basefield);
    os.setf(std::ios::right, std::ios::adjustfield);
    os.fill('0');
    os.width(digits < 0 ? 0 : digits);
    os << value;
    os.fill(fill);
    os.width(width);
    os.flags(flags);
    return os;
}

bool field_printed(const field_row_t& f, uint64_t v, uint64_t flags) {
    const uint32_t p = f.policies;
    const uint64_t g = flags ? flags : 0xff;
    if (p & kPolicyReallySilent)
        return false;
    if ((p & kPolicyNonZero) && v == 0)
        return false;
    if ((p & kPolicyIfFlags) && (g & f.flags) == 0)
        return false;
    if ((p & kPolicyNonZeroAndFlags) && (v == 0 || (g & f.flags) == 0))
        return false;
    if ((p & kPolicyBackported) && flags != 0 && (flags & f.flags) == 0 && ((flags & f.backport) == 0 || v == 0))
        return false;
    return true;
}

std::ostream& print_field_label(std::ostream& os, const field_row_t& f) {
    if (f.policies & kPolicyNoName)
        return os;
    if (f.policies & kPolicyAbbrevAtStart) {
        const char* cut = f.name[0] ? std::strchr(f.name + 1, '_') : nullptr;
        os.write(f.name, cut ? cut - f.name : std::strlen(f.name));
    } else {
        os << f.name;
    }
    if ((f.policies & kPolicyOxShifted) && f.shift % 4)
        os << "<<" << unsigned(f.shift);
    return os << ":";
}

std::ostream& print_field_value(std::ostream& os, const field_row_t& f, uint64_t v) {
    const uint32_t p = f.policies;
    if (p & kPolicyAs)
        return os << (f.values ? f.values->name_of(v) : "<unknown>");
    if (p & kPolicyAsid)
        return os << "asid:" << std::dec << v;
    if (p & kPolicyVmid)
        return os << "vmid:" << std::dec << v;
    if (p & kPolicySid)
        return os << "sid:" << std::dec << v;
    if (p & kPolicyOx)
        return print_hex_with_width(os, v, (f.width + 3) / 4);
    if (p & kPolicyOxShifted) {
        if (f.shift % 4 == 0) {
            print_hex_with_width(os, v, (f.width + 3) / 4);
            return os << "[" << std::string(f.shift / 4, '0') << "]";
        }
        return print_hex_with_width(os, f.shift < 64 ? v << f.shift : 0, (f.width + f.shift + 3) / 4);
    }
    if (p & kPolicyOb)
        return print_0b_u64(os, Bits64{v, f.width});
    return os << v;
}

std::ostream& print_register(std::ostream& os, const register_row_t& r, uint64_t value, uint64_t flags) {
    os << r.name << ":[ ";
    if (!r.field_count) {
        print_hex_with_width(os, value, r.width / 4);
        os << " ";
    }
    for (uint16_t i = 0; i < r.field_count; ++i) {
        const field_row_t& f = r.fields[i];
        const uint64_t v = f.of(value);
        if (!field_printed(f, v, flags))
            continue;
        print_field_label(os, f);
        print_field_value(os, f, v);
        os << " ";
    }
    return os << "]";
}

const char* register_trace_name(register_trace_t t) {
    static const char* const names[] = {"register_read_string", "register_disallowed_read_string",
                                        "register_write_string", "register_disallowed_write_string",
                                        "register_read_reserved", "register_write_reserved",
                                        "warning_reg_after_doesnt_match_written_value"};
    return names[static_cast<unsigned>(t) % static_cast<unsigned>(register_trace_t::count)];
}

const char* location_hook_name(uint32_t key) {
    if (key >= 0xE00 && key <= 0xEFF) return "access_page0_imp_def";
    if (key >= 0xFD0 && key <= 0xFFC) return "access_identification_registers";
    if (key >= 0x1000 && key <= 0x3FFF) return "access_page0_extension";
    if (key >= 0x8E00 && key <= 0x8EFF) return "access_secure_imp_def";
    if (key >= 0x9000 && key <= 0xBFFF) return "access_secure_extension";
    if (key >= 0x20E00 && key <= 0x20EFF) return "access_vatos_imp_def";
    return "access_other_location";
}

} // namespace smmuv3
