#include "smmu/printers.h"

#include <iomanip>

namespace SMMU {

std::ostream& print_trans_id(uint64_t id, std::ostream& os) {
    if (id >> 63)
        return os << "trans_id_dbg:" << (id & ~(uint64_t(1) << 63));
    return os << "trans_id:" << id;
}

std::ostream& print_streamtag(uint64_t tag, std::ostream& os) {
    if (tag == ~uint64_t(0))
        return os << "streamtag:invalid";
    os << ((tag >> 63) ? "ns-" : "s-") << "sid:" << uint32_t(tag >> 24);
    if (!((tag >> 20) & 1))
        os << "-" << "ssid:" << uint32_t(tag & 0xFFFFF);
    return os;
}

std::ostream& print_cmd_id(uint64_t id, std::ostream& os) {
    if (id == 0x7FFFFFFFFFFFFFFFull)
        return os << "cmd_id:invalid";
    if (id >> 63)
        return os << "ns_cmd_id:" << (id & ~(uint64_t(1) << 63));
    return os << "s_cmd_id:" << id;
}

std::ostream& print_entry_id(uint64_t id, std::ostream& os) {
    if (id == ~uint64_t(0))
        return os << "entry_id:invalid";
    if (id >> 63)
        return os << "debug_entry_id:" << (id & ~(uint64_t(1) << 63));
    return os << "entry_id:" << id;
}

std::ostream& print_vmid(uint16_t vmid, std::ostream& os) { return os << "vmid:" << vmid; }

std::ostream& print_ras_record_address(const ras_record_address_t& a, std::ostream& os) {
    if (a.node_id == kRasInvalid)
        os << "invalid-node_id";
    else
        os << "node_id:" << a.node_id;
    if (a.record_index_in_node == kRasInvalid)
        os << "-invalid-record_index_in_node";
    else
        os << "-record_index_in_node:" << a.record_index_in_node;
    return os;
}

std::ostream& print_ras_group_id(uint32_t group, std::ostream& os) {
    if (group == kRasInvalid)
        return os << "invaild-group_id";
    return os << "group_id:" << group;
}

namespace {
template <std::size_t N>
std::ostream& print_name(const char* const (&names)[N], uint32_t v, std::ostream& os) {
    return os << (v < N ? names[v] : "<unknown>");
}
} // namespace

std::ostream& print_ttendian_name(uint32_t v, std::ostream& os) {
    static const char* const names[] = {"ttendian_mixed", "ttendian_reserved", "ttendian_le", "ttendian_be"};
    return print_name(names, v, os);
}

std::ostream& print_strw_name(uint32_t v, std::ostream& os) {
    static const char* const names[] = {"strw_el1", "strw_el3", "strw_el2", "strw_reserved"};
    return print_name(names, v, os);
}

std::ostream& print_tg0_name(uint32_t v, std::ostream& os) {
    static const char* const names[] = {"tg_4KiB", "tg_64KiB", "tg_16KiB", "tg_reserved"};
    return print_name(names, v, os);
}

std::ostream& print_tg1_name(uint32_t v, std::ostream& os) {
    static const char* const names[] = {"tg1_reserved", "tg1_16KiB", "tg1_4KiB", "tg1_64KiB"};
    return print_name(names, v, os);
}

std::ostream& print_oas_name(uint32_t v, std::ostream& os) {
    static const char* const names[] = {"oas_32bits", "oas_36bits", "oas_40bits", "oas_42bits",
                                        "oas_44bits", "oas_48bits", "oas_52bits"};
    return print_name(names, v, os);
}

const char* smmu_counter_name(uint32_t opcode) {
    struct Row {
        uint32_t opcode;
        const char* name;
    };
    static const Row rows[] = {
        {0x01, "num_CMD_PREFETCH_CONFIG"}, {0x02, "num_CMD_PREFETCH_ADDR"},  {0x03, "num_CMD_CFGI_STE"},
        {0x04, "num_CMD_CFGI_STE_RANGE"},  {0x05, "num_CMD_CFGI_CD"},        {0x06, "num_CMD_CFGI_CD_ALL"},
        {0x07, "num_CMD_CFGI_VMS_PIDM"},   {0x10, "num_CMD_TLBI_NH_ALL"},    {0x11, "num_CMD_TLBI_NH_ASID"},
        {0x12, "num_CMD_TLBI_NH_VA"},      {0x13, "num_CMD_TLBI_NH_VAA"},    {0x18, "num_CMD_TLBI_EL3_ALL"},
        {0x1A, "num_CMD_TLBI_EL3_VA"},     {0x20, "num_CMD_TLBI_EL2_ALL"},   {0x21, "num_CMD_TLBI_EL2_ASID"},
        {0x22, "num_CMD_TLBI_EL2_VA"},     {0x23, "num_CMD_TLBI_EL2_VAA"},   {0x28, "num_CMD_TLBI_S12_VMALL"},
        {0x2A, "num_CMD_TLBI_S2_IPA"},     {0x30, "num_CMD_TLBI_NSNH_ALL"},  {0x40, "num_CMD_ATC_INV"},
        {0x41, "num_CMD_PRI_RESP"},        {0x44, "num_CMD_RESUME"},         {0x45, "num_CMD_STALL_TERM"},
        {0x46, "num_CMD_SYNC"},            {0x50, "num_CMD_TLBI_S_EL2_ALL"}, {0x51, "num_CMD_TLBI_S_EL2_ASID"},
        {0x52, "num_CMD_TLBI_S_EL2_VA"},   {0x53, "num_CMD_TLBI_S_EL2_VAA"}, {0x58, "num_CMD_TLBI_S_S12_VMALL"},
        {0x5A, "num_CMD_TLBI_S_S2_IPA"},   {0x60, "num_CMD_TLBI_SNH_ALL"},
    };
    for (const Row& r : rows)
        if (r.opcode == opcode)
            return r.name;
    return "<unknown>";
}

namespace {
std::ostream& properties(describer_context_t& c, const char* const* lines, std::size_t n) {
    c.os << c.prefix << "    Properties:\n";
    for (std::size_t i = 0; i < n; ++i)
        c.os << c.property_indent << lines[i] << "\n";
    return c.os << "\n";
}
} // namespace

std::ostream& describe_properties_none(describer_context_t& c) { return properties(c, nullptr, 0); }

std::ostream& print_ox_property(describer_context_t& c) {
    static const char* const lines[] = {"Ox"};
    return properties(c, lines, 1);
}

std::ostream& print_really_silent_property(describer_context_t& c) {
    static const char* const lines[] = {"really_silent"};
    return properties(c, lines, 1);
}

std::ostream& describe_properties_list(describer_context_t& c) {
    static const char* const lines[] = {"as<<some-type>>"};
    return properties(c, lines, 1);
}

std::ostream& describe_properties_list_no_name(describer_context_t& c) {
    static const char* const lines[] = {"as<<some-type>>", "no_name"};
    return properties(c, lines, 2);
}

std::ostream& print_policy_backported_feature(std::ostream& os, uint64_t backport, uint64_t flags) {
    {
        saved_stream_format_t saved(os);
        os << "print_non_zero_backported_feature_or_always_print_if_available_version<0x" << std::hex
           << std::setfill('0') << std::setw(16) << backport << ",0x" << std::setw(16) << flags;
    }
    return os << ">";
}

std::ostream& describe_properties_backported_feature(describer_context_t& c) {
    print_policy_backported_feature(c.os << c.prefix << "    Properties:\n" << c.property_indent, 2, 4);
    return c.os << "\n\n";
}

std::ostream& describe_properties_print_if_non_zero(describer_context_t& c) {
    c.os << c.prefix << "    Properties:\n" << c.property_indent << "print_if_non_zero_and_current_print_flags<";
    {
        saved_stream_format_t saved(c.os);
        c.os << "0x" << std::hex << std::setw(16) << std::setfill('0') << 6u;
    }
    return c.os << ">\n\n";
}

} // namespace SMMU
