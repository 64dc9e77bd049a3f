#include "vqm/strings.h"

std::string QuoteCString(const std::string& text, bool breakLines) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case 0: out += "\\000"; break;
        case 7: out += "\\a"; break;
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 11: out += "\\v"; break;
        case 12: out += "\\f"; break;
        case 13: out += "\\r"; break;
        case '\n': out += breakLines ? "\\n\"\n\"" : "\\n"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c >= 32 && c <= 126) {
                out += static_cast<char>(c);
            } else {
                out += '\\';
                out += static_cast<char>('0' + c / 64);
                out += static_cast<char>('0' + (c / 8) % 8);
                out += static_cast<char>('0' + c % 8);
            }
        }
    }
    out += '"';
    return out;
}

#include "mfw/text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t npos = std::string::npos;

bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isIdentStart(unsigned char c) { return isLetter(c) || c == '_'; }
bool isIdentChar(unsigned char c) { return isIdentStart(c) || isDigit(c); }

size_t rangeEnd(const std::string& text, size_t end) { return end < text.size() ? end : text.size(); }

// strtoull reads at most this many characters of a token.
constexpr size_t kMaxNumberChars = 63;

} // namespace

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

unsigned ReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
    return mfw::replaceAll(text, search, replacement);
}

void TrimWhitespace(std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    text = text.substr(first, last - first);
}

void StripLineEndBlanks(std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pendingFrom = 0; // start of the current run of spaces and tabs in `out`
    bool inRun = false;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!inRun) {
                pendingFrom = out.size();
                inRun = true;
            }
        } else {
            if (c == '\n' && inRun)
                out.resize(pendingFrom);
            inRun = false;
        }
        out += c;
    }
    if (inRun)
        out.resize(pendingFrom);
    text.swap(out);
}

void KeepCommonPrefix(std::string& text, const std::string& other) { text = mfw::commonPrefix(text, other); }

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsIdentifier(const std::string& text) {
    // mfw::isIdentifier is the one rule; a C string cannot hold a NUL, so refuse those here.
    return text.find('\0') == npos && mfw::isIdentifier(text.c_str());
}

ParseResult CheckScopedName(const std::string& text, size_t begin, size_t end) {
    if (begin >= text.size())
        return {false, end};
    const size_t limit = rangeEnd(text, end);
    size_t i = begin;
    for (;;) {
        if (i >= limit)
            return {false, end}; // nothing after "::"
        if (!isIdentStart(static_cast<unsigned char>(text[i])))
            return {false, i};
        while (i < limit && isIdentChar(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == limit)
            return {true, end};
        if (text[i] != ':' || i + 1 >= limit || text[i + 1] != ':')
            return {false, i};
        i += 2;
    }
}

ParseResult CheckScopedMemberName(const std::string& text, size_t begin, size_t end) {
    ParseResult r = CheckScopedName(text, begin, end);
    if (r.ok || r.position == end || r.position == begin)
        return r;
    const size_t limit = rangeEnd(text, end);
    size_t i = r.position;
    if (text[i] != '.' || (i > 0 && text[i - 1] == ':'))
        return {false, i};
    ++i;
    if (i >= limit)
        return {false, end};
    if (!isIdentStart(static_cast<unsigned char>(text[i])))
        return {false, i};
    for (; i < limit; ++i)
        if (!isIdentChar(static_cast<unsigned char>(text[i])))
            return {false, i};
    return {true, end};
}

std::string MakeIdentifier(const std::string& text) {
    if (text.empty())
        return "_";
    std::string out;
    if (isDigit(static_cast<unsigned char>(text[0])))
        out += '_';
    for (unsigned char c : text)
        out += isIdentChar(c) ? static_cast<char>(c) : '_';
    return out;
}

void SplitString(const std::string& text, const std::string& delimiters, bool skipEmpty,
                 std::vector<std::string>& out, bool append) {
    if (!append)
        out.clear();
    if (text.empty())
        return;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find_first_of(delimiters, from);
        std::string piece = text.substr(from, at == npos ? npos : at - from);
        if (!(skipEmpty && piece.empty()))
            out.push_back(std::move(piece));
        if (at == npos)
            return;
        from = at + 1;
    }
}

TokenScan FindToken(const std::string& text, size_t begin, size_t end) {
    TokenScan r;
    if (begin == npos || begin == end || (begin == 0 && text.empty())) {
        r.start = r.next = end;
        return r;
    }
    const size_t limit = rangeEnd(text, end);
    r.start = begin;
    r.next = end;
    if (begin >= limit)
        return r;
    size_t i = begin;
    while (i < limit && IsBlank(text[i]))
        ++i;
    if (i == limit)
        return r;
    r.start = i;
    while (i < limit && !IsBlank(text[i]))
        ++i;
    r.length = i - r.start;
    if (i == limit)
        return r;
    r.endedByBlank = true;
    while (i < limit && IsBlank(text[i]))
        ++i;
    r.next = i == limit ? end : i;
    return r;
}

namespace {

UnsignedToken readUnsigned(const std::string& text, size_t begin, size_t end, bool allowTrailing) {
    UnsignedToken r;
    static_cast<TokenScan&>(r) = FindToken(text, begin, end);
    if (r.length == 0)
        return r;
    if (!allowTrailing && r.length > kMaxNumberChars) {
        r.next = r.start;
        return r;
    }
    const size_t n = r.length < kMaxNumberChars ? r.length : kMaxNumberChars;
    char buffer[kMaxNumberChars + 1];
    std::memcpy(buffer, text.data() + r.start, n);
    buffer[n] = '\0';
    char* stop = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(buffer, &stop, 0);
    const size_t used = static_cast<size_t>(stop - buffer);
    if (used == 0) {
        r.next = r.start;
        return r;
    }
    if (v == ~0ULL && (errno == ERANGE || errno == EINVAL)) {
        r.next = r.start;
        r.overflow = true;
        return r;
    }
    // A "-" sign converts as strtoull converts it ("-1" is 2^64-1): callers bound the value.
    if (used < r.length) {
        if (!allowTrailing) {
            r.next = r.start;
            return r;
        }
        r.next = r.start + used;
    }
    r.value = v;
    r.ok = true;
    return r;
}

} // namespace

UnsignedToken ParseUnsignedPrefix(const std::string& text, size_t begin, size_t end) {
    return readUnsigned(text, begin, end, true);
}

UnsignedToken ParseUnsignedToken(const std::string& text, size_t begin, size_t end, bool allowTrailing) {
    return readUnsigned(text, begin, end, allowTrailing);
}

std::pair<bool, uint64_t> ParseUnsignedExact(const std::string& text, size_t begin, size_t end) {
    UnsignedToken t = readUnsigned(text, begin, end, false);
    return {t.ok, t.ok ? t.value : 0};
}

void PrintPrefixedLines(std::ostream& os, const std::string& text, const std::string& prefix, bool trim) {
    size_t n = text.size();
    if (trim)
        while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\n'))
            --n;
    std::string out = prefix;
    for (size_t i = 0; i < n; ++i) {
        out += text[i];
        if (text[i] == '\n')
            out += prefix;
    }
    os << out << '\n';
}

std::ostream& PrintCaretLine(std::ostream& os, const std::string& text, size_t begin, size_t end,
                             bool trim, const std::string& prefix) {
    size_t e = (end == npos || end > text.size()) ? text.size() : end;
    // A begin past the text keeps its column; only no position stands for the text's end.
    size_t b = begin == npos ? text.size() : begin;
    if (trim && b < e) {
        size_t tb = b, te = e;
        while (tb < te && text[tb] == ' ')
            ++tb;
        while (te > tb && text[te - 1] == ' ')
            --te;
        if (tb < te) {
            b = tb;
            e = te;
        }
    }
    const size_t carets = e > b ? e - b : 1;
    os << prefix << text << '\n'
       << prefix << std::string(b, ' ') << std::string(carets, '^') << "--- HERE\n";
    return os;
}

void BitRangePrinter::addBit(bool set) {
    if (remaining_ == 0)
        return;
    const uint32_t index = --remaining_;
    auto item = [&](uint32_t high, uint32_t low) {
        *os_ << separator_;
        separator_ = ", ";
        // Bit numbers are decimal whatever base the caller left the stream in.
        if (high == low)
            *os_ << std::to_string(high);
        else
            *os_ << std::to_string(high) + '-' + std::to_string(low);
    };
    if (set) {
        if (runStart_ == kNoRun)
            runStart_ = index;
        if (index == 0) {
            item(runStart_, 0);
            runStart_ = kNoRun;
        }
    } else if (runStart_ != kNoRun) {
        item(runStart_, index + 1);
        runStart_ = kNoRun;
    }
}

void PrintBitList(std::ostream& os, uint64_t mask) {
    BitRangePrinter p(os, 64);
    for (int bit = 63; bit >= 0; --bit)
        p.addBit(((mask >> bit) & 1) != 0);
}
