// String helpers shared by the models and the framework: in-place editing, name syntax tests,
// C literals, message layout, splitting, and the token scanner and unsigned-number readers on
// which the small parsers are built.
//
// Strings are byte strings; positions are offsets, std::string::npos meaning "no position"
// (as an end argument: the end of the string). Blanks are space, tab and newline only.
//
// Overlap with mfw/text.h: ReplaceAll, KeepCommonPrefix and IsIdentifier are mfw::replaceAll,
// mfw::commonPrefix and mfw::isIdentifier (IsIdentifier also refuses embedded NULs).
// TrimWhitespace (blanks only, "\r" stays), SplitString (a delimiter set, no quoting),
// StartsWith/EndsWith (byte strings, NULs included) and the unsigned readers (no sign, no size
// letters) keep their own rules, which differ from mfw::trim, mfw::splitString,
// mfw::startsWith/endsWith and mfw::parseInteger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// A C string literal of `text`, quotes included. With `breakLines` every newline also closes
// the literal and reopens it on the next line.
std::string QuoteCString(const std::string& text, bool breakLines = false);
inline std::string quoteText(const std::string& text, bool breakLines = false) {
    return QuoteCString(text, breakLines);
}

// Outcome of a check or parse: ok, and the position where it stopped or failed.
struct ParseResult {
    bool ok;
    size_t position;
    explicit operator bool() const { return ok; }
};

// Result of FindToken.
struct TokenScan {
    size_t start = 0;
    size_t length = 0;
    size_t next = 0;          // next non-blank after the token, or the end argument
    bool endedByBlank = false;
};

// Result of the unsigned readers. On failure `next` is the token's start.
struct UnsignedToken : TokenScan {
    uint64_t value = 0;
    bool ok = false;
    bool overflow = false;
};

bool IsBlank(char c); // space, tab, newline

unsigned ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);
void TrimWhitespace(std::string& text);
// Drops spaces and tabs before every newline and at the end.
void StripLineEndBlanks(std::string& text);
void KeepCommonPrefix(std::string& text, const std::string& other);
bool StartsWith(const std::string& text, const std::string& prefix);
bool EndsWith(const std::string& text, const std::string& suffix);
bool IsIdentifier(const std::string& text); // ASCII letters, digits, "_"; no leading digit
// Identifiers joined by "::" in [begin, end); on failure the offending position.
ParseResult CheckScopedName(const std::string& text, size_t begin = 0, size_t end = std::string::npos);
// The same, optionally followed by one ".member".
ParseResult CheckScopedMemberName(const std::string& text, size_t begin = 0,
                                  size_t end = std::string::npos);
std::string MakeIdentifier(const std::string& text);
// Pieces between any of the delimiter characters; the vector is cleared first unless `append`.
void SplitString(const std::string& text, const std::string& delimiters, bool skipEmpty,
                 std::vector<std::string>& out, bool append = false);

// Next maximal run of non-blank characters in [begin, end).
TokenScan FindToken(const std::string& text, size_t begin = 0, size_t end = std::string::npos);
// A number (strtoull base 0, at most 63 characters) at the front of the next token; trailing
// characters are allowed and `next` points at the first of them. A token must start with a
// digit: signs are refused ("-1" is no number).
UnsignedToken ParseUnsignedPrefix(const std::string& text, size_t begin = 0,
                                  size_t end = std::string::npos);
// Without `allowTrailing` the whole token must be the number (and be under 64 characters).
UnsignedToken ParseUnsignedToken(const std::string& text, size_t begin, size_t end,
                                 bool allowTrailing);
// The next token must be exactly a number; later tokens are not looked at.
std::pair<bool, uint64_t> ParseUnsignedExact(const std::string& text, size_t begin = 0,
                                             size_t end = std::string::npos);

// prefix + text with the prefix repeated after every newline, then a newline.
void PrintPrefixedLines(std::ostream& os, const std::string& text, const std::string& prefix,
                        bool trim = false);
// prefix, text, newline, prefix, `begin` blanks, carets under [begin, end), "--- HERE", newline.
std::ostream& PrintCaretLine(std::ostream& os, const std::string& text, size_t begin,
                             size_t end = std::string::npos, bool trim = false,
                             const std::string& prefix = std::string());
// The RAS configuration reader's name for the same marker.
inline std::ostream& PrintSpanMarker(std::ostream& os, const std::string& text, size_t begin,
                                     size_t end = std::string::npos, bool trim = false,
                                     const std::string& prefix = std::string()) {
    return PrintCaretLine(os, text, begin, end, trim, prefix);
}
// Set bits from 63 down as "63-60, 7, 0"; nothing for 0.
void PrintBitList(std::ostream& os, uint64_t mask);

// The same list fed one bit at a time, from the highest index down.
class BitRangePrinter {
public:
    BitRangePrinter(std::ostream& os, uint32_t bits) : os_(&os), remaining_(bits) {}
    void addBit(bool set);

private:
    static constexpr uint32_t kNoRun = 0x80000000u;
    std::ostream* os_;
    uint32_t remaining_;
    uint32_t runStart_ = kNoRun;
    const char* separator_ = "";
};
