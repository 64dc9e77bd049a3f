// Text forms of the identifiers and field encodings of the system-MMU models, so that an
// identifier reads the same in every report, dump and describer.
#pragma once

#include <cstdint>
#include <ios>
#include <ostream>
#include <string>

namespace SMMU {

std::ostream& print_trans_id(uint64_t id, std::ostream& os);
// "ns-sid:5-ssid:3", "s-sid:5" (no SubstreamID), "streamtag:invalid".
std::ostream& print_streamtag(uint64_t tag, std::ostream& os);
std::ostream& print_cmd_id(uint64_t id, std::ostream& os);
std::ostream& print_entry_id(uint64_t id, std::ostream& os);
std::ostream& print_vmid(uint16_t vmid, std::ostream& os);

struct ras_record_address_t {
    uint32_t node_id;
    uint32_t record_index_in_node;
};
constexpr uint32_t kRasInvalid = 0xFFFFFFFFu;
std::ostream& print_ras_record_address(const ras_record_address_t& a, std::ostream& os);
std::ostream& print_ras_group_id(uint32_t group, std::ostream& os);

std::ostream& print_ttendian_name(uint32_t v, std::ostream& os);
std::ostream& print_strw_name(uint32_t v, std::ostream& os);
std::ostream& print_tg0_name(uint32_t v, std::ostream& os);
std::ostream& print_tg1_name(uint32_t v, std::ostream& os);
std::ostream& print_oas_name(uint32_t v, std::ostream& os);

// The command-number name of an opcode; "<unknown>" for opcodes without a command.
const char* smmu_counter_name(uint32_t opcode);

// Saves a stream's flags and fill; restore_stream_format puts them back (also on early exits).
class saved_stream_format_t {
public:
    explicit saved_stream_format_t(std::ostream& os) : os_(os), flags_(os.flags()), fill_(os.fill()) {}
    ~saved_stream_format_t() { restore_stream_format(); }
    saved_stream_format_t(const saved_stream_format_t&) = delete;
    saved_stream_format_t& operator=(const saved_stream_format_t&) = delete;
    void restore_stream_format() noexcept {
        os_.flags(flags_);
        os_.fill(fill_);
    }

private:
    std::ostream& os_;
    std::ios_base::fmtflags flags_;
    char fill_;
};

// A number in decimal whatever base the stream was left in; the stream keeps its base.
inline std::ostream& print_decimal(std::ostream& os, uint64_t value) {
    const std::ios_base::fmtflags before = os.flags();
    os << std::dec << value;
    os.flags(before);
    return os;
}

// What a structure-field describer writes through: the stream, the text before the
// "Properties:" heading and the indent of each property line.
struct describer_context_t {
    std::ostream& os;
    std::string prefix;
    std::string property_indent;
};

// The "Properties:" trailers of the field describers.
std::ostream& describe_properties_none(describer_context_t& c);
std::ostream& print_ox_property(describer_context_t& c);
std::ostream& print_really_silent_property(describer_context_t& c);
std::ostream& describe_properties_list(describer_context_t& c);
std::ostream& describe_properties_list_no_name(describer_context_t& c);
// The trailer of the page-based hardware attribute fields: shown when non-zero under print flags 6.
std::ostream& describe_properties_print_if_non_zero(describer_context_t& c);
// The architecture model's diagnostic printers name two of them after what they print.
inline std::ostream& print_no_properties(describer_context_t& c) { return describe_properties_none(c); }
inline std::ostream& describe_properties_print_if_non_zero6(describer_context_t& c) {
    return describe_properties_print_if_non_zero(c);
}
// The trailer of a field shown from a backported feature: its policy with the values 2 and 4.
std::ostream& describe_properties_backported_feature(describer_context_t& c);
// That policy's text: "print_non_zero_backported_feature_or_always_print_if_available_version<"
// the backport and the flags, each as 16 hexadecimal digits after "0x", ">".
std::ostream& print_policy_backported_feature(std::ostream& os, uint64_t backport, uint64_t flags);

// The list trailers under the names the translation helpers call them by.
inline std::ostream& print_properties_as_type(describer_context_t& c) { return describe_properties_list(c); }
inline std::ostream& print_properties_as_type_no_name(describer_context_t& c) {
    return describe_properties_list_no_name(c);
}

} // namespace SMMU
