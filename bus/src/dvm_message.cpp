/*
 * Packs TLB, instruction cache, branch predictor, sync and hint messages into two 64-bit words,
 * unpacks them and prints them as dash-separated text. Bits 14 to 12 of the first word give the
 * kind: makeMessage picks the concrete type from them and then lets its decode read the other
 * fields. The encoders set the same kind bits, so their output can be fed back to makeMessage. The
 * second word carries address bits and is 0 when there is no address.
 */
#include "pv/dvm_message.h"

#include "vqm/printers.h"

#include <ostream>

namespace DVM {

namespace {
const char* nameOf(uint32_t v, std::initializer_list<const char*> names) {
    // The list is indexed by position, so the order of the names at each caller is the encoding
    // itself.
    return v < names.size() ? names.begin()[v] : "<unknown>";
}
std::ostream& hex(std::ostream& os, uint64_t v) { return ::print_hex64(os, ::Hex64{v}); }
std::ostream& dec(std::ostream& os, uint32_t v) {
    // std::dec stays set on a stream, so the caller's flags are put back; otherwise later numbers
    // on a hex stream would change base.
    std::ios_base::fmtflags f = os.flags();
    os << std::dec << v;
    os.flags(f);
    return os;
}
std::ostream& domainSuffix(std::ostream& os, uint32_t domain) {
    if (domain != 0) os << "-" << (domain == 1 ? "outer" : "<unknown>");
    return os;
}
// Takes bits hi down to lo, both included: bits(0x6000, 14, 12) shifts down to 6 and masks with 7,
// giving 6. The field must be narrower than 64 bits, since a shift by 64 is undefined.
uint64_t bits(uint64_t v, unsigned hi, unsigned lo) { return (v >> lo) & ((uint64_t(1) << (hi - lo + 1)) - 1); }
} // namespace

std::ostream& printKind(std::ostream& os, uint32_t kind) {
    switch (kind) {
    case 0: return os << "tlbinv";
    case 1: return os << "bpinv";
    case 2: return os << "phyicinv";
    case 3: return os << "virticinv";
    case 4: return os << "sync";
    case 6: return os << "hint";
    case 10000: return os << "simulator";
    default: return os << "<unknown>";
    }
}
std::ostream& printExceptionLevel(std::ostream& os, uint32_t level) {
    return os << nameOf(level, {"hyp+guest", "reserved", "guest", "hyp", "monitor"});
}
std::ostream& printSecurity(std::ostream& os, uint32_t security) {
    return os << nameOf(security, {"s+ns", "reserved", "s", "ns"});
}
std::ostream& printDomain(std::ostream& os, uint32_t domain) { return os << nameOf(domain, {"inner", "outer"}); }
std::ostream& printErrorResponse(std::ostream& os, uint32_t response) {
    return os << (response == 0 ? "ok" : response == 2 ? "error" : "<unknown>");
}

// --- TLB invalidation ---------------------------------------------------------------

uint64_t TLBInvalidate::encode(uint64_t& second) const {
    uint64_t f = uint64_t(TLBInvalidateKind) << 12;
    // The stage field at bits 3 to 2 holds one value, 1 or 2, so stage2Only wins when both flags
    // are set and decode never sets both.
    if (stage2Only)
        f |= 1u << 3;
    else if (stage1Only)
        f |= 1u << 2;
    if (leaf) f |= 1u << 4;
    // The 16-bit asid is split: 0x1234 puts 0x34 at bits 23 to 16 and 0x12 at bits 39 to 32,
    // because the vmid sits between them at bits 31 to 24.
    if (asidValid) f |= (1u << 5) | (uint64_t(asid & 0xFF) << 16) | (uint64_t((asid >> 8) & 0xFF) << 32);
    if (vmidValid) f |= (1u << 6) | (uint64_t(vmid & 0xFF) << 24);
    f |= uint64_t(security & 3) << 8;
    // Level 4 does not fit the two-bit field, so it travels as 1, the value printExceptionLevel
    // calls reserved; the levels table in decode turns 1 back into 4.
    f |= uint64_t(exceptionLevel == 4 ? 1 : (exceptionLevel & 3)) << 10;
    second = 0;
    if (addressPresent) {
        // Address bits 56 to 4 are spread over both words. In the second, bits 39 to 4 stay in
        // place, 40 goes to bit 3, 44 to 41 start at bit 40 and 52 to 49 at bit 44; the remaining
        // two groups go to the first word. Bits 3 to 0 are lost. An address of 1 << 45 sets bit 40
        // of the first word and leaves the second at 0.
        const uint64_t a = address;
        f |= 1;
        f |= bits(a, 48, 45) << 40;
        f |= bits(a, 56, 53) << 44;
        second = (a & 0xFFFFFFFFF0ull) | (bits(a, 40, 40) << 3) | (bits(a, 44, 41) << 40) | (bits(a, 52, 49) << 44);
    }
    return f;
}

void TLBInvalidate::decode(uint64_t f, uint64_t second) {
    addressPresent = f & 1;
    const uint64_t stage = bits(f, 3, 2);
    stage1Only = stage == 1;
    stage2Only = stage == 2;
    leaf = bits(f, 4, 4);
    asidValid = bits(f, 5, 5);
    vmidValid = bits(f, 6, 6);
    security = uint32_t(bits(f, 9, 8));
    static const uint32_t levels[4] = {0, 4, 2, 3};
    exceptionLevel = levels[bits(f, 11, 10)];
    // Fields whose valid bit is clear are read as 0, so stray bits in the word do not reach the
    // message.
    asid = asidValid ? uint32_t((bits(f, 39, 32) << 8) | bits(f, 23, 16)) : 0;
    vmid = vmidValid ? uint32_t(bits(f, 31, 24)) : 0;
    address = 0;
    // Inverse of the spreading in encode; the two must be changed together.
    if (addressPresent)
        address = (second & 0xFFFFFFFFF0ull) | (bits(second, 3, 3) << 40) | (bits(second, 43, 40) << 41) |
                  (bits(f, 43, 40) << 45) | (bits(second, 47, 44) << 49) | (bits(f, 47, 44) << 53);
}

// Accepts listed mixes of level, security and flags, and a mix that no branch names ends in false.
// Bits 0 and 63 of extension count for level 2 alone.
bool TLBInvalidate::isValid() const {
    const bool ext0 = extension & 1, ext63 = extension >> 63;
    if (exceptionLevel == 3 && (security == 2 || security == 3)) return !vmidValid;
    if (exceptionLevel == 4) return security == 2;
    if (exceptionLevel == 2 && security == 2) return stage2Only ? (addressPresent || ext0) : !ext63;
    if (exceptionLevel == 2 && security == 3) {
        if (stage2Only && !addressPresent && !ext0) return false;
        if (ext63) return false;
        // From here a vmid settles it. Without one only the plain form passes: no stage limit, no
        // asid and no address.
        if (vmidValid) return true;
        if (stage2Only || stage1Only || asidValid) return false;
        return !addressPresent;
    }
    return false;
}

std::ostream& TLBInvalidate::print(std::ostream& os) const {
    // An invalid message is still printed in full behind the prefix. With kind 0, level 2,
    // security 3, vmid 5 and all else 0 the text is tlbinv-guest-ns-vmid:5-inner.
    if (!isValid()) os << "ERROR-";
    printKind(os, kind) << "-";
    printExceptionLevel(os, exceptionLevel) << "-";
    printSecurity(os, security);
    if (vmidValid) dec(os << "-vmid:", vmid);
    if (asidValid) dec(os << "-asid:", asid);
    if (addressPresent) hex(os << (stage2Only ? "-ipa:" : "-va:"), address);
    if (stage1Only) os << "-stage1";
    if (leaf) os << "-leaf";
    return printDomain(os << "-", domain);
}

// --- branch predictor ---------------------------------------------------------------

uint64_t BranchPredictorInvalidate::encode(uint64_t& second) const {
    second = addressPresent ? (virtualAddress & ~uint64_t(0xF)) : 0;
    return addressPresent ? 0x1001 : 0x1000;
}
void BranchPredictorInvalidate::decode(uint64_t f, uint64_t second) {
    addressPresent = f & 1;
    virtualAddress = second & ~uint64_t(0xF);
}
std::ostream& BranchPredictorInvalidate::print(std::ostream& os) const {
    printKind(os, kind);
    if (addressPresent) hex(os << "-va:", virtualAddress);
    return domainSuffix(os, domain);
}

// --- physical instruction cache -----------------------------------------------------------

uint64_t PhysicalInstructionCacheInvalidate::encode(uint64_t& second) const {
    uint64_t f = (uint64_t(security & 3) << 8) | (uint64_t(PhysicalInstructionCacheInvalidateKind) << 12);
    if (virtualIndexPresent) f |= (1u << 5) | (1u << 6) | (((virtualIndex >> 12) << 16) & 0xFFFFFFFFull);
    second = 0;
    if (physicalAddressPresent) {
        f |= 1;
        second = physicalAddress & ~uint64_t(0xF);
    }
    return f;
}
void PhysicalInstructionCacheInvalidate::decode(uint64_t f, uint64_t second) {
    physicalAddressPresent = f & 1;
    security = uint32_t(bits(f, 9, 8));
    physicalAddress = second;
    virtualIndexPresent = false;
}
bool PhysicalInstructionCacheInvalidate::isValid() const {
    return (security == 2 || security == 3) && (!virtualIndexPresent || physicalAddressPresent);
}
std::ostream& PhysicalInstructionCacheInvalidate::print(std::ostream& os) const {
    if (!isValid()) os << "ERROR-";
    printKind(os, kind) << "-";
    printSecurity(os, security);
    if (physicalAddressPresent) {
        hex(os << "-pa:", physicalAddress);
        if (virtualIndexPresent) hex(os << "-vaindex:", virtualIndex);
    }
    return domainSuffix(os, domain);
}

// --- virtual instruction cache ------------------------------------------------------------

uint64_t VirtualInstructionCacheInvalidate::encode(uint64_t& second) const {
    uint64_t f = (uint64_t(VirtualInstructionCacheInvalidateKind) << 12) | (uint64_t(exceptionLevel & 3) << 10) |
                 (uint64_t(security & 3) << 8);
    if (vmidValid) f |= (1u << 6) | (uint64_t(vmid & 0xFF) << 24);
    if (asidValid) f |= (1u << 5) | (uint64_t(asid & 0xFF) << 16);
    second = 0;
    if (addressPresent) {
        f |= 1;
        second = virtualAddress & ~uint64_t(0xF);
    }
    return f;
}
void VirtualInstructionCacheInvalidate::decode(uint64_t f, uint64_t second) {
    addressPresent = f & 1;
    exceptionLevel = uint32_t(bits(f, 11, 10));
    security = uint32_t(bits(f, 9, 8));
    vmidValid = bits(f, 6, 6);
    asidValid = bits(f, 5, 5);
    vmid = vmidValid ? uint32_t(bits(f, 31, 24)) : 0;
    asid = asidValid ? uint32_t(bits(f, 23, 16)) : 0;
    virtualAddress = addressPresent ? (second & ~uint64_t(0xF)) : 0;
}
bool VirtualInstructionCacheInvalidate::isValid() const {
    switch (exceptionLevel) {
    case 0: return (security == 0 || security == 3) && !vmidValid && !asidValid && !addressPresent;
    case 2:
        if (security == 2) return !vmidValid && asidValid && addressPresent;
        // A non-secure guest needs the vmid, and asid and address must come together or not at
        // all.
        if (security == 3) return vmidValid && asidValid == addressPresent;
        return false;
    case 3: return security == 3 && !vmidValid && addressPresent;
    case 4: return security != 1;
    default: return false;
    }
}
std::ostream& VirtualInstructionCacheInvalidate::print(std::ostream& os) const {
    if (!isValid()) os << "ERROR-";
    printKind(os, kind) << "-";
    printExceptionLevel(os, exceptionLevel) << "-";
    printSecurity(os, security);
    if (vmidValid) dec(os << "-vmid:", vmid);
    if (asidValid) dec(os << "-asid:", asid);
    if (addressPresent) hex(os << "-va:", virtualAddress);
    return domainSuffix(os, domain);
}

// --- sync and hint ------------------------------------------------------------------------

uint64_t Sync::encode(uint64_t& second) const {
    second = 0;
    // Bits 14 to 12 of 0xC000 are 4, which makeMessage selects on; bit 15 lies outside that field.
    return 0xC000;
}
std::ostream& Sync::print(std::ostream& os) const { return domainSuffix(os << "sync", domain); }
uint64_t Hint::encode(uint64_t& second) const {
    second = 0;
    return 0x6000;
}
std::ostream& Hint::print(std::ostream& os) const { return domainSuffix(os << "hint", domain); }

// Returns a message the caller owns and must delete, or null for kinds 5 and 7, for which nothing
// is allocated.
Message* makeMessage(uint64_t first, uint64_t second) {
    Message* m = nullptr;
    switch (bits(first, 14, 12)) {
    case 0: m = new TLBInvalidate(); break;
    case 1: m = new BranchPredictorInvalidate(); break;
    case 2: m = new PhysicalInstructionCacheInvalidate(); break;
    case 3: m = new VirtualInstructionCacheInvalidate(); break;
    case 4: m = new Sync(); break;
    case 6: m = new Hint(); break;
    default: return nullptr;
    }
    m->decode(first, second);
    return m;
}

std::ostream& operator<<(std::ostream& os, const Message& m) { return m.print(os); }

} // namespace DVM
