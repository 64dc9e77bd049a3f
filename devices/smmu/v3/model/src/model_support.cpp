/*
 * Stateless helpers that pack memory attributes into one word, check translation sizes, end
 * transactions and print diagnostics. The attribute word is the shared currency: the decoders
 * build it, and attribute_nibble_code and attributes_to_mair read it back. It holds inner
 * cacheability in bits 0-3, outer in 4-7, shareability in 8-9, privileged in 10, non-secure in 11,
 * instruction in 12, device detail in 13-14, and inner and outer transient in 15 and 16. For stage
 * 2, check_stage2_start_level goes through stage2_input_size to check_stage2_input_size, where a
 * size of 0 means rejected. Anything that must persist lives in objects the caller passes in.
 */
#include "smmuv3/model_support.h"

#include "pv/drand48.h"

#include <cstring>
#include <iomanip>

#include "pv/far_atomic.h"
#include "pv/transaction.h"

#include "smmu/printers.h"
#include "vqm/printers.h"

namespace smmuv3 {

namespace {
// Indexed by a two-bit cacheability code. Codes 0 and 3 both give 0x3, non-cacheable, so the
// reserved code 3 still yields a usable nibble and has to be reported separately.
constexpr uint32_t kWalkCache[4] = {0x3, 0xB, 0xA, 0x3};
constexpr uint32_t kHintedCache[4] = {0x3, 0xF, 0xE, 0x3};
// Maps the register's shareability code to the word's own numbering: 2 stays 2, 3 becomes 1, and
// the reserved code 1 falls back to 0.
constexpr uint32_t kShareability[4] = {0, 0, 2, 1};
// Indexed by the four-bit stage 2 style MemAttr; the high nibble of each byte is outer and the low
// nibble inner. Entries 1 to 3 share 0x11 and are told apart later by bits 13 and 14.
constexpr uint8_t kMemAttr[16] = {0x00, 0x11, 0x11, 0x11, 0x00, 0x33, 0x36, 0x37,
                                  0x00, 0x63, 0x66, 0x67, 0x00, 0x73, 0x76, 0x77};

// The queue fields sit in cr1 bits 0-5 and the table fields in bits 6-11, each as inner, outer,
// shareability. Either pointer may be null to skip that half. The result has bit 0 set for a
// reserved queue encoding and bit 8 for a reserved table encoding; the output word is written even
// then. Example: a non-secure cr1 of 0xD75 gives 0xDBB for both halves and returns 0.
uint32_t cr1_decode(uint32_t cr1, bool non_secure, attribute_record_t* table, attribute_record_t* queue) {
    uint32_t flags = 0;
    auto one = [&](uint32_t ic, uint32_t oc, uint32_t sh, attribute_record_t& out) {
        bool reserved = ic == 3 || oc == 3;
        uint32_t w = kWalkCache[ic] | (kWalkCache[oc] << 4) | (1u << 10) | (non_secure ? 1u << 11 : 0);
        // With both nibbles non-cacheable the shareability field is overridden with 2, so its
        // reserved value 1 is ignored here and counts only in the other branch.
        if ((w & 0xFF) == 0x33) {
            w |= 2u << 8;
        } else {
            w |= kShareability[sh] << 8;
            reserved = reserved || sh == 1;
        }
        out = attribute_record_t{};
        out.word = w;
        return reserved;
    };
    if (queue && one(cr1 & 3, (cr1 >> 2) & 3, (cr1 >> 4) & 3, *queue))
        flags |= 1;
    if (table && one((cr1 >> 6) & 3, (cr1 >> 8) & 3, (cr1 >> 10) & 3, *table))
        flags |= 0x100;
    return flags;
}
} // namespace

void attach_dependency_to_last_step(SMMU::walk_log_t& log, SMMU::httu_committed_if& d) {
    namespace dm = SMMU::discretionary_mandatory;
    // An empty log has no last step, and a count above the capacity would index past the array.
    if (log.count == 0 || log.count > SMMU::walk_log_t::kCapacity)
        return;
    SMMU::walk_log_entry_t& last = log.entries[log.count - 1];
    // If the last step updates neither the access flag nor the dirty state, there is nothing to
    // wait for, so d stays untouched and no rewalk is requested.
    if (last.af_update == dm::mandatory_not_do &&
        (last.dirty_update == dm::mandatory_not_do || last.dirty_update == dm::mandatory_not_do_due_to_st2))
        return;
    // The log keeps a bare pointer, so d must outlive every use of this entry.
    last.committed = &d;
    d.set_needs_rewalk();
}

// Smears the highest set bit into all lower positions, giving the smallest all-ones mask that
// covers v: 0x14 becomes 0x1F.
uint32_t covering_mask(uint32_t v) {
    if (v == 0)
        return 0;
    uint32_t m = v;
    for (unsigned s = 1; s < 32; s <<= 1)
        m |= m >> s;
    return m;
}

// Bits 0-15 and 16-23 are widened separately so that neither field spills into the other: 0x50020
// gives 0x7003F.
uint32_t mpam_width_mask(uint64_t mpamidr) {
    return covering_mask(uint32_t(mpamidr & 0xFFFF)) | (covering_mask(uint32_t((mpamidr >> 16) & 0xFF)) << 16);
}

bool queue_access_attributes(uint32_t sh, uint32_t ic, uint32_t oc, bool is_read, bool allocate_hint,
                             bool non_secure, attribute_record_t& out) {
    sh &= 3, ic &= 3, oc &= 3;
    // Reads allocate on RA, writes on WA: the hint keeps that bit of each nibble.
    const uint32_t allocate_bit = is_read ? 0x4 : 0x8;
    auto nibble = [&](uint32_t code) {
        uint32_t n = kHintedCache[code];
        // The 0x3 test matters because clearing an allocate bit is meaningful only for cacheable
        // nibbles. For code 1 without the hint, a read turns 0xF into 0xB and a write turns it
        // into 0x7.
        if (n != 0x3 && !allocate_hint)
            n &= ~allocate_bit;
        return n;
    };
    const uint32_t inner = nibble(ic), outer = nibble(oc);
    uint32_t w = (1u << 10) | (non_secure ? 1u << 11 : 0) | inner | (outer << 4);
    bool reserved = ic == 3 || oc == 3;
    if (inner == 0x3 && outer == 0x3) {
        w |= 2u << 8;
    } else {
        w |= kShareability[sh] << 8;
        reserved = reserved || sh == 1;
    }
    out = attribute_record_t{};
    out.word = w;
    return reserved;
}

uint32_t decode_cr1_attributes_ns(uint32_t cr1, attribute_record_t* table, attribute_record_t* queue) {
    return cr1_decode(cr1, true, table, queue);
}
uint32_t decode_cr1_attributes_s(uint32_t cr1, attribute_record_t* table, attribute_record_t* queue) {
    return cr1_decode(cr1, false, table, queue);
}

// memattr picks the base nibbles, then the allocation hints and the transient flag refine those
// that are cacheable. For memattr 15 with write_allocate alone, 0x77 becomes 0xBB.
void memattr_to_transaction_attributes(attribute_record_t& out, uint32_t memattr, uint32_t sh, bool non_secure,
                                       bool privileged, bool instruction, bool read_allocate, bool write_allocate,
                                       bool transient) {
    memattr &= 0xF;
    const uint32_t byte = kMemAttr[memattr];
    uint32_t w = byte | (privileged ? 1u << 10 : 0) | (non_secure ? 1u << 11 : 0) | (instruction ? 1u << 12 : 0);
    const uint32_t inner = byte & 0xF, outer = byte >> 4;
    auto non_cacheable = [](uint32_t n) { return n == 2 || n == 3; };
    if ((non_cacheable(inner) && non_cacheable(outer)) || inner <= 1) {
        if (memattr == 2)
            w |= (2u << 8) | (1u << 13);
        else if (memattr == 3)
            w |= (2u << 8) | (1u << 13) | (1u << 14);
    } else {
        w |= kShareability[sh & 3] << 8;
        auto allocate = [&](uint32_t n, unsigned shift, unsigned transient_bit) {
            // Nibbles without an allocate bit, such as the 0x3 half of 0x37, have no hints to
            // replace and stay as they are.
            if (!(n & 0xC))
                return;
            w &= ~(0xCu << shift);
            // With neither hint given, read-allocate is kept. Dropping both bits would turn 0x7
            // into 0x3, which reads as non-cacheable.
            if (read_allocate || !write_allocate)
                w |= 0x4u << shift;
            if (write_allocate)
                w |= 0x8u << shift;
            if (transient)
                w |= 1u << transient_bit;
        };
        allocate(inner, 0, 15);
        allocate(outer, 4, 16);
    }
    out = attribute_record_t{};
    out.word = w;
}

// Folds the nibble and its qualifier bits into one code. Transient cacheable nibbles gain 16 and
// so start at 20, which leaves 16 and 17 free for the device variants marked by bits 13 and 14.
uint32_t attribute_nibble_code(uint32_t word, bool inner) {
    const uint32_t n = inner ? (word & 0xF) : ((word >> 4) & 0xF);
    if (n == 0 || n == 2 || n == 3)
        return n;
    if (n >= 4)
        return n + (((word >> (inner ? 15 : 16)) & 1) ? 16 : 0);
    if (((word >> 4) & 0xF) == 1 && ((word >> 13) & 1))
        return ((word >> 14) & 1) ? 17 : 16;
    return 1;
}

// Rebuilds a MAIR-style byte. The outer nibble alone decides whether it is a device type, and the
// inner nibble is then ignored. Otherwise each nibble is translated on its own: 0xBB gives 0xDD,
// and 0x77 with both transient bits gives 0x66.
uint8_t attributes_to_mair(uint32_t word) {
    const uint32_t inner = word & 0xF, outer = (word >> 4) & 0xF;
    if (outer == 0)
        return 0x00;
    if (outer == 1) {
        const bool r = (word >> 13) & 1, g = (word >> 14) & 1;
        return r && g ? 0x0C : r ? 0x08 : 0x04;
    }
    auto code = [](uint32_t t, bool transient) -> uint32_t {
        switch (t) {
        case 3: return 4;
        case 6: return transient ? 2 : 10;
        case 7: return transient ? 6 : 14;
        case 10: return transient ? 1 : 9;
        case 11: return transient ? 5 : 13;
        case 14: return transient ? 3 : 11;
        case 15: return transient ? 7 : 15;
        default: return 0;  // not produced by the model
        }
    };
    return uint8_t((code(outer, (word >> 16) & 1) << 4) | code(inner, (word >> 15) & 1));
}

std::ostream& print_mpam_fields(uint64_t value, std::ostream& os) {
    SMMU::saved_stream_format_t keep(os);
    // The digits take the stream's case; our own "0x" is their only prefix.
    os.unsetf(std::ios_base::showbase);
    // setw applies only to the next insertion, so it has to stand directly before the masked
    // value.
    os << "PARTID:0x" << std::hex << std::right << std::setfill('0') << std::setw(4) << (value & 0xFFFF) << "-PMG:";
    return print_0x_hex_u32(os, Hex32Digits{uint32_t((value >> 16) & 0xFF), 2});
}

std::ostream& print_poisoned_beats(std::ostream& os, uint64_t beats, int64_t group, int64_t record) {
    os << "Poisoned beats: ";
    bool first = true;
    for (unsigned i = 0; i < 64; ++i) {
        if (!((beats >> i) & 1))
            continue;
        unsigned j = i;
        // Extends j to the end of the run of set bits. The bound is tested first because shifting
        // a 64-bit value by 64 is undefined. A mask of 0x17 prints as "0-2, 4".
        while (j + 1 < 64 && ((beats >> (j + 1)) & 1))
            ++j;
        os << (first ? "" : ", ") << i;
        if (j != i)
            os << "-" << j;
        first = false;
        // Resumes after the run, so its beats are not printed again.
        i = j;
    }
    // For both group and record, -1 means not given.
    if (group != -1)
        os << " group_id:" << group;
    if (record != -1)
        os << " record_index_in_group:" << record;
    return os;
}

// Item 0 is a fixed no, 2 is an even random pick, and other values are a fixed yes. The state is
// passed on only for item 2, so fixed choices do not disturb the random sequence.
bool behaviour_choice(uint32_t item, uint64_t& rand48_state) {
    if (item == 0) return false;
    if (item != 2) return true;
    return pv::drand48Draw(rand48_state) % 100 < 50;
}

// Returns the size itself when it is in range, else 0. A size of 52 passes only with the 64K
// granule and inputs_52bit together.
uint32_t check_stage1_input_size(uint32_t input, bool granule_64k, bool inputs_52bit, bool small_tables) {
    const uint32_t largest = granule_64k && inputs_52bit ? 52 : 48;
    const uint32_t smallest = small_tables ? (granule_64k ? 17 : 16) : 25;
    return input >= smallest && input <= largest ? input : 0;
}

uint32_t check_stage2_input_size(uint32_t input, bool granule_64k, uint32_t pa_bits, uint32_t minimum, bool vexa64,
                                 bool small_tables) {
    // The upper bound is the larger of the physical size and the caller's minimum.
    uint32_t m = pa_bits > minimum ? pa_bits : minimum;
    bool ok;
    if (!vexa64)
        ok = input > 24 && input <= m;
    else if (small_tables && (granule_64k || input < 16))
        ok = granule_64k && input > 16 && input <= m;
    else if (small_tables || input > 24) {
        // Under vexa64, granules other than 64K stop at 48 bits: with pa_bits at 52, an input of
        // 50 is refused for 4K but accepted for 64K.
        if (m > 48 && !granule_64k)
            m = 48;
        ok = input <= m;
    } else
        ok = false;
    return ok ? input : 0;
}

uint32_t stage2_input_size(uint32_t input, bool granule_64k, uint32_t pa_bits, uint32_t minimum, bool flag, bool require,
                           uint32_t features) {
    const uint32_t size =
        check_stage2_input_size(input, granule_64k, pa_bits, minimum, flag, ((features >> 8) & 0xFF) != 0);
    // Without require the caller gets just 1 or 0 instead of the size.
    return require ? size : uint32_t(size != 0);
}

// Checks in order that the start level suits the physical size, that the input size is legal, and
// that the starting table has an acceptable size. Each failure returns false, with a message if os
// is not null.
bool check_stage2_start_level(uint32_t tg, uint32_t sl0, uint32_t pa_bits, uint32_t t0sz, bool flag_a, bool flag_b,
                              uint32_t features, const char* prefix, std::ostream* os) {
    static const char* const kNames[4] = {"tg_4KiB", "tg_64KiB", "tg_16KiB", "tg_reserved"};
    tg &= 3;
    sl0 &= 3;
    t0sz &= 0x3F;
    int32_t level;
    uint32_t granule, per_level;
    bool consistent = true;
    if (tg == 1) {
        level = 3 - int32_t(sl0), granule = 16, per_level = 13;
        consistent = sl0 != 3 && (sl0 != 2 || pa_bits > 42);
    } else if (tg == 2) {
        level = 3 - int32_t(sl0), granule = 14, per_level = 11;
        consistent = sl0 != 3 && (sl0 != 2 || pa_bits > 40);
    } else {
        // Both tg 0 and the reserved 3 take this 4K path.
        granule = 12, per_level = 9;
        if (sl0 == 3) {
            const bool small_tables = ((features >> 8) & 0xFF) == 1;
            level = small_tables ? 3 : -1;
            consistent = small_tables;
        } else {
            level = 2 - int32_t(sl0);
            consistent = sl0 != 2 || pa_bits > 42;
        }
    }
    if (!consistent) {
        if (os)
            *os << prefix << " Vexa64: Starting level (S2TG:" << kNames[tg] << ", S2SL0:" << sl0 << "->" << level
                << ") and the OAS (PAMax = " << pa_bits << ") are inconsistent\n";
        return false;
    }
    // t0sz was masked to six bits, so the subtraction stays within 1 to 64.
    const uint32_t input = stage2_input_size(64 - t0sz, tg == 1, pa_bits, flag_a ? 40 : 0, flag_b, true, features);
    if (input == 0) {
        if (os)
            *os << prefix << " S2T0SZ is inconsistent with the size that can be capture:-\n"
                << "                  grainsize = " << granule << "\n"
                << "                  S2T0SZ    = " << t0sz << "\n"
                << "                  PAMax     = " << pa_bits << "\n";
        return false;
    }
    // r is the number of input bits the starting level must resolve. The 4 extra bits allow up to
    // 16 concatenated tables. For 4K with an input of 40, level 1 leaves 40 - 30 = 10, which
    // passes, while level 2 leaves 40 - 21 = 19, above the limit of 13.
    const int64_t r = int64_t(input) - int64_t(granule + per_level * uint32_t(3 - level));
    if (r > 0 && r <= int64_t(per_level) + 4)
        return true;
    if (os)
        *os << prefix << " Starting level, granule and input size produces a starting\n"
            << "             table that is either too small or too large:-\n"
            << "                  grainsize = " << granule << "\n"
            << "                  level     = " << level << "\n"
            << "                  inputsize = " << input << "\n"
            << "                  PAMax     = " << pa_bits << "\n";
    return false;
}

// Ends the request with result c. Every path returns all ones.
uint32_t terminate_transaction_with_result(pv::RemapRequest& request, pv::Tx_Result c) {
    pv::TransactionBase* t = request.isRead ? static_cast<pv::TransactionBase*>(request.getReadRequest())
                                            : static_cast<pv::TransactionBase*>(request.getWriteRequest());
    const pv::TransactionAttributes* a = t && t->getAttributes() ? t->getAttributes() : &request.incoming;
    void* service = t ? t->record()->serviceRecord() : nullptr;
    // The service kind must be checked before the cast, since the record is held as an untyped
    // pointer. This case also comes before the zeroBeats test, so an atomic gets its own result
    // either way.
    if (request.isRead && service && a->serviceKind() == pv::ServiceFarAtomic) {
        // A far atomic ends in its own record; its carrier is only answered.
        pv::FarAtomicRequest& fa = *static_cast<pv::FarAtomicRequest*>(service);
        fa.serviceFound = true;
        if (c == pv::Tx_Result(pv::Tx_Result::OK)) {
            const uint8_t n = fa.byteSize;
            // A successful atomic that returns a value reports zeros, and only for these operand
            // sizes is the buffer written and marked valid.
            if (fa.returnsPriorValue && (n == 1 || n == 2 || n == 4 || n == 8 || n == 16)) {
                std::memset(fa.priorValue, 0, n);
                fa.priorValueValid = true;
            }
        }
        pv::setTransactionResult(fa, c);
        request.setResult(pv::Tx_Result::WONTPREFETCH);
        return ~uint32_t(0);
    }
    // A probe without beats has nothing to end: it is only answered.
    if (request.zeroBeats) {
        request.setResult(pv::Tx_Result::WONTPREFETCH);
        return ~uint32_t(0);
    }
    if (t) {
        pv::TransactionRecord& rec = *t->record();
        const uint32_t beats = rec.beatCount;
        // A read never hands back what the buffer held before: cleared whatever the result.
        if (request.isRead && rec.data)
            std::memset(rec.data, 0, std::size_t(rec.beatBytes()) * beats);
        if (rec.beatStatus)
            std::memset(rec.beatStatus, int(c.value()), beats);
        rec.completedBeats = beats;
    }
    request.setResult(c);
    return ~uint32_t(0);
}

bool clamp_index_range(index_range_t& r, uint64_t limit) {
    // Testing for 0 first keeps limit - 1 from wrapping to the largest value.
    if (limit != 0 && !r.empty()) {
        if (r.last > limit - 1)
            r.last = limit - 1;
        // With a limit of 16, 5..20 becomes 5..15 and is kept, while 18..20 now ends before it
        // starts and is reset below.
        if (r.first <= r.last)
            return true;
    }
    r = index_range_t{};  // a limit of 0 leaves no index
    return true;
}

std::ostream& print_pri_response(std::ostream& os, uint32_t stream_id, uint32_t substream_id, uint32_t prg_index,
                                 uint32_t code) {
    os << "sid:" << stream_id;
    // All ones drops the substream part entirely, whereas other values beyond 20 bits print as
    // "ssid:none".
    if (substream_id != 0xFFFFFFFFu) {
        os << "-";
        if (substream_id < 0x100000)
            os << "ssid:" << substream_id;
        else
            os << "ssid:none";
    }
    os << "-PRGIndex:" << prg_index << "-";
    switch (code) {
    case 0: return os << "success";
    case 1: return os << "invalid_request";
    case 15: return os << "response_failure";
    default: return os << "UNKNOWN";
    }
}

} // namespace smmuv3
