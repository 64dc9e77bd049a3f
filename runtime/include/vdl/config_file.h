// The reader of parameter configuration files (-f): one "instance.parameter=value" a line,
// blanks around both sides ignored, '#' starts a comment, a pair of equal quotes around the
// whole value removed.
#pragma once

#include <functional>
#include <istream>
#include <string>

namespace vdl {

// Calls `set(name, value)` for each setting in `in` and `refuse(line number, reason)` for each
// line that is refused ("Missing '='", "Missing lvalue", "Could not set parameter 'NAME'" when
// set answers false). True when no line was refused.
bool readConfigurationLines(std::istream& in, const std::function<bool(const std::string&, const std::string&)>& set,
                            const std::function<void(unsigned, const std::string&)>& refuse);

} // namespace vdl
