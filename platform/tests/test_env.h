// Locations for the end-to-end tests when the test environment does not name
// them: the binary beside the test's build folder, data beside this file.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace e2e {

inline std::string dirName(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Sets VP_PLATFORM to <build>/bin/platform unless it is set already.
inline void ensurePlatformPath()
{
    if (std::getenv("VP_PLATFORM"))
        return;
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return;
    buf[n] = '\0';
    const std::string build = dirName(dirName(buf));   // <build>/platform/<test>
    ::setenv("VP_PLATFORM", (build + "/bin/platform").c_str(), 1);
}

// A file under platform/tests/data.
inline std::string dataFile(const std::string& name)
{
    return dirName(__FILE__) + "/data/" + name;
}

} // namespace e2e
