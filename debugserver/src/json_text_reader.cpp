// JSON text into the word form, member order kept: strict JSON and the relaxed form the
// debug server's own texts use (unquoted identifier names, single-quoted strings, a comma
// before a closing bracket, octal and hexadecimal integers).
#include "dbgsrv/json_u64.h"

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_value.h"
#include "dbgsrv/u64_json_reader.h"
#include "mfw/json_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace oniv {

namespace {

using r0master::OnivErrorJsonParseError;

using r0master::OnivU64JsonReader;

// A JSON-RPC 2.0 object, read once as a generic object at [obj, end), in the message form of
// the word encoding. False (nothing written) when the object is no message: a member other
// than the six known ones, a "jsonrpc" other than "2.0", or a kind without its mandatory
// member. The last of method, params, result and error decides the kind.
// signedAt tells whether a value was written from a signed number object, which is no id.
template <typename SignedAt>
bool messageFromObject(const uint64_t* obj, const uint64_t* end, OnivU64Buffer& out, SignedAt signedAt) {
    struct Span {
        const uint64_t* p = nullptr;
        uint64_t n = 0;
    } id, method, params, result, error;
    enum { None, Request, Response, Error } kind = None;
    bool version = false;
    const uint64_t* q = obj + 2;
    for (uint64_t i = 0; i < obj[1]; ++i) {
        OnivU64JsonReader r(q, end);
        std::string name;
        r.readString(name, true);
        const uint64_t* v = end - r.remaining();
        const uint64_t vs = OnivU64JsonReader::valueSize(v, end);
        const uint32_t type = OnivU64JsonReader(v, v + vs).getValueType();
        const bool text = type == OnivValue::String;
        if (name == "id") {
            // Unsigned, or a negative number taken as its two's complement.
            if (type != OnivValue::NumberU64 && type != OnivValue::NumberS64) return false;
            if (signedAt(v)) return false;
            id = Span{v, vs};
        } else if (name == "method") {
            if (!text) return false;
            method = Span{v, vs};
            kind = Request;
        } else if (name == "params") {
            params = Span{v, vs};
            kind = Request;
        } else if (name == "result") {
            result = Span{v, vs};
            kind = Response;
        } else if (name == "error") {
            error = Span{v, vs};
            kind = Error;
        } else if (name == "jsonrpc") {
            std::string ver;
            if (!text) return false;
            OnivU64JsonReader(v, v + vs).readString(ver);
            if (ver != "2.0") return false;
            version = true;
        } else {
            return false;
        }
        q = v + vs;
    }
    if (!version || kind == None || (kind == Request && !method.p) || (kind != Request && !id.p)) return false;
    auto idValue = [&] {
        OnivU64JsonReader r(id.p, id.p + id.n);
        return r.getValueType() == OnivValue::NumberU64 ? r.readU64() : uint64_t(r.readS64());
    };
    const size_t start = out.size();
    if (kind == Request) {
        uint64_t instId = 0;
        if (params.p) {
            if ((params.p[0] >> 60) != 0xB) throw r0master::OnivErrorTypeMismatch("Expected object.", "params");
            OnivU64JsonReader r(params.p, params.p + params.n);
            U64JsonReader o = r.openObject();
            if (r.findMember(o, U64JsonMemberKey::make("instId"))) {
                try {
                    instId = r.readU64();
                } catch (r0master::OnivErrorTypeMismatch& e) {
                    e.setDataMemberName("instId");
                    throw;
                }
            }
        }
        uint64_t* w = out.grow(3);
        w[1] = id.p ? idValue() : 0;
        w[2] = instId;
        out.append(method.p, method.n);
        // The params with the addressed instance first.
        const size_t paramsAt = out.size();
        U64ContainerBuilder p(out, true);
        OnivU64JsonWriter::putString(out, "instId");
        OnivU64JsonWriter::putU64(out, instId);
        p.count();
        if (params.p) {
            out.append(params.p + 2, size_t(params.n - 2));
            out[paramsAt + 1] += params.p[1];
        }
        p.close();
        const uint64_t words = out.size() - start;
        if (words > 0xFFFFFFFFFFFFull) throw r0master::OnivInternalError("U64JSON encoding error: message too large");
        out[start] = (id.p ? 0xE020000000000000ull : 0xE120000000000000ull) | words;
        return true;
    }
    const uint64_t requestId = idValue();
    uint64_t* w = out.grow(4);
    w[1] = requestId;
    w[2] = requestId >> 32;
    w[3] = 0;
    if (kind == Response) {
        out.append(result.p, result.n);
    } else {
        OnivU64JsonReader r(error.p, error.p + error.n);
        U64JsonReader o = r.openObject();
        int64_t code = 0;
        o.getMemberS64(U64JsonMemberKey::make("code"), code);
        out[start + 3] = uint64_t(int64_t(int32_t(code)));
        std::string text;
        o.getMemberString(U64JsonMemberKey::make("message"), text);
        OnivU64JsonWriter::putString(out, text);
        OnivValue data;
        if (o.getOptionalMemberValue(U64JsonMemberKey::make("data"), data)) OnivU64JsonWriter::putValue(out, data);
    }
    const uint64_t words = out.size() - start;
    if (words > 0xFFFFFFFFFFFFull) throw r0master::OnivInternalError("U64JSON encoding error: message too large");
    out[start] = 0xE220000000000000ull | words;
    return true;
}

// Deeper nesting than any message has; guards the recursion against peer text.
constexpr unsigned kMaxDepth = 256;

// The framework's JSON reader supplies the cursor over the text and its character rules
// (white space, single characters, literals, hexadecimal digits); the values go to words
// instead of a JSONValue, and every error is thrown at once with its text.
class TextReader : public mfw::JSONStringReader {
public:
    // The text ends at its first zero byte (a C client's frame may count its terminator), or
    // at its length; either way a zero byte stands at the end and bounds every lookahead.
    TextReader(const std::string& text, OnivU64Buffer& out)
        : mfw::JSONStringReader(text.data(), ::strnlen(text.data(), text.size())), out_(out) {}

    void document() {
        value(0);
        blanks();
        if (cur_ != lim_) fail(std::string("unexpected text after end of JSON value ('") + rest() + "')");
    }

protected:
    // Errors are thrown where they are found: the framework's error log is not used.
    void error(const char*) override {}

private:
    [[noreturn]] void fail(const std::string& message) { throw OnivErrorJsonParseError(message); }
    // White space is what the C library calls space (vertical tab and form feed included),
    // as in the packed-array scan, not only JSON's four characters.
    void blanks() {
        while (cur_ != lim_ && std::isspace(static_cast<unsigned char>(*cur_))) ++cur_;
    }
    std::string rest() const { return std::string(cur_, lim_); }
    // The next byte, 0 at the end.
    char at() const { return cur_ != lim_ ? *cur_ : 0; }
    // A literal's remaining letters; the position stays when they do not follow.
    bool literal(const char* letters) {
        const char* start = cur_;
        if (acceptString(letters)) return true;
        cur_ = start;
        return false;
    }

    void value(unsigned depth) {
        blanks();
        if (depth > kMaxDepth) fail("JSON value nested too deeply");
        const char c = at();
        const char* start = cur_;
        if (c == 0) fail("unexpected end of string or missing JSON value");
        if (c == '"' || c == '\'') {
            std::string s = string();
            OnivU64JsonWriter::putString(out_, s);
        } else if (c == '+' || c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            number();
        } else if (c == '[') {
            array(depth);
        } else if (c == '{') {
            object(depth);
        } else if (literal("false")) {
            OnivU64JsonWriter::putBool(out_, false);
        } else if (literal("true")) {
            OnivU64JsonWriter::putBool(out_, true);
        } else if (literal("null")) {
            OnivU64JsonWriter::putNull(out_);
        } else {
            cur_ = start;
            fail(std::string("syntax error at '") + rest() + "', expected JSON value");
        }
        blanks();
    }

    static void appendUtf8(std::string& s, unsigned code) {
        if (code < 0x80) {
            s += char(code);
        } else if (code < 0x800) {
            s += char(0xC0 | (code >> 6));
            s += char(0x80 | (code & 0x3F));
        } else {
            s += char(0xE0 | (code >> 12));
            s += char(0x80 | ((code >> 6) & 0x3F));
            s += char(0x80 | (code & 0x3F));
        }
    }

    std::string string() {
        const char quote = *cur_++;
        std::string s;
        for (;;) {
            const char c = at();
            if (c == 0) fail("syntax error in string: missing closing quote (unexpected end of string)");
            ++cur_;
            if (c == quote) return s;
            if (c != '\\') {
                s += c;
                continue;
            }
            const char e = at();
            if (e == 0) fail("syntax error in string: missing closing quote (unexpected end of string)");
            ++cur_;
            switch (e) {
            case '"': case '\'': case '/': case '\\': s += e; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            case 'v': s += '\v'; break;
            case 'u': {
                if (lim_ - cur_ < 4) fail("syntax error in string: unexpected end of string in \\u espace");
                // The four characters as the C library's base-16 conversion reads them, wholly
                // (blanks, a sign and "0x" included); a "-" that wraps names no code and would
                // write no UTF-8, so only codes up to 0xFFFF are taken.
                char four[5] = {cur_[0], cur_[1], cur_[2], cur_[3], 0};
                char* end = nullptr;
                errno = 0;
                const unsigned long code = std::strtoul(four, &end, 16);
                if (end != four + 4 || errno != 0 || code > 0xFFFF)
                    fail(std::string("syntax error in string: syntax error in \\u espace '") + four + "'");
                cur_ += 4;
                appendUtf8(s, unsigned(code));
                break;
            }
            default: fail(std::string("syntax error in string: unknown escape sequence '\\") + e + "'");
            }
        }
    }

    // The integer forms: an optional sign and a number with automatic base.
    static bool readInteger(const char*& p, uint64_t& magnitude, bool& negative, bool& range) {
        const char* q = p;
        negative = false;
        if (*q == '+' || *q == '-') negative = *q++ == '-';
        if (!std::isdigit(static_cast<unsigned char>(*q))) return false;
        errno = 0;
        char* end = nullptr;
        magnitude = std::strtoull(q, &end, 0);
        range = errno == ERANGE;
        p = end;
        return true;
    }

    static std::string outOfRange(const char* start) {
        return std::string("integer value out of range at '") + start +
               "' (must be representable as uint64_t or int64_t)";
    }

    // An "id" that only a message may hold: a "-" integer below -2^63 whose magnitude still
    // fits 64 bits, which a message's id wraps to its two's complement. Anywhere else it is
    // out of range, so the failure is kept with the output as it stood at the number.
    struct WrappedId {
        std::string message;
        size_t at = 0;      // where the number's words begin
        uint64_t count = 0; // the object's member count there
        explicit operator bool() const { return !message.empty(); }
    };

    // Reads a member's value; an "id" past the signed range is written wrapped and noted.
    void memberValue(unsigned depth, const std::string& name, size_t object, WrappedId& wrapped) {
        blanks();
        if (name == "id" && depth + 1 <= kMaxDepth && *cur_ == '-') {
            const char* p = cur_;
            uint64_t m = 0;
            bool negative = false, range = false;
            if (readInteger(p, m, negative, range) && !range && m > (uint64_t(1) << 63) &&
                (*p == 0 || !std::strchr(".eEpP", *p))) {
                if (!wrapped) wrapped = WrappedId{outOfRange(cur_), out_.size(), out_[object + 1]};
                OnivU64JsonWriter::putU64(out_, 0 - m);
                cur_ = p;
                blanks();
                return;
            }
        }
        value(depth + 1);
    }

    // The object is no message: its output and failure are those of the number's own error.
    [[noreturn]] void refuseWrapped(const WrappedId& wrapped, size_t object) {
        out_.truncate(wrapped.at);
        out_[object] = 0xB000000000000000ull | (wrapped.at - object);
        out_[object + 1] = wrapped.count;
        signedObjects_.erase(std::lower_bound(signedObjects_.begin(), signedObjects_.end(), wrapped.at),
                             signedObjects_.end());
        fail(wrapped.message);
    }

    void number() {
        const char* start = cur_;
        // The character after what the unsigned conversion reads decides: "08.5" is the
        // integer 0 followed by text, "0x.8" the integer 0 followed by text.
        const char* q = cur_;
        {
            uint64_t m = 0;
            bool negative = false, range = false;
            if (!readInteger(q, m, negative, range)) q = cur_;
        }
        if (*q == '.' || *q == 'e' || *q == 'E' || *q == 'p' || *q == 'P') {
            errno = 0;
            char* end = nullptr;
            const double d = std::strtod(start, &end);
            if (end == start) fail(std::string("syntax error at '") + start + "' in floating point value");
            if (errno == ERANGE)
                fail(std::string("floating point value out of range at '") + start +
                     "' (must be representable as double)");
            cur_ = end;
            OnivU64JsonWriter::putDouble(out_, d);
            return;
        }
        uint64_t m = 0;
        bool negative = false, range = false;
        const char* p = cur_;
        if (!readInteger(p, m, negative, range)) fail(std::string("syntax error at '") + start + "' in integer");
        if (range || (negative && m > (uint64_t(1) << 63))) fail(outOfRange(start));
        cur_ = p;
        if (!negative)
            OnivU64JsonWriter::putU64(out_, m);
        else
            OnivU64JsonWriter::putS64(out_, int64_t(0 - m));
    }

    // An array of plain numbers becomes the packed form. The scan stops at the first thing
    // that is not a number, so it stays linear in the text.
    bool compactArray() {
        std::vector<uint64_t> values;
        const char* q = cur_;
        for (;;) {
            while (std::isspace(static_cast<unsigned char>(*q))) ++q;
            if (*q == ']') return false; // "[ ]", "[1, ]": an element that is only white space
            uint64_t m = 0;
            bool negative = false, range = false;
            const char* e = q;
            if (!readInteger(e, m, negative, range) || range) return false;
            values.push_back(negative ? 0 - m : m);
            q = e;
            while (std::isspace(static_cast<unsigned char>(*q))) ++q;
            if (*q == ',') {
                ++q;
                if (*q == ']') break; // only a comma directly before the bracket adds nothing
                continue;
            }
            if (*q != ']') return false;
            break;
        }
        if (values.empty()) return false;
        OnivU64JsonWriter::putU64List(out_, values);
        cur_ = q + 1;
        return true;
    }

    void array(unsigned depth) {
        ++cur_;
        if (compactArray()) return;
        U64ContainerBuilder array(out_, false);
        struct Closer {
            U64ContainerBuilder& c;
            ~Closer() { c.close(); }
        } closer{array};
        blanks();
        if (acceptChar(']')) return;
        for (;;) {
            value(depth + 1);
            array.count();
            if (acceptChar(',')) {
                if (acceptChar(']')) return;
                continue;
            }
            if (acceptChar(']')) return;
            fail(std::string("syntax error in array: expected , or ] after value at '") + rest() + "'");
        }
    }

    // A member name: a double-quoted string or an identifier.
    bool memberName(std::string& name) {
        if (at() == '"') {
            name = string();
            return true;
        }
        if (std::isalpha(static_cast<unsigned char>(at())) || at() == '_') {
            const char* s = cur_;
            while (std::isalnum(static_cast<unsigned char>(at())) || at() == '_') ++cur_;
            name.assign(s, cur_);
            return true;
        }
        return false;
    }

    // {"__OnivU64H":H,"__Oniv64L":L}, as the split text style writes wide numbers.
    bool splitNumber() {
        const char* const start = cur_;
        int highs = 0, lows = 0;
        bool isSigned = false;
        uint64_t high = 0, low = 0;
        for (;;) {
            blanks();
            std::string name;
            if (!memberName(name)) break;
            blanks();
            if (!acceptChar(':')) break;
            blanks();
            if (!std::isdigit(static_cast<unsigned char>(at()))) break;
            char* end = nullptr;
            errno = 0;
            const unsigned long long v = std::strtoull(cur_, &end, 10);
            if (errno == ERANGE || v > 0xFFFFFFFFull) break;
            cur_ = end;
            if (name == "__OnivU64H" || name == "__OnivS64H") {
                ++highs;
                isSigned = name == "__OnivS64H";
                high = v;
            } else if (name == "__Oniv64L") {
                ++lows;
                low = v;
            }
            blanks();
            if (acceptChar(',')) continue;
            if (highs == 1 && lows == 1 && acceptChar('}')) {
                const uint64_t bits = (high << 32) | low;
                if (isSigned) {
                    signedObjects_.push_back(out_.size());
                    OnivU64JsonWriter::putS64(out_, int64_t(bits));
                } else {
                    OnivU64JsonWriter::putU64(out_, bits);
                }
                return true;
            }
            break;
        }
        cur_ = start;
        return false;
    }

    void object(unsigned depth) {
        ++cur_;
        blanks();
        if (splitNumber()) return;
        // Read once as a generic object, then recognised as a message by its members.
        const size_t start = out_.size();
        WrappedId wrapped;
        try {
            genericObject(depth, wrapped);
        } catch (...) {
            if (wrapped) refuseWrapped(wrapped, start);
            throw;
        }
        if (out_[start + 1] == 0) return;
        OnivU64Buffer message;
        const uint64_t* base = out_.data();
        auto signedAt = [&](const uint64_t* v) {
            return std::binary_search(signedObjects_.begin(), signedObjects_.end(), size_t(v - base));
        };
        if (!messageFromObject(base + start, base + out_.size(), message, signedAt)) {
            if (wrapped) refuseWrapped(wrapped, start);
            return;
        }
        // Positions inside the replaced words no longer name values.
        signedObjects_.erase(std::lower_bound(signedObjects_.begin(), signedObjects_.end(), start),
                             signedObjects_.end());
        out_.truncate(start);
        out_.append(message.data(), message.size());
    }

    void genericObject(unsigned depth, WrappedId& wrapped) {
        const size_t header = out_.size();
        U64ContainerBuilder object(out_, true);
        struct Closer {
            U64ContainerBuilder& c;
            ~Closer() { c.close(); }
        } closer{object};
        for (;;) {
            blanks();
            if (acceptChar('}')) return;
            std::string name;
            if (!memberName(name))
                fail(std::string("unexpected char in object at '") + rest() + "', expected member name");
            // Counted with its name, so a value that fails still leaves a whole member count.
            OnivU64JsonWriter::putString(out_, name);
            object.count();
            blanks();
            if (!acceptChar(':'))
                fail(std::string("syntax error in object: expected colon after member name at '") + rest() + "'");
            memberValue(depth, name, header, wrapped);
            if (acceptChar(',')) continue;
            if (acceptChar('}')) return;
            fail(std::string("syntax error in object: expected , or } after value at '") + rest() + "'");
        }
    }

    OnivU64Buffer& out_;
    // Where signed number objects were written in out_, ascending: a message replaces only the
    // tail of the output, and the positions inside it are dropped with it.
    std::vector<size_t> signedObjects_;
};

} // namespace

void jsonTextToU64Json(const std::string& text, OnivU64Buffer& out) {
    TextReader reader(text, out);
    reader.document();
}

} // namespace oniv
