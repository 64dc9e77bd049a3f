#include "vqm/printers.h"

#include <cerrno>
#include <cstdlib>
#include <ios>

namespace {

// Restores fill, width and flags on scope exit.
class StreamStateGuard {
public:
    explicit StreamStateGuard(std::ostream& os) : os_(os), fill_(os.fill()), width_(os.width()), flags_(os.flags()) {
        os.width(0); // the caller's width is for the insertion after ours
    }
    ~StreamStateGuard() {
        os_.fill(fill_);
        os_.width(width_);
        os_.flags(flags_);
    }

private:
    std::ostream& os_;
    char fill_;
    std::streamsize width_;
    std::ios_base::fmtflags flags_;
};

// Fixed forms are lower-case digits only, whatever base prefix or case the caller's stream asks for.
void fixedHex(std::ostream& os, uint64_t value, std::streamsize digits) {
    os.flags(std::ios_base::hex | std::ios_base::right);
    os.fill('0');
    os.width(digits);
    os << value;
}

void hex(std::ostream& os, uint64_t value, std::streamsize digits) {
    os.setf(std::ios_base::hex, std::ios_base::basefield);
    os.setf(std::ios_base::right, std::ios_base::adjustfield);
    os.fill('0');
    os.width(digits);
    os << value;
}

void bits(std::ostream& os, uint64_t value, uint64_t mask, uint32_t width) {
    for (uint32_t k = width; k-- > 0;) {
        const uint64_t bit = uint64_t(1) << k;
        os << (!(mask & bit) ? '-' : (value & bit) ? '1' : '0');
        if (k % 8 == 0 && k != 0)
            os << '_';
    }
}

uint32_t clampWidth(uint32_t width, uint32_t max) { return width < max ? width : max; }

} // namespace

std::ostream& printHex32(std::ostream& os, const Hex32& v) {
    StreamStateGuard g(os);
    os << "0x";
    fixedHex(os, v.value, 8);
    return os;
}

std::ostream& print_hex64(std::ostream& os, const Hex64& v) {
    StreamStateGuard g(os);
    os << "0x";
    fixedHex(os, v.value, 16);
    return os;
}

std::ostream& print_hex16_u64(std::ostream& os, const Hex64& v) {
    StreamStateGuard g(os);
    fixedHex(os, v.value, 16);
    return os;
}

std::ostream& print_0x_hex_u32(std::ostream& os, const Hex32Digits& v) {
    StreamStateGuard g(os);
    os << "0x";
    hex(os, v.value, std::streamsize(v.digits)); // any count: the stream pads, no buffer of ours
    return os;
}

std::ostream& print_binary_u32(std::ostream& os, const Bits32& v) {
    StreamStateGuard g(os);
    bits(os, v.value, ~uint64_t(0), clampWidth(v.width, 32));
    return os;
}

std::ostream& print_0b_u32(std::ostream& os, const Bits32& v) {
    StreamStateGuard g(os);
    os << "0b";
    bits(os, v.value, ~uint64_t(0), clampWidth(v.width, 32));
    return os;
}

std::ostream& print_0b_u64(std::ostream& os, const Bits64& v) {
    StreamStateGuard g(os);
    os << "0b";
    bits(os, v.value, ~uint64_t(0), clampWidth(v.width, 64));
    return os;
}

std::ostream& print_masked_bits(std::ostream& os, const MaskedBits32& v) {
    StreamStateGuard g(os);
    bits(os, v.value, v.mask, clampWidth(v.width, 32));
    return os;
}

std::ostream& print_masked_bits_u64(std::ostream& os, const MaskedBits64& v) {
    StreamStateGuard g(os);
    bits(os, v.value, v.mask, clampWidth(v.width, 64));
    return os;
}

std::ostream& print_masked_hex_u64(std::ostream& os, const MaskedHex64& v) {
    StreamStateGuard g(os);
    os << "0x";
    for (int shift = 60; shift >= 0; shift -= 4) {
        const uint64_t nibble = (v.value >> shift) & 0xF, care = (v.mask >> shift) & 0xF;
        if (care == 0xF) {
            hex(os, nibble, 1);
        } else if (care == 0) {
            os << '-';
        } else {
            os << '[';
            bits(os, nibble, care, 4);
            os << ']';
        }
    }
    return os;
}

uint32_t getIntParameterByName(const mfw::Params& params, const std::string& name, uint32_t defaultValue) {
    std::string text;
    if (!ParameterEntry(params, name).getString(text))
        return defaultValue;
    std::string lower;
    for (unsigned char c : text)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "true")
        return 1;
    char* stop = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &stop, 0);
    return stop == text.c_str() ? 0 : static_cast<uint32_t>(v);
}
