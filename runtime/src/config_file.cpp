#include "vdl/config_file.h"

namespace vdl {

namespace {

const char* const kBlanks = " \t\r\n\f\v";

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// Only a pair of equal quotes around the whole value is removed; quotes inside
// a value are part of it.
std::string unquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

bool readConfigurationLines(std::istream& in, const std::function<bool(const std::string&, const std::string&)>& set,
                            const std::function<void(unsigned, const std::string&)>& refuse) {
    bool ok = true;
    std::string line;
    unsigned number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = trim(line);
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line = trim(line.substr(0, hash));
        if (line.empty())
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            refuse(number, "Missing '='");
            ok = false;
            continue;
        }
        const std::string name = trim(line.substr(0, eq));
        if (name.empty()) {
            refuse(number, "Missing lvalue");
            ok = false;
            continue;
        }
        const std::string value = unquote(trim(line.substr(eq + 1)));
        if (!set(name, value)) {
            refuse(number, "Could not set parameter '" + name + "'");
            ok = false;
        }
    }
    return ok;
}

} // namespace vdl
