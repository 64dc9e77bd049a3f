/*
 * Reads a boolean setting by its text: empty, "0" and "false" in any case are false, everything
 * else is true.
 */
#include "mfw/parameter_lookup.h"

#include <cctype>

bool getBoolParameterByName(const mfw::Params& parameters, const std::string& name, bool& result) {
    const ParameterEntry entry(parameters, name);
    if (!entry.present()) return false;
    const std::string& text = entry.text();
    std::string lower(text);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    result = !(text.empty() || text == "0" || lower == "false");
    return true;
}

// The lookup leaves result untouched when the name is missing, so the fallback survives.
bool getBoolParameterOr(const mfw::Params& parameters, const std::string& name, bool fallback) {
    bool result = fallback;
    getBoolParameterByName(parameters, name, result);
    return result;
}
