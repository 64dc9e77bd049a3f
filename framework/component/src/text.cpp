/*
 * Parses, formats, escapes, quotes, splits and compares text, mostly on bytes and without throwing
 * errors of its own. Formatting runs through vformat(), which sizes its result by what vsnprintf
 * reports. escapeString() and unescape() are inverses, with escapeChar() choosing the form for
 * each byte from the byte that follows it. Character tests go through the C library and so follow
 * the current C locale. The printf helper at the end differs in keeping state: it gathers
 * successive pieces in one growing buffer.
 */
#include "mfw/text.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace mfw {

namespace {

// The <cctype> functions are undefined for negative values other than EOF, which a plain char
// above 127 can be.
inline unsigned char u(char c) { return static_cast<unsigned char>(c); }

// Letters count on past hex, up to 35 for z; callers compare the result with their base.
int digitValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

std::string vformat(const char* format, va_list args) {
    char small[128];
    va_list copy;
    // vsnprintf consumes its argument list, so the first try works on a copy and leaves args for a
    // second. A result of 127 characters fits in small with its terminator; one of 128 is
    // formatted again into 129 bytes and then cut to 128.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&out[0], out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

template <typename T>
std::string formatOne(T value, const char* format, int star) {
    // INT_MAX stands for no star argument. Any other value is passed ahead of the number to fill a
    // '*' width or precision, so the format must contain exactly one in that case.
    if (star == INT_MAX)
        return formatString(format, value);
    return formatString(format, star, value);
}

} // namespace

// Words match in any case, but nothing is trimmed, so " yes" is unknown. Unknown text returns
// false and sets *error to true; error may be null, and then unknown and false look the same.
bool parseBool(const std::string& text, bool* error) {
    static const char* const trueWords[] = {"t", "y", "yes", "on", "true"};
    static const char* const falseWords[] = {"f", "n", "no", "off", "false"};
    const std::string lower = toLower(text);
    bool result = false;
    bool known = false;
    if (text == "1") {
        result = known = true;
    } else {
        for (const char* w : trueWords)
            if (lower == w)
                result = known = true;
    }
    if (!known) {
        if (text == "0")
            known = true;
        else
            for (const char* w : falseWords)
                if (lower == w)
                    known = true;
    }
    if (error)
        *error = !known;
    return known && result;
}

std::string boolToString(bool value) { return value ? "true" : "false"; }

// Accepts leading whitespace, a sign, a base prefix and, in base 10, a size suffix: "4k" gives
// 4096 and "-0x10" with base 0 gives -16. Values too large wrap modulo 2^64 without a report. *end
// is set to the first unread character, which is past any whitespace, sign or prefix even when no
// digit follows.
int64_t parseInteger(const char* text, const char** end, int base) {
    const char* p = text;
    while (std::isspace(u(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (base == 0) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p += 2;
        } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
            base = 2;
            p += 2;
        } else if (p[0] == '0') {
            // The zero is not skipped, so a lone "0" still counts as a digit read.
            base = 8;
        } else {
            base = 10;
        }
    } else if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
    } else if (base == 2 && p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        p += 2;
    }
    uint64_t value = 0;
    const char* digits = p;
    // Any base is used as given: base 1 reads its one digit 0, a base above 36 every letter.
    for (int d; (d = digitValue(u(*p))) >= 0 && d < base; ++p) {
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    // Suffixes are limited to base 10, and need at least one digit before them. With base 0, "0k"
    // was taken as octal, so its k stays unread.
    if (p != digits && base == 10) {
        int shift = 0;
        switch (*p) {
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        case 't': case 'T': shift = 40; break;
        case 'p': case 'P': shift = 50; break;
        default: break;
        }
        if (shift) {
            value <<= shift;
            ++p;
        }
    }
    if (end)
        *end = p;
    // Negated while unsigned, where wrapping is defined, so the most negative 64-bit value can be
    // produced too.
    if (negative)
        value = 0 - value;
    return static_cast<int64_t>(value);
}

std::string vformatString(const char* format, va_list args) {
    return vformat(format, args);
}

std::string formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformat(format, args);
    va_end(args);
    return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// The format is used as given, so its conversion must suit the overload's type, such as %u here
// and %lu for unsigned long.
std::string formatNumber(unsigned int value, const char* format, int star) {
    return formatOne(value, format, star);
}
std::string formatNumber(long value, const char* format, int star) {
    return formatOne(value, format, star);
}
std::string formatNumber(unsigned long value, const char* format, int star) {
    return formatOne(value, format, star);
}
std::string formatNumber(long long value, const char* format, int star) {
    return formatOne(value, format, star);
}
std::string formatNumber(double value, const char* format, int star) {
    return formatOne(value, format, star);
}
#pragma GCC diagnostic pop

unsigned replaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
    // An empty pattern would match at every position without moving on.
    if (pattern.empty())
        return 0;
    std::string out;
    unsigned count = 0;
    size_t from = 0;
    // The search resumes after the match in the source text, so inserted text is never searched
    // again. Replacing "a" with "aa" ends, and "aaa" with "aa" replaced by "b" gives "ba" and a
    // count of 1.
    for (size_t at; (at = text.find(pattern, from)) != std::string::npos; from = at + pattern.size()) {
        out.append(text, from, at - from);
        out += replacement;
        ++count;
    }
    if (count == 0)
        return 0;
    out.append(text, from, std::string::npos);
    text.swap(out);
    return count;
}

// Returns c as it would be written in a C literal. With guard set, '@' and the first of two
// question marks are written as numbers, which keeps trigraphs from forming.
std::string escapeChar(unsigned char c, unsigned char next, bool guard) {
    bool numeric = false;
    if (std::isprint(c)) {
        if (guard && (c == '@' || (c == '?' && next == '?')))
            numeric = true;
        else if (c == '\'')
            return "\\'";
        else if (c == '\\')
            return "\\\\";
        else if (c == '"')
            return "\\042";
        else
            return std::string(1, static_cast<char>(c));
    }
    if (!numeric) {
        switch (c) {
        case 7: return "\\a";
        case 8: return "\\b";
        case 9: return "\\t";
        case 10: return "\\n";
        case 11: return "\\v";
        case 13: return "\\r";
        default: break;
        }
    }
    char buf[8];
    // A C \x escape takes in every hex digit after it, while octal stops at three. Byte 1 before
    // 'A' therefore becomes \001, and before 'z' it becomes \x01.
    if (std::isxdigit(next))
        std::snprintf(buf, sizeof buf, "\\%03o", c);
    else
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
    return buf;
}

std::string escapeString(const std::string& text, bool guard) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The last byte gets 0 as its successor, which is no hex digit, so the \x form may be
        // used.
        unsigned char next = i + 1 < text.size() ? u(text[i + 1]) : 0;
        out += escapeChar(u(text[i]), next, guard);
    }
    return out;
}

std::string quoteChar(unsigned char c, char quote) {
    return std::string(1, quote) + escapeChar(c, 0, false) + std::string(1, quote);
}

std::string quoteEscaped(const std::string& text, char quote) {
    return std::string(1, quote) + escapeString(text, false) + std::string(1, quote);
}

std::string unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= n)
            break; // a trailing backslash is dropped
        char e = text[++i];
        if (e >= '0' && e <= '7') {
            unsigned v = 0;
            size_t k = 0;
            for (; k < 3 && i + k < n && text[i + k] >= '0' && text[i + k] <= '7'; ++k)
                v = v * 8 + static_cast<unsigned>(text[i + k] - '0');
            // The first digit is text[i] itself, so this stops on the last digit and the loop's
            // ++i steps past it. "\101" gives 65, and "\777" is 511, masked to 255.
            i += k - 1;
            out += static_cast<char>(v & 0xFF);
            continue;
        }
        switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'x': {
            unsigned v = 0;
            size_t k = 0;
            // Reads two hex digits at most, unlike a C compiler: "\x414" gives 'A' followed by
            // '4'. With no digits the result is a zero byte.
            for (; k < 2 && i + 1 + k < n && std::isxdigit(u(text[i + 1 + k])); ++k)
                v = v * 16 + static_cast<unsigned>(digitValue(u(text[i + 1 + k])));
            i += k;
            out += static_cast<char>(v);
            break;
        }
        default: out += e; break;
        }
    }
    return out;
}

// Strips one matching outer pair and leaves escapes inside as they are. A single quote character
// on its own is returned unchanged.
std::string unquote(const std::string& text) {
    if (text.size() >= 2) {
        char q = text.front();
        if ((q == '"' || q == '\'' || q == '`') && text.back() == q)
            return text.substr(1, text.size() - 2);
    }
    return text;
}

std::string quoteString(const std::string& text) {
    std::string s = text;
    // Backslashes go first; the other way round, those added before the quotes would be doubled as
    // well.
    replaceAll(s, "\\", "\\\\");
    replaceAll(s, "\"", "\\\"");
    return "\"" + s + "\"";
}

bool isIdentifier(const char* text) {
    if (!text || !*text)
        return false;
    if (!(std::isalpha(u(*text)) || *text == '_'))
        return false;
    for (const char* p = text + 1; *p; ++p)
        if (!(std::isalnum(u(*p)) || *p == '_'))
            return false;
    return true;
}

bool isCIdentifier(const char* text) { return isIdentifier(text); }

// Empty text is not an identifier, so it comes out as a visible pair of quotes.
std::string quoteIfNeeded(const std::string& text) {
    return isIdentifier(text.c_str()) ? text : quoteString(text);
}

std::string joinStrings(const std::vector<std::string>& list, const std::string& separator,
                        bool quote) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i)
            out += separator;
        out += quote ? quoteIfNeeded(list[i]) : list[i];
    }
    return out;
}

// Delimiters inside single or double quotes do not split, even when the quote opens in mid-piece.
// Empty text gives no pieces, but "a," gives "a" and an empty one.
std::vector<std::string> splitString(const std::string& text, char delimiter, bool doTrim,
                                     bool doUnquote) {
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    const size_t n = text.size();
    size_t start = 0;
    for (;;) {
        size_t i = start;
        while (i < n && text[i] != delimiter) {
            char q = text[i];
            if (q == '\'' || q == '"') {
                ++i;
                while (i < n && text[i] != q) {
                    // Steps over an escaped character so that \" does not close the quote. An
                    // unclosed quote runs to the end of the text.
                    if (text[i] == '\\' && i + 1 < n)
                        ++i;
                    ++i;
                }
                if (i < n)
                    ++i; // closing quote
                // Goes back to the delimiter test, since the character after the closing quote may
                // be one.
                continue;
            }
            ++i;
        }
        std::string piece = text.substr(start, i - start);
        // Trimming comes first so that the quotes end up outermost; blanks inside them survive.
        if (doTrim)
            trim(piece);
        if (doUnquote)
            piece = unquote(piece);
        pieces.push_back(std::move(piece));
        if (i >= n)
            break;
        start = i + 1;
    }
    return pieces;
}

void trim(std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(u(text[b])))
        ++b;
    while (e > b && std::isspace(u(text[e - 1])))
        --e;
    text = text.substr(b, e - b);
}

std::string toLower(const std::string& text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(u(c)));
    return out;
}

std::string toUpper(const std::string& text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(u(c)));
    return out;
}

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool endsWith(const char* text, const char* suffix) {
    size_t t = std::strlen(text), s = std::strlen(suffix);
    return t >= s && std::memcmp(text + t - s, suffix, s) == 0;
}

std::string commonPrefix(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return a.substr(0, i);
}

// Can overlap with commonPrefix(): for "aa" and "a" both return "a", so a caller stripping both
// must allow for it.
std::string commonSuffix(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[a.size() - 1 - i] == b[b.size() - 1 - i])
        ++i;
    return a.substr(a.size() - i);
}

void toForwardSlashes(std::string& text) { replaceAll(text, "\\", "/"); }

// A backslash counts as a separator only when the path has no '/', so "a/b\c" yields "b\c". The
// result points into path and is valid only as long as it is.
const char* baseName(const char* path) {
    if (const char* s = std::strrchr(path, '/'))
        return s + 1;
    if (const char* s = std::strrchr(path, '\\'))
        return s + 1;
    return path;
}

// True for anything stat() can reach, directories included.
bool fileExists(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

} // namespace mfw

namespace qzs {

// Appends to the text from earlier calls and returns all of it, not just the new piece. used_
// leaves out the terminator, so the next call overwrites it. A formatting error leaves the text as
// it was.
std::string FsPrintfHelper::appendFormat(const char* format, va_list args) {
    for (;;) {
        const std::size_t room = buffer_.size() - used_;
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(buffer_.data() + used_, room, format, copy);
        va_end(copy);
        if (n < 0) break;
        const std::size_t needed = static_cast<std::size_t>(n) + 1;
        if (needed <= room) {
            used_ += static_cast<std::size_t>(n);
            break;
        }
        if (4 * needed >= kRoomLimit) {
            // Kept as far as it fitted.
            if (room > 0) used_ += room - 1;
            break;
        }
        // Growing to four times the need makes the next try fit and spares later calls a resize.
        // For 10 characters, needed is 11 and 44 bytes follow the used part.
        buffer_.resize(used_ + 4 * needed);
    }
    return std::string(buffer_.data(), used_);
}

} // namespace qzs
