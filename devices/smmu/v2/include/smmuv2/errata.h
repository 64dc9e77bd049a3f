// The hardware defects the SMMUv2 model can reproduce, each a switch that starts off. The
// product names the ones it wants (imp_def_if::erratum_names); the register file and the
// downstream-access handling consult them.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "smmuv2/printers.h"

namespace SMMU {

class rtl_bug_list_t : public print_t {
public:
    enum erratum_t : unsigned {
        // SMMU_GFSYNR0 keeps bits 4 and 5 (NS state and NS attribute); off, or kind 8, holds them 0.
        show_nsgfsynr0_security_bits = 0,
        // Reads and writes of SMMU_NSGFSYNR1 treat bits 30:16 as the defect did.
        hide_nsgfsynr1_ssd_index = 1,
        // The non-secure SMMU_GFSR takes bit 7 (PF); off, it is held 0.
        keep_nsgfsr_bit7 = 2,
        // A downstream abort of a translated access stays an abort although GFRE is 0.
        erratum_abort_despite_gfre = 3,
        // Listed only.
        erratum_listed_only = 4,
        erratum_count = 5,
    };

    // The one accepted name of each switch, matched exactly.
    static const char* name_of(erratum_t e);

    // Turns on the switch of each recognised name; an unknown one gets the line
    // "'<name>' not recognised as a bug!" on `messages`. True when a name was not recognised.
    bool parse(const std::vector<std::string>& names, std::ostream& messages);
    // Chooses the switches from the product's list; an unknown name throws std::runtime_error
    // with "SMMU understand bug list:-\n" and the lines of parse.
    void choose(const std::vector<std::string>& names);

    bool on(erratum_t e) const { return e < erratum_count && switches_[e]; }

    // The names of the switches that are on, in switch order, joined by ", ".
    std::ostream& print(std::ostream& os) const override;

private:
    bool switches_[erratum_count] = {false, false, false, false, false};
};

}  // namespace SMMU
