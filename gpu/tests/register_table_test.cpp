// The GPU's register table is data: its listing matches the reviewed golden copy, and the
// generator's device-table form keeps the file's construction order and refuses bad rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "duv/vesk_component.h"
#include "veskregisters_registers.h"

namespace {

std::string slurp(const char* path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(GpuRegisterTable, ListingMatchesGolden) {
    const std::string listing = slurp(VP_GPU_LISTING);
    ASSERT_FALSE(listing.empty());
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(VP_GPU_GOLDEN) << listing;
        GTEST_SKIP() << "rewrote " << VP_GPU_GOLDEN;
    }
    EXPECT_EQ(slurp(VP_GPU_GOLDEN), listing)
        << "(after a reviewed change of the table data: VP_UPDATE_GOLDEN=1 rewrites " << VP_GPU_GOLDEN << ")";
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
