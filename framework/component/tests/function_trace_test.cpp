// The shared indentation level of nested-call printouts, before and after this module attaches.
#include "mfw/function_trace.h"

#include "vrtapi/ca_interface_registry.h"

#include <gtest/gtest.h>

namespace {

// One case: the module state lives as long as the process.
TEST(FunctionTraceIndentation, WorksBeforeAttachAndSharesOneLevelAfter) {
    using namespace functiontrace;
    ASSERT_FALSE(indentation_attached());
    // Entering answers the outer level, leaving the level it returns to, never below 0.
    EXPECT_EQ(adjust_indentation(2), 0);
    EXPECT_EQ(adjust_indentation(-1), 1);
    EXPECT_EQ(adjust_indentation(-5), 0);
    EXPECT_EQ(adjust_indentation(3), 0);
    EXPECT_EQ(indentation_string(0, 0), std::string(6, ' '));
    EXPECT_EQ(adjust_indentation(0), 3);
    EXPECT_EQ(indentation_string(1, 1), std::string(8, ' '));
    EXPECT_EQ(indentation_string(-10, -3), "");
    // Without an interface registry the module keeps its own level.
    attach_global_indentation(nullptr);
    EXPECT_FALSE(indentation_attached());

    // Another module registered the level first: this one finds it and they share it.
    vrtapi::CAInterfaceRegistry registry("test");
    CAGlobalIndentationData other;
    other.level = 4;
    registry.registerInterface(CAGlobalIndentationData::IFNAME(), 0, &other);
    attach_global_indentation(&registry);
    ASSERT_TRUE(indentation_attached());
    EXPECT_EQ(adjust_indentation(1), 4);
    EXPECT_EQ(other.level, 5);
    // A level another module took below zero is a signed one: no deeper than none.
    other.level = -3;
    EXPECT_EQ(adjust_indentation(0), 0);
    EXPECT_EQ(other.level, 0);
    other.level = 1;
    EXPECT_EQ(indentation_string(0, 0), "  ");
    // Attached once: a second registry changes nothing.
    vrtapi::CAInterfaceRegistry second("second");
    attach_global_indentation(&second);
    EXPECT_EQ(adjust_indentation(-1), 0);
    EXPECT_EQ(other.level, 0);
}

} // namespace
