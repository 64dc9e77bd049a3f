/*
 * Expands the mix lists of groups once a whole file has been read. For each group and mix-in it
 * builds a parallel group whose name carries the mix-in's suffix, with every member class or
 * nested group replaced by its mixed counterpart. Members are looked up in the reader's own store
 * first and then in that of the including file, while results go only into the own store.
 */
#include <algorithm>
#include <iostream>

#include "cpiperclass/parser.h"

namespace CPIPerClass {

namespace {

bool samePairs(const std::vector<ProhibitedPair>& a, const std::vector<ProhibitedPair>& b) {
    if (a.size() != b.size()) return false;
    for (const ProhibitedPair& p : a)
        if (std::find(b.begin(), b.end(), p) == b.end()) return false;
    return true;
}

// Combines both encodings: class 0xF0/0x10 with mix-in 0x0F/0x03 gives mask 0xFF and value 0x13.
// Instruction set, CPU type and size are kept from the class.
ClassDefinition mixed(const ClassDefinition& c, const MixInDefinition& m) {
    ClassDefinition x = c;
    x.name = c.name + "_" + m.suffix;
    x.mask = c.mask | m.mask;
    x.value = c.value | m.value;
    // AddClass refuses a prohibited mask that overlaps the class mask, so bits now fixed by the
    // mix-in are dropped: a pair 0x30F/0x103 mixed with mask 0x0F becomes 0x300/0x100.
    for (ProhibitedPair& p : x.prohibited) {
        p.mask &= ~m.mask;
        p.value &= ~m.mask;
    }
    x.explicitDefinition = false;
    return x;
}

} // namespace

bool CPIPerClassParser::ApplyMixIns(const CpiDefinitionStore* including) {
    // MixGroup appends to store_.groups, which may reallocate it, so the loop runs over a copy.
    // The groups it creates have no mix list and need no visit.
    const std::vector<GroupDefinition> groups = store_.groups;
    for (const GroupDefinition& g : groups) {
        for (const std::string& name : g.mix) {
            auto m = std::find_if(store_.mixIns.begin(), store_.mixIns.end(),
                                  [&](const MixInDefinition& d) { return d.name == name; });
            if (m == store_.mixIns.end()) {
                std::cerr << "ERROR: Unable to find a definition for the Mix type:" << name << std::endl;
                return false;
            }
            const MixInDefinition mix = *m; // the store grows while mixing
            std::vector<std::string> active;
            if (!MixGroup(g, mix, including, active)) return false;
        }
    }
    return true;
}

bool CPIPerClassParser::MixGroup(const GroupDefinition& g, const MixInDefinition& m,
                                 const CpiDefinitionStore* including, std::vector<std::string>& active) {
    CpiDefinitionStore& s = store_;
    const std::string name = g.name + "_" + m.suffix;
    GroupDefinition existing;
    // A nested group reached by two paths is mixed once. Groups merged from an included file keep
    // their mix list, and this also skips them, as their mixed form was merged along.
    if (s.FindGroup(name, g.iset, g.cpuType, existing)) return true;
    // active holds the groups on the current recursion path. The mixed group is stored only after
    // its members, so a cycle gets past the lookup above and would recurse without end if not
    // stopped here.
    if (std::find(active.begin(), active.end(), g.name) != active.end()) {
        std::cerr << "Unable to Mix \"" << m.name << "\" with the Group \"" << g.name << "\" as it contains itself"
                  << std::endl;
        return false;
    }
    active.push_back(g.name);
    std::vector<std::string> members;
    for (const std::string& e : g.classes) {
        ClassDefinition c;
        if (s.FindClass(e, g.iset, g.cpuType, c) || (including && including->FindClass(e, g.iset, g.cpuType, c))) {
            // With no shared mask bits, the two values can be joined by a plain OR.
            if (m.mask & c.mask) {
                std::cerr << "Unable to Mix \"" << m.name << "\" with the Class \"" << c.name
                          << "\" as their Mask|Value conflicit." << std::endl;
                return false;
            }
            const ClassDefinition x = mixed(c, m);
            ClassDefinition e2;
            // The same class may belong to several groups; an equal encoding is reused and only a
            // different one is a conflict.
            if (s.FindClass(x.name, x.iset, x.cpuType, e2)) {
                if (!(e2.mask == x.mask && e2.value == x.value && samePairs(e2.prohibited, x.prohibited))) {
                    std::cerr << "There already exists an Instruction Class \"" << x.name
                              << "\" which conflicts with the Mixed Class formed from Instruction Class \"" << c.name
                              << "\" and MixInType \"" << m.name << "\"" << std::endl;
                    return false;
                }
            } else if (!s.AddClass(x)) {
                std::cerr << "Unable to Mix \"" << m.name << "\" with the Class \"" << c.name
                          << "\" (See above in the error log)" << std::endl;
                return false;
            }
            members.push_back(x.name);
            continue;
        }
        GroupDefinition h;
        if (s.FindGroup(e, g.iset, g.cpuType, h) || (including && including->FindGroup(e, g.iset, g.cpuType, h))) {
            if (!MixGroup(h, m, including, active)) return false;
            members.push_back(h.name + "_" + m.suffix);
            continue;
        }
        std::cerr << "No definition for the group named:\"" << e << "\"" << std::endl;
        return false;
    }
    // Leaving the path lets a sibling refer to this group again without being taken for a cycle.
    active.pop_back();
    GroupDefinition y;
    y.name = name;
    y.classes = members;
    y.iset = g.iset;
    y.cpuType = g.cpuType;
    if (!s.AddGroup(y)) {
        std::cerr << "Unable to Mix \"" << m.name << "\" with the Group \"" << g.name << "\" (See above in the error log)"
                  << std::endl;
        return false;
    }
    return true;
}

} // namespace CPIPerClass
