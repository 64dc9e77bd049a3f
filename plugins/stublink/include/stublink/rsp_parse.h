// Bounded readers of the numbers in packets: they never read past the end given and
// refuse what does not fit 64 bits.
#pragma once

#include <cstdint>

namespace stublink {

inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal digits from p on; false when there are none or the value needs more than 16
// (leading zeros do not count). p moves past them.
inline bool parseHex(const char*& p, const char* end, uint64_t& value) {
    uint64_t v = 0;
    int digits = 0, significant = 0;
    while (p < end && hexValue(*p) >= 0) {
        ++digits;
        if ((v != 0 || *p != '0') && ++significant > 16)
            return false;
        v = v << 4 | static_cast<uint64_t>(hexValue(*p++));
    }
    value = v;
    return digits > 0;
}

// Decimal with an optional "-"; false without digits. Leading zeros do not count towards the
// 18 digits read.
inline bool parseDecimal(const char*& p, const char* end, int64_t& value) {
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    int64_t v = 0;
    int digits = 0, significant = 0;
    while (p < end && *p >= '0' && *p <= '9' && significant < 18) {
        if (v != 0 || *p != '0')
            ++significant;
        v = v * 10 + (*p++ - '0');
        ++digits;
    }
    value = negative ? -v : v;
    return digits > 0;
}

// The resume address of "c" and "s": up to a "," or the end; other characters count as 0.
// Every digit is read: a value of more than 64 bits keeps its low 64.
inline uint64_t parseLooseHex(const char* p, const char* end) {
    uint64_t v = 0;
    for (; p < end && *p != ','; ++p) {
        const int h = hexValue(*p);
        v = v << 4 | static_cast<uint64_t>(h < 0 ? 0 : h);
    }
    return v;
}

// "addr,length" in hexadecimal; p moves past them.
inline bool parseAddressLength(const char*& p, const char* end, uint64_t& address, uint64_t& length) {
    if (!parseHex(p, end, address) || p >= end || *p != ',')
        return false;
    ++p;
    return parseHex(p, end, length);
}

} // namespace stublink
