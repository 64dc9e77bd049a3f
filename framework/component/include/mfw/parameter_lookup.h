// Looking up an instantiation parameter to learn whether it was given.
#pragma once

#include "mfw/parameters.h"

#include <string>

// True when `name` is in the map; then `result` is false for "0", an empty text or "false" in
// any case, and true for every other text ("no", "off" and "2" included). Absent: `result`
// is left as it was, so the caller can apply its default.
bool getBoolParameterByName(const mfw::Params& parameters, const std::string& name, bool& result);
// The named parameter read by the same rule, or `fallback` when it is not given.
bool getBoolParameterOr(const mfw::Params& parameters, const std::string& name, bool fallback);
