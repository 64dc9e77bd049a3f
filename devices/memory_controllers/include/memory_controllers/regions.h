// Security regions of a memory controller and the packed word that decides an access against
// them: the permission nibble (bits 3:0), bits carried from the first matching region (9:4 and
// 31:20 except 29), one bit per matching region (10 + region number), no region (18), above
// memory (19) and a forbidden overlap (29).
#pragma once

#include <cstdint>
#include <vector>

namespace TMKBaseNS {

class VaultrixRegionRegisterBase {
public:
    virtual ~VaultrixRegionRegisterBase() = default;
};

class VaultrixRegionRegister : public VaultrixRegionRegisterBase {
public:
    explicit VaultrixRegionRegister(uint32_t regionNumber) : regionNumber(regionNumber) {}

    virtual uint32_t permissionBit3(uint32_t attributes) = 0;
    virtual uint32_t permissionBit2(uint32_t attributes) = 0;
    virtual uint32_t permissionBit1(uint32_t attributes) = 0;
    virtual uint32_t permissionBit0(uint32_t attributes) = 0;
    // Base and top both inclusive.
    virtual bool containsAddress(uint64_t address) { return baseAddress() <= address && address <= topAddress(); }
    virtual uint32_t permissions(uint32_t attributes);
    virtual uint64_t topAddress() = 0;
    virtual uint64_t baseAddress() = 0;
    virtual bool regionEnabled() = 0;

    uint32_t regionNumber;
};

class VaultrixAllRegisters {
public:
    explicit VaultrixAllRegisters(bool overlapAllowed) : overlapAllowed(overlapAllowed) {}
    virtual ~VaultrixAllRegisters() = default;
    // Highest address of memory, inclusive.
    virtual uint64_t topAddress() = 0;
    // Where no enabled region holds the address.
    virtual uint32_t defaultPermissions(uint32_t attributes) = 0;

    void addRegion(VaultrixRegionRegister* region) { regions.push_back(region); }
    uint32_t decideAccess(uint64_t address, uint32_t attributes);

    bool overlapAllowed;
    std::vector<VaultrixRegionRegister*> regions; // not owned, in the order added
};

} // namespace TMKBaseNS
