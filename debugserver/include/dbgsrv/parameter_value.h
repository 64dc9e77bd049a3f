// A parameter value as a user writes it, read by the parameter's description: enumeration
// symbols, text, doubles, and integers of any width in several bases with size suffixes.
#pragma once

#include "dbgsrv/oniv_value.h"
#include "dbgsrv/u64_json_reader.h"

#include <string>
#include <vector>

namespace oniv {

struct ParameterDescription {
    std::string name;
    std::string type; // "string", "numericFp", "numericSigned", else unsigned
    std::vector<ResourceEnumEntry> enums;
};

struct NamedValue {
    std::string name;
    OnivValue value;
};

// 0, or E_invalid_numeric_value with the value left as it was (the name is always set).
// Numbers become packed arrays of words, least significant first.
int32_t parameterValueFromText(NamedValue& out, const std::string& text, const ParameterDescription& description);

} // namespace oniv
