/*
 * Computes the access word for an address from the regions that contain it: permissions in bits 0
 * to 3, matched regions from bit 10.
 */
#include "memory_controllers/regions.h"

namespace TMKBaseNS {

uint32_t VaultrixRegionRegister::permissions(uint32_t attributes) {
    uint32_t p = permissionBit0(attributes) != 0 ? 1u : 0u;
    if (permissionBit1(attributes) != 0) p |= 2u;
    if (permissionBit2(attributes) != 0) p |= 4u;
    if (permissionBit3(attributes) != 0) p |= 8u;
    return p;
}

uint32_t VaultrixAllRegisters::decideAccess(uint64_t address, uint32_t attributes) {
    // Above the top address only bit 19 is set, so no permission is granted.
    if (topAddress() < address) return 0x80000u;
    uint32_t count = 0, perm = 0, matched = 0;
    for (VaultrixRegionRegister* r : regions) {
        if (!r->containsAddress(address) || !r->regionEnabled()) continue;
        if (count == 0) {
            perm = r->permissions(attributes);
        } else if (!overlapAllowed) {
            // A forbidden overlap clears the permissions and sets bit 29; matched holds just the
            // earlier region.
            return (((perm & 0xDFFFFFF0u) | 0x20000000u) & 0xFFF803FFu) | ((matched << 10) & 0x7FC00u);
        } else {
            // Overlapping regions grant what all allow: 0xF with 0x5 leaves 0x5.
            perm &= r->permissions(attributes) | 0xFFFFFFF0u;
        }
        // Region numbers come from the controller; the shift stays below 32.
        matched |= 1u << (r->regionNumber & 31u);
        ++count;
    }
    if (count > 0) return ((matched << 10) & 0x7FC00u) | (perm & 0xFFF803FFu);
    return (defaultPermissions(attributes) & 0xFFF7FFFFu & 0xFFF803FFu) | 0x40000u;
}

} // namespace TMKBaseNS
