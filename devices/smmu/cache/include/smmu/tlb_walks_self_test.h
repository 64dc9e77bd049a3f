// The checks of the TLB walks that a system-MMU TLB runs at start-up when SELF_TEST is set:
// the order of a fixed map holding every kind of tag, with the brackets and the walks at one
// address over it, against fixed texts; and seeded random maps whose regime entries at one
// address the regime walk must remove, no more and no fewer. The reports name `file`, the
// self test's source as the TLB gives it, and the line of the failing check.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "smmu/page_table_identifier.h"
#include "smmu/tlb_key.h"

namespace SMMU {

// A test map: each key's entry covers the five addresses that end at its last address.
using tlb_test_map_t = std::multimap<tlb_entry_key_t, int>;

// "TAG-" and the last address in 16 lower-case hexadecimal digits.
std::string tlb_test_entry_text(const tlb_entry_key_t& key);

// The fixed map's listing, brackets and walks; the first text that differs ends the process
// with status 1 after its report.
void tlb_entry_order_self_test(const char* file);

// Seeded random maps around one world, VMID and address: each run files entries at random,
// knowing which the regime walk at the address must remove, then lets the walk remove them.
// Expected entries left behind are reported on `reports` and the runs go on; an entry the walk
// hands over that was not expected throws std::runtime_error.
struct random_tlbi_test_t {
    random_tlbi_test_t(uint64_t& state, const char* file, std::ostream& reports);

    uint64_t& x;  // the rand48 state, shared with the rest of the self test
    const char* file;
    std::ostream& reports;
    bool ns = true;
    uint16_t vmid = 60605;
    uint64_t address = 0x81FE9E6A146630EFull;
    uint32_t asid_base = 27912;
    uint32_t near_address = 50, same_vmid = 50, populate = 15, near_asid = 10;
    tlb_test_map_t expected, m;
    uint64_t runs = 0, removed = 0, failures = 0;

    // One run with `asid_entries` ASID entries: the filing, then the removal.
    void run(unsigned asid_entries);
    // Files one entry: into `expected` and `m` when the walk must remove it (unless it overlaps
    // an expected entry of its tag, then into neither), else into `m` only.
    void add_entry(uint64_t last, page_table_id_t tag);
    // The regime walk at the address with a removing visitor; the report when expected entries
    // remain.
    void remove_at_address();
    // `n` iterations of the runs with 1, 5, 10 and 50 ASID entries.
    void iterations(unsigned n);
    // The long form: 512 drawn parameter sets of 512 iterations each.
    void long_runs();
    void draw_parameters();
    // The report after its head: the world, VMID and address, both maps and what was found.
    std::string report_text(const tlb_test_map_t& found) const;

    static page_table_id_t global(bool non_secure, uint16_t vmid);

private:
    uint32_t draw();
    bool chance(uint32_t percent);
    uint16_t r16();
    uint64_t r64();
    uint64_t random_address();
    uint16_t random_vmid();
    bool random_world();
    uint16_t random_asid();
};

// The rand48 state the randomised removal starts from.
constexpr uint64_t kTlbRemovalSelfTestStart = 0x29DE25BD59C4ull;

} // namespace SMMU
