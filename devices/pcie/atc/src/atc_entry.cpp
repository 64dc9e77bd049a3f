#include "atc/atc_entry.h"

#include <ios>
#include <string>

#include "smmu/printers.h"

// Written as characters, so the caller's base, flags, fill and pending width are left alone.
std::ostream& print_cache_key(std::ostream& os, const atc_key_t& k) {
    std::string t = k.substreamid <= 0xFFFFF ? "ssid:" + std::to_string(k.substreamid) : std::string("ssid:none");
    t += "-end:0x";
    char digits[17];
    int n = 0;
    for (uint64_t v = k.input_end; n == 0 || v; v >>= 4)
        digits[n++] = "0123456789abcdef"[v & 0xF];
    while (n)
        t += digits[--n];
    return os.write(t.data(), std::streamsize(t.size()));
}

std::string atc_permission_text(uint16_t known, uint16_t allowed) {
    static const char letters[] = "nugrwxrwx";
    std::string t(9, '?');
    for (int i = 0; i < 9; ++i) {
        const uint16_t bit = uint16_t(1u << (8 - i));
        if (known & bit)
            t[i] = (allowed & bit) ? letters[i] : '-';
    }
    return t;
}

std::ostream& atc_entry_t::print(std::ostream& os) const {
    SMMU::print_entry_id(id(), os) << "-";
    if (substreamid <= 0xFFFFF)
        os << "ssid:" << substreamid;
    else
        os << "ssid:none";
    os << "-[" << permission_text() << "]-";
    SMMU::saved_stream_format_t keep(os);
    if (input_empty())
        return os << "[]";
    os << std::hex << std::noshowbase << "[" << input_address_begin << ", " << input_address_end_incl << "] -> ["
       << output_address_begin << ", " << output_address_end_incl << "]";
    return os;
}

void atc_entry_t::reset_fields() {
    substreamid = kNoSubstream;
    input_address_begin = output_address_begin = 1;
    input_address_end_incl = output_address_end_incl = 0;
    allowed = known = 0;
    attributes = 0;
    inner = outer = 0;
}

void atc_entry_t::apply_attributes(pv::TransactionAttributes& r, bool is_read) const {
    constexpr uint32_t kTaken = 0x61FFFF;
    uint32_t w = (r.attributeWord & ~kTaken) | (attributes & kTaken);
    const uint32_t e = is_read ? 8 : 4;  // a read keeps the write-allocate hint, a write the read-allocate
    if (inner != 0 && (w & 0xC) != 0)
        w = (w & ~0xEu) | (w & 0x2) | e;
    if (outer != 0 && (w & 0xC0) != 0)
        w = (w & ~0xF0u) | (w & 0x30) | (e << 4);
    r.attributeWord = w;
}

std::ostream& atc_entry_t::print_attributes(std::ostream& os) const {
    pv::TransactionAttributes read, write;
    apply_attributes(read, true);
    if (inner == 0 && outer == 0)
        return os << read;
    apply_attributes(write, false);
    return os << "read:" << read << "-write:" << write;
}
