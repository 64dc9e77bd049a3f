/*
 * Converts memory types and shareability between table fields, translation table registers and bus
 * words, and folds the stages of a translation together. A bus word or MemAttr field becomes inner
 * and outer type codes, combine_stage_memory_attributes merges stage 2 into stage 1, and
 * merge_memory_attributes_into_bus_attributes merges a translation result into the word. One rule
 * recurs on that path: Device, or Normal non-cacheable at both levels, ends up outer shareable. A
 * shared name table serves printing and the parsing of type lists.
 */
#include "smmu/memory_attributes.h"

#include <algorithm>

#include "smmu/printers.h"

namespace SMMU {

namespace {
using namespace memory_type;
using namespace memory_type_detail;







ACE::adomain_t wider(ACE::adomain_t a, ACE::adomain_t b) { return a > b ? a : b; }

// Device inner, or Normal non-cacheable at both levels: outer shareable.
bool forces_outer_shareable(full_attr_t inner, full_attr_t outer) {
    return is_device(inner) || (is_normal_non_cacheable(inner) && is_normal_non_cacheable(outer));
}



struct name_t {
    full_attr_t code;
    const char* printed;
    const char* alias;  // the trace name where it differs
};
// In the cacheable rows the code is built from bits: 0x20 is ra, 0x40 is wa, 8 is tr, and bit 0
// tells WB from WT. So naWT 144 plus 0x20 is raWT 176, and 8 more is raWTtr 184.
// override_allocation_hints depends on this layout.
const name_t k_names[] = {
    {0, "so", "nGnRnE"},      {1, "dv", "nGnRE"},       {3, "nGRE", nullptr},    {7, "GRE", nullptr},
    {16, "nc_nb", nullptr},   {17, "nc", nullptr},      {144, "naWT", nullptr},  {145, "naWB", nullptr},
    {176, "raWT", nullptr},   {177, "raWB", nullptr},   {184, "raWTtr", nullptr}, {185, "raWBtr", nullptr},
    {208, "waWT", nullptr},   {209, "waWB", nullptr},   {216, "waWTtr", nullptr}, {217, "waWBtr", nullptr},
    {240, "rawaWT", nullptr}, {241, "rawaWB", nullptr}, {248, "rawaWTtr", nullptr}, {249, "rawaWBtr", nullptr},
    {254, "UNPRED", nullptr}, {255, "FAULT", nullptr},
};

const char* const k_acceptable[] = {"so",     "dv",   "nGnRnE", "nGnRE",  "nGRE",   "GRE",     "nc_nb",  "nc",
                                    "naWT",   "raWT", "waWT",   "rawaWT", "raWTtr", "waWTtr",  "rawaWTtr", "naWB",
                                    "raWB",   "waWB", "rawaWB", "raWBtr", "waWBtr", "rawaWBtr"};

std::string trimmed(const std::string& s) {
    const char* blanks = " \t\n";
    const std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

bool lookup_name(const std::string& n, full_attr_t& code) {
    for (const name_t& e : k_names) {
        // The marker codes can be printed but not parsed, so a FAULT in a parsed list can only be
        // the failure mark.
        if (e.code >= UNPRED)
            continue;
        if (n == e.printed || (e.alias && n == e.alias)) {
            code = e.code;
            return true;
        }
    }
    return false;
}
} // namespace

// Bits 9:8 of the word are the shareability, bit 11 is non-secure, and bits 12:10 become the
// permission field, where bit 0 means privileged and bit 2 instruction. Bit 11 therefore also
// lands in permission bit 1.
void memory_attributes_t::from_bus_attributes(uint32_t word) {
    const decoded_t d = decode_types(word);
    inner = d.inner;
    outer = d.outer;
    non_secure = (word >> 11) & 1;
    hints = 0;
    permission = uint8_t(kPermissionValid | ((word >> 10) & 7));
    if (is_valid_device(inner) || (is_normal_non_cacheable(inner) && is_normal_non_cacheable(outer)))
        shareability = ACE::OuterShareable;
    else
        shareability = ACE::adomain_t((word >> 8) & 3);
}


// Replaces both types with those of a 4-bit MemAttr field. Returns true for the reserved encodings
// 4, 8 and 12, after falling back to nGnRnE, outer shareable; false means the field was used.
bool memory_attributes_t::override_memory_type(uint32_t memattr) {
    full_attr_t ti, to;
    if (!memattr_to_full_attr(memattr, ti, to)) {
        inner = outer = nGnRnE;
        shareability = ACE::OuterShareable;
        return true;
    }
    // The MemAttr table yields na types, which carry no allocation hints, so the current level is
    // passed in as the source of hints before it is overwritten.
    inner = is_cacheable(ti) ? with_hints_of(ti, inner) : ti;
    outer = is_cacheable(to) ? with_hints_of(to, outer) : to;
    if (!is_cacheable(inner) && !is_cacheable(outer))
        shareability = ACE::OuterShareable;
    return false;
}

void memory_attributes_t::override_allocation_hints(bool ra, bool wa, bool transient) {
    // A transient request counts only together with ra or wa. With ra and transient the result is
    // 0x28, the distance from naWB 145 to raWBtr 185.
    const full_attr_t h = full_attr_t((ra ? 0x20 : 0) | (wa ? 0x40 : 0) | (transient && (ra || wa) ? 8 : 0));
    if (is_cacheable(inner))
        inner = (inner & ~kHintBits) | h;
    if (is_cacheable(outer))
        outer = (outer & ~kHintBits) | h;
}

const char* memory_type_name(full_attr_t code) {
    for (const name_t& e : k_names)
        if (e.code == code)
            return e.printed;
    return "<unknown>";
}

std::ostream& memory_attributes_t::print(std::ostream& os) const {
    static const char* const domains[4] = {"-nsh", "-ish", "-osh", "-sys"};
    os << (non_secure ? "ns-" : "s-");
    if (is_device(inner))
        os << memory_type_name(inner);
    else
        os << "i" << memory_type_name(inner) << "-o" << memory_type_name(outer);
    os << domains[shareability & 3];
    if (permission & kPermissionValid)
        os << "-" << ((permission & 4) ? "I" : "D") << ((permission & 1) ? "P" : "U");
    else if (hints & 0xF)
        print_decimal(os << "-smmu_63_60:", hints & 0xF);
    if (hints & kForceByFwb)
        os << "-force-by-FWB";
    return os;
}

std::ostream& operator<<(std::ostream& os, const memory_attributes_t& a) { return a.print(os); }


// Works level by level. With kForceByFwb in the stage 2 hints, the stage 2 type replaces the stage
// 1 type and stage 1 serves only as the source of hints; otherwise combine_level weighs the two
// types.
memory_attributes_t combine_stage_memory_attributes(const memory_attributes_t& s1, const memory_attributes_t& s2) {
    memory_attributes_t r;
    if (s2.hints & memory_attributes_t::kForceByFwb) {
        r.outer = is_cacheable(s2.outer) ? with_hints_of(s2.outer, s1.outer) : s2.outer;
        r.inner = is_cacheable(s2.inner) ? with_hints_of(s2.inner, s1.inner) : s2.inner;
    } else {
        r.outer = combine_level(s1.outer, s2.outer, s2.hints & 0xF);
        r.inner = combine_level(s1.inner, s2.inner, s2.hints & 0xF);
    }
    // Has to follow the type merge because it looks at the combined types: two nc results become
    // outer shareable even if both stages said non-shareable.
    r.shareability = forces_outer_shareable(r.inner, r.outer) ? ACE::OuterShareable
                                                              : wider(s1.shareability, s2.shareability);
    r.non_secure = s2.non_secure;
    r.permission = s1.permission;
    // merge_memory_attributes_into_bus_attributes reads the hints again, so stage 2 bits left here
    // would apply the override a second time.
    r.hints = 0;
    return r;
}


// Updates word in place. The types and domain bits are read from it before
// combine_memory_attribute_flags runs, since that call receives the word by reference.
void merge_memory_attributes_into_bus_attributes(const memory_attributes_t& a, uint32_t& word, bool is_read) {
    const decoded_t d = decode_types(word);
    memory_attributes_t r;
    const bool fwb = a.hints & memory_attributes_t::kForceByFwb;
    r.inner = combine_full_attr(d.inner, a.inner, a.hints & 0xF, fwb);
    r.outer = combine_full_attr(d.outer, a.outer, a.hints & 0xF, fwb);
    const ACE::adomain_t word_domain = is_device(d.inner) ? ACE::OuterShareable : ACE::adomain_t((word >> 8) & 3);
    r.shareability = forces_outer_shareable(r.inner, r.outer) ? ACE::OuterShareable : wider(a.shareability, word_domain);
    r.non_secure = a.non_secure;
    r.permission = 0;  // the word keeps its privileged and instruction bits
    combine_memory_attribute_flags(r, word, is_read);
}

// Splits at commas, trims each piece and looks up its code. Blank text gives an empty list and no
// error, but an empty piece is a failure, so "nc," and "nc,,so" both fail. A null err drops the
// messages; the returned list still shows the failure.
std::vector<full_attr_t> parse_memory_type_list(const std::string& text, const std::string& prefix,
                                                std::ostream* err) {
    std::vector<full_attr_t> list;
    if (trimmed(text).empty())
        return list;
    bool failed = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string piece = trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        full_attr_t code;
        if (lookup_name(piece, code)) {
            list.push_back(code);
        } else {
            if (err)
                *err << (failed ? ", '" : prefix + "Failed to parse memory type(s): '") << piece << "'";
            failed = true;
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (failed) {
        // FAULT goes behind the codes that did parse, so checking the last element is enough to
        // detect a failure.
        list.push_back(memory_type::FAULT);
        if (err) {
            *err << "\n" << prefix << "Acceptable memory types are: ";
            for (std::size_t i = 0; i < sizeof(k_acceptable) / sizeof(k_acceptable[0]); ++i)
                *err << (i ? ", " : "") << k_acceptable[i];
        }
    }
    return list;
}

bool memory_type_in_list(full_attr_t inner, full_attr_t outer, const std::vector<full_attr_t>& list,
                         bool same_required) {
    auto has = [&](full_attr_t c) { return std::find(list.begin(), list.end(), c) != list.end(); };
    if (list.empty() || !has(inner))
        return false;
    return same_required ? outer == inner : has(outer);
}

full_attr_t walk_cacheability_to_full_attr(uint32_t rgn) {
    static const full_attr_t table[4] = {nc, rawaWB, raWT, raWB};
    return table[rgn & 3];
}

ACE::adomain_t sh_encoding_to_domain(uint32_t sh) {
    static const ACE::adomain_t table[4] = {ACE::NonShareable, ACE::System, ACE::OuterShareable, ACE::InnerShareable};
    return table[sh & 3];
}

// Bits 3:2 give the outer level and bits 1:0 the inner, with 1 for nc, 2 for WT and 3 for WB; 6 is
// thus outer nc, inner naWT. When bits 3:2 are zero, bits 1:0 pick a Device type. On false the
// outputs are not written.
bool memattr_to_full_attr(uint32_t memattr, full_attr_t& inner, full_attr_t& outer) {
    struct pair_t {
        full_attr_t inner, outer;
    };
    static const pair_t table[16] = {
        {nGnRnE, nGnRnE}, {nGnRE, nGnRE}, {nGRE, nGRE},   {GRE, GRE},       {UNPRED, UNPRED}, {nc, nc},
        {naWT, nc},       {naWB, nc},     {UNPRED, UNPRED}, {nc, naWT},     {naWT, naWT},     {naWB, naWT},
        {UNPRED, UNPRED}, {nc, naWB},     {naWT, naWB},   {naWB, naWB},
    };
    const pair_t& p = table[memattr & 0xF];
    if (p.inner == UNPRED)
        return false;
    inner = p.inner;
    outer = p.outer;
    return true;
}

// ---- walk attributes ----

void MemoryAttributeImpDefPageWalkAttributes::normal_non_cacheable_rule(memory_attributes_t& a, ACE::adomain_t domain,
                                                                        uint8_t& unpredictable, bool non_secure) {
    // The flag is raised only when the domain had to change. The test is for nc exactly, so Device
    // or nc_nb pairs keep the domain they came with.
    if (a.inner == nc && a.outer == nc && domain != ACE::OuterShareable) {
        domain = ACE::OuterShareable;
        unpredictable |= kUnpredictableShareabilityForINcONc;
    }
    a.shareability = domain;
    a.non_secure = non_secure;
}

void MemoryAttributeImpDefPageWalkAttributes::walk_attributes(memory_attributes_t& a, uint8_t& unpredictable,
                                                                     uint32_t sh, uint32_t orgn, uint32_t irgn,
                                                                     bool non_secure) {
    a.inner = memory_type_of_region(irgn);
    a.outer = memory_type_of_region(orgn);
    ACE::adomain_t domain;
    // SH value 1 is reserved, so the domain is asked for and the event recorded. The rule applied
    // at the end may still replace that domain.
    if ((sh & 3) == 1) {
        domain = shareability_for_reserved_sh();
        unpredictable |= kUnpredictableSh10;
    } else {
        domain = domain_of_sh10_encoding(sh);
    }
    normal_non_cacheable_rule(a, domain, unpredictable, non_secure);
}

void MemoryAttributeImpDefPageWalkAttributes::long32_stage2_walk_attributes(uint32_t vtcr, memory_attributes_t& a,
                                                                          uint8_t& unpredictable) {
    walk_attributes(a, unpredictable, (vtcr >> 12) & 3, (vtcr >> 10) & 3, (vtcr >> 8) & 3, true);
}

void MemoryAttributeImpDefPageWalkAttributes::short_walk_attributes(bool split, bool non_secure,
                                                                                uint32_t ttbr, memory_attributes_t& a,
                                                                                uint8_t& unpredictable) {
    const bool c = ttbr & 1, s = (ttbr >> 1) & 1, nos = (ttbr >> 5) & 1;
    a.outer = memory_type_of_region((ttbr >> 3) & 3);
    ACE::adomain_t domain;
    if (split) {
        // Bit 0 is the high bit of the inner region number and bit 6 the low one: 0x40 gives
        // region 1, 0x41 gives 3.
        a.inner = memory_type_of_region((ttbr & 1) * 2 + ((ttbr >> 6) & 1));
        domain = !s ? ACE::NonShareable : (nos ? ACE::InnerShareable : ACE::OuterShareable);
    } else if (c) {
        a.inner = inner_type_for_cacheable_walk();
        domain = s ? shareability_for_shareable_walk() : ACE::NonShareable;
    } else {
        // This path sets the shareability itself and returns before normal_non_cacheable_rule, so
        // S is ignored and no unpredictable flag is raised.
        a.inner = nc;
        a.shareability = ((ttbr >> 3) & 3) == 0 ? ACE::OuterShareable : ACE::NonShareable;
        a.non_secure = non_secure;
        return;
    }
    normal_non_cacheable_rule(a, domain, unpredictable, non_secure);
}

} // namespace SMMU

namespace SMMUv3TestEngine {

bool attributes_halfword_is_illegal(uint16_t halfword) {
    const uint32_t outer = (halfword >> 4) & 0xF, inner = halfword & 0xF;
    if (outer == 0)
        return false;
    if (outer == 1)
        return (inner & 8) && !(inner & 4);
    // The mask 0x3333 holds the nibble values whose bit 1 is clear, so both nibbles need bit 1 set
    // here: 0xFF is legal and 0x44 is not.
    return (((1u << inner) | (1u << outer)) & 0x3333u) != 0;
}

} // namespace SMMUv3TestEngine
