/*
 * Holds the checked definitions of a per-instruction cost model: encoding classes, groups,
 * mix-ins, CPI values, defaults and CPU types. The Define calls turn instruction set names into
 * enum values; for classes, groups and mix-ins they then go through the matching Add calls, which
 * carry the checks and also serve merged and mixed entries. Classes, groups and mix-ins share one
 * list of names, so a name used by one kind is taken for the others within a compatible scope. A
 * CPU type has to be defined before an entry refers to it. A refused entry returns false and is
 * not stored.
 */
#include "cpiperclass/definition_store.h"

#include <algorithm>
#include <iostream>

namespace CPIPerClass {

namespace {

// MaxInstructSet is the failure value here, and out is overwritten even then. Nothing is printed,
// so a caller that returns false on this leaves the message to its own caller.
bool parsed(const std::string& name, EnumInstructSet& out) {
    out = Utils::ParseInstructSet(name);
    return out != Utils::MaxInstructSet;
}

void refuse(const std::string& text) { std::cerr << text << std::endl; }

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Order does not matter: each stored pair is searched for in the other list, so {p, q} equals {q,
// p}.
bool sameProhibited(const std::vector<ProhibitedPair>& stored, const std::vector<ProhibitedPair>& added) {
    if (stored.size() != added.size()) return false;
    for (const ProhibitedPair& p : stored)
        if (std::find(added.begin(), added.end(), p) == added.end()) return false;
    return true;
}

} // namespace

const std::vector<std::string>& BuiltinCpuTypes() {
    // Built once on the first call and returned by reference. The wildcard "*" is not in the list;
    // IsKnownCpuType handles it separately.
    static const std::vector<std::string> types = {
        // the stand-in cores
        "QEV_Trevik-M7", "QEVTobrunx2CT", "IRX470", "IRX_290", "v8ECT_Component",
        // the rest of the product line
        "QEV_Trevik-M3", "QEV_Trevik-M4", "QEV_Trevik-M33", "QEV_Trevik-R5", "QEV_Trevik-R52",
        "QEVTobrunx1CT", "QEVTobrunx4CT", "IRX_190", "IRX_390", "IRX480",
        "IRX520", "IRX720", "v7ECT_Component", "v9ECT_Component", "QEV_Selvane-A55",
    };
    return types;
}

// Two scopes are compatible when some instruction set and CPU type could fall under both. The
// relation is not transitive: IRX470 and IRX480 are each compatible with "*" but not with one
// another, so entries cannot be sorted into disjoint scopes by it.
bool Compatible(EnumInstructSet a, const std::string& cpuA, EnumInstructSet b, const std::string& cpuB) {
    const bool isets = a == b || a == Utils::AnyInstructSet || b == Utils::AnyInstructSet;
    const bool cpus = cpuA == cpuB || cpuA == "*" || cpuB == "*";
    return isets && cpus;
}

// Prints the refusal itself, so callers just return false. User types are found only once
// DefineCpuType or a merge has stored them, which makes the order of lines in a file matter.
bool CpiDefinitionStore::IsKnownCpuType(const std::string& name) const {
    if (name == "*") return true;
    for (const std::string& t : BuiltinCpuTypes())
        if (t == name) return true;
    for (const CpuTypeDefinition& t : cpuTypes)
        if (t.name == name) return true;
    refuse("Unknown Cpu Type: '" + name + "' (Any user defined CPU Types must be defined before use)");
    return false;
}

bool CpiDefinitionStore::AddDefault(const std::string& iset, const std::string& cpuType, double cpi) {
    EnumInstructSet s;
    if (!parsed(iset, s) || !IsKnownCpuType(cpuType)) return false;
    defaults.push_back({s, cpuType, cpi});
    return true;
}

// The name is not looked up among the classes or groups, so a CPI may be given before the class it
// refers to. Repeated entries are all kept, in the order they arrive.
bool CpiDefinitionStore::DefineCpi(const std::string& name, const std::string& iset, const std::string& cpuType,
                                   double cpi) {
    EnumInstructSet s;
    if (!parsed(iset, s) || !IsKnownCpuType(cpuType)) return false;
    cpis.push_back({name, s, cpuType, cpi});
    return true;
}

bool CpiDefinitionStore::DefineClass(const std::string& name, uint32_t mask, uint32_t value,
                                     const std::vector<ProhibitedPair>& prohibited, const std::string& iset,
                                     const std::string& cpuType, bool explicitDefinition, int size) {
    ClassDefinition c;
    if (!parsed(iset, c.iset)) return false;
    c.name = name;
    c.mask = mask;
    c.value = value;
    c.prohibited = prohibited;
    c.cpuType = cpuType;
    c.explicitDefinition = explicitDefinition;
    c.size = size;
    // Checks on the encoding belong in AddClass, since mixed and included classes enter there
    // without passing through here.
    return AddClass(c);
}

bool CpiDefinitionStore::AddClass(const ClassDefinition& c) {
    if (!IsKnownCpuType(c.cpuType)) return false;
    // Each bit set in the value must be covered by the mask: value 0x13 with mask 0xF0 leaves 0x10
    // and is refused.
    if ((c.value & c.mask) != c.value) {
        refuse("ERROR: The Value isn't masked by the Mask");
        return false;
    }
    for (const ProhibitedPair& p : c.prohibited) {
        if ((p.value & p.mask) != p.value) {
            refuse("ERROR: The prohibited value isn't masked by the prohibited mask");
            return false;
        }
        // A bit already fixed by the class mask may not appear in a prohibited mask as well;
        // mixed() clears such bits before it calls AddClass.
        if ((c.mask & p.mask) != 0) {
            refuse("ERROR: The Value Mask and Prohibited Mask have bits in common.");
            return false;
        }
    }
    if (!IsNameFree(c.name, c.iset, c.cpuType)) {
        refuse("ERROR: The same name " + quoted(c.name) + " is used within the same instruction set and CPU type.");
        return false;
    }
    // The same encoding under another name is refused only in a compatible scope; two different
    // instruction sets may reuse a mask and value.
    for (const ClassDefinition& s : classes) {
        if (Compatible(s.iset, s.cpuType, c.iset, c.cpuType) && s.mask == c.mask && s.value == c.value &&
            sameProhibited(s.prohibited, c.prohibited)) {
            refuse("Error: Instruction class " + quoted(c.name) + " has the same encoding as " + quoted(s.name) +
                   " for the same instruction set and cpu type.");
            return false;
        }
    }
    // Both lists grow together and only after every check, so IsNameFree sees exactly the classes
    // that were accepted.
    classes.push_back(c);
    names.push_back({c.name, c.iset, c.cpuType});
    return true;
}

// Members and mix names are stored as given, without a lookup, so a group can name classes that
// are defined further down.
bool CpiDefinitionStore::DefineGroup(const std::string& name, const std::vector<std::string>& members,
                                     const std::string& iset, const std::string& cpuType,
                                     const std::vector<std::string>& mix) {
    GroupDefinition g;
    if (!parsed(iset, g.iset)) return false;
    g.name = name;
    g.classes = members;
    g.mix = mix;
    g.cpuType = cpuType;
    return AddGroup(g);
}

bool CpiDefinitionStore::AddGroup(const GroupDefinition& g) {
    if (!IsKnownCpuType(g.cpuType)) return false;
    if (!IsNameFree(g.name, g.iset, g.cpuType)) {
        refuse("ERROR: The same name " + quoted(g.name) + " is used within the same instruction set and CPU type.");
        return false;
    }
    groups.push_back(g);
    names.push_back({g.name, g.iset, g.cpuType});
    return true;
}

bool CpiDefinitionStore::DefineMixIn(const std::string& name, uint32_t mask, uint32_t value,
                                     const std::string& suffix) {
    // The braces list the suffix second, unlike the parameters. Mask and value are both integers,
    // so swapping them would still compile.
    return AddMixIn({name, suffix, mask, value});
}

bool CpiDefinitionStore::AddMixIn(const MixInDefinition& m) {
    // A mix-in has no scope of its own. Testing with the two wildcards makes its name clash with
    // an equal name in any instruction set or CPU type.
    if (!IsNameFree(m.name, Utils::AnyInstructSet, "*")) {
        refuse("ERROR: The same name " + quoted(m.name) + " is used for a Mix-In as already exists.");
        return false;
    }
    if ((m.value & m.mask) != m.value) {
        refuse("ERROR: The Value isn't masked by the Mask");
        return false;
    }
    mixIns.push_back(m);
    names.push_back({m.name, Utils::AnyInstructSet, "*"});
    return true;
}

bool CpiDefinitionStore::MapCpu(const std::string& pattern, const std::string& cpuType) {
    if (!IsKnownCpuType(cpuType)) return false;
    // IsKnownCpuType accepts "*", so the wildcard needs its own test here.
    if (cpuType == "*") {
        refuse("ERROR: Nonsense to MapCPU to * (any) CPU");
        return false;
    }
    cpuMappings.push_back({pattern, cpuType});
    return true;
}

bool CpiDefinitionStore::DefineCpuType(const std::string& name, const std::vector<std::string>& isets) {
    CpuTypeDefinition t;
    t.name = name;
    for (const std::string& s : isets) {
        EnumInstructSet v;
        if (!parsed(s, v)) return false;
        t.isets.push_back(v);
    }
    // Reached only when every instruction set name has parsed, so a type is never stored with part
    // of its list.
    cpuTypes.push_back(t);
    return true;
}

bool CpiDefinitionStore::IsNameFree(const std::string& name, EnumInstructSet iset, const std::string& cpuType) const {
    for (const DefinitionName& n : names)
        if (n.name == name && Compatible(n.iset, n.cpuType, iset, cpuType)) return false;
    return true;
}

// Returns a copy of the first match in storage order and leaves out untouched when there is none.
// A wildcard search can match several: with a name stored for IRX470 and again for IRX480, "*"
// yields whichever came first.
bool CpiDefinitionStore::FindClass(const std::string& name, EnumInstructSet iset, const std::string& cpuType,
                                   ClassDefinition& out) const {
    for (const ClassDefinition& c : classes)
        if (c.name == name && Compatible(c.iset, c.cpuType, iset, cpuType)) {
            out = c;
            return true;
        }
    return false;
}

bool CpiDefinitionStore::FindGroup(const std::string& name, EnumInstructSet iset, const std::string& cpuType,
                                   GroupDefinition& out) const {
    for (const GroupDefinition& g : groups)
        if (g.name == name && Compatible(g.iset, g.cpuType, iset, cpuType)) {
            out = g;
            return true;
        }
    return false;
}

bool CpiDefinitionStore::MergeIncluded(const CpiDefinitionStore& included) {
    // CPU types go first because AddClass and AddGroup check their CPU type against this list.
    cpuTypes.insert(cpuTypes.end(), included.cpuTypes.begin(), included.cpuTypes.end());
    defaults.insert(defaults.end(), included.defaults.begin(), included.defaults.end());
    // Going through the Add calls repeats the name and encoding checks against this store and
    // fills its name list. On a clash the entries already merged stay, so the caller has to give
    // up on the store.
    for (const ClassDefinition& c : included.classes)
        if (!AddClass(c)) return false;
    for (const GroupDefinition& g : included.groups)
        if (!AddGroup(g)) return false;
    for (const MixInDefinition& m : included.mixIns)
        if (!AddMixIn(m)) return false;
    cpis.insert(cpis.end(), included.cpis.begin(), included.cpis.end());
    cpuMappings.insert(cpuMappings.end(), included.cpuMappings.begin(), included.cpuMappings.end());
    return true;
}

} // namespace CPIPerClass
