#include "vqm/substitute.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Expect {
    std::string text;
    uint64_t position;
    bool operator==(const SubstitutionError& e) const { return e.text == text && e.position == position; }
};

TEST(SubstituteParameters, Table) {
    const mfw::Params params{{"x", "7"}, {"xy", "XY"}, {"_1", "u"}, {"long", "0123456789"}, {"self", "$x"}};
    struct Case {
        const char* input;
        const char* output;
        std::vector<Expect> errors;
    } cases[] = {
        {"a$x-b", "a7-b", {}},
        {"${x}y", "7y", {}},
        {"$xy", "XY", {}},
        {"$1abc", "$1abc", {{"", 1}}},
        {"$_1", "u", {}},
        {"cost$$5", "cost$5", {}},
        {"$$$x", "$7", {}},
        {"a$nosuch-b", "a$nosuch-b", {{"nosuch", 2}}},
        {"$long-$y", "0123456789-$y", {{"y", 7}}},
        {"abc$", "abc$", {{"", 4}}},
        {"abc${", "abc${", {{"", 5}}},
        {"${abc", "${abc", {{"abc", 2}}},
        {"$x${abc $x", "7${abc $x", {{"abc $x", 4}}}, // the scan stops at the unclosed brace
        {"${}z$x", "${}z7", {{"", 2}}},
        {"$self", "$x", {}},
        {"$ $x", "$ 7", {{"", 1}}},
        {"${$}", "$", {}},
        {"", "", {}},
        {"no refs", "no refs", {}},
    };
    for (const Case& c : cases) {
        std::vector<SubstitutionError> errors;
        EXPECT_EQ(substituteParameters(c.input, params, errors), c.output) << c.input;
        ASSERT_EQ(errors.size(), c.errors.size()) << c.input;
        for (size_t i = 0; i < errors.size(); ++i)
            EXPECT_TRUE(c.errors[i] == errors[i]) << c.input << ": " << errors[i].text << "@" << errors[i].position;
    }
}

TEST(SubstituteParameters, StartPositionAndAppendedErrors) {
    const mfw::Params params{{"x", "7"}};
    std::vector<SubstitutionError> errors{{"earlier", 0}};
    EXPECT_EQ(substituteParameters("$x $x", params, errors, 2), "$x 7");
    EXPECT_EQ(substituteParameters("$x", params, errors, std::string::npos), "$x");
    EXPECT_EQ(substituteParameters("$x", params, errors, 5), "$x");
    EXPECT_EQ(substituteParameters("$q", params, errors), "$q");
    ASSERT_EQ(errors.size(), 2u); // never cleared
    EXPECT_EQ(errors[1].text, "q");
}

} // namespace
