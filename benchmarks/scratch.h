// Where a benchmark program keeps its files: $TMPDIR when set, else /tmp. The tests run each
// program with a TMPDIR of its own and find it empty afterwards.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

inline std::string scratchDir() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

// A new folder there named from `pattern` (its last six characters XXXXXX), or "".
inline std::string makeScratchFolder(const std::string& pattern) {
    const std::string path = scratchDir() + "/" + pattern;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    return ::mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

} // namespace bench
