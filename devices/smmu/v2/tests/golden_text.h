// A text against its reviewed golden file; with VP_UPDATE_GOLDEN=1 the text rewrites the file
// instead (and the test reports itself skipped).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace smmuv2_test {

inline void expect_golden_text(const std::string& text, const std::string& path) {
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(path) << text;
        GTEST_SKIP() << "rewrote " << path;
    }
    std::ifstream in(path);
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_FALSE(want.str().empty()) << "no golden text at " << path;
    EXPECT_EQ(text, want.str()) << "(after a reviewed change: VP_UPDATE_GOLDEN=1 rewrites " << path << ")";
}

}  // namespace smmuv2_test
