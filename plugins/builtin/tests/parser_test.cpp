/*
 * Drives CPIPerClassParser through small definition files written into a temporary directory, and
 * pins the return code, the exact text on stderr and the definitions left in the store. The
 * helpers build the files, run one parser per reading with stderr captured, and replace the
 * directory's random path by "D" so that whole messages can be compared. Table-driven tests then
 * go from the syntax of single lines to whole files, includes, and the classes and groups formed
 * by mix-ins. Include lookup reads VQM_MODEL_LIBRARY_HOME and the working directory, both shared
 * by the whole process, so tests that depend on them set or clear them first.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cpiperclass/parser.h"
#include "vp_testing/child_process.h"

namespace {

using namespace CPIPerClass;

// Outcome of one reading. It holds its own copy of the definitions, so it stays usable after the
// parser and its directory are gone.
struct Result {
    int rc = 0;
    std::string err;
    CpiDefinitionStore store;
};

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// Writes the files into a fresh directory, reads `top` there and returns the result with the
// directory written as "D" in the messages.
Result readFiles(const std::map<std::string, std::string>& files, const std::string& top = "cpi.txt") {
    // Lives until the function returns, after the parser has finished with the files.
    vp_testing::TempDir dir;
    for (const auto& f : files) {
        const size_t slash = f.first.rfind('/');
        // Creates a single directory level, enough for names such as "sub/more.txt". The result is
        // ignored because a second file in the same directory finds it already there; if the
        // directory is really missing, the test shows it through the reading that follows.
        if (slash != std::string::npos) ::mkdir(dir.file(f.first.substr(0, slash)).c_str(), 0755);
        dir.write(f.first, f.second);
    }
    CPIPerClassParser parser;
    Result r;
    // gtest allows one stderr capture at a time, so each capture has to be fetched before the next
    // one starts.
    testing::internal::CaptureStderr();
    r.rc = parser.ReadFile(dir.file(top));
    // The directory's name differs from run to run; with "D" in its place "D/cpi.txt" can stand in
    // the expected texts.
    r.err = replaceAll(testing::internal::GetCapturedStderr(), dir.path(), "D");
    r.store = parser.store();
    return r;
}

// The file name cpi.txt is the one that the three message builders below have built in.
Result readOne(const std::string& text) { return readFiles({{"cpi.txt", text}}); }

// The closing message for a refused line, printed after any more specific ones. `text` is the line
// as written, trailing blanks included.
std::string failed(int line, const std::string& text) {
    return "ERROR [D/cpi.txt, Line:" + std::to_string(line) + "] \"" + text + "\" Line Contains Errors\n";
}
// A specific message that gives the place but does not quote the line.
std::string at(int line, const std::string& message) {
    return "ERROR [D/cpi.txt, Line:" + std::to_string(line) + "] " + message + "\n";
}
// A specific message that quotes the line before saying what is wrong with it.
std::string quoted(int line, const std::string& text, const std::string& message) {
    return "ERROR [D/cpi.txt, Line:" + std::to_string(line) + "] \"" + text + "\" " + message + "\n";
}

// A line that is accepted by itself: the value 0x10 lies within the mask 0xF0. Tests use it where
// they need one class and its details do not matter.
const std::string kClass = "DefineClass A Mask=0xF0 Value=0x10 ISet=V64";

// The expected texts also fix which check comes first. With an extra attribute the class line is
// refused as having an unknown attribute, whereas a lone ProhibitedMask=3 gets as far as the check
// for matched pairs.
TEST(CpiFileFormat, EveryLineKindIsCheckedInItsOrder) {
    // Shared by the rows where a class line carries something it does not accept.
    // ProhibitedMask=zz is among them: a value that is no number makes the attribute count as
    // unknown.
    const std::string unknownClassAttr =
        "Unknown attribute present. Accepts Mask, Value, ISet and optionally CpuType, ProhibitedMask and ProhibitedValue";
    const struct {
        // Numbers follow C notation: 09 is refused because 9 is no octal digit, and the complaint
        // is then that Mask is missing. The row starting with a byte order mark splits its
        // literal, since the D, e and f of "DefineClass" would otherwise be read as part of the
        // hex escape before them.
        std::string line;
        // Written as if the line stood first in the file; the loop moves it to its real place.
        // Empty in a failing row means that the closing message is the only one.
        std::string err; // besides "Line Contains Errors" when the line fails
        bool ok;
    } cases[] = {
        {"DefineCpuType X", at(1, "Missing CPU Type Name property"), false},
        {"MapCpu   ", at(1, "Missing CPU Instance Name property"), false},
        {"Defaults", quoted(1, "Defaults", "Should have attributes ISet and Cpi with optional attribute CpuType."), false},
        {"Include", quoted(1, "Include", "Should have a single attribute FilePath"), false},
        {"DefineClassX Mask=0xF0 Value=0x10 ISet=V64", "", true},
        {"defineclass A Mask=0xF0 Value=0x10 ISet=V64", "", false},
        {"\xef\xbb\xbf" "DefineClass A Mask=0xF0 Value=0x10 ISet=V64", "", false},
        {kClass + " # note",
         at(1, "Syntax Error: Unexpected token") + quoted(1, kClass + " # note", unknownClassAttr), false},
        {"DefineClass A Mask=0xF0 Value=0x10 ISet=\"V64\"",
         "Unknown Instruction Set : '\"V64\"'\n"
         "CPIPerClass::Utils::GetInstructionSize() called with unknown Instruction Set:\"V64\"\n"
         "Unknown Instruction Set : '\"V64\"'\n",
         false},
        {"DefineClass A Mask=0X0 Value=0 ISet=V64", at(1, "Missing Mask attribute"), false},
        {"DefineClass A Mask=09 Value=0 ISet=V64", at(1, "Missing Mask attribute"), false},
        {"DefineClass A Mask=0x0 Value=0 ISet=V64", "", true},
        {"DefineClass A Mask=4294967297 Value=1 ISet=V64", "", true},
        {"DefineClass A Mask=-1 Value=010 ISet=V64", "", true},
        {"DefineClass A+ Mask=1 Value=1 ISet=V64",
         at(1, "Invalid Instruction class name. Alphanumerical values only with '_ 'and '-' characters."), false},
        {"DefineClass A Mask=1 Value=1", at(1, "Missing ISet attribute"), false},
        {"DefineClass A Mask=0xF0 Value=0x10 ISet=V64 ProhibitedMask=3",
         quoted(1, "DefineClass A Mask=0xF0 Value=0x10 ISet=V64 ProhibitedMask=3",
                "ProhibitedMask and ProhibitedValue attributes must be present as matched pairs if either are present."),
         false},
        {"DefineClass A Mask=0xF0 Value=0x10 ISet=V64 ProhibitedMask=zz",
         quoted(1, "DefineClass A Mask=0xF0 Value=0x10 ISet=V64 ProhibitedMask=zz", unknownClassAttr), false},
        {"DefineClass A Mask=0xF0 Value=0x10 ISet=V64 Extra=1",
         quoted(1, "DefineClass A Mask=0xF0 Value=0x10 ISet=V64 Extra=1", unknownClassAttr), false},
        {"DefineCpi A ISet=V64 Cpi=0", quoted(1, "DefineCpi A ISet=V64 Cpi=0", "Cpi needs to be a positive non-zero number"),
         false},
        {"DefineCpi A ISet=V64 Cpi=-2", quoted(1, "DefineCpi A ISet=V64 Cpi=-2", "Cpi needs to be a positive non-zero number"),
         false},
        {"DefineCpi A ISet=V64 Cpi=fast", quoted(1, "DefineCpi A ISet=V64 Cpi=fast", "Cpi needs to be a positive non-zero number"),
         false},
        {"DefineCpi A ISet=V64 Cpi=nan", quoted(1, "DefineCpi A ISet=V64 Cpi=nan", "Cpi needs to be a positive non-zero number"),
         false},
        {"DefineCpi A ISet=V64 Cpi=2 Other=1",
         quoted(1, "DefineCpi A ISet=V64 Cpi=2 Other=1", "Unknown attribute present. Accepts ISet, Cpi and CpuType"), false},
        {"DefineCpi A ISet=V64 Cpi=2 =3",
         at(1, "Syntax Error: '=' missing Left Hand Side") +
             quoted(1, "DefineCpi A ISet=V64 Cpi=2 =3", "Should have attributes ISet and Cpi with optional attribute CpuType."),
         false},
        {"DefineCpi A ISet=V64=x Cpi=2",
         at(1, "Syntax Error: '=' missing Left Hand Side") +
             quoted(1, "DefineCpi A ISet=V64=x Cpi=2", "Should have attributes ISet and Cpi with optional attribute CpuType."),
         false},
        {"DefineCpi A \"ISet=V64 Cpi=2", at(1, "Contains un-matched '\"'") +
             quoted(1, "DefineCpi A \"ISet=V64 Cpi=2", "Should have attributes ISet and Cpi with optional attribute CpuType."),
         false},
        {"DefineCpi A ISet=\"V64 Cpi=2", at(1, "Contians un-matched '\"'") +
             quoted(1, "DefineCpi A ISet=\"V64 Cpi=2", "Should have attributes ISet and Cpi with optional attribute CpuType."),
         false},
        {"MapCpu top.cpu0 ToCpuType==IRX470",
         "Unknown Cpu Type: '=IRX470' (Any user defined CPU Types must be defined before use)\n", false},
        {"MapCpu top.cpu* ToCpuType=IRX470", "", true},
        {"DefineGroup G ISet=V64 Classes=a, b ,c", "", true},
        {"DefineGroup G ISet=V64 Classes=a,",
         "ERROR [D/cpi.txt] Ill Formed Comma-separated list\n" + at(1, "Missing Classes attribute"), false},
        {"DefineGroup G ISet=V64 Classes=a , ",
         "ERROR [D/cpi.txt] Ill Formed Comma-separated list\n" + at(1, "Missing Classes attribute"), false},
        {"DefineGroup G ISet=V64 Classes=a b",
         quoted(1, "DefineGroup G ISet=V64 Classes=a b",
                "Unknown attribute present. Accepts ISet and Classes and optionally CpuType and Mix."),
         false},
        {"DefineGroup G ISet=V64", quoted(1, "DefineGroup G ISet=V64",
                                         "Should have attributes ISet and Classes with optional attributes CpuType and Mix"),
         false},
        {"DefineMixIn M. Mask=0x100 Value=0x100 Suffix=c", at(1,
             "Invalid Mix-In name. Alphanumerical values only with '_ 'and '-' characters."), false},
        {"DefineGroup G/1 ISet=V64 Classes=a", at(1,
             "Invalid Instruction group name. Alphanumerical values only with '_ 'and '-' characters."), false},
        {"DefineMixIn M Mask=0x100 Value=0x100 Suffix=c!", at(1,
             "Invalid Mix-In Suffix. Alphanumerical values only with '_ 'and '-' characters."), false},
        {"DefineMixIn M Mask=0x100 Value=0x100", quoted(1, "DefineMixIn M Mask=0x100 Value=0x100",
                                                       "Should have attributes Mask, Value and Suffix"), false},
        {"DefineMixIn M Mask=0x100 Value=0x100 Suffix=cond", "", true},
        {"DefineCpuType MyCore ISets=V64,P32", "", true},
        {"DefineCpuType MyCore ISets=V64,Quill16", "Unknown Instruction Set : 'Quill16'\n", false},
        {"Defaults ISet=V64 Cpi=2", "", true},
    };
    for (const auto& c : cases) {
        // The comment and the blank line in front put the tested line third, so a reader that did
        // not count skipped lines would report the wrong number.
        const Result r = readOne("# one line\n\n" + c.line + "\n");
        // Turns "Line:1]" into "Line:3]" in the row's own messages. Messages without a line
        // number, such as the one about the comma-separated list, pass through unchanged.
        const std::string err = replaceAll(c.err, "Line:1]", "Line:3]") + (c.ok ? "" : failed(3, c.line));
        EXPECT_EQ(r.rc, c.ok ? 0 : -1) << c.line;
        EXPECT_EQ(r.err, err) << c.line;
    }
}

// Looks at the stored values of lines that are accepted, where the table above compares just
// messages and return codes.
TEST(CpiFileFormat, ProhibitedPairsAndListsInAnyOrder) {
    const Result r = readOne(
        "DefineClass A Mask=-1 Value=010 ISet=V64\n"
        "DefineClass B Mask=0xF0 Value=0x10 ISet=V32 ProhibitedValue=1 ProhibitedMask=3 ProhibitedMask=4 "
        "ProhibitedValue=0 CpuType=IRX470\n"
        "DefineClass C Mask=4294967297 Value=1 ISet=Pinna\n"
        "Defaults ISet=V64 Cpi=0x1p1\n"
        "DefineGroup G ISet=V64 Classes=a,,b\n");
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Asserted rather than expected, because the indexing below would run past the end of a
    // shorter list.
    ASSERT_EQ(r.store.classes.size(), 3u);
    // 010 has a leading zero and is read as octal, giving 8.
    EXPECT_EQ(r.store.classes[0].value, 8u);
    const auto& b = r.store.classes[1];
    ASSERT_EQ(b.prohibited.size(), 2u);
    // Masks and values are paired by their order among their own kind, not by neighbourhood: the
    // masks come as 3, 4 and the values as 1, 0, which gives (3,1) and (4,0) although the first
    // value precedes the first mask.
    EXPECT_EQ(b.prohibited[0], (ProhibitedPair{3, 1}));
    EXPECT_EQ(b.prohibited[1], (ProhibitedPair{4, 0}));
    EXPECT_EQ(b.cpuType, "IRX470");
    // 4294967297 is 2^32 + 1; 32 bits are kept, which leaves 1.
    EXPECT_EQ(r.store.classes[2].mask, 1u);
    EXPECT_EQ(r.store.classes[2].size, 2);
    ASSERT_EQ(r.store.defaults.size(), 1u);
    // 0x1p1 is a hexadecimal floating-point number, 1 * 2^1.
    EXPECT_EQ(r.store.defaults[0].cpi, 2.0);
    // Without a CpuType attribute the entry applies to any CPU type, written "*".
    EXPECT_EQ(r.store.defaults[0].cpuType, "*");
    // A comma right after a separating comma becomes part of the next name, so "a,,b" yields "a"
    // and ",b". Neither is defined, yet the file is accepted: this group has no Mix, and the
    // members of such a group are not looked up.
    EXPECT_EQ(r.store.groups[0].classes, (std::vector<std::string>{"a", ",b"}));
}

TEST(CpiFileReader, FilesAreReadLineByLineAndStopAtTheFirstError) {
    std::string ten;
    // Ten lines of which the third lacks its Cpi attribute. The other nine are valid classes with
    // different values, so the number of stored classes tells where reading stopped.
    for (int i = 1; i <= 10; ++i)
        ten += i == 3 ? "DefineCpi A ISet=V64\n" : "DefineClass C" + std::to_string(i) + " Mask=0xFF Value=" +
                                                       std::to_string(i) + " ISet=V64\n";
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
        int rc;
        std::string err;
        size_t classes;
    } cases[] = {
        {"an empty file", {{"cpi.txt", ""}}, 0, "", 0},
        {"blanks and comments", {{"cpi.txt", "  \n\t\n# x\n   # y\r\n"}}, 0, "", 0},
        {"an error on line 3 of 10", {{"cpi.txt", ten}}, -1,
         quoted(3, "DefineCpi A ISet=V64", "Should have attributes ISet and Cpi with optional attribute CpuType.") +
             failed(3, "DefineCpi A ISet=V64"),
         2},
        {"CR LF endings and counted blank lines", {{"cpi.txt", "\r\n# c\r\n\r\n" + kClass + "\r\nBad\r\n"}}, -1,
         failed(5, "Bad"), 1},
        {"a last line without a line feed", {{"cpi.txt", kClass}}, 0, "", 1},
        {"an ambiguity at the end",
         {{"cpi.txt", "Defaults ISet=* Cpi=1 CpuType=IRX470\nDefaults ISet=V64 Cpi=1\n" + kClass + "\n"}}, -1,
         "ERROR: Two defaults for CPI that could apply for CPU \"IRX470\" with the instruction set as V64\n"
         "ERROR: Ambiguity found in the CPI Per Class file. Cases Listed above.\n"
         "Failed to sort or deal with ambiguity\n",
         1},
        {"an include beside the including file",
         {{"sub/cpi.txt", "Include FilePath=more.txt\n" + kClass + "\n"},
          {"sub/more.txt", "DefineCpuType Inc ISets=V64\nDefineClass B Mask=0xF0 Value=0x20 ISet=V64 CpuType=Inc\n"}},
         0, "", 2},
        {"a nested include relative to the included file",
         {{"cpi.txt", "Include FilePath=sub/more.txt\n"},
          {"sub/more.txt", "Include FilePath=deeper.txt\n"},
          {"sub/deeper.txt", kClass + "\n"}},
         0, "", 1},
    };
    ::unsetenv("VQM_MODEL_LIBRARY_HOME");
    // The ambiguity row has one default for IRX470 with any instruction set and one for V64 with
    // any CPU type. Both fit IRX470 with V64 and neither is the narrower one, so the file is
    // refused although each line is valid.
    for (const auto& c : cases) {
        // A case that has sub/cpi.txt starts there. Its include "more.txt" then exists beside the
        // including file and not in the directory above, which shows where the name is looked up.
        const Result r = readFiles(c.files, c.files.count("sub/cpi.txt") ? "sub/cpi.txt" : "cpi.txt");
        EXPECT_EQ(r.rc, c.rc) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.store.classes.size(), c.classes) << c.what;
    }
}

// Covers names that lead to no readable file, both given directly and through an include. The
// message for an include lists the paths tried, in the order they were tried.
TEST(CpiFileReader, MissingFilesAndIncludesNameWhatWasTried) {
    vp_testing::TempDir dir;
    CPIPerClassParser p;
    testing::internal::CaptureStderr();
    EXPECT_EQ(p.ReadFile(dir.file("none.txt")), -1);
    // No line number here, since no line was read.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR [" + dir.file("none.txt") + "] File could not be opened\n");
    // A directory opens for reading but is no file: neither read nor included.
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    CPIPerClassParser named;
    testing::internal::CaptureStderr();
    EXPECT_EQ(named.ReadFile(dir.file("sub")), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR [" + dir.file("sub") + "] File could not be opened\n");
    dir.write("top.txt", "Include FilePath=sub\n");
    CPIPerClassParser including;
    testing::internal::CaptureStderr();
    EXPECT_EQ(including.ReadFile(dir.file("top.txt")), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Looks for the first sentence alone; the list of tried paths that follows is compared in full
    // further down.
    EXPECT_NE(err.find("The File \"sub\" included in \"" + dir.file("top.txt") + "\" could not be read.\n"),
              std::string::npos)
        << err;

    const std::string line = "Include FilePath=lost.txt";
    ::unsetenv("VQM_MODEL_LIBRARY_HOME");
    // With the variable unset there are two tries: the name as written, then beside the including
    // file. The working directory must therefore hold no lost.txt.
    Result r = readOne(line + "\n");
    EXPECT_EQ(r.rc, -1);
    // The list of tried paths ends in a line feed and the helper adds another, so an empty line
    // comes before the hint about the variable.
    EXPECT_EQ(r.err, at(1, "The File \"lost.txt\" included in \"D/cpi.txt\" could not be read.\n"
                           "\tINFO: Tried to read \"lost.txt\"\n\tINFO: Tried to read \"D/lost.txt\"\n") +
                         at(1, "VQM_MODEL_LIBRARY_HOME enviroment variable not defined. Is the Include file path "
                               "relative to it?") +
                         failed(1, line));
    ::setenv("VQM_MODEL_LIBRARY_HOME", "/nonexistent/lib", 1);
    // The library home does not have to exist. Being set, it adds a third path to the list, and
    // the hint about the undefined variable disappears.
    r = readOne(line + "\n");
    ::unsetenv("VQM_MODEL_LIBRARY_HOME");
    EXPECT_EQ(r.err, at(1, "The File \"lost.txt\" included in \"D/cpi.txt\" could not be read.\n"
                           "\tINFO: Tried to read \"lost.txt\"\n\tINFO: Tried to read \"D/lost.txt\"\n"
                           "\tINFO: Tried to read \"/nonexistent/lib/lost.txt\"\n") +
                         failed(1, line));
}

// An included file has to pass its own checks before its definitions join those of the including
// file. A failure inside it is printed first and then makes the Include line fail as well, so the
// messages run from the innermost file outwards.
TEST(CpiFileReader, IncludedFilesAreCheckedOnTheirOwn) {
    ::unsetenv("VQM_MODEL_LIBRARY_HOME");
    // In the ambiguity row the default for V64 with CpuType=IRX470 would decide between the other
    // two, but it stands after the include and comes too late. In the clash row more.txt is valid
    // alone; its class A collides when it joins the including file's A, so the messages name no
    // line of more.txt.
    const struct {
        const char* what;
        std::map<std::string, std::string> files;
        int rc;
        std::string err;
    } cases[] = {
        {"a failing fourth line",
         {{"cpi.txt", "Include FilePath=more.txt\n"}, {"more.txt", "\n\n" + kClass + "\nOops\n"}}, -1,
         "ERROR [D/more.txt, Line:4] \"Oops\" Line Contains Errors\n" + failed(1, "Include FilePath=more.txt")},
        {"a CPU type of the including file",
         {{"cpi.txt", "DefineCpuType Top ISets=V64\nInclude FilePath=more.txt\n"},
          {"more.txt", "DefineClass B Mask=0xF0 Value=0x20 ISet=V64 CpuType=Top\n"}},
         -1,
         "Unknown Cpu Type: 'Top' (Any user defined CPU Types must be defined before use)\n"
         "ERROR [D/more.txt, Line:1] \"DefineClass B Mask=0xF0 Value=0x20 ISet=V64 CpuType=Top\" Line Contains Errors\n" +
             failed(2, "Include FilePath=more.txt")},
        {"an ambiguity settled only after the include",
         {{"cpi.txt", "Include FilePath=more.txt\nDefaults ISet=V64 Cpi=1 CpuType=IRX470\n"},
          {"more.txt", "Defaults ISet=* Cpi=1 CpuType=IRX470\nDefaults ISet=V64 Cpi=1\n"}},
         -1,
         "ERROR: Two defaults for CPI that could apply for CPU \"IRX470\" with the instruction set as V64\n"
         "ERROR: Ambiguity found in the CPI Per Class file. Cases Listed above.\n"
         "Failed to sort or deal with ambiguity\n" +
             failed(1, "Include FilePath=more.txt")},
        {"a clash with the including file",
         {{"cpi.txt", kClass + "\nInclude FilePath=more.txt\n"}, {"more.txt", "DefineClass A Mask=1 Value=1 ISet=*\n"}},
         -1,
         "ERROR: The same name \"A\" is used within the same instruction set and CPU type.\n" +
             failed(2, "Include FilePath=more.txt")},
        {"a file including itself", {{"cpi.txt", "Include FilePath=cpi.txt\n"}}, -1,
         at(1, "The File \"D/cpi.txt\" includes itself") + failed(1, "Include FilePath=cpi.txt")},
        {"two files including each other",
         {{"cpi.txt", "Include FilePath=b.txt\n"}, {"b.txt", "Include FilePath=cpi.txt\n"}}, -1,
         "ERROR [D/b.txt, Line:1] The File \"D/cpi.txt\" includes itself\n"
         "ERROR [D/b.txt, Line:1] \"Include FilePath=cpi.txt\" Line Contains Errors\n" +
             failed(1, "Include FilePath=b.txt")},
    };
    for (const auto& c : cases) {
        const Result r = readFiles(c.files);
        EXPECT_EQ(r.rc, c.rc) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

// A chain of distinct files is read to its end however long; a file reached again through a
// hard link of another name still closes a cycle.
TEST(CpiFileReader, IncludeChainsOfAnyLengthAndCyclesThroughLinks) {
    std::map<std::string, std::string> files;
    // f0.txt includes f1.txt and so on up to f39.txt, which includes f40.txt: 41 files open one
    // inside the other, with the single class in the last.
    for (int i = 0; i < 40; ++i) files["f" + std::to_string(i) + ".txt"] = "Include FilePath=f" + std::to_string(i + 1) + ".txt\n";
    files["f40.txt"] = kClass + "\n";
    Result r = readFiles(files, "f0.txt");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.store.classes.size(), 1u);

    vp_testing::TempDir dir;
    dir.write("cpi.txt", "Include FilePath=b.txt\n");
    dir.write("b.txt", "Include FilePath=other.txt\n");
    // other.txt becomes a second name for the very file cpi.txt, so the chain cpi.txt, b.txt,
    // other.txt is back at its start without any name having been repeated.
    ASSERT_EQ(::link(dir.file("cpi.txt").c_str(), dir.file("other.txt").c_str()), 0);
    CPIPerClassParser parser;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parser.ReadFile(dir.file("cpi.txt")), -1);
    // The error is expected at b.txt's include of other.txt. Comparing names would notice the
    // cycle one step later, when other.txt includes b.txt again, and the message would name
    // different files.
    EXPECT_EQ(replaceAll(testing::internal::GetCapturedStderr(), dir.path(), "D"),
              "ERROR [D/b.txt, Line:1] The File \"D/other.txt\" includes itself\n"
              "ERROR [D/b.txt, Line:1] \"Include FilePath=other.txt\" Line Contains Errors\n" +
                  failed(1, "Include FilePath=b.txt"));
}

// The including file's directory part is joined by plain text: a file named without a directory
// and a library home set but empty both put the include under "/".
TEST(CpiFileReader, IncludesOfABareFileNameAreLookedForUnderTheRoot) {
    // "cpi.txt" has no directory part, so the second path is the empty string, "/" and the
    // include's name.
    const std::string head =
        "ERROR [cpi.txt, Line:1] The File \"sub/lost.txt\" included in \"cpi.txt\" could not be read.\n"
        "\tINFO: Tried to read \"sub/lost.txt\"\n\tINFO: Tried to read \"/sub/lost.txt\"\n";
    // Begins with the line feed that ends the message about the tried paths, so that the row with
    // an empty home can put its third path in between.
    const std::string tail =
        "\nERROR [cpi.txt, Line:1] VQM_MODEL_LIBRARY_HOME enviroment variable not defined. Is the Include "
        "file path relative to it?\n"
        "ERROR [cpi.txt, Line:1] \"Include FilePath=sub/lost.txt\" Line Contains Errors\n";
    // A home that is set but empty is treated both ways: it adds a path to the list, again
    // "/sub/lost.txt", and the hint still calls the variable undefined.
    const struct {
        const char* home; // nullptr: unset
        std::string err;
    } cases[] = {
        {nullptr, head + tail},
        {"", head + "\tINFO: Tried to read \"/sub/lost.txt\"\n" + tail},
    };
    vp_testing::TempDir dir;
    dir.write("cpi.txt", "Include FilePath=sub/lost.txt\n");
    char old[PATH_MAX];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    // A bare file name can be opened only from its own directory. The change affects the whole
    // process, so the loop uses EXPECT, which carries on after a mismatch, and the old directory
    // is restored before `dir` goes out of scope.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    for (const auto& c : cases) {
        if (c.home)
            ::setenv("VQM_MODEL_LIBRARY_HOME", c.home, 1);
        else
            ::unsetenv("VQM_MODEL_LIBRARY_HOME");
        CPIPerClassParser parser;
        testing::internal::CaptureStderr();
        const int rc = parser.ReadFile("cpi.txt");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, -1) << (c.home ? "home empty" : "home unset");
        EXPECT_EQ(err, c.err) << (c.home ? "home empty" : "home unset");
    }
    ::unsetenv("VQM_MODEL_LIBRARY_HOME");
    ASSERT_EQ(::chdir(old), 0);
}

// A group with a Mix gains a copy named with "_" and the suffix, and so does each class it
// contains. The rows fix what happens when such a name exists already: a class written in the file
// is an error, a class formed for an earlier group is shared, and a group written in the file is
// kept with nothing formed for it.
TEST(CpiMixIns, GroupsWithMixInsGainTheirMixedClassesAndGroups) {
    const std::string base =
        "DefineMixIn M Mask=0x100 Value=0x100 Suffix=s\n"
        "DefineClass A Mask=0xF0 Value=0x10 ISet=V64 ProhibitedMask=0x0F ProhibitedValue=0x05\n"
        "DefineClass B Mask=0xF0 Value=0x20 ISet=V64\n";
    const struct {
        const char* what;
        std::string more;
        int rc;
        std::string err;
        // The order matters. Member groups are finished before the group that contains them, so
        // H_s precedes G_s even though G comes first in the file. In the row where G contains
        // itself, A_s was formed before the loop was noticed, and it remains.
        std::vector<std::string> classes; // after A and B
        std::vector<std::string> groups;
    } cases[] = {
        {"one group", "DefineGroup G ISet=V64 Classes=A,B Mix=M\n", 0, "", {"A_s", "B_s"}, {"G", "G_s"}},
        {"a member group first",
         "DefineGroup G ISet=V64 Classes=H,B Mix=M\nDefineGroup H ISet=V64 Classes=A\n", 0, "", {"A_s", "B_s"},
         {"G", "H", "H_s", "G_s"}},
        {"two groups sharing a class",
         "DefineGroup G ISet=V64 Classes=A Mix=M\nDefineGroup K ISet=V64 Classes=A,B Mix=M\n", 0, "", {"A_s", "B_s"},
         {"G", "K", "G_s", "K_s"}},
        {"a mixed class defined already",
         "DefineClass A_s Mask=0x1F0 Value=0x110 ISet=V64\nDefineGroup G ISet=V64 Classes=A Mix=M\n", -1,
         "There already exists an Instruction Class \"A_s\" which conflicts with the Mixed Class formed from "
         "Instruction Class \"A\" and MixInType \"M\"\n",
         {"A_s"}, {"G"}},
        {"a mixed group defined already",
         "DefineGroup G_s ISet=V64 Classes=B\nDefineGroup G ISet=V64 Classes=A Mix=M\n", 0, "", {}, {"G_s", "G"}},
        {"overlapping masks", "DefineMixIn N Mask=0x10 Value=0 Suffix=n\nDefineGroup G ISet=V64 Classes=A Mix=N\n", -1,
         "Unable to Mix \"N\" with the Class \"A\" as their Mask|Value conflicit.\n", {}, {"G"}},
        {"a member defined nowhere", "DefineGroup G ISet=V64 Classes=Z Mix=M\n", -1,
         "No definition for the group named:\"Z\"\n", {}, {"G"}},
        {"an unknown mix-in", "DefineGroup G ISet=V64 Classes=A Mix=Q\n", -1,
         "ERROR: Unable to find a definition for the Mix type:Q\n", {}, {"G"}},
        {"a group containing itself", "DefineGroup G ISet=V64 Classes=A,G Mix=M\n", -1,
         "Unable to Mix \"M\" with the Group \"G\" as it contains itself\n", {"A_s"}, {"G"}},
    };
    for (const auto& c : cases) {
        const Result r = readOne(base + c.more);
        EXPECT_EQ(r.rc, c.rc) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        std::vector<std::string> classes, groups;
        // Starts at 2 to skip A and B, which come first in the store because the base text
        // precedes the case's own lines.
        for (size_t i = 2; i < r.store.classes.size(); ++i) classes.push_back(r.store.classes[i].name);
        for (const auto& g : r.store.groups) groups.push_back(g.name);
        EXPECT_EQ(classes, c.classes) << c.what;
        EXPECT_EQ(groups, c.groups) << c.what;
    }
    // The plain case again, this time for the contents of the new class and group.
    const Result r = readOne(base + "DefineGroup G ISet=V64 Classes=A,B Mix=M\n");
    ClassDefinition a;
    ASSERT_TRUE(r.store.FindClass("A_s", Utils::V64, "*", a));
    // Masks and values are joined bit by bit: 0xF0 | 0x100 is 0x1F0, and 0x10 | 0x100 is 0x110.
    // This requires that the two masks share no bit, which is why N with mask 0x10 is refused
    // above.
    EXPECT_EQ(a.mask, 0x1F0u);
    EXPECT_EQ(a.value, 0x110u);
    // The flag tells a class formed by mixing from one written in the file.
    EXPECT_FALSE(a.explicitDefinition);
    ASSERT_EQ(a.prohibited.size(), 1u);
    // The pair's mask 0x0F shares no bit with the mix-in's 0x100, so it is carried over as it is.
    EXPECT_EQ(a.prohibited[0], (ProhibitedPair{0x0F, 0x05}));
    GroupDefinition g;
    ASSERT_TRUE(r.store.FindGroup("G_s", Utils::V64, "*", g));
    EXPECT_EQ(g.classes, (std::vector<std::string>{"A_s", "B_s"}));
    // The copy has no Mix of its own; its members are the mixed classes already.
    EXPECT_TRUE(g.mix.empty());
}

// Both mix-ins stay clear of A's mask 0xF0 but overlap the prohibited mask 0x0F. Naming two in one
// Mix list forms one class for each.
TEST(CpiMixIns, ProhibitedBitsUnderTheMixInAreCleared) {
    const Result r = readOne(
        "DefineMixIn M Mask=0x03 Value=0x01 Suffix=s\nDefineMixIn N Mask=0x0F Value=0 Suffix=n\n"
        "DefineClass A Mask=0xF0 Value=0x10 ISet=V64 ProhibitedMask=0x0F ProhibitedValue=0x05\n"
        "DefineGroup G ISet=V64 Classes=A Mix=M,N\n");
    ASSERT_EQ(r.rc, 0) << r.err;
    ClassDefinition s, n;
    ASSERT_TRUE(r.store.FindClass("A_s", Utils::V64, "*", s));
    ASSERT_TRUE(r.store.FindClass("A_n", Utils::V64, "*", n));
    // M fixes the bits 0x03, which are removed from both halves of the pair: 0x0F becomes 0x0C and
    // 0x05 becomes 0x04.
    EXPECT_EQ(s.prohibited[0], (ProhibitedPair{0x0C, 0x04}));
    // N covers all four prohibited bits, so nothing is left of either half; the pair stays in the
    // list as (0, 0).
    EXPECT_EQ(n.prohibited[0], (ProhibitedPair{0, 0}));
}

// An included file's group may name a class the including file defined before the include.
TEST(CpiMixIns, AnIncludedGroupFindsTheIncludingFilesEarlierClasses) {
    const Result before = readFiles({{"cpi.txt", kClass + "\nInclude FilePath=more.txt\n"},
                                     {"more.txt", "DefineMixIn M Mask=0x100 Value=0x100 Suffix=s\n"
                                                  "DefineGroup G ISet=V64 Classes=A Mix=M\n"}});
    EXPECT_EQ(before.rc, 0) << before.err;
    ClassDefinition c;
    // The class was formed while more.txt was read, and it is found in the including file's store.
    EXPECT_TRUE(before.store.FindClass("A_s", Utils::V64, "*", c));
    // The same files with the include moved to the top. Mixing for more.txt is done when that file
    // ends, before the including file's second line is read, so A is still unknown.
    const Result after = readFiles({{"cpi.txt", "Include FilePath=more.txt\n" + kClass + "\n"},
                                    {"more.txt", "DefineMixIn M Mask=0x100 Value=0x100 Suffix=s\n"
                                                 "DefineGroup G ISet=V64 Classes=A Mix=M\n"}});
    EXPECT_EQ(after.rc, -1);
    EXPECT_EQ(after.err, "No definition for the group named:\"A\"\n" + failed(1, "Include FilePath=more.txt"));
}

} // namespace
