#include "dbgsrv/text_utils.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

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
    char* end = nullptr;
    errno = 0;
    const long long i = std::strtoll(t.c_str(), &end, 0);
    // An integer beyond 64 bits is still a number, and not zero.
    if (end && *end == '\0') return errno == ERANGE || i != 0;
    const double d = std::strtod(t.c_str(), &end);
    if (end && *end == '\0') return d < 0 || d > 0;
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

} // namespace oniv
