/*
 * Derives small description classes from BasicTargetInfo and checks the records built from them. A
 * derived class fills in names and parameters in describe(), which the getters run on demand and
 * whose result they keep. The tests then read the target info, the parameter list, the factory
 * descriptions and the declaration text, which draw on that one description.
 */
#include "mfw/basic_target_info.h"

#include <gtest/gtest.h>

#include <string>

using namespace vrtapi;

namespace {

class Counter : public BasicTargetInfo {
public:
    int describes = 0;
    std::string description = "memory-mapped counters";

protected:
    void describe() override {
        ++describes;
        // The null instance name is read back as an empty string, not as a null pointer.
        setPeripheralInfo("MMCounter", description.c_str(), nullptr);
        addBoolParameter("enable", true, false, "Enable counting");
        // The numbers are minimum, maximum and default: 0, -1 and 32. The declaration text prints
        // them as unsigned 64-bit values, so the maximum -1 shows as 0xffffffffffffffff and the
        // default as 0x20.
        addIntParameter("width", 0, -1, 32, true, "Counter width");
        addStringParameter("label", "ctr \"0\"", false, "Label");
        // A count of 2 expands the patterns to irq0 and irq1. They take ids 3 and 4 after the
        // three single parameters, which makes five in total.
        addIntParameterArray(2, "irq%d", 0, 255, 0, false, "IRQ of counter %d");
    }
};

class Empty : public BasicTargetInfo {
protected:
    // setCoreInfo makes the type a "Core" that executes software, where setPeripheralInfo gives
    // "Peripheral" and false.
    void describe() override { setCoreInfo("Core9", "a core", "inst"); }
};

TEST(BasicTargetInfo, RecordsAreBuiltOnceFromTheDescription) {
    Counter c;
    const HUVETargetInfo_t* t = c.getTargetInfo();
    EXPECT_EQ(t, c.getTargetInfo());
    // Two calls have asked for the info by now, but describe() ran once. Running it again would
    // add the parameters a second time.
    EXPECT_EQ(1, c.describes);
    EXPECT_STREQ("MMCounter", t->targetName);
    EXPECT_STREQ("", t->instanceName);
    EXPECT_STREQ("0.11.34", t->version);
    EXPECT_STREQ("Peripheral", t->componentType);
    EXPECT_EQ(5u, t->numberOfParameters);
    EXPECT_FALSE(t->executesSoftware);

    const HUVEParameterInfo_t* p = c.getParameterInfos();
    EXPECT_EQ(p, c.getParameterInfos());
    EXPECT_EQ(HUVE_PARAM_BOOL, p[0].dataType);
    EXPECT_EQ(1, p[0].defaultValue);
    EXPECT_EQ(1, p[0].maxValue);
    EXPECT_EQ(1u, p[1].id);
    EXPECT_EQ(1u, p[1].isRunTime);
    EXPECT_STREQ("irq1", p[4].name);
    EXPECT_EQ(4u, p[4].id);
    EXPECT_STREQ("IRQ of counter 1", p[4].description);
    EXPECT_STREQ("", p[5].name); // the closing empty record
    EXPECT_EQ(0u, p[5].id);

    const mfw::SubcomponentInfo& b = c.getFactoryDescription();
    EXPECT_EQ(&b, &c.getFactoryDescription());
    EXPECT_EQ(t, b.targetInfo);
    EXPECT_EQ(p, b.parameterInfos);
    EXPECT_EQ(5u, b.parameterCount);
    EXPECT_EQ("MMCounter", b.instancePath);

    auto prefixed = c.getPrefixedParameterInfos("top.ctr.");
    // The prefixed list is a separate copy, so the shared records keep their short names.
    EXPECT_STREQ("top.ctr.width", prefixed[1].name);
    EXPECT_STREQ("width", p[1].name);

    // A core description gets its own target info, named cpu3 for index 3, but shares the
    // parameter records and does not run describe() again.
    const mfw::SubcomponentInfo& core3 = c.getCoreFactoryDescription(3);
    EXPECT_EQ("cpu3", core3.instancePath);
    EXPECT_STREQ("cpu3", core3.targetInfo->instanceName);
    EXPECT_STREQ("MMCounter", core3.targetInfo->targetName);
    EXPECT_EQ(p, core3.parameterInfos);
    EXPECT_EQ(1, c.describes);
}

TEST(BasicTargetInfo, EmptyTypeAndLongTexts) {
    Empty e;
    EXPECT_EQ(0u, e.getTargetInfo()->numberOfParameters);
    EXPECT_STREQ("", e.getParameterInfos()[0].name);
    EXPECT_TRUE(e.getTargetInfo()->executesSoftware);
    EXPECT_STREQ("Core", e.getTargetInfo()->componentType);
    EXPECT_STREQ("inst", e.getTargetInfo()->instanceName);
    EXPECT_EQ("", e.writeParameterDeclarations());

    // A text of 1023 characters fits whole, and one of 1024 loses its last character.
    for (size_t len : {1023u, 1024u}) {
        Counter c;
        c.description = std::string(len, 'd');
        EXPECT_EQ(1023u, std::string(c.getTargetInfo()->description).size());
    }
}

TEST(BasicTargetInfo, ParameterDeclarations) {
    Counter c;
    std::string text = c.writeParameterDeclarations();
    const std::string expectedStart =
        "PARAMETER {\n"
        "        name( \"enable\" ),\n"
        "        description( \"Enable counting\" ),\n"
        "        type( bool ),\n"
        "        default( true )\n"
        "        } enable;\n"
        "PARAMETER {\n"
        "        name( \"width\" ),\n"
        "        description( \"Counter width\" ),\n"
        "        type( uint64_t ),\n"
        "        default( 0x0000000000000020 ),    min( 0x0000000000000000),    max( 0xffffffffffffffff)\n"
        "        } width;\n"
        "PARAMETER {\n"
        "        name( \"label\" ),\n"
        "        description( \"Label\" ),\n"
        "        type( string ),\n"
        "        default( \"ctr \\\"0\\\"\" )\n"
        "        } label;\n";
    // Just the first three declarations are compared in full; the array elements follow them and
    // are checked by looking for irq0.
    EXPECT_EQ(expectedStart, text.substr(0, expectedStart.size()));
    EXPECT_NE(std::string::npos, text.find("} irq0;\n"));
}

} // namespace
