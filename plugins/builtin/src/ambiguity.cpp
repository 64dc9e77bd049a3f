/*
 * Sorts the parsed CPI definitions from least to most specific and rejects a set in which two
 * rival values could apply to one CPU and instruction set. SpecificityLevel() ranks an entry by
 * what it names, and the checks pair level 1 (CPU named) with level 2 (instruction set named),
 * since neither is narrower than the other. Such a pair is accepted when a level 3 entry names
 * both. Conflicts go to std::cerr, and the result tells the caller whether the store is usable.
 */
#include <algorithm>
#include <iostream>

#include "cpiperclass/definition_store.h"

namespace CPIPerClass {

// An instruction set weighs 2 and a CPU type 1, so the four combinations get distinct levels: any
// set with a named CPU is 0 + 1 = 1, a named set with "*" is 2 + 0 = 2.
int SpecificityLevel(EnumInstructSet iset, const std::string& cpuType) {
    return (iset == Utils::AnyInstructSet ? 0 : 2) + (cpuType == "*" ? 0 : 1);
}

namespace {

template <class T>
void sortByLevel(std::vector<T>& v) {
    // Stable, so entries of equal level keep the order they were added in.
    std::stable_sort(v.begin(), v.end(), [](const T& a, const T& b) {
        return SpecificityLevel(a.iset, a.cpuType) < SpecificityLevel(b.iset, b.cpuType);
    });
}

} // namespace

bool CpiDefinitionStore::SortAndCheckAmbiguity() {
    sortByLevel(defaults);
    sortByLevel(cpis);
    const DefaultCpi* reference = nullptr;
    for (const DefaultCpi& d : defaults) {
        if (SpecificityLevel(d.iset, d.cpuType) != 0) continue;
        // Repeated catch-all defaults are tolerated as long as their values equal the first one.
        if (!reference) {
            reference = &d;
        } else if (!(d.cpi == reference->cpi)) {
            std::cerr << "Error: More than one default CPI matching any ISet with any CPU Typename." << std::endl;
            return false;
        }
    }
    bool failed = false;
    for (const DefaultCpi& x : defaults) {
        if (SpecificityLevel(x.iset, x.cpuType) != 1) continue;
        for (const DefaultCpi& p : defaults) {
            if (SpecificityLevel(p.iset, p.cpuType) != 2) continue;
            // x names a CPU and p an instruction set, so a match here is a level 3 entry that
            // decides the case.
            const bool settled = std::any_of(defaults.begin(), defaults.end(), [&](const DefaultCpi& d) {
                return d.iset == p.iset && d.cpuType == x.cpuType;
            });
            if (!settled) {
                std::cerr << "ERROR: Two defaults for CPI that could apply for CPU \"" << x.cpuType
                          << "\" with the instruction set as " << Utils::InstructSetName(p.iset) << std::endl;
                failed = true;
            }
        }
    }
    for (const CpiAssignment& p : cpis) {
        if (SpecificityLevel(p.iset, p.cpuType) != 1) continue;
        for (const CpiAssignment& q : cpis) {
            // Values of different classes cannot clash, so pairs are compared within one name.
            if (SpecificityLevel(q.iset, q.cpuType) != 2 || q.name != p.name) continue;
            const bool settled = std::any_of(cpis.begin(), cpis.end(), [&](const CpiAssignment& c) {
                return c.iset == q.iset && c.cpuType == p.cpuType && c.name == p.name;
            });
            if (!settled) {
                std::cerr << "ERROR: Two CPI values for Class \"" << p.name << "\" that could apply for CPU \""
                          << p.cpuType << "\" with the instruction set as \"" << Utils::InstructSetName(q.iset)
                          << "\"" << std::endl;
                // Noted rather than returned, so that one run lists the remaining conflicts too.
                failed = true;
            }
        }
    }
    if (failed) {
        std::cerr << "ERROR: Ambiguity found in the CPI Per Class file. Cases Listed above." << std::endl;
        return false;
    }
    return true;
}

} // namespace CPIPerClass
