#include "hln310/port_mask.h"

#include "vqm/printers.h"

namespace HLN310Interconnect {

void trimTrailingSpaces(std::string& text) {
    const std::size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The digits of a hexadecimal text after trailing spaces and an optional "0x"; false when
// there is none or anything else stands in the text.
bool hexDigits(const std::string& text, std::string& digits) {
    std::string t = text;
    trimTrailingSpaces(t);
    std::size_t i = t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X') ? 2 : 0;
    if (i == t.size())
        return false;
    for (std::size_t k = i; k < t.size(); ++k)
        if (hexValue(t[k]) < 0)
            return false;
    digits = t.substr(i);
    return true;
}

} // namespace

bool parseHex64(const std::string& text, uint64_t& value) {
    // The whole text: a blank after the digits is not consumed. Leading zeros are; a value
    // wider than 64 bits is no 64-bit value.
    std::size_t i = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 2 : 0;
    if (i == text.size())
        return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const int d = hexValue(text[i]);
        if (d < 0 || v >> 60)
            return false;
        v = v << 4 | uint64_t(d);
    }
    value = v;
    return true;
}

template <std::size_t W>
bool PortMask<W>::parseHex(const std::string& text, uint32_t width) {
    std::string digits;
    if (!hexDigits(text, digits)) {
        if (W == 128 && text.empty())
            return false; // the 128-bit form leaves the value as it was
        bits_.reset();
        return false;
    }
    if (digits.size() > W / 4)
        digits.erase(0, digits.size() - W / 4);
    Bits v;
    for (char c : digits)
        v = v << 4 | Bits(uint64_t(hexValue(c)));
    if (width >= 1 && width < W)
        v &= ~Bits() >> (W - width);
    bits_ = v;
    return true;
}

template <std::size_t W>
void PortMask<W>::print(std::ostream& os) const {
    for (std::size_t i = kWords; i-- > 0;)
        print_hex16_u64(os, Hex64{word(i)});
}

template class PortMask<128>;
template class PortMask<256>;

PortMask128 PortMask256::half(std::size_t i) const {
    PortMask128 h;
    h.orWord(word(2 * i));
    PortMask128 hi;
    hi.orWord(word(2 * i + 1));
    hi.shiftLeft(64);
    h.orAssign(hi);
    return i < 2 ? h : PortMask128();
}

void PortMask256::print(std::ostream& os) const {
    os << std::hex;
    PortMask<256>::print(os);
}

std::ostream& operator<<(std::ostream& os, const PortMask128& m) {
    m.print(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const PortMask256& m) {
    m.print(os);
    return os;
}

} // namespace HLN310Interconnect
