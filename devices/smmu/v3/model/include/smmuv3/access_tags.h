// Tags of the model's own memory accesses: what an access is and for which transaction and
// stream. The memory-access code chooses attributes by them and the diagnostics print them.
#pragma once

#include <cstdint>
#include <ostream>

namespace smmuv3 {

// Structure fetches and walks. Word bits 31:28 kind: 0 L1STE, 1 STE, 2 L1CD, 3 CD, 4 stage-1
// table, 5 stage-2 table, 6 command queue, 7 VMS. Tables: 27:21 log2 size. Walks: 26:24
// regime, 23:8 VMID, 7:6 stage-2 purpose, 5 big-endian, 4 TTB1, 3 VMID given, 2 the
// Non-secure IPA space of a Secure stream, 1:0 level.
struct structure_access_tag_t {
    uint64_t trans_id = 0;
    uint64_t streamtag = ~uint64_t(0);
    uint32_t word = 0;

    enum kind_t : uint32_t { l1ste = 0, ste = 1, l1cd = 2, cd = 3, stage1_table = 4, stage2_table = 5, cmdq = 6, vms = 7 };

    bool non_secure() const { return streamtag >> 63; }
    uint32_t kind() const { return word >> 28; }
    uint32_t level() const { return word & 3; }
    uint32_t regime() const { return (word >> 24) & 7; }
    uint32_t purpose() const { return (word >> 6) & 3; }
    bool big_endian_walk() const { return (kind() == 4 || kind() == 5) && ((word >> 5) & 1); }
    uint32_t vmid() const { return (word >> 8) & 0xFFFF; }
    uint32_t log2_size() const { return (word >> 21) & 0x7F; }
    // 3 no IPA, 0 Non-secure, 1 Secure IPA space, 2 the Non-secure IPA space of a Secure stream.
    uint32_t ipa_space() const;
    uint32_t stream_id() const { return uint32_t(streamtag >> 24); }
    int32_t substream_id() const { return ((streamtag >> 20) & 1) ? -1 : int32_t(streamtag & 0x1FFFFF); }
    std::ostream& print(std::ostream& os) const;
};

// Hardware-update accesses. Word: 31 stage-1 descriptor, 28:27 level, 24 VMID given,
// 23:8 VMID, 7:6 stage-2 purpose, 5 big-endian, 4:3 the caller's value.
struct update_access_tag_t {
    uint64_t value = 0;
    uint64_t streamtag = ~uint64_t(0);
    uint32_t word = 0;

    uint32_t purpose() const { return (word >> 6) & 3; }
    uint32_t level() const { return (word >> 27) & 3; }
    uint32_t extra() const { return (word >> 3) & 3; }
    bool bit4() const { return (word >> 4) & 1; }
    uint32_t bits_27_21() const { return (word >> 21) & 0x7F; }
    bool big_endian() const { return (word >> 5) & 1; }
    int32_t vmid() const { return ((word >> 24) & 1) ? int32_t((word >> 8) & 0xFFFF) : -1; }
    std::ostream& print(std::ostream& os) const;
};

// Queue writes and MSIs. Word: 31:29 kind (0 event queue, 1 PRI queue, 2 MSI, 3 translated
// MSI), 28:23 log2 size, 22 Non-secure, 21 wrap, 20:17 MSI source, 16:11 MSI index.
struct queue_access_tag_t {
    uint64_t value = 0;
    uint32_t word = 0;

    enum kind_t : uint32_t { event_queue = 0, pri_queue = 1, msi = 2, translated_msi = 3 };

    uint32_t kind() const { return word >> 29; }
    uint32_t log2_size() const { return (word >> 23) & 0x3F; }
    bool non_secure() const { return (word >> 22) & 1; }
    bool wrap() const { return (word >> 21) & 1; }
    uint32_t msi_source() const { return (word >> 17) & 0xF; }
    uint32_t msi_index() const { return (word >> 11) & 0x3F; }
    uint64_t entry_index(uint64_t offset) const;
    std::ostream& print(std::ostream& os) const;
};

// What a walk tag reads of a walk.
struct walk_tag_source_t {
    uint32_t regime = 0;  // 0 EL1&0, 1 EL2, 2 EL3, 3 EL2&0
    uint32_t stage = 1;
    bool format64 = true;
    uint32_t level = 0;
    uint32_t vmid = 0;
    bool ttb1 = false;
    bool non_secure = true;
    bool secure_ipa_space = false;
    bool secure_el2_present = false;
    bool nested = false;
    uint32_t owner_word = 0;  // stage-2 purpose of a walk that is not nested
};

structure_access_tag_t make_structure_fetch_tag(uint64_t trans_id, uint64_t streamtag, uint64_t table_size,
                                                uint32_t kind);
structure_access_tag_t make_kind_tag(uint64_t trans_id, uint64_t streamtag, uint32_t kind);
structure_access_tag_t make_walk_access_tag(uint64_t trans_id, uint64_t streamtag, const walk_tag_source_t& walk,
                                            bool big_endian);
structure_access_tag_t make_cmdq_fetch_tag(bool non_secure, uint64_t queue_size);
inline queue_access_tag_t make_event_queue_tag(bool non_secure, uint64_t queue_size, uint64_t value, bool wrap) {
    const uint32_t log2 = queue_size == 0 ? 64 : 63 - uint32_t(__builtin_clzll(queue_size));
    return {value, (log2 & 0x3F) << 23 | (non_secure ? (1u << 22) : 0) | (wrap ? (1u << 21) : 0)};
}
queue_access_tag_t make_pri_queue_tag(uint64_t value, uint64_t queue_size, bool wrap);
// The word of an MSI tag whose source's world the caller already knows.
inline uint32_t msi_tag_word(uint32_t source, bool ns, uint32_t index) {
    return (2u << 29) | (ns ? (1u << 22) : 0) | ((source & 0xF) << 17) | ((index & 0x3F) << 11);
}
inline queue_access_tag_t make_msi_tag(uint32_t source, uint32_t index) {
    const bool ns = source == 1 || source == 2 || source == 4 || source == 6 || source == 8;
    return {~uint64_t(0), msi_tag_word(source, ns, index)};
}
queue_access_tag_t make_translated_msi_tag(uint64_t streamtag, bool non_secure);
update_access_tag_t make_update_tag(uint64_t value, uint64_t streamtag, int32_t vmid, uint32_t purpose,
                                    uint32_t level, bool big_endian);
update_access_tag_t make_update_tag_with_stage(uint64_t value, uint64_t streamtag, int32_t vmid, uint32_t stage,
                                               uint32_t purpose, uint32_t level, bool big_endian, uint32_t extra);

// The interrupt source names of MSI tags ("<unknown>" beyond 11).
const char* interrupt_source_name(uint32_t source);

} // namespace smmuv3
