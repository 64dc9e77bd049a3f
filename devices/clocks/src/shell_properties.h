// The property values of this family's types.
#pragma once

#include "gen/component_shell.h"

namespace clocks {

inline gen::ShellProperties properties(const char* type, const char* category, const char* description,
                                       const char* version = "unreleased") {
    gen::ShellProperties p;
    p.componentName = type;
    p.componentType = category;
    p.description = description;
    p.version = version;
    return p;
}

} // namespace clocks
