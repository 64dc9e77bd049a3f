// Parameter references in property texts: "$name", "${name}" and "$$" (a literal "$").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mfw/parameters.h"

// One reference that could not be resolved.
struct SubstitutionError {
    std::string text;  // the unknown name, the unterminated rest, or empty
    uint64_t position; // offset in the input text, before any replacement
};

// Replaces every reference from `start` on by the parameter's value; inserted values are not
// scanned again. Unresolved references stay and are appended to `errors`; a trailing "$", a
// trailing "${" and an unclosed "${" end the scan.
std::string substituteParameters(std::string text, const mfw::Params& params,
                                 std::vector<SubstitutionError>& errors, size_t start = 0,
                                 size_t end = std::string::npos);
