/*
 * Walks translation tables in software in three descriptor formats, the 64-bit one and the 32-bit
 * long and short ones, and fills a result with the mapping found. An entry point binds the fault
 * sink, log, result and register interfaces to the object, works out the table base and start
 * level, then reads descriptors downwards until a leaf or a fault. When stage 2 applies to a
 * stage-1 walk, a second walk object translates each table address first and writes to the same
 * log and fault sink. The 64-bit walk keeps decoded set-ups in the owner's feature record, so
 * repeated register values skip most of the derivation.
 */
#include "smmu/walker.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <type_traits>

// [[gnu::hot]] marks the functions of a 64-bit format walk with kept set-ups, [[gnu::cold]] its
// fault ending and the start's derivation: the compiler keeps the common path together and the
// rare branches out of line, so the walk's speed does not hang on where the rest lands.
namespace SMMU {

namespace {
constexpr uint64_t bit(unsigned n) { return uint64_t(1) << n; }
// The width is built as a shift by hi - lo and then by one more, so a full 64-bit field (63, 0)
// gives an all-ones mask without a shift by 64.
constexpr uint64_t bits(uint64_t v, unsigned hi, unsigned lo) { return (v >> lo) & ((bit(hi - lo) << 1) - 1); }
// Ones in bits [hi:lo]; empty when lo > hi.
uint64_t ones(unsigned hi, unsigned lo) {
    if (lo > hi || lo > 63)
        return 0;
    // A shift by 64 is undefined, hence the separate case for bit 63. ones(15, 12), for example,
    // is 0xFFFF without 0xFFF, which is 0xF000.
    const uint64_t top = hi >= 63 ? ~uint64_t(0) : (bit(hi + 1) - 1);
    return top & ~(bit(lo) - 1);
}

// Both tables are indexed by granule number: 0 for 4 KiB, 1 for 16 KiB, 2 for 64 KiB. A table
// fills one page with 8-byte descriptors, so the stride is the page bits less 3.
const uint32_t k_stride[3] = {9, 11, 13};
const uint32_t k_page_bits[3] = {12, 14, 16};

// The stage-1 view's SCTLR as control flags, in the layout the owner's feature record names;
// every walk format reads it the same way.
uint32_t stage1_control(uint64_t sctlr, const WalkFeatures& f) {
    // The walks read bit 4 as big-endian tables, bit 3 as access flag faults disabled and bit 2 as
    // the short format's access flag enable. The wide layout is moved into these positions and has
    // no source for bit 3, so it stays clear there.
    uint32_t c;
    if (f.sctlr_compact_layout)
        c = uint32_t(sctlr & (bit(1) | bit(2) | bit(3) | bit(4) | bit(9) | bit(10)));
    else
        c = uint32_t((((sctlr >> 28) & 1) << 1) | (((sctlr >> 29) & 1) << 2) | (((sctlr >> 25) & 1) << 4) |
                     ((sctlr >> 18) & 1) |
                     (f.nesting ? ((((sctlr >> 19) & 1) << 9) | (((sctlr >> 20) & 1) << 10)) : 0));
    return c | uint32_t(bit(31));
}
} // namespace

[[gnu::hot]] table_walk_t::table_walk_t() = default;

std::ostream& print(std::ostream& os, const table_walk_t& w) {
    static const char* const formats[3] = {"v7s", "v7l", "v8l"};
    static const char* const configurations[3] = {"st1_st2bypass", "st1_st2nested", "st2_only"};
    static const char* const regimes[4] = {"el1", "el2", "el3", "e2h"};
    const std::ios_base::fmtflags fl = os.flags();
    const char fill = os.fill();
    os << "level:" << w.level << "-stage:" << w.stage << "-" << "which_ttb:" << w.ttb1 << "-"
       << (w.non_secure ? "ssd-ns-" : "ssd-s-") << "input_address:" << std::hex << std::setfill('0') << std::setw(16)
       << w.input_address;
    os.flags(fl);
    os.fill(fill);
    os << "-" << (w.walk_format >= 0 && w.walk_format < 3 ? formats[w.walk_format] : "<unknown>") << "-"
       << (w.configuration >= 0 && w.configuration < 3 ? configurations[w.configuration] : "<unknown>") << "-"
       << (w.regime < 4 ? regimes[w.regime] : "<unknown>");
    // A nested walk prints the stage-1 walk that started it in brackets. The recursion ends there,
    // because a stage-1 walk is not itself started by another walk here.
    if (w.nested)
        os << "-s1ptw";
    if (w.parent) {
        os << "-st1:[";
        print(os, *w.parent) << "]";
    }
    return os;
}

uint32_t walk_ps_bits(uint32_t ps) {
    // Encodings 6 and 7 both mean 52 bits, and the mask keeps the index inside the table.
    static const uint32_t t[8] = {32, 36, 40, 42, 44, 48, 52, 52};
    return t[ps & 7];
}

bool table_walk_t::stage2_big_endian() const {
    // The EL2 view holds the endianness of stage-2 tables; an owner without one keeps the
    // stage-2 view's copy.
    const uint64_t sctlr = interfaces.hyp ? interfaces.hyp->SCTLR_EL2() : interfaces.stage2->SCTLR_EL2();
    return (sctlr >> 25) & 1;
}

// Ends a walk whose fault has been dealt with. The default attributes and a zero identifier
// replace what a partly finished walk may have set; other result fields, such as the allowed
// range, keep their values. The 0 is what the entry points return for failure, against 1 for a
// mapping.
[[gnu::cold]] int table_walk_t::fail() {
    set_default_memory_attributes(result->attributes);
    result->identifier = 0;
    return 0;
}

namespace {
// A stage-2 leaf's XN field as denied bits: with XNX, EL1 and EL0 execute apart.
inline uint8_t stage2_execute_denied(bool xnx, uint32_t xn) {
    // Bits 0x40 and 0x04 deny privileged and unprivileged execution. Without the split, just the
    // upper field bit counts and denies both.
    if (!xnx) return xn & 2 ? 0x44 : 0;
    // Traced over the field: 0 denies nothing, 1 gives 0x40, 2 gives 0x44 and 3 gives 0x04.
    uint8_t denied = xn & 2 ? 0x04 : 0;
    if (xn == 1 || xn == 2) denied |= 0x40;
    return denied;
}

} // namespace

uint64_t table_base_address(uint64_t ttbr, uint32_t x, bool wide) {
    if (!wide)
        return ttbr & ones(47, x);
    // In the wide form bits 5:2 of the register are address bits 51:48, so they must not also
    // count as low base bits: the base starts at bit 6 even if the table is smaller than 64 bytes.
    // Bits 5:2 equal to 2, for instance, add 2 << 48.
    return (ttbr & ones(47, std::max(x, 6u))) | (bits(ttbr, 5, 2) << 48);
}

namespace {
// The fields of a set-up that the decoding of its registers gives.
void copy_decoded(walk_setup_t& to, const walk_setup_t& from) {
    // The register values, out_bits and walk_attributes are left out on purpose. The first are
    // read afresh on each walk, and the others belong to the start, which is kept under further
    // conditions of its own.
    to.size = from.size;
    to.granule = from.granule;
    to.ps_bits = from.ps_bits;
    to.hpd = from.hpd;
    to.ha = from.ha;
    to.hd = from.hd;
    to.big_endian = from.big_endian;
    to.sh = from.sh;
    to.orgn = from.orgn;
    to.irgn = from.irgn;
}
// The features the decodings read, as two words.
inline void decoding_features(const WalkFeatures& f, uint64_t (&words)[2]) {
    // Compared as raw bytes, so a change in these 16 bytes makes a kept decoding miss. A feature
    // that the decodings read from outside them would go unnoticed when it changes.
    std::memcpy(words, static_cast<const walk_decoding_features_t*>(&f), sizeof words);
}
} // namespace

// Reads the stage-1 registers for the regime and checks the input address against them. It needs
// regime, control, non_secure and input_address to be set, and leaves the table security, the
// range chosen, the identifiers and the allowed input range in the object and result. The input
// address may come back with its tag byte rewritten. False means that a fault has been reported.
[[gnu::always_inline]] inline bool table_walk_t::setup_stage1(setup_t& s) {
    WalkFeatures& f = *interfaces.features;
    const bool two_ranges = regime == el1 || regime == el20;
    bool size_invalid = false;
    auto check_size = [&](uint32_t tx) {
        // A size field of 16 gives a 48-bit input. What follows either marks an unusable size as
        // invalid or pulls it to the nearest usable one, depending on the features.
        uint32_t size = 64 - std::min<uint32_t>(tx, 64);
        if (s.granule == 2 && f.large_va_64k) {
            if (size > 52) size_invalid = true;
        } else if (size > 48) {
            if (f.txsz_out_of_range_is_fault || f.capable_52bit) size_invalid = true;
            else size = 48;
        }
        if (!f.small_tables) {
            if (size <= 24) {
                if (f.txsz_out_of_range_is_fault) size_invalid = true;
                else size = 25;
            }
        } else if (size < (s.granule == 2 ? 17u : 16u)) {
            // With the 64 KiB granule a 16-bit input would be page offset alone, with no bit left
            // to index a table, so its minimum is one higher than for the other granules.
            size_invalid = true;
        }
        s.size = size;
    };
    if (!two_ranges) {
        const uint64_t mask = ones(5, 0) | ones(15, 8) | ones(18, 16) | bit(20) | bit(21) | bit(22) | bit(24);
        uint64_t raw;
        bool ns_switch;
        if (regime == el3) {
            raw = interfaces.el3->TCR_EL3();
            walk_ns_ = f.per_range_walk_security && interfaces.el3->walk_non_secure();
            ns_switch = false;
            s.ttbr = interfaces.el3->TTBR0_EL3();
            s.big_endian = interfaces.el3->EE();
        } else {
            raw = interfaces.hyp->TCR_EL2();
            // A Secure stream reads its tables as Secure just when the feature is on and the
            // register view says so. In the other cases the table reads are non-secure.
            walk_ns_ = non_secure || !(f.per_range_walk_security && !interfaces.hyp->walk_non_secure());
            ns_switch = true;
            s.ttbr = interfaces.hyp->TTBR0_EL2();
            s.big_endian = (interfaces.hyp->SCTLR_EL2() >> 25) & 1;
        }
        (void)ns_switch;
        s.tcr = (raw & mask) | bit(23) | bit(31);
        // Maps the register's encoding to the granule number: 1 is 64 KiB and 2 is 16 KiB, while
        // the reserved 3 is read as 4 KiB.
        static const uint32_t tg0[4] = {0, 2, 1, 0};
        s.granule = tg0[bits(s.tcr, 15, 14)];
        check_size(uint32_t(bits(s.tcr, 5, 0)));
        s.irgn = uint32_t(bits(s.tcr, 9, 8));
        s.orgn = uint32_t(bits(s.tcr, 11, 10));
        s.sh = uint32_t(bits(s.tcr, 13, 12));
        s.ps_bits = walk_ps_bits(uint32_t(bits(s.tcr, 18, 16)));
        s.ha = (s.tcr >> 21) & 1;
        s.hd = (s.tcr >> 22) & 1;
        s.hpd = f.hpd && ((s.tcr >> 24) & 1);
        uint64_t value = 0;
        // The disabled walk is tested before the size and the address, so it is the fault reported
        // when several would apply.
        if (f.walk_disable_hook &&
            (regime == el3 ? interfaces.el3->ttbr_walk_disabled(value) : interfaces.hyp->ttbr_walk_disabled(value))) {
            faults->walk_disabled(*this, false, value);
            return false;
        }
        if (size_invalid) {
            faults->input_size_invalid(*this, false);
            return false;
        }
        if ((s.tcr >> 20) & 1) {
            // The tag byte is cleared before the range check and stays cleared for the table
            // indexing later on.
            input_address &= ~ones(63, 56);
            result->tbi = 1;
        }
        const unsigned top = ((s.tcr >> 20) & 1) ? 55 : 63;
        // With a 48-bit size, a set bit from 48 up to the top bit is a fault. With size 64 the
        // mask is empty and the test passes.
        if (input_address & ones(top, s.size)) {
            faults->input_address_out_of_range(*this, regime == el2 ? 1 : 2, false);
            return false;
        }
        result->allowed_lo = 0;
        result->allowed_hi = s.size >= 64 ? ~uint64_t(0) : bit(s.size) - 1;
    } else {
        WalkRegisterInterfaceStage1& v = *interfaces.stage1;
        s.tcr = v.TCR();
        if (regime == el1) {
            uint32_t id;
            // The VMID tags the entries of this regime alone, so the EL2&0 regime skips the read.
            // A Secure stream takes its own VMID from the stage-2 view, or 0 where there is none.
            if (non_secure)
                id = v.VMID();
            else
                id = interfaces.stage2 ? interfaces.stage2->secure_VMID() : 0;
            vmid = int32_t(f.vmid16 ? (id & 0xFFFF) : (id & 0xFF));
            secure_el2 = f.sel2;
        }
        const bool b55 = (input_address >> 55) & 1;
        const bool tbi1 = (s.tcr >> 38) & 1, tbi0 = (s.tcr >> 37) & 1;
        bool tbi_applies = false;
        // Bit 55 picks the range when tags are ignored, and the tag byte is then made a copy of
        // it. 0x5A80000000001000 with the upper range's tag switch on becomes 0xFF80000000001000
        // and uses TTBR1. Without tags bit 63 picks, and the range check below catches mixed upper
        // bits.
        if (tbi1 && b55) {
            input_address |= ones(63, 56);
            tbi_applies = true;
        } else if (tbi0 && !b55) {
            input_address &= ~ones(63, 56);
            tbi_applies = true;
        }
        if (tbi_applies)
            result->tbi = 1;
        ttb1 = int32_t(tbi_applies ? b55 : ((input_address >> 63) & 1));
        s.ttbr = ttb1 ? v.TTBR1() : v.TTBR0();
        // The decoding of the TCR for this range: kept while its inputs repeat, from a decoding
        // that passed every check but the input address's own range.
        walk_setup_memo_t::stage1_decode_t& k = f.setup_memo.stage1_decode;
        // The two-range regimes decode alike: the regime is no input.
        const uint64_t inputs = uint32_t(ttb1) | (uint32_t(tbi_applies) << 1) | (((control >> 4) & 1) << 2) | (1u << 8);
        uint64_t features[2];
        decoding_features(f, features);
        // The differences of the four words are joined first, so one branch decides the whole
        // comparison.
        const bool kept_decoding = !((k.tcr ^ s.tcr) | (k.inputs ^ inputs) | (k.features[0] ^ features[0]) |
                                     (k.features[1] ^ features[1]));
        uint64_t high;
        bool epd = false;
        if (kept_decoding) {
            // The walk-disable bit needs no second look: a decoding with it set failed below and
            // was not kept, which is why epd may stay false.
            copy_decoded(s, k.s);
            high = k.high;
        } else {
            // The TTBR1 range's fields lie 16 bits above the TTBR0 range's, but for HPD.
            static const uint32_t tg0[4] = {0, 2, 1, 0}, tg1[4] = {0, 1, 0, 2};
            const uint64_t half = s.tcr >> (ttb1 ? 16 : 0);
            const uint32_t tg = (ttb1 ? tg1 : tg0)[bits(half, 15, 14)];
            const uint32_t tx = uint32_t(bits(half, 5, 0));
            epd = (half >> 7) & 1;
            s.hpd = f.hpd && ((s.tcr >> (ttb1 ? 42 : 41)) & 1);
            s.irgn = uint32_t(bits(half, 9, 8));
            s.orgn = uint32_t(bits(half, 11, 10));
            s.sh = uint32_t(bits(half, 13, 12));
            s.granule = tg;
            s.ha = (s.tcr >> 39) & 1;
            s.hd = (s.tcr >> 40) & 1;
            s.ps_bits = walk_ps_bits(uint32_t(bits(s.tcr, 34, 32)));
            s.big_endian = (control >> 4) & 1;
            check_size(tx);
            // An invalid size widens the mask to the whole checked address. An address that is
            // neither all zeros nor all ones there is then reported as out of range before the
            // size fault is reached.
            const uint32_t check = size_invalid ? 0 : s.size;
            const unsigned top = tbi_applies ? 55 : 63;
            high = ones(top, check);
        }
        // The bits above the input size must repeat the range: all ones for TTBR1, all zeros for
        // TTBR0.
        const bool in_range = ttb1 ? (input_address & high) == high : (input_address & high) == 0;
        if (!in_range || epd) {
            faults->input_address_out_of_range(*this, 0, ttb1 != 0);
            return false;
        }
        if (size_invalid) {
            faults->input_size_invalid(*this, ttb1 != 0);
            return false;
        }
        if (!kept_decoding) {
            // Stored after the checks, so a kept decoding is known to be usable. The start kept
            // beside it was derived from the replaced decoding and must be dropped, or a later
            // walk would begin at the wrong level or table.
            k.tcr = s.tcr;
            k.inputs = inputs;
            k.features[0] = features[0];
            k.features[1] = features[1];
            k.high = high;
            copy_decoded(k.s, s);
            k.start_valid = false;
        }
        // For a 48-bit size the lower range ends at 0xFFFFFFFFFFFF and the upper one begins at
        // 0xFFFF000000000000.
        const uint64_t span = s.size >= 64 ? ~uint64_t(0) : bit(s.size) - 1;
        result->allowed_lo = ttb1 ? ~span : 0;
        result->allowed_hi = ttb1 ? ~uint64_t(0) : span;
        result->ttb1 = ttb1;
        // The ASID's TTBR is mostly the one just read for the walk.
        const bool a1 = (s.tcr >> 22) & 1;
        const uint64_t asid_ttbr = a1 == (ttb1 != 0) ? s.ttbr : a1 ? v.TTBR1() : v.TTBR0();
        // Bit 36 of the TCR chooses a 16-bit ASID over an 8-bit one; both lie in the upper bits of
        // the table base register.
        asid = int32_t(((s.tcr >> 36) & 1) ? bits(asid_ttbr, 63, 48) : bits(asid_ttbr, 55, 48));
        walk_ns_ = non_secure || (f.per_range_walk_security && (ttb1 ? v.ttb1_non_secure() : v.ttb0_non_secure()));
    }
    return true;
}

// The stage-2 input size (64 - T0SZ) against the larger of OAS and the smallest IPA size: false
// when it cannot be used; without the fault switch an out-of-range size is brought into range.
[[gnu::always_inline]] inline bool table_walk_t::stage2_input_size(const WalkFeatures& f, uint32_t granule,
                                                                   uint32_t& size) const {
    const uint32_t ias = std::max(f.oas, f.minimum_ipa_size);
    bool invalid = false;
    if (f.capable_52bit) {
        if (f.small_tables) {
            if (granule == 2 ? size <= 16 : size < 16) invalid = true;
        } else if (size <= 24) {
            if (f.txsz_out_of_range_is_fault) invalid = true;
            else size = 25;
        }
        // More than 48 input bits need the 64 KiB granule. With 52 output bits, a 4 KiB walk is
        // therefore still limited to 48.
        const uint32_t limit = ias <= 48 ? ias : (granule == 2 ? ias : 48);
        if (size > limit) invalid = true;
    } else if (f.txsz_out_of_range_is_fault) {
        if (size > ias || size <= 24) invalid = true;
    } else {
        size = std::min(std::max(size, 25u), ias);
    }
    return !invalid;
}

// Reads the stage-2 registers and either finds the kept set-up or decodes a new one. On a match,
// kept points to the stored start and s is complete. Otherwise key, s, start_level and
// d.input_bits are filled, and the caller must derive the rest and store it under key. False means
// that a fault has been reported.
[[gnu::always_inline]] inline bool table_walk_t::setup_stage2(setup_t& s, uint64_t (&key)[5], walk_start_t& d,
                                                              const walk_start_t*& kept) {
    WalkFeatures& f = *interfaces.features;
    WalkRegisterInterfaceStage2& v = *interfaces.stage2;
    const uint64_t mask = ones(5, 0) | ones(7, 6) | ones(15, 8) | ones(18, 16) | bit(21) | bit(22) | bit(29) | bit(30);
    uint64_t vtcr = (v.VTCR() & mask) | bit(31);
    // A Secure stream rewrites two bits for the code below: bit 29 says that the tables are read
    // as non-secure, bit 30 that the output is non-secure. For the Secure address space the input
    // size, start level and granule come from the Secure control register instead.
    if (!non_secure) {
        const uint64_t vstcr = interfaces.secure_stage2 ? interfaces.secure_stage2->VSTCR() : 0;
        const bool sw = (vstcr >> 29) & 1, sa = (vstcr >> 30) & 1;
        if (secure_ipa_space) {
            vtcr = (vtcr & ~(ones(7, 0) | ones(15, 14) | bit(29) | bit(30))) | (vstcr & (ones(7, 0) | ones(15, 14)));
            if (sw) vtcr |= bit(29);
            if (sw || sa) vtcr |= bit(30);
        } else if (((vtcr >> 29) & 1) || sw || sa) {
            vtcr |= bit(30);
        }
    }
    // A non-secure walk prefers the VMID of the stage-1 view, so both stages tag their entries
    // alike; the top of VTTBR serves when there is no such view.
    uint32_t id = non_secure ? (interfaces.stage1 ? interfaces.stage1->VMID() : uint32_t(bits(v.VTTBR(), 63, 48)))
                             : v.secure_VMID();
    if (!non_secure && secure_ipa_space)
        id = uint32_t(bits(v.VTTBR(), 63, 48));
    const uint64_t ttbr = (!non_secure && secure_ipa_space && interfaces.secure_stage2)
                              ? (interfaces.secure_stage2->VSTTBR() & ones(47, 0))
                              : v.VTTBR();
    const bool big_endian = stage2_big_endian();
    // Every input of the decoding below: the registers just read and the features it uses.
    key[0] = vtcr;
    key[1] = ttbr;
    // The VMID fills the low 32 bits and the flags sit above it, so different inputs cannot
    // produce the same word.
    key[2] = id | (uint64_t(big_endian) << 32) | (uint64_t(non_secure) << 33) | (uint64_t(secure_ipa_space & 1) << 34);
    std::memcpy(&key[3], static_cast<const walk_decoding_features_t*>(&f), 2 * sizeof key[0]);
    walk_setup_memo_t::entry_t& m = f.setup_memo.stage2;
    // The hook object is part of the match because it may have set the kept walk attributes;
    // another hook could give others.
    if (m.valid && m.hooks == f.walk_attributes &&
        !((key[0] ^ m.key[0]) | (key[1] ^ m.key[1]) | (key[2] ^ m.key[2]) | (key[3] ^ m.key[3]) |
          (key[4] ^ m.key[4]))) {
        // Kept only from a set-up that passed every check: the input range alone is this walk's.
        walk_ns_ = m.v.walk_ns;
        vmid = m.v.vmid;
        if (input_address & ones(63, m.v.input_bits)) {
            faults->input_address_out_of_range(*this, 0, false);
            return false;
        }
        // The stored copy was taken after the whole derivation, so it brings the output size and
        // walk attributes along and derive_start is skipped.
        s = m.s;
        result->allowed_lo = 0;
        result->allowed_hi = bit(s.size) - 1;
        start_level = m.v.start_level;
        kept = &m.v;
        return true;
    }
    bool output_ns = true;
    if (non_secure) {
        walk_ns_ = true;
    } else {
        walk_ns_ = (vtcr >> 29) & 1;
        output_ns = (vtcr >> 30) & 1;
    }
    s.walk_attributes.non_secure = output_ns;  // carried to the leaf
    vmid = int32_t(f.vmid16 ? (id & 0xFFFF) : (id & 0xFF));
    s.ttbr = ttbr;
    s.tcr = vtcr;
    static const uint32_t tg0[4] = {0, 2, 1, 0};
    s.granule = tg0[bits(vtcr, 15, 14)];
    s.irgn = uint32_t(bits(vtcr, 9, 8));
    s.orgn = uint32_t(bits(vtcr, 11, 10));
    s.sh = uint32_t(bits(vtcr, 13, 12));
    s.ps_bits = walk_ps_bits(uint32_t(bits(vtcr, 18, 16)));
    s.ha = (vtcr >> 21) & 1;
    s.hd = (vtcr >> 22) & 1;
    s.big_endian = big_endian;
    uint32_t size = 64 - std::min<uint32_t>(uint32_t(bits(vtcr, 5, 0)), 64);
    if (!stage2_input_size(f, s.granule, size)) {
        faults->input_size_invalid(*this, false);
        return false;
    }
    d.input_bits = size;
    // The bits above the input size must be zero: stage 2 has a single range starting at 0.
    if (input_address & ones(63, size)) {
        faults->input_address_out_of_range(*this, 0, false);
        return false;
    }
    const uint32_t effective = std::max(f.oas, f.minimum_ipa_size) < size ? f.oas : size;
    s.size = effective;
    result->allowed_lo = 0;
    result->allowed_hi = bit(effective) - 1;
    // Start level.
    const uint32_t sl0 = uint32_t(bits(vtcr, 7, 6));
    bool sl_invalid = false;
    if (sl0 == 2 && ((s.granule == 1 && f.oas < 41) || (s.granule != 1 && f.oas < 43))) sl_invalid = true;
    if (sl0 == 3 && (s.granule != 0 || !f.small_tables)) sl_invalid = true;
    uint32_t b;
    // The field selects the start level, and b counts the index bits resolved below that level.
    // With 4 KiB pages a field of 1 starts at level 1 with b = 18, and a field of 0 starts at
    // level 2 with b = 9.
    if (s.granule == 0) {
        start_level = sl0 == 3 ? 3 : int32_t(2 - sl0);
        b = sl0 == 3 ? 0 : 9 * sl0 + 9;
    } else {
        start_level = int32_t(3 - sl0);
        b = (s.granule == 1 ? 11 : 13) * sl0;
    }
    // The smallest size leaves one index bit at the start level. The largest allows a full table
    // and four more bits, that is, sixteen tables side by side. For 4 KiB from level 1 this is 31
    // to 43 bits.
    const uint32_t lo = b + (s.granule == 0 ? 13 : s.granule == 1 ? 15 : 17);
    const uint32_t hi = b + (s.granule == 0 ? 25 : s.granule == 1 ? 29 : 33);
    if (sl_invalid || start_level < 0 || effective < lo || effective > hi) {
        faults->stage2_start_level_invalid(*this, lo, k_page_bits[s.granule] + 1);
        return false;
    }
    return true;
}

// The record holds no padding, so two loads compare it.
static_assert(sizeof(memory_attributes_t) == 16 && std::has_unique_object_representations_v<memory_attributes_t>,
              "memory_attributes_t compared as bytes");

inline uint32_t table_walk_t::fetch_word(const memory_attributes_t& attributes) {
    // The last attributes and their combined word are remembered, because successive reads of a
    // walk tend to share them. The whole record is compared, so a change in one field is enough to
    // compute the word again.
    if (!fetch_cached_ || std::memcmp(&attributes, &fetch_key_, sizeof attributes) != 0) {
        uint32_t word = 0;
        combine_memory_attribute_flags(attributes, word, true);
        fetch_key_ = attributes;
        fetch_word_ = word;
        fetch_cached_ = true;
    }
    return fetch_word_;
}

// Gathers what stays the same over the reads of one level loop. The level is absent because it
// moves. The parent's level is fixed while a nested walk runs; 255 stands for no parent.
table_walk_t::read_context_t table_walk_t::read_context(bool big_endian) const {
    read_context_t c;
    c.stage_bits = uint8_t(uint32_t(stage) & 0xF);
    c.parent_level = nested && parent ? uint8_t(parent->level) : 255;
    c.secure_stage2_of_ns_ipa = stage == 2 && !non_secure && !secure_ipa_space;
    c.hook = stage == 1 && interfaces.features->fetch_attribute_hook && interfaces.stage2;
    c.big_endian = big_endian;
    return c;
}

// The log entry's fields from the status to the Secure flag, as begin_read_entry stores them.
static_assert(offsetof(walk_log_entry_t, af_update) == offsetof(walk_log_entry_t, status) + 4 &&
                  offsetof(walk_log_entry_t, dirty_update) == offsetof(walk_log_entry_t, status) + 8 &&
                  offsetof(walk_log_entry_t, stage_and_level) == offsetof(walk_log_entry_t, dirty_update) + 4 &&
                  offsetof(walk_log_entry_t, short_format) == offsetof(walk_log_entry_t, dirty_update) + 5 &&
                  offsetof(walk_log_entry_t, parent_level) == offsetof(walk_log_entry_t, dirty_update) + 6 &&
                  offsetof(walk_log_entry_t, stage2_writable) == offsetof(walk_log_entry_t, dirty_update) + 7 &&
                  offsetof(walk_log_entry_t, leaf) == offsetof(walk_log_entry_t, dirty_update) + 8 &&
                  offsetof(walk_log_entry_t, secure_stage2_of_ns_ipa) == offsetof(walk_log_entry_t, dirty_update) + 9,
              "walk_log_entry_t's tail stored as words");

// Opens a log entry in the incomplete state before the read is made, so a read that does not
// finish can still be told apart in the log. A full log is reported here and gives null, and
// callers pass that on as -1.
inline walk_log_entry_t* table_walk_t::begin_read_entry(uint64_t pa, const memory_attributes_t& attributes,
                                                        uint8_t short_format, uint8_t stage_and_level,
                                                        uint8_t parent_level, uint8_t secure_stage2_of_ns_ipa) {
    walk_log_entry_t* e = log->append();
    if (!e) {
        faults->walk_log_full(*this);
        return nullptr;
    }
    e->committed = nullptr;
    e->value = 0;
    e->address = pa;
    e->fetch_attributes = attributes;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The fields from the status to the leaf flag lie together: three stores write them.
    const uint64_t status_af = walk_log_entry_t::kIncomplete | (uint64_t(discretionary_mandatory::mandatory_not_do) << 32);
    // Each shift is a byte offset from dirty_update, as asserted above. A level 2 read of stage 1
    // has 0x21 as its stage and level, which lands in byte 4. Byte 7, the stage-2 writable flag,
    // is left zero. This holds just for little-endian hosts, hence the other branch.
    const uint64_t dirty_bytes = uint64_t(discretionary_mandatory::mandatory_not_do) |
                                 (uint64_t(stage_and_level) << 32) | (uint64_t(short_format) << 40) |
                                 (uint64_t(parent_level) << 48);
    const uint16_t leaf_secure = uint16_t(secure_stage2_of_ns_ipa << 8);
    std::memcpy(&e->status, &status_af, sizeof status_af);
    std::memcpy(&e->dirty_update, &dirty_bytes, sizeof dirty_bytes);
    std::memcpy(&e->leaf, &leaf_secure, sizeof leaf_secure);
#else
    e->af_update = e->dirty_update = discretionary_mandatory::mandatory_not_do;
    e->short_format = short_format;
    e->stage2_writable = 0;
    e->leaf = 0;
    e->status = walk_log_entry_t::kIncomplete;
    e->stage_and_level = stage_and_level;
    e->parent_level = parent_level;
    e->secure_stage2_of_ns_ipa = secure_stage2_of_ns_ipa;
#endif
    return e;
}

// Logs and performs one 8-byte read. The answer is -1 for a full log, 1 for success, and otherwise
// the accessor's own status. The value is set on success alone, while entry is set in each case,
// so a caller must look at the status first.
inline int table_walk_t::read_descriptor64(const read_context_t& c, uint64_t pa, const memory_attributes_t& attributes,
                                           uint32_t word, bool translated, uint64_t& value,
                                           walk_log_entry_t*& entry) {
    walk_log_entry_t* e = begin_read_entry(pa, attributes, 0, uint8_t(c.stage_bits | ((level & 0xF) << 4)),
                                           c.parent_level, c.secure_stage2_of_ns_ipa);
    entry = e;
    if (!e)
        return -1;
    // The hook sees just those reads that no stage 2 has translated; translated ones already carry
    // combined attributes.
    if (c.hook && !translated) {
        uint32_t adjusted = word;  // the word itself stays in a register on the common path
        interfaces.stage2->adjust_fetch_attributes(adjusted);
        word = adjusted;
    }
    // The accessor writes its detail into the entry itself.
    e->detail[0] = 0;
    e->detail[1] = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The bytes come least significant first: read into the entry's value, zero until then.
    const int status = memory->read(*this, word, e->detail, reinterpret_cast<uint8_t*>(&e->value), 8, pa);
    e->status = status;
    if (status != 1) {
        e->value = 0;  // a failed read leaves no value, whatever the accessor wrote
        return status;
    }
    uint64_t v = e->value;
    // The swapped value is stored back as well, so the log shows the descriptor as the walk
    // interprets it.
    if (c.big_endian) {
        v = __builtin_bswap64(v);
        e->value = v;
    }
#else
    uint8_t bytes[8] = {};
    const int status = memory->read(*this, word, e->detail, bytes, 8, pa);
    e->status = status;
    if (status != 1)
        return status;
    uint64_t v = 0;
    // Going from the last byte down puts bytes[0] in the lowest position, whatever the byte order
    // of the host.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | bytes[i];
    if (c.big_endian)
        v = __builtin_bswap64(v);
    e->value = v;
#endif
    value = v;
    return 1;
}

// Turns decoded registers into the constants of the level loop: start level, table base, shifts
// and masks. For stage 2 the start level must already be set, since it comes from a register field
// and not from the size. False means that a table base fault has been reported.
[[gnu::cold]] bool table_walk_t::derive_start(setup_t& s, walk_start_t& d) {
    WalkFeatures& f = *interfaces.features;
    const uint32_t g = s.granule;
    const uint32_t stride = k_stride[g];
    // Kind 3 is the 64 KiB granule with 52-bit addresses, whose descriptors hold address bits
    // 51:48 in bits 15:12.
    granule_kind = int32_t((g == 2 && f.capable_52bit && !f.no_52bit_with_64k) ? 3 : g);
    if (stage == 1) {
        // The walk begins at the lowest level whose tables can cover the size. Three 4 KiB levels
        // resolve 12 + 3 * 9 = 39 bits, so 39 starts at level 1 and 40 at level 0. The 64 KiB
        // granule has no level 0.
        if (g == 0) start_level = s.size < 22 ? 3 : s.size < 31 ? 2 : s.size < 40 ? 1 : 0;
        else if (g == 1) start_level = s.size < 26 ? 3 : s.size < 37 ? 2 : s.size < 48 ? 1 : 0;
        else start_level = s.size < 30 ? 3 : s.size < 43 ? 2 : 1;
    }
    // Output size and table base.
    const uint32_t cap = f.capable_52bit ? 52 : 48;
    s.out_bits = std::min(std::min(f.oas, s.ps_bits), cap);
    // b counts the index bits below the start level and x is the log2 of the first table's size in
    // bytes. A 36-bit input with 4 KiB pages starts at level 1: b is 18 and x is 9, for 64 entries
    // of 8 bytes.
    const uint32_t b = stride * uint32_t(3 - start_level);
    const uint32_t x = s.size - stride - b;
    // The output size field sits at bits 34:32 in a two-range TCR and at 18:16 elsewhere. Just its
    // encoding 6 gives the table base register the wide form.
    const bool ps52 = bits(s.tcr, stage == 1 && (regime == el1 || regime == el20) ? 34 : 18,
                           stage == 1 && (regime == el1 || regime == el20) ? 32 : 16) == 6;
    const uint64_t table = table_base_address(s.ttbr, x, f.capable_52bit && g == 2 && ps52);
    // A base that does not fit the output size is refused before anything is read through it.
    if (table & ones(f.capable_52bit ? 51 : 47, s.out_bits)) {
        faults->table_base_beyond_output_size(*this, std::min(s.ps_bits, cap), f.oas, f.oas, b);
        return false;
    }
    // The walk's own attributes.
    uint8_t unpredictable = 0;
    // The set-up lent this field to carry the output security. It has to be saved before the lines
    // below give it its real meaning, the security of the table reads.
    d.output_ns = s.walk_attributes.non_secure;
    if (f.walk_attributes)
        f.walk_attributes->walk_attributes(s.walk_attributes, unpredictable, s.sh, s.orgn, s.irgn, walk_ns_);
    else
        s.walk_attributes.non_secure = walk_ns_;
    d.unpredictable = unpredictable;
    d.table = table;
    d.start_level = start_level;
    d.granule_kind = granule_kind;
    // Computed after the attributes are final, so that untranslated reads can use it as it is.
    d.own_word = fetch_word(s.walk_attributes);
    const uint32_t page = k_page_bits[g];
    // At level 0 with 4 KiB pages this is 12 + 27 = 39, the lowest input bit indexed there.
    d.lo_bit = page + b;
    d.stride = stride;
    // The index bits: from the input size down at the start level, a stride below it.
    d.index_mask = (bit(s.size - 1 - d.lo_bit) << 1) - 1;
    d.stride_mask = bit(stride) - 1;
    d.pa_mask = s.out_bits >= 64 ? ~uint64_t(0) : bit(f.oas) - 1;
    d.next_mask = ones(47, page);
    d.beyond_output = ones(63, s.out_bits);
    return true;
}

// Walks the 64-bit format for stage 1 (walk_type 1), or stage 2 of the non-secure (2) or Secure
// (3) address space. It returns 1 with the result filled, or 0 after a fault. The objects passed
// by reference are kept as pointers while the walk runs. The result is reset ahead of the set-up,
// which already writes the allowed range into it.
[[gnu::hot]] int table_walk_t::walk_64bit_format_table(FaultInfo& fi, walk_log_t& lg, walk_result_t& res, int walk_type,
                                          uint32_t reg, bool ns, uint64_t input, const walk_interfaces_t& itf,
                                          PageTableMemoryAccessor& mem) {
    faults = &fi;
    log = &lg;
    result = &res;
    regime = reg;
    non_secure = ns;
    input_address = input;
    interfaces = itf;
    memory = &mem;
    walk_format = 2;
    res.reset();
    if (walk_type == 1) {
        stage = 1;
    } else if (walk_type == 2) {
        stage = 2;
        secure_ipa_space = 0;
    } else if (walk_type == 3) {
        stage = 2;
        secure_ipa_space = 1;
    }
    WalkFeatures& f = *itf.features;
    if (stage == 1 && itf.stage1) {
        control = stage1_control(itf.stage1->SCTLR(), f);
    }
    setup_t s;
    walk_start_t d;
    uint64_t key[5];
    const walk_start_t* kept = nullptr;
    // The two stages use separate entries. A nested stage-2 walk can therefore replace its own
    // entry without touching the set-up of the stage-1 walk that waits for it.
    walk_setup_memo_t::entry_t& m = stage == 1 ? f.setup_memo.stage1 : f.setup_memo.stage2;
    walk_setup_memo_t::stage1_decode_t& k = f.setup_memo.stage1_decode;
    const bool two_ranges = stage == 1 && (regime == el1 || regime == el20);
    if (stage == 1) {
        d.input_bits = 0;
        if (!setup_stage1(s))
            return fail();
        if (two_ranges) {
            // The kept decoding is this walk's: its start repeats with the table base and security.
            if (k.start_valid && k.ttbr == s.ttbr && k.walk_ns == walk_ns_ && k.hooks == f.walk_attributes) {
                kept = &k.v;
                start_level = k.v.start_level;
                s.out_bits = k.s.out_bits;
                s.walk_attributes = k.s.walk_attributes;
            }
        } else {
            // What the derivation below reads of the set-up, and the features it reads.
            // The TCR value and the range give the granule, the attributes and the output size.
            key[0] = s.ttbr;
            key[1] = s.tcr;
            // The fields are spaced so that they do not overlap: size in the low bits, table
            // security at 9, regime from 10, output size from 16 and two features above. The size
            // is the checked one, so the features that shaped it are already reflected.
            key[2] = s.size | ((walk_ns_ & 1) << 9) | (uint64_t(regime) << 10) | (uint64_t(f.oas) << 16) |
                     (uint64_t(f.capable_52bit) << 24) | (uint64_t(f.no_52bit_with_64k) << 25);
            // The whole array is copied into the memo later on, so the unused words get a defined
            // value.
            key[3] = key[4] = 0;
            if (m.valid && m.hooks == f.walk_attributes &&
                !((key[0] ^ m.key[0]) | (key[1] ^ m.key[1]) | (key[2] ^ m.key[2]))) {
                kept = &m.v;
                start_level = m.v.start_level;
                s.out_bits = m.s.out_bits;
                s.walk_attributes = m.s.walk_attributes;
            }
        }
    } else if (!setup_stage2(s, key, d, kept)) {
        return fail();
    }
    if (kept) {
        granule_kind = kept->granule_kind;
    } else {
        if (!derive_start(s, d))
            return fail();
        // A reserved SH asks the owner's hook, so that decoding is never kept.
        if (f.walk_attributes && (s.sh & 3) == 1) {
        } else if (two_ranges) {
            // The start is stored before the level loop, because a table descriptor there may turn
            // the walk non-secure, and that must not leak into later walks.
            k.ttbr = s.ttbr;
            k.walk_ns = walk_ns_;
            k.hooks = f.walk_attributes;
            k.s.out_bits = s.out_bits;
            k.s.walk_attributes = s.walk_attributes;
            k.v = d;
            k.start_valid = true;
        } else {
            // The table security and VMID go in beside the start, because setup_stage2 gives them
            // back on a match without reading its fields again.
            std::memcpy(m.key, key, sizeof key);
            m.hooks = f.walk_attributes;
            m.s = s;
            m.v = d;
            m.v.walk_ns = walk_ns_;
            m.v.vmid = vmid;
            m.valid = true;
        }
        kept = &d;
    }
    const uint32_t g = s.granule;
    const uint32_t page = k_page_bits[g];
    uint64_t table = kept->table;
    const bool output_ns = kept->output_ns;
    result->walk_unpredictable |= kept->unpredictable;
    // The level loop, built once for each stage so that neither carries the other's tests.
    auto levels = [&](auto stage_tag) -> int {
        constexpr bool stage1 = decltype(stage_tag)::value;
        // Only the EL2 and EL3 regimes read their tables untranslated; EL2&0 nests as EL1&0 does.
        const bool nest = f.nesting && stage1 && (regime == el1 || regime == el20) && (non_secure || f.sel2);
        const bool high_bits = kept->granule_kind == 3;  // bits 15:12 of a descriptor give 51:48
        // Level loop.
        uint32_t table_limits = 0;  // APTable[1:0], UXNTable, PXNTable of the tables above, bits 3:0 as in 62:59
        // With hierarchical limits switched off, or in stage 2, the mask is zero and the
        // accumulation below has no effect.
        const uint32_t limits_taken = stage1 && !s.hpd ? 0xF : 0;
        level = uint32_t(start_level);
        const uint64_t va = input_address;  // as the set-up left it (tags)
        uint32_t lo_bit = kept->lo_bit;
        const uint32_t stride = kept->stride;
        uint64_t index_mask = kept->index_mask;
        const uint64_t stride_mask = kept->stride_mask, pa_mask = kept->pa_mask;
        const uint64_t next_mask = kept->next_mask, beyond_output = kept->beyond_output;
        const read_context_t context = read_context(s.big_endian);
        uint32_t own_word = kept->own_word;  // the word of every read no stage 2 translates
        memory_attributes_t translated_fetch;
        walk_log_entry_t* entry = nullptr;
        for (;;) {
            const uint64_t index = (va >> lo_bit) & index_mask;
            // The table base is aligned to the table size, so OR works as an addition. For input
            // 0x40201000 at level 2 of 4 KiB pages, the index is 0x201 & 511 = 1 and the
            // descriptor lies 8 bytes into the table.
            uint64_t address = table | (index << 3);
            if (!stage1) {
                // A stage-2 walk's input is an IPA another walk's descriptor just gave, and each level's
                // descriptor address mostly repeats the last walk's: taken from the kept copy once they
                // compare equal, the read waits on a predicted branch, not on that descriptor's read and
                // the decoding after it.
                uint64_t& kept_address = f.setup_memo.stage2.read_address[level & 3];
                const uint64_t last = kept_address;
                uint64_t differ = address ^ last;
                asm("" : "+r"(differ));  // hides the equality, so that the kept copy is the one used
                if (!differ)
                    address = last;
                else
                    kept_address = address;
            }
            uint64_t pa = address & pa_mask;
            // The walk's own attributes, or the ones a stage-2 translation of the table gave.
            const memory_attributes_t* fetch = &s.walk_attributes;
            bool translated = false;
            if (nest) {
                bool bypassed = false;
                uint64_t translated_pa = pa;
                // The unmasked address goes in, so that an intermediate address beyond the allowed
                // size is noticed and not cut short. A false return means that the nested walk or
                // its checks have ended this walk.
                if (!translate_table_address(address, s.walk_attributes, translated_pa, translated_fetch, bypassed))
                    return fail();
                pa = translated_pa;
                translated = !bypassed;
                fetch = &translated_fetch;
            }
            uint64_t d = 0;
            // A bypassed stage 2 hands back the walk's own attributes, so the word computed
            // beforehand fits there too.
            const uint32_t word = translated ? fetch_word(*fetch) : own_word;
            const int status = read_descriptor64(context, pa, *fetch, word, translated, d, entry);
            // The full log has already been reported, so there is no further fault to raise.
            if (status == -1)
                return fail();
            if (status != 1) {
                faults->walk_external_abort(*this, address, pa, fetch->non_secure, status);
                return fail();
            }
            // Both low bits set mean a next-level table above level 3, but a page at level 3,
            // hence the level test.
            if ((d & 3) == 3 && level < 3) {
                uint64_t next = d & next_mask;
                if (high_bits)
                    next |= bits(d, 15, 12) << 48;
                if (next & beyond_output) {
                    faults->table_address_size_fault(*this, address, pa, fetch->non_secure, d, s.ps_bits, f.oas);
                    return fail();
                }
                // The change goes one way: once a table is marked non-secure, the rest of the walk
                // stays so. The word for untranslated reads depends on this attribute and has to
                // be computed again.
                if (stage1 && (d >> 63) & 1 && !walk_ns_) {
                    walk_ns_ = true;
                    s.walk_attributes.non_secure = 1;
                    own_word = fetch_word(s.walk_attributes);
                }
                // Limits are joined by OR, so a lower table can add a restriction but cannot lift
                // one from above.
                table_limits |= uint32_t(d >> 59) & limits_taken;
                table = next;
                ++level;
                // The first index may be narrower or wider than a stride; from the second level on
                // it is one stride exactly.
                index_mask = stride_mask;
                lo_bit -= stride;
                continue;
            }
            if (!(d & 1)) {
                faults->invalid_descriptor(*this, address, pa, fetch->non_secure, d);
                return fail();
            }
            if (!(d & 2) && level == 3) {
                faults->level3_block_descriptor(*this, address, pa, fetch->non_secure, d);
                return fail();
            }
            entry->leaf = 1;  // the entry of the read just made
            const bool is_block = level < 3;
            // Blocks are accepted at levels 1 and 2 for 4 KiB pages and at level 2 for the others.
            // The 64 KiB granule also has them at level 1 when the output size is 52 bits.
            if (is_block && ((g == 0 && level == 0) || (g == 1 && level <= 1) ||
                             (g == 2 && level == 1 && f.oas != 52) || (g == 2 && level == 0))) {
                faults->block_at_invalid_level(*this, level);
                return fail();
            }
            // Log2 of the number of neighbouring entries a contiguous hint covers: 16 entries for
            // 4 KiB, 128 pages or 32 blocks for 16 KiB, 32 entries for 64 KiB. A width of 0 makes
            // the hint be ignored.
            uint32_t width = g == 0 ? 4 : g == 1 ? (is_block ? 5 : 7) : 5;
            if (g == 2 && level == 1 && f.oas == 52)
                width = 0;
            // The output is the address of the very byte asked for, offset included. For a 2 MiB
            // block the low 21 bits come from the input.
            uint64_t output = (d & ones(47, lo_bit)) | (va & (bit(lo_bit) - 1));
            if (high_bits)
                output |= bits(d, 15, 12) << 48;
            if (output & beyond_output) {
                faults->output_address_size_fault(*this, output, s.ps_bits, f.oas,
                                                  {output & beyond_output, !walk_ns_, bit(lo_bit)});
                return fail();
            }
            // Access flag.
            const bool hw_af = f.hw_access_flag && s.ha;
            // The log entry of the leaf may be marked for a flag update here, which is why this
            // runs straight after that read.
            if (!((d >> 10) & 1) && !check_access_flag(d, hw_af))
                return fail();
            // Permissions and attributes.
            uint8_t flags;
            const bool hw_dirty = f.hw_access_flag && f.hw_dirty_state && s.ha && s.hd;
            if (stage1) {
                const bool ap_no_write = table_limits & 8, ap_no_unpriv = table_limits & 4,
                           uxn_table = table_limits & 2, pxn_table = table_limits & 1;
                uint32_t ap = uint32_t(bits(d, 7, 6));
                flags = access_permissions_t::kStage1Format64;
                // A read-only entry with the dirty modifier in bit 51 counts as writable when
                // hardware tracks dirty state, and the result is flagged so that a write can be
                // noticed. A write limit from a table above rules this out.
                if (!ap_no_write && (ap & 2) && ((d >> 51) & 1) && hw_dirty) {
                    ap &= ~2u;
                    flags |= access_permissions_t::kWriteableClean;
                }
                if (ap_no_write) ap |= 2;
                if (ap_no_unpriv) ap &= ~1u;
                const bool single = regime == el2 || regime == el3;
                // The execute bits from the access field are dropped and built again from the
                // execute-never bits of the leaf and the tables above.
                uint8_t denied = uint8_t(access_permissions_t::stage1_denied(ap, single) & ~0x44);
                if (single) {
                    flags |= access_permissions_t::kSinglePrivilege;
                    // A single-privilege regime has one execute-never bit, which therefore fills
                    // both nibbles.
                    if (((d >> 54) & 1) || uxn_table) denied |= 0x44;
                } else {
                    if (((d >> 54) & 1) || uxn_table) denied |= 0x04;
                    if (((d >> 53) & 1) || pxn_table) denied |= 0x40;
                    if (!(denied & 0x02)) denied |= 0x40;  // writable at EL0: never executable when privileged
                }
                result->set_stage1_permissions(flags, denied);
                // The leaf's own non-secure bit counts just while the walk is Secure; a non-secure
                // walk cannot yield a Secure output.
                result->attributes = raw_stage1_attributes(uint32_t(bits(d, 4, 2)), uint32_t(bits(d, 9, 8)),
                                                           walk_ns_ || ((d >> 5) & 1));
            } else {
                uint8_t denied = uint8_t(access_permissions_t::stage2_denied(uint32_t(bits(d, 7, 6))) & ~0x44);
                flags = access_permissions_t::kStage2 | access_permissions_t::kStage2Format64;
                // Stage 2 marks write permission with a set bit 7, the reverse of stage 1. A clear
                // bit with the dirty modifier has its write denial lifted in both nibbles.
                if (!((d >> 7) & 1) && ((d >> 51) & 1) && hw_dirty) {
                    denied &= ~0x22;
                    flags |= access_permissions_t::kWriteableClean;
                }
                denied |= stage2_execute_denied(f.xnx, uint32_t(bits(d, 54, 53)));
                result->set_stage2_permissions(flags, denied);
                result->attributes = raw_stage2_attributes(uint32_t(bits(d, 5, 2)), uint32_t(bits(d, 9, 8)),
                                                           uint32_t(bits(d, 63, 60)), output_ns);
            }
            result->upper_attributes = uint8_t(d >> 56);
            result->level = uint8_t(level);
            result->granule = uint8_t(page);
            result->nt = is_block ? uint8_t((d >> 16) & 1) : 0;
            // Identifier.
            namespace id = ptid;
            // A Secure stream's walk that is non-secure at its leaf (from the start or by NSTable)
            // read tables that Non-secure software may own: its entries are never global.
            const bool ns_walk_of_secure = !non_secure && walk_ns_;
            const bool ng = (f.honour_ng && ((d >> 11) & 1)) || ns_walk_of_secure;
            const uint16_t a16 = uint16_t(asid), v16 = uint16_t(vmid);
            if (!stage1) {
                result->identifier =
                    non_secure ? id::make(id::stage2_only, 0, v16)
                               : id::make(secure_ipa_space ? id::s_s_stage2_only : id::s_ns_stage2_only, 0, v16);
            } else if (regime == el3) {
                result->identifier = id::make(id::el3);
            } else if (regime == el2) {
                result->identifier = (!non_secure && f.sel2) ? id::make(id::s_hyp) : id::make(id::hyp);
            } else if (regime == el20) {
                const bool s = !non_secure && f.sel2;
                // The three cases decide how an EL2&0 entry is tagged: a non-secure walk of a
                // Secure stream and an nG leaf both carry the ASID, while a global leaf uses the
                // plain EL2 kind.
                if (ns_walk_of_secure)
                    result->identifier = f.sel2 ? id::make(id::s_hyp_asid, a16) : id::make(id::hyp_asid, a16);
                else if ((d >> 11) & 1)
                    result->identifier = s ? id::make(id::s_hyp_asid, a16) : id::make(id::hyp_asid, a16);
                else
                    result->identifier = s ? id::make(id::s_hyp) : id::make(id::hyp);
            } else {
                result->identifier = ng ? id::make(non_secure ? id::ns_asid : id::s_asid, a16, v16)
                                        : make_global_identifier(v16, !non_secure, false);
            }
            // Contiguous.
            result->contiguous_size = 0;
            if (((d >> 52) & 1) && width && !check_contiguous_hint(s, lo_bit, width, output))
                return fail();
            // The ranges come last, because the contiguous hint handling receives the output by
            // address and may alter it.
            result->set_ranges(va, output, bit(lo_bit), bit(f.oas));
            return 1;
        }
    };
    return stage == 1 ? levels(std::true_type{}) : levels(std::false_type{});
}

// Decides whether a leaf with a clear access flag may be used. False means that a fault has been
// reported. With hardware updates the walk goes on, and the update is recorded in the log for
// whoever finishes the access.
bool table_walk_t::check_access_flag(uint64_t d, bool hw_update) {
    if ((d >> 10) & 1)
        return true;
    if (!hw_update) {
        // Each stage has its own switch for ignoring a clear flag: bit 3 of the control word for
        // stage 1, a query on the register view for stage 2.
        const bool disabled = stage == 1 ? ((control >> 3) & 1)
                                         : (interfaces.stage2 && interfaces.stage2->access_flag_faults_disabled());
        if (disabled)
            return true;
        faults->access_flag_fault(*this);
        return false;
    }
    walk_log_entry_t* e = log->last();
    if (!e)
        return true;
    e->af_update = discretionary_mandatory::discretionary;
    // In a nested walk the entry just before a stage-1 read is the stage-2 leaf that translated
    // its table. Updating the flag writes to that table, so a stage-2 mapping without write
    // permission forbids it. One that is writable but still clean has its own dirty update tied to
    // this one.
    if (e->stage() == 1 && log->count >= 2) {
        walk_log_entry_t& before = log->entries[log->count - 2];
        if (before.stage() == 2 && before.leaf) {
            if (!before.stage2_writable)
                e->af_update = discretionary_mandatory::mandatory_not_do_due_to_st2;
            else if (before.dirty_update == discretionary_mandatory::discretionary)
                before.dirty_update = discretionary_mandatory::mandatory_do_if_linked_performed;
        }
    }
    return true;
}

bool table_walk_t::check_contiguous_hint(const setup_t& s, uint32_t l, uint32_t w, uint64_t& output) {
    // The mask covers the bits that pick one entry inside the group. For l = 12 and w = 4 it is
    // 0xF000. Input 0x13000 agrees with output 0x83000 but not with 0x85000, where rounding both
    // down to the group would change the offset between them.
    const uint64_t mask = ones(l + w - 1, l);
    const bool inconsistent = (output & mask) != (input_address & mask);
    // A group larger than the whole input size cannot lie inside it.
    const bool out_of_range = s.size < l + w;
    if (inconsistent) result->unpredictable |= walk_result_t::contig_as_inconsistent;
    if (out_of_range) result->unpredictable |= walk_result_t::contig_as_out_of_range;
    // The extra flag repeats out-of-range for the 64-bit format only.
    const int a = interfaces.features->contiguous_hint(*this, inconsistent, out_of_range, mask, &output, l + w,
                                                       walk_format == 2 && out_of_range);
    // If the group's last byte would pass the output size, the hint is dropped and the single
    // entry is used; the walk still succeeds.
    if (a > 0 && a < 64 && (output | (bit(uint32_t(a)) - 1)) >= bit(s.out_bits)) {
        result->contiguous_size = 0;
        faults->contiguous_hint_used(*this);
        return true;
    }
    if (inconsistent || out_of_range)
        faults->contiguous_hint_used(*this);
    if (a < 0) {
        faults->contiguous_conflict(*this, out_of_range, inconsistent, output);
        return false;
    }
    result->contiguous_size = uint8_t(a);
    return true;
}

memory_attributes_t table_walk_t::nested_fetch_attributes(const memory_attributes_t& s1, const walk_result_t& nr) {
    // The stage-2 side of the combination reads just the two attribute words, so these and the
    // stage-1 attributes are a complete key for the kept answer.
    if (!nested_fetch_cached_ || nr.attributes.w0 != nested_s2_.w0 || nr.attributes.w1 != nested_s2_.w1 ||
        std::memcmp(&s1, &nested_s1_, sizeof s1) != 0) {
        nested_fetch_ = combine_stage_memory_attributes(s1, nr.attribute_view());
        nested_s1_ = s1;
        nested_s2_ = nr.attributes;
        nested_fetch_cached_ = true;
    }
    return nested_fetch_;
}

// Gives the physical address and fetch attributes for one table address of a stage-1 walk. It
// translates through stage 2 when that is enabled and passes the address through when it is not,
// which bypassed reports. False means that the outer walk must stop. It changes secure_ipa_space
// and updates the last log entry.
[[gnu::hot]] bool table_walk_t::translate_table_address(uint64_t address, const memory_attributes_t& s1, uint64_t& pa,
                                           memory_attributes_t& fetch, bool& bypassed) {
    WalkFeatures& f = *interfaces.features;
    const bool secure_space = !non_secure && !s1.non_secure;
    secure_ipa_space = regime == el1 ? secure_space : 0;
    WalkRegisterInterfaceStage2* v = interfaces.stage2;
    bypassed = false;
    if (!v || !(v->stage2_control() & 1)) {
        bypassed = true;
        // The 32-bit formats' table addresses are 40-bit, whatever the output size.
        const uint64_t limit = bit(walk_format == 2 ? f.oas : 40);
        pa = address;
        if (address >= limit) {
            if (f.address_size_faults) {
                faults->ipa_beyond_output_size(*this, address, s1.non_secure);
                return false;
            }
            pa = address & (limit - 1);
        }
        fetch = s1;
        return true;
    }
    // The inner walk points back to this one for printing and logging. It lives on the stack, so
    // that link is valid just during this call.
    table_walk_t n{nested_t{}};
    n.stage = 2;
    n.nested = 1;
    n.parent = this;
    n.configuration = 1;
    n.fwb = 0;
    walk_result_t nr;
    // The Secure address space is used when both the stream and the table read are Secure. The
    // 32-bit format below has no such choice and is walked as non-secure.
    const int type = (non_secure || s1.non_secure) ? 2 : 3;
    const bool ok = v->nested_uses_64bit_format()
                        ? n.walk_64bit_format_table(*faults, *log, nr, type, el1, non_secure, address, interfaces, *memory)
                        : n.walk_32bit_long_descriptor_table(*faults, *log, nr, 2, el1, true, address, interfaces, *memory);
    if (!ok)
        return false;
    if (f.impdef) {
        // Baking depends on the attribute words, so the last input and output are kept. Successive
        // table addresses tend to lie in memory of the same type.
        if (nested_bake_cached_ && nr.attributes.w0 == nested_bake_in_.w0 && nr.attributes.w1 == nested_bake_in_.w1) {
            nr.attributes = nested_bake_out_;
        } else {
            nested_bake_in_ = nr.attributes;
            bake_memory_attributes(nr.attributes, *f.impdef, f.fwb);
            nested_bake_out_ = nr.attributes;
            nested_bake_cached_ = true;
        }
    }
    nr.permissions.flags |= 0x30;
    // Bit 0x10 denies a privileged read, which is how a table fetch is treated.
    if (nr.permissions.denied & 0x10) {
        faults->stage2_table_read_denied(*this, n);
        return false;
    }
    // Bit 2 of the control asks for a fault when a table lies in device memory.
    if ((v->stage2_control() & 4) && is_device(nr.attributes.inner())) {
        faults->stage2_device_table_fetch(*this, n);
        return false;
    }
    if (walk_log_entry_t* e = log->last()) {
        if (nr.permissions.flags & access_permissions_t::kWriteableClean)
            e->dirty_update = discretionary_mandatory::discretionary;
        // The last entry is the inner walk's leaf. A pending access flag update on it becomes
        // mandatory, because the table read is about to use that mapping. The writable flag, from
        // the privileged write bit, is what check_access_flag looks at later for the stage-1 leaf.
        if (e->leaf) {
            log->last_nested_stage2_input = address;
            if (e->af_update > 0)
                e->af_update = discretionary_mandatory::mandatory_do;
            e->stage2_writable = !(nr.permissions.denied & 0x20);
        }
    }
    fetch = nested_fetch_attributes(s1, nr);
    // The mapping is linear, so its offset is applied to the address: an input range from 0x4000
    // mapped to 0x9000 takes 0x4010 to 0x9010. Unsigned wrap-around makes this right for a
    // downward offset too.
    pa = address + (nr.output_lo - nr.usable_lo);
    return true;
}

// Walks the 32-bit long-descriptor format: three levels, 4 KiB pages and 40-bit outputs. The first
// half reads the registers for EL2, EL1 or stage 2 into one base register value, its low base bit
// x, the input size and the start level; the loop then serves all three. It returns 1 with a
// result or 0 on failure.
int table_walk_t::walk_32bit_long_descriptor_table(FaultInfo& fi, walk_log_t& lg, walk_result_t& res, int st,
                                                   uint32_t reg, bool ns, uint64_t input, const walk_interfaces_t& itf,
                                                   PageTableMemoryAccessor& mem) {
    faults = &fi;
    log = &lg;
    result = &res;
    regime = reg == el2 ? el2 : el1;
    non_secure = ns;
    input_address = input;
    interfaces = itf;
    memory = &mem;
    walk_format = 1;
    stage = st;
    res.reset();
    WalkFeatures& f = *itf.features;
    setup_t s;
    s.out_bits = 40;
    uint32_t start = 1;
    uint32_t x = 5;
    bool hpd_range = false;
    uint64_t base_reg = 0;
    if (stage == 1) {
        if (itf.stage1)
            control = stage1_control(itf.stage1->SCTLR(), f);
        const uint64_t in32 = input_address & 0xFFFFFFFFull;
        if (regime == el2) {
            const uint64_t htcr = itf.hyp->TCR_EL2();
            const uint32_t t0sz = uint32_t(bits(htcr, 2, 0));
            walk_ns_ = non_secure || !(f.per_range_walk_security && !itf.hyp->walk_non_secure());
            if (t0sz && (in32 >> (32 - t0sz))) {
                faults->long32_hyp_input_out_of_range(*this, in32 >> (32 - t0sz), t0sz);
                return fail();
            }
            // A size field of up to 1 leaves more than 30 input bits and needs level 1. From 2 on,
            // the 30 bits or fewer fit in level 2.
            start = t0sz <= 1 ? 1 : 2;
            uint64_t value = 0;
            if (f.walk_disable_hook && itf.hyp->ttbr_walk_disabled(value)) {
                faults->walk_disabled(*this, false, value);
                return fail();
            }
            base_reg = itf.hyp->TTBR0_EL2();
            if (f.address_size_faults && bits(base_reg, 47, 40)) {
                faults->long32_httbr_beyond_40_bits(*this);
                return fail();
            }
            // Log2 of the first table's bytes. A full 32-bit input has four level 1 entries, 32
            // bytes, so x is 5. A field of 2 starts at level 2 with a full 4 KiB table, so x is
            // 12.
            x = start == 1 ? 5 - t0sz : 14 - t0sz;
            // Set bits below the table's alignment are noted here and masked out of the base
            // later; the walk goes on.
            if (base_reg & ones(x - 1, 3))
                result->unpredictable |= walk_result_t::httbr_bottom_bits_non_zero;
            s.size = 32 - t0sz;
            result->allowed_lo = 0;
            result->allowed_hi = bit(s.size) - 1;
            s.irgn = uint32_t(bits(htcr, 9, 8));
            s.orgn = uint32_t(bits(htcr, 11, 10));
            s.sh = uint32_t(bits(htcr, 13, 12));
            hpd_range = (htcr >> 24) & 1;
            s.big_endian = (itf.hyp->SCTLR_EL2() >> 25) & 1;
        } else {
            WalkRegisterInterfaceStage1& v = *itf.stage1;
            const uint64_t ttbcr = v.TCR();
            const uint32_t t0sz = uint32_t(bits(ttbcr, 2, 0)), t1sz = uint32_t(bits(ttbcr, 18, 16));
            const uint32_t id = non_secure ? v.VMID() : (itf.stage2 ? itf.stage2->secure_VMID() : 0);
            vmid = int32_t(f.vmid16 ? (id & 0xFFFF) : (id & 0xFF));
            auto top_ones = [&](uint32_t sz) { return sz == 0 || (in32 >> (32 - sz)) == ((uint64_t(1) << sz) - 1); };
            auto top_zero = [&](uint32_t sz) { return sz == 0 || (in32 >> (32 - sz)) == 0; };
            // TTBR0 wins where its size matches, and a zero size for one register gives it what
            // the other does not claim. With sizes 0 and 2 for TTBR0 and TTBR1, addresses from
            // 0xC0000000 up go to TTBR1. If both are non-zero, a gap between them faults.
            if (t0sz == 0) {
                ttb1 = (t1sz > 0 && top_ones(t1sz)) ? 1 : 0;
            } else if (top_zero(t0sz)) {
                ttb1 = 0;
            } else if (t1sz == 0 || top_ones(t1sz)) {
                ttb1 = 1;
            } else {
                faults->no_ttbr_match(*this, in32 >> (32 - t1sz), 32 - t1sz);
                return fail();
            }
            const uint32_t tx = ttb1 ? t1sz : t0sz;
            start = tx <= 1 ? 1 : 2;
            // The second control register is consulted just when bit 6 of the first enables it.
            if ((ttbcr >> 6) & 1)
                hpd_range = (v.TTBCR2() >> (ttb1 ? 10 : 9)) & 1;
            if ((ttbcr >> (ttb1 ? 23 : 7)) & 1) {
                faults->walk_disabled(*this, ttb1 != 0, 0);
                return fail();
            }
            base_reg = ttb1 ? v.TTBR1() : v.TTBR0();
            if (f.address_size_faults && bits(base_reg, 47, 40)) {
                faults->long32_ttbr_beyond_40_bits(*this, ttb1 != 0, bits(base_reg, 47, 40));
                return fail();
            }
            x = start == 1 ? 5 - tx : 14 - tx;
            if (base_reg & ones(x - 1, 3))
                result->unpredictable |= walk_result_t::ttbr_bottom_bits_non_zero;
            walk_ns_ = non_secure || (f.per_range_walk_security && (ttb1 ? v.ttb1_non_secure() : v.ttb0_non_secure()));
            const unsigned fs = ttb1 ? 24 : 8;
            s.irgn = uint32_t(bits(ttbcr, fs + 1, fs));
            s.orgn = uint32_t(bits(ttbcr, fs + 3, fs + 2));
            s.sh = uint32_t(bits(ttbcr, fs + 5, fs + 4));
            if (!ttb1) {
                result->allowed_lo = 0;
                // With sizes 0 and 2 the lower range ends at 0xBFFFFFFF, directly below the part
                // TTBR1 takes.
                result->allowed_hi = t0sz ? bit(32 - t0sz) - 1 : (t1sz ? 0xFFFFFFFFull - bit(32 - t1sz) : 0xFFFFFFFFull);
            } else {
                result->allowed_lo = t1sz ? bit(32) - bit(32 - t1sz) : bit(32 - t0sz);
                result->allowed_hi = 0xFFFFFFFFull;
            }
            result->ttb1 = ttb1;
            const uint64_t asid_ttbr = ((ttbcr >> 22) & 1) ? v.TTBR1() : v.TTBR0();
            asid = int32_t(f.asid16_long32 ? bits(asid_ttbr, 63, 48) : bits(asid_ttbr, 55, 48));
            s.size = 32 - tx;
            s.big_endian = (control >> 4) & 1;
        }
        input_address = in32;
    } else {
        WalkRegisterInterfaceStage2& v = *itf.stage2;
        const uint64_t vtcr = v.VTCR();
        int32_t t0sz = int32_t(bits(vtcr, 3, 0));
        // The field is a signed 4-bit number: 8 becomes -8, for a 40-bit input, and 7 stays 7, for
        // 25 bits.
        if (t0sz & 8)
            t0sz -= 16;
        int32_t sl0 = int32_t(bits(vtcr, 7, 6));
        const bool sbit = (vtcr >> 4) & 1;
        Stage2Unpredictable* u = f.stage2_unpredictable;
        // An owner may let a reserved SL0 pass only by replacing it: the format has no start
        // level for SL0 2 or 3, so one kept (or given back) faults as reserved.
        auto start_level_reserved = [&] { return sl0 < 0 || sl0 > 1; };
        if (sl0 >= 2) {
            result->unpredictable |= walk_result_t::vtcr_sl0_encoding;
            if (!u || u->decide_sl0_reserved(sl0) || start_level_reserved()) {
                faults->long32_sl0_reserved(*this);
                return fail();
            }
        }
        // Level 2 covers 30 bits and side-by-side tables add up to four, so a start there allows
        // at most 34. A start at level 1 needs at least 31 bits to have an index at all. Without
        // an owner to decide, a mismatch faults.
        if ((sl0 == 0 && t0sz < -2) || (sl0 == 1 && t0sz > 1)) {
            result->unpredictable |= walk_result_t::vtcr_sl0_and_t0sz_incompatible;
            if (!u || u->decide_sl0_t0sz_incompatible(sl0, t0sz)) {
                faults->long32_sl0_t0sz_incompatible(*this);
                return fail();
            }
            // The owner may have changed the start level field in the call above, so it is checked
            // again before it is used.
            if (start_level_reserved()) {
                faults->long32_sl0_reserved(*this);
                return fail();
            }
        }
        if (sbit != bool((uint32_t(t0sz) >> 3) & 1)) {
            result->unpredictable |= walk_result_t::v7_vtcr_s_and_t0sz_disagree;
            if (!u || u->decide_s_t0sz_disagree(t0sz, sbit, vtcr)) {
                faults->long32_s_t0sz_disagree(*this);
                return fail();
            }
        }
        base_reg = v.VTTBR();
        // The same log2 table size as in stage 1, with side-by-side tables included: a 32-bit
        // input from level 1 gives 5, and a 40-bit one gives 13.
        x = uint32_t(14 - t0sz - 9 * sl0);
        if (x > 3 && (base_reg & ones(x - 1, 3))) {
            result->unpredictable |= walk_result_t::vttbr_bottom_bits_non_zero;
            // Unlike the decisions above, this one lets the walk go on when there is no owner
            // object.
            if (u && u->decide_vttbr_low_bits(base_reg, x, 3)) {
                faults->long32_vttbr_low_bits(*this);
                return fail();
            }
        }
        if (input_address >= bit(40) || (t0sz > -8 && (input_address >> (32 - t0sz)))) {
            faults->long32_ipa_out_of_range(*this);
            return fail();
        }
        if (f.address_size_faults && bits(base_reg, 47, 40)) {
            faults->long32_vttbr_beyond_40_bits(*this);
            return fail();
        }
        const uint32_t id = non_secure ? (itf.stage1 ? itf.stage1->VMID() : uint32_t(bits(base_reg, 63, 48)))
                                       : v.secure_VMID();
        vmid = int32_t(f.vmid16 ? (id & 0xFFFF) : (id & 0xFF));
        start = uint32_t(2 - sl0);
        s.size = uint32_t(32 - t0sz);
        result->allowed_lo = 0;
        result->allowed_hi = bit(s.size) - 1;
        s.irgn = uint32_t(bits(vtcr, 9, 8));
        s.orgn = uint32_t(bits(vtcr, 11, 10));
        s.sh = uint32_t(bits(vtcr, 13, 12));
        walk_ns_ = true;
        s.big_endian = stage2_big_endian();
    }
    start_level = int32_t(start);
    granule_kind = 0;
    // The low bits noted earlier are masked off here, so a badly aligned base is used rounded
    // down.
    uint64_t table = base_reg & ones(39, x);
    uint8_t unpredictable = 0;
    if (f.walk_attributes)
        f.walk_attributes->walk_attributes(s.walk_attributes, unpredictable, s.sh, s.orgn, s.irgn, walk_ns_);
    else
        s.walk_attributes.non_secure = walk_ns_;
    result->walk_unpredictable |= unpredictable;
    const bool hierarchical = !(hpd_range && f.hpd32);
    const bool nest = f.nesting && stage == 1 && regime == el1 && (non_secure || f.sel2);
    bool ap_no_write = false, ap_no_unpriv = false, pxn_table = false, xn_table = false;
    level = start;
    static const uint32_t k_lo[4] = {0, 30, 21, 12};
    uint32_t hi_bit = s.size - 1;
    const read_context_t context = read_context(s.big_endian);
    for (;;) {
        const uint32_t lo_bit = k_lo[level];
        // At the start level the index reaches up to the input size, so it may be shorter than
        // nine bits or, for stage 2, longer. Below that it has nine.
        const uint64_t index = (input_address >> lo_bit) & ((bit(hi_bit - lo_bit) << 1) - 1);
        const uint64_t address = table | (index << 3);
        uint64_t pa = address & (bit(f.oas) - 1);
        memory_attributes_t fetch = s.walk_attributes;
        bool translated = false;
        if (nest) {
            bool bypassed = false;
            if (!translate_table_address(address, s.walk_attributes, pa, fetch, bypassed))
                return fail();
            translated = !bypassed;
        }
        uint64_t d = 0;
        walk_log_entry_t* entry = nullptr;
        const int status = read_descriptor64(context, pa, fetch, fetch_word(fetch), translated, d, entry);
        if (status == -1)
            return fail();
        if (status != 1) {
            faults->long32_walk_external_abort(*this, address, pa, fetch.non_secure, status);
            return fail();
        }
        if (!(d & 1)) {
            faults->long32_invalid_descriptor(*this, address, pa, regime == el2 || stage == 2, log->last());
            return fail();
        }
        if ((d & 2) && level < 3) {
            if (f.address_size_faults && bits(d, 47, 40)) {
                faults->long32_address_size_fault(*this, address, d);
                return fail();
            }
            if (stage == 1) {
                // No word needs refreshing here, since this loop asks fetch_word for the
                // attributes of every read.
                if (((d >> 63) & 1) && !walk_ns_) {
                    walk_ns_ = true;
                    s.walk_attributes.non_secure = 1;
                }
                if (hierarchical) {
                    ap_no_write |= (d >> 62) & 1;
                    ap_no_unpriv |= (d >> 61) & 1;
                    xn_table |= (d >> 60) & 1;
                    pxn_table |= (d >> 59) & 1;
                }
            }
            table = d & ones(39, 12);
            ++level;
            hi_bit = lo_bit - 1;
            continue;
        }
        if (!(d & 2) && level == 3) {
            faults->long32_level3_block(*this, address, pa, d);
            return fail();
        }
        if (f.address_size_faults && bits(d, 47, 40)) {
            faults->long32_address_size_fault(*this, address, d);
            return fail();
        }
        if (walk_log_entry_t* e = log->last())
            e->leaf = 1;
        uint64_t output = (d & ones(39, lo_bit)) | (input_address & (bit(lo_bit) - 1));
        if (stage == 2)
            output &= bit(f.oas) - 1;
        // This format has no hardware flag update, so a clear flag either faults or is ignored.
        if (!check_access_flag(d, false))
            return fail();
        namespace id = ptid;
        if (stage == 1) {
            uint32_t ap = uint32_t(bits(d, 7, 6));
            if (ap_no_write) ap |= 2;
            if (ap_no_unpriv) ap &= ~1u;
            const bool single = regime == el2;
            // As in the 64-bit walk, execution is decided by the execute-never bits alone. The
            // single-privilege regime has no separate privileged bit.
            uint8_t denied = uint8_t(access_permissions_t::stage1_denied(ap, single) & ~0x44);
            const bool xn = ((d >> 54) & 1) || xn_table;
            if (xn) denied |= 0x44;
            if (!single && (((d >> 53) & 1) || pxn_table)) denied |= 0x40;
            result->set_stage1_permissions(single ? access_permissions_t::kSinglePrivilege : 0, denied);
            result->attributes = raw_stage1_attributes(uint32_t(bits(d, 4, 2)), uint32_t(bits(d, 9, 8)),
                                                       walk_ns_ || ((d >> 5) & 1));
            if (regime == el2) {
                result->identifier = id::make(id::hyp);
            } else {
                // A Secure stream that ended in non-secure tables gets an ASID-tagged entry even
                // if the leaf claims to be global.
                const bool ng = (f.honour_ng && ((d >> 11) & 1)) || (!non_secure && walk_ns_);
                result->identifier = ng ? id::make(non_secure ? id::ns_asid : id::s_asid, uint16_t(asid), uint16_t(vmid))
                                        : make_global_identifier(uint16_t(vmid), !non_secure, false);
            }
        } else {
            static const uint8_t s2[4] = {0x77, 0x22, 0x55, 0x00};
            uint8_t denied = s2[bits(d, 7, 6)];
            denied |= stage2_execute_denied(f.xnx, uint32_t(bits(d, 54, 53)));
            result->set_stage2_permissions(access_permissions_t::kStage2, denied);
            result->attributes =
                raw_stage2_attributes(uint32_t(bits(d, 5, 2)), uint32_t(bits(d, 9, 8)), uint32_t(bits(d, 63, 60)), true);
            result->identifier = id::make(id::stage2_only, 0, uint16_t(vmid));
        }
        result->upper_attributes = uint8_t(d >> 56);
        result->level = uint8_t(level);
        result->granule = 12;
        result->nt = level < 3 ? uint8_t((d >> 16) & 1) : 0;
        result->contiguous_size = 0;
        s.out_bits = 40;
        if (((d >> 52) & 1) && !check_contiguous_hint(s, lo_bit, 4, output))
            return fail();
        result->set_ranges(input_address, output, bit(lo_bit), stage == 1 ? bit(40) : bit(f.oas));
        if (result->usable_lo > result->usable_hi)
            return 1;
        const address_ranges_t r = result->contiguous_size ? result->contiguous_ranges()
                                                           : address_ranges_t{result->usable_lo, result->usable_hi,
                                                                              result->output_lo, result->output_hi};
        // A large leaf can reach beyond its register's share. With sizes 0 and 7, TTBR0 ends at
        // 0xFDFFFFFF, yet a 1 GiB block at 0xC0000000 runs to 0xFFFFFFFF. Both the plain range and
        // the contiguous one must fit; otherwise the owner decides whether the walk fails.
        const bool inside = result->allowed_lo <= result->usable_lo && result->usable_hi <= result->allowed_hi &&
                            result->allowed_lo <= r.input_lo && r.input_hi <= result->allowed_hi;
        if (inside)
            return 1;
        result->unpredictable |= walk_result_t::input_address_range_of_descriptor_bad;
        if (f.descriptor_range_check(*this, r, fetch, result->allowed_lo, result->allowed_hi))
            return fail();
        return 1;
    }
}

// The 4-byte counterpart of read_descriptor64, with the same answers: -1 for a full log, 1 for
// success, otherwise the accessor's status. It serves stage 1 alone, hence the fixed stage and the
// 255 for no parent.
int table_walk_t::read_descriptor32(uint64_t pa, const memory_attributes_t& attributes, bool translated,
                                    uint32_t& value) {
    walk_log_entry_t* e = begin_read_entry(pa, attributes, 1, uint8_t(1 | ((level & 0xF) << 4)), 255, 0);
    if (!e)
        return -1;
    uint32_t word = fetch_word(attributes);
    if (!translated && interfaces.features->fetch_attribute_hook && interfaces.stage2)
        interfaces.stage2->adjust_fetch_attributes(word);
    int32_t detail[2] = {0, 0};
    uint8_t bytes[4] = {};
    const int status = memory->read(*this, word, detail, bytes, 4, pa);
    e->detail[0] = detail[0];
    e->detail[1] = detail[1];
    e->status = status;
    if (status != 1)
        return status;
    // The bytes are put together lowest first and swapped afterwards for big-endian tables, so the
    // host's byte order plays no part.
    uint32_t v = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
    if ((control >> 4) & 1)
        v = __builtin_bswap32(v);
    e->value = v;
    value = v;
    return 1;
}

// Walks the short-descriptor format of 32-bit stage 1, which has at most two levels and 4-byte
// entries. Each of the two reads is preceded by its own stage-2 translation where that applies.
// The leaf's fields are gathered into common variables by the switch, and permissions, attributes
// and identifier are built from them once at the end.
int table_walk_t::walk_32bit_short_descriptor_table(FaultInfo& fi, walk_log_t& lg, walk_result_t& res, bool ns,
                                                    uint64_t input, const walk_interfaces_t& itf,
                                                    PageTableMemoryAccessor& mem) {
    faults = &fi;
    log = &lg;
    result = &res;
    regime = el1;
    stage = 1;
    non_secure = ns;
    input_address = input & 0xFFFFFFFFull;
    interfaces = itf;
    memory = &mem;
    walk_format = 0;
    res.reset();
    WalkFeatures& f = *itf.features;
    WalkRegisterInterfaceStage1& v = *itf.stage1;
    control = stage1_control(v.SCTLR(), f);
    const uint64_t ttbcr = v.TCR();
    const uint32_t n = uint32_t(bits(ttbcr, 2, 0));
    const uint32_t id = non_secure ? v.VMID() : (itf.stage2 ? itf.stage2->secure_VMID() : 0);
    vmid = int32_t(f.vmid16 ? (id & 0xFFFF) : (id & 0xFF));
    const uint64_t in = input_address;
    // TTBR1 serves addresses with one of the top n bits set. For n = 1 that is 0x80000000 and up;
    // for n = 0 TTBR0 serves everything, and the test on n also skips the shift by 32.
    ttb1 = (n > 0 && (in >> (32 - n))) ? 1 : 0;
    result->ttb1 = ttb1;
    walk_ns_ = non_secure || (f.per_range_walk_security && ((ttbcr >> (ttb1 ? 30 : 14)) & 1));
    result->allowed_lo = 0;
    result->allowed_hi = 0xFFFFFFFFull;
    if (f.honour_ng && ((ttbcr >> (ttb1 ? 5 : 4)) & 1)) {
        faults->short_walk_disabled(*this, ttb1 != 0);
        return fail();
    }
    const uint64_t ttbr = ttb1 ? v.TTBR1() : v.TTBR0();
    memory_attributes_t walk_attributes;
    uint8_t unpredictable = 0;
    if (f.walk_attributes)
        f.walk_attributes->short_walk_attributes(f.short_ttbr_split, walk_ns_, uint32_t(ttbr), walk_attributes,
                                                             unpredictable);
    else
        walk_attributes.non_secure = walk_ns_;
    result->walk_unpredictable |= unpredictable;
    // Only the TTBR0 table shrinks with n. For n = 2 it has 1024 entries and 4 KiB alignment,
    // while the TTBR1 table keeps 4096 entries and 16 KiB.
    const uint32_t nn = ttb1 ? 0 : n;
    const uint64_t index1 = (in >> 20) & ((uint64_t(1) << (12 - nn)) - 1);
    uint64_t address = (ttbr & ones(31, 14 - nn)) | (index1 << 2);
    const bool nest = f.nesting && non_secure;
    const uint64_t oas_mask = bit(f.oas) - 1;
    level = 1;
    start_level = 1;
    bool translated = false;
    // Sets the physical address, the attributes and the translated flag together for one read, so
    // the second level cannot inherit the flag of the first.
    auto fetch_at = [&](uint64_t a, uint64_t& pa, memory_attributes_t& fetch) {
        fetch = walk_attributes;
        pa = a & oas_mask;
        translated = false;
        if (!nest)
            return true;
        bool bypassed = false;
        const bool ok = translate_table_address(a, walk_attributes, pa, fetch, bypassed);
        translated = !bypassed;
        return ok;
    };
    uint64_t pa = 0;
    memory_attributes_t fetch;
    if (!fetch_at(address, pa, fetch))
        return fail();
    uint32_t d1 = 0;
    int status = read_descriptor32(pa, fetch, translated, d1);
    if (status == -1)
        return fail();
    if (status != 1) {
        faults->short_level1_external_abort(*this, address, pa, status);
        return fail();
    }
    uint32_t texcb, ap, domain = 0;
    bool xn, pxn, s_bit, ng, ns_bit, is_page = false;
    uint64_t output, size;
    switch (d1 & 3) {
    case 0:
        faults->short_level1_translation_fault(*this, d1);
        return fail();
    case 1: {
        domain = (d1 >> 5) & 0xF;
        pxn = (d1 >> 2) & 1;
        ns_bit = (d1 >> 3) & 1;
        level = 2;
        // The level 1 entry gives a table of 256 entries, aligned to 1 KiB and indexed by input
        // bits 19:12.
        address = (d1 & 0xFFFFFC00u) | (((in >> 12) & 0xFF) << 2);
        if (!fetch_at(address, pa, fetch))
            return fail();
        uint32_t d2 = 0;
        status = read_descriptor32(pa, fetch, translated, d2);
        if (status == -1)
            return fail();
        if (status != 1) {
            faults->short_level2_external_abort(*this, address, pa, status);
            return fail();
        }
        if ((d2 & 3) == 0) {
            faults->short_level2_translation_fault(*this, d2);
            return fail();
        }
        is_page = true;
        // Bit 1 alone marks a small page, since bit 0 is its execute-never bit. A large page keeps
        // that bit at 15 and its type bits at 14:12.
        if (d2 & 2) {  // small page
            size = 0x1000;
            texcb = (((d2 >> 6) & 7) << 2) | ((d2 >> 2) & 3);
            xn = d2 & 1;
            output = (d2 & 0xFFFFF000u) | (in & 0xFFF);
        } else {  // large page
            size = 0x10000;
            texcb = (((d2 >> 12) & 7) << 2) | ((d2 >> 2) & 3);
            xn = (d2 >> 15) & 1;
            output = (d2 & 0xFFFF0000u) | (in & 0xFFFF);
        }
        // The access field is split in the descriptor: two bits at 5:4 and the third at bit 9.
        ap = ((d2 >> 4) & 3) | (((d2 >> 9) & 1) << 2);
        s_bit = (d2 >> 10) & 1;
        ng = (d2 >> 11) & 1;
        if (walk_log_entry_t* e = log->last())
            e->leaf = 1;
        break;
    }
    default:
        texcb = (((d1 >> 12) & 7) << 2) | ((d1 >> 2) & 3);
        xn = (d1 >> 4) & 1;
        // Both 2 and 3 in the low bits mean a section; the low bit doubles as its privileged
        // execute-never bit.
        pxn = d1 & 1;
        ap = ((d1 >> 10) & 3) | (((d1 >> 15) & 1) << 2);
        s_bit = (d1 >> 16) & 1;
        ng = (d1 >> 17) & 1;
        ns_bit = (d1 >> 19) & 1;
        domain = (d1 >> 5) & 0xF;
        if ((d1 >> 18) & 1) {  // supersection
            size = 0x1000000;
            // A supersection reaches 40-bit outputs: descriptor bits 23:20 become address bits
            // 35:32, and bits 8:5 become 39:36. The low 24 bits come from the input.
            output = ((d1 & 0xFF000000u) | (uint64_t((d1 >> 20) & 0xF) << 32) | (uint64_t((d1 >> 5) & 0xF) << 36) |
                      (in & 0xFFFFFF)) & ones(39, 0);
        } else {
            size = 0x100000;
            output = (d1 & 0xFFF00000u) | (in & 0xFFFFF);
        }
        if (walk_log_entry_t* e = log->last())
            e->leaf = 1;
        break;
    }
    // Access flag: AP[0] with AFE.
    const bool afe = (control >> 2) & 1;
    // With the access flag enabled, the lowest access bit is that flag. It is not updated here, so
    // a clear one faults unless control bit 3 disables such faults.
    if (afe && !(ap & 1) && !((control >> 3) & 1)) {
        if (is_page)
            faults->short_page_access_flag_fault(*this, domain);
        else
            faults->short_section_access_flag_fault(*this, domain);
        return fail();
    }
    // Once the lowest bit serves as the flag, the remaining two form the same access field as in
    // the long formats, so the same decoding applies.
    uint8_t denied = afe ? access_permissions_t::stage1_denied((ap >> 1) & 3, false) : access_permissions_t::short_denied(ap);
    if (denied != access_permissions_t::kNoRights) {
        // The short tables' own execute bits stay: no access at a level means no execute there.
        if (xn) denied |= 0x44;
        if (pxn && (f.pxn_short || f.pxn_short_extension)) denied |= 0x40;
    }
    result->set_short_permissions(0, denied);
    // The result is Secure just when the stream and its tables are and the entry does not ask for
    // non-secure output.
    const bool out_ns = non_secure || walk_ns_ || (f.honour_ng && ns_bit);
    result->attributes = raw_short_attributes(texcb, s_bit, out_ns);
    namespace idn = ptid;
    const bool non_global = ng || (!non_secure && walk_ns_);
    const uint16_t sa = uint16_t(v.short_ASID()), v16 = uint16_t(vmid);
    result->identifier = non_global ? idn::make(non_secure ? idn::ns_asid : idn::s_asid, sa, v16)
                                    : make_global_identifier(v16, !non_secure, false);
    result->level = uint8_t(level);
    // No granule applies to this format; 255 matches none of the sizes that print names.
    result->granule = 255;
    result->upper_attributes = 0;
    result->contiguous_size = 0;
    // The input and output include the offset inside the leaf, and the size tells how far the
    // mapping reaches around them.
    result->set_ranges(in, output, size, bit(f.oas));
    return 1;
}

} // namespace SMMU
