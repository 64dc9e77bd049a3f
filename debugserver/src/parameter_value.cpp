#include "dbgsrv/parameter_value.h"

#include "dbgsrv/oniv_error.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace oniv {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// value = value * factor + add over 32-bit limbs, least significant first.
void multiplyAdd(std::vector<uint32_t>& limbs, uint32_t factor, uint32_t add) {
    uint64_t carry = add;
    for (uint32_t& l : limbs) {
        const uint64_t v = uint64_t(l) * factor + carry;
        l = uint32_t(v);
        carry = v >> 32;
    }
    if (carry) limbs.push_back(uint32_t(carry));
}

} // namespace

int32_t parameterValueFromText(NamedValue& out, const std::string& text, const ParameterDescription& description) {
    out.name = description.name;
    for (const ResourceEnumEntry& e : description.enums) {
        if (e.symbol != text) continue;
        switch (e.value.kind) {
        case OnivValue::NumberU64:
        case OnivValue::NumberS64: out.value.setFromU64Vector({e.value.number}); return E_ok;
        case OnivValue::String:
        case OnivValue::Array: out.value = e.value; return E_ok;
        default: return E_invalid_numeric_value;
        }
    }
    if (description.type == "string") {
        out.value = OnivValue::str(text);
        return E_ok;
    }
    if (description.type == "numericFp") {
        const char* s = text.c_str();
        char* end = nullptr;
        const double d = std::strtod(s, &end);
        if (*end != '\0' || end != s + text.size()) return E_invalid_numeric_value;
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        out.value.setFromU64Vector({bits});
        return E_ok;
    }
    const bool signedType = description.type == "numericSigned";
    size_t i = 0;
    const size_t n = text.size();
    auto space = [&](size_t k) { return k < n && std::isspace(static_cast<unsigned char>(text[k])); };
    while (space(i)) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        if (negative && !signedType) return E_invalid_numeric_value;
        ++i;
    }
    unsigned base = 10;
    if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'b' || text[i + 1] == 'B')) {
        base = 2;
        i += 2;
    } else if (i < n && text[i] == '0') {
        base = 8;
    }
    std::vector<uint32_t> limbs{0};
    size_t digits = 0;
    while (i < n && digitValue(text[i]) < int(base)) {
        multiplyAdd(limbs, base, uint32_t(digitValue(text[i])));
        ++i;
        ++digits;
    }
    if (base == 10 && digits && i < n) {
        static const char kSuffixes[] = "kmgtp";
        const char* s = std::strchr(kSuffixes, std::tolower(static_cast<unsigned char>(text[i])));
        if (s && *s) {
            const unsigned shift = 10 * unsigned(s - kSuffixes + 1);
            for (unsigned k = 0; k < shift / 10; ++k) multiplyAdd(limbs, 1024, 0);
            ++i;
        }
    }
    while (space(i)) ++i;
    if (i != n) return E_invalid_numeric_value;
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
    const bool nonZero = limbs.size() > 1 || limbs[0] != 0;
    if (negative && nonZero) {
        if (limbs.back() & 0x80000000u) limbs.push_back(0);
        uint64_t carry = 1;
        for (uint32_t& l : limbs) {
            const uint64_t v = uint64_t(uint32_t(~l)) + carry;
            l = uint32_t(v);
            carry = v >> 32;
        }
    }
    std::vector<uint64_t> words((limbs.size() + 1) / 2, 0);
    for (size_t k = 0; k < limbs.size(); ++k) words[k / 2] |= uint64_t(limbs[k]) << (32 * (k % 2));
    if (limbs.size() % 2 && negative && nonZero && (limbs.back() & 0x80000000u)) words.back() |= 0xFFFFFFFF00000000ull;
    out.value.setFromU64Vector(words);
    return E_ok;
}

} // namespace oniv
