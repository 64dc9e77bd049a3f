/*
 * Performs the descriptor reads of a table walk and reports them to trace sources and observers.
 * smmu_t::read collects the facts of one read in a walk_read_t, settles its attributes, and takes
 * the bytes from a replay record or from the walk port. It then fires the records that decode the
 * descriptor. All records draw on that one walk_read_t, so its attributes must be final before the
 * first of them fires. Control is given up only around the port call, and the result is appended
 * to the replay before control is regained.
 */
#include <cstring>

#include "smmuv2/imp_def.h"
#include "smmuv2/model.h"
#include "smmuv2/trace_rows.h"

namespace SMMU {

namespace {

// Stands in for the id when no transaction is current. Bit 63 is clear, so it does not look like a
// debug id, which has that bit set.
constexpr uint64_t kNoTransaction = 0x7FFFFFFFFFFFFFFFull;
constexpr uint32_t kDebugBit = 1u << 18;

// Nothing about a record is worked out unless someone hears it.
template <class S>
bool heard(S& s) {
    return s.mayBeHeard() && (s.isActive() || s.isBypassActive());
}

// Bits hi:lo inclusive: field(0x1A4, 8, 5) is 0xD. The width must stay below 64, as shifting by
// the full width is undefined.
uint64_t field(uint64_t v, unsigned hi, unsigned lo) { return (v >> lo) & ((uint64_t(1) << (hi - lo + 1)) - 1); }
bool bit(uint64_t v, unsigned n) { return (v >> n) & 1u; }
uint8_t u8(uint64_t v) { return uint8_t(v); }

// {TEX[2:0],C,B} with TEX at bits tex+2:tex; AP[2:0] with AP[2] at bit ap2 and AP[1:0] at ap10+1:ap10.
uint8_t tex_c_b(uint64_t d, unsigned tex) { return u8(field(d, tex + 2, tex) * 4 + bit(d, 3) * 2 + bit(d, 2)); }
// With ap2 15 and ap10 10, a descriptor of 0x8400 gives 4 + 1 = 5.
uint8_t ap210(uint64_t d, unsigned ap2, unsigned ap10) { return u8(bit(d, ap2) * 4 + field(d, ap10 + 1, ap10)); }

// The walk tag above the bank pair: bits 18:16 and 21:19 each stage's level, 23:22 and 25:24 each
// stage's descriptor format (7 and 3 where the read is none of that stage's), by the walked bank's
// TYPE.
uint32_t walk_tag_levels(const table_walk_t& walk, const context_bank_t* walked) {
    const uint32_t level = walk.level & 7u, format = uint32_t(walk.walk_format) & 3u;
    uint32_t level1 = 7, level2 = 7, format1 = 3, format2 = 3;
    // A walk without a context bank is tagged like TYPE 1, as stage 1 only.
    switch (walked ? walked->type() : 1) {
    case 0:
        level2 = level;
        format2 = format;
        break;
    case 3:
        // A stage-2 lookup of a stage-1 table address counts at stage 2; stage 1 names its own
        // format beside it.
        if (walk.stage == 2 && walk.nested)
            level2 = level;
        else
            level1 = level;
        if (walk.stage == 2) {
            format2 = format;
            // The read itself is stage 2, so stage 1's format has to come from the walked bank: 2
            // if it uses that format, otherwise TTBCR bit 31 (EAE), 1 for long and 0 for short.
            format1 = walked->descriptor_format() == 2 ? 2 : uint32_t(walked->ttbcr.get() >> 31) & 1u;
        } else {
            format1 = format;
        }
        break;
    default:
        level1 = level;
        format1 = format;
        break;
    }
    // A TYPE 1 walk at level 1 in format 1 gives 1, 7, 1 and 3 for the four fields, which pack to
    // 0x03790000.
    return level1 << 16 | level2 << 19 | format1 << 22 | format2 << 24;
}

}  // namespace

// Stage is tested before regime, so a stage-2 read follows its own interface whatever the regime
// says. An absent interface means little-endian.
bool descriptors_big_endian(const table_walk_t& walk) {
    const walk_interfaces_t& i = walk.interfaces;
    if (walk.stage == 2)
        return i.stage2 && ((i.stage2->SCTLR_EL2() >> 25) & 1u);
    if (walk.regime == table_walk_t::el2)
        return i.hyp && ((i.hyp->SCTLR_EL2() >> 25) & 1u);
    if (walk.regime == table_walk_t::el3)
        return i.el3 && i.el3->EE();
    return i.stage1 && ((i.stage1->SCTLR() >> 4) & 1u);
}

// The codes are those of an AXI response: 0 OKAY, 1 EXOKAY, 2 SLVERR, 3 DECERR. A failed exclusive
// access is answered with plain OKAY, hence 0. A failed exclusive reported for an ordinary access
// has no code and gives 255, like a result not listed here.
uint8_t traced_bus_response(pv::Tx_Result result, bool exclusive) {
    switch (result.value()) {
    case pv::Tx_Result::OK:
        return exclusive ? 1 : 0;
    case pv::Tx_Result::EXCLUSIVEABORT:
        return exclusive ? 0 : 255;
    case pv::Tx_Result::ABORT:
        return 2;
    case pv::Tx_Result::DECODEABORT:
        return 3;
    default:
        return 255;
    }
}

uint8_t walk_read_response(pv::Tx_Result result, uint32_t attribute_word) {
    return traced_bus_response(result, attribute_word & pv::TransactionAttributes::EXCLUSIVE);
}

// Bytes 12 34 56 78 (hex) give 0x12345678 big-endian and 0x78563412 little-endian. Bytes past the
// eighth are ignored, and size 0 gives 0.
uint64_t assemble_descriptor(const uint8_t* bytes, uint32_t size, bool big_endian) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < size && i < 8; ++i)
        v = big_endian ? (v << 8) | bytes[i] : v | (uint64_t(bytes[i]) << (8 * i));
    return v;
}

// One descriptor read as its records tell it.
struct smmu_t::walk_read_t {
    uint64_t trans_id = kNoTransaction;
    uint64_t pa = 0;
    uint64_t input_address = 0;
    walk_access_attributes_t access;
    uint32_t stage = 1, level = 0;
    bool ns = true, hyp = false;
    bool big_endian = false;
    bool long_format = true;
    const context_bank_t* bank = nullptr;  // whose registers the walk uses
    // The low two bytes of auser are the bank pair, stage 1 below stage 2; 0xFF marks a stage
    // without a bank.
    uint8_t st1() const { return uint8_t(access.auser); }
    uint8_t st2() const { return uint8_t(access.auser >> 8); }
};

smmu_t::walk_read_t smmu_t::describe_walk_read(const table_walk_t& walk, uint32_t attribute_word, uint64_t pa) {
    walk_read_t r;
    r.trans_id = current_ ? current_->trans_id : kNoTransaction;
    r.pa = pa;
    r.input_address = walk.input_address;
    r.stage = uint32_t(walk.stage);
    r.level = walk.level;
    r.ns = walk.non_secure;
    r.hyp = walk.regime == table_walk_t::el2;
    r.big_endian = descriptors_big_endian(walk);
    // Only stage 1 has a short format, so a walk_format of 0 is ignored for stage 2.
    r.long_format = walk.stage == 2 || walk.walk_format != 0;
    // Null when the features do not belong to a context bank, so users of r.bank must test it.
    r.bank = dynamic_cast<const context_bank_t*>(walk.interfaces.features);
    // The read is a debugger's when the transaction that walks is.
    r.access.attribute_word = (attribute_word & ~kDebugBit) | (current_ && current_->debug ? kDebugBit : 0u);
    // The banks are the transaction's: a nested pair's stage-2 walks name its stage-1 bank too.
    const context_bank_t* of = r.bank;
    // A current transaction with a context in range overrides the walked bank for the indices
    // only; the level and format tag below still uses r.bank.
    if (current_ && current_->context_id < numcb())
        of = &banks_.bank(current_->context_id);
    uint32_t st1 = 0xFF, st2 = 0xFF;
    if (of) {
        const uint32_t index = of->bank_index() & 0xFF;
        switch (of->type()) {
        case 0:
            st2 = index;
            break;
        case 3:
            st1 = index;
            // A nested bank names its stage-2 bank in CBAR bits 15:8. Bank 3 nested on bank 5
            // gives a low half of 0x0503 in auser.
            st2 = uint32_t(of->cbar.get() >> 8) & 0xFF;
            break;
        default:
            st1 = index;
            break;
        }
    }
    r.access.auser = st1 | (st2 << 8) | walk_tag_levels(walk, r.bank);
    return r;
}

// Returns false, with value and status untouched, when there is no control object or the replay
// does not supply this read; the caller then goes to the bus.
bool smmu_t::serve_from_record(const walk_read_t& r, uint32_t size, uint8_t* value, int& status) {
    fiber_gains_control* g = in_control();
    if (!g)
        return false;
    const bool ns = r.access.attribute_word & pv::TransactionAttributes::NON_SECURE;
    uint64_t data = 0;
    uint32_t result = 0;
    if (!g->replay().replay_walk_read(r.trans_id, r.stage, r.level, ns, r.pa, size == 4, data, result))
        return false;
    // The record keeps byte 0 in the lowest bits, the order in which read() packs it, whatever the
    // walk's endianness.
    for (uint32_t i = 0; i < size && i < 8; ++i)
        value[i] = uint8_t(data >> (8 * i));
    status = int(result);
    return true;
}

// Returns the bus status and also leaves it in detail[0]; detail[1] stays 0. value receives the
// raw bytes in memory order, and only the traced copy is put into the walk's endianness.
int smmu_t::read(table_walk_t& walk, uint32_t attributes, int32_t (&detail)[2], uint8_t* value, uint32_t size,
                 uint64_t pa) {
    detail[0] = detail[1] = 0;
    walk_read_t r = describe_walk_read(walk, attributes, pa);
    // A stage-1 walk's own reads that no stage 2 translates take the bank's stand-in for it,
    // as the fill settled it.
    if (walk.stage == 1 && r.bank) {
        attribute_override_t o;
        if (r.bank->walk_read_override(o))
            r.bank->stage2_bypass_attributes(r.access.attribute_word, true);
    }
    // The hook receives r.access by itself, and both the records and the port use that object
    // afterwards, so it has to run before either.
    if (imp_def_if* product = implementation())
        product->adjust_walk_attributes(r.access, walk);
    if (other_sources_ && heard(other_sources_->start_ptw_read))
        fire_start_ptw_read(r);
    int status = pv::Tx_Result::ABORT;
    if (!serve_from_record(r, size, value, status)) {
        fiber_gains_control* g = in_control();
        // This initial value is also the answer when there is no walk port: an abort.
        pv::Tx_Result result = pv::Tx_Result::ABORT;
        release_record_t record;
        if (walk_port_) {
            // Counts reads sent to the port; those served from a replay record never get here.
            ++bus_table_reads_;
            release_control(record, kBlockedInTableRead);
            try {
                result = walk_port_->read_descriptor(r.access, ACE::Default, pa, size == 4 ? 2 : 3, value);
            } catch (...) {
                // Control must be held again before the exception leaves, since the callers expect
                // to run with it.
                regain_control(record);
                throw;
            }
        }
        // A failed read gets a fixed pattern, so the bytes recorded and returned do not depend on
        // what the port left in the buffer.
        if (!result.isOK())
            std::memset(value, 0xFA, size);
        status = int(result.value());
        // Recorded before control comes back, so that a replay reads it back rather than again.
        if (g) {
            uint64_t data = 0;
            for (uint32_t i = 0; i < size && i < 8; ++i)
                data |= uint64_t(value[i]) << (8 * i);
            g->replay().append_read(r.stage, r.level, r.access.attribute_word & pv::TransactionAttributes::NON_SECURE,
                                    pa, size == 4, data, uint32_t(status));
        }
        // Same condition as the release above, so each release is paired with one regain.
        if (walk_port_)
            regain_control(record);
    }
    detail[0] = status;
    const pv::Tx_Result result(static_cast<uint32_t>(status));
    const bool ptw_heard = other_sources_ && heard(other_sources_->ptw_read);
    // ptw_read also hears failed reads, while observers and descriptor records get successful ones
    // only. Without any of these the descriptor is not even assembled.
    if (!ptw_heard && (!result.isOK() || (!other_sources_ && transaction_observers_.empty())))
        return status;
    const uint64_t descriptor = assemble_descriptor(value, size, r.big_endian);
    if (ptw_heard)
        fire_ptw_read(r, descriptor, result);
    if (!result.isOK())
        return status;
    // The walk's end at this level is told before its record.
    const uint32_t low = uint32_t(descriptor & 3);
    // Only a table descriptor continues the walk: low bits 3 below level 3 in the long format, low
    // bits 1 at level 1 in the short one. Low bits 3 therefore go on at level 2 but end the walk
    // at level 3, and an invalid descriptor ends it anywhere.
    const bool ends_walk = r.long_format ? !(r.level < 3 && low == 3) : !(r.level == 1 && low == 1);
    if (ends_walk && !transaction_observers_.empty())
        notify_walk_read_observers(walk, descriptor);
    if (other_sources_)
        fire_descriptor_records(r, descriptor);
    return status;
}

void smmu_t::notify_walk_read_observers(const table_walk_t& walk, uint64_t descriptor) {
    const context_bank_t* bank = dynamic_cast<const context_bank_t*>(walk.interfaces.features);
    // A walk without a context bank is still reported, with kNoContextBank as its context.
    const uint64_t context = bank ? bank->bank_index() : kNoContextBank;
    const unsigned stage = unsigned(walk.stage), level = walk.level;
    const uint64_t format = uint64_t(walk.walk_format);
    notify_transaction_observers(
        [&](transaction_observer_if& o) { o.walk_read_observed(stage, level, format, context, descriptor); });
}

void smmu_t::fire_start_ptw_read(const walk_read_t& r) {
    const uint32_t w = r.access.attribute_word;
    // Stage and level share one field, so stage 2 level 1 is 0x0201. The arguments are positional:
    // bits 12:10 of the attribute word go before bits 9:8.
    other_sources_->start_ptw_read.fire(r.trans_id, uint16_t(r.access.auser), uint16_t(r.stage * 256 + r.level), r.pa,
                                        r.input_address, r.ns, r.hyp, u8(w & 0xF), u8((w >> 4) & 0xF),
                                        u8((w >> 10) & 7), u8((w >> 8) & 3), r.access.auser);
}

void smmu_t::fire_ptw_read(const walk_read_t& r, uint64_t descriptor, pv::Tx_Result result) {
    const uint32_t w = r.access.attribute_word;
    // Keeps the argument order of fire_start_ptw_read and appends the descriptor and response. The
    // response needs the attribute word to tell whether the access was exclusive.
    other_sources_->ptw_read.fire(r.trans_id, uint16_t(r.access.auser), uint16_t(r.stage * 256 + r.level), r.pa,
                                  r.input_address, r.ns, r.hyp, u8(w & 0xF), u8((w >> 4) & 0xF), u8((w >> 10) & 7),
                                  u8((w >> 8) & 3), r.access.auser, descriptor, walk_read_response(result, w));
}

void smmu_t::fire_descriptor_records(const walk_read_t& r, uint64_t d) {
    row_trace_sources_t& s = *other_sources_;
    const uint64_t id = r.trans_id;
    const uint8_t level = u8(r.level);
    const uint32_t low = uint32_t(d & 3);
    // Long-format output address, bits 47:12; the attribute bits on both sides are cut off.
    const uint64_t output = d & 0x0000FFFFFFFFF000ull;
    if (r.long_format) {
        const bool table = r.level < 3 && low == 3;
        // The low bits change meaning at level 3. There 3 is a page and 1 is invalid; above it 3
        // is a table and 1 a block. With bit 0 clear the descriptor is neither table nor leaf at
        // any level.
        const bool leaf = r.level < 3 ? low == 1 : low == 3;
        auto& table_source =
            either_source(r.stage == 2, s.ptw_read_st2_table_descriptor, s.ptw_read_st1_table_long_descriptor);
        auto& invalid_source =
            either_source(r.stage == 2, s.ptw_read_st2_invalid_descriptor, s.ptw_read_st1_invalid_long_descriptor);
        if (table) {
            if (heard(table_source))
                table_source.fire(id, r.st1(), r.st2(), level, r.pa, r.input_address, r.ns, r.hyp, bit(d, 63),
                                  u8(field(d, 62, 61)), bit(d, 60), bit(d, 59), output);
        } else if (!leaf) {
            if (heard(invalid_source))
                invalid_source.fire(id, r.st1(), r.st2(), level, r.pa, r.input_address, r.ns, r.hyp);
        } else if (r.stage == 2) {
            if (heard(s.ptw_read_st2_leaf_descriptor))
                s.ptw_read_st2_leaf_descriptor.fire(id, r.st1(), r.st2(), level, r.pa, r.input_address, r.ns, r.hyp,
                                                    bit(d, 54), bit(d, 52), bit(d, 10), u8(field(d, 9, 8)),
                                                    u8(field(d, 7, 6)), u8(field(d, 5, 2)), u8(field(d, 61, 60)),
                                                    u8(field(d, 63, 62)), output);
        } else if (heard(s.ptw_read_st1_leaf_long_descriptor)) {
            const uint32_t index = uint32_t(field(d, 4, 2));
            uint8_t mair = 0;
            if (r.bank) {
                // The index picks one of eight attribute bytes, four per register: index 5 reads
                // byte 1 of the second. Without a bank the byte is reported as 0.
                const uint64_t word = (index & 4) ? r.bank->nmrr_mair1.get() : r.bank->prrr_mair0.get();
                mair = u8(word >> (8 * (index & 3)));
            }
            s.ptw_read_st1_leaf_long_descriptor.fire(id, r.st1(), r.st2(), level, r.pa, r.input_address, r.ns, r.hyp,
                                                     bit(d, 54), bit(d, 53), bit(d, 52), bit(d, 11), bit(d, 10),
                                                     u8(field(d, 9, 8)), u8(field(d, 7, 6)), bit(d, 5), u8(index),
                                                     mair, output);
        }
        return;
    }
    if (low == 0) {
        if (heard(s.ptw_read_st1_v7s_fault_descriptor))
            s.ptw_read_st1_v7s_fault_descriptor.fire(id, u8(r.level == 1 ? 1 : 2));
        return;
    }
    if (r.level == 1) {
        if (low == 1) {
            if (heard(s.ptw_read_st1_v7s_page_table_descriptor))
                s.ptw_read_st1_v7s_page_table_descriptor.fire(id, uint32_t(d & 0xFFFFFC00u), u8(field(d, 8, 5)),
                                                              bit(d, 3), bit(d, 2));
        } else if (bit(d, 18)) {
            if (heard(s.ptw_read_st1_v7s_super_section_descriptor)) {
                // A supersection has a 40-bit base: bits 23:20 move to 35:32 and bits 8:5 to
                // 39:36. Descriptor 0x12340042 gives 0x12000000, 3 and 2, so the base is
                // 0x2312000000.
                const uint64_t base = (d & 0xFF000000u) | (field(d, 23, 20) << 32) | (field(d, 8, 5) << 36);
                s.ptw_read_st1_v7s_super_section_descriptor.fire(id, base, bit(d, 19), bit(d, 17), bit(d, 16),
                                                                 ap210(d, 15, 10), tex_c_b(d, 12), bit(d, 4), bit(d, 0));
            }
        } else if (heard(s.ptw_read_st1_v7s_section_descriptor)) {
            // Bits 8:5 are reported as a value of their own here; in a supersection the same bits
            // belong to the address.
            s.ptw_read_st1_v7s_section_descriptor.fire(id, uint32_t(d & 0xFFF00000u), bit(d, 19), bit(d, 17),
                                                       bit(d, 16), ap210(d, 15, 10), tex_c_b(d, 12),
                                                       u8(field(d, 8, 5)), bit(d, 4), bit(d, 0));
        }
        return;
    }
    // At level 2 only low bits of 1 mean a large page. Both 2 and 3 are small pages, so bit 0 is
    // free to serve as a flag and is passed last. TEX also moves, from bits 14:12 in a large page
    // to 8:6 in a small one.
    if (low == 1) {
        if (heard(s.ptw_read_st1_v7s_large_page_descriptor))
            s.ptw_read_st1_v7s_large_page_descriptor.fire(id, uint32_t(d & 0xFFFF0000u), bit(d, 15), tex_c_b(d, 12),
                                                          bit(d, 11), bit(d, 10), ap210(d, 9, 4));
    } else if (heard(s.ptw_read_st1_v7s_small_page_descriptor)) {
        s.ptw_read_st1_v7s_small_page_descriptor.fire(id, uint32_t(d & 0xFFFFF000u), bit(d, 11), bit(d, 10),
                                                      ap210(d, 9, 4), tex_c_b(d, 6), bit(d, 0));
    }
}

}  // namespace SMMU
