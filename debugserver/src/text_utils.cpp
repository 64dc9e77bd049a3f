#include "dbgsrv/text_utils.h"

#include <cstdio>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace oniv {

bool parseBoolText(const std::string& text, bool& error) {
    error = false;
    static const char kBlank[] = " \t\n\r\v";
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string::npos) {
        error = true;
        return false;
    }
    std::string t = text.substr(first, text.find_last_not_of(kBlank) - first + 1);
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* w : {"true", "t", "yes", "y", "enable", "enabled"})
        if (t == w) return true;
    for (const char* w : {"false", "f", "no", "n", "disable", "disabled"})
        if (t == w) return false;
    // A number must take the whole text: a zero byte inside it does not end the text.
    const char* const whole = t.c_str() + t.size();
    char* end = nullptr;
    errno = 0;
    const long long i = std::strtoll(t.c_str(), &end, 0);
    // An integer beyond 64 bits is still a number, and not zero.
    if (end == whole) return errno == ERANGE || i != 0;
    const double d = std::strtod(t.c_str(), &end);
    if (end == whole) return d < 0 || d > 0;
    error = true;
    return false;
}

bool nameMatchesPrefix(const std::string& name, const std::string& prefix) {
    if (prefix.empty()) return true;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    return name.size() == prefix.size() || name[prefix.size()] == '.';
}

uint64_t getEnvU64(const char* name, uint64_t defaultValue) {
    const char* v = std::getenv(name);
    if (!v) return defaultValue;
    return std::strtoull(v, nullptr, 0);
}

namespace {
const char kBlanks[] = " \t\n\r\v";
char lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }
} // namespace

void splitString(std::vector<std::string>& out, const std::string& text, char separator, int maxSplits, bool trim) {
    out.clear();
    if (text.empty()) return;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (maxSplits > 0 && out.size() == size_t(maxSplits)) at = std::string::npos; // the rest is one field
        std::string field = text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (trim) {
            const size_t first = field.find_first_not_of(kBlanks);
            field = first == std::string::npos ? std::string() : field.substr(first, field.find_last_not_of(kBlanks) - first + 1);
        }
        out.push_back(std::move(field));
        if (at == std::string::npos) return;
        start = at + 1;
    }
}

std::string makeIdentifier(const std::string& text) {
    std::string out;
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0]))) out += '_';
    for (char c : text) out += (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) ? c : '_';
    return out;
}

uint64_t getProcessId() { return uint64_t(::getpid()); }

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool startsWithIgnoreCase(const std::string& text, const std::string& prefix) {
    return prefix.size() <= text.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::string formatU64(uint64_t value, const char* format) {
    char buf[80];
    std::snprintf(buf, sizeof buf, format, static_cast<unsigned long long>(value));
    return buf;
}

} // namespace oniv
