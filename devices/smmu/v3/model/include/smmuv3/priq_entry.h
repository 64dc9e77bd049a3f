// A PRI queue entry: the 16 bytes the SMMU writes for a page request, and its printed form.
#pragma once

#include <cstdint>
#include <ostream>

namespace smmuv3 {

struct field_print_context;

struct ppr_entry_t {
    uint32_t stream_id = 0;
    uint32_t substream_id = 0;  // 20 bits
    bool priv = false, x = false, r = false, w = false, l = false, ssv = false;
    uint16_t prg_index = 0;   // 9 bits
    uint64_t page_address = 0;  // bits 63:12 are kept

    // The two little-endian words of the entry; fields wider than the entry's are cut.
    void encode(uint64_t (&w)[2]) const;
    static ppr_entry_t decode(const uint64_t (&w)[2]);
};

// PPR:[ StreamID:4 SubstreamID:0 ... PageAddress_63_12:0x0000000080000[000] ]
std::ostream& print_ppr(const ppr_entry_t& e, std::ostream& os);
// The entry field by field at the context's verbosity: at 0 the line print_ppr writes, above it
// a field a line, with descriptions and bit ranges from 2, properties from 3.
std::ostream& describe_ppr(const field_print_context& c, const ppr_entry_t& e);

} // namespace smmuv3
