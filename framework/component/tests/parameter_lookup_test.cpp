// Boolean parameter lookup and the component node accessors.
#include "mfw/component.h"
#include "mfw/parameter_lookup.h"

#include <gtest/gtest.h>

namespace {

// Only the empty text, "0" and the three listed spellings of false read as false. Anything else
// given is true, even "no", "off" and "0x0".
TEST(ParameterLookup, GivenParametersReadAsBooleansAbsentOnesKeepTheDefault) {
    struct Case {
        const char* text;
        bool value;
    } cases[] = {{"False", false}, {"FALSE", false}, {"false", false}, {"0", false}, {"", false},
                 {"true", true},   {"yes", true},    {"1", true},      {"0x0", true}, {"no", true},
                 {"off", true},    {"2", true},      {"100000000", true}};
    for (const Case& c : cases) {
        mfw::Params p{{"clock", c.text}};
        // Starts as the opposite of the expected value, so a lookup that returns true without
        // writing its result is noticed.
        bool r = !c.value;
        EXPECT_TRUE(getBoolParameterByName(p, "clock", r)) << c.text;
        EXPECT_EQ(r, c.value) << '"' << c.text << '"';
        for (bool fallback : {false, true})
            EXPECT_EQ(getBoolParameterOr(p, "clock", fallback), c.value) << '"' << c.text << '"';
    }
    mfw::Params p{{"other", "1"}};
    // Both starting values are tried, because with one alone a lookup that wrote a fixed value for
    // an absent parameter could pass.
    for (bool keep : {false, true}) {
        bool r = keep;
        EXPECT_FALSE(getBoolParameterByName(p, "clock", r));
        EXPECT_EQ(r, keep);
        EXPECT_EQ(getBoolParameterOr(p, "clock", keep), keep);
    }
}

TEST(ComponentNode, NameAndParentAccessors) {
    mfw::Component top("top", nullptr);
    mfw::Component child("top:uart", nullptr);
    EXPECT_EQ(child.getName(), "uart"); // the own name, without the owner's path
    EXPECT_EQ(child.getParent(), nullptr);
    child.setParent(&top); // stored as given, nobody is told
    EXPECT_EQ(child.getParent(), &top);
    EXPECT_TRUE(top.getChildren().empty());
    child.setParent(nullptr);
    EXPECT_EQ(child.getParent(), nullptr);
}

} // namespace
