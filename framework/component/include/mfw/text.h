// Text helpers shared by the framework, the front end and the models. Character classes are
// those of the "C" locale applied to bytes read as unsigned. Only trim and toForwardSlashes
// change their argument; fileExists asks the file system; everything else is pure.
#pragma once

#include <cstdarg>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mfw {

// "1" or, ignoring case, t/y/yes/on/true -> true; "0" or f/n/no/off/false -> false. Anything
// else (also surrounding blanks) gives false and sets *error; a recognised word clears it.
bool parseBool(const std::string& text, bool* error = nullptr);
std::string boolToString(bool value); // "true" / "false"

// Integer reader. Base 0: leading blanks, optional sign, 0x -> 16, 0b -> 2, leading 0 -> 8,
// else 10. In base 10 one size letter k/m/g/t/p (either case) multiplies by 2^10..2^50.
// *end receives the position after what was read. The value wraps modulo 2^64 unnoticed.
int64_t parseInteger(const char* text, const char** end = nullptr, int base = 0);

// printf-style formatting of one value. With `star` other than INT_MAX it is passed before
// the value (for "*" widths or precisions). Any length of output is returned whole.
std::string formatNumber(unsigned int value, const char* format, int star = INT_MAX);
std::string formatNumber(long value, const char* format, int star = INT_MAX);
std::string formatNumber(unsigned long value, const char* format, int star = INT_MAX);
std::string formatNumber(long long value, const char* format, int star = INT_MAX);
std::string formatNumber(double value, const char* format, int star = INT_MAX);

// printf into a string (any length).
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatString(const char* format, va_list args);

// Replaces every non-overlapping occurrence; returns how many. An empty pattern does nothing.
unsigned replaceAll(std::string& text, const std::string& pattern, const std::string& replacement);

// C escaping of every byte. With `guard`, "@" and "??" are escaped numerically as well.
std::string escapeString(const std::string& text, bool guard);
std::string escapeChar(unsigned char c, unsigned char next, bool guard);
std::string quoteChar(unsigned char c, char quote);
std::string quoteEscaped(const std::string& text, char quote);
std::string unescape(const std::string& text);
// Strips one pair of matching quotes ("", '' or ``) from a text of two bytes or more.
std::string unquote(const std::string& text);
// Doubles backslashes, escapes double quotes, encloses in double quotes.
std::string quoteString(const std::string& text);
bool isIdentifier(const char* text);
// The same rule, as the hierarchy file's device names use it.
bool isCIdentifier(const char* text);
std::string quoteIfNeeded(const std::string& text);

std::string joinStrings(const std::vector<std::string>& list, const std::string& separator,
                        bool quote = false);
// Splits at `delimiter` outside '...' and "..." sections; a trailing delimiter yields a final
// empty piece; an empty text yields no pieces.
std::vector<std::string> splitString(const std::string& text, char delimiter, bool trim = false,
                                     bool unquote = false);

void trim(std::string& text); // in place; isspace on both ends
std::string toLower(const std::string& text);
std::string toUpper(const std::string& text);
bool startsWith(const char* text, const char* prefix);
bool endsWith(const char* text, const char* suffix);
std::string commonPrefix(const std::string& a, const std::string& b);
std::string commonSuffix(const std::string& a, const std::string& b);
void toForwardSlashes(std::string& text); // in place
const char* baseName(const char* path);   // points into path
bool fileExists(const char* path);

} // namespace mfw

namespace qzs {

// A growable text buffer for printf-style formatting, starting with 256 bytes of room.
class FsPrintfHelper {
public:
    // Growing stops before the free room would reach this; longer text is cut.
    static constexpr std::size_t kRoomLimit = 0x440000;

    FsPrintfHelper() : buffer_(256, '\0') {}
    virtual ~FsPrintfHelper() = default;
    FsPrintfHelper(const FsPrintfHelper&) = delete;
    FsPrintfHelper& operator=(const FsPrintfHelper&) = delete;

    void reset() { used_ = 0; }
    // Appends the formatted text and returns the whole text.
    std::string appendFormat(const char* format, va_list args);
    std::size_t room() const { return buffer_.size() - used_; }

private:
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

} // namespace qzs
