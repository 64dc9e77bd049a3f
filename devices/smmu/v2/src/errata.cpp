/*
 * Turns a list of erratum names into switches and prints the ones that are on. choose() runs
 * parse() and throws if a name is unknown, while name_of() supplies the spelling that matching and
 * printing share.
 */
#include "smmuv2/errata.h"

#include <ostream>
#include <sstream>
#include <stdexcept>

namespace SMMU {

// Entries follow the order of erratum_t; a value left without a name here would be a null pointer
// that parse() compares with a std::string.
const char* rtl_bug_list_t::name_of(erratum_t e) {
    static const char* const names[erratum_count] = {
        "gfsynr0_ns_bits", "nsgfsynr1_bits_30_16", "gfsr_pf_recorded", "downstream_abort_ignores_gfre", "listed_only",
    };
    return e < erratum_count ? names[e] : "";
}

// True means failure. Known names stay switched on even if another is unknown, and a repeated name
// changes nothing.
bool rtl_bug_list_t::parse(const std::vector<std::string>& names, std::ostream& messages) {
    bool unknown = false;
    for (const std::string& name : names) {
        bool found = false;
        for (unsigned e = 0; e < erratum_count; ++e) {
            if (name == name_of(erratum_t(e))) {
                switches_[e] = true;
                found = true;
                break;
            }
        }
        if (!found) {
            messages << "'" << name << "' not recognised as a bug!\n";
            unknown = true;
        }
    }
    return unknown;
}

void rtl_bug_list_t::choose(const std::vector<std::string>& names) {
    if (names.empty())
        return;
    std::ostringstream messages;
    if (parse(names, messages))
        throw std::runtime_error("SMMU understand bug list:-\n" + messages.str());
}

std::ostream& rtl_bug_list_t::print(std::ostream& os) const {
    const char* separator = "";
    for (unsigned e = 0; e < erratum_count; ++e) {
        if (!switches_[e])
            continue;
        os << separator << name_of(erratum_t(e));
        separator = ", ";
    }
    return os;
}

}  // namespace SMMU
