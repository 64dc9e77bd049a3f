/*
 * Keeps, for each instruction set, a tree of encoding classes in which a child is a narrower class
 * of the same size as its parent, and checks that an opcode leads to one class.
 * CoreProfile::AddEntry() places classes through InsertEntry(), which relies on Contains() and
 * Identical(). CheckOpcodeUnique() walks down the matching branches and counts the deepest
 * matches. CheckClassOpcodes() ties this to the parsed definitions: RepresentativeOpcode() makes a
 * sample opcode for a class, avoiding its prohibited pairs, and the profile is then asked whether
 * that opcode is ambiguous. The trees must therefore be filled before the check runs.
 */
#include "cpiperclass/classification.h"

#include <algorithm>
#include <iostream>

namespace CPIPerClass {

Prohibited::const_iterator FindProhibitedPair(const Prohibited& list, const ProhibitedPair& pair) {
    return std::find(list.begin(), list.end(), pair);
}

// The order of the pairs does not matter here, in contrast to ProhibitedPairsLess().
bool SameProhibitedPairs(const Prohibited& a, const Prohibited& b) {
    if (a.empty()) return b.empty();
    if (a.size() != b.size()) return false;
    for (const ProhibitedPair& p : a)
        if (FindProhibitedPair(b, p) == b.end()) return false;
    return true;
}

// Compares pair by pair, mask before value; a list that is a prefix of the other sorts first.
bool ProhibitedPairsLess(const Prohibited& a, const Prohibited& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const ProhibitedPair& x, const ProhibitedPair& y) {
                                            return x.mask != y.mask ? x.mask < y.mask : x.value < y.value;
                                        });
}

// Tells whether the prohibitions in a leave room for a class with this mask and value. A pair of a
// is cleared if it and some pair of b agree on the smaller of their masks, one mask lying within
// the other. Otherwise the fixed bits must contradict it: with mask 0xF0 and value 0x10, the pair
// 0x30/0x30 is harmless because 0x30 differs from 0x10. A pair that shares no bits with mask
// compares 0 with 0 and so blocks.
bool ProhibitionsCovered(const Prohibited& a, uint32_t mask, uint32_t value, const Prohibited& b) {
    for (const ProhibitedPair& p : a) {
        bool cleared = false;
        for (const ProhibitedPair& q : b)
            if (((p.mask & ~q.mask) == 0 && (q.value & p.mask) == p.value) ||
                ((q.mask & ~p.mask) == 0 && (p.value & q.mask) == q.value))
                cleared = true;
        if (!cleared && (p.value & p.mask & mask) == (value & p.mask & mask)) return false;
    }
    return true;
}

namespace {

// A prohibited pair seen from the shared bits of its cluster: the bits it fixes, and their values.
struct Cube {
    uint32_t mask, value;
};

// The cubes that remain once `bit` is fixed to `value` (0 or the bit), with that bit taken out.
std::vector<Cube> fix(const std::vector<Cube>& cubes, uint32_t bit, uint32_t value) {
    std::vector<Cube> out;
    out.reserve(cubes.size());
    for (const Cube& c : cubes) {
        if ((c.mask & bit) && (c.value & bit) != value) continue; // cannot match any more
        // Taking the bit out shrinks the masks, which is what lets covered() reach a mask of 0 and
        // stop.
        out.push_back({c.mask & ~bit, c.value & ~bit});
    }
    return out;
}

// Whether every word of the free bits matches a cube. Splits on the bit most cubes fix, so that
// pairs that cover everything between them are seen at once, not word by word.
bool covered(const std::vector<Cube>& cubes) {
    if (cubes.empty()) return false;
    int counts[32] = {};
    for (const Cube& c : cubes) {
        // A cube with no fixed bits left matches whatever the free bits are. For the cubes 1/0 and
        // 1/1, splitting on bit 0 leaves such a cube on both sides, so together they cover
        // everything.
        if (c.mask == 0) return true;
        for (uint32_t m = c.mask; m; m &= m - 1) ++counts[__builtin_ctz(m)];
    }
    // No mask is 0 at this point, so the chosen bit is fixed by at least one cube and the
    // recursion makes progress. Ties go to the lowest bit.
    const int bit = int(std::max_element(counts, counts + 32) - counts);
    return covered(fix(cubes, 1u << bit, 0)) && covered(fix(cubes, 1u << bit, 1u << bit));
}

} // namespace

// Builds an opcode from c.value that avoids the prohibited pairs, or returns false if some group
// of pairs rules out every choice of its shared bits. After a false result opcode may hold a
// partial value and must not be used.
bool RepresentativeOpcode(const ClassDefinition& c, uint32_t& opcode) {
    const Prohibited& p = c.prohibited;
    bool overlap = false;
    uint32_t seen = 0;
    for (const ProhibitedPair& q : p) {
        if (seen & q.mask) overlap = true;
        seen |= q.mask;
    }
    if (!overlap) {
        opcode = c.value;
        // With disjoint masks each pair can be dodged on its own by inverting its value within its
        // mask: 0xF0/0x30 contributes 0xC0.
        for (const ProhibitedPair& q : p) opcode |= q.mask & ~q.value;
        return true;
    }
    // clusters of pairs linked by shared mask bits
    std::vector<std::vector<ProhibitedPair>> clusters;
    for (const ProhibitedPair& q : p) {
        std::vector<size_t> marked;
        for (size_t i = 0; i < clusters.size(); ++i)
            for (const ProhibitedPair& r : clusters[i])
                if (r.mask & q.mask) {
                    marked.push_back(i);
                    break;
                }
        // A pair that touches no cluster starts one; a pair that touches several joins them, so
        // clusters never share a mask bit and can be solved one by one.
        if (marked.empty()) {
            clusters.push_back({q});
            continue;
        }
        auto& first = clusters[marked[0]];
        // Runs from the highest index down so that an erase does not shift the clusters still to
        // be merged. The reference first stays valid because marked[0] is the lowest index and
        // lies before each erased element.
        for (size_t k = marked.size(); k-- > 1;) {
            first.insert(first.end(), clusters[marked[k]].begin(), clusters[marked[k]].end());
            clusters.erase(clusters.begin() + static_cast<long>(marked[k]));
        }
        first.push_back(q);
    }
    opcode = c.value;
    for (const auto& cluster : clusters) {
        // Collects in more the bits that two or more pairs use. Masks 0x3 and 0x6 give seen 0x7
        // and more 0x2, which leaves 0x5 in once.
        uint32_t seen = 0, more = 0;
        for (const ProhibitedPair& q : cluster) {
            more |= seen & q.mask;
            seen |= q.mask;
        }
        const uint32_t once = seen & ~more;
        uint32_t fixed = 0;
        // A bit in once belongs to a single pair, so setting it against that pair's value defeats
        // the pair without affecting the others.
        for (const ProhibitedPair& q : cluster) fixed |= q.mask & once & ~q.value;
        // Candidates run through the shared bits from 0 up; the lowest one no pair matches is
        // found bit by bit from the top, keeping a bit clear while some word below it is free.
        // Only pairs within the shared bits can match: any other has a bit of its own set
        // against it in `fixed`.
        std::vector<Cube> cubes;
        for (const ProhibitedPair& q : cluster)
            if ((q.mask & ~more) == 0 && (q.value & ~q.mask) == 0) cubes.push_back({q.mask, q.value});
        const bool found = !covered(cubes);
        if (found) {
            uint32_t shared = 0;
            for (uint32_t m = more; m;) {
                const uint32_t bit = 1u << (31 - __builtin_clz(m));
                m &= ~bit;
                // At least one half stays free at each step, since cubes was not covered to begin
                // with. For shared bits 0x3 and the cube 0x2/0x0, clearing bit 1 is covered, so it
                // is set; bit 0 can then stay clear, which gives 0x2.
                std::vector<Cube> clear = fix(cubes, bit, 0);
                if (covered(clear)) {
                    cubes = fix(cubes, bit, bit);
                    shared |= bit;
                } else {
                    cubes.swap(clear);
                }
            }
            opcode |= fixed | shared;
        }
        if (!found) return false;
    }
    return true;
}

// True if q is at least as broad as n: q fixes no bit that n leaves open, and they agree on q's
// bits. Mask 0xF0 with value 0x10 contains mask 0xFF with value 0x12, unless q's prohibitions get
// in the way.
bool Contains(const CpiClassEntry& q, const CpiClassEntry& n) {
    return (q.mask & ~n.mask) == 0 && (n.value & q.mask) == q.value &&
           ProhibitionsCovered(q.prohibited, n.mask, n.value, n.prohibited);
}

// Name, CPI and size play no part in identity.
bool Identical(const CpiClassEntry& q, const CpiClassEntry& n) {
    return q.mask == n.mask && q.value == n.value && SameProhibitedPairs(q.prohibited, n.prohibited);
}

void InsertEntry(Level& level, const CpiClassEntry& n) {
    for (CpiClassEntry& q : level) {
        if (Contains(q, n)) {
            const bool sameEncoding = q.mask == n.mask && q.value == n.value;
            // A narrower class goes down into the first entry that contains it, but only if the
            // sizes match; nesting keeps a tree to one instruction size.
            if (!sameEncoding && q.size == n.size) return InsertEntry(q.children, n);
            if (sameEncoding && !SameProhibitedPairs(q.prohibited, n.prohibited) && q.size == n.size)
                return InsertEntry(q.children, n);
        }
        if (Identical(q, n)) {
            // A repeated class replaces the CPI, so the last insertion wins; the entry's name and
            // children stay.
            q.cpi = n.cpi;
            return;
        }
    }
    // Nothing on this level took n in, so n joins it and adopts the entries of its own size that
    // it contains. The level is rebuilt aside and swapped in, because it is being read during the
    // loop.
    Level fresh{n};
    for (const CpiClassEntry& r : level) {
        if (Contains(fresh[0], r) && !Identical(fresh[0], r) && r.size == n.size)
            InsertEntry(fresh[0].children, r);
        else
            fresh.push_back(r);
    }
    level.swap(fresh);
}

// Descends by the same rule as InsertEntry(): through the first entry that contains n and has its
// size.
bool FindEqualEntry(const Level& level, const CpiClassEntry& n) {
    for (const CpiClassEntry& p : level) {
        if (Identical(p, n)) return true;
        if (Contains(p, n) && p.size == n.size) return FindEqualEntry(p.children, n);
    }
    return false;
}

bool EntryLess(const CpiClassEntry& a, const CpiClassEntry& b) {
    if (a.mask != b.mask) return a.mask < b.mask;
    if (a.value != b.value) return a.value < b.value;
    return ProhibitedPairsLess(a.prohibited, b.prohibited);
}

void SortLevel(Level& level) {
    std::sort(level.begin(), level.end(), EntryLess);
    for (CpiClassEntry& e : level) SortLevel(e.children);
}

bool CpiClassEntry::CheckSize(int rootSize, const std::string& rootName) const {
    if (size != rootSize) {
        std::cerr << "ERROR: Inst \"" << name << "\" has size " << size << " but its root is Inst \"" << rootName
                  << "\" of size " << rootSize << "." << std::endl;
        return false;
    }
    bool ok = true;
    // The call stands before "&& ok" so that later children are still checked and reported after a
    // failure.
    for (const CpiClassEntry& c : children) ok = c.CheckSize(rootSize, rootName) && ok;
    return ok;
}

// Returns how many names it added, which is at least 1. A matching child stands in for its parent:
// with two matching leaf children the result is 2 and the parent's own name is left out.
int CpiClassEntry::CollectDeepestMatches(uint32_t opcode, std::vector<std::string>& names) const {
    int total = 0;
    for (const CpiClassEntry& c : children)
        if (c.Matches(opcode)) total += c.CollectDeepestMatches(opcode, names);
    if (total == 0) {
        names.push_back(name);
        return 1;
    }
    return total;
}

void ReportAmbiguousOpcode(uint32_t opcode, int iset, const std::vector<std::string>& names) {
    char hex[16];
    // Eight hex digits and the terminator fit easily in the buffer.
    std::snprintf(hex, sizeof hex, "%x", opcode);
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) list += (i ? ",\"" : "\"") + names[i] + "\"";
    std::cerr << "ERROR: Instruction with opcode:0x" << hex << " maps to multiple instruction classes"
              << " in instruction set \"" << Utils::InstructSetName(iset) << "\" (" << list << ")" << std::endl;
}

// iset subscripts tables directly, so it has to be the index of one table.
void CoreProfile::AddEntry(int iset, uint32_t mask, uint32_t value, const Prohibited& prohibited,
                           const std::string& className, double cpi, int size) {
    CpiClassEntry e;
    e.mask = mask;
    e.value = value;
    e.prohibited = prohibited;
    e.cpi = cpi;
    e.name = className;
    e.size = size;
    InsertEntry(tables[iset].entries, e);
}

bool CoreProfile::HasEntry(int iset, const ClassDefinition& c) const {
    CpiClassEntry e;
    e.mask = c.mask;
    e.value = c.value;
    e.prohibited = c.prohibited;
    // The search compares sizes before descending, so size must be filled in; CPI and name are not
    // looked at.
    e.size = c.size;
    return FindEqualEntry(tables[iset].entries, e);
}

// AnyInstructSet writes to every table; other values outside 0 to 3 are ignored.
void CoreProfile::SetDefaultCpi(int iset, double cpi) {
    if (iset == Utils::AnyInstructSet)
        for (ISetCpiTable& t : tables) t.defaultCpi = cpi;
    else if (iset >= 0 && iset < 4)
        tables[iset].defaultCpi = cpi;
}

void CoreProfile::SortEntries() {
    for (ISetCpiTable& t : tables) SortLevel(t.entries);
}

bool CoreProfile::CheckSizes() const {
    bool ok = true;
    for (const ISetCpiTable& t : tables)
        for (const CpiClassEntry& e : t.entries) ok = e.CheckSize(e.size, e.name) && ok;
    return ok;
}

bool CoreProfile::CheckOpcodeUnique(uint32_t opcode, int iset) const {
    if (iset == Utils::AnyInstructSet) {
        bool ok = true;
        for (int t = 0; t < 4; ++t) ok = CheckOpcodeUnique(opcode, t) && ok;
        return ok;
    }
    // Nested entries share the size of their root, so filtering the top level by size is enough.
    const int size = Utils::GetInstructionSize(opcode, iset);
    int count = 0;
    std::vector<std::string> names;
    for (const CpiClassEntry& e : tables[iset].entries)
        if (e.size == size && e.Matches(opcode)) count += e.CollectDeepestMatches(opcode, names);
    // An opcode that matches no class passes as well; two or more deepest matches are an error.
    if (count >= 2) {
        ReportAmbiguousOpcode(opcode, iset, names);
        return false;
    }
    return true;
}

// Goes on after a failure so that one run reports the problems of all classes.
bool CheckClassOpcodes(const CoreProfile& profile, const CpiDefinitionStore& store) {
    bool ok = true;
    for (const ClassDefinition& c : store.classes) {
        uint32_t opcode = 0;
        if (!RepresentativeOpcode(c, opcode)) {
            std::cerr << "ERROR: Couldn't find an opcode which could match this instruction." << std::endl;
            ok = false;
            continue;
        }
        ok = profile.CheckOpcodeUnique(opcode, c.iset) && ok;
    }
    return ok;
}

} // namespace CPIPerClass
