#include "mfw/json_reader.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <locale.h>

namespace mfw {

namespace {
inline bool isWhite(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(int c) { return c >= '0' && c <= '9'; }
inline bool isNonZero(int c) { return c >= '1' && c <= '9'; }
inline bool isPrintable(int c) { return c >= 0x20 && c <= 0x7e; }

double strtodClassic(const char* text) {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text, nullptr, c);
}
} // namespace

int JSONReader::get() {
    int c = peek();
    advance();
    return c;
}

void JSONReader::logError(const char* message, uint32_t line, uint32_t column) {
    log_ += "Error: ";
    log_ += message;
    log_ += "\nat line ";
    log_ += std::to_string(line);
    log_ += " column ";
    log_ += std::to_string(column);
    log_ += "\n";
}

bool JSONReader::readDocument(JSONValue& dest, bool allowTrailingText) {
    beginDocument();
    if (!readValue(dest)) {
        dest = JSONValue();
        settle();
        return false;
    }
    if (!allowTrailingText)
        endDocument();
    settle();
    return true;
}

void JSONReader::beginDocument() {
    depth_ = 0;
    trailingText_ = false;
    skipWhitespace();
}

bool JSONReader::endDocument() {
    // Text after the value is logged, not refused: the value read stays good.
    skipWhitespace();
    trailingText_ = pk() != kEnd;
    if (trailingText_)
        error("Non-whitespace characters found after object");
    settle();
    return true;
}

bool JSONReader::enter() {
    if (depth_ >= maxDepth_) {
        error("Nesting too deep");
        return false;
    }
    ++depth_;
    return true;
}

bool JSONReader::literal(const char* rest, JSONValue& dest, JSONValue::Kind kind) {
    adv();
    for (const char* p = rest; *p; ++p) {
        if (pk() != static_cast<unsigned char>(*p)) {
            error("Invalid value");
            return false;
        }
        adv();
    }
    dest = JSONValue();
    dest.kind = kind;
    return true;
}

bool JSONReader::readValue(JSONValue& dest) {
    // The alternatives in a fixed order, each from where the last one stopped: a broken
    // literal is logged and the next one starts after it ("tfalse" reads false), and the
    // number and string rules log whenever the value is not theirs.
    if (pk() == 'n' && literal("ull", dest, JSONValue::Null))
        return true;
    if (pk() == 't' && literal("rue", dest, JSONValue::True))
        return true;
    if (pk() == 'f' && literal("alse", dest, JSONValue::False))
        return true;
    // A number, string or object that fails after taking characters ends the value: a later
    // alternative would start inside it and take a fragment of the text for the whole ("1.[2]"
    // or {"a" [1]} read as an array).
    int c = pk();
    if (readNumber(dest))
        return true;
    if (c == '-' || isDigit(c))
        return false;
    c = pk();
    {
        std::string text;
        if (readString(text)) {
            dest = JSONValue(std::move(text));
            return true;
        }
    }
    if (c == '"' || c == '\'')
        return false;
    c = pk();
    JSONValue object = JSONValue::makeObject();
    if (readObject(object)) {
        dest = std::move(object);
        return true;
    }
    if (c == '{')
        return false;
    JSONValue array = JSONValue::makeArray(0);
    if (readArray(array)) {
        dest = std::move(array);
        return true;
    }
    return false;
}

bool JSONReader::readTrue() {
    if (pk() != 't')
        return false;
    JSONValue v;
    return literal("rue", v, JSONValue::True);
}
bool JSONReader::readFalse() {
    if (pk() != 'f')
        return false;
    JSONValue v;
    return literal("alse", v, JSONValue::False);
}
bool JSONReader::readNull() {
    if (pk() != 'n')
        return false;
    JSONValue v;
    return literal("ull", v, JSONValue::Null);
}

bool JSONReader::readNumber(JSONValue& dest) {
    std::string& text = number_;
    text.clear();
    bool negative = false;
    if (pk() == '-') {
        adv();
        text += '-';
        negative = true;
    }
    if (pk() == '0') {
        adv();
        int c = pk();
        if (c == 'x' || c == 'X') {
            adv();
            if (negative) {
                error("Negative hexadecimal number");
                return false;
            }
            uint64_t v = 0;
            unsigned digits = 0;
            uint64_t d;
            while (hexDigitValue(pk(), d)) {
                if (v >> 60) {
                    error("Number out of range");
                    return false;
                }
                v = (v << 4) | d;
                adv();
                ++digits;
            }
            if (digits == 0) {
                error("Hexadecimal number has no digits");
                return false;
            }
            dest = JSONValue(static_cast<unsigned long long>(v));
            return true;
        }
        if (isNonZero(c)) {
            adv();
            error("Invalid non-zero number with leading zero");
            return false;
        }
        text += '0';
    } else {
        size_t before = text.size();
        while (isDigit(pk())) {
            text += static_cast<char>(pk());
            adv();
        }
        if (text.size() == before) {
            error("Number has no integral part");
            return false;
        }
    }
    bool isFloat = false;
    if (pk() == '.') {
        adv();
        text += '.';
        isFloat = true;
        size_t before = text.size();
        while (isDigit(pk())) {
            text += static_cast<char>(pk());
            adv();
        }
        if (text.size() == before) {
            error("Number has a decimal point but no fractional digits");
            return false;
        }
    }
    if (pk() == 'e' || pk() == 'E') {
        text += static_cast<char>(pk());
        adv();
        isFloat = true;
        if (pk() == '+' || pk() == '-') {
            text += static_cast<char>(pk());
            adv();
        }
        size_t before = text.size();
        while (isDigit(pk())) {
            text += static_cast<char>(pk());
            adv();
        }
        if (text.size() == before) {
            error("Number has exponent with no digits");
            return false;
        }
    }
    const char* b = text.data();
    const char* e = b + text.size();
    if (isFloat) {
        double d = 0;
        auto r = std::from_chars(b, e, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Overflow is refused; underflow reads as the nearest representable value.
            d = strtodClassic(text.c_str());
            if (std::isinf(d)) {
                error("Number out of range");
                return false;
            }
        }
        dest = JSONValue(d);
        return true;
    }
    uint64_t u = 0;
    const char* digits = negative ? b + 1 : b;
    auto r = std::from_chars(digits, e, u);
    if (r.ec == std::errc::result_out_of_range || (negative && u > 9223372036854775808ull)) {
        error("Number out of range");
        return false;
    }
    if (negative)
        dest = JSONValue(static_cast<long long>(u == 9223372036854775808ull ? INT64_MIN : -static_cast<int64_t>(u)));
    else
        dest = JSONValue(static_cast<unsigned long long>(u));
    return true;
}

bool JSONReader::readString(std::string& text) {
    if (pk() != '"') {
        error("Invalid string");
        return false;
    }
    adv();
    if (pk() == '"') {
        adv();
        return true;
    }
    if (readChars(text) && pk() == '"') {
        adv();
        return true;
    }
    error("Invalid string");
    return false;
}

bool JSONReader::readChar(char& out) {
    int c = pk();
    if (c == '"')
        return false;
    if (c == '\\') {
        adv();
        out = '\\';
        c = pk();
        if (c == '"' || c == '\\' || c == '/') {
            adv();
            out = static_cast<char>(c);
            return true;
        }
        switch (c) {
        case 'b': adv(); out = '\b'; return true;
        case 'f': adv(); out = '\f'; return true;
        case 'n': adv(); out = '\n'; return true;
        case 'r': adv(); out = '\r'; return true;
        case 't': adv(); out = '\t'; return true;
        case 'u': {
            adv();
            uint64_t v = 0;
            for (int i = 0; i < 4; ++i) {
                uint64_t d;
                if (!hexDigitValue(pk(), d)) {
                    error("\\u must be followed by 4 hex digits in the range 0000-00FF");
                    return false;
                }
                adv();
                v = (v << 4) | d;
            }
            if (v > 0xff) {
                error("\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range");
                return false;
            }
            out = static_cast<char>(v);
            return true;
        }
        default: return false;
        }
    }
    if (isPrintable(c)) {
        adv();
        out = static_cast<char>(c);
        return true;
    }
    return false;
}

bool JSONReader::readChars(std::string& text) {
    bool first = true;
    for (;;) {
        if (!first && pk() == '"')
            return true;
        // Runs of plain characters straight from the window.
        if (cur_ != lim_) {
            const char* p = cur_;
            while (p != lim_) {
                unsigned char ch = static_cast<unsigned char>(*p);
                if (ch < 0x20 || ch > 0x7e || ch == '"' || ch == '\\')
                    break;
                ++p;
            }
            if (p != cur_) {
                text.append(cur_, p);
                cur_ = p;
                first = false;
                continue;
            }
        }
        // A character that cannot be read fails the string, also after a prefix.
        char c;
        if (!readChar(c))
            return false;
        text += c;
        first = false;
    }
}

inline bool JSONReader::readKeyStep(std::string& key, bool named) {
    if (!readString(key))
        return false;
    skipWhitespace();
    if (pk() != ':') {
        // A pull walk tries no other alternative here that would leave a message.
        if (named)
            error("Invalid pair, expecting ':'");
        return false;
    }
    adv();
    skipWhitespace();
    return true;
}

bool JSONReader::readPair(std::string& key, JSONValue& value) {
    if (!readKeyStep(key, false))
        return false;
    if (!readValue(value)) {
        error("Invalid pair");
        return false;
    }
    return true;
}

inline bool JSONReader::beginObjectStep(bool& more) {
    if (pk() != '{')
        return false;
    if (!enter())
        return false;
    adv();
    skipWhitespace();
    more = pk() != '}';
    if (!more) {
        adv();
        leave();
    }
    return true;
}

inline bool JSONReader::nextMemberStep(bool& more, bool named) {
    skipWhitespace();
    if (pk() == ',') {
        adv();
        skipWhitespace();
        more = true;
        return true;
    }
    if (pk() != '}') {
        if (named)
            error("Invalid object, expecting ',' or '}'");
        leave();
        return false;
    }
    adv();
    leave();
    more = false;
    return true;
}

bool JSONReader::readObject(JSONValue& dest) {
    if (pk() != '{')
        return false;
    if (!enter())
        return false;
    adv();
    skipWhitespace();
    bool ok;
    if (pk() == '}') {
        adv();
        ok = true;
    } else {
        ok = readMembers(dest);
        if (ok) {
            skipWhitespace();
            if (pk() == '}')
                adv();
            else
                ok = false;
        }
    }
    leave();
    return ok;
}

bool JSONReader::readMembers(JSONValue& dest) {
    for (bool first = true;; first = false) {
        std::string key;
        JSONValue value;
        if (!readPair(key, value)) {
            if (!first)
                error("Invalid object, expecting another member after ','");
            return false;
        }
        // Keys that arrive in order cannot repeat: only the others are looked up, once, by
        // the insert that refuses a key already there.
        if (refuseRepeatedKeys_ && dest.isObject() && dest.objectSize() != 0 &&
            !(std::prev(dest.objectEnd())->first < key)) {
            if (!dest.insert(key, std::move(value)).second) {
                error(("Repeated key '" + key + "'").c_str());
                return false;
            }
        } else {
            dest.insertOrAssign(std::move(key), std::move(value)); // a repeated key replaces
        }
        skipWhitespace();
        if (pk() != ',')
            return true;
        adv();
        skipWhitespace();
    }
}

bool JSONReader::readKey(std::string& key) { return readKeyStep(key, true); }
bool JSONReader::beginObject(bool& more) { return beginObjectStep(more); }
bool JSONReader::nextMember(bool& more) { return nextMemberStep(more, true); }

bool JSONReader::readArray(JSONValue& dest) {
    if (pk() != '[')
        return false;
    if (!enter())
        return false;
    adv();
    skipWhitespace();
    bool ok;
    if (pk() == ']') {
        adv();
        ok = true;
    } else {
        ok = readElements(dest);
        if (ok) {
            skipWhitespace();
            if (pk() == ']')
                adv();
            else
                ok = false;
        }
    }
    leave();
    return ok;
}

bool JSONReader::readElements(JSONValue& dest) {
    for (bool first = true;; first = false) {
        // A ',' right before the closing ']' ends the list (after the attempt that logs
        // its messages); any other element that fails to read fails the array.
        if (!first && pk() == ']') {
            JSONValue none;
            readValue(none);
            return true;
        }
        JSONValue element;
        if (!readValue(element))
            return false;
        dest.pushBack(std::move(element));
        skipWhitespace();
        if (pk() != ',')
            return true;
        adv();
        skipWhitespace();
    }
}

bool JSONReader::readHexDigits(uint64_t& value) {
    uint64_t d;
    if (!hexDigitValue(pk(), d))
        return false;
    value = 0;
    while (hexDigitValue(pk(), d)) {
        value = (value << 4) | d;
        adv();
    }
    return true;
}

bool JSONReader::readDecimalDigits(uint64_t& value) {
    if (!isNonZero(pk()))
        return false;
    value = 0;
    while (isDigit(pk())) {
        value = value * 10 + static_cast<uint64_t>(pk() - '0');
        adv();
    }
    return true;
}

bool JSONReader::skipWhitespace() {
    if (cur_ != lim_) {
        while (cur_ != lim_ && isWhite(static_cast<unsigned char>(*cur_)))
            ++cur_;
        if (cur_ != lim_)
            return true;
    }
    while (isWhite(pk()))
        adv();
    return true;
}

bool JSONReader::acceptWhitespace() {
    if (!isWhite(pk()))
        return false;
    adv();
    return true;
}

bool JSONReader::acceptChar(char c) {
    if (pk() != static_cast<unsigned char>(c))
        return false;
    adv();
    return true;
}
bool JSONReader::acceptChar(char c, char& out) {
    if (!acceptChar(c))
        return false;
    out = c;
    return true;
}
bool JSONReader::acceptOneOf(const char* set) {
    char ignored;
    return acceptOneOf(set, ignored);
}
bool JSONReader::acceptOneOf(const char* set, char& out) {
    int c = pk();
    if (c <= 0 || !std::strchr(set, c))
        return false;
    adv();
    out = static_cast<char>(c);
    return true;
}
bool JSONReader::acceptString(const char* text) {
    for (const char* p = text; *p; ++p)
        if (!acceptChar(*p))
            return false;
    return true;
}
bool JSONReader::acceptDigit(char& out) {
    int c = pk();
    if (!isDigit(c))
        return false;
    adv();
    out = static_cast<char>(c);
    return true;
}
bool JSONReader::acceptNonZeroDigit(char& out) {
    int c = pk();
    if (!isNonZero(c))
        return false;
    adv();
    out = static_cast<char>(c);
    return true;
}
bool JSONReader::acceptHexDigit(char& out) {
    int c = pk();
    uint64_t d;
    if (!hexDigitValue(c, d))
        return false;
    adv();
    out = static_cast<char>(c);
    return true;
}

bool JSONReader::hexDigitValue(int c, uint64_t& value) {
    if (c >= '0' && c <= '9')
        value = static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
        value = static_cast<uint64_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        value = static_cast<uint64_t>(c - 'A' + 10);
    else
        return false;
    return true;
}

// ---- in-memory text ----

namespace {
// Moves a line and column over the characters [from, to).
void countPosition(const char* from, const char* to, uint32_t& line, uint32_t& column) {
    for (const char* p = from; p != to; ++p) {
        if (*p == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
}
} // namespace

JSONStringReader::JSONStringReader(const char* text) : JSONStringReader(text, text ? std::strlen(text) : 0) {}

JSONStringReader::JSONStringReader(const char* data, std::size_t length) : begin_(data ? data : ""), counted_(begin_) {
    cur_ = begin_;
    lim_ = begin_ + (data ? length : 0);
}

void JSONStringReader::count() const {
    // Counted on from the last place asked for: every value read logs, so a rescan from the
    // start would make a long text quadratic. A cursor moved back is counted again.
    if (cur_ < counted_) {
        counted_ = begin_;
        line_ = column_ = 0;
    }
    countPosition(counted_, cur_, line_, column_);
    counted_ = cur_;
}

uint32_t JSONStringReader::line() const {
    count();
    return line_;
}

uint32_t JSONStringReader::column() const {
    count();
    return column_;
}

void JSONStringReader::error(const char* message) { logError(message, line(), column()); }

// ---- stream ----

namespace {
// The get area of any stream buffer, reached through the protected members every buffer has.
struct GetArea : std::streambuf {
    static char* next(std::streambuf& b) { return (b.*&GetArea::gptr)(); }
    static char* end(std::streambuf& b) { return (b.*&GetArea::egptr)(); }
    static void bump(std::streambuf& b, int n) { (b.*&GetArea::gbump)(n); }
};
} // namespace

void JSONStreamReader::count() const {
    countPosition(counted_, cur_, line_, column_);
    counted_ = cur_;
}

uint32_t JSONStreamReader::line() const {
    count();
    return line_;
}

uint32_t JSONStreamReader::column() const {
    count();
    return column_;
}

void JSONStreamReader::settle() {
    count();
    if (buffer_ && cur_ != windowBegin_)
        GetArea::bump(*buffer_, int(cur_ - windowBegin_));
    cur_ = lim_ = windowBegin_ = counted_ = nullptr;
}

int JSONStreamReader::refill() {
    settle();
    const int c = buffer_ ? buffer_->sgetc() : std::char_traits<char>::eof();
    if (c == std::char_traits<char>::eof()) {
        if (buffer_) {
            buffer_ = nullptr;
            stream_.setstate(std::ios::eofbit);
        }
        return kEnd;
    }
    char* next = GetArea::next(*buffer_);
    char* end = GetArea::end(*buffer_);
    if (next && next != end) {
        cur_ = windowBegin_ = counted_ = next;
        lim_ = end;
    }
    return static_cast<unsigned char>(c);
}

void JSONStreamReader::advance() {
    if (cur_ != lim_) {
        ++cur_;
        return;
    }
    if (refill() == kEnd)
        return;
    if (cur_ != lim_) {
        ++cur_;
        return;
    }
    // No get area: one character at a time.
    if (buffer_->sbumpc() == '\n') {
        ++line_;
        column_ = 0;
    } else {
        ++column_;
    }
}

int JSONStreamReader::get() {
    int c = peek();
    advance();
    return c;
}

void JSONStreamReader::error(const char* message) { logError(message, line(), column()); }

} // namespace mfw
