/*
 * Finds the stream mapping groups that a StreamID selects and signals earlier decisions when a
 * register change may have made them stale. Groups below nsnumsmrgo form the non-secure side, the
 * rest up to numsmrg the secure side, and a search stays within its side. Register stores go
 * through set_register, which keeps the care_ and want_ tests in step with the values; match uses
 * these tests and memoises the result until generation_ moves on. A match adds the groups it used,
 * or the side's no-match object, to the caller's conditions, and writes later call revoke on them.
 */
#include "smmuv2/stream_mapping_table.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "smmu/printers.h"
#include "smmu/random.h"
#include "smmu_registers.h"
#include "smmuv2/printers.h"
#include "smmuv2/register_printers.h"
#include "smmuv3/register_access.h"
#include "vqm/printers.h"

namespace SMMU {
namespace {

std::ostream& hex4(std::ostream& os, uint32_t v) {
    const std::ios::fmtflags f = os.flags();
    const char fill = os.fill();
    os << "0x" << std::hex;
    // The width is set after "0x" because the next output uses it up. The result is at least four
    // digits, so 0x12 prints as 0x0012; flags and fill are sticky and are put back.
    os.width(4);
    os.fill('0');
    os << v;
    os.flags(f);
    os.fill(fill);
    return os;
}

// Pattern of a group's SMR: the bits compared, and the id.
struct pattern_t {
    // A set bit means that this StreamID bit is ignored; refresh_test compares the bits that are
    // clear here.
    uint32_t mask;
    uint32_t id;
};

// The register is read in two ways. 0x80030010 gives mask 0x0003 and id 0x0010 in the plain form,
// where bit 31 is VALID, but mask 0x8003 in the extended form, where it belongs to the mask.
pattern_t pattern_of(uint32_t smr, bool extended) {
    if (extended)
        return {smr >> 16, smr & 0xFFFFu};
    return {(smr >> 16) & 0x7FFFu, smr & 0x7FFFu};
}

// The overlap rule the table has always applied: the written value's masked id bits against
// the other group's unmasked ones.
bool listed_overlap(pattern_t written, pattern_t other, uint32_t width_mask) {
    // The comparison comes down to the bits that the written pattern masks and the other does not:
    // there both ids must agree. A written pattern with no masked bits therefore overlaps every
    // group. Written mask 3, id 0 against mask 0, id 1 fails in bit 0, although both accept
    // StreamID 1.
    const uint32_t c = written.mask & width_mask;
    const uint32_t d = written.id & written.mask & width_mask;
    const uint32_t l = other.mask & width_mask;
    const uint32_t m = other.id & ~other.mask & width_mask;
    return ((c & d & l) | m) == ((m & ~c & width_mask) | (c & d));
}

// Both patterns accept some StreamID: their ids agree in every bit neither masks.
bool shares_a_stream(pattern_t a, pattern_t b, uint32_t width_mask) {
    // Ids 0x10 with mask 3 and 0x12 with mask 0 differ in bit 1, which the first ignores, so the
    // result is 0 and both accept 0x12.
    return ((a.id ^ b.id) & ~a.mask & ~b.mask & width_mask) == 0;
}

}  // namespace

std::ostream& stream_mapping_table_entry_t::print(std::ostream& os) const {
    const saved_stream_format_t keep(os);
    os << "smt_entry[";
    // The extended form comes first, also for a group the StreamID indexes.
    if (extended) {
        os << "SMMU_SMRn_EXID:[ EXMASK:";
        hex4(os, smr.value >> 16) << " EXID:";
        hex4(os, smr.value & 0xFFFFu) << " ], ";
    } else if (!stream_indexed) {
        os << "SMMU_SMRn_nEXID:[ VALID:" << ((smr.value >> 31) & 1u) << " MASK:";
        hex4(os, (smr.value >> 16) & 0x7FFFu) << " ID:";
        hex4(os, smr.value & 0x7FFFu) << " ], ";
    }
    // The cast prints a byte-sized index as a number and not as a character.
    os << std::dec << unsigned(index) << ":";
    return print_SMMU_S2CRn(os, s2cr.value) << "]";
}

std::ostream& stream_mapping_table_t::no_match_condition_t::print(std::ostream& os) const {
    return os << (secure_ ? "no_match_any_secure_smt_entry" : "no_match_any_non_secure_smt_entry");
}

const char* s2cr_type_name(uint32_t type) {
    static const char* const names[] = {"s2crtype_translate", "s2crtype_bypass", "s2crtype_fault", "s2crtype_reserved"};
    return type < 4 ? names[type] : "<unknown>";
}

std::ostream& print_SMMU_SMRn(std::ostream& os, uint32_t value) {
    return print_v2_register(os, smmuv3::v2_layouts::kSMMU_SMRn, value);
}

std::ostream& print_smt_access_results(std::ostream& os, uint32_t results) {
    return smmuv3::print_access_results(os, results);
}

std::ostream& print_smt_violations(std::ostream& os, uint32_t results) {
    // The order of this array is the order of the words in the text.
    static const struct {
        unsigned bit;
        const char* name;
    } checks[] = {{29, "security "}, {28, "alignment "}, {27, "read/write "},
                  {26, "access-size "}, {3, "unpredictable "}, {24, "SMMU_SCR1.GASRAE "}};
    // The mask is the union of the bits in checks, and a new entry needs its bit added here too,
    // or a result with that bit alone prints nothing. Bits 29 and 28 together print " (security
    // alignment violation)".
    const uint32_t violations = results & 0x3D000008u;
    if (!violations)
        return os;
    os << " (";
    for (const auto& c : checks)
        if ((results >> c.bit) & 1u)
            os << c.name;
    return os << "violation)";
}

stream_mapping_table_t::stream_mapping_table_t() {
    for (unsigned i = 0; i < kGroups; ++i) {
        // The index comes first because refresh_test uses it to choose the slot in care_ and
        // want_.
        entries_[i].index = uint8_t(i);
        refresh_test(entries_[i]);
    }
}

stream_mapping_table_t::~stream_mapping_table_t() = default;

void stream_mapping_table_t::set_allocator(smmu_allocator_t* allocator) {
    smrg_matched.deferral_context = allocator;
    exidenable_changed.deferral_context = allocator;
}

uint32_t stream_mapping_table_t::next_random() { return random32(random_state_); }

// Gives a half-open range. With 48 groups of which 32 are non-secure, that side gets 0 to 31 and
// the secure side 32 to 47; if all are non-secure, the secure range is empty.
void stream_mapping_table_t::side(bool non_secure, unsigned& first, unsigned& end) const {
    const unsigned n = configuration_.numsmrg;
    const unsigned ns = configuration_.nsnumsmrgo < n ? configuration_.nsnumsmrgo : n;
    first = non_secure ? 0 : ns;
    end = non_secure ? ns : n;
}

void stream_mapping_table_t::set_register(stream_mapping_table_entry_t& e, smt_register_t& r, uint32_t value) {
    // Forced bits ignore the written value: with forced_mask 0x8000 and forced value 0, writing
    // 0xFFFF stores 0x7FFF.
    const uint32_t v = (value & ~r.forced_mask) | (r.forced_values & r.forced_mask);
    const uint32_t changed = (v ^ r.value) & r.watch_mask;
    r.value = v;
    // The new test is in place before revoke runs, so a fresh match made in response uses the new
    // value. Only a change in a watched bit revokes.
    refresh_test(e);
    if (changed)
        e.revoke();
}

// The same seed gives the same register contents. The overload without a seed continues the
// current random sequence.
void stream_mapping_table_t::reset(const configuration_t& configuration, uint32_t seed) {
    random_state_ = rand48_seed_state(seed);
    reset(configuration);
}

void stream_mapping_table_t::reset(const configuration_t& configuration) {
    configuration_ = configuration;
    // Both limits are clamped before they are used, which keeps group numbers inside entries_ and
    // the non-secure count within the total.
    if (configuration_.numsmrg > kGroups)
        configuration_.numsmrg = kGroups;
    if (configuration_.nsnumsmrgo > configuration_.numsmrg)
        configuration_.nsnumsmrgo = configuration_.numsmrg;
    for (unsigned i = 0; i < kGroups; ++i) {
        stream_mapping_table_entry_t& e = entries_[i];
        e.stream_indexed = !configuration_.stream_matching;
        // With stream indexing all SMR bits are forced to 0, so the registers hold zero whatever
        // is written.
        e.smr.forced_mask = configuration_.stream_matching ? ~configuration_.smr_implemented : 0xFFFFFFFFu;
        e.smr.forced_values = 0;
        e.s2cr.forced_mask = ~configuration_.s2cr_implemented;
        e.s2cr.forced_values = 0;
        e.index = uint8_t(i);
        // A group takes its world's EXIDENABLE as the owner last told it: a bit the product
        // holds at 1 is told once and never changes again, and its groups stay extended.
        const bool extended = i < configuration_.numsmrg && exidenable_[i < configuration_.nsnumsmrgo ? 1 : 0];
        if (e.extended != extended) {
            e.extended = extended;
            e.revoke();
        }
        refresh_test(e);
    }
    initialised_ = true;
    // The registers start with random contents, filtered by the forced masks, which therefore have
    // to be set in the loop above. Every group draws two numbers, also beyond numsmrg, so the
    // sequence does not depend on the group count.
    for (unsigned i = 0; i < kGroups; ++i) {
        stream_mapping_table_entry_t& e = entries_[i];
        set_register(e, e.smr, next_random());
        set_register(e, e.s2cr, next_random());
    }
    no_match_[0].revoke();
    no_match_[1].revoke();
}

// The bits become writable but the stored values stay as they are until the next write of each
// register.
void stream_mapping_table_t::widen_s2cr_implemented(uint32_t bits) {
    configuration_.s2cr_implemented |= bits;
    for (stream_mapping_table_entry_t& e : entries_)
        e.s2cr.forced_mask &= ~bits;
}

// An extended group: EXIDVALID, then EXMASK and EXID over 16 bits. Otherwise VALID, then MASK and
// ID over 15 bits, and bit 15 of the StreamID clear.
void stream_mapping_table_t::refresh_test(const stream_mapping_table_entry_t& e) {
    // The default test wants bit 16 set. A 16-bit StreamID has no such bit, so an invalid group
    // fails in match without a separate check.
    uint32_t care = 0x10000u, want = 0x10000u;
    if (e.valid()) {
        const pattern_t p = pattern_of(e.smr.value, e.extended);
        // For a plain SMR of 0x80030010 care becomes 0xFFFC and want 0x0010, which accepts
        // StreamIDs 0x10 to 0x13.
        care = e.extended ? ~p.mask & 0xFFFFu : (~p.mask & 0x7FFFu) | 0x8000u;
        want = p.id & care;
    }
    care_[e.index] = care;
    want_[e.index] = want;
    // Makes the memos in match out of date, as they were computed from the old tests.
    ++generation_;
}

// Reports the number of matching groups and the lowest of them, or 0 and -1 for a miss. More than
// one match is counted, not resolved, so the caller has to look at match_count.
void stream_mapping_table_t::match(smt_match_t& m) {
    m.match_count = 0;
    m.matched_entry = -1;
    unsigned first, end;
    side(m.non_secure, first, end);
    no_match_condition_t& none = no_match_[m.non_secure ? 1 : 0];
    if (!configuration_.stream_matching) {
        // With stream indexing the StreamID is itself the group number, and one outside the range
        // of its side counts as a miss.
        if (m.stream_id >= first && m.stream_id < end) {
            m.match_count = 1;
            m.matched_entry = m.stream_id;
            if (m.conditions)
                m.conditions->add(entries_[m.stream_id]);
        } else if (m.conditions) {
            m.conditions->add(none);
        }
        return;
    }
    // The world is part of the key because the same StreamID searches different groups on each
    // side; bit 16 is free for it.
    const uint32_t key = m.stream_id | (m.non_secure ? 0x10000u : 0u);
    const unsigned sid = m.stream_id;
    // Folds the four nibbles of the StreamID and the world into a slot number. Two keys may share
    // a slot, in which case the later one replaces the earlier; the comparison of the full key
    // below keeps the results apart.
    match_memo_t& memo = memos_[(sid ^ (sid >> 4) ^ (sid >> 8) ^ (sid >> 12) ^ (m.non_secure ? 8u : 0u)) % kMemos];
    if (memo.key != key || memo.generation != generation_) {
        memo.key = key;
        memo.generation = generation_;
        for (uint64_t& w : memo.groups)
            w = 0;
        for (unsigned g = first; g < end; ++g)
            if ((m.stream_id & care_[g]) == want_[g])
                memo.groups[g / 64] |= uint64_t(1) << (g % 64);
    }
    // In group order; a copy, as a listener of the match trace may write a group.
    uint64_t groups[kMatchWords];
    std::copy(std::begin(memo.groups), std::end(memo.groups), groups);
    for (unsigned w = 0; w < kMatchWords; ++w)
        for (uint64_t bits = groups[w]; bits; bits &= bits - 1) {
            // Takes the lowest set bit, and the loop step clears it: a word of binary 1010 yields
            // groups 1 and 3.
            const unsigned g = w * 64 + unsigned(__builtin_ctzll(bits));
            stream_mapping_table_entry_t& e = entries_[g];
            if (m.matched_entry < 0)
                m.matched_entry = int(g);
            ++m.match_count;
            if (smrg_matched.isActive() || smrg_matched.isBypassActive()) {
                std::ostringstream desc;
                e.print(desc);
                smrg_matched.fire(m.trans_id, uint8_t(g), desc.str().c_str());
            }
            // Each matching group is added, since a change to any of them can alter the result.
            if (m.conditions)
                m.conditions->add(e);
        }
    // A miss depends on no particular group, so it is tied to the side's no-match object, which is
    // revoked when a group there may start to match.
    if (m.match_count == 0 && m.conditions)
        m.conditions->add(none);
}

void stream_mapping_table_t::set_non_secure_groups(unsigned count) {
    if (count > configuration_.numsmrg)
        count = configuration_.numsmrg;
    if (count == configuration_.nsnumsmrgo)
        return;
    configuration_.nsnumsmrgo = count;
    // Every match, and every miss, was decided on the old sides; a group's StreamID width is its
    // new side's, and the kept matches go with the old tests.
    for (unsigned i = 0; i < configuration_.numsmrg; ++i) {
        stream_mapping_table_entry_t& e = entries_[i];
        e.revoke();
        e.extended = exidenable_[i < count ? 1 : 0];
        refresh_test(e);
    }
    ++generation_;
    no_match_[0].revoke();
    no_match_[1].revoke();
}

void stream_mapping_table_t::set_exidenable(bool non_secure, bool value) {
    bool& flag = exidenable_[non_secure ? 1 : 0];
    if (flag == value)
        return;
    // The trace fires before the flag and the groups change, so a listener that looks at the table
    // still finds the old state.
    exidenable_changed.fire(non_secure, value);
    flag = value;
    unsigned first, end;
    side(non_secure, first, end);
    for (unsigned g = first; g < end; ++g) {
        stream_mapping_table_entry_t& e = entries_[g];
        // Changing the form changes how the same SMR bits are read, so the test has to be rebuilt
        // although no register was written.
        if (e.extended != value) {
            e.revoke();
            e.extended = value;
            refresh_test(e);
        }
    }
    no_match_[non_secure ? 1 : 0].revoke();
}

void stream_mapping_table_t::signal_overlapping(const stream_mapping_table_entry_t& written, uint32_t smr,
                                                bool extended) {
    const uint32_t width_mask = extended ? 0xFFFFu : 0x7FFFu;
    const pattern_t w = pattern_of(smr, extended);
    const bool non_secure = written.index < configuration_.nsnumsmrgo;
    unsigned first, end;
    // Searches do not cross sides, so groups of the other world cannot be affected.
    side(non_secure, first, end);
    for (unsigned g = first; g < end; ++g) {
        stream_mapping_table_entry_t& other = entries_[g];
        // The written group was already handled by set_register, through its watched bits.
        if (&other == &written)
            continue;
        const pattern_t o = pattern_of(other.smr.value, extended);
        // The listed rule alone can miss a group that shares StreamIDs with the pattern; a
        // decision such a group made may now have a second match, so it is signalled too.
        if (listed_overlap(w, o, width_mask) || shares_a_stream(w, o, width_mask))
            other.revoke();
    }
}

uint32_t stream_mapping_table_t::non_existent(unsigned group, bool is_write, uint32_t& data,
                                              const std::string& attributes, const char*) {
    // The owner may take over the access; it then supplies the data and the result is 0, with no
    // trace line from here.
    if (owner_ && owner_->handle_non_existent_group_access(group, is_write, data))
        return 0;
    uint32_t results;
    if (is_write) {
        results = smt_write_ignored;
    } else {
        // A read gives zero, while a write leaves data untouched. The result bits say which of the
        // two happened.
        data = 0;
        results = smt_read_as_zero;
    }
    if (owner_) {
        std::ostringstream os;
        if (is_write)
            os << "write: ";
        os << attributes << "->" << "SMMU_STREAM_MAPPING_TABLE_NON_EXISTENT_REGISTER_GROUP:[ " << "]" << "->";
        print_smt_access_results(os, results);
        print_smt_violations(os, results);
        owner_->trace_register_access(is_write, os.str());
    }
    return results;
}

uint32_t stream_mapping_table_t::read_smr(unsigned group, uint32_t& data, const std::string& attributes) {
    if (group >= configuration_.numsmrg)
        return non_existent(group, false, data, attributes, "SMMU_SMRn");
    // Forced bits were applied when the value was stored, so it can be returned as it is.
    data = entries_[group].smr.value;
    return 0;
}

uint32_t stream_mapping_table_t::read_s2cr(unsigned group, uint32_t& data, const std::string& attributes) {
    if (group >= configuration_.numsmrg)
        return non_existent(group, false, data, attributes, "SMMU_S2CRn");
    data = entries_[group].s2cr.value;
    return 0;
}

uint32_t stream_mapping_table_t::write_smr(unsigned group, uint32_t data, const std::string& attributes) {
    if (group >= configuration_.numsmrg)
        return non_existent(group, true, data, attributes, "SMMU_SMRn");
    stream_mapping_table_entry_t& e = entries_[group];
    // The old value has to be kept before the store, as smr_changed needs both patterns.
    const uint32_t before = e.smr.value;
    set_register(e, e.smr, data);
    smr_changed(group, before, e.smr.value);
    return 0;
}

void stream_mapping_table_t::smr_changed(unsigned group, uint32_t old_value, uint32_t new_value) {
    const stream_mapping_table_entry_t& e = entries_[group];
    // For a plain group, VALID in either value is enough: a write from 0x80000010 to 0x00000010
    // removes a match and matters as much as one that adds it. An extended group has its valid bit
    // in S2CR bit 10 instead.
    const bool takes_part = e.extended ? (e.s2cr.value >> 10) & 1u : ((old_value | new_value) >> 31) & 1u;
    if (takes_part)
        refresh_matches(group, old_value, new_value);
}

void stream_mapping_table_t::refresh_matches(unsigned group, uint32_t old_value, uint32_t new_value) {
    const stream_mapping_table_entry_t& e = entries_[group];
    // Groups that overlapped the old pattern may lose a second match, and groups that overlap the
    // new one may gain it, so both are signalled.
    signal_overlapping(e, old_value, e.extended);
    signal_overlapping(e, new_value, e.extended);
    // A StreamID that matched nothing may now hit this group. valid() reads the stored registers,
    // so this has to run after the write.
    if (e.valid())
        no_match_[group < configuration_.nsnumsmrgo ? 1 : 0].revoke();
}

uint32_t stream_mapping_table_t::write_s2cr(unsigned group, uint32_t data, const std::string& attributes) {
    if (group >= configuration_.numsmrg)
        return non_existent(group, true, data, attributes, "SMMU_S2CRn");
    stream_mapping_table_entry_t& e = entries_[group];
    const uint32_t before = e.s2cr.value;
    set_register(e, e.s2cr, data);
    // EXIDVALID decides whether an extended group takes part in matching at all.
    if (e.extended && ((before ^ e.s2cr.value) & 0x400u))
        refresh_matches(group, e.smr.value, e.smr.value);
    return 0;
}

std::ostream& stream_mapping_table_t::print(std::ostream& os) const {
    const saved_stream_format_t keep(os);
    const unsigned n = configuration_.numsmrg;
    // Group 0 stands for all groups here, because reset gives them the same SMR mask. A mask of
    // all ones means stream indexing, where there is no pattern to show.
    const smt_register_t& r0 = entries_[0].smr;
    if (n && r0.forced_mask != 0xFFFFFFFFu) {
        os << "SMMU_SMR0.." << std::dec << (n - 1) << " should be bits : ";
        print_masked_bits(os, MaskedBits32{r0.forced_values, r0.forced_mask, 32}) << "\n";
    }
    for (unsigned g = 0; g < n; ++g)
        if (entries_[g].valid())
            entries_[g].print(os << "    ") << "\n";
    return os;
}

}  // namespace SMMU
