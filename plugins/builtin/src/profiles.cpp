#include "cpiperclass/profiles.h"

#include <algorithm>
#include <iostream>

namespace CPIPerClass {

namespace {

std::string setName(int iset) { return Utils::InstructSetName(iset); }

} // namespace

CpuProfileSet::CpuProfileSet() : defaultProfile("Default QEV Core") { defaultProfile.SetDefaultCpi(5, 1.0); }

CoreProfile& CpuProfileSet::FindOrCreateProfile(const std::string& cpuType) {
    for (CoreProfile& p : profiles)
        if (p.name == cpuType) return p;
    profiles.emplace_back(defaultProfile, cpuType);
    return profiles.back();
}

bool IsNotGroupAssignment(const CpiAssignment& a, const CpiDefinitionStore& store) {
    GroupDefinition g;
    return !store.FindGroup(a.name, a.iset, a.cpuType, g);
}

bool CpuProfileSet::Build(const CpiDefinitionStore& store) {
    for (const DefaultCpi& d : store.defaults) {
        if (d.cpuType == "*") {
            defaultProfile.SetDefaultCpi(d.iset, d.cpi);
            for (CoreProfile& p : profiles) p.SetDefaultCpi(d.iset, d.cpi);
        } else {
            FindOrCreateProfile(d.cpuType).SetDefaultCpi(d.iset, d.cpi);
        }
    }
    std::vector<CpiAssignment> assignments = store.cpis;
    std::stable_partition(assignments.begin(), assignments.end(),
                          [&](const CpiAssignment& a) { return IsNotGroupAssignment(a, store); });
    const auto split = std::find_if(assignments.begin(), assignments.end(),
                                    [&](const CpiAssignment& a) { return !IsNotGroupAssignment(a, store); });
    for (auto it = assignments.begin(); it != assignments.end(); ++it) {
        const bool group = it >= split;
        std::vector<CoreProfile*> targets;
        if (it->cpuType == "*") {
            targets.push_back(&defaultProfile);
            for (CoreProfile& p : profiles) targets.push_back(&p);
        } else {
            targets.push_back(&FindOrCreateProfile(it->cpuType));
        }
        for (CoreProfile* p : targets) {
            std::vector<int> sets;
            if (it->iset == Utils::AnyInstructSet)
                sets = {0, 1, 2, 3};
            else
                sets = {it->iset};
            for (int s : sets)
                if (!(group ? AddGroupCpi(*p, *it, s, store) : AddClassCpi(*p, *it, s, store))) return false;
        }
    }
    defaultProfile.SortEntries();
    for (CoreProfile& p : profiles) p.SortEntries();
    bool ok = defaultProfile.CheckSizes();
    for (const CoreProfile& p : profiles) ok = p.CheckSizes() && ok;
    if (ok) {
        ok = CheckClassOpcodes(defaultProfile, store);
        for (const CoreProfile& p : profiles) ok = CheckClassOpcodes(p, store) && ok;
    }
    if (!ok) return false;
    mappings.insert(mappings.end(), store.cpuMappings.begin(), store.cpuMappings.end());
    return true;
}

bool CpuProfileSet::AddClassCpi(CoreProfile& p, const CpiAssignment& a, int iset, const CpiDefinitionStore& store) {
    ClassDefinition c;
    if (!store.FindClass(a.name, static_cast<EnumInstructSet>(iset), p.name, c)) {
        std::cerr << "ERROR: Instruction Class or Group '" << a.name << "' has no definition, when Instruction Set is '"
                  << setName(iset) << "' and the CPU Type is '" << p.name << "'." << std::endl;
        return false;
    }
    p.AddEntry(iset, c.mask, c.value, c.prohibited, a.name, a.cpi, c.size);
    return true;
}

bool CpuProfileSet::AddGroupCpi(CoreProfile& p, const CpiAssignment& a, int iset, const CpiDefinitionStore& store) {
    std::vector<std::string> classes;
    if (!ExpandGroup(a.name, iset, p.name, store, classes)) {
        std::cerr << "ERROR: Instruction Group '" << a.name << "' could not be expanded, Instruction Set is '"
                  << setName(iset) << "' and the CPU Type is '" << p.name << "'." << std::endl;
        return false;
    }
    for (const std::string& name : classes) {
        ClassDefinition c;
        if (!store.FindClass(name, static_cast<EnumInstructSet>(iset), p.name, c)) {
            std::cerr << "ERROR: Instruction Class '" << name << "' has no definition, when Instruction Set is '"
                      << setName(iset) << "' and the CPU Type is '" << p.name << "'." << std::endl;
            return false;
        }
        if (!p.HasEntry(iset, c)) p.AddEntry(iset, c.mask, c.value, c.prohibited, name, a.cpi, c.size);
    }
    return true;
}

bool CpuProfileSet::ExpandGroup(const std::string& name, int iset, const std::string& cpuType,
                                const CpiDefinitionStore& store, std::vector<std::string>& out) {
    GroupDefinition g;
    if (!store.FindGroup(name, static_cast<EnumInstructSet>(iset), cpuType, g)) {
        std::cerr << "ERROR: Couldn't find definition for group named:" << name << std::endl;
        return false;
    }
    std::vector<std::string> path{name};
    return ExpandGroupMembers(g.classes, iset, cpuType, path, 0, out, store);
}

bool CpuProfileSet::ExpandGroupMembers(const std::vector<std::string>& members, int iset, const std::string& cpuType,
                                       std::vector<std::string>& path, int depth, std::vector<std::string>& out,
                                       const CpiDefinitionStore& store) {
    if (depth > kMaxGroupDepth) {
        std::string chain;
        for (size_t i = 0; i < path.size(); ++i) chain += (i ? " contains " : "") + path[i];
        std::cerr << "ERROR: Aparently endless group indirection detected: " << chain << std::endl;
        return false;
    }
    for (const std::string& m : members) {
        GroupDefinition g;
        if (!store.FindGroup(m, static_cast<EnumInstructSet>(iset), cpuType, g)) {
            out.push_back(m);
            continue;
        }
        if (std::find(path.begin(), path.end(), m) != path.end()) {
            std::string chain;
            for (const std::string& n : path) chain += n + " contains ";
            std::cerr << "ERROR: Circular dependency detected: " << chain << m << std::endl;
            return false;
        }
        path.push_back(m);
        const bool ok = ExpandGroupMembers(g.classes, iset, cpuType, path, depth + 1, out, store);
        path.pop_back();
        if (!ok) return false;
    }
    return true;
}

namespace {

// One scan from the left, each segment taken at its first occurrence and never tried later, so
// "a*b" matches "ab" and "axxb" but not "abxb".
bool matchesInstance(const std::string& pattern, const std::string& name) {
    size_t star = pattern.find('*');
    if (star == std::string::npos) return pattern == name;
    if (name.compare(0, star, pattern, 0, star) != 0) return false;
    size_t pos = star;
    while (star != std::string::npos) {
        const size_t begin = star + 1;
        star = pattern.find('*', begin);
        const std::string segment = pattern.substr(begin, star == std::string::npos ? std::string::npos : star - begin);
        const size_t at = name.find(segment, pos);
        if (at == std::string::npos) return false;
        pos = at + segment.size();
    }
    return pattern.back() == '*' || pos == name.size();
}

} // namespace

bool CpuProfileSet::MatchInstance(const std::string& instance, std::string& cpuType) const {
    for (const CpuMapping& m : mappings) {
        if (!matchesInstance(m.pattern, instance)) continue;
        std::cout << "CPIPerClassPlugin:" << instance << " matched " << m.pattern << " (mapped to " << m.cpuType << ")"
                  << std::endl;
        cpuType = m.cpuType;
        return true;
    }
    return false;
}

const CoreProfile& CpuProfileSet::FindProfile(const std::string& cpuType) const {
    for (const CoreProfile& p : profiles)
        if (p.name == cpuType) return p;
    return defaultProfile;
}

namespace {

// The deepest class under the entry that matches, each level's first match taken; a loop, so
// that the handler's every instruction makes no call per level.
inline double deepestCpi(const CpiClassEntry* entry, uint32_t opcode) {
    for (;;) {
        const CpiClassEntry* next = nullptr;
        for (const CpiClassEntry& c : entry->children)
            if (c.Matches(opcode)) {
                next = &c;
                break;
            }
        if (!next) return entry->cpi;
        entry = next;
    }
}

inline double lookupCpi(const CoreProfile& profile, uint32_t opcode, int iset) {
    // Every 32- and 64-bit code instruction is 4 bytes; the others ask the opcode.
    const int size = (iset == Utils::V32 || iset == Utils::V64) ? 4 : Utils::GetInstructionSize(opcode, iset);
    const ISetCpiTable& t = profile.tables[iset];
    for (const CpiClassEntry& e : t.entries)
        if (e.size == size && e.Matches(opcode)) return deepestCpi(&e, opcode);
    return t.defaultCpi;
}

} // namespace

double LookupCpi(const CpiClassEntry& entry, uint32_t opcode) { return deepestCpi(&entry, opcode); }

double LookupCpi(const CoreProfile& profile, uint32_t opcode, int iset) { return lookupCpi(profile, opcode, iset); }

HandlerImplementation::HandlerImplementation(const std::atomic<const CpuProfileSet*>* published, long slot)
    : profile_(nullptr), published_(published), slot_(slot) {
    follow(published->load(std::memory_order_acquire));
}

// Out of line, as `classify`: it runs once for each file loaded.
[[gnu::noinline]] void HandlerImplementation::follow(const CpuProfileSet* set) {
    seen_ = set;
    profile_ = slot_ < 0 ? &set->defaultProfile : &set->profiles[static_cast<size_t>(slot_)];
    for (Remembered& r : remembered_) r = Remembered{};
}

double HandlerImplementation::ComputeCpi(uint32_t opcode, int codeType) {
    if (published_) {
        const CpuProfileSet* set = published_->load(std::memory_order_acquire);
        if (set != seen_) follow(set);
    }
    // A core's loops run the same few opcodes again and again: each slot keeps the last result
    // of an opcode and code type that fell on it.
    if (static_cast<unsigned>(codeType) < kRememberedCodeTypes) {
        const Remembered& r = remembered_[slotOf(opcode, codeType)];
        if (r.tag == tagOf(opcode, codeType)) return r.cpi;
    }
    return classify(opcode, codeType);
}

// Out of line: an answer found in its slot takes no frame.
[[gnu::noinline]] double HandlerImplementation::classify(uint32_t opcode, int codeType) {
    int set;
    switch (codeType) {
    case 0: set = Utils::V32; break;
    case 1: set = Utils::Pinna; break;
    case 3: set = Utils::P2XE; break;
    case 4:
    case 6: set = Utils::V64; break;
    case 2:
        std::cerr << "CPIPerClas plugin doesn't support Borvane Code" << std::endl;
        return 0.0;
    default:
        std::cerr << "Unknown code type passed to ComputeCpi" << std::endl;
        return 0.0;
    }
    const double cpi = lookupCpi(*profile_, opcode, set);
    remembered_[slotOf(opcode, codeType)] = Remembered{tagOf(opcode, codeType), cpi};
    return cpi;
}

} // namespace CPIPerClass
