// The region decision word: no region, above memory, overlaps allowed and not, disabled regions.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "memory_controllers/regions.h"

using namespace TMKBaseNS;

namespace {

// A region whose whole state is fixed at construction. The base class asks for range, enable and
// permission bits through these overrides, so one row of numbers is enough to drive
// decideAccess().
class Region : public VaultrixRegionRegister {
public:
    Region(uint32_t number, uint64_t base, uint64_t top, uint32_t nibble, bool enabled)
        : VaultrixRegionRegister(number), base_(base), top_(top), nibble_(nibble), enabled_(enabled) {}
    // The four queries return their bit in place, not as 0 or 1: nibble 0xA answers 8, 0, 2, 0.
    // The argument is ignored.
    uint32_t permissionBit3(uint32_t) override { return nibble_ & 8; }
    uint32_t permissionBit2(uint32_t) override { return nibble_ & 4; }
    uint32_t permissionBit1(uint32_t) override { return nibble_ & 2; }
    uint32_t permissionBit0(uint32_t) override { return nibble_ & 1; }
    uint64_t topAddress() override { return top_; }
    uint64_t baseAddress() override { return base_; }
    bool regionEnabled() override { return enabled_; }

private:
    uint64_t base_, top_;
    uint32_t nibble_;
    bool enabled_;
};

class Memory : public VaultrixAllRegisters {
public:
    Memory(bool overlap, uint64_t top, uint32_t defaults) : VaultrixAllRegisters(overlap), top_(top), defaults_(defaults) {}
    uint64_t topAddress() override { return top_; }
    uint32_t defaultPermissions(uint32_t) override { return defaults_; }

private:
    uint64_t top_;
    uint32_t defaults_;
};

struct RegionRow {
    uint32_t number;
    uint64_t base, top;
    uint32_t nibble;
    bool enabled;
};

TEST(RegionDecision, PackedWords) {
    struct Case {
        const char* what;
        bool overlap;
        uint32_t defaults;
        std::vector<RegionRow> regions;
        uint64_t address;
        uint32_t expect;
    };
    // In the expected words region n sets bit 10 + n, so regions 1 and 3 give 0x800 and 0x2000.
    // With overlap allowed both bits are set and nibbles 0xF and 0x5 narrow to 0x5, hence 0x2805.
    // An address above memory gives bit 19 alone, without the defaults. Top addresses are
    // inclusive: 0xFFFF still matches.
    const Case cases[] = {
        {"no regions: bit 18 and the default nibble", false, 0x6, {}, 0x1000, 0x40006},
        {"default bits 19 and the matched field are cleared", false, 0xFFFFFFFF, {}, 0x1000, 0xFFF003FF | 0x40000},
        {"one above the top of memory", false, 0xF, {{1, 0, 0xFFFF, 0xF, true}}, 0x10000, 0x80000},
        {"the top itself is memory", false, 0x0, {{1, 0, 0xFFFF, 0xF, true}}, 0xFFFF, 0x80F},
        {"overlap allowed narrows the nibble", true, 0,
         {{1, 0x1000, 0x1FFF, 0xF, true}, {3, 0x1000, 0x1FFF, 0x5, true}}, 0x1000, 0x2805},
        {"overlap not allowed: bit 29, nibble 0, the first region only", false, 0,
         {{1, 0x1000, 0x1FFF, 0xF, true}, {3, 0x1000, 0x1FFF, 0x5, true}}, 0x1FFF, 0x20000800},
        {"a disabled region takes no part", false, 0x2,
         {{1, 0x1000, 0x1FFF, 0xF, false}, {3, 0x0, 0xFFF, 0x5, true}}, 0x1800, 0x40002},
        {"a disabled region beside an enabled one", false, 0,
         {{1, 0x1000, 0x1FFF, 0xF, false}, {3, 0x1000, 0x1FFF, 0x5, true}}, 0x1000, 0x2005},
    };
    for (const Case& c : cases) {
        Memory m(c.overlap, 0xFFFF, c.defaults);
        // Owning pointers keep the regions at fixed addresses while the vector grows. addRegion()
        // gets the raw address, so the regions must live until decideAccess() has run.
        std::vector<std::unique_ptr<Region>> owned;
        for (const RegionRow& r : c.regions) {
            owned.push_back(std::make_unique<Region>(r.number, r.base, r.top, r.nibble, r.enabled));
            m.addRegion(owned.back().get());
        }
        EXPECT_EQ(m.decideAccess(c.address, 0), c.expect) << c.what;
    }
}

// Calls the region directly, with no memory around it; the 16 values of n cover every combination
// of the four bits.
TEST(RegionDecision, PermissionsPackTheFourQueries) {
    for (uint32_t n = 0; n < 16; ++n) {
        Region r(0, 0, 0, n, true);
        EXPECT_EQ(r.permissions(0), n);
    }
}

} // namespace
