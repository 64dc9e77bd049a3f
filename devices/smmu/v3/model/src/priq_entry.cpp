#include "smmuv3/priq_entry.h"

#include "smmu_registers.h"
#include "smmuv3/register_access.h"

namespace smmuv3 {

void ppr_entry_t::encode(uint64_t (&w)[2]) const {
    w[0] = uint64_t(stream_id) | (uint64_t(substream_id & 0xFFFFFu) << 32) | (uint64_t(priv) << 58) |
           (uint64_t(x) << 59) | (uint64_t(r) << 60) | (uint64_t(this->w) << 61) | (uint64_t(l) << 62) |
           (uint64_t(ssv) << 63);
    w[1] = uint64_t(prg_index & 0x1FFu) | (page_address & ~uint64_t(0xFFF));
}

ppr_entry_t ppr_entry_t::decode(const uint64_t (&w)[2]) {
    ppr_entry_t e;
    e.stream_id = uint32_t(w[0]);
    e.substream_id = uint32_t(w[0] >> 32) & 0xFFFFFu;
    e.priv = (w[0] >> 58) & 1;
    e.x = (w[0] >> 59) & 1;
    e.r = (w[0] >> 60) & 1;
    e.w = (w[0] >> 61) & 1;
    e.l = (w[0] >> 62) & 1;
    e.ssv = (w[0] >> 63) & 1;
    e.prg_index = uint16_t(w[1] & 0x1FF);
    e.page_address = w[1] & ~uint64_t(0xFFF);
    return e;
}

std::ostream& describe_ppr(const field_print_context& c, const ppr_entry_t& e) {
    uint64_t w[2];
    e.encode(w);
    return describe_structure(c, "PPR", ppr_fields::table(), w, 2);
}

std::ostream& print_ppr(const ppr_entry_t& e, std::ostream& os) {
    const std::ios_base::fmtflags flags = os.flags();
    os << std::dec;
    field_print_context c;
    c.os = &os;
    c.flags = ~uint64_t(0);
    describe_ppr(c, e);
    os.flags(flags);
    return os;
}

} // namespace smmuv3
