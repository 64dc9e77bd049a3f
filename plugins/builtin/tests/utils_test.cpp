#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cpiperclass/utils.h"

namespace {

using namespace CPIPerClass;
using namespace CPIPerClass::Utils;

const std::string kUnknownSize = "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:";
const std::string kMisidentified =
    "CPIPerClass:Utils::GetInstructionSize() mis-identified a instruction as being a 32-bit instruction\n";

TEST(CpiUtils, InstructionSetNamesParseAndNameBack) {
    const struct {
        const char* name;
        int value;
        const char* back;
        std::string err;
    } cases[] = {
        {"V32", 0, "V32", ""},
        {"V64", 1, "V64", ""},
        {"Pinna", 2, "Pinna", ""},
        {"P32", 2, "Pinna", ""},
        {"P2XE", 3, "P2XE", ""},
        {"*", 5, "*", ""},
        {"pinna", 4, "MAX Instruct Set (alias Invalid Instruct Set)", "Unknown Instruction Set : 'pinna'\n"},
        {"", 4, "MAX Instruct Set (alias Invalid Instruct Set)", "Unknown Instruction Set : ''\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const int v = ParseInstructSet(c.name);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
        EXPECT_STREQ(InstructSetName(v), c.back) << c.name;
    }
    for (int bad : {6, -1}) {
        testing::internal::CaptureStderr();
        try {
            InstructSetName(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Error with broken CPIPerClass::Utils::EnumInstructSet values");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown Enum Instruction Set Value\n");
    }
}

TEST(CpiUtils, SizeOfAnExecutedOpcode) {
    const struct {
        uint32_t opcode;
        int iset;
        int size;
        std::string err;
    } cases[] = {
        {0xF0001234u, 2, 4, ""},                                    // 0b11110
        {0xE8000000u, 2, 4, ""},                                    // 0b11101
        {0xF8000000u, 3, 4, ""},                                    // 0b11111
        {0x0000B500u, 2, 2, ""},                                    // upper half zero
        {0xE0000000u, 3, 2, ""},                                    // 0b11100
        {0x12345678u, 1, 4, ""},
        {0x00000001u, 0, 4, ""},
        {0x00000001u, 5, 4, ""},
        {0x00000001u, 4, 4, kUnknownSize + "MAX Instruct Set (alias Invalid Instruct Set)\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(GetInstructionSize(c.opcode, c.iset), c.size) << std::hex << c.opcode << " " << c.iset;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
    testing::internal::CaptureStderr();
    EXPECT_THROW(GetInstructionSize(0u, 7), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown Enum Instruction Set Value\n");
}

TEST(CpiUtils, SizeOfAClassDefinition) {
    const struct {
        uint32_t mask, value;
        std::vector<ProhibitedPair> prohibited;
        const char* iset;
        int size;
        std::string err;
    } cases[] = {
        {0x0000FF00u, 0x0000B500u, {}, "Pinna", 2, ""},
        {0xF8000000u, 0xF0000000u, {}, "Pinna", 4, ""},
        {0xFFFF0000u, 0x46000000u, {}, "Pinna", 2, kMisidentified},
        {0x0000FF00u, 0x0000B500u, {{0xF8000000u, 0xE8000000u}}, "Pinna", 4, ""},
        {0x0000FF00u, 0x0000B500u, {{0xF8000000u, 0xE8000000u}, {0xF0000000u, 0xF0000000u}}, "P2XE", 2,
         kMisidentified},
        {0xFFFF0000u, 0x46000000u, {}, "P32", 2, kMisidentified},
        {0xFFFF0000u, 0x46000000u, {}, "V64", 4, ""},
        {0x000000FFu, 0x00000010u, {}, "*", 4, ""},
        {0x000000FFu, 0x00000010u, {}, "Quill16", 4,
         "Unknown Instruction Set : 'Quill16'\n" + kUnknownSize + "Quill16\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(GetInstructionSize(c.mask, c.value, c.prohibited, c.iset), c.size)
            << std::hex << c.mask << " " << c.value << " " << c.iset;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << std::hex << c.mask << " " << c.iset;
    }
}

TEST(CpiUtils, PathsOfIncludedFiles) {
    const struct {
        const char* path;
        const char* dir;
    } cases[] = {
        {"a/b\\c/d.txt", "a/b\\c"}, {"a/b\\c.txt", "a/b"}, {"a\\b/c.txt", "a\\b"},
        {"cpi.txt", ""},           {"/cpi.txt", ""},       {"/x/y/cpi.txt", "/x/y"},
    };
    for (const auto& c : cases) EXPECT_EQ(DirectoryOf(c.path), c.dir) << c.path;
    EXPECT_EQ(JoinPath("/x/y", "more.txt"), "/x/y/more.txt");
    // the empty directory part of a file directly under the root
    EXPECT_EQ(JoinPath(DirectoryOf("/cpi.txt"), "more.txt"), "/more.txt");
    EXPECT_FALSE(FileIsReadable("/nonexistent/cpi.txt"));
    EXPECT_TRUE(FileIsReadable("/proc/self/status"));
}

} // namespace
