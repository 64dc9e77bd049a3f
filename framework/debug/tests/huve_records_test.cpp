/*
 * Checks that the HUVE record constructors fill in defaults and cut long texts, and that status
 * and callback kind names match their numbers. Text arguments are copied into fixed arrays with
 * room kept for a terminator, and a null pointer becomes an empty text. The helpers from
 * mfw/huve_util.h are checked alongside, since makeEmptyTargetFeatures builds one of these
 * records.
 */
#include "vrtapi/huve_types.h"
#include "mfw/huve_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace vrtapi;

TEST(HuveRecords, TextFieldsAreCutAndZeroFilled) {
    const std::string longText(1500, 'a');
    HUVEParameterInfo_t p(1, longText.c_str(), HUVE_PARAM_STRING, nullptr, 0, 0, 0, 0, "def");
    EXPECT_EQ(std::string(p.name), std::string(1023, 'a'));
    EXPECT_EQ(p.name[1023], '\0');
    EXPECT_STREQ(p.description, "");
    EXPECT_STREQ(p.defaultString, "def");
    // The text def and its terminator take bytes 0 to 3, so the zero fill is checked from 4 on.
    for (size_t i = 4; i < sizeof(p.defaultString); ++i)
        ASSERT_EQ(p.defaultString[i], '\0');

    // The temporary string is gone after this statement, so the record must hold its own copy;
    // 20000 characters are cut to 16383 plus a terminator.
    HUVEFactoryErrorMessage_t m(9, 2, std::string(20000, 'm').c_str(), HUVEFACT_SEVERITY_ERROR);
    EXPECT_EQ(std::string(m.message).size(), 16383u);

    char field[8];
    // Filling with x first makes the zero at index 7 evidence that setText wrote the last byte,
    // well past the terminator at index 3.
    std::memset(field, 'x', sizeof field);
    setText(field, std::string("abc"));
    EXPECT_STREQ(field, "abc");
    EXPECT_EQ(field[7], '\0');
}

TEST(HuveRecords, IntegerShorthandAndEmptyDescription) {
    HUVEParameterInfo_t empty;
    EXPECT_EQ(empty.id, 0u);
    EXPECT_EQ(empty.dataType, HUVE_PARAM_INVALID);
    EXPECT_STREQ(empty.name, "");
    // This shorter form takes no type and no run-time flag: it sets the integer type and run-time
    // 0 itself, and the three numbers are minimum, maximum and default.
    HUVEParameterInfo_t i(0x10000000, "clock", "Clock rate", 1, 1000, 100, "");
    EXPECT_EQ(i.dataType, HUVE_PARAM_INT);
    EXPECT_EQ(i.isRunTime, 0u);
    EXPECT_EQ(i.minValue, 1);
    EXPECT_EQ(i.maxValue, 1000);
    EXPECT_EQ(i.defaultValue, 100);
}

TEST(HuveRecords, TargetFeaturesDeriveTheValidFlag) {
    HUVETargetFeatures_t blank;
    EXPECT_EQ(blank.nPCRegNum, 0xFFFFFFFFu);
    EXPECT_EQ(blank.nExtendedTargetFeaturesRegNum, 0xFFFFFFFFu);
    EXPECT_EQ(blank.nExtendedTargetFeaturesRegNumValid, 0u);
    EXPECT_STREQ(blank.targetName, "");

    // The valid flag follows from the extended features register number: 7 gives 1, while the
    // all-ones number of the blank record goes with 0.
    HUVETargetFeatures_t f("HUVE", "1.0", 2, true, false, 1, 6, 0, 3, 4, 0, 15, 0x3, 1, 7, "regs", nullptr, true);
    EXPECT_EQ(f.nExtendedTargetFeaturesRegNumValid, 1u);
    EXPECT_EQ(f.nExtendedTargetFeaturesRegNum, 7u);
    EXPECT_EQ(f.nrExecModes, 6u);
    EXPECT_EQ(f.nPCRegNum, 15u);
    EXPECT_STREQ(f.canonicalRegisterDescription, "regs");
    EXPECT_STREQ(f.canonicalMemoryDescription, "");
    EXPECT_EQ(f.canCompleteMultipleInstructionsPerCycle, 1);

    HUVETargetFeatures_t e = mfw::makeEmptyTargetFeatures();
    EXPECT_STREQ(e.targetName, "");
    EXPECT_EQ(e.nrResetLevels, 0u);
    EXPECT_EQ(e.nrMemSpaces, 0u);
    EXPECT_EQ(e.handledBreakpoints, 0u);
    EXPECT_EQ(e.nExtendedTargetFeaturesRegNumValid, 0u);
    EXPECT_EQ(e.nPCRegNum, 0xFFFFFFFFu);
    HUVETargetFeatures_t n = mfw::makeEmptyTargetFeatures("HUVE", "1.0", 1, 6);
    EXPECT_STREQ(n.targetName, "HUVE");
    EXPECT_EQ(n.nrResetLevels, 1u);
    EXPECT_EQ(n.nrExecModes, 6u);
}

TEST(HuveRecords, TargetInfoConstructor) {
    HUVETargetInfo_t t(3, "Type", "top.inst", "1.2", "desc", "Peripheral", 4, true, 0, "sys", 9, "sysdesc");
    EXPECT_EQ(t.id, 3u);
    EXPECT_STREQ(t.instanceName, "top.inst");
    EXPECT_STREQ(t.componentType, "Peripheral");
    EXPECT_EQ(t.numberOfParameters, 4u);
    EXPECT_TRUE(t.executesSoftware);
    EXPECT_EQ(t.systemID, 9u);
    EXPECT_FALSE(t.canRunInBackground);
    HUVETargetInfo_t blank;
    EXPECT_STREQ(blank.targetName, "");
    EXPECT_FALSE(blank.executesSoftware);
}

TEST(HuveNames, StatusAndCallbackNames) {
    const char* full[] = {"HUVE_STATUS_OK",
                          "HUVE_STATUS_GeneralError",
                          "HUVE_STATUS_UnknownCommand",
                          "HUVE_STATUS_IllegalArgument",
                          "HUVE_STATUS_CmdNotSupported",
                          "HUVE_STATUS_ArgNotSupported",
                          "HUVE_STATUS_InsufficientResources",
                          "HUVE_STATUS_TargetNotResponding",
                          "HUVE_STATUS_TargetBusy",
                          "HUVE_STATUS_BufferSize",
                          "HUVE_STATUS_SecurityViolation",
                          "HUVE_STATUS_PermissionDenied"};
    // The status value is the index into full, so the array must keep the numeric order of the
    // codes; 12 is the first value without a name.
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(mfw::huveStatusName(i), full[i]);
    EXPECT_EQ(mfw::huveStatusName(HUVE_STATUS_InsufficientResources), "HUVE_STATUS_InsufficientResources");
    EXPECT_EQ(mfw::huveStatusName(HUVE_STATUS_TargetBusy), "HUVE_STATUS_TargetBusy");
    EXPECT_STREQ(mfw::huveStatusShortName(12), "(unknown)");
    EXPECT_STREQ(mfw::huveStatusShortName(0xFFFFFFFFu), "(unknown)");

    EXPECT_STREQ(mfw::huveCallbackKindName(HUVE_CB_String), "HUVE_CB_String");
    EXPECT_STREQ(mfw::huveCallbackKindName(13), "HUVE_CB_Refresh");
    EXPECT_STREQ(mfw::huveCallbackKindName(15), "HUVE_CB_ProfileRegisterHazard");
    // An unknown kind gives a null pointer, unlike the text returned for an unknown status, so a
    // caller must test the result before printing it.
    EXPECT_EQ(mfw::huveCallbackKindName(16), nullptr);
}
