#include "dbgsrv/u64_json_text.h"

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/text_utils.h"
#include "dbgsrv/u64_json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <type_traits>

namespace oniv {

namespace {

// Appends straight into the string's own storage; the string gets its final size when the
// writer is done (on destruction).
class TextOut {
public:
    explicit TextOut(std::string& s, size_t expected) : s_(s), at_(s.size()) {
        s_.resize(at_ + expected + 64);
        p_ = &s_[0] + at_;
        lim_ = &s_[0] + s_.size();
    }
    ~TextOut() { s_.resize(size_t(p_ - s_.data())); }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    // Room for n more characters.
    char* room(size_t n) {
        if (size_t(lim_ - p_) < n) grow(n);
        return p_;
    }
    void advance(size_t n) { p_ += n; }
    void append(const char* text, size_t n) {
        std::memcpy(room(n), text, n);
        p_ += n;
    }
    void append(size_t n, char c) {
        std::memset(room(n), c, n);
        p_ += n;
    }
    TextOut& operator+=(char c) {
        *room(1) = c;
        ++p_;
        return *this;
    }
    TextOut& operator+=(const char* text) {
        append(text, std::strlen(text));
        return *this;
    }
    // The bytes, in quotes if asked, with one check for room.
    void appendQuoted(const char* text, size_t n, bool quote) {
        char* at = room(n + 2);
        if (quote) *at++ = '"';
        std::memcpy(at, text, n);
        at += n;
        if (quote) *at++ = '"';
        p_ = at;
    }

private:
    void grow(size_t n) {
        const size_t used = size_t(p_ - s_.data());
        s_.resize(std::max(2 * s_.size(), used + n + 64));
        p_ = &s_[0] + used;
        lim_ = &s_[0] + s_.size();
    }

    std::string& s_;
    size_t at_;
    char* p_;
    char* lim_;
};

// Bytes written as they are inside a JSON string.
struct PlainBytes {
    bool plain[256];
    constexpr PlainBytes() : plain() {
        for (int c = 0; c < 256; ++c) plain[c] = c >= 0x20 && c != '"' && c != '\\';
    }
};
constexpr PlainBytes kPlainBytes;

// Whether every byte is written as it is. Eight bytes at a time: a word holds a byte below
// 0x20, a '"' or a '\\' exactly when one of the three tests sets some byte's high bit.
inline bool wordPlain(uint64_t x) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    const uint64_t q = x ^ (kOnes * '"');
    const uint64_t b = x ^ (kOnes * '\\');
    return !((((x - kOnes * 0x20) & ~x) | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & (kOnes * 0x80));
}

inline bool allPlain(const char* bytes, std::size_t length) {
    uint64_t x;
    if (length >= 8) {
        const char* p = bytes;
        const char* const last = bytes + length - 8;
        for (; p < last; p += 8) {
            std::memcpy(&x, p, sizeof x);
            if (!wordPlain(x)) return false;
        }
        // The last eight bytes, overlapping what was looked at already.
        std::memcpy(&x, last, sizeof x);
        return wordPlain(x);
    }
    if (length >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, bytes, sizeof lo);
        std::memcpy(&hi, bytes + length - 4, sizeof hi);
        return wordPlain(uint64_t(lo) | (uint64_t(hi) << 32));
    }
    if (length == 0) return true;
    // One to three bytes, the rest of the word filled with a plain byte.
    x = 0x6161616161000000ull | uint64_t(static_cast<unsigned char>(bytes[0])) |
        (uint64_t(static_cast<unsigned char>(bytes[length / 2])) << 8) |
        (uint64_t(static_cast<unsigned char>(bytes[length - 1])) << 16);
    return wordPlain(x);
}

template <class Out>
void writeEscapedJsonString(Out& out, const char* bytes, std::size_t length, bool quote);

template <class Out>
inline void writeJsonStringTo(Out& out, const char* bytes, std::size_t length, bool quote) {
    // Most strings need no escape: one copy.
    if (!allPlain(bytes, length)) return writeEscapedJsonString(out, bytes, length, quote);
    if constexpr (std::is_same_v<Out, TextOut>) {
        out.appendQuoted(bytes, length, quote);
    } else {
        if (quote) out += '"';
        out.append(bytes, length);
        if (quote) out += '"';
    }
}

template <class Out>
__attribute__((noinline)) void writeEscapedJsonString(Out& out, const char* bytes, std::size_t length, bool quote) {
    if (quote) out += '"';
    const char* run = bytes;
    const char* const stop = bytes + length;
    for (const char* p = bytes; p != stop; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (kPlainBytes.plain[c]) continue;
        out.append(run, size_t(p - run));
        run = p + 1;
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
            out += buf;
        }
        }
    }
    out.append(run, size_t(stop - run));
    if (quote) out += '"';
}

} // namespace

void writeJsonString(std::string& out, const char* bytes, std::size_t length, bool quote) {
    writeJsonStringTo(out, bytes, length, quote);
}

namespace {

constexpr int kError = E_u64json_encoding_error;
// Deeper nesting than any debug-server value has; guards the recursion against peer data.
constexpr unsigned kMaxDepth = 256;

inline unsigned msb4(uint64_t w) { return unsigned(w >> 60); }
inline unsigned msb8(uint64_t w) { return unsigned(w >> 56); }

class TextWriter {
public:
    TextWriter(uint32_t style, TextOut& out)
        : out_(out), split_(style == Split64), pretty_(style == Pretty || style == AnnotatedPretty),
          annotated_(style == Annotated || style == AnnotatedPretty) {}

    // One value at p; p is left after it, or at the end after an error.
    int value(const uint64_t*& p, const uint64_t* end, unsigned depth, bool quote) {
        if (p >= end) return fail(p, end, "(encoding error: no JSON data)");
        if (depth > kMaxDepth) return fail(p, end, "(encoding error: nesting too deep)");
        const uint64_t w = *p;
        switch (msb4(w)) {
        case 0x0:
            ++p;
            unsignedNumber(w);
            return 0;
        case 0xF:
            ++p;
            unsignedNumber(w);
            return 0;
        case 0x1:
            ++p;
            signedNumber(int64_t(w | 0xF000000000000000ull), false);
            return 0;
        case 0x8: {
            const uint64_t n = w & 0x0FFFFFFFFFFFFFFFull;
            if (n > uint64_t(end - p) - 1) return fail(p, end, "(encoding error: array too long)");
            const uint64_t* q = p + 1;
            p += 1 + n;
            open('[', n, depth);
            for (uint64_t i = 0; i < n; ++i) {
                item(i, depth);
                unsignedNumber(q[i]);
            }
            close(']', n, depth);
            return 0;
        }
        case 0xA:
        case 0xB:
            return container(p, end, depth, quote);
        case 0xE:
            return message(p, end, depth, quote);
        case 0xC:
            return tagged(p, end, quote);
        case 0x9:
        case 0xD: {
            return fail(p, end, ("(encoding error: unknown MSB4 in uint64_t " + formatU64(w, "0x%llX)")).c_str());
        }
        default: { // short string
            const uint64_t n = w & 0xFF;
            if (n / 8 > uint64_t(end - p) - 1) return fail(p, end, "(encoding error: string too long)");
            // The text starts at the second byte of the string's words (little endian).
            const char* text = reinterpret_cast<const char*>(p) + 1;
            p += n / 8 + 1;
            writeJsonStringTo(out_, text, size_t(n), quote);
            return 0;
        }
        }
    }

private:
    int fail(const uint64_t*& p, const uint64_t* end, const char* text) {
        out_ += text;
        p = end;
        return kError;
    }

    void indent(unsigned level) { out_.append(size_t(4) * level, ' '); }
    void open(char c, uint64_t n, unsigned depth) {
        out_ += c;
        if (pretty_) {
            out_ += '\n';
            if (n == 0) indent(depth);
        }
    }
    void item(uint64_t i, unsigned depth) {
        if (i) {
            if (pretty_)
                out_.append(",\n", 2);
            else if (annotated_)
                out_.append(", ", 2);
            else
                out_ += ',';
        }
        if (pretty_) indent(depth + 1);
    }
    void close(char c, uint64_t n, unsigned depth) {
        if (pretty_ && n) {
            out_ += '\n';
            indent(depth);
        }
        out_ += c;
    }
    void nameSeparator() {
        if (pretty_)
            out_.append(": ", 2);
        else
            out_ += ':';
    }
    void name(const char* text) {
        if (annotated_) {
            out_ += text;
        } else {
            out_ += '"';
            out_ += text;
            out_ += '"';
        }
    }

    void decimal(uint64_t v) {
        char* at = out_.room(24);
        out_.advance(size_t(std::to_chars(at, at + 24, v).ptr - at));
    }
    void decimal(int64_t v) {
        char* at = out_.room(24);
        out_.advance(size_t(std::to_chars(at, at + 24, v).ptr - at));
    }
    void splitObject(const char* high, uint64_t bits) {
        out_ += "{\"";
        out_ += high;
        out_ += "\":";
        decimal(uint64_t(bits >> 32));
        out_ += ",\"__Oniv64L\":";
        decimal(uint64_t(bits & 0xFFFFFFFFull));
        out_ += '}';
    }
    void unsignedNumber(uint64_t v) {
        if (split_ && v > 0xFFFFFFFFull) return splitObject("__OnivU64H", v);
        decimal(v);
        if (annotated_ && v >= 10) {
            out_ += " /*";
            out_ += formatU64(v, "%#llxu").c_str();
            out_ += "*/";
        }
    }
    // `tagged`: the 0xC1 form, which splits above 2^31 - 1 too and has no comment for 0..9.
    void signedNumber(int64_t v, bool tagged) {
        const bool outside = v < -2147483647 || (tagged && v > 2147483647);
        if (split_ && outside) return splitObject("__OnivS64H", uint64_t(v));
        decimal(v);
        if (annotated_ && !(tagged && v >= 0 && v <= 9)) {
            out_ += " /*";
            out_ += formatU64(uint64_t(v), "%#llx").c_str();
            out_ += "*/";
        }
    }
    void doubleNumber(double d) {
        char buf[32];
        if (annotated_) {
            // Logs and error texts: a stream's default form, six significant digits.
            const int n = std::snprintf(buf, sizeof buf, "%g", d);
            out_.append(buf, size_t(n));
            return;
        }
        // Text for clients: the shortest text that reads back; JSON has no spelling for
        // non-finite values, and "-0" reads back as the integer 0, which has no sign.
        if (!std::isfinite(d)) {
            out_ += "null";
            return;
        }
        if (d == 0 && std::signbit(d)) {
            out_ += "-0.0";
            return;
        }
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        out_.append(buf, size_t(r.ptr - buf));
    }

    int tagged(const uint64_t*& p, const uint64_t* end, bool quote) {
        const uint64_t w = *p;
        const uint64_t left = uint64_t(end - p);
        switch (msb8(w)) {
        case 0xC0:
            if (left < 2) return fail(p, end, "(encoding error: missing data for U64)");
            unsignedNumber(p[1]);
            p += 2;
            return 0;
        case 0xC1:
            if (left < 2) return fail(p, end, "(encoding error: missing data for S64)");
            signedNumber(int64_t(p[1]), true);
            p += 2;
            return 0;
        case 0xCA: {
            if (left < 2) return fail(p, end, "(encoding error: missing data for double)");
            double d;
            std::memcpy(&d, &p[1], sizeof d);
            doubleNumber(d);
            p += 2;
            return 0;
        }
        case 0xCC: {
            const uint64_t n = w & 0x00FFFFFFFFFFFFFFull;
            if ((n + 7) / 8 > left - 1) return fail(p, end, "(encoding error: missing data for string)");
            writeJsonStringTo(out_, reinterpret_cast<const char*>(p + 1), size_t(n), quote);
            p += 1 + (n + 7) / 8;
            return 0;
        }
        case 0xCD:
            ++p;
            out_ += "null";
            return 0;
        case 0xCE:
            ++p;
            out_ += "false";
            return 0;
        case 0xCF:
            ++p;
            out_ += "true";
            return 0;
        default: {
            return fail(p, end, ("(encoding error: unknown MSB8 in uint64_t " + formatU64(w, "0x%llX)")).c_str());
        }
        }
    }

    int container(const uint64_t*& p, const uint64_t* end, unsigned depth, bool quote) {
        const bool isObject = msb4(*p) == 0xB;
        const uint64_t length = *p & 0x0FFFFFFFFFFFFFFFull;
        const uint64_t left = uint64_t(end - p);
        const char* tooLong = isObject ? "(encoding error: object too long)" : "(encoding error: array too long)";
        // A length below the two header words gets its kind's text too: the walk never reads
        // past the header.
        if (length > left || left < 2 || length < 2) return fail(p, end, tooLong);
        const uint64_t n = p[1];
        p += 2;
        open(isObject ? '{' : '[', n, depth);
        for (uint64_t i = 0; i < n; ++i) {
            item(i, depth);
            if (isObject) {
                if (int rc = value(p, end, depth + 1, !annotated_)) return rc;
                nameSeparator();
            }
            if (int rc = value(p, end, depth + 1, quote)) return rc;
        }
        close(isObject ? '}' : ']', n, depth);
        return 0;
    }

    int message(const uint64_t*& p, const uint64_t* end, unsigned depth, bool quote) {
        const uint64_t* const header = p;
        const uint64_t w = *p;
        out_ += pretty_ ? "{\n" : "{";
        const uint64_t length = w & 0xFFFFFFFFFFFFull;
        if (length > uint64_t(end - p)) return fail(p, end, "(encoding error: message too long)");
        const uint64_t* const stop = p + length;
        if (((w >> 48) & 0xFF) != 0x20) return fail(p, end, "(encoding error: invalid jsonrpc version)");
        const char* sep = pretty_ ? ",\n" : annotated_ ? ", " : ",";
        auto member = [&](const char* n, unsigned level) {
            if (pretty_) indent(level);
            name(n);
            nameSeparator();
        };
        member("jsonrpc", depth + 1);
        out_ += "\"2.0\"";
        out_ += sep;
        const unsigned kind = msb8(w);
        if (kind != 0xE1) {
            if (length < 2) return fail(p, end, "(encoding error: message too long)");
            member("id", depth + 1);
            unsignedNumber(header[1]);
            out_ += sep;
        }
        if (kind != 0xE0 && kind != 0xE1 && kind != 0xE2) return fail(p, end, "(encoding error: invalid message type)");
        if (kind == 0xE2) {
            if (length < 4) return fail(p, end, "(encoding error: message too long)");
            const int32_t code = int32_t(uint32_t(header[3]));
            p = header + 4;
            if (code == 0) {
                member("result", depth + 1);
                if (int rc = value(p, end, depth + 1, quote)) return finish(rc, p, end);
            } else {
                member("error", depth + 1);
                out_ += pretty_ ? "{\n" : "{";
                member("code", depth + 2);
                if (split_ && code == INT32_MIN)
                    splitObject("__OnivS64H", uint64_t(int64_t(code)));
                else
                    decimal(int64_t(code));
                if (annotated_) {
                    out_ += " /*";
                    out_ += errorCodeToCString(code);
                    out_ += "*/";
                }
                out_ += sep;
                member("message", depth + 2);
                if (int rc = value(p, end, depth + 2, quote)) return finish(rc, p, end);
                if (p < stop) {
                    out_ += sep;
                    member("data", depth + 2);
                    if (int rc = value(p, end, depth + 2, quote)) return finish(rc, p, end);
                }
                if (pretty_) {
                    out_ += '\n';
                    indent(depth + 1);
                }
                out_ += '}';
            }
        } else {
            if (length < 4) return fail(p, end, "(encoding error: message too long)");
            p = header + 3;
            member("method", depth + 1);
            if (int rc = value(p, end, depth + 1, quote)) return finish(rc, p, end);
            out_ += sep;
            member("params", depth + 1);
            if (int rc = value(p, end, depth + 1, quote)) return finish(rc, p, end);
        }
        // Its values are read up to the end of all data, as a container's are: one that
        // disagrees with the stated length shows here.
        if (p != stop) return fail(p, end, "(encoding error: incorrect message size)");
        if (pretty_) {
            out_ += '\n';
            indent(depth);
        }
        out_ += '}';
        return 0;
    }
    int finish(int rc, const uint64_t*& p, const uint64_t* end) {
        p = end;
        return rc;
    }

    TextOut& out_;
    bool split_, pretty_, annotated_;
};

int writeText(uint32_t style, const uint64_t*& position, const uint64_t* end, std::string& stream, unsigned depth,
              bool quote) {
    TextOut text(stream, size_t(end - position) * 8); // about a word's worth of text per word
    TextWriter writer(style, text);
    return writer.value(position, end, depth, quote);
}

} // namespace

int writeTextPlain(const uint64_t*& position, const uint64_t* end, std::string& stream, unsigned depth, bool quote) {
    return writeText(Plain, position, end, stream, depth, quote);
}

int writeTextSplit64(const uint64_t*& position, const uint64_t* end, std::string& stream, unsigned depth, bool quote) {
    return writeText(Split64, position, end, stream, depth, quote);
}

int writeTextPretty(const uint64_t*& position, const uint64_t* end, std::string& stream, unsigned depth, bool quote) {
    return writeText(Pretty, position, end, stream, depth, quote);
}

int writeTextAnnotated(const uint64_t*& position, const uint64_t* end, std::string& stream, unsigned depth,
                       bool quote) {
    return writeText(Annotated, position, end, stream, depth, quote);
}

int writeTextAnnotatedPretty(const uint64_t*& position, const uint64_t* end, std::string& stream, unsigned depth,
                             bool quote) {
    return writeText(AnnotatedPretty, position, end, stream, depth, quote);
}

int u64JsonToJsonText(uint32_t style, const uint64_t* words, uint64_t count, std::string& out) {
    if (style > AnnotatedPretty) {
        out += "(encoding error: invalid JSON format)";
        return kError;
    }
    using Writer = int (*)(const uint64_t*&, const uint64_t*, std::string&, unsigned, bool);
    static const Writer writers[] = {writeTextPlain, writeTextSplit64, writeTextPretty, writeTextAnnotated,
                                     writeTextAnnotatedPretty};
    const uint64_t* p = words;
    const uint64_t* const end = words + count;
    const int rc = writers[style](p, end, out, 0, true);
    if (rc == 0 && p != end) {
        out += "(encoding error: not all data consumed)";
        return kError;
    }
    return rc;
}

int u64JsonToJsonText(uint32_t style, const uint64_t* words, uint64_t count, std::ostream& out) {
    // The text goes out unpadded, and the stream is left counting in decimal.
    out.width(0);
    out.setf(std::ios::dec, std::ios::basefield);
    std::string text;
    const int rc = u64JsonToJsonText(style, words, count, text);
    out << text;
    return rc;
}

int u64JsonValueToJsonText(uint32_t style, const uint64_t* value, std::string& out) {
    const uint64_t n = r0master::OnivU64JsonReader::elementSizeInWords(*value);
    return u64JsonToJsonText(style, value, n, out);
}

std::string u64JsonValueToString(const uint64_t* value) {
    if (!value) return "(null)";
    std::string out;
    u64JsonValueToJsonText(Annotated, value, out);
    return out;
}

std::ostream& dumpU64JsonMessage(const std::string& prefix, std::ostream& out, const uint64_t* value,
                                 bool withWords) {
    out << prefix << "OnivMessage: ";
    if (!value) return out << "(null)\n";
    const uint64_t n = r0master::OnivU64JsonReader::elementSizeInWords(*value);
    std::string text;
    u64JsonToJsonText(AnnotatedPretty, value, n, text);
    out << text;
    if (withWords) {
        char buf[24];
        // Written as text: the caller's stream may count in another base.
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n));
        out << "\nsize=" << buf << ", data=";
        for (uint64_t i = 0; i < n; ++i) {
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value[i]));
            out << (i ? ", " : "") << buf;
        }
    }
    return out << "\n";
}

} // namespace oniv
