// Data files of the end-to-end tests.
#pragma once

#include <string>

#include "vp_testing/child_process.h"

namespace e2e {

// A file under platform/tests/data.
inline std::string dataFile(const std::string& name)
{
    return vp_testing::sourceDir() + "/platform/tests/data/" + name;
}

} // namespace e2e
