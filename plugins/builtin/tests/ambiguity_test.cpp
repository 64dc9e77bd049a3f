#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "cpiperclass/definition_store.h"

namespace {

using namespace CPIPerClass;

using Entry = std::tuple<const char*, const char*, double>; // set, CPU, cpi
using Assignment = std::tuple<const char*, const char*, const char*, double>; // class, set, CPU, cpi

const std::string kSummary = "ERROR: Ambiguity found in the CPI Per Class file. Cases Listed above.\n";

TEST(CpiAmbiguity, DefaultsAndAssignmentsAreOrderedAndConflictsListed) {
    const struct {
        const char* what;
        std::vector<Entry> defaults;
        std::vector<Assignment> cpis;
        bool accepted;
        std::string err;
        std::vector<double> order; // the defaults' values after sorting
    } cases[] = {
        {"nothing", {}, {}, true, "", {}},
        {"two equal catch-alls", {{"*", "*", 2.0}, {"*", "*", 2.0}}, {}, true, "", {2.0, 2.0}},
        {"two different catch-alls, and a conflict that is never checked",
         {{"*", "*", 1.0}, {"*", "*", 2.0}, {"*", "IRX470", 1.0}, {"V64", "*", 1.0}}, {}, false,
         "Error: More than one default CPI matching any ISet with any CPU Typename.\n", {1.0, 2.0, 1.0, 1.0}},
        {"a catch-all that is not a number", {{"*", "*", NAN}, {"*", "*", NAN}}, {}, false,
         "Error: More than one default CPI matching any ISet with any CPU Typename.\n", {}},
        {"a CPU default and a set default without their settling entry",
         {{"*", "IRX470", 1.0}, {"V64", "*", 1.0}}, {}, false,
         "ERROR: Two defaults for CPI that could apply for CPU \"IRX470\" with the instruction set as V64\n" + kSummary,
         {1.0, 1.0}},
        {"settled by an entry for both", {{"V64", "IRX470", 1.0}, {"*", "*", 2.0}, {"V64", "*", 3.0}, {"*", "IRX470", 4.0}},
         {}, true, "", {2.0, 4.0, 3.0, 1.0}},
        {"two CPU defaults: the line twice", {{"*", "IRX470", 1.0}, {"*", "IRX470", 2.0}, {"V64", "*", 1.0}}, {}, false,
         "ERROR: Two defaults for CPI that could apply for CPU \"IRX470\" with the instruction set as V64\n"
         "ERROR: Two defaults for CPI that could apply for CPU \"IRX470\" with the instruction set as V64\n" + kSummary,
         {1.0, 2.0, 1.0}},
        {"assignments of one class", {}, {{"Loads", "*", "IRX470", 2}, {"Loads", "V32", "*", 3}}, false,
         "ERROR: Two CPI values for Class \"Loads\" that could apply for CPU \"IRX470\" with the instruction set as "
         "\"V32\"\n" + kSummary,
         {}},
        {"assignments of two classes", {}, {{"Loads", "*", "IRX470", 2}, {"Adds", "V32", "*", 3}}, true, "", {}},
        {"assignments of one level for one class", {}, {{"Loads", "V64", "*", 1}, {"Loads", "V64", "*", 3}}, true, "",
         {}},
    };
    for (const auto& c : cases) {
        CpiDefinitionStore s;
        for (const auto& d : c.defaults) ASSERT_TRUE(s.AddDefault(std::get<0>(d), std::get<1>(d), std::get<2>(d)));
        for (const auto& a : c.cpis)
            ASSERT_TRUE(s.DefineCpi(std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a)));
        testing::internal::CaptureStderr();
        EXPECT_EQ(s.SortAndCheckAmbiguity(), c.accepted) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
        if (!c.order.empty()) {
            std::vector<double> order;
            for (const auto& d : s.defaults) order.push_back(d.cpi);
            EXPECT_EQ(order, c.order) << c.what;
        }
    }
}

TEST(CpiAmbiguity, AssignmentsOfOneLevelKeepTheirOrder) {
    CpiDefinitionStore s;
    ASSERT_TRUE(s.DefineCpi("Loads", "V64", "IRX470", 9));
    ASSERT_TRUE(s.DefineCpi("Loads", "V64", "*", 1));
    ASSERT_TRUE(s.DefineCpi("Adds", "*", "*", 5));
    ASSERT_TRUE(s.DefineCpi("Loads", "V64", "*", 3));
    ASSERT_TRUE(s.SortAndCheckAmbiguity());
    std::vector<double> order;
    for (const auto& a : s.cpis) order.push_back(a.cpi);
    EXPECT_EQ(order, (std::vector<double>{5, 1, 3, 9}));
}

} // namespace
