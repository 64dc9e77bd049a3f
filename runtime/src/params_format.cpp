#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vdl/vdl_params.h"

namespace vdl {

namespace {

std::string padRight(std::string s, size_t width)
{
    if (s.size() < width)
        s.append(width - s.size(), ' ');
    return s;
}

const char* typeWord(int type)
{
    switch (type) {
    case 0: return "(invalid)";
    case 1: return "string";
    case 2: return "bool";
    case 3: return "int";
    default: return "(error)";
    }
}

} // namespace

bool convert_parameter_integer(const std::string& text, unsigned bits, bool isSigned,
                               uint64_t& value)
{
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s, &end, 0);
    if (errno != 0 || end == s || *end != '\0')
        return false;
    const uint64_t u = v;
    switch (bits) {
    case 16:
        if (isSigned ? (u + 32768u > 65535u) : (u > 65535u))
            return false;
        break;
    case 32:
        if (isSigned ? (u + 2147483648ull > 4294967295ull) : (u > 4294967295ull))
            return false;
        break;
    default:
        break;
    }
    value = u;
    return true;
}

void write_parameter_listing(std::ostream& out, const std::vector<ParameterDescription>& infos,
                             const std::map<std::string, std::string>& values)
{
    std::map<std::string, const ParameterDescription*> sorted;
    for (const auto& info : infos)
        sorted.emplace(info.name, &info);   // first one wins

    const std::string dashes = "#" + std::string(78, '-') + "\n";
    out << "# Parameters:\n"
        << "# instance.parameter=value       #(type, mode) default = 'def value' : description : [min..max]\n"
        << dashes;
    for (const auto& [name, info] : sorted) {
        auto it = values.find(name);
        std::string line = padRight(name + "=" + (it == values.end() ? "" : it->second), 52);
        line += "  # (";
        line += padRight(typeWord(info->type), 6);
        line += ", ";
        line += info->runTime ? "run-time " : "init-time";
        line += ") default = ";
        std::string def;
        if (info->type == 2) {
            def = info->defaultInt != 0 ? "1" : "0";
        } else if (info->type == 3) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "0x%llx",
                          static_cast<unsigned long long>(static_cast<uint64_t>(info->defaultInt)));
            def = buf;
        } else {
            def = info->defaultString;
        }
        line += padRight("'" + def + "'", 8);
        line += " : ";
        line += info->description;
        line += "\n";
        out << line;
    }
    out << dashes;
}

} // namespace vdl
