// The configuration-file reader of -f on arbitrary file contents: every line is either a
// setting or refused with a reason, settings have a clean name and a value without comment,
// and nothing crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "vdl/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const bool refuseOdd = size > 0 && (data[0] & 1);
    unsigned settings = 0, refused = 0, lastLine = 0;
    const bool ok = vdl::readConfigurationLines(
        in,
        [&](const std::string& name, const std::string& value) {
            if (name.empty() || name.find('=') != std::string::npos || name.find('#') != std::string::npos ||
                value.find('#') != std::string::npos || name.find('\n') != std::string::npos)
                std::abort();
            const char first = name.front(), last = name.back();
            if (first == ' ' || first == '\t' || last == ' ' || last == '\t') std::abort();
            ++settings;
            return !(refuseOdd && settings % 2);
        },
        [&](unsigned line, const std::string& reason) {
            if (line < lastLine || reason.empty()) std::abort();
            lastLine = line;
            ++refused;
        });
    if (ok != (refused == 0)) std::abort();
    return 0;
}
