// Shader text on its way to the host compiler: joining, comments, blanks, #version and #include,
// and the layout warnings, by the cases the handlers meet.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "reconciler/os.h"
#include "reconciler/shader_source.h"

namespace {

// Returns what fn prints to standard output. The flush pushes out text still held in the stdio
// buffer before the capture is read. The test framework allows one capture of standard output at a
// time, so fn must not start its own.
std::string printed(const std::function<void()>& fn) {
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A negative length means the string runs to its terminating null, and a null length array means
// that for all of them. So lengths 1 and -1 turn ab and cdef into acdef, and length 0 adds
// nothing. An explicit length is obeyed even across a null byte, and a null string pointer is
// skipped.
TEST(ShaderSource, MergesTheTargetsStringsByTheirLengths) {
    const char* s[] = {"ab", "cdef"};
    int32_t l1[] = {1, -1};
    int32_t l0[] = {0, 4};
    EXPECT_EQ(mergeShaderSourceStrings(2, s, l1), "acdef");
    EXPECT_EQ(mergeShaderSourceStrings(2, s, nullptr), "abcdef");
    EXPECT_EQ(mergeShaderSourceStrings(2, s, l0), "cdef");
    EXPECT_EQ(mergeShaderSourceStrings(0, s, nullptr), "");
    EXPECT_EQ(mergeShaderSourceStrings(-3, s, nullptr), "");
    const char* withNull[] = {nullptr, "x"};
    EXPECT_EQ(mergeShaderSourceStrings(2, withNull, nullptr), "x");
    const char embedded[] = {'a', 0, 'b'};
    const char* e[] = {embedded};
    int32_t l3[] = {3};
    EXPECT_EQ(mergeShaderSourceStrings(1, e, l3), std::string(embedded, 3));
}

// A carriage return, alone or before a newline, becomes a newline first, which is why a backslash
// before either form joins the lines. A comment that never closes stays as text, though its blanks
// still shrink. In the last case the star of the opening mark cannot also close it, so the comment
// runs on to the second star and slash.
TEST(ShaderSource, CommentsLineEndsAndBlanks) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\r\nb\rc", "a\nb\nc"},
        {"a\\\r\nb", "ab"},
        {"int x; // note\nint y;", "int x; \nint y;"},
        {"// all\n", "\n"},
        {"one/* gone */two", "onetwo"},
        {"a /* open\n  b", "a /* open\n b"},
        {"a \t\t b", "a b"},
        {"\tx\n\ny", " x\n\ny"},
        {"a / b/", "a / b/"},
        {"x/*/y*/z", "xz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(removeCommentsAndExcessWhiteSpace(c.in), c.out) << c.in;
}

// A removed line keeps its newline, so later lines keep their numbers. Version 320 es stays but is
// warned of, and the warning shows its blanks reduced to one. Only the first directive is looked
// at: after an accepted 100, the 330 line remains.
TEST(ShaderSource, VersionLinesOutsideTheAcceptedSetGo) {
    struct Case {
        const char* in;
        const char* out;
        const char* warning; // empty: none
    } cases[] = {
        {"  #version 300 es\nvoid main(){}", "  #version 300 es\nvoid main(){}", ""},
        {"#version 330\nvoid main(){}", "\nvoid main(){}",
         "WARN [RECONCILER] Unrecognized shader language version: `#version 330`, use default version instead.\n"},
        {"#version  320\tes\nx", "#version  320\tes\nx",
         "WARN [RECONCILER] Unrecognized shader language version: `#version 320 es`.\n"},
        {"x #version 330\n", "x #version 330\n", ""},
        {"#version\n330", "#version\n330", ""},
        {"#version 100\n#version 330\n", "#version 100\n#version 330\n", ""},
        {"#version 450 core", "",
         "WARN [RECONCILER] Unrecognized shader language version: `#version 450 core`, use default version instead.\n"},
    };
    for (const Case& c : cases) {
        std::string s = c.in, copy;
        std::string out = printed([&] { copy = fix_version(s); });
        EXPECT_EQ(s, c.out) << c.in;
        // fix_version changes the string it is given and also returns the text, so both are
        // compared.
        EXPECT_EQ(copy, c.out) << c.in;
        EXPECT_EQ(out, c.warning) << c.in;
    }
}

TEST(ShaderSource, IncludeLinesGoUntilOneFollowsText) {
    uint32_t level = hostwire_log_level;
    hostwire_log_level = 3;
    std::string s = "#include \"a.h\"\n  #include <b>\nvoid main(){}";
    std::string out = printed([&] { fix_include(s); });
    EXPECT_EQ(s, "\n  \nvoid main(){}");
    EXPECT_EQ(out, "WARN [RECONCILER] Unsupported directive: `#include \"a.h\"`, remove it.\n"
                   "WARN [RECONCILER] Unsupported directive: `#include <b>`, remove it.\n");
    hostwire_log_level = 2;
    // The first directive follows an x on its line, which ends the search, so the second stays
    // although it stands alone.
    std::string t = "x #include <a>\n#include <b>\n";
    out = printed([&] { fix_include(t); });
    EXPECT_EQ(t, "x #include <a>\n#include <b>\n");
    EXPECT_EQ(out, "");
    // At level 2 the warning is silent, yet the line must still be removed: the edit does not
    // depend on the log level.
    std::string quiet = "#include <c>\n";
    EXPECT_EQ(printed([&] { fix_include(quiet); }), "");
    EXPECT_EQ(quiet, "\n");
    hostwire_log_level = level;
}

// The warning quotes the version without its trailing comment, so comments have to go before the
// version check. The blanks on either side of the removed block comment shrink to one, and the two
// removed directives leave two empty lines.
TEST(ShaderSource, TheWholePreparation) {
    std::string out = printed([&] {
        EXPECT_EQ(fix_shader_source("#version 330 // desktop\r\n#include <x>\r\nvoid  main() { /* c */ }\r\n"),
                  "\n\nvoid main() { }\n");
    });
    EXPECT_NE(out.find("`#version 330`, use default version instead"), std::string::npos);
}

TEST(ShaderSource, LayoutQualifiersAreReported) {
    const std::string warn = "ERROR [RECONCILER] The variable [%s] has the memory layout qualifier of [%s]. Target side "
                             "graphic driver possiblly has some different optimizations with the host side graphic "
                             "driver. Implementations may get some uncorrect images from host side draw.\n";
    auto expect = [&](const char* var, const char* q) {
        std::string s = warn;
        // Each search finds the first mark still unfilled, so the variable has to go in before the
        // qualifier.
        s.replace(s.find("%s"), 2, var);
        s.replace(s.find("%s"), 2, q);
        return s;
    };
    // The quoted variable runs from the qualifier's closing bracket to the opening brace and keeps
    // its double blank, since this check does not tidy the text.
    EXPECT_EQ(printed([] { query_and_check_layout_type_in_shader_source("layout(std140) uniform  Block {\nvec4 v; };"); }),
              expect("uniform  Block {", "std140"));
    EXPECT_EQ(printed([] { query_and_check_layout_type_in_shader_source("layout(location = 0) in vec4 p;"); }), "");
    const char* broken = "layout x; uniform vec4 v;";
    EXPECT_EQ(printed([&] { query_and_check_layout_type_in_shader_source(broken); }),
              std::string("ERROR [RECONCILER] The shader source [") + broken + "] is not defined with the common syntax.\n");
    EXPECT_EQ(printed([] {
                  query_and_check_layout_type_in_shader_source("layout(std140) uniform A {};\nlayout(std140) uniform B {};");
              }),
              expect("uniform A {};", "std140") + expect("uniform B {};", "std140"));
}

TEST(ShaderSource, TextPrimitives) {
    EXPECT_EQ(StrLib::trim("  two words  "), "two words");
    EXPECT_EQ(StrLib::trim("   "), "");
    EXPECT_EQ(StrLib::trim("\tx "), "\tx");
    EXPECT_EQ(StrLib::cleanWhiteSpace("a\v\fb\tc\n d"), "a b c\n d");
    // Inserted text is not searched again: three letters become six, where rescanning would never
    // end.
    EXPECT_EQ(StrLib::replaceAll("aaa", "a", "aa"), "aaaaaa");
    EXPECT_TRUE(StrLib::isLinePrefixWhiteSpace("x\n \t#", 4));
    EXPECT_TRUE(StrLib::isLinePrefixWhiteSpace("#", 0));
    EXPECT_FALSE(StrLib::isLinePrefixWhiteSpace("x #", 2));
    EXPECT_FALSE(StrLib::isWhiteSpace('\n'));
    EXPECT_FALSE(StrLib::isWhiteSpace('\r'));
}

} // namespace
