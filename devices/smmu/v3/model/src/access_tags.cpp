/*
 * Packs the identity of a memory access (a structure fetch, table walk, descriptor update, queue
 * write or interrupt) into small tags, and turns such tags back into text for logs. The make_
 * functions place each field at a fixed bit position in a 32-bit word, next to a transaction id, a
 * streamtag or both. The print functions and the derived queries pick the same bits out again. A
 * field that moves must therefore move in its builder, its printer and every query that tests it.
 */
#include "smmuv3/access_tags.h"

#include <iomanip>

#include "smmu/printers.h"

namespace smmuv3 {

namespace {
// Rounds down, so 4096 and 6000 both give 12. Size 0 gives 64, because __builtin_clzll is
// undefined for 0; structure tags have a seven-bit field at 27:21 that can hold this 64.
uint32_t log2_floor(uint64_t size) { return size == 0 ? 64 : 63 - uint32_t(__builtin_clzll(size)); }

std::ostream& stream_identity(std::ostream& os, uint64_t streamtag) { return SMMU::print_streamtag(streamtag, os); }
} // namespace

const char* interrupt_source_name(uint32_t source) {
    static const char* const names[12] = {"s_eventq", "ns_eventq", "priq",   "s_cmd_sync", "ns_cmd_sync", "s_gerror",
                                          "ns_gerror", "pmcg_s",   "pmcg_ns", "ras_fhi",   "ras_eri",     "ras_cri"};
    // The bound must equal the array length, since a source number is used directly as the index.
    return source < 12 ? names[source] : "<unknown>";
}

// Gives 0 for Non-secure, 1 for Secure, 2 for the Non-secure IPA space of a Secure stream, and 3
// when no IPA is involved. The order of tests matters: bits 2 and 3 are consulted last, because
// structure tags leave them zero.
uint32_t structure_access_tag_t::ipa_space() const {
    const uint32_t k = kind();
    if (k <= 1 || (k >= 6 && k <= 10))
        return 3;
    // Context descriptor fetches, and the stage-2 walks made for them (purposes 2 and 3), follow
    // the stream's security state alone.
    if (k == 2 || k == 3 || (k == 5 && purpose() >= 2))
        return non_secure() ? 0 : 1;
    if (!((word >> 3) & 1))
        return 3;
    if (non_secure())
        return 0;
    return ((word >> 2) & 1) ? 2 : 1;
}

std::ostream& structure_access_tag_t::print(std::ostream& os) const {
    const uint32_t k = kind();
    // Leaves before the transaction id and stream are printed: make_cmdq_fetch_tag fills in 0 and
    // a lone security bit, which identify no stream.
    if (k == cmdq)
        return os << "cmdq-log2_table_size_in_bytes:" << log2_size();
    SMMU::print_trans_id(trans_id, os);
    if (k <= 3 || k == vms) {
        static const char* const names[8] = {"-l1ste-", "-ste-", "-l1cd-", "-cd-", "", "", "", "-vms-"};
        os << names[k] << "log2_table_size_in_bytes:" << log2_size() << "-";
        stream_identity(os, streamtag);
        // Structure tags keep kind in 31:28 and log2 size in 27:21, so a set bit below 21 means
        // the word was not built as one.
        if (word & 0x1FFFFF)
            os << "-used_reserved";
        return os;
    }
    if (k == stage1_table) {
        static const char* const regimes[8] = {"-el1-vx32", "-el1-vx64", "-el2-vx32", "-el2-vx64", "-e2h", "-el3", "", ""};
        os << "-st1-" << "l" << level() << regimes[regime()];
    } else {
        static const char* const purposes[4] = {"-st2-final-", "-st2-st1desc-", "-st2-l1cd-", "-st2-cd-"};
        static const char* const regimes[8] = {"-el1-vx32", "-el1-vx64", "-vx32", "-vx64", "-e2h", "-el3", "", ""};
        if (k == stage2_table)
            os << purposes[purpose()];
        os << "l" << level() << regimes[regime()];
    }
    os << "-ttb" << ((word >> 4) & 1);
    if ((word >> 5) & 1)
        os << "-be";
    // Bit 3 marks the VMID as meaningful; without it neither the VMID nor the IPA space is
    // printed.
    if ((word >> 3) & 1) {
        if (!non_secure()) {
            static const char* const spaces[4] = {"", "s_s_ipa", "s_ns_ipa", "no_ipa"};
            os << "-" << spaces[ipa_space()];
        }
        os << "-vmid:" << vmid();
    }
    os << "-";
    stream_identity(os, streamtag);
    if ((word >> 27) & 1)
        os << "-used_reserved";
    return os;
}

std::ostream& update_access_tag_t::print(std::ostream& os) const {
    stream_identity(os, streamtag);
    if (word >> 31) {
        os << "-st1";
    } else {
        static const char* const purposes[4] = {"st2kind_final", "st2kind_st1desc", "st2kind_l1cd", "st2kind_cd"};
        os << "-" << purposes[purpose()];
    }
    os << "-L" << level();
    if (big_endian())
        os << "-be";
    return os << "-vmid:" << uint32_t(vmid());
}

// Entries are 32 bytes. The wrap bit is placed just above the offset, so successive passes over
// the queue give different indexes. With log2 size 12 and offset 0x40, the index is 2, or (0x1000
// | 0x40) >> 5 = 130 with wrap set. Sizes of 64 and up are handled apart because shifting by 64 is
// undefined.
uint64_t queue_access_tag_t::entry_index(uint64_t offset) const {
    const uint32_t l = log2_size();
    const uint64_t size_mask = l >= 64 ? ~uint64_t(0) : (uint64_t(1) << l) - 1;
    const uint64_t w = (wrap() && l < 64) ? (uint64_t(1) << l) : 0;
    return (w | (offset & size_mask)) >> 5;
}

std::ostream& queue_access_tag_t::print(std::ostream& os) const {
    switch (kind()) {
    case event_queue:
    case pri_queue: {
        os << (kind() == pri_queue ? "priq" : (non_secure() ? "ns_eventq" : "s_eventq"));
        // Hex and the fill character persist on a stream, so both are restored before the size is
        // printed in decimal and the caller's stream is handed back.
        const std::ios_base::fmtflags f = os.flags();
        const char fill = os.fill();
        os << ":trans_id:0x" << std::hex << std::setfill('0') << std::setw(16) << value;
        os.flags(f);
        os.fill(fill);
        return os << ":log2_table_size_in_bytes:" << log2_size() << ":wrap_bit:" << wrap();
    }
    case msi: return os << (non_secure() ? "ns_msi" : "s_msi") << ":" << interrupt_source_name(msi_source());
    case translated_msi:
        os << (non_secure() ? "ns_translated_msi" : "s_translated_msi") << ":";
        return stream_identity(os, value);
    default: return os;
    }
}

structure_access_tag_t make_structure_fetch_tag(uint64_t trans_id, uint64_t streamtag, uint64_t table_size,
                                                uint32_t kind) {
    return {trans_id, streamtag, ((kind & 0xF) << 28) | (log2_floor(table_size) << 21)};
}

// Leaves the size field zero, for accesses with no table size to report.
structure_access_tag_t make_kind_tag(uint64_t trans_id, uint64_t streamtag, uint32_t kind) {
    return {trans_id, streamtag, (kind & 0xF) << 28};
}

// Word layout: level 1:0, Non-secure IPA 2, VMID valid 3, TTB1 4, big-endian 5, purpose 7:6, VMID
// 23:8, regime 26:24, kind 31:28. A nested Non-secure 64-bit stage-2 read at level 3 with VMID 5,
// little-endian, gives 0x5300054B.
structure_access_tag_t make_walk_access_tag(uint64_t trans_id, uint64_t streamtag, const walk_tag_source_t& w,
                                            bool big_endian) {
    uint32_t word = ((w.vmid & 0xFFFF) << 8) | (w.level & 3) | (big_endian ? (1u << 5) : 0);
    uint32_t kind = 4, regime = 0;
    const bool ns_ipa_of_secure = !w.non_secure && !w.secure_ipa_space;
    switch (w.regime) {
    case 1: regime = w.format64 ? 3 : 2; break;
    case 2: regime = 5; break;
    case 3:
        regime = 4;
        if (w.ttb1) word |= 1u << 4;
        break;
    default:
        if (w.stage == 2) {
            kind = 5;
            // Regime codes 2 and 3 are reused: under kind 4 they are the EL2 formats, under kind 5
            // the stage-2 formats. Read the kind first.
            regime = w.format64 ? 3 : 2;
            // A nested walk is always purpose 1, a stage-1 descriptor read; otherwise the owner's
            // low two bits choose the purpose.
            word |= ((w.nested ? 1u : (w.owner_word & 3)) << 6) | (1u << 3);
        } else {
            regime = w.format64 ? 1 : 0;
            if (w.ttb1) word |= 1u << 4;
            if (w.non_secure || w.secure_el2_present) word |= 1u << 3;
        }
        if (ns_ipa_of_secure) word |= 1u << 2;
        break;
    }
    return {trans_id, streamtag, word | (kind << 28) | (regime << 24)};
}

structure_access_tag_t make_cmdq_fetch_tag(bool non_secure, uint64_t queue_size) {
    // With no stream to name, the streamtag carries just the security state, in bit 63.
    return make_structure_fetch_tag(0, non_secure ? (uint64_t(1) << 63) : 0, queue_size, structure_access_tag_t::cmdq);
}

queue_access_tag_t make_pri_queue_tag(uint64_t value, uint64_t queue_size, bool wrap) {
    // Bit 22, the Non-secure flag, is set unconditionally here, unlike in make_translated_msi_tag.
    return {value, (1u << 29) | (log2_floor(queue_size) & 0x3F) << 23 | (1u << 22) | (wrap ? (1u << 21) : 0)};
}

queue_access_tag_t make_translated_msi_tag(uint64_t streamtag, bool non_secure) {
    return {streamtag, (3u << 29) | (non_secure ? (1u << 22) : 0)};
}

update_access_tag_t make_update_tag(uint64_t value, uint64_t streamtag, int32_t vmid, uint32_t purpose,
                                    uint32_t level, bool big_endian) {
    uint32_t w = ((level & 3) << 27) | ((purpose & 3) << 6) | (big_endian ? (1u << 5) : 0);
    // A vmid of -1 means none; bit 24 keeps that distinct from VMID 0.
    if (vmid != -1)
        w |= (1u << 24) | ((uint32_t(vmid) & 0xFFFF) << 8);
    return {value, streamtag, w};
}

update_access_tag_t make_update_tag_with_stage(uint64_t value, uint64_t streamtag, int32_t vmid, uint32_t stage,
                                               uint32_t purpose, uint32_t level, bool big_endian, uint32_t extra) {
    update_access_tag_t t = make_update_tag(value, streamtag, vmid, purpose, level, big_endian);
    // Once bit 31 is set, print shows "-st1" and ignores the purpose bits.
    if (stage == 1)
        t.word |= 1u << 31;
    t.word |= (extra & 3) << 3;
    return t;
}

} // namespace smmuv3
