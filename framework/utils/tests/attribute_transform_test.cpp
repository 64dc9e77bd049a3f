#include "vqm/attribute_transform.h"
#include "vqm/transform_syntax.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "vp_testing/counting_allocator.h"

namespace {

constexpr size_t npos = std::string::npos;

std::string caret(const std::string& message, const std::string& text, size_t column, const char* tail) {
    return message + ":-\n    " + text + "\n    " + std::string(column, ' ') + tail + "\n";
}

std::string renderList(const std::vector<AssignmentSpec>& list, const std::string& text) {
    std::ostringstream os;
    PrintAssignmentList(os, list, text);
    return os.str();
}

TEST(TransformSyntax, GoodTexts) {
    struct Case {
        const char* text;
        const char* parsed;
        size_t position;
    } cases[] = {
        {"A[7:4] = B[3:0]", "A[0x0000000000000007:0x0000000000000004]=B[0x0000000000000003:0x0000000000000000]", npos},
        {"A[3] = B", "A[0x0000000000000003]=B", npos},
        {"A [ 7 : 4 ] = 0x3", "A[0x0000000000000007:0x0000000000000004]=0x0000000000000003", npos},
        {"A=B C", "A=B", 4},
        {"A=B, C:x(1)=D", "A=B, C:x(1)=D", npos},
        {"A[f[1]:2]=B", "A[f[1]:0x0000000000000002]=B", npos},
        {"A[3 junk]=B", "A[0x0000000000000003]=B", npos}, // only the first token is read as a number
        {"A[+3]=B", "A[0x0000000000000003]=B", npos},
        {"A[-1]=B", "A[0xffffffffffffffff]=B", npos},              // strtoull's wrap of a sign
        {"A=-2", "A=0xfffffffffffffffe", npos},
    };
    for (const Case& c : cases) {
        std::vector<AssignmentSpec> list;
        std::ostringstream msg;
        ParseResult r = ParseAssignmentList(msg, c.text, list);
        EXPECT_TRUE(r.ok) << c.text << "\n" << msg.str();
        EXPECT_EQ(r.position, c.position) << c.text;
        EXPECT_EQ(renderList(list, c.text), c.parsed);
        EXPECT_EQ(msg.str(), "");
    }
    std::vector<AssignmentSpec> list;
    std::ostringstream msg;
    ParseAssignmentList(msg, "A[3] = B", list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].left.msb.numeric);
    EXPECT_FALSE(list[0].left.lsb.present);
    EXPECT_FALSE(list[0].right.msb.present);
}

TEST(TransformSyntax, BadTextsGiveCaretMessages) {
    struct Case {
        std::string text;
        const char* message;
        size_t column;
        size_t position;
        size_t kept; // assignments parsed before the error
    } cases[] = {
        {"A[3 = B", "Expected ']'", 7, npos, 0},
        {"A B", "Expected '='", 2, 2, 0},
        {"A", "Expected '=' but found end of string!", 1, npos, 0},
        {"A[]=B", "Field's MSB expression should be non-zero in length", 2, 2, 0},
        {"A[3:]=B", "Field's LSB expression should be non-zero in length", 4, 4, 0},
        {"=B", "Expected a field name", 0, 0, 0},
        {"A=B,", "Expected a field name", 4, npos, 1},
        {"A=", "Expected a field name", 2, npos, 0},
        {"A=B, C=D, [1]=E", "Expected a field name", 10, 10, 2},
        {"", "Expected a field name", 0, npos, 0},
    };
    for (const Case& c : cases) {
        std::vector<AssignmentSpec> list;
        std::ostringstream msg;
        ParseResult r = ParseAssignmentList(msg, c.text, list);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.position, c.position) << c.text;
        EXPECT_EQ(msg.str(), caret(c.message, c.text, c.column, "^-- HERE")) << c.text;
        EXPECT_EQ(list.size(), c.kept) << c.text;
    }
}

TEST(TransformSyntax, ScanAndItemDetails) {
    const std::string text = "Name [ 12 : 3 ] rest";
    FieldSpecScan s = ScanFieldSpec(text);
    EXPECT_TRUE(s.complete);
    EXPECT_TRUE(s.msbNumeric);
    EXPECT_EQ(s.msbValue, 12u);
    EXPECT_EQ(s.lsbValue, 3u);
    EXPECT_EQ(s.next, 16u);
    std::ostringstream os;
    PrintFieldSpecScan(os, s, text);
    EXPECT_EQ(os.str(), "bitspec: field:Name msb:12(0x000000000000000c) lsb:3(0x0000000000000003) trailing:rest");

    FieldItem two = ReadFieldItem("3 junk", 0, 6);
    EXPECT_TRUE(two.present);
    EXPECT_TRUE(two.numeric); // the second token is ignored
    EXPECT_EQ(two.value, 3u);
    FieldItem plus = ReadFieldItem("+1 x", 0, 4);
    EXPECT_TRUE(plus.numeric);
    EXPECT_EQ(plus.value, 1u);
    EXPECT_FALSE(ReadFieldItem("3x junk", 0, 7).numeric);
    FieldItem minus = ReadFieldItem("-1", 0, 2);
    EXPECT_TRUE(minus.numeric);
    EXPECT_EQ(minus.value, ~uint64_t(0));
    FieldItem hex = ReadFieldItem(" 0xFFFFffff ", 0, 12);
    EXPECT_TRUE(hex.numeric);
    EXPECT_EQ(hex.value, 0xFFFFFFFFu);
}

// A: 64-bit read-write, B: 32-bit read-only, C: 8-bit read-write, D: 8-bit read-write,
// W: 16-bit write-only.
AttributeTransform makeTransform() {
    AttributeTransform t;
    t.addReadWriteSymbol("A", 64).addReadOnlySymbol("B", 32).addReadWriteSymbol("C", 8);
    t.addReadWriteSymbol("D", 8).addWriteOnlySymbol("W", 16);
    return t;
}
enum { A, B, C, D, W };

TEST(AttributeTransform, CompilesAndApplies) {
    AttributeTransform t = makeTransform();
    std::ostringstream msg;
    ParseResult r = t.parse(msg, "A[31:0]=B");
    ASSERT_TRUE(r.ok) << msg.str();
    EXPECT_EQ(r.position, npos);
    ASSERT_EQ(t.assignments().size(), 1u);
    EXPECT_EQ(t.assignments()[0].keepMask, 0xFFFFFFFF00000000ULL);
    ASSERT_EQ(t.terms().size(), 1u);
    EXPECT_EQ(t.terms()[0].mask, 0xFFFFFFFFULL);
    EXPECT_EQ(t.terms()[0].shift, 0);
    t.values()[A] = 0x1111222233334444ULL;
    t.values()[B] = 0xDEADBEEF;
    t.apply();
    EXPECT_EQ(t.values()[A], 0x11112222DEADBEEFULL);
    EXPECT_TRUE(t.isSymbolAssigned(A));
    EXPECT_FALSE(t.isSymbolAssigned(B));
    EXPECT_TRUE(t.isSymbolReferenced(B));
    EXPECT_EQ(t.referencedBits(B), 0xFFFFFFFFu);
    EXPECT_EQ(t.assignedBits(A), 0xFFFFFFFFu);
    EXPECT_EQ(t.inverseText(), "B=A[31:0]");
    EXPECT_FALSE(t.isSymbolAssigned(99));
    EXPECT_EQ(t.referencedBits(99), 0u);
    EXPECT_EQ(msg.str(), "");
}

TEST(AttributeTransform, ApplyTable) {
    struct Case {
        const char* text;
        uint64_t a, b, c, d;       // values before
        uint64_t a2, c2, d2, w2;   // after
    } cases[] = {
        {"C=D, D=C", 0, 0, 0x12, 0x34, 0, 0x34, 0x12, 0},                  // swap in one apply
        {"A[7:4]=B[3:0]", 0, 0xA5, 0, 0, 0x50, 0, 0, 0},                   // shift left
        {"A[3:0]=B[7:4]", 0xF0, 0xA5, 0, 0, 0xFA, 0, 0, 0},               // shift right, keeps bits 7:4
        {"A[3:0]=0xF", 0x100, 0, 0, 0, 0x10F, 0, 0, 0},
        {"A[63:0]=0x5", ~0ULL, 0, 0, 0, 5, 0, 0, 0},
        {"W[7:0]=C, W[15:8]=D", 0, 0, 0x11, 0x22, 0, 0x11, 0x22, 0x2211},
        {"C[0]=D[7], C[7]=D[0]", 0, 0, 0x7E, 0x81, 0, 0xFF, 0x81, 0},
        {"A[3 junk:0]=B[3:0]", 0, 0xA5, 0, 0, 0x5, 0, 0, 0},              // the MSB's first token
        {"A[+7:4]=B[3:0]", 0, 0xA5, 0, 0, 0x50, 0, 0, 0},
        {"A[63:0]=-1", 0, 0, 0, 0, ~0ULL, 0, 0, 0},                         // strtoull's all ones
        {"A[63:0]=-2", 0, 0, 0, 0, ~0ULL - 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        AttributeTransform t = makeTransform();
        std::ostringstream msg;
        ASSERT_TRUE(t.parse(msg, c.text).ok) << c.text << "\n" << msg.str();
        t.values()[A] = c.a;
        t.values()[B] = c.b;
        t.values()[C] = c.c;
        t.values()[D] = c.d;
        t.apply();
        EXPECT_EQ(t.values()[A], c.a2) << c.text;
        EXPECT_EQ(t.values()[C], c.c2) << c.text;
        EXPECT_EQ(t.values()[D], c.d2) << c.text;
        EXPECT_EQ(t.values()[W], c.w2) << c.text;
    }
}

TEST(AttributeTransform, MsiDefault) {
    AttributeTransform t;
    t.addReadWriteSymbol("ExtendedID", 64).addReadWriteSymbol("MasterID", 32).addReadOnlySymbol("smmu_msi_device_id", 32);
    std::ostringstream msg;
    ASSERT_TRUE(t.parse(msg, "ExtendedID[31:0]=smmu_msi_device_id, MasterID=0xFFFFffff").ok) << msg.str();
    EXPECT_EQ(t.inverseText(), "smmu_msi_device_id=ExtendedID[31:0]");
    t.values()[2] = 0x42;
    t.apply();
    EXPECT_EQ(t.values()[0], 0x42u);
    EXPECT_EQ(t.values()[1], 0xFFFFFFFFu);
    std::ostringstream list;
    t.printSymbols(list, true);
    EXPECT_EQ(list.str(),
              "Destination and source symbols : ExtendedID[63:0]=0x0000000000000042, MasterID[31:0]=0xffffffff\n"
              "Source symbols                 : smmu_msi_device_id[31:0]=0x00000042\n");
    // A caller's left alignment neither moves the zero fill nor is lost.
    std::ostringstream left;
    left << std::left;
    t.printSymbols(left, true);
    EXPECT_EQ(left.str(), list.str());
    EXPECT_TRUE(left.flags() & std::ios_base::left);
    std::ostringstream expr;
    t.printAssignments(expr);
    EXPECT_EQ(expr.str(),
              "          ExtendedID[63:0] = (current & 0b11111111_11111111_11111111_11111111_00000000_00000000_"
              "00000000_00000000) | ((smmu_msi_device_id & 0b11111111_11111111_11111111_11111111))\n"
              "            MasterID[31:0] = (current & 0b00000000_00000000_00000000_00000000) | ((0xFFFFffff & "
              "0b00000000_00000000_00000000_00000000_11111111_11111111_11111111_11111111))\n");
    // A caller's stream left in another base: the bit positions stay decimal.
    for (auto base : {std::ios_base::hex, std::ios_base::oct}) {
        std::ostringstream symbols, assignments;
        symbols.setf(base, std::ios_base::basefield);
        assignments.setf(base, std::ios_base::basefield);
        t.printSymbols(symbols, true);
        t.printAssignments(assignments);
        EXPECT_EQ(symbols.str(), list.str());
        EXPECT_EQ(assignments.str(), expr.str());
    }
    AttributeTransform shifted;
    shifted.addReadWriteSymbol("A", 32).addReadOnlySymbol("B", 32);
    ASSERT_TRUE(shifted.parse(msg, "A[31:16]=B[15:0]").ok) << msg.str();
    std::ostringstream hexShift;
    hexShift << std::hex;
    shifted.printAssignments(hexShift);
    EXPECT_NE(hexShift.str().find("A[31:0] = (current & "), std::string::npos) << hexShift.str();
    EXPECT_NE(hexShift.str().find(") << 16)"), std::string::npos) << hexShift.str();
}

// A check message: first line, extra lines, the text and a "^---HERE" caret.
std::string check(const std::string& first, const std::string& text, size_t column, const std::string& extra = "") {
    return first + ":-\n" + extra + "    " + text + "\n    " + std::string(column, ' ') + "^---HERE\n";
}

std::string widths(unsigned left, unsigned right) {
    return "    left side's bit width is " + std::to_string(left) + "\n    right side's bit width is " +
           std::to_string(right) + "\n";
}

TEST(AttributeTransform, CheckFailuresReportAndLeaveNothingActive) {
    const std::string symbols = "Destination and source symbols : A[63:0], C[7:0], D[7:0]\n"
                                "Destination only symbols       : W[15:0]\n"
                                "Source symbols                 : B[31:0]\n";
    const std::string bitwidth = "Bitwidth on either side of assignment are different";
    struct Case {
        std::string text;
        std::string messages;
        size_t position;
    } cases[] = {
        {"A[3:0]=0x1F", check(bitwidth, "A[3:0]=0x1F", 0, widths(4, 64)), 0},
        {"A=B", check(bitwidth, "A=B", 0, widths(64, 32)), 0},
        {"A[3:0]=B[3:0], A[2]=B[0]",
         check("Assignment alters bits that have already been altered", "A[3:0]=B[3:0], A[2]=B[0]", 15), 15},
        {"B=B", check("Symbol cannot appear on the left-hand side of an assignment", "B=B", 0), 0},
        {"A=W[7:0]",
         check("Symbol cannot appear on the right-hand side of an assignment", "A=W[7:0]", 2) +
             check(bitwidth, "A=W[7:0]", 0, widths(64, 8)),
         2},
        {"X=B", check("Unrecognized symbol name", "X=B", 0) + symbols, 0},
        {"X=Y", check("Unrecognized symbol name", "X=Y", 0) + check("Unrecognized symbol name", "X=Y", 2) + symbols, 0},
        {"C[40:0]=D", check("MSB is larger than width of symbol C[7:0]", "C[40:0]=D", 2), 2},
        {"A[2:5]=B[2:0]", check("LSB is larger than the MSB", "A[2:5]=B[2:0]", 2), 2},
        {"A[x]=B[0]", check("MSB expression has to be a numeric constant", "A[x]=B[0]", 2), 2},
        // A minus sign converts as strtoull converts it: the bit index is then far out of range.
        {"A[-1]=B[0]", check("MSB is larger than width of symbol A[63:0]", "A[-1]=B[0]", 2), 2},
        {"A[3:y]=B[3:0]", check("LSB expression has to be a numeric constant", "A[3:y]=B[3:0]", 4), 4},
        {"A=B,", caret("Expected a field name", "A=B,", 4, "^-- HERE"), npos},
        // Every assignment is checked; the first failure gives the position.
        {"C=D, C=D, B=B",
         check("Assignment alters bits that have already been altered", "C=D, C=D, B=B", 5) +
             check("Symbol cannot appear on the left-hand side of an assignment", "C=D, C=D, B=B", 10),
         5},
    };
    for (const Case& c : cases) {
        AttributeTransform t = makeTransform();
        t.values()[A] = 0x1234;
        t.values()[C] = 0x56;
        std::ostringstream msg;
        ParseResult r = t.parse(msg, c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_EQ(r.position, c.position) << c.text;
        EXPECT_EQ(msg.str(), c.messages) << c.text;
        EXPECT_TRUE(t.assignments().empty()) << c.text;
        EXPECT_TRUE(t.terms().empty()) << c.text;
        EXPECT_FALSE(t.isSymbolAssigned(A) || t.isSymbolAssigned(C)) << c.text;
        EXPECT_EQ(t.symbols().size(), 5u) << c.text; // constants are gone again
        t.apply();
        EXPECT_EQ(t.values()[A], 0x1234u) << c.text;
        EXPECT_EQ(t.values()[C], 0x56u) << c.text;
    }
}

// Text left after the last assignment fails the parse, but what was read before it stays
// compiled: the caller sees the failure and applies nothing unless it chooses to.
TEST(AttributeTransform, TextAfterTheAssignmentsFailsAndKeepsThemCompiled) {
    AttributeTransform t = makeTransform();
    std::ostringstream msg;
    const std::string text = "C=D, A[31:0]=B, A[39:32]=0x5A junk";
    ParseResult r = t.parse(msg, text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.position, 30u);
    EXPECT_EQ(msg.str(), check("Could not parse", text, 30));
    ASSERT_EQ(t.assignments().size(), 2u);
    EXPECT_TRUE(t.isSymbolAssigned(A));
    EXPECT_TRUE(t.isSymbolAssigned(C));
    EXPECT_EQ(t.assignedBits(A), 0xFFFFFFFFFFull);
    EXPECT_EQ(t.symbols().size(), 6u); // the constant stays with its assignment
    EXPECT_EQ(t.transformText(), text);
    EXPECT_EQ(t.inverseText(), "B=A[31:0], D=C");
    t.values()[A] = 0xFFFF000000000000ull;
    t.values()[B] = 0x12345678;
    t.values()[D] = 0x9C;
    t.apply();
    EXPECT_EQ(t.values()[A], 0xFFFF005A12345678ull);
    EXPECT_EQ(t.values()[C], 0x9Cu);

    // The next parse starts afresh.
    std::ostringstream again;
    ASSERT_TRUE(t.parse(again, "C=D").ok) << again.str();
    EXPECT_FALSE(t.isSymbolAssigned(A));
    EXPECT_EQ(t.symbols().size(), 5u);
}

// A text without an assignment is a syntax error like any other; the reparse still starts
// afresh, so the earlier assignments and constants are gone.
TEST(AttributeTransform, EmptyTextIsASyntaxErrorAndReparseStartsAfresh) {
    AttributeTransform t = makeTransform();
    std::ostringstream msg;
    ASSERT_TRUE(t.parse(msg, "A[7:0]=0x12, C=D").ok);
    EXPECT_EQ(t.symbols().size(), 6u); // the constant
    for (const char* text : {"  ", ""}) {
        std::ostringstream why;
        ParseResult r = t.parse(why, text);
        EXPECT_FALSE(r.ok) << '"' << text << '"';
        EXPECT_EQ(r.position, npos);
        EXPECT_EQ(why.str(), "Expected a field name:-\n    " + std::string(text) + "\n    " +
                                 std::string(std::string(text).size(), ' ') + "^-- HERE\n");
        EXPECT_TRUE(t.assignments().empty());
        EXPECT_EQ(t.symbols().size(), 5u);
        EXPECT_EQ(t.transformText(), text);
    }
    EXPECT_EQ(msg.str(), "");
    EXPECT_THROW(t.addReadOnlySymbol("Z", 0), std::invalid_argument);
    EXPECT_THROW(t.addReadOnlySymbol("Z", 65), std::invalid_argument);
}

TEST(AttributeTransform, ApplyAllocatesNothing) {
    AttributeTransform t;
    t.addReadWriteSymbol("ExtendedID", 64).addReadWriteSymbol("MasterID", 32).addReadOnlySymbol("smmu_msi_device_id", 32);
    std::ostringstream msg;
    ASSERT_TRUE(t.parse(msg, "ExtendedID[31:0]=smmu_msi_device_id, MasterID=0xFFFFffff").ok);
#ifdef VP_COUNT_ALLOCATIONS
    const long before = vp_testing::allocations.load();
    EXPECT_GT(before, 0); // the counter is live
#endif
    uint64_t sum = 0;
    for (uint64_t i = 0; i < 1000; ++i) {
        t.values()[2] = i;
        t.apply();
        sum += t.values()[0] & 0xFFFFFFFF;
    }
    EXPECT_EQ(sum, 999u * 1000u / 2);
#ifdef VP_COUNT_ALLOCATIONS
    EXPECT_EQ(vp_testing::allocations.load(), before);
#endif
}

// Every faulty assignment is reported, however many the text holds.
TEST(AttributeTransform, EveryFaultyAssignmentOfALongTextIsReported) {
    AttributeTransform t = makeTransform();
    std::string text = "X=B";
    for (int i = 0; i < 300; ++i)
        text += ", X=B";
    std::ostringstream msg;
    EXPECT_FALSE(t.parse(msg, text).ok);
    const std::string out = msg.str();
    size_t count = 0;
    for (size_t at = out.find("Unrecognized symbol name:-"); at != npos; at = out.find("Unrecognized symbol name:-", at + 1))
        ++count;
    EXPECT_EQ(count, 301u);
    EXPECT_EQ(out.find("further errors"), npos);
    EXPECT_NE(out.find("Source symbols                 : B[31:0]\n"), npos); // the listing still follows
}

TEST(AttributeTransform, RemoveAndRenameSymbols) {
    AttributeTransform t = makeTransform();
    t.addReadOnlySymbol("B", 8); // a second B
    std::ostringstream msg;
    t.renameSymbol("C", "E", &msg);
    EXPECT_EQ(msg.str(), "");
    EXPECT_EQ(t.symbols()[C].name, "E");
    t.renameSymbol("B", "A", &msg);
    EXPECT_EQ(msg.str(), "Attempt to rename symbol:-\n    B\nto:-\n    A\nfailed as:-\n"
                         "    - the symbol was defined multiple times.\n"
                         "    - a symbol with the new name already exists.\n\n");
    msg.str("");
    t.renameSymbol("Q", "R", &msg);
    EXPECT_EQ(msg.str(), "Attempt to rename symbol:-\n    Q\nto:-\n    R\nfailed as:-\n    - the symbol doesn't exist.\n\n");
    msg.str("");
    t.removeSymbol("Q", &msg);
    EXPECT_EQ(msg.str(), "Attempt to remove symbol:-\n    Q\nfailed as:-\n    - the symbol doesn't exist.\n");
    msg.str("");
    t.removeSymbol("B", &msg);
    EXPECT_EQ(msg.str(), "Attempt to remove symbol:-\n    B\nfailed as:-\n    - the symbol exists multiple times.\n");
    EXPECT_EQ(t.symbols().size(), 6u); // slots stay
    msg.str("");
    t.removeSymbol("D", nullptr);
    EXPECT_FALSE(t.parse(msg, "A[7:0]=D").ok);
    EXPECT_NE(msg.str().find("Unrecognized symbol name:-\n"), std::string::npos);
}

TEST(AttributeTransform, ReportConflicts) {
    AttributeTransform first = makeTransform(), second = makeTransform(), third = makeTransform();
    std::ostringstream msg;
    ASSERT_TRUE(first.parse(msg, "A[3:0]=B[3:0]").ok);
    ASSERT_TRUE(second.parse(msg, "A[3:0]=B[7:4], C=D").ok);
    ASSERT_TRUE(third.parse(msg, "A[4]=B[0]").ok);
    std::ostringstream os;
    EXPECT_TRUE(ReportTransformConflicts(os, {{&second, "second"}, {&first, "first"}, {&third, "third"}}));
    EXPECT_EQ(os.str(), "A has bits 3-0 set by first.\n"
                        "However, this conflicts with some/all bits set by other transforms:-\n"
                        "    second conflicts on bits 3-0\n"
                        "first is:-\n    A[3:0]=B[3:0]\n"
                        "second is:-\n    A[3:0]=B[7:4], C=D\n");
    std::ostringstream none;
    EXPECT_FALSE(ReportTransformConflicts(none, {{&first, "first"}, {&third, "third"}}));
    EXPECT_EQ(none.str(), "");
}

} // namespace
