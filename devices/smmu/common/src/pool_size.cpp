#include "smmu/pool_size.h"

#include <iostream>
#include <string>

#include "smmu/conditions.h"
#include "vqm/environment.h"

namespace smmuv3 {

uint32_t pool_size_from_environment(const char* name, uint32_t default_size, uint32_t unparsed_size) {
    std::string text;
    if (!VQMEnvironmentVariables::get_env_optional(name, text))
        return default_size;
    uint32_t n = default_size;
    std::string error;
    if (SMMU::parse_pool_size(text, n, error))
        return n;
    std::cerr << name << ": " << error << "; using " << unparsed_size << "\n";
    return unparsed_size;
}

} // namespace smmuv3
