#include "smmuv2/range_map_printer.h"

#include "vqm/printers.h"

namespace SMMU {

std::ostream& print_tlb_tag_range(std::ostream& os, page_table_id_t tag, uint64_t value) {
    // A width the caller left pending is for its next output, not for the tag.
    const std::streamsize width = os.width(0);
    print_tlb_tag(tag, os) << '-';
    ::print_hex16_u64(os, ::Hex64{value});
    os.width(width);
    return os;
}

} // namespace SMMU
