/*
 * Builds, packs and prints the records used for PCIe address translation, page requests and ATC
 * invalidation. Translation entries enter a fixed list through append, which checks size and
 * alignment, after addEntry or addUntranslatedEntry has packed permissions, follow-the-access bits
 * and the inexpressible mask into one word. makeATSTranslatedAttributes and the printers unpack
 * that word again, so the bit positions must agree on both sides. The same pairing holds for the
 * response payload that setPRIAutoResponsePayload packs and printPRIAutoResponsePayload decodes.
 */
#include "pv/pcie_service.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

namespace pv {

namespace {

// Formats through a local buffer, so the stream's base, width and fill neither affect the sixteen
// digits nor get changed by them.
std::ostream& hex16(std::ostream& os, uint64_t v) {
    char b[20];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return os << b;
}
std::ostream& hex0x16(std::ostream& os, uint64_t v) { return hex16(os << "0x", v); }

// Allocation hint in the nibble and the entry asks the type to follow the access.
uint32_t rewriteType(uint32_t n, bool follow, bool writeAllocate, bool& rewritten) {
    rewritten = false;
    // Bits 2 and 3 are the allocation hints. A type with neither, such as 3, stays as it is even
    // when the entry asks to follow the access.
    if (!(n & 0xC) || !follow) return n;
    rewritten = true;
    // Bit 0 survives, bit 1 is forced on and one hint replaces whatever was there: 0xF becomes 0xB
    // for a write-allocate access and 7 otherwise.
    return (n & 1) | 2 | (writeAllocate ? 8 : 4);
}

std::string typeName(uint32_t n, bool transient, bool rewritten, uint32_t word) {
    // A rewritten hint came from the access and not from the entry, so the name shows just the
    // write-back bit.
    if (rewritten) return (n & 1) ? "naWB" : "naWT";
    // The device tests of the attribute set: they look at the outer memory type too.
    TransactionAttributes effective;
    effective.attributeWord = word;
    const bool reorder = isOuterDeviceFlag13(effective), gather = isOuterDeviceFlags13And14(effective);
    std::string s;
    switch (n) {
    case 0: return "nGnRnE";
    // Value 1 covers three device types. The gather test comes first, so a word that passes both
    // tests prints GRE and not nGRE.
    case 1: return gather ? "GRE" : reorder ? "nGRE" : "nGnRE";
    case 2: return "NC-NB";
    case 3: return "NC";
    case 6: s = "raWT"; break;
    case 7: s = "raWB"; break;
    case 10: s = "waWT"; break;
    case 11: s = "waWB"; break;
    case 14: s = "rawaWT"; break;
    case 15: s = "rawaWB"; break;
    default: return "reserved-" + std::to_string(n);
    }
    if (transient) s += "tr";
    return s;
}

// True when part is a prefix of whole, so an identifier that was cut short still matches. An empty
// part matches too, and PRIResponse::print therefore checks for that before calling.
bool isLeadingPartOf(const std::string& part, const char* whole) {
    return std::strncmp(whole, part.c_str(), part.size()) == 0 && part.size() <= std::strlen(whole);
}

// Puts the stream's formatting back when a printer ends.
struct FormatGuard {
    explicit FormatGuard(std::ostream& os) : os(os), flags(os.flags()), fill(os.fill()) {}
    ~FormatGuard() {
        os.flags(flags);
        os.fill(fill);
    }
    std::ostream& os;
    std::ios_base::fmtflags flags;
    char fill;
};

} // namespace

// Turns an entry into transaction attributes. Permission bit 31 lets the inner type follow the
// access and bit 30 the outer type. The result reports what changed, bit 0 for inner and bit 8 for
// outer. With attributes 0xFF, just bit 31 set and writeAllocate false, the low byte becomes 0xF7
// and the result is 1.
uint32_t makeATSTranslatedAttributes(const ATSTranslationEntry& e, TransactionAttributes& out, bool writeAllocate) {
    out = TransactionAttributes();
    out.attributeWord = e.attributes;
    bool in = false, outer = false;
    uint32_t w = out.attributeWord;
    w = (w & ~0xFu) | rewriteType(w & 0xF, e.permissions >> 31, writeAllocate, in);
    w = (w & ~0xF0u) | (rewriteType((w >> 4) & 0xF, (e.permissions >> 30) & 1, writeAllocate, outer) << 4);
    out.attributeWord = w;
    out.setBit(TransactionAttributes::MMU_FLOW_LO, true);
    out.setBit(TransactionAttributes::MMU_FLOW_HI, false);
    return (in ? 1u : 0u) | (outer ? 0x100u : 0u);
}

bool ATSTranslationRequest::append(uint64_t first, uint64_t last, uint32_t permissions, uint32_t attributes) {
    status = Success;
    if (last < first) return false;
    // The sum wraps to 0 for first 0 and last 2^64-1, which is why 0 can stand for the full range
    // and skips the power-of-two tests.
    const uint64_t size = last - first + 1; // 0: the whole space
    if (size != 0) {
        // A block must be a power of two and start on a multiple of its size: 0x1000 to 0x1FFF
        // passes, while 0x1800 to 0x27FF has the right size but fails on its start.
        if (size & (size - 1)) return false;
        if (first & (size - 1)) return false;
        if ((last & (size - 1)) != size - 1) return false;
    }
    // The request holds a single translationSize for all its entries, set by the first one, so a
    // block of another size is refused.
    if (entryCount != 0 && translationSize != size) return false;
    // The list is fixed: a further entry is refused rather than written past it.
    if (entryCount >= kMaxEntries) return false;
    if (entryCount == 0) translationSize = size;
    entries[entryCount++] = ATSTranslationEntry{first, permissions, attributes};
    return true;
}

bool ATSTranslationRequest::addEntry(uint32_t flags, uint64_t first, uint64_t last,
                                     const TransactionAttributes& attributes, bool innerFollowsAccess,
                                     bool outerFollowsAccess, uint8_t inexpressible) {
    // Layout of the word: bits 0 to 6 are the caller's flags, 22 to 29 the inexpressible mask, 30
    // the outer and 31 the inner follow bit. Masking the flags with 0x7F keeps them out of the
    // upper fields.
    uint32_t p = (flags & 0x7F) | (innerFollowsAccess ? 1u << 31 : 0) | (outerFollowsAccess ? 1u << 30 : 0) |
                 (uint32_t(inexpressible) << 22);
    return append(first, last, p, attributes.attributeWord);
}

bool ATSTranslationRequest::addUntranslatedEntry(bool bit4Flag, bool global, uint64_t first, uint64_t last,
                                                 uint8_t inexpressible) {
    // The read, write and execute bits stay clear, so print shows a placeholder for such an entry
    // and not its address.
    uint32_t p = (bit4Flag ? 1u << 4 : 0) | (global ? 1u << 3 : 0) | (uint32_t(inexpressible) << 22);
    return append(first, last, p, 0);
}

std::ostream& ATSTranslationRequest::print(std::ostream& os) const {
    FormatGuard guard(os);
    hex16(os, untranslatedAddress) << "-";
    if (noWrite) os << "NW-";
    if (privileged) os << "P-";
    if (execute) os << "X-";
    // With no entries there is no size or address to show, so the line ends here with the failure
    // status, if there is one.
    if (entryCount == 0) {
        os << "[0/" << std::dec << translationsRequested << "]";
        if (status == UnsupportedRequest) os << "-UnsupportedRequest";
        if (status == CompleterAbort) os << "-CompleterAbort";
        return os;
    }
    if (servicerId) os << servicerId << "-";
    hex16(os << "size:", translationSize);
    for (uint32_t i = 0; i < entryCount && i < kMaxEntries; ++i) {
        const ATSTranslationEntry& e = entries[i];
        TransactionAttributes a;
        // The writeAllocate choice does not show in a rewritten type's name, since typeName prints
        // naWB or naWT for either hint.
        const uint32_t rewritten = makeATSTranslatedAttributes(e, a, true);
        const uint32_t w = a.attributeWord;
        os << "-[" << std::dec << i << "/" << translationsRequested << "]-";
        uint64_t shown;
        // Bits 1 and 2 are write and read. An entry with neither prints 0, or 1 if the size covers
        // the whole space, so its stored address never appears.
        if (e.permissions & 6) {
            // Prints 1 in place of the address when the range is the whole space or its last byte
            // would wrap past 2^64.
            const bool passes = translationSize == 0 || e.translatedAddress + (translationSize - 1) < e.translatedAddress;
            shown = passes ? 1 : e.translatedAddress;
        } else {
            shown = translationSize == 0 ? 1 : 0;
        }
        hex16(os, shown);
        os << "-i" << typeName(w & 0xF, w & TransactionAttributes::INNER_TRANSIENT, rewritten & 1, w);
        os << "-o" << typeName((w >> 4) & 0xF, w & TransactionAttributes::OUTER_TRANSIENT, rewritten & 0x100, w);
        static const char* const domains[4] = {"nsh", "ish", "osh", "sys"};
        os << "-" << domains[(w >> 8) & 3];
        os << "[" << ((e.permissions & 4) ? "r" : "-") << ((e.permissions & 2) ? "w" : "-")
           << ((e.permissions & 1) ? "x" : "-") << ((e.permissions & 8) ? "G" : "") << "]";
        const uint32_t inex = (e.permissions >> 22) & 0xFF;
        if (inex) {
            char b[8];
            std::snprintf(b, sizeof b, "0x%02x", inex);
            os << "-INEXPRESSIBLE:" << b;
        }
    }
    return os;
}

std::ostream& PRIRequest::print(std::ostream& os) const {
    FormatGuard guard(os);
    hex0x16(os << "PRIRequest:[", pageAddress) << "-index:" << std::dec << index << "-";
    if (last) os << "L";
    if (read) os << "R";
    if (write) os << "W";
    if (privileged) os << "P";
    if (execute) os << "X";
    return os << "]";
}

std::ostream& operator<<(std::ostream& os, const PRIResponseCode& c) {
    switch (c) {
    case success: return os << "success";
    case invalid_request: return os << "invalid_request";
    case response_failure: return os << "response_failure";
    default: return os << "UNKNOWN";
    }
}

std::ostream& printSMMUTransactionPayload(std::ostream& os, const uint64_t p[5]) {
    hex16(os << "trans_id:", p[0]);
    if (p[1] & 0xFF) {
        for (int i = 1; i <= 4; ++i) hex16(os << "-", p[i]);
        os << "]";
    }
    return os;
}

// Reports deviations: an enable prints when it is off, an acknowledge when it differs from its
// enable. A flag word of 0x3C, with both enables and both acknowledges set, prints just the
// trans_id.
std::ostream& printPRIAutoResponsePayload(std::ostream& os, const uint64_t p[5]) {
    FormatGuard guard(os);
    hex16(os << "trans_id:", p[0]);
    const uint64_t f = p[1];
    const bool full = f & 1, abt = f & 2, en = f & 4, enack = f & 8, qen = f & 16, qenack = f & 32, prior = f & 64,
               secure = f & 128;
    if (!en) os << "-smmuen:0";
    if (enack != en) os << "-smmuenack" << (enack ? 1 : 0);
    if (!qen) os << "-priqen:0";
    if (qenack != qen) os << "-priqenack:" << (qenack ? 1 : 0);
    if (full) os << "-full";
    if (abt) os << "-abt";
    if (prior) os << "-prior_prog_err";
    if (secure) os << "-secure_sid";
    return os;
}

void setPRIAutoResponsePayload(PRIResponse& r, uint64_t id, bool full, bool abort, bool smmuen, bool smmuenack,
                               bool priqen, bool priqenack, bool prior, bool secure) {
    // Fills the first two payload words and leaves the others untouched. The shifts must match the
    // masks in printPRIAutoResponsePayload.
    r.servicerPayload[0] = id;
    r.servicerPayload[1] = uint64_t(full) | uint64_t(abort) << 1 | uint64_t(smmuen) << 2 | uint64_t(smmuenack) << 3 |
                           uint64_t(priqen) << 4 | uint64_t(priqenack) << 5 | uint64_t(prior) << 6 |
                           uint64_t(secure) << 7;
}

std::ostream& PRIResponse::print(std::ostream& os) const {
    FormatGuard guard(os);
    os << "PRIResp:[index:" << std::dec << index << "-" << responseCode;
    if (!servicerId) return os << "]";
    const std::string id = servicerId;
    // The last colon separates instance from type, so an instance name may contain colons itself:
    // "a:b:T" gives "a:b" and "T". Without a colon the whole string is the instance and no payload
    // is printed.
    const std::size_t colon = id.rfind(':');
    const std::string instance = colon == std::string::npos ? id : id.substr(0, colon);
    const std::string type = colon == std::string::npos ? std::string() : id.substr(colon + 1);
    if (!instance.empty()) os << "-TA:" << instance;
    if (!type.empty()) {
        // The shorter name is a prefix of the longer one, so order decides: a type cut to twelve
        // characters or fewer is read as the plain transaction payload, a longer one can match
        // just the second test.
        if (isLeadingPartOf(type, "SMMUv3_0_WRX"))
            printSMMUTransactionPayload(os << "-", servicerPayload);
        else if (isLeadingPartOf(type, "SMMUv3_0_WRX_PRI_auto_resp"))
            printPRIAutoResponsePayload(os << "-", servicerPayload);
    }
    return os << "]";
}

// Set mask bits mean "any value". Address 0x1000 with mask 0x1FFF prints twelve zeros, then [000-]
// for the partly masked digit, then three dashes.
std::ostream& printAddressRange(std::ostream& os, uint64_t address, uint64_t mask) {
    for (int nib = 15; nib >= 0; --nib) {
        const unsigned shift = unsigned(nib) * 4;
        const uint32_t m = uint32_t((mask >> shift) & 0xF), v = uint32_t((address >> shift) & 0xF);
        if (m == 0) {
            os << "0123456789abcdef"[v];
        } else if (m == 0xF) {
            os << "-";
        } else {
            os << "[";
            for (int b = 3; b >= 0; --b) os << (((m >> b) & 1) ? '-' : (((v >> b) & 1) ? '1' : '0'));
            os << "]";
        }
    }
    return os;
}

std::ostream& ATCInvalidate::print(std::ostream& os) const {
    // Shifting a 64-bit value by 64 or more is undefined in C++, so such sizes get the full mask
    // directly. A value of 12 gives 0xFFF.
    const uint64_t mask = rangeSizeLog2 >= 64 ? ~uint64_t(0) : (uint64_t(1) << rangeSizeLog2) - 1;
    printAddressRange(os << "ATC_INV:[", address, mask);
    // All ones means that no substream was given. The global flag is then left out as well.
    if (substreamId != 0xFFFFFFFFu) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08x", substreamId);
        os << ", substreamid:" << b;
        if (flags & 1) os << ", global";
    }
    return os << "]";
}

std::ostream& operator<<(std::ostream& os, const ATSTranslationRequest& r) { return r.print(os); }
std::ostream& operator<<(std::ostream& os, const PRIRequest& r) { return r.print(os); }
std::ostream& operator<<(std::ostream& os, const PRIResponse& r) { return r.print(os); }
std::ostream& operator<<(std::ostream& os, const ATCInvalidate& r) { return r.print(os); }

} // namespace pv
