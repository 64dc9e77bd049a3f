// The growable byte buffer every trace line is assembled in, with hand-written
// fixed-width hexadecimal and plain decimal appenders: they run for every traced
// instruction, register and memory access, so nothing formats through the C library
// and nothing allocates except growth. The contents are not NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace stepscribe {

class LineBuffer {
public:
    explicit LineBuffer(std::size_t capacity = 0) { init(capacity); }
    ~LineBuffer() { free(); }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    // Length 0 and `capacity` bytes from the C heap.
    void init(std::size_t capacity) {
        length_ = 0;
        capacity_ = capacity;
        data_ = capacity ? static_cast<char*>(std::malloc(capacity)) : nullptr;
        if (capacity && !data_)
            throw std::bad_alloc();
    }
    void free() {
        std::free(data_);
        data_ = nullptr;
        capacity_ = length_ = 0;
    }
    // Doubles the capacity until it holds `needed` (an empty buffer takes `needed` at once,
    // so growth always ends), then reallocates to the capacity.
    void grow(std::size_t needed) {
        std::size_t capacity = capacity_;
        if (capacity == 0)
            capacity = needed;
        while (capacity < needed)
            capacity *= 2;
        if (capacity == 0)
            return;
        char* p = static_cast<char*>(std::realloc(data_, capacity));
        if (!p)
            throw std::runtime_error("line buffer realloc failed");
        data_ = p;
        capacity_ = capacity;
    }

    void clear() { length_ = 0; }
    std::size_t length() const { return length_; }
    std::size_t capacity() const { return capacity_; }
    const char* data() const { return data_; }
    std::string str() const { return std::string(data_ ? data_ : "", length_); }

    void appendChar(int c) { *reserve(1) = static_cast<char>(c); }
    void appendSpace() { appendChar(' '); }
    // " name:", the form of every labelled field.
    void appendLabel(const char* name) {
        appendChar(' ');
        appendString(name);
        appendChar(':');
    }
    void appendBytes(const void* p, std::size_t n) {
        if (n)
            std::memcpy(reserve(n), p, n);
    }
    void appendString(const char* s) { appendBytes(s, std::strlen(s)); }
    void appendString(const std::string& s) { appendBytes(s.data(), s.size()); }
    void appendBit(int b) { appendChar((b & 0xff) ? '1' : '0'); }
    // `digits` lower-case hexadecimal digits of v, most significant first.
    void appendHex(uint64_t v, unsigned digits) {
        char* p = reserve(digits);
        for (unsigned i = 0; i < digits; ++i)
            p[i] = hexDigit(static_cast<unsigned>(v >> (4 * (digits - 1 - i))) & 0xf);
    }
    // The same in upper case.
    void appendHexUpper(uint64_t v, unsigned digits) {
        static const char kDigits[] = "0123456789ABCDEF";
        char* p = reserve(digits);
        for (unsigned i = 0; i < digits; ++i)
            p[i] = kDigits[(v >> (4 * (digits - 1 - i))) & 0xf];
    }
    void appendHex8(uint32_t v) { appendHex(v & 0xff, 2); }
    void appendHex32(uint32_t v) {
        const uint64_t d = hexDigits8(v);
        std::memcpy(reserve(8), &d, 8);
    }
    void appendHex48(uint64_t v) {
        if (v > 0xffffffffffffull) {
            appendHex64(v);
            return;
        }
        char* p = reserve(12);
        const uint64_t high = hexDigits8(static_cast<uint32_t>(v >> 32)), low = hexDigits8(static_cast<uint32_t>(v));
        std::memcpy(p, reinterpret_cast<const char*>(&high) + 4, 4); // the last four of "0000hhhh"
        std::memcpy(p + 4, &low, 8);
    }
    void appendHex64(uint64_t v) {
        char* p = reserve(16);
        const uint64_t high = hexDigits8(static_cast<uint32_t>(v >> 32)), low = hexDigits8(static_cast<uint32_t>(v));
        std::memcpy(p, &high, 8);
        std::memcpy(p + 8, &low, 8);
    }
    void appendHex32Prefixed(uint32_t v) {
        appendBytes("0x", 2);
        appendHex32(v);
    }
    void appendHex64Prefixed(uint64_t v) {
        appendBytes("0x", 2);
        appendHex64(v);
    }
    void appendDecimal8(uint32_t v) { appendDecimal64(v & 0xff); }
    void appendDecimal32(uint32_t v) { appendDecimal64(v); }
    // Digits counted first, the space reserved once, then filled from the right.
    void appendDecimal64(uint64_t v) {
        unsigned digits = 1;
        for (uint64_t t = v; t >= 10; t /= 10)
            ++digits;
        char* p = reserve(digits);
        for (unsigned i = digits; i-- > 0; v /= 10)
            p[i] = static_cast<char>('0' + v % 10);
    }
    // "W", "R", "C", "B", "S" for bits 0 to 4, "_" for each clear bit.
    void appendAccessFlags(uint32_t flags) {
        static const char kLetters[5] = {'W', 'R', 'C', 'B', 'S'};
        char* p = reserve(5);
        for (unsigned i = 0; i < 5; ++i)
            p[i] = (flags >> i) & 1 ? kLetters[i] : '_';
    }

    static char hexDigit(unsigned nibble) { return static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10); }
    // The eight lower-case digits of v as the bytes of a little-endian word, most
    // significant first: each nibble spread to its own byte, then made a character.
    static uint64_t hexDigits8(uint32_t v) {
        uint64_t x = v;
        x = (x & 0xffffull) | ((x & 0xffff0000ull) << 16);
        x = (x & 0x000000ff000000ffull) | ((x & 0x0000ff000000ff00ull) << 8);
        x = (x & 0x000f000f000f000full) | ((x & 0x00f000f000f000f0ull) << 4); // byte i: nibble i
        const uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull; // nibbles 10-15
        x += 0x3030303030303030ull + letters * ('a' - '0' - 10);
        return __builtin_bswap64(x);
    }

private:
    // Grows as soon as the new text would reach the capacity; a text that ends exactly at
    // the capacity still fits.
    char* reserve(std::size_t n) {
        if (length_ + n >= capacity_)
            grow(length_ + n);
        char* p = data_ + length_;
        length_ += n;
        return p;
    }

    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
    char* data_ = nullptr;
};

// The name the 64-bit layers know the same buffer by.
using OutputBuffer = LineBuffer;

} // namespace stepscribe
